// The channel and error wrappers over a bound TLS library (see ut_tls.h).
// Every call is guarded by the interface's initialised flag, and every
// length the library reports is checked against the buffer it was given: a
// library that claims more is treated as failed, never trusted.
#include "utils/ut_tls.h"

#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_crypto.h"
#include "utils/ut_msg.h"
#include "utils/ut_str.h"

// ---- Error information --------------------------------------------------------------------

TlsErrorInfo::TlsErrorInfo(TlsInterface* tls_, void* handle_, UTMsgCatalog* catalog_, size_t size)
    : handle(handle_), tls(tls_), catalog(catalog_) {
    // Recorded so that bound() can later tell whether the interface still has the binding that
    // made this handle.
    generation_ = tls != nullptr ? tls->generation : 0;
    text_size = size > 0 ? size : TEXT_SIZE;
    text = static_cast<char*>(ut_alloc(text_size));
    text[0] = '\0';
}

// The handle goes back to the library only while its own binding is live; after a rebind or unload
// it is dropped without a call. The text buffer is freed either way.
TlsErrorInfo::~TlsErrorInfo() {
    if (bound() && handle != nullptr) tls->DestroyTlsError(handle);
    ut_free(text);
}

// The result points into this object's own buffer, so the next call overwrites text returned
// earlier.
const char* TlsErrorInfo::Text() {
    if (!bound() || text == nullptr) return nullptr;
    text[0] = '\0';
    if (handle == nullptr) return text;
    // The library sets this flag to choose the form of the message: nonzero formats the text
    // argument, zero the numeric error code.
    int32_t has_arg = 0;
    const int32_t id = tls->GetTlsErrorId(handle, &has_arg);
    if (id == 0) return text;
    if (has_arg != 0) {
        // The library's text is bounded here, whatever it holds.
        char arg[TEXT_SIZE];
        const char* from = tls->GetTlsErrorArg(handle);
        // One byte is kept for the terminator: an argument of 2000 characters gives n = 1023 and
        // the NUL lands in arg[1023]. A null argument becomes an empty string.
        const size_t n = from != nullptr ? strnlen(from, sizeof arg - 1) : 0;
        if (n > 0) std::memcpy(arg, from, n);
        arg[n] = '\0';
        if (catalog != nullptr) {
            (void)ut_msg_format_id(catalog, id, text, text_size, arg);
        } else {
            (void)ut_snprintf(text, text_size, "TLS error %d: %s", (int)id, arg);
        }
    } else {
        const int32_t code = tls->GetTlsErrorCode(handle);
        if (catalog != nullptr) {
            (void)ut_msg_format_id(catalog, id, text, text_size, (int)code);
        } else {
            (void)ut_snprintf(text, text_size, "TLS error %d (%d)", (int)id, (int)code);
        }
    }
    return text;
}

// Without the generation test, a handle made under an earlier binding would be passed to a later
// one that never created it.
bool TlsErrorInfo::bound() const {
    return tls != nullptr && tls->initialised && tls->generation == generation_;
}

// A return of 0 covers both an unbound library and no reported error; Text() tells them apart by
// null against empty.
size_t TlsErrorInfo::CopyText(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    const char* t = Text();
    if (t == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    (void)ut_str_copy(buffer, size, t, nullptr, nullptr);
    // strlen below depends on this terminator, even when the text fills the buffer.
    buffer[size - 1] = '\0';
    return strlen(buffer);
}

// ---- Channel ------------------------------------------------------------------------------

TlsChannel::TlsChannel(TlsInterface* tls_, void* handle_, TlsErrorInfo* error_)
    : handle(handle_), error(error_), tls(tls_), generation_(tls_ != nullptr ? tls_->generation : 0) {}

TlsChannel::~TlsChannel() {
    if (bound()) tls->DestroyTlsConnection(handle);
}

// Unlike the error object's check, this one includes the handle, so the methods below need no null
// test of their own.
bool TlsChannel::bound() const {
    return tls != nullptr && tls->initialised && tls->generation == generation_ && handle != nullptr;
}

int TlsChannel::DoneHandshake() { return bound() ? tls->TlsConnectionDoneHandshake(handle) : 0; }

// The binding is tested first, so a null buffer on an unbound channel gives 11, not 12. Null with
// length 0 is passed on to the library.
int TlsChannel::Write(const void* bytes, size_t length) {
    if (!bound()) return NOT_BOUND;
    if (bytes == nullptr && length > 0) return BAD_LENGTH;
    return tls->TlsConnectionWrite(handle, bytes, length);
}

int TlsChannel::ReceiveBytes(const void* bytes, size_t length) {
    if (!bound()) return NOT_BOUND;
    if (bytes == nullptr && length > 0) return BAD_LENGTH;
    return tls->TlsConnectionReceiveBytes(handle, bytes, length);
}

int TlsChannel::Read(void* buffer, size_t* length) {
    if (length == nullptr) return BAD_LENGTH;
    // The room is saved before the count is zeroed, so every failing return below reports nothing
    // delivered.
    const size_t room = *length;
    *length = 0;
    if (!bound()) return NOT_BOUND;
    if (buffer == nullptr && room > 0) return BAD_LENGTH;
    if (tls->TlsConnectionRead2 != nullptr) {
        // The library writes its count to a local, and the caller sees it only after the check:
        // with room 100 and a reported 101, the result is 12 and the caller's length stays 0.
        size_t delivered = room;
        const int r = tls->TlsConnectionRead2(handle, buffer, &delivered);
        if (r != 0) return r;
        // More than the room means the library wrote past the buffer or
        // lies about it; either way the bytes cannot be used.
        if (delivered > room) return BAD_LENGTH;
        *length = delivered;
        return 0;
    }
    // This entry reports no count, so success is taken as the whole room filled: room 100 returns
    // length 100.
    const int r = tls->TlsConnectionRead(handle, buffer, room);
    if (r == 0) *length = room;
    return r;
}

// The text lives in the error object's buffer and changes with its next Text() call.
const char* TlsChannel::ErrorText() {
    if (!bound() || error == nullptr) return nullptr;
    return error->Text();
}

void TlsChannel::SetHandshakeTimeout(int seconds) {
    if (bound()) tls->TlsConnectionSetHandshakeTimeout(handle, seconds);
}

int TlsChannel::DoHandshake() { return bound() ? tls->TlsConnectionDoHandshake(handle) : NOT_BOUND; }

int TlsChannel::SetTrustedCertFile(const char* file, const char* company, const char* unit, const char* name) {
    return bound() ? tls->TlsConnectionSetTrustedCertFile(handle, file, company, unit, name) : NOT_BOUND;
}

void TlsChannel::ShutDown() {
    if (bound()) (void)tls->TlsConnectionShutDown(handle);
}

size_t TlsChannel::BytesAvailable() { return bound() ? tls->TlsConnectionBytesAvailable(handle) : 0; }

int TlsChannel::SetTrustedCert(const void* pem, size_t length, const char* company, const char* unit,
                               const char* name) {
    if (!bound()) return NOT_BOUND;
    if (pem == nullptr && length > 0) return BAD_LENGTH;
    return tls->TlsConnectionSetTrustedCert(handle, pem, length, company, unit, name);
}

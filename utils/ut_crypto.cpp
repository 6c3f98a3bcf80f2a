// The crypto-library registry: the four library slots and five interfaces
// with their use counts, binding the entry points by name, and the TLS
// session and AES key objects built on the bound interfaces. The channel and
// error wrappers are in ut_tls.cpp.
#include "utils/ut_crypto.h"

#include "utils/ut_dl.h"
#include "utils/ut_in_place.h"
#include "utils/ut_path.h"
#include "utils/ut_product_file.h"
#include "utils/ut_str.h"

namespace {

// Shares the crypto libraries among their users by counting. An acquire loads the kind's library,
// binds the entry points of its interfaces and starts it; the release of the last user undoes this
// in the opposite order. Sessions, channels, errors and AES keys call through the bound pointers,
// so the kind must stay acquired while they work. A session also remembers which binding it was
// made under and stops using its handle once that has gone. The connection set-up at the end
// combines these steps, making one session per environment slot and a new channel for each
// successful call.
struct Registry {
    // slot_of finds a kind at index kind - 1, so the rows must stay in the order of the kinds. The
    // AES row has no file because its functions are built in.
    a_crypto_lib slots[4] = {
        {nullptr, nullptr, UT_CRYPTO_AES, 0, 0, 0},
        {nullptr, "libwelmo9.so", UT_CRYPTO_ECC_TLS, 0, 0, 0},
        {nullptr, "libsarki9.so", UT_CRYPTO_RSA_TLS, 0, 0, 0},
        {nullptr, "libsarki9f.so", UT_CRYPTO_RSA_TLS_FIPS, 0, 0, 0},
    };
    // The interfaces point into slots of this same object, so a Registry must not be copied or
    // moved. Both FIPS interfaces share the last slot and with it one handle and one use count.
    AesInterface aes1{&slots[0]};
    TlsInterface tls2{&slots[1], UT_CRYPTO_ECC_TLS};
    TlsInterface tls3{&slots[2], UT_CRYPTO_RSA_TLS};
    TlsInterface tls4{&slots[3], UT_CRYPTO_RSA_TLS_FIPS};
    AesInterface aes4{&slots[3]};
};

// Never destroyed: sessions still open at unload are closed through it after
// exit() has run the C++ destructors.
Registry& registry() {
    static UTInPlace<Registry> r{std::in_place};
    return *r;
}

bool valid_kind(int32_t kind) { return kind >= UT_CRYPTO_AES && kind <= UT_CRYPTO_RSA_TLS_FIPS; }

// A kind out of range gives NULL, which the callers test before they touch a slot.
a_crypto_lib* slot_of(int32_t kind) { return valid_kind(kind) ? &registry().slots[kind - 1] : nullptr; }

// The bound library's own start, in FIPS mode for the FIPS kind; its version
// is taken once it started. False when it refused.
bool start_library(a_crypto_lib* lib, int32_t kind, int32_t (*init)(int32_t), int32_t (*version)()) {
    // Exactly 1 means started; any other result is a refusal, and the version is then not asked
    // for.
    if (init(kind == UT_CRYPTO_RSA_TLS_FIPS ? 1 : 0) != 1) return false;
    lib->version = version();
    return true;
}

// One more user of the interface; the first binds it.
bool start(GenericInterface* i) {
    // Counted before the binding and taken back when it fails, so a later start tries again. With
    // two users the first binds and the second only raises the count to 2.
    ++i->count;
    if (!i->initialised) {
        i->initialised = i->lib->loaded && i->Bind() ? 1 : 0;
        // Rises with each successful binding, never on a mere reuse, which lets a session tell its
        // own binding from a later one.
        if (i->initialised) ++i->generation;
    }
    if (i->initialised) return true;
    --i->count;
    return false;
}

void stop(GenericInterface* i) {
    // An unmatched stop does nothing rather than push the count below zero.
    if (i->count <= 0) return;
    // Only the last user unbinds. The library must still be open here, because Unbind calls its
    // finishing function.
    if (--i->count == 0 && i->initialised) {
        i->Unbind();
        i->initialised = 0;
    }
}

void lower(a_crypto_lib* s) {
    if (s->count > 0) --s->count;
    // The last use closes the library, so its interfaces must have been stopped before. The
    // built-in AES slot has no handle to close and is just marked unloaded.
    if (s->count == 0 && s->loaded) {
        if (s->kind != UT_CRYPTO_AES) ut_dl_close(s->handle);
        s->handle = nullptr;
        s->loaded = 0;
    }
}

bool load(a_crypto_lib* s) {
    // A library already open is shared; counting the use is the caller's job.
    if (s->loaded) return true;
    if (s->kind != UT_CRYPTO_AES) {
        char path[UT_PATH_SIZE + 1];
        const size_t len = ut_find_product_file(s->file, path, sizeof path, UT_FIND_LIBRARY);
        // A length of zero or one that does not fit the buffer counts as not found, so a cut path
        // is not opened. The slot stays unloaded on failure and a later acquire can try again.
        void* handle = len > 0 && len < sizeof path ? ut_dl_open(path) : nullptr;
        if (handle == nullptr) return false;
        s->handle = handle;
    }
    s->loaded = 1;
    return true;
}

}  // namespace

// ---- Interfaces ---------------------------------------------------------------------------

void TlsInterface::clear() {
    // Covers the optional entries too: a pointer left behind would lead into a library that may
    // have been closed. An entry point added to the interface needs its line here.
    CreateTlsSession = nullptr;
    DestroyTlsSession = nullptr;
    TlsSessionInit = nullptr;
    TlsSessionSetCertFile = nullptr;
    TlsSessionGetCertPassword = nullptr;
    TlsSessionSetInitError = nullptr;
    TlsSessionGetInitError = nullptr;
    CreateTlsConnection = nullptr;
    DestroyTlsConnection = nullptr;
    TlsConnectionDoHandshake = nullptr;
    TlsConnectionSetHandshakeTimeout = nullptr;
    TlsConnectionWrite = nullptr;
    TlsConnectionRead = nullptr;
    TlsConnectionBytesAvailable = nullptr;
    TlsConnectionReceiveBytes = nullptr;
    TlsConnectionSetTrustedCertFile = nullptr;
    TlsConnectionSetTrustedCert = nullptr;
    TlsConnectionDoneHandshake = nullptr;
    TlsConnectionShutDown = nullptr;
    CreateTlsError2 = nullptr;
    CreateTlsErrorWithSize2 = nullptr;
    GetTlsErrorId = nullptr;
    DestroyTlsError = nullptr;
    GetTlsErrorArg = nullptr;
    GetTlsErrorCode = nullptr;
    InitTlsDLL = nullptr;
    FiniTlsDLL = nullptr;
    GetDllVersionNumber = nullptr;
    TlsConnectionRead2 = nullptr;
    TlsSessionInit2 = nullptr;
}

bool TlsInterface::Bind() {
    void* h = lib->handle;
    if (h == nullptr) return false;
    // In order; the first missing name ends the binding.
    const bool all =
        ut_dl_bind(h, "CreateTlsSession", &CreateTlsSession) &&
        ut_dl_bind(h, "DestroyTlsSession", &DestroyTlsSession) && ut_dl_bind(h, "TlsSessionInit", &TlsSessionInit) &&
        ut_dl_bind(h, "TlsSessionSetCertFile", &TlsSessionSetCertFile) &&
        ut_dl_bind(h, "TlsSessionGetCertPassword", &TlsSessionGetCertPassword) &&
        ut_dl_bind(h, "TlsSessionSetInitError", &TlsSessionSetInitError) &&
        ut_dl_bind(h, "TlsSessionGetInitError", &TlsSessionGetInitError) &&
        ut_dl_bind(h, "CreateTlsConnection", &CreateTlsConnection) &&
        ut_dl_bind(h, "DestroyTlsConnection", &DestroyTlsConnection) &&
        ut_dl_bind(h, "TlsConnectionDoHandshake", &TlsConnectionDoHandshake) &&
        ut_dl_bind(h, "TlsConnectionSetHandshakeTimeout", &TlsConnectionSetHandshakeTimeout) &&
        ut_dl_bind(h, "TlsConnectionWrite", &TlsConnectionWrite) &&
        ut_dl_bind(h, "TlsConnectionRead", &TlsConnectionRead) &&
        ut_dl_bind(h, "TlsConnectionBytesAvailable", &TlsConnectionBytesAvailable) &&
        ut_dl_bind(h, "TlsConnectionReceiveBytes", &TlsConnectionReceiveBytes) &&
        ut_dl_bind(h, "TlsConnectionSetTrustedCertFile", &TlsConnectionSetTrustedCertFile) &&
        ut_dl_bind(h, "TlsConnectionSetTrustedCert", &TlsConnectionSetTrustedCert) &&
        ut_dl_bind(h, "TlsConnectionDoneHandshake", &TlsConnectionDoneHandshake) &&
        ut_dl_bind(h, "TlsConnectionShutDown", &TlsConnectionShutDown) &&
        ut_dl_bind(h, "CreateTlsError2", &CreateTlsError2) &&
        ut_dl_bind(h, "CreateTlsErrorWithSize2", &CreateTlsErrorWithSize2) &&
        ut_dl_bind(h, "GetTlsErrorId", &GetTlsErrorId) && ut_dl_bind(h, "DestroyTlsError", &DestroyTlsError) &&
        ut_dl_bind(h, "GetTlsErrorArg", &GetTlsErrorArg) && ut_dl_bind(h, "GetTlsErrorCode", &GetTlsErrorCode) &&
        ut_dl_bind(h, "InitTlsDLL", &InitTlsDLL) && ut_dl_bind(h, "FiniTlsDLL", &FiniTlsDLL) &&
        ut_dl_bind(h, "GetDllVersionNumber", &GetDllVersionNumber);
    // These two may be missing without failing the binding, so code that wants them must test the
    // pointer first, as TlsSession::Init does.
    if (all) {
        (void)ut_dl_bind(h, "TlsConnectionRead2", &TlsConnectionRead2);
        (void)ut_dl_bind(h, "TlsSessionInit2", &TlsSessionInit2);
    }
    // The start runs only when all required names were found, because it calls two of them. Either
    // failure clears the pointers, leaving no half-bound interface.
    if (!all || !start_library(lib, kind, InitTlsDLL, GetDllVersionNumber)) {
        clear();
        return false;
    }
    return true;
}

void TlsInterface::Unbind() {
    // The library is finished first, since clear drops the pointer needed for that call.
    if (FiniTlsDLL != nullptr) FiniTlsDLL();
    clear();
}

void AesInterface::clear() {
    AESKeyInit = nullptr;
    AESKeyFini = nullptr;
    AESEncryptBlock = nullptr;
    AESEncryptCBC = nullptr;
    AESDecryptBlock = nullptr;
    AESDecryptCBC = nullptr;
    AESInitDLL = nullptr;
    AESFiniDLL = nullptr;
    GetDllVersionNumber = nullptr;
}

bool AesInterface::Bind() {
    bool all = true;
    // The built-in functions fill the same pointers that a library would, so AesKey needs no
    // separate path for them.
    if (lib->kind == UT_CRYPTO_AES) {
        AESKeyInit = ut_aes_builtin_key_init;
        AESKeyFini = ut_aes_builtin_key_fini;
        AESEncryptBlock = ut_aes_builtin_encrypt_block;
        AESEncryptCBC = ut_aes_builtin_encrypt_cbc;
        AESDecryptBlock = ut_aes_builtin_decrypt_block;
        AESDecryptCBC = ut_aes_builtin_decrypt_cbc;
        AESInitDLL = ut_aes_builtin_init_dll;
        AESFiniDLL = ut_aes_builtin_fini_dll;
        GetDllVersionNumber = ut_aes_builtin_version;
    } else {
        void* h = lib->handle;
        all = h != nullptr && ut_dl_bind(h, "AESKeyInit", &AESKeyInit) && ut_dl_bind(h, "AESKeyFini", &AESKeyFini) &&
            ut_dl_bind(h, "AESEncryptBlock", &AESEncryptBlock) && ut_dl_bind(h, "AESEncryptCBC", &AESEncryptCBC) &&
            ut_dl_bind(h, "AESDecryptBlock", &AESDecryptBlock) && ut_dl_bind(h, "AESDecryptCBC", &AESDecryptCBC) &&
            ut_dl_bind(h, "AESInitDLL", &AESInitDLL) && ut_dl_bind(h, "AESFiniDLL", &AESFiniDLL) &&
            ut_dl_bind(h, "GetDllVersionNumber", &GetDllVersionNumber);
    }
    // Built-in and library functions are started alike. For the FIPS library this start comes on
    // top of the TLS one and writes the slot's version again.
    if (!all || !start_library(lib, lib->kind, AESInitDLL, GetDllVersionNumber)) {
        clear();
        return false;
    }
    return true;
}

void AesInterface::Unbind() {
    if (AESFiniDLL != nullptr) AESFiniDLL();
    clear();
}

// ---- Registry -----------------------------------------------------------------------------

const a_crypto_lib* ut_crypto_slot(int32_t kind) { return slot_of(kind); }

TlsInterface* ut_crypto_tls_interface(int32_t kind) {
    // The plain AES kind has no TLS interface; its NULL makes a release skip the TLS part and the
    // connection set-up refuse the kind.
    switch (kind) {
    case UT_CRYPTO_ECC_TLS: return &registry().tls2;
    case UT_CRYPTO_RSA_TLS: return &registry().tls3;
    case UT_CRYPTO_RSA_TLS_FIPS: return &registry().tls4;
    default: return nullptr;
    }
}

AesInterface* ut_crypto_aes_interface(int32_t kind) {
    // The FIPS kind is the one with both interfaces. The other two TLS kinds get NULL here.
    switch (kind) {
    case UT_CRYPTO_AES: return &registry().aes1;
    case UT_CRYPTO_RSA_TLS_FIPS: return &registry().aes4;
    default: return nullptr;
    }
}

const char* ut_crypto_lib_name(int32_t kind) {
    const a_crypto_lib* s = slot_of(kind);
    // NULL for an unknown kind and also for built-in AES, which has no file.
    return s != nullptr ? s->file : nullptr;
}

bool ut_crypto_is_loaded(int32_t kind) {
    const a_crypto_lib* s = slot_of(kind);
    return s != nullptr && s->loaded != 0;
}

bool ut_crypto_acquire(int32_t kind) {
    a_crypto_lib* s = slot_of(kind);
    if (s == nullptr) return false;
    // The use is counted before loading. When loading fails there is nothing to close, so the
    // count is simply taken back.
    ++s->count;
    if (!load(s)) {
        --s->count;
        return false;
    }
    bool ok;
    switch (kind) {
    case UT_CRYPTO_AES: ok = start(ut_crypto_aes_interface(kind)); break;
    case UT_CRYPTO_RSA_TLS_FIPS:
        ok = start(ut_crypto_tls_interface(kind));
        // Both FIPS interfaces start or neither does: if AES fails, the TLS start just made is
        // undone.
        if (ok && !start(ut_crypto_aes_interface(kind))) {
            stop(ut_crypto_tls_interface(kind));
            ok = false;
        }
        break;
    default: ok = start(ut_crypto_tls_interface(kind)); break;
    }
    // Gives back the use counted above, which closes the library again if nobody else holds it.
    if (!ok) lower(s);
    return ok;
}

void ut_crypto_release(int32_t kind) {
    a_crypto_lib* s = slot_of(kind);
    // A release without its acquire must not unbind another user's library.
    if (s == nullptr || !s->loaded || s->count <= 0) return;
    // Interfaces are stopped before the slot is lowered, as their finishing functions live in the
    // library that lower may close.
    if (AesInterface* aes = ut_crypto_aes_interface(kind)) stop(aes);
    if (TlsInterface* tls = ut_crypto_tls_interface(kind)) stop(tls);
    lower(s);
}

// ---- TLS session --------------------------------------------------------------------------

TlsSession::TlsSession(int32_t kind, int32_t first, int32_t second) : kind_(kind) {
    // The constructor takes no use of the library: the caller must have acquired the kind, or no
    // session handle is made.
    tls = ut_crypto_tls_interface(kind);
    if (tls == nullptr) return;
    generation_ = tls->generation;
    if (tls->initialised) handle = tls->CreateTlsSession(first, second);
}

// A session made under generation 1 is dead once the library was released and bound again as
// generation 2. Its old handle must not reach the new binding.
bool TlsSession::live() const { return tls != nullptr && tls->initialised && tls->generation == generation_; }

TlsSession::~TlsSession() {
    // The handle is destroyed only under its own binding. The library use is not given back here;
    // that is left to whoever acquired the kind.
    if (live() && handle != nullptr) tls->DestroyTlsSession(handle);
}

int TlsSession::Init(const void* io, TlsErrorInfo* error, void* context) {
    if (!live() || handle == nullptr) return UT_TLS_NOT_BOUND;
    void* e = error != nullptr ? error->handle : nullptr;
    // The newer entry point is preferred because it takes the context; without it the context is
    // dropped.
    if (tls->TlsSessionInit2 != nullptr) return tls->TlsSessionInit2(handle, io, e, context);
    return tls->TlsSessionInit(handle, io, e);
}

int TlsSession::GetInitError() {
    // A dead session or one without a handle reports 1, so callers that test for nonzero see it as
    // failed.
    if (!live() || handle == nullptr) return 1;
    return tls->TlsSessionGetInitError(handle);
}

void TlsSession::SetInitError() {
    if (live() && handle != nullptr) tls->TlsSessionSetInitError(handle, 1);
}

TlsErrorInfo* TlsSession::CreateError(UTMsgCatalog* catalog) {
    // Needs the binding but not a session handle. The caller owns the returned wrapper and deletes
    // it.
    if (!live()) return nullptr;
    void* e = tls->CreateTlsError2();
    return e != nullptr ? new TlsErrorInfo(tls, e, catalog) : nullptr;
}

TlsErrorInfo* TlsSession::CreateErrorWithSize(UTMsgCatalog* catalog, size_t size) {
    if (!live() || size == 0) return nullptr;
    void* e = tls->CreateTlsErrorWithSize2(size);
    return e != nullptr ? new TlsErrorInfo(tls, e, catalog, size) : nullptr;
}

TlsChannel* TlsSession::CreateChannel(void* io_context, TlsErrorInfo* error) {
    // A channel needs the session's handle as well as a live binding. The error is optional, and a
    // NULL one reaches the library as a NULL handle.
    if (!live() || handle == nullptr) return nullptr;
    void* c = tls->CreateTlsConnection(io_context, handle, error != nullptr ? error->handle : nullptr);
    return c != nullptr ? new TlsChannel(tls, c, error) : nullptr;
}

int TlsSession::SetCertFile(const char* file, const char* password, const char* const* key_file) {
    if (!live() || handle == nullptr) return UT_TLS_NOT_BOUND;
    // The key file comes through one more pointer, and a NULL outer pointer means that none is
    // given.
    return tls->TlsSessionSetCertFile(handle, file, password, key_file != nullptr ? *key_file : nullptr);
}

const char* TlsSession::GetCertPassword() {
    if (!live() || handle == nullptr) return nullptr;
    return tls->TlsSessionGetCertPassword(handle);
}

// ---- AES key ------------------------------------------------------------------------------

AesKey::AesKey(int32_t kind) : kind_(kind) {
    // A kind without AES is turned away before a use is taken, so no library is loaded for a key
    // that could not work.
    if (ut_crypto_aes_interface(kind) == nullptr) return;
    acquired_ = ut_crypto_acquire(kind);
    if (acquired_) aes_ = ut_crypto_aes_interface(kind);
}

AesKey::~AesKey() {
    // The library wipes and frees what it keeps for the key.
    (void)KeyFini();
    // Must follow KeyFini, because this release may unbind the interface and close the library.
    if (acquired_) ut_crypto_release(kind_);
}

// Each key operation below checks this and returns 0 without touching its output when the
// interface is not bound.
bool AesKey::ready() const { return aes_ != nullptr && aes_->initialised; }

// The state lives in context_, which the block and CBC calls then use, so this has to come before
// them.
int AesKey::KeyInit(const uint8_t* key, int32_t bits) { return ready() ? aes_->AESKeyInit(&context_, key, bits) : 0; }

int AesKey::KeyFini() { return ready() ? aes_->AESKeyFini(&context_) : 0; }

int AesKey::EncryptBlock(const uint8_t* in, uint8_t* out) {
    return ready() ? aes_->AESEncryptBlock(&context_, in, out) : 0;
}

int AesKey::EncryptCBC(const uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length) {
    return ready() ? aes_->AESEncryptCBC(&context_, iv, in, out, length) : 0;
}

int AesKey::DecryptBlock(const uint8_t* in, uint8_t* out) {
    return ready() ? aes_->AESDecryptBlock(&context_, in, out) : 0;
}

int AesKey::DecryptCBC(const uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length) {
    return ready() ? aes_->AESDecryptCBC(&context_, iv, in, out, length) : 0;
}

// ---- Connection set-up --------------------------------------------------------------------

namespace {

void set_text(char* text, size_t size, const char* from) {
    if (text == nullptr || size == 0) return;
    // Emptied first so that a NULL source gives "". The last byte is set to NUL at the end, so the
    // text is terminated whatever the copy did.
    text[0] = '\0';
    if (from != nullptr) (void)ut_str_copy(text, size, from, nullptr, nullptr);
    text[size - 1] = '\0';
}

// The environment's session for the kind, made and started when missing.
TlsSession* environment_session(c_utils_refobj** slot, int32_t kind, const void* io, void* environment,
                                UTMsgCatalog* catalog, char* text, size_t size) {
    // A session already in the slot is shared without another acquire; io and environment matter
    // only when one is made.
    if (*slot != nullptr) return static_cast<TlsSession*>(*slot);
    if (!ut_crypto_acquire(kind)) return nullptr;
    auto* session = new TlsSession(kind, kind == UT_CRYPTO_ECC_TLS ? 1 : 2, 2);
    // Also catches a session whose handle could not be made, since GetInitError then reports 1.
    if (session->GetInitError() != 0) {
        // The session goes before the library use, so that its destructor still finds the binding
        // and can destroy the handle.
        session->release();
        ut_crypto_release(kind);
        return nullptr;
    }
    TlsErrorInfo* error = session->CreateError(catalog);
    const int r = session->Init(io, error, environment);
    if (r != 0) {
        // The text is copied out before the wrapper that holds it is deleted, and the wrapper goes
        // before the library it was made with is released.
        set_text(text, size, error != nullptr ? error->Text() : nullptr);
        delete error;
        session->release();
        ut_crypto_release(kind);
        return nullptr;
    }
    delete error;
    *slot = session;
    // The slot keeps the new reference and the library use behind it; the caller gets a borrowed
    // pointer.
    return session;
}

}  // namespace

int ut_tls_connection_setup(c_utils_refobj** slot, int32_t kind, const void* io, void* environment,
                            void* io_context, UTMsgCatalog* catalog, TlsChannel** channel, TlsErrorInfo** error,
                            char* text, size_t size) {
    // Failures that have no library message, such as a bad argument or a library that did not
    // load, leave this empty text.
    set_text(text, size, nullptr);
    if (slot == nullptr || channel == nullptr || error == nullptr || ut_crypto_tls_interface(kind) == nullptr) {
        return 1;
    }
    TlsSession* session = environment_session(slot, kind, io, environment, catalog, text, size);
    if (session == nullptr) return 1;
    // Held for the making of the channel.
    session->addRef();
    int result = 1;
    // A shared session may have been marked failed since it was made. No channel is then created,
    // and the result stays 1 with an empty text.
    if (session->GetInitError() == 0) {
        TlsErrorInfo* e = session->CreateError(catalog);
        // Without an error object no channel is tried. On success both objects pass to the caller;
        // on failure the outputs are left alone and the error is deleted once its text is copied.
        TlsChannel* c = e != nullptr ? session->CreateChannel(io_context, e) : nullptr;
        if (c != nullptr) {
            *error = e;
            *channel = c;
            result = 0;
        } else {
            set_text(text, size, e != nullptr ? e->Text() : nullptr);
            delete e;
        }
    }
    // Drops just the reference added above; the slot's own keeps the session for later
    // connections.
    session->release();
    return result;
}

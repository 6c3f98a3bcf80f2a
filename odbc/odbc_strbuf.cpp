// Growable text buffers and the copy of driver texts into application
// buffers.
//
// Growth: at least 100 bytes of headroom beyond what is needed, and at least
// double the block, so that appending short pieces reallocates rarely and a
// long text costs amortised constant time per byte. A buffer whose growth
// failed has lost its block (odbc_realloc released it and posted HY001); it
// stays failed, so a statement built in it comes out empty and the caller
// reports the posted error. The posted error keeps the call at SQL_ERROR: a
// failed buffer never lowers it to a warning.
#include "odbc/odbc_strbuf.h"

#include <cstring>
#include <limits>
#include <strings.h>

#include "odbc/odbc_handle.h"
#include "utils/ut_alloc.h"

namespace {

constexpr size_t kHeadroom = 100;
// Below the failed mark, so a grown capacity never reads as failed.
constexpr size_t kLargestBlock = 0xFFFFFFFEu;

// Room for `needed` bytes (the NUL included) keeping the first `keep` bytes.
int ensure(odbc_handle* handle, odbc_strbuf* buffer, size_t needed, size_t keep) {
    if (needed <= buffer->capacity && buffer->text != nullptr) return 0;
    size_t capacity = needed + kHeadroom;
    if (capacity < 2 * static_cast<size_t>(buffer->capacity)) capacity = 2 * static_cast<size_t>(buffer->capacity);
    if (capacity > kLargestBlock) capacity = kLargestBlock;
    char* text = static_cast<char*>(odbc_realloc(handle, buffer->text, keep, capacity));
    if (text == nullptr) {
        buffer->text = nullptr;
        buffer->length = 0;
        buffer->capacity = ODBC_STRBUF_FAILED;
        return -1;
    }
    buffer->text = text;
    buffer->capacity = static_cast<uint32_t>(capacity);
    return 0;
}

// The length a caller gave: SQL_NTS measured; -1 for any other negative one,
// after posting HY090.
int64_t measured(odbc_handle* handle, const char* text, SQLINTEGER length) {
    if (length == SQL_NTS) return static_cast<int64_t>(strlen(text));
    if (length < 0) {
        odbc_diag_post_state(handle, ODBC_HY090);
        return -1;
    }
    return length;
}

}  // namespace

int odbc_strbuf_set(odbc_handle* handle, odbc_strbuf* buffer, const char* text, SQLINTEGER length) {
    if (buffer->capacity == ODBC_STRBUF_FAILED) return -1;
    buffer->length = 0;
    if (buffer->text != nullptr) buffer->text[0] = '\0';
    if (text == nullptr) return 0;
    const int64_t n = measured(handle, text, length);
    if (n < 0) return -1;
    if (n == 0) return 0;
    if (ensure(handle, buffer, static_cast<size_t>(n) + 1, 0) != 0) return -1;
    memcpy(buffer->text, text, static_cast<size_t>(n));
    buffer->text[n] = '\0';
    buffer->length = static_cast<uint32_t>(n);
    return 0;
}

int odbc_strbuf_cat(odbc_handle* handle, odbc_strbuf* buffer, const char* text, SQLINTEGER length) {
    if (buffer->capacity == ODBC_STRBUF_FAILED) return -1;
    if (text == nullptr) return 0;
    const int64_t n = measured(handle, text, length);
    if (n < 0) return -1;
    const uint64_t total = static_cast<uint64_t>(buffer->length) + static_cast<uint64_t>(n);
    if (total + 1 > kLargestBlock) {
        odbc_diag_post_state(handle, ODBC_HY090);
        return -1;
    }
    if (n == 0) return 0;
    const size_t keep = buffer->text != nullptr ? buffer->length : 0;
    if (ensure(handle, buffer, static_cast<size_t>(total) + 1, keep) != 0) return -1;
    memcpy(buffer->text + buffer->length, text, static_cast<size_t>(n));
    buffer->text[total] = '\0';
    buffer->length = static_cast<uint32_t>(total);
    return 0;
}

char* odbc_strbuf_dup(odbc_handle* handle, const odbc_strbuf* buffer) {
    const size_t n = buffer->text != nullptr ? buffer->length : 0;
    auto* copy = static_cast<char*>(odbc_alloc(handle, n + 1));
    if (copy != nullptr && n != 0) memcpy(copy, buffer->text, n);
    return copy;
}

void odbc_strbuf_free(odbc_strbuf* buffer, bool wipe) {
    // explicit_bzero: a plain memset before free may be left out by the
    // compiler, and the text may be a password.
    if (wipe && buffer->text != nullptr) explicit_bzero(buffer->text, buffer->capacity);
    ut_free(buffer->text);
    *buffer = odbc_strbuf{};
}

// ---- Copy-out ----

SQLSMALLINT odbc_length16(size_t length) {
    return length > INT16_MAX ? static_cast<SQLSMALLINT>(INT16_MAX) : static_cast<SQLSMALLINT>(length);
}

int odbc_cut_copy(const char* text, size_t length, SQLCHAR* buffer, SQLLEN buffer_length) {
    const size_t room = buffer_length > 0 ? static_cast<size_t>(buffer_length) : 0;
    const bool cut = length >= room;
    if (buffer != nullptr && room > 0) {
        const size_t n = cut ? room - 1 : length;
        if (n != 0) memcpy(buffer, text, n);
        buffer[n] = '\0';
    }
    return cut ? 1 : 0;
}

namespace {

// Lengths are computed at full width: an out-length of either width
// saturates, and the copy is bounded by the buffer, never by a wrapped
// length.
template <class Length>
int copy_out(odbc_handle* handle, SQLCHAR* buffer, SQLLEN buffer_length, Length* out_length, const char* text,
             size_t length) {
    if (buffer_length < 0 && buffer != nullptr) {
        odbc_diag_post_state(handle, ODBC_HY090);
        return -1;
    }
    if (out_length != nullptr) {
        constexpr size_t most = static_cast<size_t>(std::numeric_limits<Length>::max());
        *out_length = static_cast<Length>(length > most ? most : length);
    }
    const int cut = odbc_cut_copy(text, length, buffer, buffer_length);
    if (cut) odbc_diag_post_state(handle, ODBC_01004);
    return cut;
}

size_t held_length(const odbc_strbuf* held) { return held->text != nullptr ? held->length : 0; }

}  // namespace

int odbc_copy_out_string(odbc_handle* handle, SQLCHAR* buffer, SQLSMALLINT buffer_length, SQLSMALLINT* out_length,
                         const char* text, SQLINTEGER text_length) {
    size_t length = 0;
    if (text != nullptr && text_length == SQL_NTS) length = strlen(text);
    else if (text != nullptr && text_length > 0) length = static_cast<size_t>(text_length);
    return copy_out(handle, buffer, buffer_length, out_length, text, length);
}

int odbc_copy_out_secret(odbc_handle* handle, SQLCHAR* buffer, SQLSMALLINT buffer_length, SQLSMALLINT* out_length,
                         odbc_strbuf* held) {
    const int r = copy_out(handle, buffer, buffer_length, out_length, held->text, held_length(held));
    odbc_strbuf_free(held, true);
    return r;
}

int odbc_copy_out_secret_long(odbc_handle* handle, SQLCHAR* buffer, SQLINTEGER buffer_length,
                              SQLINTEGER* out_length, odbc_strbuf* held) {
    const int r = copy_out(handle, buffer, buffer_length, out_length, held->text, held_length(held));
    odbc_strbuf_free(held, true);
    return r;
}

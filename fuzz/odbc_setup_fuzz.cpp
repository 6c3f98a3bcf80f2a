// Fuzz target for what the driver makes of the server's set-up answers: the
// version text (bytes of any kind, numbers of any length) and one-value
// results (NULs, blanks, lengths at and past the buffer). Input: a mode
// byte (bit 0: one-value result; bits 1-6: the buffer size less 1; bit 7:
// the value is NULL), then the bytes. The version never overflows and
// agrees with a reference reading in 64 bits; a one-value result stays in
// its buffer, ends in a NUL, has no trailing blank and is the start of the
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "odbc/odbc_connect.h"
#include "odbc/odbc_query.h"

#include "fuzz/fuzz_entry.h"

namespace odbc_setup_fuzz {

namespace {

constexpr uint64_t kPartMax = 999999;

uint64_t part(const uint8_t* data, size_t size, size_t* at) {
    uint64_t n = 0;
    while (*at < size && data[*at] >= '0' && data[*at] <= '9') {
        n = n * 10 + (data[*at] - '0');
        if (n > kPartMax) n = kPartMax;
        ++*at;
    }
    return n;
}

uint64_t reference(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at < size && !(data[at] >= '0' && data[at] <= '9')) ++at;
    uint64_t parts[3] = {part(data, size, &at), 0, 0};
    for (int i = 1; i < 3; ++i) {
        if (at >= size || data[at] != '.') break;
        ++at;
        parts[i] = part(data, size, &at);
    }
    return parts[0] * 1000 + parts[1] * 100 + parts[2];
}

}  // namespace

ZRV_FUZZ_ENTRY(odbc_setup)(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    if ((mode & 1) == 0) {
        const uint32_t version = odbc_server_version(reinterpret_cast<const char*>(data), size);
        if (version != reference(data, size)) abort();
        return 0;
    }
    const size_t buffer_size = static_cast<size_t>((mode >> 1) & 0x3F) + 1;
    // The buffer sits in a block of its own size, so a byte past it is seen.
    char* buffer = static_cast<char*>(malloc(buffer_size));
    memcpy(buffer, data, size < buffer_size ? size : buffer_size);
    if (size < buffer_size) memset(buffer + size, 0, buffer_size - size);
    odbc_query_finish_text(buffer, buffer_size, (mode & 0x80) != 0);
    const size_t length = strnlen(buffer, buffer_size);
    if (length == buffer_size) abort();
    if (length != 0 && buffer[length - 1] == ' ') abort();
    if ((mode & 0x80) != 0 && length != 0) abort();
    if (memcmp(buffer, data, length < size ? length : size) != 0 || length > size) abort();
    free(buffer);
    return 0;
}

}  // namespace odbc_setup_fuzz

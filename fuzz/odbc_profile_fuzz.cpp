// Fuzz target for the ODBC driver's own ".odbc.ini" reader: arbitrary file
// bytes read with an arbitrary section, key (or none: the key list) and
// buffer size, then read whole. Input: the size (2 bytes, little-endian,
// taken as signed), a flag byte (bit 0: a key is given), the section and
// the key (each a length byte and its bytes), then the file. The reader may
// write only inside the buffer; a value ends in a NUL within it and the
// result is its length; a key list holds whole names and ends in two NULs;
// a whole read ends in two NULs and gives back at least what the sized read
// gave.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "odbc/odbc_dsn.h"
#include "odbc/odbc_handle.h"
#include "utils/ut_reader.h"

#include "fuzz/fuzz_entry.h"

namespace odbc_profile_fuzz {

namespace {

[[noreturn]] void fail(const char* why) {
    fprintf(stderr, "odbc_profile_fuzz: %s\n", why);
    abort();
}

int file_fd() {
    static int fd = memfd_create("odbc_profile_fuzz", MFD_CLOEXEC);
    if (fd < 0) fail("memfd_create");
    return fd;
}

constexpr uint8_t kCanary = 0xA5;
constexpr size_t kSlack = 16;

}  // namespace

ZRV_FUZZ_ENTRY(odbc_profile)(const uint8_t* data, size_t size) {
    ut_reader in(data, size);
    uint16_t size_bits = 0;
    uint8_t flags = 0, section_length = 0, key_length = 0;
    const uint8_t* section_bytes = nullptr;
    const uint8_t* key_bytes = nullptr;
    if (!in.u16le(&size_bits) || !in.u8(&flags) || !in.u8(&section_length) ||
        !in.bytes(section_length, &section_bytes) || !in.u8(&key_length) || !in.bytes(key_length, &key_bytes))
        return 0;
    const int room = static_cast<int16_t>(size_bits);
    // Names end at their first NUL, as C strings do.
    const auto* section_text = reinterpret_cast<const char*>(section_bytes);
    const auto* key_text = reinterpret_cast<const char*>(key_bytes);
    const std::string section(section_text, strnlen(section_text, section_length));
    const std::string key(key_text, strnlen(key_text, key_length));
    const char* key_arg = (flags & 1) != 0 ? key.c_str() : nullptr;

    const int fd = file_fd();
    if (ftruncate(fd, 0) != 0) fail("ftruncate");
    const size_t file_size = in.left();
    if (file_size > 0 && pwrite(fd, data + (size - file_size), file_size, 0) != static_cast<ssize_t>(file_size))
        fail("pwrite");
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

    auto* env = static_cast<odbc_env*>(odbc_handle_new(nullptr, ODBC_HANDLE_ENV));
    if (env == nullptr) fail("env");
    const size_t buffer_size = room > 0 ? static_cast<size_t>(room) : 0;
    std::vector<uint8_t> buffer(buffer_size + kSlack, kCanary);
    char* b = reinterpret_cast<char*>(buffer.data());
    const int r = odbc_read_profile(env, section.c_str(), key_arg, "dflt", b, room, path);
    for (size_t i = buffer_size + (room < 0 ? 1 : 0); i < buffer.size(); ++i)
        if (buffer[i] != kCanary) fail("wrote past the buffer");
    if (room == 0 && r != 0) fail("size 0");
    if (room < 0 && (r != room || b[0] != '\0')) fail("negative size");
    // The default (perhaps cut) stands when the section or key is missing.
    const bool fallback = r >= 0 && r <= 4 && strncmp(b, "dflt", static_cast<size_t>(r)) == 0;
    if (room > 0) {
        if (r < 0 || r >= room) fail("result outside the buffer");
        if (b[r] != '\0') fail("no NUL at the result");
        if (key_arg != nullptr && strlen(b) != static_cast<size_t>(r)) fail("value length");
        if (key_arg == nullptr && room >= 2) {
            if (r + 1 >= room || b[r + 1] != '\0') {
                if (!(r >= 1 && b[r - 1] == '\0')) fail("key list without two NULs");
            }
            // Whole names: the text up to the result is names, each ended.
            if (r > 0 && b[r - 1] != '\0' && !fallback) fail("a cut name");
        }
    }

    size_t length = 0;
    char* whole = odbc_profile_text(env, section.c_str(), key_arg, path, &length);
    if (whole == nullptr) fail("whole read");
    if (whole[length] != '\0' || whole[length + 1] != '\0') fail("whole read without two NULs");
    if (room > 0 && r > 0 && !fallback && (length < static_cast<size_t>(r) || memcmp(whole, b, r) != 0))
        fail("whole read gave less");
    odbc_free(whole);

    odbc_env_release_data_sources(env);
    odbc_handle_free(env);
    return 0;
}

}  // namespace odbc_profile_fuzz

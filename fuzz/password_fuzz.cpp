// Fuzz target for the EncryptedPassword decoder: any text must give NULL (odd
// length) or a terminated block of half as many bytes, and scrambling the
// input's text must unscramble back to it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/ut_alloc.h"
#include "utils/ut_password.h"

#include "fuzz/fuzz_entry.h"

namespace password_fuzz {

ZRV_FUZZ_ENTRY(password)(const uint8_t* data, size_t size) {
    // The decoder takes a C string: everything up to the first NUL.
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();

    char* block = ut_password_unscramble_hex(text.c_str());
    if (text.size() % 2 != 0) {
        if (block != nullptr) abort();
    } else {
        if (block == nullptr) abort();
        // Reading up to the terminator stays inside the block (ASan checks).
        if (strlen(block) > text.size() / 2) abort();
        ut_free(block);
    }

    char* hex = ut_password_scramble_hex(text.c_str());
    if (hex == nullptr || strlen(hex) != 2 * (text.size() + 1)) abort();
    char* back = ut_password_unscramble_hex(hex);
    if (back == nullptr || text != back || back[text.size()] != '\0') abort();
    ut_free(back);
    ut_free(hex);
    return 0;
}

}  // namespace password_fuzz

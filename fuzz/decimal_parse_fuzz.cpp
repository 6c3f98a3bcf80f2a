// Fuzz target for the decimal module's text side: decimal_parse with an
// explicit length and NUL-terminated, decimal_parse_checked, decimal_format
// at any width, and doubles from any bit pattern. Input: the precision in
// pairs, p, s and the digits D of the checked parse, a width and fraction
// digits for formatting, then the text. A number read and written back must
// read as the same record.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/decimal_fuzz.h"
#include "fuzz/fuzz_entry.h"

namespace decimal_parse_fuzz {

using namespace fuzz_decimal;

ZRV_FUZZ_ENTRY(decimal_parse)(const uint8_t* data, size_t size) {
    Cursor in{data, size};
    const int pairs = in.u8();
    const int p = in.u8();
    const int s = static_cast<int8_t>(in.u8());
    const int digits = in.u8();
    const int width = in.u8();
    const int fraction = in.u8();
    const size_t len = in.size;

    // The text in a block of its own length, and once more with a NUL.
    std::vector<uint8_t> text = exact(len);
    if (len) memcpy(text.data(), in.data, len);
    std::vector<char> cstr(in.data, in.data + len);
    cstr.push_back('\0');

    std::vector<uint8_t> out = exact(decimal_buffer_size(pairs));
    size_t used = SIZE_MAX;
    const char* chars = reinterpret_cast<const char*>(text.data());
    bool ok = len ? decimal_parse_pairs(chars, len, out.data(), pairs, &used)
                  : decimal_parse_pairs(cstr.data(), 0, out.data(), pairs, &used);
    require(used <= len);
    require(is_normal(out.data(), pairs));
    require(ok == !decimal_is_invalid(out.data()));
    // Up to the first NUL the two forms read the same number.
    std::vector<uint8_t> again = exact(decimal_buffer_size(pairs));
    size_t used_again = SIZE_MAX;
    const bool ok_again = decimal_parse_pairs(cstr.data(), 0, again.data(), pairs, &used_again);
    require(is_normal(again.data(), pairs));
    if (strlen(cstr.data()) == len) {
        require(ok_again == ok && used_again == used);
        require(memcmp(again.data(), out.data(), decimal_size(out.data())) == 0);
    }

    if (ok) {
        // Written in full and read back: the same record.
        std::vector<uint8_t> wide = exact(1001);
        char* w = reinterpret_cast<char*>(wide.data());
        const size_t n = decimal_format_natural(out.data(), w, 1000);
        require(n > 0 && n <= 1000 && strlen(w) == n);
        std::vector<uint8_t> back = exact(decimal_buffer_size(pairs));
        require(decimal_parse_pairs(w, n, back.data(), pairs, &used));
        require(used == n);
        require(memcmp(back.data(), out.data(), decimal_size(out.data())) == 0);
    }
    // Any width: the text and its NUL stay within width + 1 bytes.
    std::vector<uint8_t> narrow = exact(static_cast<size_t>(width) + 1, 0xEE);
    char* nw = reinterpret_cast<char*>(narrow.data());
    const size_t n = decimal_format(out.data(), nw, width, fraction);
    require(n <= static_cast<size_t>(width));
    if (n) require(strlen(nw) == n);

    std::vector<uint8_t> checked = exact(decimal_buffer_size(decimal_pairs_for_digits(digits)));
    if (len) {
        const bool fits = decimal_parse_checked(chars, len, checked.data(), p, s, digits);
        require(is_normal(checked.data(), decimal_pairs_for_digits(digits)));
        if (fits) require(!decimal_is_invalid(checked.data()));
    } else {
        (void)decimal_parse_checked(cstr.data(), 0, checked.data(), p, s, digits);
        require(is_normal(checked.data(), decimal_pairs_for_digits(digits)));
    }

    // Any double, NaN and the infinities included.
    if (size >= 8) {
        double v;
        memcpy(&v, data, sizeof v);
        decimal_from_double_pairs(v, out.data(), pairs);
        require(is_normal(out.data(), pairs));
        if (v != v) require(decimal_is_invalid(out.data()));
    }
    return 0;
}

}  // namespace decimal_parse_fuzz

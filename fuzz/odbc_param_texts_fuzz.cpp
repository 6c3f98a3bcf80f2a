// Fuzz target for the texts a parameter value may be: an ODBC literal
// escape ({d ...}, {t ...}, {ts ...}, {guid ...} with any braces, keywords,
// blanks and quotes at the ends), GUID text (only hexadecimal digits in
// their places and dashes in theirs: no sign, blank or 0x), and hexadecimal
// text by digit count and by byte count. Nothing may be read past the text,
// and what each accepts must be exactly what its grammar allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_script.h"
#include "odbc/odbc_param_convert.h"

namespace odbc_param_texts_fuzz {

namespace {

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

ZRV_FUZZ_ENTRY(odbc_param_texts)(const uint8_t* data, size_t size) {
    fuzz_script::Script in(data, size);
    const std::string text = in.text(400, true);
    // A block of exactly the text's size: a read past it is caught.
    std::vector<char> block(text.begin(), text.end());
    const char* p = block.empty() ? "" : block.data();

    // The literal's content lies inside the text, between two quotes.
    const char* content = p;
    size_t length = block.size();
    const int kind = odbc_parse_escape_literal(&content, &length);
    if (kind == ODBC_LITERAL_NONE) {
        if (content != p || length != block.size()) abort();
    } else {
        if (kind < ODBC_LITERAL_DATE || kind > ODBC_LITERAL_GUID) abort();
        if (content < p + 1 || content + length + 1 > p + block.size()) abort();
        if (content[-1] != '\'' || content[length] != '\'' || p[0] != '{' || p[block.size() - 1] != '}') abort();
    }

    uint8_t guid[16];
    memset(guid, 0x5A, sizeof guid);
    const int accepted = odbc_guid_from_text(p, block.size(), guid);
    bool valid = block.size() == 36;
    for (size_t i = 0; valid && i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        valid = dash ? p[i] == '-' : hex_digit(p[i]);
    }
    if (accepted != (valid ? 1 : 0)) abort();
    if (!accepted && guid[0] != 0x5A) abort();

    std::vector<uint8_t> out(block.size() / 2 + 1);
    bool all_hex = true;
    for (char c : block) all_hex = all_hex && hex_digit(c);
    const int digits = odbc_hex_to_bytes(p, out.data(), block.size());
    if (digits != (all_hex && block.size() % 2 == 0 ? 1 : 0)) abort();
    const size_t bytes = block.size() / 2;
    const int whole = odbc_hex_to_bytes_n(p, out.data(), bytes);
    bool pairs = true;
    for (size_t i = 0; i < 2 * bytes; ++i) pairs = pairs && hex_digit(p[i]);
    if (whole != (pairs ? 1 : 0)) abort();
    return 0;
}

}  // namespace odbc_param_texts_fuzz

// What the tools library's fuzz targets share: the client charset of a run
// (single-byte, or Shift-JIS with its two-byte characters) chosen by a bit
// of the input, and the check that a cut text ends on a character boundary.
#pragma once
#include <cstddef>
#include <cstdlib>

#include "utils/ut_chartab.h"

namespace tool_fuzz {

[[noreturn]] inline void fail() { abort(); }

// The character table follows QNCHARSET once it is reset.
inline void use_charset(bool double_byte) {
    static int current = -1;
    if (current == (int)double_byte) return;
    setenv("QNCHARSET", double_byte ? "sjis" : "iso_1", 1);
    ut_char_table_reset(&ut_char_table);
    current = double_byte;
}

// True when the first `cut` bytes of text (length bytes) are whole
// characters; a lead byte at the very end is a character by itself.
inline bool on_boundary(const char* text, size_t length, size_t cut) {
    size_t at = 0;
    while (at < cut && at < length) {
        const size_t n = (size_t)ut_char_len((unsigned char)text[at]);
        at += n <= length - at ? n : length - at;
    }
    return at == cut;
}

}  // namespace tool_fuzz

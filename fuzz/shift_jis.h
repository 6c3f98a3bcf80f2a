// The client charset of the fuzz targets that walk text by characters:
// Shift-JIS, whose trail bytes include quotes, backslashes and braces. Set
// once per process, before the first input.
#pragma once
#include <cstdlib>

#include "utils/ut_chartab.h"

inline void fuzz_use_shift_jis() {
    static const bool done = [] {
        setenv("QNCHARSET", "sjis", 1);
        ut_char_table_reset(&ut_char_table);
        return true;
    }();
    (void)done;
}

// Fuzz target for the ODBC escape translator over arbitrary statement text.
// Input: a flag byte (bit 0: noscan; bit 1: walk by the Shift-JIS character
// table instead of by bytes; bit 2: a server of version 7.0.0 or later),
// then the text, translated from a heap block of exactly its length. Nothing
// may be read outside the text, the output stays under the cap, at most one
// condition is reported, at a position inside the text, and a translation
// that reports nothing leaves a plain text (no brace clause, noscan aside)
// unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tests/odbc/escape_text_host.h"
#include "fuzz/fuzz_entry.h"
#include "fuzz/shift_jis.h"
#include "utils/ut_chartab.h"

namespace odbc_escape_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

}  // namespace

ZRV_FUZZ_ENTRY(odbc_escape)(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzz_use_shift_jis();
    const uint8_t flags = data[0];
    const size_t length = size - 1;
    std::unique_ptr<char[]> text(new char[length == 0 ? 1 : length]);
    if (length != 0) memcpy(text.get(), data + 1, length);

    escape_test::TextHost host;
    host.noscan = flags & 1;
    host.advance = (flags & 2) != 0 ? odbc_escape_advance_char : odbc_escape_advance_byte;
    host.server_version = (flags & 4) != 0 ? 9020 : 6000;
    host.translate(text.get(), text.get() + length);

    if (host.conditions.size() > 1) fail();
    if (host.output.text != nullptr && host.output.length > ODBC_ESCAPE_MAX_OUTPUT) fail();
    if (!host.conditions.empty()) {
        const auto& c = host.conditions[0];
        if (c.position > length || c.code < ODBC_ESCAPE_MALFORMED || c.code > ODBC_ESCAPE_BAD_ARGUMENT) fail();
        return 0;
    }
    const bool plain = memchr(text.get(), '{', length) == nullptr && memchr(text.get(), '-', length) == nullptr;
    if ((host.noscan || plain) && host.text() != std::string(text.get(), length)) fail();
    return 0;
}

}  // namespace odbc_escape_fuzz

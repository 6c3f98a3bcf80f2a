// Fuzz target for the reload script's two escapers: the script literal
// (WriteScriptLiteral under a charset label's lead bytes) and the data-file
// value (WriteEscapedValue under the same character lengths). Input: one
// option byte (bits 0-2 the label, bit 3 the data file's escape '~' instead
// of '\'), then the value. Each literal read back must give the value, and
// neither holds a raw byte below 0x20.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "utils/ut_collation.h"
#include "vostras/tool_text.h"
#include "vostras/unload/unload_text.h"

namespace unload_escape_fuzz {

using tool_fuzz::fail;

namespace {

void append(const char* bytes, size_t length, void* context) {
    static_cast<std::string*>(context)->append(bytes, length);
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    fail();
}

// escape x HH, the escape twice, the quote twice; whole characters of more
// than one byte as they stand when `lengths` is given.
std::string decode(const std::string& in, char escape, const CharLengths* lengths) {
    std::string out;
    for (size_t i = 0; i < in.size();) {
        const auto b = (unsigned char)in[i];
        if (b < 0x20) fail();
        const size_t n = lengths != nullptr ? lengths->length[b] : 1;
        if (n > 1 && i + n <= in.size()) {
            out.append(in, i, n);
            i += n;
        } else if (b == '\'' || b == (unsigned char)escape) {
            if (i + 1 < in.size() && in[i + 1] == (char)b) {
                out += (char)b;
                i += 2;
            } else if (b == (unsigned char)escape && i + 3 < in.size() && in[i + 1] == 'x') {
                out += (char)(hex(in[i + 2]) * 16 + hex(in[i + 3]));
                i += 4;
            } else {
                fail();
            }
        } else {
            out += (char)b;
            ++i;
        }
    }
    return out;
}

}  // namespace

ZRV_FUZZ_ENTRY(unload_escape)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const labels[] = {"cp932", "sjis", "cp936", "cp950", "big5hk", "1252", "utf8", "iso_1"};
    const char* label = labels[data[0] & 7];
    const char escape = (data[0] & 8) != 0 ? '~' : '\\';
    const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
    CharLengths lengths;
    CharLengthsForLabel(&lengths, label);

    std::string script;
    WriteScriptLiteral(value.data(), value.size(), '\'', '\\', 1, &lengths, append, &script);
    if (script.size() < 2 || script.front() != '\'' || script.back() != '\'') fail();
    if (decode(script.substr(1, script.size() - 2), '\\', &lengths) != value) fail();

    // The data file's escaping by a collation whose classes give the same
    // lengths: whole characters go out only when every byte is plain, so
    // its reader takes every byte alone.
    CollationTable table;
    table.buildDefault(0);
    for (unsigned b = 0; b < 256; ++b)
        table.classes[b] = (uint8_t)((table.classes[b] & ~UT_CLASS_TRAIL_MASK) | (lengths.length[b] - 1));
    std::string field;
    WriteEscapedValue(value.data(), value.size(), "'", escape, 0, 1, append, &field, &table);
    if (decode(field, escape, nullptr) != value) fail();
    return 0;
}

}  // namespace unload_escape_fuzz

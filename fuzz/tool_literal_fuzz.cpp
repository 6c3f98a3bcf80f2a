// Fuzz target for the tools' literal writer, which writes replication values
// and collation definition files. Input: one option byte (bit 0 Shift-JIS,
// bit 1 write quotes, bit 2 double the quote, bits 3-4 the quote: "'", "\"",
// none, "ab"; bits 5-6 the escape: '\', '#', '\'', '%'), then the value.
// Decoding the output must give the value back; while quotes are written and
// the escape is not the quote, the quote inside the literal never stands
// alone (doubled, or not there at all).
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "vostras/tool_text.h"

namespace tool_literal_fuzz {

using tool_fuzz::fail;

namespace {

void append(const char* bytes, size_t length, void* context) {
    if (bytes == nullptr && length != 0) fail();
    static_cast<std::string*>(context)->append(bytes, length);
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    fail();
}

// The value back from the inside of a literal.
std::string decode(const std::string& in, char escape, bool doubling, char quote) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == escape) {
            if (i + 1 >= in.size()) fail();
            if (in[i + 1] == escape) {
                out += escape;
                ++i;
            } else if (in[i + 1] == 'x' && i + 3 < in.size()) {
                out += (char)(hex(in[i + 2]) * 16 + hex(in[i + 3]));
                i += 3;
            } else {
                fail();
            }
        } else if (doubling && c == quote) {
            if (i + 1 >= in.size() || in[i + 1] != quote) fail();
            out += quote;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

ZRV_FUZZ_ENTRY(tool_literal)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const quotes[] = {"'", "\"", "", "ab"};
    static const char escapes[] = {'\\', '#', '\'', '%'};
    const uint8_t options = data[0];
    tool_fuzz::use_charset(options & 1);
    const bool write_quotes = options & 2;
    const bool double_quote = options & 4;
    const char* quote = quotes[(options >> 3) & 3];
    const char escape = escapes[(options >> 5) & 3];
    const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string out;
    WriteEscapedLiteral(value.data(), value.size(), quote, escape, write_quotes, double_quote, append, &out);

    const size_t quote_length = strlen(quote);
    const bool quoted = write_quotes && quote_length > 0;
    const bool doubling = double_quote && quote_length == 1;
    std::string inside = out;
    if (quoted) {
        if (out.size() < 2 * quote_length || out.compare(0, quote_length, quote) != 0 ||
            out.compare(out.size() - quote_length, quote_length, quote) != 0)
            fail();
        inside = out.substr(quote_length, out.size() - 2 * quote_length);
        if (escape != quote[0] && quote_length == 1) {
            for (size_t i = 0; i < inside.size(); ++i) {
                if (inside[i] != quote[0]) continue;
                if (!doubling || i + 1 >= inside.size() || inside[i + 1] != quote[0]) fail();
                ++i;
            }
        }
    }
    if (decode(inside, escape, doubling && escape != quote[0], quote[0]) != value) fail();
    return 0;
}

}  // namespace tool_literal_fuzz

// Fuzz target for the stand-in server's reading of the whole-file
// statements (outside/engine/engine_file_statements.h). Input: one option
// byte (bit 0 Shift-JIS), then bytes. The bytes written as a literal by
// the tools' writer (WriteEscapedLiteral: quote "'", escape '\', doubling)
// must be read back unchanged, whole and with nothing after; the same
// literal inside each statement's name place must be read (or refused)
// without a crash; and the bytes as a statement text of their own must be
// read or refused, never looked at past their length.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_file_statements.h"
#include "vostras/tool_text.h"

namespace file_statement_fuzz {

using tool_fuzz::fail;

namespace {

void append(const char* bytes, size_t length, void* context) {
    static_cast<std::string*>(context)->append(bytes, length);
}

// The text in a buffer of exactly its length, so a read past it is seen.
void rewrite(const std::string& text) {
    std::string exact = text;
    c_engine_buf out;
    char why[256];
    const e_file_statement r = engine_file_statement_rewrite(exact.data(), exact.size(), &out, why, sizeof why);
    if (r == e_file_statement::rewritten && (out.empty() || out.data()[out.size() - 1] != 0)) fail();
}

}  // namespace

ZRV_FUZZ_ENTRY(file_statement)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    tool_fuzz::use_charset(data[0] & 1);
    const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string literal;
    WriteEscapedLiteral(value.data(), value.size(), "'", '\\', 1, 1, append, &literal);
    c_engine_buf read;
    size_t at = 0;
    if (!engine_read_literal(literal.data(), literal.size(), &at, &read) || at != literal.size() ||
        read.size() != value.size() || (read.size() != 0 && memcmp(read.data(), value.data(), value.size()) != 0))
        fail();

    for (const char* head : {"CREATE DATABASE ", "CREATE COMPRESSED DATABASE ", "CREATE WRITEFILE ",
                             "ALTER WRITEFILE "}) {
        rewrite(head + literal + " FROM " + literal + " FOR DATABASE " + literal + " KEY " + literal);
        rewrite(head + literal + " LOG ON " + literal + " STORE TYPE " + value);
    }
    rewrite(value);
    return 0;
}

}  // namespace file_statement_fuzz

// A statement text the tools assemble for a server: plain SQL words as they
// are, names, keys and labels as literals the server reads back exactly
// (AppendSqlLiteral, tool_text.h: a quote doubled, a backslash doubled,
// control bytes as \xHH), numbers in decimal. The text lives in a GrowBuffer
// (NUL-terminated after every step) that goes with the object.
#pragma once
#include <cstdint>

#include "vostras/grow_buffer.h"

class ToolStatementText {
public:
    ToolStatementText() = default;
    ~ToolStatementText() { buffer_.release(); }
    ToolStatementText(const ToolStatementText&) = delete;
    ToolStatementText& operator=(const ToolStatementText&) = delete;

    ToolStatementText& text(const char* words);
    ToolStatementText& literal(const char* value);
    ToolStatementText& number(uint32_t value);
    // The text so far (an empty text before anything was added).
    const char* get() const { return buffer_.data != nullptr ? buffer_.data : ""; }

private:
    GrowBuffer buffer_{};
};

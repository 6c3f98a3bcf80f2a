// The quoting rule for keyword values: how a writer of keyword texts (the
// builders of ut_connstr.h, the data-source reader, the connect request)
// puts a value down so that the parser reads it back as it was. It asks the
// scanner (ut_keywords_scan.h) where the parser would end a value, so the
// rule cannot drift from the parse it protects against.
#include "utils/ut_keywords.h"

#include <cstring>

#include "utils/ut_keywords_scan.h"
#include "utils/ut_str.h"

namespace {

inline bool is_space_tab(char c) { return c == ' ' || c == '\t'; }

bool is_start_row(const a_cs_keyword* row) {
    return row != nullptr && row->short_name != nullptr && strcmp(row->short_name, "START") == 0;
}

// Whether the start-line scan reads `value`, written after "START=", back as
// it is: it takes no quotes, skips the blanks after "=", and ends the value at
// a ";" outside the option blocks. An empty value is left to the general
// parse, which reads it back empty.
bool start_scan_reads_back(const char* value) {
    if (value == nullptr || value[0] == '\0') return true;
    if (ut_is_blank(value[0])) return false;
    const char* end = i_cs_FindStartLineEnd(value);
    return end != nullptr && *end == '\0';
}

// A start line that the start-line scan cannot carry goes under the long
// name: the scan stops there ("START" is not followed by "="), and the
// general parse reads the item with its quotes and its blocks
// (i_cs_ValueNeedsQuotes applies that rule to it).
bool written_as_start_line(const a_cs_keyword* row, const char* value) {
    return is_start_row(row) && !start_scan_reads_back(value);
}

}  // namespace

int i_cs_ValueNeedsQuotes(const char* value, const a_cs_keyword* row) {
    if (value == nullptr || value[0] == '\0') return 0;
    // The start-line scan takes the value as it stands: quotes would stay.
    if (is_start_row(row) && start_scan_reads_back(value)) return 0;
    if (ut_is_blank(value[0])) return 1;
    size_t len = strlen(value);
    if (is_space_tab(value[len - 1])) return 1;
    if (strpbrk(value, "\"'") != nullptr) return 1;
    // The START= scan would find an item inside the value.
    if (i_cs_NextStartWord(value, value) != nullptr) return 1;
    const bool blocks = row != nullptr && (row->flags & CS_KW_BLOCKS);
    // Where the parser would end the item before the value's end.
    const char* end = i_cs_ValueEnd(value, blocks);
    return end == nullptr || *end != '\0' ? 1 : 0;
}

size_t i_cs_QuotedSize(const char* value, char quote) {
    size_t n = 2;
    for (const char* p = value != nullptr ? value : ""; *p != '\0'; ++p) n += *p == quote ? 2 : 1;
    return n;
}

char* i_cs_PutQuoted(char* out, const char* value, char quote) {
    *out++ = quote;
    for (const char* p = value != nullptr ? value : ""; *p != '\0'; ++p) {
        if (*p == quote) *out++ = quote;
        *out++ = *p;
    }
    *out++ = quote;
    return out;
}

size_t i_cs_WrittenValueSize(const char* value, const a_cs_keyword* row) {
    if (i_cs_ValueNeedsQuotes(value, row)) return i_cs_QuotedSize(value, '"');
    return value != nullptr ? strlen(value) : 0;
}

char* i_cs_PutValue(char* out, const char* value, const a_cs_keyword* row) {
    if (i_cs_ValueNeedsQuotes(value, row)) return i_cs_PutQuoted(out, value, '"');
    size_t n = value != nullptr ? strlen(value) : 0;
    if (n > 0) memcpy(out, value, n);
    return out + n;
}

const char* i_cs_WrittenName(const a_cs_keyword* row, const char* value) {
    if (written_as_start_line(row, value) || row->short_name == nullptr) return row->long_name;
    return row->short_name;
}

size_t i_cs_WrittenItemSize(const a_cs_keyword* row, const char* value) {
    return strlen(i_cs_WrittenName(row, value)) + 1 + i_cs_WrittenValueSize(value, row);
}

char* i_cs_PutItem(char* out, const a_cs_keyword* row, const char* value) {
    const char* name = i_cs_WrittenName(row, value);
    const size_t n = strlen(name);
    memcpy(out, name, n);
    out += n;
    *out++ = '=';
    return i_cs_PutValue(out, value, row);
}

// Parsing and showing an offset range.
#include "vostras/logscan/scan_range.h"

#include <cstdio>
#include <cstring>

#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "vostras/tool_text.h"
#include "vostras/tools_start.h"

namespace {

// White space a range picks up from a command line or a file's line: a
// blank, a tab or a line end before or after a number.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The digits of one part, at most what a 64-bit number takes plus one (so
// an overflow still reads as one); anything else in the part ends them.
// White space around the digits is no part of them, and a part of white
// space alone is an absent one. `whole` tells whether the part was all
// digits and fit.
bool read_part(const char* from, const char* to, uint64_t* out, bool* whole) {
    *whole = true;
    while (from < to && is_space(*from)) ++from;
    while (to > from && is_space(to[-1])) --to;
    if (from == to) return false;
    // Leading zeros add nothing and must not make a small number overflow.
    while (to - from > 1 && from[0] == '0' && from[1] >= '0' && from[1] <= '9') ++from;
    char digits[24];
    size_t n = 0;
    while (from + n < to && n + 1 < sizeof digits && from[n] >= '0' && from[n] <= '9') {
        digits[n] = from[n];
        ++n;
    }
    // More digits than fit the copy overflow in any case.
    if (from + n < to && n + 1 == sizeof digits && from[n] >= '0' && from[n] <= '9') {
        *out = 0;
        *whole = false;
        return true;
    }
    digits[n] = 0;
    *out = ParseUInt64(digits);
    // Anything after the digits, no digit at all, or an overflow (read as 0
    // from digits that are not all zeros).
    *whole = n > 0 && from + n == to && (*out != 0 || strspn(digits, "0") == n);
    return true;
}

void message_text(int32_t id, char* buffer, size_t size) {
    buffer[0] = 0;
    if (UTMsgCatalog* catalog = ToolMessages()) ut_msg_format_id(catalog, id, buffer, size);
}

}  // namespace

bool LogScanParseRange(ToolMessageCallback callback, const char* text, uint64_t* start, uint64_t* end) {
    if (text == nullptr) text = "";
    const char* comma = strchr(text, ',');
    const char* text_end = text + strlen(text);
    uint64_t s = 0, e = UINT64_MAX;
    bool start_whole = true, end_whole = true;
    const bool has_start = read_part(text, comma != nullptr ? comma : text_end, &s, &start_whole);
    const bool has_end = comma != nullptr && read_part(comma + 1, text_end, &e, &end_whole);
    if (!has_start) s = 0;
    if (!has_end) e = UINT64_MAX;
    if (start != nullptr) *start = s;
    if (end != nullptr) *end = e;
    const bool parsed = start_whole && end_whole;
    if (callback == nullptr) return parsed;
    char title[256], from[256], to[256], start_text[256], end_text[256], line[1300];
    message_text(LOG_MSG_RANGE_TITLE, title, sizeof title);
    message_text(LOG_MSG_RANGE_FROM, from, sizeof from);
    message_text(LOG_MSG_RANGE_TO, to, sizeof to);
    if (has_start) snprintf(start_text, sizeof start_text, "%llu", static_cast<unsigned long long>(s));
    else message_text(LOG_MSG_RANGE_NO_START, start_text, sizeof start_text);
    if (has_end) snprintf(end_text, sizeof end_text, "%llu", static_cast<unsigned long long>(e));
    else message_text(LOG_MSG_RANGE_NO_END, end_text, sizeof end_text);
    snprintf(line, sizeof line, "%s: %s %s, %s %s", title, from, start_text, to, end_text);
    callback(line);
    return parsed;
}

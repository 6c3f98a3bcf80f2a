// Fuzz target for the statement reader of the agent's tracked executions
// (vostras/remote/agent_sql_text.h): any text, in a single-byte or a
// double-byte client charset (bit 0 of the first byte). The kind is
// CREATE or DROP exactly when the text starts (after blanks) with that
// keyword and VARIABLE as whole words and a name follows; the name lies
// inside the text, starts right after the blanks behind VARIABLE, holds no
// blank, ';' or '(' outside quotes, and ends on a character boundary.
// Nothing past the text is read (the text is a block of its exact size).
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "utils/ut_str.h"
#include "vostras/remote/agent_sql_text.h"

namespace agent_tracked_fuzz {

using tool_fuzz::fail;

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skip(const char* t, size_t n, size_t at) {
    while (at < n && blank(t[at])) ++at;
    return at;
}

// The word at `at` (any case) followed by a blank or the end.
bool word_at(const char* t, size_t n, size_t at, const char* w) {
    const size_t k = strlen(w);
    return n - at >= k && ut_strnicmp(t + at, w, k) == 0 && (at + k == n || blank(t[at + k]));
}

}  // namespace

ZRV_FUZZ_ENTRY(agent_tracked)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    tool_fuzz::use_charset((data[0] & 1) != 0);
    const size_t n = size - 1;
    std::vector<char> block(data + 1, data + size);
    const char* text = n != 0 ? block.data() : "";
    size_t start = 0, length = 0;
    const AgentTrackedKind kind = ReadTrackedStatement(text, n, &start, &length);

    size_t at = skip(text, n, 0);
    AgentTrackedKind want = AGENT_TRACKED_OTHER;
    if (word_at(text, n, at, "CREATE")) want = AGENT_TRACKED_CREATE, at += 6;
    else if (word_at(text, n, at, "DROP")) want = AGENT_TRACKED_DROP, at += 4;
    if (want != AGENT_TRACKED_OTHER) {
        at = skip(text, n, at);
        if (!word_at(text, n, at, "VARIABLE")) want = AGENT_TRACKED_OTHER;
        else at = skip(text, n, at + 8);
        if (at >= n || text[at] == ';' || text[at] == '(') want = AGENT_TRACKED_OTHER;
    }
    if (kind != want) fail();
    if (kind == AGENT_TRACKED_OTHER) {
        if (start != 0 || length != 0) fail();
        return 0;
    }
    if (start != at || length == 0 || start + length > n) fail();
    if (!tool_fuzz::on_boundary(text, n, start + length)) fail();
    if (text[start] != '"') {
        for (size_t i = start; i < start + length; ++i)
            if (blank(text[i]) || text[i] == ';' || text[i] == '(') {
                // Only a trail byte of a double-byte character may look like one.
                if (tool_fuzz::on_boundary(text, n, i)) fail();
            }
    }
    return 0;
}

}  // namespace agent_tracked_fuzz

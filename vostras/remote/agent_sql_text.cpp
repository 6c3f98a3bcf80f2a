// The tracked statement's reader and the error text's pieces
// (agent_sql_text.h).
#include "vostras/remote/agent_sql_text.h"

#include "utils/ut_chartab.h"
#include "utils/ut_str.h"

namespace {

// Bytes of the character at `at`, never past `length`.
size_t char_bytes(const char* text, size_t length, size_t at) {
    const size_t n = static_cast<size_t>(ut_char_len(static_cast<unsigned char>(text[at])));
    return n <= length - at ? n : length - at;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skip_blanks(const char* text, size_t length, size_t at) {
    while (at < length && blank(text[at])) ++at;
    return at;
}

// The keyword (any case) as a whole word at `at`: the position after it,
// or 0.
size_t keyword(const char* text, size_t length, size_t at, const char* word, size_t word_length) {
    if (length - at < word_length || ut_strnicmp(text + at, word, word_length) != 0) return 0;
    const size_t end = at + word_length;
    if (end < length && !blank(text[end])) return 0;
    return end;
}

}  // namespace

AgentTrackedKind ReadTrackedStatement(const char* text, size_t length, size_t* name_start, size_t* name_length) {
    *name_start = 0;
    *name_length = 0;
    if (text == nullptr) return AGENT_TRACKED_OTHER;
    size_t at = skip_blanks(text, length, 0);
    AgentTrackedKind kind = AGENT_TRACKED_OTHER;
    size_t next = 0;
    if ((next = keyword(text, length, at, "CREATE", 6)) != 0) kind = AGENT_TRACKED_CREATE;
    else if ((next = keyword(text, length, at, "DROP", 4)) != 0) kind = AGENT_TRACKED_DROP;
    else return AGENT_TRACKED_OTHER;
    at = skip_blanks(text, length, next);
    if ((next = keyword(text, length, at, "VARIABLE", 8)) == 0) return AGENT_TRACKED_OTHER;
    at = skip_blanks(text, length, next);
    if (at >= length) return AGENT_TRACKED_OTHER;
    const size_t start = at;
    if (text[at] == '"') {
        // A quoted name runs to its closing quote (a doubled one stays
        // inside), or to the end.
        for (at += 1; at < length;) {
            if (text[at] == '"') {
                if (at + 1 < length && text[at + 1] == '"') {
                    at += 2;
                    continue;
                }
                ++at;
                break;
            }
            at += char_bytes(text, length, at);
        }
    } else {
        while (at < length && !blank(text[at]) && text[at] != ';' && text[at] != '(')
            at += char_bytes(text, length, at);
    }
    if (at == start) return AGENT_TRACKED_OTHER;
    *name_start = start;
    *name_length = at - start;
    return kind;
}

size_t NextTextPiece(const char* text, size_t length, size_t from, size_t limit) {
    if (from >= length) return length;
    size_t at = from;
    while (at < length) {
        const size_t n = char_bytes(text, length, at);
        if (at + n - from > limit && at > from) break;
        at += n;
    }
    return at;
}

// The statement-answer file (engine_statement_answers.h). Matching walks the pattern
// and the text together, with backtracking to the last '*' only, so a
// pattern of many stars stays linear per star.
#include "outside/engine/engine_statement_answers.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "outside/engine/engine_options.h"
#include "utils/ut_alloc.h"
#include "utils/ut_str.h"

namespace {

// Both the stored patterns and the matched texts go by this test, so they agree on what a blank
// is.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A copy with runs of blanks made one blank and the ends trimmed.
char* collapsed(const char* text, size_t length) {
    // The result is never longer than the input, so its length plus the ending zero is enough.
    char* out = static_cast<char*>(ut_alloc(length + 1));
    if (out == nullptr) return nullptr;
    size_t n = 0;
    bool gap = false;
    for (size_t i = 0; i < length; ++i) {
        if (blank(text[i])) {
            // A blank is only remembered here and written when another character follows. Leading
            // blanks find n at 0 and trailing ones are never followed, so both vanish: "  a \t b "
            // becomes "a b".
            gap = n > 0;
            continue;
        }
        if (gap) out[n++] = ' ';
        gap = false;
        out[n++] = text[i];
    }
    out[n] = '\0';
    return out;
}

char* copy_of(const char* text) {
    const size_t n = strlen(text);
    char* out = static_cast<char*>(ut_alloc(n + 1));
    if (out != nullptr) memcpy(out, text, n + 1);
    return out;
}

}  // namespace

// The entry owns both texts, so whatever is stored in them must come from ut_alloc.
a_engine_statement_answer::~a_engine_statement_answer() {
    ut_free(pattern);
    ut_free(rows);
}

// The next pointer is read before the entry that holds it is deleted.
c_engine_statement_answers::~c_engine_statement_answers() {
    while (head_ != nullptr) {
        a_engine_statement_answer* next = head_->next;
        delete head_;
        head_ = next;
    }
}

// The pattern must already be collapsed as parse stores it: its blanks are compared one by one,
// while a run in the text reads as a single one, so two blanks in a row in a pattern could not
// match.
bool engine_statement_matches(const char* pattern, const char* text, size_t length) {
    // The text collapsed on the fly: a run of blanks reads as one blank, and
    // blanks at either end are not there.
    size_t start = 0;
    while (start < length && blank(text[start])) ++start;
    while (length > start && blank(text[length - 1])) --length;
    // Gives the character at i and, in next, where the following one starts, which after a run of
    // blanks is past the whole run.
    auto at = [&](size_t i, size_t* next) -> char {
        if (blank(text[i])) {
            size_t j = i;
            while (j < length && blank(text[j])) ++j;
            *next = j;
            return ' ';
        }
        *next = i + 1;
        return text[i];
    };
    const char* p = pattern;
    size_t t = start;
    const char* star = nullptr;
    size_t star_t = 0;
    while (t < length) {
        size_t next = 0;
        const char c = at(t, &next);
        // Tested before the plain comparison, so a star in the pattern is a wildcard even where
        // the text has a star too. It first stands for nothing; star and star_t remember where to
        // resume.
        if (*p == '*') {
            star = ++p;
            star_t = t;
            continue;
        }
        // The check for the pattern's end keeps a zero byte in the text from matching the
        // terminator and moving p past it.
        if (*p != '\0' && tolower(static_cast<unsigned char>(*p)) == tolower(static_cast<unsigned char>(c))) {
            ++p;
            t = next;
            continue;
        }
        // Also reached when the pattern is used up but text remains; without a star to stretch,
        // that is a mismatch.
        if (star == nullptr) return false;
        // The star takes one more character of the text.
        p = star;
        // With "a*bc" and "abbc", "b" matches at 1 but "c" fails at 2; the star then takes index 1
        // and "bc" matches from 2. Earlier stars need no retry, as their shortest fit leaves the
        // most text for the rest. Stepping with at() takes a run of blanks whole.
        size_t after = 0;
        (void)at(star_t, &after);
        star_t = after;
        t = star_t;
    }
    while (*p == '*') ++p;
    // The text is used up here: leftover stars stand for nothing, but any other leftover means no
    // match.
    return *p == '\0';
}

// Collects the whole file before parsing, so the parser sees complete lines wherever the chunks
// fall. An empty file is accepted and adds no entries.
bool c_engine_statement_answers::read(const char* file, char* error, size_t error_size) {
    FILE* f = fopen(file, "rb");
    if (f == nullptr) {
        ut_snprintf(error, error_size, "cannot read answers file %s", file);
        return false;
    }
    c_engine_buf text;
    char chunk[4096];
    size_t n = 0;
    bool ok = true;
    while (ok && (n = fread(chunk, 1, sizeof chunk, f)) > 0) ok = text.append(chunk, n);
    fclose(f);
    if (!ok) {
        ut_snprintf(error, error_size, "answers file %s too large", file);
        return false;
    }
    return parse(reinterpret_cast<const char*>(text.data()), text.size(), error, error_size);
}

// Each match line opens an entry, and the action lines after it fill that entry. Entries are
// appended to those already there, but current starts empty, so each text must begin with its own
// match line. On failure the entries read so far stay in the list.
bool c_engine_statement_answers::parse(const char* text, size_t length, char* error, size_t error_size) {
    size_t line_no = 0;
    a_engine_statement_answer* current = nullptr;
    for (size_t at = 0; at < length;) {
        const char* nl = static_cast<const char*>(memchr(text + at, '\n', length - at));
        // The last line may lack a newline; at then becomes length + 1, which ends the loop.
        const size_t end = nl != nullptr ? static_cast<size_t>(nl - text) : length;
        ++line_no;
        char line[8192];
        size_t n = end - at;
        while (n > 0 && (text[at + n - 1] == '\r')) --n;
        const char* l = text + at;
        at = end + 1;
        while (n > 0 && blank(*l)) ++l, --n;
        // Skipped lines are already counted, so messages give the real line number. They are also
        // skipped before the length check, so a long comment is no error.
        if (n == 0 || *l == '#') continue;
        if (n >= sizeof line) {
            ut_snprintf(error, error_size, "answers line %zu too long", line_no);
            return false;
        }
        // Copied because the line needs an ending zero and is cut at its "=" below, while the text
        // passed in is const.
        memcpy(line, l, n);
        line[n] = '\0';
        auto bad = [&](const char* why) {
            ut_snprintf(error, error_size, "answers line %zu: %s", line_no, why);
            return false;
        };
        if (ut_strnicmp(line, "match ", 6) == 0) {
            current = new a_engine_statement_answer;
            current->pattern = collapsed(line + 6, strlen(line + 6));
            if (current->pattern == nullptr) {
                delete current;
                return bad("out of memory");
            }
            (tail_ != nullptr ? tail_->next : head_) = current;
            // Linked at once, so the list's destructor frees the entry even if a later line fails.
            // Appending keeps file order, which decides which entry answers first.
            tail_ = current;
            continue;
        }
        if (current == nullptr) return bad("an action before the first match line");
        char* eq = strchr(line, '=');
        // Only the first "=" splits, so a query such as "rows=select 1 where 2=2" keeps its own.
        // An action without "=" has an empty value.
        const char* value = eq != nullptr ? eq + 1 : "";
        if (eq != nullptr) *eq = '\0';
        int64_t v = 0;
        if (ut_stricmp(line, "ok") == 0) {
            current->has_error = false;
            current->warning = false;
        } else if (ut_stricmp(line, "error") == 0) {
            // <code>,<state>,<text>
            const char* c1 = strchr(value, ',');
            // Only the first two commas separate, so the text may hold more: "-5,ABCDE,no, really"
            // gives code -5, state ABCDE and text "no, really".
            const char* c2 = c1 != nullptr ? strchr(c1 + 1, ',') : nullptr;
            char number[32];
            if (c1 == nullptr || c2 == nullptr || static_cast<size_t>(c1 - value) >= sizeof number ||
                c2 - c1 - 1 != 5)
                return bad("error needs <code>,<five-character state>,<text>");
            memcpy(number, value, static_cast<size_t>(c1 - value));
            number[c1 - value] = '\0';
            // Zero is refused because the sign decides the kind: negative is an error, positive a
            // warning.
            if (!engine_parse_int(number, INT32_MIN, INT32_MAX, &v) || v == 0) return bad("bad error code");
            current->code = static_cast<int32_t>(v);
            memcpy(current->state, c1 + 1, 5);
            current->state[5] = '\0';
            ut_snprintf(current->text, sizeof current->text, "%s", c2 + 1);
            // An error ends the statement; a warning lets it run and rides
            // on the header of its execute part.
            current->has_error = v < 0;
            current->warning = v > 0;
            if (current->warning) {
                char record[32];
                char why[256];
                // A warning of 5 with state ABCDE becomes "5,ABCDE". The longest record, ten
                // digits, a comma and five characters, fits easily.
                ut_snprintf(record, sizeof record, "%d,%s", current->code, current->state);
                if (!engine_op_setting(current->ops, "execute.error", record, why, sizeof why) ||
                    !engine_op_setting(current->ops, "execute.text", current->text, why, sizeof why))
                    return bad(why);
            }
        } else if (ut_stricmp(line, "rows") == 0) {
            // A repeated rows line replaces the earlier query. If the copy fails, the field is
            // left null, so the destructor does not free the old text again.
            ut_free(current->rows);
            current->rows = copy_of(value);
            if (current->rows == nullptr) return bad("out of memory");
        } else if (ut_stricmp(line, "parameters") == 0) {
            // A repeated line starts the list over, and an empty value makes a procedure call
            // without markers.
            current->procedure = true;
            current->parameters = 0;
            for (const char* p = value; *p != '\0';) {
                const char* comma = strchr(p, ',');
                const size_t n = comma != nullptr ? static_cast<size_t>(comma - p) : strlen(p);
                // Checked before the write below, so the 33rd direction is refused instead of
                // running past the array.
                if (current->parameters == a_engine_statement_answer::kMaxParameters)
                    return bad("too many parameters");
                // Bit 1 is input and bit 2 output, so inout is 3. Blanks are not trimmed: in "in,
                // out" the second item is " out" and is refused.
                uint8_t d = 0;
                if (n == 2 && ut_strnicmp(p, "in", 2) == 0) d = 1;
                else if (n == 3 && ut_strnicmp(p, "out", 3) == 0) d = 2;
                else if (n == 5 && ut_strnicmp(p, "inout", 5) == 0) d = 3;
                else return bad("a parameter is in, out or inout");
                current->directions[current->parameters++] = d;
                p += n + (comma != nullptr ? 1 : 0);
            }
        } else if (ut_stricmp(line, "at") == 0) {
            if (ut_stricmp(value, "execute") != 0) return bad("at takes execute");
            current->at_execute = true;
        } else if (ut_stricmp(line, "first") == 0) {
            // A count of 0 is allowed and makes an entry that never answers; without this line the
            // field stays -1, no limit.
            if (!engine_parse_int(value, 0, INT32_MAX, &v)) return bad("bad first count");
            current->first = v;
        } else if (ut_stricmp(line, "message") == 0 || ut_stricmp(line, "delay") == 0) {
            char key[32];
            // The action's own name completes the key, giving "execute.message" or
            // "execute.delay"; the setting's parser judges the value and supplies the reason for a
            // refusal.
            ut_snprintf(key, sizeof key, "execute.%s", line);
            char why[256];
            if (!engine_op_setting(current->ops, key, value, why, sizeof why)) return bad(why);
        } else {
            return bad("unknown action");
        }
    }
    return true;
}

// Must keep the same order and tests as match(), or its prediction would differ from the answer
// given.
bool c_engine_statement_answers::would_match(const char* text, size_t length) const {
    for (const a_engine_statement_answer* a = head_; a != nullptr; a = a->next) {
        if (a->first >= 0 && a->hits >= a->first) continue;
        if (engine_statement_matches(a->pattern, text, length)) return true;
    }
    return false;
}

const a_engine_statement_answer* c_engine_statement_answers::match(const char* text, size_t length) const {
    for (const a_engine_statement_answer* a = head_; a != nullptr; a = a->next) {
        // A used-up entry is passed over, so a later one can take its place. With "first=2" on
        // "select *" and a following "*" entry, the first two selects go to the former and the
        // third, finding hits at 2, to the latter.
        if (a->first >= 0 && a->hits >= a->first) continue;
        if (!engine_statement_matches(a->pattern, text, length)) continue;
        // Only the entry that answers is counted; hits is mutable so that this works on a const
        // list.
        ++a->hits;
        return a;
    }
    return nullptr;
}

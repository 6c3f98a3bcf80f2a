// The case rule of a database that ignores case (engine_dialect.h), applied
// by the dialect's translation to text already in SQLite's form. SQLite
// compares text byte for byte unless told a collation; the server compares
// as its database's case setting says, and the connection set-up query
// tells the client which. So in a query or a change of a database that
// ignores case, a quoted text that is an operand of a comparison and every
// ORDER BY and GROUP BY term take SQLite's NOCASE collation. Data
// definition is left as written: its text goes into the transaction log.
#include <cctype>
#include <cstring>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_dialect.h"
#include "outside/engine/engine_dialect_reader.h"
#include "utils/ut_str.h"

using engine_dialect::c_reader;
using engine_dialect::word_char;

namespace {

constexpr char kNoCase[] = " COLLATE NOCASE";

// Statements whose comparisons and orderings the rule reaches.
bool reached(const char* text, size_t length) {
    static const char* const kWords[] = {"SELECT", "WITH", "INSERT", "UPDATE", "DELETE", "VALUES", "REPLACE"};
    c_reader r(text, length);
    while (!r.end()) {
        const size_t k = r.token();
        const char c = r.peek();
        if (isspace(static_cast<unsigned char>(c)) || r.comment() ||
            (k > 1 && !word_char(c) && c != '\'' && c != '"')) {
            r.skip(k);  // blanks and comments
            continue;
        }
        if (c == '(') return true;
        for (const char* w : kWords)
            if (word_char(c) && r.is_word(k, w)) return true;
        return false;
    }
    return false;
}

bool comparison_char(char c) { return c == '=' || c == '<' || c == '>' || c == '!'; }

// Words that end an ORDER BY or GROUP BY term, or the clause itself.
bool ends_term(const c_reader& r, size_t k) {
    static const char* const kWords[] = {"ASC",    "DESC",   "NULLS",  "LIMIT",     "OFFSET", "HAVING",
                                         "WINDOW", "UNION",  "EXCEPT", "INTERSECT", "COLLATE"};
    for (const char* w : kWords)
        if (r.is_word(k, w)) return true;
    return false;
}

bool clause_over(const c_reader& r, size_t k) {
    static const char* const kWords[] = {"LIMIT", "OFFSET", "HAVING", "WINDOW", "UNION", "EXCEPT", "INTERSECT"};
    for (const char* w : kWords)
        if (r.is_word(k, w)) return true;
    return false;
}

}  // namespace

bool engine_dialect_ignore_case(const char* text, size_t length, c_engine_buf* out, bool* changed) {
    out->clear();
    *changed = false;
    if (!reached(text, length)) return true;
    c_reader r(text, length);
    bool ok = true;
    int depth = 0;
    char last = '\0';  // the last character that was no blank or comment
    // An ORDER BY or GROUP BY clause at `term_depth`: the current term has
    // text, and a collation of its own or an ending word was met.
    bool in_terms = false, term_text = false, term_closed = false;
    int term_depth = 0;
    c_engine_buf pending;  // blanks and comments after a term's last token
    auto end_term = [&]() {
        if (term_text && !term_closed) {
            ok = ok && out->append_text(kNoCase);
            *changed = true;
        }
        term_text = false;
        term_closed = false;
    };
    auto flush = [&]() {
        ok = ok && out->append(pending.data(), pending.size());
        pending.clear();
    };
    while (ok && !r.end()) {
        const size_t k = r.token();
        const char c = r.peek();
        const bool word = word_char(c);
        const bool blank = !word && (isspace(static_cast<unsigned char>(c)) || r.comment());
        if (blank) {
            ok = in_terms ? pending.append(r.here(), k) : out->append(r.here(), k);
            r.skip(k);
            continue;
        }
        if (in_terms) {
            const bool closes = (c == ')' && depth == term_depth) || c == ';';
            if ((c == ',' && depth == term_depth) || closes || (word && depth == term_depth && ends_term(r, k))) {
                if (word && r.is_word(k, "COLLATE")) {
                    term_closed = true;
                } else {
                    end_term();
                    // After ASC/DESC/NULLS the term waits for its comma.
                    if (word && !clause_over(r, k)) {
                        term_closed = true;
                        term_text = true;
                    }
                }
                if (closes || (word && clause_over(r, k))) in_terms = false;
            } else {
                term_text = true;
            }
            flush();
        }
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == '\'') {
            // A quoted text beside a comparison operator.
            size_t j = r.at() + k;
            while (j < length && isspace(static_cast<unsigned char>(text[j]))) ++j;
            const bool before = j < length && comparison_char(text[j]) &&
                                (text[j] != '!' || (j + 1 < length && text[j + 1] == '='));
            const bool collated = r.next_word_is(r.at() + k, "COLLATE");
            ok = out->append(r.here(), k);
            if (ok && (before || comparison_char(last)) && !collated) {
                ok = out->append_text(kNoCase);
                *changed = true;
            }
            last = c;
            r.skip(k);
            continue;
        }
        if (word && (r.is_word(k, "ORDER") || r.is_word(k, "GROUP")) && r.next_word_is(r.at() + k, "BY")) {
            size_t j = r.at() + k;
            while (j < length && isspace(static_cast<unsigned char>(text[j]))) ++j;
            j += 2;
            ok = out->append(r.here(), j - r.at());
            r.skip(j - r.at());
            if (in_terms) end_term();
            in_terms = true;
            term_text = term_closed = false;
            term_depth = depth;
            last = 'y';
            continue;
        }
        ok = ok && out->append(r.here(), k);
        last = text[r.at() + k - 1];
        r.skip(k);
    }
    if (in_terms) {
        end_term();
        flush();
    }
    return ok;
}

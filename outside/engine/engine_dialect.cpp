// Statement texts in the server's dialect to SQLite's (engine_dialect.h).
// One pass over the text's tokens: words are compared without regard to
// case, everything quoted or commented is copied whole, and an unclosed
// quote or comment is copied to the end (SQLite then reports it).
#include "outside/engine/engine_dialect.h"

#include <sqlite3.h>

#include <cctype>
#include <cstring>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_dialect_catalog.h"
#include "outside/engine/engine_dialect_reader.h"
#include "outside/engine/engine_file_statements.h"
#include "utils/ut_str.h"

using engine_dialect::c_reader;
using engine_dialect::word_char;

namespace {

// A quoted text in the server's form (read by the server's rules,
// engine_file_statements.h) as SQLite reads it: only the quote doubled. A
// text holding a NUL byte, which would end SQLite's reading of the
// statement, goes as its bytes in hexadecimal cast to text: one term
// however many NULs it holds (a chain of || char(0) || passed SQLite's
// limit on an expression's depth). One not closed within the token is
// copied as it is. *changed is set when SQLite's form differs from the text.
bool server_literal(const char* t, size_t k, c_engine_buf* out, bool* changed) {
    size_t at = 0;
    c_engine_buf bytes;
    if (!engine_read_literal(t, k, &at, &bytes) || at != k) return out->append(t, k);
    const size_t start = out->size();
    const bool nul = bytes.size() != 0 && memchr(bytes.data(), 0, bytes.size()) != nullptr;
    bool ok = true;
    if (nul) {
        static const char kHex[] = "0123456789ABCDEF";
        ok = out->append_text("CAST(X'");
        for (size_t i = 0; ok && i < bytes.size(); ++i)
            ok = out->put_u8(static_cast<uint8_t>(kHex[bytes.data()[i] >> 4])) &&
                 out->put_u8(static_cast<uint8_t>(kHex[bytes.data()[i] & 15]));
        ok = ok && out->append_text("' AS TEXT)");
    } else {
        ok = out->put_u8('\'');
        for (size_t i = 0; ok && i < bytes.size(); ++i) {
            const uint8_t c = bytes.data()[i];
            ok = (c != '\'' || out->put_u8('\'')) && out->put_u8(c);
        }
        ok = ok && out->put_u8('\'');
    }
    if (ok && (out->size() - start != k || memcmp(out->data() + start, t, k) != 0)) *changed = true;
    return ok;
}

// A comment as SQLite reads one: "--" lines and block comments without
// another inside stay; a "//" or "%" line (no operator in the server's
// dialect) becomes a "--" line, and a nested block comment, which SQLite
// would end at its first "*/", a blank.
bool sqlite_comment(const char* t, size_t k, c_engine_buf* out, bool* changed) {
    if (t[0] == '-') return out->append(t, k);
    if (t[0] == '/' && t[1] == '*') {
        bool nested = false;
        for (size_t i = 2; i + 1 < k && !nested; ++i) nested = t[i] == '/' && t[i + 1] == '*';
        if (!nested) return out->append(t, k);
        *changed = true;
        return out->put_u8(' ');
    }
    *changed = true;
    const size_t opener = t[0] == '%' ? 1 : 2;
    return out->append_text("--") && out->append(t + opener, k - opener);
}

// "0x" and hexadecimal digits, any number of them (none: the empty value):
// the server's binary literal.
bool hex_binary(const char* t, size_t k) {
    if (k < 2 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X')) return false;
    for (size_t i = 2; i < k; ++i)
        if (!isxdigit(static_cast<unsigned char>(t[i]))) return false;
    return true;
}

// The binary literal as SQLite's blob literal; an odd count of digits
// reads as if led by a 0.
bool put_hex_binary(const char* t, size_t k, c_engine_buf* out) {
    return out->append_text("X'") && ((k - 2) % 2 == 0 || out->put_u8('0')) && out->append(t + 2, k - 2) &&
           out->put_u8('\'');
}

// The end of a parenthesised group that opens at `at` (after blanks),
// nested groups and quoted texts inside it; 0 when none opens there or it
// is not closed.
size_t group_end(const char* text, size_t length, size_t at) {
    while (at < length && isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at >= length || text[at] != '(') return 0;
    c_reader g(text + at, length - at, true);
    int depth = 0;
    while (!g.end()) {
        const size_t k = g.token();
        const char c = g.peek();
        g.skip(k);
        if (c == '(') ++depth;
        else if (c == ')' && --depth == 0) return at + g.at();
    }
    return 0;
}

// A piece of a statement with its literals in SQLite's form and the rest
// as it is.
bool copy_with_literals(const char* text, size_t length, c_engine_buf* out) {
    c_reader r(text, length, true);
    bool ok = true;
    bool changed = false;
    while (ok && !r.end()) {
        const size_t k = r.token();
        if (r.peek() == '\'') ok = server_literal(r.here(), k, out, &changed);
        else if (hex_binary(r.here(), k)) ok = put_hex_binary(r.here(), k, out);
        else ok = out->append(r.here(), k);
        r.skip(k);
    }
    return ok;
}

// The text after "CALL qv_audit_string" or "DROP CONNECTION": the rest of
// the statement becomes the argument of the function named.
bool rewrite_call(const char* rest, size_t length, const char* function, c_engine_buf* out) {
    // A trailing ';' stays outside the argument.
    while (length > 0 && (isspace(static_cast<unsigned char>(rest[length - 1])) || rest[length - 1] == ';')) --length;
    return out->append_text("UPDATE temp.zr_one SET v = v WHERE ") && out->append_text(function) &&
           out->append_text("(") && copy_with_literals(rest, length, out) && out->append_text(") IS NULL");
}

// A name from `at` on (blanks first): a word, or a quoted name in which a
// doubled quote stands for one. Its text without quotes goes to `name`;
// the position after it, or 0 when there is no name.
size_t read_name(const char* text, size_t length, size_t at, c_engine_buf* name) {
    name->clear();
    while (at < length && isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at >= length) return 0;
    if (text[at] == '"') {
        for (size_t i = at + 1; i < length; ++i) {
            if (text[i] != '"') {
                if (!name->put_u8(static_cast<uint8_t>(text[i]))) return 0;
                continue;
            }
            if (i + 1 < length && text[i + 1] == '"') {
                if (!name->put_u8('"')) return 0;
                ++i;
                continue;
            }
            return name->empty() ? 0 : i + 1;
        }
        return 0;  // not closed
    }
    // A variable of the server's scripts may be named with an '@'.
    size_t i = at < length && text[at] == '@' ? at + 1 : at;
    const size_t word = i;
    while (i < length && word_char(text[i])) ++i;
    if (i == word || !name->append(text + at, i - at)) return 0;
    return i;
}

// The rest from `at` on is blanks and at most one ';'.
bool only_end(const char* text, size_t length, size_t at) {
    bool semicolon = false;
    for (; at < length; ++at) {
        if (text[at] == ';' && !semicolon) semicolon = true;
        else if (!isspace(static_cast<unsigned char>(text[at]))) return false;
    }
    return true;
}

// The word `w` (any case) next after blanks: the position after it, or 0.
size_t next_word(const char* text, size_t length, size_t at, const char* w) {
    while (at < length && isspace(static_cast<unsigned char>(text[at]))) ++at;
    const size_t k = strlen(w);
    if (at + k > length || ut_strnicmp(text + at, w, k) != 0) return 0;
    if (word_char(w[k - 1]) && at + k < length && word_char(text[at + k])) return 0;
    return at + k;
}

// The next non-blank text is exactly `t`: the position after it, or 0.
size_t next_symbol(const char* text, size_t length, size_t at, const char* t) {
    while (at < length && isspace(static_cast<unsigned char>(text[at]))) ++at;
    const size_t k = strlen(t);
    return at + k <= length && memcmp(text + at, t, k) == 0 ? at + k : 0;
}

// "ON EXISTING UPDATE" outside quotes and parentheses.
bool on_existing_update(const char* text, size_t length) {
    int depth = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            for (++i; i < length && text[i] != c; ++i) {
            }
            continue;
        }
        if (c == '(') ++depth;
        else if (c == ')') --depth;
        else if (depth == 0 && (i == 0 || !word_char(text[i - 1])) && next_word(text, length, i, "on") == i + 2) {
            size_t j = next_word(text, length, i + 2, "existing");
            if (j != 0 && next_word(text, length, j, "update") != 0) return true;
        }
    }
    return false;
}

// The update half of "INSERT INTO t (columns) ON EXISTING UPDATE VALUES
// (...)" as SQLite's upsert: " ON CONFLICT DO UPDATE SET c = excluded.c"
// for each listed column, so an existing row is changed in place and logged
// as one update. False for any other form (no column list, a query).
bool upsert_clause(const char* text, size_t length, c_engine_buf* clause) {
    size_t at = next_word(text, length, engine_statement_start(text, length), "insert");
    if (at == 0) return false;
    if (const size_t into = next_word(text, length, at, "into"); into != 0) at = into;
    c_engine_buf name;
    if ((at = read_name(text, length, at, &name)) == 0) return false;
    const size_t dot = next_symbol(text, length, at, ".");
    if (dot != 0 && (at = read_name(text, length, dot, &name)) == 0) return false;
    const size_t end = group_end(text, length, at);
    if (end == 0) return false;
    size_t after = next_word(text, length, end, "on");
    if (after != 0) after = next_word(text, length, after, "existing");
    if (after != 0) after = next_word(text, length, after, "update");
    if (after == 0 || next_word(text, length, after, "values") == 0) return false;
    at = next_symbol(text, length, at, "(");
    bool ok = clause->append_text(" ON CONFLICT DO UPDATE SET ");
    for (bool first = true; ok; first = false) {
        while (at < end && isspace(static_cast<unsigned char>(text[at]))) ++at;
        const size_t from = at;
        if ((at = read_name(text, end - 1, at, &name)) == 0) return false;
        ok = (first || clause->append_text(", ")) && clause->append(text + from, at - from) &&
             clause->append_text(" = excluded.") && clause->append(text + from, at - from);
        if (const size_t comma = next_symbol(text, end - 1, at, ","); comma != 0) at = comma;
        else if (next_symbol(text, end, at, ")") == end) break;
        else return false;
    }
    return ok;
}

// A call of a connection-variable function as a one-row update that changes
// nothing: "<function>('<name>'<argument>)", the name a quoted text.
bool variable_call(const c_engine_buf& name, const char* function, const char* argument, c_engine_buf* out) {
    if (!out->append_text("UPDATE temp.zr_one SET v = v WHERE ") || !out->append_text(function) ||
        !out->append_text("('"))
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const uint8_t c = name.data()[i];
        if ((c == '\'' && !out->put_u8('\'')) || !out->put_u8(c)) return false;
    }
    return out->append_text("'") && out->append_text(argument) && out->append_text(") IS NULL");
}

// The rest of a statement from `at` on without its blanks and a trailing
// ';' at either end: its start in *from and its length.
size_t rest_of(const char* text, size_t length, size_t at, size_t* from) {
    while (at < length && isspace(static_cast<unsigned char>(text[at]))) ++at;
    while (length > at && (isspace(static_cast<unsigned char>(text[length - 1])) || text[length - 1] == ';'))
        --length;
    *from = at;
    return length - at;
}

// An expression of a SET statement as SQLite reads it: the server's
// CURRENT TIMESTAMP (local time with microseconds) as the function that
// gives it; the rest as it is.
bool set_expression(const char* text, size_t length, c_engine_buf* out) {
    c_reader r(text, length, true);
    bool ok = true;
    bool changed = false;
    while (ok && !r.end()) {
        const size_t k = r.token();
        if (r.peek() == '\'') {
            ok = server_literal(r.here(), k, out, &changed);
            r.skip(k);
            continue;
        }
        if (r.is_word(k, "current") && r.next_word_is(r.at() + k, "timestamp")) {
            size_t j = r.at() + k;
            while (j < length && isspace(static_cast<unsigned char>(text[j]))) ++j;
            ok = out->append_text("zr_current_timestamp()");
            r.skip(j + strlen("timestamp") - r.at());
            continue;
        }
        if (hex_binary(r.here(), k)) {
            ok = put_hex_binary(r.here(), k, out);
            r.skip(k);
            continue;
        }
        ok = out->append(r.here(), k);
        r.skip(k);
    }
    return ok;
}

// The statements on connection variables: "create variable <name> <type>",
// "set <name> = <name> || <value>" (an append, its value ? or :?), "set <name> =
// <expression>" and "drop variable <name>", names plain or quoted. False
// when the text is none of them.
bool variable_statement(const char* text, size_t length, c_engine_buf* out, bool* ok) {
    c_engine_buf name;
    c_engine_buf again;
    size_t at = 0;
    // A script puts comment lines before a statement.
    const size_t start = engine_statement_start(text, length);
    if ((at = next_word(text, length, start, "create")) != 0 && (at = next_word(text, length, at, "variable")) != 0) {
        if ((at = read_name(text, length, at, &name)) == 0) return false;
        size_t from = 0;
        const size_t n = rest_of(text, length, at, &from);
        if (n == 0 || memchr(text + from, ';', n) != nullptr) return false;
        c_engine_buf type;
        *ok = type.append_text(", '");
        for (size_t i = 0; *ok && i < n; ++i)
            *ok = (text[from + i] != '\'' || type.put_u8('\'')) && type.put_u8(static_cast<uint8_t>(text[from + i]));
        *ok = *ok && type.append_text("'") && type.put_u8(0) &&
              variable_call(name, "zr_variable_create", reinterpret_cast<const char*>(type.data()), out);
        return true;
    }
    if ((at = next_word(text, length, start, "drop")) != 0 && (at = next_word(text, length, at, "variable")) != 0) {
        if ((at = read_name(text, length, at, &name)) == 0 || !only_end(text, length, at)) return false;
        *ok = variable_call(name, "zr_variable_drop", "", out);
        return true;
    }
    if ((at = next_word(text, length, start, "set")) != 0) {
        if ((at = read_name(text, length, at, &name)) == 0 || (at = next_symbol(text, length, at, "=")) == 0)
            return false;
        size_t from = 0;
        size_t n = rest_of(text, length, at, &from);
        if (n == 0) return false;
        // "<name> || <value>": the value's bytes appended exactly.
        const size_t value = read_name(text, from + n, from, &again);
        const size_t bars = value != 0 ? next_symbol(text, from + n, value, "||") : 0;
        const bool appends = bars != 0 && name.size() == again.size() &&
                             ut_strnicmp(reinterpret_cast<const char*>(name.data()),
                                         reinterpret_cast<const char*>(again.data()), name.size()) == 0;
        c_engine_buf argument;
        *ok = argument.append_text(", (");
        if (appends) {
            n = rest_of(text, from + n, bars, &from);
            if (n == 0) return false;
            // The embedded form of the marker, ":?", is the plain one.
            if (n == 2 && text[from] == ':' && text[from + 1] == '?') {
                ++from;
                n = 1;
            }
        }
        *ok = *ok && set_expression(text + from, n, &argument) && argument.append_text(")") && argument.put_u8(0) &&
              variable_call(name, appends ? "zr_variable_append" : "zr_variable_set",
                            reinterpret_cast<const char*>(argument.data()), out);
        return true;
    }
    return false;
}

// An UPDATE or DELETE translated up to its end in `out` changes only the
// first row its condition matches: "... WHERE rowid = (SELECT rowid FROM
// <table> [WHERE <condition>] LIMIT 1)". `table_to` 0: the name runs to
// the end; `where_at` 0: no condition.
bool first_row_only(c_engine_buf* out, size_t table_from, size_t table_to, size_t where_at) {
    const auto blank_or_end = [](uint8_t c) { return isspace(c) || c == ';'; };
    size_t end = out->size();
    while (end > table_from && blank_or_end(out->data()[end - 1])) --end;
    if (table_to == 0 || table_to > end) table_to = end;
    while (table_from < table_to && isspace(out->data()[table_from])) ++table_from;
    while (table_to > table_from && isspace(out->data()[table_to - 1])) --table_to;
    c_engine_buf tail;
    const size_t cut = where_at != 0 ? where_at : end;
    if (!tail.append_text("WHERE rowid = (SELECT rowid FROM ") ||
        !tail.append(out->data() + table_from, table_to - table_from) ||
        (where_at != 0 && (!tail.put_u8(' ') || !tail.append(out->data() + where_at, end - where_at))) ||
        !tail.append_text(" LIMIT 1)"))
        return false;
    return out->resize(cut) && (where_at != 0 || out->put_u8(' ')) && out->append(tail.data(), tail.size());
}

// The owner qualifier of a token at the reader's position: true when the
// token (a word or a quoted name, not after a ".") is followed by "." and
// a name, and names a user; *skip is then the token's and the dot's length.
bool owner_qualifier(const c_reader& r, size_t k, const c_engine_buf& out, const a_dialect_owners* owners,
                     size_t* skip) {
    if (owners == nullptr || owners->is_user == nullptr || r.peek(k) != '.') return false;
    const char after = r.peek(k + 1);
    if (after != '"' && !word_char(after)) return false;
    if (!out.empty() && out.data()[out.size() - 1] == '.') return false;
    const char* t = r.here();
    if (isdigit(static_cast<unsigned char>(t[0]))) return false;  // a number's fraction
    c_engine_buf name;
    if (t[0] == '"') {
        if (read_name(t, k, 0, &name) != k) return false;
    } else if (!name.append(t, k)) {
        return false;
    }
    if (name.empty()) return false;
    const char* n = reinterpret_cast<const char*>(name.data());
    // SQLite's own schema names stay whoever is called so: the log records
    // "main" as the owner, and its text keeps it.
    if (name.size() == 4 && (ut_strnicmp(n, "main", 4) == 0 || ut_strnicmp(n, "temp", 4) == 0)) return false;
    // dbo owns the built-in procedures of every database, a user or not.
    if (!(name.size() == 3 && ut_strnicmp(n, "dbo", 3) == 0) && !owners->is_user(owners->context, n, name.size()))
        return false;
    *skip = k + 1;
    return true;
}

e_dialect translate(const char* text, size_t length, c_engine_buf* out, const a_dialect_owners* owners);

}  // namespace

e_dialect engine_dialect_translate(const char* text, size_t length, c_engine_buf* out, bool ignore_case) {
    return engine_dialect_translate(text, length, out, ignore_case, nullptr);
}

e_dialect engine_dialect_translate(const char* text, size_t length, c_engine_buf* out, bool ignore_case,
                                   const a_dialect_owners* owners) {
    const e_dialect own = translate(text, length, out, owners);
    if (!ignore_case || own == e_dialect::too_long || text == nullptr) return own;
    c_engine_buf cased;
    bool changed = false;
    const bool translated = own == e_dialect::translated;
    // The translated text holds its terminating NUL.
    const char* from = translated ? reinterpret_cast<const char*>(out->data()) : text;
    const size_t n = translated ? out->size() - 1 : length;
    if (!engine_dialect_ignore_case(from, n, &cased, &changed)) return e_dialect::too_long;
    if (!changed) return own;
    if (!cased.put_u8(0)) return e_dialect::too_long;
    cased.move_to(out);
    return e_dialect::translated;
}

e_dialect engine_dialect_translate(const char* text, size_t length, c_engine_buf* out) {
    return translate(text, length, out, nullptr);
}

namespace {

e_dialect translate(const char* text, size_t length, c_engine_buf* out, const a_dialect_owners* owners) {
    out->clear();
    if (text == nullptr) return e_dialect::same;
    bool made = true;
    if (variable_statement(text, length, out, &made))
        return made && out->put_u8(0) ? e_dialect::translated : e_dialect::too_long;
    out->clear();
    // Statements on the catalogue are the server's own SQL through and
    // through: its literals, isnull and key joins are translated too.
    const bool catalog = engine_dialect_names_catalog(text, length);
    // A column's default stays as the definition writes it.
    const size_t start = engine_statement_start(text, length);
    const bool definition = (length - start >= 6 && ut_strnicmp(text + start, "create", 6) == 0) ||
                            (length - start >= 5 && ut_strnicmp(text + start, "alter", 5) == 0);
    // Every statement's literals are read by the server's rules.
    c_reader r(text, length, true);
    bool changed = catalog;
    bool ok = true;
    int ifs = 0;  // open "if" expressions
    bool first_word = true;
    bool update = false;
    int depth = 0;  // open parentheses
    // UPDATE FIRST and DELETE FIRST FROM: where the table's name lies in
    // `out`, and where its WHERE starts (0: none yet).
    bool first_row = false;
    size_t table_from = 0;
    size_t table_to = 0;
    size_t where_at = 0;
    bool delete_from = false;
    int delete_froms = 0;
    bool close_subquery = false;
    c_engine_buf upsert;  // the update half of an INSERT ... ON EXISTING UPDATE
    while (ok && !r.end()) {
        const size_t k = r.token();
        const char c = r.peek();
        if (size_t skip = 0; (c == '"' || word_char(c)) && owner_qualifier(r, k, *out, owners, &skip)) {
            r.skip(skip);
            changed = true;
            continue;
        }
        if (r.comment()) {
            ok = sqlite_comment(r.here(), k, out, &changed);
            r.skip(k);
            continue;
        }
        if (!word_char(c)) {
            if (c == '(') ++depth;
            else if (c == ')') --depth;
            ok = c == '\'' ? server_literal(r.here(), k, out, &changed) : out->append(r.here(), k);
            r.skip(k);
            continue;
        }
        const bool statement_start = first_word;
        first_word = false;
        if (hex_binary(r.here(), k)) {
            ok = put_hex_binary(r.here(), k, out);
            r.skip(k);
            changed = true;
            continue;
        }
        if (statement_start && r.is_word(k, "update")) update = true;
        if (statement_start && (update || r.is_word(k, "delete")) && r.next_word_is(r.at() + k, "first")) {
            // The first matching row only (a table without a key): the
            // condition moves into a subquery that picks one rowid.
            size_t j = next_word(text, length, r.at() + k, "first");
            const size_t from = update ? j : next_word(text, length, j, "from");
            if (from != 0) {
                ok = out->append(r.here(), k) && (update || out->append_text(" FROM"));
                r.skip(from - r.at());
                first_row = true;
                table_from = out->size();
                changed = true;
                continue;
            }
        }
        if (statement_start && r.is_word(k, "delete") && !r.next_word_is(r.at() + k, "from")) {
            // "DELETE t WHERE ...": the server's FROM is optional.
            ok = out->append(r.here(), k) && out->append_text(" FROM");
            r.skip(k);
            changed = true;
            continue;
        }
        if (statement_start && r.is_word(k, "delete")) delete_from = true;
        if (delete_from && depth == 0 && r.is_word(k, "from") && ++delete_froms == 2) {
            // "DELETE FROM t FROM t2 a WHERE ...": the rows of t that the
            // join finds (t2 names the same table).
            ok = out->append_text("WHERE rowid IN (SELECT rowid FROM");
            r.skip(k);
            close_subquery = true;
            changed = true;
            continue;
        }
        if (statement_start && r.is_word(k, "insert") && on_existing_update(text, length)) {
            // An upsert on the primary key: SQLite's upsert where the
            // columns are listed, else a replace (logged as a delete and an
            // insert).
            if (!upsert_clause(text, length, &upsert)) ok = out->append(r.here(), k) && out->append_text(" OR REPLACE");
            else ok = out->append(r.here(), k);
            r.skip(k);
            changed = true;
            continue;
        }
        if (depth == 0 && r.is_word(k, "on") && r.next_word_is(r.at() + k, "existing")) {
            size_t j = next_word(text, length, r.at() + k, "existing");
            if (j != 0 && (j = next_word(text, length, j, "update")) != 0) {
                r.skip(j - r.at());
                changed = true;
                continue;
            }
        }
        if (first_row && depth == 0 && table_to == 0 && update && r.is_word(k, "set")) table_to = out->size();
        if (first_row && depth == 0 && where_at == 0 && r.is_word(k, "where")) {
            where_at = out->size();
            if (table_to == 0) table_to = where_at;
        }
        if (update && depth == 0 && r.is_word(k, "verify")) {
            // "VERIFY (columns) VALUES (values)": the server checks the
            // row's old values; here the update runs without the check.
            size_t e = group_end(text, length, r.at() + k);
            if (e != 0) e = next_word(text, length, e, "values");
            if (e != 0) e = group_end(text, length, e);
            if (e != 0) {
                r.skip(e - r.at());
                changed = true;
                continue;
            }
        }
        if (c == '#' && k > 1) {
            // A "#name" table is the connection's own: SQLite's temp schema.
            ok = out->append_text("temp.\"") && out->append(r.here(), k) && out->append_text("\"");
            r.skip(k);
            changed = true;
            continue;
        }
        if (statement_start && r.is_word(k, "call") && r.next_word_is(r.at() + k, "qv_audit_string")) {
            // "CALL qv_audit_string( x )": the parenthesis stays, so the
            // argument is "( x )".
            size_t j = r.at() + k;
            while (j < length && isspace(static_cast<unsigned char>(text[j]))) ++j;
            j += strlen("qv_audit_string");
            out->clear();
            ok = rewrite_call(text + j, length - j, "zr_audit", out);
            changed = true;
            break;
        }
        if (statement_start && r.is_word(k, "drop") && r.next_word_is(r.at() + k, "connection")) {
            size_t j = r.at() + k;
            while (j < length && isspace(static_cast<unsigned char>(text[j]))) ++j;
            j += strlen("connection");
            out->clear();
            ok = rewrite_call(text + j, length - j, "zr_drop_connection", out);
            changed = true;
            break;
        }
        if (r.is_word(k, "sys") && r.peek(k) == '.') {
            // "SYS.<name>": the catalogue's own names stand alone.
            r.skip(k + 1);
            changed = true;
            continue;
        }
        if (r.is_word(k, "systable")) {
            // "SYSTABLE == SYSUSERPERMS": each table with the user who
            // created it.
            if (const size_t end = r.user_join_end(r.at() + k); end != 0) {
                ok = out->append_text("SYSTABLE JOIN SYSUSERPERMS ON SYSUSERPERMS.user_id = SYSTABLE.creator");
                r.skip(end - r.at());
                changed = true;
                continue;
            }
        }
        if (engine_catalog_name(r.here(), k)) {
            // "A [a] == B" of any two catalogue tables: their key join.
            size_t j = r.at() + k;
            while (j < length && isspace(static_cast<unsigned char>(text[j]))) ++j;
            size_t alias = j;
            while (alias < length && word_char(text[alias])) ++alias;
            const size_t alias_end = alias;
            while (alias > j && alias < length && isspace(static_cast<unsigned char>(text[alias]))) ++alias;
            if (alias > j && alias + 1 < length && text[alias] == '=' && text[alias + 1] == '=') {
                ok = out->append(r.here(), k) && out->put_u8(' ') && out->append(text + j, alias_end - j) &&
                     out->append_text(" JOIN");
                r.skip(alias + 2 - r.at());
                changed = true;
                continue;
            }
            if (j + 1 < length && text[j] == '=' && text[j + 1] == '=') {
                ok = out->append(r.here(), k) && out->append_text(" JOIN ");
                r.skip(j + 2 - r.at());
                changed = true;
                continue;
            }
        }
        if ((r.is_word(k, "lcase") || r.is_word(k, "ucase")) && r.next_symbol_is(r.at() + k, '(')) {
            ok = out->append_text(r.is_word(k, "lcase") ? "lower" : "upper");
            r.skip(k);
            changed = true;
            continue;
        }
        if (r.is_word(k, "current") && r.next_word_is(r.at() + k, "publisher")) {
            size_t j = r.at() + k;
            while (j < length && isspace(static_cast<unsigned char>(text[j]))) ++j;
            ok = out->append_text("zr_current_publisher()");
            r.skip(j + strlen("publisher") - r.at());
            changed = true;
            continue;
        }
        // CURRENT TIMESTAMP in a query or a change, as in a SET statement.
        if (!definition && r.is_word(k, "current") && r.next_word_is(r.at() + k, "timestamp")) {
            size_t j = r.at() + k;
            while (j < length && isspace(static_cast<unsigned char>(text[j]))) ++j;
            ok = out->append_text("zr_current_timestamp()");
            r.skip(j + strlen("timestamp") - r.at());
            changed = true;
            continue;
        }
        // isnull gives its first argument that is not NULL, however many.
        if (catalog && r.is_word(k, "isnull") && r.next_symbol_is(r.at() + k, '(')) {
            ok = out->append_text("coalesce");
            r.skip(k);
            continue;
        }
        if (r.is_word(k, "if") && !r.definition_if(r.at() + k)) {
            ++ifs;
            ok = out->append_text("CASE WHEN");
            changed = true;
        } else if (ifs > 0 && r.is_word(k, "elseif")) {
            ok = out->append_text("WHEN");
            changed = true;
        } else if (ifs > 0 && (r.is_word(k, "endif") || (r.is_word(k, "end") && r.next_word_is(r.at() + k, "if")))) {
            --ifs;
            ok = out->append_text("END");
            if (r.is_word(k, "end")) {
                // "end if": both words go.
                size_t j = r.at() + k;
                while (j < length && isspace(static_cast<unsigned char>(text[j]))) ++j;
                r.skip(j + 2 - r.at());
                changed = true;
                continue;
            }
            changed = true;
        } else {
            ok = out->append(r.here(), k);
        }
        r.skip(k);
    }
    if (ok && close_subquery) ok = out->append_text(")");
    if (ok && !upsert.empty()) {
        // The clause goes before a closing ';'.
        size_t n = out->size();
        while (n > 0 && (isspace(out->data()[n - 1]) || out->data()[n - 1] == ';')) --n;
        ok = out->resize(n) && out->append(upsert.data(), upsert.size());
    }
    if (ok && first_row) ok = first_row_only(out, table_from, table_to, where_at);
    if (!ok) return e_dialect::too_long;
    if (!changed) {
        out->clear();
        return e_dialect::same;
    }
    if (catalog) {
        c_engine_buf joined;
        // Four times the client's text is room for any catalog query's
        // joins and aliases.
        if (!engine_dialect_catalog(reinterpret_cast<const char*>(out->data()), out->size(), 4 * length + 64,
                                    &joined))
            return e_dialect::too_long;
        joined.move_to(out);
    }
    return out->put_u8(0) ? e_dialect::translated : e_dialect::too_long;
}

}  // namespace

size_t engine_statement_start(const char* text, size_t length) {
    c_reader r(text, length);
    while (!r.end() && (isspace(static_cast<unsigned char>(r.peek())) || r.comment())) r.skip(r.token());
    return r.at();
}

e_script_statement engine_script_statement(const char* text, size_t length) {
    if (text == nullptr) return e_script_statement::none;
    const size_t at = engine_statement_start(text, length);
    size_t end = 0;
    if ((end = next_word(text, length, at, "commit")) != 0 && (end = next_word(text, length, end, "work")) != 0 &&
        only_end(text, length, end))
        return e_script_statement::commit;
    if ((end = next_word(text, length, at, "rollback")) != 0 && (end = next_word(text, length, end, "work")) != 0 &&
        only_end(text, length, end))
        return e_script_statement::rollback;
    if ((end = next_word(text, length, at, "setuser")) == 0) return e_script_statement::none;
    if (only_end(text, length, end)) return e_script_statement::setuser;
    size_t option = next_word(text, length, end, "with");
    if (option != 0 && (option = next_word(text, length, option, "option")) == 0) return e_script_statement::none;
    c_engine_buf user;
    const size_t after = read_name(text, length, option != 0 ? option : end, &user);
    return after != 0 && only_end(text, length, after) ? e_script_statement::setuser : e_script_statement::none;
}

bool engine_drops_temporary_table(sqlite3* db, const char* sql) {
    if (db == nullptr || sql == nullptr) return false;
    const size_t length = strlen(sql);
    size_t at = next_word(sql, length, engine_statement_start(sql, length), "drop");
    if (at == 0 || (at = next_word(sql, length, at, "table")) == 0) return false;
    if (const size_t ifs = next_word(sql, length, at, "if"); ifs != 0) {
        if ((at = next_word(sql, length, ifs, "exists")) == 0) return false;
    }
    c_engine_buf name;
    if ((at = read_name(sql, length, at, &name)) == 0) return false;
    if (const size_t dot = next_symbol(sql, length, at, "."); dot != 0) {
        // An owner's table is never a temporary one.
        return false;
    }
    sqlite3_stmt* q = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM temp.sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE",
                           -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(q, 1, reinterpret_cast<const char*>(name.data()), static_cast<int>(name.size()),
                          SQLITE_TRANSIENT);
        found = sqlite3_step(q) == SQLITE_ROW;
    }
    sqlite3_finalize(q);
    return found;
}

bool engine_temporary_write(const char* sql) {
    if (sql == nullptr) return false;
    const size_t length = strlen(sql);
    const size_t start = engine_statement_start(sql, length);
    size_t at = 0;
    if ((at = next_word(sql, length, start, "create")) != 0 || (at = next_word(sql, length, start, "drop")) != 0) {
        // A temporary table is the connection's own, no catalogue change.
        if (next_word(sql, length, at, "temp") != 0 || next_word(sql, length, at, "temporary") != 0) return true;
        if ((at = next_word(sql, length, at, "table")) == 0) return false;
        if (const size_t ifs = next_word(sql, length, at, "if"); ifs != 0) {
            size_t e = next_word(sql, length, ifs, "not");
            if ((e = next_word(sql, length, e != 0 ? e : ifs, "exists")) == 0) return false;
            at = e;
        }
    } else if ((at = next_word(sql, length, start, "insert")) != 0) {
        if ((at = next_word(sql, length, at, "into")) == 0) return false;
    } else if ((at = next_word(sql, length, start, "delete")) != 0) {
        if ((at = next_word(sql, length, at, "from")) == 0) return false;
    } else if ((at = next_word(sql, length, start, "update")) == 0) {
        return false;
    } else if (next_symbol(sql, length, at, "temp.zr_one SET v = v WHERE zr_variable_") != 0) {
        // A connection variable is the connection's alone, outside its
        // transactions: setting one must not start a transaction whose
        // reads would then keep the database locked against the other
        // connections' commits.
        return true;
    } else if (next_symbol(sql, length, at, "temp.zr_one SET v = v WHERE zr_unload(") != 0) {
        // UNLOAD only reads, and its reads must not keep the database
        // locked either (engine_data_statements.h).
        return true;
    }
    return next_symbol(sql, length, at, "temp.\"#") != 0;
}

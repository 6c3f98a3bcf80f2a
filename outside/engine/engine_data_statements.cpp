// The table-data statements (engine_data_statements.h): reading them, the
// SQLite texts that run them, and carrying them out. A statement is read
// when it is prepared (a malformed one fails there) and read again from its
// text, carried in the SQLite text, when it runs. The texts come from
// clients and the data files from anyone: both are read within their
// lengths, and names and values reach SQLite bound or quoted, never as
// SQL of their own.
#include "outside/engine/engine_data_statements.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_data_file.h"
#include "outside/engine/engine_decimal.h"
#include "outside/engine/engine_dialect.h"
#include "outside/engine/engine_dialect_reader.h"
#include "outside/engine/engine_file_statements.h"
#include "outside/engine/engine_literal_rule.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_options.h"
#include "outside/engine/engine_result_types.h"
#include "outside/engine/engine_state.h"
#include "outside/engine/engine_words.h"
#include "utils/ut_alloc.h"
#include "utils/ut_str.h"

// Runs UNLOAD, LOAD TABLE, LOAD STATISTICS and SET OPTION through SQLite. engine_data_statement()
// parses the client's text and answers with SQL that carries that text as a blob; when the SQL
// runs, zr_unload, zr_data_statement or the table-valued zr_data_file parses the blob again and
// does the work. This struct is the state those three share: attaching registers it as their user
// data, the request call sets the log and the name, and a successful SET OPTION raises commit for
// engine_data_take_commit() to collect. The IF and FOR UPDATE helpers near the end work on text
// alone.
struct a_engine_data_statements : public c_utils_base {
    a_engine_conn* conn = nullptr;
    c_engine_log* log = nullptr;
    // Borrowed, not copied: the string given to engine_data_statements_request() must live for as
    // long as a statement may still log it.
    const char* who = "";
    bool commit = false;
};

namespace {

// A name of 128 characters, each up to four bytes in UTF-8: a limit by
// bytes alone refused a name the catalogue holds, and its UNLOAD failed.
constexpr size_t kNameMax = 128 * 4;
// zr_data_file's value columns: SQLite's 2000 columns of a table, less the
// two it takes as arguments. LOAD TABLE lists no more.
constexpr size_t kLoadColumnsMax = 1998;
// Output of an UNLOAD goes to its file in pieces of about this size.
constexpr size_t kUnloadPiece = 1 << 20;

// The two UNLOAD kinds run in zr_unload, load_table in zr_data_file and the last two in
// zr_data_statement. Each of these checks the kind after parsing and refuses the others.
enum class e_kind { unload_table, unload_select, load_table, load_statistics, set_option };

// The result of one parse, whatever the kind. The readers fill in what the text gives and reset
// nothing else, so a parse must start from a fresh object; a reused one would keep the columns or
// clauses of the text before.
struct a_statement {
    e_kind kind = e_kind::unload_table;
    char owner[kNameMax + 1] = {};  // empty: none given
    char table[kNameMax + 1] = {};
    char column[kNameMax + 1] = {};
    std::vector<std::string> columns;  // LOAD's list; empty: every column
    char file[kEnginePathMax] = {};
    a_engine_data_format format;
    bool order = true;
    bool defaults = false;
    size_t select_at = 0, select_length = 0;  // UNLOAD's SELECT in the text
    // LOAD STATISTICS
    int64_t format_id = 0, max_steps = 0, actual_steps = 0;
    double density = 0;
    // False when the item was NULL or empty. A bare 0x counts as present with no bytes.
    bool has_steps = false, has_frequencies = false;
    c_engine_buf steps, frequencies;
    // SET OPTION
    char user[kNameMax + 1] = {};
    char option[kNameMax + 1] = {};
    c_engine_buf value;
};

using c_words = c_engine_words;
using engine_dialect::c_reader;

// Returns false so that a reader can record its reason and fail in one expression, as in
// on_off(...) || fail(...).
bool fail(char* why, size_t size, const char* text) {
    snprintf(why, size, "%s", text);
    return false;
}

bool syntax(c_words* w, char* why, size_t size) {
    // where() is an offset from 0, so the first character is reported as position 1.
    snprintf(why, size, "Syntax error near position %zu", w->where() + 1);
    return false;
}

// Dot-separated name parts, at most `most`; their count, 0 when none can
// be read.
size_t read_name(c_words* w, char (*parts)[kNameMax + 1], size_t most) {
    size_t n = 0;
    for (;;) {
        // The limit is tested before a part is read, so a name with too many parts is refused, not
        // cut: a.b.c with `most` 2 gives 0. A dot with no name after it gives 0 as well.
        if (n == most || !w->name_part(parts[n], kNameMax + 1)) return 0;
        ++n;
        if (!w->punct('.')) return n;
    }
}

// [owner.]table into the statement.
bool read_table(c_words* w, a_statement* st) {
    char parts[2][kNameMax + 1];
    const size_t n = read_name(w, parts, 2);
    if (n == 0) return false;
    if (n == 2) memcpy(st->owner, parts[0], sizeof st->owner);
    // n - 1 is the last part in both forms: dba.orders gives owner dba and table orders, while
    // orders alone leaves the owner empty.
    memcpy(st->table, parts[n - 1], sizeof st->table);
    return true;
}

bool one_character(c_words* w, uint8_t* out) {
    char c[4];
    // One byte is meant, not one letter. strlen counts bytes, so a character that takes several in
    // UTF-8 is refused; the file reader compares single bytes.
    if (!w->literal(c, sizeof c) || strlen(c) != 1) return false;
    *out = static_cast<uint8_t>(c[0]);
    return true;
}

// One clause of UNLOAD (load false) or LOAD TABLE.
bool read_clause(c_words* w, a_statement* st, bool load, char* why, size_t size) {
    // Takes the setting of CHECK CONSTRAINTS and COMPUTES, which are checked for ON or OFF and
    // then have no effect on the load.
    bool ignored = false;
    if (w->word("FORMAT")) {
        char format[16] = "";
        // FORMAT takes the quoted text or the bare word ASCII. The bare word leaves `format`
        // empty, which skips the comparison below.
        if (w->peek_quote() ? !w->literal(format, sizeof format) : !w->word("ASCII"))
            return fail(why, size, "FORMAT needs 'ASCII'");
        if (format[0] != '\0' && ut_stricmp(format, "ASCII") != 0)
            return fail(why, size, "Only FORMAT 'ASCII' is supported");
        return true;
    }
    if (w->word("ORDER")) return w->on_off(&st->order) || fail(why, size, "ORDER needs ON or OFF");
    if (w->word("QUOTES")) return w->on_off(&st->format.quotes) || fail(why, size, "QUOTES needs ON or OFF");
    if (w->word("ESCAPES")) return w->on_off(&st->format.escapes) || fail(why, size, "ESCAPES needs ON or OFF");
    if (w->words("DELIMITED", "BY"))
        return one_character(w, &st->format.delimiter) || fail(why, size, "DELIMITED BY needs one character");
    if (w->words("ESCAPE", "CHARACTER"))
        return one_character(w, &st->format.escape) || fail(why, size, "ESCAPE CHARACTER needs one character");
    // The clauses in this block belong to LOAD TABLE. In an UNLOAD they fall through to the syntax
    // error.
    if (load) {
        if (w->word("DEFAULTS")) return w->on_off(&st->defaults) || fail(why, size, "DEFAULTS needs ON or OFF");
        if (w->words("CHECK", "CONSTRAINTS"))
            return w->on_off(&ignored) || fail(why, size, "CHECK CONSTRAINTS needs ON or OFF");
        if (w->word("COMPUTES")) return w->on_off(&ignored) || fail(why, size, "COMPUTES needs ON or OFF");
        if (w->word("STRIP")) return w->on_off(&st->format.strip) || fail(why, size, "STRIP needs ON or OFF");
    }
    return syntax(w, why, size);
}

bool read_clauses(c_words* w, a_statement* st, bool load, char* why, size_t size) {
    // Clauses may come in any order, and a repeated one overrides the one before. The delimiter
    // and the escape character can therefore be compared only after the whole text has been read.
    while (!w->at_end())
        if (!read_clause(w, st, load, why, size)) return false;
    const a_engine_data_format& f = st->format;
    // A delimiter or escape that a row's own bytes would be taken for.
    if (f.delimiter == '\n' || f.delimiter == '\r' || f.delimiter == '\'' || f.delimiter == f.escape)
        return fail(why, size, "DELIMITED BY names a character the file cannot use as its delimiter");
    if (f.escape == '\n' || f.escape == '\r' || f.escape == '\'')
        return fail(why, size, "ESCAPE CHARACTER names a character the file cannot use as its escape");
    // Without quotes engine_data_put_field() would write NULL and an empty text alike as nothing,
    // and a delimiter inside a text would split its field on reading.
    if (!load && !f.quotes) return fail(why, size, "UNLOAD writes QUOTES ON only");
    return true;
}

// "TO '<file>'" and the clauses of UNLOAD.
bool read_unload_target(c_words* w, a_statement* st, char* why, size_t size) {
    if (!w->word("TO") || !w->literal(st->file, sizeof st->file) || st->file[0] == '\0')
        return fail(why, size, "UNLOAD needs TO '<file>'");
    return read_clauses(w, st, false, why, size);
}

bool read_unload(const char* text, size_t length, a_statement* st, char* why, size_t size) {
    c_words w(text, length);
    (void)w.word("UNLOAD");
    // Two readers start on the same text. t tries the TABLE form with its optional FROM, while w
    // stays just behind UNLOAD so that the SELECT form can still begin there.
    c_words t(text, length);
    (void)t.word("UNLOAD");
    (void)t.word("FROM");
    if (t.word("TABLE")) {
        st->kind = e_kind::unload_table;
        if (!read_table(&t, st)) return fail(why, size, "UNLOAD TABLE needs a table name");
        return read_unload_target(&t, st, why, size);
    }
    st->kind = e_kind::unload_select;
    // The SELECT ends at the last TO outside parentheses that a literal
    // follows.
    const size_t from = w.where();
    // This reader starts at `from`, so the offsets it gives, `to` among them, count from there and
    // need `from` added before they are used on the whole text.
    c_reader r(text + from, length - from, true);
    int depth = 0;
    size_t to = 0;
    bool found = false;
    while (!r.end()) {
        const size_t n = r.token();
        const char c = r.peek();
        if (c == '(') ++depth;
        if (c == ')') --depth;
        // A later match replaces an earlier one, so the last TO wins and those before it stay part
        // of the SELECT. The depth test keeps a TO inside a subquery or a function call from being
        // taken for the target.
        if (depth == 0 && r.is_word(n, "to") && r.next_symbol_is(r.at() + n, '\'')) {
            to = r.at();
            found = true;
        }
        r.skip(n);
    }
    if (!found) return fail(why, size, "UNLOAD needs TO '<file>'");
    size_t at = from;
    while (at < from + to && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
    size_t end = from + to;
    while (end > at && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' || text[end - 1] == '\n'))
        --end;
    c_words s(text + at, end - at);
    // Only the opening of the query is checked here; what follows is judged by the translation and
    // by SQLite.
    if (!s.word("SELECT") && !s.word("WITH") && !s.punct('(')) return fail(why, size, "UNLOAD needs a SELECT or TABLE");
    // Counted from the start of the whole statement, since unload_text() cuts the SELECT out of
    // that same text.
    st->select_at = at;
    st->select_length = end - at;
    // Begins at the TO itself, because read_unload_target() expects to read that word first.
    c_words rest(text + from + to, length - from - to);
    return read_unload_target(&rest, st, why, size);
}

bool read_load_table(c_words* w, a_statement* st, char* why, size_t size) {
    st->kind = e_kind::load_table;
    if (!read_table(w, st)) return fail(why, size, "LOAD TABLE needs a table name");
    // Without a list `columns` stays empty, which load_text() takes as all the table's columns in
    // table order.
    if (w->punct('(')) {
        do {
            char column[kNameMax + 1];
            if (!w->name_part(column, sizeof column)) return fail(why, size, "LOAD TABLE needs a column name");
            // Tested before the name is added, so 1998 names pass and one more fails.
            if (st->columns.size() == kLoadColumnsMax) return fail(why, size, "LOAD TABLE lists too many columns");
            st->columns.emplace_back(column);
        } while (w->punct(','));
        if (!w->punct(')')) return fail(why, size, "LOAD TABLE's column list needs its ')'");
    }
    if (!w->word("FROM") || !w->literal(st->file, sizeof st->file) || st->file[0] == '\0')
        return fail(why, size, "LOAD TABLE needs FROM '<file>'");
    return read_clauses(w, st, true, why, size);
}

// A number of the statistics: the whole text must be one.
bool whole_integer(const std::string& text, int64_t* out) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an old value would make a good
    // number fail. Text such as 12x is caught by *end, and an empty text by its own test.
    errno = 0;
    const long long v = strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0) return false;
    *out = v;
    return true;
}

// "0x" and hexadecimal digits (none: NULL).
bool statistic_bytes(const std::string& text, bool* present, c_engine_buf* out) {
    *present = !text.empty() && ut_stricmp(text.c_str(), "NULL") != 0;
    if (!*present) return true;
    // At least the two characters 0x are needed. A bare 0x is accepted below without calling
    // engine_parse_hex(), and `out` then stays empty.
    if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    return text.size() == 2 || engine_parse_hex(text.c_str() + 2, out);
}

bool read_statistics(c_words* w, a_statement* st, char* why, size_t size) {
    st->kind = e_kind::load_statistics;
    char parts[3][kNameMax + 1];
    const size_t n = read_name(w, parts, 3);
    if (n < 2) return fail(why, size, "LOAD STATISTICS needs a table and a column");
    if (n == 3) memcpy(st->owner, parts[0], sizeof st->owner);
    // The column is last and the table just before it. owner.table.column has n = 3 and takes
    // parts 1 and 2; table.column has n = 2 and takes parts 0 and 1.
    memcpy(st->table, parts[n - 2], sizeof st->table);
    memcpy(st->column, parts[n - 1], sizeof st->column);
    const char* p = nullptr;
    size_t len = 0;
    w->rest(&p, &len);
    std::vector<std::string> values;
    size_t start = 0;
    // i runs one step past the last byte, so the end of the text closes the last item as a comma
    // would: for "7,8" the cuts fall at i = 1 and i = 3. Empty items are kept, so an item's place
    // still tells what it is.
    for (size_t i = 0; i <= len; ++i) {
        if (i < len && p[i] != ',') continue;
        size_t a = start, b = i;
        while (a < b && (p[a] == ' ' || p[a] == '\t' || p[a] == '\r' || p[a] == '\n')) ++a;
        while (b > a && (p[b - 1] == ' ' || p[b - 1] == '\t' || p[b - 1] == '\r' || p[b - 1] == '\n')) --b;
        values.emplace_back(p + a, b - a);
        start = i + 1;
    }
    char* end = nullptr;
    // The items are format, density, maximum steps, actual steps, step values and frequencies. The
    // count is tested first in the chain, which keeps the indexes after it in range.
    const bool ok = values.size() == 6 && whole_integer(values[0], &st->format_id) &&
                    (errno = 0, st->density = strtod(values[1].c_str(), &end), !values[1].empty() && *end == '\0') &&
                    whole_integer(values[2], &st->max_steps) && whole_integer(values[3], &st->actual_steps) &&
                    statistic_bytes(values[4], &st->has_steps, &st->steps) &&
                    statistic_bytes(values[5], &st->has_frequencies, &st->frequencies);
    return ok || fail(why, size,
                      "LOAD STATISTICS needs a format, a density, two step counts and two binary values");
}

bool read_set_option(const char* text, size_t length, c_words* w, a_statement* st, char* why, size_t size) {
    st->kind = e_kind::set_option;
    char parts[2][kNameMax + 1];
    const size_t n = read_name(w, parts, 2);
    if (n == 0) return fail(why, size, "SET OPTION needs an option name");
    // Without a user in front the field stays empty, and set_option() then takes the connection's
    // user.
    if (n == 2) memcpy(st->user, parts[0], sizeof st->user);
    memcpy(st->option, parts[n - 1], sizeof st->option);
    if (!w->punct('=')) return fail(why, size, "SET OPTION needs '='");
    if (w->peek_quote()) {
        // A quoted value is decoded from the whole text, with `at` moved past its closing quote.
        // Anything after it is a syntax error.
        size_t at = w->where();
        if (!engine_read_literal(text, length, &at, &st->value)) return fail(why, size, "SET OPTION: a value that does not end");
        c_words after(text + at, length - at);
        if (!after.at_end()) return syntax(&after, why, size);
        return true;
    }
    // An unquoted value is the rest of the text as it stands. An empty value, quoted or not,
    // becomes a reset in set_option().
    const char* p = nullptr;
    size_t len = 0;
    w->rest(&p, &len);
    return st->value.append(p, len) || fail(why, size, "SET OPTION: a value too long");
}

// The statement; none (recognised false, nothing in why) for other texts.
bool read_statement(const char* text, size_t length, a_statement* st, bool* recognised, char* why, size_t size) {
    c_words w(text, length);
    *recognised = true;
    // read_unload() starts over from the beginning of the text because it works with offsets into
    // the whole statement. The LOAD readers go on from where w stands.
    if (w.word("UNLOAD")) return read_unload(text, length, st, why, size);
    if (w.word("LOAD")) {
        if (w.word("STATISTICS")) return read_statistics(&w, st, why, size);
        (void)w.word("INTO");
        // LOAD followed by neither STATISTICS nor TABLE is not an error here: `recognised` goes
        // false, and engine_data_statement() answers none.
        if (w.word("TABLE")) return read_load_table(&w, st, why, size);
        *recognised = false;
        return false;
    }
    if (w.words("SET", "OPTION")) return read_set_option(text, length, &w, st, why, size);
    *recognised = false;
    return false;
}

// ---- The SQLite texts ----

// A text longer than the record's (a long name in it) is cut to fit.
void set_error(a_fixed_text_error* e, int32_t code, const char* state, const char* text) {
    e->code = code;
    snprintf(e->state, sizeof e->state, "%s", state);
    ut_str_copy(e->text, sizeof e->text, text, nullptr, nullptr);
}

bool append_identifier(c_engine_buf* out, const char* name) {
    bool ok = out->put_u8('"');
    // A double quote inside the name is doubled, which keeps it within the identifier: a"b is
    // written as "a""b".
    for (const char* p = name; ok && *p != '\0'; ++p) ok = (*p != '"' || out->put_u8('"')) && out->put_u8(*p);
    return ok && out->put_u8('"');
}

bool append_blob(c_engine_buf* out, const void* bytes, size_t n) {
    // As hexadecimal digits the bytes cannot end the literal or be read as SQL, whatever they are.
    // The text AB becomes X'4142'.
    return out->append_text("X'") && engine_append_hex(out, static_cast<const uint8_t*>(bytes), n) &&
           out->put_u8('\'');
}

// The table of the store the statement names, as the store spells it; an
// error record when its owner is no user or the store has no such table.
bool find_table(sqlite3* db, const a_dialect_owners* owners, const a_statement& st, bool views, std::string* name,
                a_fixed_text_error* e) {
    char text[2 * kNameMax + 64];
    // Made before the checks because an unknown owner and a missing table give the same message.
    snprintf(text, sizeof text, "Table '%s%s%s' not found", st.owner, st.owner[0] != '\0' ? "." : "", st.table);
    // The owner is only checked to be a user, and only when the caller supplied a way to ask. The
    // lookup below goes by the table's name alone.
    if (st.owner[0] != '\0' && owners != nullptr && owners->is_user != nullptr &&
        !owners->is_user(owners->context, st.owner, strlen(st.owner))) {
        set_error(e, -141, "42W33", text);
        return false;
    }
    sqlite3_stmt* q = nullptr;
    const char* sql = views ? "SELECT name FROM main.sqlite_master WHERE type IN ('table', 'view') AND name = ?1 "
                              "COLLATE NOCASE"
                            : "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE";
    bool found = sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK;
    if (found) {
        sqlite3_bind_text(q, 1, st.table, -1, SQLITE_STATIC);
        found = sqlite3_step(q) == SQLITE_ROW;
        if (found) name->assign(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
    }
    // Finalizing a null handle does nothing, so a failed prepare needs no path of its own.
    sqlite3_finalize(q);
    if (!found) set_error(e, -141, "42W33", text);
    return found;
}

struct a_column {
    std::string name;
    std::string type;
    int key = 0;  // its place in the primary key, from 1; 0: none
};

std::vector<a_column> table_columns(sqlite3* db, const std::string& table) {
    std::vector<a_column> columns;
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name, coalesce(type, ''), pk FROM pragma_table_info(?1, 'main') ORDER BY cid",
                           -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(q, 1, table.c_str(), -1, SQLITE_STATIC);
        while (sqlite3_step(q) == SQLITE_ROW)
            columns.push_back({reinterpret_cast<const char*>(sqlite3_column_text(q, 0)),
                               reinterpret_cast<const char*>(sqlite3_column_text(q, 1)), sqlite3_column_int(q, 2)});
    }
    sqlite3_finalize(q);
    return columns;
}

bool contains(const char* text, const char* word) {
    const size_t w = strlen(word);
    // Looks for the word at each position without regard to case, so BINARY is found in "long
    // binary". A null text gives false, as SQLite may have no declared type for a column.
    for (const char* p = text; p != nullptr && *p != '\0'; ++p)
        if (ut_strnicmp(p, word, w) == 0) return true;
    return false;
}

// A declared type whose values are bytes: BLOB, BINARY, VARBINARY, LONG BINARY.
bool binary_type(const char* declared) { return contains(declared, "BLOB") || contains(declared, "BINARY"); }

e_fixed_text too_long(a_fixed_text_error* e) {
    set_error(e, -131, "42W04", "Statement too long");
    return e_fixed_text::error;
}

e_fixed_text unload_text(const char* text, size_t length, sqlite3* db, const a_dialect_owners* owners,
                         bool ignore_case, const a_statement& st, c_engine_buf* out, a_fixed_text_error* e) {
    c_engine_buf select;
    if (st.kind == e_kind::unload_table) {
        std::string table;
        if (!find_table(db, owners, st, true, &table, e)) return e_fixed_text::error;
        std::vector<const a_column*> key;
        const std::vector<a_column> columns = table_columns(db, table);
        // Looks for key places 1, 2 and so on until one is missing, so the rows are ordered by the
        // key's own sequence and not by the table's. A key declared as (b, a) gives ORDER BY "b",
        // "a"; a table without a key, or a view, gets no ordering.
        for (int place = 1;; ++place) {
            const a_column* found = nullptr;
            for (const a_column& c : columns)
                if (c.key == place) found = &c;
            if (found == nullptr) break;
            key.push_back(found);
        }
        bool ok = select.append_text("SELECT * FROM main.") && append_identifier(&select, table.c_str());
        for (size_t i = 0; ok && st.order && i < key.size(); ++i)
            ok = select.append_text(i == 0 ? " ORDER BY " : ", ") && append_identifier(&select, key[i]->name.c_str());
        if (!ok) return too_long(e);
    } else {
        c_engine_buf translated;
        const char* s = text + st.select_at;
        // A translated text ends in a zero byte that must not get into the blob, hence size() - 1
        // below. When the dialect changes nothing, the client's own text is used.
        switch (engine_dialect_translate(s, st.select_length, &translated, ignore_case, owners)) {
        case e_dialect::translated:
            if (!select.append(translated.data(), translated.size() - 1)) return too_long(e);
            break;
        case e_dialect::same:
            if (!select.append(s, st.select_length)) return too_long(e);
            break;
        case e_dialect::too_long: return too_long(e);
        }
    }
    out->clear();
    // The file is written while SQLite evaluates the condition. zr_unload gives 0 on success, so 0
    // = 1 is false and no row of zr_one is updated. The statement's text supplies the file and its
    // format, and the second blob the SELECT to run.
    const bool ok = out->append_text("UPDATE temp.zr_one SET v = v WHERE zr_unload(") && append_blob(out, text, length) &&
                    out->put_u8(',') && append_blob(out, select.data(), select.size()) && out->append_text(") = 1") &&
                    out->put_u8(0);
    return ok ? e_fixed_text::sql : too_long(e);
}

e_fixed_text load_text(const char* text, size_t length, sqlite3* db, const a_dialect_owners* owners,
                       const a_statement& st, c_engine_buf* out, a_fixed_text_error* e) {
    std::string table;
    // Views are excluded here, unlike in UNLOAD, because the text built below inserts into the
    // table.
    if (!find_table(db, owners, st, false, &table, e)) return e_fixed_text::error;
    const std::vector<a_column> columns = table_columns(db, table);
    // Each value of the file goes to a listed column (every column without
    // a list); the others take their defaults, or NULL with DEFAULTS OFF.
    std::vector<size_t> listed;
    // listed[k] is the table index of the column that takes value k of a file row. For the list
    // (b, a) on a table with columns a, b it holds 1, 0.
    if (st.columns.empty()) {
        for (size_t i = 0; i < columns.size(); ++i) listed.push_back(i);
    } else {
        for (const std::string& name : st.columns) {
            size_t i = 0;
            while (i < columns.size() && ut_stricmp(columns[i].name.c_str(), name.c_str()) != 0) ++i;
            // The search ran off the end, so the table has no such column. The statement fails
            // while it is being prepared, before the data file is opened.
            if (i == columns.size()) {
                char why[kNameMax + 64];
                snprintf(why, sizeof why, "Column '%s' not found", name.c_str());
                set_error(e, -143, "52003", why);
                return e_fixed_text::error;
            }
            listed.push_back(i);
        }
    }
    // Without a list the count comes from the table itself and was not limited during parsing,
    // while zr_data_file has just 1998 value columns to select from.
    if (listed.size() > kLoadColumnsMax) {
        set_error(e, -131, "42W04", "LOAD TABLE of a table of more columns than it takes");
        return e_fixed_text::error;
    }
    out->clear();
    // For a table t with plain columns a and b the finished text is: WITH zr_load AS (SELECT c1,
    // c2 FROM zr_data_file(X'...', 2)) INSERT INTO main."t" ("a", "b") SELECT c1, c2 FROM zr_load.
    // The 2 is the number of values a file row must have.
    bool ok = out->append_text("WITH zr_load AS (SELECT ");
    for (size_t k = 0; ok && k < listed.size(); ++k) {
        char value[32];
        snprintf(value, sizeof value, "%sc%zu", k == 0 ? "" : ", ", k + 1);
        ok = out->append_text(value);
    }
    ok = ok && out->append_text(" FROM zr_data_file(") && append_blob(out, text, length);
    char count[32];
    snprintf(count, sizeof count, ", %zu)) INSERT INTO main.", listed.size());
    ok = ok && out->append_text(count) && append_identifier(out, table.c_str()) && out->append_text(" (");
    std::vector<bool> named(columns.size(), false);
    for (size_t k = 0; ok && k < listed.size(); ++k) {
        named[listed[k]] = true;
        ok = (k == 0 || out->append_text(", ")) && append_identifier(out, columns[listed[k]].name.c_str());
    }
    // With DEFAULTS OFF the unlisted columns are named too. The loop near the end adds a NULL
    // under the same condition; the two must stay alike, or the INSERT would have more names than
    // values.
    for (size_t i = 0; ok && !st.defaults && i < columns.size(); ++i)
        if (!named[i]) ok = out->append_text(", ") && append_identifier(out, columns[i].name.c_str());
    ok = ok && out->append_text(") SELECT ");
    for (size_t k = 0; ok && k < listed.size(); ++k) {
        // A binary column takes a quoted value's bytes as bytes; a decimal
        // one its digits at the column's scale.
        char value[80];
        const char* type = columns[listed[k]].type.c_str();
        unsigned precision = 0, scale = 0;
        // With precision 10 and scale 2 the third value is selected as zr_decimal(c3, 10, 2); in a
        // LONG BINARY column it would be CAST(c3 AS BLOB).
        if (engine_decimal_type(type, &precision, &scale))
            snprintf(value, sizeof value, "%szr_decimal(c%zu, %u, %u)", k == 0 ? "" : ", ", k + 1, precision, scale);
        else
            snprintf(value, sizeof value, binary_type(type) ? "%sCAST(c%zu AS BLOB)" : "%sc%zu", k == 0 ? "" : ", ",
                     k + 1);
        ok = out->append_text(value);
    }
    for (size_t i = 0; ok && !st.defaults && i < columns.size(); ++i)
        if (!named[i]) ok = out->append_text(listed.empty() && i == 0 ? "NULL" : ", NULL");
    ok = ok && out->append_text(" FROM zr_load") && out->put_u8(0);
    return ok ? e_fixed_text::sql : too_long(e);
}

// ---- Carrying out ----

void result_error(sqlite3_context* context, int32_t code, const char* state, const char* text) {
    // Code and state travel inside the message, behind the engine's prefix. sqlite3_result_error()
    // copies the text, so it can be freed at once, and sqlite3_free() accepts the null left by a
    // failed allocation.
    char* message = sqlite3_mprintf("%s%d %s %s", kEngineErrorPrefix, code, state, text);
    sqlite3_result_error(context, message != nullptr ? message : "out of memory", -1);
    sqlite3_free(message);
}

// Writes the rows of `select` into the statement's file; the error's text
// in `why` (code and state in *code, *state).
int64_t unload_rows(sqlite3* db, const a_statement& st, const char* select, size_t select_length, int32_t* code,
                    const char** state, std::string* why) {
    sqlite3_stmt* q = nullptr;
    // Prepared before the file is opened, so a SELECT that SQLite refuses leaves an existing file
    // as it was. A text with no statement in it prepares well but gives a null handle, hence the
    // second test.
    if (sqlite3_prepare_v2(db, select, static_cast<int>(select_length), &q, nullptr) != SQLITE_OK || q == nullptr) {
        *why = sqlite3_errmsg(db);
        *code = 0;  // SQLite's own verdict
        sqlite3_finalize(q);
        return -1;
    }
    // Opening with "wb" empties a file that is already there. From here on a failure ends in the
    // file's removal.
    FILE* file = fopen(st.file, "wb");
    if (file == nullptr) {
        *why = std::string("Cannot write the data file '") + st.file + "': " + strerror(errno);
        *code = -603;
        *state = "58030";
        sqlite3_finalize(q);
        return -1;
    }
    const int columns = sqlite3_column_count(q);
    c_engine_buf out;
    int64_t rows = 0;
    bool written = true, memory = true;
    // When a write or an allocation stops the loop, rc is still SQLITE_ROW. The checks after the
    // loop use that to tell SQLite's own error from the other two.
    int rc = SQLITE_ROW;
    while (written && memory && (rc = sqlite3_step(q)) == SQLITE_ROW) {
        for (int i = 0; memory && i < columns; ++i) {
            if (i > 0) memory = out.put_u8(st.format.delimiter);
            const int type = sqlite3_column_type(q, i);
            // Null for an expression, in which case the value's storage class decides. For a real
            // column the declared type decides, so a value kept as text in a BLOB column is still
            // written as hexadecimal.
            const char* declared = sqlite3_column_decltype(q, i);
            e_engine_data_value kind = e_engine_data_value::text;
            if (type == SQLITE_NULL) kind = e_engine_data_value::null;
            else if (declared != nullptr ? binary_type(declared) : type == SQLITE_BLOB) kind = e_engine_data_value::binary;
            char real[40];
            const uint8_t* bytes = nullptr;
            size_t n = 0;
            unsigned precision = 0, scale = 0;
            std::string digits;
            // A decimal column's value as its text at the column's scale,
            // whatever the store keeps it as.
            if (type != SQLITE_NULL && engine_decimal_type(declared, &precision, &scale) &&
                engine_decimal_text(sqlite3_column_value(q, i), scale, &digits)) {
                // The kind is set back to text because the value was formatted as digits, even if
                // the store keeps it as a blob.
                kind = e_engine_data_value::text;
                bytes = reinterpret_cast<const uint8_t*>(digits.data());
                n = digits.size();
            } else if (kind == e_engine_data_value::text && type == SQLITE_FLOAT) {
                // The text lies in the local buffer `real`; engine_data_put_field() copies it
                // before the next column reuses it.
                n = engine_real_text(sqlite3_column_double(q, i), nullptr, real, sizeof real);
                bytes = reinterpret_cast<const uint8_t*>(real);
            } else if (kind != e_engine_data_value::null) {
                bytes = static_cast<const uint8_t*>(kind == e_engine_data_value::binary ? sqlite3_column_blob(q, i)
                                                                                       : sqlite3_column_text(q, i));
                // Must follow the blob or text call above. Asking for text may convert the value,
                // and the length has to be that of the converted form.
                n = static_cast<size_t>(sqlite3_column_bytes(q, i));
            }
            memory = memory && engine_data_put_field(&out, kind, bytes, n, st.format);
        }
        memory = memory && out.put_u8('\n');
        ++rows;
        // The buffer is emptied once it holds 1,048,576 bytes or more, and only between rows.
        // Memory therefore stays near that size plus one row, however many rows there are.
        if (memory && out.size() >= kUnloadPiece) {
            written = fwrite(out.data(), 1, out.size(), file) == out.size();
            out.clear();
        }
    }
    // What is left is written only after a complete run; in the other cases the file is about to
    // be removed.
    if (written && memory && rc == SQLITE_DONE && !out.empty()) written = fwrite(out.data(), 1, out.size(), file) == out.size();
    // A short data file must not pass for the rows: it goes.
    written = fclose(file) == 0 && written;
    // SQLite's error comes first, then memory, then the file. A code of 0 tells unload_function()
    // to pass SQLite's message on without the engine's prefix.
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        *why = sqlite3_errmsg(db);
        *code = 0;
    } else if (!memory) {
        *why = "Out of memory";
        *code = -300;
        *state = "40000";
    } else if (!written) {
        *why = std::string("Cannot write the data file '") + st.file + "': " + strerror(errno != 0 ? errno : EIO);
        *code = -603;
        *state = "58030";
    }
    // Done after the error text was copied, because a later call on the handle may change what
    // sqlite3_errmsg() returns.
    sqlite3_finalize(q);
    if (rc == SQLITE_DONE && memory && written) return rows;
    (void)unlink(st.file);
    return -1;
}

void unload_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* d = static_cast<a_engine_data_statements*>(sqlite3_user_data(context));
    sqlite3* db = sqlite3_context_db_handle(context);
    const char* text = argc == 2 ? static_cast<const char*>(sqlite3_value_blob(argv[0])) : nullptr;
    const size_t length = argc == 2 ? static_cast<size_t>(sqlite3_value_bytes(argv[0])) : 0;
    a_statement* st = new a_statement;
    bool recognised = false;
    char why[256] = "";
    // The kind is checked as well as the syntax, since an SQL function can be given the text of a
    // different statement. `why` may still be empty then, and the plain "Syntax error" is used.
    if (text == nullptr || !read_statement(text, length, st, &recognised, why, sizeof why) ||
        (st->kind != e_kind::unload_table && st->kind != e_kind::unload_select)) {
        delete st;
        return result_error(context, -131, "42W04", why[0] != '\0' ? why : "Syntax error");
    }
    int32_t code = 0;
    const char* state = "";
    std::string reason;
    // The SELECT comes from the second argument, already translated when the statement was
    // prepared. The parsed statement supplies only the file and its format.
    const int64_t rows = unload_rows(db, *st, static_cast<const char*>(sqlite3_value_blob(argv[1])),
                                     static_cast<size_t>(sqlite3_value_bytes(argv[1])), &code, &state, &reason);
    // A failed run is logged with 0 rows and its code, or -1 when SQLite gave the verdict and the
    // code is 0. The line reads the file's name from st, so st is deleted after it.
    if (d->log != nullptr)
        d->log->line(d->who, "data statement=unload file=%s rows=%lld result=%d", st->file,
                     static_cast<long long>(rows < 0 ? 0 : rows), rows < 0 ? (code != 0 ? code : -1) : 0);
    delete st;
    if (rows >= 0) return sqlite3_result_int(context, 0);
    // SQLite's verdict on the SELECT goes as SQLite's text, which the
    // statement path reads as it reads any.
    if (code == 0) return sqlite3_result_error(context, reason.c_str(), -1);
    result_error(context, code, state, reason.c_str());
}

// One statement on the handle with texts bound in order (null: NULL); the
// first column of its first row into `first` when asked.
bool run(sqlite3* db, const char* sql, std::initializer_list<const char*> values, std::string* first = nullptr) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) != SQLITE_OK) return false;
    int i = 0;
    for (const char* v : values) {
        ++i;
        // SQLite takes an unbound parameter as NULL, so a null text is passed over while i still
        // counts its place.
        if (v != nullptr) sqlite3_bind_text(q, i, v, -1, SQLITE_STATIC);
    }
    const int rc = sqlite3_step(q);
    const bool row = rc == SQLITE_ROW;
    if (row && first != nullptr) {
        const unsigned char* t = sqlite3_column_text(q, 0);
        first->assign(t != nullptr ? reinterpret_cast<const char*>(t) : "");
    }
    sqlite3_finalize(q);
    // When a value was asked for, success means that a row came back. Otherwise reaching the end
    // counts too, as an INSERT or a DELETE does without giving a row.
    return first != nullptr ? row : rc == SQLITE_DONE || rc == SQLITE_ROW;
}

void set_option(sqlite3_context* context, a_engine_data_statements* d, const a_statement& st) {
    sqlite3* db = sqlite3_context_db_handle(context);
    // The user named in the statement comes first, then the connection's own.
    const char* asked = st.user[0] != '\0' ? st.user : d->conn != nullptr ? d->conn->user : "";
    std::string user;
    // The name is matched without regard to case and `user` receives the catalogue's spelling, so
    // the option is stored under one form of the name.
    if (!run(db, "SELECT user_name FROM zrcat.SYSUSERPERM WHERE user_name = ?1 COLLATE NOCASE", {asked}, &user)) {
        char why[kNameMax + 64];
        snprintf(why, sizeof why, "User ID '%s' does not exist", asked);
        return result_error(context, -140, "28000", why);
    }
    std::string value(reinterpret_cast<const char*>(st.value.data()), st.value.size());
    const bool reset = value.empty();
    // The old setting goes first in either case. A non-empty value is then inserted in its place,
    // and an empty one leaves no row, which is the reset.
    bool ok = run(db, "DELETE FROM zrcat.zr_options WHERE user_name = ?1 COLLATE NOCASE AND \"option\" = ?2 COLLATE NOCASE",
                  {user.c_str(), st.option});
    ok = ok && (reset || run(db, "INSERT INTO zrcat.zr_options VALUES (?1, ?2, ?3)",
                             {user.c_str(), st.option, value.c_str()}));
    if (d->log != nullptr) {
        d->log->line(d->who, "set option user=%s option=%s %s%s", user.c_str(), st.option, reset ? "reset" : "value=",
                     reset ? "" : value.c_str());
    }
    engine_literal_rule_forget();
    if (!ok) return sqlite3_result_error(context, sqlite3_errmsg(db), -1);
    // Raised only after the changes succeeded. The flag stays set until engine_data_take_commit()
    // is called.
    d->commit = true;
    sqlite3_result_int(context, 0);
}

void load_statistics(sqlite3_context* context, a_engine_data_statements* d, const a_statement& st) {
    sqlite3* db = sqlite3_context_db_handle(context);
    // Room for three names of up to 512 bytes each, with 64 more for the fixed words, the dots and
    // the closing zero.
    char why[3 * kNameMax + 64];
    snprintf(why, sizeof why, "Column '%s%s%s.%s' not found", st.owner, st.owner[0] != '\0' ? "." : "", st.table,
             st.column);
    sqlite3_stmt* q = nullptr;
    int rc = sqlite3_prepare_v2(db,
                                "SELECT c.table_id, c.column_id FROM temp.zr_v_syscolumn c JOIN SYSTABLE t ON"
                                " t.table_id = c.table_id JOIN zrcat.SYSUSERPERM u ON u.user_id = t.creator"
                                " WHERE t.table_name = ?1 COLLATE NOCASE AND c.column_name = ?2 COLLATE NOCASE"
                                " AND (?3 IS NULL OR u.user_name = ?3 COLLATE NOCASE) LIMIT 1",
                                -1, &q, nullptr);
    int64_t table_id = 0, column_id = 0;
    bool found = false;
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(q, 1, st.table, -1, SQLITE_STATIC);
        sqlite3_bind_text(q, 2, st.column, -1, SQLITE_STATIC);
        // Without an owner ?3 stays NULL, the condition on the creator then holds for any table of
        // that name, and LIMIT 1 takes one of them.
        if (st.owner[0] != '\0') sqlite3_bind_text(q, 3, st.owner, -1, SQLITE_STATIC);
        found = sqlite3_step(q) == SQLITE_ROW;
        if (found) {
            table_id = sqlite3_column_int64(q, 0);
            column_id = sqlite3_column_int64(q, 1);
        }
    }
    sqlite3_finalize(q);
    // A query that could not be prepared ends here too, as `found` is then still false.
    if (!found) {
        if (d->log != nullptr) d->log->line(d->who, "load statistics column=%s.%s result=-143", st.table, st.column);
        return result_error(context, -143, "52003", why);
    }
    q = nullptr;
    // The table's key is (table_id, column_id), so a second load for the same column replaces the
    // first instead of adding a row. The update time is filled in by SQLite.
    rc = sqlite3_prepare_v2(db,
                            "INSERT OR REPLACE INTO zrcat.SYSCOLSTAT VALUES (?1, ?2, ?3,"
                            " strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime'), ?4, ?5, ?6, ?7, ?8)",
                            -1, &q, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(q, 1, table_id);
        sqlite3_bind_int64(q, 2, column_id);
        sqlite3_bind_int64(q, 3, st.format_id);
        sqlite3_bind_double(q, 4, st.density);
        sqlite3_bind_int64(q, 5, st.max_steps);
        sqlite3_bind_int64(q, 6, st.actual_steps);
        // Left unbound, the parameter is NULL, so statistics given as NULL are stored as NULL.
        if (st.has_steps) sqlite3_bind_blob64(q, 7, st.steps.data(), st.steps.size(), SQLITE_TRANSIENT);
        if (st.has_frequencies)
            sqlite3_bind_blob64(q, 8, st.frequencies.data(), st.frequencies.size(), SQLITE_TRANSIENT);
        rc = sqlite3_step(q);
    }
    sqlite3_finalize(q);
    if (d->log != nullptr)
        d->log->line(d->who, "load statistics column=%s.%s table_id=%lld column_id=%lld result=%d", st.table,
                     st.column, static_cast<long long>(table_id), static_cast<long long>(column_id),
                     rc == SQLITE_DONE ? 0 : -1);
    if (rc != SQLITE_DONE) return sqlite3_result_error(context, sqlite3_errmsg(db), -1);
    sqlite3_result_int(context, 0);
}

void data_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* d = static_cast<a_engine_data_statements*>(sqlite3_user_data(context));
    const char* text = argc == 1 ? static_cast<const char*>(sqlite3_value_blob(argv[0])) : nullptr;
    const size_t length = argc == 1 ? static_cast<size_t>(sqlite3_value_bytes(argv[0])) : 0;
    a_statement* st = new a_statement;
    bool recognised = false;
    char why[256] = "";
    // The branches all run on to the single delete below, so a new one must not return from here.
    // A text of another kind that parses well, such as an UNLOAD, ends in the last branch.
    if (text == nullptr || !read_statement(text, length, st, &recognised, why, sizeof why))
        result_error(context, -131, "42W04", why[0] != '\0' ? why : "Syntax error");
    else if (st->kind == e_kind::set_option)
        set_option(context, d, *st);
    else if (st->kind == e_kind::load_statistics)
        load_statistics(context, d, *st);
    else
        result_error(context, -131, "42W04", "Syntax error");
    delete st;
}

// ---- zr_data_file: the rows of a LOAD TABLE's file ----

// Its value columns c1 ... c1998 follow the two it takes as arguments: the
// statement's text and the number of values each row must have.
constexpr int kFirstValue = 2;

// SQLite sees just the sqlite3_vtab base. The derived part adds the shared state, which the table
// borrows and does not delete.
struct a_file_table : public sqlite3_vtab {
    a_engine_data_statements* data = nullptr;
};

// One run over a data file. It owns statement, map and reader, which release_file() gives up
// together. The reader works directly on the mapped bytes, so the map must last as long as it
// does, and `fields` holds offsets into the reader's buffer that go stale when it moves to the
// next row.
struct a_file_cursor : public sqlite3_vtab_cursor {
    a_statement* statement = nullptr;
    void* map = nullptr;
    size_t size = 0;
    c_engine_data_reader* reader = nullptr;
    std::vector<a_engine_data_field> fields;
    size_t expected = 0;
    // Rows delivered so far in this run. It also serves as the rowid, so the first row has rowid
    // 1.
    int64_t rows = 0;
    bool eof = true;
    // Limits a run to one log line, whether it reaches the end or fails.
    bool logged = false;
};

const std::string& file_table_schema() {
    // Built on the first call and reused by later connections. HIDDEN is what lets SQLite take the
    // first two columns as the arguments of zr_data_file(...) and leave them out of SELECT *.
    static const std::string schema = [] {
        std::string s = "CREATE TABLE x(statement HIDDEN, expected HIDDEN";
        for (size_t i = 1; i <= kLoadColumnsMax; ++i) s += ", c" + std::to_string(i);
        return s + ")";
    }();
    return schema;
}

int file_connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
    const int rc = sqlite3_declare_vtab(db, file_table_schema().c_str());
    if (rc != SQLITE_OK) return rc;
    auto* t = new a_file_table;
    // Clears just the part SQLite knows. zErrMsg must start as null, because file_failed() frees
    // the old message before it sets a new one.
    memset(static_cast<sqlite3_vtab*>(t), 0, sizeof(sqlite3_vtab));
    t->data = static_cast<a_engine_data_statements*>(aux);
    *out = t;
    return SQLITE_OK;
}

int file_disconnect(sqlite3_vtab* vtab) {
    delete static_cast<a_file_table*>(vtab);
    return SQLITE_OK;
}

// Both arguments must be given: the file cannot be read without them.
int file_best_index(sqlite3_vtab*, sqlite3_index_info* info) {
    int given[2] = {-1, -1};
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (c.iColumn >= 0 && c.iColumn < kFirstValue && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
            // This answer tells SQLite that the plan cannot be used, so it looks for one in which
            // the argument's value is known before the file is read.
            if (!c.usable) return SQLITE_CONSTRAINT;
            given[c.iColumn] = i;
        }
    }
    if (given[0] < 0 || given[1] < 0) return SQLITE_CONSTRAINT;
    for (int k = 0; k < kFirstValue; ++k) {
        // argvIndex counts from 1 and fixes the order file_filter() sees: the statement's text in
        // argv[0], the expected count in argv[1]. omit tells SQLite that it need not compare the
        // hidden columns again; file_column() gives NULL for them, so such a comparison would
        // reject the rows.
        info->aConstraintUsage[given[k]].argvIndex = k + 1;
        info->aConstraintUsage[given[k]].omit = 1;
    }
    info->estimatedCost = 1e6;
    return SQLITE_OK;
}

int file_open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    auto* c = new a_file_cursor;
    // Clears the base alone. Clearing the whole object would overwrite the vector inside it and
    // turn the starting eof = true into false.
    memset(static_cast<sqlite3_vtab_cursor*>(c), 0, sizeof(sqlite3_vtab_cursor));
    *out = c;
    return SQLITE_OK;
}

void release_file(a_file_cursor* c) {
    // The reader goes before the bytes it points into. The pointers are set to null afterwards, so
    // closing a cursor that was already released does nothing twice, and munmap() gets the same
    // size the mapping was made with.
    delete c->reader;
    c->reader = nullptr;
    if (c->map != nullptr) munmap(c->map, c->size);
    c->map = nullptr;
    c->size = 0;
    delete c->statement;
    c->statement = nullptr;
}

int file_close(sqlite3_vtab_cursor* cursor) {
    auto* c = static_cast<a_file_cursor*>(cursor);
    release_file(c);
    delete c;
    return SQLITE_OK;
}

void log_load(a_file_cursor* c, int32_t code) {
    auto* t = static_cast<a_file_table*>(c->pVtab);
    if (c->logged || t->data == nullptr || t->data->log == nullptr) return;
    c->logged = true;
    t->data->log->line(t->data->who, "data statement=load file=%s rows=%lld result=%d",
                       c->statement != nullptr ? c->statement->file : "-", static_cast<long long>(c->rows), code);
}

int file_failed(a_file_cursor* c, int32_t code, const char* state, const std::string& text) {
    log_load(c, code);
    // SQLite takes over the message left here and frees it with sqlite3_free(), so it has to come
    // from sqlite3_mprintf(). A message from before must be freed first or it would leak.
    sqlite3_free(c->pVtab->zErrMsg);
    c->pVtab->zErrMsg = sqlite3_mprintf("%s%d %s %s", kEngineErrorPrefix, code, state, text.c_str());
    c->eof = true;
    return SQLITE_ERROR;
}

int file_advance(a_file_cursor* c) {
    switch (c->reader->next(&c->fields)) {
    case c_engine_data_reader::e_row::row:
        // The number was fixed by load_text() when the SQL was built. A row with more or fewer
        // values ends the load; it is neither padded nor cut. An empty line counts as one NULL
        // value, so it passes only where one value is expected.
        if (c->fields.size() != c->expected) {
            char why[128];
            snprintf(why, sizeof why, "Data file line %zu: %zu values for %zu columns", c->reader->line(),
                     c->fields.size(), c->expected);
            return file_failed(c, -131, "42W04", std::string(why) + " ('" + c->statement->file + "')");
        }
        ++c->rows;
        return SQLITE_OK;
    case c_engine_data_reader::e_row::end:
        // The end of the file is also where a successful load is logged, with the final number of
        // rows.
        c->eof = true;
        log_load(c, 0);
        return SQLITE_OK;
    case c_engine_data_reader::e_row::bad: break;
    }
    // The line where the damaged row began comes first: a long path cut
    // from the record must not take it along.
    return file_failed(c, -131, "42W04",
                       "Data file line " + std::to_string(c->reader->line()) + ": " + c->reader->why() + " ('" +
                           c->statement->file + "')");
}

int file_filter(sqlite3_vtab_cursor* cursor, int, const char*, int argc, sqlite3_value** argv) {
    auto* c = static_cast<a_file_cursor*>(cursor);
    // SQLite may filter the same cursor more than once. What the last run held is released, and
    // the counters start again.
    release_file(c);
    c->rows = 0;
    c->logged = false;
    c->eof = true;
    const char* text = argc == 2 ? static_cast<const char*>(sqlite3_value_blob(argv[0])) : nullptr;
    const size_t length = argc == 2 ? static_cast<size_t>(sqlite3_value_bytes(argv[0])) : 0;
    const int64_t expected = argc == 2 ? sqlite3_value_int64(argv[1]) : -1;
    c->statement = new a_statement;
    bool recognised = false;
    char why[256] = "";
    // A negative count is refused here, before the cast below would turn it into a huge one.
    if (text == nullptr || expected < 0 || !read_statement(text, length, c->statement, &recognised, why, sizeof why) ||
        c->statement->kind != e_kind::load_table)
        return file_failed(c, -131, "42W04", why[0] != '\0' ? why : "Syntax error");
    c->expected = static_cast<size_t>(expected);
    const char* path = c->statement->file;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat info;
    // A directory, pipe or device is refused as well: the size from fstat() and the mapping are
    // meaningful for a regular file.
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const std::string reason = fd < 0 ? strerror(errno) : "not a file";
        if (fd >= 0) close(fd);
        return file_failed(c, -602, "58030", std::string("Cannot access the data file '") + path + "': " + reason);
    }
    c->size = static_cast<size_t>(info.st_size);
    // mmap() refuses a length of 0, so an empty file keeps a null map. The reader takes null data
    // as size 0 and reports the end at once, which makes it a load of no rows.
    if (c->size > 0) {
        void* map = mmap(nullptr, c->size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            // Taken before close(), which may change errno.
            const std::string reason = strerror(errno);
            close(fd);
            c->size = 0;
            return file_failed(c, -602, "58030", std::string("Cannot read the data file '") + path + "': " + reason);
        }
        c->map = map;
    }
    // A mapping stays valid after its descriptor is closed, so the cursor needs to keep only the
    // map and its size.
    close(fd);
    c->reader = new c_engine_data_reader(static_cast<const uint8_t*>(c->map), c->size, c->statement->format);
    c->eof = false;
    // SQLite expects xFilter to leave the cursor on the first row, or at the end when there is
    // none.
    return file_advance(c);
}

int file_next(sqlite3_vtab_cursor* cursor) { return file_advance(static_cast<a_file_cursor*>(cursor)); }

int file_eof(sqlite3_vtab_cursor* cursor) { return static_cast<a_file_cursor*>(cursor)->eof ? 1 : 0; }

int file_column(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int i) {
    auto* c = static_cast<a_file_cursor*>(cursor);
    const size_t k = static_cast<size_t>(i - kFirstValue);
    // Column 2 is c1 and so field 0. For the hidden columns 0 and 1 the subtraction is negative
    // and k wraps to a huge number; the first test already turns them away.
    if (i < kFirstValue || c->reader == nullptr || k >= c->fields.size()) {
        sqlite3_result_null(context);
        return SQLITE_OK;
    }
    const a_engine_data_field& f = c->fields[k];
    const uint8_t* bytes = c->reader->values().data() + f.at;
    switch (f.kind) {
    case e_engine_data_value::null: sqlite3_result_null(context); break;
    case e_engine_data_value::text:
        // SQLite makes a null pointer into NULL, so an empty text is given as "" to stay an empty
        // text. The bytes are copied (SQLITE_TRANSIENT), as the reader's buffer is cleared for the
        // next row.
        sqlite3_result_text64(context, f.length != 0 ? reinterpret_cast<const char*>(bytes) : "", f.length,
                              SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    case e_engine_data_value::binary:
        // For the same reason an empty binary value is made as a zeroblob: a blob from a null
        // pointer would come out as NULL.
        if (f.length == 0) sqlite3_result_zeroblob(context, 0);
        else sqlite3_result_blob64(context, bytes, f.length, SQLITE_TRANSIENT);
        break;
    }
    return SQLITE_OK;
}

int file_rowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* out) {
    *out = static_cast<a_file_cursor*>(cursor)->rows;
    return SQLITE_OK;
}

sqlite3_module file_module() {
    sqlite3_module m;
    // Methods not set below stay null, which tells SQLite that the module does not offer them.
    // That includes xUpdate, so the table is read-only.
    memset(&m, 0, sizeof m);
    m.iVersion = 0;
    m.xCreate = nullptr;  // eponymous only: called by its name as a table-valued function
    m.xConnect = file_connect;
    m.xBestIndex = file_best_index;
    m.xDisconnect = file_disconnect;
    m.xDestroy = file_disconnect;
    m.xOpen = file_open;
    m.xClose = file_close;
    m.xFilter = file_filter;
    m.xNext = file_next;
    m.xEof = file_eof;
    m.xColumn = file_column;
    m.xRowid = file_rowid;
    return m;
}

// SQLite keeps the pointer it is given when the module is registered, so the module must outlive
// the connections that use it.
const sqlite3_module kFileModule = file_module();

// SYS's column statistics in the side store, and the view that names them.
constexpr char kStatistics[] =
    "CREATE TABLE IF NOT EXISTS zrcat.SYSCOLSTAT(table_id INTEGER, column_id INTEGER, format_id SMALLINT,"
    " update_time TIMESTAMP, density FLOAT, max_steps SMALLINT, actual_steps SMALLINT, step_values LONG BINARY,"
    " frequencies LONG BINARY, PRIMARY KEY (table_id, column_id));"
    "CREATE TEMP VIEW IF NOT EXISTS SYSCOLSTATS AS SELECT u.user_name AS user_name, t.table_name AS table_name,"
    " c.column_name AS column_name, s.format_id AS format_id, s.update_time AS update_time, s.density AS density,"
    " s.max_steps AS max_steps, s.actual_steps AS actual_steps, s.step_values AS step_values,"
    " s.frequencies AS frequencies FROM zrcat.SYSCOLSTAT s JOIN SYSTABLE t ON t.table_id = s.table_id"
    " JOIN zrcat.SYSUSERPERM u ON u.user_id = t.creator"
    " JOIN temp.zr_v_syscolumn c ON c.table_id = s.table_id AND c.column_id = s.column_id;";

// Skips blanks and comments from the reader's place; false at the end.
bool significant(c_reader* r) {
    while (!r->end()) {
        const char c = r->peek();
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || r->comment()) {
            r->skip(r->token());
            continue;
        }
        return true;
    }
    return false;
}

}  // namespace

e_fixed_text engine_data_statement(const char* text, size_t length, sqlite3* db, const a_dialect_owners* owners,
                                   bool ignore_case, c_engine_buf* out, a_fixed_text_error* error) {
    if (text == nullptr || db == nullptr) return e_fixed_text::none;
    // Most texts are none of these: told by their first words alone.
    c_words first(text, length);
    if (!first.word("UNLOAD") && !first.word("LOAD") && !first.words("SET", "OPTION")) return e_fixed_text::none;
    a_statement* st = new a_statement;
    bool recognised = false;
    char why[sizeof error->text] = "";
    e_fixed_text result = e_fixed_text::none;
    if (!read_statement(text, length, st, &recognised, why, sizeof why)) {
        // A text that is not recognised leaves the result at none and the error record untouched.
        if (recognised) {
            set_error(error, -131, "42W04", why[0] != '\0' ? why : "Syntax error");
            result = e_fixed_text::error;
        }
    } else {
        switch (st->kind) {
        case e_kind::unload_table:
        case e_kind::unload_select: result = unload_text(text, length, db, owners, ignore_case, *st, out, error); break;
        case e_kind::load_table: result = load_text(text, length, db, owners, *st, out, error); break;
        case e_kind::load_statistics:
        case e_kind::set_option:
            out->clear();
            // The whole statement goes to zr_data_statement, which parses it again and does the
            // work. It gives 0 on success, so no row of zr_one is updated. The user or the column
            // it names is looked up only then, not while preparing.
            result = out->append_text("UPDATE temp.zr_one SET v = v WHERE zr_data_statement(") &&
                             append_blob(out, text, length) && out->append_text(") = 1") && out->put_u8(0)
                         ? e_fixed_text::sql
                         : too_long(error);
            break;
        }
    }
    delete st;
    return result;
}

e_procedure_call engine_data_if_statement(const char* text, size_t length, const a_dialect_owners* owners,
                                          bool ignore_case, a_engine_procedure_call** call, char* why,
                                          size_t why_size) {
    *call = nullptr;
    if (text == nullptr) return e_procedure_call::none;
    c_reader r(text, length, true);
    if (!significant(&r) || !r.is_word(r.token(), "if")) return e_procedure_call::none;
    r.skip(r.token());
    const size_t condition_at = r.at();
    // Expressions' "if ... endif" (or "end if") nest inside the condition
    // and the statements; the statement's own THEN and END IF stand outside.
    int depth = 0, nest = 0;
    size_t condition_end = 0, body_at = 0, body_end = 0;
    bool in_body = false, ended = false;
    while (significant(&r)) {
        const size_t n = r.token();
        const char c = r.peek();
        // Behind the closing END IF nothing but semicolons, blanks and comments may follow.
        if (ended) {
            if (c != ';') {
                snprintf(why, why_size, "Syntax error after END IF");
                return e_procedure_call::error;
            }
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (r.is_word(n, "if")) {
            // Counts each inner IF, of an expression or of a statement; its ENDIF or END IF takes
            // it off again. In IF a = 1 THEN SET b = IF c THEN 1 ELSE 2 ENDIF; END IF the ELSE is
            // met at nest 1 and left alone, and the final END IF comes at nest 0 and closes the
            // statement.
            ++nest;
        } else if (r.is_word(n, "endif")) {
            --nest;
        } else if (r.is_word(n, "end") && r.next_word_is(r.at() + n, "if")) {
            if (in_body && nest == 0 && depth == 0) {
                body_end = r.at();
                ended = true;
            } else {
                --nest;
            }
            // Steps over END and the blanks behind it, so that the skip at the foot of the loop
            // takes the IF. Otherwise the next turn would count that IF as a new one.
            r.skip(n);
            (void)significant(&r);
        } else if (!in_body && nest == 0 && depth == 0 && r.is_word(n, "then")) {
            condition_end = r.at();
            body_at = r.at() + n;
            in_body = true;
        } else if (in_body && nest == 0 && depth == 0 && (r.is_word(n, "else") || r.is_word(n, "elseif"))) {
            snprintf(why, why_size, "IF statement: ELSE is not supported");
            return e_procedure_call::error;
        }
        r.skip(r.token());
    }
    if (!in_body) {
        snprintf(why, why_size, "IF statement without THEN");
        return e_procedure_call::error;
    }
    if (!ended) {
        snprintf(why, why_size, "IF statement without END IF");
        return e_procedure_call::error;
    }
    std::vector<std::pair<size_t, size_t>> statements;
    // The offsets found count from the start of the body. Adding body_at makes them fit the whole
    // text, which is what `definition` holds.
    for (const auto& [at, n] : engine_statements_of(text + body_at, body_end - body_at))
        statements.push_back({body_at + at, n});
    if (statements.empty() || condition_end <= condition_at) {
        snprintf(why, why_size, "IF statement without a condition or a statement");
        return e_procedure_call::error;
    }
    c_engine_buf query, translated;
    // Asked as a query, the condition gives one row when it is true and none when it is false or
    // NULL. The parentheses keep it one expression.
    if (!query.append_text("SELECT 1 WHERE (") || !query.append(text + condition_at, condition_end - condition_at) ||
        !query.append_text(")")) {
        snprintf(why, why_size, "Statement too long");
        return e_procedure_call::error;
    }
    const char* select = reinterpret_cast<const char*>(query.data());
    size_t select_length = query.size();
    switch (engine_dialect_translate(select, select_length, &translated, ignore_case, owners)) {
    case e_dialect::translated:
        select = reinterpret_cast<const char*>(translated.data());
        // The translation ends in a zero byte that is not part of the query. `select` now points
        // into `translated`, which must live until the copy into answer.rows.
        select_length = translated.size() - 1;
        break;
    case e_dialect::same: break;
    case e_dialect::too_long: snprintf(why, why_size, "Statement too long"); return e_procedure_call::error;
    }
    auto* c = new a_engine_procedure_call;
    c->definition.assign(text, length);
    c->statements = std::move(statements);
    c->conditional = true;
    c->answer.procedure = true;
    // Two letters and the closing zero.
    c->answer.pattern = static_cast<char*>(ut_alloc(3));
    c->answer.rows = static_cast<char*>(ut_alloc(select_length + 1));
    memcpy(c->answer.pattern, "if", 3);
    memcpy(c->answer.rows, select, select_length);
    c->answer.rows[select_length] = '\0';
    *call = c;
    return e_procedure_call::call;
}

size_t engine_data_select_length(const char* text, size_t length) {
    if (text == nullptr) return length;
    c_reader r(text, length, true);
    // Anything but a SELECT comes back with its full length. For a SELECT that ends in FOR UPDATE
    // the result is the length up to FOR, so the caller can drop the clause by using fewer bytes.
    if (!significant(&r) || !r.is_word(r.token(), "select")) return length;
    // The last two tokens outside parentheses, a closing ';' left aside.
    int depth = 0;
    size_t last = 0, before = 0, last_n = 0, before_n = 0;
    int last_depth = -1, before_depth = -1;
    while (significant(&r)) {
        const size_t n = r.token();
        const char c = r.peek();
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c != ';') {
            // A window of two tokens moves along the text with the depth at which each was seen. A
            // ';' does not move it, so FOR and UPDATE are still the last two in a text that ends
            // with one.
            before = last;
            before_n = last_n;
            before_depth = last_depth;
            last = r.at();
            last_n = n;
            last_depth = depth;
        }
        r.skip(n);
    }
    c_reader lw(text + last, last_n, true), bw(text + before, before_n, true);
    // Both words must stand outside parentheses. In SELECT a FROM t FOR UPDATE the FOR begins at
    // offset 16, so 16 is returned.
    if (last_depth == 0 && before_depth == 0 && before_n != 0 && lw.is_word(last_n, "update") &&
        bw.is_word(before_n, "for"))
        return before;
    return length;
}

a_engine_data_statements* engine_data_statements_attach(sqlite3* db, a_engine_conn* conn) {
    auto* d = new a_engine_data_statements;
    d->conn = conn;
    // d is given to both functions and to the module without a destructor, so SQLite will not free
    // it. It must stay alive until the handle can no longer call them;
    // engine_data_statements_detach() then deletes it.
    sqlite3_create_function(db, "zr_unload", 2, SQLITE_UTF8, d, unload_function, nullptr, nullptr);
    sqlite3_create_function(db, "zr_data_statement", 1, SQLITE_UTF8, d, data_function, nullptr, nullptr);
    sqlite3_create_module_v2(db, "zr_data_file", &kFileModule, d, nullptr);
    // Without a side store (the catalogue could not be made) there are no
    // statistics either; the statements that name them fail as on a
    // missing table.
    (void)sqlite3_exec(db, kStatistics, nullptr, nullptr, nullptr);
    return d;
}

void engine_data_statements_detach(a_engine_data_statements* data) { delete data; }

void engine_data_statements_request(a_engine_data_statements* data, c_engine_log* log, const char* who) {
    if (data == nullptr) return;
    data->log = log;
    data->who = who;
}

bool engine_data_take_commit(a_engine_data_statements* data) {
    if (data == nullptr || !data->commit) return false;
    // Cleared as it is read, so a caller that ignores a true answer will not be told again.
    data->commit = false;
    return true;
}

bool engine_data_option(sqlite3* db, sqlite3_stmt** kept, const char* user, size_t user_length, const char* option,
                        size_t option_length, c_engine_buf* value) {
    value->clear();
    if (db == nullptr) return false;
    // With `kept` the statement is prepared on the first call and stored there for the next ones,
    // and its holder has to finalize it before closing the handle. With a null `kept` it is made
    // and finalized within this call.
    sqlite3_stmt* q = kept != nullptr ? *kept : nullptr;
    // A driver reads a dozen options at connect: the text is parsed once.
    if (q == nullptr && sqlite3_prepare_v3(db,
                                           "SELECT setting FROM zrcat.zr_options WHERE user_name = ?1 COLLATE NOCASE"
                                           " AND \"option\" = ?2 COLLATE NOCASE ORDER BY rowid DESC LIMIT 1",
                                           -1, kept != nullptr ? SQLITE_PREPARE_PERSISTENT : 0, &q,
                                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(q);
        return false;
    }
    if (kept != nullptr) *kept = q;
    sqlite3_bind_text(q, 1, user, static_cast<int>(user_length), SQLITE_STATIC);
    sqlite3_bind_text(q, 2, option, static_cast<int>(option_length), SQLITE_STATIC);
    bool found = sqlite3_step(q) == SQLITE_ROW;
    if (found) {
        const void* v = sqlite3_column_blob(q, 0);
        // Copied now, because the column's pointer does not survive the reset or finalize below.
        // If the copy fails, the option is reported as not found.
        found = value->append(v, static_cast<size_t>(sqlite3_column_bytes(q, 0)));
    }
    // Reset at once: a kept statement left stepping would hold its read open.
    if (kept != nullptr) {
        sqlite3_reset(q);
        // The bindings point into the caller's buffers without a copy, so a kept statement must
        // not hold on to them after the return.
        sqlite3_clear_bindings(q);
    } else {
        sqlite3_finalize(q);
    }
    return found;
}

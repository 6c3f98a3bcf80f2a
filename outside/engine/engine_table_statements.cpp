// The server's table definitions (engine_table_statements.h): a token
// reader over the client's text, one reading per statement form giving the
// SQLite text and the records, and the records that wait per connection
// until their statement has run. Names in the records are the names as
// read (quotes undone); the side store's tables compare them without
// regard to case (engine_catalog_tables.h).
#include "outside/engine/engine_table_statements.h"

#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <deque>
#include <utility>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_catalog.h"
#include "outside/engine/engine_catalog_objects.h"
#include "outside/engine/engine_dialect.h"
#include "outside/engine/engine_dialect_reader.h"
#include "outside/engine/engine_file_statements.h"
#include "utils/ut_alloc.h"
#include "utils/ut_str.h"

// The state one connection keeps between reading a definition and running it.
// engine_table_statement files a statement's text with its records through
// engine_table_statements_await, and engine_table_statements_done finds them again by that same
// text. The text is the only link between the two, so it has to be handed to SQLite just as it was
// filed.
struct a_engine_table_statements : public c_utils_base {
    // Borrowed: detach frees this struct and leaves the handle open. The catalogue lookups and the
    // records both run on it.
    sqlite3* db = nullptr;
    // SQLite text -> records, the latest last; a prepared statement may run
    // later or more than once, so entries stay until they are pushed out.
    std::deque<std::pair<std::string, std::string>> pending;
    // Numbers the no-op statements that stand in for definitions with no SQLite text. It is raised
    // before use, so the first is "WHERE 1 = 0" and the next "WHERE 2 = 0"; without the number,
    // two waiting no-ops would share one text and the later one's records would replace the
    // earlier one's in `pending`.
    uint64_t count = 0;
};

namespace {

// Entries kept for statements prepared and not yet run.
constexpr size_t kPendingMax = 64;
// Past this, a statement is none of ours (SQLite reports what it makes of it).
constexpr size_t kTokensMax = 100000;
// The hash limit a table or index has when no clause names one.
constexpr int kDefaultHashLimit = 10;

// A token as an offset and a length into the client's text, with no copy of its bytes.
struct a_token {
    size_t at;
    size_t n;
};

// What the reading needs to know of the database; without one, nothing is
// known and everything is taken.
struct a_user_type {
    std::string base;
    std::string nulls;
    bool has_default = false;
    std::string dflt;
    bool has_check = false;
    std::string check;
    bool stored = false;  // a CREATE DOMAIN type, not a setting's
};

// The questions a reading asks of the database. Without a handle the answers are those that let a
// reading go on: tables and views exist and SQL is accepted, while indexes, domains and user types
// are not found. A query that cannot be prepared counts as no rows, and the sqlite3_finalize that
// follows takes the null statement without harm.
class c_lookup {
public:
    explicit c_lookup(sqlite3* db) : db_(db) {}
    // Fills `out` only when a row is found. NULL and an empty text both arrive as "" in the
    // strings, so has_default and has_check carry the difference and must be asked before dflt or
    // check is used.
    bool user_type(const std::string& name, a_user_type* out) const {
        if (db_ == nullptr) return false;
        sqlite3_stmt* q = nullptr;
        bool found = false;
        if (sqlite3_prepare_v2(db_,
                               "SELECT base_type_str, nulls, \"default\", \"check\", type_id >= 200 FROM"
                               " temp.SYSUSERTYPE WHERE type_name = ?1 COLLATE NOCASE",
                               -1, &q, nullptr) == SQLITE_OK) {
            // SQLITE_STATIC leaves the name uncopied, which holds because the statement is
            // finalized before the caller's string can go away.
            sqlite3_bind_text(q, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
            if (sqlite3_step(q) == SQLITE_ROW) {
                found = true;
                out->base = text_of(q, 0);
                out->nulls = text_of(q, 1);
                out->has_default = sqlite3_column_type(q, 2) != SQLITE_NULL;
                out->dflt = text_of(q, 2);
                out->has_check = sqlite3_column_type(q, 3) != SQLITE_NULL;
                out->check = text_of(q, 3);
                // The query's type_id >= 200 matches the numbering in create_domain, whose first
                // domain gets 199 + 1 = 200. Changing one without the other would make column()
                // treat domains as settings' types.
                out->stored = sqlite3_column_int(q, 4) != 0;
            }
        }
        sqlite3_finalize(q);
        return found;
    }
    // Whether SQLite takes the text as it stands (a definition is only
    // prepared, never run).
    bool accepts(const std::string& sql) const {
        // With no database there is nothing to ask, so the text passes; engine_table_statement
        // calls this only with a handle and uses a refusal to try the lean text.
        if (db_ == nullptr) return true;
        sqlite3_stmt* q = nullptr;
        const bool ok = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &q, nullptr) == SQLITE_OK;
        sqlite3_finalize(q);
        return ok;
    }
    bool table_exists(const std::string& table) const {
        return db_ == nullptr ||
               count("SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE",
                     table) > 0;
    }
    // A table or a view (both take comments).
    bool relation_exists(const std::string& name) const {
        return db_ == nullptr ||
               count("SELECT count(*) FROM main.sqlite_master WHERE type IN ('table', 'view') AND name = ?1"
                     " COLLATE NOCASE",
                     name) > 0;
    }
    bool index_exists(const std::string& index) const {
        // Without a database the answer is "no", which lets add_unique settle on its first
        // candidate name instead of running through its whole loop.
        return db_ != nullptr &&
               count("SELECT count(*) FROM main.sqlite_master WHERE type = 'index' AND name = ?1 COLLATE NOCASE",
                     index) > 0;
    }
    bool domain_exists(const std::string& name) const {
        return db_ != nullptr &&
               count("SELECT count(*) FROM temp.SYSUSERTYPE WHERE type_name = ?1 COLLATE NOCASE", name) > 0;
    }
    // The primary key's columns in key order.
    std::vector<std::string> primary_key(const std::string& table) const {
        std::vector<std::string> out;
        sqlite3_stmt* q = nullptr;
        if (db_ != nullptr &&
            sqlite3_prepare_v2(db_, "SELECT name FROM pragma_table_info(?1, 'main') WHERE pk > 0 ORDER BY pk", -1,
                               &q, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(q, 1, table.c_str(), static_cast<int>(table.size()), SQLITE_STATIC);
            while (sqlite3_step(q) == SQLITE_ROW) out.push_back(text_of(q, 0));
        }
        sqlite3_finalize(q);
        return out;
    }
    bool has_db() const { return db_ != nullptr; }
    sqlite3* db() const { return db_; }

private:
    // sqlite3_column_text gives a null pointer for an SQL NULL, which a std::string cannot be made
    // from, so it becomes "".
    static std::string text_of(sqlite3_stmt* q, int i) {
        const unsigned char* t = sqlite3_column_text(q, i);
        return t != nullptr ? reinterpret_cast<const char*>(t) : "";
    }
    // Gives 0 when the query cannot be prepared or has no row, so a failed lookup reads as "does
    // not exist".
    int count(const char* sql, const std::string& name) const {
        sqlite3_stmt* q = nullptr;
        int n = 0;
        if (sqlite3_prepare_v2(db_, sql, -1, &q, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(q, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
            if (sqlite3_step(q) == SQLITE_ROW) n = sqlite3_column_int(q, 0);
        }
        sqlite3_finalize(q);
        return n;
    }
    sqlite3* db_;
};

// A text as an SQL literal; NULL for none.
std::string lit(const std::string& s) {
    // Doubles each single quote, so it's becomes 'it''s'. The records are put together as SQL text
    // and run without bound values, so a name or text from the client has to pass through here to
    // stay one literal.
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}
// `given` decides, not the text: an empty default or remark that was written stays '' and is not
// turned into NULL.
std::string lit_or_null(bool given, const std::string& s) { return given ? lit(s) : "NULL"; }
// A name as an SQL identifier.
std::string ident(const std::string& s) {
    // The same doubling for double quotes: a"b becomes "a""b". Quoting also lets a name with
    // blanks, such as add_unique's index names, stand as one identifier.
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Narrows a half-open range from both ends, so a text of blanks alone gives "". The casts matter
// because isspace is undefined for negative char values.
std::string trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// The statement's tokens (blanks and comments left out); the server's
// literals (a backslash escapes).
class c_tokens {
public:
    // Only the pointer is kept, so the client's text must outlive this object and everything that
    // reads through it.
    c_tokens(const char* text, size_t length) : p_(text) {
        engine_dialect::c_reader r(text, length, true);
        // The reader steps token by token, and the position has to be stored before skip() moves
        // on. Literals and quoted names come as single tokens, so a ")" or a comma inside one
        // never counts in close_of or elements.
        while (!r.end() && t_.size() < kTokensMax) {
            const size_t k = r.token();
            const char c = r.peek();
            const bool blank = isspace(static_cast<unsigned char>(c)) != 0;
            if (!blank && !r.comment()) t_.push_back({r.at(), k});
            r.skip(k);
        }
        // False when the loop stopped at kTokensMax. Callers then leave the statement alone, since
        // a cut token list could look like a shorter, valid definition.
        complete_ = r.end();
        // A trailing ";" ends the statement.
        while (!t_.empty() && is(t_.size() - 1, ';')) t_.pop_back();
    }
    bool complete() const { return complete_; }
    size_t size() const { return t_.size(); }
    // An index past the end answers false here and in the tests below, so the readings can look
    // several tokens ahead without checking the size first.
    bool word(size_t i) const { return i < t_.size() && engine_dialect::word_char(p_[t_[i].at]); }
    // The lengths must agree as well as the letters, so "in" does not match "index". Case is
    // ignored.
    bool kw(size_t i, const char* w) const {
        return word(i) && strlen(w) == t_[i].n && ut_strnicmp(p_ + t_[i].at, w, t_[i].n) == 0;
    }
    bool is(size_t i, char c) const { return i < t_.size() && t_[i].n == 1 && p_[t_[i].at] == c; }
    bool literal(size_t i) const { return i < t_.size() && p_[t_[i].at] == '\''; }
    // Looks at the first character only; a caller that needs a bounded value checks the length
    // itself, as hash_clause does.
    bool number(size_t i) const { return i < t_.size() && isdigit(static_cast<unsigned char>(p_[t_[i].at])); }
    // A name: a plain word or a quoted name with its quotes undone.
    bool name(size_t i, std::string* out) const {
        if (i >= t_.size()) return false;
        const char* s = p_ + t_[i].at;
        const size_t n = t_[i].n;
        if (word(i)) {
            out->assign(s, n);
            return true;
        }
        if (s[0] != '"' && s[0] != '[' && s[0] != '`') return false;
        const char close = s[0] == '[' ? ']' : s[0];
        // The closing mark must be present and must not be the opening one itself, hence at least
        // two characters.
        if (n < 2 || s[n - 1] != close) return false;
        out->clear();
        for (size_t j = 1; j + 1 < n; ++j) {
            out->push_back(s[j]);
            // A doubled closing mark stands for one: for "a""b" the first inner quote is kept and
            // the second skipped, giving a"b. The bound j + 2 < n keeps the final mark out of the
            // pair. Names in brackets have no such doubling and are copied as they are.
            if (s[j] == close && close != ']' && j + 2 < n && s[j + 1] == close) ++j;
        }
        // An empty quoted name is no name, so a caller may look at the first character of a name
        // it was given. add_foreign_key, where "" has a meaning, tests for it before coming here.
        return !out->empty();
    }
    // The matching ")" of the "(" at i; 0 when there is none.
    size_t close_of(size_t i) const {
        // 0 can mean "none" because a match always lies after i. Nested groups are counted: in "(
        // a ( b ) )" the first "(" gives index 5, not 4.
        if (!is(i, '(')) return 0;
        int depth = 0;
        for (size_t j = i; j < t_.size(); ++j) {
            if (is(j, '(')) ++depth;
            if (is(j, ')') && --depth == 0) return j;
        }
        return 0;
    }
    // The text from token a to token b, both included, as written.
    std::string raw(size_t a, size_t b) const {
        // Copies the client's bytes from the start of a to the end of b, with the blanks and
        // comments between them. A backward range, as for the inside of "()", gives "".
        if (a > b || b >= t_.size()) return "";
        return std::string(p_ + t_[a].at, t_[b].at + t_[b].n - t_[a].at);
    }
    std::string raw(size_t i) const { return raw(i, i); }
    // A literal's bytes by the server's rules.
    bool literal_value(size_t i, std::string* out) const {
        if (!literal(i)) return false;
        c_engine_buf bytes;
        size_t at = t_[i].at;
        // The reading is limited to the token's own end, and `at` is a copy, so the token's stored
        // position does not change.
        if (!engine_read_literal(p_, t_[i].at + t_[i].n, &at, &bytes)) return false;
        // A NUL would end the record's text where SQLite reads it.
        if (!bytes.empty() && memchr(bytes.data(), 0, bytes.size()) != nullptr) return false;
        out->assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    }

private:
    // Not owned; the offsets in t_ mean nothing without it.
    const char* p_;
    std::vector<a_token> t_;
    bool complete_ = true;
};

// ---- Readings ----

// [owner .] name at *i; *i past it.
bool qualified(const c_tokens& t, size_t* i, std::string* owner, std::string* name) {
    // For "dba . orders (" with *i at dba it gives owner dba, name orders and *i at the "(". A
    // third part after another dot is refused. When it returns false *i has not moved, though
    // `name` may already have been written.
    std::string a;
    if (!t.name(*i, &a)) return false;
    if (t.is(*i + 1, '.')) {
        if (!t.name(*i + 2, name) || t.is(*i + 3, '.')) return false;
        *owner = a;
        *i += 3;
        return true;
    }
    owner->clear();
    *name = a;
    *i += 1;
    return true;
}

// The names of SQLite's own schemas, which stay SQLite's statements.
bool sqlite_schema(const std::string& owner) {
    return ut_stricmp(owner.c_str(), "main") == 0 || ut_stricmp(owner.c_str(), "temp") == 0 ||
           ut_stricmp(owner.c_str(), "zrcat") == 0;
}

// A hash clause at *i ("WITH TRIES", "WITH HASH SIZE n", "WITH COMPARISONS,
// HASH SIZE n"): its limit (the writer's bits read backwards); false with
// *i unmoved when there is none.
bool hash_clause(const c_tokens& t, size_t* i, int* limit) {
    if (!t.kw(*i, "with")) return false;
    size_t j = *i + 1;
    // Reads "HASH SIZE n" at k without moving anything, so the two clause forms that contain it
    // can share it. The caller adds the tokens itself.
    auto size_at = [&](size_t k, int* out) {
        if (!t.kw(k, "hash") || !t.kw(k + 1, "size") || !t.number(k + 2)) return false;
        const std::string n = t.raw(k + 2);
        // Five digits at most keep atoi well inside an int. Only the low eight bits are kept,
        // which leaves 0x1000 and 0x2000 free for the flags: WITH HASH SIZE 10 gives 10, WITH
        // COMPARISONS, HASH SIZE 10 gives 0x100a (4106) and WITH TRIES gives 0x3000.
        if (n.size() > 5) return false;
        *out = atoi(n.c_str()) & 0xff;
        return true;
    };
    int size = 0;
    if (t.kw(j, "tries")) {
        *limit = 0x3000;
        *i = j + 1;
        return true;
    }
    // Six tokens in all: WITH, COMPARISONS, the comma, HASH, SIZE and the number. That comma is
    // the one elements() must not split at.
    if (t.kw(j, "comparisons") && t.is(j + 1, ',') && size_at(j + 2, &size)) {
        *limit = 0x1000 | size;
        *i = j + 5;
        return true;
    }
    if (size_at(j, &size)) {
        *limit = size;
        *i = j + 3;
        return true;
    }
    return false;
}

// The names in a column list "(a [ASC|DESC], b, ...)" from the "(" at i to
// its ")" at end.
bool column_names(const c_tokens& t, size_t open, size_t end, std::vector<std::string>* names,
                  std::vector<bool>* descending = nullptr) {
    // Takes plain names with an optional direction and nothing else. COLLATE or an expression
    // gives false, which most callers use to leave the statement to SQLite. An empty list is false
    // too. Names read before a failure stay in `names`, so it counts only after true.
    size_t j = open + 1;
    while (j < end) {
        std::string n;
        if (!t.name(j, &n)) return false;
        ++j;
        bool desc = false;
        // The second test both finds out which word it was and steps past it.
        if (t.kw(j, "asc") || t.kw(j, "desc")) desc = t.kw(j++, "desc");
        names->push_back(n);
        if (descending != nullptr) descending->push_back(desc);
        if (j < end && !t.is(j++, ',')) return false;
    }
    return !names->empty();
}

// Gives an SQL expression, not JSON: for a and b the text json_array('a', 'b'), which SQLite turns
// into ["a","b"] when the record runs. That leaves JSON's escaping to SQLite.
std::string json_names(const std::vector<std::string>& names) {
    std::string out = "json_array(";
    for (size_t i = 0; i < names.size(); ++i) out += (i != 0 ? ", " : "") + lit(names[i]);
    return out + ")";
}

// One constraint on its way to zr_constraints. The readings build it with brace lists in field
// order (type, name, column, columns, index, role, check), so a field added or moved here has to
// be followed in each of those lists.
struct a_constraint {
    char type;                  // C column check, T table check, P, U, F
    std::string name;           // empty: the system names it "ZRV" + its number
    std::string column;         // C
    std::vector<std::string> columns;  // U; F of CREATE TABLE (SQLite's own key)
    std::string index;          // U made by ALTER TABLE
    std::string role;           // F of ALTER TABLE (a kept key)
    std::string check;          // C, T
};

// One constraint's record: its number the next of the side store's.
std::string constraint_record(const std::string& table, const a_constraint& c) {
    // The inner SELECT is an aggregate and so gives one row even for an empty table: n is then 1
    // and an unnamed constraint becomes ZRV1. The same n serves as number and name. Records run
    // one after another, so each constraint of a table sees the number the one before it took.
    const std::string type(1, c.type);
    return "INSERT INTO zrcat.zr_constraints(constraint_id, table_name, constraint_type, column_name, columns,"
           " index_name, role, constraint_name, check_defn) SELECT n, " +
           lit(table) + ", " + lit(type) + ", " + lit_or_null(!c.column.empty(), c.column) + ", " +
           (c.columns.empty() ? std::string("NULL") : json_names(c.columns)) + ", " +
           lit_or_null(!c.index.empty(), c.index) + ", " + lit_or_null(!c.role.empty(), c.role) + ", " +
           (c.name.empty() ? std::string("'ZRV' || n") : lit(c.name)) + ", " +
           lit_or_null(c.type == 'C' || c.type == 'T', c.check) +
           " FROM (SELECT coalesce(max(constraint_id), 0) + 1 AS n FROM zrcat.zr_constraints);\n";
}

std::string dbspace_record(const std::string& dbspace) {
    // No dbspace gives no record, so callers can append the result without asking. A named one is
    // added only when no row has that name, compared without regard to case.
    if (dbspace.empty()) return "";
    return "INSERT INTO zrcat.SYSFILE(file_id, file_name, dbspace_name) SELECT (SELECT coalesce(max(file_id), 0) + 1"
           " FROM zrcat.SYSFILE), NULL, " +
           lit(dbspace) + " WHERE NOT EXISTS (SELECT 1 FROM zrcat.SYSFILE WHERE dbspace_name = " + lit(dbspace) +
           " COLLATE NOCASE);\n";
}

// A unique constraint of CREATE TABLE with a hash clause or CLUSTERED: its
// index is SQLite's own (the lowest over the same columns), named only
// once the table is made, so the record finds it then.
std::string unique_index_record(const std::string& table, const std::vector<std::string>& names, int hash,
                                bool clustered) {
    // Finds the index by its column list: the key columns SQLite reports and the names as read are
    // both made into a lower-case JSON array and compared, so UNIQUE (A, B) matches '["a","b"]'.
    // Origin 'u' leaves out primary keys and indexes made by CREATE INDEX; cid >= 0 leaves out the
    // rowid and expressions. When nothing matches, nothing is inserted.
    return "INSERT OR REPLACE INTO zrcat.zr_index_defs(index_name, table_name, kind, hash_limit, dbspace, clustered)"
           " SELECT x.name, " +
           lit(table) + ", NULL, " + std::to_string(hash) + ", NULL, " + (clustered ? "1" : "0") +
           " FROM pragma_index_list(" + lit(table) +
           ", 'main') l JOIN main.sqlite_master x ON x.type = 'index' AND x.name = l.name WHERE l.origin = 'u' AND"
           " (SELECT json_group_array(lower(xi.name)) FROM pragma_index_xinfo(l.name) xi WHERE xi.\"key\" = 1 AND"
           " xi.cid >= 0) = lower(" +
           json_names(names) + ") ORDER BY x.rowid LIMIT 1;\n";
}

// A check's text as the catalogue keeps it: "check (" the condition ")".
std::string check_text(const c_tokens& t, size_t open, size_t close) {
    // CHECK ( price > 0 ) becomes "check (price > 0)": the blanks next to the parentheses go and
    // the condition's own text stays.
    return "check (" + trimmed(t.raw(open + 1, close - 1)) + ")";
}

// A default's SQLite form, or empty when SQLite cannot hold it (the
// catalogue keeps the text).
std::string sqlite_default(const c_tokens& t, size_t a, size_t b) {
    std::string words;
    // Joins the tokens in upper case with single blanks, so "current   timestamp" can be compared
    // as CURRENT TIMESTAMP. The first token that is no word empties the list, which sends the
    // default to the last line as it was written.
    for (size_t k = a; k <= b; ++k) {
        if (!t.word(k)) {
            words.clear();
            break;
        }
        std::string w = t.raw(k);
        for (char& c : w) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        words += (k != a ? " " : "") + w;
    }
    if (words == "CURRENT TIMESTAMP" || words == "CURRENT_TIMESTAMP" || words == "TIMESTAMP" ||
        words == "CURRENT UTC TIMESTAMP" || words == "UTC TIMESTAMP")
        return "CURRENT_TIMESTAMP";
    if (words == "CURRENT DATE" || words == "CURRENT_DATE") return "CURRENT_DATE";
    if (words == "CURRENT TIME" || words == "CURRENT_TIME") return "CURRENT_TIME";
    if (words == "NULL") return "NULL";
    if (words == "TRUE" || words == "FALSE") return t.raw(a);
    // The server's other words (AUTOINCREMENT, CURRENT USER, ...) are no
    // constant SQLite knows; any other text it may take as it stands.
    if (!words.empty()) return a == b && t.number(a) ? t.raw(a) : "";
    // Reached when some token was not a word: 'abc', -1, (1 + 2) or a call with arguments.
    return t.raw(a, b);
}

// A default SQLite surely takes: a literal, a number, NULL, a time.
bool plain_default(const std::string& s) {
    // Judges by the beginning of sqlite_default's result. Expressions in parentheses, calls, TRUE
    // and FALSE are not plain, so they go into the full text but not into the lean one.
    return !s.empty() && s[0] != '(' && (s[0] == '\'' || s[0] == '-' || s[0] == '+' ||
                                         isdigit(static_cast<unsigned char>(s[0])) || s == "NULL" ||
                                         s.compare(0, 8, "CURRENT_") == 0);
}

// Words that end a column's type or default.
bool clause_word(const c_tokens& t, size_t i) {
    // These words stop both the type in column() and a value in value_end. A new column clause has
    // to be added here as well, or its word would be swallowed by the type or default before it.
    static const char* const kWords[] = {"not",       "null",    "default", "compute", "check",   "constraint",
                                         "primary",   "unique",  "references", "collate", "identity", "clustered"};
    for (const char* w : kWords)
        if (t.kw(i, w)) return true;
    return false;
}

// The table elements' ranges: split at the commas at depth 0 between
// `open` and `close`, except the comma inside "WITH COMPARISONS, HASH SIZE".
std::vector<std::pair<size_t, size_t>> elements(const c_tokens& t, size_t open, size_t close) {
    // Ranges are half-open token indexes. "(a int, b numeric(8,2))" gives {1, 3} and {4, 11}: the
    // comma in numeric(8,2) is at depth 1 and does not split. A trailing comma leaves a last range
    // whose ends are equal, which create_table skips.
    std::vector<std::pair<size_t, size_t>> out;
    int depth = 0;
    size_t start = open + 1;
    for (size_t j = open + 1; j < close; ++j) {
        if (t.is(j, '(')) ++depth;
        if (t.is(j, ')')) --depth;
        if (depth == 0 && t.is(j, ',') && !(t.kw(j - 1, "comparisons") && t.kw(j + 1, "hash"))) {
            out.push_back({start, j});
            start = j + 1;
        }
    }
    out.push_back({start, close});
    return out;
}

// Reads one statement once. read() picks the form and fills the fields below, and
// engine_table_statement then decides which text runs and files the records. Some forms append to
// `records`, so an object must not be used for a second statement. A form may give up after
// filling some fields, so they count only when read() returned 1.
class c_reading {
public:
    c_reading(const c_tokens& t, const c_lookup& look, const std::string& user) : t_(t), look_(look), user_(user) {}
    std::string sql;      // SQLite's text (before the dialect's literals)
    // A second choice, tried when SQLite refuses `sql`. What it leaves out is still in `records`,
    // so the catalogue describes the table as the client defined it. Forms with nothing to leave
    // out set it equal to `sql`.
    std::string lean;     // the same without the checks and defaults SQLite might refuse
    std::string records;  // what the side store gets after it ran
    // Set for CREATE TABLE and ALTER TABLE only; the index and domain forms keep an owner in a
    // variable of their own, so no user is made for it.
    std::string owner;    // a user the statement names as owner
    // SQLite cannot run the text as written: `sql` must run instead (else
    // the text runs as the client wrote it, and the log keeps it so).
    bool rewritten = false;
    std::string why;
    // Syntax errors keep this pair. fail() replaces it for a missing table (-141, 42W33) and an
    // existing domain (-110, 52W07).
    int32_t code = -131;
    const char* state = "42W04";

    // 1 read, 0 not ours, -1 an error (why).
    int read() {
        // The forms are told apart by their first words. A form that meets something only SQLite
        // knows returns 0 instead of an error, so SQLite's own syntax keeps working unchanged.
        if (t_.kw(0, "create")) return create();
        if (t_.kw(0, "alter") && t_.kw(1, "table")) return alter();
        if (t_.kw(0, "comment") && t_.kw(1, "on")) return comment();
        return 0;
    }

private:
    // Past a value from `from` (its first token whatever it is, then up to
    // the next clause word, groups whole) before `end`; 0 when there is
    // none or a group does not close before `end`.
    size_t value_end(size_t from, size_t end) const {
        // The first token is taken before any test because it may be a clause word itself: in
        // DEFAULT NULL NOT NULL the value is the first NULL and the end is at NOT. The result is
        // one past the value and so greater than `from`, which leaves 0 free to mean failure.
        size_t j = from;
        do {
            if (j >= end) return 0;
            if (t_.is(j, '(')) {
                const size_t c = t_.close_of(j);
                // A group that closes beyond `end` would carry the value into the next element.
                if (c == 0 || c >= end) return 0;
                j = c + 1;
            } else {
                ++j;
            }
        } while (j < end && !clause_word(t_, j));
        return j;
    }

    // Returns -1 so that a reading can report and leave in one statement.
    int fail(const std::string& what, int32_t c = -131, const char* s = "42W04") {
        why = what;
        code = c;
        state = s;
        return -1;
    }

    int create() {
        size_t i = 1;
        std::string kind = "BASE";
        bool proxy = false;
        if (t_.kw(i, "global") && t_.kw(i + 1, "temporary")) {
            kind = "GBL TEMP";
            i += 2;
        } else if (t_.kw(i, "local") && t_.kw(i + 1, "temporary")) {
            kind = "LCL TEMP";
            i += 2;
        } else if (t_.kw(i, "existing")) {
            proxy = true;
            ++i;
        }
        if (t_.kw(i, "table")) return create_table(i + 1, kind, proxy);
        // The words before TABLE belong to tables alone; with anything else after them the
        // statement is left to SQLite. Plain CREATE TEMPORARY TABLE gets no kind above and ends at
        // 0 as well.
        if (kind != "BASE" || proxy) return 0;
        if (t_.kw(i, "domain") || t_.kw(i, "datatype")) return create_domain(i + 1);
        bool unique = false, clustered = false;
        if (t_.kw(i, "unique")) {
            unique = true;
            ++i;
        }
        if (t_.kw(i, "clustered")) {
            clustered = true;
            ++i;
        }
        if (t_.kw(i, "index")) return create_index(i + 1, unique, clustered);
        return 0;
    }

    // ---- CREATE TABLE ----

    struct a_column {
        std::string name;
        // Holds the name as the client quoted it, the type and the clauses SQLite gets; `lean` is
        // built beside it without checks and doubtful defaults.
        std::string sqlite;  // its SQLite definition
        std::string lean;
        bool has_default = false;
        std::string dflt;
        bool computed = false;
        std::string user_type;
    };

    // A unique constraint whose index needs a row in zr_index_defs. One with the default hash
    // limit and no CLUSTERED has nothing to record there.
    struct a_unique_index {
        std::vector<std::string> names;
        int hash;
        bool clustered;
    };

    // Collects three things side by side: the SQLite text (parts), its reduced form (lean_parts)
    // and the constraints and columns for the records. Only at the end, when each element has been
    // read, are `sql`, `lean` and `records` put together.
    int create_table(size_t i, const std::string& kind, bool proxy) {
        if (t_.kw(i, "if")) return 0;
        std::string table;
        if (!qualified(t_, &i, &owner, &table)) return 0;
        // Tables in SQLite's own schemas and names that begin with # are not recorded. table[0]
        // can be read because a name is never empty.
        if (sqlite_schema(owner) || table[0] == '#') return 0;
        const size_t close = t_.close_of(i);
        if (close == 0) return 0;
        // Marks what the text SQLite gets will lack: the owner, the kind of table and anything
        // after the closing parenthesis. The elements below add their own reasons.
        rewritten = !owner.empty() || kind != "BASE" || proxy || close + 1 < t_.size();
        // The table's own records.
        std::string dbspace, location;
        int last_page = 0;
        // No step in the loop header: each branch moves j past its clause. After ") IN space1 ON
        // COMMIT DELETE ROWS" j goes forward by 2, then by 4, and ends the loop.
        for (size_t j = close + 1; j < t_.size();) {
            if (t_.kw(j, "in") && t_.name(j + 1, &dbspace)) {
                j += 2;
            } else if (t_.kw(j, "on") && t_.kw(j + 1, "commit") && t_.kw(j + 3, "rows") &&
                       (t_.kw(j + 2, "preserve") || t_.kw(j + 2, "delete"))) {
                // DELETE ROWS is kept as 1 and PRESERVE ROWS as 0; NOT TRANSACTIONAL below sets 3.
                // With several such clauses the last one stands.
                last_page = t_.kw(j + 2, "delete") ? 1 : 0;
                j += 4;
            } else if (t_.kw(j, "not") && t_.kw(j + 1, "transactional")) {
                last_page = 3;
                j += 2;
            } else if (t_.kw(j, "at") && t_.literal_value(j + 1, &location)) {
                j += 2;
            } else {
                // A clause such as WITHOUT ROWID is SQLite's own, and rebuilding the table from
                // `parts` would lose it, so the whole statement is left to SQLite.
                return 0;
            }
        }
        if (proxy && location.empty()) return fail("Syntax error: EXISTING TABLE without AT");
        std::vector<a_column> columns;
        std::vector<std::string> parts, lean_parts;
        std::vector<a_constraint> constraints;
        int pk_hash = kDefaultHashLimit;
        bool pk_clustered = false;
        std::string pctfree;
        std::vector<a_unique_index> unique_indexes;
        // The table-level forms are tried first and whatever is left is read as a column. Each
        // branch that adds to `parts` must add to `lean_parts` too, except for a check, or the
        // second text would lose a column or key.
        for (const auto& [a, b] : elements(t_, i, close)) {
            if (a == b) {
                rewritten = true;  // an empty element (a trailing comma)
                continue;
            }
            std::string name;
            size_t j = a;
            if (t_.kw(j, "constraint")) {
                if (!t_.name(j + 1, &name)) return fail("Syntax error: CONSTRAINT without a name");
                j += 2;
                // The name goes into the constraint's record and not into SQLite's text, so the
                // text has to be the rebuilt one.
                rewritten = true;
            }
            // Just these two tokens make the clause. A column named pctfree has a type after its
            // name, not a number, and goes on to column().
            if (t_.kw(j, "pctfree") && t_.number(j + 1) && j + 2 == b && name.empty()) {
                pctfree = t_.raw(j + 1);
                rewritten = true;
                continue;
            }
            if (t_.kw(j, "primary") && t_.kw(j + 1, "key")) {
                j += 2;
                if (t_.kw(j, "clustered")) {
                    pk_clustered = true;
                    ++j;
                }
                const size_t end = t_.close_of(j);
                std::vector<std::string> names;
                if (end == 0 || !column_names(t_, j, end, &names)) return 0;  // SQLite's own (COLLATE ...)
                size_t k = end + 1;
                // hash_clause stands first so that it always runs and moves k past its clause;
                // with the operands swapped, CLUSTERED would skip it and the next test would see
                // tokens left over.
                if (hash_clause(t_, &k, &pk_hash) || pk_clustered) rewritten = true;
                if (k != b) return 0;  // SQLite's own (ON CONFLICT ...)
                parts.push_back("PRIMARY KEY " + t_.raw(j, end));
                lean_parts.push_back(parts.back());
                constraints.push_back({'P', name, "", names, "", "", ""});
                continue;
            }
            if (t_.kw(j, "unique") && (t_.is(j + 1, '(') || t_.kw(j + 1, "clustered"))) {
                ++j;
                const bool clustered = t_.kw(j, "clustered");
                if (clustered) {
                    ++j;
                    rewritten = true;
                }
                const size_t end = t_.close_of(j);
                std::vector<std::string> names;
                if (end == 0 || !column_names(t_, j, end, &names)) return 0;
                size_t k = end + 1;
                int hash = kDefaultHashLimit;
                if (hash_clause(t_, &k, &hash)) rewritten = true;
                if (k != b) return 0;
                parts.push_back("UNIQUE " + t_.raw(j, end));
                lean_parts.push_back(parts.back());
                constraints.push_back({'U', name, "", names, "", "", ""});
                // A plain UNIQUE needs only its constraint record; the hash limit or CLUSTERED has
                // to be attached to SQLite's index as well.
                if (hash != kDefaultHashLimit || clustered) unique_indexes.push_back({names, hash, clustered});
                continue;
            }
            if (t_.kw(j, "check") && t_.is(j + 1, '(')) {
                const size_t end = t_.close_of(j + 1);
                if (end == 0) return fail("Syntax error: CHECK");
                if (end + 1 != b) return 0;
                // The check goes into `parts` alone. If SQLite cannot compile its condition, the
                // lean text makes the table without it and the record below still keeps it.
                parts.push_back("CHECK " + t_.raw(j + 1, end));
                constraints.push_back({'T', name, "", {}, "", "", check_text(t_, j + 1, end)});
                continue;
            }
            if (t_.kw(j, "foreign") && t_.kw(j + 1, "key")) {
                // SQLite's own key: it holds and enforces it; the
                // catalogue has its constraint, found by its columns.
                parts.push_back(t_.raw(j, b - 1));
                lean_parts.push_back(parts.back());
                std::vector<std::string> names;
                // Without a readable column list no constraint is recorded, but the key itself is
                // already in `parts` for SQLite to judge.
                const size_t end = t_.is(j + 2, '(') ? t_.close_of(j + 2) : 0;
                if (end != 0 && end < b && column_names(t_, j + 2, end, &names))
                    constraints.push_back({'F', name, "", names, "", "", ""});
                continue;
            }
            // A name was read but none of the table-level constraints followed; a column cannot
            // take it.
            if (!name.empty()) return fail("Syntax error: CONSTRAINT " + name);
            a_column c;
            const int r = column(a, b, &c, &constraints, &pk_clustered, &unique_indexes);
            if (r <= 0) return r;
            parts.push_back(c.sqlite);
            lean_parts.push_back(c.lean);
            columns.push_back(c);
        }
        if (columns.empty()) return fail("Syntax error: a table without columns");
        auto join = [&](const std::vector<std::string>& v) {
            std::string s = "CREATE TABLE " + ident(table) + " (";
            for (size_t k = 0; k < v.size(); ++k) s += (k != 0 ? ", " : "") + v[k];
            return s + ")";
        };
        sql = join(parts);
        lean = join(lean_parts);
        const std::string T = lit(table);
        const std::string creator = owner.empty() ? user_ : owner;
        // The remote server is the location up to its first ";" or ".": 'srv;db;own;tab' gives
        // srv. A location with neither is taken whole.
        std::string server = location.substr(0, location.find_first_of(";."));
        // The deletes come first so that a table made again under an old name does not keep the
        // earlier one's columns, constraints and kept keys. These records wait until the new table
        // has been made, so a failed CREATE leaves the old ones in place.
        records = "DELETE FROM zrcat.zr_table_defs WHERE table_name = " + T +
                  ";\nDELETE FROM zrcat.zr_column_defs WHERE table_name = " + T +
                  ";\nDELETE FROM zrcat.zr_constraints WHERE table_name = " + T +
                  ";\nDELETE FROM zrcat.zr_keys WHERE table_name = " + T +
                  ";\nINSERT OR REPLACE INTO zrcat.zr_creators(name, creator) VALUES (" + T + ", " + lit(creator) +
                  ");\nINSERT INTO zrcat.zr_table_defs(table_name, table_type, last_page, dbspace, pctfree,"
                  " remote_location, remote_server, primary_hash_limit, pk_clustered, replicate) VALUES (" +
                  T + ", " + lit(kind) + ", " + std::to_string(last_page) + ", " +
                  lit_or_null(!dbspace.empty(), dbspace) + ", " + lit_or_null(!pctfree.empty(), pctfree) + ", " +
                  lit_or_null(!location.empty(), location) + ", " + lit_or_null(!location.empty(), server) + ", " +
                  std::to_string(pk_hash) + ", " + (pk_clustered ? "1" : "0") + ", 'N');\n";
        // has_default is 1 for each column, also for one without a default: dflt then holds NULL.
        // COMMENT ON COLUMN writes 0 when it has to make a row that carries remarks alone.
        for (const a_column& c : columns)
            records += "INSERT OR REPLACE INTO zrcat.zr_column_defs(table_name, column_name, has_default, dflt,"
                       " column_type, user_type) VALUES (" +
                       T + ", " + lit(c.name) + ", 1, " + lit_or_null(c.has_default, c.dflt) + ", " +
                       (c.computed ? "'C'" : "'R'") + ", " + lit_or_null(!c.user_type.empty(), c.user_type) +
                       ");\n";
        for (const a_constraint& c : constraints) records += constraint_record(table, c);
        for (const a_unique_index& u : unique_indexes)
            records += unique_index_record(table, u.names, u.hash, u.clustered);
        records += dbspace_record(dbspace);
        return 1;
    }

    // One column definition from a to b (exclusive).
    int column(size_t a, size_t b, a_column* c, std::vector<a_constraint>* constraints, bool* pk_clustered,
               std::vector<a_unique_index>* unique_indexes) {
        // Reads name, type, then clauses in any order. Each clause goes into up to three places:
        // `kept` for SQLite, `lean_kept` for the reduced text and the column or constraint list
        // for the records. 0 leaves the whole CREATE TABLE to SQLite.
        if (!t_.name(a, &c->name)) return 0;
        size_t j = a + 1;
        // Its type: words, dots and groups up to the first clause word.
        const size_t type_start = j;
        // A group is jumped as a whole, so the numbers in numeric(10,2) stay with the type. No
        // tokens at all is allowed, since SQLite takes a column without a type.
        while (j < b && !clause_word(t_, j)) {
            if (t_.is(j, '(')) {
                const size_t end = t_.close_of(j);
                if (end == 0 || end >= b) return fail("Syntax error: in the type of " + c->name);
                j = end + 1;
            } else {
                ++j;
            }
        }
        std::string type = j > type_start ? t_.raw(type_start, j - 1) : "";
        std::string sqlite_type = type;
        a_user_type ut;
        std::string type_name;
        // Only a type of a single token can be a user type; varchar(20) has more and is not looked
        // up.
        if (j == type_start + 1 && t_.name(type_start, &type_name) && look_.user_type(type_name, &ut)) {
            c->user_type = type_name;
            // A domain of CREATE DOMAIN is its base type to SQLite; a
            // setting's type stays as written (its name describes the column).
            if (ut.stored) {
                sqlite_type = ut.base;
                rewritten = true;
            }
        } else if (type.find('.') != std::string::npos && type.find('"') == std::string::npos) {
            // java.lang.Object and its kin: a name SQLite takes.
            sqlite_type = ident(type);
            rewritten = true;
        }
        std::string kept, lean_kept;
        bool nulls_given = false, has_check = false;
        std::string pending_name;
        // pending_name carries a CONSTRAINT name to the clause right after it. That clause either
        // puts it in its record or, like NOT NULL, has none, and the name is dropped at the loop's
        // end so it cannot stick to a later clause.
        while (j < b) {
            if (t_.kw(j, "constraint")) {
                if (!t_.name(j + 1, &pending_name)) return fail("Syntax error: CONSTRAINT without a name");
                j += 2;
                rewritten = true;
                // Skips the clear at the end of the loop, which would throw away the name just
                // read.
                continue;
            }
            if (t_.kw(j, "not") && t_.kw(j + 1, "null")) {
                kept += " NOT NULL";
                lean_kept += " NOT NULL";
                nulls_given = true;
                j += 2;
            } else if (t_.kw(j, "null")) {
                kept += " NULL";
                lean_kept += " NULL";
                nulls_given = true;
                ++j;
            } else if (t_.kw(j, "default")) {
                const size_t from = ++j;
                j = value_end(from, b);
                if (j == 0) return fail("Syntax error: DEFAULT");
                c->has_default = true;
                c->dflt = t_.raw(from, j - 1);
                const std::string s = sqlite_default(t_, from, j - 1);
                // Compared without regard to case, so "default null" can still run as the client
                // wrote it, while "default current timestamp" becomes CURRENT_TIMESTAMP and needs
                // the rebuilt text.
                if (ut_stricmp(s.c_str(), c->dflt.c_str()) != 0) rewritten = true;
                // An empty result, as for DEFAULT CURRENT USER, puts nothing in SQLite's
                // definition; dflt above still keeps the words for the record.
                if (!s.empty()) {
                    kept += " DEFAULT " + s;
                    if (plain_default(s)) lean_kept += " DEFAULT " + s;
                }
            } else if (t_.kw(j, "identity")) {
                rewritten = true;
                // IDENTITY is recorded as the default "autoincrement", the same as if DEFAULT
                // AUTOINCREMENT had been written. SQLite's text gets nothing for it.
                c->has_default = true;
                c->dflt = "autoincrement";
                ++j;
            } else if (t_.kw(j, "compute") && t_.is(j + 1, '(')) {
                const size_t end = t_.close_of(j + 1);
                if (end == 0 || end >= b) return fail("Syntax error: COMPUTE");
                // SQLite gets an ordinary column. The expression goes into dflt, and `computed`
                // makes the record's column_type 'C' instead of 'R'.
                rewritten = true;
                c->has_default = true;
                c->computed = true;
                c->dflt = trimmed(t_.raw(j + 2, end - 1));
                j = end + 1;
            } else if (t_.kw(j, "check") && t_.is(j + 1, '(')) {
                const size_t end = t_.close_of(j + 1);
                if (end == 0 || end >= b) return fail("Syntax error: CHECK");
                kept += " CHECK " + t_.raw(j + 1, end);
                constraints->push_back({'C', pending_name, c->name, {}, "", "", check_text(t_, j + 1, end)});
                // Keeps the user type's check from being added below: the column's own takes its
                // place.
                has_check = true;
                pending_name.clear();
                j = end + 1;
                continue;
            } else if (t_.kw(j, "primary") && t_.kw(j + 1, "key")) {
                j += 2;
                std::string key = " PRIMARY KEY";
                // ASC, DESC and AUTOINCREMENT are SQLite's words and stay in the key's text;
                // CLUSTERED is not, and becomes a flag of the table.
                while (j < b && (t_.kw(j, "asc") || t_.kw(j, "desc") || t_.kw(j, "clustered") ||
                                 t_.kw(j, "autoincrement"))) {
                    if (t_.kw(j, "clustered")) {
                        *pk_clustered = true;
                        rewritten = true;
                    } else {
                        key += " " + t_.raw(j);
                    }
                    ++j;
                }
                kept += key;
                lean_kept += key;
                constraints->push_back({'P', pending_name, "", {c->name}, "", "", ""});
            } else if (t_.kw(j, "unique")) {
                ++j;
                if (t_.kw(j, "clustered")) {
                    ++j;
                    rewritten = true;
                    unique_indexes->push_back({{c->name}, kDefaultHashLimit, true});
                }
                kept += " UNIQUE";
                lean_kept += " UNIQUE";
                constraints->push_back({'U', pending_name, "", {c->name}, "", "", ""});
            } else if (t_.kw(j, "references")) {
                // SQLite's own key, as written, to the end of the column;
                // its constraint is found by the column.
                kept += " " + t_.raw(j, b - 1);
                lean_kept += " " + t_.raw(j, b - 1);
                constraints->push_back({'F', pending_name, "", {c->name}, "", "", ""});
                j = b;
            } else if (t_.kw(j, "collate") && j + 1 < b) {
                kept += " " + t_.raw(j, j + 1);
                lean_kept += " " + t_.raw(j, j + 1);
                j += 2;
            } else if (t_.kw(j, "clustered")) {
                ++j;
                rewritten = true;
            } else {
                // A form of SQLite's own (ON CONFLICT, GENERATED, ...): the
                // statement is left to it.
                return 0;
            }
            // The check branch does this itself before its `continue`.
            pending_name.clear();
        }
        // The element ended right after the name, with no constraint for it.
        if (!pending_name.empty()) return fail("Syntax error: CONSTRAINT " + pending_name);
        // What the column takes from its user type: nulls, default and
        // check, unless it says otherwise (the type's check is no SQLite
        // check here: it names no column).
        if (!c->user_type.empty() && ut.stored) {
            rewritten = true;
            // NOT NULL is added only when the column says nothing about nulls; an explicit NULL in
            // the column wins over the type's "N".
            if (!nulls_given && (ut.nulls == "N" || ut.nulls == "n")) {
                kept += " NOT NULL";
                lean_kept += " NOT NULL";
            }
            if (!c->has_default && ut.has_default) {
                c->has_default = true;
                c->dflt = ut.dflt;
                // The type's default is kept as text, so it is split into tokens again and goes
                // through sqlite_default like one written in the column. An empty text has no
                // tokens, and size() - 1 would wrap around, hence the test.
                c_tokens d(ut.dflt.data(), ut.dflt.size());
                const std::string s = d.size() != 0 ? sqlite_default(d, 0, d.size() - 1) : "";
                // As a default of the column's own: a row inserted takes it.
                if (!s.empty()) kept += " DEFAULT " + s;
                if (plain_default(s)) lean_kept += " DEFAULT " + s;
            }
            if (!has_check && ut.has_check) constraints->push_back({'C', "", c->name, {}, "", "", ut.check});
        }
        // The name is taken as written, quotes included, while the records use c->name with the
        // quotes undone.
        c->sqlite = t_.raw(a) + (sqlite_type.empty() ? "" : " " + sqlite_type) + kept;
        c->lean = t_.raw(a) + (sqlite_type.empty() ? "" : " " + sqlite_type) + lean_kept;
        return 1;
    }

    // ---- CREATE DOMAIN ----

    int create_domain(size_t i) {
        // Makes no SQLite statement at all: the domain exists only as a row of zr_user_types,
        // which column() finds later through c_lookup::user_type.
        std::string domain_owner, name;
        if (!qualified(t_, &i, &domain_owner, &name)) return fail("Syntax error: CREATE DOMAIN");
        if (t_.kw(i, "as")) ++i;
        const size_t type_start = i;
        // value_end takes its first token whatever it is, so a clause word has to be ruled out
        // first, or CREATE DOMAIN d NOT NULL would get the type NOT.
        if (clause_word(t_, i) || (i = value_end(i, t_.size())) == 0)
            return fail("Syntax error: CREATE DOMAIN without a type");
        const std::string type = t_.raw(type_start, i - 1);
        std::string nulls = "Y", dflt, check;
        bool has_default = false, has_check = false;
        while (i < t_.size()) {
            if (t_.kw(i, "not") && t_.kw(i + 1, "null")) {
                nulls = "N";
                i += 2;
            } else if (t_.kw(i, "null")) {
                ++i;
            } else if (t_.kw(i, "default")) {
                const size_t from = ++i;
                if ((i = value_end(from, t_.size())) == 0) return fail("Syntax error: DEFAULT");
                has_default = true;
                dflt = t_.raw(from, i - 1);
            } else if (t_.kw(i, "check") && t_.close_of(i + 1) != 0) {
                const size_t end = t_.close_of(i + 1);
                has_check = true;
                check = check_text(t_, i + 1, end);
                i = end + 1;
            } else {
                return fail("Syntax error near '" + t_.raw(i) + "' in CREATE DOMAIN");
            }
        }
        // Asked after the syntax has been read, so a malformed statement reports its syntax error
        // first.
        if (look_.domain_exists(name)) return fail("Item '" + name + "' already exists", -110, "52W07");
        // The record numbers the domain one above the highest type_id, starting at 200. An owner
        // with no row in SYSUSERPERM falls back to user id 1. Width and scale are worked out now
        // from the type's text, and the type itself is kept as base_type_str.
        const std::string creator = domain_owner.empty() ? user_ : domain_owner;
        // A record alone, run by SQLite as it stands: the server's reading of
        // a statement would take the default's and check's escapes once
        // more, and keep another text than the one the domain was made with.
        records = "INSERT INTO zrcat.zr_user_types(type_id, creator, domain_id, nulls, width, scale, type_name,"
              " \"default\", \"check\", base_type_str) SELECT coalesce(max(type_id), 199) + 1, coalesce((SELECT"
              " user_id FROM zrcat.SYSUSERPERM WHERE user_name = " +
              lit(creator) + " COLLATE NOCASE), 1), (SELECT domain_id FROM zrcat.SYSDOMAIN WHERE domain_name = " +
              lit(engine_domain_name(type.c_str())) + "), " + lit(nulls) + ", " +
              std::to_string(engine_type_width(type.c_str())) + ", " +
              std::to_string(engine_type_scale(type.c_str())) + ", " + lit(name) + ", " +
              lit_or_null(has_default, dflt) + ", " + lit_or_null(has_check, check) + ", " + lit(type) +
              " FROM zrcat.zr_user_types;\n";
        // An empty text makes engine_table_statement run a no-op in its place, and the record
        // follows when that is done.
        sql.clear();
        lean.clear();
        rewritten = true;
        return 1;
    }

    // ---- CREATE INDEX ----

    int create_index(size_t i, bool unique, bool clustered) {
        if (t_.kw(i, "if")) return 0;
        std::string index, table, table_owner;
        // ON must come right after the index name, so a name with an owner before it is not taken
        // here and stays SQLite's.
        if (!t_.name(i, &index) || !t_.kw(i + 1, "on")) return 0;
        i += 2;
        if (!qualified(t_, &i, &table_owner, &table) || sqlite_schema(table_owner) || table[0] == '#') return 0;
        const size_t end = t_.close_of(i);
        std::vector<std::string> names;
        if (end == 0 || !column_names(t_, i, end, &names)) return 0;
        size_t j = end + 1;
        int hash = kDefaultHashLimit;
        (void)hash_clause(t_, &j, &hash);
        std::string dbspace;
        if (t_.kw(j, "in")) {
            if (!t_.name(j + 1, &dbspace)) return fail("Syntax error: IN without a dbspace");
            j += 2;
        }
        // Tokens left over, such as a WHERE condition, belong to SQLite's partial indexes.
        if (j != t_.size()) return 0;
        // Decides whether the text built here is needed; a plain index runs as the client wrote it
        // and is still recorded.
        rewritten = clustered || !table_owner.empty() || end + 1 != t_.size();
        sql = std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " + ident(index) + " ON " + ident(table) +
              " " + t_.raw(i, end);
        lean = sql;
        records = index_record(index, table, "NULL", hash, dbspace, clustered);
        return 1;
    }

    static std::string index_record(const std::string& index, const std::string& table, const char* kind, int hash,
                                    const std::string& dbspace, bool clustered) {
        // Deletes first because an index dropped and made again under its name may have left a
        // row. `kind` goes into the SQL unquoted, so callers pass a finished expression: NULL for
        // an ordinary index, 'U' with its quotes for a constraint's.
        return "DELETE FROM zrcat.zr_index_defs WHERE index_name = " + lit(index) +
               ";\nINSERT INTO zrcat.zr_index_defs(index_name, table_name, kind, hash_limit, dbspace, clustered)"
               " VALUES (" +
               lit(index) + ", " + lit(table) + ", " + kind + ", " + std::to_string(hash) + ", " +
               lit_or_null(!dbspace.empty(), dbspace) + ", " + (clustered ? "1" : "0") + ");\n" +
               dbspace_record(dbspace);
    }

    // ---- ALTER TABLE ----

    int alter() {
        // Of these forms only ADD UNIQUE has something for SQLite to do. The others leave `sql`
        // empty, so a no-op runs and the change is in the records alone. Other ALTER TABLE
        // statements return 0 and stay SQLite's.
        size_t i = 2;
        std::string table;
        if (!qualified(t_, &i, &owner, &table) || sqlite_schema(owner) || table[0] == '#') return 0;
        const std::string T = lit(table);
        if (t_.kw(i, "replicate") && (t_.kw(i + 1, "on") || t_.kw(i + 1, "off")) && i + 2 == t_.size()) {
            if (!look_.table_exists(table)) return fail("Table '" + table + "' not found", -141, "42W33");
            // An upsert, so the table's other settings in that row are kept, and a table with no
            // row yet gets one.
            records = "INSERT INTO zrcat.zr_table_defs(table_name, replicate) VALUES (" + T + ", " +
                      (t_.kw(i + 1, "on") ? "'Y'" : "'N'") +
                      ") ON CONFLICT(table_name) DO UPDATE SET replicate = excluded.replicate;\n";
            return 1;
        }
        if (t_.kw(i, "modify")) return modify(i, table);
        if (!t_.kw(i, "add")) return 0;
        ++i;
        std::string name;
        if (t_.kw(i, "constraint")) {
            if (!t_.name(i + 1, &name)) return fail("Syntax error: CONSTRAINT without a name");
            i += 2;
        }
        if (t_.kw(i, "unique")) return add_unique(i + 1, table, name);
        if (t_.kw(i, "foreign") && t_.kw(i + 1, "key")) return add_foreign_key(i + 2, table, name);
        // The check's closing parenthesis must be the statement's last token. When there is no
        // group close_of gives 0, and 0 + 1 cannot equal the size of a statement this long, so
        // that case fails too.
        if (t_.kw(i, "check") && t_.close_of(i + 1) + 1 == t_.size()) {
            if (!look_.table_exists(table)) return fail("Table '" + table + "' not found", -141, "42W33");
            records = constraint_record(table, {'T', name, "", {}, "", "", check_text(t_, i + 1, t_.close_of(i + 1))});
            return 1;
        }
        // Without a constraint name this may be ADD COLUMN, which SQLite does itself. With one,
        // nothing SQLite could run is left.
        return name.empty() ? 0 : fail("Syntax error: ADD CONSTRAINT " + name);
    }

    // MODIFY "c" DEFAULT NULL | CHECK NULL, ... (the resets of what a column
    // took from its type).
    int modify(size_t i, const std::string& table) {
        if (!look_.table_exists(table)) return fail("Table '" + table + "' not found", -141, "42W33");
        const std::string T = lit(table);
        // Each item is four tokens, MODIFY, the column, DEFAULT or CHECK, and NULL, with a comma
        // before the next. Any other item returns 0 for the whole statement, and the records of
        // the items before it are not used.
        while (i < t_.size()) {
            std::string col;
            if (!t_.kw(i, "modify") || !t_.name(i + 1, &col)) return 0;
            if (t_.kw(i + 2, "default") && t_.kw(i + 3, "null")) {
                // A column that already has a row keeps its type and remarks; only the default is
                // cleared.
                records += "INSERT INTO zrcat.zr_column_defs(table_name, column_name, has_default, dflt,"
                           " column_type) VALUES (" +
                           T + ", " + lit(col) +
                           ", 1, NULL, 'R') ON CONFLICT(table_name, column_name) DO UPDATE SET has_default = 1,"
                           " dflt = NULL;\n";
            } else if (t_.kw(i + 2, "check") && t_.kw(i + 3, "null")) {
                records += "DELETE FROM zrcat.zr_constraints WHERE constraint_type = 'C' AND table_name = " + T +
                           " AND column_name = " + lit(col) + ";\n";
            } else {
                return 0;
            }
            i += 4;
            if (i < t_.size() && !t_.is(i++, ',')) return 0;
        }
        return 1;
    }

    int add_unique(size_t i, const std::string& table, const std::string& name) {
        bool clustered = false;
        if (t_.kw(i, "clustered")) {
            clustered = true;
            ++i;
        }
        const size_t end = t_.close_of(i);
        std::vector<std::string> names;
        if (end == 0 || !column_names(t_, i, end, &names)) return fail("Syntax error: UNIQUE");
        size_t j = end + 1;
        int hash = kDefaultHashLimit;
        (void)hash_clause(t_, &j, &hash);
        if (j != t_.size()) return fail("Syntax error: after UNIQUE");
        if (!look_.table_exists(table)) return fail("Table '" + table + "' not found", -141, "42W33");
        // SQLite's unique index under a name of its own; the catalogue marks
        // it a unique constraint.
        std::string index;
        // Takes the first free name: "orders unique 1", then "orders unique 2" for the next
        // constraint. The blanks make it an unlikely name for a client to choose, and ident()
        // quotes it.
        for (int k = 1; k < 100000; ++k) {
            index = table + " unique " + std::to_string(k);
            if (!look_.index_exists(index)) break;
        }
        sql = "CREATE UNIQUE INDEX " + ident(index) + " ON " + ident(table) + " " + t_.raw(i, end);
        lean = sql;
        rewritten = true;
        records = index_record(index, table, "'U'", hash, "", clustered);
        // The constraint's record carries the index name, which ties the constraint to the index
        // that enforces it.
        records += constraint_record(table, {'U', name, "", names, index, "", ""});
        return 1;
    }

    int add_foreign_key(size_t i, const std::string& table, const std::string& name) {
        std::string role;
        if (!t_.is(i, '(')) {
            // name() refuses an empty quoted name, so this spelling is compared as written. The
            // role stays empty and takes the primary table's name further down, as when no role is
            // given.
            if (i < t_.size() && t_.raw(i) == "\"\"") {
                ++i;  // an empty role: the primary table's name
            } else if (!t_.name(i++, &role)) {
                return fail("Syntax error: FOREIGN KEY");
            }
        }
        const size_t end = t_.close_of(i);
        std::vector<std::string> foreign;
        if (end == 0 || !column_names(t_, i, end, &foreign) || !t_.kw(end + 1, "references"))
            return fail("Syntax error: FOREIGN KEY");
        size_t j = end + 2;
        std::string primary_owner, primary;
        if (!qualified(t_, &j, &primary_owner, &primary)) return fail("Syntax error: REFERENCES");
        std::vector<std::string> primary_columns;
        if (t_.is(j, '(')) {
            const size_t pend = t_.close_of(j);
            if (pend == 0 || !column_names(t_, j, pend, &primary_columns)) return fail("Syntax error: REFERENCES");
            j = pend + 1;
        } else {
            // Without a column list the key refers to the primary key, paired by position. With no
            // database to ask, the foreign columns' names stand in, so the counts agree and the
            // reading can go on.
            primary_columns = look_.primary_key(primary);
            if (!look_.has_db()) primary_columns = foreign;
        }
        if (primary_columns.size() != foreign.size())
            return fail("The foreign key's columns do not match the primary key of '" + primary + "'", -131,
                        "42W04");
        // Finished SQL expressions with their own quotes, since they go straight into the record.
        // NULL stands for no action, whether it was written or not.
        std::string on_update = "NULL", on_delete = "NULL";
        bool check_on_commit = false, clustered = false;
        int hash = kDefaultHashLimit;
        // The clauses may come in any order, and a repeated one replaces what was read before.
        // hash_clause moves j itself when it finds its clause; when it does not, the token is
        // unknown and the statement fails.
        while (j < t_.size()) {
            if (t_.kw(j, "on") && (t_.kw(j + 1, "delete") || t_.kw(j + 1, "update"))) {
                std::string* action = t_.kw(j + 1, "delete") ? &on_delete : &on_update;
                j += 2;
                if (t_.kw(j, "cascade")) {
                    *action = "'CASCADE'";
                    ++j;
                } else if (t_.kw(j, "set") && t_.kw(j + 1, "null")) {
                    *action = "'SET NULL'";
                    j += 2;
                } else if (t_.kw(j, "set") && t_.kw(j + 1, "default")) {
                    *action = "'SET DEFAULT'";
                    j += 2;
                } else if (t_.kw(j, "restrict")) {
                    *action = "'RESTRICT'";
                    ++j;
                } else if (t_.kw(j, "no") && t_.kw(j + 1, "action")) {
                    *action = "NULL";
                    j += 2;
                } else {
                    return fail("Syntax error: a referential action");
                }
            } else if (t_.kw(j, "check") && t_.kw(j + 1, "on") && t_.kw(j + 2, "commit")) {
                check_on_commit = true;
                j += 3;
            } else if (t_.kw(j, "clustered")) {
                clustered = true;
                ++j;
            } else if (!hash_clause(t_, &j, &hash)) {
                return fail("Syntax error near '" + t_.raw(j) + "' in FOREIGN KEY");
            }
        }
        if (!look_.table_exists(table)) return fail("Table '" + table + "' not found", -141, "42W33");
        if (!look_.table_exists(primary)) return fail("Table '" + primary + "' not found", -141, "42W33");
        if (role.empty()) role = primary;
        // max() without a GROUP BY gives one row even when no key matches, so a table's first kept
        // key gets 100 + 1 = 101 and the next 102. The constraint's record names the role and not
        // the columns, which is how it finds this key.
        const std::string T = lit(table);
        // SQLite cannot add a key to a table: the catalogue keeps it, after
        // the keys SQLite has, numbered from 101.
        records = "INSERT INTO zrcat.zr_keys(table_name, fkey_id, role, primary_table, foreign_columns,"
                  " primary_columns, on_update, on_delete, check_on_commit, hash_limit, clustered, stored) SELECT " +
                  T + ", coalesce(max(fkey_id), 100) + 1, " + lit(role) + ", " + lit(primary) + ", " +
                  json_names(foreign) + ", " + json_names(primary_columns) + ", " + on_update + ", " + on_delete +
                  ", " + (check_on_commit ? "'Y'" : "'N'") + ", " + std::to_string(hash) + ", " +
                  (clustered ? "1" : "0") + ", 1 FROM zrcat.zr_keys WHERE table_name = " + T + " AND stored = 1;\n" +
                  constraint_record(table, {'F', name, "", {}, "", role, ""});
        return 1;
    }

    // ---- COMMENT ON ----

    int comment() {
        // Reads the kind of object, its dotted name and IS with a literal or NULL. Each kind
        // writes its remarks into the table that already describes it, and nothing is left for
        // SQLite to run.
        size_t i = 2;
        std::string what = "table";
        if (t_.kw(i, "table") || t_.kw(i, "view")) {
            ++i;
        } else if (t_.kw(i, "column")) {
            what = "column";
            ++i;
        } else if (t_.kw(i, "index")) {
            what = "index";
            ++i;
        } else if (t_.kw(i, "foreign") && t_.kw(i + 1, "key")) {
            what = "key";
            i += 2;
        } else {
            return 0;
        }
        // Up to three names separated by dots.
        std::vector<std::string> names;
        // Stops after the third name even when another dot follows; the missing IS then makes it a
        // syntax error.
        for (;;) {
            std::string n;
            if (!t_.name(i, &n)) return fail("Syntax error: COMMENT ON");
            names.push_back(n);
            ++i;
            if (!t_.is(i, '.') || names.size() == 3) break;
            ++i;
        }
        if (!t_.kw(i, "is")) return fail("Syntax error: COMMENT ON without IS");
        std::string remarks;
        bool given = true;
        if (t_.kw(i + 1, "null")) given = false;
        else if (!t_.literal_value(i + 1, &remarks)) return fail("Syntax error: COMMENT ON ... IS");
        if (i + 2 != t_.size()) return fail("Syntax error: after COMMENT ON ... IS");
        // COMMENT ... IS NULL stores NULL, which removes an earlier remark, while IS '' stores an
        // empty one.
        const std::string R = lit_or_null(given, remarks);
        // The last name is the object's; the one before it the table's (an
        // owner ahead of that goes).
        const std::string& last = names.back();
        // For dba.orders.price this is orders, and the owner is ignored. For a table it holds the
        // owner, or nothing, and is not used.
        const std::string table = names.size() >= 2 ? names[names.size() - 2] : "";
        if (what == "table") {
            if (names.size() > 2) return fail("Syntax error: COMMENT ON TABLE");
            if (!look_.relation_exists(last)) return fail("Table '" + last + "' not found", -141, "42W33");
            records = "INSERT INTO zrcat.zr_table_defs(table_name, remarks) VALUES (" + lit(last) + ", " + R +
                      ") ON CONFLICT(table_name) DO UPDATE SET remarks = excluded.remarks;\n";
        } else if (what == "column") {
            if (names.size() < 2) return fail("Syntax error: COMMENT ON COLUMN");
            if (!look_.table_exists(table)) return fail("Table '" + table + "' not found", -141, "42W33");
            records = "INSERT INTO zrcat.zr_column_defs(table_name, column_name, has_default, remarks) VALUES (" +
                      lit(table) + ", " + lit(last) + ", 0, " + R +
                      ") ON CONFLICT(table_name, column_name) DO UPDATE SET remarks = excluded.remarks;\n";
        } else if (what == "index") {
            records = "INSERT INTO zrcat.zr_index_defs(index_name, table_name, hash_limit, clustered, remarks)"
                      " VALUES (" +
                      lit(last) + ", " + lit_or_null(!table.empty(), table) + ", " +
                      std::to_string(kDefaultHashLimit) + ", 0, " + R +
                      ") ON CONFLICT(index_name) DO UPDATE SET remarks = excluded.remarks;\n";
        } else {
            if (names.size() < 2) return fail("Syntax error: COMMENT ON FOREIGN KEY");
            // Three steps in a fixed order. The earlier remarks row (stored = 0) goes first, so
            // repeated comments do not pile up. Then a kept key takes the text itself. Last, a new
            // remarks row is made, but only when no kept key has that table and role.
            const std::string T = lit(table), L = lit(last);
            // A key the catalogue keeps takes it; one of SQLite's has a row
            // of remarks alone.
            records = "DELETE FROM zrcat.zr_keys WHERE stored = 0 AND table_name = " + T + " AND role = " + L +
                      ";\nUPDATE zrcat.zr_keys SET remarks = " + R + " WHERE stored = 1 AND table_name = " + T +
                      " AND role = " + L + ";\nINSERT INTO zrcat.zr_keys(table_name, role, remarks, stored) SELECT " +
                      T + ", " + L + ", " + R + ", 0 WHERE NOT EXISTS (SELECT 1 FROM zrcat.zr_keys WHERE stored = 1"
                      " AND table_name = " + T + " AND role = " + L + ");\n";
        }
        return 1;
    }

    // References: the tokens and the lookup must live as long as the reading, which holds because
    // callers declare them before it.
    const c_tokens& t_;
    const c_lookup& look_;
    std::string user_;
};

}  // namespace

// The caller owns the result and gives it back to engine_table_statements_detach.
a_engine_table_statements* engine_table_statements_attach(sqlite3* db) {
    auto* t = new a_engine_table_statements;
    t->db = db;
    return t;
}

// Records still waiting are dropped without being run, since their statements never finished. A
// null pointer is allowed.
void engine_table_statements_detach(a_engine_table_statements* t) { delete t; }

namespace {

// Texts the reader takes at all: a NUL ends SQLite's reading, so such a
// text is never one of ours.
bool readable(const char* text, size_t length) {
    return text != nullptr && length != 0 && memchr(text, 0, length) == nullptr;
}

}  // namespace

// Turns one client statement into the text SQLite is to run and files its records under that text.
// `none` means the statement is not handled here, and the outputs are then untouched; `error`
// fills code, state and why; `sql` gives a NUL-terminated text. Once that text has run,
// engine_table_statements_done writes the records.
e_table_statement engine_table_statement(a_engine_table_statements* t, const char* text, size_t length,
                                         const char* user, const a_dialect_owners* owners, c_engine_buf* sql,
                                         int32_t* code, const char** state, char* why, size_t why_size) {
    if (t == nullptr || t->db == nullptr) return e_table_statement::none;
    const size_t start = engine_statement_start(text, length);
    if (start >= length) return e_table_statement::none;
    text += start;
    length -= start;
    // A cheap test on the first word, so ordinary queries are not split into tokens. Leading
    // blanks and comments have to be gone by now, which engine_statement_start has seen to.
    if (!(ut_strnicmp(text, "create", 6) == 0 || ut_strnicmp(text, "alter", 5) == 0 ||
          ut_strnicmp(text, "comment", 7) == 0))
        return e_table_statement::none;
    if (!readable(text, length)) return e_table_statement::none;
    const c_tokens tokens(text, length);
    if (!tokens.complete()) return e_table_statement::none;
    const c_lookup lookup(t->db);
    // The user becomes the creator in the records when the statement names no owner; a connection
    // without a user name counts as DBA.
    c_reading reading_(tokens, lookup, user != nullptr && user[0] != '\0' ? user : "DBA");
    c_reading* reading = &reading_;
    const c_lookup* look = &lookup;
    const int r = reading->read();
    if (r == 0) return e_table_statement::none;
    if (r < 0) {
        *code = reading->code;
        *state = reading->state;
        ut_snprintf(why, why_size, "%s", reading->why.c_str());
        return e_table_statement::error;
    }
    // An owner the catalogue lacks becomes a user, so its name stays the
    // table's owner in later statements.
    if (!reading->owner.empty()) engine_catalog_add_user(t->db, "zrcat", reading->owner.c_str(), false);
    // SQLite's text in its literals; a statement of records alone runs as a
    // no-op of its own, which its records wait for.
    auto translated = [&](const std::string& s, c_engine_buf* out) {
        // Puts a text through the dialect translation and leaves it NUL-terminated in `out`. When
        // the translation has nothing to change, the text is copied here instead. False means it
        // was too long or the buffer could not grow.
        out->clear();
        switch (engine_dialect_translate(s.data(), s.size(), out, false, owners)) {
        case e_dialect::translated: return true;
        case e_dialect::same: return out->append(s.data(), s.size()) && out->put_u8(0);
        case e_dialect::too_long: break;
        }
        return false;
    };
    // SQLite runs the client's own text when it can: the log keeps what the
    // client wrote.
    std::string runs = reading->sql.empty() || reading->rewritten ? reading->sql : std::string(text, length);
    if (runs.empty()) {
        // The counter is at least 1, so the condition is never true and no row changes; the
        // statement only gives the records something to wait for.
        runs = "UPDATE temp.zr_one SET v = v WHERE " + std::to_string(++t->count) + " = 0";
    } else {
        if (!translated(runs, sql)) {
            *code = -131;
            *state = "42W04";
            ut_snprintf(why, why_size, "Statement too long");
            return e_table_statement::error;
        }
        // What SQLite refuses of the checks and defaults is only recorded.
        if (!look->accepts(reinterpret_cast<const char*>(sql->data())) && reading->lean != reading->sql &&
            reading->rewritten) {
            c_engine_buf lean;
            if (translated(reading->lean, &lean) && look->accepts(reinterpret_cast<const char*>(lean.data())))
                lean.move_to(sql);
        }
        // Copied out because `sql` is cleared just below and then filled again from this string.
        runs = reinterpret_cast<const char*>(sql->data());
    }
    sql->clear();
    if (!sql->append(runs.data(), runs.size()) || !sql->put_u8(0)) {
        *code = -300;
        *state = "40000";
        ut_snprintf(why, why_size, "Out of memory");
        return e_table_statement::error;
    }
    (void)engine_table_statements_await(t, runs, reading->records);
    return e_table_statement::sql;
}

// Also serves callers that bring records of their own: with an empty text it makes a numbered
// no-op, and the caller must run the returned text, since that is what the records are filed
// under.
std::string engine_table_statements_await(a_engine_table_statements* t, std::string runs,
                                          const std::string& records) {
    if (runs.empty()) runs = "UPDATE temp.zr_one SET v = v WHERE " + std::to_string(++t->count) + " = 0";
    // A text filed again replaces its old records and moves to the back, so one run writes one set
    // of records and a statement in use is not the next to be pushed out.
    for (auto it = t->pending.begin(); it != t->pending.end(); ++it) {
        if (it->first == runs) {
            t->pending.erase(it);
            break;
        }
    }
    t->pending.emplace_back(runs, records);
    while (t->pending.size() > kPendingMax) t->pending.pop_front();
    return runs;
}

namespace {

// A text without the blanks and ";" at its end: SQLite's copy of a prepared
// statement ends where the statement did.
size_t without_end(const char* text, size_t n) {
    while (n > 0 && (isspace(static_cast<unsigned char>(text[n - 1])) || text[n - 1] == ';')) --n;
    return n;
}

}  // namespace

// Called with the text of a statement that has run. True means the text was one filed here, even
// when it had no records to write; false means it is not waiting, or has been pushed out.
bool engine_table_statements_done(a_engine_table_statements* t, const char* sql) {
    if (t == nullptr || sql == nullptr || t->pending.empty()) return false;
    const size_t n = without_end(sql, strlen(sql));
    for (const auto& [text, records] : t->pending) {
        // Both texts are compared without their trailing blanks and semicolons, lengths first and
        // then byte for byte, so a difference in case or inner blanks is a different statement.
        if (without_end(text.data(), text.size()) != n || text.compare(0, n, sql, n) != 0) continue;
        // The entry stays in the list, so a prepared statement run again writes its records again.
        // sqlite3_exec runs them in the order they were built, which the deletes before the
        // inserts rely on.
        if (!records.empty()) (void)sqlite3_exec(t->db, records.c_str(), nullptr, nullptr, nullptr);
        return true;
    }
    return false;
}

// Reads a statement with no connection and files nothing. User types are then unknown and tables
// are taken to exist, so the result depends on the text alone. `out` is filled only on success,
// and `why` is set only once the text has been read as tokens.
bool engine_table_statement_read(const char* text, size_t length, a_engine_table_reading* out, std::string* why) {
    if (!readable(text, length)) return false;
    const c_tokens tokens(text, length);
    if (!tokens.complete()) return false;
    const c_lookup lookup(nullptr);
    c_reading reading(tokens, lookup, "DBA");
    const int r = reading.read();
    if (r <= 0) {
        *why = r < 0 ? reading.why : "not a table statement";
        return false;
    }
    out->sql = reading.sql;
    out->records = reading.records;
    // True when the client's own text can run unchanged. A statement that only makes records and
    // rewrites nothing also counts as such, with an empty `sql`.
    out->as_written = !reading.rewritten;
    return true;
}

// The described types of expression columns (engine_result_types.h).
#include "outside/engine/engine_result_types.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outside/engine/engine_dialect_catalog.h"
#include "outside/engine/engine_dialect_reader.h"
#include "utils/ut_str.h"

namespace {

// Text of unknown length: SQLite texts have none.
constexpr char kText[] = "VARCHAR(32767)";

// An exact, case-sensitive match: the lists passed in are lower case, so the word has to be too.
bool one_of(const std::string& word, const char* const* words, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (word == words[i]) return true;
    return false;
}

// Finds INT anywhere in the declaration, so SMALLINT and BIGINT count as integers as well. No
// declaration counts as not an integer.
bool integer_kind(const char* decl) {
    return decl != nullptr && ut_stristr(decl, "INT") != nullptr;
}

// The declared type of `argument` read through the statement's FROM
// clause; empty when it is no column of a table.
std::string argument_type(sqlite3* db, const std::string& argument, const std::string& from) {
    if (argument.empty() || from.empty()) return "";
    // The probe is only prepared, never stepped: SQLite resolves the column against the tables of
    // the FROM clause while preparing, so no row is read. An argument that does not resolve makes
    // the prepare fail and leaves the type empty.
    const std::string probe = "SELECT " + argument + " " + from;
    sqlite3_stmt* stmt = nullptr;
    std::string type;
    if (sqlite3_prepare_v2(db, probe.c_str(), static_cast<int>(probe.size()), &stmt, nullptr) == SQLITE_OK &&
        stmt != nullptr && sqlite3_column_count(stmt) >= 1) {
        const char* decl = sqlite3_column_decltype(stmt, 0);
        // The declaration belongs to the probe statement, so it is copied before the finalize
        // below.
        if (decl != nullptr) type = decl;
    }
    sqlite3_finalize(stmt);
    return type;
}

// What the expression's form tells of its type; empty when nothing.
std::string form_type(sqlite3* db, const a_select_item& item, const std::string& from) {
    // Works from the most certain source down: the type the select list reader already found, then
    // the function's name, then the declared type of the function's argument. An empty result
    // leaves the column to value_type.
    static const char* const kCounts[] = {"count", "length", "char_length", "octet_length", "bit_length",
                                          "locate", "instr", "charindex", "datalength", "byte_length"};
    static const char* const kTexts[] = {"upper", "lower", "ucase", "lcase", "trim", "ltrim", "rtrim",
                                         "substr", "substring", "replace", "left", "right", "repeat",
                                         "string", "space", "char", "byte_substr", "group_concat", "list"};
    if (!item.type.empty()) return item.type;
    const std::string& f = item.function;
    if (f.empty()) return "";
    if (one_of(f, kCounts, std::size(kCounts))) return "INTEGER";
    if (f == "avg") return "DOUBLE";
    if (one_of(f, kTexts, std::size(kTexts))) return kText;
    if (f == "min" || f == "max" || f == "sum") {
        const std::string of = argument_type(db, item.argument, from);
        // min and max return one of the argument's own values, so they keep its declared type,
        // even when that is empty.
        if (f != "sum") return of;
        // With no declared type for the argument, a guess of DOUBLE could be wrong for integers,
        // so the first row decides.
        if (of.empty()) return "";
        // The sum of a SMALLINT column is described as BIGINT, because many small values can add
        // up past 32 bits; the sum of a NUMERIC column becomes DOUBLE.
        return integer_kind(of.c_str()) ? "BIGINT" : "DOUBLE";
    }
    return "";
}

// The type of the value the first row holds; empty for NULL.
std::string value_type(sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER: {
        const int64_t v = sqlite3_column_int64(stmt, column);
        // Both ends of the 32-bit range still count as INTEGER: 2147483647 is INTEGER, 2147483648
        // is BIGINT.
        return v >= INT32_MIN && v <= INT32_MAX ? "INTEGER" : "BIGINT";
    }
    case SQLITE_FLOAT: return "DOUBLE";
    case SQLITE_TEXT: return kText;
    case SQLITE_BLOB: return "LONG BINARY";
    default: return "";
    }
}

}  // namespace

// Fills the types in passes. The first takes declarations and the forms of the expressions, the
// second asks the first row about what is still empty, and the last turns the rest into text, so
// no entry is returned empty.
std::vector<std::string> engine_result_types(sqlite3_stmt* stmt) {
    const int columns = sqlite3_column_count(stmt);
    std::vector<std::string> types(columns > 0 ? static_cast<size_t>(columns) : 0);
    const char* sql = sqlite3_sql(stmt);
    const size_t length = sql != nullptr ? strlen(sql) : 0;
    const bool catalog = sql != nullptr && engine_dialect_names_catalog(sql, length);
    std::vector<a_select_item> items;
    if (sql != nullptr) items = engine_dialect_select_items(sql, length);
    // An item list that is not one item per column ("*") tells nothing.
    const bool by_item = items.size() == types.size();
    std::string from;
    bool from_read = false;
    bool unknown = false;
    for (int i = 0; i < columns; ++i) {
        const char* decl = sqlite3_column_decltype(stmt, i);
        if (decl != nullptr) {
            types[i] = decl;
            continue;
        }
        // This branch always yields a type, so an expression on the catalogue never causes the
        // trial step below. The item list can be shorter than the columns, hence the index check.
        if (catalog) {
            types[i] = i < static_cast<int>(items.size()) && !items[i].type.empty() ? items[i].type : "VARCHAR(254)";
            continue;
        }
        if (by_item) {
            // The FROM clause is read at most once, and only when some item is a function, since
            // form_type uses it for function arguments alone.
            if (!from_read && !items[i].function.empty()) {
                from = engine_dialect_select_from(sql, length);
                from_read = true;
            }
            types[i] = form_type(sqlite3_db_handle(stmt), items[i], from);
        }
        unknown = unknown || types[i].empty();
    }
    // The trial step must have no effect the caller can notice: a statement that writes would do
    // its work here, and one already under way would lose its place at the reset.
    if (unknown && sqlite3_stmt_readonly(stmt) && !sqlite3_stmt_busy(stmt)) {
        // No row, or an error, fills nothing in; the columns concerned end up as text.
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int i = 0; i < columns; ++i)
                if (types[i].empty()) types[i] = value_type(stmt, i);
        }
        // Puts the statement back at its start, so the caller's own first step gets the first row
        // again.
        sqlite3_reset(stmt);
    }
    for (std::string& type : types)
        if (type.empty()) type = kText;
    return types;
}

namespace {

// A token is a place in the statement's text, not a copy, so the text must outlive the list.
struct a_token {
    size_t at, length;
};

// The statement's tokens without blanks and comments.
std::vector<a_token> tokens_of(const char* text, size_t length) {
    std::vector<a_token> out;
    engine_dialect::c_reader r(text, length);
    while (!r.end()) {
        const size_t k = r.token();
        const char c = r.peek();
        const bool blank = isspace(static_cast<unsigned char>(c)) != 0 || (c == '-' && r.peek(1) == '-') ||
                           (c == '/' && r.peek(1) == '*');
        if (!blank) out.push_back({r.at(), k});
        r.skip(k);
    }
    return out;
}

// For each "?" of the statement in order, the position of the inserted
// column whose bare value it is, or -1; false for a statement of another
// form. `table` and `columns` (empty for all) get the target's texts.
bool insert_markers(const char* sql, size_t length, std::string* table, std::string* columns,
                    std::vector<int>* markers) {
    // Blanks and comments are gone from the list, so the checks below can compare neighbouring
    // tokens directly.
    const std::vector<a_token> t = tokens_of(sql, length);
    // An index past the end simply does not match, which lets the code below look ahead without
    // checking the size first. Keywords match in either case.
    auto is = [&](size_t i, const char* s) {
        return i < t.size() && t[i].length == strlen(s) && ut_strnicmp(sql + t[i].at, s, t[i].length) == 0;
    };
    auto text = [&](size_t from, size_t to) {  // tokens [from, to) with what lies between them
        return from >= to ? std::string() : std::string(sql + t[from].at, t[to - 1].at + t[to - 1].length - t[from].at);
    };
    // Numbered or named markers map to values by more than their order.
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = sql[t[i].at];
        if (c == ':' || c == '@' || c == '$') return false;
        // The digit is looked for in the text after the mark, so "?1" is refused while a bare "?"
        // passes.
        if (c == '?' && t[i].at + 1 < length && isdigit(static_cast<unsigned char>(sql[t[i].at + 1]))) return false;
    }
    if (!is(0, "INSERT") || !is(1, "INTO")) return false;
    size_t i = 2;
    const size_t name = i;
    while (i < t.size() && !is(i, "(") && !is(i, "VALUES")) {
        const char c = sql[t[i].at];
        // Only words, quoted names and dots may form the table's name; anything else means a form
        // this reader does not handle.
        if (!engine_dialect::word_char(c) && c != '"' && c != '`' && c != '[' && c != '.') return false;
        ++i;
    }
    *table = text(name, i);
    if (table->empty()) return false;
    if (is(i, "(")) {
        const size_t first = ++i;
        while (i < t.size() && !is(i, ")")) ++i;
        if (i == t.size()) return false;
        *columns = text(first, i++);
    }
    // An INSERT that takes its rows from a SELECT stops here.
    if (!is(i++, "VALUES")) return false;
    markers->clear();
    while (is(i, "(")) {
        ++i;
        // The position starts again at 0 for each row, so with two columns the markers of "(?, ?),
        // (?, ?)" give 0, 1, 0, 1.
        int position = 0, depth = 0;
        size_t item = i;
        for (; i < t.size(); ++i) {
            const bool close = is(i, ")");
            // Only a comma or bracket outside nested brackets ends a value. In "(?, upper(?), ?)"
            // the markers become 0, -1 and 2: the second stands inside a call, so its value is
            // longer than one token.
            if (depth == 0 && (close || is(i, ","))) {
                // A value that is a marker alone takes the column's type.
                if (i == item + 1 && is(item, "?")) markers->back() = position;
                ++position;
                item = i + 1;
                if (close) break;
                continue;
            }
            if (is(i, "(")) ++depth;
            if (close) --depth;
            // Each marker starts as -1 and is given its position only when its value turns out to
            // end right after it.
            if (is(i, "?")) markers->push_back(-1);
        }
        if (i == t.size()) return false;
        ++i;
        if (!is(i, ",")) break;
        ++i;
    }
    // Markers after the rows (an upsert's) belong to no column.
    for (; i < t.size(); ++i)
        if (is(i, "?")) markers->push_back(-1);
    return true;
}

}  // namespace

std::vector<std::string> engine_parameter_types(sqlite3_stmt* stmt) {
    const int count = sqlite3_bind_parameter_count(stmt);
    std::vector<std::string> types(count > 0 ? static_cast<size_t>(count) : 0);
    const char* sql = sqlite3_sql(stmt);
    std::string table, columns;
    std::vector<int> markers;
    // The counts must agree, since markers are matched to SQLite's parameters by order alone;
    // otherwise all types stay empty.
    if (sql == nullptr || !insert_markers(sql, strlen(sql), &table, &columns, &markers) ||
        markers.size() != types.size())
        return types;
    // The target's columns as a select of them declares them.
    const std::string probe = "SELECT " + (columns.empty() ? std::string("*") : columns) + " FROM " + table;
    sqlite3_stmt* p = nullptr;
    if (sqlite3_prepare_v2(sqlite3_db_handle(stmt), probe.c_str(), static_cast<int>(probe.size()), &p, nullptr) ==
            SQLITE_OK &&
        p != nullptr) {
        const int width = sqlite3_column_count(p);
        for (size_t k = 0; k < markers.size(); ++k) {
            // Skips markers that are no bare value, and values beyond the columns the probe
            // yields.
            if (markers[k] < 0 || markers[k] >= width) continue;
            const char* decl = sqlite3_column_decltype(p, markers[k]);
            if (decl != nullptr) types[k] = decl;
        }
    }
    sqlite3_finalize(p);
    return types;
}

// The name t.x becomes "t.x" in quotes, and a"b becomes "a""b". A null name gives an empty one.
std::string engine_result_name(const char* name) {
    if (name == nullptr) return "";
    if (strpbrk(name, ".\"") == nullptr) return name;
    std::string quoted = "\"";
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '"') quoted += '"';
        quoted += *p;
    }
    return quoted + "\"";
}

namespace {

// Bit for bit, so that -0.0 and 0.0 stay apart.
bool reads_back(const char* text, double d) {
    if (text == nullptr) return false;
    char* end = nullptr;
    const double back = strtod(text, &end);
    // The whole text must be used up by the number; empty text or trailing characters fail.
    return end != text && *end == '\0' && memcmp(&back, &d, sizeof d) == 0;
}

}  // namespace

size_t engine_real_text(double d, const char* sqlite_text, char* out, size_t size) {
    if (out == nullptr || size == 0) return 0;
    // The null check inside reads_back comes first, so strlen never sees a null. The strict
    // comparison leaves room for the NUL.
    if (reads_back(sqlite_text, d) && strlen(sqlite_text) < size) {
        memcpy(out, sqlite_text, strlen(sqlite_text) + 1);
        return strlen(out);
    }
    // For 0.30000000000000004, 15 and 16 digits both print 0.3, which reads back as another
    // double, so 17 are used. That many are enough for any finite double.
    for (int digits = 15; digits <= 17; ++digits) {
        snprintf(out, size, "%.*g", digits, d);
        if (reads_back(out, d)) break;
    }
    return strlen(out);
}

// Scalar functions of the escape translator: the ODBC function names the
// driver knows, each with the server function and the templates that
// rebuild its call (a one-record map for newer servers, consulted first,
// and the main map), the splitting of a call's arguments, template
// expansion, and the CONVERT type map. Arguments are translated again
// where a template places them, so escapes nested in arguments come out
// translated. The scan that reaches here is odbc_escape.cpp.
#include <cstring>
#include <string_view>

#include "odbc/odbc_escape_internal.h"

namespace odbc_escape {

namespace {

struct fn_record {
    std::string_view name;    // the ODBC name
    const char* server_name;  // NULL: none; "": a bare "(" ... ")"
    const char* arguments;    // the argument template
    const char* prefix;       // templates around the call, or NULL
    const char* suffix;
    std::string_view separator;  // "," or a word: "in", "from" (lower case)
};

// Records whose server function has the ODBC name and takes the arguments
// as written.
#define SAME(name) {name, name, "&", nullptr, nullptr, ","}

// Servers of version 7.0.0 and later have REPLACE.
constexpr fn_record kNewerServerMap[] = {
    SAME("REPLACE"),
};

constexpr fn_record kMainMap[] = {
    SAME("DIFFERENCE"),
    {"CHAR_LENGTH", "CHAR_LENGTH", "&", nullptr, nullptr, ","},
    {"CHARACTER_LENGTH", "CHAR_LENGTH", "&", nullptr, nullptr, ","},
    {"OCTET_LENGTH", "CHAR_LENGTH", "&", nullptr, nullptr, ","},
    {"POSITION", "LOCATE", "&2, &1", nullptr, nullptr, "in"},
    {"BIT_LENGTH", "BYTE_LENGTH", "&", nullptr, "* 8", ","},
    SAME("DEGREES"),
    SAME("POWER"),
    SAME("RADIANS"),
    SAME("RAND"),
    SAME("ROUND"),
    {"TRUNCATE", "\"TRUNCATE\"", "&", nullptr, nullptr, ","},
    SAME("DAYNAME"),
    SAME("MONTHNAME"),
    SAME("QUARTER"),
    {"CURRENT_DATE", nullptr, "CURRENT DATE", nullptr, nullptr, ","},
    {"CURRENT_TIME", nullptr, "CURRENT TIME", nullptr, nullptr, ","},
    {"CURRENT_TIMESTAMP", nullptr, "CURRENT TIMESTAMP", nullptr, nullptr, ","},
    {"EXTRACT", "", "&2", "&1", nullptr, "from"},
    SAME("ACOS"),
    SAME("ASIN"),
    SAME("ATAN"),
    SAME("ATAN2"),
    SAME("CEILING"),
    SAME("COS"),
    SAME("COT"),
    SAME("EXP"),
    SAME("FLOOR"),
    SAME("LOG"),
    SAME("LOG10"),
    {"PI", "PI", "*", nullptr, nullptr, ","},
    SAME("SIGN"),
    SAME("SIN"),
    SAME("SQRT"),
    SAME("TAN"),
    SAME("ASCII"),
    {"CHAR", "\"CHAR\"", "&", nullptr, nullptr, ","},
    {"INSERT", "STRING", "SUBSTR(&1,1,(&2)-1),&4,SUBSTR(&1,(&2)+(&3),LENGTH(&1))", nullptr, nullptr, ","},
    {"LEFT", "\"LEFT\"", "&", nullptr, nullptr, ","},
    SAME("LTRIM"),
    {"LOCATE", "LOCATE", "&2,&1&-3", nullptr, nullptr, ","},
    SAME("LCASE"),
    SAME("REPEAT"),
    {"RIGHT", "\"RIGHT\"", "&", nullptr, nullptr, ","},
    SAME("RTRIM"),
    SAME("SOUNDEX"),
    {"SPACE", "REPEAT", "' ', &1", nullptr, nullptr, ","},
    SAME("UCASE"),
    {"CONVERT", "CAST", "&1 AS &T2", nullptr, nullptr, ","},
    {"CAST", "CAST", "&1 AS &T2", nullptr, nullptr, ","},
    {"CONCAT", "STRING", "&", nullptr, nullptr, ","},
    {"LENGTH", "LENGTH", "RTRIM(&)", nullptr, nullptr, ","},
    {"SUBSTRING", "SUBSTR", "&", nullptr, nullptr, ","},
    SAME("ABS"),
    SAME("MOD"),
    {"NOW", "NOW", "*", nullptr, nullptr, ","},
    {"CURDATE", "TODAY", "*", nullptr, nullptr, ","},
    {"CURTIME", "NOW", "*", nullptr, nullptr, ","},
    {"DAYOFYEAR", "DAYS", "YMD(YEAR(&1)-1,12,31),CAST(&1 AS DATE)", nullptr, nullptr, ","},
    {"DAYOFMONTH", "DAY", "&", nullptr, nullptr, ","},
    {"DAYOFWEEK", "DOW", "&", nullptr, nullptr, ","},
    SAME("MONTH"),
    SAME("YEAR"),
    SAME("HOUR"),
    SAME("MINUTE"),
    SAME("SECOND"),
    {"WEEK", nullptr, "WEEKS( YMD( YEAR(&1), 1, 1 ), CAST( &1 AS DATE ) ) + 1", nullptr, nullptr, ","},
    {"USER", nullptr, "USER", nullptr, nullptr, ","},
    {"IFNULL", "COALESCE", "&", nullptr, nullptr, ","},
    {"DATABASE", "DB_NAME", "&", nullptr, nullptr, ","},
};
#undef SAME
static_assert(std::size(kMainMap) == 70);

struct convert_type {
    std::string_view sql_name;
    const char* server_name;
};

// SQL_BIGINT becomes INT, SQL_FLOAT DOUBLE and SQL_REAL FLOAT: what the
// server's types hold.
constexpr convert_type kConvertTypes[] = {
    {"SQL_VARCHAR", "VARCHAR"},     {"SQL_CHAR", "CHAR"},
    {"SQL_LONGVARCHAR", "LONG VARCHAR"}, {"SQL_NUMERIC", "NUMERIC"},
    {"SQL_DECIMAL", "DECIMAL"},     {"SQL_INTEGER", "INT"},
    {"SQL_SMALLINT", "SMALLINT"},   {"SQL_DOUBLE", "DOUBLE"},
    {"SQL_FLOAT", "DOUBLE"},        {"SQL_REAL", "FLOAT"},
    {"SQL_BINARY", "BINARY"},       {"SQL_VARBINARY", "BINARY"},
    {"SQL_LONGVARBINARY", "LONG BINARY"}, {"SQL_BIT", "SMALLINT"},
    {"SQL_TINYINT", "TINYINT"},     {"SQL_BIGINT", "INT"},
    {"SQL_DATE", "DATE"},           {"SQL_TIME", "TIME"},
    {"SQL_TIMESTAMP", "TIMESTAMP"},
};
static_assert(std::size(kConvertTypes) == 19);

// Placeholders name arguments by one digit.
constexpr int kMostArguments = 9;

struct call_arguments {
    const char* list;        // after "name("
    const char* close;       // the call's ")"
    int count;               // 0 for an empty list
    const char* begin[kMostArguments];
    const char* end[kMostArguments];
};

// The first record whose name starts the body and is followed by "(" and at
// least one more character; `open` receives that "(".
template <size_t N>
const fn_record* lookup(run_state& run, const fn_record (&map)[N], const char* b, const char* e, const char** open) {
    b = run.skip_blanks(b, e);
    if (b >= e) return nullptr;
    const char first = ascii_lower(*b);
    for (const fn_record& r : map) {
        if (ascii_lower(r.name[0]) != first || static_cast<size_t>(e - b) < r.name.size() ||
            !same_text_nocase(b, r.name.data(), r.name.size()))
            continue;
        const char* p = run.skip_blanks(b + r.name.size(), e);
        if (p >= e || *p != '(' || p + 1 >= e) continue;
        *open = p;
        return &r;
    }
    return nullptr;
}

void add_argument(call_arguments& a, const char* b, const char* e) {
    if (a.count < kMostArguments) {
        a.begin[a.count] = b;
        a.end[a.count] = e;
    }
    ++a.count;
}

// Splits the list after the "(" at `open` into arguments, up to the ")"
// that closes the call. Groups, quoted strings and nested clauses are
// stepped over; "," separates wherever it stands at the top, a word only
// with white space on both sides, and blanks stay with the argument they
// lead or trail. The position where splitting failed, or NULL.
const char* split(run_state& run, const fn_record& r, const char* open, const char* e, call_arguments& a) {
    a.list = open + 1;
    a.count = 0;
    const bool word = r.separator.size() > 1;
    const char* arg = a.list;
    bool after_blank = false;
    int depth = 0;
    bool unmatched_brace = false;
    const char* p = a.list;
    while (p < e) {
        const char c = *p;
        if (depth == 0) {
            if (c == ')') {
                a.close = p;
                // An empty list holds no argument.
                if (run.skip_blanks(a.list, p) < p || a.count != 0) add_argument(a, arg, p);
                return nullptr;
            }
            if (!word && c == ',') {
                add_argument(a, arg, p);
                arg = ++p;
                after_blank = false;
                continue;
            }
            const size_t n = r.separator.size();
            if (word && after_blank && starts_with_word(p, e, r.separator.data(), n) && static_cast<size_t>(e - p) > n &&
                is_blank(p[n])) {
                add_argument(a, arg, p);
                arg = p += n;
                after_blank = false;
                continue;
            }
        }
        switch (c) {
        case '\'':
        case '"': {
            const char* after = skip_quoted(run, p, e);
            if (after == nullptr) return p;
            p = after;
            after_blank = false;
            continue;
        }
        case '{':
            if (const char* close = brace_group(run, p, e, unmatched_brace); close != nullptr) {
                p = run.next(close, e);
                after_blank = false;
                continue;
            }
            break;
        case '(':
            if (++depth > ODBC_ESCAPE_MAX_DEPTH) return p;
            break;
        case ')': --depth; break;
        default: break;
        }
        after_blank = is_blank(c);
        p = run.next(p, e);
    }
    return open;
}

// "&T" and a digit: the n-th argument names an SQL_ type; the server's
// name for it replaces the name, and what follows stays as written.
void type_name(run_state& run, const call_arguments& a, int n) {
    if (n < 1 || n > a.count) {
        run.fail(ODBC_ESCAPE_BAD_ARGUMENT, a.close, true);
        return;
    }
    const char* e = a.end[n - 1];
    const char* b = run.skip_blanks(a.begin[n - 1], e);
    if (b >= e) {
        run.fail(ODBC_ESCAPE_BAD_ARGUMENT, b, true);
        return;
    }
    const char* p = run.next(b, e);
    while (p < e && ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || *p == '_')) ++p;
    const size_t length = static_cast<size_t>(p - b);
    for (const convert_type& t : kConvertTypes) {
        if (t.sql_name.size() == length && same_text_nocase(b, t.sql_name.data(), length)) {
            if (run.emit(t.server_name, b)) run.emit(p, static_cast<size_t>(e - p), p);
            return;
        }
    }
    run.fail(ODBC_ESCAPE_BAD_ARGUMENT, b, true);
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

void expand(run_state& run, const char* tmpl, const call_arguments& a) {
    const char* t = tmpl;
    while (*t != '\0' && !run.halted()) {
        if (*t != '&') {
            const char* stop = strchr(t, '&');
            const size_t n = stop != nullptr ? static_cast<size_t>(stop - t) : strlen(t);
            run.emit(t, n, a.list);
            t += n;
            continue;
        }
        ++t;
        if (is_digit(*t)) {
            const int n = *t++ - '0';
            if (n < 1 || n > a.count) run.fail(ODBC_ESCAPE_BAD_ARGUMENT, a.close, true);
            else scan(run, a.begin[n - 1], a.end[n - 1]);
        } else if (*t == '-' && is_digit(t[1])) {
            const int n = t[1] - '0';
            t += 2;
            if (n >= 1 && n <= a.count && run.emit(",", a.list)) scan(run, a.begin[n - 1], a.end[n - 1]);
        } else if (*t == 'T' && is_digit(t[1])) {
            type_name(run, a, t[1] - '0');
            t += 2;
        } else {
            // The whole list; the character after "&" is template text.
            scan(run, a.list, a.close);
        }
    }
}

}  // namespace

void translate_function(run_state& run, const char* b, const char* e) {
    const char* open = nullptr;
    const fn_record* r = nullptr;
    if (run.host->server_version(run.host->context) >= 7000) r = lookup(run, kNewerServerMap, b, e, &open);
    if (r == nullptr) r = lookup(run, kMainMap, b, e, &open);
    if (r == nullptr) {
        run.fail(ODBC_ESCAPE_UNKNOWN_FUNCTION, b, true);
        return;
    }
    call_arguments a{};
    if (const char* bad = split(run, *r, open, e, a); bad != nullptr) {
        run.fail(ODBC_ESCAPE_MALFORMED, bad, true);
        return;
    }
    // Text after the call would be lost without a word.
    if (a.close + 1 != e) {
        run.fail(ODBC_ESCAPE_MALFORMED, a.close + 1, true);
        return;
    }
    if (r->prefix != nullptr) expand(run, r->prefix, a);
    if (r->server_name != nullptr && !run.halted()) {
        if (!run.emit(r->server_name, b) || !run.emit("(", b)) return;
    }
    expand(run, r->arguments, a);
    if (r->server_name != nullptr && !run.halted()) run.emit(")", b);
    if (r->suffix != nullptr && !run.halted()) expand(run, r->suffix, a);
}

}  // namespace odbc_escape

// The escape translator through a host of the tests' own (no handles): a
// golden table of statement texts (clause kinds, comments and quoted
// strings, the vendor form, outer joins merged and kept apart, conditions
// with where they are reported and the output left behind), every record of
// the function maps and every CONVERT pair, both sides of the version gate,
// double-byte text whose trail bytes are braces, and the limits that keep
// bad text from reading past its end, running the stack out or growing
// without bound. Every text is translated from a heap block of exactly its
// length, so a read past the end is caught by the sanitizer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/cmdseq/fail_at.h"
#include "tests/odbc/escape_text_host.h"
#include "tests/support/test_util.h"
#include "utils/ut_chartab.h"

using escape_test::TextHost;

namespace {

struct Outcome {
    std::string output;
    int32_t code = 0;  // the first condition's code, 0 for none
    size_t position = 0;
    size_t conditions = 0;
    bool function_slot = false;
};

Outcome translate(TextHost& host, const std::string& text) {
    // Exactly the text's bytes, nothing after them.
    std::unique_ptr<char[]> exact(new char[text.size() == 0 ? 1 : text.size()]);
    std::copy(text.begin(), text.end(), exact.get());
    host.translate(exact.get(), exact.get() + text.size());
    Outcome o;
    o.output = host.text();
    o.conditions = host.conditions.size();
    if (!host.conditions.empty()) {
        o.code = host.conditions[0].code;
        o.position = host.conditions[0].position;
        o.function_slot = host.conditions[0].function_slot;
    }
    return o;
}

Outcome translate(const std::string& text, uint32_t version = 0) {
    TextHost host;
    host.server_version = version;
    return translate(host, text);
}

struct Golden {
    const char* input;
    uint32_t version;
    const char* output;
    int32_t code;
    size_t position;
};

void check(const Golden& g) {
    SCOPED_TRACE(std::string("input: ") + g.input + " version " + std::to_string(g.version));
    const Outcome o = translate(g.input, g.version);
    EXPECT_EQ(o.output, g.output);
    EXPECT_EQ(o.code, g.code);
    if (g.code != 0) {
        EXPECT_EQ(o.position, g.position);
        EXPECT_EQ(o.conditions, 1u) << "output stops at the first condition";
    }
}

}  // namespace

TEST(EscapeTranslator, GoldenTable) {
    const Golden cases[] = {
        // Clause kinds.
        {"SELECT {fn UCASE(name)} FROM t", 0, "SELECT UCASE(name) FROM t", 0, 0},
        {"{d '2001-02-03'}", 0, "cast('2001-02-03' AS DATE)", 0, 0},
        {"{ D  '2001-02-03'  }", 0, "cast('2001-02-03' AS DATE)", 0, 0},
        {"{ts 2001}", 0, "cast('2001' AS TIMESTAMP)", 0, 0},
        {"{t '10:11:12'}", 0, "cast('10:11:12' AS TIME)", 0, 0},
        {"{guid '6f9619ff-8b86-d011-b42d-00c04fc964ff'}", 0,
         "cast('6f9619ff-8b86-d011-b42d-00c04fc964ff' AS UNIQUEIDENTIFIERSTR)", 0, 0},
        {"{d}", 0, "cast('' AS DATE)", 0, 0},
        {"WHERE a LIKE 'x\\_%' {escape '\\'}", 0, "WHERE a LIKE 'x\\_%' escape '\\'", 0, 0},
        {"{call p(?)}", 0, "call p(?)", 0, 0},
        {"{?=call p(?)}", 0, "?=call p(?)", 0, 0},
        {"{ ? = CALL p }", 0, "? = CALL p", 0, 0},
        {"{call p({d '2001-02-03'})}", 0, "call p(cast('2001-02-03' AS DATE))", 0, 0},
        {"{FN ucase(x)}", 0, "UCASE(x)", 0, 0},
        {"{ fn  UCASE( x ) }", 0, "UCASE( x )", 0, 0},
        // Argument splitting: blanks stay with their argument; a word
        // separator needs white space on both sides.
        {"{fn LOCATE('a', s)}", 0, "LOCATE( s,'a')", 0, 0},
        {"{fn LOCATE('a', s, 5)}", 0, "LOCATE( s,'a', 5)", 0, 0},
        {"{fn POSITION('a' IN s)}", 0, "LOCATE( s, 'a' )", 0, 0},
        {"{fn POSITION('a' in s)}", 0, "LOCATE( s, 'a' )", 0, 0},
        {"{fn POSITION('a'IN s)}", 0, "LOCATE(", 3, 20},
        {"{fn LOCATE(f(a, b), 'x,y')}", 0, "LOCATE( 'x,y',f(a, b))", 0, 0},
        {"{fn LOG10(x)}", 0, "LOG10(x)", 0, 0},
        {"{fn CONVERT(x, SQL_BIGINT)}", 0, "CAST(x AS INT)", 0, 0},
        {"{fn CONVERT(x, SQL_VARCHAR(20))}", 0, "CAST(x AS VARCHAR(20))", 0, 0},
        {"{fn CONVERT(x, sql_integer)}", 0, "CAST(x AS INT)", 0, 0},
        // Nested escapes inside function arguments.
        {"{fn UCASE({fn LCASE(x)})}", 0, "UCASE(LCASE(x))", 0, 0},
        {"{fn CONCAT({d '2001-01-01'}, {fn SPACE(2)})}", 0, "STRING(cast('2001-01-01' AS DATE), REPEAT(' ', 2))", 0,
         0},
        {"{fn LOCATE({fn CHAR(41)}, s)}", 0, "LOCATE( s,\"CHAR\"(41))", 0, 0},
        {"{fn INSERT({fn UCASE(s)}, 1, 2, 'x')}", 0,
         "STRING(SUBSTR(UCASE(s),1,( 1)-1), 'x',SUBSTR(UCASE(s),( 1)+( 2),LENGTH(UCASE(s))))", 0, 0},
        // Comments and quoted strings stay as they are.
        {"SELECT * FROM t WHERE x = '{'", 0, "SELECT * FROM t WHERE x = '{'", 0, 0},
        {"SELECT \"a{b\" FROM t", 0, "SELECT \"a{b\" FROM t", 0, 0},
        {"SELECT 'it''s {' FROM t", 0, "SELECT 'it''s {' FROM t", 0, 0},
        {"SELECT 1 -- {fn x", 0, "SELECT 1 -- {fn x", 0, 0},
        {"SELECT 1 --", 0, "SELECT 1 --", 0, 0},
        {"SELECT 1 -", 0, "SELECT 1 -", 0, 0},
        {"// {x\nSELECT {d '1'}", 0, "// {x\nSELECT cast('1' AS DATE)", 0, 0},
        {"SELECT /* {x} */ {d '1'}", 0, "SELECT /* {x} */ cast('1' AS DATE)", 0, 0},
        {"-- (* not vendor\nSELECT {d '1'}", 0, "-- (* not vendor\nSELECT cast('1' AS DATE)", 0, 0},
        {"}", 0, "}", 0, 0},
        // The vendor form.
        {"--(*vendor(v),product(p) fn UCASE(x) *)--", 0, "UCASE(x)", 0, 0},
        {"SELECT --(*VENDOR(Palvex), PRODUCT(ODBC) d '2001-02-03' *)-- FROM t", 0,
         "SELECT cast('2001-02-03' AS DATE) FROM t", 0, 0},
        {"--(*vendor,product fn NOW() *)--", 0, "NOW(*)", 0, 0},
        {"--(*vendor(v),product(p) oj A JOIN B ON c *)--x", 0, "( A JOIN B ON c )x", 0, 0},
        // Malformed text: nothing after the previous clause is copied.
        {"SELECT 'abc", 0, "", 1, 7},
        {"SELECT {fn UCASE(a)} || 'abc", 0, "SELECT UCASE(a)", 1, 24},
        {"SELECT 1 /* {fn x", 0, "", 1, 9},
        {"{", 0, "", 1, 0},
        {"a {x} b", 0, "", 1, 2},
        {"{}", 0, "", 1, 0},
        {"{   }", 0, "", 1, 0},
        {"{escapex}", 0, "", 1, 0},
        {"{?call p}", 0, "", 1, 0},
        {"{d '}", 0, "", 1, 0},
        {"--(*vendor(v) product(p) fn UCASE(x) *)--", 0, "", 1, 0},
        {"--(*note*) SELECT 1", 0, "", 1, 0},
        {"--(*vendor(v),product(p) *)--", 0, "", 1, 0},
        {"--(*vendor(v),product(p) fn UCASE(x) *)", 0, "", 1, 0},
        {"x --(*vendor(v),product(p) fn UCASE(x) *)-", 0, "", 1, 2},
        {"{fn UCASE(x}", 0, "", 1, 9},
        {"{fn UCASE(x) y}", 0, "", 1, 12},
        {"{fn UCASE('x)}", 0, "", 1, 0},
        // Functions and arguments the maps do not know.
        {"{fn NOSUCH(x)}", 0, "", 2, 4},
        {"{fn UCASE}", 0, "", 2, 4},
        {"{fn LOCATE('a')}", 0, "LOCATE(", 3, 14},
        {"{fn UCASE(x)} {fn LOCATE()}", 0, "UCASE(x) LOCATE(", 3, 25},
        {"{fn CONVERT(x, SQL_WHATEVER)}", 0, "CAST(x AS ", 3, 15},
        {"{fn CONVERT(x, SQL_BIGINTEGER)}", 0, "CAST(x AS ", 3, 15},
        {"{fn CONVERT(x,)}", 0, "CAST(x AS ", 3, 14},
        // The version gate.
        {"{fn REPLACE(a,b,c)}", 7000, "REPLACE(a,b,c)", 0, 0},
        {"{fn REPLACE(a,b,c)}", 9020, "REPLACE(a,b,c)", 0, 0},
        {"{fn REPLACE(a,b,c)}", 6999, "", 2, 4},
        {"{fn REPLACE(a,b,c)}", 0, "", 2, 4},
        {"{fn UCASE(x)}", 7000, "UCASE(x)", 0, 0},
        // Outer joins: consecutive joins on the same left part merge.
        {"SELECT * FROM {oj A LEFT OUTER JOIN B ON c1}, {oj A LEFT OUTER JOIN B ON c2}", 0,
         "SELECT * FROM ( A LEFT OUTER JOIN B ON c1 and c2 )", 0, 0},
        {"{oj A LEFT OUTER JOIN B ON c1},{oj a left outer join b on c2}", 0, "( A LEFT OUTER JOIN B ON c1 and c2 )", 0,
         0},
        {"{oj A JOIN B ON c1} {oj A JOIN B ON c2} {oj A JOIN B ON c3}", 0, "( A JOIN B ON c1 and c2 and c3 )", 0, 0},
        {"{oj A JOIN B ON c1},    {oj A JOIN B ON c2}", 0, "( A JOIN B ON c1 and c2 )", 0, 0},
        {"{oj A JOIN B ON c1},     {oj A JOIN B ON c2}", 0, "( A JOIN B ON c1 ),     ( A JOIN B ON c2 )", 0, 0},
        {"{oj A LEFT OUTER JOIN B ON c1}, {oj A LEFT OUTER JOIN C ON c2}", 0,
         "( A LEFT OUTER JOIN B ON c1 ), ( A LEFT OUTER JOIN C ON c2 )", 0, 0},
        {"{oj A JOIN B ON c1} WHERE x=1, {oj A JOIN B ON c2}", 0, "( A JOIN B ON c1 ) WHERE x=1, ( A JOIN B ON c2 )", 0,
         0},
        {"{oj A CROSS JOIN B}", 0, "( A CROSS JOIN B )", 0, 0},
        {"{oj A JOIN B ON c1}{oj X}{oj A JOIN B ON c2}", 0, "( A JOIN B ON c1 )( X )( A JOIN B ON c2 )", 0, 0},
        {"{oj A JOIN (B on x) ON y}, {oj A JOIN (B on x) ON z}", 0, "( A JOIN (B on x) ON y and z )", 0, 0},
        {"{oj A JOIN B ON ' on '}", 0, "( A JOIN B ON ' on ' )", 0, 0},
        {"{oj A LEFT JOIN B ON A.d = {d '2001-01-01'}}", 0, "( A LEFT JOIN B ON A.d = cast('2001-01-01' AS DATE) )", 0,
         0},
        {"{oj A JOIN B ON c1}, {oj A JOIN B ON d = {d '1'}}", 0, "( A JOIN B ON c1 and d = cast('1' AS DATE) )", 0, 0},
        {"{oj A JOIN (B ON c}", 0, "( ", 1, 11},
        {"{oj A JOIN B ON c = 'x}", 0, "", 1, 0},
    };
    for (const Golden& g : cases) check(g);
}

TEST(EscapeTranslator, EveryFunctionMapRecord) {
    const std::pair<const char*, const char*> cases[] = {
        {"DIFFERENCE(a, b)", "DIFFERENCE(a, b)"},
        {"CHAR_LENGTH(s)", "CHAR_LENGTH(s)"},
        {"CHARACTER_LENGTH(s)", "CHAR_LENGTH(s)"},
        {"OCTET_LENGTH(s)", "CHAR_LENGTH(s)"},
        {"POSITION('a' IN s)", "LOCATE( s, 'a' )"},
        {"BIT_LENGTH(s)", "BYTE_LENGTH(s)* 8"},
        {"DEGREES(x)", "DEGREES(x)"},
        {"POWER(x, 2)", "POWER(x, 2)"},
        {"RADIANS(x)", "RADIANS(x)"},
        {"RAND(7)", "RAND(7)"},
        {"ROUND(x, 2)", "ROUND(x, 2)"},
        {"TRUNCATE(x, 2)", "\"TRUNCATE\"(x, 2)"},
        {"DAYNAME(d)", "DAYNAME(d)"},
        {"MONTHNAME(d)", "MONTHNAME(d)"},
        {"QUARTER(d)", "QUARTER(d)"},
        {"CURRENT_DATE()", "CURRENT DATE"},
        {"CURRENT_TIME(3)", "CURRENT TIME"},
        {"CURRENT_TIMESTAMP()", "CURRENT TIMESTAMP"},
        {"EXTRACT(YEAR FROM d)", "YEAR ( d)"},
        {"ACOS(x)", "ACOS(x)"},
        {"ASIN(x)", "ASIN(x)"},
        {"ATAN(x)", "ATAN(x)"},
        {"ATAN2(y, x)", "ATAN2(y, x)"},
        {"CEILING(x)", "CEILING(x)"},
        {"COS(x)", "COS(x)"},
        {"COT(x)", "COT(x)"},
        {"EXP(x)", "EXP(x)"},
        {"FLOOR(x)", "FLOOR(x)"},
        {"LOG(x)", "LOG(x)"},
        {"LOG10(x)", "LOG10(x)"},
        {"PI()", "PI(*)"},
        {"SIGN(x)", "SIGN(x)"},
        {"SIN(x)", "SIN(x)"},
        {"SQRT(x)", "SQRT(x)"},
        {"TAN(x)", "TAN(x)"},
        {"ASCII(s)", "ASCII(s)"},
        {"CHAR(65)", "\"CHAR\"(65)"},
        {"INSERT(s, 2, 3, 'x')", "STRING(SUBSTR(s,1,( 2)-1), 'x',SUBSTR(s,( 2)+( 3),LENGTH(s)))"},
        {"LEFT(s, 2)", "\"LEFT\"(s, 2)"},
        {"LTRIM(s)", "LTRIM(s)"},
        {"LOCATE('a', s)", "LOCATE( s,'a')"},
        {"LCASE(s)", "LCASE(s)"},
        {"REPEAT(s, 3)", "REPEAT(s, 3)"},
        {"RIGHT(s, 2)", "\"RIGHT\"(s, 2)"},
        {"RTRIM(s)", "RTRIM(s)"},
        {"SOUNDEX(s)", "SOUNDEX(s)"},
        {"SPACE(3)", "REPEAT(' ', 3)"},
        {"UCASE(s)", "UCASE(s)"},
        {"CONVERT(x, SQL_CHAR)", "CAST(x AS CHAR)"},
        {"CAST(x, SQL_DOUBLE)", "CAST(x AS DOUBLE)"},
        {"CONCAT(a, b)", "STRING(a, b)"},
        {"LENGTH(s)", "LENGTH(RTRIM(s))"},
        {"SUBSTRING(s, 1, 2)", "SUBSTR(s, 1, 2)"},
        {"ABS(x)", "ABS(x)"},
        {"MOD(a, b)", "MOD(a, b)"},
        {"NOW()", "NOW(*)"},
        {"CURDATE()", "TODAY(*)"},
        {"CURTIME()", "NOW(*)"},
        {"DAYOFYEAR(d)", "DAYS(YMD(YEAR(d)-1,12,31),CAST(d AS DATE))"},
        {"DAYOFMONTH(d)", "DAY(d)"},
        {"DAYOFWEEK(d)", "DOW(d)"},
        {"MONTH(d)", "MONTH(d)"},
        {"YEAR(d)", "YEAR(d)"},
        {"HOUR(t)", "HOUR(t)"},
        {"MINUTE(t)", "MINUTE(t)"},
        {"SECOND(t)", "SECOND(t)"},
        {"WEEK(d)", "WEEKS( YMD( YEAR(d), 1, 1 ), CAST( d AS DATE ) ) + 1"},
        {"USER()", "USER"},
        {"IFNULL(a, b)", "COALESCE(a, b)"},
        {"DATABASE()", "DB_NAME()"},
    };
    for (const auto& [call, expected] : cases) {
        SCOPED_TRACE(call);
        const Outcome o = translate(std::string("{fn ") + call + "}", 9020);
        EXPECT_EQ(o.output, expected);
        EXPECT_EQ(o.conditions, 0u);
    }
}

TEST(EscapeTranslator, EveryConvertPair) {
    const std::pair<const char*, const char*> pairs[] = {
        {"SQL_VARCHAR", "VARCHAR"},   {"SQL_CHAR", "CHAR"},
        {"SQL_LONGVARCHAR", "LONG VARCHAR"}, {"SQL_NUMERIC", "NUMERIC"},
        {"SQL_DECIMAL", "DECIMAL"},   {"SQL_INTEGER", "INT"},
        {"SQL_SMALLINT", "SMALLINT"}, {"SQL_DOUBLE", "DOUBLE"},
        {"SQL_FLOAT", "DOUBLE"},      {"SQL_REAL", "FLOAT"},
        {"SQL_BINARY", "BINARY"},     {"SQL_VARBINARY", "BINARY"},
        {"SQL_LONGVARBINARY", "LONG BINARY"}, {"SQL_BIT", "SMALLINT"},
        {"SQL_TINYINT", "TINYINT"},   {"SQL_BIGINT", "INT"},
        {"SQL_DATE", "DATE"},         {"SQL_TIME", "TIME"},
        {"SQL_TIMESTAMP", "TIMESTAMP"},
    };
    for (const auto& [sql, server] : pairs) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(translate(std::string("{fn CONVERT(c,  ") + sql + ")}").output, std::string("CAST(c AS ") + server + ")");
    }
}

TEST(EscapeTranslator, FunctionConditionsComeThroughTheSecondSlot) {
    const struct {
        const char* input;
        int32_t code;
        bool function_slot;
    } cases[] = {
        {"{fn NOSUCH(x)}", 2, true},
        {"{fn LOCATE('a')}", 3, true},
        {"{fn CONVERT(x, SQL_NONE)}", 3, true},
        {"{fn UCASE(x}", 1, true},
        {"{x}", 1, false},
        {"'open", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Outcome o = translate(c.input);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.function_slot, c.function_slot);
    }
}

TEST(EscapeTranslator, NoscanCopiesByteForByte) {
    for (const char* text : {"{fn UCASE(x)} {d '1'}", "'unterminated {", "--(*vendor *)", ""}) {
        SCOPED_TRACE(text);
        TextHost host;
        host.noscan = SQL_NOSCAN_ON;
        const Outcome o = translate(host, text);
        EXPECT_EQ(o.output, text);
        EXPECT_EQ(o.conditions, 0u);
    }
}

TEST(EscapeTranslator, AppendsAfterWhatTheOutputHeld) {
    TextHost host;
    ASSERT_EQ(odbc_strbuf_cat(nullptr, &host.output, "prefix:", SQL_NTS), 0);
    // The merge of two joins cuts the output back only as far as the
    // first join: what was there before stays.
    translate(host, "{oj A JOIN B ON x}, {oj A JOIN B ON y}");
    EXPECT_EQ(host.text(), "prefix:( A JOIN B ON x and y )");
}

// A warning already posted on the handle is no reason to stop: every clause
// is translated, and nothing is reported.
TEST(EscapeTranslator, AWarningOnTheHandleDoesNotStopTheTranslation) {
    TextHost host;
    host.return_code = SQL_SUCCESS_WITH_INFO;
    const Outcome o = translate(host, "SELECT {d '1'}, {fn UCASE(x)}, {oj A JOIN B ON c} FROM t");
    EXPECT_EQ(o.output, "SELECT cast('1' AS DATE), UCASE(x), ( A JOIN B ON c ) FROM t");
    EXPECT_EQ(host.return_code, SQL_SUCCESS_WITH_INFO);
    // An error does stop it, before the first clause.
    TextHost failed;
    failed.return_code = SQL_ERROR;
    EXPECT_EQ(translate(failed, "SELECT {d '1'} x").output, "");
}

// ---- Double-byte text ----

namespace {

// The client character set of the process, for the character table.
class ClientCharset {
public:
    explicit ClientCharset(const char* label) : env_("QNCHARSET", label) { ut_char_table_reset(&ut_char_table); }
    ~ClientCharset() { ut_char_table_reset(&ut_char_table); }

private:
    testing_util::ScopedEnv env_;
};

}  // namespace

// In Shift-JIS, 0x81 leads a two-byte character whose second byte may be
// "{" or "}"; walked by the character table, those are never delimiters. A
// UTF-8 connection walks bytes, where such a byte would be one.
TEST(EscapeTranslator, ShiftJisTrailBytesAreNotDelimiters) {
    ClientCharset sjis("sjis");
    const struct {
        std::string input;
        std::string output;
        int32_t code;
        size_t position;
        std::string bytewise_output;
        int32_t bytewise_code;
    } cases[] = {
        {"SELECT \x81{ FROM t", "SELECT \x81{ FROM t", 0, 0, "", 1},
        {"SELECT \x81} FROM t", "SELECT \x81} FROM t", 0, 0, "SELECT \x81} FROM t", 0},
        {"{fn UCASE(\x81{)}", "UCASE(\x81{)", 0, 0, "", 1},
        {"{d \x81}}", "cast('\x81}' AS DATE)", 0, 0, "cast('\x81' AS DATE)}", 0},
        {"'\x81{' {fn UCASE('\x81}')} \x81{\x81}", "'\x81{' UCASE('\x81}') \x81{\x81}", 0, 0,
         "'\x81{' UCASE('\x81}')", 1},
        {"{oj A\x81{ JOIN B ON c1}, {oj A\x81{ JOIN B ON c2}", "( A\x81{ JOIN B ON c1 and c2 )", 0, 0, "", 1},
        {"--(*vendor(\x81)),product(p) fn UCASE(x) *)--", "UCASE(x)", 0, 0, "", 1},
        // A lead byte at the very end: the step stops at the end.
        {"SELECT \x81", "SELECT \x81", 0, 0, "SELECT \x81", 0},
        {"'abc\x81", "", 1, 0, "", 1},
        {"-- x\x81", "-- x\x81", 0, 0, "-- x\x81", 0},
        {"/* x\x81", "", 1, 0, "", 1},
        {"{d 1\x81", "", 1, 0, "", 1},
        {"{fn UCASE(x\x81", "", 1, 0, "", 1},
        {"--(*vendor(v),product(p) fn UCASE(x) *\x81", "", 1, 0, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        TextHost table;
        table.advance = odbc_escape_advance_char;
        const Outcome o = translate(table, c.input);
        EXPECT_EQ(o.output, c.output);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.position, c.position);
        TextHost bytes;
        const Outcome b = translate(bytes, c.input);
        EXPECT_EQ(b.output, c.bytewise_output);
        EXPECT_EQ(b.code, c.bytewise_code);
    }
}

// A host's own walk is followed too, and one that claims a character runs
// past the end of the text is held at the end.
TEST(EscapeTranslator, AHostWalkThatOvershootsStopsAtTheEnd) {
    TextHost host;
    host.advance = [](const char* p) { return *p == '#' ? p + 8 : p + 1; };
    for (const char* text : {"SELECT #", "'x#", "{d #", "-- #", "{fn UCASE(#"}) {
        SCOPED_TRACE(text);
        host.reset();
        translate(host, text);
    }
    host.reset();
    // The byte after "#" and the six after it are one character.
    EXPECT_EQ(translate(host, "SELECT #{......{d 1}").output, "SELECT #{......cast('1' AS DATE)");
}

// ---- Limits ----

namespace {

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::string nested_ucase(size_t depth) {
    return repeat("{fn UCASE(", depth) + "x" + repeat(")}", depth);
}

}  // namespace

TEST(EscapeTranslator, NestingDeeperThanTheLimitIsMalformed) {
    // Within the limit the clauses come out whole.
    const size_t fits = ODBC_ESCAPE_MAX_DEPTH - 1;
    EXPECT_EQ(translate(nested_ucase(fits)).output, repeat("UCASE(", fits) + "x" + repeat(")", fits));
    EXPECT_EQ(translate(nested_ucase(fits)).conditions, 0u);
    const struct {
        std::string input;
        size_t position;
    } cases[] = {
        {nested_ucase(ODBC_ESCAPE_MAX_DEPTH + 1), 0},
        {nested_ucase(100000), 0},
        {repeat("{", 200000), 0},
        {"{fn ABS(" + repeat("(", 200) + "x" + repeat(")", 200) + ")}", 8 + ODBC_ESCAPE_MAX_DEPTH},
        {repeat("--(*vendor,product fn UCASE(", 5000) + "x" + repeat(") *)--", 5000), 0},
        {repeat("{oj A JOIN (", 20000) + repeat(")}", 20000), 0},
        {repeat("{call p(", 20000) + repeat(")}", 20000), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 40));
        const Outcome o = translate(c.input);
        EXPECT_EQ(o.code, ODBC_ESCAPE_MALFORMED);
        EXPECT_EQ(o.position, c.position);
    }
    // Parentheses outside clauses are only text.
    const std::string plain = "SELECT " + repeat("(", 10000) + "1" + repeat(")", 10000);
    EXPECT_EQ(translate(plain).output, plain);
}

// INSERT places its first argument three times: nested, the output would
// triple with every level. It stops at the cap instead.
TEST(EscapeTranslator, OutputThatOutgrowsTheCapIsMalformed) {
    std::string text = "s";
    for (int i = 0; i < 30; ++i) text = "{fn INSERT(" + text + ", 1, 1, 'x')}";
    TextHost host;
    const Outcome o = translate(host, text);
    EXPECT_EQ(o.code, ODBC_ESCAPE_MALFORMED);
    EXPECT_EQ(o.conditions, 1u);
    EXPECT_LE(o.output.size(), ODBC_ESCAPE_MAX_OUTPUT);
    EXPECT_GT(o.output.size(), ODBC_ESCAPE_MAX_OUTPUT / 4);
    // Noscan's copy is held to the same cap.
    const std::string big(ODBC_ESCAPE_MAX_OUTPUT + 1, 'x');
    TextHost copy;
    copy.noscan = SQL_NOSCAN_ON;
    copy.translate(big);
    ASSERT_EQ(copy.conditions.size(), 1u);
    EXPECT_EQ(copy.conditions[0].code, ODBC_ESCAPE_MALFORMED);
    EXPECT_EQ(copy.text(), "");
}

// Every allocation of a translation failed in turn: the output buffer's
// growth stops the translation with the host's error; a failure anywhere
// else (the memory of matched braces) costs speed, never a wrong text.
TEST(EscapeTranslator, EachAllocationFailedInTurn) {
    const std::string text = "SELECT " + nested_ucase(40) + ", {oj A JOIN B ON {fn LCASE(c1)}}, " +
                             "{oj A JOIN B ON c2} FROM t WHERE d = {d '2001-02-03'}" + repeat(" ", 300);
    TextHost reference;
    const std::string expected = translate(reference, text).output;
    ASSERT_TRUE(reference.conditions.empty());
    int n = 1;
    for (;; ++n) {
        SCOPED_TRACE(n);
        TextHost host;
        bool reached = false;
        {
            cmdseq_test::FailAt fail(n);
            translate(host, text);
            reached = fail.reached();
        }
        EXPECT_TRUE(host.conditions.empty());
        if (host.return_code == SQL_SUCCESS) {
            EXPECT_EQ(host.text(), expected);
        } else {
            EXPECT_EQ(host.return_code, SQL_ERROR);
        }
        if (!reached) break;
        ASSERT_LT(n, 200);
    }
    EXPECT_GT(n, 2) << "the loop failed no allocation";
}

// The translator's two hosts in the driver, with connections put in the
// state a connect leaves (server version, code page) by hand until
// connecting lands: SQLNativeSql's checks, its copy-out with 32-bit lengths
// (texts past 32 KiB whole, a short buffer cut with a NUL and the full
// length reported), the translator's conditions as diagnostics in both ODBC
// versions, noscan and the version gate read from the handle, the walk
// chosen by the connection's code page, each allocation failed in turn; and
// statement preparation's translation with its INSERT mark.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "odbc/odbc_native_sql.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/odbc/odbc_fixture.h"
#include "tests/support/test_util.h"
#include "utils/ut_chartab.h"

using odbc_test::states;

namespace {

class NativeSql : public odbc_test::OdbcEnv {
protected:
    odbc_dbc* dbc = nullptr;

    void SetUp() override {
        OdbcEnv::SetUp();
        dbc = new_dbc();
        ASSERT_NE(dbc, nullptr);
    }
    void TearDown() override {
        if (dbc != nullptr) {
            dbc->state = ODBC_DBC_ALLOCATED;
            EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
        }
        OdbcEnv::TearDown();
    }
    // What a connect to a server of this version leaves.
    void connected(uint32_t version = 9020, uint32_t code_page = 65001) {
        dbc->state = ODBC_DBC_CONNECTED;
        dbc->server_version = version;
        dbc->client_code_page = code_page;
    }

    struct Answer {
        SQLRETURN rc;
        std::string text;  // the buffer up to its NUL
        SQLINTEGER length;
    };
    Answer native(const std::string& in, SQLINTEGER buffer_length, SQLINTEGER in_length = SQL_NTS) {
        // "#" reads back where nothing was copied.
        std::string buffer(static_cast<size_t>(buffer_length > 0 ? buffer_length : 0) + 1, '\0');
        buffer[0] = '#';
        Answer a{};
        a.length = -99;
        a.rc = SQLNativeSql(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(in.c_str())), in_length,
                            reinterpret_cast<SQLCHAR*>(buffer.data()), buffer_length, &a.length);
        a.text = buffer.substr(0, buffer.find('\0'));
        return a;
    }
};

using Strings = std::vector<std::string>;

}  // namespace

TEST_F(NativeSql, RefusedBeforeAConnectAndWithNullPointers) {
    SQLCHAR in[] = "SELECT 1";
    SQLCHAR out[32];
    SQLINTEGER length = 0;
    for (int32_t state : {ODBC_DBC_ALLOCATED, ODBC_DBC_CONNECTING}) {
        dbc->state = state;
        EXPECT_EQ(SQLNativeSql(dbc, in, SQL_NTS, out, sizeof out, &length), SQL_ERROR);
        EXPECT_EQ(states(dbc), Strings{"08003"});
    }
    connected();
    EXPECT_EQ(SQLNativeSql(dbc, nullptr, SQL_NTS, out, sizeof out, &length), SQL_ERROR);
    EXPECT_EQ(states(dbc), Strings{"HY009"});
    EXPECT_EQ(SQLNativeSql(dbc, in, SQL_NTS, nullptr, sizeof out, &length), SQL_ERROR);
    EXPECT_EQ(states(dbc), Strings{"HY009"});
    EXPECT_EQ(SQLNativeSql(dbc, in, -5, out, sizeof out, &length), SQL_ERROR);
    EXPECT_EQ(states(dbc), Strings{"HY090"});
    EXPECT_EQ(SQLNativeSql(dbc, in, SQL_NTS, out, -1, &length), SQL_ERROR);
    EXPECT_EQ(states(dbc), Strings{"HY090"});
    EXPECT_EQ(SQLNativeSql(env, in, SQL_NTS, out, sizeof out, &length), SQL_INVALID_HANDLE);
    // A length pointer is not needed.
    EXPECT_EQ(SQLNativeSql(dbc, in, SQL_NTS, out, sizeof out, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "SELECT 1");
}

TEST_F(NativeSql, TranslatesAndCopiesOut) {
    connected();
    const struct {
        const char* in;
        SQLINTEGER in_length;
        SQLINTEGER buffer;
        SQLRETURN rc;
        const char* text;
        SQLINTEGER length;
        Strings states;
    } cases[] = {
        {"SELECT {fn UCASE(x)}", SQL_NTS, 100, SQL_SUCCESS, "SELECT UCASE(x)", 15, {}},
        {"SELECT {fn UCASE(x)}", 6, 100, SQL_SUCCESS, "SELECT", 6, {}},
        {"SELECT {fn UCASE(x)}", SQL_NTS, 10, SQL_SUCCESS_WITH_INFO, "SELECT UC", 15, {"01004"}},
        {"SELECT {fn UCASE(x)}", SQL_NTS, 15, SQL_SUCCESS_WITH_INFO, "SELECT UCASE(x", 15, {"01004"}},
        {"SELECT {fn UCASE(x)}", SQL_NTS, 16, SQL_SUCCESS, "SELECT UCASE(x)", 15, {}},
        {"SELECT {fn UCASE(x)}", SQL_NTS, 0, SQL_SUCCESS_WITH_INFO, "#", 15, {"01004"}},
        {"", SQL_NTS, 4, SQL_SUCCESS, "", 0, {}},
        // A failed translation hands out what it left, up to the last
        // complete clause, under the same buffer rules (a warning goes in
        // front of the error); the result stays SQL_ERROR.
        {"SELECT {fn NOSUCH(x)}", SQL_NTS, 100, SQL_ERROR, "SELECT ", 7, {"HYC00"}},
        {"SELECT {fn NOSUCH(x)}", SQL_NTS, 4, SQL_ERROR, "SEL", 7, {"01004", "HYC00"}},
        {"SELECT {fn NOSUCH(x)}", SQL_NTS, 0, SQL_ERROR, "#", 7, {"01004", "HYC00"}},
        {"SELECT {fn UCASE(x)} FROM t WHERE a = 'b", SQL_NTS, 100, SQL_ERROR, "SELECT UCASE(x)", 15, {"42000"}},
        {"SELECT a FROM t WHERE a = 'b", SQL_NTS, 100, SQL_ERROR, "", 0, {"42000"}},
        {"SELECT {x} FROM t", SQL_NTS, 100, SQL_ERROR, "", 0, {"42000"}},
        {"SELECT {fn LCASE(y)}, {x} FROM t", SQL_NTS, 100, SQL_ERROR, "SELECT LCASE(y)", 15, {"42000"}},
        {"SELECT {fn LOCATE('a')}", SQL_NTS, 100, SQL_ERROR, "SELECT LOCATE(", 14, {"42000"}},
        {"{fn REPLACE(a,b,c)}", SQL_NTS, 100, SQL_SUCCESS, "REPLACE(a,b,c)", 14, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " " + std::to_string(c.in_length) + " " + std::to_string(c.buffer));
        const Answer a = native(c.in, c.buffer, c.in_length);
        EXPECT_EQ(a.rc, c.rc);
        EXPECT_EQ(a.text, c.text);
        EXPECT_EQ(a.length, c.length);
        EXPECT_EQ(states(dbc), c.states);
    }
}

TEST_F(NativeSql, ConditionsInEitherOdbcVersion) {
    connected(6000);
    const struct {
        SQLULEN version;
        const char* in;
        const char* state;
    } cases[] = {
        {SQL_OV_ODBC3, "{fn UCASE(x}", "42000"}, {SQL_OV_ODBC2, "{fn UCASE(x}", "37000"},
        {SQL_OV_ODBC3, "{fn REPLACE(a,b,c)}", "HYC00"}, {SQL_OV_ODBC2, "{fn REPLACE(a,b,c)}", "S1C00"},
        {SQL_OV_ODBC2, "{fn CONVERT(x, SQL_NONE)}", "37000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        ASSERT_EQ(odbc_attr_set(env, SQL_ATTR_ODBC_VERSION, c.version), 0);
        EXPECT_EQ(native(c.in, 64).rc, SQL_ERROR);
        const auto records = odbc_test::records(dbc);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].state, c.state);
        EXPECT_EQ(records[0].text.rfind("[Palvex][ODBC Driver]", 0), 0u) << records[0].text;
    }
}

// Lengths are 32-bit: a translation of 32 KiB and more is copied and
// reported whole, and one a byte too long for the buffer is cut.
TEST_F(NativeSql, LongTextsKeepTheirWholeLength) {
    connected();
    std::string in, expected;
    while (in.size() < (size_t{1} << 20)) {
        in += "SELECT {fn UCASE(c)}, {d '2001-02-03'} FROM t;\n";
        expected += "SELECT UCASE(c), cast('2001-02-03' AS DATE) FROM t;\n";
    }
    const auto whole = static_cast<SQLINTEGER>(expected.size());
    Answer a = native(in, whole + 1);
    EXPECT_EQ(a.rc, SQL_SUCCESS);
    EXPECT_EQ(a.length, whole);
    EXPECT_TRUE(a.text == expected);
    a = native(in, whole);
    EXPECT_EQ(a.rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(a.length, whole);
    EXPECT_EQ(a.text.size(), expected.size() - 1);
    EXPECT_EQ(states(dbc), Strings{"01004"});

    const std::string mid(40000, 'x');
    a = native(mid, 40001);
    EXPECT_EQ(a.rc, SQL_SUCCESS);
    EXPECT_EQ(a.length, 40000);
    EXPECT_EQ(a.text.size(), 40000u);
}

TEST_F(NativeSql, NoscanFromTheAttributeStore) {
    connected();
    const std::string text = "SELECT {fn UCASE(x)} FROM t WHERE '{' <> {x}";
    ASSERT_EQ(odbc_attr_set(dbc, SQL_ATTR_NOSCAN, SQL_NOSCAN_ON), 0);
    Answer a = native(text, 100);
    EXPECT_EQ(a.rc, SQL_SUCCESS);
    EXPECT_EQ(a.text, text);
    ASSERT_EQ(odbc_attr_set(dbc, SQL_ATTR_NOSCAN, SQL_NOSCAN_OFF), 0);
    EXPECT_EQ(native(text, 100).rc, SQL_ERROR);
}

// A UTF-8 connection walks bytes; any other walks by the client character
// table, which in Shift-JIS makes 0x81 "}" one character.
TEST_F(NativeSql, TheCodePageChoosesTheWalk) {
    testing_util::ScopedEnv charset("QNCHARSET", "sjis");
    ut_char_table_reset(&ut_char_table);
    const std::string text = "{d \x81}}";
    connected(9020, 932);
    EXPECT_EQ(native(text, 100).text, "cast('\x81}' AS DATE)");
    connected(9020, 65001);
    EXPECT_EQ(native(text, 100).text, "cast('\x81' AS DATE)}");
    ut_char_table_reset(&ut_char_table);
}

TEST_F(NativeSql, EachAllocationFailedInTurn) {
    connected();
    std::string in = "SELECT {fn UCASE({fn LCASE(x)})}, {oj A JOIN B ON c} FROM t";
    in += std::string(200, ' ');
    const std::string expected = "SELECT UCASE(LCASE(x)), ( A JOIN B ON c ) FROM t" + std::string(200, ' ');
    int n = 1;
    for (;; ++n) {
        SCOPED_TRACE(n);
        Answer a{};
        bool reached = false;
        {
            cmdseq_test::FailAt fail(n);
            a = native(in, 1000);
            reached = fail.reached();
        }
        if (a.rc == SQL_SUCCESS) {
            EXPECT_EQ(a.text, expected);
            EXPECT_EQ(a.length, static_cast<SQLINTEGER>(expected.size()));
        } else {
            EXPECT_EQ(a.rc, SQL_ERROR);
            EXPECT_EQ(states(dbc), Strings{"HY001"});
            EXPECT_EQ(a.text, "#");
        }
        if (!reached) break;
        ASSERT_LT(n, 100);
    }
    EXPECT_GT(n, 2) << "the loop failed no allocation";
}

TEST_F(NativeSql, StatementTranslationAndTheInsertMark) {
    connected(6000);
    odbc_stmt* stmt = new_stmt(dbc);
    ASSERT_NE(stmt, nullptr);
    const struct {
        const char* text;
        uint8_t insert;
        SQLRETURN rc;
        const char* translated;
    } cases[] = {
        {"INSERT INTO t VALUES ({d '2001-02-03'})", 1, SQL_SUCCESS, "INSERT INTO t VALUES (cast('2001-02-03' AS DATE))"},
        {" \t\n iNsErT INTO t VALUES (1)", 1, SQL_SUCCESS, " \t\n iNsErT INTO t VALUES (1)"},
        {"insert", 1, SQL_SUCCESS, "insert"},
        {"  inser", 0, SQL_SUCCESS, "  inser"},
        {"SELECT {fn UCASE(x)} FROM t", 0, SQL_SUCCESS, "SELECT UCASE(x) FROM t"},
        {"", 0, SQL_SUCCESS, ""},
        {"INSERT INTO t VALUES ({fn REPLACE(a,b,c)})", 1, SQL_ERROR, "INSERT INTO t VALUES ("},
        {"SELECT 1", 0, SQL_SUCCESS, "SELECT 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(odbc_stmt_enter(stmt), SQL_SUCCESS);
        ASSERT_EQ(odbc_strbuf_set(stmt, &stmt->sql_text, c.text, SQL_NTS), 0);
        stmt->insert_mark = 7;
        EXPECT_EQ(odbc_stmt_translate(stmt), c.rc);
        EXPECT_EQ(stmt->insert_mark, c.insert);
        const std::string translated =
            stmt->translated.text != nullptr ? std::string(stmt->translated.text, stmt->translated.length) : "";
        EXPECT_EQ(translated, c.translated);
        odbc_stmt_leave(stmt);
    }
    // A statement reads noscan through its connection unless it sets its
    // own.
    ASSERT_EQ(odbc_attr_set(dbc, SQL_ATTR_NOSCAN, SQL_NOSCAN_ON), 0);
    ASSERT_EQ(odbc_stmt_enter(stmt), SQL_SUCCESS);
    ASSERT_EQ(odbc_strbuf_set(stmt, &stmt->sql_text, "{d '1'}", SQL_NTS), 0);
    EXPECT_EQ(odbc_stmt_translate(stmt), SQL_SUCCESS);
    EXPECT_STREQ(stmt->translated.text, "{d '1'}");
    ASSERT_EQ(odbc_attr_set(stmt, SQL_ATTR_NOSCAN, SQL_NOSCAN_OFF), 0);
    EXPECT_EQ(odbc_stmt_translate(stmt), SQL_SUCCESS);
    EXPECT_STREQ(stmt->translated.text, "cast('1' AS DATE)");
    odbc_stmt_leave(stmt);
    EXPECT_EQ(odbc_stmt_drop(stmt), SQL_SUCCESS);
}

// A translated-text buffer whose growth failed once would stay empty for
// good and post nothing: the next statement would go out empty while its
// preparation reports success. It starts afresh instead.
TEST_F(NativeSql, AStatementRecoversFromAFailedTranslationBuffer) {
    connected();
    odbc_stmt* stmt = new_stmt(dbc);
    ASSERT_NE(stmt, nullptr);
    ASSERT_EQ(odbc_strbuf_set(stmt, &stmt->sql_text, "SELECT {fn UCASE(x)} FROM t", SQL_NTS), 0);
    {
        cmdseq_test::FailAt fail(1);
        EXPECT_EQ(odbc_stmt_translate(stmt), SQL_ERROR);
    }
    EXPECT_EQ(states(stmt), Strings{"HY001"});
    EXPECT_EQ(stmt->translated.capacity, ODBC_STRBUF_FAILED);
    ASSERT_EQ(odbc_stmt_enter(stmt), SQL_SUCCESS);
    EXPECT_EQ(odbc_stmt_translate(stmt), SQL_SUCCESS);
    EXPECT_STREQ(stmt->translated.text, "SELECT UCASE(x) FROM t");
    odbc_stmt_leave(stmt);
    EXPECT_EQ(odbc_stmt_drop(stmt), SQL_SUCCESS);
}

// Prepared statements and host-variable binding through the real
// libtamso9.so against the stand-in server (and, where a reply the server
// would not give is needed, a scripted one): statement numbers and the
// prepare kinds, one-shot statements, the variables an array execute
// needs, syntax-error positions, describes into SQLDAs (names cut, user
// types, a decimal column), db_connection_info, received lengths and
// indicators, the -157 indicator rule, and the variables every binding
// refuses before anything is sent.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"

namespace {

using esqltest::Sandbox;
using esqltest::Server;
using esqltest::Sqlda;
using esqltest::set_var;
using esqltest::sqlda;

// A client on its own SQLCA, connected to the server as DBA.
struct Client : esqltest::ConnectedClient {
    using ConnectedClient::ConnectedClient;
    int16_t prepare(const char* sql, int kind = 0) {
        int16_t n = 0;
        dbpp_prepare(&ca, nullptr, nullptr, &n, sql, nullptr, kind);
        return n;
    }
    // Executes statement n into one 460 variable; its text.
    std::string text_of(int16_t n) {
        char value[64] = "";
        Sqlda out = sqlda(1);
        set_var(out.get(), 0, SQLDA_TEXT, sizeof value, value);
        dbpp_execute_into(&ca, nullptr, nullptr, &n, nullptr, out.get());
        return value;
    }
};

struct Connected {
    Sandbox sandbox;
    Server server;
    std::unique_ptr<Client> client;
    explicit Connected(const std::string& name, const std::vector<std::string>& extra = {}) : server(name, extra) {
        EXPECT_TRUE(server.started());
        client = std::make_unique<Client>(server);
    }
    SQLCA& ca() { return client->ca; }
};

using Scripted = esqltest::ScriptedClient;

TEST(Statements, NumbersRunFromOneAndKindOneTakesANumberOver) {
    Connected c("numbers");
    Client& k = *c.client;
    EXPECT_EQ(k.prepare("SELECT 'one'"), 1);
    EXPECT_EQ(c.ca().counters[3], 1) << "the statement kind: it has columns";
    EXPECT_EQ(k.prepare("SELECT 'two'"), 2);
    EXPECT_EQ(k.prepare("SELECT 'three'"), 3);

    // Kind 1 over number 2: the old statement is dropped on the way.
    int16_t n = 2;
    dbpp_prepare(&c.ca(), nullptr, nullptr, &n, "SELECT 'two again'", nullptr, DB_PREPARE_REUSE);
    EXPECT_EQ(c.ca().code, 0);
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(c.server.process().wait_for_log("drop statement=2"));
    EXPECT_EQ(k.text_of(2), "two again");
    EXPECT_EQ(k.text_of(1), "one");
    // Kind 1 over 0, or a number nobody holds, takes a fresh number.
    n = 0;
    dbpp_prepare(&c.ca(), nullptr, nullptr, &n, "SELECT 4", nullptr, DB_PREPARE_REUSE);
    EXPECT_EQ(n, 4);
    n = 99;
    dbpp_prepare(&c.ca(), nullptr, nullptr, &n, "SELECT 5", nullptr, DB_PREPARE_REUSE);
    EXPECT_EQ(n, 5);
    // A failed prepare writes no number and takes none.
    n = 77;
    dbpp_prepare(&c.ca(), nullptr, nullptr, &n, "SELEKT 6", nullptr, 0);
    EXPECT_EQ(c.ca().code, -131);
    EXPECT_EQ(n, 77);
    EXPECT_EQ(k.prepare("INSERT INTO nowhere VALUES (1)"), 0) << "no such table";
    EXPECT_EQ(k.prepare("CREATE TABLE t(a INT)"), 6);
    EXPECT_EQ(c.ca().counters[3], 0) << "no columns";

    // NULL number or text.
    dbpp_prepare(&c.ca(), nullptr, nullptr, nullptr, "SELECT 1", nullptr, 0);
    EXPECT_EQ(c.ca().code, -760);
    EXPECT_STREQ(c.ca().state, "07W06");
    dbpp_prepare(&c.ca(), nullptr, nullptr, &n, nullptr, nullptr, 0);
    EXPECT_EQ(c.ca().code, -760);
    for (int16_t missing : {int16_t{0}, int16_t{7}, int16_t{-1}}) {
        dbpp_execute_into(&c.ca(), nullptr, nullptr, &missing, nullptr, nullptr);
        EXPECT_EQ(c.ca().code, -130) << missing;
        EXPECT_STREQ(c.ca().state, "07W02");
    }
}

TEST(Statements, AOneShotStatementIsGoneAfterOneExecute) {
    Connected c("oneshot");
    Client& k = *c.client;
    const int16_t once = k.prepare("SELECT 'once'", DB_PREPARE_ONE_SHOT);
    ASSERT_GT(once, 0);
    EXPECT_EQ(k.text_of(once), "once");
    EXPECT_EQ(c.ca().code, 0);
    EXPECT_EQ(k.text_of(once), "");
    EXPECT_EQ(c.ca().code, -130);
    EXPECT_STREQ(c.ca().state, "07W02");
    int16_t gone = once;
    dbpp_dropstmt(&c.ca(), nullptr, nullptr, &gone);
    EXPECT_EQ(c.ca().code, -130);
    // A failed execute gives a one-shot statement back as well: the server
    // dropped it with the request.
    int16_t failing = k.prepare("SELECT CAST(? AS INT)", DB_PREPARE_ONE_SHOT);
    Sqlda in = sqlda(1);
    unsigned char packed[2] = {0x12, 0x3A};  // a sign nibble no decimal has: the server refuses it
    set_var(in.get(), 0, SQLDA_DECIMAL, 0x0003, packed);
    dbpp_execute_into(&c.ca(), nullptr, nullptr, &failing, in.get(), nullptr);
    EXPECT_EQ(c.ca().code, -157);
    dbpp_execute_into(&c.ca(), nullptr, nullptr, &failing, in.get(), nullptr);
    EXPECT_EQ(c.ca().code, -130);
    // The statement count of the server's side went back to none.
    EXPECT_TRUE(c.server.process().wait_for_log("drop statement=2"));
}

TEST(Statements, AnArrayExecuteNeedsItsVariablesForEveryRow) {
    Connected c("array");
    Client& k = *c.client;
    k.run("CREATE TABLE t(a INT, b INT)");
    k.run("INSERT INTO t VALUES (10, 20), (11, 21)");
    Sqlda described = sqlda(2);
    described->count = 0;
    int16_t select = 0;
    dbpp_prepare_into(&c.ca(), nullptr, nullptr, &select, "SELECT a, b FROM t ORDER BY a", nullptr, described.get(),
                      DB_PREPARE_KIND(0, DB_DESCRIBE_OUTPUT));
    ASSERT_EQ(c.ca().code, 0);
    EXPECT_EQ(described->count, 2);

    int32_t values[6] = {};
    Sqlda out = sqlda(6);
    for (int i = 0; i < 6; ++i) set_var(out.get(), i, SQLDA_INT, 0, &values[i]);
    out->count = 5;
    dbpp_execute_array(&c.ca(), nullptr, nullptr, &select, nullptr, out.get(), 3);
    EXPECT_EQ(c.ca().code, -182);
    EXPECT_STREQ(c.ca().state, "07002");
    out->count = 6;
    dbpp_execute_array(&c.ca(), nullptr, nullptr, &select, nullptr, out.get(), 3);
    EXPECT_EQ(c.ca().code, 0);
    EXPECT_EQ(values[0], 10);
    EXPECT_EQ(values[1], 20);
    dbpp_execute_array(&c.ca(), nullptr, nullptr, &select, nullptr, out.get(), 0);
    EXPECT_EQ(c.ca().code, -300);
    EXPECT_STREQ(c.ca().state, "40000");
    dbpp_execute_array(&c.ca(), nullptr, nullptr, &select, nullptr, out.get(), 70000);
    EXPECT_EQ(c.ca().code, -300);

    // Input: rows times the statement's parameters.
    int16_t insert = k.prepare("INSERT INTO t VALUES (?, ?)");
    int32_t row_values[6] = {1, 2, 3, 4, 5, 6};
    Sqlda in = sqlda(6);
    for (int i = 0; i < 6; ++i) set_var(in.get(), i, SQLDA_INT, 0, &row_values[i]);
    in->count = 5;
    dbpp_execute_array(&c.ca(), nullptr, nullptr, &insert, in.get(), nullptr, 3);
    EXPECT_EQ(c.ca().code, -182);
    in->count = 6;
    dbpp_execute_array(&c.ca(), nullptr, nullptr, &insert, in.get(), nullptr, 3);
    EXPECT_EQ(c.ca().code, 0);
    EXPECT_EQ(c.ca().counters[2], 3);
    // counters[1] is the running total of the server's own counts, which
    // the server chooses.
    EXPECT_GE(c.ca().counters[1], 0);
}

TEST(Statements, SyntaxErrorsLeaveTheirPositionInCounterTwo) {
    Connected c("syntax");
    Client& k = *c.client;
    // The server counts from 1 to the word it stumbled on.
    const char* bad = "SELECT * FROM WHERE";
    dbpp_execute_imm(&c.ca(), bad);
    EXPECT_EQ(c.ca().code, -131);
    EXPECT_EQ(c.ca().counters[2], 15);
    EXPECT_EQ(k.prepare(bad), 0);
    EXPECT_EQ(c.ca().code, -131);
    EXPECT_EQ(c.ca().counters[2], 15);
    Sqlda d = sqlda(1);
    int16_t n = 0;
    dbpp_prepare_describe(&c.ca(), nullptr, nullptr, &n, "SELECT 1,, 2", nullptr, d.get(),
                          DB_PREPARE_KIND(0, DB_DESCRIBE_OUTPUT), 0);
    EXPECT_EQ(c.ca().code, -131);
    EXPECT_EQ(c.ca().counters[2], 10);
    dbpp_execute_imm(&c.ca(), nullptr);
    EXPECT_EQ(c.ca().code, -760);
    // A good text reports its rows.
    k.run("CREATE TABLE t(a INT)");
    dbpp_execute_imm(&c.ca(), "INSERT INTO t VALUES (1), (2)");
    EXPECT_EQ(c.ca().counters[2], 2);
}

TEST(ConnectionInfo, AnswersEachKindAndOtherKindsLeaveTheSqlcaAlone) {
    Connected c("info", {"-n", "infodb"});
    char value[40] = "";
    Sqlda out = sqlda(1);
    set_var(out.get(), 0, SQLDA_TEXT, sizeof value, value);
    struct Kind {
        int kind;
        const char* want;
    };
    for (const Kind& k : {Kind{1, "9.0.2.3648"}, Kind{2, "info"}, Kind{3, "infodb"}, Kind{4, "info"},
                          Kind{5, "9.0.2.3648"}}) {
        SCOPED_TRACE(k.kind);
        EXPECT_EQ(db_connection_info(&c.ca(), k.kind, out.get()), 1);
        EXPECT_EQ(c.ca().code, 0);
        EXPECT_STREQ(value, k.want);
    }
    c.ca().code = 100;
    c.ca().counters[2] = 42;
    const SQLCA before = c.ca();
    for (int kind : {0, 6, -1, 1000}) {
        EXPECT_EQ(db_connection_info(&c.ca(), kind, out.get()), 0) << kind;
        EXPECT_EQ(memcmp(&before, &c.ca(), sizeof before), 0) << kind;
    }
    // A variable refused before the execute: the one-shot statement does
    // not stay behind (its drop goes with the next request).
    uint8_t small[1];
    set_var(out.get(), 0, SQLDA_VARTEXT, 1, small);
    EXPECT_EQ(db_connection_info(&c.ca(), 1, out.get()), 0);
    EXPECT_EQ(c.ca().code, -856);
    db_ping_server(&c.ca());
    EXPECT_TRUE(c.server.process().wait_for_log("drop statement=6"));
    dbpp_disconnect(&c.ca(), nullptr);
    EXPECT_EQ(db_connection_info(&c.ca(), 1, out.get()), 0);
    EXPECT_EQ(c.ca().code, -101);
}

// ---- Describing ----

TEST(Describe, ColumnsNamesUserTypesAndParameters) {
    Connected c("describe");
    Client& k = *c.client;
    k.run("CREATE TABLE places(id INT NOT NULL, spot address_t, note VARCHAR(30), pic BLOB, big BIGINT, r DOUBLE)");
    const std::string forty(40, 'n');
    const std::string sql = "SELECT id, spot, note, pic, big, r, 1 AS " + forty + " FROM places WHERE id = ?";
    Sqlda d = sqlda(8);
    int16_t n = k.prepare(sql.c_str());
    ASSERT_GT(n, 0);
    dbpp_describe(&c.ca(), nullptr, nullptr, &n, d.get(), DB_DESCRIBE_OUTPUT | DB_DESCRIBE_INPUT | DB_DESCRIBE_MARK);
    ASSERT_EQ(c.ca().code, 0);
    EXPECT_EQ(c.ca().counters[2], 1) << "the server kept the description";
    ASSERT_EQ(d->count, 8);
    struct Column {
        const char* name;
        int16_t type;
        int16_t length;
        uint16_t flags;
    };
    const Column want[] = {
        {"id", SQLDA_INT, 4, 0},
        {"spot", SQLDA_VARTEXT, 32767, SQLDA_DESCRIBED_USER_TYPE},
        {"note", SQLDA_VARTEXT, 30, 0},
        {"pic", SQLDA_LONGVARBINARY, 32767, 0},
        {"big", SQLDA_BIGINT, 8, 0},
        {"r", SQLDA_DOUBLE, 8, 0},
        {"nnnnnnnnnnnnnnnnnnnnnnnnnnnnn", SQLDA_INT, 4, 0},
        {"", SQLDA_DATE, 32767, SQLDA_DESCRIBED_PARAMETER},
    };
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const sqlda_var& v = d->var[i];
        EXPECT_EQ(v.type & SQLDA_TYPE_MASK, want[i].type);
        EXPECT_EQ(v.length, want[i].length);
        EXPECT_EQ(static_cast<uint16_t>(*v.indicator), want[i].flags);
        const size_t len = strlen(want[i].name);
        EXPECT_EQ(v.name_length, len != 0 ? static_cast<int16_t>(len + 1) : 0);
        EXPECT_STREQ(v.name, want[i].name);
    }
    EXPECT_EQ(d->var[6].name_length, 30) << "29 characters and the NUL";

    // The user-type names in place of the names; none where there is none.
    dbpp_describe_usertypes(&c.ca(), nullptr, nullptr, &n, d.get(), DB_DESCRIBE_OUTPUT, 1);
    ASSERT_EQ(c.ca().code, 0);
    EXPECT_EQ(d->count, 7);
    EXPECT_STREQ(d->var[1].name, "address_t");
    EXPECT_EQ(d->var[1].name_length, 10);
    EXPECT_EQ(d->var[0].name_length, 0);
    EXPECT_STREQ(d->var[0].name, "");

    // Fewer variables than columns: the count says how many there are.
    Sqlda two = sqlda(2);
    dbpp_describe(&c.ca(), nullptr, nullptr, &n, two.get(), DB_DESCRIBE_OUTPUT);
    EXPECT_EQ(two->count, 7);
    EXPECT_STREQ(two->var[1].name, "spot");
    // No SQLDA: nothing is asked; a wrong one is refused.
    dbpp_describe(&c.ca(), nullptr, nullptr, &n, nullptr, DB_DESCRIBE_OUTPUT);
    EXPECT_EQ(c.ca().code, 0);
    memcpy(two->id, "NOTSQLDA", 8);
    dbpp_describe(&c.ca(), nullptr, nullptr, &n, two.get(), DB_DESCRIBE_OUTPUT);
    EXPECT_EQ(c.ca().code, -155);
    EXPECT_STREQ(c.ca().state, "42W07");
}

// Expressions are described by what they hold: counts and integer
// arithmetic as integers, averages as doubles, text functions as text, an
// aggregate over no row by its argument's type, anything else by the
// first row's value; the rows come in those types.
TEST(Describe, ExpressionColumnsByWhatTheyHold) {
    Connected c("expressions");
    Client& k = *c.client;
    k.run("CREATE TABLE e(a INT, b VARCHAR(8), g BIGINT)");
    k.run("CREATE TABLE empty_one(a SMALLINT)");
    k.run("INSERT INTO e VALUES(2, 'xy', 5000000000)");
    k.run("INSERT INTO e VALUES(4, 'zw', 1)");
    const struct {
        const char* sql;
        int16_t type;
        const char* value;
    } cases[] = {
        {"SELECT count(*) FROM e", SQLDA_INT, "2"},
        {"SELECT a * 3 FROM e WHERE a = 2", SQLDA_INT, "6"},
        {"SELECT avg(a) FROM e", SQLDA_DOUBLE, "3.0"},
        {"SELECT sum(g) FROM e", SQLDA_BIGINT, "5000000001"},
        {"SELECT upper(b) FROM e WHERE a = 4", SQLDA_VARTEXT, "ZW"},
        {"SELECT g + 1 FROM e WHERE a = 2", SQLDA_BIGINT, "5000000001"},
        {"SELECT max(a) FROM empty_one", SQLDA_SMALLINT, ""},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.sql);
        Sqlda d = sqlda(1);
        int16_t n = k.prepare(t.sql);
        ASSERT_GT(n, 0);
        dbpp_describe(&c.ca(), nullptr, nullptr, &n, d.get(), DB_DESCRIBE_OUTPUT);
        ASSERT_EQ(c.ca().code, 0);
        EXPECT_EQ(d->var[0].type & SQLDA_TYPE_MASK, t.type);
        EXPECT_EQ(k.text_of(n), t.value);
    }
}

// A reply no SQLite column gives: a nullable DECIMAL(10,2), described in a
// prepare.
TEST(Describe, ADecimalColumnBecomesPackedDecimalWithPrecisionAndScale) {
    Scripted c("decimal",
               "item 30 00000001\n"      // no inputs, kind 1
               "int 29 7\n"              // handle 7
               "tag 66\nitem 67 0000000011\ntag 0\n"
               "item 80 01000a02\n"      // 'P': nullable, precision 10, scale 2
               "text 134 price\n"
               "tag 0\n"
               "tag 66\nitem 67 0100000011\ntag 0\n"
               "send\n");
    SQLCA& ca = c.ca;
    Sqlda d = sqlda(1);
    int16_t n = 0;
    dbpp_prepare_into(&ca, nullptr, nullptr, &n, "SELECT price FROM goods", nullptr, d.get(),
                      DB_PREPARE_KIND(0, DB_DESCRIBE_OUTPUT | DB_DESCRIBE_MARK));
    EXPECT_EQ(ca.code, 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(ca.counters[2], 1);
    EXPECT_EQ(d->count, 1);
    EXPECT_EQ(d->var[0].type, SQLDA_DECIMAL | SQLDA_NULLABLE);
    EXPECT_EQ(d->var[0].length, 0x020A);
    EXPECT_STREQ(d->var[0].name, "price");
    EXPECT_EQ(sqlda_storage(d.get(), 0), 6u);
}

// ---- Binding ----

TEST(Binding, AFetchedTextLongerThanItsVariableReportsItsFullLength) {
    Connected c("fulllength");
    Client& k = *c.client;
    const int16_t n = k.prepare("SELECT '01234567890123456789', 'short', x'0102030405060708'");
    char text[11];
    char fits[11];
    uint8_t varying[6];
    Sqlda out = sqlda(3);
    set_var(out.get(), 0, SQLDA_TEXT, sizeof text, text);
    set_var(out.get(), 1, SQLDA_TEXT, sizeof fits, fits);
    set_var(out.get(), 2, SQLDA_VARBINARY, sizeof varying, varying);
    int16_t number = n;
    dbpp_execute_into(&c.ca(), nullptr, nullptr, &number, nullptr, out.get());
    EXPECT_EQ(c.ca().code, 101);
    EXPECT_STREQ(c.ca().state, "01004");
    EXPECT_STREQ(text, "0123456789");
    EXPECT_EQ(*out->var[0].indicator, 21) << "the full length with its NUL";
    EXPECT_STREQ(fits, "short");
    EXPECT_EQ(*out->var[1].indicator, 0);
    EXPECT_EQ(*out->var[2].indicator, 10) << "the full length with the length word";
    EXPECT_EQ(varying[0], 4);
    EXPECT_EQ(varying[1], 0);
    EXPECT_EQ(memcmp(varying + 2, "\x01\x02\x03\x04", 4), 0);
}

// A NULL goes in by indicator -1 whatever the variable holds, and comes
// back as -1.
TEST(Binding, NullsGoByIndicator) {
    Connected c("nulls");
    Client& k = *c.client;
    k.run("CREATE TABLE t(a INT, b VARCHAR(10))");
    const int16_t insert = k.prepare("INSERT INTO t VALUES (?, ?)");
    int32_t a = 5;
    char b[] = "not sent";
    Sqlda in = sqlda(2);
    set_var(in.get(), 0, SQLDA_INT, 0, &a);
    set_var(in.get(), 1, SQLDA_TEXT, sizeof b, b);
    *in->var[1].indicator = -1;
    int16_t number = insert;
    dbpp_execute_into(&c.ca(), nullptr, nullptr, &number, in.get(), nullptr);
    ASSERT_EQ(c.ca().code, 0);
    int16_t select = k.prepare("SELECT a, b FROM t");
    int32_t got_a = 0;
    char got_b[10] = "x";
    Sqlda out = sqlda(2);
    set_var(out.get(), 0, SQLDA_INT, 0, &got_a);
    set_var(out.get(), 1, SQLDA_TEXT, sizeof got_b, got_b);
    dbpp_execute_into(&c.ca(), nullptr, nullptr, &select, nullptr, out.get());
    EXPECT_EQ(c.ca().code, 0);
    EXPECT_EQ(got_a, 5);
    EXPECT_EQ(*out->var[1].indicator, -1);
    // A NULL without an indicator to say so is an error.
    out->var[1].indicator = nullptr;
    dbpp_execute_into(&c.ca(), nullptr, nullptr, &select, nullptr, out.get());
    EXPECT_EQ(c.ca().code, -181);
}

// A receiving variable without data takes no value: the columns after it
// still reach their own variables.
TEST(Binding, AReceiverWithoutDataIsPassedOver) {
    Connected c("nodata");
    int16_t n = c.client->prepare("SELECT 1, 'second', 3");
    char second[8] = "";
    int32_t third = 0;
    Sqlda out = sqlda(3);
    set_var(out.get(), 0, SQLDA_INT, 0, nullptr);
    set_var(out.get(), 1, SQLDA_TEXT, sizeof second, second);
    set_var(out.get(), 2, SQLDA_INT, 0, &third);
    dbpp_execute_into(&c.ca(), nullptr, nullptr, &n, nullptr, out.get());
    EXPECT_EQ(c.ca().code, 0);
    EXPECT_STREQ(second, "second");
    EXPECT_EQ(third, 3);
}

// A value the server does not take (a decimal) fails with -157, and every
// indicator of the output SQLDA's variables in use is 0 afterwards, those
// past the described columns too.
TEST(Binding, AConversionErrorClearsTheOutputIndicators) {
    Connected c("conversion");
    Sqlda described = sqlda(1);
    int16_t n = 0;
    dbpp_prepare_into(&c.ca(), nullptr, nullptr, &n, "SELECT ?", nullptr, described.get(),
                      DB_PREPARE_KIND(0, DB_DESCRIBE_OUTPUT));
    ASSERT_EQ(c.ca().code, 0);
    unsigned char packed[2] = {0x12, 0x3A};  // a sign nibble no decimal has: the server refuses it
    Sqlda in = sqlda(1);
    set_var(in.get(), 0, SQLDA_DECIMAL, 0x0003, packed);
    char text[8];
    Sqlda out = sqlda(3);
    for (int i = 0; i < 3; ++i) {
        set_var(out.get(), i, SQLDA_TEXT, sizeof text, text);
        *out->var[i].indicator = -1;
    }
    out->count = 2;
    dbpp_execute_into(&c.ca(), nullptr, nullptr, &n, in.get(), out.get());
    EXPECT_EQ(c.ca().code, -157);
    EXPECT_EQ(*out->var[0].indicator, 0);
    EXPECT_EQ(*out->var[1].indicator, 0) << "in use, though no column of the statement";
    EXPECT_EQ(*out->var[2].indicator, -1) << "not in use";
}

TEST(Binding, ArrayRowsMustDescribeWhatTheFirstDoes) {
    Connected c("rows");
    Client& k = *c.client;
    k.run("CREATE TABLE t(name VARCHAR(10))");
    const int16_t n = k.prepare("SELECT name FROM t");
    uint8_t a[12], b[12];
    int32_t i = 0;
    struct Case {
        const char* what;
        int type2;
        int length2;
        void* data2;
    };
    for (const Case& r : {Case{"another length", SQLDA_VARTEXT, 12, b}, Case{"another type", SQLDA_INT, 0, &i},
                          Case{"no data", SQLDA_VARTEXT, 10, nullptr}}) {
        SCOPED_TRACE(r.what);
        Sqlda out = sqlda(2);
        set_var(out.get(), 0, SQLDA_VARTEXT, 10, a);
        set_var(out.get(), 1, r.type2, r.length2, r.data2);
        int16_t number = n;
        dbpp_execute_array(&c.ca(), nullptr, nullptr, &number, nullptr, out.get(), 2);
        EXPECT_EQ(c.ca().code, -700);
        EXPECT_STREQ(c.ca().state, "07W04");
    }
    Sqlda out = sqlda(2);
    set_var(out.get(), 0, SQLDA_VARTEXT, 10, a);
    set_var(out.get(), 1, SQLDA_VARTEXT, 10, b);
    int16_t number = n;
    dbpp_execute_array(&c.ca(), nullptr, nullptr, &number, nullptr, out.get(), 2);
    EXPECT_EQ(c.ca().code, 100) << "the same shape binds; the table is empty";
}

// Lengths that would let a value run past its variable's buffer are
// refused in every binding, as input and as receivers alike, before a
// request goes out; so are types that cannot be bound.
TEST(Binding, VariablesThatCouldBeOverrunAreRefusedEveryTime) {
    Connected c("refused");
    Client& k = *c.client;
    const int16_t select = k.prepare("SELECT 'a value longer than any of these'");
    const int16_t echo = k.prepare("SELECT ?");
    uint8_t buffer[64] = {};
    int32_t negative = -1;
    uint8_t long_negative[16] = {};
    memcpy(long_negative, &negative, 4);
    struct Case {
        const char* what;
        int type;
        int length;
        void* data;
        int32_t code;
        const char* state;
    };
    const Case cases[] = {
        {"448 of length 1", SQLDA_VARTEXT, 1, buffer, -856, "07W08"},
        {"448 of length 0", SQLDA_VARTEXT, 0, buffer, -856, "07W08"},
        {"448 of negative length", SQLDA_VARTEXT, -4, buffer, -856, "07W08"},
        {"524 of length 1", SQLDA_VARBINARY, 1, buffer, -856, "07W08"},
        {"460 of negative length", SQLDA_TEXT, -1, buffer, -856, "07W08"},
        {"452 of negative length", SQLDA_FIXTEXT, -3, buffer, -856, "07W08"},
        {"384 of negative length", SQLDA_DATE, -2, buffer, -856, "07W08"},
        {"600 of negative length", SQLDA_VARIABLE_REF, -1, buffer, -856, "07W08"},
        {"456 of negative buffer size", SQLDA_LONGVARTEXT, 0, long_negative, -856, "07W08"},
        {"528 of negative buffer size", SQLDA_LONGVARBINARY, 0, long_negative, -856, "07W08"},
        {"490", 490, 4, buffer, -759, "07W05"},
        {"an unknown code", 998, 4, buffer, -759, "07W05"},
    };
    const int before = c.server.count_log(" item tag=24");
    for (const Case& r : cases) {
        SCOPED_TRACE(r.what);
        Sqlda var = sqlda(1);
        set_var(var.get(), 0, r.type, r.length, r.data);
        int16_t number = select;
        dbpp_execute_into(&c.ca(), nullptr, nullptr, &number, nullptr, var.get());
        EXPECT_EQ(c.ca().code, r.code) << "as a receiver";
        EXPECT_STREQ(c.ca().state, r.state);
        number = echo;
        dbpp_execute_into(&c.ca(), nullptr, nullptr, &number, var.get(), nullptr);
        EXPECT_EQ(c.ca().code, r.code) << "as input";
        // Without data there is nothing to overrun: no value is sent.
        if (r.code == -856) {
            var->var[0].data = nullptr;
            number = echo;
            dbpp_execute_into(&c.ca(), nullptr, nullptr, &number, var.get(), nullptr);
            EXPECT_EQ(c.ca().code, 0) << "without data";
        }
    }
    // Only the calls without data reached the server.
    EXPECT_EQ(c.server.count_log(" item tag=24") - before, 10);
}

// Before they go out, input values are measured by type; a length that
// does not fit what the variable declares, or a value for type 0, is
// refused.
TEST(Binding, InputLengthsAreMeasuredAndCheckedBeforeSending) {
    Connected c("measure");
    Client& k = *c.client;
    const int16_t echo = k.prepare("SELECT ?");
    struct Long {
        int32_t size, stored, untruncated;
        char bytes[8];
    };
    Long too_long{4, 5, 5, "abcde"};
    Long fine{8, 3, 3, "abc"};
    uint8_t word_past[6] = {5, 0, 'a', 'b', 'c', 'd'};  // 5 bytes in a buffer of 4
    std::string huge(40000, 'h');
    int32_t any = 0;
    struct Case {
        const char* what;
        int type;
        int length;
        void* data;
        int32_t code;
        const char* echoed;  // what comes back as text
    };
    const Case cases[] = {
        {"long value stored past its buffer", SQLDA_LONGVARTEXT, 0, &too_long, -155, nullptr},
        {"long value that fits", SQLDA_LONGVARTEXT, 0, &fine, 0, "abc"},
        {"varying length past its buffer", SQLDA_VARTEXT, 6, word_past, -155, nullptr},
        {"text of 40000 bytes", SQLDA_TEXT, 100, huge.data(), -155, nullptr},
        {"type 0 with a value", 0, 4, &any, -624, nullptr},
        {"type 0 without a value", 0, 4, nullptr, 0, ""},
        {"fixed text of its declared length", SQLDA_FIXTEXT, 3, word_past + 2, 0, "abc"},
    };
    for (const Case& r : cases) {
        SCOPED_TRACE(r.what);
        Sqlda in = sqlda(1);
        set_var(in.get(), 0, r.type, r.length, r.data);
        char back[16] = "";
        Sqlda out = sqlda(1);
        set_var(out.get(), 0, SQLDA_TEXT, sizeof back, back);
        int16_t number = echo;
        dbpp_execute_into(&c.ca(), nullptr, nullptr, &number, in.get(), out.get());
        EXPECT_EQ(c.ca().code, r.code);
        if (r.echoed != nullptr) {
            EXPECT_STREQ(back, r.echoed);
        }
    }
    EXPECT_STREQ(c.ca().state, "00000");
}

// Prepare, describe and execute in one request: the description lands in
// the output SQLDA, the rows in counter 2, and a one-shot statement leaves
// no number behind.
TEST(Statements, PreparedDescribedAndExecutedInOneRequest) {
    Connected c("pde");
    Client& k = *c.client;
    k.run("CREATE TABLE t(a INT, b VARCHAR(5))");
    int32_t a = 9;
    char b[] = "nine";
    Sqlda in = sqlda(2);
    set_var(in.get(), 0, SQLDA_INT, 0, &a);
    set_var(in.get(), 1, SQLDA_TEXT, sizeof b, b);
    Sqlda described = sqlda(2);
    int16_t n = 0;
    dbpp_prepare_describe_exec(&c.ca(), nullptr, nullptr, &n, "INSERT INTO t VALUES (?, ?)", in.get(),
                               described.get(), DB_PREPARE_KIND(0, DB_DESCRIBE_INPUT), 0);
    ASSERT_EQ(c.ca().code, 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(c.ca().counters[2], 1);
    EXPECT_EQ(c.ca().counters[3], 0);
    EXPECT_EQ(described->count, 2) << "the two parameters";
    EXPECT_EQ(static_cast<uint16_t>(*described->var[0].indicator) & SQLDA_DESCRIBED_PARAMETER,
              SQLDA_DESCRIBED_PARAMETER);
    // The statement stays for another execute.
    a = 10;
    dbpp_execute_into(&c.ca(), nullptr, nullptr, &n, in.get(), nullptr);
    EXPECT_EQ(c.ca().code, 0);
    EXPECT_EQ(c.ca().counters[2], 1);

    // One-shot: nothing to execute again, and no number is needed. A query
    // without receiving variables is prepared, not executed (111).
    Sqlda count = sqlda(1);
    dbpp_prepare_describe_exec(&c.ca(), nullptr, nullptr, nullptr, "SELECT COUNT(*) FROM t", nullptr, count.get(),
                               DB_PREPARE_KIND(DB_PREPARE_ONE_SHOT, DB_DESCRIBE_OUTPUT), 0);
    EXPECT_EQ(c.ca().code, 111);
    EXPECT_EQ(count->count, 1);
    EXPECT_EQ(k.prepare("SELECT 1"), 2) << "the one-shot statement took no number";
    dbpp_prepare_describe_exec(&c.ca(), nullptr, nullptr, nullptr, "SELECT 1", nullptr, nullptr, 0, 0);
    EXPECT_EQ(c.ca().code, -760);
    dbpp_prepare_describe_exec(&c.ca(), nullptr, nullptr, &n, "INSERT INTO t VALUES (?, ?)", in.get(), nullptr,
                               0, 0);
    EXPECT_EQ(c.ca().code, 0);
    EXPECT_EQ(n, 3);
    // A failed one: its position, and no statement.
    dbpp_prepare_describe_exec(&c.ca(), nullptr, nullptr, &n, "INSERT INTO t VALUES (,)", nullptr, nullptr, 0, 0);
    EXPECT_EQ(c.ca().code, -131);
    EXPECT_EQ(c.ca().counters[2], 23);
}

// The server prepared the statement but did not execute it (warning 111 in
// the execute part, scripted): the whole SQLCA is cleared, running total
// included, and holds 111 "01W08"; the statement stays for a later execute.
TEST(Statements, PreparedButNotExecutedClearsTheSqlcaAndWarns) {
    Scripted c("notrun",
               "item 30 00000001\n"
               "int 29 9\n"
               "tag 66\nitem 67 0000000011\ntag 0\n"
               "item 82 0000\ntext 134 a\ntag 0\n"
               "tag 66\nitem 67 0100000011\ntag 0\n"
               "tag 0\n"     // no rows
               "int 44 0\n"  // no stale cursor
               // record 111 "01W08" with a parameter
               "item 65 6f000000303157303830313030303031303030\n"
               "text 134 later\ntag 0\ntag 0\n"
               "item 67 0000000001\nitem 67 0000000002\nitem 67 0000000011\ntag 0\n"
               "send\n");
    SQLCA& ca = c.ca;
    ca.counters[1] = 5;
    Sqlda d = sqlda(1);
    int16_t n = 0;
    dbpp_prepare_describe_exec(&ca, nullptr, nullptr, &n, "CALL later()", nullptr, d.get(),
                               DB_PREPARE_KIND(DB_PREPARE_ONE_SHOT, DB_DESCRIBE_OUTPUT), 0);
    EXPECT_EQ(ca.code, 111);
    EXPECT_STREQ(ca.state, "01W08");
    EXPECT_EQ(ca.counters[1], 0);
    EXPECT_EQ(ca.message_length, 0);
    EXPECT_EQ(ca.counters[3], 1);
    EXPECT_EQ(d->count, 1);
    EXPECT_EQ(d->var[0].type, SQLDA_INT);
}

}  // namespace

// Cursors through the real libtamso9.so against the stand-in server: the
// error codes of the cursor calls, reopening, one-shot statements owned by
// cursors, cursors the server closes (at the end of the rows, with a
// commit), names described into variables of each type and length,
// receivers rebound when the SQLDA changes, rows put, changed and deleted
// through cursors as SQLite sees them, result sets walked with resume, and
// SQLDAs whose row count times columns does not fit 16 bits.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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

// Helpers over the connected client. Each checks the SQLCA with EXPECT, so a failing statement is
// reported with its SQL text while the test carries on with whatever number or value came back.
struct Client : esqltest::ConnectedClient {
    using ConnectedClient::ConnectedClient;
    // The library writes the statement number through the pointer to n, and the number is handed
    // back by value. Callers keep it in a variable of their own because the cursor calls take its
    // address.
    int16_t prepare(const char* sql, int kind = 0) {
        int16_t n = 0;
        dbpp_prepare(&ca, nullptr, nullptr, &n, sql, nullptr, kind);
        EXPECT_EQ(ca.code, 0) << sql;
        return n;
    }
    // The one integer a query gives.
    int scalar(const char* sql) {
        // Prepared one-shot because this helper keeps no statement number and makes no drop call
        // after the execute.
        int16_t n = prepare(sql, DB_PREPARE_ONE_SHOT);
        // Starting at -1 separates a query that delivered nothing from a real 0, which the row
        // counts of the write test expect.
        int value = -1;
        Sqlda out = sqlda(1);
        set_var(out.get(), 0, SQLDA_INT, 4, &value);
        dbpp_execute_into(&ca, nullptr, nullptr, &n, nullptr, out.get());
        EXPECT_EQ(ca.code, 0) << sql;
        return value;
    }
    // Opens `name` over a fresh statement of `sql`.
    void open(const char* name, const char* sql, int options = 0, int kind = 0) {
        // The statement number goes straight into the open, with no declare before it. The commit
        // test depends on this, since it compares such a cursor with a declared one.
        int16_t n = prepare(sql, kind);
        dbpp_open(&ca, name, nullptr, nullptr, &n, nullptr, 0, 0, options);
        EXPECT_EQ(ca.code, 0) << sql;
    }
};

// The member order matters: members are destroyed in reverse, so the client goes first, then the
// server it talks to, then the sandbox.
struct Connected {
    Sandbox sandbox;
    Server server;
    std::unique_ptr<Client> client;
    explicit Connected(const std::string& name, const std::vector<std::string>& extra = {},
                       const std::string& connect_extra = "")
        : server(name, extra) {
        // EXPECT rather than ASSERT, because a fatal assertion contains a return that a
        // constructor cannot hold.
        EXPECT_TRUE(server.started());
        // The client is a pointer so that it can be built here, after the check that the server
        // started, and not in the initializer list.
        client = std::make_unique<Client>(server, connect_extra);
    }
    SQLCA& ca() { return client->ca; }
};

// One row of two integers fetched into `a` and `b`.
struct TwoInts {
    // The SQLDA keeps the addresses of a and b, so an object must stay where it was built; a
    // copy's or moved object's descriptor would still point into the first one.
    int a = 0, b = 0;
    Sqlda s = sqlda(2);
    TwoInts() {
        set_var(s.get(), 0, SQLDA_INT, 4, &a);
        set_var(s.get(), 1, SQLDA_INT, 4, &b);
    }
};

// Gives ids 1 to rows with v ten times the id: fill(c, 3) makes (1, 10), (2, 20) and (3, 30). The
// tests work out their expected values from this pattern.
void fill(Client& c, int rows) {
    c.run("CREATE TABLE t(id INT PRIMARY KEY, v INT)");
    for (int i = 1; i <= rows; ++i)
        c.run(("INSERT INTO t VALUES (" + std::to_string(i) + ", " + std::to_string(i * 10) + ")").c_str());
    // Mode 0 commits without releasing the connection, so the test goes on with the rows already
    // settled.
    dbpp_commit(&c.ca, 0);
}

// Two cursors give the states to refuse: "declared" is never opened and "open_one" stays open
// throughout. All cases run on one connection, so a refusal that changed either cursor would show
// in a later case or in the fetch at the end.
TEST(Cursors, EachRefusalHasItsCodeAndState) {
    Connected c("cursor_codes");
    Client& k = *c.client;
    fill(k, 3);
    int16_t stmt = k.prepare("SELECT id, v FROM t");
    dbpp_declare(&k.ca, "declared", nullptr, nullptr, &stmt, 0);
    ASSERT_EQ(k.ca.code, 0);
    k.open("open_one", "SELECT id, v FROM t");
    // A statement number that no prepare in this test is expected to have given; the declare over
    // it must answer -130.
    int16_t missing = 999;
    TwoInts row;
    // One variable against the two columns of "open_one" is one too few, which the -182 cases rely
    // on. The empty SQLDA below serves the -188 cases, where not even the first variable is there.
    Sqlda one = sqlda(1);
    int value = 0;
    set_var(one.get(), 0, SQLDA_INT, 4, &value);
    Sqlda none = sqlda(0);
    struct Case {
        int32_t code;
        const char* state;
        const char* what;
        std::function<void(SQLCA*)> call;
    };
    // Some names are spelled in another case ("DECLARED", "Open_One") and must still find their
    // cursor: a miss would give -170 for the fetch, and a successful declare instead of -172. The
    // array case asks for 2 rows of 2 columns, which needs 4 variables, while row has 2.
    const std::vector<Case> cases = {
        {-760, "07W06", "fetch without a name",
         [&](SQLCA* ca) { dbpp_fetch(ca, nullptr, 0, 1, row.s.get(), 0, 0); }},
        {-760, "07W06", "declare without a number",
         [&](SQLCA* ca) { dbpp_declare(ca, "x", nullptr, nullptr, nullptr, 0); }},
        {-130, "07W02", "declare over no statement",
         [&](SQLCA* ca) { dbpp_declare(ca, "x", nullptr, nullptr, &missing, 0); }},
        {-170, "24W01", "fetch from no cursor",
         [&](SQLCA* ca) { dbpp_fetch(ca, "nobody", 0, 1, row.s.get(), 0, 0); }},
        {-170, "24W01", "open no cursor",
         [&](SQLCA* ca) { dbpp_open(ca, "nobody", nullptr, nullptr, nullptr, nullptr, 0, 0, 0); }},
        {-180, "24501", "fetch from a closed one",
         [&](SQLCA* ca) { dbpp_fetch(ca, "DECLARED", 0, 1, row.s.get(), 0, 0); }},
        {-180, "24501", "close a closed one",
         [&](SQLCA* ca) { dbpp_close(ca, "declared"); }},
        {-180, "24501", "get data from a closed one",
         [&](SQLCA* ca) { dbpp_get_data(ca, "declared", 1, 0, one.get(), 0); }},
        {-172, "24502", "declare over an open one",
         [&](SQLCA* ca) { dbpp_declare(ca, "Open_One", nullptr, nullptr, &stmt, 0); }},
        {-172, "24502", "open an open one",
         [&](SQLCA* ca) { dbpp_open(ca, "open_one", nullptr, nullptr, nullptr, nullptr, 0, 0, 0); }},
        {-182, "07002", "fetch into too few variables",
         [&](SQLCA* ca) { dbpp_fetch(ca, "open_one", 0, 1, one.get(), 0, 0); }},
        {-182, "07002", "array into too few variables",
         [&](SQLCA* ca) { dbpp_fetch_array(ca, "open_one", 0, 1, row.s.get(), 0, 0, 2); }},
        {-182, "07002", "update with too few variables",
         [&](SQLCA* ca) { dbpp_update(ca, "open_one", one.get()); }},
        {-182, "07002", "put with too few variables",
         [&](SQLCA* ca) { dbpp_put_into(ca, "open_one", one.get(), nullptr); }},
        {-188, "07001", "explain into no variable",
         [&](SQLCA* ca) { dbpp_explain(ca, "open_one", nullptr, none.get()); }},
        {-188, "07001", "get data into no variable",
         [&](SQLCA* ca) { dbpp_get_data(ca, "open_one", 1, 0, none.get(), 0); }},
        {-188, "07001", "get data of two into one",
         [&](SQLCA* ca) { dbpp_get_data(ca, "open_one", 1, 0, one.get(), DB_GET_DATA_SECOND); }},
        {-157, "53018", "names into an integer",
         [&](SQLCA* ca) {
             dbpp_describe_names(ca, nullptr, nullptr, nullptr, "open_one", one.get(), DB_DESCRIBE_OUTPUT, 0);
         }},
    };
    // EXPECT keeps the loop going after a mismatch, and the case's text tells which call failed.
    for (const Case& t : cases) {
        t.call(&k.ca);
        EXPECT_EQ(k.ca.code, t.code) << t.what;
        EXPECT_STREQ(k.ca.state, t.state) << t.what;
    }
    // None of them disturbed the open cursor.
    dbpp_fetch(&k.ca, "open_one", 0, 1, row.s.get(), 0, 0);
    EXPECT_EQ(k.ca.code, 0);
    // Id 1 shows that the refused fetches did not move the cursor: had one of them advanced it,
    // this relative fetch would give a later row.
    EXPECT_EQ(row.a, 1);
}

// The declare stands outside the loop, and each open passes no statement number. The three rounds
// therefore work only if the cursor keeps its statement across a close.
TEST(Cursors, AClosedCursorOpensAgainWithoutADeclare) {
    Connected c("cursor_reopen");
    Client& k = *c.client;
    fill(k, 3);
    int16_t stmt = k.prepare("SELECT id, v FROM t ORDER BY id");
    dbpp_declare(&k.ca, "again", nullptr, nullptr, &stmt, 0);
    TwoInts row;
    for (int round = 0; round < 3; ++round) {
        dbpp_open(&k.ca, "again", nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
        ASSERT_EQ(k.ca.code, 0) << round;
        // An absolute position makes each round independent of where the last one stood: row 2 is
        // id 2 with v 20.
        dbpp_fetch(&k.ca, "again", DB_FETCH_ABSOLUTE, 2, row.s.get(), 0, 0);
        EXPECT_EQ(k.ca.code, 0);
        EXPECT_EQ(row.a, 2);
        EXPECT_EQ(row.b, 20);
        dbpp_close(&k.ca, "again");
        EXPECT_EQ(k.ca.code, 0);
    }
}

TEST(Cursors, AFailedOpenDropsTheOneShotStatementItOwns) {
    // The count of 1 limits the forced error to the first open, so "shot" fails and "shot2"
    // further down opens normally.
    Connected c("cursor_oneshot", {"-zr-reply", "open.error=-210,42W18", "-zr-reply", "open.count=1"});
    Client& k = *c.client;
    fill(k, 2);
    int16_t stmt = k.prepare("SELECT id, v FROM t", DB_PREPARE_ONE_SHOT);
    dbpp_open(&k.ca, "shot", nullptr, nullptr, &stmt, nullptr, 0, 0, 0);
    // The server's own code reaches the caller unchanged; dropping the statement afterwards must
    // not overwrite it in the SQLCA.
    EXPECT_EQ(k.ca.code, -210);
    // The statement is gone from the client and the server was told.
    dbpp_declare(&k.ca, "other", nullptr, nullptr, &stmt, 0);
    EXPECT_EQ(k.ca.code, -130);
    // The code tells a closed cursor from an unknown one: -180 means the name is still found,
    // where -170 would mean that its record had gone.
    dbpp_fetch(&k.ca, "shot", 0, 1, nullptr, 0, 0);
    EXPECT_EQ(k.ca.code, -180);  // the record stays, closed
    // The ping makes another round trip to the server before its log is counted.
    db_ping_server(&k.ca);
    EXPECT_GE(c.server.count_log(" drop statement="), 1);
    // A one-shot statement that opens is the cursor's until it closes.
    int16_t second = k.prepare("SELECT id, v FROM t", DB_PREPARE_ONE_SHOT);
    dbpp_open(&k.ca, "shot2", nullptr, nullptr, &second, nullptr, 0, 0, 0);
    ASSERT_EQ(k.ca.code, 0);
    dbpp_close(&k.ca, "shot2");
    EXPECT_EQ(k.ca.code, 0);
    db_ping_server(&k.ca);
    // One drop comes from the failed open and one from closing "shot2". The count is a lower
    // bound, so further drops in the log do no harm.
    EXPECT_GE(c.server.count_log(" drop statement="), 2);
}

// With two rows the fetches must answer 0, 0, 100, -180 and -170 in turn: two rows, the end, the
// server's report that the cursor is closed, and then a name the client no longer knows.
TEST(Cursors, ACursorTheServerClosesAtTheEndIsGone) {
    Connected c("cursor_atend", {"-zr-fetch-fault", "close-at-end"});
    Client& k = *c.client;
    fill(k, 2);
    int16_t stmt = k.prepare("SELECT id, v FROM t");
    // Without rows ahead, so that each fetch reaches the server.
    dbpp_declare(&k.ca, "ends", nullptr, nullptr, &stmt, DB_OPEN_NO_PREFETCH);
    // The options are 0 here; the setting that turns prefetching off was given to the declare.
    dbpp_open(&k.ca, "ends", nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    ASSERT_EQ(k.ca.code, 0);
    TwoInts row;
    const int32_t total = k.ca.counters[1];
    for (int i = 0; i < 2; ++i) {
        dbpp_fetch(&k.ca, "ends", 0, 1, row.s.get(), 0, 0);
        ASSERT_EQ(k.ca.code, 0) << i;
        ASSERT_EQ(row.a, i + 1);
    }
    // The running total takes the server's own counts, whatever they are:
    // it never goes back.
    EXPECT_GE(k.ca.counters[1], total);
    dbpp_fetch(&k.ca, "ends", 0, 1, row.s.get(), 0, 0);
    ASSERT_EQ(k.ca.code, 100);
    // The server closed it at the end; the next fetch that reaches the
    // server learns it, and the record goes with that call.
    dbpp_fetch(&k.ca, "ends", DB_FETCH_ABSOLUTE, 1, row.s.get(), 0, 0);
    EXPECT_EQ(k.ca.code, -180);
    dbpp_fetch(&k.ca, "ends", 0, 1, row.s.get(), 0, 0);
    EXPECT_EQ(k.ca.code, -170);
    EXPECT_STREQ(k.ca.state, "24W01");
}

// Both cursors are opened to close with the transaction and differ only in the declare. After the
// commit the declared name is unknown (-170), while the other is merely closed and opens again.
TEST(Cursors, ACommitThatClosesCursorsKeepsOnlyThoseOpenedWithoutADeclare) {
    Connected c("cursor_commit");
    Client& k = *c.client;
    fill(k, 3);
    int16_t stmt = k.prepare("SELECT id, v FROM t");
    dbpp_declare(&k.ca, "declared", nullptr, nullptr, &stmt, DB_OPEN_CLOSED_WITH_TRANSACTION);
    dbpp_open(&k.ca, "declared", nullptr, nullptr, nullptr, nullptr, 0, 0, DB_OPEN_CLOSED_WITH_TRANSACTION);
    ASSERT_EQ(k.ca.code, 0);
    k.open("undeclared", "SELECT id, v FROM t", DB_OPEN_CLOSED_WITH_TRANSACTION);
    dbpp_commit(&k.ca, 0);
    ASSERT_EQ(k.ca.code, 0);
    // At least two closes by commit, one for each cursor, show that the server really ended both
    // before the client's records are examined.
    EXPECT_GE(c.server.count_log("by=commit"), 2);
    dbpp_open(&k.ca, "declared", nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    EXPECT_EQ(k.ca.code, -170);
    // No statement number is passed, so this succeeds only if the record and the statement it
    // refers to outlived the commit.
    dbpp_open(&k.ca, "undeclared", nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    EXPECT_EQ(k.ca.code, 0);
    TwoInts row;
    dbpp_fetch(&k.ca, "undeclared", 0, 1, row.s.get(), 0, 0);
    EXPECT_EQ(k.ca.code, 0);
}

// Names written by variable type and length; nothing is written outside a
// variable's buffer (the guard bytes after it stay).
TEST(Cursors, NamesAreWrittenByVariableTypeWithinTheirLength) {
    Connected c("cursor_names");
    Client& k = *c.client;
    k.run("CREATE TABLE n(abcdefghij INT, b INT)");
    k.open("names", "SELECT abcdefghij, b FROM n");
    struct Case {
        int type;
        int length;
        std::string bytes;  // the buffer afterwards, up to the length
        int16_t indicator;
    };
    // The long name has 10 characters. A cut name puts that full length in the indicator and a
    // whole one puts 0. TEXT spends a byte on the NUL, so length 8 holds 7 characters and 11 just
    // fits. FIXTEXT pads with blanks and has no NUL. VARTEXT and VARBINARY begin with a two-byte
    // length, low byte first, so VARTEXT of 6 holds 4 characters, and VARBINARY fills the rest
    // with zeros.
    const std::vector<Case> cases = {
        {SQLDA_TEXT, 8, std::string("abcdefg\0", 8), 10},
        {SQLDA_TEXT, 11, std::string("abcdefghij\0", 11), 0},
        {SQLDA_TEXT, 1, std::string("\0", 1), 10},
        {SQLDA_TEXT, 0, "", 10},
        {SQLDA_FIXTEXT, 12, "abcdefghij  ", 0},
        {SQLDA_FIXTEXT, 4, "abcd", 10},
        {SQLDA_VARTEXT, 6, std::string("\x04\0abcd", 6), 10},
        {SQLDA_VARTEXT, 2, std::string("\0\0", 2), 10},
        {SQLDA_VARTEXT, 1, "", 10},
        {SQLDA_VARBINARY, 20, std::string("\x0a\0abcdefghij\0\0\0\0\0\0\0\0", 20), 0},
    };
    for (const Case& t : cases) {
        char buffer[32];
        // The whole buffer is filled with a byte that no expected result contains, so a write past
        // the variable's length shows. The longest case is 20 bytes, which leaves the guard inside
        // the 32.
        memset(buffer, '#', sizeof buffer);
        // No case expects -5, so an indicator that was not written fails the comparison.
        int16_t indicators[2] = {-5, -5};
        char second[16];
        Sqlda s = sqlda(2);
        set_var(s.get(), 0, t.type, t.length, buffer);
        set_var(s.get(), 1, SQLDA_TEXT, sizeof second, second);
        s->var[0].indicator = &indicators[0];
        s->var[1].indicator = &indicators[1];
        dbpp_describe_names(&k.ca, nullptr, nullptr, nullptr, "names", s.get(), DB_DESCRIBE_OUTPUT, 0);
        EXPECT_EQ(k.ca.code, 0) << t.type << "/" << t.length;
        EXPECT_EQ(std::string(buffer, t.bytes.size()), t.bytes) << t.type << "/" << t.length;
        // The guard is the first byte after the variable; for length 0 that is the buffer's first
        // byte, which must stay untouched.
        EXPECT_EQ(buffer[t.length > 0 ? t.length : 0], '#') << t.type << "/" << t.length;
        EXPECT_EQ(indicators[0], t.indicator) << t.type << "/" << t.length;
        // A first variable that is too short, or has no room at all, must not keep the second name
        // from being written.
        EXPECT_STREQ(second, "b");
        EXPECT_EQ(s->count, 2);
    }
    // The statement's own description gives the same names.
    int16_t stmt = k.prepare("SELECT b, abcdefghij FROM n");
    char a[4], b[16];
    Sqlda s = sqlda(1);
    set_var(s.get(), 0, SQLDA_TEXT, sizeof a, a);
    int16_t ind = 0;
    s->var[0].indicator = &ind;
    // The statement number takes the cursor name's place. The columns are in the other order here,
    // so "b" in the first variable shows that this statement was described and not the open
    // cursor.
    dbpp_describe_names(&k.ca, nullptr, nullptr, &stmt, nullptr, s.get(), DB_DESCRIBE_OUTPUT, 0);
    EXPECT_EQ(k.ca.code, 0);
    EXPECT_STREQ(a, "b");
    EXPECT_EQ(s->count, 2);  // the columns described, though one variable had room
    (void)b;
}

// The server's log shows where a row came from: a fetch served from rows sent ahead adds no line,
// and one that reaches the server does.
TEST(Cursors, AChangedSqldaRebindsAndTheNextFetchGoesToTheServer) {
    Connected c("cursor_rebind", {}, "PROWS=50");
    Client& k = *c.client;
    fill(k, 20);
    k.open("rebind", "SELECT id, v FROM t ORDER BY id");
    TwoInts row;
    // With PROWS=50 and 20 rows there is room for rows to come ahead. Two fetches are made before
    // counting, so that the count is taken once the cursor has settled into serving them locally.
    dbpp_fetch(&k.ca, "rebind", 0, 1, row.s.get(), 0, 0);
    ASSERT_EQ(k.ca.code, 0);
    dbpp_fetch(&k.ca, "rebind", 0, 1, row.s.get(), 0, 0);
    ASSERT_EQ(row.a, 2);
    const int before = c.server.count_log(" fetch cursor=");
    // The same variables again: served from what came ahead.
    dbpp_fetch(&k.ca, "rebind", 0, 1, row.s.get(), 0, 0);
    EXPECT_EQ(row.a, 3);
    EXPECT_EQ(c.server.count_log(" fetch cursor="), before);
    // The second column now as text: the cached row no longer fits.
    char text[16] = "";
    set_var(row.s.get(), 1, SQLDA_TEXT, sizeof text, text);
    // The server may already have sent rows beyond the fourth, but the next row must still be
    // counted from the last one delivered: id 4, with its v of 40 now as the text "40".
    dbpp_fetch(&k.ca, "rebind", 0, 1, row.s.get(), 0, 0);
    EXPECT_EQ(k.ca.code, 0);
    EXPECT_EQ(row.a, 4);
    EXPECT_STREQ(text, "40");
    EXPECT_GT(c.server.count_log(" fetch cursor="), before);
}

// One cursor fetched by single rows and arrays of different sizes in turn:
// the kept receivers follow the row count, and each row comes once, in
// order.
TEST(Cursors, ArraysOfChangingSizesContinueWhereTheLastFetchEnded) {
    Connected c("cursor_sizes", {}, "PROWS=7");
    Client& k = *c.client;
    fill(k, 40);
    k.open("sizes", "SELECT id, v FROM t ORDER BY id");
    int ids[8] = {}, vs[8] = {};
    // The variables run row by row: row r uses 2r for the id and 2r + 1 for v. An array of 3 rows
    // thus uses the first 6 of the 16.
    Sqlda s = sqlda(16);
    for (int r = 0; r < 8; ++r) {
        set_var(s.get(), 2 * r, SQLDA_INT, 4, &ids[r]);
        set_var(s.get(), 2 * r + 1, SQLDA_INT, 4, &vs[r]);
    }
    int next = 1;
    // The sizes go both above and below the prefetch of 7. The first eight fetches take 36 rows,
    // so the last one asks for 8 and gets the 4 that are left, still with code 0.
    for (int rows : {1, 3, 8, 1, 5, 2, 8, 8, 8}) {
        dbpp_fetch_array(&k.ca, "sizes", 0, 1, s.get(), 0, 0, rows);
        const int left = 41 - next;
        const int got = rows < left ? rows : left;
        EXPECT_EQ(k.ca.code, got > 0 ? 0 : 100) << rows;
        EXPECT_EQ(k.ca.counters[2], got) << rows;
        for (int r = 0; r < got; ++r) {
            EXPECT_EQ(ids[r], next + r) << rows << "/" << r;
            EXPECT_EQ(vs[r], (next + r) * 10) << rows << "/" << r;
        }
        next += got;
    }
    // 41 is one past the last id, so all 40 rows were delivered.
    EXPECT_EQ(next, 41);
}

// Block rows from the open (option bit 5) or from a fetch's own flag travel
// with the fetches; the rows still come once each, in order.
TEST(Cursors, BlockRowsFromTheOpenOrTheFetchKeepTheRowsInOrder) {
    Connected c("cursor_blocks", {}, "PROWS=4");
    Client& k = *c.client;
    fill(k, 12);
    int16_t stmt = k.prepare("SELECT id, v FROM t ORDER BY id");
    // The 5 is the block row count, which goes with DB_OPEN_BLOCK_ROWS.
    dbpp_open(&k.ca, "blocks", nullptr, nullptr, &stmt, nullptr, 5, 0, DB_OPEN_BLOCK_ROWS);
    ASSERT_EQ(k.ca.code, 0);
    TwoInts row;
    for (int id = 1; id <= 12; ++id) {
        // Every third fetch sets the flag, so ids 3, 6, 9 and 12 give block counts of 3, 2, 1 and
        // 0. The other fetches pass a count as well but without the flag, and the order must not
        // suffer from it.
        const int flags = id % 3 == 0 ? DB_FETCH_BLOCK_ROWS : 0;
        dbpp_fetch(&k.ca, "blocks", 0, 1, row.s.get(), id % 4, flags);
        ASSERT_EQ(k.ca.code, 0) << id;
        EXPECT_EQ(row.a, id);
    }
    dbpp_fetch(&k.ca, "blocks", 0, 1, row.s.get(), 0, 0);
    EXPECT_EQ(k.ca.code, 100);
    // After a close the block setting goes with the open options.
    dbpp_close(&k.ca, "blocks");
    dbpp_open(&k.ca, "blocks", nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    ASSERT_EQ(k.ca.code, 0);
    // A negative absolute position counts from the end, so -1 is the last of the 12 rows.
    dbpp_fetch(&k.ca, "blocks", DB_FETCH_ABSOLUTE, -1, row.s.get(), 0, 0);
    EXPECT_EQ(k.ca.code, 0);
    EXPECT_EQ(row.a, 12);
}

TEST(Cursors, RowsPutChangedAndDeletedThroughCursorsShowInTheDatabase) {
    Connected c("cursor_writes");
    Client& k = *c.client;
    fill(k, 3);
    k.open("writes", "SELECT id, v FROM t ORDER BY id");
    int id = 7, v = 70;
    Sqlda in = sqlda(2);
    set_var(in.get(), 0, SQLDA_INT, 4, &id);
    set_var(in.get(), 1, SQLDA_INT, 4, &v);
    // The row is put through the open cursor, and counters[2] then holds the number of rows put.
    dbpp_put_into(&k.ca, "writes", in.get(), nullptr);
    EXPECT_EQ(k.ca.code, 0);
    EXPECT_EQ(k.ca.counters[2], 1);
    // Two rows at once.
    int ids[2] = {8, 9}, vs[2] = {80, 90};
    Sqlda two = sqlda(4);
    for (int r = 0; r < 2; ++r) {
        set_var(two.get(), 2 * r, SQLDA_INT, 4, &ids[r]);
        set_var(two.get(), 2 * r + 1, SQLDA_INT, 4, &vs[r]);
    }
    dbpp_put_array(&k.ca, "writes", two.get(), nullptr, 2);
    EXPECT_EQ(k.ca.code, 0);
    TwoInts row;
    dbpp_fetch(&k.ca, "writes", DB_FETCH_ABSOLUTE, 2, row.s.get(), 0, 0);
    // ASSERT, because the update that follows changes whichever row the cursor stands on; on a
    // wrong row the later checks would mean nothing.
    ASSERT_EQ(row.a, 2);
    int new_id = 2, new_v = 222;
    Sqlda upd = sqlda(2);
    set_var(upd.get(), 0, SQLDA_INT, 4, &new_id);
    set_var(upd.get(), 1, SQLDA_INT, 4, &new_v);
    dbpp_update(&k.ca, "writes", upd.get());
    EXPECT_EQ(k.ca.code, 0);
    EXPECT_EQ(k.ca.counters[2], 1);
    dbpp_fetch(&k.ca, "writes", DB_FETCH_ABSOLUTE, 3, row.s.get(), 0, 0);
    ASSERT_EQ(row.a, 3);
    dbpp_delete(&k.ca, "writes", "", "");
    EXPECT_EQ(k.ca.code, 0);
    dbpp_close(&k.ca, "writes");
    dbpp_commit(&k.ca, 0);
    EXPECT_EQ(k.scalar("SELECT v FROM t WHERE id = 2"), 222);
    EXPECT_EQ(k.scalar("SELECT count(*) FROM t WHERE id = 3"), 0);
    // The ids from 7 up are the three rows put: 70 + 80 + 90 = 240. The total of 5 below is 3 rows
    // filled plus 3 put minus 1 deleted.
    EXPECT_EQ(k.scalar("SELECT sum(v) FROM t WHERE id >= 7"), 240);
    EXPECT_EQ(k.scalar("SELECT count(*) FROM t"), 5);
}

TEST(Cursors, ResumeWalksTheResultSets) {
    Connected c("cursor_resume");
    Client& k = *c.client;
    k.open("sets", "SELECT 1; SELECT 2, 3; SELECT 4, 5, 6");
    int values[3] = {};
    Sqlda s = sqlda(3);
    for (int i = 0; i < 3; ++i) set_var(s.get(), i, SQLDA_INT, 4, &values[i]);
    for (int set = 1; set <= 3; ++set) {
        // Set n has n columns, so the SQLDA is told to use that many of its three variables before
        // each fetch.
        s->count = static_cast<int16_t>(set);
        dbpp_fetch(&k.ca, "sets", 0, 1, s.get(), 0, 0);
        EXPECT_EQ(k.ca.code, 0) << set;
        // Checks the last column of the set: the formula gives 1, 3 and 6 for sets 1, 2 and 3, the
        // numbers the query ends them with.
        EXPECT_EQ(values[set - 1], set * (set - 1) / 2 + set) << set;
        dbpp_resume(&k.ca, "sets");
        // Resume answers 0 while another result set follows and 105 after the last.
        EXPECT_EQ(k.ca.code, set < 3 ? 0 : 105) << set;
    }
}

TEST(Cursors, ExplainDescribeAndGetDataReadTheCurrentResult) {
    Connected c("cursor_describe");
    Client& k = *c.client;
    k.run("CREATE TABLE d(id INT, label VARCHAR(12), body TEXT)");
    k.run("INSERT INTO d VALUES (1, 'first', 'abcdefghijklmnopqrstuvwxyz')");
    k.open("described", "SELECT id, label, body FROM d");
    Sqlda s = sqlda(3);
    int16_t indicators[3] = {};
    for (int i = 0; i < 3; ++i) s->var[i].indicator = &indicators[i];
    dbpp_describe_cursor(&k.ca, "described", s.get(), DB_DESCRIBE_OUTPUT);
    ASSERT_EQ(k.ca.code, 0);
    ASSERT_EQ(s->count, 3);
    EXPECT_STREQ(s->var[0].name, "id");
    EXPECT_STREQ(s->var[1].name, "label");
    // The type is masked because the described value can carry bits beyond the base type.
    EXPECT_EQ(s->var[0].type & SQLDA_TYPE_MASK, SQLDA_INT);
    char plan[256] = "";
    Sqlda p = sqlda(1);
    set_var(p.get(), 0, SQLDA_TEXT, sizeof plan, plan);
    dbpp_explain(&k.ca, "described", nullptr, p.get());
    EXPECT_EQ(k.ca.code, 0);
    EXPECT_GE(k.ca.counters[3], 1);
    EXPECT_NE(std::string(plan).find("d"), std::string::npos) << plan;
    // A cut text says its full length in its indicator, with its NUL, or
    // without it under interface option 1.
    for (int option : {0, 1}) {
        db_interface_option(&k.ca, DB_OPTION_TRUNCATED_LENGTH, option);
        // Closing and opening again puts the cursor back before the table's single row, so both
        // option values are tried on the same data.
        dbpp_close(&k.ca, "described");
        dbpp_open(&k.ca, "described", nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
        char label[4] = "";
        int16_t label_indicator = 0;
        Sqlda cut = sqlda(3);
        int cut_id = 0;
        char body[40] = "";
        set_var(cut.get(), 0, SQLDA_INT, 4, &cut_id);
        set_var(cut.get(), 1, SQLDA_TEXT, sizeof label, label);
        set_var(cut.get(), 2, SQLDA_TEXT, sizeof body, body);
        cut->var[1].indicator = &label_indicator;
        dbpp_fetch(&k.ca, "described", 0, 1, cut.get(), 0, 0);
        EXPECT_EQ(k.ca.code, 101) << option;
        EXPECT_STREQ(label, "fir") << option;
        // "first" has 5 characters and the variable 4 bytes, so "fir" and a NUL arrive. The
        // indicator says 6 with the NUL counted and 5 without it.
        EXPECT_EQ(label_indicator, option ? 5 : 6) << option;
    }
    db_interface_option(&k.ca, DB_OPTION_TRUNCATED_LENGTH, 0);
    dbpp_close(&k.ca, "described");
    dbpp_open(&k.ca, "described", nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    // A piece of the long column, with the whole id first.
    dbpp_fetch(&k.ca, "described", 0, 1, nullptr, 0, 0);
    ASSERT_EQ(k.ca.code, 0);
    char piece[6] = "";
    int id = 0;
    Sqlda g = sqlda(2);
    set_var(g.get(), 0, SQLDA_TEXT, sizeof piece, piece);
    set_var(g.get(), 1, SQLDA_INT, 4, &id);
    // Column numbers start at 1 and offsets at 0: offset 10 in the alphabet is "k", and 6 bytes
    // hold 5 letters and the NUL. At offset 24 only "yz" remains, which fits, so that call answers
    // 0.
    dbpp_get_data(&k.ca, "described", 3, 10, g.get(), 0);
    EXPECT_EQ(k.ca.code, 101);  // cut by the variable
    EXPECT_STREQ(piece, "klmno");
    dbpp_get_data(&k.ca, "described", 3, 24, g.get(), 0);
    EXPECT_EQ(k.ca.code, 0);
    EXPECT_STREQ(piece, "yz");
}

// A link that fails in the middle of a fetch reply takes the connection
// record, and the cursor with it, exactly once.
TEST(Cursors, ALinkLostDuringAFetchTakesTheCursorWithIt) {
    Connected c("cursor_cut", {"-zr-fetch-fault", "cut-fetch=2"});
    Client& k = *c.client;
    fill(k, 5);
    int16_t stmt = k.prepare("SELECT id, v FROM t");
    dbpp_declare(&k.ca, "cut", nullptr, nullptr, &stmt, DB_OPEN_NO_PREFETCH);
    dbpp_open(&k.ca, "cut", nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    ASSERT_EQ(k.ca.code, 0);
    TwoInts row;
    dbpp_fetch(&k.ca, "cut", 0, 1, row.s.get(), 0, 0);
    EXPECT_LT(k.ca.code, 0);
    // From here the code is -101, no connection, and not -170, no such cursor: the missing
    // connection is reported before any cursor name matters.
    dbpp_fetch(&k.ca, "cut", 0, 1, row.s.get(), 0, 0);
    EXPECT_EQ(k.ca.code, -101);
    dbpp_close(&k.ca, "cut");
    EXPECT_EQ(k.ca.code, -101);
}

// Random walks of fetches (relative and absolute, single rows and arrays,
// closes and reopens) against a model of where the cursor stands over its
// rows, with the second column's variables switched between integer and
// text now and then: each fetch gives the model's code, row count and rows,
// whatever the prefetch setting. More and longer walks under ZRV_SOAK.
TEST(Cursors, RandomFetchWalksFollowTheModel) {
    constexpr int64_t kRows = 25;
    struct Config {
        const char* connect;
        unsigned seed;
    };
    // The prefetch sizes are well below, below and above the 25 rows, so the walks run with few
    // rows ahead as well as with room for the whole result.
    for (const Config& cfg : {Config{"PROWS=3", 1}, Config{"PROWS=10", 2}, Config{"PROWS=50", 3}}) {
        Connected c(std::string("cursor_walk") + std::to_string(cfg.seed), {}, cfg.connect);
        Client& k = *c.client;
        fill(k, static_cast<int>(kRows));
        int16_t stmt = k.prepare("SELECT id, v FROM t ORDER BY id");
        dbpp_declare(&k.ca, "walk", nullptr, nullptr, &stmt, 0);
        dbpp_open(&k.ca, "walk", nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
        ASSERT_EQ(k.ca.code, 0);
        int ids[6] = {}, vs[6] = {};
        char texts[6][12] = {};
        bool as_text = false;
        Sqlda s = sqlda(12);
        // Binds all six rows again on the open cursor, changing only the type of the second
        // column, so the next fetch meets variables that differ from the last ones.
        auto shape = [&]() {
            for (int r = 0; r < 6; ++r) {
                set_var(s.get(), 2 * r, SQLDA_INT, 4, &ids[r]);
                if (as_text) set_var(s.get(), 2 * r + 1, SQLDA_TEXT, sizeof texts[r], texts[r]);
                else set_var(s.get(), 2 * r + 1, SQLDA_INT, 4, &vs[r]);
            }
        };
        shape();
        // The model's position is 0 before the first row, 1 to 25 on a row, and 26 after the last.
        int64_t position = 0;
        unsigned state = cfg.seed * 2654435761u;
        auto next = [&](int span) {
            // The generator is seeded from the configuration, so a failing step comes back on the
            // next run. Unsigned arithmetic wraps by definition, and the low 8 bits are dropped
            // because they repeat with short periods in a generator of this kind.
            state = state * 1103515245u + 12345u;
            return static_cast<int>((state >> 8) % static_cast<unsigned>(span));
        };
        const int steps = testing_util::loop_count(80, 2000);
        for (int step = 0; step < steps; ++step) {
            // Of the 12 values, 10 and 11 switch the column type, 0 closes and reopens, 1 and 2
            // fetch absolutely, and 3 to 9 fetch relatively.
            const int kind = next(12);
            if (kind >= 10) {
                as_text = !as_text;
                shape();
                continue;
            }
            if (kind == 0) {
                dbpp_close(&k.ca, "walk");
                ASSERT_EQ(k.ca.code, 0);
                dbpp_open(&k.ca, "walk", nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
                ASSERT_EQ(k.ca.code, 0);
                position = 0;
                continue;
            }
            const bool absolute = kind <= 2;
            // Absolute offsets run from -26 to 26, reaching just outside the rows at both ends;
            // relative ones run from -4 to 4, where 0 fetches the current row again.
            const int32_t offset = absolute ? next(2 * kRows + 3) - static_cast<int32_t>(kRows + 1) : next(9) - 4;
            const int rows = next(3) == 0 ? 1 + next(6) : 1;
            // Negative absolute offsets count back from 26: -1 is row 25 and -26 is 0, before the
            // first row.
            int64_t target = absolute ? (offset >= 0 ? offset : kRows + 1 + offset) : position + offset;
            std::string what = std::to_string(step) + (as_text ? " text" : "") +
                               (absolute ? " absolute " : " relative ") +
                               std::to_string(offset) + " rows " + std::to_string(rows) + " from " +
                               std::to_string(position);
            // Ids start at 1, so clearing them keeps a row left over from an earlier step from
            // passing for a new one.
            for (int& id : ids) id = 0;
            if (rows == 1) dbpp_fetch(&k.ca, "walk", absolute ? 1 : 0, offset, s.get(), 0, 0);
            else dbpp_fetch_array(&k.ca, "walk", absolute ? 1 : 0, offset, s.get(), 0, 0, rows);
            // The starting row alone decides: an array that starts at 0 gets 100 even if its later
            // rows would exist. The cursor then rests just outside, at 0 or 26, however far the
            // target was.
            if (target < 1 || target > kRows) {
                ASSERT_EQ(k.ca.code, 100) << what;
                position = target < 1 ? 0 : kRows + 1;
                continue;
            }
            const int64_t last = target + rows - 1;
            // An array of 6 from row 23 would end at 28, so it gives 25 - 23 + 1 = 3 rows.
            const int64_t got = (last > kRows ? kRows : last) - target + 1;
            // Rows that run out part way through an array are a success.
            ASSERT_EQ(k.ca.code, rows == 1 || got > 0 ? 0 : 100) << what;
            ASSERT_EQ(k.ca.counters[2], got) << what;
            for (int64_t r = 0; r < got; ++r) {
                ASSERT_EQ(ids[r], target + r) << what << " row " << r;
                if (as_text)
                    ASSERT_EQ(std::string(texts[r]), std::to_string((target + r) * 10)) << what << " row " << r;
                else
                    ASSERT_EQ(vs[r], (target + r) * 10) << what << " row " << r;
            }
            // An array leaves the cursor on its last row, and one that ran past the end leaves it
            // after the last row. Ending exactly on row 25 stays at 25.
            position = last > kRows ? kRows + 1 : last;
        }
    }
}

// Row count times columns past 16 bits: 32768 rows of 2 columns is 65536,
// which 16 bits would carry as 0 and let an SQLDA of 2 variables through.
TEST(Cursors, ARowCountTimesColumnsBeyondSixteenBitsIsCheckedWhole) {
    Connected c("cursor_wrap");
    Client& k = *c.client;
    fill(k, 2);
    k.open("wrap", "SELECT id, v FROM t");
    TwoInts row;
    dbpp_put_array(&k.ca, "wrap", row.s.get(), nullptr, 32768);
    EXPECT_EQ(k.ca.code, -182);
    dbpp_fetch_array(&k.ca, "wrap", 0, 1, row.s.get(), 0, 0, 32768);
    EXPECT_EQ(k.ca.code, -182);
    db_ping_server(&k.ca);
    // No put in the server's log shows that the client refused the call before sending anything;
    // the row count below confirms it in the table.
    EXPECT_EQ(c.server.count_log(" put cursor="), 0);
    EXPECT_EQ(k.scalar("SELECT count(*) FROM t"), 2);
}

}  // namespace

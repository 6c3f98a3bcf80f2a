// Statements and transactions against the real stand-in server, which runs
// them on a SQLite database: tables made and filled through execute
// immediate, values of every host type bound to a prepared insert and read
// back through receiving variables, a select described, update counts, the
// server's codes for syntax and constraint errors, statements dropped,
// commit and rollback as a second connection sees them, and the client's
// offset from UTC arriving with the next request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_statement.h"
#include "cmdseq/cs_transaction.h"
#include "cmdseq/cs_values.h"
#include "tests/cmdseq/request_rig.h"
#include "tests/support/engine_process.h"

using wire::Bytes;

namespace {

// Host variables, one per type given, each over a buffer of its own.
struct Vars {
    // The entries of this set point into the three vectors below, so the vectors must keep their
    // storage while the set is in use. A test that replaces a buffer with another vector's
    // contents sets the data pointer again.
    a_cmdseq_bind_set set{};
    std::vector<Bytes> buffers;
    std::vector<int32_t> indicators;
    std::vector<uint32_t> lengths;
    // The size serves twice, as the entry's length and as the byte count of its buffer:
    // {CS_HOST_STRING, 1, 12} gives a string variable over twelve zeroed bytes.
    struct Shape {
        int16_t type;
        int16_t qualifier;
        uint32_t size;
    };
    // The vectors get their full size in the initialiser list, before any address into them is
    // taken. The body then walks the linked entries in step with the shapes, so entry i uses
    // buffer, indicator and length i.
    explicit Vars(const std::vector<Shape>& shapes)
        : buffers(shapes.size()), indicators(shapes.size(), 0), lengths(shapes.size(), 0) {
        i_cs_BindSetInit(&set);
        // One row per entry is allocated, which is why only row(0) is filled in and used by the
        // tests.
        EXPECT_EQ(i_cs_BindSetAlloc(&set, static_cast<uint32_t>(shapes.size()), 1), CS_BIND_OK);
        size_t i = 0;
        for (a_cmdseq_bind_entry* e = set.first; e != nullptr; e = e->next, ++i) {
            e->type = shapes[i].type;
            e->qualifier = shapes[i].qualifier;
            e->length = shapes[i].size;
            buffers[i].assign(shapes[i].size, 0);
            e->row(0)->data = buffers[i].data();
            e->row(0)->indicator = &indicators[i];
            e->row(0)->length = &lengths[i];
        }
    }
    // The body of a destructor runs before the members are destroyed, so the buffers still exist
    // while the set is cleared.
    ~Vars() { i_cs_BindSetClear(&set); }
};

class ServerStatements : public csrig::ClientEnvTest {
protected:
    // Held by pointer so that TearDown can end the server at a chosen point, after the connections
    // and before the base class's part.
    std::unique_ptr<wire::StandInServer> server;
    // The connections TearDown has to end. A test that disconnects one itself must also take it
    // out of this list.
    std::vector<a_cmdseq_conn*> conns;

    void SetUp() override {
        ClientEnvTest::SetUp();
        // The base class's SetUp runs first, since the database file is placed in its directory.
        // The name given here is the one open() asks for with ENG=sqls.
        server = std::make_unique<wire::StandInServer>(
            std::vector<std::string>{"-n", "sqls", "-zr-create", clean.dir.file("sqls.db")});
        ASSERT_TRUE(server->started());
    }
    void TearDown() override {
        // The connections are ended while the server is still running and the client still exists;
        // the base class's TearDown comes last.
        for (a_cmdseq_conn* c : conns) (void)i_cs_ClientDisconnect(&client, c);
        server.reset();
        ClientEnvTest::TearDown();
    }
    a_cmdseq_conn* open() {
        const std::string text = "UID=DBA;PWD=sql;ENG=sqls;" + links(server->port());
        a_cmdseq_conn* conn = nullptr;
        EXPECT_EQ(i_cs_ClientConnect(&client, text.c_str(), &conn), CS_REQ_OK) << status.code;
        // A failed connect is not recorded for TearDown. The caller gets the null pointer and has
        // to check it before use.
        if (conn != nullptr) conns.push_back(conn);
        return conn;
    }
    // The row count is handed out whatever the result, so it means something only after a
    // successful call. The raw result is returned because several tests expect a failure.
    int immediate(a_cmdseq_conn* conn, const std::string& sql, uint32_t* rows = nullptr) {
        a_cmdseq_execute_immediate x{sql.c_str(), static_cast<int32_t>(sql.size())};
        i_cs_StatusReset(&status, conn);
        const int r = i_cs_ExecuteImmediate(conn, &status, &x);
        if (rows != nullptr) *rows = x.row_count;
        return r;
    }
    int prepare(a_cmdseq_conn* conn, a_cmdseq_statement* st, const std::string& sql) {
        a_cmdseq_statement_text t{sql.c_str(), static_cast<int32_t>(sql.size()), 0, 0};
        i_cs_StatusReset(&status, conn);
        return i_cs_Prepare(conn, &status, st, &t);
    }
    // Either set may be null: a statement without parameters passes no input, and an insert passes
    // no output. The result and the status code are left for the caller to judge.
    int execute(a_cmdseq_conn* conn, a_cmdseq_statement* st, Vars* in, Vars* out, uint32_t* rows = nullptr) {
        a_cmdseq_execute x;
        x.input = in != nullptr ? &in->set : nullptr;
        x.output = out != nullptr ? &out->set : nullptr;
        i_cs_StatusReset(&status, conn);
        const int r = i_cs_Execute(conn, &status, st, &x);
        if (rows != nullptr) *rows = x.row_count;
        return r;
    }
    // The single integer a query gives.
    int32_t count_of(a_cmdseq_conn* conn, const std::string& sql) {
        // A failed step is recorded but does not stop the function, so the count is still returned
        // to the caller. The statement is dropped after its single use, which keeps repeated
        // counts from piling up handles on the server.
        a_cmdseq_statement st;
        EXPECT_EQ(prepare(conn, &st, sql), CS_REQ_OK) << status.code;
        Vars out({{CS_HOST_INT, 0, 4}});
        EXPECT_EQ(execute(conn, &st, nullptr, &out), CS_REQ_OK) << status.code;
        (void)i_cs_DropStatement(conn, &st.handle);
        int32_t v = 0;
        // The buffer is plain bytes, so the value is copied out rather than read through a cast
        // pointer.
        memcpy(&v, out.buffers[0].data(), 4);
        return v;
    }
};

template <typename T>
Bytes bytes_of_value(T v) {
    // The bytes are in the machine's own order, the form a host variable holds.
    Bytes b(sizeof v);
    memcpy(b.data(), &v, sizeof v);
    return b;
}
// Zeros fill the rest of the variable: padded("hello", 12) is five letters and seven zero bytes,
// which compares equal to a whole receiving buffer.
Bytes padded(const std::string& s, size_t size) {
    Bytes b(s.begin(), s.end());
    b.resize(size, 0);
    return b;
}

TEST_F(ServerStatements, ValuesOfEveryHostTypeGoInAndComeBack) {
    a_cmdseq_conn* conn = open();
    ASSERT_NE(conn, nullptr);
    // Column x has no declared type, so SQLite applies no type conversion to what is stored in it
    // and one table can serve every case.
    ASSERT_EQ(immediate(conn, "CREATE TABLE v(id INTEGER PRIMARY KEY, x)"), CS_REQ_OK) << status.code;
    a_cmdseq_statement insert, select;
    ASSERT_EQ(prepare(conn, &insert, "INSERT INTO v(id, x) VALUES(?, ?)"), CS_REQ_OK) << status.code;
    EXPECT_EQ(insert.input_count, 2);
    EXPECT_NE(insert.handle, 0u);
    ASSERT_EQ(prepare(conn, &select, "SELECT x FROM v WHERE id = ?"), CS_REQ_OK);
    EXPECT_EQ(select.input_count, 1);
    // Both statements stay prepared through the whole test, so their handles have to differ.
    EXPECT_NE(select.handle, insert.handle);

    struct Case {
        const char* what;
        Vars::Shape shape;
        Bytes value;     // the host form sent
        Bytes back;      // what the same variable receives
        uint32_t length; // its length result
    };
    // The numbers are picked to expose a wrong width or sign: 200, 65000 and 4000000000 do not fit
    // the signed type of their size, and -5000000000 does not fit 32 bits. 2.75 and 1.5 are exact
    // in binary, so bytes can be compared. The binary value starts and ends with a zero byte, and
    // its length of 4 shows that zeros do not end it.
    const std::vector<Case> cases = {
        {"int", {CS_HOST_INT, 0, 4}, bytes_of_value<int32_t>(-123456), bytes_of_value<int32_t>(-123456), 0},
        {"smallint", {CS_HOST_SMALLINT, 0, 2}, bytes_of_value<int16_t>(-300), bytes_of_value<int16_t>(-300), 0},
        {"bigint", {CS_HOST_BIGINT, 0, 8}, bytes_of_value<int64_t>(-5000000000LL),
         bytes_of_value<int64_t>(-5000000000LL), 0},
        {"tinyint", {CS_HOST_TINYINT, 0, 1}, {200}, {200}, 0},
        {"unsigned int", {CS_HOST_UINT, 0, 4}, bytes_of_value<uint32_t>(4000000000u),
         bytes_of_value<uint32_t>(4000000000u), 0},
        {"unsigned smallint", {CS_HOST_USMALLINT, 0, 2}, bytes_of_value<uint16_t>(65000),
         bytes_of_value<uint16_t>(65000), 0},
        {"double", {CS_HOST_DOUBLE, 0, 8}, bytes_of_value(2.75), bytes_of_value(2.75), 0},
        {"real", {CS_HOST_REAL, 0, 4}, bytes_of_value(1.5f), bytes_of_value(1.5f), 0},
        {"string", {CS_HOST_STRING, 1, 12}, padded("hello", 12), padded("hello", 12), 5},
        {"charz", {CS_HOST_CHARZ, 0, 8}, padded("abc", 8), padded("abc", 8), 3},
        {"binary", {CS_HOST_BINARY, 0, 4}, {0, 1, 0xfe, 0}, {0, 1, 0xfe, 0}, 4},
        {"empty string", {CS_HOST_STRING, 1, 4}, padded("", 4), padded("", 4), 0},
    };
    int32_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The id is the primary key, so each case needs a new one; the select then finds just the
        // row of this case. The twelve cases take 1 to 12 and the NULL row below takes 13.
        ++id;
        Vars in({{CS_HOST_INT, 0, 4}, c.shape});
        memcpy(in.buffers[0].data(), &id, 4);
        in.buffers[1] = c.value;
        // Assigning the vector may have moved its storage, so the entry is pointed at the buffer
        // again. The value belongs to the second entry, after the id.
        in.set.first->next->row(0)->data = in.buffers[1].data();
        uint32_t rows = 0;
        ASSERT_EQ(execute(conn, &insert, &in, nullptr, &rows), CS_REQ_OK) << status.code;
        EXPECT_EQ(rows, 1u);

        Vars key({{CS_HOST_INT, 0, 4}});
        memcpy(key.buffers[0].data(), &id, 4);
        Vars out({c.shape});
        // A value no result would give, so the 0 expected below must have been written by the
        // execute.
        out.indicators[0] = 77;
        ASSERT_EQ(execute(conn, &select, &key, &out), CS_REQ_OK) << status.code;
        EXPECT_EQ(out.buffers[0], c.back);
        EXPECT_EQ(out.indicators[0], 0);
        // A 0 in the table means the length is not checked, which also covers the empty string.
        if (c.length != 0) {
            EXPECT_EQ(out.lengths[0], c.length);
        }
    }
    // NULL through a negative indicator, and back through the indicator.
    ++id;
    Vars in({{CS_HOST_INT, 0, 4}, {CS_HOST_INT, 0, 4}});
    memcpy(in.buffers[0].data(), &id, 4);
    // The second buffer still holds zeros; the indicator alone makes the value NULL instead of 0.
    in.indicators[1] = -1;
    ASSERT_EQ(execute(conn, &insert, &in, nullptr), CS_REQ_OK);
    Vars key({{CS_HOST_INT, 0, 4}});
    memcpy(key.buffers[0].data(), &id, 4);
    Vars out({{CS_HOST_INT, 0, 4}});
    ASSERT_EQ(execute(conn, &select, &key, &out), CS_REQ_OK);
    EXPECT_EQ(out.indicators[0], -1);
    // No such row: the warning "row not found".
    const int32_t missing = 999;
    memcpy(key.buffers[0].data(), &missing, 4);
    EXPECT_EQ(execute(conn, &select, &key, &out), CS_REQ_WARNING);
    // The query itself worked, so this is a warning with code 100, not an error.
    EXPECT_EQ(status.code, 100);
    // A text longer than its variable is cut to it, with the warning.
    ASSERT_EQ(immediate(conn, "INSERT INTO v VALUES(500, 'a longer text')"), CS_REQ_OK);
    // Well above the ids counted up so far, so the row cannot clash with one of theirs.
    const int32_t long_id = 500;
    memcpy(key.buffers[0].data(), &long_id, 4);
    Vars small({{CS_HOST_STRING, 1, 5}});
    EXPECT_EQ(execute(conn, &select, &key, &small), CS_REQ_WARNING);
    // Of the thirteen characters four are kept, because the fifth byte of the variable is needed
    // for the terminating zero.
    EXPECT_EQ(small.buffers[0], padded("a lo", 5));
}

TEST_F(ServerStatements, ASelectIsDescribedAndUpdatesCountTheirRows) {
    a_cmdseq_conn* conn = open();
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(immediate(conn, "CREATE TABLE p(id INT PRIMARY KEY, name VARCHAR(20), data BLOB, r DOUBLE, "
                              "big BIGINT)"),
              CS_REQ_OK);
    uint32_t rows = 0;
    ASSERT_EQ(immediate(conn, "INSERT INTO p(id, name) VALUES(1, 'a'), (2, 'b'), (3, 'c')", &rows), CS_REQ_OK);
    EXPECT_EQ(rows, 3u);
    // Only rows 2 and 3 match, so the count is that of the rows changed, not of the table.
    ASSERT_EQ(immediate(conn, "UPDATE p SET r = 1.5 WHERE id >= 2", &rows), CS_REQ_OK);
    EXPECT_EQ(rows, 2u);

    a_cmdseq_statement st;
    const std::string sql = "SELECT id, name, data, r, big FROM p WHERE id = ?";
    a_cmdseq_statement_text t{sql.c_str(), static_cast<int32_t>(sql.size()), 0, 0};
    a_cmdseq_describe d;
    // With both wanted, one set receives the output columns first and the parameters behind them:
    // five columns and one parameter, six entries.
    d.want_output = d.want_input = 1;
    i_cs_StatusReset(&status, conn);
    ASSERT_EQ(i_cs_PrepareDescribe(conn, &status, &st, &t, &d), CS_REQ_OK) << status.code;
    ASSERT_NE(d.set, nullptr);
    struct Column {
        const char* name;
        int16_t type;
        uint32_t length;
        bool input;
    };
    // A length of 0 means it is not checked. The VARCHAR(20) column comes back as a binary type
    // with its declared length, and the parameter has no name and is told apart by its input
    // attribute.
    const std::vector<Column> expected = {
        {"id", CS_HOST_INT, 0, false},          {"name", CS_HOST_VARBINARY, 20, false},
        {"data", CS_HOST_LONG_BINARY, 32767, false}, {"r", CS_HOST_DOUBLE, 0, false},
        {"big", CS_HOST_BIGINT, 0, false},      {"", CS_HOST_STRING, 32767, true},
    };
    ASSERT_EQ(d.set->count, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // Entries are numbered from 1, hence the i + 1.
        const a_cmdseq_bind_entry* e = i_cs_BindSetEntryAt(d.set, static_cast<uint32_t>(i + 1));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->type, expected[i].type);
        if (expected[i].length != 0) {
            EXPECT_EQ(e->length, expected[i].length);
        }
        EXPECT_STREQ(e->name != nullptr ? e->name : "", expected[i].name);
        EXPECT_EQ((e->attributes & CS_ATTR_INPUT) != 0, expected[i].input);
    }
    // The connection remembers which statement was described last; dropping that statement is what
    // makes it forget the description.
    EXPECT_EQ(conn->described_statement, st.handle);
    // Prepared, described and run in one request.
    a_cmdseq_statement once;
    const std::string count_sql = "SELECT COUNT(*) FROM p WHERE id >= ?";
    a_cmdseq_statement_text ct{count_sql.c_str(), static_cast<int32_t>(count_sql.size()), 0, 0};
    a_cmdseq_describe cd;
    cd.want_output = 1;
    Vars from({{CS_HOST_INT, 0, 4}});
    // The integer 2 with its lowest byte first. Rows 2 and 3 have an id of at least 2, so the
    // count received below is 2 as well.
    from.buffers[0] = {2, 0, 0, 0};
    Vars n({{CS_HOST_INT, 0, 4}});
    a_cmdseq_execute x;
    x.input = &from.set;
    x.output = &n.set;
    i_cs_StatusReset(&status, conn);
    ASSERT_EQ(i_cs_PrepareDescribeExecute(conn, &status, &once, &ct, &cd, &x, nullptr), CS_REQ_OK) << status.code;
    EXPECT_EQ(n.buffers[0], (Bytes{2, 0, 0, 0}));
    // Only output was asked for, so the parameter of this query adds no entry.
    EXPECT_EQ(cd.set->count, 1u);
    EXPECT_NE(once.handle, 0u);
    // A describe of the prepared statement alone gives the same columns.
    a_cmdseq_describe again;
    again.want_output = 1;
    i_cs_StatusReset(&status, conn);
    ASSERT_EQ(i_cs_Describe(conn, &status, &st, &again), CS_REQ_OK);
    // Five and not the six of the first describe, as the parameter is left out this time.
    EXPECT_EQ(again.set->count, 5u);
}

TEST_F(ServerStatements, ErrorsComeWithTheServersCodes) {
    a_cmdseq_conn* conn = open();
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(immediate(conn, "CREATE TABLE k(id INT PRIMARY KEY, n TEXT NOT NULL)"), CS_REQ_OK);
    ASSERT_EQ(immediate(conn, "INSERT INTO k VALUES(1, 'one')"), CS_REQ_OK);
    struct Case {
        const char* sql;
        int32_t code;
    };
    // An empty text counts as a syntax error. The last two are sound SQL that breaks a constraint:
    // the first repeats primary key 1, the second puts NULL in a NOT NULL column.
    const std::vector<Case> cases = {
        {"SELEC id FROM k", -131},
        {"", -131},
        {"SELECT id FROM nosuch", -141},
        {"SELECT nosuch FROM k", -143},
        {"INSERT INTO k VALUES(1, 'again')", -193},
        {"INSERT INTO k VALUES(2, NULL)", -195},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(immediate(conn, c.sql), CS_REQ_ERROR);
        EXPECT_EQ(status.code, c.code);
        // Prepared, the same statement fails at prepare or at execute.
        a_cmdseq_statement st;
        // Which of the two steps fails is left open, because a constraint can only be broken once
        // the statement runs. The code must be the same as for execute immediate either way.
        const int p = prepare(conn, &st, c.sql);
        if (p == CS_REQ_OK) {
            EXPECT_EQ(execute(conn, &st, nullptr, nullptr), CS_REQ_ERROR);
            (void)i_cs_DropStatement(conn, &st.handle);
        } else {
            EXPECT_EQ(p, CS_REQ_ERROR);
            // A failed prepare leaves no handle, so there is nothing to drop on this path.
            EXPECT_EQ(st.handle, 0u);
        }
        // Holds for both paths: the drop above takes no status, so it leaves the code of the
        // failed execute in place.
        EXPECT_EQ(status.code, c.code);
    }
    // A statement dropped is gone on the server.
    a_cmdseq_statement st;
    ASSERT_EQ(prepare(conn, &st, "SELECT id FROM k"), CS_REQ_OK);
    // Copied before the drop, which is given a pointer to the field, so the log line can be
    // matched with the handle the server knew.
    const uint32_t handle = st.handle;
    (void)i_cs_DropStatement(conn, &st.handle);
    i_cs_StatusReset(&status, conn);
    // The drop is only queued until a request carries it, so the ping has to come before the wait
    // for the log.
    ASSERT_EQ(i_cs_Ping(conn, &status), CS_REQ_OK);
    EXPECT_TRUE(server->wait_for_log("drop statement=" + std::to_string(handle)));
    Vars out({{CS_HOST_INT, 0, 4}});
    EXPECT_EQ(execute(conn, &st, nullptr, &out), CS_REQ_ERROR);
    EXPECT_EQ(status.code, -130);
    // And the connection goes on serving.
    EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM k"), 1);
}

TEST_F(ServerStatements, CommitAndRollbackAsASecondConnectionSeesThem) {
    a_cmdseq_conn* a = open();
    a_cmdseq_conn* b = open();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(immediate(a, "CREATE TABLE c(id INT)"), CS_REQ_OK);
    // Definitions take effect at once.
    EXPECT_EQ(count_of(b, "SELECT COUNT(*) FROM c"), 0);

    a_cmdseq_statement insert;
    // Prepared once and executed again after the commit and after the rollback, so the handle has
    // to outlive both.
    ASSERT_EQ(prepare(a, &insert, "INSERT INTO c VALUES(?)"), CS_REQ_OK);
    Vars in({{CS_HOST_INT, 0, 4}});
    in.buffers[0] = {1, 0, 0, 0};
    ASSERT_EQ(execute(a, &insert, &in, nullptr), CS_REQ_OK);
    EXPECT_EQ(count_of(a, "SELECT COUNT(*) FROM c"), 1);
    // The open transaction's row is visible to its own connection only, until the commit below.
    EXPECT_EQ(count_of(b, "SELECT COUNT(*) FROM c"), 0);
    // Starts at 99 so that the 0 checked below must come from the commit.
    uint32_t count = 99;
    i_cs_StatusReset(&status, a);
    ASSERT_EQ(i_cs_Commit(a, &status, &count), CS_REQ_OK) << status.code;
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(count_of(b, "SELECT COUNT(*) FROM c"), 1);

    // Row 1 is committed by now. The rollback has to undo two changes of one transaction: the new
    // row 2 goes and the deleted row 1 returns.
    in.buffers[0] = {2, 0, 0, 0};
    ASSERT_EQ(execute(a, &insert, &in, nullptr), CS_REQ_OK);
    ASSERT_EQ(immediate(a, "DELETE FROM c WHERE id = 1"), CS_REQ_OK);
    EXPECT_EQ(count_of(a, "SELECT COUNT(*) FROM c WHERE id = 2"), 1);
    i_cs_StatusReset(&status, a);
    ASSERT_EQ(i_cs_Rollback(a, &status, &count), CS_REQ_OK) << status.code;
    EXPECT_EQ(count_of(a, "SELECT COUNT(*) FROM c WHERE id = 1"), 1);
    EXPECT_EQ(count_of(a, "SELECT COUNT(*) FROM c WHERE id = 2"), 0);
    EXPECT_EQ(count_of(b, "SELECT COUNT(*) FROM c"), 1);

    // While one connection holds uncommitted changes, another's write waits
    // for nobody: it fails as locked and keeps its connection.
    ASSERT_EQ(execute(a, &insert, &in, nullptr), CS_REQ_OK);
    // The other connection holds the write lock through its uncommitted row 2, so this fails with
    // -210. The same statement succeeds once that row is committed.
    EXPECT_EQ(immediate(b, "INSERT INTO c VALUES(3)"), CS_REQ_ERROR);
    EXPECT_EQ(status.code, -210);
    i_cs_StatusReset(&status, a);
    // This form of commit has to make row 2 permanent and free the lock as the plain one does.
    ASSERT_EQ(i_cs_CommitMode2(a, &status), CS_REQ_OK);
    EXPECT_EQ(immediate(b, "INSERT INTO c VALUES(3)"), CS_REQ_OK) << status.code;
    i_cs_StatusReset(&status, b);
    // Without this commit the other connection would not see row 3 in the count that follows.
    ASSERT_EQ(i_cs_Commit(b, &status, nullptr), CS_REQ_OK);
    EXPECT_EQ(count_of(a, "SELECT COUNT(*) FROM c"), 3);
    // Uncommitted work goes with its connection.
    ASSERT_EQ(execute(a, &insert, &in, nullptr), CS_REQ_OK);
    i_cs_StatusReset(&status, a);
    // The test ends this connection itself, so it also gives up the reference and removes the
    // first list entry, which is this connection because it was opened first. Otherwise TearDown
    // would disconnect it again.
    ASSERT_EQ(i_cs_Disconnect(a, &status), CS_REQ_OK);
    a->release();
    conns.erase(conns.begin());
    // Its lock goes with it, once the server has ended that session; the
    // row it had not committed is not there.
    int written = CS_REQ_ERROR;
    // The disconnect can return before the server has ended the session, so a locked write is
    // tried again, at most 100 times with 20 milliseconds between tries, about two seconds of
    // waiting.
    for (int i = 0; i < 100 && written != CS_REQ_OK; ++i) {
        written = immediate(b, "INSERT INTO c VALUES(4)");
        if (written != CS_REQ_OK) usleep(20000);
    }
    ASSERT_EQ(written, CS_REQ_OK) << status.code;
    // Rows 1, 2, 3 and the new 4. The lost insert was a second row with id 2, so the next check
    // finds a single one.
    EXPECT_EQ(count_of(b, "SELECT COUNT(*) FROM c"), 4);
    EXPECT_EQ(count_of(b, "SELECT COUNT(*) FROM c WHERE id = 2"), 1);
}

TEST_F(ServerStatements, TheTimeChangeReachesTheServerWithTheNextRequest) {
    a_cmdseq_conn* conn = open();
    ASSERT_NE(conn, nullptr);
    {
        // In a POSIX TZ string a positive offset lies west of Greenwich, so +1:30 means local time
        // is 90 minutes behind UTC, and the server logs -90.
        testing_util::ScopedEnv zone("TZ", "XXX+1:30");
        // The C library has to be told to read the variable again after it changes.
        tzset();
        EXPECT_EQ(i_cs_TimeChange(conn), CS_REQ_OK);
    }
    // The scope's end has put the old TZ back; reading it again keeps the test's zone from lasting
    // into later tests.
    tzset();
    i_cs_StatusReset(&status, conn);
    // The change is sent along with this ping, so the log is checked only after it.
    ASSERT_EQ(i_cs_Ping(conn, &status), CS_REQ_OK);
    EXPECT_TRUE(server->wait_for_log("time minutes=-90"));
    // The request it rode in front of was served as usual.
    EXPECT_EQ(count_of(conn, "SELECT 7"), 7);
}

}  // namespace

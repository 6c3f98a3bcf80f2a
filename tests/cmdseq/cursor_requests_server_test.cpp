// The requests on an open cursor against the real stand-in server: rows put
// through an insert cursor (and seen by a second connection after the
// commit), the query plan, the cursor's description, result sets walked to
// their end, positioned update and delete without a current row, the
// server's -180 dropping the cursor, an interrupted open and close, the
// cursors a commit or the reply flags close, and the cursor check after an
// execute dropped a table one of them read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cmdseq/cs_prefetch.h"
#include "cmdseq/cs_row_cache.h"
#include "tests/cmdseq/cursor_server_rig.h"

using namespace csrig;

namespace {

struct Hooks {
    a_cmdseq_conn* cancel_on_wait = nullptr;
    int cancels_sent = 0;
};
Hooks* g_hooks = nullptr;
void wait_hook(void*) {
    if (g_hooks == nullptr || g_hooks->cancel_on_wait == nullptr) return;
    int sent = 0;
    (void)i_cs_CancelRequest(g_hooks->cancel_on_wait, &sent);
    g_hooks->cancels_sent += sent;
}

class CursorRequests : public ServerCursorTest {
protected:
    Hooks hooks;
    void SetUp() override {
        ServerCursorTest::SetUp();
        g_hooks = &hooks;
        i_cs_SetWaitHook(&env, wait_hook);
    }
    void TearDown() override {
        g_hooks = nullptr;
        ServerCursorTest::TearDown();
    }
    // A connection with table t of `rows` rows and a cursor open on a
    // statement over it.
    a_cmdseq_cursor* open_on(a_cmdseq_conn* conn, const std::string& sql, const char* name, uint16_t options = 0) {
        a_cmdseq_cursor* c = cursor_on(prepare(conn, sql));
        EXPECT_EQ(open(conn, c, name, options), CS_REQ_OK) << status.code;
        return c;
    }
    int put(a_cmdseq_conn* conn, a_cmdseq_cursor* c, Vars* in, uint16_t rows, Vars* out = nullptr,
            a_cmdseq_put_req* result = nullptr) {
        a_cmdseq_put_req r;
        r.cursor = c;
        r.input = in != nullptr ? &in->set : nullptr;
        r.output = out != nullptr ? &out->set : nullptr;
        r.rows = rows;
        i_cs_StatusReset(&status, conn);
        const int x = i_cs_PutRow(conn, &status, &r);
        if (result != nullptr) *result = r;
        return x;
    }
    int resume(a_cmdseq_conn* conn, a_cmdseq_cursor* c, uint32_t* columns) {
        a_cmdseq_resume_req r;
        r.cursor = c;
        r.result_columns = 777;
        i_cs_StatusReset(&status, conn);
        const int x = i_cs_Resume(conn, &status, &r);
        *columns = r.result_columns;
        return x;
    }
    int describe(a_cmdseq_conn* conn, a_cmdseq_cursor* c, a_cmdseq_describe_cursor_req* r) {
        i_cs_StatusReset(&status, conn);
        return i_cs_DescribeCursor(conn, &status, c, r);
    }
    int remove(a_cmdseq_conn* conn, a_cmdseq_cursor* c, const char* table = nullptr) {
        a_cmdseq_delete_req r;
        r.cursor = c;
        r.table = table;
        i_cs_StatusReset(&status, conn);
        return i_cs_DeleteRow(conn, &status, &r);
    }
    int explain(a_cmdseq_conn* conn, a_cmdseq_cursor* c, Vars* out, uint32_t* lines = nullptr) {
        a_cmdseq_explain_req r;
        r.cursor = c;
        r.output = out->at(2);  // the second variable
        i_cs_StatusReset(&status, conn);
        const int x = i_cs_Explain(conn, &status, &r);
        if (lines != nullptr) *lines = r.value3;
        return x;
    }
    static Vars text_var(uint32_t size) { return Vars({{CS_HOST_STRING, 1, size, Bytes(size)}}); }
    static std::string text_of(const Vars& v) {
        const Bytes b = v.value(0);
        return std::string(reinterpret_cast<const char*>(b.data()), strnlen(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    static Bytes int_bytes(int32_t v) {
        Bytes b(4);
        memcpy(b.data(), &v, 4);
        return b;
    }
};

TEST_F(CursorRequests, PutRowsAppearInTheTableForASecondConnectionAfterCommit) {
    start();
    a_cmdseq_conn* conn = connect();
    a_cmdseq_conn* other = connect();
    ASSERT_NE(conn, nullptr);
    ASSERT_NE(other, nullptr);
    make_table(conn, 1);
    a_cmdseq_cursor* c = open_on(conn, "SELECT id, name, score FROM t", "ins");
    // Two rows of three values, row after row; the second row's name is NULL.
    Vars in({{CS_HOST_INT, 0, 4, int_bytes(7)},
             {CS_HOST_STRING, 1, 8, wire::bytes_of(std::string("seven\0\0\0", 8))},
             {CS_HOST_INT, 0, 4, int_bytes(70)},
             {CS_HOST_INT, 0, 4, int_bytes(8)},
             {CS_HOST_STRING, 1, 8, Bytes(8)},
             {CS_HOST_INT, 0, 4, int_bytes(80)}});
    in.indicators[4] = -1;
    // The row put last comes back in the output variables.
    Vars out({{CS_HOST_INT, 0, 4, Bytes(4)}, {CS_HOST_STRING, 1, 8, Bytes(8)}, {CS_HOST_INT, 0, 4, Bytes(4)}});
    a_cmdseq_put_req r;
    ASSERT_EQ(put(conn, c, &in, 2, &out, &r), CS_REQ_OK) << status.code;
    // Value 1 is the server's own count; value 2 the rows put.
    EXPECT_EQ(r.value2, 2u);
    EXPECT_EQ(r.value23, 8u);  // the last rowid
    EXPECT_EQ(out.value(0), int_bytes(8));
    EXPECT_EQ(out.indicators[1], -1);
    EXPECT_EQ(out.value(2), int_bytes(80));
    EXPECT_TRUE(out.guarded(1));

    // Not committed: the file holds the one row, the second connection too.
    EXPECT_EQ(sqlite_rows("SELECT count(*) FROM t"), (std::vector<std::vector<std::string>>{{"1"}}));
    uint32_t count = 0;
    i_cs_StatusReset(&status, conn);
    ASSERT_EQ(i_cs_Commit(conn, &status, &count), CS_REQ_OK);
    EXPECT_EQ(sqlite_rows("SELECT id, name, score FROM t ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"1", "row 1", "10"}, {"7", "seven", "70"}, {"8", "NULL", "80"}}));
    a_cmdseq_cursor* seen = cursor_on(prepare(other, "SELECT count(*) FROM t"));
    Vars n({{CS_HOST_INT, 0, 4, Bytes(4)}});
    ASSERT_EQ(open_fetch(other, seen, "seen", &n.set, 1), CS_REQ_OK);
    ASSERT_EQ(ping(other), CS_REQ_OK);
    uint32_t stored = 0, full = 0;
    const uint8_t* data = nullptr;
    uint8_t flags = 0;
    ASSERT_TRUE(i_cs_RowCacheValue(seen, 0, &stored, &full, &data, &flags));
    int32_t rows = 0;
    memcpy(&rows, data, 4);
    EXPECT_EQ(rows, 3);
}

TEST_F(CursorRequests, ExplainGivesSQLitesPlan) {
    a_cmdseq_conn* conn = start_with_table(3);
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_on(conn, "SELECT name FROM t WHERE id = 2", "plan");
    Vars out({{CS_HOST_INT, 0, 4, Bytes(4)}, {CS_HOST_STRING, 1, 200, Bytes(200)}});
    uint32_t lines = 0;
    ASSERT_EQ(explain(conn, c, &out, &lines), CS_REQ_OK) << status.code;
    EXPECT_EQ(lines, 1u);
    const Bytes b = out.value(1);
    const std::string plan(reinterpret_cast<const char*>(b.data()));
    EXPECT_NE(plan.find("SEARCH t USING INTEGER PRIMARY KEY"), std::string::npos) << plan;

    // A variable too small for the plan gets it cut, with the warning.
    Vars small({{CS_HOST_INT, 0, 4, Bytes(4)}, {CS_HOST_STRING, 1, 8, Bytes(8)}});
    ASSERT_EQ(explain(conn, c, &small), CS_REQ_WARNING);
    EXPECT_EQ(status.code, CS_WARN_TRUNCATED);
    EXPECT_EQ(small.lengths[1], plan.size());
    EXPECT_TRUE(small.guarded(1));
}

TEST_F(CursorRequests, DescribeFillsTheCursorsDescription) {
    a_cmdseq_conn* conn = start_with_table(1);
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_on(conn, "SELECT id, name FROM t WHERE score > ?", "desc");
    a_cmdseq_describe_cursor_req r;
    r.want_result = 1;
    r.want_input = 1;
    ASSERT_EQ(describe(conn, c, &r), CS_REQ_OK) << status.code;
    ASSERT_NE(r.description, nullptr);
    EXPECT_EQ(r.description, c->description);
    // The spare set moved to the cursor: the connection holds none now.
    EXPECT_EQ(conn->spare_description, nullptr);
    ASSERT_EQ(c->description->count, 3u);
    const a_cmdseq_bind_entry* e = c->description->first;
    EXPECT_STREQ(e->name, "id");
    EXPECT_EQ(e->type, CS_HOST_INT);
    e = e->next;
    EXPECT_STREQ(e->name, "name");
    EXPECT_EQ(e->type, CS_HOST_VARBINARY);  // VARCHAR(20) is described as varying text
    EXPECT_EQ(e->length, 20u);
    EXPECT_TRUE(e->next->attributes & CS_ATTR_INPUT);
    EXPECT_TRUE(c->state_flags & CS_CURSOR_BOUNDED_ROWS);
    EXPECT_EQ(c->described_row_size, 20u);

    // Described again into the same set.
    r = a_cmdseq_describe_cursor_req{};
    r.want_result = 1;
    ASSERT_EQ(describe(conn, c, &r), CS_REQ_OK);
    EXPECT_EQ(r.description, c->description);
    EXPECT_EQ(c->description->count, 2u);

    // Closing hands the set back as the connection's spare, which the next
    // statement describe uses again.
    ASSERT_EQ(close(conn, c, "desc"), CS_REQ_OK);
    EXPECT_NE(conn->spare_description, nullptr);
    EXPECT_EQ(c->description, nullptr);
}

// The spare description set must have one owner: a describe that failed, or
// a cursor given up on connection loss, frees only what is its own.
TEST_F(CursorRequests, ADescribeSetIsFreedOnceWhateverHappens) {
    struct Case {
        const char* why;
        std::vector<std::string> server;
        bool lose_after;
        int result;
    } cases[] = {
        {"a reply cut short", {"-zr-reply", "describecursor.close=1"}, false, CS_REQ_LOST},
        {"a protocol error, then the connection goes on",
         {"-zr-reply", "describecursor.error=none", "-zr-reply", "describecursor.value64=3:1"}, false,
         CS_REQ_PROTOCOL},
        {"described, then the connection is lost", {"-zr-reply", "ping.close=0"}, true, CS_REQ_OK},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        start(k.server, "describe" + std::to_string(&k - cases) + ".db");
        a_cmdseq_conn* conn = connect();
        ASSERT_NE(conn, nullptr);
        conn->add_ref();  // the test's own, to look at it after a loss
        make_table(conn, 1);
        a_cmdseq_cursor* c = open_on(conn, "SELECT id FROM t", "d");
        a_cmdseq_describe_cursor_req r;
        r.want_result = 1;
        EXPECT_EQ(describe(conn, c, &r), k.result);
        if (k.result != CS_REQ_OK) {
            EXPECT_EQ(r.description, nullptr);
            EXPECT_EQ(c->description, nullptr);
        }
        if (k.result == CS_REQ_PROTOCOL) {
            // The spare set the connection makes anew is a set of its own.
            a_cmdseq_statement* st = prepare(conn, "SELECT name FROM t");
            a_cmdseq_describe d;
            d.want_output = 1;
            i_cs_StatusReset(&status, conn);
            EXPECT_EQ(i_cs_Describe(conn, &status, st, &d), CS_REQ_OK);
            EXPECT_EQ(d.set, conn->spare_description);
        }
        if (k.lose_after) {
            EXPECT_EQ(ping(conn), CS_REQ_LOST);
        }
        if (!(conn->flags & CS_CONN_CONNECTED)) {
            EXPECT_EQ(c->description, nullptr);
            EXPECT_EQ(conn->spare_description, nullptr);
            EXPECT_EQ(conn->count, 2);  // the caller's and the test's
        }
        conn->release();
        disconnect_all();
    }
}

TEST_F(CursorRequests, ResumeWalksTheResultSetsToTheEnd) {
    a_cmdseq_conn* conn = start_with_table(2);
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c =
        open_on(conn, "SELECT id FROM t; UPDATE t SET score = 0 WHERE id = 1; SELECT id, name, score FROM t;"
                      "SELECT 1, 2", "proc");
    EXPECT_EQ(c->result_columns, 1);
    Vars out({{CS_HOST_INT, 0, 4, Bytes(4)}});
    a_cmdseq_describe_cursor_req d;
    d.want_result = 1;
    ASSERT_EQ(describe(conn, c, &d), CS_REQ_OK);
    ASSERT_NE(c->description, nullptr);
    uint32_t columns = 0;
    ASSERT_EQ(resume(conn, c, &columns), CS_REQ_OK) << status.code;
    EXPECT_EQ(columns, 3u);  // the update between ran on the way
    EXPECT_EQ(c->result_columns, 3);
    EXPECT_EQ(c->columns_in_use, 3);
    EXPECT_EQ(c->description, nullptr);  // the last set's description went
    EXPECT_TRUE(c->fetch_flags & CS_FETCH_DESCRIBE_PENDING);
    ASSERT_EQ(resume(conn, c, &columns), CS_REQ_OK);
    EXPECT_EQ(columns, 2u);
    // Past the last: 105, and no column count.
    EXPECT_EQ(resume(conn, c, &columns), CS_REQ_WARNING);
    EXPECT_EQ(status.code, CS_WARN_NO_RESULT_SET);
    EXPECT_EQ(columns, 777u);
    EXPECT_TRUE(listed(conn, c));
    uint32_t count = 0;
    ASSERT_EQ(i_cs_Commit(conn, &status, &count), CS_REQ_OK);
    EXPECT_EQ(sqlite_rows("SELECT score FROM t WHERE id = 1"), (std::vector<std::vector<std::string>>{{"0"}}));
}

TEST_F(CursorRequests, UpdateAndDeleteWithoutACurrentRowAreTheServersError) {
    a_cmdseq_conn* conn = start_with_table(2);
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_on(conn, "SELECT id, name FROM t", "pos");
    Vars values({{CS_HOST_INT, 0, 4, int_bytes(5)}, {CS_HOST_STRING, 1, 4, wire::bytes_of(std::string("new", 4))}});
    EXPECT_EQ(update(conn, c, &values), CS_REQ_ERROR);
    EXPECT_EQ(status.code, CS_ERR_ROW_ERROR);
    EXPECT_STREQ(status.state, "24W02");
    EXPECT_EQ(remove(conn, c), CS_REQ_ERROR);
    EXPECT_EQ(status.code, CS_ERR_ROW_ERROR);
    EXPECT_TRUE(listed(conn, c));
    EXPECT_EQ(sqlite_rows("SELECT count(*) FROM t"), (std::vector<std::vector<std::string>>{{"2"}}));
}

// -180 from the server on a request on the cursor: the server no longer
// has it open, and the client lets it go.
TEST_F(CursorRequests, TheServersMinus180DropsTheCursor) {
    const char* const ops[] = {"put", "explain", "describecursor", "update", "delete", "resume"};
    for (const char* op : ops) {
        SCOPED_TRACE(op);
        a_cmdseq_conn* conn =
            start_with_table(1, {"-zr-reply", std::string(op) + ".error=-180,24501"}, std::string(op) + ".db");
        ASSERT_NE(conn, nullptr);
        a_cmdseq_cursor* c = open_on(conn, "SELECT id, name, score FROM t", "gone");
        a_cmdseq_cursor* other = open_on(conn, "SELECT id FROM t", "other");
        Vars row({{CS_HOST_INT, 0, 4, int_bytes(2)}, {CS_HOST_STRING, 1, 4, Bytes(4)}, {CS_HOST_INT, 0, 4, Bytes(4)}});
        a_cmdseq_describe_cursor_req d;
        d.want_result = 1;
        uint32_t columns = 0;
        int r = 0;
        const std::string name = op;
        if (name == "put") r = put(conn, c, &row, 1);
        else if (name == "explain") r = explain(conn, c, &row);
        else if (name == "describecursor") r = describe(conn, c, &d);
        else if (name == "update") r = update(conn, c, &row);
        else if (name == "delete") r = remove(conn, c);
        else r = resume(conn, c, &columns);
        EXPECT_EQ(r, CS_REQ_ERROR);
        EXPECT_EQ(status.code, CS_ERR_CURSOR_NOT_OPEN);
        EXPECT_FALSE(listed(conn, c));
        EXPECT_FALSE(c->state_flags & CS_CURSOR_OPEN);
        EXPECT_EQ(c->description, nullptr);
        EXPECT_TRUE(listed(conn, other));
        EXPECT_EQ(ping(conn), CS_REQ_OK);
        disconnect_all();
    }
}

// A cancel against a delayed reply: the server may hold a cursor the client
// does not know, so a close by name goes with the next request.
TEST_F(CursorRequests, AnInterruptedOpenOrCloseQueuesACloseByName) {
    for (const bool first_rows : {false, true}) {
        SCOPED_TRACE(first_rows ? "open with first rows" : "open");
        a_cmdseq_conn* conn = start_with_table(2, {"-zr-reply", "open.delay=3000"}, first_rows ? "cancel1.db" : "cancel0.db");
        ASSERT_NE(conn, nullptr);
        a_cmdseq_cursor* c = cursor_on(prepare(conn, "SELECT id, name, score FROM t"));
        Vars out({{CS_HOST_INT, 0, 4, Bytes(4)}, {CS_HOST_STRING, 1, 21, Bytes(21)}, {CS_HOST_INT, 0, 4, Bytes(4)}});
        hooks.cancel_on_wait = conn;
        const int r = first_rows ? open_fetch(conn, c, "hasty", &out.set, 1) : open(conn, c, "hasty");
        hooks.cancel_on_wait = nullptr;
        EXPECT_EQ(r, CS_REQ_INTERRUPTED);
        EXPECT_EQ(status.code, CS_ERR_INTERRUPTED);
        EXPECT_FALSE(listed(conn, c));
        EXPECT_FALSE(c->state_flags & CS_CURSOR_OPEN);
        EXPECT_EQ(c->columns, nullptr);
        EXPECT_EQ(conn->streaming_cursor, nullptr);
        ASSERT_TRUE(server->wait_for_log("open cursor="));
        const size_t before = log_size();
        ASSERT_EQ(ping(conn), CS_REQ_OK);
        const std::vector<std::string> lines = log_from(before);
        EXPECT_EQ(item_tags(lines), (std::vector<int>{CS_TAG_CLOSE_BY_NAME, CS_TAG_PING}));
        EXPECT_EQ(count_with(lines, "close name=hasty cursor=1"), 1u);
        disconnect_all();
    }

    a_cmdseq_conn* conn = start_with_table(1, {"-zr-reply", "close.delay=3000"}, "cancel2.db");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_on(conn, "SELECT * FROM t", "slow");
    hooks.cancel_on_wait = conn;
    EXPECT_EQ(close(conn, c, "slow"), CS_REQ_INTERRUPTED);
    hooks.cancel_on_wait = nullptr;
    EXPECT_EQ(status.code, CS_ERR_INTERRUPTED);
    EXPECT_FALSE(listed(conn, c));
    const size_t before = log_size();
    ASSERT_EQ(ping(conn), CS_REQ_OK);
    EXPECT_EQ(item_tags(log_from(before)), (std::vector<int>{CS_TAG_CLOSE_BY_NAME, CS_TAG_PING}));
}

TEST_F(CursorRequests, ACommitClosesTheCursorsOpenedToGoWithIt) {
    a_cmdseq_conn* conn = start_with_table(2);
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* with = open_on(conn, "SELECT id FROM t", "with", CS_CURSOR_OPT_CLOSED_WITH_TRANSACTION);
    a_cmdseq_cursor* held = open_on(conn, "SELECT name FROM t", "held");
    ASSERT_EQ(immediate(conn, "INSERT INTO t VALUES(3, 'row 3', 30)"), CS_REQ_OK);
    uint32_t count = 0;
    i_cs_StatusReset(&status, conn);
    ASSERT_EQ(i_cs_Commit(conn, &status, &count), CS_REQ_OK);
    EXPECT_EQ(status.cursors_changed, 1);
    EXPECT_FALSE(listed(conn, with));
    EXPECT_FALSE(with->state_flags & CS_CURSOR_OPEN);
    EXPECT_TRUE(listed(conn, held));
    EXPECT_TRUE(server->wait_for_log("close cursor=" + std::to_string(with->handle) + " by=commit"));
    // The server's cursor is gone too: a check of it says so.
    ASSERT_EQ(close(conn, held, "held"), CS_REQ_OK);
}

// Reply flag 0x20 (every cursor closed) keeps the cursor of the request,
// except after a resume whose server code is -684.
TEST_F(CursorRequests, FlagTwentyKeepsOnlyTheCurrentCursor) {
    struct Case {
        std::vector<std::string> server;
        bool resume;
        bool kept;
    } cases[] = {
        {{"-zr-reply", "explain.flags=0x20"}, false, true},
        {{"-zr-reply", "resume.flags=0x20"}, true, true},
        {{"-zr-reply", "resume.flags=0x20", "-zr-reply", "resume.error=-684"}, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(&k - cases);
        a_cmdseq_conn* conn = start_with_table(1, k.server, "flags" + std::to_string(&k - cases) + ".db");
        ASSERT_NE(conn, nullptr);
        a_cmdseq_cursor* a = open_on(conn, "SELECT id FROM t", "a");
        a_cmdseq_cursor* b = open_on(conn, "SELECT name FROM t; SELECT 1", "b");
        a_cmdseq_cursor* w = open_on(conn, "SELECT score FROM t", "w", CS_CURSOR_OPT_CLOSED_WITH_TRANSACTION);
        Vars out({{CS_HOST_INT, 0, 4, Bytes(4)}, {CS_HOST_STRING, 1, 100, Bytes(100)}});
        uint32_t columns = 0;
        (void)(k.resume ? resume(conn, b, &columns) : explain(conn, b, &out));
        EXPECT_EQ(status.cursors_changed, 1);
        EXPECT_FALSE(listed(conn, a));
        EXPECT_FALSE(listed(conn, w));
        EXPECT_EQ(listed(conn, b), k.kept);
        EXPECT_EQ(listed_count(conn), k.kept ? 1u : 0u);
        disconnect_all();
    }
}

TEST_F(CursorRequests, TheCursorCheckAfterADroppedTable) {
    start();
    a_cmdseq_conn* conn = connect();
    ASSERT_NE(conn, nullptr);
    make_table(conn, 3, "t");
    make_table(conn, 3, "u");
    a_cmdseq_cursor* on_t = open_on(conn, "SELECT id FROM t", "on_t");
    a_cmdseq_cursor* on_u = open_on(conn, "SELECT u.id FROM u, t WHERE u.id = t.id", "on_u");
    a_cmdseq_cursor* keeps = open_on(conn, "SELECT name FROM t", "keeps");
    ASSERT_EQ(close(conn, keeps, "keeps"), CS_REQ_OK);
    a_cmdseq_cursor* only_u = open_on(conn, "SELECT name FROM u", "only_u");
    const size_t before = log_size();
    ASSERT_EQ(immediate(conn, "DROP TABLE t"), CS_REQ_OK) << status.code;
    EXPECT_EQ(status.cursors_changed, 1);
    EXPECT_FALSE(listed(conn, on_t));
    EXPECT_FALSE(listed(conn, on_u));
    EXPECT_TRUE(listed(conn, only_u));
    // One item 47 per listed cursor, in one message of their own.
    const std::vector<std::string> lines = log_from(before);
    EXPECT_EQ(count_with(lines, "item tag=47 "), 3u);
    EXPECT_EQ(count_with(lines, "check cursor=" + std::to_string(only_u->handle) + " open=yes"), 1u);
    EXPECT_EQ(count_with(lines, " open=no"), 2u);
    ASSERT_EQ(close(conn, only_u, "only_u"), CS_REQ_OK);
}

}  // namespace

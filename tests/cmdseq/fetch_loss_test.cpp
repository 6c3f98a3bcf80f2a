// Fetches when things go wrong, against the real stand-in server: the
// server closing the connection after every item of a fetch reply, of the
// prefetch behind it and inside a long piece of get data gives status 2
// once, with every cache given up once; every allocation of an open, its
// fetches and a get data failing in turn ends in 6 (or success) with
// nothing leaked; and fetches that the prefetch serves send nothing of
// their own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "tests/cmdseq/fail_at.h"
#include "tests/cmdseq/fail_loop.h"
#include "tests/cmdseq/fetch_rig.h"


namespace csrig {
namespace {

class FetchLossTest : public FetchServerTest {
protected:
    // Fetches rows one at a time until the connection is lost (or the rows
    // end): the status that ended it.
    int fetch_until_lost(a_cmdseq_conn* conn, a_cmdseq_cursor* c, RowVars* vars) {
        for (int i = 0; i < 40; ++i) {
            const FetchOutcome o = fetch(conn, c, vars->set(), 1);
            if (o.result != CS_REQ_OK) return o.result;
        }
        return CS_REQ_OK;
    }
};

TEST_F(FetchLossTest, APeerThatDiesMidReplyLosesTheConnectionOnce) {
    // Rows 1 .. 10 of t; a fetch of one row with a prefetch of three behind
    // it is about 30 items.
    start({"-zr-fetch-fault", "cut-fetch=0"}, "cut.db");
    {
        a_cmdseq_conn* maker = connect();
        ASSERT_NE(maker, nullptr);
        make_table(maker, 10);
        disconnect_all();
    }
    for (int cut = 0; cut <= 32; ++cut) {
        SCOPED_TRACE("closed after item " + std::to_string(cut));
        server.reset();
        start({"-zr-fetch-fault", "cut-fetch=" + std::to_string(cut)}, "cut.db");
        a_cmdseq_conn* conn = connect("PROWS=3;");
        ASSERT_NE(conn, nullptr);
        conn->add_ref();  // the test's own, so the object outlives the loss
        a_cmdseq_cursor* c = open_query(conn);
        RowVars vars(1, 20);
        EXPECT_EQ(fetch_until_lost(conn, c, &vars), CS_REQ_LOST);
        EXPECT_FALSE(conn->flags & CS_CONN_CONNECTED);
        EXPECT_EQ(conn->count, 2);  // the caller's and the test's: its own went once
        EXPECT_EQ(conn->streaming_cursor, nullptr);
        EXPECT_EQ(c->row_cache, nullptr);
        EXPECT_EQ(c->columns, nullptr);
        EXPECT_EQ(env.prefetch_in_use, 0u);
        EXPECT_EQ(fetch(conn, c, vars.set(), 1).result, CS_REQ_LOST);
        conn->release();
        disconnect_all();
    }
}

TEST_F(FetchLossTest, APeerThatDiesInsideALongPieceLosesTheConnectionOnce) {
    // The connection closes some 300 KB in, inside the piece of 1 MiB.
    start({"-zr-close-after-bytes", "300000"});
    a_cmdseq_conn* conn = connect();
    ASSERT_NE(conn, nullptr);
    conn->add_ref();
    ASSERT_EQ(immediate(conn, "CREATE TABLE b(id INT, bin BLOB)"), CS_REQ_OK);
    ASSERT_EQ(immediate(conn, "INSERT INTO b VALUES(1, randomblob(1048576))"), CS_REQ_OK);
    a_cmdseq_cursor* c = open_query(conn, "SELECT bin, id FROM b");
    ASSERT_EQ(fetch(conn, c, nullptr, 1).result, CS_REQ_OK);
    Vars piece({{CS_HOST_LONG_BINARY, 0, 1048576, Bytes(1048576)}});
    a_cmdseq_get_data_req r;
    r.cursor = c;
    r.column = 1;
    r.value = piece.at(1);
    i_cs_StatusReset(&status, conn);
    EXPECT_EQ(i_cs_GetData(conn, &status, &r), CS_REQ_LOST);
    EXPECT_TRUE(piece.guarded(0));
    EXPECT_FALSE(conn->flags & CS_CONN_CONNECTED);
    EXPECT_EQ(conn->count, 2);
    EXPECT_EQ(c->row_cache, nullptr);
    EXPECT_EQ(env.prefetch_in_use, 0u);
    conn->release();
    disconnect_all();
}

TEST_F(FetchLossTest, EveryFailedAllocationOfAFetchEndsInSixWithNothingLeaked) {
    start();
    {
        a_cmdseq_conn* conn = connect();
        ASSERT_NE(conn, nullptr);
        make_table(conn, 12);
        disconnect_all();
    }
    const std::vector<int> results = cmdseq_test::each_failed_allocation(3000, [&](int at) {
        a_cmdseq_conn* conn = connect("PROWS=3;");
        // Names longer than a cache slot holds: each cached row has a
        // block of its own.
        a_cmdseq_cursor* c = cursor_on(
            prepare_described(conn, "SELECT id, name || ' with more text', score FROM t ORDER BY id"));
        int r = CS_REQ_OK;
        bool reached = false;
        {
            RowVars vars(4, 40);
            Vars text({{CS_HOST_LONG_CHAR, 0, 4, Bytes(4)}});
            cmdseq_test::FailAt fail(at);
            r = open(conn, c, "c1");
            // A row from the server with rows ahead, rows from the
            // prefetch, an array, a move without values, pieces.
            for (int step = 0; step < 6 && r == CS_REQ_OK; ++step)
                r = fetch(conn, c, vars.set(), 1, step == 3 ? 4 : 1).result;
            if (r == CS_REQ_OK) r = fetch(conn, c, nullptr, -2).result;
            for (uint32_t offset = 0; offset < 8 && r == CS_REQ_OK; offset += 4) {
                a_cmdseq_get_data_req g;
                g.cursor = c;
                g.column = 2;
                g.offset = offset;
                g.value = text.at(1);
                i_cs_StatusReset(&status, conn);
                r = i_cs_GetData(conn, &status, &g);
                if (r == CS_REQ_WARNING) r = CS_REQ_OK;
            }
            if (r == CS_REQ_OK) r = ping(conn);
            reached = fail.reached();
        }
        int code = !reached ? cmdseq_test::kRunNotReached : r == CS_REQ_OK ? cmdseq_test::kRunDone : 10 + r;
        if (r == CS_REQ_NO_MEMORY && listed(conn, c)) code = cmdseq_test::kRunWrong;
        if (listed(conn, c)) (void)close(conn, c, "c1");
        if (c->row_cache != nullptr || c->columns != nullptr || env.prefetch_in_use != 0)
            code = cmdseq_test::kRunWrong;
        disconnect_all();
        i_cs_StatusFreeParms(&status);
        return code;
    });
    for (const int code : results)
        EXPECT_TRUE(code == 1 || code == cmdseq_test::kRunDone || code == 10 + CS_REQ_NO_MEMORY ||
                    code == 10 + CS_REQ_LOST)
            << code;
    EXPECT_NE(std::count(results.begin(), results.end(), 10 + CS_REQ_NO_MEMORY), 0);
}

TEST_F(FetchLossTest, FetchesThePrefetchServesSendNothing) {
    a_cmdseq_conn* conn = start_with_table(100, {}, "curs.db", "PROWS=10;");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = open_query(conn);
    LogFollower log(server->log_path());
    (void)log.fresh();
    RowVars vars(1, 20);
    for (int row = 1; row <= 100; ++row) {
        ASSERT_EQ(fetch(conn, c, vars.set(), 1).result, CS_REQ_OK);
        ASSERT_EQ(vars.id(0), row);
    }
    EXPECT_EQ(fetch(conn, c, vars.set(), 1).code, CS_WARN_ROW_NOT_FOUND);
    const std::vector<std::string> lines = log.fresh();
    const size_t messages = count_with(lines, " end");
    const size_t prefetches = count_with(lines, " prefetch cursor=");
    // One message per block of rows ahead, each carrying its prefetch.
    EXPECT_EQ(messages, prefetches);
    EXPECT_GE(prefetches, 9u);
    EXPECT_LE(prefetches, 21u);
}

}  // namespace
}  // namespace csrig

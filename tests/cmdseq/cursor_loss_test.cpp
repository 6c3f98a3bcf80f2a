// What cursors leave behind when things go wrong, against the real stand-in
// server: a connection lost mid-reply (the server's '@', or the connection
// closed after n items) gives up every cursor's cache, layout, description
// and held error once and the connection's own reference once, after which
// requests on cursors that still look open find it gone; and every
// allocation of both opens failing in turn ends in status 6 or success,
// with nothing leaked (each in a child process, since a failed allocation
// may end the process).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmdseq/cs_row_cache.h"
#include "tests/cmdseq/cursor_server_rig.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/cmdseq/fail_loop.h"

using namespace csrig;

namespace {

class CursorLoss : public ServerCursorTest {
protected:
    static std::vector<Vars::Shape> t_columns() {
        return {{CS_HOST_INT, 0, 4, Bytes(4)}, {CS_HOST_STRING, 1, 21, Bytes(21)}, {CS_HOST_INT, 0, 4, Bytes(4)}};
    }
};

TEST_F(CursorLoss, ALostConnectionGivesUpEveryCursorOnce) {
    struct Case {
        const char* setting;
        int result;
    } cases[] = {
        {"explain.end=1", CS_REQ_ENDED},   // '@' after the plan
        {"explain.close=3", CS_REQ_LOST},  // closed after the plan, its end and the header
        {"explain.close=0", CS_REQ_LOST},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.setting);
        // The first prefetch ends with an error, which its cursor holds.
        start({"-zr-reply", k.setting, "-zr-reply", "prefetch.error=-193,23W01",
               "-zr-reply", "prefetch.count=1"},
              "loss" + std::to_string(&k - cases) + ".db");
        a_cmdseq_conn* conn = connect();
        ASSERT_NE(conn, nullptr);
        conn->add_ref();  // the test's own
        make_table(conn, 6);
        Vars out(t_columns());
        a_cmdseq_cursor* held = cursor_on(prepare(conn, "SELECT * FROM t"));
        ASSERT_EQ(open_fetch(conn, held, "held", &out.set, 1), CS_REQ_OK);
        a_cmdseq_cursor* cached = cursor_on(prepare(conn, "SELECT * FROM t WHERE id > 1"));
        ASSERT_EQ(open_fetch(conn, cached, "cached", &out.set, 1), CS_REQ_OK);
        ASSERT_EQ(ping(conn), CS_REQ_OK);  // takes the rows in
        a_cmdseq_cursor* described = cursor_on(prepare(conn, "SELECT name FROM t"));
        ASSERT_EQ(open(conn, described, "described"), CS_REQ_OK);
        a_cmdseq_describe_cursor_req d;
        d.want_result = 1;
        i_cs_StatusReset(&status, conn);
        ASSERT_EQ(i_cs_DescribeCursor(conn, &status, described, &d), CS_REQ_OK);
        ASSERT_NE(held->deferred_error, nullptr);
        ASSERT_NE(cached->row_cache, nullptr);
        ASSERT_NE(cached->columns, nullptr);
        ASSERT_NE(described->description, nullptr);
        ASSERT_GT(env.prefetch_in_use, 0u);
        ASSERT_EQ(conn->count, 3);  // its own, the caller's, the test's

        Vars plan({{CS_HOST_STRING, 1, 100, Bytes(100)}});
        a_cmdseq_explain_req explain;
        explain.cursor = described;
        explain.output = plan.at(1);
        i_cs_StatusReset(&status, conn);
        EXPECT_EQ(i_cs_Explain(conn, &status, &explain), k.result);
        EXPECT_FALSE(conn->flags & CS_CONN_CONNECTED);
        EXPECT_EQ(conn->count, 2);  // its own went, once
        EXPECT_EQ(conn->cursors, nullptr);
        EXPECT_EQ(conn->spare_description, nullptr);
        for (a_cmdseq_cursor* c : {held, cached, described}) {
            EXPECT_EQ(c->row_cache, nullptr);
            EXPECT_EQ(c->columns, nullptr);
            EXPECT_EQ(c->description, nullptr);
            EXPECT_EQ(c->deferred_error, nullptr);
            // Still open as far as its owner knows; the connection is gone.
            EXPECT_TRUE(c->state_flags & CS_CURSOR_OPEN);
        }
        EXPECT_EQ(env.prefetch_in_use, 0u);

        EXPECT_EQ(close(conn, cached, "cached"), CS_REQ_LOST);
        Vars row(t_columns());
        a_cmdseq_put_req put;
        put.cursor = cached;
        put.input = &row.set;
        put.rows = 1;
        i_cs_StatusReset(&status, conn);
        EXPECT_EQ(i_cs_PutRow(conn, &status, &put), CS_REQ_LOST);
        // A put of no rows does nothing, even now.
        put.rows = 0;
        put.value1 = put.value2 = 9;
        EXPECT_EQ(i_cs_PutRow(conn, &status, &put), CS_REQ_OK);
        EXPECT_EQ(put.value1, 0u);
        i_cs_StatusReset(&status, conn);
        EXPECT_EQ(i_cs_DescribeCursor(conn, &status, described, &d), CS_REQ_LOST);
        a_cmdseq_resume_req resume;
        resume.cursor = held;
        EXPECT_EQ(i_cs_Resume(conn, &status, &resume), CS_REQ_LOST);
        EXPECT_EQ(conn->count, 2);
        conn->release();
        disconnect_all();
    }
}

// ---- Every allocation of an open failing in turn ----

TEST_F(CursorLoss, EveryFailedAllocationOfAnOpenEndsInSixWithNothingLeaked) {
    start();
    {
        a_cmdseq_conn* conn = connect();
        ASSERT_NE(conn, nullptr);
        make_table(conn, 4);
        disconnect_all();
    }
    for (const bool first_rows : {false, true}) {
        SCOPED_TRACE(first_rows ? "open with first rows" : "open");
        const std::vector<int> results = cmdseq_test::each_failed_allocation(2000, [&](int at) {
            a_cmdseq_conn* conn = connect();
            a_cmdseq_cursor* c = cursor_on(prepare(conn, "SELECT * FROM t"));
            Vars out(t_columns());
            int r = 0;
            bool reached = false;
            {
                cmdseq_test::FailAt fail(at);
                r = first_rows ? open_fetch(conn, c, "alloc", &out.set, 1) : open(conn, c, "alloc");
                // The rows ahead go into a cache the next request makes.
                if (r == CS_REQ_OK) r = ping(conn);
                reached = fail.reached();
            }
            int code = !reached ? cmdseq_test::kRunNotReached : r == CS_REQ_OK ? cmdseq_test::kRunDone : 10 + r;
            if (r == CS_REQ_NO_MEMORY && (status.code != CS_ERR_OUT_OF_MEMORY || listed(conn, c)))
                code = cmdseq_test::kRunWrong;
            if (listed(conn, c)) (void)close(conn, c, "alloc");
            if (c->row_cache != nullptr || c->columns != nullptr || c->description != nullptr)
                code = cmdseq_test::kRunWrong;
            disconnect_all();
            i_cs_StatusFreeParms(&status);
            return code;
        });
        for (const int code : results)
            EXPECT_TRUE(code == 1 || code == cmdseq_test::kRunDone || code == 10 + CS_REQ_NO_MEMORY ||
                        code == 10 + CS_REQ_LOST)
                << code;
        // Some allocation of the open itself failed with 6.
        EXPECT_NE(std::count(results.begin(), results.end(), 10 + CS_REQ_NO_MEMORY), 0);
    }
}

}  // namespace

// The connection's cursors against a scripted peer: position notices in
// front of the next message (and all of them after an attention), the
// reply flag that makes every cache stale, rollback and commit, a prefetch
// reply still arriving when the next request starts (taken in, or dropped
// by a rollback), the cursors a reply says the server closed, a cursor's
// outstanding reply ended or its request failed, and connection loss, which
// leaves no cursor holding anything.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_transaction.h"
#include "strm/strm_pres.h"
#include "tests/cmdseq/cursor_rig.h"
#include "utils/ut_alloc.h"

using namespace csrig;

namespace {

Item notice(uint32_t handle, uint16_t rows) {
    Bytes data = le(handle, 4);
    const Bytes n = le(rows, 2);
    data.insert(data.end(), n.begin(), n.end());
    return wire::item(CS_TAG_POSITION_NOTICE, data);
}

class CursorList : public ::testing::Test {
protected:
    std::unique_ptr<Rig> rig;
    std::vector<std::unique_ptr<TestCursor>> cursors;
    void SetUp() override { rig = std::make_unique<Rig>(); }
    void TearDown() override {
        cursors.clear();
        rig.reset();
    }
    a_cmdseq_conn* conn() { return rig->conn; }
    a_cmdseq_status* status() { return &rig->status; }

    // A listed cursor of one integer column with `rows` cached of a cache of 4.
    a_cmdseq_cursor& listed(uint32_t handle, uint16_t rows = 0) {
        cursors.push_back(std::make_unique<TestCursor>(&rig->env, handle));
        TestCursor& t = *cursors.back();
        t.list_on(conn());
        t.layout({{CS_HOST_INT}});
        EXPECT_TRUE(t.cache(4));
        for (uint16_t i = 0; i < rows; ++i) EXPECT_TRUE(t.store({le(i, 4)}));
        return t.c;
    }
    // A ping with its echo; the items the client sent.
    std::vector<Item> ping() {
        rig->reply({tag(CS_TAG_PING)});
        i_cs_StatusReset(status(), conn());
        EXPECT_EQ(i_cs_Ping(conn(), status()), CS_REQ_OK);
        return rig->request();
    }
    static uint16_t cached(const a_cmdseq_cursor& c) { return c.row_cache != nullptr ? c.row_cache->rows_cached : 0; }
};

TEST_F(CursorList, PositionNoticesPrecedeTheNextMessage) {
    a_cmdseq_cursor& a = listed(7);
    a_cmdseq_cursor& b = listed(8);
    a.rows_consumed = 3;
    a.fetch_flags |= CS_FETCH_NOTICE_PENDING;
    b.rows_consumed = 2;  // told already
    EXPECT_EQ(ping(), (std::vector<Item>{notice(7, 3), tag(CS_TAG_PING)}));
    EXPECT_FALSE(a.fetch_flags & CS_FETCH_NOTICE_PENDING);
    EXPECT_EQ(a.rows_consumed, 3);  // only a fetch item restarts the count
    EXPECT_EQ(ping(), (std::vector<Item>{tag(CS_TAG_PING)}));

    // The server acknowledged an attention: it forgot what it was told, and
    // every count goes again with the next message.
    i_cs_StatusReset(status(), conn());
    cs_set_active(conn(), 1);
    EXPECT_EQ(i_cs_HandleSQLPresError(conn(), SQLPRES_CANCELLED, status()), CS_REQ_INTERRUPTED);
    EXPECT_EQ(status()->code, CS_ERR_INTERRUPTED);
    EXPECT_EQ(ping(), (std::vector<Item>{notice(8, 2), notice(7, 3), tag(CS_TAG_PING)}));
}

TEST_F(CursorList, StaleRowsRollbackAndCommit) {
    a_cmdseq_cursor& a = listed(7, 2);
    a_cmdseq_cursor& b = listed(8, 3);
    a.fetch_flags |= CS_FETCH_END_PENDING;
    ASSERT_TRUE(i_cs_AddStaleCursor(conn(), 7));
    ASSERT_TRUE(i_cs_AddStaleCursor(conn(), 8));
    ASSERT_TRUE(i_cs_AddStaleCursor(conn(), 9));

    // A commit keeps the rows.
    rig->reply({done(), end()});
    EXPECT_EQ(i_cs_Commit(conn(), status(), nullptr), CS_REQ_OK);
    EXPECT_EQ(rig->request(), (std::vector<Item>{tag(CS_TAG_COMMIT)}));
    EXPECT_EQ(cached(a), 2);
    EXPECT_EQ(cached(b), 3);

    // Reply flag 0x02: every cache empties and leaves the stale list.
    rig->reply({done(), c_value(CS_REPLY_ROWS_STALE, CS_SLOT_REPLY_FLAGS), end()});
    EXPECT_EQ(i_cs_Commit(conn(), status(), nullptr), CS_REQ_OK);
    (void)rig->request();
    for (const a_cmdseq_cursor* c : {&a, &b}) {
        ASSERT_NE(c->row_cache, nullptr);
        EXPECT_EQ(cached(*c), 0);
        EXPECT_FALSE(c->fetch_flags & (CS_FETCH_PREFETCH_ON | CS_FETCH_END_PENDING));
    }
    ASSERT_NE(conn()->stale_cursors, nullptr);
    EXPECT_EQ(conn()->stale_cursors->handle, 9u);
    EXPECT_EQ(conn()->stale_cursors->next, nullptr);

    // A rollback empties them before its request, whatever it answers.
    TestCursor& t = *cursors[0];
    ASSERT_TRUE(t.store({le(5, 4)}));
    rig->reply({rec(-1, "40001"), end(), end(), end()});
    EXPECT_EQ(i_cs_Rollback(conn(), status(), nullptr), CS_REQ_ERROR);
    EXPECT_EQ(cached(a), 0);
    EXPECT_EQ(rig->request(), (std::vector<Item>{tag(CS_TAG_ROLLBACK)}));
}

TEST_F(CursorList, AReplyStillArrivingWhenTheNextRequestStarts) {
    a_cmdseq_cursor& a = listed(7);
    // Its rows come in a reply that also says the cursor ran into an error.
    const std::vector<Item> arriving =
        prefetch_reply({v_int(1), row_end(), v_int(2), row_end()});
    std::vector<Item> with_error = cat({v_int(1), row_end(), v_int(2), row_end(), end()},
                                       {rec(-210, "42W18"), end(), end(), end()});
    a.prefetch_requested = 2;
    conn()->streaming_cursor = &a;
    rig->reply(with_error);
    // The rows are taken in before the ping goes; what the reply said stays
    // with the cursor.
    EXPECT_EQ(ping(), (std::vector<Item>{tag(CS_TAG_PING)}));
    EXPECT_EQ(status()->code, 0);
    EXPECT_EQ(conn()->streaming_cursor, nullptr);
    EXPECT_EQ(cached(a), 2);
    ASSERT_NE(a.deferred_error, nullptr);
    EXPECT_EQ(a.deferred_error->code, -210);

    // A rollback drops such a reply unread.
    i_cs_RowCacheReleaseAll(&a);
    a.fetch_flags |= CS_FETCH_PREFETCH_ON;
    conn()->streaming_cursor = &a;
    rig->reply(arriving);
    rig->reply({done(), end()});
    EXPECT_EQ(i_cs_Rollback(conn(), status(), nullptr), CS_REQ_OK);
    EXPECT_EQ(rig->request(), (std::vector<Item>{tag(CS_TAG_ROLLBACK)}));
    EXPECT_EQ(cached(a), 0);
    EXPECT_FALSE(a.fetch_flags & CS_FETCH_PREFETCH_ON);
    EXPECT_EQ(conn()->streaming_cursor, nullptr);
    EXPECT_EQ(ping(), (std::vector<Item>{tag(CS_TAG_PING)}));

    // Ending the cursor's own outstanding reply drops it too.
    a.fetch_flags |= CS_FETCH_PREFETCH_ON;
    conn()->streaming_cursor = &a;
    ASSERT_TRUE(i_cs_AddStaleCursor(conn(), 7));
    rig->reply(arriving);
    EXPECT_EQ(i_cs_EndCursorResponse(&a, conn(), status()), CS_REQ_OK);
    EXPECT_EQ(conn()->stale_cursors, nullptr);
    EXPECT_EQ(cached(a), 0);
    EXPECT_FALSE(a.fetch_flags & CS_FETCH_PREFETCH_ON);
    EXPECT_EQ(ping(), (std::vector<Item>{tag(CS_TAG_PING)}));
}

TEST_F(CursorList, CursorsTheServerClosed) {
    struct Case {
        const char* what;
        uint32_t flags;
        int current;                  // index of the current cursor, -1: none
        std::vector<bool> remaining;  // cursors 1, 2, 3 still listed
    };
    const std::vector<Case> cases = {
        {"those closed with the transaction", CS_REPLY_CLOSED_OPTION_CURSORS, -1, {false, true, false}},
        {"those closed with the transaction but the current one", CS_REPLY_CLOSED_OPTION_CURSORS, 2,
         {false, true, true}},
        {"all of them", CS_REPLY_CLOSED_ALL_CURSORS, -1, {false, false, false}},
        {"all but the current one", CS_REPLY_CLOSED_ALL_CURSORS, 1, {false, true, false}},
        {"none", CS_REPLY_KEEP_DESCRIPTION, -1, {true, true, true}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        SetUp();
        std::vector<a_cmdseq_cursor*> c = {&listed(1, 1), &listed(2, 1), &listed(3, 1)};
        c[0]->options = c[2]->options = CS_CURSOR_OPT_CLOSED_WITH_TRANSACTION;
        int32_t changed = 0;
        i_cs_ApplyReplyFlags(conn(), k.flags, &changed, k.current < 0 ? nullptr : c[static_cast<size_t>(k.current)]);
        EXPECT_EQ(changed, k.flags == CS_REPLY_KEEP_DESCRIPTION ? 0 : 1);
        for (size_t i = 0; i < 3; ++i) {
            bool on_list = false;
            for (a_cmdseq_cursor_node* n = conn()->cursors; n != nullptr; n = n->next) on_list |= n->cursor == c[i];
            EXPECT_EQ(on_list, k.remaining[i]) << i;
            EXPECT_EQ((c[i]->state_flags & CS_CURSOR_OPEN) != 0, k.remaining[i]) << i;
            EXPECT_EQ(c[i]->row_cache != nullptr, k.remaining[i]) << i;
        }
    }
    // Through a reply.
    rig->reply({done(), c_value(CS_REPLY_CLOSED_ALL_CURSORS, CS_SLOT_REPLY_FLAGS), end()});
    EXPECT_EQ(i_cs_Commit(conn(), status(), nullptr), CS_REQ_OK);
    EXPECT_EQ(status()->cursors_changed, 1);
    EXPECT_EQ(conn()->cursors, nullptr);
    EXPECT_EQ(rig->env.prefetch_in_use, 0u);
}

TEST_F(CursorList, AFailedCursorRequestAndARemovedCursor) {
    a_cmdseq_cursor& a = listed(7, 1);
    a_cmdseq_cursor& b = listed(8, 1);
    a_cmdseq_status failed{};
    i_cs_StatusInit(&rig->env, &failed, nullptr);
    failed.code = -210;
    i_cs_CursorRequestFailed(conn(), &a, &failed);
    EXPECT_TRUE(a.state_flags & CS_CURSOR_OPEN);
    // The server no longer knows the cursor; its reply still arriving goes.
    conn()->streaming_cursor = &a;
    rig->reply(prefetch_reply({v_int(1), row_end()}));
    failed.code = CS_ERR_CURSOR_NOT_OPEN;
    i_cs_CursorRequestFailed(conn(), &a, &failed);
    EXPECT_FALSE(a.state_flags & CS_CURSOR_OPEN);
    EXPECT_EQ(a.row_cache, nullptr);
    EXPECT_EQ(conn()->streaming_cursor, nullptr);
    ASSERT_NE(conn()->cursors, nullptr);
    EXPECT_EQ(conn()->cursors->cursor, &b);
    EXPECT_EQ(ping(), (std::vector<Item>{tag(CS_TAG_PING)}));
    i_cs_RemoveCursor(conn(), &b);
    EXPECT_EQ(conn()->cursors, nullptr);
    EXPECT_EQ(rig->env.prefetch_in_use, 0u);
}

TEST_F(CursorList, AConnectionLostLeavesNoCursorHoldingAnything) {
    for (uint32_t handle : {7u, 8u}) {
        a_cmdseq_cursor& c = listed(handle, 2);
        // A description, and an error held from a prefetch.
        c.description = static_cast<a_cmdseq_bind_set*>(ut_alloc(sizeof(a_cmdseq_bind_set)));
        i_cs_BindSetInit(c.description);
        ASSERT_EQ(i_cs_BindSetAlloc(c.description, 3, 1), CS_BIND_OK);
        c.deferred_error = static_cast<a_cmdseq_status*>(ut_alloc(sizeof(a_cmdseq_status)));
        i_cs_StatusInit(&rig->env, c.deferred_error, nullptr);
        i_cs_StatusAddParm(c.deferred_error, "held");
    }
    ASSERT_TRUE(i_cs_AddStaleCursor(conn(), 7));
    send_then_close(*rig, {});
    EXPECT_EQ(i_cs_Ping(conn(), status()), CS_REQ_LOST);
    EXPECT_FALSE(rig->connected());
    EXPECT_EQ(rig->others(), 0);
    EXPECT_EQ(conn()->cursors, nullptr);
    EXPECT_EQ(conn()->stale_cursors, nullptr);
    EXPECT_EQ(conn()->spare_description, nullptr);
    for (const auto& t : cursors) {
        EXPECT_EQ(t->c.row_cache, nullptr);
        EXPECT_EQ(t->c.columns, nullptr);
        EXPECT_EQ(t->c.description, nullptr);
        EXPECT_EQ(t->c.deferred_error, nullptr);
        // The owner's record still says open; later requests find the
        // connection gone.
        EXPECT_TRUE(t->c.state_flags & CS_CURSOR_OPEN);
    }
    EXPECT_EQ(rig->env.prefetch_in_use, 0u);
}

TEST_F(CursorList, AReleasedDescriptionBecomesTheConnectionsSpare) {
    a_cmdseq_cursor& a = listed(7);
    a_cmdseq_cursor& b = listed(8);
    for (a_cmdseq_cursor* c : {&a, &b}) {
        c->description = static_cast<a_cmdseq_bind_set*>(ut_alloc(sizeof(a_cmdseq_bind_set)));
        i_cs_BindSetInit(c->description);
        ASSERT_EQ(i_cs_BindSetAlloc(c->description, 2, 1), CS_BIND_OK);
    }
    a_cmdseq_bind_set* first = a.description;
    conn()->flags |= CS_CONN_DESCRIPTION_KEPT;
    i_cs_ReleaseCursorResources(conn(), &a);
    EXPECT_EQ(conn()->spare_description, first);
    EXPECT_EQ(first->count, 0u);
    EXPECT_FALSE(conn()->flags & CS_CONN_DESCRIPTION_KEPT);
    i_cs_ReleaseCursorResources(conn(), &b);  // the connection has one: freed
    EXPECT_EQ(conn()->spare_description, first);
    EXPECT_EQ(b.description, nullptr);
}

TEST_F(CursorList, DescribedStamps) {
    a_cmdseq_cursor c{};
    a_cmdseq_bind_set set;
    i_cs_BindSetInit(&set);
    ASSERT_EQ(i_cs_BindSetAlloc(&set, 2, 1), CS_BIND_OK);
    EXPECT_EQ(i_cs_NeedsDescribe(&c, &set), 1);
    i_cs_NoteDescribed(&c, &set);
    EXPECT_EQ(c.described_stamp, set.change);
    EXPECT_EQ(i_cs_NeedsDescribe(&c, &set), 0);
    ASSERT_EQ(i_cs_BindSetStamp(&set, set.first), CS_BIND_OK);
    EXPECT_GT(set.first->change, c.described_stamp);
    EXPECT_EQ(i_cs_NeedsDescribe(&c, &set), 1);
    i_cs_NoteDescribed(&c, &set);
    EXPECT_EQ(i_cs_NeedsDescribe(&c, &set), 0);
    i_cs_ClearDescribedStamp(&c);
    EXPECT_EQ(i_cs_NeedsDescribe(&c, &set), 1);
    i_cs_BindSetClear(&set);
}

}  // namespace

// Opening and closing cursors against the real stand-in server: what the
// open and close items carry, the first rows that an open asks for in the
// same message (taken into the cache at the next request and equal to what
// SQLite reads), the cases that fall back to a plain open, closing at once
// and with the next request (LazyClose), opens the server answers without
// a cursor, and the round trips an open-and-close cycle costs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cmdseq/cs_prefetch.h"
#include "cmdseq/cs_row_cache.h"
#include "tests/cmdseq/cursor_server_rig.h"

using namespace csrig;

namespace {

class ServerCursors : public ServerCursorTest {
protected:
    // The receiving variables of t's three columns, every one bound.
    static std::vector<Vars::Shape> t_columns(bool bind_name = true) {
        return {{CS_HOST_INT, 0, 4, Bytes(4)},
                {CS_HOST_STRING, 1, 21, Bytes(21), bind_name},
                {CS_HOST_INT, 0, 4, Bytes(4)}};
    }
    // The cursor's cached rows as text, oldest first, given up as they are
    // read; the row that marks the end of the rows is not one.
    static std::vector<std::vector<std::string>> drain_cache(a_cmdseq_cursor* c) {
        std::vector<std::vector<std::string>> rows;
        while (c->row_cache != nullptr && c->row_cache->rows_cached > 0) {
            a_cmdseq_status row_status{};
            if (i_cs_RowCacheHeadStatus(c, &row_status) != CS_REQ_OK) {
                EXPECT_TRUE(i_cs_RowCacheReleaseHead(c));
                continue;
            }
            std::vector<std::string> row;
            for (uint16_t i = 0; i < c->prefetched_columns; ++i) {
                uint32_t stored = 0, full = 0;
                const uint8_t* data = nullptr;
                uint8_t flags = 0;
                if (!i_cs_RowCacheValue(c, i, &stored, &full, &data, &flags)) break;
                if (flags & CS_CACHED_NULL) {
                    row.emplace_back("NULL");
                } else if (c->columns[i].type == CS_HOST_INT) {
                    int32_t v = 0;
                    memcpy(&v, data, 4);
                    row.push_back(std::to_string(v));
                } else {
                    row.emplace_back(reinterpret_cast<const char*>(data), stored);
                }
            }
            rows.push_back(row);
            EXPECT_TRUE(i_cs_RowCacheReleaseHead(c));
        }
        return rows;
    }
};

TEST_F(ServerCursors, OpenSendsTheStatementNameAndValuesAndCloseEndsIt) {
    a_cmdseq_conn* conn = start_with_table(5);
    ASSERT_NE(conn, nullptr);
    a_cmdseq_statement* st = prepare(conn, "SELECT id, name FROM t WHERE score > ?");
    a_cmdseq_cursor* c = cursor_on(st);
    Vars in({{CS_HOST_INT, 0, 4, csrig::Bytes{20, 0, 0, 0}}});
    const size_t before = log_size();
    a_cmdseq_open_req r;
    ASSERT_EQ(open(conn, c, "mine", 0x0402, &in.set, &r), CS_REQ_OK) << status.code;
    EXPECT_EQ(r.result_columns, 2u);
    EXPECT_EQ(r.accepted, 0x0402);
    EXPECT_EQ(r.value3, 1u);  // the first result set
    EXPECT_EQ(c->options, 0x0402);
    EXPECT_TRUE(c->state_flags & CS_CURSOR_OPEN);
    EXPECT_NE(c->handle, 0u);
    EXPECT_EQ(c->result_columns, 2);
    EXPECT_TRUE(listed(conn, c));

    // Item 33 carries {statement, open word 0, options}; 134 the name; then
    // the one input value, its row end and the list's end.
    const std::vector<std::string> lines = log_from(before);
    EXPECT_EQ(count_with(lines, "item tag=33 len=8 data=" + hex_le(st->handle, 4) + "00000204"), 1u);
    EXPECT_EQ(count_with(lines, "item tag=134 len=4 data=6d696e65"), 1u);
    EXPECT_EQ(count_with(lines, "item tag=112 len=4 data=14000000"), 1u);
    EXPECT_EQ(count_with(lines, "open cursor=" + std::to_string(c->handle) + " statement=" +
                                    std::to_string(st->handle) + " name=mine options=0x0402 values=1 columns=2"),
              1u);

    const size_t at_close = log_size();
    ASSERT_EQ(close(conn, c, "mine"), CS_REQ_OK) << status.code;
    EXPECT_FALSE(c->state_flags & CS_CURSOR_OPEN);
    EXPECT_FALSE(listed(conn, c));
    EXPECT_EQ(count_with(log_from(at_close), "close cursor=" + std::to_string(c->handle)), 1u);
}

// A cursor never opened, and one closed already, are refused here: -180,
// and nothing goes out or is queued (the next request is the ping alone).
TEST_F(ServerCursors, ACursorNotOpenIsRefusedWithoutTraffic) {
    a_cmdseq_conn* conn = start_with_table(1);
    ASSERT_NE(conn, nullptr);
    a_cmdseq_statement* st = prepare(conn, "SELECT * FROM t");
    a_cmdseq_cursor* never = cursor_on(st);
    a_cmdseq_cursor* closed = cursor_on(st);
    ASSERT_EQ(open(conn, closed, "closed"), CS_REQ_OK);
    ASSERT_EQ(close(conn, closed, "closed"), CS_REQ_OK);
    for (a_cmdseq_cursor* c : {never, closed}) {
        const size_t before = log_size();
        EXPECT_EQ(close(conn, c, "x"), CS_REQ_ERROR);
        EXPECT_EQ(status.code, CS_ERR_CURSOR_NOT_OPEN);
        EXPECT_EQ(ping(conn), CS_REQ_OK);
        EXPECT_EQ(item_tags(log_from(before)), std::vector<int>{CS_TAG_PING});
    }
}

TEST_F(ServerCursors, FirstRowsArriveWithTheOpenAndEqualSQLites) {
    a_cmdseq_conn* conn = start_with_table(3, {}, "curs.db", "PrefetchRows=5;");
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(immediate(conn, "UPDATE t SET name = NULL WHERE id = 2"), CS_REQ_OK);
    uint32_t count = 0;
    ASSERT_EQ(i_cs_Commit(conn, &status, &count), CS_REQ_OK);
    a_cmdseq_statement* st = prepare(conn, "SELECT id, name, score FROM t ORDER BY id");
    a_cmdseq_cursor* c = cursor_on(st);
    Vars out(t_columns());
    const size_t before = log_size();
    ASSERT_EQ(open_fetch(conn, c, "first", &out.set, 1), CS_REQ_OK) << status.code;
    EXPECT_TRUE(listed(conn, c));
    EXPECT_EQ(conn->streaming_cursor, c);
    EXPECT_EQ(c->prefetch_requested, 5);
    // One message: open, its output descriptions and the prefetch item.
    const std::vector<std::string> lines = log_from(before);
    EXPECT_EQ(count_with(lines, " end"), 1u);
    const std::vector<int> tags = item_tags(lines);
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(tags.front(), CS_TAG_OPEN);
    EXPECT_EQ(tags.back(), CS_TAG_PREFETCH);
    EXPECT_EQ(count_with(lines, "item tag=69 len=6 data=ffffffff0000"), 1u);
    EXPECT_EQ(count_with(lines, "item tag=36 len=16 data=ffffffff"), 1u);
    EXPECT_TRUE(server->wait_for_log("prefetch cursor=" + std::to_string(c->handle) + " rows=5 sent=3 purpose=5"));

    // The rows wait in the stream until the next request takes them in.
    EXPECT_EQ(ping(conn), CS_REQ_OK);
    EXPECT_EQ(conn->streaming_cursor, nullptr);
    EXPECT_EQ(c->prefetch_received, 3);
    EXPECT_TRUE(c->fetch_flags & CS_FETCH_AT_END);
    EXPECT_EQ(drain_cache(c), sqlite_rows("SELECT id, name, score FROM t ORDER BY id"));
    ASSERT_EQ(close(conn, c, "first"), CS_REQ_OK);
}

TEST_F(ServerCursors, LongValuesComeCutAtTheLengthAsked) {
    start();
    a_cmdseq_conn* conn = connect();
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(immediate(conn, "CREATE TABLE w(v VARCHAR(100))"), CS_REQ_OK);
    ASSERT_EQ(immediate(conn, "INSERT INTO w VALUES('" + std::string(40, 'x') + "')"), CS_REQ_OK);
    a_cmdseq_cursor* c = cursor_on(prepare(conn, "SELECT v FROM w"));
    Vars out({{CS_HOST_VARBINARY, 0, 10, Bytes(10)}});
    ASSERT_EQ(open_fetch(conn, c, nullptr, &out.set, 1), CS_REQ_OK) << status.code;
    ASSERT_EQ(ping(conn), CS_REQ_OK);
    uint32_t stored = 0, full = 0;
    const uint8_t* data = nullptr;
    uint8_t flags = 0;
    ASSERT_TRUE(i_cs_RowCacheValue(c, 0, &stored, &full, &data, &flags));
    EXPECT_EQ(stored, 10u);
    EXPECT_EQ(full, 40u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), stored), std::string(10, 'x'));
}

// An open asks for its first rows only where every condition holds; else it
// is a plain open, and the rows come with no request.
TEST_F(ServerCursors, FirstRowsFallBackToAPlainOpen) {
    struct Case {
        const char* why;
        std::vector<std::string> server;
        std::string connection;
        bool bind_name;
        uint16_t options;
        const char* described;  // the statement described at its prepare, or none
    } cases[] = {
        {"all conditions hold", {}, "", true, 0, "SELECT * FROM t"},
        {"all conditions hold, not described", {}, "", true, 0, nullptr},
        {"an unbound variable", {}, "", false, 0, nullptr},
        {"a server of minor 7", {"-zr-reply", "minor=7"}, "", true, 0, nullptr},
        {"multi-row fetch disabled", {}, "DisableMultiRowFetch=YES;", true, 0, nullptr},
        {"no prefetch", {}, "", true, CS_CURSOR_OPT_NO_PREFETCH, nullptr},
        {"option 0x0080", {}, "", true, 0x0080, nullptr},
        {"a kept description of two columns", {}, "", true, 0, "SELECT id, name FROM t"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        a_cmdseq_conn* conn =
            start_with_table(2, k.server, "fallback" + std::to_string(&k - cases) + ".db", k.connection);
        ASSERT_NE(conn, nullptr);
        a_cmdseq_cursor* c = cursor_on(k.described != nullptr ? prepare_described(conn, k.described)
                                                              : prepare(conn, "SELECT * FROM t"));
        Vars out(t_columns(k.bind_name));
        const size_t before = log_size();
        ASSERT_EQ(open_fetch(conn, c, "fb", &out.set, 1, k.options), CS_REQ_OK) << status.code;
        const bool first_rows = &k - cases < 2;
        EXPECT_EQ(count_with(log_from(before), "item tag=36 "), first_rows ? 1u : 0u);
        EXPECT_EQ(ping(conn), CS_REQ_OK);
        EXPECT_EQ(drain_cache(c).size(), first_rows ? 2u : 0u);
        EXPECT_TRUE(listed(conn, c));
        ASSERT_EQ(close(conn, c, "fb"), CS_REQ_OK);
        disconnect_all();
    }
}

TEST_F(ServerCursors, LazyCloseTravelsWithTheNextRequest) {
    a_cmdseq_conn* conn = start_with_table(2, {}, "curs.db", "LazyClose=YES;");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = cursor_on(prepare(conn, "SELECT * FROM t"));
    ASSERT_EQ(open(conn, c, "lazy"), CS_REQ_OK);
    const uint32_t handle = c->handle;
    const size_t before = log_size();
    ASSERT_EQ(close(conn, c, "lazy"), CS_REQ_OK);
    EXPECT_FALSE(listed(conn, c));
    EXPECT_FALSE(c->state_flags & CS_CURSOR_OPEN);
    EXPECT_TRUE(log_from(before).empty());  // nothing sent

    ASSERT_EQ(ping(conn), CS_REQ_OK);
    const std::vector<std::string> lines = log_from(before);
    EXPECT_EQ(item_tags(lines), (std::vector<int>{CS_TAG_CLOSE_BY_NAME, CS_TAG_PING}));
    EXPECT_EQ(count_with(lines, "item tag=48 len=4 data=6c617a79"), 1u);
    EXPECT_EQ(count_with(lines, "close name=lazy cursor=" + std::to_string(handle)), 1u);
}

// A server of protocol minor 3 cannot close by name: LazyClose is not
// taken, a close goes at once, and a close by name is refused with -180.
TEST_F(ServerCursors, AMinorThreeServerClosesAtOnce) {
    start({"-zr-reply", "minor=3"});
    a_cmdseq_conn* conn = connect("LazyClose=YES;");
    ASSERT_NE(conn, nullptr);
    EXPECT_FALSE(conn->flags & CS_CONN_LAZY_CLOSE);
    make_table(conn, 1);
    a_cmdseq_cursor* c = cursor_on(prepare(conn, "SELECT * FROM t"));
    ASSERT_EQ(open(conn, c, "old"), CS_REQ_OK);
    const size_t before = log_size();
    ASSERT_EQ(close(conn, c, "old"), CS_REQ_OK);
    EXPECT_EQ(item_tags(log_from(before)), std::vector<int>{CS_TAG_CLOSE});

    i_cs_StatusReset(&status, conn);
    EXPECT_EQ(i_cs_QueueCloseByName(conn, &status, "old"), CS_REQ_ERROR);
    EXPECT_EQ(status.code, CS_ERR_CURSOR_NOT_OPEN);
    const size_t after = log_size();
    ASSERT_EQ(ping(conn), CS_REQ_OK);
    EXPECT_EQ(item_tags(log_from(after)), std::vector<int>{CS_TAG_PING});
}

// Code 105 (no result set) and server errors open nothing: the cursor stays
// out of the list and keeps nothing, whatever the open asked for.
TEST_F(ServerCursors, OpensThatOpenNothingLeaveTheCursorOut) {
    struct Case {
        const char* why;
        std::vector<std::string> server;
        const char* sql;
        bool first_rows;
        int result;
        int32_t code;
    } cases[] = {
        {"a statement without result columns", {}, "INSERT INTO t VALUES(9, 'x', 1)", false, CS_REQ_WARNING,
         CS_WARN_NO_RESULT_SET},
        {"the same with first rows", {}, "INSERT INTO t VALUES(9, 'x', 1)", true, CS_REQ_WARNING, CS_WARN_NO_RESULT_SET},
        {"105 from the settings", {"-zr-reply", "open.error=105,01W11"}, "SELECT * FROM t", true, CS_REQ_WARNING,
         CS_WARN_NO_RESULT_SET},
        {"a server error", {"-zr-reply", "open.error=-131,42W04"}, "SELECT * FROM t", false, CS_REQ_ERROR, -131},
        {"a server error with first rows", {"-zr-reply", "open.error=-131,42W04"}, "SELECT * FROM t", true,
         CS_REQ_ERROR, -131},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        a_cmdseq_conn* conn = start_with_table(2, k.server, "nothing" + std::to_string(&k - cases) + ".db");
        ASSERT_NE(conn, nullptr);
        a_cmdseq_cursor* c = cursor_on(prepare(conn, k.sql));
        Vars out(t_columns());
        const int r = k.first_rows ? open_fetch(conn, c, "none", &out.set, 1) : open(conn, c, "none");
        EXPECT_EQ(r, k.result);
        EXPECT_EQ(status.code, k.code);
        EXPECT_FALSE(c->state_flags & CS_CURSOR_OPEN);
        EXPECT_FALSE(listed(conn, c));
        EXPECT_EQ(c->columns, nullptr);
        EXPECT_EQ(conn->streaming_cursor, nullptr);
        // The connection reads its next reply in step.
        EXPECT_EQ(ping(conn), CS_REQ_OK);
        EXPECT_EQ(env.prefetch_in_use, 0u);
        disconnect_all();
    }
}

// A server of protocol 2 before minor 6 does not know options 0x2200: they
// are taken away, from the request's word too.
TEST_F(ServerCursors, OptionsAnOlderServerDoesNotKnowAreTakenAway) {
    struct Case {
        const char* minor;
        uint16_t sent;
    } cases[] = {{"minor=5", 0x0001}, {"minor=6", 0x2201}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.minor);
        a_cmdseq_conn* conn = start_with_table(1, {"-zr-reply", k.minor}, std::string(k.minor) + ".db");
        ASSERT_NE(conn, nullptr);
        a_cmdseq_statement* st = prepare(conn, "SELECT * FROM t");
        a_cmdseq_cursor* c = cursor_on(st);
        a_cmdseq_open_req r;
        const size_t before = log_size();
        ASSERT_EQ(open(conn, c, "opt", 0x2201, nullptr, &r), CS_REQ_OK);
        EXPECT_EQ(r.options, k.sent);
        EXPECT_EQ(r.accepted, k.sent);
        EXPECT_EQ(c->options, k.sent);
        EXPECT_EQ(count_with(log_from(before), "item tag=33 len=8 data=" + hex_le(st->handle, 4) + "0000" +
                                                   hex_le(k.sent, 2)),
                  1u);
        disconnect_all();
    }
}

// A statement the connection described and still keeps: the cursor takes
// its description (the connection lets go of it), its row size and whether
// that is bounded; the description comes back when the cursor goes.
TEST_F(ServerCursors, AnOpenTakesTheDescriptionTheConnectionKept) {
    a_cmdseq_conn* conn = start_with_table(1);
    ASSERT_NE(conn, nullptr);
    a_cmdseq_statement* st = prepare_described(conn, "SELECT id, name, score FROM t");
    a_cmdseq_bind_set* kept = conn->spare_description;
    ASSERT_NE(kept, nullptr);
    a_cmdseq_cursor* c = cursor_on(st);
    ASSERT_EQ(open(conn, c, "kept"), CS_REQ_OK);
    EXPECT_EQ(c->description, kept);
    EXPECT_EQ(conn->spare_description, nullptr);
    EXPECT_FALSE(conn->flags & CS_CONN_DESCRIPTION_KEPT);
    EXPECT_TRUE(c->state_flags & CS_CURSOR_BOUNDED_ROWS);
    EXPECT_EQ(c->described_row_size, 20u);
    // A second cursor on it finds nothing kept.
    a_cmdseq_cursor* second = cursor_on(st);
    ASSERT_EQ(open(conn, second, "second"), CS_REQ_OK);
    EXPECT_EQ(second->description, nullptr);
    ASSERT_EQ(close(conn, c, "kept"), CS_REQ_OK);
    EXPECT_EQ(conn->spare_description, kept);
    ASSERT_EQ(close(conn, second, "second"), CS_REQ_OK);
}

// What the open reply says of the rows asked for with it: value 21 stops
// prefetching (the rows are read past), another column count keeps the
// layout the descriptions were sent for.
TEST_F(ServerCursors, TheOpenReplyDecidesAboutTheFirstRows) {
    struct Case {
        const char* setting;
        bool kept;
    } cases[] = {{"open.value=21:1", false}, {"open.value=6:5", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.setting);
        a_cmdseq_conn* conn = start_with_table(2, {"-zr-reply", k.setting}, std::string(k.setting) + ".db");
        ASSERT_NE(conn, nullptr);
        a_cmdseq_cursor* c = cursor_on(prepare(conn, "SELECT * FROM t"));
        Vars out(t_columns());
        ASSERT_EQ(open_fetch(conn, c, "decided", &out.set, 1), CS_REQ_OK) << status.code;
        EXPECT_TRUE(listed(conn, c));
        EXPECT_EQ(conn->streaming_cursor, k.kept ? c : nullptr);
        EXPECT_EQ((c->fetch_flags & CS_FETCH_NO_PREFETCH) != 0, !k.kept);
        EXPECT_EQ(c->columns_in_use, 3);
        ASSERT_EQ(ping(conn), CS_REQ_OK);
        EXPECT_EQ(drain_cache(c).size(), k.kept ? 2u : 0u);
        ASSERT_EQ(close(conn, c, "decided"), CS_REQ_OK);
        disconnect_all();
    }
}

// A close the server refuses: the cursor leaves the list all the same, and
// it is closed by name again with the next request.
TEST_F(ServerCursors, ACloseTheServerRefusedIsTriedAgainByName) {
    a_cmdseq_conn* conn = start_with_table(1, {"-zr-reply", "close.error=-180,24501"});
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = cursor_on(prepare(conn, "SELECT * FROM t"));
    ASSERT_EQ(open(conn, c, "stubborn"), CS_REQ_OK);
    EXPECT_EQ(close(conn, c, "stubborn"), CS_REQ_ERROR);
    EXPECT_EQ(status.code, CS_ERR_CURSOR_NOT_OPEN);
    EXPECT_FALSE(listed(conn, c));
    const size_t before = log_size();
    ASSERT_EQ(ping(conn), CS_REQ_OK);
    EXPECT_EQ(item_tags(log_from(before)), (std::vector<int>{CS_TAG_CLOSE_BY_NAME, CS_TAG_PING}));
}

// An owner that opens its cursor again without closing it: the cursor is
// listed once, with what the new open gave it, and one close takes it out.
TEST_F(ServerCursors, ReopeningAnOpenCursorListsItOnce) {
    a_cmdseq_conn* conn = start_with_table(3);
    ASSERT_NE(conn, nullptr);
    a_cmdseq_cursor* c = cursor_on(prepare(conn, "SELECT * FROM t"));
    Vars out(t_columns());
    ASSERT_EQ(open_fetch(conn, c, "again", &out.set, 1), CS_REQ_OK);
    ASSERT_EQ(ping(conn), CS_REQ_OK);
    ASSERT_NE(c->row_cache, nullptr);
    const uint32_t first = c->handle;
    ASSERT_EQ(open(conn, c, "again"), CS_REQ_OK);
    EXPECT_NE(c->handle, first);
    EXPECT_EQ(listed_count(conn), 1u);
    EXPECT_EQ(c->row_cache, nullptr);
    EXPECT_EQ(env.prefetch_in_use, 0u);
    ASSERT_EQ(close(conn, c, "again"), CS_REQ_OK);
    EXPECT_EQ(listed_count(conn), 0u);
}

TEST_F(ServerCursors, AnUnknownStatementIsTheServersError) {
    start();
    a_cmdseq_conn* conn = connect();
    ASSERT_NE(conn, nullptr);
    a_cmdseq_statement st;
    st.handle = 4242;
    a_cmdseq_cursor* c = cursor_on(&st);
    EXPECT_EQ(open(conn, c, "x"), CS_REQ_ERROR);
    EXPECT_EQ(status.code, -130);
    EXPECT_FALSE(listed(conn, c));
}

// Open with first rows and close, again and again: with LazyClose each
// cycle is one message (the close goes with the next open), without it two.
TEST_F(ServerCursors, RoundTripsOfOpenAndCloseCycles) {
    for (const bool lazy : {true, false}) {
        SCOPED_TRACE(lazy ? "lazy" : "at once");
        a_cmdseq_conn* conn = start_with_table(4, {}, lazy ? "lazy.db" : "eager.db", lazy ? "LazyClose=YES;" : "");
        ASSERT_NE(conn, nullptr);
        a_cmdseq_cursor* c = cursor_on(prepare(conn, "SELECT * FROM t"));
        Vars out(t_columns());
        constexpr int kCycles = 5;
        const size_t before = log_size();
        for (int i = 0; i < kCycles; ++i) {
            ASSERT_EQ(open_fetch(conn, c, "cycle", &out.set, 1), CS_REQ_OK) << status.code;
            ASSERT_EQ(close(conn, c, "cycle"), CS_REQ_OK) << status.code;
        }
        const std::vector<std::string> lines = log_from(before);
        EXPECT_EQ(count_with(lines, " end"), static_cast<size_t>(lazy ? kCycles : 2 * kCycles));
        EXPECT_EQ(count_with(lines, " open cursor="), static_cast<size_t>(kCycles));
        EXPECT_EQ(count_with(lines, lazy ? " close name=cycle cursor=" : " close cursor="),
                  static_cast<size_t>(lazy ? kCycles - 1 : kCycles));
        disconnect_all();
    }
}

}  // namespace

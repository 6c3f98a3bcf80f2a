// Rows of a scripted server's replies into a cursor's row cache, and out of
// it into the application's variables: values kept in the slot or in a
// block of their own, rows that end early with their status records, rows
// that cannot be stored, malformed rows, a server error held for later, a
// peer that dies in the middle of a row or of a long value, and every
// allocation failing in turn. What a cached row gives the application is
// checked against what the value reader gives for the same item.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "strm/strm_pres.h"
#include "tests/cmdseq/bind_vars.h"
#include "tests/cmdseq/cursor_rig.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/support/test_alloc_hook.h"

using namespace csrig;

namespace {

std::string letters(size_t n, char c) { return std::string(n, c); }

// The bytes of the separate values held by the cached rows, walking the
// filled slots from the oldest: a broken link shows as a wrong count.
uint64_t held_bytes(const a_cmdseq_cursor& c, uint16_t* rows = nullptr) {
    const a_cmdseq_row_cache* cache = c.row_cache;
    uint64_t held = 0;
    uint16_t n = 0;
    if (cache != nullptr) {
        for (uint16_t s = cache->first_filled; s != cache->capacity && n <= cache->capacity; s = cache->slot(s)->next, ++n)
            for (uint16_t i = 0; i < cache->columns; ++i) {
                const a_cmdseq_cached_value& v = cache->slot(s)->values()[i];
                if (v.flags & CS_CACHED_SEPARATE) held += v.separate.stored;
            }
        EXPECT_EQ(n, cache->rows_cached);
    }
    if (rows != nullptr) *rows = n;
    return held;
}

uint64_t block_of(const a_cmdseq_cursor& c) {
    return c.row_cache != nullptr ? cs_cache_block_size(c.row_cache->capacity, c.row_cache->columns) : 0;
}

class PrefetchReply : public CursorTest {
protected:

    // The rest of the current message goes, when something of it is left;
    // then the connection answers a ping.
    void expect_usable() {
        ASSERT_TRUE(rig->connected());
        int pres = SQLPRES_OK;
        if (!SQLPresEndResponse(rig->conn->session, &pres)) {
            ASSERT_EQ(pres, SQLPRES_OK);
            EXPECT_EQ(SQLPresReSync(rig->conn->session, 1), SQLPRES_OK);
        }
        rig->reply({tag(CS_TAG_PING)});
        i_cs_StatusReset(status(), rig->conn);
        EXPECT_EQ(i_cs_Ping(rig->conn, status()), CS_REQ_OK);
        (void)rig->request();
    }
    // The charges match the cache block and the values it holds.
    void expect_charged() { EXPECT_EQ(rig->env.prefetch_in_use, block_of(c()) + held_bytes(c())); }
};

TEST_F(PrefetchReply, EachRowOfAScriptedReply) {
    struct Read {
        int result;
        int rows_end;
        int taken;
    };
    struct Case {
        const char* what;
        std::vector<Column> layout;
        uint32_t cache_rows;  // 0: none
        std::vector<Item> items;
        std::vector<Read> reads;
        uint16_t cached;
        uint64_t held;  // bytes of separate values
        bool broken;
        bool prefetch_on;
        bool at_end;
        int32_t code;  // the status block's afterwards
    };
    const Column text40{CS_HOST_CHAR, 40};
    const Column integer{CS_HOST_INT};
    const std::vector<Case> cases = {
        {"values of 0, 14 and 15 bytes and a cut one", {text40, text40, text40, {CS_HOST_CHAR, 10}}, 2,
         {v_text(""), v_text(letters(14, 'a')), v_text(letters(15, 'b')), v_full_length(30), v_text(letters(10, 'c')),
          row_end(), end()},
         {{0, 0, 1}, {0, 1, 0}}, 1, 25, false, true, false, 0},
        {"a row of a status record alone ends the rows at end", {integer}, 4,
         cat({v_int(1), row_end()}, cat(row_status(100), {end()})),
         {{0, 0, 1}, {5, 1, 1}}, 2, 0, false, true, true, 0},
        {"the only row, row not found", {integer}, 4, cat(row_status(100), {end()}),
         {{5, 1, 1}}, 1, 0, false, true, true, 100},
        {"a row error at the start of a row", {integer}, 4, cat(row_status(-197, "24W02"), {end()}),
         {{4, 0, 1}, {0, 1, 0}}, 1, 0, false, true, false, -197},
        // Its value of a block of its own is given back once, when the
        // row is committed without values; the list goes on after it.
        {"a row error in the middle of a row", {text40, integer}, 4,
         cat({v_text(letters(20, 'x'))}, cat(row_status(-197, "24W02"), {v_text(letters(3, 'y')), v_int(2), row_end(), end()})),
         {{4, 0, 1}, {0, 0, 1}, {0, 1, 0}}, 2, 0, false, true, false, -197},
        {"row errors one after another", {integer}, 4,
         cat(cat(row_status(-197, "24W02"), row_status(-197, "24W02")), {v_int(3), row_end(), end()}),
         {{4, 0, 1}, {4, 0, 1}, {0, 0, 1}, {0, 1, 0}}, 3, 0, false, true, false, -197},
        // Given up, the row takes the rows after it along and stops the
        // prefetching: the next fetch asks the server for them by position,
        // where a further prefetch would start past them.
        {"another code in the middle of a row gives the row up", {text40, integer}, 4,
         cat(cat({v_text(letters(20, 'x'))}, row_status(-100)), {v_text(letters(20, 'y')), v_int(2), row_end(), end()}),
         {{1, 1, 0}}, 0, 0, true, false, false, 0},
        // Not the next row in its place.
        {"a status record in place of the values gives up the rows from there", {integer}, 4,
         cat(row_status(-300), {v_int(5), row_end(), end()}), {{1, 1, 0}}, 0, 0, true, false, false, 0},
        // A row that did not come whole is given up with the rest.
        {"a row ended early without a reason", {integer, integer}, 4,
         {v_int(1), row_end(), v_int(2), v_int(3), row_end(), end()}, {{1, 1, 0}}, 0, 0, true, false, false, 0},
        {"a row ended early by a warning", {integer, integer}, 4,
         cat({v_int(1)}, cat(row_status(101, "01004"), {end()})), {{1, 1, 0}}, 0, 0, true, false, false, 0},
        {"a warning in place of the values", {integer}, 4,
         cat({v_int(1), row_end()}, cat(row_status(200, "01W00"), {v_int(3), row_end(), end()})),
         {{0, 0, 1}, {1, 1, 0}}, 1, 0, true, false, false, 0},
        {"a warning after every value is the row's", {integer}, 4,
         cat({v_int(1)}, cat(row_status(101, "01004"), {end()})), {{0, 0, 1}, {0, 1, 0}}, 1, 0, false, true, false, 0},
        {"no free slot", {integer}, 1,
         {v_int(1), row_end(), v_int(2), row_end(), v_full_length(9), v_int(3), row_end(), end()},
         {{0, 0, 1}, {1, 1, 0}}, 1, 0, true, false, false, 0},
        {"no cache", {integer}, 0, {v_int(1), row_end(), end()}, {{1, 1, 0}}, 0, 0, true, false, false, 0},
        {"NULL, missing and padded values", {integer, integer, {CS_HOST_CHARZ, 10}}, 1,
         {v_null(), v_missing(), wire::text_item(CS_TAG_VALUE_PADDED, "ab"), row_end(), end()},
         {{0, 0, 1}, {0, 1, 0}}, 1, 0, false, true, false, 0},
        {"a date and time takes a block of 16 bytes", {{CS_HOST_DATETIME}}, 1,
         {wire::item(120, Bytes(14, 1)), row_end(), end()}, {{0, 0, 1}}, 1, 16, false, true, false, 0},
        // The server cuts at the length asked for: anything else it never sent.
        {"a value longer than asked for", {{CS_HOST_CHAR, 5}}, 1, {v_text("abcdefgh"), row_end(), end()},
         {{3, 0, 0}}, 0, 0, true, true, false, 0},
        {"a value said to be cut short of what was asked for", {text40}, 1,
         {v_full_length(70000), v_text(letters(20, 'd')), row_end(), end()}, {{3, 0, 0}}, 0, 0, true, true, false, 0},
        {"a value cut where it was asked to be", {{CS_HOST_CHARZ, 21}}, 1,
         {v_full_length(70000), v_text(letters(20, 'e')), row_end(), end()}, {{0, 0, 1}}, 1, 20, false, true, false, 0},
        {"a long value", {{CS_HOST_BINARY, 400}}, 1, {wire::long_item(105, Bytes(300, 7)), row_end(), end()},
         {{0, 0, 1}}, 1, 300, false, true, false, 0},
        {"a value of the wrong kind", {integer}, 1, {v_text("x"), row_end(), end()}, {{3, 0, 0}}, 0, 0, true, true,
         false, 0},
        {"a row without its end", {integer}, 1, {v_int(1), v_int(2), end()}, {{3, 0, 0}}, 0, 0, true, true, false, 0},
        {"the list ends inside a row", {integer, integer}, 1, {v_int(1), end()}, {{3, 0, 0}}, 0, 0, true, true, false,
         0},
        {"a record announced but missing", {integer}, 1, {wire::item(132, {1}), v_int(1), end()}, {{3, 0, 0}}, 0, 0,
         true, true, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        SetUp();
        cursor->layout(k.layout);
        if (k.cache_rows != 0) {
            ASSERT_TRUE(cursor->cache(k.cache_rows));
        }
        rig->reply(k.items);
        i_cs_StatusReset(status(), rig->conn);
        for (const Read& want : k.reads) {
            int rows_end = 7, taken = 7;
            EXPECT_EQ(i_cs_RowCacheReadRow(rig->conn, status(), &c(), &rows_end, &taken, 0), want.result);
            EXPECT_EQ(rows_end, want.rows_end);
            EXPECT_EQ(taken, want.taken);
        }
        EXPECT_EQ(cursor->cached(), k.cached);
        EXPECT_EQ(held_bytes(c()), k.held);
        expect_charged();
        EXPECT_EQ((c().state_flags & CS_CURSOR_PREFETCH_BROKEN) != 0, k.broken);
        EXPECT_EQ((c().fetch_flags & CS_FETCH_PREFETCH_ON) != 0, k.prefetch_on);
        EXPECT_EQ((c().fetch_flags & CS_FETCH_AT_END) != 0, k.at_end);
        EXPECT_EQ(status()->code, k.code);
        expect_usable();
    }
}

TEST_F(PrefetchReply, WhatEachValueIsCachedAs) {
    cursor->layout({{CS_HOST_CHAR, 40}, {CS_HOST_CHAR, 40}, {CS_HOST_CHAR, 40}, {CS_HOST_CHAR, 10}, {CS_HOST_INT},
                    {CS_HOST_INT}, {CS_HOST_CHARZ, 10}, {CS_HOST_CHAR, 5}});
    ASSERT_TRUE(cursor->cache(1));
    // Values longer than their columns come cut at the lengths asked for.
    rig->reply(prefetch_reply({v_text(""), v_text(letters(14, 'a')), v_text(letters(15, 'b')), v_full_length(30),
                               v_text(letters(10, 'c')), v_null(), v_missing(),
                               wire::text_item(CS_TAG_VALUE_PADDED, "ab"), v_full_length(8), v_text("abcde"),
                               row_end()}));
    EXPECT_EQ(i_cs_ReadPrefetchReply(rig->conn, &c(), status()), CS_REQ_OK);
    struct Want {
        uint8_t flags;
        Bytes bytes;
        uint32_t full;
    };
    const Want want[] = {
        {0, {}, 0},
        {0, wire::bytes_of(letters(14, 'a')), 14},
        {CS_CACHED_SEPARATE, wire::bytes_of(letters(15, 'b')), 15},
        {CS_CACHED_SEPARATE, wire::bytes_of(letters(10, 'c')), 30},
        {CS_CACHED_NULL, {}, 0},
        {CS_CACHED_MISSING, {}, 0},
        {CS_CACHED_PADDED, wire::bytes_of("ab"), 2},
        {CS_CACHED_SEPARATE, wire::bytes_of("abcde"), 8},
    };
    for (uint16_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        TestCursor::Value v;
        ASSERT_TRUE(cursor->head_value(i, &v));
        EXPECT_EQ(v.flags, want[i].flags);
        EXPECT_EQ(v.bytes, want[i].bytes);
        EXPECT_EQ(v.full, want[i].full);
    }
    TestCursor::Value none;
    EXPECT_FALSE(cursor->head_value(8, &none));
    expect_charged();
    EXPECT_EQ(rig->conn->streaming_cursor, nullptr);
    EXPECT_EQ(c().prefetch_received, 1);
}

TEST_F(PrefetchReply, TheEndOfAPrefetchReply) {
    struct Case {
        const char* what;
        std::vector<Item> tail;  // after the row list
        int result;
        uint8_t fetch_set;
        uint8_t fetch_clear;
        int32_t deferred;  // the code held, 0: none
        bool listed;       // still on the connection's list
        bool complete;     // every row asked for came
    };
    const std::vector<Case> cases = {
        {"done", {done(), end()}, CS_REQ_OK, CS_FETCH_PREFETCH_ON, CS_FETCH_END_PENDING | CS_FETCH_NO_PREFETCH, 0, true, true},
        {"row not found ends the rows", {rec(100, "02000"), end(), end(), end()}, CS_REQ_OK,
         CS_FETCH_END_PENDING | CS_FETCH_PREFETCH_ON, 0, 0, true, true},
        {"an error is held for the application", {rec(-210, "42W18"), wire::text_item(135, "locked"), end(), end(), end()},
         CS_REQ_OK, 0, CS_FETCH_PREFETCH_ON, -210, true, true},
        {"value 21 stops prefetching", {done(), c_value(1, 21), end()}, CS_REQ_OK, CS_FETCH_NO_PREFETCH, 0, 0, true, true},
        {"the cursor is gone at the server", {rec(-180, "24501"), end(), end(), end()}, CS_REQ_OK, 0, CS_FETCH_PREFETCH_ON, 0,
         false, true},
        {"a header out of form", {tag('X'), end()}, CS_REQ_OK, 0, CS_FETCH_PREFETCH_ON, 0, true, false},
        {"items behind the values", {done(), end(), tag('X')}, CS_REQ_OK, 0, CS_FETCH_PREFETCH_ON, 0, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        SetUp();
        cursor->layout({{CS_HOST_INT}});
        c().prefetch_requested = 2;
        rig->conn->streaming_cursor = &c();
        rig->reply(cat({v_int(1), row_end(), v_int(2), row_end(), end()}, k.tail));
        i_cs_StatusReset(status(), rig->conn);
        EXPECT_EQ(i_cs_ReadPrefetchReply(rig->conn, &c(), status()), k.result);
        EXPECT_EQ(status()->code, 0);  // what the reply said is the cursor's
        EXPECT_EQ(rig->conn->streaming_cursor, nullptr);
        EXPECT_EQ(c().fetch_flags & k.fetch_set, k.fetch_set);
        EXPECT_EQ(c().fetch_flags & k.fetch_clear, 0);
        EXPECT_EQ(c().deferred_error != nullptr ? c().deferred_error->code : 0, k.deferred);
        if (k.deferred != 0) {
            EXPECT_STREQ(c().deferred_error->message_text, "locked");
        }
        EXPECT_EQ(rig->conn->cursors != nullptr, k.listed);
        EXPECT_EQ((c().state_flags & CS_CURSOR_PREFETCH_COMPLETE) != 0, k.complete);
        if (k.listed) {
            EXPECT_EQ(cursor->cached(), 2);
        } else {
            EXPECT_EQ(c().row_cache, nullptr);
            EXPECT_FALSE(c().state_flags & CS_CURSOR_OPEN);
        }
        rig->reply({tag(CS_TAG_PING)});
        EXPECT_EQ(i_cs_Ping(rig->conn, status()), CS_REQ_OK);
    }
}

TEST_F(PrefetchReply, APeerThatDiesInARowOrALongValue) {
    const Bytes payload = wire::encode_items(prefetch_reply(
        {v_text(letters(20, 'a')), wire::long_item(107, Bytes(600, 'b')), row_end(), v_text("c"), v_text("d"),
         row_end()}));
    const Bytes framed = wire::frame(wire::Packet(wire::kData, wire::kEnd, payload));
    TearDown();
    for (size_t cut = 0; cut < framed.size(); ++cut) {
        SCOPED_TRACE(cut);
        Rig r;
        TestCursor t(&r.env);
        // Listed, the loss gives the cache up; not listed, the cursor keeps
        // the rows it took, and nothing of the row it was reading.
        const bool listed = cut % 2 == 0;
        if (listed) t.list_on(r.conn);
        t.layout({{CS_HOST_CHAR, 40}, {CS_HOST_CHAR, 1000}});
        ASSERT_TRUE(t.cache(2));
        send_then_close(r, Bytes(framed.begin(), framed.begin() + static_cast<long>(cut)));
        i_cs_StatusReset(&r.status, r.conn);
        EXPECT_EQ(i_cs_ReadPrefetchReply(r.conn, &t.c, &r.status), CS_REQ_LOST);
        EXPECT_FALSE(r.connected());
        EXPECT_EQ(r.others(), 0);
        if (listed) {
            EXPECT_EQ(t.c.row_cache, nullptr);
            EXPECT_EQ(r.env.prefetch_in_use, 0u);
        } else {
            EXPECT_LE(t.cached(), 2);
            EXPECT_EQ(r.env.prefetch_in_use, block_of(t.c) + held_bytes(t.c));
        }
    }
}

TEST_F(PrefetchReply, EveryAllocationFailingInTurn) {
    // Three rows, each with a value of a block of its own, into a cache the
    // reply makes: whatever allocation fails, the reply is read to its end
    // and the connection stays; a cursor that kept fewer rows stops
    // prefetching; the charges match what is held.
    const std::vector<Item> reply =
        prefetch_reply({v_text(letters(20, 'a')), row_end(), v_text(letters(20, 'b')), row_end(),
                        v_text(letters(20, 'c')), row_end()});
    TearDown();
    int failed_rows = 0;
    for (int at = 1;; ++at) {
        SCOPED_TRACE(at);
        Rig r;
        TestCursor t(&r.env);
        t.list_on(r.conn);
        t.layout({{CS_HOST_CHAR, 40}});
        t.c.prefetch_requested = 3;
        r.reply(reply);
        i_cs_StatusReset(&r.status, r.conn);
        int result;
        bool reached;
        {
            cmdseq_test::FailAt fail(at);
            result = i_cs_ReadPrefetchReply(r.conn, &t.c, &r.status);
            reached = fail.reached();
        }
        if (result == CS_REQ_OK) {
            ASSERT_TRUE(r.connected());
            uint16_t rows = 0;
            const uint64_t held = held_bytes(t.c, &rows);
            EXPECT_EQ(held, 20u * rows);
            EXPECT_EQ(r.env.prefetch_in_use, block_of(t.c) + held);
            if (rows < 3) {
                ++failed_rows;
                EXPECT_TRUE(t.c.state_flags & CS_CURSOR_PREFETCH_BROKEN);
                EXPECT_FALSE(t.c.fetch_flags & CS_FETCH_PREFETCH_ON);
            }
            r.reply({tag(CS_TAG_PING)});
            EXPECT_EQ(i_cs_Ping(r.conn, &r.status), CS_REQ_OK);
        } else {
            // An allocation of the stream layer itself fails the session.
            EXPECT_EQ(result, CS_REQ_LOST);
            EXPECT_EQ(r.env.prefetch_in_use, 0u);
        }
        if (!reached) break;
        ASSERT_LT(at, 200);
    }
    // The cache itself and each of the three values failed once.
    EXPECT_GE(failed_rows, 4);
}

TEST_F(PrefetchReply, ValuesOf14BytesOrFewerTakeNoAllocation) {
    // Rows of an integer and ten short strings, read into a cache made
    // beforehand: the allocations counted are those of the separate values
    // alone, one per value of 15 bytes, none for the others.
    std::vector<Column> layout = {{CS_HOST_INT}};
    for (int i = 0; i < 10; ++i) layout.push_back({CS_HOST_CHAR, 20});
    cursor->layout(layout);
    ASSERT_TRUE(cursor->cache(50));
    auto reply = [](size_t length) {
        std::vector<Item> rows;
        for (int32_t r = 0; r < 50; ++r) {
            rows.push_back(v_int(r));
            for (int i = 0; i < 10; ++i) rows.push_back(v_text(letters(length, static_cast<char>('a' + i))));
            rows.push_back(row_end());
        }
        return prefetch_reply(rows);
    };
    auto allocations = [&](size_t length) {
        rig->reply(reply(length));
        // The packets are in before counting: the stream's own buffers are
        // not the cache's.
        EXPECT_EQ(rig->pconn->poll_receive(), STRM_DONE);
        testing_alloc::FailingAllocator count(0);
        EXPECT_EQ(i_cs_ReadPrefetchReply(rig->conn, &c(), status()), CS_REQ_OK);
        EXPECT_EQ(cursor->cached(), 50);
        const int n = count.calls();
        i_cs_RowCacheReleaseAll(&c());
        // The next reply answers a prefetch of its own.
        c().prefetch_received = 0;
        return n;
    };
    (void)allocations(14);  // the stream's buffers warm up
    EXPECT_EQ(allocations(14), 0);
    EXPECT_EQ(allocations(0), 0);
    EXPECT_EQ(allocations(15), 50 * 10);
}

// ---- Copying out ----

class CopyOut : public PrefetchReply {
protected:
    // The item through the cache: one cached row copied into the variable.
    int through_cache(Vars& v, const std::vector<Item>& value) {
        const a_cmdseq_bind_entry* e = v.set.first;
        cursor->layout({{e->type, e->length, e->qualifier}});
        if (!cursor->cache(1)) return -1;
        rig->reply(prefetch_reply(cat(value, {row_end()})));
        if (i_cs_ReadPrefetchReply(rig->conn, &c(), status()) != CS_REQ_OK || cursor->cached() != 1) return -1;
        i_cs_StatusReset(status(), rig->conn);
        return i_cs_RowCacheCopyOut(&c(), status(), &v.set, 0);
    }
    // The same item read straight into the variable.
    int straight(Vars& v, const std::vector<Item>& value) {
        rig->reply(cat(value, {end()}));
        i_cs_StatusReset(status(), rig->conn);
        EXPECT_EQ(i_cs_StartRequest(rig->conn, status(), 1), CS_REQ_OK);
        EXPECT_EQ(SQLPresPutTag(rig->conn->session, CS_TAG_FETCH, 0), SQLPRES_OK);
        EXPECT_EQ(SQLPresSyncPoint(rig->conn->session), SQLPRES_OK);
        (void)rig->request();
        int end = 0, row_end = 0;
        // Asked for as a fetch asks for its columns.
        const a_cmdseq_bind_entry* e = v.set.first;
        const uint32_t asked = i_cs_DescribedLength(e->type, e->length);
        const int r = i_cs_ReadValue(rig->conn, status(), v.set.first, 0, asked, &end, &row_end);
        EXPECT_EQ(SQLPresReSync(rig->conn->session, 1), SQLPRES_OK);
        EXPECT_EQ(i_cs_FinishRequest(rig->conn, r), r);
        return r;
    }
};

TEST_F(CopyOut, ACachedRowGivesWhatTheValueReaderGives) {
    struct Case {
        const char* what;
        Vars::Shape shape;
        std::vector<Item> value;
    };
    const Bytes decimal = {7, 2, 0x12, 0x34, 0x56};
    const std::vector<Case> cases = {
        {"int", {CS_HOST_INT, 0, 4, Bytes(4)}, {v_int(-5)}},
        {"smallint", {CS_HOST_SMALLINT, 0, 2, Bytes(2)}, {wire::item(117, {1, 2})}},
        {"real", {CS_HOST_REAL, 0, 4, Bytes(4)}, {wire::item(116, le(0x40490fdb, 4))}},
        {"double", {CS_HOST_DOUBLE, 0, 8, Bytes(8)}, {wire::item(111, le(0x400921fb54442d18, 8))}},
        {"bigint", {CS_HOST_BIGINT, 0, 8, Bytes(8)}, {wire::item(104, le(1ull << 40, 8))}},
        {"unsigned", {CS_HOST_UINT, 0, 4, Bytes(4)}, {wire::item(122, le(0xfedcba98, 4))}},
        {"unsigned small", {CS_HOST_USMALLINT, 0, 2, Bytes(2)}, {wire::item(124, le(0xfedc, 2))}},
        {"unsigned big", {CS_HOST_UBIGINT, 0, 8, Bytes(8)}, {wire::item(123, le(0xfedcba9876543210, 8))}},
        {"tinyint", {CS_HOST_TINYINT, 0, 1, Bytes(1)}, {wire::item(121, {0xff})}},
        {"an empty bit", {CS_HOST_BIT, 0, 1, {kFill}}, {wire::item(106)}},
        {"date and time", {CS_HOST_DATETIME, 0, 16, Bytes(16)}, {wire::item(120, Bytes(14, 3))}},
        {"numeric", {CS_HOST_NUMERIC, 0, 3, Bytes(3), true, true, 7, 2}, {wire::item(115, decimal)}},
        {"decimal kept within its buffer", {CS_HOST_DECIMAL, 0, 2, Bytes(2), true, true, 7, 2},
         {wire::item(110, decimal)}},
        {"char padded", {CS_HOST_CHAR, 0, 6, Bytes(6)}, {v_text("abc")}},
        {"char truncated", {CS_HOST_CHAR, 0, 3, Bytes(3)}, {v_full_length(6), v_text("abc")}},
        {"char cut by the server", {CS_HOST_CHAR, 0, 4, Bytes(4)}, {v_full_length(30), v_text("abcd")}},
        {"string", {CS_HOST_STRING, 1, 8, Bytes(8)}, {wire::text_item(109, "abc")}},
        {"string truncated", {CS_HOST_STRING, 1, 4, Bytes(4)}, {v_full_length(6), wire::text_item(109, "abcd")}},
        {"string of 15 bytes", {CS_HOST_STRING, 1, 20, Bytes(20)}, {wire::text_item(109, letters(15, 's'))}},
        {"time", {CS_HOST_STRING, 3, 10, Bytes(10)}, {wire::text_item(119, "12:00")}},
        {"charz", {CS_HOST_CHARZ, 0, 6, Bytes(6)}, {v_text("hi")}},
        {"charz padded", {CS_HOST_CHARZ, 0, 6, Bytes(6)}, {wire::text_item(CS_TAG_VALUE_PADDED, "hi")}},
        {"charz cut", {CS_HOST_CHARZ, 0, 6, Bytes(6)}, {v_full_length(9), v_text("abcde")}},
        {"varbinary", {CS_HOST_VARBINARY, 0, 4, Bytes(4)}, {v_full_length(5), wire::item(125, {1, 2, 3, 4})}},
        {"binary", {CS_HOST_BINARY, 0, 4, Bytes(4)}, {wire::item(105, {9})}},
        {"long binary", {CS_HOST_LONG_BINARY, 0, 300, Bytes(300)}, {wire::long_item(113, Bytes(280, 4))}},
        {"long char", {CS_HOST_LONG_CHAR, 0, 2, Bytes(2)}, {wire::text_item(114, "lc")}},
        {"an empty text", {CS_HOST_CHAR, 0, 0, {}}, {v_text("")}},
        {"NULL", {CS_HOST_INT, 0, 4, Bytes(4)}, {v_null()}},
        {"NULL without an indicator", {CS_HOST_INT, 0, 4, Bytes(4), true, false}, {v_null()}},
        {"no value supplied", {CS_HOST_INT, 0, 4, Bytes(4)}, {v_missing()}},
        {"no value supplied without an indicator", {CS_HOST_INT, 0, 4, Bytes(4), true, false}, {v_missing()}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Vars cached({k.shape}), read({k.shape});
        TearDown();
        SetUp();
        const int a = through_cache(cached, k.value);
        const int32_t a_code = status()->code;
        const int b = straight(read, k.value);
        EXPECT_EQ(a, b);
        EXPECT_EQ(a_code, status()->code);
        EXPECT_EQ(cached.value(0), read.value(0));
        EXPECT_EQ(cached.indicators[0], read.indicators[0]);
        EXPECT_EQ(cached.lengths[0], read.lengths[0]);
        EXPECT_TRUE(cached.guarded(0));
    }
}

TEST_F(CopyOut, AValueTheServerNeverSentComesNeitherWay) {
    // The server cuts a value at the length it was asked for, its full
    // length in front: a value longer than that, or one said to be cut that
    // stops short of it, is damaged. Read straight it is a protocol error;
    // a prefetch reply keeps no row from it on, and stops the prefetching,
    // so the rows come again by position.
    struct Case {
        const char* what;
        Vars::Shape shape;
        std::vector<Item> value;
    };
    const std::vector<Case> cases = {
        {"a text longer than asked for", {CS_HOST_CHAR, 0, 5, Bytes(5)}, {v_text("abcdefgh")}},
        {"a binary longer than asked for", {CS_HOST_VARBINARY, 0, 4, Bytes(4)}, {wire::item(125, {1, 2, 3, 4, 5})}},
        {"a long text longer than asked for", {CS_HOST_LONG_CHAR, 0, 20, Bytes(20)},
         {wire::long_item(114, Bytes(300, 'z'))}},
        {"a full length the value does not carry", {CS_HOST_VARBINARY, 0, 40, Bytes(40)},
         {v_full_length(70000), wire::item(125, Bytes(10, 'x'))}},
        {"a charz said to be cut short of its characters", {CS_HOST_CHARZ, 0, 21, Bytes(21)},
         {v_full_length(70000), v_text(letters(10, 'y'))}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Vars read({k.shape});
        TearDown();
        SetUp();
        cursor->layout({{k.shape.type, k.shape.length, k.shape.qualifier}});
        ASSERT_TRUE(cursor->cache(2));
        rig->reply(prefetch_reply(cat(cat(k.value, {row_end()}), {v_int(1), row_end()})));
        EXPECT_EQ(i_cs_ReadPrefetchReply(rig->conn, &c(), status()), CS_REQ_OK);
        EXPECT_EQ(cursor->cached(), 0);
        EXPECT_EQ(c().fetch_flags & CS_FETCH_PREFETCH_ON, 0);
        expect_charged();
        EXPECT_EQ(straight(read, k.value), CS_REQ_PROTOCOL);
        EXPECT_TRUE(read.guarded(0));
    }
}

TEST_F(CopyOut, RowCodesAndLayoutsTheCopyMeets) {
    cursor->layout({{CS_HOST_INT}, {CS_HOST_INT}});
    ASSERT_TRUE(cursor->cache(4));
    rig->reply(prefetch_reply(cat(cat({v_int(1), v_int(2), row_end(), v_int(3), v_int(4)}, row_status(101, "01004")),
                                  cat({v_int(5), v_int(6), row_end()}, row_status(-197, "24W02")))));
    ASSERT_EQ(i_cs_ReadPrefetchReply(rig->conn, &c(), status()), CS_REQ_OK);
    ASSERT_EQ(cursor->cached(), 4);
    // Three variables meet two columns: the third is left alone.
    Vars v({{CS_HOST_INT, 0, 4, Bytes(4, kFill)}, {CS_HOST_INT, 0, 4, Bytes(4, kFill)},
            {CS_HOST_INT, 0, 4, Bytes(4, kFill)}});
    EXPECT_EQ(i_cs_RowCacheCopyOut(&c(), status(), &v.set, 0), CS_REQ_OK);
    EXPECT_EQ(v.value(0), le(1, 4));
    EXPECT_EQ(v.value(2), Bytes(4, kFill));
    ASSERT_TRUE(i_cs_RowCacheReleaseHead(&c()));
    // A row with a warning after its values is copied and reports it.
    EXPECT_EQ(i_cs_RowCacheCopyOut(&c(), status(), &v.set, 0), CS_REQ_WARNING);
    EXPECT_EQ(status()->code, 101);
    EXPECT_STREQ(status()->state, "01004");
    EXPECT_EQ(v.value(1), le(4, 4));
    ASSERT_TRUE(i_cs_RowCacheReleaseHead(&c()));
    // A column the server does not send cannot be copied.
    c().columns[1].prefetch_index = CS_NOT_PREFETCHED;
    EXPECT_EQ(i_cs_RowCacheCopyOut(&c(), status(), &v.set, 0), CS_REQ_FAILED);
    c().columns[1].prefetch_index = 1;
    // A variable of a fixed type meets a value of another size.
    v.at(1)->type = CS_HOST_BIGINT;
    EXPECT_EQ(i_cs_RowCacheCopyOut(&c(), status(), &v.set, 0), CS_REQ_PROTOCOL);
    EXPECT_TRUE(v.guarded(1));
    v.at(1)->type = CS_HOST_INT;
    ASSERT_TRUE(i_cs_RowCacheReleaseHead(&c()));
    // A row error copies nothing.
    memset(v.buffers[0].data(), kFill, 4);
    EXPECT_EQ(i_cs_RowCacheHeadStatus(&c(), status()), CS_REQ_ERROR);
    EXPECT_EQ(i_cs_RowCacheCopyOut(&c(), status(), &v.set, 0), CS_REQ_ERROR);
    EXPECT_EQ(status()->code, -197);
    EXPECT_EQ(v.value(0), Bytes(4, kFill));
    ASSERT_TRUE(i_cs_RowCacheReleaseHead(&c()));
    EXPECT_EQ(i_cs_RowCacheCopyOut(&c(), status(), &v.set, 0), CS_REQ_FAILED);
}

}  // namespace

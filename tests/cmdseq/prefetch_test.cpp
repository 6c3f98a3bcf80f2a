// A cursor's column layout and the prefetch decision against a scripted
// peer: which columns the server is asked for (bound and unbound
// variables, all-columns on and off, each budget threshold at its edge,
// more variables than columns), the output descriptions that go (only
// changed columns, columns gone since last time, every column as not
// wanted), the row estimate of every type, a cache reshaped a quarter
// smaller at a time, and the decision itself as a table of cursor states,
// with the prefetch item as the peer receives it and the budget's note in
// the debug log once per connection.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_request.h"
#include "strm/strm_pres.h"
#include "tests/cmdseq/bind_vars.h"
#include "tests/cmdseq/cursor_rig.h"
#include "tests/support/test_alloc_hook.h"
#include "utils/ut_alloc.h"

using namespace csrig;

namespace {

// The handle as four bytes, low byte first, then two zero bytes. This item heads each list of
// descriptions the tests expect, even one where no column changed.
Item header(uint32_t handle) {
    Bytes data = le(handle, 4);
    data.push_back(0);
    data.push_back(0);
    return wire::item(CS_TAG_OUTPUT_HEADER, data);
}
// Names the column the next item speaks of, counted from 0. In the expected lists it is followed
// either by a description or by not_wanted().
Item column(uint16_t index) { return wire::item(CS_TAG_OUTPUT_INDEX, le(index, 2)); }
Item not_wanted() { return wire::item(CS_TAG_NO_DESCRIPTION); }
Item int_description() { return wire::item('R', {0, 0}); }
// Unlike the int form, a text carries its length in four bytes ahead of the two zero bytes, so a
// change of length alone makes a different item.
Item char_description(uint32_t length) {
    Bytes data = le(length, 4);
    data.push_back(0);
    data.push_back(0);
    return wire::item('N', data);
}
// Sixteen bytes, low byte first: handle at 0, spare at 4, key at 8, rows at 10, purpose at 12 and
// two zero bytes at 14. The decision tests read the row count straight from bytes 10 and 11, so
// they depend on this order.
Item prefetch_item(uint32_t handle, uint32_t spare, uint16_t key, uint16_t rows, uint16_t purpose) {
    Bytes data = le(handle, 4);
    for (const Bytes& part : {le(spare, 4), le(key, 2), le(rows, 2), le(purpose, 2), le(0, 2)})
        data.insert(data.end(), part.begin(), part.end());
    return wire::item(CS_TAG_PREFETCH, data);
}

// The last member is left to its default, and the variable gets a zeroed buffer of its full
// length. unbound() passes an empty buffer and an explicit false instead.
Vars::Shape bound(int16_t type, uint32_t length) { return {type, 0, length, Bytes(length)}; }
Vars::Shape unbound(int16_t type, uint32_t length, int16_t qualifier = 0) {
    return {type, qualifier, length, {}, false};
}

// A description bind set of entries of the types and lengths.
a_cmdseq_bind_set* description(const std::vector<std::pair<int16_t, uint32_t>>& entries) {
    // The set comes from ut_alloc and is handed to the caller; the tests store it in the cursor's
    // description field.
    auto* set = static_cast<a_cmdseq_bind_set*>(ut_alloc(sizeof(a_cmdseq_bind_set)));
    i_cs_BindSetInit(set);
    // An EXPECT, because the ASSERT macros return without a value and cannot stand in a function
    // that returns a pointer.
    EXPECT_EQ(i_cs_BindSetAlloc(set, static_cast<uint32_t>(entries.size()), 1), CS_BIND_OK);
    size_t i = 0;
    // Walks the linked entries and the vector in step. This relies on the set holding as many
    // entries as were asked for, since entries[i] is not range-checked.
    for (a_cmdseq_bind_entry* e = set->first; e != nullptr; e = e->next, ++i) {
        e->type = entries[i].first;
        e->length = entries[i].second;
    }
    return set;
}

class Prefetch : public CursorTest {
protected:
    // What SendOutputDescriptions (or DescribeUnbound) puts, as sent.
    std::vector<Item> described(a_cmdseq_bind_set* output, bool unbound_only = false) {
        // The unbound path takes no bind set, so output is ignored there and callers pass nullptr.
        const int r = unbound_only ? i_cs_DescribeUnbound(rig->conn, status(), &c())
                                   : i_cs_SendOutputDescriptions(rig->conn, status(), &c(), output);
        EXPECT_EQ(r, CS_REQ_OK);
        // The sync point comes before the request is read. Lists read this way finish with end(),
        // while the prefetch items in the decision tests are read without a sync point and carry
        // none.
        EXPECT_EQ(SQLPresSyncPoint(rig->conn->session), SQLPRES_OK);
        return rig->request();
    }
};

// Each row binds a set of variables to a fresh cursor and compares the layout that
// i_cs_BindColumns builds. The rows work in pairs around a limit, so a limit moved by one byte
// makes one of the pair fail.
TEST_F(Prefetch, WhichColumnsTheServerIsAskedFor) {
    struct Case {
        const char* what;
        std::vector<Vars::Shape> variables;
        uint16_t result_columns;
        bool all_columns;
        std::function<void(a_cmdseq_cursor&)> setup;
        // The position of the column in the server's row, or -1 when it is not asked for; a column
        // at -1 has the prefetch length 0.
        std::vector<int16_t> indexes;       // per column in use
        std::vector<uint32_t> lengths;      // prefetch lengths
        // Can differ from result_columns: with one result column and a bookmark variable, two
        // columns are in use.
        uint16_t in_use;
    };
    // The default budget: 65536 / 60 = 1092, 65536 / 10 = 6553.
    const auto none = [](a_cmdseq_cursor&) {};
    // Marks the cursor's rows as bounded by a described size. At 6552 an unbound text of 5000
    // bytes is asked for although it is over the 1092 limit; at 6553 it is left out again.
    const auto bounded = [](uint32_t size) {
        return [size](a_cmdseq_cursor& k) {
            k.state_flags |= CS_CURSOR_BOUNDED_ROWS;
            k.described_row_size = size;
        };
    };
    // The first entry stands for the bound int in column 0, so the type under test lands on the
    // unbound text in column 1. The description decides whether that column is asked for, but the
    // prefetch length stays the variable's own: 5000, not 8 or 1091.
    const auto described_as = [](int16_t type, uint32_t length) {
        return [type, length](a_cmdseq_cursor& k) { k.description = description({{CS_HOST_INT, 4}, {type, length}}); };
    };
    // With all-columns off, an unbound text is left out even at 10 bytes. With it on, length 1091
    // gives index 1 and prefetch length 1091, while 1092 gives -1 and 0.
    const std::vector<Case> cases = {
        {"bound and unbound, all-columns off", {bound(CS_HOST_INT, 4), unbound(CS_HOST_CHAR, 10)}, 2, false, none,
         {0, -1}, {4, 0}, 2},
        {"a short unbound text", {bound(CS_HOST_INT, 4), unbound(CS_HOST_CHAR, 1091)}, 2, true, none, {0, 1},
         {4, 1091}, 2},
        {"an unbound text at budget / 60", {bound(CS_HOST_INT, 4), unbound(CS_HOST_CHAR, 1092)}, 2, true, none,
         {0, -1}, {4, 0}, 2},
        {"an unbound fixed type", {unbound(CS_HOST_INT, 4), bound(CS_HOST_INT, 4)}, 2, true, none, {0, 1}, {4, 4}, 2},
        {"a type without a value form", {bound(CS_HOST_INT, 4), unbound(CS_HOST_STRING, 8, 4)}, 2, true, none,
         {0, -1}, {4, 0}, 2},
        {"bounded rows below budget / 10", {bound(CS_HOST_INT, 4), unbound(CS_HOST_CHAR, 5000)}, 2, true,
         bounded(6552), {0, 1}, {4, 5000}, 2},
        {"bounded rows at budget / 10", {bound(CS_HOST_INT, 4), unbound(CS_HOST_CHAR, 5000)}, 2, true, bounded(6553),
         {0, -1}, {4, 0}, 2},
        {"described as a fixed type", {bound(CS_HOST_INT, 4), unbound(CS_HOST_CHAR, 5000)}, 2, true,
         described_as(CS_HOST_DOUBLE, 8), {0, 1}, {4, 5000}, 2},
        {"described as a short text", {bound(CS_HOST_INT, 4), unbound(CS_HOST_CHAR, 5000)}, 2, true,
         described_as(CS_HOST_CHAR, 1091), {0, 1}, {4, 5000}, 2},
        {"described as a text at budget / 60", {bound(CS_HOST_INT, 4), unbound(CS_HOST_CHAR, 5000)}, 2, true,
         described_as(CS_HOST_CHAR, 1092), {0, -1}, {4, 0}, 2},
        {"described as a long text", {bound(CS_HOST_INT, 4), unbound(CS_HOST_CHAR, 5000)}, 2, true,
         described_as(CS_HOST_LONG_CHAR, 10), {0, -1}, {4, 0}, 2},
        // Variable i goes with column i as far as both exist.
        {"more variables than columns", {bound(CS_HOST_INT, 4), bound(CS_HOST_INT, 4), bound(CS_HOST_INT, 4)}, 1,
         false, none, {0}, {4}, 1},
        {"more columns than variables", {bound(CS_HOST_INT, 4)}, 3, true, none, {0, -1, -1}, {4, 0, 0}, 3},
        {"a bookmark takes a column of its own", {bound(CS_HOST_INT, 4), bound(CS_HOST_BOOKMARK, 4)}, 1, false, none,
         {0, 1}, {4, 4}, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The framework has already run SetUp once and will run TearDown once after the body, so
        // tearing down first keeps the calls paired and gives each row a new rig and cursor.
        TearDown();
        SetUp();
        Vars v(k.variables);
        c().result_columns = k.result_columns;
        if (k.all_columns) c().fetch_flags |= CS_FETCH_ALL_COLUMNS;
        // Must run before the bind, because the layout depends on the bounded size or the
        // description it puts on the cursor.
        k.setup(c());
        ASSERT_EQ(i_cs_BindColumns(&c(), &v.set), CS_REQ_OK);
        // Fatal, as the loop below indexes the column array by the expected values and would run
        // past its end if fewer columns had been laid out.
        ASSERT_EQ(c().columns_in_use, k.in_use);
        ASSERT_GE(c().column_entries, k.in_use);
        uint16_t prefetched = 0;
        for (size_t i = 0; i < k.indexes.size(); ++i) {
            EXPECT_EQ(c().columns[i].prefetch_index, k.indexes[i]) << i;
            EXPECT_EQ(c().columns[i].prefetch_length, k.lengths[i]) << i;
            // The expected total is counted from the indexes of the row, so the table needs no
            // separate figure that could disagree with them.
            if (k.indexes[i] >= 0) ++prefetched;
        }
        EXPECT_EQ(c().prefetched_columns, prefetched);
        EXPECT_TRUE(c().fetch_flags & CS_FETCH_DESCRIBE_PENDING);
    }
}

// One cursor goes through a series of binds, and each step depends on what the step before it
// described. The steps cannot be reordered or run alone.
TEST_F(Prefetch, OnlyChangedColumnsAreDescribedAgain) {
    Vars v({bound(CS_HOST_INT, 4), bound(CS_HOST_CHAR, 10)});
    c().result_columns = 2;
    ASSERT_EQ(i_cs_BindColumns(&c(), &v.set), CS_REQ_OK);
    // The first send describes both columns, clears the pending flag and takes over the change
    // stamp of the set. Later sends are measured against this state.
    EXPECT_EQ(described(&v.set), (std::vector<Item>{header(7), column(0), int_description(), column(1),
                                                    char_description(10), end()}));
    EXPECT_FALSE(c().fetch_flags & CS_FETCH_DESCRIBE_PENDING);
    EXPECT_EQ(c().described_stamp, v.set.change);
    // Bound again as it was: nothing to describe.
    ASSERT_EQ(i_cs_BindColumns(&c(), &v.set), CS_REQ_OK);
    EXPECT_EQ(described(&v.set), (std::vector<Item>{header(7), end()}));
    // The text bound to a longer variable.
    v.at(2)->length = 20;
    // The set is stamped after the entry was edited, so that the cursor can tell it from the one
    // already described. Note the two ways of counting: at(2) is the second variable, which is
    // column 1 on the wire.
    ASSERT_EQ(i_cs_BindSetStamp(&v.set, v.at(2)), CS_BIND_OK);
    ASSERT_EQ(i_cs_BindColumns(&c(), &v.set), CS_REQ_OK);
    EXPECT_EQ(described(&v.set), (std::vector<Item>{header(7), column(1), char_description(20), end()}));
    // A column fewer: the layout is made afresh, and the one gone is not wanted.
    c().result_columns = 1;
    // The int variable is the same as before, yet column 0 is described again, because a new
    // layout carries over nothing of what was sent for the old one.
    ASSERT_EQ(i_cs_BindColumns(&c(), &v.set), CS_REQ_OK);
    EXPECT_EQ(described(&v.set), (std::vector<Item>{header(7), column(0), int_description(), column(1), not_wanted(),
                                                    end()}));
    // A fetch of several rows without variables wants no column.
    c().result_columns = 3;
    ASSERT_EQ(i_cs_BindColumns(&c(), nullptr), CS_REQ_OK);
    EXPECT_EQ(described(nullptr, true), (std::vector<Item>{header(7), column(0), not_wanted(), column(1), not_wanted(),
                                                           column(2), not_wanted(), end()}));
    // Where i_cs_SendOutputDescriptions settles the cursor, i_cs_DescribeUnbound leaves it open:
    // stamp 0, descriptions still pending and the columns still marked as changed, so that a later
    // bind with variables is not taken for one already described.
    EXPECT_EQ(c().described_stamp, 0);
    EXPECT_TRUE(c().fetch_flags & CS_FETCH_DESCRIBE_PENDING);
    EXPECT_TRUE(c().columns[0].flags & CS_COLUMN_CHANGED);
}

TEST_F(Prefetch, AnUnboundColumnWithAllColumnsIsDescribedInItsOwnForm) {
    Vars v({bound(CS_HOST_INT, 4), unbound(CS_HOST_CHAR, 30)});
    c().result_columns = 2;
    c().fetch_flags |= CS_FETCH_ALL_COLUMNS;
    ASSERT_EQ(i_cs_BindColumns(&c(), &v.set), CS_REQ_OK);
    // The unbound text is described with its variable's length of 30, just as a bound one would
    // be, since the server is to send it along with the rest.
    EXPECT_EQ(described(&v.set), (std::vector<Item>{header(7), column(0), int_description(), column(1),
                                                    char_description(30), end()}));
    // Without all-columns it is not wanted, even with its index kept.
    c().fetch_flags &= static_cast<uint8_t>(~CS_FETCH_ALL_COLUMNS);
    // The send above left the column as described, and unchanged columns are skipped, so the mark
    // is set by hand to have it sent again. Column 0 is not marked and does not appear.
    c().columns[1].flags |= CS_COLUMN_CHANGED;
    EXPECT_EQ(described(&v.set), (std::vector<Item>{header(7), column(1), not_wanted(), end()}));
}

// Checks what a single column adds to the estimated size of a cached row, and how much of that is
// counted as overflow. The layout is set directly, so the rules for choosing columns play no part.
TEST_F(Prefetch, TheRowEstimateOfEveryType) {
    struct Case {
        const char* what;
        int16_t type;
        uint32_t prefetch_length;
        std::function<void(a_cmdseq_cursor&)> setup;
        // The bytes that a long NUMERIC or DECIMAL adds beside its slot. Texts and binaries raise
        // the row estimate but leave this at 0.
        uint32_t overflow;
        uint32_t row;  // beyond the slot
    };
    const auto none = [](a_cmdseq_cursor&) {};
    const auto described_as = [](int16_t type, uint32_t length) {
        return [type, length](a_cmdseq_cursor& k) { k.description = description({{type, length}}); };
    };
    // A fixed type fits its slot and adds nothing; a text adds its prefetch length. A description
    // can lower that: a text of 100 described as CHAR of 30 adds 30 * 2 = 60, and described as an
    // int it adds 20. Described as a long text it keeps the full 100.
    const std::vector<Case> cases = {
        {"int", CS_HOST_INT, 4, none, 0, 0},
        {"unsigned int", CS_HOST_UINT, 4, none, 0, 0},
        {"real", CS_HOST_REAL, 4, none, 0, 0},
        {"float", CS_HOST_FLOAT, 4, none, 0, 0},
        {"bookmark", CS_HOST_BOOKMARK, 4, none, 0, 0},
        {"smallint", CS_HOST_SMALLINT, 2, none, 0, 0},
        {"unsigned smallint", CS_HOST_USMALLINT, 2, none, 0, 0},
        {"bigint", CS_HOST_BIGINT, 8, none, 0, 0},
        {"unsigned bigint", CS_HOST_UBIGINT, 8, none, 0, 0},
        {"double", CS_HOST_DOUBLE, 8, none, 0, 0},
        {"date and time", CS_HOST_DATETIME, 16, none, 0, 0},
        {"bit", CS_HOST_BIT, 1, none, 0, 0},
        {"tinyint", CS_HOST_TINYINT, 1, none, 0, 0},
        {"char", CS_HOST_CHAR, 100, none, 0, 100},
        {"charz", CS_HOST_CHARZ, 7, none, 0, 7},
        {"string", CS_HOST_STRING, 40, none, 0, 40},
        {"varbinary", CS_HOST_VARBINARY, 40, none, 0, 40},
        {"binary", CS_HOST_BINARY, 40, none, 0, 40},
        {"long char", CS_HOST_LONG_CHAR, 500, none, 0, 500},
        {"long binary", CS_HOST_LONG_BINARY, 500, none, 0, 500},
        {"a short numeric", CS_HOST_NUMERIC, 10, none, 0, 0},
        {"a long decimal", CS_HOST_DECIMAL, 30, none, 30, 30},
        {"bytes", CS_HOST_BYTES, 30, none, 0, 0},
        {"described as a fixed type", CS_HOST_CHAR, 100, described_as(CS_HOST_INT, 4), 0, 20},
        {"described as a shorter text", CS_HOST_CHAR, 100, described_as(CS_HOST_CHAR, 30), 0, 60},
        {"described as a long text", CS_HOST_CHAR, 100, described_as(CS_HOST_LONG_CHAR, 30), 0, 100},
        {"a long decimal described as a fixed type", CS_HOST_DECIMAL, 30, described_as(CS_HOST_INT, 4), 20, 20},
        {"bounded rows", CS_HOST_BINARY, 1000,
         [](a_cmdseq_cursor& k) {
             // The described row size takes the place of the column's length: (50 + 10) * 2 + 100
             // = 220, where the 1000 bytes of the column would otherwise count in full.
             k.state_flags |= CS_CURSOR_BOUNDED_ROWS;
             k.described_row_size = 50;
         },
         0, (50 + 10) * 2 + 100},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        SetUp();
        cursor->layout({{k.type, k.prefetch_length}});
        k.setup(c());
        i_cs_EstimateRowSize(&c());
        EXPECT_EQ(c().overflow_per_row, k.overflow);
        EXPECT_EQ(c().row_estimate, cs_cache_slot_size(1) + k.row);
        // A column not sent adds nothing.
        c().columns[0].prefetch_index = CS_NOT_PREFETCHED;
        // The second call starts the sum afresh; were it added to the first result, the estimate
        // could not fall back to the bare slot.
        i_cs_EstimateRowSize(&c());
        EXPECT_EQ(c().row_estimate, cs_cache_slot_size(1));
    }
}

// Follows one cache through three binds with other columns, then through the two ways of losing
// it: no memory, and no room in the budget. The charge in the environment has to follow the cache
// each time.
TEST_F(Prefetch, ACacheOfOtherColumnsShrinksByQuartersDownToTenRows) {
    // 100 rows of one column take 4016 bytes; of three, 8816. With a budget
    // of 4300 the charge may reach 6450: 100 and 75 rows of three columns
    // are refused, 56 fit.
    rig->env.prefetch_budget = 4300;
    c().result_columns = 3;
    cursor->layout({{CS_HOST_INT}});
    ASSERT_TRUE(cursor->cache(100));
    Vars v({bound(CS_HOST_INT, 4), bound(CS_HOST_INT, 4), bound(CS_HOST_INT, 4)});
    c().result_columns = 3;
    ASSERT_EQ(i_cs_BindColumns(&c(), &v.set), CS_REQ_OK);
    ASSERT_NE(c().row_cache, nullptr);
    // The sizes tried are 100, then 75, then 56 (three quarters of 75 is 56.25, rounded down). At
    // three columns 75 rows take roughly 6600 bytes, still over 6450, while 56 take roughly 4900.
    EXPECT_EQ(c().row_cache->capacity, 56);
    EXPECT_EQ(c().row_cache->columns, 3);
    // The charge is that of the new block alone, so the 4016 bytes of the old cache were given
    // back.
    EXPECT_EQ(rig->env.prefetch_in_use, cs_cache_block_size(56, 3));
    EXPECT_TRUE(c().fetch_flags & CS_FETCH_PREFETCH_ON);

    // When no size down to 10 rows can be had, the cache goes and
    // prefetching stops.
    Vars two({bound(CS_HOST_INT, 4), bound(CS_HOST_INT, 4)});
    c().result_columns = 2;
    {
        testing_alloc::FailingAllocator fail(1000);
        ASSERT_EQ(i_cs_BindColumns(&c(), &two.set), CS_REQ_NO_MEMORY);  // the layout itself
    }
    // The same bind succeeds once memory can be had again, so the failed attempt left the cursor
    // usable.
    ASSERT_EQ(i_cs_BindColumns(&c(), &two.set), CS_REQ_OK);
    c().result_columns = 1;
    Vars one({bound(CS_HOST_INT, 4)});
    {
        // The columns are allocated before the allocator starts to fail, and the count in use is
        // set by hand, so that the bind needs no new layout and the failure falls on the cache.
        // Otherwise the bind would end in CS_REQ_NO_MEMORY as above.
        ASSERT_EQ(i_cs_AllocColumns(&c()), CS_REQ_OK);
        testing_alloc::FailingAllocator fail(1000);
        c().columns_in_use = 1;
        ASSERT_EQ(i_cs_BindColumns(&c(), &one.set), CS_REQ_OK);
    }
    // The bind still reported CS_REQ_OK: losing the cache costs the prefetch, not the statement.
    // The charge goes back to 0 with it.
    EXPECT_EQ(c().row_cache, nullptr);
    EXPECT_FALSE(c().fetch_flags & CS_FETCH_PREFETCH_ON);
    EXPECT_EQ(rig->env.prefetch_in_use, 0u);

    // A budget with no room for three rows gives the cache up as well.
    c().fetch_flags |= CS_FETCH_PREFETCH_ON;
    ASSERT_TRUE(cursor->cache(10));
    // Leaves free what three slots of one column take, less one byte, on top of what the cache of
    // 10 rows has already been charged.
    rig->env.prefetch_budget = static_cast<uint32_t>(rig->env.prefetch_in_use + 3 * cs_cache_slot_size(1) - 1);
    ASSERT_EQ(i_cs_BindColumns(&c(), &one.set), CS_REQ_OK);
    EXPECT_EQ(c().row_cache, nullptr);
    EXPECT_FALSE(c().fetch_flags & CS_FETCH_PREFETCH_ON);
}

// ---- The decision ----

class Decision : public Prefetch {
protected:
    a_cmdseq_fetch_req request;
    // The base class creates the cursor, so it goes first; the estimate is computed from the
    // layout, so it goes last. The request is cleared for each round, which leaves key_valid at 0
    // and thus no position key.
    void SetUp() override {
        Prefetch::SetUp();
        cursor->layout({{CS_HOST_INT}});
        i_cs_EstimateRowSize(&c());
        request = a_cmdseq_fetch_req{};
        request.cursor = &c();
        request.offset = 1;
    }
    // The result says whether a prefetch was asked for and out carries the status. A false result
    // is the normal answer when none is due, so out has to be looked at to tell that from a lost
    // connection.
    bool decide(int* out) { return i_cs_RequestPrefetch(rig->conn, &request, out, status(), CS_PREFETCH_FOR_FETCH); }
};

TEST_F(Decision, WhenAndHowManyRowsAreAskedFor) {
    struct Case {
        const char* what;
        std::function<void(Rig&, TestCursor&, a_cmdseq_fetch_req&)> setup;
        int rows;                 // in the prefetch item; 0: none asked for
        // Most refusals hold for this fetch and leave the flag set. A budget without room for
        // three rows clears it, and so does a count of consumed rows at 65530, where 10 more would
        // pass 65535.
        bool prefetch_on;         // afterwards
        int capacity;             // of the cache afterwards; -1: none
    };
    // Gives the cursor a cache of the capacity and stores rows of one four-byte int each. A failed
    // ASSERT in here leaves the lambda but not the test.
    const auto cached = [](uint32_t capacity, uint16_t rows) {
        return [capacity, rows](Rig&, TestCursor& t, a_cmdseq_fetch_req&) {
            ASSERT_TRUE(t.cache(capacity));
            for (uint16_t i = 0; i < rows; ++i) ASSERT_TRUE(t.store({le(i, 4)}));
        };
    };
    const auto fetch_flag = [](uint8_t set, uint8_t clear) {
        return [set, clear](Rig&, TestCursor& t, a_cmdseq_fetch_req&) {
            t.c.fetch_flags = static_cast<uint8_t>((t.c.fetch_flags | set) & ~clear);
        };
    };
    // The rig asks for 10 rows per prefetch. With 6 cached, more than half are still there and
    // nothing is sent; with 5, ten are asked for and the cache grows from 12 to 5 + 10 = 15. Three
    // rows wanted make 3 * 10 = 30. An estimate of 10000 bytes a row leaves 65536 / 10000 = 6.
    const std::vector<Case> cases = {
        {"6 rows cached of 10 per prefetch", cached(12, 6), 0, true, 12},
        {"5 rows cached", cached(12, 5), 10, true, 15},
        {"times the rows wanted",
         [](Rig&, TestCursor&, a_cmdseq_fetch_req& r) { r.rows = 3; }, 30, true, 30},
        {"no more than 1000",
         [](Rig& g, TestCursor&, a_cmdseq_fetch_req& r) {
             // 100 * 20 would be 2000 rows, which is cut to 1000.
             g.conn->prefetch_rows = 100;
             r.rows = 20;
         },
         1000, true, 1000},
        {"more than 1000 rows wanted", [](Rig&, TestCursor&, a_cmdseq_fetch_req& r) { r.rows = 1001; }, 0, true, -1},
        {"a budget too small for 3 rows", [](Rig& g, TestCursor&, a_cmdseq_fetch_req&) { g.env.prefetch_budget = 100; },
         0, false, -1},
        {"the budget limits the rows",
         [](Rig&, TestCursor& t, a_cmdseq_fetch_req&) { t.c.row_estimate = 10000; }, 6, true, 6},
        {"never prefetched", fetch_flag(CS_FETCH_NO_PREFETCH, 0), 0, true, -1},
        {"prefetching off", fetch_flag(0, CS_FETCH_PREFETCH_ON), 0, false, -1},
        {"at end", fetch_flag(CS_FETCH_AT_END, 0), 0, true, -1},
        {"the end pending", fetch_flag(CS_FETCH_END_PENDING, 0), 0, true, -1},
        {"all columns with descriptions pending", fetch_flag(CS_FETCH_ALL_COLUMNS | CS_FETCH_DESCRIBE_PENDING, 0), 0,
         true, -1},
        {"multi-row fetch off",
         [](Rig& g, TestCursor&, a_cmdseq_fetch_req&) {
             g.conn->flags &= static_cast<uint8_t>(~CS_CONN_MULTI_ROW_FETCH);
         },
         0, true, -1},
        {"no column prefetched", [](Rig&, TestCursor& t, a_cmdseq_fetch_req&) { t.c.prefetched_columns = 0; }, 0,
         true, -1},
        {"a negative offset", [](Rig&, TestCursor&, a_cmdseq_fetch_req& r) { r.offset = -1; }, 0, true, -1},
        {"the fetch allows none",
         [](Rig&, TestCursor&, a_cmdseq_fetch_req& r) { r.flags = CS_FETCH_REQ_NO_PREFETCH; }, 0, true, -1},
        {"a position key of 0",
         [](Rig&, TestCursor&, a_cmdseq_fetch_req& r) {
             // The key counts just when key_valid is set: the other rows also have a position key
             // of 0 and are not held back by it.
             r.key_valid = 1;
             r.position_key = 0;
         },
         0, true, -1},
        {"the outstanding prefetch owes more than half",
         [](Rig&, TestCursor& t, a_cmdseq_fetch_req&) {
             // 10 requested and 4 received leave 6 owed, more than half of a prefetch, so a
             // further one would come too early.
             t.c.state_flags |= CS_CURSOR_PREFETCH_COMPLETE;
             t.c.prefetch_requested = 10;
             t.c.prefetch_received = 4;
         },
         0, true, -1},
        {"not every column prefetched before the first fetch",
         [](Rig&, TestCursor& t, a_cmdseq_fetch_req&) {
             // The layout prefetches one column, so with two in use the first fetch could not be
             // answered from the cache alone.
             t.c.columns_in_use = 2;
             t.c.state_flags |= CS_CURSOR_FIRST_FETCH_PENDING;
         },
         0, true, -1},
        {"rows consumed near the 16-bit limit",
         [](Rig&, TestCursor& t, a_cmdseq_fetch_req&) { t.c.rows_consumed = 65530; }, 0, false, -1},
        {"another cursor streams",
         [](Rig& g, TestCursor&, a_cmdseq_fetch_req&) {
             // Static because the connection keeps the pointer after this lambda has returned. The
             // cache is sized for 10 rows all the same; it is the request that is held back.
             static a_cmdseq_cursor other{};
             g.conn->streaming_cursor = &other;
         },
         0, true, 10},
        {"the first prefetch does not size the cache",
         [](Rig&, TestCursor& t, a_cmdseq_fetch_req&) { t.c.state_flags |= CS_CURSOR_FIRST_PREFETCH; }, 10, true, -1},
        {"row-through-cache mode keeps a row more",
         [](Rig&, TestCursor& t, a_cmdseq_fetch_req&) {
             // The first prefetch by itself leaves the cursor without a cache, as the row above
             // shows. Row-through-cache mode needs one even then, with 10 + 1 rows.
             t.c.fetch_flags |= CS_FETCH_ROW_THROUGH;
             t.c.state_flags |= CS_CURSOR_FIRST_PREFETCH;
         },
         10, true, 11},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        SetUp();
        k.setup(*rig, *cursor, request);
        int out = -1;
        const bool asked = decide(&out);
        EXPECT_EQ(out, CS_REQ_OK);
        EXPECT_EQ(asked, k.rows != 0);
        EXPECT_EQ((c().fetch_flags & CS_FETCH_PREFETCH_ON) != 0, k.prefetch_on);
        EXPECT_EQ(c().row_cache != nullptr ? c().row_cache->capacity : -1, k.capacity);
        if (asked) {
            const std::vector<Item> sent = rig->request();
            ASSERT_EQ(sent.size(), 1u);
            ASSERT_EQ(sent[0].tag, CS_TAG_PREFETCH);
            ASSERT_EQ(sent[0].data.size(), 16u);
            // The count is put together from its low and high byte, as 1000 rows do not fit in
            // one.
            EXPECT_EQ(sent[0].data[10] | sent[0].data[11] << 8, k.rows);
            EXPECT_EQ(rig->conn->streaming_cursor, &c());
            EXPECT_EQ(c().prefetch_requested, k.rows);
            EXPECT_EQ(c().prefetch_received, 0);
        }
        if (rig->conn->streaming_cursor != &c()) rig->conn->streaming_cursor = nullptr;
    }
}

TEST_F(Decision, ThePrefetchItemAsTheServerReceivesIt) {
    // Makes the overflow visible in the spare bytes: ten rows of 100 take 1000 off what the budget
    // has left after the cache block.
    c().overflow_per_row = 100;
    c().state_flags |= CS_CURSOR_PREFETCH_BROKEN;
    c().rows_consumed = 2;
    c().fetch_flags |= CS_FETCH_NOTICE_PENDING;
    request.key_valid = 1;
    request.position_key = 0x1234;
    int out = -1;
    ASSERT_TRUE(i_cs_RequestPrefetch(rig->conn, &request, &out, status(), CS_PREFETCH_FOR_OPEN));
    // The spare bytes are counted once the cache was sized for the rows.
    const uint32_t spare = 65536 - static_cast<uint32_t>(cs_cache_block_size(10, 1)) - 10 * 100;
    Bytes notice_data = le(7, 4);
    // The two rows consumed, as a two-byte count after the handle. The notice goes ahead of the
    // prefetch item in the same request, so the server learns the position before it is asked for
    // more rows.
    notice_data.push_back(2);
    notice_data.push_back(0);
    EXPECT_EQ(rig->request(), (std::vector<Item>{wire::item(CS_TAG_POSITION_NOTICE, notice_data),
                                                 prefetch_item(7, spare, 0x1234, 10, CS_PREFETCH_FOR_OPEN)}));
    EXPECT_FALSE(c().state_flags & CS_CURSOR_PREFETCH_BROKEN);
    EXPECT_FALSE(c().fetch_flags & CS_FETCH_NOTICE_PENDING);

    // Then the rows come, and the next decision takes them in first.
    rig->reply(prefetch_reply({v_int(1), row_end(), v_int(2), row_end(), v_int(3), row_end(), v_int(4), row_end(),
                               v_int(5), row_end(), v_int(6), row_end()}));
    // Brings the whole reply in without reading any of it; the rows are taken into the cache by
    // the decision that follows.
    ASSERT_EQ(rig->pconn->poll_receive(), STRM_DONE);
    ASSERT_FALSE(decide(&out));  // 6 cached is more than half
    EXPECT_EQ(out, CS_REQ_OK);
    EXPECT_EQ(cursor->cached(), 6);
    // Six rows came for the ten asked, and the end of the reply still frees the connection for
    // another prefetch.
    EXPECT_EQ(rig->conn->streaming_cursor, nullptr);
    // One released: 5 left, and the next prefetch goes.
    ASSERT_TRUE(i_cs_RowCacheReleaseHead(&c()));
    ASSERT_TRUE(decide(&out));
    const std::vector<Item> sent = rig->request();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data[10], 10);
    // The 5 rows kept plus the 10 asked for.
    EXPECT_EQ(c().row_cache->capacity, 15);
}

TEST_F(Decision, AStreamingCursorWaitsForItsReply) {
    // Sets up by hand a prefetch that is under way, without a request having been sent.
    c().prefetch_requested = 10;
    rig->conn->streaming_cursor = &c();
    c().state_flags |= CS_CURSOR_FIRST_PREFETCH;
    int out = -1;
    EXPECT_FALSE(decide(&out));
    c().state_flags &= static_cast<uint8_t>(~CS_CURSOR_FIRST_PREFETCH);
    EXPECT_FALSE(decide(&out));  // no whole reply waits
    EXPECT_EQ(rig->conn->streaming_cursor, &c());
    // A reply whose reading fails releases what was cached.
    send_then_close(*rig, {});
    // A whole row is received, so the decision does go on to read the reply, and it is the reading
    // that fails.
    rig->reply({v_int(1), row_end()});
    ASSERT_EQ(rig->pconn->poll_receive(), STRM_DONE);
    EXPECT_FALSE(decide(&out));
    EXPECT_EQ(out, CS_REQ_LOST);
    // Both the stream and the cache have to go: rows from a reply that broke off must not be
    // served later, nor may the connection go on waiting for the cursor.
    EXPECT_EQ(rig->conn->streaming_cursor, nullptr);
    EXPECT_EQ(c().row_cache, nullptr);
}

TEST_F(Decision, TheBudgetNoteIsLoggedOncePerConnection) {
    // Each connection writes the note to its own log the first time the
    // budget cuts a prefetch short: with the rows left, or 0 when too few
    // are left to prefetch at all.
    struct Case {
        uint32_t first_estimate;
        const char* note;
        bool asked;
    };
    // 65536 / 10000 leaves 6 rows. 65536 / 30000 leaves 2, under the least of three, so nothing is
    // asked for and the note says 0.
    const Case cases[] = {{10000, "The prefetch buffer limits a prefetch to 6 rows", true},
                          {30000, "The prefetch buffer limits a prefetch to 0 rows", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.note);
        TearDown();
        SetUp();
        // Set after SetUp, which computes the estimate itself and would overwrite it.
        c().row_estimate = k.first_estimate;
        int out = -1;
        ASSERT_EQ(decide(&out), k.asked);
        EXPECT_TRUE(rig->logged(k.note));
        EXPECT_TRUE(rig->logged("A larger PrefetchBuffer connection parameter"));
        if (k.asked) (void)rig->request();
        // Without this the second decision would wait for the reply to the first and never reach
        // the budget.
        rig->conn->streaming_cursor = nullptr;
        const size_t lines = rig->log.size();
        // The round that ended with 0 rows switched prefetching off, which would stop the second
        // decision before it looks at the budget.
        c().fetch_flags |= CS_FETCH_PREFETCH_ON;
        // Leaves room for 3 rows at most, again fewer than 10, so the note would be due a second
        // time if it were not kept to one per connection.
        c().row_estimate = 20000;
        (void)decide(&out);
        EXPECT_EQ(rig->log.size(), lines);
        rig->conn->streaming_cursor = nullptr;
    }
}

}  // namespace

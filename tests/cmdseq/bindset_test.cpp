// Bind sets: the inline entry and the block form, resizing with values
// kept, change numbers and their wrap, entries by number, the row size, the
// connection's spare description set (made once, emptied on reuse, freed
// with the connection and by a drop of the described statement), and every
// allocation of a set failing in turn.
#include <gtest/gtest.h>

#include <memory>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_values.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/cmdseq/request_rig.h"
#include "tests/support/test_alloc_hook.h"
#include "utils/ut_alloc.h"
#include "utils/ut_str.h"

namespace {

char* owned(const char* text) {
    const size_t n = strlen(text) + 1;
    auto* copy = static_cast<char*>(ut_alloc(n));
    memcpy(copy, text, n);
    return copy;
}

class BindSet : public ::testing::Test {
protected:
    a_cmdseq_bind_set set{};
    void SetUp() override { i_cs_BindSetInit(&set); }
    void TearDown() override { i_cs_BindSetClear(&set); }
    uint32_t walked() const {
        uint32_t n = 0;
        for (const a_cmdseq_bind_entry* e = set.first; e != nullptr; e = e->next) ++n;
        return n;
    }
};

TEST_F(BindSet, AnInitialisedSetIsEmptyAndChanged) {
    EXPECT_EQ(set.count, 0u);
    EXPECT_EQ(set.first, nullptr);
    EXPECT_EQ(set.change, 1);
    EXPECT_EQ(set.rows, 1);
    EXPECT_EQ(set.flags, CS_BIND_CHANGED);
    EXPECT_EQ(i_cs_BindSetAlloc(&set, 0, 4), CS_BIND_OK);
    EXPECT_EQ(set.count, 0u);
}

TEST_F(BindSet, OneEntryOfOneRowIsTheInlineEntryAndMovesToABlockWhenResized) {
    testing_alloc::FailingAllocator counting(0);
    ASSERT_EQ(i_cs_BindSetAlloc(&set, 1, 1), CS_BIND_OK);
    EXPECT_EQ(counting.calls(), 0);  // nothing allocated
    EXPECT_EQ(set.first, &set.inline_entry);
    EXPECT_TRUE(set.flags & CS_BIND_INLINE_USED);
    int value = 5;
    int32_t indicator = 0;
    set.first->type = CS_HOST_INT;
    set.first->length = 4;
    set.first->row(0)->data = &value;
    set.first->row(0)->indicator = &indicator;

    ASSERT_EQ(i_cs_BindSetResize(&set, 2), CS_BIND_OK);
    EXPECT_EQ(counting.calls(), 1);
    EXPECT_NE(set.first, &set.inline_entry);
    EXPECT_EQ(set.flags & (CS_BIND_INLINE_USED | CS_BIND_BLOCK | CS_BIND_ROWS_CHANGED),
              CS_BIND_BLOCK | CS_BIND_ROWS_CHANGED);
    EXPECT_EQ(set.rows, 2);
    EXPECT_EQ(set.first->type, CS_HOST_INT);
    EXPECT_EQ(set.first->row(0)->data, &value);
    EXPECT_EQ(set.first->row(0)->indicator, &indicator);
    EXPECT_EQ(set.first->row(1)->data, nullptr);  // a new row is zeroed
    // Back to one row keeps row 0; the same rows change nothing.
    ASSERT_EQ(i_cs_BindSetResize(&set, 1), CS_BIND_OK);
    EXPECT_EQ(set.first->row(0)->data, &value);
    const a_cmdseq_bind_entry* before = set.first;
    ASSERT_EQ(i_cs_BindSetResize(&set, 1), CS_BIND_OK);
    EXPECT_EQ(set.first, before);
}

TEST_F(BindSet, ABlockHoldsEqualEntriesInOrder) {
    ASSERT_EQ(i_cs_BindSetAlloc(&set, 3, 2), CS_BIND_OK);
    EXPECT_EQ(set.count, 3u);
    EXPECT_EQ(walked(), 3u);
    EXPECT_TRUE(set.flags & CS_BIND_BLOCK);
    for (uint32_t n = 1; n <= 3; ++n) {
        a_cmdseq_bind_entry* e = i_cs_BindSetEntryAt(&set, n);
        EXPECT_EQ(e, i_cs_BindSetEntry(set.first, n - 1, 2));
        EXPECT_EQ(reinterpret_cast<uint8_t*>(e) - reinterpret_cast<uint8_t*>(set.first),
                  static_cast<ptrdiff_t>((n - 1) * (sizeof(a_cmdseq_bind_entry) + 2 * sizeof(a_cmdseq_bind_row))));
        EXPECT_EQ(e->change, set.change);
        EXPECT_EQ(e->row(1)->length, nullptr);
    }
    EXPECT_EQ(i_cs_BindSetEntryAt(&set, 0), nullptr);
    EXPECT_EQ(i_cs_BindSetEntryAt(&set, 4), nullptr);
    // Entries of a block may hold names too; clearing frees them.
    i_cs_BindSetEntryAt(&set, 2)->name = owned("col");
    // No single entries join a block.
    EXPECT_EQ(i_cs_BindSetNewEntry(&set, 2), nullptr);
    // Allocating again replaces the block.
    ASSERT_EQ(i_cs_BindSetAlloc(&set, 2, 1), CS_BIND_OK);
    EXPECT_EQ(set.count, 2u);
    EXPECT_EQ(i_cs_BindSetEntryAt(&set, 2)->name, nullptr);
}

TEST_F(BindSet, ListEntriesAreAppendedAndFreedWithTheirNames) {
    a_cmdseq_bind_entry* first = i_cs_BindSetNewEntry(&set, 0);  // 0 rows count as 1
    ASSERT_EQ(first, &set.inline_entry);
    i_cs_BindSetAppend(&set, first);
    for (int i = 0; i < 3; ++i) {
        a_cmdseq_bind_entry* e = i_cs_BindSetNewEntry(&set, 1);
        ASSERT_NE(e, nullptr);
        ASSERT_NE(e, &set.inline_entry);
        e->name = owned("n");
        e->user_type = owned("u");
        i_cs_BindSetAppend(&set, e);
    }
    EXPECT_EQ(set.count, 4u);
    EXPECT_EQ(walked(), 4u);
    EXPECT_EQ(i_cs_BindSetLast(&set), i_cs_BindSetEntryAt(&set, 4));
    // Every entry of a set has the set's rows.
    EXPECT_EQ(i_cs_BindSetNewEntry(&set, 3), nullptr);
    // Resizing moves the list into a block, names and all.
    ASSERT_EQ(i_cs_BindSetResize(&set, 3), CS_BIND_OK);
    EXPECT_STREQ(i_cs_BindSetEntryAt(&set, 2)->name, "n");
    EXPECT_EQ(walked(), 4u);
    i_cs_BindSetClear(&set);
    EXPECT_EQ(set.count, 0u);
    EXPECT_EQ(set.rows, 0);
    EXPECT_EQ(set.change, 1);
    EXPECT_EQ(set.flags & (CS_BIND_BLOCK | CS_BIND_INLINE_USED | CS_BIND_CHANGED), CS_BIND_CHANGED);
    i_cs_BindSetClear(nullptr);
}

TEST_F(BindSet, ChangeNumbersAdvanceOnceBetweenDescribesAndWrap) {
    ASSERT_EQ(i_cs_BindSetAlloc(&set, 2, 1), CS_BIND_OK);
    a_cmdseq_bind_entry* a = i_cs_BindSetEntryAt(&set, 1);
    a_cmdseq_bind_entry* b = i_cs_BindSetEntryAt(&set, 2);
    // Described: the changed flag goes (as noting a describe does).
    set.flags &= static_cast<uint8_t>(~CS_BIND_CHANGED);
    const uint16_t described = set.change;
    EXPECT_EQ(i_cs_BindSetStamp(&set, a), CS_BIND_OK);
    EXPECT_EQ(i_cs_BindSetStamp(&set, b), CS_BIND_OK);
    EXPECT_EQ(a->change, described + 1);
    EXPECT_EQ(b->change, a->change);  // both changed before the next describe

    set.change = 65535;
    set.flags &= static_cast<uint8_t>(~CS_BIND_CHANGED);
    EXPECT_EQ(i_cs_BindSetStamp(&set, a), CS_BIND_WRAPPED);
    EXPECT_EQ(set.change, 1);
    EXPECT_EQ(a->change, 1);
    EXPECT_EQ(b->change, 1);
    EXPECT_TRUE(set.flags & CS_BIND_CHANGED);
}

TEST_F(BindSet, TheRowSizeCountsVariableAndDecimalValues) {
    ASSERT_EQ(i_cs_BindSetAlloc(&set, 4, 1), CS_BIND_OK);
    const int16_t types[] = {CS_HOST_CHAR, CS_HOST_DECIMAL, CS_HOST_INT, CS_HOST_STRING};
    const uint32_t lengths[] = {10, 8, 4, 21};
    uint32_t n = 1;
    for (a_cmdseq_bind_entry* e = set.first; e != nullptr; e = e->next, ++n) {
        e->type = types[n - 1];
        e->length = lengths[n - 1];
        e->precision = 5;
    }
    uint32_t size = 0;
    EXPECT_EQ(i_cs_BindSetRowSize(&set, &size), 1);
    EXPECT_EQ(size, 10u + 5u + 21u);
    i_cs_BindSetEntryAt(&set, 3)->type = CS_HOST_LONG_BINARY;
    EXPECT_EQ(i_cs_BindSetRowSize(&set, &size), 0);
    EXPECT_EQ(size, 0u);
}

TEST_F(BindSet, EveryAllocationFailingIsReportedAndLeavesTheSetSound) {
    {
        cmdseq_test::FailAt fail(1);
        EXPECT_EQ(i_cs_BindSetAlloc(&set, 3, 2), CS_BIND_NO_MEMORY);
        EXPECT_EQ(set.count, 0u);
        EXPECT_EQ(set.first, nullptr);
    }
    ASSERT_EQ(i_cs_BindSetAlloc(&set, 3, 2), CS_BIND_OK);
    {
        cmdseq_test::FailAt fail(1);
        EXPECT_EQ(i_cs_BindSetResize(&set, 5), CS_BIND_NO_MEMORY);
        EXPECT_EQ(set.count, 0u);  // cleared
        EXPECT_EQ(set.first, nullptr);
    }
    {
        // The inline entry needs nothing; the second entry fails.
        cmdseq_test::FailAt fail(1);
        a_cmdseq_bind_entry* e = i_cs_BindSetNewEntry(&set, 1);
        ASSERT_NE(e, nullptr);
        i_cs_BindSetAppend(&set, e);
        EXPECT_EQ(i_cs_BindSetNewEntry(&set, 1), nullptr);
        EXPECT_EQ(set.count, 1u);
    }
    // More entries than a set takes are refused before anything is asked for.
    testing_alloc::FailingAllocator counting(0);
    EXPECT_EQ(i_cs_BindSetAlloc(&set, CS_BIND_MAX_ENTRIES + 1, 0xffff), CS_BIND_NO_MEMORY);
    EXPECT_EQ(counting.calls(), 0);
    EXPECT_EQ(set.count, 0u);
}

// ---- The connection's spare description set ----

TEST(ConnBindSet, IsMadeOnceEmptiedOnReuseAndGoesWithTheConnection) {
    csrig::Rig rig;
    a_cmdseq_conn* conn = rig.conn;
    {
        cmdseq_test::FailAt fail(1);
        EXPECT_EQ(i_cs_GetConnBindSet(conn), nullptr);
        EXPECT_EQ(conn->spare_description, nullptr);
    }
    conn->flags |= CS_CONN_DESCRIPTION_KEPT;
    a_cmdseq_bind_set* set = i_cs_GetConnBindSet(conn);
    ASSERT_NE(set, nullptr);
    EXPECT_FALSE(conn->flags & CS_CONN_DESCRIPTION_KEPT);
    EXPECT_EQ(set->count, 0u);
    a_cmdseq_bind_entry* e = i_cs_BindSetNewEntry(set, 1);
    ASSERT_NE(e, nullptr);
    e->name = owned("kept");
    i_cs_BindSetAppend(set, e);
    e = i_cs_BindSetNewEntry(set, 1);
    ASSERT_NE(e, nullptr);
    i_cs_BindSetAppend(set, e);
    EXPECT_EQ(i_cs_GetConnBindSet(conn), set);  // the same set, emptied
    EXPECT_EQ(set->count, 0u);
    EXPECT_EQ(set->change, 1);

    // Dropping the described statement empties a kept description.
    e = i_cs_BindSetNewEntry(set, 1);
    ASSERT_NE(e, nullptr);
    i_cs_BindSetAppend(set, e);
    conn->described_statement = 7;
    conn->flags |= CS_CONN_DESCRIPTION_KEPT | CS_CONN_FIXED_ROWS;
    const uint32_t other = 8, described = 7;
    EXPECT_EQ(i_cs_DropStatement(conn, &other), 0);
    EXPECT_EQ(set->count, 1u);
    EXPECT_EQ(i_cs_DropStatement(conn, &described), 0);
    EXPECT_EQ(set->count, 0u);
    EXPECT_FALSE(conn->flags & (CS_CONN_DESCRIPTION_KEPT | CS_CONN_FIXED_ROWS));

    // The loss of the connection frees it (a leak would show under ASan).
    e = i_cs_BindSetNewEntry(set, 1);
    ASSERT_NE(e, nullptr);
    e->user_type = owned("t");
    i_cs_BindSetAppend(set, e);
    i_cs_ReleaseCursors(conn);
    EXPECT_EQ(conn->spare_description, nullptr);
}

}  // namespace

// ColumnSet against a std::set model over random operation sequences on
// sets of different lengths, its listed edge cases, and allocation failures
// (the set is freed, null comes back); ColumnValue's buffers and flag bits.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/logscan/column_set_model.h"
#include "vostras/logscan/column_value.h"
#include "vostras/logscan/schema_pool.h"

namespace {

using logscan_model::Model;

TEST(ColumnSetEdges, ListedCases) {
    // The word count is the column's word index plus one: 40 / 32 + 1 = 2 words, holding columns 0
    // to 63. Column 64 lies past the last word, and contains() must answer false for it.
    ColumnSet* s = ColumnSet::add(nullptr, 40);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 2u);
    EXPECT_TRUE(ColumnSet::contains(s, 40));
    EXPECT_FALSE(ColumnSet::contains(s, 64));
    EXPECT_FALSE(ColumnSet::contains(s, 39));
    ColumnSet::free(s);

    // createFull sets whole words, not just the columns up to its argument: 32 needs a second
    // word, and all 64 bits come out set.
    ColumnSet* full = ColumnSet::createFull(32);
    ASSERT_NE(full, nullptr);
    ASSERT_EQ(full->count, 2u);
    EXPECT_EQ(full->words[0], 0xFFFFFFFFu);
    EXPECT_EQ(full->words[1], 0xFFFFFFFFu);
    ColumnSet::free(full);

    ColumnSet* empty = ColumnSet::createEmpty(100);
    // copy() sheds trailing zero words but keeps at least one, so the copies of an empty
    // 100-column set and of null are both real one-word sets that the caller must free.
    ColumnSet* copied = ColumnSet::copy(empty);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->count, 1u);
    EXPECT_TRUE(ColumnSet::isEmpty(copied));
    ColumnSet::free(copied);
    copied = ColumnSet::copy(nullptr);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->count, 1u);
    ColumnSet::free(copied);

    // Extra words of the longer set are zero: equal.
    ColumnSet* shorter = ColumnSet::add(nullptr, 3);
    // The result can be dropped because column 3 fits the words made for 100, so the set stays
    // where it is. Below, `longer` takes over the pointer, and only it is freed.
    ColumnSet::add(empty, 3);
    EXPECT_TRUE(ColumnSet::equal(shorter, empty));
    EXPECT_TRUE(ColumnSet::equal(empty, shorter));
    ColumnSet* longer = ColumnSet::add(empty, 99);
    EXPECT_FALSE(ColumnSet::equal(shorter, longer));
    ColumnSet::free(shorter);
    ColumnSet::free(longer);

    EXPECT_TRUE(ColumnSet::isEmpty(nullptr));
    EXPECT_FALSE(ColumnSet::contains(nullptr, 0));
    // 0 stands for "no member" as well as for column 0, so a caller needs isEmpty() or contains()
    // to tell the two apart.
    EXPECT_EQ(ColumnSet::first(nullptr), 0u);
}

TEST(ColumnSetEdges, IntersectShrinksAndAbsentOtherEmpties) {
    ColumnSet* a = ColumnSet::createFull(95);  // 3 words
    ColumnSet* b = ColumnSet::createFull(10);  // 1 word
    // The 95 / 32 + 1 = 3 words are cut to the one word both sets have, so column 40, a bit of the
    // second word, is gone.
    ColumnSet::intersect(a, b);
    EXPECT_EQ(a->count, 1u);
    EXPECT_FALSE(ColumnSet::contains(a, 40));
    ColumnSet::intersect(a, nullptr);
    EXPECT_TRUE(ColumnSet::isEmpty(a));
    ColumnSet* u = ColumnSet::unite(nullptr, b);
    ASSERT_NE(u, nullptr);
    // The union must be a set of its own even when the left side is null: b and u are each freed
    // below, and a shared pointer would be freed twice.
    EXPECT_NE(u, b);
    EXPECT_TRUE(ColumnSet::equal(u, b));
    ColumnSet::free(a);
    ColumnSet::free(b);
    ColumnSet::free(u);
}

// A column number far beyond any table is refused, not turned into a huge
// allocation; the set given is freed as on any failure.
TEST(ColumnSetEdges, HugeColumnNumberRefused) {
    ColumnSet* s = ColumnSet::add(nullptr, 5);
    // This column would need 0xFFFFFFF0 / 32 + 1 = 134217728 words, or 512 MiB. The test does not
    // free `s` itself because the refusing add() has already done so.
    EXPECT_EQ(ColumnSet::add(s, 0xFFFFFFF0u), nullptr);
    EXPECT_EQ(ColumnSet::createEmpty(0xFFFFFFFFu), nullptr);
    EXPECT_FALSE(ColumnSet::contains(nullptr, 0xFFFFFFFFu));
}

TEST(ColumnSetModel, RandomSequencesMatchTheModel) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        // Seed 1 draws columns 0 to 14, which fit one word; seed 40 draws 0 to 287, which need up
        // to nine.
        const uint32_t span = 8 + seed * 7;  // sets of different lengths
        std::string trace;
        Model a, b;
        ColumnSet *sa = nullptr, *sb = nullptr;
        for (int step = 0; step < 300; ++step) {
            // The raw engine output is reduced with % because the standard fixes the mt19937
            // sequence but not the results of its distributions, so a seed replays the same run
            // with any library.
            const auto op = rng() % 12;
            const uint32_t n = rng() % span;
            trace += std::to_string(op) + ":" + std::to_string(n) + " ";
            logscan_model::apply(op, n, &a, &b, &sa, &sb);
            // Both sets are checked after each step, since an operation can replace, overwrite or
            // swap either one. The trace holds the op:column pairs from the start of the seed,
            // enough to replay a failure by hand.
            ASSERT_TRUE(logscan_model::agree(a, sa)) << "seed " << seed << " trace " << trace;
            ASSERT_TRUE(logscan_model::agree(b, sb)) << "seed " << seed << " trace " << trace;
            // Only members count here: the model's `present` is left out, so a null set must equal
            // an empty one and be disjoint from any other.
            ASSERT_EQ(ColumnSet::equal(sa, sb), a.bits == b.bits) << trace;
            ASSERT_EQ(ColumnSet::disjoint(sa, sb), logscan_model::disjoint(a, b)) << trace;
        }
        ColumnSet::free(sa);
        ColumnSet::free(sb);
    }
}

TEST(ColumnSetFailure, GrowingFailureFreesTheSetAndReturnsNull) {
    ColumnSet* s = ColumnSet::add(nullptr, 1);
    {
        vostras_test::NthAllocation nth(1);
        s = ColumnSet::add(s, 200);  // must grow: the set is freed (the leak checker watches)
    }
    EXPECT_EQ(s, nullptr);
    ColumnSet* a = ColumnSet::add(nullptr, 1);
    ColumnSet* wide = ColumnSet::createFull(300);
    // Each under its own allocator: the first allocation fails.
    auto failing = [](auto op) {
        // The failing allocator goes away when the lambda returns, before the EXPECT macro
        // compares or prints anything.
        vostras_test::NthAllocation nth(1);
        return op();
    };
    // unite() has to grow `a` from one word to the ten of `wide` and frees it when that fails.
    // `wide` is only read, so it is the one set left to free.
    EXPECT_EQ(failing([&] { return ColumnSet::unite(a, wide); }), nullptr);
    EXPECT_EQ(failing([&] { return ColumnSet::copy(wide); }), nullptr);
    EXPECT_EQ(failing([&] { return ColumnSet::createFull(3); }), nullptr);
    ColumnSet::free(wide);
}

// The braces zero the data pointer and the length, so a value starts with no buffer to reuse or
// free.
ColumnValue fresh(uint8_t flags = COLUMN_VALUE_NULL) {
    ColumnValue v{};
    v.flags = flags;
    return v;
}

TEST(ColumnValueOps, FlagsAndKeptBits) {
    // 0xC0 is outside the flags these setters manage, and each of them must carry it through.
    // setText() drops the null flag.
    ColumnValue v = fresh(COLUMN_VALUE_NULL | 0xC0);
    v.setText("abc");
    EXPECT_EQ(v.flags, 0xC0);
    EXPECT_EQ(v.length, 3u);
    // The setters return the flag's state before the call: the first setQuoted() reports false,
    // the second clears the flag and reports true. Quoted and pooled end up cleared, which leaves
    // binary and identifier beside 0xC0.
    EXPECT_FALSE(v.setQuoted(true));
    EXPECT_TRUE(v.setQuoted(false));
    EXPECT_FALSE(v.setBinary(true));
    EXPECT_FALSE(v.setIdentifier(true));
    EXPECT_FALSE(v.setPooled(true));
    EXPECT_TRUE(v.setPooled(false));
    EXPECT_EQ(v.flags, 0xC0 | COLUMN_VALUE_BINARY | COLUMN_VALUE_IDENTIFIER);
    v.setNull();
    EXPECT_EQ(v.flags, 0xC0 | COLUMN_VALUE_NULL);
    EXPECT_EQ(v.data, nullptr);
    // A null pointer makes the value null, and the length given with it is ignored.
    v.setBuffer(nullptr, 5);
    EXPECT_TRUE(v.isNull());
    EXPECT_EQ(v.length, 0u);
}

TEST(ColumnValueOps, CopyFromHeapAndPool) {
    ColumnValue src = fresh(0);
    src.setBuffer("O'Brien", 7);
    src.flags |= COLUMN_VALUE_QUOTED | 0x40;

    ColumnValue heap = fresh(0x80);
    ASSERT_EQ(heap.copyFrom(src, nullptr), 1);
    EXPECT_EQ(std::string(heap.data), "O'Brien");  // NUL-terminated
    // The quoted flag comes from the source but its 0x40 does not. The target keeps its own 0x80,
    // and the heap flag marks the new buffer as owned.
    EXPECT_EQ(heap.flags, 0x80 | COLUMN_VALUE_QUOTED | COLUMN_VALUE_HEAP);
    char* first = heap.data;
    ColumnValue shorter = fresh(0);
    shorter.setText("ab");
    ASSERT_EQ(heap.copyFrom(shorter, nullptr), 1);
    EXPECT_EQ(heap.data, first);  // an owned buffer large enough is reused
    EXPECT_EQ(std::string(heap.data), "ab");
    // The two appends take the length from 2 to 6 to 17, and the terminator must still follow the
    // last character.
    ASSERT_EQ(heap.append("cdef", 4, nullptr), 1);
    ASSERT_EQ(heap.appendText("ghijklmnopq", nullptr), 1);
    EXPECT_EQ(std::string(heap.data, heap.length), "abcdefghijklmnopq");
    EXPECT_EQ(heap.data[heap.length], '\0');
    ASSERT_EQ(heap.copyFrom(fresh(), nullptr), 1);
    EXPECT_TRUE(heap.isNull());
    heap.release();

    SchemaPool pool;
    // The pooled flag, set beforehand, makes copyFrom() take its buffer from the pool. The heap
    // flag must stay clear because the memory belongs to the pool.
    ColumnValue pooled = fresh(COLUMN_VALUE_POOLED);
    ASSERT_EQ(pooled.copyFrom(src, &pool), 1);
    EXPECT_EQ(std::string(pooled.data), "O'Brien");
    EXPECT_EQ(pooled.flags & (COLUMN_VALUE_POOLED | COLUMN_VALUE_HEAP), COLUMN_VALUE_POOLED);
    EXPECT_EQ(pool.blockCount(), 1u);
    EXPECT_EQ(pooled.copyFrom(src, nullptr), 1);  // fits: no pool needed
    ColumnValue big = fresh(0);
    std::string text(600, 'x');
    big.setBuffer(text.data(), (uint32_t)text.size());
    EXPECT_EQ(pooled.copyFrom(big, nullptr), 0);  // a pooled value needs its pool to grow
    EXPECT_EQ(std::string(pooled.data), "O'Brien");
    // Setting a borrowed buffer over an owned heap one frees it first.
    ColumnValue owned = fresh(0);
    ASSERT_EQ(owned.copyFrom(src, nullptr), 1);
    owned.setText("borrowed");
    // With the flag left on, the string literal would count as an owned heap buffer and could
    // later be freed.
    EXPECT_EQ(owned.flags & COLUMN_VALUE_HEAP, 0);
}

TEST(ColumnValueOps, AllocationFailureLeavesTheValue) {
    ColumnValue src = fresh(0);
    src.setText("text");
    ColumnValue v = fresh(0);
    // `v` borrows a literal, so both calls below must allocate: copyFrom() for a buffer to own,
    // append() because it cannot write into borrowed text. Each reports 0 and leaves the old text
    // and length in place.
    v.setText("kept");
    {
        vostras_test::NthAllocation nth(1);
        EXPECT_EQ(v.copyFrom(src, nullptr), 0);
    }
    {
        vostras_test::NthAllocation nth(1);
        EXPECT_EQ(v.append("x", 1, nullptr), 0);
    }
    EXPECT_EQ(std::string(v.data, v.length), "kept");
}

}  // namespace

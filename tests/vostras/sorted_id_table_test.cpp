// The sorted id table against std::map on random sequences of inserts,
// finds, removals and cursor walks; its edge cases (unsigned order, the
// 1025th insert, seeks past the count); and the out-of-memory callback for
// a duplicate id and for an array that cannot grow, both plain and raising
// the error trap as the tools' handlers do.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/vostras/nth_alloc.h"
#include "vostras/error_trap.h"
#include "vostras/sorted_id_table.h"

using vostras_test::NthAllocation;

namespace {

// The callback receives only the code, with no table, so all tests share this one list. It
// outlives each test, so a test that reads it clears it first.
std::vector<int>& codes() {
    static std::vector<int> c;
    return c;
}
void record_code(int code) { codes().push_back(code); }
// Does not return to the table: the raise leaves the running insert and comes out as the result of
// RunUnderErrorTrap.
void raise_code(int code) { RaiseErrorTrap(code); }

void* as_value(uintptr_t n) { return reinterpret_cast<void*>(n); }

// A table inited with the recording callback.
class IdTable : public ::testing::Test {
protected:
    void SetUp() override {
        codes().clear();
        ASSERT_TRUE(table_.init(record_code));
    }
    // Collects ids by index until the first seek that fails. This moves the table's cursor and
    // leaves it on the last entry, so callers position it again before using it.
    std::vector<uint32_t> ids() {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; table_.seek(i) == 1; ++i) out.push_back(table_.currentKey());
        return out;
    }
    SortedIdTable table_;
};

TEST_F(IdTable, SeekWalksInUnsignedOrder) {
    // Two of the ids have the top bit set; compared as signed numbers they would sort before 1.
    // The value is id + 1 in 32 bits, so 0xFFFFFFFF wraps and is stored with a null value.
    for (uint32_t id : {5u, 1u, 0xFFFFFFFFu, 3u, 0x80000000u}) ASSERT_TRUE(table_.insert(id, as_value(id + 1)));
    EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 3, 5, 0x80000000u, 0xFFFFFFFFu}));
    ASSERT_EQ(table_.seek(1), 1);
    EXPECT_EQ(table_.currentValue(), as_value(4));
    // Past the count the cursor stays where it was.
    EXPECT_EQ(table_.seek(5), 0);
    // The largest index must fail like the one just past the end, though as a signed number it
    // would be -1.
    EXPECT_EQ(table_.seek(UINT32_MAX), 0);
    EXPECT_EQ(table_.currentKey(), 3u);
    EXPECT_EQ(table_.rewind()->id, 1u);
    EXPECT_EQ(table_.count(), 5u);
    EXPECT_TRUE(codes().empty());
}

TEST_F(IdTable, FindContainsAndRemove) {
    for (uint32_t id : {1u, 3u, 5u}) ASSERT_TRUE(table_.insert(id, as_value(id * 10)));
    // insert leaves the cursor on the new entry.
    EXPECT_EQ(table_.currentKey(), 5u);
    // 4 falls between two stored ids. Unlike a failed seek, a failed find unsets the cursor, so
    // the reads below give null and removeCurrent takes nothing out.
    EXPECT_EQ(table_.find(4), nullptr);
    EXPECT_EQ(table_.current(), nullptr);
    EXPECT_EQ(table_.currentValue(), nullptr);
    EXPECT_EQ(table_.removeCurrent(), nullptr);
    EXPECT_EQ(table_.count(), 3u);

    SortedIdEntry* three = table_.find(3);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->value, as_value(30));
    EXPECT_EQ(three->reserved, 0u);
    // Neither a hit nor a miss in contains moves the cursor: it still stands on 3 for the removal
    // below.
    EXPECT_TRUE(table_.contains(5));
    EXPECT_FALSE(table_.contains(2));
    EXPECT_EQ(table_.current(), three);
    EXPECT_EQ(table_.removeCurrent(), as_value(30));
    // A removal unsets the cursor instead of moving it to the next entry, 5.
    EXPECT_EQ(table_.current(), nullptr);
    EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 5}));

    table_.find(1);
    table_.removeCurrent();
    table_.find(5);
    table_.removeCurrent();
    EXPECT_TRUE(table_.isEmpty());
    EXPECT_EQ(table_.rewind(), nullptr);
    EXPECT_EQ(table_.capacity(), SortedIdTable::kInitialCapacity);
}

TEST_F(IdTable, DuplicateIdGoesToTheCallback) {
    ASSERT_TRUE(table_.insert(7, as_value(1)));
    // A duplicate is reported with the out-of-memory code, so the code alone does not tell the two
    // cases apart. The first value stays, and the cursor, which the first insert left on 7, is
    // unset.
    EXPECT_FALSE(table_.insert(7, as_value(2)));
    EXPECT_EQ(codes(), std::vector<int>{SortedIdTable::kOutOfMemory});
    EXPECT_EQ(table_.current(), nullptr);
    EXPECT_EQ(table_.count(), 1u);
    EXPECT_EQ(table_.find(7)->value, as_value(1));
}

TEST(SortedIdTable, GrowsByDoublingAndNeverShrinks) {
    // Set up before the table so that its first array is recorded too.
    NthAllocation watch;
    SortedIdTable table;
    ASSERT_TRUE(table.init(record_code));
    // Odd ids from 1 to 2047 fill the first array exactly and leave 0 free to go in front of them
    // all.
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_TRUE(table.insert(2 * i + 1, as_value(i)));
    EXPECT_EQ(table.capacity(), 1024u);
    // The 1025th sorts first; the order survives the move.
    ASSERT_TRUE(table.insert(0, as_value(99)));
    EXPECT_EQ(table.capacity(), 2048u);
    EXPECT_EQ(table.count(), 1025u);
    EXPECT_EQ(table.currentKey(), 0u);
    for (uint32_t i = 0; i < 1025; ++i) {
        ASSERT_EQ(table.seek(i), 1);
        // Every older entry has moved up by one: index 1 holds id 1, and index 1024 holds 2047.
        ASSERT_EQ(table.currentKey(), i == 0 ? 0 : 2 * (i - 1) + 1);
    }
    while (table.rewind() != nullptr) table.removeCurrent();
    EXPECT_EQ(table.capacity(), 2048u);
    // Entries of 16 bytes: the id and the word share eight.
    EXPECT_EQ(watch.sizes(), (std::vector<size_t>{1024 * 16, 2048 * 16}));
}

TEST(SortedIdTable, ArrayThatCannotGrowKeepsWhatItHolds) {
    SortedIdTable table;
    codes().clear();
    ASSERT_TRUE(table.init(record_code));
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_TRUE(table.insert(i, as_value(i)));
    {
        // Armed only once the array is full, so the first allocation to fail is the one for
        // growth.
        NthAllocation fail(1);
        EXPECT_FALSE(table.insert(5000, as_value(5000)));
        EXPECT_TRUE(fail.reached());
    }
    EXPECT_EQ(codes(), std::vector<int>{SortedIdTable::kOutOfMemory});
    EXPECT_EQ(table.current(), nullptr);
    EXPECT_EQ(table.count(), 1024u);
    EXPECT_EQ(table.capacity(), 1024u);
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(table.find(i)->value, as_value(i));
    // Under the error trap the callback's raise ends the operation with 4.
    SortedIdTable trapped;
    ASSERT_TRUE(trapped.init(raise_code));
    ASSERT_TRUE(trapped.insert(1, nullptr));
    // Id 1 is already stored, so this insert reaches raise_code. The lambda captures nothing and
    // gets the table through the pointer argument.
    EXPECT_EQ(RunUnderErrorTrap([](void* t) { static_cast<SortedIdTable*>(t)->insert(1, nullptr); }, &trapped), 4);
    EXPECT_EQ(trapped.count(), 1u);
    // Memory back: the table grows again.
    EXPECT_TRUE(table.insert(5000, as_value(5000)));
    EXPECT_EQ(table.capacity(), 2048u);
}

TEST(SortedIdTable, WithoutItsFirstArray) {
    SortedIdTable table;
    codes().clear();
    {
        NthAllocation fail(1);
        EXPECT_FALSE(table.init(record_code));
    }
    EXPECT_FALSE(table.insert(1, nullptr));
    // Read after both the failed init and the insert: together they report once.
    EXPECT_EQ(codes(), std::vector<int>{SortedIdTable::kOutOfMemory});
    EXPECT_EQ(table.find(1), nullptr);
    EXPECT_EQ(table.rewind(), nullptr);
    EXPECT_EQ(table.seek(0), 0);
    EXPECT_TRUE(table.isEmpty());
    // Its user may try again.
    EXPECT_TRUE(table.init(record_code));
    EXPECT_TRUE(table.insert(1, nullptr));
}

TEST(SortedIdTable, RandomOperationsMatchAMap) {
    std::mt19937 rng(45);
    const int rounds = testing_util::loop_count(40, 2000);
    for (int r = 0; r < rounds; ++r) {
        // Narrow id ranges collide; the widest reaches the top bit.
        const uint32_t top = r % 3 == 0 ? 64 : r % 3 == 1 ? 5000 : UINT32_MAX;
        std::uniform_int_distribution<uint32_t> id_of(0, top);
        std::uniform_int_distribution<int> pick(0, 99);
        SortedIdTable table;
        // Cleared each round because the duplicates are counted anew for each table.
        codes().clear();
        ASSERT_TRUE(table.init(record_code));
        std::map<uint32_t, uintptr_t> model;
        size_t duplicates = 0;
        for (int step = 0; step < 3000; ++step) {
            const uint32_t id = id_of(rng);
            const int op = pick(rng);
            if (op < 50) {
                // emplace keeps the value already stored, the same rule as the table's. Adding 1
                // to the step keeps every stored value non-null.
                const bool fresh = model.emplace(id, (uintptr_t)step + 1).second;
                duplicates += !fresh;
                ASSERT_EQ(table.insert(id, as_value((uintptr_t)step + 1)), fresh);
                // With the cursor unset, currentKey gives 0, which can also be a real id;
                // current() tells the two apart.
                ASSERT_EQ(table.currentKey(), fresh ? id : 0u);
            } else if (op < 70) {
                SortedIdEntry* e = table.find(id);
                auto it = model.find(id);
                ASSERT_EQ(e != nullptr, it != model.end());
                if (e != nullptr) {
                    ASSERT_EQ(e->value, as_value(it->second));
                }
                ASSERT_EQ(table.contains(id), it != model.end());
            } else if (op < 90) {
                // Remove at the id, or at a random index.
                if (op < 80) {
                    table.find(id);
                } else if (!model.empty()) {
                    // The remainder is always below the count, so this seek must succeed.
                    ASSERT_EQ(table.seek(id % model.size()), 1);
                }
                // Looked up before the removal, which unsets the cursor and with it the key.
                auto it = table.current() != nullptr ? model.find(table.currentKey()) : model.end();
                void* removed = table.removeCurrent();
                if (it == model.end()) {
                    ASSERT_EQ(removed, nullptr);
                } else {
                    ASSERT_EQ(removed, as_value(it->second));
                    model.erase(it);
                }
            } else {
                // A walk by index sees the map's order.
                uint32_t i = 0;
                for (const auto& [key, value] : model) {
                    ASSERT_EQ(table.seek(i++), 1);
                    ASSERT_EQ(table.currentKey(), key);
                    ASSERT_EQ(table.currentValue(), as_value(value));
                }
                // Here i equals the number of entries, the first index past the end; for an empty
                // table that is 0.
                ASSERT_EQ(table.seek(i), 0);
            }
            ASSERT_EQ(table.count(), model.size());
        }
        // One code for each refused duplicate and none from anything else, such as failed finds or
        // seeks.
        ASSERT_EQ(codes().size(), duplicates);
    }
}

}  // namespace

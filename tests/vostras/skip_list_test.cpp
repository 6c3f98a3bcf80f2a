// The skip list against std::multimap on random inserts, finds, removals
// and cursor walks (equal keys newest first); levels forced through the
// random-source seam (a level-30 node, the header never handed out); the
// sizes of its storage blocks; and a block that cannot be had, after which
// everything stored stays usable and inserts store nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/vostras/nth_alloc.h"
#include "vostras/skip_list.h"

using vostras_test::NthAllocation;

namespace {

int g_live = 0;      // entries not yet destroyed
int g_borrowed = 0;  // keys handed out and not given back

class IntEntry : public SkipListEntry {
public:
    IntEntry(int key, int serial) : key_(key), serial_(serial) { ++g_live; }
    ~IntEntry() override { --g_live; }
    const void* getKey() override {
        ++g_borrowed;
        return &key_;
    }
    void releaseKey(const void* key) override {
        EXPECT_EQ(key, &key_);
        --g_borrowed;
    }
    int compare(const void* key) override {
        const int other = *static_cast<const int*>(key);
        return key_ == other ? SKIP_LIST_EQUAL : key_ < other ? SKIP_LIST_BEFORE : SKIP_LIST_AFTER;
    }
    int key() const { return key_; }
    int serial() const { return serial_; }

private:
    int key_;
    int serial_;
};

IntEntry* as_int(SkipListEntry* e) { return static_cast<IntEntry*>(e); }

// Draws for the levels: scripted values first, then `rest` for ever.
struct Draws {
    std::deque<int> script;
    int rest = 0x7FFFFFFF;
};
Draws& draws() {
    static Draws d;
    return d;
}
int scripted() {
    Draws& d = draws();
    if (d.script.empty()) return d.rest;
    const int v = d.script.front();
    d.script.pop_front();
    return v;
}
// The draws of one node of the level.
void script_level(int level) {
    if (level == 1) {
        draws().script.push_back(0x7FFFFFFF);
        return;
    }
    draws().script.push_back(0);
    for (int l = 2; l < level; ++l) draws().script.push_back(0x3FFFFFFF);
    if (level < SKIP_LIST_LEVELS) draws().script.push_back(0x40000000);
}

// Level draws under the test's control; every entry made through it is
// deleted at the end.
class SkipLists : public ::testing::Test {
protected:
    void SetUp() override {
        g_live = g_borrowed = 0;
        draws() = Draws{};
        SkipList::setRandomSourceForTests(scripted);
    }
    void TearDown() override {
        SkipList::setRandomSourceForTests(nullptr);
        for (IntEntry* e : made_) delete e;
        EXPECT_EQ(g_live, 0);
        EXPECT_EQ(g_borrowed, 0);
    }
    IntEntry* make(int key, int serial = 0) {
        made_.push_back(new IntEntry(key, serial));
        return made_.back();
    }
    // An entry that the list will delete.
    IntEntry* give(int key, int serial = 0) { return new IntEntry(key, serial); }
    static std::vector<int> walk(SkipList& list) {
        std::vector<int> keys;
        SkipListCursor cursor;
        cursor.rewind(&list);
        while (SkipListEntry* e = cursor.next()) keys.push_back(as_int(e)->key());
        return keys;
    }
    static size_t blocks(const SkipList& list, std::vector<size_t>* sizes = nullptr) {
        std::vector<size_t> s(64);
        const size_t n = list.blockSizes(s.data(), s.size());
        s.resize(std::min(n, s.size()));
        if (sizes != nullptr) *sizes = s;
        return n;
    }

    std::vector<IntEntry*> made_;
};

TEST_F(SkipLists, EmptyList) {
    SkipList list;
    EXPECT_FALSE(list.lacksStorage());
    const int key = 1;
    EXPECT_EQ(list.find(&key), nullptr);
    EXPECT_EQ(list.remove(&key), nullptr);
    SkipListCursor cursor;
    EXPECT_EQ(cursor.next(), nullptr);
    EXPECT_EQ(cursor.removeCurrent(), nullptr);
    EXPECT_EQ(cursor.rewind(&list), nullptr);
    EXPECT_EQ(cursor.next(), nullptr);
    EXPECT_EQ(cursor.removeCurrent(), nullptr);
    list.deleteAllEntries();
}

TEST_F(SkipLists, EqualKeysNewestFirst) {
    SkipList list;
    for (int serial = 1; serial <= 3; ++serial) {
        script_level(serial == 2 ? 5 : 1);
        ASSERT_TRUE(list.insert(make(10, serial)));
    }
    ASSERT_TRUE(list.insert(make(5)));
    ASSERT_TRUE(list.insert(make(20)));
    const int key = 10, missing = 11;
    EXPECT_EQ(as_int(list.find(&key))->serial(), 3);
    EXPECT_EQ(list.find(&missing), nullptr);
    EXPECT_EQ(list.remove(&missing), nullptr);
    for (int serial = 3; serial >= 1; --serial) EXPECT_EQ(as_int(list.remove(&key))->serial(), serial);
    EXPECT_EQ(list.remove(&key), nullptr);
    EXPECT_EQ(walk(list), (std::vector<int>{5, 20}));
}

TEST_F(SkipLists, TopLevelNodeIsUnlinkedAtEveryLevelAndReused) {
    SkipList list;
    script_level(SKIP_LIST_LEVELS);
    ASSERT_TRUE(list.insert(make(50)));
    for (int k : {10, 60, 40}) ASSERT_TRUE(list.insert(make(k)));
    script_level(7);
    ASSERT_TRUE(list.insert(make(45)));
    const size_t before = blocks(list);
    const int top = 50, seven = 45;
    EXPECT_EQ(as_int(list.remove(&top))->key(), 50);
    EXPECT_EQ(list.freeNodes(SKIP_LIST_LEVELS), 1u);
    EXPECT_EQ(as_int(list.remove(&seven))->key(), 45);
    EXPECT_EQ(list.freeNodes(7), 1u);
    for (int level = 1; level < SKIP_LIST_LEVELS; ++level) EXPECT_EQ(list.freeNodes(level), level == 7 ? 1u : 0u);
    EXPECT_EQ(walk(list), (std::vector<int>{10, 40, 60}));

    // The next level-30 node is the freed one: nothing new is carved.
    script_level(SKIP_LIST_LEVELS);
    ASSERT_TRUE(list.insert(make(55)));
    EXPECT_EQ(list.freeNodes(SKIP_LIST_LEVELS), 0u);
    EXPECT_EQ(walk(list), (std::vector<int>{10, 40, 55, 60}));
    // Emptied through a cursor, the list hands out only its entries' nodes:
    // the header stays in place and keeps the list working.
    SkipListCursor cursor;
    cursor.rewind(&list);
    while (cursor.removeCurrent() != nullptr) {
    }
    EXPECT_EQ(list.freeNodes(SKIP_LIST_LEVELS), 1u);
    EXPECT_EQ(list.freeNodes(7), 1u);
    EXPECT_EQ(list.freeNodes(1), 3u);
    for (int k : {3, 2, 1}) ASSERT_TRUE(list.insert(make(k)));
    script_level(SKIP_LIST_LEVELS);
    ASSERT_TRUE(list.insert(make(4)));
    EXPECT_EQ(list.freeNodes(SKIP_LIST_LEVELS), 0u);
    EXPECT_EQ(list.freeNodes(1), 0u);
    EXPECT_EQ(walk(list), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(blocks(list), before);
}

TEST_F(SkipLists, BlocksOfFiveHundredThenHalfAsMuchAgain) {
    EXPECT_EQ(SkipListNode::size(1), 16u);
    EXPECT_EQ(SkipListNode::size(SKIP_LIST_LEVELS), 248u);
    EXPECT_EQ(SkipList::dataAreaSize(500), 504u);
    EXPECT_EQ(SkipList::dataAreaSize(750), 752u);
    EXPECT_EQ(SkipList::dataAreaSize(1125), 1128u);
    std::vector<IntEntry*> entries;
    for (int i = 0; i < 64; ++i) entries.push_back(make(i));
    NthAllocation watch;
    SkipList list;
    std::vector<size_t> sizes;
    // The header and 16 level-1 nodes fill the first data area.
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(list.insert(entries[i]));
    EXPECT_EQ(blocks(list, &sizes), 1u);
    EXPECT_EQ(sizes, std::vector<size_t>{500});
    ASSERT_TRUE(list.insert(entries[16]));
    EXPECT_EQ(blocks(list, &sizes), 2u);
    EXPECT_EQ(sizes, (std::vector<size_t>{750, 500}));
    // 47 nodes fill the second; the next block has 1125 bytes.
    for (int i = 17; i < 16 + 47; ++i) ASSERT_TRUE(list.insert(entries[i]));
    EXPECT_EQ(blocks(list), 2u);
    ASSERT_TRUE(list.insert(entries[63]));
    EXPECT_EQ(blocks(list, &sizes), 3u);
    EXPECT_EQ(sizes, (std::vector<size_t>{1125, 750, 500}));
    // Each block is one allocation of its record and its data area.
    ASSERT_EQ(watch.sizes().size(), 3u);
    EXPECT_EQ(watch.sizes()[1] - watch.sizes()[0], 752u - 504u);
    EXPECT_EQ(watch.sizes()[2] - watch.sizes()[0], 1128u - 504u);
}

TEST_F(SkipLists, BlockThatCannotBeHadKeepsEverythingStored) {
    SkipList list;
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(list.insert(make(i)));
    IntEntry* later = make(100);
    {
        NthAllocation fail(1);
        EXPECT_FALSE(list.insert(later));
        EXPECT_TRUE(fail.reached());
    }
    EXPECT_TRUE(list.lacksStorage());
    EXPECT_EQ(blocks(list), 1u);
    std::vector<int> all(16);
    for (int i = 0; i < 16; ++i) all[i] = i;
    EXPECT_EQ(walk(list), all);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(as_int(list.find(&i))->key(), i);
    // Removal still works; inserts store nothing from now on, even where a
    // freed node would do.
    const int three = 3;
    EXPECT_EQ(as_int(list.remove(&three))->key(), 3);
    EXPECT_FALSE(list.insert(make(3)));
    EXPECT_FALSE(list.insert(make(200)));
    all.erase(all.begin() + 3);
    EXPECT_EQ(walk(list), all);
}

TEST_F(SkipLists, FirstBlockThatCannotBeHad) {
    NthAllocation fail(1);
    SkipList list;
    EXPECT_TRUE(list.lacksStorage());
    const int key = 1;
    EXPECT_FALSE(list.insert(make(1)));
    EXPECT_EQ(list.find(&key), nullptr);
    EXPECT_EQ(list.remove(&key), nullptr);
    SkipListCursor cursor;
    EXPECT_EQ(cursor.rewind(&list), nullptr);
    EXPECT_EQ(cursor.next(), nullptr);
    EXPECT_EQ(cursor.removeCurrent(), nullptr);
    list.deleteAllEntries();
    EXPECT_EQ(blocks(list), 0u);
}

TEST_F(SkipLists, DeleteAllEntriesDeletesThroughTheEntry) {
    SkipList list;
    draws().rest = 0;  // every node as high as it goes
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(list.insert(give(i)));
    draws().rest = 0x7FFFFFFF;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(list.insert(give(i)));
    EXPECT_EQ(g_live, 10);
    list.deleteAllEntries();
    EXPECT_EQ(g_live, 0);
    EXPECT_TRUE(walk(list).empty());
    EXPECT_EQ(list.freeNodes(SKIP_LIST_LEVELS), 5u);
    EXPECT_EQ(list.freeNodes(1), 5u);
}

TEST(SkipList, CreationReseedsTheRandomGenerator) {
    auto* list = new SkipList;
    const int first = rand(), second = rand();
    srand((unsigned)(uintptr_t)list);
    EXPECT_EQ(rand(), first);
    EXPECT_EQ(rand(), second);
    delete list;
}

TEST_F(SkipLists, RandomOperationsMatchAMultimap) {
    SkipList::setRandomSourceForTests(nullptr);
    std::mt19937 rng(133);
    const int rounds = testing_util::loop_count(20, 1000);
    for (int r = 0; r < rounds; ++r) {
        std::uniform_int_distribution<int> key_of(0, r % 2 == 0 ? 30 : 100000), pick(0, 99);
        SkipList list;
        // Equal keys: newest first, as a find and a walk see them.
        std::map<int, std::deque<IntEntry*>> model;
        size_t count = 0;
        for (int step = 0; step < 2000; ++step) {
            const int key = key_of(rng);
            const int op = pick(rng);
            if (op < 50) {
                IntEntry* e = make(key, step);
                ASSERT_TRUE(list.insert(e));
                model[key].push_front(e);
                ++count;
            } else if (op < 70) {
                auto it = model.find(key);
                ASSERT_EQ(list.find(&key), it == model.end() ? nullptr : it->second.front());
            } else if (op < 85) {
                auto it = model.find(key);
                SkipListEntry* removed = list.remove(&key);
                if (it == model.end()) {
                    ASSERT_EQ(removed, nullptr);
                    continue;
                }
                ASSERT_EQ(removed, it->second.front());
                it->second.pop_front();
                if (it->second.empty()) model.erase(it);
                --count;
            } else {
                // A walk that takes out every entry of the drawn key's
                // remainder class and checks what follows each removal.
                SkipListCursor cursor;
                std::vector<SkipListEntry*> want;
                for (auto& [k, entries] : model) want.insert(want.end(), entries.begin(), entries.end());
                ASSERT_EQ(cursor.rewind(&list), want.empty() ? nullptr : want[0]);
                const int m = 2 + key % 5;
                for (size_t i = 0; i < want.size(); ++i) {
                    IntEntry* e = as_int(want[i]);
                    if (e->serial() % m == 0) {
                        ASSERT_EQ(cursor.removeCurrent(), e);
                        auto& entries = model[e->key()];
                        entries.erase(std::find(entries.begin(), entries.end(), e));
                        if (entries.empty()) model.erase(e->key());
                        --count;
                    } else {
                        ASSERT_EQ(cursor.next(), e);
                    }
                }
                ASSERT_EQ(cursor.next(), nullptr);
            }
        }
        size_t walked = 0;
        SkipListCursor cursor;
        cursor.rewind(&list);
        for (auto& [k, entries] : model) {
            for (IntEntry* e : entries) {
                ASSERT_EQ(cursor.next(), e);
                ++walked;
            }
        }
        ASSERT_EQ(cursor.next(), nullptr);
        ASSERT_EQ(walked, count);
    }
}

}  // namespace

// The row store: where entries go (over a page end, a fresh page when not
// even the header fits, beside the predecessor or the 256-byte rule),
// reading in place or as a heap copy, unlinking and rewriting, positions
// that hold no entry, and a model of random entries up to 10,000 bytes
// linked into chains, unlinked and rewritten, read back against a map.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/vostras/temp_store_rig.h"
#include "vostras/temp_row_store.h"

namespace {

constexpr size_t kOneBuffer = 1000;

std::string bytes_of(const TempRowEntry& e) { return std::string((const char*)e.data, e.length); }

class TempRows : public vostras_test::TempStoreTest {
protected:
    void open(size_t cache_bytes = 0) {
        store_ = TempPageStore::init(&callbacks_, cache_bytes, nullptr);
        ASSERT_NE(store_, nullptr);
        rows_ = TempRowStore::create(store_);
        ASSERT_NE(rows_, nullptr);
    }
    void TearDown() override {
        delete rows_;
        TempPageStore::destroy(store_);
        EXPECT_TRUE(log().errors.empty()) << log().errors[0];
        EXPECT_TRUE(log().fatal_codes.empty());
        TempStoreTest::TearDown();
    }
    // Appends data (value v, link given) at the end: its position.
    TempRowPosition append(const std::string& data, uint64_t v = 0, TempRowPosition link = TEMP_ROW_NULL) {
        TempRowEntry e;
        e.value = v;
        e.link = link;
        e.length = (uint32_t)data.size();
        e.data = (const uint8_t*)data.data();
        TempRowPosition at;
        EXPECT_EQ(rows_->appendEntry(e, &at), 1);
        return at;
    }
    TempRowPosition append_row(const std::string& data, const TempRowPosition* previous) {
        TempRowEntry e;
        e.length = (uint32_t)data.size();
        e.data = (const uint8_t*)data.data();
        TempRowPosition at;
        EXPECT_EQ(rows_->appendRow(e, &at, previous), 1);
        return at;
    }
    std::string read(TempRowPosition at, bool* owned = nullptr) {
        TempRowEntry e;
        EXPECT_EQ(rows_->readAt(at, &e), 1);
        if (owned != nullptr) *owned = e.owns_data;
        return bytes_of(e);
    }

    TempPageStore* store_ = nullptr;
    TempRowStore* rows_ = nullptr;
};

std::string pattern(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = (char)(seed + i * 7 % 251);
    return s;
}

TEST_F(TempRows, AnEntryRunsOverIntoTheNextPageAndReadsAsACopy) {
    open();
    const std::string data = pattern(5000, 'a');
    const TempRowPosition at = append(data, 0x1122334455667788ull);
    EXPECT_EQ(at, (TempRowPosition{0, 2}));
    EXPECT_EQ(rows_->pageCount(), 2);
    TempRowEntry e;
    ASSERT_EQ(rows_->readAt(at, &e), 1);
    EXPECT_TRUE(e.owns_data);
    EXPECT_EQ(bytes_of(e), data);
    EXPECT_EQ(e.value, 0x1122334455667788ull);
    EXPECT_TRUE(e.link.isNull());
    EXPECT_EQ(e.position, at);
    // The next entry follows on the second page, within it: in place.
    const TempRowPosition next = append("tail");
    EXPECT_EQ(next, (TempRowPosition{1, 2 + (5000 + 20 + 2 - 4096)}));
    bool owned = true;
    EXPECT_EQ(read(next, &owned), "tail");
    EXPECT_FALSE(owned);
}

// The room left on the append page when the next entry (100 bytes) comes:
// where it starts and whether its data reads in place.
TEST_F(TempRows, ANewPageOnlyWhenNotEvenTheHeaderFits) {
    struct Case {
        uint32_t room;
        TempRowPosition at;
        bool in_place;
    };
    const Case cases[] = {
        {0, {1, 2}, true},
        {19, {1, 2}, true},
        // The header fills the page; the data starts on the next one.
        {20, {0, 4076}, true},
        {21, {0, 4075}, false},
        {139, {0, 3957}, true},
    };
    for (const Case& c : cases) {
        open();
        append(pattern(4096 - c.room - 2 - 20, 'f'));
        const std::string data = pattern(100, 'n');
        EXPECT_EQ(append(data), c.at) << c.room;
        bool owned = false;
        EXPECT_EQ(read(c.at, &owned), data) << c.room;
        EXPECT_EQ(!owned, c.in_place) << c.room;
        delete rows_;
        rows_ = nullptr;
        TempPageStore::destroy(store_);
        store_ = nullptr;
    }
}

TEST_F(TempRows, AppendRowBesideItsPredecessorOrByTheSmallPageRule) {
    struct Case {
        const char* what;
        uint32_t filler;    // appended after the predecessor
        uint32_t length;    // of the new row
        bool predecessor;
        TempRowPosition at;
    };
    const Case cases[] = {
        // 4096 - (32 + 20 + 3000) = 1044 = 1004 + 40: just fits beside.
        {"beside", 3000, 1004, true, {0, 3052}},
        {"no room, big last page", 3000, 1005, true, {1, 2}},
        // The filler runs 56 bytes into the second page: small, so used.
        {"no room, small last page", 4100, 100, true, {1, 58}},
        {"no predecessor, big last page", 3000, 10, false, {1, 2}},
        {"no predecessor, small last page", 4100, 10, false, {1, 58}},
    };
    for (const Case& c : cases) {
        open();
        const TempRowPosition previous = append(pattern(10, 'p'));
        append(pattern(c.filler, 'x'));
        const std::string data = pattern(c.length, 'r');
        EXPECT_EQ(append_row(data, c.predecessor ? &previous : nullptr), c.at) << c.what;
        EXPECT_EQ(read(c.at), data) << c.what;
        EXPECT_EQ(read(previous), pattern(10, 'p')) << c.what;
        delete rows_;
        rows_ = nullptr;
        TempPageStore::destroy(store_);
        store_ = nullptr;
    }
}

TEST_F(TempRows, UnlinkingAndRewriting) {
    open(kOneBuffer);
    // head A -> B -> C, appended last to first so each knows its link.
    const TempRowPosition c = append(pattern(30, 'c'), 3);
    const TempRowPosition b = append(pattern(6000, 'b'), 2, c);
    const TempRowPosition a = append(pattern(10, 'a'), 1, b);
    const TempRowPosition stray = append(pattern(5, 's'), 9);
    TempRowPosition head = a;

    EXPECT_EQ(rows_->unlinkEntry(stray, &head), 0);
    EXPECT_EQ(rows_->unlinkEntry(TEMP_ROW_NULL, &head), 0);
    EXPECT_EQ(head, a);
    EXPECT_EQ(rows_->freedBytes(), 0u);

    // The head: its link is the new head.
    EXPECT_EQ(rows_->unlinkEntry(a, &head), 1);
    EXPECT_EQ(head, b);
    EXPECT_EQ(rows_->freedBytes(), 30u);
    // The tail: its predecessor's link ends the chain now.
    EXPECT_EQ(rows_->unlinkEntry(c, &head), 1);
    EXPECT_EQ(rows_->freedBytes(), 30u + 50u);
    TempRowEntry e;
    ASSERT_EQ(rows_->readAt(b, &e), 1);
    EXPECT_TRUE(e.link.isNull());
    EXPECT_EQ(bytes_of(e), pattern(6000, 'b'));

    // A rewrite keeps the length; value, link and data may change.
    e.releaseData();
    const std::string fresh = pattern(6000, 'z');
    e.data = (const uint8_t*)fresh.data();
    e.value = 22;
    e.link = stray;
    EXPECT_EQ(rows_->rewriteAt(e, true), 1);
    TempRowEntry back;
    ASSERT_EQ(rows_->readAt(b, &back), 1);
    EXPECT_EQ(bytes_of(back), fresh);
    EXPECT_EQ(back.value, 22u);
    EXPECT_EQ(back.link, stray);
    e.length = 5999;
    EXPECT_EQ(rows_->rewriteAt(e, true), 0);
    EXPECT_EQ(rows_->rewriteAt(e, false), 0);
    e.data = nullptr;

    // With its predecessor known; without one it was the head.
    ASSERT_EQ(rows_->readAt(stray, &e), 1);
    EXPECT_EQ(rows_->unlinkAfter(e, &b, nullptr), 1);
    ASSERT_EQ(rows_->readAt(b, &back), 1);
    EXPECT_TRUE(back.link.isNull());
    TempRowPosition new_head = a;
    EXPECT_EQ(rows_->unlinkAfter(back, nullptr, &new_head), 1);
    EXPECT_TRUE(new_head.isNull());
    EXPECT_EQ(rows_->freedBytes(), 30u + 50u + 25u + 6020u);
}

TEST_F(TempRows, PositionsThatHoldNoEntry) {
    open();
    append(pattern(5000, 'q'));
    const TempRowPosition cases[] = {
        TEMP_ROW_NULL, {-1, 2}, {2, 2}, {0, 0}, {0, 1}, {0, 4096}, {1, 928}, {1, 4000}, {INT32_MAX, 2},
    };
    for (const TempRowPosition& at : cases) {
        TempRowEntry e;
        EXPECT_EQ(rows_->readAt(at, &e), 0) << at.page_index << ":" << at.offset;
        e.position = at;
        EXPECT_EQ(rows_->rewriteAt(e, false), 0);
        // A chain whose head holds no entry holds nothing.
        TempRowPosition head = at;
        EXPECT_EQ(rows_->unlinkEntry(TempRowPosition{0, 2}, &head), 0);
        EXPECT_EQ(head, at);
    }
    // A position inside an entry's data is no entry either: whatever its
    // bytes say, nothing is read past the chain.
    for (uint16_t offset = 3; offset < 900; offset += 37) {
        TempRowEntry e;
        if (rows_->readAt(TempRowPosition{0, offset}, &e) == 1) {
            EXPECT_LE(e.length, 2u * 4096u);
        }
    }
}

// An entry read in place and appended again: its bytes come from the page
// buffer, which the append itself reloads.
TEST_F(TempRows, DataReadInPlaceCanBeWrittenAgain) {
    open(kOneBuffer);
    const std::string data = pattern(900, 'd');
    const TempRowPosition first = append(data);
    append(pattern(4000, 'e'));  // the last page is another one now
    TempRowEntry e;
    ASSERT_EQ(rows_->readAt(first, &e), 1);
    ASSERT_FALSE(e.owns_data);
    TempRowPosition again;
    ASSERT_EQ(rows_->appendEntry(e, &again), 1);
    EXPECT_EQ(read(again), data);
    ASSERT_EQ(rows_->readAt(first, &e), 1);
    ASSERT_EQ(rows_->appendRow(e, &again, nullptr), 1);
    EXPECT_EQ(read(again), data);
}

// ---- The model --------------------------------------------------------------------------------------

struct ModelEntry {
    uint64_t value;
    std::string data;
};

class RowModel {
public:
    RowModel(TempRowStore* rows, uint32_t seed) : rows_(rows), rng_(seed), chains_(8) {}

    void run(int steps) {
        for (int i = 0; i < steps && !::testing::Test::HasFailure(); ++i) one_step();
        for (size_t c = 0; c < chains_.size(); ++c) walk(c);
        EXPECT_EQ(rows_->freedBytes(), freed_);
    }

private:
    std::string random_data() {
        const uint32_t kind = rng_() % 10;
        const size_t n = kind < 6 ? rng_() % 200 : kind < 9 ? rng_() % 3000 : rng_() % 10001;
        std::string s(n, '\0');
        for (char& ch : s) ch = (char)rng_();
        return s;
    }

    TempRowPosition link_after(const std::vector<TempRowPosition>& chain, size_t i) const {
        return i + 1 < chain.size() ? chain[i + 1] : TEMP_ROW_NULL;
    }

    // Points the entry at `at` to `link`, as a caller does.
    void relink(TempRowPosition at, TempRowPosition link) {
        TempRowEntry e;
        ASSERT_EQ(rows_->readAt(at, &e), 1);
        e.link = link;
        ASSERT_EQ(rows_->rewriteAt(e, false), 1);
    }

    void check(TempRowPosition at, TempRowPosition link) {
        TempRowEntry e;
        ASSERT_EQ(rows_->readAt(at, &e), 1);
        const ModelEntry& m = entries_.at(key(at));
        EXPECT_EQ(e.value, m.value);
        EXPECT_EQ(e.length, m.data.size());
        EXPECT_TRUE(bytes_of(e) == m.data) << "entry " << at.page_index << ":" << at.offset;
        EXPECT_EQ(e.link, link);
        EXPECT_EQ(e.position, at);
    }

    // The chain followed from its head through the store's links.
    void walk(size_t c) {
        const std::vector<TempRowPosition>& chain = chains_[c];
        TempRowPosition at = chain.empty() ? TEMP_ROW_NULL : chain[0];
        for (size_t i = 0; i < chain.size(); ++i) {
            ASSERT_EQ(at, chain[i]);
            check(at, link_after(chain, i));
            TempRowEntry e;
            ASSERT_EQ(rows_->readAt(at, &e), 1);
            at = e.link;
        }
        EXPECT_TRUE(at.isNull());
    }

    static int64_t key(TempRowPosition at) { return (int64_t)at.page_index << 16 | at.offset; }

    void one_step() {
        const size_t c = rng_() % chains_.size();
        std::vector<TempRowPosition>& chain = chains_[c];
        switch (rng_() % 9) {
        case 0:
        case 1:
        case 2: {
            // At the tail, beside it when it fits.
            const std::string data = random_data();
            TempRowEntry e;
            e.value = rng_();
            e.length = (uint32_t)data.size();
            e.data = (const uint8_t*)data.data();
            TempRowPosition at;
            if (chain.empty()) {
                ASSERT_EQ(rows_->appendEntry(e, &at), 1);
            }
            else ASSERT_EQ(rows_->appendRow(e, &at, &chain.back()), 1);
            ASSERT_EQ(entries_.count(key(at)), 0u) << "an entry written over another";
            entries_[key(at)] = ModelEntry{e.value, data};
            if (!chain.empty()) relink(chain.back(), at);
            chain.push_back(at);
            break;
        }
        case 3: {
            // At the front: it links to the old head itself.
            const std::string data = random_data();
            TempRowEntry e;
            e.value = rng_();
            e.link = chain.empty() ? TEMP_ROW_NULL : chain[0];
            e.length = (uint32_t)data.size();
            e.data = (const uint8_t*)data.data();
            TempRowPosition at;
            ASSERT_EQ(rows_->appendEntry(e, &at), 1);
            ASSERT_EQ(entries_.count(key(at)), 0u);
            entries_[key(at)] = ModelEntry{e.value, data};
            chain.insert(chain.begin(), at);
            break;
        }
        case 4:
            if (!chain.empty()) {
                const size_t i = rng_() % chain.size();
                const TempRowPosition gone = chain[i];
                TempRowPosition head = chain[0];
                ASSERT_EQ(rows_->unlinkEntry(gone, &head), 1);
                freed_ += entries_.at(key(gone)).data.size() + 20;
                entries_.erase(key(gone));
                chain.erase(chain.begin() + (long)i);
                EXPECT_EQ(head, chain.empty() ? TEMP_ROW_NULL : chain[0]);
                // Off the chain now: a second unlink finds nothing.
                const TempRowPosition before = head;
                EXPECT_EQ(rows_->unlinkEntry(gone, &head), 0);
                EXPECT_EQ(head, before);
            }
            break;
        case 5:
            if (!chain.empty()) {
                const size_t i = rng_() % chain.size();
                TempRowEntry e;
                ASSERT_EQ(rows_->readAt(chain[i], &e), 1);
                TempRowPosition new_head = chain[0];
                if (i == 0) {
                    ASSERT_EQ(rows_->unlinkAfter(e, nullptr, &new_head), 1);
                }
                else ASSERT_EQ(rows_->unlinkAfter(e, &chain[i - 1], &new_head), 1);
                freed_ += e.length + 20;
                entries_.erase(key(chain[i]));
                chain.erase(chain.begin() + (long)i);
                EXPECT_EQ(new_head, chain.empty() ? TEMP_ROW_NULL : chain[0]);
            }
            break;
        case 6:
            if (!chain.empty()) {
                const size_t i = rng_() % chain.size();
                ModelEntry& m = entries_.at(key(chain[i]));
                TempRowEntry e;
                ASSERT_EQ(rows_->readAt(chain[i], &e), 1);
                for (char& ch : m.data) ch = (char)rng_();
                m.value = rng_();
                e.value = m.value;
                e.releaseData();
                e.data = (const uint8_t*)m.data.data();
                ASSERT_EQ(rows_->rewriteAt(e, true), 1);
                e.data = nullptr;
            }
            break;
        case 7:
            if (!chain.empty()) {
                const size_t i = rng_() % chain.size();
                check(chain[i], link_after(chain, i));
            }
            break;
        default:
            walk(c);
            break;
        }
    }

    TempRowStore* rows_;
    std::mt19937 rng_;
    std::vector<std::vector<TempRowPosition>> chains_;
    std::map<int64_t, ModelEntry> entries_;
    uint32_t freed_ = 0;
};

TEST_F(TempRows, ModelOfRandomEntriesAndChains) {
    const int steps = testing_util::loop_count(3000, 20000);
    for (size_t cache_bytes : {kOneBuffer, size_t{0}}) {
        SCOPED_TRACE(testing::Message() << "cache " << cache_bytes);
        callbacks_.statistics = 1;
        open(cache_bytes);
        RowModel(rows_, 11).run(steps);
        delete rows_;
        rows_ = nullptr;
        TempPageStore::destroy(store_);
        store_ = nullptr;
        ASSERT_EQ(log().infos.size(), 4u);
        EXPECT_EQ(log().infos[0].substr(9), log().infos[1].substr(9));
        clear_log();
    }
}

}  // namespace

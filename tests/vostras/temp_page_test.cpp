// The page layer of the temporary store: the cache's sizing and pools
// (first in first out, the victim pool by largest excess, pages that find no
// buffer going straight to their file), the first page numbers, files made
// only when a page number needs them and gone after destroy, index pages of
// the lists, the free-page stack growing while it is its own source of
// pages, pages landing at their own offsets whatever the descriptor's
// position, the statistics, and a model of random chain and page work
// checked page by page.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/vostras/temp_store_rig.h"
#include "vostras/temp_page.h"

using vostras_test::fill_page;
using vostras_test::id_text;
using vostras_test::page_is;
using vostras_test::tag_of;

namespace {

constexpr size_t kOneBuffer = 1000;  // raised to 8192: one buffer

class TempPages : public vostras_test::TempStoreTest {
protected:
    TempPageStore* open(size_t cache_bytes = 0) {
        TempPageStore* store = TempPageStore::init(&callbacks_, cache_bytes, nullptr);
        EXPECT_NE(store, nullptr);
        return store;
    }
    // Appends a page to the chain holding the tag.
    static void append(TempPageChain* chain, uint64_t tag) {
        ASSERT_TRUE(chain->appendNewPage());
        fill_page(chain->buffer(), tag);
        ASSERT_TRUE(chain->writeCurrent());
    }
    static std::string file_bytes(const char* name, int64_t offset, size_t count) {
        std::string all = testing_util::read_file(name);
        return (size_t)offset < all.size() ? all.substr((size_t)offset, count) : std::string();
    }
};

TEST_F(TempPages, CacheSizingAndQuotas) {
    struct Case {
        size_t bytes;
        int32_t buffers;
        int32_t quotas[TEMP_POOL_COUNT];
    };
    const Case cases[] = {
        {0, 127, {25, 38, 12, 25, 27}},
        {0x80000, 127, {25, 38, 12, 25, 27}},
        {1000, 1, {0, 0, 0, 0, 1}},
        {8192, 1, {0, 0, 0, 0, 1}},
        {8192 + 4124, 2, {0, 0, 0, 0, 2}},
        {100 + 4124 * 10, 10, {2, 3, 1, 2, 2}},
        {1 << 20, 254, {50, 76, 25, 50, 53}},
    };
    for (const Case& c : cases) {
        TempPageCache* cache = TempPageCache::create(&callbacks_, TEMP_POOL_PERCENTAGES, c.bytes, nullptr);
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(cache->bufferCount(), c.buffers) << c.bytes;
        for (int p = 0; p < TEMP_POOL_COUNT; ++p) EXPECT_EQ(cache->poolQuota(p), c.quotas[p]) << c.bytes << " " << p;
        TempPageCache::destroy(cache);
    }
}

// Writes (page, pool) in order into a two-buffer cache, then reads one page:
// which pages stay cached and which reached their file.
TEST_F(TempPages, PoolsAreFirstInFirstOutAndTheVictimIsTheLargestExcess) {
    struct Step {
        char op;  // 'w' write, 'r' read
        int32_t page;
        int pool;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::set<int32_t> cached;
        std::set<int32_t> on_file;
    };
    const Case cases[] = {
        // Both over quota 0 by one: the lower pool gives up its oldest.
        {"tie", {{'w', 1, 1}, {'w', 2, 2}, {'w', 3, 3}}, {2, 3}, {1}},
        {"largest excess", {{'w', 1, 1}, {'w', 2, 1}, {'w', 3, 2}}, {2, 3}, {1}},
        // A read hit does not move a page; rewriting one moves it to the tail.
        {"read hit stays", {{'w', 1, 1}, {'w', 2, 1}, {'r', 1, 1}, {'w', 3, 1}}, {2, 3}, {1}},
        {"rewrite moves", {{'w', 1, 1}, {'w', 2, 1}, {'w', 1, 1}, {'w', 3, 1}}, {1, 3}, {2}},
        // Pool 4 holds its quota of 2: no pool is over, pool 0 is empty, so
        // the next page goes straight to its file.
        {"bypass", {{'w', 1, 4}, {'w', 2, 4}, {'w', 3, 1}}, {1, 2}, {3}},
        // A page read from its file is cached clean in the reader's pool.
        {"clean insert", {{'w', 1, 4}, {'w', 2, 1}, {'w', 3, 1}, {'r', 2, 1}}, {1, 2}, {2, 3}},
    };
    for (const Case& c : cases) {
        TempPageStore* store = open(8192 + 4124);
        TempPageCache* cache = store->cache();
        uint8_t page[TEMP_PAGE_SIZE];
        for (const Step& s : c.steps) {
            if (s.op == 'w') {
                fill_page(page, (uint64_t)s.page);
                ASSERT_TRUE(cache->writePage(page, s.page, s.pool));
            } else {
                ASSERT_TRUE(cache->readPage(page, s.page, s.pool));
                EXPECT_TRUE(page_is(page, (uint64_t)s.page)) << c.what;
            }
        }
        std::set<int32_t> cached, on_file;
        for (int32_t p = 1; p <= 3; ++p) {
            if (cache->holds(p)) cached.insert(p);
            std::string bytes = file_bytes(cache->fileName(0), (int64_t)p * TEMP_PAGE_SIZE, TEMP_PAGE_SIZE);
            if (bytes.size() == (size_t)TEMP_PAGE_SIZE && page_is((const uint8_t*)bytes.data(), (uint64_t)p)) {
                on_file.insert(p);
            }
        }
        EXPECT_EQ(cached, c.cached) << c.what;
        EXPECT_EQ(on_file, c.on_file) << c.what;
        TempPageStore::destroy(store);
    }
}

TEST_F(TempPages, FirstPageNumbersAndTheSecondIndexPage) {
    TempPageStore* store = open();
    EXPECT_EQ(store->freeStack()->firstPage(), 0);
    TempPageChain* chain = store->createChain(TEMP_POOL_STREAMS);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->identity(), 1);
    EXPECT_EQ(chain->currentPage(), 2);
    EXPECT_EQ(chain->currentIndex(), 0);
    fill_page(chain->buffer(), 0);
    ASSERT_TRUE(chain->writeCurrent());
    for (int32_t i = 1; i < TempPageList::ENTRIES; ++i) append(chain, (uint64_t)i);
    EXPECT_EQ(store->pagesCreated(), 2 + TempPageList::ENTRIES);

    // The 1020th page needs a second index page: two new pages.
    append(chain, 1019);
    EXPECT_EQ(chain->pageCount(), 1020);
    EXPECT_EQ(chain->currentIndex(), 1019);
    EXPECT_EQ(store->pagesCreated(), 2 + TempPageList::ENTRIES + 2);
    EXPECT_EQ(store->stats().in_use, (uint32_t)(1 + 1 + 1020 + 1));

    // Dropping it frees the index page too, and the list reads on.
    const uint32_t released = store->stats().released;
    ASSERT_TRUE(chain->dropLastPage());
    EXPECT_EQ(store->stats().released, released + 2);
    EXPECT_EQ(store->freeStack()->count(), 2);
    EXPECT_EQ(chain->currentIndex(), 1018);
    EXPECT_TRUE(page_is(chain->buffer(), 1018));
    ASSERT_TRUE(chain->seek(0));
    EXPECT_TRUE(page_is(chain->buffer(), 0));
    EXPECT_FALSE(chain->seek(1019));
    EXPECT_EQ(chain->rewindList(), 1);
    store->destroyChain(chain);
    TempPageStore::destroy(store);
    EXPECT_TRUE(log().errors.empty());
}

TEST_F(TempPages, FilesAppearWhenAPageNumberNeedsThemAndGoWithTheStore) {
    EXPECT_EQ(tmp_files(), 0u);
    TempPageStore* store = open();
    // Page 0, the free-page stack's index page, needs the first file.
    EXPECT_EQ(tmp_files(), 1u);
    EXPECT_EQ(store->cache()->fileCount(), 1);
    struct stat st;
    ASSERT_EQ(stat(store->cache()->fileName(0), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::string(store->cache()->fileName(0)).rfind(tmp_.path() + "/_T", 0), 0u);

    // The last page number of the first file makes nothing new; the next
    // one makes the second file.
    const int32_t per_file = 1 << TEMP_FILE_PAGE_SHIFT;
    for (int32_t p = 1; p < per_file; ++p) ASSERT_EQ(store->allocatePage(), p);
    EXPECT_EQ(tmp_files(), 1u);
    ASSERT_EQ(store->allocatePage(), per_file);
    EXPECT_EQ(tmp_files(), 2u);
    TempPageStore::destroy(store);
    EXPECT_EQ(tmp_files(), 0u);

    // The prefix names the files.
    TempPageStore* named = TempPageStore::init(&callbacks_, 0, "CVSY");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(std::string(named->cache()->fileName(0)).rfind(tmp_.path() + "/CVSY", 0), 0u);
    TempPageStore::destroy(named);
    EXPECT_EQ(tmp_files(), 0u);
}

TEST_F(TempPages, AFreedPageIsNeverWrittenAndComesBackFirst) {
    TempPageStore* store = open();
    const int32_t page = store->allocatePage();
    uint8_t buffer[TEMP_PAGE_SIZE];
    fill_page(buffer, 77);
    ASSERT_TRUE(store->cache()->writePage(buffer, page, TEMP_POOL_REGISTERED));
    EXPECT_TRUE(store->cache()->isDirty(page));
    store->freePage(page);
    EXPECT_FALSE(store->cache()->holds(page));
    EXPECT_EQ(store->allocatePage(), page);
    // Nothing of it reached the file.
    EXPECT_EQ(file_bytes(store->cache()->fileName(0), (int64_t)page * TEMP_PAGE_SIZE, TEMP_PAGE_SIZE), "");
    store->freePage(page);
    TempPageStore::destroy(store);
}

// Pages are moved with explicit offsets: the descriptor's own position,
// moved anywhere between writes, decides nothing.
TEST_F(TempPages, PagesLandAtTheirOwnOffsets) {
    TempPageStore* store = open(kOneBuffer);
    TempPageCache* cache = store->cache();
    const int fd = cache->fileDescriptor(0);
    std::vector<int32_t> pages;
    for (int i = 0; i < 40; ++i) pages.push_back(store->allocatePage());
    std::mt19937 rng(5);
    uint8_t buffer[TEMP_PAGE_SIZE];
    for (int round = 0; round < 3; ++round) {
        for (int32_t p : pages) {
            ASSERT_GE(lseek(fd, (off_t)(rng() % (64 * TEMP_PAGE_SIZE)), SEEK_SET), 0);
            fill_page(buffer, (uint64_t)p * 10 + round);
            // One buffer: each write sends the page before it to its file.
            ASSERT_TRUE(cache->writePage(buffer, p, TEMP_POOL_STREAMS));
        }
    }
    // All but the last page, still in the buffer, went to the file.
    for (size_t i = 0; i + 1 < pages.size(); ++i) {
        const int32_t p = pages[i];
        const std::string bytes = file_bytes(cache->fileName(0), (int64_t)p * TEMP_PAGE_SIZE, TEMP_PAGE_SIZE);
        ASSERT_EQ(bytes.size(), (size_t)TEMP_PAGE_SIZE) << p;
        EXPECT_TRUE(page_is((const uint8_t*)bytes.data(), (uint64_t)p * 10 + 2)) << p;
        ASSERT_GE(lseek(fd, (off_t)(rng() % (64 * TEMP_PAGE_SIZE)), SEEK_SET), 0);
        ASSERT_TRUE(cache->readPage(buffer, p, TEMP_POOL_STREAMS));
        EXPECT_TRUE(page_is(buffer, (uint64_t)p * 10 + 2)) << p;
    }
    for (int32_t p : pages) store->freePage(p);
    TempPageStore::destroy(store);
    EXPECT_TRUE(log().errors.empty());
}

// A chain of 3000 pages given back at once grows the free-page stack past
// one index page while it takes no page from anywhere: freed pages become
// its index pages. A second chain of the same size then comes wholly from
// the stack, its emptied index pages included, and no number is new.
TEST_F(TempPages, TheFreePageStackGrowsFromWhatIsFreed) {
    constexpr int32_t kPages = 3000;
    for (size_t cache_bytes : {kOneBuffer, size_t{0}}) {
        clear_log();
        callbacks_.statistics = 1;
        TempPageStore* store = open(cache_bytes);
        TempPageChain* first = store->createChain(TEMP_POOL_STREAMS);
        ASSERT_NE(first, nullptr);
        fill_page(first->buffer(), 0);
        ASSERT_TRUE(first->writeCurrent());
        for (int32_t i = 1; i < kPages; ++i) append(first, (uint64_t)i);
        const int32_t created = store->pagesCreated();
        EXPECT_EQ(created, 1 + 3 + kPages);  // page 0, three index pages, the data

        store->destroyChain(first);
        EXPECT_EQ(store->pagesCreated(), created);
        TempPageList* stack = store->freeStack();
        EXPECT_EQ(stack->indexPages(), 3);
        EXPECT_EQ(stack->count(), kPages + 3 - 2);

        TempPageChain* second = store->createChain(TEMP_POOL_ROWS);
        ASSERT_NE(second, nullptr);
        std::set<int32_t> seen{second->currentPage(), second->identity()};
        fill_page(second->buffer(), 100000);
        ASSERT_TRUE(second->writeCurrent());
        for (int32_t i = 1; i < kPages; ++i) {
            append(second, 100000 + (uint64_t)i);
            EXPECT_TRUE(seen.insert(second->currentPage()).second) << "page handed out twice";
        }
        EXPECT_EQ(store->pagesCreated(), created);
        EXPECT_EQ(stack->count(), 0);
        EXPECT_EQ(stack->indexPages(), 1);
        for (int32_t i = 0; i < kPages; i += 97) {
            ASSERT_TRUE(second->seek(i));
            EXPECT_TRUE(page_is(second->buffer(), 100000 + (uint64_t)i)) << i;
        }
        store->destroyChain(second);
        TempPageStore::destroy(store);
        ASSERT_EQ(log().infos.size(), 4u);
        // Page 0, both chains with their index pages, and the freed pages
        // that served the stack as index pages, two each time a chain went.
        const std::string total = std::to_string(1 + 2 * (kPages + 3) + 2 * 2);
        EXPECT_EQ(log().infos[0], id_text(8018, {total}));
        EXPECT_EQ(log().infos[1], id_text(8019, {total}));
        EXPECT_EQ(log().infos[2], id_text(8020, {"0"}));
        EXPECT_TRUE(log().errors.empty()) << log().errors[0];
    }
}

TEST_F(TempPages, StatisticsWhenDestroyed) {
    struct Case {
        int32_t statistics;
        int kept;  // pages left allocated
        std::vector<std::string> infos;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {0, 0, {}, {}},
        {0, 1, {}, {}},
        // page 0, a chain's index page and first page, one more page
        {1, 0, {id_text(8018, {"4"}), id_text(8019, {"4"}), id_text(8020, {"0"}), id_text(8023, {"4"})}, {}},
        {1, 1,
         {id_text(8018, {"4"}), id_text(8019, {"3"}), id_text(8020, {"1"}), id_text(8023, {"4"})},
         {id_text(8024, {"1"})}},
    };
    for (const Case& c : cases) {
        clear_log();
        callbacks_.statistics = c.statistics;
        TempPageStore* store = open();
        TempPageChain* chain = store->createChain(TEMP_POOL_STREAMS);
        const int32_t single = store->allocatePage();
        store->destroyChain(chain);
        if (c.kept == 0) store->freePage(single);
        TempPageStore::destroy(store);
        EXPECT_EQ(log().infos, c.infos);
        EXPECT_EQ(log().errors, c.errors);
    }
}

// ---- The model ---------------------------------------------------------------------------------

// Random work on chains in every pool and on single pages, every page read
// checked against what was written last, no page number held twice, and the
// counts balanced at the end.
class ChainModel {
public:
    ChainModel(TempPageStore* store, uint32_t seed) : store_(store), rng_(seed) {}

    void run(int steps) {
        for (int pool = 0; pool < TEMP_POOL_COUNT; ++pool) {
            for (int k = 0; k < 2; ++k) create(pool);
        }
        for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) one_step();
        for (Chain& c : chains_) {
            release(c);
            store_->destroyChain(c.chain);
        }
        for (auto& [page, tag] : singles_) {
            (void)tag;
            store_->freePage(page);
        }
        chains_.clear();
        singles_.clear();
        held_.clear();
    }

private:
    struct Chain {
        TempPageChain* chain;
        std::vector<int32_t> pages;
        std::vector<uint64_t> tags;
    };

    uint64_t next_tag() { return ++tag_; }

    void hold(int32_t page) { EXPECT_TRUE(held_.insert(page).second) << "page " << page << " handed out twice"; }
    void release(Chain& c) {
        for (int32_t p : c.pages) held_.erase(p);
        held_.erase(c.chain->identity());
    }

    void create(int pool) {
        TempPageChain* chain = store_->createChain(pool);
        ASSERT_NE(chain, nullptr);
        Chain c{chain, {}, {}};
        hold(chain->identity());
        adopt_current(c);
        chains_.push_back(std::move(c));
    }

    // The chain's new current page gets a tag of its own.
    void adopt_current(Chain& c) {
        hold(c.chain->currentPage());
        const uint64_t tag = next_tag();
        fill_page(c.chain->buffer(), tag);
        ASSERT_TRUE(c.chain->writeCurrent());
        c.pages.push_back(c.chain->currentPage());
        c.tags.push_back(tag);
    }

    void check_current(const Chain& c, size_t index) {
        ASSERT_EQ(c.chain->currentIndex(), (int32_t)index);
        ASSERT_EQ(c.chain->currentPage(), c.pages[index]);
        EXPECT_TRUE(page_is(c.chain->buffer(), c.tags[index]))
            << "page " << c.pages[index] << " holds " << tag_of(c.chain->buffer()) << " not " << c.tags[index];
    }

    void one_step() {
        Chain& c = chains_[rng_() % chains_.size()];
        const size_t n = c.pages.size();
        switch (rng_() % 12) {
        case 0:
        case 1:
        case 2: {
            // Long chains now and then, past an index page.
            const int count = rng_() % 20 == 0 ? 600 : 1;
            for (int i = 0; i < count; ++i) {
                ASSERT_TRUE(c.chain->appendNewPage());
                adopt_current(c);
            }
            break;
        }
        case 3:
        case 4: {
            const size_t i = rng_() % (n + 2);
            const bool inside = i < n;
            ASSERT_EQ(c.chain->seek((int32_t)i), inside);
            if (inside) check_current(c, i);
            break;
        }
        case 5:
            ASSERT_TRUE(c.chain->seekLast());
            if (n >= 2) check_current(c, n - 1);
            break;
        case 6:
            if (n > 0) {
                // Rewrite a page in place.
                const size_t i = rng_() % n;
                ASSERT_TRUE(c.chain->seek((int32_t)i));
                c.tags[i] = next_tag();
                fill_page(c.chain->buffer(), c.tags[i]);
                ASSERT_TRUE(c.chain->writeCurrent());
            }
            break;
        case 7: {
            const int count = rng_() % 10 == 0 ? 300 : 1;
            for (int k = 0; k < count && !c.pages.empty(); ++k) {
                ASSERT_TRUE(c.chain->dropLastPage());
                held_.erase(c.pages.back());
                c.pages.pop_back();
                c.tags.pop_back();
                if (!c.pages.empty()) {
                    check_current(c, c.pages.size() - 1);
                } else {
                    EXPECT_EQ(c.chain->currentPage(), -1);
                }
            }
            if (c.pages.empty()) {
                EXPECT_FALSE(c.chain->dropLastPage());
            }
            break;
        }
        case 8:
            if (rng_() % 4 == 0) {
                release(c);
                c.pages.clear();
                c.tags.clear();
                ASSERT_TRUE(c.chain->reset());
                hold(c.chain->identity());
                adopt_current(c);
            }
            break;
        case 9: {
            // A single page, as the blob manager uses them.
            const int32_t page = store_->allocatePage();
            ASSERT_GE(page, 0);
            hold(page);
            const uint64_t tag = next_tag();
            uint8_t buffer[TEMP_PAGE_SIZE];
            fill_page(buffer, tag);
            ASSERT_TRUE(store_->cache()->writePage(buffer, page, TEMP_POOL_REGISTERED));
            singles_[page] = tag;
            break;
        }
        case 10:
            if (!singles_.empty()) {
                auto it = std::next(singles_.begin(), (long)(rng_() % singles_.size()));
                uint8_t buffer[TEMP_PAGE_SIZE];
                ASSERT_TRUE(store_->cache()->readPage(buffer, it->first, TEMP_POOL_REGISTERED));
                EXPECT_TRUE(page_is(buffer, it->second)) << "single page " << it->first;
                if (rng_() % 2 == 0) {
                    store_->freePage(it->first);
                    held_.erase(it->first);
                    singles_.erase(it);
                }
            }
            break;
        default:
            // Every page of a chain, in order.
            for (size_t i = 0; i < n; ++i) {
                ASSERT_TRUE(c.chain->seek((int32_t)i));
                check_current(c, i);
            }
            break;
        }
    }

    TempPageStore* store_;
    std::mt19937 rng_;
    std::vector<Chain> chains_;
    std::map<int32_t, uint64_t> singles_;
    std::set<int32_t> held_;
    uint64_t tag_ = 0;
};

TEST_F(TempPages, ModelOfRandomChainWork) {
    const int steps = testing_util::loop_count(3000, 200000);
    for (size_t cache_bytes : {kOneBuffer, size_t{0}}) {
        for (uint32_t seed : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << "cache " << cache_bytes << " seed " << seed);
            clear_log();
            callbacks_.statistics = 1;
            TempPageStore* store = open(cache_bytes);
            ChainModel(store, seed).run(steps);
            // Users gave everything back: only the stack's index pages are
            // still in use.
            EXPECT_EQ(store->stats().in_use, (uint32_t)store->freeStack()->indexPages());
            EXPECT_EQ(store->stats().allocated, store->stats().released + store->stats().in_use);
            TempPageStore::destroy(store);
            EXPECT_TRUE(log().errors.empty()) << log().errors[0];
            ASSERT_EQ(log().infos.size(), 4u);
            EXPECT_EQ(log().infos[0].substr(9), log().infos[1].substr(9));
            EXPECT_EQ(tmp_files(), 0u);
        }
    }
}

}  // namespace

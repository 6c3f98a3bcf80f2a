// The page layer's failures: each reports its message, reaches the fatal
// handler with its code (under the error trap, RunUnderErrorTrap returns
// it; without a trap the call fails and returns), and the store is then
// destroyed with nothing left behind: no file in the folder, no memory
// (AddressSanitizer's leak check at exit). Too many files, a folder that
// cannot hold files, a file cut short under the cache, pages without a
// file, writes past the file-size limit in a child process, and every
// allocation failing in turn.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/temp_store_rig.h"
#include "vostras/temp_page.h"
#include "vostras/temp_row_store.h"

using vostras_test::fill_page;
using vostras_test::id_text;
using vostras_test::trapped;

namespace {

constexpr size_t kOneBuffer = 1000;

class TempPageFailures : public vostras_test::TempStoreTest {
protected:
    // The text of a system error as the test resources give it.
    std::string errno_text(int error) {
        char text[256];
        ut_msg_errno_text(callbacks_.catalog, error, text, sizeof text);
        return text;
    }
    bool starts(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }
};

TEST_F(TempPageFailures, MoreThanAHundredFiles) {
    TempPageStore* store = TempPageStore::init(&callbacks_, 0, nullptr);
    ASSERT_NE(store, nullptr);
    // The last page number that has a file: its file comes out of order.
    EXPECT_TRUE(store->cache()->ensureFile(TEMP_PAGE_LIMIT - 1));
    EXPECT_EQ(tmp_files(), 2u);
    for (bool under_trap : {true, false}) {
        clear_log();
        if (under_trap) {
            EXPECT_EQ(trapped([&] { (void)store->cache()->ensureFile(TEMP_PAGE_LIMIT); }), TEMP_FATAL_FILE);
        } else {
            EXPECT_FALSE(store->cache()->ensureFile(TEMP_PAGE_LIMIT));
        }
        EXPECT_EQ(log().errors, std::vector<std::string>{id_text(7986, {"100"})});
        EXPECT_EQ(log().fatal_codes, std::vector<int>{TEMP_FATAL_FILE});
    }
    TempPageStore::destroy(store);
    EXPECT_EQ(tmp_files(), 0u);
}

TEST_F(TempPageFailures, AFolderThatCannotHoldTheFiles) {
    testing_util::write_file(tmp_.file("plain"), "x");
    struct Case {
        std::string dir;
        int error;
    };
    const Case cases[] = {{tmp_.file("missing"), ENOENT}, {tmp_.file("plain"), ENOTDIR}};
    for (const Case& c : cases) {
        vostras_test::TmpDirEnv env(c.dir);
        for (bool under_trap : {true, false}) {
            clear_log();
            TempPageStore* store = nullptr;
            if (under_trap) {
                EXPECT_EQ(trapped([&] { store = TempPageStore::init(&callbacks_, 0, nullptr); }), TEMP_FATAL_FILE);
            } else {
                store = TempPageStore::init(&callbacks_, 0, nullptr);
            }
            EXPECT_EQ(store, nullptr);
            ASSERT_EQ(log().errors.size(), 1u) << c.dir;
            // The kind-3 report: the file name, then the system's reason.
            const std::string& text = log().errors[0];
            EXPECT_TRUE(starts(text, "ID 5377: " + c.dir + "/_T")) << text;
            EXPECT_EQ(text.substr(text.find('|') + 1), errno_text(c.error));
            EXPECT_EQ(log().fatal_codes, std::vector<int>{TEMP_FATAL_FILE});
        }
    }
    EXPECT_EQ(tmp_files(), 1u);  // "plain"
}

// The file under a one-buffer cache loses what was sent to it: the next
// read of such a page is short.
TEST_F(TempPageFailures, AFileCutShortUnderTheCache) {
    for (bool under_trap : {true, false}) {
        clear_log();
        TempPageStore* store = TempPageStore::init(&callbacks_, kOneBuffer, nullptr);
        ASSERT_NE(store, nullptr);
        TempPageChain* chain = store->createChain(TEMP_POOL_STREAMS);
        fill_page(chain->buffer(), 1);
        ASSERT_TRUE(chain->writeCurrent());
        ASSERT_TRUE(chain->appendNewPage());
        fill_page(chain->buffer(), 2);
        ASSERT_TRUE(chain->writeCurrent());
        ASSERT_EQ(ftruncate(store->cache()->fileDescriptor(0), 0), 0);
        if (under_trap) {
            EXPECT_EQ(trapped([&] { (void)chain->seek(0); }), TEMP_FATAL_FILE);
        } else {
            EXPECT_FALSE(chain->seek(0));
            EXPECT_EQ(chain->currentPage(), -1);
        }
        EXPECT_EQ(log().errors, std::vector<std::string>{id_text(5442, {errno_text(EIO)})});
        EXPECT_EQ(log().fatal_codes, std::vector<int>{TEMP_FATAL_FILE});
        store->destroyChain(chain);
        TempPageStore::destroy(store);
        EXPECT_EQ(tmp_files(), 0u);
    }
}

// Page numbers past the files the store made: the cache reports a page it
// has no file for instead of writing or reading anywhere.
TEST_F(TempPageFailures, PagesWithoutAFile) {
    const int32_t far = 1 << TEMP_FILE_PAGE_SHIFT;  // the second file's first page
    uint8_t page[TEMP_PAGE_SIZE];
    fill_page(page, 9);
    struct Case {
        const char* what;
        std::function<bool(TempPageCache*)> action;
        std::string error;
    };
    const std::vector<Case> cases = {
        // Cached first; sent to the file when the next page needs the buffer.
        {"evicted",
         [&](TempPageCache* c) { return c->writePage(page, far, 1) && c->writePage(page, far + 1, 1); },
         id_text(5607, {errno_text(EBADF)})},
        // Pool 4 holds the only buffer within its quota: straight to the file.
        {"bypassing",
         [&](TempPageCache* c) { return c->writePage(page, 1, 4) && c->writePage(page, far, 1); },
         id_text(5607, {errno_text(EBADF)})},
        {"read", [&](TempPageCache* c) { return c->readPage(page, far, 1); }, id_text(5442, {errno_text(EBADF)})},
        // No file can hold these at all.
        {"negative", [&](TempPageCache* c) { return c->writePage(page, -1, 1); }, ""},
        {"beyond", [&](TempPageCache* c) { return c->readPage(page, TEMP_PAGE_LIMIT, 1); }, ""},
        {"pool", [&](TempPageCache* c) { return c->writePage(page, 1, TEMP_POOL_COUNT); }, ""},
    };
    for (const Case& c : cases) {
        for (bool under_trap : {true, false}) {
            clear_log();
            TempPageStore* store = TempPageStore::init(&callbacks_, kOneBuffer, nullptr);
            ASSERT_NE(store, nullptr);
            const int want = c.error.empty() ? TEMP_FATAL_FAILED : TEMP_FATAL_FILE;
            if (under_trap) {
                EXPECT_EQ(trapped([&] { (void)c.action(store->cache()); }), want) << c.what;
            } else {
                EXPECT_FALSE(c.action(store->cache())) << c.what;
            }
            // Without a trap a failed eviction is followed by the page's own
            // write straight to the file, which fails the same way.
            const size_t reports = c.error.empty() ? 0 : under_trap ? 1 : log().errors.size();
            EXPECT_EQ(log().errors, std::vector<std::string>(reports, c.error)) << c.what;
            EXPECT_EQ(log().fatal_codes, std::vector<int>(std::max<size_t>(reports, 1), want)) << c.what;
            TempPageStore::destroy(store);
        }
    }
    EXPECT_EQ(tmp_files(), 0u);
}

// In a child whose files may not grow past five pages (SIGXFSZ ignored, so
// the write fails with EFBIG): the page that would pass it is reported with
// its file and the system's reason, the trap returns 3, and the store is
// still destroyed whole. The child's findings come back as bits of its exit
// status.
TEST_F(TempPageFailures, WritesPastTheFileSizeLimit) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int bad = 0;
        const rlimit limit{5 * TEMP_PAGE_SIZE, 5 * TEMP_PAGE_SIZE};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
        signal(SIGXFSZ, SIG_IGN);
        TempPageStore* store = TempPageStore::init(&callbacks_, kOneBuffer, nullptr);
        if (store == nullptr) _exit(101);
        TempPageChain* chain = nullptr;
        const int result = trapped([&] {
            chain = store->createChain(TEMP_POOL_STREAMS);
            // One buffer: every write sends the page before it to the file,
            // pages 2, 3, 4, ... at their offsets.
            for (uint64_t i = 0; i < 10; ++i) {
                fill_page(chain->buffer(), i);
                (void)chain->writeCurrent();
                (void)chain->appendNewPage();
            }
        });
        if (result != TEMP_FATAL_FILE) bad |= 1;
        const std::string name = store->cache()->fileName(0);
        const std::vector<std::string> want{id_text(5606, {name, errno_text(EFBIG)})};
        if (log().errors != want) bad |= 2;
        if (log().fatal_codes != std::vector<int>{TEMP_FATAL_FILE}) bad |= 4;
        if (chain == nullptr) bad |= 8;
        store->destroyChain(chain);
        TempPageStore::destroy(store);
        if (access(name.c_str(), F_OK) == 0 || tmp_files() != 0) bad |= 16;
        _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Everything a tool run does with the store, with its n-th allocation
// failing, for every n until the run succeeds: the handler gets 4 and
// nothing else is reported. Under the trap the run stops there; without
// one every call fails cleanly and the run stops at the first failure. The
// owner then destroys what it holds.
TEST_F(TempPageFailures, EachAllocationFailingInTurn) {
    struct Owner {
        TempPageStore* store = nullptr;
        TempPageChain* chain = nullptr;
        TempRowStore* rows = nullptr;
    };
    // False at the first call that failed (only without a trap).
    auto work = [&](Owner& o) -> bool {
        o.store = TempPageStore::init(&callbacks_, kOneBuffer, nullptr);
        if (o.store == nullptr) return false;
        o.chain = o.store->createChain(TEMP_POOL_STREAMS);
        if (o.chain == nullptr) return false;
        for (uint64_t i = 0; i < 3; ++i) {
            fill_page(o.chain->buffer(), i);
            if (!o.chain->writeCurrent() || !o.chain->appendNewPage()) return false;
        }
        o.rows = TempRowStore::create(o.store);
        if (o.rows == nullptr) return false;
        const std::string data(5000, 'r');
        TempRowEntry entry;
        entry.length = (uint32_t)data.size();
        entry.data = (const uint8_t*)data.data();
        TempRowPosition at;
        if (!o.rows->appendEntry(entry, &at)) return false;
        TempRowEntry back;
        if (!o.rows->readAt(at, &back) || !back.owns_data) return false;
        if (!o.chain->reset()) return false;
        o.store->destroyChain(o.chain);
        o.chain = nullptr;
        return true;
    };
    for (bool under_trap : {true, false}) {
        for (int n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << (under_trap ? "trapped" : "untrapped") << ", allocation " << n);
            clear_log();
            Owner o;
            int result = 0;
            bool reached = false;
            {
                vostras_test::NthAllocation failing(n);
                if (under_trap) result = trapped([&] { (void)work(o); });
                else result = work(o) ? 0 : -1;
                reached = failing.reached();
            }
            delete o.rows;
            if (o.chain != nullptr) o.store->destroyChain(o.chain);
            TempPageStore::destroy(o.store);
            EXPECT_EQ(tmp_files(), 0u);
            if (!reached) {
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(log().fatal_codes.empty());
                break;
            }
            ASSERT_EQ(log().fatal_codes.size(), 1u);
            // A cache that could not be made is a failed store operation.
            const int code = log().fatal_codes[0];
            EXPECT_TRUE(code == TEMP_FATAL_MEMORY || code == TEMP_FATAL_FAILED) << code;
            EXPECT_EQ(result, under_trap ? code : -1);
            EXPECT_TRUE(log().errors.empty()) << log().errors[0];
            ASSERT_LT(n, 200);
        }
    }
}

}  // namespace

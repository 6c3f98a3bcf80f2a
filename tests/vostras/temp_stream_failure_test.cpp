// The record streams' failures: a tool run over the store (open, a plain
// and a registered stream written over pages, groups, units, replays both
// ways, reads, deleted marks, a discard, a reset) with its n-th allocation
// failing, for every n until it succeeds; and page writes past the file-size
// limit in a child process. Each ends at the error trap with the handler's
// code (without a trap, the calls fail and return), and the store then
// closes with no file left and no memory leaked.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/temp_stream_rig.h"

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

using vostras_test::Collector;
using vostras_test::collect;
using vostras_test::id_text;
using vostras_test::record_bytes;
using vostras_test::trapped;

namespace {

constexpr size_t kOneBuffer = 1000;

bool leaks_found() { return __lsan_do_recoverable_leak_check != nullptr && __lsan_do_recoverable_leak_check() != 0; }

class StreamFailures : public vostras_test::TempStoreTest {
protected:
    struct Owner {
        TempStore store{};
        TempStream* plain = nullptr;
        TempStream* registered = nullptr;
    };

    static bool add(TempStream* s, const std::string& bytes, uint8_t type = 1) {
        return s->beginRecord(type, 0, 0) == 1 && s->appendBytes(bytes.data(), (uint32_t)bytes.size()) == 1;
    }

    // False at the first call that failed (only without a trap).
    static bool work(Owner& o, bool reverse) {
        if (o.store.open(ToolMessages(), vostras_test::log_error, vostras_test::log_error, vostras_test::log_info,
                         vostras_test::log_fatal, nullptr, 0, 1, reverse ? 1 : 0, kOneBuffer, nullptr) != 1) {
            return false;
        }
        o.plain = o.store.createStream(TEMP_POOL_STREAMS);
        if (o.plain == nullptr) return false;
        o.registered = o.store.createRegisteredStream(5, -1);
        if (o.registered == nullptr) return false;
        if (!add(o.plain, "first") || !add(o.plain, record_bytes(1, 10000))) return false;
        o.plain->markUnitStart();
        if (o.plain->setGrouping(true) != 1 || !add(o.plain, record_bytes(2, 5000)) || !add(o.plain, "member") ||
            o.plain->setGrouping(false) != 1) {
            return false;
        }
        if (!add(o.registered, record_bytes(3, 6000))) return false;
        Collector c;
        if (o.plain->replay(0, 0, 0, collect, &c, nullptr) != 1) return false;
        if (o.store.replayStream((uint32_t)o.registered->identity(), collect, &c, nullptr) != 1) return false;
        if (o.plain->readRecordAt(TempRecordPosition{0, 2}, nullptr, nullptr) != 1) return false;
        if (o.plain->markRecordDeleted(TempRecordPosition{0, 2}, 1) != 1) return false;
        if (o.plain->discardLastRecords(1) != 1 || o.plain->reset() != 1) return false;
        if (!add(o.plain, "again") || o.plain->finish() != 1) return false;
        TempStream::destroy(o.plain);
        o.plain = nullptr;
        return true;
    }

    static void close(Owner& o) {
        (void)TempStream::discard(o.plain);
        o.plain = nullptr;
        o.store.close();
    }
};

TEST_F(StreamFailures, EachAllocationFailingInTurn) {
    for (bool reverse : {false, true}) {
        for (bool under_trap : {true, false}) {
            for (int n = 1;; ++n) {
                SCOPED_TRACE(testing::Message() << (reverse ? "reverse" : "forward") << (under_trap ? ", trapped" : "")
                                                << ", allocation " << n);
                clear_log();
                Owner o;
                int result = 0;
                bool reached = false;
                {
                    vostras_test::NthAllocation failing(n);
                    if (under_trap) result = trapped([&] { (void)work(o, reverse); });
                    else result = work(o, reverse) ? 0 : -1;
                    reached = failing.reached();
                }
                close(o);
                EXPECT_EQ(tmp_files(), 0u);
                EXPECT_EQ(o.store.callbacks, nullptr);
                EXPECT_TRUE(log().errors.empty()) << log().errors[0];
                if (!reached) {
                    EXPECT_EQ(result, 0);
                    EXPECT_TRUE(log().fatal_codes.empty());
                    break;
                }
                ASSERT_EQ(log().fatal_codes.size(), 1u);
                // Only the page cache that cannot be made is a failed
                // operation; every other allocation is out of memory.
                const int code = log().fatal_codes[0];
                EXPECT_TRUE(code == TEMP_FATAL_MEMORY || code == TEMP_FATAL_FAILED) << code;
                EXPECT_EQ(result, under_trap ? code : -1);
                ASSERT_LT(n, 300);
            }
        }
    }
    EXPECT_FALSE(leaks_found());
}

// In a child whose files may not grow past five pages (SIGXFSZ ignored, so
// the write fails with EFBIG): the page that passes it is reported with its
// file and the system's reason, the trap returns 3, and the store closes
// whole. The child's findings come back as bits of its exit status.
TEST_F(StreamFailures, PageWritesPastTheFileSizeLimit) {
    struct Case {
        const char* what;
        bool registered;
        bool reverse;
    };
    const Case cases[] = {{"plain stream", false, false}, {"registered stream", true, false},
                          {"plain stream, reverse store", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int bad = 0;
            const rlimit limit{5 * TEMP_PAGE_SIZE, 5 * TEMP_PAGE_SIZE};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
            signal(SIGXFSZ, SIG_IGN);
            clear_log();
            Owner o;
            std::string name;
            const int result = trapped([&] {
                if (o.store.open(ToolMessages(), vostras_test::log_error, vostras_test::log_error,
                                 vostras_test::log_info, vostras_test::log_fatal, nullptr, 0, 0, c.reverse ? 1 : 0,
                                 kOneBuffer, nullptr) != 1) {
                    return;
                }
                name = o.store.pages->cache()->fileName(0);
                TempStream* s = c.registered ? (o.registered = o.store.createRegisteredStream(1, 2))
                                             : (o.plain = o.store.createStream(TEMP_POOL_STREAMS));
                for (uint32_t i = 0; i < 20; ++i) {
                    (void)add(s, record_bytes(i, 3000));
                    Collector collected;
                    (void)s->replay(0, 0, 0, collect, &collected, nullptr);
                }
            });
            if (result != TEMP_FATAL_FILE) bad |= 1;
            char reason[256];
            ut_msg_errno_text(ToolMessages(), EFBIG, reason, sizeof reason);
            if (log().errors != std::vector<std::string>{id_text(5606, {name, reason})}) bad |= 2;
            if (log().fatal_codes != std::vector<int>{TEMP_FATAL_FILE}) bad |= 4;
            close(o);
            if (name.empty() || access(name.c_str(), F_OK) == 0 || tmp_files() != 0) bad |= 8;
            if (leaks_found()) bad |= 16;
            _exit(bad);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace

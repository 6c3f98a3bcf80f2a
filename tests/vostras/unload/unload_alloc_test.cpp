// Every allocation of create, openCursor and fetch failing in turn, each
// run in a forked child of its own (tests/esql/fail_loop.h) that connects
// first: each run ends reported, with nothing leaked (the child's leak
// check) and nothing written outside a block (ASan); a fetch whose cut
// column cannot grow ends through the trap instead of answering "no more
// rows". The client's own exhaustion ends a child by design (exit 1).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "tests/cmdseq/fail_at.h"
#include "tests/esql/fail_loop.h"
#include "tests/vostras/unload/unload_rig.h"

namespace unload_test {
namespace {

// A child's verdicts beside the loop's own codes (fail_loop.h).
enum Verdict : int {
    kWhole = 0,         // the operation went through
    kReportedSql = 2,   // 5451: a client call failed
    kReportedMemory = 3,  // 5524
    kReportedColumns = 4,  // 5408
    kReportedStart = 5,    // 6321
    kWrong = 10,        // anything else
};

int verdict_of(const std::vector<std::string>& r) {
    if (r.size() != 1) return kWrong;
    if (r[0].rfind("ID 5451:", 0) == 0) return kReportedSql;
    if (r[0].rfind("ID 5524:", 0) == 0) return kReportedMemory;
    if (r[0].rfind("ID 5408:", 0) == 0) return kReportedColumns;
    if (r[0] == id_text(6321)) return kReportedStart;
    return kWrong;
}

class UnloadAlloc : public UnloadTest {
protected:
    UnloadConnection* child_connect() {
        return UnloadConnection::create(vostras_test::record_text, record_echo, 0, server().dba().c_str(), 0);
    }
    static std::set<int> distinct(const std::vector<int>& codes) { return {codes.begin(), codes.end()}; }
};

// How many allocations the client's start takes, counted in a child (the
// parent keeps the client unstarted for the children it forks).
int client_start_allocations() {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        static int calls = 0;
        static const ut_sys_allocator counting = {[](size_t n) { return ++calls, malloc(n); },
                                                  [](void* b, size_t n) { return ++calls, realloc(b, n); }};
        SQLCA ca{};
        ut_alloc_set_system(&counting);
        const int started = db_init(&ca);
        ut_alloc_set_system(nullptr);
        const int n = started == 1 && ca.code == 0 ? calls : 0;
        (void)db_fini(&ca);
        if (write(fds[1], &n, sizeof n) != sizeof n) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    int n = 0;
    if (read(fds[0], &n, sizeof n) != sizeof n) n = 0;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return n;
}

// The record, the client's start, the string's copy and the get-data
// descriptor come before the connect, whose allocations are the client's
// (its own loops cover them): the record, one of the start's, the copy and
// the descriptor fail in turn, and then the first of the bulk read's text,
// which leaves the caller's text to connect with, whole.
TEST_F(UnloadAlloc, CreateWithItsAllocationsFailing) {
    start();
    const std::string text = server().dba();
    const int start_allocations = client_start_allocations();
    ASSERT_GT(start_allocations, 2);
    const int kFailing[] = {1, 3, start_allocations + 2, start_allocations + 3, start_allocations + 4};
    constexpr int kRuns = sizeof kFailing / sizeof kFailing[0];
    const auto codes = esqltest::each_failed_allocation(kRuns + 2, [&](int at) {
        if (at > kRuns) return esqltest::kNotReached;
        UnloadConnection* c = nullptr;
        {
            cmdseq_test::FailAt fail(kFailing[at - 1]);
            c = UnloadConnection::create(vostras_test::record_text, record_echo, 0, text.c_str(), 1);
            if (!fail.reached()) {
                UnloadConnection::destroy(c);
                return int(kWrong);
            }
        }
        const auto r = reports();
        if (c != nullptr) {
            UnloadConnection::destroy(c);
            return r.empty() ? int(kWhole) : int(kWrong);
        }
        return verdict_of(r);
    });
    const std::vector<int> kExpected = {kReportedMemory, kReportedStart, kReportedMemory, kReportedMemory, kWhole};
    EXPECT_EQ(codes, kExpected);
}

TEST_F(UnloadAlloc, OpenWithEachAllocationFailing) {
    start();
    sql("CREATE TABLE t (a INT, b VARCHAR(20), c LONG BINARY)");
    sql("INSERT INTO t VALUES (1, 'one', x'01')");
    const auto codes = esqltest::each_failed_allocation(testing_util::loop_count(2000, 4000), [&](int at) {
        UnloadConnection* c = child_connect();
        if (c == nullptr) return int(kWrong);
        int opened = 0;
        int status = 0;
        {
            cmdseq_test::FailAt fail(at);
            status = trapped([&] { opened = c->openCursor(UNLOAD_CURSOR_TABLES, "SELECT a, b, c FROM t"); });
            if (!fail.reached()) {
                UnloadConnection::destroy(c);
                return esqltest::kNotReached;
            }
        }
        int code = verdict_of(reports());
        if (status == 0 && opened == 1) {
            code = c->fetch(UNLOAD_CURSOR_TABLES) == 1 && strcmp(c->columnText(UNLOAD_CURSOR_TABLES, 1), "one") == 0
                       ? int(kWhole)
                       : int(kWrong);
        } else if (status != 1 || c->isOpen(UNLOAD_CURSOR_TABLES)) {
            // Never open on missing blocks.
            code = kWrong;
        }
        UnloadConnection::destroy(c);
        return code;
    });
    const std::set<int> seen = distinct(codes);
    EXPECT_EQ(seen.count(kWrong), 0u) << ::testing::PrintToString(codes);
    EXPECT_EQ(seen.count(esqltest::kLeaked), 0u);
    EXPECT_EQ(seen.count(kReportedColumns), 1u) << ::testing::PrintToString(codes);
}

// A row with a cut column and one that fills its block exactly: each
// allocation of its fetch failing in turn.
TEST_F(UnloadAlloc, FetchWithEachAllocationFailing) {
    start();
    sql("CREATE TABLE g (k INT, v LONG VARCHAR, w LONG VARCHAR)");
    sql("INSERT INTO g VALUES (1, substr(hex(zeroblob(400)), 1, 700), substr(hex(zeroblob(400)), 1, 510))");
    const auto codes = esqltest::each_failed_allocation(testing_util::loop_count(2000, 4000), [&](int at) {
        UnloadConnection* c = child_connect();
        if (c == nullptr || c->openCursor(UNLOAD_CURSOR_COLUMNS, "SELECT v, w FROM g") != 1) return int(kWrong);
        int fetched = -1;
        int status = 0;
        {
            cmdseq_test::FailAt fail(at);
            status = trapped([&] { fetched = c->fetch(UNLOAD_CURSOR_COLUMNS); });
            if (!fail.reached()) {
                UnloadConnection::destroy(c);
                return esqltest::kNotReached;
            }
        }
        int code = verdict_of(reports());
        if (status == 0 && fetched == 1) {
            code = strlen(c->columnText(UNLOAD_CURSOR_COLUMNS, 0)) == 700 &&
                           strlen(c->columnText(UNLOAD_CURSOR_COLUMNS, 1)) == 510
                       ? int(kWhole)
                       : int(kWrong);
        } else if (status != 1) {
            // "No more rows" for a row that is there.
            code = kWrong;
        }
        UnloadConnection::destroy(c);
        return code;
    });
    const std::set<int> seen = distinct(codes);
    EXPECT_EQ(seen.count(kWrong), 0u) << ::testing::PrintToString(codes);
    EXPECT_EQ(seen.count(esqltest::kLeaked), 0u);
    EXPECT_EQ(seen.count(kReportedMemory), 1u) << ::testing::PrintToString(codes);
}

}  // namespace
}  // namespace unload_test

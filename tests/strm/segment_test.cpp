// Shared segment records and the semaphore waits: the record's bytes, named
// and keyed segments attached from another process, the client's own area,
// and polls that a child process ends by posting after some milliseconds.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "strm/strm_client_name.h"
#include "strm/strm_segment.h"
#include "tests/support/test_util.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "utils/unix/ipc/ut_shm.h"

using testing_util::ScopedEnv;
using testing_util::TempDir;

namespace {

// Gives each test a temporary directory of its own, named to the library through QNTMP, with the
// area "srv" already created in it. The tests can then check segments both through the calls and
// as files below that directory.
class Segment : public ::testing::Test {
protected:
    // Must stay declared before env: members are initialised in declaration order, and env takes
    // its value from dir.path().
    TempDir dir;
    ScopedEnv env{"QNTMP", dir.path().c_str()};
    void SetUp() override {
        ut_tmp_forget_for_tests();
        ut_shm_list_init();
        ut_shm_set_remove_files(1);
        ASSERT_EQ(ut_ipc_create_area("srv"), 1);
    }
    void TearDown() override {
        // Runs for tests that never made a client name as well. It comes before the list is shut
        // down, because freeing the name also removes the client's area from the disk.
        StrmFreeClientName();
        ut_shm_set_remove_files(0);
        ut_shm_list_fini();
        ut_tmp_forget_for_tests();
    }
    // Gives -1 for a path that cannot be examined, so a removed segment file is told apart from an
    // empty one, which gives 0.
    long file_size(const std::string& rel) {
        struct stat st;
        return stat((dir.path() + "/" + rel).c_str(), &st) == 0 ? (long)st.st_size : -1;
    }
};

// Returns the child's exit code, or 100 plus the signal number if a signal ended it: signal 11
// gives 111. An interrupted wait is repeated, as status would otherwise still be 0 and look like
// success.
int wait_status(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Pins the byte layout two processes rely on: pid at 0, area at 4 (32 bytes), key at 36, name at
// 40 (32 bytes), ending at 72. Numbers are stored lowest byte first.
TEST(SegmentRecord, BytesBetweenTheProcesses) {
    a_shm_segment_desc r;
    r.pid = 0x01020304;
    strcpy(r.area, "__QuolixCli__12_0000abcd");
    r.key = 0xA1B2C3D4;
    strcpy(r.name, "named");
    uint8_t bytes[STRM_SEGMENT_RECORD_SIZE];
    // The filler makes any byte the writer leaves untouched show up in the padding checks below.
    memset(bytes, 0xEE, sizeof bytes);
    strm_segment_write(&r, bytes);
    const uint8_t head[] = {4, 3, 2, 1};
    EXPECT_EQ(memcmp(bytes, head, 4), 0);
    EXPECT_EQ(std::string((char*)bytes + 4), "__QuolixCli__12_0000abcd");
    // The area text has 24 characters, so its NUL is at 28 and the rest of the field, up to 35,
    // must be zero.
    EXPECT_EQ(bytes[4 + 24], 0);
    EXPECT_EQ(bytes[35], 0);
    const uint8_t key[] = {0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(memcmp(bytes + 36, key, 4), 0);
    EXPECT_EQ(std::string((char*)bytes + 40), "named");
    EXPECT_EQ(bytes[71], 0);
    // Nothing of the caller's buffer shows through the padding.
    for (size_t i = 4 + 24; i < 36; ++i) EXPECT_EQ(bytes[i], 0) << i;
    for (size_t i = 40 + 5; i < 72; ++i) EXPECT_EQ(bytes[i], 0) << i;

    a_shm_segment_desc back;
    ASSERT_EQ(strm_segment_read(bytes, &back), 1);
    EXPECT_EQ(back.pid, r.pid);
    EXPECT_STREQ(back.area, r.area);
    EXPECT_EQ(back.key, r.key);
    EXPECT_STREQ(back.name, r.name);

    // A record prepared for attaching carries -1.
    r.pid = -1;
    strm_segment_write(&r, bytes);
    const uint8_t prepared[] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(memcmp(bytes, prepared, 4), 0);
    ASSERT_EQ(strm_segment_read(bytes, &back), 1);
    EXPECT_EQ(back.pid, -1);

    // A name filling its whole field without a NUL is refused.
    memset(bytes + 40, 'x', 32);
    EXPECT_EQ(strm_segment_read(bytes, &back), 0);
    // back.pid was -1 from the previous read, so 0 shows that a refused read clears the record.
    EXPECT_EQ(back.pid, 0);
    // Writing again restores a valid name, so the second refusal can come only from the
    // unterminated area.
    strm_segment_write(&r, bytes);
    memset(bytes + 4, 'x', 32);
    EXPECT_EQ(strm_segment_read(bytes, &back), 0);
}

TEST_F(Segment, SizesAreWholePages) {
    long page = getpagesize();
    // Sizes round up to whole pages, and a request of 0 still takes one. With pages of 4096 bytes,
    // 4097 needs two and 12287 needs three.
    struct Case {
        size_t request;
        long pages;
    } cases[] = {{1, 1}, {(size_t)page, 1}, {(size_t)page + 1, 2}, {0, 1}, {(size_t)page * 3 - 1, 3}};
    int i = 0;
    for (const Case& c : cases) {
        // Each case needs a new name, since creating the same name twice in an area fails.
        std::string name = "seg" + std::to_string(i++);
        a_shm_segment_desc r;
        ASSERT_EQ(segment_create(&r, name.c_str(), "srv", c.request), 1) << c.request;
        EXPECT_EQ(r.pid, getpid());
        EXPECT_STREQ(r.area, "srv");
        EXPECT_STREQ(r.name, name.c_str());
        EXPECT_EQ(r.key, 0u);
        EXPECT_EQ(file_size("srv/shmem/_" + name), c.pages * page) << c.request;
    }
}

TEST_F(Segment, FailedCreationClearsTheRecord) {
    a_shm_segment_desc r;
    ASSERT_EQ(segment_create(&r, "dup", "srv", 10), 1);
    a_shm_segment_desc again;
    // A value other than 0 beforehand proves that the failed call itself cleared the field.
    again.pid = 5;
    EXPECT_EQ(segment_create(&again, "dup", "srv", 10), 0);
    EXPECT_EQ(again.pid, 0);
    EXPECT_STREQ(again.name, "");
    // The name field holds 32 bytes including the NUL, so 31 characters are the most that fit.
    EXPECT_EQ(segment_create(&again, std::string(32, 'n').c_str(), "srv", 10), 0);
    EXPECT_EQ(segment_attach(&again), nullptr);  // empty
    segment_release(&r);
    EXPECT_EQ(file_size("srv/shmem/_dup"), -1);
    EXPECT_EQ(r.pid, 0);
    segment_release(&r);  // empty: nothing more
}

TEST_F(Segment, KeyedSegmentInTheClientsAreaAttachedByAnotherProcess) {
    a_shm_segment_desc r;
    // Without a name the segment is identified by a nonzero key and its name stays empty. This
    // call also makes the client name, which StrmClientName afterwards only reports.
    ASSERT_EQ(segment_create_or_name(&r, nullptr, 100), 1);
    const char* client = StrmClientName();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(std::string(client).rfind("__QuolixCli__" + std::to_string(getpid()) + "_", 0), 0u);
    EXPECT_LE(strlen(client), 31u);
    EXPECT_STREQ(r.area, client);
    EXPECT_NE(r.key, 0u);
    EXPECT_STREQ(r.name, "");
    EXPECT_EQ(ut_ipc_area_in_use(client), 1);

    // volatile makes the compiler read the byte from memory again after the other process has
    // changed it.
    auto* mine = static_cast<volatile char*>(segment_attach(&r));
    ASSERT_NE(mine, nullptr);
    uint8_t bytes[STRM_SEGMENT_RECORD_SIZE];
    strm_segment_write(&r, bytes);
    int to_parent[2];
    ASSERT_EQ(pipe(to_parent), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // The peer attaches from the record's bytes alone.
        a_shm_segment_desc theirs;
        // The child's exit codes 2, 3 and 4 tell which step failed. _exit skips the exit handlers
        // and destructors inherited from the parent, so the fixture's directory is left alone.
        if (!strm_segment_read(bytes, &theirs)) _exit(2);
        auto* p = static_cast<volatile char*>(segment_attach(&theirs));
        if (p == nullptr) _exit(3);
        p[10] = 'K';
        // Someone else's client name, in use by its owner.
        if (ut_ipc_area_in_use(theirs.area) != 1) _exit(4);
        (void)!write(to_parent[1], "x", 1);
        _exit(0);
    }
    char c;
    // Blocks until the child has written its byte to the pipe, which it does only after storing
    // 'K' in the segment.
    ASSERT_EQ(read(to_parent[0], &c, 1), 1);
    EXPECT_EQ(mine[10], 'K');
    EXPECT_EQ(wait_status(pid), 0);
    close(to_parent[0]);
    close(to_parent[1]);
    EXPECT_EQ(DetachFromSharedMem((void*)mine), 1);

    // A named segment goes to the client's area too.
    a_shm_segment_desc named;
    ASSERT_EQ(segment_create_or_name(&named, "queue", 1), 1);
    EXPECT_STREQ(named.area, client);
    EXPECT_EQ(file_size(std::string(client) + "/shmem/_queue"), getpagesize());
    a_shm_segment_desc prepared;
    // Fills in a record without creating anything; -1 stands where a creator's pid would be, and
    // attaching finds the segment by area and name.
    segment_prepare(&prepared, "queue", client);
    EXPECT_EQ(prepared.pid, -1);
    void* p = segment_attach(&prepared);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(DetachFromSharedMem(p), 1);

    // The path is built while the client name still exists, because StrmFreeClientName ends its
    // life below.
    std::string area_path = dir.path() + "/" + client;
    segment_release(&r);
    segment_release(&named);
    StrmFreeClientName();
    EXPECT_EQ(StrmClientName(), nullptr);
    EXPECT_NE(access(area_path.c_str(), F_OK), 0);
}

TEST_F(Segment, PreparedRecordOfASegmentNamedAfterItsArea) {
    a_shm_segment_desc r;
    ASSERT_EQ(segment_create(&r, "srv", "srv", 64), 1);
    a_shm_segment_desc prepared;
    // The one string serves as both area and segment name, so the segment above had to be created
    // as "srv" in "srv".
    segment_prepare_named(&prepared, "srv");
    EXPECT_EQ(prepared.pid, -1);
    EXPECT_STREQ(prepared.area, "srv");
    EXPECT_STREQ(prepared.name, "srv");
    void* p = segment_attach(&prepared);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(DetachFromSharedMem(p), 1);
}

TEST_F(Segment, ForkedChildMakesItsOwnClientName) {
    const char* parent_name = StrmMakeClientName();
    ASSERT_NE(parent_name, nullptr);
    std::string parent_copy = parent_name;
    // Compares the pointers, not the text: the second call must hand back the very same string.
    EXPECT_EQ(StrmMakeClientName(), parent_name);  // once per process
    pid_t pid = fork();
    if (pid == 0) {
        const char* mine = StrmMakeClientName();
        // The name inherited through fork does not count as the child's own; only the newly made
        // one does.
        int ok = mine != nullptr && parent_copy != mine && StrmIsClientName(mine) && !StrmIsClientName(parent_copy.c_str());
        StrmFreeClientName();
        // The parent's area is still there and still in use.
        ok = ok && ut_ipc_area_exists(parent_copy.c_str()) && ut_ipc_area_in_use(parent_copy.c_str());
        _exit(ok ? 0 : 1);
    }
    EXPECT_EQ(wait_status(pid), 0);
    EXPECT_EQ(ut_ipc_area_in_use(parent_copy.c_str()), 1);
}

// Sleeps requested by the polls, in milliseconds. Recording them instead of sleeping lets a test
// check the exact steps without waiting.
std::vector<uint32_t> g_sleeps;
const a_sysv_semaphore* g_post_after = nullptr;
void record_sleep(uint32_t ms) { g_sleeps.push_back(ms); }

TEST(SemPoll, SleepsInStepsOfTenMilliseconds) {
    a_sysv_semaphore sem = {0, 0};
    ASSERT_EQ(sysv_open_semaphore(&sem, 0), 1);
    strm_set_poll_sleep(record_sleep);
    g_sleeps.clear();
    EXPECT_EQ(sem_wait_poll(&sem, 25), 0);
    EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{10, 10, 5}));
    g_sleeps.clear();
    // A timeout of 0 tries once and returns without sleeping.
    EXPECT_EQ(sem_wait_poll(&sem, 0), 0);
    EXPECT_TRUE(g_sleeps.empty());
    ASSERT_TRUE(ut_sem_post(&sem));
    EXPECT_EQ(sem_wait_poll(&sem, 25), 1);
    EXPECT_TRUE(g_sleeps.empty());

    // Rounds of 1 ms, then 10 ms, until the second is posted (a semaphore
    // without a set is never taken).
    a_sysv_semaphore none = {0, 0};
    g_sleeps.clear();
    g_post_after = &sem;
    strm_set_poll_sleep([](uint32_t ms) {
        g_sleeps.push_back(ms);
        if (g_sleeps.size() == 12) (void)ut_sem_post(g_post_after);
    });
    EXPECT_EQ(sem_wait_either(&none, &sem), 1);
    // Ten rounds of 1 ms, then two of 10 ms. The post happens inside the twelfth sleep, so the
    // next try succeeds and no thirteenth is recorded.
    std::vector<uint32_t> expected(10, 1);
    expected.push_back(10);
    expected.push_back(10);
    EXPECT_EQ(g_sleeps, expected);
    // Puts real sleeping back, which the tests below need because they wait for a child process.
    strm_set_poll_sleep(nullptr);
    EXPECT_EQ(sem_wait_either(&none, &none), -1);
    sysv_close_semaphore(&sem);
}

TEST(SemPoll, AChildPostsAfterSomeMilliseconds) {
    a_sysv_semaphore sem = {0, 0};
    ASSERT_EQ(sysv_open_semaphore(&sem, 0), 1);
    // Taken before the fork, so the child's 60 ms cannot begin before the measurement. The check
    // for 55 leaves a little room for timer differences.
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        usleep(60000);
        _exit(ut_sem_post(&sem) ? 0 : 1);
    }
    // The long limit only bounds a failing run; normally the post ends the wait after about 60 ms.
    EXPECT_EQ(sem_wait_poll(&sem, 5000), 1);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(waited.count(), 55);
    EXPECT_EQ(wait_status(pid), 0);
    // Taken: the next short poll runs out.
    EXPECT_EQ(sem_wait_poll(&sem, 20), 0);
    sysv_close_semaphore(&sem);
}

TEST(SemPoll, EitherOfTwoSemaphores) {
    a_sysv_semaphore a = {0, 0}, b = {0, 0}, none = {0, 0};
    ASSERT_EQ(sysv_open_semaphore(&a, 0), 1);
    ASSERT_EQ(sysv_open_semaphore(&b, 0), 1);
    pid_t pid = fork();
    if (pid == 0) {
        usleep(40000);
        _exit(ut_sem_post(&b) ? 0 : 1);
    }
    // The result is the position of the semaphore taken: 0 for the first, 1 for the second, -1 if
    // neither can ever be taken.
    EXPECT_EQ(sem_wait_either(&a, &b), 1);
    EXPECT_EQ(wait_status(pid), 0);
    ASSERT_TRUE(ut_sem_post(&a));
    EXPECT_EQ(sem_wait_either(&a, &b), 0);
    ASSERT_TRUE(ut_sem_post(&a));
    EXPECT_EQ(sem_wait_either(&none, &a), 1);

    // Both posted: the one tried first alternates between calls.
    ASSERT_TRUE(ut_sem_post(&a));
    ASSERT_TRUE(ut_sem_post(&b));
    int one = sem_wait_either(&a, &b);
    // Posting both again makes sure each is available for the second call, whichever the first one
    // took. If that was a, the counts are now 1 for a and 2 for b.
    ASSERT_TRUE(ut_sem_post(&a));
    ASSERT_TRUE(ut_sem_post(&b));
    int two = sem_wait_either(&a, &b);
    EXPECT_NE(one, two);
    // Four posts and two takes leave counts behind, which are dropped here.
    ut_sem_reset(&a);
    ut_sem_reset(&b);

    // Neither can ever be taken: no endless wait.
    EXPECT_EQ(sem_wait_either(&none, nullptr), -1);
    sysv_close_semaphore(&a);
    sysv_close_semaphore(&b);
}

}  // namespace

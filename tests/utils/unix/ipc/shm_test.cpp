// Shared-memory files and attachments: files created, sized and removed in a
// real IPC area; the key counter; two processes mapping one file and seeing
// each other's writes; the attachment counts; and the refusals that keep a
// bad descriptor or a planted link from hurting the process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/test_util.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "utils/unix/ipc/ut_shm.h"

using testing_util::ScopedEnv;
using testing_util::TempDir;

namespace {

// msync fails on a range that is not mapped, so success here means the pages at p are still part
// of the address space. p has to be page-aligned, as the addresses returned by an attach are.
bool mapped(void* p, size_t n) { return msync(p, n, MS_ASYNC) == 0; }

// Gives each test its own root, area and attachment list. The declaration order of the members
// matters: qntmp is built from dir, and env and shmem are built from qntmp.
class Shm : public ::testing::Test {
protected:
    TempDir dir;
    std::string qntmp = dir.path() + "/root";
    ScopedEnv env{"QNTMP", qntmp.c_str()};
    std::string shmem = qntmp + "/area/shmem/";
    void SetUp() override {
        ut_tmp_forget_for_tests();
        ASSERT_EQ(ut_ipc_create_area("area"), 1);
        // The key counter outlives a single test, so it is put back here. Starting from 0 still
        // makes the first key 1, because 0 is skipped.
        ut_shm_set_next_key(0);
        ut_shm_set_remove_files(1);
        // Attaching fails outside an init/fini pair, so each test runs inside one that TearDown
        // closes.
        ut_shm_list_init();
    }
    void TearDown() override {
        ut_shm_list_fini();
        ut_shm_set_remove_files(0);
        ut_tmp_forget_for_tests();
    }
    // Returns -1 when the path cannot be examined, which keeps a missing file apart from an empty
    // one, whose size is 0.
    static long file_size(const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? (long)st.st_size : -1;
    }
};

TEST_F(Shm, KeyedAndNamedFiles) {
    uint32_t k1 = ut_shm_create_keyed("area", 4096);
    uint32_t k2 = ut_shm_create_keyed("area", 100);
    EXPECT_EQ(k1, 1u);
    EXPECT_EQ(k2, 2u);
    EXPECT_EQ(file_size(shmem + "shm_00000001"), 4096);
    EXPECT_EQ(file_size(shmem + "shm_00000002"), 100);
    ASSERT_EQ(ut_shm_create_named("area", 8192, "seg"), 1);
    EXPECT_EQ(file_size(shmem + "_seg"), 8192);
    EXPECT_EQ(ut_shm_create_named("area", 10, "seg"), 0);  // exclusive
    EXPECT_EQ(file_size(shmem + "_seg"), 8192);

    uint64_t size = 1;
    ASSERT_EQ(ut_shm_size_keyed("area", k2, &size), 1);
    EXPECT_EQ(size, 100u);
    // 5 << 30 is 5368709120. Kept in 32 bits it would become 1073741824, and the size read back
    // below would show it.
    ASSERT_EQ(ut_shm_truncate_named("area", "seg", 5ull << 30), 1);  // not cut to 32 bits
    ASSERT_EQ(ut_shm_size_named("area", "seg", &size), 1);
    EXPECT_EQ(size, 5ull << 30);
    // No file has key 77. The size left over from the query above must be overwritten with 0, so a
    // failed query does not leave an old value behind.
    EXPECT_EQ(ut_shm_size_keyed("area", 77, &size), 0);
    EXPECT_EQ(size, 0u);

    // A taken key is skipped.
    testing_util::write_file(shmem + "shm_00000003", "");
    // Keys 1 and 2 are used and named files take no key, so the counter stands at 3. That file
    // exists, and the create moves on to 4 instead of reusing it.
    EXPECT_EQ(ut_shm_create_keyed("area", 10), 4u);

    EXPECT_EQ(ut_shm_remove_keyed("area", k1), 1);
    EXPECT_EQ(file_size(shmem + "shm_00000001"), -1);
    EXPECT_EQ(ut_shm_remove_named("area", "seg"), 1);
    EXPECT_EQ(ut_shm_remove_named("area", "seg"), 0);

    // With the remove flag clear nothing is removed, and that is success.
    ut_shm_set_remove_files(0);
    EXPECT_EQ(ut_shm_remove_keyed("area", k2), 1);
    EXPECT_EQ(file_size(shmem + "shm_00000002"), 100);
}

TEST_F(Shm, KeyCounterSkipsZeroAndTheSemsKey) {
    // The key UT_SHM_SEMS_KEY itself is never handed out: the create after UT_SHM_SEMS_KEY - 1
    // yields UT_SHM_SEMS_KEY + 1.
    ut_shm_set_next_key(UT_SHM_SEMS_KEY - 1);
    EXPECT_EQ(ut_shm_create_keyed("area", 1), UT_SHM_SEMS_KEY - 1);
    EXPECT_EQ(ut_shm_create_keyed("area", 1), UT_SHM_SEMS_KEY + 1);
    // The largest 32-bit value is still a usable key. The next increment wraps to 0, which is
    // passed over because a create returns 0 to report failure, so 1 follows and the counter is
    // left at 2.
    ut_shm_set_next_key(0xFFFFFFFFu);
    EXPECT_EQ(ut_shm_create_keyed("area", 1), 0xFFFFFFFFu);
    EXPECT_EQ(ut_shm_create_keyed("area", 1), 1u);  // wrapped past 0
    EXPECT_EQ(ut_shm_next_key(), 2u);
}

TEST_F(Shm, GivesUpAfterAHundredKeys) {
    // An area without its shmem directory: every try fails.
    ut_shm_set_next_key(10);
    // Each failed try uses up one key: 10 to 109 are tried, then the call returns 0 with the
    // counter at 110.
    EXPECT_EQ(ut_shm_create_keyed("no_area", 10), 0u);
    EXPECT_EQ(ut_shm_next_key(), 110u);
}

TEST_F(Shm, NamesThatAreRefused) {
    for (const char* bad : {"", "a/b", "../x"}) EXPECT_EQ(ut_shm_create_named("area", 10, bad), 0) << bad;
    EXPECT_EQ(ut_shm_create_named("area", 10, nullptr), 0);
    // The longest accepted name has 31 characters; 32 is already too many.
    EXPECT_EQ(ut_shm_create_named("area", 10, std::string(32, 'n').c_str()), 0);
    EXPECT_EQ(ut_shm_create_named("area", 10, std::string(31, 'n').c_str()), 1);
    EXPECT_EQ(ut_shm_create_named("../area", 10, "x"), 0);
}

// mmap itself accepts a length beyond the end of a file, and the process then gets SIGBUS when it
// touches a page past the end. The range therefore has to be refused before mapping, with EINVAL.
TEST_F(Shm, MappingPastTheEndIsRefused) {
    uint32_t key = ut_shm_create_keyed("area", 4096);
    ASSERT_NE(key, 0u);
    errno = 0;
    EXPECT_EQ(ut_shm_map_keyed("area", key, 0, 8192, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ut_shm_map_keyed("area", key, 4096, 4096, nullptr), nullptr);
    // Offset and length add up to 0 here, so a check of the end position alone would let this
    // through; the negative offset has to be refused in its own right.
    EXPECT_EQ(ut_shm_map_keyed("area", key, -4096, 4096, nullptr), nullptr);
    void* p = ut_shm_map_keyed("area", key, 0, 4096, nullptr);
    ASSERT_NE(p, nullptr);
    memset(p, 1, 4096);
    EXPECT_EQ(ut_shm_unmap(p, 4096), 1);
}

// The link gets the leading underscore that named files carry, so the calls reach it under the
// name "planted". The victim is 8192 bytes, large enough for the 4096-byte mapping, so size cannot
// be the reason for that refusal.
TEST_F(Shm, LinksInTheAreaAreNotFollowed) {
    std::string victim = dir.file("victim");
    testing_util::write_file(victim, std::string(8192, 'v'));
    ASSERT_EQ(symlink(victim.c_str(), (shmem + "_planted").c_str()), 0);
    EXPECT_EQ(ut_shm_map_named("area", "planted", 0, 4096, nullptr), nullptr);
    // Following the link would cut the victim to 0 bytes; its size is checked below.
    EXPECT_EQ(ut_shm_truncate_named("area", "planted", 0), 0);
    uint64_t size = 9;
    EXPECT_EQ(ut_shm_size_named("area", "planted", &size), 0);
    EXPECT_EQ(file_size(victim), 8192);
    EXPECT_EQ(ut_shm_create_named("area", 1, "planted"), 0);
    EXPECT_EQ(file_size(victim), 8192);
}

TEST_F(Shm, TwoProcessesSeeEachOthersWrites) {
    uint32_t key = ut_shm_create_keyed("area", 8192);
    ASSERT_NE(key, 0u);
    // The parent maps the whole file, while the child maps only its second half. The child's
    // its[0] and its[1] are therefore the parent's mine[4096] and mine[4097]. The pointers are
    // volatile so that the compiler really performs each read and write.
    auto* mine = static_cast<volatile char*>(AttachToSharedMem(getpid(), "area", key, nullptr, 0, 8192, 1));
    ASSERT_NE(mine, nullptr);
    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    pid_t parent = getpid();
    pid_t pid = fork();
    // The child leaves through _exit, so it never runs the fixture's teardown or removes the
    // directory the parent is still using. Codes 2, 3 and 4 tell which step failed.
    if (pid == 0) {
        // The child attaches the same file on its own (a new mapping there).
        auto* its = static_cast<volatile char*>(
            AttachToSharedMem(parent, "area", key, nullptr, 4096, 4096, 1));
        if (its == nullptr) _exit(2);
        char c;
        // Blocks until the parent has stored 'P'; without this wait the check below could run too
        // early.
        if (read(to_child[0], &c, 1) != 1) _exit(3);
        int ok = its[0] == 'P';  // the parent's write, at file offset 4096
        its[1] = 'C';
        (void)!write(to_parent[1], "x", 1);
        _exit(ok ? 0 : 4);
    }
    // The byte in memory is stored before the byte in the pipe is sent, since the pipe is what
    // tells the child to look. The child answers in the same order with 'C'.
    mine[4096] = 'P';
    ASSERT_EQ(write(to_child[1], "x", 1), 1);
    char c;
    ASSERT_EQ(read(to_parent[0], &c, 1), 1);
    EXPECT_EQ(mine[4097], 'C');
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
    EXPECT_EQ(DetachFromSharedMem((void*)mine), 1);
}

TEST_F(Shm, AttachCounts) {
    uint32_t key = ut_shm_create_keyed("area", 8192);
    ASSERT_EQ(ut_shm_create_named("area", 4096, "named"), 1);
    // The first argument is the owner. A repeated attach with the same owner, file and offset
    // returns the existing address and raises its count, here to 2.
    void* a = AttachToSharedMem(7, "area", key, nullptr, 0, 4096, 1);
    void* b = AttachToSharedMem(7, "area", key, nullptr, 0, 4096, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(ut_shm_attach_count(a), 2);
    // Another offset, owner or file is another mapping.
    void* other_offset = AttachToSharedMem(7, "area", key, nullptr, 4096, 4096, 1);
    void* other_owner = AttachToSharedMem(8, "area", key, nullptr, 0, 4096, 1);
    // Key 0 together with a name selects the named file.
    void* named = AttachToSharedMem(7, "area", 0, "named", 0, 4096, 1);
    EXPECT_NE(other_offset, a);
    EXPECT_NE(other_owner, a);
    ASSERT_NE(named, nullptr);
    EXPECT_NE(named, a);

    // The first detach lowers the count from 2 to 1 and leaves the pages in place; the second
    // reaches 0 and unmaps them. After that the address is unknown to the list, which is reported
    // as -2.
    EXPECT_EQ(DetachFromSharedMem(a), 1);
    EXPECT_TRUE(mapped(a, 4096));
    EXPECT_EQ(DetachFromSharedMem(a), 1);
    EXPECT_FALSE(mapped(a, 4096));
    EXPECT_EQ(ut_shm_attach_count(a), -2);

    // Uncounted: detaching never unmaps it.
    void* u = AttachToSharedMem(9, "area", key, nullptr, 0, 4096, 0);
    ASSERT_NE(u, nullptr);
    // A later counted attach joins the uncounted mapping without turning it into a counted one:
    // the count stays at -1.
    EXPECT_EQ(AttachToSharedMem(9, "area", key, nullptr, 0, 4096, 1), u);
    EXPECT_EQ(ut_shm_attach_count(u), -1);
    EXPECT_EQ(DetachFromSharedMem(u), 1);
    EXPECT_EQ(DetachFromSharedMem(u), 1);
    EXPECT_TRUE(mapped(u, 4096));

    for (void* p : {other_offset, other_owner, named}) EXPECT_EQ(DetachFromSharedMem(p), 1);
    EXPECT_FALSE(mapped(named, 4096));
}

TEST_F(Shm, FailuresAreReportedOnStandardError) {
    int x = 0;
    testing::internal::CaptureStderr();
    // The address of a local variable was never attached, so it is not found in the list.
    EXPECT_EQ(DetachFromSharedMem(&x), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[unixshm] DetachFromSharedMem mem="), std::string::npos) << err;
    EXPECT_NE(err.find("FAILED to find\n"), std::string::npos) << err;

    testing::internal::CaptureStderr();
    // No file has this key, hence errno 2, ENOENT. The message prints the key in decimal: 0x1234
    // is 4660.
    EXPECT_EQ(AttachToSharedMem(5, "area", 0x1234, nullptr, 0, 4096, 1), nullptr);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[unixshm] AttachToSharedMem p=5 e=area id=4660 n=<NULL> o=0 s=4096 d=1 errno=2 FAILED\n"),
              std::string::npos)
        << err;
}

// Uses no fixture, so no list is open at the start and the first attach has to fail. Its message
// is captured only to keep it out of the test output.
TEST(ShmList, AttachOutsideTheListFailsAndFiniKeepsMappings) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(AttachToSharedMem(1, "area", 1, nullptr, 0, 4096, 1), nullptr);
    testing::internal::GetCapturedStderr();

    TempDir dir;
    ScopedEnv env("QNTMP", dir.path().c_str());
    ut_tmp_forget_for_tests();
    ASSERT_EQ(ut_ipc_create_area("a"), 1);
    ASSERT_EQ(ut_shm_create_named("a", 4096, "s"), 1);
    ut_shm_list_init();
    // Inits nest: after two of them, the first fini leaves the list and its count of 1 alone, and
    // the second drops the list.
    ut_shm_list_init();
    void* p = AttachToSharedMem(1, "a", 0, "s", 0, 4096, 1);
    ASSERT_NE(p, nullptr);
    ut_shm_list_fini();
    EXPECT_EQ(ut_shm_attach_count(p), 1);  // still the list of the first user
    ut_shm_list_fini();
    EXPECT_EQ(ut_shm_attach_count(p), -2);
    EXPECT_TRUE(mapped(p, 4096));
    // Dropping the list did not unmap the pages, so the test has to unmap them itself.
    EXPECT_EQ(ut_shm_unmap(p, 4096), 1);
    ut_tmp_forget_for_tests();
}

}  // namespace

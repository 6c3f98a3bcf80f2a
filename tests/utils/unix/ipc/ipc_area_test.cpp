// The temporary IPC area: the root and umask that the environment gives, the
// paths of an area, the lock protocol between real processes (an owner killed
// while it holds its area), clearing, removing and aliases, and the semaphore
// operations on real SysV semaphores. Every case works under its own QNTMP.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "horvats9.h"
#include "tests/support/test_util.h"
#include "utils/unix/ipc/ut_ipc_area.h"

using testing_util::ScopedEnv;
using testing_util::TempDir;

namespace {

// Uses lstat, so a symbolic link to a directory does not count as one.
bool is_dir(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// Also lstat: a link counts as existing even when its target is gone, which lets the tests see
// whether the link itself was removed.
bool exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// Turns a refusal into a text that no expected path equals, so one table column can hold both
// outcomes.
std::string root() {
    char b[UT_IPC_PATH_SIZE];
    if (!ut_tmp_root(b, sizeof b)) return "<refused>";
    return b;
}

// Every variable the area reads, set per case; the cached root and umask are
// forgotten before and after.
class Env {
public:
    // The members set the variables before the body runs, so the first question after construction
    // is answered from the new values. Variables not passed are given as null, which keeps the
    // caller's environment out of the case.
    Env(const char* qntmp, const char* tmp = nullptr, const char* tmpdir = nullptr, const char* temp = nullptr,
        const char* mask = nullptr)
        : q_("QNTMP", qntmp), t_("TMP", tmp), d_("TMPDIR", tmpdir), e_("TEMP", temp), m_("QNTMP_UMASK", mask) {
        ut_tmp_forget_for_tests();
    }
    // Runs before the members put the old values back. Nothing asks for the root in between, so
    // the next question sees the restored environment.
    ~Env() { ut_tmp_forget_for_tests(); }

private:
    ScopedEnv q_, t_, d_, e_, m_;
};

// A fixture whose QNTMP is a fresh directory.
class IpcArea : public ::testing::Test {
protected:
    // The order of these members matters. The path is built from dir and env from the path, and
    // destruction runs backwards, so the variables are restored before the directory goes. The
    // "root" folder itself does not exist until a test creates an area.
    TempDir dir;
    std::string qntmp = dir.path() + "/root";
    Env env{qntmp.c_str()};
    std::string area(const std::string& name) { return qntmp + "/" + name; }
};

// A child that owns an area until it is killed: it reports through the pipe
// whether it got the lock.
struct Owner {
    // The constructor returns after the child has reported, so got can be relied on at once and no
    // sleep is needed. While pid is above 0 this object must still kill and reap the child.
    pid_t pid = -1;
    int got = 0;
    explicit Owner(const char* name) {
        int p[2];
        if (pipe(p) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(p[0]);
            int fd = -1;
            // The descriptor is deliberately never closed. It lives as long as the child, so the
            // lock is held until the process is killed.
            char ok = ut_ipc_lock_area(name, &fd) ? '1' : '0';
            (void)!write(p[1], &ok, 1);
            for (;;) pause();
        }
        // With the parent's write end closed, a child that dies before reporting makes the read
        // return 0. Then c stays 0 and got is false instead of the test hanging.
        close(p[1]);
        char c = 0;
        while (read(p[0], &c, 1) < 0 && errno == EINTR) {
        }
        close(p[0]);
        got = c == '1';
    }
    // SIGKILL gives the child no chance to clean up, so its files stay behind as after a crash.
    // Waiting for its end makes sure the kernel has closed its descriptors and dropped the lock
    // before the test goes on. Setting pid to -1 makes the destructor's second call harmless.
    void kill_now() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }
    ~Owner() { kill_now(); }
};

// Runs fn in a forked child; its exit status.
template <typename Fn>
int in_child(Fn fn) {
    // The child leaves through _exit, so it does not run the fixture's destructors, which would
    // clean up the directories the parent still uses. fn's result must fit an exit status and stay
    // below 100, where the signal numbers begin.
    pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(IpcRoot, FromTheEnvironment) {
    // 67 characters is the longest root accepted and 68 the first refused. The leading slash
    // replaces a letter, so the lengths stay as constructed.
    std::string long67(67, 'r'), long68(68, 'r');
    long67[0] = long68[0] = '/';
    std::string huge(5000, 'q');
    struct Case {
        const char *qntmp, *tmp, *tmpdir, *temp;
        std::string expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, "/tmp/.SQLTeralwyn"},
        {nullptr, "/var/tmp", nullptr, nullptr, "/var/tmp"},
        {nullptr, nullptr, "/d/tmpdir", "/d/temp", "/d/tmpdir"},
        {nullptr, "", "", "/d/temp", "/d/temp"},
        {"/q/root/", "/var/tmp", nullptr, nullptr, "/q/root"},
        {"/q/root//", nullptr, nullptr, nullptr, "/q/root/"},
        {"/", nullptr, nullptr, nullptr, "/"},
        // A set but empty QNTMP is unset: never areas directly under "/".
        {"", nullptr, nullptr, nullptr, "/tmp/.SQLTeralwyn"},
        {"", "/var/tmp", nullptr, nullptr, "/var/tmp"},
        // Too long for the root: refused, not cut into another directory.
        {long67.c_str(), nullptr, nullptr, nullptr, long67},
        {long68.c_str(), nullptr, nullptr, nullptr, "<refused>"},
        {nullptr, long68.c_str(), nullptr, nullptr, "<refused>"},
        {huge.c_str(), "/var/tmp", nullptr, nullptr, "<refused>"},
    };
    // The rows with trailing slashes show that a single one is taken off: "/q/root//" becomes
    // "/q/root/", and "/" alone stays. A QNTMP that is too long is refused even when TMP is
    // usable, so there is no falling back.
    for (const Case& c : cases) {
        Env env(c.qntmp, c.tmp, c.tmpdir, c.temp);
        EXPECT_EQ(root(), c.expected) << (c.qntmp ? c.qntmp : "(unset)") << " / " << (c.tmp ? c.tmp : "(unset)");
    }
}

TEST(IpcRoot, RefusedRootMakesNoPathsAndNoAreas) {
    std::string long_root(80, 'x');
    long_root[0] = '/';
    Env env(long_root.c_str());
    // The old content must be replaced by an empty string, so that a caller who ignores the result
    // doesn't go on with a stale path.
    char b[UT_IPC_PATH_SIZE] = "junk";
    errno = 0;
    EXPECT_EQ(ut_ipc_area_path(b, sizeof b, "srv"), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(b, "");
    EXPECT_EQ(ut_ipc_create_area("srv"), 0);
    // Starts as a plausible descriptor, so the -1 below proves that the failing call wrote it.
    int fd = 5;
    EXPECT_EQ(ut_ipc_lock_area("srv", &fd), 0);
    EXPECT_EQ(fd, -1);
    // If the root had been cut to the permitted length, this is the directory that would have
    // appeared.
    EXPECT_FALSE(exists(long_root.substr(0, 67)));
}

TEST(IpcRoot, ComputedOnceUntilForgotten) {
    Env env("/first");
    EXPECT_EQ(root(), "/first");
    // Changes the variable without forgetting the cached root, unlike Env, so the old answer must
    // come back until the explicit call below.
    ScopedEnv again("QNTMP", "/second");
    EXPECT_EQ(root(), "/first");
    ut_tmp_forget_for_tests();
    EXPECT_EQ(root(), "/second");
}

TEST_F(IpcArea, PathsOfAnArea) {
    char b[UT_IPC_PATH_SIZE];
    ASSERT_TRUE(ut_ipc_area_path(b, sizeof b, "srv"));
    EXPECT_EQ(std::string(b), area("srv"));
    ASSERT_TRUE(ut_ipc_area_path(b, sizeof b, nullptr));
    EXPECT_EQ(std::string(b), area("__Quolix__"));
    ASSERT_TRUE(ut_ipc_area_path(b, sizeof b, ""));
    EXPECT_EQ(std::string(b), area("__Quolix__"));
    // Names are cut to 31 characters, so 40 n's and 31 n's give the same area.
    ASSERT_TRUE(ut_ipc_area_path(b, sizeof b, std::string(40, 'n').c_str()));
    EXPECT_EQ(std::string(b), area(std::string(31, 'n')));
    // The number becomes eight lower-case hexadecimal digits padded with zeros, 0xab giving
    // 000000ab.
    ASSERT_TRUE(ut_ipc_fifo_path(b, sizeof b, "s", 0xab));
    EXPECT_EQ(std::string(b), area("s") + "/fifos/fifo_000000ab");
    ASSERT_TRUE(ut_ipc_pfile_path(b, sizeof b, "s", 1));
    EXPECT_EQ(std::string(b), area("s") + "/p." + std::to_string(OS_GetRootPid()));
    ASSERT_TRUE(ut_ipc_lrm_socket_path(b, sizeof b, "s"));
    EXPECT_EQ(std::string(b), area("s") + "/lrm_socket");
}

TEST_F(IpcArea, NamesThatWouldLeaveTheRootAndSmallBuffers) {
    char b[UT_IPC_PATH_SIZE];
    for (const char* bad : {"..", ".", "../etc", "a/b", "/abs"}) {
        // Both the buffer and errno are reset for each name, so a result left from the previous
        // round can't pass for this one.
        strcpy(b, "junk");
        errno = 0;
        EXPECT_EQ(ut_ipc_area_path(b, sizeof b, bad), 0) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
        EXPECT_STREQ(b, "") << bad;
        EXPECT_EQ(ut_ipc_create_area(bad), 0) << bad;
    }
    // A name cut at 31 characters can not become ".." either.
    std::string dots = ".." + std::string(29, 'x');
    // The name is exactly 31 characters, so it is taken whole. Leading dots are no reason to
    // refuse it, because only a whole component of "." or ".." leads elsewhere.
    EXPECT_EQ(ut_ipc_area_path(b, sizeof b, dots.c_str()), 1);

    std::string full = area("srv") + "/lock";
    char small[UT_IPC_PATH_SIZE];
    // The size counts the terminator: the length plus one just fits, and one byte less fails with
    // ERANGE and an empty string rather than a shortened path.
    EXPECT_EQ(ut_ipc_lock_path(small, full.size() + 1, "srv"), 1);
    EXPECT_EQ(ut_ipc_lock_path(small, full.size(), "srv"), 0);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_STREQ(small, "");
}

TEST_F(IpcArea, CreateMakesTheRootWithItsParentsAndTheDirectories) {
    TempDir other;
    std::string deep = other.path() + "/a/b/c";
    // Overrides the fixture's QNTMP for this case. The helper area() still points at the fixture's
    // root, so the paths below are built from deep.
    Env deep_env(deep.c_str());
    ASSERT_EQ(ut_ipc_create_area("srv"), 1);
    // The empty suffix checks the area directory itself.
    for (const char* sub : {"", "/shmem", "/fifos", "/tmp"}) EXPECT_TRUE(is_dir(deep + "/srv" + sub)) << sub;
    EXPECT_EQ(ut_ipc_area_exists("srv"), 1);
    EXPECT_EQ(ut_ipc_area_exists("other"), 0);
    // Again: existing directories are kept.
    testing_util::write_file(deep + "/srv/shmem/keep", "x");
    EXPECT_EQ(ut_ipc_create_area("srv"), 1);
    EXPECT_TRUE(exists(deep + "/srv/shmem/keep"));
}

TEST_F(IpcArea, UncreatableRootIsAFailureNotAnAbort) {
    TempDir other;
    std::string file = other.path() + "/plainfile";
    testing_util::write_file(file, "x");
    // A path component that is a plain file makes mkdir fail however often it is tried. The
    // failure must come back as 0, since an abort would end the whole test program.
    Env env_over_file((file + "/root").c_str());
    EXPECT_EQ(ut_tmp_make_root(), 0);
    EXPECT_EQ(ut_ipc_create_area("srv"), 0);
}

TEST(IpcUmask, PrivateDirectoryTable) {
    // Under /tmp, whatever TMPDIR says: the chain above the test's folders
    // must be open, or it closes the group and the others for every case.
    TempDir dir("/tmp");  // mode 0700, ours
    std::string priv = dir.path() + "/priv";
    ASSERT_EQ(mkdir(priv.c_str(), 0755), 0);
    std::string link_to_tmp = dir.path() + "/tmp_link";
    ASSERT_EQ(symlink("/tmp", link_to_tmp.c_str()), 0);
    std::string open_dir = dir.path() + "/open";
    ASSERT_EQ(mkdir(open_dir.c_str(), 0777), 0);
    // mkdir's mode is filtered by the umask of whoever runs the tests and chmod's is not, so the
    // modes the table depends on are set explicitly.
    ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);
    // Open up to the temporary root, so only the folders below decide.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir.path() + "/..").c_str(), 0755), 0);
    std::string closed = dir.path() + "/closed";
    ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
    ASSERT_EQ(chmod(closed.c_str(), 0700), 0);
    std::string group_open = dir.path() + "/group";
    ASSERT_EQ(mkdir(group_open.c_str(), 0750), 0);
    ASSERT_EQ(chmod(group_open.c_str(), 0750), 0);
    std::string inside_closed = closed + "/in";
    ASSERT_EQ(mkdir(inside_closed.c_str(), 0755), 0);
    ASSERT_EQ(chmod(inside_closed.c_str(), 0755), 0);

    // A mask is taken whole or not at all, and only if the directories already shut out the
    // classes it closes. The group folder has mode 0750: others have no access, so 007 is
    // accepted, but the group may still enter, so 077 gives 0 and is not reduced to 007. The masks
    // 022 and 07x give 0 even on the closed folder, and so does a TMP that names the same folder
    // as QNTMP.
    struct Case {
        std::string qntmp;
        const char* mask;
        const char* tmp;
        mode_t expected;
    } cases[] = {
        {closed, "077", nullptr, 077},
        {closed, "022", nullptr, 0},
        {closed, "07x", nullptr, 0},
        {closed, nullptr, nullptr, 0},
        {group_open, "007", nullptr, 007},
        {group_open, "077", nullptr, 0},
        {open_dir, "077", nullptr, 0},
        {open_dir, "0", nullptr, 0},
        // The chain: the directory itself is open, its parent closes both.
        {inside_closed, "077", nullptr, 077},
        // QNTMP naming a shared directory is never private.
        {link_to_tmp, "077", nullptr, 0},
        {"/tmp", "077", nullptr, 0},
        {closed, "077", closed.c_str(), 0},
        // Unresolvable: counts as private, but nothing closes a class.
        {dir.path() + "/missing", "077", nullptr, 0},
    };
    for (const Case& c : cases) {
        Env env(c.qntmp.c_str(), c.tmp, nullptr, nullptr, c.mask);
        EXPECT_EQ(ut_tmp_umask(), c.expected) << c.qntmp << " " << (c.mask ? c.mask : "(unset)");
    }
    {
        // Without QNTMP the root is a shared place, so the requested mask is ignored.
        Env env(nullptr, nullptr, nullptr, nullptr, "077");
        EXPECT_EQ(ut_tmp_umask(), 0u);
    }
}

TEST(IpcUmask, CreationsUseItAndPutTheOldOneBack) {
    TempDir dir;
    std::string root_dir = dir.path() + "/root";
    ASSERT_EQ(mkdir(root_dir.c_str(), 0700), 0);
    Env env(root_dir.c_str(), nullptr, nullptr, nullptr, "077");
    // Sets a known umask that differs from 077. Under 002 alone the directories could come out as
    // 0775, so the 0700 below shows that the private mask was applied.
    mode_t before = umask(002);
    ASSERT_EQ(ut_ipc_create_area("srv"), 1);
    int fd = -1;
    ASSERT_EQ(ut_ipc_lock_area("srv", &fd), 1);
    struct stat st;
    ASSERT_EQ(stat((root_dir + "/srv/shmem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((root_dir + "/srv/pid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // umask returns the value it replaces, so this one call both checks that 002 was put back and
    // restores the runner's own.
    EXPECT_EQ(umask(before), 002u);
    close(fd);
}

TEST_F(IpcArea, OwnerKilledWhileHoldingTheLockIsTakenOver) {
    ASSERT_EQ(ut_ipc_create_area("srv"), 1);
    // A separate process is needed, since the case is about an owner that dies without releasing
    // anything.
    Owner owner("srv");
    ASSERT_TRUE(owner.got);
    int fd = 7;
    EXPECT_EQ(ut_ipc_lock_area("srv", &fd), 0);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(ut_ipc_area_in_use("srv"), 1);
    EXPECT_EQ(ut_ipc_read_pid("srv"), owner.pid);
    EXPECT_TRUE(exists(area("srv") + "/p." + std::to_string(owner.pid)));
    struct stat before;
    // Remembers the inode of the lock file for the comparison after the takeover.
    ASSERT_EQ(stat((area("srv") + "/lock").c_str(), &before), 0);

    // What the dead owner leaves behind.
    testing_util::write_file(area("srv") + "/shmem/shm_00000001", "stale");
    testing_util::write_file(area("srv") + "/lrm_socket", "");
    testing_util::write_file(area("srv") + "/sems", "");

    owner.kill_now();
    // The pid file and the p. file of the dead owner are still there, so the answer must come from
    // the lock and not from those files.
    EXPECT_EQ(ut_ipc_area_in_use("srv"), 0);
    // The order is lock first, then clear. Clearing before owning the area could delete the files
    // of a live owner.
    ASSERT_EQ(ut_ipc_lock_area("srv", &fd), 1);
    ut_ipc_clear_area("srv");
    EXPECT_FALSE(exists(area("srv") + "/shmem/shm_00000001"));
    EXPECT_FALSE(exists(area("srv") + "/lrm_socket"));
    EXPECT_FALSE(exists(area("srv") + "/sems"));
    EXPECT_TRUE(exists(area("srv") + "/lock"));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ut_ipc_read_pid("srv"), OS_GetRootPid());
    EXPECT_EQ(testing_util::read_file(area("srv") + "/pid"), std::to_string(OS_GetRootPid()) + "\n");
    EXPECT_TRUE(exists(area("srv") + "/p." + std::to_string(OS_GetRootPid())));
    // The same lock file, locked where it lies: never unlinked and made anew.
    struct stat after;
    ASSERT_EQ(stat((area("srv") + "/lock").c_str(), &after), 0);
    // If the file were replaced, one process could hold a lock on the old inode and another on the
    // new one, and both would believe they own the area.
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Without close-on-exec, a program started by the owner would inherit the descriptor.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

    // Others see it owned; asking in this process keeps the lock in place.
    EXPECT_EQ(ut_ipc_area_in_use("srv"), 1);
    EXPECT_EQ(in_child([] { return ut_ipc_area_in_use("srv"); }), 1);
    EXPECT_EQ(in_child([] {
                  int f;
                  return ut_ipc_lock_area("srv", &f);
              }),
              0);
    // A second request from the owner's own process must fail as well. The child asks again
    // afterwards, because an fcntl record lock, for one, is lost as soon as its process closes any
    // descriptor of the file.
    int second = -1;
    EXPECT_EQ(ut_ipc_lock_area("srv", &second), 0);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(in_child([] { return ut_ipc_area_in_use("srv"); }), 1);

    // Closing the descriptor is what gives the area up, so the holder must keep it open for as
    // long as it owns the area.
    close(fd);
    EXPECT_EQ(in_child([] { return ut_ipc_area_in_use("srv"); }), 0);
    EXPECT_EQ(ut_ipc_area_in_use("srv"), 0);
}

TEST_F(IpcArea, LockFilesAreNotFollowedThroughLinks) {
    ASSERT_EQ(ut_ipc_create_area("srv"), 1);
    std::string victim = dir.file("victim");
    testing_util::write_file(victim, "keep");
    // The link stands where the lock file belongs. Locking must fail, and the target must be
    // neither truncated nor written.
    ASSERT_EQ(symlink(victim.c_str(), (area("srv") + "/lock").c_str()), 0);
    int fd = 3;
    EXPECT_EQ(ut_ipc_lock_area("srv", &fd), 0);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(ut_ipc_area_in_use("srv"), 0);
    EXPECT_EQ(testing_util::read_file(victim), "keep");

    // Nor the pid file.
    ASSERT_EQ(ut_ipc_create_area("two"), 1);
    ASSERT_EQ(symlink(victim.c_str(), (area("two") + "/pid").c_str()), 0);
    // Here the lock file is no obstacle, but the pid can't be recorded, so the whole request fails
    // and hands out no descriptor.
    EXPECT_EQ(ut_ipc_lock_area("two", &fd), 0);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(testing_util::read_file(victim), "keep");
    EXPECT_EQ(ut_ipc_read_pid("two"), 0);
}

TEST_F(IpcArea, InUseWithoutALockFileAndForTheEngineName) {
    ASSERT_EQ(ut_ipc_create_area("srv"), 1);
    // A fresh area has no lock file yet, and that counts as free, just like an area that doesn't
    // exist.
    EXPECT_EQ(ut_ipc_area_in_use("srv"), 0);
    EXPECT_EQ(ut_ipc_area_in_use("nowhere"), 0);
    // The process's own engine name makes its area count as in use without any lock. The name
    // outlives the test body, so it must be set back to null or later cases would see "srv" as
    // occupied.
    OS_SetEngineName("srv");
    EXPECT_EQ(ut_ipc_area_in_use("srv"), 1);
    OS_SetEngineName(nullptr);
    EXPECT_EQ(ut_ipc_area_in_use("srv"), 0);
}

TEST_F(IpcArea, ReadPidTable) {
    ASSERT_EQ(ut_ipc_create_area("srv"), 1);
    // Zero stands for no usable pid. Digits must start at the first byte and may be followed by a
    // line end, so " 12" and "12x" are rejected. 2147483647 is the largest 32-bit value and
    // passes, while 99999999999 gives 0 instead of wrapping.
    struct Case {
        const char* text;
        int32_t pid;
    } cases[] = {
        {"1234\n", 1234}, {"1234", 1234},       {"77\r\n", 77}, {"", 0},
        {"abc\n", 0},     {"12x\n", 0},         {" 12\n", 0},   {"99999999999\n", 0},
        {"2147483647\n", 2147483647},
    };
    EXPECT_EQ(ut_ipc_read_pid("srv"), 0);  // missing
    for (const Case& c : cases) {
        testing_util::write_file(area("srv") + "/pid", c.text);
        EXPECT_EQ(ut_ipc_read_pid("srv"), c.pid) << c.text;
    }
    // The length is given because the text holds a zero byte: 2 digits, the zero and 4 letters
    // make 7. Reading stops at the zero, so the rest does not spoil the number.
    std::string with_nul("42\0junk", 7);
    testing_util::write_file(area("srv") + "/pid", with_nul);
    EXPECT_EQ(ut_ipc_read_pid("srv"), 42);
    // A file far longer than any pid must give 0, not a number made from its beginning.
    testing_util::write_file(area("srv") + "/pid", std::string(300, '7'));
    EXPECT_EQ(ut_ipc_read_pid("srv"), 0);
}

TEST_F(IpcArea, ClearEmptiesAndRemoveDeletes) {
    ASSERT_EQ(ut_ipc_create_area("srv"), 1);
    std::string a = area("srv");
    testing_util::write_file(a + "/sems", "");
    testing_util::write_file(a + "/lrm_socket", "");
    testing_util::write_file(a + "/shmem/shm_00000001", "x");
    ASSERT_EQ(mkdir((a + "/tmp/sub").c_str(), 0700), 0);
    testing_util::write_file(a + "/tmp/sub/deep", "x");
    // A FIFO has to be unlinked without being opened, since opening one for reading blocks until a
    // writer appears.
    ASSERT_EQ(mkfifo((a + "/fifos/fifo_00000001").c_str(), 0600), 0);
    testing_util::write_file(a + "/pid", "1\n");
    // A link inside the area is removed, never followed.
    std::string outside = dir.file("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    testing_util::write_file(outside + "/precious", "x");
    ASSERT_EQ(symlink(outside.c_str(), (a + "/tmp/link").c_str()), 0);

    // Clearing keeps the three directories and the pid file, so an owner can empty its area and go
    // on using it. Removing, further down, deletes the area directory as well.
    ut_ipc_clear_area("srv");
    EXPECT_FALSE(exists(a + "/sems"));
    EXPECT_FALSE(exists(a + "/lrm_socket"));
    for (const char* sub : {"/shmem", "/fifos", "/tmp"}) EXPECT_TRUE(is_dir(a + sub)) << sub;
    EXPECT_FALSE(exists(a + "/shmem/shm_00000001"));
    EXPECT_FALSE(exists(a + "/tmp/sub"));
    EXPECT_FALSE(exists(a + "/fifos/fifo_00000001"));
    EXPECT_TRUE(exists(a + "/pid"));
    EXPECT_TRUE(exists(outside + "/precious"));

    ut_ipc_remove_area("srv");
    EXPECT_FALSE(exists(a));
    EXPECT_TRUE(exists(outside + "/precious"));
}

TEST_F(IpcArea, AliasesNameTheRealArea) {
    ASSERT_EQ(ut_ipc_create_area("real_srv"), 1);
    testing_util::write_file(area("real_srv") + "/shmem/_seg", "x");
    char name[UT_IPC_NAME_MAX + 1];
    EXPECT_EQ(ut_ipc_read_alias(nullptr, name, sizeof name), 0);  // no default server yet
    ASSERT_EQ(ut_ipc_make_alias(nullptr, "real_srv"), 1);
    ASSERT_EQ(ut_ipc_read_alias(nullptr, name, sizeof name), 1);
    EXPECT_STREQ(name, "real_srv");
    // A real area is not an alias, so reading it as one gives 0 rather than its own name.
    EXPECT_EQ(ut_ipc_read_alias("real_srv", name, sizeof name), 0);
    // "real_srv" needs 9 bytes with its terminator. Four are too few, and the call fails instead
    // of returning a shortened name that could denote another server.
    char tiny[4];
    EXPECT_EQ(ut_ipc_read_alias(nullptr, tiny, sizeof tiny), 0);
    // Removing the alias as an area leaves the real one alone.
    ut_ipc_remove_area(nullptr);
    EXPECT_FALSE(exists(area("__Quolix__")));
    EXPECT_TRUE(exists(area("real_srv") + "/shmem/_seg"));
    ASSERT_EQ(ut_ipc_make_alias("other", "real_srv"), 1);
    EXPECT_EQ(ut_ipc_remove_alias("other"), 1);
    // The alias is already gone, so the second removal reports 0.
    EXPECT_EQ(ut_ipc_remove_alias("other"), 0);
}

TEST_F(IpcArea, TemporaryFilesAndTouch) {
    ASSERT_EQ(ut_ipc_create_area("srv"), 1);
    char a[UT_IPC_PATH_SIZE], b[UT_IPC_PATH_SIZE];
    ASSERT_EQ(ut_ipc_create_temp_file(a, sizeof a, "srv"), 1);
    ASSERT_EQ(ut_ipc_create_temp_file(b, sizeof b, "srv"), 1);
    EXPECT_NE(std::string(a), std::string(b));
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(std::string(a).rfind(area("srv") + "/tmp/tmp_", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(a, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    int fd = -1;
    ASSERT_EQ(ut_ipc_lock_area("srv", &fd), 1);
    std::string pid_path = area("srv") + "/pid";
    // Puts both files back to 1000 seconds after the epoch, so any current time is plainly later
    // and the test needs no sleep.
    struct timeval old_times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimes(pid_path.c_str(), old_times), 0);
    ASSERT_EQ(utimes(a, old_times), 0);
    // Receives the lock's descriptor from the caller, who must already own the area.
    ut_ipc_touch_area("srv", fd);
    ASSERT_EQ(stat(pid_path.c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, 1000);
    ASSERT_EQ(stat(a, &st), 0);
    EXPECT_GT(st.st_mtime, 1000);
    // The owner's lock survives its own touch.
    EXPECT_EQ(in_child([] { return ut_ipc_area_in_use("srv"); }), 1);
    close(fd);
}

TEST(IpcProcess, Alive) {
    EXPECT_EQ(ut_process_alive(getpid()), 1);
    // Process 1 usually belongs to another user, so a check by signal may be denied permission.
    // That still means the process is alive.
    EXPECT_EQ(ut_process_alive(1), 1);
    // For kill, 0 and negative numbers address process groups, so passing them on would report a
    // live process where none was named.
    EXPECT_EQ(ut_process_alive(0), 0);
    EXPECT_EQ(ut_process_alive(-1), 0);
    pid_t child = fork();
    if (child == 0) _exit(0);
    int status;
    // The child must be reaped first. Until then it remains as a zombie, and its pid would still
    // be found.
    waitpid(child, &status, 0);
    EXPECT_EQ(ut_process_alive(child), 0);
}

TEST(IpcSemaphore, PostsCollapseAndWaitsTakeOne) {
    // The semaphore works as a flag: posting an already posted one changes nothing, a wait takes
    // the flag down, and the try variant returns false where the plain wait would block.
    a_sysv_semaphore sem = {0, 0};
    ASSERT_EQ(sysv_open_semaphore(&sem, 0), 1);
    EXPECT_FALSE(ut_sem_is_posted(&sem));
    EXPECT_FALSE(ut_sem_try_wait(&sem));
    EXPECT_TRUE(ut_sem_post(&sem));
    EXPECT_TRUE(ut_sem_post(&sem));
    EXPECT_TRUE(ut_sem_is_posted(&sem));
    EXPECT_TRUE(ut_sem_wait(&sem));
    EXPECT_FALSE(ut_sem_is_posted(&sem));  // two posts, one wake-up
    EXPECT_TRUE(ut_sem_post(&sem));
    // Drops the pending post, so the next attempt finds nothing to take.
    ut_sem_reset(&sem);
    EXPECT_FALSE(ut_sem_try_wait(&sem));
    EXPECT_TRUE(ut_sem_post(&sem));
    EXPECT_TRUE(ut_sem_try_wait(&sem));

    // A post from another process ends a wait.
    pid_t child = fork();
    if (child == 0) {
        // The delay gives the parent time to enter its wait. If the post comes first all the same,
        // it stays pending and the wait takes it, so the result does not depend on timing.
        usleep(20000);
        _exit(ut_sem_post(&sem) ? 0 : 1);
    }
    EXPECT_TRUE(ut_sem_wait(&sem));
    int status;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    sysv_close_semaphore(&sem);
    // Copied after the close, so it carries the state that closing left. Operations on a closed
    // semaphore must return false instead of blocking or ending the process.
    a_sysv_semaphore gone = sem;
    EXPECT_FALSE(ut_sem_post(&gone));
    EXPECT_FALSE(ut_sem_try_wait(&gone));
}

}  // namespace

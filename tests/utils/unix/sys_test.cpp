// The operating-system layer: retries under real signal storms and injected
// EINTR, whole transfers through pipes fed by children, 64-bit offsets on
// sparse files past 4 GiB, record locks held by another process, descriptors
// checked across exec, and the large-file binder's states.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/utils/unix/signal_storm.h"
#include "utils/unix/ut_sys.h"

using signal_storm::AlarmFeed;
using signal_storm::fork_child;
using signal_storm::SignalStorm;
using signal_storm::wait_child;
using testing_util::TempDir;

namespace {

// The LL suffix makes the product 64 bits wide, and with it multiples such as 5 * kGiB =
// 5368709120.
constexpr int64_t kGiB = 1024LL * 1024 * 1024;

// 251 is prime and divides none of the block sizes used here, so a lost, repeated or swapped block
// shows up: byte 512 is 512 % 251 = 10, not 0 again.
unsigned char pattern(size_t i) { return (unsigned char)(i % 251); }

// Checks content only, and an empty vector passes, so callers compare the length as well.
bool has_pattern(const std::vector<unsigned char>& data) {
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] != pattern(i)) return false;
    }
    return true;
}

// Ends the binder's state at both ends of a test, whatever the test did.
class LargeFile : public ::testing::Test {
protected:
    // The binding belongs to the whole process, so whatever an earlier test left bound is dropped
    // before this one starts.
    void SetUp() override { ut_largefile_fini(); }
    void TearDown() override {
        // The lookup is cleared as well as the binding, or the next test to bind would still go
        // through this test's replacement.
        ut_largefile_set_lookup(nullptr);
        ut_largefile_fini();
    }
    static ut_largefile_state state() {
        ut_largefile_state s;
        ut_largefile_get_state(&s);
        return s;
    }
};

}  // namespace

// ---- Whole transfers through pipes ----

TEST(SysTransfer, ReadAllCollectsASlowlyFedPipeUnderSignalStorm) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    constexpr size_t kTotal = 64 * 1024;
    AlarmFeed feed;
    pid_t child = fork_child([&] {
        close(fds[0]);
        std::vector<unsigned char> data(kTotal);
        for (size_t i = 0; i < kTotal; ++i) data[i] = pattern(i);
        // 65536 / 512 = 128 pieces at least 300 microseconds apart, so the reader meets many short
        // reads and an often empty pipe.
        for (size_t at = 0; at < kTotal; at += 512) {
            usleep(300);
            // The last piece only once the storm has hit the read.
            if (at + 512 == kTotal && !feed.wait(11)) return 2;
            // A pipe takes a write of up to PIPE_BUF bytes whole or not at all, so 512 bytes
            // cannot be split here and a short count is a real failure.
            if (write(fds[1], data.data() + at, 512) != 512) return 1;
        }
        return 0;
    });
    // The parent must drop its own write end: while it stayed open, a child that gave up early
    // would leave ut_read_all waiting for an end of file that never comes.
    close(fds[1]);
    std::vector<unsigned char> got(kTotal);
    ssize_t n;
    int alarms;
    {
        // The inner scope ends the storm as soon as the transfer is over; its destructor stops the
        // timer and puts the old SIGALRM action back. The count is taken while the object still
        // lives.
        SignalStorm storm;
        n = ut_read_all(fds[0], got.data(), kTotal);
        alarms = storm.alarms();
    }
    close(fds[0]);
    EXPECT_EQ(wait_child(child), 0);
    EXPECT_EQ(n, (ssize_t)kTotal);
    EXPECT_TRUE(has_pattern(got));
    // This follows from the child's feed.wait(11): on_alarm counts before it writes its byte, so
    // the last piece cannot be sent before the count has reached 11.
    EXPECT_GT(alarms, 10) << "the storm did not run while the read waited";
}

TEST(SysTransfer, WriteAllFillsASlowlyDrainedPipeUnderSignalStorm) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Far more than the 64 KiB a Linux pipe holds by default, so the write has to block until the
    // child starts to read.
    constexpr size_t kTotal = 512 * 1024;
    // The child drains slowly, from when the storm has hit the write on, and
    // answers 0 only when every byte arrived in order.
    AlarmFeed feed;
    pid_t child = fork_child([&] {
        close(fds[1]);
        // Nothing is read until 11 alarms have come, which leaves the parent stuck on a full pipe
        // while the signals hit it.
        if (!feed.wait(11)) return 3;
        std::vector<unsigned char> got;
        unsigned char chunk[4096];
        for (;;) {
            usleep(200);
            ssize_t r = read(fds[0], chunk, sizeof chunk);
            // Zero means end of file. It needs every write end closed: the child's copy at its
            // start, and the parent's right after the transfer.
            if (r == 0) break;
            if (r < 0) return 2;
            got.insert(got.end(), chunk, chunk + r);
        }
        // The size is compared first because a prefix of the data would also match the pattern.
        // The other statuses tell a failed read (2) from a storm that never came (3).
        return got.size() == kTotal && has_pattern(got) ? 0 : 1;
    });
    close(fds[0]);
    std::vector<unsigned char> data(kTotal);
    for (size_t i = 0; i < kTotal; ++i) data[i] = pattern(i);
    ssize_t n;
    int alarms;
    {
        SignalStorm storm;
        n = ut_write_all(fds[1], data.data(), kTotal);
        alarms = storm.alarms();
    }
    // Has to come before wait_child(): the child reads until end of file, and the two processes
    // would otherwise wait for each other.
    close(fds[1]);
    EXPECT_EQ(n, (ssize_t)kTotal);
    EXPECT_EQ(wait_child(child), 0);
    EXPECT_GT(alarms, 10);
}

TEST(SysTransfer, ReadAllReturnsWhatArrivedBeforeTheWriterClosed) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork_child([&] {
        close(fds[0]);
        char part[100];
        memset(part, 'x', sizeof part);
        // The 60 and 40 bytes come 20 ms apart, so the first read most likely returns short and
        // the transfer must go on. The child's exit then gives end of file, and 60 + 40 = 100 is
        // returned although 1000 were asked for.
        if (write(fds[1], part, 60) != 60) return 1;
        usleep(20000);
        return write(fds[1], part, 40) == 40 ? 0 : 1;
    });
    close(fds[1]);
    char buffer[1000];
    EXPECT_EQ(ut_read_all(fds[0], buffer, sizeof buffer), 100);
    close(fds[0]);
    EXPECT_EQ(wait_child(child), 0);
}

TEST(SysTransfer, ErrorsOtherThanEintrEndTheTransferAtOnce) {
    char buffer[16] = {};
    errno = 0;
    EXPECT_EQ(ut_read_all(-1, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(ut_write_all(-1, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EBADF);

    // A reader gone mid-transfer: -1 even though bytes already went through.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    struct sigaction ignore = {}, old;
    // The default action of SIGPIPE would kill the test; with the signal ignored the write fails
    // with EPIPE instead.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    pid_t child = fork_child([&] {
        close(fds[1]);
        char b[100];
        // Takes at most 100 bytes and exits, which closes the last read end while most of the data
        // is still unsent.
        return read(fds[0], b, sizeof b) > 0 ? 0 : 1;
    });
    // If the parent kept this copy, the pipe would still have a reader after the child's exit and
    // the write would block for good.
    close(fds[0]);
    // 1 MiB does not fit into the pipe, so the writer still has data left when the reader
    // disappears.
    std::vector<char> big(1024 * 1024, 'y');
    errno = 0;
    EXPECT_EQ(ut_write_all(fds[1], big.data(), big.size()), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(wait_child(child), 0);

    // A count of zero gives 0, not an error, and asks nothing of standard input.
    EXPECT_EQ(ut_read_all(0, buffer, 0), 0);
}

// ---- Calls that block, interrupted by a real storm ----

TEST(SysRetry, OpeningAFifoWaitsForTheWriterAcrossSignals) {
    TempDir dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Both passes use the same FIFO, but each needs an AlarmFeed of its own, since the bytes of
    // the first have been used up.
    for (int use_fopen = 0; use_fopen < 2; ++use_fopen) {
        SCOPED_TRACE(use_fopen ? "ut_fopen" : "ut_open");
        AlarmFeed feed;
        pid_t child = fork_child([&] {
            // The writer comes once the open has been cut short by signals.
            if (!feed.wait(6)) return 2;
            // Opening a FIFO for reading blocks until a writer opens it, so this call is what
            // releases the parent.
            int fd = open(fifo.c_str(), O_WRONLY);
            // The exit closes the write end. That is why the parent's reads of up to 16 bytes end
            // with 5 and do not wait for more.
            return fd >= 0 && write(fd, "hello", 5) == 5 ? 0 : 1;
        });
        // Zeroed, and larger than the 5 bytes expected, so the text is terminated for the string
        // comparison.
        char got[16] = {};
        int alarms;
        {
            SignalStorm storm;
            if (use_fopen) {
                FILE* f = ut_fopen(fifo.c_str(), "r");
                ASSERT_NE(f, nullptr) << strerror(errno);
                // stdio's own read is not retried: read the descriptor.
                EXPECT_EQ(ut_read_all(fileno(f), got, sizeof got), 5);
                fclose(f);
            } else {
                int fd = ut_open(fifo.c_str(), O_RDONLY, 0);
                ASSERT_GE(fd, 0) << strerror(errno);
                EXPECT_EQ(ut_read_all(fd, got, sizeof got), 5);
                EXPECT_EQ(ut_close(fd), 0);
            }
            // Read inside the scope, and at least 6 by then, because the writer waited for 6
            // alarms before it let the open finish.
            alarms = storm.alarms();
        }
        EXPECT_STREQ(got, "hello");
        EXPECT_EQ(wait_child(child), 0);
        EXPECT_GT(alarms, 5);
    }
}

TEST(SysRetry, BlockingLockWaitsForAnotherProcessAcrossSignals) {
    TempDir dir;
    std::string path = dir.file("locked");
    testing_util::write_file(path, "data");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    AlarmFeed feed;
    pid_t child = fork_child([&] {
        int fd = open(path.c_str(), O_RDWR);
        // Length 0 from offset 0 locks the whole file, however far it grows. Such locks belong to
        // a process and do not conflict within it, so a second process has to hold this one.
        if (fd < 0 || lockf(fd, F_LOCK, 0) != 0) return 1;
        // Tells the parent that the lock is held. Without this step the parent could get the lock
        // first and never have to wait.
        if (write(ready[1], "k", 1) != 1) return 2;
        // Held until the storm has cut the other process's wait short.
        if (!feed.wait(6)) return 3;
        return 0;  // the lock goes with the process
    });
    // With the parent's write end closed, a child that fails before its byte makes the read below
    // return 0 and the test fail, not hang.
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    int fd = ut_open(path.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    int r, alarms;
    {
        SignalStorm storm;
        // F_LOCK waits for the child's lock and every alarm cuts that wait short with EINTR, so 0
        // can come back only after the call was repeated until the child had exited.
        r = ut_lockf(fd, F_LOCK, 0);
        alarms = storm.alarms();
    }
    EXPECT_EQ(r, 0) << strerror(errno);
    EXPECT_GT(alarms, 5);
    EXPECT_EQ(wait_child(child), 0);
    EXPECT_EQ(ut_close(fd), 0);
}

// Calls that cannot block still run to success with signals arriving around
// and inside them.
TEST(SysRetry, EveryWrapperSucceedsUnderSignalStorm) {
    TempDir dir;
    std::string a = dir.file("a"), b = dir.file("b"), sub = dir.file("sub");
    char cwd[4096];
    // The loop changes the working directory, so the starting one is kept to return to in each
    // round.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    SignalStorm storm;
    const int rounds = testing_util::loop_count(50, 5000);
    for (int round = 0; round < rounds; ++round) {
        int fd = ut_creat(a.c_str(), 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ut_write_all(fd, "0123456789", 10), 10);
        // Positions 4 and 5 are overwritten, giving "0123AB6789". Reading 3 bytes at 3 then yields
        // "3AB", and cutting the file to 8 leaves the "0123AB67" that the mapping shows.
        ASSERT_EQ(ut_pwrite(fd, "AB", 2, 4), 2);
        ASSERT_EQ(ut_fsync(fd), 0);
        ASSERT_EQ(ut_fdatasync(fd), 0);
        ASSERT_EQ(ut_close(fd), 0);
        fd = ut_open(a.c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        char got[4] = {};
        ASSERT_EQ(ut_pread(fd, got, 3, 3), 3);
        ASSERT_STREQ(got, "3AB");
        // Sets the offset that the next two checks rely on: ut_tell must report 2, and
        // ut_file_length must give 10, not the 8 bytes from here to the end.
        ASSERT_EQ(ut_lseek(fd, 2, SEEK_SET), 2);
        ASSERT_EQ(ut_tell(fd), 2);
        ASSERT_EQ(ut_file_length(fd), 10);
        ASSERT_EQ(ut_ftruncate(fd, 8), 0);
        a_file_info info;
        ASSERT_EQ(ut_fstat(fd, &info), 0);
        ASSERT_EQ(info.size, 8);
        // Nobody else holds a lock on this file, so the non-waiting form succeeds at once. The
        // lock goes when the descriptor is closed.
        ASSERT_EQ(ut_lockf(fd, F_TLOCK, 0), 0);
        void* map = ut_mmap(nullptr, 8, PROT_READ, MAP_SHARED, fd, 0);
        ASSERT_NE(map, nullptr);
        ASSERT_EQ(memcmp(map, "0123AB67", 8), 0);
        ASSERT_EQ(ut_munmap(map, 8), 0);
        ASSERT_EQ(ut_close(fd), 0);
        ASSERT_EQ(ut_truncate(a.c_str(), 5), 0);
        ASSERT_EQ(ut_stat(a.c_str(), &info), 0);
        ASSERT_EQ(info.size, 5);
        ASSERT_EQ(ut_chmod(a.c_str(), 0640), 0);
        ASSERT_EQ(ut_lstat(a.c_str(), &info), 0);
        ASSERT_EQ(info.mode & 0777, 0640u);
        struct utimbuf times = {1000, 2000};
        ASSERT_EQ(ut_utime(a.c_str(), &times), 0);
        ASSERT_EQ(ut_access(a.c_str(), R_OK), 0);
        ASSERT_EQ(ut_rename(a.c_str(), b.c_str()), 0);
        FILE* f = ut_fopen(b.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        fclose(f);
        ASSERT_EQ(ut_unlink(b.c_str()), 0);
        ASSERT_EQ(ut_mkdir(sub.c_str(), 0700), 0);
        ASSERT_EQ(ut_chdir(sub.c_str()), 0);
        // Leaves the subdirectory before it is removed, so the process never stands in a deleted
        // directory.
        ASSERT_EQ(ut_chdir(cwd), 0);
        ASSERT_EQ(rmdir(sub.c_str()), 0);
    }
    EXPECT_GT(storm.alarms(), 0);
}

// ---- EINTR injected into the bound large-file entry points ----

namespace {

// How many of the coming calls still fail; g_attempts counts all calls, including the ones let
// through.
int g_eintr_left = 0;
int g_attempts = 0;

// Counts the attempt before deciding, so 3 injected failures and the success after them make
// g_attempts 4. When it returns true, errno is already set and the caller only has to return its
// failure value.
bool inject_eintr() {
    ++g_attempts;
    if (g_eintr_left <= 0) return false;
    --g_eintr_left;
    errno = EINTR;
    return true;
}

template <typename R, typename... A>
struct Flaky {
    // The real function is a template argument, not a stored pointer, so each use gives a separate
    // plain function whose address can be handed out as if the C library exported it.
    template <R (*Real)(A...)>
    static R call(A... args) {
        if (inject_eintr()) {
            // The failure value follows the return type: null for a FILE*, -1 for the descriptors,
            // counts and offsets.
            if constexpr (std::is_pointer_v<R>) return nullptr;
            else return (R)-1;
        }
        return Real(args...);
    }
};

// Written by hand because open64 is variadic and does not fit Flaky's fixed argument list. The
// mode is fetched on every call, with or without O_CREAT, so the caller has to pass one each time.
int flaky_open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (mode_t)va_arg(ap, int);
    va_end(ap);
    if (inject_eintr()) return -1;
    return open64(path, flags, mode);
}

// Own functions with exactly the signature the table names, so the template arguments do not
// depend on how the C library declares or provides these calls.
int real_stat64(const char* p, struct stat64* s) { return stat64(p, s); }
int real_lstat64(const char* p, struct stat64* s) { return lstat64(p, s); }
int real_fstat64(int fd, struct stat64* s) { return fstat64(fd, s); }
FILE* real_fopen64(const char* p, const char* m) { return fopen64(p, m); }

// Stands in for dlsym, with the same arguments, but answers from its own table and ignores the
// library handle. A name outside the table gives null, as for a symbol that is not exported.
void* flaky_lookup(void*, const char* name) {
    struct Row {
        const char* name;
        void* fn;
    } rows[] = {
        {"open64", reinterpret_cast<void*>(&flaky_open64)},
        {"creat64", reinterpret_cast<void*>(&Flaky<int, const char*, mode_t>::call<&creat64>)},
        {"lockf64", reinterpret_cast<void*>(&Flaky<int, int, int, off64_t>::call<&lockf64>)},
        {"lseek64", reinterpret_cast<void*>(&Flaky<off64_t, int, off64_t, int>::call<&lseek64>)},
        {"truncate64", reinterpret_cast<void*>(&Flaky<int, const char*, off64_t>::call<&truncate64>)},
        {"ftruncate64", reinterpret_cast<void*>(&Flaky<int, int, off64_t>::call<&ftruncate64>)},
        {"pread64", reinterpret_cast<void*>(&Flaky<ssize_t, int, void*, size_t, off64_t>::call<&pread64>)},
        {"pwrite64",
         reinterpret_cast<void*>(&Flaky<ssize_t, int, const void*, size_t, off64_t>::call<&pwrite64>)},
        {"stat64", reinterpret_cast<void*>(&Flaky<int, const char*, struct stat64*>::call<&real_stat64>)},
        {"lstat64", reinterpret_cast<void*>(&Flaky<int, const char*, struct stat64*>::call<&real_lstat64>)},
        {"fstat64", reinterpret_cast<void*>(&Flaky<int, int, struct stat64*>::call<&real_fstat64>)},
        {"fopen64", reinterpret_cast<void*>(&Flaky<FILE*, const char*, const char*>::call<&real_fopen64>)},
    };
    for (const Row& r : rows) {
        if (strcmp(r.name, name) == 0) return r.fn;
    }
    return nullptr;
}

}  // namespace

TEST_F(LargeFile, BoundEntryPointsAreRetriedWhileTheyFailWithEintr) {
    // Has to be set before ut_largefile_available(), which does the binding; the calls below then
    // go through the counting versions.
    ut_largefile_set_lookup(flaky_lookup);
    ASSERT_EQ(ut_largefile_available(), 1);
    TempDir dir;
    std::string path = dir.file("f");
    int fd = -1;
    FILE* stream = nullptr;
    char buffer[8] = {};
    a_file_info info;
    // The cases run in this order and build on each other: creat makes the file, open sets the fd
    // that later cases use, "abcdef" at 0 gives "cde" at 2, ftruncate leaves the 5 bytes fstat
    // reports, and truncate the 3 that stat reports.
    struct Case {
        const char* name;
        std::function<bool()> call;
    } cases[] = {
        {"creat", [&] { fd = ut_creat(path.c_str(), 0600); return fd >= 0 && ut_close(fd) == 0; }},
        {"open", [&] { fd = ut_open(path.c_str(), O_RDWR, 0); return fd >= 0; }},
        {"pwrite", [&] { return ut_pwrite(fd, "abcdef", 6, 0) == 6; }},
        {"pread", [&] { return ut_pread(fd, buffer, 3, 2) == 3 && memcmp(buffer, "cde", 3) == 0; }},
        {"lseek", [&] { return ut_lseek(fd, 4, SEEK_SET) == 4; }},
        {"ftruncate", [&] { return ut_ftruncate(fd, 5) == 0; }},
        {"lockf", [&] { return ut_lockf(fd, F_TLOCK, 0) == 0; }},
        {"fstat", [&] { return ut_fstat(fd, &info) == 0 && info.size == 5; }},
        {"truncate", [&] { return ut_truncate(path.c_str(), 3) == 0; }},
        {"stat", [&] { return ut_stat(path.c_str(), &info) == 0 && info.size == 3; }},
        {"lstat", [&] { return ut_lstat(path.c_str(), &info) == 0 && S_ISREG(info.mode); }},
        {"fopen", [&] { stream = ut_fopen(path.c_str(), "r"); return stream != nullptr; }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_eintr_left = 3;
        g_attempts = 0;
        EXPECT_TRUE(c.call()) << strerror(errno);
        // Three injected failures and one success. The creat case also closes its descriptor, but
        // close is not in the lookup table and so adds nothing to the count.
        EXPECT_EQ(g_attempts, 4);
    }
    // A failure other than EINTR is reported after one attempt.
    g_eintr_left = 0;
    g_attempts = 0;
    errno = 0;
    EXPECT_EQ(ut_open(dir.file("missing").c_str(), O_RDONLY, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(g_attempts, 1);
    // The cases above use EXPECT and do not stop the test, so the stream and the descriptor may
    // never have been opened.
    if (stream != nullptr) fclose(stream);
    if (fd >= 0) {
        EXPECT_EQ(ut_close(fd), 0);
    }
}

// ---- Offsets past 4 GiB ----

// Whether bound or not, nothing is cut to 32 bits.
TEST_F(LargeFile, SparseFileOfFiveGibibytes) {
    for (int bind = 0; bind < 2; ++bind) {
        SCOPED_TRACE(bind ? "bound" : "not bound");
        // The first pass must start unbound and the second must bind afresh, so the state is
        // dropped in both.
        ut_largefile_fini();
        if (bind) {
            ASSERT_EQ(ut_largefile_available(), 1);
        }
        TempDir dir;
        std::string path = dir.file("sparse");
        // Cut to 32 bits, 5368709120 would become 1073741824, so every check against this value
        // tells a lost upper half from a correct result.
        const int64_t five = 5 * kGiB;
        int fd = ut_open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ut_lseek(fd, five, SEEK_SET), five);
        EXPECT_EQ(ut_tell(fd), five);
        // Only these four bytes are written. Everything before them is a hole, so on a file system
        // with sparse files the 5 GiB take almost no disk space.
        ASSERT_EQ(ut_pwrite(fd, "tail", 4, five), 4);
        char got[5] = {};
        EXPECT_EQ(ut_pread(fd, got, 4, five), 4);
        EXPECT_STREQ(got, "tail");
        EXPECT_EQ(ut_file_length(fd), five + 4);
        EXPECT_EQ(ut_tell(fd), five) << "the length must leave the offset where it was";
        a_file_info info;
        ASSERT_EQ(ut_fstat(fd, &info), 0);
        EXPECT_EQ(info.size, five + 4);
        ASSERT_EQ(ut_ftruncate(fd, 6 * kGiB), 0);
        ASSERT_EQ(ut_stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.size, 6 * kGiB);
        // Cuts "tail" to "ta", which the mapping below reads back.
        ASSERT_EQ(ut_truncate(path.c_str(), five + 2), 0);
        ASSERT_EQ(ut_lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.size, five + 2);
        // A lock and a mapping placed past 4 GiB.
        EXPECT_EQ(ut_lseek(fd, five, SEEK_SET), five);
        // lockf counts from the current offset, which is why the seek comes first; the two bytes
        // locked are the last two of the file.
        EXPECT_EQ(ut_lockf(fd, F_TLOCK, 2), 0);
        // A mapping's offset must be a multiple of the page size, which 5 GiB is. The file ends 2
        // bytes into this page and the system fills the rest with zeros, hence "ta" followed by
        // zero bytes.
        void* map = ut_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, five);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(memcmp(map, "ta\0\0", 4), 0);
        EXPECT_EQ(ut_munmap(map, 4096), 0);
        EXPECT_EQ(ut_close(fd), 0);
    }
}

TEST(SysStatus, RecordHoldsTimesPast2038AndTellsLinksApart) {
    TempDir dir;
    std::string path = dir.file("f"), link = dir.file("l");
    testing_util::write_file(path, "abc");
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    // Larger than 2147483647, the greatest signed 32-bit value; a record that cut it to that type
    // would show -192522496.
    const int64_t y2100 = 4102444800;  // 2100-01-01
    struct utimbuf times = {(time_t)y2100, (time_t)y2100 + 60};
    ASSERT_EQ(ut_utime(path.c_str(), &times), 0);
    a_file_info info, via_link, link_itself;
    ASSERT_EQ(ut_stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.atime, y2100);
    EXPECT_EQ(info.mtime, y2100 + 60);
    EXPECT_EQ(info.size, 3);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(info.inode, (uint64_t)st.st_ino);
    EXPECT_EQ(info.device, (uint64_t)st.st_dev);
    EXPECT_EQ(info.uid, (uint32_t)st.st_uid);
    // ut_stat follows the link and so finds the target's inode, while ut_lstat below describes the
    // link itself.
    ASSERT_EQ(ut_stat(link.c_str(), &via_link), 0);
    EXPECT_EQ(via_link.inode, info.inode);
    ASSERT_EQ(ut_lstat(link.c_str(), &link_itself), 0);
    EXPECT_TRUE(S_ISLNK(link_itself.mode));
    errno = 0;
    EXPECT_EQ(ut_stat(dir.file("missing").c_str(), &info), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ut_fstat(-1, &info), -1);
    EXPECT_EQ(errno, EBADF);
}

// ---- Locks held by another process ----

TEST(SysLock, OpenLockedAgainstALockHeldByAnotherProcess) {
    TempDir dir;
    std::string path = dir.file("db");
    testing_util::write_file(path, "page");
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork_child([&] {
        close(ready[0]);
        // The child must close its own copy of this end, or its read below would never see the end
        // of file that tells it to go.
        close(release[1]);
        int fd = open(path.c_str(), O_RDWR);
        if (fd < 0 || lockf(fd, F_LOCK, 0) != 0) return 1;
        if (write(ready[1], "k", 1) != 1) return 2;
        char c;
        (void)!read(release[0], &c, 1);  // returns when the parent closes
        return 0;
    });
    close(ready[1]);
    close(release[0]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);

    // dup returns the lowest free number. Noting it here and asking again after the loop shows
    // whether any of the opens kept a descriptor.
    int probe = dup(0);
    close(probe);
    // The child holds an exclusive lock on the whole file in every row. At share 0 opening for
    // writing is refused and read-only access is let through; read-only access is refused at 16,
    // 32 and 48 and let through at 64.
    struct Case {
        int flags;
        int share;
        bool opens;
    } cases[] = {
        {O_RDWR, 0, false},   {O_WRONLY, 0, false}, {O_RDONLY, 0, true},  {O_RDONLY, 16, false},
        {O_RDONLY, 32, false}, {O_RDONLY, 48, false}, {O_RDONLY, 64, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << k.flags << " share " << k.share);
        errno = 0;
        int fd = ut_open_locked(path.c_str(), k.flags, k.share, 0);
        if (k.opens) {
            EXPECT_GE(fd, 0);
            EXPECT_EQ(ut_close(fd), 0);
        } else {
            EXPECT_EQ(fd, -1);
            // POSIX allows either error for a lock that somebody else holds.
            EXPECT_TRUE(errno == EACCES || errno == EAGAIN) << strerror(errno);
        }
    }
    int again = dup(0);
    EXPECT_EQ(again, probe) << "a refused open left its descriptor open";
    close(again);

    // Closing the last write end ends the child's read, and its exit frees the lock. The wait must
    // come before the next open, which would otherwise still be refused.
    close(release[1]);
    EXPECT_EQ(wait_child(child), 0);
    int fd = ut_open_locked(path.c_str(), O_RDWR, 0, 0);
    EXPECT_GE(fd, 0) << strerror(errno);
    if (fd >= 0) {
        EXPECT_EQ(ut_close(fd), 0);
    }
    errno = 0;
    EXPECT_EQ(ut_open_locked(dir.file("missing").c_str(), O_RDWR, 0, 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

// ---- Close-on-exec ----

namespace {

// Exit status of a shell that tests whether descriptor fd reached it.
int exec_probe(int fd) {
    // The path is looked up by a process started through exec, so it exists only if the descriptor
    // survived. The script is built before the fork, leaving the child nothing to do but exec.
    std::string script = "test -e /proc/self/fd/" + std::to_string(fd);
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", script.c_str(), (char*)nullptr);
        // 127 means the shell did not start, which stays distinct from the 0 and 1 that test
        // answers with.
        _exit(127);
    }
    return wait_child(pid);
}

}  // namespace

TEST(SysExec, DescriptorsAreNotInheritedAcrossExec) {
    TempDir dir;
    std::string path = dir.file("f");
    testing_util::write_file(path, "x");
    for (int bind = 0; bind < 2; ++bind) {
        SCOPED_TRACE(bind ? "bound" : "not bound");
        ut_largefile_fini();
        if (bind) {
            ASSERT_EQ(ut_largefile_available(), 1);
        }
        int plain = ut_open(path.c_str(), O_RDONLY, 0);
        int locked = ut_open_locked(path.c_str(), O_RDWR, 0, 0);
        int created = ut_creat(dir.file("new").c_str(), 0600);
        FILE* stream = ut_fopen(path.c_str(), "r");
        ASSERT_GE(plain, 0);
        ASSERT_GE(locked, 0);
        ASSERT_GE(created, 0);
        ASSERT_NE(stream, nullptr);
        int inherited = dup(plain);  // the control: dup clears close-on-exec
        EXPECT_EQ(exec_probe(inherited), 0) << "the probe does not see inherited descriptors";
        // Exactly 1, not merely non-zero, so a shell that failed to start cannot pass for a closed
        // descriptor.
        EXPECT_EQ(exec_probe(plain), 1);
        EXPECT_EQ(exec_probe(locked), 1);
        EXPECT_EQ(exec_probe(created), 1);
        EXPECT_EQ(exec_probe(fileno(stream)), 1);
        close(inherited);
        fclose(stream);
        EXPECT_EQ(ut_close(created), 0);
        EXPECT_EQ(ut_close(locked), 0);
        EXPECT_EQ(ut_close(plain), 0);
    }
    // This test does not use the LargeFile fixture, so it drops the binding of the second pass
    // itself.
    ut_largefile_fini();
}

TEST(SysExec, FopenModesKeepTheirMeaning) {
    TempDir dir;
    std::string path = dir.file("f");
    FILE* f = ut_fopen(path.c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    // glibc's fputs returns 1 on success; the C standard promises only a non-negative value.
    EXPECT_EQ(fputs("line", f), 1);
    // A stream opened for update needs a repositioning call between writing and reading.
    rewind(f);
    char got[8] = {};
    EXPECT_NE(fgets(got, sizeof got, f), nullptr);
    EXPECT_STREQ(got, "line");
    fclose(f);
    f = ut_fopen(path.c_str(), "a");
    ASSERT_NE(f, nullptr);
    fputs("+", f);
    fclose(f);
    EXPECT_EQ(testing_util::read_file(path), "line+");

    // 40 characters, "r" followed by 39 times "b": it starts like a valid mode, so what the test
    // offends with is its length.
    std::string long_mode(40, 'b');
    long_mode[0] = 'r';
    struct Case {
        const char* mode;
        int err;
    } bad[] = {{nullptr, EINVAL}, {"", EINVAL}, {long_mode.c_str(), EINVAL}};
    for (const Case& c : bad) {
        errno = 0;
        EXPECT_EQ(ut_fopen(path.c_str(), c.mode), nullptr);
        EXPECT_EQ(errno, c.err);
    }
    errno = 0;
    EXPECT_EQ(ut_fopen(dir.file("missing").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// ---- The binder ----

TEST_F(LargeFile, BindsTheNativeEntryPointsAndForgetsThem) {
    ut_largefile_state s = state();
    EXPECT_EQ(s.tried, 0);
    EXPECT_EQ(s.bound, 0);
    EXPECT_EQ(s.library_open, 0);
    // Asking is enough to bind: tried goes from 0 to 1 with no call to ut_largefile_init().
    EXPECT_EQ(ut_largefile_available(), 1);
    s = state();
    EXPECT_EQ(s.tried, 1);
    EXPECT_EQ(s.bound, 1);
    EXPECT_EQ(s.library_open, 1);
    // Expects a C library that exports stat64, lstat64 and fstat64 under their plain names, so the
    // versioned ones are not needed.
    EXPECT_EQ(s.versioned_status_calls, 0);
    ut_largefile_init();  // already tried: no second binding
    EXPECT_EQ(state().bound, 1);
    ut_largefile_fini();
    s = state();
    EXPECT_EQ(s.tried, 0);
    EXPECT_EQ(s.bound, 0);
    EXPECT_EQ(s.library_open, 0);
    // After fini a new init binds again, unlike the second init above, which found the work
    // already tried.
    ut_largefile_init();
    EXPECT_EQ(state().bound, 1);
}

namespace {

// The lookup's signature has no room for a context argument, so the names to hide are passed
// through this variable.
const char* g_hidden[4];

void* hiding_lookup(void* library, const char* name) {
    // Rows that hide fewer than four names leave null slots, which are skipped.
    for (const char* h : g_hidden) {
        if (h != nullptr && strcmp(h, name) == 0) return nullptr;
    }
    return dlsym(library, name);
}

}  // namespace

// One missing name leaves the whole set unbound, with one exception: the status calls may come
// from their versioned forms. Hiding all three plain names still binds, but hiding stat64 together
// with __xstat64 does not.
TEST_F(LargeFile, MissingEntryPointsLeaveNothingHalfBound) {
    struct Case {
        const char* hidden[4];
        int bound;
        int versioned;
    } cases[] = {
        {{"lockf64"}, 0, 0},
        {{"open64"}, 0, 0},
        {{"fopen64"}, 0, 0},
        // An older library exports the status calls only in versioned form.
        {{"stat64", "lstat64", "fstat64"}, 1, 1},
        {{"stat64", "__xstat64"}, 0, 0},
    };
    TempDir dir;
    std::string path = dir.file("f");
    testing_util::write_file(path, "12345");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ut_largefile_set_lookup(hiding_lookup);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hidden[0]);
        // The names must be in place before the binding below; fini then makes the binder look
        // them up again and not keep the previous row's result.
        memcpy(g_hidden, c.hidden, sizeof g_hidden);
        ut_largefile_fini();
        EXPECT_EQ(ut_largefile_available(), c.bound);
        ut_largefile_state s = state();
        EXPECT_EQ(s.tried, 1);
        // The library stays open only as long as something is bound from it, so a failed binding
        // must have closed it again.
        EXPECT_EQ(s.library_open, c.bound);
        EXPECT_EQ(s.versioned_status_calls, c.versioned);
        // Either way the status calls and 64-bit offsets work.
        a_file_info info;
        ASSERT_EQ(ut_stat(path.c_str(), &info), 0) << strerror(errno);
        EXPECT_EQ(info.size, 5);
        EXPECT_EQ(info.inode, (uint64_t)st.st_ino);
        ASSERT_EQ(ut_lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.mtime, (int64_t)st.st_mtime);
        int fd = ut_open(path.c_str(), O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ut_fstat(fd, &info), 0);
        EXPECT_EQ(info.size, 5);
        // The file has 5 bytes; seeking far past its end is allowed and does not make it grow.
        EXPECT_EQ(ut_lseek(fd, 5 * kGiB, SEEK_SET), 5 * kGiB);
        EXPECT_EQ(ut_close(fd), 0);
    }
}

// ---- Small pieces ----

TEST(SysText, AppendLenCopiesWhatFitsAndAlwaysTerminates) {
    // The result is the text's new length. With size 6 and 2 bytes used, 6 - 2 - 1 = 3 characters
    // fit beside the terminator, so "abcdef" is cut to "abc" and 5 is returned.
    struct Case {
        size_t size;
        size_t used;
        const char* text;
        size_t result;
        const char* content;
    } cases[] = {
        {10, 2, "abc", 5, "xxabc"},
        {6, 2, "abcdef", 5, "xxabc"},
        {3, 2, "abc", 2, "xx"},       // only the terminator's byte left
        {2, 2, "abc", 2, "xx"},       // no room at all: nothing written
        {10, 2, nullptr, 2, "xx"},
        {10, 2, "", 2, "xx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << "/" << c.used << "/" << (c.text ? c.text : "null"));
        // Guard bytes after the declared size catch a write past it.
        char buffer[16];
        memset(buffer, '#', sizeof buffer);
        buffer[0] = buffer[1] = 'x';
        buffer[2] = '\0';
        EXPECT_EQ(ut_str_append_len(buffer, c.size, c.used, c.text), c.result);
        EXPECT_STREQ(buffer, c.content);
        // Starts at 3 even for size 2, because the test itself put a terminator at index 2.
        for (size_t i = c.size > 3 ? c.size : 3; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << i;
    }
    // With no room there is nothing to write, so even a null buffer is accepted and the used
    // length comes back.
    EXPECT_EQ(ut_str_append_len(nullptr, 0, 0, "x"), 0u);
}

TEST(SysMisc, MappingFailureIsNullAndProcessCallsAnswer) {
    errno = 0;
    // A failed mapping is reported as null, not as the MAP_FAILED that mmap itself returns, so
    // callers compare with nullptr.
    EXPECT_EQ(ut_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, -1, 0), nullptr);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(ut_getpid(), getpid());
    EXPECT_EQ(ut_fd_handle(7), 7);
    // umask can only be read by setting it, so the second call both checks that 027 took effect
    // and puts the old mask back.
    mode_t old = ut_umask(027);
    EXPECT_EQ(ut_umask(old), (mode_t)027);
}

// The temporary directory from the environment, and the two ways the runtime
// ends a process: the assertion (exact report on standard error, SIGABRT) and
// the fatal exit (standard output, status 1), each run in a forked child.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

#include "tests/support/test_util.h"
#include "tests/utils/unix/signal_storm.h"
#include "utils/unix/ut_fatal.h"

using testing_util::ScopedEnv;

namespace {

// One integer carries both ways a child can end. Exit statuses stay within 0 to 255, so a signal
// moved up by 1000 can't be mistaken for one. A status of -1 means the pipes could not be made and
// no child ran.
struct ChildResult {
    int status;  // exit status, or 1000 + signal
    std::string out;
    std::string err;
};

// Takes over fd and closes it. End of file comes once the last write end of the pipe is closed, so
// the caller must have closed its own copy first. A read interrupted by a signal is retried, and
// any other error ends the text early.
std::string drain(int fd) {
    std::string data;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) data.append(buffer, (size_t)n);
        else if (n == 0 || errno != EINTR) break;
    }
    close(fd);
    return data;
}

// Runs fn (which must not return) in a child with its own stdout and stderr.
template <typename Fn>
ChildResult run_child(Fn fn) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {-1, "", ""};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Descriptors 1 and 2 now hold the write ends. Dropping the originals leaves nothing else
        // open in the child, so its death gives the parent end of file.
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        fn();
        // Reached if fn returns after all. The status 99 matches no expectation here, and _exit
        // keeps the child from going on with the test program.
        _exit(99);
    }
    // With these left open in the parent, drain would wait forever for an end of file.
    close(out[1]);
    close(err[1]);
    ChildResult r;
    // Standard output is read to its end before standard error is touched, so fn must write no
    // more to standard error than a pipe holds, or both processes would wait on each other. The
    // child is reaped after both texts are in.
    r.out = drain(out[0]);
    r.err = drain(err[0]);
    r.status = signal_storm::wait_child(pid);
    return r;
}

constexpr int kAborted = 1000 + SIGABRT;
const std::string kHead = "*** Assertion Failure ***\n";

}  // namespace

TEST(Assertion, WritesItsReportOnStandardErrorAndAborts) {
    struct Case {
        const char* format;
        std::string expect;
    } cases[] = {
        {"Failed to create directory '%s': %s",
         kHead + "Failed to create directory '/srv/ipc': Permission denied\n"
                 "File 'utils/unix/unixmisc_root' at line #98\nAborting execution...\n\n"},
        {nullptr, kHead + "File 'utils/unix/unixmisc_root' at line #98\nAborting execution...\n\n"},
        {"", kHead + "File 'utils/unix/unixmisc_root' at line #98\nAborting execution...\n\n"},
    };
    // The null and the empty format both leave out the message line, so the report goes from the
    // heading straight to the place. The two extra arguments are passed in those rows too and must
    // not show up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format ? c.format : "null");
        ChildResult r = run_child([&] {
            ut_assert_failed(c.format, "utils/unix/unixmisc_root", 98, "/srv/ipc", "Permission denied");
        });
        EXPECT_EQ(r.status, kAborted);
        EXPECT_EQ(r.err, c.expect);
        EXPECT_EQ(r.out, "");
    }
}

TEST(Assertion, MacroReportsTheConditionWhereItFailed) {
    // Must stay directly above the call, since the macro reports the line it stands on.
    int line = __LINE__ + 1;
    ChildResult r = run_child([] { UT_ASSERT(1 + 1 == 3); });
    EXPECT_EQ(r.status, kAborted);
    EXPECT_EQ(r.err, kHead + "1 + 1 == 3\nFile '" __FILE__ "' at line #" + std::to_string(line) +
                         "\nAborting execution...\n\n");
}

// The report stops at 255 characters; a long message gives way first so the
// place of the failure stays readable.
TEST(Assertion, LongReportIsCutNotOverrun) {
    // The tail is 24 + 1 + 21 = 46 characters. With the newline after the message, 255 - 46 - 1 =
    // 208 of the 1000 m's remain.
    std::string tail = "File 'a.cpp' at line #12\nAborting execution...";
    std::string message(1000, 'm');
    ChildResult r = run_child([&] { ut_assert_failed("%s", "a.cpp", 12, message.c_str()); });
    EXPECT_EQ(r.status, kAborted);
    std::string report = std::string(255 - tail.size() - 1, 'm') + "\n" + tail;
    EXPECT_EQ(r.err, kHead + report + "\n\n");

    // Here the place alone exceeds the limit. The message shrinks to nothing, the report starts
    // with its newline, and the file name is cut so that 255 characters remain, plus the two
    // closing newlines.
    std::string file(400, 'f');
    r = run_child([&] { ut_assert_failed("short", file.c_str(), 1); });
    EXPECT_EQ(r.status, kAborted);
    ASSERT_EQ(r.err.size(), kHead.size() + 255 + 2);
    EXPECT_EQ(r.err.substr(kHead.size(), 12), "\nFile 'fffff");
}

TEST(FatalExit, PrintsTheTextAndExitsWithOne) {
    ChildResult r = run_child([] { ut_fatal_exit("Out of memory"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Out of memory\n");
    EXPECT_EQ(r.err, "");

    // A null text prints nothing, not even the newline, but the exit status stays 1.
    r = run_child([] { ut_fatal_exit(nullptr); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(TmpDirFromEnv, FirstUsableVariableWins) {
    // These two sit on either side of the length limit: 4095 characters are taken, 4096 are passed
    // over for the next variable. The last row shows that a larger buffer doesn't lift that limit.
    const std::string max_value = "/" + std::string(4094, 'd');
    const std::string over_value = "/" + std::string(4095, 'd');
    const std::string long_value = "/" + std::string(199, 'l');  // past older 150-byte limits
    struct Case {
        const char* qntmp;
        const char* tmp;
        const char* tmpdir;
        const char* temp;
        size_t size;
        std::string expect;
    } cases[] = {
        {nullptr, "/var/tmp", nullptr, nullptr, 64, "/var/tmp"},
        {nullptr, "/var/tmp", nullptr, nullptr, 9, "/var/tmp"},
        {nullptr, "/var/tmp", nullptr, nullptr, 8, ""},  // never cut to another name
        {nullptr, "/var/tmp", nullptr, nullptr, 4, ""},
        {"/q", "/var/tmp", "/d", "/e", 64, "/q"},
        {nullptr, nullptr, "/d", "/e", 64, "/d"},
        {nullptr, nullptr, nullptr, "/e", 64, "/e"},
        {nullptr, nullptr, nullptr, nullptr, 64, ""},
        {"", "/var/tmp", nullptr, nullptr, 64, "/var/tmp"},
        {long_value.c_str(), nullptr, nullptr, nullptr, 4096, long_value},
        {max_value.c_str(), nullptr, nullptr, nullptr, 4096, max_value},
        {over_value.c_str(), "/var/tmp", nullptr, nullptr, 4096, "/var/tmp"},
        {over_value.c_str(), nullptr, nullptr, nullptr, 8192, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.qntmp ? strlen(c.qntmp) : 0) << " " << (c.tmp ? c.tmp : "-")
                                        << " " << (c.tmpdir ? c.tmpdir : "-") << " " << c.size);
        ScopedEnv qntmp("QNTMP", c.qntmp), tmp("TMP", c.tmp), tmpdir("TMPDIR", c.tmpdir),
            temp("TEMP", c.temp);
        // Eight guard bytes follow the usable size. "/var/tmp" has 8 characters, so size 9 just
        // holds it with its terminator, while size 8 must give length 0 and an empty string.
        std::string buffer(c.size + 8, '#');
        EXPECT_EQ(ut_tmp_dir_from_env(buffer.data(), c.size), c.expect.size());
        EXPECT_STREQ(buffer.c_str(), c.expect.c_str());
        EXPECT_EQ(buffer.substr(c.size), std::string(8, '#')) << "wrote past the size";
    }
}

TEST(TmpDirFromEnv, SizeZeroLeavesTheBufferAlone) {
    ScopedEnv tmp("TMP", "/var/tmp");
    // With size 0 there is no room even for a terminator, so the first byte must keep its mark.
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(ut_tmp_dir_from_env(buffer, 0), 0u);
    EXPECT_EQ(buffer[0], '#');
}

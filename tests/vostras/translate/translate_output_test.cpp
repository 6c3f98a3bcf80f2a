// DBTranslateLog's output under a file size limit (RLIMIT_FSIZE, SIGXFSZ
// ignored), in a child process of its own: a script that passes the limit
// part way through the scan, or only when the last bytes go out, fails with
// result 3 and its write error, and no script is left.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/vostras/translate/translate_rig.h"

namespace {

using namespace translate_test;
using namespace txlog;

const uint32_t kWhen = c_ops::stored_time(2026, 12, 12, 16, 52);

OpStream many_rows(int rows) {
    static const a_column columns[] = {{"k", false, kInt, kAnyLength, false}, {"v", false, kVarChar, 40, true}};
    static const uint32_t keys[] = {0};
    a_table t;
    t.id = 10;
    t.owner = "dba";
    t.name = "t";
    t.columns = columns;
    t.column_count = 2;
    t.keys = keys;
    t.key_count = 1;
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    b.op(kConnect).connect(5, "dba", kWhen);
    b.op(kDefineTable).define_table(t, 5);
    for (int k = 1; k <= rows; ++k) {
        a_value row[2] = {int_value(k), text_value("a row's value of some length")};
        b.op(kInsert).insert(t, 5, row);
        if (k % 10 == 0) b.op(kCommit).simple(kCommit, 5);
    }
    b.op(kCommit).simple(kCommit, 5);
    return b.finish();
}

class TranslateOutputTest : public TranslateFixture {
protected:
    // DBTranslateLog in a child whose files may not grow past `limit`
    // bytes: its result and its callbacks' texts.
    std::pair<int, std::string> limited(rlim_t limit) {
        int pipe_fds[2];
        EXPECT_EQ(pipe(pipe_fds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipe_fds[0]);
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl{limit, limit};
            setrlimit(RLIMIT_FSIZE, &rl);
            const int result = translate();
            const std::string t = texts();
            ssize_t n = write(pipe_fds[1], t.data(), t.size());
            (void)n;
            _exit(result);
        }
        close(pipe_fds[1]);
        std::string t;
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) t.append(buffer, static_cast<size_t>(n));
        close(pipe_fds[0]);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        return {WEXITSTATUS(status), t};
    }
};

TEST_F(TranslateOutputTest, AFileSizeLimitFailsTheTranslationAndLeavesNoScript) {
    write_log(many_rows(3000));
    ASSERT_EQ(translate(), 0) << texts();
    const size_t whole = script().size();
    // Past the output's buffer, so the limit is met while the scan runs,
    // and within the last buffer.
    ASSERT_GT(whole, 200000u);
    for (rlim_t limit : {rlim_t{100000}, rlim_t{whole - 10}, rlim_t{20}}) {
        SCOPED_TRACE(limit);
        unlink(output.c_str());
        const auto [result, t] = limited(limit);
        EXPECT_EQ(result, 3) << t;
        EXPECT_NE(t.find("E ID 5565: " + output + "|"), std::string::npos) << t;
        EXPECT_FALSE(file_exists(output));
    }
    // A limit the script fits is no failure.
    unlink(output.c_str());
    EXPECT_EQ(limited(whole + 4096).first, 0);
    EXPECT_EQ(script().size(), whole);
}

}  // namespace

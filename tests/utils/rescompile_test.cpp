// The resource compiler of the build, run as its own process: a good source
// comes out as a file the reader takes in every layout, and every source it
// must refuse ends with an error naming the line and no file written.
#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/test_util.h"
#include "utils/ut_resfile.h"

using testing_util::read_file;
using testing_util::TempDir;
using testing_util::write_file;

namespace {

// Reached from the binary directory the build passes in. The tool is started by this path alone,
// as execv does not search PATH.
const std::string kTool = std::string(ZRV_BIN_DIR) + "/../tools/rescompile";

const std::string kHead = "5000 92\n8643 charset=utf8;language=us_english\n";

struct ToolRun {
    int status;  // exit code, or -1 when it did not exit
    std::string err;
};

// Runs the tool in a child whose stderr goes to a file in dir, and reads that file after the child
// has ended. Each call writes stderr.txt anew, so a report belongs to the last run alone.
ToolRun run(const std::vector<std::string>& args, const TempDir& dir) {
    const std::string err_path = dir.file("stderr.txt");
    const pid_t pid = fork();
    if (pid == 0) {
        // The child leaves through _exit, which runs no exit handlers and flushes no stdio buffers
        // copied from the test process. The tests expect 0, 1 or 2, so 127 cannot pass for an
        // answer of the tool.
        if (freopen(err_path.c_str(), "w", stderr) == nullptr) _exit(127);
        std::vector<char*> argv{const_cast<char*>(kTool.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(kTool.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err_path)};
}

std::string text_of(UTZresResFile& f, int32_t id) {
    char buf[300];
    f.getString(id, buf, sizeof buf);
    return buf;
}

// The source mixes what the format allows: a comment, an empty line, leading blanks, a tab or
// several blanks after the id, a CRLF line end, escapes, and ids out of order.
TEST(ResCompile, AGoodSourceReadsBackInEveryLayout) {
    TempDir dir;
    const std::string src = dir.file("m.txt");
    write_file(src, "# comment\n\n" + kHead +
                        "  7\tseven %1!d!\r\n"
                        "16    tab\\there\\nand a backslash \\\\\n"
                        "1048559 the last id\n"
                        "20 gr\xC3\xBC\xC3\x9F" "e\n");
    for (const char* format : {"native0", "native1", "native2", "native3", "res16", "res32"}) {
        const std::string out = dir.file(std::string(format) + ".res");
        // Two output names in one run must give the same bytes.
        const std::string copy = dir.file(std::string(format) + "-copy.res");
        const ToolRun r = run({"--format", format, src, out, copy}, dir);
        ASSERT_EQ(r.status, 0) << format << ": " << r.err;
        EXPECT_EQ(read_file(out), read_file(copy));
        UTZresResFile f;
        ASSERT_EQ(f.open(out.c_str()), 1) << format;
        EXPECT_EQ(f.versionNumber(), 92);
        EXPECT_EQ(text_of(f, 7), "seven %1!d!");
        EXPECT_EQ(text_of(f, 16), "tab\there\nand a backslash \\");
        EXPECT_EQ(text_of(f, UT_RES_MAX_MESSAGE_ID), "the last id");
        // The literal is split before the "e" because a hex escape takes every hex digit that
        // follows, and "e" is one.
        EXPECT_EQ(text_of(f, 20), "gr\xC3\xBC\xC3\x9F" "e");
        // An id the source never gave reads as an empty text.
        EXPECT_EQ(text_of(f, 8), "");
    }
}

TEST(ResCompile, SourcesThatWouldLoseOrBreakTextsAreRefused) {
    struct Case {
        std::string source;
        const char* error;  // part of the report
    } cases[] = {
        {kHead + "7 one\n7 two\n", ":4: message 7 already given on line 3"},
        {kHead + "7 " + std::string(256, 'x') + "\n", ":3: text of 256 bytes"},
        {kHead + "7 bad \\q escape\n", ":3: unknown escape"},
        {kHead + "7 half \xC3\n", ":3: text is not valid UTF-8"},
        {kHead + "1048560 too far\n", ":3: message id 1048560 is above 1048559"},
        {kHead + "seven text\n", ":3: expected a message id"},
        {kHead + "7\n", ":3: expected blanks and a text"},
        {"8643 charset=utf8;language=x\n7 one\n", "message 5000 (the file's version) is missing"},
        {"5000 91\n8643 charset=utf8;language=x\n", ":1: message 5000 must be a version of at least 92"},
        {"5000 92\n8643 cp1252\n", ":2: message 8643 must read charset=<label>;language=<name>"},
        {"5000 92\n8643 charset=cp1252;language=x\n", ":2: the source is UTF-8"},
    };
    for (const auto& c : cases) {
        // A new directory for each case, so no output file of an earlier case can be mistaken for
        // this one's.
        TempDir dir;
        const std::string src = dir.file("m.txt");
        write_file(src, c.source);
        const std::string out = dir.file("out.res");
        const ToolRun r = run({src, out}, dir);
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << c.error;
    }
    TempDir dir;
    // Status 2 stands for a wrong command line, status 1 for a source that was refused or could
    // not be read.
    EXPECT_EQ(run({}, dir).status, 2);
    EXPECT_EQ(run({"--format", "native9", "a", "b"}, dir).status, 2);
    EXPECT_EQ(run({dir.file("absent.txt"), dir.file("out.res")}, dir).status, 1);
}

}  // namespace

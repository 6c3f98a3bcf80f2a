// The tools' file functions on a real file system: deleting with retries
// (the sleeps recorded, not waited for), one file under several names
// (links, "..", relative paths) against two files whose names differ only
// in letter case, the working directory taken off a path, and the name
// builders as tables of cases. The library is started on the test
// resources, so each message reads "ID <n>: arguments".
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/started_tools.h"
#include "utils/ut_alloc.h"
#include "utils/ut_chartab.h"
#include "utils/ut_path.h"
#include "vostras/tool_files.h"

using testing_util::ScopedEnv;
using vostras_test::CallbackLog;
using vostras_test::id_text;
using vostras_test::record_text;

namespace {

// The sleep hook is a plain function with no room for context, so the record is shared by the
// whole program. SetUp empties it before each test.
std::vector<uint32_t>& sleeps() {
    static std::vector<uint32_t> s;
    return s;
}

// Stands in for the real sleep, so tests of long waits end at once. Waits of zero are recorded
// too, which lets a test count the tries.
void record_sleep(uint32_t ms) { sleeps().push_back(ms); }

// The mode is set by chmod because a mode given at creation would be cut by the umask. A failed
// assertion here leaves only this helper, not the test that called it.
void make_file(const std::string& path, mode_t mode = 0644) {
    testing_util::write_file(path, "x");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself: a dangling link exists, and a deleted link is gone even if
    // its target remains.
    return lstat(path.c_str(), &st) == 0;
}

std::string cwd() {
    char buffer[UT_PATH_SIZE];
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// Files in the test's own working directory (StartedTools moves there).
class ToolFiles : public vostras_test::StartedTools {
protected:
    void SetUp() override {
        StartedTools::SetUp();
        // Read only after the base class has moved to the test's directory; earlier it would name
        // the directory the program was started in.
        dir_ = cwd();
        ASSERT_FALSE(dir_.empty());
        sleeps().clear();
        SetToolSleepForTests(record_sleep);
    }
    void TearDown() override {
        // Takes the recorder out again, so that it does not stay in place for tests outside this
        // fixture.
        SetToolSleepForTests(nullptr);
        StartedTools::TearDown();
    }
    std::string at(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

TEST_F(ToolFiles, DeleteWithRetry) {
    // A non-empty directory is refused with EISDIR even for root.
    const std::string stuck = at("stuck");
    ASSERT_EQ(mkdir(stuck.c_str(), 0755), 0);
    make_file(stuck + "/inside");
    // The path uses plain.txt as if it were a directory, so every call on it fails, whoever runs
    // the test.
    const std::string in_a_file = at("plain.txt") + "/x";
    make_file(at("plain.txt"));
    struct Case {
        const char* name;
        std::string path;
        int attempts;
        int result;
        std::vector<uint32_t> slept;
        std::vector<std::string> shown;
    };
    const std::string unlink_error = std::to_string(EISDIR);
    // The waits come before the tries, at 0, 1000 and 2000 ms, so their number is the number of
    // tries. A missing file counts as deleted on the first try and shows nothing. Failure is
    // reported once, after the last try: 5383 with the error number when the delete fails, 5537
    // when the mode cannot be changed or no try is allowed.
    const Case cases[] = {
        {"three tries", stuck, 3, 0, {0, 1000, 2000}, {id_text(5383, {stuck, unlink_error})}},
        // One try reports once, as the tries above do.
        {"one try", stuck, 1, 0, {0}, {id_text(5383, {stuck, unlink_error})}},
        {"missing", at("missing.db"), 3, 1, {0}, {}},
        {"missing directory", at("nowhere/missing.db"), 2, 1, {0}, {}},
        {"no tries", at("plain.txt"), 0, 0, {}, {id_text(5537, {at("plain.txt")})}},
        {"negative tries", at("plain.txt"), -1, 0, {}, {id_text(5537, {at("plain.txt")})}},
        // The mode cannot be changed through a path that runs into a file.
        {"mode change fails", in_a_file, 2, 0, {0, 1000}, {id_text(5537, {in_a_file})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallbackLog log;
        // The record is global, unlike the log, which is new for each case.
        sleeps().clear();
        EXPECT_EQ(DeleteFileWithRetry(c.path.c_str(), record_text, c.attempts), c.result);
        EXPECT_EQ(sleeps(), c.slept);
        ASSERT_EQ(log.calls(), c.shown.size());
        for (size_t i = 0; i < c.shown.size(); ++i) EXPECT_EQ(*log.texts()[i], c.shown[i]);
    }
    // Zero and negative tries, and the path running through this file, must leave it alone.
    EXPECT_TRUE(exists(at("plain.txt")));
    // The delete works on the mode before it unlinks, so the directory's may have changed.
    // Restored, it can be entered and emptied when the test's files are cleared away.
    ASSERT_EQ(chmod(stuck.c_str(), 0755), 0);
}

TEST_F(ToolFiles, DeleteRemovesReadOnlyFilesAndLinksButNotWhatLinksName) {
    make_file(at("readonly.db"), 0400);
    make_file(at("target.db"), 0644);
    ASSERT_EQ(symlink(at("target.db").c_str(), at("link.db").c_str()), 0);
    // A check that followed the link would take this one for a missing file and report success
    // without removing it.
    ASSERT_EQ(symlink(at("gone.db").c_str(), at("dangling.db").c_str()), 0);
    CallbackLog log;
    for (const char* name : {"readonly.db", "link.db", "dangling.db"}) {
        EXPECT_EQ(DeleteFileWithRetry(at(name).c_str(), record_text, 2), 1) << name;
        EXPECT_FALSE(exists(at(name))) << name;
    }
    EXPECT_EQ(log.calls(), 0u);
    // Deleting the link leaves the file it named, mode and all.
    struct stat st;
    ASSERT_EQ(stat(at("target.db").c_str(), &st), 0);
    // chmod follows links, so a mode change made without regard for them would show here on the
    // target.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // One wait of zero for each name: all three went on the first of their two tries.
    EXPECT_EQ(sleeps(), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(ToolFiles, DeleteOnceReportsOnlyWhenAsked) {
    const std::string stuck = at("stuck");
    ASSERT_EQ(mkdir(stuck.c_str(), 0755), 0);
    make_file(stuck + "/inside");
    make_file(at("gone.db"));
    CallbackLog log;
    EXPECT_EQ(DeleteFileOnce(stuck.c_str(), record_text, 0), 0);
    EXPECT_EQ(log.calls(), 0u);
    // The last argument is compared with 1, not tested for non-zero: 2 is as silent as 0.
    EXPECT_EQ(DeleteFileOnce(stuck.c_str(), record_text, 2), 0);
    EXPECT_EQ(log.calls(), 0u);
    EXPECT_EQ(DeleteFileOnce(stuck.c_str(), record_text, 1), 0);
    EXPECT_EQ(log.only(), id_text(5383, {stuck, std::to_string(EISDIR)}));
    EXPECT_EQ(DeleteFileOnce(at("gone.db").c_str(), record_text, 1), 1);
    // The file is already gone, which again counts as success and adds no message.
    EXPECT_EQ(DeleteFileOnce(at("gone.db").c_str(), record_text, 1), 1);
    EXPECT_FALSE(exists(at("gone.db")));
    EXPECT_EQ(log.calls(), 1u);
    // The single delete does not call the sleep hook, not even with the zero that the retrying one
    // starts with.
    EXPECT_TRUE(sleeps().empty());
}

TEST_F(ToolFiles, SameFileByIdentityElseByExactAbsolutePath) {
    make_file(at("a.db"));
    make_file(at("A.db"));
    ASSERT_EQ(mkdir(at("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink(at("a.db").c_str(), at("soft.db").c_str()), 0);
    ASSERT_EQ(link(at("a.db").c_str(), at("hard.db").c_str()), 0);
    struct Case {
        std::string first, second;
        int same;
    };
    // The hard link has a path of its own, so only the identity of the file can match it with
    // a.db. Missing files have no identity; their paths are made absolute and "sub/.." is resolved
    // before they are compared.
    const Case cases[] = {
        {"a.db", at("a.db"), 1},
        {"a.db", "./sub/../a.db", 1},
        {at("sub/../a.db"), "a.db", 1},
        {"soft.db", "a.db", 1},
        {"hard.db", at("a.db"), 1},
        {"soft.db", "hard.db", 1},
        // Two files on a file system that tells letter case apart.
        {"a.db", "A.db", 0},
        {at("a.db"), at("A.db"), 0},
        {"a.db", "sub", 0},
        // Missing files: their absolute paths, exactly.
        {"missing.db", at("missing.db"), 1},
        {"missing.db", "sub/../missing.db", 1},
        {"missing.db", "Missing.db", 0},
        {"missing.db", "a.db", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " | " + c.second);
        EXPECT_EQ(SameFile(c.first.c_str(), c.second.c_str()), c.same);
        // The order of the two names must not matter.
        EXPECT_EQ(SameFile(c.second.c_str(), c.first.c_str()), c.same);
        CallbackLog log(7);
        // Returns 1 when the files are the same, despite its name, and then reports the given
        // message with the first name as it was passed, not made absolute.
        EXPECT_EQ(CheckNotSameFile(c.first.c_str(), c.second.c_str(), 5506, record_text), c.same);
        if (c.same) {
            EXPECT_EQ(log.only(), id_text(5506, {c.first}));
        }
        else EXPECT_EQ(log.calls(), 0u);
    }
    EXPECT_EQ(SameFile(nullptr, "a.db"), 0);
    EXPECT_EQ(SameFile("a.db", nullptr), 0);
}

TEST_F(ToolFiles, MakeRelativeToCwdTakesOffExactlyTheWorkingDirectory) {
    std::string other_case = dir_;
    // The cast keeps a byte above 127 from reaching islower as a negative number, for which its
    // behaviour is undefined.
    for (char& c : other_case) c = (char)(islower((unsigned char)c) ? toupper(c) : tolower(c));
    // A directory name without letters would come out unchanged, and the second case below would
    // then contradict the first.
    ASSERT_NE(other_case, dir_);
    struct Case {
        std::string path, after;
        int result;
    };
    // Only a file directly in the directory is shortened. A path into "sub", a doubled slash or a
    // missing file name leaves it as it was, and so does the last row, where the directory's name
    // is merely the start of a longer one.
    const Case cases[] = {
        {at("x.db"), "x.db", 1},
        {other_case + "/x.db", other_case + "/x.db", 0},
        {at("sub/x.db"), at("sub/x.db"), 0},
        {dir_ + "//x.db", dir_ + "//x.db", 0},
        {dir_ + "/", dir_ + "/", 0},
        {"x.db", "x.db", 0},
        {"", "", 0},
        {dir_ + "x.db", dir_ + "x.db", 0},
    };
    for (const Case& c : cases) {
        char path[UT_PATH_SIZE];
        strcpy(path, c.path.c_str());
        EXPECT_EQ(MakeRelativeToCwd(path), c.result) << c.path;
        EXPECT_EQ(path, c.after);
    }
    // The root directory's "/" is the path's directory part.
    ASSERT_EQ(chdir("/"), 0);
    // The working directory already ends in its slash here; looking for it with another slash
    // added would never match "/x.db".
    char path[UT_PATH_SIZE] = "/x.db";
    EXPECT_EQ(MakeRelativeToCwd(path), 1);
    EXPECT_STREQ(path, "x.db");
    // Back to the test's directory before the base class tears down.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
}

TEST(ToolFileNames, ResolveFileName) {
    struct Case {
        const char* name;
        const char* reference;
        const char* extension;
        int result;
        const char* out;
    };
    // A bare name takes the reference's directory; a name with any directory part, even "./",
    // keeps its own. The extension is added only when the name has none, with or without a dot in
    // the argument, and the dot in "db.d" belongs to the directory.
    const Case cases[] = {
        {"x.log", "/data/db/main.db", nullptr, 1, "/data/db/x.log"},
        {"x", "/data/db/main.db", "log", 1, "/data/db/x.log"},
        {"x", "/data/db/main.db", ".log", 1, "/data/db/x.log"},
        {"x.mlg", "/data/db/main.db", "log", 1, "/data/db/x.mlg"},
        {"logs/x", "/data/db/main.db", "log", 1, "logs/x.log"},
        {"/abs/x.log", "/data/db/main.db", "log", 1, "/abs/x.log"},
        {"./x", "/data/db/main.db", nullptr, 1, "./x"},
        {"x.log", "main.db", nullptr, 1, "x.log"},
        {"x.log", nullptr, nullptr, 1, "x.log"},
        {"x", "/data/db.d/main", "log", 1, "/data/db.d/x.log"},
        // Empty: nothing written.
        {"", "/data/db/main.db", "log", 0, "untouched"},
        {nullptr, "/data/db/main.db", "log", 0, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        char out[UT_PATH_SIZE] = "untouched";
        EXPECT_EQ(ResolveFileName(out, c.name, c.reference, c.extension), c.result);
        EXPECT_STREQ(out, c.out);
    }
    // The output may be the reference path's own buffer.
    char shared[UT_PATH_SIZE] = "/data/db/main.db";
    EXPECT_EQ(ResolveFileName(shared, "x", shared, "log"), 1);
    EXPECT_STREQ(shared, "/data/db/x.log");
    // A result that does not fit a path buffer would name another file.
    // Room for six bytes after the directory.
    const std::string dir = "/" + std::string(UT_PATH_SIZE - 9, 'd') + "/";
    struct Long {
        std::string name, reference;
        const char* extension;
        int result;
    };
    const Long longs[] = {
        {"x", dir + "m", "log", 1},
        {"xy", dir + "m", "log", 1},
        {"xyz", dir + "m", "log", 0},
        {"xyz", dir + "m", nullptr, 1},
        {"xyz.log", dir + "m", nullptr, 0},
        {"x", "/" + std::string(UT_PATH_SIZE, 'd') + "/main.db", nullptr, 0},
        {dir + std::string(20, 'n'), "/data/main.db", nullptr, 0},
    };
    for (const Long& c : longs) {
        char out[UT_PATH_SIZE] = "untouched";
        EXPECT_EQ(ResolveFileName(out, c.name.c_str(), c.reference.c_str(), c.extension), c.result) << c.name;
        if (c.result == 1) {
            EXPECT_TRUE(std::string(out) == dir + c.name + (c.extension != nullptr ? ".log" : ""));
        } else {
            // A result that is too long empties the output, whereas an empty name leaves the
            // output untouched.
            EXPECT_STREQ(out, "");
        }
    }
}

TEST(ToolFileNames, ExtensionsAndFileNames) {
    struct Case {
        const char* path;
        const char* extension;
        const char* with_default;
        const char* replaced;
        const char* file_name;
    };
    // A default extension is added only where there is none; replacing swaps the last one alone,
    // so main.tar.gz becomes main.tar.zip. A null extension adds nothing in the first case and
    // removes the old one in the second.
    const Case cases[] = {
        {"/d/main.db", "log", "/d/main.db", "/d/main.log", "main.log"},
        {"/d/main", "log", "/d/main.log", "/d/main.log", "main.log"},
        {"/d/main", ".log", "/d/main.log", "/d/main.log", "main.log"},
        {"/d.x/main", "log", "/d.x/main.log", "/d.x/main.log", "main.log"},
        {"main.tar.gz", "zip", "main.tar.gz", "main.tar.zip", "main.tar.zip"},
        {"/d/main.db", nullptr, "/d/main.db", "/d/main", "main"},
        {"", "log", ".log", ".log", ".log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char out[UT_PATH_SIZE] = "";
        EXPECT_EQ(CopyWithDefaultExtension(out, c.path, c.extension), 1);
        EXPECT_STREQ(out, c.with_default);
        EXPECT_EQ(CopyWithExtension(out, c.path, c.extension), out);
        EXPECT_STREQ(out, c.replaced);
        FileNameWithExtension(out, c.path, c.extension);
        EXPECT_STREQ(out, c.file_name);
        // In place.
        strcpy(out, c.path);
        CopyWithExtension(out, out, c.extension);
        EXPECT_STREQ(out, c.replaced);
    }
}

TEST(ToolFileNames, DoubleBackslashes) {
    struct Case {
        const char* charset;
        const char* text;
        const char* doubled;
    };
    // In iso_1 the byte 0x95 is a character by itself, so the backslash after it is doubled. In
    // sjis it takes the first backslash as its second byte, and only the next one is doubled: two
    // become three.
    const Case cases[] = {
        {"iso_1", "c:\\backup\\", "c:\\\\backup\\\\"},
        {"iso_1", "\\\\server\\share", "\\\\\\\\server\\\\share"},
        {"iso_1", "/no/backslash", "/no/backslash"},
        {"iso_1", "", ""},
        {"iso_1", "\x95\\", "\x95\\\\"},
        // In Shift-JIS 0x95 0x5C is one character, whose second byte is
        // not a backslash; a lead byte at the end stands alone.
        {"sjis", "d\x95\\\\x", "d\x95\\\\\\x"},
        {"sjis", "\\\x95", "\\\\\x95"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " " + c.text);
        ScopedEnv charset("QNCHARSET", c.charset);
        // The table is built for one character set, so it is reset after each change of the
        // variable.
        ut_char_table_reset(&ut_char_table);
        char* doubled = DoubleBackslashes(c.text);
        ASSERT_NE(doubled, nullptr);
        EXPECT_STREQ(doubled, c.doubled);
        // The copy belongs to the caller, who releases it with ut_free.
        ut_free(doubled);
    }
    // The loop's last variable has been undone by now; without this reset, later tests would go on
    // with the sjis table.
    ut_char_table_reset(&ut_char_table);
    EXPECT_EQ(DoubleBackslashes(nullptr), nullptr);
}

TEST_F(ToolFiles, StrdupOrEmpty) {
    CallbackLog log;
    // The cast gives all three items one type; a bare nullptr would keep the list's type from
    // being deduced.
    for (const char* text : {"abc", "", static_cast<const char*>(nullptr)}) {
        char* copy = ToolStrdupOrEmpty(text, record_text);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, text != nullptr ? text : "");
        ut_free(copy);
    }
    {
        // The first allocation in this block fails. Null needs one as well, since its result is an
        // empty string the caller must free, so running out of memory is the one way to get null
        // back.
        vostras_test::NthAllocation fail(1);
        EXPECT_EQ(ToolStrdupOrEmpty(nullptr, record_text), nullptr);
    }
    // The "1" agrees with the single byte an empty copy takes. That it is the only message also
    // shows that the three copies above reported nothing.
    EXPECT_EQ(log.only(), id_text(5524, {"1"}));
}

}  // namespace

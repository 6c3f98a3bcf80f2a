// Temporary file names: the directory the environment names (else /tmp),
// the slash between, the prefix (default "_T"), the bounded buffer, names
// that differ every time. Nothing is created: every name is checked to be
// free after the call.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/test_util.h"
#include "utils/unix/ut_tmpfile.h"

using testing_util::ScopedEnv;
using testing_util::TempDir;

namespace {

// Expected lengths are built from this count: with no variable set and no prefix, "/tmp/_T" is 7
// characters, so the whole name must be 15.
constexpr size_t kRandomChars = 8;

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symlink still counts as a name in use.
    return lstat(path.c_str(), &st) == 0;
}

// The environment with only TMPDIR naming a directory (or nothing).
class TmpEnv {
public:
    explicit TmpEnv(const char* tmpdir) : tmpdir_("TMPDIR", tmpdir) {}

private:
    // These stay cleared for the object's lifetime, so a value inherited from the shell that runs
    // the tests cannot decide the directory.
    ScopedEnv qntmp_{"QNTMP", nullptr}, tmp_{"TMP", nullptr}, temp_{"TEMP", nullptr};
    ScopedEnv tmpdir_;
};

TEST(TmpFileName, DirectorySlashAndPrefix) {
    TempDir dir;
    // Kept in a named string because the table holds only its c_str() pointer, which must stay
    // valid through the loop.
    const std::string with_slash = dir.path() + "/";
    struct Case {
        const char* tmpdir;  // null: no variable set
        const char* prefix;
        std::string start;
    };
    const Case cases[] = {
        {dir.path().c_str(), nullptr, dir.path() + "/_T"},
        {dir.path().c_str(), "CVSY", dir.path() + "/CVSY"},
        {dir.path().c_str(), "", dir.path() + "/"},
        {with_slash.c_str(), "_T", dir.path() + "/_T"},
        {nullptr, nullptr, "/tmp/_T"},
    };
    for (const Case& c : cases) {
        TmpEnv env(c.tmpdir);
        char name[4096];
        const size_t length = ut_tmp_file_name(name, sizeof name, c.prefix);
        const std::string text(name);
        SCOPED_TRACE(text);
        EXPECT_EQ(length, text.size());
        EXPECT_EQ(length, c.start.size() + kRandomChars);
        EXPECT_EQ(text.compare(0, c.start.size(), c.start), 0);
        // The search starts after the expected start, so a slash among the random characters,
        // which would point into another directory, is caught.
        EXPECT_EQ(text.find('/', c.start.size()), std::string::npos);
        EXPECT_FALSE(exists(text));
    }
}

TEST(TmpFileName, ADirectoryThatIsNotThereIsKeptForTheOpenToReport) {
    TempDir dir;
    const std::string missing = dir.file("missing");
    TmpEnv env(missing.c_str());
    char name[4096];
    ASSERT_GT(ut_tmp_file_name(name, sizeof name, nullptr), 0u);
    EXPECT_EQ(std::string(name).rfind(missing + "/_T", 0), 0u) << name;
}

TEST(TmpFileName, TheBufferBoundsTheName) {
    TempDir dir;
    TmpEnv env(dir.path().c_str());
    // Directory, slash, the two characters of "_T", the random part and the terminator. A
    // 10-character directory needs 10 + 1 + 2 + 8 + 1 = 22 bytes, and the returned length is 21.
    const size_t needed = dir.path().size() + 1 + 2 + kRandomChars + 1;
    char name[4096];
    for (size_t size : {needed, needed + 1, sizeof name}) {
        memset(name, 'x', sizeof name);
        EXPECT_EQ(ut_tmp_file_name(name, size, nullptr), needed - 1) << size;
    }
    // One byte short is refused outright: the result is 0 and an empty string, not a shortened
    // name. name[size] is the first byte beyond the stated size.
    for (size_t size : {needed - 1, size_t{2}, size_t{1}}) {
        memset(name, 'x', sizeof name);
        EXPECT_EQ(ut_tmp_file_name(name, size, nullptr), 0u) << size;
        EXPECT_EQ(name[0], '\0');
        EXPECT_EQ(name[size], 'x') << "wrote past the buffer";
    }
    // With size 0 there is no room even for the terminator, so the marker byte must survive.
    name[0] = 'x';
    EXPECT_EQ(ut_tmp_file_name(name, 0, nullptr), 0u);
    EXPECT_EQ(name[0], 'x');
}

TEST(TmpFileName, EveryNameIsNew) {
    TempDir dir;
    TmpEnv env(dir.path().c_str());
    std::set<std::string> names;
    for (int i = 0; i < 2000; ++i) {
        char name[4096];
        ASSERT_GT(ut_tmp_file_name(name, sizeof name, "p"), 0u);
        EXPECT_FALSE(exists(name));
        names.insert(name);
        // Taken from now on.
        if (i % 2 == 0) close(open(name, O_CREAT | O_EXCL | O_WRONLY, 0600));
    }
    // The set drops duplicates, so any repeated name would leave fewer than 2000.
    EXPECT_EQ(names.size(), 2000u);
}

}  // namespace

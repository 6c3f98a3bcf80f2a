// The backup tool's names (vostras/backup.h): the copy's path from a name
// the server gives (never outside the backup folder, read within its
// 70-byte area), the dated names of old logs under a fixed clock, a file
// name put in another path's folder, and the server-side statement for
// each choice of flags with folder names that need escapes.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "tests/support/fixed_clock.h"
#include "tests/support/test_util.h"
#include "vostras/backup.h"
#include "vostras/tool_statement_text.h"

namespace {

std::string output_path(const std::string& folder, const std::string& area) {
    char out[UT_PATH_SIZE];
    return BackupOutputPath(folder.c_str(), area.data(), area.size(), out, sizeof out) ? out : "(none)";
}

TEST(BackupNames, TheCopysPath) {
    const struct {
        std::string folder, name, path;
    } cases[] = {
        {"/out", "/srv/db/bk.db", "/out/bk.db"},
        {"/out/", "/srv/db/bk.db", "/out/bk.db"},
        {"out", "bk.db", "out/bk.db"},
        {"", "/srv/bk.log", "bk.log"},
        {"/out", "/srv/db/bk.log   ", "/out/bk.log"},
        {"/out", "/srv/db/", "(none)"},
        {"/out", "", "(none)"},
        {"/out", "/srv/..", "(none)"},
        {"/out", "..", "(none)"},
        {"/out", "/srv/.", "(none)"},
        {"/out", "/srv/  ", "(none)"},
        {"/out", std::string("/srv/a\0/etc/passwd", 18), "/out/a"},
    };
    for (const auto& k : cases) EXPECT_EQ(output_path(k.folder, k.name), k.path) << k.name;

    // A name that fills its area without a NUL is read within it.
    const std::string area = "/srv/" + std::string(65, 'n');
    ASSERT_EQ(area.size(), 70u);
    EXPECT_EQ(output_path("/o", area), "/o/" + std::string(65, 'n'));
    // A path that does not fit is no path.
    char small[8];
    EXPECT_FALSE(BackupOutputPath("/out", "bk.db", 6, small, sizeof small));
    EXPECT_STREQ(small, "");
}

TEST(BackupNames, DatedLogNamesUnderAFixedClock) {
    auto tz = std::make_unique<testing_util::ScopedEnv>("TZ", "UTC");
    tzset();
    testing_util::FixedClock clock(1709640000);  // 2024-03-05 12:00 UTC
    testing_util::TempDir dir;
    char out[UT_PATH_SIZE];
    ASSERT_TRUE(BackupFreeLogName(dir.path().c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), dir.file("240305AA.log"));
    for (char c = 'A'; c <= 'Z'; ++c) testing_util::write_file(dir.file(std::string("240305A") + c + ".log"), "");
    ASSERT_TRUE(BackupFreeLogName(dir.path().c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), dir.file("240305BA.log"));
    testing_util::write_file(dir.file("240305BA.log"), "");
    testing_util::write_file(dir.file("240305BC.log"), "");
    ASSERT_TRUE(BackupFreeLogName(dir.path().c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), dir.file("240305BB.log"));
    // Every name taken.
    for (char a = 'A'; a <= 'Z'; ++a)
        for (char b = 'A'; b <= 'Z'; ++b) testing_util::write_file(dir.file(std::string("240305") + a + b + ".log"), "");
    EXPECT_FALSE(BackupFreeLogName(dir.path().c_str(), out, sizeof out));
    tz.reset();
    tzset();
}

TEST(BackupNames, AFileNameInAnotherPathsFolder) {
    char out[UT_PATH_SIZE];
    ASSERT_TRUE(BackupReplaceFileName("/srv/logs/bk.log", "240305AA.log", out, sizeof out));
    EXPECT_STREQ(out, "/srv/logs/240305AA.log");
    ASSERT_TRUE(BackupReplaceFileName("bk.log", "old.log", out, sizeof out));
    EXPECT_STREQ(out, "old.log");
    char small[10];
    EXPECT_FALSE(BackupReplaceFileName("/srv/logs/bk.log", "240305AA.log", small, sizeof small));
}

// The directory goes through the literal writer: a quote is doubled (it
// cannot end the literal), a backslash is doubled, a control byte escaped.
TEST(BackupNames, TheServerSideStatement) {
    const struct {
        uint8_t flags;
        bool overwrite;
        const char* folder;
        const char* text;
    } cases[] = {
        {0x03 | 0x20 | 0x80, false, "/b", "BACKUP DATABASE DIRECTORY '/b' TRANSACTION LOG RENAME MATCH ON EXISTING ERROR "},
        {0x03 | 0x20, true, "/b", "BACKUP DATABASE DIRECTORY '/b' TRANSACTION LOG RENAME "},
        {0x01, false, "/b", "BACKUP DATABASE DIRECTORY '/b' DBFILE ONLY ON EXISTING ERROR "},
        {0x02 | 0x40, true, "/b", "BACKUP DATABASE DIRECTORY '/b' TRANSACTION LOG ONLY TRANSACTION LOG TRUNCATE "},
        {0x40, false, "/b", "BACKUP DATABASE DIRECTORY '' TRANSACTION LOG ONLY TRANSACTION LOG TRUNCATE ON EXISTING ERROR "},
        {0x40 | 0x10 | 0x08 | 0x80, false, "/b",
         "BACKUP DATABASE DIRECTORY '' TRANSACTION LOG ONLY TRANSACTION LOG TRUNCATE ON EXISTING ERROR "},
        {0x04 | 0x40, false, "/b", "BACKUP DATABASE DIRECTORY '/b' TRANSACTION LOG TRUNCATE ON EXISTING ERROR "},
        {0x03, false, "C:\\dumps\\it's", "BACKUP DATABASE DIRECTORY 'C:\\\\dumps\\\\it''s' ON EXISTING ERROR "},
        {0x03, true, "/b/\x01x", "BACKUP DATABASE DIRECTORY '/b/\\x01x' "},
        {0x03, true, nullptr, "BACKUP DATABASE DIRECTORY '' "},
    };
    for (const auto& k : cases) {
        ToolStatementText text;
        BuildBackupStatement(&text, k.folder, k.flags, k.overwrite);
        EXPECT_STREQ(text.get(), k.text) << static_cast<int>(k.flags);
    }
}

}  // namespace

// DBBackup's client-side copy through the real libvostra9.so against real
// fenro9 processes on loopback: the copies equal the server's files byte
// for byte (the database file, further files 1 to 12 and -1, the log, the
// log renamed or truncated on the server), files the server does not have
// are skipped, the copies keep the server's times, and the tool's
// questions: the directory to make, a copy to replace. The refusal of both
// log options comes before anything else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/vostras/backup/backup_rig.h"

namespace backuptest {
namespace {

using testing_util::read_file;

TEST_F(BackupTest, RenameAndTruncateTogetherDoNothing) {
    start();
    DBBackupParms b = backup_block(DB_BACKUP_RENAME_LOG | DB_BACKUP_TRUNCATE_LOG, out("never"));
    EXPECT_EQ(DBBackup(&b), TOOL_CONTRADICTORY_OPTIONS);
    EXPECT_EQ(calls().errors, std::vector<std::string>{id_text(5573)});
    EXPECT_TRUE(calls().messages.empty());
    EXPECT_TRUE(calls().confirms.empty());
    EXPECT_FALSE(exists(out("never")));
    EXPECT_EQ(count_log("connected"), 0);
}

// Database files of a database with two: 0 and 1 are copied, 2 to 12
// answer 100 and are skipped, the log is not asked for.
TEST_F(BackupTest, DatabaseFilesOnly) {
    const std::string second = folder() + "/bk2.db";
    write_further_file(second, 9, 2);
    start({"-zr-backup-file", second});
    const std::string database = read_file(db());
    struct stat server_db;
    ASSERT_EQ(stat(db().c_str(), &server_db), 0);
    DBBackupParms b = backup_block(DB_BACKUP_DATABASE_FILES, out());
    ASSERT_EQ(DBBackup(&b), TOOL_OK) << first_error();
    // Before the copy is read: reading it moves its access time on.
    struct stat copy;
    ASSERT_EQ(stat(out("bk.db").c_str(), &copy), 0);
    EXPECT_EQ(read_file(out("bk.db")), database);
    EXPECT_EQ(read_file(out("bk2.db")), read_file(second));
    EXPECT_EQ(names_in(out()), (std::vector<std::string>{"bk.db", "bk2.db"}));
    EXPECT_EQ(copy.st_mtime, server_db.st_mtime) << "the server's time";
    EXPECT_EQ(copy.st_atime, server_db.st_mtime);
    EXPECT_EQ(copy.st_mode & 0777, 0600u);
    for (int f = 2; f <= 12; ++f) {
        EXPECT_EQ(count_log("backup code=2 file=" + std::to_string(f) + " "), 1) << f;
        EXPECT_EQ(count_log("backup code=3 file=" + std::to_string(f) + " "), 0) << f;
        EXPECT_EQ(count_log("backup code=4 file=" + std::to_string(f) + " "), 1) << f;
    }
    EXPECT_EQ(count_log("file=65534"), 0) << "the log is not touched";
    EXPECT_EQ(count_log("backup code=5 "), 1);
    EXPECT_TRUE(calls().errors.empty());
    ASSERT_FALSE(calls().messages.empty());
    EXPECT_EQ(calls().messages.back(), id_text(8599));
    // Progress: the start of each file, every 16 blocks, the null text and
    // the final line when a file is done.
    const std::vector<std::string> first = {id_text(5618, {"0", "6", "0"}), id_text(5618, {"0", "6", "0"}), "(null)"};
    ASSERT_GE(calls().status.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls().status.begin(), calls().status.begin() + 3), first);
    EXPECT_EQ(calls().messages[0], id_text(5618, {"6", "6", "100"}));
    EXPECT_EQ(calls().messages[1], id_text(5618, {"10", "10", "100"})) << "bk2.db: 10 pages";

    // Quiet: not a line.
    calls() = Calls{};
    b.flags |= DB_BACKUP_QUIET | DB_BACKUP_OVERWRITE;
    ASSERT_EQ(DBBackup(&b), TOOL_OK);
    EXPECT_TRUE(calls().messages.empty());
    EXPECT_TRUE(calls().status.empty());
}

// Every file: 0, a further file, -1, and the log (a file of the test's
// making, so it does not change under the backup), block sizes that do
// not divide the files.
TEST_F(BackupTest, EveryFileAndTheLog) {
    const std::string further = folder() + "/bk2.db";
    const std::string other = folder() + "/other.bin";
    const std::string log_file = folder() + "/fixed.log";
    write_further_file(further, 40, 3);
    testing_util::write_file(other, pattern(3 * 1000 + 17, 4));
    testing_util::write_file(log_file, pattern(5 * 1000 + 3, 5));
    start({"-zr-backup-file", further, "-zr-backup-other", other, "-zr-backup-log", log_file, "-zr-backup-block",
           "1000"});
    const std::string database = read_file(db());
    DBBackupParms b = backup_block(DB_BACKUP_DATABASE_FILES | DB_BACKUP_LOG | DB_BACKUP_OTHER_FILE, out());
    ASSERT_EQ(DBBackup(&b), TOOL_OK) << first_error();
    EXPECT_EQ(read_file(out("bk.db")), database);
    EXPECT_EQ(read_file(out("bk2.db")), read_file(further));
    EXPECT_EQ(read_file(out("other.bin")), read_file(other));
    EXPECT_EQ(read_file(out("fixed.log")), read_file(log_file));
    EXPECT_EQ(count_log("backup code=6 file=65534"), 7) << "six blocks and the end";
    EXPECT_EQ(count_log("backup code=3 file=65535"), 4);
    // The further file of 41 pages of 4096 bytes is 165 blocks of 1000:
    // progress at blocks 0, 16, ..., 160.
    int lines = 0;
    for (const std::string& s : calls().status) lines += s.rfind("ID 5618: ", 0) == 0 && s.find("|168|") != std::string::npos;
    EXPECT_EQ(lines, 1 + 11) << "the start, then every 16 blocks";
}

// Blocks far larger than one write of the copy, of a size that is no
// multiple of it, over files of many such blocks (the last one short): the
// copies are the server's files byte for byte.
TEST_F(BackupTest, LargeBlocksCopiedWhole) {
    const std::string further = folder() + "/bk2.db";
    const std::string other = folder() + "/other.bin";
    write_further_file(further, 300, 6, 8192);
    testing_util::write_file(other, pattern(10 * 1000 * 1000 + 7, 7));
    start({"-zr-backup-file", further, "-zr-backup-other", other, "-zr-backup-block", "300001"});
    DBBackupParms b = backup_block(DB_BACKUP_DATABASE_FILES | DB_BACKUP_OTHER_FILE, out());
    ASSERT_EQ(DBBackup(&b), TOOL_OK) << first_error();
    EXPECT_EQ(read_file(out("bk.db")), read_file(db()));
    EXPECT_EQ(read_file(out("bk2.db")), read_file(further));
    EXPECT_TRUE(read_file(out("other.bin")) == read_file(other)) << "the 10 MB file differs";
}

TEST_F(BackupTest, ACopyIsReplacedOnlyWhenAllowed) {
    start();
    testing_util::write_file(out("bk.db"), "keep");
    DBBackupParms b = backup_block(DB_BACKUP_DATABASE_FILES, out());
    EXPECT_EQ(DBBackup(&b), TOOL_FAILED);
    EXPECT_EQ(calls().confirms, std::vector<std::string>{id_text(5535, {out("bk.db")})});
    EXPECT_EQ(read_file(out("bk.db")), "keep");
    EXPECT_EQ(calls().messages.back(), id_text(8598));

    calls() = Calls{};
    calls().answers = {1};
    EXPECT_EQ(DBBackup(&b), TOOL_OK);
    EXPECT_EQ(read_file(out("bk.db")), read_file(db()));

    calls() = Calls{};
    b.flags |= DB_BACKUP_OVERWRITE;
    EXPECT_EQ(DBBackup(&b), TOOL_OK);
    EXPECT_TRUE(calls().confirms.empty());
}

TEST_F(BackupTest, TheDirectoryIsMadeWhenAllowed) {
    start();
    const std::string made = out("made");
    DBBackupParms b = backup_block(DB_BACKUP_DATABASE_FILES, made);
    EXPECT_EQ(DBBackup(&b), TOOL_FILE_ERROR);
    EXPECT_EQ(calls().confirms, std::vector<std::string>{id_text(5513, {made})});
    EXPECT_FALSE(exists(made));
    EXPECT_EQ(count_log("connected"), 0);

    calls() = Calls{};
    calls().answers = {1};
    const mode_t old = umask(0);
    EXPECT_EQ(DBBackup(&b), TOOL_OK);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u);
    EXPECT_EQ(read_file(made + "/bk.db"), read_file(db()));

    // With overwrite the directory is made without asking; a file in its
    // place is refused; one that cannot be made is reported.
    calls() = Calls{};
    DBBackupParms o = backup_block(DB_BACKUP_DATABASE_FILES | DB_BACKUP_OVERWRITE, out("other"));
    EXPECT_EQ(DBBackup(&o), TOOL_OK);
    EXPECT_TRUE(calls().confirms.empty());
    testing_util::write_file(out("plain"), "x");
    calls() = Calls{};
    DBBackupParms f = backup_block(DB_BACKUP_DATABASE_FILES, out("plain"));
    EXPECT_EQ(DBBackup(&f), TOOL_FILE_ERROR);
    EXPECT_EQ(calls().errors, std::vector<std::string>{id_text(5506, {out("plain")})});
    calls() = Calls{};
    DBBackupParms deep = backup_block(DB_BACKUP_DATABASE_FILES | DB_BACKUP_OVERWRITE, out("no/such"));
    EXPECT_EQ(DBBackup(&deep), TOOL_FILE_ERROR);
    ASSERT_EQ(calls().errors.size(), 1u);
    EXPECT_EQ(calls().errors[0].rfind("ID 5381: " + out("no/such") + "|", 0), 0u) << calls().errors[0];
}

// The log renamed on the server: the old log keeps its bytes under a dated
// name in its folder, the copy equals it, the new log starts where it
// ended. With the match bit the copy takes the old log's name.
TEST_F(BackupTest, TheLogRenamed) {
    start();
    {
        auto c = client();
        c->run("CREATE TABLE t (k INT PRIMARY KEY, v TEXT)");
        c->run("INSERT INTO t VALUES (1, 'one')");
        c->commit();
    }
    const std::string date = today();
    DBBackupParms b = backup_block(DB_BACKUP_LOG | DB_BACKUP_RENAME_LOG, out());
    ASSERT_EQ(DBBackup(&b), TOOL_OK) << first_error();
    if (today() != date) GTEST_SKIP() << "the date changed";
    const std::string old = folder() + "/" + date + "AA.log";
    ASSERT_TRUE(exists(old));
    EXPECT_EQ(read_file(out("bk.log")), read_file(old));
    EXPECT_NE(std::find(calls().messages.begin(), calls().messages.end(), id_text(5572, {date + "AA.log"})),
              calls().messages.end());
    EXPECT_GE(count_log("backup code=3 file=65534"), 1);
    EXPECT_EQ(count_log("backup code=6 "), 0) << "a rename reads the log with code 3";
    DBOffsetInfo renamed{}, current{};
    ASSERT_EQ(GetDBOffsetInfo(old.c_str(), &renamed, nullptr), 1);
    ASSERT_EQ(GetDBOffsetInfo(log().c_str(), &current, nullptr), 1);
    EXPECT_EQ(renamed.log_start, 0u);
    EXPECT_GT(current.log_start, 0u) << "the new log goes on from the old one's end";

    calls() = Calls{};
    b.flags |= DB_BACKUP_MATCH_LOG_NAME | DB_BACKUP_OVERWRITE;
    ASSERT_EQ(DBBackup(&b), TOOL_OK) << first_error();
    const std::string second = folder() + "/" + date + "AB.log";
    ASSERT_TRUE(exists(second));
    EXPECT_EQ(read_file(out(date + "AB.log")), read_file(second));
    EXPECT_EQ(names_in(out()), std::vector<std::string>{date + "AB.log"}) << "the copy replaced, then renamed";
}

// The log truncated: the copy holds the old log, which the tool has the
// server delete with its mirror. A server that refuses the deletions keeps
// them, so the copy can be compared.
TEST_F(BackupTest, TheLogTruncated) {
    const std::string mirrors = folder() + "/m";
    ASSERT_EQ(mkdir(mirrors.c_str(), 0700), 0);
    start({"-zr-log-mirror", mirrors + "/bk.mlg", "-zr-reply", "deletefile.error=-121,42501"});
    {
        auto c = client();
        c->run("CREATE TABLE t (k INT PRIMARY KEY)");
        c->commit();
    }
    const std::string date = today();
    DBBackupParms b = backup_block(DB_BACKUP_LOG | DB_BACKUP_TRUNCATE_LOG, out());
    ASSERT_EQ(DBBackup(&b), TOOL_OK) << first_error();
    if (today() != date) GTEST_SKIP() << "the date changed";
    const std::string old = date + "AA.log";
    const std::string old_mirror = date + "AA.mlg";
    ASSERT_TRUE(exists(folder() + "/" + old));
    EXPECT_EQ(read_file(out("bk.log")), read_file(folder() + "/" + old));
    const std::vector<std::string> kept = {id_text(5376, {old}), id_text(9558, {old_mirror})};
    EXPECT_NE(std::search(calls().messages.begin(), calls().messages.end(), kept.begin(), kept.end()),
              calls().messages.end());
    EXPECT_EQ(count_log("deleted file="), 0);

    // Deleted when the server may: the log's folder and the mirror's.
    server_.reset();
    ASSERT_EQ(unlink((folder() + "/" + old).c_str()), 0);
    ASSERT_EQ(unlink((mirrors + "/" + old_mirror).c_str()), 0);
    start({"-zr-log-mirror", mirrors + "/bk.mlg"});
    calls() = Calls{};
    b = backup_block(DB_BACKUP_LOG | DB_BACKUP_TRUNCATE_LOG | DB_BACKUP_OVERWRITE, out());
    ASSERT_EQ(DBBackup(&b), TOOL_OK) << first_error();
    const std::vector<std::string> deleted = {id_text(5575, {old}), id_text(9557, {old_mirror})};
    EXPECT_NE(std::search(calls().messages.begin(), calls().messages.end(), deleted.begin(), deleted.end()),
              calls().messages.end());
    EXPECT_FALSE(exists(folder() + "/" + old));
    EXPECT_FALSE(exists(mirrors + "/" + old_mirror));
    EXPECT_TRUE(exists(log()));
    EXPECT_TRUE(exists(mirrors + "/bk.mlg"));
    EXPECT_EQ(count_log("deleted file=" + folder() + "/" + old), 1);
}

// With the match bit a truncated log's copy takes the first free dated
// name of the backup folder: AA to AZ taken gives BA.
TEST_F(BackupTest, ATruncatedLogsCopyTakesTheFirstFreeDatedName) {
    start();
    const std::string date = today();
    for (char c = 'A'; c <= 'Z'; ++c) testing_util::write_file(out(date + "A" + c + ".log"), "taken");
    DBBackupParms b = backup_block(DB_BACKUP_LOG | DB_BACKUP_TRUNCATE_LOG | DB_BACKUP_MATCH_LOG_NAME, out());
    ASSERT_EQ(DBBackup(&b), TOOL_OK) << first_error();
    if (today() != date) GTEST_SKIP() << "the date changed";
    EXPECT_TRUE(exists(out(date + "BA.log")));
    EXPECT_FALSE(exists(out("bk.log")));
    EXPECT_EQ(read_file(out(date + "AZ.log")), "taken");
    EXPECT_EQ(IsDBLogFile(out(date + "BA.log").c_str(), nullptr), DB_FILE_KIND_LOG);

    // Every name taken: 5567; the copy stays under the server's name, and
    // the old log is not deleted on the server.
    for (char a = 'A'; a <= 'Z'; ++a)
        for (char c = 'A'; c <= 'Z'; ++c) testing_util::write_file(out(date + a + c + ".log"), "taken");
    calls() = Calls{};
    ASSERT_EQ(DBBackup(&b), TOOL_FAILED);
    if (today() != date) GTEST_SKIP() << "the date changed";
    EXPECT_EQ(calls().errors, std::vector<std::string>{id_text(5567, {out()})});
    EXPECT_TRUE(exists(out("bk.log")));
    EXPECT_EQ(count_log("deleted file="), 1) << "only the first call's";
}

// A copy that cannot be made: the path and the folder.
TEST_F(BackupTest, ACopyThatCannotBeMade) {
    start();
    DBBackupParms b = backup_block(DB_BACKUP_DATABASE_FILES, "/proc/self");
    EXPECT_EQ(DBBackup(&b), TOOL_FAILED);
    EXPECT_EQ(calls().errors, std::vector<std::string>{id_text(5375, {"/proc/self/bk.db", "/proc/self"})});
}

}  // namespace
}  // namespace backuptest

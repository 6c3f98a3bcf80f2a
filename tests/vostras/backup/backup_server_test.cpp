// The server-side backup and DBTruncateLog through the real libvostra9.so
// against real fenro9 processes: the statement's text for each choice of
// flags, exactly, and what the stand-in makes of it (copies in the folder,
// the log renamed or gone, ON EXISTING ERROR); a folder whose name holds a
// quote and a backslash reaches the server as it is; the log truncated
// client- and server-side, a database without a log, quiet and cancelled
// calls; the audit records, only when the database audits.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/vostras/backup/backup_rig.h"

namespace backuptest {
namespace {

using testing_util::read_file;

// Names in the folder that a log restart gave old logs.
std::vector<std::string> dated_logs(const std::string& folder) {
    std::vector<std::string> out;
    for (const std::string& n : names_in(folder))
        if (n.size() == 12 && n.substr(8) == ".log" && isdigit(static_cast<unsigned char>(n[0]))) out.push_back(n);
    return out;
}

std::string login() {
    const passwd* pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : "";
}

class BackupServerSide : public BackupTest {
protected:
    int server_backup(uint8_t flags, const std::string& directory) {
        DBBackupParms b = backup_block(flags, directory);
        b.flags2 = DB_BACKUP_SERVER_SIDE;
        return DBBackup(&b);
    }
    std::string last_statement() const {
        const std::vector<std::string> all = statements();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->rfind("BACKUP", 0) == 0) return *it;
        return "";
    }
};

TEST_F(BackupServerSide, TheStatementForEachChoice) {
    start();
    const std::string date = today();
    const std::string a = out("a"), b = out("b"), c = out("c"), d = out("d");
    const struct {
        uint8_t flags;
        std::string directory;
        std::string text;
    } cases[] = {
        {DB_BACKUP_DATABASE_FILES | DB_BACKUP_LOG | DB_BACKUP_RENAME_LOG | DB_BACKUP_MATCH_LOG_NAME, a,
         "BACKUP DATABASE DIRECTORY '" + a + "' TRANSACTION LOG RENAME MATCH ON EXISTING ERROR "},
        {DB_BACKUP_DATABASE_FILES | DB_BACKUP_OVERWRITE, b, "BACKUP DATABASE DIRECTORY '" + b + "' DBFILE ONLY "},
        {DB_BACKUP_LOG | DB_BACKUP_QUIET, c, "BACKUP DATABASE DIRECTORY '" + c + "' TRANSACTION LOG ONLY ON EXISTING ERROR "},
        {DB_BACKUP_TRUNCATE_LOG, d,
         "BACKUP DATABASE DIRECTORY '' TRANSACTION LOG ONLY TRANSACTION LOG TRUNCATE ON EXISTING ERROR "},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        calls() = Calls{};
        EXPECT_EQ(server_backup(k.flags, k.directory), TOOL_OK) << first_error();
        EXPECT_EQ(last_statement(), k.text);
        EXPECT_TRUE(calls().confirms.empty()) << "the server makes the folder";
        EXPECT_EQ(count_log("backup code="), 0) << "no backup requests";
    }
    if (today() != date) GTEST_SKIP() << "the date changed";
    // Rename and match: the database, and the log under its old name, which
    // it keeps on the server.
    EXPECT_EQ(names_in(a), (std::vector<std::string>{date + "AA.log", "bk.db"}));
    EXPECT_EQ(read_file(a + "/" + date + "AA.log"), read_file(folder() + "/" + date + "AA.log"));
    EXPECT_EQ(names_in(b), std::vector<std::string>{"bk.db"});
    EXPECT_EQ(names_in(c), std::vector<std::string>{"bk.log"});
    EXPECT_FALSE(exists(d)) << "a truncation alone copies nothing";
    EXPECT_EQ(dated_logs(folder()), std::vector<std::string>{date + "AA.log"}) << "the truncated log is gone";
    EXPECT_EQ(count_log("log restarted"), 2);
    EXPECT_EQ(count_log("old=(deleted)"), 1);
}

// A folder name with a quote and a backslash goes as a literal the server
// reads back exactly; the copies land in that folder.
TEST_F(BackupServerSide, AFolderNameWithAQuoteAndABackslash) {
    start();
    const std::string odd = out("it's\\here");
    ASSERT_EQ(server_backup(DB_BACKUP_DATABASE_FILES, odd), TOOL_OK) << first_error();
    EXPECT_EQ(last_statement(), "BACKUP DATABASE DIRECTORY '" + out("it''s\\\\here") + "' DBFILE ONLY ON EXISTING ERROR ");
    EXPECT_EQ(read_file(odd + "/bk.db"), read_file(db()));

    // ON EXISTING ERROR: the server refuses; with overwrite it replaces.
    calls() = Calls{};
    testing_util::write_file(odd + "/bk.db", "old");
    EXPECT_EQ(server_backup(DB_BACKUP_DATABASE_FILES, odd), TOOL_FAILED);
    ASSERT_EQ(calls().errors.size(), 1u);
    EXPECT_EQ(calls().errors[0].rfind("ID 5451: ", 0), 0u) << calls().errors[0];
    EXPECT_EQ(read_file(odd + "/bk.db"), "old");
    EXPECT_EQ(calls().messages.back(), id_text(8598));
    calls() = Calls{};
    EXPECT_EQ(server_backup(DB_BACKUP_DATABASE_FILES | DB_BACKUP_OVERWRITE, odd), TOOL_OK);
    EXPECT_EQ(read_file(odd + "/bk.db"), read_file(db()));

    // A statement the server cannot read.
    auto c = client();
    dbpp_execute_imm(&c->ca, "BACKUP DATABASE SOMEWHERE");
    EXPECT_EQ(c->ca.code, -131);
    // Blocks of version 9009 have no server-side bit: a client-side copy.
    calls() = Calls{};
    DBBackupParms b = backup_block(DB_BACKUP_DATABASE_FILES | DB_BACKUP_OVERWRITE, out("client"));
    b.version = 9009;
    b.flags2 = DB_BACKUP_SERVER_SIDE;
    EXPECT_EQ(DBBackup(&b), TOOL_OK);
    EXPECT_GT(count_log("backup code=3 file=0 "), 0);
}

TEST_F(BackupServerSide, TruncateLog) {
    const std::string mirrors = folder() + "/m";
    ASSERT_EQ(mkdir(mirrors.c_str(), 0700), 0);
    start({"-zr-log-mirror", mirrors + "/bk.mlg"});
    {
        auto c = client();
        c->run("CREATE TABLE t (k INT PRIMARY KEY)");
        c->run("INSERT INTO t VALUES (1)");
        c->commit();
    }
    DBOffsetInfo before{};
    ASSERT_EQ(GetDBOffsetInfo(log().c_str(), &before, nullptr), 1);
    // Client-side: the log read on from its end; the old log deleted, its
    // mirror kept.
    DBTruncateLogParms t = truncate_block(0);
    ASSERT_EQ(DBTruncateLog(&t), TOOL_OK) << first_error();
    EXPECT_EQ(calls().messages, std::vector<std::string>{id_text(8601)});
    EXPECT_TRUE(dated_logs(folder()).empty());
    EXPECT_EQ(names_in(mirrors).size(), 2u) << "the current mirror and the old one";
    EXPECT_EQ(count_log("backup code=2 file=65534 "), 1);
    EXPECT_EQ(count_log("backup code=4 file=65534 "), 1);
    EXPECT_EQ(count_log("backup code=6 "), 0);
    DBOffsetInfo after{};
    ASSERT_EQ(GetDBOffsetInfo(log().c_str(), &after, nullptr), 1);
    EXPECT_GT(after.log_start, before.log_start);

    // Server-side: the statement deletes both.
    calls() = Calls{};
    t.flags = DB_TRUNCATE_SERVER_SIDE | DB_TRUNCATE_QUIET;
    ASSERT_EQ(DBTruncateLog(&t), TOOL_OK) << first_error();
    EXPECT_TRUE(calls().messages.empty()) << "quiet";
    const std::vector<std::string> all = statements();
    ASSERT_FALSE(all.empty());
    EXPECT_NE(std::find(all.begin(), all.end(),
                        "BACKUP DATABASE DIRECTORY '' TRANSACTION LOG ONLY TRANSACTION LOG TRUNCATE ON EXISTING ERROR "),
              all.end());
    EXPECT_EQ(count_log("old=(deleted)"), 1);
    EXPECT_EQ(names_in(mirrors).size(), 2u);

    // Cancelled before it starts.
    calls() = Calls{};
    t.flags = 0;
    t.cancel = 1;
    EXPECT_EQ(DBTruncateLog(&t), TOOL_CANCELLED);
    EXPECT_EQ(calls().messages, std::vector<std::string>{id_text(5576)});
}

TEST_F(BackupServerSide, ADatabaseWithoutALog) {
    start({"-zr-no-log"});
    DBTruncateLogParms t = truncate_block(0);
    EXPECT_EQ(DBTruncateLog(&t), TOOL_FAILED);
    EXPECT_EQ(calls().errors, std::vector<std::string>{id_text(5571)});
    EXPECT_EQ(calls().messages, std::vector<std::string>{id_text(8600)});
    EXPECT_EQ(count_log("backup code=5 "), 1);
    calls() = Calls{};
    t.flags = DB_TRUNCATE_SERVER_SIDE;
    EXPECT_EQ(DBTruncateLog(&t), TOOL_FAILED);
    ASSERT_EQ(calls().errors.size(), 1u);
    EXPECT_EQ(calls().errors[0].rfind("ID 5451: ", 0), 0u);
}

// The tool's audit record, and the truncation's after a truncation, only
// when the database audits.
TEST_F(BackupServerSide, AuditRecords) {
    const std::string tool = "audit text=" + id_text(9343, {login(), "HALVEX"});
    const std::string truncation = "audit text=" + id_text(9344, {login()});
    start();
    DBBackupParms b = backup_block(DB_BACKUP_DATABASE_FILES | DB_BACKUP_OVERWRITE, out("plain"));
    ASSERT_EQ(DBBackup(&b), TOOL_OK);
    EXPECT_EQ(count_log("audit text="), 0);

    server_.reset();
    start({"-zr-reply", "option.auditing=ON"});
    b = backup_block(DB_BACKUP_DATABASE_FILES | DB_BACKUP_OVERWRITE, out("audited"));
    ASSERT_EQ(DBBackup(&b), TOOL_OK) << first_error();
    EXPECT_EQ(count_log(tool), 1);
    EXPECT_EQ(count_log(truncation), 0);
    b = backup_block(DB_BACKUP_LOG | DB_BACKUP_TRUNCATE_LOG | DB_BACKUP_OVERWRITE, out("truncated"));
    ASSERT_EQ(DBBackup(&b), TOOL_OK) << first_error();
    EXPECT_EQ(count_log(tool), 2);
    EXPECT_EQ(count_log(truncation), 1);
    DBTruncateLogParms t = truncate_block(DB_TRUNCATE_SERVER_SIDE);
    ASSERT_EQ(DBTruncateLog(&t), TOOL_OK) << first_error();
    EXPECT_EQ(count_log(tool), 3);
    EXPECT_EQ(count_log(truncation), 2);
}

}  // namespace
}  // namespace backuptest

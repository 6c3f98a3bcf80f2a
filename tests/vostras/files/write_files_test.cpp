// DBCreateWriteFile, DBChangeWriteFile and DBStatusWriteFile through the
// real libvostra9.so: log names derived from the database's own into the
// write file's folder, a mirror, the change (point and rename) after the
// create, the status read from the files themselves (with its activity
// line when the write file audits), name clashes and declined replacements
// refused before any engine starts, names and keys holding quotes,
// backslashes and blanks read back exactly, and a statement the server
// refuses returning 1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/vostras/files/files_rig.h"

namespace {

using filestest::exists;
using filestest::FilesTest;
using filestest::on_confirm;
using filestest::on_error;
using filestest::on_message;

// Each test starts with a database that has its own log and mirror log, and with an empty folder
// "wf" for write files. No write file exists yet, so a test that needs one creates it first.
class WriteFiles : public FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        db_ = path("main.db");
        // Both log names are set because the derived names come from them: main.log and main.mlg
        // lead to main.wlg and main.mwl.
        ASSERT_TRUE(wire::make_database(db_, {"-zr-log", path("main.log"), "-zr-log-mirror", path("main.mlg")}));
        // The write file's folder differs from the database's, so a derived log name shows which
        // of the two it was put in.
        ASSERT_EQ(mkdir(path("wf").c_str(), 0755), 0);
        wf_ = path("wf/changes.wrt");
    }
    // Value-initialised, so whatever is not set here is zero or null: no flags, logs, key or new
    // name. The pointers borrow from wf_ and db_, which must stay unchanged while the block is in
    // use. Tests call this again to drop the options of an earlier call.
    DBWriteFileParms block() {
        DBWriteFileParms b{};
        b.version = VOSTRAS_INTERFACE_VERSION;
        b.write_file = wf_.c_str();
        b.database_file = db_.c_str();
        b.confirm_callback = on_confirm;
        b.error_callback = on_error;
        b.message_callback = on_message;
        return b;
    }
    std::string db_, wf_;
};

TEST_F(WriteFiles, LogNamesDerivedFromTheDatabasesBesideTheWriteFile) {
    DBWriteFileParms b = block();
    b.flags = DB_WRITEFILE_MIRROR;
    // Deriving the log names is a bit of flags2, not of flags; the block names no log itself.
    b.flags2 = DB_WRITEFILE_DERIVE_LOGS;
    ASSERT_EQ(DBCreateWriteFile(&b), TOOL_OK) << ::testing::PrintToString(seen());
    // The base name is the database's ("main"), not the write file's ("changes"); only the folder
    // comes from the write file.
    const std::string log = path("wf/main.wlg"), mirror = path("wf/main.mwl");
    // The statement is compared exactly, and each clause of a CREATE ends in a blank, so the text
    // does too.
    EXPECT_EQ(statements(), std::vector<std::string>{"CREATE WRITEFILE '" + wf_ + "' FOR DATABASE '" + db_ +
                                                     "' LOG ON '" + log + "' MIRROR '" + mirror + "' "});
    EXPECT_EQ(seen(), (std::vector<std::string>{"M: Write file " + wf_ + " refers to database " + db_,
                                                "M: Write file " + wf_ + " uses the transaction log " + log,
                                                "M: Write file " + wf_ + " has a mirror log"}));
    EXPECT_TRUE(engines_ended());
    ASSERT_EQ(engine().starts().size(), 1u);
    EXPECT_NE(engine().starts()[0].find("-gp 4096"), std::string::npos) << "the database's page size";

    // The files themselves tell it.
    EXPECT_EQ(IsDBWriteFile(wf_.c_str(), nullptr), DB_FILE_KIND_WRITE_FILE);
    char name[DB_FILE_NAME_SIZE], other[DB_FILE_NAME_SIZE];
    ASSERT_EQ(GetDBNameFromWriteFile(name, wf_.c_str(), on_error), 1);
    EXPECT_EQ(std::string(name), db_);
    ASSERT_EQ(GetLogFilenamesFromDB(name, other, wf_.c_str(), on_error, 0, 1), 1);
    EXPECT_EQ(std::string(name), log);
    EXPECT_EQ(std::string(other), mirror);
    // Messages add up from call to call; without this the comparison below would also see those of
    // the create.
    clear();
    // The fresh block has neither the mirror nor the derive flag, so the log and mirror that the
    // status reports can only come from the write file.
    b = block();
    EXPECT_EQ(DBStatusWriteFile(&b), TOOL_OK);
    EXPECT_EQ(seen(), (std::vector<std::string>{"M: Write file " + wf_ + " belongs to database " + db_,
                                                "M: Write file " + wf_ + " uses the transaction log " + log,
                                                "M: Write file " + wf_ + " has a mirror log"}));
    // Quiet holds back the messages but not the result, which is still TOOL_OK.
    b.flags = DB_WRITEFILE_QUIET;
    clear();
    EXPECT_EQ(DBStatusWriteFile(&b), TOOL_OK);
    EXPECT_TRUE(seen().empty());
}

TEST_F(WriteFiles, NamesGivenOrNone) {
    // A write log of the block's, a mirror only with its flag.
    const std::string log = path("given.wlg");
    DBWriteFileParms b = block();
    b.write_log = log.c_str();
    // Without DB_WRITEFILE_MIRROR this name is ignored: the statement gets no MIRROR clause and
    // the last message says there is no mirror log.
    b.mirror_log = "unwanted.mwl";
    ASSERT_EQ(DBCreateWriteFile(&b), TOOL_OK) << ::testing::PrintToString(seen());
    EXPECT_EQ(statements().back(), "CREATE WRITEFILE '" + wf_ + "' FOR DATABASE '" + db_ + "' LOG ON '" + log + "' ");
    EXPECT_EQ(seen().back(), "M: Write file " + wf_ + " has no mirror log");
    ASSERT_TRUE(engines_ended());
    // No log: the write file's name with "wlg" is shown.
    clear();
    b = block();
    // The first create left a file at this path. The flag lets the second one replace it, with no
    // answer prepared for a question.
    b.flags = DB_WRITEFILE_REPLACE;
    ASSERT_EQ(DBCreateWriteFile(&b), TOOL_OK) << ::testing::PrintToString(seen());
    EXPECT_EQ(statements().back(), "CREATE WRITEFILE '" + wf_ + "' FOR DATABASE '" + db_ + "' ");
    EXPECT_EQ(seen()[1], "M: Write file " + wf_ + " uses the transaction log " + path("wf/changes.wlg"));
    clear();
    b.flags = 0;
    // The create above showed changes.wlg although its statement had no LOG ON clause. The status
    // reads the file itself, which records no log, so the same write file gets a different second
    // message.
    EXPECT_EQ(DBStatusWriteFile(&b), TOOL_OK);
    EXPECT_EQ(seen()[1], "M: Write file " + wf_ + " has no transaction log");
}

TEST_F(WriteFiles, CreatedThenPointedAndRenamed) {
    const std::string renamed = path("wf/renamed.wrt");
    DBWriteFileParms b = block();
    // With this flag one call to DBCreateWriteFile runs two statements, the CREATE and then an
    // ALTER built from the same block. The ALTER therefore names the same database again, and only
    // the file's name changes.
    b.flags = DB_WRITEFILE_CHANGE;
    b.new_name = renamed.c_str();
    ASSERT_EQ(DBCreateWriteFile(&b), TOOL_OK) << ::testing::PrintToString(seen());
    EXPECT_EQ(statements(), (std::vector<std::string>{
                                "CREATE WRITEFILE '" + wf_ + "' FOR DATABASE '" + db_ + "' ",
                                "ALTER WRITEFILE '" + wf_ + "' REFERENCES '" + db_ + "' RENAME '" + renamed + "'"}));
    // One message comes from each statement. Both give the old name, even though the second
    // statement renames the file.
    EXPECT_EQ(seen(), (std::vector<std::string>{"M: Write file " + wf_ + " refers to database " + db_,
                                                "M: Write file " + wf_ + " refers to database " + db_}));
    EXPECT_FALSE(exists(wf_));
    EXPECT_EQ(IsDBWriteFile(renamed.c_str(), nullptr), DB_FILE_KIND_WRITE_FILE);
    EXPECT_TRUE(engines_ended());

    // Pointed at another database of the same page size.
    const std::string second = path("second.db");
    // Made without a page size option, as main.db is, so the two agree.
    ASSERT_TRUE(wire::make_database(second));
    clear();
    // No new_name this time, so the ALTER ends after REFERENCES and the file keeps its name.
    DBWriteFileParms c = block();
    c.write_file = renamed.c_str();
    c.database_file = second.c_str();
    ASSERT_EQ(DBChangeWriteFile(&c), TOOL_OK) << ::testing::PrintToString(seen());
    EXPECT_EQ(statements().back(), "ALTER WRITEFILE '" + renamed + "' REFERENCES '" + second + "'");
    char name[DB_FILE_NAME_SIZE];
    ASSERT_EQ(GetDBNameFromWriteFile(name, renamed.c_str(), on_error), 1);
    EXPECT_EQ(std::string(name), second);
}

// Names and the key are literals the server reads back exactly: the files
// land where the names say, the write file records them as typed, and the
// key opens the database only as typed ("\x41" is not "A").
TEST_F(WriteFiles, NamesAndTheKeyHoldingQuotesBackslashesAndBlanks) {
    // In C++ escapes: the key is k'ey, a blank, a backslash and x41. A server that took the
    // backslash as an escape would read the end as "A".
    const std::string key = "k'ey \\x41";
    const std::string db = path("it's a \\ db.db"), other = path("an'other \\ db.db");
    ASSERT_TRUE(wire::make_database(db, {"-ek", key}));
    ASSERT_TRUE(wire::make_database(other, {"-ek", key}));
    const std::string wf = path("wf/o'wf \\x41.wrt"), renamed = path("wf/re'named \\x41.wrt");
    const std::string log = path("wf/l'og \\.wlg"), mirror = path("wf/m'irror \\x41.mwl");
    DBWriteFileParms b = block();
    b.write_file = wf.c_str();
    b.database_file = db.c_str();
    b.encryption_key = key.c_str();
    b.write_log = log.c_str();
    b.mirror_log = mirror.c_str();
    b.flags = DB_WRITEFILE_MIRROR;
    ASSERT_EQ(DBCreateWriteFile(&b), TOOL_OK) << ::testing::PrintToString(seen());
    // Each quote and each backslash is doubled inside a literal, so k'ey \x41 is sent as k''ey
    // \\x41. The four backslashes in this source stand for two in the statement.
    EXPECT_EQ(statements(), std::vector<std::string>{
                                "CREATE WRITEFILE '" + path("wf/o''wf \\\\x41.wrt") + "' FOR DATABASE '" +
                                path("it''s a \\\\ db.db") + "' KEY 'k''ey \\\\x41' LOG ON '" +
                                path("wf/l''og \\\\.wlg") + "' MIRROR '" + path("wf/m''irror \\\\x41.mwl") + "' "});
    ASSERT_TRUE(engines_ended());
    clear();
    // The new block names main.db and no logs, yet the messages must give the other database and
    // its logs, which shows that they are read from the write file.
    b = block();
    b.write_file = wf.c_str();
    b.encryption_key = key.c_str();
    ASSERT_EQ(DBStatusWriteFile(&b), TOOL_OK) << ::testing::PrintToString(seen());
    EXPECT_EQ(seen(), (std::vector<std::string>{"M: Write file " + wf + " belongs to database " + db,
                                                "M: Write file " + wf + " uses the transaction log " + log,
                                                "M: Write file " + wf + " has a mirror log"}));
    // This is what the key would be had \x41 been decoded to "A" on its way to the server. It must
    // not open the file.
    b.encryption_key = "k'ey A";
    clear();
    EXPECT_EQ(DBStatusWriteFile(&b), TOOL_FILE_ERROR);

    // Pointed at the other database and renamed.
    clear();
    DBWriteFileParms c = block();
    c.write_file = wf.c_str();
    c.database_file = other.c_str();
    c.encryption_key = key.c_str();
    c.flags = DB_WRITEFILE_CHANGE;
    // Pointing and renaming go into a single ALTER, with KEY between REFERENCES and RENAME.
    c.new_name = renamed.c_str();
    ASSERT_EQ(DBChangeWriteFile(&c), TOOL_OK) << ::testing::PrintToString(seen());
    EXPECT_EQ(statements().back(), "ALTER WRITEFILE '" + path("wf/o''wf \\\\x41.wrt") + "' REFERENCES '" +
                                       path("an''other \\\\ db.db") + "' KEY 'k''ey \\\\x41' RENAME '" +
                                       path("wf/re''named \\\\x41.wrt") + "'");
    EXPECT_FALSE(exists(wf));
    clear();
    b.write_file = renamed.c_str();
    // The block still holds the wrong key from the failed status, so the right one is put back.
    b.encryption_key = key.c_str();
    ASSERT_EQ(DBStatusWriteFile(&b), TOOL_OK) << ::testing::PrintToString(seen());
    // The database is now the other one, but the logs keep their names: a rename touches the write
    // file alone.
    EXPECT_EQ(seen(), (std::vector<std::string>{"M: Write file " + renamed + " belongs to database " + other,
                                                "M: Write file " + renamed + " uses the transaction log " + log,
                                                "M: Write file " + renamed + " has a mirror log"}));
}

TEST_F(WriteFiles, ClashesAndDeclinedReplacementsStartNoEngine) {
    // Rows that leave the log or mirror empty pass "" rather than null, and an empty name does not
    // count as a clash.
    struct Case {
        const char* name;
        std::string write_file, log, mirror;
        std::string message;
    } cases[] = {
        {"the database as write file", db_, "", "", "E: " + db_ + " is the database file: it cannot be its "
                                                    "transaction log or mirror log"},
        {"the write file as its log", wf_, wf_, "", "E: " + wf_ + " cannot be both the transaction log and its "
                                                   "mirror log"},
        {"the database as the log", wf_, db_, "", "E: " + db_ + " is the database file: it cannot be its "
                                                  "transaction log or mirror log"},
        {"the mirror as the log", wf_, path("x.wlg"), path("x.wlg"),
         "E: " + path("x.wlg") + " cannot be both the transaction log and its mirror log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        DBWriteFileParms b = block();
        b.write_file = c.write_file.c_str();
        b.write_log = c.log.c_str();
        b.mirror_log = c.mirror.c_str();
        // Set for every row, since a mirror name is ignored without it and the last row would then
        // have no clash.
        b.flags = DB_WRITEFILE_MIRROR;
        EXPECT_EQ(DBCreateWriteFile(&b), TOOL_FAILED);
        // Exactly one message: the refusal comes before any question or progress message.
        EXPECT_EQ(seen(), std::vector<std::string>{c.message});
    }
    DBWriteFileParms b = block();
    // The change makes the same kind of check: here the write file and the database it should
    // refer to are one path.
    b.database_file = wf_.c_str();
    clear();
    EXPECT_EQ(DBChangeWriteFile(&b), TOOL_FAILED);
    EXPECT_EQ(seen().size(), 1u);
    // An existing write file, replacement declined.
    testing_util::write_file(wf_, "keep me");
    clear();
    b = block();
    // Sets the reply to the next confirm question: 0 declines and 1 accepts.
    answer({0});
    EXPECT_EQ(DBCreateWriteFile(&b), TOOL_FAILED);
    EXPECT_EQ(seen(), (std::vector<std::string>{"C: File " + wf_ + " already exists. Replace it?",
                                                "E: Write file " + wf_ + " was not created or changed"}));
    EXPECT_EQ(testing_util::read_file(wf_), "keep me");
    // This must stand before the accepted replacement below, because a create that goes ahead does
    // start an engine.
    EXPECT_TRUE(engine().starts().empty());
    // Accepted, it is replaced.
    answer({1});
    EXPECT_EQ(DBCreateWriteFile(&b), TOOL_OK) << ::testing::PrintToString(seen());
    EXPECT_EQ(IsDBWriteFile(wf_.c_str(), nullptr), DB_FILE_KIND_WRITE_FILE);
}

TEST_F(WriteFiles, AStatementTheServerRefusesIsAFailure) {
    // Scripts the server by pattern: a matching statement fails with the given SQL code, state and
    // text. Code and text reach the message, as in "SQL error (-602): Not here"; the state does
    // not.
    answers("match create writefile*\nerror=-602,58030,Not here\nmatch alter writefile*\nerror=-131,42W04,No\n");
    DBWriteFileParms b = block();
    EXPECT_EQ(DBCreateWriteFile(&b), TOOL_FAILED);
    // The closing line arrives through the message callback here, while a declined replacement
    // sends the same words through the error callback.
    EXPECT_EQ(seen(), (std::vector<std::string>{"E: SQL error (-602): Not here",
                                                "M: Write file " + wf_ + " was not created or changed"}));
    ASSERT_TRUE(engines_ended());
    clear();
    // The refused create left no write file, yet the change gets as far as its statement and
    // reports the server's error.
    EXPECT_EQ(DBChangeWriteFile(&b), TOOL_FAILED);
    EXPECT_EQ(seen(), (std::vector<std::string>{"E: SQL error (-131): No",
                                                "M: Write file " + wf_ + " was not created or changed"}));
}

TEST_F(WriteFiles, TheStatusOfAFileThatIsNoWriteFile) {
    DBWriteFileParms b = block();
    b.write_file = db_.c_str();
    EXPECT_EQ(DBStatusWriteFile(&b), TOOL_FILE_ERROR);
    ASSERT_FALSE(seen().empty());
    // rfind from position 0 matches only at the start, so this tests for the error prefix without
    // fixing the wording.
    EXPECT_EQ(seen().back().rfind("E: ", 0), 0u);
    const std::string missing = path("missing.wrt");
    b.write_file = missing.c_str();
    clear();
    EXPECT_EQ(DBStatusWriteFile(&b), TOOL_FILE_ERROR);
    EXPECT_TRUE(engine().starts().empty());
}

TEST_F(WriteFiles, AnAuditingWriteFileRecordsTheStatusInTheActivityLog) {
    DBWriteFileParms b = block();
    ASSERT_EQ(DBCreateWriteFile(&b), TOOL_OK) << ::testing::PrintToString(seen());
    // The auditing bit among the write file's capabilities (page 0, plain).
    std::string bytes = testing_util::read_file(wf_);
    // The bit is added with OR so that the other capabilities in the byte stay as the create wrote
    // them.
    bytes[155] = static_cast<char>(bytes[155] | 0x02);
    testing_util::write_file(wf_, bytes);
    clear();
    EXPECT_EQ(DBStatusWriteFile(&b), TOOL_OK) << ::testing::PrintToString(seen());
    // The activity log is named after the database and lies beside it: main.alg, not changes.alg
    // in "wf".
    const std::string activity = testing_util::read_file(path("main.alg"));
    EXPECT_NE(activity.find("POSKET"), std::string::npos) << activity;
}

}  // namespace

// DBCompress, DBExpand and DBUpgrade through the real libvostra9.so: a
// database compressed and expanded again is the original byte for byte
// (plain, with checksums, scrambled, AES) and keeps its data; an output
// that is the input (also through a symbolic or a hard link) is refused
// with nothing deleted; replacing an output asks first; the quiet bits; the
// statements' keys. The upgrade's statements with and without Java rows
// (each Java-in-use count driven alone) and each flags-2 bit, against a
// running database; a JDK holding quotes recorded as typed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "outside/engine/engine_database_file.h"
#include "tests/vostras/files/files_rig.h"

namespace {

using filestest::DatabaseClient;
using filestest::exists;
using filestest::FilesTest;
using filestest::on_confirm;
using filestest::on_error;
using filestest::on_message;

// Runs the three tools on real database files and compares result codes, callback texts, logged
// statements and the bytes left on disk. The compress and expand tests fill a block with a helper,
// set the key or flags under test and let the tool start an engine through the wrapper. The
// upgrade tests go the other way: run() puts a server on the database, points DBUpgrade at it and
// leaves the tool's statements in sent_. The callback record is shared by the calls of a test, so
// it is cleared where a later check compares it whole. engines_ended() is asserted where a
// following step uses the same files.
class Transform : public FilesTest {
protected:
    // The block holds bare pointers into in_ and out_, so the next compress() or expand() changes
    // the text under an earlier block: finish with one before building another. The zeroed start
    // means no key and no flags, and a test sets just what it is about.
    DBCompressParms compress(const std::string& in, const std::string& out) {
        in_ = in;
        out_ = out;
        DBCompressParms b{};
        b.version = VOSTRAS_INTERFACE_VERSION;
        b.input_file = in_.c_str();
        b.compressed_file = out_.c_str();
        b.error_callback = on_error;
        b.message_callback = on_message;
        b.confirm_callback = on_confirm;
        return b;
    }
    // Uses the same two strings the other way round: in_ is now the compressed file and out_ the
    // database to make. A block from compress() must not be used after this call.
    DBExpandParms expand(const std::string& in, const std::string& out) {
        in_ = in;
        out_ = out;
        DBExpandParms b{};
        b.version = VOSTRAS_INTERFACE_VERSION;
        b.compressed_file = in_.c_str();
        b.output_file = out_.c_str();
        b.error_callback = on_error;
        b.message_callback = on_message;
        b.confirm_callback = on_confirm;
        return b;
    }
    // Own the file names for as long as the fixture lives. Callers pass temporaries such as
    // path("x.db"), which are gone before the tool reads the block.
    std::string in_, out_;
};

// Each case makes a database, puts a row in it, compresses, expands under a third name, compares
// the bytes and opens the result. The AES key holds a quote and a backslash, so it must also
// survive being written as a literal in both statements.
TEST_F(Transform, CompressedThenExpandedIsTheOriginalByteForByte) {
    struct Case {
        const char* name;
        std::vector<std::string> make;  // fenro9 switches, or empty: DBCreate with checksums
        const char* key;
    } cases[] = {
        {"plain", {"-gp", "2048"}, nullptr},
        {"aes", {"-ek", "it's \\ the key"}, "it's \\ the key"},
        {"checksums", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        // A new wrapper with no answers for each case, so engines_ended() below asks about the
        // engines of this case.
        answers("");
        const std::string db = path(std::string(c.name) + ".db");
        if (!c.make.empty()) {
            ASSERT_TRUE(wire::make_database(db, c.make));
        } else {
            // One case covers two forms: the encrypted flag with no key in the block, and
            // checksums, on 1024-byte pages. The case's key is null, so the later steps pass none
            // either.
            DBCreateParms b{};
            b.version = VOSTRAS_INTERFACE_VERSION;
            b.database_file = db.c_str();
            b.page_size = 1024;
            b.flags = DB_CREATE_ENCRYPTED;
            b.flags2 = DB_CREATE_CHECKSUM;
            b.error_callback = on_error;
            b.message_callback = on_message;
            ASSERT_EQ(DBCreate(&b), TOOL_OK) << ::testing::PrintToString(seen());
            // DBCreate's engine must be gone before the next block puts a server of its own on the
            // same file.
            ASSERT_TRUE(engines_ended());
        }
        {
            // The inner scope matters: at its end the client goes first and then its server
            // (members are destroyed in reverse order), so nothing still runs on the file when its
            // bytes are read below.
            DatabaseClient data(db, c.key != nullptr ? c.key : "");
            ASSERT_TRUE(data.ok());
            data.client->run("CREATE TABLE kept (v VARCHAR(20))");
            data.client->run("INSERT INTO kept VALUES ('still here')");
            data.client->commit();
        }
        // Taken after the row is committed and the server has gone. Bytes read any earlier would
        // not be the ones DBCompress gets as input.
        const std::string original = testing_util::read_file(db);
        clear();
        const std::string packed = path(std::string(c.name) + ".cdb");
        DBCompressParms cb = compress(db, packed);
        cb.encryption_key = c.key;
        ASSERT_EQ(DBCompress(&cb), TOOL_OK) << ::testing::PrintToString(seen());
        // Despite its name the call tells several kinds of file apart. The kind and the differing
        // bytes together rule out a mere copy under the new name.
        EXPECT_EQ(IsDBWriteFile(packed.c_str(), nullptr), DB_FILE_KIND_COMPRESSED);
        EXPECT_NE(testing_util::read_file(packed), original);
        const std::string again = path(std::string(c.name) + "-again.db");
        DBExpandParms eb = expand(packed, again);
        eb.encryption_key = c.key;
        ASSERT_EQ(DBExpand(&eb), TOOL_OK) << ::testing::PrintToString(seen());
        EXPECT_EQ(IsDBWriteFile(again.c_str(), nullptr), DB_FILE_KIND_DATABASE);
        // Compared inside EXPECT_TRUE so that a failure prints the short text and not two whole
        // binary files.
        EXPECT_TRUE(testing_util::read_file(again) == original) << "byte for byte";
        // Covers both calls, as the record was last cleared before compressing. The exact list
        // also shows that no confirmation is asked when the output does not exist yet.
        EXPECT_EQ(seen(), (std::vector<std::string>{"M: Compressing " + db + " into " + packed,
                                                    "M: Database compressed into " + packed,
                                                    "M: Expanding " + packed + " into " + again,
                                                    "M: Database expanded into " + again}));
        EXPECT_TRUE(engines_ended());
        DatabaseClient copy(again, c.key != nullptr ? c.key : "");
        ASSERT_TRUE(copy.ok());
        EXPECT_EQ(copy.client->value("SELECT v FROM kept"), "still here") << "the data goes along";
    }
}

TEST_F(Transform, TheStatementsAndTheirKeys) {
    const std::string db = path("keyed.db");
    ASSERT_TRUE(wire::make_database(db, {"-ek", "k"}));
    DBCompressParms cb = compress(db, path("keyed.cdb"));
    cb.encryption_key = "k";
    cb.flags = DB_EXPAND_QUIET;  // not compress's quiet bit: its messages still come
    ASSERT_EQ(DBCompress(&cb), TOOL_OK) << ::testing::PrintToString(seen());
    EXPECT_EQ(seen().size(), 2u) << ::testing::PrintToString(seen());
    ASSERT_TRUE(engines_ended());
    DBExpandParms eb = expand(path("keyed.cdb"), path("keyed2.db"));
    eb.encryption_key = "k";
    eb.flags = DB_EXPAND_QUIET;
    clear();
    ASSERT_EQ(DBExpand(&eb), TOOL_OK) << ::testing::PrintToString(seen());
    EXPECT_TRUE(seen().empty()) << "quiet";
    // The log holds both engines' statements in the order of the calls. The comparison is exact,
    // down to the blank that ends the expand statement and is absent from the compress one.
    EXPECT_EQ(statements(),
              (std::vector<std::string>{"CREATE COMPRESSED DATABASE '" + path("keyed.cdb") + "' FROM '" + db +
                                            "' KEY 'k'",
                                        "CREATE EXPANDED DATABASE '" + path("keyed2.db") + "' FROM '" +
                                            path("keyed.cdb") + "' KEY 'k' "}));
    // One engine start for each tool call, so entry 0 belongs to DBCompress.
    ASSERT_EQ(engine().starts().size(), 2u);
    EXPECT_NE(engine().starts()[0].find("-gp 4096"), std::string::npos) << "the input's page size";

    // Quiet compressing says nothing either.
    clear();
    // A new output name, so no question about replacing a file can add a line to the record.
    DBCompressParms quiet = compress(db, path("quiet.cdb"));
    quiet.encryption_key = "k";
    quiet.flags = DB_COMPRESS_QUIET;
    ASSERT_EQ(DBCompress(&quiet), TOOL_OK);
    EXPECT_TRUE(seen().empty()) << ::testing::PrintToString(seen());
}

TEST_F(Transform, AnOutputThatIsTheInputIsRefusedAndKept) {
    const std::string db = path("self.db");
    ASSERT_TRUE(wire::make_database(db));
    ASSERT_EQ(symlink(db.c_str(), path("link.db").c_str()), 0);
    ASSERT_EQ(link(db.c_str(), path("hard.db").c_str()), 0);
    const std::string original = testing_util::read_file(db);
    // Four names for one file: its own path, a symbolic link, a hard link and a bare name that
    // depends on the current directory. Comparing the path texts would catch just the first.
    for (const std::string& out : {db, path("link.db"), path("hard.db"), std::string("self.db")}) {
        clear();
        DBCompressParms cb = compress(db, out);
        // With replacing already allowed, no question stands between the call and the deletion of
        // the output, which here is the input. The identity check has to come before it.
        cb.flags2 = DB_TRANSFORM_REPLACE;
        EXPECT_EQ(DBCompress(&cb), TOOL_FILE_ERROR) << out;
        EXPECT_EQ(seen(), std::vector<std::string>{"E: The output file " + out + " is the input file"});
        // The reverse direction: the odd name is the input and the database the output. That the
        // input is not compressed does not matter, since the refusal comes before an engine
        // starts.
        DBExpandParms eb = expand(out, db);
        eb.flags2 = DB_TRANSFORM_REPLACE;
        EXPECT_EQ(DBExpand(&eb), TOOL_FILE_ERROR) << out;
    }
    EXPECT_TRUE(engine().starts().empty());
    EXPECT_EQ(testing_util::read_file(db), original) << "nothing deleted";
    // exists() uses lstat, so this asks for the link itself and not for the file it points to.
    EXPECT_TRUE(exists(path("link.db")));
    EXPECT_TRUE(exists(path("hard.db")));
}

// The same block is used for four calls in turn: answer no, answer yes, the replace flag, and the
// flag in a block of an older version. Each step needs the output the one before it left.
TEST_F(Transform, AnExistingOutputIsReplacedOnlyWithConsent) {
    const std::string db = path("src.db");
    ASSERT_TRUE(wire::make_database(db));
    const std::string out = path("out.cdb");
    testing_util::write_file(out, "old");
    // The queued answer is used up by one question. An empty queue also answers no, so the yes
    // below has to be queued before its call.
    answer({0});
    DBCompressParms cb = compress(db, out);
    EXPECT_EQ(DBCompress(&cb), TOOL_FILE_ERROR);
    EXPECT_EQ(testing_util::read_file(out), "old");
    EXPECT_EQ(seen().back(), "C: File " + out + " already exists. Replace it?");
    EXPECT_TRUE(engine().starts().empty());
    answer({1});
    EXPECT_EQ(DBCompress(&cb), TOOL_OK) << ::testing::PrintToString(seen());
    EXPECT_EQ(IsDBWriteFile(out.c_str(), nullptr), DB_FILE_KIND_COMPRESSED);
    ASSERT_TRUE(engines_ended());
    // Replaced without a question.
    clear();
    cb.flags2 = DB_TRANSFORM_REPLACE;
    EXPECT_EQ(DBCompress(&cb), TOOL_OK) << ::testing::PrintToString(seen());
    // rfind with position 0 tests the start of the text: a result of 0 would be a confirmation
    // line. Other messages may still come.
    for (const std::string& s : seen()) EXPECT_NE(s.rfind("C: ", 0), 0u) << s;
    // A block of version 3 does not replace: the server refuses the file.
    ASSERT_TRUE(engines_ended());
    clear();
    cb.version = 3;
    // TOOL_FAILED where the declined question gave TOOL_FILE_ERROR: here the statement was sent
    // and the engine refused it. The replace flag is still set in the block but has no effect at
    // version 3.
    EXPECT_EQ(DBCompress(&cb), TOOL_FAILED);
    EXPECT_EQ(seen().size(), 2u) << ::testing::PrintToString(seen());
    EXPECT_EQ(seen()[1].rfind("E: SQL error (-602): ", 0), 0u) << seen()[1];
}

TEST_F(Transform, InputsThatAreNotTheRightKind) {
    testing_util::write_file(path("text.db"), std::string(5000, 'x'));
    DBCompressParms cb = compress(path("text.db"), path("text.cdb"));
    EXPECT_EQ(DBCompress(&cb), TOOL_FAILED);
    EXPECT_TRUE(engine().starts().empty()) << "the page size is read first";
    // Expanding a file that is not compressed: the server refuses it.
    ASSERT_TRUE(wire::make_database(path("flat.db")));
    clear();
    DBExpandParms eb = expand(path("flat.db"), path("flat2.db"));
    EXPECT_EQ(DBExpand(&eb), TOOL_FAILED);
    ASSERT_FALSE(seen().empty());
    EXPECT_EQ(seen().back().rfind("E: SQL error (-602): ", 0), 0u) << seen().back();
    EXPECT_FALSE(exists(path("flat2.db")));
    // A compressed file cut short: its pages run past its end.
    ASSERT_TRUE(engines_ended());
    clear();
    // This call rewrites in_ and out_, which the eb above points into. That is why eb is built
    // anew before it is used again.
    DBCompressParms packer = compress(path("flat.db"), path("flat.cdb"));
    ASSERT_EQ(DBCompress(&packer), TOOL_OK) << ::testing::PrintToString(seen());
    const std::string packed = testing_util::read_file(path("flat.cdb"));
    // Only the last 40 bytes go, so the start of the file still reads as a compressed database and
    // the damage lies at its end.
    testing_util::write_file(path("flat.cdb"), packed.substr(0, packed.size() - 40));
    ASSERT_TRUE(engines_ended());
    clear();
    eb = expand(path("flat.cdb"), path("flat3.db"));
    EXPECT_EQ(DBExpand(&eb), TOOL_FAILED);
    ASSERT_FALSE(seen().empty());
    EXPECT_EQ(seen().back().rfind("E: SQL error (-602): ", 0), 0u) << seen().back();
    EXPECT_FALSE(exists(path("flat3.db")));
    // An AES database without its key.
    ASSERT_TRUE(wire::make_database(path("locked.db"), {"-ek", "x"}));
    clear();
    // The helper starts from a zeroed block, so the key stays null. The result and the missing
    // output are checked, not the message.
    cb = compress(path("locked.db"), path("locked.cdb"));
    EXPECT_EQ(DBCompress(&cb), TOOL_FAILED);
    EXPECT_FALSE(exists(path("locked.cdb")));
}

// ---- DBUpgrade ----

class Upgrade : public FilesTest {
protected:
    // The base version must run first, as it checks that the tools library started. The database
    // is new for each test, but several run() calls in one test share it, so rows and upgrades
    // carry over.
    void SetUp() override {
        FilesTest::SetUp();
        ASSERT_TRUE(wire::make_database(path(database_)));
    }
    // The database run by a stand-in of its own with an answer file, and
    // its statements afterwards.
    void run(const std::string& answers_text, uint8_t flags2, int expected, const char* jdk = nullptr,
             const std::vector<std::string>& setup = {}) {
        // With no answer text the server starts without the answers switch and handles the
        // statements itself.
        std::vector<std::string> extra;
        if (!answers_text.empty()) {
            testing_util::write_file(path("up.answers"), answers_text);
            extra = {"-zr-answers", path("up.answers")};
        }
        DatabaseClient db(path(database_), "", extra);
        ASSERT_TRUE(db.ok());
        for (const std::string& s : setup) db.client->run(s.c_str());
        // The tool connects on its own, so the set-up rows must be committed for it to see them.
        // The commit leaves no statement line in the log, which the count taken off sent_ below
        // relies on.
        db.client->commit();
        // Connects by the server name that DatabaseClient gives and by its port, without a file
        // name. The string must outlive the DBUpgrade call, as the block just points to it.
        const std::string text = "UID=DBA;PWD=sql;ENG=check;" + esqltest::links(db.server->port());
        DBUpgradeParms b{};
        b.version = VOSTRAS_INTERFACE_VERSION;
        b.connection_string = text.c_str();
        b.error_callback = on_error;
        b.message_callback = on_message;
        b.flags2 = flags2;
        b.jdk_version = jdk;
        clear();
        EXPECT_EQ(DBUpgrade(&b), expected) << ::testing::PrintToString(seen());
        // The tool's own statements: the client's set-up ones come first.
        sent_.clear();
        for (const std::string& line : db.server->log_lines()) {
            // 15 is the length of "statement text=", so what follows is the statement itself,
            // still escaped as in the log.
            const size_t at = line.find("statement text=");
            if (at != std::string::npos) sent_.push_back(filestest::unescape(line.substr(at + 15)));
        }
        // Drops one line for each set-up string, so each string must be exactly one statement.
        // With one INSERT and nine logged lines, eight remain. The minimum keeps the range valid
        // when the log is shorter than the set-up.
        sent_.erase(sent_.begin(), sent_.begin() + static_cast<long>(std::min(sent_.size(), setup.size())));
    }
    // Filled anew by each run(), so look at it before the next one.
    std::vector<std::string> sent_;
    // File name within the sandbox. A test that needs an untouched database changes it and makes
    // the file itself.
    std::string database_ = "up.db";
};

// Must match the tool's statement letter for letter, as it is compared whole.
constexpr const char* kExists = "select if exists (select * from SYS.SYSJAVACLASS) then 1 else 0 endif";

// With no class rows the question is sent twice and no counts follow. The blank at the end of the
// ALTER statement is part of the expected text.
TEST_F(Upgrade, WithoutJavaClassesJavaStaysOff) {
    run("", 0, TOOL_OK);
    EXPECT_EQ(sent_, (std::vector<std::string>{kExists, kExists, "ALTER DATABASE UPGRADE JAVA OFF JORVALDE OFF "}));
    EXPECT_EQ(seen(), std::vector<std::string>{"M: Database upgraded"});
}

TEST_F(Upgrade, JavaClassesNobodyUsesStartJava) {
    const std::vector<std::string> rows = {
        "INSERT INTO SYS.SYSJAVACLASS (class_id, creator, class_name) VALUES (1, 0, 'a.B')"};
    run("", DB_UPGRADE_JORVALDE, TOOL_OK, nullptr, rows);
    // Eight: the class question, four counts that find no use, START JAVA, one statement not
    // compared here, and the upgrade.
    ASSERT_EQ(sent_.size(), 8u) << ::testing::PrintToString(sent_);
    EXPECT_EQ(sent_[0], kExists);
    EXPECT_EQ(sent_[5], "START JAVA");
    EXPECT_EQ(sent_[7], "ALTER DATABASE UPGRADE JAVA ON JORVALDE ON ");
    // A class of a user: Java is in use, not started; the upgrade keeps it on.
    run("", 0, TOOL_OK, "1.8",
        {"INSERT INTO SYS.SYSJAVACLASS (class_id, creator, class_name) VALUES (2, 5, 'c.D')"});
    // The row of the first run is still in the file, hence class_id 2 here. The class of creator 5
    // is what makes the difference: Java now counts as in use.
    EXPECT_EQ(std::count(sent_.begin(), sent_.end(), std::string("START JAVA")), 0);
    EXPECT_EQ(sent_.back(), "ALTER DATABASE UPGRADE JAVA JDK '1.8' JORVALDE OFF ");
}

// Each of the counts alone keeps Java in use (the checks stop at it, Java
// is not started, the upgrade keeps it on); the same objects of DBO or of
// the system do not. A count that cannot be read counts as in use.
TEST_F(Upgrade, EachJavaObjectOfAUserKeepsJavaInUse) {
    // Added to every case because the counts are asked only when some class row exists. Its
    // creator 0 does not itself count as use.
    const std::string system_class =
        "INSERT INTO SYS.SYSJAVACLASS (class_id, creator, class_name) VALUES (1, 0, 'a.B')";
    const std::string dbo = "INSERT INTO SYS.SYSUSERPERM (user_id, user_name) VALUES (7, 'DBO')";
    // The definition is a literal inside the INSERT, so the quotes around the external name are
    // doubled.
    auto procedure_of = [](int creator) {
        return "INSERT INTO SYS.SYSPROCEDURE (proc_id, creator, proc_name, proc_defn) VALUES (1, " +
               std::to_string(creator) + ", 'jp', 'create procedure jp() external name ''a.B.m()V'' language java')";
    };
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        const char* answers;
        size_t counts;  // counts asked before the decision
        bool in_use;
    } cases[] = {
        {"a Java column of a user's table", {"CREATE TABLE jt (o \"java.lang.Object\")"}, "", 1, true},
        {"a Java procedure of a user", {procedure_of(1)}, "", 2, true},
        {"a jar of a user", {"INSERT INTO SYS.SYSJAR (jar_id, creator, jar_name) VALUES (1, 5, 'j')"}, "", 3, true},
        {"a column count that cannot be read",
         {},
         "match select count(*) from SYS.SYSCOLUMNS*\nerror=-141,42W33,No such table\n",
         1,
         true},
        {"DBO's Java procedure", {dbo, procedure_of(7)}, "", 4, false},
        {"a user's procedure in SQL",
         {"INSERT INTO SYS.SYSPROCEDURE (proc_id, creator, proc_name, proc_defn) VALUES (1, 1, 'sp', "
          "'create procedure sp() begin end')"},
         "",
         4,
         false},
        {"the system's jar", {"INSERT INTO SYS.SYSJAR (jar_id, creator, jar_name) VALUES (1, 0, 'j')"}, "", 4, false},
        {"a table of a user without a Java column", {"CREATE TABLE pt (o INT)"}, "", 4, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file for each case (uses0.db, uses1.db and so on). Rows left by an earlier case
        // would keep Java in use, and the cases reuse the same ids.
        database_ = "uses" + std::to_string(n++) + ".db";
        ASSERT_TRUE(wire::make_database(path(database_)));
        std::vector<std::string> setup = c.setup;
        setup.push_back(system_class);
        run(c.answers, 0, TOOL_OK, nullptr, setup);
        // Makes the indexing below valid: the class question, the counts and at least one more
        // statement. With four counts that is six entries, so sent_[5] exists.
        ASSERT_GE(sent_.size(), c.counts + 2) << ::testing::PrintToString(sent_);
        EXPECT_EQ(sent_[0], kExists);
        for (size_t i = 1; i <= c.counts; ++i)
            EXPECT_EQ(sent_[i].rfind("select count(*) from SYS.", 0), 0u) << sent_[i];
        // The statement right after the counts shows the decision. With four counts and no use,
        // sent_[5] is START JAVA; with the jar of a user, sent_[4] is something else.
        EXPECT_EQ(sent_[c.counts + 1] == "START JAVA", !c.in_use) << ::testing::PrintToString(sent_);
        EXPECT_EQ(std::count(sent_.begin(), sent_.end(), std::string("START JAVA")), c.in_use ? 0 : 1);
        // The same text for both outcomes, as Java ends up on either way. Just START JAVA tells
        // them apart.
        EXPECT_EQ(sent_.back(), "ALTER DATABASE UPGRADE JAVA ON JORVALDE OFF ");
    }
}

// The JDK is a literal the server reads back exactly: the database file
// records it as typed.
TEST_F(Upgrade, AJdkHoldingQuotesAndBackslashesIsRecordedAsTyped) {
    const std::string jdk = "1.8 'b\\x41' \\";
    run("", DB_UPGRADE_JAVA | DB_UPGRADE_NO_JAVA_CHECK, TOOL_OK, jdk.c_str());
    EXPECT_EQ(sent_, std::vector<std::string>{"ALTER DATABASE UPGRADE JAVA JDK '1.8 ''b\\\\x41'' \\\\' JORVALDE OFF "});
    a_engine_dbprops recorded;
    char why[256] = "";
    // Reads the file directly, which is possible because run() has already ended its server. It
    // must succeed before the fields are looked at, as nothing else fills them.
    ASSERT_EQ(engine_dbfile_read(path("up.db").c_str(), nullptr, &recorded, why, sizeof why), e_engine_dbfile::ok)
        << why;
    EXPECT_STREQ(recorded.jdk, jdk.c_str());
    EXPECT_NE(recorded.bits & kEngineDbJava, 0u);
}

TEST_F(Upgrade, AJavaThatCannotStartIsLeftOff) {
    // The answer file makes START JAVA fail. The pattern is in lower case and still matches the
    // tool's upper-case statement. The upgrade then goes ahead with Java off and succeeds.
    run("match start java\nerror=-134,0AQ52,Java is not available\n", 0, TOOL_OK, nullptr,
        {"INSERT INTO SYS.SYSJAVACLASS (class_id, creator, class_name) VALUES (1, 0, 'a.B')"});
    EXPECT_EQ(sent_.back(), "ALTER DATABASE UPGRADE JAVA OFF JORVALDE OFF ");
    EXPECT_EQ(seen(), std::vector<std::string>{"M: Database upgraded"}) << "START JAVA is not reported";
}

TEST_F(Upgrade, RemovingJavaFirstAndItsFailure) {
    run("", DB_UPGRADE_REMOVE_JAVA | DB_UPGRADE_NO_JAVA_CHECK, TOOL_OK);
    EXPECT_EQ(sent_, (std::vector<std::string>{"ALTER DATABASE REMOVE JAVA", "ALTER DATABASE UPGRADE JAVA OFF JORVALDE OFF "}));
    run("", DB_UPGRADE_REMOVE_JAVA | DB_UPGRADE_NO_JAVA_CHECK | DB_UPGRADE_JAVA, TOOL_OK);
    EXPECT_EQ(sent_.back(), "ALTER DATABASE UPGRADE JAVA ON JORVALDE OFF ");
    // The Java check is not switched off this time, so a log holding nothing but the removal shows
    // that it comes before the class question and that its failure ends the upgrade.
    run("match alter database remove java\nerror=-131,42W04,Cannot remove it\n", DB_UPGRADE_REMOVE_JAVA, TOOL_FAILED);
    EXPECT_EQ(sent_, std::vector<std::string>{"ALTER DATABASE REMOVE JAVA"}) << "no upgrade";
    EXPECT_EQ(seen(), (std::vector<std::string>{"E: SQL error (-131): Cannot remove it",
                                                "M: Java could not be removed from the database"}));
}

TEST_F(Upgrade, ARefusedUpgradeAndAFailedConnection) {
    // Without the Java check the upgrade is the first statement sent. The star lets the pattern
    // match whatever options follow.
    run("match alter database upgrade*\nerror=-131,42W04,Not now\n", DB_UPGRADE_NO_JAVA_CHECK, TOOL_FAILED);
    EXPECT_EQ(seen(), (std::vector<std::string>{"E: SQL error (-131): Not now", "M: The database could not be upgraded"}));
    DBUpgradeParms b{};
    b.version = VOSTRAS_INTERFACE_VERSION;
    // Built by hand because run() puts a server up first. No server has this name and broadcasting
    // is off, so the connection fails, which has a result code of its own apart from TOOL_FAILED.
    b.connection_string = "UID=DBA;PWD=sql;ENG=nowhere;LINKS=tcpip{host=127.0.0.1:1;DoBroadcast=NONE}";
    b.error_callback = on_error;
    b.flags = DB_UPGRADE_QUIET;
    clear();
    EXPECT_EQ(DBUpgrade(&b), TOOL_CONNECT_FAILED);
}

}  // namespace

// DBCreate and DBErase through the real libvostra9.so: each clause on and
// off with its statement text exactly, the file read back through the
// file exports and run by a stand-in of its own (its properties and a
// statement), the engine the tool started gone afterwards; refusals of
// existing files before any engine starts; names and keys holding quotes,
// backslashes and blanks; the erase's questions answered each way.
#include <gtest/gtest.h>
#include <unistd.h>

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

// The block names the caller's string: it must outlive the block.
DBCreateParms create_block(const std::string& file, uint16_t page_size = 4096) {
    // Value-initialisation leaves each field that is not set below null or zero, and a null or
    // zero field means its clause is off or absent. A test therefore switches on just the clauses
    // it names, and a field added to the block later starts out off here too.
    DBCreateParms b{};
    b.version = VOSTRAS_INTERFACE_VERSION;
    b.database_file = file.c_str();
    b.page_size = page_size;
    b.error_callback = on_error;
    b.message_callback = on_message;
    return b;
}

// Adds nothing to the fixture; the class exists because TEST_F names the suite after it.
class Create : public FilesTest {};

TEST_F(Create, TheDefaultStatementAndTheFileItMakes) {
    const std::string file = path("plain.db");
    DBCreateParms b = create_block(file);
    ASSERT_EQ(DBCreate(&b), TOOL_OK) << ::testing::PrintToString(seen());
    // The statement is compared whole, with its order of clauses and the blank after the last one.
    // A clause that is added, moved or loses its blank fails here first, and the table of the next
    // test needs the same change.
    EXPECT_EQ(statements(), std::vector<std::string>{"CREATE DATABASE '" + file +
                                                     "' LOG OFF CASE IGNORE PASSWORD CASE IGNORE PAGE SIZE 4096 "
                                                     "ENCRYPTED OFF BLANK PADDING OFF CHECKSUM OFF JAVA OFF "
                                                     "JORVALDE OFF "});
    EXPECT_EQ(seen(), std::vector<std::string>{"M: Database " + file + " created"});
    ASSERT_EQ(engine().starts().size(), 1u);
    // Just this part of the start line is pinned, so other switches may change freely. The 4096 is
    // the block's page size, passed to the engine as well as written into the statement.
    EXPECT_NE(engine().starts()[0].find("-gp 4096 -c 10M"), std::string::npos) << engine().starts()[0];
    // Checked before the file is opened again, so that the reads below see what the tool's engine
    // left behind and not a file it still holds.
    EXPECT_TRUE(engines_ended()) << "the private engine stops with the tool's disconnect";

    uint16_t page_size = 0;
    // These exports answer 1 for success and 0 for failure, unlike DBCreate and DBErase, which
    // return TOOL_ codes.
    EXPECT_EQ(GetDBPageSize(file.c_str(), on_error, &page_size, nullptr), 1);
    EXPECT_EQ(page_size, 4096);
    char log[DB_FILE_NAME_SIZE], mirror[DB_FILE_NAME_SIZE];
    ASSERT_EQ(GetLogFilenamesFromDB(log, mirror, file.c_str(), on_error, 0, 0), 1);
    // LOG OFF is no error for this export: it still answers 1 and gives both names as empty
    // strings.
    EXPECT_STREQ(log, "");
    EXPECT_STREQ(mirror, "");
    DBOffsetInfo info{};
    ASSERT_EQ(GetDBOffsetInfo(file.c_str(), &info, nullptr), 1);
    EXPECT_EQ(info.log_start, 0u);
    EXPECT_EQ(info.transfer_truncation, DB_OFFSET_NOT_SET);
    EXPECT_EQ(IsDBWriteFile(file.c_str(), nullptr), DB_FILE_KIND_DATABASE);

    // ok() has to hold before client is used, which is why it is an ASSERT: going on after a
    // failed connection would work on a client that never connected.
    DatabaseClient db(file);
    ASSERT_TRUE(db.ok());
    db.client->run("CREATE TABLE t (a INT)");
    db.client->run("INSERT INTO t VALUES (7)");
    db.client->commit();
    EXPECT_EQ(db.client->value("SELECT a FROM t"), "7");
    EXPECT_EQ(db.client->value("SELECT db_property('PageSize')"), "4096");
    EXPECT_EQ(db.client->value("SELECT db_property('Encryption')"), "None");
    // No collation label was in the block and no COLLATION clause in the statement, so this value
    // is the server's own default.
    EXPECT_EQ(db.client->value("SELECT db_property('Collation')"), "1252LATIN1");
}

// Each clause on (and its neighbours off), with the file's record of it:
// the properties the server answers, and the Java, JORVALDE, store type and
// ZKE clauses as the property page of the file holds them.
TEST_F(Create, EveryClauseOnAndItsRecord) {
    // The rows are filled by position, so a new field in the middle shifts every row. The last
    // three fields have defaults, which lets a row without Java, ZKE or a store type stop after
    // its properties. Each pointer left null stands for a clause the caller did not ask for.
    struct Case {
        const char* name;
        uint16_t version;
        uint8_t flags, flags2, java;
        const char* log;
        const char* mirror;
        const char* collation;
        const char* key;
        const char* algorithm;
        const char* store_type;
        const char* jdk;
        uint16_t page_size;
        std::string clauses;  // after "CREATE DATABASE '<file>' "
        std::vector<std::pair<std::string, std::string>> properties;
        uint32_t java_bits = 0;  // kEngineDbJava, kEngineDbJorvalde, kEngineDbZke
        const char* recorded_store_type = "";
        const char* recorded_jdk = "";
    };
    // Only these three bits are compared; whatever else the property page records in the same word
    // is left out of the comparison.
    constexpr uint32_t kJavaBits = kEngineDbJava | kEngineDbJorvalde | kEngineDbZke;
    // The ending shared by rows with all four of these clauses off. It contains the checksum
    // clause, which the rows of version 8999 and below do not get, so those rows spell out their
    // own ending.
    const std::string tail = "BLANK PADDING OFF CHECKSUM OFF JAVA OFF JORVALDE OFF ";
    // Some rows pin how fields combine. The encrypted flag alone gives ENCRYPTED ON and simple
    // encryption, while a key alone, as in version 8999, still gives its KEY clause after
    // ENCRYPTED OFF. A store type is followed by a blank only when ZKE COMPATIBLE comes after it:
    // "columnar" and "columnar " end in the same text, and version 7999, without ZKE, ends right
    // after the type.
    const Case cases[] = {
        {"log and mirror", 9022, DB_CREATE_MIRROR, 0, 0, "logged.log", "logged.mlg", nullptr, nullptr, nullptr,
         nullptr, nullptr, 2048,
         "LOG ON 'logged.log' MIRROR 'logged.mlg' CASE IGNORE PASSWORD CASE IGNORE PAGE SIZE 2048 ENCRYPTED OFF " +
             tail,
         {{"PageSize", "2048"}}},
        {"a mirror without its flag is none", 9022, 0, 0, 0, "alone.log", "alone.mlg", nullptr, nullptr, nullptr,
         nullptr, nullptr, 4096,
         "LOG ON 'alone.log' CASE IGNORE PASSWORD CASE IGNORE PAGE SIZE 4096 ENCRYPTED OFF " + tail, {}},
        {"case, password case, padding, checksums", 9022,
         DB_CREATE_CASE_RESPECT | DB_CREATE_BLANK_PADDING, DB_CREATE_PASSWORD_CASE_RESPECT | DB_CREATE_CHECKSUM, 0,
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 8192,
         "LOG OFF CASE RESPECT PASSWORD CASE RESPECT PAGE SIZE 8192 ENCRYPTED OFF BLANK PADDING ON CHECKSUM ON "
         "JAVA OFF JORVALDE OFF ",
         {{"CaseSensitive", "ON"}, {"BlankPadding", "ON"}, {"Checksum", "ON"}}},
        {"padding bits 11 are no padding", 9022, DB_CREATE_PADDING_MASK, 0, 0, nullptr, nullptr, nullptr, nullptr,
         nullptr, nullptr, nullptr, 1024,
         "LOG OFF CASE IGNORE PASSWORD CASE IGNORE PAGE SIZE 1024 ENCRYPTED OFF " + tail,
         {{"BlankPadding", "OFF"}}},
        {"collation", 9022, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 4096,
         "LOG OFF CASE IGNORE PASSWORD CASE IGNORE PAGE SIZE 4096 ENCRYPTED OFF " + tail,
         {{"Collation", "1252LATIN1"}}},
        {"a collation label", 9022, 0, 0, 0, nullptr, nullptr, "932JPN", nullptr, nullptr, nullptr, nullptr, 4096,
         "LOG OFF CASE IGNORE PASSWORD CASE IGNORE PAGE SIZE 4096 COLLATION '932JPN' ENCRYPTED OFF " + tail,
         {{"Collation", "932JPN"}}},
        {"scrambled", 9022, DB_CREATE_ENCRYPTED, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
         4096, "LOG OFF CASE IGNORE PASSWORD CASE IGNORE PAGE SIZE 4096 ENCRYPTED ON " + tail,
         {{"Encryption", "Simple"}}},
        {"AES with a key and an algorithm", 9022, DB_CREATE_ENCRYPTED, 0, 0, "aes.log", nullptr, nullptr,
         "sesame", "AES", nullptr, nullptr, 4096,
         "LOG ON 'aes.log' CASE IGNORE PASSWORD CASE IGNORE PAGE SIZE 4096 ENCRYPTED ON KEY 'sesame' ALGORITHM 'AES' " +
             tail,
         {{"Encryption", "AES"}}},
        {"Java and JORVALDE", 9022, 0, 0, DB_CREATE_JAVA | DB_CREATE_JORVALDE, nullptr, nullptr, nullptr, nullptr,
         nullptr, nullptr, nullptr, 4096,
         "LOG OFF CASE IGNORE PASSWORD CASE IGNORE PAGE SIZE 4096 ENCRYPTED OFF BLANK PADDING OFF CHECKSUM OFF JAVA "
         "ON JORVALDE ON ",
         {},
         kEngineDbJava | kEngineDbJorvalde},
        {"a JDK", 9022, 0, 0, DB_CREATE_JAVA, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "1.8", 4096,
         "LOG OFF CASE IGNORE PASSWORD CASE IGNORE PAGE SIZE 4096 ENCRYPTED OFF BLANK PADDING OFF CHECKSUM OFF JAVA "
         "JDK '1.8' JORVALDE OFF ",
         {},
         kEngineDbJava,
         "",
         "1.8"},
        {"store type and ZKE, a blank between", 9022, DB_CREATE_ZKE_COMPATIBLE, 0, 0, nullptr, nullptr, nullptr,
         nullptr, nullptr, "columnar", nullptr, 4096,
         "LOG OFF CASE IGNORE PASSWORD CASE IGNORE PAGE SIZE 4096 ENCRYPTED OFF " + tail +
             "STORE TYPE columnar ZKE COMPATIBLE ",
         {},
         kEngineDbZke,
         "columnar"},
        {"a store type ending in a blank gets none more", 9022, DB_CREATE_ZKE_COMPATIBLE, 0, 0, nullptr, nullptr,
         nullptr, nullptr, nullptr, "columnar ", nullptr, 4096,
         "LOG OFF CASE IGNORE PASSWORD CASE IGNORE PAGE SIZE 4096 ENCRYPTED OFF " + tail +
             "STORE TYPE columnar ZKE COMPATIBLE ",
         {},
         kEngineDbZke,
         "columnar"},
        // Version 8999: no password case, no checksum clause; the key and
        // JDK still count from 8000.
        {"version 8999", 8999, 0, DB_CREATE_CHECKSUM | DB_CREATE_PASSWORD_CASE_RESPECT, DB_CREATE_JAVA, nullptr,
         nullptr, nullptr, "k", nullptr, nullptr, "1.6", 4096,
         "LOG OFF CASE IGNORE PAGE SIZE 4096 ENCRYPTED OFF KEY 'k' BLANK PADDING OFF JAVA JDK '1.6' JORVALDE OFF ",
         {{"Checksum", "OFF"}},
         kEngineDbJava,
         "",
         "1.6"},
        // Version 7999: no key, Java by its flag without a JDK.
        {"version 7999", 7999, 0, 0, DB_CREATE_JAVA | DB_CREATE_JORVALDE, nullptr, nullptr, nullptr, "ignored",
         nullptr, "ignored too", "1.6", 4096,
         "LOG OFF CASE IGNORE PAGE SIZE 4096 ENCRYPTED OFF BLANK PADDING OFF JAVA ON JORVALDE ON STORE TYPE ignored too",
         {{"Encryption", "None"}},
         kEngineDbJava | kEngineDbJorvalde,
         "ignored too"},
        // Version 6019: no store type yet.
        {"version 6019", 6019, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "columnar", nullptr, 4096,
         "LOG OFF CASE IGNORE PAGE SIZE 4096 ENCRYPTED OFF BLANK PADDING OFF JAVA OFF JORVALDE OFF ", {}},
        // Version 14: Java is off whatever the flags, and JORVALDE too.
        {"version 14", 14, 0, 0, DB_CREATE_JAVA | DB_CREATE_JORVALDE, nullptr, nullptr, nullptr, nullptr, nullptr,
         nullptr, nullptr, 4096,
         "LOG OFF CASE IGNORE PAGE SIZE 4096 ENCRYPTED OFF BLANK PADDING OFF JAVA OFF JORVALDE OFF ", {}},
    };
    // Gives each row a database name of its own, db0.db, db1.db and so on, because DBCreate
    // refuses a file that exists. The log and mirror names in the rows must differ from each other
    // for the same reason.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        answers("");
        const std::string file = path("db" + std::to_string(n++) + ".db");
        DBCreateParms b = create_block(file, c.page_size);
        // Replaces the version set by create_block. The fields below are filled whatever the
        // version, so a row for an old version also shows that the library passes over fields that
        // version does not have.
        b.version = c.version;
        b.flags = c.flags;
        b.flags2 = c.flags2;
        b.java_flags = c.java;
        b.log_file = c.log;
        b.mirror_file = c.mirror;
        b.collation_label = c.collation;
        b.encryption_key = c.key;
        b.encryption_algorithm = c.algorithm;
        b.store_type = c.store_type;
        b.jdk_version = c.jdk;
        ASSERT_EQ(DBCreate(&b), TOOL_OK) << ::testing::PrintToString(seen());
        EXPECT_EQ(statements(), std::vector<std::string>{"CREATE DATABASE '" + file + "' " + c.clauses});
        EXPECT_TRUE(engines_ended());
        // Repeats the library's rule that a key counts from version 8000. For version 7999 the
        // row's key "ignored" becomes an empty string here, and the file must then open without
        // any key.
        const std::string key = c.key != nullptr && c.version >= 8000 ? c.key : "";
        uint16_t page_size = 0;
        EXPECT_EQ(GetDBPageSize(file.c_str(), on_error, &page_size, key.empty() ? nullptr : key.c_str()), 1);
        EXPECT_EQ(page_size, c.page_size);
        // The call below passes no key, so the log names are compared only for files made without
        // one.
        if (key.empty()) {
            char log[DB_FILE_NAME_SIZE], mirror[DB_FILE_NAME_SIZE];
            ASSERT_EQ(GetLogFilenamesFromDB(log, mirror, file.c_str(), on_error, 0, 0), 1);
            // The mirror counts only with both its flag and its name: "alone.mlg" is given without
            // the flag, so the name read back must be empty.
            const bool mirrored = (c.flags & DB_CREATE_MIRROR) != 0 && c.mirror != nullptr;
            // The statement carries the name just as the caller gave it, "logged.log", but the
            // file's record comes back with the database's folder in front, hence path() here and
            // not in the clauses.
            EXPECT_EQ(std::string(log), c.log != nullptr ? path(c.log) : "");
            EXPECT_EQ(std::string(mirror), mirrored ? path(c.mirror) : "");
            if (c.log != nullptr) {
                EXPECT_TRUE(exists(path(c.log))) << "the log is made with the database";
            }
        }
        // Reads the property page directly from the file, for the clauses whose record is not
        // asked of the server below. On failure the reader's reason is in why, which goes into the
        // test's output.
        a_engine_dbprops recorded;
        char why[256] = "";
        ASSERT_EQ(engine_dbfile_read(file.c_str(), key.empty() ? nullptr : key.c_str(), &recorded, why, sizeof why),
                  e_engine_dbfile::ok)
            << why;
        EXPECT_EQ(recorded.bits & kJavaBits, c.java_bits);
        // The recorded type has no blank at its end, even for the row whose block gave "columnar "
        // with one.
        EXPECT_STREQ(recorded.store_type, c.recorded_store_type);
        EXPECT_STREQ(recorded.jdk, c.recorded_jdk);
        DatabaseClient db(file, key);
        ASSERT_TRUE(db.ok());
        db.client->run("CREATE TABLE t (a INT)");
        // Rows with an empty list ask nothing here; for them the client only shows that an engine
        // can open the file and take a statement.
        for (const auto& [name, value] : c.properties)
            EXPECT_EQ(db.client->value(("SELECT db_property('" + name + "')").c_str()), value) << name;
    }
}

// Inside a literal both the quote and the backslash are doubled, and the server halves them again.
// The log name o'log \x41.log is sent as 'o''log \\x41.log'. With the backslash left single, the
// server could read \x41 as the letter A and make another file than the one asked for.
TEST_F(Create, NamesAndKeysAreLiteralsTheServerReadsBackExactly) {
    const std::string file = path("it's a \\ name.db");
    const std::string log = "o'log \\x41.log";
    const std::string key = "it's \\x41 key";
    DBCreateParms b = create_block(file);
    b.log_file = log.c_str();
    b.encryption_key = key.c_str();
    b.collation_label = "x'y";
    b.flags = DB_CREATE_ENCRYPTED;
    ASSERT_EQ(DBCreate(&b), TOOL_OK) << ::testing::PrintToString(seen());
    ASSERT_EQ(statements().size(), 1u);
    // The expected text puts the test folder in front of a name that is already doubled, so it
    // matches only while the folder's own path has no quote or backslash.
    EXPECT_NE(statements()[0].find("'" + path("it''s a \\\\ name.db") + "'"), std::string::npos) << statements()[0];
    EXPECT_NE(statements()[0].find("LOG ON 'o''log \\\\x41.log'"), std::string::npos) << statements()[0];
    EXPECT_NE(statements()[0].find("KEY 'it''s \\\\x41 key'"), std::string::npos) << statements()[0];
    EXPECT_TRUE(exists(file));
    // The log stands on disk under the name typed, which shows that the server undid the doubling
    // exactly once.
    EXPECT_TRUE(exists(path(log)));
    // The key is the one typed: it opens the file, "\x41" read as "A" would not.
    uint16_t page_size = 0;
    EXPECT_EQ(GetDBPageSize(file.c_str(), on_error, &page_size, key.c_str()), 1);
    // The same call with the key an unescaped backslash would have produced. It must fail,
    // otherwise the success above would not prove which key the file was made with.
    EXPECT_EQ(GetDBPageSize(file.c_str(), on_error, &page_size, "it's A key"), 0);
    DatabaseClient db(file, key);
    ASSERT_TRUE(db.ok());
    // The collation label goes through the same quoting; its single quote comes back from the
    // server as one quote.
    EXPECT_EQ(db.client->value("SELECT db_property('Collation')"), "x'y");
}

// One byte of content is enough for these files: being there is what gets them refused, not being
// a database or a log. Each row has exactly one name that exists, so its message shows which check
// fired.
TEST_F(Create, ExistingFilesAreRefusedBeforeAnyEngineStarts) {
    testing_util::write_file(path("there.db"), "x");
    testing_util::write_file(path("there.log"), "x");
    testing_util::write_file(path("there.mlg"), "x");
    // The message for the database has its full path, as the block gave it, while those for the
    // log and the mirror repeat the bare name from the block, although the file was looked for in
    // the database's folder.
    struct Case {
        const char* file;
        const char* log;
        const char* mirror;
        uint8_t flags;
        std::string message;
    } cases[] = {
        {"there.db", nullptr, nullptr, 0, "E: Database file " + path("there.db") + " already exists"},
        // The log beside the database, named without a folder.
        {"new.db", "there.log", nullptr, 0, "E: Transaction log file there.log already exists"},
        {"new.db", "new.log", "there.mlg", DB_CREATE_MIRROR, "E: Mirror log file there.mlg already exists"},
    };
    for (const Case& c : cases) {
        clear();
        const std::string file = path(c.file);
        DBCreateParms b = create_block(file);
        b.log_file = c.log;
        b.mirror_file = c.mirror;
        b.flags = c.flags;
        EXPECT_EQ(DBCreate(&b), TOOL_FILE_ERROR);
        EXPECT_EQ(seen(), std::vector<std::string>{c.message});
        EXPECT_TRUE(engine().starts().empty());
        // When the log or the mirror is the one in the way, the database itself must not be left
        // behind half made.
        EXPECT_FALSE(exists(path("new.db")));
        // The refused database keeps its content; the check must never open it in a way that
        // empties it.
        EXPECT_EQ(testing_util::read_file(path("there.db")), "x");
    }
}

TEST_F(Create, PageSizesOtherThanThePowersAreRefused) {
    const std::string file = path("sized.db");
    // 3000 is no power of two, 512 is one but lies below the 1024 accepted above, 65535 is the
    // largest value the 16-bit field holds, and 0 is a field never filled in.
    for (uint16_t size : {3000, 512, 65535, 0}) {
        clear();
        DBCreateParms b = create_block(file, size);
        EXPECT_EQ(DBCreate(&b), TOOL_FAILED) << size;
        EXPECT_EQ(seen().size(), 1u) << size;
        // rfind with position 0 can match only at the very start, so this asks whether the message
        // begins with the text. The rest of the message is left open.
        EXPECT_EQ(seen()[0].rfind("E: The page size for database " + path("sized.db"), 0), 0u) << seen()[0];
    }
    EXPECT_TRUE(engine().starts().empty());
    EXPECT_FALSE(exists(path("sized.db")));
}

TEST_F(Create, AStatementTheServerRefusesIsReported) {
    answers("match create database *\nerror=-602,58030,No room for it\n");
    const std::string file = path("refused.db");
    DBCreateParms b = create_block(file);
    b.verbose = 1;
    // A start line in the block takes the place of the default one. Its -c 1M differs from the
    // default 10M, so finding it in both the message and the engine's recorded start proves that
    // the block's line was used.
    b.start_line = "fenro9 -gp 4096 -c 1M";
    EXPECT_EQ(DBCreate(&b), TOOL_FAILED);
    ASSERT_EQ(seen().size(), 2u) << ::testing::PrintToString(seen());
    EXPECT_EQ(seen()[0], "E: SQL error (-602): No room for it");
    EXPECT_EQ(seen()[1].rfind("E: Database " + file + " was not created (connection: UID=DBA;PWD=KWT;", 0), 0u)
        << seen()[1];
    EXPECT_NE(seen()[1].find("START=fenro9 -gp 4096 -c 1M;LINKS=SharedMemory;IGNORESQLCONNECT=YES"),
              std::string::npos)
        << seen()[1];
    ASSERT_EQ(engine().starts().size(), 1u);
    EXPECT_NE(engine().starts()[0].find("-gp 4096 -c 1M"), std::string::npos) << "the block's start line";
    // A refused statement leaves no file, so the caller can try again with the same name.
    EXPECT_FALSE(exists(file));
}

// ---- DBErase ----

class Erase : public FilesTest {
protected:
    // A database with a log and a mirror, made by the stand-in itself.
    void make(const std::string& name, bool log = true) {
        std::vector<std::string> extra;
        // The tests build their expected names from this pattern: for "e5" the files are e5.db,
        // e5.log and e5.mlg, all in the test's folder.
        if (log) extra = {"-zr-log", path(name + ".log"), "-zr-log-mirror", path(name + ".mlg")};
        else extra = {"-zr-no-log"};
        // An ASSERT inside a helper leaves only the helper. The calling test goes on after a
        // failure here, so later failures may just follow from this one.
        ASSERT_TRUE(wire::make_database(path(name + ".db"), extra));
    }
    // The block returned points into file_, so only the block made last is good: another call to
    // block() changes the string under the earlier one. Tests that need a second database assign
    // the new block over the old.
    DBEraseParms block(const std::string& name, uint8_t flags = 0) {
        file_ = path(name + ".db");
        DBEraseParms b{};
        b.version = VOSTRAS_INTERFACE_VERSION;
        b.database_file = file_.c_str();
        b.confirm_callback = on_confirm;
        b.error_callback = on_error;
        b.message_callback = on_message;
        b.flags = flags;
        return b;
    }
    // Keeps the name alive for as long as the test uses the block that points to it.
    std::string file_;
};

// Runs all eight combinations, to show that no answer affects another file. Mask 5 is binary 101:
// yes for the database and the mirror, no for the log, so only e5.log remains. The log and the
// mirror are still asked about after the database has been deleted.
TEST_F(Erase, EachAnswerDecidesItsFile) {
    // Answers for database, log, mirror: 1 yes, 0 no.
    for (int mask = 0; mask < 8; ++mask) {
        SCOPED_TRACE(mask);
        clear();
        const std::string name = "e" + std::to_string(mask);
        make(name);
        const bool yes[3] = {(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0};
        answer({yes[0], yes[1], yes[2]});
        DBEraseParms b = block(name);
        // Declining is no failure: even mask 0, where nothing is erased, returns TOOL_OK.
        EXPECT_EQ(DBErase(&b), TOOL_OK);
        const std::string files[3] = {path(name + ".db"), path(name + ".log"), path(name + ".mlg")};
        const char* kinds[3] = {"database file", "transaction log", "mirror log"};
        const char* erasing[3] = {"Erasing database file ", "Erasing transaction log ", "Erasing mirror log "};
        const char* kept[3] = {"Database file ", "Transaction log ", "Mirror log "};
        std::vector<std::string> expected;
        // Each question is followed at once by its outcome, before the next question. The list is
        // compared whole, so asking all three first and erasing afterwards would fail.
        for (int i = 0; i < 3; ++i) {
            expected.push_back("C: Erase " + std::string(kinds[i]) + " " + files[i] + "?");
            expected.push_back(yes[i] ? "M: " + std::string(erasing[i]) + files[i]
                                      : "M: " + std::string(kept[i]) + files[i] + " was not erased");
            EXPECT_EQ(exists(files[i]), !yes[i]) << files[i];
        }
        EXPECT_EQ(seen(), expected);
    }
    EXPECT_TRUE(engine().starts().empty()) << "no engine: the files themselves";
}

TEST_F(Erase, WithoutAskingQuietlyAndWhatIsMissing) {
    make("quiet");
    // It takes both flags to see nothing: one drops the questions, the other the messages. With no
    // one asked, all three files go.
    DBEraseParms b = block("quiet", DB_ERASE_QUIET | DB_ERASE_NO_CONFIRM);
    EXPECT_EQ(DBErase(&b), TOOL_OK);
    EXPECT_TRUE(seen().empty()) << ::testing::PrintToString(seen());
    EXPECT_FALSE(exists(path("quiet.db")));
    EXPECT_FALSE(exists(path("quiet.log")));
    EXPECT_FALSE(exists(path("quiet.mlg")));

    // A log that is gone is not asked about.
    clear();
    make("nolog");
    ASSERT_EQ(unlink(path("nolog.log").c_str()), 0);
    // Three answers are ready but only two questions come, so the second goes to the mirror. The
    // exact list below shows that the missing log brings neither a question nor a message, and
    // that the mirror is still handled.
    answer({1, 1, 1});
    b = block("nolog");
    EXPECT_EQ(DBErase(&b), TOOL_OK);
    EXPECT_EQ(seen(), (std::vector<std::string>{"C: Erase database file " + path("nolog.db") + "?",
                                                "M: Erasing database file " + path("nolog.db"),
                                                "C: Erase mirror log " + path("nolog.mlg") + "?",
                                                "M: Erasing mirror log " + path("nolog.mlg")}));
    // A database without a log: one question.
    clear();
    make("bare", false);
    answer({1});
    b = block("bare");
    EXPECT_EQ(DBErase(&b), TOOL_OK);
    // Two entries are the question and its outcome, both for the database.
    EXPECT_EQ(seen().size(), 2u);
    EXPECT_FALSE(exists(path("bare.db")));
}

TEST_F(Erase, AFileThatIsNoDatabaseIsLeftAlone) {
    testing_util::write_file(path("text.db"), std::string(2000, 'x'));
    DBEraseParms b = block("text");
    EXPECT_EQ(DBErase(&b), TOOL_FILE_ERROR);
    ASSERT_FALSE(seen().empty());
    // The error comes first, so the user is never asked to confirm erasing a file the tool cannot
    // read as a database.
    EXPECT_EQ(seen()[0].rfind("E: ", 0), 0u);
    EXPECT_TRUE(exists(path("text.db")));
    clear();
    b = block("missing");
    EXPECT_EQ(DBErase(&b), TOOL_FILE_ERROR);
    // An AES database's names need its key.
    clear();
    ASSERT_TRUE(wire::make_database(path("locked.db"), {"-ek", "k'ey"}));
    // Not asking does not mean forcing: without the key the tool stops before it deletes anything,
    // the database file included. The same block then succeeds once the key is added, so the key
    // alone makes the difference.
    b = block("locked", DB_ERASE_NO_CONFIRM);
    EXPECT_EQ(DBErase(&b), TOOL_FILE_ERROR);
    EXPECT_TRUE(exists(path("locked.db")));
    b.encryption_key = "k'ey";
    EXPECT_EQ(DBErase(&b), TOOL_OK);
    EXPECT_FALSE(exists(path("locked.db")));
    EXPECT_FALSE(exists(path("locked.log")));
}

// The files go in the order database, log, mirror. The failure at the log comes after the database
// is deleted, which is not undone, and before the mirror is reached.
TEST_F(Erase, ADeletionThatFailsEndsTheTool) {
    make("stuck");
    // A folder where the log should be: the unlink fails.
    ASSERT_EQ(unlink(path("stuck.log").c_str()), 0);
    ASSERT_EQ(mkdir(path("stuck.log").c_str(), 0755), 0);
    DBEraseParms b = block("stuck", DB_ERASE_NO_CONFIRM | DB_ERASE_QUIET);
    EXPECT_EQ(DBErase(&b), TOOL_FAILED);
    EXPECT_FALSE(exists(path("stuck.db")));
    EXPECT_TRUE(exists(path("stuck.mlg"))) << "the tool ended at the failure";
}

// Older versions are accepted, down to 14 in the table above, but a block newer than the library
// may hold fields it does not know. Both tools refuse it, and the erase does so before touching
// the file.
TEST_F(Erase, AVersionAboveTheLibrarysIsRefused) {
    make("versioned");
    DBEraseParms b = block("versioned", DB_ERASE_NO_CONFIRM);
    b.version = VOSTRAS_INTERFACE_VERSION + 1;
    EXPECT_EQ(DBErase(&b), TOOL_FAILED);
    EXPECT_TRUE(exists(path("versioned.db")));
    const std::string other = path("versioned2.db");
    DBCreateParms c = create_block(other);
    c.version = VOSTRAS_INTERFACE_VERSION + 1;
    EXPECT_EQ(DBCreate(&c), TOOL_FAILED);
}

}  // namespace

// The stand-in server's databases: a database is a file in the tools' page
// format with a SQLite store beside it ("<file>.store"). "-zr-create" makes
// both (page 0 with the stamp the store repeats, the names page, the
// property page, a free-list, a table and an index page); a store of
// another stamp, or none, is replaced by an empty one; a file that is no
// database of the format (a bare SQLite file among them), is compressed,
// or needs a key the server was not given keeps the server from starting
// (start status 14). Checked through real fenro9 processes, the server's
// own reader of the format and SQLite itself.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "outside/engine/engine_database_file.h"
#include "outside/engine/engine_dbfile_read.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"

using wire::StandInServer;

namespace {

// Runs SQL on a SQLite file (made when missing); the first column of the last row, or the
// error.
std::string sql(const std::string& file, const std::string& statement) {
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        result = "open failed";
    } else {
        char* error = nullptr;
        auto row = [](void* out, int n, char** values, char**) {
            *static_cast<std::string*>(out) = n > 0 && values[0] != nullptr ? values[0] : "NULL";
            return 0;
        };
        if (sqlite3_exec(db, statement.c_str(), row, &result, &error) != SQLITE_OK) {
            result = std::string("error: ") + (error != nullptr ? error : "?");
            sqlite3_free(error);
        }
    }
    sqlite3_close(db);
    return result;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string page_text(const std::vector<uint8_t>& page, size_t at) {
    return std::string(reinterpret_cast<const char*>(page.data() + at));
}

}  // namespace

TEST(Database, CreatedWhenAskedThenOpenedAsItIs) {
    testing_util::TempDir dir;
    const std::string file = dir.file("sales.db");
    {
        StandInServer server({file, "-zr-create", "-gp", "2048"});
        ASSERT_TRUE(server.started()) << server.start_status();
        EXPECT_TRUE(server.wait_for_log("server database created=yes name=sales"));
    }
    // A file of the format: page 0 of a main database file, the names
    // page, the property page and the three data pages.
    c_dbfile_image image;
    ASSERT_EQ(image.load(file.c_str(), nullptr), e_dbfile_open::ok);
    const a_dbfile_header& h = image.header();
    EXPECT_EQ(h.page_word, 0u);
    EXPECT_EQ(h.signature, kDbfileSignature);
    EXPECT_EQ(h.version_word, 41);
    EXPECT_EQ(image.layout().page_size, 2048u);
    EXPECT_NE(h.h1, 0u) << "the stamp";
    EXPECT_EQ(h.capabilities & kDbfileCapLogNamesPage, kDbfileCapLogNamesPage);
    ASSERT_EQ(image.page_count(), 5u);
    std::vector<uint8_t> page(2048);
    ASSERT_TRUE(image.page(h.log_names_page, page.data()));
    EXPECT_EQ(page_text(page, 20), "sales.log");
    EXPECT_TRUE(exists(dir.file("sales.log"))) << "the log lies where the names page says";
    const uint8_t types[] = {4, kDbfileValue, kDbfileFreeList, kDbfileTable, kDbfileIndex};
    for (uint32_t n = 1; n <= 5; ++n) {
        ASSERT_TRUE(image.page(n, page.data())) << n;
        EXPECT_EQ(page[4] & 7, types[n - 1]) << n;
        EXPECT_EQ(page[0] | page[1] << 8 | page[2] << 16 | (uint32_t)page[3] << 24, n) << "page word";
    }
    // The store is a SQLite database that repeats the stamp.
    const std::string store = wire::database_store(file);
    EXPECT_EQ(sql(store, "PRAGMA user_version"), std::to_string((int32_t)h.h1));
    EXPECT_EQ(sql(store, "CREATE TABLE t(a); INSERT INTO t VALUES (42); SELECT count(*) FROM t"), "1");

    // Opened again without creating; its contents stay.
    for (bool create : {false, true}) {
        std::vector<std::string> args{"-n", "srv", file, "-n", "salesdb"};
        if (create) args.push_back("-zr-create");
        StandInServer server(args);
        ASSERT_TRUE(server.started()) << create;
        EXPECT_TRUE(server.wait_for_log("server database created=no name=salesdb"));
    }
    EXPECT_EQ(sql(store, "SELECT a FROM t"), "42");
}

TEST(Database, AStoreOfAnotherStampIsReplacedNeverReused) {
    testing_util::TempDir dir;
    const std::string file = dir.file("kept.db");
    const std::string store = wire::database_store(file);
    ASSERT_TRUE(wire::make_database(file));
    ASSERT_EQ(sql(store, "CREATE TABLE t(a); INSERT INTO t VALUES (1); SELECT count(*) FROM t"), "1");
    // The file erased and made again: the store left beside it is not its.
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_TRUE(wire::make_database(file, {"-zr-no-log"}));
    EXPECT_EQ(sql(store, "SELECT count(*) FROM t"), "error: no such table: t");
    // A store gone is made again, empty, when the database starts.
    ASSERT_EQ(sql(store, "CREATE TABLE u(a)"), "");
    ASSERT_EQ(unlink(store.c_str()), 0);
    {
        StandInServer server({file});
        ASSERT_TRUE(server.started());
    }
    EXPECT_EQ(sql(store, "SELECT count(*) FROM sqlite_master"), "0");
    c_dbfile_image image;
    ASSERT_EQ(image.load(file.c_str(), nullptr), e_dbfile_open::ok);
    EXPECT_EQ(sql(store, "PRAGMA user_version"), std::to_string((int32_t)image.header().h1));
}

TEST(Database, FilesThatCannotBeOpenedKeepTheServerFromStarting) {
    testing_util::TempDir dir;
    testing_util::write_file(dir.file("text.db"), std::string(300, 'x'));
    testing_util::write_file(dir.file("empty.db"), "");
    ASSERT_EQ(sql(dir.file("bare.db"), "CREATE TABLE t(a)"), "") << "a bare SQLite file";
    ASSERT_TRUE(wire::make_database(dir.file("good.db")));
    ASSERT_TRUE(wire::make_database(dir.file("locked.db"), {"-ek", "the key"}));
    ASSERT_EQ(mkdir(dir.file("folder.db").c_str(), 0755), 0);
    // A compressed database file is read-only: the server runs none.
    {
        std::string compressed = testing_util::read_file(dir.file("good.db"));
        compressed[25] = (char)(compressed[25] | 0x80);
        testing_util::write_file(dir.file("compressed.db"), compressed);
    }
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{dir.file("missing.db")}, 14},
        {{dir.file("no/such/folder/x.db"), "-zr-create"}, 14},
        {{dir.file("text.db")}, 14},
        {{dir.file("text.db"), "-zr-create"}, 14},
        {{dir.file("empty.db")}, 14},
        {{dir.file("bare.db")}, 14},
        {{dir.file("folder.db")}, 14},
        {{dir.file("compressed.db")}, 14},
        {{dir.file("locked.db")}, 14},
        {{dir.file("locked.db"), "-ek", "another key"}, 14},
        {{dir.file("locked.db"), "-ek", "the key"}, 0},
        {{dir.file("good.db")}, 0},
        {{dir.file("good.db"), dir.file("missing.db")}, 14},
        {{dir.file("new.db"), dir.file("text.db"), "-zr-create"}, 14},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        if (c.status == 0) args.push_back("-zr-create-only");
        const wire::FinishedRun run = wire::run_fenro9(args);
        EXPECT_EQ(run.start_status, c.status) << c.args[0];
        EXPECT_EQ(run.exit_status, c.status) << c.args[0];
    }
    // A server that did not start leaves no database it created behind.
    EXPECT_FALSE(exists(dir.file("missing.db")));
    EXPECT_FALSE(exists(dir.file("new.db")));
    EXPECT_FALSE(exists(wire::database_store(dir.file("new.db"))));
    EXPECT_FALSE(exists(wire::database_store(dir.file("bare.db"))));
}

TEST(Database, TheLogFilesOfTheSwitchesAreRecordedOnTheNamesPage) {
    testing_util::TempDir dir;
    const std::string file = dir.file("named.db");
    ASSERT_TRUE(wire::make_database(file));
    {
        StandInServer server({file, "-zr-log", dir.file("other.log"), "-zr-log-mirror", dir.file("other.mlg")});
        ASSERT_TRUE(server.started());
    }
    a_engine_dbprops props;
    char why[256] = "";
    ASSERT_EQ(engine_dbfile_read(file.c_str(), nullptr, &props, why, sizeof why), e_engine_dbfile::ok) << why;
    EXPECT_EQ(std::string(props.log_name), dir.file("other.log"));
    EXPECT_EQ(std::string(props.mirror_name), dir.file("other.mlg"));
    EXPECT_TRUE(exists(dir.file("other.log")));
    EXPECT_TRUE(exists(dir.file("other.mlg")));
    // The header follows the log: its start and end.
    c_dbfile_image image;
    ASSERT_EQ(image.load(file.c_str(), nullptr), e_dbfile_open::ok);
    EXPECT_EQ(image.header().log_start, 0u);
    EXPECT_EQ(image.header().log_end_page_word & 0xF0000000u, kDbfileLogWord);
    EXPECT_GT(image.header().log_end_page_word & 0x0FFFFFFFu, 0u) << "ops past the header page";
    EXPECT_NE(image.header().last_checkpoint, kDbfileNotSet) << "the stop's checkpoint";

    // Without a log the database keeps none.
    ASSERT_TRUE(wire::make_database(dir.file("quiet.db"), {"-zr-no-log"}));
    ASSERT_EQ(engine_dbfile_read(dir.file("quiet.db").c_str(), nullptr, &props, why, sizeof why), e_engine_dbfile::ok);
    EXPECT_STREQ(props.log_name, "");
    EXPECT_FALSE(exists(dir.file("quiet.log")));
}

TEST(Database, TooManyDatabasesIsABadCommandLine) {
    testing_util::TempDir dir;
    std::vector<std::string> args;
    for (int i = 0; i < 17; ++i) args.push_back(dir.file("d" + std::to_string(i) + ".db"));
    args.push_back("-zr-create");
    EXPECT_EQ(wire::run_fenro9(args).start_status, 255);
}

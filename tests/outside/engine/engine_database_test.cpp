// The stand-in server's databases: every database file of its command line
// is opened as a SQLite database when it starts, created first with
// "-zr-create", and a file that is no database, or is missing without that
// switch, keeps it from starting (start status 14). Checked through real
// fenro9 processes and SQLite itself.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <string>
#include <sys/stat.h>

#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"

using wire::StandInServer;

namespace {

// Runs SQL on a database file with SQLite itself; the first column of the
// last row, or the error.
std::string sql(const std::string& file, const std::string& statement) {
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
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

}  // namespace

TEST(Database, CreatedWhenAskedThenOpenedAsItIs) {
    testing_util::TempDir dir;
    const std::string file = dir.file("sales.db");
    {
        StandInServer server({file, "-zr-create"});
        ASSERT_TRUE(server.started()) << server.start_status();
        EXPECT_TRUE(server.wait_for_log("server database created=yes name=sales"));
    }
    // A real database file, which SQLite takes.
    EXPECT_EQ(testing_util::read_file(file).substr(0, 16), std::string("SQLite format 3\0", 16));
    EXPECT_EQ(sql(file, "CREATE TABLE t(a); INSERT INTO t VALUES (42); SELECT count(*) FROM t"), "1");

    // Opened again without creating; its contents stay.
    for (bool create : {false, true}) {
        std::vector<std::string> args{"-n", "srv", file, "-n", "salesdb"};
        if (create) args.push_back("-zr-create");
        StandInServer server(args);
        ASSERT_TRUE(server.started()) << create;
        EXPECT_TRUE(server.wait_for_log("server database created=no name=salesdb"));
    }
    EXPECT_EQ(sql(file, "SELECT a FROM t"), "42");
}

TEST(Database, FilesThatCannotBeOpenedKeepTheServerFromStarting) {
    testing_util::TempDir dir;
    testing_util::write_file(dir.file("text.db"), std::string(300, 'x'));
    testing_util::write_file(dir.file("good.db"), "");
    ASSERT_EQ(mkdir(dir.file("folder.db").c_str(), 0755), 0);
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{dir.file("missing.db")}, 14},
        {{dir.file("no/such/folder/x.db"), "-zr-create"}, 14},
        {{dir.file("text.db")}, 14},
        {{dir.file("text.db"), "-zr-create"}, 14},
        {{dir.file("folder.db")}, 14},
        {{dir.file("good.db"), dir.file("missing.db")}, 14},
        {{dir.file("new.db"), dir.file("text.db"), "-zr-create"}, 14},
    };
    for (const Case& c : cases) {
        const wire::FinishedRun run = wire::run_fenro9(c.args);
        EXPECT_EQ(run.start_status, c.status) << c.args[0];
        EXPECT_EQ(run.exit_status, c.status) << c.args[0];
    }
    // An empty file is an empty database.
    StandInServer server({dir.file("good.db")});
    EXPECT_TRUE(server.started());
    // A server that did not start leaves no database it created behind.
    struct stat st;
    EXPECT_NE(stat(dir.file("missing.db").c_str(), &st), 0);
    EXPECT_NE(stat(dir.file("new.db").c_str(), &st), 0);
}

TEST(Database, TooManyDatabasesIsABadCommandLine) {
    testing_util::TempDir dir;
    std::vector<std::string> args;
    for (int i = 0; i < 17; ++i) args.push_back(dir.file("d" + std::to_string(i) + ".db"));
    args.push_back("-zr-create");
    EXPECT_EQ(wire::run_fenro9(args).start_status, 255);
}

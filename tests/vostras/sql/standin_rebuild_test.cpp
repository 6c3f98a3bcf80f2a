// What the stand-in server does for a database rebuilt beside the old one
// and swapped in by renaming files, through the real libtamso9.so against
// real fenro9 processes: the store of the rebuilt file is taken over at the
// old name (and only an orphaned store of the file's own stamp), and the
// option Escape_character decides whether a backslash in any literal, the
// file statements' among them, starts an escape.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"

namespace standin_rebuild_test {

using esqltest::ConnectedClient;

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string real(const std::string& path) {
    char out[PATH_MAX];
    return realpath(path.c_str(), out) != nullptr ? out : path;
}

// A server of its own on one database file, its engine name unique to the
// process.
struct Engine {
    std::string name;
    std::unique_ptr<wire::StandInServer> server;
    Engine(const std::string& prefix, const std::string& file, std::vector<std::string> extra = {})
        : name(prefix + std::to_string(getpid())) {
        std::vector<std::string> args{"-n", name, file, "-zr-lifetime", "300"};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<wire::StandInServer>(args);
    }
    bool started() const { return server->started(); }
    std::string dba() const { return "UID=DBA;PWD=sql;ENG=" + name + ";" + esqltest::links(server->port()); }
    bool logged(const std::string& text) const {
        for (const std::string& line : server->log_lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

// A database made with one table holding `rows` rows of `value`, and a
// user (a side-store record) named after the value.
void fill(const std::string& file, const std::string& value, int rows) {
    Engine e("fill", file, {"-zr-create"});
    ASSERT_TRUE(e.started()) << e.server->start_status();
    ConnectedClient c(e.dba());
    c.run("CREATE TABLE t (a varchar(20))");
    for (int i = 0; i < rows; ++i) c.run("INSERT INTO t VALUES ('" + value + "')");
    c.run("GRANT CONNECT TO u_" + value + " IDENTIFIED BY 'pw'");
    c.commit();
}

struct StandInRebuild : ::testing::Test {
    esqltest::Sandbox sandbox;
    std::string path(const std::string& name) const { return sandbox.dir().file(name); }
};

TEST_F(StandInRebuild, TheRebuiltStoreIsTakenOverAtTheOldName) {
    // Killed between the two renames, the side store is in place already:
    // the next start takes the store and keeps that side store.
    for (bool side_store_moved : {false, true}) {
        SCOPED_TRACE(side_store_moved);
        const std::string dir = side_store_moved ? "half" : "whole";
        ASSERT_EQ(mkdir(path(dir).c_str(), 0755), 0);
        const std::string old_db = path(dir + "/x.db"), new_db = path(dir + "/x.dbR");
        fill(old_db, "old", 2);
        fill(new_db, "new", 3);
        if (side_store_moved) { ASSERT_EQ(rename((new_db + ".catalog").c_str(), (old_db + ".catalog").c_str()), 0); }
        // The tools' swap: the rebuilt file renamed over the old one, the
        // stores left where they were.
        ASSERT_EQ(rename(new_db.c_str(), old_db.c_str()), 0);
        Engine e("takeover", old_db);
        ASSERT_TRUE(e.started());
        EXPECT_TRUE(e.logged("server store taken file=" + real(old_db) + " from=" + real(path(dir)) + "/x.dbR.store"));
        ConnectedClient c(e.dba());
        EXPECT_EQ(c.value("SELECT count(*) FROM t WHERE a = 'new'"), "3");
        EXPECT_EQ(c.value("SELECT count(*) FROM t WHERE a = 'old'"), "0");
        EXPECT_EQ(c.value("SELECT count(*) FROM SYS.SYSUSERPERM WHERE user_name = 'u_new'"), "1");
        EXPECT_EQ(c.value("SELECT count(*) FROM SYS.SYSUSERPERM WHERE user_name = 'u_old'"), "0");
        EXPECT_FALSE(exists(new_db + ".store"));
        EXPECT_FALSE(exists(new_db + ".catalog"));
    }
}

TEST_F(StandInRebuild, OnlyAnOrphanedStoreOfTheFilesStampIsTaken) {
    // An orphaned store of another stamp: its file is gone.
    const std::string gone = path("gone.db");
    fill(gone, "gone", 1);
    ASSERT_EQ(unlink(gone.c_str()), 0);
    // A copy of a database file has its original's stamp, and the original
    // keeps its store.
    const std::string original = path("orig.db"), copy = path("copy.db");
    fill(original, "orig", 2);
    testing_util::write_file(copy, testing_util::read_file(original));
    // A file whose store is gone: neither is taken, an empty store is made.
    const std::string stale = path("stale.db");
    fill(stale, "stale", 1);
    ASSERT_EQ(unlink((stale + ".store").c_str()), 0);
    for (const std::string& file : {copy, stale}) {
        SCOPED_TRACE(file);
        Engine e("notaken", file);
        ASSERT_TRUE(e.started());
        EXPECT_FALSE(e.logged("store taken"));
        ConnectedClient c(e.dba());
        EXPECT_EQ(c.value("SELECT count(*) FROM SYS.SYSTABLE WHERE table_name = 't'"), "0");
    }
    EXPECT_TRUE(exists(gone + ".store"));
    Engine e("orig", original);
    ASSERT_TRUE(e.started());
    ConnectedClient c(e.dba());
    EXPECT_EQ(c.value("SELECT count(*) FROM t WHERE a = 'orig'"), "2");
}

// One server for the escape cases: each test sets and resets its options.
constexpr char kEscapeServer[] = "escapes";
class StandInEscapes : public esqltest::SharedServerSuite<kEscapeServer> {};

TEST_F(StandInEscapes, OffMakesBackslashesPlainInEveryLiteral) {
    ASSERT_TRUE(server_->started());
    ConnectedClient c(*server_);
    ConnectedClient other(*server_);
    const struct {
        const char* sql;
        const char* on;   // escapes read (the default)
        const char* off;  // Escape_character Off
    } cases[] = {
        {"SELECT length('a\\\\b')", "3", "4"},
        {"SELECT 'a\\nb' = 'a' || char(10) || 'b'", "1", "0"},
        {"SELECT length('a\\x41')", "2", "5"},
        // The quote after a backslash ends the text only when escapes are off.
        {"SELECT 'a\\' || 'b'", "<error>", "a\\b"},
        {"SELECT length('a\\b')", "3", "3"},  // an unknown pair stays as it is
        {"SELECT length('it''s')", "4", "4"},
    };
    auto value = [](ConnectedClient& client, const char* sql) {
        int16_t n = 0;
        dbpp_prepare(&client.ca, nullptr, nullptr, &n, sql, nullptr, 0);
        if (client.ca.code < 0) return std::string("<error>");
        dbpp_dropstmt(&client.ca, nullptr, nullptr, &n);
        return client.value(sql);
    };
    for (const auto& k : cases) EXPECT_EQ(value(c, k.sql), k.on) << k.sql;
    c.run("SET TEMPORARY OPTION Escape_character = 'Off'");
    for (const auto& k : cases) {
        EXPECT_EQ(value(c, k.sql), k.off) << k.sql;
        EXPECT_EQ(value(other, k.sql), k.on) << "another connection keeps its rule: " << k.sql;
    }
    c.run("SET TEMPORARY OPTION Escape_character = 'On'");
    for (const auto& k : cases) EXPECT_EQ(value(c, k.sql), k.on) << k.sql;

    // The permanent setting when no temporary one is made; a temporary one
    // goes first.
    other.run("SET OPTION PUBLIC.Escape_character = 'OFF'");
    EXPECT_EQ(value(other, "SELECT length('a\\\\b')"), "4");
    EXPECT_EQ(value(c, "SELECT length('a\\\\b')"), "3") << "its temporary On";
    other.run("SET TEMPORARY OPTION Escape_character = 'ON'");
    EXPECT_EQ(value(other, "SELECT length('a\\\\b')"), "3");
    other.run("SET OPTION PUBLIC.Escape_character =");
    c.run("SET TEMPORARY OPTION Escape_character = 'On'");
}

TEST_F(StandInEscapes, OffReachesTheFileStatementsNames) {
    ASSERT_TRUE(server_->started());
    testing_util::TempDir own;
    const std::string dir = own.path();
    ConnectedClient c(*server_);
    c.run("SET TEMPORARY OPTION Escape_character = 'Off'");
    // One backslash in the text is one in the name; apostrophes doubled.
    c.run("CREATE DATABASE '" + dir + "/it''s a\\b.db' LOG OFF");
    EXPECT_TRUE(exists(dir + "/it's a\\b.db"));
    c.run("CREATE DBSPACE \"sp_off\" AS '" + dir + "/sp\\off.db'");
    EXPECT_TRUE(exists(dir + "/sp\\off.db"));
    EXPECT_EQ(c.value("SELECT file_name FROM SYS.SYSFILE WHERE dbspace_name = 'sp_off'"), dir + "/sp\\off.db");
    c.run("SET TEMPORARY OPTION Escape_character = 'On'");
    // With escapes a doubled backslash is one.
    c.run("CREATE DATABASE '" + dir + "/on\\\\x.db' LOG OFF");
    EXPECT_TRUE(exists(dir + "/on\\x.db"));
    c.run("CREATE DBSPACE \"sp_on\" AS '" + dir + "/sp\\\\on.db'");
    EXPECT_TRUE(exists(dir + "/sp\\on.db"));
}

}  // namespace standin_rebuild_test

namespace standin_rebuild_test {

TEST_F(StandInRebuild, ADbspaceRenamedIsFoundUnderItsNewName) {
    const std::string db = path("spaces.db");
    {
        Engine e("rename", db, {"-zr-create"});
        ASSERT_TRUE(e.started());
        ConnectedClient c(e.dba());
        c.run("CREATE DBSPACE \"sp\" AS 'spR.db'");
        c.run("CREATE TABLE t (a int) IN \"sp\"");
        c.run("INSERT INTO t VALUES (7)");
        // Only the record changes; apostrophes are doubled in the literal.
        c.run("ALTER DBSPACE \"sp\" RENAME 'it''s.db'");
        EXPECT_EQ(c.value("SELECT file_name FROM SYS.SYSFILE WHERE dbspace_name = 'sp'"), "it's.db");
        c.run("ALTER DBSPACE sp RENAME 'sp.db'");
        EXPECT_EQ(c.value("SELECT file_name FROM SYS.SYSFILE WHERE dbspace_name = 'sp'"), "sp.db");
        EXPECT_TRUE(exists(path("spR.db")));
        EXPECT_EQ(c.code("ALTER DBSPACE \"none\" RENAME 'x.db'"), -141);
        EXPECT_EQ(c.code("ALTER DBSPACE \"system\" RENAME 'x.db'"), -141) << "the database file is no dbspace";
        EXPECT_EQ(c.code("ALTER DBSPACE sp RENAME ''"), -131);
        EXPECT_TRUE(e.logged("alter dbspace name=sp file=sp.db"));
        c.commit();
    }
    ASSERT_EQ(rename(path("spR.db").c_str(), path("sp.db").c_str()), 0);
    Engine e("rename", db);
    ASSERT_TRUE(e.started()) << e.server->start_status();
    ConnectedClient c(e.dba());
    EXPECT_EQ(c.value("SELECT a FROM t"), "7");
}

TEST_F(StandInRebuild, ADbspaceFileMissingOrOfAnotherDatabaseKeepsItFromStarting) {
    const std::string db = path("main.db"), other = path("other.db");
    for (const auto& [file, space] : {std::pair{db, "space.db"}, std::pair{other, "ospace.db"}}) {
        Engine e("spaces", file, {"-zr-create"});
        ASSERT_TRUE(e.started());
        ConnectedClient c(e.dba());
        c.run(std::string("CREATE DBSPACE \"sp\" AS '") + space + "'");
    }
    const std::string space = real(path(".")) + "/space.db";
    const std::string kept = testing_util::read_file(space);
    const struct {
        const char* name;
        std::function<void()> damage;
        const char* reason;
    } cases[] = {
        {"missing", [&] { ASSERT_EQ(unlink(space.c_str()), 0); }, "is missing"},
        {"another database's",
         [&] { testing_util::write_file(space, testing_util::read_file(path("ospace.db"))); },
         "belongs to another database"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        k.damage();
        {
            Engine e("refused", db);
            EXPECT_EQ(e.server->start_status(), 14);
            EXPECT_TRUE(e.logged("server database refused dbspace file " + space + " " + k.reason));
        }
        // Started by a request on a running server: -84 naming the file.
        Engine host("host", path("host.db"), {"-zr-create"});
        ASSERT_TRUE(host.started());
        ConnectedClient c(host.dba());
        const std::string start = "ENG=" + host.name + ";" + esqltest::links(host.server->port()) + ";DBF=" + db;
        EXPECT_EQ(db_start_database(&c.ca, start.c_str()), 0);
        EXPECT_EQ(c.ca.code, -84);
        char text[1024] = "";
        sqlerror_message(&c.ca, text, sizeof text);
        EXPECT_NE(std::string(text).find(space), std::string::npos) << text;
        testing_util::write_file(space, kept);
    }
    Engine e("healed", db);
    EXPECT_TRUE(e.started()) << e.server->start_status();
}

}  // namespace standin_rebuild_test

// The stand-in's whole-file statements as a client meets them (libtamso9.so
// on loopback): run when they run, not when they are prepared; the records
// of files that exist, of a wrong key, of a file of the wrong kind and of a
// statement it cannot read; and what a database made by CREATE DATABASE on
// one connection records.
#include <gtest/gtest.h>

#include <string>

#include "tests/vostras/files/files_rig.h"

namespace {

using filestest::DatabaseClient;
using filestest::exists;

class StandInStatements : public ::testing::Test {
protected:
    esqltest::Sandbox sandbox_;
    esqltest::Server server_{"stmts"};
    std::string path(const std::string& name) const { return sandbox_.dir().file(name); }
    int32_t run(esqltest::ConnectedClient& c, const std::string& sql) {
        dbpp_execute_imm(&c.ca, sql.c_str());
        return c.ca.code;
    }
};

TEST_F(StandInStatements, RunWhenExecutedWithTheirRecords) {
    ASSERT_TRUE(server_.started());
    esqltest::ConnectedClient c(server_);
    const std::string db = path("made.db");
    // Prepared only: nothing is made.
    int16_t n = 0;
    const std::string create = "CREATE DATABASE '" + db + "' LOG ON 'made.log' PAGE SIZE 2048 CHECKSUM ON "
                               "CASE RESPECT COLLATION 'made' ENCRYPTED ON KEY 'a\\\\b' ALGORITHM 'AES256'";
    dbpp_prepare(&c.ca, nullptr, nullptr, &n, create.c_str(), nullptr, 0);
    ASSERT_EQ(c.ca.code, 0);
    EXPECT_FALSE(exists(db));
    dbpp_execute_into(&c.ca, nullptr, nullptr, &n, nullptr, nullptr);
    ASSERT_EQ(c.ca.code, 0);
    EXPECT_TRUE(exists(db));
    EXPECT_TRUE(exists(path("made.log")));
    EXPECT_EQ(server_.count_log("file statement=create file=" + db + " result=0"), 1);
    // Run again: the file is there.
    dbpp_execute_into(&c.ca, nullptr, nullptr, &n, nullptr, nullptr);
    EXPECT_EQ(c.ca.code, -602);
    dbpp_dropstmt(&c.ca, nullptr, nullptr, &n);

    const struct {
        std::string sql;
        int32_t code;
    } refusals[] = {
        {"CREATE DATABASE '" + path("other.db") + "' LOG ON 'made.log'", -602},  // the log beside it exists
        {"CREATE DATABASE '" + path("sized.db") + "' PAGE SIZE 3000", -131},
        {"CREATE DATABASE '" + path("odd.db") + "' LOG OFF MIRROR 'x'", -131},
        {"CREATE COMPRESSED DATABASE '" + path("c.cdb") + "' FROM '" + db + "'", -840},
        {"CREATE COMPRESSED DATABASE '" + path("c.cdb") + "' FROM '" + db + "' KEY 'ab'", -840},
        {"CREATE EXPANDED DATABASE '" + path("e.db") + "' FROM '" + db + "' KEY 'a\\\\b'", -602},
        {"CREATE COMPRESSED DATABASE '" + path("c.cdb") + "' FROM '" + path("none.db") + "'", -602},
        {"CREATE WRITEFILE '" + path("w.wrt") + "' FOR DATABASE '" + db + "'", -840},
        {"ALTER WRITEFILE '" + db + "' REFERENCES '" + db + "' KEY 'a\\\\b'", -602},
    };
    for (const auto& r : refusals) EXPECT_EQ(run(c, r.sql), r.code) << r.sql;
    EXPECT_FALSE(exists(path("other.db")));
    EXPECT_FALSE(exists(path("sized.db")));
    EXPECT_FALSE(exists(path("c.cdb")));
    EXPECT_FALSE(exists(path("w.wrt")));
    // With the key the statements read the file.
    EXPECT_EQ(run(c, "CREATE COMPRESSED DATABASE '" + path("c.cdb") + "' FROM '" + db + "' KEY 'a\\\\b'"), 0);
    EXPECT_EQ(run(c, "CREATE WRITEFILE '" + path("w.wrt") + "' FOR DATABASE '" + db + "' KEY 'a\\\\b'"), 0);

    // What the file records, through a stand-in of its own.
    DatabaseClient made(db, "a\\b");
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(made.client->value("SELECT db_property('PageSize')"), "2048");
    EXPECT_EQ(made.client->value("SELECT db_property('Checksum')"), "ON");
    EXPECT_EQ(made.client->value("SELECT db_property('CaseSensitive')"), "ON");
    EXPECT_EQ(made.client->value("SELECT db_property('Encryption')"), "AES256");
    EXPECT_EQ(made.client->value("SELECT db_property('Collation')"), "made");
    EXPECT_EQ(made.client->value("SELECT default_collation FROM SYS.SYSINFO"), "made");
    EXPECT_EQ(made.client->value("SELECT collation_label FROM SYS.SYSCOLLATION"), "made");
    EXPECT_EQ(made.client->value("SELECT length(collation_order) FROM SYS.SYSCOLLATION"), "1280");
    EXPECT_EQ(made.client->value("SELECT page_size FROM SYS.SYSINFO"), "2048");
    EXPECT_EQ(made.client->value("SELECT encryption FROM SYS.SYSINFO"), "Y");
}

TEST_F(StandInStatements, AConnectionToAnAesDatabaseByItsFileBringsTheKey) {
    const std::string db = path("locked.db");
    ASSERT_TRUE(wire::make_database(db, {"-ek", "right"}));
    wire::StandInServer server({"-n", "keyed", db, "-ek", "right", "-zr-lifetime", "60"});
    ASSERT_TRUE(server.started());
    const std::string base = "UID=DBA;PWD=sql;ENG=keyed;" + esqltest::links(server.port()) + ";DBF=" + db;
    for (const auto& [key, code] : {std::pair<std::string, int32_t>{"", -840}, {";DBKEY=wrong", -840},
                                    {";DBKEY=right", 0}}) {
        SQLCA ca{};
        ASSERT_EQ(db_init(&ca), 1);
        db_string_connect(&ca, (base + key).c_str());
        EXPECT_EQ(ca.code, code) << key;
        if (ca.code == 0) dbpp_disconnect(&ca, nullptr);
        db_fini(&ca);
    }
    // By its name alone, a running database needs none.
    esqltest::ConnectedClient by_name("UID=DBA;PWD=sql;ENG=keyed;" + esqltest::links(server.port()));
    EXPECT_EQ(by_name.value("SELECT db_property('Encryption')"), "AES");
}

}  // namespace

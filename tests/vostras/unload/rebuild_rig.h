// What the rebuild tests share: the code-objects end-point database with a
// dbspace made on a fenro9 server of the test's (reached over shared memory
// too), DBUnload run through the real libvostra9.so by the C tool program
// vostras_unload_probe, and the pictures of a database (catalogue, rights,
// code objects, the view's rows, every row) that two rebuilt databases are
// compared by.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "demo/unload_demo_schema.h"
#include "tests/support/db_dump.h"
#include "tests/vostras/command_output.h"
#include "tests/vostras/unload/code_objects_rig.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "vostras/unload/unload_context.h"

namespace rebuild_rig {


// The text as one shell word.
inline std::string sh(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The text inside an SQL literal: apostrophes doubled.
inline std::string literal(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

using unload_test::option_defaults;

// Everything the end point compares of one database.
struct Picture {
    std::vector<std::string> catalogue, rights, code, more, view;
    db_dump::Dump rows;
    std::string error;
};

inline Picture picture(const std::string& connection) {
    Picture p;
    p.catalogue = db_dump::Catalogue(connection, &p.error);
    p.rights = db_dump::Rights(connection, option_defaults(), &p.error);
    p.code = db_dump::CodeObjects(connection, &p.error);
    p.more = db_dump::MoreCodeObjects(connection, &p.error);
    p.view = db_dump::QueryLines(connection, "SELECT * FROM \"buyer\".\"cheap parts\" ORDER BY 1", &p.error);
    p.rows = db_dump::ThroughServer(connection);
    return p;
}

inline void expect_same(const Picture& a, const Picture& b) {
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(b.error, "");
    EXPECT_EQ(b.catalogue, a.catalogue);
    EXPECT_EQ(b.rights, a.rights);
    EXPECT_EQ(b.code, a.code);
    EXPECT_EQ(b.more, a.more);
    EXPECT_EQ(b.view, a.view);
    EXPECT_EQ(db_dump::Compare(a.rows, b.rows), std::vector<std::string>{});
}

// The target holds the source's code objects, table definitions and rows.
inline void expect_same_definitions_and_rows(const std::string& source, const std::string& target) {
    std::string error;
    const std::vector<std::string> code = db_dump::CodeObjects(source, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(db_dump::CodeObjects(target, &error), code);
    EXPECT_EQ(error, "");
    const std::vector<std::string> tables = db_dump::Catalogue(source, &error);
    EXPECT_EQ(db_dump::Catalogue(target, &error), tables);
    EXPECT_EQ(error, "");
    EXPECT_EQ(db_dump::Compare(db_dump::ThroughServer(source), db_dump::ThroughServer(target)),
              std::vector<std::string>{});
}

class RebuildTest : public unload_test::UnloadTest {
protected:
    void SetUp() override {
        UnloadTest::SetUp();
        start("", {"-x", "sharedmemory,tcpip"});
        ut_tmp_forget_for_tests();
    }

    // The end-point database on the server, with a dbspace beside it; the
    // DBA string that reaches it.
    std::string source(const testing_util::TempDir& dir, const std::string& name, const std::string& key = "") {
        const std::string path = dir.file(name + ".db");
        esqltest::ConnectedClient utility("UID=DBA;PWD=KWT;" + server().reach() + ";DBN=utility_db");
        utility.run("CREATE DATABASE '" + path + "'" + (key.empty() ? "" : " ENCRYPTED ON KEY '" + literal(key) + "'"));
        const std::string start = server().reach() + ";DBN=" + name + ";DBF=" + path + ";AutoStop=NO" +
                                  (key.empty() ? "" : ";DBKEY=" + key);
        EXPECT_EQ(db_start_database(&utility.ca, start.c_str()), 1) << utility.ca.code;
        const std::string dba = "UID=DBA;PWD=sql;" + server().reach() + ";DBN=" + name;
        std::vector<std::string> schema;
        for (int i = 0; kUnloadDemoSchema[i] != nullptr; ++i) schema.push_back(kUnloadDemoSchema[i]);
        scriptrun_rig::run_all(dba, schema);
        scriptrun_rig::run_all(dba, code_objects_rig::endpoint_statements());
        scriptrun_rig::run_all(dba, {"CREATE DBSPACE \"second space\" AS '" + dir.file(name + "_space.db") + "'"});
        return dba;
    }

    // One DBUnload of version 9022 and unload type 0 through the library;
    // fields as UNLOAD_FIELDS lines.
    std::string probe(const std::string& connection, const std::string& flags, const std::string& fields,
                      const std::string& target = "", const std::string& key = "") {
        const std::string block = "9022:" + std::to_string(UnloadParmsCarriedSize(9022)) + ":-:0:0:" + (flags.empty() ? "-" : flags);
        const std::string command = "env -u LD_LIBRARY_PATH UNLOAD_SCRIPT=" + sh(sandbox_.dir().file("reload.sql")) +
                                    " UNLOAD_FIELDS=" + sh(fields) + " UNLOAD_TARGET=" + sh(target) +
                                    " UNLOAD_KEY=" + sh(key) + " QNDIR=" + resources_.install_dir() + " " +
                                    ZRV_BIN_DIR + "/vostras_unload_probe " + sh(connection) + " " + sh(block) +
                                    " 2>&1";
        const std::string out = vostras_test::command_output(command);
        return out.substr(0, out.find("sizeof UnloadParms"));
    }
    static std::string ok() { return "block 9022\nresult 0\n"; }
    // The DBA string of a database on the server over shared memory, as an
    // in-place rebuild needs it.
    std::string shmem(const std::string& database) {
        return "UID=DBA;PWD=sql;ENG=" + server().name() + ";DBN=" + database + ";LINKS=ShMem";
    }

    // The rebuilt file started under a name of its own; its DBA string.
    std::string open_rebuilt(const std::string& file, const std::string& name, const std::string& key = "") {
        esqltest::ConnectedClient utility("UID=DBA;PWD=KWT;" + server().reach() + ";DBN=utility_db");
        const std::string start = server().reach() + ";DBN=" + name + ";DBF=" + file + ";AutoStop=NO" +
                                  (key.empty() ? "" : ";DBKEY=" + key);
        EXPECT_EQ(db_start_database(&utility.ca, start.c_str()), 1) << utility.ca.code;
        return "UID=DBA;PWD=sql;" + server().reach() + ";DBN=" + name;
    }

    std::vector<std::string> properties(const std::string& connection) {
        std::string error;
        std::vector<std::string> out = db_dump::QueryLines(
            connection,
            "SELECT db_property('PageSize'), db_property('CaseSensitive'), db_property('BlankPadding'), "
            "db_property('Collation'), db_property('Checksum'), db_property('Encryption'), "
            "db_property('CaseSensitivePasswords')",
            &error);
        EXPECT_EQ(error, "");
        return out;
    }
};

}  // namespace rebuild_rig

// DBUnload through the real libvostra9.so, as a tool program in C calls it,
// against a real fenro9: the block read only as far as its version carries
// (each block allocated to exactly that size), the version gate before any
// connection, the data directory's checks, the stop request and the kinds
// of run not yet done, which fail with a message instead of succeeding.
#include <sys/stat.h>

#include <cerrno>

#include <cstddef>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/vostras/command_output.h"
#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_msg.h"
#include "tests/vostras/unload/unload_rig.h"
#include "vostras/unload/unload_context.h"

namespace unload_test {
namespace {

// Natural x86-64 layout: what a C caller compiled elsewhere lays out.
static_assert(offsetof(UnloadParms, unload_type) == 72);
static_assert(offsetof(UnloadParms, database_info) == 76);
static_assert(sizeof(DBUnloadInfo) == 14);
static_assert(offsetof(UnloadParms, server_directory) == 96);
static_assert(offsetof(UnloadParms, isolation_level) == 136);
static_assert(offsetof(UnloadParms, table_list) == 144);
static_assert(offsetof(UnloadParms, reload_options) == 152);
static_assert(offsetof(UnloadParms, stop_request) == 177);
static_assert(offsetof(UnloadParms, sync_site_name) == 192);
static_assert(offsetof(UnloadParms, replication_state) == 208);
static_assert(offsetof(UnloadParms, more_options) == 240);
static_assert(offsetof(UnloadParms, engine_page_size) == 242);
static_assert(sizeof(UnloadParms) == 248);

TEST(UnloadBlock, CarriedSizeByVersion) {
    const struct {
        uint16_t version;
        size_t size;
    } cases[] = {{1, 154},   {10, 154},  {11, 178},  {6029, 178}, {6030, 179}, {6031, 209}, {7000, 209},
                 {7019, 209}, {7020, 240}, {7999, 240}, {8000, 241}, {9009, 241}, {9010, 248}, {9022, 248}};
    for (const auto& c : cases) EXPECT_EQ(UnloadParmsCarriedSize(c.version), c.size) << c.version;
}

// Fields beyond a version's reach keep their defaults however the block's
// bytes are set; replicationState defaults to kept.
TEST(UnloadBlock, FieldsReadFromTheirVersionOn) {
    UnloadParms p;
    std::memset(&p, 0, sizeof p);
    p.reload_connection_string = "UID=DBA";
    p.switch_owners = 1;
    p.stop_request = 1;
    p.replace_database = 1;
    p.sync_site_name = "site";
    p.replication_state = DB_UNLOAD_NO_HOOK_PROCEDURES;
    p.new_log_name = "new.log";
    p.encryption_key = "key";
    p.more_options = DB_UNLOAD_SYNC_DEFINITIONS;
    p.engine_page_size = 4096;
    const struct {
        uint16_t version;
        bool rebuild, replace, site, hooks_read, log, more, page;
        uint8_t replication;
    } cases[] = {
        {10, false, false, false, false, false, false, false, 1},
        {11, true, false, false, false, false, false, false, 1},
        {6030, true, true, false, false, false, false, false, 1},
        {6031, true, true, false, false, false, false, false, 0},
        {7000, true, true, true, false, false, false, false, 0},
        {7010, true, true, true, true, false, false, false, 0},
        {7020, true, true, true, true, true, false, false, 0},
        {8000, true, true, true, true, true, true, false, 0},
        {9010, true, true, true, true, true, true, true, 0},
    };
    for (const auto& c : cases) {
        p.version = c.version;
        const UnloadBlockView v = ReadUnloadBlock(&p);
        SCOPED_TRACE(c.version);
        EXPECT_EQ(v.reloadConnectionString != nullptr, c.rebuild);
        EXPECT_EQ(v.stopRequest != nullptr, c.rebuild);
        EXPECT_EQ(v.switchOwners, c.rebuild ? 1 : 0);
        EXPECT_EQ(v.replaceDatabase, c.replace ? 1 : 0);
        EXPECT_EQ(v.syncSiteName != nullptr, c.site);
        EXPECT_EQ(v.noHookProcedures, c.hooks_read ? 1 : 0);
        EXPECT_EQ(v.replicationState, c.replication);
        EXPECT_EQ(v.newLogName != nullptr, c.log);
        EXPECT_EQ(v.encryptionKey != nullptr, c.log);
        EXPECT_EQ(v.moreOptions, c.more ? DB_UNLOAD_SYNC_DEFINITIONS : 0);
        EXPECT_EQ(v.enginePageSize, c.page ? 4096 : 0);
    }
}

TEST(UnloadBlock, ContextHeadEscapeAndDefaults) {
    UnloadParms p;
    std::memset(&p, 0, sizeof p);
    p.version = VOSTRAS_INTERFACE_VERSION;
    p.escape_char = '#';
    p.reload_options = DB_RELOAD_ESCAPE_GIVEN;
    UnloadContext c;
    FillUnloadContextHead(&c, &p);
    EXPECT_EQ(c.escapeChar, '\\');  // reload options not marked valid
    p.options = DB_UNLOAD_RELOAD_OPTIONS_VALID;
    FillUnloadContextHead(&c, &p);
    EXPECT_EQ(c.escapeChar, '#');
    EXPECT_EQ(c.parms, &p);
    EXPECT_EQ(c.stopRequest, &p.stop_request);
    EXPECT_STREQ(c.dbaPassword, "KWT");
    EXPECT_EQ(c.quoteNames, 1);
    EXPECT_EQ(c.status, 0);
    EXPECT_FALSE(UnloadIsRebuild(&c));
    CleanupUnloadContext(&c);
}

// The folder of the old log for an in-place rebuild, from the server's
// LogName: a bare name lies in the server's current directory, not in a
// folder named like the file.
TEST(UnloadBlock, LogDirectoryFromTheLogName) {
    const struct {
        const char* name;
        const char* directory;
    } cases[] = {{"/srv/db/demo.log", "/srv/db"}, {"demo.log", "."}, {"/demo.log", "/"},
                 {"logs/demo.log", "logs"},        {"a/b/", "a/b"},   {"", "."}};
    for (const auto& c : cases) {
        char out[64] = "x";
        UnloadLogDirectory(c.name, out, sizeof out);
        EXPECT_STREQ(out, c.directory) << c.name;
    }
    char small[4];
    UnloadLogDirectory("/srv/db/demo.log", small, sizeof small);
    EXPECT_STREQ(small, "/sr");
}

// The rebuild's source string: the engine's start line for the page size
// from version 9010 on, only where the string names none; a string that
// does not parse is reported.
TEST(UnloadBlock, RebuildSourceString) {
    vostras_test::ToolResources resources;
    resources.write();
    ToolInitParms init{vostras_test::record_text};
    ASSERT_EQ(VostrasInit(&init), TOOL_OK);
    (void)vostras_test::take_texts();
    const struct {
        uint16_t version, page_size;
        const char* connection;
        const char* start;  // the START item expected; null: none
    } cases[] = {
        {9010, 4096, "UID=DBA;PWD=sql;ENG=e", "START=fenro9 -gp 4096"},
        {9022, 65535, "UID=DBA;PWD=sql;ENG=e", "START=fenro9 -gp 65535"},
        {9009, 4096, "UID=DBA;PWD=sql;ENG=e", nullptr},
        {9022, 0, "UID=DBA;PWD=sql;ENG=e", nullptr},
        {9022, 4096, "UID=DBA;PWD=sql;ENG=e;START=mine -x", "START=mine -x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connection);
        UnloadParms p;
        std::memset(&p, 0, sizeof p);
        p.version = c.version;
        p.engine_page_size = c.page_size;
        p.connection_string = c.connection;
        p.error_callback = vostras_test::record_text;
        UnloadContext context;
        FillUnloadContextHead(&context, &p);
        char* built = BuildUnloadSourceString(&context);
        ASSERT_NE(built, nullptr);
        const std::string text = built;
        i_cs_FreeConnString(built);
        EXPECT_NE(text.find("ENG=e"), std::string::npos) << text;
        if (c.start != nullptr) {
            EXPECT_NE(text.find(c.start), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("START"), std::string::npos) << text;
        }
        CleanupUnloadContext(&context);
    }
    UnloadParms bad;
    std::memset(&bad, 0, sizeof bad);
    bad.version = 9022;
    bad.connection_string = "UID=DBA;PWD='unclosed";
    bad.error_callback = vostras_test::record_text;
    UnloadContext context;
    FillUnloadContextHead(&context, &bad);
    EXPECT_EQ(BuildUnloadSourceString(&context), nullptr);
    EXPECT_EQ(vostras_test::take_texts().size(), 1u);
    CleanupUnloadContext(&context);
    VostrasFini(&init);
}

// The names of the database to stop go in as values: one holding ";" and
// a keyword stays one value when the text is read back.
TEST(UnloadBlock, StopTextQuotesTheNames) {
    const struct {
        const char* server;
        const char* database;
    } cases[] = {{"srv", "db"}, {"s;DBF=/tmp/x.db", "d'b;UID=x"}, {" lead", ""}, {"\"q\"", "a=b"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        size_t size = 0;
        char* text = BuildStopDatabaseText("UID=DBA;PWD=sql", c.server, c.database, &size);
        ASSERT_NE(text, nullptr);
        EXPECT_LE(std::strlen(text) + 1, size);
        a_cs_parms parsed{};
        ASSERT_EQ(i_cs_ParseConnParmsStart(text, &parsed), 0) << text;
        auto value = [&](uint16_t row) {
            return parsed.values[row] != nullptr ? std::string(parsed.values[row]) : std::string();
        };
        EXPECT_EQ(value(CS_CONN_SERVER_NAME), c.server) << text;
        EXPECT_EQ(value(CS_CONN_DATABASE_NAME), c.database) << text;
        EXPECT_EQ(value(CS_CONN_USERID), "DBA") << text;
        EXPECT_EQ(value(CS_CONN_DATABASE_FILE), "") << text;
        i_cs_FreeParms(&parsed);
        ut_free(text);
    }
}

class UnloadEntry : public UnloadTest {
protected:
    // With `keep`, the script is written there and kept after the run.
    std::string probe(const std::string& connection, const std::vector<std::string>& cases,
                      const std::string& target = "", const std::string& keep = "") {
        std::string command = "env -u LD_LIBRARY_PATH " + (keep.empty() ? "" : "UNLOAD_SCRIPT='" + keep + "' ") +
                              "UNLOAD_TARGET='" + target + "' UNLOAD_RELOAD='" +
                              sandbox_.dir().path() + "/reload.sql' QNDIR=" + resources_.install_dir() + " " + ZRV_BIN_DIR +
                              "/vostras_unload_probe '" + connection + "'";
        for (const std::string& c : cases) command += " '" + c + "'";
        return vostras_test::command_output(command + " 2>&1");
    }
    static std::string a_case(uint16_t version, const std::string& directory, int type, int options = 0,
                              const std::string& flags = "-") {
        return std::to_string(version) + ":" + std::to_string(UnloadParmsCarriedSize(version)) + ":" + directory +
               ":" + std::to_string(type) + ":" + std::to_string(options) + ":" + flags;
    }
    static std::string error(int id, std::initializer_list<std::string> args = {}) {
        return "error: " + id_text(id, args) + "\n";
    }
    static std::string run(uint16_t version, const std::string& lines, int result) {
        return "block " + std::to_string(version) + "\n" + lines + "result " + std::to_string(result) + "\n";
    }
    // A whole run: the script written, no message.
    static std::string unloaded(uint16_t version) { return run(version, "", 0) + "script\n"; }
    static std::string layout() {
        return "sizeof UnloadParms 248 database_info 76 table_list 144 stop_request 177 replication_state 208 "
               "engine_page_size 242\n";
    }
};

TEST_F(UnloadEntry, DataDirectoryChecksThroughTheLibrary) {
    start();
    const std::string dir = sandbox_.dir().path() + "/data";
    const std::string file = sandbox_.dir().path() + "/plain";
    std::ofstream(file) << "x";
    const std::string made = sandbox_.dir().path() + "/made";
    const std::string server_side = sandbox_.dir().path() + "/server_side";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string out = probe(server().dba(), {
                                                      a_case(9022, "-", 0),
                                                      a_case(9022, "-", 1),
                                                      a_case(9022, "-", 2),
                                                      a_case(9022, file, 0),
                                                      a_case(9022, file + "/below", 0),
                                                      a_case(9022, made, 0),
                                                      a_case(9022, dir, 0),
                                                      a_case(9022, server_side, 0, DB_UNLOAD_SERVER_SIDE),
                                                  });
    struct stat st;
    EXPECT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(stat(server_side.c_str(), &st), 0);  // the server writes there
    EXPECT_EQ(out, run(9022, error(5500), 255) + run(9022, error(5500), 255) + unloaded(9022) +
                       run(9022, error(5506, {file}), 3) +
                       run(9022, error(5381, {file + "/below", id_text(ut_msg_errno_id(ENOTDIR))}), 3) +
                       unloaded(9022) + unloaded(9022) + unloaded(9022) + layout());
}

// A data folder that takes no new file gives the same result as one that
// cannot be made (3), before anything is written; a reload file that
// cannot be made fails the run (1) before any data file is written, not
// after the whole unload. /proc/sys takes no file, for root too.
TEST_F(UnloadEntry, UnusableFoldersFoundFirst) {
    start();
    sql("CREATE TABLE t (k INT PRIMARY KEY)");
    sql("INSERT INTO t VALUES (1)");
    const std::string closed = "/proc/sys";
    ASSERT_NE(access(closed.c_str(), W_OK | X_OK), 0);
    const std::string eacces = id_text(ut_msg_errno_id(errno));
    const std::string data = sandbox_.dir().path() + "/data";
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    const std::string enoent = id_text(ut_msg_errno_id(ENOENT));
    EXPECT_EQ(probe(server().dba(), {a_case(9022, closed, 0)}),
              run(9022, error(5379, {closed, eacces}), 3) + layout());
    const std::string nowhere = sandbox_.dir().path() + "/missing/reload.sql";
    EXPECT_EQ(probe(server().dba(), {a_case(9022, data, 0)}, "", nowhere),
              run(9022, error(5526, {nowhere, enoent}), 1) + layout());
    const std::string folder = sandbox_.dir().path() + "/folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(probe(server().dba(), {a_case(9022, data, 0)}, "", folder),
              run(9022, error(5526, {folder, id_text(ut_msg_errno_id(EISDIR))}), 1) + layout());
    EXPECT_EQ(probe(server().dba(), {a_case(9022, data, 0)}, "", closed + "/reload.sql"),
              run(9022, error(5526, {closed + "/reload.sql", eacces}), 1) + layout());
    // No data file was written by any of them.
    EXPECT_TRUE(std::filesystem::is_empty(data));
}

// Every boundary version from a block of exactly its size: ASan sees any
// read past it. A version-10 block does not carry the rebuild's file or the
// stop byte, so it runs as a plain unload; 9023 is refused before any
// connection is tried (the connection string names no server).
TEST_F(UnloadEntry, BoundaryVersionsAndTheGate) {
    start();
    std::vector<std::string> cases;
    std::string expected;
    for (const uint16_t v : {1, 10, 11, 6029, 6030, 6031, 7000, 7019, 7020, 7999, 8000, 9009, 9010, 9022}) {
        cases.push_back(a_case(v, "-", 2));
        expected += unloaded(v);
    }
    cases.push_back(a_case(10, "-", 0, 0, "rs"));
    expected += run(10, error(5500), 255);
    // A rebuild into a new file needs no data directory.
    cases.push_back(a_case(9022, "-", 0, 0, "r"));
    expected += run(9022, "", 0);
    // In place over TCP/IP.
    cases.push_back(a_case(9022, "-", 0, 0, "p"));
    expected += run(9022, error(8725), 1);
    cases.push_back(a_case(9022, "-", 2, 0, "s"));
    expected += run(9022, "message: " + id_text(8602) + "\n", 5);
    cases.push_back(a_case(6029, "-", 2, 0, "s"));
    expected += run(6029, "message: " + id_text(8602) + "\n", 5);
    EXPECT_EQ(probe(server().dba(), cases), expected + layout());

    const std::string gate = probe("ENG=nosuch;UID=DBA;PWD=sql;LINKS=tcpip(HOST=127.0.0.1;PORT=1)",
                                   {std::string("9023:248:-:2:0:-")});
    EXPECT_EQ(gate, run(9023, error(5521, {"9023"}), 1) + layout());
}

// A reload into another database: no data directory needed; both
// connections must reach one server only when either side works on the
// server's files.
TEST_F(UnloadEntry, ReloadTargetAndTheServerNameCheck) {
    start();
    esqltest::Sandbox other_sandbox;
    std::unique_ptr<esqltest::Server> other = other_sandbox.server("unl2");
    ASSERT_TRUE(other->started());
    // The database reloaded into itself: an empty one takes its own script.
    const std::string reloaded = "";
    EXPECT_EQ(probe(server().dba(),
                    {a_case(9022, "-", 0, 0, "t"), a_case(9022, "-", 0, DB_UNLOAD_SERVER_SIDE, "t"),
                     a_case(9022, "-", 0, 0, "te")},
                    server().dba()),
              run(9022, reloaded, 0) + run(9022, reloaded, 0) + run(9022, reloaded, 0) + layout());
    EXPECT_EQ(probe(server().dba(),
                    {a_case(9022, "-", 0, 0, "t"), a_case(9022, "-", 0, DB_UNLOAD_SERVER_SIDE, "t"),
                     a_case(9022, "-", 0, 0, "te"), a_case(9022, "-", 0, 0, "e")},
                    other->dba()),
              run(9022, reloaded, 0) + run(9022, error(10905), 1) + run(9022, error(10905), 1) +
                  run(9022, error(5500), 255) + layout());
}

// Null and empty texts in the fields, and paths too long for the system:
// a message and a result each.
TEST_F(UnloadEntry, NullEmptyAndLongFields) {
    start();
    const std::string long_path = sandbox_.dir().path() + "/" + std::string(5000, 'd');
    const std::string out = probe(server().dba(), {a_case(9022, "=", 0), a_case(9022, long_path, 0)});
    EXPECT_EQ(out.rfind(run(9022, error(5500), 255) + "block 9022\nerror: " + id_text(5381, {}).substr(0, 8), 0),
              0u)
        << out;
    EXPECT_NE(out.find("result 3\n"), std::string::npos) << out;
}

// The script a run writes through the library: the header first, then
// exactly the sections its kind keeps, each with its title and commit.
TEST_F(UnloadEntry, ScriptSectionsByKind) {
    start();
    const std::string data = sandbox_.dir().path() + "/data";
    const std::string script = sandbox_.dir().file("reload.sql");
    const struct {
        int type, options;
        std::vector<int> titles;
    } cases[] = {
        {DB_UNLOAD_DATA_ONLY, 0, {10226, 9296}},
        {DB_UNLOAD_NO_DATA, DB_UNLOAD_TABLES_INCLUDE, {9295, 9297, 9302}},
        {DB_UNLOAD_ALL, 0, {9289, 9290, 9291, 9292, 9293, 9294, 9295, 10226, 9296, 9297, 9298, 9299, 9300,
                            9301, 9302, 9303, 9304, 9305, 13922, 9307, 9308, 11212, 9310, 9309, 14696}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(probe(server().dba(), {a_case(9022, data, c.type, c.options)}, "", script), run(9022, "", 0) + layout());
        const std::string text = testing_util::read_file(script);
        EXPECT_EQ(text.rfind("--\n" + id_text(10943, {"drossel"}) + "\n--\n-- (" + id_text(9408) + ":  9.0.2.3648)\n", 0),
                  0u)
            << text.substr(0, 200);
        std::vector<int> titles;
        size_t commits = 0;
        for (size_t at = text.find("\n--   ID "); at != std::string::npos; at = text.find("\n--   ID ", at + 1))
            titles.push_back(std::stoi(text.substr(at + 9)));
        for (size_t at = text.find("commit work\ngo\n"); at != std::string::npos;
             at = text.find("commit work\ngo\n", at + 1))
            ++commits;
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(commits, c.titles.size());
        struct stat st;
        ASSERT_EQ(stat(script.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(UnloadEntry, NoServerIsAReportedFailure) {
    const std::string out =
        probe("ENG=nosuch;UID=DBA;PWD=sql;LINKS=tcpip(HOST=127.0.0.1;PORT=1)", {a_case(9022, "-", 2)});
    EXPECT_EQ(out.rfind("block 9022\nerror: ", 0), 0u) << out;
    EXPECT_NE(out.find("result 1\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(id_text(10906)), std::string::npos) << out;
}

}  // namespace
}  // namespace unload_test

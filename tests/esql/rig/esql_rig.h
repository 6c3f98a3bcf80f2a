// Test equipment shared by the embedded-SQL tests, the internal ones and
// those through the real libtamso9.so: a sandbox that keeps the machine's own
// client settings out (home, IPC root, working directory, SQLCONNECT), a
// stand-in server under a name of the test's choosing, and connection
// strings that reach it on loopback by its port alone. Nothing here calls
// the client library.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tamso9.h"
#include "tests/esql/rig/esql_sqlda.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"

namespace esqltest {

// The process's client settings for the length of a test: a temporary home
// that is also the working directory and the IPC root, English messages,
// and none of the variables that would bring in other settings.
class Server;

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    const testing_util::TempDir& dir() const { return dir_; }
    // A server named `prefix`<pid>_<n>, n counting this sandbox's servers,
    // with the answers (none when empty) in a file of the sandbox and the
    // further switches.
    std::unique_ptr<Server> server(const std::string& prefix, const std::string& answers = "",
                                   std::vector<std::string> extra = {});

private:
    testing_util::TempDir dir_;
    int servers_ = 0;
    std::vector<std::unique_ptr<testing_util::ScopedEnv>> vars_;
    std::string old_cwd_;
};

// A stand-in server named `name` with a database of its own (created in its
// folder) and the extra arguments given (settings such as "-zr-reply",
// "ping.delay=500").
class Server {
public:
    explicit Server(const std::string& name, const std::vector<std::string>& extra = {});
    bool started() const { return server_->started(); }
    uint16_t port() const { return server_->port(); }
    const std::string& name() const { return name_; }
    wire::StandInServer& process() { return *server_; }
    // ENG and LINKS of this server.
    std::string reach() const;
    // A full string for DBA: "UID=DBA;PWD=sql;" + reach() + ";" + extra.
    std::string dba(const std::string& extra = "") const;
    // Lines of the item log that contain `text`.
    int count_log(const std::string& text) const;
    // Stops the server and starts it again on the same database file with
    // the same switches (a new port and item log): whether it started.
    bool restart();

private:
    std::string name_;
    std::vector<std::string> extra_;
    std::unique_ptr<testing_util::TempDir> dir_;
    std::unique_ptr<wire::StandInServer> server_;
};

// LINKS that reach a server on loopback by its port alone.
std::string links(uint16_t port);

// The first steps of a reply script (-zr-script) for a server whose later
// replies a test writes itself: the connect is accepted (connection number
// 1, a done header, values 17 and 19, the end item).
constexpr const char* kConnectReplyScript =
    "int 133 1\n"
    "tag 66\n"
    "item 67 0000000011\n"
    "item 67 0000000013\n"
    "tag 0\n"
    "send\n";

// A client connected to a server whose replies after the connect are the
// script's steps (the reply-script format of the stand-in's README).
struct ScriptedClient {
    Sandbox sandbox;
    std::unique_ptr<Server> server;
    SQLCA ca{};
    ScriptedClient(const std::string& name, const std::string& replies) {
        const std::string script = sandbox.dir().file(name + ".script");
        testing_util::write_file(script, std::string(kConnectReplyScript) + replies);
        server = std::make_unique<Server>(name, std::vector<std::string>{"-zr-script", script});
        EXPECT_TRUE(server->started());
        EXPECT_EQ(db_init(&ca), 1);
        EXPECT_EQ(db_string_connect(&ca, server->dba().c_str()), 1);
    }
    ~ScriptedClient() { EXPECT_EQ(db_fini(&ca), 1); }
    ScriptedClient(const ScriptedClient&) = delete;
    ScriptedClient& operator=(const ScriptedClient&) = delete;
};

// A client on its own SQLCA, connected to the server as DBA for its life.
struct ConnectedClient {
    SQLCA ca{};
    explicit ConnectedClient(const Server& server, const std::string& extra = "")
        : ConnectedClient(server.dba(extra)) {}
    // Connected by a connection text of the caller's.
    explicit ConnectedClient(const std::string& text) {
        EXPECT_EQ(db_init(&ca), 1);
        EXPECT_EQ(db_string_connect(&ca, text.c_str()), 1) << ca.code;
    }
    ~ConnectedClient() {
        dbpp_disconnect(&ca, nullptr);
        EXPECT_EQ(db_fini(&ca), 1);
    }
    ConnectedClient(const ConnectedClient&) = delete;
    ConnectedClient& operator=(const ConnectedClient&) = delete;
    // A statement that must succeed.
    void run(const char* sql) {
        dbpp_execute_imm(&ca, sql);
        EXPECT_EQ(ca.code, 0) << sql;
    }
    void run(const std::string& sql) { run(sql.c_str()); }
    // A statement's code, whatever it is.
    int32_t code(const char* sql) {
        dbpp_execute_imm(&ca, sql);
        return ca.code;
    }
    // A change that may find no row to change (100).
    void run_any_rows(const char* sql) {
        dbpp_execute_imm(&ca, sql);
        EXPECT_TRUE(ca.code == 0 || ca.code == 100) << sql << ": " << ca.code;
    }
    void commit() {
        dbpp_commit(&ca, DB_COMMIT);
        EXPECT_EQ(ca.code, 0);
    }
    void rollback() {
        dbpp_rollback(&ca, 0);
        EXPECT_EQ(ca.code, 0);
    }
    // The first value a query gives, as text.
    std::string value(const char* sql) {
        int16_t n = 0;
        dbpp_prepare(&ca, nullptr, nullptr, &n, sql, nullptr, 0);
        EXPECT_EQ(ca.code, 0) << sql;
        char text[512] = "";
        Sqlda out = sqlda(1);
        set_var(out.get(), 0, SQLDA_TEXT, sizeof text, text);
        dbpp_execute_into(&ca, nullptr, nullptr, &n, nullptr, out.get());
        EXPECT_EQ(ca.code, 0) << sql;
        return text;
    }
};

// Table t(id, name) of rows 1 to `rows`, "row <id> of the table", committed.
inline void make_numbered_table(ConnectedClient* c, int rows) {
    c->run("CREATE TABLE t(id INT PRIMARY KEY, name VARCHAR(40))");
    c->run("INSERT INTO t WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
           std::to_string(rows) + ") SELECT x, 'row ' || x || ' of the table' FROM n");
    c->commit();
}

// A suite sharing one started server in a sandbox of its own; each test
// names its own objects.
template <const char* kName>
class SharedServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sandbox_ = new Sandbox;
        server_ = new Server(kName);
    }
    static void TearDownTestSuite() {
        delete server_;
        delete sandbox_;
        server_ = nullptr;
        sandbox_ = nullptr;
    }
    inline static Sandbox* sandbox_ = nullptr;
    inline static Server* server_ = nullptr;
};

}  // namespace esqltest

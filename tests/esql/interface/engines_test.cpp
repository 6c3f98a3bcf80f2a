// Engines, databases and servers through the real libtamso9.so: an engine
// (fenro9) started and found running, databases started and stopped on it,
// its state asked by name, the current connection's server or database
// stopped under it, and the servers that answer a broadcast on loopback
// listed through a callback.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"

namespace {

using esqltest::Sandbox;
using esqltest::Server;

// Stops an engine the client started when the test ends.
struct EngineGuard {
    pid_t pid = 0;
    ~EngineGuard() {
        if (pid > 0) kill(pid, SIGTERM);
    }
};

bool gone_within(pid_t pid, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (kill(pid, 0) != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A client started on its own SQLCA.
struct Client {
    SQLCA ca{};
    Client() { EXPECT_EQ(db_init(&ca), 1); }
    ~Client() {
        dbpp_disconnect(&ca, "ALL");
        EXPECT_EQ(db_fini(&ca), 1);
    }
};

TEST(Engines, AnEngineStartsOnceAndItsDatabasesStartAndStop) {
    Sandbox sandbox;
    const uint16_t port = wire::free_port();
    const std::string reach = "ENG=engstart;" + esqltest::links(port);
    testing_util::ScopedEnv sqlconnect("SQLCONNECT", esqltest::links(port).c_str());
    const std::string start = "ASTOP=NO;" + reach + ";DBN=first;DBF=" + sandbox.dir().file("first.db") +
                              ";START=" + wire::fenro9_path() + " -zr-port " + std::to_string(port) +
                              " -zr-parent-pid " + std::to_string(getpid()) + " -zr-create -x sharedmemory,tcpip";
    Client c;
    SQLCA& ca = c.ca;
    EngineGuard engine;
    ASSERT_EQ(db_start_engine(&ca, start.c_str()), 1) << ca.code;
    engine.pid = ca.counters[1];
    EXPECT_GT(engine.pid, 0) << "the engine's process id";
    EXPECT_EQ(ca.code, 0);
    // Again: found running, nothing spawned.
    EXPECT_EQ(db_start_engine(&ca, start.c_str()), 1) << ca.code;
    EXPECT_EQ(ca.counters[1], 0);
    EXPECT_EQ(ca.code, 0);

    EXPECT_EQ(db_find_engine(&ca, "engstart"), 1) << "the running state";
    EXPECT_EQ(ca.code, 0);
    EXPECT_EQ(db_find_engine(&ca, "nobodyhere"), 0);
    EXPECT_EQ(ca.code, -100);

    // A second database, started twice: both succeed.
    const std::string second = reach + ";DBN=second;DBF=" + sandbox.dir().file("second.db");
    ASSERT_EQ(db_string_connect(&ca, ("UID=DBA;PWD=sql;DBN=first;" + reach).c_str()), 1) << ca.code;
    // A stream-level connect finds the local server over shared memory.
    EXPECT_EQ(db_find_engine_nocall(&ca, "engstart"), 1) << ca.code;
    EXPECT_EQ(ca.code, 0);
    EXPECT_EQ(db_find_engine_nocall(&ca, "nobodyhere"), 0);
    EXPECT_LT(ca.code, 0);
    EXPECT_EQ(db_start_database(&ca, second.c_str()), 1) << ca.code;
    EXPECT_EQ(ca.code, 0);
    EXPECT_EQ(db_start_database(&ca, second.c_str()), 1) << ca.code;
    EXPECT_EQ(ca.code, 0);
    // The current connection's database stops under it: no connection is
    // current afterwards.
    ASSERT_EQ(db_string_connect(&ca, ("UID=DBA;PWD=sql;CON=on2;DBN=second;" + reach).c_str()), 1) << ca.code;
    EXPECT_EQ(db_stop_database(&ca, ("UNC=YES;" + second).c_str()), 1) << ca.code;
    dbpp_commit(&ca, DB_COMMIT);
    EXPECT_EQ(ca.code, -101);
    EXPECT_STREQ(ca.state, "08003");
    dbpp_setconnect(&ca, "on2");
    EXPECT_EQ(ca.code, -108) << "the record went with it";
    // Stopping a database that does not run fails.
    dbpp_setconnect(&ca, nullptr);
    EXPECT_EQ(db_stop_database(&ca, (reach + ";DBN=second").c_str()), 0);
    EXPECT_LT(ca.code, 0);

    // The current connection's engine stops: no connection is current, and
    // a statement call gives -101.
    EXPECT_EQ(db_stop_engine(&ca, (reach + ";UNC=YES").c_str()), 1) << ca.code;
    dbpp_commit(&ca, DB_COMMIT);
    EXPECT_EQ(ca.code, -101);
    EXPECT_TRUE(gone_within(engine.pid, 10000));
    engine.pid = 0;
    // A server that does not run counts as stopped.
    EXPECT_EQ(db_stop_engine(&ca, reach.c_str()), 1) << ca.code;
    EXPECT_EQ(db_find_engine(&ca, "engstart"), 0);
}

// A server that answers the start with -77 (the database runs already), then
// with -84: the first counts as success and leaves code 0.
TEST(Engines, ADatabaseThatRunsAlreadyCountsAsStarted) {
    Sandbox sandbox;
    const std::string script = sandbox.dir().file("start.script");
    const std::string record = [](const char* code_hex) {
        return std::string("item 65 ") + code_hex + "303857373130383030313038303031\ntag 0\ntag 0\n" +
               "item 67 0000000011\ntag 0\nsend\n";
    }("b3ffffff");
    testing_util::write_file(script, std::string(esqltest::kConnectReplyScript) + record +
                                         "item 65 acffffff303857373130383030313038303031\ntag 0\ntag 0\n"
                                         "item 67 0000000011\ntag 0\nsend\n");
    Server server("startscript", {"-zr-script", script});
    ASSERT_TRUE(server.started());
    Client c;
    ASSERT_EQ(db_string_connect(&c.ca, server.dba().c_str()), 1);
    EXPECT_EQ(db_start_database(&c.ca, "DBF=elsewhere.db"), 1);
    EXPECT_EQ(c.ca.code, 0);
    EXPECT_EQ(db_start_database(&c.ca, "DBF=elsewhere.db"), 0);
    EXPECT_EQ(c.ca.code, -84);
    // Without a file there is nothing to start.
    EXPECT_EQ(db_start_database(&c.ca, "DBN=none"), 0);
    EXPECT_LT(c.ca.code, 0);
}

// A server that starts and stops databases all day: each stopped database
// leaves its place to the next, so more of them than the server holds at
// once start in turn, and each is the database its name reaches.
TEST(Engines, StoppedDatabasesLeaveTheirPlaceToTheNext) {
    Sandbox sandbox;
    Server server("slots");
    ASSERT_TRUE(server.started());
    Client utility;
    ASSERT_EQ(db_string_connect(&utility.ca, ("UID=DBA;PWD=KWT;" + server.reach() + ";DBN=utility_db").c_str()), 1)
        << utility.ca.code;
    for (int round = 0; round < 34; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "turn" + std::to_string(round);
        const std::string file = sandbox.dir().file(name + ".db");
        dbpp_execute_imm(&utility.ca, ("CREATE DATABASE '" + file + "'").c_str());
        ASSERT_EQ(utility.ca.code, 0);
        const std::string reach = server.reach() + ";DBN=" + name;
        ASSERT_EQ(db_start_database(&utility.ca, (reach + ";DBF=" + file + ";AutoStop=NO").c_str()), 1)
            << utility.ca.code;
        {
            esqltest::ConnectedClient c("UID=DBA;PWD=sql;" + reach);
            c.run("CREATE TABLE t (n INT)");
            c.run("INSERT INTO t VALUES (" + std::to_string(round) + ")");
            c.commit();
            EXPECT_EQ(c.value("SELECT count(*) || ' ' || max(n) FROM t"), "1 " + std::to_string(round));
        }
        ASSERT_EQ(db_stop_database(&utility.ca, reach.c_str()), 1) << utility.ca.code;
    }
    // The server's own database stays where it was.
    esqltest::ConnectedClient own(server.dba());
    EXPECT_EQ(own.value("SELECT count(*) FROM SYS.SYSTABLE WHERE table_name = 't'"), "0");
}

struct Listing {
    std::vector<std::string> names;
    std::vector<uint16_t> ports;
    int stop_after = 1000;
};

int list_server(SQLCA*, const a_db_server_entry* server, void* user) {
    auto* l = static_cast<Listing*>(user);
    l->names.push_back(server->name != nullptr ? server->name : "");
    l->ports.push_back(server->port);
    return static_cast<int>(l->names.size()) < l->stop_after ? 1 : 0;
}

TEST(Engines, LocatingServersListsThoseThatAnswer) {
    Sandbox sandbox;
    Server alpha("localpha");
    Server beta("locbeta");
    ASSERT_TRUE(alpha.started() && beta.started());
    Client c;
    SQLCA& ca = c.ca;
    // A null callback: 0 at once, without even looking at the SQLCA.
    SQLCA untouched;
    memset(&untouched, 0x33, sizeof untouched);
    EXPECT_EQ(db_locate_servers(&untouched, nullptr, nullptr), 0);
    EXPECT_EQ(db_locate_servers_ex(&untouched, nullptr, nullptr, 1), 0);
    EXPECT_EQ(untouched.code, 0x33333333);

    // The TCP/IP link started by a connect broadcasts on loopback to both
    // servers' ports.
    const std::string links = "LINKS=tcpip{MyIP=127.0.0.1;Broadcast=127.255.255.255;ServerPort=" +
                              std::to_string(alpha.port()) + "," + std::to_string(beta.port()) +
                              ";Timeout=1;LDAP=OFF}";
    ASSERT_EQ(db_string_connect(&ca, ("UID=DBA;PWD=sql;ENG=localpha;" + links).c_str()), 1) << ca.code;
    Listing all;
    EXPECT_EQ(db_locate_servers(&ca, list_server, &all), 1) << ca.code;
    EXPECT_EQ(ca.code, 0);
    for (const Server* s : {&alpha, &beta}) {
        bool listed = false;
        for (size_t i = 0; i < all.names.size(); ++i)
            listed |= all.names[i] == s->name() && all.ports[i] == s->port();
        EXPECT_TRUE(listed) << s->name();
    }
    // A callback that answers 0 at the first server ends the listing; the
    // search's status is still the SQLCA's.
    Listing first;
    first.stop_after = 1;
    ca.code = 7;
    EXPECT_EQ(db_locate_servers_ex(&ca, list_server, &first, 1), 1);
    EXPECT_EQ(first.names.size(), 1u);
    EXPECT_EQ(ca.code, 0);
}

}  // namespace

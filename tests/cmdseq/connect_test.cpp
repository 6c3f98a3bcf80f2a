// The connect driver against real stand-in servers (fenro9 on a free
// loopback port): a connect, ping and disconnect end to end; a matrix of
// app-connect answers (statuses, versions, charsets, languages, encryption)
// and of connect errors (password, user, retries, a database the server
// lacks); connection-string faults; the string ping and the server listing;
// and every allocation of a connect failing in turn, with nothing leaked or
// released twice.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_status.h"
#include "strm/strm_client_name.h"
#include "strm/strm_env.h"
#include "strm/strm_session.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/cmdseq/request_rig.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"
#include "utils/ut_serverlist.h"

using testing_util::write_file;

namespace {

// The client, in a temporary home and working directory; the signals the
// wait loop takes are put back afterwards.
class Connect : public csrig::ClientEnvTest {
protected:
    // A connect as db_string_connect makes it; the caller's reference taken
    // on success.
    int connect(const std::string& text, a_cmdseq_conn** out, int database_start = 1) {
        // The request only borrows the text's buffer, which outlives the call. The server flag is
        // read back from the request afterwards, since it is a result of the connect.
        a_cmdseq_connect_req request;
        request.connection_string = text.c_str();
        request.auto_start = 1;
        request.database_start = database_start;
        const int r = i_cs_ClientConnectWith(&client, &request, out);
        last_server_flag = request.server_flag;
        return r;
    }
    // Disconnects and lets go of the caller's reference: nothing may be
    // left holding the object.
    void disconnect(a_cmdseq_conn* conn, int expected = CS_REQ_OK) {
        // The disconnect gives back the connection's own reference, so exactly one must remain.
        // That remaining reference is what keeps the object readable here until release().
        EXPECT_EQ(i_cs_Disconnect(conn, &status), expected);
        EXPECT_EQ(conn->count, 1);
        conn->release();
    }
    // -1 marks that no connect has been made yet; each connect() overwrites it.
    int32_t last_server_flag = -1;
};

// Counts lines that hold the text, not occurrences: a line holding it twice adds one.
size_t count_lines(const wire::StandInServer& server, const std::string& part) {
    size_t n = 0;
    for (const auto& line : server.log_lines()) n += line.find(part) != std::string::npos;
    return n;
}

TEST_F(Connect, ConnectsPingsAndDisconnects) {
    // The replies are set to recognisable values, so the number 41 found on the connection below
    // must have come from the server.
    wire::StandInServer server({"-n", "csrv", "-zr-reply", "connect.number=41", "-zr-reply", "connect.value=19:1"});
    ASSERT_TRUE(server.started());
    a_cmdseq_conn* conn = nullptr;
    ASSERT_EQ(connect("UID=DBA;PWD=sql;ENG=csrv;CON=first;AppInfo=mine;" + links(server.port()), &conn), CS_REQ_OK)
        << status.code;
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(status.code, 0);
    // One reference is the connection's own and one is the caller's; disconnect() below checks
    // that just the first goes.
    EXPECT_EQ(conn->count, 2);
    EXPECT_TRUE(conn->flags & CS_CONN_CONNECTED);
    EXPECT_EQ(conn->server_connection_number, 41);
    EXPECT_EQ(conn->attrib->connection_number, 41u);
    EXPECT_EQ(last_server_flag, 1);
    EXPECT_EQ(conn->server_streams_major, 2);
    EXPECT_EQ(conn->server_protocol_minor, 8);
    EXPECT_EQ(conn->server_version_major, 9);
    EXPECT_EQ(conn->server_build, 3648);
    // The session takes its name from the CON parameter of the connection string.
    EXPECT_STREQ(StrmGetSessionName(conn->session), "first");
    EXPECT_EQ(StrmGetSessionCookie(conn->session), reinterpret_cast<uintptr_t>(&sqlca));

    // The app-connect record and the connect request as the server saw them.
    ASSERT_TRUE(server.wait_for_log("connected number=41"));
    // Both strings keep the last matching line. The connect text is looked for under two
    // spellings, since the server may log tag 16 as an item or as a long item.
    std::string appconnect, text;
    for (const auto& line : server.log_lines()) {
        if (line.find(" appconnect ") != std::string::npos) appconnect = line;
        if (line.find("item tag=16 ") != std::string::npos || line.find("long tag=16 ") != std::string::npos)
            text = line;
    }
    EXPECT_NE(appconnect.find("size=106 major=2 status=0 api=2 dbversion=9"), std::string::npos) << appconnect;
    EXPECT_NE(appconnect.find("minor=8 maxpacket=1460 flags=0x3 "), std::string::npos) << appconnect;
    EXPECT_NE(appconnect.find("build=3648 patch=2 charset=utf8 language=en"), std::string::npos) << appconnect;
    // The text travels as hex in the log.
    auto hex = [](const std::string& s) { return wire::hex(wire::bytes_of(s)); };
    // The caller's AppInfo has become a quoted APP value built by the client. IP comes first in it
    // only when the host's name resolves, so this check needs a host that does.
    EXPECT_NE(text.find(hex("UID=DBA;PWD=sql;ENG=csrv;CON=first;APP=\"IP=")), std::string::npos);
    EXPECT_NE(text.find(hex(";API=TAMSO;TIMEZONEADJUSTMENT=")), std::string::npos);
    // The caller's own text closes the quoted value, after the items the client gathered itself.
    EXPECT_NE(text.find(hex(";APPINFO=mine\"")), std::string::npos);
    EXPECT_EQ(text.find(hex("THREAD=")), std::string::npos);
    EXPECT_EQ(text.find(hex("EXE=")), std::string::npos);

    // The status block is shared by all calls of the test, so the connect's outcome is cleared
    // before the ping writes its own.
    i_cs_StatusReset(&status, conn);
    EXPECT_EQ(i_cs_Ping(conn, &status), CS_REQ_OK);
    disconnect(conn);
    EXPECT_TRUE(server.wait_for_log("c1 disconnect"));
    EXPECT_TRUE(server.wait_for_log("c1 closed"));
}

TEST_F(Connect, CompressionAndSimpleEncryptionCarryTheRequests) {
    struct Case {
        const char* what;
        std::vector<std::string> server;
        std::string extra;
        const char* flags;
    };
    // A plain connect sends flags 0x3. Against that, Compress=YES adds 0x4 (0x7), Compress=NO
    // takes 0x2 away (0x1), and the packet dump adds 0x10 (0x13). The case that asks for simple
    // encryption looks at the record's encryption field instead.
    const std::vector<Case> cases = {
        {"compression asked for", {}, "Compress=YES", "flags=0x7 "},
        {"compression refused", {}, "Compress=NO", "flags=0x1 "},
        {"plain answered with simple encryption", {"-zr-reply", "encryption=1"}, "", "flags=0x3 "},
        {"simple encryption asked for", {}, "Encryption=simple", "encryption=1 "},
        {"a packet dump switched on", {}, "PktDump=dumps,1", "flags=0x13 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-n", "comp"};
        // The server's extra arguments differ by case, so every case starts a server of its own.
        args.insert(args.end(), c.server.begin(), c.server.end());
        wire::StandInServer server(args);
        ASSERT_TRUE(server.started());
        a_cmdseq_conn* conn = nullptr;
        ASSERT_EQ(connect("UID=DBA;PWD=sql;ENG=comp;" + c.extra + ";" + links(server.port()), &conn), CS_REQ_OK);
        // The 600-character value gives the packets a body worth compressing or encrypting. Three
        // rounds on one connection show that later packets are still read correctly after the
        // earlier ones.
        const std::string value(600, 'x');
        for (int i = 0; i < 3; ++i) {
            i_cs_StatusReset(&status, conn);
            a_cmdseq_set_option option{"timeout", nullptr, value.c_str(), 0};
            EXPECT_EQ(i_cs_SetOption(conn, &status, &option), CS_REQ_OK);
            EXPECT_EQ(i_cs_Ping(conn, &status), CS_REQ_OK);
        }
        disconnect(conn);
        bool seen = false;
        // The space that ends each expected text matters: without it "flags=0x1" would also match
        // "flags=0x13".
        for (const auto& line : server.log_lines())
            if (line.find(" appconnect ") != std::string::npos) seen = line.find(c.flags) != std::string::npos;
        EXPECT_TRUE(seen) << c.flags;
    }
}

// What the server's app-connect record makes of a connect.
TEST_F(Connect, AppConnectAnswers) {
    const std::string a31(31, 'A');
    // The setting writes raw bytes into the record at offset 44, given as hex: 31 times 41 is 31
    // times 'A'. The message parameter must then be those 31 characters and nothing read from
    // beyond the field.
    std::string at44 = "at44=";
    for (int i = 0; i < 31; ++i) at44 += "41";  // a charset filling its field, no NUL
    // Each reply entry becomes one -zr-reply argument, and extra is put into the connection
    // string. The last three fields are the connect's result, its code and the parameters of its
    // message.
    struct Case {
        const char* what;
        std::vector<std::string> reply;
        std::string extra;
        int result;
        int32_t code;
        std::vector<std::string> parms;
    };
    // A charset the server lacks is an error only when the caller named one with CS; the default
    // charset gives a warning and a working connection. The parameters give the client's value
    // before the server's. When charset and language both differ, code 117 replaces 115 and 116
    // and carries the client's charset and both languages, without the server's charset.
    const std::vector<Case> cases = {
        {"accepted with status 4", {"status=4"}, "", CS_REQ_OK, 0, {}},
        {"accepted with status 6", {"status=6"}, "", CS_REQ_OK, 0, {}},
        {"refused", {"status=1"}, "", CS_REQ_CLIENT_ERROR, -88, {}},
        {"failed", {"status=3"}, "", CS_REQ_CLIENT_ERROR, -832, {"Connection to the server failed"}},
        {"too many connections", {"status=5"}, "", CS_REQ_CLIENT_ERROR, -838, {}},
        {"charset the server lacks, asked for", {"status=2", "charset=cp1252"}, "CS=cp1250", CS_REQ_CLIENT_ERROR, -869,
         {"cp1250"}},
        {"charset the server lacks, by default", {"status=2", "charset=cp1252"}, "", CS_REQ_WARNING, 115,
         {"utf8", "cp1252"}},
        {"charset of an old server", {"status=2", "minor=1", "size=75", "charset=cp1252"}, "", CS_REQ_WARNING, 114,
         {"utf8", "database character set"}},
        {"charset the server lacks and another language", {"status=2", "charset=cp1252", "language=de"}, "",
         CS_REQ_WARNING, 117, {"utf8", "en", "de"}},
        {"another language", {"language=de"}, "", CS_REQ_WARNING, 116, {"en", "de"}},
        {"an unknown language never matches", {"language=klingon"}, "LANG=klingon", CS_REQ_WARNING, 116,
         {"klingon", "klingon"}},
        {"an unspecified language matches any", {"language=de"}, "LANG=unspecified", CS_REQ_OK, 0, {}},
        {"a charset field without a terminator", {"status=2", at44}, "", CS_REQ_WARNING, 115, {"utf8", a31}},
        {"TLS asked of an old server", {"minor=5"}, "Encryption=rsa_tls", CS_REQ_CLIENT_ERROR, -832,
         {"The server does not use the encryption the connection asked for"}},
        {"simple asked, plain answered", {"encryption=0"}, "Encryption=simple", CS_REQ_CLIENT_ERROR, -832,
         {"The server does not use the encryption the connection asked for"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-n", "ac"};
        for (const auto& r : c.reply) {
            args.push_back("-zr-reply");
            args.push_back(r);
        }
        wire::StandInServer server(args);
        ASSERT_TRUE(server.started());
        a_cmdseq_conn* conn = nullptr;
        // An empty extra leaves two semicolons in a row, which the connection string parser has to
        // accept.
        EXPECT_EQ(connect("UID=DBA;PWD=sql;ENG=ac;" + c.extra + ";" + links(server.port()), &conn), c.result);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(parms(), c.parms);
        // A warning hands out a usable connection just as success does, so the pointer decides
        // which half applies, and the ping proves that requests still pass.
        if (conn != nullptr) {
            i_cs_StatusReset(&status, conn);
            EXPECT_EQ(i_cs_Ping(conn, &status), CS_REQ_OK);
            disconnect(conn);
        } else {
            // The session went with the failed connect.
            EXPECT_TRUE(server.wait_for_log("c1 closed"));
        }
    }
}

TEST_F(Connect, ServerVersionsAreKeptOnTheConnection) {
    // Each version part gets a different number, so two fields mixed up on the connection would be
    // noticed.
    wire::StandInServer server({"-n", "ver", "-zr-reply", "dbversion=12", "-zr-reply", "dbminor=3", "-zr-reply",
                                "patch=7", "-zr-reply", "build=4321", "-zr-reply", "minor=6"});
    ASSERT_TRUE(server.started());
    a_cmdseq_conn* conn = nullptr;
    // LOG is a relative name and lands in the fixture's temporary working directory, where it is
    // read back below.
    ASSERT_EQ(connect("UID=DBA;PWD=sql;ENG=ver;LOG=conn.log;" + links(server.port()), &conn), CS_REQ_OK);
    EXPECT_EQ(conn->server_protocol_minor, 6);
    EXPECT_EQ(conn->server_version_major, 12);
    EXPECT_EQ(conn->server_version_minor, 3);
    EXPECT_EQ(conn->server_version_patch, 7);
    EXPECT_EQ(conn->server_build, 4321);
    disconnect(conn);
    const std::string log = testing_util::read_file(clean.dir.file("conn.log"));
    // The log joins the parts as major, minor, patch and build: 12, 3, 7 and 4321.
    EXPECT_NE(log.find("Server version 12.3.7.4321"), std::string::npos) << log;
    EXPECT_NE(log.find("Connected"), std::string::npos);
    // The password never reaches the log.
    EXPECT_EQ(log.find("sql"), std::string::npos) << log;
}

TEST_F(Connect, ConnectErrors) {
    struct Case {
        const char* what;
        std::vector<std::string> server;
        std::string text;  // the port's links follow
        int database_start;
        int result;
        int32_t code;
        size_t connections;  // the server saw this many
    };
    // The connection count tells how far an attempt got. The two faulty strings never reach the
    // server (0), a refusal takes one connection, and each retry answer costs a new one: two
    // retries and then success make 3, and endless retries stop at 100 with -77.
    const std::vector<Case> cases = {
        {"a wrong password", {}, "UID=DBA;PWD=nope;ENG=err", 1, CS_REQ_ERROR, -103, 1},
        {"no user", {}, "PWD=sql;ENG=err", 1, CS_REQ_ERROR, -103, 1},
        {"a bad connection string", {}, "UID=DBA;PWD=\"sql", 1, CS_REQ_ERROR, -95, 0},
        {"a compression threshold of 0", {}, "UID=DBA;PWD=sql;ENG=err;COMPTH=0", 1, CS_REQ_ERROR, -95, 0},
        {"a database the server lacks, no start permitted", {}, "UID=DBA;PWD=sql;ENG=err;DBN=other", 0,
         CS_REQ_CLIENT_ERROR, -83, 1},
        {"two retry answers", {"-zr-reply", "connect.retry=2"}, "UID=DBA;PWD=sql;ENG=err", 1, CS_REQ_OK, 0, 3},
        {"retry answers without end", {"-zr-reply", "connect.retry=1000"}, "UID=DBA;PWD=sql;ENG=err", 1, CS_REQ_ERROR,
         -77, 100},
        {"a server error", {"-zr-reply", "connect.error=-193,23000"}, "UID=DBA;PWD=sql;ENG=err", 1, CS_REQ_ERROR, -193,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-n", "err"};
        args.insert(args.end(), c.server.begin(), c.server.end());
        wire::StandInServer server(args);
        ASSERT_TRUE(server.started());
        a_cmdseq_conn* conn = nullptr;
        // In the case with the unclosed quote the appended links end up inside the quoted value.
        // That does no harm, since the string is refused before any link is used.
        EXPECT_EQ(connect(c.text + ";" + links(server.port()), &conn, c.database_start), c.result);
        EXPECT_EQ(status.code, c.code);
        if (conn != nullptr) disconnect(conn);
        if (c.connections > 0) {
            // The server writes its log in its own time. Waiting for the last expected connection
            // to close makes sure the earlier lines are there before they are counted.
            const std::string last = "c" + std::to_string(c.connections) + " closed";
            EXPECT_TRUE(server.wait_for_log(last));
        }
        // An attempt too many shows up here, as the result and code alone would not reveal it.
        EXPECT_EQ(count_lines(server, " accepted"), c.connections);
    }
}

TEST_F(Connect, AServerThatEndsTheConnectionInsteadOfAnswering) {
    // The server finishes its answer and then closes, which is reported as CS_REQ_ENDED; a reply
    // broken off halfway is CS_REQ_LOST, as the test of cut replies further down shows.
    wire::StandInServer server({"-n", "ends", "-zr-reply", "connect.end=1"});
    ASSERT_TRUE(server.started());
    a_cmdseq_conn* conn = nullptr;
    // The final item and its record arrived before the close, so they are
    // read even when the close is taken in first.
    EXPECT_EQ(connect("UID=DBA;PWD=sql;ENG=ends;" + links(server.port()), &conn), CS_REQ_ENDED);
    // The session had been set up when the server closed it, yet the caller gets no object and so
    // has no reference to give back.
    EXPECT_EQ(conn, nullptr);
    EXPECT_EQ(status.code, -308);
    EXPECT_TRUE(server.wait_for_log("c1 closed"));
}

TEST_F(Connect, NoServerGives100) {
    // The port was free a moment ago, so nothing is expected to listen on it and the search for
    // the server comes up empty.
    const uint16_t nobody = wire::free_port();
    a_cmdseq_conn* conn = nullptr;
    EXPECT_EQ(connect("UID=DBA;PWD=sql;ENG=none;" + links(nobody), &conn), CS_REQ_CLIENT_ERROR);
    EXPECT_EQ(conn, nullptr);
    EXPECT_EQ(status.code, -100);
}

TEST_F(Connect, ADatabaseIsStartedWhenTheServerLacksIt) {
    // The connect is refused with -83, the start request accepted, the
    // second connect accepted.
    write_file(clean.dir.file("script"),
               "int 133 0\n"
               "item 65 adffffff303857313030383030313038303031\n"
               "tag 0\n"
               "tag 0\n"
               "tag 0\n"
               "send\n"
               "tag 66\n"
               "tag 0\n"
               "send\n"
               "int 133 5\n"
               "tag 66\n"
               "tag 0\n"
               "send\n");
    // Each "send" in the script ends one reply, so the three groups answer the first connect, the
    // start request and the second connect in that order.
    wire::StandInServer server({"-n", "dbs", "-zr-script", clean.dir.file("script")});
    ASSERT_TRUE(server.started());
    a_cmdseq_conn* conn = nullptr;
    // connect() permits a database start unless told otherwise. With the permission withdrawn, the
    // same -83 is final, as a case of ConnectErrors shows.
    ASSERT_EQ(connect("UID=DBA;PWD=sql;ENG=dbs;DBF=/tmp/x.db;" + links(server.port()), &conn), CS_REQ_OK)
        << status.code;
    // The first reply carried the number 0 and the third carries 5, so this connection comes from
    // the second connect.
    EXPECT_EQ(conn->server_connection_number, 5);
    bool start_line = false;
    // Tag 7 carries the start request's text. ASTOP=YES does not appear in the caller's string;
    // the client adds it.
    for (const auto& line : server.log_lines())
        if (line.find("item tag=7 ") != std::string::npos)
            start_line = line.find(wire::hex(wire::bytes_of(";ASTOP=YES"))) != std::string::npos;
    EXPECT_TRUE(start_line);
    disconnect(conn);
}

TEST_F(Connect, AnAttemptThatCouldStartAnEngineIsRetriedThreeTimes) {
    // Shared memory only, with a database file: an engine could be started,
    // so a search that fails (the link cannot start without its transport)
    // asks for another attempt.
    struct NoSharedMemory {
        // The member initialiser runs before the constructor's body, so the factory is saved
        // before it is cleared. The destructor puts it back however the test is left, which later
        // tests in the process rely on.
        strm_shm_port_factory installed = strm_get_shm_port_factory();
        NoSharedMemory() { strm_set_shm_port_factory(nullptr); }
        ~NoSharedMemory() { strm_set_shm_port_factory(installed); }
    } no_shared_memory;
    a_cmdseq_conn* conn = nullptr;
    // The request is built by hand here, because the fixture's connect() does not show the retry
    // answer of a single attempt.
    a_cmdseq_connect_req request;
    const std::string text = "UID=DBA;PWD=sql;DBF=x.db;LOG=retry.log";
    request.connection_string = text.c_str();
    request.env = &env;
    request.auto_start = 1;
    request.database_start = 1;
    int retry = 0;
    EXPECT_EQ(i_cs_Connect(&conn, &status, &request, &retry, 0), CS_REQ_CLIENT_ERROR);
    EXPECT_EQ(status.code, -832);
    // i_cs_Connect only reports that another attempt makes sense; i_cs_ConnectRetry below is what
    // repeats it.
    EXPECT_EQ(retry, 1);
    EXPECT_EQ(conn, nullptr);

    // Not permitted to start one: no retry.
    request.auto_start = 0;
    EXPECT_EQ(i_cs_Connect(&conn, &status, &request, &retry, 0), CS_REQ_CLIENT_ERROR);
    // The variable still held 1 from the call before, so the 0 shows that the call writes its
    // answer in both cases.
    EXPECT_EQ(retry, 0);

    // The two single attempts above wrote to the same log. It is removed so that only the attempts
    // of the retrying call are counted.
    request.auto_start = 1;
    (void)unlink(clean.dir.file("retry.log").c_str());
    EXPECT_EQ(i_cs_ConnectRetry(&conn, &status, &request), CS_REQ_CLIENT_ERROR);
    const std::string log = testing_util::read_file(clean.dir.file("retry.log"));
    size_t attempts = 0;
    // Each attempt logs this line once, and starting one character further on finds the next one.
    // The expected 3 is the total, first attempt included.
    for (size_t at = log.find("Looking for the server"); at != std::string::npos;
         at = log.find("Looking for the server", at + 1))
        ++attempts;
    EXPECT_EQ(attempts, 3u) << log;
}

TEST_F(Connect, StringPing) {
    wire::StandInServer server({"-n", "pinged"});
    ASSERT_TRUE(server.started());
    const std::string text = "UID=DBA;PWD=sql;ENG=pinged;" + links(server.port());
    // 0 and 1 are the two kinds of ping. Each opens a session of its own, hence the wait for c2
    // below.
    for (int full : {0, 1}) {
        SCOPED_TRACE(full);
        a_cmdseq_string_ping ping{&env, text.c_str(), full};
        EXPECT_EQ(i_cs_StringPing(&status, &ping), CS_REQ_OK);
        EXPECT_EQ(status.code, 0);
    }
    // Both sessions were dropped again.
    EXPECT_TRUE(server.wait_for_log("c2 closed"));
    // Of the two sessions only one got as far as a connect request; the other was dropped before
    // it.
    EXPECT_EQ(count_lines(server, "connected number="), 1u);

    const std::string nowhere = "UID=DBA;PWD=sql;ENG=nobody;" + links(wire::free_port());
    a_cmdseq_string_ping ping{&env, nowhere.c_str(), 1};
    // Only the code is pinned for a server that cannot be found, not the exact result.
    EXPECT_NE(i_cs_StringPing(&status, &ping), CS_REQ_OK);
    EXPECT_EQ(status.code, -100);
}

TEST_F(Connect, TheListingFindsTheServer) {
    wire::StandInServer server({"-n", "listed"});
    ASSERT_TRUE(server.started());
    // The TCP/IP link started by a connect broadcasts on loopback to the
    // server's port.
    a_cmdseq_conn* conn = nullptr;
    ASSERT_EQ(connect("UID=DBA;PWD=sql;ENG=listed;LINKS=tcpip{MyIP=127.0.0.1;Broadcast=127.255.255.255;Timeout=2;"
                      "LDAP=OFF;ServerPort=" +
                          std::to_string(server.port()) + "}",
                      &conn),
              CS_REQ_OK);
    // The connection is given up before the listing, which shows that the link keeps its settings
    // without an open connection.
    disconnect(conn);
    a_cs_server_list list{};
    ASSERT_TRUE(i_cs_ServerListInit(&list));
    EXPECT_EQ(i_cs_LocateServers(&env, &list, 1), 0);
    bool found = false;
    // Other servers may answer the broadcast too, so the name is searched for rather than expected
    // at a fixed place or as the only entry.
    for (uint32_t i = 0; i < list.count; ++i) found |= std::string(list.entries[i]->name) == "listed";
    EXPECT_TRUE(found);
    i_cs_ServerListFree(&list);
}

// Every allocation of a connect failing in turn: some fail with "out of
// memory".
TEST_F(Connect, EveryFailedAllocationOfAConnectIsReportedAndCleanedUp) {
    wire::StandInServer server({"-n", "alloc"});
    ASSERT_TRUE(server.started());
    const std::string text = "UID=DBA;PWD=sql;ENG=alloc;" + links(server.port());
    std::vector<int> results;
    // The results are connect results raised by 10, which is why the lookup below adds 10 as well.
    csrig::each_failed_allocation_of_a_connect(text, false, &results);
    auto seen = [&](int code) { return std::find(results.begin(), results.end(), code) != results.end(); };
    // At least one failure has to surface as out of memory. The others may end differently, so no
    // complete list is expected.
    EXPECT_TRUE(seen(10 + CS_REQ_NO_MEMORY));
}

// ---- Requests on a connection to a real server ----

struct Hooks {
    // While this is set, each call of the wait hook tries to cancel the request on that
    // connection.
    a_cmdseq_conn* cancel_on_wait = nullptr;
    int waits = 0;
    int cancels_sent = 0;
    std::vector<std::string> messages;
};
// The hooks are plain functions and ignore their cookie, so they reach the running test's record
// through this pointer. It is null outside a ServerRequests test, and both hooks then do nothing.
Hooks* g_hooks = nullptr;
// May run many times during one wait. It does not stop after its first cancel but adds up what
// i_cs_CancelRequest reports as sent, so the total shows whether repeated calls send anything
// more.
void wait_hook(void*) {
    if (g_hooks == nullptr) return;
    ++g_hooks->waits;
    if (g_hooks->cancel_on_wait != nullptr) {
        int sent = 0;
        (void)i_cs_CancelRequest(g_hooks->cancel_on_wait, &sent);
        g_hooks->cancels_sent += sent;
    }
}
// Records a message as type/code:text, for example 3/77:from the server. The text is taken by its
// length, without relying on a terminator.
void message_hook(void*, uint8_t type, int32_t code, uint16_t length, const char* text) {
    if (g_hooks != nullptr)
        g_hooks->messages.push_back(std::to_string(type) + "/" + std::to_string(code) + ":" + std::string(text, length));
}

class ServerRequests : public Connect {
protected:
    Hooks hooks;
    void SetUp() override {
        // The base has to set the client up first, because the hooks are installed in its
        // environment.
        Connect::SetUp();
        g_hooks = &hooks;
        i_cs_SetWaitHook(&env, wait_hook);
        i_cs_SetMessageHook(&env, message_hook);
    }
    void TearDown() override {
        // Cleared before the base takes the client down, so a hook called during that time finds
        // nothing to record into, and no pointer to this test's member outlives it.
        g_hooks = nullptr;
        Connect::TearDown();
    }
    // A failed connect is noted but does not stop the test, so callers check the pointer
    // themselves. The connection comes with the caller's reference, which disconnect() gives back.
    a_cmdseq_conn* open(wire::StandInServer& server, const std::string& name) {
        a_cmdseq_conn* conn = nullptr;
        EXPECT_EQ(connect("UID=DBA;PWD=sql;ENG=" + name + ";" + links(server.port()), &conn), CS_REQ_OK);
        return conn;
    }
};

TEST_F(ServerRequests, OptionsFilesAndIdentifiers) {
    // The database is created in the same temporary directory that the server is given for files,
    // where the file to delete is put as well.
    wire::StandInServer server({"-n", "reqs", "-zr-create", clean.dir.file("reqs.db"), "-zr-file-dir",
                                clean.dir.path()});
    ASSERT_TRUE(server.started());
    a_cmdseq_conn* conn = open(server, "reqs");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_set_option option{"blocking", nullptr, "off", 1};
    i_cs_StatusReset(&status, conn);
    EXPECT_EQ(i_cs_SetOption(conn, &status, &option), CS_REQ_OK);
    // A null value is a valid request of its own and must be accepted like a text.
    option.value = nullptr;
    EXPECT_EQ(i_cs_SetOption(conn, &status, &option), CS_REQ_OK);

    write_file(clean.dir.file("old.log"), "x");
    i_cs_StatusReset(&status, conn);
    EXPECT_EQ(i_cs_DeleteFile(conn, &status, clean.dir.file("old.log").c_str()), CS_REQ_OK);
    EXPECT_NE(access(clean.dir.file("old.log").c_str(), F_OK), 0);
    i_cs_StatusReset(&status, conn);
    // The file is gone by now, so deleting the same name again turns the success into the server's
    // error -602.
    EXPECT_EQ(i_cs_DeleteFile(conn, &status, clean.dir.file("old.log").c_str()), CS_REQ_ERROR);
    EXPECT_EQ(status.code, -602);

    i_cs_StatusReset(&status, conn);
    // The answer "yes, it needs quotes" arrives as a warning with its own code, and "no" as plain
    // success, so callers must not treat the warning as a failure.
    EXPECT_EQ(i_cs_NeedsQuotes(conn, &status, "9lives"), CS_REQ_WARNING);
    EXPECT_EQ(status.code, CS_CODE_NEEDS_QUOTES);
    i_cs_StatusReset(&status, conn);
    EXPECT_EQ(i_cs_NeedsQuotes(conn, &status, "plain_name"), CS_REQ_OK);
    EXPECT_EQ(status.code, 0);
    disconnect(conn);
}

TEST_F(ServerRequests, AServerMessageInTheMiddleOfAReplyReachesTheHook) {
    // The ping's message and the delete's message are set separately, the latter at position 1 of
    // its reply. The error is switched off, so the delete of a name that does not exist still
    // succeeds.
    wire::StandInServer server({"-n", "msgs", "-zr-reply", "ping.message=3,77,from the server", "-zr-reply",
                                "deletefile.message=1,5,halfway", "-zr-reply", "deletefile.message-at=1",
                                "-zr-reply", "deletefile.error=none"});
    ASSERT_TRUE(server.started());
    a_cmdseq_conn* conn = open(server, "msgs");
    ASSERT_NE(conn, nullptr);
    i_cs_StatusReset(&status, conn);
    EXPECT_EQ(i_cs_Ping(conn, &status), CS_REQ_OK);
    EXPECT_EQ(i_cs_DeleteFile(conn, &status, "whatever"), CS_REQ_OK);
    // Comparing the whole list shows that each message arrived once, in order, and did not disturb
    // the outcome of its request.
    EXPECT_EQ(hooks.messages, (std::vector<std::string>{"3/77:from the server", "1/5:halfway"}));
    disconnect(conn);
}

TEST_F(ServerRequests, AReplyCutByTheServerLosesTheConnectionOnce) {
    struct Case {
        const char* setting;
        int result;
    };
    // The final item arrived before the close and is read: the server ended
    // the connection. A reply cut short is a lost connection.
    for (const Case& c : {Case{"deletefile.close=1", CS_REQ_LOST}, Case{"deletefile.close=2", CS_REQ_LOST},
                          Case{"deletefile.end=1", CS_REQ_ENDED}}) {
        SCOPED_TRACE(c.setting);
        // The delete is set to answer with an error, but the loss or end of the connection takes
        // precedence in the result.
        wire::StandInServer server({"-n", "cut", "-zr-reply", c.setting, "-zr-reply", "deletefile.error=-1,42000"});
        ASSERT_TRUE(server.started());
        a_cmdseq_conn* conn = open(server, "cut");
        ASSERT_NE(conn, nullptr);
        i_cs_StatusReset(&status, conn);
        EXPECT_EQ(i_cs_DeleteFile(conn, &status, "x"), c.result);
        // The failing request itself takes the connection down: the flag goes and the connection's
        // own reference is given back, bringing the count from 2 to 1.
        EXPECT_FALSE(conn->flags & CS_CONN_CONNECTED);
        EXPECT_EQ(conn->count, 1);  // the caller's own
        EXPECT_LT(status.code, 0);
        // Disconnecting afterwards only reports the loss. The count must stay at 1, since a second
        // release here would free the object under the caller.
        EXPECT_EQ(i_cs_Disconnect(conn, &status), CS_REQ_LOST);
        EXPECT_EQ(conn->count, 1);
        conn->release();
    }
}

TEST_F(ServerRequests, ACancelFromTheWaitHook) {
    struct Case {
        const char* mode;
        const char* delay;
    };
    // Acknowledged at once, after the whole reply, and held back.
    for (const Case& c : {Case{"cancel=ack", "setoption.delay=3000"}, Case{"cancel=late", "setoption.delay=300"},
                          Case{"cancel.delay=300", "setoption.delay=3000"}}) {
        SCOPED_TRACE(c.mode);
        // The long delay of 3000 leaves time for the cancel to overtake the reply. In the late
        // mode the reply is sent whole before the acknowledgement, so a delay of 300 is enough to
        // make the client wait.
        wire::StandInServer server({"-n", "cancel", "-zr-reply", c.mode, "-zr-reply", c.delay});
        ASSERT_TRUE(server.started());
        a_cmdseq_conn* conn = open(server, "cancel");
        ASSERT_NE(conn, nullptr);
        // The record is emptied in place, so g_hooks stays valid and the counts of the case before
        // are gone.
        hooks = Hooks{};
        // Set only after the connection is open, so the waits of the connect itself are not
        // cancelled.
        hooks.cancel_on_wait = conn;
        a_cmdseq_set_option option{"blocking", nullptr, "on", 0};
        i_cs_StatusReset(&status, conn);
        // Whichever way the acknowledgement arrives, the caller sees the same result and code,
        // even when the complete reply came first.
        EXPECT_EQ(i_cs_SetOption(conn, &status, &option), CS_REQ_INTERRUPTED);
        EXPECT_EQ(status.code, -299);
        // The hook may have run several times during the wait, but only one cancel may go out for
        // a request.
        EXPECT_EQ(hooks.cancels_sent, 1);
        EXPECT_TRUE(server.wait_for_log("c1 cancel"));
        // Without this the ping below would be cancelled by the hook as soon as it waited.
        hooks.cancel_on_wait = nullptr;
        // The connection carries on.
        i_cs_StatusReset(&status, conn);
        // A reply or acknowledgement left unread by the cancelled request would be taken for the
        // ping's answer here.
        EXPECT_EQ(i_cs_Ping(conn, &status), CS_REQ_OK);
        disconnect(conn);
    }
}

}  // namespace

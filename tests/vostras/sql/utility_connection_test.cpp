// The utility connection (vostras/utility_connection.h): its connection
// string, and against an engine the client starts through START (a fenro9
// wrapper first on PATH, shared memory in the test's own folder), the
// connect, queries and statements, the reports (-134 once in a row, -302
// and -299 never, warnings), the server's messages, and the engine's own
// stop when the tool disconnects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/vostras/callback_log.h"
#include "tests/vostras/sql/engine_wrapper.h"
#include "vostra9.h"
#include "vostras/utility_connection.h"

namespace {

using esqltest::Sandbox;
using vostras_test::CallbackLog;
using vostras_test::record_text;

std::vector<std::string> g_messages;
int record_message(const char* text) {
    g_messages.push_back(text != nullptr ? text : "(null)");
    return 0;
}

struct Tools {
    ToolInitParms parms{record_text};
    Tools() { EXPECT_EQ(VostrasInit(&parms), TOOL_OK); }
    ~Tools() { VostrasFini(&parms); }
};

TEST(UtilityConnectString, BuiltAsTheToolsNeedIt) {
    const std::string head = "UID=DBA;PWD=KWT;AUTOSTOP=yes;DBN=utility_db;ENG=";
    const struct {
        const char* tool;
        const char* start;
        uint32_t page_size;
        std::string text;
    } cases[] = {
        {"ulvane", nullptr, 1024, head + "ulvane_engine;START=fenro9 -gp 1024"},
        {"ulvane", nullptr, 4096, head + "ulvane_engine;START=fenro9 -gp 4096 -c 10M"},
        {"corsib", nullptr, 2048, head + "corsib_engine;START=fenro9 -gp 2048 -c 10M"},
        {"posket", nullptr, 2047, head + "posket_engine;START=fenro9 -gp 2047"},
        {"marneth", nullptr, 512,
         head + "marneth_engine;START=fenro9 -gp 512;LINKS=SharedMemory;IGNORESQLCONNECT=YES"},
        {"ulvane", "fenro9 -n other -gp 8192", 0, head + "ulvane_engine;START=fenro9 -n other -gp 8192"},
    };
    for (const auto& k : cases) {
        char buffer[512];
        EXPECT_EQ(BuildUtilityConnectString(nullptr, buffer, sizeof buffer, k.tool, k.start, k.page_size), 1);
        EXPECT_EQ(std::string(buffer), k.text) << k.tool << " " << k.page_size;
        // Exactly the room it needs, and one byte less.
        std::vector<char> exact(k.text.size() + 1);
        EXPECT_EQ(BuildUtilityConnectString(nullptr, exact.data(), exact.size(), k.tool, k.start, k.page_size), 1);
        EXPECT_EQ(std::string(exact.data()), k.text);
        std::vector<char> short_by_one(k.text.size(), 'z');
        EXPECT_EQ(BuildUtilityConnectString(nullptr, short_by_one.data(), short_by_one.size(), k.tool, k.start,
                                            k.page_size),
                  0);
        EXPECT_EQ(short_by_one[0], '\0') << "an empty text, never a cut one";
    }
    char tiny[1] = {'z'};
    EXPECT_EQ(BuildUtilityConnectString(nullptr, tiny, 0, "ulvane", nullptr, 1024), 0);
    EXPECT_EQ(tiny[0], 'z') << "no room, nothing written";
}

TEST(UtilityConnectString, StartLineCannotAddKeywords) {
    // Each start line must come back as the one start line, with every
    // other keyword of the string as it was built.
    const char* lines[] = {
        "fenro9 -gp 4096;UID=intruder;PWD=x",
        "fenro9 -n 'quoted name' -gp 4096",
        "fenro9 -gp 4096';DBN=elsewhere",
        "fenro9 \"-n\";ENG=other",
    };
    for (const char* line : lines) {
        char buffer[512];
        ASSERT_EQ(BuildUtilityConnectString(nullptr, buffer, sizeof buffer, "ulvane", line, 4096), 1) << line;
        a_db_string_parms parms{};
        ASSERT_EQ(db_parse_string_parms(buffer, &parms), 1) << buffer;
        std::vector<std::string> values;
        int set = 0;
        for (uint16_t i = 0; i < parms.count; ++i)
            if (parms.values[i] != nullptr && parms.values[i][0] != '\0') {
                ++set;
                values.push_back(parms.values[i]);
            }
        db_free_string_parms(&parms);
        // UID, PWD, AUTOSTOP, DBN, ENG and START: nothing more.
        EXPECT_EQ(set, 6) << buffer;
        EXPECT_NE(std::find(values.begin(), values.end(), std::string(line)), values.end()) << buffer;
        EXPECT_NE(std::find(values.begin(), values.end(), std::string("ulvane_engine")), values.end()) << buffer;
        EXPECT_EQ(std::find(values.begin(), values.end(), std::string("intruder")), values.end()) << buffer;
    }
}

struct Utility : ::testing::Test {
    Sandbox sandbox;
    Tools tools;
};

// Every step that needs a started engine shares this one start. CTest runs
// each test in a process of its own; run together in one process after
// other tests' sandboxes, the engine the client starts cannot make its
// shared-memory area ("in use or cannot be made"), which is left as found.
TEST_F(Utility, ConnectStartsTheEngineReportsAndStopsWithTheDisconnect) {
    tooltest::EngineWrapper engine(
        "match twice_134\nerror=-134,0AQ52,Feature not available\n"
        "match other_fail\nerror=-131,42W04,Syntax error here\n"
        "match interrupted\nerror=-302,WI005,Interrupted\n"
        "match cancelled\nerror=-299,57014,Statement interrupted by user\n"
        "match warns\nerror=109,01W09,Null value eliminated\n"
        "match tells\nok\nmessage=1,0,engine says hello\n");
    UtilityConnection c;
    UtilityConnectionInit2(&c, record_text, record_message);
    char text[512];
    ASSERT_EQ(BuildUtilityConnectString(&c, text, sizeof text, kUtilityToolExpand, nullptr, 4096), 1);
    CallbackLog log;
    ASSERT_EQ(UtilityConnect(&c, text), 1) << c.ca.code << " " << log.only() << " " << engine.errors();
    ASSERT_EQ(engine.starts().size(), 1u);
    EXPECT_NE(engine.starts()[0].find("-gp 4096 -c 10M"), std::string::npos) << engine.starts()[0];
    EXPECT_EQ(UtilityConnect(&c, text), 0) << "already connected";

    uint32_t value = 0;
    EXPECT_EQ(UtilityQueryInt(&c, "select db_property('PageSize')", &value, 1), 1) << c.ca.code;
    EXPECT_EQ(value, 4096u);
    EXPECT_EQ(UtilityExecute(&c, "create table made(a int)", 1), 1) << c.ca.code;
    EXPECT_EQ(UtilityExecute(&c, "insert into made values (7)", 1), 1) << c.ca.code;
    EXPECT_EQ(UtilityQueryInt(&c, "select a from made", &value, 1), 1);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(log.calls(), 0u);
    value = 99;
    EXPECT_EQ(UtilityQueryInt(&c, "select a from made where a = 0", &value, 0), 0) << "no row";
    EXPECT_EQ(value, 99u);
    EXPECT_EQ(log.calls(), 0u) << "not asked to report";
    // Asked to, the warning of no row is told as a warning.
    EXPECT_EQ(UtilityQueryInt(&c, "select a from made where a = 0", &value, 1), 0);
    ASSERT_EQ(log.calls(), 1u);
    EXPECT_EQ(log.only().rfind("Server warning: ", 0), 0u) << log.only();

    const struct {
        const char* statement;
        int result;
        const char* report;  // "" none
    } steps[] = {
        {"twice_134", 0, "SQL error (-134): Feature not available"},
        {"twice_134", 0, ""},
        {"other_fail", 0, "SQL error (-131): Syntax error here"},
        {"twice_134", 0, "SQL error (-134): Feature not available"},
        {"interrupted", 0, ""},
        {"cancelled", 0, ""},
        {"warns", 1, "Server warning: Null value eliminated"},
        {"twice_134", 0, "SQL error (-134): Feature not available"},
    };
    for (const auto& s : steps) {
        CallbackLog step_log;
        EXPECT_EQ(UtilityExecute(&c, s.statement, 1), s.result) << s.statement;
        EXPECT_EQ(step_log.calls(), s.report[0] != '\0' ? 1u : 0u) << s.statement << " " << step_log.only();
        if (s.report[0] != '\0') {
            EXPECT_EQ(step_log.only(), s.report);
        }
        if (std::string(s.statement) == "interrupted") {
            EXPECT_EQ(c.ca.code, -299);
        }
    }
    {
        CallbackLog quiet_log;
        EXPECT_EQ(UtilityExecute(&c, "other_fail", 0), 0);
        EXPECT_EQ(quiet_log.calls(), 0u) << "not asked to report";
    }
    // The server's message reaches the message callback as a text.
    g_messages.clear();
    EXPECT_EQ(UtilityExecute(&c, "tells", 1), 1);
    EXPECT_EQ(g_messages, std::vector<std::string>{"engine says hello"});

    // A second connection without a message callback, on the running
    // engine: its messages go nowhere; a wrong password is reported.
    UtilityConnection quiet;
    UtilityConnectionInit(&quiet, record_text);
    ASSERT_EQ(UtilityConnect(&quiet, text), 1) << quiet.ca.code;
    {
        CallbackLog quiet_log;
        g_messages.clear();
        EXPECT_EQ(UtilityExecute(&quiet, "tells", 1), 1);
        EXPECT_TRUE(g_messages.empty());
        EXPECT_EQ(quiet_log.calls(), 0u);
    }
    UtilityConnection refused;
    UtilityConnectionInit(&refused, record_text);
    {
        CallbackLog refused_log;
        std::string wrong = text;
        wrong.replace(wrong.find("PWD=KWT"), 7, "PWD=nope");
        EXPECT_EQ(UtilityConnect(&refused, wrong.c_str()), 0);
        EXPECT_FALSE(refused.connected);
        EXPECT_EQ(refused.ca.code, -103);
        ASSERT_EQ(refused_log.calls(), 1u);
        EXPECT_EQ(refused_log.only().rfind("SQL error (-103): ", 0), 0u) << refused_log.only();
    }
    UtilityConnectionDestroy(&refused, 0);
    EXPECT_EQ(engine.starts().size(), 1u) << "found running, not started again";

    UtilityConnectionDestroy(&quiet, 0);
    UtilityDisconnect(&c);
    EXPECT_FALSE(c.connected);
    EXPECT_TRUE(tooltest::EngineWrapper::ends(engine.pids()[0])) << "the engine stops itself";
    uint32_t none = 0;
    EXPECT_EQ(UtilityQueryInt(&c, "select 1", &none, 1), 0) << "not connected";
    UtilityConnectionDestroy(&c, 0);
    EXPECT_FALSE(c.initialised);

    UtilityConnection* heap = UtilityConnectionNew();
    ASSERT_NE(heap, nullptr);
    UtilityConnectionInit(heap, record_text);
    UtilityConnectionDestroy(heap, 1);
}

}  // namespace

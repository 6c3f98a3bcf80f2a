// The client debug log against real files: the line layout at a fixed clock,
// files shared by absolute path (one header), reopened after the last holder
// went, the debug-message hook, the rule that turns debugging on, a file
// that cannot be opened, long formatted lines, masked connection texts and
// the environment-wide writer to every log and standard output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cmdseq/cs_debug_log.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_status.h"
#include "tests/support/fixed_clock.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/support/test_util.h"
#include "utils/ut_keywords.h"
#include "utils/ut_msg.h"
#include "utils/ut_str.h"

using testing_util::FixedClock;
using testing_util::Capture;
using testing_util::read_file;
using testing_util::ScopedEnv;
using testing_util::TempDir;
using testing_util::write_file;

namespace {

// Tuesday 5 March 2024, 09:07:03 UTC.
constexpr int64_t kNow = 1709629623;
const char kHeader[] = "\nTue Mar 05 2024 09:07:03\n";

// Time zone for the test's stamps, restored after.
class UtcZone {
public:
    UtcZone() : tz_("TZ", "UTC") { tzset(); }
    ~UtcZone() { tzset(); }

private:
    ScopedEnv tz_;
};

struct HookCall {
    void* cookie;
    std::string text;
};
std::vector<HookCall> g_hook_calls;
void debug_hook(void* cookie, const char* text) { g_hook_calls.push_back({cookie, text}); }

// An environment with its log list (and, when asked, the shipped English
// messages), in a working directory of its own.
class DebugLog : public ::testing::Test {
protected:
    TempDir dir;
    UtcZone zone;
    FixedClock clock{kNow};
    a_cmdseq_env env;
    a_cmdseq_log_list* list = nullptr;
    char old_cwd[4096] = {};

    void SetUp() override {
        g_hook_calls.clear();
        list = new a_cmdseq_log_list;
        list->env = &env;
        env.open_log_files = list;
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override {
        // Every holder released its file: the list is empty again.
        EXPECT_FALSE(list->head.isLinked());
        delete list;
        delete env.messages;
        EXPECT_EQ(chdir(old_cwd), 0);
    }

    void open_messages() {
        ScopedEnv qndir{"QNDIR", nullptr}, qerna9{"QERNA9", nullptr}, qerna{"QERNA", nullptr};
        ScopedEnv palvex{"PALVEX", nullptr}, ld{"LD_LIBRARY_PATH", nullptr}, cs{"QNCHARSET", "utf8"};
        env.messages = new UTMsgResources(nullptr);
        ASSERT_EQ(ut_msg_open(env.messages, "en", 0, 0), UT_MSG_LOADED);
    }

    // An attribute from a connection string.
    a_cmdseq_conn_attrib* attrib(const char* text, const a_cmdseq_status* status = nullptr) {
        a_cs_parms parms{};
        EXPECT_EQ(i_cs_ParseConnString(text, &parms), 0) << text;
        a_cmdseq_conn_attrib* a = i_cs_NewConnAttrib(&parms, &env, status);
        i_cs_FreeParms(&parms);
        return a;
    }
};

TEST_F(DebugLog, LinesCarryTheTimeAndTheConnectionNumber) {
    a_cmdseq_conn_attrib* a = attrib("LogFile=client.log");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->debug, 1);
    const struct {
        uint32_t number;
        const char* text;
        const char* line;
    } cases[] = {
        {0, "before the reply", "09:07:03 before the reply\n"},
        {7, "connection seven", "09:07:03 [    7] connection seven\n"},
        {123456, "wide", "09:07:03 [123456] wide\n"},
        {7, "ends in a newline\n", "09:07:03 [    7] ends in a newline\n"},
        {0, "", "09:07:03 \n"},
    };
    std::string expected = kHeader;
    for (const auto& c : cases) {
        a->connection_number = c.number;
        EXPECT_EQ(i_cs_WriteLogLine(a, c.text), 1);
        expected += c.line;
    }
    EXPECT_EQ(read_file(dir.file("client.log")), expected);
    struct stat st;
    ASSERT_EQ(stat(dir.file("client.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    i_cs_ReleaseConnAttrib(a);
}

TEST_F(DebugLog, OneFileReachedByTwoPathsIsSharedWithOneHeader) {
    ASSERT_EQ(mkdir("sub", 0700), 0);
    a_cmdseq_conn_attrib* a = attrib("LogFile=shared.log");
    a_cmdseq_conn_attrib* b = attrib("LogFile=./sub/..//shared.log");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->log_file, b->log_file);
    EXPECT_EQ(a->log_file->count, 2);
    EXPECT_EQ(std::string(a->log_file->name), dir.file("shared.log"));
    a->connection_number = 1;
    b->connection_number = 2;
    i_cs_LogMessage(a, "from a");
    i_cs_LogMessage(b, "from b");
    EXPECT_EQ(read_file(dir.file("shared.log")),
              std::string(kHeader) + "09:07:03 [    1] from a\n09:07:03 [    2] from b\n");

    // When the last holder goes the file closes; the next connection that
    // names it opens it again, appending with a new header.
    i_cs_ReleaseConnAttrib(a);
    i_cs_ReleaseConnAttrib(b);
    EXPECT_FALSE(list->head.isLinked());
    clock.set(kNow + 60);
    a_cmdseq_conn_attrib* c = attrib("LOG=shared.log");
    ASSERT_NE(c, nullptr);
    i_cs_LogMessage(c, "again");
    EXPECT_EQ(read_file(dir.file("shared.log")),
              std::string(kHeader) + "09:07:03 [    1] from a\n09:07:03 [    2] from b\n" +
                  "\nTue Mar 05 2024 09:08:03\n09:08:03 again\n");
    i_cs_ReleaseConnAttrib(c);
}

TEST_F(DebugLog, DifferentFilesGetTheirOwnLines) {
    a_cmdseq_conn_attrib* a = attrib("LogFile=one.log");
    a_cmdseq_conn_attrib* b = attrib("LogFile=two.log");
    i_cs_LogMessage(a, "1");
    i_cs_LogMessage(b, "2");
    EXPECT_EQ(read_file(dir.file("one.log")), std::string(kHeader) + "09:07:03 1\n");
    EXPECT_EQ(read_file(dir.file("two.log")), std::string(kHeader) + "09:07:03 2\n");
    i_cs_ReleaseConnAttrib(a);
    i_cs_ReleaseConnAttrib(b);
}

// Debug and LogFile as the parser leaves them, and as raw words in a set
// built by other means: the parser's yes words turn debugging on.
TEST_F(DebugLog, WhatTurnsDebuggingOn) {
    const struct {
        const char* text;
        int debug;
    } parsed[] = {
        {"", 0},           {"Debug=YES", 1}, {"Debug=yes", 1}, {"DBG=1", 1},   {"DBG=on", 1},
        {"DBG=true", 1},   {"Debug=NO", 0},  {"DBG=0", 0},     {"DBG=off", 0}, {"LOG=x.log;DBG=no", 1},
        {"UID=dba", 0},
    };
    for (const auto& c : parsed) {
        a_cmdseq_conn_attrib* a = attrib(c.text);
        ASSERT_NE(a, nullptr) << c.text;
        EXPECT_EQ(a->debug, c.debug) << c.text;
        EXPECT_EQ(i_cs_DebugOn(a), c.debug) << c.text;
        i_cs_ReleaseConnAttrib(a);
    }
    for (const char* raw : {"1", "Yes", "ON", "true"}) {
        a_cs_parms parms{};
        ASSERT_TRUE(i_cs_AllocParms(&parms, CS_CONN_ROWS));
        parms.values[15] = ut_strdup(raw);
        a_cmdseq_conn_attrib* a = i_cs_NewConnAttrib(&parms, &env, nullptr);
        EXPECT_EQ(a->debug, 1) << raw;
        EXPECT_EQ(a->log_file, nullptr);
        i_cs_ReleaseConnAttrib(a);
        i_cs_FreeParms(&parms);
    }
    a_cmdseq_conn_attrib* none = i_cs_NewConnAttrib(nullptr, &env, nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->debug, 0);
    i_cs_ReleaseConnAttrib(none);

    EXPECT_EQ(i_cs_DebugOn(nullptr), 0);
    a_cmdseq_conn_attrib* empty = i_cs_NewEmptyConnAttrib();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->env, nullptr);
    EXPECT_EQ(i_cs_DebugOn(empty), 0);
    EXPECT_EQ(i_cs_WriteLogLine(empty, "nowhere"), 0);
    i_cs_ReleaseConnAttrib(empty);
}

TEST_F(DebugLog, TheHookGetsEveryLineWithTheStatusOwner) {
    int sqlca_stand_in = 0;
    a_cmdseq_status status;
    i_cs_StatusInit(&env, &status, &sqlca_stand_in);
    a_cmdseq_conn_attrib* a = attrib("Debug=YES", &status);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->hook_cookie, &sqlca_stand_in);

    // Debugging on without a file: lines reach only the hook.
    EXPECT_EQ(i_cs_LogMessage(a, "no hook yet"), 0);
    env.debug_message_hook = debug_hook;
    EXPECT_EQ(i_cs_LogMessage(a, "to the hook"), 0);
    ASSERT_EQ(g_hook_calls.size(), 1u);
    EXPECT_EQ(g_hook_calls[0].cookie, &sqlca_stand_in);
    EXPECT_EQ(g_hook_calls[0].text, "to the hook");

    // With the hook set a connection without its own debug flag logs too.
    a_cmdseq_conn_attrib* quiet = attrib("UID=dba");
    EXPECT_EQ(i_cs_DebugOn(quiet), 1);
    env.debug_message_hook = nullptr;
    EXPECT_EQ(i_cs_DebugOn(quiet), 0);
    i_cs_LogMessage(nullptr, "ignored");
    i_cs_ReleaseConnAttrib(quiet);
    i_cs_ReleaseConnAttrib(a);
    i_cs_StatusFreeParms(&status);
}

TEST_F(DebugLog, AnUnwritableFileGivesItsMessageForEveryLineUntilItOpens) {
    open_messages();
    write_file(dir.file("blocker"), "a file, not a directory");
    a_cmdseq_conn_attrib* a = attrib("LogFile=blocker/client.log");
    ASSERT_NE(a, nullptr);
    env.debug_message_hook = debug_hook;
    std::string err;
    {
        Capture capture(2, dir.file("stderr.txt"));
        EXPECT_EQ(i_cs_LogMessage(a, "lost one"), 0);
        EXPECT_EQ(a->log_file->descriptor, CS_LOG_OPEN_FAILED);
        EXPECT_EQ(i_cs_LogMessage(a, "lost two"), 0);
        err = capture.text();
    }
    const std::string message =
        "Cannot open the debug log file \"" + dir.file("blocker/client.log") + "\": Not a directory\n";
    EXPECT_EQ(err, message + message);
    // The hook still saw both lines; the connection goes on.
    ASSERT_EQ(g_hook_calls.size(), 2u);

    // Once the file can be made, the next line opens it.
    ASSERT_EQ(unlink(dir.file("blocker").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("blocker").c_str(), 0700), 0);
    EXPECT_EQ(i_cs_LogMessage(a, "kept"), 1);
    EXPECT_EQ(read_file(dir.file("blocker/client.log")), std::string(kHeader) + "09:07:03 kept\n");
    env.debug_message_hook = nullptr;
    i_cs_ReleaseConnAttrib(a);
}

TEST_F(DebugLog, NewlinesAreAddedWhereThereIsRoom) {
    a_cmdseq_conn_attrib* a = attrib("LogFile=nl.log");
    env.debug_message_hook = debug_hook;
    char room[16] = "short";
    i_cs_LogMessageNl(a, room, sizeof room);
    EXPECT_STREQ(room, "short\n");
    char full[6] = "exact";  // size - 1 characters: left alone
    i_cs_LogMessageNl(a, full, sizeof full);
    EXPECT_STREQ(full, "exact");
    char empty[4] = "";
    i_cs_LogMessageNl(a, empty, sizeof empty);
    EXPECT_STREQ(empty, "\n");
    ASSERT_EQ(g_hook_calls.size(), 3u);
    EXPECT_EQ(g_hook_calls[0].text, "short\n");
    EXPECT_EQ(g_hook_calls[1].text, "exact");
    EXPECT_EQ(read_file(dir.file("nl.log")),
              std::string(kHeader) + "09:07:03 short\n09:07:03 exact\n09:07:03 \n");
    env.debug_message_hook = nullptr;
    i_cs_ReleaseConnAttrib(a);
}

TEST_F(DebugLog, FormattedLinesAreNeverCut) {
    a_cmdseq_conn_attrib* a = attrib("LogFile=long.log");
    const std::string long_text(3000, 'x');
    i_cs_LogPrintf(a, "%s|%d", long_text.c_str(), 42);
    i_cs_LogPrintf(a, "%s", "short");
    i_cs_LogPrintf(nullptr, "%s", long_text.c_str());
    EXPECT_EQ(read_file(dir.file("long.log")),
              std::string(kHeader) + "09:07:03 " + long_text + "|42\n09:07:03 short\n");
    i_cs_ReleaseConnAttrib(a);
}

TEST_F(DebugLog, ConnectionTextsAreLoggedWithEveryPasswordMasked) {
    a_cmdseq_conn_attrib* a = attrib("LogFile=conn.log");
    env.debug_message_hook = debug_hook;
    // No texts loaded: the masked connection text alone.
    i_cs_LogConnText(a, 8463, "UID=dba;PWD=secret1;password=secret2;ENP=secret3;DBKEY=secret4");
    const std::string log = read_file(dir.file("conn.log"));
    for (const char* secret : {"secret1", "secret2", "secret3", "secret4"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        for (const HookCall& c : g_hook_calls) EXPECT_EQ(c.text.find(secret), std::string::npos);
    }
    EXPECT_NE(log.find("UID=dba;PWD=********"), std::string::npos) << log;
    // Nothing is written for a connection that does not log.
    a_cmdseq_conn_attrib* quiet = i_cs_NewEmptyConnAttrib();
    i_cs_LogConnText(quiet, 8463, "PWD=x");
    i_cs_ReleaseConnAttrib(quiet);
    env.debug_message_hook = nullptr;
    i_cs_ReleaseConnAttrib(a);
}

TEST_F(DebugLog, TheEnvironmentWideWriterReachesEveryLogAndStandardOutput) {
    write_file(dir.file("blocker"), "");
    a_cmdseq_conn_attrib* a = attrib("LogFile=a.log");
    a_cmdseq_conn_attrib* b = attrib("LogFile=b.log");
    a_cmdseq_conn_attrib* bad = attrib("LogFile=blocker/c.log");
    a->connection_number = 9;
    env.debug_message_hook = debug_hook;
    std::string out, err;
    {
        Capture e(2, dir.file("stderr.txt"));
        {
            Capture o(1, dir.file("stdout.txt"));
            i_cs_LogToAll(list, "to everyone");
            i_cs_LogToAll(list, "ends\n");
            out = o.text();
        }
        err = e.text();
    }
    EXPECT_EQ(out, "to everyone\nends\n");
    EXPECT_EQ(err, "");  // the unopenable file is passed over quietly
    const std::string lines = std::string(kHeader) + "09:07:03 to everyone\n09:07:03 ends\n";
    EXPECT_EQ(read_file(dir.file("a.log")), lines);
    EXPECT_EQ(read_file(dir.file("b.log")), lines);
    EXPECT_TRUE(g_hook_calls.empty());
    {
        Capture o(1, dir.file("stdout.txt"));
        i_cs_LogToAll(nullptr, "only the console");
        EXPECT_EQ(o.text(), "only the console\n");
    }
    env.debug_message_hook = nullptr;
    i_cs_ReleaseConnAttrib(a);
    i_cs_ReleaseConnAttrib(b);
    i_cs_ReleaseConnAttrib(bad);
}

TEST_F(DebugLog, SetLogFileMovesAnAttributeBetweenFiles) {
    a_cmdseq_conn_attrib* a = i_cs_NewEmptyConnAttrib();
    ASSERT_TRUE(i_cs_SetLogFile(a, &env, "first.log"));
    EXPECT_EQ(a->env, &env);
    i_cs_WriteLogLine(a, "1");
    ASSERT_TRUE(i_cs_SetLogFile(a, &env, "second.log"));
    EXPECT_EQ(list->head.next, static_cast<c_utils_link*>(a->log_file));
    EXPECT_EQ(list->head.prev, list->head.next);  // the first file went
    i_cs_WriteLogLine(a, "2");
    EXPECT_EQ(i_cs_SetLogFile(a, &env, nullptr), 1);
    EXPECT_EQ(a->log_file, nullptr);
    EXPECT_EQ(read_file(dir.file("first.log")), std::string(kHeader) + "09:07:03 1\n");
    EXPECT_EQ(read_file(dir.file("second.log")), std::string(kHeader) + "09:07:03 2\n");
    i_cs_ReleaseConnAttrib(a);
}

// Every allocation of a new attribute with a new log file failed in turn:
// NULL and nothing left behind, until it succeeds.
TEST_F(DebugLog, ExhaustedMemoryGivesNoAttributeAndLeavesNothing) {
    a_cs_parms parms{};
    ASSERT_EQ(i_cs_ParseConnString("LogFile=mem.log", &parms), 0);
    a_cmdseq_conn_attrib* a = nullptr;
    for (int at = 1; a == nullptr; ++at) {
        bool reached;
        {
            cmdseq_test::FailAt fail(at);
            a = i_cs_NewConnAttrib(&parms, &env, nullptr);
            reached = fail.reached();
        }
        if (a == nullptr) {
            EXPECT_TRUE(reached);
            EXPECT_FALSE(list->head.isLinked()) << at;
        }
    }
    ASSERT_NE(a, nullptr);
    i_cs_ReleaseConnAttrib(a);
    i_cs_FreeParms(&parms);
}

}  // namespace

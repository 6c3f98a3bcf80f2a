// The client environment and the connection object: the environment built
// from the shipped language file and torn down with nothing left (also with
// each of its allocations failing in turn), the stream layer started on
// demand with this layer's callbacks and signal handlers and stopped again,
// the hooks, the out-of-memory handler and the low-memory hook that reaches
// it, in-band server messages; and a connection over a real session to the
// stand-in server: made, counted, used through the wait loop (woken by
// SIGIO, calling the wait hook with the cookie, serving a server message),
// dropped and destroyed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_debug_log.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_notifier.h"
#include "cmdseq/cs_row_cache.h"
#include "cmdseq/cs_status.h"
#include "esql/esql_memory.h"
#include "strm/strm_appconnect.h"
#include "strm/strm_client_name.h"
#include "strm/strm_env.h"
#include "strm/strm_pres.h"
#include "strm/strm_sconn.h"
#include "strm/strm_session.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"
#include "utils/ut_charset_context.h"
#include "utils/ut_collation.h"
#include "utils/ut_dtnames.h"
#include "utils/ut_keywords.h"
#include "utils/ut_msg.h"

// The weak reference lets the program link without the leak checker: its address is then null, so
// callers compare it with nullptr before calling. A non-zero return means that leaks were found.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

using testing_util::Capture;
using testing_util::read_file;
using testing_util::ScopedEnv;
using testing_util::TempDir;
using testing_util::write_file;

namespace {

using Clock = std::chrono::steady_clock;
int64_t ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Passing a null new action makes sigaction report the current handler and change nothing.
void (*handler_of(int sig))(int) {
    struct sigaction a;
    sigaction(sig, nullptr, &a);
    return a.sa_handler;
}

// The machine's own settings kept out: the shipped English file found from
// the program's folder, UTF-8, the IPC area, the home and the working
// directory in a temporary folder; SIGALRM and SIGIO put back after.
class ClientEnv : public ::testing::Test {
protected:
    // Declared before the settings below because home and qntmp read its path while they are
    // constructed. Members are destroyed in reverse order, so the variables are put back before
    // the folder object goes.
    TempDir dir;
    ScopedEnv qndir{"QNDIR", nullptr}, qerna9{"QERNA9", nullptr}, qerna{"QERNA", nullptr};
    ScopedEnv palvex{"PALVEX", nullptr}, ld{"LD_LIBRARY_PATH", nullptr};
    ScopedEnv charset{"QNCHARSET", "utf8"}, lang{"QNLANG", "en"};
    ScopedEnv home{"HOME", dir.path().c_str()}, qntmp{"QNTMP", dir.path().c_str()};
    ScopedEnv odbcini{"ODBCINI", nullptr}, odbc_ini{"ODBC_INI", nullptr};
    struct sigaction saved_alarm, saved_io;
    char old_cwd[4096] = {};
    a_cmdseq_env env;

    void SetUp() override {
        // The present dispositions are saved first and then set to the default, so a test that
        // finds something other than SIG_DFL knows that the code under test installed it.
        sigaction(SIGALRM, nullptr, &saved_alarm);
        sigaction(SIGIO, nullptr, &saved_io);
        signal(SIGALRM, SIG_DFL);
        signal(SIGIO, SIG_DFL);
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        // Log names without a folder, such as "streams.log" or "oom.log", land in the temporary
        // folder because of this change of directory, and the tests read them back from there.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override {
        // Runs after every test, also after those that tore the environment down themselves; a
        // repeated teardown returns 0. It has to come before the handlers are restored, because
        // stopping the streams sets SIGALRM and SIGIO to SIG_IGN and would overwrite the saved
        // ones.
        EXPECT_EQ(i_cs_EnvFini(&env), 0);
        StrmFreeClientName();
        sigaction(SIGALRM, &saved_alarm, nullptr);
        sigaction(SIGIO, &saved_io, nullptr);
        EXPECT_EQ(chdir(old_cwd), 0);
    }
    // The API kind is set after the build because i_cs_EnvInit does not need it, while
    // i_cs_EnvStartStreams does and refuses CS_API_NONE. A failed ASSERT in here returns from this
    // helper alone; the calling test goes on.
    void build(int32_t api = CS_API_ESQL) {
        ASSERT_EQ(i_cs_EnvInit(&env), CS_ENV_OK);
        env.api_kind = api;
    }
    // The buffer starts as an empty string, so a lookup that writes nothing yields "" instead of
    // stray bytes.
    std::string message(int32_t id) {
        char text[UT_MSG_TEXT_SIZE] = "";
        ut_msg_get_text(env.messages, id, text, sizeof text);
        return text;
    }
};

TEST_F(ClientEnv, IsBuiltAndTornDownWithNothingLeft) {
    build();
    EXPECT_EQ(i_cs_ProcessEnv(), &env);
    EXPECT_EQ(env.prefetch_budget, 65536u);
    EXPECT_EQ(env.prefetch_in_use, 0u);
    EXPECT_EQ(env.streams, nullptr);
    EXPECT_EQ(env.notifier, nullptr);
    EXPECT_STREQ(env.client_charset, "utf8");
    EXPECT_STREQ(env.client_language, "en");
    ASSERT_NE(env.process_record, nullptr);
    EXPECT_EQ(*env.process_record, getpid());
    ASSERT_NE(env.open_log_files, nullptr);
    EXPECT_FALSE(env.open_log_files->head.isLinked());
    EXPECT_EQ(env.open_log_files->env, &env);
    ASSERT_NE(env.charset_context, nullptr);
    ASSERT_NE(env.collation, nullptr);
    ASSERT_NE(env.date_names, nullptr);
    // The long day names count from Sunday at 0, so offset 2 is Tuesday.
    EXPECT_STREQ(env.date_names->loaded[UT_DT_LONG_DAYS + 2], "Tuesday");
    EXPECT_EQ(message(10289), "The client ran out of memory; spare buffers are being released");
    // SQL type numbers can be negative, so the table is indexed by type plus a bias; this range
    // needs a bias of at least 30. Seven types are marked, and every other slot between -30 and
    // 100 has to be 0.
    for (int type = -30; type <= 100; ++type) {
        const bool marked = type == -21 || type == -4 || type == -2 || type == -1 || type == 1 || type == 9 ||
                            type == 12;
        EXPECT_EQ(cmdseq_type_flags[type + CS_TYPE_FLAGS_BIAS], marked ? 1 : 0) << type;
    }

    // The teardown sets each pointer it gives up to null, which is what lets a later call, here or
    // in TearDown, pass over it.
    EXPECT_EQ(i_cs_EnvFini(&env), 0);
    EXPECT_EQ(env.open_log_files, nullptr);
    EXPECT_EQ(env.messages, nullptr);
    EXPECT_EQ(env.charset_context, nullptr);
    EXPECT_EQ(env.collation, nullptr);
    EXPECT_EQ(env.date_names, nullptr);
    EXPECT_EQ(env.process_record, nullptr);
    EXPECT_EQ(i_cs_ProcessEnv(), nullptr);
    // A second teardown finds nothing to do.
    EXPECT_EQ(i_cs_EnvFini(&env), 0);
    // Checked while the fixture is still alive: the environment object exists but must no longer
    // own any memory.
    if (__lsan_do_recoverable_leak_check != nullptr) {
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    }
}

TEST_F(ClientEnv, ASecondEnvironmentLeavesTheTypeFlagsAlone) {
    build();
    // The table belongs to the process and not to one environment, so its first slot is saved here
    // and put back at the end; later tests would otherwise see the 7. The build writes only 0 or 1
    // into the slots checked above, so a surviving 7 shows that the second build left the table
    // alone.
    const uint8_t saved = cmdseq_type_flags[0];
    cmdseq_type_flags[0] = 7;
    a_cmdseq_env second;
    EXPECT_EQ(i_cs_EnvInit(&second), CS_ENV_OK);
    EXPECT_EQ(cmdseq_type_flags[0], 7);
    EXPECT_EQ(i_cs_ProcessEnv(), &env);  // the first one stays the process's
    // Tearing down the second environment must not clear the process pointer, because that pointer
    // names the first one.
    EXPECT_EQ(i_cs_EnvFini(&second), 0);
    EXPECT_EQ(i_cs_ProcessEnv(), &env);
    cmdseq_type_flags[0] = saved;
}

// Each allocation of the build failing in turn, in a child process: a result
// of 1 (6 for the process record) or the guarded allocator's fatal exit;
// after the teardown nothing is left.
enum { CHILD_BUILT = 20, CHILD_LEAKED = 21, CHILD_NOT_REACHED = 22 };
// The exit status carries the outcome to the parent: 1 for the allocator's own fatal exit, 10 plus
// the result for a reported failure (1 becomes 11, 6 becomes 16), and 20 to 22 for the named
// codes, which therefore cannot collide with the others.
[[noreturn]] void build_child(int at) {
    // Handlers run in reverse order of registration, so this one runs first when the allocator
    // calls exit. It ends the process at once with status 1, before the handlers inherited from
    // the test program can run. The normal path leaves through _exit and does not come here.
    atexit([] { _exit(1); });
    a_cmdseq_env env;
    int result;
    bool reached;
    {
        // The injected failure covers the build alone. The scope ends before the teardown, and
        // reached() has to be read while the object still exists.
        cmdseq_test::FailAt fail(at);
        result = i_cs_EnvInit(&env);
        reached = fail.reached();
    }
    (void)i_cs_EnvFini(&env);
    StrmFreeClientName();
    // Not reaching the chosen allocation outranks the result, since the build then ran undisturbed
    // and the parent has to stop its loop. A leak found on the next line replaces whichever code
    // was chosen.
    int code = !reached ? CHILD_NOT_REACHED : result == CS_ENV_OK ? CHILD_BUILT : 10 + result;
    if (__lsan_do_recoverable_leak_check != nullptr && __lsan_do_recoverable_leak_check() != 0) code = CHILD_LEAKED;
    _exit(code);
}

TEST_F(ClientEnv, EveryFailedAllocationOfTheBuildIsReportedAndCleanedUp) {
    std::vector<int> results;
    testing_util::prepare_forked_leak_checks();
    // Each pass fails one allocation further on. If the build made 40 allocations, passes 1 to 40
    // would each record a result, and pass 41 would come back as CHILD_NOT_REACHED and end the
    // loop. The 500 merely bounds it.
    for (int at = 1; at < 500; ++at) {
        // Empties the stdio buffers before the fork, so the child does not inherit pending output
        // that could be written twice.
        fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) build_child(at);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child killed by a signal, for instance after touching a null pointer, fails here,
        // before its status is read as an exit code.
        ASSERT_TRUE(WIFEXITED(status)) << at;
        const int code = WEXITSTATUS(status);
        ASSERT_NE(code, CHILD_LEAKED) << "allocation " << at;
        if (code == CHILD_NOT_REACHED) break;
        // CHILD_BUILT is accepted because the build may do without some allocations and still
        // succeed.
        ASSERT_TRUE(code == 1 || code == CHILD_BUILT || code == 10 + CS_ENV_FAILED || code == 10 + CS_ENV_NO_MEMORY)
            << "allocation " << at << " gave " << code;
        results.push_back(code);
    }
    auto seen = [&](int code) { return std::find(results.begin(), results.end(), code) != results.end(); };
    // Guards against an empty pass: enough allocations must have been tried, and both kinds of
    // failure must have turned up among them.
    EXPECT_GT(results.size(), 10u);
    EXPECT_TRUE(seen(10 + CS_ENV_FAILED));
    EXPECT_TRUE(seen(10 + CS_ENV_NO_MEMORY));
}

TEST_F(ClientEnv, TheStreamsStartOnceWithThisLayersCallbacksAndSignals) {
    build();
    // Without connection parameters the streams take their default buffer size, checked below as
    // 1460.
    ASSERT_EQ(i_cs_EnvStartStreams(&env, nullptr), CS_ENV_OK);
    ASSERT_NE(env.streams, nullptr);
    ASSERT_NE(env.notifier, nullptr);
    EXPECT_EQ(env.notifier->env, &env);
    EXPECT_EQ(i_cs_CurrentEnvNotifier(), env.notifier);
    EXPECT_EQ(env.streams->notifier, env.notifier);
    EXPECT_EQ(env.streams->pool.default_size, 1460);
    EXPECT_EQ(env.streams->link_flags, 2u);
    EXPECT_NE(handler_of(SIGALRM), SIG_DFL);
    EXPECT_NE(handler_of(SIGIO), SIG_DFL);
    c_strm_env* first = env.streams;
    // A second start succeeds without building anything new, so callers can ask for the streams
    // whenever they need them.
    EXPECT_EQ(i_cs_EnvStartStreams(&env, nullptr), CS_ENV_OK);
    EXPECT_EQ(env.streams, first);

    // The callbacks write into this layer's logs.
    a_strm_callbacks table;
    StrmGetCallbacks(&table);
    EXPECT_EQ(table.console_context, env.open_log_files);
    a_cmdseq_conn_attrib* attribute = i_cs_NewEmptyConnAttrib();
    // The file opened through the attribute joins the environment's list of open logs, which the
    // console callback below writes to. The debug flag set next is what is_logging reports.
    ASSERT_TRUE(i_cs_SetLogFile(attribute, &env, "streams.log"));
    attribute->debug = 1;
    EXPECT_EQ(table.is_logging(attribute), 1);
    EXPECT_EQ(table.log(attribute, "slot three"), 1);
    EXPECT_EQ(table.log2(attribute, "slot four"), 1);
    {
        // The console callback writes to standard output and to each open log file. The capture
        // sees the bare text, while the log puts something in front of it, hence the leading space
        // in the searches below.
        Capture out(1, dir.file("stdout.txt"));
        table.console(table.console_context, "to every log");
        EXPECT_EQ(out.text(), "to every log\n");
    }
    const std::string log = read_file(dir.file("streams.log"));
    EXPECT_NE(log.find(" slot three\n"), std::string::npos);
    EXPECT_NE(log.find(" slot four\n"), std::string::npos);
    EXPECT_NE(log.find(" to every log\n"), std::string::npos);
    i_cs_ReleaseConnAttrib(attribute);

    EXPECT_EQ(i_cs_EnvFini(&env), 0);
    EXPECT_EQ(env.streams, nullptr);
    EXPECT_EQ(env.notifier, nullptr);
    EXPECT_EQ(i_cs_CurrentEnvNotifier(), nullptr);
    // The signals are left ignored and not at their default, which on Linux would end the process
    // if a late SIGIO or SIGALRM arrived after the teardown.
    EXPECT_EQ(handler_of(SIGALRM), SIG_IGN);
    EXPECT_EQ(handler_of(SIGIO), SIG_IGN);
    // The stream layer no longer reaches the freed log list.
    StrmGetCallbacks(&table);
    EXPECT_EQ(table.console_context, nullptr);
}

TEST_F(ClientEnv, TheCommBufferSizeAndTheApiKindShapeTheStreams) {
    // CommBufferSize and CBSIZE name the same setting, and 1460 applies when neither is given.
    // Embedded SQL gets link flags of 2, the ODBC and ADO.NET kinds get 0. A missing or unknown
    // kind (5) must fail and leave nothing started.
    const struct {
        int32_t api;
        const char* text;
        int result;
        uint16_t size;
        uint32_t link_flags;
    } cases[] = {
        {CS_API_ESQL, "CommBufferSize=4000", CS_ENV_OK, 4000, 2},
        {CS_API_ODBC, "UID=dba", CS_ENV_OK, 1460, 0},
        {CS_API_ADONET, "CBSIZE=300", CS_ENV_OK, 300, 0},
        {CS_API_NONE, "", CS_ENV_FAILED, 0, 0},
        {5, "", CS_ENV_FAILED, 0, 0},
    };
    // The streams start just once per environment, so each case builds its own and tears it down
    // again.
    for (const auto& c : cases) {
        build(c.api);
        a_cs_parms parms{};
        ASSERT_EQ(i_cs_ParseConnString(c.text, &parms), 0);
        EXPECT_EQ(i_cs_EnvStartStreams(&env, &parms), c.result) << c.text;
        i_cs_FreeParms(&parms);
        if (c.result == CS_ENV_OK) {
            ASSERT_NE(env.streams, nullptr);
            EXPECT_EQ(env.streams->pool.default_size, c.size) << c.text;
            EXPECT_EQ(env.streams->link_flags, c.link_flags);
        } else {
            EXPECT_EQ(env.streams, nullptr);
            EXPECT_EQ(env.notifier, nullptr);
            // Compared with this layer's own handler and not with SIG_DFL, because the teardown of
            // the earlier cases has already left SIGIO at SIG_IGN.
            EXPECT_NE(reinterpret_cast<void*>(handler_of(SIGIO)), reinterpret_cast<void*>(i_cs_OnSigIO));
        }
        EXPECT_EQ(i_cs_EnvFini(&env), 0);
    }
}

TEST_F(ClientEnv, HooksAreStoredAndCleared) {
    build();
    // Lambdas without captures convert to plain function pointers; the casts below make that
    // conversion explicit for the comparison.
    auto wait = [](void*) {};
    auto message = [](void*, uint8_t, int32_t, uint16_t, const char*) {};
    auto debug = [](void*, const char*) {};
    auto event = [](void*, const char*) {};
    i_cs_SetWaitHook(&env, wait);
    i_cs_SetMessageHook(&env, message);
    i_cs_SetDebugMessageHook(&env, debug);
    i_cs_SetConnEventHook(&env, event);
    EXPECT_EQ(env.wait_hook, static_cast<cs_wait_hook>(wait));
    EXPECT_EQ(env.message_hook, static_cast<cs_message_hook>(message));
    EXPECT_EQ(env.debug_message_hook, static_cast<cs_debug_message_hook>(debug));
    EXPECT_EQ(env.conn_event_hook, static_cast<cs_conn_event_hook>(event));
    i_cs_SetWaitHook(&env, nullptr);
    i_cs_SetMessageHook(&env, nullptr);
    i_cs_SetDebugMessageHook(&env, nullptr);
    i_cs_SetConnEventHook(&env, nullptr);
    EXPECT_EQ(env.wait_hook, nullptr);
    EXPECT_EQ(env.message_hook, nullptr);
    EXPECT_EQ(env.debug_message_hook, nullptr);
    EXPECT_EQ(env.conn_event_hook, nullptr);
    i_cs_SetWaitHook(nullptr, wait);  // ignored
    i_cs_LibraryLoadHook();
    i_cs_LibraryUnloadHook();
}

// In a child: the message is written once per process.
TEST_F(ClientEnv, OutOfMemoryIsToldOnceAndReachedByTheLowMemoryHook) {
    // Both ways in return 0 when there is no environment to act on.
    EXPECT_EQ(i_cs_OutOfMemory(nullptr), 0);
    EXPECT_EQ(db_reclaim_memory(), 0);  // no environment in the process
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int failed = 0;
        // A gtest failure recorded in the child would not reach the parent, so the checks gather
        // in one flag that becomes exit status 3. Later checks still run after one has failed.
        auto check = [&failed](bool ok) { failed |= !ok; };
        a_cmdseq_env child;
        check(i_cs_EnvInit(&child) == 0);
        child.api_kind = CS_API_ESQL;
        {
            // Before the streams start: the flag, no message, no retry.
            Capture out(1, "stdout1.txt");
            check(i_cs_OutOfMemory(&child) == 0);
            check(out.text().empty());
        }
        check((child.flags & CS_ENV_OUT_OF_MEMORY) != 0);
        // Cleared so that the check after the second part proves the flag was set anew and not
        // left over from the first.
        child.flags = 0;
        check(i_cs_EnvStartStreams(&child, nullptr) == 0);
        a_cmdseq_conn_attrib* a = i_cs_NewEmptyConnAttrib();
        check(i_cs_SetLogFile(a, &child, "oom.log"));
        {
            // Two calls, one through the low-memory hook and one direct, must give a single line;
            // the comparison is for equality, so a second copy would fail it.
            Capture out(1, "stdout2.txt");
            (void)db_reclaim_memory();  // the low-memory hook reaches it
            (void)i_cs_OutOfMemory(&child);
            check(out.text() == "The client ran out of memory; spare buffers are being released\n");
        }
        check((child.flags & CS_ENV_OUT_OF_MEMORY) != 0);
        const std::string log = read_file("oom.log");
        check(log.find(" The client ran out of memory") != std::string::npos);
        // The second search starts one character past the first hit, so npos means that the log
        // holds the message just once. The check before it has already made sure there is a first
        // hit.
        check(log.find("ran out", log.find("ran out") + 1) == std::string::npos);
        i_cs_ReleaseConnAttrib(a);
        check(i_cs_EnvFini(&child) == 0);
        StrmFreeClientName();
        _exit(failed ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct MessageCall {
    void* cookie;
    uint8_t type;
    int32_t code;
    uint16_t length;
    std::string text;
};
// Hooks are plain function pointers and cannot carry a test's own state, so the calls are
// collected in a global. Each test that uses it clears it first.
std::vector<MessageCall> g_messages;
// The text is copied up to its terminator, so this relies on the caller handing over a terminated
// string.
void message_hook(void* cookie, uint8_t type, int32_t code, uint16_t length, const char* text) {
    g_messages.push_back({cookie, type, code, length, text});
}

TEST_F(ClientEnv, InBandServerMessagesGoToTheHookOrToStandardErrorAndTheLog) {
    build();
    g_messages.clear();
    a_cmdseq_conn_attrib* logging = i_cs_NewEmptyConnAttrib();
    ASSERT_TRUE(i_cs_SetLogFile(logging, &env, "server.log"));
    logging->debug = 1;
    const uint8_t bytes[] = {'n', 'o', 't', 'i', 'c', 'e', '!', '!'};  // not terminated

    i_cs_SetMessageHook(&env, message_hook);
    std::string err;
    {
        Capture e(2, dir.file("stderr.txt"));
        // Length 6 of an 8-byte array without a terminator: the hook must receive "notice" with a
        // terminator after it, and neither of the two exclamation marks.
        EXPECT_EQ(i_cs_OnServerMessage(&env, 42, 1, 1234, 6, bytes, logging), 0);
        err = e.text();
    }
    EXPECT_EQ(err, "");
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].cookie, reinterpret_cast<void*>(42));
    EXPECT_EQ(g_messages[0].type, 1);
    EXPECT_EQ(g_messages[0].code, 1234);
    EXPECT_EQ(g_messages[0].length, 6);
    EXPECT_EQ(g_messages[0].text, "notice");

    i_cs_SetMessageHook(&env, nullptr);
    {
        Capture e(2, dir.file("stderr.txt"));
        // With no hook set, types 1 and 2 go to standard error and type 3 does not, yet all three
        // are written to the log.
        for (uint8_t type : {1, 2, 3}) EXPECT_EQ(i_cs_OnServerMessage(&env, 42, type, 0, 6, bytes, logging), 0);
        a_cmdseq_conn_attrib* quiet = i_cs_NewEmptyConnAttrib();
        // A type 3 message with an attribute that has no log goes nowhere, and an empty message
        // with neither text nor attribute is accepted too.
        EXPECT_EQ(i_cs_OnServerMessage(&env, 42, 3, 0, 6, bytes, quiet), 0);
        EXPECT_EQ(i_cs_OnServerMessage(&env, 42, 3, 0, 0, nullptr, nullptr), 0);
        i_cs_ReleaseConnAttrib(quiet);
        err = e.text();
    }
    EXPECT_EQ(err, "noticenotice");  // types 1 and 2; type 3 is not shown
    const std::string log = read_file(dir.file("server.log"));
    size_t lines = 0;
    // Three lines come from the loop over the types. The message delivered to the hook earlier is
    // not among them; had it been logged as well, the count would be 4.
    for (size_t at = log.find(" notice\n"); at != std::string::npos; at = log.find(" notice\n", at + 1)) ++lines;
    EXPECT_EQ(lines, 3u);
    i_cs_ReleaseConnAttrib(logging);
}

TEST_F(ClientEnv, AConnectionWithoutACatalogOfItsOwnUsesTheEnvironmentsMessages) {
    build();
    a_cmdseq_conn* conn = nullptr;
    {
        cmdseq_test::FailAt fail(2);  // the object, then its catalogue
        conn = i_cs_NewConnection(nullptr, &env, 0);
        EXPECT_TRUE(fail.reached());
    }
    ASSERT_NE(conn, nullptr);
    // The catalogue is borrowed here, so releasing the connection must leave it in place; the
    // message lookup after the release checks that.
    EXPECT_EQ(conn->catalog, env.messages);
    EXPECT_EQ(env.connections_made, 1u);
    conn->release();
    EXPECT_EQ(message(10289).empty(), false);  // the environment's resources live on

    {
        cmdseq_test::FailAt fail(1);
        // Without memory for the object itself the result is null and the connection is not
        // counted, so the counter stays at 1.
        EXPECT_EQ(i_cs_NewConnection(nullptr, &env, 0), nullptr);
    }
    EXPECT_EQ(env.connections_made, 1u);
}

TEST_F(ClientEnv, LosingAConnectionGivesUpItsListsAndOneReference) {
    build();
    a_cmdseq_conn* conn = i_cs_NewConnection(nullptr, &env, 0);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->count, 1);
    EXPECT_EQ(conn->flags, CS_CONN_MULTI_ROW_FETCH | CS_CONN_CONNECTED);
    EXPECT_EQ(conn->prefetch_rows, 10);
    ASSERT_NE(conn->catalog, nullptr);
    // The connection has a catalogue object of its own, but the files in it are the same ones the
    // environment's catalogue refers to.
    EXPECT_NE(conn->catalog, static_cast<UTMsgCatalog*>(env.messages));
    EXPECT_EQ(conn->catalog->file_count, env.messages->file_count);
    EXPECT_EQ(conn->catalog->files[0], env.messages->files[0]);
    // Listed cursors, each with a row cache charged to the environment.
    a_cmdseq_cursor cursors[3] = {};
    for (int i = 0; i < 3; ++i) {
        cursors[i].env = &env;
        ASSERT_TRUE(i_cs_RowCacheCreate(&cursors[i], 2, 1));
        ASSERT_TRUE(i_cs_AddCursor(conn, &cursors[i]));
        // Each stale entry goes to the front of the list, so after the loop the identifiers run 2,
        // 1, 0.
        auto* stale = static_cast<a_cmdseq_stale_cursor*>(ut_alloc(sizeof(a_cmdseq_stale_cursor)));
        *stale = {conn->stale_cursors, (uint32_t)i};
        conn->stale_cursors = stale;
    }
    // The count goes from 1 to 2, the drop takes one back, and the remaining reference keeps the
    // object readable for the checks below until the final release.
    conn->add_ref();  // a context's
    a_cmdseq_status status;
    i_cs_StatusInit(&env, &status, nullptr);
    i_cs_StatusReset(&status, conn);
    EXPECT_EQ(i_cs_DropConnection(conn, &status), 0);
    EXPECT_EQ(status.messages, nullptr);
    EXPECT_EQ(conn->count, 1);
    EXPECT_EQ(conn->flags & CS_CONN_CONNECTED, 0);
    EXPECT_EQ(conn->cursors, nullptr);
    EXPECT_EQ(conn->stale_cursors, nullptr);
    for (const a_cmdseq_cursor& c : cursors) EXPECT_EQ(c.row_cache, nullptr);
    // Every row cache returned its charge to the environment's shared prefetch budget when the
    // drop removed it from its cursor.
    EXPECT_EQ(env.prefetch_in_use, 0u);
    char buffer[8] = "keep";
    // A connection without a session answers 2 and leaves the caller's buffer untouched.
    EXPECT_EQ(i_cs_GetStreamProperty(conn, 0, buffer, sizeof buffer), 2);
    EXPECT_STREQ(buffer, "keep");
    conn->release();
}

// ---- Over a real session ---------------------------------------------------------------

struct Calls {
    std::vector<void*> waits;
    std::vector<std::pair<void*, std::string>> events;
};
// Points at the running test's Calls object. It has to be set before the hooks are installed,
// because they dereference it without a check.
Calls* g_calls = nullptr;
void wait_hook(void* cookie) { g_calls->waits.push_back(cookie); }
// A null name is stored as "", since a std::string must not be built from a null pointer.
void event_hook(void* cookie, const char* name) { g_calls->events.push_back({cookie, name ? name : ""}); }

a_strm_appconnect client_record() {
    a_strm_appconnect r;
    r.api = 2;
    r.liveness = 60;
    r.max_packet = 1460;
    r.echo1 = 0x01020304;
    r.echo2 = 0x0A0B0C0D;
    strcpy(r.charset, "utf-8");
    strcpy(r.language, "us_english");
    return r;
}

TEST_F(ClientEnv, AConnectionOverTheStandInServerLivesThroughTheWaitLoop) {
    // The first request is answered with a server message in front of its
    // reply, held back so the client has to wait; later ones are echoed.
    write_file(dir.file("script"),
               "delay 300\n"
               "item 2 03d2040000\n"           // type 3, code 1234
               "text 134 from the server\n"    // the message's text
               "int 50 7\n"
               "send\n");
    // The server reads its replies from the script, so the script has to be written before this
    // line.
    wire::StandInServer server({"-n", "envsrv", "-zr-script", dir.file("script")});
    ASSERT_TRUE(server.started());
    build();
    Calls calls;
    g_calls = &calls;
    g_messages.clear();
    i_cs_SetWaitHook(&env, wait_hook);
    i_cs_SetConnEventHook(&env, event_hook);
    i_cs_SetMessageHook(&env, message_hook);
    ASSERT_EQ(i_cs_EnvStartStreams(&env, nullptr), CS_ENV_OK);

    // Only the address of this variable matters: it serves as the cookie that the hooks are
    // expected to hand back.
    int sqlca_stand_in = 0;
    a_cmdseq_status status;
    i_cs_StatusInit(&env, &status, &sqlca_stand_in);
    a_cs_parms parms{};
    ASSERT_EQ(i_cs_ParseConnString("LogFile=conn.log", &parms), 0);
    a_cmdseq_conn_attrib* attribute = i_cs_NewConnAttrib(&parms, &env, &status);
    i_cs_FreeParms(&parms);
    ASSERT_NE(attribute, nullptr);

    a_strm_open_request request;
    request.server_name = "envsrv";
    request.name_length = strlen("envsrv");
    // Broadcast and LDAP lookup are switched off, so the client tries just the given local address
    // and port. The request keeps a bare pointer into this string, which therefore has to outlive
    // the opening of the session.
    const std::string links =
        "tcpip{host=127.0.0.1:" + std::to_string(server.port()) + ";DoBroadcast=NONE;LDAP=OFF}";
    request.links = links.c_str();
    request.use_cache = 0;
    char text[256] = "";
    c_strm_sconn* session = nullptr;
    ASSERT_EQ(StrmOpenSession(&request, env.streams, &session, text, sizeof text, nullptr, attribute), 0) << text;
    ASSERT_NE(session, nullptr);
    a_strm_appconnect mine = client_record(), reply;
    ASSERT_EQ(StrmGetInd(session, &mine, &reply), 0);

    // The cookie is put on the session here, after it was opened and the records were exchanged,
    // so anything reported earlier carries no cookie.
    a_cmdseq_conn* conn = i_cs_NewConnection(session, &env, reinterpret_cast<uintptr_t>(&sqlca_stand_in));
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(StrmGetSessionCookie(session), reinterpret_cast<uintptr_t>(&sqlca_stand_in));
    // From here on the attribute goes with the connection; the test does not release it itself.
    conn->attrib = attribute;
    conn->add_ref();  // the context's reference
    EXPECT_EQ(conn->count, 2);
    EXPECT_EQ(env.connections_made, 1u);

    // A request and its reply: the client waits in the loop, is woken by
    // SIGIO well before a pass's second runs out, and calls the wait hook
    // with the connection's cookie; the server's message reaches the hook.
    calls.waits.clear();
    ASSERT_EQ(SQLPresPutInt(session, 50, 1, 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(session), SQLPRES_OK);
    const auto t0 = Clock::now();
    uint8_t tag = 0;
    size_t length = 0;
    const uint8_t* data = nullptr;
    ASSERT_EQ(SQLPresGetItem(session, &tag, &length, &data), SQLPRES_OK);
    // The reply is held back for about 300 ms and an undisturbed wait lasts a full second.
    // Finishing within 900 ms therefore shows that SIGIO cut the wait short; without it the reply
    // would be noticed only at around 1000 ms.
    EXPECT_LT(ms_since(t0), 900);
    // The first item the caller gets is the reply, although the script puts the server message in
    // front of it: the message is taken out on the way and goes to the hook.
    EXPECT_EQ(tag, 50);
    ASSERT_FALSE(calls.waits.empty());
    // The list was cleared before the request, so it holds only waits made after the cookie was
    // set.
    for (void* c : calls.waits) EXPECT_EQ(c, &sqlca_stand_in);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].cookie, &sqlca_stand_in);
    EXPECT_EQ(g_messages[0].type, 3);
    // The script's item is one type byte, 03, followed by the code with its lowest byte first: d2
    // 04 00 00 is 0x04D2, or 1234.
    EXPECT_EQ(g_messages[0].code, 1234);
    EXPECT_EQ(g_messages[0].text, "from the server");
    int end = 0;
    (void)SQLPresEndResponse(session, &end);

    char address[64] = "";
    EXPECT_EQ(i_cs_GetStreamProperty(conn, 0, address, sizeof address), 0);
    EXPECT_NE(std::string(address).find("127.0.0.1"), std::string::npos) << address;

    // The session's connection was told to the connection-event hook.
    ASSERT_FALSE(calls.events.empty());
    EXPECT_EQ(calls.events[0].first, nullptr);  // before the cookie was set

    // Dropped: the session is closed, one reference goes, the caller's stays.
    EXPECT_EQ(i_cs_DropConnection(conn, &status), 0);
    EXPECT_EQ(conn->count, 1);
    // The connection object outlives its session through the second reference, and a property
    // request now gives 2 where it gave 0 before the drop.
    EXPECT_EQ(i_cs_GetStreamProperty(conn, 0, address, sizeof address), 2);
    // The server's own log confirms the close, so the drop reached the other end and did not just
    // forget the session locally.
    EXPECT_TRUE(server.wait_for_log("c1 closed"));
    conn->release();
    for (int i = 0; i < 5; ++i) (void)StrmPollEnv(env.streams);
    i_cs_StatusFreeParms(&status);
    g_calls = nullptr;
}

}  // namespace

// Engine start, location and stop against real processes: the engine
// program is spawned detached and reports through its pipe (the stand-in
// fenro9, or engine_probe playing an engine that fails in one way each);
// start statuses become their error rows; databases are started and stopped
// on a running stand-in, servers are found and stopped, and an engine that
// stops itself with its last connection really ends. Every test ends every
// engine it started.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_engine.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_status.h"
#include "strm/strm_client_name.h"
#include "strm/strm_env.h"
#include "tests/support/strm_double.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/cmdseq/request_rig.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

using clock_type = std::chrono::steady_clock;

// Whether the process is gone (a zombie of someone else's counts as gone).
bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

bool wait_gone(pid_t pid, int timeout_ms = 10000) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (!gone(pid)) {
        if (clock_type::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

// An engine the test started: killed at the end unless it is gone already.
struct EngineGuard {
    pid_t pid = 0;
    void set(int32_t p) { pid = p < 0 ? -p : p; }
    ~EngineGuard() {
        if (pid > 0 && !gone(pid)) {
            kill(pid, SIGKILL);
            (void)wait_gone(pid);
        }
    }
};

std::string probe() { return std::string(ZRV_BIN_DIR) + "/engine_probe"; }

std::string read_text(const std::string& path) { return testing_util::read_file(path); }

class EngineStart : public csrig::ClientEnvTest {
protected:
    void TearDown() override {
        i_cs_SetEngineStartLimit(0);
        ClientEnvTest::TearDown();
    }

    // db_start_engine's call: no "-ha", forced unless asked otherwise.
    int start(const std::string& text, a_cs_start_engine_req* request) {
        i_cs_StatusReset(&status, nullptr);
        request->env = &env;
        request->connection_string = text.c_str();
        request->no_ha = 1;
        return i_cs_StartEngine(&status, request);
    }
    // A stand-in started by the client: its port, item log and a watch on
    // this process on the start line.
    std::string fenro9_line(uint16_t port, const std::string& more = "") const {
        return wire::fenro9_path() + " -zr-port " + std::to_string(port) + " -zr-parent-pid " +
               std::to_string(getpid()) + " -zr-item-log " + clean.dir.file("items.log") + more;
    }
    int connect(const std::string& text, a_cmdseq_conn** out, int database_start = 0) {
        a_cmdseq_connect_req request;
        request.connection_string = text.c_str();
        request.env = &env;
        request.auto_start = 1;
        request.database_start = database_start;
        return i_cs_ConnectRetry(out, &status, &request);
    }
};

// ---- Spawning ----

TEST_F(EngineStart, StartedEngineIsDetachedAndInheritsOnlyItsPipe) {
    // What the client has that an engine must not get: a descriptor without
    // close-on-exec, ignored and blocked signals, a handler and a timer.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    struct sigaction old_pipe {}, old_usr1 {}, old_alarm {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    struct sigaction handler {};
    handler.sa_handler = [](int) {};
    sigaction(SIGUSR1, &handler, &old_usr1);
    sigaction(SIGALRM, &handler, &old_alarm);
    itimerval timer{{0, 50000}, {0, 50000}}, old_timer{};
    setitimer(ITIMER_REAL, &timer, &old_timer);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    sigprocmask(SIG_BLOCK, &block, &old_mask);

    const std::string record = clean.dir.file("inherited");
    a_cs_start_engine_req request;
    const int r = start("FORCE=YES;ENG=probe;START=" + probe() + " --record " + record + " status 0", &request);
    EngineGuard guard;
    guard.set(request.pid);

    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    setitimer(ITIMER_REAL, &old_timer, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    sigaction(SIGUSR1, &old_usr1, nullptr);
    sigaction(SIGALRM, &old_alarm, nullptr);
    close(leaked);

    ASSERT_EQ(r, CS_REQ_OK) << status.code;
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(request.found, 0);
    ASSERT_GT(request.pid, 0);
    const std::string seen = read_text(record);
    std::istringstream lines(seen);
    std::string fds, blocked, handled, parent, leader;
    std::getline(lines, fds);
    std::getline(lines, blocked);
    std::getline(lines, handled);
    std::getline(lines, parent);
    std::getline(lines, leader);
    std::vector<std::string> args;
    std::string heading;
    std::getline(lines, heading);
    for (std::string a; std::getline(lines, a);) args.push_back(a);
    ASSERT_GE(args.size(), 2u);
    ASSERT_EQ(args[args.size() - 2], "-hn");
    const std::string pipe_fd = args.back();
    // Standard input, output and error and the pipe; nothing else.
    EXPECT_EQ(fds, "fds 0 1 2 " + pipe_fd) << seen;
    EXPECT_EQ(blocked, "blocked") << seen;
    EXPECT_EQ(handled, "ignored") << seen;
    EXPECT_NE(parent, "parent " + std::to_string(getpid()));
    EXPECT_EQ(leader, "session-leader 1");
    // "-ga" from AutoStop's default; the server name went on the line.
    const std::vector<std::string> expected = {"--record", record, "status", "0", "-ga", "-n", "probe", "-hn"};
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.end() - 1), expected);
    // Neither the engine nor the process between is a child of the client.
    EXPECT_NE(parent_of(request.pid), getpid());
    int wstatus = 0;
    EXPECT_EQ(waitpid(-1, &wstatus, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

struct FailCase {
    const char* what;
    std::string tail;  // the probe's mode
    int32_t code;
    bool leaves_process;
};

// An engine that does not report start status 0 in each way it can fail:
// an error, never a hang, and no process left behind by a start that timed
// out.
TEST_F(EngineStart, EngineThatDoesNotReport) {
    i_cs_SetEngineStartLimit(700);
    const FailCase cases[] = {
        {"ends at once", "exit 3", -80, false},
        {"closes the pipe and stays", "close", -80, true},
        {"writes one byte of two", "one-byte", -80, false},
        {"never reports", "silent", -80, false},
        {"a program that is not there", "", -80, false},
    };
    for (const FailCase& c : cases) {
        a_cs_start_engine_req request;
        const std::string program = c.tail.empty() ? clean.dir.file("no-such-engine") : probe() + " " + c.tail;
        const auto began = clock_type::now();
        const int r = start("FORCE=YES;ENG=probe;START=" + program, &request);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - began).count();
        EngineGuard guard;
        guard.set(request.pid);
        EXPECT_EQ(r, CS_REQ_ERROR) << c.what;
        EXPECT_EQ(status.code, c.code) << c.what;
        EXPECT_LT(took, 5000) << c.what;
        // The process id handed out is negated when a process was made.
        if (request.pid != 0) {
            EXPECT_LT(request.pid, 0) << c.what;
            if (!c.leaves_process) {
                EXPECT_TRUE(wait_gone(guard.pid, 3000)) << c.what;
            }
        }
    }
}

// Start statuses as the stand-in reports them, each becoming its row.
TEST_F(EngineStart, StartStatusesBecomeTheirErrors) {
    struct {
        int start_status;
        int32_t code;
        std::vector<std::string> parms;
    } const cases[] = {
        {-1, -80, {}},      {2, -82, {"the server could not start its communication links"}},
        {3, -83, {}},       {4, -876, {}},
        {6, -85, {}},       {7, -87, {}},
        {8, -88, {}},       {12, -840, {}},
        {13, -934, {""}},   {14, -84, {}},
        {15, -935, {""}},   {16, -816, {}},
        {17, -1033, {}},    {18, -1179, {}},
        {255, -81, {}},     {99, -82, {"start status 99"}},
    };
    for (const auto& c : cases) {
        a_cs_start_engine_req request;
        const int r = start("FORCE=YES;ENG=probe;START=" + probe() + " status " + std::to_string(c.start_status),
                            &request);
        EngineGuard guard;
        guard.set(request.pid);
        EXPECT_EQ(r, CS_REQ_ERROR) << c.start_status;
        EXPECT_EQ(status.code, c.code) << c.start_status;
        EXPECT_EQ(parms(), c.parms) << c.start_status;
        EXPECT_LT(request.pid, 0) << c.start_status;
    }
}

// The real stand-in with a forced start status: it reports and ends.
TEST_F(EngineStart, StandInReportsItsStartStatus) {
    a_cs_start_engine_req request;
    const int r = start("FORCE=YES;ENG=eng;START=" + wire::fenro9_path() + " -zr-start-status 13", &request);
    EngineGuard guard;
    guard.set(request.pid);
    EXPECT_EQ(r, CS_REQ_ERROR);
    EXPECT_EQ(status.code, -934);
    EXPECT_EQ(parms(), std::vector<std::string>{""});
    EXPECT_TRUE(wait_gone(guard.pid));
}

TEST_F(EngineStart, NothingToStartFrom) {
    struct {
        const char* text;
        int32_t code;
    } const cases[] = {
        {"FORCE=YES", -87},
        {"FORCE=YES;UID=DBA", -87},
        {"FORCE=YES;ASTOP=NO;START=%d", -81},
        {"FORCE=YES;START=p a b c d e f g h i j k l m n o p q r s t u v w x y z a b c d e f g h i j k l m n o p q r s t "
         "u v w x y z a b c d e",
         -81},
    };
    for (const auto& c : cases) {
        a_cs_start_engine_req request;
        EXPECT_EQ(start(c.text, &request), CS_REQ_ERROR) << c.text;
        EXPECT_EQ(status.code, c.code) << c.text;
        EXPECT_EQ(request.pid, 0) << c.text;
    }
    a_cs_start_engine_req request;
    EXPECT_EQ(start("DBF=a.db;DBF", &request), CS_REQ_ERROR);
    EXPECT_EQ(status.code, -95);
}

// Without the program on PATH the install folder's is started, as one word
// however its path reads; one planted in the working directory never is.
TEST_F(EngineStart, ProgramFromTheInstallFolderNotTheWorkingDirectory) {
    const std::string install = clean.dir.file("install dir");
    ASSERT_EQ(mkdir(install.c_str(), 0700), 0);
    const std::string record = clean.dir.file("record");
    const std::string planted = clean.dir.file("planted");
    auto script = [](const std::string& path, const std::string& body) {
        testing_util::write_file(path, "#!/bin/sh\n" + body + "\n");
        ASSERT_EQ(chmod(path.c_str(), 0700), 0);
    };
    script(install + "/fenro9", "exec " + probe() + " --record '" + record + "' status 0 \"$@\"");
    script(clean.dir.file("fenro9"), "touch '" + planted + "'; exec " + probe() + " status 0 \"$@\"");
    testing_util::ScopedEnv path("PATH", "/usr/bin:/bin");
    testing_util::ScopedEnv qndir("QNDIR", install.c_str());
    a_cs_start_engine_req request;
    ASSERT_EQ(start("FORCE=YES;ENG=inst", &request), CS_REQ_OK) << status.code;
    EngineGuard guard;
    guard.set(request.pid);
    EXPECT_NE(read_text(record).find("status\n0\n-ga\n-n\ninst\n-hn\n"), std::string::npos) << read_text(record);
    EXPECT_NE(access(planted.c_str(), F_OK), 0);
}

// ---- The connect driver ----

// A shared-memory link on which no server answers, as on a machine where
// none runs.
c_strm_port* empty_shared_memory(c_strm_env_notifier* notifier, c_strm_env* env, uint8_t*) {
    auto* port = new strm_double::NullPort(notifier, env);
    port->type = STRM_LINK_SHARED_MEMORY;
    return port;
}

struct EmptySharedMemory {
    strm_shm_port_factory previous = strm_get_shm_port_factory();
    EmptySharedMemory() { strm_set_shm_port_factory(empty_shared_memory); }
    ~EmptySharedMemory() { strm_set_shm_port_factory(previous); }
};

// No server answers and the parameters allow a start: the driver starts
// the engine program found on PATH for the database file.
TEST_F(EngineStart, ConnectStartsAnEngineForItsDatabaseFile) {
    EmptySharedMemory no_server;
    const uint16_t port = wire::free_port();
    const std::string db = clean.dir.file("my folder/drv.db");
    ASSERT_EQ(mkdir(clean.dir.file("my folder").c_str(), 0700), 0);
    const std::string log = clean.dir.file("debug.log");
    testing_util::ScopedEnv path("PATH", ZRV_BIN_DIR ":/usr/bin:/bin");
    a_cmdseq_connect_req request;
    const std::string switches = "-zr-create -zr-port " + std::to_string(port) + " -zr-parent-pid " +
                                 std::to_string(getpid());
    const std::string text = "UID=DBA;PWD=sql;DBG=YES;LOG=" + log + ";DBF=" + db + ";DBS=" + switches;
    request.connection_string = text.c_str();
    request.env = &env;
    request.auto_start = 1;
    a_cmdseq_conn* conn = nullptr;
    int retry = 0;
    const int r = i_cs_Connect(&conn, &status, &request, &retry, 0);
    EXPECT_EQ(request.engine_started, 1) << r << " " << status.code;
    // The path with its blank went on as one word; the name derived from it
    // did not go on at all.
    EXPECT_NE(testing_util::read_file(log).find("Starting engine drv: fenro9 -ha -ga \"" + db + "\" " + switches),
              std::string::npos)
        << testing_util::read_file(log);
    // The engine runs under its database's name.
    a_cmdseq_conn* check = nullptr;
    i_cs_StatusReset(&status, nullptr);
    ASSERT_EQ(connect("UID=DBA;PWD=sql;ENG=drv;" + links(port), &check), CS_REQ_OK) << status.code;
    a_cs_stop_engine_req stop;
    stop.env = &env;
    stop.connection_string = "ENG=drv";
    stop.current = check;
    check->add_ref();
    EXPECT_EQ(i_cs_StopEngine(&status, &stop), CS_REQ_OK) << status.code;
    EXPECT_EQ(stop.same_server, 1);
    (void)i_cs_DropConnection(check, nullptr);
    check->release();
    if (conn != nullptr) {
        (void)i_cs_Disconnect(conn, &status);
    }
}

// The driver's start with a StartLine, and the cases where it starts
// nothing or the start fails: one attempt each.
TEST_F(EngineStart, ConnectWithAStartLine) {
    EmptySharedMemory no_server;
    const uint16_t port = wire::free_port();
    const uint16_t unused = wire::free_port();
    const std::string line = fenro9_line(port);
    const struct {
        const char* what;
        std::string text;
        int32_t started;
        int32_t code;
        int retry;
    } cases[] = {
        {"a start line that starts the stand-in", "ENG=lined;START=" + line, 1, -100, 1},
        {"an engine that reports start status 2", "ENG=bad;START=" + probe() + " status 2", 0, -82, 1},
        {"auto-start refused", "ENG=off;AutoStart=NO;START=" + probe() + " status 0", 0, -100, 0},
        {"other links than shared memory", "ENG=far;" + links(unused) + ";START=" + probe() + " status 0", 0,
         -100, 0},
        {"nothing named to start", "UID=DBA", 0, -100, 0},
    };
    for (const auto& c : cases) {
        a_cmdseq_connect_req request;
        request.connection_string = c.text.c_str();
        request.env = &env;
        request.auto_start = 1;
        a_cmdseq_conn* conn = nullptr;
        int retry = 0;
        i_cs_StatusReset(&status, nullptr);
        EXPECT_EQ(i_cs_Connect(&conn, &status, &request, &retry, 0), CS_REQ_CLIENT_ERROR) << c.what;
        EXPECT_EQ(conn, nullptr) << c.what;
        EXPECT_EQ(request.engine_started, c.started) << c.what;
        EXPECT_EQ(status.code, c.code) << c.what;
        EXPECT_EQ(retry, c.retry) << c.what;
    }
    // The stand-in the first case started runs under the name it was given.
    a_cs_stop_engine_req stop;
    stop.env = &env;
    const std::string text = "ENG=lined;" + links(port);
    stop.connection_string = text.c_str();
    a_cs_find_engine_req find;
    find.env = &env;
    find.name = "lined";
    testing_util::ScopedEnv sqlconnect("SQLCONNECT", links(port).c_str());
    i_cs_StatusReset(&status, nullptr);
    EXPECT_EQ(i_cs_FindEngine(&status, &find), CS_REQ_OK) << status.code;
    i_cs_StatusReset(&status, nullptr);
    EXPECT_EQ(i_cs_StopEngine(&status, &stop), CS_REQ_OK) << status.code;
}

// ---- Start, location and stop against a running stand-in ----

// An engine the client started for the test on a free port, reached over
// TCP/IP.
class RunningEngine : public EngineStart {
protected:
    uint16_t port = 0;
    EngineGuard engine;
    // Starts the stand-in with the line's extra words and the parameters.
    void start_engine(const std::string& parameters, const std::string& more = "") {
        port = wire::free_port();
        a_cs_start_engine_req request;
        ASSERT_EQ(start("FORCE=YES;" + parameters + ";START=" + fenro9_line(port, more), &request), CS_REQ_OK)
            << status.code;
        engine.set(request.pid);
        ASSERT_GT(request.pid, 0);
    }
    a_cmdseq_conn* connect_to(const std::string& more) {
        a_cmdseq_conn* conn = nullptr;
        i_cs_StatusReset(&status, nullptr);
        EXPECT_EQ(connect("UID=DBA;PWD=sql;" + more + ";" + links(port), &conn), CS_REQ_OK) << status.code;
        return conn;
    }
    // The text of the last start-database request the server received.
    std::string started_database_text() const {
        std::istringstream in(read_text(clean.dir.file("items.log")));
        std::string hex;
        for (std::string line; std::getline(in, line);) {
            const size_t data = line.find("data=");
            if (line.find(" tag=7 ") != std::string::npos && data != std::string::npos) hex = line.substr(data + 5);
        }
        std::string text;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return text;
    }
    bool wait_for_log(const std::string& text) const {
        const auto deadline = clock_type::now() + std::chrono::seconds(5);
        while (read_text(clean.dir.file("items.log")).find(text) == std::string::npos) {
            if (clock_type::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    bool engine_runs_after(int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return !gone(engine.pid);
    }
};

TEST_F(RunningEngine, AutoStopEndsTheEngineWithItsLastConnection) {
    start_engine("DBF=" + clean.dir.file("sales.db"), " -zr-create");
    a_cmdseq_conn* conn = connect_to("ENG=sales");
    ASSERT_NE(conn, nullptr);
    EXPECT_TRUE(engine_runs_after(100));
    EXPECT_EQ(i_cs_Disconnect(conn, &status), CS_REQ_OK);
    EXPECT_TRUE(wait_gone(engine.pid));
}

TEST_F(RunningEngine, WithoutAutoStopTheEngineStaysUntilStopped) {
    start_engine("ASTOP=NO;DBF=" + clean.dir.file("keep.db"), " -zr-create");
    a_cmdseq_conn* conn = connect_to("ENG=keep");
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(i_cs_Disconnect(conn, &status), CS_REQ_OK);
    EXPECT_TRUE(engine_runs_after(300));

    // Not the caller's server: a temporary connection over the links.
    a_cs_stop_engine_req stop;
    stop.env = &env;
    const std::string text = "ENG=keep;" + links(port);
    stop.connection_string = text.c_str();
    i_cs_StatusReset(&status, nullptr);
    EXPECT_EQ(i_cs_StopEngine(&status, &stop), CS_REQ_OK) << status.code;
    EXPECT_EQ(stop.same_server, 0);
    EXPECT_TRUE(wait_gone(engine.pid));
    // Nothing runs under the name any more: nothing to stop.
    i_cs_StatusReset(&status, nullptr);
    EXPECT_EQ(i_cs_StopEngine(&status, &stop), CS_REQ_OK);
    EXPECT_EQ(status.code, 0);
}

TEST_F(RunningEngine, StopWaitsForOtherConnectionsUnlessUnconditional) {
    start_engine("ASTOP=NO;DBF=" + clean.dir.file("busy.db"), " -zr-create");
    a_cmdseq_conn* first = connect_to("ENG=busy");
    a_cmdseq_conn* second = connect_to("ENG=busy");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    a_cs_stop_engine_req stop;
    stop.env = &env;
    stop.connection_string = "ENG=busy";
    stop.current = first;
    i_cs_StatusReset(&status, nullptr);
    EXPECT_EQ(i_cs_StopEngine(&status, &stop), CS_REQ_ERROR);
    EXPECT_EQ(stop.same_server, 1);
    EXPECT_EQ(status.code, -109);
    EXPECT_TRUE(engine_runs_after(300));

    stop.connection_string = "ENG=busy;UNC=YES";
    i_cs_StatusReset(&status, first);
    EXPECT_EQ(i_cs_StopEngine(&status, &stop), CS_REQ_OK) << status.code;
    EXPECT_TRUE(wait_gone(engine.pid));
    (void)i_cs_Disconnect(first, &status);
    (void)i_cs_Disconnect(second, &status);
}

TEST_F(RunningEngine, FindsTheServerByNameWithTheLinksOfSQLCONNECT) {
    start_engine("ASTOP=NO;ENG=where", "");
    testing_util::ScopedEnv sqlconnect("SQLCONNECT", links(port).c_str());
    const struct {
        const char* name;
        int result;
        int32_t code;
        int16_t state;
    } cases[] = {
        {"where", CS_REQ_OK, 0, 1},
        {"/some/folder/where.db", CS_REQ_OK, 0, 1},
        {"elsewhere", CS_REQ_ERROR, -100, 0},
    };
    for (const auto& c : cases) {
        a_cs_find_engine_req find;
        find.env = &env;
        find.name = c.name;
        i_cs_StatusReset(&status, nullptr);
        EXPECT_EQ(i_cs_FindEngine(&status, &find), c.result) << c.name;
        EXPECT_EQ(status.code, c.code) << c.name;
        EXPECT_EQ(find.state, c.state) << c.name;
    }
    // A start for a name that runs finds it instead.
    a_cs_start_engine_req again;
    EXPECT_EQ(start("ENG=where;" + links(port) + ";START=" + probe() + " status 0", &again), CS_REQ_ERROR);
    EXPECT_EQ(again.found, 1);
    EXPECT_EQ(again.pid, 0);
    EXPECT_EQ(status.code, -96);
}

TEST_F(RunningEngine, DatabasesStartAndStopOnTheServer) {
    start_engine("ASTOP=NO;ENG=host;DBN=first;DBF=" + clean.dir.file("first.db"), " -zr-create");
    a_cmdseq_conn* conn = connect_to("ENG=host;DBN=first");
    ASSERT_NE(conn, nullptr);

    // Over the caller's connection.
    const std::string second = "DBN=second;DBF=" + clean.dir.file("second.db");
    a_cs_database_req db;
    db.env = &env;
    db.connection_string = second.c_str();
    i_cs_StatusReset(&status, conn);
    EXPECT_EQ(i_cs_StartDatabase(conn, &status, &db), CS_REQ_OK) << status.code;
    a_cmdseq_conn* other = connect_to("ENG=host;DBN=second");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(i_cs_Disconnect(other, &status), CS_REQ_OK);
    // The start line asks for the database to stop with its last
    // connection, unless it says so itself.
    const std::string started_with = started_database_text();
    EXPECT_NE(started_with.find("DBN=second;"), std::string::npos) << started_with;
    ASSERT_GE(started_with.size(), 10u);
    EXPECT_EQ(started_with.substr(started_with.size() - 10), ";ASTOP=YES") << started_with;
    const std::string kept = "DBN=kept;ASTOP=NO;DBF=" + clean.dir.file("kept.db");
    db.connection_string = kept.c_str();
    i_cs_StatusReset(&status, conn);
    EXPECT_EQ(i_cs_StartDatabase(conn, &status, &db), CS_REQ_OK) << status.code;
    const std::string kept_with = started_database_text();
    EXPECT_NE(kept_with.find("ASTOP=NO"), std::string::npos) << kept_with;
    EXPECT_EQ(kept_with.find("ASTOP=YES"), std::string::npos) << kept_with;

    // Over a temporary connection: another server name than the caller's.
    const std::string third = "ENG=host;DBN=third;DBF=" + clean.dir.file("third.db") + ";" + links(port);
    db.connection_string = third.c_str();
    i_cs_StatusReset(&status, nullptr);
    EXPECT_EQ(i_cs_StartDatabase(nullptr, &status, &db), CS_REQ_OK) << status.code;
    other = connect_to("ENG=host;DBN=third");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(i_cs_Disconnect(other, &status), CS_REQ_OK);
    // It was started to stop with its last connection; "kept" was not.
    EXPECT_TRUE(wait_for_log("database stopped name=third"));
    other = nullptr;
    i_cs_StatusReset(&status, nullptr);
    EXPECT_EQ(connect("UID=DBA;PWD=sql;ENG=host;DBN=third;" + links(port), &other), CS_REQ_CLIENT_ERROR);
    EXPECT_EQ(status.code, -83);
    for (int i = 0; i < 2; ++i) {
        other = connect_to("ENG=host;DBN=kept");
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(i_cs_Disconnect(other, &status), CS_REQ_OK);
    }

    // Stopped, a database is not there for a connect that may not start it.
    db.connection_string = "DBN=kept";
    a_cmdseq_conn* current = conn;
    i_cs_StatusReset(&status, conn);
    EXPECT_EQ(i_cs_StopDatabase(&current, &status, &db), CS_REQ_OK) << status.code;
    EXPECT_EQ(current, conn);
    other = nullptr;
    i_cs_StatusReset(&status, nullptr);
    EXPECT_EQ(connect("UID=DBA;PWD=sql;ENG=host;DBN=kept;" + links(port), &other), CS_REQ_CLIENT_ERROR);
    EXPECT_EQ(status.code, -83);
    EXPECT_TRUE(wait_for_log("database stopped name=second"));

    // Without a file there is nothing to start; without a name nothing to stop.
    db.connection_string = "DBN=fourth";
    i_cs_StatusReset(&status, conn);
    EXPECT_EQ(i_cs_StartDatabase(conn, &status, &db), CS_REQ_ERROR);
    EXPECT_EQ(status.code, -84);
    db.connection_string = "UID=x";
    i_cs_StatusReset(&status, conn);
    EXPECT_EQ(i_cs_StopDatabase(&current, &status, &db), CS_REQ_ERROR);
    EXPECT_EQ(status.code, -84);

    // The caller's own database takes its connection with it.
    conn->add_ref();
    db.connection_string = "DBN=first";
    i_cs_StatusReset(&status, conn);
    EXPECT_EQ(i_cs_StopDatabase(&current, &status, &db), CS_REQ_OK) << status.code;
    EXPECT_EQ(current, nullptr);
    EXPECT_EQ(status.code, 0);
    EXPECT_FALSE(conn->flags & CS_CONN_CONNECTED);
    EXPECT_EQ(conn->count, 1);
    conn->release();
}

// ---- Failing allocations ----

enum { CHILD_DONE = 20, CHILD_LEAKED = 21, CHILD_NOT_REACHED = 22 };

// A start, a search and a database start over a temporary connection with
// the n-th allocation failing: whatever fails is reported, nothing leaks,
// and an engine that did start is ended.
[[noreturn]] void operations_child(int at, const std::string& start_text, const std::string& database_text) {
    atexit([] { _exit(1); });
    a_cmdseq_env env;
    if (i_cs_EnvInit(&env) != CS_ENV_OK) _exit(30);
    a_cmdseq_status status;
    i_cs_StatusInit(&env, &status, nullptr);
    bool reached;
    {
        cmdseq_test::FailAt fail(at);
        a_cs_start_engine_req start;
        start.env = &env;
        start.connection_string = start_text.c_str();
        start.no_ha = 1;
        (void)i_cs_StartEngine(&status, &start);
        if (start.pid != 0) kill(start.pid < 0 ? -start.pid : start.pid, SIGKILL);
        i_cs_StatusReset(&status, nullptr);
        a_cs_find_engine_req find;
        find.env = &env;
        find.name = "alloc";
        (void)i_cs_FindEngine(&status, &find);
        i_cs_StatusReset(&status, nullptr);
        a_cs_database_req db;
        db.env = &env;
        db.connection_string = database_text.c_str();
        (void)i_cs_StartDatabase(nullptr, &status, &db);
        reached = fail.reached();
    }
    i_cs_StatusFreeParms(&status);
    (void)i_cs_EnvFini(&env);
    StrmFreeClientName();
    int code = reached ? CHILD_DONE : CHILD_NOT_REACHED;
    if (__lsan_do_recoverable_leak_check != nullptr && __lsan_do_recoverable_leak_check() != 0) code = CHILD_LEAKED;
    _exit(code);
}

TEST_F(EngineStart, EveryFailedAllocationIsReportedAndCleanedUp) {
    wire::StandInServer server({"-n", "alloc", "-zr-create", clean.dir.file("one.db")});
    ASSERT_TRUE(server.started());
    testing_util::ScopedEnv sqlconnect("SQLCONNECT", links(server.port()).c_str());
    const std::string start_text = "FORCE=YES;ENG=alloc-probe;START=" + probe() + " status 0";
    const std::string database_text = "ENG=alloc;DBN=two;DBF=" + clean.dir.file("two.db");
    int at = 1;
    int done = 0;
    testing_util::prepare_forked_leak_checks();
    for (; at < 5000; ++at) {
        fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) operations_child(at, start_text, database_text);
        int child = 0;
        ASSERT_EQ(waitpid(pid, &child, 0), pid);
        ASSERT_TRUE(WIFEXITED(child)) << "allocation " << at << " ended by signal " << WTERMSIG(child);
        const int code = WEXITSTATUS(child);
        ASSERT_NE(code, CHILD_LEAKED) << "allocation " << at;
        if (code == CHILD_NOT_REACHED) break;
        // 1: an allocation that may not fail ended the process as the
        // guarded allocator does.
        ASSERT_TRUE(code == CHILD_DONE || code == 1) << "allocation " << at << " gave " << code;
        done += code == CHILD_DONE;
    }
    EXPECT_GT(at, 20);
    EXPECT_LT(at, 5000);
    EXPECT_GT(done, 0);
}

}  // namespace

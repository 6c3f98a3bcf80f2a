// Starting and stopping the stand-in server as a real fenro9 process: the
// start status written to the "-hn" pipe and the exit status, the port it
// listens on, the name it takes, and every way it stops (signals, the last
// connection with "-ga", its watched parent going away, its lifetime).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"
#include "tests/support/wire_peer.h"

using wire::StandInServer;

namespace {

std::string verified_name(uint16_t port) {
    wire::Session s(wire::tcp_connect(port));
    wire::Location reply;
    if (s.verify("anything", &reply) != wire::Read::ok) return "<no reply>";
    return reply.name;
}

}  // namespace

TEST(EngineStart, ReportsZeroAndServesOnTheChosenPort) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started()) << server.start_status();
    ASSERT_NE(server.port(), 0);
    EXPECT_TRUE(wire::tcp_connect(server.port()).valid());
    EXPECT_TRUE(server.wait_for_log("server listening port=" + std::to_string(server.port()) +
                                    " name=demo"));
}

// What a command line makes the engine report and return when it does not
// serve. The exit status is the start status as the system reports it.
TEST(EngineStart, StatusOfCommandLinesThatDoNotServe) {
    const std::string long_name(251, 'n');
    struct Case {
        std::vector<std::string> args;
        int status;
        int exit;
    } cases[] = {
        {{}, 7, 7},
        {{"-ga", "-ha"}, 7, 7},
        {{"-n", "demo", "-q"}, 255, 255},
        {{"-n"}, 255, 255},
        {{"-n", long_name}, 255, 255},
        {{"-n", "demo", "-x", "tcpip(NoSuchOption=1)"}, 255, 255},
        {{"-n", "demo", "-x", "tcpip(port=x)"}, 255, 255},
        {{"-n", "demo", "-x", "tcpip(port=1"}, 255, 255},
        {{"-n", "demo", "-x", "ipx"}, 255, 255},
        // Shared memory alone serves, but not under a name too long for an
        // IPC area.
        {{"-n", std::string(40, 's'), "-x", "shmem"}, 2, 2},
        {{"-n", "demo", "-zr-reply", "nosuch=1"}, 255, 255},
        {{"-n", "demo", "-zr-reply", "maxpacket=70000"}, 255, 255},
        {{"-n", "demo", "-zr-reply", "charset=" + std::string(32, 'c')}, 255, 255},
        {{"-n", "demo", "-zr-script", "/nonexistent/script"}, 255, 255},
        {{"-n", "demo", "-zr-stop-reading", "data"}, 255, 255},
        {{"-n", "demo", "-zr-delay", "accept=5"}, 255, 255},
        {{"-n", "demo", "-zr-tls-fault", "sometimes"}, 255, 255},
        {{"-n", "demo", "-zr-tls-cert"}, 255, 255},
        {{"-n", "demo", "-zr-tls-cert", ""}, 255, 255},
        {{"-n", "demo", "-zr-tls-nosuch", "x"}, 255, 255},
        {{"-n", "demo", "-zr-item-log", "/nonexistent/dir/log"}, 2, 2},
        {{"-n", "demo", "-zr-start-status", "13"}, 13, 13},
        {{"-n", "demo", "-zr-start-status", "-1"}, -1, 255},
        {{"-n", "demo", "-zr-start-status", "255"}, 255, 255},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        const wire::FinishedRun run = wire::run_fenro9(c.args);
        EXPECT_EQ(run.start_status, c.status) << line;
        EXPECT_EQ(run.exit_status, c.exit) << line;
    }
}

TEST(EngineStart, ExitSwitchSkipsTheServer) {
    const wire::FinishedRun run = wire::run_fenro9({"-n", "demo", "-zr-exit", "5"});
    EXPECT_EQ(run.exit_status, 5);
    EXPECT_EQ(run.start_status, StandInServer::kNoStatus);
}

TEST(EngineStart, PortInUseReportsFailure) {
    wire::Listener taken;
    ASSERT_NE(taken.port(), 0);
    const wire::FinishedRun run =
        wire::run_fenro9({"-n", "demo", "-zr-port", std::to_string(taken.port())});
    EXPECT_EQ(run.start_status, 2);
    EXPECT_EQ(run.exit_status, 2);
}

TEST(EngineStart, DefaultPortIs2638) {
    StandInServer::Options o;
    o.free_port = false;
    StandInServer server({"-n", "demo"}, o);
    if (server.start_status() == 2) GTEST_SKIP() << "port 2638 is taken on this machine";
    ASSERT_TRUE(server.started()) << server.start_status();
    EXPECT_EQ(verified_name(2638), "demo");
}

TEST(EngineStart, LinkOptionsChooseThePort) {
    for (const char* form : {"tcpip(ServerPort=%u)", "TCP{port=%u;MyIP=127.0.0.1}",
                             "shmem,tcpip(port=%u-9999;Timeout=5)"}) {
        const uint16_t port = wire::free_port();
        ASSERT_NE(port, 0);
        char links[128];
        snprintf(links, sizeof links, form, port);
        StandInServer::Options o;
        o.free_port = false;
        // A shared-memory link lives in an IPC root of its own.
        testing_util::TempDir root;
        o.environment = {{"QNTMP", root.path().c_str()}};
        StandInServer server({"-n", "demo", "-x", links}, o);
        ASSERT_TRUE(server.started()) << links;
        EXPECT_EQ(verified_name(port), "demo") << links;
    }
}

// Without "-n" ahead of its databases the engine takes the first database's
// file name without the extension; a "-n" after a database names that
// database, not the server.
TEST(EngineStart, NamesItselfAfterItsDatabase) {
    testing_util::TempDir dir;
    const std::string d = dir.path();
    struct Case {
        std::vector<std::string> args;
        std::string name;
    } cases[] = {
        {{d + "/sales.db"}, "sales"},
        {{d + "/sales.db", "-n", "salesdb"}, "sales"},
        {{"-n", "server1", d + "/sales.db"}, "server1"},
        {{"-ga", d + "/plain", d + "/second.db"}, "plain"},
        {{d + "/two.dots.db"}, "two"},
    };
    for (Case& c : cases) {
        c.args.push_back("-zr-create");
        StandInServer server(c.args);
        ASSERT_TRUE(server.started()) << c.name;
        EXPECT_EQ(verified_name(server.port()), c.name);
    }
}

TEST(EngineStop, SignalsEndItWithStatusZero) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        StandInServer server({"-n", "demo"});
        ASSERT_TRUE(server.started());
        wire::Fd open_connection = wire::tcp_connect(server.port());
        ASSERT_TRUE(server.wait_for_log("c1 accepted"));
        EXPECT_EQ(server.stop(sig), 0) << sig;
        EXPECT_TRUE(server.wait_for_log("server stopped by=signal", 0));
        EXPECT_TRUE(wire::wait_closed(open_connection.get(), 2000));
    }
}

TEST(EngineStop, AutoStopEndsItWithTheLastConnection) {
    StandInServer server({"-n", "demo", "-ga"});
    ASSERT_TRUE(server.started());
    // No connection yet: it waits.
    EXPECT_EQ(server.wait_exit(300), -2);
    {
        wire::Fd a = wire::tcp_connect(server.port());
        wire::Fd b = wire::tcp_connect(server.port());
        ASSERT_TRUE(server.wait_for_log("c2 accepted"));
        a = wire::Fd();
        ASSERT_TRUE(server.wait_for_log("c1 closed by=peer"));
        EXPECT_EQ(server.wait_exit(200), -2);
    }
    EXPECT_EQ(server.wait_exit(5000), 0);
    EXPECT_TRUE(server.wait_for_log("server stopped by=last-connection", 0));
}

TEST(EngineStop, LifetimeEndsIt) {
    StandInServer server({"-n", "demo", "-zr-lifetime", "1"});
    ASSERT_TRUE(server.started());
    EXPECT_EQ(server.wait_exit(5000), 0);
    EXPECT_TRUE(server.wait_for_log("server stopped by=lifetime", 0));
}

namespace {

// The state letter of a process in /proc, 0 when it is gone.
char process_state(pid_t pid) {
    const std::string stat = testing_util::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A watcher process W starts an engine that watches W, either as W's own
// child or (as the client starts engines) through a second fork that leaves
// the engine without its starter. The engine must stop once W is gone.
void engine_outlives_its_watcher(bool direct) {
    testing_util::TempDir dir;
    const std::string log = dir.file("items.log");
    int pid_pipe[2], hold[2];
    ASSERT_EQ(pipe(pid_pipe), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t watcher = fork();
    ASSERT_GE(watcher, 0);
    if (watcher == 0) {
        close(pid_pipe[0]);
        close(hold[1]);
        const std::string me = std::to_string(getpid());
        const std::string program = wire::fenro9_path();
        const pid_t starter = direct ? 0 : fork();
        if (starter == 0) {
            const pid_t engine = fork();
            if (engine == 0) {
                close(pid_pipe[1]);
                close(hold[0]);
                execl(program.c_str(), program.c_str(), "-n", "watched", "-zr-port", "0",
                      "-zr-item-log", log.c_str(), "-zr-parent-pid", me.c_str(), (char*)nullptr);
                _exit(127);
            }
            (void)!write(pid_pipe[1], &engine, sizeof engine);
            if (!direct) _exit(0);
        } else {
            waitpid(starter, nullptr, 0);
        }
        char c;
        (void)!read(hold[0], &c, 1);  // until the test lets go
        _exit(0);
    }
    close(pid_pipe[1]);
    close(hold[0]);
    pid_t engine = -1;
    ASSERT_EQ(read(pid_pipe[0], &engine, sizeof engine), (ssize_t)sizeof engine);
    close(pid_pipe[0]);
    auto wait_log = [&](const std::string& text) {
        for (int i = 0; i < 500; ++i) {
            if (testing_util::read_file(log).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    EXPECT_TRUE(wait_log("server listening"));
    EXPECT_NE(process_state(engine), 0);
    close(hold[1]);
    waitpid(watcher, nullptr, 0);
    EXPECT_TRUE(wait_log("server stopped by=")) << "engine " << engine << " still serving";
    // Its new parent reaps it or keeps it as a zombie; it no longer runs.
    for (int i = 0; i < 200; ++i) {
        const char state = process_state(engine);
        if (state == 0 || state == 'Z') break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const char state = process_state(engine);
    EXPECT_TRUE(state == 0 || state == 'Z') << state;
    if (state != 0 && state != 'Z') kill(engine, SIGKILL);
}

}  // namespace

TEST(EngineStop, StopsWhenItsParentIsGone) { engine_outlives_its_watcher(true); }

TEST(EngineStop, StopsWhenTheWatchedProcessIsGone) { engine_outlives_its_watcher(false); }

TEST(EngineStop, RefusesToStartForAProcessAlreadyGone) {
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const wire::FinishedRun run =
        wire::run_fenro9({"-n", "demo", "-zr-port", "0", "-zr-parent-pid", std::to_string(gone)});
    EXPECT_EQ(run.start_status, 2);
    EXPECT_EQ(run.exit_status, 2);
}

// The launcher around the real server: the version line comes after the
// engine has returned, never while it serves; the exit status is the
// engine's.
TEST(Launcher, VersionLineOnlyAfterTheServerStops) {
    for (const char* value : {"1", "0", ""}) {
        testing_util::TempDir dir;
        StandInServer::Options o;
        o.stdout_path = dir.file("stdout");
        o.environment = {{"ZRV_PRINT_VERSION_ON_SHUTDOWN", value}, {"QERNA_VERSION_INFO", nullptr}};
        StandInServer server({"-n", "demo"}, o);
        ASSERT_TRUE(server.started());
        ASSERT_TRUE(wire::tcp_connect(server.port()).valid());
        EXPECT_EQ(testing_util::read_file(o.stdout_path), "");
        EXPECT_EQ(server.stop(), 0);
        EXPECT_EQ(testing_util::read_file(o.stdout_path), *value != '\0' ? "Version: 151129664\n" : "")
            << value;
    }
}

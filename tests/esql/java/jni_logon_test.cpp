// The JNI logon functions as a Java logon dialog calls them: a real JVM runs
// zrvtest.LogonScenario (java/zrvtest), which loads libtamso9.so through
// System.loadLibrary and calls the six native methods of
// com.palvex.zrv.logon.ZRVConnect against stand-in servers on loopback and
// over shared memory; each command prints one line that is checked here
// with the JVM's exit status.
//
// Every scenario keeps an embedded-SQL client open first (zrvtest.ClientHold)
// whose ping starts the client's TCP/IP link with loopback options (bound to
// 127.0.0.1, broadcasting to 127.255.255.255 at the stand-ins' ports), so no
// search of the logon functions ever leaves this host. Engines the logon
// functions start run through a fenro9 wrapper on PATH that ties them to
// this test process. The JVM keeps its own signals: the client library's
// fatal-signal handlers leave a signal to a handler that was there before
// them, and the sanitizer runtime, when the build has one, is preloaded
// with its signal handling off.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/esql/rig/esql_rig.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"
#include "utils/ut_alloc.h"
#include "utils/ut_password.h"

extern char** environ;

namespace {

using esqltest::Sandbox;
using esqltest::Server;

constexpr uint16_t kDefaultPort = 2638;

struct JavaRun {
    int exit_status = -1;
    std::vector<std::string> lines;
    std::string errors;

    std::string all() const {
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        return text + "-- stderr --\n" + errors;
    }
    // The n-th line that begins with the command's name.
    std::string line(const std::string& command, int nth = 0) const {
        for (const std::string& l : lines)
            if (l.compare(0, command.size() + 1, command + " ") == 0 && nth-- == 0) return l;
        return "(no line for " + command + ")";
    }
    int count(const std::string& text) const {
        int n = 0;
        for (const std::string& l : lines) n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
};

// The TCP/IP link the held client starts: loopback only, searching the
// ports given (and the default one).
std::string loopback_links(const std::vector<uint16_t>& ports) {
    std::string list;
    for (uint16_t p : ports) list += (list.empty() ? "" : ",") + std::to_string(p);
    return "LINKS=tcpip{MyIP=127.0.0.1;Broadcast=127.255.255.255;ServerPort=" + list + ";Timeout=1;LDAP=OFF}";
}

// A command list that first holds a client whose TCP/IP link searches the
// ports on loopback.
std::vector<std::string> held(const std::vector<uint16_t>& ports, const std::string& server,
                              std::vector<std::string> commands) {
    commands.insert(commands.begin(),
                    {"hold", "UID=DBA;PWD=sql;ENG=" + server + ";" + loopback_links(ports)});
    return commands;
}

std::string tcp_links(uint16_t port, const std::string& more = "") {
    return "LINKS=tcpip(host=127.0.0.1;port=" + std::to_string(port) + more + ")";
}

bool port_is_free(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return free;
}

class JniLogon : public ::testing::Test {
protected:
    void SetUp() override {
        // Engines started by name are found on PATH: this wrapper runs the
        // build's fenro9 and makes it end with this process.
        const std::string wrapper = tools_.file("fenro9");
        testing_util::write_file(wrapper, "#!/bin/sh\nexec '" + wire::fenro9_path() +
                                              "' \"$@\" -zr-parent-pid " + std::to_string(getpid()) +
                                              " -zr-lifetime 120\n");
        ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
    }

    JavaRun java(const std::vector<std::string>& commands, int timeout_ms = 120000) {
        std::vector<std::string> words = {ZRV_JAVA,
                                          "-XX:-UsePerfData",
                                          "-XX:+UseSerialGC",
                                          "-XX:TieredStopAtLevel=1",
                                          "-Xmx96m",
                                          "-Djava.io.tmpdir=" + sandbox_.dir().path(),
                                          "-Djava.library.path=" ZRV_LIB_DIR,
                                          "-cp",
                                          ZRV_LOGON_JAR,
                                          "zrvtest.LogonScenario"};
        words.insert(words.end(), commands.begin(), commands.end());

        std::vector<std::string> env;
        const char* path = getenv("PATH");
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name == "PATH" || name == "LD_LIBRARY_PATH" || name == "LD_PRELOAD" || name == "ASAN_OPTIONS" ||
                name == "QERNA_INSTALL_SIG_HANDLERS")
                continue;
            env.push_back(entry);
        }
        env.push_back("PATH=" + tools_.path() + ":" + ZRV_BIN_DIR + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
        // The message file and libhorvats9 are found beside the library.
        env.push_back("LD_LIBRARY_PATH=" ZRV_LIB_DIR);
        if (ZRV_ASAN_RUNTIME[0] != '\0') {
            env.push_back("LD_PRELOAD=" ZRV_ASAN_RUNTIME);
            // The JVM's own SIGSEGV and SIGBUS handling is how it works; its
            // heap is never freed, so leaks are the C++ tests' to find.
            env.push_back(
                "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
                "allow_user_segv_handler=1:abort_on_error=1");
        }

        const std::string out_path = sandbox_.dir().file("java.out");
        const std::string err_path = sandbox_.dir().file("java.err");
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(in);
        close(out);
        close(err);

        JavaRun run;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            int status = 0;
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid, SIGKILL);
                (void)waitpid(pid, &status, 0);
                run.exit_status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::istringstream lines(testing_util::read_file(out_path));
        for (std::string l; std::getline(lines, l);) run.lines.push_back(l);
        run.errors = testing_util::read_file(err_path);
        return run;
    }

    // The run ended normally with every command done and no sanitizer report.
    static void expect_clean(const JavaRun& run) {
        EXPECT_EQ(run.exit_status, 0) << run.all();
        EXPECT_FALSE(run.lines.empty() || run.lines.back() != "done") << run.all();
        EXPECT_EQ(run.errors.find("Sanitizer"), std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.find("runtime error"), std::string::npos) << run.errors;
    }

    const testing_util::TempDir& dir() const { return sandbox_.dir(); }

private:
    Sandbox sandbox_;
    testing_util::TempDir tools_;
};

// ---- Listing servers and finding the default one ----

TEST_F(JniLogon, FindServersFillsTheVectorsWithTheServersThatAnswer) {
    Server alpha("jnialpha");
    Server beta("jnibeta");
    ASSERT_TRUE(alpha.started() && beta.started());
    const JavaRun run = java(held({alpha.port(), beta.port()}, "jnialpha", {"findServers"}));
    expect_clean(run);
    EXPECT_EQ(run.line("findServers").rfind("findServers result=1 count=", 0), 0u) << run.all();
    // The vectors were emptied before they were filled; a server of someone
    // else's on the default port may answer as well.
    EXPECT_EQ(run.count("unset"), 0) << run.all();
    for (const Server* s : {&alpha, &beta}) {
        bool listed = false;
        for (const std::string& l : run.lines) {
            if (l.rfind("server name=" + s->name() + " ", 0) != 0) continue;
            listed = true;
            EXPECT_NE(l.find(" port=" + std::to_string(s->port())), std::string::npos) << l;
            EXPECT_TRUE(l.find(" address=localhost ") != std::string::npos ||
                        l.find(" address=127.0.0.1 ") != std::string::npos)
                << l;
        }
        EXPECT_TRUE(listed) << s->name() << "\n" << run.all();
    }
}

TEST_F(JniLogon, FindServersWithNoServerAnsweringEmptiesTheVectors) {
    const uint16_t nobody = wire::free_port();
    const JavaRun run = java(held({nobody}, "jninobody", {"findServers"}));
    expect_clean(run);
    EXPECT_EQ(run.line("findServers").rfind("findServers result=1 count=", 0), 0u) << run.all();
    EXPECT_EQ(run.count("unset"), 0) << run.all();
    EXPECT_EQ(run.count("port=" + std::to_string(nobody)), 0) << run.all();
}

TEST_F(JniLogon, FindDefaultEngineGivesTheLocalServerReachedOverTcpip) {
    {
        // Nothing runs: 0, and the arrays are left alone.
        const JavaRun run = java(held({wire::free_port()}, "jninone", {"findDefaultEngine"}));
        expect_clean(run);
        EXPECT_EQ(run.line("findDefaultEngine"), "findDefaultEngine result=0 name=unset host=unset port=-2");
    }
    Server local("jnidefault", {"-x", "sharedmemory,tcpip"});
    ASSERT_TRUE(local.started());
    const JavaRun run = java(held({local.port()}, "jnidefault", {"findDefaultEngine"}));
    expect_clean(run);
    EXPECT_EQ(run.line("findDefaultEngine"),
              "findDefaultEngine result=1 name=jnidefault host=127.0.0.1 port=" + std::to_string(local.port()))
        << run.all();
}

// ---- parseStart ----

struct Resolved {
    std::string parameters;
    std::string host;  // "-" for none
    int port;
    std::string want;  // the line after "parseStart "
};

// Each case one parseStart in a single JVM run.
void check_table(const JavaRun& run, const std::vector<Resolved>& cases) {
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(run.line("parseStart", static_cast<int>(i)), "parseStart " + cases[i].want)
            << cases[i].parameters << "\n"
            << run.all();
}

std::vector<std::string> commands_of(const std::vector<Resolved>& cases) {
    std::vector<std::string> commands;
    for (const Resolved& c : cases)
        commands.insert(commands.end(), {"parseStart", c.parameters, c.host, std::to_string(c.port)});
    return commands;
}

TEST_F(JniLogon, ParseStartAsksSharedMemoryFirstThenReadsThePeerOverTcpip) {
    Server local("jnishm", {"-x", "sharedmemory,tcpip"});
    ASSERT_TRUE(local.started());
    const std::string at = " host=127.0.0.1 port=" + std::to_string(local.port()) + " started=false";
    char* encrypted = ut_password_scramble_hex("sql");
    ASSERT_NE(encrypted, nullptr);
    const std::string enp = encrypted;
    ut_free(encrypted);
    const std::string long_file(300, 'f');
    const std::vector<Resolved> cases = {
        {"UID=DBA;PWD=sql;ENG=JniShm", "-", -1, "returned=null connection=UID=DBA;PWD=sql;ENG=JniShm" + at},
        // Without a server name, the one that answered over shared memory.
        {"UID=DBA;PWD=sql", "-", -1, "returned=null connection=UID=DBA;PWD=sql" + at},
        // The password decoded from the encrypted one.
        {"UID=DBA;ENP=" + enp + ";ENG=jnishm", "-", -1,
         "returned=null connection=UID=DBA;PWD=sql;ENG=jnishm;ENP=" + enp + at},
        // A ";" inside a value stays inside it.
        {"UID=DBA;PWD='s;ql';CON=a b;ENG=jnishm", "-", -1,
         "returned=null connection=UID=DBA;PWD=\"s;ql\";ENG=jnishm;CON=a b" + at},
        // Too long for the 255 bytes of a connection string: empty.
        {"UID=DBA;PWD=sql;ENG=jnishm;DBF=" + long_file, "-", -1, "returned=null connection=" + at},
    };
    const JavaRun run = java(held({local.port()}, "jnishm", commands_of(cases)));
    expect_clean(run);
    check_table(run, cases);
}

TEST_F(JniLogon, ParseStartProbesTheHostAndPortOfTheTcpipLink) {
    Server remote("jnitcp");
    ASSERT_TRUE(remote.started());
    const std::string port = std::to_string(remote.port());
    const std::string other = std::to_string(wire::free_port());
    const std::string at = " host=127.0.0.1 port=" + port + " started=false";
    const std::string log = dir().file("client.log");
    const std::vector<Resolved> cases = {
        {"UID=DBA;PWD=sql;ENG=jnitcp;" + tcp_links(remote.port()), "-", -1,
         "returned=null connection=UID=DBA;PWD=sql;ENG=jnitcp" + at},
        {"UID=DBA;PWD=sql;ENG=jnitcp;LINKS=TCP{IP=127.0.0.1;ServerPort=" + port + "}", "-", -1,
         "returned=null connection=UID=DBA;PWD=sql;ENG=jnitcp" + at},
        // The client's own address and port are not the server's, and the
        // probe is what answered (the log says so).
        {"UID=DBA;PWD=sql;ENG=jnitcp;LOG=" + log + ";LINKS=tcpip(MyIP=127.0.0.2;ClientPort=" + other +
             ";Host=127.0.0.1;ServerPort=" + port + ")",
         "-", -1, "returned=null connection=UID=DBA;PWD=sql;ENG=jnitcp" + at},
        // Host and port given by the caller win over the link's.
        {"UID=DBA;PWD=sql;ENG=jnitcp;LINKS=tcpip(host=127.0.0.9;port=" + other + ")", "127.0.0.1",
         remote.port(), "returned=null connection=UID=DBA;PWD=sql;ENG=jnitcp" + at},
        // Name verification off: the connection string names no server.
        {"UID=DBA;PWD=sql;ENG=jnitcp;" + tcp_links(remote.port(), ";VerifyServerName=off"), "-", -1,
         "returned=null connection=UID=DBA;PWD=sql" + at},
    };
    const JavaRun run = java(held({remote.port()}, "jnitcp", commands_of(cases)));
    expect_clean(run);
    check_table(run, cases);
    // The steps in the debug log, in order.
    const std::string lines = testing_util::read_file(log);
    const std::vector<std::string> steps = {"Looking for the server\n", "Looking for the server over TCP/IP",
                                            "Probing for the server at 127.0.0.1:" + port,
                                            "Found the server over TCP/IP"};
    size_t where = 0;
    for (const std::string& step : steps) {
        where = lines.find(step, where);
        EXPECT_NE(where, std::string::npos) << step << "\n" << lines;
        if (where == std::string::npos) break;
    }
}

TEST_F(JniLogon, ParseStartReportsEachClientErrorAsItsException) {
    const std::string nobody = std::to_string(wire::free_port());
    const std::string long_host(300, 'h');
    const std::string unset = " connection=unset host=unset port=-2 started=false";
    const std::vector<Resolved> cases = {
        {"UID=DBA;ENG=x", "-", -1,
         "threw=NoUserOrPWDException message=Database error -205" + unset},
        {"UID=DBA;PWD=sql;ENG=jninothing;ASTART=NO", "-", -1,
         "threw=EngineStartException message=Database server not found" + unset},
        {"UID=DBA;PWD=sql;ENG=jninothing", "-", -1,
         "threw=EngineStartException message=Database name required to start the server" + unset},
        {"UID=DBA;PWD=sql;Bogus=1", "-", -1, "threw=ParseException message=Parse error: Unknown keyword 'Bogus'" +
                                                 unset},
        {"UID=DBA;PWD=sql;ENG=x;LINKS=spx", "-", -1,
         "threw=ParseException message=Parse error: Invalid value 'spx'" + unset},
        // A host no buffer holds is refused, from the caller or from the
        // link; the message carries 120 bytes of parameters at most.
        {"UID=DBA;PWD=sql;ENG=x", long_host, -1,
         "threw=ParseException message=Parse error: Invalid value '" + long_host.substr(0, 104) + unset},
        {"UID=DBA;PWD=sql;ENG=x;LINKS=tcpip(host=" + long_host + ")", "-", -1,
         "threw=ParseException message=Parse error: Invalid value 'host=" + long_host.substr(0, 99) + unset},
        {"UID=DBA;PWD=sql;ENG=x", "-", 70000, "threw=ParseException message=Parse error: Invalid value '70000'" +
                                                  unset},
        // Nothing answers the probe, and the fallback may not encrypt.
        {"UID=DBA;PWD=sql;ENG=x;ENC=simple;LINKS=tcpip(host=127.0.0.1;port=" + nobody + ")", "-", -1,
         "threw=CmdSeqException message=Database error -941" + unset},
    };
    const JavaRun run = java(held({wire::free_port()}, "jninothing", commands_of(cases)));
    expect_clean(run);
    check_table(run, cases);
}

TEST_F(JniLogon, ParseStartReturnsALanguageWarningInsteadOfThrowing) {
    Server german("jnilang", {"-x", "sharedmemory,tcpip", "-zr-reply", "language=german"});
    ASSERT_TRUE(german.started());
    const std::vector<Resolved> cases = {
        {"UID=DBA;PWD=sql;ENG=jnilang", "-", -1,
         "warning=" + std::string("Language 'en' is not available; 'german' is used instead") +
             " connection=UID=DBA;PWD=sql;ENG=jnilang host=127.0.0.1 port=" + std::to_string(german.port()) +
             " started=false"},
    };
    const JavaRun run = java(held({german.port()}, "jnilang", commands_of(cases)));
    expect_clean(run);
    check_table(run, cases);
}

TEST_F(JniLogon, ParseStartThrowsCommExceptionWhenTheServerRefusesTheCharset) {
    Server refusing("jnicharset", {"-x", "sharedmemory", "-zr-reply", "status=2"});
    ASSERT_TRUE(refusing.started());
    const JavaRun run = java(held({wire::free_port()}, "jnicharset",
                                  {"parseStart", "UID=DBA;PWD=sql;ENG=jnicharset", "-", "-1"}));
    expect_clean(run);
    EXPECT_EQ(run.line("parseStart").rfind("parseStart threw=CommException message=", 0), 0u) << run.all();
}

// ---- Engines and databases ----

TEST_F(JniLogon, StopDatabaseIsOneOnlyWhenTheConnectAndTheStopSucceeded) {
    Server running("jnistopdb");
    ASSERT_TRUE(running.started());
    // The connect reply is cut: the link is lost before a connection is made.
    Server cut("jnicut", {"-zr-reply", "connect.close=0"});
    ASSERT_TRUE(cut.started());
    const std::string stop = running.dba("DBN=jnistopdb");
    const JavaRun run = java(held({running.port()}, "jnistopdb",
                                  {"stopDatabase", stop, "stopDatabase", stop, "stopDatabase",
                                   "UID=DBA;PWD=sql;ENG=gone;" + esqltest::links(wire::free_port()),
                                   "stopDatabase", cut.dba("DBN=jnicut")}));
    expect_clean(run);
    EXPECT_EQ(run.line("stopDatabase", 0), "stopDatabase result=1") << run.all();
    // The database is gone now: the connect fails.
    EXPECT_EQ(run.line("stopDatabase", 1), "stopDatabase result=0") << run.all();
    EXPECT_EQ(run.line("stopDatabase", 2), "stopDatabase result=0") << run.all();
    EXPECT_EQ(run.line("stopDatabase", 3), "stopDatabase result=0") << run.all();
}

TEST_F(JniLogon, StopDatabaseEndsTheConnectionThatOutlivesTheStop) {
    // The connection goes to the database of file a.db (named "z"); the
    // stop names "a", which is the other database.
    testing_util::TempDir files;
    wire::StandInServer server({"-n", "jnitwo", "-zr-create", files.file("a.db"), "-n", "z", files.file("y.db"),
                                "-n", "a", "-zr-lifetime", "120"});
    ASSERT_TRUE(server.started());
    const std::string text =
        "UID=DBA;PWD=sql;ENG=jnitwo;DBF=" + files.file("a.db") + ";" + esqltest::links(server.port());
    const JavaRun run = java(held({server.port()}, "jnitwo", {"stopDatabase", text}));
    expect_clean(run);
    EXPECT_EQ(run.line("stopDatabase"), "stopDatabase result=1") << run.all();
    // The last connection made (the stop's, to database z) was ended by
    // the client, not left for the JVM's exit to drop.
    std::string log;
    std::string stopper;
    for (const std::string& l : server.log_lines()) {
        log += l + "\n";
        if (l.find(" connected number=") != std::string::npos && l.find(" database=z") != std::string::npos)
            stopper = l.substr(0, l.find(' '));
    }
    ASSERT_FALSE(stopper.empty()) << log;
    EXPECT_NE(log.find(stopper + " disconnect\n"), std::string::npos) << log;
}

TEST_F(JniLogon, StartEngineRefusesWhatCannotStart) {
    {
        // No name, no start line, no server to take the name from.
        const JavaRun run = java(held({wire::free_port()}, "jninothing", {"startEngine", "-", ""}));
        expect_clean(run);
        EXPECT_EQ(run.line("startEngine"),
                  "startEngine threw=EngineStartException message=Database name required to start the server "
                  "started=false")
            << run.all();
    }
    Server running("jnirunning", {"-x", "sharedmemory,tcpip"});
    ASSERT_TRUE(running.started());
    const JavaRun run = java(held(
        {running.port()}, "jnirunning",
        {"startEngine", "jninoprogram", "zrv-no-such-program -n jninoprogram", "startEngine", "jnirunning", "",
         "shutdownEngine", "ENG=jninothing;" + esqltest::links(wire::free_port())}));
    expect_clean(run);
    EXPECT_EQ(run.line("startEngine", 0),
              "startEngine threw=EngineStartException message=Unable to start the database server started=false")
        << run.all();
    EXPECT_EQ(run.line("startEngine", 1),
              "startEngine threw=EngineStartException message=Database server already running started=false")
        << run.all();
    // Nothing of that name to stop: done.
    EXPECT_EQ(run.line("shutdownEngine"), "shutdownEngine result=1") << run.all();
}

TEST_F(JniLogon, TheLocalEngineStartWithTheServerElsewhereGivesPortZero) {
    // The engine serves shared memory and a port of its own: the probe of
    // the default port finds nothing, the search over the links finds it.
    const std::string port = std::to_string(wire::free_port());
    const std::string start = "fenro9 -x sharedmemory,tcpip(port=" + port + ")";
    const JavaRun run = java(held({wire::free_port()}, "jnielse",
                                  {"parseStart", "UID=DBA;PWD=sql;ENG=jnielse;START=" + start, "-", "-1",
                                   "shutdownEngine", "ENG=jnielse"}));
    expect_clean(run);
    EXPECT_EQ(run.line("parseStart"),
              "parseStart returned=null connection=UID=DBA;PWD=sql;ENG=jnielse host=127.0.0.1 port=0 started=true")
        << run.all();
    EXPECT_EQ(run.line("shutdownEngine"), "shutdownEngine result=1") << run.all();
}

// The engine started from a server name alone and the local engine start
// listen on the fixed default port; the test needs that port free.
TEST_F(JniLogon, EnginesOnTheDefaultPort) {
    if (!port_is_free(kDefaultPort)) GTEST_SKIP() << "port 2638 is taken on this machine";
    const std::string p = std::to_string(kDefaultPort);
    const JavaRun by_name = java(held(
        {wire::free_port()}, "jnibyname",
        {"startEngine", "jnibyname", "",
         // The TCP/IP link's host without a port: the default port.
         "parseStart", "UID=DBA;PWD=sql;ENG=jnibyname;LINKS=tcpip(host=127.0.0.1)", "-", "-1", "shutdownEngine",
         "ENG=jnibyname;" + tcp_links(kDefaultPort)}));
    if (by_name.line("startEngine").find("communication links") != std::string::npos)
        GTEST_SKIP() << "port 2638 was taken meanwhile";
    expect_clean(by_name);
    EXPECT_EQ(by_name.line("startEngine"), "startEngine result=1 started=true") << by_name.all();
    EXPECT_EQ(by_name.line("parseStart"),
              "parseStart returned=null connection=UID=DBA;PWD=sql;ENG=jnibyname host=127.0.0.1 port=" + p +
                  " started=false")
        << by_name.all();
    EXPECT_EQ(by_name.line("shutdownEngine"), "shutdownEngine result=1") << by_name.all();

    // The stopped engine lets the port go a moment later.
    for (int i = 0; i < 100 && !port_is_free(kDefaultPort); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!port_is_free(kDefaultPort)) GTEST_SKIP() << "port 2638 is taken on this machine";
    // Nothing runs; the engine the parameters start answers there.
    const JavaRun local = java(held({wire::free_port()}, "jnilocal",
                                    {"parseStart", "UID=DBA;PWD=sql;ENG=jnilocal;START=fenro9", "-", "-1",
                                     "shutdownEngine", "ENG=jnilocal;" + tcp_links(kDefaultPort)}));
    if (local.line("parseStart").find("communication links") != std::string::npos)
        GTEST_SKIP() << "port 2638 was taken meanwhile";
    expect_clean(local);
    EXPECT_EQ(local.line("parseStart"),
              "parseStart returned=null connection=UID=DBA;PWD=sql;ENG=jnilocal host=127.0.0.1 port=" + p +
                  " started=true")
        << local.all();
    EXPECT_EQ(local.line("shutdownEngine"), "shutdownEngine result=1") << local.all();
}

}  // namespace

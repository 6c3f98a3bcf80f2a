// The price of TLS on a round trip: pings of the request layer against one
// stand-in server (fenro9 with an RSA certificate made here by the openssl
// command), once over a plain TCP connection and once over an rsa_tls
// connection to the same server, reported as a ratio. The client loads the
// stand-in TLS library from the build's library folder.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/bench_ratio.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_status.h"

namespace {

std::string program_folder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string p = path;
    return p.substr(0, p.rfind('/'));
}

// The server and the client environment of the whole run, in a folder of
// their own (certificate, port file, the client's address cache).
struct Run {
    pid_t pid = -1;
    uint16_t port = 0;
    std::string dir;
    a_cmdseq_env env;
    a_cmdseq_status status{};
    bool ready = false;

    Run() {
        char dir_template[] = "/tmp/zrv_tls_bench.XXXXXX";
        if (mkdtemp(dir_template) == nullptr) return;
        dir = dir_template;
        setenv("HOME", dir.c_str(), 1);
        setenv("QNCHARSET", "utf8", 1);
        setenv("QNLANG", "en", 1);
        setenv("LD_LIBRARY_PATH", ZRV_LIB_DIR, 1);
        unsetenv("SQLCONNECT");
        const std::string make = "openssl req -x509 -nodes -days 1 -newkey rsa:2048 -keyout " + dir +
                                 "/srv.key -out " + dir + "/srv.pem -subj /CN=tlsbench >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string port_file = dir + "/port", fd_text = std::to_string(fds[1]);
        const std::string parent = std::to_string(getpid()), prog = program_folder() + "/fenro9";
        const std::string cert = dir + "/srv.pem", key = dir + "/srv.key";
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            execl(prog.c_str(), prog.c_str(), "-n", "tlsbench", "-zr-port", "0", "-zr-port-file", port_file.c_str(),
                  "-zr-parent-pid", parent.c_str(), "-zr-tls-cert", cert.c_str(), "-zr-tls-key", key.c_str(), "-hn",
                  fd_text.c_str(), (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        int16_t started = -1;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 10000) == 1 && read(fds[0], &started, sizeof started) == (ssize_t)sizeof started &&
            started == 0) {
            std::ifstream in(port_file);
            unsigned value = 0;
            if (in >> value) port = (uint16_t)value;
        }
        close(fds[0]);
        if (port == 0 || i_cs_EnvInit(&env) != CS_ENV_OK) return;
        env.api_kind = CS_API_ESQL;
        i_cs_StatusInit(&env, &status, nullptr);
        ready = true;
    }
    ~Run() {
        if (ready) {
            i_cs_StatusFreeParms(&status);
            (void)i_cs_EnvFini(&env);
        }
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) {
            const std::string remove = "rm -rf '" + dir + "'";
            (void)!std::system(remove.c_str());
        }
    }
    a_cmdseq_conn* connect(bool tls) {
        std::string text = "UID=DBA;PWD=sql;ENG=tlsbench;LINKS=tcpip{host=127.0.0.1:" + std::to_string(port) +
                           ";DoBroadcast=NONE;LDAP=OFF}";
        if (tls) text += ";Encryption=rsa_tls(trusted_certificates=" + dir + "/srv.pem)";
        a_cmdseq_connect_req request;
        request.connection_string = text.c_str();
        request.env = &env;
        a_cmdseq_conn* conn = nullptr;
        i_cs_StatusReset(&status, nullptr);
        if (i_cs_ConnectRetry(&conn, &status, &request) != CS_REQ_OK) return nullptr;
        conn->add_ref();
        return conn;
    }
};

Run& run() {
    static Run r;
    return r;
}

void pings(benchmark::State& state, bool tls) {
    Run& r = run();
    a_cmdseq_conn* conn = r.ready ? r.connect(tls) : nullptr;
    if (conn == nullptr) {
        state.SkipWithError("no connection to the stand-in server");
        return;
    }
    for (auto _ : state) {
        if (i_cs_Ping(conn, &r.status) != CS_REQ_OK) {
            state.SkipWithError("ping failed");
            break;
        }
    }
    (void)i_cs_Disconnect(conn, &r.status);
    conn->release();
}

void BM_PingPlain(benchmark::State& state) { pings(state, false); }
void BM_PingTls(benchmark::State& state) { pings(state, true); }

}  // namespace

BENCHMARK(BM_PingPlain)->UseRealTime();
BENCHMARK(BM_PingTls)->UseRealTime();
ZRV_BENCH_RATIO(tls_ping, "BM_PingTls/real_time", "BM_PingPlain/real_time");
ZRV_BENCH_MAIN()

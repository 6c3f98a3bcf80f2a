// The main job: loads every deliverable the way its users do and lets each
// print its version line; then starts the stand-in database server with
// fenro9 on a free loopback port and shows the client's stream layer
// finding it there by a UDP broadcast, opening a session with the
// app-connect handshake, remembering the server in its address cache, and
// listing the servers that answer; finally the request layer connects to
// it with a connection string, pings it and disconnects, and a wrong
// password is refused.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_connparms.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_status.h"
#include "strm/strm_client_name.h"
#include "strm/strm_env.h"
#include "strm/strm_sconn.h"
#include "strm/strm_session.h"
#include "utils/ut_alloc.h"
#include "utils/ut_serverlist.h"

int ut_low_memory_hook() { return 0; }

namespace {

constexpr const char* kServerName = "zrv_demo";

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- The stream layer's hooks: log lines to standard output ----------------------------------------

bool g_verbose = false;

int log_line(strm_log_context*, const char* text) {
    if (g_verbose) printf("    log: %s", text);
    return 1;
}
int is_logging(strm_log_context*) { return g_verbose ? 1 : 0; }
void console(void*, const char* text) { printf("    %s", text); }

class DemoEnvNotifier;

// Waits by servicing the environment until the session is woken.
class DemoConnNotifier : public c_strm_conn_notifier, public c_utils_base {
public:
    using c_utils_base::operator new;
    using c_utils_base::operator delete;
    explicit DemoConnNotifier(c_strm_env** environment) : env(environment) {}
    c_strm_env** env;
    bool woken = false;
    bool wait(uint32_t) override {
        const int64_t end = now_ms() + 5000;
        while (!woken) {
            if (now_ms() >= end) return false;
            if (*env != nullptr) (void)StrmPollEnv(*env);
            if (!woken) usleep(2000);
        }
        woken = false;
        return true;
    }
    void wake() override { woken = true; }
    void event(uint8_t code) override {
        if (code != STRM_EVENT_MESSAGE) woken = true;
    }
    void set_connection(c_strm_sconn*) override {}
};

class DemoEnvNotifier : public c_strm_env_notifier, public c_utils_base {
public:
    using c_utils_base::operator new;
    using c_utils_base::operator delete;
    c_strm_env* env = nullptr;
    a_sysv_semaphore sem = {0, 0};
    void signal() override {}
    void log(strm_log_context*, const char* text) override {
        if (g_verbose) printf("    debug: %s", text);
    }
    c_strm_conn_notifier* create_conn_notifier(void*, void*, uintptr_t) override {
        return new DemoConnNotifier(&env);
    }
    a_sysv_semaphore* semaphore() override { return &sem; }
};

void on_sigio(int) {}

// The Link and Address lines of the server's section in the cache file.
std::string cached_entry(const std::string& dir) {
    std::ifstream in(dir + "/.zrvsrv.ini");
    std::string line, out;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') inside = line == std::string("[") + kServerName + "]";
        if (inside && (line.rfind("Link=", 0) == 0 || line.rfind("Address=", 0) == 0))
            out += (out.empty() ? "" : " ") + line;
    }
    return out;
}

// ---- The stand-in server ----------------------------------------------------------------------------

struct Server {
    pid_t pid = -1;
    uint16_t port = 0;
    int status = -1;
};

// fenro9 on a free loopback port, its start status read from the pipe
// after "-hn"; it ends by itself when this process does.
Server start_server(const std::string& bin, const std::string& dir) {
    Server s;
    int fds[2];
    if (pipe(fds) != 0) return s;
    const std::string port_file = dir + "/port";
    const std::string fd_text = std::to_string(fds[1]);
    const std::string parent = std::to_string(getpid());
    s.pid = fork();
    if (s.pid == 0) {
        close(fds[0]);
        const std::string prog = bin + "/fenro9";
        execl(prog.c_str(), prog.c_str(), "-n", kServerName, "-zr-port", "0", "-zr-port-file", port_file.c_str(),
              "-zr-parent-pid", parent.c_str(), "-zr-lifetime", "60", "-hn", fd_text.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    int16_t status = -1;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 10000) == 1 && read(fds[0], &status, sizeof status) == (ssize_t)sizeof status) s.status = status;
    close(fds[0]);
    std::ifstream in(port_file);
    unsigned port = 0;
    if (in >> port) s.port = (uint16_t)port;
    return s;
}

void stop_server(Server& s) {
    if (s.pid <= 0) return;
    kill(s.pid, SIGTERM);
    int status = 0;
    waitpid(s.pid, &status, 0);
    s.pid = -1;
}

// ---- The client finding it ----------------------------------------------------------------------------

int find_server(const std::string& bin) {
    char dir_template[] = "/tmp/zrv_demo.XXXXXX";
    if (mkdtemp(dir_template) == nullptr) return 1;
    const std::string dir = dir_template;
    // The server address cache goes to this home, not the user's.
    setenv("HOME", dir.c_str(), 1);
    if (chdir(dir.c_str()) != 0) return 1;

    Server server = start_server(bin, dir);
    if (server.status != 0 || server.port == 0) {
        printf("stand-in server did not start (status %d)\n", server.status);
        stop_server(server);
        return 1;
    }
    printf("stand-in server %s listening on 127.0.0.1:%u (fenro9, pid %d)\n", kServerName, server.port,
           (int)server.pid);

    struct sigaction action {};
    action.sa_handler = on_sigio;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGIO, &action, nullptr);

    StrmInit();
    auto* notifier = new DemoEnvNotifier();
    const a_strm_callbacks table = {ut_alloc, ut_free, ut_realloc, log_line, log_line, is_logging, console, nullptr};
    c_strm_env* env = nullptr;
    if (StrmCreateEnv(&env, notifier, 0, &table, 2, nullptr) != 0) return 1;
    notifier->env = env;

    const std::string links = "tcpip{MyIP=127.0.0.1;Broadcast=127.255.255.255;Timeout=2;LDAP=OFF;ServerPort=" +
                              std::to_string(server.port) + "}";
    int failed = 0;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const std::string remembered = cached_entry(dir);
        a_strm_open_request request;
        request.server_name = kServerName;
        request.name_length = strlen(kServerName);
        request.links = links.c_str();
        char message[256] = "";
        c_strm_sconn* session = nullptr;
        const int64_t started = now_ms();
        const int opened = StrmOpenSession(&request, env, &session, message, sizeof message, nullptr, nullptr);
        if (opened != STRM_OPEN_OK) {
            printf("client: no session (%d) %s\n", opened, message);
            failed = 1;
            break;
        }
        char peer[64];
        StrmFormatPeerAddress(session, peer, sizeof peer);
        printf("client: found %s at %s:%u %s in %lld ms\n", StrmGetServerName(session), peer,
               StrmGetPeerPort(session),
               remembered.empty() ? "by UDP broadcast on loopback" : "at the address its cache remembered",
               (long long)(now_ms() - started));
        a_strm_appconnect mine;
        mine.api = 2;
        mine.flags = STRM_AC_DEFAULT_BUFFER | STRM_AC_COMPRESS_ALLOWED | STRM_AC_COMPRESS;
        strcpy(mine.charset, "utf-8");
        strcpy(mine.language, "us_english");
        a_strm_appconnect reply;
        const int ind = StrmGetInd(session, &mine, &reply);
        if (ind == STRM_IND_OK) {
            printf("client: app-connect done: streams %u.%u, database protocol %u, packets up to %u bytes, "
                   "compression %s\n",
                   reply.major, reply.minor, reply.db_version, reply.max_packet,
                   (reply.flags & STRM_AC_COMPRESS) ? "on" : "off");
        } else {
            printf("client: app-connect failed (%d)\n", ind);
            failed = 1;
        }
        (void)StrmCloseSession(session);
        const std::string entry = cached_entry(dir);
        if (!entry.empty() && entry != remembered)
            printf("client: server address cache .zrvsrv.ini: %s\n", entry.c_str());
    }

    a_cs_server_list list{};
    if (i_cs_ServerListInit(&list)) {
        (void)StrmFindServers(env, &list, nullptr, 1);
        for (uint32_t i = 0; i < list.count; ++i)
            printf("client: listing found %s at %s:%u\n", list.entries[i]->name,
                   list.entries[i]->address_text != nullptr ? list.entries[i]->address_text : "?",
                   list.entries[i]->port);
        if (list.count == 0) {
            printf("client: listing found no server\n");
            failed = 1;
        }
        i_cs_ServerListFree(&list);
    }

    (void)StrmDestroyEnv(env, 1);
    StrmFini();
    stop_server(server);
    (void)unlink((dir + "/.zrvsrv.ini").c_str());
    (void)unlink((dir + "/port").c_str());
    (void)chdir("/");
    (void)rmdir(dir.c_str());
    return failed;
}

// ---- The request layer: connect, ping, disconnect ---------------------------------------------------

// The status block's code and first state, and its first parameter.
std::string describe(const a_cmdseq_status& status) {
    std::string text = std::to_string(status.code) + " (" + status.state + ")";
    if (status.parms != nullptr) text += std::string(" ") + status.parms->text();
    else if (status.message_text != nullptr) text += std::string(" ") + status.message_text;
    return text;
}

int connect_and_ping(const std::string& bin) {
    char dir_template[] = "/tmp/zrv_demo.XXXXXX";
    if (mkdtemp(dir_template) == nullptr) return 1;
    const std::string dir = dir_template;
    setenv("HOME", dir.c_str(), 1);
    setenv("QNLANG", "en", 1);
    unsetenv("SQLCONNECT");
    if (chdir(dir.c_str()) != 0) return 1;
    Server server = start_server(bin, dir);
    if (server.status != 0 || server.port == 0) {
        printf("stand-in server did not start (status %d)\n", server.status);
        stop_server(server);
        return 1;
    }
    printf("stand-in server %s listening on 127.0.0.1:%u again\n", kServerName, server.port);

    int failed = 0;
    a_cmdseq_env env;
    if (i_cs_EnvInit(&env) != CS_ENV_OK) {
        printf("client: the client environment could not be built\n");
        (void)i_cs_EnvFini(&env);
        stop_server(server);
        return 1;
    }
    env.api_kind = CS_API_ESQL;
    a_cmdseq_status status;
    i_cs_StatusInit(&env, &status, nullptr);
    const std::string links = "LINKS=tcpip{host=127.0.0.1:" + std::to_string(server.port) + ";DoBroadcast=NONE}";

    auto connect = [&](const std::string& text, a_cmdseq_conn** conn) {
        char* masked = i_cs_MaskPasswords(text.c_str());
        printf("client: connecting with \"%s\"\n", masked);
        ut_free(masked);
        a_cmdseq_connect_req request;
        request.connection_string = text.c_str();
        request.env = &env;
        request.auto_start = 1;
        request.database_start = 1;
        const int64_t started = now_ms();
        const int result = i_cs_ConnectRetry(conn, &status, &request);
        if (*conn != nullptr) (*conn)->add_ref();
        return std::pair<int, int64_t>(result, now_ms() - started);
    };

    a_cmdseq_conn* conn = nullptr;
    auto [result, took] = connect("UID=DBA;PWD=sql;ENG=" + std::string(kServerName) + ";CON=demo;" + links, &conn);
    if (result != CS_REQ_OK || conn == nullptr) {
        printf("client: connect failed with status %d, %s\n", result, describe(status).c_str());
        failed = 1;
    } else {
        printf("client: connected in %lld ms as connection %d of %s (server version %u.%u.%u.%u, streams %u.%u)\n",
               (long long)took, conn->server_connection_number, kServerName, conn->server_version_major,
               conn->server_version_minor, conn->server_version_patch, conn->server_build,
               conn->server_streams_major, conn->server_protocol_minor);
        for (int i = 1; i <= 3; ++i) {
            i_cs_StatusReset(&status, conn);
            const auto t0 = std::chrono::steady_clock::now();
            const int ping = i_cs_Ping(conn, &status);
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - t0).count();
            if (ping == CS_REQ_OK) {
                printf("client: ping %d answered in %lld us\n", i, (long long)us);
            } else {
                printf("client: ping %d failed with status %d\n", i, ping);
                failed = 1;
            }
        }
        const int gone = i_cs_Disconnect(conn, &status);
        printf("client: disconnected (status %d)\n", gone);
        if (gone != CS_REQ_OK) failed = 1;
        conn->release();
    }

    i_cs_StatusReset(&status, nullptr);
    a_cmdseq_conn* refused = nullptr;
    auto [wrong, took2] = connect("UID=DBA;PWD=wrong;ENG=" + std::string(kServerName) + ";" + links, &refused);
    (void)took2;
    if (wrong == CS_REQ_OK) {
        printf("client: a wrong password was accepted\n");
        failed = 1;
        (void)i_cs_Disconnect(refused, &status);
        refused->release();
    } else {
        printf("client: the server refused the wrong password: %s\n", describe(status).c_str());
    }

    i_cs_StatusFreeParms(&status);
    (void)i_cs_EnvFini(&env);
    StrmFreeClientName();
    stop_server(server);
    (void)unlink((dir + "/.zrvsrv.ini").c_str());
    (void)unlink((dir + "/port").c_str());
    (void)chdir("/");
    (void)rmdir(dir.c_str());
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s <library folder> <program folder> [-v]\n", argv[0]);
        return 2;
    }
    std::string lib = argv[1], bin = argv[2];
    // The server part runs in a directory of its own.
    if (char* full = realpath(bin.c_str(), nullptr)) {
        bin = full;
        free(full);
    }
    g_verbose = argc > 3 && strcmp(argv[3], "-v") == 0;
    setenv("QERNA_VERSION_INFO", "", 1);

    const char* libraries[] = {"libhorvats9.so", "libtamso9.so", "libcardel9_n.so",
                               "libcardel9.so", "libvostra9.so"};
    int failed = 0;
    for (const char* name : libraries) {
        printf("%-16s ", name);
        fflush(stdout);
        void* h = dlopen((lib + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            printf("cannot load: %s\n", dlerror());
            ++failed;
            continue;
        }
        dlclose(h);
    }

    printf("%-16s ", "fenro9");
    fflush(stdout);
    setenv("ZRV_PRINT_VERSION_ON_SHUTDOWN", "1", 1);
    pid_t pid = fork();
    if (pid == 0) {
        // Only the hand-over to the engine: its result comes back at once.
        std::string prog = bin + "/fenro9";
        execl(prog.c_str(), prog.c_str(), "-zr-exit", "0", (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        printf("fenro9 failed (status %d)\n", status);
        ++failed;
    }
    unsetenv("ZRV_PRINT_VERSION_ON_SHUTDOWN");
    unsetenv("QERNA_VERSION_INFO");
    fflush(stdout);

    printf("\n");
    if (find_server(bin) != 0) ++failed;
    printf("\n");
    if (connect_and_ping(bin) != 0) ++failed;
    return failed == 0 ? 0 : 1;
}

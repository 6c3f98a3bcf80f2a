// The main job: loads every deliverable in a fresh process the way its users
// do and lets each print its version line; then starts the stand-in database
// server with fenro9 on a free loopback port and shows the client's stream
// layer finding it there by a UDP broadcast, opening a session with the
// app-connect handshake, remembering the server in its address cache, and
// the request layer listing the servers that answer; then the request
// layer connects to it with a connection string, pings it and disconnects,
// and a wrong password is refused; finally a C program linked against
// libtamso9.so does the same through the embedded-SQL interface, with two
// named connections, a commit and a rollback, and a second one backs the
// server's database up with db_backup, lists the servers that answer and
// starts and stops a second database. The client code runs as the shipped
// libraries run it: libhorvats9.so is linked, so its load-time work has run
// before main, and the client is started through the request layer's facade
// (cmdseq/cs_client.h), so its waits sleep on a semaphore.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "cmdseq/cs_client.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_connparms.h"
#include "cmdseq/cs_debug_log.h"
#include "strm/strm_appconnect.h"
#include "strm/strm_env.h"
#include "strm/strm_session.h"
#include "tests/support/engine_process.h"
#include "utils/ut_alloc.h"
#include "utils/ut_serverlist.h"

namespace {

constexpr const char* kServerName = "zrv_demo";

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// With -v, the client's debug-log lines (stream layer, connect driver).
void print_debug_line(void*, const char* text) { printf("    log: %s", text); }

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

// ---- Version lines ------------------------------------------------------------------------------

int print_versions(const std::string& lib, const std::string& bin) {
    setenv("QERNA_VERSION_INFO", "", 1);
    const char* libraries[] = {"libhorvats9.so", "libtamso9.so", "libcardel9_n.so", "libcardel9.so", "libvostra9.so"};
    int failed = 0;
    for (const char* name : libraries) {
        printf("%-16s ", name);
        fflush(stdout);
        if (wire::run_program(bin + "/zrv_dlopen", {lib + "/" + name}).exit_status != 0) {
            printf("cannot load\n");
            ++failed;
        }
    }
    printf("%-16s ", "fenro9");
    fflush(stdout);
    setenv("ZRV_PRINT_VERSION_ON_SHUTDOWN", "1", 1);
    // Only the hand-over to the engine: its result comes back at once.
    const int status = wire::run_program(bin + "/fenro9", {"-zr-exit", "0"}).exit_status;
    if (status != 0) {
        printf("fenro9 failed (status %d)\n", status);
        ++failed;
    }
    unsetenv("ZRV_PRINT_VERSION_ON_SHUTDOWN");
    unsetenv("QERNA_VERSION_INFO");
    fflush(stdout);
    return failed;
}

// ---- The stream layer finding the server ----------------------------------------------------------

int find_server(a_cmdseq_client& client, uint16_t port, const std::string& home) {
    if (i_cs_EnvStartStreams(&client.env, nullptr) != CS_ENV_OK) {
        printf("client: the stream layer did not start\n");
        return 1;
    }
    // The sessions' debug lines go to the environment's hook.
    a_cmdseq_conn_attrib* attribute = i_cs_NewEmptyConnAttrib();
    if (attribute == nullptr) return 1;
    attribute->env = &client.env;

    const std::string links = "tcpip{MyIP=127.0.0.1;Broadcast=127.255.255.255;Timeout=2;LDAP=OFF;ServerPort=" +
                              std::to_string(port) + "}";
    int failed = 0;
    for (int attempt = 1; attempt <= 2 && failed == 0; ++attempt) {
        const std::string remembered = cached_entry(home);
        a_strm_open_request request;
        request.server_name = kServerName;
        request.name_length = strlen(kServerName);
        request.links = links.c_str();
        char message[256] = "";
        c_strm_sconn* session = nullptr;
        const int64_t started = now_ms();
        const int opened =
            StrmOpenSession(&request, client.env.streams, &session, message, sizeof message, nullptr, attribute);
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
        const std::string entry = cached_entry(home);
        if (!entry.empty() && entry != remembered)
            printf("client: server address cache .zrvsrv.ini: %s\n", entry.c_str());
    }
    i_cs_ReleaseConnAttrib(attribute);

    a_cs_server_list list{};
    if (failed == 0 && i_cs_ServerListInit(&list)) {
        (void)i_cs_LocateServers(&client.env, &list, 1);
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
    return failed;
}

// ---- The request layer: connect, ping, disconnect ---------------------------------------------------

// The last call's code, state and text.
std::string last_error(const a_cmdseq_client& client) {
    a_cmdseq_client_error error;
    i_cs_ClientLastError(&client, &error);
    return std::to_string(error.code) + " (" + error.state + ") " + error.text;
}

int connect_and_ping(a_cmdseq_client& client, uint16_t port) {
    const std::string links = "LINKS=tcpip{host=127.0.0.1:" + std::to_string(port) + ";DoBroadcast=NONE}";
    auto connect = [&](const std::string& text, a_cmdseq_conn** conn) {
        char* masked = i_cs_MaskPasswords(text.c_str());
        printf("client: connecting with \"%s\"\n", masked != nullptr ? masked : "?");
        ut_free(masked);
        a_cmdseq_connect_req request;
        request.connection_string = text.c_str();
        request.auto_start = 1;
        request.database_start = 1;
        const int64_t started = now_ms();
        const int result = i_cs_ClientConnectWith(&client, &request, conn);
        return std::pair<int, int64_t>(result, now_ms() - started);
    };

    int failed = 0;
    a_cmdseq_conn* conn = nullptr;
    auto [result, took] = connect("UID=DBA;PWD=sql;ENG=" + std::string(kServerName) + ";CON=demo;" + links, &conn);
    if (conn == nullptr) {
        printf("client: connect failed with status %d, %s\n", result, last_error(client).c_str());
        failed = 1;
    } else {
        printf("client: connected in %lld ms as connection %d of %s (server version %u.%u.%u.%u, streams %u.%u)\n",
               (long long)took, conn->server_connection_number, kServerName, conn->server_version_major,
               conn->server_version_minor, conn->server_version_patch, conn->server_build,
               conn->server_streams_major, conn->server_protocol_minor);
        printf("client: waits %s\n", i_cs_ClientWaitsOnSemaphore(&client) ? "sleep on a semaphore" : "poll");
        for (int i = 1; i <= 3; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const int ping = i_cs_ClientPing(&client, conn);
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - t0).count();
            if (ping == CS_REQ_OK) {
                printf("client: ping %d answered in %lld us\n", i, (long long)us);
            } else {
                printf("client: ping %d failed with status %d, %s\n", i, ping, last_error(client).c_str());
                failed = 1;
            }
        }
        const int gone = i_cs_ClientDisconnect(&client, conn);
        printf("client: disconnected (status %d)\n", gone);
        if (gone != CS_REQ_OK) failed = 1;
    }

    a_cmdseq_conn* refused = nullptr;
    auto [wrong, took2] = connect("UID=DBA;PWD=wrong;ENG=" + std::string(kServerName) + ";" + links, &refused);
    (void)took2;
    if (refused != nullptr) {
        printf("client: a wrong password was accepted (status %d)\n", wrong);
        failed = 1;
        (void)i_cs_ClientDisconnect(&client, refused);
    } else {
        printf("client: the server refused the wrong password: %s\n", last_error(client).c_str());
    }
    return failed;
}

// ---- The embedded-SQL interface: a C program linked against libtamso9.so ----------------------------

int run_esql_demo(const std::string& bin, uint16_t port) {
    printf("embedded SQL (zrv_esql_demo, a C program linked against libtamso9.so):\n");
    fflush(stdout);
    const std::string server = "ENG=" + std::string(kServerName) + ";LINKS=tcpip{host=127.0.0.1:" +
                               std::to_string(port) + ";DoBroadcast=NONE}";
    return wire::run_program(bin + "/zrv_esql_demo", {server}).exit_status == 0 ? 0 : 1;
}

// Backup, server listing and a second database: a C program linked
// against libtamso9.so. Its link broadcasts on loopback to the server's
// port, so the server both answers the listing and takes the connection.
int run_backup_demo(const std::string& bin, uint16_t port, const testing_util::TempDir& home) {
    printf("backup (zrv_backup_demo, a C program linked against libtamso9.so):\n");
    fflush(stdout);
    const std::string folder = home.file("backup");
    if (mkdir(folder.c_str(), 0700) != 0) return 1;
    const std::string server = "ENG=" + std::string(kServerName) +
                               ";LINKS=tcpip{MyIP=127.0.0.1;Broadcast=127.255.255.255;ServerPort=" +
                               std::to_string(port) + ";Timeout=2;LDAP=OFF}";
    return wire::run_program(bin + "/zrv_backup_demo", {server, folder, home.file("second.db")}).exit_status == 0
               ? 0
               : 1;
}

int talk_to_server(const std::string& bin, bool verbose) {
    // The client's home (its server address cache), working directory and
    // IPC root.
    testing_util::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("QNTMP", home.path().c_str(), 1);
    setenv("QNLANG", "en", 1);
    unsetenv("SQLCONNECT");
    if (chdir(home.path().c_str()) != 0) return 1;

    wire::StandInServer::Options options;
    options.program = bin + "/fenro9";
    options.item_log = false;
    // A database, so that transactions have something to end.
    wire::StandInServer server({"-n", kServerName, "-zr-create", home.file("demo.db"), "-zr-lifetime", "60"},
                               options);
    if (!server.started()) {
        printf("stand-in server did not start (status %d)\n", server.start_status());
        return 1;
    }
    printf("stand-in server %s listening on 127.0.0.1:%u (fenro9, pid %d)\n", kServerName, server.port(),
           (int)server.pid());

    a_cmdseq_client client;
    const int start = i_cs_ClientStart(&client, CS_API_ESQL, nullptr);
    if (start != CS_CLIENT_OK) {
        printf("client: the client could not start (%d)\n", start);
        return 1;
    }
    if (verbose) i_cs_SetDebugMessageHook(&client.env, print_debug_line);
    int failed = find_server(client, server.port(), home.path());
    printf("\n");
    failed += connect_and_ping(client, server.port());
    if (i_cs_ClientStop(&client) != CS_CLIENT_OK) {
        printf("client: the client did not stop\n");
        ++failed;
    }
    printf("\n");
    failed += run_esql_demo(bin, server.port());
    printf("\n");
    failed += run_backup_demo(bin, server.port(), home);
    server.stop();
    (void)chdir("/");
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
    for (std::string* folder : {&lib, &bin}) {
        if (char* full = realpath(folder->c_str(), nullptr)) {
            *folder = full;
            free(full);
        }
    }
    const bool verbose = argc > 3 && strcmp(argv[3], "-v") == 0;

    int failed = print_versions(lib, bin);
    printf("\n");
    failed += talk_to_server(bin, verbose);
    return failed == 0 ? 0 : 1;
}

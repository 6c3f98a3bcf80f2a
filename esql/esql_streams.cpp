// The stream-layer calls of the logon functions (esql_streams.h), kept in
// one place so that the rest of the subsystem sees only the request layer.
#include "esql/esql_streams.h"

#include <cstring>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_connparms.h"
#include "cmdseq/cs_debug_log.h"
#include "cmdseq/cs_env.h"
#include "strm/strm_env.h"
#include "strm/strm_locate.h"
#include "strm/strm_port.h"
#include "strm/strm_sconn.h"
#include "strm/strm_session.h"
#include "utils/ut_str.h"

namespace {

c_strm_sconn* session_of(a_cmdseq_conn* conn) { return conn != nullptr ? conn->session : nullptr; }

}  // namespace

int db_peer_host(a_cmdseq_conn* conn, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    // One byte more than any address text tells a text that was cut.
    char text[256 + 1] = "";
    StrmFormatPeerAddress(session_of(conn), text, sizeof text);
    // A link without addresses (shared memory) is this host.
    if (text[0] == '\0') return ut_str_copy(buffer, size, "127.0.0.1", nullptr, nullptr);
    if (strlen(text) >= size || strlen(text) >= sizeof text - 1) return 0;
    return ut_str_copy(buffer, size, text, nullptr, nullptr);
}

uint16_t db_peer_port(a_cmdseq_conn* conn) { return StrmGetPeerPort(session_of(conn)); }

const char* db_peer_server_name(a_cmdseq_conn* conn) {
    c_strm_sconn* session = session_of(conn);
    const char* name = StrmGetServerName(session);
    if (name != nullptr && name[0] != '\0') return name;
    // A session opened without a name: the server its link reached (the
    // one the shared-memory alias names).
    return session != nullptr && session->pconn != nullptr ? session->pconn->server_name : nullptr;
}

int db_start_links(a_cmdseq_env* env, const char* links, a_cmdseq_conn_attrib* attrib) {
    if (env == nullptr || env->streams == nullptr) return 0;
    char message[256] = "";
    uint32_t count = 0;
    return StrmLocateServers(links, env->streams, nullptr, &count, message, sizeof message, attrib) != 0 ? 1 : 0;
}

int db_probe_tcp(a_cmdseq_env* env, const char* server_name, const char* host, uint16_t port) {
    if (env == nullptr || env->streams == nullptr) return 0;
    return StrmProbeTcpServer(env->streams, server_name, host, port) != 0 ? 1 : 0;
}


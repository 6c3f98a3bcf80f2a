// Making, counting, dropping and destroying the client connection object,
// and the stream property it answers.
#include "cmdseq/cs_conn.h"

#include <new>

#include "cmdseq/cs_debug_log.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_status.h"
#include "strm/strm_session.h"
#include "utils/ut_alloc.h"
#include "utils/ut_msg.h"

// Builds a client connection with a message catalogue that shares the environment's files, and
// takes it down in two stages. A drop closes the session and gives up the connection's own
// reference; the destructor runs once the last reference goes, so another holder can still read
// the object after a drop. In between, the session pointer and CS_CONN_CONNECTED together decide
// whether the peer's address can be read.
a_cmdseq_conn::a_cmdseq_conn(a_cmdseq_env* environment, c_strm_sconn* session_connection)
    : env(environment), session(session_connection) {
    if (env == nullptr) return;
    UTMsgResources* shared = env->messages;
    void* block = ut_try_alloc(sizeof(UTMsgCatalog));
    if (block == nullptr) {
        catalog = shared;
        return;
    }
    catalog = new (block) UTMsgCatalog(env->charset_context);
    owns_catalog_ = true;
    if (shared == nullptr) return;
    catalog->client_charset = shared->client_charset;
    ut_msg_share_files(catalog, shared->files, shared->file_count);
}

a_cmdseq_conn::~a_cmdseq_conn() {
    i_cs_ReleaseConnAttrib(attrib);
    attrib = nullptr;
    // A borrowed catalogue is the environment's own object, so deleting it here would leave
    // env->messages dangling.
    if (owns_catalog_) delete catalog;
    catalog = nullptr;
}

a_cmdseq_conn* i_cs_NewConnection(c_strm_sconn* session, a_cmdseq_env* env, uintptr_t cookie) {
    if (session != nullptr) StrmSetSessionCookie(session, cookie);
    void* block = ut_try_alloc(sizeof(a_cmdseq_conn));
    if (block == nullptr) return nullptr;
    a_cmdseq_conn* conn = new (block) a_cmdseq_conn(env, session);
    if (env != nullptr) ++env->connections_made;
    return conn;
}

int i_cs_DropConnection(a_cmdseq_conn* conn, a_cmdseq_status* status) {
    i_cs_StatusDetachMessages(status);
    if (conn == nullptr) return 0;
    int result = 0;
    if ((conn->flags & CS_CONN_CONNECTED) && conn->session != nullptr) {
        if (StrmCloseSession(conn->session) != 0) result = 2;
        // The stream layer deletes the closed session at its next reap.
        conn->session = nullptr;
    }
    // Comes last because it may release the final reference and destroy conn; the result is kept
    // in a local for that reason.
    i_cs_ReleaseCursors(conn);
    return result;
}

int i_cs_GetStreamProperty(a_cmdseq_conn* conn, int, char* buffer, uint16_t size) {
    if (conn == nullptr || !(conn->flags & CS_CONN_CONNECTED) || conn->session == nullptr) return 2;
    if (buffer == nullptr || size == 0) return 0;
    StrmFormatPeerAddress(conn->session, buffer, size);
    return 0;
}

void i_cs_ClearWakeup(c_strm_sconn* session) {
    if (session != nullptr) StrmSetWakeup(session, 0);
}

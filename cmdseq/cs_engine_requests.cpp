// The server-side requests of cs_engine.h and the same-server test.
#include "cmdseq/cs_engine.h"

#include <cstring>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_request.h"
#include "strm/strm_pres.h"
#include "strm/strm_session.h"
#include "utils/ut_alloc.h"
#include "utils/ut_str.h"

int i_cs_SameServer(const a_cmdseq_conn* conn, const char* name) {
    if (conn == nullptr || conn->session == nullptr) return 0;
    const char* session_name = StrmGetServerName(conn->session);
    // A session without a name counts as the default server here, so this test must come before
    // the one below, which rejects such a session and keeps a null out of the comparison.
    if (name == nullptr) return session_name == nullptr || StrmIsDefaultServer(conn->session) ? 1 : 0;
    if (session_name == nullptr) return 0;
    return ut_stricmp(session_name, name) == 0 ? 1 : 0;
}

int i_cs_StartDatabaseRequest(a_cmdseq_conn* conn, a_cmdseq_status* status, const char* line) {
    static const char kAutoStop[] = ";ASTOP=YES";
    if (line == nullptr) line = "";
    size_t n = strlen(line);
    const bool has_stop = ut_stristr(line, "ASTOP") != nullptr;
    // sizeof counts the suffix's terminator, so the buffer holds line, suffix and final zero even
    // when no blank is trimmed.
    char* text = static_cast<char*>(ut_try_alloc(n + sizeof kAutoStop));
    if (text == nullptr) return i_cs_FailOutOfMemory(conn, status);
    memcpy(text, line, n + 1);
    // Trailing blanks are overwritten by the suffix: for "DBF=a" and two blanks, n drops from 7 to
    // 5, then grows by 10 to 15, the terminator not counted.
    if (!has_stop) {
        while (n > 0 && ut_is_blank(text[n - 1])) --n;
        memcpy(text + n, kAutoStop, sizeof kAutoStop);
        n += sizeof kAutoStop - 1;
    }
    // The text is built first, so running out of memory is reported before any request has been
    // started.
    int r = i_cs_StartRequest(conn, status, 1);
    if (r != CS_REQ_OK) {
        ut_free(text);
        return r;
    }
    r = SQLPresPutBytes(conn->session, CS_TAG_START_DATABASE, text, n, 0);
    ut_free(text);
    if (r == SQLPRES_OK) r = SQLPresSyncPoint(conn->session);
    if (r != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, r, status);
    return i_cs_ReadReplyTail(conn, status, nullptr, nullptr);
}

int i_cs_StopEngineRequest(a_cmdseq_conn* conn, a_cmdseq_status* status, int unconditional) {
    int r = i_cs_StartRequest(conn, status, 0);
    if (r != CS_REQ_OK) return r;
    uint8_t* data = nullptr;
    // The item's single byte is filled in through data, which is written only after success and
    // before the sync point.
    r = SQLPresPutItem(conn->session, CS_TAG_STOP_ENGINE, &data, 1, 0);
    if (r == SQLPRES_OK) {
        data[0] = unconditional ? 1 : 0;
        r = SQLPresSyncPoint(conn->session);
    }
    if (r != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, r, status);
    return i_cs_ReadReplyTail(conn, status, nullptr, nullptr);
}

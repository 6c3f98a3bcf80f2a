// The connect and disconnect requests and the server listing of the connect
// driver (cs_connect.h). The connect request carries the connection text,
// which holds the password: it is wiped before it is freed. The disconnect
// ends the connection on every path, whatever the server answers.
#include <cstring>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_connparms.h"
#include "cmdseq/cs_debug_log.h"
#include "cmdseq/cs_engine.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_reply_item.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_status.h"
#include "strm/strm_locate.h"
#include "strm/strm_pres.h"
#include "strm/strm_session.h"
#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_linklist.h"
#include "utils/ut_str.h"

namespace {

constexpr uint8_t kServerFlagSlot = 19;
constexpr size_t kMessageSize = 256;

// Only the prefix's length is compared, so whatever follows it in the text is ignored.
bool starts_with_nocase(const char* text, const char* prefix) {
    return ut_strnicmp(text, prefix, strlen(prefix)) == 0;
}

}  // namespace

// ---- Connect ----

int i_cs_VerifyServerName(const a_cs_parms* parms) {
    // The result decides whether i_cs_BuildServerConnString writes the ENG= item: 1 sends the
    // server name, 0 leaves it out. Without a link list the name is sent.
    const char* links = cs_given(parms, CS_CONN_COMM_LINKS);
    if (links == nullptr) return 1;
    c_utils_link head;
    // A list that does not parse counts as one that does not turn the check off. The head is freed
    // on this path too, as it may already hold elements.
    if (i_cs_ParseLinkList(links, &head) != 0) {
        i_cs_FreeLinkList(&head);
        return 1;
    }
    // One TCP link that turns the check off decides for the whole list, and the loop stops there.
    // Links of other kinds and links without options have no say.
    int verify = 1;
    for (a_cs_list_element* e = i_cs_LinkListFirst(&head); e != nullptr && verify;
         e = i_cs_LinkListNext(&head, e)) {
        if (ut_stricmp(e->name, "TCPIP") != 0 && ut_stricmp(e->name, "TCP") != 0) continue;
        if (e->options == nullptr) continue;
        const char* at = ut_stristr(e->options, "verify");
        if (at == nullptr) continue;
        // For options "host=a;verify=OFF", p starts just after "verify", stops at "=", steps over
        // it and any blanks, and ends on "OFF". Without a "=" or "#" the link leaves the check on.
        const char* p = at + strlen("verify");
        while (*p != '\0' && *p != '=' && *p != '#') ++p;
        if (*p == '\0') continue;
        ++p;
        while (ut_is_blank(*p)) ++p;
        // A prefix is enough because the value is not cut out of the option text: "OFF;host=b"
        // must match as well as "OFF". It also means that any value beginning with "NO" or "0"
        // turns the check off.
        if (starts_with_nocase(p, "OFF") || starts_with_nocase(p, "NO") || starts_with_nocase(p, "0") ||
            starts_with_nocase(p, "FALSE"))
            verify = 0;
    }
    i_cs_FreeLinkList(&head);
    return verify;
}

// Sends the connection text, then the number of the qualifying connection, and reads the answer.
// The session is used without a check, so the caller must have made sure that it exists.
int i_cs_ConnectExchange(a_cmdseq_conn* conn, a_cmdseq_status* status, const char* text, a_cmdseq_conn* current,
                         int32_t* server_flag) {
    c_strm_sconn* session = conn->session;
    cs_set_active(conn, 1);
    const size_t length = text != nullptr ? strlen(text) : 0;
    int r = SQLPresPutBytes(session, CS_TAG_CONNECT, text != nullptr ? text : "", length, 1);
    if (r == SQLPRES_OK) {
        const bool qualifies = current != nullptr;
        // Without a qualifying connection both the number and the last argument are 0, which keeps
        // that case apart from a connection whose number is 0.
        r = SQLPresPutInt(session, CS_TAG_CONNECTION_NUMBER,
                          qualifies ? static_cast<uint32_t>(current->server_connection_number) : 0u, qualifies ? 1 : 0);
    }
    // Each step runs only if the one before it succeeded, so r holds the first failure and one
    // exit handles them all.
    if (r == SQLPRES_OK) r = SQLPresSyncPoint(session);
    if (r != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, r, status);

    a_cs_reply_item it;
    r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) return r;
    ut_reader in = cs_item_reader(it.length, it.data);
    int32_t number = 0;
    // The answer must open with the connection number. Another tag, or an item too short for 32
    // bits, is a protocol error.
    if (it.tag != CS_TAG_CONNECTION_NUMBER || !in.i32le(&number)) {
        i_cs_ProtocolErrorP(conn->attrib);
        return i_cs_ProtocolFinish(conn, status);
    }
    // Stored before the rest of the reply is read, so it is set even when the tail then reports an
    // error.
    conn->server_connection_number = number;

    uint32_t flags = 0;
    // Slots left null have no destination here; only the server flag's slot is collected.
    uint32_t* table[CS_NUMBERED_SLOTS] = {};
    table[kServerFlagSlot] = &flags;
    const int result = i_cs_ReadReplyTail(conn, status, table, nullptr);
    // Only the lowest bit counts: flags of 3 give 1, flags of 2 give 0. Without a received reply
    // the caller's value is left untouched.
    if (cs_reply_received(result) && server_flag != nullptr) *server_flag = static_cast<int32_t>(flags & 1u);
    return result;
}

int i_cs_ConnectRequest(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cs_parms* parms, a_cmdseq_conn* current,
                        int32_t* server_flag) {
    // A decoded password stands in for a missing one.
    if (cs_given(parms, CS_CONN_PASSWORD) == nullptr) {
        const char* encrypted = cs_given(parms, CS_CONN_ENCRYPTED_PASSWORD);
        if (encrypted != nullptr) {
            char* decoded = i_cs_DecodePassword(encrypted);
            if (decoded != nullptr) {
                // The slot can hold a value that cs_given does not count as given, so it is freed
                // before being replaced. From here on the set owns the decoded text.
                if (parms->values[CS_CONN_PASSWORD] != nullptr) i_cs_FreeConnString(parms->values[CS_CONN_PASSWORD]);
                parms->values[CS_CONN_PASSWORD] = decoded;
            }
        }
    }
    char* app_info = i_cs_BuildAppInfo(conn->env, cs_given(parms, CS_CONN_APP_INFO));
    if (app_info == nullptr) return CS_REQ_NO_MEMORY;
    // The builder copies app_info into the new text, so app_info can be freed at once, whether or
    // not the build succeeded.
    char* text = i_cs_BuildServerConnString(conn->env, parms, i_cs_VerifyServerName(parms), app_info);
    ut_free(app_info);
    if (text == nullptr) return CS_REQ_NO_MEMORY;
    // From here every exit has to free the text, which may hold the password.
    if (cs_given(parms, CS_CONN_USERID) == nullptr) {
        i_cs_FreeConnString(text);
        i_cs_SetStatusCode(status, CS_ERR_INVALID_LOGIN);
        i_cs_FreeParmList(status->parms);
        status->parms = nullptr;
        return CS_REQ_ERROR;
    }
    // The current connection vouches for the new one only when no password is given, counting one
    // decoded above, and both go to the same server.
    const bool qualifies = current != nullptr && cs_given(parms, CS_CONN_PASSWORD) == nullptr &&
                           i_cs_SameServer(current, cs_given(parms, CS_CONN_SERVER_NAME));
    // Tested just before the exchange, which dereferences the session.
    if (!(conn->flags & CS_CONN_CONNECTED) || conn->session == nullptr) {
        i_cs_FreeConnString(text);
        return CS_REQ_LOST;
    }
    const int result = i_cs_ConnectExchange(conn, status, text, qualifies ? current : nullptr, server_flag);
    // A refusal by the server is also a received reply, so CS_REQ_ERROR is excluded before the
    // stream is marked connected.
    if (cs_reply_received(result) && result != CS_REQ_ERROR) {
        StrmSetConnected(conn->session);
        if (conn->attrib != nullptr) conn->attrib->connection_number = static_cast<uint32_t>(conn->server_connection_number);
    }
    i_cs_FreeConnString(text);
    return result;
}

// ---- Disconnect ----

int i_cs_DisconnectRequest(a_cmdseq_conn* conn) {
    if (conn == nullptr || !(conn->flags & CS_CONN_CONNECTED) || conn->session == nullptr) return CS_REQ_LOST;
    // The exchange reports into a status of its own, which is discarded at the end; callers see
    // only the returned code.
    a_cmdseq_status status;
    i_cs_StatusInit(conn->env, &status, nullptr);
    // The connection's own reference may go on the way; this one keeps the
    // object until the end.
    conn->add_ref();
    c_strm_sconn* session = conn->session;
    int result = CS_REQ_OK;
    auto exchange = [&]() -> int {
        // The session is resynchronised before the disconnect tag is written. The cursor pointer
        // is cleared first, so it is gone even if that fails.
        if (conn->streaming_cursor != nullptr) {
            conn->streaming_cursor = nullptr;
            const int r = SQLPresReSync(session, 0);
            if (r != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, r, &status);
        }
        int r = SQLPresPutTag(session, CS_TAG_DISCONNECT, 0);
        // Set before the sync point and whether or not the tag was written, so the session already
        // counts as disconnecting when the answer is awaited.
        StrmSetDisconnecting(session);
        if (r == SQLPRES_OK) r = SQLPresSyncPoint(session);
        if (r != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, r, &status);
        // Once the request is out, a server that closes the connection
        // before its answer is read has done what was asked.
        auto ended = [&](int pres) {
            // The error handling runs for an ended session too; only the returned code is changed
            // to success.
            const int mapped = i_cs_HandleSQLPresError(conn, pres, &status);
            return pres == SQLPRES_ENDED ? CS_REQ_OK : mapped;
        };
        uint8_t tag = 0;
        size_t n = 0;
        const uint8_t* data = nullptr;
        r = SQLPresGetItem(session, &tag, &n, &data);
        if (r != SQLPRES_OK) return ended(r);
        // The answer is either the no-error tag or a run of error records, followed in both cases
        // by the end tag.
        if (tag != CS_TAG_NO_ERROR) {
            a_cs_error_record record;
            if (tag != CS_TAG_ERROR_RECORD || !cs_read_error_record(n, data, &record)) {
                i_cs_ProtocolErrorP(conn->attrib);
                return CS_REQ_PROTOCOL;
            }
            // The first record has already been taken from the session, so it is handed over for
            // the reader to continue from.
            const int header = i_cs_ReadErrorRecords(conn, &status, &record);
            // An error the server did deliver does not stop the disconnect: reading goes on to the
            // end tag, and the exchange can still return CS_REQ_OK.
            if (!cs_reply_received(header)) return header;
        }
        r = SQLPresGetItem(session, &tag, &n, &data);
        if (r != SQLPRES_OK) return ended(r);
        if (tag != CS_TAG_END) {
            i_cs_ProtocolErrorP(conn->attrib);
            return CS_REQ_PROTOCOL;
        }
        int pres = SQLPRES_OK;
        if (!SQLPresEndResponse(session, &pres)) {
            i_cs_ProtocolErrorP(conn->attrib);
            return CS_REQ_PROTOCOL;
        }
        return CS_REQ_OK;
    };
    result = exchange();
    // Whatever the server answered, the connection ends here.
    if (conn->flags & CS_CONN_CONNECTED) {
        // The result of the drop replaces a success or a server's answer, while an earlier
        // transport or protocol failure is kept as the more telling one.
        const int dropped = i_cs_DropConnection(conn, &status);
        if (result == CS_REQ_OK || cs_reply_received(result)) result = dropped;
    }
    cs_set_active(conn, 0);
    i_cs_StatusFreeParms(&status);
    // Must come last, as this may be the final reference and conn is not to be touched afterwards.
    conn->release();
    return result;
}

int i_cs_Disconnect(a_cmdseq_conn* conn, a_cmdseq_status* status) {
    // Done before the connection is tested, so it also happens when there is nothing to
    // disconnect.
    i_cs_StatusDetachMessages(status);
    if (conn == nullptr || !(conn->flags & CS_CONN_CONNECTED)) return CS_REQ_LOST;
    return i_cs_DisconnectRequest(conn);
}

// ---- The server listing ----

int i_cs_LocateServers(a_cmdseq_env* env, a_cs_server_list* list, uint32_t flags) {
    // Returns 0 when servers were found and 1 when the search failed or found none; a failed start
    // of the streams and short memory have their own codes.
    if (i_cs_EnvStartStreams(env, nullptr) != CS_ENV_OK) return CS_ENV_FAILED;
    // The attributes serve only this search and are released on both ways out.
    a_cmdseq_conn_attrib* attrib = i_cs_NewEmptyConnAttrib();
    if (attrib == nullptr) return CS_REQ_NO_MEMORY;
    char message[kMessageSize] = "";
    uint32_t count = 0;
    if (!StrmLocateServers("TCPIP", env->streams, nullptr, &count, message, sizeof message, attrib)) {
        i_cs_ReleaseConnAttrib(attrib);
        return 1;
    }
    // The sense is turned round here: a nonzero find becomes 0, the success code.
    const int found = StrmFindServers(env->streams, list, attrib, flags);
    i_cs_ReleaseConnAttrib(attrib);
    return found != 0 ? 0 : 1;
}

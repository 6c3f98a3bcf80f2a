// The request layer's facade (cs_client.h): the client's start and stop,
// the connect and disconnect, the requests it offers and the text of a
// status block's outcome.
#include "cmdseq/cs_client.h"

#include <cstdio>
#include <cstring>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_error_table.h"
#include "cmdseq/cs_notifier.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_statement.h"
#include "horvats9.h"
#include "strm/strm_client_name.h"
#include "strm/strm_pres.h"
#include "utils/ut_msg.h"

namespace {

// Users of the process half in this process; a forked child inherits its
// parent's.
int g_process_users = 0;

// Message parameters the client's texts fill.
constexpr int kMaxParms = 10;

// Copies at most size - 1 bytes and then terminates, so a 6-byte buffer takes up to 5 characters
// and the zero. The test for size 0 keeps size - 1 from wrapping to a huge bound.
void copy_cut(char* out, size_t size, const char* text) {
    if (size == 0) return;
    const size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

// ---- Start and stop ----

int i_cs_ClientProcessStart() {
    if (UnixForkProtection_IsChild()) {
        // Tested before the count changes, so a refused start has nothing to undo. An inherited
        // count would otherwise make the child skip the layers' start below.
        if (g_process_users > 0 || sysv_list_is_empty() == 0) return CS_CLIENT_REFUSED;
        UnixForkProtection_Reset();
    }
    // Only the step from 0 to 1 starts the layers; later users are just counted. The streams start
    // after the task layer and end before it in i_cs_ClientProcessStop.
    if (++g_process_users == 1) {
        OS_Init();
        i_cs_StreamsInit();
    }
    return CS_CLIENT_OK;
}

void i_cs_ClientProcessStop() {
    // The first test keeps an unmatched stop from driving the count below zero. With two users,
    // the first stop leaves 1 and returns here; the second reaches 0 and goes on to the teardown.
    if (g_process_users == 0 || --g_process_users > 0) return;
    i_cs_StreamsFini();
    // The name's IPC area outlives the stream layer's end unless given up.
    StrmFreeClientName();
    OS_Fini();
}

int i_cs_ClientProcessUsers() { return g_process_users; }

int i_cs_ClientEnvStart(a_cmdseq_client* client, int32_t api_kind, void* owner) {
    if (client == nullptr || client->started) return CS_CLIENT_FAILED;
    const int built = i_cs_EnvInit(&client->env);
    // A partly built environment must be ended here: started is still 0, so i_cs_ClientEnvStop
    // would return without touching it.
    if (built != CS_ENV_OK) {
        (void)i_cs_EnvFini(&client->env);
        return built == CS_ENV_NO_MEMORY ? CS_CLIENT_NO_MEMORY : CS_CLIENT_FAILED;
    }
    client->env.api_kind = api_kind;
    i_cs_StatusInit(&client->env, &client->status, owner);
    // Set last, because the stops and the requests take this flag as proof that both the
    // environment and the status block exist.
    client->started = 1;
    return CS_CLIENT_OK;
}

int i_cs_ClientEnvStop(a_cmdseq_client* client) {
    if (client == nullptr || !client->started) return CS_CLIENT_OK;
    i_cs_StatusFreeParms(&client->status);
    // On failure started stays 1, so the caller can try the stop again.
    if (i_cs_EnvFini(&client->env) != CS_ENV_OK) return CS_CLIENT_FAILED;
    // i_cs_StatusText prefers this pointer to the environment's messages, so it must not outlast
    // the environment just ended.
    client->status.messages = nullptr;
    client->started = 0;
    return CS_CLIENT_OK;
}

int i_cs_ClientStart(a_cmdseq_client* client, int32_t api_kind, void* owner) {
    if (client == nullptr || client->started) return CS_CLIENT_FAILED;
    // The wait loop's signals serve one environment, as the client library
    // has one; a forked child's refusal is told apart below.
    if (g_process_users > 0 && !UnixForkProtection_IsChild()) return CS_CLIENT_BUSY;
    const int process = i_cs_ClientProcessStart();
    if (process != CS_CLIENT_OK) return process;
    const int built = i_cs_ClientEnvStart(client, api_kind, owner);
    // Gives back the user counted above, so a failed start leaves the process count as it found
    // it.
    if (built != CS_CLIENT_OK) i_cs_ClientProcessStop();
    return built;
}

int i_cs_ClientStop(a_cmdseq_client* client) {
    if (client == nullptr || !client->started) return CS_CLIENT_OK;
    // The process half stays counted when the environment does not end, since the client that is
    // still started goes on using its layers.
    if (i_cs_ClientEnvStop(client) != CS_CLIENT_OK) return CS_CLIENT_FAILED;
    i_cs_ClientProcessStop();
    return CS_CLIENT_OK;
}

void i_cs_ClientStartFailureText(int32_t message_id, char* text, size_t size) {
    if (text == nullptr || size == 0) return;
    text[0] = '\0';
    // Opens resources of its own, because the caller's environment, which would hold the messages,
    // could not be built. They are closed again whichever text is used.
    UTMsgResources resources(nullptr);
    const int status = ut_msg_open(&resources, nullptr, 0, 0);
    if (status == UT_MSG_LOADED) ut_msg_format_id(&resources, message_id, text, size);
    else ut_msg_start_failure_text(status, text, size);
    ut_msg_close(&resources);
}

bool i_cs_ClientWaitsOnSemaphore(const a_cmdseq_client* client) {
    return client != nullptr && client->env.notifier != nullptr && client->env.notifier->sem.set_id > 0;
}

// ---- Connections ----

int i_cs_ClientConnectWith(a_cmdseq_client* client, a_cmdseq_connect_req* request, a_cmdseq_conn** out) {
    *out = nullptr;
    if (client == nullptr || !client->started || request == nullptr) return CS_REQ_FAILED;
    // Replaces whatever environment the caller put in the request. The status reset after it names
    // no connection, as none exists yet.
    request->env = &client->env;
    i_cs_StatusReset(&client->status, nullptr);
    const int r = i_cs_ConnectRetry(out, &client->status, request);
    // The driver's reference stands for the connection being connected; the
    // caller holds its own besides.
    if (*out != nullptr) (*out)->add_ref();
    return r;
}

int i_cs_ClientConnect(a_cmdseq_client* client, const char* text, a_cmdseq_conn** out) {
    a_cmdseq_connect_req request;
    request.connection_string = text;
    return i_cs_ClientConnectWith(client, &request, out);
}

int i_cs_ClientDisconnect(a_cmdseq_client* client, a_cmdseq_conn* conn) {
    if (client == nullptr || conn == nullptr) return CS_REQ_LOST;
    i_cs_StatusReset(&client->status, conn);
    // The result is kept before the release, which may end the connection object. The caller's
    // reference is given back even when the disconnect reports a failure.
    const int r = i_cs_Disconnect(conn, &client->status);
    conn->release();
    return r;
}

// ---- Requests ----

int i_cs_ClientPing(a_cmdseq_client* client, a_cmdseq_conn* conn) {
    if (client == nullptr) return CS_REQ_FAILED;
    i_cs_StatusReset(&client->status, conn);
    return i_cs_Ping(conn, &client->status);
}

int i_cs_ClientExecute(a_cmdseq_client* client, a_cmdseq_conn* conn, const char* sql, uint32_t* row_count) {
    // Cleared before the first return, so a call refused for a missing client still reports 0
    // rows.
    if (row_count != nullptr) *row_count = 0;
    if (client == nullptr) return CS_REQ_FAILED;
    a_cmdseq_execute_immediate execute;
    execute.text = sql;
    // The length comes from strlen, so the statement ends at its first zero byte; a null text is
    // passed on with length 0.
    execute.length = sql != nullptr ? static_cast<int32_t>(strlen(sql)) : 0;
    i_cs_StatusReset(&client->status, conn);
    const int r = i_cs_ExecuteImmediate(conn, &client->status, &execute);
    // Copied whatever the result, so the caller also sees the count left by a request that ended
    // in a warning or an error.
    if (row_count != nullptr) *row_count = execute.row_count;
    return r;
}

int i_cs_ClientRequest(a_cmdseq_client* client, a_cmdseq_conn* conn, const a_cmdseq_client_request* request) {
    if (client == nullptr || request == nullptr) return CS_REQ_FAILED;
    a_cmdseq_status* status = &client->status;
    i_cs_StatusReset(status, conn);
    int r = i_cs_StartRequest(conn, status, 1);
    if (r != CS_REQ_OK) return r;
    // Without a writer the request goes straight to the sync point. A writer's failure skips the
    // sync point, and either failing status is turned into a request status by
    // i_cs_HandleSQLPresError, since the two sets of codes differ.
    int pres = request->write != nullptr ? request->write(conn->session, request->cookie) : SQLPRES_OK;
    if (pres == SQLPRES_OK) pres = SQLPresSyncPoint(conn->session);
    if (pres != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, pres, status);
    return i_cs_ReadReplyTail(conn, status, request->values, nullptr);
}

// ---- The outcome ----

void i_cs_StatusText(const a_cmdseq_status* status, char* text, size_t size) {
    if (text == nullptr || size == 0) return;
    text[0] = '\0';
    if (status == nullptr || status->code == 0) return;
    // The server's text comes first and needs no lookup, so it is shown even for a code that the
    // error table does not hold.
    if (status->message_text != nullptr) {
        copy_cut(text, size, status->message_text);
        return;
    }
    const a_cmdseq_error* row = db_find_error_by_code(status->code);
    UTMsgCatalog* messages = status->messages;
    if (messages == nullptr && status->env != nullptr) messages = status->env->messages;
    // Tested before the messages, so an unknown code is named as such even when no message
    // resources are at hand.
    if (row == nullptr) {
        snprintf(text, size, "unknown error %ld", static_cast<long>(status->code));
        return;
    }
    if (messages == nullptr) {
        snprintf(text, size, "client not started: error %ld", static_cast<long>(status->code));
        return;
    }
    // The extra element stays null, so the list is null-terminated even with all ten parameters
    // filled. Parameters after the tenth are left out.
    const char* argv[kMaxParms + 1] = {};
    int n = 0;
    for (const a_cmdseq_status_parm* p = status->parms; p != nullptr && n < kMaxParms; p = p->next)
        argv[n++] = p->text();
    ut_msg_format_id_argv(messages, row->message_id, text, size, argv);
}

void i_cs_ClientLastError(const a_cmdseq_client* client, a_cmdseq_client_error* out) {
    *out = a_cmdseq_client_error{};
    // The record was reset first, so a missing or stopped client reports code 0, state 00000 and
    // an empty text.
    if (client == nullptr || !client->started) return;
    out->code = client->status.code;
    copy_cut(out->state, sizeof out->state, client->status.state);
    i_cs_StatusText(&client->status, out->text, sizeof out->text);
}

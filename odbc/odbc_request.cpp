// The adapter's status rule, its connection wrappers and helpers
// (odbc_request.h). The rule keeps the first error a request recorded: a
// server error already in the block is not overwritten by the loss that
// followed it.
#include "odbc/odbc_request.h"

#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_statement.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_transaction.h"
#include "cmdseq/cs_values.h"
#include "odbc/odbc_driver.h"
#include "odbc/odbc_handle.h"

namespace {

void set_states(a_cmdseq_status* status, int32_t code, const char* odbc3, const char* odbc2) {
    status->code = code;
    memcpy(status->state_odbc3, odbc3, 6);
    memcpy(status->state_odbc2, odbc2, 6);
}

void release_client(odbc_dbc* dbc) {
    if (dbc->client_connection == nullptr) return;
    // A connection given up while still connected (a reply out of form) is
    // closed: the drop lets go of its own reference, the driver's follows.
    // One already lost or ended is left as it is.
    (void)i_cs_DropConnection(dbc->client_connection, &dbc->status);
    // The block formats its error with the connection's messages, which go
    // with the connection: the environment's take over.
    i_cs_StatusDetachMessages(&dbc->status);
    dbc->client_connection->release();
    dbc->client_connection = nullptr;
}

// The common start of a wrapper: the block reset, and whether a client
// connection is there to take the request.
bool begin(odbc_dbc* dbc) {
    i_cs_StatusReset(&dbc->status, dbc->client_connection);
    if (dbc->client_connection != nullptr) return true;
    (void)odbc_req_not_connected(dbc);
    return false;
}

}  // namespace

int32_t odbc_req_not_connected(odbc_dbc* dbc) {
    set_states(&dbc->status, CS_ERR_CONNECTION_TERMINATED, "08S01", "08S01");
    return CS_ERR_CONNECTION_TERMINATED;
}

int32_t odbc_req_status(int client_status, odbc_dbc* dbc, bool keep_connection) {
    a_cmdseq_status* status = &dbc->status;
    int32_t code = 0;
    bool release = false;
    switch (client_status) {
    case CS_REQ_OK: return 0;
    case CS_REQ_LOST:
    case CS_REQ_PROTOCOL:
    case CS_REQ_ENDED:
        if (status->code >= 0) set_states(status, CS_ERR_COMMUNICATION_ERROR, "08S01", "08S01");
        code = status->code;
        release = true;
        break;
    case CS_REQ_ERROR:
    case CS_REQ_WARNING:
    case CS_REQ_CLIENT_ERROR: code = status->code; break;
    case CS_REQ_NO_MEMORY:
        set_states(status, CS_ERR_OUT_OF_MEMORY, "HY001", "S1001");
        code = CS_ERR_OUT_OF_MEMORY;
        release = true;
        break;
    case CS_REQ_INTERRUPTED:
        set_states(status, CS_ERR_INTERRUPTED, "HY008", "S1008");
        code = CS_ERR_INTERRUPTED;
        break;
    default: code = CS_ERR_REQUEST_INCOMPLETE; break;
    }
    if (release && !keep_connection) release_client(dbc);
    return code;
}

// ---- Connection wrappers ----

int32_t odbc_req_connect(odbc_dbc* dbc, const char* connection_string) {
    i_cs_StatusReset(&dbc->status, nullptr);
    a_cmdseq_connect_req request;
    request.connection_string = connection_string;
    request.env = odbc_client_env();
    // A data source's start line may start a local server, and a running
    // server may be asked to start the database.
    request.auto_start = 1;
    request.database_start = 1;
    a_cmdseq_conn* conn = nullptr;
    const int status = i_cs_ConnectRetry(&conn, &dbc->status, &request);
    const int32_t code = odbc_req_status(status, dbc, true);
    if (conn != nullptr && (status == CS_REQ_OK || status == CS_REQ_WARNING)) {
        conn->add_ref();
        dbc->client_connection = conn;
    }
    return code;
}

int32_t odbc_req_disconnect(odbc_dbc* dbc) {
    if (!begin(dbc)) return ODBC_REQ_NOT_CONNECTED;
    const int status = i_cs_Disconnect(dbc->client_connection, &dbc->status);
    const int32_t code = odbc_req_status(status, dbc, true);
    release_client(dbc);
    return code;
}

int32_t odbc_req_commit(odbc_dbc* dbc) {
    if (!begin(dbc)) return ODBC_REQ_NOT_CONNECTED;
    return odbc_req_status(i_cs_Commit(dbc->client_connection, &dbc->status, nullptr), dbc, false);
}

int32_t odbc_req_rollback(odbc_dbc* dbc) {
    if (!begin(dbc)) return ODBC_REQ_NOT_CONNECTED;
    return odbc_req_status(i_cs_Rollback(dbc->client_connection, &dbc->status, nullptr), dbc, false);
}

void odbc_req_cancel(odbc_dbc* dbc) {
    // A cancel comes while another thread's request runs on the connection
    // and owns the status block: the block is left alone.
    a_cmdseq_conn* conn = dbc->client_connection;
    if (conn == nullptr) return;
    int sent = 0;
    (void)i_cs_CancelRequest(conn, &sent);
}

int32_t odbc_req_set_option(odbc_dbc* dbc, const char* name, const char* value) {
    if (!begin(dbc)) return ODBC_REQ_NOT_CONNECTED;
    a_cmdseq_set_option option;
    option.name = name;
    option.value = value;
    // The driver's options are its connection's settings: a permanent one
    // would change every other connection to the database too.
    option.temporary = 1;
    return odbc_req_status(i_cs_SetOption(dbc->client_connection, &dbc->status, &option), dbc, false);
}

int32_t odbc_req_get_option(odbc_dbc* dbc, const char* name, char* buffer, size_t size) {
    if (size == 0 || buffer == nullptr) return ODBC_REQ_INTERNAL;
    buffer[0] = '\0';
    if (!begin(dbc)) return ODBC_REQ_NOT_CONNECTED;
    a_cmdseq_bind_set set;
    i_cs_BindSetInit(&set);
    if (i_cs_BindSetAlloc(&set, 1, 1) == CS_BIND_NO_MEMORY) {
        set_states(&dbc->status, CS_ERR_OUT_OF_MEMORY, "HY001", "S1001");
        return CS_ERR_OUT_OF_MEMORY;
    }
    a_cmdseq_bind_entry* entry = set.first;
    entry->type = CS_HOST_STRING;
    entry->qualifier = 1;
    entry->length = static_cast<uint32_t>(size);
    int32_t indicator = 0;
    entry->row(0)->data = buffer;
    entry->row(0)->indicator = &indicator;
    a_cmdseq_get_option option;
    option.name = name;
    option.variable = entry;
    const int32_t code = odbc_req_status(i_cs_GetOption(dbc->client_connection, &dbc->status, &option), dbc, false);
    i_cs_BindSetClear(&set);
    buffer[size - 1] = '\0';
    if (code < 0 || indicator < 0) buffer[0] = '\0';
    return code;
}

int32_t odbc_req_run_text(odbc_dbc* dbc, a_cmdseq_bind_set* output, const char* text, SQLINTEGER length) {
    if (!begin(dbc)) return ODBC_REQ_NOT_CONNECTED;
    if (text == nullptr) return ODBC_REQ_INTERNAL;
    a_cmdseq_statement statement;
    a_cmdseq_statement_text t;
    t.text = text;
    t.length = length == SQL_NTS ? static_cast<int32_t>(strlen(text)) : length;
    a_cmdseq_describe describe;
    a_cmdseq_execute execute;
    execute.output = output;
    execute.rows = 1;
    // A one-off statement: the server lets go of it with the reply.
    execute.drop_after = 1;
    const int status =
        i_cs_PrepareDescribeExecute(dbc->client_connection, &dbc->status, &statement, &t, &describe, &execute, nullptr);
    const int32_t code = odbc_req_status(status, dbc, false);
    if (statement.handle != 0 && dbc->client_connection != nullptr)
        (void)i_cs_DropStatement(dbc->client_connection, &statement.handle);
    return code;
}

// ---- Helpers ----

void odbc_dbc_status_init(odbc_dbc* dbc) { i_cs_StatusInit(odbc_client_env(), &dbc->status, dbc); }

SQLLEN odbc_load_length(const void* word) {
    SQLLEN value;
    memcpy(&value, word, sizeof value);
    return value;
}

void odbc_store_length(void* word, SQLLEN value) { memcpy(word, &value, sizeof value); }

void* odbc_bound_address(void* data, size_t element_size, SQLULEN row, SQLULEN bind_type, const SQLLEN* bind_offset) {
    if (data == nullptr) return nullptr;
    auto* at = static_cast<char*>(data);
    at += row * (bind_type != SQL_BIND_BY_COLUMN ? bind_type : element_size);
    if (bind_offset != nullptr) at += *bind_offset;
    return at;
}

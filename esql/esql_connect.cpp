// Connecting, switching, testing and ending connections, and ending
// transactions (tamso9.h): which connection record gets which connection
// object and what reaches the SQLCA. Parsing the strings, finding the server
// and the connect and disconnect requests are the request layer's
// (cmdseq/cs_connect.h, cs_connparms.h); the records are esql_records.cpp.
#include <cstring>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_connparms.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_transaction.h"
#include "esql/esql.h"
#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_msg.h"
#include "utils/ut_str.h"

namespace {

bool connected(int status) { return status == CS_REQ_OK || status == CS_REQ_WARNING; }

UTMsgCatalog* env_messages() {
    a_cmdseq_env* env = db_client_env();
    return env != nullptr ? env->messages : nullptr;
}

// The string's connection name; an empty one names the unnamed connection.
const char* connection_name(const a_cs_parms* parms) { return cs_given(parms, CS_CONN_CONNECTION_NAME); }

// Disconnects and removes the record with a status block of its own, so
// that the connect's outcome, which the context's block holds, stays.
void replace_record(a_sqlca_context* ctx, a_db_conn_record* old) {
    a_cmdseq_status saved = ctx->status;
    i_cs_StatusInit(saved.env, &ctx->status, ctx->sqlca);
    db_disconnect_record_at(ctx, old);
    i_cs_StatusReset(&ctx->status, nullptr);
    i_cs_StatusFreeParms(&ctx->status);
    ctx->status = saved;
}

// A new connection becomes current under its name: the record is made or
// refreshed; without memory for it the connection is ended again (-876).
int make_record(a_sqlca_context* ctx, const char* name, a_cmdseq_conn* conn) {
    ctx->current_conn = conn;
    if (db_add_connection(ctx, name, conn, 0) != nullptr) return 1;
    (void)i_cs_Disconnect(conn, &ctx->status);
    conn->release();
    ctx->current_conn = nullptr;
    db_set_sqlca_error(ctx->sqlca, CS_ERR_OUT_OF_MEMORY);
    return 0;
}

// The parse error's text into message_parms and its code.
void report_parse_error(a_sqlca_context* ctx, int code, const a_cs_parms* parms) {
    char text[CS_PARM_ERROR_TEXT_SIZE] = "";
    i_cs_ParmErrorMessage(code, parms, env_messages(), text, sizeof text);
    db_copy_message_text(ctx->sqlca, text);
    db_set_sqlca_error(ctx->sqlca, code == CS_PARSE_NO_DSN ? CS_ERR_DATA_SOURCE : CS_ERR_PARSE_ERROR);
}

// The records named, all of them for "all", or the current one for NULL.
void disconnect_named(a_sqlca_context* ctx, const char* name) {
    if (name != nullptr && ut_stricmp(name, "all") == 0) {
        while (ctx->records != nullptr) {
            db_disconnect_record_at(ctx, ctx->records);
            // A record whose disconnect failed stays first in the list.
            if (ctx->sqlca->code < 0) break;
        }
    } else if (name != nullptr) {
        db_disconnect_record(ctx, name);
    } else if (ctx->current_record != nullptr) {
        db_disconnect_record_at(ctx, ctx->current_record);
    }
}

// After a commit or rollback that releases: the current record ends.
void release_current(a_sqlca_context* ctx) {
    if (ctx->current_record == nullptr) {
        db_set_sqlca_error(ctx->sqlca, CS_ERR_CONNECTION_NOT_FOUND);
        return;
    }
    db_disconnect_record_at(ctx, ctx->current_record);
}

// "UID=..;PWD=..;..." from the texts given, each value quoted as the
// connection-string parser reads it back, so a ";" in a password stays
// inside the password. NULL when memory is short; it holds the password.
char* connect_40_string(const char* user, const char* password, const char* server, const char* name,
                        const char* file) {
    struct Item {
        uint16_t row;
        const char* value;
    };
    const Item items[] = {{CS_CONN_USERID, user},         {CS_CONN_PASSWORD, password},
                          {CS_CONN_SERVER_NAME, server},  {CS_CONN_DATABASE_FILE, file},
                          {CS_CONN_CONNECTION_NAME, name}};
    size_t size = 1;
    for (const Item& item : items)
        if (item.value != nullptr) size += i_cs_WrittenItemSize(&i_cs_ConnKeywords[item.row], item.value) + 1;
    char* text = static_cast<char*>(ut_try_alloc(size));
    if (text == nullptr) return nullptr;
    char* at = text;
    for (const Item& item : items) {
        if (item.value == nullptr) continue;
        at = i_cs_PutItem(at, &i_cs_ConnKeywords[item.row], item.value);
        *at++ = ';';
    }
    *at = '\0';
    return text;
}

a_cmdseq_connect_req connect_request(a_sqlca_context* ctx, const char* text, int32_t starts) {
    a_cmdseq_connect_req request;
    request.connection_string = text;
    request.env = db_client_env();
    request.auto_start = starts;
    request.database_start = starts;
    request.current = ctx->current_conn;
    return request;
}

// The body of db_string_connect. The library's own callers come here
// directly: a call through the exported name would reach a program's own
// function of that name, should it define one.
int string_connect(SQLCA* ca, const char* text) {
    DbGuard guard(ca, 0);
    if (!guard) return 0;
    a_sqlca_context* ctx = guard.context();
    if (text == nullptr) text = "";
    a_cs_parms parms{};
    const int parsed = i_cs_ParseConnParms(text, &parms);
    if (parsed != CS_PARSE_OK) {
        report_parse_error(ctx, parsed, &parms);
        i_cs_FreeParms(&parms);
        return 0;
    }
    const char* name = connection_name(&parms);
    i_cs_StatusReset(&ctx->status, nullptr);
    a_cmdseq_connect_req request = connect_request(ctx, text, 1);
    a_cmdseq_conn* conn = nullptr;
    const uint32_t budget = db_prefetch_budget();
    const int status = i_cs_ConnectRetry(&conn, &ctx->status, &request);
    db_connected_budget(ctx, budget);
    int result = 0;
    if (connected(status)) {
        conn->add_ref();
        a_db_conn_record* old = db_find_connection(ctx, name);
        if (old != nullptr) {
            const int32_t code = ca->code;
            char state[SQLCA_STATE_SIZE];
            memcpy(state, ca->state, sizeof state);
            replace_record(ctx, old);
            db_clear_sqlca(ca);
            db_set_sqlca_code(ca, code, state);
        }
        result = make_record(ctx, name, conn);
    } else {
        // The status concerns the new connection, never the current one.
        db_map_status_for(ctx, status, nullptr);
    }
    i_cs_FreeParms(&parms);
    return result;
}

// The body of dbpp_disconnect, for the same reason.
void disconnect(SQLCA* ca, const char* connection_name) {
    DbGuard guard(ca, 0);
    if (guard) disconnect_named(guard.context(), connection_name);
}

}  // namespace

ZRV_EXPORT int db_string_connect(SQLCA* ca, const char* text) { return string_connect(ca, text); }

ZRV_EXPORT int db_string_parms_connect(SQLCA* ca, const a_db_string_parms* parms) {
    if (parms == nullptr || parms->values == nullptr) return string_connect(ca, "");
    const a_cs_parms set{parms->count, parms->values, parms->flags};
    char* text = i_cs_BuildConnString(&set);
    if (text == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_OUT_OF_MEMORY);
        return 0;
    }
    const int result = string_connect(ca, text);
    i_cs_FreeConnString(text);
    return result;
}

ZRV_EXPORT void dbpp_connect_40(SQLCA* ca, const char* user, const char* password, const char* server,
                                const char* connection_name, const char* database_file) {
    DbGuard guard(ca, 0);
    if (!guard) return;
    a_sqlca_context* ctx = guard.context();
    char* text = connect_40_string(user, password, server, connection_name, database_file);
    if (text == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_OUT_OF_MEMORY);
        return;
    }
    i_cs_StatusReset(&ctx->status, nullptr);
    a_cmdseq_connect_req request = connect_request(ctx, text, 0);
    a_cmdseq_conn* conn = nullptr;
    const uint32_t budget = db_prefetch_budget();
    const int status = i_cs_ConnectRetry(&conn, &ctx->status, &request);
    db_connected_budget(ctx, budget);
    if (connected(status)) conn->add_ref();
    i_cs_FreeConnString(text);
    a_db_conn_record* old = db_find_connection(ctx, connection_name);
    if (old != nullptr) replace_record(ctx, old);
    db_map_status_for(ctx, status, nullptr);
    // A failed connect leaves no connection current.
    ctx->current_conn = nullptr;
    ctx->current_record = nullptr;
    if (!connected(status)) return;
    (void)make_record(ctx, connection_name, conn);
}

ZRV_EXPORT void dbpp_setconnect(SQLCA* ca, const char* connection_name) {
    DbGuard guard(ca, 0);
    if (!guard) return;
    a_sqlca_context* ctx = guard.context();
    a_db_conn_record* record = db_find_connection(ctx, connection_name);
    if (record == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_CONNECTION_NOT_FOUND);
        return;
    }
    ctx->current_record = record;
    ctx->current_conn = record->conn;
}

ZRV_EXPORT void dbpp_disconnect(SQLCA* ca, const char* connection_name) { disconnect(ca, connection_name); }

ZRV_EXPORT int db_string_disconnect(SQLCA* ca, const char* text) {
    DbGuard guard(ca, 0);
    if (!guard) return 0;
    a_cs_parms parms{};
    // Parsed as the connect parsed it, so both find the same name.
    if (i_cs_ParseConnParms(text != nullptr ? text : "", &parms) != CS_PARSE_OK) {
        i_cs_FreeParms(&parms);
        return 0;
    }
    disconnect_named(guard.context(), connection_name(&parms));
    i_cs_FreeParms(&parms);
    return ca->code >= 0 ? 1 : 0;
}

ZRV_EXPORT int db_string_parms_disconnect(SQLCA* ca, const a_db_string_parms* parms) {
    const char* name = nullptr;
    if (parms != nullptr && parms->values != nullptr && parms->count > CS_CONN_CONNECTION_NAME)
        name = parms->values[CS_CONN_CONNECTION_NAME];
    disconnect(ca, name);
    return ca != nullptr && ca->code >= 0 ? 1 : 0;
}

ZRV_EXPORT void dbpp_commit(SQLCA* ca, int mode) {
    DbGuard guard(ca, 1);
    if (!guard) return;
    a_sqlca_context* ctx = guard.context();
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    if (mode == DB_COMMIT_2) {
        db_map_status(ctx, i_cs_CommitMode2(ctx->current_conn, &ctx->status));
        return;
    }
    uint32_t count = 0;
    db_map_status(ctx, i_cs_Commit(ctx->current_conn, &ctx->status, &count));
    if (ca->code < 0) return;
    if (mode == DB_COMMIT_RELEASE) release_current(ctx);
    db_add_server_count(ca, count);
}

ZRV_EXPORT void dbpp_rollback(SQLCA* ca, int release) {
    DbGuard guard(ca, 1);
    if (!guard) return;
    a_sqlca_context* ctx = guard.context();
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    uint32_t count = 0;
    db_map_status(ctx, i_cs_Rollback(ctx->current_conn, &ctx->status, &count));
    db_add_server_count(ca, count);
    if (release && ca->code >= 0) release_current(ctx);
}

ZRV_EXPORT void db_ping_server(SQLCA* ca) {
    DbGuard guard(ca, 1);
    if (!guard) return;
    a_sqlca_context* ctx = guard.context();
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    db_map_status(ctx, i_cs_Ping(ctx->current_conn, &ctx->status));
}

ZRV_EXPORT int db_string_ping_server(SQLCA* ca, const char* text, int32_t flags) {
    DbGuard guard(ca, 0);
    if (!guard) return 0;
    a_sqlca_context* ctx = guard.context();
    i_cs_StatusReset(&ctx->status, nullptr);
    a_cmdseq_string_ping ping;
    ping.env = db_client_env();
    ping.connection_string = text != nullptr ? text : "";
    ping.full_connect = flags;
    const int status = i_cs_StringPing(&ctx->status, &ping);
    // The ping's connection is its own; the current one stays whatever
    // became of it.
    db_map_status_for(ctx, status, nullptr);
    return status == CS_REQ_OK ? 1 : 0;
}

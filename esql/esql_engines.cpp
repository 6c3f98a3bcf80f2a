// Engines, databases and servers (tamso9.h): starting and stopping an
// engine or a database, asking whether a server answers, and listing the
// servers that answer a broadcast. Parsing, spawning, the requests and the
// broadcast are the request layer's (cmdseq/cs_engine.h, cs_appconnect.h,
// cs_connect.h); here is what reaches the SQLCA and the connection records.
#include <cstddef>

#include "cmdseq/cs_appconnect.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_debug_log.h"
#include "cmdseq/cs_engine.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_request.h"
#include "esql/esql.h"
#include "utils/ut_serverlist.h"

// locate() hands each list entry to the callback through a reinterpret_cast to a_db_server_entry,
// so the two structs must agree in these offsets and in size. A field changed in one needs the
// same change in the other, or the build stops here.
static_assert(offsetof(a_db_server_entry, link) == offsetof(a_cs_server_entry, link) &&
                  offsetof(a_db_server_entry, port) == offsetof(a_cs_server_entry, port) &&
                  offsetof(a_db_server_entry, name) == offsetof(a_cs_server_entry, name) &&
                  offsetof(a_db_server_entry, address_text) == offsetof(a_cs_server_entry, address_text) &&
                  offsetof(a_db_server_entry, address) == offsetof(a_cs_server_entry, address) &&
                  sizeof(a_db_server_entry) == sizeof(a_cs_server_entry),
              "a listed server is handed out as the list holds it");

namespace {

// The current connection's record goes after the server or database under
// it stopped; its session is closed first.
void remove_current(a_sqlca_context* ctx, a_cmdseq_conn* conn) {
    a_db_conn_record* record = ctx->current_record;
    ctx->current_conn = nullptr;
    if (conn != nullptr) {
        // The drop reports into a block of its own and its result is discarded, so trouble in
        // closing the session does not replace what the stop left in ctx->status.
        a_cmdseq_status quiet;
        i_cs_StatusInit(ctx->status.env, &quiet, ctx->sqlca);
        (void)i_cs_DropConnection(conn, &quiet);
        i_cs_StatusFreeParms(&quiet);
    }
    // The record goes even when there was no connection object to drop.
    if (record != nullptr) db_drop_record(ctx, record);
}

// A find request's status: a link gone is -85, anything else mapped.
void map_find(a_sqlca_context* ctx, int status) {
    // Written directly, because the general mapping would prefer a code found in the status block
    // for a lost link. The null record in the other branch keeps a failed probe from taking the
    // current connection away.
    if (status == CS_REQ_LOST) db_set_sqlca_error(ctx->sqlca, CS_ERR_COMMUNICATION_ERROR);
    else db_map_status_for(ctx, status, nullptr);
}

// Without a callback it returns before the guard, so the SQLCA is left untouched.
int locate(SQLCA* ca, db_locate_callback callback, void* user, uint32_t flags) {
    if (callback == nullptr) return 0;
    DbGuard guard(ca, 0);
    if (!guard) return 0;
    a_sqlca_context* ctx = guard.context();
    i_cs_StatusReset(&ctx->status, nullptr);
    a_cs_server_list list{};
    if (!i_cs_ServerListInit(&list)) {
        db_set_sqlca_error(ca, CS_ERR_OUT_OF_MEMORY);
        return 0;
    }
    const int status = i_cs_LocateServers(db_client_env(), &list, flags);
    // The walk runs whatever the status, so servers gathered before a failure are still handed
    // out. A callback returning 0 ends only the walk; the result still follows the status. The
    // list is freed right after, so a callback must copy what it wants to keep.
    for (a_cs_server_entry* s = i_cs_ServerListFirst(&list); s != nullptr; s = i_cs_ServerListNext(&list))
        if (callback(ca, reinterpret_cast<const a_db_server_entry*>(s), user) == 0) break;
    i_cs_ServerListFree(&list);
    db_map_status_for(ctx, status, nullptr);
    return status == CS_REQ_OK ? 1 : 0;
}

}  // namespace

// When the request reports the server as found, nothing is mapped and the result is 1. Other
// outcomes are mapped with a null record, so a failed start leaves the current connection in
// place.
ZRV_EXPORT int db_start_engine(SQLCA* ca, const char* text) {
    DbGuard guard(ca, 0);
    if (!guard) return 0;
    a_sqlca_context* ctx = guard.context();
    i_cs_StatusReset(&ctx->status, nullptr);
    a_cs_start_engine_req request;
    request.env = db_client_env();
    request.connection_string = text != nullptr ? text : "";
    request.no_ha = 1;
    int status = i_cs_StartEngine(&ctx->status, &request);
    // Stored before the outcome is judged, so a failed start overwrites the counter too.
    ca->counters[1] = request.pid;
    // A server of that name running already is what the caller wanted.
    if (request.found) status = CS_REQ_OK;
    else db_map_status_for(ctx, status, nullptr);
    return status == CS_REQ_OK ? 1 : 0;
}

ZRV_EXPORT int db_start_database(SQLCA* ca, const char* text) {
    DbGuard guard(ca, 0);
    if (!guard) return 0;
    a_sqlca_context* ctx = guard.context();
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    a_cs_database_req request;
    request.env = db_client_env();
    request.connection_string = text;
    int status = i_cs_StartDatabase(ctx->current_conn, &ctx->status, &request);
    // This one error counts as success and is not mapped. Any other status but CS_REQ_OK gives 0,
    // CS_REQ_WARNING included, whereas the stop calls judge by the SQLCA's code.
    if (status == CS_REQ_ERROR && ctx->status.code == CS_ERR_DATABASE_ALREADY_RUNNING) status = CS_REQ_OK;
    else if (status != CS_REQ_OK) db_map_status(ctx, status);
    return status == CS_REQ_OK ? 1 : 0;
}

ZRV_EXPORT int db_stop_engine(SQLCA* ca, const char* text) {
    DbGuard guard(ca, 0);
    if (!guard) return 0;
    a_sqlca_context* ctx = guard.context();
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    a_cs_stop_engine_req request;
    request.env = db_client_env();
    request.connection_string = text != nullptr ? text : "";
    request.current = ctx->current_conn;
    const int status = i_cs_StopEngine(&ctx->status, &request);
    // Stopping the server under the current connection may cut the link, so CS_REQ_LOST counts
    // like CS_REQ_OK. With same_server unset, neither status is mapped or removes anything, and
    // the current connection stays.
    if (request.same_server && (status == CS_REQ_OK || status == CS_REQ_LOST))
        remove_current(ctx, request.current);
    else if (status != CS_REQ_OK && status != CS_REQ_LOST) db_map_status(ctx, status);
    // A warning leaves a positive code and still returns 1.
    return ca->code >= 0 ? 1 : 0;
}

ZRV_EXPORT int db_stop_database(SQLCA* ca, const char* text) {
    DbGuard guard(ca, 0);
    if (!guard) return 0;
    a_sqlca_context* ctx = guard.context();
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    a_cs_database_req request;
    request.env = db_client_env();
    request.connection_string = text != nullptr ? text : "";
    a_cmdseq_conn* before = ctx->current_conn;
    // The request works on a copy of the pointer. If it comes back null where before was not, the
    // connection went with the database.
    a_cmdseq_conn* slot = before;
    const int status = i_cs_StopDatabase(&slot, &ctx->status, &request);
    if (status == CS_REQ_OK && before != nullptr && slot == nullptr) {
        // The connection object lost its link already; the record lets go.
        ctx->current_conn = nullptr;
        if (ctx->current_record != nullptr) db_drop_record(ctx, ctx->current_record);
    }
    // A lost link skips the branch above, and the mapping itself then removes the connection and
    // its record; after CS_REQ_OK it removes neither.
    db_map_status(ctx, status);
    return ca->code >= 0 ? 1 : 0;
}

ZRV_EXPORT int db_find_engine(SQLCA* ca, const char* name) {
    DbGuard guard(ca, 0);
    if (!guard) return 0;
    a_sqlca_context* ctx = guard.context();
    i_cs_StatusReset(&ctx->status, nullptr);
    a_cs_find_engine_req request;
    request.env = db_client_env();
    request.name = name;
    map_find(ctx, i_cs_FindEngine(&ctx->status, &request));
    // The state is returned whatever the status, as 0 to 65535; a failure shows only in the SQLCA.
    return static_cast<uint16_t>(request.state);
}

ZRV_EXPORT int db_find_engine_nocall(SQLCA* ca, const char* name) {
    DbGuard guard(ca, 0);
    if (!guard) return 0;
    a_sqlca_context* ctx = guard.context();
    i_cs_StatusReset(&ctx->status, nullptr);
    a_cmdseq_conn_attrib* attrib = i_cs_NewEmptyConnAttrib();
    if (attrib == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_MEMORY);
        return 0;
    }
    a_cmdseq_session_req request;
    request.env = db_client_env();
    request.server_name = name;
    request.attrib = attrib;
    a_cmdseq_conn* conn = nullptr;
    const int status = i_cs_FindServer(&conn, &ctx->status, &request);
    map_find(ctx, status);
    int result = 0;
    // The result follows the connection, not the status. The connection served only to look, so it
    // is ended at once, with a separate status block because the search's outcome is already
    // mapped.
    if (conn != nullptr) {
        a_cmdseq_status own;
        i_cs_StatusInit(ctx->status.env, &own, ca);
        (void)i_cs_Disconnect(conn, &own);
        i_cs_StatusFreeParms(&own);
        result = 1;
    }
    // Reached with or without a server found; the attributes were made for this call alone.
    i_cs_ReleaseConnAttrib(attrib);
    return result;
}

ZRV_EXPORT int db_locate_servers(SQLCA* ca, db_locate_callback callback, void* user) {
    return locate(ca, callback, user, 0);
}

// The flags reach i_cs_LocateServers unchanged; db_locate_servers is the same call with 0.
ZRV_EXPORT int db_locate_servers_ex(SQLCA* ca, db_locate_callback callback, void* user, uint32_t flags) {
    return locate(ca, callback, user, flags);
}

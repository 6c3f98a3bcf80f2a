// The driver's start and stop: the library's counted load and unload, the
// driver's own client environment (the client code built into the driver,
// started as the client library starts its own, through the request layer's
// facade), the allocator's low-memory hook, and SQLCancel, which needs no
// entry check because it may arrive while another call on the statement is
// still running.
#include "odbc/odbc_driver.h"

#include <cstdio>
#include <cstdlib>

#include "cmdseq/cs_client.h"
#include "cmdseq/cs_small_requests.h"
#include "horvats9.h"
#include "odbc/odbc_handle.h"
#include "utils/ut_message_ids.h"

namespace {

int32_t g_load_count = 0;
a_cmdseq_client g_client;

bool traced() { return getenv("QERNA_TRACK_LIBS") != nullptr; }
void trace(bool on, const char* line) {
    if (on) fputs(line, stderr);
}

}  // namespace

// ---- Load and unload ----

void odbc_module_load() {
    if (g_load_count++ != 0) return;
    const bool on = traced();
    trace(on, "[ZRV] odbc init ...\n");
    odbc_module_finished = false;
    UnixForkProtection_Init();
    i_cs_LibraryLoadHook();
    odbc_env_list = nullptr;
    ut_onsig_install_signal_handlers(1);
    trace(on, "[ZRV] odbc init complete\n");
}

void odbc_module_unload() {
    if (g_load_count <= 0 || --g_load_count != 0) return;
    const bool on = traced();
    // The parent's environments, connections and client state are the
    // parent's to end.
    if (UnixForkProtection_IsChild()) {
        trace(on, "[ZRV] odbc fini (ignored)\n");
        return;
    }
    trace(on, "[ZRV] odbc fini ...\n");
    odbc_env_free_all();
    i_cs_LibraryUnloadHook();
    odbc_module_finished = true;
    trace(on, "[ZRV] odbc fini completed\n");
}

// ---- The client environment ----

int odbc_client_start(char* message, size_t size) {
    // A stop the stream layer refused left it running: use it.
    if (g_client.started) return 1;
    g_client = a_cmdseq_client{};
    if (i_cs_ClientStart(&g_client, CS_API_ODBC, nullptr) == CS_CLIENT_OK) return 1;
    i_cs_ClientStartFailureText(ODBC_MSG_CLIENT_START_FAILED, message, size);
    return 0;
}

void odbc_client_stop() { (void)i_cs_ClientStop(&g_client); }

a_cmdseq_env* odbc_client_env() { return g_client.started ? &g_client.env : nullptr; }

UTMsgCatalog* odbc_client_messages() { return g_client.started ? g_client.env.messages : nullptr; }

int odbc_reclaim_memory() { return i_cs_OutOfMemory(odbc_client_env()); }

// ---- SQLCancel ----

SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
    if (!odbc_handle_is_live(StatementHandle)) return SQL_INVALID_HANDLE;
    auto* stmt = static_cast<odbc_stmt*>(StatementHandle);
    if (stmt->type != ODBC_HANDLE_STMT) return SQL_INVALID_HANDLE;
    // A forked child must not cancel over its parent's connection.
    if (!odbc_module_usable()) return SQL_ERROR;
    if ((stmt->result_flags & ODBC_STMT_IN_CALL) != 0) {
        const odbc_dbc* dbc = odbc_handle_dbc(stmt);
        int sent = 0;
        if (dbc != nullptr && dbc->client_connection != nullptr)
            (void)i_cs_CancelRequest(dbc->client_connection, &sent);
        return stmt->return_code;
    }
    if (odbc_env_odbc_version(stmt) == SQL_OV_ODBC2) {
        // ODBC 2 applications cancel an idle statement to close it; the
        // warning lifts the return code only when the close succeeded.
        (void)odbc_stmt_close(stmt);
        odbc_diag_post_state(stmt, ODBC_01S05);
    }
    return stmt->return_code;
}

// Loading and releasing the synchronisation definitions, application
// registration and connection status, the options the download sets, hook
// statements and the hook cursors, the error connection and the end of the
// main connection (sync_sql.h).
#include <cstdio>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_keywords.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "utils/ut_str.h"
#include "vostras/remote/hook_procedures.h"
#include "vostras/sync/sync_database_internal.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/tool_common.h"
#include "vostras/tool_sql.h"
#include "vostras/tools_start.h"

namespace {

// CloseErrorConnection switches to the connection of this name, so it must match the name under
// which the main connection was opened.
constexpr char kMainConnectionName[] = "Morvetta_main";
constexpr char kErrorConnectionName[] = "Morvetta_error";
// The two hook cursors have separate names and separate slots in hook_cursors, so the dictionary
// can be read while the list is open.
constexpr char kHookListCursor[] = "HOOKLIST_CURSOR";
constexpr char kDictionaryCursor[] = "DICTENTRY_CURSOR";
constexpr int32_t kRegistered = 0x01;
// This bit is added to the registration value: a registered status of 3 becomes 0x01000003 while
// synchronisation is marked on.
constexpr int32_t kSyncStatusBit = 0x01000000;
constexpr size_t kApplicationNameMax = 50;

// A null verbose pointer means that no progress messages are printed.
bool verbose(const SyncDatabase* db) { return db->verbose != nullptr && (*db->verbose & SYNC_VERBOSE_MIN); }

void report(SyncDatabase* db) {
    SyncDbNoteCode(db);
    (void)ToolReportSqlFailure(SYNC_MSG_SQL_FAILURE, &db->ca, db->error_callback);
}

// Reports a negative code: false then.
bool checked(SyncDatabase* db) {
    // Positive codes pass, such as 100 for no row; only negative ones count as failures.
    if (db->ca.code >= 0) return true;
    report(db);
    return false;
}

// On every failure path *number ends as 0, which close_cursor takes to mean that nothing is open.
// On success the caller owns the statement until close_cursor drops it.
bool open_cursor(SyncDatabase* db, const char* text, const char* cursor, int16_t* number) {
    *number = 0;
    if (!ToolSqlPrepare(&db->ca, text, number)) {
        report(db);
        *number = 0;
        return false;
    }
    if (!ToolSqlDeclareOpen(&db->ca, cursor, number, nullptr)) {
        report(db);
        (void)ToolSqlDropStatement(&db->ca, number);
        *number = 0;
        return false;
    }
    return true;
}

// Two texts of the cursor's next row: 0 at the end (not reported) or on a
// failure.
int fetch_two(SyncDatabase* db, const char* cursor, char* first, size_t first_size, char* second,
              size_t second_size) {
    if (first == nullptr || second == nullptr || first_size == 0 || second_size == 0) return 0;
    // The descriptor's length is a signed 16-bit value, so larger buffers are cut to its maximum:
    // one of 40000 bytes is offered as 32767.
    const ToolSqlVarDesc desc[] = {{SQLDA_TEXT | SQLDA_NULLABLE, static_cast<int16_t>(first_size < 32767 ? first_size : 32767)},
                                   {SQLDA_TEXT | SQLDA_NULLABLE, static_cast<int16_t>(second_size < 32767 ? second_size : 32767)}};
    ToolStaticSqlda<2> out(desc);
    int16_t indicators[2] = {};
    // Both texts are emptied before the fetch, so the caller finds no text of an earlier row in
    // them at the end or after a failure.
    first[0] = second[0] = '\0';
    out.bind(0, first, &indicators[0]);
    out.bind(1, second, &indicators[1]);
    if (!ToolSqlFetchNext(&db->ca, cursor, out.get())) {
        report(db);
        return 0;
    }
    if (db->ca.code == 100) return 0;
    // The last byte is set to zero in case a value fills the whole buffer.
    first[first_size - 1] = second[second_size - 1] = '\0';
    // A null column is handed over as an empty text, so callers cannot tell the two apart.
    if (indicators[0] < 0) first[0] = '\0';
    if (indicators[1] < 0) second[0] = '\0';
    return 1;
}

// With number 0 nothing is open and the result is 1, so a repeated close does no harm. A failed
// close still drops the statement and clears the number.
int close_cursor(SyncDatabase* db, const char* cursor, int16_t* number) {
    bool ok = true;
    if (*number != 0) {
        ok = ToolSqlClose(&db->ca, cursor) != 0;
        if (!ok) report(db);
        (void)ToolSqlDropStatement(&db->ca, number);
        *number = 0;
    }
    return ok ? 1 : 0;
}

int set_status(SyncDatabase* db, int32_t status) {
    static const ToolSqlVarDesc kIn[] = {{SQLDA_UINT, 4}};
    ToolStaticSqlda<1> in(kIn);
    // The status is a set of bits, so it is sent as an unsigned value with the same bit pattern.
    uint32_t value = static_cast<uint32_t>(status);
    in.bind(0, &value);
    int16_t number = 0;
    // The call's result is not checked: a server without the procedure
    // still synchronises.
    if (ToolSqlPrepare(&db->ca, "call dbo.qv_conn_set_status( :newStatus, 'Y' )", &number))
        (void)ToolSqlExecute(&db->ca, &number, in.get(), 1);
    if (number != 0) (void)ToolSqlDropStatement(&db->ca, &number);
    return 1;
}

}  // namespace

// ---- Definitions ----

int LoadSyncDefinitions(SyncDatabase* db) {
    // Definitions already loaded are kept until ReleaseSyncDefinitions clears the bit.
    if (db->bits & SYNC_DB_BIT_DEFINITIONS_LOADED) return 1;
    if (!ConnectMainConnection(db)) return 0;
    if (verbose(db)) ToolPrintMessage(db->message_callback, SYNC_MSG_LOADING_DEFINITIONS);
    db->bits &= static_cast<uint8_t>(~SYNC_DB_BIT_DEFINITIONS_LOADED);
    // The character set must be known before the site name is converted below.
    if (!ReadDatabaseCharset(db)) return 0;
    if (db->site != nullptr) {
        // Three bytes for each character of the site name.
        const size_t needed = 3 * strlen(db->site) + 1;
        // The buffer only grows, and a later load reuses it. A site name of 10 bytes needs 31. The
        // new block is obtained before the old one is freed, so db_site stays valid when memory
        // runs out.
        if (db->db_site_capacity < needed) {
            char* grown = static_cast<char*>(ut_try_alloc(needed));
            if (grown == nullptr) {
                db->state = SYNC_DB_NO_MEMORY;
                return 0;
            }
            ut_free(db->db_site);
            db->db_site = grown;
            db->db_site_capacity = needed;
        }
        (void)ConvertToDbCharset(db, db->site, db->db_site, db->db_site_capacity);
    }
    if (!ReadTimestampPrecision(db)) return 0;
    // A failed read may have left some sites behind, so they are freed and the next load starts
    // from none.
    if (!ReadSyncSites(db)) {
        SyncDbFreeSites(db);
        return 0;
    }
    // The bit is set last, so a load that failed at an earlier step is run again in full by the
    // next call.
    db->bits |= SYNC_DB_BIT_DEFINITIONS_LOADED;
    return 1;
}

// Unless db asks for release, the definitions stay in memory for the next synchronisation and the
// call still succeeds.
int ReleaseSyncDefinitions(SyncDatabase* db) {
    if (!(db->bits & SYNC_DB_BIT_RELEASE_DEFINITIONS)) return 1;
    SyncDbFreeSites(db);
    SyncDbFreeTables(db);
    db->bits &= static_cast<uint8_t>(~SYNC_DB_BIT_DEFINITIONS_LOADED);
    return 1;
}

// ---- Registration and connection status ----

int RegisterApplication(SyncDatabase* db, const char* text, int32_t* handle) {
    // A status of -2 marks a failed registration, so the next call tries again; a registered
    // connection is not registered twice.
    if (db->application_status != -2 && (db->application_status & kRegistered)) {
        if (db->ca.code < 0) report(db);
        return 1;
    }
    char name[kApplicationNameMax + 1] = "";
    if (UTMsgCatalog* catalog = ToolMessages())
        (void)ut_msg_format_id(catalog, SYNC_MSG_APPLICATION_NAME, name, sizeof name);
    // The count is checked before the index, since the parameter array may be absent or too short.
    // A missing user gives the text "uid=;".
    const char* user = db->main_parms.values != nullptr && db->main_parms.count > CS_CONN_USERID
                           ? db->main_parms.values[CS_CONN_USERID]
                           : nullptr;
    char registration[256];
    snprintf(registration, sizeof registration, "uid=%s;", user != nullptr ? user : "");
    static const ToolSqlVarDesc kIn[] = {{SQLDA_INT, 4},
                                        {SQLDA_TEXT, kApplicationNameMax},
                                        {SQLDA_TEXT, 256},
                                        {SQLDA_INT, 4},
                                        {SQLDA_TEXT, 32767}};
    static const ToolSqlVarDesc kOut[] = {{SQLDA_INT, 4}};
    ToolStaticSqlda<5> in(kIn);
    ToolStaticSqlda<1> out(kOut);
    // The same variable is bound as the first input and as the output: it goes in as 0 and comes
    // back as the handle.
    int32_t value = 0, kind = 2;
    in.bind(0, &value);
    in.bind(1, name);
    in.bind(2, registration);
    in.bind(3, &kind);
    in.bind(4, const_cast<char*>(text != nullptr ? text : ""));
    out.bind(0, &value);
    int16_t number = 0;
    bool ok = ToolSqlPrepare(&db->ca, "CALL dbo.qv_app_register( ?, ?, ?, ?, 'Y', 'N', ? )", &number) != 0;
    if (ok) {
        // The procedure returns a value, so the statement is executed with an output descriptor as
        // well as the inputs.
        dbpp_execute_into(&db->ca, nullptr, nullptr, &number, in.get(), out.get());
        ok = db->ca.code >= 0;
    }
    if (!ok) report(db);
    // The code is saved across the drop of the statement, so the caller sees the result of the
    // registration itself.
    const int32_t code = db->ca.code;
    if (number != 0) (void)ToolSqlDropStatement(&db->ca, &number);
    db->ca.code = code;
    // The value 3 contains the kRegistered bit that the test at the top looks for.
    db->application_status = ok ? 3 : -2;
    if (handle != nullptr) *handle = value;
    return ok ? 1 : 0;
}

// The status before the change is saved for RestoreConnectionStatus. There is one saved value, so
// a second call before the restore replaces it.
int SetConnectionSyncStatus(SyncDatabase* db, int on) {
    db->saved_application_status = db->application_status;
    if (on) db->application_status |= kSyncStatusBit;
    else db->application_status &= ~kSyncStatusBit;
    return set_status(db, db->application_status);
}

// This undoes the last SetConnectionSyncStatus and must follow it, because the saved value is set
// there.
int RestoreConnectionStatus(SyncDatabase* db) {
    db->application_status = db->saved_application_status;
    return set_status(db, db->application_status);
}

// With this option on, the server checks foreign keys at the commit and not at each statement, so
// a row may arrive before the row it refers to.
int SetWaitForCommit(SyncDatabase* db) {
    (void)ToolSqlSetOption(&db->ca, nullptr, "Wait_for_commit", "on", 1);
    return checked(db) ? 1 : 0;
}

// With triggers off, the changes made on this connection do not start the triggers of the tables
// they touch.
int SetFireTriggers(SyncDatabase* db, int on) {
    (void)ToolSqlSetOption(&db->ca, nullptr, "Fire_triggers", on ? "on" : "off", 1);
    return checked(db) ? 1 : 0;
}

// ---- Hooks ----

int ExecuteHookStatement(SyncDatabase* db, const char* text) {
    (void)ToolSqlExecuteImmediate(&db->ca, text != nullptr ? text : "");
    // Any code other than 0 counts as a failure here, so a warning is reported too, unlike in
    // checked, which looks for negative codes only.
    if (db->ca.code != 0) {
        SyncDbNoteCode(db);
        (void)ToolReportSqlFailure(SYNC_MSG_SQL_FAILURE, &db->ca, db->error_callback);
    }
    return db->ca.code == 0 ? 1 : 0;
}

// The list supplies the query that finds the hook procedures. Without a list or a query the result
// is 0 and nothing is reported.
int OpenHookList(SyncDatabase* db, HookProcList* list) {
    const char* probe = list != nullptr ? list->getProbeSQL() : nullptr;
    if (probe == nullptr) return 0;
    return open_cursor(db, probe, kHookListCursor, &db->hook_cursors[0]) ? 1 : 0;
}

// The owner comes from the first column of the probe query and the name from the second. A result
// of 0 ends the caller's loop, both at the last row and on a failure.
int FetchHookList(SyncDatabase* db, char* owner, size_t owner_size, char* name, size_t name_size) {
    return fetch_two(db, kHookListCursor, owner, owner_size, name, name_size);
}

int CloseHookList(SyncDatabase* db) { return close_cursor(db, kHookListCursor, &db->hook_cursors[0]); }

// The # marks a temporary table that belongs to the connection, so it must have been created on
// this same connection. FetchHookDictionary relies on its first two columns being the name and the
// value.
int OpenHookDictionary(SyncDatabase* db) {
    return open_cursor(db, "select * from #hook_dict", kDictionaryCursor, &db->hook_cursors[1]) ? 1 : 0;
}

int FetchHookDictionary(SyncDatabase* db, char* name, size_t name_size, char* value, size_t value_size) {
    return fetch_two(db, kDictionaryCursor, name, name_size, value, value_size);
}

int CloseHookDictionary(SyncDatabase* db) { return close_cursor(db, kDictionaryCursor, &db->hook_cursors[1]); }

// ---- The error connection ----

int OpenErrorConnection(SyncDatabase* db, int isolation) {
    if (verbose(db)) ToolPrintMessage(db->message_callback, SYNC_MSG_ERROR_CONNECTING);
    // The name slot must exist, because it is replaced for a moment below.
    if (db->main_parms.values == nullptr || db->main_parms.count <= CS_CONN_CONNECTION_NAME) {
        db->state = SYNC_DB_CONNECT_FAILED;
        return 0;
    }
    // The main connection's parameters with the error connection's name,
    // for the build only.
    char* own_name = db->main_parms.values[CS_CONN_CONNECTION_NAME];
    char name[sizeof kErrorConnectionName];
    memcpy(name, kErrorConnectionName, sizeof name);
    db->main_parms.values[CS_CONN_CONNECTION_NAME] = name;
    char* built = i_cs_BuildConnString(&db->main_parms);
    // The slot gets its own pointer back before any return, since name is a local array and
    // main_parms outlives this function.
    db->main_parms.values[CS_CONN_CONNECTION_NAME] = own_name;
    if (built == nullptr) {
        db->state = SYNC_DB_NO_MEMORY;
        return 0;
    }
    ut_free(db->error_connection);
    // The kept string is a copy that ut_free can release; the built one goes back to the library
    // that made it.
    db->error_connection = ToolStrdup(built, nullptr);
    i_cs_FreeConnString(built);
    if (db->error_connection == nullptr) {
        db->state = SYNC_DB_NO_MEMORY;
        return 0;
    }
    (void)db_string_connect(&db->ca, db->error_connection);
    // After a failed connect the string is cleared, so CloseErrorConnection finds nothing to
    // close.
    if (db->ca.code < 0) {
        report(db);
        ut_free(db->error_connection);
        db->error_connection = nullptr;
        return 0;
    }
    (void)ToolSqlSetOption(&db->ca, nullptr, "Quoted_identifier", "ON", 1);
    // From here on a failure leaves error_connection set, because the connection is open. The
    // caller ends it with CloseErrorConnection.
    if (!checked(db)) return 0;
    // At isolation level 0 this connection can read rows that the main connection has changed but
    // not yet committed, without waiting for its locks.
    if (isolation) {
        (void)ToolSqlSetOption(&db->ca, nullptr, "Isolation_level", "0", 1);
        if (!checked(db)) return 0;
    }
    static const ToolSqlVarDesc kOut[] = {{SQLDA_TEXT | SQLDA_NULLABLE, 4}};
    ToolStaticSqlda<1> out(kOut);
    // Four bytes hold "OFF" and its terminator.
    char chained[4] = {};
    int16_t indicator = 0;
    out.bind(0, chained, &indicator);
    dbpp_getoption(&db->ca, nullptr, nullptr, "Chained", out.get());
    if (!checked(db)) return 0;
    chained[sizeof chained - 1] = '\0';
    // Chained is changed only when it is found off. With it on, statements do not commit by
    // themselves and the connection needs an explicit commit.
    if (db->ca.code == 0 && indicator >= 0 && ut_stricmp(chained, "OFF") == 0) {
        (void)ToolSqlSetOption(&db->ca, nullptr, "Chained", "on", 1);
        if (!checked(db)) return 0;
    }
    return 1;
}

int CloseErrorConnection(SyncDatabase* db) {
    if (db->error_connection == nullptr) return 1;
    // The main connection is made current first, so later statements on db->ca do not go to the
    // connection that ends here.
    dbpp_setconnect(&db->ca, kMainConnectionName);
    (void)db_string_disconnect(&db->ca, db->error_connection);
    ut_free(db->error_connection);
    // The null pointer marks the error connection as closed, so a second call returns at once.
    db->error_connection = nullptr;
    if (verbose(db)) ToolPrintMessage(db->message_callback, SYNC_MSG_ERROR_DISCONNECTED);
    return 1;
}

void CloseMainConnection(SyncDatabase* db) {
    if (db->connected) {
        (void)db_string_disconnect(&db->ca, db->main_connection);
        // A registration ends with its connection, so the cleared status lets RegisterApplication
        // register again after a new connect.
        db->application_status = 0;
        if (verbose(db)) ToolPrintMessage(db->message_callback, SYNC_MSG_DISCONNECTED);
    }
    // The parameters are released even when no connection was open. OpenErrorConnection builds its
    // string from them, so it has to run before this.
    i_cs_FreeParms(&db->main_parms);
    db->connected = 0;
}

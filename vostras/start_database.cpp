// The exports that connect a caller's SQLCA for a tool program and list a
// database's collations (vostra9.h: StartDatabaseWithCA and its friends).
// The block carries the state between calls; the collation texts live in
// buffers of the calling thread, valid until its next read.
#include <cstring>

#include "tamso9.h"
#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostra9.h"
#include "vostras/collation_info.h"
#include "vostras/tool_common.h"
#include "vostras/tool_sql.h"
#include "vostras/tools_start.h"

namespace {

// Connects and disconnects a caller's SQLCA and reads the collation list row by row.
// StartDatabaseWithCA records each stage it completes in the block's flags, and StopDatabase
// undoes just those stages. The collation calls form their own sequence: the setup opens a named
// cursor, each read fetches one row into the thread's buffers, and the finish closes the cursor
// and shuts the client down. The setup leaves the block's ca and flags alone, so every later call
// of that sequence needs the SQLCA passed again.
constexpr char kCollationCursor[] = "C_COLLATE";
// Both sizes count the NUL, which leaves 10 characters for a label and 127 for a name.
constexpr int16_t kLabelSize = 11;
constexpr int16_t kNameSize = 128;

thread_local char t_label[kLabelSize];
thread_local char t_name[kNameSize];

int report(StartDatabaseParms* block, SQLCA* ca) {
    ToolReportSqlError(ca, block->error_callback);
    // The value callers return as their own failure result, so one statement reports and leaves.
    return 1;
}

}  // namespace

extern "C" {

void StopDatabase(StartDatabaseParms* block) {
    if (block == nullptr) return;
    if ((block->flags & START_DB_CONNECTED) != 0 && block->ca != nullptr)
        db_string_disconnect(block->ca, block->connection_string);
    // Freed only after the disconnect, which is given this text. Clearing the pointer here and the
    // flags below leaves a second call nothing to undo.
    ut_free(block->connection_string);
    block->connection_string = nullptr;
    if ((block->flags & START_DB_INITIALISED) != 0 && block->ca != nullptr) db_fini(block->ca);
    block->flags = 0;
}

int StartDatabaseWithCA(StartDatabaseParms* block, SQLCA* ca, const char* connection_string,
                                   ToolMessageCallback error_callback) {
    block->error_callback = error_callback;
    if (ToolVersionGate(block->version, error_callback) != 0) return TOOL_FAILED;
    block->ca = ca;
    if (db_init(ca) == 0) {
        ToolPrintMessage(error_callback, TOOL_MSG_CLIENT_START_FAILED);
        return TOOL_FAILED;
    }
    // Set before the connection is tried, so that StopDatabase on the failure path also calls
    // db_fini. Bits are only added here: flags must come in as 0.
    block->flags |= START_DB_INITIALISED;
    block->connection_string = ToolStrdup(connection_string != nullptr ? connection_string : "", error_callback);
    // A positive code is a warning and still counts as connected; a negative one does not.
    if (block->connection_string != nullptr && db_string_connect(ca, block->connection_string) != 0 &&
        ca->code >= 0) {
        block->flags |= START_DB_CONNECTED;
        return TOOL_OK;
    }
    // The error is reported before the cleanup, which hands the same SQLCA to db_fini.
    ToolReportSqlError(ca, error_callback);
    StopDatabase(block);
    return TOOL_CONNECT_FAILED;
}

int SetupReadCollationNamesWithCA(StartDatabaseParms* block, SQLCA* ca,
                                             ToolMessageCallback error_callback) {
    block->error_callback = error_callback;
    if (ToolVersionGate(block->version, error_callback) != 0) return 1;
    if (db_init(ca) == 0) {
        ToolPrintMessage(error_callback, TOOL_MSG_CLIENT_START_FAILED);
        return 1;
    }
    const int32_t probe = ProbeCollationTable(ca);
    // A probe of 100 ends the setup without a message; a negative one is reported as an SQL error.
    if (probe == 100) return 1;
    if (probe < 0) return report(block, ca);
    int16_t number = 0;
    dbpp_prepare_describe(ca, nullptr, nullptr, &number,
                          "SELECT collation_label, collation_name\n FROM SYS.SYSCOLLATION\n ORDER BY collation_id",
                          nullptr, nullptr, DB_PREPARE_ONE_SHOT, 0);
    if (ca->code < 0) return report(block, ca);
    dbpp_open(ca, kCollationCursor, nullptr, nullptr, &number, nullptr, 0, 0, 0);
    if (ca->code < 0) return report(block, ca);
    // Set only once the open has succeeded, so the finish never closes a cursor that was not
    // opened.
    block->cursor_open = 1;
    return 0;
}

int ReadCollationNameWithCA(StartDatabaseParms* block, SQLCA* ca, ToolMessageCallback error_callback) {
    block->error_callback = error_callback;
    // The slots follow the order of the SELECT list: label, then name.
    static const ToolSqlVarDesc kRow[] = {{SQLDA_TEXT, kLabelSize}, {SQLDA_TEXT, kNameSize}};
    ToolStaticSqlda<2> row(kRow);
    row.bind(0, t_label);
    row.bind(1, t_name);
    dbpp_fetch(ca, kCollationCursor, DB_FETCH_RELATIVE, 1, row.get(), 0, 0);
    // Code 100 is the end of the rows. It returns 1 just as an error does, but only an error
    // reaches the callback.
    if (ca->code == 100) return 1;
    if (ca->code < 0) return report(block, ca);
    // A server that filled the buffers to the brim still leaves texts.
    t_label[kLabelSize - 1] = '\0';
    t_name[kNameSize - 1] = '\0';
    block->collation_label = t_label;
    block->collation_name = t_name;
    return 0;
}

int FiniReadCollationNamesWithCA(StartDatabaseParms* block, SQLCA* ca,
                                            ToolMessageCallback error_callback) {
    block->error_callback = error_callback;
    if (block->cursor_open != 0) {
        dbpp_close(ca, kCollationCursor);
        // A failed close leaves cursor_open set and returns before the disconnect and db_fini.
        if (ca->code < 0) return report(block, ca);
        block->cursor_open = 0;
    }
    if ((block->flags & START_DB_CONNECTED) != 0) {
        db_string_disconnect(ca, block->connection_string);
        block->flags &= ~static_cast<uint32_t>(START_DB_CONNECTED);
    }
    db_fini(ca);
    return 0;
}

}  // extern "C"

// Applying a download, table by table: the per-table applier reads one
// table's section of the download record by record (rows to insert or
// update, rows to delete, delete-all, a server error, the end), has the
// domain mappers (sync_domain_mappers.h) fill the row operators' cells
// (row_operator.h), applies each row, counts, reports progress and calls
// the table hooks; after the last table the referential-integrity check
// finds the rows the download left without a parent and has the resolver
// delete them. Sources: sync_apply_table.cpp (the applier and the row
// reads), sync_ri_check.cpp (the check).
#pragma once
#include <cstdint>

#include "vostras/sync/sync_domain_mappers.h"

class RPInputSyncStream;
class RowOperator;
class TableSortBase;
struct RowBuffer;
struct SyncArticleTable;
struct SyncContext;
struct SyncDatabase;
struct SyncHookManager;

// Statuses of the applier and the row reads.
enum SyncApplyStatus : int {
    SYNC_APPLY_OK = 0,
    SYNC_APPLY_FAILED = 1,
    SYNC_APPLY_CANCELLED = 5,
    SYNC_APPLY_COMM_FAILURE = 6,
    SYNC_APPLY_PROTOCOL = 8,
};
// The applier's server-error flag once a server SQL error record ended the
// table (its SQLCODE and text are still to be read by the driver).
constexpr int32_t SYNC_APPLY_SERVER_ERROR = 5;
// Rows handled between two progress reports and cancel checks.
constexpr uint32_t SYNC_APPLY_PROGRESS_EVERY = 50;
// Print records that fit the applier's own area; more are allocated.
constexpr uint32_t SYNC_APPLY_LOCAL_PRINTS = 5;

// One table's section: 0, 1, 5, 6 or 8 (SyncApplyStatus). The counts are
// the table's upserts and deletes (rows removed by delete-all included);
// `server_error` becomes SYNC_APPLY_SERVER_ERROR when a server SQL error
// record ended the table. `hooks` may be null (no hooks).
int ApplyDownloadTable(SyncDatabase* db, SyncHookManager* hooks, const SyncArticleTable* table,
                       RPInputSyncStream* in, SyncContext* context, int32_t* server_error, uint32_t* upserts,
                       uint32_t* deletes);

// What the applier makes its three operators with and how it reads an
// upsert row's long values. ApplyDownloadTable uses the SQL operators
// (CreateSQLInsert, CreateSQLDelete, CreateSQLDeleteAll) and
// ReadDownloadRowLongValues; a caller without a server (the fuzz target)
// gives its own. A maker answers null when it cannot make its operator.
struct SyncApplySeams {
    RowOperator* (*upsert)(SyncDatabase* db, const SyncArticleTable* table, int no_apply);
    RowOperator* (*remove)(SyncDatabase* db, const SyncArticleTable* table, int no_apply);
    RowOperator* (*remove_all)(SyncDatabase* db, const SyncArticleTable* table, int no_apply, uint32_t* counter);
    int (*long_values)(SyncContext* context, RPInputSyncStream* in, RowBuffer* buffer, SyncDatabase* db,
                       DomainPrintRecord* prints);
};
int ApplyDownloadTableWith(const SyncApplySeams* seams, SyncDatabase* db, SyncHookManager* hooks,
                           const SyncArticleTable* table, RPInputSyncStream* in, SyncContext* context,
                           int32_t* server_error, uint32_t* upserts, uint32_t* deletes);

// The next row's values into the buffer's current row: 0, 1 when no row
// could be begun, 6 when the stream failed (the communication-error message
// and the stream's error details shown), 8 when a value does not fit its
// cell (nothing shown: the applier reports the record). `key` null: no
// uploaded-row check. The outs: whether this synchronisation uploads the
// same key, and the row's long columns.
int ReadDownloadRow(SyncContext* context, RPInputSyncStream* in, RowBuffer* buffer, SyncDatabase* db,
                    const DomainKeyDescriptor* key, int32_t* uploaded, int32_t* long_columns);
// The row's long values into their SQL variables (`prints` one per long
// column, or null): 0, 6 as above, 1 when a statement failed (reported).
int ReadDownloadRowLongValues(SyncContext* context, RPInputSyncStream* in, RowBuffer* buffer, SyncDatabase* db,
                              DomainPrintRecord* prints);
// The row's long values passed over: 0 or 6 as above.
int SkipDownloadRowLongValues(SyncContext* context, RPInputSyncStream* in, RowBuffer* buffer, SyncDatabase* db);

// After the last table, before the commit: 1 to go on (the commit decides
// what is left), 0 to fail the download. `tables` is the synchronisation's
// table order; `verbose` the run's verbose word.
int ResolveDownloadRIViolations(SyncDatabase* db, SyncHookManager* hooks, TableSortBase* tables, uint32_t verbose);

// The steps one synchronisation runs between the scheduler and the
// download: the log scan record, the groups' upload table sets, a log scan
// pass over the group's publications (with table locks or commit
// recording), the upload and its acknowledgement with the rescan after a
// log offset mismatch, the ping, and the decision whether a hovering scan
// stays open. The driver only sequences them.
// Sources: sync_scan_steps.cpp (scan record, table sets, scan pass),
// sync_upload_steps.cpp (upload and acknowledgement, locks, ping, rescan).
#pragma once
#include <cstdint>

#include "vostra9.h"
#include "vostras/sync/sync_scan_context.h"

struct LogScan;
struct LogScanParms;
struct SyncScheduler;
struct SyncHookManager;

// ---- The log scan record ----

// Zeroes the record and fills it for this client from the block and the
// context (the status record and the cancel check come from the context).
void InitSyncLogScanParms(LogScanParms* scan, const SyncParms* block, SyncContext* context);

// The resolve object the scan binds the database's article tables with
// (the record points at the context's): rebuilt from the database's tables.
// False when memory is short.
bool BuildSyncResolveObject(SyncContext* context);
void ReleaseSyncResolveObject(SyncContext* context);

// ---- Upload table sets ----

// One table set per group of the scheduler, one publication record per
// publication, the bit vector: 0, or 4 when memory is short (what was built
// stays for ResetUploadTables).
[[nodiscard]] int BuildUploadTableSets(SyncContext* context, SyncScheduler* scheduler, SyncParms* block,
                                       LogScanParms* scan);
// Frees every table set and publication record and deletes all blobs.
void ResetUploadTables(SyncContext* context);
// Empties the stores of the table sets (all of them, or the current one)
// and deletes the blobs they held, keeping the sets.
void ClearUploadTables(SyncContext* context, bool all_groups);

// Whether the publication has a subscription of the current user (the
// configured site without one; a subscription without a site name matches
// any). Asked only when the subscriptions belong to several site names:
// with one, every publication counts.
bool SyncPublicationSubscribed(const SyncContext* context, uint32_t publication_id);
// Pages of every table stream × 4096 plus their discarded bytes.
uint64_t SyncUploadStorage(const SyncContext* context);
// Whether the set's publications are the comma-separated names, one by one
// and exactly (an empty set equals an empty text).
bool SyncTableSetMatchesNames(const UploadTableSet* set, const char* names);

// ---- The log scan ----

// Statuses ScanGroupLog answers beside the scanner's.
enum SyncScanStatus : int {
    SYNC_SCAN_OK = 0,
    SYNC_SCAN_FAILED = 1,
    SYNC_SCAN_CANCELLED = 5,    // the caller cancelled it: the run's result for a cancelled upload
    SYNC_SCAN_INCREMENT = 249,  // stopped at an increment: a success
};
// How often a log that changed while it was being opened or read is tried
// before the step gives up.
constexpr int SYNC_SCAN_LOG_TRIES = 10;

// Scans the log for the current group (every group with all_groups) from
// `start` (null: computed as a synchronisation computes it) to `end` (null:
// to the log's end): 0, 249, 256, or a failure status.
int ScanGroupLog(LogScanParms* scan, SyncContext* context, const uint64_t* start, const uint64_t* end,
                 bool all_groups, bool reset, bool report);
// One pass: the logscan hooks, commit recording without table locks, the
// scan and the end reported to the handler (which uploads when the context
// has an upload due): 0, 5 when the caller cancelled it (13959 shown), or
// 1 (8952 shown).
int RunLogScanPass(LogScanParms* scan, SyncContext* context, const uint64_t* start, uint64_t end, bool hover,
                   bool first, int32_t value);
// Tells how a scan failed: 5 after 13959 (once) when the caller cancelled
// it, else 1 after 8952 with where it stood.
int ReportScanFailure(SyncContext* context);
// Closes the open scan with its status, without reporting its end to the
// upload (the context's upload-due flag is kept off while it closes).
void CloseSyncScan(SyncContext* context, int status);

// Test seam: what opens and runs a scan (null restores LogScanOpen and
// LogScanRun).
using SyncScanOpenFn = LogScan* (*)(LogScanParms* parms, uint16_t* status);
using SyncScanRunFn = int (*)(LogScan* scan, int32_t start_message_id, const uint64_t* start, const uint64_t* end);
void SetSyncScanSeamsForTests(SyncScanOpenFn open, SyncScanRunFn run);

// ---- Upload, acknowledgement and the rest ----

constexpr size_t SYNC_UPLOAD_STATUS_SIZE = 16;

// Reads the acknowledgement of the upload the scan sent, rescanning and
// uploading once more after a log offset mismatch: 0, 5, 6, 248 or 1.
// `status_text` (SYNC_UPLOAD_STATUS_SIZE bytes) gets "committed",
// "retry", "failed" or "unknown".
int UploadAndAcknowledge(SyncContext* context, SyncHookManager* hooks, LogScanParms* scan, SyncParms* block,
                         SyncScheduler* scheduler, uint64_t end, bool hover, char* status_text);
// 1 when every table of the current group is locked (or locking is off).
int LockGroupTables(SyncContext* context, SyncDatabase* db);
// 0 when the server answered the ping.
int PingServer(SyncContext* context);
// 1 when the open scan is to be closed and the tables rebuilt before the
// next synchronisation, 0 when it stays open.
int ShouldRescanLog(SyncContext* context, SyncScheduler* scheduler, int last_result, bool restart);

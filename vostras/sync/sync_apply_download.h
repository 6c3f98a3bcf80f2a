// The download driver: one download applied to the database in one
// transaction - its header, every table in the synchronisation's table
// order through the per-table applier (sync_apply_table.h), its trailer
// with the new last-download time, the referential-integrity check, and the
// commit or the rollback, with the download hooks, events and progress
// around it. The same driver applies a download file (-ba) after its
// validation, stores the download it receives into a download file (-bc)
// instead of applying it, and keeps a buffered download that was cut off
// in a restart file (sync_download_file.h).
// Source: sync_apply_download.cpp.
#pragma once
#include <cstdint>

struct SyncContext;
struct ut_dt_stamp;

// The status ApplyDownload raises for a download applied (or stored).
constexpr int SYNC_DOWNLOAD_APPLIED = 253;

// Applies the context's download stream (SyncContext::download, opened by
// the driver). Never returns: it ends by raising its status through the
// error trap (LogScanThrow) - 253 on success, else 1, 5 (cancelled), 6
// (communication failure) or 8 (protocol error) - so it runs only under
// RunUnderErrorTrap. A download file being created is deleted when the
// download fails: a partial file is never left to be applied.
void ApplyDownload(SyncContext* context);
// ApplyDownload under a trap of its own: the status it raised (253 on
// success; 4 when memory ran out below it).
int RunApplyDownload(SyncContext* context);

// The download header from the context's download stream: tag 12 with the
// base last-download time (into the acknowledgement record), then tag 14.
// 0, or 1 after its message; a server SQL error record in its place marks
// the context and gives its SQLCODE in *sqlcode.
int ReadDownloadHeader(SyncContext* context, int32_t* sqlcode);
// The trailer up to its end record: each last-download time stored in turn
// for every publication of the synchronisation (pending until the commit);
// other tags passed over. 1 when a time was read and stored (the last one
// in *last_download), else 0 after its message.
int ReadDownloadTrailer(SyncContext* context, ut_dt_stamp* last_download);

// What the run's context needs of the download step before its first
// acknowledgement is read: the acknowledgement's way to discard the
// restart state of an interrupted download that the server cannot resume.
void PrepareDownloadStep(SyncContext* context);

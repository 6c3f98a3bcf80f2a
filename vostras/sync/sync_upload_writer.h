// The upload writer: the rows of a group's table streams replayed onto the
// upload, the whole upload (WriteUpload) written from a plan it fills from
// the database at the scan's end, the log-sent offsets recorded once it
// went out, and the text pieces the verbose output prints (the verbose
// lines themselves are sync_upload_verbose.h's).
//
// The sections themselves are sync_upload_format.h's; this side supplies
// what they write: the live records of the upload row stores (deleted
// records are skipped by the replay), each long value streamed page by
// page from the blob manager.
#pragma once
#include <cstdint>

#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_upload_format.h"
#include "vostras/temp_store.h"
#include "vostras/tool_common.h"

struct SyncArticleTable;

// The events around the upload's sections (103, the scan's end, is the
// public SYNC_EVENT_UPLOAD_WRITTEN).
constexpr int32_t SYNC_EVENT_UPLOAD_SENDING = 106;
constexpr int32_t SYNC_EVENT_UPLOAD_SENT = 107;

// The end record of the scan (the statement callback's, record type 1):
// the reassembly buffer freed; without an upload due the record's length;
// else event 103 and the logscan_end hook with the end offset and whether
// the scan is a retry, after which that hook is disabled; the length - 1
// when the hook failed, else what the context's writer of the upload
// (WriteUpload when it has none) answers: the length, or -1 when the
// upload failed.
int SyncUploadEndOfScan(SyncContext* context, TempRecordInfo* record);

// Rows are checked for a cancel once in this many.
constexpr uint32_t UPLOAD_CANCEL_EVERY = 32;

struct UploadRowCounts {
    uint32_t inserted = 0;
    uint32_t deleted = 0;
    uint32_t updated = 0;
};

// One upload's row state.
struct UploadRun {
    SyncContext* context = nullptr;
    const SyncArticleTable* table = nullptr;  // the current table's columns, for the row dump
    uint32_t rows_seen = 0;   // every replayed row, for the cancel check
    uint32_t cancel_checks = 0;
    UploadRowCounts counts;   // the current table's
    bool failed = false;
    bool cancelled = false;
    // The rows' bytes on their way to the stream (UploadTableRows's).
    uint8_t* out = nullptr;
    uint32_t out_used = 0;
};

// The replay callback of a table stream: the piece's length when consumed
// (or sent), 0 once the upload failed or was cancelled, which stops the
// replay.
int UploadRowCallback(void* run, void* extra, TempRecordInfo* record);
// Flushes the stream's page and replays its live records as rows: 1 when
// every row went out, 0 when writing failed or the run was cancelled.
int UploadTableRows(UploadRun* run, TempStream* stream);

// What the driver gathered for one upload; tables in sorter order, each
// with its table id in `table_ids` (its stream is looked up in the current
// table set).
struct UploadPlan {
    UploadHeader header{};
    const UploadPublication* publications = nullptr;
    uint16_t publication_count = 0;
    bool offsets = false;
    bool site_list = false;
    const UploadPublication* site = nullptr;
    uint16_t site_count = 0;
    const UploadTable* tables = nullptr;
    const uint32_t* table_ids = nullptr;
    // Each table's columns for the row dump (null: no dump).
    const SyncArticleTable* const* articles = nullptr;
    uint16_t table_count = 0;
    // Every publication of the group is new; the site's new publications
    // outside the group (named by the verbose output).
    bool all_new = false;
    const char* const* new_site = nullptr;
    uint16_t new_site_count = 0;
    uint64_t end_offset = 0;
    bool download_only = false;
    bool creating_download_file = false;
    bool multi_part = false;
    bool stopped_early = false;  // the scan stopped for an increment
};

// Steps of the upload after connecting: header, publication lists, schema,
// rows, trailer, the log-sent offsets, the uploaded rows removed from the
// other groups' stores, and the write side ended (unless more increments
// follow on this stream). 1 on success, 0 when the upload failed; a failed
// end of the write side sets *ack_lost.
int WriteUploadSections(SyncContext* context, const UploadPlan& plan, UploadRun* run, bool* ack_lost);

// Stores the end offset (or with own_offsets each publication record's own
// log-sent offset) as the log-sent offset of each publication of the
// current group. 1, or 0 after message 11201.
int RecordLogSent(SyncContext* context, uint64_t end_offset, bool own_offsets);

// Prints the text indented by `indent` blanks in pieces of at most
// 255 - indent characters, each through the callback under the message id;
// masked, every character shows as "*".
void PrintTextPieces(ToolMessageCallback callback, uint32_t indent, const char* text, bool mask, int32_t message_id);

// ---- The table schema stored in a restart or download file ----
//
// Block (host byte order): u16 table count; per table u16 name length, the
// name, u16 column count; per column one byte (bit 7 NULL allowed, bit 6
// in the primary key, bits 0-5 the ColumnDomain), then for NUMERIC and
// DECIMAL a width byte and a scale byte, for the character and binary
// domains a u16 width.

class TableSortDummy;

// Where the block's bytes come from: false when fewer than `count` remain.
struct StoredSchemaSource {
    bool (*read)(void* data, void* out, size_t count);
    void* data;
};

// Checks the block against the sorter's tables, which it places in the
// block's order: 0 when every table matches and the order is complete,
// 1 after the message of the first mismatch (11291 when the block is cut
// short).
int CheckStoredTableSchemaFrom(SyncContext* context, TableSortDummy* sorter, const StoredSchemaSource& source);
// The same over the file from its current position.
int CheckStoredTableSchema(SyncContext* context, TableSortDummy* sorter, int fd);
// The same over a block in memory.
int CheckStoredTableSchemaBlock(SyncContext* context, TableSortDummy* sorter, const uint8_t* block, size_t length);

// ---- The group's tables ----

class TableSortBase;

// How the group's tables are ordered.
enum UploadSortKind { UPLOAD_SORT_KEEP, UPLOAD_SORT_VERIFY, UPLOAD_SORT_FOREIGN_KEYS };
// The sorter of the group's publications (ids in the group's order), each
// publication's bit set in its tables' membership rows of *bits
// ((count + 7) / 8 bytes a row, by node index; freed with ut_free). The
// table count is bound by the publications' article counts. Null when a
// publication cannot be found, memory is short or the sort fails.
TableSortBase* SortGroupTables(SyncDatabase* db, const uint32_t* publication_ids, uint32_t count, UploadSortKind kind,
                               const char* table_order, uint8_t** bits);

// The schema section's tables in the sorter's order, with their ids and
// membership rows.
struct UploadTableList {
    UploadTable* tables = nullptr;
    uint32_t* ids = nullptr;
    const SyncArticleTable** articles = nullptr;
    UploadColumn* columns = nullptr;
    uint16_t count = 0;
};
// False when memory is short or the sorter holds more than 65535 tables
// (the list is empty).
bool BuildUploadTableList(TableSortBase* sorter, const uint8_t* bits, uint32_t stride, UploadTableList* list);
void FreeUploadTableList(UploadTableList* list);

// ---- The whole upload ----

// The restart file of a continued download: open at the position the
// download goes on from; the run id of the interrupted run.
struct SyncRestartFile {
    int fd;
    const char* path;
    uint32_t run_id;
    // A version-1 file, which names no header length: none of its bytes
    // count as held, and the upload cuts them off.
    bool holds_nothing = false;
};

// The upload of the current group at the scan's end (the context's
// write_upload; the end record calls it when none is set): the record
// length, or -1 when the upload failed. In order: a continued download is
// refused while the group's store holds rows to upload (13843; the restart
// file deleted and the saved download cleared); the group's tables sorted
// (kept as the context's upload sorter), which is all when a download file
// is applied; a continued download's stored schema checked against them;
// the connection made (with use_stream); then WriteUploadSections over the
// plan filled from the database: the header's flags and fields, each
// publication's sync id, offset and last download time, the site's other
// publications, the tables in the sorter's order.
int WriteUpload(SyncContext* context, uint32_t record_length);
// Deletes the context's upload sorter.
void ReleaseUploadSorter(SyncContext* context);
// ReleaseSyncDefinitions for a run between its synchronisations: when the
// definitions are freed, the last upload's sorter goes first, its nodes
// pointing at their table records (the next upload sorts anew).
int ReleaseRunDefinitions(SyncContext* context, SyncDatabase* db);

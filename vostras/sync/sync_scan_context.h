// What the synchronisation client's log scan shares between its handler
// table (sync_upload_handler.h), the replay of each ended transaction into
// the groups' upload row stores and the steps around the scan: the part of
// the run's context (SyncContext) that these read and set, and the run's
// publication records - one per publication of the run, ordered by
// publication id, each with its scan range and the upload table sets of
// the groups that contain it.
//
// The driver fills the context and owns every record; nothing here frees
// what it did not make.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"
#include "vostras/logscan/schema_dict.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/upload_row_store.h"

struct SyncDatabase;
struct SyncStatusRecord;
class SyncBlobMgr;
struct SyncHookManager;
struct SyncStreamConnection;
struct TempStore;
struct SyncGroup;
struct SyncRestartFile;
struct LogScan;
class TableSortBase;
class RPInputSyncStream;
struct NameList;
struct SyncStreamInput;

constexpr uint64_t SYNC_ALL_ONES = ~uint64_t{0};

struct SyncPublicationRecord {
    uint32_t publication_id;
    uint64_t start_offset;  // the subscription's progress
    uint64_t log_sent;
    uint64_t end_offset;
    UploadTableSet** sets;  // the groups that contain the publication
    uint32_t set_count;
    uint32_t set_capacity;
    const char* name;
};

enum SyncRescanState : uint32_t {
    SYNC_RESCAN_NONE = 0,
    SYNC_RESCAN_REQUESTED = 1,
    SYNC_RESCAN_DONE = 2,
};

struct SyncContext {
    SyncDatabase* db;
    SyncBlobMgr* blobs;
    TempStore* store;           // the run's temporary store
    SyncStatusRecord* status;   // null: no cancel check
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    ToolMessageCallback warning_callback;
    uint32_t verbose;
    uint32_t increment;         // 1 under unit_increment, else the Increment option (0: none)
    uint8_t verbose_flags;      // the block's (bit 5 excludes trigger deletes)
    bool discarding;            // the transaction being replayed is discarded
    bool stored_for_group;      // the replay stored something for the current set
    uint32_t rescan_state;
    // Ordered by publication id.
    SyncPublicationRecord** publications;
    uint32_t publication_count;
    uint32_t publication_capacity;
    UploadTableSet* table_sets;  // chained by next, bit indexes 0..count-1
    uint32_t table_set_count;
    UploadTableSet* current_set;  // the group being uploaded
    uint8_t* served;              // (table_set_count + 7) / 8 bytes
    // Reassembly of a record that the replay hands over in pieces.
    uint8_t* piece_data;
    uint32_t piece_capacity;
    uint32_t piece_length;
    uint32_t piece_step;
    void* handler_state;  // the scan's, while one is open
    // A scan status the replay asks the handler to stop the scan with
    // once the replay is over (0: none).
    int scan_error;
    // What the hooks read: the run's hook manager, the run's verbose word
    // (its bit 3 reports hook statements and values) and ScriptVersion.
    SyncHookManager* hooks;
    const uint32_t* verbose_word;
    const char* script_version;
    // What the extended options set (sync_options.h). The texts point into
    // the scheduler's option list and stay valid until its next reload.
    const char* CommunicationType;     // stream protocol keyword; null: none given
    const char* CommunicationAddress;  // stream parameter text; null: none given
    uint32_t ErrorLogSendLimit;        // output-log bytes sent after a failed download (32768)
    bool SendDownloadACK;
    uint32_t DownloadBufferSize;       // 0: the direct download stream
    uint32_t HoverRescanThreshold;
    const char* TableOrder;            // null: none given
    bool send_triggers;                // the temporary store keeps what triggers did
    bool fire_triggers;                // Fire_triggers during the download
    bool continue_download;
    uint32_t store_cache_size;         // Memory: the temporary store's cache
    uint32_t DownloadReadSize;         // at most 32767, whatever its source
    const char* password;              // the driver's choice of server password; null: none
    const char* new_password;          // null: none
    bool unit_increment;               // increment 1, continued on the same stream
    bool upload_only;
    bool download_only;
    bool debug;                        // the log scan's debug output
    bool send_column_names;
    // The connection to the synchronisation server (sync_stream.h); null
    // while the run has none.
    SyncStreamConnection* stream;
    // The upload writer's (sync_upload_writer.h): whether the scan's end is
    // uploaded, the group's end offset, whether the scan is a retry from
    // the server's offsets, the driver's writer of the full upload (null:
    // none), and whether the acknowledgement was lost.
    bool upload_due;
    uint64_t upload_end_offset;
    bool scan_retry;
    int (*write_upload)(SyncContext* context, uint32_t record_length);
    bool ack_lost;
    // What WriteUpload reads and leaves besides: the group being uploaded
    // (its publications in the group's order), whether the scan stopped
    // early for an increment, the restart file of a continued download
    // (null: none); the all-new result of the header for the
    // acknowledgement, keep-no-scan (the open scan may not be continued),
    // whether the rows were cancelled, and the sorter of the last upload
    // with its membership rows (ReleaseUploadSorter frees them).
    SyncGroup* current_group;
    bool scan_stopped_early;
    SyncRestartFile* restart;
    bool all_new;
    bool keep_no_scan;
    bool upload_cancelled;
    TableSortBase* upload_sorter;
    // What the acknowledgement reads and sets (sync_ack.h).
    SyncAckState ack;
    // The restart-file steps' (sync_download_file.h): the run id the last
    // upload sent, whether a cut-off download was kept, and whether they
    // made the restart record (CloseRestartFile frees it).
    uint32_t upload_run_id;
    bool partial_download_kept;
    bool restart_owned;
    // The scan steps' (sync_steps.h): the run's block, the open scan (null:
    // none) with the start offset it was positioned at and the end it
    // scanned to, whether it stopped at an increment, whether scan_range is
    // absent (a log offset mismatch may be scanned again), whether the
    // lost-acknowledgement check is still to come, whether the scan step
    // made the main connection, and the resolve object the scan binds the
    // article tables with (its arrays are the context's).
    SyncParms* block;
    LogScan* scan;
    uint64_t scan_start;
    uint64_t scan_end;
    bool increment_pending;
    bool scan_range_absent;
    bool check_lost_ack;
    LogResolveTables resolve;
    LogResolveTable* resolve_tables;
    LogResolveColumn* resolve_columns;
    // The driver's (sync_driver.h): whether the upload goes to the block's
    // upload_file, whether it goes through a stream library, the parsed
    // auth_parameters, the download files named, the message for a server
    // connection that cannot be used (11291 while a file is applied, else
    // 8954), whether the next upload connects and writes its header (off
    // for a continuation under unit_increment), the stream input the
    // acknowledgement reads (the download stream is `download` below).
    bool upload_to_file;
    bool use_stream;
    NameList* auth_list;
    uint8_t auth_count;
    const char* create_download_file;
    const char* apply_download_file;
    int32_t connection_failure_message;
    bool new_upload;
    SyncStreamInput* ack_input;
    // The download step's (sync_apply_download.h): the download input
    // stream the driver chose and opened (it frees it), whether the
    // download's header was read, and whether a server SQL error record
    // ended the synchronisation.
    RPInputSyncStream* download;
    bool download_header_read;
    bool server_sql_error;
};

// ---- Publication records ----

// Binary search over the context's records: null when absent.
SyncPublicationRecord* SyncFindPublication(const SyncContext* context, uint32_t publication_id);
inline bool SyncHasPublication(const SyncContext* context, uint32_t publication_id) {
    return SyncFindPublication(context, publication_id) != nullptr;
}
// The start offset of the publication's record, all ones when it has none.
uint64_t SyncPublicationStartOffset(const SyncContext* context, uint32_t publication_id);
// Inserts into an array kept ordered by publication id, after the records
// of an equal id; the array grows by 5 entries. False when memory is short
// (the array is unchanged).
bool SyncInsertPublication(SyncPublicationRecord*** array, uint32_t* count, uint32_t* capacity,
                           SyncPublicationRecord* record);
// Adds a table set to the record's sets (capacity 2, doubling): false when
// memory is short.
bool SyncAddPublicationSet(SyncPublicationRecord* record, UploadTableSet* set);
// Whether an operation at the offset lies in the part of the log the
// record still has to upload: above its start, at or below its end, and
// not past the last transaction end its first table set kept.
bool SyncPublicationCovers(const SyncPublicationRecord* record, uint64_t offset);
// Raises the last-transaction offset every table set keeps to the offset
// where it lies below it and the set's first publication record ends at or
// after it.
void SyncRaiseKeptOffsets(SyncContext* context, uint64_t offset);

// ---- Scan ranges ----

// A group's: from the range text when given (LogScanParseRange), else the
// lowest progress among the subscriptions of the user (the site name; all
// of them when null), a subscription without progress counting as all
// ones, and the end all ones.
void SyncGroupScanRange(const SyncContext* context, const char* range, const char* user, uint64_t* start,
                        uint64_t* end);
// A publication record's: from the range text when given; otherwise the
// start is the progress and the log-sent offset the subscription's (all
// ones without one), the end all ones.
void SyncPublicationScanRange(const SyncContext* context, const char* range, const char* user,
                              SyncPublicationRecord* record);

// ---- Accessors of the context the handler uses ----

inline bool SyncIsDiscarding(const SyncContext* c) { return c->discarding; }
inline void SyncSetDiscarding(SyncContext* c, bool on) { c->discarding = on; }
inline bool SyncStoredForGroup(const SyncContext* c) { return c->stored_for_group; }
inline void SyncSetStoredForGroup(SyncContext* c, bool on) { c->stored_for_group = on; }
inline uint32_t SyncRescanStateOf(const SyncContext* c) { return c->rescan_state; }
inline void SyncSetRescanState(SyncContext* c, uint32_t state) { c->rescan_state = state; }
inline bool SyncExcludesTriggerDeletes(const SyncContext* c) {
    return (c->verbose_flags & SYNC_VERBOSE_EXCLUDE_TRIGGER_DELETES) != 0;
}
// 1 under unit_increment, else the Increment option (0: none).
inline uint32_t SyncIncrementSize(const SyncContext* c) { return c->unit_increment ? 1 : c->increment; }
inline void* SyncScanHandlerState(const SyncContext* c) { return c->handler_state; }
inline SyncBlobMgr* SyncBlobManager(const SyncContext* c) { return c->blobs; }
inline const uint32_t* SyncVerboseWord(const SyncContext* c) { return c->verbose_word; }
inline const char* SyncScriptVersion(const SyncContext* c) {
    return c->script_version != nullptr ? c->script_version : "default";
}

// A 16-byte identifier as text, its bytes in storage order:
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" and a NUL (37 bytes).
constexpr size_t SYNC_IDENTIFIER_TEXT_SIZE = 37;
void SyncFormatIdentifier(const uint8_t* bytes, char* text);

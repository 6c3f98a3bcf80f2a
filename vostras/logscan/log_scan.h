// A log scan's record of options (LogScanParms, filled by its caller) and
// the part of the scan (LogScan) that gets the scan its bytes: the open log
// file, the online side, the set of offline logs in offset order and the
// page reader that runs over them. Failures inside a scan are raised as scan
// statuses (log_scan_throw.h); the calls that open things return them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "utils/ut_alloc.h"
#include "vostra9.h"
#include "vostras/qv_tools.h"
#include "vostras/temp_store.h"

class CollationTable;
struct LogOpHandler;
struct LogScanner;

using LogProgressCallback = void (*)(void* data, uint32_t phase, uint64_t offset, uint64_t end_offset);
using LogAbortCallback = int (*)(void* data);

struct LogUserNode {
    LogUserNode* next;
    char* name;
};

// Zero-filled by the caller; pointers take their natural size.
struct LogScanParms {
    uint16_t version;
    const char* connection_string;
    // The log-transfer writer's output and its context (the scanner does not
    // read them).
    LtlPositionOutputCallback transfer_output;
    void* transfer_context;
    TempReplayCallback statement_callback;
    void* statement_data;
    uint32_t unused2[3];
    LogProgressCallback progress_callback;
    void* progress_data;
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    ToolMessageCallback information_callback;
    ToolMessageCallback warning_callback;
    LogUserNode* user_list;
    uint8_t user_list_mode;
    uint32_t handler_option;
    const char* database_file;
    char* table_list;
    const char* publication_filter;
    uint32_t check_op_limit;
    uint32_t check_byte_limit;
    uint8_t flags;
    uint8_t translator_flags;
    uint8_t translator_flags2;
    uint32_t verify_option;
    const LogOpHandler* handler;
    uint8_t flags2;
    uint32_t log_source_mode;
    uint32_t long_value_threshold;
    uint32_t keep_threshold;
    uint16_t origin_generation;
    uint8_t spill_flag;
    uint8_t keep_long_flag;
    const char* offline_log_directory;
    const char* user_name;
    const char* password;
    uint32_t user_flag;
    uint32_t procedure_option;
    // The log-transfer agent's own: positioning keeps the current
    // connection's open transaction (the scanner does not read it).
    uint32_t keep_open_transaction;
    uint32_t listing;
    uint32_t dump_length;
    uint32_t hex_dump;
    uint32_t char_dump;
    uint32_t unused4;
    LogAbortCallback abort_callback;
    uint32_t unused5[2];
    void* abort_data;
    uint32_t online_log_flag;
    const char* timestamp_picture;
    const char* time_picture;
    const char* date_picture;
    uint32_t offset_hexadecimal;
    uint32_t offset_relative;
    uint32_t offset_split;
    uint32_t refuse_zenda;
    uint32_t positioning_mode;
    uint32_t data_handler;
    uint64_t log_start;  // out
    uint32_t page_size;  // out
    uint64_t earliest_offset;
    const char* activity_text;
    uint32_t unused6[2];
    uint32_t raw_values;
    uint32_t unused7[2];
    uint32_t confirm_limit_flag;
    uint64_t confirm_limit;
    void* resolve_object;
    uint32_t unused8;
    const char* mirror_directory;
    uint32_t temp_store_option;
    uint32_t alternative_read_threshold;
    const char* encryption_key;
    uint32_t undo_as_comment;
    const char* connection_name;
    uint32_t quiet;
    uint32_t no_directory;
};

// LogScanParms.flags: a rolled-back transaction ends as discarded (outcome 0).
constexpr uint8_t LOG_FLAGS_DISCARD_ROLLBACKS = 0x02;
constexpr uint8_t LOG_FLAGS2_ALTERNATIVE_READ = 0x01;
constexpr uint8_t LOG_SPILL_BLOB_THRESHOLD = 0x01;

enum LogSourceMode : uint32_t { LOG_SOURCE_SERVER = 0, LOG_SOURCE_FILE = 1 };

// Scan statuses the byte sources raise or return.
enum LogScanStatus : int {
    LOG_SCAN_OK = 0,
    LOG_SCAN_FAILED = 1,
    LOG_SCAN_CORRUPT = 2,
    LOG_SCAN_NO_MEMORY = 4,
    LOG_SCAN_PASS_RESTART = 251,  // moved to the next log at an op start
    LOG_SCAN_LOG_ENDED = 253,     // a log file ended at an op start
    LOG_SCAN_NO_MORE = -100,
    LOG_SCAN_LOG_GONE = -102,
    LOG_SCAN_ALT_READ_DONE = -103,
};

// The open log file (one per scan).
struct ScanLogFile {
    DBFileState state;
    uint64_t end_offset;
    uint32_t page_count;  // last page in use + 1; 0 when the end was not found
    // Pages read ahead in one call: block_pages pages from block_first.
    uint8_t* block;
    uint32_t block_first;
    uint32_t block_pages;
};

// What the set needs of the database's online log, read through the server.
// The scan owns it; OpenOnlineLog's side provides it.
class LogOnlineSide {
public:
    virtual ~LogOnlineSide() = default;
    // Connects and reads the header: a scan status (0 open).
    virtual int open(struct LogScan* scan) = 0;
    virtual void close(struct LogScan* scan) = 0;
    // The online header, or null when not open.
    virtual const DBFileState* state(struct LogScan* scan) = 0;
    // 1 copied, 3 no such page yet, 2 the log is gone, 4 the alternative
    // read is spent, 0 any other failure.
    virtual int readPage(struct LogScan* scan, uint8_t* page, uint32_t page_number, uint32_t length) = 0;
    // The log end the server reports.
    virtual uint64_t endOffset(struct LogScan* scan) = 0;
    // 1 with the directory (ending in "/") in a zero-filled 4096-byte buffer.
    virtual int logDirectory(struct LogScan* scan, char* out) = 0;
    virtual int mirrorDirectory(struct LogScan* scan, char* out) = 0;
    virtual int deleteOldLogsOn(struct LogScan* scan) = 0;
    virtual int deleteOldLogsDelayed(struct LogScan* scan) = 0;
    virtual int keepOldMirrorLogsOff(struct LogScan* scan) = 0;
    // A control request (102, 112, 113, 114): 0 when the server took it.
    virtual int control(struct LogScan* scan, uint32_t operation, uint64_t offset) = 0;

    // The scan's activity text recorded by the database (its audit record):
    // 0 when the process has no login name, else 1. A side without a
    // database has nothing to record it in: 1.
    virtual int writeAudit(struct LogScan*, const char* /*activity_text*/) { return 1; }
};

struct LogFileEntry {
    uint64_t start = 0;
    uint64_t first_op = UINT64_MAX;
    uint64_t first_op_bound = UINT64_MAX;
    char* name = nullptr;
    bool used = false;
};

constexpr size_t LOG_DIRECTORY_SIZE = 4096;

struct LogFileSet {
    LogFileEntry* logs = nullptr;  // by start offset
    uint32_t log_count = 0, log_capacity = 0;
    uint32_t mode = 0;
    bool offline_open = false;
    bool directory_scanned = false;
    uint64_t online_start = 0;
    uint64_t online_first_op = UINT64_MAX;
    uint64_t online_first_op_bound = UINT64_MAX;
    uint64_t truncation = UINT64_MAX;
    uint64_t earliest_needed = UINT64_MAX;
    uint64_t newest_end = UINT64_MAX;  // any database: the newest log's end
    char log_directory[LOG_DIRECTORY_SIZE] = {};
    char mirror_directory[LOG_DIRECTORY_SIZE] = {};
    bool second_offsets = false;  // flag-word bit 16 of the online header
    // Made through the guarded allocation, so the low-memory hook and the
    // failure loops see it.
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) { ut_free(block); }
};

// The page reader over the set's logs.
struct LogPageCursor {
    uint8_t* page = nullptr;
    uint32_t page_capacity = 0;
    uint32_t counter = 0;  // page index + 0xD0000000
    uint32_t position = 0;
    uint32_t data_end = 0;
    bool loaded = false;
    bool skipped = false;
    uint64_t last_end = 0;
    uint64_t op_length = 0;       // bytes of the op read so far
    uint8_t* dump = nullptr;      // the op's bytes while dump_length allows
    uint32_t dump_length = 0, dump_used = 0;
};

struct LogScan {
    LogScanParms parms{};
    char* current_file = nullptr;   // owned
    char* key = nullptr;            // owned copy of the key text
    bool accept_any_database = false;
    bool log_change_note = false;
    bool activity_written = false;
    bool in_corruption_check = false;
    bool offline_named = false;  // the current file name is an offline log's
    ScanLogFile* log_file = nullptr;
    LogOnlineSide* online = nullptr;  // mode 0
    uint64_t online_log_start = 0;
    uint32_t long_value_threshold = 0;
    uint32_t verify_threshold = 0;
    CollationTable* charset = nullptr;
    LogFileSet* set = nullptr;
    LogPageCursor reader;
    // The format of the log being read (after each header read).
    uint16_t format_version = 0;
    bool wide_ids = false, wide_procs = false;

    // ---- The scanner's own (log_scanner.h) ----
    // A caller's own temporary store, set right after LogScanOpen with
    // store_supplied: the scan keeps its per-connection streams there and
    // neither opens nor closes it.
    TempStore* store = nullptr;
    bool store_supplied = false;
    LogScanner* scanner = nullptr;  // decoding, connections, passes
};

// ---- Log files ----

// Supported capability-block bits: 0-4, 6-24, 26-36. The first bit set that
// is not among them, or -1.
int LogUnsupportedCapabilityBit(const uint32_t block[4]);
// The capability and version checks of a log header: 0 accepted, else the
// message id (9722 with *bit, or 5639).
int32_t CheckLogHeaderFormat(const DBFileState& state, int* bit);

// 0 when the current file is open as the scan's log file; 1 on failure
// (messages given; a log whose end was not found stays open with page
// count 0).
int OpenScanLogFile(LogScan* scan);
// 1 when page n (below the page count) was read; 0 otherwise.
int ReadScanLogPage(LogScan* scan, uint8_t* page, uint32_t page_number);
int CloseScanLogFile(LogScan* scan);
ScanLogFile* GetScanLogFile(LogScan* scan);
uint64_t GetScanLogEndOffset(LogScan* scan);

// ---- The set ----

// Makes the set and opens the logs by source mode: a scan status.
int LogSetOpen(LogScan* scan);
// The online log's header, or null when the scan has none open.
const DBFileState* GetOnlineLogState(LogScan* scan);
void LogSetClose(LogScan* scan);
// Opens the log holding *offset (all ones: 0) and positions the reader at
// its first op page: 1, or 0 after its message. `snapped` receives the
// offset snapped to a log's first op when not null.
int LogSetOpenForOffset(LogScan* scan, uint64_t* offset, uint64_t* snapped);
// Moving on from a used-up offline log to the one that holds offset.
int LogSetMoveOn(LogScan* scan, uint64_t offset);
uint64_t LogSetSnapOffset(LogScan* scan, uint64_t offset);
uint64_t LogSetCurrentEnd(LogScan* scan);
// Re-reads the open log's header: a scan status.
int LogSetRefresh(LogScan* scan);
uint64_t LogSetTruncationOffset(LogScan* scan);
void LogSetSetTruncationOffset(LogScan* scan, uint64_t offset);
// LogScanReleaseLogs: 0 when released (or nothing to do), 1 otherwise.
int LogScanReleaseLogs(LogScan* scan, uint32_t operation, uint64_t offset);
// The directory scan (mode 0 or any database): 1, or 0 after its message.
int LogSetScanDirectory(LogScan* scan, const char* directory);
void LogSetDeleteOldLogs(LogScan* scan);

// ---- The page reader ----

// n bytes across pages and logs: 1 when all were read; 0 when no page is
// loaded or the online log has no more yet. Raises 253, 2, 251, -102, -103
// or 1 (under the error trap). `op_start` says n begins an op; a null `out`
// passes the bytes by.
int LogReadBytes(LogScan* scan, void* out, size_t n, bool op_start);
// Positions at an offset of the open log (all ones refused): 1 or 0.
int LogSeek(LogScan* scan, uint64_t offset);
uint64_t LogCurrentOffset(const LogScan* scan);
// The first op page, not yet loaded.
void LogRestartReader(LogScan* scan);

// ---- The scanner ----
// Statuses a scan's passes end with, beside LogScanStatus's.
enum LogScanRunStatus : int {
    LOG_SCAN_NOT_CLOSED = 3,       // close without ending the open connections
    LOG_SCAN_CHECK_DONE = 250,     // the corruption check found where to go on
    LOG_SCAN_END_REACHED = 252,    // the end offset (or the positioning target)
    LOG_SCAN_NOT_OP_START = 256,   // the target offset is not the start of an op
    LOG_SCAN_ABORTED = -101,       // the abort callback said stop
};

// A caller fills a LogScanParms, opens a scan over a database's logs, runs
// it from a start offset to an end offset (once, or again as the log
// grows), may reposition it between runs, and closes it. Statuses are those
// of LogScanStatus and the scan statuses of the handler contract (0 success,
// 1 failure, 2 a corrupt log, 3 an end without ending the connections, 4 out
// of memory, 249-253 and 256 the pass's ends, -100 to -103 the log's).

// The scan, or null with *status 1, 4 or -102 (the online log changed while
// it was being opened; a 16-bit value). Every failure after the handler's
// open calls its close; nothing of the scan is left.
LogScan* LogScanOpen(LogScanParms* parms, uint16_t* status);
// The same over the online side given (the scan owns it, also when the open
// fails; null: one that connects with the parameters' connection string).
LogScan* LogScanOpenWith(LogScanParms* parms, uint16_t* status, LogOnlineSide* online);
// A run: a positioning pass up to *start when start is given and not 0,
// then the main pass to *end (null or all ones: the log's current end). 0
// on success, -102 when the end bound is set and the log grew past it.
int LogScanRun(LogScan* scan, int32_t start_message_id, const uint64_t* start, const uint64_t* end);
// Positions the scan for *offset (all ones as 0): opens the log that holds
// it and walks its checkpoints back to one before every transaction open
// there; writes the offset taken as the run's start back. 0 or 256.
int LogScanSetPosition(LogScan* scan, uint64_t* offset);
// The handler's end with the current position: the status, or 1 when the
// handler refused.
int LogScanReportEnd(LogScan* scan, int status);
// The handler's resolveTables with the parameters' resolve object: 1 when
// it refused, else the status.
int LogScanResolveTables(LogScan* scan, int status);
// Ends the open connections (dropped unended for 3 and -101), the handler's
// end (the current position, or all ones without report_position) and
// close, and frees the scan. The final status; a null scan returns status.
int LogScanClose(LogScan* scan, int status, int report_position);

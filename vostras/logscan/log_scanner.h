// The inside of a log scan's scanner (LogScan::scanner): the handler and
// its state, the schema dictionary, the op decoder with its byte source
// over the page reader, the row images, the connection tracker and the op
// steps, the table list and the user filter, and the state of a run - its
// pass, its target, the last op met and the offset after the last whole op.
// log_scan_open.cpp makes and frees it (LogScanOpen, LogScanClose);
// log_scan_run.cpp runs it (LogScanRun, LogScanSetPosition). Nothing
// outside vostras/logscan includes this.
#pragma once
#include <cstdint>
#include <type_traits>

#include "vostras/error_trap.h"
#include "vostras/logscan/connection_tracker.h"
#include "vostras/logscan/log_format.h"
#include "vostras/logscan/log_op_handler.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/op_steps.h"
#include "vostras/logscan/row_images.h"
#include "vostras/logscan/scan_source.h"
#include "vostras/logscan/schema_dict.h"
#include "vostras/tool_text.h"

struct LogScanner {
    const LogOpHandler* handler = nullptr;
    LogHandlerState state = nullptr;
    bool handler_open = false;  // open succeeded: close is owed
    SchemaDict* dict = nullptr;
    LogScanSource* source = nullptr;
    LogDecoder* decoder = nullptr;
    LogRowImages* images = nullptr;
    LogConnectionTracker* tracker = nullptr;
    LogOpSteps* steps = nullptr;

    // The table list, cut from a private copy of the parameters' text.
    char* table_text = nullptr;
    LogTableListEntry* table_entries = nullptr;
    LogTableList tables{};
    // The user filter's names (the parameters' list, in order).
    const char** users = nullptr;
    uint32_t user_count = 0;
    // The op dump buffers (listing with a dump length).
    uint8_t* dump = nullptr;
    char* dump_text = nullptr;

    LogOffsetFormat offset_format;
    bool listing = false;
    // The run.
    uint64_t run_start = 0, run_end = 0;
    uint64_t target = 0;
    bool positioning = false;
    bool target_is_checkpoint = false, target_is_log_start = false;
    bool replaying = false;
    uint64_t last_op = UINT64_MAX;   // the offset of the last op begun
    uint64_t after_op = 0;           // the offset reached after the last whole op
    uint64_t recorded_end = UINT64_MAX;  // the end bound: the log's end when the logs were opened
    // The table and connection the ops carried after the last whole op.
    int32_t after_table = 0;
    uint16_t after_connection = 0;

    // The corruption check (corruption_check.cpp): the trial's counts, the
    // offset of its first op, the ids its first op takes when it carries
    // them over, and the note that the ops that follow may name the wrong
    // connection.
    struct Check {
        uint32_t ops = 0;
        uint64_t bytes = 0;
        uint64_t first_op = UINT64_MAX;
        bool first = false;
        int32_t table = 0;
        uint16_t connection = 0;
        bool connection_may_be_wrong = false;
    } check;

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);
};

// f() under the error trap: 0 when it returns, else the status raised.
template <typename F>
int LogScanTrapped(F&& f) {
    return RunUnderErrorTrap([](void* a) { (*static_cast<std::remove_reference_t<F>*>(a))(); }, &f);
}
// The header of the log being read: the online log's, or the open file's.
const DBFileState* LogScanReadingHeader(LogScan* scan);
// Raises status 2 after the corruption report of the current offset (5404,
// then 8558 with the last byte read).
[[noreturn]] void LogScanCorrupt(LogScan* scan);
// An offset as the scan's messages show it: the scan's offset format, or
// message 6185's text for all ones.
void LogScanOffsetText(LogScan* scan, uint64_t offset, char* text, size_t size);
// The per-connection table and store, made now unless they exist (a caller's
// store goes to the tracker first).
void LogScanEnsureConnections(LogScan* scan);
// The op loop of a pass (log_scan_run.cpp): the status that ends it when an
// op cannot be read; the ends that follow whole ops and the failures deeper
// down are raised.
[[nodiscard]] int LogScanRunOps(LogScan* scan);
// An offset moved off a page's edge: one at the end of a page's data area
// or inside its header names the first data byte that follows, the log's
// start the first data byte of its first op page.
uint64_t LogScanDataPosition(LogScan* scan, uint64_t offset);

// ---- The op listing (op_listing.cpp) ----

// The listing heading (the listing flag set).
void LogScanListHeading(LogScan* scan);
// The listing line of the op at `at` (its op byte, ids and byte count),
// then the dump of its first bytes when the scan keeps them; the byte and
// dump counts are cleared.
void LogScanListOp(LogScan* scan, uint64_t at, uint8_t op_byte, uint16_t connection, int32_t table,
                   uint64_t bytes);

// ---- The corruption check (corruption_check.cpp) ----

// After an op's header, in every pass: during the check the first op of a
// trial, and false for an op that cannot be one; after it, the first op
// that names its connection ends the note that connections may be wrong.
[[nodiscard]] bool LogScanCheckHeader(LogScan* scan, const LogOpInfo& op);
// After a whole op of a trial: its count and bytes, raising 250 once both
// limits are reached.
void LogScanCheckCount(LogScan* scan, uint64_t bytes);
// Entered when a pass met a corrupt op and the check is asked for: trials
// from each byte after the last whole op until ops decode cleanly, the
// patch suggestion through the error callback, and the reader left where
// the scan goes on. 250 to go on from there; another status (memory, an
// abort, a failed page read) ends the pass.
int LogScanCheckCorruption(LogScan* scan);


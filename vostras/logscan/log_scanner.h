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

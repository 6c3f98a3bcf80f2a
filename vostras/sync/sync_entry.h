// The synchronisation client's entry: DBSynchronizeLog and the in-server
// InternalDBSynchronizeLog (vostra9.h) bring the caller's SyncParms up to the
// current layout, echo the command line, print the banner and hand one run
// to the driver (RunSynchronization) through a driver context. The status
// record and its dispatcher (SyncReportStatus) are how the driver's steps
// and the log scan report progress, status lines and the cancel check.
// This header is what the rest of the subsystem may call of the entry.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"

// The version text of the banner and of every status line.
extern const char kSyncVersionText[];

// ---- Parameter block ----

// The block the run uses: the caller's own for the current version, else a
// new current-layout block (and its publication nodes, in the same
// allocation) with the caller's fields its version carries and defaults for
// the rest; its version stays the caller's. Exhausted memory ends the
// process.
SyncParms* UpgradeSyncParms(SyncParms* block);
// Gives back what UpgradeSyncParms made for the caller's block.
void ReleaseSyncParms(SyncParms* used, const SyncParms* caller);
// The bytes of the caller's block that its version carries (the current
// size for the current version).
size_t SyncParmsCarriedSize(uint16_t version);

// Sleeps the time (ut_sleep_ms): 1. Installed for a block without a sleep
// callback.
int SyncDefaultSleep(uint32_t milliseconds);

// ---- Command-line echo ----

constexpr size_t SYNC_ECHO_LINE_SIZE = 256;
// old_arguments then arguments, each from element 1 on, as numbered lines
// through message_callback; the argument after -c, -mp, -mn, -mv shown as
// '*' by mask_flags, after -ek always. `line` holds SYNC_ECHO_LINE_SIZE.
void EchoSyncCommandLine(const SyncParms* block, char* line);

// ---- Status record and dispatcher ----

struct SyncStatusRecord {
    uint64_t start;           // the progress start position
    double scale;             // percent per position
    int32_t last_percent;
    int32_t* cancel;          // the run's cancel flag
    SyncSleepCallback sleep_callback;
    const char* prefix;       // the current group's user; null at first
    const char* title;
    ToolMessageCallback progress_message_callback;
    SyncProgressCallback progress_callback;
    ToolMessageCallback status_callback;
    SyncEventCallback event_callback;
};

// Kinds of SyncReportStatus.
enum SyncStatusKind : int {
    SYNC_STATUS_PROGRESS_START = 0,  // value the start, limit the end
    SYNC_STATUS_PROGRESS = 1,        // value the position
    SYNC_STATUS_TEXT = 2,            // text to progress_message_callback
    SYNC_STATUS_LINE = 3,            // text in the status line
    SYNC_STATUS_CANCEL_CHECK = 4,
};

// Kinds 0 to 3 show nothing once the run is cancelled. 1, except kind 3
// (the status callback's answer) and kind 4 (0 once cancelled).
int SyncReportStatus(SyncStatusRecord* record, int kind, uint64_t value, uint64_t limit, const char* text);
// A message of the tools' file as progress text (kind 2); nothing without
// a record.
void SyncReportMessage(SyncStatusRecord* record, int32_t message_id);

// ---- Driver context ----

// What the scheduler waits through.
struct SyncSleepAdapter {
    int32_t* cancel;
    int32_t* wake;
    SyncSleepCallback sleep_callback;
};

struct SyncDriverContext {
    SyncParms* block;            // the upgraded block
    SyncStatusRecord* status;
    SyncSleepAdapter* sleeper;
    int32_t done;                // set by the driver at its end
    int32_t* cancel;
    int32_t result;              // preset 1; the exit code in the low 16 bits
    uint64_t output_log_start;   // output_log_file's size when the run began
};

// The body of one run: stores the exit code in the context.
void RunSynchronization(SyncDriverContext* context);

// Test seam: the driver the entry runs (null restores RunSynchronization).
using SyncDriverFunction = void (*)(SyncDriverContext* context);
void SetSyncDriverForTests(SyncDriverFunction driver);

// ---- In-server entry ----

// Longest argument text the in-server entry takes; a longer one is a read
// that failed.
constexpr uint32_t SYNC_EXTFN_ARGUMENT_LIMIT = 32767;
// Whole seconds of the time, each slept as 1000 ms: 1.
int SyncInServerSleep(uint32_t milliseconds);

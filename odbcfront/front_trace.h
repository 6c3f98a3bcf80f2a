// The front's call trace: the level read from ZRV_ODBCTRACE_VERBOSE, the file
// named by ZRV_ODBCTRACE_FILE, and the writer of one record per call. The
// loader (front_loader.h) sets the trace up when it loads the driver and
// closes it at the last unload; the forwarders call front_trace_call before
// and after the driver. The writer itself takes its target explicitly, so it
// can be driven on any stream.
#pragma once

#include <cstdint>
#include <cstdio>

#include "odbcfront/front_exports.h"

enum FrontTraceBits : int {
    kTraceOn = 0x001,
    kTraceEntries = 0x002,
    kTraceMultiLine = 0x004,
    kTraceTime = 0x008,
    kTraceProcess = 0x010,
    kTraceTypes = 0x020,
    kTraceNames = 0x040,
    kTracePointees = 0x080,
    kTraceReturnHead = 0x100,
    kTraceAll = 0xFFFF,
};

// The level a value of ZRV_ODBCTRACE_VERBOSE gives (null: unset).
[[nodiscard]] int front_trace_level_parse(const char* value);

// The longest path the front accepts for its trace file and its driver.
inline constexpr size_t kFrontPathMax = 4096;

// The most text bytes one value of a record shows: a statement of megabytes
// would bury the trace.
inline constexpr size_t kFrontTraceTextMax = 65536;

using FrontThreadSelf = unsigned long (*)();

// Where and how records go.
struct FrontTraceTarget {
    FILE* file = nullptr;
    int level = 0;
    int pid = 0;
    int ppid = 0;
    FrontThreadSelf thread_self = nullptr;  // null in a process without threads
};

enum class FrontDirection { Entry = 0, Exit = 1 };

// Writes one record of a call: the export, its return code (exit records
// only) and its arguments, one machine word each in parameter order.
void front_trace_write(const FrontTraceTarget& target, FrontDirection direction, const FrontExport& ex, int rc,
                       const uintptr_t* args);

// The return-code name the trace writes.
const char* front_return_code_name(int rc);

// Process-wide trace state of the loaded front: fixed by the load, only read
// by the calls.
extern FrontTraceTarget front_trace_target;
inline int front_trace_level() { return front_trace_target.level; }

// Reads the environment and opens the file; on failure one system-log line
// and no trace.
void front_trace_open(int pid, int ppid, FrontThreadSelf thread_self);
void front_trace_close();

inline void front_trace_call(FrontDirection direction, FrontEntry e, int rc, const uintptr_t* args) {
    front_trace_write(front_trace_target, direction, front_export(e), rc, args);
}

// Loading the driver behind the front: the load count kept by the library's
// constructor and destructor, the choice of the driver build, the table of
// its entry points bound by name, and unloading. The forwarders
// (front_forward.h) read the table; the trace (front_trace.h) is set up and
// closed from here.
#pragma once

#include "odbcfront/front_exports.h"
#include "odbcfront/front_trace.h"

using FrontProc = void (*)();

// The driver's entry points in binding order; null where the driver has none
// or no driver is loaded.
extern FrontProc front_entry_points[kFrontEntryCount];

// The library's constructor and destructor: the driver is loaded when the
// count goes from 0 to 1 and unloaded when it comes back to 0.
void front_library_loaded();
void front_library_unloaded();

void front_load_driver();
void front_unload_driver();

// True when the process has pthread_self in its global scope and it returns
// a thread.
[[nodiscard]] bool front_process_is_threaded(FrontThreadSelf thread_self);

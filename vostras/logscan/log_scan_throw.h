// How code under a log scan ends it with a scan status: the error trap
// (error_trap.h) raised with the status, so the scan's frame returns it.
// Status 4 is out of memory, 1 a failure of the scan's own, 2 corruption.
#pragma once

[[noreturn]] void LogScanThrow(int status);

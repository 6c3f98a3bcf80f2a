// Raising a scan status.
#include "vostras/logscan/log_scan_throw.h"

#include "vostras/error_trap.h"

void LogScanThrow(int status) { RaiseErrorTrap(status); }

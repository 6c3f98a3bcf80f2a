// The parameters of a quiet scan of a whole log file, as the tests read back
// what a server wrote: every callback text into the process-wide callback
// log, long values kept whole up to 1 MiB. A test sets its handler and what
// else it needs on top.
#pragma once
#include "tests/vostras/callback_log.h"
#include "vostras/logscan/log_scan.h"

namespace vostras_test {

inline LogScanParms file_scan_parms(const char* log_file, const LogOpHandler* handler) {
    LogScanParms p{};
    p.version = 9022;
    p.log_source_mode = LOG_SOURCE_FILE;
    p.database_file = log_file;
    p.handler = handler;
    p.error_callback = record_text;
    p.message_callback = record_text;
    p.information_callback = record_text;
    p.warning_callback = record_text;
    p.quiet = 1;
    p.long_value_threshold = 1u << 20;
    return p;
}

}  // namespace vostras_test

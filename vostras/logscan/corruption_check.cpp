// The corruption check of a scan pass. When a pass meets a corrupt op and
// the scan asks for the check, trial passes start at each byte after the
// last whole op in turn, with the null handler and a silent error callback,
// until one reads enough ops cleanly (the op and byte limits), the log
// ends, or no byte is left. The damaged range is then reported as a patch
// suggestion (a NOP op, or for older formats an op that leaves the trigger
// state as it is), and the pass goes on with the real handler from where
// the good ops begin. Whatever a trial changed - the definitions it read,
// the connection records it made, the current connection, the matches of
// the user filter - goes back to how it was before the check, so the
// handler never sees the trials.
#include <cstdio>

#include "utils/ut_message_ids.h"
#include "vostras/logscan/log_reader.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/logscan/log_scanner.h"
#include "vostras/tool_output.h"

namespace {

int silent(const char*) { return 0; }

enum class Outcome { found, log_ended, nothing };

// The end of the data of the log being read: a trial that would start
// there or beyond can read nothing.
uint64_t data_end(LogScan* scan) {
    if (scan->log_file != nullptr && (scan->set == nullptr || scan->set->mode != LOG_SOURCE_SERVER ||
                                      scan->set->offline_open))
        return GetScanLogEndOffset(scan);
    return LogSetCurrentEnd(scan);
}

// The first data byte at or after `t`.
uint64_t trial_start(LogScan* scan, uint64_t t) {
    if (const DBFileState* h = LogScanReadingHeader(scan); h != nullptr && t < h->log_start + h->page_size)
        t = h->log_start + h->page_size;
    return LogScanDataPosition(scan, t);
}

// Everything the trials run with instead of the scan's own, put back in
// restore() or when the check ends early.
class TrialSetting {
public:
    explicit TrialSetting(LogScan* scan)
        : scan_(scan), error_(scan->parms.error_callback), handler_(scan->scanner->handler) {}
    ~TrialSetting() { restore(); }

    void begin() {
        LogScanner* s = scan_->scanner;
        scan_->parms.error_callback = silent;
        s->decoder->setErrorCallback(nullptr);
        s->steps->setError(nullptr);
        setHandler(&NullLogOpHandler);
        scan_->in_corruption_check = true;
        active_ = true;
        s->steps->beginCheck();
        s->tracker->beginCheck();
    }
    // The error callback back: the check's own messages go through it.
    void restoreErrors() {
        LogScanner* s = scan_->scanner;
        scan_->parms.error_callback = error_;
        s->decoder->setErrorCallback(error_);
        s->steps->setError(error_);
    }
    // The trials' definitions and connection records gone, the handler back.
    void restore() {
        if (!active_) return;
        active_ = false;
        LogScanner* s = scan_->scanner;
        restoreErrors();
        s->tracker->endCheck();
        s->steps->endCheck();
        setHandler(handler_);
        scan_->in_corruption_check = false;
    }
    const LogOpHandler* handler() const { return handler_; }

private:
    void setHandler(const LogOpHandler* handler) {
        LogScanner* s = scan_->scanner;
        s->handler = handler;
        s->steps->setHandler(handler);
        s->tracker->setHandler(handler);
    }

    LogScan* scan_;
    ToolMessageCallback error_;
    const LogOpHandler* handler_;
    bool active_ = false;
};

// The patch op that a repair would put in the damaged range: a NOP from
// format 38 on; before it an op that leaves the trigger state as the
// caller's handler has it at the damage.
const char* patch_kind(LogScan* scan, const LogOpHandler* handler) {
    if (LogHasCheckpointOffsets(scan->format_version)) return "NOP";
    int in_trigger = 0;
    LogScanner* s = scan->scanner;
    (void)LogScanTrapped([&] { in_trigger = handler->inTrigger(s->state); });
    return in_trigger ? "TB" : "TE";
}

// The op whose bytes begin at `at`, named after the check: its type, its
// table (as the log defined it, or "unknown") and its connection.
void report_suspect(LogScan* scan, uint64_t at) {
    LogScanner* s = scan->scanner;
    ToolMessageCallback error = scan->parms.error_callback;
    char text[LOG_OFFSET_TEXT_SIZE + 64];
    LogScanOffsetText(scan, at, text, sizeof text);
    ToolPrintf(error, "Suspect op starts at offset\t%1", static_cast<const char*>(text));
    LogOpInfo op;
    LogStatus status = LOG_STATUS_END;
    s->decoder->setErrorCallback(nullptr);
    (void)LogScanTrapped([&] {
        if (!s->source->seek(at)) return;
        s->source->beginOp();
        status = s->decoder->header(s->source, &op);
    });
    s->decoder->setErrorCallback(error);
    if (status != LOG_STATUS_OK) return;
    const char* name = LogOpName(op.op_byte);
    const LogDefinitions* defs = s->decoder->definitions();
    const LogTableDef* table = defs != nullptr ? defs->table(op.table_id) : nullptr;
    ToolPrintf(error, "Suspect op type is\t\t%1", name != nullptr ? name : "unknown");
    ToolPrintf(error, "Suspect op on table\t\t%1", table != nullptr ? static_cast<const char*>(table->name.text)
                                                                     : "unknown");
    ToolPrintf(error, "Suspect op on connection\t%1", static_cast<unsigned>(op.connection));
}

}  // namespace

bool LogScanCheckHeader(LogScan* scan, const LogOpInfo& op) {
    LogScanner* s = scan->scanner;
    LogScanner::Check& k = s->check;
    if (!scan->in_corruption_check) {
        if (k.connection_may_be_wrong && !(op.op_byte & LOG_OP_SAME_CONNECTION)) {
            k.connection_may_be_wrong = false;
            if (s->listing)
                ToolPrintf(scan->parms.message_callback, "The following ops ARE associated with the correct connection");
        }
        return true;
    }
    if (k.first) {
        k.first = false;
        k.first_op = op.offset;
        if (op.op_byte & LOG_OP_SAME_CONNECTION) k.connection_may_be_wrong = true;
    }
    // In damaged bytes an op names tables and connections the log never
    // had: such an op is no op. Every connection shares one stream in
    // single-stream mode, which keeps no record per connection.
    if (op.code != LOG_OP_CONNECT && op.connection != 0 && !(scan->parms.flags & 0x04) &&
        !s->tracker->hasRecord(op.connection))
        return false;
    if (!(op.op_byte & LOG_OP_SAME_TABLE) && op.table_id != 0 && op.table_id != -1 &&
        op.code != LOG_OP_DEFINE_TABLE && op.code != LOG_OP_DEFINE_PROC && op.code != LOG_OP_DEFINE_CLASS) {
        const LogDefinitions* defs = s->decoder->definitions();
        return defs != nullptr && defs->table(op.table_id) != nullptr;
    }
    return true;
}

void LogScanCheckCount(LogScan* scan, uint64_t bytes) {
    LogScanner::Check& k = scan->scanner->check;
    ++k.ops;
    k.bytes += bytes;
    scan->reader.op_length = 0;
    if (k.ops >= scan->parms.check_op_limit && k.bytes >= scan->parms.check_byte_limit)
        LogScanThrow(LOG_SCAN_CHECK_DONE);
}

int LogScanCheckCorruption(LogScan* scan) {
    LogScanner* s = scan->scanner;
    LogScanParms& p = scan->parms;
    LogScanner::Check& k = s->check;
    const uint64_t good_end = s->after_op;  // R
    // F: the last byte read when the damage showed. An op that is damaged
    // inside may be read past the start of the ops after it.
    const uint64_t read_to = s->source->offset();
    const uint64_t failed = read_to > good_end ? read_to - 1 : good_end;
    k.table = s->after_table;
    k.connection = s->after_connection;
    // The trials' connections are recorded in the scan's store, which the
    // real handler sets up.
    if (const int made = LogScanTrapped([&] { LogScanEnsureConnections(scan); }); made != 0) return made;

    TrialSetting setting(scan);
    if (const int begun = LogScanTrapped([&] { setting.begin(); }); begun != 0) return begun;
    Outcome outcome = Outcome::nothing;
    int failure = 0;
    uint64_t t = trial_start(scan, good_end + 1);
    for (;;) {
        // Past the data no trial can read an op: the rest of the log is
        // damage (and the check always ends).
        if (t >= data_end(scan) || !s->source->seek(t)) break;
        s->decoder->setCarried(k.table, k.connection);
        k.ops = 0;
        k.bytes = 0;
        k.first_op = UINT64_MAX;
        k.first = true;
        k.connection_may_be_wrong = false;
        int status = 0;
        if (const int raised = LogScanTrapped([&] { status = LogScanRunOps(scan); }); raised != 0) status = raised;
        if (status == LOG_SCAN_CHECK_DONE) {
            outcome = Outcome::found;
            break;
        }
        // The log's end, or the end of the pass's range, before the limits.
        if (status == LOG_SCAN_LOG_ENDED || status == LOG_SCAN_NO_MORE || status == LOG_SCAN_END_REACHED) {
            outcome = k.ops > 0 ? Outcome::log_ended : Outcome::nothing;
            break;
        }
        if (status != LOG_SCAN_CORRUPT && status != LOG_SCAN_NOT_OP_START) {
            failure = status;
            break;
        }
        t = trial_start(scan, t + 1);
    }
    setting.restore();
    s->decoder->setCarried(k.table, k.connection);
    if (failure != 0) return failure;

    ToolMessageCallback error = p.error_callback;
    char f_text[LOG_OFFSET_TEXT_SIZE + 64], r_text[LOG_OFFSET_TEXT_SIZE + 64], s_text[LOG_OFFSET_TEXT_SIZE + 64];
    LogScanOffsetText(scan, failed, f_text, sizeof f_text);
    LogScanOffsetText(scan, good_end, r_text, sizeof r_text);
    if (outcome == Outcome::nothing) {
        k.connection_may_be_wrong = false;
        ToolPrintf(error, "Entire log after %1 (or possibly %2) seems corrupt", static_cast<const char*>(f_text),
                   static_cast<const char*>(r_text));
    } else {
        if (outcome == Outcome::log_ended)
            ToolPrintf(error, "Warning: Only %1 ops and %2 bytes were recognized before the log ended", k.ops,
                       static_cast<unsigned long long>(k.bytes));
        const uint64_t good = k.first_op != UINT64_MAX ? k.first_op : t;
        LogScanOffsetText(scan, good - 1, s_text, sizeof s_text);
        const bool after_failure = good >= failed;
        ToolPrintf(error, "Corruption in log file was detected");
        ToolPrintf(error, "Patch from %1 to %2 using %3", after_failure ? f_text : r_text,
                   static_cast<const char*>(s_text), patch_kind(scan, setting.handler()));
    }
    if (scan->reader.skipped) {
        ToolPrintf(error, "Warning: page(s) were skipped in recovery");
        scan->reader.skipped = false;
    }
    if (outcome != Outcome::nothing && (k.first_op != UINT64_MAX ? k.first_op : t) < failed) {
        report_suspect(scan, good_end);
        s->decoder->setCarried(k.table, k.connection);
    }
    if (k.connection_may_be_wrong && s->listing)
        ToolPrintf(p.message_callback, "The following ops may be reported on the incorrect connection");
    // The pass goes on where the good ops begin; a damage found again at
    // once is searched past from there, never from before.
    if (!s->source->seek(t)) return LOG_SCAN_CORRUPT;
    s->after_op = t;
    s->last_op = t;
    scan->reader.op_length = 0;
    scan->reader.dump_used = 0;
    return LOG_SCAN_CHECK_DONE;
}

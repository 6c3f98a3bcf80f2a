// Running a log scan: a run's positioning pass up to its start and main
// pass to its end; the pass engine that restarts a pass in the next log and
// reports how a pass ended; the op loop (progress, beforeOp, the end checks,
// one op read and acted on, the abort callback); a replayed stretch of ops;
// and positioning by the log's checkpoint chain. Every pass runs under the
// error trap: what ends it is the status raised.
#include <cstdio>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "vostras/db_header.h"
#include "vostras/error_trap.h"
#include "vostras/logscan/log_reader.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/logscan/log_scanner.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tools_start.h"

namespace {

constexpr uint8_t kListing = 0x01;
constexpr uint8_t kCorruptionCheck = 0x08;
constexpr uint8_t kReplayCurrent = 0x20;  // replay definitions even when current
constexpr uint8_t kEndBound = 0x02;       // flags 2
constexpr uint8_t kAlternativeRead = 0x01;
// The time a positioning reports when it read no checkpoint.
constexpr uint32_t kNoCheckpointTime = 999218880u;

bool reading_online(const LogScan* scan) {
    return scan->set && scan->set->mode == LOG_SOURCE_SERVER && !scan->set->offline_open;
}

// The decoder reads the log being read in its format.
void take_format(LogScan* scan) {
    const DBFileState* h = LogScanReadingHeader(scan);
    if (h == nullptr) return;
    const uint32_t flag_word = (h->capabilities & DbCapBlock) ? h->capability_block[0] : 0;
    scan->scanner->decoder->setFormat(LogFormatOf(h->version, h->capabilities, flag_word));
}

[[noreturn]] void end_with(int status) { LogScanThrow(status); }

// What the listing and the corruption check take of an op read.
struct OpRead {
    uint8_t op_byte = 0;
    uint16_t connection = 0;
    int32_t table = 0;
    uint64_t bytes = 0;
};

// One op read and acted on: its header, the switch to its connection, its
// payload into the dictionary's images, its steps. An op the log holds only
// part of (the online log has not yet written the rest) is not acted on:
// the reader goes back to its start and the pass ends as at the log's end,
// so the next run reads it whole.
// 0, or the status that ends the pass when the op could not be read (the
// scanner's deeper failures are raised).
[[nodiscard]] int one_op(LogScan* scan, uint64_t at, OpRead* read = nullptr);

void replay(LogScan* scan, const LogOpInfo& op) {
    LogScanner* s = scan->scanner;
    // A replay reaches back to ops before it, once: one that points at
    // itself or beyond, or one met while replaying, would never end.
    if (s->replaying || op.a >= op.offset) LogScanCorrupt(scan);
    if (op.count == 1 && !scan->in_corruption_check && op.replay_fields && !(scan->parms.flags & kReplayCurrent)) {
        const uint8_t code = op.kind & 0x3F;
        const uint32_t id = static_cast<uint32_t>(op.number);
        if (code == LOG_OP_DEFINE_TABLE) {
            if (const SchemaTable* t = s->dict->findTable(id); t != nullptr && t->defined_at == op.a) return;
        } else if (code == LOG_OP_DEFINE_CLASS) {
            if (const SchemaClass* c = s->dict->findClass(id); c != nullptr && c->defined_at == op.a) return;
        }
    }
    struct Restore {
        LogScan* scan;
        int32_t table;
        uint16_t connection;
        uint64_t position;
        ~Restore() { scan->scanner->replaying = false; }
    } restore{scan, s->decoder->currentTable(), s->decoder->currentConnection(), op.end};
    s->replaying = true;
    if (!s->source->seek(op.a)) LogScanCorrupt(scan);
    for (uint32_t i = 0; i < op.count; ++i)
        if (const int status = one_op(scan, s->source->offset()); status != 0) end_with(status);
    if (!s->source->seek(restore.position)) LogScanCorrupt(scan);
    s->decoder->setCarried(restore.table, restore.connection);
    s->steps->setLastEnd(restore.position);
}

int one_op(LogScan* scan, uint64_t at, OpRead* read) {
    LogScanner* s = scan->scanner;
    LogOpInfo op;
    s->source->beginOp();
    // Whatever ends the op, its values and spilled streams go with it.
    struct EndOp {
        LogRowImages* images;
        bool done = false;
        ~EndOp() {
            if (!done) images->endOp(true);
        }
    } end_op{s->images};
    LogStatus status = s->decoder->header(s->source, &op);
    if (status == LOG_STATUS_OK) {
        if (!LogScanCheckHeader(scan, op)) return LOG_SCAN_CORRUPT;
        s->steps->beforeOp(op);
        status = s->decoder->payload(s->source, &op);
    }
    // Replayed ops lie before the replay: where they run out the log is
    // corrupt, not still being written.
    if (s->replaying && (status == LOG_STATUS_END || status == LOG_STATUS_CUT)) LogScanCorrupt(scan);
    switch (status) {
        case LOG_STATUS_OK:
            break;
        case LOG_STATUS_END:
            return LOG_SCAN_NO_MORE;
        case LOG_STATUS_CUT:
            (void)s->source->seek(at);
            return LOG_SCAN_NO_MORE;
        case LOG_STATUS_NO_MEMORY:
            return LOG_SCAN_NO_MEMORY;
        default:
            return LOG_SCAN_CORRUPT;
    }
    op.offset = at;
    if (read != nullptr) *read = OpRead{op.op_byte, op.connection, op.table_id, scan->reader.op_length};
    if (op.code == LOG_OP_REPLAY) replay(scan, op);
    else s->steps->apply(op);
    end_op.done = true;
    s->images->endOp();
    return 0;
}

// The exact end check: the op just read ended at `at`.
void exact_check(LogScan* scan, uint64_t at) {
    LogScanner* s = scan->scanner;
    uint64_t t = s->target;
    if (t == 0 || at == t) end_with(LOG_SCAN_END_REACHED);
    if (at < t) return;
    if (s->positioning && (s->target_is_checkpoint || s->target_is_log_start)) end_with(LOG_SCAN_END_REACHED);
    // A target on a page's edge, or the log's start, names the first data
    // byte that follows.
    t = LogScanDataPosition(scan, t);
    end_with(t == at ? LOG_SCAN_END_REACHED : LOG_SCAN_NOT_OP_START);
}

int pass(LogScan* scan, uint64_t target) {
    LogScanner* s = scan->scanner;
    const LogScanParms& p = scan->parms;
    s->target = target;
    for (;;) {
        take_format(scan);
        s->source->invalidate();
        // Where the pass begins counts as the end of a whole op: a first op
        // that is corrupt is searched past from there.
        s->after_op = s->source->offset();
        s->after_table = s->decoder->currentTable();
        s->after_connection = s->decoder->currentConnection();
        int status = LogScanTrapped([&] {
            s->handler->passStart(s->state, scan->set->offline_open ? 1 : 0, scan->format_version);
            end_with(LogScanRunOps(scan));
        });
        if (status == LOG_SCAN_PASS_RESTART) continue;
        if (status == LOG_SCAN_CORRUPT && (p.flags & kCorruptionCheck) && !scan->in_corruption_check) {
            status = LogScanCheckCorruption(scan);
            if (status == LOG_SCAN_CHECK_DONE) continue;
        }
        if ((status == LOG_SCAN_END_REACHED || status == LOG_SCAN_NO_MORE) && scan->log_change_note &&
            reading_online(scan)) {
            ToolPrintMessage(p.information_callback, LOG_MSG_ONLINE_LOG_REACHED);
            scan->log_change_note = false;
        }
        if (status == LOG_SCAN_CORRUPT) {
            char here[LOG_OFFSET_TEXT_SIZE + 64], last[LOG_OFFSET_TEXT_SIZE + 64];
            LogScanOffsetText(scan, LogCurrentOffset(scan), here, sizeof here);
            LogScanOffsetText(scan, s->last_op, last, sizeof last);
            ToolPrintMessage(p.error_callback, LOG_MSG_CORRUPT_AT, here, last);
        }
        if (status == LOG_SCAN_NOT_OP_START) {
            char t[LOG_OFFSET_TEXT_SIZE + 64];
            LogScanOffsetText(scan, target, t, sizeof t);
            ToolPrintMessage(p.error_callback, LOG_MSG_NOT_OP_START, t);
        }
        if (status != LOG_SCAN_OK && status != LOG_SCAN_CHECK_DONE) return status;
    }
}

// Statuses with which a log ran out before the target: the online log's end
// and, reading files, the last log ending between two ops.
bool log_ran_out(int status) { return status == LOG_SCAN_NO_MORE || status == LOG_SCAN_LOG_ENDED; }

int run(LogScan* scan, int32_t start_message_id, uint64_t start, bool has_end, uint64_t end) {
    LogScanner* s = scan->scanner;
    LogScanParms& p = scan->parms;
    const uint64_t here = LogCurrentOffset(scan);
    s->run_start = start != 0 ? start : here;
    s->run_end = has_end && end != UINT64_MAX && end != start ? end : LogSetCurrentEnd(scan);
    // An end the log set learnt earlier than where this run begins (an
    // online log that grew since) would stop the run after its first op as
    // at no op's start: the run goes to the log's end as it stands.
    if (!(has_end && end != UINT64_MAX && end != start) && s->run_end <= here) s->run_end = UINT64_MAX;
    if (p.progress_callback) {
        p.progress_callback(p.progress_data, 0, s->run_start, s->run_end);
        p.progress_callback(p.progress_data, 1, s->run_start, 0);
    }
    // The online log may have grown into the page read last.
    scan->reader.loaded = false;
    s->source->invalidate();
    if (scan->store != nullptr && scan->store_supplied) s->tracker->supplyStore(scan->store);
    s->listing = (p.flags & kListing) != 0;
    p.listing = s->listing ? 1 : 0;
    if (start != 0) {
        if (start_message_id > 0 && !p.quiet) {
            char t[LOG_OFFSET_TEXT_SIZE + 64];
            LogScanOffsetText(scan, start, t, sizeof t);
            ToolPrintMessage(p.message_callback, start_message_id, t);
        }
        s->handler->passKind(s->state, 1);
        s->positioning = true;
        s->tracker->setPositioning(true);
        const int status = pass(scan, start);
        if (s->listing && !p.quiet) ToolPrintf(p.message_callback, "Moving complete");
        if (log_ran_out(status)) {
            char t[LOG_OFFSET_TEXT_SIZE + 64];
            LogScanOffsetText(scan, start, t, sizeof t);
            ToolPrintMessage(p.error_callback, LOG_MSG_START_BEYOND_LOG, t);
            return LOG_SCAN_NOT_OP_START;
        }
        if (status != LOG_SCAN_OK && status != LOG_SCAN_END_REACHED) return status;
    }
    if (s->listing) LogScanListHeading(scan);
    s->handler->passKind(s->state, 0);
    s->positioning = false;
    s->tracker->setPositioning(false);
    int status = LOG_SCAN_OK;
    if (start == 0 || !has_end || end != start) status = pass(scan, s->run_end);
    if (status == LOG_SCAN_END_REACHED) status = LOG_SCAN_OK;
    if ((status == LOG_SCAN_OK || log_ran_out(status)) && (p.flags2 & kEndBound)) {
        const int refreshed = LogSetRefresh(scan);
        s->source->invalidate();
        if (refreshed != LOG_SCAN_OK) return refreshed;
        const uint64_t now = LogSetCurrentEnd(scan);
        if (now != UINT64_MAX && now > s->recorded_end) {
            s->recorded_end = now;
            status = LOG_SCAN_LOG_GONE;
        }
    }
    return status;
}

// The checkpoint chain from the header's last checkpoint back to the first
// at or before `target` that no open transaction reaches back before: the
// reader stands after it (or at the log's first op). The time of the last
// checkpoint read, kNoCheckpointTime when none was.
void walk_checkpoints(LogScan* scan, uint64_t target, uint32_t* time) {
    LogScanner* s = scan->scanner;
    const DBFileState* h = LogScanReadingHeader(scan);
    uint64_t k = h != nullptr ? h->last_checkpoint : 0;
    if (k == UINT64_MAX) k = 0;
    bool first = true;
    for (;;) {
        if (k == 0) {
            LogRestartReader(scan);
            s->source->invalidate();
            return;
        }
        if (!s->source->seek(k)) LogScanCorrupt(scan);
        LogOpInfo op;
        s->source->beginOp();
        LogStatus status = s->decoder->header(s->source, &op);
        if (status == LOG_STATUS_OK && op.code == LOG_OP_CHECKPOINT) status = s->decoder->payload(s->source, &op);
        if (status != LOG_STATUS_OK || op.code != LOG_OP_CHECKPOINT) {
            if (status == LOG_STATUS_NO_MEMORY) end_with(LOG_SCAN_NO_MEMORY);
            ToolPrintMessage(scan->parms.error_callback, LOG_MSG_NOT_A_CHECKPOINT);
            const uint64_t at = s->source->offset();
            ToolPrintMessage(scan->parms.error_callback, LOG_MSG_AT_OFFSET,
                             static_cast<unsigned long long>(at ? at - 1 : 0));
            end_with(LOG_SCAN_NOT_OP_START);
        }
        *time = op.time;
        const uint64_t previous = op.a, oldest = op.b;
        if (k > target) {
            k = previous < k ? previous : 0;
            continue;
        }
        if (k == target) s->target_is_checkpoint = true;
        if (first) {
            first = false;
            if (oldest < k) {
                target = oldest;
                k = previous < k ? previous : 0;
                continue;
            }
        }
        return;
    }
}

}  // namespace

int LogScanRunOps(LogScan* scan) {
    LogScanner* s = scan->scanner;
    const LogScanParms& p = scan->parms;
    const bool simple = p.positioning_mode != 0;
    const bool end_bound = (p.flags2 & kEndBound) != 0;
    for (;;) {
        const uint64_t at = s->source->offset();
        if (p.progress_callback) p.progress_callback(p.progress_data, 1, at, 0);
        s->handler->beforeOp(s->state, at, scan);
        if (s->positioning && simple && at >= s->target) end_with(LOG_SCAN_END_REACHED);
        if (end_bound && at >= s->recorded_end) end_with(LOG_SCAN_END_REACHED);
        s->last_op = at;
        OpRead read;
        if (const int status = one_op(scan, at, &read); status != 0) return status;
        if (scan->in_corruption_check) LogScanCheckCount(scan, read.bytes);
        else if (s->listing) LogScanListOp(scan, at, read.op_byte, read.connection, read.table, read.bytes);
        const uint64_t after = s->source->offset();
        if (simple) {
            if (!s->positioning && after >= s->target) end_with(LOG_SCAN_END_REACHED);
        } else {
            exact_check(scan, after);
        }
        if (p.abort_callback && p.abort_callback(p.abort_data)) end_with(LOG_SCAN_ABORTED);
        s->after_op = after;
        s->after_table = s->decoder->currentTable();
        s->after_connection = s->decoder->currentConnection();
    }
}

uint64_t LogScanDataPosition(LogScan* scan, uint64_t t) {
    const DBFileState* h = LogScanReadingHeader(scan);
    if (h == nullptr) return t;
    const uint64_t start = h->log_start;
    const uint32_t size = h->page_size;
    const uint32_t first = h->support != nullptr ? h->support->getPageHeaderSize() : LOG_PAGE_HEADER_SIZE;
    if (t == start) t += size;
    if (t >= start && size != 0) {
        const uint64_t in_page = (t - start) % size;
        if (in_page >= size - h->checksum_size) t += size - in_page + first;
        else if (in_page < first) t += first - in_page;
    }
    return t;
}

const DBFileState* LogScanReadingHeader(LogScan* scan) {
    if (reading_online(scan)) return GetOnlineLogState(scan);
    return scan->log_file ? &scan->log_file->state : nullptr;
}

void LogScanCorrupt(LogScan* scan) {
    const uint64_t at = scan->scanner->source->offset();
    ToolPrintMessage(scan->parms.error_callback, TOOL_MSG_LOG_CORRUPT);
    ToolPrintMessage(scan->parms.error_callback, LOG_MSG_AT_OFFSET, static_cast<unsigned long long>(at ? at - 1 : 0));
    end_with(LOG_SCAN_CORRUPT);
}

void LogScanOffsetText(LogScan* scan, uint64_t offset, char* text, size_t size) {
    if (offset == UINT64_MAX) {
        text[0] = '\0';
        if (ToolMessages() == nullptr || ut_msg_get_text(ToolMessages(), LOG_MSG_NO_OFFSET, text, size) == 0)
            snprintf(text, size, "%s", "none");
        return;
    }
    char t[LOG_OFFSET_TEXT_SIZE];
    FormatLogOffset(offset, t, &scan->scanner->offset_format);
    snprintf(text, size, "%s", t);
}

void LogScanEnsureConnections(LogScan* scan) {
    LogScanner* s = scan->scanner;
    if (scan->store != nullptr && scan->store_supplied) s->tracker->supplyStore(scan->store);
    s->tracker->ensureTable();
}

int LogScanRun(LogScan* scan, int32_t start_message_id, const uint64_t* start, const uint64_t* end) {
    int status = LOG_SCAN_OK;
    const int raised = LogScanTrapped([&] {
        status = run(scan, start_message_id, start != nullptr ? *start : 0, end != nullptr,
                     end != nullptr ? *end : UINT64_MAX);
    });
    return raised != 0 ? raised : status;
}

int LogScanSetPosition(LogScan* scan, uint64_t* offset) {
    LogScanner* s = scan->scanner;
    LogScanParms& p = scan->parms;
    const uint64_t wanted = *offset;
    const bool walk = LogHasReplayFields(scan->format_version) && wanted != 0 && wanted != UINT64_MAX;
    // All ones positions as 0 does: at the first op.
    s->run_start = wanted == UINT64_MAX ? 0 : wanted;
    s->target_is_checkpoint = false;
    s->target_is_log_start = false;
    uint32_t time = kNoCheckpointTime;
    const uint8_t flags2 = p.flags2;
    p.flags2 &= static_cast<uint8_t>(~kAlternativeRead);
    const int raised = LogScanTrapped([&] {
        if (walk) LogScanEnsureConnections(scan);
        uint64_t snapped = 0;
        const bool snap = p.log_source_mode != LOG_SOURCE_FILE;
        if (!LogSetOpenForOffset(scan, &s->run_start, snap ? &snapped : nullptr)) end_with(LOG_SCAN_NOT_OP_START);
        const uint64_t target = snap && s->run_start != 0 ? snapped : s->run_start;
        take_format(scan);
        s->source->invalidate();
        const DBFileState* h = LogScanReadingHeader(scan);
        if (h != nullptr && scan->reader.page_capacity < h->page_size) {
            uint8_t* page = static_cast<uint8_t*>(ut_try_alloc(h->page_size));
            if (page == nullptr) {
                ToolReportAllocFailure(h->page_size, p.error_callback);
                end_with(LOG_SCAN_NOT_OP_START);
            }
            ut_free(scan->reader.page);
            scan->reader.page = page;
            scan->reader.page_capacity = h->page_size;
        }
        if (h != nullptr && target == h->log_start) s->target_is_log_start = true;
        if (walk) walk_checkpoints(scan, target, &time);
    });
    p.flags2 = flags2;
    int status = raised == 0 ? LOG_SCAN_OK : LOG_SCAN_NOT_OP_START;
    if (walk && LogScanTrapped([&] { s->handler->timestamp(s->state, time); }) != 0) status = LOG_SCAN_NOT_OP_START;
    *offset = s->run_start;
    return status;
}

// Making and ending a log scan: the parameters copied (the table list cut
// into entries from a private copy), the handler chosen, the logs opened,
// the activity line written, the dictionary, decoder and connection
// tracking made, the handler opened and begun; and at the end the open
// connections ended or dropped, the handler's end and close, and every
// piece freed. Every handler call runs under the error trap, so a handler
// that raises a status fails the step as the scanner's own errors do.
#include <cstring>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/activity_log.h"
#include "vostras/db_header.h"
#include "vostras/error_trap.h"
#include "vostras/logscan/log_reader.h"
#include "vostras/logscan/log_scanner.h"
#include "vostras/logscan/log_to_sql.h"
#include "vostras/logscan/online_log.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"

namespace {

constexpr int kFailed = LOG_SCAN_FAILED;
constexpr int kNoMemory = LOG_SCAN_NO_MEMORY;
constexpr uint8_t kListing = 0x01;
constexpr uint8_t kDiscardRollbacks = LOG_FLAGS_DISCARD_ROLLBACKS;
constexpr uint8_t kSingleStream = 0x04;
constexpr uint8_t kStatisticsOff = 0xC0;  // either trigger-comment bit: no store statistics
constexpr uint8_t kEndBound = 0x02;       // flags 2

// The table list: entries cut at commas, an entry with a dot being owner and
// table. The caller's text is left as it is.
bool cut_table_list(LogScanner* s, const char* text, ToolMessageCallback error) {
    const size_t length = strlen(text);
    s->table_text = static_cast<char*>(ut_try_alloc(length + 1));
    if (s->table_text == nullptr) {
        ToolReportAllocFailure(length + 1, error);
        return false;
    }
    memcpy(s->table_text, text, length + 1);
    uint32_t entries = 1;
    for (const char* p = text; *p; ++p) entries += *p == ',';
    s->table_entries = static_cast<LogTableListEntry*>(ut_try_alloc(sizeof(LogTableListEntry) * entries));
    if (s->table_entries == nullptr) {
        ToolReportAllocFailure(sizeof(LogTableListEntry) * entries, error);
        return false;
    }
    uint32_t n = 0;
    for (char* entry = s->table_text; entry != nullptr;) {
        char* comma = strchr(entry, ',');
        if (comma != nullptr) *comma = '\0';
        char* dot = strchr(entry, '.');
        LogTableListEntry e{nullptr, entry};
        if (dot != nullptr) {
            *dot = '\0';
            e.owner = entry;
            e.name = dot + 1;
        }
        s->table_entries[n++] = e;
        entry = comma != nullptr ? comma + 1 : nullptr;
    }
    s->tables.entries = s->table_entries;
    s->tables.count = n;
    return true;
}

bool take_users(LogScanner* s, const LogUserNode* list, ToolMessageCallback error) {
    uint32_t n = 0;
    for (const LogUserNode* u = list; u != nullptr; u = u->next) ++n;
    if (n == 0) return true;
    s->users = static_cast<const char**>(ut_try_alloc(sizeof(char*) * n));
    if (s->users == nullptr) {
        ToolReportAllocFailure(sizeof(char*) * n, error);
        return false;
    }
    for (const LogUserNode* u = list; u != nullptr; u = u->next) s->users[s->user_count++] = u->name ? u->name : "";
    return true;
}

// A table list or a publication filter ask for the log-to-SQL translator's
// table handler, the data selector for its data handler; otherwise the
// caller's table serves.
const LogOpHandler* choose_handler(const LogScanParms& p, const LogTableList& tables) {
    if (tables.count > 0 || p.publication_filter != nullptr) return &LogToSQLTableHandler;
    if (p.data_handler != 0) return &LogToSQLDataHandler;
    return p.handler;
}

// Everything of the scan but the handler, in the order it was made.
void free_scan(LogScan* scan) {
    if (LogScanner* s = scan->scanner) {
        delete s->steps;
        if (s->images) s->images->endOp(true);
        if (s->tracker) s->tracker->dropAll();
        delete s->images;
        delete s->tracker;
        delete s->decoder;
        delete s->source;
        SchemaDict::free(s->dict);
        ut_free(s->table_text);
        ut_free(s->table_entries);
        ut_free(s->users);
        ut_free(s->dump);
        ut_free(s->dump_text);
        delete s;
        scan->scanner = nullptr;
    }
    scan->reader.dump = nullptr;
    if (scan->set || scan->log_file) LogSetClose(scan);
    delete scan->online;
    scan->online = nullptr;
    ut_free(scan->key);
    ut_free(scan->current_file);
    scan->~LogScan();
    ut_free(scan);
}

// The pieces the decoding needs, made after the logs are open.
int make_decoding(LogScan* scan) {
    LogScanner* s = scan->scanner;
    const LogScanParms& p = scan->parms;
    s->dict = SchemaDict::create(p.error_callback);
    if (s->dict == nullptr) return kFailed;
    s->source = new LogScanSource(scan);
    const DBFileState* h = LogScanReadingHeader(scan);
    const uint32_t flag_word = (h->capabilities & DbCapBlock) ? h->capability_block[0] : 0;
    s->decoder = new (std::nothrow) LogDecoder(LogFormatOf(h->version, h->capabilities, flag_word),
                                               p.error_callback, nullptr);
    LogValueOptions values;
    values.raw = p.raw_values != 0;
    values.timestamp_picture = p.timestamp_picture;
    values.time_picture = p.time_picture;
    values.date_picture = p.date_picture;
    values.long_value_threshold = scan->long_value_threshold;
    values.keep_long = (p.keep_long_flag & 1) != 0;
    values.spill = (p.spill_flag & 1) != 0;
    values.info = p.information_callback;
    values.quiet = p.quiet != 0;
    s->images = new LogRowImages(s->dict, values);
    if (!s->source || !s->decoder || !s->images) return kNoMemory;
    s->decoder->setSink(s->images);
    return LOG_SCAN_OK;
}

// The connection tracking and the op steps, which call the opened handler.
int make_tracking(LogScan* scan) {
    LogScanner* s = scan->scanner;
    const LogScanParms& p = scan->parms;
    LogTrackerSetup t;
    t.handler = s->handler;
    t.state = s->state;
    t.error = p.error_callback;
    t.info = p.information_callback;
    t.quiet = p.quiet != 0;
    t.store_statistics = (p.flags & kStatisticsOff) == 0 && p.quiet == 0;
    // Without trigger comments what a trigger did is left out: applying the
    // statements fires the trigger again.
    t.store_skip_mode = (p.flags & kStatisticsOff) == 0;
    t.single_stream = (p.flags & kSingleStream) != 0;
    if (p.temp_store_option != 0) t.store_cache_bytes = p.temp_store_option;
    t.discard_rollbacks = (p.flags & kDiscardRollbacks) != 0;
    if (s->user_count > 0) {
        t.users = s->users;
        t.user_count = s->user_count;
        t.include_users = p.user_list_mode == 1;
    }
    s->tracker = new LogConnectionTracker(t);
    s->steps = new LogOpSteps(s->tracker, s->handler, s->state, p.error_callback, t.single_stream);
    if (!s->tracker || !s->steps) return kNoMemory;
    if (p.confirm_limit_flag) s->tracker->setConfirmLimit(p.confirm_limit);
    s->images->attach(s->decoder, s->tracker);
    LogStepsScan steps;
    steps.dict = s->dict;
    steps.images = s->images;
    steps.decoder = s->decoder;
    steps.tables = s->tables.count > 0 ? &s->tables : nullptr;
    steps.resolve = static_cast<const LogResolveTables*>(p.resolve_object);
    steps.procedure_option = p.procedure_option;
    steps.date_picture = p.date_picture;
    steps.source_mode = p.log_source_mode;
    steps.in_corruption_check = &scan->in_corruption_check;
    s->steps->attach(steps);
    return LOG_SCAN_OK;
}

// The user filter's listing lines.
void list_users(LogScan* scan) {
    const LogScanParms& p = scan->parms;
    const LogScanner* s = scan->scanner;
    if (!(p.flags & kListing) || p.quiet) return;
    if (s->user_count == 0) {
        ToolPrintf(p.message_callback, "Logging for all users");
        return;
    }
    ToolPrintf(p.message_callback, p.user_list_mode == 1 ? "include users:" : "exclude users:");
    for (uint32_t i = 0; i < s->user_count; ++i) ToolPrintf(p.message_callback, "%1", s->users[i]);
}

int open_scan(LogScan* scan, LogScanParms* caller) {
    LogScanner* s = scan->scanner;
    LogScanParms& p = scan->parms;
    // The activity line of a scan over an auditing database's logs.
    const DBFileState* h = LogScanReadingHeader(scan);
    if (p.activity_text && (h->capabilities & DbCapAuditing) && !scan->activity_written) {
        int written = 1;
        if (p.log_source_mode == LOG_SOURCE_SERVER) written = scan->online->writeAudit(scan, p.activity_text);
        else if (!scan->accept_any_database) written = AppendActivityLog(p.activity_text, p.database_file);
        if (!written) {
            ToolPrintMessage(p.error_callback, TOOL_MSG_AUDIT_FAILED);
            return kFailed;
        }
        scan->activity_written = true;
    }
    if (const int made = make_decoding(scan); made != LOG_SCAN_OK) return made;
    p.version = caller->version = h->version;
    p.log_start = caller->log_start = h->log_start;
    p.page_size = caller->page_size = h->page_size;
    s->offset_format.hexadecimal = static_cast<uint8_t>(p.offset_hexadecimal != 0);
    s->offset_format.relative = static_cast<uint8_t>(p.offset_relative != 0);
    s->offset_format.split = static_cast<uint8_t>(p.offset_split != 0);
    s->offset_format.base = h->log_start;
    s->offset_format.divisor = h->page_size;
    s->run_start = h->log_start;
    s->run_end = 0;
    if (p.flags2 & kEndBound) s->recorded_end = LogSetCurrentEnd(scan);
    int status = LogScanTrapped([&] {
        s->state = s->handler->open(&p, s->dict, scan->verify_threshold, scan->charset);
        s->handler_open = s->state != nullptr;
    });
    if (status == LOG_SCAN_OK && !s->handler_open) status = kFailed;
    if (status != LOG_SCAN_OK) return status;
    if (const int made = make_tracking(scan); made != LOG_SCAN_OK) return made;
    list_users(scan);
    int begun = 0;
    status = LogScanTrapped([&] { begun = s->handler->begin(s->state, h->log_start); });
    if (status == LOG_SCAN_OK && !begun) status = kFailed;
    return status;
}

}  // namespace

void* LogScanner::operator new(size_t size) noexcept { return ut_try_alloc(size); }
void LogScanner::operator delete(void* block) { ut_free(block); }

LogScan* LogScanOpen(LogScanParms* parms, uint16_t* status) { return LogScanOpenWith(parms, status, nullptr); }

LogScan* LogScanOpenWith(LogScanParms* parms, uint16_t* status, LogOnlineSide* online) {
    *status = kNoMemory;
    void* block = ut_try_alloc(sizeof(LogScan));
    if (block == nullptr) {
        delete online;
        return nullptr;
    }
    LogScan* scan = new (block) LogScan();
    scan->online = online;
    scan->scanner = new LogScanner();
    if (scan->scanner == nullptr) {
        free_scan(scan);
        return nullptr;
    }
    LogScanner* s = scan->scanner;
    scan->parms = *parms;
    LogScanParms& p = scan->parms;
    ToolMessageCallback err = p.error_callback;
    if ((p.flags & kListing) && p.dump_length > 0) {
        s->dump = static_cast<uint8_t*>(ut_try_alloc(static_cast<size_t>(p.dump_length) + 1));
        s->dump_text = static_cast<char*>(ut_try_alloc(3 * static_cast<size_t>(p.dump_length) + 100));
        if (s->dump == nullptr || s->dump_text == nullptr) {
            free_scan(scan);
            return nullptr;
        }
        scan->reader.dump = s->dump;
        scan->reader.dump_length = p.dump_length;
    }
    // The scan keeps its own copy of the list; the caller's text may be
    // read-only.
    p.table_list = nullptr;
    if (parms->table_list != nullptr && !cut_table_list(s, parms->table_list, err)) {
        free_scan(scan);
        return nullptr;
    }
    if (!take_users(s, p.user_list, err)) {
        free_scan(scan);
        return nullptr;
    }
    s->handler = choose_handler(p, s->tables);
    if (s->handler == nullptr || p.log_source_mode > LOG_SOURCE_FILE) {
        *status = kFailed;
        free_scan(scan);
        return nullptr;
    }
    scan->accept_any_database = p.log_source_mode == LOG_SOURCE_FILE && p.offline_log_directory != nullptr &&
                                p.database_file == nullptr;
    scan->long_value_threshold = p.long_value_threshold;
    // The key every log file is opened with (the online side takes the
    // connection string's when none is given).
    if (p.encryption_key != nullptr) {
        scan->key = ToolStrdup(p.encryption_key, err);
        if (scan->key == nullptr) {
            free_scan(scan);
            return nullptr;
        }
    }
    if (p.log_source_mode == LOG_SOURCE_SERVER && scan->online == nullptr) {
        scan->online = NewOwnOnlineSide();
        if (scan->online == nullptr) {
            free_scan(scan);
            return nullptr;
        }
    }
    int opened = LogSetOpen(scan);
    if (opened == LOG_SCAN_OK && LogScanReadingHeader(scan) == nullptr) opened = kFailed;
    // A log file whose end could not be found (not even its header page)
    // is no log to scan: read as empty it would end a run as if all of it
    // had been read.
    if (opened == LOG_SCAN_OK && scan->log_file != nullptr && scan->log_file->page_count == 0 &&
        !scan->accept_any_database) {
        ToolPrintMessage(err, TOOL_MSG_LOG_CORRUPT);
        opened = kFailed;
    }
    if (opened != LOG_SCAN_OK) {
        // A log that changed under the open is worth another open; the
        // caller decides.
        *status = static_cast<uint16_t>(opened == kNoMemory || opened == LOG_SCAN_LOG_GONE ? opened : kFailed);
        free_scan(scan);
        return nullptr;
    }
    // A caller that keeps its threshold has it applied after the database's.
    if (p.keep_threshold != 0) scan->long_value_threshold = p.long_value_threshold;
    const int result = open_scan(scan, parms);
    if (result != LOG_SCAN_OK) {
        if (s->handler_open) (void)LogScanTrapped([&] { s->handler->close(s->state); });
        *status = static_cast<uint16_t>(result == kNoMemory ? kNoMemory : kFailed);
        free_scan(scan);
        return nullptr;
    }
    *status = LOG_SCAN_OK;
    return scan;
}

namespace {

// The position the handler's end hears of.
uint64_t end_position(LogScan* scan) {
    const uint64_t at = LogCurrentOffset(scan);
    const LogScanner* s = scan->scanner;
    if ((scan->parms.flags2 & kEndBound) && at > s->recorded_end) return s->recorded_end;
    return at;
}

}  // namespace

int LogScanReportEnd(LogScan* scan, int status) {
    LogScanner* s = scan->scanner;
    int ended = 0;
    const int raised = LogScanTrapped([&] { ended = s->handler->end(s->state, end_position(scan), status == 0); });
    if (raised != 0) return raised;
    return ended ? status : kFailed;
}

int LogScanResolveTables(LogScan* scan, int status) {
    LogScanner* s = scan->scanner;
    int resolved = 0;
    const int raised = LogScanTrapped([&] {
        resolved = s->handler->resolveTables(s->state, static_cast<const LogResolveTables*>(scan->parms.resolve_object));
    });
    if (raised != 0) return raised;
    return resolved ? status : kFailed;
}

int LogScanClose(LogScan* scan, int status, int report_position) {
    if (scan == nullptr) return status;
    LogScanner* s = scan->scanner;
    s->images->endOp(true);
    if (status == LOG_SCAN_NOT_CLOSED || status == LOG_SCAN_ABORTED) {
        s->tracker->dropAll();
    } else {
        if (status == 249 || status == LOG_SCAN_END_REACHED || status == LOG_SCAN_LOG_ENDED ||
            status == LOG_SCAN_LOG_GONE || status == LOG_SCAN_NO_MORE)
            status = LOG_SCAN_OK;
        const int raised = LogScanTrapped([&] { s->steps->endAll(); });
        if (raised != 0) {
            s->tracker->dropAll();
            if (status == LOG_SCAN_OK) status = raised;
        }
    }
    int ended = 0;
    const uint64_t position = report_position ? end_position(scan) : UINT64_MAX;
    const int raised = LogScanTrapped([&] { ended = s->handler->end(s->state, position, status == 0); });
    if (raised != 0) {
        if (status == LOG_SCAN_OK) status = raised;
    } else if (!ended) {
        status = kFailed;
    }
    (void)LogScanTrapped([&] { s->handler->close(s->state); });
    free_scan(scan);
    return status;
}

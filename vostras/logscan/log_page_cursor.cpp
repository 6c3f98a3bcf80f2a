// The scan's page reader: op bytes read across pages, and from one log to the
// next; the 64-bit offset of where it stands. A page that fails its check or
// is not the page asked for is corruption, never bytes to decode.
#include <algorithm>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/logscan/log_format.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/tool_common.h"
#include "vostras/tool_text.h"

namespace {

bool reading_online(const LogScan* scan) {
    return scan->set && scan->set->mode == LOG_SOURCE_SERVER && !scan->set->offline_open;
}

const DBFileState* reading_state(LogScan* scan) {
    if (reading_online(scan)) return scan->online ? scan->online->state(scan) : nullptr;
    return scan->log_file ? &scan->log_file->state : nullptr;
}

const DBFileState* reading_state(const LogScan* scan) { return reading_state(const_cast<LogScan*>(scan)); }

uint32_t first_data_byte(const DBFileState* s) {
    return s && s->support ? s->support->getPageHeaderSize() : LOG_PAGE_HEADER_SIZE;
}

[[noreturn]] void corrupt_page(LogScan* scan) {
    LogPageCursor& r = scan->reader;
    r.skipped = true;
    const uint64_t at = LogCurrentOffset(scan);
    const unsigned long long before = at ? at - 1 : 0;
    ToolPrintMessage(scan->parms.error_callback, TOOL_MSG_LOG_CORRUPT);
    ToolPrintMessage(scan->parms.error_callback, LOG_MSG_AT_OFFSET, before);
    LogScanThrow(LOG_SCAN_CORRUPT);
}

// Moves from a used-up offline log to the next one. Raises in every case
// but the next log having no page (false: the read ends).
[[noreturn]] void move_on(LogScan* scan, bool first_byte) {
    LogPageCursor& r = scan->reader;
    const LogScanParms& p = scan->parms;
    if (!p.quiet && !scan->in_corruption_check) {
        char text[UINT64_TEXT_SIZE];
        FormatUInt64(r.last_end, text);
        ToolPrintMessage(p.information_callback, LOG_MSG_LOG_END_REACHED, text);
    }
    // A corruption check's trials end with the log they began in: the
    // pass, not a trial, moves on to the next one.
    if ((scan->set->mode == LOG_SOURCE_FILE && !scan->accept_any_database) || scan->in_corruption_check)
        LogScanThrow(first_byte ? LOG_SCAN_LOG_ENDED : LOG_SCAN_CORRUPT);
    if (!LogSetMoveOn(scan, r.last_end)) {
        if (scan->set->mode == LOG_SOURCE_FILE) LogScanThrow(first_byte ? LOG_SCAN_NO_MORE : LOG_SCAN_CORRUPT);
        LogScanThrow(LOG_SCAN_FAILED);
    }
    LogScanThrow(first_byte ? LOG_SCAN_PASS_RESTART : LOG_SCAN_CORRUPT);
}

// Loads the page the reader stands on: true when loaded, false when the
// read ends (the online log has no such page yet).
bool load(LogScan* scan, bool first_byte) {
    LogPageCursor& r = scan->reader;
    const DBFileState* s = reading_state(scan);
    if (!s) return false;
    const uint32_t page_size = s->page_size;
    if (r.page_capacity < page_size) {
        uint8_t* grown = static_cast<uint8_t*>(ut_try_alloc(page_size));
        if (!grown) LogScanThrow(LOG_SCAN_NO_MEMORY);
        ut_free(r.page);
        r.page = grown;
        r.page_capacity = page_size;
    }
    const uint32_t index = r.counter - LOG_PAGE_WORD;
    if (reading_online(scan)) {
        switch (scan->online->readPage(scan, r.page, index, page_size)) {
            case 1: break;
            case 3: return false;
            case 2: LogScanThrow(LOG_SCAN_LOG_GONE);
            case 4: LogScanThrow(LOG_SCAN_ALT_READ_DONE);
            default: LogScanThrow(LOG_SCAN_FAILED);
        }
    } else if (!ReadScanLogPage(scan, r.page, index)) {
        if (scan->log_change_note && scan->set->offline_open && scan->current_file)
            ToolPrintMessage(scan->parms.information_callback, LOG_MSG_LOG_CHANGE, scan->current_file);
        move_on(scan, first_byte);
    }
    DBFileState* state = const_cast<DBFileState*>(s);
    const int checked = state->support->finishRead(state, r.page, index, 0);
    const uint32_t data_end = state->support->getFreeOffset(r.page);
    const uint32_t header = first_data_byte(s);
    if (!checked || state->support->getPageWord(r.page) != r.counter || data_end > page_size - s->checksum_size ||
        data_end < header)
        corrupt_page(scan);
    r.data_end = data_end;
    r.loaded = true;
    return true;
}

}  // namespace

void LogRestartReader(LogScan* scan) {
    LogPageCursor& r = scan->reader;
    r.loaded = false;
    r.counter = LOG_PAGE_WORD + 1;
    r.position = first_data_byte(reading_state(scan));
    r.data_end = 0;
}

uint64_t LogCurrentOffset(const LogScan* scan) {
    const DBFileState* s = reading_state(scan);
    if (!s) return 0;
    const LogPageCursor& r = scan->reader;
    return LogOffset(s->log_start, r.counter, s->page_size_log2, r.position);
}

int LogSeek(LogScan* scan, uint64_t offset) {
    if (offset == UINT64_MAX) return 0;
    if (offset == 0) {
        LogRestartReader(scan);
        return 1;
    }
    const DBFileState* s = reading_state(scan);
    if (!s || offset < s->log_start) return 0;
    const uint64_t relative = offset - s->log_start;
    const uint64_t index = relative >> s->page_size_log2;
    if (index == 0 || index > 0x0FFFFFFFu) return 0;
    LogPageCursor& r = scan->reader;
    // A page of a log file stays as it was read; the online log's last page
    // may have grown and is read again.
    const uint32_t counter = LOG_PAGE_WORD + static_cast<uint32_t>(index);
    if (r.counter != counter || reading_online(scan)) r.loaded = false;
    r.counter = counter;
    r.position = static_cast<uint32_t>(relative & ((uint64_t{1} << s->page_size_log2) - 1));
    return 1;
}

int LogReadBytes(LogScan* scan, void* out, size_t n, bool op_start) {
    LogPageCursor& r = scan->reader;
    uint8_t* to = static_cast<uint8_t*>(out);
    if (op_start) {
        r.op_length = 0;
        r.dump_used = 0;
    }
    size_t done = 0;
    while (done < n) {
        if (!r.loaded && !load(scan, op_start && done == 0)) return 0;
        if (r.position < r.data_end) {
            const size_t take = std::min<size_t>(n - done, r.data_end - r.position);
            if (to != nullptr) memcpy(to + done, r.page + r.position, take);
            if (r.dump && r.dump_used < r.dump_length) {
                const size_t keep = std::min<size_t>(take, r.dump_length - r.dump_used);
                memcpy(r.dump + r.dump_used, r.page + r.position, keep);
                r.dump_used += static_cast<uint32_t>(keep);
            }
            r.op_length += take;
            r.position += static_cast<uint32_t>(take);
            done += take;
            continue;
        }
        const DBFileState* s = reading_state(scan);
        if (reading_online(scan) && s && r.data_end < s->page_size - s->checksum_size) {
            // The page is not full: the log may still grow into it.
            r.loaded = false;
            return 0;
        }
        ++r.counter;
        r.position = first_data_byte(s);
        r.loaded = false;
    }
    r.last_end = LogCurrentOffset(scan);
    return 1;
}

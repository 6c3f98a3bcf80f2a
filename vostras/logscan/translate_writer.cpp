// The translation's script file, its writer and its progress reports.
#include "vostras/logscan/translate_writer.h"

#include <cerrno>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/unix/ut_sys.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/logscan/log_to_sql.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tools_start.h"

// ---- The file ----

TranslateOutput::~TranslateOutput() {
    // Bytes still buffered are dropped here; only close() flushes them and reports the result.
    // close() also sets fd_ to -1, so the descriptor is not closed twice.
    if (fd_ >= 0) ut_close(fd_);
    ut_free(buffer_);
}

bool TranslateOutput::attach(int fd, size_t buffer_size) {
    // The descriptor is taken over before the allocation, so the destructor closes it even when
    // attach fails.
    fd_ = fd;
    buffer_ = static_cast<char*>(ut_try_alloc(buffer_size));
    if (buffer_ == nullptr) return false;
    capacity_ = buffer_size;
    return true;
}

bool TranslateOutput::write_out(const void* bytes, size_t length) {
    // The first error sticks: every later put, flush or restart fails at once, and error_ still
    // holds the original cause for the report.
    if (error_ != 0) return false;
    if (length == 0) return true;
    const ssize_t n = ut_write_all(fd_, bytes, length);
    if (n < 0 || static_cast<size_t>(n) != length) {
        // A write of fewer bytes than asked without an error is a full
        // disk or a file size limit all the same.
        error_ = n < 0 && errno != 0 ? errno : ENOSPC;
        return false;
    }
    return true;
}

bool TranslateOutput::put(const void* bytes, size_t length) {
    if (error_ != 0) return false;
    // used_ never exceeds capacity_, so the subtraction cannot wrap. The buffered bytes go out
    // first to keep the order. With a capacity of 100 and 90 used, a piece of 20 flushes the 90
    // and is then buffered, while a piece of 100 or more is written directly.
    if (length > capacity_ - used_) {
        if (!flush()) return false;
        if (length >= capacity_) return write_out(bytes, length);
    }
    memcpy(buffer_ + used_, bytes, length);
    used_ += length;
    return true;
}

bool TranslateOutput::put(const char* text) { return put(text, strlen(text)); }

bool TranslateOutput::flush() {
    const size_t n = used_;
    // Emptied before the write, so a failed flush is not retried with the same bytes.
    used_ = 0;
    return write_out(buffer_, n);
}

bool TranslateOutput::restart() {
    // Buffered text belongs to the script being discarded, so it is dropped rather than flushed.
    used_ = 0;
    if (error_ != 0) return false;
    // Both calls are needed: truncating leaves the file position where it was, and the next write
    // would then leave a gap of zero bytes at the start.
    if (ut_ftruncate(fd_, 0) != 0 || ut_lseek(fd_, 0, SEEK_SET) != 0) {
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool TranslateOutput::close() {
    if (fd_ < 0) return error_ == 0;
    bool ok = flush();
    // The descriptor is closed even after a failed flush, but its error is recorded only when the
    // flush succeeded, so the earlier cause is kept.
    if (ut_close(fd_) != 0 && ok) {
        error_ = errno;
        ok = false;
    }
    fd_ = -1;
    return ok;
}

// ---- The writer ----

namespace {

constexpr int kStatusFileError = 3;
constexpr char kSeparator[] = "\ngo\n";
// A record kind after the synchronisation DELETE's two, written as they are;
// the translator makes none today.
constexpr uint8_t kLastSyncKind = 45;

TranslateWriter* writer_of(void* w) { return static_cast<TranslateWriter*>(w); }

// A write that failed: its report, then the scan ends with status 3.
[[noreturn]] void write_failed(TranslateWriter* w) {
    // Control leaves through the scan here, so the callers of put need no result to check.
    LogScanThrow(TranslateReportWriteFailure(w));
}

void put(TranslateWriter* w, const void* bytes, size_t length) {
    if (!w->out.put(bytes, length)) write_failed(w);
}
void put(TranslateWriter* w, const char* text) { put(w, text, strlen(text)); }

void separator(TranslateWriter* w, const TempRecordInfo* r) {
    // More pieces of the same statement follow, and a separator now would split it.
    if (r->continued) return;
    if (w->single_stream || r->type == LOG_SQL_ROW_GROUP) put(w, "\n", 1);
    else put(w, kSeparator, sizeof kSeparator - 1);
}

void hold(TranslateWriter* w, const void* bytes, size_t length) {
    if (length > w->pending_capacity - w->pending_length) {
        size_t wanted = w->pending_capacity != 0 ? w->pending_capacity : 256;
        // Doubles until the piece fits behind what is held: with 200 of 256 bytes used, a piece of
        // 400 goes through 512 (312 free) to 1024. The check before doubling keeps wanted from
        // wrapping into an endless loop.
        while (wanted - w->pending_length < length) {
            if (wanted > SIZE_MAX / 2) LogScanThrow(LOG_SCAN_NO_MEMORY);
            wanted *= 2;
        }
        void* more = ut_realloc(w->pending, wanted);
        if (more == nullptr) {
            ToolReportAllocFailure(wanted, w->error_callback);
            LogScanThrow(LOG_SCAN_NO_MEMORY);
        }
        w->pending = static_cast<char*>(more);
        w->pending_capacity = wanted;
    }
    memcpy(w->pending + w->pending_length, bytes, length);
    w->pending_length += length;
}

void flush_pending(TranslateWriter* w) {
    if (w->pending_length == 0) return;
    put(w, w->pending, w->pending_length);
    w->pending_length = 0;
}

void clear_matches(TranslateWriter* w) {
    w->match_new = w->match_old = w->match_value = false;
    // Text still held was waiting for a row that was not taken, so it goes with the flags.
    w->pending_length = 0;
}

// Where the record's transaction came from, against the include-source
// lists: a remote user's message applied it (its owner id), a
// synchronisation user (its owner name), or the database's own work.
bool origin_taken(const TranslateWriter* w, const TempRecordInfo* r) {
    const IncludeSources& s = *w->sources;
    // The owner id decides before the owner name. For remote and synchronisation users alike, an
    // absent list with the mask bit set takes all of them.
    if (r->owner_id != -1) {
        return (s.mask & INCLUDE_REMOTE) &&
               (s.remote_user_count == 0 || s.listsRemoteUser(static_cast<uint32_t>(r->owner_id)));
    }
    if (r->owner_name != nullptr && r->owner_name[0] != '\0')
        return (s.mask & INCLUDE_SYNC) && (s.sync_users == nullptr || s.listsSyncUser(r->owner_name));
    // A comment without an owner is also taken when its value is a listed remote user, even if
    // local work is excluded.
    return (s.mask & INCLUDE_LOCAL) || (r->type == LOG_SQL_COMMENT && s.listsRemoteUser(r->value));
}

// A row statement under the table filter: whether the publication values
// before it let it through (taken at its first piece).
bool row_matches(TranslateWriter* w, uint8_t type) {
    bool take = false;
    switch (type) {
        case LOG_SQL_ROW:
        case LOG_SQL_ROW_GROUP:
            // A plain row needs both its old and new values matched, or a value that is neither.
            // When only one side matched, the old or new subscribers form is taken instead, so the
            // forms exclude each other on those two flags.
            take = (w->match_new && w->match_old) || w->match_value;
            if (take) w->match_new = w->match_old = false;
            break;
        case LOG_SQL_OLD_SUBSCRIBERS:
            take = w->match_old && !w->match_new;
            if (take) w->match_new = w->match_value = false;
            break;
        case LOG_SQL_NEW_SUBSCRIBERS:
            take = w->match_new && !w->match_old;
            if (take) w->match_old = w->match_value = false;
            break;
        default:
            break;
    }
    return take;
}

void row_statement(TranslateWriter* w, const TempRecordInfo* r) {
    const uint8_t t = r->type;
    // The decision is made once per statement and kept in record_written for its later pieces. A
    // continuation with no statement open is treated as a first piece.
    if (!r->continuation || !w->record_open) {
        // Without verify and without a table filter only LOG_SQL_ROW is written; the other three
        // row kinds are dropped.
        bool take = t == LOG_SQL_ROW || w->verify || w->table_filter;
        if (take && w->table_filter) take = row_matches(w, t);
        w->record_written = take;
        // Held comments and publication values must come before the row they belong to.
        if (take && w->table_filter) flush_pending(w);
    }
    // Updated before the early return, so the pieces of a rejected statement are tracked to their
    // end too and the next statement gets a decision of its own.
    w->record_open = r->continued != 0;
    if (!w->record_written) return;
    put(w, r->data, r->length);
    separator(w, r);
}

}  // namespace

TranslateWriter::~TranslateWriter() { ut_free(pending); }

int TranslateReportWriteFailure(const TranslateWriter* w) {
    char reason[256];
    ToolErrnoText(w->out.error(), reason, sizeof reason);
    ToolMessageById(ToolMessages(), w->error_callback, ToolFileErrorMessageId(TOOL_FILE_WRITE), w->file_name,
                    static_cast<const char*>(reason));
    // The same status serves the scan, through LogScanThrow, and DBTranslateLog, which returns it
    // when a header or the final close fails.
    return kStatusFileError;
}

bool TranslateWriter::startPending() {
    pending = static_cast<char*>(ut_try_alloc(256));
    if (pending == nullptr) return false;
    pending_capacity = 256;
    return true;
}

int TranslateWriterCallback(void* writer, void*, TempRecordInfo* r) {
    TranslateWriter* w = writer_of(writer);
    const int length = static_cast<int>(r->length);
    // A record left out here still returns its length, and it changes neither the match flags nor
    // the held text.
    if (w->origin_filter && !origin_taken(w, r)) return length;
    const uint8_t t = r->type;
    switch (t) {
        case LOG_SQL_COMMENT:
        case LOG_SQL_AUDIT:
            // Under a table filter it is not yet known whether a wanted row follows, so the
            // comment is held until a row or statement is written, or dropped at the row's end.
            // Comments whose value is neither UINT32_MAX nor a listed remote user are dropped at
            // once.
            if (!w->table_filter) put(w, r->data, r->length);
            else if (r->value == UINT32_MAX || (w->sources != nullptr && w->sources->listsRemoteUser(r->value)))
                hold(w, r->data, r->length);
            break;
        case LOG_SQL_ROW:
        case LOG_SQL_ROW_GROUP:
        case LOG_SQL_OLD_SUBSCRIBERS:
        case LOG_SQL_NEW_SUBSCRIBERS:
            if (r->length == 0) return 0;
            row_statement(w, r);
            break;
        case LOG_SQL_USER:
            if (!r->continuation) put(w, "SETUSER WITH OPTION ");
            put(w, r->data, r->length);
            separator(w, r);
            break;
        case LOG_SQL_STATEMENT:
            // Left before the flush, so held comments stay held for what follows.
            if (r->value == 1 || r->value == 2) break;
            if (w->table_filter) flush_pending(w);
            if (r->length == 0) return 0;
            put(w, r->data, r->length);
            separator(w, r);
            break;
        case LOG_SQL_COMMIT:
            if (r->length == 0) return 0;
            put(w, r->data, r->length);
            separator(w, r);
            break;
        case LOG_SQL_USER_END:
            // The statement ends as every statement of the mode does: a
            // single-stream script has no "go" line.
            put(w, "SETUSER");
            put(w, w->single_stream ? "\n" : kSeparator);
            break;
        case LOG_SQL_SUBSCRIBE_BY:
        case LOG_SQL_OLD_SUBSCRIBE_BY:
        case LOG_SQL_NEW_SUBSCRIBE_BY:
        case LOG_SQL_SUBSCRIBE_BY_NULL:
        case LOG_SQL_OLD_SUBSCRIBE_BY_NULL:
        case LOG_SQL_NEW_SUBSCRIBE_BY_NULL:
            // Publication values matter only to verify, which shows them, and to the table filter,
            // which sets its match flags from them. With both on, the text is held so that it
            // appears only if its row is taken.
            if (!w->verify && !w->table_filter) break;
            if (w->table_filter) {
                if (t == LOG_SQL_SUBSCRIBE_BY || t == LOG_SQL_SUBSCRIBE_BY_NULL) w->match_value = true;
                else if (t == LOG_SQL_OLD_SUBSCRIBE_BY || t == LOG_SQL_OLD_SUBSCRIBE_BY_NULL) w->match_old = true;
                else w->match_new = true;
                if (w->verify) {
                    hold(w, r->data, r->length);
                    hold(w, "\n", 1);
                }
            } else {
                put(w, r->data, r->length);
                put(w, "\n", 1);
            }
            break;
        case LOG_SQL_CALL:
            // Only the first piece gets the comment mark; later pieces continue the same line.
            if (!r->continuation) put(w, "--");
            put(w, r->data, r->length);
            break;
        case LOG_SQL_ROW_END:
        case LOG_SQL_UPDATE_END:
            // Without this, one row's matches would let the next row through.
            clear_matches(w);
            break;
        case LOG_SQL_CHECKPOINT_STOP:
            // Everything written so far is discarded and the script starts again. A failure here
            // has its own message, so it does not go through write_failed.
            if (!w->out.restart()) {
                char reason[256];
                ToolErrnoText(w->out.error(), reason, sizeof reason);
                ToolPrintMessage(w->error_callback, TRANSLATE_MSG_RESTART_FAILED, w->file_name,
                                 static_cast<const char*>(reason));
                LogScanThrow(kStatusFileError);
            }
            // Truncation removed the single-stream header as well, so its saved bytes are written
            // again; the pointer is set only in that mode.
            if (w->restart_header != nullptr) put(w, w->restart_header, w->restart_header_length);
            break;
        case LOG_SQL_SYNC_START:
        case LOG_SQL_SYNC_STOP:
        case kLastSyncKind:
            put(w, r->data, r->length);
            separator(w, r);
            break;
        default:
            break;
    }
    return length;
}

// ---- Progress ----

void TranslateProgressCallback(void* progress, uint32_t phase, uint64_t offset, uint64_t end_offset) {
    TranslateProgress* p = static_cast<TranslateProgress*>(progress);
    if (phase == 0) {
        p->start = offset;
        p->last = 0;
        // Percent per byte of offset: a range from 1000 to 6000 gives 0.02, so offset 3500 is 50
        // percent. An empty or reversed range gets -1, which turns reports off.
        p->scale = end_offset > offset ? 100.0 / static_cast<double>(end_offset - offset) : -1;
        p->quiet_below = 0;
        return;
    }
    // Offsets below quiet_below cannot reach a new percentage, so frequent calls end here without
    // any arithmetic. The start test keeps the unsigned subtraction below from wrapping.
    if (offset < p->quiet_below || p->scale <= 0 || offset < p->start) return;
    double share = p->scale * static_cast<double>(offset - p->start);
    if (share > 100) share = 100;
    const int percent = static_cast<int>(share);
    // Only a higher whole percentage is reported, so the numbers shown never go back or repeat.
    if (percent > p->last) {
        p->last = percent;
        ToolPrintMessage(p->status_callback, TRANSLATE_MSG_PROGRESS, percent);
    }
    // The next percentage needs share >= last + 1. The bound is taken a
    // little short of the exact one, so that the rounding of the
    // multiplication above can never make an offset below it report.
    if (p->last >= 100) {
        p->quiet_below = UINT64_MAX;
    } else {
        // With start 1000 and a range of 200000, the scale is 0.0005. After 1 percent, the next is
        // due 4000 bytes in, at offset 5000; the bound becomes 4997, where the share is still
        // 1.9985.
        const double gap = static_cast<double>(p->last + 1) / p->scale * (1 - 1e-9) - 2;
        // When the gap is too small or too large, the old bound stays. That costs only extra
        // calculations, since the percentage test above still decides what is reported.
        if (gap > 0 && gap < 9e15) p->quiet_below = p->start + static_cast<uint64_t>(gap);
    }
}

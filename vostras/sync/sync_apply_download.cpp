// The download driver (sync_apply_download.h): the steps of one download
// from the cancel check to the status raised through the error trap, the
// rollback every failure after the header ends in, and the header and
// trailer reads. The tables themselves are the per-table applier's
// (sync_apply_table.h); the files are sync_download_file.h's.
//
// Failures before the header leave the transaction alone; from the header
// on every failure rolls back, so that no table of a failed download stays.
#include "vostras/sync/sync_apply_download.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/unix/ut_sys.h"
#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_minutes.h"
#include "utils/ut_msg.h"
#include "utils/ut_reader.h"
#include "vostras/error_trap.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_apply_table.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_download_file.h"
#include "vostras/sync/sync_download_file_internal.h"
#include "vostras/sync/sync_download_stream.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/sync/sync_stream.h"
#include "vostras/sync/table_sort.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tool_sql.h"
#include "vostras/tools_start.h"

namespace {

// The begin event carries a zero, the end event two 32-bit totals, rows upserted and rows deleted.
// The end event is raised only if the begin event was.
constexpr int32_t kEventDownloadBegin = 110;
constexpr int32_t kEventDownloadEnd = 111;

// The context's own block wins over the stream's. Both may be missing, so callers test for null.
SyncParms* block_of(const SyncContext* c) {
    if (c->block != nullptr) return c->block;
    return c->stream != nullptr ? c->stream->block : nullptr;
}

bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

void raise_event(SyncContext* c, int32_t code, void* data, int32_t length) {
    const SyncParms* block = block_of(c);
    if (block != nullptr && block->event_callback != nullptr) block->event_callback(code, data, length);
}

void report(SyncContext* c, int kind, uint64_t value, uint64_t limit, const char* text) {
    // The answer is dropped: progress and text reports cannot cancel the download. Only the check
    // at the start of steps() acts on it.
    if (c->status != nullptr) (void)SyncReportStatus(c->status, kind, value, limit, text);
}

void report_message(SyncContext* c, int kind, int32_t id, const char* argument = nullptr) {
    if (c->status == nullptr) return;
    char text[256];
    if (argument != nullptr)
        ut_msg_format_id(ToolMessages(), id, text, sizeof text, argument, 0u);
    else
        ut_msg_format_id(ToolMessages(), id, text, sizeof text);
    (void)SyncReportStatus(c->status, kind, 0, 0, text);
}

// `clear`: the hooks a failure of this one leaves out (its end hook).
int hook(SyncContext* c, const char* name, uint32_t kind, uint32_t clear = 0) {
    // Without hooks the call counts as successful, so a synchronisation that has none passes every
    // hook step.
    return c->hooks != nullptr ? c->hooks->call(name, kind, clear, 0, 0, nullptr, nullptr, 0) : 1;
}

// The bytes of a table's row bit vector, by the row format's rule.
uint16_t bit_vector_size(const SyncArticleTable& t) {
    // Adds up the bits each column needs, by its domain and nullability, and rounds the sum to
    // bytes through the row format's own function.
    uint32_t bits = 0;
    for (uint32_t i = 0; i < t.column_count; ++i)
        bits += RowColumnBits(static_cast<uint8_t>(t.columns[i].domain), t.columns[i].nullable());
    return RowBitAreaBytes(bits);
}

// The download file under the caller's name, made afresh like the restart
// file: an old file there goes first (its mode with it), and a link is
// refused rather than followed. -1 with errno on failure.
int create_fresh(const char* name) {
    struct stat st;
    // lstat looks at the link itself, so a symbolic link fails the regular-file test instead of
    // passing as its target.
    if (lstat(name, &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            errno = EEXIST;
            return -1;
        }
        if (unlink(name) != 0) return -1;
    } else if (errno != ENOENT) {
        return -1;
    }
    // O_EXCL makes the open fail if the name has appeared again since the unlink.
    return ut_open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

// The download file being created: closed and, unless the download
// succeeded, deleted - also when the trap unwinds through it.
struct CreatedFile {
    int fd = -1;
    const char* name = nullptr;
    RPInputSyncStream* mirrored = nullptr;
    bool keep = false;

    ~CreatedFile() { close(); }
    // The mirror is stopped before its descriptor is closed, since it copies the stream into that
    // descriptor. Every field is reset, so the destructor's second call does nothing after an
    // explicit one. keep must be set before the call, or the file is deleted.
    void close() {
        if (mirrored != nullptr) mirrored->stopMirror();
        mirrored = nullptr;
        if (fd >= 0) (void)ut_close(fd);
        fd = -1;
        if (name != nullptr && !keep) (void)unlink(name);
        name = nullptr;
    }
};

// One download from start to end. steps() does the work and settles the transaction; finish() then
// completes the created file, sends the closing event and turns the status into the caller's.
class DownloadRun {
public:
    explicit DownloadRun(SyncContext* c) : c_(c), db_(c->db), in_(c->download) {}

    // The database is marked as being in a download for exactly this call; the guard's destructor
    // clears the mark also when an error unwinds through it.
    int run() {
        // The download's commit (or rollback) ends what is recorded during it.
        struct InDownload {
            SyncDatabase* db;
            explicit InDownload(SyncDatabase* d) : db(d) {
                if (db != nullptr) db->update_bits |= SYNC_DB_UPDATE_IN_DOWNLOAD;
            }
            ~InDownload() {
                if (db != nullptr) db->update_bits &= static_cast<uint8_t>(~SYNC_DB_UPDATE_IN_DOWNLOAD);
            }
        } in_download(db_);
        const int status = steps();
        return finish(status);
    }

private:
    int steps();
    int tables();
    int finish(int status);
    void rollback();
    // Rolls back and passes the status through, so each failing step after the header can leave
    // with one return.
    int failAfterHeader(int status) {
        rollback();
        return status;
    }
    uint32_t verbose() const { return sync_file::verbose_word(c_); }

    SyncContext* c_;
    SyncDatabase* db_;
    RPInputSyncStream* in_;
    CreatedFile file_;
    // Where in the created file the new download time belongs. The header is written before that
    // time is known, so finish() fills it in.
    int64_t next_time_at_ = -1;
    ut_dt_stamp last_download_{};
    bool began_ = false;  // event 110 sent
    // Set by the table applier. A server error in the header is read completely by
    // ReadDownloadHeader and leaves this at 0, so finish() does not try to read it again.
    int32_t server_error_ = 0;
    uint32_t upserts_ = 0, deletes_ = 0;
};

int DownloadRun::steps() {
    // 1. A cancel before anything is read.
    if (c_->status != nullptr && SyncReportStatus(c_->status, SYNC_STATUS_CANCEL_CHECK, 0, 0, nullptr) == 0) {
        ToolPrintMessage(c_->error_callback, SYNC_MSG_SCAN_CANCELLED);
        return SYNC_APPLY_CANCELLED;
    }
    // Must come before any path that rolls back, because rollback() uses the database unchecked.
    if (db_ == nullptr || in_ == nullptr) return SYNC_APPLY_FAILED;
    // 2.
    if (!SetWaitForCommit(db_)) {
        ToolPrintMessage(c_->message_callback, SYNC_MSG_DOWNLOAD_FAILED);
        return SYNC_APPLY_FAILED;
    }
    // 3. A buffered download cut off after some bytes is kept for the next
    // synchronisation instead of being applied.
    if (in_->interrupted()) {
        ToolPrintMessage(c_->error_callback, SYNC_MSG_DOWNLOAD_CUT_OFF);
        (void)KeepPartialDownload(c_, in_);
        return SYNC_APPLY_FAILED;
    }
    // 4.
    const SyncParms* block = block_of(c_);
    if (block != nullptr && given(block->create_download_file)) {
        const char* name = block->create_download_file;
        ToolPrintMessage(c_->message_callback, SYNC_MSG_DLFILE_CREATING, name);
        if ((block->mode_flags & SYNC_MODE_DOWNLOAD_FILE_VARIANT) != 0)
            ToolPrintMessage(c_->message_callback, SYNC_MSG_DLFILE_SETS_GENERATIONS);
        file_.fd = create_fresh(name);
        if (file_.fd < 0) {
            ToolPrintMessage(c_->error_callback, SYNC_MSG_DLFILE_OPEN_FAILED, name);
            return SYNC_APPLY_FAILED;
        }
        // The name is set only after the open succeeded, so the clean-up cannot delete a file this
        // run did not create.
        file_.name = name;
        // The file's own header is written before mirroring starts, so the copied stream follows
        // it.
        if (WriteDownloadFileHeader(file_.fd, c_, db_, &next_time_at_) != 0) return SYNC_APPLY_FAILED;
        if (in_->startMirror(file_.fd) != 1) return SYNC_APPLY_FAILED;
        file_.mirrored = in_;
    }
    // 5.
    int32_t sqlcode = 0;
    // From this step on, failures of the header, the hooks and the tables leave through
    // failAfterHeader.
    if (ReadDownloadHeader(c_, &sqlcode) != 0) return failAfterHeader(SYNC_APPLY_FAILED);
    // 6.
    if (c_->ack.applying_download_file) {
        if (const int refused = ValidateDownloadFile(c_); refused != 0) return failAfterHeader(refused);
        if (c_->ack.record.sets_generation_numbers != 0) {
            ToolPrintMessage(c_->message_callback, SYNC_MSG_DLFILE_STORING_GENERATIONS);
            // Stored without a commit and without an upload time: the generation numbers stand or
            // fall with the download they came with.
            if (StoreAcknowledgement(c_, &c_->ack.record, false, false) != 1)
                return failAfterHeader(SYNC_APPLY_FAILED);
        }
    }
    // 7.
    if (!hook(c_, "sp_hook_morvetta_download_begin", SYNC_HOOK_DOWNLOAD_BEGIN, SYNC_HOOK_DOWNLOAD_END))
        return failAfterHeader(SYNC_APPLY_FAILED);
    // 8.
    int32_t none = 0;
    raise_event(c_, kEventDownloadBegin, &none, sizeof none);
    began_ = true;
    ToolPrintMessage(c_->message_callback, SYNC_MSG_DOWNLOAD_APPLYING);
    report_message(c_, SYNC_STATUS_LINE, SYNC_MSG_STATUS_DOWNLOADING);
    report_message(c_, SYNC_STATUS_TEXT, SYNC_MSG_DOWNLOAD_APPLYING);
    // 9.
    if (const int status = tables(); status != 0) {
        (void)hook(c_, "sp_hook_morvetta_download_end", SYNC_HOOK_DOWNLOAD_END);
        // The end hook has already run at this point, before the rollback, and its result was
        // dropped because the download has failed anyway.
        return failAfterHeader(status);
    }
    // 10. and 11.
    const bool trailer = ReadDownloadTrailer(c_, &last_download_) == 1;
    // Trailer and end hook are kept in separate variables so that the hook runs even when the
    // trailer failed.
    const bool ended = hook(c_, "sp_hook_morvetta_download_end", SYNC_HOOK_DOWNLOAD_END) != 0;
    if (!trailer || !ended) return failAfterHeader(SYNC_APPLY_FAILED);
    // Left out while a download file is being created.
    if (file_.name == nullptr && ResolveDownloadRIViolations(db_, c_->hooks, c_->upload_sorter, verbose()) == 0)
        return failAfterHeader(SYNC_APPLY_FAILED);
    // 12.
    if (ToolSqlCommit(&db_->ca)) {
        ToolPrintMessage(c_->warning_callback, SYNC_MSG_STATE_SAVED);
        SyncDbKeepDownloadTimes(db_);
        return SYNC_APPLY_OK;
    }
    ToolPrintMessage(c_->warning_callback, SYNC_MSG_STATE_NOT_SAVED);
    SyncDbNoteCode(db_);
    (void)ToolReportSqlFailure(SYNC_MSG_SQL_FAILURE, &db_->ca, c_->error_callback);
    // The hook is told of the failed commit, but its answer cannot save the download.
    if (c_->hooks != nullptr) (void)c_->hooks->downloadSqlError("", db_->first_error, 0);
    return SYNC_APPLY_FAILED;
}

// Applies the download table by table in the sorter's order and stops at the first failure. The
// number of tables is reported up front, also when it is 0.
int DownloadRun::tables() {
    TableSortBase* sorter = c_->upload_sorter;
    uint32_t count = 0;
    if (sorter != nullptr)
        for (TableSortNode* n = sorter->first(); n != nullptr; n = sorter->next())
            if (n->table != nullptr) ++count;
    report(c_, SYNC_STATUS_PROGRESS_START, 0, count, nullptr);
    if (sorter == nullptr) return SYNC_APPLY_OK;
    // The applier and the RI check may walk the sorter too: the tables are
    // taken out of it first.
    SyncDbTable* local[16];
    // Up to 16 tables use the array on the stack; a seventeenth moves the whole list to the heap.
    SyncDbTable** order = count <= 16 ? local : static_cast<SyncDbTable**>(ut_try_alloc(count * sizeof *order));
    if (order == nullptr) LogScanThrow(4);
    uint32_t k = 0;
    // The bound on k keeps the second walk inside the array even if it were to meet more tables
    // than the first one counted.
    for (TableSortNode* n = sorter->first(); n != nullptr && k < count; n = sorter->next())
        if (n->table != nullptr) order[k++] = n->table;
    int status = SYNC_APPLY_OK;
    for (uint32_t i = 0; i < k && status == SYNC_APPLY_OK; ++i) {
        const SyncArticleTable& t = order[i]->table;
        if ((verbose() & SYNC_VERBOSE_WORD_MIN) != 0)
            ToolPrintMessage(c_->message_callback, SYNC_MSG_DOWNLOAD_TABLE, static_cast<const char*>(t.name));
        report_message(c_, SYNC_STATUS_TEXT, SYNC_MSG_DOWNLOAD_PROGRESS, t.name);
        // Set anew for each table and before its rows are read, because the size depends on that
        // table's columns.
        in_->setBitVectorSize(bit_vector_size(t));
        uint32_t upserts = 0, deletes = 0;
        status = ApplyDownloadTable(db_, c_->hooks, &t, in_, c_, &server_error_, &upserts, &deletes);
        // Leaves before the totals are added, so they count only tables that were applied
        // completely.
        if (status != SYNC_APPLY_OK) break;
        upserts_ += upserts;
        deletes_ += deletes;
        report(c_, SYNC_STATUS_PROGRESS, i + 1, 0, nullptr);
    }
    if (order != local) ut_free(order);
    return status;
}

// Runs after steps() has committed or failed, on every path. It reports and tidies up but does not
// touch the transaction.
int DownloadRun::finish(int status) {
    // 13.
    if (began_) {
        // After a failure the totals still count the tables finished before it, even though their
        // rows were rolled back.
        uint32_t totals[2] = {upserts_, deletes_};
        raise_event(c_, kEventDownloadEnd, totals, sizeof totals);
    }
    if (file_.name != nullptr) {
        if (status == SYNC_APPLY_OK) {
            // The new time goes into the place the header left for it, minute first: a minute of
            // 0x01020304 is stored as 04 03 02 01. Writing at a fixed position does not disturb
            // the mirrored data, and the sync must succeed before the file is kept.
            uint8_t field[8];
            ut_writer w(field, sizeof field);
            // The header's fields are in the host's order (little-endian).
            const bool ok = w.u32le(last_download_.minute) && w.u32le(last_download_.microseconds) &&
                            next_time_at_ >= 0 &&
                            ut_pwrite(file_.fd, field, sizeof field, next_time_at_) == (ssize_t)sizeof field &&
                            ut_fsync(file_.fd) == 0;
            // The commit has already been made by now, so this changes the returned status and the
            // fate of the file, not the database.
            if (!ok) {
                ToolPrintMessage(c_->error_callback, SYNC_MSG_DOWNLOAD_FILE_WRITE);
                status = SYNC_APPLY_FAILED;
            }
        }
        // Decided before close(), which deletes the file unless it is to be kept.
        file_.keep = status == SYNC_APPLY_OK;
        file_.close();
    }
    // 14.
    if (status == SYNC_APPLY_OK) {
        ToolPrintMessage(c_->message_callback, SYNC_MSG_DOWNLOAD_APPLIED);
        // The internal success code is replaced by the one callers see.
        return SYNC_DOWNLOAD_APPLIED;
    }
    // The table applier stopped at the server's error record with its code and message still
    // unread. They are read here, after the rollback.
    if (server_error_ == SYNC_APPLY_SERVER_ERROR && in_ != nullptr) {
        SyncStreamInput input = in_->input();
        uint16_t code = 0;
        if (SyncAckReadBe16(&input, &code)) {
            ToolPrintMessage(c_->error_callback, SYNC_MSG_SERVER_SQLCODE, (int)(int16_t)code);
            if (ReadServerMessage(&input, c_) != 0) SyncReportCommError(c_);
        } else {
            SyncReportCommError(c_);
        }
        c_->server_sql_error = true;
    }
    ToolPrintMessage(c_->message_callback, SYNC_MSG_DOWNLOAD_FAILED);
    return status;
}

void DownloadRun::rollback() {
    ToolPrintMessage(c_->warning_callback, SYNC_MSG_HOOK_ROLLBACK);
    // The download times held in memory go back only if the rollback itself succeeded. The SQL
    // code is tested separately below for the report.
    if (ToolSqlRollback(&db_->ca)) SyncDbRestoreDownloadTimes(db_);
    if (db_->ca.code < 0) {
        SyncDbNoteCode(db_);
        (void)ToolReportSqlFailure(SYNC_MSG_SQL_FAILURE, &db_->ca, c_->error_callback);
    }
}

void apply_trapped(void* context) { ApplyDownload(static_cast<SyncContext*>(context)); }

void discard_restart(SyncContext* context) { DiscardRestartState(context); }

}  // namespace

void ApplyDownload(SyncContext* context) {
    int status;
    {
        // Everything the run holds is released before the trap unwinds.
        DownloadRun run(context);
        status = run.run();
    }
    // The result is raised, not returned, a success included. Callers that need it as a value use
    // RunApplyDownload, which runs this under the trap.
    LogScanThrow(status);
}

int RunApplyDownload(SyncContext* context) { return RunUnderErrorTrap(apply_trapped, context); }

// Wraps the stream reader of the same name for the context's download. The base time and the
// header mark are set only on success, so steps() finds them in place when it validates a download
// file.
int ReadDownloadHeader(SyncContext* c, int32_t* sqlcode) {
    *sqlcode = 0;
    if (c->download == nullptr) return SYNC_ACK_FAILED;
    SyncStreamInput input = c->download->input();
    ut_dt_stamp base{};
    if (ReadDownloadHeader(&input, c, &base, sqlcode) != SYNC_ACK_OK) return SYNC_ACK_FAILED;
    c->ack.record.base_last_download = base;
    c->download_header_read = true;
    if (c->ack.applying_download_file && (sync_file::verbose_word(c) & SYNC_VERBOSE_WORD_DOWNLOAD) != 0) {
        char text[40];
        sync_file::stamp_text(base, text, sizeof text);
        ToolPrintMessage(c->message_callback, SYNC_MSG_DLFILE_BASE_TIME, static_cast<const char*>(text));
    }
    return SYNC_ACK_OK;
}

// Reads tags until the end tag and stores the new download time for each publication. Returns 1
// only if the end was reached and a time was found on the way; if several times arrive, the last
// one wins.
int ReadDownloadTrailer(SyncContext* c, ut_dt_stamp* last_download) {
    RPInputSyncStream* in = c->download;
    SyncDatabase* db = c->db;
    if (in == nullptr || db == nullptr) return 0;
    SyncStreamInput input = in->input();
    bool stored = false;
    for (;;) {
        const int tag = SyncAckReadTag(&input);
        if (tag == SYNC_TAG_END) break;
        if (tag == SYNC_TAG_STREAM_FAILED) {
            SyncReportCommError(c);
            // The hook is only informed; its result is dropped and the trailer fails in any case.
            if (c->hooks != nullptr) {
                const SyncHookArg arg{0, "table name", "", 0};
                (void)c->hooks->call("sp_hook_morvetta_download_com_error", SYNC_HOOK_DOWNLOAD_COM_ERROR, 0, 1, 1,
                                     nullptr, &arg, 1);
            }
            return 0;
        }
        if (tag != SYNC_TAG_LAST_DOWNLOAD) continue;  // other records are one byte each
        ut_dt_stamp stamp{};
        if (!SyncAckReadStamp(&input, &stamp)) continue;  // the next tag read reports the failure
        *last_download = stamp;
        ut_dt_record when{};
        ut_dt_stamp_to_record(&stamp, &when);
        if ((sync_file::verbose_word(c) & SYNC_VERBOSE_WORD_DOWNLOAD) != 0 &&
            (db->update_bits & SYNC_DB_UPDATE_CREATING_DOWNLOAD_FILE) == 0) {
            char text[40];
            sync_file::stamp_text(stamp, text, sizeof text);
            ToolPrintMessage(c->message_callback, SYNC_MSG_NEW_DOWNLOAD_TIME, static_cast<const char*>(text));
        }
        for (uint32_t i = 0; i < c->ack.publication_count; ++i) {
            if (SetSubscriptionDownloadTime(db, c->ack.publications[i].id, &when)) continue;
            // The hook may let a failed write pass with a nonzero answer, and the loop goes on
            // with the next publication. Without hooks the first failure ends the trailer.
            if (c->hooks == nullptr || !c->hooks->downloadSqlError("", db->first_error, 1)) return 0;
        }
        stored = true;
    }
    // An end tag without any time is a failure too, and it makes steps() roll the tables back.
    if (!stored) ToolPrintMessage(c->error_callback, SYNC_MSG_TRAILER_NO_TIME);
    return stored ? 1 : 0;
}

// Gives the acknowledgement's state a function for discarding the restart state, so that code
// working on it needs no direct call into the download part.
void PrepareDownloadStep(SyncContext* context) { context->ack.discard_restart = discard_restart; }

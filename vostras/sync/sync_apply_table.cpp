// The per-table download applier (sync_apply_table.h): one table's section
// read record by record into the row operators' cells and applied, with
// the table's counters, progress and cancel checks, the table hooks and
// the reports of a stream that fails in the middle; and the three row
// reads that run the domain mappers over the download stream.
#include "vostras/sync/sync_apply_table.h"

#include <cstdio>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/sync/row_operator.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_download_stream.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tools_start.h"

namespace {

constexpr int kErrorTextSize = 256;

// Backstop for the operators a TableApplier owns: endSteps normally deletes them and nulls the
// pointers, so this delete then does nothing.
struct OperatorDeleter {
    RowOperator* op = nullptr;
    ~OperatorDeleter() { delete op; }
};

template <typename M>
struct MapperGuard {
    M* mapper;
    ~MapperGuard() { delete mapper; }
};

// The shared word behind the pointer wins when there is one; otherwise the context's own verbose
// value is used.
uint32_t verbose_word(const SyncContext* c) { return c->verbose_word != nullptr ? *c->verbose_word : c->verbose; }

// Rows are checked against the upload only where a row of the download can
// meet a change this synchronisation uploads without the server having
// seen it: a download-only synchronisation, or a download file applied.
bool checks_uploaded_rows(const SyncContext* c) { return c->download_only || c->ack.applying_download_file; }

// Null when no set is current, and ReadDownloadRow then reads the row without the uploaded-key
// check.
UploadRowStore* upload_store(const SyncContext* c) {
    return c->current_set != nullptr ? c->current_set->store : nullptr;
}

// The failed-stream check every row read ends in.
int after_read(SyncContext* context, RPInputSyncStream* in, int result) {
    // A failed stream overrides the result passed in, even success, so a row whose bytes were cut
    // off is never reported as read. A malformed value on a failed stream likewise becomes 6
    // instead of 8.
    if (!in->failed()) return result;
    SyncReportCommError(context);
    SyncReportStreamDetails(context);
    return SYNC_APPLY_COMM_FAILURE;
}

void progress_text(SyncContext* c, const char* table, uint32_t handled) {
    // Without a status receiver no progress text is formatted at all.
    if (c->status == nullptr) return;
    char text[256];
    ut_msg_format_id(ToolMessages(), SYNC_MSG_DOWNLOAD_PROGRESS, text, sizeof text, table, handled);
    (void)SyncReportStatus(c->status, SYNC_STATUS_TEXT, 0, 0, text);
}

// False once the user cancelled (13959 shown).
bool still_wanted(SyncContext* c) {
    // Without a status receiver nobody can cancel, so the answer is to go on; with one, only a
    // zero answer means cancelled.
    if (c->status == nullptr || SyncReportStatus(c->status, SYNC_STATUS_CANCEL_CHECK, 0, 0, nullptr) != 0)
        return true;
    ToolPrintMessage(c->error_callback, SYNC_MSG_SCAN_CANCELLED);
    return false;
}

int hook(SyncHookManager* hooks, const char* name, uint32_t kind, uint32_t clear, int commit, int separate,
         const SyncHookArg* args, uint32_t count) {
    // No hook manager counts as consent: the answer is 1, so callers that test for zero carry on.
    return hooks != nullptr ? hooks->call(name, kind, clear, commit, separate, nullptr, args, count) : 1;
}

void com_error_hook(SyncHookManager* hooks, const char* table) {
    const SyncHookArg args[] = {{0, "table name", table, 0}};
    (void)hook(hooks, "sp_hook_morvetta_download_com_error", SYNC_HOOK_DOWNLOAD_COM_ERROR, 0, 1, 1, args, 1);
}

int sql_error_hook(SyncHookManager* hooks, const char* table, int32_t code) {
    // The opposite default to hook(): without a hook manager the answer is 0, so an SQL error
    // nobody can accept fails the table.
    return hooks != nullptr ? hooks->downloadSqlError(table, code, 1) : 0;
}

// The download-conflict mark the driver retries on: the operator's answer,
// and commit recording stops once it is set.
void note_conflict(SyncDatabase* db, RowOperator* op, bool keep_set) {
    // With keep_set a mark that is already set survives a later error of another kind. Without it
    // the mark follows the newest failure, so a conflict followed by an ordinary error clears it.
    if (keep_set && (db->bits & SYNC_DB_BIT_RETRYABLE) != 0) return;
    const int conflict = op->lastErrorIsMinus828();
    db->bits = static_cast<uint8_t>(conflict ? db->bits | SYNC_DB_BIT_RETRYABLE : db->bits & ~SYNC_DB_BIT_RETRYABLE);
    if (conflict) (void)StopRecordingCommits(db);
}

// Applies one table's section. run() makes the operators, then dispatches on each record's tag;
// the row methods read the values into an operator's buffer, apply them and return a status, and
// endSteps settles the final one. An instance serves a single run: the counters are not reset and
// the operators are gone afterwards.
class TableApplier {
public:
    TableApplier(const SyncApplySeams* seams, SyncDatabase* db, SyncHookManager* hooks, const SyncArticleTable* table,
                 RPInputSyncStream* in, SyncContext* context)
        : seams_(seams), db_(db), hooks_(hooks), table_(table), in_(in), c_(context), verbose_(verbose_word(context)) {}

    int run(int32_t* server_error, uint32_t* upserts, uint32_t* deletes);

private:
    // Each answers the status after its record.
    int upsertRow();
    int deleteRow();
    int deleteAll();
    int endOfTable();
    // A failed upsert execution (a row, a batch or the flush): the failing
    // rows go to the hook one by one and leave the counts.
    int upsertFailed(bool at_flush);
    void showRow(RowBuffer* buffer, int32_t shape, const DomainPrintRecord* prints);
    void endSteps();

    const SyncApplySeams* seams_;
    SyncDatabase* db_;
    SyncHookManager* hooks_;
    const SyncArticleTable* table_;
    RPInputSyncStream* in_;
    SyncContext* c_;
    // Taken once at construction, so a change of the verbose word is not seen until the next
    // table.
    uint32_t verbose_;
    OperatorDeleter upsert_, delete_, delete_all_;
    // The delete-all operator receives this field's address when it is made, and deleteAll adds
    // the value to deletes_ after a successful apply. The field must therefore outlive that
    // operator.
    uint32_t delete_all_count_ = 0;
    DomainKeyDescriptor key_{};
    // Null turns the uploaded-row check off; otherwise it points at key_ in this same object, so
    // the object must not be copied or moved while in use.
    const DomainKeyDescriptor* key_check_ = nullptr;
    int status_ = SYNC_APPLY_OK;
    // handled_ paces progress and cancel checks. It counts upserts, deletes and deletes that found
    // no row, so it can exceed upserts_ plus single-row deletes by missing_. Rows removed by a
    // delete-all enter deletes_ but not handled_.
    uint32_t upserts_ = 0, deletes_ = 0, handled_ = 0, missing_ = 0;
    bool no_apply_ = false;
};

int TableApplier::run(int32_t* server_error, uint32_t* upserts, uint32_t* deletes) {
    // While a download file is being created the operators are made with no_apply set, so the
    // records are read and counted without execution against the database.
    const int no_apply = (db_->update_bits & SYNC_DB_UPDATE_CREATING_DOWNLOAD_FILE) != 0 ? 1 : 0;
    no_apply_ = no_apply != 0;
    upsert_.op = seams_->upsert(db_, table_, no_apply);
    // Each operator is made only if the one before it was, so testing the last pointer covers all
    // three. Those made before a failure are still deleted in endSteps.
    delete_.op = upsert_.op != nullptr ? seams_->remove(db_, table_, no_apply) : nullptr;
    delete_all_.op = delete_.op != nullptr ? seams_->remove_all(db_, table_, no_apply, &delete_all_count_) : nullptr;
    if (delete_all_.op == nullptr) {
        status_ = SYNC_APPLY_FAILED;
    } else {
        // The shapes say which cells a record fills: an upsert carries the key columns and then
        // the rest, a delete only the keys. showRow must be given the same shape as the operator
        // whose buffer it prints.
        upsert_.op->setRowShape(ROW_KEYS_THEN_REST);
        delete_.op->setRowShape(ROW_KEYS);
        if (checks_uploaded_rows(c_)) {
            DomainKeyDescriptorFor(table_, &key_);
            key_check_ = &key_;
        }
        const SyncHookArg args[] = {{0, "table name", table_->name, 0}};
        // A begin hook that answers zero fails the table before any record is read; the end hook
        // still runs from endSteps.
        if (!hook(hooks_, "sp_hook_morvetta_download_table_begin", SYNC_HOOK_DOWNLOAD_TABLE_BEGIN,
                  SYNC_HOOK_DOWNLOAD_TABLE_END, 0, 0, args, 1))
            status_ = SYNC_APPLY_FAILED;
    }
    bool ended = status_ != SYNC_APPLY_OK;
    while (!ended) {
        const int tag = in_->readTag();
        switch (tag) {
        case SYNC_TAG_UPSERT_ROW: status_ = upsertRow(); break;
        case SYNC_TAG_DELETE_ROW: status_ = deleteRow(); break;
        case SYNC_TAG_DELETE_ALL: status_ = deleteAll(); break;
        // The flag tells this ending apart from other failures with status 1. The record's content
        // is left unread in the stream for the driver.
        case SYNC_TAG_SERVER_ERROR:
            *server_error = SYNC_APPLY_SERVER_ERROR;
            status_ = SYNC_APPLY_FAILED;
            break;
        case SYNC_TAG_END:
            status_ = endOfTable();
            ended = true;
            break;
        case SYNC_TAG_STREAM_FAILED:
            SyncReportStreamDetails(c_);
            com_error_hook(hooks_, table_->name);
            status_ = SYNC_APPLY_COMM_FAILURE;
            break;
        default:
            ToolPrintMessage(c_->error_callback, SYNC_MSG_STREAM_UNEXPECTED);
            status_ = SYNC_APPLY_PROTOCOL;
            break;
        }
        const bool row_record = tag == SYNC_TAG_UPSERT_ROW || tag == SYNC_TAG_DELETE_ROW || tag == SYNC_TAG_DELETE_ALL;
        // The breaks inside the switch leave only the switch; this one leaves the loop on the
        // first status that is not OK.
        if (status_ != SYNC_APPLY_OK) break;
        // Checks fall where handled_ is a multiple of 50, so after rows 50, 100 and so on. A
        // delete-all does not move handled_, so one that opens the section, with handled_ at 0,
        // triggers a check as well. The end record is excluded because endOfTable and endSteps do
        // its progress report and cancel check.
        if (row_record && handled_ % SYNC_APPLY_PROGRESS_EVERY == 0) {
            if (!still_wanted(c_)) {
                status_ = SYNC_APPLY_CANCELLED;
                break;
            }
            progress_text(c_, table_->name, handled_);
        }
    }
    // Runs on every way out of the loop and may still change status_, so the status is returned
    // only after it.
    endSteps();
    *upserts = upserts_;
    *deletes = deletes_;
    return status_;
}

int TableApplier::upsertRow() {
    RowBuffer* buffer = upsert_.op->rowBuffer();
    int32_t uploaded = 0, longs = 0;
    // The row's long values follow its ordinary ones in the stream, so they are read next, before
    // the row is printed, checked or applied.
    int r = ReadDownloadRow(c_, in_, buffer, db_, key_check_, &uploaded, &longs);
    const bool values = (verbose_ & SYNC_VERBOSE_WORD_ROW_VALUES) != 0;
    DomainPrintRecord local[SYNC_APPLY_LOCAL_PRINTS];
    DomainPrintRecord* prints = nullptr;
    if (r == SYNC_APPLY_OK && values && longs > 0) {
        // Print records are needed only when values are logged and the row has long columns. Five
        // long columns fit the local array, six are allocated. If the allocation fails, prints
        // stays null and the row is still applied, only without print records for its long values.
        prints = static_cast<uint32_t>(longs) <= SYNC_APPLY_LOCAL_PRINTS
                     ? local
                     : static_cast<DomainPrintRecord*>(ut_try_alloc(sizeof(DomainPrintRecord) * longs));
        if (prints != nullptr) memset(prints, 0, sizeof(DomainPrintRecord) * longs);
    }
    // The guard copies the pointer, so it has to be constructed after the choice above. It frees
    // the array on every return below, and only when it is not the local one.
    struct PrintsGuard {
        DomainPrintRecord* prints;
        DomainPrintRecord* local;
        ~PrintsGuard() {
            if (prints != local) ut_free(prints);
        }
    } prints_guard{prints, local};
    // Runs only after a successful row read, so the first failure is kept and not overwritten by
    // this result.
    if (r == SYNC_APPLY_OK) r = seams_->long_values(c_, in_, buffer, db_, prints);
    if (r == SYNC_APPLY_PROTOCOL) {
        ToolPrintMessage(c_->error_callback, SYNC_MSG_STREAM_UNEXPECTED);
        return SYNC_APPLY_PROTOCOL;
    }
    if (r == SYNC_APPLY_FAILED && !in_->failed()) {
        // A long value's statement failed (reported) or its buffer could
        // not be had: the row would go in with a value cut short.
        return SYNC_APPLY_FAILED;
    }
    // What remains is a failed stream. The hook is told here, and the 1 returned is raised to 6 by
    // endSteps, which looks at the stream itself.
    if (r != SYNC_APPLY_OK) {
        com_error_hook(hooks_, table_->name);
        return SYNC_APPLY_FAILED;
    }
    if (values) {
        ToolPrintMessage(c_->warning_callback, SYNC_MSG_DOWNLOAD_UPSERT_ROW, table_->name);
        showRow(buffer, ROW_KEYS_THEN_REST, prints);
    }
    // Tested after the values are printed, so the log shows the row that stopped the table.
    if (uploaded != 0) {
        ToolPrintMessage(c_->error_callback, SYNC_MSG_DOWNLOADED_ROW_UPLOADED, table_->name);
        return SYNC_APPLY_FAILED;
    }
    // Success may mean the row was only buffered in a batch; it is counted now, and upsertFailed
    // takes it back if it is rejected later.
    if (upsert_.op->applyRow() != 0) {
        ++upserts_;
        ++handled_;
        return SYNC_APPLY_OK;
    }
    return upsertFailed(false);
}

int TableApplier::upsertFailed(bool at_flush) {
    struct Retry {
        TableApplier* self;
        bool at_flush;
        uint32_t dropped = 0;
        // Called for a row that fails in the retry. An error the hook accepts is counted in
        // dropped and answered with 1; a refused one is answered with 0 and not counted.
        static int failed(void* data, RowOperator* op) {
            auto* r = static_cast<Retry*>(data);
            note_conflict(r->self->db_, op, r->at_flush);
            if (!sql_error_hook(r->self->hooks_, r->self->table_->name, op->lastSqlcode())) return 0;
            ++r->dropped;
            return 1;
        }
    } retry{this, at_flush};
    // The batch's earlier rows were counted when they were buffered; the
    // row that sent the batch was not.
    const uint32_t counted_now = at_flush ? 0 : 1;
    const int r = upsert_.op->retryBatchRows(Retry::failed, &retry);
    // A negative answer means there was no batch to go through, so the error is put to the hook
    // here. Outside a flush the failing row was never counted, so nothing is subtracted.
    if (r < 0) {
        note_conflict(db_, upsert_.op, at_flush);
        if (!sql_error_hook(hooks_, table_->name, upsert_.op->lastSqlcode())) return SYNC_APPLY_FAILED;
        // A single row (or a flush of one): it is the one dropped.
        if (at_flush && upserts_ > 0) {
            --upserts_;
            --handled_;
        }
        return SYNC_APPLY_OK;
    }
    // With 9 rows counted, a tenth that sends the batch and 2 rows dropped, the result is 1 + 9 -
    // 2 = 8. At a flush all 10 are already counted, so it is 0 + 10 - 2 = 8. The comparison keeps
    // the unsigned subtraction from wrapping below zero.
    const uint32_t applied = counted_now + upserts_ >= retry.dropped ? counted_now + upserts_ - retry.dropped : 0;
    handled_ = handled_ + counted_now >= retry.dropped ? handled_ + counted_now - retry.dropped : 0;
    upserts_ = applied;
    return r == 1 ? SYNC_APPLY_OK : SYNC_APPLY_FAILED;
}

int TableApplier::deleteRow() {
    RowBuffer* buffer = delete_.op->rowBuffer();
    int32_t uploaded = 0, longs = 0;
    int r = ReadDownloadRow(c_, in_, buffer, db_, key_check_, &uploaded, &longs);
    // A delete needs only the keys, but any long values must still be consumed, or the next
    // readTag would start in the middle of this row.
    if (r == SYNC_APPLY_OK) r = SkipDownloadRowLongValues(c_, in_, buffer, db_);
    if (r == SYNC_APPLY_PROTOCOL) {
        ToolPrintMessage(c_->error_callback, SYNC_MSG_STREAM_UNEXPECTED);
        return SYNC_APPLY_PROTOCOL;
    }
    if (r != SYNC_APPLY_OK) {
        com_error_hook(hooks_, table_->name);
        return SYNC_APPLY_FAILED;
    }
    const bool values = (verbose_ & SYNC_VERBOSE_WORD_ROW_VALUES) != 0;
    if (values) {
        ToolPrintMessage(c_->warning_callback, SYNC_MSG_DUMP_DELETE, table_->name);
        showRow(buffer, ROW_KEYS, nullptr);
    }
    if (uploaded != 0) {
        ToolPrintMessage(c_->error_callback, SYNC_MSG_DOWNLOADED_ROW_UPLOADED, table_->name);
        return SYNC_APPLY_FAILED;
    }
    const int ok = delete_.op->applyRow();
    // Without execution the code is an earlier statement's.
    const int32_t code = no_apply_ ? 0 : delete_.op->lastSqlcode();
    // SQLCODE 100 means no row was found, which is not an error for a delete: the row is already
    // absent. Any other failure goes to the hook, and if accepted the row is passed over without
    // entering any count.
    if (!ok && code != 100) return sql_error_hook(hooks_, table_->name, code) ? SYNC_APPLY_OK : SYNC_APPLY_FAILED;
    if (code == 100) {
        ++missing_;
        if (values) {
            char text[kErrorTextSize] = "";
            (void)delete_.op->lastErrorText(text, sizeof text);
            ToolPrintMessage(c_->warning_callback, SYNC_MSG_SQL_FAILURE, 100, text);
        }
    } else {
        ++deletes_;
    }
    // A missing row counts as handled too, so progress and cancel checks keep their pace through a
    // run of deletes that find nothing.
    ++handled_;
    return SYNC_APPLY_OK;
}

int TableApplier::deleteAll() {
    if ((verbose_ & SYNC_VERBOSE_WORD_ROW_VALUES) != 0)
        ToolPrintMessage(c_->message_callback, SYNC_MSG_DOWNLOAD_DELETE_ALL, table_->name);
    if (delete_all_.op->applyRow() != 0) {
        deletes_ += delete_all_count_;
        return SYNC_APPLY_OK;
    }
    return sql_error_hook(hooks_, table_->name, delete_all_.op->lastSqlcode()) ? SYNC_APPLY_OK : SYNC_APPLY_FAILED;
}

int TableApplier::endOfTable() {
    if ((verbose_ & SYNC_VERBOSE_WORD_ROW_COUNTS) != 0) {
        ToolPrintMessage(c_->message_callback, SYNC_MSG_DOWNLOAD_UPSERTED, upserts_, table_->name);
        ToolPrintMessage(c_->message_callback, SYNC_MSG_UPLOAD_DELETED, deletes_, table_->name);
    }
    // Rows still waiting in a batch are executed here, upserts before deletes. The upserts were
    // counted when buffered, hence the at_flush argument, which makes upsertFailed subtract
    // without first adding one.
    if (upsert_.op->flush() == 0 && upsertFailed(true) != SYNC_APPLY_OK) return SYNC_APPLY_FAILED;
    if (delete_.op->flush() == 0 && !sql_error_hook(hooks_, table_->name, delete_.op->lastSqlcode()))
        return SYNC_APPLY_FAILED;
    progress_text(c_, table_->name, handled_);
    return SYNC_APPLY_OK;
}

void TableApplier::showRow(RowBuffer* buffer, int32_t shape, const DomainPrintRecord* prints) {
    PrintDomainMapper* printer = new PrintDomainMapper(buffer, c_->warning_callback, db_, table_, shape, prints);
    if (printer == nullptr) return;
    MapperGuard<PrintDomainMapper> guard{printer};
    (void)printer->map();
}

void TableApplier::endSteps() {
    // Gives a table with fewer than 50 handled rows its cancel check. An earlier failure is kept
    // and the user is not asked.
    if (status_ == SYNC_APPLY_OK && !still_wanted(c_)) status_ = SYNC_APPLY_CANCELLED;
    if ((verbose_ & (SYNC_VERBOSE_WORD_MIN | SYNC_VERBOSE_WORD_ROW_COUNTS)) != 0 && missing_ > 0)
        ToolPrintMessage(c_->message_callback, SYNC_MSG_MISSING_DELETES, missing_, table_->name);
    // A failed stream outranks every other status, a cancel included, and turns the 1 of a row
    // method into 6.
    if (in_->failed()) {
        status_ = SYNC_APPLY_COMM_FAILURE;
        SyncReportCommError(c_);
    }
    // The operators go before the end hook is called; nulling the pointers keeps the member
    // destructors from deleting them again.
    delete upsert_.op;
    delete delete_.op;
    delete delete_all_.op;
    upsert_.op = delete_.op = delete_all_.op = nullptr;
    SyncHookArg args[] = {{0, "table name", table_->name, 0},
                          {1, "upsert count", nullptr, static_cast<int32_t>(upserts_)},
                          {1, "delete count", nullptr, static_cast<int32_t>(deletes_)}};
    // The end hook runs after a failed table as well, with the counts reached so far, but its
    // refusal changes only a status that was still OK.
    if (!hook(hooks_, "sp_hook_morvetta_download_table_end", SYNC_HOOK_DOWNLOAD_TABLE_END, 0, 0, 0, args, 3) &&
        status_ == SYNC_APPLY_OK)
        status_ = SYNC_APPLY_FAILED;
}

// The mapper's result as a row read's status.
int mapped(int ok, const DomainMapper& mapper) {
    if (ok) return SYNC_APPLY_OK;
    // Only a value that does not fit is a protocol error; a failed statement and exhausted memory
    // both give 1, and any other outcome is taken as a communication failure.
    switch (mapper.outcome()) {
    case DOMAIN_MAP_MALFORMED: return SYNC_APPLY_PROTOCOL;
    case DOMAIN_MAP_SQL_FAILED:
    case DOMAIN_MAP_NO_MEMORY: return SYNC_APPLY_FAILED;
    default: return SYNC_APPLY_COMM_FAILURE;
    }
}

RowOperator* make_upsert(SyncDatabase* db, const SyncArticleTable* table, int no_apply) {
    return CreateSQLInsert(db, table, no_apply, -1);
}
RowOperator* make_delete(SyncDatabase* db, const SyncArticleTable* table, int no_apply) {
    return CreateSQLDelete(db, table, no_apply, 1);
}
// Initialised by position, so the order must match the members of SyncApplySeams: upsert, remove,
// remove_all, long_values.
constexpr SyncApplySeams kSqlOperators = {make_upsert, make_delete, CreateSQLDeleteAll, ReadDownloadRowLongValues};

}  // namespace

int ApplyDownloadTable(SyncDatabase* db, SyncHookManager* hooks, const SyncArticleTable* table,
                       RPInputSyncStream* in, SyncContext* context, int32_t* server_error, uint32_t* upserts,
                       uint32_t* deletes) {
    return ApplyDownloadTableWith(&kSqlOperators, db, hooks, table, in, context, server_error, upserts, deletes);
}

int ApplyDownloadTableWith(const SyncApplySeams* seams, SyncDatabase* db, SyncHookManager* hooks,
                           const SyncArticleTable* table, RPInputSyncStream* in, SyncContext* context,
                           int32_t* server_error, uint32_t* upserts, uint32_t* deletes) {
    // The applier writes to locals, so a caller may pass null for any of the three outs. The
    // counts are overwritten for each table, while server_error is touched only when a server
    // error occurred.
    int32_t flag = 0;
    uint32_t u = 0, d = 0;
    TableApplier applier(seams, db, hooks, table, in, context);
    const int status = applier.run(&flag, &u, &d);
    if (server_error != nullptr && flag != 0) *server_error = flag;
    if (upserts != nullptr) *upserts = u;
    if (deletes != nullptr) *deletes = d;
    return status;
}

int ReadDownloadRow(SyncContext* context, RPInputSyncStream* in, RowBuffer* buffer, SyncDatabase*,
                    const DomainKeyDescriptor* key, int32_t* uploaded, int32_t* long_columns) {
    *uploaded = 0;
    *long_columns = 0;
    // The stream is told before the row starts whether a key check is wanted, so this must agree
    // with the setKeyCheck condition on key below.
    if (!in->beginRow(key != nullptr)) return after_read(context, in, SYNC_APPLY_FAILED);
    RPDomainMapper mapper(buffer, in);
    UploadRowStore* store = key != nullptr ? upload_store(context) : nullptr;
    if (key != nullptr && store != nullptr) mapper.setKeyCheck(key, store);
    // map() has to run before uploadedRow() and longColumns() are asked, since both describe the
    // row just mapped.
    const int r = mapped(mapper.map(), mapper);
    *uploaded = mapper.uploadedRow();
    *long_columns = mapper.longColumns();
    // Closes the row even when mapping failed, and comes before after_read so that a stream
    // failure during the close is still noticed.
    in->endRow();
    return after_read(context, in, r);
}

int ReadDownloadRowLongValues(SyncContext* context, RPInputSyncStream* in, RowBuffer* buffer, SyncDatabase* db,
                              DomainPrintRecord* prints) {
    BlobDomainMapper* mapper = new BlobDomainMapper(buffer, in, db, prints);
    if (mapper == nullptr) return SYNC_APPLY_FAILED;
    MapperGuard<BlobDomainMapper> guard{mapper};
    return after_read(context, in, mapped(mapper->map(), *mapper));
}

int SkipDownloadRowLongValues(SyncContext* context, RPInputSyncStream* in, RowBuffer* buffer, SyncDatabase*) {
    SkipBlobDomainMapper mapper(buffer, in);
    return after_read(context, in, mapped(mapper.map(), mapper));
}

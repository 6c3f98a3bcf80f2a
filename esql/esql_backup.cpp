// Backup and file operations (tamso9.h): db_backup hands each backup code
// to the request it goes through (cmdseq/cs_backup.h) and puts the results
// where the backup tool reads them: counters, the message-parameter area
// (file names), and the caller's SQLDA (blocks and file information).
// db_delete_file asks the server to delete a file.
#include <cstring>

#include "cmdseq/cs_backup.h"
#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_values.h"
#include "esql/esql.h"

namespace {

constexpr int kFirstCode = 1;
constexpr int kLastCode = 114;
constexpr int kInfoVariables = 5;
// A 524 variable that takes a 64-bit value: its 16-bit length, 8 bytes.
constexpr int16_t kInfoValueLength = 8;
constexpr int16_t kInfoBufferMin = DB_VARYING_HEADER + kInfoValueLength;
// The file-information outputs each of the five variables receives.
constexpr int kInfoOutputOf[kInfoVariables] = {0, 1, 3, 4, 2};

// The receiver of a file name sent as text: the SQLCA's message-parameter
// area, 70 bytes, NUL-terminated, its indicator -1 until a value comes.
struct a_name_receiver {
    a_cmdseq_bind_set set{};
    int32_t indicator = -1;
    uint32_t length = 0;

    explicit a_name_receiver(SQLCA* ca) {
        i_cs_BindSetInit(&set);
        // One entry of one row is the set's own inline entry: no allocation.
        (void)i_cs_BindSetAlloc(&set, 1, 1);
        a_cmdseq_bind_entry* e = set.first;
        e->type = CS_HOST_CHARZ;
        e->length = SQLCA_MESSAGE_PARMS_SIZE;
        e->row(0)->data = ca->message_parms;
        e->row(0)->indicator = &indicator;
        e->row(0)->length = &length;
    }
    ~a_name_receiver() { i_cs_BindSetClear(&set); }
    a_name_receiver(const a_name_receiver&) = delete;
    a_name_receiver& operator=(const a_name_receiver&) = delete;
    a_cmdseq_bind_entry* entry() { return set.first; }
};

bool succeeded(int status) { return status == CS_REQ_OK || status == CS_REQ_WARNING; }

void block_read(a_sqlca_context* ctx, uint8_t code, int32_t file, uint32_t value, SQLDA* sqlda) {
    SQLCA* ca = ctx->sqlca;
    if (sqlda == nullptr || db_sqlda_used(sqlda) < 1) {
        db_set_sqlca_error(ca, CS_ERR_NOT_ENOUGH_VALUES);
        return;
    }
    a_db_bound block;
    if (!db_bind_sqlda(ctx, sqlda, &block.set, &block.values, 1, 1)) return;
    a_name_receiver name(ca);
    int32_t end = 0;
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    const int status = i_cs_BackupRead(ctx->current_conn, &ctx->status, code, static_cast<uint16_t>(file), value,
                                       1, block.set.first, name.entry(), &end);
    db_map_status(ctx, status);
    if (succeeded(status)) db_finish_values(sqlda, block.values, 1);
    sqlda_var* v = db_var(sqlda, 0);
    if ((name.indicator == 0 || end) && v->indicator != nullptr) *v->indicator = 1;
}

void file_name(a_sqlca_context* ctx, uint8_t code, int32_t file) {
    a_name_receiver name(ctx->sqlca);
    uint32_t pages = 0, time = 0;
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    const int status = i_cs_BackupFileName(ctx->current_conn, &ctx->status, code, static_cast<uint16_t>(file),
                                           name.entry(), &pages, &time);
    db_map_status(ctx, status);
    if (!succeeded(status)) return;
    ctx->sqlca->counters[2] = static_cast<int32_t>(pages);
    ctx->sqlca->counters[3] = static_cast<int32_t>(time);
}

// A variable that can take a 64-bit value after its length word: type 524
// with a buffer of at least 10 bytes. Only such a variable is written.
bool takes_info(const sqlda_var* v) {
    return db_type_code(v->type) == SQLDA_VARBINARY && v->data != nullptr && v->length >= kInfoBufferMin;
}

void file_info(a_sqlca_context* ctx, uint8_t code, SQLDA* sqlda) {
    SQLCA* ca = ctx->sqlca;
    if (sqlda == nullptr || db_sqlda_used(sqlda) < kInfoVariables) {
        db_set_sqlca_error(ca, CS_ERR_SQLDA_TOO_SMALL);
        return;
    }
    for (int i = 0; i < kInfoVariables; ++i)
        if (db_type_code(db_var(sqlda, static_cast<size_t>(i))->type) != SQLDA_VARBINARY)
            db_set_sqlca_error(ca, CS_ERR_UNSUPPORTED_HOST_TYPE);
    // Outputs the server leaves out keep what the variables and counters
    // held.
    a_cs_backup_info info{};
    for (int i = 0; i < kInfoVariables; ++i) {
        const sqlda_var* v = db_var(sqlda, static_cast<size_t>(i));
        if (takes_info(v))
            memcpy(&info.big[kInfoOutputOf[i]], static_cast<const uint8_t*>(v->data) + DB_VARYING_HEADER,
                   sizeof(uint64_t));
    }
    info.small[0] = static_cast<uint32_t>(ca->counters[2]);
    info.small[1] = static_cast<uint32_t>(ca->counters[1]);
    info.small[2] = static_cast<uint32_t>(ca->counters[3]);
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    db_map_status(ctx, i_cs_BackupFileInfo(ctx->current_conn, &ctx->status, code, &info));
    if (ca->code >= 0) {
        ca->counters[2] = static_cast<int32_t>(info.small[0]);
        ca->counters[1] = static_cast<int32_t>(info.small[1]);
        ca->counters[3] = static_cast<int32_t>(info.small[2]);
    }
    // A variable that is not a 524 of room enough is left alone: its
    // buffer may be a 4-byte integer, or missing.
    for (int i = 0; i < kInfoVariables; ++i) {
        sqlda_var* v = db_var(sqlda, static_cast<size_t>(i));
        if (!takes_info(v)) continue;
        memcpy(static_cast<uint8_t*>(v->data) + DB_VARYING_HEADER, &info.big[kInfoOutputOf[i]], sizeof(uint64_t));
        v->length = kInfoValueLength;
    }
}

void backup_body(a_sqlca_context* ctx, int op, int32_t argument1, uint32_t argument2, SQLDA* sqlda) {
    if (op < kFirstCode || op > kLastCode) return;
    const auto code = static_cast<uint8_t>(op);
    a_cmdseq_conn* conn = ctx->current_conn;
    a_cmdseq_status* status = &ctx->status;
    switch (i_cs_BackupOperationOf(op)) {
        case e_cs_backup_op::start: {
            uint32_t result = 0;
            i_cs_StatusReset(status, conn);
            const int r = i_cs_BackupStart(conn, status, code, &result);
            db_map_status(ctx, r);
            if (succeeded(r)) ctx->sqlca->counters[2] = static_cast<int32_t>(result);
            break;
        }
        case e_cs_backup_op::file_name: file_name(ctx, code, argument1); break;
        case e_cs_backup_op::read: block_read(ctx, code, argument1, argument2, sqlda); break;
        case e_cs_backup_op::file_command:
            i_cs_StatusReset(status, conn);
            db_map_status(ctx, i_cs_BackupFileCommand(conn, status, code, static_cast<uint16_t>(argument1)));
            break;
        case e_cs_backup_op::command:
            i_cs_StatusReset(status, conn);
            db_map_status(ctx, i_cs_BackupCommand(conn, status, code));
            break;
        case e_cs_backup_op::file_info: file_info(ctx, code, sqlda); break;
        case e_cs_backup_op::control:
            i_cs_StatusReset(status, conn);
            db_map_status(ctx, i_cs_BackupControl(conn, status, code, argument2, static_cast<uint32_t>(argument1)));
            break;
        case e_cs_backup_op::none: break;
    }
}

}  // namespace

ZRV_EXPORT void db_backup(SQLCA* ca, int op, int32_t argument1, uint32_t argument2, SQLDA* sqlda) {
    DbGuard guard(ca, 1);
    if (!guard) return;
    a_sqlca_context* ctx = guard.context();
    if (db_check_sqlda(ca, sqlda)) backup_body(ctx, op, argument1, argument2, sqlda);
    db_adjust_indicators(ctx, sqlda);
}

ZRV_EXPORT void db_delete_file(SQLCA* ca, const char* file_name) {
    DbGuard guard(ca, 1);
    if (!guard) return;
    a_sqlca_context* ctx = guard.context();
    if (file_name == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_DATABASE_NOT_FOUND);
        return;
    }
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    db_map_status(ctx, i_cs_DeleteFile(ctx->current_conn, &ctx->status, file_name));
}

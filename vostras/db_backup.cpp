// DBBackup and DBTruncateLog (vostra9.h): the block read into a job
// (backup.h), the directory made ready, one client session on the job's
// SQLCA around the work (start, connect with the flagger option, the audit
// record, and at the end the cancellation, the truncation's audit record, a
// rollback, disconnect), and the outcome's message and result.
#include "utils/ut_message_ids.h"
#include "utils/unix/ut_sys.h"
#include "vostra9.h"
#include "vostras/backup.h"
#include "vostras/tool_common.h"
#include "vostras/tool_sql.h"
#include "vostras/tool_statement_text.h"
#include "vostras/tools_start.h"

namespace {

// Fields by the block's version.
constexpr uint16_t kVersionImage = 4;        // image_file above it
// The comparisons with these limits are strict: a block of version 10 has no cancel byte, one of
// version 11 does. Reading a field that the caller's version lacks could run past the end of its
// block.
constexpr uint16_t kVersionCancel = 10;      // the cancel byte above it
constexpr uint16_t kVersionServerSide = 9009;  // flags2 / the server-side bit above it
constexpr char kToolName[] = "HALVEX";
constexpr mode_t kDirectoryMode = 0777;

// The outcome messages of the two tools.
struct Outcome {
    // The two constants below fill these by position, so the order must stay the same in all three
    // places.
    int32_t cancelled, done, failed;
};
constexpr Outcome kBackupOutcome = {TOOL_MSG_BACKUP_CANCELLED, TOOL_MSG_BACKUP_DONE, TOOL_MSG_BACKUP_FAILED};
constexpr Outcome kTruncateOutcome = {TOOL_MSG_TRUNCATE_CANCELLED, TOOL_MSG_TRUNCATE_DONE, TOOL_MSG_TRUNCATE_FAILED};

// The directory exists, or is made (asking first unless overwrite is set).
int ready_directory(const BackupJob& job) {
    switch (GetPathKind(job.directory)) {
    case TOOL_PATH_DIRECTORY: return TOOL_OK;
    // Something that isn't a directory already has this name, so creating one can't succeed.
    case TOOL_PATH_OTHER: ToolReportPathErrorCode(job.directory, job.error_callback); return TOOL_FILE_ERROR;
    default: break;
    }
    // Only the low 16 bits of the callback's answer count, and zero there means no. A refusal ends
    // the tool with TOOL_FILE_ERROR and no further message.
    if (!job.overwrite &&
        (ToolPrintMessage(job.confirm_callback, TOOL_MSG_BACKUP_CREATE_DIRECTORY, job.directory) & 0xFFFF) == 0)
        return TOOL_FILE_ERROR;
    if (ut_mkdir(job.directory, kDirectoryMode) != 0) {
        ToolReportPathError(job.directory, job.error_callback);
        return TOOL_FILE_ERROR;
    }
    return TOOL_OK;
}

// Serves both tools: the job's flags decide what the statement asks for. The error is reported
// here, while the SQLCA still describes this statement, because run uses the same SQLCA for its
// rollback.
bool server_side(BackupJob* job) {
    ToolStatementText statement;
    BuildBackupStatement(&statement, job->directory, job->flags, job->overwrite);
    if (ToolSqlExecuteImmediate(&job->ca, statement.get())) return true;
    BackupReportServer(job);
    return false;
}

bool client_side(BackupJob* job) {
    if (!BackupBegin(job, 1)) return false;
    // The result is kept rather than returned at once, so that the closing db_backup call and the
    // release of the buffer also happen after a failure.
    const bool ok = BackupClientSide(job);
    db_backup(&job->ca, 5, 0, 0, nullptr);
    BackupFreeBuffer(job);
    return ok;
}

// The session and the work; `truncate_tool` for DBTruncateLog.
int run(BackupJob* job, bool truncate_tool, const Outcome& outcome) {
    SQLCA* ca = &job->ca;
    // A positive code is a warning and lets the run go on; only a negative one or a zero return
    // stops it.
    if (!db_init(ca) || ca->code < 0) {
        ToolPrintMessage(job->error_callback, TOOL_MSG_CLIENT_START_FAILED);
        (void)db_fini(ca);
        return TOOL_FAILED;
    }
    if (!ToolSqlConnect(ca, job->connection, 1)) {
        // Reported before db_fini, while the SQLCA still holds the reason for the failure.
        BackupReportServer(job);
        (void)db_fini(ca);
        return TOOL_CONNECT_FAILED;
    }
    int result = TOOL_OK;
    // In an auditing database the work must not start without its audit record. A failure skips
    // the work but still passes through the rollback and disconnect below.
    if (ToolDatabaseAudits(ca) && WriteAuditString(kToolName, ca) == 0) result = TOOL_FILE_ERROR;
    bool ok = false;
    if (result == TOOL_OK) {
        if (truncate_tool)
            ok = job->server_side ? server_side(job) : TruncateLogClientSide(job);
        else if (job->image != nullptr)
            ok = BackupImage(job);
        else
            ok = job->server_side ? server_side(job) : client_side(job);
        if (job->cancelled()) (void)db_cancel_request(ca);
        // Written only after a successful truncation, and before the disconnect because it needs
        // the connection.
        if (ok && job->truncates_log() && ToolDatabaseAudits(ca))
            (void)WriteAuditMessage(TOOL_MSG_TRUNCATION_AUDIT, nullptr, ca);
    }
    // A failed rollback is reported but doesn't change the tool's result.
    if (!ToolSqlRollback(ca)) BackupReportServer(job);
    (void)db_string_disconnect(ca, nullptr);
    (void)db_fini(ca);
    BackupForgetOutputs(job);
    if (result != TOOL_OK) return result;
    // Read once, so that the message and the return value agree. Cancellation outranks success:
    // work that finished with ok set still returns TOOL_CANCELLED.
    const bool cancelled = job->cancelled();
    if (!job->quiet)
        ToolPrintMessage(job->message_callback, cancelled ? outcome.cancelled : ok ? outcome.done : outcome.failed);
    return cancelled ? TOOL_CANCELLED : ok ? TOOL_OK : TOOL_FAILED;
}

}  // namespace

int DBBackup(const DBBackupParms* block) {
    if (block == nullptr) return TOOL_FAILED;
    const DBBackupParms& b = *block;
    if (ToolVersionGate(b.version, b.error_callback) != TOOL_OK) return TOOL_FAILED;
    BackupJob job;
    job.directory = b.backup_directory != nullptr ? b.backup_directory : "";
    job.connection = b.connection_string != nullptr ? b.connection_string : "";
    job.image = b.version > kVersionImage ? b.image_file : nullptr;
    job.confirm_callback = b.confirm_callback;
    job.error_callback = b.error_callback;
    job.message_callback = b.message_callback;
    job.status_callback = b.status_callback;
    job.flags = b.flags;
    // Points into the caller's block instead of copying the byte, so the caller can set it during
    // the run and must keep the block alive until the return.
    job.cancel = b.version > kVersionCancel ? &b.cancel : nullptr;
    job.quiet = (b.flags & DB_BACKUP_QUIET) != 0;
    job.overwrite = (b.flags & DB_BACKUP_OVERWRITE) != 0;
    job.server_side = b.version > kVersionServerSide && (b.flags2 & DB_BACKUP_SERVER_SIDE) != 0;
    // Checked before a directory is made or a connection opened, so a contradictory request leaves
    // nothing behind.
    if (job.renames_log() && job.truncates_log()) {
        ToolPrintMessage(job.error_callback, TOOL_MSG_BACKUP_RENAME_AND_TRUNCATE);
        return TOOL_CONTRADICTORY_OPTIONS;
    }
    // With a server-side backup the path goes to the server inside the statement, so it isn't
    // checked or created here.
    if (!job.server_side) {
        const int directory = ready_directory(job);
        if (directory != TOOL_OK) return directory;
    }
    return run(&job, false, kBackupOutcome);
}

int DBTruncateLog(const DBTruncateLogParms* block) {
    if (block == nullptr) return TOOL_FAILED;
    const DBTruncateLogParms& b = *block;
    if (ToolVersionGate(b.version, b.error_callback) != TOOL_OK) return TOOL_FAILED;
    // A backup of nothing but the log's truncation.
    BackupJob job;
    job.connection = b.connection_string != nullptr ? b.connection_string : "";
    job.error_callback = b.error_callback;
    job.message_callback = b.message_callback;
    job.quiet = (b.flags & DB_TRUNCATE_QUIET) != 0;
    // Translates the truncation flags into backup flags, since the job understands only those;
    // quiet has to be set first.
    job.flags = DB_BACKUP_TRUNCATE_LOG | (job.quiet ? DB_BACKUP_QUIET : 0);
    job.cancel = b.version > kVersionCancel ? &b.cancel : nullptr;
    // This block carries the server-side bit in flags, where DBBackup's has it in flags2.
    job.server_side = b.version > kVersionServerSide && (b.flags & DB_TRUNCATE_SERVER_SIDE) != 0;
    return run(&job, true, kTruncateOutcome);
}

// The client-side copy (backup.h): begin, then for each chosen file its
// name and page count, its blocks read through db_backup into the job's
// buffer and written to the copy, file done, and at the end the backup's
// end. The log is read until the server marks its end; when the log is
// renamed or truncated that last block carries the old log's name, under
// which the copy may be renamed and which a truncation then deletes on the
// server. A failed block read or write deletes every copy of the call.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include "utils/unix/ut_sys.h"
#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/backup.h"
#include "vostras/tool_common.h"
#include "vostras/tool_files.h"
#include "vostras/tool_output.h"
#include "vostras/tool_sql.h"

namespace {

constexpr int kOpBegin = 1;
constexpr int kOpFileName = 2;
constexpr int kOpRead = 3;
constexpr int kOpFileDone = 4;
constexpr int kOpEnd = 5;
constexpr int kOpReadLog = 6;
constexpr int32_t kFileLastDatabase = 12;
constexpr int32_t kFileOther = -1;
constexpr int32_t kFileLog = -2;
constexpr int32_t kNotFound = 100;
constexpr int32_t kLogNotYet = -242;
constexpr uint32_t kProgressEvery = 16;
// The copy's bytes go to the disk in runs of this many while later blocks
// arrive, so the sync that ends the file waits for little.
constexpr int64_t kWritebackRun = 8 << 20;
// A large block goes to its file in writes of at most this many bytes: one
// write of a whole megabyte took the kernel many times the CPU of the same
// bytes in smaller writes (measured with DBBackup's blocks of 1 MiB).
constexpr size_t kWritePiece = 64 << 10;
constexpr size_t kMirrorStem = 8;
constexpr size_t kPropertySize = 256;
// 5572's text is its argument alone: here the name the server now keeps
// the old log under.
constexpr int32_t kMsgOldLogName = LOG_MSG_ALTERNATIVE_READ;

enum class Read { ok, end, failed, cancelled };

// A block of the file: operation 3, or 6 for the log when it is neither
// renamed nor truncated. With 6 the server may not have more yet (-242):
// the read is repeated, with a note the first time and on every 16th block
// while it waits.
Read read_block(BackupJob* job, int32_t file, uint32_t index, int32_t* code) {
    const int op = file == kFileLog && !job->renames_log() && !job->truncates_log() ? kOpReadLog : kOpRead;
    uint32_t noted = UINT32_MAX;
    for (;;) {
        if (job->cancelled()) return Read::cancelled;
        *code = BackupReadOnce(job, op, file, index);
        if (op == kOpReadLog && *code == kLogNotYet) {
            if (!job->quiet && (!job->waiting_shown || (index % kProgressEvery == 0 && noted != index)))
                ToolPrintMessage(job->message_callback, TOOL_MSG_BACKUP_LOG_WAIT);
            job->waiting_shown = true;
            noted = index;
            continue;
        }
        if (*code < 0) {
            BackupReportServer(job);
            return Read::failed;
        }
        return *code == 0 ? Read::ok : Read::end;
    }
}

int32_t file_step(BackupJob* job, int op, int32_t file) {
    db_backup(&job->ca, op, file, 0, nullptr);
    return job->ca.code;
}

void set_times(const BackupJob* job) {
    struct utimbuf times;
    times.actime = static_cast<time_t>(static_cast<uint32_t>(job->mtime));
    times.modtime = times.actime;
    (void)ut_utime(job->path, &times);
}

// The server's value of a database property (empty when it has none).
bool property(BackupJob* job, const char* query, char* value) {
    static const ToolSqlVarDesc kOut[] = {{SQLDA_TEXT, static_cast<int16_t>(kPropertySize)}};
    ToolStaticSqlda<1> out(kOut);
    int16_t null = 0;
    value[0] = '\0';
    out.bind(0, value, &null);
    const bool ok = ToolSqlSelectRow(&job->ca, query, nullptr, out.get()) != 0;
    value[kPropertySize - 1] = '\0';
    if (!ok || job->ca.code == kNotFound || null < 0) value[0] = '\0';
    return ok;
}

// The old log, in the folder of the current one, and with `mirror` its
// mirror (the old name's first 8 characters and ".mlg" in the mirror's
// folder) deleted through the server. A name equal to the current log's
// is never deleted: the server gave no old log.
void delete_old_logs(BackupJob* job, bool mirror, bool messages) {
    char current[kPropertySize];
    char target[UT_PATH_SIZE];
    if (!property(job, "select db_property( 'LogName' ) ", current) || current[0] == '\0') return;
    char current_part[UT_NAME_SIZE];
    ut_path_file_name(current, current_part);
    bool deleted = false;
    if (strcmp(current_part, job->old_log) != 0 && BackupReplaceFileName(current, job->old_log, target, sizeof target)) {
        db_delete_file(&job->ca, target);
        deleted = job->ca.code == 0;
    }
    if (messages && !job->quiet)
        ToolPrintMessage(job->message_callback, deleted ? TOOL_MSG_BACKUP_OLD_LOG_DELETED : TOOL_MSG_BACKUP_OLD_LOG_KEPT,
                         job->old_log);
    if (!mirror || !property(job, "select db_property( 'LogMirrorName' ) ", current) || current[0] == '\0') return;
    char name[UT_NAME_SIZE];
    snprintf(name, sizeof name, "%.*s.mlg", static_cast<int>(kMirrorStem), job->old_log);
    deleted = false;
    if (BackupReplaceFileName(current, name, target, sizeof target)) {
        db_delete_file(&job->ca, target);
        deleted = job->ca.code == 0;
    }
    if (messages && !job->quiet)
        ToolPrintMessage(job->message_callback,
                         deleted ? TOOL_MSG_BACKUP_OLD_MIRROR_DELETED : TOOL_MSG_BACKUP_OLD_MIRROR_KEPT, name);
}

// The log's copy renamed as the old log (rename), or to the first free
// dated name of the directory (truncate); the list of copies follows it.
bool rename_log_copy(BackupJob* job) {
    char target[UT_PATH_SIZE];
    const bool named = job->renames_log()
                           ? job->old_log[0] != '\0' && BackupOutputPath(job->directory, job->old_log, UT_NAME_SIZE,
                                                                         target, sizeof target)
                           : BackupFreeLogName(job->directory, target, sizeof target);
    if (!named) {
        ToolPrintMessage(job->error_callback, TOOL_MSG_LOG_FILE_EXISTS,
                         job->renames_log() ? job->old_log : job->directory);
        return false;
    }
    if (ut_rename(job->path, target) != 0) {
        ToolPrintMessage(job->error_callback, TOOL_MSG_LOG_FILE_EXISTS, target);
        return false;
    }
    char* copy = ToolStrdup(target, job->error_callback);
    if (copy == nullptr) return false;
    for (size_t i = 0; i < job->created_count; ++i) {
        if (strcmp(job->created[i], job->path) != 0) continue;
        ut_free(job->created[i]);
        job->created[i] = copy;
        copy = nullptr;
    }
    ut_free(copy);
    snprintf(job->path, sizeof job->path, "%s", target);
    return true;
}

enum class Copied { done, skipped, failed, cancelled };

// The blocks of the open output's file, to the page count or, for the log,
// to the block the server marks as its end.
Copied copy_blocks(BackupJob* job, int32_t file) {
    const bool is_log = file == kFileLog;
    const uint32_t pages = job->pages > 0 ? static_cast<uint32_t>(job->pages) : 0;
    int64_t written = 0, handed = 0;
    uint32_t i = 0;
    for (; is_log || i < pages; ++i) {
        if (i % kProgressEvery == 0) BackupProgress(job, job->status_callback, i, i > pages ? i : pages);
        int32_t code = 0;
        const Read r = read_block(job, file, i, &code);
        if (r == Read::cancelled) return Copied::cancelled;
        // An empty file answers 100 at once; any other failure, block 0's
        // included, loses the backup.
        if (r == Read::end && i == 0 && code == kNotFound) break;
        if (r != Read::ok) return Copied::failed;
        const size_t n = BackupStoredLength(job);
        if (!BackupWrite(job, job->buffer + kBackupBlockHead, n, -1)) return Copied::failed;
        written += static_cast<int64_t>(n);
        if (written - handed >= kWritebackRun) {
            // Only a hint: the sync at the end is what makes the copy safe.
            (void)ut_start_writeback(job->fd, handed, written - handed);
            handed = written;
        }
        if (is_log && job->indicator >= 1) {
            ++i;
            break;
        }
    }
    if (!job->quiet) {
        ToolPrintf(job->status_callback, nullptr);
        BackupProgress(job, job->message_callback, i, i > pages ? i : pages);
    }
    return Copied::done;
}

Copied copy_file(BackupJob* job, int32_t file) {
    if (job->cancelled()) return Copied::cancelled;
    const int32_t code = file_step(job, kOpFileName, file);
    if (code < 0) {
        BackupReportServer(job);
        return Copied::failed;
    }
    if (code == kNotFound) {
        if (file_step(job, kOpFileDone, file) >= 0) return Copied::skipped;
        BackupReportServer(job);
        return Copied::failed;
    }
    job->pages = job->ca.counters[2];
    job->mtime = job->ca.counters[3];
    const size_t n = strnlen(job->ca.message_parms, sizeof job->ca.message_parms);
    memcpy(job->server_name, job->ca.message_parms, n);
    job->server_name[n] = '\0';
    if (!BackupOutputPath(job->directory, job->server_name, sizeof job->server_name, job->path, sizeof job->path)) {
        ToolPrintMessage(job->error_callback, TOOL_MSG_BACKUP_CANNOT_CREATE, job->server_name, job->directory);
        return Copied::failed;
    }
    if (!BackupCreateOutput(job)) return Copied::failed;
    BackupProgress(job, job->status_callback, 0, static_cast<uint32_t>(job->pages > 0 ? job->pages : 0));
    const bool is_log = file == kFileLog;
    const bool switches = is_log && (job->renames_log() || job->truncates_log());
    // Only a name the last block brings is the old log's.
    if (switches) memset(job->ca.message_parms, 0, sizeof job->ca.message_parms);
    Copied blocks = copy_blocks(job, file);
    if (blocks == Copied::done && !BackupSyncOutput(job)) blocks = Copied::failed;
    if (blocks == Copied::failed) {
        BackupCloseOutput(job);
        BackupDeleteOutputs(job);
        return blocks;
    }
    if (switches && blocks == Copied::done) {
        BackupNamePart(job->ca.message_parms, sizeof job->ca.message_parms, job->old_log);
        if (job->renames_log() && !job->quiet && job->old_log[0] != '\0')
            ToolPrintMessage(job->message_callback, kMsgOldLogName, job->old_log);
    }
    BackupCloseOutput(job);
    if (!is_log) set_times(job);
    if (blocks == Copied::cancelled) return blocks;
    if (switches && (job->flags & DB_BACKUP_MATCH_LOG_NAME) != 0 && !rename_log_copy(job)) return Copied::failed;
    if (file_step(job, kOpFileDone, file) < 0) {
        BackupReportServer(job);
        return Copied::failed;
    }
    return Copied::done;
}

}  // namespace

int32_t BackupReadOnce(BackupJob* job, int operation, int32_t file, uint32_t index) {
    static const ToolSqlVarDesc kBlock[] = {{SQLDA_LONGVARBINARY, 0}};
    ToolStaticSqlda<1> area(kBlock);
    area.bind(0, job->buffer, &job->indicator);
    auto* head = reinterpret_cast<sqlda_long*>(job->buffer);
    head->buffer_size = static_cast<int32_t>(job->block_size);
    head->stored_length = 0;
    head->untruncated_length = 0;
    job->indicator = 0;
    db_backup(&job->ca, operation, file, index, area.get());
    return job->ca.code;
}

size_t BackupStoredLength(const BackupJob* job) {
    const auto* head = reinterpret_cast<const sqlda_long*>(job->buffer);
    const int32_t n = head->stored_length;
    return n <= 0 ? 0 : static_cast<size_t>(n) < job->block_size ? static_cast<size_t>(n) : job->block_size;
}

void BackupReportServer(BackupJob* job) { ToolReportSqlError(&job->ca, job->error_callback); }

bool BackupBegin(BackupJob* job, int operation) {
    db_backup(&job->ca, operation, 0, 0, nullptr);
    if (job->ca.code < 0) {
        BackupReportServer(job);
        return false;
    }
    const int32_t size = job->ca.counters[2];
    // Checked before it becomes an allocation size.
    if (size > 0 && static_cast<uint32_t>(size) <= kBackupBlockMax)
        job->buffer = static_cast<uint8_t*>(ut_try_alloc(static_cast<size_t>(size) + kBackupBlockHead));
    if (job->buffer == nullptr) {
        ToolPrintMessage(job->error_callback, TOOL_MSG_BACKUP_NO_BUFFER, size);
        (void)file_step(job, kOpEnd, 0);
        return false;
    }
    job->block_size = static_cast<uint32_t>(size);
    auto* head = reinterpret_cast<sqlda_long*>(job->buffer);
    head->buffer_size = size;
    head->stored_length = size;
    head->untruncated_length = 0;
    return true;
}

void BackupFreeBuffer(BackupJob* job) {
    ut_free(job->buffer);
    job->buffer = nullptr;
}

bool BackupCreateOutput(BackupJob* job) {
    a_file_info info;
    if (ut_lstat(job->path, &info) == 0) {
        if (!job->overwrite &&
            (ToolPrintMessage(job->confirm_callback, TOOL_MSG_BACKUP_REPLACE_FILE, job->path) & 0xFFFF) == 0)
            return false;
        if (DeleteFileWithRetry(job->path, job->error_callback, 1) == 0) return false;
    }
    // A name that appeared since is not written through.
    job->fd = ut_open(job->path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (job->fd < 0) {
        ToolPrintMessage(job->error_callback, TOOL_MSG_BACKUP_CANNOT_CREATE, job->path, job->directory);
        return false;
    }
    for (size_t i = 0; i < job->created_count; ++i)
        if (strcmp(job->created[i], job->path) == 0) return true;
    char* copy = job->created_count < kBackupOutputsMax ? ToolStrdup(job->path, job->error_callback) : nullptr;
    if (copy == nullptr) {
        BackupCloseOutput(job);
        (void)ut_unlink(job->path);
        return false;
    }
    job->created[job->created_count++] = copy;
    return true;
}

void BackupCloseOutput(BackupJob* job) {
    if (job->fd >= 0) (void)ut_close(job->fd);
    job->fd = -1;
}

namespace {

void report_write_error(BackupJob* job, const char* path) {
    char text[256];
    ToolPrintMessage(job->error_callback, TOOL_MSG_BACKUP_WRITE_ERROR, ToolErrnoText(errno, text, sizeof text), path);
}

}  // namespace

bool BackupSyncOutput(BackupJob* job) {
    if (job->fd < 0 || ut_fdatasync(job->fd) == 0) return true;
    report_write_error(job, job->path);
    return false;
}

bool BackupSyncDirectory(BackupJob* job) {
    const int fd = ut_open(job->directory, O_RDONLY | O_DIRECTORY, 0);
    // A file system that cannot sync a directory keeps its names anyway.
    const bool ok = fd >= 0 && (ut_fsync(fd) == 0 || errno == EINVAL);
    if (!ok) report_write_error(job, job->directory);
    if (fd >= 0) (void)ut_close(fd);
    return ok;
}

bool BackupWrite(BackupJob* job, const uint8_t* bytes, size_t n, int64_t offset) {
    size_t done = 0;
    while (done < n) {
        const size_t piece = n - done < kWritePiece ? n - done : kWritePiece;
        const ssize_t w = offset < 0 ? ut_write_all(job->fd, bytes + done, piece)
                                     : ut_pwrite(job->fd, bytes + done, piece, offset + static_cast<int64_t>(done));
        if (w < 0) {
            report_write_error(job, job->path);
            return false;
        }
        if (w == 0) {
            ToolPrintMessage(job->error_callback, TOOL_MSG_BACKUP_SHORT_WRITE, job->path,
                             static_cast<long long>(done));
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

void BackupProgress(BackupJob* job, ToolMessageCallback callback, uint64_t done, uint64_t total) {
    if (job->quiet) return;
    if (total == 0) total = 1;
    ToolPrintMessage(callback, TOOL_MSG_BACKUP_PROGRESS, static_cast<unsigned>(done), static_cast<unsigned>(total),
                     static_cast<unsigned>(done * 100 / total));
}

void BackupDeleteOutputs(BackupJob* job) {
    for (size_t i = 0; i < job->created_count; ++i) (void)DeleteFileWithRetry(job->created[i], job->error_callback, 1);
    BackupForgetOutputs(job);
}

void BackupForgetOutputs(BackupJob* job) {
    for (size_t i = 0; i < job->created_count; ++i) ut_free(job->created[i]);
    job->created_count = 0;
}

bool BackupClientSide(BackupJob* job) {
    int32_t files[kBackupOutputsMax];
    size_t count = 0;
    if ((job->flags & DB_BACKUP_DATABASE_FILES) != 0)
        for (int32_t f = 0; f <= kFileLastDatabase; ++f) files[count++] = f;
    if ((job->flags & DB_BACKUP_OTHER_FILE) != 0) files[count++] = kFileOther;
    if ((job->flags & DB_BACKUP_LOG) != 0) files[count++] = kFileLog;
    for (size_t i = 0; i < count; ++i) {
        const Copied c = copy_file(job, files[i]);
        if (c == Copied::failed || c == Copied::cancelled) return false;
    }
    // Success is reported only for copies that a crash from now on keeps.
    if (!BackupSyncDirectory(job)) {
        BackupDeleteOutputs(job);
        return false;
    }
    if (job->truncates_log() && job->old_log[0] != '\0') delete_old_logs(job, true, true);
    return true;
}

bool TruncateLogClientSide(BackupJob* job) {
    if (!BackupBegin(job, kOpBegin)) return false;
    bool ok = false;
    const int32_t code = file_step(job, kOpFileName, kFileLog);
    if (code == kNotFound) {
        ToolPrintMessage(job->error_callback, TOOL_MSG_TRUNCATE_NO_LOG);
    } else if (code < 0) {
        BackupReportServer(job);
    } else {
        // Nothing is copied: the log is read on from its end until the
        // server has started a new one.
        memset(job->ca.message_parms, 0, sizeof job->ca.message_parms);
        uint32_t i = job->ca.counters[2] > 0 ? static_cast<uint32_t>(job->ca.counters[2]) : 0;
        int32_t read_code = 0;
        Read r = Read::ok;
        for (;; ++i) {
            r = read_block(job, kFileLog, i, &read_code);
            if (r != Read::ok || job->indicator >= 1) break;
        }
        if (r == Read::ok) {
            BackupNamePart(job->ca.message_parms, sizeof job->ca.message_parms, job->old_log);
            if (job->old_log[0] != '\0') delete_old_logs(job, false, false);
            ok = file_step(job, kOpFileDone, kFileLog) >= 0;
            if (!ok) BackupReportServer(job);
        }
    }
    (void)file_step(job, kOpEnd, 0);
    BackupFreeBuffer(job);
    return ok;
}

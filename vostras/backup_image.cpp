// The single-image backup (backup.h): the database and its log as one file
// in the backup directory, read with operation 53 block by block and each
// block written at its place. The server may ask for a block again (110) or
// say that the database changed (-244): the image is then made again from
// the start, over the output, without asking.
#include "utils/ut_message_ids.h"
#include "vostras/backup.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"

namespace {

constexpr int kOpBeginImage = 51;
constexpr int kOpReadImage = 53;
constexpr int32_t kFileLog = -2;
constexpr int32_t kEnd = 100;
constexpr int32_t kAgain = 110;
constexpr int32_t kChanged = -244;

enum class Pass { done, failed, again };

Pass one_pass(BackupJob* job) {
    if (!BackupBegin(job, kOpBeginImage)) return Pass::failed;
    const uint32_t total = job->ca.counters[1] > 0 ? static_cast<uint32_t>(job->ca.counters[1]) : 1;
    if (!BackupCreateOutput(job)) {
        BackupFreeBuffer(job);
        return Pass::failed;
    }
    Pass pass = Pass::failed;
    int32_t code = 0;
    uint32_t repeats = 0;
    for (uint32_t c = 0;;) {
        if (job->cancelled()) break;
        if (code == 0) BackupProgress(job, job->status_callback, c, total);
        if (!job->quiet && (repeats == 1 || (repeats > 1 && code == 0)))
            ToolPrintMessage(job->status_callback, TOOL_MSG_BACKUP_IMAGE_REPEAT);
        code = BackupReadOnce(job, kOpReadImage, kFileLog, c);
        if (code == 0) {
            if (!BackupWrite(job, job->buffer + kBackupBlockHead, BackupStoredLength(job),
                             static_cast<int64_t>(c) * job->block_size)) {
                BackupCloseOutput(job);
                BackupDeleteOutputs(job);
                break;
            }
            ++c;
        } else if (code == kAgain) {
            ++repeats;
        } else if (code == kChanged) {
            if (!job->quiet) {
                ToolPrintf(job->status_callback, nullptr);
                ToolPrintMessage(job->message_callback, TOOL_MSG_BACKUP_IMAGE_RESTARTED);
            }
            job->overwrite = true;
            pass = Pass::again;
            break;
        } else if (code == kEnd) {
            // The image is on the disk, under its name, before it counts.
            if (BackupSyncOutput(job) && BackupSyncDirectory(job)) {
                pass = Pass::done;
            } else {
                BackupCloseOutput(job);
                BackupDeleteOutputs(job);
            }
            break;
        } else {
            // A failed read leaves no half image behind.
            BackupReportServer(job);
            BackupCloseOutput(job);
            BackupDeleteOutputs(job);
            break;
        }
    }
    BackupCloseOutput(job);
    BackupFreeBuffer(job);
    return pass;
}

}  // namespace

bool BackupImage(BackupJob* job) {
    if (!BackupOutputPath(job->directory, job->image, UT_PATH_SIZE, job->path, sizeof job->path)) {
        ToolPrintMessage(job->error_callback, TOOL_MSG_BACKUP_CANNOT_CREATE, job->image, job->directory);
        return false;
    }
    for (;;) {
        const Pass pass = one_pass(job);
        if (pass != Pass::again) return pass == Pass::done;
    }
}

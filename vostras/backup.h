// Backup and log truncation (DBBackup, DBTruncateLog in vostra9.h). One call
// is one job: the caller's block read into BackupJob, one client session on
// the job's SQLCA, and one of three ways of copying. The client-side copy
// (backup_copy.cpp) reads every block of every chosen file through
// db_backup and writes the copies itself, renaming or truncating the log on
// the way; the image (backup_image.cpp) puts the database and its log into
// one file; the server-side backup sends one BACKUP DATABASE statement
// (backup_names.cpp builds it, with the names of copies and old logs).
// db_backup.cpp holds the entry points around them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tamso9.h"
#include "utils/ut_path.h"
#include "vostra9.h"

class ToolStatementText;

// Every copy a call can make: files 0 to 12, -1 and the log.
constexpr size_t kBackupOutputsMax = 15;
// The largest block size a server may give: a larger one (or 0) is refused
// before it becomes the size of an allocation.
constexpr uint32_t kBackupBlockMax = 16u << 20;
// The long-binary head in front of a block: buffer size, stored length,
// untruncated length.
constexpr size_t kBackupBlockHead = 12;

struct BackupJob {
    // What the block asks for.
    const char* directory = "";
    const char* connection = "";
    const char* image = nullptr;  // the single-image backup's file name
    ToolMessageCallback confirm_callback = nullptr;
    ToolMessageCallback error_callback = nullptr;
    ToolMessageCallback message_callback = nullptr;
    ToolMessageCallback status_callback = nullptr;
    uint8_t flags = 0;                // DB_BACKUP_*
    const uint8_t* cancel = nullptr;  // the caller's cancel byte; null: none
    bool quiet = false;
    bool overwrite = false;
    bool server_side = false;

    SQLCA ca{};

    // From begin to end: a block of block_size bytes behind the long-binary
    // head, the variable's indicator.
    uint32_t block_size = 0;
    uint8_t* buffer = nullptr;
    int16_t indicator = 0;

    // The file being copied: what the server said of it, the output.
    int32_t pages = 0;
    int32_t mtime = 0;
    char server_name[SQLCA_MESSAGE_PARMS_SIZE + 1] = {};
    int fd = -1;
    char path[UT_PATH_SIZE] = {};

    // Every copy made so far (library allocations).
    char* created[kBackupOutputsMax] = {};
    size_t created_count = 0;
    bool waiting_shown = false;  // message 5600 was shown
    // The file name of the old log a rename or truncation left (empty:
    // none).
    char old_log[UT_NAME_SIZE] = {};

    // The caller may set its byte at any time.
    bool cancelled() const { return cancel != nullptr && *static_cast<const volatile uint8_t*>(cancel) != 0; }
    bool renames_log() const { return (flags & DB_BACKUP_RENAME_LOG) != 0; }
    bool truncates_log() const { return (flags & DB_BACKUP_TRUNCATE_LOG) != 0; }
};

// ---- Steps (backup_copy.cpp) ----

// Begin (operation 1, or 51 for the image) and the block buffer. False
// after a report; a refused block size ends the backup (operation 5).
bool BackupBegin(BackupJob* job, int operation);
// The buffer given back.
void BackupFreeBuffer(BackupJob* job);
// The client-side copy of the files the flags choose, and the old log's
// deletion after a truncation. True when every file was copied.
bool BackupClientSide(BackupJob* job);
// DBTruncateLog without a server-side statement: the log read from its end
// on until the server has started a new one, and the old one deleted.
bool TruncateLogClientSide(BackupJob* job);
// Every copy the job made deleted; the list emptied.
void BackupDeleteOutputs(BackupJob* job);
void BackupForgetOutputs(BackupJob* job);
// The server's text of the failed request through the error callback.
void BackupReportServer(BackupJob* job);
// Writes n bytes of the block at the offset of the open output (-1: where
// it stands); false after 5372 or 5604.
bool BackupWrite(BackupJob* job, const uint8_t* bytes, size_t n, int64_t offset);
// Creates the output at job->path (asking before replacing a file unless
// overwrite is set) and records it; false after a report.
bool BackupCreateOutput(BackupJob* job);
void BackupCloseOutput(BackupJob* job);
// The open output's bytes, and the names of the copies in the directory,
// on the disk before the backup reports success: false after 5372.
bool BackupSyncOutput(BackupJob* job);
bool BackupSyncDirectory(BackupJob* job);
// Progress line 5618 through the status callback unless quiet.
void BackupProgress(BackupJob* job, ToolMessageCallback callback, uint64_t done, uint64_t total);

// ---- The image (backup_image.cpp) ----

bool BackupImage(BackupJob* job);

// One block read: db_backup with the operation into the job's buffer; the
// SQLCA's code.
int32_t BackupReadOnce(BackupJob* job, int operation, int32_t file, uint32_t index);
// The bytes the last read stored (never more than the block size).
size_t BackupStoredLength(const BackupJob* job);

// ---- Names and the statement (backup_names.cpp) ----

// The file-name part of a name read within its area of `area_size` bytes,
// trailing blanks removed, into `part` (UT_NAME_SIZE bytes): false, part
// empty, when there is none or it is "." or "..".
bool BackupNamePart(const char* name, size_t area_size, char* part);

// The copy of a file the server names: the directory and the name's
// file-name part. The name is read within its area of `area_size` bytes
// (the SQLCA's message parameters), trailing blanks removed. False, out
// empty, when the name has no file-name part, the part is "." or "..", or
// the path does not fit.
bool BackupOutputPath(const char* directory, const char* name, size_t area_size, char* out, size_t size);
// The first name "YYMMDD" (today, local time) + two capital letters from AA
// to ZZ (the last fastest) + ".log" that does not exist in the directory:
// the full path. False when all are taken or the path does not fit.
bool BackupFreeLogName(const char* directory, char* out, size_t size);
// The path with its file-name part replaced by the name; false when it does
// not fit.
bool BackupReplaceFileName(const char* path, const char* name, char* out, size_t size);
// The server-side statement for the flags: the directory as a literal
// (left empty when only the log's truncation is asked for).
void BuildBackupStatement(ToolStatementText* text, const char* directory, uint8_t flags, bool overwrite);

// The in-place rebuild's swap (rebuild_swap.h): the SQL half on the two
// connections, then the file half, whose order is what keeps a database at
// the old name whenever the process dies. Until the first change to the old
// database's files every step only reads, or writes the new files; from
// then on each step leaves either the old database at its name or the new
// one (with dbspaces, between the main file's rename and the last dbspace's,
// the R files left beside it complete the new one).
#include "vostras/unload/rebuild_swap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_path.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_sys.h"
#include "vostras/db_file.h"
#include "vostras/db_header.h"
#include "vostras/grow_buffer.h"
#include "vostras/tool_common.h"
#include "vostras/tool_files.h"
#include "vostras/tool_text.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_context.h"
#include "vostras/unload/unload_sequence.h"

namespace {

constexpr uint16_t kLogNameBlockVersion = 8000;
constexpr char kNewSuffix = 'R';
constexpr char kFirstAsideLetter = 'g';  // .olg
constexpr char kLastAsideLetter = 'z';   // .olz
constexpr size_t kErrorTextSize = 256;

// ---- Test seams ----

int g_exit_step = 0;
int g_exit_status = 0;
int g_fail_operation = 0;
int g_fail_error = 0;

bool given(const char* name) { return name != nullptr && name[0] != '\0'; }

// One run of the file half: its steps and file operations counted for the
// seams, and every report of it.
class Swap {
public:
    explicit Swap(const DatabaseSwap& s) : s_(s) {}
    int run();

private:
    void step() {
        ++steps_;
        if (g_exit_step != 0 && steps_ == g_exit_step) _exit(g_exit_status);
    }
    // True when the seam fails this operation (errno set).
    bool seam_fails() {
        ++operations_;
        if (g_fail_operation == 0 || operations_ != g_fail_operation) return false;
        errno = g_fail_error;
        return true;
    }
    void report_errno(int32_t id, const char* first, const char* second, int error) {
        char reason[kErrorTextSize];
        (void)ToolErrnoText(error, reason, sizeof reason);
        if (second != nullptr) {
            (void)ToolPrintMessage(s_.error_callback, id, first, second, reason);
        } else {
            (void)ToolPrintMessage(s_.error_callback, id, first, reason);
        }
    }
    bool remove(const char* path);
    bool rename_over(const char* from, const char* to);
    bool move_log_aside();
    bool find_aside_name();
    bool record_log_names();
    bool sync_file(const char* path);
    bool sync_folder_of(const char* path);
    bool sync_new_files();
    void sync_final_folders();

    const DatabaseSwap& s_;
    int steps_ = 0;
    int operations_ = 0;
    char end_offset_[UINT64_TEXT_SIZE] = "";
    char aside_[UT_PATH_SIZE] = "";  // the old log's name in the server directory
    size_t aside_letter_ = 0;        // the place of its last letter
    bool quiet_ = false;             // sync failures go unreported
};

bool Swap::remove(const char* path) {
    step();
    if (!given(path)) return true;
    const bool failed = seam_fails() || DeleteFileOnce(path, nullptr, 0) == 0;
    if (failed) report_errno(SWAP_MSG_DELETE_FAILED, path, nullptr, errno);
    return !failed;
}

// The new version takes the old one's name in one rename: there is never a
// moment without a file at the name.
bool Swap::rename_over(const char* from, const char* to) {
    step();
    const bool failed = seam_fails() || ut_rename(from, to) != 0;
    if (failed) report_errno(SWAP_MSG_RENAME_FAILED, from, to, errno);
    return !failed;
}

// The first of .olg to .olz that is free in the server directory (the old
// log's own folder without one). Checked before anything changes, so a
// full set stops the swap while the old database is whole; the move itself
// still never replaces a file that appears meanwhile.
bool Swap::find_aside_name() {
    char folder[UT_PATH_SIZE];
    if (given(s_.server_directory)) {
        (void)ut_str_copy(folder, sizeof folder, s_.server_directory, nullptr, nullptr);
    } else {
        (void)ut_str_copy(folder, sizeof folder, s_.old_log, nullptr, nullptr);
        ut_path_dir_part(folder);
        if (folder[0] == '\0') (void)ut_str_copy(folder, sizeof folder, ".", nullptr, nullptr);
    }
    char base[UT_NAME_SIZE];
    (void)ut_path_base_name(s_.old_log, base);
    const int length = snprintf(aside_, sizeof aside_, "%s%s%s.olf", folder,
                                folder[strlen(folder) - 1] == '/' ? "" : "/", base);
    if (length <= 0 || (size_t)length >= sizeof aside_) {
        report_errno(SWAP_MSG_RENAME_FAILED, s_.old_log, folder, ENAMETOOLONG);
        return false;
    }
    aside_letter_ = (size_t)length - 1;
    a_file_info folder_info, log_info;
    if (ut_stat(folder, &folder_info) != 0 || ut_stat(s_.old_log, &log_info) != 0) {
        report_errno(SWAP_MSG_RENAME_FAILED, s_.old_log, folder, errno);
        return false;
    }
    // A rename cannot leave its file system: known now rather than after
    // the first change.
    if (folder_info.device != log_info.device) {
        report_errno(SWAP_MSG_RENAME_FAILED, s_.old_log, folder, EXDEV);
        return false;
    }
    for (char letter = kFirstAsideLetter; letter <= kLastAsideLetter; ++letter) {
        aside_[aside_letter_] = letter;
        a_file_info info;
        if (ut_lstat(aside_, &info) != 0 && errno == ENOENT) return true;
    }
    (void)ToolPrintMessage(s_.error_callback, SWAP_MSG_NO_ASIDE_NAME, s_.old_log, folder);
    return false;
}

// POSIX rename replaces its target: an earlier rebuild's log that
// replication still reads would be lost. Each name is tried without
// replacing, from the one found free.
bool Swap::move_log_aside() {
    step();
    for (char letter = aside_[aside_letter_]; letter <= kLastAsideLetter; ++letter) {
        aside_[aside_letter_] = letter;
        if (seam_fails() || ut_rename_noreplace(s_.old_log, aside_) != 0) {
            if (errno == EEXIST) continue;
            report_errno(SWAP_MSG_RENAME_FAILED, s_.old_log, aside_, errno);
            return false;
        }
        return true;
    }
    char folder[UT_PATH_SIZE];
    (void)ut_str_copy(folder, sizeof folder, aside_, nullptr, nullptr);
    ut_path_dir_part(folder);
    (void)ToolPrintMessage(s_.error_callback, SWAP_MSG_NO_ASIDE_NAME, s_.old_log, folder);
    return false;
}

// The name the new file records for a log: the old log's file name when it
// lay in the old database's folder (read against the file's own folder, so
// it names the same file before and after the rename), else its full name.
void recorded_name(char* out, const char* log, const char* database) {
    char log_folder[UT_PATH_SIZE], database_folder[UT_PATH_SIZE];
    (void)ut_str_copy(log_folder, sizeof log_folder, log, nullptr, nullptr);
    (void)ut_str_copy(database_folder, sizeof database_folder, database, nullptr, nullptr);
    ut_path_dir_part(log_folder);
    ut_path_dir_part(database_folder);
    if (strcmp(log_folder, database_folder) == 0) {
        char name[UT_NAME_SIZE];
        (void)ut_str_copy(out, UT_PATH_SIZE, ut_path_file_name(log, name), nullptr, nullptr);
    } else {
        (void)ut_str_copy(out, UT_PATH_SIZE, log, nullptr, nullptr);
    }
}

// The old log's names, and for a replicating database its end as the new
// log's start, recorded in the new file while it still has its R name. The
// log-name tool leaves the file read-only; the database keeps its mode.
bool Swap::record_log_names() {
    if (!given(s_.old_log)) return true;
    char log[UT_PATH_SIZE], mirror[UT_PATH_SIZE];
    recorded_name(log, s_.old_log, s_.old_file);
    DBChangeLogNameParms block{};
    block.version = kLogNameBlockVersion;
    block.database_file = s_.new_file;
    block.new_log_name = log;
    block.error_callback = s_.error_callback;
    block.flags = DB_LOGNAME_QUIET | DB_LOGNAME_CHANGE_LOG;
    if (given(s_.old_mirror)) {
        recorded_name(mirror, s_.old_mirror, s_.old_file);
        block.new_mirror_name = mirror;
        block.flags |= DB_LOGNAME_MIRROR_GIVEN | DB_LOGNAME_CHANGE_MIRROR;
    }
    if (s_.replicating) {
        block.log_end_position = "0";
        block.log_start_offset = end_offset_;
    }
    block.encryption_key = s_.key;
    a_file_info info;
    const bool mode_known = ut_stat(s_.new_file, &info) == 0;
    const int result = DBChangeLogName(&block);
    if (mode_known) (void)ut_chmod(s_.new_file, (mode_t)(info.mode & 07777));
    return result == TOOL_OK;
}

bool Swap::sync_file(const char* path) {
    const int fd = ut_open(path, O_RDONLY, 0);
    bool ok = fd >= 0;
    if (ok) {
        ok = ut_fsync(fd) == 0;
        const int error = errno;
        (void)ut_close(fd);
        errno = error;
    }
    if (!ok && !quiet_) report_errno(SWAP_MSG_SYNC_FAILED, path, nullptr, errno);
    return ok;
}

bool Swap::sync_folder_of(const char* path) {
    char folder[UT_PATH_SIZE];
    (void)ut_str_copy(folder, sizeof folder, path, nullptr, nullptr);
    ut_path_dir_part(folder);
    return sync_file(folder[0] != '\0' ? folder : ".");
}

// The new database reaches the disk, names and all, before the old one is
// touched.
bool Swap::sync_new_files() {
    if (!sync_file(s_.new_file) || !sync_folder_of(s_.new_file)) return false;
    for (size_t i = 0; i < s_.dbspace_count; ++i) {
        char path[UT_PATH_SIZE];
        const int length = snprintf(path, sizeof path, "%s%c", s_.dbspaces[i], kNewSuffix);
        if (length <= 0 || (size_t)length >= sizeof path) {
            report_errno(SWAP_MSG_SYNC_FAILED, s_.dbspaces[i], nullptr, ENAMETOOLONG);
            return false;
        }
        if (!sync_file(path) || !sync_folder_of(path)) return false;
    }
    return true;
}

// The renames are done: their folders are synced where that can be done,
// and a failure here changes nothing of the result.
void Swap::sync_final_folders() {
    quiet_ = true;
    (void)sync_folder_of(s_.old_file);
    for (size_t i = 0; i < s_.dbspace_count; ++i) (void)sync_folder_of(s_.dbspaces[i]);
    if (aside_[0] != '\0') (void)sync_folder_of(aside_);
}

int Swap::run() {
    // Nothing of the old database changes in this first half.
    const bool aside = s_.replicating && given(s_.old_log);
    if (aside) {
        if (!ReadLogEndOffset(s_.error_callback, s_.old_log, end_offset_, s_.key)) return 0;
        step();
        if (!find_aside_name()) return 0;
        step();
    }
    if (!record_log_names()) return 0;
    step();
    if (!sync_new_files()) return 0;
    step();

    // The new database's own log and mirror are not named by it any more.
    if (!remove(s_.new_log) || !remove(s_.new_mirror)) return 0;
    // The old mirror and log go right before the main file, so the old
    // database is whole up to the last moment; the new file names them and
    // must not find the old database's.
    if (!remove(s_.old_mirror)) return 0;
    if (aside) {
        if (!move_log_aside()) return 0;
    } else if (!remove(s_.old_log)) {
        return 0;
    }
    if (!rename_over(s_.new_file, s_.old_file)) return 0;
    for (size_t i = 0; i < s_.dbspace_count; ++i) {
        char from[UT_PATH_SIZE];
        (void)snprintf(from, sizeof from, "%s%c", s_.dbspaces[i], kNewSuffix);
        if (!rename_over(from, s_.dbspaces[i])) return 0;
    }
    sync_final_folders();
    step();
    return 1;
}

// ---- The SQL half ----

// The target's dbspaces at their final paths, owned.
struct DbspaceList {
    char** paths = nullptr;
    size_t count = 0;
    ~DbspaceList() {
        for (size_t i = 0; i < count; ++i) ut_free(paths[i]);
        ut_free(paths);
    }
};

// The target's SYSFILE rows as read, owned: an SQL failure raises the trap
// through the code that holds them.
struct DbspaceRows {
    struct Row {
        char* file;
        char* name;
    };
    Row* rows = nullptr;
    size_t count = 0;
    size_t room = 0;
    ~DbspaceRows() {
        for (size_t i = 0; i < count; ++i) {
            ut_free(rows[i].file);
            ut_free(rows[i].name);
        }
        ut_free(rows);
    }
    bool add(const char* file, const char* name, ToolMessageCallback callback) {
        if (count == room) {
            const size_t grown_room = room == 0 ? 4 : room * 2;
            auto* grown = static_cast<Row*>(ut_try_realloc(rows, grown_room * sizeof *rows));
            if (grown == nullptr) {
                ToolReportAllocFailure(grown_room * sizeof *rows, callback);
                return false;
            }
            rows = grown;
            room = grown_room;
        }
        rows[count] = {ToolStrdup(file, callback), ToolStrdup(name, callback)};
        ++count;
        return rows[count - 1].file != nullptr && rows[count - 1].name != nullptr;
    }
};

struct StatementText {
    GrowBuffer text{};
    ~StatementText() { text.release(); }
};

// Each of the target's dbspaces (made as the source's file name + R) gets
// its final name in the target's catalogue; the list gets its final path,
// placed in the old database's folder when the name has none. Every row is
// checked before the first is renamed. False after a report (an SQL
// failure raises the trap).
bool RenameTargetDbspaces(UnloadContext* context, const char* old_file, DbspaceList* list) {
    const ToolMessageCallback callback = context->parms->error_callback;
    if (!TableExists(context, "SYS", "SYSFILE")) return true;
    UnloadConnection* target = context->target;
    DbspaceRows read;
    bool ok = true;
    if (target->openCursor(UNLOAD_CURSOR_DBSPACES,
                           "SELECT file_name, dbspace_name FROM SYS.SYSFILE WHERE SYSFILE.file_id > 0 ORDER BY "
                           "SYSFILE.file_id") != 0) {
        while (ok && target->fetch(UNLOAD_CURSOR_DBSPACES) == 1)
            ok = read.add(target->columnText(UNLOAD_CURSOR_DBSPACES, 0),
                          target->columnText(UNLOAD_CURSOR_DBSPACES, 1), callback);
    }
    target->closeCursor(UNLOAD_CURSOR_DBSPACES);
    if (!ok || read.count == 0) return ok;
    list->paths = static_cast<char**>(ut_try_alloc(read.count * sizeof(char*)));
    if (list->paths == nullptr) {
        ToolReportAllocFailure(read.count * sizeof(char*), callback);
        return false;
    }
    for (size_t i = 0; i < read.count; ++i) {
        char* file = read.rows[i].file;
        const size_t length = strlen(file);
        if (length < 2 || file[length - 1] != kNewSuffix) {
            (void)ToolPrintMessage(callback, SWAP_MSG_DBSPACE_NOT_R, file);
            return false;
        }
        file[length - 1] = '\0';
        char path[UT_PATH_SIZE];
        if (!ResolveFileName(path, file, old_file, nullptr)) {
            char reason[kErrorTextSize];
            (void)ToolPrintMessage(callback, SWAP_MSG_RENAME_FAILED, file, old_file,
                                   ToolErrnoText(ENAMETOOLONG, reason, sizeof reason));
            return false;
        }
        list->paths[list->count] = ToolStrdup(path, callback);
        if (list->paths[list->count] == nullptr) return false;
        ++list->count;
    }
    StatementText statement;
    for (size_t i = 0; i < read.count; ++i) {
        GrowBuffer& text = statement.text;
        text.length = 0;
        text.appendText("ALTER DBSPACE ");
        AppendSqlIdentifier(&text, read.rows[i].name);
        text.appendText(" RENAME ");
        AppendSqlLiteral(&text, read.rows[i].file);
        text.appendText(" ");
        text.terminate();
        (void)target->execute(text.data);
    }
    (void)target->commit();
    return true;
}

}  // namespace

void SetSwapExitStepForTests(int step, int exit_status) {
    g_exit_step = step;
    g_exit_status = exit_status;
}

void SetSwapFailureForTests(int operation, int error) {
    g_fail_operation = operation;
    g_fail_error = error;
}

int ReadLogEndOffset(ToolMessageCallback error_callback, const char* log_file, char* text, const char* key) {
    const size_t size = DBFileHeaderReadSize();
    auto* header = static_cast<uint8_t*>(ut_try_alloc(size));
    if (header == nullptr) {
        ToolReportAllocFailure(size, error_callback);
        return 0;
    }
    DBFileState state{};
    int32_t code = 0;
    uint64_t end = 0;
    uint32_t pages = 0, last_page = 0, bytes_used = 0;
    int ok = OpenDBFile(log_file, key, DB_OPEN_STRICT, header, &code, &state, error_callback, 0, O_RDONLY);
    if (ok && state.support->getPageWord(header) != DbLogPageWord) {
        (void)ToolPrintMessage(error_callback, SWAP_MSG_NOT_A_LOG, log_file);
        ok = 0;
    }
    if (ok && !GetLogEndOffset(&state, &end, &pages, &last_page, &bytes_used)) {
        (void)ToolPrintMessage(error_callback, TOOL_MSG_LOG_CORRUPT);
        ok = 0;
    }
    CloseDBFile(&state);
    ut_free(header);
    if (ok) FormatUInt64(end, text);
    return ok;
}

int SwapDatabaseFiles(const DatabaseSwap& swap) {
    Swap run(swap);
    return run.run();
}

int ReplaceDatabaseFiles(UnloadContext* context, const char* old_file, const char* new_file, const char* old_log,
                         const char* new_log, const char* old_mirror, const char* new_mirror) {
    UnloadParms* p = context->parms;
    DatabaseSwap swap;
    swap.old_file = old_file;
    swap.new_file = new_file;
    swap.old_log = old_log;
    swap.new_log = new_log;
    swap.old_mirror = old_mirror;
    swap.new_mirror = new_mirror;
    swap.server_directory = p->server_directory;
    swap.key = ReadUnloadBlock(p).encryptionKey;
    swap.error_callback = p->error_callback;
    swap.replicating = IsReplicatingDatabase(context);
    DbspaceList dbspaces;
    // A failure before both databases are stopped leaves the connections to
    // the caller's cleanup; one after it leaves the R files as they are.
    bool ok = RenameTargetDbspaces(context, old_file, &dbspaces) &&
              StopSourceDatabase(context->target, p->error_callback);
    if (ok) {
        UnloadConnection::destroy(context->target);
        context->target = nullptr;
        ok = StopSourceDatabase(context->source, p->error_callback);
    }
    if (ok) {
        UnloadConnection::destroy(context->source);
        context->source = nullptr;
        swap.dbspaces = dbspaces.paths;
        swap.dbspace_count = dbspaces.count;
        ok = SwapDatabaseFiles(swap) == 1;
    }
    if (!ok && context->status == TOOL_OK) context->status = TOOL_FAILED;
    return ok ? 1 : 0;
}

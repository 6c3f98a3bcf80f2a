// Write files: a database file used without being changed, its changes
// going into a write file (page word 0xE0000000) that names the database.
// DBCreateWriteFile has a private engine make one (CREATE WRITEFILE) after
// the names were checked against each other and existing files replaced only
// with consent; DBChangeWriteFile points one at a database (ALTER
// WRITEFILE, optionally renaming it); DBStatusWriteFile reads the files
// themselves and tells which database and logs a write file refers to.
#include <cstring>
#include <initializer_list>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_path.h"
#include "utils/ut_str.h"
#include "vostra9.h"
#include "vostras/activity_log.h"
#include "vostras/db_file.h"
#include "vostras/tool_common.h"
#include "vostras/tool_files.h"
#include "vostras/tool_statement_text.h"
#include "vostras/tools_start.h"
#include "vostras/utility_connection.h"

namespace {

constexpr uint16_t kVersionDerivedLogs = 15;
constexpr char kWriteLogExtension[] = ".wlg";
constexpr char kWriteMirrorExtension[] = ".mwl";
constexpr char kShownLogExtension[] = "wlg";
constexpr uint32_t kCapabilityAuditing = 0x200;
constexpr char kAuditToolName[] = "POSKET";

bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

// The names of one call, from the library's allocation (null when memory is
// short), freed with it.
struct Names {
    char* write_file = nullptr;
    char* database = nullptr;
    ~Names() {
        ut_free(write_file);
        ut_free(database);
    }
    bool copy(const DBWriteFileParms& b) {
        write_file = ToolStrdupOrEmpty(b.write_file, b.error_callback);
        database = write_file != nullptr ? ToolStrdupOrEmpty(b.database_file, b.error_callback) : nullptr;
        return database != nullptr;
    }
};

// A derived log name: the block's own with the extension added when it has
// none; else the database's log (or mirror) placed beside the write file
// with the extension. False when the database's names cannot be read.
bool derived_name(const char* own, const char* write_file, const char* database_log, const char* extension,
                  char* out) {
    out[0] = '\0';
    if (given(own)) return CopyWithDefaultExtension(out, own, extension) == 1;
    if (database_log[0] == '\0') return true;
    char name[UT_PATH_SIZE];
    FileNameWithExtension(name, database_log, extension);
    return ResolveFileName(out, name, write_file, nullptr) == 1;
}

// Two names, each given, naming one file: the message with the first.
bool clash(const char* first, const char* second, int32_t message_id, ToolMessageCallback callback) {
    return given(first) && given(second) && CheckNotSameFile(first, second, message_id, callback);
}

// An existing file replaced only with consent: false when declined.
bool replace_existing(const DBWriteFileParms& b, const char* path) {
    if (!given(path) || ut_file_readable(path) == 0) return true;
    if ((b.flags & DB_WRITEFILE_REPLACE) == 0 && !ToolConfirmOverwrite(path, b.confirm_callback)) return false;
    (void)DeleteFileWithRetry(path, b.error_callback, 1);
    return true;
}

// The statement through a private engine of the database's page size: 1
// executed, 0 refused, -1 no engine (or no page size).
int run_on_utility(const DBWriteFileParms& b, const char* database, const char* statement) {
    uint16_t page_size = 0;
    if (!GetDBPageSize(database, b.error_callback, &page_size, b.encryption_key)) return -1;
    UtilityConnectionScope connection(b.error_callback, nullptr);
    char text[UT_PATH_SIZE];
    if (!BuildUtilityConnectString(connection.get(), text, sizeof text, kUtilityToolWriteFile, nullptr, page_size))
        return -1;
    return UtilityConnectExecute(connection.get(), text, statement);
}

void report_logs(const DBWriteFileParms& b, const char* write_file, const char* log, bool mirror) {
    if (given(log)) ToolPrintMessage(b.message_callback, TOOL_MSG_WRITE_FILE_LOG, write_file, log);
    else ToolPrintMessage(b.message_callback, TOOL_MSG_WRITE_FILE_NO_LOG, write_file);
    ToolPrintMessage(b.message_callback, mirror ? TOOL_MSG_WRITE_FILE_MIRROR : TOOL_MSG_WRITE_FILE_NO_MIRROR,
                     write_file);
}

}  // namespace

int DBCreateWriteFile(const DBWriteFileParms* block) {
    if (block == nullptr) return TOOL_FAILED;
    const DBWriteFileParms& b = *block;
    if (ToolVersionGate(b.version, b.error_callback) != TOOL_OK) return TOOL_FAILED;
    const bool quiet = (b.flags & DB_WRITEFILE_QUIET) != 0;
    const bool mirror_wanted = (b.flags & DB_WRITEFILE_MIRROR) != 0;
    char log[UT_PATH_SIZE] = "", mirror[UT_PATH_SIZE] = "";
    if (b.version >= kVersionDerivedLogs && (b.flags2 & DB_WRITEFILE_DERIVE_LOGS) != 0) {
        char database_log[UT_PATH_SIZE] = "", database_mirror[UT_PATH_SIZE] = "";
        const char* write_file = b.write_file != nullptr ? b.write_file : "";
        // The database's names are read only when one is to be derived.
        if ((!given(b.write_log) || (mirror_wanted && !given(b.mirror_log))) &&
            !GetDatabaseLogNames(b.database_file != nullptr ? b.database_file : "", b.encryption_key, database_log,
                                 database_mirror, b.error_callback, 0, 0))
            return TOOL_FAILED;
        if (!derived_name(b.write_log, write_file, database_log, kWriteLogExtension, log) ||
            (mirror_wanted &&
             !derived_name(b.mirror_log, write_file, database_mirror, kWriteMirrorExtension, mirror)))
            return TOOL_FAILED;
    } else {
        if (given(b.write_log)) ut_str_copy(log, sizeof log, b.write_log, nullptr, nullptr);
        if (mirror_wanted && given(b.mirror_log) && log[0] != '\0')
            ut_str_copy(mirror, sizeof mirror, b.mirror_log, nullptr, nullptr);
    }
    Names names;
    if (!names.copy(b)) return TOOL_OUT_OF_MEMORY;
    const char* write_file = names.write_file;
    const char* database = names.database;
    // Clashes and consents, all before any engine starts.
    if (clash(write_file, log, TOOL_MSG_LOG_IS_MIRROR, b.error_callback) ||
        clash(write_file, database, TOOL_MSG_LOG_IS_DATABASE, b.error_callback) ||
        clash(log, database, TOOL_MSG_LOG_IS_DATABASE, b.error_callback) ||
        clash(mirror, log, TOOL_MSG_LOG_IS_MIRROR, b.error_callback) ||
        clash(mirror, database, TOOL_MSG_LOG_IS_DATABASE, b.error_callback))
        return TOOL_FAILED;
    for (const char* path : {write_file, static_cast<const char*>(log), static_cast<const char*>(mirror)}) {
        if (!replace_existing(b, path)) {
            ToolPrintMessage(b.error_callback, TOOL_MSG_WRITE_FILE_FAILED, write_file);
            return TOOL_FAILED;
        }
    }
    ToolStatementText statement;
    statement.text("CREATE WRITEFILE ").literal(write_file).text(" FOR DATABASE ").literal(database).text(" ");
    if (given(b.encryption_key)) statement.text("KEY ").literal(b.encryption_key).text(" ");
    if (log[0] != '\0') {
        statement.text("LOG ON ").literal(log).text(" ");
        if (mirror[0] != '\0') statement.text("MIRROR ").literal(mirror).text(" ");
    }
    const int executed = run_on_utility(b, database, statement.get());
    if (executed < 0) return TOOL_FAILED;
    if (!quiet && executed == 1) {
        ToolPrintMessage(b.message_callback, TOOL_MSG_WRITE_FILE_REFERS, write_file, database);
        if ((b.flags & DB_WRITEFILE_CHANGE) == 0) {
            char shown[UT_PATH_SIZE] = "";
            if (log[0] != '\0') ut_str_copy(shown, sizeof shown, log, nullptr, nullptr);
            else if (write_file[0] != '\0') CopyWithExtension(shown, write_file, kShownLogExtension);
            report_logs(b, write_file, shown, mirror[0] != '\0');
        }
    } else if (!quiet) {
        ToolPrintMessage(b.message_callback, TOOL_MSG_WRITE_FILE_FAILED, write_file);
    }
    // A statement the server refused is no success.
    if (executed != 1) return TOOL_FAILED;
    return (b.flags & DB_WRITEFILE_CHANGE) != 0 ? DBChangeWriteFile(block) : TOOL_OK;
}

int DBChangeWriteFile(const DBWriteFileParms* block) {
    if (block == nullptr) return TOOL_FAILED;
    const DBWriteFileParms& b = *block;
    if (ToolVersionGate(b.version, b.error_callback) != TOOL_OK) return TOOL_FAILED;
    Names names;
    if (!names.copy(b)) return TOOL_OUT_OF_MEMORY;
    if (clash(names.write_file, names.database, TOOL_MSG_LOG_IS_DATABASE, b.error_callback)) return TOOL_FAILED;
    ToolStatementText statement;
    statement.text("ALTER WRITEFILE ").literal(names.write_file).text(" REFERENCES ").literal(names.database);
    if (given(b.encryption_key)) statement.text(" KEY ").literal(b.encryption_key);
    if ((b.flags & DB_WRITEFILE_CHANGE) != 0) statement.text(" RENAME ").literal(b.new_name);
    const int executed = run_on_utility(b, names.database, statement.get());
    if (executed < 0) return TOOL_FAILED;
    if ((b.flags & DB_WRITEFILE_QUIET) == 0) {
        if (executed == 1)
            ToolPrintMessage(b.message_callback, TOOL_MSG_WRITE_FILE_REFERS, names.write_file, names.database);
        else
            ToolPrintMessage(b.message_callback, TOOL_MSG_WRITE_FILE_FAILED, names.write_file);
    }
    // A statement the server refused is no success.
    return executed == 1 ? TOOL_OK : TOOL_FAILED;
}

int DBStatusWriteFile(const DBWriteFileParms* block) {
    if (block == nullptr) return TOOL_FAILED;
    const DBWriteFileParms& b = *block;
    if (ToolVersionGate(b.version, b.error_callback) != TOOL_OK) return TOOL_FAILED;
    char* write_file = ToolStrdupOrEmpty(b.write_file, b.error_callback);
    if (write_file == nullptr) return TOOL_OUT_OF_MEMORY;
    char* names = static_cast<char*>(ut_try_alloc(3 * UT_PATH_SIZE));
    if (names == nullptr) {
        ToolReportAllocFailure(3 * UT_PATH_SIZE, b.error_callback);
        ut_free(write_file);
        return TOOL_OUT_OF_MEMORY;
    }
    char* log = names;
    char* mirror = names + UT_PATH_SIZE;
    char* database = names + 2 * UT_PATH_SIZE;
    uint32_t capabilities = 0;
    int result = TOOL_OK;
    if (!GetDatabaseLogNames(write_file, b.encryption_key, log, mirror, b.error_callback, 0, 1) ||
        !ReadWriteFileDatabase(database, write_file, b.encryption_key, b.error_callback, &capabilities)) {
        result = TOOL_FILE_ERROR;
    } else if ((capabilities & kCapabilityAuditing) != 0 &&
               !AppendActivityLog(kAuditToolName, b.database_file != nullptr ? b.database_file : "")) {
        ToolPrintMessage(b.error_callback, TOOL_MSG_AUDIT_FAILED);
        result = TOOL_FILE_ERROR;
    } else if ((b.flags & DB_WRITEFILE_QUIET) == 0) {
        ToolPrintMessage(b.message_callback, TOOL_MSG_WRITE_FILE_DATABASE, write_file, database);
        report_logs(b, write_file, log, mirror[0] != '\0');
    }
    ut_free(names);
    ut_free(write_file);
    return result;
}

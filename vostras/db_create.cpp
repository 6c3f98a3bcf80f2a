// DBCreate and DBErase: a new database made by a private engine on the
// utility database from one CREATE DATABASE statement (utility_connection.h),
// never over an existing database, log or mirror file; and a database file
// deleted with the transaction log and mirror log it records, asking before
// each deletion.
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_path.h"
#include "utils/ut_str.h"
#include "vostra9.h"
#include "vostras/db_file.h"
#include "vostras/grow_buffer.h"
#include "vostras/tool_common.h"
#include "vostras/tool_files.h"
#include "vostras/tool_statement_text.h"
#include "vostras/tool_text.h"
#include "vostras/tools_start.h"
#include "vostras/utility_connection.h"

namespace {

// Block versions from which fields or clauses count.
constexpr uint16_t kVersionJavaClause = 15;     // JAVA by the flags, JORVALDE
constexpr uint16_t kVersionStoreType = 6020;
constexpr uint16_t kVersionKey = 8000;          // KEY and ALGORITHM; JAVA JDK
constexpr uint16_t kVersionFlags2 = 9000;       // PASSWORD CASE, CHECKSUM
constexpr uint32_t kLeastPageSize = 1024;
constexpr uint32_t kLargestPageSize = 32768;

bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

// The statement, clause by clause in the order the server's syntax lists them.
void create_statement(const DBCreateParms& b, const char* log, const char* mirror, uint32_t page_size,
                      ToolStatementText* s) {
    s->text("CREATE DATABASE ").literal(b.database_file).text(" ");
    // A mirror is named only beside a log; without a log the statement says LOG OFF and the mirror
    // name is not looked at.
    if (given(log)) {
        s->text("LOG ON ").literal(log).text(" ");
        if (given(mirror)) s->text("MIRROR ").literal(mirror).text(" ");
    } else {
        s->text("LOG OFF ");
    }
    s->text("CASE ").text((b.flags & DB_CREATE_CASE_RESPECT) != 0 ? "RESPECT " : "IGNORE ");
    // flags2 is read only from version 9000 on; an older block gets no clause, not even an OFF
    // one.
    if (b.version >= kVersionFlags2)
        s->text("PASSWORD CASE ").text((b.flags2 & DB_CREATE_PASSWORD_CASE_RESPECT) != 0 ? "RESPECT " : "IGNORE ");
    s->text("PAGE SIZE ").number(page_size).text(" ");
    if (given(b.collation_label)) s->text("COLLATION ").literal(b.collation_label).text(" ");
    s->text("ENCRYPTED ").text((b.flags & DB_CREATE_ENCRYPTED) != 0 ? "ON " : "OFF ");
    if (b.version >= kVersionKey && given(b.encryption_key)) {
        s->text("KEY ").literal(b.encryption_key).text(" ");
        if (given(b.encryption_algorithm)) s->text("ALGORITHM ").literal(b.encryption_algorithm).text(" ");
    }
    // The padding bits are compared as a whole field, so another padding value that shares a bit
    // with blank padding still gives OFF.
    s->text("BLANK PADDING ")
        .text((b.flags & DB_CREATE_PADDING_MASK) == DB_CREATE_BLANK_PADDING ? "ON " : "OFF ");
    if (b.version >= kVersionFlags2)
        s->text("CHECKSUM ").text((b.flags2 & DB_CREATE_CHECKSUM) != 0 ? "ON " : "OFF ");
    const bool java = (b.java_flags & DB_CREATE_JAVA) != 0;
    s->text("JAVA ");
    // Three outcomes: OFF without the flag or below version 15, JDK with the named version from
    // 8000 on, and ON otherwise. A version 6020 block with the flag set gets JAVA ON, and its
    // jdk_version is not read.
    if (b.version < kVersionJavaClause || !java) {
        s->text("OFF ");
    } else if (b.version >= kVersionKey && given(b.jdk_version)) {
        s->text("JDK ").literal(b.jdk_version).text(" ");
    } else {
        s->text("ON ");
    }
    s->text("JORVALDE ")
        .text(b.version >= kVersionJavaClause && (b.java_flags & DB_CREATE_JORVALDE) != 0 ? "ON " : "OFF ");
    const bool store_type = b.version >= kVersionStoreType && given(b.store_type);
    if (store_type) s->text("STORE TYPE ").text(b.store_type);
    // store_type is true only for a non-empty text, so the index strlen - 1 below stays inside it.
    // A space is added just when the text does not end in one.
    if ((b.flags & DB_CREATE_ZKE_COMPATIBLE) != 0) {
        // The store type and the clause after it are two words.
        if (store_type && b.store_type[strlen(b.store_type) - 1] != ' ') s->text(" ");
        s->text("ZKE COMPATIBLE ");
    }
}

bool file_exists(const char* path) { return path[0] != '\0' && ut_file_readable(path) != 0; }

}  // namespace

int DBCreate(const DBCreateParms* block) {
    if (block == nullptr) return TOOL_FAILED;
    const DBCreateParms& b = *block;
    // The version is checked before the fields whose use depends on it.
    if (ToolVersionGate(b.version, b.error_callback) != TOOL_OK) return TOOL_FAILED;
    // The connection gets the message callback only when verbose is set; the final message that
    // the database was created goes out either way.
    UtilityConnectionScope connection(b.error_callback, b.verbose != 0 ? b.message_callback : nullptr);
    const char* database = b.database_file != nullptr ? b.database_file : "";
    const char* log = b.log_file != nullptr ? b.log_file : "";
    // From here an empty mirror stands for no log, no mirror flag or no name, so the later tests
    // need only given(mirror).
    const char* mirror = given(log) && (b.flags & DB_CREATE_MIRROR) != 0 && given(b.mirror_file) ? b.mirror_file : "";

    // Nothing is made over a file that is there: refused before an engine starts.
    if (file_exists(database)) {
        ToolPrintMessage(b.error_callback, TOOL_MSG_DATABASE_EXISTS, database);
        return TOOL_FILE_ERROR;
    }
    char path[UT_PATH_SIZE];
    // The name is resolved against the database's path for this test only; the statement carries
    // it as the caller wrote it.
    if (given(log) && ResolveFileName(path, log, database, nullptr) && file_exists(path)) {
        ToolPrintMessage(b.error_callback, TOOL_MSG_LOG_FILE_EXISTS, log);
        return TOOL_FILE_ERROR;
    }
    if (given(mirror) && ResolveFileName(path, mirror, database, nullptr) && file_exists(path)) {
        ToolPrintMessage(b.error_callback, TOOL_MSG_MIRROR_FILE_EXISTS, mirror);
        return TOOL_FILE_ERROR;
    }
    // Doubling from 1024 accepts 1024, 2048, 4096, 8192, 16384 and 32768. A request of 3000
    // matches none, so page_size ends at 65536 and the test below refuses it.
    uint32_t page_size = kLeastPageSize;
    while (page_size != b.page_size && page_size <= kLargestPageSize) page_size *= 2;
    if (page_size > kLargestPageSize) {
        ToolPrintMessage(b.error_callback, TOOL_MSG_BAD_PAGE_SIZE, database);
        return TOOL_FAILED;
    }

    ToolStatementText statement;
    create_statement(b, log, mirror, page_size, &statement);
    char text[UT_PATH_SIZE];
    // The checked page size goes to the engine here and into the statement above; the two must
    // stay the same value.
    if (!BuildUtilityConnectString(connection.get(), text, sizeof text, kUtilityToolCreate, b.start_line, page_size)) {
        ToolPrintMessage(b.error_callback, TOOL_MSG_DATABASE_NOT_CREATED, database, "");
        return TOOL_FAILED;
    }
    if (UtilityConnectExecute(connection.get(), text, statement.get()) == 1) {
        ToolPrintMessage(b.message_callback, TOOL_MSG_DATABASE_CREATED, database);
        return TOOL_OK;
    }
    ToolPrintMessage(b.error_callback, TOOL_MSG_DATABASE_NOT_CREATED, database, text);
    return TOOL_FAILED;
}

namespace {

// One file of the erase: its questions and reports.
struct EraseStep {
    // Message numbers for the question, the report before deleting and the report when the file
    // stays.
    int32_t ask, erasing, kept;
};
constexpr EraseStep kEraseDatabase = {TOOL_MSG_ERASE_DATABASE_ASK, TOOL_MSG_ERASING_DATABASE, TOOL_MSG_DATABASE_KEPT};
constexpr EraseStep kEraseLog = {TOOL_MSG_ERASE_LOG_ASK, TOOL_MSG_ERASING_LOG, TOOL_MSG_LOG_KEPT};
constexpr EraseStep kEraseMirror = {TOOL_MSG_ERASE_MIRROR_ASK, TOOL_MSG_ERASING_MIRROR, TOOL_MSG_MIRROR_KEPT};

// False when the deletion failed.
bool erase_one(const DBEraseParms& b, const char* name, const EraseStep& step) {
    const bool quiet = (b.flags & DB_ERASE_QUIET) != 0;
    // The no-confirm flag skips the question. Otherwise the low 16 bits of the callback's answer
    // decide, nonzero meaning yes, and without a callback the file is kept.
    const bool confirmed = (b.flags & DB_ERASE_NO_CONFIRM) != 0 ||
                           (b.confirm_callback != nullptr &&
                            (ToolPrintMessage(b.confirm_callback, step.ask, name) & 0xFFFF) != 0);
    if (!confirmed) {
        if (!quiet) ToolPrintMessage(b.message_callback, step.kept, name);
        // Keeping a file at the user's wish is no failure: true lets DBErase go on to the next
        // file.
        return true;
    }
    if (!quiet) ToolPrintMessage(b.message_callback, step.erasing, name);
    return DeleteFileWithRetry(name, b.error_callback, 1) != 0;
}

}  // namespace

// The log names are read from the database file, so GetDatabaseLogNames must come before the first
// deletion. The deletions then run in the order database, log, mirror; a failed one ends the
// chain, a declined one does not.
int DBErase(const DBEraseParms* block) {
    if (block == nullptr) return TOOL_FAILED;
    const DBEraseParms& b = *block;
    if (ToolVersionGate(b.version, b.error_callback) != TOOL_OK) return TOOL_FAILED;
    char* database = ToolStrdupOrEmpty(b.database_file, b.error_callback);
    if (database == nullptr) return TOOL_OUT_OF_MEMORY;
    char* log = static_cast<char*>(ut_try_alloc(UT_PATH_SIZE));
    char* mirror = static_cast<char*>(ut_try_alloc(UT_PATH_SIZE));
    int result = TOOL_OK;
    // When the given file is itself a log, GetDatabaseLogNames returns its own path as the log
    // name. Once the first step has deleted it, file_exists is false and the log step is skipped.
    if (log == nullptr || mirror == nullptr) {
        ToolReportAllocFailure(UT_PATH_SIZE, b.error_callback);
        result = TOOL_OUT_OF_MEMORY;
    } else if (!GetDatabaseLogNames(database, b.encryption_key, log, mirror, b.error_callback, 1, 1)) {
        result = TOOL_FILE_ERROR;
    } else if ((database[0] != '\0' && !erase_one(b, database, kEraseDatabase)) ||
               (log[0] != '\0' && file_exists(log) && !erase_one(b, log, kEraseLog)) ||
               (mirror[0] != '\0' && file_exists(mirror) && !erase_one(b, mirror, kEraseMirror))) {
        result = TOOL_FAILED;
    }
    ut_free(mirror);
    ut_free(log);
    ut_free(database);
    return result;
}

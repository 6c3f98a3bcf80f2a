// The tools' exports that read database files directly (include/vostra9.h):
// what kind of file a path names, the log offsets and names a database
// records, the database of a write file, and a file's page size. Each opens
// the file (db_file.h), reads what it needs from the state and the header,
// and closes it again before returning.
#include <fcntl.h>

#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostra9.h"
#include "vostras/db_file.h"
#include "vostras/db_header.h"
#include "vostras/tool_common.h"
#include "vostras/tool_error_codes.h"
#include "vostras/tool_files.h"
#include "vostras/tool_output.h"
#include "vostras/tools_start.h"

namespace {

// One open file for the length of an export; closed on every path.
class OpenFile {
public:
    OpenFile() = default;
    // The state starts zero-filled, so an object whose open() failed before OpenDBFile ran closes
    // nothing, and header_ is still null or owned here.
    ~OpenFile() {
        CloseDBFile(&state_);
        ut_free(header_);
    }
    // A copy would close the same descriptor and free the same header buffer a second time.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    // The inspections take any file a key is not needed to tell, quietly.
    bool open_quietly(const char* path) { return open(path, nullptr, DB_OPEN_HEADER_ONLY, nullptr, 1); }
    // Call it once per object: a second call would overwrite header_ and the state without
    // releasing what they hold. On failure nothing is undone here, because the destructor does
    // that.
    bool open(const char* path, const char* key_text, int mode, ToolMessageCallback error_callback, int quiet) {
        header_ = static_cast<uint8_t*>(ut_try_alloc(DbFileHeaderReadSize));
        if (header_ == nullptr) {
            if (!quiet) ToolReportAllocFailure(DbFileHeaderReadSize, error_callback);
            return false;
        }
        // The numeric code stays local. Callers learn only true or false, and the details go out
        // through the callback unless quiet is set.
        int32_t code = TOOL_ERR_NONE;
        return OpenDBFile(path, key_text, mode, header_, &code, &state_, error_callback, quiet, O_RDONLY) != 0;
    }

    DBFileState& state() { return state_; }
    uint8_t* header() { return header_; }
    // Usable only after a successful open, since it reads the buffer that open filled and goes
    // through the support object attached then.
    uint32_t page_word() { return state_.support->getPageWord(header_); }

private:
    DBFileState state_ = {};
    uint8_t* header_ = nullptr;
};

// The low 28 bits must be zero and the word must lie below the log's. So 0x30000000 passes,
// 0x30000001 fails on its page number, and 0xD0000000 and 0xE0000000 fail the range test.
bool is_database_word(uint32_t word) {
    return word == 0 || (word < DbLogPageWord && (word & DbPageNumberMask) == 0);
}

}  // namespace

// Despite the name this also tells plain and compressed database files apart. A log gives
// DB_FILE_KIND_OTHER, and so does a path that cannot be opened, without a message.
int IsDBWriteFile(const char* path, ToolMessageCallback) {
    OpenFile file;
    if (!file.open_quietly(path)) return DB_FILE_KIND_OTHER;
    const uint32_t word = file.page_word();
    if (is_database_word(word)) return file.state().compressed ? DB_FILE_KIND_COMPRESSED : DB_FILE_KIND_DATABASE;
    return word == DbWriteFilePageWord ? DB_FILE_KIND_WRITE_FILE : DB_FILE_KIND_OTHER;
}

int IsDBLogFile(const char* path, ToolMessageCallback) {
    OpenFile file;
    if (!file.open_quietly(path)) return DB_FILE_KIND_OTHER;
    return file.page_word() == DbLogPageWord ? DB_FILE_KIND_LOG : DB_FILE_KIND_OTHER;
}

// On a 0 result the caller's record is untouched: it is written only after the open succeeded, and
// a null record is refused before any file is opened.
int GetDBOffsetInfo(const char* path, DBOffsetInfo* info, ToolMessageCallback) {
    OpenFile file;
    if (info == nullptr || !file.open_quietly(path)) return 0;
    const DBFileState& s = file.state();
    info->agent_value = s.agent_value;
    info->transfer_truncation = s.transfer_truncation;
    info->replication_truncation = s.replication_truncation;
    info->sync_truncation = s.sync_truncation;
    info->log_start = s.log_start;
    info->transfer_truncation2 = s.transfer_truncation2;
    return 1;
}

int ReadWriteFileDatabase(char* database_file, const char* write_file, const char* key_text,
                          ToolMessageCallback callback, uint32_t* capabilities) {
    if (database_file == nullptr) return 0;
    // Emptied before the open, so a file that is refused there leaves an empty name and not the
    // buffer's old contents.
    database_file[0] = '\0';
    OpenFile file;
    if (!file.open(write_file, key_text, DB_OPEN_STRICT, callback, 0)) return 0;
    if (file.page_word() != DbWriteFilePageWord) {
        ToolPrintMessage(callback, TOOL_MSG_NOT_WRITE_FILE, write_file);
        return 0;
    }
    // Filled as soon as the page word is accepted, so the bits can be set even when the name
    // lookup below fails and the result is 0.
    if (capabilities != nullptr) *capabilities = file.state().capabilities;
    const char* name = nullptr;
    const char* mirror = nullptr;
    uint8_t* names_page = nullptr;
    const int32_t code = file.state().support->getLogNames(file.header(), &file.state(), &name, &mirror, &names_page);
    int result = 0;
    if (code != TOOL_ERR_NONE) {
        ToolReportNotDatabaseFile(write_file, code, callback);
    } else if (!ResolveFileName(database_file, name, write_file, nullptr)) {
        ToolReportNotDatabaseFile(write_file, TOOL_ERR_NOT_DATABASE_FILE, callback);
    } else {
        result = 1;
    }
    // Released only after ResolveFileName has used the name, and on the failure paths too, which
    // is why the branches above set result and do not return.
    if (names_page != nullptr) file.state().tools->freePage(names_page);
    return result;
}

// No key is passed on, and the open is strict, so an encrypted write file that needs a key ends in
// a message and 0.
int GetDBNameFromWriteFile(char* database_file, const char* write_file, ToolMessageCallback callback) {
    return ReadWriteFileDatabase(database_file, write_file, nullptr, callback, nullptr);
}

int GetLogFilenamesFromDB(char* log_name, char* mirror_name, const char* database_file, ToolMessageCallback callback,
                          int accept_log_file, int accept_write_file) {
    if (log_name == nullptr || mirror_name == nullptr) return 0;
    return GetDatabaseLogNames(database_file, nullptr, log_name, mirror_name, callback, accept_log_file,
                               accept_write_file);
}

int GetDBPageSize(const char* path, ToolMessageCallback callback, uint16_t* page_size, const char* key_text) {
    OpenFile file;
    if (page_size == nullptr || !file.open(path, key_text, DB_OPEN_STRICT, callback, 0)) return 0;
    // The answer has 16 bits: a page of 65536 bytes cannot be told in it.
    const uint32_t size = file.state().file_page_size;
    // 32768 still fits. 65536 is 0x10000, and the cast below would turn it into 0.
    if (size > UINT16_MAX) {
        ToolReportFileErrorCode(path, TOOL_FILE_OPEN_READ, TOOL_ERR_PAGE_SIZE_UNSUPPORTED, callback, ToolMessages());
        return 0;
    }
    *page_size = (uint16_t)size;
    return 1;
}

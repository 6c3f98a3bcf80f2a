// Fuzz target for the tools' database-file access on whole files, whose
// bytes come from any file a tool is pointed at: the image goes into a file
// of the program's own folder, is opened for page access and inspected as a
// tool would (the header and its records, the log names in the header or on
// their page, a write file's current-header chain, the pages of a
// compressed file through its position table, the end of a log, the row
// directory), and is asked about by the six exports. Input: options and the
// image (db_fuzz.h). Every failure must be a code, every name must end
// within its page, and the end of a log must lie on a page of the file.
// With QNDIR pointing at the build's libraries, images of the newer layout
// reach the stand-in provider too.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/db_fuzz.h"
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_file.h"
#include "vostra9.h"
#include "vostras/db_file.h"
#include "vostras/qv_tools.h"
#include "vostras/tool_error_codes.h"

namespace db_file_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

// The program's own file, removed at exit.
const std::string& file_path() { return fuzz_file::path("db_file_fuzz", "image"); }
void write_image(const uint8_t* data, size_t size) { fuzz_file::write(file_path(), data, size); }

bool known(int32_t code) {
    switch (code) {
        case TOOL_ERR_NONE: case TOOL_ERR_NOT_DATABASE_FILE: case TOOL_ERR_VERSION_UNSUPPORTED:
        case TOOL_ERR_UNKNOWN_FILE_KIND: case TOOL_ERR_PAGE_SIZE_UNSUPPORTED: case TOOL_ERR_PROVIDER_NOT_LOADED:
        case TOOL_ERR_PROVIDER_NOT_STARTED: case TOOL_ERR_WRONG_KEY: case TOOL_ERR_KEY_REQUIRED:
        case TOOL_ERR_CIPHER_UNSUPPORTED: case TOOL_ERR_CIPHER_NOT_BUILT: case TOOL_ERR_UNKNOWN_PAGE_ZERO:
        case TOOL_ERR_LOG_NAMES_MALFORMED: case TOOL_ERR_LOG_NAME_TOO_LONG:
            return true;
        default:
            return false;
    }
}

// A name handed out must end within the buffer it lies in.
void check_name(const char* name, const uint8_t* buffer, size_t size) {
    if (name == nullptr) return;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(name);
    if (at < buffer || at >= buffer + size || memchr(at, 0, (size_t)(buffer + size - at)) == nullptr) fail();
}

void names(DBFileState* state, int32_t code, const char* log, const char* mirror, uint8_t* page,
           const uint8_t* header) {
    if (!known(code)) fail();
    const uint8_t* buffer = page != nullptr ? page : header;
    const size_t size = page != nullptr ? state->page_size : DBFileHeaderReadSize();
    check_name(log, buffer, size);
    check_name(mirror, buffer, size);
    if (page != nullptr) {
        // Replacing the names on the page must keep within it.
        const int32_t set = state->support->setLogNames(const_cast<uint8_t*>(header), state, "fuzz.log", nullptr, page);
        if (!known(set)) fail();
        state->tools->freePage(page);
    }
}

void inspect(DBFileState* state, uint8_t* header) {
    IQVToolSupport* ts = state->support;
    QVPageRecord record;
    ts->describePage(header, &record);
    uint32_t words[QVOffsetWords];
    ts->copyOffsets(state, words);
    const char* log = nullptr;
    const char* mirror = nullptr;
    uint8_t* page = nullptr;
    int32_t code = ts->getLogNames(header, state, &log, &mirror, &page);
    names(state, code, log, mirror, page, header);
    if (ts->getPageWord(header) == 0xE0000000u) {
        uint32_t number = 0;
        page = nullptr;
        code = ts->getWriteFileLogNames(state, &log, &mirror, &number, &page);
        names(state, code, log, mirror, page, header);
    }
    // The first pages, as a tool walks them (through the position table of
    // a compressed file), with their rows.
    for (uint32_t n = 1; n <= 8; ++n) {
        uint8_t* p = state->tools->readPage(n);
        if (p == nullptr) break;
        ts->describePage(p, &record);
        for (uint32_t row = 0; row <= record.count && row < 64; ++row) {
            uint16_t offset = 0;
            const uint8_t* address = nullptr;
            ts->getRowOffset(p, row, &offset, &address);
            if (address != nullptr && (address < p || address >= p + state->page_size)) fail();
        }
        state->tools->freePage(p);
    }
    uint64_t end = 0;
    uint32_t count = 0, last = 0, used = 0;
    if (GetLogEndOffset(state, &end, &count, &last, &used) && last >= count) fail();
}

}  // namespace

ZRV_FUZZ_ENTRY(db_file)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t options = data[0];
    write_image(data + 1, size - 1);
    const char* path = file_path().c_str();
    const char* key = db_fuzz::key_text(options & db_fuzz::FILE_KEY);
    const int mode = (options & db_fuzz::FILE_HEADER_ONLY) ? DB_OPEN_HEADER_ONLY : DB_OPEN_STRICT;

    uint8_t header[1024];
    DBFileState state = {};
    int32_t code = 0;
    if (OpenDBFile(path, key, mode, header, &code, &state, nullptr, 1, O_RDONLY)) {
        if (code != TOOL_ERR_NONE || state.support == nullptr || state.fd < 0) fail();
        inspect(&state, header);
    } else if (!known(code) || state.support != nullptr || state.fd != -1) {
        fail();
    }
    CloseDBFile(&state);

    const int kind = IsDBWriteFile(path, nullptr);
    if (kind < -1 || kind > 2) fail();
    const int log_kind = IsDBLogFile(path, nullptr);
    if (log_kind != -1 && log_kind != 3) fail();
    DBOffsetInfo info;
    (void)GetDBOffsetInfo(path, &info, nullptr);
    static char log_name[DB_FILE_NAME_SIZE], mirror_name[DB_FILE_NAME_SIZE], database[DB_FILE_NAME_SIZE];
    if (GetLogFilenamesFromDB(log_name, mirror_name, path, nullptr, options & db_fuzz::FILE_ACCEPT_LOG,
                              options & db_fuzz::FILE_ACCEPT_WRITE)) {
        if (memchr(log_name, 0, sizeof log_name) == nullptr || memchr(mirror_name, 0, sizeof mirror_name) == nullptr)
            fail();
    }
    (void)GetDBNameFromWriteFile(database, path, nullptr);
    uint16_t page_size = 0;
    if (GetDBPageSize(path, nullptr, &page_size, key) && (page_size < 512 || (page_size & (page_size - 1)) != 0))
        fail();
    return 0;
}

}  // namespace db_file_fuzz

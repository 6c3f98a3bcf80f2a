// Opening database files for page access, page reads and writes at their
// places, the end of a log and the log names a database records.
#include "vostras/db_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_path.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_sys.h"
#include "vostras/db_compress.h"
#include "vostras/db_header.h"
#include "vostras/tool_common.h"
#include "vostras/tool_error_codes.h"
#include "vostras/tool_files.h"
#include "vostras/tool_output.h"
#include "vostras/tool_support.h"
#include "vostras/tools_start.h"

namespace {

constexpr size_t kErrorTextSize = 256;
// File number 13 in the top four bits marks a log; its page 5 carries the word hex D0000005.
constexpr uint32_t kLogFileBits = 0xD0000000u;

// Attach and read the header: steps shared by OpenDBFile and
// AttachDBFileHeader. 0 or the code; on failure nothing stays attached.
int32_t attach_and_read(uint8_t* header, size_t length, DBFileState* state, const char* key_text, int mode) {
    uint32_t log2 = 0;
    int32_t code = AttachToolSupport(header, length, state, &log2);
    if (code != TOOL_ERR_NONE) return code;
    state->page_size_log2 = log2;
    state->file_page_size = 1u << log2;
    const uint32_t word = state->support->getPageWord(header);
    state->page_number = word & DbPageNumberMask;
    uint32_t expected = 0, alternative = 0;
    code = DbPageWordsOfFile(word, &expected, &alternative);
    if (code == TOOL_ERR_NONE) code = state->support->readHeader(state, header, expected, alternative, key_text);
    // A header-only open may go on without the key: the support stays attached and the caller gets
    // success. In other modes the missing key is a failure.
    if (code == TOOL_ERR_KEY_REQUIRED && mode == DB_OPEN_HEADER_ONLY) code = TOOL_ERR_NONE;
    if (code != TOOL_ERR_NONE) ReleaseToolSupport(state);
    return code;
}

// A failed page write: 5443 with the text of a system error number or of a
// tool error code.
void report_write_failure(int32_t code, ToolMessageCallback error_callback) {
    if (error_callback == nullptr) return;
    char reason[kErrorTextSize] = "";
    FormatMappedMessage(ToolMessages(), code, reason, sizeof reason);
    ToolPrintMessage(error_callback, TOOL_MSG_PAGE_WRITE_FAILED, reason);
}

// A name resolved against the directory of the file it was read from;
// empty when there is none (or it does not fit a path).
void resolve_name(char* out, const char* name, const char* reference_path) {
    out[0] = '\0';
    if (name != nullptr && name[0] != '\0' && !ResolveFileName(out, name, reference_path, nullptr)) out[0] = '\0';
}

// Frees what a names call handed over, whatever its code.
void free_names_page(DBFileState* state, uint8_t* page) {
    // The page is released through the state's tools, so this must run before CloseDBFile.
    if (page != nullptr) state->tools->freePage(page);
}

}  // namespace

size_t DBFileHeaderReadSize() { return DbFileHeaderReadSize; }

// Returns 1 with the support attached and the descriptor in state, or 0 with nothing left open.
// header must hold DBFileHeaderReadSize() bytes. When the open or the read fails, the code stays
// TOOL_ERR_NONE, so the caller must go by the return value; an unreadable path gives
// TOOL_ERR_UNKNOWN_FILE_KIND.
int OpenDBFile(const char* path, const char* key_text, int mode, uint8_t* header, int32_t* error_code,
               DBFileState* state, ToolMessageCallback error_callback, int quiet, int open_flags) {
    const ToolMessageCallback report = quiet ? nullptr : error_callback;
    state->fd = -1;
    *error_code = TOOL_ERR_NONE;
    if (path == nullptr || !ut_file_readable(path)) {
        if (report != nullptr) ToolPrintMessage(report, TOOL_MSG_FILE_NOT_READABLE, path != nullptr ? path : "");
        *error_code = TOOL_ERR_UNKNOWN_FILE_KIND;
        return 0;
    }
    const int fd = ut_open(path, open_flags, 0);
    if (fd < 0) {
        if (report != nullptr) ToolReportFileError(path, TOOL_FILE_OPEN_READ, report, ToolMessages());
        return 0;
    }
    const ssize_t n = ut_pread(fd, header, DbFileHeaderReadSize, 0);
    if (n != (ssize_t)DbFileHeaderReadSize) {
        if (report != nullptr) ToolReportIoError(n < 0 ? n : 0, report);
        ut_close(fd);
        return 0;
    }
    state->fd = fd;
    const int32_t code = attach_and_read(header, DbFileHeaderReadSize, state, key_text, mode);
    *error_code = code;
    if (code == TOOL_ERR_NONE) return 1;
    if (report != nullptr) ToolReportFileErrorCode(path, TOOL_FILE_OPEN_READ, code, report, ToolMessages());
    // attach_and_read has already let go of the support, and CloseDBFile would then skip the
    // descriptor, so it is closed here.
    ut_close(fd);
    state->fd = -1;
    return 0;
}

// Works on header bytes the caller already has. The state gets no descriptor, so it does not serve
// ReadDBFilePage or WriteDBFilePage, and CloseDBFile then only releases the support.
int AttachDBFileHeader(uint8_t* header, size_t length, int32_t* error_code, DBFileState* state,
                       const char* key_text, int mode) {
    state->fd = -1;
    *error_code = attach_and_read(header, length, state, key_text, mode);
    return *error_code == TOOL_ERR_NONE ? 1 : 0;
}

void CloseDBFile(DBFileState* state) {
    if (state == nullptr) return;
    // Only an open that attached page access owns the descriptor: a state
    // still zero-filled must not close descriptor 0.
    if (state->support != nullptr && state->fd >= 0) ut_close(state->fd);
    // With fd at -1 a second call closes nothing. The release comes last because the test above
    // still needs support.
    state->fd = -1;
    ReleaseToolSupport(state);
}

int ReadDBFilePage(DBFileState* state, uint8_t* page, uint32_t page_number, ToolMessageCallback error_callback) {
    const uint32_t page_size = state->file_page_size;
    // The cast widens the product to 64 bits: page 2000000 of 4096 bytes starts at 8192000000,
    // past what 32 bits hold.
    const ssize_t n = ut_pread(state->fd, page, page_size, (int64_t)page_number * page_size);
    // A page size of 0 would make an empty read look complete, so it fails here.
    if (page_size != 0 && n == (ssize_t)page_size) return 1;
    if (error_callback != nullptr) ToolReportIoError(n < 0 ? n : 0, error_callback);
    return 0;
}

// Returns 1 once the page's bytes are read; the result of finishRead is dropped, so a caller that
// must know what page it got has to look at the page, as GetLogEndOffset does with the page word.
int ReadDBFilePageChecked(DBFileState* state, uint8_t* page, uint32_t page_number,
                          ToolMessageCallback error_callback, int validate) {
    if (!ReadDBFilePage(state, page, page_number, error_callback)) return 0;
    (void)state->support->finishRead(state, page, page_number, validate);
    return 1;
}

int WriteDBFilePage(DBFileState* state, const uint8_t* page, uint32_t page_number,
                    ToolMessageCallback error_callback, int validate) {
    const uint32_t page_size = state->file_page_size;
    uint8_t* copy = static_cast<uint8_t*>(ut_try_alloc(page_size));
    if (copy == nullptr) {
        ToolReportAllocFailure(page_size, error_callback);
        return 0;
    }
    // prepareWrite is handed a writable page and may change it, so it works on a copy and the
    // caller's page stays as it was.
    memcpy(copy, page, page_size);
    int written = 0;
    if (!state->support->prepareWrite(state, copy, page_number, validate)) {
        report_write_failure(TOOL_ERR_KEY_REQUIRED, error_callback);
    } else {
        const ssize_t n = ut_pwrite(state->fd, copy, page_size, (int64_t)page_number * page_size);
        if (n == (ssize_t)page_size) {
            written = 1;
        } else if (n < 0) {
            // errno is read before another call can change it. A short write sets no errno and so
            // has its own message.
            report_write_failure(errno, error_callback);
        } else if (error_callback != nullptr) {
            ToolPrintMessage(error_callback, TOOL_MSG_PAGE_WRITE_SHORT);
        }
    }
    ut_free(copy);
    return written;
}

bool ReadCompressedPage(int fd, uint8_t* page, uint32_t page_number, DBFileState* state) {
    const uint32_t page_size = state->file_page_size;
    if (page_number == 0) return ut_pread(fd, page, page_size, 0) == (ssize_t)page_size;
    uint8_t entries[8];
    // One read takes both ends of the span, as the entries are neighbours: with 4096-byte pages,
    // page 3 has them at 4096 + 8 = 4104 and at 4108.
    if (ut_pread(fd, entries, sizeof entries, (int64_t)DbPositionEntryOffset(page_size, page_number)) !=
        (ssize_t)sizeof entries)
        return false;
    DbFields table(entries, sizeof entries);
    uint32_t length = 0;
    // The span check comes before the page read because it bounds length by page_size, the room
    // the page buffer must have.
    if (!DbStoredPageSpan(table.u32(0), table.u32(4), page_size, &length)) return false;
    uint32_t file_bits = 0;
    if (length == 0) {
        // Only a page stored as nothing needs the file's number: from page 0.
        uint8_t word[4];
        if (ut_pread(fd, word, sizeof word, 0) != (ssize_t)sizeof word) return false;
        file_bits = DbFields(word, sizeof word).u32(0) & DbFileNumberMask;
    } else if (ut_pread(fd, page, length, table.u32(0)) != (ssize_t)length) {
        return false;
    }
    return state->support->expandPage(state, page, file_bits, length, page_number) != 0;
}

// Walks back from the last page to the last one holding log data, passing over pages whose free
// offset is within the header. The outputs are written only when the result is 1.
int GetLogEndOffset(DBFileState* state, uint64_t* end_offset, uint32_t* page_count, uint32_t* last_page,
                    uint32_t* bytes_used) {
    IQVToolSupport* support = state->support;
    const uint32_t page_size = state->file_page_size;
    if (support == nullptr || page_size == 0) return 0;
    uint8_t* page = static_cast<uint8_t*>(ut_try_alloc(page_size));
    if (page == nullptr) return 0;
    uint64_t count = 0;
    // The count comes from page 0 when the file records it, and stays 0 if that page cannot be
    // read. Otherwise it is the file length in whole pages: 10000 bytes in 4096-byte pages count
    // as 2.
    if (state->capabilities & DbCapLogPageCount) {
        if (ReadDBFilePageChecked(state, page, 0, nullptr, 1)) {
            QVPageRecord record;
            support->describePage(page, &record);
            count = record.log_page_count;
        }
    } else {
        const int64_t length = ut_file_length(state->fd);
        if (length > 0) count = (uint64_t)length / page_size;
    }
    // A page word holds 28 bits of page number: pages past them are no log's.
    if (count > (uint64_t)DbPageNumberMask + 1) count = (uint64_t)DbPageNumberMask + 1;
    const uint32_t header_size = support->getPageHeaderSize();
    int found = 0;
    uint32_t n = (uint32_t)count;
    uint16_t used = 0;
    // Without pages there is no end to report.
    while (n-- > 0) {
        if (!ReadDBFilePage(state, page, n, nullptr)) break;
        (void)support->finishRead(state, page, n, 1);
        // A page whose word is not the log's own for position n ends the search without a result;
        // it is not passed over.
        if (support->getPageWord(page) != kLogFileBits + n) break;
        used = support->getFreeOffset(page);
        // Page 0 is accepted even when it holds no data, so an empty log still has an end.
        if (used > header_size || n == 0) {
            found = 1;
            break;
        }
    }
    ut_free(page);
    // With log_start 1000, three pages of 4096 bytes, the last one empty and a free offset of 500
    // on page 1, the end is 1000 + 4096 + 500 = 5596; page_count stays 3 and last_page is 1.
    if (!found) return 0;
    *end_offset = state->log_start + ((uint64_t)n << state->page_size_log2) + used;
    *page_count = (uint32_t)count;
    *last_page = n;
    *bytes_used = used;
    return 1;
}

int GetDatabaseLogNames(const char* path, const char* key_text, char* log_name, char* mirror_name,
                        ToolMessageCallback error_callback, int accept_log_file, int accept_write_file) {
    // Both names are emptied first, so an early failure still leaves valid strings; each buffer
    // must hold UT_PATH_SIZE characters.
    log_name[0] = mirror_name[0] = '\0';
    uint8_t* header = static_cast<uint8_t*>(ut_try_alloc(DbFileHeaderReadSize));
    if (header == nullptr) {
        ToolReportAllocFailure(DbFileHeaderReadSize, error_callback);
        return 0;
    }
    DBFileState state = {};
    int32_t code = TOOL_ERR_NONE;
    int result = 0;
    if (OpenDBFile(path, key_text, DB_OPEN_STRICT, header, &code, &state, error_callback, 0, O_RDONLY)) {
        const uint32_t word = state.support->getPageWord(header);
        const char* log = nullptr;
        const char* mirror = nullptr;
        uint8_t* names_page = nullptr;
        uint32_t names_page_number = 0;
        bool names = false;
        // A log file names itself: its own path becomes the log name and the mirror name stays
        // empty.
        if ((word & DbFileNumberMask) == kLogFileBits) {
            if (accept_log_file) {
                ut_str_copy(log_name, UT_PATH_SIZE, path, nullptr, nullptr);
                result = 1;
            } else {
                ToolReportNotDatabaseFile(path, TOOL_ERR_NOT_DATABASE_FILE, error_callback);
            }
        } else if (word == DbWriteFilePageWord && accept_write_file) {
            code = state.support->getWriteFileLogNames(&state, &log, &mirror, &names_page_number, &names_page);
            names = true;
        } else if (word != 0) {
            // Page 0 of a database has the word 0; other words that get this far are refused,
            // among them a write file the caller did not accept.
            ToolReportNotDatabaseFile(path, TOOL_ERR_NOT_DATABASE_FILE, error_callback);
        } else {
            code = state.support->getLogNames(header, &state, &log, &mirror, &names_page);
            names = true;
        }
        // An empty log name is a database without a log.
        if (names && log == nullptr) {
            // A null log name means the names call gave no result, and code is reported as the
            // reason.
            ToolReportNotDatabaseFile(path, code, error_callback);
        } else if (names) {
            // The names are copied out before names_page is freed and the state closed, since they
            // can lie in that memory.
            resolve_name(log_name, log, path);
            resolve_name(mirror_name, mirror, path);
            result = 1;
        }
        free_names_page(&state, names_page);
        CloseDBFile(&state);
    }
    ut_free(header);
    return result;
}

// A transaction-log file's pages for the op decoder (log_file_pages.h).
#include "vostras/logscan/log_file_pages.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "utils/ut_alloc.h"
#include "vostras/db_file.h"

// Serves one database file's pages to a decoder. open() reads the header into state_, and
// readPage(), layout() and format() all work from it, so layout() and format() have meaning only
// after an open() that returned 1. The object can be used again: open() closes the earlier file
// first, and the destructor closes the last one. Memory comes from the ut allocator, whose failure
// gives null.
void* LogFilePages::operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
void LogFilePages::operator delete(void* block) noexcept { ut_free(block); }
void LogFilePages::operator delete(void* block, const std::nothrow_t&) noexcept { ut_free(block); }

LogFilePages::~LogFilePages() { close(); }

int LogFilePages::open(const char* path, const char* key_text, int32_t* error_code,
                       ToolMessageCallback error_callback, int quiet) {
    close();
    uint8_t* header = static_cast<uint8_t*>(ut_try_alloc(DBFileHeaderReadSize()));
    if (!header) {
        *error_code = 0;
        return 0;
    }
    state_ = DBFileState{};
    state_.fd = -1;
    const int ok = OpenDBFile(path, key_text, 0, header, error_code, &state_, error_callback, quiet, O_RDONLY);
    ut_free(header);
    if (!ok) return 0;
    open_ = true;
    struct stat st;
    page_count_ = 0;
    // Counts whole pages only: 10000 bytes in pages of 4096 give 2. If fstat fails the count stays
    // 0, yet the open still succeeds.
    if (fstat(state_.fd, &st) == 0 && state_.file_page_size)
        page_count_ = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) / state_.file_page_size);
    return 1;
}

void LogFilePages::close() {
    if (open_) CloseDBFile(&state_);
    open_ = false;
    page_count_ = 0;
}

bool LogFilePages::readPage(uint32_t index, uint8_t* page) {
    if (!open_ || !ReadDBFilePage(&state_, page, index, nullptr)) return false;
    // The raw page is not usable until finishRead has worked on it in place; a zero from it counts
    // as a failed read.
    return state_.support->finishRead(&state_, page, index, 0) != 0;
}

LogPageLayout LogFilePages::layout() const {
    LogPageLayout l;
    l.page_size_log2 = state_.page_size_log2;
    l.checksum_size = state_.checksum_size;
    l.start_offset = state_.log_start;
    l.page_header_size = state_.version >= 1000 ? LOG_NEWER_PAGE_HEADER_SIZE : LOG_PAGE_HEADER_SIZE;
    return l;
}

LogFormat LogFilePages::format() const {
    const uint32_t flag_word = (state_.capabilities & LOG_CAP_FLAG_WORD) ? state_.capability_block[0] : 0;
    return LogFormatOf(state_.version, state_.capabilities, flag_word);
}

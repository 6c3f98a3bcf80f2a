// The log file a scan reads: opened through the tools' database-file access,
// checked to be a transaction log of a format this reader knows, its end
// found, its pages read.
#include <fcntl.h>

#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_sys.h"
#include "vostras/activity_log.h"
#include "vostras/db_header.h"
#include "vostras/db_file.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/tool_common.h"
#include "vostras/tool_text.h"

namespace {

// Capability-block bits this reader understands.
constexpr uint32_t kSupportedBlock[4] = {
    0x0000001Fu | 0x01FFFFC0u | 0xFC000000u,  // 0-4, 6-24, 26-31
    0x0000001Fu,                              // 32-36
    0,
    0,
};

// Bytes of pages read in one call when the scan goes through a log: a
// syscall per page would cost more than decoding it.
constexpr size_t kBlockBytes = 256 * 1024;

// Pages that fit in one block: a 4096-byte page gives 64, and a page of kBlockBytes or more still
// gives 1 so that it can be read. A page size of 0 gives 0, which leaves the file without a block.
uint32_t block_pages(const ScanLogFile* file) {
    const uint32_t page_size = file->state.file_page_size;
    return page_size == 0 ? 0 : page_size >= kBlockBytes ? 1 : static_cast<uint32_t>(kBlockBytes / page_size);
}

// Serves failed opens as well as the close. Clearing scan->log_file makes a second call do
// nothing.
void free_log_file(LogScan* scan) {
    if (!scan->log_file) return;
    CloseDBFile(&scan->log_file->state);
    ut_free(scan->log_file->block);
    ut_free(scan->log_file);
    scan->log_file = nullptr;
}

}  // namespace

int LogUnsupportedCapabilityBit(const uint32_t block[4]) {
    for (int word = 0; word < 4; ++word) {
        // The bits the header sets beyond the mask; the lowest one in the first such word is
        // reported. Bit 0x20 in word 1 gives 1 * 32 + 5 = 37.
        const uint32_t extra = block[word] & ~kSupportedBlock[word];
        if (extra) return word * 32 + __builtin_ctz(extra);
    }
    return -1;
}

// Returns 0, or the id of the message that refuses the log. The bit stays -1 when the version is
// refused, which tells the caller there is no bit number to print.
int32_t CheckLogHeaderFormat(const DBFileState& state, int* bit) {
    *bit = -1;
    // With a capability block present the block alone decides, and the version number is not
    // looked at.
    if (state.capabilities & DbCapBlock) {
        *bit = LogUnsupportedCapabilityBit(state.capability_block);
        return *bit >= 0 ? LOG_MSG_UNSUPPORTED_CAPABILITY : 0;
    }
    const uint16_t v = state.version;
    if ((v >= 10 && v <= 41) || (v >= 1000 && v <= 1007)) return 0;
    return LOG_MSG_UNSUPPORTED_VERSION;
}

// Returns 0 on success and 1 on failure, the reverse of ReadScanLogPage. A log already open on the
// scan is closed first.
int OpenScanLogFile(LogScan* scan) {
    const LogScanParms& p = scan->parms;
    ToolMessageCallback err = p.error_callback;
    free_log_file(scan);
    ScanLogFile* file = static_cast<ScanLogFile*>(ut_try_alloc(sizeof(ScanLogFile)));
    if (!file) {
        ToolReportAllocFailure(sizeof(ScanLogFile), err);
        return 1;
    }
    memset(file, 0, sizeof(*file));
    // The memset leaves 0 here, which is a valid descriptor, so -1 must be in place before a
    // failure path hands the state to CloseDBFile.
    file->state.fd = -1;
    // Attached before the open, so that free_log_file can release whatever the steps below
    // acquire.
    scan->log_file = file;
    const size_t header_size = DBFileHeaderReadSize();
    uint8_t* header = static_cast<uint8_t*>(ut_try_alloc(header_size));
    if (!header) {
        ToolReportAllocFailure(header_size, err);
        free_log_file(scan);
        return 1;
    }
    const char* name = scan->current_file ? scan->current_file : "";
    int32_t code = 0;
    int ok = OpenDBFile(name, scan->key, DB_OPEN_STRICT, header, &code, &file->state, err, 0, O_RDONLY);
    if (ok) {
        const uint32_t word = file->state.support->getPageWord(header);
        int bit = -1;
        int32_t refused = 0;
        // The top four bits of the page word must be 0xD: 0xD0000001 passes, 0x10000001 is
        // refused.
        if ((word >> 28) != 0xD) {
            ToolPrintMessage(err, LOG_MSG_NOT_A_LOG, name);
            ok = 0;
        } else if (p.refuse_zenda && (file->state.capabilities & DbCapNotForTools)) {
            ToolPrintMessage(err, LOG_MSG_ZENDA_REFUSED);
            ok = 0;
        } else if ((refused = CheckLogHeaderFormat(file->state, &bit)) != 0) {
            char digits[16];
            if (bit >= 0) ToolPrintMessage(err, refused, ut_utoa(static_cast<uint32_t>(bit), digits, 10));
            else ToolPrintMessage(err, refused);
            ok = 0;
        } else if (scan->accept_any_database && (file->state.capabilities & DbCapAuditing) &&
                   !scan->activity_written) {
            if (!AppendActivityLog("TELVAR", name)) {
                ToolPrintMessage(err, TOOL_MSG_AUDIT_FAILED);
                ok = 0;
            } else {
                // Set only once the record is written: later logs of the same scan add no second
                // one, while a failed append refuses this log and is tried again at the next open.
                scan->activity_written = true;
            }
        }
    }
    ut_free(header);
    if (!ok) {
        free_log_file(scan);
        return 1;
    }
    const size_t block_bytes = static_cast<size_t>(block_pages(file)) * file->state.file_page_size;
    file->block = block_bytes > 0 ? static_cast<uint8_t*>(ut_try_alloc(block_bytes)) : nullptr;
    if (block_bytes > 0 && !file->block) {
        ToolReportAllocFailure(block_bytes, err);
        free_log_file(scan);
        return 1;
    }
    if (!p.quiet) {
        LogOffsetFormat format;
        format.hexadecimal = static_cast<uint8_t>(p.offset_hexadecimal != 0);
        format.relative = static_cast<uint8_t>(p.offset_relative != 0);
        format.split = static_cast<uint8_t>(p.offset_split != 0);
        format.base = file->state.log_start;
        format.divisor = file->state.page_size;
        char text[LOG_OFFSET_TEXT_SIZE];
        FormatLogOffset(file->state.log_start, text, &format);
        ToolPrintMessage(p.information_callback, LOG_MSG_LOG_FILE_OPENED, name, text);
    }
    uint32_t last_page = 0, used = 0;
    if (GetLogEndOffset(&file->state, &file->end_offset, &file->page_count, &last_page, &used)) {
        // Replaces the count just returned: a last page of 9 gives 10, so ReadScanLogPage accepts
        // pages 0 to 9.
        file->page_count = last_page + 1;
        return 0;
    }
    // The file stays attached to the scan here, unlike after the failures above, but with a count
    // of 0 no page can be read from it.
    file->page_count = 0;
    return 1;
}

int ReadScanLogPage(LogScan* scan, uint8_t* page, uint32_t page_number) {
    ScanLogFile* file = scan->log_file;
    if (!file || page_number >= file->page_count) return 0;
    const uint32_t page_size = file->state.file_page_size;
    if (page_size == 0) return 0;
    // The unsigned difference tests both ends at once: with the block starting at page 64, page 63
    // wraps to 4294967295 and counts as outside. A newly opened file has block_pages 0, so its
    // first read loads a block.
    if (page_number - file->block_first >= file->block_pages) {
        // The pages from this one on, up to the block's size and the log's end.
        if (!file->block) return ReadDBFilePage(&file->state, page, page_number, nullptr);
        const uint32_t most = block_pages(file);
        // Near the end the block shrinks: page 90 of 100 with 64 to a block asks for 10.
        const uint32_t want = file->page_count - page_number < most ? file->page_count - page_number : most;
        const ssize_t n = ut_pread(file->state.fd, file->block, static_cast<size_t>(want) * page_size,
                                   static_cast<int64_t>(page_number) * page_size);
        file->block_first = page_number;
        // A short read keeps whole pages only: 10000 bytes of 4096-byte pages make 2. An error or
        // end of file leaves 0, so the next call reads again instead of using stale bytes.
        file->block_pages = n > 0 ? static_cast<uint32_t>(static_cast<size_t>(n) / page_size) : 0;
        // A page the file does not hold whole is not read, as a read of it alone.
        if (file->block_pages == 0) return 0;
    }
    memcpy(page, file->block + static_cast<size_t>(page_number - file->block_first) * page_size, page_size);
    return 1;
}

int CloseScanLogFile(LogScan* scan) {
    free_log_file(scan);
    return 1;
}

ScanLogFile* GetScanLogFile(LogScan* scan) { return scan->log_file; }

uint64_t GetScanLogEndOffset(LogScan* scan) {
    return scan->log_file ? scan->log_file->end_offset : UINT64_MAX;
}

// Where the op decoder's bytes come from: op bytes in memory, or the pages
// of a log file with the page-crossing and the 64-bit offsets of the log;
// also the op names and the format version's optional fields.
#include <algorithm>
#include <cstring>

#include "utils/ut_alloc.h"
#include "vostras/logscan/log_format.h"

namespace {

// Indexed by op code, so the order of the names is part of the log format; the length is tied to
// LOG_OP_CODE_COUNT.
const char* const kOpNames[LOG_OP_CODE_COUNT] = {
    "Define_Table", "Insert", "Update", "Delete", "Text", "Undo", "Commit", "Rollback", "Connect", "Release",
    "Startup", "Shutdown", "Checkpoint", "Text", "Update_All_Cols", "Trigger_Begin", "Trigger_End",
    "Adjust_Undo", "Filter_User", "Call_Begin", "Call_End", "Begin_Transaction", "Marker", "Replicate_Table",
    "Define_Proc", "Subscrition", "Pass_Sub", "Conflict", "Unfiltered_Update", "Resolve_Begin", "Resolve_End",
    "Remote", "Move", "Commit_With_Zenda", "Ext_DDL_Begin", "Ext_DDL_End", "Ext_Text_DDL", "Define_Class",
    "Install_Class", "NOP", "Replay", "Audit", "Synchronization", "MTS_Prepare", "MTS_Forget", "Generic_OP",
    "MTS_Begin_Transaction", "User", "Startup_After_Rn", "Cont_Trans",
};

}  // namespace

const char* LogOpName(uint8_t op_byte) {
    // The low six bits hold the code and the top two are ignored here: 0xC1 gives 1, "Insert". A
    // code beyond the table gives null, which callers must expect.
    const uint8_t code = op_byte & 0x3F;
    return code < LOG_OP_CODE_COUNT ? kOpNames[code] : nullptr;
}

uint64_t LogOffset(uint64_t start, uint32_t page_counter, uint32_t page_size_log2, uint32_t position) {
    // For example, counter 0xD0000003 plus 0x30000000 wraps in 32 bits to index 3.
    const uint32_t index = page_counter + 0x30000000u;  // wraps to the page index
    // The index is widened before the shift, otherwise offsets past 4 GiB would lose their high
    // bits. Index 3 with 4096-byte pages (log2 12) and position 16 gives start + 12304.
    return start + (static_cast<uint64_t>(index) << page_size_log2) + position;
}

LogFormat LogFormatOf(uint16_t version, uint32_t capability_bits, uint32_t flag_word) {
    LogFormat format;
    format.version = version;
    // Where the capability bit is set, the flag word decides alone: a clear wide-ids flag keeps
    // ids narrow even at version 1000 or later. The version is consulted only without that bit,
    // and then sets just wide_ids.
    if (capability_bits & LOG_CAP_FLAG_WORD) {
        format.wide_ids = format.wide_counts = (flag_word & LOG_FLAG_WORD_WIDE_IDS) != 0;
        format.wide_procs = (flag_word & LOG_FLAG_WORD_WIDE_PROCS) != 0;
    } else if (version >= 1000) {
        format.wide_ids = true;
    }
    return format;
}

bool LogHasArticles(uint16_t version) { return version >= 20; }
bool LogHasArticleKinds(uint16_t version) { return version > 25; }
bool LogHasTextFlags(uint16_t version) { return version >= 26; }
bool LogHasFourthTextFlag(uint16_t version) { return version >= 32; }
bool LogHasMaxLengths(uint16_t version) { return version >= 35; }
// Version 1000 itself is left out, although 38 to 999 and 1001 onwards have the fields.
bool LogHasCheckpointOffsets(uint16_t version) { return (version >= 38 && version <= 999) || version > 1000; }
// Versions 1000 to 1004 are left out here, a wider gap than for the checkpoint offsets.
bool LogHasReplayFields(uint16_t version) { return (version >= 39 && version <= 999) || version > 1004; }

// ---- Memory ----

void* LogMemorySource::operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
void LogMemorySource::operator delete(void* block) noexcept { ut_free(block); }
void LogMemorySource::operator delete(void* block, const std::nothrow_t&) noexcept { ut_free(block); }

LogReadResult LogMemorySource::read(uint8_t* out, size_t n) {
    // position_ stays at or below length_, so the subtraction cannot wrap, whereas position_ + n
    // could. A short read consumes nothing and leaves out untouched.
    if (n > length_ - position_) return LOG_READ_SHORT;
    if (n) memcpy(out, bytes_ + position_, n);
    position_ += n;
    return LOG_READ_OK;
}

bool LogMemorySource::seek(uint64_t offset) {
    // An offset exactly at the end is accepted; the next read of one byte or more is then short.
    if (offset < start_ || offset - start_ > length_) return false;
    position_ = static_cast<size_t>(offset - start_);
    return true;
}

LogReadResult LogMemorySource::skip(uint64_t n) {
    if (n > length_ - position_) return LOG_READ_SHORT;
    position_ += static_cast<size_t>(n);
    return LOG_READ_OK;
}

// ---- Pages ----

void* LogPageSource::operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
void LogPageSource::operator delete(void* block) noexcept { ut_free(block); }
void LogPageSource::operator delete(void* block, const std::nothrow_t&) noexcept { ut_free(block); }

LogPageSource::~LogPageSource() { ut_free(page_); }

uint64_t LogPageSource::offset() const {
    // Before the first page is loaded this gives the place where fill will start: the first op
    // byte of page 1.
    if (!loaded_) return LogOffset(layout_.start_offset, LOG_PAGE_WORD + 1, layout_.page_size_log2,
                                   layout_.page_header_size);
    return LogOffset(layout_.start_offset, counter_, layout_.page_size_log2, position_);
}

// An upper bound rather than an exact count: each page still to come is counted as full, while
// fill may find it partly used or the log already ended. Page 0 holds no op bytes and is not
// counted.
uint64_t LogPageSource::left() const {
    const uint32_t page_size = 1u << layout_.page_size_log2;
    const uint32_t usable = page_size - layout_.page_header_size - layout_.checksum_size;
    const uint32_t index = counter_ - LOG_PAGE_WORD;
    const uint32_t count = pages_->pageCount();
    uint64_t left = loaded_ ? used_ - position_ : 0;
    const uint32_t next = loaded_ ? index + 1 : 1;
    if (count > next) left += static_cast<uint64_t>(count - next) * usable;
    return left;
}

// Makes sure at least one unread byte is in page_, loading the next page if needed. The counter
// and positions change only once the new page has passed its checks, so offset() still answers for
// the last good page after an end. ended_ is sticky.
LogReadResult LogPageSource::fill() {
    if (loaded_ && position_ < used_) return LOG_READ_OK;
    if (ended_) return LOG_READ_SHORT;
    const uint32_t page_size = 1u << layout_.page_size_log2;
    if (!page_) {
        page_ = static_cast<uint8_t*>(ut_try_alloc(page_size));
        // ended_ stays clear here, so a later call may try the allocation again.
        if (!page_) return LOG_READ_FAILED;
    }
    const uint32_t counter = loaded_ ? counter_ + 1 : LOG_PAGE_WORD + 1;
    const uint32_t index = counter - LOG_PAGE_WORD;
    if (index >= pages_->pageCount() || !pages_->readPage(index, page_)) {
        ended_ = true;
        return LOG_READ_SHORT;
    }
    // Little-endian whatever the host. The top byte is cast first because shifting it as an int
    // could reach the sign bit.
    const uint32_t word = page_[0] | page_[1] << 8 | page_[2] << 16 | static_cast<uint32_t>(page_[3]) << 24;
    // Counted from the start of the page, header included: used 116 with a 16-byte header means
    // 100 op bytes.
    const uint32_t used = page_[8] | page_[9] << 8;
    const uint32_t usable_end = page_size - layout_.checksum_size;
    // A page out of sequence, or one that holds no op bytes, is where the
    // written part of this log file ends.
    if (word != counter || used <= layout_.page_header_size || used > usable_end) {
        ended_ = true;
        return LOG_READ_SHORT;
    }
    counter_ = counter;
    position_ = layout_.page_header_size;
    used_ = used;
    loaded_ = true;
    return LOG_READ_OK;
}

// Crosses pages as needed. When the log ends midway, the bytes already copied stay consumed,
// unlike in the memory source.
LogReadResult LogPageSource::read(uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        const LogReadResult r = fill();
        if (r != LOG_READ_OK) return r;
        const size_t take = std::min<size_t>(n - done, used_ - position_);
        memcpy(out + done, page_ + position_, take);
        position_ += static_cast<uint32_t>(take);
        done += take;
    }
    return LOG_READ_OK;
}

// Passes through each page instead of jumping, so the sequence check in fill applies to skipped
// pages too.
LogReadResult LogPageSource::skip(uint64_t n) {
    while (n) {
        const LogReadResult r = fill();
        if (r != LOG_READ_OK) return r;
        const uint64_t take = std::min<uint64_t>(n, used_ - position_);
        position_ += static_cast<uint32_t>(take);
        n -= take;
    }
    return LOG_READ_OK;
}

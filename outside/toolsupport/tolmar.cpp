// The stand-in tool-support provider libtolmar9.so: "NewTS" makes a support
// object (vostras/qv_tools.h) for database files of the newer layout, which
// is ours to choose and is written down in README.md. It reads pages only
// through the callback object the tools hand it and writes only the state
// and the buffers it is given. Two failing builds share this file:
// TOLMAR_NO_FACTORY leaves "NewTS" out, TOLMAR_NULL_FACTORY makes it answer
// null.
#include <cstring>
#include <new>

#include "vostras/qv_tools.h"
#include "vostras/tool_error_codes.h"

namespace {

// ---- The newer layout ----

constexpr uint32_t kHeaderSize = 24;
// Either signature marks a file of this layout; readHeader treats the two alike.
constexpr uint32_t kSignature = 0xda7aba5eu;
constexpr uint32_t kSignatureOther = 0xda7abd55u;
// Both ends are included. readHeader also accepts 50 and turns it into 1000 before testing the
// range.
constexpr uint16_t kVersionFirst = 1000, kVersionLast = 1007;

// Capability bits (file header offset 160).
constexpr uint32_t kCapNamesPage = 0x40;
// When set, prepareWrite stamps and finishRead verifies the checksum of each page but page 0.
constexpr uint32_t kCapChecksums = 0x800;

// Page header.
enum : size_t { kPageWord = 0, kType = 4, kFlags = 5, kCount = 6, kFreeOffset = 8, kP3 = 10, kP1 = 12, kP2 = 16,
                // The last field: it fills bytes 20 to 23 and so ends exactly at kHeaderSize.
                kChecksum = 20 };
// File header.
enum : size_t {
    // Offsets count from the start of the page, so the first one follows the 24-byte page header.
    // The sixteen 4-byte file entries run from 164 to 227, and the log name from 256 to 319, which
    // fits even the smallest page of 512 bytes.
    kSignatureAt = 24, kVersion = 28, kExponent = 30, kFileFlags = 32, kLogEndPage = 36, kLogEndPosition = 40,
    kH3 = 42, kAgentValue = 44, kLogStart = 48, kTransfer = 56, kReplication = 64, kSync = 72, kTransfer2 = 80,
    kCheckpoint = 88, kH9 = 96, kH10 = 104, kH1 = 112, kH2 = 116, kLogPageCount = 120, kNamesPage = 124, kH4 = 128,
    kH5 = 132, kH6 = 136, kH7 = 138, kCapabilities = 160, kFileEntries = 164, kLogName = 256,
};
// Includes the terminator, so the longest name has 63 characters.
constexpr size_t kLogNameBytes = 64;
// Pages of a write file's current-header chain.
constexpr size_t kChainValue = 24, kChainFollow = 28;
// Added to the page number when a chain page is read through the tools; findCurrentHeaderPage
// strips the top four bits from each link before adding it again.
constexpr uint32_t kChainBits = 0x20000000u;

// Fields are little-endian and read byte by byte, so neither the host's byte order nor alignment
// matters: bytes 34 12 (hex) give 0x1234.
uint16_t get16(const uint8_t* p, size_t at) { return (uint16_t)(p[at] | p[at + 1] << 8); }
uint32_t get32(const uint8_t* p, size_t at) { return (uint32_t)get16(p, at) | (uint32_t)get16(p, at + 2) << 16; }
uint64_t get64(const uint8_t* p, size_t at) { return (uint64_t)get32(p, at) | (uint64_t)get32(p, at + 4) << 32; }
void put16(uint8_t* p, size_t at, uint16_t v) {
    p[at] = (uint8_t)v;
    p[at + 1] = (uint8_t)(v >> 8);
}
void put32(uint8_t* p, size_t at, uint32_t v) {
    put16(p, at, (uint16_t)v);
    put16(p, at + 2, (uint16_t)(v >> 16));
}
void put64(uint8_t* p, size_t at, uint64_t v) {
    put32(p, at, (uint32_t)v);
    put32(p, at + 4, (uint32_t)(v >> 32));
}

// FNV-1a over the page, its checksum field read as zeros.
uint32_t page_checksum(const uint8_t* page, size_t size) {
    // The checksum field counts as zeros so that the result is the same before and after it is
    // stored; otherwise no page could verify against its own checksum.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = (i >= kChecksum && i < kChecksum + 4) ? 0 : page[i];
        h = (h ^ b) * 16777619u;
    }
    return h;
}

// Serves one open file. readHeader comes first: it fills the state that the other calls read and
// keeps a pointer to it, which getRowOffset needs. Pages obtained from the tools are either freed
// here or handed to the caller along with names that point into them.
class NewerToolSupport final : public IQVToolSupport {
public:
    explicit NewerToolSupport(IQVTools* tools) : tools_(tools) {}
    ~NewerToolSupport() = default;

    uint32_t getPageWord(const uint8_t* page) override { return get32(page, kPageWord); }
    uint16_t getFreeOffset(const uint8_t* page) override { return get16(page, kFreeOffset); }
    uint32_t getPageHeaderSize() override { return kHeaderSize; }
    uint32_t testCapability(const uint8_t* header, uint32_t mask) override {
        return get32(header, kCapabilities) & mask;
    }
    // The top bit of an entry is the flag; describePage reports the other 31 bits as the count.
    // File numbers of 16 and above answer 0 instead of reading past the table.
    int isFileEntryFlagged(const uint8_t* header, uint32_t file_number) override {
        return file_number < 16 && (get32(header, kFileEntries + 4 * file_number) >> 31) != 0;
    }
    uint32_t getLogEndPage(const uint8_t* header) override { return get32(header, kLogEndPage); }
    uint16_t getLogEndPosition(const uint8_t* header) override { return get16(header, kLogEndPosition); }
    uint32_t getHeaderField1(const uint8_t* header) override { return get32(header, kH1); }

    int32_t readHeader(DBFileState* state, uint8_t* header, uint32_t expected_word, uint32_t alternative_word,
                       const char*) override {
        // All checks come before the first write to the state, so a refused header leaves it as it
        // was.
        const uint32_t word = get32(header, kPageWord);
        const uint32_t signature = get32(header, kSignatureAt);
        if ((word != expected_word && word != alternative_word) ||
            (signature != kSignature && signature != kSignatureOther))
            return TOOL_ERR_NOT_DATABASE_FILE;
        const uint16_t version_word = get16(header, kVersion);
        // The top bit is a marker, not part of the number: 0x83E8 reads as version 1000 with the
        // marker set, and is refused below.
        uint16_t version = version_word & 0x7FFF;
        if (version == 50) version = 1000;
        // This layout has no compressed files.
        if (version < kVersionFirst || version > kVersionLast || (version_word & 0x8000)) {
            return TOOL_ERR_VERSION_UNSUPPORTED;
        }
        const uint16_t exponent = get16(header, kExponent);
        // Allows pages from 512 (1 << 9) to 65536 (1 << 16) bytes. An exponent of 12 gives a page
        // of 4096 with 4072 usable bytes.
        if (exponent < 9 || exponent > 16) return TOOL_ERR_PAGE_SIZE_UNSUPPORTED;
        const uint32_t flags = get32(header, kFileFlags);
        // Bit 0 marks a file this provider has no cipher for, so an accepted state always has
        // cipher_kind 0.
        if (flags & 1) return TOOL_ERR_CIPHER_UNSUPPORTED;
        state->flags = flags;
        state->page_size = 1u << exponent;
        state->usable_page_size = state->page_size - kHeaderSize;
        state->version = version;
        state->capabilities = get32(header, kCapabilities);
        state->h3 = get16(header, kH3);
        state->agent_value = get16(header, kAgentValue);
        state->transfer_truncation = get64(header, kTransfer);
        state->replication_truncation = get64(header, kReplication);
        state->log_start = get64(header, kLogStart);
        state->reserved[0] = state->reserved[1] = 0;
        state->compressed = 0;
        state->last_checkpoint = get64(header, kCheckpoint);
        state->sync_truncation = get64(header, kSync);
        memset(state->capability_block, 0, sizeof state->capability_block);
        state->cipher_kind = 0;
        state->cipher_region_start = 0;
        state->h9 = get64(header, kH9);
        state->h10 = get64(header, kH10);
        state->transfer_truncation2 = get64(header, kTransfer2);
        // The checksum lives in the page header, not after the content.
        state->checksum_size = 0;
        state->page_size_log2 = exponent;
        // Only the pointer is kept, so the state must live as long as rows are looked up through
        // this object.
        state_ = state;
        return TOOL_ERR_NONE;
    }

    int prepareWrite(DBFileState* state, uint8_t* page, uint32_t page_number, int) override {
        // Page 0 is left without a checksum, matching the same exception in finishRead. Since the
        // checksum covers the whole page, any change made after this call invalidates it.
        if (page_number != 0 && (state->capabilities & kCapChecksums))
            put32(page, kChecksum, page_checksum(page, state->page_size));
        return 1;
    }

    int finishRead(DBFileState* state, uint8_t* page, uint32_t page_number, int validate) override {
        // Answers 1 for an acceptable page and 0 for a bad one. The checksum is tested whether or
        // not `validate` is set; the structure check needs `validate` and a table page.
        const uint32_t size = state->page_size;
        if (page_number != 0 && (state->capabilities & kCapChecksums) &&
            get32(page, kChecksum) != page_checksum(page, size))
            return 0;
        if (!validate || (page[kType] & 7) != 2) return 1;
        // Table pages: the data area and every row lie within the page.
        const uint16_t count = get16(page, kCount);
        // The row table must fit behind the header: a 512-byte page holds at most (512 - 24) / 2 =
        // 244 entries. Testing this first keeps the loop below within the page.
        if (get16(page, kFreeOffset) > state->usable_page_size || kHeaderSize + 2u * count > size) return 0;
        for (uint16_t i = 0; i < count; ++i)
            if (get16(page, kHeaderSize + 2u * i) + kHeaderSize >= size) return 0;
        return 1;
    }

    int expandPage(DBFileState*, uint8_t*, uint32_t, uint32_t, uint32_t) override { return 0; }

    void storeHeaderFields(DBFileState* state, uint8_t* header, uint32_t log_end_page_word,
                           uint16_t log_end_position) override {
        // Only the log end comes from the arguments; the other values come from the state, so they
        // must be updated there before this call.
        put32(header, kLogEndPage, log_end_page_word);
        put16(header, kLogEndPosition, log_end_position);
        put64(header, kLogStart, state->log_start);
        put64(header, kTransfer, state->transfer_truncation);
        put16(header, kAgentValue, state->agent_value);
        put64(header, kReplication, state->replication_truncation);
        put64(header, kSync, state->sync_truncation);
        put64(header, kTransfer2, state->transfer_truncation2);
    }

    uint32_t findCurrentHeaderPage() override {
        // Brent's check ends a chain that runs in a circle; any other chain
        // ends at a page that cannot be read.
        uint32_t current = 1, kept = 1;
        // `kept` is a page remembered for comparison, replaced after 1, 2, 4 and so on steps. For
        // a chain 1, 5, 6, 5 the walk keeps 5 after the first step, moves on to 6, then meets 5
        // again and returns 0.
        uint64_t power = 1, since_kept = 0;
        for (bool first = true;; first = false) {
            uint8_t* page = tools_->readPage(current | kChainBits);
            if (page == nullptr) return 0;
            // Both values are copied out because the page is freed right after.
            const uint32_t value = get32(page, kChainValue), follow = get32(page, kChainFollow);
            tools_->freePage(page);
            // A value of 1 on any page but the first ends the search, and that page's link is the
            // answer. On the first page the value is ignored.
            if (!first && value == 1) return follow;
            // Drops the top four bits, leaving a bare page number to compare and to combine with
            // kChainBits.
            current = follow & 0x0FFFFFFFu;
            if (current == kept) return 0;
            if (++since_kept == power) {
                kept = current;
                power *= 2;
                since_kept = 0;
            }
        }
    }

    int32_t getLogNames(uint8_t* header, DBFileState* state, const char** log_name, const char** mirror_name,
                        uint8_t** names_page) override {
        *log_name = *mirror_name = nullptr;
        *names_page = nullptr;
        // With this capability both names sit on a page of their own, which goes to the caller
        // because the names point into it. Without it the log name points into the header, and the
        // mirror name and the page stay null.
        if (get32(header, kCapabilities) & kCapNamesPage)
            return read_names(state, get32(header, kNamesPage), log_name, mirror_name, names_page);
        return name_in_header(header, log_name);
    }

    int32_t setLogNames(uint8_t* header, DBFileState* state, const char* log_name, const char* mirror_name,
                        uint8_t* names_page) override {
        // The header has room for a log name only, so a mirror name is ignored here. A null log
        // name leaves the header unchanged.
        if (!(get32(header, kCapabilities) & kCapNamesPage)) {
            if (log_name == nullptr) return TOOL_ERR_NONE;
            const size_t n = strlen(log_name);
            if (n >= kLogNameBytes) return TOOL_ERR_LOG_NAME_TOO_LONG;
            // Clearing the whole field first leaves no tail of a longer old name and supplies the
            // terminator, which memcpy does not copy.
            memset(header + kLogName, 0, kLogNameBytes);
            memcpy(header + kLogName, log_name, n);
            return TOOL_ERR_NONE;
        }
        const char* old_log = nullptr;
        const char* old_mirror = nullptr;
        // The old names are needed as defaults: a null argument means that name is kept.
        if (names_page == nullptr || !names_of(names_page, state->page_size, &old_log, &old_mirror))
            return TOOL_ERR_LOG_NAMES_MALFORMED;
        // The names are all this page holds: both are laid down again.
        const char* a = log_name != nullptr ? log_name : old_log;
        const char* b = mirror_name != nullptr ? mirror_name : old_mirror;
        const size_t la = strlen(a) + 1, lb = strlen(b) + 1;
        // Both lengths include their terminators. A 512-byte page has 488 bytes after the header,
        // so the two names may have 486 characters together.
        if (la + lb > state->page_size - kHeaderSize) return TOOL_ERR_LOG_NAME_TOO_LONG;
        // The kept names point into the very page that is about to be cleared, so both are copied
        // aside first.
        uint8_t* text = new (std::nothrow) uint8_t[la + lb];
        if (text == nullptr) return TOOL_ERR_LOG_NAME_TOO_LONG;
        memcpy(text, a, la);
        memcpy(text + la, b, lb);
        memset(names_page + kHeaderSize, 0, state->page_size - kHeaderSize);
        memcpy(names_page + kHeaderSize, text, la + lb);
        delete[] text;
        return TOOL_ERR_NONE;
    }

    int32_t getWriteFileLogNames(DBFileState* state, const char** log_name, const char** mirror_name,
                                 uint32_t* names_page_number, uint8_t** names_page) override {
        *log_name = *mirror_name = nullptr;
        *names_page = nullptr;
        *names_page_number = 0;
        // A write file's header moves, so the current one is found through the chain. 0 means none
        // was found, and page 0 is not read in its place.
        const uint32_t current = findCurrentHeaderPage();
        uint8_t* page = current != 0 ? tools_->readPage(current) : nullptr;
        if (page == nullptr) return TOOL_ERR_NOT_DATABASE_FILE;
        if (get32(page, kCapabilities) & kCapNamesPage) {
            // The number is copied out before the header page is freed; from then on only the
            // names page is held.
            const uint32_t number = get32(page, kNamesPage);
            tools_->freePage(page);
            const int32_t code = read_names(state, number, log_name, mirror_name, names_page);
            if (code == TOOL_ERR_NONE) *names_page_number = number;
            return code;
        }
        *names_page = page;
        *names_page_number = current;
        // The header page is not freed in this case, because the name points into it; it is handed
        // out as the names page.
        return name_in_header(page, log_name);
    }

    void describePage(const uint8_t* page, QVPageRecord* record) override {
        *record = QVPageRecord{};
        // One byte holds the type in its low three bits and flags above: 0x8B is type 3 with bits
        // 3 and 7 set.
        record->type = page[kType] & 7;
        record->page_word = get32(page, kPageWord);
        record->p2 = get32(page, kP2);
        record->p1 = get32(page, kP1);
        record->count = get16(page, kCount);
        record->free_offset = get16(page, kFreeOffset);
        record->byte4_bit3 = (page[kType] >> 3) & 1;
        record->byte4_bit7 = (page[kType] >> 7) & 1;
        record->byte5_bit3 = (page[kFlags] >> 3) & 1;
        record->p3 = get16(page, kP3);
        // The common fields are filled for every page. The cases add what only that type carries,
        // and fields of other types keep the zeros set at the start.
        switch (record->type) {
            case 1:
                record->version = get16(page, kVersion) & 0x7FFF;
                record->flags = get32(page, kFileFlags);
                record->capabilities = get32(page, kCapabilities);
                record->h2 = get32(page, kH2);
                record->h1 = get32(page, kH1);
                record->log_page_count = get32(page, kLogPageCount);
                record->log_start = get64(page, kLogStart);
                record->log_end_page_word = get32(page, kLogEndPage);
                record->log_end_position = get16(page, kLogEndPosition);
                record->h4 = get32(page, kH4);
                record->h7 = get16(page, kH7);
                record->h6 = get16(page, kH6);
                record->h5 = get32(page, kH5);
                for (size_t i = 0; i < 16; ++i) {
                    const uint32_t entry = get32(page, kFileEntries + 4 * i);
                    // An entry of 0x80000005 gives a count of 5 and a flag of 1.
                    record->file_counts[i] = entry & 0x7FFFFFFFu;
                    record->file_flags[i] = entry >> 31;
                }
                break;
            case 3:
                record->index_wide = (page[kType] >> 5) & 1;
                record->index_bit4 = (page[kType] >> 4) & 1;
                record->index_byte5_bit0 = page[kFlags] & 1;
                break;
            case 5:
                record->value = get32(page, kHeaderSize);
                break;
            default:
                break;
        }
    }

    void decodeEntryHeader(const uint8_t* entry, QVEntryHeader* header) override {
        *header = QVEntryHeader{};
        // The low 12 bits are the number and the top four are flags: 0x4005 is number 5 with only
        // `extended` set.
        const uint16_t word = get16(entry, 0);
        header->number = word & 0x0FFF;
        header->flag12 = (word >> 12) & 1;
        header->flag13 = (word >> 13) & 1;
        header->extended = (word >> 14) & 1;
        header->flag15 = (word >> 15) & 1;
        // An extended header is 2 bytes of word, 4 of value and 1 more byte, 7 in all. Nothing is
        // checked against a page end here, so the caller must make sure those bytes exist.
        header->length = header->extended ? 7 : 2;
        if (header->extended) {
            header->value = get32(entry, 2);
            header->byte = entry[6];
        }
    }

    void getRowOffset(const uint8_t* page, uint32_t row, uint16_t* offset, const uint8_t** address) override {
        *offset = 0;
        *address = nullptr;
        // Before readHeader has succeeded the size is 0, so every row is refused.
        const uint32_t size = state_ != nullptr ? state_->page_size : 0;
        // Testing the row against the 16-bit count first keeps the sum after it from overflowing.
        // The slot itself must also end within the page.
        if (row >= get16(page, kCount) || kHeaderSize + 2u * row + 2 > size) return;
        const uint16_t value = get16(page, kHeaderSize + 2 * row);
        // Offsets count from the end of the page header: 100 means byte 124 of the page. An offset
        // of 0, or one that reaches the page's end, leaves the outputs at 0 and null.
        if (value == 0 || value + kHeaderSize >= size) return;
        *offset = value;
        *address = page + kHeaderSize + value;
    }

    // The object came from `new` in NewTS and deletes itself; no pointer to it may be used
    // afterwards.
    void release() override { delete this; }
    void releaseCipher(DBFileState* state) override { state->cipher = nullptr; }
    void copyOffsets(const DBFileState* state, uint32_t out[QVOffsetWords]) override { QVPackOffsets(*state, out); }

private:
    // The two names after a names page's header, both ending on the page.
    static bool names_of(const uint8_t* page, uint32_t page_size, const char** first, const char** second) {
        // The names are two zero-terminated strings, one directly after the other. Both
        // terminators must lie within the page, so callers can use strlen. Empty names are valid
        // here.
        const uint8_t* end = page + page_size;
        const uint8_t* a = page + kHeaderSize;
        const uint8_t* a_end = static_cast<const uint8_t*>(memchr(a, 0, (size_t)(end - a)));
        // The first name's terminator must not be the page's last byte, or no second name could
        // follow.
        if (a_end == nullptr || a_end + 1 >= end) return false;
        if (memchr(a_end + 1, 0, (size_t)(end - a_end - 1)) == nullptr) return false;
        *first = reinterpret_cast<const char*>(a);
        *second = reinterpret_cast<const char*>(a_end + 1);
        return true;
    }

    int32_t read_names(DBFileState* state, uint32_t number, const char** log_name, const char** mirror_name,
                       uint8_t** names_page) {
        // On success the page stays allocated and passes to the caller with the names. On failure
        // it is freed and the name pointers are cleared, since they would point into it.
        uint8_t* page = tools_->readPage(number);
        if (page == nullptr) return TOOL_ERR_NOT_DATABASE_FILE;
        if (!names_of(page, state->page_size, log_name, mirror_name)) {
            tools_->freePage(page);
            *log_name = *mirror_name = nullptr;
            return TOOL_ERR_LOG_NAMES_MALFORMED;
        }
        *names_page = page;
        return TOOL_ERR_NONE;
    }

    static int32_t name_in_header(const uint8_t* header, const char** log_name) {
        const char* name = reinterpret_cast<const char*>(header + kLogName);
        // The search stops at the field's 64 bytes, so an unterminated name is rejected and never
        // read on into the bytes behind it.
        if (memchr(name, 0, kLogNameBytes) == nullptr) return TOOL_ERR_LOG_NAMES_MALFORMED;
        *log_name = name;
        // An empty name counts as malformed here, unlike on a names page.
        return name[0] != '\0' ? TOOL_ERR_NONE : TOOL_ERR_LOG_NAMES_MALFORMED;
    }

    // Supplied by the tools and not owned: release does not free it, and it must stay valid as
    // long as this object.
    IQVTools* tools_;
    // The state of the last successful readHeader, also not owned.
    const DBFileState* state_ = nullptr;
};

}  // namespace

#ifndef TOLMAR_NO_FACTORY
extern "C" __attribute__((visibility("default"))) IQVToolSupport* NewTS(IQVTools* tools) {
#ifdef TOLMAR_NULL_FACTORY
    (void)tools;
    return nullptr;
#else
    // The C linkage keeps the name "NewTS" plain for a lookup by name. A failed allocation gives
    // null, not an exception, and the object is given back through release().
    return new (std::nothrow) NewerToolSupport(tools);
#endif
}
#endif

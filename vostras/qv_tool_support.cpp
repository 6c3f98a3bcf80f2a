// The built-in support object: every slot of the page-access interface over
// the older layout's header fields and page rules.
#include "vostras/qv_tool_support.h"

#include <cstring>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/unix/ut_sys.h"
#include "vostras/db_cipher.h"
#include "vostras/db_compress.h"
#include "vostras/db_header.h"
#include "vostras/db_page.h"
#include "vostras/tool_error_codes.h"
#include "vostras/tool_support.h"

namespace {

using namespace db_offset;

// Field offsets of pages other than the file header.
constexpr size_t kFreeOffset = 8;
constexpr size_t kChainValue = 20;   // 1 on the current-header chain's last page
constexpr size_t kChainFollow = 24;
constexpr size_t kValue = 20;        // pages that hold one value
// A write file's current header keeps its names page number here.
constexpr size_t kCurrentNamesPage = 50;
// The name at 46 has 41 bytes: 40 characters and the NUL, which for a name
// of 40 characters lands on the first file entry's low byte.
constexpr size_t kLogNameBytes = DbLogNameMax + 1;

uint32_t u32_of(const uint8_t* bytes, size_t at) { return DbFields(bytes, at + 4).u32(at); }
uint16_t u16_of(const uint8_t* bytes, size_t at) { return DbFields(bytes, at + 2).u16(at); }

DbPageFormat format_of(const DBFileState& s) {
    DbPageFormat f;
    f.page_size = s.page_size;
    f.page_size_log2 = s.page_size_log2;
    f.usable_page_size = s.usable_page_size;
    f.checksum_size = s.checksum_size;
    f.flags = s.flags;
    f.capability_word0 = s.capability_block[0];
    f.compressed = s.compressed;
    f.cipher = s.cipher;
    return f;
}

// The name at 46 of a header (or of a write file's current header page):
// null when its 41 bytes hold no NUL.
const char* header_log_name(const uint8_t* header) {
    const char* name = reinterpret_cast<const char*>(header + kLogName);
    return memchr(name, '\0', kLogNameBytes) != nullptr ? name : nullptr;
}

// Where a names page's two names lie: both must end within the usable page.
struct NamesSpan {
    size_t first = 0, second = 0, end = 0;  // end: just past the second NUL
};

bool names_on_page(const uint8_t* page, const DBFileState& state, NamesSpan* span) {
    const size_t limit = DbPageHeaderSize + state.usable_page_size;
    if (limit > state.page_size) return false;
    const void* first_end = memchr(page + DbPageHeaderSize, '\0', limit - DbPageHeaderSize);
    if (first_end == nullptr) return false;
    const size_t second = (size_t)(static_cast<const uint8_t*>(first_end) - page) + 1;
    const void* second_end = second < limit ? memchr(page + second, '\0', limit - second) : nullptr;
    if (second_end == nullptr) return false;
    span->first = DbPageHeaderSize;
    span->second = second;
    span->end = (size_t)(static_cast<const uint8_t*>(second_end) - page) + 1;
    return true;
}

// The names from a names page read through the callback object; the page is
// the caller's on success.
int32_t read_names_page(IQVTools* tools, const DBFileState& state, uint32_t page_number, const char** log_name,
                        const char** mirror_name, uint8_t** names_page) {
    uint8_t* page = tools->readPage(page_number);
    if (page == nullptr) return TOOL_ERR_NOT_DATABASE_FILE;
    NamesSpan span;
    if (!names_on_page(page, state, &span)) {
        tools->freePage(page);
        return TOOL_ERR_LOG_NAMES_MALFORMED;
    }
    *log_name = reinterpret_cast<const char*>(page + span.first);
    *mirror_name = reinterpret_cast<const char*>(page + span.second);
    *names_page = page;
    return TOOL_ERR_NONE;
}

// Replaces [at, old_end) with the text and its NUL (length bytes) in place;
// what lies in [old_end, used) moves along, and space given back is
// zero-filled. The new end of what is used.
size_t replace_span(uint8_t* page, size_t at, size_t old_end, size_t used, const char* text, size_t length) {
    memmove(page + at + length, page + old_end, used - old_end);
    memcpy(page + at, text, length);
    const size_t new_used = used - (old_end - at) + length;
    if (new_used < used) memset(page + new_used, 0, used - new_used);
    return new_used;
}

class QVToolSupport final : public IQVToolSupport {
public:
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) noexcept { ut_free(block); }
    static void operator delete(void* block, const std::nothrow_t&) noexcept { ut_free(block); }

    explicit QVToolSupport(QVTools* tools) : tools_(tools) {}
    ~QVToolSupport() = default;
    QVToolSupport(const QVToolSupport&) = delete;
    QVToolSupport& operator=(const QVToolSupport&) = delete;

    uint32_t getPageWord(const uint8_t* page) override { return u32_of(page, 0); }
    uint16_t getFreeOffset(const uint8_t* page) override { return u16_of(page, kFreeOffset); }
    uint32_t getPageHeaderSize() override { return DbPageHeaderSize; }
    uint32_t testCapability(const uint8_t* header, uint32_t mask) override {
        return u32_of(header, kCapabilities) & mask;
    }
    int isFileEntryFlagged(const uint8_t* header, uint32_t file_number) override {
        if (file_number >= 16) return 0;
        return (u32_of(header, kFileEntries + 4 * file_number) & 0x80000000u) != 0 ? 1 : 0;
    }
    uint32_t getLogEndPage(const uint8_t* header) override { return u32_of(header, kLogEndPage); }
    uint16_t getLogEndPosition(const uint8_t* header) override { return u16_of(header, kLogEndPosition); }
    uint32_t getHeaderField1(const uint8_t* header) override { return u32_of(header, kH1); }

    int32_t readHeader(DBFileState* state, uint8_t* header, uint32_t expected_word, uint32_t alternative_word,
                       const char* key_text) override;
    int prepareWrite(DBFileState* state, uint8_t* page, uint32_t page_number, int validate) override;
    int finishRead(DBFileState* state, uint8_t* page, uint32_t page_number, int validate) override {
        return DbFinishPageRead(format_of(*state), page, page_number, validate != 0, false) ? 1 : 0;
    }
    int expandPage(DBFileState* state, uint8_t* page, uint32_t file_bits, uint32_t stored_length,
                   uint32_t page_number) override {
        return DbExpandPage(format_of(*state), page, file_bits, stored_length, page_number) ? 1 : 0;
    }
    void storeHeaderFields(DBFileState* state, uint8_t* header, uint32_t log_end_page_word,
                           uint16_t log_end_position) override;
    uint32_t findCurrentHeaderPage() override;
    int32_t getLogNames(uint8_t* header, DBFileState* state, const char** log_name, const char** mirror_name,
                        uint8_t** names_page) override;
    int32_t setLogNames(uint8_t* header, DBFileState* state, const char* log_name, const char* mirror_name,
                        uint8_t* names_page) override;
    int32_t getWriteFileLogNames(DBFileState* state, const char** log_name, const char** mirror_name,
                                 uint32_t* names_page_number, uint8_t** names_page) override;
    void describePage(const uint8_t* page, QVPageRecord* record) override;
    void decodeEntryHeader(const uint8_t* entry, QVEntryHeader* header) override;
    void getRowOffset(const uint8_t* page, uint32_t row, uint16_t* offset, const uint8_t** address) override;
    void release() override { delete this; }
    void releaseCipher(DBFileState* state) override {
        delete state->cipher;
        state->cipher = nullptr;
    }
    void copyOffsets(const DBFileState* state, uint32_t out[QVOffsetWords]) override {
        QVPackOffsets(*state, out);
    }

private:
    QVTools* tools_;
};

int32_t QVToolSupport::readHeader(DBFileState* state, uint8_t* header, uint32_t expected_word,
                                  uint32_t alternative_word, const char* key_text) {
    DbPageFormat format = format_of(*state);
    DbFileHeader fields;
    const int code =
        DbReadFileHeader(header, QVHeaderMinLength, expected_word, alternative_word, key_text, &fields, &format);
    // Codes of the cipher step come after the header was read: the state
    // is filled for them too, and a file opened without its key stays
    // readable as far as its header goes.
    switch (code) {
        case TOOL_ERR_NONE: case TOOL_ERR_KEY_REQUIRED: case TOOL_ERR_WRONG_KEY:
        case TOOL_ERR_CIPHER_UNSUPPORTED: case TOOL_ERR_CIPHER_NOT_BUILT:
            break;
        default:
            return code;
    }
    state->flags = fields.flags;
    state->page_size = format.page_size;
    state->usable_page_size = format.usable_page_size;
    state->version = fields.version;
    state->capabilities = fields.capabilities;
    state->h3 = fields.h3;
    state->agent_value = fields.agent_value;
    state->transfer_truncation = fields.transfer_truncation;
    state->replication_truncation = fields.replication_truncation;
    state->log_start = fields.log_start;
    state->compressed = fields.compressed;
    state->last_checkpoint = fields.last_checkpoint;
    state->sync_truncation = fields.sync_truncation;
    memcpy(state->capability_block, fields.capability_block, sizeof state->capability_block);
    state->cipher_kind = fields.cipher_kind;
    const bool aes = (fields.capability_block[0] & DbBlock0CipherKind) && fields.cipher_kind != DB_CIPHER_SCRAMBLE;
    state->cipher_region_start = aes ? 16 : 0;
    state->cipher = format.cipher;
    state->h9 = fields.h9;
    state->h10 = fields.h10;
    state->transfer_truncation2 = fields.transfer_truncation2;
    state->checksum_size = format.checksum_size;
    state->page_size_log2 = format.page_size_log2;
    return code;
}

int QVToolSupport::prepareWrite(DBFileState* state, uint8_t* page, uint32_t page_number, int validate) {
    // A page of an encrypted file is never written in the clear. A page that
    // fails validation is still made ready: the notes report it.
    const bool keyless = page_number != 0 && (state->flags & DbFlagEncrypted) && state->cipher == nullptr;
    (void)DbPreparePageWrite(format_of(*state), page, page_number, validate != 0);
    return keyless ? 0 : 1;
}

void QVToolSupport::storeHeaderFields(DBFileState* state, uint8_t* header, uint32_t log_end_page_word,
                                      uint16_t log_end_position) {
    const size_t n = QVHeaderMinLength;
    DbPutU32(header, n, kLogEndPage, log_end_page_word);
    DbPutU16(header, n, kLogEndPosition, log_end_position);
    DbPutU32(header, n, kLogStart32, (uint32_t)state->log_start);
    // Only the fields the header's version has, as readHeader reads them: in
    // an older header those bytes belong to something else.
    const uint16_t version = state->version;
    if (version > 20) DbPutU64(header, n, kLogStart, state->log_start);
    if (version >= 32) {
        DbPutU64(header, n, kTransferTruncation, state->transfer_truncation);
        DbPutU16(header, n, kAgentValue, state->agent_value);
        DbPutU64(header, n, kReplicationTruncation, state->replication_truncation);
    }
    if (version > 40) DbPutU64(header, n, kSyncTruncation, state->sync_truncation);
    if (state->capability_block[0] & DbBlock0Values)
        DbPutU64(header, n, kTransferTruncation2, state->transfer_truncation2);
}

uint32_t QVToolSupport::findCurrentHeaderPage() {
    const DBFileState* state = tools_->state();
    // A damaged chain may run in a circle: the walk takes no more steps than
    // the file has pages, and a page met again ends it (Brent's check: the
    // page kept is replaced at every power of two).
    uint64_t pages = 0;
    if (state->file_page_size != 0 && state->fd >= 0) {
        a_file_info info;
        if (ut_fstat(state->fd, &info) == 0 && info.size > 0) pages = (uint64_t)info.size / state->file_page_size;
    }
    uint32_t current = 1;
    uint32_t kept = current;
    uint64_t power = 1, since_kept = 0;
    for (uint64_t step = 0;; ++step) {
        uint8_t* page = tools_->readPage(current | QVChainPageBits);
        if (page == nullptr) return 0;
        const uint32_t value = u32_of(page, kChainValue);
        const uint32_t follow = u32_of(page, kChainFollow);
        tools_->freePage(page);
        if (step > 0 && value == 1) return follow;
        current = follow & DbPageNumberMask;
        if (step + 1 >= pages || current == kept) return 0;
        if (++since_kept == power) {
            kept = current;
            power *= 2;
            since_kept = 0;
        }
    }
}

int32_t QVToolSupport::getLogNames(uint8_t* header, DBFileState* state, const char** log_name,
                                   const char** mirror_name, uint8_t** names_page) {
    *log_name = *mirror_name = nullptr;
    *names_page = nullptr;
    if (testCapability(header, DbCapLogNamesPage))
        return read_names_page(tools_, *state, u32_of(header, kLogName), log_name, mirror_name, names_page);
    *log_name = header_log_name(header);
    if (*log_name == nullptr || (*log_name)[0] == '\0') return TOOL_ERR_LOG_NAMES_MALFORMED;
    return TOOL_ERR_NONE;
}

int32_t QVToolSupport::setLogNames(uint8_t* header, DBFileState* state, const char* log_name,
                                   const char* mirror_name, uint8_t* names_page) {
    if (!testCapability(header, DbCapLogNamesPage)) {
        if (log_name == nullptr) return TOOL_ERR_NONE;
        const size_t length = strlen(log_name);
        if (length > DbLogNameMax) return TOOL_ERR_LOG_NAME_TOO_LONG;
        // Byte 86 is only the name's when the name takes all 40 characters.
        memset(header + kLogName, 0, DbLogNameMax);
        memcpy(header + kLogName, log_name, length + 1);
        return TOOL_ERR_NONE;
    }
    NamesSpan span;
    if (names_page == nullptr || !names_on_page(names_page, *state, &span)) return TOOL_ERR_LOG_NAMES_MALFORMED;
    // Text after the names moves with them; past the last non-zero byte the
    // page is free. Everything is checked before anything moves, and the
    // name that does not grow goes first, so no step passes the limit.
    const size_t limit = DbPageHeaderSize + state->usable_page_size;
    size_t used = limit;
    while (used > span.end && names_page[used - 1] == 0) --used;
    const size_t old_first = span.second - span.first, old_second = span.end - span.second;
    const size_t first = log_name != nullptr ? strlen(log_name) + 1 : old_first;
    const size_t second = mirror_name != nullptr ? strlen(mirror_name) + 1 : old_second;
    const size_t rest = used - old_first - old_second;
    if (first > limit || second > limit - first || rest > limit - first - second) return TOOL_ERR_LOG_NAME_TOO_LONG;
    auto set_log = [&] {
        if (log_name == nullptr) return;
        used = replace_span(names_page, span.first, span.second, used, log_name, first);
        span.second = span.first + first;
    };
    auto set_mirror = [&] {
        if (mirror_name != nullptr)
            used = replace_span(names_page, span.second, span.second + old_second, used, mirror_name, second);
    };
    if (first <= old_first) {
        set_log();
        set_mirror();
    } else {
        set_mirror();
        set_log();
    }
    return TOOL_ERR_NONE;
}

int32_t QVToolSupport::getWriteFileLogNames(DBFileState* state, const char** log_name, const char** mirror_name,
                                            uint32_t* names_page_number, uint8_t** names_page) {
    *log_name = *mirror_name = nullptr;
    *names_page = nullptr;
    *names_page_number = 0;
    const uint32_t current = findCurrentHeaderPage();
    if (current == 0) return TOOL_ERR_NOT_DATABASE_FILE;
    uint8_t* page = tools_->readPage(current);
    if (page == nullptr) return TOOL_ERR_NOT_DATABASE_FILE;
    if (testCapability(page, DbCapLogNamesPage)) {
        const uint32_t number = u32_of(page, kCurrentNamesPage);
        tools_->freePage(page);
        const int32_t code = read_names_page(tools_, *state, number, log_name, mirror_name, names_page);
        if (code == TOOL_ERR_NONE) *names_page_number = number & DbPageNumberMask;
        return code;
    }
    *log_name = header_log_name(page);
    if (*log_name == nullptr) {
        tools_->freePage(page);
        return TOOL_ERR_LOG_NAMES_MALFORMED;
    }
    *names_page = page;
    *names_page_number = current;
    return (*log_name)[0] != '\0' ? TOOL_ERR_NONE : TOOL_ERR_LOG_NAMES_MALFORMED;
}

void QVToolSupport::describePage(const uint8_t* page, QVPageRecord* record) {
    *record = QVPageRecord{};
    DbPageHeader h;
    if (!DbReadPageHeader(page, DbPageHeaderSize, &h)) return;
    record->type = h.type();
    record->page_word = h.page_word;
    record->p2 = h.p2;
    record->p1 = h.p1;
    record->count = h.count;
    record->free_offset = h.free_offset;
    record->byte4_bit3 = (h.type_flags >> 3) & 1;
    record->byte4_bit7 = (h.type_flags >> 7) & 1;
    record->byte5_bit3 = (h.flags >> 3) & 1;
    record->p3 = h.p3;
    DbFileHeader f;
    switch (h.type()) {
        case DB_PAGE_FILE_HEADER:
            if (!DbParseFileHeader(page, QVHeaderMinLength, &f)) return;
            record->version = f.version;
            record->flags = f.flags;
            record->capabilities = f.capabilities;
            record->h2 = f.h2;
            record->h1 = f.h1;
            record->log_page_count = f.log_page_count;
            record->log_start = f.log_start;
            record->log_end_page_word = f.log_end_page_word;
            record->log_end_position = f.log_end_position;
            record->h4 = f.h4;
            record->h7 = f.h7;
            record->h6 = f.h6;
            record->h5 = f.h5;
            memcpy(record->capability_block, f.capability_block, sizeof record->capability_block);
            for (size_t i = 0; i < 16; ++i) {
                record->file_counts[i] = f.file_counts[i];
                record->file_flags[i] = (f.file_entries[i] >> 31) & 1;
            }
            break;
        case DB_PAGE_INDEX:
            record->index_wide = (h.type_flags >> 5) & 1;
            record->index_bit4 = (h.type_flags >> 4) & 1;
            record->index_byte5_bit0 = h.flags & 1;
            break;
        case DB_PAGE_VALUE:
            record->value = u32_of(page, kValue);
            break;
        default:
            break;
    }
}

void QVToolSupport::decodeEntryHeader(const uint8_t* entry, QVEntryHeader* header) {
    *header = QVEntryHeader{};
    const uint16_t word = u16_of(entry, 0);
    header->number = word & 0x0FFF;
    header->flag12 = (word >> 12) & 1;
    header->flag13 = (word >> 13) & 1;
    header->extended = (word >> 14) & 1;
    header->flag15 = (word >> 15) & 1;
    header->length = 2;
    if (header->extended) {
        header->value = u32_of(entry, 2);
        header->byte = entry[6];
        header->length = 7;
    }
}

void QVToolSupport::getRowOffset(const uint8_t* page, uint32_t row, uint16_t* offset, const uint8_t** address) {
    *offset = 0;
    *address = nullptr;
    // Pages that failed their checks still reach the caller: the directory
    // is trusted only as far as the count and the page reach.
    const uint32_t page_size = tools_->state()->page_size;
    const size_t entry = DbPageHeaderSize + 2 * (size_t)row;
    if (page_size < DbPageHeaderSize || row >= u16_of(page, 6) || entry + 2 > page_size) return;
    const uint16_t value = u16_of(page, entry);
    if (value == 0 || (uint32_t)value + DbPageHeaderSize >= page_size) return;
    *offset = value;
    *address = page + DbPageHeaderSize + value;
}

}  // namespace

IQVToolSupport* NewBuiltInToolSupport(IQVTools* tools) {
    // The built-in factory only ever gets the tools' own callback object.
    return new (std::nothrow) QVToolSupport(static_cast<QVTools*>(tools));
}

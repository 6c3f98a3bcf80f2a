// Page rules between disk and memory: checksum, the exchange of the page's
// ends, the cipher's region, and the structure checks of data pages.
#include "vostras/db_page.h"

#include "utils/ut_reader.h"
#include "vostras/db_cipher.h"
#include "vostras/db_crc.h"

namespace {

// Stands in when no hook is set, so that g_note_hook is never null and DbRaiseNote can call it
// without a test.
void no_note(int, DbNote, uint32_t, uint32_t) {}
// One hook for the whole process, held in a plain pointer without a lock: set it while no other
// thread is raising notes.
DbNoteHook g_note_hook = no_note;

constexpr size_t kSwapBytes = 6;
// Index header: bytes 24-27 hold the free-space offset in bits 19-30, or
// bytes 26-27 hold it whole.
constexpr size_t kIndexOffsetWord = 24;
constexpr size_t kIndexOffset16 = 26;

// Gives 0 when the four bytes do not lie within length, which a caller cannot tell from a stored
// 0.
uint32_t u32_at(const uint8_t* bytes, size_t length, size_t at) {
    uint32_t v = 0;
    ut_reader in(bytes, length);
    return in.skip(at) && in.u32le(&v) ? v : 0;
}

uint16_t u16_at(const uint8_t* bytes, size_t length, size_t at) {
    uint16_t v = 0;
    ut_reader in(bytes, length);
    return in.skip(at) && in.u16le(&v) ? v : 0;
}

void put_u16_at(uint8_t* bytes, size_t length, size_t at, uint16_t v) {
    // The test keeps length - at from wrapping to a huge size. A write that does not fit is
    // dropped without a report.
    if (at <= length) (void)ut_writer(bytes + at, length - at).u16le(v);
}

// The shift is the size of one directory entry as a power of two: 1 for the 2-byte row offsets of
// table pages, 2 for 4-byte entries of free lists. A free offset of 100 thus allows 50 rows or 25
// free-list entries, and a count of 51 rows fails.
bool counts_fit(const DbPageHeader& h, const DbPageFormat& format, unsigned shift) {
    return h.free_offset <= format.usable_page_size && (uint32_t)(h.free_offset >> shift) >= h.count;
}

// Goes on after a bad row instead of stopping, so each bad offset raises its own note with its row
// index.
bool table_rows_sound(const DbPageFormat& format, const uint8_t* page, uint32_t page_number, uint16_t count) {
    bool sound = true;
    ut_reader rows(page, format.page_size);
    if (!rows.skip(DbPageHeaderSize)) return false;
    // A count past the page (a tolerant read goes on after it) ends the
    // directory at the page's end.
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t offset = 0;
        if (!rows.u16le(&offset)) break;
        // Stored offsets count from the end of the page header, hence the addition; it is done in
        // 32 bits so that a large offset cannot wrap. A row that would start exactly at the page's
        // end is already bad.
        if ((uint32_t)offset + DbPageHeaderSize >= format.page_size) {
            DbRaiseNote(DB_NOTE_ROW_OFFSET, page_number, i);
            sound = false;
        }
    }
    return sound;
}

}  // namespace

// The return after the switch covers values outside the enumeration, so the result is never null.
const char* DbNoteText(DbNote note) {
    switch (note) {
        case DB_NOTE_CHECKSUM_FAILURE: return "Checksum failure on page %d";
        case DB_NOTE_READ_WITHOUT_KEY: return "Attempt to read encrypted page %d without specifying encryption key";
        case DB_NOTE_WRITE_WITHOUT_KEY: return "Attempt to write encrypted page %d without specifying encryption key";
        case DB_NOTE_TABLE_COUNT: return "Invalid count or free space offset detected on a table page";
        case DB_NOTE_FREE_LIST_COUNT: return "Invalid count or free space offset detected on a free list page";
        case DB_NOTE_ROW_OFFSET: return "Row (0x%x:0x%x) has an invalid offset";
        case DB_NOTE_DECOMPRESSION: return "Error during page decompression";
    }
    return "";
}

void DbSetNoteHook(DbNoteHook hook) { g_note_hook = hook != nullptr ? hook : no_note; }

void DbRaiseNote(DbNote note, uint32_t first, uint32_t second) { g_note_hook(DbNoteSeverity, note, first, second); }

// The exchange is its own inverse, so reading and writing make the same call.
void DbSwapPageEnds(uint8_t* page, size_t page_size, size_t checksum_size) {
    // In a shorter page the two 6-byte ranges would overlap. With a 4-byte checksum, anything
    // under 16 bytes is left alone.
    if (page_size < checksum_size + 2 * kSwapBytes) return;
    // For a 4096-byte page with a 4-byte checksum the tail starts at 4086, and bytes 4086-4091
    // trade places with bytes 0-5.
    uint8_t* tail = page + page_size - checksum_size - kSwapBytes;
    for (size_t i = 0; i < kSwapBytes; ++i) {
        const uint8_t b = page[i];
        page[i] = tail[i];
        tail[i] = b;
    }
}

bool DbChecksumMatches(const uint8_t* bytes, size_t length) {
    // Too short to hold a checksum counts as a mismatch; the test also keeps the subtractions
    // below from wrapping.
    if (length < DbChecksumSize) return false;
    return u32_at(bytes, length, length - DbChecksumSize) == ComputeCrc32(bytes, length - DbChecksumSize);
}

void DbStoreChecksum(uint8_t* bytes, size_t length) {
    if (length < DbChecksumSize) return;
    const uint32_t crc = ComputeCrc32(bytes, length - DbChecksumSize);
    (void)ut_writer(bytes + length - DbChecksumSize, DbChecksumSize).u32le(crc);
}

// The region runs up to the checksum, and its start moves back by the checksum's size. With a
// region start of 16 and 4096-byte pages, a 4-byte checksum gives start 12 and length 4080;
// without one it is start 16 and the same length. No cipher means a start of 0.
void DbCipherRegion(const DbPageFormat& format, size_t* start, size_t* length) {
    const uint32_t region = format.cipher != nullptr ? format.cipher->regionStart() : 0;
    *start = region > format.checksum_size ? region - format.checksum_size : 0;
    const size_t end = format.page_size - format.checksum_size;
    *length = end > *start ? end - *start : 0;
}

// Works on the page's form in memory, so it runs after decryption on a read and before encryption
// on a write. The page is not const because the index case may correct it.
bool DbValidatePage(const DbPageFormat& format, uint8_t* page, uint32_t page_number, DbPageUse use,
                    bool tolerant) {
    DbPageHeader h;
    // An unreadable header makes the page unsound without raising a note.
    if (!DbReadPageHeader(page, format.page_size, &h)) return false;
    switch (h.type()) {
        case DB_PAGE_FREE_LIST:
            if (counts_fit(h, format, 2)) return true;
            DbRaiseNote(DB_NOTE_FREE_LIST_COUNT);
            return false;
        case DB_PAGE_TABLE: {
            bool sound = counts_fit(h, format, 1);
            if (!sound) {
                DbRaiseNote(DB_NOTE_TABLE_COUNT);
                // A tolerant read goes on to the row offsets for their notes, but the result stays
                // false because the rows are combined with &=.
                if (use == DbPageUse::write || !tolerant) return false;
            }
            if (use == DbPageUse::read) sound &= table_rows_sound(format, page, page_number, h.count);
            return sound;
        }
        case DB_PAGE_INDEX: {
            // Only these index pages are corrected: read from disk, not compact, with wide entries
            // and at least one entry. The rest pass unchanged.
            if (use != DbPageUse::read || (h.flags & DbIndexCompact) || !(h.type_flags & DbIndexWideEntries) ||
                h.count == 0)
                return true;
            // The capability bit selects which of the two layouts is read. In the packed one, a
            // word of 0x08000000 shifted right by 19 gives 256; the mask keeps 12 bits, so the
            // largest offset is 4095.
            const uint16_t offset = (format.capability_word0 & DbBlock0IndexOffset16)
                                        ? u16_at(page, format.page_size, kIndexOffset16)
                                        : (uint16_t)((u32_at(page, format.page_size, kIndexOffsetWord) >> 19) & 0xFFF);
            // Only bytes 8-9 of the page change. A header that a caller read before validation
            // still holds the old offset and must be read again.
            if (offset != h.free_offset) put_u16_at(page, format.page_size, 8, offset);
            return true;
        }
        default:
            return true;
    }
}

// Undoes DbPreparePageWrite in reverse: checksum, exchange of the ends, decryption, then the
// structure checks, which need plain bytes.
bool DbFinishPageRead(const DbPageFormat& format, uint8_t* page, uint32_t page_number, bool validate,
                      bool tolerant) {
    bool sound = true;
    const bool encrypted = (format.flags & DbFlagEncrypted) != 0;
    // Files rely on one exemption: page 4 of a plain file whose first stored
    // word has a clear top nibble carries no checksum to test.
    const bool unchecked_page_4 =
        page_number == 4 && !encrypted && (u32_at(page, format.page_size, 0) & DbFileNumberMask) == 0;
    // The checksum covers the bytes as stored, so it must be tested before the exchange and the
    // decryption change them. Page 0 is not tested here, although DbPreparePageWrite stores a
    // checksum on it too.
    if (format.checksum_size != 0 && page_number != 0 && !unchecked_page_4 &&
        !DbChecksumMatches(page, format.page_size)) {
        DbRaiseNote(DB_NOTE_CHECKSUM_FAILURE, page_number);
        if (!tolerant) return false;
        sound = false;
    }
    if (page_number != 0) {
        DbSwapPageEnds(page, format.page_size, format.checksum_size);
        if (encrypted) {
            // Being tolerant does not help here. The ends have already been exchanged, so after
            // this false the buffer is in neither its disk form nor its memory form.
            if (format.cipher == nullptr) {
                DbRaiseNote(DB_NOTE_READ_WITHOUT_KEY, page_number);
                return false;
            }
            size_t start = 0, length = 0;
            DbCipherRegion(format, &start, &length);
            format.cipher->decrypt(page + start, length, page_number);
        }
    }
    // Validation can only lower the result: a checksum failure passed over by a tolerant read
    // still returns false at the end.
    if (validate && !DbValidatePage(format, page, page_number, DbPageUse::read, tolerant)) sound = false;
    return sound;
}

bool DbPreparePageWrite(const DbPageFormat& format, uint8_t* page, uint32_t page_number, bool validate) {
    bool sound = true;
    // This has to come before encryption, which would hide the header and the counts it reads.
    if (validate && !DbValidatePage(format, page, page_number, DbPageUse::write, false)) sound = false;
    if (page_number != 0) {
        if (format.flags & DbFlagEncrypted) {
            // Tested before anything is changed, which is what leaves the page intact on this
            // failure.
            if (format.cipher == nullptr) {
                DbRaiseNote(DB_NOTE_WRITE_WITHOUT_KEY, page_number);
                return false;
            }
            size_t start = 0, length = 0;
            DbCipherRegion(format, &start, &length);
            format.cipher->encrypt(page + start, length, page_number);
        }
        // Follows encryption because reading exchanges the ends first and then decrypts; swapping
        // the two steps would make pages unreadable.
        DbSwapPageEnds(page, format.page_size, format.checksum_size);
    }
    // Must stay the last step, since any later change to the page would make the checksum wrong.
    // It applies to page 0 as well.
    if (format.checksum_size != 0) DbStoreChecksum(page, format.page_size);
    return sound;
}

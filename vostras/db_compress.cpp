// Compressed pages: the position table's spans, the in-place expansion of
// the compression stream, and the moves of a page's data area between its
// compacted and its normal place.
#include "vostras/db_compress.h"

#include <cstring>

#include "vostras/db_page.h"

namespace {

// Where a page's directory ends and its data area begins in memory; the
// compacted form has the data area at the directory's end.
struct DataArea {
    bool moves = false;  // only the data pages have one
    size_t directory_end = 0;
    size_t data_start = 0;
};

// False when the count and the free-space offset put the directory past the
// data area or the data area past the content's end.
bool data_area_of(const DbPageHeader& h, size_t content_end, DataArea* area) {
    // Signed 64-bit values keep the sums below exact, so a damaged header shows up as an
    // out-of-range offset in the final test instead of wrapping.
    const int64_t count = h.count;
    const int64_t offset_start = (int64_t)DbPageHeaderSize + h.free_offset;
    int64_t directory_end = 0;
    int64_t data_start = offset_start;
    const bool wide = (h.type_flags & DbIndexWideEntries) != 0;
    switch (h.type()) {
        case DB_PAGE_FREE_LIST: directory_end = DbPageHeaderSize + 4 * count; break;
        case DB_PAGE_TABLE: directory_end = DbPageHeaderSize + 2 * count; break;
        case DB_PAGE_INDEX:
            if (h.flags & DbIndexCompact) {
                directory_end = 28 + (wide ? 5 : 4) * count;
                // Entries take 4 or 5 bytes from byte 28 on, and the data start moves back by four
                // bytes for each entry after the first. With 10 narrow entries the directory ends
                // at 28 + 40 = 68 and the data starts 36 bytes before offset_start; with none it
                // starts 4 bytes after it.
                data_start = offset_start - (4 * count - 4);
            } else {
                directory_end = wide ? 28 + 8 * count : 32 + 12 * count;
            }
            break;
        default:
            *area = DataArea{};
            return true;
    }
    // Equality is allowed on both sides: a full page has no gap, and a data area may be empty.
    if (directory_end > data_start || data_start > (int64_t)content_end) return false;
    area->moves = true;
    area->directory_end = (size_t)directory_end;
    area->data_start = (size_t)data_start;
    return true;
}

// After expansion: [0, output_end) holds the compacted page. Every check
// comes before the first byte moves.
bool restore_data_area(const DbPageFormat& format, uint8_t* page, size_t output_end) {
    const size_t content_end = format.page_size - format.checksum_size;
    DbPageHeader h;
    DataArea area;
    if (!DbReadPageHeader(page, output_end, &h) || !data_area_of(h, content_end, &area)) return false;
    if (!area.moves) {
        memset(page + output_end, 0, format.page_size - output_end);
        return true;
    }
    // Without this test the subtraction below would wrap for a directory longer than the output.
    if (area.directory_end > output_end) return false;
    const size_t data_length = output_end - area.directory_end;
    if (data_length > content_end - area.data_start) return false;
    // Source and target can overlap, hence memmove, and the gap is cleared only afterwards because
    // the data first lies there. With a directory end of 100, a data start of 3000 and an output
    // end of 600, 500 bytes go to 3000 and bytes 100 to 2999 become zero.
    memmove(page + area.data_start, page + area.directory_end, data_length);
    memset(page + area.directory_end, 0, area.data_start - area.directory_end);
    const size_t data_end = area.data_start + data_length;
    memset(page + data_end, 0, format.page_size - data_end);
    return true;
}

void build_empty_table_page(const DbPageFormat& format, uint8_t* page, uint32_t file_bits, uint32_t page_number) {
    memset(page, 0, format.page_size);
    DbPageHeader h;
    h.page_word = (file_bits & DbFileNumberMask) | (page_number & DbPageNumberMask);
    h.type_flags = DB_PAGE_TABLE;
    h.free_offset = (uint16_t)format.usable_page_size;
    (void)DbWritePageHeader(h, page, format.page_size);
}

}  // namespace

bool DbStoredPageSpan(uint32_t start, uint32_t end, uint32_t page_size, uint32_t* length) {
    // Testing the order first keeps the unsigned subtraction from wrapping. Equal positions pass
    // with length 0, which DbExpandPage turns into an empty page.
    if (end < start || end - start > page_size) return false;
    *length = end - start;
    return true;
}

bool DbDecompress(uint8_t* buffer, size_t output_limit, size_t input_start, size_t input_end,
                  size_t* output_end) {
    size_t d = 0;
    size_t p = input_start;
    uint8_t run_key = DbLiteralKeyStart;
    while (p < input_end) {
        if (d > p + 1 && d < input_end) return false;
        const uint8_t c = buffer[p++];
        size_t length = 0;
        size_t distance = 0;
        if (c & 0x80) {
            if (p >= input_end) return false;
            const uint32_t v = (uint32_t)c << 8 | buffer[p++];
            if (c & 0x40) {
                // Length in the low nine bits, distance in the five above: hex C2 05 gives length
                // 5 + 3 = 8 and distance 1, the last byte repeated eight times. The other two-byte
                // form swaps the field sizes.
                length = (v & 0x1FF) + 3;
                distance = (v >> 9) & 0x1F;
            } else {
                length = ((v >> 9) & 0x1F) + 3;
                distance = v & 0x1FF;
            }
        } else if (c & 0x40) {
            // Hex 4A gives length 1 + 3 = 4 and distance 2 + 4 = 6. The distance is at least the
            // length, so a short copy never overlaps itself.
            length = ((c >> 3) & 7) + 3;
            distance = (c & 7) + length;
        } else {
            size_t count = c & 0x3F;
            if (count == 0) count = input_end - p;
            if (count > input_end - p || count > output_limit - d) return false;
            uint8_t key = run_key;
            for (size_t i = 0; i < count; ++i) {
                // The key chains on the plain bytes: in the first run, key 173 turns hex EC into
                // hex 41, and the next key is 173 + 65 = 238. run_key itself moves on by one per
                // run, whatever the run held.
                const uint8_t y = (uint8_t)(key ^ buffer[p++]);
                buffer[d++] = y;
                key = (uint8_t)(key + y);
            }
            run_key = (uint8_t)(run_key + 1);
            continue;
        }
        // The stream is untrusted: the source lies in what was written.
        if (distance == 0 || distance > d || length > output_limit - d) return false;
        // Bytes are copied singly and forward because source and target overlap when distance is
        // below length; a block copy would read bytes not yet written.
        for (size_t i = 0; i < length; ++i, ++d) buffer[d] = buffer[d - distance];
    }
    *output_end = d;
    return true;
}

bool DbExpandPage(const DbPageFormat& format, uint8_t* page, uint32_t file_bits, uint32_t stored_length,
                  uint32_t page_number) {
    const size_t page_size = format.page_size;
    const size_t checksum_size = format.checksum_size;
    if (stored_length > page_size) return false;
    if (stored_length == 0) {
        build_empty_table_page(format, page, file_bits, page_number);
        return true;
    }
    if (checksum_size != 0 && !DbChecksumMatches(page, stored_length)) {
        DbRaiseNote(DB_NOTE_CHECKSUM_FAILURE, page_number);
        return false;
    }
    const size_t stored = stored_length - checksum_size;
    const size_t content_end = page_size - checksum_size;
    if (stored < content_end) {
        // The stream goes to the buffer's end so that expansion can write from the start. With
        // 4096-byte pages, a 4-byte checksum and 1004 stored bytes, 1000 bytes move to 3096.
        memmove(page + page_size - stored, page, stored);
        size_t output_end = 0;
        if (!DbDecompress(page, content_end, page_size - stored, page_size, &output_end) ||
            !restore_data_area(format, page, output_end)) {
            DbRaiseNote(DB_NOTE_DECOMPRESSION);
            return false;
        }
    }
    return DbValidatePage(format, page, page_number, DbPageUse::read, false);
}

bool DbCompactPage(const DbPageFormat& format, uint8_t* page, uint32_t* length) {
    const size_t content_end = format.page_size - format.checksum_size;
    DbPageHeader h;
    DataArea area;
    if (!DbReadPageHeader(page, format.page_size, &h) || !data_area_of(h, content_end, &area)) return false;
    if (!area.moves) {
        *length = (uint32_t)content_end;
        return true;
    }
    // With a directory end of 100, a data start of 3000 and a content end of 4092, 1092 bytes move
    // to 100 and the length is 1192. Bytes past that length keep their old contents, so the caller
    // must go by the length.
    memmove(page + area.directory_end, page + area.data_start, content_end - area.data_start);
    *length = (uint32_t)(content_end - (area.data_start - area.directory_end));
    return true;
}

// Fuzz target for the pages of compressed database files: the position
// table's span, the checksum of the stored bytes, the in-place expansion of
// the compression stream and the move of the data area, all from an
// untrusted file. Input: settings and the file (db_fuzz.h). The page buffer
// is one heap block of exactly the page size; an expanded page must be a
// sound page of the file.
#include <cstdlib>
#include <memory>

#include "fuzz/db_fuzz.h"
#include "fuzz/fuzz_entry.h"
#include "vostras/db_compress.h"
#include "vostras/db_page.h"

namespace db_expand_fuzz {

using namespace db_fuzz;

ZRV_FUZZ_ENTRY(db_expand)(const uint8_t* data, size_t size) {
    if (size < kExpandSettings) return 0;
    const uint8_t options = data[0];
    DbPageFormat format = format_of(data[1], options & EXPAND_CHECKSUMS, options & EXPAND_OFFSET16);
    format.compressed = 1;
    const uint32_t page_number = u32le(data + 2) & DbPageNumberMask;
    if (page_number == 0) return 0;
    const uint8_t* file = data + kExpandSettings;
    const size_t file_size = size - kExpandSettings;

    const uint64_t entry = DbPositionEntryOffset(format.page_size, page_number);
    if (entry + 8 > file_size) return 0;
    const uint32_t start = u32le(file + entry);
    const uint32_t end = u32le(file + entry + 4);
    uint32_t length = 0;
    if (!DbStoredPageSpan(start, end, format.page_size, &length)) return 0;
    if (length > format.page_size) abort();
    if ((uint64_t)start + length > file_size) return 0;

    std::unique_ptr<uint8_t[]> page(new uint8_t[format.page_size]());
    if (length) memcpy(page.get(), file + start, length);
    if ((options & EXPAND_FIX_CHECKSUM) && format.checksum_size != 0 && length >= DbChecksumSize)
        DbStoreChecksum(page.get(), length);
    if (!DbExpandPage(format, page.get(), 0, length, page_number)) return 0;
    DbPageHeader h;
    if (!DbReadPageHeader(page.get(), format.page_size, &h)) abort();
    if (h.type() == DB_PAGE_TABLE || h.type() == DB_PAGE_FREE_LIST) {
        if (h.free_offset > format.usable_page_size) abort();
    }
    if (length == 0 && (h.page_word != page_number || h.count != 0)) abort();
    return 0;
}

}  // namespace db_expand_fuzz

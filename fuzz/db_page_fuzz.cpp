// Fuzz target for reading a page of a database file: the checksum, the
// exchange of the page's ends, either cipher (or an encrypted page read
// without its key) and the validation of data pages, strict and tolerant.
// Input: settings and the page (db_fuzz.h), in a heap block of exactly one
// page. A strict read without validation that succeeds must be undone
// exactly by writing the page again.
#include <cstdlib>
#include <memory>

#include "fuzz/db_fuzz.h"
#include "fuzz/fuzz_entry.h"
#include "vostras/db_cipher.h"
#include "vostras/db_page.h"

namespace db_page_fuzz {

using namespace db_fuzz;

ZRV_FUZZ_ENTRY(db_page)(const uint8_t* data, size_t size) {
    if (size < kPageSettings) return 0;
    const uint8_t options = data[0];
    DbPageFormat format = format_of(data[1], options & PAGE_CHECKSUMS, options & PAGE_OFFSET16);
    format.flags = u32le(data + 6);
    const uint32_t page_number = u32le(data + 2);
    const bool encrypted = (format.flags & DbFlagEncrypted) != 0;
    if (encrypted && !(options & PAGE_NO_CIPHER)) {
        if (options & PAGE_AES) format.cipher = BlockCypher::Create(kKey);
        else format.cipher = DBCryptBlockCypher::Create(format.flags);
        if (format.cipher == nullptr) return 0;
    }

    std::unique_ptr<uint8_t[]> page(new uint8_t[format.page_size]());
    const size_t given = size - kPageSettings < format.page_size ? size - kPageSettings : format.page_size;
    memcpy(page.get(), data + kPageSettings, given);
    std::unique_ptr<uint8_t[]> stored(new uint8_t[format.page_size]);
    memcpy(stored.get(), page.get(), format.page_size);

    const bool tolerant = (options & PAGE_TOLERANT) != 0;
    const bool validate = (options & PAGE_VALIDATE) != 0;
    const bool sound = DbFinishPageRead(format, page.get(), page_number, validate, tolerant);
    // Pages 0 and 4 may skip the checksum test, so writing stores a new one.
    const bool checksum_tested = format.checksum_size == 0 || (page_number != 0 && page_number != 4);
    if (sound && !tolerant && !validate && checksum_tested) {
        if (!DbPreparePageWrite(format, page.get(), page_number, false)) abort();
        if (memcmp(page.get(), stored.get(), format.page_size) != 0) abort();
    }
    DbReleaseCipher(&format);
    return 0;
}

}  // namespace db_page_fuzz

// Fuzz target for the file-header checks of database files, transaction logs
// and write files, whose first bytes come from any file a tool is pointed at.
// Input: a key choice and the header's bytes (db_fuzz.h), in a heap block of
// their exact length. Every answer must be a code of the checks; an accepted
// header must describe a page size the page rules can use, and an encrypted
// one a cipher (or, without a key, none).
#include <cstdlib>
#include <memory>

#include "fuzz/db_fuzz.h"
#include "fuzz/fuzz_entry.h"
#include "vostras/db_cipher.h"
#include "vostras/db_header.h"
#include "vostras/tool_error_codes.h"

namespace db_header_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

bool known(int code) {
    switch (code) {
        case TOOL_ERR_NONE: case TOOL_ERR_NOT_DATABASE_FILE: case TOOL_ERR_VERSION_UNSUPPORTED:
        case TOOL_ERR_PAGE_SIZE_UNSUPPORTED: case TOOL_ERR_WRONG_KEY: case TOOL_ERR_KEY_REQUIRED:
        case TOOL_ERR_CIPHER_UNSUPPORTED: case TOOL_ERR_CIPHER_NOT_BUILT: case TOOL_ERR_UNKNOWN_PAGE_ZERO:
            return true;
        default:
            return false;
    }
}

void check_accepted(int code, const DbFileHeader& fields, const DbPageFormat& format, const char* key) {
    if (!known(code)) fail();
    if (code != TOOL_ERR_NONE && code != TOOL_ERR_KEY_REQUIRED) return;
    if (format.page_size < 512 || format.page_size > 65536 || (format.page_size & (format.page_size - 1)) != 0 ||
        format.page_size != 1u << format.page_size_log2)
        fail();
    if (format.checksum_size != 0 && format.checksum_size != DbChecksumSize) fail();
    if (format.usable_page_size != format.page_size - DbPageHeaderSize - format.checksum_size) fail();
    if (fields.version < DbVersionMin || fields.version > DbVersionMax) fail();
    const bool encrypted = (fields.flags & DbFlagEncrypted) != 0;
    if (code == TOOL_ERR_NONE && encrypted != (format.cipher != nullptr)) fail();
    if (code == TOOL_ERR_KEY_REQUIRED && (format.cipher != nullptr || (key != nullptr && key[0] != '\0'))) fail();
}

}  // namespace

ZRV_FUZZ_ENTRY(db_header)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* key = db_fuzz::key_text(data[0]);
    const size_t n = size - 1;
    for (int pass = 0; pass < 2; ++pass) {
        std::unique_ptr<uint8_t[]> header(new uint8_t[n ? n : 1]);
        if (n) memcpy(header.get(), data + 1, n);
        DbFileHeader fields;
        DbPageFormat format;
        int code = 0;
        if (pass == 0) {
            code = DbCheckFileHeader(header.get(), n, key, &fields, &format);
        } else {
            code = DbReadFileHeader(header.get(), n, DbLogPageWord, DbWriteFilePageWord, key, &fields, &format);
            if (code == TOOL_ERR_UNKNOWN_PAGE_ZERO) fail();
        }
        check_accepted(code, fields, format, key);
        DbReleaseCipher(&format);
    }
    return 0;
}

}  // namespace db_header_fuzz

// The inputs of the database-file fuzz targets (db_header, db_page,
// db_expand): a few bytes of settings before the file's bytes, read here
// and written by the seed maker (tests/support/dbfile_seeds.cpp), so seeds
// made from the writer's files land where the targets look.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vostras/db_header.h"

namespace db_fuzz {

// The key text of every encrypted seed; a run may also pass another key,
// an empty one or none.
constexpr const char* kKey = "correct horse battery";
constexpr const char* kWrongKey = "incorrect horse battery";

enum KeyChoice : uint8_t { KEY_NONE = 0, KEY_RIGHT = 1, KEY_WRONG = 2, KEY_EMPTY = 3 };

inline const char* key_text(uint8_t choice) {
    switch (choice & 3) {
        case KEY_RIGHT: return kKey;
        case KEY_WRONG: return kWrongKey;
        case KEY_EMPTY: return "";
        default: return nullptr;
    }
}

// db_header: [key choice] [header bytes...]

// db_page: [options] [page-size exponent - 9] [page number u32le] [flags word u32le] [page bytes...]
// The page bytes are cut or padded with zeros to the page size.
enum PageOption : uint8_t {
    PAGE_TOLERANT = 1,
    PAGE_VALIDATE = 2,
    PAGE_CHECKSUMS = 4,
    PAGE_SCRAMBLE = 8,    // with the flags word's bit 0: the file is encrypted
    PAGE_AES = 16,        // over PAGE_SCRAMBLE; the key is KEY_RIGHT
    PAGE_OFFSET16 = 32,   // index pages keep their free-space offset at bytes 26-27
    PAGE_NO_CIPHER = 64,  // encrypted, but opened without a key
};
constexpr size_t kPageSettings = 10;

// db_expand: [options] [page-size exponent - 9] [page number u32le] [the compressed file's bytes...]
// The page's span comes from the file's position table.
enum ExpandOption : uint8_t {
    EXPAND_CHECKSUMS = 1,
    EXPAND_OFFSET16 = 2,
    EXPAND_FIX_CHECKSUM = 4,  // store the stored bytes' checksum again before expanding
};
constexpr size_t kExpandSettings = 6;

inline uint32_t u32le(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline void append_u32le(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back((uint8_t)(v >> (8 * i)));
}

inline uint32_t page_size_of(uint8_t exponent_byte) { return 512u << (exponent_byte & 7); }

// The page settings of a run (no cipher yet).
inline DbPageFormat format_of(uint8_t exponent_byte, bool checksums, bool offset16) {
    DbPageFormat format;
    format.page_size = page_size_of(exponent_byte);
    format.page_size_log2 = 9 + (exponent_byte & 7);
    format.checksum_size = checksums ? DbChecksumSize : 0;
    format.usable_page_size = format.page_size - DbPageHeaderSize - format.checksum_size;
    format.capability_word0 = offset16 ? DbBlock0IndexOffset16 : 0;
    return format;
}

}  // namespace db_fuzz

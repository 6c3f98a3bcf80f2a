// The database-file writer: primitives of the format, logical pages, their
// stored forms and whole file images.
#include "outside/engine/engine_dbfile.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstring>

#include "utils/ut_alloc.h"

namespace {

// File header offsets.
enum : size_t {
    kSignature = 20, kVersion = 24, kPageSizeLog2 = 26, kByte27 = 27, kH1 = 28, kLogEndPage = 32,
    // kLogNameBytes is a length, not an offset. The name runs from 46 for 41 bytes, to 87, and so
    // shares byte 86 with the first file entry; the two must be written in the order
    // dbfile_header_page uses.
    kLogEndPosition = 36, kLogStart32 = 38, kFlags = 42, kLogName = 46, kLogNameBytes = 41, kFileEntries = 86,
    kH2 = 150, kCapabilities = 154, kH3 = 158, kH4 = 160, kH5 = 164, kH6 = 168, kH7 = 170, kTransferTruncation = 172,
    kAgentValue = 180, kLogStart = 182, kReplicationTruncation = 190, kLogPageCount = 198, kLastCheckpoint = 204,
    kSyncTruncation = 212, kCapabilityBlock = 220, kCipherKind = 236, kFileCounts = 248, kKeyCheck = 312,
    kH9 = 336, kH10 = 344, kTransferTruncation2 = 352,
};

// The CRC-32 polynomial in its most-significant-bit-first form, which fits the left shifts of
// dbfile_crc32.
constexpr uint32_t kPolynomial = 0x04C11DB7u;
// Takes the place of a parameter of 0 in dbfile_aes_encrypt, so that the initialisation vector is
// not made of zero bytes.
constexpr uint32_t kZeroParameter = 0x3A7C51E9u;
// Exactly 16 characters, one AES block. The header page copies and encrypts 16 bytes of it without
// the terminator, so its length must not change.
constexpr char kKeyCheckMarker[] = "<<SQL Teralwyn>>";

void put_u64le(uint8_t* at, uint64_t v) {
    engine_put_u32le(at, (uint32_t)v);
    engine_put_u32le(at + 4, (uint32_t)(v >> 32));
}

uint16_t get_u16le(const uint8_t* at) { return (uint16_t)(at[0] | at[1] << 8); }

// Fills bytes 0 to 19 and touches nothing else. The builders clear the page before they call it,
// and bytes from 20 on belong to the page's own content.
void put_page_header(uint8_t* page, uint32_t word, uint8_t byte4, uint8_t byte5, uint16_t count, uint16_t offset,
                     uint32_t p1, uint32_t p2, uint16_t p3) {
    engine_put_u32le(page, word);
    page[4] = byte4;
    page[5] = byte5;
    engine_put_u16le(page + 6, count);
    engine_put_u16le(page + 8, offset);
    engine_put_u32le(page + 10, p1);
    engine_put_u32le(page + 14, p2);
    engine_put_u16le(page + 18, p3);
}

// One block of AES-128 (the key derivation's step).
bool aes_block(const uint8_t key[16], uint8_t block[16]) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    int n = 0;
    // OpenSSL may need room for the input plus one more cipher block. The result is copied back
    // only after every step has succeeded, so a failure leaves `block` as it was.
    uint8_t out[32];
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_EncryptUpdate(ctx, out, &n, block, 16) == 1 && n == 16;
    if (ok) memcpy(block, out, 16);
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// Exchanges the first six bytes (the page word and bytes 4 and 5) with the last six before
// content_end(), leaving a checksum at the very end alone. Doing it twice restores the page, so a
// reader can undo it with the same step.
void swap_ends(uint8_t* page, const a_dbfile_layout& layout) {
    uint8_t* tail = page + layout.content_end() - 6;
    for (int i = 0; i < 6; ++i) {
        const uint8_t b = page[i];
        page[i] = tail[i];
        tail[i] = b;
    }
}

// The checksum takes the last bytes of the range and covers all bytes before them, so this has to
// be the last change made to a page.
void store_checksum(uint8_t* bytes, size_t length) {
    engine_put_u32le(bytes + length - kDbfileChecksumSize, dbfile_crc32(bytes, length - kDbfileChecksumSize));
}

// The mask test holds only for a power of two: 4096 & 4095 is 0, while 5000 & 4999 is not.
bool page_size_ok(const a_dbfile_layout& layout) {
    return layout.page_size >= 512 && layout.page_size <= 65536 && (layout.page_size & (layout.page_size - 1)) == 0;
}

}  // namespace

// Derives the AES key by chaining: each 16-byte piece of the text is XORed into the accumulator
// and then serves as the key that encrypts it. A 20-character text takes two rounds, the second
// with 4 characters and 12 zero bytes. Null counts as an empty text. The layout's key is set only
// when all rounds succeed.
bool dbfile_set_key(a_dbfile_layout* layout, const char* key_text) {
    uint8_t accumulator[16] = {};
    const size_t length = key_text != nullptr ? strlen(key_text) : 0;
    for (size_t at = 0; at < length; at += 16) {
        uint8_t piece[16] = {};
        memcpy(piece, key_text + at, length - at < 16 ? length - at : 16);
        for (int i = 0; i < 16; ++i) accumulator[i] ^= piece[i];
        if (!aes_block(piece, accumulator)) return false;
    }
    memcpy(layout->aes_key, accumulator, 16);
    return true;
}

// Overwrites the whole header first, so a caller's own values must be set after this call. The
// flags word and the capability bits follow from the layout, which therefore has to be complete by
// now.
void dbfile_header_defaults(a_dbfile_header* header, const a_dbfile_layout& layout, uint32_t page_word,
                            uint16_t version) {
    *header = a_dbfile_header{};
    header->page_word = page_word;
    header->version_word = version;
    // Ends as the exponent of the page size: 4096 gives 12.
    uint8_t log2 = 0;
    while ((1u << log2) < layout.page_size) ++log2;
    header->page_size_log2 = log2;
    header->flags = layout.flags_word;
    // The capability block counts only when this bit is set, and both checksums and AES record
    // themselves in it. Scrambling alone does not set it.
    if (layout.checksums || layout.cipher == e_dbfile_cipher::aes) header->capabilities |= kDbfileCapBlock;
    if (layout.checksums) header->capability_block[1] |= kDbfileBlock1Checksums;
    if (layout.cipher == e_dbfile_cipher::aes) {
        header->capability_block[0] |= kDbfileBlock0CipherKind;
        header->cipher_kind = 1;
    }
}

// ---- Primitives ----

uint32_t dbfile_crc32(const uint8_t* bytes, size_t length) {
    // With no bytes at all the result is 0, the complement of this start value.
    uint32_t r = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        for (int shift = 0; shift < 8; ++shift) {
            const bool out = (r & 0x80000000u) != 0;
            r <<= 1;
            if (out) r ^= kPolynomial;
        }
        // The byte enters at the low end after the eight shifts, so the last byte is never itself
        // shifted through the polynomial. Ready-made CRC-32 routines work in another order and
        // give other values, so they cannot replace this loop.
        r ^= bytes[i];
    }
    return ~r;
}

// Moves the bytes round a single cycle in place and adds a running value to each. With n = 6 and m
// = 3 the range is 8, the step 3 and the positions go 0, 3, 1, 4, 2, 5: byte 0 becomes old byte 3
// plus 3, byte 3 becomes old byte 1 plus 4, and so on, until byte 5 gets old byte 0 plus 8. An m
// of 0 leaves the bytes unchanged.
void dbfile_scramble(uint8_t* bytes, size_t n, uint32_t m) {
    if (m == 0 || n == 0) return;
    size_t range = 1;
    while (range < n) range *= 2;
    const size_t pad = range - n;
    uint8_t a = (uint8_t)(m % 256);
    const uint8_t step_add = (uint8_t)(((m >> 8) & 0xFF) | 1);
    // The step is made odd because an odd step through a power-of-two range meets every position
    // once before it returns to 0. With an even one the walk would miss bytes.
    const size_t step = ((((m % 256) + (m >> 16)) % 65536) | 1) % range;
    // Byte 0 is overwritten in the first round but is needed for the last position, so it is kept
    // here.
    const uint8_t first = bytes[0];
    size_t g = 0;
    for (;;) {
        // Positions from n up to the range do not exist in the data and are stepped over. Position
        // 0 is always valid, so the skipping ends there at the latest and the outer loop sees it.
        size_t p = (g + step) % range;
        while (pad > 0 && p > n - 1) p = (p + step) % range;
        if (p == 0) break;
        bytes[g] = (uint8_t)(bytes[p] + a);
        a = (uint8_t)(a + step_add);
        g = p;
    }
    bytes[g] = (uint8_t)(first + a);
}

// Encrypts in place with AES-128-CBC and no padding, so the output is exactly as long as the input
// and the length must be a multiple of 16. The upper limit is there because OpenSSL takes the
// length as an int.
bool dbfile_aes_encrypt(const uint8_t key[16], uint32_t parameter, uint8_t* data, size_t length) {
    if (length % 16 != 0 || length > (size_t)INT32_MAX) return false;
    if (parameter == 0) parameter = kZeroParameter;
    uint8_t iv[16];
    // The vector is the parameter repeated four times. Pages pass their number, so equal content
    // on two pages gives different bytes on disk.
    for (int i = 0; i < 4; ++i) engine_put_u32le(iv + 4 * i, parameter);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    int n = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_EncryptUpdate(ctx, data, &n, data, (int)length) == 1 && (size_t)n == length;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// ---- Pages ----

bool dbfile_header_page(const a_dbfile_header& h, const a_dbfile_layout& layout, uint8_t* page) {
    // The page is cleared before any field is put down, so bytes that no field covers are zero and
    // a short log name is terminated.
    if (!page_size_ok(layout)) return false;
    memset(page, 0, layout.page_size);
    put_page_header(page, h.page_word, h.byte4, h.byte5, h.count, h.free_offset, h.p1, h.p2, h.p3);
    engine_put_u32le(page + kSignature, h.signature);
    engine_put_u16le(page + kVersion, h.version_word);
    page[kPageSizeLog2] = h.page_size_log2;
    page[kByte27] = h.byte27;
    engine_put_u32le(page + kH1, h.h1);
    engine_put_u32le(page + kLogEndPage, h.log_end_page_word);
    engine_put_u16le(page + kLogEndPosition, h.log_end_position);
    engine_put_u32le(page + kLogStart32, h.log_start32);
    engine_put_u32le(page + kFlags, h.flags);
    for (size_t i = 0; i < 16; ++i) engine_put_u32le(page + kFileEntries + 4 * i, h.file_entries[i]);
    // The name's 41st byte is the first entry's low byte: a name of 40
    // characters is terminated by it, one of 41 replaces it.
    if (h.capabilities & kDbfileCapLogNamesPage) {
        // Bytes 46 to 49 hold either the number of a names page or the start of the name itself.
        // Only the capability bit tells which, so the bit and the field have to be changed
        // together.
        engine_put_u32le(page + kLogName, h.log_names_page);
    } else {
        memcpy(page + kLogName, h.log_name, strnlen(h.log_name, kLogNameBytes));
    }
    engine_put_u32le(page + kH2, h.h2);
    engine_put_u32le(page + kCapabilities, h.capabilities);
    engine_put_u16le(page + kH3, h.h3);
    engine_put_u32le(page + kH4, h.h4);
    engine_put_u32le(page + kH5, h.h5);
    engine_put_u16le(page + kH6, h.h6);
    engine_put_u16le(page + kH7, h.h7);
    put_u64le(page + kTransferTruncation, h.transfer_truncation);
    engine_put_u16le(page + kAgentValue, h.agent_value);
    put_u64le(page + kLogStart, h.log_start);
    put_u64le(page + kReplicationTruncation, h.replication_truncation);
    engine_put_u32le(page + kLogPageCount, h.log_page_count);
    put_u64le(page + kLastCheckpoint, h.last_checkpoint);
    put_u64le(page + kSyncTruncation, h.sync_truncation);
    for (size_t i = 0; i < 4; ++i) engine_put_u32le(page + kCapabilityBlock + 4 * i, h.capability_block[i]);
    engine_put_u32le(page + kCipherKind, h.cipher_kind);
    for (size_t i = 0; i < 16; ++i) engine_put_u32le(page + kFileCounts + 4 * i, h.file_counts[i]);
    // A caller that already holds the key check can hand it over and it is stored as it is,
    // without the key being used.
    if (h.key_check_given) {
        memcpy(page + kKeyCheck, h.key_check, 16);
    } else if (layout.cipher == e_dbfile_cipher::aes) {
        memcpy(page + kKeyCheck, kKeyCheckMarker, 16);
        // The header's flags word is the encryption parameter here, so a change of the flags of an
        // AES file makes the stored key check stale unless it is computed again.
        if (!dbfile_aes_encrypt(layout.aes_key, h.flags, page + kKeyCheck, 16)) return false;
    }
    put_u64le(page + kH9, h.h9);
    put_u64le(page + kH10, h.h10);
    put_u64le(page + kTransferTruncation2, h.transfer_truncation2);
    // Page 0 gets its checksum here, after the last field, since the checksum covers the whole
    // page before it.
    if (layout.checksums) store_checksum(page, layout.page_size);
    return true;
}

bool dbfile_data_area(uint8_t byte4, uint8_t byte5, uint16_t count, uint16_t free_offset, int64_t* directory_end,
                      int64_t* data_start) {
    // Signed 64-bit arithmetic lets a bad count or offset come out as a large or negative position
    // that callers can compare, instead of wrapping round.
    const int64_t n = count;
    const int64_t offset_start = kDbfilePageHeaderSize + (int64_t)free_offset;
    const bool wide = (byte4 & kDbfileIndexWide) != 0;
    *data_start = offset_start;
    // The low three bits of byte 4 are the page type; kDbfileIndexWide is tested apart from it.
    // For a type without a directory the result is false and *directory_end is not set, and
    // callers then treat the content as one piece.
    switch (byte4 & 7) {
        case kDbfileFreeList: *directory_end = 20 + 4 * n; return true;
        case kDbfileTable: *directory_end = 20 + 2 * n; return true;
        case kDbfileIndex:
            // For an index page of 10 entries the directory ends at 68 when compact, 78 compact
            // and wide, 108 wide and 152 otherwise. In the compact form the data also begins 4 * n
            // - 4 bytes before the place the offset names, 36 bytes for 10 entries.
            if (byte5 & kDbfileIndexCompact) {
                *directory_end = 28 + (wide ? 5 : 4) * n;
                *data_start = offset_start - (4 * n - 4);
            } else {
                *directory_end = wide ? 28 + 8 * n : 32 + 12 * n;
            }
            return true;
        default:
            return false;
    }
}

bool dbfile_build_page(const a_dbfile_layout& layout, const a_dbfile_page_plan& plan, uint8_t* page) {
    if (!page_size_ok(layout)) return false;
    const int64_t content_end = layout.content_end();
    memset(page, 0, layout.page_size);
    int64_t directory_end = 0, data_start = 0;
    uint16_t free_offset = 0;
    if (dbfile_data_area(plan.byte4, plan.byte5, plan.count, 0, &directory_end, &data_start)) {
        // data_start here is where an offset of 0 would put the data area.
        const int64_t start = content_end - (int64_t)plan.data_length;
        // Turns the data's place into the offset field. Data is pushed against the content end:
        // 100 bytes on a 4096-byte page without checksum start at 3996, which with a 20-byte
        // header makes a table page's offset 3976. Subtracting data_start also takes care of the
        // compact index shift.
        const int64_t offset = start - data_start;
        // The directory given may be shorter than the count calls for, and the rest stays zero,
        // but it may not be longer. The data must not reach into the directory, and the offset has
        // to fit its 16-bit field.
        if ((int64_t)(kDbfilePageHeaderSize + plan.directory_length) > directory_end || start < directory_end ||
            offset < 0 || offset > 0xFFFF)
            return false;
        free_offset = (uint16_t)offset;
        if (plan.directory_length) memcpy(page + kDbfilePageHeaderSize, plan.directory, plan.directory_length);
        if (plan.data_length) memcpy(page + start, plan.data, plan.data_length);
    } else {
        // Other types: the directory bytes are the content after the header.
        if (kDbfilePageHeaderSize + plan.directory_length + plan.data_length > (size_t)content_end) return false;
        if (plan.directory_length) memcpy(page + kDbfilePageHeaderSize, plan.directory, plan.directory_length);
        // Here the offset field stays 0, so nothing in the page header tells where this trailing
        // data begins.
        if (plan.data_length) memcpy(page + content_end - plan.data_length, plan.data, plan.data_length);
    }
    put_page_header(page, plan.page_word, plan.byte4, plan.byte5, plan.count, free_offset, plan.p1, plan.p2,
                    plan.p3);
    // Some index pages repeat the offset inside their directory area, so this must follow the
    // directory copy, which would otherwise overwrite it.
    if (plan.index_offset == e_dbfile_index_offset::field16) {
        engine_put_u16le(page + 26, free_offset);
    } else if (plan.index_offset == e_dbfile_index_offset::word) {
        // Only bits 19 to 30 of the word at byte 24 are replaced and the directory's other bits
        // are kept. They hold the low 12 bits of the offset: 0x1234 is stored as 0x234.
        uint32_t word = engine_get_u32le(page + 24) & ~(0xFFFu << 19);
        engine_put_u32le(page + 24, word | ((uint32_t)(free_offset & 0xFFF) << 19));
    }
    return true;
}

bool dbfile_table_page(const a_dbfile_layout& layout, uint32_t page_word, const uint8_t* const* rows,
                       const size_t* row_lengths, uint16_t row_count, uint8_t* page) {
    size_t total = 0;
    for (uint16_t i = 0; i < row_count; ++i) total += row_lengths[i];
    const size_t directory_length = 2u * row_count;
    // Must come before data_start is computed: with too many row bytes the subtraction from
    // content_end() would wrap round.
    if (kDbfilePageHeaderSize + directory_length + total > layout.content_end()) return false;
    // The extra byte keeps the request above zero when there are no rows.
    uint8_t* scratch = static_cast<uint8_t*>(ut_try_alloc(directory_length + total + 1));
    if (scratch == nullptr) return false;
    uint8_t* data = scratch + directory_length;
    // Rows fill the data area in order; it ends where the content ends.
    const size_t data_start = layout.content_end() - total;
    size_t placed = 0;
    for (uint16_t i = 0; i < row_count; ++i) {
        // Row offsets count from the end of the page header. Rows of 10 and 20 bytes on a
        // 4096-byte page without checksum start at 4066 and 4076, so with a 20-byte header their
        // entries are 4046 and 4056. dbfile_build_page places the data by the same rule, and the
        // two must agree.
        engine_put_u16le(scratch + 2 * i, (uint16_t)(data_start + placed - kDbfilePageHeaderSize));
        memcpy(data + placed, rows[i], row_lengths[i]);
        placed += row_lengths[i];
    }
    a_dbfile_page_plan plan;
    plan.page_word = page_word;
    plan.byte4 = kDbfileTable;
    plan.count = row_count;
    plan.directory = scratch;
    plan.directory_length = directory_length;
    plan.data = data;
    plan.data_length = total;
    const bool ok = dbfile_build_page(layout, plan, page);
    ut_free(scratch);
    return ok;
}

bool dbfile_log_page(const a_dbfile_layout& layout, uint32_t page_number, const uint8_t* payload, size_t length,
                     uint8_t* page) {
    if (!page_size_ok(layout) || length > layout.usable_size()) return false;
    memset(page, 0, layout.page_size);
    // On a log page the offset field holds the end of the payload, counted from the start of the
    // page, unlike the data offset of a table page. The page number is added into the page word.
    put_page_header(page, kDbfileLogWord + page_number, 0, 0, 0, (uint16_t)(kDbfilePageHeaderSize + length), 0, 0,
                    0);
    if (length) memcpy(page + kDbfilePageHeaderSize, payload, length);
    return true;
}

void dbfile_chain_page(const a_dbfile_layout& layout, uint32_t page_word, uint32_t value, uint32_t follow,
                       uint8_t* page) {
    // The page size is not checked here and no failure is reported, so the layout has to be valid
    // already.
    memset(page, 0, layout.page_size);
    put_page_header(page, page_word, kDbfileValue, 0, 0, 0, 0, 0, 0);
    engine_put_u32le(page + 20, value);
    engine_put_u32le(page + 24, follow);
}

bool dbfile_names_page(const a_dbfile_layout& layout, uint32_t page_word, const char* log_name,
                       const char* mirror_name, uint8_t* page) {
    // Neither name may be null. An empty one still takes its terminator, so that a reader finds
    // the mirror name right after the log name's end.
    const size_t a = strlen(log_name), b = strlen(mirror_name);
    if (kDbfilePageHeaderSize + a + 1 + b + 1 > layout.content_end()) return false;
    memset(page, 0, layout.page_size);
    // A type that carries no directory: the names are its content.
    put_page_header(page, page_word, 4, 0, 0, 0, 0, 0, 0);
    memcpy(page + kDbfilePageHeaderSize, log_name, a + 1);
    memcpy(page + kDbfilePageHeaderSize + a + 1, mirror_name, b + 1);
    return true;
}

bool dbfile_disk_page(const a_dbfile_layout& layout, uint32_t page_number, const uint8_t* logical,
                      uint8_t* disk) {
    if (!page_size_ok(layout)) return false;
    // memmove lets a caller pass the same buffer as input and output.
    memmove(disk, logical, layout.page_size);
    // Page 0 stays in the clear: the page size, flags and cipher kind needed to read the other
    // pages are in it.
    if (page_number != 0) {
        const uint32_t cs = layout.checksum_size();
        if (layout.cipher == e_dbfile_cipher::scramble) {
            // The page number is part of the parameter, so a page is readable only at the place it
            // was written for.
            dbfile_scramble(disk, layout.page_size - cs, page_number + layout.flags_word);
        } else if (layout.cipher == e_dbfile_cipher::aes) {
            // The encrypted length, page size less 16, is always a multiple of 16. The start is
            // moved so that the range ends just before the checksum: on 4096-byte pages bytes 12
            // to 4091 with a 4-byte checksum, 16 to 4095 without.
            if (!dbfile_aes_encrypt(layout.aes_key, page_number, disk + 16 - cs, layout.page_size - 16)) return false;
        }
        // Done for every page but page 0, with a cipher or without. It follows the cipher, so a
        // reader must swap back before it deciphers.
        swap_ends(disk, layout);
    }
    // Covers the bytes as they lie on disk, so it can be checked without the key.
    if (layout.checksums) store_checksum(disk, layout.page_size);
    return true;
}

void dbfile_empty_page(const a_dbfile_layout& layout, uint32_t page_word, uint8_t* page) {
    // The offset spans the whole usable area, so the page has no rows and no data.
    memset(page, 0, layout.page_size);
    put_page_header(page, page_word, kDbfileTable, 0, 0, (uint16_t)layout.usable_size(), 0, 0, 0);
}

// ---- Compression stream ----

void c_dbfile_stream::note_token(size_t token_bytes, size_t produced_after, bool copy) {
    // Keeps the smallest distance from the page start at which the stream may lie so that it can
    // be expanded in the same buffer. If a copy ends with 10 bytes read and 50 produced, the
    // stream must start at 40 or later. The size is read after the token was appended, so nothing
    // else may be added to the buffer while a stream is being written.
    const size_t in_after = out_->size() - start_;
    const size_t in_before = in_after - token_bytes;
    // The expansion refuses a control byte once the output is more than one
    // byte past it, and a copy must not write over input it has not read.
    if (produced_ > in_before + 1 && produced_ - in_before - 1 > least_start_)
        least_start_ = produced_ - in_before - 1;
    if (copy && produced_after > in_after && produced_after - in_after > least_start_)
        least_start_ = produced_after - in_after;
    produced_ = produced_after;
}

bool c_dbfile_stream::literals(const uint8_t* bytes, size_t n, bool to_end) {
    if (!started_) {
        // The start is taken at the first token because the buffer may already hold a header and
        // earlier pages.
        start_ = out_->size();
        started_ = true;
    }
    // A counted run holds 1 to 63 bytes, which leaves the control byte's top two bits clear; those
    // bits mark the copies. A control byte of 0 means that the run goes on to the end of the
    // stream, so no token may follow it.
    if (!to_end && (n == 0 || n > 63)) return false;
    if (!out_->put_u8(to_end ? 0 : (uint8_t)n)) return false;
    uint8_t key = run_key_;
    for (size_t i = 0; i < n; ++i) {
        // Each byte is XORed with a key that grows by the plain bytes before it. With run key k,
        // the bytes a and b are stored as k ^ a and (k + a) ^ b.
        if (!out_->put_u8((uint8_t)(key ^ bytes[i]))) return false;
        key = (uint8_t)(key + bytes[i]);
    }
    // The next run starts from the next key, so a reader has to count the runs in the same order.
    run_key_ = (uint8_t)(run_key_ + 1);
    note_token(n + 1, produced_ + n, false);
    return true;
}

bool c_dbfile_stream::copy_token(uint8_t first, const uint8_t* second, size_t length) {
    if (!started_) {
        start_ = out_->size();
        started_ = true;
    }
    if (!out_->put_u8(first) || (second != nullptr && !out_->put_u8(*second))) return false;
    note_token(second != nullptr ? 2 : 1, produced_ + length, true);
    return true;
}

bool c_dbfile_stream::short_copy(size_t length, size_t distance) {
    // Fits one byte: three bits for the length less 3, three for the distance less the length.
    // Length 5 at distance 8 gives 0x53. A copy that overlaps itself cannot be written this way.
    if (length < 3 || length > 10 || distance < length || distance - length > 7) return false;
    return copy_token((uint8_t)(0x40 | (length - 3) << 3 | (distance - length)), nullptr, length);
}

bool c_dbfile_stream::near_copy(size_t length, size_t distance) {
    // Nine bits of length and five of distance. Length 100 at distance 4 gives 0xC861. The
    // distance may be shorter than the length, which repeats the bytes just produced.
    if (length < 3 || length > 514 || distance > 31) return false;
    const uint32_t v = 0xC000u | (uint32_t)distance << 9 | (uint32_t)(length - 3);
    const uint8_t second = (uint8_t)v;
    return copy_token((uint8_t)(v >> 8), &second, length);
}

bool c_dbfile_stream::far_copy(size_t length, size_t distance) {
    // Five bits of length and nine of distance, for matches further back. Length 10 at distance
    // 300 gives 0x8F2C.
    if (length < 3 || length > 34 || distance > 511) return false;
    const uint32_t v = 0x8000u | (uint32_t)(length - 3) << 9 | (uint32_t)distance;
    const uint8_t second = (uint8_t)v;
    return copy_token((uint8_t)(v >> 8), &second, length);
}

namespace {

// The largest distance that far_copy can hold.
constexpr size_t kWindow = 511;
constexpr size_t kHashBits = 12;
// Bounds the search on input with many equal hashes. A longer match may be missed, which costs
// size but not correctness.
constexpr int kChainLimit = 48;

// Different bytes may share a hash. That does no harm, since match_length compares the bytes
// themselves.
size_t hash3(const uint8_t* p) {
    const uint32_t h = ((uint32_t)p[0] << 8 ^ (uint32_t)p[1] << 4 ^ p[2]) * 2654435761u;
    return h >> (32 - kHashBits);
}

size_t match_length(const uint8_t* bytes, size_t length, size_t at, size_t from, size_t limit) {
    size_t n = 0;
    while (n < limit && at + n < length && bytes[from + n] == bytes[at + n]) ++n;
    return n;
}

}  // namespace

// Greedy compression: at each position the longest match found in the window becomes a copy token,
// and the bytes between matches are gathered as literals. Pending literals go out before each copy
// so that the tokens follow the input's order. Empty input writes no token.
bool dbfile_compress(const uint8_t* bytes, size_t length, c_dbfile_stream* stream) {
    // head[h]: the last position + 1 with that hash; prev[i]: the one before i.
    uint32_t* head = static_cast<uint32_t*>(ut_alloc_zeroed(sizeof(uint32_t) << kHashBits));
    // Not cleared, because an entry is read only after insert has set it.
    uint32_t* prev = static_cast<uint32_t*>(ut_try_alloc(sizeof(uint32_t) * (length + 1)));
    bool ok = head != nullptr && prev != nullptr;
    size_t literal_start = 0;
    size_t i = 0;
    auto insert = [&](size_t at) {
        // The last two positions have no three bytes to hash and cannot start a match.
        if (at + 3 > length) return;
        const size_t h = hash3(bytes + at);
        prev[at] = head[h];
        // Stored one higher than the position, so that 0 can mean the end of a chain.
        head[h] = (uint32_t)(at + 1);
    };
    auto flush_literals = [&](size_t end, bool last) -> bool {
        while (literal_start < end) {
            const size_t n = end - literal_start;
            // A long last run takes the rest of the input in one.
            if (last && n > 63) {
                if (!stream->literals(bytes + literal_start, n, true)) return false;
                literal_start = end;
                break;
            }
            // A run of 150 bytes before a copy goes out as 63, 63 and 24. At the end of the input
            // the same run takes a single control byte.
            const size_t take = n > 63 ? 63 : n;
            if (!stream->literals(bytes + literal_start, take)) return false;
            literal_start += take;
        }
        return true;
    };
    while (ok && i < length) {
        size_t best_length = 0, best_distance = 0;
        if (i + 3 <= length) {
            int budget = kChainLimit;
            for (uint32_t c = head[hash3(bytes + i)]; c != 0 && budget-- > 0; c = prev[c - 1]) {
                const size_t j = c - 1;
                const size_t distance = i - j;
                // Chains lead from newer to older positions, so every later candidate would be
                // even further away.
                if (distance > kWindow) break;
                // The limit follows the token that can carry the distance: 514 for near_copy and
                // 34 for far_copy. This keeps the calls below within the ranges those methods
                // accept.
                const size_t n = match_length(bytes, length, i, j, distance <= 31 ? 514 : 34);
                // Only a strictly longer match wins, so among equal ones the nearest is kept,
                // which has the best chance of a one-byte token.
                if (n > best_length) {
                    best_length = n;
                    best_distance = distance;
                }
            }
        }
        if (best_length < 3) {
            insert(i);
            ++i;
            continue;
        }
        ok = flush_literals(i, false);
        if (!ok) break;
        if (best_length <= 10 && best_distance >= best_length && best_distance - best_length <= 7) {
            ok = stream->short_copy(best_length, best_distance);
        } else if (best_distance <= 31) {
            ok = stream->near_copy(best_length, best_distance);
        } else {
            ok = stream->far_copy(best_length, best_distance);
        }
        // The positions inside the copy are entered too, so that later matches can start there.
        for (size_t k = 0; k < best_length; ++k) insert(i + k);
        i += best_length;
        literal_start = i;
    }
    if (ok) ok = flush_literals(length, true);
    ut_free(head);
    ut_free(prev);
    return ok;
}

bool dbfile_compact(const a_dbfile_layout& layout, const uint8_t* page, uint8_t* out, size_t* length) {
    const size_t content_end = layout.content_end();
    int64_t directory_end = 0, data_start = 0;
    if (!dbfile_data_area(page[4], page[5], get_u16le(page + 6), get_u16le(page + 8), &directory_end,
                          &data_start)) {
        // A page without a directory is taken whole; its free space is not known.
        memcpy(out, page, content_end);
        *length = content_end;
        return true;
    }
    // A directory and data that overlap, or data beyond the content end, mean that the header's
    // count or offset does not fit the page. The caller then stores the page as it is.
    if (directory_end > data_start || data_start > (int64_t)content_end) return false;
    memcpy(out, page, (size_t)directory_end);
    // Closes the free gap between directory and data. With the directory ending at 26 and data
    // from 4066 to 4096, 56 bytes remain. The page header keeps count and offset, from which the
    // gap can be worked out again; bytes inside the gap are lost.
    memcpy(out + directory_end, page + data_start, content_end - (size_t)data_start);
    *length = content_end - (size_t)(data_start - directory_end);
    return true;
}

// Appends one page to the buffer, compressed if that pays and whole otherwise. The page is taken
// in its logical form: no swap of ends and no cipher is applied.
bool dbfile_stored_page(const a_dbfile_layout& layout, const uint8_t* page, c_engine_buf* out) {
    const size_t content_end = layout.content_end();
    const size_t start = out->size();
    uint8_t* compact = static_cast<uint8_t*>(ut_try_alloc(layout.page_size));
    if (compact == nullptr) return false;
    size_t compact_length = 0;
    bool ok = dbfile_compact(layout, page, compact, &compact_length);
    bool whole = !ok;
    if (ok) {
        c_dbfile_stream stream(out);
        ok = dbfile_compress(compact, compact_length, &stream);
        const size_t stored = out->size() - start;
        // Expansion starts the stream where it ends at the page's end.
        whole = !ok || stored >= content_end || layout.page_size - stored < stream.least_start();
    }
    ut_free(compact);
    if (whole) {
        // Drops whatever the stream has written before the page is added whole.
        if (!out->resize(start) || !out->append(page, content_end)) return false;
    }
    if (layout.checksums) {
        const size_t stored = out->size() - start;
        // Follows the stored bytes directly and covers just them, not the expanded page.
        if (!out->put_u32le(dbfile_crc32(out->data() + start, stored))) return false;
    }
    return true;
}

// ---- Files ----

namespace {

// The logical page i of a file (an empty table page for a null one) into
// `page`.
void logical_page(const a_dbfile_layout& layout, const a_dbfile_header& header, const uint8_t* const* pages,
                  uint32_t i, uint8_t* page) {
    // The array starts with page 1, since page 0 is made from the header.
    if (pages[i - 1] != nullptr) {
        memcpy(page, pages[i - 1], layout.page_size);
    } else {
        // Keeps the top four bits of the header's page word and puts the page number below them:
        // 0x10000000 and page 5 give 0x10000005.
        dbfile_empty_page(layout, (header.page_word & 0xF0000000u) | i, page);
    }
}

}  // namespace

bool dbfile_plain_image(const a_dbfile_header& header, const a_dbfile_layout& layout, const uint8_t* const* pages,
                        uint32_t count, c_engine_buf* out) {
    if (!page_size_ok(layout)) return false;
    out->clear();
    // `count` leaves out page 0, so the image is one page longer. On a later failure the buffer
    // holds a partial image that must not be written.
    if (!out->resize((size_t)(count + 1) * layout.page_size)) return false;
    if (!dbfile_header_page(header, layout, out->data())) return false;
    uint8_t* page = static_cast<uint8_t*>(ut_try_alloc(layout.page_size));
    if (page == nullptr) return false;
    bool ok = true;
    for (uint32_t i = 1; ok && i <= count; ++i) {
        logical_page(layout, header, pages, i, page);
        ok = dbfile_disk_page(layout, i, page, out->data() + (size_t)i * layout.page_size);
    }
    ut_free(page);
    return ok;
}

bool dbfile_compressed_image(const a_dbfile_header& header, const a_dbfile_layout& layout,
                             const uint8_t* const* pages, uint32_t count, c_engine_buf* out) {
    if (!page_size_ok(layout)) return false;
    out->clear();
    const size_t table = layout.page_size;
    if (!out->resize(table + 4u * ((size_t)count + 1))) return false;
    if (!dbfile_header_page(header, layout, out->data())) return false;
    // After page 0 comes a table of count + 1 offsets. Entry 0 is the start of page 1 and entry i
    // the end of page i. With 4096-byte pages and a count of 2 the table takes 12 bytes, so entry
    // 0 is 4108; a page 1 of 500 bytes makes entry 1 4608.
    engine_put_u32le(out->data() + table, (uint32_t)out->size());
    bool ok = true;
    for (uint32_t i = 1; ok && i <= count; ++i) {
        // A null page adds nothing, so its entry equals the one before and its stored length is 0.
        if (pages[i - 1] != nullptr) ok = dbfile_stored_page(layout, pages[i - 1], out);
        // data() is asked for again each time, because appending a page may have moved the buffer.
        // Entries are 32 bits wide, so the image must stay below 4 GiB.
        if (ok) engine_put_u32le(out->data() + table + 4u * i, (uint32_t)out->size());
    }
    return ok;
}

bool dbfile_write(const char* path, const c_engine_buf& image) {
    // An existing file is emptied at once, and a later failure leaves a partial file behind, so a
    // caller that must not overwrite has to check first.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < image.size()) {
        // write may take only part of the bytes, so the loop goes on from where it stopped.
        const ssize_t n = write(fd, image.data() + done, image.size() - done);
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += (size_t)n;
    }
    // Some file systems report a failed write only at close, so its result counts.
    return close(fd) == 0;
}

namespace {

bool read_all(int fd, uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, out + done, n - done, static_cast<off_t>(done));
        // The end of the file before n bytes is a failure, so a file that is too short is not
        // taken for a database.
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// The top byte is widened to unsigned before the shift, as 24 places would overflow an int for
// values of 128 and more.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Changes the log start of an existing file in place. Returns 1 when done, 0 when the file cannot
// be opened or is not recognised, and -1 when it was recognised but the change failed. No key is
// needed, because page 0 is not enciphered.
int dbfile_set_log_start(const char* path, uint64_t start) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return 0;
    // Page 0 of a main database file of this layout: page word 0, the
    // signature, a version the layout has, a page size it allows.
    uint8_t head[28];
    int result = 0;
    if (read_all(fd, head, sizeof head) && le32(head) == 0 && le32(head + 20) == kDbfileSignature) {
        // The top bit of the version word is not part of the number compared here.
        const uint16_t version = static_cast<uint16_t>((head[24] | head[25] << 8) & 0x7FFF);
        const uint8_t log2 = head[26];
        // Checked before the shift and the allocation, so that a damaged exponent cannot ask for
        // more than 65536 bytes.
        if (version >= 10 && version <= 41 && log2 >= 9 && log2 <= 16) {
            const size_t page_size = size_t{1} << log2;
            uint8_t* page = static_cast<uint8_t*>(ut_alloc(page_size));
            // From here on the file counts as recognised, so each failure below is reported as -1
            // rather than 0.
            result = -1;
            if (page != nullptr && read_all(fd, page, page_size)) {
                for (int i = 0; i < 8; ++i) page[182 + i] = static_cast<uint8_t>(start >> (8 * i));
                // Files up to version 20 also get the low 32 bits in the older field, so that the
                // two agree.
                if (version <= 20) put_le32(page + 38, static_cast<uint32_t>(start));
                // Page 0 carries a checksum like every page when the block says so.
                const bool block = (le32(page + 154) & kDbfileCapBlock) != 0;
                // Byte 224 is the second word of the capability block at 220, where
                // dbfile_header_defaults sets the checksum bit. The checksum is renewed after both
                // log fields have changed and before the page is written.
                if (block && (le32(page + 224) & kDbfileBlock1Checksums) != 0)
                    put_le32(page + page_size - kDbfileChecksumSize,
                             dbfile_crc32(page, page_size - kDbfileChecksumSize));
                if (pwrite(fd, page, page_size, 0) == static_cast<ssize_t>(page_size)) result = 1;
            }
            ut_free(page);
        }
    }
    const bool closed = close(fd) == 0;
    // A failed close turns success into -1, since the write may not have reached the file; the
    // other results stay as they are.
    return result == 1 && !closed ? -1 : result;
}

// ---- The newer layout ----

namespace {

// The checksum field at byte 20 lies in front of the fields listed here. The name at 256 begins
// after the last file entry, which ends at 228, so unlike in the older layout the two do not
// overlap.
enum : size_t {
    kNewerSignature = 24, kNewerVersion = 28, kNewerExponent = 30, kNewerFlags = 32, kNewerLogEndPage = 36,
    kNewerLogEndPosition = 40, kNewerH3 = 42, kNewerAgentValue = 44, kNewerLogStart = 48, kNewerTransfer = 56,
    kNewerReplication = 64, kNewerSync = 72, kNewerTransfer2 = 80, kNewerCheckpoint = 88, kNewerH9 = 96,
    kNewerH10 = 104, kNewerH1 = 112, kNewerH2 = 116, kNewerLogPageCount = 120, kNewerNamesPage = 124,
    kNewerH4 = 128, kNewerH5 = 132, kNewerH6 = 136, kNewerH7 = 138, kNewerCapabilities = 160,
    kNewerFileEntries = 164, kNewerLogName = 256, kNewerChecksum = 20,
};

bool newer_size_ok(uint32_t page_size) {
    return page_size >= 512 && page_size <= 65536 && (page_size & (page_size - 1)) == 0;
}

}  // namespace

uint32_t dbfile_newer_checksum(const uint8_t* page, size_t page_size) {
    // FNV-1a over the whole page, with the checksum's own four bytes counted as 0. The value is
    // therefore the same before and after it is stored, and a check need not clear the field
    // first.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < page_size; ++i) {
        const bool field = i >= kNewerChecksum && i < kNewerChecksum + 4;
        h = (h ^ (field ? 0u : page[i])) * 16777619u;
    }
    return h;
}

bool dbfile_newer_page(uint32_t page_size, uint32_t page_word, uint8_t byte4, uint16_t count, uint16_t free_offset,
                       const uint8_t* content, size_t length, uint8_t* page) {
    // The size is tested first, because with a page size smaller than the header the subtraction
    // would wrap round. `content` may be null when the length is 0.
    if (!newer_size_ok(page_size) || length > page_size - kDbfileNewerHeaderSize) return false;
    memset(page, 0, page_size);
    engine_put_u32le(page, page_word);
    page[4] = byte4;
    engine_put_u16le(page + 6, count);
    engine_put_u16le(page + 8, free_offset);
    if (length) memcpy(page + kDbfileNewerHeaderSize, content, length);
    return true;
}

bool dbfile_newer_header_page(const a_dbfile_newer_header& h, uint32_t page_size, uint8_t* page) {
    // Lays down a cleared page with its common header, so that the fields below only need to be
    // filled in. It also refuses a bad page size before anything is written.
    if (!dbfile_newer_page(page_size, h.page_word, kDbfileHeaderPage, 0, 0, nullptr, 0, page)) return false;
    engine_put_u32le(page + kNewerSignature, h.signature);
    engine_put_u16le(page + kNewerVersion, h.version_word);
    engine_put_u16le(page + kNewerExponent, h.page_size_log2);
    engine_put_u32le(page + kNewerFlags, h.flags);
    engine_put_u32le(page + kNewerLogEndPage, h.log_end_page_word);
    engine_put_u16le(page + kNewerLogEndPosition, h.log_end_position);
    engine_put_u16le(page + kNewerH3, h.h3);
    engine_put_u16le(page + kNewerAgentValue, h.agent_value);
    put_u64le(page + kNewerLogStart, h.log_start);
    put_u64le(page + kNewerTransfer, h.transfer_truncation);
    put_u64le(page + kNewerReplication, h.replication_truncation);
    put_u64le(page + kNewerSync, h.sync_truncation);
    put_u64le(page + kNewerTransfer2, h.transfer_truncation2);
    put_u64le(page + kNewerCheckpoint, h.last_checkpoint);
    put_u64le(page + kNewerH9, h.h9);
    put_u64le(page + kNewerH10, h.h10);
    engine_put_u32le(page + kNewerH1, h.h1);
    engine_put_u32le(page + kNewerH2, h.h2);
    engine_put_u32le(page + kNewerLogPageCount, h.log_page_count);
    // The names page has a field of its own here, so no capability bit decides between it and the
    // name.
    engine_put_u32le(page + kNewerNamesPage, h.log_names_page);
    engine_put_u32le(page + kNewerH4, h.h4);
    engine_put_u32le(page + kNewerH5, h.h5);
    engine_put_u16le(page + kNewerH6, h.h6);
    engine_put_u16le(page + kNewerH7, h.h7);
    engine_put_u32le(page + kNewerCapabilities, h.capabilities);
    for (size_t i = 0; i < 16; ++i) engine_put_u32le(page + kNewerFileEntries + 4 * i, h.file_entries[i]);
    // A name that fills the whole field has no terminator, so a reader must stop at the field's
    // length.
    memcpy(page + kNewerLogName, h.log_name, strnlen(h.log_name, kDbfileNewerNameBytes));
    return true;
}

void dbfile_newer_disk_page(uint32_t page_size, bool checksums, uint32_t page_number, uint8_t* page) {
    // Works in place and has to be the last change to the page. Page 0 is left without a checksum
    // even when checksums are on.
    if (checksums && page_number != 0) engine_put_u32le(page + kNewerChecksum, dbfile_newer_checksum(page, page_size));
}


// Reading files of the page format back (engine_dbfile_read.h).
#include "outside/engine/engine_dbfile_read.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "utils/ut_alloc.h"

namespace {

// Turns stored pages back into their logical form, for plain page files and compressed ones.
// Control starts in load, which reads the file into memory, parses page 0, derives the layout and
// works out the page count. After that, page finds the bytes of page n and hands them to
// dbfile_logical_page or, in a compressed file, to dbfile_expand_page. Both are steered by the
// layout taken from page 0: page size, checksums, cipher and key. A load that returned ok must
// come first, since page refuses otherwise.
constexpr uint32_t kZeroParameter = 0x3A7C51E9u;
constexpr char kKeyCheckMarker[] = "<<SQL Teralwyn>>";
constexpr size_t kHeaderLeast = 360;
constexpr uint8_t kLiteralKey = 173;

uint16_t u16_at(const uint8_t* at) { return (uint16_t)(at[0] | at[1] << 8); }
// The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
uint64_t u64_at(const uint8_t* at) { return engine_get_u32le(at) | (uint64_t)engine_get_u32le(at + 4) << 32; }

// The exchange is its own inverse: a second pass restores the page. Counting the tail from
// content_end leaves a checksum slot behind it untouched.
void swap_ends(uint8_t* page, const a_dbfile_layout& layout) {
    uint8_t* tail = page + layout.content_end() - 6;
    for (int i = 0; i < 6; ++i) {
        const uint8_t b = page[i];
        page[i] = tail[i];
        tail[i] = b;
    }
}

bool checksum_ok(const uint8_t* bytes, size_t length) {
    // The length test comes first so that the subtractions below cannot wrap.
    return length >= kDbfileChecksumSize &&
           engine_get_u32le(bytes + length - kDbfileChecksumSize) ==
               dbfile_crc32(bytes, length - kDbfileChecksumSize);
}

// The compression stream into `out` (at most `capacity` bytes): literal
// runs keyed by a running key, copies from what was written before. False
// for a token cut short, a copy from before the start or of distance 0, and
// output past the capacity.
bool decompress(const uint8_t* in, size_t n, uint8_t* out, size_t capacity, size_t* produced) {
    size_t p = 0, d = 0;
    // Each literal run starts from this key, which goes up by one per run; copies leave it alone.
    uint8_t run_key = kLiteralKey;
    while (p < n) {
        const uint8_t c = in[p++];
        size_t length = 0, distance = 0;
        if (c & 0x80) {
            if (p >= n) return false;
            const uint32_t v = (uint32_t)c << 8 | in[p++];
            if (c & 0x40) {
                // Long copy over a short distance: 3 to 514 bytes from at most 31 back. The bytes
                // C2 05 give v = 0xC205, so length 5 + 3 = 8 and distance 1, which repeats the
                // last byte eight times.
                length = (v & 0x1FF) + 3;
                distance = (v >> 9) & 0x1F;
            } else {
                // The same two fields with their widths exchanged: 3 to 34 bytes from at most 511
                // back.
                length = ((v >> 9) & 0x1F) + 3;
                distance = v & 0x1FF;
            }
        } else if (c & 0x40) {
            // One-byte copy of 3 to 10 bytes. The distance is counted from the length, so source
            // and target do not overlap: 0x4A gives length 4 and distance 6.
            length = ((c >> 3) & 7) + 3;
            distance = (c & 7) + length;
        } else {
            // A zero token makes the rest of the input one literal run; otherwise the low six bits
            // are the count.
            const size_t count = c == 0 ? n - p : (size_t)(c & 0x3F);
            if (count > n - p || count > capacity - d) return false;
            uint8_t key = run_key;
            for (size_t i = 0; i < count; ++i) {
                const uint8_t y = (uint8_t)(key ^ in[p++]);
                out[d++] = y;
                // The key takes in the decoded byte, not the stored one. In the first run 0xEC
                // decodes to 0xAD ^ 0xEC = 0x41, and the next key is 0xEE.
                key = (uint8_t)(key + y);
            }
            run_key = (uint8_t)(run_key + 1);
            continue;
        }
        if (distance == 0 || distance > d || length > capacity - d) return false;
        // Copied byte by byte and forwards because the source may run into bytes this same copy
        // has just written; memcpy or memmove would not repeat the pattern.
        for (size_t i = 0; i < length; ++i, ++d) out[d] = out[d - distance];
    }
    *produced = d;
    return true;
}

}  // namespace

bool dbfile_parse_header(const uint8_t* page0, size_t length, a_dbfile_header* h) {
    // 360 bytes is where the last field read below ends (352 + 8), so this one test covers the
    // fixed offsets too. On failure here the header is left untouched.
    if (page0 == nullptr || length < kHeaderLeast) return false;
    *h = a_dbfile_header{};
    a_engine_reader r(page0, length);
    r.u32le(&h->page_word);
    r.u8(&h->byte4);
    r.u8(&h->byte5);
    r.u16le(&h->count);
    r.u16le(&h->free_offset);
    r.u32le(&h->p1);
    r.u32le(&h->p2);
    r.u16le(&h->p3);
    r.u32le(&h->signature);
    r.u16le(&h->version_word);
    r.u8(&h->page_size_log2);
    r.u8(&h->byte27);
    r.u32le(&h->h1);
    r.u32le(&h->log_end_page_word);
    r.u16le(&h->log_end_position);
    r.u32le(&h->log_start32);
    r.u32le(&h->flags);
    // Offset 46: a name of at most 41 bytes, or the names page's number.
    h->log_names_page = engine_get_u32le(page0 + 46);
    const size_t name = strnlen(reinterpret_cast<const char*>(page0 + 46), 41);
    memcpy(h->log_name, page0 + 46, name);
    h->log_name[name] = '\0';
    for (size_t i = 0; i < 16; ++i) h->file_entries[i] = engine_get_u32le(page0 + 86 + 4 * i);
    h->h2 = engine_get_u32le(page0 + 150);
    h->capabilities = engine_get_u32le(page0 + 154);
    h->h3 = u16_at(page0 + 158);
    h->h4 = engine_get_u32le(page0 + 160);
    h->h5 = engine_get_u32le(page0 + 164);
    h->h6 = u16_at(page0 + 168);
    h->h7 = u16_at(page0 + 170);
    h->transfer_truncation = u64_at(page0 + 172);
    h->agent_value = u16_at(page0 + 180);
    h->log_start = u64_at(page0 + 182);
    h->replication_truncation = u64_at(page0 + 190);
    h->log_page_count = engine_get_u32le(page0 + 198);
    h->last_checkpoint = u64_at(page0 + 204);
    h->sync_truncation = u64_at(page0 + 212);
    for (size_t i = 0; i < 4; ++i) h->capability_block[i] = engine_get_u32le(page0 + 220 + 4 * i);
    h->cipher_kind = engine_get_u32le(page0 + 236);
    for (size_t i = 0; i < 16; ++i) h->file_counts[i] = engine_get_u32le(page0 + 248 + 4 * i);
    memcpy(h->key_check, page0 + 312, 16);
    h->key_check_given = true;
    h->h9 = u64_at(page0 + 336);
    h->h10 = u64_at(page0 + 344);
    h->transfer_truncation2 = u64_at(page0 + 352);
    return r.ok;
}

e_dbfile_open dbfile_layout_of(const a_dbfile_header& h, const char* key, a_dbfile_layout* layout) {
    *layout = a_dbfile_layout{};
    const uint32_t word = h.page_word;
    // Besides the named words, a word with nothing but its top four bits set passes if it is below
    // the log word.
    const bool known_word = word == 0 || word == kDbfileLogWord || word == kDbfileWriteWord ||
                            ((word & 0x0FFFFFFFu) == 0 && word < kDbfileLogWord);
    // The top bit marks a compressed file and is masked off before the version range is tested.
    const uint16_t version = h.version_word & 0x7FFF;
    if (!known_word || (word != kDbfileWriteWord && h.signature != kDbfileSignature) || version < 10 ||
        version > 41 || h.page_size_log2 < 9 || h.page_size_log2 > 16)
        return e_dbfile_open::not_format;
    layout->page_size = 1u << h.page_size_log2;
    const bool block = (h.capabilities & kDbfileCapBlock) != 0;
    layout->checksums = block && (h.capability_block[1] & kDbfileBlock1Checksums) != 0;
    layout->flags_word = h.flags;
    if ((h.flags & 1) == 0) return e_dbfile_open::ok;
    // AES needs the block capability, the cipher-kind bit and kind 1. An encrypted file without
    // that bit, or with kind 0, falls to the scramble.
    const bool aes = block && (h.capability_block[0] & kDbfileBlock0CipherKind) != 0 && h.cipher_kind == 1;
    if (block && (h.capability_block[0] & kDbfileBlock0CipherKind) != 0 && h.cipher_kind > 1)
        return e_dbfile_open::not_format;
    if (!aes) {
        layout->cipher = e_dbfile_cipher::scramble;
        return e_dbfile_open::ok;
    }
    layout->cipher = e_dbfile_cipher::aes;
    // By now the layout has its page size, checksums and cipher, which load needs to count pages
    // even without a key.
    if (key == nullptr || key[0] == '\0') return e_dbfile_open::no_key;
    if (!dbfile_set_key(layout, key)) return e_dbfile_open::failed;
    uint8_t check[16];
    // The marker's 16 characters fill one AES block exactly; its terminator is left out.
    memcpy(check, kKeyCheckMarker, 16);
    // The key is tested by encrypting the known marker, with the header's flags as parameter, and
    // comparing the result with the block stored in page 0.
    if (!dbfile_aes_encrypt(layout->aes_key, h.flags, check, 16)) return e_dbfile_open::failed;
    return memcmp(check, h.key_check, 16) == 0 ? e_dbfile_open::ok : e_dbfile_open::wrong_key;
}

void dbfile_unscramble(uint8_t* bytes, size_t n, uint32_t m) {
    if (m == 0 || n == 0) return;
    // The walk reads positions it may already have overwritten, so it works from a copy.
    uint8_t* stored = static_cast<uint8_t*>(ut_alloc(n));
    memcpy(stored, bytes, n);
    size_t range = 1;
    while (range < n) range *= 2;
    const size_t pad = range - n;
    uint8_t a = (uint8_t)(m % 256);
    const uint8_t step_add = (uint8_t)(((m >> 8) & 0xFF) | 1);
    // An odd step and a power-of-two range share no factor, so the walk meets each position once
    // before returning to 0. With n = 6 and m = 0x203 the range is 8 and the step 3: the order is
    // 0, 3, 1, 4, 2, 5, with 6 and 7 skipped as padding.
    const size_t step = ((((m % 256) + (m >> 16)) % 65536) | 1) % range;
    // The same walk as the scramble: each position got the byte of the next
    // one plus the running addend, the last one the first byte's.
    size_t g = 0;
    for (;;) {
        size_t p = (g + step) % range;
        while (pad > 0 && p > n - 1) p = (p + step) % range;
        if (p == 0) break;
        bytes[p] = (uint8_t)(stored[g] - a);
        a = (uint8_t)(a + step_add);
        g = p;
    }
    bytes[0] = (uint8_t)(stored[g] - a);
    ut_free(stored);
}

bool dbfile_aes_decrypt(const uint8_t key[16], uint32_t parameter, uint8_t* data, size_t length) {
    // Padding is off, so the data must be whole blocks, and OpenSSL takes the length as an int.
    if (length % 16 != 0 || length > (size_t)INT32_MAX) return false;
    if (parameter == 0) parameter = kZeroParameter;
    uint8_t iv[16];
    // The initialisation vector is the parameter four times over, little-endian.
    for (int i = 0; i < 4; ++i) engine_put_u32le(iv + 4 * i, parameter);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    int n = 0;
    const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_DecryptUpdate(ctx, data, &n, data, (int)length) == 1 && (size_t)n == length;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

bool dbfile_logical_page(const a_dbfile_layout& layout, uint32_t page_number, const uint8_t* disk,
                         uint8_t* logical) {
    memmove(logical, disk, layout.page_size);
    // Page 0 is stored in the clear and goes out unchecked here; load has tested its checksum
    // itself.
    if (page_number == 0) return true;
    // The checksum covers the bytes as they lie on disk, so it is tested before the swap and the
    // cipher change them.
    if (layout.checksums && !checksum_ok(logical, layout.page_size)) return false;
    swap_ends(logical, layout);
    const uint32_t cs = layout.checksum_size();
    if (layout.cipher == e_dbfile_cipher::scramble) {
        dbfile_unscramble(logical, layout.page_size - cs, page_number + layout.flags_word);
    } else if (layout.cipher == e_dbfile_cipher::aes) {
        // The encrypted part ends where the checksum begins. With 4096-byte pages and a 4-byte
        // checksum it is bytes 12 to 4091, 255 whole blocks; without one it is 16 to 4095.
        if (!dbfile_aes_decrypt(layout.aes_key, page_number, logical + 16 - cs, layout.page_size - 16)) return false;
    }
    // The checksum slot holds nothing of the page's own.
    if (cs != 0) memset(logical + layout.content_end(), 0, cs);
    return true;
}

bool dbfile_expand_page(const a_dbfile_layout& layout, uint32_t page_word, const uint8_t* stored, size_t length,
                        uint8_t* logical) {
    const size_t content_end = layout.content_end();
    if (length == 0) {
        dbfile_empty_page(layout, page_word, logical);
        return true;
    }
    if (layout.checksums) {
        if (!checksum_ok(stored, length)) return false;
        length -= kDbfileChecksumSize;
    }
    memset(logical, 0, layout.page_size);
    // A stored length equal to the full content means the page was kept uncompressed.
    if (length == content_end) {
        memcpy(logical, stored, length);
        return true;
    }
    size_t produced = 0;
    if (length > content_end || !decompress(stored, length, logical, content_end, &produced) ||
        produced < kDbfilePageHeaderSize)
        return false;
    int64_t directory_end = 0, data_start = 0;
    // Without a data area to move, the decompressed bytes are already the page.
    if (!dbfile_data_area(logical[4], logical[5], u16_at(logical + 6), u16_at(logical + 8), &directory_end,
                          &data_start))
        return true;
    // The data area followed the directory; it goes back to its place.
    const int64_t data_length = (int64_t)produced - directory_end;
    // The data must end exactly at content_end. With content_end 4096, a directory ending at 100
    // and 600 bytes produced, 500 bytes of data have to start at 3596.
    if (directory_end > (int64_t)produced || data_start < directory_end ||
        data_start + data_length != (int64_t)content_end)
        return false;
    // The two ranges may overlap, hence memmove; the gap is cleared afterwards, since clearing
    // first would destroy data not yet moved.
    memmove(logical + data_start, logical + directory_end, (size_t)data_length);
    memset(logical + directory_end, 0, (size_t)(data_start - directory_end));
    return true;
}

e_dbfile_open c_dbfile_image::load(const char* path, const char* key) {
    // Reset first, so that after a failed load page refuses each number.
    bytes_.clear();
    pages_ = 0;
    readable_ = false;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return e_dbfile_open::not_format;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size <= c_engine_buf::kMax &&
              bytes_.resize((size_t)st.st_size);
    size_t done = 0;
    while (ok && done < bytes_.size()) {
        const ssize_t n = pread(fd, bytes_.data() + done, bytes_.size() - done, (off_t)done);
        // A read of 0 bytes means the file shrank since fstat and counts as a failure, which also
        // keeps the loop from spinning.
        ok = n > 0;
        if (ok) done += (size_t)n;
    }
    close(fd);
    if (!ok || !dbfile_parse_header(bytes_.data(), bytes_.size(), &header_)) return e_dbfile_open::not_format;
    const e_dbfile_open how = dbfile_layout_of(header_, key, &layout_);
    // Without a key the load goes on: header and page count become available while readable_ stays
    // false.
    if (how != e_dbfile_open::ok && how != e_dbfile_open::no_key) return how;
    const size_t ps = layout_.page_size;
    if (bytes_.size() < ps || (layout_.checksums && engine_get_u32le(bytes_.data() + ps - 4) !=
                                                        dbfile_crc32(bytes_.data(), ps - 4)))
        return e_dbfile_open::not_format;
    if (compressed()) {
        if (bytes_.size() < ps + 4) return e_dbfile_open::not_format;
        const uint32_t first = engine_get_u32le(bytes_.data() + ps);
        if (first < ps + 4 || (first - ps) % 4 != 0 || first > bytes_.size()) return e_dbfile_open::not_format;
        // The offset table follows page 0 and ends where the first page starts, with one entry
        // more than there are pages. With a page size of 4096 and a first offset of 4112 it has
        // four entries, so three pages.
        pages_ = (first - (uint32_t)ps) / 4 - 1;
    } else {
        pages_ = (uint32_t)(bytes_.size() / ps - 1);
    }
    readable_ = how == e_dbfile_open::ok;
    return how;
}

bool c_dbfile_image::page(uint32_t n, uint8_t* page) const {
    if (n == 0 || n > pages_ || !readable_) return false;
    const size_t ps = layout_.page_size;
    if (!compressed()) return dbfile_logical_page(layout_, n, bytes_.data() + (size_t)n * ps, page);
    // Entry n - 1 is the start of page n and entry n its end; equal entries mean an empty stored
    // page.
    const uint32_t start = engine_get_u32le(bytes_.data() + ps + 4 * (size_t)(n - 1));
    const uint32_t end = engine_get_u32le(bytes_.data() + ps + 4 * (size_t)n);
    if (start > end || end > bytes_.size()) return false;
    return dbfile_expand_page(layout_, (header_.page_word & 0xF0000000u) | n, bytes_.data() + start, end - start,
                              page);
}

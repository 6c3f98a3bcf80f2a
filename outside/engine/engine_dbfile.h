// The stand-in server's writer of database files in the page format the
// tools read without a server: main and further database files, transaction
// logs and write files, plain or compressed, with or without page checksums,
// plain, scrambled or AES-encrypted. It is written from the format's tables
// on its own side (its own checksum, scramble, compaction and compressor;
// OpenSSL for AES) and shares no code with the tools' readers, so a fault in
// either shows as a difference. Pages are built in their logical form (what a
// reader has in memory) and turned into their stored form here; the tests'
// fixtures (tests/support/dbfile_fixture.h) damage what it writes. It also
// writes the newer layout that the stand-in tool-support provider reads
// (outside/toolsupport/README.md), from that description alone.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_bytes.h"

constexpr uint32_t kDbfilePageHeaderSize = 20;
constexpr uint32_t kDbfileSignature = 0xda7aba5eu;
constexpr uint32_t kDbfileLogWord = 0xD0000000u;    // page 0 of a transaction log
constexpr uint32_t kDbfileWriteWord = 0xE0000000u;  // page 0 of a write file
constexpr uint32_t kDbfileChecksumSize = 4;
constexpr uint64_t kDbfileNotSet = UINT64_MAX;

// Page types (byte 4, bits 0-2) and the index flags.
constexpr uint8_t kDbfileFreeList = 0;
constexpr uint8_t kDbfileHeaderPage = 1;
constexpr uint8_t kDbfileTable = 2;
constexpr uint8_t kDbfileIndex = 3;
constexpr uint8_t kDbfileValue = 5;
constexpr uint8_t kDbfileIndexWide = 0x20;     // byte 4: 5-byte entries
constexpr uint8_t kDbfileIndexCompact = 0x02;  // byte 5

// Capability bits and the capability block's bits.
constexpr uint32_t kDbfileCapLogNamesPage = 0x40;
constexpr uint32_t kDbfileCapLogPageCount = 0x80;
constexpr uint32_t kDbfileCapBlock = 0x400;
constexpr uint32_t kDbfileBlock0IndexOffset16 = 1u << 3;
constexpr uint32_t kDbfileBlock0CipherKind = 1u << 6;
constexpr uint32_t kDbfileBlock0FileCounts = 1u << 8;
constexpr uint32_t kDbfileBlock0Values = 1u << 16;
constexpr uint32_t kDbfileBlock1Checksums = 1u << 1;

enum class e_dbfile_cipher : uint8_t { none, scramble, aes };

// How every page of one file is stored.
struct a_dbfile_layout {
    uint32_t page_size = 4096;  // a power of two, 512 to 65536
    bool checksums = false;
    e_dbfile_cipher cipher = e_dbfile_cipher::none;
    // Header offset 42: bit 0 marks an encrypted file; the scramble's key
    // and the key check's parameter. The header is given the same word.
    uint32_t flags_word = 0;
    uint8_t aes_key[16] = {};   // derived from a key text (dbfile_set_key)

    uint32_t checksum_size() const { return checksums ? kDbfileChecksumSize : 0; }
    // Where a page's content ends: the checksum, when there is one, follows.
    uint32_t content_end() const { return page_size - checksum_size(); }
    uint32_t usable_size() const { return content_end() - kDbfilePageHeaderSize; }
};

// Derives the AES key of a key text into the layout; false when OpenSSL fails.
[[nodiscard]] bool dbfile_set_key(a_dbfile_layout* layout, const char* key_text);

// Every field of page 0, written as it stands whatever the version (fields a
// version lacks are the caller's to leave at their defaults or to fill with
// what a test needs).
struct a_dbfile_header {
    // Page header of page 0.
    uint32_t page_word = 0;
    uint8_t byte4 = kDbfileHeaderPage;
    uint8_t byte5 = 0;
    uint16_t count = 0;
    uint16_t free_offset = 0;
    uint32_t p1 = 0, p2 = 0;
    uint16_t p3 = 0;

    uint32_t signature = kDbfileSignature;
    uint16_t version_word = 41;  // bit 15: compressed
    uint8_t page_size_log2 = 12;
    uint8_t byte27 = 0;
    uint32_t h1 = 0;
    uint32_t log_end_page_word = kDbfileLogWord;
    uint16_t log_end_position = 0;
    uint32_t log_start32 = 0;       // offset 38
    uint32_t flags = 0;
    // Offset 46: the names page's number with capability 0x40, else the
    // name (at most 41 bytes are written, so 41 characters leave no NUL).
    char log_name[42] = {};
    uint32_t log_names_page = 0;
    uint32_t file_entries[16] = {};
    uint32_t h2 = 0;
    uint32_t capabilities = 0;
    uint16_t h3 = 0;
    uint32_t h4 = 0, h5 = 0;
    uint16_t h6 = 0, h7 = 0;
    uint64_t transfer_truncation = kDbfileNotSet;
    uint16_t agent_value = 0;
    uint64_t log_start = 0;
    uint64_t replication_truncation = kDbfileNotSet;
    uint32_t log_page_count = 0;
    uint64_t last_checkpoint = kDbfileNotSet;
    uint64_t sync_truncation = kDbfileNotSet;
    uint32_t capability_block[4] = {};
    uint32_t cipher_kind = 0;
    uint32_t file_counts[16] = {};
    uint64_t h9 = kDbfileNotSet;
    uint64_t h10 = kDbfileNotSet;
    uint64_t transfer_truncation2 = kDbfileNotSet;
    // The key check at 312 is computed for AES unless this is set.
    bool key_check_given = false;
    uint8_t key_check[16] = {};
};

// A header consistent with the layout: page size, checksum and cipher bits,
// the flags word, page word and version (41 unless given).
void dbfile_header_defaults(a_dbfile_header* header, const a_dbfile_layout& layout, uint32_t page_word,
                            uint16_t version = 41);

// ---- The format's primitives, written from its description ----

// The page checksum: register from all ones, eight shifts with 0x04C11DB7
// per byte before the byte enters the low bits, complemented at the end.
uint32_t dbfile_crc32(const uint8_t* bytes, size_t length);
// The page scramble's encrypting direction over n bytes with key m.
void dbfile_scramble(uint8_t* bytes, size_t n, uint32_t m);
// AES-128-CBC (OpenSSL) in place with the format's initialisation value.
[[nodiscard]] bool dbfile_aes_encrypt(const uint8_t key[16], uint32_t parameter, uint8_t* data, size_t length);

// ---- Pages ----

// Page 0: page_size bytes of the layout.
[[nodiscard]] bool dbfile_header_page(const a_dbfile_header& header, const a_dbfile_layout& layout, uint8_t* page);

// A data page in its logical form. The directory bytes go from byte 20 and
// are padded with zeros to where the type's directory ends (for index pages
// they include the 8 or 12 bytes of index header); the data area ends where
// the content ends; the free-space offset follows. Index pages that record
// their free-space offset get it at bytes 26-27 or in bits 19-30 of 24-27.
enum class e_dbfile_index_offset : uint8_t { none, word, field16 };
struct a_dbfile_page_plan {
    uint32_t page_word = 0;
    uint8_t byte4 = kDbfileTable;
    uint8_t byte5 = 0;
    uint16_t count = 0;
    uint32_t p1 = 0, p2 = 0;
    uint16_t p3 = 0;
    const uint8_t* directory = nullptr;
    size_t directory_length = 0;
    const uint8_t* data = nullptr;
    size_t data_length = 0;
    e_dbfile_index_offset index_offset = e_dbfile_index_offset::none;
};
// False when directory and data area do not fit the page together.
[[nodiscard]] bool dbfile_build_page(const a_dbfile_layout& layout, const a_dbfile_page_plan& plan, uint8_t* page);
// Where the type's directory ends and, given the free-space offset, its data
// area starts; false for a type without a data area.
[[nodiscard]] bool dbfile_data_area(uint8_t byte4, uint8_t byte5, uint16_t count, uint16_t free_offset,
                                    int64_t* directory_end, int64_t* data_start);
// A table page of rows: the row directory holds each row's offset from byte
// 20; the rows fill the data area in order.
[[nodiscard]] bool dbfile_table_page(const a_dbfile_layout& layout, uint32_t page_word, const uint8_t* const* rows,
                                     const size_t* row_lengths, uint16_t row_count, uint8_t* page);
// Page n of a transaction log: page word 0xD0000000 + n, the bytes in use
// (header included) in the free-space field.
[[nodiscard]] bool dbfile_log_page(const a_dbfile_layout& layout, uint32_t page_number, const uint8_t* payload,
                                   size_t length, uint8_t* page);
// A page of a write file's current-header chain: bytes 20-23 (1 on the
// chain's last page), 24-27 the page it leads to.
void dbfile_chain_page(const a_dbfile_layout& layout, uint32_t page_word, uint32_t value, uint32_t follow,
                       uint8_t* page);
// The page that holds the log name and the mirror log name (capability 0x40).
[[nodiscard]] bool dbfile_names_page(const a_dbfile_layout& layout, uint32_t page_word, const char* log_name,
                                     const char* mirror_name, uint8_t* page);

// A logical page as it lies on disk at page number n (n = 0: the header
// page, only checksummed).
[[nodiscard]] bool dbfile_disk_page(const a_dbfile_layout& layout, uint32_t page_number, const uint8_t* logical,
                                    uint8_t* disk);

// ---- Compressed pages ----

// The compression stream. Literal runs are keyed by a running key that
// starts each run at one more than the run before (173 first); copies come
// in three forms, chosen by length and distance.
class c_dbfile_stream : public c_utils_base {
public:
    explicit c_dbfile_stream(c_engine_buf* out) : out_(out) {}
    // One run of 1-63 literals, or with `to_end` a run that takes all the
    // remaining input (control byte 0): nothing may follow it.
    [[nodiscard]] bool literals(const uint8_t* bytes, size_t n, bool to_end = false);
    // Copies of their own form: short (length 3-10, distance - length 0-7),
    // near (length 3-514, distance 0-31) and far (length 3-34, distance
    // 0-511); false for values the form cannot hold.
    [[nodiscard]] bool short_copy(size_t length, size_t distance);
    [[nodiscard]] bool near_copy(size_t length, size_t distance);
    [[nodiscard]] bool far_copy(size_t length, size_t distance);
    // The bytes written so far and, for the in-place expansion, the least
    // distance from the page's start at which the stream may be placed.
    size_t output_length() const { return produced_; }
    size_t least_start() const { return least_start_; }

private:
    [[nodiscard]] bool copy_token(uint8_t first, const uint8_t* second, size_t length);
    void note_token(size_t token_bytes, size_t produced_after, bool copy);

    c_engine_buf* out_;
    size_t start_ = 0;  // out_'s size when the stream began
    bool started_ = false;
    uint8_t run_key_ = 173;
    size_t produced_ = 0;
    size_t least_start_ = 0;
};

// Compresses bytes with a greedy match search; false when memory is short.
[[nodiscard]] bool dbfile_compress(const uint8_t* bytes, size_t length, c_dbfile_stream* stream);
// The page moved into its compacted form: out gets the content with the
// data area following the directory (length given back); false when the
// page's count and offset do not fit.
[[nodiscard]] bool dbfile_compact(const a_dbfile_layout& layout, const uint8_t* page, uint8_t* out, size_t* length);
// A logical page's stored bytes in a compressed file: compacted and
// compressed, or whole when that is not shorter or cannot be expanded in
// place; with checksums the checksum of the stored bytes follows.
[[nodiscard]] bool dbfile_stored_page(const a_dbfile_layout& layout, const uint8_t* page, c_engine_buf* out);

// ---- Files ----

// A file image of the header page and pages 1..count (logical, page_size
// bytes each; a null page is an empty table page). Plain files: each page
// in its disk form at n x page size. Compressed files: page 0 whole, the
// position table, then each page's stored bytes (a null page stores none).
[[nodiscard]] bool dbfile_plain_image(const a_dbfile_header& header, const a_dbfile_layout& layout,
                                      const uint8_t* const* pages, uint32_t count, c_engine_buf* out);
[[nodiscard]] bool dbfile_compressed_image(const a_dbfile_header& header, const a_dbfile_layout& layout,
                                           const uint8_t* const* pages, uint32_t count, c_engine_buf* out);
// The empty table page the tools build for a page stored as nothing.
void dbfile_empty_page(const a_dbfile_layout& layout, uint32_t page_word, uint8_t* page);
// Writes an image to a file (created or truncated, mode 0644).
[[nodiscard]] bool dbfile_write(const char* path, const c_engine_buf& image);
// Sets the log start offset (182; also 38 up to version 20) in page 0 of an
// existing main database file of this layout, its checksum made again: 1
// written, 0 when the file is not one (left as it is), -1 when it could not
// be written.
int dbfile_set_log_start(const char* path, uint64_t start);

// ---- The newer layout (format versions 1000 and above) ----
// A page header of 24 bytes (page word, type, flags, count, free-space
// offset, P3, P1, P2, checksum), and page 0's fields at places of its own.

constexpr uint32_t kDbfileNewerHeaderSize = 24;
constexpr uint32_t kDbfileNewerCapChecksums = 0x800;  // a checksum at 20 of pages 1 and on
constexpr size_t kDbfileNewerNameBytes = 64;          // the log name at 256, with its NUL

struct a_dbfile_newer_header {
    uint32_t page_word = 0;
    uint32_t signature = kDbfileSignature;
    uint16_t version_word = 1003;  // bit 15: compressed
    uint16_t page_size_log2 = 12;
    uint32_t flags = 0;
    uint32_t log_end_page_word = kDbfileLogWord;
    uint16_t log_end_position = 0;
    uint16_t h3 = 0;
    uint16_t agent_value = 0;
    uint64_t log_start = 0;
    uint64_t transfer_truncation = kDbfileNotSet;
    uint64_t replication_truncation = kDbfileNotSet;
    uint64_t sync_truncation = kDbfileNotSet;
    uint64_t transfer_truncation2 = kDbfileNotSet;
    uint64_t last_checkpoint = kDbfileNotSet;
    uint64_t h9 = kDbfileNotSet, h10 = kDbfileNotSet;
    uint32_t h1 = 0, h2 = 0;
    uint32_t log_page_count = 0;   // capability 0x80
    uint32_t log_names_page = 0;   // capability 0x40
    uint32_t h4 = 0, h5 = 0;
    uint16_t h6 = 0, h7 = 0;
    uint32_t capabilities = 0;     // 0x40 names page, 0x80 page count, 0x100 not for tools, 0x800 checksums
    uint32_t file_entries[16] = {};
    // Without capability 0x40 (at most 64 bytes are written).
    char log_name[kDbfileNewerNameBytes + 1] = {};
};

// The page checksum: FNV-1a 32 over the page with its checksum field as
// zeros.
uint32_t dbfile_newer_checksum(const uint8_t* page, size_t page_size);
// Page 0 of the newer layout (page_size bytes; no checksum).
[[nodiscard]] bool dbfile_newer_header_page(const a_dbfile_newer_header& header, uint32_t page_size,
                                            uint8_t* page);
// A page of the newer layout: its header and `length` bytes of content after
// it; the checksum is stored later (dbfile_newer_disk_page).
[[nodiscard]] bool dbfile_newer_page(uint32_t page_size, uint32_t page_word, uint8_t byte4, uint16_t count,
                                     uint16_t free_offset, const uint8_t* content, size_t length, uint8_t* page);
// The page as it lies on disk: with checksums, pages 1 and on carry theirs.
void dbfile_newer_disk_page(uint32_t page_size, bool checksums, uint32_t page_number, uint8_t* page);

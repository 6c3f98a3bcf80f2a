// The two headers of the database-file format: the 20-byte page header that
// every page of a database file, transaction log or write file begins with,
// and the file header in page 0, read field by field (little-endian) as the
// tools see it. Reading a file header also checks it and settles what the
// page rules of db_page.h and db_compress.h need: page size, checksum,
// cipher. The page-access layer keeps that per open file.
#pragma once
#include <cstddef>
#include <cstdint>

class DbPageCipher;

// ---- Page header ----

constexpr uint32_t DbPageHeaderSize = 20;

enum DbPageType : uint8_t {
    DB_PAGE_FREE_LIST = 0,
    DB_PAGE_FILE_HEADER = 1,
    DB_PAGE_TABLE = 2,
    DB_PAGE_INDEX = 3,
    DB_PAGE_VALUE = 5,  // one 32-bit value at 20
};
// Index pages: byte 4 and byte 5 flags.
constexpr uint8_t DbIndexWideEntries = 0x20;  // byte 4: entries of 5 bytes instead of 4
constexpr uint8_t DbIndexCompact = 0x02;      // byte 5: compact entries

// Page words of page 0: the file's number in the set in bits 28-31.
constexpr uint32_t DbPageNumberMask = 0x0FFFFFFFu;
constexpr uint32_t DbFileNumberMask = 0xF0000000u;
constexpr uint32_t DbLogPageWord = 0xD0000000u;
constexpr uint32_t DbWriteFilePageWord = 0xE0000000u;

struct DbPageHeader {
    uint32_t page_word = 0;
    uint8_t type_flags = 0;  // byte 4: bits 0-2 the type
    uint8_t flags = 0;       // byte 5
    uint16_t count = 0;      // rows or entries
    uint16_t free_offset = 0;  // data pages: where the data area starts, from byte 20
    uint32_t p1 = 0;
    uint32_t p2 = 0;
    uint16_t p3 = 0;

    uint8_t type() const { return type_flags & 7; }
};

// False when the buffer is shorter than a page header.
[[nodiscard]] bool DbReadPageHeader(const uint8_t* page, size_t length, DbPageHeader* header);
[[nodiscard]] bool DbWritePageHeader(const DbPageHeader& header, uint8_t* page, size_t length);

// ---- File header ----

// Bytes read from the start of a file before its page size is known.
constexpr size_t DbFileHeaderReadSize = 1024;
// Every field lies before this; a shorter header is refused.
constexpr size_t DbFileHeaderFieldsEnd = 360;
constexpr uint32_t DbSignature = 0xda7aba5eu;
constexpr uint64_t DbOffsetNotSet = UINT64_MAX;
constexpr uint32_t DbLogNameMax = 40;
constexpr uint32_t DbPageSizeLog2Min = 9;    // 512
constexpr uint32_t DbPageSizeLog2Max = 16;   // 65536

// Version word: bits 0-14 the version, bit 15 a compressed file.
constexpr uint16_t DbVersionMask = 0x7FFF;
constexpr uint16_t DbCompressedBit = 0x8000;
constexpr uint16_t DbVersionMin = 10;
constexpr uint16_t DbVersionMax = 41;

// Capability bits (header offset 154).
constexpr uint32_t DbCapImplied25 = 0x20;          // implied for version 25
constexpr uint32_t DbCapLogNamesPage = 0x40;
constexpr uint32_t DbCapLogPageCount = 0x80;
constexpr uint32_t DbCapNotForTools = 0x100;
constexpr uint32_t DbCapAuditing = 0x200;
constexpr uint32_t DbCapBlock = 0x400;
// Capability block words 0 and 1.
constexpr uint32_t DbBlock0IndexOffset16 = 1u << 3;   // index free-space offset at bytes 26-27
constexpr uint32_t DbBlock0CipherKind = 1u << 6;
constexpr uint32_t DbBlock0FileCounts = 1u << 8;
constexpr uint32_t DbBlock0Values = 1u << 16;
constexpr uint32_t DbBlock1Checksums = 1u << 1;

constexpr uint32_t DbFlagEncrypted = 1;
constexpr uint32_t DbChecksumSize = 4;
// What the AES key check encrypts, under the flags word, into offset 312.
constexpr char DbKeyCheckMarker[] = "<<SQL Teralwyn>>";

struct DbFileHeader {
    DbPageHeader page;
    uint32_t signature = 0;
    uint16_t version = 0;     // 15 bits; a stored 50 reads as 1000
    uint8_t compressed = 0;
    uint8_t page_size_log2 = 0;
    uint32_t h1 = 0;
    uint32_t log_end_page_word = 0;
    uint16_t log_end_position = 0;
    uint32_t flags = 0;
    // Offset 46 holds one or the other, as capability 0x40 says.
    char log_name[DbLogNameMax + 1] = {};
    uint32_t log_names_page = 0;
    uint32_t file_entries[16] = {};  // bit 31 a flag, bits 0-30 a count
    uint32_t h2 = 0;
    uint32_t capabilities = 0;       // with 0x20 for version 25
    uint16_t h3 = 0;
    uint32_t h4 = 0;
    uint32_t h5 = 0;
    uint16_t h6 = 0;
    uint16_t h7 = 0;
    // Offsets that a version lacks read as DbOffsetNotSet, the agent value as 0.
    // Truncation offsets of the log-transfer agent, the message-based
    // replication agent and the synchronisation client.
    uint64_t transfer_truncation = DbOffsetNotSet;
    uint16_t agent_value = 0;        // kept with the log-transfer offset
    uint64_t log_start = 0;
    uint64_t replication_truncation = DbOffsetNotSet;
    uint32_t log_page_count = 0;     // 0 without capability 0x80
    uint64_t last_checkpoint = DbOffsetNotSet;
    uint64_t sync_truncation = DbOffsetNotSet;
    uint32_t capability_block[4] = {};  // zero without capability 0x400
    uint32_t cipher_kind = 0;
    uint32_t file_counts[16] = {};   // from 248 when the block asks, else the entries' counts
    uint8_t key_check[16] = {};
    uint64_t h9 = DbOffsetNotSet;
    uint64_t h10 = DbOffsetNotSet;
    uint64_t transfer_truncation2 = DbOffsetNotSet;  // the log-transfer agent's second
};

// What the page rules need of a file. The cipher belongs to the record:
// DbReleaseCipher destroys it. Zero-filled it describes no file.
struct DbPageFormat {
    uint32_t page_size = 0;
    uint32_t page_size_log2 = 0;
    uint32_t usable_page_size = 0;   // page size - 20, - 4 with checksums
    uint32_t checksum_size = 0;      // 0 or 4
    uint32_t flags = 0;              // header offset 42
    uint32_t capability_word0 = 0;
    uint32_t compressed = 0;
    uint32_t file_bits = 0;          // page 0's file number, in bits 28-31
    DbPageCipher* cipher = nullptr;  // null: plain, or encrypted and opened without a key
};

void DbReleaseCipher(DbPageFormat* format);

// The page words a file whose page 0 carries `page_word` is read with: the
// word itself and the log's as the alternative for a main or further
// database file, the word itself twice for a log or a write file.
// TOOL_ERR_UNKNOWN_PAGE_ZERO for any other word.
[[nodiscard]] int DbPageWordsOfFile(uint32_t page_word, uint32_t* expected, uint32_t* alternative);

// Checks page 0 and reads it into both records; 0 or a tool error code
// (tool_error_codes.h). The buffer is changed as reading old headers asks:
// a version of 50 becomes 1000 (bit 15 kept), and a version of 20 or lower
// gets its 32-bit log start copied into the 64-bit field. On
// TOOL_ERR_KEY_REQUIRED both records are filled and the format has no
// cipher. A format that already holds a cipher keeps it.
[[nodiscard]] int DbReadFileHeader(uint8_t* header, size_t length, uint32_t expected, uint32_t alternative,
                                   const char* key_text, DbFileHeader* fields, DbPageFormat* format);
// DbPageWordsOfFile on the header's own page word, then DbReadFileHeader.
[[nodiscard]] int DbCheckFileHeader(uint8_t* header, size_t length, const char* key_text, DbFileHeader* fields,
                                    DbPageFormat* format);

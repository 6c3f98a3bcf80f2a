// File headers as the writer writes them, read by the tools: each refusal
// and its code, every field and the versions that lack some, the rewrites
// of old headers in the buffer, and the cipher chosen (or not built).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/dbfile_fixture.h"
#include "tests/vostras/nth_alloc.h"
#include "vostras/db_cipher.h"
#include "vostras/db_header.h"
#include "vostras/tool_error_codes.h"

using namespace dbfile_fixture;

namespace {

// What the tools read of a file: its first 1024 bytes.
Bytes header_bytes(DbFile file) {
    // The file is taken by value, so the page added here does not reach the caller's copy.
    if (file.pages.empty()) file.pages.push_back({});
    Bytes image = plain_image(file);
    // The minimum keeps an image shorter than the read size at its own length; a plain resize
    // would pad it with zero bytes that no writer put there.
    image.resize(std::min<size_t>(image.size(), DbFileHeaderReadSize));
    return image;
}

// Outcome of one header check together with the bytes it ran on. It owns the cipher that the check
// may leave in the format: the destructor hands it back, also when an ASSERT leaves the test early
// or the file was refused and no cipher was built. Pass it by pointer, since a copy would name the
// same cipher and release it a second time.
struct Read {
    int code = 0;
    DbFileHeader fields;
    DbPageFormat format;
    Bytes buffer;
    ~Read() { DbReleaseCipher(&format); }
};

// Builds the header image into the result's own buffer and checks it there. The check may rewrite
// old headers in place, so tests look at the buffer afterwards to see what was written back.
void read(const DbFile& file, const char* key, Read* r) {
    r->buffer = header_bytes(file);
    r->code = DbCheckFileHeader(r->buffer.data(), r->buffer.size(), key, &r->fields, &r->format);
}

// 4096-byte pages with a checksum and the AES cipher: the tests below read it as checksum size 4
// and 4072 usable bytes, and it needs a key to open.
a_dbfile_layout aes_layout() { return make_layout(4096, true, e_dbfile_cipher::aes); }

}  // namespace

// Each row takes a well-formed file, changes its header and names the code that the check must
// then give. Rows with two reasons for refusal, such as a bad cipher kind and no key, pin down
// which reason is reported first.
TEST(FileHeader, Codes) {
    // One row: the damage is applied to the header before the image is built from it, and a null
    // key stands for a file opened without one.
    struct Case {
        const char* name;
        a_dbfile_layout layout;
        std::function<void(a_dbfile_header*)> damage;
        const char* key;
        int code;
    };
    const a_dbfile_layout plain = make_layout(4096, false, e_dbfile_cipher::none);
    const a_dbfile_layout aes = aes_layout();
    const auto none = [](a_dbfile_header*) {};
    // The version rows sit at the edges of the accepted range: 9 is refused and 10 read, 42 is
    // refused while 41 is read in the tests below. Page sizes are stored as powers of two, so 8
    // means 256 bytes and 17 means 131072, one too small and the other too large.
    const Case cases[] = {
        {"sound", plain, none, nullptr, TOOL_ERR_NONE},
        {"signature of the newer layout", plain, [](a_dbfile_header* h) { h->signature = 0xda7abd55u; }, nullptr,
         TOOL_ERR_NOT_DATABASE_FILE},
        {"write file without signature", plain,
         [](a_dbfile_header* h) { h->page_word = kDbfileWriteWord; h->signature = 0; }, nullptr, TOOL_ERR_NONE},
        {"log without signature", plain, [](a_dbfile_header* h) { h->page_word = kDbfileLogWord; h->signature = 0; },
         nullptr, TOOL_ERR_NOT_DATABASE_FILE},
        {"page word with a page number", plain, [](a_dbfile_header* h) { h->page_word = 1; }, nullptr,
         TOOL_ERR_UNKNOWN_PAGE_ZERO},
        {"page word of file 15", plain, [](a_dbfile_header* h) { h->page_word = 0xF0000000u; }, nullptr,
         TOOL_ERR_UNKNOWN_PAGE_ZERO},
        {"log page word with a page number", plain, [](a_dbfile_header* h) { h->page_word = 0xD0000001u; }, nullptr,
         TOOL_ERR_UNKNOWN_PAGE_ZERO},
        {"version 9", plain, [](a_dbfile_header* h) { h->version_word = 9; }, nullptr, TOOL_ERR_VERSION_UNSUPPORTED},
        {"version 10", plain, [](a_dbfile_header* h) { h->version_word = 10; }, nullptr, TOOL_ERR_NONE},
        {"version 42", plain, [](a_dbfile_header* h) { h->version_word = 42; }, nullptr, TOOL_ERR_VERSION_UNSUPPORTED},
        {"version 50", plain, [](a_dbfile_header* h) { h->version_word = 50; }, nullptr, TOOL_ERR_VERSION_UNSUPPORTED},
        {"version 1000", plain, [](a_dbfile_header* h) { h->version_word = 1000; }, nullptr,
         TOOL_ERR_VERSION_UNSUPPORTED},
        {"page size 256", plain, [](a_dbfile_header* h) { h->page_size_log2 = 8; }, nullptr,
         TOOL_ERR_PAGE_SIZE_UNSUPPORTED},
        {"page size 2^17", plain, [](a_dbfile_header* h) { h->page_size_log2 = 17; }, nullptr,
         TOOL_ERR_PAGE_SIZE_UNSUPPORTED},
        {"aes", aes, none, kKey, TOOL_ERR_NONE},
        {"aes without key", aes, none, nullptr, TOOL_ERR_KEY_REQUIRED},
        {"aes with an empty key", aes, none, "", TOOL_ERR_KEY_REQUIRED},
        {"aes with a wrong key", aes, none, "not the key", TOOL_ERR_WRONG_KEY},
        {"wrong key check", aes,
         [](a_dbfile_header* h) { h->key_check_given = true; memset(h->key_check, 0x5A, 16); }, kKey,
         TOOL_ERR_WRONG_KEY},
        {"cipher kind 2", aes, [](a_dbfile_header* h) { h->cipher_kind = 2; }, kKey, TOOL_ERR_CIPHER_UNSUPPORTED},
        {"cipher kind 3", aes, [](a_dbfile_header* h) { h->cipher_kind = 3; }, kKey, TOOL_ERR_CIPHER_UNSUPPORTED},
        // The key is asked for before kinds 2 and 3 are refused, after those above 3.
        {"cipher kind 2 without key", aes, [](a_dbfile_header* h) { h->cipher_kind = 2; }, nullptr,
         TOOL_ERR_KEY_REQUIRED},
        {"cipher kind 4 without key", aes, [](a_dbfile_header* h) { h->cipher_kind = 4; }, nullptr,
         TOOL_ERR_CIPHER_UNSUPPORTED},
        {"cipher kind all ones", aes, [](a_dbfile_header* h) { h->cipher_kind = 0xFFFFFFFFu; }, kKey,
         TOOL_ERR_CIPHER_UNSUPPORTED},
        // The kind only counts with the capability block's bit 6.
        {"cipher kind 2 without its bit", aes,
         [](a_dbfile_header* h) { h->cipher_kind = 2; h->capability_block[0] &= ~kDbfileBlock0CipherKind; }, nullptr,
         TOOL_ERR_NONE},
    };
    for (const Case& c : cases) {
        // A fresh file for each row, so the damage of one row cannot reach the next.
        DbFile file = make_file(c.layout, 0);
        c.damage(&file.header);
        Read r;
        read(file, c.key, &r);
        EXPECT_EQ(r.code, c.code) << c.name;
        // A plain file reads without a cipher, so one is demanded only where the header's flags
        // say the file is encrypted.
        if (c.code == TOOL_ERR_NONE && (r.fields.flags & DbFlagEncrypted)) {
            EXPECT_NE(r.format.cipher, nullptr) << c.name;
        }
        // A cipher made from the wrong key must not stay in the format, where a later check would
        // keep it and skip the key.
        if (c.code == TOOL_ERR_WRONG_KEY) {
            EXPECT_EQ(r.format.cipher, nullptr) << c.name;
        }
    }
}

TEST(FileHeader, ShortHeaderAndExpectedWords) {
    const DbFile file = make_file(make_layout(512, false, e_dbfile_cipher::none), 0);
    Bytes b = header_bytes(file);
    // Plain locals will do here instead of Read, because this layout has no cipher to release.
    DbFileHeader fields;
    DbPageFormat format;
    // The length is passed apart from the data: one byte short of the last field's end is refused,
    // and exactly that end is enough.
    EXPECT_EQ(DbCheckFileHeader(b.data(), DbFileHeaderFieldsEnd - 1, nullptr, &fields, &format),
              TOOL_ERR_NOT_DATABASE_FILE);
    EXPECT_EQ(DbCheckFileHeader(b.data(), DbFileHeaderFieldsEnd, nullptr, &fields, &format), TOOL_ERR_NONE);
    // A main database file where a log is expected.
    EXPECT_EQ(DbReadFileHeader(b.data(), b.size(), DbLogPageWord, DbWriteFilePageWord, nullptr, &fields, &format),
              TOOL_ERR_NOT_DATABASE_FILE);
    // The file's page word is 0. It fails the expected log word but equals the alternative, and
    // matching either of the two is enough.
    EXPECT_EQ(DbReadFileHeader(b.data(), b.size(), DbLogPageWord, 0, nullptr, &fields, &format), TOOL_ERR_NONE);
}

TEST(FileHeader, PageWordsOfFiles) {
    struct Case {
        uint32_t word;
        int code;
        uint32_t expected, alternative;
    };
    // The top four bits of a page word give the file and the lower 28 the page, so 0x30000000 is
    // page 0 of file 3. An ordinary file expects its own word and allows the log's as the
    // alternative; the log and the write file allow only themselves. File 15, or a page number
    // other than 0, is refused.
    const Case cases[] = {
        {0, TOOL_ERR_NONE, 0, DbLogPageWord},
        {0x30000000u, TOOL_ERR_NONE, 0x30000000u, DbLogPageWord},
        {0xC0000000u, TOOL_ERR_NONE, 0xC0000000u, DbLogPageWord},
        {DbLogPageWord, TOOL_ERR_NONE, DbLogPageWord, DbLogPageWord},
        {DbWriteFilePageWord, TOOL_ERR_NONE, DbWriteFilePageWord, DbWriteFilePageWord},
        {0xF0000000u, TOOL_ERR_UNKNOWN_PAGE_ZERO, 0, 0},
        {0x00000001u, TOOL_ERR_UNKNOWN_PAGE_ZERO, 0, 0},
        {0xE0000002u, TOOL_ERR_UNKNOWN_PAGE_ZERO, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t expected = 0, alternative = 0;
        EXPECT_EQ(DbPageWordsOfFile(c.word, &expected, &alternative), c.code) << std::hex << c.word;
        // The words are compared only on success, so the zeros in the refused rows are fillers and
        // promise nothing about the outputs.
        if (c.code == TOOL_ERR_NONE) {
            EXPECT_EQ(expected, c.expected);
            EXPECT_EQ(alternative, c.alternative);
        }
    }
}

// Fields get values that differ from one another, so one read from another's place shows up as a
// mismatch.
TEST(FileHeader, EveryField) {
    const a_dbfile_layout layout = make_layout(8192, true, e_dbfile_cipher::scramble);
    // File 2 at version 41, the newest one read, so that no field is dropped for the version's
    // sake.
    DbFile file = make_file(layout, 0x20000000u, 41);
    a_dbfile_header& h = file.header;
    h.p1 = 0x11111111;
    h.p2 = 0x22222222;
    h.p3 = 0x3333;
    h.h1 = 0xA1A1A1A1;
    h.log_end_page_word = 0xD0000123;
    h.log_end_position = 0x1F4;
    h.log_names_page = 77;
    // Odd entries carry the top bit and even ones do not: entry 2 is 2001, entry 3 is 0x80000000 |
    // 3001 = 0x80000BB9. Both forms must come back unchanged.
    for (uint32_t i = 0; i < 16; ++i) h.file_entries[i] = (i % 2 ? 0x80000000u : 0) | (i * 1000 + 1);
    h.h2 = 0xA2A2A2A2;
    // The bits are added to those the layout set, not put in their place. Without its bit the log
    // page count would read as 0, whatever is stored.
    h.capabilities |= kDbfileCapLogNamesPage | kDbfileCapLogPageCount | 0x200;
    h.h3 = 0xA3A3;
    h.h4 = 0xA4A4A4A4;
    h.h5 = 0xA5A5A5A5;
    h.h6 = 0xA6A6;
    h.h7 = 0xA7A7;
    h.transfer_truncation = 0x1000000000001ull;
    h.agent_value = 0xBEEF;
    h.log_start = 0x30000;
    h.replication_truncation = 0x2000000000002ull;
    h.log_page_count = 4242;
    h.last_checkpoint = 0x3000000000003ull;
    h.sync_truncation = 0x4000000000004ull;
    // Word 0 is extended to keep the layout's bits. Word 1 is left alone because it holds the
    // checksum bit, on which the checksum size expected below depends.
    h.capability_block[0] |= kDbfileBlock0FileCounts | kDbfileBlock0Values | kDbfileBlock0IndexOffset16;
    h.capability_block[2] = 0xB2B2B2B2;
    h.capability_block[3] = 0xB3B3B3B3;
    // Counts from 0x10000 up do not fit in 16 bits, so a reader that cut them short would be
    // noticed.
    for (uint32_t i = 0; i < 16; ++i) h.file_counts[i] = 0x10000 + i;
    h.h9 = 0x9999999999ull;
    h.h10 = 0x1010101010ull;
    h.transfer_truncation2 = 0x5000000000005ull;
    Read r;
    read(file, nullptr, &r);
    ASSERT_EQ(r.code, TOOL_ERR_NONE);
    const DbFileHeader& f = r.fields;
    EXPECT_EQ(f.page.page_word, 0x20000000u);
    EXPECT_EQ(f.page.type(), DB_PAGE_FILE_HEADER);
    EXPECT_EQ(f.page.p1, h.p1);
    EXPECT_EQ(f.page.p2, h.p2);
    EXPECT_EQ(f.page.p3, h.p3);
    EXPECT_EQ(f.signature, DbSignature);
    EXPECT_EQ(f.version, 41);
    EXPECT_EQ(f.compressed, 0);
    // The size is stored as its logarithm: 2^13 = 8192.
    EXPECT_EQ(f.page_size_log2, 13);
    EXPECT_EQ(f.h1, h.h1);
    EXPECT_EQ(f.log_end_page_word, h.log_end_page_word);
    EXPECT_EQ(f.log_end_position, h.log_end_position);
    EXPECT_EQ(f.flags, layout.flags_word);
    EXPECT_EQ(f.log_names_page, 77u);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(f.file_entries[i], h.file_entries[i]);
        EXPECT_EQ(f.file_counts[i], h.file_counts[i]);
    }
    EXPECT_EQ(f.h2, h.h2);
    EXPECT_EQ(f.capabilities, h.capabilities);
    EXPECT_EQ(f.h3, h.h3);
    EXPECT_EQ(f.h4, h.h4);
    EXPECT_EQ(f.h5, h.h5);
    EXPECT_EQ(f.h6, h.h6);
    EXPECT_EQ(f.h7, h.h7);
    EXPECT_EQ(f.transfer_truncation, h.transfer_truncation);
    EXPECT_EQ(f.agent_value, h.agent_value);
    EXPECT_EQ(f.log_start, h.log_start);
    EXPECT_EQ(f.replication_truncation, h.replication_truncation);
    EXPECT_EQ(f.log_page_count, 4242u);
    EXPECT_EQ(f.last_checkpoint, h.last_checkpoint);
    EXPECT_EQ(f.sync_truncation, h.sync_truncation);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.capability_block[i], h.capability_block[i]);
    // Kind 0 is the scramble cipher, which is why this encrypted file opens with a null key.
    EXPECT_EQ(f.cipher_kind, 0u);
    EXPECT_EQ(f.h9, h.h9);
    EXPECT_EQ(f.h10, h.h10);
    EXPECT_EQ(f.transfer_truncation2, h.transfer_truncation2);

    const DbPageFormat& p = r.format;
    EXPECT_EQ(p.page_size, 8192u);
    EXPECT_EQ(p.page_size_log2, 13u);
    EXPECT_EQ(p.checksum_size, 4u);
    // 24 bytes of the page are not usable, which leaves 8168 of 8192.
    EXPECT_EQ(p.usable_page_size, 8192u - 24);
    EXPECT_EQ(p.capability_word0, h.capability_block[0]);
    EXPECT_EQ(p.file_bits, 0x20000000u);
    // Must stop the test on null, since the next line goes through the pointer.
    ASSERT_NE(p.cipher, nullptr);
    EXPECT_EQ(p.cipher->kind(), DB_CIPHER_SCRAMBLE);
}

// Fields a version lacks read as not set (or 0), whatever the bytes hold;
// the blocks and counts follow their capability bits.
TEST(FileHeader, FieldsByVersionAndCapability) {
    struct Case {
        uint16_t version;
        uint32_t capabilities;
        uint32_t block0;
    };
    // Versions are paired around the points where the reading changes: 20 and 21 for the log
    // start, 31 and 32, 37 and 38, 40 and 41 for the later fields. Version 25 stands apart because
    // the reader adds a capability bit to it. Rows with a block 0 value also carry capability
    // 0x400, without which the block reads as 0.
    const Case cases[] = {{20, 0, 0}, {21, 0, 0}, {25, 0, 0}, {31, 0, 0}, {32, 0x400, 0}, {37, 0x80, 0},
                          {38, 0x400, 0x100}, {40, 0, 0}, {41, 0x400, 0x10000}};
    const a_dbfile_layout layout = make_layout(4096, false, e_dbfile_cipher::none);
    for (const Case& c : cases) {
        DbFile file = make_file(layout, 0, c.version);
        a_dbfile_header& h = file.header;
        // Both log starts are filled with different values, so the result tells which of the two
        // was used.
        h.log_start32 = 0x12345;
        h.log_start = 0x777777777ull;
        h.transfer_truncation = 1;
        h.agent_value = 2;
        h.replication_truncation = 3;
        h.last_checkpoint = 4;
        h.sync_truncation = 5;
        h.log_page_count = 6;
        // Assigned, not added to, so that the row alone decides which optional parts count as
        // present.
        h.capabilities = c.capabilities;
        h.capability_block[0] = c.block0;
        h.capability_block[1] = 0x40;  // not the checksum bit
        for (uint32_t i = 0; i < 16; ++i) {
            h.file_entries[i] = 0x80000000u | i;
            h.file_counts[i] = 100 + i;
        }
        h.h9 = h.h10 = h.transfer_truncation2 = 9;
        Read r;
        read(file, nullptr, &r);
        ASSERT_EQ(r.code, TOOL_ERR_NONE) << c.version;
        const DbFileHeader& f = r.fields;
        // The value expected of an offset field: the stored one where the version or capability
        // has it, otherwise the marker for not set.
        const auto unset = [](bool present, uint64_t v) { return present ? v : DbOffsetNotSet; };
        EXPECT_EQ(f.transfer_truncation, unset(c.version >= 32, 1)) << c.version;
        // Unlike the offsets around it, this field reads as 0 when the version lacks it.
        EXPECT_EQ(f.agent_value, c.version >= 32 ? 2 : 0) << c.version;
        EXPECT_EQ(f.replication_truncation, unset(c.version >= 32, 3)) << c.version;
        EXPECT_EQ(f.last_checkpoint, unset(c.version > 37, 4)) << c.version;
        EXPECT_EQ(f.sync_truncation, unset(c.version > 40, 5)) << c.version;
        // This one follows capability 0x80 and not the version: the row for 37 has it, the row for
        // 41 does not.
        EXPECT_EQ(f.log_page_count, (c.capabilities & 0x80) ? 6u : 0u) << c.version;
        EXPECT_EQ(f.capabilities, c.capabilities | (c.version == 25 ? 0x20u : 0u)) << c.version;
        EXPECT_EQ(f.capability_block[1], (c.capabilities & 0x400) ? 0x40u : 0u) << c.version;
        // Without bit 0x100 the count comes from the file entry less its top bit: entry 5 holds
        // 0x80000005 and gives 5, where the stored count would give 105.
        EXPECT_EQ(f.file_counts[5], (c.block0 & 0x100) ? 105u : 5u) << c.version;
        EXPECT_EQ(f.h9, unset(c.block0 & 0x10000, 9)) << c.version;
        EXPECT_EQ(r.format.checksum_size, 0u);
        // Old files keep their log start at 38; the 64-bit field is made from it.
        const uint64_t start = c.version <= 20 ? 0x12345 : 0x777777777ull;
        EXPECT_EQ(f.log_start, start) << c.version;
        // The buffer must hold the same start as the fields, low half at 182 and high half at 186.
        // For 0x777777777 these are 0x77777777 and 7; for version 20 they are 0x12345 and 0,
        // written there by the check.
        EXPECT_EQ(get_u32(r.buffer, 182) | (uint64_t)get_u32(r.buffer, 186) << 32, start) << c.version;
    }
}

// A version of 50 is read as 1000, written back with the compressed bit kept.
TEST(FileHeader, VersionFiftyReadsAsThousand) {
    // The top bit of the version word marks compression and the rest is the version. With it set,
    // 50 is stored as 0x8032 and must come back as 0x83E8, which is 1000 with the bit still on.
    for (uint16_t bit : {0, 0x8000}) {
        DbFile file = make_file(make_layout(4096, false, e_dbfile_cipher::none), 0);
        file.header.version_word = (uint16_t)(50 | bit);
        Read r;
        read(file, nullptr, &r);
        EXPECT_EQ(r.code, TOOL_ERR_VERSION_UNSUPPORTED);
        // The rewrite is in the buffer even though the version is refused.
        EXPECT_EQ(get_u16(r.buffer, 24), 1000 | bit);
    }
    DbFile compressed = make_file(make_layout(4096, false, e_dbfile_cipher::none), 0);
    // The bit must be split off before the range check, or 0x8029 would be refused as too high
    // instead of read as version 41.
    compressed.header.version_word = 41 | 0x8000;
    Read r;
    read(compressed, nullptr, &r);
    EXPECT_EQ(r.code, TOOL_ERR_NONE);
    EXPECT_EQ(r.fields.version, 41);
    EXPECT_EQ(r.format.compressed, 1u);
}

TEST(FileHeader, LogName) {
    const a_dbfile_layout layout = make_layout(4096, false, e_dbfile_cipher::none);
    struct Case {
        std::string stored;
        uint32_t entry0;
        std::string read;
    };
    // The longest name that is read back whole; it leaves no room in its 40 bytes for a
    // terminator.
    const std::string forty(40, 'n');
    const Case cases[] = {
        {"db.log", 0, "db.log"},
        {"", 0, ""},
        {forty, 0, forty},
        // The 41st byte is the first entry's: a name never runs into it.
        {forty, 0x41424344u, forty},
        {forty + "x", 0, forty},
    };
    for (const Case& c : cases) {
        DbFile file = make_file(layout, 0);
        // With an entry of 0 a name that ran on would stop there by luck. 0x41424344 has no zero
        // byte, so running on would add letters to the name.
        file.header.file_entries[0] = c.entry0;
        strncpy(file.header.log_name, c.stored.c_str(), sizeof file.header.log_name - 1);
        Read r;
        read(file, nullptr, &r);
        ASSERT_EQ(r.code, TOOL_ERR_NONE);
        // The string is built up to the first zero byte, so this also relies on the reader ending
        // the name itself.
        EXPECT_EQ(std::string(r.fields.log_name), c.read) << c.stored;
    }
}

// Opened without the key, the header is still read: a caller that accepts
// such files sees everything but a cipher.
TEST(FileHeader, KeyRequiredStillDescribesTheFile) {
    Read r;
    read(make_file(aes_layout(), 0), nullptr, &r);
    ASSERT_EQ(r.code, TOOL_ERR_KEY_REQUIRED);
    EXPECT_EQ(r.format.cipher, nullptr);
    EXPECT_EQ(r.format.page_size, 4096u);
    EXPECT_EQ(r.format.checksum_size, 4u);
    EXPECT_EQ(r.format.usable_page_size, 4072u);
    // Kind 1 is AES; the caller can learn which cipher is wanted before it has a key.
    EXPECT_EQ(r.fields.cipher_kind, 1u);
}

TEST(FileHeader, KeepsAnExistingCipher) {
    Read r;
    read(make_file(aes_layout(), 0), kKey, &r);
    ASSERT_EQ(r.code, TOOL_ERR_NONE);
    DbPageCipher* cipher = r.format.cipher;
    DbFileHeader again;
    // With an empty format this key would give the wrong key code. Here the format already holds a
    // cipher, so the check succeeds and leaves that one in place, still owned by the first result.
    EXPECT_EQ(DbCheckFileHeader(r.buffer.data(), r.buffer.size(), "wrong", &again, &r.format), TOOL_ERR_NONE);
    EXPECT_EQ(r.format.cipher, cipher);
}

// Each allocation of a cipher failing in turn gives its code and leaves
// nothing (the leak check sees the rest).
TEST(FileHeader, CipherWithoutMemory) {
    // A layout and the number of allocations that building its cipher takes. The number must be
    // changed along with the way the cipher is built.
    struct Case {
        a_dbfile_layout layout;
        int allocations;
    };
    for (const Case& c : {Case{aes_layout(), 3}, Case{make_layout(4096, false, e_dbfile_cipher::scramble), 1}}) {
        const Bytes bytes = header_bytes(make_file(c.layout, 0));
        // Runs one step past the count: for AES, 1 to 3 must fail and 4 must succeed, which shows
        // that no further allocation was left out of the number.
        for (int fail = 1; fail <= c.allocations + 1; ++fail) {
            // A new copy for each turn, as the check may write to its buffer, and a new format, as
            // a cipher kept from an earlier turn would mean that nothing is built.
            Bytes b = bytes;
            DbFileHeader fields;
            DbPageFormat format;
            int code = 0;
            {
                // The failing allocation is armed only around the check. The copy above and the
                // expectations below allocate too and would otherwise be counted or hit.
                vostras_test::NthAllocation nth(fail);
                code = DbCheckFileHeader(b.data(), b.size(), kKey, &fields, &format);
            }
            EXPECT_EQ(code, fail <= c.allocations ? TOOL_ERR_CIPHER_NOT_BUILT : TOOL_ERR_NONE) << fail;
            EXPECT_EQ(format.cipher != nullptr, code == TOOL_ERR_NONE);
            // Called after failed turns as well, where the format holds no cipher.
            DbReleaseCipher(&format);
        }
    }
}

// Pages between disk and memory: the writer's disk bytes of every type of
// page, in each layout (page sizes, checksums on and off, plain, scramble,
// AES), read by the tools give the writer's logical page, and the tools'
// write of the logical page gives the writer's disk bytes. Then the rules
// one at a time: where the checksum and the exchanged bytes lie, the pages
// the checksum skips, strict and tolerant reads, encrypted pages without a
// key, and the structure checks of each page type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/dbfile_fixture.h"
#include "vostras/db_cipher.h"
#include "vostras/db_crc.h"
#include "vostras/db_page.h"
#include "vostras/tool_error_codes.h"

using namespace dbfile_fixture;

namespace {

// The tools' reading of the writer's header for a file of the layout.
class Opened {
public:
    explicit Opened(const a_dbfile_layout& layout, uint32_t page_word = 0, uint32_t block0 = 0) {
        DbFile file = make_file(layout, page_word);
        if (block0) {
            file.header.capabilities |= kDbfileCapBlock;
            file.header.capability_block[0] |= block0;
        }
        file.pages.push_back({});
        Bytes header = plain_image(file);
        header.resize(1024);
        DbFileHeader fields;
        code_ = DbCheckFileHeader(header.data(), header.size(), kKey, &fields, &format_);
    }
    ~Opened() { DbReleaseCipher(&format_); }
    int code() const { return code_; }
    const DbPageFormat& format() const { return format_; }

private:
    int code_ = 0;
    DbPageFormat format_;
};

// The notes raised while it lives.
class Notes {
public:
    Notes() {
        seen().clear();
        DbSetNoteHook([](int severity, DbNote note, uint32_t first, uint32_t second) {
            EXPECT_EQ(severity, DbNoteSeverity);
            seen().push_back({note, first, second});
        });
    }
    ~Notes() { DbSetNoteHook(nullptr); }
    struct Note {
        DbNote note;
        uint32_t first, second;
    };
    static std::vector<Note>& seen() {
        static std::vector<Note> notes;
        return notes;
    }
    size_t count(DbNote note) const {
        size_t n = 0;
        for (const Note& s : seen()) n += s.note == note;
        return n;
    }
};

bool same_content(const Bytes& a, const Bytes& b, const DbPageFormat& format) {
    const size_t n = format.page_size - format.checksum_size;
    return a.size() >= n && b.size() >= n && std::equal(a.begin(), a.begin() + n, b.begin());
}

std::string describe(const a_dbfile_layout& layout, const std::string& page) {
    return std::to_string(layout.page_size) + (layout.checksums ? " checksums " : " ") + cipher_name(layout.cipher) +
           " " + page;
}

}  // namespace

TEST(PageDisk, WriterAndToolsAgreeOnEveryPage) {
    const uint32_t number = 9;
    for (uint32_t size : {512u, 4096u, 65536u}) {
        for (bool checksums : {false, true}) {
            for (e_dbfile_cipher cipher : {e_dbfile_cipher::none, e_dbfile_cipher::scramble, e_dbfile_cipher::aes}) {
                for (bool offset16 : {false, true}) {
                    const a_dbfile_layout layout = make_layout(size, checksums, cipher);
                    Opened opened(layout, 0x20000000u, offset16 ? kDbfileBlock0IndexOffset16 : 0);
                    ASSERT_EQ(opened.code(), TOOL_ERR_NONE);
                    for (const SamplePage& p : sample_pages(layout, 0x20000000u, number, offset16)) {
                        const Bytes disk = disk_page(layout, number, p.logical);
                        Bytes read = disk;
                        EXPECT_TRUE(DbFinishPageRead(opened.format(), read.data(), number, true, false))
                            << describe(layout, p.name);
                        EXPECT_TRUE(same_content(read, p.logical, opened.format())) << describe(layout, p.name);
                        Bytes written = p.logical;
                        EXPECT_TRUE(DbPreparePageWrite(opened.format(), written.data(), number, true))
                            << describe(layout, p.name);
                        EXPECT_EQ(written, disk) << describe(layout, p.name);
                    }
                }
            }
        }
    }
}

// Logs and write files: pages of their own kinds, through the same rules.
TEST(PageDisk, LogAndWriteFilePages) {
    for (e_dbfile_cipher cipher : {e_dbfile_cipher::none, e_dbfile_cipher::aes}) {
        const a_dbfile_layout layout = make_layout(2048, true, cipher);
        struct Case {
            const char* name;
            uint32_t file_word;
            uint32_t number;
            Bytes logical;
        };
        const Case cases[] = {
            {"log page", kDbfileLogWord, 5, log_page(layout, 5, noise(300, 1))},
            {"empty log page", kDbfileLogWord, 6, log_page(layout, 6, {})},
            {"chain page", kDbfileWriteWord, 1, chain_page(layout, 0x20000001u, 0, 3)},
            {"last chain page", kDbfileWriteWord, 3, chain_page(layout, 0x20000003u, 1, 44)},
            {"names page", 0, 2, names_page(layout, 2, "/db/x.log", "/mirror/x.mlg")},
        };
        for (const Case& c : cases) {
            Opened opened(layout, c.file_word);
            ASSERT_EQ(opened.code(), TOOL_ERR_NONE) << c.name;
            Bytes read = disk_page(layout, c.number, c.logical);
            EXPECT_TRUE(DbFinishPageRead(opened.format(), read.data(), c.number, true, false)) << c.name;
            EXPECT_TRUE(same_content(read, c.logical, opened.format())) << c.name;
        }
    }
}

// 4096 bytes with a checksum: the checksum covers 0-4091 and lies in
// 4092-4095; bytes 0-5 trade places with 4086-4091.
TEST(PageDisk, WhereTheChecksumAndTheExchangeLie) {
    const a_dbfile_layout layout = make_layout(4096, true, e_dbfile_cipher::none);
    Opened opened(layout);
    Bytes logical = noise(4096, 8);
    Bytes disk = logical;
    ASSERT_TRUE(DbPreparePageWrite(opened.format(), disk.data(), 3, false));
    EXPECT_TRUE(std::equal(disk.begin(), disk.begin() + 6, logical.begin() + 4086));
    EXPECT_TRUE(std::equal(disk.begin() + 4086, disk.begin() + 4092, logical.begin()));
    EXPECT_TRUE(std::equal(disk.begin() + 6, disk.begin() + 4086, logical.begin() + 6));
    EXPECT_EQ(get_u32(disk, 4092), ComputeCrc32(disk.data(), 4092));
    // Without checksums the last six bytes are the ones exchanged.
    Opened plain(make_layout(4096, false, e_dbfile_cipher::none));
    disk = logical;
    ASSERT_TRUE(DbPreparePageWrite(plain.format(), disk.data(), 3, false));
    EXPECT_TRUE(std::equal(disk.begin(), disk.begin() + 6, logical.begin() + 4090));
    // Page 0 keeps its bytes; only its checksum is stored.
    disk = logical;
    ASSERT_TRUE(DbPreparePageWrite(opened.format(), disk.data(), 0, false));
    EXPECT_TRUE(std::equal(disk.begin(), disk.begin() + 4092, logical.begin()));
}

TEST(PageDisk, ChecksumFailureStrictAndTolerant) {
    const a_dbfile_layout layout = make_layout(1024, true, e_dbfile_cipher::scramble);
    Opened opened(layout);
    const Bytes logical = sample_pages(layout, 0, 7)[1].logical;
    Bytes disk = disk_page(layout, 7, logical);
    disk[500] ^= 0x40;
    {
        Notes notes;
        Bytes strict = disk;
        EXPECT_FALSE(DbFinishPageRead(opened.format(), strict.data(), 7, true, false));
        EXPECT_EQ(strict, disk);  // stopped before anything was undone
        ASSERT_EQ(notes.count(DB_NOTE_CHECKSUM_FAILURE), 1u);
        EXPECT_EQ(Notes::seen()[0].first, 7u);
    }
    Bytes tolerant = disk;
    EXPECT_FALSE(DbFinishPageRead(opened.format(), tolerant.data(), 7, true, true));
    // Carried on: the page is decoded, one byte (spread by the scramble) off.
    size_t differences = 0;
    for (size_t i = 0; i < 1020; ++i) differences += tolerant[i] != logical[i];
    EXPECT_EQ(differences, 1u);
}

// Page 0 is never checked; page 4 of a plain file is skipped when its first
// stored word has a clear top nibble.
TEST(PageDisk, PagesTheChecksumSkips) {
    struct Case {
        const char* name;
        e_dbfile_cipher cipher;
        uint32_t file_bits;
        uint32_t page;
        bool sound;
    };
    const Case cases[] = {
        {"page 0", e_dbfile_cipher::none, 0, 0, true},
        {"page 4 of a main file", e_dbfile_cipher::none, 0, 4, true},
        {"page 4 of a further file", e_dbfile_cipher::none, 0x30000000u, 4, false},
        {"page 4 encrypted", e_dbfile_cipher::scramble, 0, 4, false},
        {"page 5", e_dbfile_cipher::none, 0, 5, false},
    };
    for (const Case& c : cases) {
        const a_dbfile_layout layout = make_layout(1024, true, c.cipher);
        Opened opened(layout);
        // A value page's stored first word is its last content bytes (zero)
        // unless the exchange brought the file bits there: use a page that
        // ends in its page word.
        Bytes logical = value_page(layout, c.file_bits | c.page, 1);
        put_u32(&logical, 1020 - 6, c.file_bits | c.page);
        Bytes disk = disk_page(layout, c.page, logical);
        if (c.page == 0) disk = header_page(make_file(layout, 0).header, layout);
        disk[600] ^= 1;
        EXPECT_EQ(DbFinishPageRead(opened.format(), disk.data(), c.page, false, false), c.sound) << c.name;
    }
}

TEST(PageDisk, EncryptedPageWithoutKey) {
    const a_dbfile_layout layout = make_layout(1024, false, e_dbfile_cipher::aes);
    DbFile file = make_file(layout, 0);
    Bytes header = header_page(file.header, layout);
    DbFileHeader fields;
    DbPageFormat format;
    ASSERT_EQ(DbCheckFileHeader(header.data(), header.size(), nullptr, &fields, &format), TOOL_ERR_KEY_REQUIRED);
    const Bytes logical = sample_pages(layout, 0, 2)[0].logical;
    Notes notes;
    Bytes disk = disk_page(layout, 2, logical);
    EXPECT_FALSE(DbFinishPageRead(format, disk.data(), 2, true, true));
    EXPECT_EQ(notes.count(DB_NOTE_READ_WITHOUT_KEY), 1u);
    Bytes page = logical;
    EXPECT_FALSE(DbPreparePageWrite(format, page.data(), 2, false));
    EXPECT_EQ(page, logical);  // never written in the clear
    EXPECT_EQ(notes.count(DB_NOTE_WRITE_WITHOUT_KEY), 1u);
}

TEST(PageValidation, DataPages) {
    const a_dbfile_layout layout = make_layout(1024, false, e_dbfile_cipher::none);
    Opened opened(layout);
    const DbPageFormat& f = opened.format();
    const auto samples = sample_pages(layout, 0, 3);
    const Bytes& free_list = samples[0].logical;
    const Bytes& table = samples[1].logical;
    const uint16_t usable = (uint16_t)f.usable_page_size;
    struct Case {
        const char* name;
        const Bytes* page;
        size_t at;
        uint16_t value;
        bool read_sound, tolerant_sound, write_sound;
        DbNote note;
    };
    const Case cases[] = {
        {"free list offset past the page", &free_list, 8, (uint16_t)(usable + 1), false, false, false,
         DB_NOTE_FREE_LIST_COUNT},
        {"free list offset at the end", &free_list, 8, usable, true, true, true, DB_NOTE_FREE_LIST_COUNT},
        {"free list count past a quarter", &free_list, 6, (uint16_t)(get_u16(free_list, 8) / 4 + 1), false, false,
         false, DB_NOTE_FREE_LIST_COUNT},
        {"table offset past the page", &table, 8, (uint16_t)(usable + 1), false, false, false, DB_NOTE_TABLE_COUNT},
        {"table count past half", &table, 6, (uint16_t)(get_u16(table, 8) / 2 + 1), false, false, false,
         DB_NOTE_TABLE_COUNT},
        // Only reading looks at the rows.
        {"row at the page's end", &table, 22, (uint16_t)(1024 - 20), false, false, true, DB_NOTE_ROW_OFFSET},
        {"row at the last byte", &table, 22, (uint16_t)(1024 - 21), true, true, true, DB_NOTE_ROW_OFFSET},
    };
    for (const Case& c : cases) {
        Bytes page = *c.page;
        put_u16(&page, c.at, c.value);
        for (int use = 0; use < 3; ++use) {
            Notes notes;
            Bytes copy = page;
            const DbPageUse how = use == 2 ? DbPageUse::write : DbPageUse::read;
            const bool sound = DbValidatePage(f, copy.data(), 3, how, use == 1);
            const bool want = use == 0 ? c.read_sound : use == 1 ? c.tolerant_sound : c.write_sound;
            EXPECT_EQ(sound, want) << c.name << " use " << use;
            EXPECT_EQ(notes.count(c.note) != 0, !want) << c.name << " use " << use;
            EXPECT_EQ(copy, page) << c.name;
        }
    }
}

// A tolerant read goes on to the rows after a bad count; a strict one stops.
// The directory is read no further than the page, whatever the count.
TEST(PageValidation, TolerantReadStillChecksRows) {
    const a_dbfile_layout layout = make_layout(1024, false, e_dbfile_cipher::none);
    Opened opened(layout);
    Bytes page = sample_pages(layout, 0, 3)[1].logical;
    put_u16(&page, 22, 2000);
    put_u16(&page, 26, 3000);
    put_u16(&page, 6, 0xFFFF);
    Notes strict;
    EXPECT_FALSE(DbValidatePage(opened.format(), page.data(), 3, DbPageUse::read, false));
    EXPECT_EQ(strict.count(DB_NOTE_ROW_OFFSET), 0u);
    Notes tolerant;
    EXPECT_FALSE(DbValidatePage(opened.format(), page.data(), 3, DbPageUse::read, true));
    EXPECT_EQ(tolerant.count(DB_NOTE_TABLE_COUNT), 1u);
    ASSERT_GE(tolerant.count(DB_NOTE_ROW_OFFSET), 2u);
    EXPECT_EQ(Notes::seen()[1].first, 3u);
    EXPECT_EQ(Notes::seen()[1].second, 1u);
}

// Wide index pages that are not compact set their free-space offset again
// from the index header, from bytes 26-27 or from bits 19-30 of 24-27.
TEST(PageValidation, IndexOffsetRecomputed) {
    const a_dbfile_layout layout = make_layout(4096, false, e_dbfile_cipher::none);
    struct Case {
        const char* name;
        IndexForm form;
        bool offset16;
        uint16_t count;
        DbPageUse use;
        bool replaced;
    };
    const Case cases[] = {
        {"wide, from bits 19-30", IndexForm::wide, false, 5, DbPageUse::read, true},
        {"wide, from bytes 26-27", IndexForm::wide, true, 5, DbPageUse::read, true},
        {"wide without entries", IndexForm::wide, false, 0, DbPageUse::read, false},
        {"wide on writing", IndexForm::wide, false, 5, DbPageUse::write, false},
        {"narrow", IndexForm::narrow, false, 5, DbPageUse::read, false},
        {"compact wide", IndexForm::compact_wide, false, 5, DbPageUse::read, false},
    };
    for (const Case& c : cases) {
        Opened opened(layout, 0, c.offset16 ? kDbfileBlock0IndexOffset16 : 0);
        const Bytes page = index_page(layout, 3, c.form, c.count, repetitive(2000, 1), c.offset16);
        const uint16_t offset = get_u16(page, 8);
        Bytes damaged = page;
        put_u16(&damaged, 8, 17);
        EXPECT_TRUE(DbValidatePage(opened.format(), damaged.data(), 3, c.use, false)) << c.name;
        EXPECT_EQ(get_u16(damaged, 8), c.replaced ? offset : 17) << c.name;
        // A sound page stays as it is.
        Bytes sound = page;
        EXPECT_TRUE(DbValidatePage(opened.format(), sound.data(), 3, c.use, false)) << c.name;
        EXPECT_EQ(sound, page) << c.name;
    }
}

// Writing validates but makes the page ready all the same.
TEST(PageValidation, WriteOfAnUnsoundPage) {
    const a_dbfile_layout layout = make_layout(1024, true, e_dbfile_cipher::scramble);
    Opened opened(layout);
    Bytes page = sample_pages(layout, 0, 3)[1].logical;
    put_u16(&page, 6, 0x7000);
    Bytes disk = page;
    EXPECT_FALSE(DbPreparePageWrite(opened.format(), disk.data(), 3, true));
    EXPECT_EQ(disk, disk_page(layout, 3, page));
}

TEST(PageNotes, Texts) {
    EXPECT_STREQ(DbNoteText(DB_NOTE_CHECKSUM_FAILURE), "Checksum failure on page %d");
    EXPECT_STREQ(DbNoteText(DB_NOTE_ROW_OFFSET), "Row (0x%x:0x%x) has an invalid offset");
    EXPECT_STREQ(DbNoteText(DB_NOTE_DECOMPRESSION), "Error during page decompression");
    // The library's own hook takes every note and does nothing.
    DbRaiseNote(DB_NOTE_TABLE_COUNT, 1, 2);
}

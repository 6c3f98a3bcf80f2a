// The built-in support object's slots on files the writer made: the header
// into the state and back (storeHeaderFields, copyOffsets' eleven words),
// the header and page records, the row directory that a damaged page must
// not lead past, the log names in the header and on a names page (read and
// replaced), and a write file's current header found along its chain, which
// may run in a circle. The provider of the newer layout answers the same
// questions about its own files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "tests/vostras/db_files.h"
#include "tests/vostras/id_messages.h"
#include "tests/vostras/open_db_file.h"
#include "vostras/db_header.h"
#include "vostras/qv_tool_support.h"
#include "vostras/tool_error_codes.h"

using namespace dbfile_fixture;
using vostras_test::OpenedDbFile;
using vostras_test::ToolPage;

namespace {

// Pages of 4096 bytes without checksum or cipher. The byte positions written out in the tests
// below, such as 20 for the end of the page header and 4096 for the end of the usable page, hold
// for this layout.
const a_dbfile_layout kPlain = make_layout(4096, false, e_dbfile_cipher::none);

// A header whose every field differs from the others.
void distinct_fields(a_dbfile_header* h) {
    h->h1 = 0x11111111;
    h->h2 = 0x22222222;
    h->h3 = 0x3333;
    h->h4 = 0x44444444;
    h->h5 = 0x55555555;
    h->h6 = 0x6666;
    h->h7 = 0x7777;
    h->log_end_page_word = kDbfileLogWord + 77;
    h->log_end_position = 0x1234;
    // Each byte of a 64-bit value differs from its neighbours, so swapped halves or a read that
    // starts a byte off give a visibly different number.
    h->transfer_truncation = 0x0102030405060708ull;
    h->agent_value = 0xA5A5;
    h->log_start = 0x1112131415161718ull;
    h->replication_truncation = 0x2122232425262728ull;
    h->last_checkpoint = 0x3132333435363738ull;
    h->sync_truncation = 0x4142434445464748ull;
    h->h9 = 0x5152535455565758ull;
    h->h10 = 0x6162636465666768ull;
    h->transfer_truncation2 = 0x7172737475767778ull;
    // Added to the bits already set, because the layout's own capability bits must stay for the
    // file to be read as it was made.
    h->capabilities |= kDbfileCapBlock | kDbfileCapLogPageCount;
    h->capability_block[0] |= kDbfileBlock0Values;
    h->log_page_count = 99;
    // The top bit of an entry is its flag and the rest its count: 0x80000005 reads back as flag 1
    // and count 5, while entry 2 holds 7 with no flag.
    h->file_entries[13] = 0x80000005u;
    h->file_entries[2] = 7;
    strcpy(h->log_name, "db.log");
}

// Writes the file (a page 1 is added when there is none) and opens it.
struct Opened {
    // Declared before file, so it is constructed first and destroyed last: the opened file is
    // closed down before the directory object that holds it goes.
    vostras_test::DbFileDir dir;
    std::unique_ptr<OpenedDbFile> file;
    Opened(DbFile f, const char* key = nullptr) {
        if (f.pages.empty()) f.pages.push_back({});
        file = std::make_unique<OpenedDbFile>(dir.write("file", plain_image(f)), key);
    }
    // Takes a file of the newer layout; the tests then use the same accessors, whichever support
    // object answers.
    Opened(const NewerFile& f) { file = std::make_unique<OpenedDbFile>(dir.write("file", newer_image(f))); }
    DBFileState& state() { return file->state; }
    IQVToolSupport* support() { return file->support(); }
    // The header as it was read at opening. Tests hand this buffer to the slots and look at it
    // afterwards, so a slot's changes are seen here without the file being written.
    uint8_t* header() { return file->header.data(); }
};

// The change runs after the header has its defaults, so a test states just the fields it cares
// about.
DbFile plain_file(const std::function<void(a_dbfile_header*)>& change, uint32_t page_word = 0) {
    DbFile f = make_file(kPlain, page_word);
    change(&f.header);
    return f;
}

}  // namespace

TEST(QVToolSupport, HeaderIntoTheState) {
    // Checksums and AES are both on, so the sizes and cipher fields of the state take values that
    // a plain file would leave unproved; the file then needs kKey to open.
    DbFile f = make_file(make_layout(4096, true, e_dbfile_cipher::aes), 0);
    distinct_fields(&f.header);
    Opened o(f, kKey);
    ASSERT_EQ(o.file->opened, 1) << o.file->code;
    const DBFileState& s = o.state();
    EXPECT_EQ(s.flags, f.layout.flags_word);
    EXPECT_EQ(s.page_size, 4096u);
    EXPECT_EQ(s.file_page_size, 4096u);
    // Derived from the page size: 4096 is 2 to the power 12.
    EXPECT_EQ(s.page_size_log2, 12u);
    // The 20 bytes of the page header and the 4 of the checksum are taken off: 4096 - 24 = 4072.
    EXPECT_EQ(s.usable_page_size, 4096u - 24);
    EXPECT_EQ(s.checksum_size, 4u);
    EXPECT_EQ(s.version, 41);
    EXPECT_EQ(s.capabilities, f.header.capabilities);
    EXPECT_EQ(s.h3, 0x3333);
    EXPECT_EQ(s.agent_value, 0xA5A5);
    EXPECT_EQ(s.transfer_truncation, f.header.transfer_truncation);
    EXPECT_EQ(s.replication_truncation, f.header.replication_truncation);
    EXPECT_EQ(s.log_start, f.header.log_start);
    EXPECT_EQ(s.compressed, 0u);
    EXPECT_EQ(s.last_checkpoint, f.header.last_checkpoint);
    EXPECT_EQ(s.sync_truncation, f.header.sync_truncation);
    EXPECT_EQ(memcmp(s.capability_block, f.header.capability_block, 16), 0);
    EXPECT_EQ(s.cipher_kind, 1u);
    EXPECT_EQ(s.cipher_region_start, 16u);
    EXPECT_NE(s.cipher, nullptr);
    EXPECT_EQ(s.h9, f.header.h9);
    EXPECT_EQ(s.h10, f.header.h10);
    EXPECT_EQ(s.transfer_truncation2, f.header.transfer_truncation2);
    EXPECT_EQ(s.page_number, 0u);
}

// H3 and the agent value share word 0; each 64-bit value is its low word,
// then its high word; the two reserved words and the compressed flag follow,
// and the low word of the last checkpoint ends it.
TEST(QVToolSupport, CopyOffsetsGivesElevenWordsInTheirPackedPlaces) {
    DbFile f = make_file(kPlain, 0);
    distinct_fields(&f.header);
    // The top bit of the version word marks the file as compressed; it comes out as the 1 in word
    // 9 below.
    f.header.version_word |= 0x8000;
    vostras_test::DbFileDir dir;
    OpenedDbFile o(dir.write("c.db", compressed_image(f)));
    ASSERT_EQ(o.opened, 1);
    // The reserved words are set in the state by hand, with values of their own, so their places
    // in the output can be told apart.
    o.state.reserved[0] = 0xAAAA0001;
    o.state.reserved[1] = 0xAAAA0002;
    // One word more than the slot may fill: the last one is a guard that shows a write past the
    // eleventh.
    uint32_t words[QVOffsetWords + 1];
    words[QVOffsetWords] = 0xDEADBEEF;
    o.support()->copyOffsets(&o.state, words);
    // Traced from distinct_fields: agent value 0xA5A5 above H3 0x3333 gives 0xA5A53333, and the
    // transfer truncation 0x0102030405060708 gives 0x05060708, then 0x01020304. Of the last
    // checkpoint 0x3132333435363738 the low half alone appears.
    const uint32_t expected[QVOffsetWords] = {0xA5A53333, 0x05060708, 0x01020304, 0x25262728, 0x21222324,
                                              0x15161718, 0x11121314, 0xAAAA0001, 0xAAAA0002, 1, 0x35363738};
    for (size_t i = 0; i < QVOffsetWords; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i;
    EXPECT_EQ(words[QVOffsetWords], 0xDEADBEEFu);
}

TEST(QVToolSupport, StoredHeaderFieldsReadBack) {
    DbFile f = make_file(kPlain, 0);
    distinct_fields(&f.header);
    Opened o(f);
    ASSERT_EQ(o.file->opened, 1);
    DBFileState& s = o.state();
    // The value needs more than 32 bits, so the round trip fails if the high half is lost.
    s.log_start = 0x0000000987654321ull;
    s.transfer_truncation = QVOffsetNotSet;
    s.agent_value = 0x0102;
    s.replication_truncation = 0x55;
    s.sync_truncation = 0x66;
    s.transfer_truncation2 = 0x77;
    // Writes the state's fields into the header buffer together with the log's end, which is not
    // part of the state and so comes as two arguments.
    o.support()->storeHeaderFields(&s, o.header(), kDbfileLogWord + 9, 0x0321);
    EXPECT_EQ(o.support()->getLogEndPage(o.header()), kDbfileLogWord + 9);
    EXPECT_EQ(o.support()->getLogEndPosition(o.header()), 0x0321);
    const Bytes header(o.header(), o.header() + 1024);
    // Bytes 38 to 41 hold the log start's low 32 bits: 0x987654321 is cut to 0x87654321. The whole
    // value still reads back below, so it is also stored elsewhere in full.
    EXPECT_EQ(get_u32(header, 38), 0x87654321u);
    DBFileState again = s;
    // Cleared in the copy, so that the values compared afterwards must have come out of the header
    // bytes and not from the copied state.
    again.log_start = again.replication_truncation = 0;
    ASSERT_EQ(o.support()->readHeader(&again, o.header(), 0, kDbfileLogWord, nullptr), TOOL_ERR_NONE);
    EXPECT_EQ(again.log_start, s.log_start);
    EXPECT_EQ(again.transfer_truncation, QVOffsetNotSet);
    EXPECT_EQ(again.agent_value, 0x0102);
    EXPECT_EQ(again.replication_truncation, 0x55u);
    EXPECT_EQ(again.sync_truncation, 0x66u);
    EXPECT_EQ(again.transfer_truncation2, 0x77u);
    EXPECT_EQ(again.h3, 0x3333);
}

// An older header has other things where the newer fields lie: storing the
// state's fields leaves every byte of a field the version lacks alone.
TEST(QVToolSupport, StoredHeaderFieldsKeepWhatTheVersionLacks) {
    struct Case {
        uint16_t version;
        bool values;          // capability block word 0 bit 16
        bool start64, agents, sync, transfer2;  // the fields that are written
    };
    // The set of fields shrinks with the version: 41 takes them all, 40 lacks the sync truncation,
    // 31 keeps the 64-bit log start alone, and 20 has none of them. The second transfer truncation
    // depends on the capability bit instead, as the two rows for version 41 show.
    const Case cases[] = {
        {41, true, true, true, true, true},
        {41, false, true, true, true, false},
        {40, true, true, true, false, true},
        {31, false, true, false, false, false},
        {20, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        DbFile f = make_file(kPlain, 0, c.version);
        // The bit is cleared as well as set, so the case decides it whatever the defaults for that
        // version put there.
        if (!c.values) f.header.capability_block[0] &= ~kDbfileBlock0Values;
        if (c.values) {
            f.header.capabilities |= kDbfileCapBlock;
            f.header.capability_block[0] |= kDbfileBlock0Values;
        }
        Opened o(f);
        ASSERT_EQ(o.file->opened, 1);
        // A copy from before the store; each field's bytes are compared with it to tell a written
        // field from one left alone.
        const Bytes before(o.header(), o.header() + 1024);
        DBFileState& s = o.state();
        s.log_start = 0x0102030405060708ull;
        s.transfer_truncation = s.replication_truncation = s.sync_truncation = s.transfer_truncation2 = 0x55;
        s.agent_value = 0x66;
        o.support()->storeHeaderFields(&s, o.header(), kDbfileLogWord + 3, 9);
        const Bytes after(o.header(), o.header() + 1024);
        // Places and lengths of the fields in the header's bytes, each with the flag that says
        // whether this version has it. The one of 2 bytes, at 180, is the agent value; the others
        // are 64-bit.
        const struct {
            size_t at, length;
            bool written;
        } fields[] = {{182, 8, c.start64}, {172, 8, c.agents}, {180, 2, c.agents}, {190, 8, c.agents},
                      {212, 8, c.sync},    {352, 8, c.transfer2}};
        for (const auto& field : fields) {
            SCOPED_TRACE(field.at);
            const bool same = std::equal(before.begin() + field.at, before.begin() + field.at + field.length,
                                         after.begin() + field.at);
            // Checked both ways: a field the version has must differ from its old bytes, and one
            // it lacks must be equal to them byte for byte.
            EXPECT_EQ(same, !field.written);
        }
        // The log's end page and the 32-bit log start are stored for every version in the table,
        // even 20, where nothing of the list above is written. The log start 0x0102030405060708
        // leaves 0x05060708 here.
        EXPECT_EQ(get_u32(after, 32), kDbfileLogWord + 3);
        EXPECT_EQ(get_u32(after, 38), 0x05060708u);
    }
}

TEST(QVToolSupport, HeaderSlotsAndRecords) {
    DbFile f = make_file(kPlain, 0);
    distinct_fields(&f.header);
    f.header.p1 = 0xABCD0001;
    // The pages are numbered in the order they are added, so this is page 1 and the index page
    // after it page 2, as the reads below expect.
    f.pages.push_back(value_page(kPlain, 1, 0xC0FFEE11u));
    f.pages.push_back(index_page(kPlain, 2, IndexForm::compact_wide, 3, repetitive(100, 1)));
    Opened o(f);
    ASSERT_EQ(o.file->opened, 1);
    IQVToolSupport* ts = o.support();
    const uint8_t* h = o.header();
    EXPECT_EQ(ts->getPageWord(h), 0u);
    EXPECT_EQ(ts->getPageHeaderSize(), 20u);
    // The answer is the part of the asked mask that the header has, not a plain 0 or 1: of the two
    // bits asked for, 0x40 is not set and drops out.
    EXPECT_EQ(ts->testCapability(h, kDbfileCapLogPageCount | 0x40), kDbfileCapLogPageCount);
    EXPECT_EQ(ts->isFileEntryFlagged(h, 13), 1);
    EXPECT_EQ(ts->isFileEntryFlagged(h, 2), 0);
    EXPECT_EQ(ts->isFileEntryFlagged(h, 16), 0);
    EXPECT_EQ(ts->getHeaderField1(h), 0x11111111u);

    // One record serves for three pages in turn. Which of its fields mean something depends on the
    // type, so each part checks the type first and then the fields belonging to it.
    QVPageRecord r;
    ts->describePage(h, &r);
    EXPECT_EQ(r.type, 1u);
    EXPECT_EQ(r.p1, 0xABCD0001u);
    EXPECT_EQ(r.version, 41);
    EXPECT_EQ(r.h1, 0x11111111u);
    EXPECT_EQ(r.h2, 0x22222222u);
    EXPECT_EQ(r.h4, 0x44444444u);
    EXPECT_EQ(r.h5, 0x55555555u);
    EXPECT_EQ(r.h6, 0x6666);
    EXPECT_EQ(r.h7, 0x7777);
    EXPECT_EQ(r.log_page_count, 99u);
    EXPECT_EQ(r.log_start, f.header.log_start);
    EXPECT_EQ(r.log_end_page_word, kDbfileLogWord + 77);
    EXPECT_EQ(r.log_end_position, 0x1234);
    EXPECT_EQ(r.capability_block[0], kDbfileBlock0Values);
    // The entry 0x80000005 is split here: the count without the top bit, the top bit as the flag.
    EXPECT_EQ(r.file_counts[13], 5u);
    EXPECT_EQ(r.file_flags[13], 1);
    EXPECT_EQ(r.file_counts[2], 7u);
    EXPECT_EQ(r.file_flags[2], 0);

    // Read through the state's tools, as the tool programs would get a page; the wrapper takes the
    // state too and holds the page for the rest of the test.
    ToolPage value(&o.state(), o.state().tools->readPage(1));
    ASSERT_NE(value.get(), nullptr);
    ts->describePage(value.get(), &r);
    EXPECT_EQ(r.type, 5u);
    EXPECT_EQ(r.value, 0xC0FFEE11u);
    ToolPage index(&o.state(), o.state().tools->readPage(2));
    ASSERT_NE(index.get(), nullptr);
    ts->describePage(index.get(), &r);
    EXPECT_EQ(r.type, 3u);
    // Count 3 and the wide form are what index_page was given above; the compact form alone must
    // not set bit 4.
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(r.index_wide, 1);
    EXPECT_EQ(r.index_bit4, 0);
    EXPECT_EQ(r.page_word, 2u);
}

TEST(QVToolSupport, EntryHeaders) {
    struct Case {
        Bytes entry;
        QVEntryHeader expected;
    };
    // The first two bytes are a little-endian word: bits 0 to 11 the number, 12, 13 and 15 flags,
    // and 14 the mark of an extended header. {0x07, 0x40} is 0x4007: number 7, extended, so a
    // 4-byte value 0x12345678 and the byte 0x9A follow and the length is 7 instead of 2.
    const Case cases[] = {
        {{0x23, 0x01}, {0x123, 0, 0, 0, 0, 0, 0, 2}},
        {{0xFF, 0x3F}, {0xFFF, 1, 1, 0, 0, 0, 0, 2}},
        {{0x05, 0x80}, {0x005, 0, 0, 1, 0, 0, 0, 2}},
        {{0x07, 0x40, 0x78, 0x56, 0x34, 0x12, 0x9A}, {0x007, 0, 0, 0, 1, 0x12345678, 0x9A, 7}},
        {{0xFF, 0xFF, 1, 0, 0, 0, 2}, {0xFFF, 1, 1, 1, 1, 1, 2, 7}},
    };
    // Decoding needs nothing but the entry's bytes, so the object is made without a file. No
    // OpenedDbFile owns it, hence the release at the end.
    IQVToolSupport* ts = NewBuiltInToolSupport(nullptr);
    for (const Case& c : cases) {
        QVEntryHeader h;
        ts->decodeEntryHeader(c.entry.data(), &h);
        EXPECT_EQ(h.number, c.expected.number);
        EXPECT_EQ(h.flag12, c.expected.flag12);
        EXPECT_EQ(h.flag13, c.expected.flag13);
        EXPECT_EQ(h.flag15, c.expected.flag15);
        EXPECT_EQ(h.extended, c.expected.extended);
        EXPECT_EQ(h.value, c.expected.value);
        EXPECT_EQ(h.byte, c.expected.byte);
        EXPECT_EQ(h.length, c.expected.length);
    }
    ts->release();
}

// Pages that fail their checks still reach the caller: an entry past the
// count, or an offset that leads to the page's last 20 bytes or past them,
// gives no row.
TEST(QVToolSupport, RowOffsetsStayWithinTheCountAndThePage) {
    const uint32_t size = 4096;
    // Two sound rows of different length; every case damages a fresh copy of this page, so no case
    // sees the damage of another.
    Bytes page = table_page(kPlain, 1, {repetitive(30, 1), repetitive(40, 2)});
    // The row directory starts right after the 20-byte header with 2 bytes per row: entry 0 at 20,
    // entry 1 at 22. The row count is the word at byte 6.
    const uint16_t first = get_u16(page, 20), second = get_u16(page, 22);
    struct Case {
        const char* name;
        std::function<void(Bytes*)> damage;
        uint32_t row;
        uint16_t offset;
    };
    // Offsets count from the end of the page header. 4075 is the largest that gives a row, since
    // 20 + 4075 = 4095 is the page's last byte; 4076 leads to 4096 and is refused. With the count
    // damaged, the page's size is the limit for the directory: entry 2038 would lie at 20 + 2 *
    // 2038 = 4096, just outside.
    const Case cases[] = {
        {"first row", [](Bytes*) {}, 0, first},
        {"second row", [](Bytes*) {}, 1, second},
        // A sound offset where a third entry would be.
        {"past the count", [&](Bytes* p) { put_u16(p, 24, first); }, 2, 0},
        {"far past the count", [](Bytes*) {}, 60000, 0},
        {"offset 0", [](Bytes* p) { put_u16(p, 20, 0); }, 0, 0},
        {"last byte that may start a row", [](Bytes* p) { put_u16(p, 20, size - 21); }, 0, (uint16_t)(size - 21)},
        {"offset plus 20 at the page's end", [](Bytes* p) { put_u16(p, 20, size - 20); }, 0, 0},
        {"offset past the page", [](Bytes* p) { put_u16(p, 20, 0xFFFF); }, 0, 0},
        {"count past the page, row in it", [](Bytes* p) { put_u16(p, 6, 0xFFFF); }, 1, second},
        {"count past the page, entry past it", [](Bytes* p) { put_u16(p, 6, 0xFFFF); }, (size - 20) / 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DbFile f = make_file(kPlain, 0);
        Bytes damaged = page;
        c.damage(&damaged);
        f.pages.push_back(damaged);
        Opened o(f);
        ToolPage read(&o.state(), o.state().tools->readPage(1));
        ASSERT_NE(read.get(), nullptr);
        // Neither output starts with the value for no row, so a slot that returns without setting
        // them fails the test.
        uint16_t offset = 1;
        const uint8_t* address = read.get();
        o.support()->getRowOffset(read.get(), c.row, &offset, &address);
        EXPECT_EQ(offset, c.offset);
        // No row means offset 0 and a null address together; otherwise the address is the page
        // plus its 20-byte header plus the offset.
        EXPECT_EQ(address, c.offset != 0 ? read.get() + 20 + c.offset : nullptr);
    }
}

TEST(QVToolSupport, LogNamesInTheHeader) {
    // The longest name the field can hold: 40 characters and the NUL fill its 41 bytes.
    const std::string forty(40, 'n');
    struct Case {
        const char* name;
        std::string stored;  // written as 41 bytes at most
        int32_t code;
        const char* log;     // null: none
    };
    // A name must end within its 41 bytes, so 41 characters without a NUL are malformed and give a
    // null name. An empty name gives the same code, but the log still points to an empty text. The
    // null beside the forty characters is not an expectation; that case is compared separately
    // below.
    const Case cases[] = {
        {"a name", "db.log", TOOL_ERR_NONE, "db.log"},
        {"forty characters", forty, TOOL_ERR_NONE, nullptr},
        {"forty-one characters, no NUL", forty + "x", TOOL_ERR_LOG_NAMES_MALFORMED, nullptr},
        {"no log", "", TOOL_ERR_LOG_NAMES_MALFORMED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o(plain_file([&](a_dbfile_header* h) { strcpy(h->log_name, c.stored.c_str()); }));
        ASSERT_EQ(o.file->opened, 1);
        // Both start as a text that no case expects, so a null result must have been set by the
        // call.
        const char* log = "?";
        const char* mirror = "?";
        ToolPage page(&o.state(), nullptr);
        const int32_t code = o.support()->getLogNames(o.header(), &o.state(), &log, &mirror, page.out());
        EXPECT_EQ(code, c.code);
        // Names in the header lie in the caller's own buffer, so no page is handed out, and a
        // header has no mirror name.
        EXPECT_EQ(page.get(), nullptr);
        EXPECT_EQ(mirror, nullptr);
        if (c.stored.size() == 40 && c.code == TOOL_ERR_NONE) {
            ASSERT_NE(log, nullptr);
            EXPECT_EQ(std::string(log), forty);
        } else if (c.log == nullptr) {
            EXPECT_EQ(log, nullptr);
        } else {
            ASSERT_NE(log, nullptr);
            EXPECT_STREQ(log, c.log);
        }
    }
}

TEST(QVToolSupport, LogNamesOnTheirPage) {
    struct Case {
        const char* name;
        std::function<void(DbFile*)> make;
        int32_t code;
    };
    // Builds a change that marks the names as lying on a page of their own. The file gets an empty
    // page 1 and the given page as page 2, whatever number the header names, so 9 leads past the
    // end. The values are captured by copy, because the inner function outlives this call.
    const auto with_page = [](uint32_t number, const Bytes& page) {
        return [=](DbFile* f) {
            f->header.capabilities |= kDbfileCapLogNamesPage;
            f->header.log_names_page = number;
            f->pages = {empty_page(f->layout, 1), page};
        };
    };
    Bytes unterminated = names_page(kPlain, 2, "a.log", "m.log");
    // Overwrites both names and everything after them, so there is no NUL from byte 20 to the
    // page's end.
    memset(unterminated.data() + 20, 'x', 4096 - 20);
    // The names end in the checksum's bytes: not within the usable page.
    const a_dbfile_layout sums = make_layout(4096, true, e_dbfile_cipher::none);
    Bytes into_checksum = names_page(sums, 2, "a.log", "m.log");
    // The filling covers bytes 20 to 4089. The NUL at 4090 ends the first name, and the second
    // starts at 4091, the last usable byte, as the checksum takes the 4 after it. The second name
    // therefore has no end within the usable page.
    memset(into_checksum.data() + 20, 'x', 4096 - 20 - 6);
    into_checksum[4090] = 0;
    into_checksum[4091] = 'x';
    const Case cases[] = {
        {"both names", with_page(2, names_page(kPlain, 2, "a.log", "/logs/m.log")), TOOL_ERR_NONE},
        {"unterminated", with_page(2, unterminated), TOOL_ERR_LOG_NAMES_MALFORMED},
        {"names page past the file", with_page(9, names_page(kPlain, 2, "a.log", "m.log")),
         TOOL_ERR_NOT_DATABASE_FILE},
        {"second name into the checksum",
         [&](DbFile* f) {
             // The file was made with the plain layout, so its header is filled again for the one
             // with checksums. This comes before with_page, which adds its capability bit and page
             // number to that header.
             f->layout = sums;
             dbfile_header_defaults(&f->header, sums, 0);
             with_page(2, into_checksum)(f);
         },
         TOOL_ERR_LOG_NAMES_MALFORMED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DbFile f = make_file(kPlain, 0);
        c.make(&f);
        Opened o(f);
        ASSERT_EQ(o.file->opened, 1);
        const char* log = nullptr;
        const char* mirror = nullptr;
        ToolPage page(&o.state(), nullptr);
        EXPECT_EQ(o.support()->getLogNames(o.header(), &o.state(), &log, &mirror, page.out()), c.code);
        if (c.code != TOOL_ERR_NONE) {
            // A failed call leaves the caller no page to hold, even when the names page itself
            // could be read.
            EXPECT_EQ(page.get(), nullptr);
            continue;
        }
        ASSERT_NE(page.get(), nullptr);
        EXPECT_STREQ(log, "a.log");
        EXPECT_STREQ(mirror, "/logs/m.log");
    }
}

TEST(QVToolSupport, SetLogNameInTheHeader) {
    Opened o(plain_file([](a_dbfile_header* h) { strcpy(h->log_name, "a-rather-long-name.log"); }));
    ASSERT_EQ(o.file->opened, 1);
    IQVToolSupport* ts = o.support();
    const Bytes before(o.header(), o.header() + 1024);
    // 41 characters leave no room for the NUL. The name is refused before anything is written,
    // which the comparison with the earlier copy proves.
    EXPECT_EQ(ts->setLogNames(o.header(), &o.state(), std::string(41, 'x').c_str(), nullptr, nullptr),
              TOOL_ERR_LOG_NAME_TOO_LONG);
    EXPECT_EQ(Bytes(o.header(), o.header() + 1024), before);
    // The header has no place for a mirror name; one that is given does not turn the call into an
    // error.
    EXPECT_EQ(ts->setLogNames(o.header(), &o.state(), "short.log", "ignored", nullptr), TOOL_ERR_NONE);
    // The log name's field starts at byte 46 of the header and, at 41 bytes, ends with byte 86.
    EXPECT_STREQ(reinterpret_cast<char*>(o.header()) + 46, "short.log");
    // Nothing of the longer name stays behind, and byte 86 is the entry's.
    for (size_t i = 46 + 9; i <= 86; ++i) EXPECT_EQ(o.header()[i], 0) << i;
    // The longest name allowed: its characters take bytes 46 to 85, so the NUL falls exactly on
    // 86.
    EXPECT_EQ(ts->setLogNames(o.header(), &o.state(), std::string(40, 'y').c_str(), nullptr, nullptr), TOOL_ERR_NONE);
    EXPECT_EQ(o.header()[86], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(o.header()) + 46), std::string(40, 'y'));
}

TEST(QVToolSupport, SetLogNamesOnTheirPage) {
    // After the names: other text, which moves with them.
    Bytes names = names_page(kPlain, 2, "first.log", "second.log");
    const char tail[] = "TAIL";
    // Placed right behind the second name's NUL: "first.log" takes 10 bytes and "second.log" 11,
    // so the text starts at 20 + 21 = 41.
    memcpy(names.data() + 20 + 10 + 11, tail, 4);
    struct Case {
        const char* name;
        const char* log;
        const char* mirror;
        int32_t code;
        std::string text;  // the page's text after its header, up to the last non-zero byte
    };
    // A string holding one NUL. Joined this way the expected texts keep their inner NULs, where a
    // literal would stop at the first.
    const std::string z(1, '\0');
    // The log, an empty mirror and the tail fill the usable page exactly.
    const std::string full(4096 - 20 - 1 - 1 - 4, 'f');
    // The full case uses 4070 + 1 + 1 + 4 = 4076 bytes, which is all that 4096 - 20 leaves. One
    // more character would push the tail off the page, so the call must refuse it.
    const std::string too_long = full + "f";
    // A null name keeps the one on the page, while an empty text replaces it with an empty name.
    // When the names do not fit, the page must keep its old text in full.
    const Case cases[] = {
        {"longer log", "a-longer-first.log", nullptr, TOOL_ERR_NONE,
         "a-longer-first.log" + z + "second.log" + z + "TAIL"},
        {"shorter mirror", nullptr, "m", TOOL_ERR_NONE, "first.log" + z + "m" + z + "TAIL"},
        {"both", "l", "a-much-longer-mirror.log", TOOL_ERR_NONE, "l" + z + "a-much-longer-mirror.log" + z + "TAIL"},
        {"empty log", "", nullptr, TOOL_ERR_NONE, z + "second.log" + z + "TAIL"},
        {"filling the page", full.c_str(), "", TOOL_ERR_NONE, full + z + z + "TAIL"},
        {"one byte too many", too_long.c_str(), "", TOOL_ERR_LOG_NAME_TOO_LONG,
         "first.log" + z + "second.log" + z + "TAIL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DbFile f = make_file(kPlain, 0);
        f.header.capabilities |= kDbfileCapLogNamesPage;
        f.header.log_names_page = 2;
        f.pages = {empty_page(kPlain, 1), names};
        Opened o(f);
        ASSERT_EQ(o.file->opened, 1);
        const char* log = nullptr;
        const char* mirror = nullptr;
        ToolPage page(&o.state(), nullptr);
        // The page has to be fetched first: setLogNames changes this copy in memory and does not
        // read the page itself.
        ASSERT_EQ(o.support()->getLogNames(o.header(), &o.state(), &log, &mirror, page.out()), TOOL_ERR_NONE);
        EXPECT_EQ(o.support()->setLogNames(o.header(), &o.state(), c.log, c.mirror, page.get()), c.code);
        // The zeros at the page's end are left out of the comparison; since the tail ends every
        // expected text, nothing that matters is cut off with them.
        size_t end = 4096;
        while (end > 20 && page.get()[end - 1] == 0) --end;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(page.get()) + 20, end - 20), c.text);
        // A refused change has left the page as it was, so there is nothing to write back.
        if (c.code != TOOL_ERR_NONE) continue;
        // Written back and read again.
        ASSERT_EQ(WriteDBFilePage(&o.state(), page.get(), 2, nullptr, 1), 0);  // the file is open read-only
        // A second opening of the same file, this time for writing; the page edited through the
        // first one is written through this one's state.
        OpenedDbFile rw(o.dir.path("file"), nullptr, DB_OPEN_STRICT, nullptr, O_RDWR);
        ASSERT_EQ(WriteDBFilePage(&rw.state, page.get(), 2, nullptr, 1), 1);
        ToolPage again(&rw.state, nullptr);
        // Fetches the names afresh through the second opening, so the comparison covers the
        // written page and not the edited buffer.
        ASSERT_EQ(rw.support()->getLogNames(rw.header.data(), &rw.state, &log, &mirror, again.out()), TOOL_ERR_NONE);
        EXPECT_STREQ(log, c.log != nullptr ? c.log : "first.log");
        EXPECT_STREQ(mirror, c.mirror != nullptr ? c.mirror : "second.log");
    }
}

TEST(QVToolSupport, SetLogNamesOnAMalformedPage) {
    DbFile f = make_file(kPlain, 0);
    // The capability bit alone selects the names page; no page number is needed, because the test
    // passes its own buffer as that page.
    f.header.capabilities |= kDbfileCapLogNamesPage;
    Opened o(f);
    // No NUL anywhere, so neither of the old names has an end and the text to be moved cannot be
    // found. The buffer must come back unchanged.
    Bytes page(4096, 'x');
    const Bytes before = page;
    EXPECT_EQ(o.support()->setLogNames(o.header(), &o.state(), "a", "b", page.data()), TOOL_ERR_LOG_NAMES_MALFORMED);
    EXPECT_EQ(o.support()->setLogNames(o.header(), &o.state(), "a", "b", nullptr), TOOL_ERR_LOG_NAMES_MALFORMED);
    EXPECT_EQ(page, before);
}

// A write file: page 0 names its database; a chain of value pages from page
// 1 leads to the current header page, whose log names count.
TEST(QVToolSupport, WriteFileCurrentHeader) {
    struct Case {
        const char* name;
        // A link is the page's value and the number of the next page. In {{0, 2}, {1, 5}} page 1
        // leads to 2, whose value 1 says that the page it leads to, 5, is the current header. The
        // value counts from the second page on: {1, 2} on page 1 still goes on to 2.
        std::vector<ChainLink> chain;  // pages 1-4; the current header and a names page follow
        bool names_page;
        uint32_t current;  // 0: not found
        int32_t code;
    };
    // Pages 1-4 hold the chain; page 5 the current header, page 6 its names.
    const Case cases[] = {
        {"two links", {{0, 2}, {1, 5}}, false, 5, TOOL_ERR_NONE},
        {"the first page's value does not end it", {{1, 2}, {1, 5}}, false, 5, TOOL_ERR_NONE},
        {"a longer chain", {{0, 3}, {1, 5}, {0, 4}, {0, 2}}, false, 5, TOOL_ERR_NONE},
        {"names on their page", {{0, 2}, {1, 5}}, true, 5, TOOL_ERR_NONE},
        {"a page leading to itself", {{0, 1}}, false, 0, TOOL_ERR_NOT_DATABASE_FILE},
        {"two pages in a circle", {{0, 2}, {0, 1}}, false, 0, TOOL_ERR_NOT_DATABASE_FILE},
        {"a circle after a lead-in", {{0, 2}, {0, 3}, {0, 4}, {0, 2}}, false, 0, TOOL_ERR_NOT_DATABASE_FILE},
        {"a chain into the header page", {{0, 0}}, false, 0, TOOL_ERR_NOT_DATABASE_FILE},
        {"a chain past the file", {{0, 2}, {0, 40}}, false, 0, TOOL_ERR_NOT_DATABASE_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ChainLink> chain = c.chain;
        // Shorter chains are filled up to four pages, so the current header is page 5 in every
        // case, and the names page, where there is one, page 6.
        chain.resize(4, ChainLink{0, 0});
        const DbFile f = c.names_page ? write_file(kPlain, "base.db", chain, "named.log", "mirror.log")
                                      : write_file(kPlain, "base.db", chain, "current.log");
        Opened o(f);
        ASSERT_EQ(o.file->opened, 1) << o.file->code;
        // 0 can stand for not found, as page 0 is the file's first header and a chain leading
        // there is an error too.
        EXPECT_EQ(o.support()->findCurrentHeaderPage(), c.current);
        const char* log = nullptr;
        const char* mirror = nullptr;
        // A number no case expects, so the page number compared below must have been set by the
        // call.
        uint32_t number = 99;
        ToolPage page(&o.state(), nullptr);
        // Follows the chain by itself and needs no page from the caller. A circle has to end with
        // an error here rather than keep the call running.
        EXPECT_EQ(o.support()->getWriteFileLogNames(&o.state(), &log, &mirror, &number, page.out()), c.code);
        if (c.code != TOOL_ERR_NONE) {
            EXPECT_EQ(page.get(), nullptr);
            EXPECT_EQ(log, nullptr);
            continue;
        }
        // Unlike getLogNames with names in the header, this call hands out a page in both cases,
        // because the current header is itself a page read from the file.
        ASSERT_NE(page.get(), nullptr);
        // The number belongs to the page the names lie on: the names page if the current header
        // refers to one, else the current header itself.
        EXPECT_EQ(number, c.names_page ? 6u : 5u);
        EXPECT_STREQ(log, c.names_page ? "named.log" : "current.log");
        if (c.names_page) {
            EXPECT_STREQ(mirror, "mirror.log");
        } else {
            EXPECT_EQ(mirror, nullptr);
        }
    }
}

// The provider reads its own layout: a header of 24 bytes, its fields at
// their own places, names at 256 or on a page, rows counted from byte 24.
TEST(NewerLayout, TheProviderAnswersForItsFiles) {
    vostras_test::ToolResources resources;
    // The provider is put into the install directory before the file is opened, since the support
    // object for the file is there once Opened is done.
    vostras_test::place_provider(resources.install_dir());
    NewerFile f = make_newer_file(2048, 0, true);
    f.header.agent_value = 0x0102;
    f.header.h3 = 0x0304;
    f.header.transfer_truncation = 0x1111222233334444ull;
    f.header.log_start = 0x5555666677778888ull;
    f.header.capabilities |= kDbfileCapLogNamesPage;
    // Matches the second page added below; the table page takes number 1.
    f.header.log_names_page = 2;
    f.pages.push_back(newer_table_page(2048, 1, {repetitive(10, 1), repetitive(20, 2)}));
    f.pages.push_back(newer_names_page(2048, 2, "newer.log", "newer-mirror.log"));
    Opened o(f);
    ASSERT_EQ(o.file->opened, 1) << o.file->code;
    IQVToolSupport* ts = o.support();
    EXPECT_EQ(ts->getPageHeaderSize(), 24u);
    EXPECT_EQ(o.state().page_size, 2048u);
    EXPECT_EQ(o.state().usable_page_size, 2048u - 24);
    EXPECT_EQ(o.state().version, 1003);
    uint32_t words[QVOffsetWords];
    ts->copyOffsets(&o.state(), words);
    // The words are packed as by the built-in object: agent value 0x0102 above H3 0x0304 gives
    // 0x01020304, and the 64-bit values follow low word first.
    EXPECT_EQ(words[0], 0x01020304u);
    EXPECT_EQ(words[1], 0x33334444u);
    EXPECT_EQ(words[2], 0x11112222u);
    EXPECT_EQ(words[5], 0x77778888u);
    EXPECT_EQ(words[6], 0x55556666u);

    const char* log = nullptr;
    const char* mirror = nullptr;
    ToolPage names(&o.state(), nullptr);
    ASSERT_EQ(ts->getLogNames(o.header(), &o.state(), &log, &mirror, names.out()), TOOL_ERR_NONE);
    EXPECT_STREQ(log, "newer.log");
    EXPECT_STREQ(mirror, "newer-mirror.log");

    ToolPage table(&o.state(), o.state().tools->readPage(1));
    ASSERT_NE(table.get(), nullptr);
    uint16_t offset = 0;
    const uint8_t* address = nullptr;
    ts->getRowOffset(table.get(), 1, &offset, &address);
    // The second row is 20 bytes long and ends with the page: its offset is 2048 - 24 - 20 = 2004,
    // so it starts at byte 24 + 2004 = 2028.
    EXPECT_EQ(offset, 2048 - 24 - 20);
    EXPECT_EQ(address, table.get() + 24 + offset);
    EXPECT_EQ(Bytes(address, address + 20), repetitive(20, 2));
    // The page has two rows, so index 2 is past the count. The address still holds the second row
    // from the call before and must be set back to null.
    ts->getRowOffset(table.get(), 2, &offset, &address);
    EXPECT_EQ(address, nullptr);
}

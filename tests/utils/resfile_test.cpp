// The language resource-file reader. Fixtures come from the writer in
// tests/support, built from the layouts, in every format the reader takes;
// they are read back from real files. Damaged files are made by changing the
// exact field the damage is about, truncated at every offset, and read with
// system calls and allocations failing one after the other.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "resources/resfile_writer.h"
#include "tests/support/test_util.h"
#include "utils/ut_charset.h"
#include "utils/ut_path.h"
#include "utils/ut_resfile.h"

using namespace resfile_writer;
using testing_util::ScopedEnv;
using testing_util::TempDir;
using testing_util::write_file;

namespace {

std::string repeat(char c, size_t n) { return std::string(n, c); }

// Ids chosen around the id arithmetic: string 15 of name 1, string 0 of
// name 2, string 5 of name 3, a full resource of long strings.
Messages sample_messages() {
    Messages m = {
        {0, "zero"},
        {1, "one %1"},
        {15, "fifteen"},
        {16, "sixteen"},
        {37, "thirty-seven"},
        {100, repeat('L', 255)},
        {101, "after the long one"},
        {102, ""},
        {5000, "120 (build)"},
        {8643, "charset=cp1252;language=us_english"},
    };
    // Each text is 200 equal letters and the id, 203 bytes in all. The ids cross a table border:
    // 200 to 207 are slots 8 to 15 of name 13, and 208 to 215 are slots 0 to 7 of name 14.
    for (int id = 200; id < 216; ++id) m[id] = repeat((char)('a' + id - 200), 200) + std::to_string(id);
    return m;
}

// Also checks on each read that the returned count is the length of the terminated text. The
// default size holds the longest text, 255 bytes, and its NUL.
std::string text_of(UTZresResFile& f, int32_t id, size_t size = 256) {
    std::vector<char> buf(size + 1, '#');
    const size_t n = f.getString(id, buf.data(), size);
    EXPECT_EQ(n, strlen(buf.data())) << "id " << id;
    return std::string(buf.data());
}

class ResFile : public ::testing::Test {
protected:
    // Declared before path, whose initializer uses it; members are initialized in the order of
    // their declaration.
    TempDir dir;
    std::string path = dir.file("test.res");

    // Writes the bytes over the last file at the same path and opens it. The result of open is
    // left to the caller, since many tests expect a refusal and look at isOpen() and lastFault().
    void open(UTZresResFile& f, const std::string& bytes) {
        write_file(path, bytes);
        f.open(path.c_str());
    }
};

// Joins the fixture with the format parameter, so each TEST_P below runs once for every format in
// kAllFormats.
class ResFormats : public ResFile, public ::testing::WithParamInterface<Format> {};

TEST_P(ResFormats, EveryMessageReadsBackAndMissingIdsAreEmpty) {
    const Messages m = sample_messages();
    Options opt;
    // A value unlike the 1 and 2 that the other formats report, so the check at the end can tell a
    // stored field from a fixed answer.
    opt.target_system = 7;
    UTZresResFile f;
    open(f, build_messages(GetParam(), m, opt).bytes);
    ASSERT_TRUE(f.isOpen()) << "fault " << f.lastFault() << " at " << f.lastFaultOffset();

    for (const auto& [id, text] : m) EXPECT_EQ(text_of(f, id), text) << "id " << id;
    // Empty slots of a present resource, absent resources, and ids whose
    // name number does not fit 16 bits (cut, 1048576 would be message 0).
    for (int32_t id : {2, 14, 17, 103, 999, 4999, -1, -16, UT_RES_MAX_MESSAGE_ID + 1, 1048576, INT32_MAX}) {
        EXPECT_EQ(text_of(f, id), "") << "id " << id;
    }

    // Both values come from messages of the file: the charset from the label in 8643, the version
    // from the number that starts "120 (build)" in 5000.
    EXPECT_EQ(f.textCharset(), ut_charset_index(ut_charset_by_label("cp1252")));
    EXPECT_EQ(f.versionNumber(), 120);
    // The 7 from the options comes back only from native1 to native3. The res32 format gives 2,
    // native0 and res16 give 1.
    const uint16_t target = GetParam() == Format::res32                                   ? 2
                            : GetParam() == Format::native0 || GetParam() == Format::res16 ? 1
                                                                                           : 7;
    EXPECT_EQ(f.directory()->target_system, target);
}

// A buffer of 100 takes 99 characters and the NUL, and a buffer of 1 only the NUL. Text 101 must
// still start at its own length byte, which means all 255 bytes of text 100 are passed over first.
TEST_P(ResFormats, LongStringsAreCutToTheBufferAndTheRestIsSkipped) {
    UTZresResFile f;
    open(f, build_messages(GetParam(), sample_messages()).bytes);
    ASSERT_TRUE(f.isOpen());
    EXPECT_EQ(text_of(f, 100, 100), repeat('L', 99));
    EXPECT_EQ(text_of(f, 100, 1), "");
    EXPECT_EQ(text_of(f, 101, 100), "after the long one");
    // The letter is 'a' + 215 - 200, which is 'p', and a buffer of 8 holds seven of them.
    EXPECT_EQ(text_of(f, 215, 8), "ppppppp");
    EXPECT_EQ(f.getString(1, nullptr, 10), 0u);
    // With size 0 there is no room even for the NUL, so the buffer must stay as it is.
    char untouched = 'x';
    EXPECT_EQ(f.getString(1, &untouched, 0), 0u);
    EXPECT_EQ(untouched, 'x');
}

// Named types and names, compared ignoring case; numbers never equal names.
TEST_P(ResFormats, NamedResourcesAreFoundIgnoringCase) {
    std::vector<Resource> rs(3);
    rs[0].type = ResId::named("Dialog");
    rs[0].name = ResId::named("Main");
    rs[0].data = "main";
    rs[1].type = ResId::named("Dialog");
    rs[1].name = ResId::num(4);
    rs[1].data = "four";
    rs[2].type = ResId::num(6);
    rs[2].name = ResId::named("x");
    rs[2].data = "x";
    UTZresResFile f;
    open(f, build(GetParam(), rs).bytes);
    ASSERT_TRUE(f.isOpen()) << f.lastFault();

    // The fields of an id are a flag (1 for a name, 0 for a number), the number, the length of the
    // name and its characters.
    const ut_res_id dialog{1, 0, 6, "DIALOG"};
    const ut_res_id main_name{1, 0, 4, "mAiN"};
    const ut_res_id four{0, 4, 0, nullptr};
    const ut_res_id four_name{1, 0, 1, "4"};
    ut_res_found hit = ut_res_find(&dialog, &main_name, f.directory(), nullptr);
    ASSERT_NE(hit.lang, nullptr);
    EXPECT_EQ(hit.lang->data_length, 4u);
    EXPECT_NE(ut_res_find(&dialog, &four, f.directory(), nullptr).lang, nullptr);
    // The name "4" and the number 4 are different ids. The search stops at the name level and
    // leaves name null, where a full match also fills lang.
    EXPECT_EQ(ut_res_find(&dialog, &four_name, f.directory(), nullptr).name, nullptr);
    const ut_res_id six{0, 6, 0, nullptr};
    const ut_res_id x{1, 0, 1, "X"};
    EXPECT_NE(ut_res_find(&six, &x, f.directory(), nullptr).lang, nullptr);
    // A named string table is not a message's resource.
    EXPECT_EQ(text_of(f, 0), "");
}

// Which lengths still open depends on the layout, so that is not checked here. The rule is that a
// cut file may lose a text but may never give a part of one or something else.
TEST_P(ResFormats, TruncatedAtEveryOffsetGivesTheTextOrNothing) {
    const Messages m = {{1, "one"}, {17, "seventeen"}, {40, "forty"}, {5000, "120"},
                        {8643, "charset=cp1252;language=english"}};
    const std::string whole = build_messages(GetParam(), m).bytes;
    for (size_t len = 0; len <= whole.size(); ++len) {
        UTZresResFile f;
        open(f, whole.substr(0, len));
        for (const auto& [id, text] : m) {
            const std::string got = text_of(f, id);
            EXPECT_TRUE(got.empty() || got == text) << "length " << len << " id " << id << ": " << got;
        }
        // The uncut file must open and read, or the loop would also pass for a reader that always
        // returns nothing.
        if (len == whole.size()) {
            EXPECT_TRUE(f.isOpen());
            EXPECT_EQ(text_of(f, 40), "forty");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, ResFormats, ::testing::ValuesIn(kAllFormats),
                         [](const auto& info) { return std::string(format_name(info.param)); });

// Names are equal when length and letters agree, ignoring case. "abc" and "ab" are tried both ways
// round, so a comparison that stops at the end of the shorter name fails in one of them.
TEST(ResId, Equality) {
    struct Case {
        ut_res_id a, b;
        int equal;
    } cases[] = {
        {{0, 6, 0, nullptr}, {0, 6, 0, nullptr}, 1},
        {{0, 6, 0, nullptr}, {0, 7, 0, nullptr}, 0},
        {{1, 0, 3, "abc"}, {1, 0, 3, "ABC"}, 1},
        {{1, 0, 3, "abc"}, {1, 0, 2, "ab"}, 0},
        {{1, 0, 2, "ab"}, {1, 0, 3, "abc"}, 0},
        {{1, 0, 1, "6"}, {0, 6, 0, nullptr}, 0},
        {{1, 0, 0, ""}, {1, 0, 0, ""}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(ut_res_id_equal(&c.a, &c.b), c.equal) << c.a.name;
}

// Versions 2 and 3 carry languages; messages come from language 0/0 only.
TEST_F(ResFile, MessagesAreTakenFromTheNeutralLanguage) {
    for (Format fmt : {Format::native2, Format::native3}) {
        // Both resources have the same type and name and differ only in language. The German one
        // is put first, so a reader that takes the first match would return "deutsch".
        std::vector<Resource> rs = string_tables({{3, "neutral"}});
        Resource german = rs[0];
        german.language = 7;
        german.sublanguage = 1;
        // The three empty strings fill slots 0 to 2, which puts the text at slot 3, where message
        // 3 is looked up.
        german.data = string_table_data({"", "", "", "deutsch"});
        rs.insert(rs.begin(), german);
        UTZresResFile f;
        open(f, build(fmt, rs).bytes);
        ASSERT_TRUE(f.isOpen());
        EXPECT_EQ(text_of(f, 3), "neutral");
        const ut_res_id six{0, 6, 0, nullptr}, one{0, 1, 0, nullptr};
        // Without a language key the search returns the first language in file order, which is the
        // German one here. Reading a message must therefore ask for 0/0 itself.
        EXPECT_EQ(ut_res_find(&six, &one, f.directory(), nullptr).lang->language, 7);  // the first
        // The language exists but only with sublanguage 1, so type and name are found and lang
        // stays null.
        const ut_res_language_key key{7, 2};
        ut_res_found none = ut_res_find(&six, &one, f.directory(), &key);
        EXPECT_NE(none.name, nullptr);
        EXPECT_EQ(none.lang, nullptr);

        rs.erase(rs.begin() + 1);  // only the German one left
        open(f, build(fmt, rs).bytes);
        ASSERT_TRUE(f.isOpen());
        // There is no fallback to another language: without a neutral entry the message is empty.
        EXPECT_EQ(text_of(f, 3), "");
    }
}

TEST_F(ResFile, NativeVersionAboveThreeIsRefused) {
    // Read as a signed 16-bit number, 0xFFFF would be -1 and slip under the limit of 3.
    for (uint16_t version : {4, 0xFFFF}) {
        Options opt;
        opt.version_field = version;
        UTZresResFile f;
        open(f, build_messages(Format::native3, {{1, "one"}}, opt).bytes);
        EXPECT_FALSE(f.isOpen());
        EXPECT_EQ(f.lastFault(), UT_RES_BAD_VERSION);
        EXPECT_EQ(text_of(f, 1), "");
    }
    // Version 0 has no extension header: its directory follows 20 bytes on.
    Image v0 = build_messages(Format::native0, {{1, "one"}});
    // The data of the first resource starts at byte 20 in this image.
    EXPECT_EQ(v0.data_offsets[0], 20u);
    UTZresResFile f;
    open(f, v0.bytes);
    EXPECT_EQ(f.directory()->target_system, 1);
}

TEST_F(ResFile, FilesThatCannotBeOpenedOrAreTooShortStayClosed) {
    // One object goes through all the failures and then opens a file, so a refused open must leave
    // nothing behind that spoils the next one.
    UTZresResFile f;
    EXPECT_EQ(f.open(dir.file("missing.res").c_str()), 0);
    EXPECT_EQ(f.lastFault(), UT_RES_OPEN_FAILED);
    EXPECT_EQ(f.open(nullptr), 0);
    // Zero, three and seven bytes. Seven is one less than the eight zero bytes that open as an
    // empty directory below.
    for (std::string bytes : {std::string(), std::string("\xC2\xD2\xC5"), std::string(7, '\0')}) {
        open(f, bytes);
        EXPECT_FALSE(f.isOpen()) << bytes.size();
        EXPECT_EQ(f.textCharset(), 0);
        EXPECT_EQ(text_of(f, 1), "");
    }
    // A directory ends with the file: an 8-byte .RES file opens empty.
    open(f, std::string(8, '\0'));
    EXPECT_TRUE(f.isOpen());
    EXPECT_EQ(f.directory()->first_type, nullptr);
}

TEST_F(ResFile, CloseForgetsTheTextsAndTheFileOpensAgain) {
    UTZresResFile f;
    open(f, build_messages(Format::native2, sample_messages()).bytes);
    ASSERT_TRUE(f.isOpen());
    // The number is kept because it is needed after close(), to ask the system whether the
    // descriptor is really gone.
    const int fd = f.fileRecord()->fd;
    ASSERT_GE(fd, 0);
    // With this flag the descriptor is closed on exec, so a program started by the process does
    // not inherit it.
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(f.fileRecord()->path, nullptr);  // the caller's text is not kept
    f.close();
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(f.textCharset(), 0);
    EXPECT_EQ(text_of(f, 1), "");
    // This must come before the next open, which could be given the same descriptor number again.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(f.open(path.c_str()), 1);
    EXPECT_EQ(text_of(f, 1), "one %1");
    // Opening again while open releases the first directory and descriptor.
    EXPECT_EQ(f.open(path.c_str()), 1);
    EXPECT_EQ(text_of(f, 16), "sixteen");
}

// Four resources go in: table 1, a name table of type 15, table 1 again with another text, and
// table 2. The directory keeps two of them under one type, and reports the duplicate.
TEST_F(ResFile, ThirtyTwoBitFilesLeaveOutNameTablesAndDuplicates) {
    std::vector<Resource> rs = string_tables({{1, "first"}});
    Resource name_table;
    name_table.type = ResId::num(15);
    name_table.name = ResId::num(1);
    name_table.data = "table";
    Resource dup = rs[0];
    dup.data = string_table_data({"", "second"});
    rs.push_back(name_table);
    rs.push_back(dup);
    Resource other = rs[0];
    other.name = ResId::num(2);
    other.data = string_table_data({"", "", "eighteen"});
    rs.push_back(other);
    for (Format fmt : {Format::res32, Format::res16}) {
        write_file(path, build(fmt, rs).bytes);
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // This dir hides the fixture's temporary directory of the same name. It starts zeroed, as
        // an empty directory, and is handed back with ut_res_dir_free.
        auto* dir = static_cast<ut_res_dir*>(ut_alloc_zeroed(sizeof(ut_res_dir)));
        int duplicate = 0;
        EXPECT_EQ(ut_res_read_dir(fd, dir, &duplicate), 0);
        EXPECT_EQ(duplicate, 1);
        EXPECT_EQ(dir->resource_count, 2);
        EXPECT_EQ(dir->type_count, 1);
        const ut_res_id fifteen{0, 15, 0, nullptr}, one{0, 1, 0, nullptr};
        // The name table is left out altogether, so not even its type is found.
        EXPECT_EQ(ut_res_find(&fifteen, &one, dir, nullptr).type, nullptr);
        const ut_res_file_rec rec{fd, nullptr};
        char buf[32];
        // The directory holds only where the data lies; the text is read through the descriptor in
        // rec, which must stay open until the last read. The first of two duplicates wins, so
        // message 1 is "first".
        EXPECT_EQ(ut_res_get_string(dir, &rec, 1, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "first");
        // 18 is 1 * 16 + 2, slot 2 of name 2.
        EXPECT_EQ(ut_res_get_string(dir, &rec, 18, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "eighteen");
        // Reading again replaces the old contents.
        EXPECT_EQ(ut_res_read_dir(fd, dir, nullptr), 0);
        EXPECT_EQ(dir->resource_count, 2);
        ut_res_dir_free(dir);
        ::close(fd);
    }
}

// A resource is known by type, name and language together. The second call differs from the first
// only in language and is added; the third differs from the second only in the case of its type
// name and is refused with 1.
TEST_F(ResFile, DirectoryAddReportsDuplicates) {
    ut_res_dir* dir = static_cast<ut_res_dir*>(ut_alloc_zeroed(sizeof(ut_res_dir)));
    const ut_res_id type{1, 0, 3, "abc"}, name{0, 9, 0, nullptr};
    const ut_res_language_key de{7, 1};
    EXPECT_EQ(ut_res_dir_add(&type, &name, 1, 10, 20, dir, nullptr, nullptr, 0), 0);
    EXPECT_EQ(ut_res_dir_add(&type, &name, 1, 30, 40, dir, &de, nullptr, 0), 0);
    ut_res_found dup{};
    const ut_res_id upper{1, 0, 3, "ABC"};
    EXPECT_EQ(ut_res_dir_add(&upper, &name, 1, 50, 60, dir, &de, &dup, 0), 1);
    ASSERT_NE(dup.lang, nullptr);
    // The duplicate points at the entry already there, with offset 30, and not at the refused one
    // with offset 50.
    EXPECT_EQ(dup.lang->data_offset, 30u);
    EXPECT_EQ(dir->type_count, 1);
    // The two languages of one name count as two resources.
    EXPECT_EQ(dir->resource_count, 2);
    ut_res_dir_free(dir);
}

// The label runs from the ninth character to the semicolon. The first eight are passed over
// without being compared, so "12345678" does as well as "charset=". With no semicolon, an empty or
// an unknown label, the index is 0.
TEST(ResFileCharset, MessageEightySixFortyThreeNamesTheTextCharset) {
    struct Case {
        const char* text;
        const char* label;  // NULL: index 0
    } cases[] = {
        {"charset=cp1252;language=us_english", "cp1252"},
        {"12345678utf8;language=", "utf8"},
        {"charset=CP1252;language=x", "cp1252"},
        {"charset=cp1252", nullptr},
        {"charset=nosuch;language=x", nullptr},
        {"ab;language=x", nullptr},  // shorter than the eight leading characters
        {"charset=;language=x", nullptr},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.file("c.res");
        write_file(path, build_messages(Format::native1, {{8643, c.text}}).bytes);
        UTZresResFile f;
        f.open(path.c_str());
        const int want = c.label ? ut_charset_index(ut_charset_by_label(c.label)) : 0;
        EXPECT_EQ(f.textCharset(), want) << c.text;
    }
}

// The second stem turns "wexlg" into "weslg", and the product adds "_zenda" before the 9. Only
// some languages carry the charset in the name: "de" does, "en" and "fr" do not. The code is
// compared with its case, so "DE" gets no charset part, and an unknown charset shows as
// "_unknown".
TEST(ResFileName, FollowsTheLanguageTheProductAndTheClientCharset) {
    struct Case {
        const char* code;
        int second_stem, product;
        const char* charset;
        const char* name;
    } cases[] = {
        {"en", 0, 0, "cp1252", "wexlgen9.res"},
        {"de", 0, 0, "cp1252", "wexlgde9_cp1252.res"},
        {"ja", 0, 1, "sjis", "wexlgja_zenda9_sjis.res"},
        {"zh", 1, 0, "cp936", "weslgzh9_cp936.res"},
        {"fr", 0, 0, "cp1252", "wexlgfr9.res"},
        {"DE", 0, 0, "cp1252", "wexlgDE9.res"},
        {"de", 0, 0, "nosuch", "wexlgde9_unknown.res"},
    };
    for (const auto& c : cases) {
        ScopedEnv cs("QNCHARSET", c.charset);
        char buf[UT_RES_NAME_SIZE];
        // The free function and the method must agree on each name.
        EXPECT_STREQ(ut_res_file_name(buf, sizeof buf, c.code, c.second_stem, c.product), c.name);
        UTZresResFile f;
        EXPECT_STREQ(f.makeFileName(buf, sizeof buf, c.code, c.second_stem, c.product), c.name);
    }
    // "wexlgen9.res" has 12 characters and needs 13 bytes with its NUL. The "x" shows that the
    // buffer is emptied and not merely left alone.
    char small[12] = "x";
    EXPECT_STREQ(ut_res_file_name(small, sizeof small, "en", 0, 0), "");  // one byte short: nothing
}

// Damage to one field at a time, against what the reader must make of it.
TEST_F(ResFile, DamagedFieldsEndInACodeOrAMissingText) {
    const Messages m = {{1, "one"}, {17, "seventeen"}, {40, "forty"}};
    struct Case {
        const char* what;
        Format format;
        // A plain function pointer, which the lambdas convert to because they capture nothing.
        void (*damage)(Image&);
        int opens;       // the file opens
        int fault;       // when it does not: the code
        int32_t lost;    // an id whose text is gone (-1: none; a length past the
                         // file's end still reads what the file holds)
    };
    // Damage to the directory of a native file stops it from opening; damage to a data field costs
    // at most one text. In the res formats each header is found by stepping over the data before
    // it, so a false size in the second resource loses the third, message 40, while 17 still
    // reads.
    const Case cases[] = {
        {"type count beyond the file", Format::native3,
         [](Image& i) { put_u16le(i.bytes, 14, 0xFFFF); }, 0, UT_RES_ENDED_EARLY, -1},
        {"name count beyond the file", Format::native2,
         [](Image& i) { put_u16le(i.bytes, i.type_entries[0], 0xFFFF); }, 0, UT_RES_ENDED_EARLY, -1},
        {"language count beyond the file", Format::native3,
         [](Image& i) { put_u16le(i.bytes, i.name_entries[0], 0xFFFF); }, 0, UT_RES_ENDED_EARLY, -1},
        {"name length beyond the file", Format::native3,
         [](Image& i) {
             // Turns the numbered type into a named one, so the two bytes that held its number are
             // now taken as the length of a name.
             i.bytes[i.type_entries[0] + 2] = 1;
             put_u16le(i.bytes, i.type_entries[0] + 4, 0xFFFF);
         }, 0, UT_RES_ENDED_EARLY, -1},
        {"directory offset beyond the file", Format::native2,
         [](Image& i) { put_u32le(i.bytes, 8, 0xFFFFFFF0u); }, 0, UT_RES_ENDED_EARLY, -1},
        {"extension header cut off", Format::native1,
         [](Image& i) { i.bytes.resize(25); }, 0, UT_RES_ENDED_EARLY, -1},
        {"data length beyond the file", Format::native1,
         [](Image& i) { put_u32le(i.bytes, i.name_entries[1] + 8, 0xFFFFFFFFu); }, 1, 0, -1},
        {"data offset beyond the file", Format::native2,
         [](Image& i) { put_u32le(i.bytes, i.name_entries[2] + 6 + 8, 0x7FFFFFF0u); }, 1, 0, 40},
        {"string longer than its resource", Format::native3,
         [](Image& i) { i.bytes[i.data_offsets[0] + 1] = (char)250; }, 1, 0, 1},
        {"resource cut short", Format::native0,
         [](Image& i) { put_u32le(i.bytes, i.name_entries[1] + 8, 3); }, 1, 0, 17},
        {"32-bit data size beyond the file", Format::res32,
         [](Image& i) { put_u32le(i.bytes, i.header_offsets[1], 0x7FFFFFFFu); }, 1, 0, 40},
        {"16-bit data size beyond the file", Format::res16,
         [](Image& i) { put_u32le(i.bytes, i.data_offsets[1] - 4, 0xFFFFFFFFu); }, 1, 0, 40},
        {"16-bit header cut in its name", Format::res16,
         [](Image& i) {
             i.bytes.resize(i.header_offsets[2]);
             i.bytes += "NAME-WITHOUT-END";
         }, 1, 0, 40},
    };
    for (const auto& c : cases) {
        Image img = build_messages(c.format, m);
        c.damage(img);
        UTZresResFile f;
        open(f, img.bytes);
        EXPECT_EQ(f.isOpen(), c.opens) << c.what;
        // A refused file has no texts to compare, so its fault code is the only thing checked.
        if (!c.opens) {
            EXPECT_EQ(f.lastFault(), c.fault) << c.what;
            continue;
        }
        // The undamaged texts are read as well: one bad resource must not disturb its neighbours.
        for (const auto& [id, text] : m) EXPECT_EQ(text_of(f, id), id == c.lost ? "" : text) << c.what << " id " << id;
    }
}

TEST_F(ResFile, OverlongSixteenBitNamesAreRefused) {
    // A type name of 70000 characters, then a numbered name, flags and size.
    std::string bytes(70000, 'n');
    // Everything after the name is complete, so the name's length is the only ground for refusal:
    // 70000 is more than the 65535 that 16 bits can count.
    bytes += '\0';
    bytes.push_back((char)0xFF);
    add_u16le(bytes, 1);
    add_u16le(bytes, 0);
    add_u32le(bytes, 0);
    UTZresResFile f;
    open(f, bytes);
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(f.lastFault(), UT_RES_BAD_ID);
}

// No 16-bit count lists more than 65535 names: a directory claiming more is
// refused before it costs more memory.
TEST_F(ResFile, DirectoriesWithMoreNamesThanCountsAllowAreRefused) {
    // Each type claims 40000 names, which its own 16-bit count can hold; only the sum, 80000, goes
    // over 65535. A check of single counts would not notice.
    Image img = build_messages(Format::native2, {{1, "one"}});
    std::string& b = img.bytes;
    // Drops the old directory but keeps the header in front of it, whose type count is then set to
    // 2.
    b.resize(img.directory_offset);
    put_u16le(b, 14, 2);
    for (int t = 0; t < 2; ++t) {
        add_u16le(b, 40000);
        // The length is given because the literal starts with a NUL and would otherwise add
        // nothing.
        b += std::string("\0\0", 2);
        add_u16le(b, (uint16_t)(100 + t));
        for (int n = 0; n < 40000; ++n) {
            add_u16le(b, 0);  // no languages
            b += std::string("\0\0", 2);
            add_u16le(b, (uint16_t)n);
        }
    }
    UTZresResFile f;
    open(f, b);
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(f.lastFault(), UT_RES_BAD_LAYOUT);
}

// ---- Failing system calls and allocations ----

int g_fail_at = -1;  // the call (counted from 0) that fails; -1: none
// Reads and seeks share this counter, so one number picks any call in the order in which they
// happen.
int g_calls = 0;

// The count goes up on each call, failing or not. Exactly one call fails and those after it work
// again, which also tests what the reader does after an error.
bool failing_now() { return g_calls++ == g_fail_at; }
ssize_t failing_read(int fd, void* b, size_t n) {
    if (failing_now()) {
        // Sets errno as a real failure would, for code that looks at it.
        errno = EIO;
        return -1;
    }
    return ::read(fd, b, n);
}
int64_t failing_seek(int fd, int64_t o, int w) {
    if (failing_now()) {
        errno = EIO;
        return -1;
    }
    return lseek(fd, o, w);
}

// Runs open and one read again and again, with the first call failing, then the second and so on.
// Each run must end in the right text or none, and a file that stays closed must name a read or
// seek fault.
TEST_F(ResFile, EveryFailingReadOrSeekEndsCleanly) {
    write_file(path, build_messages(Format::native3, sample_messages()).bytes);
    // Starts from the calls in use, so that only read and seek are replaced and the other members
    // keep working.
    ut_res_io io = *ut_res_get_io();
    io.read = failing_read;
    io.seek = failing_seek;
    ut_res_set_io(&io);
    bool completed = false;
    // The limit of 200 ends the loop even if no run ever gets through; the check of completed then
    // fails.
    for (g_fail_at = 0; !completed && g_fail_at < 200; ++g_fail_at) {
        // Must be reset before the object opens its file, as the calls are numbered from the start
        // of each run.
        g_calls = 0;
        UTZresResFile f;
        f.open(path.c_str());
        char buf[300];
        const size_t n = f.getString(101, buf, sizeof buf);
        EXPECT_TRUE(n == 0 || std::string(buf) == "after the long one") << g_fail_at;
        if (f.isOpen()) {
            // A failure after the file has opened costs only the text; the fault is that of
            // opening and stays 0.
            EXPECT_TRUE(f.lastFault() == 0);
        } else {
            EXPECT_TRUE(f.lastFault() == UT_RES_READ_FAILED || f.lastFault() == UT_RES_SEEK_FAILED) << f.lastFault();
        }
        // True when the run ended before reaching the failing call. A run of 12 calls uses numbers
        // 0 to 11, so it completes once g_fail_at is 12.
        completed = g_calls <= g_fail_at;
    }
    // Taken out before io goes out of scope and before later tests read files.
    ut_res_set_io(nullptr);
    EXPECT_TRUE(completed);
}

int g_allocs_left = 0;
// Once the allowance is used up the counter goes below zero, so every later allocation fails too,
// unlike the single failure of the read and seek test.
void* counting_alloc(size_t n) { return g_allocs_left-- > 0 ? ut_try_alloc(n) : nullptr; }

// Allows one more allocation in each round until open succeeds. Every round before that must stay
// closed with UT_RES_NO_MEMORY.
TEST_F(ResFile, EveryFailingAllocationEndsCleanly) {
    write_file(path, build_messages(Format::res32, sample_messages()).bytes);
    bool opened = false;
    for (int failures = 0; !opened && failures < 200; ++failures) {
        // The first `failures` allocations succeed, the next one fails.
        g_allocs_left = failures;
        UTZresResFile f;
        ut_res_io io = *ut_res_get_io();
        io.alloc = counting_alloc;
        ut_res_set_io(&io);
        f.open(path.c_str());
        // Only open() runs with the counting allocator. The text read below must not fail for want
        // of an allowance.
        ut_res_set_io(nullptr);
        if (f.isOpen()) {
            opened = true;
            EXPECT_EQ(text_of(f, 37), "thirty-seven");
        } else {
            EXPECT_EQ(f.lastFault(), UT_RES_NO_MEMORY) << failures;
        }
    }
    EXPECT_TRUE(opened);
}

// ---- Appended resources ----

TEST_F(ResFile, AppendedResourcesAreFoundThroughTheTrailerChain) {
    alarm(20);  // a walk that does not move backwards would never end
    struct Case {
        const char* what;
        std::string bytes;
        int result;
        uint64_t start;
    };
    // The expected starts follow from the layout: a record takes 16 bytes and its size counts back
    // from its own end. A record at 5000 ends at 5016, and 1000 bytes back is 4016.
    std::vector<Case> cases;
    {
        std::string b(5000, 'x');
        add_trailer(b, 0x8302, 1000);  // at 5000
        cases.push_back({"block record at the end", b, 0, 4016});
    }
    {
        std::string b(5000, 'x');
        add_trailer(b, 0x8302, 1000);  // at 5000
        b += "BRENIX patch level .123";
        b.push_back('\0');
        cases.push_back({"behind the patch-level text", b, 0, 4016});
    }
    {
        // Three records are walked from the end. The last ends at 3132 and steps back 16 to 3116,
        // the next steps back 100 to 3016, and there the first record ends. Its 2000 bytes lead to
        // 1016.
        std::string b(3000, 'x');
        add_trailer(b, 0x8302, 2000);  // at 3000
        b.append(84, 'y');
        add_trailer(b, 0x8386, 100);   // at 3100
        add_trailer(b, 0x8300, 0);     // at 3116 ... replaced below
        // The size stands 12 bytes into the record. With 16 it covers just the record itself, the
        // smallest step that still moves back.
        put_u32le(b, 3116 + 12, 16);
        cases.push_back({"skipped records", b, 0, 1016});
    }
    {
        std::string b(100, 'x');
        // A size of 0 would lead back to the same record end for ever.
        add_trailer(b, 0x8301, 0);
        cases.push_back({"size 0 does not loop", b, 1, 0});
    }
    {
        std::string b(100, 'x');
        // A step of 8 would land inside the record just read, so sizes below 16 end the walk.
        add_trailer(b, 0x8300, 8);
        cases.push_back({"size below a record does not loop", b, 1, 0});
    }
    {
        std::string b(100, 'x');
        // The record ends at 116, so going back 5000 would give a negative offset.
        add_trailer(b, 0x8386, 5000);
        cases.push_back({"size before the file's start", b, 1, 0});
    }
    {
        std::string b(100, 'x');
        add_trailer(b, 0x8302, 5000);
        cases.push_back({"block before the file's start", b, 1, 0});
    }
    {
        std::string b(100, 'x');
        add_trailer(b, 0x1234, 16);
        cases.push_back({"unknown signature", b, 1, 0});
    }
    cases.push_back({"shorter than a trailer", std::string(20, 'x'), 1, 0});
    {
        std::string b = "BRENIX patch level .123";
        b.push_back('\0');
        cases.push_back({"patch text with no room for a record", b, 1, 0});
    }
    for (const auto& c : cases) {
        write_file(path, c.bytes);
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // Preset to a value no case expects, so that a search that finds nothing must set it to 0
        // itself.
        ut_res_appended_start = 77;
        const ut_res_file_rec rec{fd, nullptr};
        EXPECT_EQ(ut_res_find_appended(&rec), c.result) << c.what;
        EXPECT_EQ(ut_res_appended_start, c.start) << c.what;
        ::close(fd);
    }
    // Cancels the pending alarm, whose signal would otherwise end the whole test process during a
    // later test.
    alarm(0);
}

// The same reading through one directory shared by the process: ut_res_global_read fills it,
// ut_res_global_get_string needs it, and ut_res_global_close drops it.
TEST_F(ResFile, TheProcessWideDirectoryReadsLikeAFileOne) {
    write_file(path, build_messages(Format::native1, sample_messages()).bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ut_res_global_read(fd), 0);
    const ut_res_file_rec rec{fd, nullptr};
    char buf[64];
    EXPECT_EQ(ut_res_global_get_string(&rec, 16, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "sixteen");
    // Closes the descriptor too, so the test must not close it again.
    ut_res_global_close(fd);
    EXPECT_EQ(ut_res_global_dir, nullptr);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    // Without a directory the read fails with -1 and still leaves an empty text in the buffer.
    EXPECT_EQ(ut_res_global_get_string(&rec, 16, buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "");
}

// ---- Finding a language's file ----

class ResFileSearch : public ResFile {
protected:
    // Points the search at the temporary directory, which the base class has already made. The
    // variables below get no value, so that settings of the machine running the test do not lead
    // the search elsewhere.
    ScopedEnv qndir{"QNDIR", dir.path().c_str()};
    ScopedEnv qerna9{"QERNA9", nullptr};
    ScopedEnv qerna{"QERNA", nullptr};
    ScopedEnv palvex{"PALVEX", nullptr};
    ScopedEnv ld{"LD_LIBRARY_PATH", nullptr};
    ScopedEnv cs{"QNCHARSET", "cp1252"};
};

TEST_F(ResFileSearch, LanguagesByNameAlternativeOrCodeOpenTheirFile) {
    write_file(dir.file("weslgde9_cp1252.res"), build_messages(Format::native2, {{1, "eins"}}).bytes);
    // This file carries the product part in its name, so it is found only when the product
    // argument is 1.
    write_file(dir.file("weslgfr_zenda9.res"), build_messages(Format::native2, {{1, "un"}}).bytes);
    // The file name is made from the row the text leads to and not from the text itself: "De"
    // still opens the file with "de" and the charset in its name.
    for (const char* name : {"german", "GERMAN", "de", "De"}) {
        UTZresResFile f;
        EXPECT_EQ(f.openLanguage(name, 1, 0), 1) << name;
        EXPECT_EQ(f.languageRow(), ut_language_by_name("german"));
        EXPECT_EQ(text_of(f, 1), "eins");
    }
    UTZresResFile f;
    EXPECT_EQ(f.openLanguage("french", 1, 0), 0);
    EXPECT_EQ(f.openLanguage("french", 1, 1), 1);
    EXPECT_EQ(text_of(f, 1), "un");
    f.close();
    EXPECT_EQ(f.languageRow(), ut_language_by_name("fr"));  // kept across close
    EXPECT_EQ(f.openLanguage("klingon", 1, 0), 0);
    // These two rows of the table stand for no real language and have no file to open.
    EXPECT_EQ(f.openLanguageRow(&ut_language_table[UT_LANGUAGE_UNKNOWN], 1, 0), 0);
    EXPECT_EQ(f.openLanguageRow(&ut_language_table[UT_LANGUAGE_UNSPECIFIED], 1, 0), 0);

    char found[UT_PATH_SIZE];
    // Only finds the path and writes it to the buffer.
    EXPECT_EQ(f.locate(found, sizeof found, "de", 1, 0), 1);
    EXPECT_EQ(std::string(found), dir.file("weslgde9_cp1252.res"));
    EXPECT_EQ(f.locate(found, 8, "de", 1, 0), 0);  // found, but the path does not fit
    // A path that does not fit is not cut short; the buffer is emptied instead.
    EXPECT_STREQ(found, "");
}

}  // namespace

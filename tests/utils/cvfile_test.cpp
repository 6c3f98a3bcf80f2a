// The conversion files and the tables built from them. Fixtures come from
// the writer in tests/support, filled with what glibc's iconv makes of each
// byte, and the tables read back are compared with iconv byte by byte; the
// damaged files are made from the layout and read both from memory and from
// a real file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/cvfile_writer.h"
#include "tests/support/test_alloc_hook.h"
#include "tests/support/test_util.h"
#include "utils/ut_charset.h"
#include "utils/ut_chartab.h"
#include "utils/ut_cvcache.h"
#include "utils/ut_cvfile.h"

using namespace cvfile_writer;
using testing_util::ScopedEnv;
using testing_util::TempDir;

namespace {

// Single-byte charsets of the table and glibc's names for them.
struct Named {
    int index;
    const char* iconv;
};
const Named kSingleByte[] = {
    {2, "ISO-8859-1"}, {3, "CP850"},   {4, "CP437"},   {5, "HP-ROMAN8"}, {6, "MACINTOSH"},
    {12, "ISO-8859-2"}, {15, "ISO-8859-7"}, {18, "ISO-8859-15"}, {25, "KOI8-R"}, {40, "CP866"},
    {42, "CP874"},     {46, "CP1250"}, {47, "CP1251"}, {48, "CP1252"},
};

// Gives null for an index outside kSingleByte, so kPairs may only use indexes listed there; the
// result goes straight into the iconv helpers.
const char* iconv_name(int index) {
    for (const auto& n : kSingleByte) {
        if (n.index == index) return n.iconv;
    }
    return nullptr;
}

// Pairs the fixtures hold: (source, target).
const std::pair<int, int> kPairs[] = {
    {48, 2}, {2, 48}, {3, 48}, {48, 3}, {25, 47}, {47, 25}, {18, 48}, {4, 3}, {12, 46}, {40, 47},
};

// Fill values for bytes that iconv cannot convert: a question mark in the byte tables and U+FFFD,
// the Unicode replacement character, in the 16-bit ones. The comparisons below expect the same
// values.
constexpr uint8_t kByteFill = '?';
constexpr uint16_t kCodeFill = 0xFFFD;

// Each pair gets 128 entries, for the bytes 128 to 255 only. The key is {source, target}.
CvfLayout pair_layout() {
    CvfLayout desc;
    for (auto [s, t] : kPairs) desc.pairs[{s, t}] = upper_or(iconv_upper(iconv_name(s), iconv_name(t)), kByteFill);
    return desc;
}

CvuLayout utf16_layout() {
    CvuLayout desc;
    for (const auto& n : kSingleByte) desc.tables[n.index] = upper16_or(iconv_upper16(n.iconv), kCodeFill);
    return desc;
}

// Takes source before target, like the file reader it calls. The cache function
// ut_charset_conversion_pair has them the other way round, so swapped arguments are easy to write
// and still compile.
ut_cv_result read_pair(const std::string& bytes, int s, int t, uint8_t* out) {
    ut_cv_memory_source src(bytes.data(), bytes.size());
    return ut_cvf_read_upper(&src, s, t, out);
}

// The text of every byte iconv converts from s to t, and what iconv makes of it.
std::pair<std::string, std::string> convertible_text(int s, int t) {
    // Byte 0 is left out, bytes 1 to 127 go in unchecked, and upper bytes go in only if iconv has
    // a target for them. The fill value therefore plays no part in the text comparison, and iconv
    // can convert the whole string.
    std::string in;
    for (int b = 1; b < 256; ++b) {
        if (b < 128 || iconv_upper(iconv_name(s), iconv_name(t))[b - 128]) in.push_back((char)b);
    }
    auto out = iconv_text(iconv_name(s), iconv_name(t), in);
    EXPECT_TRUE(out.has_value());
    return {in, out.value_or("")};
}

// A cache whose library hooks count their calls and answer with a recognisable
// pattern when told to.
class CountingCache : public c_utils_charset_cache {
public:
    int pair_calls = 0;
    int utf16_calls = 0;
    bool library_works = true;
    // The count goes up before the success check, so refused calls are counted as well. The xor
    // with i gives 128 different bytes for a pair and mixes in both charset numbers, so a table
    // from this hook can be told from one read from a file.
    int libraryUpperHalf(int target, int source, uint8_t out[128]) override {
        ++pair_calls;
        if (!library_works) return 0;
        for (int i = 0; i < 128; ++i) out[i] = (uint8_t)(i ^ target ^ source);
        return 1;
    }
    int libraryUtf16UpperHalf(int index, uint16_t out[128]) override {
        ++utf16_calls;
        if (!library_works) return 0;
        for (int i = 0; i < 128; ++i) out[i] = (uint16_t)(0x4E00 + i + index);
        return 1;
    }
};

// Conversion files in an install directory of their own, with nothing else
// on the search orders and an empty working directory.
class ConversionFiles : public testing::Test {
protected:
    void SetUp() override {
        // Clears the other search variables so that only the folder in QNDIR can supply conversion
        // files; a file installed on the machine would otherwise change the results.
        for (const char* name : {"QERNA9", "QERNA", "PALVEX", "PATH", "LD_LIBRARY_PATH"}) {
            env_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
        }
        env_.push_back(std::make_unique<ScopedEnv>("QNDIR", install_.path().c_str()));
        env_.push_back(std::make_unique<ScopedEnv>("QNCHARSET", "iso_1"));
        // ut_char_table is shared by the whole process, so it is reset before and after each test.
        // Here that happens once QNCHARSET is set, and in TearDown once the old environment is
        // back.
        ut_char_table_reset(&ut_char_table);
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(work_.path().c_str()), 0);
    }
    void TearDown() override {
        // The process has to leave the work folder before the TempDir members, destroyed after
        // TearDown, remove it.
        EXPECT_EQ(chdir(old_cwd_), 0);
        env_.clear();
        ut_char_table_reset(&ut_char_table);
    }
    void install(const char* name, const std::string& bytes) {
        testing_util::write_file(install_.file(name), bytes);
    }

    TempDir install_;
    TempDir work_;
    char old_cwd_[4096];
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace

TEST(ConversionFileReader, PairTablesMatchIconv) {
    const CvfImage image = build_cvf(pair_layout());
    TempDir dir;
    testing_util::write_file(dir.file("zrv.cvf"), image.bytes);
    ut_cv_file_source file(dir.file("zrv.cvf").c_str());
    ASSERT_TRUE(file.isOpen());
    // The expected values are worked out again from iconv, not taken from the image, so an error
    // in reading or in placing a table shows up as a wrong byte.
    for (auto [s, t] : kPairs) {
        SCOPED_TRACE(testing::Message() << iconv_name(s) << " -> " << iconv_name(t));
        uint8_t upper[128];
        ut_cv_result r = ut_cvf_read_upper(&file, s, t, upper);
        ASSERT_EQ(r.status, UT_CV_OK) << ut_cv_status_text(r.status);
        const auto conv = iconv_upper(iconv_name(s), iconv_name(t));
        int mapped = 0;
        for (int i = 0; i < 128; ++i) {
            EXPECT_EQ(upper[i], conv[i].value_or(kByteFill)) << "byte " << 128 + i;
            mapped += conv[i].has_value();
        }
        // Guards the comparison itself: if iconv knew hardly any of the characters, a table of
        // fill bytes would match and prove little.
        EXPECT_GT(mapped, 40);  // a real table, not mostly fill
    }
    // A pair the file does not hold is absent, not an error.
    uint8_t upper[128];
    EXPECT_EQ(ut_cvf_read_upper(&file, 2, 3, upper).status, UT_CV_ABSENT);
}

TEST(ConversionFileReader, Utf16TablesMatchIconv) {
    const CvuImage image = build_cvu(utf16_layout());
    TempDir dir;
    testing_util::write_file(dir.file("zrv.cvu"), image.bytes);
    ut_cv_file_source file(dir.file("zrv.cvu").c_str());
    for (const auto& n : kSingleByte) {
        SCOPED_TRACE(n.iconv);
        uint16_t upper[128];
        ut_cv_result r = ut_cvu_read_upper(&file, n.index, upper);
        ASSERT_EQ(r.status, UT_CV_OK) << ut_cv_status_text(r.status);
        const auto conv = iconv_upper16(n.iconv);
        for (int i = 0; i < 128; ++i) EXPECT_EQ(upper[i], conv[i].value_or(kCodeFill)) << "byte " << 128 + i;
    }
    uint16_t upper[128];
    EXPECT_EQ(ut_cvu_read_upper(&file, 7, upper).status, UT_CV_ABSENT);  // slot without data
    EXPECT_EQ(ut_cvu_read_upper(&file, 57, upper).status, UT_CV_ABSENT);  // beyond the count
}

TEST(ConversionFileReader, MapSideFromTheCount) {
    struct Case {
        std::string description;
        ut_cv_status status;
        uint32_t side;
    } cases[] = {
        {"mapcount=3249", UT_CV_OK, 57},
        {"tables;mapcount=100;built by hand", UT_CV_OK, 10},
        {"mapcount=1", UT_CV_OK, 1},
        {"mapcount=4294836225", UT_CV_OK, 65535},
        {"mapcount=50", UT_CV_BAD_MAPCOUNT, 0},
        {"mapcount=0", UT_CV_BAD_MAPCOUNT, 0},
        {"mapcount=4294967296", UT_CV_BAD_MAPCOUNT, 0},
        {"mapcount=99999999999999999999999", UT_CV_BAD_MAPCOUNT, 0},
        {"mapcount=", UT_CV_BAD_DESCRIPTION, 0},
        {"mapcount=-4", UT_CV_BAD_DESCRIPTION, 0},
        {"MAPCOUNT=4", UT_CV_BAD_DESCRIPTION, 0},
        {"no count here", UT_CV_BAD_DESCRIPTION, 0},
        {"", UT_CV_BAD_DESCRIPTION, 0},
    };
    // The side is the square root of the count: 3249 is 57 x 57 and 4294836225 is 65535 x 65535.
    // 50 is refused because it is no square, and 4294967296 because it needs more than 32 bits
    // although it is 65536 squared. A missing, negative or differently spelled count is a bad
    // description rather than a bad count.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        CvfLayout desc;
        // The real map stays 2 x 2 whatever the description claims. That works because only the
        // header is read here, and the header reader does not check that the map fits in the file.
        desc.side = 2;
        desc.description = c.description;
        const CvfImage image = build_cvf(desc);
        ut_cv_memory_source src(image.bytes.data(), image.bytes.size());
        ut_cvf_header header{};
        ut_cv_result r = ut_cvf_read_header(&src, &header);
        EXPECT_EQ(r.status, c.status) << ut_cv_status_text(r.status);
        if (c.status == UT_CV_OK) {
            EXPECT_EQ(header.side, c.side);
            EXPECT_EQ(header.map_offset, image.map_offset);
        }
    }

    // A 10 x 10 map is indexed with its own side.
    CvfLayout desc;
    desc.side = 10;
    Upper data;
    // Descending values, 255 down to 128, with the mirrored pair filled with 1: exchanging source
    // and target would return 128 ones and fail the comparison.
    for (int i = 0; i < 128; ++i) data[i] = (uint8_t)(255 - i);
    desc.pairs[{3, 7}] = data;
    desc.pairs[{7, 3}] = upper_or({}, 1);
    const CvfImage image = build_cvf(desc);
    uint8_t out[128];
    // The entry number is source times side plus target, here 3 x 10 + 7 = 37. With the usual side
    // of 57 it would be 178, beyond the 100 entries of this map.
    ASSERT_EQ(read_pair(image.bytes, 3, 7, out).status, UT_CV_OK);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 128), std::vector<uint8_t>(data.begin(), data.end()));
    // Target 9 is the last one inside the map and simply has no data. An index of 10 or below zero
    // lies outside, and must be refused before the multiplication: source 3 with target 10 would
    // give entry 40, which belongs to source 4.
    EXPECT_EQ(read_pair(image.bytes, 3, 9, out).status, UT_CV_ABSENT);
    EXPECT_EQ(read_pair(image.bytes, 10, 3, out).status, UT_CV_OUT_OF_MAP);
    EXPECT_EQ(read_pair(image.bytes, 3, 10, out).status, UT_CV_OUT_OF_MAP);
    EXPECT_EQ(read_pair(image.bytes, -1, 3, out).status, UT_CV_OUT_OF_MAP);
    EXPECT_EQ(read_pair(image.bytes, 3, -1, out).status, UT_CV_OUT_OF_MAP);
}

TEST(ConversionFileReader, DamagedPairFiles) {
    const CvfImage good = build_cvf(pair_layout());
    // For source 48 and target 2 this is the map offset plus 4 x (48 x 57 + 2), that is 10952
    // bytes into the map.
    const uint32_t entry = good.entry_offset(48, 2);
    const uint32_t data = good.data_offsets.at({48, 2});
    CvfLayout unterminated = pair_layout();
    unterminated.description = "mapcount=3249";
    // Without the terminator the text "mapcount=3249" is still readable, but the reader has to
    // reject it rather than read on past the stated length.
    unterminated.terminate = false;

    struct Case {
        const char* what;
        std::string bytes;
        ut_cv_status status;
        uint64_t offset;
    };
    // Overwrites one little-endian 32-bit value in a copy of the good file. Offset 0 holds the map
    // offset. A map entry keeps a tag in its top two bits and the data offset in the other 30;
    // only tag 01, as in 0x40000000, means that data is present.
    auto patched = [&](uint32_t at, uint32_t value) {
        std::string b = good.bytes;
        put_u32le(b, at, value);
        return b;
    };
    // Byte 4 is the length of the description, which starts at byte 5. Taking one off the length
    // leaves the terminator outside the stated text.
    auto with_length = [&](uint8_t length) {
        std::string b = good.bytes;
        b[4] = (char)length;
        return b;
    };
    // The offset in each row is where the failed read began, not where the file ends: a file cut
    // after 12 bytes reports 5, the start of the description. The row with 0xFFFFFFF0 needs a
    // 64-bit sum. In 32 bits, adding 10952 would wrap round to 10936, which lies inside the file,
    // and the reader would take unrelated bytes for an entry.
    const Case cases[] = {
        {"empty file", "", UT_CV_TRUNCATED, 0},
        {"cut in the head", good.bytes.substr(0, 3), UT_CV_TRUNCATED, 0},
        {"cut in the description", good.bytes.substr(0, 12), UT_CV_TRUNCATED, 5},
        {"description without terminator", build_cvf(unterminated).bytes, UT_CV_BAD_DESCRIPTION, 5},
        {"description of length 0", with_length(0), UT_CV_BAD_DESCRIPTION, 5},
        {"length cuts off the terminator", with_length((uint8_t)good.bytes[4] - 1), UT_CV_BAD_DESCRIPTION, 5},
        {"cut in the map", good.bytes.substr(0, entry + 2), UT_CV_TRUNCATED, entry},
        {"map offset past the end", patched(0, (uint32_t)good.bytes.size()), UT_CV_TRUNCATED,
         good.bytes.size() + 4u * (48 * 57 + 2)},
        {"map offset at the top of the range", patched(0, 0xFFFFFFF0u), UT_CV_TRUNCATED,
         0xFFFFFFF0ull + 4u * (48 * 57 + 2)},
        {"data offset past the end", patched(entry, 0x40000000u | 0x3FFFFFFFu), UT_CV_TRUNCATED, 0x3FFFFFFFu},
        {"data block cut short", good.bytes.substr(0, data + 100), UT_CV_TRUNCATED, data},
        {"entry tagged 00", patched(entry, data), UT_CV_ABSENT, entry},
        {"entry tagged 10", patched(entry, 0x80000000u | data), UT_CV_ABSENT, entry},
        {"entry tagged 11", patched(entry, 0xC0000000u | data), UT_CV_ABSENT, entry},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t out[128];
        ut_cv_result r = read_pair(c.bytes, 48, 2, out);
        EXPECT_EQ(r.status, c.status) << ut_cv_status_text(r.status);
        EXPECT_EQ(r.fault_offset, c.offset);
        // The same answer from a real file.
        testing_util::write_file(dir.file("f"), c.bytes);
        ut_cv_file_source file(dir.file("f").c_str());
        // The file source has to find the end of the data by its own means, so each damaged image
        // is read through it as well. The file "f" is written anew in each round.
        EXPECT_EQ(ut_cvf_read_upper(&file, 48, 2, out).status, c.status);
    }
}

TEST(ConversionFileReader, DamagedUtf16Files) {
    const CvuImage good = build_cvu(utf16_layout());
    // The header takes 32 bytes and each table entry 40, so the entry of charset 48 starts 1920
    // bytes into the table. Its first word repeats the charset number and the second holds the
    // data offset.
    const uint32_t entry = good.entry_offset(48);
    const uint32_t data = good.data_offsets.at(48);
    auto patched = [&](uint32_t at, uint32_t value) {
        std::string b = good.bytes;
        put_u32le(b, at, value);
        return b;
    };
    struct Case {
        const char* what;
        std::string bytes;
        ut_cv_status status;
        uint64_t offset;
    };
    // A count of 48 covers the indexes 0 to 47, so charset 48 is absent rather than damaged. An
    // entry that names charset 47 is an error, while 0xFFFFFFFF marks a slot without data. A table
    // is 128 values of 2 bytes, so a data offset 255 bytes before the end falls one byte short of
    // the 256 needed.
    const Case cases[] = {
        {"empty file", "", UT_CV_TRUNCATED, 0},
        {"cut in the header", good.bytes.substr(0, 31), UT_CV_TRUNCATED, 0},
        {"bad magic", patched(0, 0xC0DE4372u), UT_CV_BAD_MAGIC, 0},
        {"version 2", patched(4, 2), UT_CV_BAD_VERSION, 4},
        {"count not above the index", patched(8, 48), UT_CV_ABSENT, 8},
        {"table past the end", patched(12, (uint32_t)good.bytes.size()), UT_CV_TRUNCATED,
         good.bytes.size() + 40u * 48},
        {"table at the top of the range", patched(12, 0xFFFFFFFFu), UT_CV_TRUNCATED, 0xFFFFFFFFull + 40u * 48},
        {"cut in the entry", good.bytes.substr(0, entry + 39), UT_CV_TRUNCATED, entry},
        {"entry of another charset", patched(entry, 47), UT_CV_BAD_ENTRY, entry},
        {"entry without data", patched(entry, 0xFFFFFFFFu), UT_CV_ABSENT, entry},
        {"data offset past the end", patched(entry + 4, (uint32_t)good.bytes.size() - 255), UT_CV_TRUNCATED,
         good.bytes.size() - 255},
        {"data cut short", good.bytes.substr(0, data + 255), UT_CV_TRUNCATED, data},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint16_t out[128];
        ut_cv_memory_source src(c.bytes.data(), c.bytes.size());
        ut_cv_result r = ut_cvu_read_upper(&src, 48, out);
        EXPECT_EQ(r.status, c.status) << ut_cv_status_text(r.status);
        EXPECT_EQ(r.fault_offset, c.offset);
        testing_util::write_file(dir.file("f"), c.bytes);
        ut_cv_file_source file(dir.file("f").c_str());
        EXPECT_EQ(ut_cvu_read_upper(&file, 48, out).status, c.status);
    }
    // A file that cannot be opened still gives a usable object. Reads from it answer with an I/O
    // error, which stays distinct from the truncation reported for an empty file.
    ut_cv_file_source none(dir.file("missing").c_str());
    EXPECT_FALSE(none.isOpen());
    uint16_t out[128];
    EXPECT_EQ(ut_cvu_read_upper(&none, 48, out).status, UT_CV_IO_ERROR);
}

TEST_F(ConversionFiles, PairTablesConvertLikeIconv) {
    install("zrv.cvf", build_cvf(pair_layout()).bytes);
    CountingCache cache;
    for (auto [s, t] : kPairs) {
        SCOPED_TRACE(testing::Message() << iconv_name(s) << " -> " << iconv_name(t));
        // Here the target comes first, then the source; the last argument allows the conversion
        // file to be used. The key checked below is target + 57 x source, for example 2 + 57 x 48
        // = 2738.
        ut_charset_pair* pair = ut_charset_conversion_pair(&cache, t, s, 1);
        ASSERT_NE(pair, nullptr);
        ASSERT_EQ(pair->ok, 1);
        EXPECT_EQ(pair->key, t + 57 * s);
        auto [in, want] = convertible_text(s, t);
        std::string got;
        // The kept table covers all 256 byte values, so the text is converted by plain lookup,
        // although the file holds only the upper half.
        for (unsigned char c : in) got.push_back((char)pair->table[c]);
        EXPECT_EQ(got, want);
        EXPECT_EQ(ut_charset_conversion_pair(&cache, t, s, 1), pair);  // kept
    }
    // The library hook would have supplied a table without complaint, so a count of zero is what
    // proves that each one came from the file.
    EXPECT_EQ(cache.pair_calls, 0);
    EXPECT_EQ(cache.last_file_result.status, UT_CV_OK);
}

TEST_F(ConversionFiles, Utf16TablesConvertLikeIconv) {
    install("zrv.cvu", build_cvu(utf16_layout()).bytes);
    CountingCache cache;
    for (const auto& n : kSingleByte) {
        SCOPED_TRACE(n.iconv);
        const uint16_t* table = ut_charset_utf16_table(&cache, n.index);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(ut_charset_utf16_table(&cache, n.index), table);
        std::string in;
        const auto conv = iconv_upper16(n.iconv);
        for (int b = 1; b < 256; ++b) {
            // Bytes without a Unicode value are skipped, because iconv would refuse the whole
            // string over one of them.
            if (b >= 128 && !conv[b - 128]) continue;
            in.push_back((char)b);
        }
        auto want = iconv_text(n.iconv, "UTF-16LE", in);
        ASSERT_TRUE(want.has_value());
        std::string got;
        // Writes the low byte first to match UTF-16LE, which iconv produces without a byte order
        // mark. One 16-bit unit for each input byte is enough for these charsets.
        for (unsigned char c : in) {
            got.push_back((char)(uint8_t)table[c]);
            got.push_back((char)(uint8_t)(table[c] >> 8));
        }
        EXPECT_EQ(got, *want);
    }
    EXPECT_EQ(cache.utf16_calls, 0);
}

TEST_F(ConversionFiles, PairsThatNeedNoTable) {
    install("zrv.cvf", build_cvf(pair_layout()).bytes);
    CountingCache cache;
    struct Case {
        int target, source;
    } cases[] = {
        {48, 48},  // same charset
        {55, 48}, {48, 55},  // UTF-8 is not single-byte
        {56, 48}, {48, 8},   // nor UTF-16 and sjis
        {0, 48},  {48, 1},   {57, 48}, {48, -1},
    };
    // These give null, not an entry marked as missing, and the hook count stays at zero: they are
    // turned away before the library is asked.
    for (const auto& c : cases) {
        EXPECT_EQ(ut_charset_conversion_pair(&cache, c.target, c.source, 1), nullptr) << c.target << " " << c.source;
    }
    EXPECT_EQ(ut_charset_conversion_pair(nullptr, 2, 48, 1), nullptr);
    EXPECT_EQ(cache.pair_calls, 0);
    EXPECT_EQ(ut_charset_utf16_table(&cache, 8), nullptr);   // sjis
    EXPECT_EQ(ut_charset_utf16_table(&cache, 55), nullptr);
    EXPECT_EQ(ut_charset_utf16_table(&cache, 57), nullptr);
    EXPECT_EQ(ut_charset_utf16_table(&cache, -1), nullptr);
    EXPECT_EQ(cache.utf16_calls, 0);
}

TEST_F(ConversionFiles, LibraryOnlyForTheFirstPairOfASource) {
    // The file holds 48 -> 2 only; everything else falls to the library,
    // which is asked only while no pair of that source is kept.
    CvfLayout desc;
    desc.pairs[{48, 2}] = upper_or(iconv_upper("CP1252", "ISO-8859-1"), kByteFill);
    install("zrv.cvf", build_cvf(desc).bytes);
    CountingCache cache;

    // The file lacks this pair and no pair of source 47 is kept yet, so the library is asked. Byte
    // 128 is i = 0 in the hook, giving 0 ^ 3 ^ 47 = 44, while the lower half maps to itself, so 65
    // stays 65.
    ut_charset_pair* from_lib = ut_charset_conversion_pair(&cache, 3, 47, 1);
    ASSERT_NE(from_lib, nullptr);
    EXPECT_EQ(from_lib->ok, 1);
    EXPECT_EQ(from_lib->table[128], (uint8_t)(0 ^ 3 ^ 47));
    EXPECT_EQ(from_lib->table[65], 65);
    EXPECT_EQ(cache.pair_calls, 1);
    EXPECT_EQ(cache.last_file_result.status, UT_CV_ABSENT);

    // Source 47 now has a pair, so the library is not asked for a second target. The answer is an
    // entry with ok 0 and no table, which means callers must check ok and not just for null.
    ut_charset_pair* second = ut_charset_conversion_pair(&cache, 2, 47, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->ok, 0);  // remembered as missing
    EXPECT_EQ(second->table, nullptr);
    EXPECT_EQ(cache.pair_calls, 1);
    EXPECT_EQ(ut_charset_conversion_pair(&cache, 2, 47, 1), second);
    EXPECT_EQ(cache.pair_calls, 1);

    // The file's pair does not need the library; without the file flag the
    // library is asked (its source has no pair yet).
    ut_charset_pair* file_pair = ut_charset_conversion_pair(&cache, 2, 48, 1);
    ASSERT_NE(file_pair, nullptr);
    EXPECT_EQ(file_pair->table[0x80], 0x3F);  // the euro sign has no Latin-1 byte
    EXPECT_EQ(cache.pair_calls, 1);
    // Source 46 has no pair yet and the flag is 0, so the library is asked straight away and the
    // count goes to 2.
    ut_charset_pair* no_file = ut_charset_conversion_pair(&cache, 2, 46, 0);
    ASSERT_NE(no_file, nullptr);
    EXPECT_EQ(no_file->ok, 1);
    EXPECT_EQ(cache.pair_calls, 2);

    // Forgets every kept pair, so the pointers obtained above must not be used from here on.
    // Source 47 counts as new again, which is why the library gets its third call; when it
    // refuses, an entry with ok 0 is kept.
    cache.releaseCaches();
    cache.library_works = false;
    ut_charset_pair* again = ut_charset_conversion_pair(&cache, 3, 47, 1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->ok, 0);
    EXPECT_EQ(cache.pair_calls, 3);
}

TEST_F(ConversionFiles, DamagedOrMissingFilesFallBackToTheLibrary) {
    CountingCache cache;
    // The library supplies the pair, and the status still records why the file did not. The file
    // installed below is found by the next lookup, so its absence now is not remembered.
    ut_charset_pair* pair = ut_charset_conversion_pair(&cache, 2, 48, 1);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->ok, 1);
    EXPECT_EQ(cache.last_file_result.status, UT_CV_NO_FILE);
    EXPECT_EQ(cache.pair_calls, 1);

    // KOI8-R -> cp1251 lies in the half of the file that is cut off.
    const CvfImage image = build_cvf(pair_layout());
    ASSERT_GT(image.entry_offset(47, 25), image.bytes.size() / 2);
    install("zrv.cvf", image.bytes.substr(0, image.bytes.size() / 2));
    // Target 25 and source 47 make entry 47 x 57 + 25 = 2704, beyond the cut, so the fault offset
    // is that of the entry itself. Source 47 has no pair yet, and the pair kept for 48 does not
    // stop the library from being asked.
    ut_charset_pair* cut = ut_charset_conversion_pair(&cache, 25, 47, 1);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->ok, 1);
    EXPECT_EQ(cache.pair_calls, 2);
    EXPECT_EQ(cache.last_file_result.status, UT_CV_TRUNCATED);
    EXPECT_EQ(cache.last_file_result.fault_offset, image.entry_offset(47, 25));

    CvuLayout cvu = utf16_layout();
    cvu.magic = 0x4371C0DE;
    install("zrv.cvu", build_cvu(cvu).bytes);
    // The magic is checked before any table is used, so the result comes from the hook: byte 0x80
    // is i = 0 and gives 0x4E00 + 48, while the lower half is plain ASCII.
    const uint16_t* table = ut_charset_utf16_table(&cache, 48);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(cache.last_file_result.status, UT_CV_BAD_MAGIC);
    EXPECT_EQ(table[0x41], 0x41);
    EXPECT_EQ(table[0x80], 0x4E00 + 48);
    EXPECT_EQ(cache.utf16_calls, 1);

    // A table no source gives is remembered as missing.
    cache.library_works = false;
    EXPECT_EQ(ut_charset_utf16_table(&cache, 2), nullptr);
    // The second request is answered from the remembered miss, so the two requests cost one call.
    // After releaseCaches the miss is forgotten as well and the library is asked again.
    EXPECT_EQ(ut_charset_utf16_table(&cache, 2), nullptr);
    EXPECT_EQ(cache.utf16_calls, 2);
    cache.releaseCaches();
    EXPECT_EQ(ut_charset_utf16_table(&cache, 2), nullptr);
    EXPECT_EQ(cache.utf16_calls, 3);
}

TEST_F(ConversionFiles, ShortOfMemoryNothingIsRemembered) {
    install("zrv.cvf", build_cvf(pair_layout()).bytes);
    install("zrv.cvu", build_cvu(utf16_layout()).bytes);
    testing_alloc::set_hook_result(0);
    CountingCache cache;
    {
        testing_alloc::FailingAllocator fail(100);
        // Null here, rather than an entry with ok 0: running out of memory says nothing about
        // whether the table exists. If it were kept as a miss, the requests after this block would
        // fail although the files are in place.
        EXPECT_EQ(ut_charset_conversion_pair(&cache, 2, 48, 1), nullptr);
        EXPECT_EQ(ut_charset_utf16_table(&cache, 48), nullptr);
    }
    ut_charset_pair* pair = ut_charset_conversion_pair(&cache, 2, 48, 1);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->ok, 1);
    EXPECT_NE(ut_charset_utf16_table(&cache, 48), nullptr);
    // Still zero, so the shortage did not send the request on to the library either, and both
    // tables came from the files once memory was back.
    EXPECT_EQ(cache.pair_calls, 0);
    EXPECT_EQ(cache.utf16_calls, 0);
}

TEST_F(ConversionFiles, PairsFreedOneByOne) {
    install("zrv.cvf", build_cvf(pair_layout()).bytes);
    // Held through a pointer so that the cache can be destroyed inside the test, after a has been
    // freed by hand and while b is still in its list.
    auto cache = std::make_unique<CountingCache>();
    ut_charset_pair* a = ut_charset_conversion_pair(cache.get(), 2, 48, 1);
    ut_charset_pair* b = ut_charset_conversion_pair(cache.get(), 3, 48, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The newest pair is the head of its source's list.
    EXPECT_EQ(cache->pairs[48].next, b);
    // With 0 the table is dropped but the pair stays in the ring, so a may still be read. With 1
    // the pair is unlinked and freed too, and a must not be touched after that.
    ut_charset_pair_free(a, 0);
    EXPECT_EQ(a->table, nullptr);
    EXPECT_EQ(a->ok, 0);
    ut_charset_pair_free(a, 1);
    EXPECT_EQ(cache->pairs[48].next, b);
    // With a gone, b has to lead back to the head. A link left pointing at a would send the next
    // walk of the ring, or the cache's destructor, into freed memory.
    EXPECT_EQ(b->next, &cache->pairs[48]);
    ut_charset_pair_free(nullptr, 1);
    cache.reset();  // frees b (the sanitizer build checks for leaks)
}

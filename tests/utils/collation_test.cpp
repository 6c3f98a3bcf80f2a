// Collation tables: case folding and the flags, comparison of single-byte
// and multibyte texts (random tables against the order of their weight
// sequences), texts that end inside a multibyte character held in blocks of
// exactly their size, character stepping, and the built-in sort order.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "utils/ut_collation.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

// A text in a block of exactly its bytes (the NUL included when asked), so
// that reading one byte further is caught.
struct Exact {
    explicit Exact(const std::string& s, bool nul = true) : size(s.size() + (nul ? 1 : 0)), data(new char[size]) {
        memcpy(data.get(), s.data(), s.size());
        if (nul) data[s.size()] = 0;
    }
    size_t size;
    std::unique_ptr<char[]> data;
};

// The order of the texts' weight sequences; at the end of one text, the
// shorter sorts first. Counted: only the first count bytes.
int reference(const uint8_t* w, const std::string& a, const std::string& b, size_t count = SIZE_MAX) {
    for (size_t i = 0; i < count; ++i) {
        const bool ea = i >= a.size(), eb = i >= b.size();
        if (ea && eb) return 0;
        if (ea || eb) {
            const int d = w[ea ? 0 : (uint8_t)a[i]] - w[eb ? 0 : (uint8_t)b[i]];
            return d != 0 ? sign(d) : (ea ? -1 : 1);
        }
        const int d = w[(uint8_t)a[i]] - w[(uint8_t)b[i]];
        if (d != 0) return sign(d);
    }
    return 0;
}

// A block with a multibyte class: 0x81..0x9F lead two-byte characters, 0xE0
// a four-byte one.
std::vector<uint8_t> multibyte_block() {
    std::vector<uint8_t> block(UT_COLLATION_BLOCK_WITH_CLASSES);
    for (int c = 0; c < 256; ++c) {
        block[c] = (uint8_t)c;
        block[256 + c] = (uint8_t)(c >= 'A' && c <= 'Z' ? c + 32 : c);
        block[512 + c] = (uint8_t)(c >= 'A' && c <= 'Z' ? c + 32 : c);
        block[768 + c] = (uint8_t)(c >= 'a' && c <= 'z' ? c - 32 : c);
        block[1024 + c] = 0;
    }
    for (int c = 0x81; c <= 0x9F; ++c) block[1024 + c] = 1;
    block[1024 + 0xE0] = 3;
    return block;
}

}  // namespace

TEST(Collation, DefaultCaseFolding) {
    CollationTable blind;
    blind.buildDefault(0);
    EXPECT_EQ(blind.compare("abc", "ABC"), 0);
    EXPECT_EQ(blind.case_blind, 1);
    EXPECT_EQ(blind.multibyte, 0);
    EXPECT_LT(blind.compare("abc", "ABD"), 0);
    EXPECT_LT(blind.compare("ab", "ABC"), 0);
    EXPECT_EQ(blind.compareCounted("abcx", "ABCy", 3), 0);
    EXPECT_NE(blind.compareCounted("abcx", "ABCy", 4), 0);
    EXPECT_EQ(blind.lowest, 1);
    EXPECT_EQ(blind.highest, 255);

    CollationTable exact;
    exact.buildDefault(1);
    EXPECT_LT(exact.compare("ABC", "abc"), 0);
    EXPECT_EQ(exact.case_blind, 0);
    EXPECT_EQ(exact.compare("abc", "abc"), 0);
    EXPECT_EQ(exact.classes[(uint8_t)'q'], UT_CLASS_LETTER);
    EXPECT_EQ(exact.classes[(uint8_t)'7'], UT_CLASS_DIGIT);
    EXPECT_EQ(exact.classes[(uint8_t)'\t'], UT_CLASS_SPACE);
    EXPECT_EQ(exact.classes[0x81], 0);
}

// Random weight tables with ties: the comparison follows the weights, and a
// text that ends first sorts first even where the NUL's weight equals a byte's.
TEST(Collation, SingleByteOrderFollowsTheWeights) {
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> wd(0, 40), bd(1, 255), ld(0, 8);
    for (int table = 0; table < 20; ++table) {
        std::vector<uint8_t> block(UT_COLLATION_BLOCK);
        for (int c = 0; c < 256; ++c) {
            block[c] = block[256 + c] = (uint8_t)wd(rng);
            block[512 + c] = block[768 + c] = (uint8_t)c;
        }
        CollationTable t;
        t.loadTables(block.data(), table % 2);
        ASSERT_EQ(t.multibyte, 0);
        for (int round = 0; round < 200; ++round) {
            std::string a, b;
            for (int n = ld(rng); n > 0; --n) a += (char)bd(rng);
            b = a.substr(0, std::uniform_int_distribution<size_t>(0, a.size())(rng));
            for (int n = ld(rng) % 3; n > 0; --n) b += (char)bd(rng);
            Exact ea(a), eb(b);
            EXPECT_EQ(sign(t.compare(ea.data.get(), eb.data.get())), reference(t.weightsInUse(), a, b));
            const size_t count = std::uniform_int_distribution<size_t>(0, 10)(rng);
            EXPECT_EQ(sign(t.compareCounted(ea.data.get(), eb.data.get(), count)),
                      reference(t.weightsInUse(), a, b, count));
        }
    }
}

TEST(Collation, MultibyteCharacters) {
    const auto block = multibyte_block();
    CollationTable t;
    t.loadTablesWithClasses(block.data(), 1);
    EXPECT_EQ(t.multibyte, 1);
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"\x81\x41", "\x81\x42", -1},   // trailing bytes as they are
        {"\x81\x61", "\x81\x41", 1},    // not folded
        {"\x81\x41", "\x82\x41", -1},   // lead bytes by weight
        {"x\x81\x41y", "x\x81\x41y", 0},
        {"\x81", "\x81\x41", -1},       // cut character
        {"\x81\x41", "\x81", 1},
        {"\xe0\x41\x42\x43", "\xe0\x41\x42", 1},
        {"\xe0\x41", "\xe0\x41", 0},
        {"", "\x81\x41", -1},
    };
    for (const auto& c : cases) {
        Exact a(c.a), b(c.b);
        EXPECT_EQ(sign(t.compare(a.data.get(), b.data.get())), c.sign) << c.a << " / " << c.b;
        EXPECT_EQ(sign(t.compareCounted(a.data.get(), b.data.get(), 64)), c.sign) << c.a << " / " << c.b;
    }
    // A lead byte whose class gives another length: the lengths decide.
    auto same_weight = block;
    same_weight[0x41] = 0x81;
    CollationTable lengths;
    lengths.loadTablesWithClasses(same_weight.data(), 1);
    EXPECT_GT(lengths.compare("\x81\x41", "A"), 0);
    EXPECT_LT(lengths.compare("A", "\x81\x41"), 0);
}

// Counted comparison of blocks without a NUL, each exactly count bytes, one
// ending inside a character: nothing beyond count is read.
TEST(Collation, CountedComparisonStaysWithinTheCount) {
    const auto block = multibyte_block();
    CollationTable t;
    t.loadTablesWithClasses(block.data(), 0);
    for (const char* text : {"ab\xe0\x41", "ab\x81", "\xe0", "abc"}) {
        Exact a(text, false), b(text, false);
        EXPECT_EQ(t.compareCounted(a.data.get(), b.data.get(), a.size), 0) << text;
    }
    Exact a(std::string("\x81\x41\x81", 3), false), b(std::string("\x81\x41\x82", 3), false);
    EXPECT_LT(t.compareCounted(a.data.get(), b.data.get(), 3), 0);
    Exact c(std::string("\x81\x41\xe0\x50", 4), false), d(std::string("\x81\x41\xe0\x51", 4), false);
    EXPECT_EQ(t.compareCounted(c.data.get(), d.data.get(), 3), 0);
    EXPECT_LT(t.compareCounted(c.data.get(), d.data.get(), 4), 0);
}

TEST(Collation, CharacterStepping) {
    const auto block = multibyte_block();
    CollationTable t;
    t.loadTablesWithClasses(block.data(), 1);
    const char text[] = "\x81\x41\x82\x42\x83\x43";
    EXPECT_EQ(t.charCount(text, 6), 3u);
    EXPECT_EQ(t.charCount(text, 5), 3u);
    EXPECT_EQ(t.charCount(text, 0), 0u);
    EXPECT_EQ(t.charStart(text, text + 4), text + 2);
    EXPECT_EQ(t.charStart(text, text + 3), text + 2);
    EXPECT_EQ(t.charStart(text, text + 2), text);
    EXPECT_EQ(t.charStart(text, text), text);

    // Lead bytes mapped, trailing bytes kept, a cut character at the end.
    uint8_t map[256];
    for (int c = 0; c < 256; ++c) map[c] = (uint8_t)(c >= 'a' && c <= 'z' ? c - 32 : c);
    map[0x81] = 0x90;
    Exact s("a\x81" "ab\xe0zz");
    t.mapInPlace(s.data.get(), map);
    EXPECT_STREQ(s.data.get(), "A\x90" "aB\xe0zz");
}

TEST(Collation, BuiltinSortOrder) {
    uint8_t order[300];
    EXPECT_EQ(ut_collation_builtin_order(order, 10), 10u);
    EXPECT_EQ(ut_collation_builtin_order(order, sizeof order), 256u);
    EXPECT_EQ(order[65], 65);
    EXPECT_EQ(order[128], 'C');
    EXPECT_EQ(order[129], 'u');
    EXPECT_EQ(order[130], 'e');
    EXPECT_EQ(order[0xA4], 'n');  // n with tilde
    EXPECT_EQ(order[0xB0], 0xB0);  // not a letter

    CollationTable blind;
    blind.buildFromSortOrder(nullptr, 0, 0);
    EXPECT_EQ(blind.compare("\x90t\x82", "ete"), 0);  // "Été"
    EXPECT_LT(blind.compare("\x82", "f"), 0);
    CollationTable exact;
    exact.buildFromSortOrder(nullptr, 1, 0);
    EXPECT_EQ(exact.compare("\x82", "e"), 0);
    EXPECT_LT(exact.compare("\x90", "e"), 0);
    EXPECT_EQ(exact.case_blind, 0);

    // Fold first: the folded weight of a byte is the weight of its lower
    // case; otherwise the lower case of its weight.
    uint8_t reversed[256];
    for (int c = 0; c < 256; ++c) reversed[c] = (uint8_t)(255 - c);
    CollationTable first, after;
    first.buildFromSortOrder(reversed, 0, 1);
    after.buildFromSortOrder(reversed, 0, 0);
    EXPECT_EQ(first.folded[(uint8_t)'A'], 255 - 'a');
    EXPECT_EQ(after.folded[(uint8_t)'A'], 255 - 'A');
    EXPECT_EQ(after.folded[255 - 'A'], 'a');
    EXPECT_EQ(first.lowest, 255);
    EXPECT_EQ(first.highest, 1);
}

TEST(Collation, Names) {
    CollationTable t;
    t.setNames("first", 5, "sec", 3, nullptr, 4, "x", 0, std::string("a\0b", 3).c_str(), 3);
    EXPECT_STREQ(t.name(0), "first");
    EXPECT_STREQ(t.name(1), "sec");
    EXPECT_EQ(t.name(2), nullptr);
    EXPECT_EQ(t.name(3), nullptr);
    EXPECT_EQ(memcmp(t.name(4), "a\0b\0", 4), 0);
    t.setNames("firstname", 3, nullptr, 0, "c", 1, nullptr, 0, nullptr, 0);
    EXPECT_STREQ(t.name(0), "fir");
    EXPECT_EQ(t.name(1), nullptr);
    EXPECT_STREQ(t.name(2), "c");
    EXPECT_EQ(t.name(5), nullptr);
}

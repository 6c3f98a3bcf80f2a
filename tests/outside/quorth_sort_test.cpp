// Sort keys of the stand-in Unicode library: for every sort order, the order
// of the keys of generated strings is the order ICU (or the binary order the
// sort names) gives the strings themselves; the orders differ where their
// names say; tailored orders, key sizes and refused orders.
#include <gtest/gtest.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/outside/quorth_fixture.h"

namespace quorth_test {
namespace {

// Checks sort keys by comparing them as bytes and holding the result against an independent
// comparison of the strings themselves. Each row of kOrders names a sort id and the reference that
// decides its order: an ICU collator, UTF-16 units, code points, or the bytes iconv produces for a
// charset. The Sort fixture opens handles, builds keys and frees the handles at the end, so a test
// only opens and compares. Generated strings cover the whole table, while fixed pairs pin down
// where two orders must disagree; further tests cover tailoring, refusals and buffer sizes.
enum class Ref { icu, units, code_points, charset };

// strength, case_level and case_first are read only for Ref::icu; rows of the other kinds fill
// them with neutral values. locale is null where the reference needs no name.
struct SortOrder {
    int32_t sort_id;
    Ref ref;
    const char* locale;  // icu: the locale; charset: the iconv name
    UColAttributeValue strength, case_level, case_first;
};

constexpr auto T = UCOL_TERTIARY, S = UCOL_SECONDARY, P = UCOL_PRIMARY;
constexpr auto On = UCOL_ON, Off = UCOL_OFF, Up = UCOL_UPPER_FIRST, Lo = UCOL_LOWER_FIRST,
               Def = UCOL_DEFAULT;

// P with On compares base letters and then case while ignoring accents; S with Off sees accents
// but not case. Up and Lo only decide which case goes first among strings that are otherwise
// equal.
const SortOrder kOrders[] = {
    {0, Ref::icu, "root", T, Off, Def},     {50, Ref::units, nullptr, T, Off, Def},
    {51, Ref::icu, "en", T, Off, Up},       {52, Ref::icu, "en", S, Off, Def},
    {53, Ref::icu, "en", T, Off, Off},      {54, Ref::icu, "en", P, On, Def},
    {55, Ref::icu, "es", T, Off, Up},       {56, Ref::icu, "es", S, Off, Def},
    {57, Ref::icu, "es", P, On, Def},       {45, Ref::icu, "en", T, Off, Lo},
    {39, Ref::icu, "en", P, On, Def},       {46, Ref::icu, "en", T, Off, Off},
    {47, Ref::icu, "sv", T, Off, Up},       {58, Ref::icu, "ru", T, Off, Up},
    {59, Ref::icu, "ru", S, Off, Def},      {63, Ref::icu, "root", T, Off, Up},
    {64, Ref::icu, "root", S, Off, Def},    {65, Ref::icu, "el", T, Off, Up},
    {69, Ref::icu, "hu", T, Off, Up},       {70, Ref::icu, "hu", P, On, Def},
    {71, Ref::icu, "hu", S, Off, Def},      {72, Ref::icu, "tr", T, Off, Up},
    {73, Ref::icu, "tr", P, On, Def},       {74, Ref::icu, "tr", S, Off, Def},
    {257, Ref::icu, "th", T, Off, Def},     {258, Ref::icu, "root", T, Off, Def},
    {259, Ref::charset, "SHIFT_JIS", T, Off, Def}, {260, Ref::code_points, nullptr, T, Off, Def},
    {261, Ref::charset, "EUC-JP", T, Off, Def},    {262, Ref::charset, "EUC-CN", T, Off, Def},
    {263, Ref::charset, "CP932", T, Off, Def},     {264, Ref::charset, "BIG5", T, Off, Def},
    {265, Ref::charset, "EUC-KR", T, Off, Def},
};

// memcmp promises only the sign of its result, while the tests compare for equality with -1, 0 or
// 1.
int sign(int v) { return (v > 0) - (v < 0); }

// Bytes compare as unsigned, and when one key is a prefix of the other the shorter goes first:
// "ab" against "abc" ties over two bytes and then gives 0 - 1 = -1. The sizes are compared, not
// subtracted, because size_t would wrap.
int key_compare(const std::string& a, const std::string& b) {
    int c = memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) return sign(c);
    return sign(static_cast<int>(a.size() > b.size()) - static_cast<int>(a.size() < b.size()));
}

class Sort : public QuorthTest {
protected:
    // Handles belong to the fixture: TearDown frees them, so a test must not free one itself. A
    // failed lookup is recorded without stopping the test, and null is returned.
    quorth_sort* open_sort(int32_t id, const char16_t* tailoring = nullptr) {
        quorth_sort* h = nullptr;
        int rc = lib_->SortGet(id, nullptr, nullptr, reinterpret_cast<const uint16_t*>(tailoring),
                               &h);
        EXPECT_EQ(rc, QUORTH_OK) << "sort id " << id;
        if (h != nullptr) sorts_.push_back(h);
        return h;
    }

    std::string key(quorth_sort* h, const std::u16string& text) {
        size_t len = 0;
        // Starts small on purpose, so longer keys also exercise the path where the library answers
        // QUORTH_TOO_SMALL and puts the size it needs in len. The second call then gets exactly
        // that size.
        std::string k(8, '\0');
        int rc = lib_->SortKey(h, w(text), reinterpret_cast<uint8_t*>(k.data()), k.size(), &len);
        if (rc == QUORTH_TOO_SMALL) {
            k.assign(len, '\0');
            rc = lib_->SortKey(h, w(text), reinterpret_cast<uint8_t*>(k.data()), k.size(), &len);
        }
        EXPECT_EQ(rc, QUORTH_OK);
        // A key that fits the first buffer may be shorter than 8 bytes; the padding must go, or it
        // would take part in comparisons.
        k.resize(len);
        return k;
    }

    void TearDown() override {
        // Sort handles go back before the base class ends its part, because freeing them still
        // needs lib_.
        for (auto* h : sorts_) EXPECT_EQ(lib_->SortFree(h), QUORTH_OK);
        QuorthTest::TearDown();
    }

    std::vector<quorth_sort*> sorts_;
};

std::vector<std::u16string> generated_strings(size_t count, unsigned seed) {
    // Letters that the orders treat differently: case, accents, the Spanish,
    // Swedish, Turkish and Hungarian letters, other scripts, a supplementary
    // character and characters above the surrogates.
    static const std::u16string pieces[] = {
        u"a", u"A", u"b", u"B", u"c", u"C", u"e", u"\xe9", u"\xc9", u"\xe8", u"n", u"\xf1",
        u"\xd1", u"o", u"\xf6", u"\xd6", u"z", u"Z", u"i", u"I", u"\x131", u"\x130", u"s",
        u"\x15f", u"cs", u"dz", u"y", u" ", u"-", u"0", u"9", u"\x430", u"\x410", u"\x44f",
        u"\x3b1", u"\x3a9", u"\xe01", u"\xe40", u"\x65e5", u"\x4e2d", u"\x3042", u"\x30a2",
        u"\xac00", u"\xd834\xdd1e", u"\xff21", u"\xfb01",
    };
    // A fixed seed gives the same strings on each run, so a failing pair can be found again.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> len(0, 6), pick(0, std::size(pieces) - 1);
    std::vector<std::u16string> out;
    for (size_t i = 0; i < count; ++i) {
        std::u16string s;
        // Joins 0 to 6 pieces, so empty strings and duplicates can occur and are wanted: their
        // keys must compare like any others. Pieces such as "cs" add two units at once.
        for (size_t n = len(rng); n > 0; --n) s += pieces[pick(rng)];
        out.push_back(s);
    }
    return out;
}

TEST_F(Sort, KeyOrderOfEveryOrderMatchesIcu) {
    auto strings = generated_strings(90, 3);
    for (const auto& order : kOrders) {
        SCOPED_TRACE(testing::Message() << "sort id " << order.sort_id);
        quorth_sort* h = open_sort(order.sort_id);
        ASSERT_NE(h, nullptr);
        UCollator* coll = nullptr;
        if (order.ref == Ref::icu) {
            // One status runs through the ICU calls that take it. They do nothing once it holds a
            // failure, so a single check after the last one covers them.
            UErrorCode st = U_ZERO_ERROR;
            coll = ucol_open(order.locale, &st);
            ucol_setStrength(coll, order.strength);
            ucol_setAttribute(coll, UCOL_CASE_LEVEL, order.case_level, &st);
            ucol_setAttribute(coll, UCOL_CASE_FIRST, order.case_first, &st);
            ucol_setAttribute(coll, UCOL_NORMALIZATION_MODE, UCOL_ON, &st);
            ASSERT_TRUE(U_SUCCESS(st));
        }
        // Keys are built once per string, and the loops below only compare them.
        std::vector<std::string> keys;
        for (const auto& s : strings) keys.push_back(key(h, s));
        size_t compared = 0;
        for (size_t i = 0; i < strings.size(); ++i) {
            // Starts at i, so each string also meets itself and must tie. 90 strings make 90 * 91
            // / 2 = 4095 pairs.
            for (size_t j = i; j < strings.size(); ++j) {
                const auto& a = strings[i];
                const auto& b = strings[j];
                int want = 0;
                switch (order.ref) {
                case Ref::icu:
                    want = sign(ucol_strcoll(coll, reinterpret_cast<const UChar*>(a.c_str()), -1,
                                             reinterpret_cast<const UChar*>(b.c_str()), -1));
                    break;
                case Ref::units:
                case Ref::code_points:
                    // The last argument switches from code unit to code point order. The two
                    // differ for supplementary characters: U+1F600 starts with the unit 0xD83D,
                    // below 0xFFFF, yet its code point is above. The length -1 means the strings
                    // end at their zero.
                    want = sign(u_strCompare(reinterpret_cast<const UChar*>(a.c_str()), -1,
                                             reinterpret_cast<const UChar*>(b.c_str()), -1,
                                             order.ref == Ref::code_points));
                    break;
                case Ref::charset: {
                    auto ea = iconv_from16(order.locale, a), eb = iconv_from16(order.locale, b);
                    // This continue belongs to the loop over j, so the pair is neither compared
                    // nor counted.
                    if (!ea || !eb) continue;  // the unmappable are checked below
                    want = key_compare(*ea, *eb);
                    break;
                }
                }
                ++compared;
                ASSERT_EQ(key_compare(keys[i], keys[j]), want)
                    << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
            }
        }
        // Keeps a charset order from passing merely because nearly every pair was skipped as
        // unmappable.
        EXPECT_GT(compared, 200u);
        if (coll != nullptr) ucol_close(coll);
    }
}

struct Pair {
    int32_t sort_id;
    const char16_t* a;
    const char16_t* b;
    int order;  // key(a) against key(b)
};

// Several strings appear under two ids with opposite results, which proves that the ids are not
// aliases. U+FFFF against U+1F600 gives 1 by units (50) and -1 by code points (260). Ids 259 and
// 265 disagree on a Han character and a Hangul syllable; Shift_JIS has no Hangul, so that pair
// also fixes where an unmappable character goes, which the generated test skips.
TEST_F(Sort, OrdersDifferWhereTheirNamesSay) {
    const Pair pairs[] = {
        {51, u"ABC", u"abc", -1},                {45, u"abc", u"ABC", -1},
        {52, u"abc", u"ABC", 0},                 {52, u"resume", u"r\xe9sum\xe9", -1},
        {54, u"resume", u"r\xe9sum\xe9", 0},     {54, u"Resume", u"resume", 1},
        {51, u"\xf6", u"z", -1},                 {47, u"z", u"\xf6", -1},
        {51, u"\xf1" u"a", u"nz", -1},           {55, u"nz", u"\xf1" u"a", -1},
        {0, u"i", u"\x131", -1},                 {72, u"\x131", u"i", -1},
        {0, u"a", u"B", -1},                     {50, u"Z", u"a", -1},
        {50, u"\xffff", u"\xd83d\xde00", 1},     {260, u"\xffff", u"\xd83d\xde00", -1},
        {259, u"\x30a2", u"\x3042", 1},          {259, u"\x4e00", u"\xac00", -1},
        {265, u"\xac00", u"\x4e00", -1},         {50, u"", u"a", -1},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(testing::Message() << "sort id " << p.sort_id << ": "
                                        << testing::PrintToString(std::u16string(p.a)) << " vs "
                                        << testing::PrintToString(std::u16string(p.b)));
        quorth_sort* h = open_sort(p.sort_id);
        EXPECT_EQ(key_compare(key(h, p.a), key(h, p.b)), p.order);
    }
}

TEST_F(Sort, TailoredOrders) {
    // Id -2 takes its order from the tailoring text. The rule "&z < a" moves a to just after z, so
    // the order becomes b, z, a.
    quorth_sort* rules = open_sort(-2, u"&z < a");
    EXPECT_GT(key_compare(key(rules, u"a"), key(rules, u"z")), 0);
    EXPECT_LT(key_compare(key(rules, u"b"), key(rules, u"z")), 0);

    // A locale name works as tailoring too: Swedish places \xf6 after z, where the plain English
    // order has it before.
    quorth_sort* swedish = open_sort(-2, u"sv");
    EXPECT_LT(key_compare(key(swedish, u"z"), key(swedish, u"\xf6")), 0);

    // Pinyin puts U+963F (a) before U+4E2D (zhong). Code point order would give the reverse, so
    // this cannot pass by accident.
    quorth_sort* pinyin = open_sort(-2, u"gbpinyin");
    EXPECT_LT(key_compare(key(pinyin, u"\x963f"), key(pinyin, u"\x4e2d")), 0);

    // An order's own name reaches the same order as its id.
    quorth_sort* by_name = open_sort(-2, u"DICT");
    quorth_sort* by_id = open_sort(51);
    // Asks for identical key bytes, which is stricter than the same relative order.
    for (const auto& s : generated_strings(20, 8)) EXPECT_EQ(key(by_name, s), key(by_id, s));

    // A known id needs no tailoring and ignores one.
    open_sort(47, u"scannocp");

    // The cases fall into two groups: id -2 with a tailoring that is absent, empty or not
    // understood, and ids that are unknown, which even a valid tailoring such as "sv" does not
    // rescue.
    struct Refused {
        int32_t sort_id;
        const char16_t* tailoring;
    };
    const Refused refused[] = {
        {-2, nullptr}, {-2, u""},     {-2, u"xx"},   {-2, u"de$"}, {-2, u"&"},
        {999, nullptr}, {999, u"sv"}, {-3, nullptr}, {48, nullptr},
    };
    for (const auto& r : refused) {
        // Starts as an arbitrary non-null address, so the null check below proves that a refused
        // call clears the output. The address is never used as a handle.
        quorth_sort* h = reinterpret_cast<quorth_sort*>(&sorts_);
        EXPECT_EQ(lib_->SortGet(r.sort_id, nullptr, nullptr,
                                reinterpret_cast<const uint16_t*>(r.tailoring), &h),
                  QUORTH_NO_SORT_ORDER)
            << r.sort_id << " " << (r.tailoring ? testing::PrintToString(std::u16string(r.tailoring))
                                                : "NULL");
        EXPECT_EQ(h, nullptr);
    }
    // Options are checked even for a known sort id, and a bad one gets a different status from an
    // unknown order.
    const int32_t bad_options[3] = {1, 5, 0};
    quorth_sort* h = nullptr;
    EXPECT_EQ(lib_->SortGet(0, bad_options, nullptr, nullptr, &h), QUORTH_BAD_ARGUMENT);
}

// Walks each kind of order through the size protocol: ask with no buffer, offer one byte too few,
// then the exact size. In each case the length reported must be the same, since callers allocate
// from it.
TEST_F(Sort, KeySizes) {
    const std::u16string text = u"K\xe9y \x65e5";
    for (int32_t id : {0, 50, 259, 260}) {
        SCOPED_TRACE(id);
        quorth_sort* h = open_sort(id);
        size_t need = 0;
        // A null buffer is allowed only together with size 0, as a pure question for the size;
        // with size 8 further down it is a bad argument.
        EXPECT_EQ(lib_->SortKey(h, w(text), nullptr, 0, &need), QUORTH_TOO_SMALL);
        // Ensures that need - 1 below is still a real, non-empty buffer.
        ASSERT_GT(need, 1u);
        // The four bytes past need are guards: the fill value 0xaa must still be there wherever
        // the library was not allowed to write.
        std::vector<uint8_t> k(need + 4, 0xaa);
        size_t len = 0;
        EXPECT_EQ(lib_->SortKey(h, w(text), k.data(), need - 1, &len), QUORTH_TOO_SMALL);
        EXPECT_EQ(len, need);
        EXPECT_EQ(k[need - 1], 0xaa) << "nothing past the size given";
        EXPECT_EQ(lib_->SortKey(h, w(text), k.data(), need, &len), QUORTH_OK);
        EXPECT_EQ(len, need);
        EXPECT_EQ(k[need], 0xaa);
    }
    size_t len;
    uint8_t k[8];
    EXPECT_EQ(lib_->SortKey(nullptr, w(text), k, 8, &len), QUORTH_BAD_ARGUMENT);
    quorth_sort* h = open_sort(0);
    EXPECT_EQ(lib_->SortKey(h, nullptr, k, 8, &len), QUORTH_BAD_ARGUMENT);
    EXPECT_EQ(lib_->SortKey(h, w(text), nullptr, 8, &len), QUORTH_BAD_ARGUMENT);
    EXPECT_EQ(lib_->SortFree(nullptr), QUORTH_BAD_ARGUMENT);
}

}  // namespace
}  // namespace quorth_test

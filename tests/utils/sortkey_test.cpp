// Sort orders and sort keys through the real Unicode library: the order
// table, key order checked against ICU's collators on generated strings,
// orders chosen by id and by name (and what a failure leaves in place), the
// 254-byte limit, texts with bytes that are no characters, and the failures.
#include <gtest/gtest.h>

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/utils/unicode_env.h"
#include "utils/ut_sortkey.h"

using namespace unicode_test;

namespace {

constexpr int32_t kUtf8 = -4;
constexpr int32_t kUtf16 = -1;
constexpr int32_t kSjis = 6;

int sign(int v) { return (v > 0) - (v < 0); }

std::string key_of(ut_sort_context* sc, const std::string& text) {
    uint8_t key[2048];
    size_t len = 0;
    EXPECT_EQ(ut_sort_key(sc, key, sizeof key, &len, text.data(), text.size()), 1) << text;
    return std::string(reinterpret_cast<char*>(key), len);
}

// Keys compare as byte strings, the shorter first when one starts the other.
int key_order(const std::string& a, const std::string& b) {
    const int d = memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (d != 0) return sign(d);
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

struct Collator {
    Collator(const char* locale, UColAttributeValue strength, UColAttributeValue case_first, bool case_level) {
        UErrorCode err = U_ZERO_ERROR;
        col = ucol_open(locale, &err);
        EXPECT_TRUE(U_SUCCESS(err)) << locale;
        ucol_setAttribute(col, UCOL_NORMALIZATION_MODE, UCOL_ON, &err);
        ucol_setAttribute(col, UCOL_STRENGTH, strength, &err);
        ucol_setAttribute(col, UCOL_CASE_FIRST, case_first, &err);
        ucol_setAttribute(col, UCOL_CASE_LEVEL, case_level ? UCOL_ON : UCOL_OFF, &err);
        EXPECT_TRUE(U_SUCCESS(err));
    }
    ~Collator() { ucol_close(col); }
    int compare(const std::string& a, const std::string& b) const {
        UErrorCode err = U_ZERO_ERROR;
        const int r = ucol_strcollUTF8(col, a.data(), (int32_t)a.size(), b.data(), (int32_t)b.size(), &err);
        EXPECT_TRUE(U_SUCCESS(err));
        return sign(r);
    }
    UCollator* col;
};

// Short UTF-8 strings from letters of both cases, accented letters, digits,
// punctuation, spaces, Greek, Cyrillic, kana and CJK, often sharing a start.
std::vector<std::string> generated_strings(std::mt19937& rng, int n) {
    static const char* const pieces[] = {
        "a", "b", "c", "e", "z", "A", "B", "E", "Z", "0", "7", " ", "-", ".", "'", "\xc3\xa9", "\xc3\x89",
        "\xc3\xa8", "\xc3\xa4", "\xc3\x84", "\xc3\xb1", "\xc3\x9f", "\xc3\xa5", "\xc3\xb6", "\xce\xb1",
        "\xce\x91", "\xd0\xb4", "\xd0\x94", "\xe3\x81\x82", "\xe3\x82\xa2", "\xe4\xb8\x80", "\xe5\xad\x97",
        "e\xcc\x81", "\xf0\x9f\x98\x80",
    };
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), len(0, 8);
    std::vector<std::string> out;
    std::vector<size_t> previous;
    for (int i = 0; i < n; ++i) {
        std::vector<size_t> chosen;
        if (i % 3 == 0) chosen.assign(previous.begin(), previous.begin() + previous.size() / 2);
        for (size_t k = len(rng); k > 0; --k) chosen.push_back(pick(rng));
        std::string s;
        for (size_t p : chosen) s += pieces[p];
        out.push_back(s);
        previous = chosen;
    }
    return out;
}

class SortKeys : public UnicodeEnv {
protected:
    void TearDown() override {
        for (auto* sc : contexts_) ut_sort_context_free(sc, 1);
        contexts_.clear();
        context_.reset();
        EXPECT_EQ(ut_unicode_sem_blocks(), 0u);
        UnicodeEnv::TearDown();
    }
    ut_sort_context* make(int32_t charset_id) {
        auto* sc = new ut_sort_context;
        ut_sort_context_init(sc, context_.get(), charset_id);
        contexts_.push_back(sc);
        return sc;
    }
    std::unique_ptr<CharsetContext> context_ = std::make_unique<CharsetContext>();
    std::vector<ut_sort_context*> contexts_;
};

}  // namespace

TEST(SortOrders, Table) {
    EXPECT_EQ(ut_sort_order_table[UT_SORT_ORDER_COUNT].sort_id, -3);
    EXPECT_EQ(ut_sort_order_by_name("SCANNOCP"), 13);
    EXPECT_EQ(ut_sort_order_by_name("default"), 0);
    EXPECT_EQ(ut_sort_order_by_name("gbpinyin"), 34);
    EXPECT_EQ(ut_sort_order_by_name("nosuch"), -1);
    EXPECT_EQ(ut_sort_order_by_name(nullptr), -1);
    EXPECT_EQ(ut_sort_order_by_id(48), 13);
    EXPECT_EQ(ut_sort_order_table[13].sort_id, 47);
    EXPECT_EQ(ut_sort_order_by_id(179), 28);
    EXPECT_EQ(ut_sort_order_by_id(-1), -1);
    EXPECT_EQ(ut_sort_order_by_id(999), -1);
}

// The order of the keys is ICU's order of the texts.
TEST_F(SortKeys, KeyOrderMatchesIcu) {
    struct Order {
        int32_t id;
        const char* locale;
        UColAttributeValue strength, case_first;
        bool case_level;
    } orders[] = {
        {0, "", UCOL_TERTIARY, UCOL_OFF, false},
        {51, "en", UCOL_TERTIARY, UCOL_UPPER_FIRST, false},
        {52, "en", UCOL_SECONDARY, UCOL_OFF, false},
        {54, "en", UCOL_PRIMARY, UCOL_OFF, true},
        {45, "en", UCOL_TERTIARY, UCOL_LOWER_FIRST, false},
        {48, "sv", UCOL_TERTIARY, UCOL_UPPER_FIRST, false},
        {72, "tr", UCOL_TERTIARY, UCOL_UPPER_FIRST, false},
    };
    std::mt19937 rng(31);
    const auto texts = generated_strings(rng, 120);
    for (const auto& o : orders) {
        SCOPED_TRACE(o.id);
        ut_sort_context* sc = make(kUtf8);
        ASSERT_EQ(ut_sort_context_set_id(sc, o.id), 1);
        Collator icu(o.locale, o.strength, o.case_first, o.case_level);
        std::vector<std::string> keys;
        for (const auto& t : texts) keys.push_back(key_of(sc, t));
        for (size_t i = 0; i < texts.size(); ++i)
            for (size_t j = 0; j < texts.size(); ++j)
                ASSERT_EQ(key_order(keys[i], keys[j]), icu.compare(texts[i], texts[j]))
                    << "'" << texts[i] << "' vs '" << texts[j] << "'";
    }
}

// The binary orders: UTF-16 units, code points, and the bytes of the text
// in SJIS.
TEST_F(SortKeys, BinaryOrders) {
    std::mt19937 rng(5);
    const auto texts = generated_strings(rng, 80);
    ut_sort_context* units = make(kUtf8);
    ut_sort_context* points = make(kUtf8);
    ut_sort_context* sjis = make(kSjis);
    ASSERT_EQ(ut_sort_context_set_id(units, 50), 1);
    ASSERT_EQ(ut_sort_context_set_name(points, "utf8bin"), 1);
    ASSERT_EQ(ut_sort_context_set_id(sjis, 179), 1);
    for (const auto& a : texts) {
        for (const auto& b : texts) {
            auto a16 = *iconv_conv("UTF-8", "UTF-16BE", a), b16 = *iconv_conv("UTF-8", "UTF-16BE", b);
            EXPECT_EQ(key_order(key_of(units, a), key_of(units, b)), key_order(a16, b16));
            EXPECT_EQ(key_order(key_of(points, a), key_of(points, b)), key_order(a, b));
        }
    }
    const std::string s1 = "\x82\xa0", s2 = "\x83\x41", s3 = "A";  // hiragana a, katakana a, A
    EXPECT_LT(key_order(key_of(sjis, s3), key_of(sjis, s1)), 0);
    EXPECT_LT(key_order(key_of(sjis, s1), key_of(sjis, s2)), 0);
}

TEST_F(SortKeys, ChoosingOrders) {
    ut_sort_context* sc = make(kUtf8);
    EXPECT_EQ(ut_sort_context_set_id(sc, -1), 0);
    EXPECT_EQ(ut_sort_context_set_id(sc, 999), 0);
    EXPECT_EQ(sc->sort_handle, nullptr);
    uint8_t key[64];
    size_t len = 7;
    EXPECT_EQ(ut_sort_key(sc, key, sizeof key, &len, "a", 1), 0);  // no order yet
    EXPECT_EQ(len, 0u);

    // Id 48 is the library's sort id 47.
    ASSERT_EQ(ut_sort_context_set_id(sc, 48), 1);
    EXPECT_EQ(sc->set_by_id, 1);
    EXPECT_EQ(sc->current_id, 48);
    ut_sort_context* same = make(kUtf8);
    ASSERT_EQ(ut_sort_context_set_id(same, 47), 1);
    for (const char* t : {"\xc3\xa4" "b", "Zebra", "\xc3\xb6l"}) EXPECT_EQ(key_of(sc, t), key_of(same, t));
    ut_uni_sort* kept = sc->sort_handle;
    EXPECT_EQ(ut_sort_context_set_id(sc, 48), 1);
    EXPECT_EQ(sc->sort_handle, kept);

    // A failure leaves the order in use.
    const std::string before = key_of(sc, "\xc3\xa4");
    EXPECT_EQ(ut_sort_context_set_id(sc, 12345), 0);
    EXPECT_EQ(ut_sort_context_set_name(sc, "[no such rule"), 0);
    EXPECT_EQ(ut_sort_context_set_name(sc, ""), 0);
    EXPECT_EQ(ut_sort_context_set_name(sc, nullptr), 0);
    EXPECT_EQ(sc->sort_handle, kept);
    EXPECT_EQ(key_of(sc, "\xc3\xa4"), before);

    // A name outside the table is a tailoring: an ICU locale here.
    ASSERT_EQ(ut_sort_context_set_name(sc, "de"), 1);
    EXPECT_EQ(sc->set_by_id, 0);
    EXPECT_EQ(sc->current_id, -1);
    EXPECT_STREQ(sc->name, "de");
    Collator de("de", UCOL_TERTIARY, UCOL_OFF, false);
    EXPECT_EQ(key_order(key_of(sc, "\xc3\xa4z"), key_of(sc, "az")), de.compare("\xc3\xa4z", "az"));
    kept = sc->sort_handle;
    EXPECT_EQ(ut_sort_context_set_name(sc, "de"), 1);
    EXPECT_EQ(sc->sort_handle, kept);

    // Names of the table, in any case; one with no sort id of its own.
    ASSERT_EQ(ut_sort_context_set_name(sc, "GBPinyin"), 1);
    ASSERT_EQ(ut_sort_context_set_name(sc, "nocase"), 1);
    EXPECT_EQ(key_of(sc, "abc"), key_of(sc, "ABC"));
    // Names are cut to 32 characters.
    ASSERT_EQ(ut_sort_context_set_name(sc, "en_US_with_a_name_far_longer_than_thirty_two"), 1);
    EXPECT_STREQ(sc->name, "en_US_with_a_name_far_longer_tha");
    EXPECT_EQ(strlen(sc->name), UT_SORT_NAME_MAX);
}

TEST_F(SortKeys, TextLimitAndBadBytes) {
    ut_sort_context* sc = make(kUtf8);
    ASSERT_EQ(ut_sort_context_set_id(sc, 0), 1);
    const std::string long_text(300, 'k');
    EXPECT_EQ(key_of(sc, long_text), key_of(sc, long_text.substr(0, 254)));
    EXPECT_NE(key_of(sc, long_text.substr(0, 254)), key_of(sc, long_text.substr(0, 253)));
    // The limit cuts a character: the key is that of the whole ones.
    const std::string cut = std::string(253, 'k') + "\xc3\xa9";
    EXPECT_EQ(key_of(sc, cut), key_of(sc, std::string(253, 'k')));
    // Bytes that are no character still give a key: that of the text with
    // the replacement character in their place.
    EXPECT_EQ(key_of(sc, "a\xff" "b"), key_of(sc, "a\xef\xbf\xbd" "b"));
    // Embedded NUL: the text ends there.
    EXPECT_EQ(key_of(sc, std::string("ab\0cd", 5)), key_of(sc, "ab"));

    uint8_t small[2];
    size_t len = 0;
    EXPECT_EQ(ut_sort_key(sc, small, sizeof small, &len, "abcdef", 6), 0);
    EXPECT_EQ(ut_sort_key(sc, nullptr, 0, &len, "abcdef", 6), 0);
    EXPECT_EQ(ut_sort_key(sc, small, sizeof small, nullptr, "a", 1), 0);
}

TEST_F(SortKeys, Utf16Texts) {
    ut_sort_context* sc16 = make(kUtf16);
    ut_sort_context* sc8 = make(kUtf8);
    ASSERT_EQ(ut_sort_context_set_id(sc16, 51), 1);
    ASSERT_EQ(ut_sort_context_set_id(sc8, 51), 1);
    for (const char* t : {"Abc", "\xc3\xa9t\xc3\xa9", "\xe5\xad\x97\xf0\x9f\x98\x80"}) {
        const std::string t16 = *iconv_conv("UTF-8", "UTF-16LE", t);
        EXPECT_EQ(key_of(sc16, t16), key_of(sc8, t)) << t;
    }
    ASSERT_EQ(ut_sort_context_set_name(sc16, "fr"), 1);
}

class SortKeysNoLibrary : public SortKeys {
protected:
    void SetUp() override { setup(Lib::None); }
};

TEST_F(SortKeysNoLibrary, NothingIsSet) {
    ut_sort_context* sc = make(kUtf8);
    EXPECT_EQ(ut_sort_context_set_id(sc, 0), 0);
    EXPECT_EQ(ut_sort_context_set_name(sc, "dict"), 0);
    uint8_t key[16];
    size_t len = 0;
    EXPECT_EQ(ut_sort_key(sc, key, sizeof key, &len, "a", 1), 0);
}

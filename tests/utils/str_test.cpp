// Bounded text routines, comparison, splitting and integer text. Destinations
// are heap blocks of exactly the size passed, so under AddressSanitizer a
// single byte written or read past the end fails the test.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "utils/ut_alloc.h"
#include "utils/ut_str.h"

namespace {

// A heap block of exactly `size` bytes, filled with a marker.
struct Exact {
    // The marker is not a NUL, so a routine that forgets the terminator leaves text that runs on.
    // A size of 0 still gives a valid pointer, but no byte behind it may be touched.
    explicit Exact(size_t size) : size(size), data(new char[size]) { memset(data.get(), '#', size); }
    size_t size;
    std::unique_ptr<char[]> data;
    char* get() { return data.get(); }
};

}  // namespace

TEST(StrCopy, ResultRoomAndEnd) {
    struct Case {
        size_t size;
        const char* src;
        size_t len;  // SIZE_MAX: the whole source
        int result;
        const char* text;
        // Counts the terminator's byte, since the next piece overwrites it: "abc" in 10 bytes
        // leaves 7. When that byte is the only one left the destination counts as full, so nine
        // characters give room 0 and end 10, not 1 and 9.
        size_t room;
        size_t end;  // offset from the destination
    } cases[] = {
        {10, "123456789", SIZE_MAX, 1, "123456789", 0, 10},  // fits exactly: no room left
        {10, "1234567890", SIZE_MAX, 0, "123456789", 0, 10}, // cut
        {10, "abc", SIZE_MAX, 1, "abc", 7, 3},
        {10, "", SIZE_MAX, 1, "", 10, 0},
        {1, "", SIZE_MAX, 1, "", 0, 1},
        {1, "x", SIZE_MAX, 0, "", 0, 1},
        {2, "x", SIZE_MAX, 1, "x", 0, 2},
        {10, "abcdef", 3, 1, "abc", 7, 3},            // length shorter than the text
        {10, "ab\0cd", 5, 1, "ab", 8, 2},              // NUL inside the length
        {4, "abcdef", 4, 0, "abc", 0, 4},
        {4, "abcdef", 3, 1, "abc", 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " src '" << c.src << "' len " << c.len);
        Exact d(c.size);
        char* end = nullptr;
        size_t room = 12345;
        // SIZE_MAX selects the routine without a length, so one table covers both. With length 4
        // and size 4, "abcdef" is cut to "abc" because the terminator needs the fourth byte.
        int r = c.len == SIZE_MAX ? ut_str_copy(d.get(), d.size, c.src, &end, &room)
                                  : ut_str_copy_n(d.get(), d.size, c.src, c.len, &end, &room);
        EXPECT_EQ(r, c.result);
        EXPECT_STREQ(d.get(), c.text);
        EXPECT_EQ(room, c.room);
        EXPECT_EQ(end - d.get(), (ptrdiff_t)c.end);
    }
}

TEST(StrCopy, ZeroSizeAndNullSourceWriteNothing) {
    Exact none(0);
    char* end = nullptr;
    size_t room = 99;
    EXPECT_EQ(ut_str_copy(none.get(), 0, "abc", &end, &room), 0);
    EXPECT_EQ(end, none.get());
    EXPECT_EQ(room, 0u);
    EXPECT_EQ(ut_str_append(none.get(), 0, "abc", &end, &room), 0);
    EXPECT_EQ(room, 0u);

    // The text and its NUL take up all 8 bytes. That is why the null append below reports a full
    // buffer, while the null copy puts end at the start.
    char keep[8] = "default";
    EXPECT_EQ(ut_str_copy(keep, sizeof keep, nullptr, &end, &room), 0);
    EXPECT_STREQ(keep, "default");
    EXPECT_EQ(end, keep);
    EXPECT_EQ(ut_str_append(keep, sizeof keep, nullptr, &end, &room), 0);
    EXPECT_STREQ(keep, "default");
    EXPECT_EQ(end, keep + 8);  // full: just past the buffer
    EXPECT_EQ(room, 0u);
    EXPECT_EQ(ut_str_copy(keep, sizeof keep, "x", nullptr, nullptr), 1);  // outputs optional
    EXPECT_STREQ(keep, "x");
}

TEST(StrAppend, RoomShrinksAndTextIsCutAtTheEnd) {
    Exact d(10);
    char* end;
    size_t room;
    EXPECT_EQ(ut_str_copy(d.get(), d.size, "abc", &end, &room), 1);
    EXPECT_EQ(ut_str_append(d.get(), d.size, "de", &end, &room), 1);
    EXPECT_STREQ(d.get(), "abcde");
    EXPECT_EQ(room, 5u);
    EXPECT_EQ(end, d.get() + 5);
    // Only "fg" is taken, which makes seven characters and leaves 10 - 7 = 3. The result is 1
    // because the given length decides what counts as complete.
    EXPECT_EQ(ut_str_append_n(d.get(), d.size, "fghijk", 2, &end, &room), 1);
    EXPECT_STREQ(d.get(), "abcdefg");
    EXPECT_EQ(room, 3u);
    // Room 3 holds two characters and the terminator, so "hijk" is cut to "hi" and the result is
    // 0.
    EXPECT_EQ(ut_str_append(d.get(), d.size, "hijk", &end, &room), 0);
    EXPECT_STREQ(d.get(), "abcdefghi");
    EXPECT_EQ(room, 0u);
    EXPECT_EQ(end, d.get() + 10);
    // Full: a further append writes nothing and still reports no room.
    EXPECT_EQ(ut_str_append(d.get(), d.size, "z", &end, &room), 0);
    EXPECT_STREQ(d.get(), "abcdefghi");
    EXPECT_EQ(room, 0u);
}

// Each copy starts where the last one ended, with end and room as both input and output. This
// relies on room dropping to 0 once the block is full: the remaining copies then write nothing and
// the earlier text keeps its terminator.
TEST(StrAppend, ChainingThroughEndAndRoomStaysInside) {
    for (size_t size = 1; size <= 12; ++size) {
        SCOPED_TRACE(size);
        Exact d(size);
        char* end = d.get();
        size_t room = size;
        (void)ut_str_copy(end, room, "ab", &end, &room);
        for (int i = 0; i < 5; ++i) (void)ut_str_copy(end, room, "cd", &end, &room);
        // All pieces together need 13 bytes, so even size 12 loses the last 'd'. At size 4, "ab"
        // leaves room 2, which takes 'c' and the terminator.
        std::string want = std::string("abcdcdcdcdcd").substr(0, size - 1);
        EXPECT_EQ(std::string(d.get()), want);
    }
}

TEST(StrAppend, UnterminatedDestinationCountsAsFull) {
    Exact d(4);  // all marker bytes, no NUL
    char* end;
    size_t room = 7;
    // The search for the old end has to stop after size bytes. Without a terminator there is no
    // place to append, so the block is left as it is.
    EXPECT_EQ(ut_str_append(d.get(), d.size, "x", &end, &room), 0);
    EXPECT_EQ(room, 0u);
    EXPECT_EQ(end, d.get() + 4);
    EXPECT_EQ(memcmp(d.get(), "####", 4), 0);
}

// "[" and "{", like \xC4 and \xE4, differ by 0x20, just as 'A' and 'a' do. Folding by that bit
// alone would make them equal, so only bytes in the letter range may be folded.
TEST(StrCompare, CaseFoldingOfAsciiLettersOnly) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"abc", "ABC", 0}, {"ABC", "abd", -1}, {"abd", "ABC", 1}, {"ab", "abc", -1},
        {"", "", 0},       {"[", "{", -1},     {"\xC4", "\xE4", -1}, {"Zeta", "zETA", 0},
    };
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        EXPECT_EQ(sign(ut_stricmp(c.a, c.b)), c.sign);
        EXPECT_EQ(sign(ut_strcmpi(c.a, c.b)), c.sign);
        EXPECT_EQ(sign(ut_strcasecmp(c.a, c.b)), c.sign);
    }
    // Here the exact value counts, the difference of the folded characters: 97 - 98 = -1. The raw
    // bytes would give 97 - 66 = 31 and the opposite order.
    EXPECT_EQ(ut_stricmp("a", "B"), 'a' - 'b');
    EXPECT_EQ(ut_strnicmp("ENglish", "en", 2), 0);
    EXPECT_EQ(ut_strncasecmp("abX", "ABy", 2), 0);
    EXPECT_LT(ut_strnicmp("abX", "ABy", 3), 0);
    EXPECT_EQ(ut_strnicmp("abc", "xyz", 0), 0);
}

TEST(StrCompare, BoundedCompareStopsAtACommonTerminator) {
    // Both texts end early; n reaches past them. Exact blocks catch any read
    // beyond the terminators.
    Exact a(3), b(3);
    memcpy(a.get(), "ab", 3);
    memcpy(b.get(), "AB", 3);
    EXPECT_EQ(ut_strnicmp(a.get(), b.get(), 64), 0);
    Exact c(4);
    memcpy(c.get(), "abc", 4);
    // At index 2 the terminator meets 'c', and 0 is less than 'c', so the shorter text sorts
    // first.
    EXPECT_LT(ut_strnicmp(a.get(), c.get(), 64), 0);
}

TEST(StrSearch, CaseInsensitiveFind) {
    const char* text = "CommLinks=TCPIP{host=x}";
    EXPECT_EQ(ut_stristr(text, "tcpip"), text + 10);
    EXPECT_EQ(ut_stristr(text, "HOST"), text + 16);
    EXPECT_EQ(ut_stristr(text, ""), text);
    EXPECT_EQ(ut_stristr(text, "shmem"), nullptr);
    EXPECT_EQ(ut_stristr("ab", "abc"), nullptr);
    EXPECT_EQ(ut_stristr(nullptr, "a"), nullptr);
    EXPECT_EQ(ut_stristr("a", nullptr), nullptr);
    const char* t = "xxAB";
    // The match begins at the last offset where two characters still fit, 4 - 2 = 2. A loop bound
    // one too small would miss it.
    EXPECT_EQ(ut_stristr(t, "ab"), t + 2);
}

TEST(StrMisc, LengthsAndAscii) {
    EXPECT_EQ(ut_strnlen("abc", 10), 3u);
    Exact d(5);  // no NUL at all
    EXPECT_EQ(ut_strnlen(d.get(), 5), 5u);
    EXPECT_EQ(ut_strnlen("abc", 2), 2u);

    EXPECT_EQ(ut_is_ascii("plain text", 10), 1);
    EXPECT_EQ(ut_is_ascii("caf\xC3\xA9", 5), 0);
    EXPECT_EQ(ut_is_ascii("caf\xC3\xA9", 3), 1);
    EXPECT_EQ(ut_is_ascii(nullptr, 5), 1);
    EXPECT_EQ(ut_is_ascii("\x80", 0), 1);

    // The count runs over 16-bit units up to a zero unit. 'a' has a zero high byte, so counting by
    // single bytes would stop inside the first unit.
    const uint16_t w[] = {'a', 0x3042, 'c', 0, 'x'};
    EXPECT_EQ(ut_wstrlen(w), 3u);
    const uint16_t empty[] = {0};
    EXPECT_EQ(ut_wstrlen(empty), 0u);
}

TEST(StrMisc, DuplicateThroughTheGuardedAllocator) {
    char* copy = ut_strdup("conn_1.dmp");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "conn_1.dmp");
    // Memory from ut_strdup goes back through ut_free, not through free or delete.
    ut_free(copy);
    EXPECT_EQ(ut_strdup(nullptr), nullptr);
}

TEST(StrMisc, EnvironmentCopy) {
    testing_util::ScopedEnv set("ZRV_TEST_GETENV", "0123456789");
    // Six bytes hold five of the ten digits and the terminator. A cut value still returns the
    // buffer, so the return value does not show that text was lost.
    Exact d(6);
    EXPECT_EQ(ut_getenv_copy("ZRV_TEST_GETENV", d.get(), d.size), d.get());
    EXPECT_STREQ(d.get(), "01234");
    Exact big(32);
    EXPECT_STREQ(ut_getenv_copy("ZRV_TEST_GETENV", big.get(), big.size), "0123456789");

    testing_util::ScopedEnv unset("ZRV_TEST_GETENV_UNSET", nullptr);
    Exact u(4);
    EXPECT_EQ(ut_getenv_copy("ZRV_TEST_GETENV_UNSET", u.get(), u.size), nullptr);
    EXPECT_EQ(memcmp(u.get(), "####", 4), 0);  // untouched

    Exact none(0);
    // The variable is set here, yet the result is null because not even a terminator fits. Null
    // therefore does not prove that a variable is unset.
    EXPECT_EQ(ut_getenv_copy("ZRV_TEST_GETENV", none.get(), 0), nullptr);
}

// Unlike the standard snprintf, a cut text returns -1 and not the length it would have had. What
// fits stays in the buffer, terminated.
TEST(StrFormat, AlwaysTerminatedLengthOrMinusOne) {
    Exact d(8);
    EXPECT_EQ(ut_snprintf(d.get(), d.size, "%s-%d", "ab", 42), 5);
    EXPECT_STREQ(d.get(), "ab-42");
    EXPECT_EQ(ut_snprintf(d.get(), d.size, "%s", "1234567"), 7);
    EXPECT_EQ(ut_snprintf(d.get(), d.size, "%s", "12345678"), -1);
    EXPECT_STREQ(d.get(), "1234567");
    EXPECT_EQ(ut_snprintf(d.get(), d.size, "conn_%ld.dmp", 123456789L), -1);
    EXPECT_EQ(strlen(d.get()), 7u);

    char one = 'q';
    EXPECT_EQ(ut_snprintf(&one, 0, "%s", "abc"), -1);
    EXPECT_EQ(one, 'q');
    EXPECT_EQ(ut_snprintf(&one, 1, "%s", "abc"), -1);
    EXPECT_EQ(one, '\0');
}

TEST(StrSplit, WordsQuotesAndCapacity) {
    struct Case {
        const char* text;
        // Slots in the array, the closing null included, so at most capacity - 1 words come back:
        // capacity 3 turns "a b c d" into "a" and "b".
        int capacity;
        // Quotes keep blanks inside a word and are dropped from it. A closing quote ends the word
        // even with no blank after it, an unclosed one runs to the end of the text, and an empty
        // pair is an empty word.
        std::vector<std::string> words;
    } cases[] = {
        {"fenro9 -n demo  db.db", 10, {"fenro9", "-n", "demo", "db.db"}},
        {" \t\r\n\v\f", 10, {}},
        {"", 10, {}},
        {"-x \"a b\" c", 10, {"-x", "a b", "c"}},
        {"\"unclosed text", 10, {"unclosed text"}},
        {"\"\" x", 10, {"", "x"}},
        {"\"ab\"cd", 10, {"ab", "cd"}},
        {"a b c d", 3, {"a", "b"}},
        {"a b", 2, {"a"}},
        {"a b", 1, {}},
        {"tab\tsep\nline", 10, {"tab", "sep", "line"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "' capacity " << c.capacity);
        std::string text = c.text;
        // Exactly capacity slots, so a closing null stored one too far lands outside the block.
        std::unique_ptr<char*[]> words(new char*[(size_t)c.capacity]);
        int n = ut_split_args(words.get(), c.capacity, text.data());
        // Ends the test on a wrong count, because the loop below indexes both lists by n.
        ASSERT_EQ(n, (int)c.words.size());
        for (int i = 0; i < n; ++i) EXPECT_EQ(std::string(words[(size_t)i]), c.words[(size_t)i]);
        EXPECT_EQ(words[(size_t)n], nullptr);
    }
    // No slot at all: nothing is written.
    std::unique_ptr<char*[]> none(new char*[0]);
    char text[] = "a b";
    EXPECT_EQ(ut_split_args(none.get(), 0, text), 0);
    EXPECT_EQ(ut_split_args(none.get(), -3, text), 0);
    EXPECT_STREQ(text, "a b");
}

TEST(IntText, RadixAndSign) {
    // The longest text is 64 binary digits and the terminator, 65 bytes.
    char buf[66];
    struct Case {
        int64_t value;
        int radix;
        int width;  // 32, 64: which function
        // A minus sign appears in radix 10 only. Elsewhere a signed value is written as its two's
        // complement bits: -5 in 32 bits is 2^32 - 5, "fffffffb" in radix 16.
        bool is_signed;
        const char* text;
    } cases[] = {
        {-5, 10, 32, true, "-5"},
        {-5, 16, 32, true, "fffffffb"},
        {-5, 2, 32, true, "11111111111111111111111111111011"},
        {-5, 1, 32, true, ""},
        {-5, 37, 32, true, ""},
        {0, 10, 32, true, "0"},
        {INT32_MIN, 10, 32, true, "-2147483648"},
        {35, 36, 32, false, "z"},
        {4294967295LL, 16, 32, false, "ffffffff"},
        {INT64_MIN, 10, 64, true, "-9223372036854775808"},
        {-1, 16, 64, true, "ffffffffffffffff"},
        {-1, 2, 64, false, "1111111111111111111111111111111111111111111111111111111111111111"},
        {1295, 36, 64, false, "zz"},
        {7, 0, 64, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " radix " << c.radix);
        // Refilled for each row so that an earlier text cannot pass as the result. A bad radix
        // must store the empty text itself.
        memset(buf, '#', sizeof buf);
        char* r;
        if (c.width == 32)
            r = c.is_signed ? ut_itoa((int32_t)c.value, buf, c.radix) : ut_utoa((uint32_t)c.value, buf, c.radix);
        else
            r = c.is_signed ? ut_i64_to_text(c.value, buf, c.radix) : ut_u64_to_text((uint64_t)c.value, buf, c.radix);
        EXPECT_EQ(r, buf);
        EXPECT_STREQ(buf, c.text);
    }
}

TEST(TextInt, RulesOfTheParsers) {
    struct Case {
        const char* text;
        // With 0 the text decides: "0x" selects 16, another leading 0 selects 8, anything else 10.
        // So "017" is 15, and "09" stops at the 9 with value 0.
        int radix;
        char kind;  // 'u' u32, 'i' i32, 'U' u64, 'I' i64
        // u64 results are compared as int64_t, so the largest one, 2^64 - 1, appears as -1.
        int64_t value;
        // Offset of the first character not used. Without a digit it is 0, even after a minus
        // sign. An overflow still consumes the remaining digits, so the twenty nines end at the
        // 'x', offset 20.
        size_t end;
        int err;  // expected errno (0: untouched)
    } cases[] = {
        {"0x1A", 0, 'u', 26, 4, 0},
        {"0X1a", 0, 'u', 26, 4, 0},
        {"017", 0, 'u', 15, 3, 0},
        {"0", 0, 'u', 0, 1, 0},
        {"0x", 0, 'u', 0, 1, 0},
        {"0xg", 0, 'u', 0, 1, 0},
        {"09", 0, 'u', 0, 1, 0},
        {"129", 0, 'u', 129, 3, 0},
        {"0x1f", 16, 'u', 0, 1, 0},  // the prefix belongs to radix 0 only
        {"  5", 10, 'u', 0, 0, 0},
        {"-5", 10, 'u', 0, 0, 0},
        {"+5", 10, 'i', 0, 0, 0},
        {"zZ", 36, 'u', 1295, 2, 0},
        {"12a", 10, 'u', 12, 2, 0},
        {"101012", 2, 'u', 21, 5, 0},
        {"", 10, 'u', 0, 0, 0},
        {"5", 1, 'u', 0, 0, EINVAL},
        {"5", 37, 'i', 0, 0, EINVAL},
        {"5", -1, 'U', 0, 0, EINVAL},
        {"5", 99, 'I', 0, 0, EINVAL},
        {"4294967295", 10, 'u', 4294967295LL, 10, 0},
        {"4294967296", 10, 'u', 4294967295LL, 10, ERANGE},
        {"99999999999999999999x", 10, 'u', 4294967295LL, 20, ERANGE},
        {"-2147483648", 10, 'i', INT32_MIN, 11, 0},
        {"-2147483649", 10, 'i', INT32_MIN, 11, ERANGE},
        {"2147483647", 10, 'i', INT32_MAX, 10, 0},
        {"2147483648", 10, 'i', INT32_MAX, 10, ERANGE},
        {"-", 10, 'i', 0, 0, 0},
        {"-x", 10, 'I', 0, 0, 0},
        {"-0x10", 0, 'i', -16, 5, 0},
        {"-010", 0, 'i', -8, 4, 0},
        {"ffffffff", 16, 'i', INT32_MAX, 8, ERANGE},
        {"-9223372036854775808", 10, 'I', INT64_MIN, 20, 0},
        {"-9223372036854775809", 10, 'I', INT64_MIN, 20, ERANGE},
        {"9223372036854775808", 10, 'I', INT64_MAX, 19, ERANGE},
        {"18446744073709551615", 10, 'U', -1, 20, 0},
        {"18446744073709551616", 10, 'U', -1, 20, ERANGE},
        {"0xffffffffffffffff", 0, 'U', -1, 18, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "' radix " << c.radix << " kind " << c.kind);
        // A value that no row can produce, so a parser that leaves end unset fails the check, also
        // for a bad radix.
        char* end = reinterpret_cast<char*>(1);
        // Success leaves errno untouched, so a code from an earlier row would otherwise show up
        // here.
        errno = 0;
        int64_t v = 0;
        switch (c.kind) {
            case 'u': v = ut_text_to_u32(c.text, &end, c.radix); break;
            case 'i': v = ut_text_to_i32(c.text, &end, c.radix); break;
            case 'U': v = (int64_t)ut_text_to_u64(c.text, &end, c.radix); break;
            case 'I': v = ut_text_to_i64(c.text, &end, c.radix); break;
        }
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(end - c.text, (ptrdiff_t)c.end);
        EXPECT_EQ(errno, c.err);
    }
    EXPECT_EQ(ut_text_to_u32("77", nullptr, 8), 63u);  // end pointer optional
}

// Where the system parsers and ours agree (no blanks, no "+", no "0x" prefix
// with an explicit radix 16), results, ends and errno must be the same.
TEST(TextInt, AgreesWithTheSystemParsers) {
    std::mt19937 rng(20240611);
    const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCXYZ.x-";
    for (int radix = 0; radix <= 36; ++radix) {
        if (radix == 1) continue;
        for (int n = 0; n < 400; ++n) {
            std::string text;
            // Up to 39 random characters. In radix 36 a number of 14 digits without leading zeros
            // is beyond 64 bits, so overflow is reached too.
            size_t len = rng() % 40;
            // The separate chances for "-", "0" and "x" combine into prefixes such as "-0x", which
            // purely random characters would seldom form.
            if (rng() % 3 == 0) text = "-";
            if (rng() % 5 == 0) text += "0";
            if (rng() % 7 == 0) text += "x";
            for (size_t i = 0; i < len; ++i) text += alphabet[rng() % (sizeof alphabet - 1)];
            const bool prefixed = (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ||
                                   text.rfind("-0x", 0) == 0 || text.rfind("-0X", 0) == 0);
            // With radix 16 strtoull skips the prefix and reads "0x1f" as 31, while ours stops
            // after the 0.
            if (radix == 16 && prefixed) continue;
            SCOPED_TRACE(testing::Message() << "'" << text << "' radix " << radix);
            const char* s = text.c_str();
            char *e1, *e2;

            // strtoull accepts a minus sign and negates in the unsigned type. The unsigned parsers
            // here stop at the sign with end 0, so the two cannot be compared.
            if (text[0] != '-') {
                errno = 0;
                unsigned long long want = strtoull(s, &e1, radix);
                int want_err = errno;
                errno = 0;
                uint64_t got = ut_text_to_u64(s, &e2, radix);
                EXPECT_EQ(got, want);
                EXPECT_EQ(e2, e1);
                EXPECT_EQ(errno, want_err);

                errno = 0;
                uint32_t got32 = ut_text_to_u32(s, &e2, radix);
                // The 32-bit result is derived from the 64-bit one. Only value and errno change on
                // overflow; the end stays the same because the surplus digits are consumed.
                bool over = want_err == ERANGE || want > UINT32_MAX;
                EXPECT_EQ(got32, over ? UINT32_MAX : (uint32_t)want);
                EXPECT_EQ(e2, e1);
                EXPECT_EQ(errno, over ? ERANGE : 0);
            }

            errno = 0;
            long long want = strtoll(s, &e1, radix);
            int want_err = errno;
            errno = 0;
            int64_t got = ut_text_to_i64(s, &e2, radix);
            EXPECT_EQ(got, want);
            EXPECT_EQ(e2, e1);
            EXPECT_EQ(errno, want_err);

            errno = 0;
            int32_t got32 = ut_text_to_i32(s, &e2, radix);
            // After a 64-bit overflow want is already LLONG_MAX or LLONG_MIN, so the clamp yields
            // the right 32-bit limit as well.
            int32_t want32 = want > INT32_MAX ? INT32_MAX : want < INT32_MIN ? INT32_MIN : (int32_t)want;
            bool over = want_err == ERANGE || want > INT32_MAX || want < INT32_MIN;
            EXPECT_EQ(got32, want32);
            EXPECT_EQ(e2, e1);
            EXPECT_EQ(errno, over ? ERANGE : 0);
        }
    }
}

TEST(TextInt, RoundTripThroughText) {
    std::mt19937_64 rng(7);
    char buf[66];
    for (int radix = 2; radix <= 36; ++radix) {
        for (int n = 0; n < 50; ++n) {
            // The random shift spreads the values over many lengths; unshifted ones would nearly
            // all have close to 64 bits.
            uint64_t u = rng() >> (rng() % 64);
            int64_t i = (int64_t)rng() >> (rng() % 64);
            EXPECT_EQ(ut_text_to_u64(ut_u64_to_text(u, buf, radix), nullptr, radix), u);
            EXPECT_EQ(ut_text_to_u32(ut_utoa((uint32_t)u, buf, radix), nullptr, radix), (uint32_t)u);
            // Signed values make the trip in radix 10 only. Other radixes write no minus sign: -5
            // becomes "fffffffb", which the signed 32-bit parser rejects as too large.
            EXPECT_EQ(ut_text_to_i64(ut_i64_to_text(i, buf, 10), nullptr, 10), i);
            EXPECT_EQ(ut_text_to_i32(ut_itoa((int32_t)i, buf, 10), nullptr, 10), (int32_t)i);
        }
    }
}

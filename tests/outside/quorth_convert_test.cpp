// Conversions of the stand-in Unicode library against glibc's iconv, byte for
// byte: every converter id with random texts, whole and in streams cut by
// random output capacities, random bytes that are no text at all, every
// character of the single-byte charsets and every code point of UTF-8, and
// the statuses for substituted, malformed and cut characters.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/outside/quorth_fixture.h"
#include "tests/support/test_util.h"

namespace quorth_test {
namespace {

// One row of the table the tests loop over: id goes to the library, iconv_name to glibc for the
// expected result. The width decides how character_pool draws characters and how expected16
// decodes, so a wrong width tests the wrong kind of text.
struct Charset {
    int32_t id;
    const char* iconv_name;
    int width;  // 1 single-byte, 2 double-byte (lead 0x81..0xFE), 3 EUC-JP, 4 UTF-8
};

// Ids 7 and 8 are both held against EUC-JP, and 47 is singled out by id further down. Most tests
// here carry one random generator through the whole table, so a row added in the middle changes
// the random texts of the rows after it.
const Charset kCharsets[] = {
    {1, "ISO-8859-1", 1},  {2, "CP850", 1},       {3, "CP437", 1},       {4, "HP-ROMAN8", 1},
    {5, "MACINTOSH", 1},   {6, "SHIFT_JIS", 2},   {7, "EUC-JP", 3},      {8, "EUC-JP", 3},
    {10, "EUC-CN", 2},     {11, "CP932", 2},      {12, "ISO-8859-2", 1}, {13, "ISO-8859-5", 1},
    {14, "ISO-8859-6", 1}, {15, "ISO-8859-7", 1}, {16, "ISO-8859-8", 1}, {17, "ISO-8859-9", 1},
    {21, "ISO-8859-15", 1}, {26, "MAC-CYRILLIC", 1}, {27, "MAC-CENTRALEUROPE", 1},
    {30, "HP-GREEK8", 1},  {31, "HP-TURKISH8", 1}, {32, "KOI8-R", 1},    {33, "TIS-620", 1},
    {34, "BIG5", 2},       {36, "EUC-KR", 2},     {47, "BIG5-HKSCS", 2}, {48, "CP936", 2},
    {852, "CP852", 1},     {855, "CP855", 1},     {856, "CP856", 1},     {857, "CP857", 1},
    {860, "CP860", 1},     {861, "CP861", 1},     {862, "CP862", 1},     {863, "CP863", 1},
    {864, "CP864", 1},     {865, "CP865", 1},     {866, "CP866", 1},     {869, "CP869", 1},
    {874, "CP874", 1},     {949, "CP949", 2},     {950, "CP950", 2},     {1250, "CP1250", 1},
    {1251, "CP1251", 1},   {1252, "CP1252", 1},   {1253, "CP1253", 1},   {1254, "CP1254", 1},
    {1255, "CP1255", 1},   {1256, "CP1256", 1},   {1257, "CP1257", 1},   {1258, "CP1258", 1},
    {-4, "UTF-8", 4},
};

// Encodes one code point as UTF-8 by its size class. U+20AC takes the third branch: 0x20ac >> 12
// is 2 and gives 0xe2, the middle six bits are 2 and give 0x82, the low six are 0x2c and give
// 0xac. Surrogates and values above 0x10ffff are not checked, so callers must leave them out.
std::string utf8_of(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xc0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xe0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        s += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        s += static_cast<char>(0xf0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        s += static_cast<char>(0x80 | (cp & 0x3f));
    }
    return s;
}

// The characters a random text of the charset is made of, as their bytes.
std::vector<std::string> character_pool(const Charset& cs, std::mt19937& rng) {
    // Duplicates are allowed and raise a character's share of the random texts. The pairs that are
    // added 150 times below depend on this to turn up next to each other often enough.
    std::vector<std::string> pool;
    // Lets iconv decide what counts as a character: a byte sequence it refuses, or that decodes to
    // nothing, is dropped. The draws below can therefore be wider than the charset really is.
    auto keep = [&](const std::string& bytes) {
        auto t = iconv_to16(cs.iconv_name, bytes);
        if (t && !t->empty()) pool.push_back(bytes);
    };
    if (cs.width == 1) {
        // Starts at 1 because the texts reach the library as NUL-terminated strings, and a zero
        // byte would end them early.
        for (int b = 1; b < 256; ++b) keep(std::string(1, static_cast<char>(b)));
        return pool;
    }
    // Printable ASCII goes in without asking iconv. These 95 entries alone keep the pool of a
    // multi-byte charset above the minimum of 60 that the whole-text test asserts.
    for (int b = 0x20; b < 0x7f; ++b) pool.push_back(std::string(1, static_cast<char>(b)));
    if (cs.width == 4) {
        // One range for each UTF-8 length beyond one byte, so that two-, three- and four-byte
        // characters are all well represented. The three-byte range stops at U+FFFD and spans the
        // surrogates, which are filtered out after the draw.
        std::uniform_int_distribution<uint32_t> two(0x80, 0x7ff), three(0x800, 0xfffd),
            four(0x10000, 0x10ffff);
        for (int i = 0; i < 300; ++i) {
            uint32_t c3 = three(rng);
            // Surrogates have no UTF-8 form, and iconv would refuse a text that holds one.
            if (c3 < 0xd800 || c3 > 0xdfff) pool.push_back(utf8_of(c3));
            pool.push_back(utf8_of(two(rng)));
            pool.push_back(utf8_of(four(rng)));
        }
        return pool;
    }
    // BIG5-HKSCS codes for a letter and its accent, which its encoder can
    // only write once it has seen the accent.
    for (const char* pair : {"\x88\x62", "\x88\x64", "\x88\xa3", "\x88\xa5", "\x88\x66"})
        for (int i = 0; i < 150; ++i) keep(pair);
    // The lead and trail ranges cover a rectangle with many unassigned codes, which keep throws
    // away. A pair that decodes as two separate characters passes too, since keep asks just for a
    // non-empty result.
    std::uniform_int_distribution<int> lead(0x81, 0xfe), trail(0x40, 0xfe), euc(0xa1, 0xfe);
    for (int i = 0; i < 3000; ++i) {
        std::string two{static_cast<char>(lead(rng)), static_cast<char>(trail(rng))};
        keep(two);
        // EUC-JP also has three-byte codes, 0x8f followed by two bytes from 0xa1 to 0xfe. Every
        // fourth round tries one, 750 in all, so the texts mix one-, two- and three-byte
        // characters.
        if (cs.width == 3 && i % 4 == 0)
            keep(std::string{'\x8f', static_cast<char>(euc(rng)), static_cast<char>(euc(rng))});
    }
    return pool;
}

// The length is counted in characters, not bytes, and 0 is possible, so the callers also test the
// empty text. The pool must not be empty: pool.size() - 1 would wrap around and pick would index
// far outside it.
std::string random_text(const std::vector<std::string>& pool, std::mt19937& rng, size_t max_chars) {
    std::uniform_int_distribution<size_t> len(0, max_chars), pick(0, pool.size() - 1);
    std::string s;
    for (size_t n = len(rng); n > 0; --n) s += pool[pick(rng)];
    return s;
}

// What the library should decode: single-byte charsets byte by byte (glibc's
// CP1255 and CP1258 would otherwise join a letter and a following accent
// byte), the others as iconv decodes the whole text. Bytes that are no
// character become U+FFFD, counted in *replaced; *cut reports a text that
// ends inside a character, which stops the decoding unless cut_is_bad.
std::u16string expected16(const Charset& cs, const std::string& bytes, bool cut_is_bad, bool* cut,
                          size_t* replaced) {
    // The width 1 branch below ignores cut_is_bad and always reports no cut, because a single byte
    // cannot be part of a longer character.
    if (cs.width != 1) return iconv_to16_lenient(cs.iconv_name, bytes, cut_is_bad, cut, replaced);
    *cut = false;
    *replaced = 0;
    std::u16string out;
    for (char b : bytes) {
        // Each byte is converted by a call of its own, so no state is carried from one byte to the
        // next. A result of any other length than one unit counts as a replacement, which keeps
        // the output at exactly one unit per input byte.
        auto one = iconv_to16(cs.iconv_name, std::string(1, b));
        if (one && one->size() == 1) {
            out += *one;
        } else {
            out += u'\xfffd';
            ++*replaced;
        }
    }
    return out;
}

// For texts built from character_pool, which hold whole, valid characters. A cut or a replacement
// here points at the pool or the charset table and not at the library, so it is reported before
// the library's output is compared.
std::u16string expected16(const Charset& cs, const std::string& bytes) {
    bool cut;
    size_t replaced;
    auto s = expected16(cs, bytes, false, &cut, &replaced);
    EXPECT_FALSE(cut);
    EXPECT_EQ(replaced, 0u);
    return s;
}

// Adds nothing of its own. Handles obtained through open() are freed in the base class's TearDown,
// which then checks that memory blocks and semaphores are all back.
class Convert : public QuorthTest {};

// Goes from bytes to UTF-16 and back. The way back is compared with iconv's encoding of the units
// and not with the first text, since a charset may hold two codes for one character and the second
// would not come back as it was.
TEST_F(Convert, WholeTextsOfEveryConverterMatchIconv) {
    std::mt19937 rng(5);
    for (const auto& cs : kCharsets) {
        SCOPED_TRACE(cs.iconv_name);
        quorth_conv* h = open(cs.id);
        ASSERT_NE(h, nullptr);
        auto pool = character_pool(cs, rng);
        ASSERT_GT(pool.size(), 60u);
        for (int round = 0; round < testing_util::loop_count(12, 150); ++round) {
            std::string text = random_text(pool, rng, 200);
            auto want16 = std::optional(expected16(cs, text));
            // Exactly as large as the text and its terminator, so a library that wants spare room
            // fails here. The 0xbeef filling makes a terminator that was not written visible.
            std::vector<uint16_t> out(want16->size() + 1, 0xbeef);
            size_t count = 0;
            ASSERT_EQ(lib_->unistrFromS(h, out.data(), out.size(), text.c_str(), &count), QUORTH_OK);
            // The reported count includes the terminator. memcmp below depends on this check,
            // which stops the test when the lengths differ.
            ASSERT_EQ(count, want16->size() + 1);
            EXPECT_EQ(out.back(), 0);
            EXPECT_EQ(0, memcmp(out.data(), want16->data(), want16->size() * 2));

            auto want = iconv_from16(cs.iconv_name, *want16);
            ASSERT_TRUE(want);
            std::string back(want->size() + 1, '\x55');
            ASSERT_EQ(lib_->unistrToS(h, back.data(), back.size(), w(*want16), &count), QUORTH_OK);
            ASSERT_EQ(count, want->size() + 1);
            EXPECT_EQ(back.substr(0, want->size()), *want);
            EXPECT_EQ(back.back(), '\0');
        }
    }
}

// Streams cut by output capacities from 1 up: each call ends on a whole
// character, keeps its terminator inside the capacity, writes nothing past
// it, and the pieces together are iconv's text.
TEST_F(Convert, StreamsCutByRandomCapacitiesMatchIconv) {
    std::mt19937 rng(11);
    // Units or bytes behind the stated capacity that are filled with a pattern. The buffer really
    // is that much larger, so a write past the capacity is seen as a changed pattern and does not
    // damage other memory.
    constexpr size_t kGuard = 8;
    for (const auto& cs : kCharsets) {
        SCOPED_TRACE(cs.iconv_name);
        quorth_conv* h = open(cs.id);
        ASSERT_NE(h, nullptr);
        auto pool = character_pool(cs, rng);
        for (int round = 0; round < testing_util::loop_count(10, 150); ++round) {
            std::string text = random_text(pool, rng, 150);
            auto want16 = std::optional(expected16(cs, text));

            std::u16string got16;
            const char* at = text.c_str();
            std::uniform_int_distribution<size_t> cap16(1, 40);
            // An empty text makes no call at all. The limit on calls ends the test if the library
            // stops advancing; a few calls without progress are allowed, because a capacity of 1
            // holds nothing but the terminator.
            for (int calls = 0; *at != 0; ++calls) {
                ASSERT_LT(calls, 100000);
                size_t cap = cap16(rng);
                std::vector<uint16_t> out(cap + kGuard, 0xbeef);
                const char* end = nullptr;
                size_t count = 0;
                int rc = lib_->unistreamFromS(h, out.data(), cap, at, &end, &count);
                ASSERT_TRUE(rc == QUORTH_OK || rc == QUORTH_OUTPUT_FULL) << rc;
                ASSERT_GE(count, 1u);
                ASSERT_LE(count, cap);
                ASSERT_EQ(out[count - 1], 0);
                for (size_t g = cap; g < cap + kGuard; ++g) ASSERT_EQ(out[g], 0xbeef);
                ASSERT_GE(end, at);
                // A surrogate pair, or a letter and accent that one BIG5-HKSCS code decodes to,
                // needs two units and the terminator. With capacity 2 the call may rightly return
                // an empty piece and leave the source where it is.
                if (cap >= 3) {
                    ASSERT_GT(end, at) << "no progress with room for a pair";
                }
                // OK promises that the whole source was taken. Stopping earlier must be reported
                // as QUORTH_OUTPUT_FULL.
                if (rc == QUORTH_OK) {
                    ASSERT_EQ(*end, 0);
                }
                // Each piece carries its own terminator, which must be left out or the joined text
                // would contain zeros.
                got16.append(reinterpret_cast<const char16_t*>(out.data()), count - 1);
                at = end;
            }
            EXPECT_EQ(got16, *want16);

            auto want = iconv_from16(cs.iconv_name, *want16);
            ASSERT_TRUE(want);
            std::string got;
            // Points into the buffer of want16, which must stay alive and unchanged while the loop
            // moves at16 through it.
            const uint16_t* at16 = w(*want16);
            std::uniform_int_distribution<size_t> cap8(1, 24);
            for (int calls = 0; *at16 != 0; ++calls) {
                ASSERT_LT(calls, 100000);
                size_t cap = cap8(rng);
                std::string out(cap + kGuard, '\x55');
                const uint16_t* end = nullptr;
                size_t count = 0;
                int rc = lib_->unistreamToS(h, out.data(), cap, at16, &end, &count);
                ASSERT_TRUE(rc == QUORTH_OK || rc == QUORTH_OUTPUT_FULL) << rc;
                ASSERT_GE(count, 1u);
                ASSERT_LE(count, cap);
                ASSERT_EQ(out[count - 1], '\0');
                ASSERT_EQ(out.substr(cap), std::string(kGuard, '\x55'));
                // Four bytes are the longest character these charsets produce, so 5 with the
                // terminator. Below that a call may return an empty piece, as UTF-8 does for a
                // four-byte character at capacity 4.
                if (cap >= 5) {
                    ASSERT_GT(end, at16) << "no progress with room for any character";
                }
                got.append(out.data(), count - 1);
                at16 = end;
            }
            EXPECT_EQ(got, *want);
        }
    }
}

// Bytes that are no text: a whole text turns each byte that starts no
// character into U+FFFD (status -1328) and stops at a character cut by the
// end (-1333); a stream stops at either (-1333), and a caller that passes the
// byte on and goes on gets the same text.
TEST_F(Convert, RandomBytesDecodeAsIconvWithReplacements) {
    std::mt19937 rng(23);
    // Zero is left out for the same reason as in the pools: the text would end there, while the
    // expected side works on its full length.
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<size_t> len(1, 120);
    for (const auto& cs : kCharsets) {
        SCOPED_TRACE(cs.iconv_name);
        quorth_conv* h = open(cs.id);
        ASSERT_NE(h, nullptr);
        for (int round = 0; round < testing_util::loop_count(8, 250); ++round) {
            std::string text(len(rng), '\0');
            for (auto& c : text) c = static_cast<char>(byte(rng));

            bool cut;
            size_t replaced;
            auto want = expected16(cs, text, false, &cut, &replaced);
            // Two units per byte and room for the terminator, so that lack of space cannot decide
            // the status.
            std::vector<uint16_t> out(text.size() * 2 + 2);
            size_t count = 0;
            int rc = lib_->unistrFromS(h, out.data(), out.size(), text.c_str(), &count);
            // A cut at the end outranks replacements: a text with both a bad byte and a cut last
            // character reports QUORTH_INCOMPLETE.
            EXPECT_EQ(rc, cut ? QUORTH_INCOMPLETE : replaced ? QUORTH_SUBSTITUTED : QUORTH_OK);
            ASSERT_EQ(count, want.size() + 1);
            EXPECT_EQ(0, memcmp(out.data(), want.data(), want.size() * 2));

            // Here a cut last character counts as bad bytes, because the loop below replaces
            // whatever the stream refuses, including the bytes of a character cut by the end.
            auto want_stream = expected16(cs, text, true, &cut, &replaced);
            std::u16string got;
            const char* at = text.c_str();
            while (*at != 0) {
                const char* end = nullptr;
                uint16_t buf[512];
                // The text has at most 120 bytes, so 512 units cannot fill up and
                // QUORTH_OUTPUT_FULL would be an error here.
                int src = lib_->unistreamFromS(h, buf, 512, at, &end, &count);
                ASSERT_TRUE(src == QUORTH_OK || src == QUORTH_INCOMPLETE) << src;
                got.append(reinterpret_cast<const char16_t*>(buf), count - 1);
                // The bad byte is stepped over when the call made no progress. For UTF-8 "a",
                // 0xff, "b" the first call returns "a" and stops at 0xff; the second starts there
                // and consumes nothing, so U+FFFD is added by hand; the third returns "b".
                if (src == QUORTH_INCOMPLETE && end == at) {
                    got += u'\xfffd';
                    ++end;
                }
                at = end;
            }
            EXPECT_EQ(got, want_stream);
        }
    }
}

// The one-to-one encodings the library does by itself and the UTF-8 it
// decodes by itself must be iconv's. Each text below is one the library's own
// loops can take whole: every UTF-16 unit that iconv encodes alone into one
// byte of a single-byte charset or one or two of a double-byte one, and
// every code point in UTF-8. Ill-formed
// sequences and units without such an encoding are left to iconv, from
// where they stand: once more with them mixed in.
TEST_F(Convert, EveryUnitAndEveryCodePointAsIconv) {
    // The names with an explicit byte order keep iconv from expecting or handling a byte order
    // mark, which plain "UTF-16" would bring in.
    const char* const native = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? "UTF-16LE" : "UTF-16BE";
    for (const auto& cs : kCharsets) {
        // BIG5-HKSCS joins a letter and a following accent: not a unit at a time.
        if (cs.width > 2 || cs.id == 47) continue;
        SCOPED_TRACE(cs.iconv_name);
        iconv_t cd = iconv_open(cs.iconv_name, native);
        ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
        // units collects what encodes within the charset's width; mixed holds the same and a
        // sample of the other units. Their expected bytes grow in step in want and want_mixed.
        std::u16string units, mixed;
        std::string want, want_mixed;
        for (uint32_t u = 1; u <= 0xffff; ++u) {
            if (u >= 0xd800 && u <= 0xdfff) continue;
            char16_t unit = static_cast<char16_t>(u);
            // Resets the descriptor so that nothing held from the unit before can leak into this
            // one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            char* ip = reinterpret_cast<char*>(&unit);
            size_t il = 2;
            char out[8];
            char* op = out;
            size_t ol = sizeof out;
            const bool encoded = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
            // Flushes what the encoder may still hold back. Without it the bytes counted below
            // could be incomplete.
            if (encoded) iconv(cd, nullptr, nullptr, &op, &ol);
            // A unit iconv refuses is expected as 0x1a, the substitute that a handle writes when
            // no other has been set.
            const std::string bytes = encoded ? std::string(out, static_cast<size_t>(op - out)) : "\x1a";
            const bool alone = encoded && bytes.size() <= static_cast<size_t>(cs.width);
            if (alone) {
                units += unit;
                want += bytes;
            }
            // Of the units that do not encode alone, those divisible by 97 go into mixed, enough
            // to interrupt the long runs of plain ones again and again.
            if (alone || u % 97 == 0) {
                mixed += unit;
                want_mixed += bytes;
            }
        }
        iconv_close(cd);
        quorth_conv* h = open(cs.id);
        ASSERT_NE(h, nullptr);
        for (const auto& [text, expected] : {std::pair(units, want), std::pair(mixed, want_mixed)}) {
            std::string got(expected.size() + 1, '\x55');
            size_t count = 0;
            const int rc = lib_->unistrToS(h, got.data(), got.size(), w(text), &count);
            // Both statuses are accepted because the loop serves both texts, and mixed normally
            // contains substitutes. The exact comparison of the bytes below is what decides.
            EXPECT_TRUE(rc == QUORTH_OK || rc == QUORTH_SUBSTITUTED) << rc;
            ASSERT_EQ(count, expected.size() + 1);
            EXPECT_EQ(got.substr(0, expected.size()), expected);
        }
    }

    std::string text, mixed;
    // Among these are an encoded surrogate, overlong forms, a value above U+10FFFF, a five-byte
    // form, characters cut short and a lone continuation byte. The cut ones become malformed in
    // the middle of a text because a new character follows.
    const char* const ill_formed[] = {"\xed\xa0\x80", "\xc0\x80",     "\xe0\x80\x80", "\xf4\x90\x80\x80",
                                      "\xf8\x88\x80\x80\x80", "\xc2", "\xe2\x82", "\x80"};
    std::mt19937 rng(3);
    // Up to U+FFFF every code point but the surrogates is taken; above that the step is a random 1
    // to 64, which keeps the text short. The seed is fixed, so each run builds the same texts.
    for (uint32_t cp = 1; cp <= 0x10ffff; cp += cp < 0x10000 ? 1 : 1 + rng() % 64) {
        if (cp >= 0xd800 && cp <= 0xdfff) continue;
        text += utf8_of(cp);
        mixed += utf8_of(cp);
        // About one character in 512 is followed by an ill-formed sequence, so long valid runs
        // alternate with places where the decoder must stop and resume.
        if (rng() % 512 == 0) mixed += ill_formed[rng() % std::size(ill_formed)];
    }
    quorth_conv* h = open(-4);
    ASSERT_NE(h, nullptr);
    for (const std::string& t : {text, mixed}) {
        bool cut;
        size_t replaced;
        const std::u16string want = iconv_to16_lenient("UTF-8", t, false, &cut, &replaced);
        // A cut sequence drawn after the very last code point would end the text inside a
        // character, and the statuses expected below would no longer hold.
        ASSERT_FALSE(cut);
        std::vector<uint16_t> got(want.size() + 1, 0xbeef);
        size_t count = 0;
        EXPECT_EQ(lib_->unistrFromS(h, got.data(), got.size(), t.c_str(), &count),
                  replaced > 0 ? QUORTH_SUBSTITUTED : QUORTH_OK);
        ASSERT_EQ(count, want.size() + 1);
        EXPECT_EQ(0, memcmp(got.data(), want.data(), want.size() * 2));
    }
}

// One decoding call and its full expected outcome. The capacity counts UTF-16 units with the
// terminator, while text is given without it.
struct FromCase {
    int32_t id;
    bool stream;
    const char* source;
    size_t capacity;
    int status;
    const char16_t* text;
    size_t consumed;  // stream only
};

// The same bytes often appear as a whole text and as a stream, to show the difference. "a", 0xff,
// "b" gives "a", U+FFFD, "b" and QUORTH_SUBSTITUTED as a whole; the stream stops before 0xff with
// one byte consumed and QUORTH_INCOMPLETE. In a stream of "a" and a four-byte character with
// capacity 2, "a" and the terminator fill the room, so one byte is consumed.
TEST_F(Convert, DecodingStatuses) {
    const FromCase cases[] = {
        {-4, false, "ab\xc3", 16, QUORTH_INCOMPLETE, u"ab", 0},
        {-4, false, "a\xff" "b", 16, QUORTH_SUBSTITUTED, u"a\xfffd" u"b", 0},
        {-4, false, "a\xc3\xa9", 2, QUORTH_TOO_SMALL, u"a", 0},
        {-4, false, "\xf0\x9f\x98\x80", 2, QUORTH_TOO_SMALL, u"", 0},
        {6, false, "\x93\xfa\x96", 16, QUORTH_INCOMPLETE, u"\x65e5", 0},
        {-4, true, "ab\xc3", 16, QUORTH_INCOMPLETE, u"ab", 2},
        {-4, true, "a\xff" "b", 16, QUORTH_INCOMPLETE, u"a", 1},
        {-4, true, "\xff" "b", 16, QUORTH_INCOMPLETE, u"", 0},
        {-4, true, "a\xf0\x9f\x98\x80", 2, QUORTH_OUTPUT_FULL, u"a", 1},
        {-4, true, "\xf0\x9f\x98\x80", 3, QUORTH_OK, u"\xd83d\xde00", 4},
        {6, true, "\x93\xfa\x96\x7b", 2, QUORTH_OUTPUT_FULL, u"\x65e5", 2},
        {6, true, "", 1, QUORTH_OK, u"", 0},
        // BIG5-HKSCS decodes 0x8862 to Ê and a combining macron: both or
        // neither are written.
        {47, false, "\x88\x62", 2, QUORTH_TOO_SMALL, u"", 0},
        {47, false, "\x88\x62", 3, QUORTH_OK, u"\xca\x304", 0},
        {47, true, "\x88\x62", 2, QUORTH_OUTPUT_FULL, u"", 0},
        {47, true, "a\x88\x62", 3, QUORTH_OUTPUT_FULL, u"a", 1},
        {47, true, "\x88\x62" "b", 3, QUORTH_OUTPUT_FULL, u"\xca\x304", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << (c.stream ? "stream " : "whole ")
                                        << testing::PrintToString(std::string(c.source)));
        quorth_conv* h = open(c.id);
        // Four spare units hold the pattern; the first of them, at index capacity, is checked
        // below for a write past the end.
        std::vector<uint16_t> out(c.capacity + 4, 0xbeef);
        size_t count = 0;
        const char* end = nullptr;
        int rc = c.stream ? lib_->unistreamFromS(h, out.data(), c.capacity, c.source, &end, &count)
                          : lib_->unistrFromS(h, out.data(), c.capacity, c.source, &count);
        EXPECT_EQ(rc, c.status);
        std::u16string want(c.text);
        // Must stop the case when it fails, since count - 1 is used as a length and an index right
        // after.
        ASSERT_EQ(count, want.size() + 1);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out.data()), count - 1), want);
        EXPECT_EQ(out[count - 1], 0);
        EXPECT_EQ(out[c.capacity], 0xbeef);
        if (c.stream) {
            EXPECT_EQ(static_cast<size_t>(end - c.source), c.consumed);
        }
    }
}

// The counterpart for encoding. Here the capacity counts bytes with the terminator, while consumed
// counts UTF-16 units, so a surrogate pair adds 2.
struct ToCase {
    int32_t id;
    bool stream;
    const char16_t* source;
    size_t capacity;
    int status;
    const char* bytes;
    size_t consumed;  // units, stream only
};

// A character the charset lacks is substituted, and a lone surrogate is reported as malformed,
// though both write the substitute. A stream may return QUORTH_SUBSTITUTED with source left over:
// "a", U+4E00, "b" at capacity 3 writes "a" and 0x1a and consumes 2 of 3 units. A caller must
// therefore look at the end pointer and not at the status alone.
TEST_F(Convert, EncodingStatuses) {
    const ToCase cases[] = {
        {1252, false, u"a\x4e00" u"b", 16, QUORTH_SUBSTITUTED, "a\x1a" "b", 0},
        {1252, false, u"a\xdc00" u"b", 16, QUORTH_MALFORMED, "a\x1a" "b", 0},
        {1252, false, u"ab\xd800", 16, QUORTH_MALFORMED, "ab\x1a", 0},
        {1252, false, u"\xd83d\xde00", 16, QUORTH_SUBSTITUTED, "\x1a", 0},
        {-4, false, u"a\xd800" u"b", 16, QUORTH_MALFORMED, "a\xef\xbf\xbd" "b", 0},
        {6, false, u"\x65e5\x672c", 4, QUORTH_TOO_SMALL, "\x93\xfa", 0},
        {1252, true, u"ab\xd800", 16, QUORTH_INCOMPLETE, "ab", 2},
        {1252, true, u"a\x4e00" u"b", 16, QUORTH_SUBSTITUTED, "a\x1a" "b", 3},
        {1252, true, u"a\x4e00" u"b", 2, QUORTH_OUTPUT_FULL, "a", 1},
        {1252, true, u"a\x4e00" u"b", 3, QUORTH_SUBSTITUTED, "a\x1a", 2},
        {6, true, u"\x65e5\x672c", 4, QUORTH_OUTPUT_FULL, "\x93\xfa", 1},
        {-4, true, u"\xd83d\xde00", 4, QUORTH_OUTPUT_FULL, "", 0},
        {-4, true, u"\xd83d\xde00", 5, QUORTH_OK, "\xf0\x9f\x98\x80", 2},
        // BIG5-HKSCS writes Ê only once it knows whether an accent follows;
        // when that does not fit, Ê goes back to the source for the next call.
        {47, false, u"\xca\x304", 16, QUORTH_OK, "\x88\x62", 0},
        {47, true, u"\xca", 16, QUORTH_OK, "\x88\x66", 1},
        {47, true, u"a\xca\x304", 3, QUORTH_OUTPUT_FULL, "a", 1},
        {47, true, u"a\xca", 3, QUORTH_OUTPUT_FULL, "a", 1},
        {47, true, u"\xca\x304", 3, QUORTH_OK, "\x88\x62", 2},
    };
    for (const auto& c : cases) {
        // A copy with one fixed buffer: the end pointer is subtracted from w(src) below, and both
        // must point into the same string.
        std::u16string src(c.source);
        SCOPED_TRACE(testing::Message() << c.id << " " << (c.stream ? "stream " : "whole ")
                                        << src.size() << " units, capacity " << c.capacity);
        quorth_conv* h = open(c.id);
        std::string out(c.capacity + 4, '\x55');
        size_t count = 0;
        const uint16_t* end = nullptr;
        int rc = c.stream ? lib_->unistreamToS(h, out.data(), c.capacity, w(src), &end, &count)
                          : lib_->unistrToS(h, out.data(), c.capacity, w(src), &count);
        EXPECT_EQ(rc, c.status);
        std::string want(c.bytes);
        ASSERT_EQ(count, want.size() + 1);
        EXPECT_EQ(out.substr(0, count - 1), want);
        EXPECT_EQ(out[count - 1], '\0');
        EXPECT_EQ(out[c.capacity], '\x55');
        if (c.stream) {
            EXPECT_EQ(static_cast<size_t>(end - w(src)), c.consumed);
        }
    }
}

// What the binding does to build the byte tables of a single-byte charset:
// bytes 128..255 and a NUL to 129 units and back to 129 bytes.
TEST_F(Convert, UpperHalfOfSingleByteCharsetsConvertsInOneCall) {
    // 128 bytes; the terminator that c_str() adds makes the 129 in the counts below.
    std::string upper;
    for (int b = 128; b < 256; ++b) upper += static_cast<char>(b);
    for (const auto& cs : kCharsets) {
        if (cs.width != 1) continue;
        SCOPED_TRACE(cs.iconv_name);
        quorth_conv* h = open(cs.id);
        uint16_t units[129];
        size_t count = 0;
        int rc = lib_->unistrFromS(h, units, 129, upper.c_str(), &count);
        // Some of these charsets leave upper bytes unassigned, so substitution is a normal outcome
        // here.
        EXPECT_TRUE(rc == QUORTH_OK || rc == QUORTH_SUBSTITUTED) << rc;
        ASSERT_EQ(count, 129u);
        for (int b = 128; b < 256; ++b) {
            auto one = iconv_to16(cs.iconv_name, std::string(1, static_cast<char>(b)));
            char16_t want = one && one->size() == 1 ? (*one)[0] : u'\xfffd';
            EXPECT_EQ(units[b - 128], want) << "byte " << b;
        }
        char bytes[129];
        // The units go back as they came, U+FFFD included. Each such unit has to become a one-byte
        // substitute for the count to stay 129; the bytes themselves are not compared, since a
        // substituted one cannot return to its old value.
        rc = lib_->unistrToS(h, bytes, 129, units, &count);
        EXPECT_TRUE(rc == QUORTH_OK || rc == QUORTH_SUBSTITUTED) << rc;
        EXPECT_EQ(count, 129u);
    }
}

TEST_F(Convert, UnknownIdsAndBadArgumentsAreRefused) {
    for (int32_t id : {28, 29, 0, -1, -3, -6, 9, 999, 65001}) {
        // Starts as a non-null pointer that is not a handle, so the check for null proves that a
        // refused call clears the output.
        quorth_conv* h = reinterpret_cast<quorth_conv*>(&id);
        EXPECT_EQ(lib_->HandleGet(id, &h), QUORTH_NO_CONVERTER) << id;
        EXPECT_EQ(h, nullptr);
    }
    quorth_conv* h = nullptr;
    // Each of the two arrays departs in one place from values that are accepted elsewhere: the
    // first number is 2 where {1, 0, 2} has 1, or the last is 1 where it has 2.
    const int32_t bad_version[3] = {2, 0, 0};
    const int32_t bad_flag[3] = {1, 0, 1};
    EXPECT_EQ(lib_->HandleGetU(1252, bad_version, nullptr, 0, &h), QUORTH_BAD_ARGUMENT);
    EXPECT_EQ(lib_->HandleGetU(1252, bad_flag, nullptr, 0, &h), QUORTH_BAD_ARGUMENT);
    EXPECT_EQ(lib_->HandleGetU(1252, nullptr, nullptr, 7, &h), QUORTH_BAD_ARGUMENT);
    EXPECT_EQ(lib_->HandleGet(1252, nullptr), QUORTH_BAD_ARGUMENT);

    quorth_conv* good = open(1252);
    uint16_t out[4];
    char bytes[4];
    // A value no call here would report, so the zero expected after the first refusal must have
    // been written by the library.
    size_t count = 99;
    const char* end;
    const uint16_t* end16;
    EXPECT_EQ(lib_->unistrFromS(nullptr, out, 4, "a", &count), QUORTH_BAD_ARGUMENT);
    EXPECT_EQ(count, 0u);
    // With capacity 0 there is no room even for the terminator, so this is a bad argument and not
    // QUORTH_TOO_SMALL.
    EXPECT_EQ(lib_->unistrFromS(good, out, 0, "a", &count), QUORTH_BAD_ARGUMENT);
    EXPECT_EQ(lib_->unistrFromS(good, out, 4, nullptr, &count), QUORTH_BAD_ARGUMENT);
    EXPECT_EQ(lib_->unistrToS(good, bytes, 0, out, &count), QUORTH_BAD_ARGUMENT);
    EXPECT_EQ(lib_->unistreamFromS(good, out, 4, "a", nullptr, &count), QUORTH_BAD_ARGUMENT);
    EXPECT_EQ(lib_->unistreamToS(good, bytes, 4, nullptr, &end16, &count), QUORTH_BAD_ARGUMENT);
    EXPECT_EQ(lib_->unistreamFromS(good, out, 4, "a", &end, nullptr), QUORTH_BAD_ARGUMENT);
    EXPECT_EQ(lib_->HandleFree(nullptr), QUORTH_BAD_ARGUMENT);
    // Zeroed memory that the library never handed out. It must be refused by status; passing it on
    // to the registered free callback would also show up in the fixture's count of stray blocks.
    int not_a_handle[8] = {};
    EXPECT_EQ(lib_->HandleFree(reinterpret_cast<quorth_conv*>(not_a_handle)), QUORTH_BAD_ARGUMENT);
}

TEST_F(Convert, SubstituteCharacters) {
    const std::u16string text = u"x\x4e00y";
    char out[16];
    size_t count;
    quorth_conv* latin = open(1252);
    // Set on the handle itself, so the sjis handle opened next still writes 0x1a until it gets a
    // substitute of its own.
    ASSERT_EQ(lib_->SetSubstituteChar(latin, '?'), QUORTH_OK);
    EXPECT_EQ(lib_->unistrToS(latin, out, sizeof out, w(text), &count), QUORTH_SUBSTITUTED);
    EXPECT_STREQ(out, "x?y");

    // A double-byte target takes the two-byte substitute when one is set.
    quorth_conv* sjis = open(6);
    // Hangul has no place in Shift_JIS, so U+AC00 must be substituted. The two-byte substitute
    // 0x8148 is written with its high byte first, as 0x81 0x48.
    const std::u16string korean = u"x\xac00y";
    EXPECT_EQ(lib_->unistrToS(sjis, out, sizeof out, w(korean), &count), QUORTH_SUBSTITUTED);
    EXPECT_STREQ(out, "x\x1ay");
    ASSERT_EQ(lib_->SetDBCSSubstituteChar(sjis, 0x8148), QUORTH_OK);
    EXPECT_EQ(lib_->unistrToS(sjis, out, sizeof out, w(korean), &count), QUORTH_SUBSTITUTED);
    EXPECT_STREQ(out, "x\x81\x48y");

    // A NULL handle sets the default of later handles, until the defaults are
    // asked for again.
    ASSERT_EQ(lib_->SetSubstituteChar(nullptr, '#'), QUORTH_OK);
    // Opened after the default was changed, because a handle picks up the default when it is made.
    quorth_conv* later = open(1252);
    EXPECT_EQ(lib_->unistrToS(later, out, sizeof out, w(text), &count), QUORTH_SUBSTITUTED);
    EXPECT_STREQ(out, "x#y");
    ASSERT_EQ(lib_->RequestSetDefaults(), QUORTH_OK);
    // A fresh handle again, to see that the default is back to 0x1a.
    quorth_conv* reset = open(1252);
    EXPECT_EQ(lib_->unistrToS(reset, out, sizeof out, w(text), &count), QUORTH_SUBSTITUTED);
    EXPECT_STREQ(out, "x\x1ay");
}

// Id 48 is GBK; with a data directory that holds "gb18030.uct" it becomes
// GB18030, which has a place for every character.
TEST_F(Convert, Gb18030WhenTheDataDirectoryHoldsItsTable) {
    testing_util::TempDir dir;
    std::u16string wide;
    // Widens the path one byte to one unit. The cast through unsigned char matters for bytes from
    // 0x80 up: 0xc3 must become 0x00c3, while a signed char would be extended to 0xffc3.
    for (char c : dir.path()) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    // The 2 in the last place makes the library look at the directory argument. Without these
    // options the same path is passed but has no effect, which one of the checks below shows.
    const int32_t with_dir[3] = {1, 0, 2};
    // The second character lies outside GBK but has a four-byte code in GB18030, so the status
    // alone tells which of the two was used.
    const std::u16string emoji = u"a\xd83d\xde00";
    auto want = iconv_from16("GB18030", emoji);
    ASSERT_TRUE(want);
    char out[16];
    size_t count;

    // Opens and frees its own handle each time, since the choice of table is made in HandleGetU.
    // The converted bytes stay in out and count for the caller to inspect.
    auto convert = [&](const int32_t* options, int* factor) {
        quorth_conv* h = nullptr;
        EXPECT_EQ(lib_->HandleGetU(48, options, w(wide), 0, &h), QUORTH_OK);
        int rc = lib_->unistrToS(h, out, sizeof out, w(emoji), &count);
        *factor = lib_->GetExpansionFactor(h);
        EXPECT_EQ(lib_->HandleFree(h), QUORTH_OK);
        return rc;
    };
    int factor = 0;
    // Must run before the file is written. A missing table is no error: the handle opens and
    // behaves as GBK, with an expansion factor of 2.
    EXPECT_EQ(convert(with_dir, &factor), QUORTH_SUBSTITUTED) << "no table file yet";
    EXPECT_EQ(factor, 2);

    // The content is just a word, so it is the presence of the file that switches the converter.
    testing_util::write_file(dir.file("gb18030.uct"), "table\n");
    EXPECT_EQ(convert(nullptr, &factor), QUORTH_SUBSTITUTED) << "options without a directory";
    // The same id and options that found no table above must find it now, so the earlier miss may
    // not be remembered.
    EXPECT_EQ(convert(with_dir, &factor), QUORTH_OK);
    EXPECT_EQ(factor, 4);
    EXPECT_EQ(std::string(out, count - 1), *want);

    // U+4E00 does not fit into one byte of a path. The handle must still open, falling back to GBK
    // as if no directory had been given.
    std::u16string too_wide = wide + u"\x4e00";
    quorth_conv* h = nullptr;
    ASSERT_EQ(lib_->HandleGetU(48, with_dir, w(too_wide), 0, &h), QUORTH_OK);
    EXPECT_EQ(lib_->GetExpansionFactor(h), 2) << "a path this platform cannot open is ignored";
    EXPECT_EQ(lib_->HandleFree(h), QUORTH_OK);
}

// The factor is the largest number of bytes one UTF-16 unit can turn into. It is 3 for UTF-8
// although characters may take four bytes, because those come from a surrogate pair and so cost
// two bytes per unit.
TEST_F(Convert, ExpansionFactorsAndVersion) {
    EXPECT_EQ(lib_->GetExpansionFactor(open(1252)), 1);
    EXPECT_EQ(lib_->GetExpansionFactor(open(6)), 2);
    EXPECT_EQ(lib_->GetExpansionFactor(open(7)), 3);
    EXPECT_EQ(lib_->GetExpansionFactor(open(-4)), 3);
    // There is no separate status for this call, so the error code comes back in place of the
    // factor.
    EXPECT_EQ(lib_->GetExpansionFactor(nullptr), QUORTH_BAD_ARGUMENT);

    char text[128];
    ASSERT_EQ(lib_->GetLibVersion(text, sizeof text), QUORTH_OK);
    EXPECT_NE(std::string(text).find("quorth"), std::string::npos);
    // Too short for the version text: five characters and the terminator fit, and the shortened
    // text must still be terminated.
    char small[6];
    EXPECT_EQ(lib_->GetLibVersion(small, sizeof small), QUORTH_TOO_SMALL);
    EXPECT_EQ(strlen(small), 5u);
    EXPECT_EQ(lib_->GetLibVersion(small, 0), QUORTH_BAD_ARGUMENT);
}

TEST_F(Convert, CharacterTypesCaseAndOrder) {
    uint16_t out[16];
    size_t count;
    // The literal is split because a hex escape takes all hex digits that follow: "\xdfe" would be
    // one number and not 0xdf and the letter e.
    const std::u16string strasse = u"stra\xdf" u"e";
    ASSERT_EQ(lib_->StrToUpper(out, 16, w(strasse), &count), QUORTH_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out), count - 1), u"STRASSE");
    // The sharp s becomes SS, so 6 units grow to 7 and need 8 with the terminator. When that does
    // not fit, the result is an empty string with count 1, not a shortened one.
    EXPECT_EQ(lib_->StrToUpper(out, 7, w(strasse), &count), QUORTH_TOO_SMALL);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(out[0], 0);
    // Lower case can grow as well: U+0130 becomes i and a combining dot, U+0307. The sigma is
    // followed by a letter, so it becomes U+03C3 and not the final form.
    const std::u16string mixed = u"\x130" u"AB\x3a3" u"C";
    ASSERT_EQ(lib_->StrToLower(out, 16, w(mixed), &count), QUORTH_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out), count - 1), u"i\x307" u"ab\x3c3" u"c");

    // The text holds a single character, which may be a surrogate pair: U+10400 in the last row
    // has to be read from both units to count as upper case.
    struct Prop {
        const char16_t* text;
        int32_t property;
        int32_t value;
    };
    const Prop props[] = {
        {u"A", QUORTH_PROP_UPPER, 1},       {u"a", QUORTH_PROP_UPPER, 0},
        {u"a", QUORTH_PROP_LOWER, 1},       {u"\x4e00", QUORTH_PROP_ALPHABETIC, 1},
        {u"7", QUORTH_PROP_DIGIT_VALUE, 7}, {u"x", QUORTH_PROP_DIGIT_VALUE, -1},
        {u"\x3000", QUORTH_PROP_WHITE_SPACE, 1}, {u"\xd801\xdc00", QUORTH_PROP_UPPER, 1},
    };
    for (const auto& p : props) {
        // Differs from every expected value, including the -1 for no digit, so a call that leaves
        // the result untouched is noticed.
        int32_t v = -99;
        ASSERT_EQ(lib_->GetProperty(reinterpret_cast<const uint16_t*>(p.text), p.property, &v),
                  QUORTH_OK);
        EXPECT_EQ(v, p.value) << p.property;
    }
    int32_t v;
    EXPECT_EQ(lib_->GetProperty(reinterpret_cast<const uint16_t*>(u"a"), 99, &v),
              QUORTH_BAD_ARGUMENT);

    // The checks below look at the sign of the result, not at its size.
    auto cmp = [&](const char16_t* a, const char16_t* b) {
        return lib_->strcmp16(reinterpret_cast<const uint16_t*>(a),
                              reinterpret_cast<const uint16_t*>(b));
    };
    EXPECT_EQ(cmp(u"abc", u"abc"), 0);
    EXPECT_LT(cmp(u"ab", u"abc"), 0);
    // By code point U+FFFF would sort before U+1F600. By units 0xffff is compared with the
    // surrogate 0xd83d and is greater.
    EXPECT_GT(cmp(u"\xffff", u"\xd83d\xde00"), 0) << "code unit order";
}

}  // namespace
}  // namespace quorth_test

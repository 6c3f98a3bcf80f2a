// The charset converter against glibc's iconv: every kind, whole texts and
// texts cut by random buffer capacities (only whole characters may land),
// streams with random window sizes and an input that trickles, and random
// bytes through the library, where every byte iconv cannot decode must come
// out as it went in. Plus the statuses of the small cases, and the faults
// of a stream conversion that loses text without saying so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_alloc_hook.h"
#include "tests/utils/unicode_env.h"
#include "utils/ut_charconv.h"
#include "utils/ut_conv_state.h"
#include "utils/ut_stream.h"
#include "tests/support/test_util.h"

using namespace unicode_test;

namespace {

// An unbuffered output that keeps what it is given, up to an optional limit.
class Sink : public UTOStream {
public:
    explicit Sink(size_t limit = SIZE_MAX) : limit_(limit) {}
    size_t write(const void* data, size_t n) override {
        const size_t take = std::min(n, limit_ - std::min(limit_, bytes.size()));
        bytes.append(static_cast<const char*>(data), take);
        return take;
    }
    std::string bytes;

private:
    size_t limit_;
};

// An unbuffered input that hands out its text in short reads of random size.
class Trickle : public UTIStream {
public:
    Trickle(const std::string& text, uint32_t seed) : text_(text), rng_(seed) {}
    size_t read(void* buffer, size_t n) override {
        if (n == 0 || at_ == text_.size()) return 0;
        std::uniform_int_distribution<size_t> piece(1, 7);
        const size_t take = std::min({n, piece(rng_), text_.size() - at_});
        memcpy(buffer, text_.data() + at_, take);
        at_ += take;
        return take;
    }
    size_t taken() const { return at_; }

private:
    std::string text_;
    size_t at_ = 0;
    std::mt19937 rng_;
};

// A character of a test text: its bytes in the source and in the target.
struct Char {
    std::string source;
    std::string target;
};

bool is_utf16(int index) { return index == UT_CHARSET_UTF16; }

// The bytes of one code point in a charset, when iconv maps it both ways
// and a byte below 128 stands for itself (as the system's tables assume).
std::optional<std::string> encode(int index, uint32_t cp) {
    std::string utf32(reinterpret_cast<const char*>(&cp), 4);
    auto bytes = iconv_conv("UTF-32LE", iconv_name(index), utf32);
    if (!bytes || bytes->empty()) return std::nullopt;
    auto back = iconv_conv(iconv_name(index), "UTF-32LE", *bytes);
    if (!back || *back != utf32) return std::nullopt;
    if (!is_utf16(index) && bytes->size() == 1 && (uint8_t)(*bytes)[0] < 0x80 && (uint8_t)(*bytes)[0] != cp)
        return std::nullopt;
    return bytes;
}

std::vector<uint32_t> candidate_code_points(std::mt19937& rng) {
    std::vector<uint32_t> cps;
    auto range = [&](uint32_t a, uint32_t b) {
        for (uint32_t c = a; c <= b; ++c) cps.push_back(c);
    };
    auto sample = [&](uint32_t a, uint32_t b, int n) {
        std::uniform_int_distribution<uint32_t> d(a, b);
        for (int i = 0; i < n; ++i) cps.push_back(d(rng));
    };
    range(0x20, 0x7E);
    range(0xA0, 0x24F);
    range(0x370, 0x4FF);
    range(0x5D0, 0x5EA);
    range(0x621, 0x64A);
    range(0xE01, 0xE5B);
    range(0x2010, 0x2030);
    range(0x20AC, 0x20AC);
    range(0x2500, 0x257F);
    range(0x3000, 0x30FF);
    range(0xFF01, 0xFF5E);
    sample(0x4E00, 0x9FA5, 500);
    sample(0xAC00, 0xD7A3, 200);
    sample(0x10000, 0x10FFFF, 30);
    sample(0x20000, 0x2A6D6, 30);
    return cps;
}

std::vector<Char> pool_for(int source, int target, std::mt19937& rng) {
    std::vector<Char> pool;
    for (uint32_t cp : candidate_code_points(rng)) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        auto s = encode(source, cp);
        auto t = encode(target, cp);
        if (s && t) pool.push_back({*s, *t});
    }
    return pool;
}

struct Text {
    std::string source;
    std::string target;
    std::vector<size_t> ends;  // where each character ends in target
};

Text random_text(const std::vector<Char>& pool, std::mt19937& rng, size_t max_chars) {
    Text t;
    if (pool.empty()) return t;
    std::uniform_int_distribution<size_t> len(0, max_chars), pick(0, pool.size() - 1);
    for (size_t n = len(rng); n > 0; --n) {
        const Char& c = pool[pick(rng)];
        t.source += c.source;
        t.target += c.target;
        t.ends.push_back(t.target.size());
    }
    return t;
}

// The whole characters of the target text that fit in the capacity.
size_t fitting(const Text& t, size_t capacity) {
    size_t fit = 0;
    for (size_t e : t.ends) {
        if (e > capacity) break;
        fit = e;
    }
    return fit;
}

constexpr uint8_t kGuard = 0xA5;

// convert into a block of exactly capacity bytes followed by guard bytes.
std::string convert_into(CharsetConverter& conv, const std::string& source, size_t capacity, int* status) {
    std::vector<uint8_t> block(capacity + 16, kGuard);
    size_t count = 12345;
    *status = conv.convert(block.data(), capacity, &count, source.data(), source.size());
    EXPECT_LE(count, capacity);
    for (size_t i = capacity; i < block.size(); ++i) EXPECT_EQ(block[i], kGuard) << "written past the capacity";
    return std::string(reinterpret_cast<char*>(block.data()), std::min(count, capacity));
}

// A charset pair and the kind it must get with the library present.
struct Pair {
    int source;
    int target;
    int kind;
};

const Pair kPairs[] = {
    {48, 2, UT_CONV_KIND_TABLE},     {2, 48, UT_CONV_KIND_TABLE},     {3, 48, UT_CONV_KIND_TABLE},
    {47, 25, UT_CONV_KIND_TABLE},    {40, 13, UT_CONV_KIND_TABLE},    {12, 46, UT_CONV_KIND_TABLE},
    {48, 56, UT_CONV_KIND_UTF16},    {3, 56, UT_CONV_KIND_UTF16},     {47, 56, UT_CONV_KIND_UTF16},
    {15, 56, UT_CONV_KIND_UTF16},    {48, 48, UT_CONV_KIND_IDENTITY}, {8, 8, UT_CONV_KIND_IDENTITY},
    {55, 8, UT_CONV_KIND_LIBRARY},   {8, 55, UT_CONV_KIND_LIBRARY},   {55, 48, UT_CONV_KIND_LIBRARY},
    {55, 47, UT_CONV_KIND_LIBRARY},  {48, 55, UT_CONV_KIND_LIBRARY},  {9, 56, UT_CONV_KIND_LIBRARY},
    {56, 8, UT_CONV_KIND_LIBRARY},   {56, 55, UT_CONV_KIND_LIBRARY},  {55, 56, UT_CONV_KIND_LIBRARY},
    {27, 55, UT_CONV_KIND_LIBRARY},  {29, 44, UT_CONV_KIND_LIBRARY},  {43, 55, UT_CONV_KIND_LIBRARY},
    {55, 43, UT_CONV_KIND_LIBRARY},  {7, 9, UT_CONV_KIND_LIBRARY},    {11, 28, UT_CONV_KIND_LIBRARY},
    {56, 48, UT_CONV_KIND_LIBRARY},  {45, 56, UT_CONV_KIND_LIBRARY},
};

class Charconv : public UnicodeEnv {
protected:
    void TearDown() override {
        context_.reset();
        EXPECT_EQ(ut_unicode_sem_blocks(), 0u);
        UnicodeEnv::TearDown();
    }
    std::unique_ptr<CharsetContext> context_ = std::make_unique<CharsetContext>();
};

}  // namespace

TEST(ConversionKind, ChosenByTheTwoCharsets) {
    struct Case {
        int target, source, kind;
    } cases[] = {
        {48, 48, 4}, {56, 56, 4}, {0, 48, 0},  {48, 0, 0},  {48, 1, 0},  {1, 1, 0},  {57, 48, 0},
        {48, -1, 0}, {56, 48, 3}, {56, 3, 3},  {2, 48, 1},  {48, 3, 1},  {8, 55, 2}, {55, 48, 2},
        {48, 56, 2}, {56, 55, 2}, {56, 8, 2},  {55, 56, 2}, {7, 8, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ut_charset_conversion_kind(c.target, c.source), c.kind) << c.target << " <- " << c.source;
    }
}

TEST_F(Charconv, SmallCases) {
    CharsetConverter same(context_.get(), 48, 48);
    EXPECT_EQ(same.kind(), UT_CONV_KIND_IDENTITY);
    EXPECT_TRUE(same.isIdentity());
    EXPECT_TRUE(same.converts());
    int status;
    EXPECT_EQ(convert_into(same, "0123456789", 4, &status), "0123");
    EXPECT_EQ(status, UT_CONV_NO_ROOM);

    CharsetConverter to16(context_.get(), 56, 48);
    ASSERT_EQ(to16.kind(), UT_CONV_KIND_UTF16);
    EXPECT_EQ(convert_into(to16, "ab\x80", 5, &status), std::string("a\0b\0", 4));
    EXPECT_EQ(status, UT_CONV_NO_ROOM);
    EXPECT_EQ(convert_into(to16, "ab\x80", 6, &status), std::string("a\0b\0\xac\x20", 6));
    EXPECT_EQ(status, UT_CONV_OK);

    for (auto [t, s] : {std::pair{0, 48}, {48, 0}, {1, 55}, {55, 1}}) {
        CharsetConverter none(context_.get(), t, s);
        EXPECT_EQ(none.kind(), UT_CONV_KIND_NONE);
        EXPECT_FALSE(none.converts());
        EXPECT_EQ(convert_into(none, "\xe3\x81\x82", 8, &status), "\xe3\x81\x82");
        EXPECT_EQ(status, UT_CONV_OK);
    }

    CharsetConverter sjis(context_.get(), 8, 55);
    char text[8];
    size_t count = 99;
    EXPECT_EQ(sjis.convertToString(text, 0, &count, "abc", 3), UT_CONV_NO_ROOM);
    EXPECT_EQ(count, 0u);
    memset(text, 'x', sizeof text);
    EXPECT_EQ(sjis.convertToString(text, 1, &count, "abc", 3), UT_CONV_NO_ROOM);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(sjis.convertString(text, sizeof text, &count, "\xe3\x81\x82z"), UT_CONV_OK);
    EXPECT_STREQ(text, "\x82\xa0z");
    EXPECT_EQ(count, 3u);
    // The NUL goes after the whole characters that fit.
    EXPECT_EQ(sjis.convertString(text, 3, &count, "a\xe3\x81\x82"), UT_CONV_NO_ROOM);
    EXPECT_STREQ(text, "a");
}

TEST_F(Charconv, ReselectingKeepsOrReplacesTheHandles) {
    CharsetConverter conv(context_.get(), 8, 55);
    ASSERT_EQ(conv.kind(), UT_CONV_KIND_LIBRARY);
    ut_uni_conv* source = conv.sourceHandle();
    ut_uni_conv* target = conv.targetHandle();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(conv.select(8, 55), 1);
    EXPECT_EQ(conv.sourceHandle(), source);
    EXPECT_EQ(conv.targetHandle(), target);
    EXPECT_EQ(conv.select(48, 55), 1);
    EXPECT_EQ(conv.target(), 48);
    EXPECT_EQ(conv.kind(), UT_CONV_KIND_LIBRARY);
    EXPECT_EQ(conv.select(48, 1), 1);
    EXPECT_EQ(conv.source(), 0);
    EXPECT_EQ(conv.kind(), UT_CONV_KIND_NONE);
    EXPECT_EQ(conv.sourceHandle(), nullptr);
    EXPECT_EQ(conv.targetHandle(), nullptr);
}

TEST_F(Charconv, MaxBytes) {
    CharsetConverter utf8(context_.get(), 55, 48);
    EXPECT_EQ(utf8.maxBytes(10), 30u);
    EXPECT_EQ(utf8.maxBytesFor("abcd"), 12u);
    EXPECT_EQ(utf8.maxBytes(SIZE_MAX / 2), SIZE_MAX);
    CharsetConverter single(context_.get(), 2, 48);
    EXPECT_EQ(single.maxBytes(7), 7u);
    CharsetConverter none(context_.get(), 0, 48);
    EXPECT_EQ(none.maxBytes(7), 21u);  // the widest charset of the table
}

// Whole texts, every capacity cut, streams with small random windows over
// an input that trickles, and streams into a fixed block.
TEST_F(Charconv, EveryKindMatchesIconv) {
    std::mt19937 rng(2024);
    for (const Pair& p : kPairs) {
        SCOPED_TRACE(std::string(iconv_name(p.source)) + " -> " + iconv_name(p.target));
        CharsetConverter conv(context_.get(), p.target, p.source);
        ASSERT_EQ(conv.kind(), p.kind);
        const auto pool = pool_for(p.source, p.target, rng);
        ASSERT_GT(pool.size(), 40u);
        const bool copies = p.kind == UT_CONV_KIND_IDENTITY;
        for (int round = 0; round < testing_util::loop_count(8, 100); ++round) {
            const Text t = random_text(pool, rng, 400);
            int status;
            EXPECT_EQ(convert_into(conv, t.source, t.target.size(), &status), t.target);
            EXPECT_EQ(status, UT_CONV_OK);

            std::uniform_int_distribution<size_t> cap(0, t.target.size());
            for (int cut = 0; cut < 6; ++cut) {
                const size_t c = cap(rng);
                const std::string got = convert_into(conv, t.source, c, &status);
                // A copy cuts anywhere; conversions land whole characters.
                const size_t want = copies ? c : fitting(t, c);
                EXPECT_EQ(got, t.target.substr(0, want)) << "capacity " << c;
                EXPECT_EQ(status, want < t.target.size() ? UT_CONV_NO_ROOM : UT_CONV_OK);
            }

            std::uniform_int_distribution<size_t> window(1, 24);
            Trickle in(t.source, rng());
            Sink sink;
            std::vector<uint8_t> buffer(window(rng));
            UTOStreamBuffer out(&sink, buffer.data(), buffer.size());
            size_t count = 0;
            status = conv.convertStream(&out, &count, &in, t.source.size());
            out.flush();
            EXPECT_EQ(status, UT_CONV_OK);
            EXPECT_EQ(sink.bytes, t.target);
            EXPECT_EQ(count, t.target.size());
            EXPECT_EQ(in.taken(), t.source.size());

            const size_t c = cap(rng);
            std::vector<uint8_t> block(c + 1, kGuard);
            UTBufOStream fixed(block.data(), c);
            UTBufIStream whole(t.source.data(), t.source.size());
            status = conv.convertStream(&fixed, &count, &whole, t.source.size());
            const size_t want = copies ? c : fitting(t, c);
            EXPECT_EQ(count, want);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data()), want), t.target.substr(0, want));
            EXPECT_EQ(block[c], kGuard);
            EXPECT_EQ(status, want < t.target.size() ? UT_CONV_NO_ROOM : UT_CONV_OK);
        }
    }
}

namespace {

// What the converter makes of arbitrary bytes: what iconv decodes, encoded
// into the target; each byte iconv stops at passed on as it is (UTF-16
// target: as a unit of its own).
std::string expected_from_bytes(int source, int target, const std::string& bytes, int* status) {
    std::string out;
    *status = UT_CONV_OK;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t stop = 0;
        auto units = iconv_conv(iconv_name(source), "UTF-16LE", bytes.substr(at), &stop);
        auto encoded = iconv_conv("UTF-16LE", iconv_name(target), *units);
        EXPECT_TRUE(encoded.has_value());
        out += *encoded;
        at += stop;
        if (at < bytes.size()) {
            out += bytes[at];
            if (is_utf16(target)) out += '\0';
            *status = UT_CONV_RAW;
            ++at;
        }
    }
    return out;
}

}  // namespace

TEST_F(Charconv, RandomBytesThroughTheLibrary) {
    std::mt19937 rng(77);
    const Pair pairs[] = {{55, 56, 2}, {8, 56, 2}, {9, 55, 2}, {28, 56, 2},
                          {29, 55, 2}, {43, 56, 2}, {27, 56, 2}, {7, 55, 2}};
    for (const Pair& p : pairs) {
        SCOPED_TRACE(std::string(iconv_name(p.source)) + " -> " + iconv_name(p.target));
        CharsetConverter conv(context_.get(), p.target, p.source);
        ASSERT_EQ(conv.kind(), UT_CONV_KIND_LIBRARY);
        const auto pool = pool_for(p.source, p.target, rng);
        for (int round = 0; round < testing_util::loop_count(30, 1000); ++round) {
            // Valid text with random bytes strewn in, some of them NULs.
            std::string bytes = random_text(pool, rng, 120).source;
            std::uniform_int_distribution<size_t> where(0, bytes.size());
            std::uniform_int_distribution<int> byte(0, 255), n(1, 12);
            for (int k = n(rng); k > 0; --k) bytes.insert(bytes.begin() + where(rng), (char)byte(rng));
            if (round % 3 == 0) bytes += "\xe3\x81";  // cut at the very end

            int want_status;
            const std::string want = expected_from_bytes(p.source, p.target, bytes, &want_status);
            int status;
            EXPECT_EQ(convert_into(conv, bytes, want.size(), &status), want);
            EXPECT_EQ(status, want_status);

            Trickle in(bytes, rng());
            Sink sink;
            std::vector<uint8_t> buffer(std::uniform_int_distribution<size_t>(1, 16)(rng));
            UTOStreamBuffer out(&sink, buffer.data(), buffer.size());
            size_t count = 0;
            EXPECT_EQ(conv.convertStream(&out, &count, &in, bytes.size()), want_status);
            out.flush();
            EXPECT_EQ(sink.bytes, want);
        }
    }
}

// A byte that cannot be decoded in the last piece of a text: the bytes after
// it are converted too, not dropped.
TEST_F(Charconv, BytesAfterAnUndecodableByteAtTheEndAreKept) {
    CharsetConverter conv(context_.get(), 56, 55);
    int status;
    EXPECT_EQ(convert_into(conv, "a\xff" "bc", 64, &status), std::string("a\0\xff\0b\0c\0", 8));
    EXPECT_EQ(status, UT_CONV_RAW);
    CharsetConverter sjis(context_.get(), 8, 55);
    EXPECT_EQ(convert_into(sjis, "\xe3\x81\x82\xc3" "xy\xe3\x81\x84", 64, &status), "\x82\xa0\xc3xy\x82\xa2");
    EXPECT_EQ(status, UT_CONV_RAW);
}

// A UTF-8 character cut by the end of a piece waits for the next piece; at
// the end of the text it is passed on raw.
TEST_F(Charconv, CharacterCutAtAPieceEnd) {
    CharsetConverter conv(context_.get(), 56, 55);
    ASSERT_EQ(conv.kind(), UT_CONV_KIND_LIBRARY);
    uint8_t block[16];
    UTBufOStream out(block, sizeof block);
    ut_conv_state state(&conv, &out);
    EXPECT_EQ(state.feed("x\xc3", 2), UT_CONV_OK);
    EXPECT_EQ(state.pending(), 1u);
    EXPECT_EQ(state.written(), 2u);
    EXPECT_EQ(state.feed("\xa9", 1), UT_CONV_OK);
    EXPECT_EQ(state.pending(), 0u);
    EXPECT_EQ(state.feed("\xc3", 1), UT_CONV_OK);
    EXPECT_EQ(state.finish(), UT_CONV_RAW);
    EXPECT_EQ(std::string((char*)block, state.written()), std::string("x\0\xe9\0\xc3\0", 6));
}

// A surrogate pair that the 511-byte pieces cut in two is converted whole.
TEST_F(Charconv, SurrogatePairAcrossPieces) {
    CharsetConverter conv(context_.get(), 55, 56);
    for (size_t lead = 250; lead < 260; ++lead) {
        std::u16string text(lead, u'a');
        text += u"\U0001F600";
        text += u"z";
        std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
        const std::string want = std::string(lead, 'a') + "\xf0\x9f\x98\x80z";
        int status;
        EXPECT_EQ(convert_into(conv, bytes, 1024, &status), want) << lead;
        EXPECT_EQ(status, UT_CONV_OK);
        Trickle in(bytes, (uint32_t)lead);
        Sink sink;
        size_t count;
        EXPECT_EQ(conv.convertStream(&sink, &count, &in, bytes.size()), UT_CONV_OK);
        EXPECT_EQ(sink.bytes, want);
    }
    // A high surrogate that ends the text has no partner: it is replaced;
    // an odd byte at the end is passed on.
    int status;
    EXPECT_EQ(convert_into(conv, std::string("a\0\x3d\xd8", 4), 16, &status), "a\xef\xbf\xbd");
    EXPECT_EQ(status, UT_CONV_REPLACED);
    EXPECT_EQ(convert_into(conv, std::string("a\0b", 3), 16, &status), "ab");
    EXPECT_EQ(status, UT_CONV_RAW);
}

// A NUL is a character like any other, in every direction.
TEST_F(Charconv, NulInsideTheText) {
    const std::string utf8("a\0\xc3\xa9\0", 5);
    int status;
    CharsetConverter to16(context_.get(), 56, 55);
    EXPECT_EQ(convert_into(to16, utf8, 32, &status), std::string("a\0\0\0\xe9\0\0\0", 8));
    EXPECT_EQ(status, UT_CONV_OK);
    CharsetConverter to_sjis(context_.get(), 8, 55);
    EXPECT_EQ(convert_into(to_sjis, std::string("\0\xe3\x81\x82\0x", 6), 32, &status),
              std::string("\0\x82\xa0\0x", 5));
    EXPECT_EQ(status, UT_CONV_OK);
    CharsetConverter from16(context_.get(), 48, 56);
    EXPECT_EQ(convert_into(from16, std::string("\xe9\0\0\0z\0", 6), 32, &status), std::string("\xe9\0z", 3));
    EXPECT_EQ(status, UT_CONV_OK);
    CharsetConverter fast(context_.get(), 48, 55);
    EXPECT_EQ(convert_into(fast, utf8, 32, &status), std::string("a\0\xe9\0", 4));
    EXPECT_EQ(status, UT_CONV_OK);
}

// A copy whose output cannot take everything reports it.
TEST_F(Charconv, CopyStreamIntoAFullOutputSaysNoRoom) {
    for (auto [t, s] : {std::pair{48, 48}, {0, 55}}) {
        CharsetConverter conv(context_.get(), t, s);
        Sink limited(5);
        UTBufIStream in("0123456789", 10);
        size_t count = 0;
        EXPECT_EQ(conv.convertStream(&limited, &count, &in, 10), UT_CONV_NO_ROOM);
        EXPECT_EQ(count, 5u);
        EXPECT_EQ(limited.bytes, "01234");
        // What the output refused stays in the input.
        char rest[8];
        EXPECT_EQ(in.read(rest, sizeof rest), 5u);
    }
}

// Every kind reads from an unbuffered input only the bytes it converts, and
// reports a full output.
TEST_F(Charconv, StreamsTakeOnlyTheirLength) {
    const std::string text = std::string(300, 'q') + "\xe9";
    for (auto [t, s] : {std::pair{48, 48}, {2, 48}, {56, 48}, {55, 48}, {0, 48}}) {
        SCOPED_TRACE(t);
        CharsetConverter conv(context_.get(), t, s);
        Trickle in(text, 1);
        Sink sink;
        size_t count = 0;
        EXPECT_EQ(conv.convertStream(&sink, &count, &in, 10), UT_CONV_OK);
        EXPECT_EQ(in.taken(), 10u);
        EXPECT_EQ(count, t == 56 ? 20u : 10u);

        Trickle more(text, 2);
        Sink small(7);
        EXPECT_EQ(conv.convertStream(&small, &count, &more, text.size()), UT_CONV_NO_ROOM);
        // The output took 7 bytes, even if that cuts a character.
        EXPECT_EQ(count, 7u);
        EXPECT_EQ(small.bytes.size(), 7u);
    }
}

// Once the output is full the rest of the source is not worked through.
TEST_F(Charconv, FeedingStopsWhenTheOutputIsFull) {
    const std::string big(1 << 20, 'x');
    for (int target : {8, 48}) {
        CharsetConverter conv(context_.get(), target, 55);
        ASSERT_EQ(conv.kind(), UT_CONV_KIND_LIBRARY);
        uint8_t block[10];
        UTBufOStream out(block, sizeof block);
        ut_conv_state state(&conv, &out);
        EXPECT_EQ(state.feed(big.data(), big.size()), UT_CONV_NO_ROOM);
        EXPECT_LE(state.consumed(), 2 * ut_conv_state::kPending);
        EXPECT_EQ(state.written(), 10u);
    }
}

// UTF-8 to a single-byte charset: long ASCII runs are copied straight, the
// rest goes through the library; cut and stray bytes between them, and at
// the ends of the 511-byte pieces, come out as they went in.
TEST_F(Charconv, Utf8ToSingleByteWithLongAsciiRuns) {
    std::mt19937 rng(12);
    const std::string pieces[] = {std::string(70, 'L'), std::string(20, 's'), "ab", "\xc3\xa9", "\xc3\xbc",
                                  "\xe2\x82\xac", "\xff", "\xc3", "\xe2\x82", " "};
    CharsetConverter conv(context_.get(), 48, 55);
    ASSERT_EQ(conv.kind(), UT_CONV_KIND_LIBRARY);
    for (int round = 0; round < 40; ++round) {
        std::string text;
        for (int n = std::uniform_int_distribution<int>(0, 60)(rng); n > 0; --n)
            text += pieces[rng() % std::size(pieces)];
        int want_status;
        const std::string want = expected_from_bytes(55, 48, text, &want_status);
        int status;
        EXPECT_EQ(convert_into(conv, text, want.size(), &status), want);
        EXPECT_EQ(status, want_status);
        Trickle in(text, rng());
        Sink sink;
        size_t count = 0;
        EXPECT_EQ(conv.convertStream(&sink, &count, &in, text.size()), want_status);
        EXPECT_EQ(sink.bytes, want);
    }
}

// Short of memory for a table: the converter copies this time, and the table
// is built when memory is back.
TEST_F(Charconv, ShortOfMemoryForATable) {
    CharsetConverter bound(context_.get(), 8, 55);  // the library is loaded now
    ASSERT_EQ(bound.kind(), UT_CONV_KIND_LIBRARY);
    testing_alloc::set_hook_result(0);
    {
        testing_alloc::FailingAllocator failing(1);
        CharsetConverter conv(context_.get(), 56, 48);
        EXPECT_EQ(conv.kind(), UT_CONV_KIND_NONE);
    }
    CharsetConverter conv(context_.get(), 56, 48);
    EXPECT_EQ(conv.kind(), UT_CONV_KIND_UTF16);
}

// The two framings without links: random messages back through each
// decoder, compressed frames read by Python's zlib, the plain byte mapping
// and its decoder's tolerance of lines and leading junk, the limits at their
// exact edges, tails moved at every checkpoint, clones, second finishes, the
// bytes writers hold, damaged frames, and memory running out at each
// allocation in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "tests/vostras/msg/msg_rig.h"
#include "tests/vostras/nth_alloc.h"
#include "utils/ut_zlib.h"
#include "vostras/remote/msg_codec.h"

using namespace msg_test;
using vostras_test::NthAllocation;

namespace {

constexpr int kPlain = -1;

// A codec of either framing with its work buffer; level -1 is the plain one.
struct Rig {
    explicit Rig(int level, uint32_t max_length = 1u << 20) : level(level), max(max_length), work(max_length, '\0') {
        codec = level >= 0 ? MsgCodec::createCompressing(level, max_length, max_length,
                                                         reinterpret_cast<uint8_t*>(work.data()), work.size())
                           : MsgCodec::createPlain(max_length, max_length);
    }
    ~Rig() {
        EXPECT_EQ(codec->heldBytes(), 0u);
        delete codec;
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    int level;
    uint32_t max;
    Bytes work;
    MsgCodec* codec;
};

struct WriterDeleter {
    void operator()(MsgWriter* w) const { delete w; }
};
using Writer = std::unique_ptr<MsgWriter, WriterDeleter>;

int write(MsgWriter* w, const Op& op) { return w->write(op.letter, op.data.data(), op.data.size(), op.checkpoint); }

Bytes finish(MsgWriter* w, const Bytes& header) {
    const uint8_t* frame = nullptr;
    size_t length = 0;
    EXPECT_EQ(w->finish(header.data(), &frame, &length), 0);
    return Bytes(reinterpret_cast<const char*>(frame), length);
}

std::pair<int, Bytes> plain_decode(const Bytes& frame, uint32_t max) {
    Bytes out(max, '\0');
    size_t length = 0;
    const int status = MsgPlainDecode(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(),
                                      reinterpret_cast<uint8_t*>(out.data()), max, &length);
    return {status, status == 0 ? out.substr(0, length) : Bytes()};
}

std::pair<int, Bytes> unframe(const Bytes& frame, uint32_t max) {
    uint8_t* content = nullptr;
    size_t length = 0;
    const int status =
        MsgUnframeCompressed(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), max, &content, &length);
    Bytes out = status == 0 ? Bytes(reinterpret_cast<char*>(content), length) : Bytes();
    ut_free(content);
    return {status, out};
}

// The frame decoded by its framing's decoder: the status and the content.
std::pair<int, Bytes> decode(const Rig& rig, const Bytes& frame) {
    return rig.level >= 0 ? unframe(frame, rig.max) : plain_decode(frame, rig.max);
}

Bytes plain_encode(const Bytes& data) {
    Bytes out(2 * data.size() + 2, '\0');
    const size_t n = MsgPlainEncode(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                    reinterpret_cast<uint8_t*>(out.data()));
    EXPECT_EQ(n, MsgPlainEncodedLength(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    return out.substr(0, n);
}

// A compressed frame put together by hand, its checksum right.
Bytes hand_frame(const Bytes& header, uint32_t total, const Bytes& stream) {
    Bytes f = header;
    for (int i = 0; i < 4; ++i) f += (char)(total >> (8 * i));
    const uLong adler = ut_zlib()->adler32(1, reinterpret_cast<const Bytef*>(f.data()), 68);
    for (int i = 0; i < 4; ++i) f += (char)(adler >> (8 * i));
    return f + stream;
}

Bytes zlib_stream(const Bytes& content) {
    uLongf n = ut_zlib()->compress_bound(content.size());
    Bytes out(n, '\0');
    EXPECT_EQ(ut_zlib()->compress2(reinterpret_cast<Bytef*>(out.data()), &n,
                                   reinterpret_cast<const Bytef*>(content.data()), content.size(), 6),
              Z_OK);
    return out.substr(0, n);
}

const int kLevels[] = {kPlain, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

}  // namespace

TEST(MsgCodec, ContentLimitIsFormedInExtendedPrecision) {
    // Expected values from exact arithmetic on the double 0.99 (a little
    // below 0.99); double arithmetic rounds 25000, 100, 1000 and 1000000 up.
    const struct {
        uint32_t max, limit;
    } cases[] = {{25000, 24737}, {100, 86},       {1000, 977},           {4096, 4043}, {65536, 64868},
                 {1000000, 989987}, {10485760, 10380890}, {4294967295u, 4252017610u}, {85, 72}, {13, 0},
                 {12, 0},     {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(MsgCompressedContentLimit(c.max), c.limit) << c.max;
    EXPECT_EQ((uint32_t)(25000 * 0.99 - 12), 24738u);  // what the long double avoids
    Rig rig(6, 25000);
    EXPECT_EQ(rig.codec->limit(), 24737u);
}

TEST(MsgCodec, RandomMessagesComeBackThroughEveryLevel) {
    std::mt19937 rng(75);
    std::vector<std::pair<Bytes, Bytes>> frames;  // read by Python at the end, all at once
    for (int level : kLevels) {
        Rig rig(level);
        for (int round = 0; round < 6; ++round) {
            const Bytes header = random_header(rng);
            const std::vector<Op> ops = random_ops(rng, round * 7, round < 4 ? 60 : 3000);
            Writer w(rig.codec->begin());
            ASSERT_NE(w, nullptr);
            for (const Op& op : ops) ASSERT_EQ(write(w.get(), op), 0);
            const Bytes frame = finish(w.get(), header);
            const auto [status, content] = decode(rig, frame);
            ASSERT_EQ(status, 0) << level;
            ASSERT_EQ(content, content_of(header, ops)) << level << " round " << round;
            if (level >= 0) frames.emplace_back(frame, content);
            if (level < 0) {
                for (unsigned char c : frame) ASSERT_TRUE(c >= '!' && c < 0x80) << "a plain frame is all text";
            }
        }
    }
    EXPECT_EQ(python_check(frames), oks(frames.size()));
}

TEST(MsgCodec, PlainMappingOfEachKindOfByte) {
    const struct {
        Bytes in, out;
    } cases[] = {
        {"\t", "#"},         {"\n", "\""},        {"\r", "!"},          {" ", "'"},           {"A", "g"},
        {"?", "i"},          {")", "\x7f"},       {"\x7f", ")"},        {"\x80", "$)"},       {"\xd6", "$\x7f"},
        {"!", "()"},         {"(", "(0"},         {Bytes(1, '\0'), "%R"}, {"\xd7", "%)"},      {"\xff", "%Q"},
        {"AA", "g&'"},       {"AB", "gf"},
        // 100 bytes of 'A': the byte, 85 repeats, the byte again, 13 repeats.
        {Bytes(100, 'A'), "g&{g&3"},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_encode(c.in), c.out) << c.in;
    // Every byte and every run length through a frame and back.
    Rig rig(kPlain);
    Bytes all;
    for (int b = 0; b < 256; ++b) all.append(1 + b % 90, (char)b);
    Writer w(rig.codec->begin());
    ASSERT_EQ(w->write('V', all.data(), all.size(), true), 0);
    const Bytes header(MSG_HEADER_SIZE, '7');
    EXPECT_EQ(decode(rig, finish(w.get(), header)).second, content_of(header, {{'V', all, true}}));
}

// The mapping one byte at a time, as the framing defines it: the block
// paths of the encoder and decoder must give exactly these characters, at
// every alignment and wherever runs and escapes break a block.
Bytes reference_plain(const Bytes& data) {
    Bytes out;
    size_t run = 0;
    const auto flush = [&] {
        if (run != 0) out += {'&', (char)(run + 38)};
        run = 0;
    };
    for (size_t i = 0; i < data.size(); ++i) {
        const auto b = (uint8_t)data[i];
        if (i > 0 && data[i] == data[i - 1] && run < 85) {
            ++run;
            continue;
        }
        flush();
        if (b == '\t') out += '#';
        else if (b == '\n') out += '"';
        else if (b == '\r') out += '!';
        else if (b == ' ') out += '\'';
        else if (b >= 0x29 && b <= 0x7F) out += (char)(0xA8 - b);
        else if (b >= 0x80 && b <= 0xD6) out += {'$', (char)(b - 0x57)};
        else if (b >= 0x21 && b <= 0x28) out += {'(', (char)(b + 8)};
        else out += {'%', (char)(b + 0x52)};
    }
    flush();
    return out;
}

TEST(MsgCodec, PlainBlocksMatchTheByteMapping) {
    std::mt19937 rng(1075);
    // Mostly text, text with doubled letters, every byte, long runs.
    const auto text = [&](size_t n, int doubles, int escapes) {
        Bytes s;
        while (s.size() < n) {
            const int pick = (int)(rng() % 100);
            char c = (char)('A' + rng() % 26);
            if (pick < escapes) c = (char)(rng() % 256);
            s += c;
            if (pick >= 100 - doubles) s += c;
        }
        return s;
    };
    for (int round = 0; round < 400; ++round) {
        const size_t n = rng() % 200;
        Bytes data;
        switch (round % 4) {
        case 0: data = text(n, 0, 0); break;
        case 1: data = text(n, 10, 5); break;
        case 2: data = text(n, 0, 100); break;
        default: data = Bytes(n % 7, 'x') + text(n, 50, 2) + Bytes(n, '\0'); break;
        }
        const Bytes expected = reference_plain(data);
        ASSERT_EQ(plain_encode(data), expected) << round;
        // Through a writer, whose buffer lets the blocks be stored whole,
        // and back through the decoder, at output room exactly enough and
        // one byte short.
        Rig rig(kPlain);
        Writer w(rig.codec->begin());
        ASSERT_EQ(w->write('V', data.data(), data.size(), true), 0);
        const Bytes header(MSG_HEADER_SIZE, '7');
        const Bytes frame = finish(w.get(), header);
        const Bytes content = content_of(header, {{'V', data, true}});
        EXPECT_NE(frame.find(expected), Bytes::npos) << round;
        EXPECT_EQ(plain_decode(frame, (uint32_t)content.size() + 5), std::make_pair(0, content)) << round;
        EXPECT_EQ(plain_decode(frame, (uint32_t)content.size() + 4).first, 9) << round;
    }
}

TEST(MsgCodec, PlainFramesSurviveLinesAndLeadingJunk) {
    std::mt19937 rng(8);
    Rig rig(kPlain, 4096);
    const Bytes header = random_header(rng);
    const std::vector<Op> ops = random_ops(rng, 5, 40);
    Writer w(rig.codec->begin());
    for (const Op& op : ops) ASSERT_EQ(write(w.get(), op), 0);
    const Bytes frame = finish(w.get(), header);
    const Bytes expected = content_of(header, ops);

    for (size_t at = 0; at <= frame.size(); ++at) {
        for (const char* cut : {"\n", "\r\n", " \t\n"}) {
            const Bytes lines = frame.substr(0, at) + cut + frame.substr(at);
            ASSERT_EQ(plain_decode(lines, rig.max), std::make_pair(0, expected)) << at;
        }
    }
    Bytes folded;
    for (size_t i = 0; i < frame.size(); i += 72) folded += frame.substr(i, 72) + "\r\n";
    EXPECT_EQ(plain_decode(folded, rig.max), std::make_pair(0, expected));
    // Junk a transport put in front: each non-hexadecimal character before
    // the header is whole starts decoding over.
    for (const Bytes junk : {"From: agent\r\nSubject: msg\r\n\r\n", "x", "zz\n", "!!!\n", "0123456789ABCDEFxyz\n"}) {
        EXPECT_EQ(plain_decode(junk + frame, rig.max), std::make_pair(0, expected)) << junk;
    }
    // Junk that ends in what could be a header's first characters is taken
    // for them, and the frame no longer adds up.
    EXPECT_EQ(plain_decode("cafe\n" + frame, rig.max).first, 8);
}

TEST(MsgCodec, DamagedPlainFramesAreRefused) {
    Rig rig(kPlain, 1000);
    const Bytes header(MSG_HEADER_SIZE, 'A');
    Writer w(rig.codec->begin());
    ASSERT_EQ(w->write('S', "select 1", 8, true), 0);
    const Bytes frame = finish(w.get(), header);
    const Bytes expected = content_of(header, {{'S', "select 1", true}});
    const size_t head_length = 2 + MsgPlainEncodedLength(reinterpret_cast<const uint8_t*>(header.data()) + 2, 62);
    const Bytes head = frame.substr(0, head_length), rest = frame.substr(head_length);
    const struct {
        Bytes frame;
        int status;
    } cases[] = {
        {frame, 0},
        {head + "&&" + rest, 0},   // a count of 0 repeats nothing
        {head + "&|" + rest, 0},   // a count character above '{' is passed over
        {head + "&!" + rest, 8},   // counts below '&' would be negative
        {head + "&%" + rest, 8},
        {frame + "$", 8},          // ends inside an escape
        {frame + "&", 8},
        {frame + "( \n", 8},
        {head + "g" + rest, 8},    // one more byte: the sum is wrong
        {frame.substr(0, frame.size() - 1), 8},
        {"01", 8},                 // shorter than the checksum
        {"", 8},
    };
    for (const auto& c : cases) {
        const auto [status, content] = plain_decode(c.frame, rig.max);
        EXPECT_EQ(status, c.status) << c.frame;
        if (c.status == 0) {
            EXPECT_EQ(content, expected);
        }
    }
    // The decoded bytes, checksum digits included, must stay below the maximum.
    EXPECT_EQ(plain_decode(frame, (uint32_t)expected.size() + 4).first, 9);
    EXPECT_EQ(plain_decode(frame, (uint32_t)expected.size() + 5), std::make_pair(0, expected));
    // A run is checked byte by byte against the maximum.
    EXPECT_EQ(plain_decode(head + "&{&{&{&{" + rest, 200).first, 9);
}

TEST(MsgCodec, DamagedCompressedFramesAreRefused) {
    const Bytes header(MSG_HEADER_SIZE, '1');
    const Bytes content = "Sinsert into t values (1)?";
    const Bytes stream = zlib_stream(content);
    const uint32_t total = (uint32_t)(64 + content.size());
    Bytes bad_sum = hand_frame(header, total, stream);
    bad_sum[68] ^= 1;
    const struct {
        const char* what;
        Bytes frame;
        uint32_t max;
        int status;
        Bytes body;
    } cases[] = {
        {"whole", hand_frame(header, total, stream), 1000, 0, content},
        {"empty content", hand_frame(header, 64, zlib_stream("")), 1000, 0, ""},
        {"at the maximum", hand_frame(header, total, stream), total, 0, content},
        {"above the maximum", hand_frame(header, total, stream), total - 1, 8, ""},
        {"checksum", bad_sum, 1000, 8, ""},
        // Below 64 the content's length would wrap round to a huge size.
        {"total below the header", hand_frame(header, 63, stream), 1000, 8, ""},
        {"total zero", hand_frame(header, 0, stream), 1000, 8, ""},
        {"total longer than the stream", hand_frame(header, total + 1, stream), 1000, 8, ""},
        {"total shorter than the stream", hand_frame(header, total - 1, stream), 1000, 8, ""},
        {"stream cut", hand_frame(header, total, stream.substr(0, stream.size() - 3)), 1000, 8, ""},
        {"no stream", hand_frame(header, total, ""), 1000, 8, ""},
        {"short", hand_frame(header, total, stream).substr(0, 80), 1000, 8, ""},
        {"shortest", hand_frame(header, total, stream).substr(0, 72), 1000, 8, ""},
    };
    for (const auto& c : cases) {
        const auto [status, out] = unframe(c.frame, c.max);
        EXPECT_EQ(status, c.status) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(out, header + c.body) << c.what;
        }
    }
}

TEST(MsgCodec, LimitsHoldAtTheirExactEdges) {
    for (int level : {kPlain, 6}) {
        Rig rig(level, 4096);
        const size_t limit = rig.codec->limit();
        const size_t start = level >= 0 ? MSG_COMPRESSED_RESERVE : MSG_HEADER_SIZE;
        // The most one operation can hold: compressed, used + data + 2 may
        // reach the limit; plain, raw + data + 6 must stay below it.
        const size_t most = level >= 0 ? limit - start - 2 : limit - start - 7;
        {
            Writer w(rig.codec->begin());
            const Bytes data(most + 1, 'q');
            EXPECT_EQ(w->write('V', data.data(), data.size(), true), 9) << level;
            EXPECT_EQ(w->write('V', data.data(), SIZE_MAX, true), 9) << level;
        }
        Writer w(rig.codec->begin());
        std::mt19937 rng(level + 2);
        // Bytes that do not compress, the worst case for the frame's size.
        Bytes data(most, '\0');
        for (char& c : data) c = (char)rng();
        ASSERT_EQ(w->write('V', data.data(), data.size(), true), 0) << level;
        EXPECT_EQ(w->write('N', "", 0, true), 9) << level;
        const Bytes header(MSG_HEADER_SIZE, 'C');
        const Bytes frame = finish(w.get(), header);
        const auto [status, content] = decode(rig, frame);
        EXPECT_EQ(status, 0) << level;
        EXPECT_EQ(content, content_of(header, {{'V', data, true}})) << level;
        if (level >= 0) {
            // Random bytes grow under zlib: the frame holds all of its
            // stream and still fits the maximum.
            EXPECT_GT(frame.size(), MSG_COMPRESSED_RESERVE + data.size() + 2);
            EXPECT_LE(frame.size(), rig.max);
            EXPECT_EQ(python_check({{frame, content}}), oks(1));
        }
    }
}

TEST(MsgCodec, TailsMoveAtEveryCheckpoint) {
    std::mt19937 rng(11);
    for (int level : {kPlain, 0, 6}) {
        Rig rig(level);
        std::vector<Op> ops = random_ops(rng, 14, 30);
        for (size_t i = 0; i < ops.size(); ++i) ops[i].checkpoint = i % 3 == 0;
        for (size_t cut = 1; cut <= ops.size(); ++cut) {
            // The old writer holds ops[0, cut); its tail starts after the last
            // checkpoint before cut.
            Writer old_writer(rig.codec->begin()), new_writer(rig.codec->begin());
            std::vector<Op> new_ops = {{'U', "other", true}, {'S', "update t set a = 1", false}};
            for (const Op& op : new_ops) ASSERT_EQ(write(new_writer.get(), op), 0);
            size_t last_checkpoint = 0;
            for (size_t i = 0; i < cut; ++i) {
                ASSERT_EQ(write(old_writer.get(), ops[i]), 0);
                if (ops[i].checkpoint) last_checkpoint = i + 1;
            }
            const uint8_t* tail = nullptr;
            size_t tail_length = 0;
            old_writer->tail(&tail, &tail_length);
            EXPECT_EQ(tail_length == 0, last_checkpoint == cut);

            ASSERT_EQ(new_writer->moveTailFrom(old_writer.get()), 0);
            std::vector<Op> old_ops(ops.begin(), ops.begin() + last_checkpoint);
            new_ops.insert(new_ops.end(), ops.begin() + last_checkpoint, ops.begin() + cut);
            // Both go on: the sums and totals moved with the bytes.
            const Op more{'M', "", false};
            ASSERT_EQ(write(old_writer.get(), more), 0);
            ASSERT_EQ(write(new_writer.get(), more), 0);
            old_ops.push_back(more);
            new_ops.push_back(more);
            // The new writer's tail now starts where the moved one began.
            new_writer->tail(&tail, &tail_length);
            EXPECT_GT(tail_length, 0u);

            const Bytes h1(MSG_HEADER_SIZE, 'A'), h2(MSG_HEADER_SIZE, 'B');
            ASSERT_EQ(decode(rig, finish(old_writer.get(), h1)), std::make_pair(0, content_of(h1, old_ops)))
                << level << " " << cut;
            ASSERT_EQ(decode(rig, finish(new_writer.get(), h2)), std::make_pair(0, content_of(h2, new_ops)))
                << level << " " << cut;
            // Finished writers give no tail and take none.
            old_writer->tail(&tail, &tail_length);
            EXPECT_EQ(tail_length, 0u);
            EXPECT_EQ(old_writer->moveTailFrom(new_writer.get()), 1);
            EXPECT_EQ(write(old_writer.get(), more), 1);
        }
    }
}

TEST(MsgCodec, AMovedTailMustFitItsNewWriter) {
    for (int level : {kPlain, 6}) {
        Rig rig(level, 2000);
        Writer big(rig.codec->begin()), other(rig.codec->begin());
        const Bytes fill(1550, 'f');
        ASSERT_EQ(big->write('V', fill.data(), fill.size(), false), 0);
        ASSERT_EQ(other->write('V', fill.data(), 400, true), 0);
        ASSERT_EQ(other->write('V', fill.data(), 400, false), 0);
        EXPECT_EQ(big->moveTailFrom(other.get()), 9) << level;
        const uint8_t* tail;
        size_t length;
        other->tail(&tail, &length);
        EXPECT_GT(length, 0u) << "the tail stays where it was";
    }
}

TEST(MsgCodec, ClonesGoTheirOwnWay) {
    std::mt19937 rng(3);
    for (int level : {kPlain, 9}) {
        Rig rig(level);
        const std::vector<Op> ops = random_ops(rng, 6, 50);
        Writer original(rig.codec->begin());
        for (const Op& op : ops) ASSERT_EQ(write(original.get(), op), 0);
        const size_t held = rig.codec->heldBytes();
        Writer copy(original->clone());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(rig.codec->heldBytes(), 2 * held);
        const Op a{'S', "for the original", true}, b{'S', "for the copy", false};
        ASSERT_EQ(write(original.get(), a), 0);
        ASSERT_EQ(write(copy.get(), b), 0);
        std::vector<Op> with_a = ops, with_b = ops;
        with_a.push_back(a);
        with_b.push_back(b);
        const Bytes h(MSG_HEADER_SIZE, 'E');
        const Bytes copy_frame = finish(copy.get(), h);
        original.reset();  // the copy's bytes are its own
        EXPECT_EQ(decode(rig, copy_frame), std::make_pair(0, content_of(h, with_b)));
        Writer finished_copy(copy->clone());
        EXPECT_EQ(decode(rig, finish(finished_copy.get(), h)), std::make_pair(0, content_of(h, with_b)));
    }
}

TEST(MsgCodec, FinishingAgainChangesOnlyTheHeadAndChecksum) {
    std::mt19937 rng(4);
    const std::vector<Op> ops = random_ops(rng, 10, 100);
    const Bytes h1 = random_header(rng), h2 = random_header(rng);
    std::vector<std::pair<Bytes, Bytes>> frames;
    for (int level : {kPlain, 1, 9}) {
        Rig rig(level);
        Writer w(rig.codec->begin());
        for (const Op& op : ops) ASSERT_EQ(write(w.get(), op), 0);
        const Bytes first = finish(w.get(), h1);
        const Bytes second = finish(w.get(), h2);
        ASSERT_EQ(first.size(), second.size());
        EXPECT_EQ(decode(rig, first), std::make_pair(0, content_of(h1, ops)));
        EXPECT_EQ(decode(rig, second), std::make_pair(0, content_of(h2, ops)));
        if (level >= 0) {
            EXPECT_EQ(second.substr(0, 64), h2);
            EXPECT_EQ(first.substr(64, 4), second.substr(64, 4));
            EXPECT_EQ(first.substr(72), second.substr(72));
            frames.emplace_back(first, content_of(h1, ops));
            frames.emplace_back(second, content_of(h2, ops));
        } else {
            // The operations follow each header's text, unchanged.
            const auto head = [](const Bytes& h) {
                return 2 + MsgPlainEncodedLength(reinterpret_cast<const uint8_t*>(h.data()) + 2, 62);
            };
            EXPECT_EQ(first.substr(head(h1), first.size() - head(h1) - 4),
                      second.substr(head(h2), second.size() - head(h2) - 4));
        }
    }
    EXPECT_EQ(python_check(frames), oks(frames.size()));
    // A header of other characters, longer than the place before the plain
    // operations, moves them on; a shorter one after it goes before them.
    Rig rig(kPlain);
    Writer w(rig.codec->begin());
    for (const Op& op : ops) ASSERT_EQ(write(w.get(), op), 0);
    const Bytes text_header = "0A" + Bytes(62, '!');
    const Bytes moved = finish(w.get(), text_header);
    EXPECT_EQ(moved.substr(0, 6), "0A()&c");
    EXPECT_EQ(decode(rig, finish(w.get(), h1)), std::make_pair(0, content_of(h1, ops)));
}

TEST(MsgCodec, WritersCountTheBytesTheyHoldAndGrowAsSpecified) {
    Rig zipped(6, 5000);
    Writer a(zipped.codec->begin());
    EXPECT_EQ(a->capacity(), 512u);
    EXPECT_EQ(zipped.codec->heldBytes(), 512u);
    const Bytes data(9000, 'x');
    ASSERT_EQ(a->write('V', data.data(), 500, false), 0);  // 72 + 502 needs more than 496
    EXPECT_EQ(a->capacity(), 1024u);
    ASSERT_EQ(a->write('V', data.data(), 3000, false), 0);  // doubling is not enough: needed + 16
    EXPECT_EQ(a->capacity(), 72u + 502 + 3002 + 16);
    ASSERT_EQ(a->write('V', data.data(), 1000, false), 0);  // doubled, but no more than the maximum + 16
    EXPECT_EQ(a->capacity(), 5016u);
    EXPECT_EQ(zipped.codec->heldBytes(), 5016u);
    a.reset();
    EXPECT_EQ(zipped.codec->heldBytes(), 0u);

    Rig plain(kPlain, 100000);
    Writer b(plain.codec->begin());
    EXPECT_EQ(plain.codec->heldBytes(), 1000u);
    Bytes mixed;
    for (int i = 0; i < 2000; ++i) mixed += "xy"[i % 2];
    ASSERT_EQ(b->write('V', mixed.data(), mixed.size(), false), 0);
    const size_t encoded = 64 + 1 + 2000 + 1;
    EXPECT_EQ(b->capacity(), encoded + 1005);
    EXPECT_EQ(plain.codec->heldBytes(), encoded + 1005);
}

TEST(MsgCodec, EachAllocationFailingLeavesTheWriterAsItWas) {
    std::mt19937 rng(6);
    const std::vector<Op> ops = random_ops(rng, 12, 400);
    const Bytes header = random_header(rng);
    for (int level : {kPlain, 6}) {
        Rig rig(level, 64 * 1024);
        for (int n = 1;; ++n) {
            bool reached;
            {
                NthAllocation fail(n);
                Writer w(rig.codec->begin());
                std::vector<Op> written;
                if (w != nullptr) {
                    for (const Op& op : ops) {
                        const int status = write(w.get(), op);
                        ASSERT_TRUE(status == 0 || status == 2) << status;
                        if (status == 0) written.push_back(op);
                    }
                    Writer copy(w->clone());
                    const uint8_t* frame;
                    size_t length;
                    int status = w->finish(header.data(), &frame, &length);
                    ASSERT_TRUE(status == 0 || status == 2);
                    // A finish that ran out of memory can be tried again.
                    if (status == 2) status = w->finish(header.data(), &frame, &length);
                    if (status == 0) {
                        const Bytes f(reinterpret_cast<const char*>(frame), length);
                        const auto [decoded, content] = decode(rig, f);
                        if (decoded == 0) {
                            EXPECT_EQ(content, content_of(header, written));
                        }
                    }
                    if (copy != nullptr && copy->finish(header.data(), &frame, &length) == 0) {
                        const auto [decoded, content] =
                            decode(rig, Bytes(reinterpret_cast<const char*>(frame), length));
                        if (decoded == 0) {
                            EXPECT_EQ(content, content_of(header, written));
                        }
                    }
                }
                reached = fail.reached();
            }
            if (!reached) break;
            ASSERT_LT(n, 500);
        }
    }
}

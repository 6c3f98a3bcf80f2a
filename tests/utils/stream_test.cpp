// UT byte streams: the block streams' limits, buffered readers and writers
// over sources that return short reads and targets that refuse bytes, and the
// text writers.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_alloc_hook.h"
#include "utils/ut_stream.h"

namespace {

// An unbuffered source that hands out at most 1, 2, ... 7 bytes per read.
class ShortSource : public UTIStream {
public:
    explicit ShortSource(std::string data) : data_(std::move(data)) {}
    // The chunk limit grows by one per call and starts again after 7. For a nonzero n the result
    // is 0 only when the data is used up, so 0 can serve as the end mark.
    size_t read(void* buffer, size_t n) override {
        ++reads;
        size_t chunk = 1 + (step_++ % 7);
        size_t take = std::min({n, chunk, data_.size() - pos_});
        memcpy(buffer, data_.data() + pos_, take);
        pos_ += take;
        return take;
    }
    int reads = 0;
    size_t consumed() const { return pos_; }

private:
    std::string data_;
    size_t pos_ = 0;
    size_t step_ = 0;
};

// A target that takes at most `limit` bytes in all, and at most `per_call`
// per write.
class ShortTarget : public UTOStream {
public:
    explicit ShortTarget(size_t limit = std::numeric_limits<size_t>::max(),
                         size_t per_call = std::numeric_limits<size_t>::max())
        : limit_(limit), per_call_(per_call) {}
    // got grows only here and by no more than what is left of limit_, so the subtraction cannot
    // wrap. Refused calls count in writes too.
    size_t write(const void* data, size_t n) override {
        ++writes;
        size_t take = std::min({n, per_call_, limit_ - got.size()});
        got.append(static_cast<const char*>(data), take);
        return take;
    }
    std::string got;
    int writes = 0;

private:
    size_t limit_;
    size_t per_call_;
};

// Each run of 26 bytes holds every letter once, and the next run is shifted by one, so a lost or
// doubled piece shows up. A shorter pattern is a prefix of a longer one, which the copy tests use.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

TEST(Stream, BlockInputEndsAtItsEnd) {
    auto block = std::make_unique<char[]>(10);  // exact size: ASan sees overruns
    memcpy(block.get(), "0123456789", 10);
    UTBufIStream in(block.get(), 10);
    char out[16];
    EXPECT_TRUE(in.isBuffered());
    EXPECT_EQ(in.read(out, 4), 4u);
    EXPECT_TRUE(in.good());
    // Ten bytes are asked for and six are left. The short read delivers them and closes the stream
    // in the same call.
    EXPECT_EQ(in.read(out, 10), 6u);
    EXPECT_EQ(std::string(out, 6), "456789");
    EXPECT_EQ(in.state(), 1);
    EXPECT_EQ(in.read(out, 1), 0u);
    EXPECT_EQ(in.skip(1), 0u);
    size_t len = 99;
    EXPECT_EQ(in.peekWindow(&len), nullptr);
    EXPECT_EQ(len, 0u);
}

TEST(Stream, BlockOutputClosesWhenFull) {
    auto block = std::make_unique<uint8_t[]>(8);
    UTBufOStream out(block.get(), 8);
    EXPECT_EQ(out.write("abcde", 5), 5u);
    EXPECT_TRUE(out.good());
    // Five of the eight bytes are used, so "fgh" is taken and "ij" refused, and the writer closes.
    EXPECT_EQ(out.write("fghij", 5), 3u);
    EXPECT_EQ(out.state(), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block.get()), 8), "abcdefgh");
    EXPECT_EQ(out.write("k", 1), 0u);
    EXPECT_EQ(out.write("", 0), 0u);
}

TEST(Stream, SmallBufferedWriterFlushesWhenFull) {
    ShortTarget target;
    uint8_t buffer[4];
    UTOStreamBuffer out(&target, buffer, sizeof buffer);
    EXPECT_EQ(out.write("0123456789", 10), 10u);
    // Ten bytes pass through a buffer of four: two full buffers go out and two bytes stay pending
    // until flush.
    EXPECT_EQ(target.writes, 2);
    EXPECT_EQ(target.got, "01234567");
    EXPECT_EQ(out.pending(), 2u);
    out.flush();
    EXPECT_EQ(target.got, "0123456789");
    EXPECT_EQ(out.pending(), 0u);
    EXPECT_TRUE(out.good());
    out.flush();  // nothing buffered: the target is not called
    EXPECT_EQ(target.writes, 3);
}

TEST(Stream, EmptySourceClosesAtTheFirstRead) {
    ShortSource source("");
    UTIStreamBufferFixedSize in(&source);
    char c;
    EXPECT_EQ(in.read(&c, 1), 0u);
    EXPECT_EQ(in.state(), 1);
    EXPECT_EQ(source.reads, 1);
    EXPECT_EQ(in.read(&c, 1), 0u);
    EXPECT_EQ(source.reads, 1);  // a closed reader does not ask again
}

// Counts the virtual reads that reach it.
class CountingBlockIn : public UTBufIStream {
public:
    using UTBufIStream::UTBufIStream;
    size_t read(void* buffer, size_t n) override {
        ++reads;
        return UTBufIStream::read(buffer, n);
    }
    int reads = 0;
};

TEST(Stream, ReadByteTakesTheWindowDirectly) {
    CountingBlockIn in("xyz", 3);
    uint8_t b = 0;
    std::string got;
    while (in.UTBufferedIStream::readByte(&b) == 1) got.push_back(static_cast<char>(b));
    EXPECT_EQ(got, "xyz");
    EXPECT_EQ(in.reads, 1);  // only the byte past the end went through read
    EXPECT_EQ(in.state(), 1);

    char c = 'q';
    // At the end of the data the character is overwritten with NUL, not left at 'q'.
    in.readChar(&c);
    EXPECT_EQ(c, '\0');
}

TEST(Stream, WindowReadsSucceedEvenWhenClosed) {
    const uint8_t data[] = {1, 2, 3, 4};
    UTBufIStream in(data, 0);
    uint8_t out[4];
    EXPECT_EQ(in.read(out, 1), 0u);
    EXPECT_EQ(in.state(), 1);
    in.setWindow(data, data + 4);
    // A request that fits in the window is served from it without a look at the closed state.
    EXPECT_EQ(in.read(out, 3), 3u);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(in.read(out, 2), 0u);  // does not fit, and the stream is closed
}

TEST(Stream, IntegerAndDoubleText) {
    struct Case {
        // Lambdas without captures convert to this plain function pointer, so each row can run
        // against two kinds of stream.
        void (*write)(UTOStream&);
        const char* text;
    } cases[] = {
        {[](UTOStream& o) { o.writeInt(-42); }, "-42"},
        {[](UTOStream& o) { o.writeInt(std::numeric_limits<int32_t>::min()); }, "-2147483648"},
        {[](UTOStream& o) { o.writeUInt(4294967295u); }, "4294967295"},
        {[](UTOStream& o) { o.writeUInt(0); }, "0"},
        {[](UTOStream& o) { o.writeDouble(0.5); }, ".5"},
        {[](UTOStream& o) { o.writeDouble(-1.5e300); }, "-1.5E300"},
        {[](UTOStream& o) { o.writeDouble(std::numeric_limits<double>::quiet_NaN()); }, ""},
        {[](UTOStream& o) { o.writeDouble(-std::numeric_limits<double>::infinity()); }, ""},
        {[](UTOStream& o) { o.writeInt(7).writeUInt(8).writeDouble(9.25); }, "789.25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The same row runs unbuffered and into a block, as both paths must give the same text.
        // NaN and infinity write nothing, and a fraction has no leading zero.
        ShortTarget direct;
        c.write(direct);
        EXPECT_EQ(direct.got, c.text);
        uint8_t block[64];
        UTBufOStream buffered(block, sizeof block);
        c.write(buffered);
        // The writers add no terminator, so the length comes from the window position.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block), buffered.windowCur() - block), c.text);
    }
}

TEST(Stream, HeapStreamsUseTheGuardedAllocator) {
    ShortSource source("abc");
    ShortTarget target;
    testing_alloc::FailingAllocator sys(0);
    UTIStream* in = new UTIStreamBufferFixedSize(&source);
    UTOStream* out = new UTOStreamBufferFixedSize(&target);
    // One request per stream object; building them asks for nothing more.
    EXPECT_EQ(sys.calls(), 2);
    EXPECT_EQ(in->copyTo(out, 10), 3u);
    // The three bytes are still in the writer's buffer, and the target sees them only after this
    // flush.
    static_cast<UTBufferedOStream*>(out)->flush();
    EXPECT_EQ(target.got, "abc");
    delete in;  // through the virtual destructor, back to ut_free
    delete out;
}

// A buffered reader over a source that returns short reads delivers every
// byte in order, whatever mix of operations takes them.
TEST(StreamChain, BufferedReaderOverShortReads) {
    const std::string data = pattern(20000);
    std::mt19937 rng(11);
    // Sizes 1, 3 and 5 are below the source's largest chunk of 7, so the buffer limits some reads
    // and the source others.
    for (size_t bufsize : {1u, 3u, 5u, 64u, 4096u}) {
        SCOPED_TRACE(bufsize);
        ShortSource source(data);
        std::vector<uint8_t> buffer(bufsize);
        std::unique_ptr<UTIStreamBuffer> owned;
        UTIStreamBuffer* in;
        // Built for each size but used only for 4096. Construction must not read, or the other
        // reader would miss those bytes.
        UTIStreamBufferFixedSize fixed(&source);
        if (bufsize == 4096) {
            in = &fixed;
        } else {
            owned = std::make_unique<UTIStreamBuffer>(&source, buffer.data(), bufsize);
            in = owned.get();
        }
        std::string got;
        size_t skipped_at = 0, skipped = 0;
        while (in->good()) {
            char tmp[300];
            switch (rng() % 4) {
            case 0: {
                size_t n = in->read(tmp, rng() % 300);
                got.append(tmp, n);
                break;
            }
            case 1: {
                uint8_t b;
                if (in->UTBufferedIStream::readByte(&b) == 1) got.push_back(static_cast<char>(b));
                break;
            }
            case 2: {
                size_t len;
                const uint8_t* w = in->peekWindow(&len);
                // Any part of the window may be taken, from nothing to all of it. Peeking alone
                // does not advance; only the bytes given to consume are gone.
                size_t take = len > 0 ? rng() % (len + 1) : 0;
                if (w != nullptr) got.append(reinterpret_cast<const char*>(w), take);
                in->consume(take);
                break;
            }
            default:
                // Skips once, far from the end, so the full 777 bytes must be passed over although
                // the source hands out at most 7 at a time.
                if (skipped == 0 && got.size() > 1000) {
                    skipped_at = got.size();
                    skipped = in->skip(777);
                    ASSERT_EQ(skipped, 777u);
                }
            }
        }
        // Nothing was skipped before that point, so the position in got is also the position in
        // data. Cutting the range there gives the expected text.
        std::string want = data;
        want.erase(skipped_at, skipped);
        EXPECT_EQ(got, want);
        EXPECT_EQ(source.consumed(), data.size());
    }
}

// The copy passes on what the writer takes; when the target refuses bytes the
// writer closes and keeps the refused bytes, so delivered + pending is exactly
// what was copied, in order.
TEST(StreamChain, CopyIntoWriterOverRefusingTarget) {
    const std::string data = pattern(5000);
    struct Case {
        size_t limit, per_call, bufsize;
    } cases[] = {
        {100000, 100000, 16},  // takes everything
        {1234, 100000, 16},    // stops taking after 1234 bytes
        {100000, 5, 16},       // takes 5 bytes per write: the first flush fails
        {0, 0, 7},             // takes nothing
        {3001, 100000, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.limit << "/" << c.per_call << "/" << c.bufsize);
        ShortSource source(data);
        // 13 is not a divisor of the writer's buffer sizes, so refills and flushes fall at
        // different places.
        uint8_t inbuf[13];
        UTIStreamBuffer in(&source, inbuf, sizeof inbuf);
        ShortTarget target(c.limit, c.per_call);
        std::vector<uint8_t> outbuf(c.bufsize);
        UTOStreamBuffer out(&target, outbuf.data(), c.bufsize);

        // Asks for more than there is, so the copy ends at a closed writer or a dry source, not at
        // the count.
        size_t copied = in.copyTo(&out, data.size() + 10);
        if (out.good()) out.flush();
        std::string kept(reinterpret_cast<const char*>(out.buffer()), out.pending());
        // With 5 bytes per write, a full buffer of 16 sends 5 and keeps 11, and copied has to
        // count all 16.
        EXPECT_EQ(target.got + kept, data.substr(0, copied));
        if (target.got.size() < data.size()) {
            EXPECT_EQ(out.state(), 1);
            EXPECT_LT(copied, data.size());
            EXPECT_EQ(out.write("x", 1), 0u);
        } else {
            EXPECT_EQ(copied, data.size());
            EXPECT_EQ(in.state(), 1);  // the source ran dry
        }
    }
}

TEST(StreamChain, FlushKeepsWhatTheTargetRefused) {
    ShortTarget target(3);
    uint8_t buffer[8];
    UTOStreamBuffer out(&target, buffer, sizeof buffer);
    EXPECT_EQ(out.write("abcdef", 6), 6u);
    out.flush();
    EXPECT_EQ(target.got, "abc");
    EXPECT_EQ(out.state(), 1);
    ASSERT_EQ(out.pending(), 3u);
    // The refused bytes now start at the front of the buffer, so buffer() and pending() describe
    // them together.
    EXPECT_EQ(memcmp(out.buffer(), "def", 3), 0);
    size_t room = 99;
    // A closed writer offers no room, which keeps the refused bytes from being overwritten.
    out.reserve(&room);
    EXPECT_EQ(room, 0u);
    out.flush();  // closed: the target is not asked again
    EXPECT_EQ(target.writes, 1);
}

TEST(StreamChain, ReserveAndCommit) {
    ShortTarget target;
    UTOStreamBufferFixedSize out(&target);
    EXPECT_TRUE(out.isBuffered());
    std::string want;
    for (int i = 0; i < 5000; ++i) {
        size_t room;
        uint8_t* at = out.reserve(&room);
        // After 4096 single bytes the buffer is full, and reserve has to flush it to offer room
        // again. The write below needs at least one byte.
        ASSERT_GT(room, 0u);
        at[0] = static_cast<uint8_t>('A' + i % 26);
        out.commit(1);
        want.push_back(static_cast<char>('A' + i % 26));
    }
    out.commit(100000);  // never past the room
    EXPECT_EQ(out.windowCur(), out.windowEnd());
    out.close();
    EXPECT_EQ(target.got, want.substr(0, 4096));  // the rest was dropped by close
}

// The unbuffered defaults: skip counts only bytes really read, and the copy
// stops where the output stops.
TEST(StreamChain, UnbufferedSkipAndCopy) {
    {
        ShortSource source(pattern(300));
        // Without a buffer, skipping means reading and dropping. The source gives 1, 2, 3 and then
        // 4 bytes, so one skip takes several reads.
        EXPECT_EQ(source.skip(10), 10u);
        EXPECT_TRUE(source.good());
        // 300 - 10 leaves 290. The short count is returned and the source closes.
        EXPECT_EQ(source.skip(1000), 290u);
        EXPECT_EQ(source.state(), 1);
        EXPECT_EQ(source.skip(5), 0u);
    }
    {
        const std::string data = pattern(10000);
        ShortSource source(data);
        std::vector<uint8_t> block(5000);
        UTBufOStream out(block.data(), block.size());
        // The block is half the size of the data, so the output ends first, and the count is what
        // the output took.
        EXPECT_EQ(source.copyTo(&out, 20000), 5000u);
        EXPECT_EQ(out.state(), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data()), 5000), data.substr(0, 5000));
        EXPECT_EQ(source.copyTo(&out, 10), 0u);  // the output is closed
    }
    {
        ShortSource source(pattern(100));
        ShortTarget target(40);
        EXPECT_EQ(source.copyTo(&target, 100), 40u);
        EXPECT_EQ(target.got, pattern(40));
        EXPECT_EQ(source.copyTo(nullptr, 10), 0u);
    }
    {
        ShortSource source(pattern(100));
        ShortTarget target;
        EXPECT_EQ(source.copyTo(&target, 1000), 100u);
        EXPECT_EQ(source.state(), 1);
        EXPECT_EQ(target.got, pattern(100));
    }
}

}  // namespace

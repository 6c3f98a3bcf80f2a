// The memory spill stream and its buffered reader: the pool's sizing,
// chunks first and then the file, skips over the chunk/file boundary, saved
// positions, chunks going back to the pool and on to another stream, reads
// interleaved with writes (the file written only at its end), failures to
// make or grow the file, and a model against std::string with a one-chunk
// pool and the default one, two streams sharing a pool and SpillReader over
// them. Temporary files go into a folder of the test's own.
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/vostras/temp_store_rig.h"
#include "vostras/mem_spill.h"

using vostras_test::files_in;

namespace {

// Exercises a byte stream that first fills 4096-byte chunks from a shared pool, 4092 data bytes in
// each, and puts the rest in a temporary file. Data goes in through write and comes back through
// read, where a null destination skips, or through SpillReader over a caller's buffer. A stream
// gives its chunks back on clear or when it is destroyed, so the pool has to outlive it, and the
// tests watch the pool's free count and the folder's file count. The scripted cases pin sizes and
// boundaries; SpillModel mixes the same operations at random and compares them with strings.
std::string random_bytes(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = (char)rng();
    return s;
}

std::string read_n(MemSpillStream& s, size_t n) {
    std::string out(n, '\0');
    out.resize(s.read(out.data(), n));
    return out;
}

class SpillStream : public ::testing::Test {
protected:
    size_t tmp_files() const { return files_in(tmp_.path()); }

    testing_util::TempDir tmp_;
    vostras_test::TmpDirEnv env_{tmp_.path()};
    std::mt19937 rng_{3};
};

// A limit buys limit / 4096 chunks rounded down, but at least one: 600000 gives 146 and 1000 gives
// 1. A limit of 0 picks the default of 128.
TEST_F(SpillStream, PoolSizing) {
    const std::pair<uint64_t, uint64_t> cases[] = {
        {0, 128}, {1000, 1}, {4095, 1}, {4096, 1}, {8191, 1}, {8192, 2}, {600000, 146}, {0x80000, 128},
    };
    for (auto [limit, chunks] : cases) {
        ChunkPool pool;
        ASSERT_TRUE(pool.init(limit));
        EXPECT_EQ(pool.chunkCount(), chunks) << limit;
        EXPECT_EQ(pool.freeCount(), chunks) << limit;
    }
}

// The 128 chunks of 4092 data bytes hold 523,776 of the 600,000, which leaves 76,224 for the file.
TEST_F(SpillStream, ChunksFirstThenTheFile) {
    ChunkPool pool;
    ASSERT_TRUE(pool.init(0));
    MemSpillStream stream;
    stream.init(&pool);
    const std::string data = random_bytes(rng_, 600000);
    // 7001 is no multiple of 4092, so writes straddle chunk ends, and one straddles the change to
    // the file.
    for (size_t at = 0; at < data.size(); at += 7001) {
        ASSERT_EQ(stream.write(data.data() + at, std::min<size_t>(7001, data.size() - at)), 1);
    }
    EXPECT_EQ(stream.chunkCount(), 128u);
    EXPECT_EQ(pool.freeCount(), 0u);
    EXPECT_EQ(stream.totalWritten(), 600000u);
    EXPECT_EQ(stream.fileWritten(), 76224u);
    ASSERT_NE(stream.fileName(), nullptr);
    struct stat st;
    ASSERT_EQ(stat(stream.fileName(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(std::string(stream.fileName()).rfind(tmp_.path() + "/_T", 0), 0u);
    EXPECT_EQ(read_n(stream, 700000), data);
    stream.rewind();
    EXPECT_EQ(read_n(stream, 600000), data);

    // clear gives back the chunks, removes the file and zeroes the totals, so the stream reads as
    // empty.
    stream.clear();
    EXPECT_EQ(pool.freeCount(), 128u);
    EXPECT_EQ(tmp_files(), 0u);
    EXPECT_EQ(stream.totalWritten(), 0u);
    EXPECT_EQ(read_n(stream, 10), "");
}

// Reads (r) and skips (s) over 10,000 bytes in a one-chunk pool: 4092 in
// the chunk, the rest in the file.
TEST_F(SpillStream, SkippingAcrossTheChunkAndFileBoundary) {
    // In the first row the skip of 200 uses up the chunk's last 92 bytes and goes 108 into the
    // file; in the third the skip of 2 takes one byte from each side. A skip of 20000 stops at the
    // 10,000 there are, and the read after it gets nothing.
    const std::vector<std::vector<std::pair<char, size_t>>> cases = {
        {{'r', 4000}, {'s', 200}, {'r', 100}},
        {{'s', 4092}, {'r', 10}},
        {{'s', 4091}, {'s', 2}, {'r', 5}},
        {{'r', 4092}, {'s', 5000}, {'r', 1000}},
        {{'s', 20000}, {'r', 1}},
        {{'r', 5000}, {'s', 100}, {'r', 50}},
    };
    ChunkPool pool;
    ASSERT_TRUE(pool.init(1000));
    const std::string data = random_bytes(rng_, 10000);
    for (const auto& steps : cases) {
        MemSpillStream stream;
        stream.init(&pool);
        ASSERT_EQ(stream.write(data.data(), data.size()), 1);
        size_t at = 0;
        for (auto [op, n] : steps) {
            const size_t want = std::min(n, data.size() - at);
            if (op == 's') {
                EXPECT_EQ(stream.read(nullptr, n), want);
            } else {
                EXPECT_EQ(read_n(stream, n), data.substr(at, want));
            }
            at += want;
            EXPECT_EQ(stream.totalRead(), at);
        }
    }
    // Each stream ended with its loop round and gave the one chunk back without a clear.
    EXPECT_EQ(pool.freeCount(), 1u);
}

TEST_F(SpillStream, SavedPositions) {
    ChunkPool pool;
    // Three chunks take 12,276 of the 15,000 bytes, and the file the other 2,724.
    ASSERT_TRUE(pool.init(3 * 4096));
    MemSpillStream stream;
    stream.init(&pool);
    const std::string data = random_bytes(rng_, 15000);
    ASSERT_EQ(stream.write(data.data(), data.size()), 1);

    // Right after a chunk was read to its end: the next chunk at 0.
    SpillPosition start;
    stream.getPosition(&start);
    ASSERT_EQ(read_n(stream, 4092), data.substr(0, 4092));
    SpillPosition edge;
    stream.getPosition(&edge);
    EXPECT_NE(edge.chunk, start.chunk);
    EXPECT_NE(edge.chunk, SPILL_NO_CHUNK);
    EXPECT_EQ(edge.offset, 0u);
    EXPECT_EQ(edge.stream_offset, 4092u);
    // After the last chunk: the file at 0.
    ASSERT_EQ(read_n(stream, 2 * 4092), data.substr(4092, 2 * 4092));
    SpillPosition in_file;
    stream.getPosition(&in_file);
    EXPECT_EQ(in_file.chunk, SPILL_NO_CHUNK);
    EXPECT_EQ(in_file.offset, 0u);

    for (const SpillPosition& p : {start, edge, in_file}) {
        ASSERT_EQ(stream.setPosition(p), 1);
        EXPECT_EQ(read_n(stream, 300), data.substr(p.stream_offset, 300));
        // Moved on without reading: over chunk ends and into the file.
        for (uint64_t step : {0ull, 1ull, 4091ull, 4092ull, 9000ull, 100000ull}) {
            SpillPosition q = p;
            // Moves only q; the stream's read point changes at setPosition. From the start, 9000
            // passes two full chunks (8184) and lands at 816 in the third, while 100000 stops at
            // the end, 15000.
            stream.advancePosition(&q, step);
            const uint64_t to = std::min<uint64_t>(p.stream_offset + step, data.size());
            EXPECT_EQ(q.stream_offset, to) << step;
            ASSERT_EQ(stream.setPosition(q), 1);
            EXPECT_EQ(read_n(stream, 50), data.substr(to, 50)) << p.stream_offset << "+" << step;
        }
    }
    // Positions the stream does not hold.
    SpillPosition beyond = in_file;
    beyond.stream_offset = data.size() + 1;
    EXPECT_EQ(stream.setPosition(beyond), 0);
    // An offset past the file's 2,724 bytes is refused even though the stream offset does not pass
    // the end.
    SpillPosition past_file{SPILL_NO_CHUNK, 15000, 14000};
    EXPECT_EQ(stream.setPosition(past_file), 0);
    SpillPosition no_chunk{99, 0, 10};
    EXPECT_EQ(stream.setPosition(no_chunk), 0);
}

// Saved while the stream was empty, a position names no chunk yet: it is
// still the start once chunks and then the file hold the bytes.
TEST_F(SpillStream, APositionSavedBeforeAnythingWasWrittenIsTheStart) {
    // Positions in the file name no chunk either, so setPosition and advancePosition must tell
    // this one apart by more than its chunk. Steps 4092 and 5000 go past the single chunk, to 0
    // and 908 in the file.
    ChunkPool pool;
    ASSERT_TRUE(pool.init(1000));
    MemSpillStream stream;
    stream.init(&pool);
    SpillPosition empty;
    stream.getPosition(&empty);
    const std::string data = random_bytes(rng_, 6000);
    ASSERT_EQ(stream.write(data.data(), data.size()), 1);
    EXPECT_EQ(read_n(stream, 3), data.substr(0, 3));
    ASSERT_EQ(stream.setPosition(empty), 1);
    EXPECT_EQ(read_n(stream, 6000), data);
    for (uint64_t step : {1ull, 4092ull, 5000ull}) {
        SpillPosition p = empty;
        stream.advancePosition(&p, step);
        ASSERT_EQ(stream.setPosition(p), 1);
        EXPECT_EQ(read_n(stream, 10), data.substr(step, 10)) << step;
    }
}

// The file is written at its end and read at the read offset: reading past
// some of it and writing more loses nothing.
TEST_F(SpillStream, ReadsInterleavedWithWrites) {
    ChunkPool pool;
    ASSERT_TRUE(pool.init(1000));
    MemSpillStream stream;
    stream.init(&pool);
    std::string all;
    std::string got;
    for (int round = 0; round < 30; ++round) {
        const std::string more = random_bytes(rng_, 1 + rng_() % 3000);
        ASSERT_EQ(stream.write(more.data(), more.size()), 1);
        all += more;
        // A read may ask for more than is left and so catch up with the writer; the next round's
        // write then lands right where reading stopped.
        got += read_n(stream, rng_() % 3000);
    }
    got += read_n(stream, all.size());
    EXPECT_EQ(got, all);
    EXPECT_GT(stream.fileWritten(), 0u);
}

TEST_F(SpillStream, ChunksGoBackToThePoolAndOnToAnotherStream) {
    ChunkPool pool;
    ASSERT_TRUE(pool.init(2 * 4096));
    MemSpillStream first, second;
    first.init(&pool);
    second.init(&pool);
    const std::string a = random_bytes(rng_, 5000), b = random_bytes(rng_, 100);
    ASSERT_EQ(first.write(a.data(), a.size()), 1);
    EXPECT_EQ(pool.freeCount(), 0u);
    // With the pool empty, the second stream goes straight to its file with all 100 bytes.
    ASSERT_EQ(second.write(b.data(), b.size()), 1);
    EXPECT_EQ(second.chunkCount(), 0u);
    EXPECT_EQ(second.fileWritten(), 100u);
    EXPECT_EQ(read_n(second, 200), b);

    first.clear();
    EXPECT_EQ(pool.freeCount(), 2u);
    // Cleared as well, so that it starts over with the chunks first has given back and needs no
    // file.
    second.clear();
    ASSERT_EQ(second.write(a.data(), a.size()), 1);
    EXPECT_EQ(second.chunkCount(), 2u);
    EXPECT_EQ(second.fileWritten(), 0u);
    EXPECT_EQ(read_n(second, 6000), a);
    // first must not see the bytes that now lie in chunks it used to hold.
    EXPECT_EQ(read_n(first, 10), "");
}

TEST_F(SpillStream, WritesThatCannotLand) {
    MemSpillStream no_pool;
    EXPECT_EQ(no_pool.write("x", 1), 0);
    EXPECT_EQ(no_pool.totalWritten(), 0u);

    // No file can be made: what fitted in the chunk stays readable.
    vostras_test::TmpDirEnv missing(tmp_.file("missing"));
    ChunkPool pool;
    ASSERT_TRUE(pool.init(1000));
    MemSpillStream stream;
    stream.init(&pool);
    const std::string data = random_bytes(rng_, 5000);
    // A failed write is not undone: the 4092 bytes that went into the chunk stay counted and can
    // be read.
    EXPECT_EQ(stream.write(data.data(), data.size()), 0);
    EXPECT_EQ(stream.totalWritten(), 4092u);
    EXPECT_EQ(stream.fileName(), nullptr);
    EXPECT_EQ(read_n(stream, 5000), data.substr(0, 4092));
    EXPECT_EQ(stream.write(data.data(), 10), 0);
}

// In a child whose files may not grow past 10,000 bytes (SIGXFSZ ignored):
// the write fails, the totals count what landed, and that reads back.
TEST_F(SpillStream, AFileThatCannotGrow) {
    // The size limit and the ignored signal apply to a whole process and would otherwise stay for
    // the tests that follow.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // One bit per failed check goes out as the exit status, since gtest failures in the child
        // would not reach the parent. The setup codes 100 and 101 lie above the bits' greatest
        // sum, 31.
        int bad = 0;
        const rlimit limit{10000, 10000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
        signal(SIGXFSZ, SIG_IGN);
        ChunkPool pool;
        if (!pool.init(1000)) _exit(101);
        MemSpillStream stream;
        stream.init(&pool);
        const std::string data = random_bytes(rng_, 20000);
        // Puts 4092 bytes in the chunk and 3908 in the file; the next write adds 6092 and stops at
        // the limit, for 4092 + 10,000 = 14,092 in total.
        if (stream.write(data.data(), 8000) != 1) bad |= 1;
        if (stream.write(data.data() + 8000, 12000) != 0) bad |= 2;
        if (stream.fileWritten() != 10000 || stream.totalWritten() != 14092) bad |= 4;
        if (read_n(stream, 20000) != data.substr(0, 14092)) bad |= 8;
        // _exit runs no destructors, so the file is removed only through this clear.
        stream.clear();
        if (files_in(tmp_.path()) != 0) bad |= 16;
        _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What a reader takes, refilling with random wants, is the stream's bytes
// from where the reader began.
std::string read_through(MemSpillStream& stream, std::mt19937& rng, size_t buffer_size) {
    std::vector<uint8_t> buffer(buffer_size);
    SpillReader reader;
    reader.init(&stream, buffer.data(), buffer.size());
    std::string got;
    for (;;) {
        // Between 1 and buffer_size, so a refill does not want more than the buffer can hold.
        const size_t want = 1 + rng() % buffer_size;
        reader.refill(want);
        if (reader.available() == 0 && reader.atEnd()) break;
        // May be 0 or less than is buffered, so that leftover bytes have to survive the next
        // refill.
        const size_t take = std::min<size_t>(reader.available(), rng() % (want + 1));
        got.append((const char*)reader.readPointer(), take);
        reader.consume(take);
        // consumedBefore counts what was taken before the buffer's present start, and the
        // pointer's distance from that start adds the rest.
        EXPECT_EQ(reader.consumedBefore() + (size_t)(reader.readPointer() - buffer.data()), got.size());
    }
    return got;
}

TEST_F(SpillStream, SpillReaderOverTheStream) {
    for (uint64_t limit : {1000ull, 0ull}) {
        ChunkPool pool;
        ASSERT_TRUE(pool.init(limit));
        MemSpillStream stream;
        stream.init(&pool);
        const std::string data = random_bytes(rng_, 30000);
        ASSERT_EQ(stream.write(data.data(), data.size()), 1);
        for (size_t buffer_size : {1u, 7u, 1000u, 4096u, 40000u}) {
            stream.rewind();
            // Moves the stream off its start, to show that a reader begins at the stream's read
            // point.
            ASSERT_EQ(read_n(stream, 123), data.substr(0, 123));
            EXPECT_EQ(read_through(stream, rng_, buffer_size), data.substr(123)) << buffer_size;
        }
    }
}

// ---- The model ---------------------------------------------------------------------------------------

class SpillModel {
public:
    SpillModel(ChunkPool* pool, uint32_t seed) : rng_(seed) {
        // Both streams draw on one pool, so chunks that one side clears can go to the other.
        for (Side& s : sides_) s.stream.init(pool);
    }

    void run(int steps) {
        // A failed ASSERT in one_step leaves only that call, so the loop has to look for failures
        // itself.
        for (int i = 0; i < steps && !::testing::Test::HasFailure(); ++i) one_step();
        for (Side& s : sides_) {
            ASSERT_EQ(s.stream.setPosition(SpillPosition{}), 1);
            // Comparing inside EXPECT_TRUE keeps long binary strings out of the failure text; the
            // extra byte asked for shows that nothing follows the data.
            EXPECT_TRUE(read_n(s.stream, s.data.size() + 1) == s.data);
        }
    }

private:
    // data holds what was written since the last clear, and read is the offset the stream should
    // have. The saved positions stay valid until that clear, because data only grows in between.
    struct Side {
        MemSpillStream stream;
        std::string data;
        size_t read = 0;
        std::vector<SpillPosition> saved;
    };

    void one_step() {
        Side& s = sides_[rng_() % 2];
        switch (rng_() % 10) {
        case 0:
        case 1:
        case 2: {
            const size_t n = rng_() % 4 == 0 ? rng_() % 20000 : rng_() % 300;
            const std::string more = random_bytes(rng_, n);
            ASSERT_EQ(s.stream.write(more.data(), more.size()), 1);
            s.data += more;
            break;
        }
        case 3:
        case 4: {
            const size_t n = rng_() % 6000;
            const size_t want = std::min(n, s.data.size() - s.read);
            if (rng_() % 3 == 0) {
                ASSERT_EQ(s.stream.read(nullptr, n), want);
            } else {
                ASSERT_TRUE(read_n(s.stream, n) == s.data.substr(s.read, want)) << "at " << s.read;
            }
            s.read += want;
            break;
        }
        case 5: {
            SpillPosition p;
            s.stream.getPosition(&p);
            ASSERT_EQ(p.stream_offset, s.read);
            s.saved.push_back(p);
            break;
        }
        case 6:
            if (!s.saved.empty()) {
                SpillPosition p = s.saved[rng_() % s.saved.size()];
                if (rng_() % 2 == 0) {
                    s.stream.advancePosition(&p, rng_() % 9000);
                    ASSERT_LE(p.stream_offset, s.data.size());
                }
                ASSERT_EQ(s.stream.setPosition(p), 1);
                s.read = p.stream_offset;
            }
            break;
        case 7:
            if (rng_() % 3 == 0) {
                s.stream.rewind();
                s.read = 0;
            } else {
                const std::string got = read_through(s.stream, rng_, 1 + rng_() % 5000);
                ASSERT_TRUE(got == s.data.substr(s.read)) << "reader from " << s.read;
                s.read = s.data.size();
            }
            break;
        case 8:
            if (rng_() % 8 == 0) {
                s.stream.clear();
                s.data.clear();
                s.read = 0;
                // Saved positions may name chunks that clear gave back, so they must not be used
                // again.
                s.saved.clear();
            }
            break;
        default: {
            ASSERT_EQ(s.stream.totalWritten(), s.data.size());
            ASSERT_EQ(s.stream.totalRead(), s.read);
            break;
        }
        }
    }

    std::mt19937 rng_;
    Side sides_[2];
};

TEST_F(SpillStream, ModelAgainstAString) {
    const int steps = testing_util::loop_count(4000, 200000);
    for (uint64_t limit : {1000ull, 0ull}) {
        for (uint32_t seed : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << "pool " << limit << " seed " << seed);
            ChunkPool pool;
            ASSERT_TRUE(pool.init(limit));
            {
                // The inner scope ends both streams before the counts below, which would find
                // chunks missing or files left if a stream did not clean up.
                SpillModel model(&pool, seed);
                model.run(steps);
            }
            EXPECT_EQ(pool.freeCount(), pool.chunkCount());
            EXPECT_EQ(tmp_files(), 0u);
        }
    }
}

}  // namespace

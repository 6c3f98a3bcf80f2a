// The agent's two message framings beside their baselines, measured in
// turns in the same run, on typical content: a message of SQL statements
// with their values, filled to the content limit of a 25000-byte maximum.
// - compressing: a writer filled, finished and released, beside zlib's
//   compress2 of the same bytes at the same level; the unframing beside
//   uncompress of the same stream. Target: within 1.25 times.
// - plain: a writer filled and finished beside memcpy of the same bytes; the
//   decoder beside memcpy. Target: at least a thirtieth of memcpy's rate.
// Each reports MB/s of content for both sides, and the ratio of their times
// (ours / baseline) per message.
#include <malloc.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "utils/ut_alloc.h"
#include "utils/ut_zlib.h"
#include "vostras/remote/msg_codec.h"

namespace {

constexpr uint32_t kMax = 25000;
constexpr int kLevel = 6;
constexpr int kChunk = 20;  // messages a turn

struct Op {
    char letter;
    std::string data;
};

// Statements with values, as the log translation writes them, until the
// compressing writer's limit.
struct Message {
    std::vector<Op> ops;
    std::string content;  // header and operations, as decoded
    std::string header;

    Message() {
        std::mt19937 rng(25000);
        static const char* kCities[] = {"'Berlin'", "'Paris'", "'Oslo'", "'Rome'", "'Lisbon'"};
        header.assign(MSG_HEADER_SIZE, '0');
        header[1] = 'A';
        content = header;
        size_t used = MSG_COMPRESSED_RESERVE;
        const size_t limit = MsgCompressedContentLimit(kMax);
        for (int row = 0;; ++row) {
            std::string s = "insert into customer (id, name, city, balance, since) values (" +
                            std::to_string(100000 + row) + ", 'Customer " + std::to_string(rng() % 100000) + "', " +
                            kCities[rng() % 5] + ", " + std::to_string(rng() % 100000) + "." +
                            std::to_string(rng() % 100) + ", '2024-0" + std::to_string(1 + rng() % 9) + "-1" +
                            std::to_string(rng() % 10) + "')";
            if (used + s.size() + 2 > limit) break;
            used += s.size() + 2;
            content += 'S' + s + '?';
            ops.push_back({'S', std::move(s)});
        }
    }
};

// zlib's state (some 256 KB a call) would otherwise go back to the system
// after each compress2 and be faulted in again, on both sides alike but at
// a cost that depends on what else the heap holds: a kernel's page handling,
// not the framing, would be measured.
const bool kHeapKept = [] {
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    return true;
}();

const Message& message() {
    static const Message m;
    return m;
}

struct Codec {
    explicit Codec(bool compressing) : work(kMax) {
        codec = compressing ? MsgCodec::createCompressing(kLevel, kMax, kMax, work.data(), work.size())
                            : MsgCodec::createPlain(kMax * 4, kMax * 4);
    }
    ~Codec() { delete codec; }
    // Writes the message and finishes it: the frame.
    std::string frame() {
        MsgWriter* w = codec->begin();
        for (const Op& op : message().ops) {
            if (w->write(op.letter, op.data.data(), op.data.size(), true) != 0) abort();
        }
        const uint8_t* f = nullptr;
        size_t n = 0;
        if (w->finish(message().header.data(), &f, &n) != 0) abort();
        std::string out(reinterpret_cast<const char*>(f), n);
        delete w;
        return out;
    }
    std::vector<uint8_t> work;
    MsgCodec* codec;
};

void report(benchmark::State& state, std::chrono::nanoseconds ours, std::chrono::nanoseconds base) {
    const double messages = double(state.iterations()) * kChunk;
    const double bytes = double(message().content.size()) * messages;
    state.counters["ours_ns"] = double(ours.count()) / messages;
    state.counters["base_ns"] = double(base.count()) / messages;
    state.counters["ours_MBps"] = bytes / (double(ours.count()) / 1e9) / 1e6;
    state.counters["base_MBps"] = bytes / (double(base.count()) / 1e9) / 1e6;
    state.SetBytesProcessed(int64_t(bytes));
}

void BM_CompressingEncode(benchmark::State& state) {
    Codec c(true);
    const ut_zlib_calls* z = ut_zlib();
    const std::string& raw = message().content;
    std::vector<Bytef> out(z->compress_bound(raw.size()));
    const auto ours = [&] {
        for (int i = 0; i < kChunk; ++i) benchmark::DoNotOptimize(c.frame());
    };
    const auto base = [&] {
        for (int i = 0; i < kChunk; ++i) {
            uLongf n = out.size();
            if (z->compress2(out.data(), &n, reinterpret_cast<const Bytef*>(raw.data()) + MSG_HEADER_SIZE,
                             raw.size() - MSG_HEADER_SIZE, kLevel) != Z_OK) {
                abort();
            }
            benchmark::DoNotOptimize(out.data());
        }
    };
    const auto [o, b] = zrv_bench::take_turns(state, ours, base);
    report(state, o, b);
}

void BM_CompressingDecode(benchmark::State& state) {
    Codec c(true);
    const ut_zlib_calls* z = ut_zlib();
    const std::string frame = c.frame();
    std::vector<Bytef> out(message().content.size());
    const auto ours = [&] {
        for (int i = 0; i < kChunk; ++i) {
            uint8_t* content = nullptr;
            size_t n = 0;
            if (MsgUnframeCompressed(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), kMax, &content,
                                     &n) != 0) {
                abort();
            }
            benchmark::DoNotOptimize(content);
            ut_free(content);
        }
    };
    const auto base = [&] {
        for (int i = 0; i < kChunk; ++i) {
            uLongf n = out.size();
            if (z->uncompress(out.data(), &n, reinterpret_cast<const Bytef*>(frame.data()) + MSG_COMPRESSED_RESERVE,
                              frame.size() - MSG_COMPRESSED_RESERVE) != Z_OK) {
                abort();
            }
            benchmark::DoNotOptimize(out.data());
        }
    };
    const auto [o, b] = zrv_bench::take_turns(state, ours, base);
    report(state, o, b);
}

void BM_PlainEncode(benchmark::State& state) {
    Codec c(false);
    const std::string& raw = message().content;
    std::vector<char> out(raw.size());
    const auto ours = [&] {
        for (int i = 0; i < kChunk; ++i) benchmark::DoNotOptimize(c.frame());
    };
    const auto base = [&] {
        for (int i = 0; i < kChunk; ++i) {
            memcpy(out.data(), raw.data(), raw.size());
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    };
    const auto [o, b] = zrv_bench::take_turns(state, ours, base);
    report(state, o, b);
}

void BM_PlainDecode(benchmark::State& state) {
    Codec c(false);
    const std::string frame = c.frame();
    const std::string& raw = message().content;
    std::vector<uint8_t> out(kMax * 4);
    const auto ours = [&] {
        for (int i = 0; i < kChunk; ++i) {
            size_t n = 0;
            if (MsgPlainDecode(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), out.data(), out.size(),
                               &n) != 0) {
                abort();
            }
            benchmark::DoNotOptimize(out.data());
        }
    };
    const auto base = [&] {
        for (int i = 0; i < kChunk; ++i) {
            memcpy(out.data(), raw.data(), raw.size());
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    };
    const auto [o, b] = zrv_bench::take_turns(state, ours, base);
    report(state, o, b);
}

}  // namespace

BENCHMARK(BM_CompressingEncode)->MinTime(1.0);
BENCHMARK(BM_CompressingDecode)->MinTime(1.0);
BENCHMARK(BM_PlainEncode)->MinTime(1.0);
BENCHMARK(BM_PlainDecode)->MinTime(1.0);
ZRV_BENCH_WITHIN_RATIO(compressing_encode, "BM_CompressingEncode/min_time:1.000", "ours_ns", "base_ns");
ZRV_BENCH_WITHIN_RATIO(compressing_decode, "BM_CompressingDecode/min_time:1.000", "ours_ns", "base_ns");
ZRV_BENCH_WITHIN_RATIO(plain_encode, "BM_PlainEncode/min_time:1.000", "ours_ns", "base_ns");
ZRV_BENCH_WITHIN_RATIO(plain_decode, "BM_PlainDecode/min_time:1.000", "ours_ns", "base_ns");
ZRV_BENCH_MAIN();

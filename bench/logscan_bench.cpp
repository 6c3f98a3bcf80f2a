// The transaction log's op decoder beside baselines over the same bytes in
// the same run: decoding a stream of row ops (a table definition, then
// inserts, updates and deletes of rows of five columns, as the stand-in
// writes them) with and without its dump, beside memcpy and zlib's crc32
// of the stream; and the stand-in's encoder writing the stream beside
// memcpy. Reported in bytes per second of the stream.
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "outside/txlog/txlog_ops.h"
#include "vostras/logscan/log_format.h"

namespace {

using namespace txlog;

// One stream holds a table definition, 4000 inserts, 1000 updates (every 4th row), 400 deletes
// (every 10th) and 500 commits (every 8th).
constexpr int kRows = 4000;

const a_column kColumns[] = {
    {"id", false, kInt, kAnyLength, false},       {"name", false, kVarChar, 40, true},
    {"qty", false, kBigInt, kAnyLength, true},    {"price", false, kDouble, kAnyLength, true},
    {"note", false, kTextType, kAnyLength, true},
};
// Zero-based column position: the key is id, so the update and delete keys below carry the same
// number as the row's first value.
const uint32_t kKeys[] = {0};

// The columns and keys come from the arrays above, which outlive the returned table; the counts
// must be kept equal to their lengths.
a_table table() {
    a_table t;
    t.id = 7;
    t.owner = "main";
    t.name = "items";
    t.columns = kColumns;
    t.column_count = 5;
    t.keys = kKeys;
    t.key_count = 1;
    return t;
}

// Every value derives from the row number, with nothing random, so the size of the cached stream
// can serve for later encodings too.
void write_stream(c_engine_buf* out) {
    const a_table t = table();
    c_ops ops(out, a_format{});
    ops.define_table(t, 1);
    std::string note(60, 'n');
    for (int i = 0; i < kRows; ++i) {
        const std::string name = "item number " + std::to_string(i);
        a_value row[5] = {int_value(i), text_value(name.c_str()), int_value(i * 3), {}, text_value(note.c_str())};
        // The price was left empty in the row above and gets its double here: row 3 gives 1.5.
        row[3].d = i * 0.5;
        ops.insert(t, 1 + i % 3, row);
        if (i % 4 == 0) {
            a_value key[1] = {int_value(i)};
            // Position 2 is qty: row 4 was inserted with 12 and is set to 5.
            a_column_entry set[1] = {{2, int_value(i + 1)}};
            ops.update(t, 1 + i % 3, key, set, 1);
        }
        if (i % 10 == 0) {
            a_value key[1] = {int_value(i)};
            ops.delete_row(t, 1 + i % 3, key);
        }
        // The number 1 + i % 3 interleaves the ops under 1, 2 and 3; commits take it too, so rows
        // 7, 15 and 23 commit 2, 1 and 3.
        if (i % 8 == 7) ops.simple(kCommit, 1 + i % 3);
    }
}

// Built on the first call, which each benchmark makes before its timed loop.
const std::vector<uint8_t>& stream() {
    static std::vector<uint8_t> bytes = [] {
        c_engine_buf buf;
        write_stream(&buf);
        return std::vector<uint8_t>(buf.data(), buf.data() + buf.size());
    }();
    return bytes;
}

// Must describe the layout that the encoder writes with its default a_format.
LogFormat wide_format() {
    LogFormat f;
    f.wide_ids = f.wide_counts = f.wide_procs = true;
    return f;
}

void BM_log_decode(benchmark::State& state) {
    const std::vector<uint8_t>& s = stream();
    for (auto _ : state) {
        LogDecoder decoder(wide_format(), nullptr, nullptr);
        LogMemorySource source(s.data(), s.size(), 0);
        uint32_t ops = 0;
        benchmark::DoNotOptimize(decoder.run(&source, &ops));
        benchmark::DoNotOptimize(ops);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

void BM_log_decode_dump(benchmark::State& state) {
    const std::vector<uint8_t>& s = stream();
    for (auto _ : state) {
        // Starts empty each round, so the dump's growth is part of the time.
        GrowBuffer dump{};
        {
            // The inner scope ends the decoder, which was given the dump's address, before the
            // dump is released.
            LogDecoder decoder(wide_format(), nullptr, &dump);
            LogMemorySource source(s.data(), s.size(), 0);
            benchmark::DoNotOptimize(decoder.run(&source));
        }
        dump.release();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

// The time also covers making the names and row values in write_stream, and growing a new buffer
// each round.
void BM_log_encode(benchmark::State& state) {
    const size_t n = stream().size();
    for (auto _ : state) {
        c_engine_buf buf;
        write_stream(&buf);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_memcpy(benchmark::State& state) {
    const std::vector<uint8_t>& s = stream();
    std::vector<uint8_t> copy(s.size());
    for (auto _ : state) {
        memcpy(copy.data(), s.data(), s.size());
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler assume the copied bytes are read, so it can't drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

void BM_zlib_crc32(benchmark::State& state) {
    const std::vector<uint8_t>& s = stream();
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0, s.data(), static_cast<uInt>(s.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

}  // namespace

BENCHMARK(BM_log_decode);
BENCHMARK(BM_log_decode_dump);
BENCHMARK(BM_log_encode);
BENCHMARK(BM_memcpy);
BENCHMARK(BM_zlib_crc32);
// The strings must match the registered function names.
ZRV_BENCH_RATIO(decode_crc, "BM_log_decode", "BM_zlib_crc32");
ZRV_BENCH_RATIO(decode_memcpy, "BM_log_decode", "BM_memcpy");
ZRV_BENCH_RATIO(dump_crc, "BM_log_decode_dump", "BM_zlib_crc32");
ZRV_BENCH_RATIO(encode_memcpy, "BM_log_encode", "BM_memcpy");
ZRV_BENCH_MAIN()

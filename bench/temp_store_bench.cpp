// The tools' temporary storage beside plain file I/O measured in the same
// run: a 256 MiB page chain written and read back through the paged store
// with its default 512 KiB cache beside pwrite and pread of the same pages
// on a temporary file; and 256 MiB through a spill stream (default pool,
// then its file) beside the same bytes written to and read from a plain
// temporary file. Then record streams: 256 MiB appended as records of 100
// and of 5,000 bytes, and replayed oldest first and newest first, beside
// copying the same pieces into memory and writing them through stdio to a
// temporary file. Files go into a folder of the benchmark's own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_ratio.h"
#include "vostras/mem_spill.h"
#include "vostras/temp_page.h"
#include "vostras/temp_store.h"

namespace {

// Times the temporary store's three ways of holding data, each against simpler code moving the
// same amount. Page chains and spill streams write everything and read it back in each iteration,
// while record streams have separate benchmarks for appending and for replaying. A global folder
// object points the temporary directory at a private folder before main starts, and the file
// baselines put their files there too. Failures in the measured work abort, so a figure never
// comes from a partial run. The ratios at the end pair the results by their registered names.
constexpr size_t kBytes = 256u << 20;
constexpr int32_t kPages = (int32_t)(kBytes / TEMP_PAGE_SIZE);
constexpr size_t kPiece = 64 << 10;

// The folder, named to the runtime as the temporary one while the program
// runs and removed with everything in it at the end.
class BenchFolder {
public:
    BenchFolder() {
        const char* base = getenv("TMPDIR");
        // An empty TMPDIR counts as unset and falls back to /tmp. mkdtemp replaces the X
        // characters in this string, so afterwards it holds the real path.
        std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zrvbench.XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) abort();
        path_ = tmpl;
        // Clears the other variables that could name a temporary folder, leaving TMPDIR as the one
        // that decides.
        for (const char* name : {"QNTMP", "TMP", "TEMP"}) unsetenv(name);
        setenv("TMPDIR", path_.c_str(), 1);
    }
    ~BenchFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Being global, it sets the environment before main and removes the folder at normal exit. abort()
// runs no destructors, so a failed run leaves the folder in place.
const BenchFolder g_folder;

const std::string& folder() { return g_folder.path(); }

void fatal(int code) {
    fprintf(stderr, "temporary store failed: %d\n", code);
    abort();
}

// Makes pages differ: page 300 is filled with 44, the low byte of 300, and then starts with the
// number 300 itself. The last byte keeps the fill value, which the read loops add up.
void stamp(uint8_t* page, int32_t i) {
    memset(page, i & 0xFF, TEMP_PAGE_SIZE);
    memcpy(page, &i, sizeof i);
}

void BM_StoreChain(benchmark::State& state) {
    TempStoreCallbacks callbacks;
    callbacks.fatal = fatal;
    for (auto _ : state) {
        TempPageStore* store = TempPageStore::init(&callbacks, 0, nullptr);
        TempPageChain* chain = store->createChain(TEMP_POOL_STREAMS);
        for (int32_t i = 0; i < kPages; ++i) {
            // A new chain already has its first page, so appending starts at the second and the
            // chain ends with exactly kPages pages.
            if (i > 0 && !chain->appendNewPage()) abort();
            stamp(chain->buffer(), i);
            if (!chain->writeCurrent()) abort();
        }
        int64_t sum = 0;
        for (int32_t i = 0; i < kPages; ++i) {
            // Makes page i current again, so buffer() shows that page's bytes. Summing one byte of
            // each page gives the reads a result that is used.
            if (!chain->seek(i)) abort();
            sum += chain->buffer()[TEMP_PAGE_SIZE - 1];
        }
        benchmark::DoNotOptimize(sum);
        // The chain goes back to its store before the store is destroyed.
        store->destroyChain(chain);
        TempPageStore::destroy(store);
    }
    // Counted twice because the bytes are written and then read: 512 MiB per iteration.
    state.SetBytesProcessed((int64_t)(state.iterations() * 2 * kBytes));
}
BENCHMARK(BM_StoreChain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PwritePreadBaseline(benchmark::State& state) {
    const std::string name = folder() + "/pages";
    uint8_t page[TEMP_PAGE_SIZE];
    for (auto _ : state) {
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        for (int32_t i = 0; i < kPages; ++i) {
            stamp(page, i);
            // Nothing calls fsync, so this baseline times the system calls and the page cache, and
            // not necessarily the disk.
            if (pwrite(fd, page, TEMP_PAGE_SIZE, (off_t)i * TEMP_PAGE_SIZE) != TEMP_PAGE_SIZE) abort();
        }
        int64_t sum = 0;
        for (int32_t i = 0; i < kPages; ++i) {
            if (pread(fd, page, TEMP_PAGE_SIZE, (off_t)i * TEMP_PAGE_SIZE) != TEMP_PAGE_SIZE) abort();
            sum += page[TEMP_PAGE_SIZE - 1];
        }
        benchmark::DoNotOptimize(sum);
        close(fd);
        unlink(name.c_str());
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * 2 * kBytes));
}
BENCHMARK(BM_PwritePreadBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpillStream(benchmark::State& state) {
    std::vector<uint8_t> piece(kPiece, 0x5A);
    // The pool outlives the streams and serves all iterations, so setting it up is not timed; each
    // stream is created and destroyed inside the loop.
    ChunkPool pool;
    if (!pool.init(0)) abort();
    for (auto _ : state) {
        MemSpillStream stream;
        stream.init(&pool);
        for (size_t done = 0; done < kBytes; done += kPiece) {
            if (stream.write(piece.data(), kPiece) != 1) abort();
        }
        // Reading goes on until a call returns 0, and the total is then compared, so lost or extra
        // bytes abort the run. The bytes read land in piece, which the next iteration writes
        // again.
        size_t got = 0;
        while (size_t n = stream.read(piece.data(), kPiece)) got += n;
        if (got != kBytes) abort();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * 2 * kBytes));
}
BENCHMARK(BM_SpillStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainFileBaseline(benchmark::State& state) {
    const std::string name = folder() + "/plain";
    std::vector<uint8_t> piece(kPiece, 0x5A);
    for (auto _ : state) {
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        for (size_t done = 0; done < kBytes; done += kPiece) {
            if (write(fd, piece.data(), kPiece) != (ssize_t)kPiece) abort();
        }
        size_t got = 0;
        // Reads by offset because the writes left the file position at the end. An error returns
        // -1 and ends the loop as end of file does; the count check below then aborts.
        for (ssize_t n; (n = pread(fd, piece.data(), kPiece, (off_t)got)) > 0;) got += (size_t)n;
        if (got != kBytes) abort();
        close(fd);
        unlink(name.c_str());
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * 2 * kBytes));
}
BENCHMARK(BM_PlainFileBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Record streams ------------------------------------------------------------------------------------

constexpr size_t kLargestRecord = 5000;

// One buffer of 5,000 bytes serves all record sizes, so a record must not be longer than that.
// Byte i is the low 8 bits of i * 31 + 7: 7, 38, 69 and so on.
const uint8_t* record_source() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kLargestRecord);
        for (size_t i = 0; i < b.size(); ++i) b[i] = (uint8_t)(i * 31 + 7);
        return b;
    }();
    return bytes.data();
}

// The division drops the remainder: size 100 gives 2,684,354 records and 268,435,400 bytes, size
// 5,000 gives 53,687 records and 268,435,000. Totals are therefore worked out as records times
// size, not as kBytes.
size_t records_for(size_t record) { return kBytes / record; }

void append_records(TempStream* stream, size_t record) {
    const uint8_t* source = record_source();
    for (size_t i = 0, n = records_for(record); i < n; ++i) {
        if (stream->beginRecord(1, (uint32_t)i, 0) != 1 || stream->appendBytes(source, (uint32_t)record) != 1) abort();
    }
}

// A consumer that takes each piece as the log translator does: copied out.
struct Sink {
    // take_piece copies without a length check, so a replayed piece must fit in one page.
    uint8_t scratch[TEMP_PAGE_SIZE];
    uint64_t bytes = 0;
};

int take_piece(void* context, void*, TempRecordInfo* record) {
    auto* sink = static_cast<Sink*>(context);
    memcpy(sink->scratch, record->data, record->length);
    sink->bytes += record->length;
    // Returns the piece's full length; the running total is what BM_StreamReplay checks after each
    // pass.
    return (int)record->length;
}

void open_store(TempStore* store, bool reverse) {
    *store = TempStore{};
    // The replay direction is fixed here, before the first record is appended. BM_StreamReplay
    // passes the same arguments to replay() for both directions and relies on this setting.
    if (store->open(nullptr, nullptr, nullptr, nullptr, fatal, nullptr, 0, 0, reverse ? 1 : 0, 0, nullptr) != 1) abort();
}

void BM_StreamAppend(benchmark::State& state) {
    const size_t record = (size_t)state.range(0);
    for (auto _ : state) {
        TempStore store;
        open_store(&store, false);
        TempStream* stream = store.createStream(TEMP_POOL_STREAMS);
        append_records(stream, record);
        // Writes out the page still being filled, so the cost of the final records is inside the
        // measurement. Opening and closing the store are timed as well.
        if (stream->flushPage() != 1) abort();
        TempStream::destroy(stream);
        store.close();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * records_for(record) * record));
}
BENCHMARK(BM_StreamAppend)->Arg(100)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: record size, reverse (1) or forward (0).
void BM_StreamReplay(benchmark::State& state) {
    const size_t record = (size_t)state.range(0);
    TempStore store;
    open_store(&store, state.range(1) != 0);
    TempStream* stream = store.createStream(TEMP_POOL_STREAMS);
    // The stream is filled once, outside the loop, and each iteration replays the same records, so
    // appending is not part of the figure.
    append_records(stream, record);
    Sink sink;
    for (auto _ : state) {
        sink.bytes = 0;
        if (stream->replay(0, 0, 0, take_piece, &sink, nullptr) != 1) abort();
        // Checks that a pass delivered every byte once, for example 268,435,400 for records of
        // 100.
        if (sink.bytes != records_for(record) * record) abort();
    }
    TempStream::destroy(stream);
    store.close();
    state.SetBytesProcessed((int64_t)(state.iterations() * records_for(record) * record));
}
BENCHMARK(BM_StreamReplay)
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MemoryCopyBaseline(benchmark::State& state) {
    const size_t record = (size_t)state.range(0);
    // The vector is zero-filled before timing, so its memory has already been touched when the
    // loop starts. The copies stay inside it, since records times size never exceeds kBytes.
    std::vector<uint8_t> memory(kBytes);
    const uint8_t* source = record_source();
    for (auto _ : state) {
        uint8_t* to = memory.data();
        for (size_t i = 0, n = records_for(record); i < n; ++i, to += record) memcpy(to, source, record);
        // Together with ClobberMemory this stops the compiler from discarding copies that nothing
        // reads.
        benchmark::DoNotOptimize(memory.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * records_for(record) * record));
}
BENCHMARK(BM_MemoryCopyBaseline)->Arg(100)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileWriteBaseline(benchmark::State& state) {
    const size_t record = (size_t)state.range(0);
    const std::string name = folder() + "/records";
    const uint8_t* source = record_source();
    for (auto _ : state) {
        FILE* file = fopen(name.c_str(), "w+");
        if (file == nullptr) abort();
        for (size_t i = 0, n = records_for(record); i < n; ++i) {
            if (fwrite(source, 1, record, file) != record) abort();
        }
        // Hands stdio's remaining buffer to the system and catches a late write error, as the
        // counterpart of flushPage in BM_StreamAppend.
        if (fflush(file) != 0) abort();
        fclose(file);
        unlink(name.c_str());
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * records_for(record) * record));
}
BENCHMARK(BM_FileWriteBaseline)->Arg(100)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Each string must match a registered name with its arguments and the real_time suffix. For
// replays the first number is the record size and the second the direction, 1 being newest first.
ZRV_BENCH_RATIO(chain, "BM_StoreChain/real_time", "BM_PwritePreadBaseline/real_time");
ZRV_BENCH_RATIO(spill, "BM_SpillStream/real_time", "BM_PlainFileBaseline/real_time");
// Each record stream figure beside both baselines of its record size.
ZRV_BENCH_RATIO(append100_memory, "BM_StreamAppend/100/real_time", "BM_MemoryCopyBaseline/100/real_time");
ZRV_BENCH_RATIO(append100_file, "BM_StreamAppend/100/real_time", "BM_FileWriteBaseline/100/real_time");
ZRV_BENCH_RATIO(append5000_memory, "BM_StreamAppend/5000/real_time", "BM_MemoryCopyBaseline/5000/real_time");
ZRV_BENCH_RATIO(append5000_file, "BM_StreamAppend/5000/real_time", "BM_FileWriteBaseline/5000/real_time");
// Replays only read, yet they are set against the same copy and file-write baselines as appends.
ZRV_BENCH_RATIO(forward100_memory, "BM_StreamReplay/100/0/real_time", "BM_MemoryCopyBaseline/100/real_time");
ZRV_BENCH_RATIO(forward100_file, "BM_StreamReplay/100/0/real_time", "BM_FileWriteBaseline/100/real_time");
ZRV_BENCH_RATIO(reverse100_memory, "BM_StreamReplay/100/1/real_time", "BM_MemoryCopyBaseline/100/real_time");
ZRV_BENCH_RATIO(reverse100_file, "BM_StreamReplay/100/1/real_time", "BM_FileWriteBaseline/100/real_time");
ZRV_BENCH_RATIO(forward5000_memory, "BM_StreamReplay/5000/0/real_time", "BM_MemoryCopyBaseline/5000/real_time");
ZRV_BENCH_RATIO(forward5000_file, "BM_StreamReplay/5000/0/real_time", "BM_FileWriteBaseline/5000/real_time");
ZRV_BENCH_RATIO(reverse5000_memory, "BM_StreamReplay/5000/1/real_time", "BM_MemoryCopyBaseline/5000/real_time");
ZRV_BENCH_RATIO(reverse5000_file, "BM_StreamReplay/5000/1/real_time", "BM_FileWriteBaseline/5000/real_time");
ZRV_BENCH_MAIN()

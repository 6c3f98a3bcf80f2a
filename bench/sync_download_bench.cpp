// The download read through the input streams: 1 M rows of about 256 bytes
// (integers, a text, a double, a time stamp, a binary, a nullable column),
// about 256 MiB written by syncserv's own download writer and sent through
// the stand-in libqormsock9.so, decoded in place row by row through the
// direct stream and through the buffered stream (its default 1 MiB of
// memory, the rest in its temporary file), beside the same bytes read
// through the library without decoding, in the same run. The ratios are
// the decoding streams' times to the plain read's (target at most 4); the
// CPU column shows the decoding's own cost, which the server's sending
// hides in the times. A new connection carries each download.
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "tests/support/sync_server_process.h"
#include "tests/support/test_util.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_download_stream.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_stream.h"

namespace {

constexpr int64_t kRows = 1 << 20;
constexpr int kIterations = 1;
constexpr uint16_t kBitBytes = 1;  // three signs and a NULL bit

int quiet(const char*) { return 0; }

// About 256 MiB: 1 M rows of about 256 bytes, written by syncserv's own
// download writer when it starts.
std::string Script() {
    const std::string text(120, 't');
    return "header 29000000.0\n"
           "table t 2 / 20 8 5 13 11 2?\n"
           "repeat " + std::to_string(kRows) + " upsert {i} | {i}000 | '" + text +
           "' | 1.{i} | ts:29000000.{i} | fill:100:b1 | {i}\n"
           "end\n"
           "trailer 29000001.0\n"
           "end\n";
}

struct Rig {
    testing_util::TempDir dir;
    std::unique_ptr<syncserv::SyncServer> server;
    size_t bytes = 0;  // the download's, as the plain read found them
    Rig() {
        const std::string path = dir.file("download");
        std::ofstream(path) << Script();
        syncserv::Options o;
        o.capture = false;
        o.extra = {"-download", path};
        server = std::make_unique<syncserv::SyncServer>(o);
    }
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

// One connection with the client's message sent.
struct Connection {
    SyncParms block{};
    SyncContext context{};
    SyncStreamConnection stream{};
    bool ok = false;
    explicit Connection(const syncserv::SyncServer& server) {
        block.version = 9022;
        block.connection_flags = SYNC_CONN_USE_STREAM;
        block.error_callback = block.message_callback = block.warning_callback = block.stream_error_callback = quiet;
        context.error_callback = context.message_callback = context.warning_callback = quiet;
        InitSyncStreamConnection(&stream, &block, 0);
        context.stream = &stream;
        const std::string keyword = "dll=" + syncserv::library_dir() + "/libqormsock9.so";
        const std::string address = server.address();
        int reported = 0;
        ok = OpenSyncStream(nullptr, &context, keyword.c_str(), address.c_str(), &reported) &&
             SyncStreamWrite(&context, "x", 1) && SyncStreamEndWrite(&context);
    }
    ~Connection() {
        CloseSyncConnection(&context);
        ReleaseSyncStreamConnection(&stream);
    }
    SyncStreamReadBytesFn read() const { return stream.table->entries.ReadBytes; }
    void* connection() const { return stream.connection; }
};

// The header, every row decoded in place, the trailer: the row count, -1
// when the stream failed.
int64_t DecodeAll(RPInputSyncStream* s) {
    uint8_t stamp_bytes[8];
    if (s->readTag() != SYNC_TAG_DOWNLOAD_HEADER || s->readBytes(stamp_bytes, 8) != 8 ||
        s->readTag() != SYNC_TAG_TABLES) {
        return -1;
    }
    s->setBitVectorSize(kBitBytes);
    char text[128];
    uint8_t binary[128];
    int64_t rows = 0;
    for (;;) {
        const int tag = s->readTag();
        if (tag == SYNC_TAG_END) break;
        if (tag != SYNC_TAG_UPSERT_ROW || !s->beginRow(false)) return -1;
        int32_t i32;
        int64_t i64;
        double d;
        ut_dt_stamp stamp;
        uint32_t length;
        bool sound = s->getInt32(&i32) && s->getInt64(&i64) && s->getString(text, sizeof text, &length) &&
                     s->getDouble(&d) && s->getTimestamp(&stamp) && s->getBinary(binary, sizeof binary, &length);
        s->getInt32Null(&i32);
        s->endRow();
        if (!sound || s->failed()) return -1;
        ++rows;
    }
    if (s->readTag() != SYNC_TAG_LAST_DOWNLOAD || s->readBytes(stamp_bytes, 8) != 8 ||
        s->readTag() != SYNC_TAG_END) {
        return -1;
    }
    return rows;
}

void Report(benchmark::State& state, int64_t rows) {
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)TheRig().bytes);
    state.counters["rows/s"] = benchmark::Counter((double)rows, benchmark::Counter::kIsRate);
}

void BM_LibraryReadOnly(benchmark::State& state) {
    Rig& rig = TheRig();
    if (!rig.server->started()) return state.SkipWithError("no syncserv");
    std::vector<uint8_t> buffer(0x7FFF);
    for (auto _ : state) {
        Connection c(*rig.server);
        if (!c.ok) return state.SkipWithError("no connection");
        size_t got = 0;
        for (;;) {
            const uint16_t n = c.read()(c.connection(), buffer.data(), (uint16_t)buffer.size());
            if (n == 0xFFFF) return state.SkipWithError("read failed");
            got += n;
            if (n < buffer.size()) break;
        }
        if (got < (size_t)kRows * 200) return state.SkipWithError("short download");
        rig.bytes = got;
    }
    Report(state, (int64_t)state.iterations() * kRows);
}

template <bool kBuffered>
void BM_Decode(benchmark::State& state) {
    Rig& rig = TheRig();
    if (!rig.server->started()) return state.SkipWithError("no syncserv");
    int64_t rows = 0;
    for (auto _ : state) {
        Connection c(*rig.server);
        if (!c.ok) return state.SkipWithError("no connection");
        std::unique_ptr<RPInputSyncStream> s;
        if (kBuffered) s = std::make_unique<BufferedSyncStream>(c.read(), c.connection(), 0, 0, 0, 0);
        else s = std::make_unique<DirectReadSyncStream>(c.read(), c.connection(), 0);
        if (s->open(quiet, quiet) != 0) return state.SkipWithError("open failed");
        const int64_t n = DecodeAll(s.get());
        if (n != kRows) return state.SkipWithError("decode failed");
        rows += n;
    }
    Report(state, rows);
}

void BM_DirectDecode(benchmark::State& state) { BM_Decode<false>(state); }
void BM_BufferedDecode(benchmark::State& state) { BM_Decode<true>(state); }

}  // namespace

BENCHMARK(BM_LibraryReadOnly)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectDecode)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferedDecode)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
ZRV_BENCH_RATIO(sync_download_direct, "BM_DirectDecode/iterations:1/real_time",
                "BM_LibraryReadOnly/iterations:1/real_time");
ZRV_BENCH_RATIO(sync_download_buffered, "BM_BufferedDecode/iterations:1/real_time",
                "BM_LibraryReadOnly/iterations:1/real_time");
ZRV_BENCH_MAIN()

// The download read through the input streams: rows of about 256 bytes
// (integers, a text, a double, a time stamp, a binary, a nullable column)
// sent by a real syncserv through the stand-in libqormsock9.so, decoded in
// place row by row through the direct stream and through the buffered
// stream (its default 1 MiB of memory, the rest in its temporary file),
// beside the same bytes read through the library without decoding, in the
// same run. The ratios are the decoding streams' times to the plain read's
// (target at most 4). A new connection carries each download.
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "tests/support/sync_server_process.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_download_stream.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_stream.h"

namespace {

// 64 MiB of rows: syncserv holds the script's bytes, and the bytes go into
// the script as hex, so the whole 256 MiB would cost a gigabyte of text.
constexpr int kBlockRows = 4096;
constexpr int kBlocks = 64;
constexpr int kIterations = 3;
constexpr uint16_t kBitBytes = 1;  // the nullable column's bit and 3 signs

int quiet(const char*) { return 0; }

std::vector<uint8_t> Block() {
    std::vector<uint8_t> out;
    const std::string text(110, 't');
    const std::vector<uint8_t> binary(100, 0xB1);
    std::vector<uint8_t> image(400);
    for (int i = 0; i < kBlockRows; ++i) {
        out.push_back(SYNC_TAG_UPSERT_ROW);
        RowWriter w;
        w.start(image.data(), kBitBytes, true, nullptr, image.size());
        w.putInt32(i);
        w.putInt64((int64_t)i * 1000003);
        w.putString(text.data(), text.size() - (size_t)(i % 7));
        w.putDouble(i / 3.0);
        w.putTimestamp(ut_dt_stamp{(uint32_t)(1000000 + i), (uint32_t)i});
        w.putBinary(binary.data(), binary.size() - (size_t)(i % 5));
        w.putInt32N(i % 3 == 0, i);
        out.insert(out.end(), image.begin(), image.begin() + w.length());
    }
    return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s(bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        s[2 * i] = digits[bytes[i] >> 4];
        s[2 * i + 1] = digits[bytes[i] & 15];
    }
    return s;
}

struct Rig {
    std::unique_ptr<syncserv::SyncServer> server;
    size_t bytes = 0;
    Rig() {
        const std::vector<uint8_t> block = Block();
        const std::string line = "data " + Hex(block) + "\n";
        syncserv::Options o;
        o.capture = false;
        o.script.reserve(line.size() * kBlocks + 64);
        o.script = "wait\n";
        for (int b = 0; b < kBlocks; ++b) o.script += line;
        o.script += "data 00\nend\n";
        bytes = block.size() * kBlocks + 1;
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

// Every row, decoded in place: the row count, -1 when the stream failed.
int64_t DecodeAll(RPInputSyncStream* s) {
    s->setBitVectorSize(kBitBytes);
    char text[128];
    uint8_t binary[128];
    int64_t rows = 0;
    for (;;) {
        const int tag = s->readTag();
        if (tag == SYNC_TAG_END) return rows;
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
        if (got != rig.bytes) return state.SkipWithError("short download");
    }
    Report(state, (int64_t)state.iterations() * kBlockRows * kBlocks);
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
        if (n != (int64_t)kBlockRows * kBlocks) return state.SkipWithError("decode failed");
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
ZRV_BENCH_RATIO(sync_download_direct, "BM_DirectDecode/iterations:3/real_time",
                "BM_LibraryReadOnly/iterations:3/real_time");
ZRV_BENCH_RATIO(sync_download_buffered, "BM_BufferedDecode/iterations:3/real_time",
                "BM_LibraryReadOnly/iterations:3/real_time");
ZRV_BENCH_MAIN()

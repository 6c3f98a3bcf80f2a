// The synchronisation client's upload through its stream library: 256 MiB
// written with SyncStreamWrite (61440-byte chunks through the stand-in
// libqormsock9.so) to a real syncserv, ended and answered with one byte,
// beside the same bytes in the same chunks over a raw loopback TCP socket
// to a reading thread that answers the same way, in the same run. The
// ratio is the stream's time to the raw socket's (target at most 2).
#include <thread>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/bench_raw_socket.h"
#include "tests/support/sync_server_process.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_stream.h"

namespace {

constexpr size_t kUpload = size_t{256} << 20;
constexpr size_t kCall = size_t{1} << 20;  // bytes per SyncStreamWrite call
constexpr int kIterations = 3;

int quiet(const char*) { return 0; }

void BM_SyncStreamUpload(benchmark::State& state) {
    syncserv::Options o;
    o.capture = false;
    for (int i = 0; i < kIterations + 2; ++i) o.script += "wait\ndata 01\nend\n";
    syncserv::SyncServer server(o);
    if (!server.started()) {
        state.SkipWithError("no syncserv");
        return;
    }
    SyncParms block{};
    block.version = 9022;
    block.connection_flags = SYNC_CONN_USE_STREAM;
    block.error_callback = block.message_callback = block.warning_callback = block.stream_error_callback = quiet;
    SyncContext context{};
    context.error_callback = context.message_callback = context.warning_callback = quiet;
    SyncStreamConnection stream;
    InitSyncStreamConnection(&stream, &block, 0);
    context.stream = &stream;
    const std::string keyword = "dll=" + syncserv::library_dir() + "/libqormsock9.so";
    const std::string address = server.address();
    int reported = 0;
    if (!OpenSyncStream(nullptr, &context, keyword.c_str(), address.c_str(), &reported)) {
        state.SkipWithError("no connection");
        ReleaseSyncStreamConnection(&stream);
        return;
    }
    std::vector<uint8_t> buffer(kCall);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 31);
    for (auto _ : state) {
        for (size_t done = 0; done < kUpload; done += kCall) {
            if (!SyncStreamWrite(&context, buffer.data(), kCall)) {
                state.SkipWithError("write failed");
                break;
            }
        }
        uint8_t answer = 0;
        if (!SyncStreamEndWrite(&context) || !SyncStreamReadExact(&context, &answer, 1) ||
            !SyncStreamEndRead(&context)) {
            state.SkipWithError("no answer");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUpload));
    CloseSyncConnection(&context);
    ReleaseSyncStreamConnection(&stream);
}

void BM_RawSocketUpload(benchmark::State& state) {
    benchrig::RawPair pair;
    if (!pair.ok()) {
        state.SkipWithError("no socket pair");
        return;
    }
    benchrig::AnsweringReader reader(pair.server, kUpload);
    std::vector<uint8_t> buffer(kCall);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 31);
    for (auto _ : state) {
        for (size_t done = 0; done < kUpload; done += kCall) {
            if (!benchrig::write_pieces(pair.client, buffer.data(), kCall, SYNC_STREAM_CHUNK)) {
                state.SkipWithError("write failed");
                break;
            }
        }
        uint8_t answer = 0;
        if (!benchrig::read_all(pair.client, &answer, 1)) {
            state.SkipWithError("no answer");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUpload));
    shutdown(pair.client, SHUT_WR);
}

}  // namespace

BENCHMARK(BM_RawSocketUpload)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncStreamUpload)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
ZRV_BENCH_RATIO(sync_stream_upload, "BM_SyncStreamUpload/iterations:3/real_time",
                "BM_RawSocketUpload/iterations:3/real_time");
ZRV_BENCH_MAIN()

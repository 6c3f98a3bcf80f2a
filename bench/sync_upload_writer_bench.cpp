// The upload writer from filled table streams to a real syncserv: 1 M rows
// in 10 tables of mixed types, one row in a hundred with a 64 KiB long
// value, written as one upload through the stand-in stream library and
// answered with one byte; beside it the same upload's bytes (written once
// to a file by the same writer) over a raw loopback socket to a reading
// thread that answers the same way, in the same run. Rows per second are
// reported; the ratio is the writer's time to the raw socket's (target at
// most 10).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/bench_raw_socket.h"
#include "tests/support/sync_server_process.h"
#include "tests/vostras/sync/rows/row_values.h"
#include "vostras/sorted_id_table.h"
#include "vostras/sync/sync_blob_mgr.h"
#include "vostras/sync/sync_stream.h"
#include "vostras/sync/sync_upload_writer.h"
#include "vostras/sync/upload_row_store.h"
#include "vostras/temp_store.h"
#include "vostras/tool_common.h"
#include "vostras/tools_start.h"

namespace {

using sync_rows_test::encode_row;
using sync_rows_test::RowCol;
using sync_rows_test::RowVal;

// Measures the upload writer by running it over a shared set of filled record streams and setting
// its wall time beside a plain socket's. filled() builds the streams once, on first use, and both
// benchmarks take them from there, so they carry the same rows. plan_of() describes those tables
// to the writer, and Run supplies the context, either with a stream connection or with a bare file
// descriptor. The socket side first has the writer put the upload in a file, reads it into memory,
// and only then starts timing.
constexpr uint32_t kTables = 10;
constexpr uint32_t kRowsDefault = 1000000;
constexpr uint32_t kLongEvery = 100;
constexpr uint32_t kLongBytes = 64 * 1024;
constexpr int kIterations = 3;

int quiet(const char*) { return 0; }
void fatal(int code) {
    fprintf(stderr, "temporary store failed: %d\n", code);
    abort();
}

uint32_t row_count() {
    // An unset variable, or text that atoi turns into zero or a negative number, gives the
    // default: "5000" means 5,000 rows, "abc" means 1,000,000.
    const char* v = getenv("ZRV_UPLOAD_BENCH_ROWS");
    return v != nullptr && atoi(v) > 0 ? (uint32_t)atoi(v) : kRowsDefault;
}

// encode_row lays out the row image from this list while the writer reads it through kSchema, so
// both must keep the same six columns in the same order, which is also the order of v[0] to v[5]
// in fill().
const std::vector<RowCol> kColumns = {{COLUMN_DOMAIN_INTEGER, false},  {COLUMN_DOMAIN_BIGINT, true},
                                      {COLUMN_DOMAIN_VARCHAR, true},   {COLUMN_DOMAIN_DOUBLE, true},
                                      {COLUMN_DOMAIN_TIMESTAMP, true}, {COLUMN_DOMAIN_LONG_VARCHAR, true}};
UploadColumn kSchema[] = {{"id", COLUMN_DOMAIN_INTEGER, false, true, 0, 0},
                          {"big", COLUMN_DOMAIN_BIGINT, true, false, 0, 0},
                          {"name", COLUMN_DOMAIN_VARCHAR, true, false, 60, 0},
                          {"ratio", COLUMN_DOMAIN_DOUBLE, true, false, 0, 0},
                          {"at", COLUMN_DOMAIN_TIMESTAMP, true, false, 0, 0},
                          {"notes", COLUMN_DOMAIN_LONG_VARCHAR, true, false, 0, 0}};

// The run's temporary store with one table set of 10 filled streams.
struct Filled {
    TempStore store{};
    SyncBlobMgr* blobs = nullptr;
    SortedIdTable streams;
    std::vector<TempStream*> list;
    UploadTableSet set;
    std::vector<std::string> names;
    std::vector<UploadTable> tables;
    std::vector<uint32_t> ids;
    uint32_t rows = 0;

    bool fill(uint32_t count) {
        if (store.open(ToolMessages(), quiet, quiet, quiet, fatal, nullptr, 0, 0, 0, size_t{64} << 20, nullptr) != 1)
            return false;
        blobs = SyncBlobMgrLite::create(store.pages);
        if (blobs == nullptr || !streams.init(fatal)) return false;
        set.streams = &streams;
        // Sized before the loop because tables keeps c_str() pointers into these strings; growing
        // the vector later could move them and leave the pointers dangling.
        names.resize(kTables);
        for (uint32_t t = 0; t < kTables; ++t) {
            TempStream* s = store.createStream(TEMP_POOL_STREAMS);
            // Table ids run from 1 to 10 and are pushed to ids in the same order as tables, so
            // position t in each describes the same stream.
            if (s == nullptr || !streams.insert(t + 1, s)) return false;
            list.push_back(s);
            names[t] = "t" + std::to_string(t);
            tables.push_back(UploadTable{names[t].c_str(), nullptr, kSchema, 6});
            ids.push_back(t + 1);
        }
        const std::string long_value(kLongBytes, 'v');
        std::string record;
        for (uint32_t r = 0; r < count; ++r) {
            std::vector<RowVal> v(6);
            v[0].i = (int32_t)r;
            // Widened before multiplying, since the product outgrows 32 bits: row 999,999 gives
            // 1,000,001,999,997.
            v[1].i = (int64_t)r * 1000003;
            v[2].bytes = "name of row " + std::to_string(r);
            v[3].raw64 = 0x3FF0000000000000ull + r;
            v[4].stamp.minute = 1000000 + r;
            // The remainder keeps the value under 60,000,000, the number of microseconds in a
            // minute.
            v[4].stamp.microseconds = r % 60000000;
            const bool with_long = r % kLongEvery == 0;
            v[5].null = !with_long;
            v[5].ref = 1;
            const std::vector<uint8_t> image = encode_row(kColumns, v, true);
            uint8_t position[SYNC_BLOB_POSITION_BYTES] = {};
            // The long value goes to the blob manager, and the record carries just the position
            // that endBlob returns. Rows without one leave notes null and append no position.
            if (with_long) {
                blobs->beginBlob();
                blobs->appendBytes(long_value.data(), kLongBytes);
                uint32_t length = 0;
                SyncBlobPositionStore(position, blobs->endBlob(&length));
            }
            // Both offsets include the part header: image_end is where the row image stops, end is
            // where the blob position stops. They are equal when the row has no long value.
            const uint32_t image_end = UPLOAD_PART_HEADER + (uint32_t)image.size();
            const uint32_t end = image_end + (with_long ? SYNC_BLOB_POSITION_BYTES : 0);
            const uint32_t head[3] = {UPLOAD_CODE_INSERT, image_end, end};
            // Rows are dealt out in turn, 100,000 to a table by default. As 100 is a multiple of
            // 10, the rows with long values (0, 100, 200 and so on) all fall in the first table.
            TempStream* s = list[r % kTables];
            if (s->beginRecord(UPLOAD_RECORD_TYPE, UPLOAD_RECORD_VALUE, end) != 1 ||
                s->appendBytes(head, sizeof head) != 1 || s->appendBytes(image.data(), (uint32_t)image.size()) != 1 ||
                (with_long && s->appendBytes(position, sizeof position) != 1)) {
                return false;
            }
        }
        rows = count;
        return true;
    }
    ~Filled() {
        // Streams and blob manager go before the store is closed, because both were made from it.
        for (TempStream* s : list) (void)TempStream::discard(s);
        delete blobs;
        store.close();
    }
};

// The plan borrows pointers into f's vectors and to one static publication, so f must outlive it
// and its vectors must not grow meanwhile.
UploadPlan plan_of(Filled& f) {
    UploadPlan p;
    p.header.flags1 = UPLOAD_F1_ALWAYS | UPLOAD_F1_NOT_DOWNLOAD_ONLY;
    p.header.flags2 = UPLOAD_F2_ALWAYS;
    p.header.charset_id = 2;
    p.header.user = "u1";
    p.header.run_id = 1;
    p.header.precision = 6;
    static UploadPublication publication{"pub1", true, 5, 0, {}};
    p.publications = &publication;
    p.publication_count = 1;
    p.tables = f.tables.data();
    p.table_ids = f.ids.data();
    p.table_count = kTables;
    p.end_offset = 1;
    return p;
}

// Holds pointers to its own members, so it must stay where it was built. The parameter block is
// filled in before InitSyncStreamConnection receives it.
struct Run {
    SyncParms block{};
    SyncContext context{};
    SyncStreamConnection stream{};
    explicit Run(Filled& f, bool use_stream) {
        block.version = 9022;
        block.connection_flags = use_stream ? SYNC_CONN_USE_STREAM : 0;
        block.error_callback = block.message_callback = block.warning_callback = block.stream_error_callback = quiet;
        context.error_callback = context.message_callback = context.warning_callback = quiet;
        context.blobs = f.blobs;
        context.current_set = &f.set;
        context.table_sets = &f.set;
        InitSyncStreamConnection(&stream, &block, 0);
        context.stream = &stream;
    }
    ~Run() {
        ut_free(context.piece_data);
        ReleaseSyncStreamConnection(&stream);
    }
};

Filled& filled() {
    // The set is built on the first call and kept until the process ends. Both benchmarks call
    // this ahead of their timed loops, so filling is not measured.
    static Filled* f = [] {
        auto* made = new Filled;
        if (!made->fill(row_count())) {
            fprintf(stderr, "could not fill the upload streams\n");
            abort();
        }
        return made;
    }();
    return *f;
}

void BM_UploadWriterToSyncserv(benchmark::State& state) {
    Filled& f = filled();
    syncserv::Options o;
    o.capture = false;
    // Each upload uses up one wait, one answer byte and one end. Five rounds are scripted for
    // three iterations, so the script must grow with kIterations.
    for (int i = 0; i < kIterations + 2; ++i) o.script += "wait\ndata 01\nend\n";
    syncserv::SyncServer server(o);
    if (!server.started()) {
        state.SkipWithError("no syncserv");
        return;
    }
    Run run(f, true);
    const std::string keyword = "dll=" + syncserv::library_dir() + "/libqormsock9.so";
    const std::string address = server.address();
    int reported = 0;
    if (!OpenSyncStream(nullptr, &run.context, keyword.c_str(), address.c_str(), &reported)) {
        state.SkipWithError("no connection");
        return;
    }
    const UploadPlan plan = plan_of(f);
    for (auto _ : state) {
        UploadRun rows;
        bool lost = false;
        uint8_t answer = 0;
        // The steps depend on each other in this order. Waiting for the answer byte keeps the
        // server's reading of the upload inside the measured time; the byte's value is not looked
        // at.
        if (WriteUploadSections(&run.context, plan, &rows, &lost) != 1 ||
            !SyncStreamReadExact(&run.context, &answer, 1) || !SyncStreamEndRead(&run.context)) {
            state.SkipWithError("upload failed");
            break;
        }
    }
    // A rate counter is divided by the elapsed time: 3 iterations of 1,000,000 rows in 6 seconds
    // show as 500,000 per second.
    state.counters["rows_per_s"] =
        benchmark::Counter((double)f.rows * (double)state.iterations(), benchmark::Counter::kIsRate);
    CloseSyncConnection(&run.context);
}

// The upload's bytes as the writer makes them, written once to a file.
std::vector<uint8_t> upload_bytes(Filled& f) {
    char path[] = "/tmp/zrv_upload_benchXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    // The name goes at once, but the open descriptor keeps the file alive until close(), so no
    // early return can leave it behind.
    unlink(path);
    Run run(f, false);
    run.stream.upload_fd = fd;
    UploadRun rows;
    bool lost = false;
    std::vector<uint8_t> bytes;
    if (WriteUploadSections(&run.context, plan_of(f), &rows, &lost) == 1) {
        // Seeking to the end yields the size, and pread then reads from offset 0 whatever the file
        // position. A short read empties the vector, which the caller reports as no upload bytes.
        const off_t size = lseek(fd, 0, SEEK_END);
        bytes.resize((size_t)size);
        if (pread(fd, bytes.data(), bytes.size(), 0) != (ssize_t)bytes.size()) bytes.clear();
    }
    // run is destroyed after close(fd), so the stream drops the number first and does not carry a
    // closed descriptor into its release.
    run.stream.upload_fd = -1;
    close(fd);
    return bytes;
}

void BM_RawSocketSameBytes(benchmark::State& state) {
    Filled& f = filled();
    const std::vector<uint8_t> bytes = upload_bytes(f);
    if (bytes.empty()) {
        state.SkipWithError("no upload bytes");
        return;
    }
    benchrig::RawPair pair;
    if (!pair.ok()) {
        state.SkipWithError("no socket pair");
        return;
    }
    const size_t total = bytes.size();
    // Declared after pair so that it is destroyed first, while the sockets still exist.
    benchrig::AnsweringReader reader(pair.server, total);
    for (auto _ : state) {
        if (!benchrig::write_pieces(pair.client, bytes.data(), total, SYNC_STREAM_CHUNK)) {
            state.SkipWithError("write failed");
            break;
        }
        uint8_t answer = 0;
        if (!benchrig::read_all(pair.client, &answer, 1)) {
            state.SkipWithError("no answer");
            break;
        }
    }
    state.counters["rows_per_s"] =
        benchmark::Counter((double)f.rows * (double)state.iterations(), benchmark::Counter::kIsRate);
    // Ends the client's sending side, so a reader waiting for more data sees end of stream.
    shutdown(pair.client, SHUT_WR);
}

}  // namespace

BENCHMARK(BM_RawSocketSameBytes)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadWriterToSyncserv)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
// These strings must equal the registered names, including the iteration count: changing
// kIterations means changing the 3 here too.
ZRV_BENCH_RATIO(sync_upload_writer, "BM_UploadWriterToSyncserv/iterations:3/real_time",
                "BM_RawSocketSameBytes/iterations:3/real_time");
ZRV_BENCH_MAIN()

// Rows uploaded per second by a whole synchronisation: 1 M row changes
// (ZRV_SYNC_ROWS changes it) in 10 tables, written through a real fenro9
// (so they are in its online log) before the timing starts, then one
// upload-only DBSynchronizeLog that scans them from the log, merges them,
// uploads them through the stand-in stream library and waits while
// syncserv applies them to its consolidated SQLite file and acknowledges.
// Beside it, in the same run: the log scanner with a handler that does
// nothing over the same log file, and the upload's bytes (as syncserv
// counted them) over a raw loopback socket. The ratio printed is the null
// scan's time to the synchronisation's: the synchronisation's share of the
// scan's ops per second over the same log (target at least 0.1); a second
// ratio is of the CPU all processes spent per row (the client, fenro9 and
// syncserv for the synchronisation), steadier on a busy machine.
// Then the client's side alone: the same synchronisation against a syncserv
// that accepts the upload without applying it (the stand-in's SQLite work
// is no part of the system), beside the null handler reading the same log
// through fenro9 as a running database's log is read, page by page: the
// floor the Parts leave the synchronisation's reading.
// ZRV_SYNC_MEMORY sets the client's Memory option (its store's cache; the
// default is 1 MiB).
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_sync_rig.h"
#include "bench/bench_ratio.h"
#include "bench/bench_raw_socket.h"
#include "tamso9.h"
#include "tests/support/replication_setup.h"
#include "tests/support/sync_server_process.h"
#include "utils/ut_minutes.h"
#include "vostra9.h"
#include "vostras/logscan/log_op_handler.h"
#include "vostras/logscan/log_scan.h"

namespace {

using benchrig::Server;

constexpr int kTables = 10;
constexpr int kBatch = 1000;

using benchrig::child_named;
using benchrig::go_on;
using benchrig::loud;
using benchrig::quiet;

int64_t row_count() { return benchrig::sync_row_count(); }

std::string table(int t) { return "t" + std::to_string(t); }

struct Rig : benchrig::SyncRateRig {
    std::string log_path;
    int64_t rows = 0;
    std::string start_offset;  // the subscription's progress before the rows
    std::unique_ptr<syncserv::SyncServer> accepting;  // takes uploads, applies nothing

    Rig() {
        if (!start("uprate", "up.db")) return;
        log_path = remote->dir() + "/up.log";
        ready = fill_remote() && start_consolidated() && start_accepting();
    }

    bool fill_remote() {
        SQLCA ca{};
        if (!connect(&ca)) return false;
        bool ok = setup(&ca) && insert_rows(&ca);
        done(&ca);
        return ok;
    }
    bool setup(SQLCA* ca) {
        replication_setup::ReplicationSetup r;
        for (int t = 0; t < kTables; ++t)
            r.statement("CREATE TABLE " + table(t) + " (id INT PRIMARY KEY, n INT, s VARCHAR(20))");
        r.publication(1, "p1");
        for (int t = 0; t < kTables; ++t) r.article(1, table(t));
        r.sync_row(1, 1, "site1");
        std::string error = r.run(ca);
        if (!error.empty()) {
            fail(error);
            return false;
        }
        // Subscribed now: the synchronisation scans from here.
        dbpp_execute_imm(ca, "UPDATE SYS.SYSSYNC SET progress = db_property('CurrentRedoPos')");
        dbpp_commit(ca, 0);
        if (ca->code < 0) {
            fail("progress not set");
            return false;
        }
        // The offset as text, read back for the rewinds.
        char text[32] = "";
        SQLDA* out = alloc_sqlda(1);
        out->count = 1;
        out->var[0].type = SQLDA_TEXT;
        out->var[0].length = sizeof text;
        out->var[0].data = text;
        int16_t statement = 0;
        dbpp_prepare(ca, nullptr, nullptr, &statement, "SELECT progress FROM SYS.SYSSYNC", nullptr, 0);
        if (ca->code == 0) dbpp_select(ca, nullptr, nullptr, &statement, nullptr, out);
        free_sqlda(out);
        start_offset = text;
        return (ca->code == 0 && !start_offset.empty()) || fail("progress not read");
    }
    // The subscription back where the rows begin, so that a synchronisation
    // uploads them all again.
    bool rewind() {
        SQLCA ca{};
        if (!connect(&ca)) return false;
        const std::string text = "UPDATE SYS.SYSSYNC SET progress = " + start_offset + ", log_sent = " + start_offset;
        dbpp_execute_imm(&ca, text.c_str());
        if (ca.code == 0) dbpp_commit(&ca, 0);
        const bool ok = ca.code == 0;
        done(&ca);
        return ok;
    }
    bool start_accepting() {
        syncserv::Options o;
        o.capture = false;
        // An upload time of now: the client stores it as the
        // subscription's last upload time.
        ut_dt_stamp now;
        ut_dt_stamp_now(&now);
        o.extra = {"-ack", "body=upload;generations=1;time=" + std::to_string(now.minute) + "." +
                               std::to_string(now.microseconds)};
        accepting = std::make_unique<syncserv::SyncServer>(o);
        return accepting->started() || fail("the accepting syncserv did not start");
    }
    // Row changes of every table in turn, a batch each, committed per
    // batch: inserts of new keys.
    bool insert_rows(SQLCA* ca) {
        const int64_t total = row_count();
        int16_t statements[kTables] = {};
        for (int t = 0; t < kTables; ++t) {
            const std::string text = "INSERT INTO " + table(t) + " VALUES (?, ?, ?)";
            dbpp_prepare(ca, nullptr, nullptr, &statements[t], text.c_str(), nullptr, 0);
            if (ca->code != 0) {
                fail("prepare failed");
                return false;
            }
        }
        SQLDA* sqlda = alloc_sqlda(kBatch * 3);
        std::vector<int32_t> ids(kBatch), ns(kBatch);
        std::vector<std::array<char, 21>> texts(kBatch);
        sqlda->count = static_cast<int16_t>(kBatch * 3);
        for (int i = 0; i < kBatch; ++i) {
            sqlda->var[3 * i].type = SQLDA_INT;
            sqlda->var[3 * i].length = 4;
            sqlda->var[3 * i].data = &ids[i];
            sqlda->var[3 * i + 1].type = SQLDA_INT;
            sqlda->var[3 * i + 1].length = 4;
            sqlda->var[3 * i + 1].data = &ns[i];
            sqlda->var[3 * i + 2].type = SQLDA_TEXT;
            sqlda->var[3 * i + 2].length = 21;
            sqlda->var[3 * i + 2].data = texts[i].data();
        }
        int32_t next[kTables] = {};
        bool ok = true;
        for (int64_t done = 0, b = 0; ok && done < total; ++b) {
            const int t = static_cast<int>(b % kTables);
            const int n = static_cast<int>(std::min<int64_t>(kBatch, total - done));
            for (int i = 0; i < n; ++i) {
                ids[i] = next[t]++;
                ns[i] = ids[i] * 7;
                snprintf(texts[i].data(), 21, "row %d", ids[i]);
            }
            dbpp_execute_array(ca, nullptr, nullptr, &statements[t], sqlda, nullptr, static_cast<uint32_t>(n));
            if (ca->code == 0) dbpp_commit(ca, 0);
            ok = ca->code == 0;
            done += n;
        }
        free_sqlda(sqlda);
        if (!ok) fail("insert failed: " + std::to_string(ca->code));
        rows = total;
        return ok;
    }
    bool start_consolidated() {
        const std::string path = files.file("consolidated.db");
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
        for (int t = 0; ok && t < kTables; ++t) {
            const std::string s = "CREATE TABLE " + table(t) + "(id INTEGER NOT NULL PRIMARY KEY, n INTEGER, s VARCHAR(20))";
            ok = sqlite3_exec(db, s.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        }
        sqlite3_close(db);
        if (!ok) return fail("no consolidated file");
        return start_syncserv(path);
    }
    // The upload's bytes as syncserv counted them on connection 1, 0 when
    // not yet seen.
    size_t upload_bytes() const {
        for (const std::string& e : sync_server->events()) {
            const std::string head = "end conn=1 msg=1 bytes=";
            if (e.compare(0, head.size(), head) == 0) return static_cast<size_t>(atoll(e.c_str() + head.size()));
        }
        return 0;
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

void BM_SyncUpload(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ready) return state.SkipWithError("no rig");
    std::string options = "CTP=TCPIP;ADR='" + r.sync_server->address() + "'";
    if (const char* memory = getenv("ZRV_SYNC_MEMORY")) options += std::string(";MEM=") + memory;
    const std::string connect = r.remote->tcp_string();
    const pid_t syncserv_pid = child_named("syncserv");
    const double remote_start = benchrig::server_cpu_ns(*r.remote);
    const double syncserv_start = benchrig::process_cpu_ns(syncserv_pid);
    const double own_start = benchrig::process_cpu_ns();
    for (auto _ : state) {
        SyncPublicationNode node{};
        SyncParms b = benchrig::SyncRateRig::parms(&node, connect, options, SYNC_MODE_UPLOAD_ONLY);
        b.upload_row_estimate = static_cast<uint32_t>(r.rows);
        const int result = DBSynchronizeLog(&b);
        if (result != 0) return state.SkipWithError("synchronisation failed");
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(r.rows * state.iterations()), benchmark::Counter::kIsRate);
    // Where the time goes: each process's CPU per row.
    const double rows = static_cast<double>(r.rows * state.iterations());
    const double remote = benchrig::server_cpu_ns(*r.remote) - remote_start;
    const double syncserv = benchrig::process_cpu_ns(syncserv_pid) - syncserv_start;
    const double own = benchrig::process_cpu_ns() - own_start;
    state.counters["fenro9_ns/row"] = remote / rows;
    state.counters["syncserv_ns/row"] = syncserv / rows;
    state.counters["client_ns/row"] = own / rows;
    // On a busy machine the processes' CPU is the steadier figure.
    state.counters["cpu_ns/row"] = (remote + syncserv + own) / rows;
    // After the figures: syncserv's event log is long.
    state.counters["upload_bytes"] = static_cast<double>(r.upload_bytes());
}

// The client's side alone (see the top).
void BM_SyncUploadNotApplied(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ready) return state.SkipWithError("no rig");
    const std::string options = "CTP=TCPIP;ADR='" + r.accepting->address() + "'";
    const std::string connect = r.remote->tcp_string();
    double remote = 0, own = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!r.rewind()) return state.SkipWithError("subscription not rewound");
        const double remote_start = benchrig::server_cpu_ns(*r.remote);
        const double own_start = benchrig::process_cpu_ns();
        state.ResumeTiming();
        SyncPublicationNode node{};
        SyncParms b = benchrig::SyncRateRig::parms(&node, connect, options, SYNC_MODE_UPLOAD_ONLY);
        b.upload_row_estimate = static_cast<uint32_t>(r.rows);
        const int result = DBSynchronizeLog(&b);
        if (result != 0) return state.SkipWithError("synchronisation failed");
        remote += benchrig::server_cpu_ns(*r.remote) - remote_start;
        own += benchrig::process_cpu_ns() - own_start;
    }
    const double rows = static_cast<double>(r.rows * state.iterations());
    state.counters["rows/s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
    state.counters["fenro9_ns/row"] = remote / rows;
    state.counters["client_ns/row"] = own / rows;
}

int g_state;
const LogOpHandler kNothing = LogOpHandlerFrom([](LogOpHandler& h) {
    h.open = [](LogScanParms*, SchemaDict*, uint32_t, const CollationTable*) -> LogHandlerState { return &g_state; };
});

// A quiet scan from the given source with the handler that does nothing.
LogScanParms null_scan_parms(decltype(LogScanParms::log_source_mode) mode) {
    LogScanParms p{};
    p.version = 9022;
    p.log_source_mode = mode;
    p.handler = &kNothing;
    p.quiet = 1;
    p.long_value_threshold = 256;
    return p;
}

// The file read through once, so the scan meets a warm page cache as the
// synchronisation's did.
void warm(const std::string& path) {
    static std::vector<char> chunk(1 << 20);
    const int fd = open(path.c_str(), O_RDONLY);
    while (fd >= 0 && read(fd, chunk.data(), chunk.size()) > 0) {
    }
    if (fd >= 0) close(fd);
}

void BM_scan_null_handler(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ready) return state.SkipWithError("no rig");
    warm(r.log_path);
    const double own_start = benchrig::process_cpu_ns();
    for (auto _ : state) {
        LogScanParms p = null_scan_parms(LOG_SOURCE_FILE);
        p.database_file = r.log_path.c_str();
        uint16_t opened = 0;
        LogScan* scan = LogScanOpen(&p, &opened);
        if (scan == nullptr) return state.SkipWithError("log scan did not open");
        int status = LogScanRun(scan, 0, nullptr, nullptr);
        status = LogScanClose(scan, status, 1);
        if (status != 0) return state.SkipWithError("log scan failed");
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(r.rows * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cpu_ns/row"] =
        (benchrig::process_cpu_ns() - own_start) / static_cast<double>(r.rows * state.iterations());
}

// The same over the online log, read through fenro9 page by page from the
// rows' start, as the synchronisation reads it.
void BM_scan_null_handler_online(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ready) return state.SkipWithError("no rig");
    const std::string connect = r.remote->tcp_string();
    const uint64_t from = strtoull(r.start_offset.c_str(), nullptr, 10);
    const double remote_start = benchrig::server_cpu_ns(*r.remote);
    const double own_start = benchrig::process_cpu_ns();
    for (auto _ : state) {
        LogScanParms p = null_scan_parms(LOG_SOURCE_SERVER);
        p.connection_string = connect.c_str();
        p.online_log_flag = 1;
        uint16_t opened = 0;
        LogScan* scan = LogScanOpen(&p, &opened);
        if (scan == nullptr) return state.SkipWithError("log scan did not open");
        uint64_t at = from;
        int status = LogScanRun(scan, 0, &at, nullptr);
        status = LogScanClose(scan, status, 1);
        if (status != 0 && status != LOG_SCAN_NO_MORE) return state.SkipWithError("log scan failed");
    }
    const double rows = static_cast<double>(r.rows * state.iterations());
    state.counters["rows/s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
    state.counters["fenro9_ns/row"] = (benchrig::server_cpu_ns(*r.remote) - remote_start) / rows;
    state.counters["client_ns/row"] = (benchrig::process_cpu_ns() - own_start) / rows;
}

// The upload's bytes written in stream-sized pieces to a reading thread
// that answers with one byte, as the acknowledgement ends the upload.
void BM_RawSocketSameBytes(benchmark::State& state) {
    Rig& r = rig();
    const size_t total = r.ready ? r.upload_bytes() : 0;
    if (total == 0) return state.SkipWithError("no upload measured");
    benchrig::RawPair pair;
    if (!pair.ok()) return state.SkipWithError("no socket pair");
    const std::vector<uint8_t> bytes(total, 0x5A);
    benchrig::AnsweringReader reader(pair.server, total);
    constexpr size_t kPiece = 0x7FFF;
    for (auto _ : state) {
        if (!benchrig::write_pieces(pair.client, bytes.data(), total, kPiece)) {
            state.SkipWithError("write failed");
            break;
        }
        uint8_t answer = 0;
        if (!benchrig::read_all(pair.client, &answer, 1)) {
            state.SkipWithError("no answer");
            break;
        }
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(r.rows * state.iterations()), benchmark::Counter::kIsRate);
    shutdown(pair.client, SHUT_WR);
}

}  // namespace

// The synchronisation first: the raw socket moves the bytes it sent.
BENCHMARK(BM_SyncUpload)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scan_null_handler)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSocketSameBytes)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncUploadNotApplied)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scan_null_handler_online)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
ZRV_BENCH_RATIO(sync_to_scan, "BM_scan_null_handler/real_time", "BM_SyncUpload/iterations:1/real_time");
ZRV_BENCH_COUNTER_RATIO(sync_to_scan_cpu, "BM_scan_null_handler/real_time", "BM_SyncUpload/iterations:1/real_time",
                        "cpu_ns/row");
ZRV_BENCH_RATIO(raw_to_sync, "BM_RawSocketSameBytes/real_time", "BM_SyncUpload/iterations:1/real_time");
// The client's side: to the bare scan of the file (the target, at least
// 0.1), and to the scan of the same log through fenro9.
ZRV_BENCH_RATIO(client_to_scan, "BM_scan_null_handler/real_time", "BM_SyncUploadNotApplied/iterations:1/real_time");
ZRV_BENCH_RATIO(client_to_online_scan, "BM_scan_null_handler_online/iterations:1/real_time",
                "BM_SyncUploadNotApplied/iterations:1/real_time");
ZRV_BENCH_MAIN()

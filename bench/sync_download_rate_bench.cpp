// Rows downloaded per second by a whole synchronisation: syncserv's
// consolidated SQLite file holds 1 M rows (ZRV_SYNC_ROWS changes it) of a
// published table when it starts, so one download-only DBSynchronizeLog
// against a real fenro9 brings them all down, applies them through the
// download's insert operator in batches of ZRV_SYNC_BATCH rows (100) and
// commits. Beside it, in the same run and into the same fenro9, the
// client's own prepared array insert (dbpp_execute_array) of the same rows
// in batches of the same size, then one commit. The ratio printed is the
// array insert's time to the synchronisation's (target at least 0.5); a
// second ratio is of the CPU all processes spent per row (the program,
// fenro9 and, for the synchronisation, syncserv), steadier on a busy
// machine.
#include <dirent.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_sync_rig.h"
#include "bench/bench_ratio.h"
#include "tamso9.h"
#include "tests/support/replication_setup.h"
#include "tests/support/sync_server_process.h"
#include "vostra9.h"

namespace {

using benchrig::Server;

using benchrig::child_named;
using benchrig::go_on;
using benchrig::loud;
using benchrig::quiet;

int64_t env_count(const char* name, int64_t otherwise) {
    const char* v = getenv(name);
    const long long n = v != nullptr ? atoll(v) : 0;
    return n > 0 ? n : otherwise;
}
int64_t row_count() { return benchrig::sync_row_count(); }
int batch_rows() { return static_cast<int>(std::min<int64_t>(env_count("ZRV_SYNC_BATCH", 100), 1000)); }

// The one shape of the rows on both sides.
constexpr char kColumns[] = "(id INT PRIMARY KEY, n INT, s VARCHAR(20))";
int32_t n_of(int32_t id) { return id * 7; }
void s_of(int32_t id, char* out, size_t size) { snprintf(out, size, "row %d", id); }

struct Rig : benchrig::SyncRateRig {
    Rig() { ready = start("downrate", "down.db") && setup_remote() && start_consolidated(); }

    bool setup_remote() {
        SQLCA ca{};
        if (!connect(&ca)) return false;
        replication_setup::ReplicationSetup r;
        r.statement(std::string("CREATE TABLE t ") + kColumns);
        r.statement(std::string("CREATE TABLE a ") + kColumns);
        r.publication(1, "p1").article(1, "t").sync_row(1, 1, "site1");
        std::string error = r.run(&ca);
        if (error.empty()) {
            dbpp_execute_imm(&ca, "UPDATE SYS.SYSSYNC SET progress = db_property('CurrentRedoPos')");
            dbpp_commit(&ca, 0);
            if (ca.code < 0) error = "progress not set";
        }
        done(&ca);
        if (!error.empty()) fail(error);
        return error.empty();
    }
    // The consolidated file filled before syncserv starts: its rows count
    // as changed when syncserv starts tracking them.
    bool start_consolidated() {
        const std::string path = files.file("consolidated.db");
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, "CREATE TABLE t(id INTEGER NOT NULL PRIMARY KEY, n INTEGER, s VARCHAR(20));"
                                   "BEGIN",
                               nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_stmt* st = nullptr;
        ok = ok && sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &st, nullptr) == SQLITE_OK;
        char s[21];
        for (int32_t id = 0; ok && id < row_count(); ++id) {
            s_of(id, s, sizeof s);
            sqlite3_bind_int(st, 1, id);
            sqlite3_bind_int(st, 2, n_of(id));
            sqlite3_bind_text(st, 3, s, -1, SQLITE_TRANSIENT);
            ok = sqlite3_step(st) == SQLITE_DONE && sqlite3_reset(st) == SQLITE_OK;
        }
        sqlite3_finalize(st);
        ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        if (!ok) return fail("no consolidated file");
        return start_syncserv(path);
    }
    // The rows of a table at fenro9, -1 when the count fails.
    int64_t rows_in(const char* table) {
        SQLCA ca{};
        int64_t n = -1;
        if (db_init(&ca) == 1 && db_string_connect(&ca, remote->tcp_string().c_str()) == 1) {
            SQLDA* out = alloc_sqlda(1);
            int32_t count = 0;
            out->count = 1;
            out->var[0].type = SQLDA_INT;
            out->var[0].length = 4;
            out->var[0].data = &count;
            const std::string q = std::string("SELECT count(*) FROM ") + table;
            int16_t statement = 0;
            dbpp_prepare(&ca, nullptr, nullptr, &statement, q.c_str(), nullptr, 0);
            if (ca.code == 0) dbpp_select(&ca, nullptr, nullptr, &statement, nullptr, out);
            if (ca.code == 0) n = count;
            free_sqlda(out);
            dbpp_disconnect(&ca, nullptr);
        }
        (void)db_fini(&ca);
        return n;
    }
};

// The CPU of this program, fenro9 and syncserv from its making to its end,
// per row, as the counter cpu_ns/row.
struct CpuPerRow {
    benchmark::State& state;
    const Server& remote;
    pid_t syncserv = child_named("syncserv");
    double start;
    CpuPerRow(benchmark::State& s, const Server& r) : state(s), remote(r), start(total()) {}
    double total() const {
        return benchrig::process_cpu_ns() + benchrig::server_cpu_ns(remote) +
               (syncserv != 0 ? benchrig::process_cpu_ns(syncserv) : 0);
    }
    ~CpuPerRow() {
        const double rows = static_cast<double>(row_count() * state.iterations());
        if (rows > 0) state.counters["cpu_ns/row"] = (total() - start) / rows;
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

void BM_SyncDownload(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ready) return state.SkipWithError("no rig");
    const std::string options = "CTP=TCPIP;ADR='" + r.sync_server->address() + "'";
    const std::string connect = r.remote->tcp_string();
    CpuPerRow cpu(state, *r.remote);
    for (auto _ : state) {
        SyncPublicationNode node{};
        SyncParms b = benchrig::SyncRateRig::parms(&node, connect, options, SYNC_MODE_DOWNLOAD_ONLY);
        b.download_batch_rows = static_cast<uint32_t>(batch_rows());
        const int result = DBSynchronizeLog(&b);
        if (result != 0) return state.SkipWithError("synchronisation failed");
    }
    if (r.rows_in("t") != row_count()) return state.SkipWithError("the download is not all there");
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(row_count() * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ExecuteArray(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ready) return state.SkipWithError("no rig");
    const int batch = batch_rows();
    SQLCA ca{};
    if (db_init(&ca) != 1 || db_string_connect(&ca, r.remote->tcp_string().c_str()) != 1) {
        (void)db_fini(&ca);
        return state.SkipWithError("no connection");
    }
    int16_t statement = 0;
    dbpp_prepare(&ca, nullptr, nullptr, &statement, "INSERT INTO a VALUES (?, ?, ?)", nullptr, 0);
    SQLDA* sqlda = alloc_sqlda(static_cast<uint32_t>(batch * 3));
    std::vector<int32_t> ids(batch), ns(batch);
    std::vector<std::array<char, 21>> texts(batch);
    sqlda->count = static_cast<int16_t>(batch * 3);
    for (int i = 0; i < batch; ++i) {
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
    const int64_t rows = row_count();
    CpuPerRow cpu(state, *r.remote);
    for (auto _ : state) {
        for (int64_t at = 0; at < rows && ca.code == 0; at += batch) {
            const int n = static_cast<int>(std::min<int64_t>(batch, rows - at));
            for (int i = 0; i < n; ++i) {
                ids[i] = static_cast<int32_t>(at + i);
                ns[i] = n_of(ids[i]);
                s_of(ids[i], texts[i].data(), texts[i].size());
            }
            dbpp_execute_array(&ca, nullptr, nullptr, &statement, sqlda, nullptr, static_cast<uint32_t>(n));
        }
        if (ca.code == 0) dbpp_commit(&ca, 0);
        if (ca.code != 0) {
            state.SkipWithError("array insert failed");
            break;
        }
    }
    free_sqlda(sqlda);
    dbpp_disconnect(&ca, nullptr);
    (void)db_fini(&ca);
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(rows * state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_SyncDownload)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecuteArray)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
ZRV_BENCH_RATIO(download_to_array, "BM_ExecuteArray/iterations:1/real_time", "BM_SyncDownload/iterations:1/real_time");
ZRV_BENCH_COUNTER_RATIO(download_to_array_cpu, "BM_ExecuteArray/iterations:1/real_time",
                        "BM_SyncDownload/iterations:1/real_time", "cpu_ns/row");
ZRV_BENCH_MAIN()

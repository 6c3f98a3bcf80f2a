// An in-place rebuild of a database of 10^6 rows of mixed columns: DBUnload
// through libvostra9.so over shared memory (the new database made beside
// the old one, its sections run, the rows copied, the files swapped), as
// rows per second beside a plain SELECT of the same rows through
// libtamso9.so in the same run against the same stand-in server. The swap's
// share of the rebuild's time is reported as a counter: the time from the
// last section's progress message to the end of the call (the last section
// is empty, so that is the swap and the run's end).
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_client.h"
#include "bench/bench_esql.h"
#include "bench/bench_ratio.h"
#include "tamso9.h"
#include "vostra9.h"

namespace {

using benchrig::Server;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 1000000;
constexpr int kColumns = 6;
constexpr const char* kSelect = "SELECT \"k\", \"t\", \"n\", \"d\", \"b\", \"f\" FROM \"DBA\".\"mixed\" ORDER BY \"k\"";

std::string fill_sql() {
    return "BEGIN; CREATE TABLE mixed(k INT PRIMARY KEY, t VARCHAR(40), n NUMERIC(12,3), d DATE, b BINARY(8), "
           "f DOUBLE); INSERT INTO mixed WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
           std::to_string(kRows) +
           ") SELECT x, 'it''s row ' || x, x * 1.5, '2024-01-01', randomblob(8), x / 3.0 FROM n; COMMIT;";
}

Server& server() {
    static Server s("rebuildb", {"-x", "sharedmemory,tcpip"}, benchrig::with_filled_database("rb.db", fill_sql()));
    return s;
}
std::string database_file() { return server().dir() + "/rb.db"; }
std::string shm_string() { return server().shm_string() + ";DBN=rb"; }

int quiet(const char*) { return 0; }

Clock::time_point g_last_message;
int note_message(const char*) {
    g_last_message = Clock::now();
    return 0;
}

using Connected = benchrig::EsqlConnection;

// The database at its name running again: the swap stopped it.
bool start_database() {
    SQLCA ca{};
    if (db_init(&ca) != 1) return false;
    const std::string text = server().shm_string() + ";DBN=rb;DBF=" + database_file() + ";AutoStop=NO";
    const bool ok = db_start_database(&ca, text.c_str()) == 1;
    db_fini(&ca);
    return ok;
}

void BM_InPlaceRebuild(benchmark::State& state) {
    ToolInitParms init{quiet};
    if (server().port() == 0 || VostrasInit(&init) != TOOL_OK) {
        state.SkipWithError("no server");
        return;
    }
    const std::string connection = shm_string();
    int result = TOOL_OK;
    double swap_seconds = 0, total_seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!start_database()) state.SkipWithError("the database does not start");
        state.ResumeTiming();
        UnloadParms block{};
        block.version = VOSTRAS_INTERFACE_VERSION;
        block.connection_string = connection.c_str();
        block.error_callback = quiet;
        block.message_callback = note_message;
        block.status_callback = quiet;
        block.verbosity = 2;
        block.unload_type = DB_UNLOAD_ALL;
        block.options = DB_UNLOAD_NO_CONFIRM;
        block.replace_database = 1;
        const Clock::time_point start = Clock::now();
        g_last_message = start;
        result = DBUnload(&block);
        const Clock::time_point end = Clock::now();
        swap_seconds += std::chrono::duration<double>(end - g_last_message).count();
        total_seconds += std::chrono::duration<double>(end - start).count();
        if (result != TOOL_OK) break;
    }
    if (result != TOOL_OK) state.SkipWithError("rebuild failed");
    state.counters["swap_share"] = total_seconds > 0 ? swap_seconds / total_seconds : 0;
    state.SetItemsProcessed(state.iterations() * kRows);
    (void)start_database();
    VostrasFini(&init);
}

void BM_PlainSelect(benchmark::State& state) {
    if (server().port() == 0 || !start_database()) {
        state.SkipWithError("no server");
        return;
    }
    Connected c(shm_string());
    benchrig::time_plain_select(state, c, kSelect, kColumns, kRows);
}

}  // namespace

BENCHMARK(BM_PlainSelect)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InPlaceRebuild)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
ZRV_BENCH_RATIO(rebuild_to_select, "BM_InPlaceRebuild/iterations:1/real_time",
                "BM_PlainSelect/iterations:1/real_time");
ZRV_BENCH_MAIN()

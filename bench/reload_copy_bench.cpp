// The rebuild's table-data copy (CopyTableData) of 10^6 rows of mixed
// columns from one stand-in server's database to another's, as rows per
// second, beside baselines measured in the same run against the same
// servers: a plain SELECT of the same rows, and the same SELECT fetched in
// arrays of the copy's batch size feeding an array INSERT on the target
// (the floor of any copy through the client). A second copy has one long
// value among its first rows: the batch it comes in goes row by row, the
// rest in whole batches again. The batch size is reported as a counter.
// The copy of 10^6 narrow rows (int, int, varchar(20)) is measured beside
// its floor in turns, each side's passes alternating which goes first, so
// that a machine busy with other work slows both alike: the ratio of the
// two is the copy's figure.
// The client and the tools' code are linked statically (one allocator).
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_esql.h"
#include "bench/bench_ratio.h"
#include "tamso9.h"
#include "vostra9.h"
#include "vostras/unload/reload_copy.h"
#include "vostras/unload/reload_execute.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_context.h"

namespace {

using benchrig::Server;

constexpr int kRows = 1000000;
constexpr const char* kTable =
    "CREATE TABLE mixed(k INT PRIMARY KEY, t VARCHAR(40), n NUMERIC(12,3), d DATE, b BINARY(8), f DOUBLE)";
constexpr const char* kSelect = "SELECT \"k\", \"t\", \"n\", \"d\", \"b\", \"f\" FROM \"DBA\".\"mixed\" ORDER BY \"k\"";
constexpr int kColumns = 6;

// The rows; with `long_row` row 3's text is 30000 bytes, far past its
// column's width (the store takes it as it is).
std::string fill_sql(bool long_row) {
    return std::string("BEGIN; ") + kTable +
           "; INSERT INTO mixed WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
           std::to_string(kRows) + ") SELECT x, " +
           (long_row ? "CASE WHEN x = 3 THEN substr(hex(randomblob(15000)), 1, 30000) ELSE 'it''s row ' || x END"
                     : "'it''s row ' || x") +
           ", x * 1.5, '2024-01-01', randomblob(8), x / 3.0 FROM n; COMMIT;";
}

constexpr const char* kNarrowTable = "CREATE TABLE narrow(k INT PRIMARY KEY, n INT, t VARCHAR(20))";
constexpr const char* kNarrowSelect = "SELECT \"k\", \"n\", \"t\" FROM \"DBA\".\"narrow\" ORDER BY \"k\"";
constexpr int kNarrowColumns = 3;

std::string narrow_fill_sql() {
    return std::string("BEGIN; ") + kNarrowTable +
           "; INSERT INTO narrow WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
           std::to_string(kRows) + ") SELECT x, x % 1000, 'narrow row ' || x FROM n; COMMIT;";
}

// The sources: three databases on one server.
Server& source() {
    static Server s("rcsrc", {}, [](const std::string& dir, std::vector<std::string>& extra) {
        return benchrig::with_filled_database("plain.db", fill_sql(false))(dir, extra) &&
               benchrig::with_filled_database("longrow.db", fill_sql(true))(dir, extra) &&
               benchrig::with_filled_database("narrow.db", narrow_fill_sql())(dir, extra);
    });
    return s;
}
Server& target() {
    static Server s("rcdst", {},
                    benchrig::with_filled_database("target.db", std::string(kTable) + "; " + kNarrowTable + ";"));
    return s;
}
std::string source_string(const char* database) { return source().tcp_string() + ";DBN=" + database; }

int quiet(const char*) { return 0; }

// The copy's batch size for the table.
int batch_rows(UnloadConnection* c, const char* select = kSelect, int columns = kColumns) {
    if (c->openCursor(UNLOAD_CURSOR_TABLEDATA, select) != 1) return 0;
    const int rows = ReloadRowsPerBatch(c->describedRowWidth(UNLOAD_CURSOR_TABLEDATA, 0), columns);
    c->closeCursor(UNLOAD_CURSOR_TABLEDATA);
    return rows;
}

// A rebuild's copy between a source database and the target, as the
// rebuild holds it: both connections and the context.
struct CopyRun {
    UnloadParms parms{};
    UnloadContext context{};
    explicit CopyRun(const std::string& from) {
        parms.error_callback = quiet;
        parms.message_callback = quiet;
        parms.status_callback = quiet;
        context.parms = &parms;
        context.escapeChar = '\\';
        context.source = UnloadConnection::create(quiet, quiet, 0, from.c_str(), 0);
        context.target = UnloadConnection::create(quiet, quiet, 0, target().tcp_string().c_str(), 0);
    }
    ~CopyRun() {
        UnloadConnection::destroy(context.source);
        UnloadConnection::destroy(context.target);
    }
    CopyRun(const CopyRun&) = delete;
    CopyRun& operator=(const CopyRun&) = delete;
    bool ok() const { return context.source != nullptr && context.target != nullptr; }
};

bool empty_target(UnloadConnection* t) {
    (void)t->execute("DELETE FROM mixed");
    return t->commit() != 0;
}

void copy(benchmark::State& state, const char* database) {
    CopyRun run(source_string(database));
    if (!run.ok()) {
        state.SkipWithError("no connection");
        return;
    }
    state.counters["batch"] = batch_rows(run.context.source);
    int result = 1;
    for (auto _ : state) {
        state.PauseTiming();
        if (!empty_target(run.context.target)) state.SkipWithError("the target cannot be emptied");
        state.ResumeTiming();
        result = CopyTableData(&run.context);
    }
    if (result != 1) state.SkipWithError("copy failed");
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Copy(benchmark::State& state) { copy(state, "plain"); }
void BM_CopyWithALongRow(benchmark::State& state) { copy(state, "longrow"); }

using Connected = benchrig::EsqlConnection;

void BM_PlainSelect(benchmark::State& state) {
    Connected c(source_string("plain"));
    benchrig::time_plain_select(state, c, kSelect, kColumns, kRows);
}

// How a floor inserts each array on the target: as one execution of a
// prepared INSERT, or as one put into a cursor on the table (the copy's
// way, without the copy).
enum class Insert { statement, cursor };

// The same rows read through the client's array fetch, in arrays of the
// copy's batch size, each array inserted on the target as one array insert
// from the same descriptor: what any copy through the client costs. `into`
// is the INSERT, or the query of the target's cursor. The rows it moved.
int64_t array_fetch_into_array_insert(SQLCA* s, SQLCA* t, const char* select, Insert how, const char* into,
                                      int columns, int batch) {
    int64_t rows = 0;
    int16_t n = 0, put = 0;
    dbpp_prepare_describe(s, nullptr, nullptr, &n, select, nullptr, nullptr, 3, 0);
    dbpp_declare(s, "floor", nullptr, nullptr, &n, 4096);
    dbpp_open(s, "floor", nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    SQLDA* d = alloc_sqlda(static_cast<unsigned>(columns * batch));
    dbpp_describe(s, nullptr, nullptr, &n, d, DB_DESCRIBE_OUTPUT);
    for (int row = 1; row < batch; ++row)
        for (int i = 0; i < columns; ++i) {
            d->var[row * columns + i].type = d->var[i].type;
            d->var[row * columns + i].length = d->var[i].length;
        }
    d->count = static_cast<int16_t>(columns * batch);
    fill_sqlda(d);
    if (how == Insert::statement) {
        dbpp_prepare(t, nullptr, nullptr, &put, into, nullptr, 0);
    } else {
        dbpp_prepare_describe(t, nullptr, nullptr, &put, into, nullptr, nullptr, 3, 0);
        dbpp_declare(t, "into", nullptr, nullptr, &put, 4096);
        dbpp_open(t, "into", nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    }
    for (;;) {
        dbpp_fetch_array(s, "floor", DB_FETCH_RELATIVE, 1, d, 0, 0, batch);
        if (s->code != 0 || s->counters[2] <= 0) break;
        const int32_t got = s->counters[2];
        if (how == Insert::statement)
            dbpp_execute_array(t, nullptr, nullptr, &put, d, nullptr, static_cast<unsigned>(got));
        else
            dbpp_put_array(t, "into", d, nullptr, static_cast<unsigned>(got));
        if (t->code < 0) break;
        rows += got;
    }
    if (how == Insert::cursor) dbpp_close(t, "into");
    dbpp_commit(t, 0);
    dbpp_dropstmt(t, nullptr, nullptr, &put);
    free_filled_sqlda(d);
    dbpp_close(s, "floor");
    dbpp_dropstmt(s, nullptr, nullptr, &n);
    return rows;
}

// The same SELECT in arrays of the copy's batch size, each array executed
// as an array INSERT on the target from the same descriptor.
void BM_SelectIntoArrayInsert(benchmark::State& state) {
    Connected s(source_string("plain"));
    Connected t(target().tcp_string());
    UnloadConnection* sizing = UnloadConnection::create(quiet, quiet, 0, source_string("plain").c_str(), 0);
    if (!s.ok || !t.ok || sizing == nullptr) {
        state.SkipWithError("no connection");
        UnloadConnection::destroy(sizing);
        return;
    }
    const int batch = batch_rows(sizing);
    UnloadConnection::destroy(sizing);
    state.counters["batch"] = batch;
    int64_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        dbpp_execute_imm(&t.ca, "DELETE FROM mixed");
        dbpp_commit(&t.ca, 0);
        state.ResumeTiming();
        rows += array_fetch_into_array_insert(&s.ca, &t.ca, kSelect, Insert::statement,
                                              "INSERT INTO mixed VALUES (?, ?, ?, ?, ?, ?)", kColumns, batch);
    }
    if (rows != state.iterations() * kRows) state.SkipWithError("rows missing");
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The narrow copy beside its floors, in turns against the same servers,
// the target emptied before each pass (not timed). The floor is the same
// rows fetched in arrays and put into the target's cursor on the table, an
// array each (the cheapest array insert the client has), on connections
// that read in bulk as the copy's do; the rows inserted by array
// executions of a prepared INSERT go as an extra line.
void BM_NarrowCopyBesideFloor(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const std::string from = source_string("narrow");
    CopyRun run(from);
    // The floor reads and writes with the rows per request and the
    // prefetch budget the unload's own connections take.
    const std::string bulk = std::string(";PrefetchRows=") + kUnloadPrefetchRows + ";PrefetchBuffer=" +
                             kUnloadPrefetchBuffer;
    Connected fs(from + bulk);
    Connected ft(target().tcp_string() + bulk);
    if (!run.ok() || !fs.ok || !ft.ok) {
        state.SkipWithError("no connection");
        return;
    }
    const int batch = batch_rows(run.context.source, kNarrowSelect, kNarrowColumns);
    bool whole = true;
    const auto pass = [&](auto&& moves) {
        dbpp_execute_imm(&ft.ca, "DELETE FROM narrow");
        dbpp_commit(&ft.ca, 0);
        if (ft.ca.code != 0) whole = false;
        const auto start = Clock::now();
        whole = moves() && whole;
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const auto copy = [&] { return CopyTableData(&run.context) == 1; };
    const auto floor = [&](Insert how, const char* into) {
        return [&, how, into] {
            return array_fetch_into_array_insert(&fs.ca, &ft.ca, kNarrowSelect, how, into, kNarrowColumns, batch) ==
                   kRows;
        };
    };
    const auto put_floor = floor(Insert::cursor, kNarrowSelect);
    const auto insert_floor = floor(Insert::statement, "INSERT INTO narrow VALUES (?, ?, ?)");
    double copy_s = 0, floor_s = 0, insert_s = 0;
    bool copy_first = true;
    for (auto _ : state) {
        double c = 0, f = 0;
        if (copy_first) {
            c = pass(copy);
            f = pass(put_floor);
        } else {
            f = pass(put_floor);
            c = pass(copy);
        }
        const double i = pass(insert_floor);
        copy_s += c;
        floor_s += f;
        insert_s += i;
        copy_first = !copy_first;
        state.SetIterationTime(c + f + i);
    }
    if (!whole) state.SkipWithError("a pass failed or moved too few rows");
    const double passes = static_cast<double>(state.iterations());
    state.counters["batch"] = batch;
    state.counters["copy_s"] = copy_s / passes;
    state.counters["floor_s"] = floor_s / passes;
    state.counters["insert_floor_s"] = insert_s / passes;
    state.counters["copy_rows_per_s"] = kRows * passes / copy_s;
}

}  // namespace

BENCHMARK(BM_PlainSelect)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectIntoArrayInsert)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyWithALongRow)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
ZRV_BENCH_RATIO(copy_to_select, "BM_Copy/iterations:1/real_time", "BM_PlainSelect/iterations:1/real_time");
ZRV_BENCH_RATIO(copy_to_array_insert, "BM_Copy/iterations:1/real_time",
                "BM_SelectIntoArrayInsert/iterations:1/real_time");
BENCHMARK(BM_NarrowCopyBesideFloor)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
ZRV_BENCH_WITHIN_RATIO(narrow_copy_to_floor, "BM_NarrowCopyBesideFloor/iterations:2/manual_time", "copy_s",
                       "floor_s");
ZRV_BENCH_WITHIN_RATIO(narrow_copy_to_insert_floor, "BM_NarrowCopyBesideFloor/iterations:2/manual_time", "copy_s",
                       "insert_floor_s");
ZRV_BENCH_RATIO(long_row_copy, "BM_CopyWithALongRow/iterations:1/real_time", "BM_Copy/iterations:1/real_time");
ZRV_BENCH_MAIN()

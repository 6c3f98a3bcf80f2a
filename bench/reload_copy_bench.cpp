// The rebuild's table-data copy (CopyTableData) of 10^6 rows of mixed
// columns from one stand-in server's database to another's, as rows per
// second, beside baselines measured in the same run against the same
// servers: a plain SELECT of the same rows, and the same SELECT fetched in
// arrays of the copy's batch size feeding an array INSERT on the target
// (the floor of any copy through the client). A second copy has one long
// value among its first rows: the batch it comes in goes row by row, the
// rest in whole batches again. The batch size is reported as a counter.
// The client and the tools' code are linked statically (one allocator).
#include <sqlite3.h>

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

// The sources: two databases on one server.
Server& source() {
    static Server s("rcsrc", {}, [](const std::string& dir, std::vector<std::string>& extra) {
        return benchrig::with_filled_database("plain.db", fill_sql(false))(dir, extra) &&
               benchrig::with_filled_database("longrow.db", fill_sql(true))(dir, extra);
    });
    return s;
}
Server& target() {
    static Server s("rcdst", {}, benchrig::with_filled_database("target.db", std::string(kTable) + ";"));
    return s;
}
std::string source_string(const char* database) { return source().tcp_string() + ";DBN=" + database; }

int quiet(const char*) { return 0; }

// The copy's batch size for the table.
int batch_rows(UnloadConnection* c) {
    if (c->openCursor(UNLOAD_CURSOR_TABLEDATA, kSelect) != 1) return 0;
    const int rows = ReloadRowsPerBatch(c->describedRowWidth(UNLOAD_CURSOR_TABLEDATA, 0), kColumns);
    c->closeCursor(UNLOAD_CURSOR_TABLEDATA);
    return rows;
}

bool empty_target(UnloadConnection* t) {
    (void)t->execute("DELETE FROM mixed");
    return t->commit() != 0;
}

void copy(benchmark::State& state, const char* database) {
    UnloadConnection* s = UnloadConnection::create(quiet, quiet, 0, source_string(database).c_str(), 0);
    UnloadConnection* t = UnloadConnection::create(quiet, quiet, 0, target().tcp_string().c_str(), 0);
    if (s == nullptr || t == nullptr) {
        state.SkipWithError("no connection");
        UnloadConnection::destroy(s);
        UnloadConnection::destroy(t);
        return;
    }
    UnloadParms parms{};
    parms.error_callback = quiet;
    parms.message_callback = quiet;
    parms.status_callback = quiet;
    UnloadContext context{};
    context.parms = &parms;
    context.escapeChar = '\\';
    context.source = s;
    context.target = t;
    state.counters["batch"] = batch_rows(s);
    int result = 1;
    for (auto _ : state) {
        state.PauseTiming();
        if (!empty_target(t)) state.SkipWithError("the target cannot be emptied");
        state.ResumeTiming();
        result = CopyTableData(&context);
    }
    if (result != 1) state.SkipWithError("copy failed");
    state.SetItemsProcessed(state.iterations() * kRows);
    UnloadConnection::destroy(s);
    UnloadConnection::destroy(t);
}

void BM_Copy(benchmark::State& state) { copy(state, "plain"); }
void BM_CopyWithALongRow(benchmark::State& state) { copy(state, "longrow"); }

using Connected = benchrig::EsqlConnection;

void BM_PlainSelect(benchmark::State& state) {
    Connected c(source_string("plain"));
    benchrig::time_plain_select(state, c, kSelect, kColumns, kRows);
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
        int16_t n = 0, insert = 0;
        dbpp_prepare_describe(&s.ca, nullptr, nullptr, &n, kSelect, nullptr, nullptr, 3, 0);
        dbpp_declare(&s.ca, "mixed", nullptr, nullptr, &n, 4096);
        dbpp_open(&s.ca, "mixed", nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
        SQLDA* d = alloc_sqlda(kColumns * batch);
        dbpp_describe(&s.ca, nullptr, nullptr, &n, d, DB_DESCRIBE_OUTPUT);
        for (int row = 1; row < batch; ++row)
            for (int i = 0; i < kColumns; ++i) {
                d->var[row * kColumns + i].type = d->var[i].type;
                d->var[row * kColumns + i].length = d->var[i].length;
            }
        d->count = static_cast<int16_t>(kColumns * batch);
        fill_sqlda(d);
        dbpp_prepare(&t.ca, nullptr, nullptr, &insert, "INSERT INTO mixed VALUES (?, ?, ?, ?, ?, ?)", nullptr, 0);
        for (;;) {
            dbpp_fetch_array(&s.ca, "mixed", DB_FETCH_RELATIVE, 1, d, 0, 0, batch);
            if (s.ca.code != 0 || s.ca.counters[2] <= 0) break;
            const int32_t got = s.ca.counters[2];
            dbpp_execute_array(&t.ca, nullptr, nullptr, &insert, d, nullptr, static_cast<unsigned>(got));
            if (t.ca.code < 0) break;
            rows += got;
        }
        dbpp_commit(&t.ca, 0);
        dbpp_dropstmt(&t.ca, nullptr, nullptr, &insert);
        free_filled_sqlda(d);
        dbpp_close(&s.ca, "mixed");
        dbpp_dropstmt(&s.ca, nullptr, nullptr, &n);
    }
    if (rows != state.iterations() * kRows) state.SkipWithError("rows missing");
    state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_PlainSelect)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectIntoArrayInsert)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyWithALongRow)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
ZRV_BENCH_RATIO(copy_to_select, "BM_Copy/iterations:1/real_time", "BM_PlainSelect/iterations:1/real_time");
ZRV_BENCH_RATIO(copy_to_array_insert, "BM_Copy/iterations:1/real_time",
                "BM_SelectIntoArrayInsert/iterations:1/real_time");
ZRV_BENCH_RATIO(long_row_copy, "BM_CopyWithALongRow/iterations:1/real_time", "BM_Copy/iterations:1/real_time");
ZRV_BENCH_MAIN()

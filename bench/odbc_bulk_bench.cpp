// Adding 100000 narrow rows (an INTEGER and a VARCHAR(20)) through
// unixODBC's driver manager against the stand-in server, in rowsets of
// 1000: with SQLBulkOperations(SQL_ADD) on an open cursor (forward-only, and
// static, whose result the new rows join under their bookmarks), beside the
// same rows inserted as a parameter array of 1000 with SQLExecute (the
// baseline) in the same run. Every iteration adds 1000 rows and commits
// them (autocommit), so the time ratios are per row; each run reports rows
// per second, and their ratios are printed after the table.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_dm.h"
#include "bench/bench_ratio.h"

namespace {

using benchrig::DmConnection;
using benchrig::Server;

constexpr SQLULEN kRowset = 1000;
constexpr int kIterations = 100;  // 100000 rows
constexpr SQLLEN kNameBytes = 21;

Server& server() {
    static Server s("odbcbulk", {}, benchrig::with_database("bulk.db"));
    return s;
}

// The rowset's values, bound column-wise; each iteration numbers its rows
// on from the last.
struct Rows {
    std::vector<SQLINTEGER> ids = std::vector<SQLINTEGER>(kRowset);
    std::vector<SQLLEN> id_lengths = std::vector<SQLLEN>(kRowset, sizeof(SQLINTEGER));
    std::vector<char> names = std::vector<char>(kRowset * kNameBytes);
    std::vector<SQLLEN> name_lengths = std::vector<SQLLEN>(kRowset, SQL_NTS);
    SQLINTEGER next = 0;
    void number() {
        for (SQLULEN r = 0; r < kRowset; ++r) {
            ids[r] = next++;
            snprintf(&names[r * kNameBytes], kNameBytes, "name %d", static_cast<int>(ids[r]));
        }
    }
};

// A table of its own for each run, so every run adds to an empty table.
bool fresh_table(const DmConnection& o, const std::string& table) {
    (void)o.exec("DROP TABLE IF EXISTS " + table);
    const bool made = SQL_SUCCEEDED(o.exec("CREATE TABLE " + table + "(id INTEGER, name VARCHAR(20))"));
    (void)SQLFreeStmt(o.stmt, SQL_CLOSE);
    return made;
}

void count_rows(benchmark::State& state) {
    const double rows = static_cast<double>(state.iterations()) * kRowset;
    state.counters["rows_per_s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(rows));
}

// The baseline: a parameter array of 1000 rows, one SQLExecute each.
void BM_ParameterArray(benchmark::State& state) {
    DmConnection o(state, server());
    if (!o.ok) return;
    if (!fresh_table(o, "by_array")) return state.SkipWithError("table");
    Rows rows;
    SQLULEN processed = 0;
    const bool ready =
        SQL_SUCCEEDED(SQLPrepare(o.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("INSERT INTO by_array VALUES(?, ?)")),
                                 SQL_NTS)) &&
        SQLSetStmtAttr(o.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0) == SQL_SUCCESS &&
        SQLSetStmtAttr(o.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0) == SQL_SUCCESS &&
        SQLBindParameter(o.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, rows.ids.data(), 0,
                         rows.id_lengths.data()) == SQL_SUCCESS &&
        SQLBindParameter(o.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, rows.names.data(), kNameBytes,
                         rows.name_lengths.data()) == SQL_SUCCESS;
    if (!ready) return state.SkipWithError("prepare failed");
    for (auto _ : state) {
        rows.number();
        if (SQLExecute(o.stmt) != SQL_SUCCESS || processed != kRowset) return state.SkipWithError("execute failed");
    }
    count_rows(state);
}
BENCHMARK(BM_ParameterArray)->Iterations(kIterations)->UseRealTime();

// SQLBulkOperations(SQL_ADD) on a cursor of type state.range(0) over the
// table.
void BM_BulkAdd(benchmark::State& state) {
    const auto type = static_cast<SQLULEN>(state.range(0));
    DmConnection o(state, server());
    if (!o.ok) return;
    const std::string table = type == SQL_CURSOR_STATIC ? "by_bulk_static" : "by_bulk_forward";
    if (!fresh_table(o, table)) return state.SkipWithError("table");
    Rows rows;
    std::vector<SQLUSMALLINT> statuses(kRowset);
    const bool ready =
        SQLSetStmtAttr(o.stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(type), 0) == SQL_SUCCESS &&
        SQLSetStmtAttr(o.stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0) == SQL_SUCCESS &&
        SQLSetStmtAttr(o.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0) == SQL_SUCCESS &&
        SQLSetStmtAttr(o.stmt, SQL_ATTR_ROW_STATUS_PTR, statuses.data(), 0) == SQL_SUCCESS &&
        SQLBindCol(o.stmt, 1, SQL_C_SLONG, rows.ids.data(), 0, rows.id_lengths.data()) == SQL_SUCCESS &&
        SQLBindCol(o.stmt, 2, SQL_C_CHAR, rows.names.data(), kNameBytes, rows.name_lengths.data()) == SQL_SUCCESS &&
        SQL_SUCCEEDED(o.exec("SELECT id, name FROM " + table));
    if (!ready) return state.SkipWithError("open failed");
    for (auto _ : state) {
        rows.number();
        if (SQLBulkOperations(o.stmt, SQL_ADD) != SQL_SUCCESS || statuses[kRowset - 1] != SQL_ROW_ADDED)
            return state.SkipWithError("bulk add failed");
    }
    count_rows(state);
}
BENCHMARK(BM_BulkAdd)
    ->Arg(SQL_CURSOR_FORWARD_ONLY)
    ->Arg(SQL_CURSOR_STATIC)
    ->Iterations(kIterations)
    ->UseRealTime();

}  // namespace

ZRV_BENCH_RATIO(forward, "BM_BulkAdd/0/iterations:100/real_time", "BM_ParameterArray/iterations:100/real_time");
ZRV_BENCH_RATIO(static_cursor, "BM_BulkAdd/3/iterations:100/real_time", "BM_ParameterArray/iterations:100/real_time");
ZRV_BENCH_COUNTER_RATIO(forward, "BM_BulkAdd/0/iterations:100/real_time", "BM_ParameterArray/iterations:100/real_time",
                        "rows_per_s");
ZRV_BENCH_COUNTER_RATIO(static_cursor, "BM_BulkAdd/3/iterations:100/real_time", "BM_ParameterArray/iterations:100/real_time",
                        "rows_per_s");
ZRV_BENCH_MAIN()

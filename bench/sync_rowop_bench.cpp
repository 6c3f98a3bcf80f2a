// Downloaded rows applied through the synchronisation client's insert
// operator (vostras/sync/row_operator.h) at 10 and 100 rows per execution,
// beside the client library's own prepared array insert of the same rows in
// batches of the same size (dbpp_execute_array), on the same stand-in
// server (fenro9, started here) in the same run. The operator's values go
// straight into its SQLDA's buffers, so the two should differ only by the
// operator's bookkeeping. ZRV_ROWOP_ROWS sets the rows per run (1000000).
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_client.h"
#include "bench/bench_ratio.h"
#include "tamso9.h"
#include "vostras/sync/row_operator.h"

namespace {

using benchrig::Server;

// Every column is a 4-byte INT, so a row is ten values; at 100 rows per execution the array side
// binds 1000 of them at once.
constexpr int kColumns = 10;

// Started on first use and then shared by the benchmarks; Owner takes port 0 as a sign that it did
// not start.
Server& server() {
    static Server s("rowopsrv", {}, benchrig::with_database("rowop.db"));
    return s;
}

// An unset, non-numeric, zero or negative setting falls back to 1000000.
int64_t row_count() {
    const char* v = getenv("ZRV_ROWOP_ROWS");
    const long long n = v != nullptr ? atoll(v) : 0;
    return n > 0 ? n : 1000000;
}

// c0 is a primary key, so both sides must keep their key values distinct for the whole run.
std::string create(const std::string& table) {
    std::string s = "CREATE TABLE " + table + " (c0 INTEGER NOT NULL PRIMARY KEY";
    for (int c = 1; c < kColumns; ++c) s += ", c" + std::to_string(c) + " INTEGER";
    return s + ")";
}

// A connected database object of the operators' own (only the fields they
// read).
struct Owner {
    SyncDatabase db{};
    bool ready = false;
    // ready turns true only once the table exists; on every earlier exit the run is already marked
    // as skipped, so callers just return.
    Owner(benchmark::State& state, const std::string& table) {
        db.batch_size = 10;
        if (server().port() == 0 || db_init(&db.ca) != 1 ||
            db_string_connect(&db.ca, server().tcp_string().c_str()) != 1) {
            state.SkipWithError("no stand-in server or no client");
            return;
        }
        dbpp_execute_imm(&db.ca, create(table).c_str());
        ready = db.ca.code == 0;
        if (!ready) state.SkipWithError("create failed");
    }
    // An id still zero from db{} means db_init was never reached, as when the server has no port.
    // The benchmark bodies issue no commit, so the open transaction is rolled back here, outside
    // the timed loop.
    ~Owner() {
        if (db.ca.id[0] == 0) return;
        dbpp_rollback(&db.ca, 0);
        dbpp_disconnect(&db.ca, nullptr);
        (void)db_fini(&db.ca);
    }
};

// Must agree with create(): names count from c0 but ids from 1, and only c0 is the key.
SyncColumn column(int c) {
    SyncColumn col{};
    col.column_id = static_cast<uint32_t>(c + 1);
    col.domain = 2;
    snprintf(col.name, sizeof col.name, "c%d", c);
    col.flags = c == 0 ? SYNC_COLUMN_KEY : SYNC_COLUMN_NULLABLE;
    return col;
}

void operator_rows(benchmark::State& state, unsigned batch) {
    // The prefix and batch size keep the benchmarks' tables apart on the shared server.
    const std::string table = "op_" + std::to_string(batch) + "_" + std::to_string(state.iterations());
    Owner o(state, table);
    if (!o.ready) return;
    SyncColumn columns[kColumns];
    for (int c = 0; c < kColumns; ++c) columns[c] = column(c);
    SyncArticleTable t{};
    snprintf(t.owner, sizeof t.owner, "DBA");
    snprintf(t.name, sizeof t.name, "%s", table.c_str());
    t.columns = columns;
    t.column_count = kColumns;
    RowOperator* op = CreateSQLInsert(&o.db, &t, 0, static_cast<int32_t>(batch));
    if (op == nullptr) {
        state.SkipWithError("prepare failed");
        return;
    }
    // c0 is the only key and also the first column, so cell c of a row is column c, which the fill
    // loop relies on.
    op->setRowShape(ROW_KEYS_THEN_REST);
    const int64_t rows = row_count();
    // Declared outside the timed loop so that further iterations would go on with new keys instead
    // of repeating old ones.
    int32_t key = 0;
    for (auto _ : state) {
        // The loop never moves current_row itself, so it looks up the row's cells afresh after
        // each applyRow.
        RowBuffer* b = op->rowBuffer();
        for (int64_t r = 0; r < rows; ++r) {
            RowCell* cells = b->row(b->current_row);
            for (int c = 0; c < kColumns; ++c) {
                const int32_t v = c == 0 ? key++ : c;
                memcpy(cells[c].value, &v, sizeof v);
                *cells[c].indicator = 0;
            }
            if (op->applyRow() != 1) {
                state.SkipWithError("apply failed");
                break;
            }
        }
        // Sends what a last, partly filled batch still holds: 1005 rows at 10 per execution leave
        // 5. It stays inside the timed loop so those rows are paid for too.
        if (op->flush() != 1) state.SkipWithError("flush failed");
    }
    // Must come before the return, while o still holds the connection and t and columns still
    // exist.
    delete op;
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * rows), benchmark::Counter::kIsRate);
}

void array_rows(benchmark::State& state, unsigned batch) {
    const std::string table = "arr_" + std::to_string(batch) + "_" + std::to_string(state.iterations());
    Owner o(state, table);
    if (!o.ready) return;
    std::string text = "insert into \"DBA\".\"" + table + "\" values(?";
    for (int c = 1; c < kColumns; ++c) text += ",?";
    text += ")";
    int16_t statement = 0;
    dbpp_prepare(&o.db.ca, nullptr, nullptr, &statement, text.c_str(), nullptr, 0);
    SQLDA* sqlda = alloc_sqlda(batch * kColumns);
    if (o.db.ca.code != 0 || sqlda == nullptr) {
        state.SkipWithError("prepare failed");
        free_sqlda(sqlda);
        return;
    }
    // Sized once and never grown, since the SQLDA keeps pointers into it.
    std::vector<int32_t> values(batch * kColumns);
    // The count is 16 bits wide, so with ten columns a batch can be at most 3276 rows.
    sqlda->count = static_cast<int16_t>(batch * kColumns);
    // Rows lie one after another: row 3, column 4 is variable 34. Bound once here, so the timed
    // loop only rewrites values.
    for (unsigned i = 0; i < batch * kColumns; ++i) {
        sqlda->var[0 + i].type = SQLDA_INT;
        sqlda->var[0 + i].length = 4;
        sqlda->var[0 + i].data = &values[i];
    }
    const int64_t rows = row_count();
    int32_t key = 0;
    for (auto _ : state) {
        for (int64_t r = 0; r < rows; r += batch) {
            // The last batch may be short: with 1005 rows and a batch of 10, n is 5 at r = 1000.
            // The default row count divides evenly by both batch sizes.
            const unsigned n = rows - r < batch ? static_cast<unsigned>(rows - r) : batch;
            for (unsigned i = 0; i < n; ++i)
                for (int c = 0; c < kColumns; ++c) values[i * kColumns + c] = c == 0 ? key++ : c;
            if (n == 1) dbpp_execute_into(&o.db.ca, nullptr, nullptr, &statement, sqlda, nullptr);
            else dbpp_execute_array(&o.db.ca, nullptr, nullptr, &statement, sqlda, nullptr, n);
            if (o.db.ca.code != 0) {
                state.SkipWithError("execute failed");
                break;
            }
        }
    }
    free_sqlda(sqlda);
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * rows), benchmark::Counter::kIsRate);
}

void BM_SQLInsert10(benchmark::State& state) { operator_rows(state, 10); }
void BM_ExecuteArray10(benchmark::State& state) { array_rows(state, 10); }
void BM_SQLInsert100(benchmark::State& state) { operator_rows(state, 100); }
void BM_ExecuteArray100(benchmark::State& state) { array_rows(state, 100); }

}  // namespace

BENCHMARK(BM_SQLInsert10)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecuteArray10)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLInsert100)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecuteArray100)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
// The names must match the registrations above, suffixes included: Iterations(1) adds
// "/iterations:1" and UseRealTime() adds "/real_time".
ZRV_BENCH_RATIO(insert_10, "BM_SQLInsert10/iterations:1/real_time", "BM_ExecuteArray10/iterations:1/real_time");
ZRV_BENCH_RATIO(insert_100, "BM_SQLInsert100/iterations:1/real_time", "BM_ExecuteArray100/iterations:1/real_time");
ZRV_BENCH_MAIN()

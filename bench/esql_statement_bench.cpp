// What binding SQLDAs adds to executing a prepared statement, measured
// through the real libtamso9.so against the stand-in server (fenro9, started
// here on a free loopback port with a database of its own): a five-column
// insert executed with an input SQLDA by dbpp_execute_into, and a thousand
// rows of it at once by dbpp_execute_array, each beside the request layer's
// own i_cs_Execute of the same statement with a bind set made once, on the
// same server in the same run. The entry guard, the binding of the SQLDA's
// variables and the measure of their values are the difference.
//
// The program carries two copies of the client code, the library's and the
// request layer's linked in; each benchmark starts and ends its own client
// and table.
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_ratio.h"
#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_statement.h"
#include "cmdseq/cs_values.h"
#include "tamso9.h"

namespace {

using benchrig::Client;
using benchrig::Server;

constexpr int kColumns = 5;
constexpr unsigned kArrayRows = 1000;

Server& server() {
    static Server s("stmtsrv", {}, benchrig::with_database("bench.db"));
    return s;
}

std::string create(const std::string& table) {
    // Benchmark runs the function more than once: the table may be there.
    return "CREATE TABLE IF NOT EXISTS " + table + "(a INT, b VARCHAR(20), c DOUBLE, d BIGINT, e SMALLINT)";
}
std::string insert(const std::string& table) { return "INSERT INTO " + table + " VALUES (?, ?, ?, ?, ?)"; }

// One row's values, the same for every row.
struct Row {
    int32_t a = 42;
    char b[21] = "twenty characters...";
    double c = 2.5;
    int64_t d = 1234567890123;
    int16_t e = -7;
};

// The row's variables, `rows` times over, in an SQLDA.
struct RowsSqlda {
    std::vector<Row> rows;
    SQLDA* sqlda = nullptr;
    explicit RowsSqlda(unsigned n) : rows(n) {
        sqlda = alloc_sqlda(n * kColumns);
        if (sqlda == nullptr) return;
        sqlda->count = static_cast<int16_t>(n * kColumns);
        for (unsigned r = 0; r < n; ++r) {
            sqlda_var* v = &sqlda->var[r * kColumns];
            v[0].type = SQLDA_INT;
            v[0].data = &rows[r].a;
            v[1].type = SQLDA_TEXT;
            v[1].length = sizeof rows[r].b;
            v[1].data = rows[r].b;
            v[2].type = SQLDA_DOUBLE;
            v[2].data = &rows[r].c;
            v[3].type = SQLDA_BIGINT;
            v[3].data = &rows[r].d;
            v[4].type = SQLDA_SMALLINT;
            v[4].data = &rows[r].e;
        }
    }
    ~RowsSqlda() { free_sqlda(sqlda); }
};

// The same values as a bind set made once: one entry per variable, as the
// request layer sends a flat list of rows.
struct RowsBindSet {
    std::vector<Row> rows;
    std::vector<int32_t> indicators;
    a_cmdseq_bind_set set{};
    bool ready = false;
    explicit RowsBindSet(unsigned n) : rows(n), indicators(n * kColumns, 0) {
        i_cs_BindSetInit(&set);
        if (i_cs_BindSetAlloc(&set, n * kColumns, 1) != CS_BIND_OK) return;
        a_cmdseq_bind_entry* e = set.first;
        for (unsigned r = 0; r < n; ++r) {
            struct Column {
                int16_t type;
                uint32_t length;
                void* data;
            };
            const Column columns[kColumns] = {{CS_HOST_INT, 4, &rows[r].a},
                                              {CS_HOST_CHARZ, static_cast<uint32_t>(strlen(rows[r].b) + 1), rows[r].b},
                                              {CS_HOST_DOUBLE, 8, &rows[r].c},
                                              {CS_HOST_BIGINT, 8, &rows[r].d},
                                              {CS_HOST_SMALLINT, 2, &rows[r].e}};
            for (int c = 0; c < kColumns; ++c, e = e->next) {
                e->type = columns[c].type;
                e->length = columns[c].length;
                e->row(0)->data = columns[c].data;
                e->row(0)->indicator = &indicators[r * kColumns + c];
            }
        }
        ready = true;
    }
    ~RowsBindSet() { i_cs_BindSetClear(&set); }
};

// An SQLCA with the library's client connected and the insert prepared
// into a table of its own.
struct Esql {
    SQLCA ca{};
    int16_t statement = 0;
    bool ready = false;
    Esql(benchmark::State& state, const std::string& table) {
        if (server().port() == 0 || db_init(&ca) != 1 || ca.code != 0) {
            state.SkipWithError("no stand-in server or no client");
            return;
        }
        if (db_string_connect(&ca, server().tcp_string().c_str()) != 1) {
            state.SkipWithError("connect failed");
            return;
        }
        dbpp_execute_imm(&ca, create(table).c_str());
        dbpp_prepare(&ca, nullptr, nullptr, &statement, insert(table).c_str(), nullptr, 0);
        ready = ca.code == 0;
        if (!ready) state.SkipWithError("prepare failed");
    }
    ~Esql() {
        if (ca.id[0] == 0) return;
        dbpp_disconnect(&ca, nullptr);
        (void)db_fini(&ca);
    }
};

void esql_rows(benchmark::State& state, const std::string& table, unsigned rows) {
    Esql e(state, table);
    RowsSqlda values(rows);
    if (!e.ready || values.sqlda == nullptr) return;
    for (auto _ : state) {
        if (rows == 1) dbpp_execute_into(&e.ca, nullptr, nullptr, &e.statement, values.sqlda, nullptr);
        else dbpp_execute_array(&e.ca, nullptr, nullptr, &e.statement, values.sqlda, nullptr, rows);
        if (e.ca.code != 0) {
            state.SkipWithError("execute failed");
            break;
        }
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * rows, benchmark::Counter::kIsRate);
}

void request_layer_rows(benchmark::State& state, const std::string& table, unsigned rows) {
    Client c;
    a_cmdseq_conn* conn = c.connect(state, server(), server().tcp_string());
    if (conn == nullptr) return;
    RowsBindSet values(rows);
    a_cmdseq_statement statement;
    const std::string text = insert(table);
    a_cmdseq_statement_text t{text.c_str(), static_cast<int32_t>(text.size()), 0, 0};
    const int created = i_cs_ClientExecute(&c.client, conn, create(table).c_str());
    i_cs_StatusReset(&c.client.status, conn);
    const int prepared = i_cs_Prepare(conn, &c.client.status, &statement, &t);
    if (created != CS_REQ_OK || prepared != CS_REQ_OK || !values.ready) {
        state.SkipWithError("prepare failed");
        c.disconnect(conn);
        return;
    }
    for (auto _ : state) {
        a_cmdseq_execute x;
        x.input = &values.set;
        x.rows = static_cast<uint16_t>(rows);
        i_cs_StatusReset(&c.client.status, conn);
        if (i_cs_Execute(conn, &c.client.status, &statement, &x) != CS_REQ_OK) {
            state.SkipWithError("execute failed");
            break;
        }
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * rows, benchmark::Counter::kIsRate);
    c.disconnect(conn);
}

void BM_EsqlExecuteInto(benchmark::State& state) { esql_rows(state, "esql_one", 1); }
void BM_RequestLayerExecute(benchmark::State& state) { request_layer_rows(state, "layer_one", 1); }
void BM_EsqlExecuteArray(benchmark::State& state) { esql_rows(state, "esql_many", kArrayRows); }
void BM_RequestLayerExecuteArray(benchmark::State& state) { request_layer_rows(state, "layer_many", kArrayRows); }

}  // namespace

BENCHMARK(BM_EsqlExecuteInto)->UseRealTime();
BENCHMARK(BM_RequestLayerExecute)->UseRealTime();
BENCHMARK(BM_EsqlExecuteArray)->UseRealTime();
BENCHMARK(BM_RequestLayerExecuteArray)->UseRealTime();
ZRV_BENCH_RATIO(execute_into, "BM_EsqlExecuteInto/real_time", "BM_RequestLayerExecute/real_time");
ZRV_BENCH_RATIO(execute_array, "BM_EsqlExecuteArray/real_time", "BM_RequestLayerExecuteArray/real_time");
ZRV_BENCH_MAIN()

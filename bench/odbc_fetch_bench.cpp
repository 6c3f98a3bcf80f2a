// Fetching a million narrow rows (two INTEGERs and an 8-character text) from the
// stand-in server three ways in one run: the request layer directly (the
// baseline, a floor: the same requests the driver makes for a bound rowset
// of 100, a forward-only read-only cursor fetched in arrays of 100 rows with
// the connection's prefetch settings into variables of the types the driver
// binds, without the driver's descriptors, conversions and manager in
// between); through unixODBC's driver manager
// with every column bound, in rowsets of 1 and of 100; and through the
// manager with SQLFetch and SQLGetData per column. Every iteration takes 100
// rows, so the time ratios are per row (the inverse of rows per second);
// each run also reports rows per second and the client's and the server's
// CPU per row (each process's CPU over the rows), with the CPU ratios
// printed after the table. On a busy machine run it with repetitions,
// interleaved (--benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true): the ratios then compare
// medians.
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_dm.h"
#include "bench/bench_ratio.h"
#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_cursor_requests.h"
#include "cmdseq/cs_fetch.h"
#include "cmdseq/cs_statement.h"
#include "cmdseq/cs_values.h"

namespace {

using benchrig::Client;
using benchrig::Server;

constexpr int kRows = 1000000;
constexpr uint16_t kPerIteration = 100;
constexpr uint32_t kNameBytes = 9;  // 8 characters and the terminator the driver adds
constexpr const char* kSelect = "SELECT id, k, name FROM narrow";
// The cursor the driver opens for a default statement: forward-only,
// read-only.
constexpr uint16_t kDriverCursor = CS_CURSOR_OPT_FORWARD_ONLY | 0x0002;

// The rows of the database, put into its store with SQLite before the
// server starts.
std::string fill_sql() {
    const std::string sql = "BEGIN; CREATE TABLE narrow(id INTEGER, k INTEGER, name CHAR(8)); INSERT INTO narrow "
                            "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                            std::to_string(kRows) + ") SELECT x, x % 1000, printf('%08d', x) FROM n; COMMIT;";
    return sql;
}

Server& server() {
    static Server s("odbcfetch", {}, benchrig::with_filled_database("fetch.db", fill_sql()));
    return s;
}

Client& client() {
    static Client c;
    return c;
}

// ---- The baseline: the request layer's array fetch, as the driver asks it ----

void BM_RequestLayerArrays(benchmark::State& state) {
    Server& s = server();
    Client& c = client();
    a_cmdseq_conn* conn = c.connect(state, s, s.tcp_string());
    if (conn == nullptr) return;
    a_cmdseq_status* status = &c.client.status;
    a_cmdseq_statement statement{};
    a_cmdseq_cursor cursor{};
    a_cmdseq_bind_set out{};
    i_cs_BindSetInit(&out);
    std::vector<int32_t> ids(kPerIteration), ks(kPerIteration), indicators(3 * kPerIteration);
    std::vector<char> names(static_cast<size_t>(kPerIteration) * kNameBytes);
    std::vector<uint32_t> lengths(3 * kPerIteration);
    a_cmdseq_statement_text text{kSelect, static_cast<int32_t>(strlen(kSelect)), 0, 0};
    bool ok = i_cs_Prepare(conn, status, &statement, &text) == CS_REQ_OK &&
              i_cs_BindSetAlloc(&out, 3, kPerIteration) == CS_BIND_OK;
    if (ok) {
        a_cmdseq_bind_entry* id = out.first;
        a_cmdseq_bind_entry* k = id->next;
        a_cmdseq_bind_entry* name = k->next;
        id->type = k->type = CS_HOST_INT;
        id->length = k->length = 4;
        // As the driver binds a character column for SQL_C_CHAR: the bytes
        // alone, its own conversion terminating them later.
        name->type = CS_HOST_VARBINARY;
        name->length = kNameBytes - 1;
        for (uint16_t r = 0; r < kPerIteration; ++r) {
            id->row(r)->data = &ids[r];
            id->row(r)->indicator = &indicators[r];
            id->row(r)->length = &lengths[r];
            k->row(r)->data = &ks[r];
            k->row(r)->indicator = &indicators[2 * kPerIteration + r];
            k->row(r)->length = &lengths[2 * kPerIteration + r];
            name->row(r)->data = &names[static_cast<size_t>(r) * kNameBytes];
            name->row(r)->indicator = &indicators[kPerIteration + r];
            name->row(r)->length = &lengths[kPerIteration + r];
        }
    }
    cursor.statement = statement.handle;
    cursor.env = &c.client.env;
    auto open = [&] {
        a_cmdseq_open_req r;
        r.name = "bench";
        r.options = kDriverCursor;
        r.cursor = &cursor;
        return i_cs_OpenCursor(conn, status, &r) == CS_REQ_OK;
    };
    auto close = [&] {
        a_cmdseq_close_req r{"bench", &cursor};
        (void)i_cs_CloseCursor(conn, status, &r);
    };
    if (!ok || !open()) {
        state.SkipWithError("open failed");
    } else {
        benchrig::RowMeter meter(state, server(), kPerIteration);
        for (auto _ : state) {
            a_cmdseq_fetch_req f;
            f.cursor = &cursor;
            f.output = &out;
            f.offset = 1;
            f.rows = kPerIteration;
            f.flags = CS_FETCH_REQ_OUTPUT;
            const int r = i_cs_Fetch(conn, status, &f);
            if (r == CS_REQ_WARNING && status->code == CS_WARN_ROW_NOT_FOUND) {
                // The end of the table: again from the start.
                close();
                if (!open()) {
                    state.SkipWithError("reopen failed");
                    break;
                }
            } else if (r != CS_REQ_OK || f.out_rows != kPerIteration) {
                state.SkipWithError("fetch failed");
                break;
            }
        }
        close();
    }
    i_cs_ReleaseCursorResources(nullptr, &cursor);
    i_cs_BindSetClear(&out);
    c.disconnect(conn);
}
BENCHMARK(BM_RequestLayerArrays)->UseRealTime();

// ---- Through the driver manager ----

struct Odbc : benchrig::DmConnection {
    explicit Odbc(benchmark::State& state, const std::string& more = "")
        : benchrig::DmConnection(state, server(), more) {}
    bool open() {
        (void)SQLFreeStmt(stmt, SQL_CLOSE);
        return SQL_SUCCEEDED(exec(kSelect));
    }
};

// Every column bound, rowsets of state.range(0) rows.
void BM_DriverManagerBound(benchmark::State& state) {
    const auto rowset = static_cast<SQLULEN>(state.range(0));
    Odbc o(state);
    if (!o.ok) return;
    std::vector<SQLINTEGER> ids(rowset), ks(rowset);
    std::vector<SQLLEN> id_lengths(rowset), k_lengths(rowset), name_lengths(rowset);
    std::vector<char> names(rowset * kNameBytes);
    SQLULEN fetched = 0;
    const bool bound =
        SQLSetStmtAttr(o.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0) == SQL_SUCCESS &&
        SQLSetStmtAttr(o.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0) == SQL_SUCCESS &&
        SQLBindCol(o.stmt, 1, SQL_C_SLONG, ids.data(), 0, id_lengths.data()) == SQL_SUCCESS &&
        SQLBindCol(o.stmt, 2, SQL_C_SLONG, ks.data(), 0, k_lengths.data()) == SQL_SUCCESS &&
        SQLBindCol(o.stmt, 3, SQL_C_CHAR, names.data(), kNameBytes, name_lengths.data()) == SQL_SUCCESS;
    if (!bound || !o.open()) return state.SkipWithError("open failed");
    benchrig::RowMeter meter(state, server(), kPerIteration);
    for (auto _ : state) {
        for (SQLULEN taken = 0; taken < kPerIteration; taken += rowset) {
            SQLRETURN r = SQLFetch(o.stmt);
            if (r == SQL_NO_DATA || (r == SQL_SUCCESS && fetched < rowset)) {
                // The end of the table: again from the start, a whole rowset.
                if (!o.open()) return state.SkipWithError("reopen failed");
                r = SQLFetch(o.stmt);
            }
            if (r != SQL_SUCCESS) return state.SkipWithError("fetch failed");
        }
    }
}
BENCHMARK(BM_DriverManagerBound)->Arg(1)->Arg(100)->UseRealTime();

// SQLFetch, then SQLGetData for each column; state.range(0) rows fetched
// ahead (PrefetchRows; 10 is the default).
void BM_DriverManagerGetData(benchmark::State& state) {
    Odbc o(state, ";PrefetchRows=" + std::to_string(state.range(0)));
    if (!o.ok) return;
    if (!o.open()) return state.SkipWithError("open failed");
    SQLINTEGER id = 0, k = 0;
    char name[kNameBytes];
    SQLLEN length = 0;
    benchrig::RowMeter meter(state, server(), kPerIteration);
    for (auto _ : state) {
        for (uint16_t taken = 0; taken < kPerIteration; ++taken) {
            SQLRETURN r = SQLFetch(o.stmt);
            if (r == SQL_NO_DATA) {
                if (!o.open()) return state.SkipWithError("reopen failed");
                r = SQLFetch(o.stmt);
            }
            if (r != SQL_SUCCESS || SQLGetData(o.stmt, 1, SQL_C_SLONG, &id, 0, &length) != SQL_SUCCESS ||
                SQLGetData(o.stmt, 2, SQL_C_SLONG, &k, 0, &length) != SQL_SUCCESS ||
                SQLGetData(o.stmt, 3, SQL_C_CHAR, name, sizeof name, &length) != SQL_SUCCESS)
                return state.SkipWithError("fetch or get data failed");
        }
    }
}
BENCHMARK(BM_DriverManagerGetData)->Arg(10)->Arg(100)->UseRealTime();

}  // namespace

ZRV_BENCH_RATIO(bound1, "BM_DriverManagerBound/1/real_time", "BM_RequestLayerArrays/real_time");
ZRV_BENCH_RATIO(bound100, "BM_DriverManagerBound/100/real_time", "BM_RequestLayerArrays/real_time");
ZRV_BENCH_RATIO(getdata, "BM_DriverManagerGetData/10/real_time", "BM_RequestLayerArrays/real_time");
ZRV_BENCH_RATIO(getdata100, "BM_DriverManagerGetData/100/real_time", "BM_RequestLayerArrays/real_time");
ZRV_BENCH_COUNTER_RATIO(bound1, "BM_DriverManagerBound/1/real_time", "BM_RequestLayerArrays/real_time",
                        "client_cpu_ns_per_row");
ZRV_BENCH_COUNTER_RATIO(bound100, "BM_DriverManagerBound/100/real_time", "BM_RequestLayerArrays/real_time",
                        "client_cpu_ns_per_row");
ZRV_BENCH_COUNTER_RATIO(getdata, "BM_DriverManagerGetData/10/real_time", "BM_RequestLayerArrays/real_time",
                        "client_cpu_ns_per_row");
ZRV_BENCH_COUNTER_RATIO(getdata100, "BM_DriverManagerGetData/100/real_time", "BM_RequestLayerArrays/real_time",
                        "client_cpu_ns_per_row");
ZRV_BENCH_MAIN()

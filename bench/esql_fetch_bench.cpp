// The embedded-SQL interface's cost per fetched row over the request layer
// it stands on: 10^5 narrow rows (one integer) fetched through the real
// libtamso9.so with dbpp_fetch a row at a time and with dbpp_fetch_array
// 100 rows at a time, each beside its floor, i_cs_Fetch of as many rows
// with a ready bind set on a cursor of the same configuration (same
// statement, options and prefetch), in the same run against the same
// stand-in server. Every iteration takes 100
// rows, so the ratios are the interface's overhead per row; each run also
// reports the stand-in's CPU per row.
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_ratio.h"
#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_cursor_requests.h"
#include "cmdseq/cs_fetch.h"
#include "cmdseq/cs_statement.h"
#include "cmdseq/cs_values.h"
#include "tamso9.h"

namespace {

using benchrig::Client;
using benchrig::Server;

constexpr int kRows = 100000;
constexpr int kPerIteration = 100;
constexpr const char* kSelect = "SELECT id FROM narrow";

// The rows of the database, put into its store with SQLite before the
// server starts.
std::string fill_sql() {
    const std::string sql = "BEGIN; CREATE TABLE narrow(id INT); INSERT INTO narrow WITH RECURSIVE n(x) AS "
                            "(SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                            std::to_string(kRows) + ") SELECT x FROM n; COMMIT;";
    return sql;
}

Server& server() {
    static Server s("esqlfetch", {}, benchrig::with_filled_database("narrow.db", fill_sql()));
    return s;
}

// A connected SQLCA with the cursor open.
struct EsqlCursor {
    SQLCA ca{};
    bool ok = false;
    explicit EsqlCursor(const Server& s) {
        if (db_init(&ca) != 1 || db_string_connect(&ca, s.tcp_string().c_str()) != 1) return;
        int16_t n = 0;
        dbpp_prepare(&ca, nullptr, nullptr, &n, kSelect, nullptr, 0);
        dbpp_declare(&ca, "rows", nullptr, nullptr, &n, 0);
        ok = ca.code == 0 && reopen();
    }
    bool reopen() {
        dbpp_open(&ca, "rows", nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
        return ca.code == 0;
    }
    // At the end of the rows the cursor opens again.
    bool wrap() {
        dbpp_close(&ca, "rows");
        return reopen();
    }
    ~EsqlCursor() {
        dbpp_disconnect(&ca, nullptr);
        db_fini(&ca);
    }
};

void BM_DbppFetch(benchmark::State& state) {
    EsqlCursor c(server());
    if (!c.ok) {
        state.SkipWithError("no cursor");
        return;
    }
    int value = 0;
    SQLDA* out = alloc_sqlda(1);
    out->count = 1;
    out->var[0].type = SQLDA_INT;
    out->var[0].length = 4;
    out->var[0].data = &value;
    benchrig::ServerCpuPerRow meter(state, server(), kPerIteration);
    for (auto _ : state) {
        for (int i = 0; i < kPerIteration; ++i) {
            dbpp_fetch(&c.ca, "rows", DB_FETCH_RELATIVE, 1, out, 0, 0);
            if (c.ca.code == 100 && !c.wrap()) break;
        }
        if (c.ca.code < 0) {
            state.SkipWithError("fetch failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kPerIteration);
    free_sqlda(out);
}

void BM_DbppFetchArray(benchmark::State& state) {
    EsqlCursor c(server());
    if (!c.ok) {
        state.SkipWithError("no cursor");
        return;
    }
    std::vector<int> values(kPerIteration);
    SQLDA* out = alloc_sqlda(kPerIteration);
    out->count = kPerIteration;
    for (int i = 0; i < kPerIteration; ++i) {
        out->var[i].type = SQLDA_INT;
        out->var[i].length = 4;
        out->var[i].data = &values[static_cast<size_t>(i)];
    }
    benchrig::ServerCpuPerRow meter(state, server(), kPerIteration);
    for (auto _ : state) {
        dbpp_fetch_array(&c.ca, "rows", DB_FETCH_RELATIVE, 1, out, 0, 0, kPerIteration);
        if ((c.ca.code == 100 || c.ca.counters[2] < kPerIteration) && !c.wrap()) break;
        if (c.ca.code < 0) {
            state.SkipWithError("fetch failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kPerIteration);
    free_sqlda(out);
}

// The floor of each interface call: i_cs_Fetch on a cursor of the same
// configuration, state.range(0) rows a request (1 for dbpp_fetch, 100 into
// an array of variables for dbpp_fetch_array).
void BM_RequestLayerFetch(benchmark::State& state) {
    const auto per_fetch = static_cast<uint16_t>(state.range(0));
    static Client client;
    Server& s = server();
    a_cmdseq_conn* conn = client.connect(state, s, s.tcp_string());
    if (conn == nullptr) return;
    a_cmdseq_status* status = &client.client.status;
    a_cmdseq_statement statement{};
    a_cmdseq_statement_text text{kSelect, static_cast<int32_t>(strlen(kSelect)), 0, 0};
    a_cmdseq_cursor cursor{};
    a_cmdseq_bind_set out{};
    std::vector<int32_t> values(per_fetch), indicators(per_fetch);
    std::vector<uint32_t> lengths(per_fetch);
    i_cs_BindSetInit(&out);
    bool ok = i_cs_Prepare(conn, status, &statement, &text) == CS_REQ_OK &&
              i_cs_BindSetAlloc(&out, 1, per_fetch) == CS_BIND_OK;
    if (ok) {
        out.first->type = CS_HOST_INT;
        out.first->length = 4;
        for (uint16_t r = 0; r < per_fetch; ++r) {
            out.first->row(r)->data = &values[r];
            out.first->row(r)->indicator = &indicators[r];
            out.first->row(r)->length = &lengths[r];
        }
        cursor.statement = statement.handle;
        cursor.env = &client.client.env;
    }
    auto open = [&]() {
        a_cmdseq_open_req r;
        r.name = "rows";
        r.cursor = &cursor;
        return i_cs_OpenCursor(conn, status, &r) == CS_REQ_OK;
    };
    ok = ok && open();
    benchrig::ServerCpuPerRow meter(state, s, kPerIteration);
    for (auto _ : state) {
        if (!ok) {
            state.SkipWithError("open failed");
            break;
        }
        for (int i = 0; i < kPerIteration; i += per_fetch) {
            a_cmdseq_fetch_req f;
            f.cursor = &cursor;
            f.output = &out;
            f.offset = 1;
            f.rows = per_fetch;
            f.flags = CS_FETCH_REQ_OUTPUT;
            const int r = i_cs_Fetch(conn, status, &f);
            if ((r == CS_REQ_WARNING && status->code == CS_WARN_ROW_NOT_FOUND) ||
                (r == CS_REQ_OK && f.out_rows < per_fetch)) {
                a_cmdseq_close_req close{"rows", &cursor};
                ok = i_cs_CloseCursor(conn, status, &close) == CS_REQ_OK && open();
                if (!ok) break;
            } else if (r != CS_REQ_OK) {
                ok = false;
                break;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kPerIteration);
    a_cmdseq_close_req close{"rows", &cursor};
    (void)i_cs_CloseCursor(conn, status, &close);
    i_cs_ReleaseCursorResources(nullptr, &cursor);
    i_cs_BindSetClear(&out);
    client.disconnect(conn);
}

}  // namespace

BENCHMARK(BM_RequestLayerFetch)->Arg(1)->Arg(kPerIteration)->UseRealTime();
BENCHMARK(BM_DbppFetch)->UseRealTime();
BENCHMARK(BM_DbppFetchArray)->UseRealTime();
ZRV_BENCH_RATIO(fetch, "BM_DbppFetch/real_time", "BM_RequestLayerFetch/1/real_time");
ZRV_BENCH_RATIO(fetch_array, "BM_DbppFetchArray/real_time", "BM_RequestLayerFetch/100/real_time");
ZRV_BENCH_MAIN()

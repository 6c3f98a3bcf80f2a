// Cursor cycles of the request layer over loopback TCP against the stand-in
// server: a cursor opened with its first rows in the same message and
// closed again, with LazyClose (the close travels with the next open: one
// round trip a cycle) and without (two), beside pings on a connection made
// the same way in the same run, as ratios.
#include <string>

#include "bench/bench_client.h"
#include "bench/bench_ratio.h"
#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_cursor_requests.h"
#include "cmdseq/cs_statement.h"
#include "cmdseq/cs_transaction.h"
#include "cmdseq/cs_values.h"

namespace {

using benchrig::Client;
using benchrig::Server;

// Rows of the cursor's table: one prefetch takes them all.
constexpr int kRows = 8;

Server& server() {
    static Server s("cursorsrv", {}, benchrig::with_database("cursors.db"));
    return s;
}

Client& client() {
    static Client c;
    return c;
}

// The table, once per run.
bool make_table(a_cmdseq_client* c, a_cmdseq_conn* conn) {
    static bool made = false;
    if (made) return true;
    if (i_cs_ClientExecute(c, conn, "CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(20), score INT)") !=
        CS_REQ_OK)
        return false;
    for (int k = 1; k <= kRows; ++k) {
        const std::string sql = "INSERT INTO t VALUES(" + std::to_string(k) + ", 'row " + std::to_string(k) + "', " +
                                std::to_string(k * 10) + ")";
        if (i_cs_ClientExecute(c, conn, sql.c_str()) != CS_REQ_OK) return false;
    }
    uint32_t count = 0;
    made = i_cs_Commit(conn, &c->status, &count) == CS_REQ_OK;
    return made;
}

void BM_OpenFirstRowsAndClose(benchmark::State& state) {
    const bool lazy = state.range(0) != 0;
    Server& s = server();
    Client& c = client();
    a_cmdseq_conn* conn = c.connect(state, s, s.tcp_string() + (lazy ? ";LazyClose=YES" : ""));
    if (conn == nullptr) return;
    if (!make_table(&c.client, conn)) {
        c.disconnect(conn);
        state.SkipWithError("no table");
        return;
    }
    static const char kSql[] = "SELECT id, name, score FROM t";
    a_cmdseq_statement st;
    a_cmdseq_statement_text text{kSql, static_cast<int32_t>(sizeof kSql - 1), 0, 0};
    if (i_cs_Prepare(conn, &c.client.status, &st, &text) != CS_REQ_OK) {
        c.disconnect(conn);
        state.SkipWithError("prepare failed");
        return;
    }
    int32_t id = 0, score = 0, indicators[3] = {};
    char name[21] = {};
    uint32_t lengths[3] = {};
    a_cmdseq_bind_set out{};
    i_cs_BindSetInit(&out);
    (void)i_cs_BindSetAlloc(&out, 3, 1);
    void* buffers[] = {&id, name, &score};
    const int16_t types[] = {CS_HOST_INT, CS_HOST_STRING, CS_HOST_INT};
    const uint32_t sizes[] = {4, sizeof name, 4};
    int i = 0;
    for (a_cmdseq_bind_entry* e = out.first; e != nullptr; e = e->next, ++i) {
        e->type = types[i];
        e->qualifier = types[i] == CS_HOST_STRING ? 1 : 0;
        e->length = sizes[i];
        e->row(0)->data = buffers[i];
        e->row(0)->indicator = &indicators[i];
        e->row(0)->length = &lengths[i];
    }
    a_cmdseq_cursor cursor{};
    cursor.statement = st.handle;
    cursor.env = &c.client.env;
    for (auto _ : state) {
        a_cmdseq_open_req open;
        open.name = "bench";
        open.cursor = &cursor;
        a_cmdseq_close_req close{"bench", &cursor};
        if (i_cs_OpenCursorFetch(conn, &c.client.status, &open, &out, 1) != CS_REQ_OK ||
            i_cs_CloseCursor(conn, &c.client.status, &close) != CS_REQ_OK) {
            state.SkipWithError("open or close failed");
            break;
        }
    }
    c.disconnect(conn);
    i_cs_ReleaseCursorResources(nullptr, &cursor);
    i_cs_BindSetClear(&out);
}
BENCHMARK(BM_OpenFirstRowsAndClose)->Arg(1)->Arg(0)->UseRealTime();

// The baseline: pings on a connection made the same way.
void BM_PingSameConnection(benchmark::State& state) {
    Server& s = server();
    benchrig::timed_pings(state, client(), s, s.tcp_string() + ";LazyClose=YES", 6);
}
BENCHMARK(BM_PingSameConnection)->UseRealTime();

}  // namespace

ZRV_BENCH_RATIO(lazy, "BM_OpenFirstRowsAndClose/1/real_time", "BM_PingSameConnection/real_time");
ZRV_BENCH_RATIO(eager, "BM_OpenFirstRowsAndClose/0/real_time", "BM_PingSameConnection/real_time");
ZRV_BENCH_MAIN()

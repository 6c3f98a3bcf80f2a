// The unload connection's cost per fetched row: 10^5 rows of five short
// text columns walked with UnloadConnection::fetch (columns rewritten to
// length-prefixed texts, the truncation check, every value ended in place)
// beside dbpp_fetch of the same query into a ready SQLDA of five
// length-prefixed texts, in the same run against the same stand-in server.
// Every iteration takes 100 rows; the ratio is the kind layer's cost per
// row.
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "bench/bench_client.h"
#include "bench/bench_ratio.h"
#include "tamso9.h"
#include "vostras/unload/unload_connection.h"

namespace {

using benchrig::Server;

constexpr int kRows = 100000;
constexpr int kPerIteration = 100;
constexpr const char* kSelect = "SELECT a, b, c, d, e FROM five";

std::string fill_sql() {
    return "BEGIN; CREATE TABLE five(a VARCHAR(20), b VARCHAR(20), c VARCHAR(20), d VARCHAR(20), e VARCHAR(20));"
           " INSERT INTO five WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
           std::to_string(kRows) +
           ") SELECT 'a' || x, 'bb' || x, 'ccc' || x, 'dddd' || x, 'eeeee' || x FROM n; COMMIT;";
}

Server& server() {
    static Server s("unlfetch", {}, benchrig::with_filled_database("five.db", fill_sql()));
    return s;
}

int quiet(const char*) { return 0; }

void BM_UnloadFetch(benchmark::State& state) {
    UnloadConnection* c = UnloadConnection::create(quiet, quiet, 0, server().tcp_string().c_str(), 0);
    if (c == nullptr || c->openCursor(UNLOAD_CURSOR_TABLES, kSelect) != 1) {
        state.SkipWithError("no cursor");
        UnloadConnection::destroy(c);
        return;
    }
    const int kind = UNLOAD_CURSOR_TABLES;
    size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < kPerIteration; ++i) {
            if (c->fetch(kind) == 1) {
                bytes += strlen(c->columnText(kind, 4));
                continue;
            }
            c->closeCursor(kind);
            if (c->openCursor(kind, kSelect) != 1) {
                state.SkipWithError("reopen failed");
                break;
            }
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kPerIteration);
    UnloadConnection::destroy(c);
}

void BM_DbppFetch(benchmark::State& state) {
    SQLCA ca{};
    if (db_init(&ca) != 1 || db_string_connect(&ca, server().tcp_string().c_str()) != 1) {
        state.SkipWithError("no connection");
        return;
    }
    int16_t n = 0;
    // Prepared, declared and opened as the unload's kinds are.
    dbpp_prepare_describe(&ca, nullptr, nullptr, &n, kSelect, nullptr, nullptr, 3, 0);
    dbpp_declare(&ca, "five", nullptr, nullptr, &n, 4096);
    dbpp_open(&ca, "five", nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    constexpr int16_t kLength = 24;
    static char values[5][kLength + 1];
    static int16_t indicators[5];
    SQLDA* out = alloc_sqlda(5);
    out->count = 5;
    for (int i = 0; i < 5; ++i) {
        out->var[i].type = SQLDA_VARTEXT | SQLDA_NULLABLE;
        out->var[i].length = kLength;
        out->var[i].data = values[i];
        out->var[i].indicator = &indicators[i];
    }
    size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < kPerIteration; ++i) {
            dbpp_fetch(&ca, "five", DB_FETCH_RELATIVE, 1, out, 0, 0);
            if (ca.code == 0) {
                uint16_t length = 0;
                memcpy(&length, values[4], 2);
                bytes += length;
                continue;
            }
            dbpp_close(&ca, "five");
            dbpp_open(&ca, "five", nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
            if (ca.code < 0) {
                state.SkipWithError("reopen failed");
                break;
            }
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kPerIteration);
    free_sqlda(out);
    dbpp_disconnect(&ca, nullptr);
    db_fini(&ca);
}

}  // namespace

BENCHMARK(BM_DbppFetch)->UseRealTime();
BENCHMARK(BM_UnloadFetch)->UseRealTime();
ZRV_BENCH_RATIO(unload_fetch, "BM_UnloadFetch/real_time", "BM_DbppFetch/real_time");
ZRV_BENCH_MAIN()

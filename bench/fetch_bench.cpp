// Fetching rows and reading long values over loopback TCP against the
// stand-in server, beside the same bytes moved over a raw loopback socket in
// the same run, as ratios: a table of a million narrow rows (one integer)
// and one of a million wide rows (ten columns), fetched a row at a time
// with prefetching off (a round trip a row: beside a raw request and
// answer of a row's bytes), with PrefetchRows 10 and 1000 (beside the
// rows' bytes streamed); each also reports the client's CPU per row apart
// from the server's. Then get data of a 1 MiB value in 250-byte pieces and
// whole, in MB/s beside the raw socket's throughput. Last, rows of two
// integers and an 8-character text fetched through the real libtamso9.so
// with dbpp_fetch_array in arrays of 100, in passes of 100,000 rows, beside
// the request layer's own array fetch of the same rows on a cursor of the
// same configuration: rows per second and each side's CPU per row.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_ratio.h"
#include "bench/bench_raw_socket.h"
#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_cursor_requests.h"
#include "cmdseq/cs_fetch.h"
#include "cmdseq/cs_statement.h"
#include "cmdseq/cs_values.h"
#include "tamso9.h"

namespace {

using benchrig::Client;
using benchrig::RawPair;
using benchrig::Server;
using benchrig::read_all;

constexpr int kRows = 1000000;
constexpr int kWideColumns = 10;
constexpr uint32_t kLongValue = 1 << 20;
// A row on the wire: each value item with its length and tag, the row end.
constexpr size_t kNarrowRowBytes = 6 + 3;
constexpr size_t kWideRowBytes = kWideColumns * 6 + 3;

// The rows of the database, put into its store with SQLite before the
// server starts.
std::string fill_sql() {
    std::string wide = "CREATE TABLE wide(c0 INT";
    std::string fill = "INSERT INTO wide SELECT x";
    for (int i = 1; i < kWideColumns; ++i) {
        wide += ", c" + std::to_string(i) + " INT";
        fill += ", x + " + std::to_string(i);
    }
    const std::string rows = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                             std::to_string(kRows) + ") ";
    const std::string sql = "BEGIN; CREATE TABLE narrow(id INT); INSERT INTO narrow " + rows + "SELECT x FROM n; " +
                            wide + "); " + fill + " FROM (" + rows + "SELECT x FROM n); " +
                            "CREATE TABLE blob(id INT, v BLOB); INSERT INTO blob VALUES(1, randomblob(" +
                            std::to_string(kLongValue) + ")); CREATE TABLE three(id INT, k INT, name CHAR(8)); " +
                            "INSERT INTO three " + rows + "SELECT x, x % 1000, printf('%08d', x) FROM n; COMMIT;";
    return sql;
}

Server& server() {
    static Server s("fetchsrv", {}, benchrig::with_filled_database("fetch.db", fill_sql()));
    return s;
}

Client& client() {
    static Client c;
    return c;
}

// A prepared statement, an open cursor on it and its output variables.
struct Reader {
    a_cmdseq_statement statement{};
    a_cmdseq_cursor cursor{};
    a_cmdseq_bind_set out{};
    std::vector<int32_t> values, indicators;
    std::vector<uint32_t> lengths;
    bool ok = false;

    Reader(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_env* env, const std::string& sql, int columns,
           uint16_t options) {
        a_cmdseq_statement_text text{sql.c_str(), static_cast<int32_t>(sql.size()), 0, 0};
        if (i_cs_Prepare(conn, status, &statement, &text) != CS_REQ_OK) return;
        cursor.statement = statement.handle;
        cursor.env = env;
        i_cs_BindSetInit(&out);
        if (i_cs_BindSetAlloc(&out, static_cast<uint32_t>(columns), 1) != CS_BIND_OK) return;
        values.resize(columns);
        indicators.resize(columns);
        lengths.resize(columns);
        int i = 0;
        for (a_cmdseq_bind_entry* e = out.first; e != nullptr; e = e->next, ++i) {
            e->type = CS_HOST_INT;
            e->length = 4;
            e->row(0)->data = &values[i];
            e->row(0)->indicator = &indicators[i];
            e->row(0)->length = &lengths[i];
        }
        ok = open(conn, status, options);
    }
    bool open(a_cmdseq_conn* conn, a_cmdseq_status* status, uint16_t options) {
        a_cmdseq_open_req r;
        r.name = "bench";
        r.options = options;
        r.cursor = &cursor;
        return i_cs_OpenCursor(conn, status, &r) == CS_REQ_OK;
    }
    ~Reader() {
        i_cs_ReleaseCursorResources(nullptr, &cursor);
        i_cs_BindSetClear(&out);
    }
};

// Rows fetched one at a time while the state runs; the cursor opens again
// at the end of the rows.
void fetch_rows(benchmark::State& state, const std::string& table, int columns, size_t row_bytes) {
    const int prefetch = static_cast<int>(state.range(0));
    Server& s = server();
    Client& c = client();
    const std::string text = s.tcp_string() + (prefetch != 0 ? ";PROWS=" + std::to_string(prefetch) : "");
    a_cmdseq_conn* conn = c.connect(state, s, text);
    if (conn == nullptr) return;
    a_cmdseq_status* status = &c.client.status;
    const uint16_t options = prefetch == 0 ? CS_CURSOR_OPT_NO_PREFETCH : 0;
    {
        Reader reader(conn, status, &c.client.env, "SELECT * FROM " + table, columns, options);
        if (!reader.ok) {
            c.disconnect(conn);
            state.SkipWithError("open failed");
            return;
        }
        const double client0 = benchrig::process_cpu_ns();
        const double server0 = benchrig::server_cpu_ns(s);
        for (auto _ : state) {
            a_cmdseq_fetch_req f;
            f.cursor = &reader.cursor;
            f.output = &reader.out;
            f.offset = 1;
            f.rows = 1;
            const int r = i_cs_Fetch(conn, status, &f);
            if (r == CS_REQ_WARNING && status->code == CS_WARN_ROW_NOT_FOUND) {
                a_cmdseq_close_req close{"bench", &reader.cursor};
                if (i_cs_CloseCursor(conn, status, &close) != CS_REQ_OK || !reader.open(conn, status, options)) {
                    state.SkipWithError("reopen failed");
                    break;
                }
            } else if (r != CS_REQ_OK) {
                state.SkipWithError("fetch failed");
                break;
            }
        }
        const double rows = static_cast<double>(state.iterations());
        state.counters["client_cpu_ns_per_row"] = (benchrig::process_cpu_ns() - client0) / rows;
        state.counters["server_cpu_ns_per_row"] = (benchrig::server_cpu_ns(s) - server0) / rows;
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(row_bytes));
        a_cmdseq_close_req close{"bench", &reader.cursor};
        (void)i_cs_CloseCursor(conn, status, &close);
    }
    c.disconnect(conn);
}

void BM_FetchNarrow(benchmark::State& state) { fetch_rows(state, "narrow", 1, kNarrowRowBytes); }
void BM_FetchWide(benchmark::State& state) { fetch_rows(state, "wide", kWideColumns, kWideRowBytes); }
BENCHMARK(BM_FetchNarrow)->Arg(0)->Arg(10)->Arg(1000)->UseRealTime();
BENCHMARK(BM_FetchWide)->Arg(0)->Arg(10)->Arg(1000)->UseRealTime();

// Get data of the 1 MiB value in pieces of state.range(0) bytes; an
// iteration reads the whole value.
void BM_GetData(benchmark::State& state) {
    const auto piece = static_cast<uint32_t>(state.range(0));
    Server& s = server();
    Client& c = client();
    a_cmdseq_conn* conn = c.connect(state, s, s.tcp_string());
    if (conn == nullptr) return;
    a_cmdseq_status* status = &c.client.status;
    {
        Reader reader(conn, status, &c.client.env, "SELECT v, id FROM blob", 2, 0);
        a_cmdseq_fetch_req move;
        move.cursor = &reader.cursor;
        move.offset = 1;
        if (!reader.ok || i_cs_Fetch(conn, status, &move) != CS_REQ_OK) {
            c.disconnect(conn);
            state.SkipWithError("open failed");
            return;
        }
        std::vector<uint8_t> buffer(piece);
        a_cmdseq_bind_set v{};
        i_cs_BindSetInit(&v);
        (void)i_cs_BindSetAlloc(&v, 1, 1);
        int32_t indicator = 0;
        uint32_t length = 0;
        v.first->type = CS_HOST_LONG_BINARY;
        v.first->length = piece;
        v.first->row(0)->data = buffer.data();
        v.first->row(0)->indicator = &indicator;
        v.first->row(0)->length = &length;
        for (auto _ : state) {
            for (uint32_t offset = 0; offset < kLongValue; offset += piece) {
                a_cmdseq_get_data_req g;
                g.cursor = &reader.cursor;
                g.column = 1;
                g.offset = offset;
                g.value = v.first;
                const int r = i_cs_GetData(conn, status, &g);
                if (r != CS_REQ_OK && r != CS_REQ_WARNING) {
                    state.SkipWithError("get data failed");
                    break;
                }
            }
        }
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLongValue));
        i_cs_BindSetClear(&v);
        a_cmdseq_close_req close{"bench", &reader.cursor};
        (void)i_cs_CloseCursor(conn, status, &close);
    }
    c.disconnect(conn);
}
BENCHMARK(BM_GetData)->Arg(250)->Arg(kLongValue)->UseRealTime();

// ---- The raw loopback socket ----

// A request byte answered by `bytes` bytes, as a fetch without prefetch is.
void BM_RawRoundTrip(benchmark::State& state) {
    const auto bytes = static_cast<size_t>(state.range(0));
    RawPair pair;
    if (!pair.ok()) {
        state.SkipWithError("no loopback socket");
        return;
    }
    std::thread peer([&] {
        std::vector<uint8_t> answer(bytes, 7);
        uint8_t request = 0;
        while (read_all(pair.server, &request, 1) && request != 0)
            if (send(pair.server, answer.data(), bytes, MSG_NOSIGNAL) != static_cast<ssize_t>(bytes)) break;
    });
    std::vector<uint8_t> in(bytes);
    const uint8_t go = 1;
    for (auto _ : state)
        if (write(pair.client, &go, 1) != 1 || !read_all(pair.client, in.data(), bytes)) {
            state.SkipWithError("raw socket failed");
            break;
        }
    const uint8_t stop = 0;
    (void)!write(pair.client, &stop, 1);
    peer.join();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RawRoundTrip)->Arg(kNarrowRowBytes)->Arg(kWideRowBytes)->UseRealTime();

// The floor of a prefetched fetch: the bytes streamed in blocks of 64 KiB
// and read in blocks of up to 64 KiB, each read taking whatever has
// arrived; an iteration takes `bytes` of them (a row, or the long value),
// so a row costs its share of a large read and nothing more.
void BM_RawStream(benchmark::State& state) {
    const auto bytes = static_cast<size_t>(state.range(0));
    RawPair pair;
    if (!pair.ok()) {
        state.SkipWithError("no loopback socket");
        return;
    }
    constexpr size_t kBlock = 65536;
    std::atomic<bool> done{false};
    std::thread peer([&] {
        std::vector<uint8_t> block(kBlock, 7);
        // The reader's end goes first: no SIGPIPE for the last write.
        while (!done.load() && send(pair.server, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    std::vector<uint8_t> in(kBlock);
    size_t at = 0, end = 0;  // the bytes read and not yet taken
    uint64_t sum = 0;
    for (auto _ : state) {
        for (size_t wanted = bytes; wanted > 0;) {
            if (at == end) {
                const ssize_t n = read(pair.client, in.data(), in.size());
                if (n <= 0) {
                    state.SkipWithError("raw socket failed");
                    break;
                }
                at = 0;
                end = static_cast<size_t>(n);
            }
            const size_t take = wanted < end - at ? wanted : end - at;
            // The row's bytes are looked at, as a fetch looks at its row.
            sum += in[at] + in[at + take - 1];
            at += take;
            wanted -= take;
        }
    }
    benchmark::DoNotOptimize(sum);
    done = true;
    // The writer may be blocked in a send the reader no longer makes room
    // for: its own end shut down wakes it.
    shutdown(pair.client, SHUT_RDWR);
    shutdown(pair.server, SHUT_RDWR);
    peer.join();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RawStream)->Arg(kNarrowRowBytes)->Arg(kWideRowBytes)->Arg(kLongValue)->UseRealTime();

// ---- Arrays of 100 three-column rows: embedded SQL and its floor ----

constexpr int kArrayRows = 100;
constexpr int kThreeColumns = 3;
constexpr const char* kSelectThree = "SELECT id, k, name FROM three";
// Both sides read the table in passes of this many rows, the cursor closed
// and opened again after each, as a client that runs the same query over
// and over does. The stand-in keeps every row of these scrollable cursors
// (57 bytes a row here); from the second pass on, a run measures a server
// whose memory for them is already its own. Rows read past everything the
// process has touched before cost more: the first touch of a page the
// system hands out takes 15-80 us on a loaded paravirtualised machine,
// about a microsecond a row.
constexpr int kPassArrays = 1000;

void BM_EsqlFetchArray(benchmark::State& state) {
    SQLCA ca{};
    const auto end = [&] {
        dbpp_disconnect(&ca, nullptr);
        db_fini(&ca);
    };
    int16_t statement = 0;
    const auto open = [&] {
        dbpp_open(&ca, "three", nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
        return ca.code == 0;
    };
    if (db_init(&ca) != 1 || db_string_connect(&ca, server().tcp_string().c_str()) != 1) {
        end();
        return state.SkipWithError("no connection");
    }
    dbpp_prepare(&ca, nullptr, nullptr, &statement, kSelectThree, nullptr, 0);
    dbpp_declare(&ca, "three", nullptr, nullptr, &statement, 0);
    if (ca.code != 0 || !open()) {
        end();
        return state.SkipWithError("open failed");
    }
    std::vector<int32_t> ints(2 * kArrayRows);
    std::vector<char> names(static_cast<size_t>(kArrayRows) * 9);
    SQLDA* out = alloc_sqlda(kThreeColumns * kArrayRows);
    out->count = kThreeColumns * kArrayRows;
    for (int r = 0; r < kArrayRows; ++r) {
        auto* v = &out->var[r * kThreeColumns];
        v[0].type = v[1].type = SQLDA_INT;
        v[0].length = v[1].length = 4;
        v[0].data = &ints[2 * static_cast<size_t>(r)];
        v[1].data = &ints[2 * static_cast<size_t>(r) + 1];
        v[2].type = SQLDA_TEXT;
        v[2].length = 9;
        v[2].data = &names[static_cast<size_t>(r) * 9];
    }
    {
        benchrig::RowMeter meter(state, server(), kArrayRows);
        int arrays = 0;
        for (auto _ : state) {
            if (++arrays > kPassArrays) {
                arrays = 1;
                dbpp_close(&ca, "three");
                if (!open()) break;
            }
            dbpp_fetch_array(&ca, "three", DB_FETCH_RELATIVE, 1, out, 0, 0, kArrayRows);
            if (ca.code == 100 || (ca.code == 0 && ca.counters[2] < kArrayRows)) {
                // The end of the table: again from the start, a whole array.
                dbpp_close(&ca, "three");
                if (!open()) break;
                dbpp_fetch_array(&ca, "three", DB_FETCH_RELATIVE, 1, out, 0, 0, kArrayRows);
            }
            if (ca.code != 0 || ca.counters[2] != kArrayRows) {
                state.SkipWithError("fetch failed");
                break;
            }
        }
    }
    free_sqlda(out);
    end();
}
BENCHMARK(BM_EsqlFetchArray)->UseRealTime();

// The floor of dbpp_fetch_array: the request layer's fetch of the same
// arrays into variables of the same types, on a cursor opened as the
// embedded-SQL open does (no options, the connection's prefetch), without
// the descriptor's conversions in between.
void BM_RequestLayerArrays(benchmark::State& state) {
    Server& s = server();
    Client& c = client();
    a_cmdseq_conn* conn = c.connect(state, s, s.tcp_string());
    if (conn == nullptr) return;
    a_cmdseq_status* status = &c.client.status;
    {
        Reader reader(conn, status, &c.client.env, kSelectThree, kThreeColumns, 0);
        std::vector<int32_t> ints(2 * kArrayRows), indicators(kThreeColumns * kArrayRows);
        std::vector<uint32_t> lengths(kThreeColumns * kArrayRows);
        std::vector<char> names(static_cast<size_t>(kArrayRows) * 9);
        i_cs_BindSetClear(&reader.out);
        i_cs_BindSetInit(&reader.out);
        bool ok = reader.ok && i_cs_BindSetAlloc(&reader.out, kThreeColumns, kArrayRows) == CS_BIND_OK;
        if (ok) {
            a_cmdseq_bind_entry* e = reader.out.first;
            for (int column = 0; column < kThreeColumns; ++column, e = e->next) {
                e->type = column < 2 ? CS_HOST_INT : CS_HOST_CHARZ;
                e->length = column < 2 ? 4 : 9;
                for (uint16_t r = 0; r < kArrayRows; ++r) {
                    const size_t at = static_cast<size_t>(column) * kArrayRows + r;
                    e->row(r)->data = column < 2 ? static_cast<void*>(&ints[2 * static_cast<size_t>(r) + column])
                                                 : &names[static_cast<size_t>(r) * 9];
                    e->row(r)->indicator = &indicators[at];
                    e->row(r)->length = &lengths[at];
                }
            }
        }
        if (!ok) {
            state.SkipWithError("open failed");
        } else {
            benchrig::RowMeter meter(state, server(), kArrayRows);
            int arrays = 0;
            for (auto _ : state) {
                if (++arrays > kPassArrays) {
                    arrays = 1;
                    a_cmdseq_close_req close{"bench", &reader.cursor};
                    if (i_cs_CloseCursor(conn, status, &close) != CS_REQ_OK || !reader.open(conn, status, 0)) {
                        state.SkipWithError("reopen failed");
                        break;
                    }
                }
                a_cmdseq_fetch_req f;
                f.cursor = &reader.cursor;
                f.output = &reader.out;
                f.offset = 1;
                f.rows = kArrayRows;
                f.flags = CS_FETCH_REQ_OUTPUT;
                const int r = i_cs_Fetch(conn, status, &f);
                if ((r == CS_REQ_WARNING && status->code == CS_WARN_ROW_NOT_FOUND) ||
                    (r == CS_REQ_OK && f.out_rows < kArrayRows)) {
                    a_cmdseq_close_req close{"bench", &reader.cursor};
                    if (i_cs_CloseCursor(conn, status, &close) != CS_REQ_OK || !reader.open(conn, status, 0)) {
                        state.SkipWithError("reopen failed");
                        break;
                    }
                } else if (r != CS_REQ_OK) {
                    state.SkipWithError("fetch failed");
                    break;
                }
            }
        }
        a_cmdseq_close_req close{"bench", &reader.cursor};
        (void)i_cs_CloseCursor(conn, status, &close);
    }
    c.disconnect(conn);
}
BENCHMARK(BM_RequestLayerArrays)->UseRealTime();

}  // namespace

ZRV_BENCH_RATIO(narrow_no_prefetch, "BM_FetchNarrow/0/real_time", "BM_RawRoundTrip/9/real_time");
ZRV_BENCH_RATIO(narrow_prefetch_10, "BM_FetchNarrow/10/real_time", "BM_RawStream/9/real_time");
ZRV_BENCH_RATIO(narrow_prefetch_1000, "BM_FetchNarrow/1000/real_time", "BM_RawStream/9/real_time");
ZRV_BENCH_RATIO(wide_no_prefetch, "BM_FetchWide/0/real_time", "BM_RawRoundTrip/63/real_time");
ZRV_BENCH_RATIO(wide_prefetch_10, "BM_FetchWide/10/real_time", "BM_RawStream/63/real_time");
ZRV_BENCH_RATIO(wide_prefetch_1000, "BM_FetchWide/1000/real_time", "BM_RawStream/63/real_time");
ZRV_BENCH_RATIO(get_data_pieces, "BM_GetData/250/real_time", "BM_RawStream/1048576/real_time");
ZRV_BENCH_RATIO(get_data_whole, "BM_GetData/1048576/real_time", "BM_RawStream/1048576/real_time");
ZRV_BENCH_RATIO(esql_arrays, "BM_EsqlFetchArray/real_time", "BM_RequestLayerArrays/real_time");
ZRV_BENCH_COUNTER_RATIO(esql_arrays, "BM_EsqlFetchArray/real_time", "BM_RequestLayerArrays/real_time",
                        "server_cpu_ns_per_row");
ZRV_BENCH_MAIN()

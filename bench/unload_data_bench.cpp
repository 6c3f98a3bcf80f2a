// The data unload's cost beside baselines measured in the same run against
// the same stand-in server: a client-side unload (UnloadTableRows: fetch,
// escape, write the data file) of 10^6 rows of mixed columns, and a
// server-side one (UnloadTableData: the server's UNLOAD writes the file),
// each beside a plain dbpp_fetch of the same rows into text variables, as
// rows per second; and the data-file escaping (WriteEscapedValue under a
// collation's character lengths) of 64 MiB of mixed text beside memcpy, as
// bytes per second.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_esql.h"
#include "bench/bench_ratio.h"
#include "tamso9.h"
#include "utils/ut_collation.h"
#include "vostra9.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_context.h"
#include "vostras/unload/unload_data.h"
#include "vostras/unload/unload_text.h"

namespace {

using benchrig::Server;

// Both the size of the filled table and the item count credited to each pass, so a change here
// moves the data and the reported rates together.
constexpr int kRows = 1000000;
// Ordered by k to match the "k" order handed to the unloads. The plain read depends on this list
// having six columns with t second.
constexpr const char* kSelect = "SELECT k, t, n, d, b, f FROM mixed ORDER BY k";

// A recursive query counts x from 1 to kRows and derives each row from it: x = 2 gives the text
// "it's row 2", a line feed and "end", with n = 3 and f = 0.666... The quote and the line feed
// give the escaping work in every row.
std::string fill_sql() {
    return "BEGIN; CREATE TABLE mixed(k INT PRIMARY KEY, t VARCHAR(40), n NUMERIC(12,3), d DATE, b BINARY(8), "
           "f DOUBLE);"
           " INSERT INTO mixed WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
           std::to_string(kRows) +
           ") SELECT x, 'it''s row ' || x || char(10) || 'end', x * 1.5, '2024-01-01', randomblob(8), x / 3.0 "
           "FROM n; COMMIT;";
}

// Built on the first call and shared by the three table benchmarks. Each makes that call before
// its timed loop, so filling the table is not measured.
Server& server() {
    static Server s("unldata", {}, benchrig::with_filled_database("mixed.db", fill_sql()));
    return s;
}

int quiet(const char*) { return 0; }

// One table's data through the tool's own entry, client- or server-side.
void unload_mixed(benchmark::State& state, bool server_side) {
    UnloadConnection* c = UnloadConnection::create(quiet, quiet, 0, server().tcp_string().c_str(), 0);
    // The unload functions take the table's id as text, so it is looked up first, outside the
    // timing. The || chain stops at the first failure: no cursor is opened without a connection,
    // and no fetch is made without a cursor.
    if (c == nullptr || c->openCursor(UNLOAD_CURSOR_DBVERSION,
                                      "SELECT table_id FROM SYS.SYSTABLE WHERE table_name = 'mixed'") != 1 ||
        c->fetch(UNLOAD_CURSOR_DBVERSION) != 1) {
        state.SkipWithError("no table");
        UnloadConnection::destroy(c);
        return;
    }
    // The string holds its own copy, so the id outlives the cursor closed next.
    const std::string id = c->columnText(UNLOAD_CURSOR_DBVERSION, 0);
    c->closeCursor(UNLOAD_CURSOR_DBVERSION);
    const std::string dir = server().dir() + "/data";
    // Both unload benchmarks use this folder. For the second one mkdir fails because the folder
    // exists, and the result is ignored for that reason.
    mkdir(dir.c_str(), 0700);
    UnloadParms parms{};
    parms.error_callback = quiet;
    parms.message_callback = quiet;
    parms.status_callback = quiet;
    // Must agree with the function chosen in the loop below.
    parms.options = server_side ? DB_UNLOAD_SERVER_SIDE : 0;
    UnloadContext context{};
    context.parms = &parms;
    context.escapeChar = '\\';
    context.source = c;
    for (auto _ : state) {
        if (server_side) UnloadTableData(&context, dir.c_str(), nullptr, "DBA", "mixed", id.c_str(), "\"k\"", nullptr);
        else UnloadTableRows(&context, dir.c_str(), "DBA", "mixed", id.c_str(), "\"k\"", nullptr);
    }
    // The loop ignores what the calls return; the outcome is read from the context they share.
    if (context.status != TOOL_OK) state.SkipWithError("unload failed");
    state.SetItemsProcessed(state.iterations() * kRows);
    // The context only borrowed this connection, so it is released here, after the last unload.
    UnloadConnection::destroy(c);
}

void BM_ClientSideUnload(benchmark::State& state) { unload_mixed(state, false); }
void BM_ServerSideUnload(benchmark::State& state) { unload_mixed(state, true); }

void BM_PlainSelect(benchmark::State& state) {
    benchrig::EsqlConnection c(server().tcp_string());
    if (!c.ok) {
        state.SkipWithError("no connection");
        return;
    }
    // One text buffer for each column of kSelect.
    benchrig::TextRow row(6);
    size_t bytes = 0;
    for (auto _ : state)
        benchrig::read_all_rows(&c.ca, kSelect, row, [&bytes](const benchrig::TextRow& r) {
            // The value starts with a two-byte length; memcpy reads it without assuming alignment.
            // Summing the lengths makes every fetched row count towards a result that is used.
            uint16_t length = 0;
            memcpy(&length, r.value(1), 2);
            bytes += length;
        });
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kRows);
}

constexpr size_t kTextBytes = 64u << 20;

// The fixed seed gives the same text in every run. Each draw adds exactly one byte, so the
// reserved size is met and never exceeded; k = 30, for instance, gives 'e' (30 % 26 = 4).
const std::string& mixed_text() {
    static const std::string text = [] {
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> pick(0, 99);
        std::string s;
        s.reserve(kTextBytes);
        while (s.size() < kTextBytes) {
            const int k = pick(rng);
            if (k < 80) s += (char)('a' + k % 26);
            else if (k < 90) s += ' ';
            else if (k < 93) s += '\'';
            else if (k < 95) s += '\\';
            else if (k < 97) s += '\n';
            else s += (char)(0xC0 + k);
        }
        return s;
    }();
    return text;
}

struct Sink {
    std::vector<char> bytes;
    size_t used = 0;
    // Static, so that it can be passed as a plain function pointer, with the Sink travelling as
    // the context. It appends without a bounds check: bytes must be sized beforehand.
    static void out(const char* p, size_t n, void* context) {
        Sink* s = static_cast<Sink*>(context);
        memcpy(s->bytes.data() + s->used, p, n);
        s->used += n;
    }
};

void BM_WriteEscapedValue(benchmark::State& state) {
    const std::string& text = mixed_text();
    CollationTable table;
    table.buildDefault(0);
    Sink sink;
    // Room for four output bytes per input byte, 256 MiB and 16 bytes here, allocated before the
    // clock runs.
    sink.bytes.resize(text.size() * 4 + 16);
    for (auto _ : state) {
        // Rewinds the buffer; without this a later pass would append behind the earlier one and
        // run past the end.
        sink.used = 0;
        WriteEscapedValue(text.data(), text.size(), "'", '\\', 0, 1, Sink::out, &sink, &table);
        benchmark::DoNotOptimize(sink.bytes.data());
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * text.size()));
}

void BM_MemcpyBaseline(benchmark::State& state) {
    const std::string& text = mixed_text();
    std::vector<char> out(text.size());
    for (auto _ : state) {
        memcpy(out.data(), text.data(), text.size());
        benchmark::DoNotOptimize(out.data());
        // Makes the copied bytes count as observed, so the compiler cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * text.size()));
}

}  // namespace

// Wall-clock time, because time spent waiting for the server is missing from this thread's CPU
// time.
BENCHMARK(BM_PlainSelect)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientSideUnload)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerSideUnload)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteEscapedValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond);
// The names must carry the suffixes that Iterations(1) and UseRealTime() add, so change them
// together with the registrations above.
ZRV_BENCH_RATIO(client_unload, "BM_ClientSideUnload/iterations:1/real_time", "BM_PlainSelect/iterations:1/real_time");
ZRV_BENCH_RATIO(server_unload, "BM_ServerSideUnload/iterations:1/real_time", "BM_PlainSelect/iterations:1/real_time");
ZRV_BENCH_RATIO(escaped_value, "BM_WriteEscapedValue", "BM_MemcpyBaseline");
ZRV_BENCH_MAIN()

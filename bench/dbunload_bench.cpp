// A whole DBUnload (reload script and data files) of four tables of
// 10^6, 10^5, 10^4 and 10^3 rows (int, int, varchar(20)) through the real
// libvostra9.so over TCP/IP, beside its floor measured in the same run
// against the same stand-in server: the same rows read through the client's
// array fetch (1000 rows a call, as text, as the unload reads them) and the
// same bytes written to files. The unload with the client's default rows
// per request (the caller's string asking PrefetchRows 10) and a plain
// row-per-call read of the rows are extra lines.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_esql.h"
#include "bench/bench_ratio.h"
#include "tamso9.h"
#include "vostra9.h"

namespace {

using benchrig::Server;

struct Table {
    const char* name;
    int rows;
};
constexpr Table kTables[] = {{"t1", 1000000}, {"t2", 100000}, {"t3", 10000}, {"t4", 1000}};
constexpr int64_t kAllRows = 1111000;
constexpr int kColumns = 3;
constexpr int kArrayRows = 1000;

std::string fill_sql() {
    std::string sql = "BEGIN;";
    for (const Table& t : kTables) {
        const std::string n = std::to_string(t.rows);
        sql += std::string(" CREATE TABLE ") + t.name + "(a INT PRIMARY KEY, b INT, c VARCHAR(20));";
        sql += std::string(" INSERT INTO ") + t.name + " WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 " +
               "FROM n WHERE x < " + n + ") SELECT x, x * 7 % 1000, 'row ' || x || ' of " + t.name + "' FROM n;";
    }
    return sql + " COMMIT;";
}

Server& server() {
    static Server s("dbunload", {}, benchrig::with_filled_database("four.db", fill_sql()));
    return s;
}

std::string select_of(const Table& t) {
    return std::string("SELECT \"a\", \"b\", \"c\" FROM \"DBA\".\"") + t.name + "\" ORDER BY \"a\"";
}

int quiet(const char*) { return 0; }

std::string read_file(const std::string& path) {
    std::string bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    char buffer[1 << 16];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    fclose(f);
    return bytes;
}

// One DBUnload into `dir` (data files) and `dir`/reload.sql; TOOL_OK or
// the tool's result.
int unload_into(const std::string& dir, const std::string& connection) {
    mkdir(dir.c_str(), 0700);
    const std::string script = dir + "/reload.sql";
    UnloadParms block{};
    block.version = VOSTRAS_INTERFACE_VERSION;
    block.connection_string = connection.c_str();
    block.data_directory = dir.c_str();
    block.reload_file_name = script.c_str();
    block.error_callback = quiet;
    block.message_callback = quiet;
    block.status_callback = quiet;
    block.unload_type = DB_UNLOAD_ALL;
    block.options = DB_UNLOAD_NO_CONFIRM;
    return DBUnload(&block);
}

// What one unload wrote: each file's name and its bytes.
struct Output {
    std::vector<std::string> names;
    std::vector<std::string> bytes;
    bool ok = false;
};

const Output& unload_output() {
    static const Output out = [] {
        Output o;
        const std::string dir = server().dir() + "/sample";
        if (unload_into(dir, server().tcp_string()) != TOOL_OK) return o;
        std::vector<std::string> files;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') files.emplace_back(e->d_name);
            closedir(d);
        }
        for (const std::string& f : files) {
            o.names.push_back(f);
            o.bytes.push_back(read_file(dir + "/" + f));
        }
        o.ok = !files.empty();
        return o;
    }();
    return out;
}

void run_unload(benchmark::State& state, const std::string& connection) {
    ToolInitParms init{quiet};
    if (server().port() == 0 || VostrasInit(&init) != TOOL_OK) {
        state.SkipWithError("no server");
        return;
    }
    const std::string dir = server().dir() + "/unload";
    int result = TOOL_OK;
    {
        benchrig::RowMeter meter(state, server(), kAllRows);
        for (auto _ : state)
            if ((result = unload_into(dir, connection)) != TOOL_OK) break;
    }
    if (result != TOOL_OK) state.SkipWithError("unload failed");
    VostrasFini(&init);
}

void BM_DBUnload(benchmark::State& state) { run_unload(state, server().tcp_string()); }

// The client's default of 10 rows per request, asked for by the caller.
void BM_DBUnloadTenRowsPerRequest(benchmark::State& state) {
    run_unload(state, server().tcp_string() + ";PrefetchRows=10");
}

// Output descriptor of kArrayRows rows of the three columns as texts of the
// lengths the unload gives them (an integer's eleven characters, the
// varchar's twenty, each after a two-byte length).
struct ArrayRows {
    static constexpr int16_t kLengths[kColumns] = {13, 13, 22};
    SQLDA* sqlda = alloc_sqlda(kColumns * kArrayRows);
    std::vector<char> values = std::vector<char>(size_t(kArrayRows) * (13 + 13 + 22));
    std::vector<int16_t> indicators = std::vector<int16_t>(size_t(kArrayRows) * kColumns);
    ArrayRows() {
        sqlda->count = kColumns * kArrayRows;
        char* at = values.data();
        for (int i = 0; i < kColumns * kArrayRows; ++i) {
            sqlda->var[i].type = SQLDA_VARTEXT | SQLDA_NULLABLE;
            sqlda->var[i].length = kLengths[i % kColumns];
            sqlda->var[i].data = at;
            sqlda->var[i].indicator = &indicators[size_t(i)];
            at += kLengths[i % kColumns];
        }
    }
    ~ArrayRows() { free_sqlda(sqlda); }
    ArrayRows(const ArrayRows&) = delete;
    ArrayRows& operator=(const ArrayRows&) = delete;
};

// The floor: every table's rows through dbpp_fetch_array, and after each
// array the same share of the unload's bytes for that table written to its
// file; then the rest of the unload's files (the reload script) written.
void BM_ArrayFetchAndWrite(benchmark::State& state) {
    const Output& out = unload_output();
    benchrig::EsqlConnection c(server().tcp_string());
    if (!out.ok || !c.ok) {
        state.SkipWithError("no sample unload or no connection");
        return;
    }
    const std::string dir = server().dir() + "/floor";
    mkdir(dir.c_str(), 0700);
    ArrayRows array;
    int64_t rows = 0;
    benchrig::RowMeter meter(state, server(), kAllRows);
    for (auto _ : state) {
        std::vector<bool> written(out.names.size(), false);
        for (const Table& t : kTables) {
            // The table's data file is the one whose line count is its rows.
            size_t file = 0;
            for (; file < out.bytes.size(); ++file) {
                const std::string& b = out.bytes[file];
                if (!written[file] && out.names[file].find(".dat") != std::string::npos &&
                    std::count(b.begin(), b.end(), '\n') == t.rows)
                    break;
            }
            if (file == out.bytes.size()) {
                state.SkipWithError("no data file for a table");
                return;
            }
            written[file] = true;
            const std::string& bytes = out.bytes[file];
            FILE* f = fopen((dir + "/" + out.names[file]).c_str(), "wb");
            int16_t n = 0;
            const std::string select = select_of(t);
            dbpp_prepare_describe(&c.ca, nullptr, nullptr, &n, select.c_str(), nullptr, nullptr, 3, 0);
            dbpp_declare(&c.ca, "floor", nullptr, nullptr, &n, 4096);
            dbpp_open(&c.ca, "floor", nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
            size_t at = 0;
            int64_t table_rows = 0;
            for (;;) {
                dbpp_fetch_array(&c.ca, "floor", DB_FETCH_RELATIVE, 1, array.sqlda, 0, 0, kArrayRows);
                if (c.ca.code != 0) break;
                const int got = c.ca.counters[2];
                table_rows += got;
                const size_t until = size_t(double(bytes.size()) * double(table_rows) / t.rows);
                fwrite(bytes.data() + at, 1, until - at, f);
                at = until;
                if (got < kArrayRows) break;
            }
            dbpp_close(&c.ca, "floor");
            dbpp_dropstmt(&c.ca, nullptr, nullptr, &n);
            fclose(f);
            rows += table_rows;
        }
        for (size_t file = 0; file < out.names.size(); ++file) {
            if (written[file]) continue;
            FILE* f = fopen((dir + "/" + out.names[file]).c_str(), "wb");
            fwrite(out.bytes[file].data(), 1, out.bytes[file].size(), f);
            fclose(f);
        }
    }
    if (rows != state.iterations() * kAllRows) state.SkipWithError("rows missing");
}

// The old baseline: the same rows fetched a row per call, with the client's
// default rows per request.
void BM_RowPerCallSelect(benchmark::State& state) {
    benchrig::EsqlConnection c(server().tcp_string());
    if (!c.ok) {
        state.SkipWithError("no connection");
        return;
    }
    benchrig::TextRow row(kColumns);
    int64_t rows = 0;
    benchrig::RowMeter meter(state, server(), kAllRows);
    for (auto _ : state)
        for (const Table& t : kTables) rows += benchrig::read_all_rows(&c.ca, select_of(t).c_str(), row);
    if (rows != state.iterations() * kAllRows) state.SkipWithError("rows missing");
}

}  // namespace

BENCHMARK(BM_ArrayFetchAndWrite)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DBUnload)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DBUnloadTenRowsPerRequest)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowPerCallSelect)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
ZRV_BENCH_RATIO(dbunload_to_floor, "BM_DBUnload/iterations:1/repeats:3/real_time",
                "BM_ArrayFetchAndWrite/iterations:1/repeats:3/real_time");
ZRV_BENCH_RATIO(ten_rows_per_request_to_floor, "BM_DBUnloadTenRowsPerRequest/iterations:1/real_time",
                "BM_ArrayFetchAndWrite/iterations:1/repeats:3/real_time");
ZRV_BENCH_RATIO(dbunload_to_row_per_call, "BM_DBUnload/iterations:1/repeats:3/real_time",
                "BM_RowPerCallSelect/iterations:1/real_time");
ZRV_BENCH_COUNTER_RATIO(dbunload_client_cpu, "BM_DBUnload/iterations:1/repeats:3/real_time",
                        "BM_ArrayFetchAndWrite/iterations:1/repeats:3/real_time", "client_cpu_ns_per_row");
ZRV_BENCH_COUNTER_RATIO(dbunload_server_cpu, "BM_DBUnload/iterations:1/repeats:3/real_time",
                        "BM_ArrayFetchAndWrite/iterations:1/repeats:3/real_time", "server_cpu_ns_per_row");
ZRV_BENCH_MAIN()

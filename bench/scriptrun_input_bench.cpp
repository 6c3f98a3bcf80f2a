// The script runner's INPUT, and the server's LOAD TABLE of the same file,
// each beside a plain array INSERT of the same rows on the same stand-in
// server, through libtamso9.so: 10^5 rows of mixed columns read from a data
// file (quoted texts, a decimal, a date, binary, a double) and inserted in
// batches of 500, against the same rows bound in the same batches from
// memory and sent by dbpp_execute_array. Rows per second; the ratios are
// what reading and parsing the file adds, on the client's side and on the
// server's.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_ratio.h"
#include "outside/scriptrun/scriptrun_data.h"
#include "outside/scriptrun/scriptrun_input.h"
#include "tamso9.h"

namespace {

constexpr int kRows = 100000;
// A batch needs 500 * 6 = 3000 descriptors, and their number is stored in a 16-bit signed count,
// so with six columns this must stay at or below 5461.
constexpr size_t kBatch = 500;
constexpr int kColumns = 6;
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS mixed(k INT PRIMARY KEY, t VARCHAR(40), n NUMERIC(12,3), d DATE, b BINARY(8), "
    "f DOUBLE)";

// Constructed on the first call and shared by the benchmarks here, so the table and its rows
// outlive each Connection; that is why each timed pass starts by emptying it.
benchrig::Server& server() {
    static benchrig::Server s("scrinput", {}, benchrig::with_database("input.db"));
    return s;
}

// The rows as the data file holds them, and the file.
const std::vector<std::vector<DataField>>& rows() {
    static const std::vector<std::vector<DataField>> all = [] {
        std::vector<std::vector<DataField>> out;
        for (int i = 0; i < kRows; ++i) {
            const auto text = [](std::string s) { return DataField{DataFieldKind::text, std::move(s)}; };
            std::string blob(8, '\0');
            // Bytes 0 to 3 take the bytes of i, lowest first, and 4 to 7 take them again, each
            // plus its own position: i = 258 gives 02 02 02 03 06 06 06 07.
            for (int b = 0; b < 8; ++b) blob[b] = static_cast<char>((i >> (b % 4 * 8)) + b);
            // The quote and the newline in the second column make every row go through both
            // escapes in data_file().
            out.push_back({text(std::to_string(i)), text("it's row " + std::to_string(i) + "\nend"),
                           text(std::to_string(i) + ".500"), text("2024-01-01"),
                           DataField{DataFieldKind::binary, blob}, text(std::to_string(i / 3.0))});
        }
        return out;
    }();
    return all;
}

const std::string& data_file() {
    // The file is written once, on the first call; later calls only return its path.
    static const std::string path = [] {
        const std::string file = server().dir() + "/mixed.dat";
        std::string data;
        static const char digits[] = "0123456789ABCDEF";
        for (const auto& row : rows()) {
            for (size_t c = 0; c < row.size(); ++c) {
                if (c > 0) data += ',';
                if (row[c].kind == DataFieldKind::binary) {
                    data += "0x";
                    for (char b : row[c].bytes) {
                        // The cast keeps a byte of 0x80 or more from becoming a negative index
                        // where char is signed.
                        data += digits[(unsigned char)b >> 4];
                        data += digits[(unsigned char)b & 15];
                    }
                    // Binary goes out bare, as 0x and hex digits, without the quotes the other
                    // values get.
                    continue;
                }
                data += '\'';
                for (char b : row[c].bytes) {
                    // The newline is escaped so that a row stays on one line: row 7 gives 'it''s
                    // row 7\x0Aend'. A backslash would pass through as it is; the generated texts
                    // hold none.
                    if (b == '\'') data += "''";
                    else if (b == '\n') data += "\\x0A";
                    else data += b;
                }
                data += '\'';
            }
            data += '\n';
        }
        FILE* f = fopen(file.c_str(), "wb");
        if (f != nullptr) {
            fwrite(data.data(), 1, data.size(), f);
            fclose(f);
        }
        return file;
    }();
    return path;
}

struct Connection {
    SQLCA ca{};
    bool ok = false;
    Connection() {
        // The connect is tried only if db_init succeeded; ok speaks of the connection alone, not
        // of the CREATE that follows.
        ok = db_init(&ca) == 1 && db_string_connect(&ca, server().tcp_string().c_str()) == 1;
        if (ok) run(kCreate);
    }
    ~Connection() {
        dbpp_disconnect(&ca, nullptr);
        db_fini(&ca);
    }
    bool run(const char* sql) {
        dbpp_execute_imm(&ca, sql);
        // Taken before the commit, which reports through the same ca and could overwrite the code.
        // Warnings, being positive, count as success, and the commit runs even after a failed
        // statement.
        const bool done = ca.code >= 0;
        dbpp_commit(&ca, DB_COMMIT);
        return done;
    }
};

void BM_RunnerInput(benchmark::State& state) {
    Connection c;
    if (!c.ok) {
        state.SkipWithError("no connection");
        return;
    }
    InputStatement input;
    input.owner = "DBA";
    input.table = "mixed";
    input.file = data_file();
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass inserts the same keys 0 to 99999 into a primary key, so the last pass's rows
        // must go first, outside the timing.
        c.run("DELETE FROM mixed");
        state.ResumeTiming();
        const InputResult r = RunInput(&c.ca, input);
        // The commit is timed here as it is on the other sides.
        dbpp_commit(&c.ca, DB_COMMIT);
        if (!r.ok || r.rows != kRows) {
            state.SkipWithError(("INPUT failed: " + r.error).c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// LOAD TABLE as the reload script's section 8 writes it.
void BM_LoadTable(benchmark::State& state) {
    Connection c;
    if (!c.ok) {
        state.SkipWithError("no connection");
        return;
    }
    std::string load = "LOAD TABLE \"DBA\".\"mixed\" (\"k\", \"t\", \"n\", \"d\", \"b\", \"f\" )\n\tFROM '";
    // The path stands inside an SQL string, so quotes and backslashes are doubled: a\b'c becomes
    // a\\b''c.
    for (char ch : data_file()) load += ch == '\'' ? "''" : ch == '\\' ? "\\\\" : std::string(1, ch);
    load += "'\n\tFORMAT 'ASCII' QUOTES ON\n\tORDER OFF ESCAPES ON\n\tCHECK CONSTRAINTS OFF COMPUTES OFF\n"
            "\tSTRIP OFF DELIMITED BY ','";
    for (auto _ : state) {
        state.PauseTiming();
        c.run("DELETE FROM mixed");
        state.ResumeTiming();
        if (!c.run(load.c_str())) {
            state.SkipWithError("LOAD TABLE failed");
            return;
        }
    }
    // The rows the last load left, counted by the DELETE that removes them.
    dbpp_execute_imm(&c.ca, "DELETE FROM mixed");
    // The count is read before the commit reuses ca, which is why the DELETE does not go through
    // run().
    if (c.ca.counters[2] != kRows) state.SkipWithError("LOAD TABLE left too few rows");
    dbpp_commit(&c.ca, DB_COMMIT);
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The same rows bound as the runner binds them: every value of a column in
// a long host variable of the batch's longest value.
struct Batch {
    // The descriptors point into this buffer, so it must not be resized once they are filled, and
    // it must live until the last execute.
    std::vector<uint8_t> arena;
    SQLDA* sqlda = nullptr;
    size_t rows = 0;
    ~Batch() { free_sqlda(sqlda); }
};

void BM_PlainArrayInsert(benchmark::State& state) {
    Connection c;
    if (!c.ok) {
        state.SkipWithError("no connection");
        return;
    }
    int16_t insert = 0;
    dbpp_prepare(&c.ca, nullptr, nullptr, &insert, "INSERT INTO \"DBA\".\"mixed\" VALUES (?, ?, ?, ?, ?, ?)", nullptr, 0);
    // All batches are laid out before the loop, so the baseline times only sending them and the
    // commit.
    std::vector<std::unique_ptr<Batch>> batches;
    const auto& all = rows();
    for (size_t first = 0; first < all.size(); first += kBatch) {
        auto b = std::make_unique<Batch>();
        b->rows = std::min(kBatch, all.size() - first);
        size_t longest[kColumns] = {};
        for (size_t r = 0; r < b->rows; ++r)
            for (int col = 0; col < kColumns; ++col) longest[col] = std::max(longest[col], all[first + r][col].bytes.size());
        size_t stride = 0, offsets[kColumns];
        for (int col = 0; col < kColumns; ++col) {
            offsets[col] = stride;
            // Each value takes 12 bytes of lengths plus the column's longest value rounded up to
            // 4, which keeps the next value's lengths aligned. In the first batch the longest are
            // 3, 16, 7, 10, 8 and 10, so the offsets are 0, 16, 44, 64, 88 and 108 and the stride
            // is 132.
            stride += 12 + ((longest[col] + 3) & ~size_t{3});
        }
        b->arena.resize(stride * b->rows);
        b->sqlda = alloc_sqlda(static_cast<unsigned>(b->rows * kColumns));
        b->sqlda->count = static_cast<int16_t>(b->rows * kColumns);
        for (size_t r = 0; r < b->rows; ++r)
            for (int col = 0; col < kColumns; ++col) {
                // Descriptors run row by row: row 2, column 3 is number 15.
                sqlda_var* v = &b->sqlda->var[0] + r * kColumns + col;
                const DataField& f = all[first + r][col];
                uint8_t* at = b->arena.data() + r * stride + offsets[col];
                // The room shared by the column, then this value's own length twice: key "7" in
                // the first batch gives 3, 1, 1.
                const auto words = std::vector<int32_t>{(int32_t)longest[col], (int32_t)f.bytes.size(),
                                                        (int32_t)f.bytes.size()};
                memcpy(at, words.data(), 12);
                memcpy(at + 12, f.bytes.data(), f.bytes.size());
                v->type = static_cast<int16_t>(
                    (f.kind == DataFieldKind::binary ? SQLDA_LONGVARBINARY : SQLDA_LONGVARTEXT) | SQLDA_NULLABLE);
                // The longest value without the 12 bytes before it; it has to fit 16 signed bits.
                v->length = static_cast<int16_t>(longest[col]);
                v->data = at;
                *v->indicator = 0;
            }
        batches.push_back(std::move(b));
    }
    for (auto _ : state) {
        state.PauseTiming();
        c.run("DELETE FROM mixed");
        state.ResumeTiming();
        for (const auto& b : batches) {
            dbpp_execute_array(&c.ca, nullptr, nullptr, &insert, b->sqlda, nullptr, static_cast<unsigned>(b->rows));
            if (c.ca.code < 0) {
                state.SkipWithError("array insert failed");
                return;
            }
        }
        // One commit for all 200 batches, inside the timing.
        dbpp_commit(&c.ca, DB_COMMIT);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    dbpp_dropstmt(&c.ca, nullptr, nullptr, &insert);
}

}  // namespace

// Real time, since CPU time would miss the waits for the server. The fixed iterations and real
// time become part of the benchmark's name, so the ratio lines must change with them.
BENCHMARK(BM_PlainArrayInsert)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunnerInput)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
ZRV_BENCH_RATIO(runner_input, "BM_RunnerInput/iterations:2/real_time", "BM_PlainArrayInsert/iterations:2/real_time");
BENCHMARK(BM_LoadTable)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
ZRV_BENCH_RATIO(load_table, "BM_LoadTable/iterations:2/real_time", "BM_PlainArrayInsert/iterations:2/real_time");
ZRV_BENCH_MAIN()

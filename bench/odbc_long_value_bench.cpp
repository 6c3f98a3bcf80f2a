// A 16 MiB character parameter through the ODBC driver's long-data
// variable against the stand-in server (the value converted from the bound
// buffer, the variable made, filled in pieces of 262142 bytes, named by the
// INSERT and dropped), beside the same bytes sent through the request layer
// as plain long values of 262142 bytes (one prepared INSERT executed for
// each), in the same run: MB/s each and their ratio. The driver's cores are
// linked in (its static library), as the driver's own tests call them.
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_odbc.h"
#include "bench/bench_ratio.h"
#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_statement.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_values.h"
#include "odbc/odbc_bindset.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_long_var.h"
#include "odbc/odbc_param_convert.h"
#include "odbc/odbc_request.h"


namespace {

constexpr size_t kValue = size_t{16} << 20;
// The plain benchmark's piece size. 16777216 bytes make 64 full pieces (16777088 bytes) and a last
// one of 128, so one pass there is 65 executes and leaves 65 rows, against the single row of the
// variable's pass.
constexpr uint32_t kPiece = 262142;

// Made on first use and shared by both benchmarks. The last argument is a placeholder that the
// callback overwrites with a path in the server's own directory.
benchrig::Server& server() {
    static benchrig::Server s("longbench", {"-zr-create", "longbench.db"}, [](const std::string& dir, auto& extra) {
        extra.back() = dir + "/longbench.db";
        return true;
    });
    return s;
}

// Built once on first call and kept for the whole run, so both benchmarks can point their buffers
// into the same text instead of holding copies. The letters repeat every 26 bytes.
const std::string& value() {
    static const std::string v = [] {
        std::string text(kValue, ' ');
        for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
        return text;
    }();
    return v;
}

// A connected driver connection with one statement, and its table.
struct Driver : benchrig::DriverConnection {
    // The table is made only when the base class has connected; ok then stands for both, so a
    // benchmark needs to test just this one flag.
    Driver() : DriverConnection(server()) { ok = ok && run("CREATE TABLE IF NOT EXISTS t(v LONG VARCHAR)"); }
    bool empty_table() const { return run("DELETE FROM t"); }
};

Driver& driver() {
    static Driver d;
    return d;
}

// The callback that odbc_run_with_long_variables gets to execute the INSERT. The affected row
// count is dropped; only a negative result counts as failure.
SQLRETURN run_rows(odbc_stmt* stmt, uint32_t rows) {
    uint32_t affected = 0;
    return odbc_req_execute(stmt, rows, &affected) >= 0 ? SQL_SUCCESS : SQL_ERROR;
}

void BM_LongValueThroughVariable(benchmark::State& state) {
    Driver& d = driver();
    if (!d.ok) return state.SkipWithError("no driver connection to the stand-in");
    odbc_stmt* stmt = d.stmt;
    if (odbc_req_prepare(stmt, "INSERT INTO t VALUES(?)", SQL_NTS, false, nullptr, nullptr) != 0)
        return state.SkipWithError("prepare failed");
    odbc_desc* apd = stmt->descriptors[ODBC_SLOT_APD];
    odbc_desc* ipd = stmt->descriptors[ODBC_SLOT_IPD];
    // The descriptor keeps pointers to this local as both length and indicator, so it has to stay
    // in scope until the last pass has run.
    SQLLEN length = static_cast<SQLLEN>(kValue);
    odbc_desc_record* a = odbc_desc_get_record(apd, 1);
    odbc_desc_record* p = odbc_desc_get_record(ipd, 1);
    a->concise_type = a->type = SQL_C_CHAR;
    a->parameter_type = p->parameter_type = SQL_PARAM_INPUT;
    a->data = const_cast<char*>(value().data());
    a->octet_length_ptr = a->indicator = &length;
    a->flags = ODBC_REC_BOUND;
    p->concise_type = p->type = SQL_LONGVARCHAR;
    // The records above were filled in directly, not through a bind call, so the change is counted
    // by hand before the parameter set is built from them.
    ++apd->change_counter;
    if (odbc_build_param_bind_set(stmt, 1) != 1) return state.SkipWithError("parameter set failed");
    for (auto _ : state) {
        odbc_dae_reset(stmt);
        // The order matters: the bound value is staged, then sent and inserted, then committed.
        // The first step that fails skips the rest and ends the run.
        if (odbc_stage_values(stmt, false, 0, 0) != ODBC_PARAM_OK ||
            odbc_run_with_long_variables(stmt, apd, ipd, 1, true, run_rows) != SQL_SUCCESS ||
            odbc_req_commit(d.conn()) < 0) {
            state.SkipWithError("the long value did not go through");
            break;
        }
        // Dropped before the clock is paused, so the cost of removing the variable is part of the
        // measured time.
        odbc_long_vars_drop_all(stmt, apd);
        // Emptying the table is left out of the time, and every pass starts with no rows, so later
        // passes don't pay for a growing table.
        state.PauseTiming();
        const bool emptied = d.empty_table();
        state.ResumeTiming();
        if (!emptied) {
            state.SkipWithError("delete failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kValue));
    odbc_free_param_sets(stmt);
}

void BM_PlainLongValues(benchmark::State& state) {
    Driver& d = driver();
    if (!d.ok) return state.SkipWithError("no driver connection to the stand-in");
    // Takes the request-layer connection and status from inside the driver's own connection, so
    // both benchmarks use one connection and one table. The status is shared too, hence the reset
    // before each request made here.
    a_cmdseq_conn* conn = d.conn()->client_connection;
    a_cmdseq_status* status = &d.conn()->status;
    a_cmdseq_statement statement{};
    a_cmdseq_statement_text t;
    t.text = "INSERT INTO t VALUES(?)";
    t.length = static_cast<int32_t>(strlen(t.text));
    i_cs_StatusReset(status, conn);
    if (i_cs_Prepare(conn, status, &statement, &t) != 0) return state.SkipWithError("prepare failed");
    a_cmdseq_bind_set set;
    i_cs_BindSetInit(&set);
    if (i_cs_BindSetAlloc(&set, 1, 1) != CS_BIND_OK) return state.SkipWithError("no bind set");
    int32_t indicator = 0;
    uint32_t actual = 0;
    // The one entry is set up once with pointers to the locals above; each piece then changes only
    // its length and data pointer.
    a_cmdseq_bind_entry* e = set.first;
    e->type = CS_HOST_LONG_CHAR;
    e->row(0)->indicator = &indicator;
    e->row(0)->length = &actual;
    for (auto _ : state) {
        bool ok = true;
        for (size_t sent = 0; ok && sent < kValue;) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kPiece, kValue - sent));
            // The length is held in two places, the entry and the row's actual length, and both
            // must follow n: 262142 for the first 64 pieces, 128 for the last.
            e->length = actual = n;
            e->row(0)->data = const_cast<char*>(value().data() + sent);
            a_cmdseq_execute execute;
            execute.input = &set;
            i_cs_StatusReset(status, conn);
            ok = i_cs_Execute(conn, status, &statement, &execute) == 0;
            sent += n;
        }
        i_cs_StatusReset(status, conn);
        // One commit covers all the pieces of a pass, matching the single commit per value in the
        // other benchmark. It is skipped when an execute failed.
        if (!ok || odbc_req_commit(d.conn()) < 0) {
            state.SkipWithError("execute failed");
            break;
        }
        state.PauseTiming();
        const bool emptied = d.empty_table();
        state.ResumeTiming();
        if (!emptied) {
            state.SkipWithError("delete failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kValue));
    i_cs_BindSetClear(&set);
}

}  // namespace

// The fixed iteration count and real time become part of the registered names, as
// "/iterations:8/real_time".
BENCHMARK(BM_LongValueThroughVariable)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_PlainLongValues)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
// These strings must equal the registered names exactly, so a change to the count or the timing
// mode above has to be repeated here.
ZRV_BENCH_RATIO(long_value, "BM_LongValueThroughVariable/iterations:8/real_time", "BM_PlainLongValues/iterations:8/real_time");
ZRV_BENCH_MAIN()

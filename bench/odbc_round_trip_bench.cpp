// What unixODBC's driver manager and the driver add to the client's own
// requests, against the same stand-in server in the same run:
// - one round trip of a prepared single-row query with one parameter
//   (SQLExecute, SQLFetch, SQLCloseCursor, under autocommit) beside the
//   same requests made through the request layer's facade linked in (open
//   with the key, fetch of one row, close, commit); round trips of the two
//   take turns in chunks, so a machine busy with other work slows both
//   alike. Reported per round trip: dm_us, client_us and their ratio.
// - a call that sends nothing (SQLGetStmtAttr of the query timeout) through
//   the manager beside the same call into the driver itself, on the
//   driver's own handle of the same statement: the manager's share of a
//   call. Reported per call: dm_ns, direct_ns and their ratio.
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstring>
#include <string>

#include "bench/bench_client.h"
#include "bench/bench_dm.h"
#include "bench/bench_ratio.h"
#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_cursor_requests.h"
#include "cmdseq/cs_fetch.h"
#include "cmdseq/cs_statement.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_transaction.h"
#include "cmdseq/cs_values.h"

namespace {

constexpr int kKeys = 100;
constexpr uint32_t kValueBytes = 21;
constexpr const char* kSelect = "SELECT v FROM one WHERE k = ?";

benchrig::Server& server() {
    static benchrig::Server s("roundtrip", {"-zr-create", "roundtrip.db"}, [](const std::string& dir, auto& extra) {
        extra.back() = dir + "/roundtrip.db";
        return true;
    });
    return s;
}

benchrig::Client& client() {
    static benchrig::Client c;
    return c;
}

// The driver, loaded for the whole run as a process that uses it keeps it:
// were the manager to unload it with its last environment and load it
// again, the request layer's copy of the client linked in here would chain
// its signal handler to the first load's.
void* driver_library() {
    static void* library =
        dlopen((std::string(ZRV_LIB_DIR) + "/libcardel9_n.so").c_str(), RTLD_NOW | RTLD_NODELETE);
    return library;
}

double per(std::chrono::nanoseconds d, double n, double unit_ns) {
    return n <= 0 ? 0 : static_cast<double>(d.count()) / n / unit_ns;
}

// The query prepared through the driver manager with its key and its column
// bound; the table made and filled on first use.
struct DmQuery : benchrig::DmConnection {
    SQLINTEGER key = 0;
    char value[kValueBytes] = {};
    SQLLEN length = 0;
    explicit DmQuery(benchmark::State& state) : DmConnection((driver_library(), state), server()) {
        if (!ok) return;
        static const bool filled = [this] {
            bool done = SQL_SUCCEEDED(exec("CREATE TABLE IF NOT EXISTS one(k INT PRIMARY KEY, v VARCHAR(20))"));
            for (int k = 0; done && k < kKeys; ++k)
                done = SQL_SUCCEEDED(exec("INSERT INTO one VALUES(" + std::to_string(k) + ", 'value " +
                                          std::to_string(k) + "')"));
            return done;
        }();
        ok = filled &&
             SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kSelect)), SQL_NTS) == SQL_SUCCESS &&
             SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr) ==
                 SQL_SUCCESS &&
             SQLBindCol(stmt, 1, SQL_C_CHAR, value, sizeof value, &length) == SQL_SUCCESS;
        if (!ok) state.SkipWithError("no prepared query through the driver manager");
    }
    bool round_trip(int k) {
        key = k;
        return SQLExecute(stmt) == SQL_SUCCESS && SQLFetch(stmt) == SQL_SUCCESS && SQLCloseCursor(stmt) == SQL_SUCCESS;
    }
};

// The same query through the request layer: prepared once, its key in an
// input set and its column in an output set made once.
struct ClientQuery {
    a_cmdseq_conn* conn = nullptr;
    a_cmdseq_status* status = nullptr;
    a_cmdseq_statement statement{};
    a_cmdseq_cursor cursor{};
    a_cmdseq_bind_set in{}, out{};
    int32_t key = 0;
    int32_t indicators[2] = {};
    uint32_t length = 0;
    char value[kValueBytes] = {};
    bool ok = false;

    explicit ClientQuery(benchmark::State& state) {
        i_cs_BindSetInit(&in);
        i_cs_BindSetInit(&out);
        benchrig::Client& c = client();
        conn = c.connect(state, server(), server().tcp_string());
        if (conn == nullptr) return;
        status = &c.client.status;
        a_cmdseq_statement_text text{kSelect, static_cast<int32_t>(strlen(kSelect)), 0, 0};
        i_cs_StatusReset(status, conn);
        ok = i_cs_Prepare(conn, status, &statement, &text) == CS_REQ_OK &&
             i_cs_BindSetAlloc(&in, 1, 1) == CS_BIND_OK && i_cs_BindSetAlloc(&out, 1, 1) == CS_BIND_OK;
        if (!ok) {
            state.SkipWithError("no prepared query through the request layer");
            return;
        }
        in.first->type = CS_HOST_INT;
        in.first->length = 4;
        in.first->row(0)->data = &key;
        in.first->row(0)->indicator = &indicators[0];
        out.first->type = CS_HOST_CHARZ;
        out.first->length = kValueBytes;
        out.first->row(0)->data = value;
        out.first->row(0)->indicator = &indicators[1];
        out.first->row(0)->length = &length;
        cursor.statement = statement.handle;
        cursor.env = &c.client.env;
    }
    ~ClientQuery() {
        i_cs_ReleaseCursorResources(nullptr, &cursor);
        i_cs_BindSetClear(&in);
        i_cs_BindSetClear(&out);
        if (conn != nullptr) client().disconnect(conn);
    }
    ClientQuery(const ClientQuery&) = delete;
    ClientQuery& operator=(const ClientQuery&) = delete;

    bool round_trip(int k) {
        key = k;
        a_cmdseq_open_req open;
        open.name = "roundtrip";
        open.input = &in;
        open.cursor = &cursor;
        // Forward-only and read-only (0x0002 to a newer server), as the
        // driver opens it.
        open.options = CS_CURSOR_OPT_FORWARD_ONLY | 0x0002;
        i_cs_StatusReset(status, conn);
        if (i_cs_OpenCursor(conn, status, &open) != CS_REQ_OK) return false;
        a_cmdseq_fetch_req fetch;
        fetch.cursor = &cursor;
        fetch.output = &out;
        fetch.offset = 1;
        fetch.rows = 1;
        fetch.flags = CS_FETCH_REQ_OUTPUT;
        i_cs_StatusReset(status, conn);
        const bool fetched = i_cs_Fetch(conn, status, &fetch) == CS_REQ_OK && fetch.out_rows == 1;
        a_cmdseq_close_req close{"roundtrip", &cursor};
        i_cs_StatusReset(status, conn);
        const bool closed = i_cs_CloseCursor(conn, status, &close) == CS_REQ_OK;
        i_cs_StatusReset(status, conn);
        return fetched && closed && i_cs_Commit(conn, status, nullptr) == CS_REQ_OK;
    }
};

void BM_RoundTrip(benchmark::State& state) {
    constexpr int kChunk = 50;
    DmQuery dm(state);
    if (!dm.ok) return;
    ClientQuery layer(state);
    if (!layer.ok) return;
    // Both sides read the row they asked for.
    if (!dm.round_trip(7) || strcmp(dm.value, "value 7") != 0 || !layer.round_trip(7) ||
        strcmp(layer.value, "value 7") != 0)
        return state.SkipWithError("a round trip did not bring its row");
    int next = 0;
    const auto chunk = [&](auto* side) {
        return [&state, &next, side] {
            for (int i = 0; i < kChunk; ++i)
                if (!side->round_trip(next++ % kKeys)) state.SkipWithError("round trip failed");
        };
    };
    const auto [dm_time, layer_time] = zrv_bench::take_turns(state, chunk(&dm), chunk(&layer));
    const double trips = static_cast<double>(state.iterations()) * kChunk;
    state.counters["dm_us"] = per(dm_time, trips, 1e3);
    state.counters["client_us"] = per(layer_time, trips, 1e3);
}

using GetStmtAttr = SQLRETURN (*)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);

void BM_NoOpCall(benchmark::State& state) {
    constexpr int kChunk = 1000;
    benchrig::DmConnection dm((driver_library(), state), server());
    if (!dm.ok) return;
    // The driver's own entry point and its own handle of the statement.
    void* library = driver_library();
    auto direct = library != nullptr ? reinterpret_cast<GetStmtAttr>(dlsym(library, "SQLGetStmtAttr")) : nullptr;
    SQLHSTMT own = dm.stmt;
    if (direct == nullptr ||
        !SQL_SUCCEEDED(SQLGetInfo(dm.dbc, SQL_DRIVER_HSTMT, &own, sizeof own, nullptr)) || own == dm.stmt)
        return state.SkipWithError("no way into the driver itself");
    SQLULEN timeout = 1;
    const auto chunk = [&](auto call) {
        return [&state, &timeout, call] {
            for (int i = 0; i < kChunk; ++i) {
                if (call(&timeout) != SQL_SUCCESS) state.SkipWithError("call failed");
                benchmark::DoNotOptimize(timeout);
            }
        };
    };
    const auto [dm_time, direct_time] = zrv_bench::take_turns(
        state, chunk([&](SQLULEN* v) { return SQLGetStmtAttr(dm.stmt, SQL_ATTR_QUERY_TIMEOUT, v, 0, nullptr); }),
        chunk([&](SQLULEN* v) { return direct(own, SQL_ATTR_QUERY_TIMEOUT, v, 0, nullptr); }));
    const double calls = static_cast<double>(state.iterations()) * kChunk;
    state.counters["dm_ns"] = per(dm_time, calls, 1);
    state.counters["direct_ns"] = per(direct_time, calls, 1);
}

}  // namespace

BENCHMARK(BM_RoundTrip)->MinTime(3.0);
BENCHMARK(BM_NoOpCall)->MinTime(2.0);
ZRV_BENCH_WITHIN_RATIO(round_trip, "BM_RoundTrip/min_time:3.000", "dm_us", "client_us");
ZRV_BENCH_WITHIN_RATIO(no_op, "BM_NoOpCall/min_time:2.000", "dm_ns", "direct_ns");
ZRV_BENCH_MAIN()

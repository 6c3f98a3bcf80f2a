// The ODBC driver under unixODBC's driver manager against the stand-in
// server, beside the request layer's facade linked in against the same
// server in the same run: a commit through SQLEndTran beside i_cs_Commit
// (the driver's adapter and the manager's dispatch are the difference),
// and a connect plus disconnect through SQLDriverConnect beside the
// facade's own (the difference is the driver's set-up queries, its option
// batch and option reads, and the manager's own connect work), each with
// the stand-in's CPU per connection (server_cpu_ns_per_row).
#include <sql.h>
#include <sqlext.h>

#include "bench/bench_client.h"
#include "bench/bench_dm.h"
#include "bench/bench_ratio.h"
#include "cmdseq/cs_transaction.h"
#include "cmdseq/cs_status.h"
#include "tests/support/odbc_sandbox.h"

namespace {

benchrig::Server& server() {
    static benchrig::Server s("odbcbench", {"-zr-create", "odbcbench.db"}, [](const std::string& dir, auto& extra) {
        extra.back() = dir + "/odbcbench.db";
        return true;
    });
    return s;
}

benchrig::Client& client() {
    static benchrig::Client c;
    return c;
}

std::string odbc_string() {
    return "Driver=ZRV;UID=DBA;PWD=sql;ENG=odbcbench;CommLinks=tcpip{host=127.0.0.1:" +
           std::to_string(server().port()) + ";DoBroadcast=NONE;LDAP=OFF}";
}

struct Odbc {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    bool ok = false;
    Odbc() {
        (void)benchrig::dm_sandbox();
        ok = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) == SQL_SUCCESS &&
             SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0) ==
                 SQL_SUCCESS &&
             SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS;
    }
    ~Odbc() {
        if (dbc != nullptr) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    bool connect() {
        const std::string text = odbc_string();
        const SQLRETURN r = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS, nullptr, 0, nullptr,
                                             SQL_DRIVER_NOPROMPT);
        return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO;
    }
};

void BM_CommitThroughDriverManager(benchmark::State& state) {
    if (server().port() == 0) return state.SkipWithError("no stand-in server");
    Odbc o;
    if (!o.ok || !o.connect()) return state.SkipWithError("connect through the driver manager failed");
    for (auto _ : state)
        if (SQLEndTran(SQL_HANDLE_DBC, o.dbc, SQL_COMMIT) != SQL_SUCCESS) {
            state.SkipWithError("commit failed");
            break;
        }
    SQLDisconnect(o.dbc);
}

void BM_CommitThroughClientLayer(benchmark::State& state) {
    a_cmdseq_conn* conn = client().connect(state, server(), server().tcp_string());
    if (conn == nullptr) return;
    a_cmdseq_status status;
    i_cs_StatusInit(&client().client.env, &status, nullptr);
    for (auto _ : state) {
        i_cs_StatusReset(&status, conn);
        if (i_cs_Commit(conn, &status, nullptr) != 0) {
            state.SkipWithError("commit failed");
            break;
        }
    }
    i_cs_StatusFreeParms(&status);
    client().disconnect(conn);
}

void BM_ConnectThroughDriverManager(benchmark::State& state) {
    if (server().port() == 0) return state.SkipWithError("no stand-in server");
    // While one connection of the driver stays open the manager keeps the
    // driver loaded: what is measured is the connect and its set-up, not
    // loading and starting the driver each time.
    Odbc keeper, o;
    if (!keeper.ok || !o.ok || !keeper.connect()) return state.SkipWithError("no driver manager connection");
    // The stand-in's CPU per connect (the "row" is a connection here).
    benchrig::ServerCpuPerRow meter(state, server(), 1);
    for (auto _ : state) {
        if (!o.connect()) {
            state.SkipWithError("connect failed");
            break;
        }
        SQLDisconnect(o.dbc);
    }
    state.counters["connections_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    SQLDisconnect(keeper.dbc);
}

void BM_ConnectThroughClientLayer(benchmark::State& state) {
    benchrig::ServerCpuPerRow meter(state, server(), 1);
    benchrig::timed_connections(state, client(), server(), server().tcp_string());
}

BENCHMARK(BM_CommitThroughDriverManager)->UseRealTime();
BENCHMARK(BM_CommitThroughClientLayer)->UseRealTime();
BENCHMARK(BM_ConnectThroughDriverManager)->UseRealTime();
BENCHMARK(BM_ConnectThroughClientLayer)->UseRealTime();

}  // namespace

ZRV_BENCH_RATIO(commit, "BM_CommitThroughDriverManager/real_time", "BM_CommitThroughClientLayer/real_time");
ZRV_BENCH_RATIO(connect, "BM_ConnectThroughDriverManager/real_time", "BM_ConnectThroughClientLayer/real_time");
ZRV_BENCH_MAIN()

// The driver front's cost: a cheap call (SQLNumResultCols) made through
// unixODBC's driver manager to the front, which forwards it to a driver,
// beside the driver manager calling the same driver directly, the two taking
// turns in one loop. Two drivers: the recording stand-in with recording off
// (nothing but the call), and the driver itself, libcardel9_n, on a
// statement of a stand-in server (its handle checks and diagnostics around
// the call). The front's share should be one indirect call: a ratio of at
// most 1.05 with the trace off. The same through the front with the LOW
// trace written to a file, reported.
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_ratio.h"
#include "tests/support/engine_process.h"
#include "tests/support/odbc_sandbox.h"
#include "tests/support/recording_driver.h"

namespace {

std::string lib(const std::string& name) { return std::string(ZRV_LIB_DIR) + "/" + name; }

// unixODBC's settings for the run and the stand-in server behind the driver's
// data sources. The manager unloads a driver with its last environment;
// libcardel9_n stays loaded, as a process that uses it keeps it.
struct Rig {
    odbc_sandbox::Sandbox sandbox;
    std::unique_ptr<wire::StandInServer> server;

    Rig() {
        setenv("QNTMP", sandbox.path().c_str(), 1);
        setenv("QNCHARSET", "utf8", 1);
        setenv("QNLANG", "en", 1);
        unsetenv("SQLCONNECT");
        wire::StandInServer::Options options;
        options.item_log = false;
        server = std::make_unique<wire::StandInServer>(
            std::vector<std::string>{"-n", "frontbench", "-zr-create", sandbox.file("frontbench.db")}, options);
        const odbc_sandbox::Environment server_keys = {
            {"ServerName", "frontbench"},
            {"CommLinks", "tcpip{host=127.0.0.1:" + std::to_string(server->started() ? server->port() : 0) +
                              ";DoBroadcast=NONE;LDAP=OFF}"},
            {"DatabaseName", "frontbench"}};
        sandbox.add_driver("ZRV front", lib("libcardel9.so"));
        sandbox.add_driver("ZRV recorder", lib("libzrv_recorder.so"));
        sandbox.add_driver("ZRV", lib("libcardel9_n.so"));
        sandbox.add_dsn("viafront", "ZRV front");
        sandbox.add_dsn("direct", "ZRV recorder");
        sandbox.add_dsn("own", "ZRV", server_keys);
        sandbox.add_dsn("ownviafront", "ZRV front", server_keys);
        sandbox.apply();
        (void)dlopen(lib("libcardel9_n.so").c_str(), RTLD_NOW | RTLD_NODELETE);
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

// A statement with a result set on a connection to the data source;
// everything freed at the end, so the driver manager lets the front go and
// the next session loads it afresh.
class Session {
public:
    explicit Session(const char* dsn) {
        SQLCHAR user[] = "DBA", password[] = "sql";
        if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_) != SQL_SUCCESS ||
            SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0) != SQL_SUCCESS ||
            SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_) != SQL_SUCCESS ||
            !SQL_SUCCEEDED(SQLConnect(dbc_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dsn)), SQL_NTS, user,
                                      SQL_NTS, password, SQL_NTS)) ||
            SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_) != SQL_SUCCESS)
            throw std::runtime_error(std::string("no session on ") + dsn);
        SQLCHAR sql[] = "SELECT 1";
        if (SQLExecDirect(stmt_, sql, SQL_NTS) != SQL_SUCCESS) throw std::runtime_error("no result set");
    }
    ~Session() {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    SQLHSTMT stmt() const { return stmt_; }

private:
    SQLHENV env_ = nullptr;
    SQLHDBC dbc_ = nullptr;
    SQLHSTMT stmt_ = nullptr;
};

enum class Trace { off, low };

// Calls of the driver manager straight to a driver and through the front to
// the same driver, made side by side: chunks of calls on the two sessions
// take turns, so a machine busy with other work slows both alike. Reported
// per call: direct_ns, front_ns and their ratio.
void run_pair(benchmark::State& state, const char* direct_dsn, const char* front_dsn, const std::string& driver,
              Trace trace) {
    Rig& r = rig();
    if (!r.server->started()) {
        state.SkipWithError("no stand-in server");
        return;
    }
    setenv("ZRV_ODBCTRACE_DRIVER", driver.c_str(), 1);
    if (trace == Trace::low) {
        setenv("ZRV_ODBCTRACE_VERBOSE", "LOW", 1);
        setenv("ZRV_ODBCTRACE_FILE", r.sandbox.file("trace").c_str(), 1);
    } else {
        unsetenv("ZRV_ODBCTRACE_VERBOSE");
    }
    constexpr int kChunk = 1000;
    try {
        Session direct(direct_dsn);
        Session front(front_dsn);
        SQLSMALLINT columns = 0;
        const auto chunk = [&](const Session& s) {
            return [&state, &columns, &s] {
                for (int i = 0; i < kChunk; ++i) {
                    if (SQLNumResultCols(s.stmt(), &columns) != SQL_SUCCESS) state.SkipWithError("call failed");
                    benchmark::DoNotOptimize(columns);
                }
            };
        };
        const auto [direct_time, front_time] = zrv_bench::take_turns(state, chunk(direct), chunk(front));
        const double calls = double(state.iterations()) * kChunk;
        state.counters["direct_ns"] = double(direct_time.count()) / calls;
        state.counters["front_ns"] = double(front_time.count()) / calls;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    unsetenv("ZRV_ODBCTRACE_VERBOSE");
}

// The recorder answers one column and logs nothing.
void run_recorder_pair(benchmark::State& state, Trace trace) {
    recorder::Recorder rec(lib("libzrv_recorder.so"));
    rec.recording(false);
    rec.output_value("SQLNumResultCols", 1, SQLSMALLINT(1));
    run_pair(state, "direct", "viafront", lib("libzrv_recorder.so"), trace);
}

void BM_RecordingDriver(benchmark::State& state) { run_recorder_pair(state, Trace::off); }
void BM_RecordingDriverLowTrace(benchmark::State& state) { run_recorder_pair(state, Trace::low); }
void BM_OwnDriver(benchmark::State& state) {
    run_pair(state, "own", "ownviafront", lib("libcardel9_n.so"), Trace::off);
}
void BM_OwnDriverLowTrace(benchmark::State& state) {
    run_pair(state, "own", "ownviafront", lib("libcardel9_n.so"), Trace::low);
}

}  // namespace

BENCHMARK(BM_RecordingDriver)->MinTime(2.0);
BENCHMARK(BM_RecordingDriverLowTrace)->Iterations(300);
BENCHMARK(BM_OwnDriver)->MinTime(2.0);
BENCHMARK(BM_OwnDriverLowTrace)->Iterations(300);
ZRV_BENCH_WITHIN_RATIO(front, "BM_RecordingDriver/min_time:2.000", "front_ns", "direct_ns");
ZRV_BENCH_WITHIN_RATIO(front_low_trace, "BM_RecordingDriverLowTrace/iterations:300", "front_ns", "direct_ns");
ZRV_BENCH_WITHIN_RATIO(front_own, "BM_OwnDriver/min_time:2.000", "front_ns", "direct_ns");
ZRV_BENCH_WITHIN_RATIO(front_own_low_trace, "BM_OwnDriverLowTrace/iterations:300", "front_ns", "direct_ns");
ZRV_BENCH_MAIN();

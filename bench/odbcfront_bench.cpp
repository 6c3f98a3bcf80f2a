// The driver front's cost: a cheap call (SQLNumResultCols) made through
// unixODBC's driver manager to the front, which forwards it to the recording
// stand-in driver with recording off, beside the driver manager calling the
// same driver directly, in the same run; and the same through the front with
// the LOW trace written to a file. The front's share should be one indirect
// call: a ratio of at most 1.05 with the trace off.
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "bench/bench_ratio.h"
#include "tests/support/odbc_sandbox.h"
#include "tests/support/recording_driver.h"

namespace {

std::string lib(const std::string& name) { return std::string(ZRV_LIB_DIR) + "/" + name; }

odbc_sandbox::Sandbox& sandbox() {
    static odbc_sandbox::Sandbox s = [] {
        odbc_sandbox::Sandbox made;
        made.add_driver("ZRV front", lib("libcardel9.so"));
        made.add_driver("ZRV recorder", lib("libzrv_recorder.so"));
        made.add_dsn("viafront", "ZRV front");
        made.add_dsn("direct", "ZRV recorder");
        made.apply();
        setenv("ZRV_ODBCTRACE_DRIVER", lib("libzrv_recorder.so").c_str(), 1);
        return made;
    }();
    return s;
}

// A statement with a result set on a connection to the data source, the
// recorder silent; everything freed at the end, so the driver manager lets
// the front go and the next session loads it afresh.
class Session {
public:
    Session(const char* dsn, recorder::Recorder& rec) {
        rec.reset();
        rec.recording(false);
        rec.output_value("SQLNumResultCols", 1, SQLSMALLINT(1));
        if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_) != SQL_SUCCESS ||
            SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0) != SQL_SUCCESS ||
            SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_) != SQL_SUCCESS ||
            !SQL_SUCCEEDED(SQLConnect(dbc_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dsn)), SQL_NTS, nullptr, 0,
                                      nullptr, 0)) ||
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

void run_calls(benchmark::State& state, const char* dsn) {
    sandbox();
    recorder::Recorder rec(lib("libzrv_recorder.so"));
    Session session(dsn, rec);
    SQLSMALLINT columns = 0;
    for (auto _ : state) {
        if (SQLNumResultCols(session.stmt(), &columns) != SQL_SUCCESS) state.SkipWithError("call failed");
        benchmark::DoNotOptimize(columns);
    }
}

void BM_DriverManagerToDriver(benchmark::State& state) { run_calls(state, "direct"); }

void BM_DriverManagerThroughFront(benchmark::State& state) {
    unsetenv("ZRV_ODBCTRACE_VERBOSE");
    run_calls(state, "viafront");
}

void BM_DriverManagerThroughFrontLowTrace(benchmark::State& state) {
    setenv("ZRV_ODBCTRACE_VERBOSE", "LOW", 1);
    setenv("ZRV_ODBCTRACE_FILE", sandbox().file("trace").c_str(), 1);
    run_calls(state, "viafront");
    unsetenv("ZRV_ODBCTRACE_VERBOSE");
}

}  // namespace

BENCHMARK(BM_DriverManagerToDriver)->MinTime(1.0);
BENCHMARK(BM_DriverManagerThroughFront)->MinTime(1.0);
BENCHMARK(BM_DriverManagerThroughFrontLowTrace)->Iterations(300000);
ZRV_BENCH_RATIO(front, "BM_DriverManagerThroughFront/min_time:1.000", "BM_DriverManagerToDriver/min_time:1.000");
ZRV_BENCH_RATIO(front_low_trace, "BM_DriverManagerThroughFrontLowTrace/iterations:300000",
                "BM_DriverManagerToDriver/min_time:1.000");
ZRV_BENCH_MAIN();

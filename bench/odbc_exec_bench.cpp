// Statement execution through the ODBC driver against the stand-in server,
// each figure beside a baseline measured in the same run:
// - a 1,000-row INSERT parameter array (one request) against 1,000
//   executes of the same INSERT one row at a time (rows per second, both
//   committed once);
// - a prepared single-row INSERT executed under autocommit (the execute and
//   its commit) against the same two requests made through the request
//   layer;
// - a 10 MiB value put at execution in pieces of 256 KiB, in MB/s, whole
//   (stored into its table) and the pieces alone (appended to the
//   stand-in's connection variable), against the same bytes sent over a
//   plain loopback TCP socket to a reading thread.
// The driver's functions are linked in (its static library), as its tests
// call them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_odbc.h"
#include "bench/bench_ratio.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_statement.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_transaction.h"
#include "odbc/odbc_handle.h"
#include "odbc/odbc_stmt.h"

namespace {

constexpr SQLULEN kArrayRows = 1000;
constexpr size_t kLongValue = size_t{10} << 20;
constexpr size_t kPiece = size_t{256} << 10;

benchrig::Server& server() {
    static benchrig::Server s("execbench", {"-zr-create", "execbench.db"}, [](const std::string& dir, auto& extra) {
        extra.back() = dir + "/execbench.db";
        return true;
    });
    return s;
}

struct Driver : benchrig::DriverConnection {
    Driver() : DriverConnection(server()) {
        ok = ok && run("CREATE TABLE IF NOT EXISTS t(k INT, v VARCHAR(16))") &&
             run("CREATE TABLE IF NOT EXISTS l(v LONG VARCHAR)");
    }
    bool prepare(const char* sql) const {
        return SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS) == SQL_SUCCESS;
    }
    bool autocommit(bool on) const {
        return SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF),
                                 0) == SQL_SUCCESS;
    }
    bool commit() const { return SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT) == SQL_SUCCESS; }
};

Driver& driver() {
    static Driver d;
    return d;
}

// The INSERT of the array benchmarks with its column-wise arrays bound.
struct Rows {
    int32_t keys[kArrayRows];
    char values[kArrayRows][16];
    SQLLEN lengths[kArrayRows];
    Rows() {
        for (SQLULEN r = 0; r < kArrayRows; ++r) {
            keys[r] = static_cast<int32_t>(r);
            lengths[r] = snprintf(values[r], sizeof values[r], "value %zu", static_cast<size_t>(r));
        }
    }
    bool bind(const Driver& d, SQLULEN rows) {
        SQLHSTMT s = d.stmt;
        return SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0) == SQL_SUCCESS &&
               SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, nullptr) ==
                   SQL_SUCCESS &&
               SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 16, 0, values, 16, lengths) ==
                   SQL_SUCCESS;
    }
};

void BM_InsertArrayOneRequest(benchmark::State& state) {
    Driver& d = driver();
    static Rows rows;
    if (!d.ok || !d.autocommit(false) || !d.prepare("INSERT INTO t VALUES(?, ?)") || !rows.bind(d, kArrayRows))
        return state.SkipWithError("no driver statement");
    for (auto _ : state) {
        if (SQLExecute(d.stmt) != SQL_SUCCESS || !d.commit()) {
            state.SkipWithError("the array did not go through");
            break;
        }
        state.PauseTiming();
        const bool emptied = d.run("DELETE FROM t");
        state.ResumeTiming();
        if (!emptied) {
            state.SkipWithError("delete failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kArrayRows));
    SQLFreeStmt(d.stmt, SQL_RESET_PARAMS);
}

void BM_InsertOneRowAtATime(benchmark::State& state) {
    Driver& d = driver();
    static Rows rows;
    // One row's buffers, filled from the arrays before each execute.
    int32_t key = 0;
    char value[16];
    SQLLEN length = 0;
    if (!d.ok || !d.autocommit(false) || !d.prepare("INSERT INTO t VALUES(?, ?)") ||
        SQLSetStmtAttr(d.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0) != SQL_SUCCESS ||
        SQLBindParameter(d.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr) != SQL_SUCCESS ||
        SQLBindParameter(d.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 16, 0, value, 16, &length) !=
            SQL_SUCCESS)
        return state.SkipWithError("no driver statement");
    for (auto _ : state) {
        bool ok = true;
        for (SQLULEN r = 0; ok && r < kArrayRows; ++r) {
            key = rows.keys[r];
            memcpy(value, rows.values[r], sizeof value);
            length = rows.lengths[r];
            ok = SQLExecute(d.stmt) == SQL_SUCCESS;
        }
        if (!ok || !d.commit()) {
            state.SkipWithError("a row did not go through");
            break;
        }
        state.PauseTiming();
        const bool emptied = d.run("DELETE FROM t");
        state.ResumeTiming();
        if (!emptied) {
            state.SkipWithError("delete failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kArrayRows));
    SQLFreeStmt(d.stmt, SQL_RESET_PARAMS);
}

// A prepared INSERT of one row under autocommit: the execute request and
// the commit request.
void BM_PreparedInsertWithCommit(benchmark::State& state) {
    Driver& d = driver();
    static Rows rows;
    if (!d.ok || !d.autocommit(true) || !d.prepare("INSERT INTO t VALUES(?, ?)") || !rows.bind(d, 1))
        return state.SkipWithError("no driver statement");
    for (auto _ : state) {
        if (SQLExecute(d.stmt) != SQL_SUCCESS) {
            state.SkipWithError("the row did not go through");
            break;
        }
    }
    SQLFreeStmt(d.stmt, SQL_RESET_PARAMS);
    d.autocommit(false);
}

// The same two requests through the request layer on the same connection,
// with the very values the driver converted for its execute.
void BM_ClientInsertAndCommit(benchmark::State& state) {
    Driver& d = driver();
    static Rows rows;
    if (!d.ok || !d.autocommit(false) || !d.prepare("INSERT INTO t VALUES(?, ?)") || !rows.bind(d, 1) ||
        SQLExecute(d.stmt) != SQL_SUCCESS || d.stmt->parameters == nullptr)
        return state.SkipWithError("no converted values");
    a_cmdseq_conn* conn = d.conn()->client_connection;
    a_cmdseq_status* status = &d.conn()->status;
    a_cmdseq_statement statement{};
    a_cmdseq_statement_text t;
    t.text = "INSERT INTO t VALUES(?, ?)";
    t.length = static_cast<int32_t>(strlen(t.text));
    i_cs_StatusReset(status, conn);
    if (i_cs_Prepare(conn, status, &statement, &t) != 0) return state.SkipWithError("prepare failed");
    for (auto _ : state) {
        a_cmdseq_execute execute;
        execute.input = d.stmt->parameters;
        i_cs_StatusReset(status, conn);
        const int executed = i_cs_Execute(conn, status, &statement, &execute);
        i_cs_StatusReset(status, conn);
        if (executed != 0 || i_cs_Commit(conn, status, nullptr) != 0) {
            state.SkipWithError("the row did not go through");
            break;
        }
    }
    (void)i_cs_DropStatement(conn, &statement.handle);
    SQLFreeStmt(d.stmt, SQL_RESET_PARAMS);
}

const std::string& long_value() {
    static const std::string v = [] {
        std::string text(kLongValue, ' ');
        for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
        return text;
    }();
    return v;
}

void BM_PutDataInPieces(benchmark::State& state) {
    Driver& d = driver();
    if (!d.ok || !d.autocommit(true) || !d.prepare("INSERT INTO l VALUES(?)")) return state.SkipWithError("no driver");
    SQLLEN at_exec = SQL_DATA_AT_EXEC;
    char token = 0;
    // One value: an array size that an earlier benchmark left would have
    // the driver read rows past the one bound.
    if (SQLSetStmtAttr(d.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0) != SQL_SUCCESS ||
        SQLBindParameter(d.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, &token, 0, &at_exec) !=
        SQL_SUCCESS)
        return state.SkipWithError("bind failed");
    const std::string& value = long_value();
    // The stand-in's CPU per whole value.
    benchrig::ServerCpuPerRow meter(state, server(), 1);
    for (auto _ : state) {
        SQLPOINTER t = nullptr;
        bool ok = SQLExecute(d.stmt) == SQL_NEED_DATA && SQLParamData(d.stmt, &t) == SQL_NEED_DATA;
        for (size_t at = 0; ok && at < value.size(); at += kPiece)
            ok = SQLPutData(d.stmt, const_cast<char*>(value.data() + at), static_cast<SQLLEN>(kPiece)) == SQL_SUCCESS;
        ok = ok && SQLParamData(d.stmt, &t) == SQL_SUCCESS;
        state.PauseTiming();
        const bool closed = SQLFreeStmt(d.stmt, SQL_CLOSE) == SQL_SUCCESS && d.run("DELETE FROM l");
        state.ResumeTiming();
        if (!ok || !closed) {
            state.SkipWithError("the value did not go through");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLongValue));
    SQLFreeStmt(d.stmt, SQL_RESET_PARAMS);
}

// The pieces alone: the execute that asks for the value and the 40 pieces
// the stand-in appends to its connection variable, timed; the value's store
// into the table and its removal are not (they are the table's cost, the
// same however the value came).
void BM_AppendPieces(benchmark::State& state) {
    Driver& d = driver();
    if (!d.ok || !d.autocommit(true) || !d.prepare("INSERT INTO l VALUES(?)")) return state.SkipWithError("no driver");
    SQLLEN at_exec = SQL_DATA_AT_EXEC;
    char token = 0;
    if (SQLSetStmtAttr(d.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0) != SQL_SUCCESS ||
        SQLBindParameter(d.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, &token, 0, &at_exec) !=
            SQL_SUCCESS)
        return state.SkipWithError("bind failed");
    const std::string& value = long_value();
    // The stand-in's CPU over the timed part alone, per 10 MiB value.
    double server_ns = 0;
    for (auto _ : state) {
        SQLPOINTER t = nullptr;
        const double cpu0 = benchrig::server_cpu_ns(server());
        bool ok = SQLExecute(d.stmt) == SQL_NEED_DATA && SQLParamData(d.stmt, &t) == SQL_NEED_DATA;
        for (size_t at = 0; ok && at < value.size(); at += kPiece)
            ok = SQLPutData(d.stmt, const_cast<char*>(value.data() + at), static_cast<SQLLEN>(kPiece)) == SQL_SUCCESS;
        state.PauseTiming();
        server_ns += benchrig::server_cpu_ns(server()) - cpu0;
        ok = ok && SQLParamData(d.stmt, &t) == SQL_SUCCESS;
        const bool closed = SQLFreeStmt(d.stmt, SQL_CLOSE) == SQL_SUCCESS && d.run("DELETE FROM l");
        state.ResumeTiming();
        if (!ok || !closed) {
            state.SkipWithError("the value did not go through");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLongValue));
    if (state.iterations() > 0) state.counters["server_cpu_ns_per_row"] = server_ns / static_cast<double>(state.iterations());
    SQLFreeStmt(d.stmt, SQL_RESET_PARAMS);
}

// The same bytes written to a loopback TCP socket that a thread reads.
void BM_RawLoopback(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return state.SkipWithError("no socket");
    std::thread reader([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::vector<char> buffer(kPiece);
        while (fd >= 0 && ::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
        }
        if (fd >= 0) ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) state.SkipWithError("no connection");
    const std::string& value = long_value();
    for (auto _ : state) {
        for (size_t at = 0; at < value.size();) {
            const ssize_t n = ::send(fd, value.data() + at, value.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    reader.join();
    ::close(listener);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLongValue));
}

}  // namespace

BENCHMARK(BM_InsertArrayOneRequest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertOneRowAtATime)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreparedInsertWithCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ClientInsertAndCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PutDataInPieces)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_AppendPieces)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_RawLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();
ZRV_BENCH_RATIO(rows, "BM_InsertOneRowAtATime/real_time", "BM_InsertArrayOneRequest/real_time");
ZRV_BENCH_RATIO(commit, "BM_PreparedInsertWithCommit/real_time", "BM_ClientInsertAndCommit/real_time");
ZRV_BENCH_RATIO(long_value, "BM_PutDataInPieces/iterations:8/real_time", "BM_RawLoopback/real_time");
ZRV_BENCH_RATIO(append, "BM_AppendPieces/iterations:8/real_time", "BM_RawLoopback/real_time");
ZRV_BENCH_MAIN()

// The replication agent end to end (DBDastrel, vostras/remote/agent_main.h)
// on two stand-in servers whose logs are read online: "cons" publishes a
// table to the remote user "rem1", which subscribes back. Each iteration
// commits a generated run of transactions at cons (not timed), then times
// one batch run of the agent sending at cons and one receiving at rem1,
// through the stand-in file link: messages and rows applied per second.
// Beside it, in the same iteration, two baselines of the same rows:
// - the log scan alone: cons's log read by the scanner with the translator
//   and a callback that only counts the statements;
// - the same statements executed directly at rem1 through the client (into
//   a table of the same shape that nobody publishes), committed per
//   transaction.
// Reported as ratios of rows per second, agent / baseline. Target: at least
// a third of the slower baseline. Confirmations travel back between
// iterations (not timed), so each run sends only what is new.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_client.h"
#include "bench/bench_file_link.h"
#include "bench/bench_ratio.h"
#include "tamso9.h"
#include "tests/support/replication_setup.h"
#include "vostra9.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_to_sql.h"
#include "vostras/remote/msg_system.h"

namespace {

using bench_link::files_in;
using bench_link::g_errors;
using bench_link::quiet;
using benchrig::Server;
using Clock = std::chrono::steady_clock;

constexpr int kTransactions = 100;  // per iteration
constexpr int kRowsPerTransaction = 10;

uint16_t no_wait(uint32_t) { return 1; }

const char* kTable = " (id INTEGER PRIMARY KEY, v VARCHAR(200) NULL, n INTEGER NULL)";

// A client connection of the run.
struct Client {
    SQLCA ca{};
    bool initialised = false;
    bool connected = false;
    explicit Client(const Server& s) {
        initialised = db_init(&ca) == 1;
        connected = initialised && db_string_connect(&ca, s.tcp_string().c_str()) == 1;
    }
    ~Client() {
        if (connected) dbpp_disconnect(&ca, nullptr);
        if (initialised) (void)db_fini(&ca);
    }
    bool run(const std::string& sql) {
        dbpp_execute_imm(&ca, sql.c_str());
        return ca.code >= 0;
    }
    bool commit() {
        dbpp_commit(&ca, 0);
        return ca.code == 0;
    }
};

std::string insert(const char* table, int64_t id) {
    return std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(id) + ", 'row " +
           std::to_string(id) + " of a replicated transaction', " + std::to_string(id % 1000) + ")";
}

// cons's log, beside its database in its server's folder.
std::string log_of(const std::string& dir) {
    struct stat st;
    const std::string path = dir + "/cons.log";
    return stat(path.c_str(), &st) == 0 ? path : "";
}

struct Rig {
    ToolInitParms init{quiet};
    bool tools = false;
    SQLCA ca{};
    bool ready = false;
    testing_util::TempDir links;
    std::unique_ptr<Server> cons, rem1;
    int64_t next_id = 1;

    Rig() {
        bench_link::use_bin_libraries();
        // The file link's folder from the environment: the databases keep no
        // remote options of their own.
        setenv("directory", links.path().c_str(), 1);
        mkdir((links.path() + "/cons").c_str(), 0755);
        mkdir((links.path() + "/rem1").c_str(), 0755);
        const std::string pid = std::to_string(getpid());
        cons = std::make_unique<Server>("cons" + pid, std::vector<std::string>{},
                                        benchrig::with_database("cons.db", {"-zr-log-online"}));
        rem1 = std::make_unique<Server>("rem1" + pid, std::vector<std::string>{},
                                        benchrig::with_database("rem1.db", {"-zr-log-online"}));
        if (cons->port() == 0 || rem1->port() == 0) {
            fail("a server did not start");
            return;
        }
        if (VostrasInit(&init) != TOOL_OK) {
            fail("no tools library");
            return;
        }
        tools = true;
        if (db_init(&ca) != 1) {
            fail("no client");
            return;
        }
        {
            Client c(*cons);
            replication_setup::ReplicationSetup s;
            s.statement(std::string("CREATE TABLE t") + kTable);
            s.remote_type(1, "filebin", "cons").user("cons", true);
            s.publication(1, "pub").article(1, "t");
            s.remote_user("rem1", 1, "rem1", false, "P").subscription(1, "rem1");
            if (!c.connected) {
            fail("no connection to cons");
            return;
        }
            const std::string error = s.run(&c.ca);
            if (!error.empty()) {
            fail(error);
            return;
        }
        }
        {
            Client c(*rem1);
            replication_setup::ReplicationSetup s;
            s.statement(std::string("CREATE TABLE t") + kTable);
            s.statement(std::string("CREATE TABLE d") + kTable);
            s.remote_type(1, "filebin", "rem1").user("rem1", true);
            s.remote_user("cons", 1, "cons", true, "P");
            s.publication(1, "pub").article(1, "t").subscription(1, "cons");
            if (!c.connected) {
            fail("no connection to rem1");
            return;
        }
            const std::string error = s.run(&c.ca);
            if (!error.empty()) {
            fail(error);
            return;
        }
        }
        ready = true;
    }
    static void fail(const std::string& why) { fprintf(stderr, "set-up: %s\n", why.c_str()); }
    ~Rig() {
        if (tools) {
            (void)db_fini(&ca);
            VostrasFini(&init);
        }
    }

    // One batch run of the agent at the server with the flags: success.
    bool agent(const Server& s, uint16_t flags) {
        const std::string connection = s.tcp_string();
        AgentParms p = bench_link::agent_parms(connection, flags, no_wait);
        const int errors = g_errors;
        return DBDastrel(&p) == 0 && g_errors == errors;
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

struct Counting {
    uint64_t statements = 0;
};

int count_statement(void* context, void*, TempRecordInfo* r) {
    if (!r->continued) ++static_cast<Counting*>(context)->statements;
    return static_cast<int>(r->length);
}

// The translated scan of the log file with a counting callback, set up as
// the send round sets up its own: the statements, or -1.
int64_t scan_counting(const std::string& log) {
    LogScanParms p{};
    p.version = 9022;
    p.log_source_mode = LOG_SOURCE_FILE;
    p.database_file = log.c_str();
    p.handler = &LogToSQLHandler;
    Counting c;
    p.statement_callback = count_statement;
    p.statement_data = &c;
    p.quiet = 1;
    p.long_value_threshold = 4096;
    p.flags = LOG_SQL_FLAG_TRIGGER_COMMENTS;
    p.translator_flags2 = LOG_SQL_REPLICATION | LOG_SQL_WHOLE_STATEMENTS;
    p.flags2 = LOG_SQL_OWNER_NAMES;
    p.spill_flag = LOG_SPILL_BLOB_THRESHOLD;
    uint16_t opened = 0;
    LogScan* s = LogScanOpen(&p, &opened);
    if (s == nullptr) return -1;
    const int status = LogScanRun(s, 0, nullptr, nullptr);
    return LogScanClose(s, status, 1) == 0 ? static_cast<int64_t>(c.statements) : -1;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_AgentBesideBaselines(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ready) {
        state.SkipWithError("no stand-in servers, tools library or replication set-up");
        return;
    }
    const std::string log = log_of(r.cons->dir());
    if (log.empty()) {
        state.SkipWithError("cons's log not found");
        return;
    }
    constexpr int rows = kTransactions * kRowsPerTransaction;
    double agent_time = 0, scan_time = 0, direct_time = 0;
    uint64_t messages = 0, scanned = 0, scanned_rows = 0;
    for (auto _ : state) {
        // The run of committed transactions at cons; the direct baseline's
        // same statements at rem1, timed.
        const int64_t first = r.next_id;
        {
            Client c(*r.cons);
            for (int t = 0; t < kTransactions; ++t) {
                for (int i = 0; i < kRowsPerTransaction; ++i)
                    if (!c.run(insert("t", r.next_id++))) state.SkipWithError("insert at cons");
                if (!c.commit()) state.SkipWithError("commit at cons");
            }
        }
        {
            Client c(*r.rem1);
            int64_t id = first;
            const auto start = Clock::now();
            for (int t = 0; t < kTransactions; ++t) {
                for (int i = 0; i < kRowsPerTransaction; ++i)
                    if (!c.run(insert("d", id++))) state.SkipWithError("insert at rem1");
                if (!c.commit()) state.SkipWithError("commit at rem1");
            }
            direct_time += seconds(Clock::now() - start);
        }
        // The agent: sending at cons, receiving at rem1.
        const auto start = Clock::now();
        if (!r.agent(*r.cons, 0x0022)) state.SkipWithError("the sending run failed");
        messages += files_in(r.links.path() + "/rem1");
        if (!r.agent(*r.rem1, 0x0039)) state.SkipWithError("the receiving run failed");
        const auto took = Clock::now() - start;
        agent_time += seconds(took);
        state.SetIterationTime(seconds(took));
        // The scan alone over cons's whole log, every row generated so far
        // (the translation gives several statements per row: connection,
        // transaction and pass-through lines besides the row's own).
        const auto scan_start = Clock::now();
        const int64_t statements = scan_counting(log);
        if (statements < 0) state.SkipWithError("the scan failed");
        scan_time += seconds(Clock::now() - scan_start);
        scanned += static_cast<uint64_t>(statements);
        scanned_rows += static_cast<uint64_t>(r.next_id - 1);
        // Confirmations back, so the next run sends only the new rows.
        if (!r.agent(*r.rem1, 0x0022) || !r.agent(*r.cons, 0x0039)) state.SkipWithError("confirming failed");
        if (files_in(r.links.path() + "/rem1") != 0 || files_in(r.links.path() + "/cons") != 0)
            state.SkipWithError("messages left on the link");
        if (state.error_occurred()) break;
    }
    if (state.error_occurred()) return;
    const double total_rows = static_cast<double>(state.iterations()) * rows;
    state.counters["agent_rows_per_s"] = total_rows / agent_time;
    state.counters["agent_messages_per_s"] = static_cast<double>(messages) / agent_time;
    state.counters["scan_rows_per_s"] = static_cast<double>(scanned_rows) / scan_time;
    state.counters["scan_statements_per_s"] = static_cast<double>(scanned) / scan_time;
    state.counters["direct_rows_per_s"] = total_rows / direct_time;
}
BENCHMARK(BM_AgentBesideBaselines)
    ->Iterations(5)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

ZRV_BENCH_WITHIN_RATIO(scan, "BM_AgentBesideBaselines/iterations:5/repeats:3/manual_time", "agent_rows_per_s",
                       "scan_rows_per_s");
ZRV_BENCH_WITHIN_RATIO(direct, "BM_AgentBesideBaselines/iterations:5/repeats:3/manual_time", "agent_rows_per_s",
                       "direct_rows_per_s");

}  // namespace

ZRV_BENCH_MAIN()

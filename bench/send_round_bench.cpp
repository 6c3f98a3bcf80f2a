// The send round's scan and routing over a log file of 16 MiB
// (ZRV_BENCH_LOG_MB changes it) that the stand-in's log writer makes, its
// three tables published whole: every statement of the translation routed
// to 1 or 10 remote users subscribed to the publication, written into
// their messages by the depot and sent over an in-memory link that counts
// them and keeps none. Beside it,
// the same scan and translation with a statement callback that only
// counts. Reported as statements, messages and log bytes per second; the
// ratios routed / counted of statements per second.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_log_file.h"
#include "bench/bench_ratio.h"
#include "tests/support/memory_depot.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_to_sql.h"
#include "vostras/remote/statement_routing.h"
#include "vostras/temp_store.h"

namespace {

using bench_log::Log;
using bench_log::read_whole;

const Log& log_file() { return bench_log::log_file(false, 16, true); }

struct Counting {
    uint64_t statements = 0;
};

int count_statement(void* context, void*, TempRecordInfo* r) {
    if (!r->continued) ++static_cast<Counting*>(context)->statements;
    return static_cast<int>(r->length);
}

struct Routing {
    RoutingState* state;
    uint64_t statements = 0;
    int last_kind = -1;
};

int route_statement(void* context, void*, TempRecordInfo* r) {
    auto* routing = static_cast<Routing*>(context);
    if (!r->continued) ++routing->statements;
    const int taken = RoutingStatementCallback(routing->state, nullptr, r);
    if (taken < 0 && routing->last_kind < 0) routing->last_kind = r->type;
    return taken;
}

// One scan of the file with the callback: the run's status.
int scan(const Log& l, TempReplayCallback callback, void* data) {
    LogScanParms p{};
    p.version = 9022;
    p.log_source_mode = LOG_SOURCE_FILE;
    p.database_file = l.path.c_str();
    p.handler = &LogToSQLHandler;
    p.statement_callback = callback;
    p.statement_data = data;
    p.quiet = 1;
    // Values past a database's Blob_threshold go as variables set in pieces
    // that fit a message; a file has no database, so 4096 bytes stand in.
    p.long_value_threshold = 4096;
    p.flags = LOG_SQL_FLAG_TRIGGER_COMMENTS;
    p.translator_flags2 = LOG_SQL_REPLICATION | LOG_SQL_WHOLE_STATEMENTS;
    p.flags2 = LOG_SQL_OWNER_NAMES;
    p.spill_flag = LOG_SPILL_BLOB_THRESHOLD;
    uint16_t opened = 0;
    LogScan* s = LogScanOpen(&p, &opened);
    if (s == nullptr) abort();
    const int status = LogScanRun(s, 0, nullptr, nullptr);
    return LogScanClose(s, status, 1);
}

void report(benchmark::State& state, const Log& l, uint64_t statements, uint64_t messages) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l.bytes));
    state.counters["statements"] = benchmark::Counter(static_cast<double>(statements), benchmark::Counter::kIsRate);
    if (messages != 0)
        state.counters["messages"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}

void BM_scan_counting(benchmark::State& state) {
    const Log& l = log_file();
    read_whole(l.path);
    uint64_t statements = 0;
    for (auto _ : state) {
        Counting c;
        if (scan(l, count_statement, &c) != 0) abort();
        statements += c.statements;
    }
    report(state, l, statements, 0);
}

void BM_send_round(benchmark::State& state) {
    const Log& l = log_file();
    read_whole(l.path);
    const uint32_t users = static_cast<uint32_t>(state.range(0));
    uint64_t statements = 0, messages = 0;
    for (auto _ : state) {
        memory_depot::tables() = memory_depot::Tables{};
        for (uint32_t u = 1; u <= users; ++u) {
            memory_depot::tables().users.push_back(memory_depot::user_row(u));
            memory_depot::tables().subscriptions.push_back(memory_depot::subscription(1, static_cast<int32_t>(u)));
        }
        memory_depot::sent() = memory_depot::Sent{};
        // The link counts the frames and keeps none: their copies would be
        // the benchmark's own cost.
        memory_depot::sent().keep = false;
        memory_depot::Rig rig;
        if (!rig.ok()) abort();
        RoutingState routing{};
        routing.depot = rig.depot();
        routing.catalogue = &memory_depot::detail::kRouting;
        routing.error_callback = memory_depot::detail::quiet;
        routing.receives = true;
        routing.pass_connection = -1;
        Routing r{&routing};
        const int status = scan(l, route_statement, &r);
        if (status != 0) {
            fprintf(stderr, "the scan ended with %d after %llu statements (kind %d)\n", status,
                    static_cast<unsigned long long>(r.statements), r.last_kind);
            abort();
        }
        rig.finish();
        statements += r.statements;
        messages += memory_depot::sent().count;
        RoutingReset(&routing);
        memory_depot::frames().clear();
    }
    report(state, l, statements, messages);
}

BENCHMARK(BM_scan_counting)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_send_round)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

ZRV_BENCH_COUNTER_RATIO(one_user, "BM_send_round/1/real_time", "BM_scan_counting/real_time", "statements");
ZRV_BENCH_COUNTER_RATIO(ten_users, "BM_send_round/10/real_time", "BM_scan_counting/real_time", "statements");

}  // namespace

ZRV_BENCH_MAIN()

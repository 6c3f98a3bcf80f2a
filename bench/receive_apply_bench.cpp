// Applying received operations (vostras/remote/apply_ops.h) on an "Apply"
// connection of the agent's database layer to the stand-in server, beside
// executing the same statements through the client library with the same
// commits, in turns in the same run on the same server: messages of 100
// one-row transactions (gathered 20 to a commit, as the default
// operations-per-commit limit gathers them) and of one 100-row
// transaction. Rows per second of each side, and the ratio apply / direct.
// Target: at least 0.7. Applying also records the confirmation and, at each
// commit, the offset applied (REMOTE RECEIVED); on the stand-in those rows
// lie in its side store, so each such commit is a commit of two files.
// The applier sends what the direct side sends, plus the confirmation
// once a message and REMOTE RECEIVED before each commit. While the
// stand-in synced its stores, a commit of two files took thirteen syncs
// against five, and the ratios were 0.37 to 0.53 (one-row transactions)
// and 0.54 to 0.74 (100 rows); with the transaction log's flush as each
// commit's one sync (engine_store_vfs.h), 0.80 to 0.93 and 0.76 to 0.91
// (five runs each, load 9 to 12 on eight cores).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_ratio.h"
#include "tamso9.h"
#include "tests/support/replication_setup.h"
#include "vostra9.h"
#include "vostras/remote/agent_database.h"
#include "vostras/remote/agent_remote_statements.h"
#include "vostras/remote/apply_ops.h"
#include "vostras/remote/text_buffer.h"

namespace {

using benchrig::Server;

constexpr int kRows = 100;
constexpr uint32_t kOperationsPerCommit = 20;

int quiet(const char*) { return 0; }

Server& server() {
    static Server s("rcv", {}, benchrig::with_database("rcv.db"));
    return s;
}

std::string insert(const char* table, int64_t id) {
    return std::string("insert into ") + table + " values( " + std::to_string(id) + ", 'row " + std::to_string(id) +
           " of a received message' )";
}

std::string hex16(uint64_t v) {
    char text[17];
    snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(v));
    return text;
}

// Everything both sides use, made once for the run: the tools started, the
// remote user "site1" and the two tables, the client's connection and the
// agent's "Apply" connection.
struct Rig {
    ToolInitParms init{quiet};
    bool tools = false;
    SQLCA ca{};
    bool connected = false;
    AgentDatabaseInfo* info = nullptr;
    AgentConnection* apply = nullptr;
    TextBuffer* body = nullptr;
    ApplySettings settings;
    ApplySenderState sender;
    int64_t next_id = 1;
    bool ready = false;

    Rig() {
        if (server().port() == 0 || VostrasInit(&init) != TOOL_OK) return;
        tools = true;
        if (db_init(&ca) != 1 || db_string_connect(&ca, server().tcp_string().c_str()) != 1) return;
        connected = true;
        replication_setup::ReplicationSetup s;
        s.user("cons", true, true).remote_type(1, "filebin", "cons").remote_user("site1", 1, "site1");
        s.statement("create table applied( id integer primary key, v varchar(60) )");
        s.statement("create table direct( id integer primary key, v varchar(60) )");
        if (!s.run(&ca).empty()) return;
        const std::string connection = server().tcp_string();
        info = CreateAgentDatabaseInfo(quiet, quiet, quiet, quiet, connection.c_str());
        apply = info != nullptr ? OpenAgentConnection(info, AGENT_CONNECTION_APPLY, "Apply", 0) : nullptr;
        body = TextBuffer::create();
        if (apply == nullptr || body == nullptr || SetRemoteUser(apply, "site1") != AGENT_OK) return;
        settings.apply = true;
        settings.operations_per_commit = kOperationsPerCommit;
        settings.log_callback = settings.message_callback = settings.error_callback = quiet;
        sender.user = "site1";
        ready = true;
    }
    ~Rig() {
        TextBuffer::destroy(body);
        CloseAgentConnection(apply);
        FreeAgentDatabaseInfo(info);
        if (connected) dbpp_disconnect(&ca, nullptr);
        if (tools) {
            (void)db_fini(&ca);
            VostrasFini(&init);
        }
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

// One message of `transactions` transactions of kRows / transactions rows
// each, applied; false on a failure.
bool apply_message(Rig& r, int transactions) {
    std::string content = "Usite1?";
    uint64_t offset = r.sender.applied;
    for (int t = 0; t < transactions; ++t) {
        for (int i = 0; i < kRows / transactions; ++i) content += "S" + insert("applied", r.next_id++) + "?";
        offset += 100;
        content += "R" + hex16(offset) + "?M?";
    }
    MsgHeader h;
    h.type = MSG_TYPE_WITH_COMMIT;
    h.previous = r.sender.applied;
    h.last = offset;
    h.confirm = 0;
    AgentApplySql sql(r.apply, "Apply");
    uint64_t received = 0;
    const int result = ApplyMessage(r.settings, &r.sender, &sql, h, reinterpret_cast<const uint8_t*>(content.data()),
                                    content.size(), false, r.body, &received);
    return result == APPLY_OK && r.sender.applied == offset;
}

// The same statements through the client, committed where the applier
// commits: every kOperationsPerCommit one-row transactions, or at the end
// of each transaction that holds at least as many rows.
bool execute_directly(Rig& r, int transactions) {
    const int per_transaction = kRows / transactions;
    const int per_commit = per_transaction >= static_cast<int>(kOperationsPerCommit)
                               ? per_transaction
                               : static_cast<int>(kOperationsPerCommit) / per_transaction * per_transaction;
    for (int i = 1; i <= kRows; ++i) {
        dbpp_execute_imm(&r.ca, insert("direct", r.next_id++).c_str());
        if (r.ca.code != 0) return false;
        if (i % per_commit == 0 || i == kRows) {
            dbpp_commit(&r.ca, 0);
            if (r.ca.code != 0) return false;
        }
    }
    return true;
}

void BM_ApplyBesideDirect(benchmark::State& state) {
    const int transactions = static_cast<int>(state.range(0));
    Rig& r = rig();
    if (!r.ready) {
        state.SkipWithError("no stand-in server, tools library or Apply connection");
        return;
    }
    bool ok = true;
    const auto [apply_time, direct_time] = zrv_bench::take_turns(
        state, [&] { ok = ok && apply_message(r, transactions); }, [&] { ok = ok && execute_directly(r, transactions); });
    if (!ok) {
        state.SkipWithError("a statement failed");
        return;
    }
    const double rows = static_cast<double>(state.iterations()) * kRows;
    state.counters["apply_rows_per_s"] = rows / (static_cast<double>(apply_time.count()) / 1e9);
    state.counters["direct_rows_per_s"] = rows / (static_cast<double>(direct_time.count()) / 1e9);
}
// Repeated: the median of three stands, as the machine's load comes and goes.
BENCHMARK(BM_ApplyBesideDirect)
    ->Arg(kRows)
    ->Arg(1)
    ->MinTime(2.0)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

ZRV_BENCH_WITHIN_RATIO(single, "BM_ApplyBesideDirect/100/min_time:2.000/repeats:3/real_time", "apply_rows_per_s", "direct_rows_per_s");
ZRV_BENCH_WITHIN_RATIO(hundred, "BM_ApplyBesideDirect/1/min_time:2.000/repeats:3/real_time", "apply_rows_per_s", "direct_rows_per_s");

}  // namespace

ZRV_BENCH_MAIN()

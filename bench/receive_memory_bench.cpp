// The replication agent's memory over a continuous run (DBDastrel, not in
// batch mode) that receives through the stand-in file link and leaves its
// messages there (no delete flag), on a stand-in server: between two rounds
// the wait callback moves the next message of a chain from the remote user
// "site1" into cons's folder, so every round reads, applies and leaves one
// message of kRows rows. The resident size and the heap in use after the
// first kWarmRounds rounds (the floor: the run's own working set) and after
// kRounds more, as ratios last / first, and the growth per round in bytes
// beside the bytes each message leaves on the link. Two runs:
// - the messages pile up on the link, as nobody removes them: the link
//   keeps an index entry for each message it holds (it hands a message
//   once a session), so the growth per round is that entry;
// - the folder keeps the last kKept messages, as a clean-up by others
//   would: what the link holds stays the same, and so must the run.
// Target: ratios 1.00 with the folder kept, and a growth per round far
// below a message when the messages pile up.
// The messages are framed beforehand by a message system of site1's, as
// the builder frames them, so nothing but the agent and the link library
// runs in the process while it is measured.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_file_link.h"
#include "bench/bench_ratio.h"
#include "tamso9.h"
#include "tests/support/process_memory.h"
#include "tests/support/replication_setup.h"
#include "vostra9.h"
#include "vostras/remote/link_settings.h"
#include "vostras/remote/msg_format.h"
#include "vostras/remote/msg_system.h"

namespace {

using benchrig::Server;
using bench_link::g_errors;
using bench_link::hex16;
using bench_link::quiet;

constexpr int kWarmRounds = 20;
constexpr int kRounds = 400;
constexpr int kMessages = kWarmRounds + kRounds;
constexpr int kRows = 10;
constexpr int kKept = 10;

// Row values that compress about as much as real text does.
std::string row_value(uint32_t seed) {
    static const char kWords[][8] = {"north", "amber", "ledger", "quota", "branch", "vendor", "due", "paid"};
    std::string v;
    while (v.size() < 150) {
        seed = seed * 1103515245u + 12345u;
        v += kWords[(seed >> 16) % 8];
        v += ' ';
        v += std::to_string((seed >> 8) % 10000);
        v += ' ';
    }
    return v;
}

struct LinkSystemDeleter {
    void operator()(MsgSystem* s) const { MsgSystem::destroy(s); }
};

struct Rig {
    ToolInitParms init{quiet};
    bool tools = false;
    SQLCA ca{};
    bool connected = false;
    testing_util::TempDir links;
    std::unique_ptr<Server> server;
    // The chain's messages of a run waiting in the staging folder, in
    // order, and where each goes in cons's folder: made before the run, so
    // moving one allocates nothing.
    std::vector<std::pair<std::string, std::string>> moves;
    size_t message_bytes = 0;
    // Where the chain goes on: its offset and the next row's id.
    uint64_t offset = 0;
    int64_t next_id = 1;
    bool ready = false;

    Rig() {
        const std::string why = set_up();
        if (!why.empty()) fprintf(stderr, "set-up: %s\n", why.c_str());
        ready = why.empty();
    }
    ~Rig() {
        if (connected) dbpp_disconnect(&ca, nullptr);
        if (tools) {
            (void)db_fini(&ca);
            VostrasFini(&init);
        }
    }

    // What failed, or an empty text.
    std::string set_up() {
        bench_link::use_bin_libraries();
        // The file link's folder from the environment: the database keeps no
        // remote options of its own.
        setenv("directory", links.path().c_str(), 1);
        for (const char* d : {"cons", "site1", "stage"}) mkdir((links.path() + "/" + d).c_str(), 0755);
        server = std::make_unique<Server>("rcvmem" + std::to_string(getpid()), std::vector<std::string>{},
                                          benchrig::with_database("rcvmem.db"));
        if (server->port() == 0 || VostrasInit(&init) != TOOL_OK) return "no stand-in server or tools library";
        tools = true;
        if (db_init(&ca) != 1 || db_string_connect(&ca, server->tcp_string().c_str()) != 1) return "no connection";
        connected = true;
        replication_setup::ReplicationSetup s;
        s.user("cons", true, true).remote_type(1, "filebin", "cons").remote_user("site1", 1, "site1");
        s.statement("create table t( id integer primary key, v varchar(200) )");
        return s.run(&ca);
    }

    // The next kMessages of the chain from site1, one transaction a
    // message, sent to the staging folder by site1's own message system;
    // cons's folder emptied of an earlier run's messages.
    bool frame_messages() {
        const std::string stage = links.path() + "/stage", cons = links.path() + "/cons";
        for (const std::string& name : bench_link::messages_in(cons)) unlink((cons + "/" + name).c_str());
        RegistrySettingsFactory factory;
        const MsgLinkSpec link{"filebin", "site1"};
        std::unique_ptr<MsgSystem, LinkSystemDeleter> system(
            MsgSystem::create(quiet, quiet, &factory, &link, 1, 25000, 1u << 20, "site1", 6, false));
        if (!system) return false;
        for (int m = 0; m < kMessages; ++m) {
            MsgWriter* w = system->begin();
            bool ok = w != nullptr && w->write('U', "site1", 5, true) == 0;
            for (int r = 0; ok && r < kRows; ++r, ++next_id) {
                const std::string sql = "insert into t values( " + std::to_string(next_id) + ", '" +
                                        row_value(static_cast<uint32_t>(next_id)) + "' )";
                ok = w->write('S', sql.data(), sql.size(), true) == 0;
            }
            MsgHeader h;
            h.revision = MSG_REVISION_COMPRESSED;
            h.type = MSG_TYPE_WITH_COMMIT;
            h.previous = offset;
            h.last = offset += 100;
            const std::string received = hex16(h.last);
            ok = ok && w->write('R', received.data(), received.size(), true) == 0 && w->write('M', "", 0, true) == 0;
            char text[MSG_HEADER_SIZE + 1];
            MsgWriteHeader(h, text);
            ok = ok && system->send("cons", "filebin", "stage", text, w, static_cast<uint32_t>(m + 1)) == 0;
            if (w != nullptr) MsgSystem::releaseWriter(w);
            if (!ok) return false;
        }
        moves.clear();
        message_bytes = 0;
        for (const std::string& name : bench_link::messages_in(stage)) {
            struct stat st;
            if (stat((stage + "/" + name).c_str(), &st) == 0) message_bytes += static_cast<size_t>(st.st_size);
            moves.emplace_back(stage + "/" + name, cons + "/" + name);
        }
        return moves.size() == static_cast<size_t>(kMessages);
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

// What the wait callback keeps of the run.
struct Run {
    int rounds = 0;
    int kept = 0;  // 0: every message stays
    size_t next = 0;
    bool moved_all = true;
    size_t heap_first = 0, heap_last = 0, rss_first = 0, rss_last = 0;
};
Run g_run;

// The next message into cons's folder; with a folder that keeps kept
// messages, the oldest one beyond them out of it.
bool move_next() {
    const auto& moves = rig().moves;
    const auto& [from, to] = moves[g_run.next++];
    if (rename(from.c_str(), to.c_str()) != 0) return false;
    const size_t kept = static_cast<size_t>(g_run.kept);
    return kept == 0 || g_run.next <= kept || unlink(moves[g_run.next - 1 - kept].second.c_str()) == 0;
}

// Called after every round with the receive interval (1 s, answered at
// once) and with 0 as the stop poll; the measurements are taken here, where
// nothing of a round is in flight.
uint16_t between_rounds(uint32_t ms) {
    if (ms == 0) return 1;
    const int done = ++g_run.rounds;
    if (done == kWarmRounds) {
        g_run.heap_first = process_memory::heap_in_use();
        g_run.rss_first = process_memory::resident_bytes();
    }
    if (done == kMessages) {
        g_run.heap_last = process_memory::heap_in_use();
        g_run.rss_last = process_memory::resident_bytes();
        return 0;
    }
    g_run.moved_all = g_run.moved_all && move_next();
    return 1;
}

// The rows of table t, -1 when the count fails.
int64_t rows_in_t(SQLCA* ca) {
    SQLDA* out = alloc_sqlda(1);
    if (out == nullptr) return -1;
    int32_t count = 0;
    out->count = 1;
    out->var[0].type = SQLDA_INT;
    out->var[0].length = 4;
    out->var[0].data = &count;
    int16_t statement = 0;
    dbpp_prepare(ca, nullptr, nullptr, &statement, "select count(*) from t", nullptr, 0);
    if (ca->code == 0) dbpp_select(ca, nullptr, nullptr, &statement, nullptr, out);
    const int64_t n = ca->code == 0 ? count : -1;
    free_sqlda(out);
    return n;
}

void BM_ContinuousReceiveLeavingMessages(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ready) {
        state.SkipWithError("no stand-in server, tools library or replication set-up");
        return;
    }
    const int kept = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        if (!r.frame_messages()) state.SkipWithError("the messages could not be framed");
        state.ResumeTiming();
        g_run = Run{};
        g_run.kept = kept;
        if (!move_next()) state.SkipWithError("the first message could not be moved");
        const std::string connection = r.server->tcp_string();
        AgentParms p = bench_link::agent_parms(connection, AGENT_FLAG_RECEIVE | AGENT_FLAG_APPLY, between_rounds);
        p.receive_interval = 1;
        p.patience = 1;
        if (DBDastrel(&p) != 0 || g_errors != 0) state.SkipWithError("the run failed");
    }
    if (state.error_occurred()) return;
    if (!g_run.moved_all || g_run.rounds != kMessages || rows_in_t(&r.ca) != r.next_id - 1 ||
        bench_link::files_in(r.links.path() + "/cons") != static_cast<size_t>(kept != 0 ? kept : kMessages)) {
        state.SkipWithError("not every message was applied once and left on the link");
        return;
    }
    const auto per_round = [](size_t first, size_t last) {
        return (static_cast<double>(last) - static_cast<double>(first)) / kRounds;
    };
    state.counters["rounds"] = kRounds;
    state.counters["heap_first_kib"] = static_cast<double>(g_run.heap_first) / 1024;
    state.counters["heap_last_kib"] = static_cast<double>(g_run.heap_last) / 1024;
    state.counters["rss_first_kib"] = static_cast<double>(g_run.rss_first) / 1024;
    state.counters["rss_last_kib"] = static_cast<double>(g_run.rss_last) / 1024;
    state.counters["heap_growth_b_per_round"] = per_round(g_run.heap_first, g_run.heap_last);
    state.counters["rss_growth_b_per_round"] = per_round(g_run.rss_first, g_run.rss_last);
    state.counters["message_b"] = static_cast<double>(r.message_bytes) / kMessages;
}
// One continuous run of kMessages rounds is the measurement: the argument
// is how many messages the folder keeps (0: all).
BENCHMARK(BM_ContinuousReceiveLeavingMessages)->Arg(kKept)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ContinuousReceiveLeavingMessages)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

#define ZRV_RECEIVE_RUN(kept) "BM_ContinuousReceiveLeavingMessages/" #kept "/iterations:1"
static_assert(kKept == 10, "the first run's name below");
ZRV_BENCH_WITHIN_RATIO(kept_heap, ZRV_RECEIVE_RUN(10), "heap_last_kib", "heap_first_kib");
ZRV_BENCH_WITHIN_RATIO(kept_rss, ZRV_RECEIVE_RUN(10), "rss_last_kib", "rss_first_kib");
ZRV_BENCH_WITHIN_RATIO(kept_growth, ZRV_RECEIVE_RUN(10), "heap_growth_b_per_round", "message_b");
ZRV_BENCH_WITHIN_RATIO(piled_heap, ZRV_RECEIVE_RUN(0), "heap_last_kib", "heap_first_kib");
ZRV_BENCH_WITHIN_RATIO(piled_rss, ZRV_RECEIVE_RUN(0), "rss_last_kib", "rss_first_kib");
ZRV_BENCH_WITHIN_RATIO(piled_growth, ZRV_RECEIVE_RUN(0), "heap_growth_b_per_round", "message_b");


}  // namespace

ZRV_BENCH_MAIN()

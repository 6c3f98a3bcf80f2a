// The context behind each SQLCA: db_init and db_fini with their counts, the
// SQLCA's header at db_init, the shared client environment that the first
// context builds and the last one frees, the entry lock (unknown SQLCA,
// re-entry from a callback of a running call), and db_fini of a context
// whose count is already 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cmdseq/cs_client.h"
#include "cmdseq/cs_env.h"
#include "esql/esql.h"
#include "tests/esql/fail_loop.h"
#include "tests/esql/rig/esql_rig.h"

namespace {

using esqltest::Sandbox;
using esqltest::Server;

TEST(DbInit, ASqlcaWithItsIdKeepsCountersAndParametersAnyOtherIsWiped) {
    Sandbox sandbox;
    SQLCA ca;
    memset(&ca, 0x77, sizeof ca);
    ASSERT_EQ(db_init(&ca), 1);
    EXPECT_EQ(memcmp(ca.id, "SQLCA  \0", 8), 0);
    EXPECT_EQ(ca.length, 136);
    EXPECT_EQ(ca.code, 0);
    SQLCA zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(ca.message_parms, zero.message_parms, sizeof ca.message_parms), 0);
    EXPECT_EQ(ca.counters[1], 0);
    EXPECT_EQ(ca.reserved1[0], 0);

    // The same SQLCA again: code and state only.
    ca.counters[1] = 41;
    ca.code = -103;
    memcpy(ca.state, "28000", 6);
    ca.message_length = 3;
    memcpy(ca.message_parms, "ab", 3);
    ASSERT_EQ(db_init(&ca), 1);
    EXPECT_EQ(ca.code, 0);
    EXPECT_STREQ(ca.state, "00000");
    EXPECT_EQ(ca.counters[1], 41);
    EXPECT_EQ(ca.message_length, 3);
    EXPECT_STREQ(ca.message_parms, "ab");
    EXPECT_EQ(db_lookup_context(&ca)->use_count, 2);
    EXPECT_EQ(db_fini(&ca), 1);
    EXPECT_EQ(db_fini(&ca), 1);
    EXPECT_EQ(db_init(nullptr), 0);
}

TEST(DbInit, TwiceThenFiniTwiceLeavesAnIdleContextThenNone) {
    Sandbox sandbox;
    SQLCA ca{};
    ASSERT_EQ(db_init(&ca), 1);
    ASSERT_EQ(db_init(&ca), 1);
    EXPECT_EQ(i_cs_ClientProcessUsers(), 2);
    ASSERT_EQ(db_fini(&ca), 1);
    a_sqlca_context* ctx = db_lookup_context(&ca);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->busy, 0);
    EXPECT_EQ(db_is_working(&ca), 0);
    // Still usable: a call enters and leaves.
    dbpp_setconnect(&ca, nullptr);
    EXPECT_EQ(ca.code, -108);
    EXPECT_EQ(db_fini(&ca), 1);
    EXPECT_EQ(db_lookup_context(&ca), nullptr);
    EXPECT_EQ(i_cs_ClientProcessUsers(), 0);
    // Gone: every call is refused as for an SQLCA never started.
    ca.code = 0;
    dbpp_setconnect(&ca, nullptr);
    EXPECT_EQ(ca.code, -739);
    EXPECT_STREQ(ca.state, "55W07");
    ca.code = 0;
    EXPECT_EQ(db_fini(&ca), 0);
    EXPECT_EQ(ca.code, -739);
}

TEST(DbInit, TheLastContextFreesTheEnvironmentAndTheNextRebuildsIt) {
    Sandbox sandbox;
    SQLCA one{}, two{};
    EXPECT_EQ(db_client_env(), nullptr);
    ASSERT_EQ(db_init(&one), 1);
    a_cmdseq_env* env = db_client_env();
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->api_kind, CS_API_ESQL);
    EXPECT_EQ(db_lookup_context(&one)->status.owner, &one);
    ASSERT_EQ(db_init(&two), 1);
    EXPECT_EQ(db_client_env(), env);  // shared
    EXPECT_EQ(db_fini(&one), 1);
    EXPECT_EQ(db_client_env(), env);
    EXPECT_EQ(db_fini(&two), 1);
    EXPECT_EQ(db_client_env(), nullptr);
    ASSERT_EQ(db_init(&two), 1);
    ASSERT_NE(db_client_env(), nullptr);
    EXPECT_NE(db_client_env()->messages, nullptr);
    EXPECT_EQ(db_fini(&two), 1);
}

TEST(DbInit, VersionCheckAcceptsInterfacesFourToNine) {
    const struct {
        uint32_t version;
        int accepted;
    } cases[] = {{3, 0}, {4, 1}, {5, 1}, {9, 1}, {10, 0}, {0, 0}, {0x70009, 1}, {0xFFFF0003, 0}, {0xFFFF, 0}};
    for (const auto& c : cases) EXPECT_EQ(db_version_check(c.version), c.accepted) << c.version;
}

// Every allocation of a db_init failing in turn: the call still returns 1,
// any failure shows as -740 or -876 with the SQLCA unknown afterwards, a
// second db_init succeeds, and nothing leaks.
TEST(DbInit, EveryFailedAllocationShowsInTheSqlcaAndLeavesNothing) {
    Sandbox sandbox;
    enum { kStarted = 10, kRefused = 20, kWrong = 30, kNoSecondInit = 31 };
    // Every allocation in the soak; every third in an ordinary run.
    const int stride = testing_util::loop_count(3, 1);
    const std::vector<int> codes = esqltest::each_failed_allocation(3000, [](int at) {
        SQLCA ca{};
        int result = 0;
        {
            cmdseq_test::FailAt fail(at);
            result = db_init(&ca);
            if (!fail.reached()) return esqltest::kNotReached;
        }
        int code = kWrong;
        if (result == 1 && ca.code == 0) code = db_fini(&ca) == 1 ? kStarted : kWrong;
        else if (result == 1 && (ca.code == -740 || ca.code == -876) && db_lookup_context(&ca) == nullptr)
            code = kRefused;
        // The failed start's process half is still counted, as db_init
        // counts; a db_init that works follows.
        SQLCA again{};
        if (db_init(&again) != 1 || again.code != 0 || db_fini(&again) != 1) code = kNoSecondInit;
        while (i_cs_ClientProcessUsers() > 0) i_cs_ClientProcessStop();
        return code;
    }, stride);
    for (size_t i = 0; i < codes.size(); ++i)
        EXPECT_TRUE(codes[i] == esqltest::kFatalExit || codes[i] == kStarted || codes[i] == kRefused)
            << "allocation " << i * stride + 1 << " gave " << codes[i];
    EXPECT_NE(std::find(codes.begin(), codes.end(), static_cast<int>(kRefused)), codes.end());
}

// A context whose count is already 0 when db_fini comes is reported on
// standard output and otherwise left alone.
TEST(DbFini, ACountAlreadyZeroIsReportedAsAnInternalError) {
    Sandbox sandbox;
    SQLCA ca{};
    ASSERT_EQ(db_init(&ca), 1);
    ASSERT_EQ(db_init(&ca), 1);
    a_sqlca_context* ctx = db_lookup_context(&ca);
    ctx->use_count = 0;
    testing_util::Capture out(STDOUT_FILENO, sandbox.dir().file("stdout"));
    EXPECT_EQ(db_fini(&ca), 1);
    EXPECT_EQ(out.text(), "TAMSO internal error freeing global data\n\n");
    EXPECT_EQ(db_lookup_context(&ca), ctx);
    EXPECT_EQ(ctx->busy, 0);
    ctx->use_count = 1;
    EXPECT_EQ(db_fini(&ca), 1);
    EXPECT_EQ(db_lookup_context(&ca), nullptr);
}

// ---- The entry lock ----

struct Reentry {
    SQLCA* ca = nullptr;
    int working = -1;
    int32_t code = 0;
    int32_t busy_after = -1;
};
Reentry g_reentry;

// The wait hook of a running ping: the SQLCA is busy, so another call on it
// is refused without touching the running call's busy mark.
void reenter(void* cookie) {
    if (cookie != g_reentry.ca || g_reentry.working != -1) return;
    g_reentry.working = db_is_working(g_reentry.ca);
    dbpp_setconnect(g_reentry.ca, nullptr);
    g_reentry.code = g_reentry.ca->code;
    g_reentry.busy_after = db_lookup_context(g_reentry.ca)->busy;
}

TEST(EntryLock, ACallFromACallbackOfARunningCallIsRefused) {
    Sandbox sandbox;
    Server server("reenter", {"-zr-reply", "ping.delay=400"});
    ASSERT_TRUE(server.started());
    SQLCA ca{};
    ASSERT_EQ(db_init(&ca), 1);
    ASSERT_EQ(db_string_connect(&ca, server.dba().c_str()), 1);
    g_reentry = Reentry{&ca};
    i_cs_SetWaitHook(db_client_env(), reenter);
    db_ping_server(&ca);
    i_cs_SetWaitHook(db_client_env(), nullptr);
    EXPECT_EQ(g_reentry.working, 1);
    EXPECT_EQ(g_reentry.code, -298);
    EXPECT_EQ(g_reentry.busy_after, 1);
    // The refusal went into the running call's SQLCA, where it stays as its
    // first error; the running call itself finished and let go.
    EXPECT_EQ(ca.code, -298);
    EXPECT_STREQ(ca.state, "42W22");
    EXPECT_EQ(db_is_working(&ca), 0);
    db_ping_server(&ca);
    EXPECT_EQ(ca.code, 0);
    EXPECT_EQ(db_fini(&ca), 1);
}

TEST(EntryLock, AnUnknownSqlcaIsRefusedAndDbIsWorkingNeedsNoContext) {
    Sandbox sandbox;
    SQLCA known{}, unknown{};
    ASSERT_EQ(db_init(&known), 1);
    EXPECT_EQ(db_is_working(&unknown), 0);
    EXPECT_EQ(db_is_working(nullptr), 0);
    EXPECT_EQ(db_string_connect(&unknown, "UID=DBA"), 0);
    EXPECT_EQ(unknown.code, -739);
    EXPECT_STREQ(unknown.state, "55W07");
    // Nothing else of the unknown SQLCA is written; the known one is left alone.
    EXPECT_EQ(unknown.length, 0);
    EXPECT_EQ(known.code, 0);
    EXPECT_EQ(db_enter_context(&unknown), nullptr);
    EXPECT_EQ(db_busy_context(&known), nullptr);  // idle
    a_sqlca_context* ctx = db_enter_context(&known);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(db_busy_context(&known), ctx);
    EXPECT_EQ(db_find_context(&known, 0), ctx);
    EXPECT_EQ(db_find_context(&known, 1), nullptr);
    EXPECT_EQ(known.code, -298);
    db_exit_guard(ctx);
    EXPECT_EQ(db_fini(&known), 1);
}

}  // namespace

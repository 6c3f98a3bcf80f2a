// The mapping of a request's status into the SQLCA, statuses 0 to 10 and one
// above, each driven the way it arises: through the stand-in server's reply
// settings, through the client library's low-memory hook (6) or, where no
// request produces it, directly (1, 7, 11). A lost link drops the current
// connection; a server's answer brings its code, state and parameters, the
// parameters cut at 70 bytes; a call refused at the guard leaves the
// previous parameters where they were.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cmdseq/cs_env.h"
#include "cmdseq/cs_small_requests.h"
#include "esql/esql.h"
#include "esql/esql_memory.h"
#include "tests/esql/rig/esql_rig.h"

namespace {

using esqltest::Sandbox;
using esqltest::Server;

SQLCA* g_cancel_ca = nullptr;

// The wait hook of a request to be cancelled: the first tick cancels it.
void cancel_on_wait(void* cookie) {
    if (cookie != g_cancel_ca) return;
    a_sqlca_context* ctx = db_lookup_context(g_cancel_ca);
    int sent = 0;
    if (ctx != nullptr && ctx->current_conn != nullptr) (void)i_cs_CancelRequest(ctx->current_conn, &sent);
}

struct Case {
    const char* name;
    int status;                        // the status the case produces
    std::vector<std::string> settings; // -zr-reply settings of the server
    // What the case does on an SQLCA connected to the server.
    std::function<void(SQLCA*, const Server&)> run;
    int32_t code;
    const char* state;
    bool current_kept;
};

void ping(SQLCA* ca, const Server&) { db_ping_server(ca); }

// Entered as an export enters; the status as if a request returned it.
std::function<void(SQLCA*, const Server&)> direct(int status) {
    return [status](SQLCA* ca, const Server&) {
        DbGuard guard(ca, 1);
        ASSERT_TRUE(guard);
        db_map_status(guard.context(), status);
    };
}

TEST(StatusMapping, EachStatusAsItArises) {
    Sandbox sandbox;
    const Case cases[] = {
        {"0 done", 0, {}, ping, 0, "00000", true},
        {"1 failed", 1, {}, direct(1), -300, "40000", true},
        // The request layer's own code for the broken link (its state tells
        // it from the server's record of case 9).
        {"2 connection closed mid-reply", 2, {"ping.close=0"}, ping, -308, "08W81", false},
        {"3 reply out of form", 3, {"ping.error=-200"}, ping, -85, "08W12", false},
        {"4 server error", 4, {},
         [](SQLCA* ca, const Server& s) { (void)db_string_connect(ca, s.dba("PWD=wrong;CON=other").c_str()); },
         -103, "28000", true},
        {"5 server warning", 5, {"connect.error=200,01000"},
         [](SQLCA* ca, const Server& s) {
             // The separate texts have no links: SQLCONNECT brings them.
             testing_util::ScopedEnv reach("SQLCONNECT", esqltest::links(s.port()).c_str());
             dbpp_connect_40(ca, "DBA", "sql", s.name().c_str(), "warned", nullptr);
         },
         200, "01000", true},
        {"6 out of memory", 6, {},
         [](SQLCA* ca, const Server&) {
             (void)db_reclaim_memory();  // the allocator's hook, as a failed allocation runs it
             db_ping_server(ca);
         },
         -876, "08W65", false},
        {"7 internal", 7, {}, direct(7), 0, "00000", true},
        {"8 cancelled", 8, {"ping.delay=1500"},
         [](SQLCA* ca, const Server&) {
             g_cancel_ca = ca;
             i_cs_SetWaitHook(db_client_env(), cancel_on_wait);
             db_ping_server(ca);
             i_cs_SetWaitHook(db_client_env(), nullptr);
         },
         -299, "57014", true},
        {"9 ended by the server with its record", 9, {"ping.end=0"}, ping, -308, "08003", false},
        {"10 failed in the client", 10, {},
         [](SQLCA* ca, const Server& s) {
             (void)db_string_connect(ca, ("UID=DBA;PWD=sql;ENG=nowhere;CON=lost;" + esqltest::links(s.port())).c_str());
         },
         -100, "08W79", true},
        {"11 above the range", 11, {}, direct(11), 0, "00000", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (const std::string& s : c.settings) args.insert(args.end(), {"-zr-reply", s});
        Server server("mapping", args);
        ASSERT_TRUE(server.started());
        SQLCA ca{};
        ASSERT_EQ(db_init(&ca), 1);
        ASSERT_EQ(db_string_connect(&ca, server.dba("CON=main").c_str()), 1);
        a_sqlca_context* ctx = db_lookup_context(&ca);
        a_db_conn_record* main = ctx->current_record;
        c.run(&ca, server);
        EXPECT_EQ(ca.code, c.code);
        EXPECT_STREQ(ca.state, c.state);
        if (c.current_kept) {
            if (c.status == 5) {
                // A connect makes the new connection current.
                EXPECT_NE(db_find_connection(ctx, "warned"), nullptr);
                dbpp_setconnect(&ca, "main");
            }
            EXPECT_EQ(ctx->current_record, main);
            ASSERT_NE(ctx->current_conn, nullptr);
            if (c.status != 6) {
                db_ping_server(&ca);
                EXPECT_EQ(ca.code, 0) << "the current connection still answers";
            }
        } else {
            EXPECT_EQ(ctx->current_conn, nullptr);
            EXPECT_EQ(ctx->current_record, nullptr);
            EXPECT_EQ(db_find_connection(ctx, "main"), nullptr);
            // The session ends with the record, also where the request
            // layer had kept it open (a reply out of form).
            EXPECT_TRUE(server.process().wait_for_log("c1 closed by="));
            db_ping_server(&ca);
            EXPECT_EQ(ca.code, -101);
        }
        EXPECT_EQ(db_fini(&ca), 1);
    }
}

// Parameters from the server fill the SQLCA's 70 bytes; a call refused at
// the guard, and calls that succeed, leave them.
TEST(StatusMapping, ParametersAreCutAtSeventyBytesAndOutliveLaterCalls) {
    Sandbox sandbox;
    const std::string first(50, 'f'), second(30, 's');
    Server server("parms", {"-zr-reply", "connect.error=-200,42000", "-zr-reply", "connect.parm=" + first,
                            "-zr-reply", "connect.parm=" + second, "-zr-reply", "connect.count=1"});
    ASSERT_TRUE(server.started());
    SQLCA ca{};
    ASSERT_EQ(db_init(&ca), 1);
    EXPECT_EQ(db_string_connect(&ca, server.dba().c_str()), 0);
    EXPECT_EQ(ca.code, -200);
    const std::string want = first + '\0' + std::string(19, 's');
    ASSERT_EQ(ca.message_length, 70);
    EXPECT_EQ(std::string(ca.message_parms, 70), want);

    db_ping_server(&ca);  // no connection: refused by the guard
    EXPECT_EQ(ca.code, -101);
    EXPECT_EQ(ca.message_length, 70);
    EXPECT_EQ(std::string(ca.message_parms, 70), want);
    ASSERT_EQ(db_string_connect(&ca, server.dba().c_str()), 1);
    db_ping_server(&ca);
    EXPECT_EQ(ca.code, 0);
    EXPECT_EQ(std::string(ca.message_parms, 70), want);
    EXPECT_EQ(db_fini(&ca), 1);
}

}  // namespace

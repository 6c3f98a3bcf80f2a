// Connection records and the statement and cursor records they own: names
// matched without regard to case (NULL for the unnamed record), dropping a
// record with everything it owns, the clean-up of cursor records after the
// server closed cursors, and the disconnect of one record, which takes away
// that record alone, once, whatever state its link is in.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmdseq/cs_conn.h"
#include "esql/esql.h"
#include "tests/esql/rig/esql_rig.h"
#include "utils/ut_alloc.h"

namespace {

using esqltest::Sandbox;
using esqltest::Server;

// A context entered for the test's length, with no server behind it.
struct Context {
    Sandbox sandbox;
    SQLCA ca{};
    a_sqlca_context* ctx = nullptr;
    Context() {
        EXPECT_EQ(db_init(&ca), 1);
        ctx = db_lookup_context(&ca);
    }
    ~Context() { EXPECT_EQ(db_fini(&ca), 1); }
};

a_db_stmt_record* new_statement(int16_t number, uint32_t handle) {
    auto* s = static_cast<a_db_stmt_record*>(ut_alloc_zeroed(sizeof(a_db_stmt_record)));
    s->number = number;
    s->server.handle = handle;
    s->env = db_client_env();
    return s;
}

a_db_cursor_record* new_cursor(const char* name, bool open, bool declared, a_db_stmt_record* one_shot) {
    auto* c = static_cast<a_db_cursor_record*>(ut_alloc_zeroed(sizeof(a_db_cursor_record)));
    c->name = static_cast<char*>(ut_alloc(strlen(name) + 1));
    strcpy(c->name, name);
    i_cs_BindSetInit(&c->receivers);
    // Receivers and a row buffer of their own, so a record freed without
    // them shows as a leak.
    EXPECT_EQ(i_cs_BindSetAlloc(&c->receivers, 3, 2), CS_BIND_OK);
    c->row_buffer = static_cast<int32_t*>(ut_alloc(64));
    if (open) c->protocol.state_flags |= CS_CURSOR_OPEN;
    c->protocol.rows_consumed = 7;
    c->protocol.prefetch_received = 5;
    c->protocol.prefetch_requested = 9;
    c->declared_explicitly = declared ? 1 : 0;
    c->one_shot = one_shot;
    return c;
}

void add_cursor(a_db_conn_record* record, a_db_cursor_record* cursor) {
    cursor->next = record->cursors;
    record->cursors = cursor;
}

TEST(ConnectionRecords, NamesMatchWithoutRegardToCaseAndNullIsTheUnnamedOne) {
    Context c;
    a_db_conn_record* sales = db_add_connection(c.ctx, "Sales", nullptr, 0);
    a_db_conn_record* unnamed = db_add_connection(c.ctx, nullptr, nullptr, 0);
    ASSERT_NE(sales, nullptr);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(c.ctx->records, unnamed);  // newest first
    EXPECT_EQ(c.ctx->current_record, unnamed);
    EXPECT_EQ(db_find_connection(c.ctx, "SALES"), sales);
    EXPECT_EQ(db_find_connection(c.ctx, "sales"), sales);
    EXPECT_EQ(db_find_connection(c.ctx, nullptr), unnamed);
    EXPECT_EQ(db_find_connection(c.ctx, ""), nullptr);
    EXPECT_EQ(db_find_connection(c.ctx, "sale"), nullptr);
    // Adding an existing name refreshes that record and makes it current.
    EXPECT_EQ(db_add_connection(c.ctx, "sALES", nullptr, 1), sales);
    EXPECT_EQ(sales->string_check, 1);
    EXPECT_EQ(c.ctx->current_record, sales);
    EXPECT_STREQ(sales->name, "Sales");
    db_remove_connection(c.ctx, "sales");
    EXPECT_EQ(db_find_connection(c.ctx, "Sales"), nullptr);
    EXPECT_EQ(c.ctx->current_record, nullptr);
    db_remove_connection(c.ctx, "never");  // nothing
    db_remove_connection(c.ctx, nullptr);
    EXPECT_EQ(c.ctx->records, nullptr);
}

// A dropped record takes its statements, its cursors with their receivers,
// names, row buffers and one-shot statements, and its reference along (the
// leak check at the end of the run sees anything left).
TEST(ConnectionRecords, DroppingARecordFreesEverythingItOwns) {
    Context c;
    auto* conn = new a_cmdseq_conn();  // count 1: the record's
    conn->add_ref();                   // and one of the test's
    a_db_conn_record* record = db_add_connection(c.ctx, "owner", conn, 0);
    c.ctx->current_conn = conn;
    record->statements = new_statement(1, 11);
    record->statements->next = new_statement(2, 12);
    add_cursor(record, new_cursor("a", true, true, nullptr));
    add_cursor(record, new_cursor("b", false, false, new_statement(3, 13)));
    c.ctx->status.messages = reinterpret_cast<UTMsgCatalog*>(conn);  // formats with the connection's catalogue
    db_drop_record(c.ctx, record);
    EXPECT_EQ(c.ctx->records, nullptr);
    EXPECT_EQ(c.ctx->current_record, nullptr);
    EXPECT_EQ(c.ctx->current_conn, nullptr);
    EXPECT_EQ(c.ctx->status.messages, nullptr);
    EXPECT_EQ(conn->count, 1);
    conn->release();
}

// After the server closed cursors: what is not open goes (a one-shot
// statement's drop queued on the connection), except a cursor opened
// without a declare, which stays with its fetch counts cleared.
TEST(ConnectionRecords, CursorsTheServerClosedAreCleanedUp) {
    Sandbox sandbox;
    Server server("closed");
    ASSERT_TRUE(server.started());
    SQLCA ca{};
    ASSERT_EQ(db_init(&ca), 1);
    ASSERT_EQ(db_string_connect(&ca, server.dba().c_str()), 1);
    a_sqlca_context* ctx = db_lookup_context(&ca);
    a_db_conn_record* record = ctx->current_record;
    add_cursor(record, new_cursor("declared_closed", false, true, nullptr));
    add_cursor(record, new_cursor("opened_closed", false, false, nullptr));
    add_cursor(record, new_cursor("one_shot_closed", false, false, new_statement(4, 77)));
    add_cursor(record, new_cursor("declared_open", true, true, nullptr));
    add_cursor(record, new_cursor("opened_open", true, false, nullptr));
    // Cursors of another record are not the current record's.
    a_db_conn_record* other = db_add_connection(ctx, "other", nullptr, 0);
    add_cursor(other, new_cursor("elsewhere", false, true, nullptr));
    ctx->current_record = record;

    {
        DbGuard guard(&ca, 1);
        ctx->status.cursors_changed = 1;
        db_map_status(ctx, 0);  // any status, 0 included
    }
    std::string left;
    for (a_db_cursor_record* cur = record->cursors; cur != nullptr; cur = cur->next) left += std::string(cur->name) + " ";
    EXPECT_EQ(left, "opened_open declared_open opened_closed ");
    a_db_cursor_record* kept = record->cursors->next->next;
    EXPECT_EQ(kept->protocol.rows_consumed, 0);
    EXPECT_EQ(kept->protocol.prefetch_received, 0);
    EXPECT_EQ(kept->protocol.prefetch_requested, 0);
    EXPECT_EQ(record->cursors->protocol.rows_consumed, 7);  // open ones are left alone
    EXPECT_STREQ(other->cursors->name, "elsewhere");
    // The one-shot statement's drop travels in front of the next request.
    db_ping_server(&ca);
    EXPECT_EQ(ca.code, 0);
    EXPECT_TRUE(server.process().wait_for_log("drop statement=77"));
    EXPECT_EQ(db_fini(&ca), 1);
}

// Two connections, the current one healthy and the other one's server gone:
// disconnecting the dead one takes that record alone; disconnecting a dead
// current one takes it exactly once.
TEST(DisconnectRecord, ADeadConnectionTakesOnlyItsOwnRecord) {
    Sandbox sandbox;
    Server healthy("healthy");
    auto doomed = std::make_unique<Server>("doomed");
    ASSERT_TRUE(healthy.started());
    ASSERT_TRUE(doomed->started());
    SQLCA ca{};
    ASSERT_EQ(db_init(&ca), 1);
    ASSERT_EQ(db_string_connect(&ca, doomed->dba("CON=dead").c_str()), 1);
    ASSERT_EQ(db_string_connect(&ca, healthy.dba("CON=live").c_str()), 1);
    doomed.reset();  // the server goes; the client learns it at its next request

    a_sqlca_context* ctx = db_lookup_context(&ca);
    a_db_conn_record* live = db_find_connection(ctx, "live");
    ASSERT_EQ(ctx->current_record, live);
    dbpp_disconnect(&ca, "dead");
    EXPECT_TRUE(ca.code == 0 || ca.code == -85) << ca.code;
    EXPECT_EQ(db_find_connection(ctx, "dead"), nullptr);
    EXPECT_EQ(ctx->current_record, live);
    ASSERT_NE(ctx->current_conn, nullptr);
    db_ping_server(&ca);
    EXPECT_EQ(ca.code, 0) << "the current connection is still there";

    // Now the current connection dies and is disconnected.
    ASSERT_EQ(db_string_connect(&ca, healthy.dba("CON=second").c_str()), 1);
    healthy.process().stop();
    dbpp_disconnect(&ca, nullptr);
    EXPECT_TRUE(ca.code == 0 || ca.code == -85) << ca.code;
    EXPECT_EQ(db_find_connection(ctx, "second"), nullptr);
    EXPECT_EQ(ctx->current_record, nullptr);
    EXPECT_EQ(ctx->current_conn, nullptr);
    EXPECT_NE(db_find_connection(ctx, "live"), nullptr);
    dbpp_disconnect(&ca, "LIVE");
    EXPECT_EQ(ctx->records, nullptr);
    dbpp_disconnect(&ca, "live");
    EXPECT_EQ(ca.code, -108);
    EXPECT_STREQ(ca.state, "08W02");
    EXPECT_EQ(db_fini(&ca), 1);
}

// Two servers: a healthy one, and one that accepts the connect and answers
// the disconnect out of form, so that the request layer reports a broken
// link (3) for the connection being disconnected.
class BrokenDisconnect : public ::testing::Test {
protected:
    Sandbox sandbox;
    Server healthy{"healthy"};
    std::unique_ptr<Server> odd;
    SQLCA ca{};
    a_sqlca_context* ctx = nullptr;

    void SetUp() override {
        const std::string script = sandbox.dir().file("odd.script");
        testing_util::write_file(script, std::string(esqltest::kConnectReplyScript) +
                                             "# disconnect: a header of no known form\n"
                                             "tag 99\n"
                                             "send\n");
        odd = std::make_unique<Server>("odd", std::vector<std::string>{"-zr-script", script});
        ASSERT_TRUE(healthy.started());
        ASSERT_TRUE(odd->started());
        ASSERT_EQ(db_init(&ca), 1);
        ctx = db_lookup_context(&ca);
    }
    void TearDown() override { EXPECT_EQ(db_fini(&ca), 1); }
};

TEST_F(BrokenDisconnect, AnotherRecordsLinkLeavesTheCurrentConnection) {
    ASSERT_EQ(db_string_connect(&ca, odd->dba("CON=odd").c_str()), 1);
    ASSERT_EQ(db_string_connect(&ca, healthy.dba("CON=main").c_str()), 1);
    a_db_conn_record* main = ctx->current_record;
    dbpp_disconnect(&ca, "odd");
    EXPECT_EQ(ca.code, -85);
    EXPECT_STREQ(ca.state, "08W12");
    EXPECT_EQ(db_find_connection(ctx, "odd"), nullptr);
    EXPECT_EQ(ctx->current_record, main);
    db_ping_server(&ca);
    EXPECT_EQ(ca.code, 0) << "the current connection is still there";
}

TEST_F(BrokenDisconnect, TheCurrentRecordsLinkTakesItOnce) {
    ASSERT_EQ(db_string_connect(&ca, healthy.dba("CON=kept").c_str()), 1);
    ASSERT_EQ(db_string_connect(&ca, odd->dba("CON=odd").c_str()), 1);
    dbpp_disconnect(&ca, nullptr);
    EXPECT_EQ(ca.code, -85);
    EXPECT_EQ(db_find_connection(ctx, "odd"), nullptr);
    EXPECT_EQ(ctx->current_record, nullptr);
    EXPECT_EQ(ctx->current_conn, nullptr);
    EXPECT_NE(db_find_connection(ctx, "kept"), nullptr);
    // The session the odd reply left open is closed, not leaked.
    EXPECT_TRUE(odd->process().wait_for_log("closed by=peer"));
}

}  // namespace

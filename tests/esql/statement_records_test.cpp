// What the interface keeps behind the statement and SQLDA calls, seen from
// inside: statement numbers once they wrap past 32767 (numbers in use are
// skipped), the cursor a drop takes with its statement, the interface
// option that leaves the NUL out of a full length, a cursor's receivers
// bound again (change stamps, the wrap flag, rows resized), and every
// allocation of filling an SQLDA and of an execute failing in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmdseq/cs_conn.h"
#include "esql/esql.h"
#include "tests/esql/fail_loop.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"
#include "utils/ut_alloc.h"

namespace {

using esqltest::Sandbox;
using esqltest::Server;
using esqltest::Sqlda;
using esqltest::set_var;
using esqltest::sqlda;

// A client connected to its own stand-in, with its context at hand.
struct Connected {
    Sandbox sandbox;
    Server server;
    SQLCA ca{};
    a_sqlca_context* ctx = nullptr;
    explicit Connected(const std::string& name) : server(name) {
        EXPECT_TRUE(server.started());
        EXPECT_EQ(db_init(&ca), 1);
        EXPECT_EQ(db_string_connect(&ca, server.dba().c_str()), 1);
        ctx = db_lookup_context(&ca);
    }
    ~Connected() { EXPECT_EQ(db_fini(&ca), 1); }
    int16_t prepare(const char* sql, int kind = 0) {
        int16_t n = 0;
        dbpp_prepare(&ca, nullptr, nullptr, &n, sql, nullptr, kind);
        return n;
    }
};

TEST(StatementNumbers, WrapPast32767ToOneAndSkipNumbersInUse) {
    Connected c("wrap");
    EXPECT_EQ(c.prepare("SELECT 1"), 1);
    c.ctx->next_statement = 32766;
    EXPECT_EQ(c.prepare("SELECT 2"), 32766);
    EXPECT_EQ(c.prepare("SELECT 3"), 32767);
    // 1 is still held: the next free number is 2, and the count goes on
    // from there.
    EXPECT_EQ(c.prepare("SELECT 4"), 2);
    EXPECT_EQ(c.prepare("SELECT 5"), 3);
    int16_t one = 1;
    dbpp_dropstmt(&c.ca, nullptr, nullptr, &one);
    ASSERT_EQ(c.ca.code, 0);
    c.ctx->next_statement = 32767;
    EXPECT_EQ(c.prepare("SELECT 6"), 1) << "a dropped number is free again";
    // Each number names the statement it was given to.
    char value[8] = "";
    Sqlda out = sqlda(1);
    set_var(out.get(), 0, SQLDA_TEXT, sizeof value, value);
    for (const auto& [number, text] : std::vector<std::pair<int16_t, const char*>>{
             {32766, "2"}, {32767, "3"}, {2, "4"}, {3, "5"}, {1, "6"}}) {
        int16_t n = number;
        dbpp_execute_into(&c.ca, nullptr, nullptr, &n, nullptr, out.get());
        EXPECT_EQ(c.ca.code, 0);
        EXPECT_STREQ(value, text) << number;
    }
    // A statement of another connection holds its number as well.
    ASSERT_EQ(db_string_connect(&c.ca, c.server.dba("CON=second").c_str()), 1);
    c.ctx->next_statement = 2;
    EXPECT_EQ(c.prepare("SELECT 7"), 4);
}

// Cursor records are made by the cursor calls; here they are put in place
// by hand over the statement's server handle.
TEST(StatementNumbers, ADropTakesAClosedCursorOverTheStatementWithIt) {
    Connected c("dropcursor");
    int16_t n = c.prepare("SELECT 1");
    a_db_stmt_record* statement = db_find_statement(c.ctx, n);
    ASSERT_NE(statement, nullptr);
    const uint32_t handle = statement->server.handle;
    auto cursor = [&](const char* name, uint32_t over, bool open) {
        auto* k = static_cast<a_db_cursor_record*>(ut_alloc_zeroed(sizeof(a_db_cursor_record)));
        k->name = static_cast<char*>(ut_alloc(strlen(name) + 1));
        strcpy(k->name, name);
        i_cs_BindSetInit(&k->receivers);
        k->protocol.statement = over;
        if (open) k->protocol.state_flags |= CS_CURSOR_OPEN;
        k->next = c.ctx->current_record->cursors;
        c.ctx->current_record->cursors = k;
    };
    cursor("open_one", handle, true);
    cursor("closed_one", handle, false);
    cursor("elsewhere", handle + 100, false);
    dbpp_dropstmt(&c.ca, nullptr, nullptr, &n);
    EXPECT_EQ(c.ca.code, 0);
    std::vector<std::string> left;
    for (a_db_cursor_record* k = c.ctx->current_record->cursors; k != nullptr; k = k->next) left.push_back(k->name);
    EXPECT_EQ(left, (std::vector<std::string>{"elsewhere", "open_one"}));
    EXPECT_EQ(db_find_statement(c.ctx, n), nullptr);
}

// With interface option 1 a cut text's full length leaves its NUL out.
TEST(Indicators, OptionOneLeavesTheNulOutOfACutTextsFullLength) {
    Connected c("option");
    int16_t n = c.prepare("SELECT '01234567890123456789', 'short'");
    char text[11];
    char fits[11];
    Sqlda out = sqlda(2);
    set_var(out.get(), 0, SQLDA_TEXT, sizeof text, text);
    set_var(out.get(), 1, SQLDA_TEXT, sizeof fits, fits);
    dbpp_execute_into(&c.ca, nullptr, nullptr, &n, nullptr, out.get());
    EXPECT_EQ(c.ca.code, 101);
    EXPECT_EQ(*out->var[0].indicator, 21);
    c.ctx->options |= DB_OPTION_FULL_LENGTH_WITHOUT_NUL;
    dbpp_execute_into(&c.ca, nullptr, nullptr, &n, nullptr, out.get());
    EXPECT_EQ(c.ca.code, 101);
    EXPECT_EQ(*out->var[0].indicator, 20);
    EXPECT_EQ(*out->var[1].indicator, 0);
    // Without the warning nothing changes.
    int16_t whole = c.prepare("SELECT 'ab'");
    *out->var[0].indicator = 5;
    out->count = 1;
    dbpp_execute_into(&c.ca, nullptr, nullptr, &whole, nullptr, out.get());
    EXPECT_EQ(c.ca.code, 0);
    EXPECT_EQ(*out->var[0].indicator, 0);
}

// A context with no connection: binding needs only its SQLCA.
struct Bare {
    SQLCA ca{};
    a_sqlca_context ctx{};
    Bare() { ctx.sqlca = &ca; }
};

TEST(Rebind, ChangedVariablesAreStampedAndAWrapIsReported) {
    Bare b;
    int32_t x = 0, y = 0, z[4] = {};
    char t[8];
    Sqlda s = sqlda(4);
    set_var(s.get(), 0, SQLDA_INT, 0, &x);
    set_var(s.get(), 1, SQLDA_TEXT, sizeof t, t);
    a_db_bound bound;
    ASSERT_EQ(db_bind_sqlda(&b.ctx, s.get(), &bound.set, &bound.values, 1, 2), 1);
    a_cmdseq_bind_entry* first = bound.set.first;
    a_cmdseq_bind_entry* second = first->next;
    const uint16_t stamp = first->change;
    // A request took the change number.
    bound.set.flags &= static_cast<uint8_t>(~CS_BIND_CHANGED);
    int changed = -1;
    set_var(s.get(), 0, SQLDA_INT, 0, &y);  // another buffer, the same description
    s->var[1].length = 6;
    ASSERT_EQ(db_rebind_sqlda(&b.ctx, s.get(), &bound.set, &bound.values, 1, 2, &changed), 1);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(first->change, stamp);
    EXPECT_EQ(second->change, stamp + 1);
    EXPECT_EQ(second->length, 6u);
    EXPECT_EQ(first->row(0)->data, &y);

    // The change number wraps: every entry starts again at 1.
    bound.set.flags &= static_cast<uint8_t>(~CS_BIND_CHANGED);
    bound.set.change = 65535;
    s->var[1].length = 7;
    ASSERT_EQ(db_rebind_sqlda(&b.ctx, s.get(), &bound.set, &bound.values, 1, 2, &changed), 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(first->change, 1);
    EXPECT_EQ(second->change, 1);

    // Another row count resizes the set; the variables must be there.
    set_var(s.get(), 2, SQLDA_INT, 0, &z[0]);
    set_var(s.get(), 3, SQLDA_TEXT, 7, t);
    s->count = 3;
    EXPECT_EQ(db_rebind_sqlda(&b.ctx, s.get(), &bound.set, &bound.values, 2, -1, &changed), 0);
    EXPECT_EQ(b.ca.code, -182);
    b.ca.code = 0;
    s->count = 4;
    ASSERT_EQ(db_rebind_sqlda(&b.ctx, s.get(), &bound.set, &bound.values, 2, -1, &changed), 1);
    EXPECT_EQ(bound.set.rows, 2);
    EXPECT_EQ(bound.set.first->row(1)->data, &z[0]);
    // A second row that differs ends it all.
    s->var[3].length = 8;
    EXPECT_EQ(db_rebind_sqlda(&b.ctx, s.get(), &bound.set, &bound.values, 2, -1, &changed), 0);
    EXPECT_EQ(b.ca.code, -700);
    EXPECT_EQ(bound.set.count, 0u);
    EXPECT_EQ(bound.values, nullptr);
}

// Each allocation of fill_sqlda failing in turn: it returns NULL with no
// buffer left behind (the leak check of each run) and every data pointer
// NULL, or it succeeds.
TEST(FailingAllocations, FillingAnSqldaLeavesNothingWhenOneFails) {
    enum { kFilled = 10, kNothing = 11, kBroken = 30 };
    const std::vector<int> codes = esqltest::each_failed_allocation(100, [](int at) {
        Sqlda s = sqlda(5);
        const int types[5] = {SQLDA_TEXT, SQLDA_LONGVARTEXT, SQLDA_INT, SQLDA_VARBINARY, SQLDA_DECIMAL};
        for (int i = 0; i < 5; ++i) set_var(s.get(), i, types[i], 10, nullptr);
        SQLDA* r = nullptr;
        bool reached = false;
        {
            cmdseq_test::FailAt fail(at);
            r = fill_sqlda(s.get());
            reached = fail.reached();
        }
        if (!reached) {
            free_filled_sqlda(s.release());
            return static_cast<int>(esqltest::kNotReached);
        }
        if (r != nullptr) {
            free_filled_sqlda(s.release());
            return static_cast<int>(kFilled);
        }
        for (int i = 0; i < 5; ++i)
            if (s->var[i].data != nullptr || s->var[i].type != types[i]) return static_cast<int>(kBroken);
        return static_cast<int>(kNothing);
    });
    EXPECT_EQ(codes, std::vector<int>(5, kNothing));
}

// Each allocation of an execute with input and output SQLDAs failing in
// turn: the call ends with -876 or succeeds, and leaves nothing allocated.
TEST(FailingAllocations, AnExecuteWithSqldasEndsCleanly) {
    Sandbox sandbox;
    Server server("failexec");
    ASSERT_TRUE(server.started());
    const std::string text = server.dba();
    enum { kDone = 10, kNoMemory = 11, kBroken = 30 };
    const std::vector<int> codes =
        esqltest::each_failed_allocation(testing_util::loop_count(400, 2000), [&](int at) {
            SQLCA ca{};
            if (db_init(&ca) != 1 || db_string_connect(&ca, text.c_str()) != 1) return static_cast<int>(kBroken);
            int16_t n = 0;
            dbpp_prepare(&ca, nullptr, nullptr, &n, "SELECT ?, ?", nullptr, 0);
            int32_t a = 7;
            char b[] = "seven";
            int32_t got_a = 0;
            char got_b[8] = "";
            Sqlda in = sqlda(2), out = sqlda(2);
            set_var(in.get(), 0, SQLDA_INT, 0, &a);
            set_var(in.get(), 1, SQLDA_TEXT, sizeof b, b);
            set_var(out.get(), 0, SQLDA_INT, 0, &got_a);
            set_var(out.get(), 1, SQLDA_TEXT, sizeof got_b, got_b);
            bool reached = false;
            {
                cmdseq_test::FailAt fail(at);
                dbpp_execute_into(&ca, nullptr, nullptr, &n, in.get(), out.get());
                reached = fail.reached();
            }
            int code = kBroken;
            if (ca.code == 0 && got_a == 7 && strcmp(got_b, "seven") == 0) code = kDone;
            else if (ca.code == -876) code = kNoMemory;
            if (db_fini(&ca) != 1) code = kBroken;
            return reached ? code : static_cast<int>(esqltest::kNotReached);
        });
    // The bind sets and values arrays of both SQLDAs; the request itself
    // takes nothing new.
    ASSERT_GE(codes.size(), 4u);
    for (size_t i = 0; i < codes.size(); ++i)
        EXPECT_TRUE(codes[i] == kDone || codes[i] == kNoMemory || codes[i] == esqltest::kFatalExit)
            << "allocation " << i + 1 << " gave " << codes[i];
    EXPECT_NE(std::find(codes.begin(), codes.end(), static_cast<int>(kNoMemory)), codes.end());
}

}  // namespace

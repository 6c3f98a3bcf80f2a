// The tools' embedded-SQL layer (vostras/tool_sql.h) through the real
// libtamso9.so against real fenro9 processes on loopback: the static SQLDA
// as the client reads it, the connect with and without the PUBLIC flagger
// row, each generic function's requests as the server logs them, the echo
// and last-code reports over errors, warnings, 100 and 120, the reports'
// texts, the exit codes of a failed connect, the audit check over its
// option and file-version table, and the audit record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"
#include "tests/vostras/callback_log.h"
#include "tests/vostras/command_output.h"
#include "vostra9.h"
#include "vostras/tool_sql.h"
#include "vostras/tool_text.h"

namespace {

using esqltest::Sandbox;
using esqltest::Server;
using vostras_test::CallbackLog;
using vostras_test::record_text;

// The library started for the test's length: its messages are the shipped ones.
struct Tools {
    // The same parms object goes to VostrasInit and VostrasFini, so it is a member and lives as
    // long as the library is in use.
    ToolInitParms parms{record_text};
    Tools() { EXPECT_EQ(VostrasInit(&parms), TOOL_OK); }
    ~Tools() { VostrasFini(&parms); }
};

// One connection with its own SQLCA, closed at the end of the scope. Use it in place and do not
// copy it: ca refers into state, so a copy would still point at the first object's SQLCA and both
// destructors would disconnect it.
struct Session {
    ToolSqlState state{};
    SQLCA& ca = state.ca;
    bool connected = false;
    // A failed connect does not fail the test here. It leaves connected false and the error in
    // ca.code, which the refused logins read, so a test that needs the connection asserts
    // connected itself.
    Session(const std::string& text, int flagger = 0) {
        EXPECT_EQ(db_init(&ca), 1);
        state.callbacks = {record_text, record_text, 0};
        connected = ToolSqlConnect(&ca, text.c_str(), flagger) == 1;
    }
    ~Session() {
        // The disconnect uses the SQLCA, so it comes before db_fini. It is skipped after a failed
        // connect, and also when a test has disconnected by itself and cleared connected.
        if (connected) dbpp_disconnect(&ca, nullptr);
        db_fini(&ca);
    }
    // Runs a query and gives the first column of its row as text. Failures come back as text too,
    // so that a failed EXPECT_EQ shows the code: a query without a row gives "<code 100>", and a
    // warning is likewise reported in place of the value.
    std::string one(const char* sql) {
        static const ToolSqlVarDesc kOut[] = {{SQLDA_TEXT | SQLDA_NULLABLE, 256}};
        ToolStaticSqlda<1> out(kOut);
        char value[256] = "";
        int16_t ind = 0;
        out.bind(0, value, &ind);
        int16_t n = 0;
        if (!ToolSqlPrepare(&ca, sql, &n)) return "<prepare " + std::to_string(ca.code) + ">";
        dbpp_execute_into(&ca, nullptr, nullptr, &n, nullptr, out.get());
        // Dropping the statement is a call on the same SQLCA and may overwrite its code, so the
        // result of the execute is kept first.
        const int32_t code = ca.code;
        ToolSqlDropStatement(&ca, &n);
        if (code != 0) return "<code " + std::to_string(code) + ">";
        // A negative indicator means NULL; value would then still be the empty text it started
        // with.
        return ind < 0 ? "<null>" : value;
    }
};

// Members are destroyed in reverse order, so the library is finished before the sandbox goes.
// Inside a test, Server is declared before Session for the same reason: the session then
// disconnects while its server still exists.
struct ToolSql : ::testing::Test {
    Sandbox sandbox;
    Tools tools;
};

// The last word of each item-log line holding the text.
std::vector<std::string> log_lines_with(Server& server, const std::string& text) {
    std::vector<std::string> out;
    // A line ending in " rows=3" gives "rows=3". In a line without a space rfind gives npos, and
    // npos + 1 is 0, so the whole line is taken.
    for (const std::string& line : server.process().log_lines())
        if (line.find(text) != std::string::npos) out.push_back(line.substr(line.rfind(' ') + 1));
    return out;
}

std::string answers_file(const testing_util::TempDir& dir, const std::string& text) {
    const std::string file = dir.file("answers.txt");
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before a server is given the path. The file lies in dir, which therefore has to outlive the
    // server.
    std::ofstream(file) << text;
    return file;
}

TEST_F(ToolSql, StaticSqldaIsLaidOutAsTheClientLaysOutOne) {
    static const ToolSqlVarDesc kVars[] = {{SQLDA_INT, 4}, {SQLDA_TEXT | SQLDA_NULLABLE, 40}, {SQLDA_SMALLINT, 2}};
    ToolStaticSqlda<3> s(kVars);
    esqltest::Sqlda library = esqltest::sqlda(3);
    // The id is eight characters padded with blanks, so it is compared by length and not as a
    // terminated string.
    EXPECT_EQ(memcmp(s.get()->id, "SQLDA   ", 8), 0);
    EXPECT_EQ(s.get()->length, library->length);
    EXPECT_EQ(static_cast<size_t>(s.get()->length), decltype(s)::kLength);
    EXPECT_EQ(s.get()->capacity, 3);
    EXPECT_EQ(s.get()->count, 3);
    // The client is handed the pointer from get() alone, so the variables must lie in the same
    // block as the header, where var[] finds them.
    EXPECT_EQ(&s.var(2), &s.get()->var[2]);
    EXPECT_EQ(s.var(1).type, SQLDA_TEXT | SQLDA_NULLABLE);
    EXPECT_EQ(s.var(1).indicator, nullptr);

    // And the client takes it: three values in, three out.
    Server server("sqlda_st");
    ASSERT_TRUE(server.started());
    Session session(server.dba());
    ASSERT_TRUE(session.connected);
    ASSERT_TRUE(ToolSqlExecuteImmediate(&session.ca, "create table t3(a int, b varchar(40), c smallint)"));
    int16_t n = 0;
    ASSERT_TRUE(ToolSqlPrepare(&session.ca, "insert into t3 values (?, ?, ?)", &n));
    // bind stores addresses, so these variables must stay alive and keep their values until the
    // execute has run.
    int32_t a = 41;
    char b[40] = "forty-two";
    int16_t b_ind = 0, c = 43;
    s.bind(0, &a);
    // The second variable is the one declared SQLDA_NULLABLE, so it gets an indicator; 0 there
    // says that the value is not NULL.
    s.bind(1, b, &b_ind);
    s.bind(2, &c);
    ASSERT_TRUE(ToolSqlExecute(&session.ca, &n, s.get(), 1)) << session.ca.code;
    EXPECT_EQ(session.one("select a || ' ' || b || ' ' || c from t3"), "41 forty-two 43");
}

TEST_F(ToolSql, ConnectSetsTheFlaggerOptionOnlyWherePublicHasIt) {
    Server with("flag_on");
    Server without("flag_off");
    ASSERT_TRUE(with.started() && without.started());
    {
        // A permanent option of PUBLIC, as a DBA sets one.
        Session setup(with.dba());
        // The scope around this session ends its connection before the cases run, so each case
        // connects after PUBLIC has the row.
        ASSERT_TRUE(ToolSqlSetOption(&setup.ca, "PUBLIC", "sql_flagger_error_level", "E", 0)) << setup.ca.code;
    }
    // PUBLIC holds "E" while the connect sets "w", so a "w" read back can come from the connect
    // alone and not from the PUBLIC row.
    const struct {
        Server* server;
        int flagger;
        const char* option;  // the connection's option afterwards ("" none)
    } cases[] = {
        {&with, 1, "w"},
        {&with, 0, ""},
        {&without, 1, ""},
    };
    for (const auto& k : cases) {
        Session s(k.server->dba(), k.flagger);
        EXPECT_TRUE(s.connected) << k.server->name() << " " << k.flagger;
        char value[8] = "";
        static const ToolSqlVarDesc kValue[] = {{SQLDA_TEXT, 8}};
        ToolStaticSqlda<1> v(kValue);
        v.bind(0, value);
        dbpp_getoption(&s.ca, nullptr, nullptr, "sql_flagger_error_level", v.get());
        // With flagger 0 the read must fail even on the server whose PUBLIC has the option: it
        // asks for the connection's own setting and does not fall back to PUBLIC.
        if (k.option[0] == '\0') {
            EXPECT_LT(s.ca.code, 0) << k.server->name() << " " << k.flagger;
        } else {
            EXPECT_STREQ(value, k.option) << s.ca.code;
        }
    }
    // A connect that fails is 0.
    Session refused("UID=DBA;PWD=wrong;" + without.reach());
    EXPECT_FALSE(refused.connected);
    EXPECT_EQ(refused.ca.code, -103);
}

TEST_F(ToolSql, GenericFunctionsSendTheirRequests) {
    Server server("gen_st");
    ASSERT_TRUE(server.started());
    Session s(server.dba());
    ASSERT_TRUE(s.connected);
    SQLCA* ca = &s.ca;
    ASSERT_TRUE(ToolSqlExecuteImmediate(ca, "create table rows_t(a int)"));

    // Execute: one row the plain way, three as an array.
    int16_t n = 0;
    ASSERT_TRUE(ToolSqlPrepare(ca, "insert into rows_t values (?)", &n));
    EXPECT_NE(n, 0);
    int32_t values[3] = {1, 2, 3};
    static const ToolSqlVarDesc kOne[] = {{SQLDA_INT, 4}};
    ToolStaticSqlda<1> one(kOne);
    one.bind(0, &values[0]);
    // Each is one execute request; its rows end in a row-end item each.
    const int executes = server.count_log("item tag=24 ");
    // The log already holds items from earlier requests, so the checks compare against these two
    // starting counts. Both stay fixed over the two executes: row ends go from 1 to 1 + 3 = 4,
    // executes from 1 to 2.
    const int row_ends = server.count_log("item tag=132 ");
    ASSERT_TRUE(ToolSqlExecute(ca, &n, one.get(), 1)) << ca->code;
    EXPECT_EQ(server.count_log("item tag=24 ") - executes, 1);
    EXPECT_EQ(server.count_log("item tag=132 ") - row_ends, 1);
    // The statement has one parameter, yet the descriptor has three variables: with a row count of
    // 3 they are read as three rows of one column, not as one row of three.
    esqltest::Sqlda three = esqltest::sqlda(3);
    for (int i = 0; i < 3; ++i) esqltest::set_var(three.get(), i, SQLDA_INT, 4, &values[i]);
    ASSERT_TRUE(ToolSqlExecute(ca, &n, three.get(), 3)) << ca->code;
    EXPECT_EQ(server.count_log("item tag=24 ") - executes, 2);
    EXPECT_EQ(server.count_log("item tag=132 ") - row_ends, 4);
    // Four rows, 1 from the plain execute and 1, 2, 3 from the array, which add up to 7.
    EXPECT_EQ(s.one("select count(*) || ':' || sum(a) from rows_t"), "4:7");
    ASSERT_TRUE(ToolSqlDropStatement(ca, &n));
    // n still holds the old number after the drop, so this sends a number the server no longer
    // knows.
    EXPECT_FALSE(ToolSqlExecute(ca, &n, one.get(), 1)) << "a dropped statement";

    // Commit and rollback.
    ASSERT_TRUE(ToolSqlCommit(ca));
    ASSERT_TRUE(ToolSqlExecuteImmediate(ca, "delete from rows_t"));
    ASSERT_TRUE(ToolSqlRollback(ca));
    EXPECT_EQ(s.one("select count(*) from rows_t"), "4");

    // Describe: 40 columns take two describe requests.
    std::string columns;
    for (int i = 0; i < 40; ++i) columns += (i ? ", " : "") + std::to_string(i) + " as c" + std::to_string(i);
    ASSERT_TRUE(ToolSqlPrepare(ca, ("select " + columns).c_str(), &n));
    // A descriptor starts with room for 25 columns, as the two-column case below shows. 40 do not
    // fit, so a second request follows with a descriptor of exactly 40.
    const int before = server.count_log("item tag=28 ");
    sql_descriptor* d = ToolSqlDescribe(ca, &n);
    ASSERT_NE(d, nullptr) << ca->code;
    EXPECT_EQ(d->count, 40);
    EXPECT_EQ(d->capacity, 40);
    EXPECT_EQ(server.count_log("item tag=28 ") - before, 2);
    EXPECT_EQ(ToolSqlFreeDescriptor(ca, d), 1);
    // Few columns: one request, a descriptor of 25.
    ASSERT_TRUE(ToolSqlPrepare(ca, "select 1, 2", &n));
    const int before_small = server.count_log("item tag=28 ");
    d = ToolSqlDescribe(ca, &n);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->count, 2);
    EXPECT_EQ(d->capacity, 25);
    EXPECT_EQ(server.count_log("item tag=28 ") - before_small, 1);
    ToolSqlFreeDescriptor(ca, d);
    // No columns at all: an empty descriptor, not a failure.
    ASSERT_TRUE(ToolSqlPrepare(ca, "insert into rows_t values (5)", &n));
    d = ToolSqlDescribe(ca, &n);
    ASSERT_NE(d, nullptr) << ca->code;
    EXPECT_EQ(d->count, 0);
    ToolSqlFreeDescriptor(ca, d);
    ASSERT_TRUE(ToolSqlDropStatement(ca, &n));
    // A statement number that no prepare here has handed out.
    int16_t none = 9999;
    EXPECT_EQ(ToolSqlDescribe(ca, &none), nullptr);
    EXPECT_LT(ca->code, 0) << "no such statement";

    // Cursors: declare and open, put one row and three, fetch, update.
    ASSERT_TRUE(ToolSqlPrepare(ca, "select a from rows_t", &n));
    ASSERT_TRUE(ToolSqlDeclareOpen(ca, "C_GEN", &n, nullptr)) << ca->code;
    ASSERT_TRUE(ToolSqlPut(ca, "C_GEN", one.get(), 1)) << ca->code;
    ASSERT_TRUE(ToolSqlPut(ca, "C_GEN", three.get(), 3)) << ca->code;
    EXPECT_EQ(log_lines_with(server, "put cursor="), (std::vector<std::string>{"rows=1", "rows=3"}));
    int32_t fetched = 0;
    ToolStaticSqlda<1> out(kOne);
    out.bind(0, &fetched);
    ASSERT_TRUE(ToolSqlFetchNext(ca, "C_GEN", out.get())) << ca->code;
    // one is bound to a new address, so the update sends 100 and no longer values[0]. It changes
    // the row the cursor was last fetched to, hence the single row with 100 checked below.
    int32_t changed = 100;
    one.bind(0, &changed);
    ASSERT_TRUE(ToolSqlUpdate(ca, "C_GEN", one.get())) << ca->code;
    EXPECT_EQ(log_lines_with(server, "update cursor="), (std::vector<std::string>{"rows=1"}));
    ASSERT_TRUE(ToolSqlClose(ca, "C_GEN"));
    EXPECT_FALSE(ToolSqlFetchNext(ca, "C_GEN", out.get())) << "a closed cursor";
    // Four rows from the executes, one from the first put and three from the second make 8; the
    // update changes a row and adds none.
    EXPECT_EQ(s.one("select count(*) from rows_t"), "8");
    EXPECT_EQ(s.one("select count(*) from rows_t where a = 100"), "1");

    // An option for this connection.
    ASSERT_TRUE(ToolSqlSetOption(ca, nullptr, "date_order", "DMY", 1)) << ca->code;

    // Drop another connection by number.
    Session other(server.dba());
    ASSERT_TRUE(other.connected);
    std::string number;
    int seen = 0;
    for (const std::string& line : server.process().log_lines()) {
        const size_t at = line.find("connected number=");
        // The first such line belongs to s, the second to other. "connected number=" is 17
        // characters long, so the number starts at at + 17 and runs to the next space. seen counts
        // matching lines only, because && skips the increment on the rest.
        if (at != std::string::npos && ++seen == 2) number = line.substr(at + 17, line.find(' ', at + 17) - at - 17);
    }
    ASSERT_TRUE(ToolSqlDropConnection(ca, std::stoi(number))) << ca->code;
    EXPECT_EQ(server.count_log("drop connection=" + number), 1);
    EXPECT_FALSE(ToolSqlDropConnection(ca, 9999));
}

// The wait callback receives just the SQLCA, so the state to cancel is passed through this global.
std::atomic<ToolSqlState*> g_cancel_state{nullptr};
void cancel_while_waiting(SQLCA*) {
    // The callback can run many times during one request. The exchange takes the pointer out, so
    // the first call cancels and later ones find null, which also lets the test see that the
    // callback ran.
    if (ToolSqlState* s = g_cancel_state.exchange(nullptr)) ToolSqlCancel(s);
}

TEST_F(ToolSql, CancelEndsADelayedStatement) {
    testing_util::TempDir dir;
    Server server("cancel_st", {"-zr-answers", answers_file(dir, "match select 'slow'\nrows=SELECT 1\ndelay=20000\n")});
    ASSERT_TRUE(server.started());
    Session s(server.dba());
    ASSERT_TRUE(s.connected);
    // Set before the statement is sent, because the callback runs while the client waits for the
    // answer.
    g_cancel_state = &s.state;
    db_register_a_callback(&s.ca, DB_CALLBACK_WAIT, reinterpret_cast<db_callback_function>(cancel_while_waiting));
    EXPECT_FALSE(ToolSqlExecuteImmediate(&s.ca, "select 'slow'"));
    EXPECT_EQ(s.ca.code, -299);
    // Removed before the next query, which must run without it and shows that the connection is
    // still usable after a cancel.
    db_register_a_callback(&s.ca, DB_CALLBACK_WAIT, nullptr);
    EXPECT_EQ(g_cancel_state.load(), nullptr) << "the wait callback ran";
    EXPECT_EQ(s.one("select 'after'"), "after");
}

TEST_F(ToolSql, EchoAndLastCodeReportWhatTheyShould) {
    testing_util::TempDir dir;
    const std::string answers =
        "match fail_me\nerror=-131,42W04,Syntax error near fail_me\n"
        "match warn_me\nerror=109,01W09,A warning of the server\n"
        "match none_me\nerror=100,02000,Row not found\n"
        "match cut_me\nerror=120,01W10,Value truncated\n"
        "match fine_me\nok\n";
    Server server("echo_st", {"-zr-answers", answers_file(dir, answers)});
    ASSERT_TRUE(server.started());
    Session s(server.dba());
    ASSERT_TRUE(s.connected);
    // The result is 1 for code 0 alone: the warnings 109, 100 and 120 give 0 just as an error
    // does. With report set, 109 is told as a warning while 100 and 120 stay silent. An echoed
    // statement comes before its report.
    const struct {
        const char* text;
        int report;
        int echo;
        int result;
        std::vector<std::string> texts;
    } cases[] = {
        {"fine_me", 1, 1, 1, {"fine_me"}},
        {"fine_me", 1, 0, 1, {}},
        {"fail_me", 1, 0, 0, {"SQL error: Syntax error near fail_me"}},
        {"fail_me", 0, 0, 0, {}},
        {"fail_me", 1, 1, 0, {"fail_me", "SQL error: Syntax error near fail_me"}},
        {"warn_me", 1, 0, 0, {"SQL warning: A warning of the server"}},
        {"none_me", 1, 0, 0, {}},
        {"cut_me", 1, 0, 0, {}},
    };
    for (const auto& k : cases) {
        CallbackLog log;
        s.state.callbacks.echo = k.echo;
        EXPECT_EQ(ToolSqlExecuteEcho(&s.ca, &s.state.callbacks, k.text, k.report), k.result) << k.text;
        std::vector<std::string> got;
        for (const auto& t : log.texts()) got.push_back(t ? *t : "(null)");
        EXPECT_EQ(got, k.texts) << k.text << " report " << k.report << " echo " << k.echo;
    }

    // The last code: reported once when negative, then cleared.
    CallbackLog log;
    ToolSqlExecuteImmediate(&s.ca, "fail_me");
    // The test stores the code itself. ToolSqlReportLast decides by last_code but takes the
    // message from the SQLCA, so no other request may run in between.
    s.state.last_code = s.ca.code;
    EXPECT_EQ(ToolSqlReportLast(&s.state), 1);
    EXPECT_EQ(log.only(), "SQL error: Syntax error near fail_me");
    EXPECT_EQ(s.state.last_code, 0);
    EXPECT_EQ(ToolSqlReportLast(&s.state), 0);
    // A positive code is not reported, so the log stays at the one call from above.
    s.state.last_code = 100;
    EXPECT_EQ(ToolSqlReportLast(&s.state), 0);
    EXPECT_EQ(log.calls(), 1u);

    // The failure report with a message of the caller's choice, and the
    // error report.
    CallbackLog failure;
    ToolSqlExecuteImmediate(&s.ca, "fail_me");
    // The two reports differ in their text: message 5558 includes the code in brackets, the error
    // report does not. Both return 0.
    EXPECT_EQ(ToolReportSqlFailure(5558, &s.ca, record_text), 0);
    EXPECT_EQ(ToolReportSqlError(&s.ca, record_text), 0);
    ASSERT_EQ(failure.calls(), 2u);
    EXPECT_EQ(*failure.texts()[0], "SQL error (-131): Syntax error near fail_me");
    EXPECT_EQ(*failure.texts()[1], "SQL error: Syntax error near fail_me");
}

TEST_F(ToolSql, ServerTextsThatFillTheirBuffersAreCut) {
    testing_util::TempDir dir;
    const std::string long_text(190, 'x');
    Server server("cut_st", {"-zr-answers", answers_file(dir, "match long_me\nerror=-131,42W04," + long_text + "\n")});
    ASSERT_TRUE(server.started());
    Session s(server.dba());
    ToolSqlExecuteImmediate(&s.ca, "long_me");
    char text[kToolSqlTextSize];
    // A length below the buffer size means the terminating zero is inside the buffer.
    EXPECT_LT(strlen(ToolSqlServerText(&s.ca, text)), kToolSqlTextSize);
    CallbackLog log;
    ToolReportSqlError(&s.ca, record_text);
    ASSERT_EQ(log.calls(), 1u);
    // The bound covers the "SQL error: " prefix and the server's text together.
    EXPECT_LE(log.texts()[0]->size(), 255u);
}

TEST_F(ToolSql, ExitCodesOfAFailedConnect) {
    const struct {
        int32_t code;
        int exit;
    } cases[] = {{-840, 12}, {-100, 11}, {-80, 11}, {-83, 7}, {-82, 7}, {-101, 9}, {-103, 9}, {0, 9}};
    // Only the code is read from the SQLCA, so a zeroed one without db_init is enough. Code 0
    // gives 9 as well, so the function cannot tell success from failure and belongs after a
    // connect that has failed.
    for (const auto& k : cases) {
        SQLCA ca{};
        ca.code = k.code;
        EXPECT_EQ(ToolExitCodeForSqlcode(&ca), k.exit) << k.code;
    }
    // A real one: no server of that name.
    SQLCA ca{};
    ASSERT_EQ(db_init(&ca), 1);
    // Port 1 on loopback and no broadcast keep the search on this machine, so a server elsewhere
    // on the network cannot answer it.
    EXPECT_EQ(ToolSqlConnect(&ca, "UID=DBA;PWD=sql;ENG=nobody_here;LINKS=tcpip{host=127.0.0.1:1;DoBroadcast=NONE}", 0), 0);
    EXPECT_EQ(ToolExitCodeForSqlcode(&ca), ca.code == -100 ? 11 : 9) << ca.code;
    db_fini(&ca);
}

TEST_F(ToolSql, AuditCheckFollowsTheOptionAndTheFileVersion) {
    // Versions 1000 to 1004 count as not auditing even with the option on; 999 just below and 1005
    // just above do audit.
    const struct {
        const char* version;
        bool audits;  // with auditing on
    } versions[] = {{"39", true}, {"999", true}, {"1000", false}, {"1004", false}, {"1005", true}};
    // The order matters: a setting stays in the server, so the unset case has to come first. Each
    // version starts a new server, which makes the option unset again.
    const struct {
        const char* auditing;  // null: never set
        bool on;
    } options[] = {{nullptr, false}, {"OFF", false}, {"on", true}, {"ON", true}};
    for (const auto& v : versions) {
        Server server(std::string("aud_") + v.version, {"-zr-reply", std::string("property.FileVersion=") + v.version});
        ASSERT_TRUE(server.started());
        Session s(server.dba());
        ASSERT_TRUE(s.connected);
        for (const auto& o : options) {
            if (o.auditing != nullptr) {
                ASSERT_TRUE(ToolSqlSetOption(&s.ca, "public", "auditing", o.auditing, 0));
            }
            EXPECT_EQ(ToolDatabaseAudits(&s.ca), o.on && v.audits ? 1 : 0)
                << "version " << v.version << " auditing " << (o.auditing ? o.auditing : "unset");
        }
    }
}

TEST_F(ToolSql, AuditRecordCarriesLoginAndToolCutToItsBuffer) {
    Server server("rec_st");
    ASSERT_TRUE(server.started());
    Session s(server.dba());
    ASSERT_TRUE(s.connected);
    char login[80] = "";
    ASSERT_TRUE(GetLoginName(login, sizeof login)) << "the test user needs a password entry";
    EXPECT_EQ(WriteAuditString("ulvane", &s.ca), 1);
    EXPECT_TRUE(server.process().wait_for_log(std::string("audit text=") + login +
                                              "%20changed%20the%20database%20with%20ulvane"));
    // A tool name that makes the text too long: 1023 characters arrive.
    const std::string tool(1500, 't');
    // The 1500 characters of the name alone exceed the limit, so the text is cut whatever the
    // length of the login.
    EXPECT_EQ(WriteAuditString(tool.c_str(), &s.ca), 1);
    std::string logged;
    // The first record is already in the log, so the wait looks for "ttt", which only the long
    // record has.
    ASSERT_TRUE(server.process().wait_for_log("audit text=" + std::string(login) + "%20changed%20the%20database%20with%20ttt"));
    for (const std::string& line : server.process().log_lines())
        if (line.find("with%20ttt") != std::string::npos) logged = line.substr(line.find("audit text=") + 11);
    // The log writes a space as %20, three characters for one. The five spaces around "changed the
    // database with" alone add ten, so the text is unescaped before it is counted.
    EXPECT_EQ(wire::log_unescaped(logged).size(), 1023u);
    // A call that fails does not change the result.
    dbpp_disconnect(&s.ca, nullptr);
    // Keeps the destructor from disconnecting a second time.
    s.connected = false;
    // The result says that a login name was found, not that the record reached the server; a
    // failed call shows in ca.code alone.
    EXPECT_EQ(WriteAuditString("ulvane", &s.ca), 1);
    EXPECT_LT(s.ca.code, 0);
}

// Without a password entry the record is not written and the result is 0;
// the same program with one writes it (1).
TEST(ToolSqlAudit, NoLoginNameGivesZero) {
    const char* const nss_wrapper = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";
    ASSERT_EQ(access(nss_wrapper, R_OK), 0) << "libnss-wrapper is missing: run scripts/setup";
    Sandbox sandbox;
    const testing_util::TempDir& dir = sandbox.dir();
    // The single entry has a user id other than the caller's, so looking up the current user finds
    // nothing. + binds tighter than <<, so the sum is what gets written.
    std::ofstream(dir.file("passwd")) << "someone:x:" << getuid() + 4242 << ":65534::/nonexistent:/bin/false\n";
    std::ofstream(dir.file("group")) << "nobody:x:65534:\n";
    const std::string probe = std::string(ZRV_BIN_DIR) + "/vostras_audit_record_probe";
    // A preloaded library comes ahead of the AddressSanitizer runtime, which by default stops the
    // program at its start, so that check is off. Both runs use the same options and differ only
    // in the wrapper.
    const std::string quiet = " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 ";
    EXPECT_EQ(vostras_test::command_output("env LD_PRELOAD=" + std::string(nss_wrapper) +
                                           " NSS_WRAPPER_PASSWD=" + dir.file("passwd") +
                                           " NSS_WRAPPER_GROUP=" + dir.file("group") + quiet + probe),
              "audit 0\n");
    // The control run: the same probe with the real password entries, so the 0 above comes from
    // the missing entry and not from a probe that cannot write a record.
    EXPECT_EQ(vostras_test::command_output("env" + quiet + probe), "audit 1\n");
}

}  // namespace

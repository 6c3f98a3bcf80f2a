// The stand-in server's REMOTE statements, the subscription statements,
// LOCK TABLE, published tables' articles in its log, SET REMOTE
// OPTION, the time functions, KEY JOIN and its one clock, through the real
// libtamso9.so: each statement's change of the replication catalogue, and
// its ops read back from the transaction log by the tools' op decoder and,
// for the remote user's Filter_User op, by scans with the recording handler
// and the SQL translator (whose statements carry the user as their owner).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/esql/rig/esql_rig.h"
#include "tests/support/recording_log_handler.h"
#include "tests/support/replication_setup.h"
#include "tests/vostras/logscan/file_scan_parms.h"
#include "tests/vostras/logscan/log_dump.h"
#include "tests/vostras/logscan/translator_rig.h"
#include "tests/vostras/started_tools.h"
#include "vostras/grow_buffer.h"
#include "vostras/logscan/log_file_pages.h"
#include "vostras/logscan/log_format.h"
#include "vostras/logscan/log_scan.h"

namespace {

using esqltest::ConnectedClient;
using esqltest::Sandbox;
using esqltest::Server;

// 2025-12-12 16:52:00 UTC.
constexpr const char* kClock = "1765558320";

// The dump lines of the log's ops whose names start with one of `names`.
std::vector<std::string> ops(const std::string& path, const std::vector<std::string>& names) {
    std::vector<std::string> lines = vostras_test::log_dump_lines(path);
    // The marker is passed on instead of being filtered away, so that a log that cannot be opened
    // fails even a check that expects no ops.
    if (lines.size() == 1 && lines[0] == "(log not opened)") return lines;
    std::vector<std::string> out;
    for (std::string& line : lines) {
        // "<offset> <name> ...": the offset goes.
        const size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        line = line.substr(blank + 1);
        // Names are compared as prefixes, so "Subscri" is enough to select an op. A line is added
        // once per matching name, so no name in the list should be the beginning of another.
        for (const std::string& n : names)
            if (line.rfind(n, 0) == 0) out.push_back(line);
    }
    return out;
}

struct StandInRemote : vostras_test::StartedTools {
    Sandbox sandbox;

    std::unique_ptr<Server> start(const std::string& name, std::vector<std::string> extra = {}) {
        // The fixed clock makes the times the server stores predictable, which lets the tests
        // compare them as exact text.
        extra.insert(extra.end(), {"-zr-log-clock", kClock});
        auto server = std::make_unique<Server>(name, extra);
        // This is EXPECT and not ASSERT because the function returns a value, and ASSERT can only
        // be used in one that returns void.
        EXPECT_TRUE(server->started());
        return server;
    }
    // Each test builds on these rows: pub as publisher, two remote users of type FILE, and the
    // table t. A failed ASSERT leaves only this function, not the calling test.
    static void set_up(ConnectedClient& c) {
        replication_setup::ReplicationSetup s;
        s.remote_type(1, "FILE", "pub_dir")
            .user("pub", true)
            .remote_user("site1", 1, "dir1")
            .remote_user("site2", 1, "dir2", false, "D")
            .statement("create table t(id int primary key)");
        ASSERT_EQ(s.run(&c.ca), "");
    }
    // Returns the user's row as one text, in the order: four counts, log_sent, log_received,
    // confirm_sent, confirm_received, time_sent, time_received. A NULL in one of the last three is
    // spelled out as null, so that a column that was never set or was cleared can be seen.
    static std::string row(ConnectedClient& c, const std::string& user) {
        return c.value(("SELECT send_count || ',' || receive_count || ',' || resend_count || ',' || rereceive_count"
                        " || ',' || log_sent || ',' || log_received || ',' || confirm_sent || ',' ||"
                        " ifnull(confirm_received, 'null') || ',' || ifnull(time_sent, 'null') || ',' ||"
                        " ifnull(time_received, 'null') FROM SYS.SYSREMOTEUSER r JOIN SYS.SYSUSERPERM u"
                        " ON u.user_id = r.user_id WHERE u.user_name = '" +
                        user + "'")
                           .c_str());
    }
};

TEST_F(StandInRemote, EachRemoteStatementChangesTheUsersRowAndWritesItsRemoteOp) {
    auto server = start("remstmt");
    ConnectedClient a(*server);
    set_up(a);
    // The id is looked up by name because the set-up does not choose it, and the log's ops name
    // the user by id.
    const std::string user = a.value("SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'site1'");
    const std::string now = "2025-12-12 16:52:00.000000";
    // The cases run in order in one transaction on one user, so each expected row includes the
    // effects of those before it. For example, RESEND puts log_sent back from 1234 to 10 and
    // raises only resend_count, and RERECEIVE then turns confirm_received from 99 into null.
    struct Case {
        const char* statement;
        std::string row;  // after it
        // In these cases the kind is a base for the statement, plus 4 if an offset is given and 1
        // if there is a CONFIRM. SENT has base 0, so with both it is 0 + 4 + 1 = 5; RECEIVED has
        // base 16, giving 20 with an offset and 17 with a CONFIRM alone.
        std::string op;   // its Remote op as the decoder dumps it
    } cases[] = {
        {"REMOTE SENT \"site1\" 0000001234 CONFIRM 0000000099", "1,0,0,0,1234,0,0,99," + now + ",null",
         "kind=5 a=1234 b=99"},
        {"REMOTE SENT \"site1\"", "2,0,0,0,1234,0,0,99," + now + ",null", "kind=0"},
        {"remote received site1 0000000500", "2,1,0,0,1234,500,0,99," + now + "," + now, "kind=20 a=500"},
        {"REMOTE RECEIVED \"SITE1\" CONFIRM 0000000077", "2,2,0,0,1234,500,77,99," + now + "," + now,
         "kind=17 b=77"},
        {"REMOTE RESEND \"site1\" 0000000010", "2,2,1,0,10,500,77,99," + now + "," + now, "kind=36 a=10"},
        {"REMOTE RERECEIVE \"site1\"", "2,2,1,1,10,500,77,null," + now + "," + now, "kind=48"},
    };
    for (const Case& c : cases) {
        a.run(c.statement);
        // The row is read on the same connection before the commit, so it shows the transaction's
        // own changes.
        EXPECT_EQ(row(a, "site1"), c.row) << c.statement;
    }
    a.commit();
    const std::string log = a.value("SELECT db_property('LogName')");
    std::vector<std::string> expected;
    for (const Case& c : cases) expected.push_back("user=" + user + " " + c.op);
    std::vector<std::string> got;
    // What precedes "user=" on the line is cut off, as the expected texts do not cover it.
    for (const std::string& line : ops(log, {"Remote"})) got.push_back(line.substr(line.find("user=")));
    EXPECT_EQ(got, expected);
    // The catalogue's rows never reach the log as row ops.
    EXPECT_EQ(ops(log, {"Update", "Insert"}).size(), 0u);
    // Unknown users and texts that cannot be read are refused.
    EXPECT_EQ(a.code("REMOTE SENT \"pub\""), -140);
    // An unknown name gets the same code as pub above, which exists but was not set up as a remote
    // user.
    EXPECT_EQ(a.code("REMOTE SENT \"nobody\" 1"), -140);
    EXPECT_EQ(a.code("REMOTE SENT \"site1\" 12x"), -131);
    // CONFIRM belongs to SENT and RECEIVED; after RESEND it is a syntax error.
    EXPECT_EQ(a.code("REMOTE RESEND \"site1\" 1 CONFIRM 2"), -131);
    // The number has more digits than a 64-bit integer can hold and must be refused, not wrapped
    // to a smaller offset.
    EXPECT_EQ(a.code("REMOTE SENT \"site1\" 99999999999999999999999"), -131);
}

TEST_F(StandInRemote, ARolledBackRemoteStatementLeavesTheCatalogueAsItWas) {
    auto server = start("remroll");
    ConnectedClient a(*server);
    set_up(a);
    const std::string before = row(a, "site1");
    a.run("REMOTE SENT \"site1\" 0000000005");
    // The two statements change different columns, so the rollback has to restore the sent and the
    // received side of the row.
    a.run("REMOTE RECEIVED \"site1\" 0000000006 CONFIRM 0000000001");
    ConnectedClient b(*server);
    // While the transaction is open, a second connection must still see the committed row.
    EXPECT_EQ(row(b, "site1"), before);
    a.rollback();
    EXPECT_EQ(row(a, "site1"), before);
    EXPECT_EQ(row(b, "site1"), before);
}

TEST_F(StandInRemote, RemoteUserLeadsEachLaterTransactionWithItsFilterUserOp) {
    auto server = start("remfilter");
    const std::string connection = server->dba();
    std::string log, user;
    {
        // The block closes this connection before the log is read, so the scans below work on a
        // log the test has finished writing.
        ConnectedClient a(*server);
        set_up(a);
        user = a.value("SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'site2'");
        log = a.value("SELECT db_property('LogName')");
        // The setting lasts for the connection, not the transaction: it is given once, yet the
        // later transactions carry the op as well, including the one after a commit.
        a.run("REMOTE USER \"site2\"");
        a.run("insert into t values (1)");
        a.commit();
        a.run("insert into t values (2)");
        a.commit();
        // Nothing was done since the last commit, so this one must leave neither a Filter_User nor
        // a Commit op in the log.
        a.commit();
        a.run("insert into t values (3)");
        // The insert stays in the log although it is undone; a Rollback op ends its transaction in
        // place of a Commit.
        a.rollback();
    }
    // Each op's name, and the fields after the connection of the remote ones.
    std::vector<std::string> got;
    for (const std::string& line : ops(log, {"Filter_User", "Remote", "Insert", "Commit", "Rollback"})) {
        const bool remote = line.rfind("Filter", 0) == 0 || line.rfind("Remote", 0) == 0;
        // For the remote ops the connection field is dropped, since its number is of no interest
        // here: "Filter_User c=3 number=102" would become "Filter_User number=102". The search for
        // the next blank starts at c + 1 to step over the one before "c=". Other ops keep only
        // their name.
        const size_t c = line.find(" c=");
        got.push_back(line.substr(0, line.find(' ')) +
                      (remote && c != std::string::npos ? line.substr(line.find(' ', c + 1)) : ""));
    }
    // A transaction without ops of its own writes none.
    const std::vector<std::string> expected = {"Filter_User number=" + user,
                                               "Remote user=" + user + " kind=96",
                                               "Insert",
                                               "Commit",
                                               "Filter_User number=" + user,
                                               "Insert",
                                               "Commit",
                                               "Filter_User number=" + user,
                                               "Insert",
                                               "Rollback"};
    EXPECT_EQ(got, expected);
    // The scanner makes the user the owner of the connection's statements.
    LogScanParms p = vostras_test::file_scan_parms(log.c_str(), &log_recorder::RecordingLogHandler::table());
    log_recorder::RecordingLogHandler rec;
    uint16_t status = 0;
    LogScan* scan = LogScanOpen(&p, &status);
    ASSERT_NE(scan, nullptr) << status;
    const int run = LogScanRun(scan, 0, nullptr, nullptr);
    // The scan is closed with the run's own result, and that result is checked only afterwards, so
    // a failed run still gets its scan closed.
    EXPECT_EQ(LogScanClose(scan, run, 1), 0);
    EXPECT_EQ(run, 0);
    int filters = 0;
    for (const std::string& line : rec.lines())
        if (line == "filterUser user=" + user) ++filters;
    // Three transactions have ops, two committed and one rolled back, and each brings the handler
    // one filterUser call. The empty commit adds none.
    EXPECT_EQ(filters, 3) << rec.trace();
    // Translated to SQL, the connection's statements carry the remote user
    // as their owner.
    translator_test::Receiver rx;
    // The same parameters serve a second scan of the log, now with the SQL translator as handler.
    // It delivers its statements through the callback into rx, which therefore has to live until
    // the scan is closed.
    p.handler = &LogToSQLHandler;
    p.statement_callback = translator_test::receive;
    p.statement_data = &rx;
    scan = LogScanOpen(&p, &status);
    ASSERT_NE(scan, nullptr) << status;
    const int translated = LogScanRun(scan, 0, nullptr, nullptr);
    EXPECT_EQ(LogScanClose(scan, translated, 1), 0);
    int inserts = 0;
    for (const translator_test::Delivered& d : rx.records) {
        // Other statements are passed over, as only the inserts made after REMOTE USER are to be
        // compared with that user.
        if (d.text.find("INSERT INTO") == std::string::npos) continue;
        ++inserts;
        EXPECT_EQ(std::to_string(d.owner_id), user) << d.text;
    }
    // Without this count the loop would pass even if no insert had been delivered. The rolled back
    // insert is among the three.
    EXPECT_EQ(inserts, 3) << rx.trace();
}

TEST_F(StandInRemote, StartSubscriptionStartsTheUsersSubscriptionsAtTheLogsOffset) {
    auto server = start("remsub");
    ConnectedClient a(*server);
    set_up(a);
    replication_setup::ReplicationSetup s;
    // The closing UPDATE clears the started column, so that any value found there later must come
    // from START SUBSCRIPTION.
    s.remote_user("site3", 1, "dir3")
        .publication(5, "pub1", "pub")
        .subscription(5, "site1", "x", "0", "0")
        .subscription(5, "site2", "x", "0", "0")
        .subscription(5, "site3", "y", "0", "0")
        .statement("UPDATE SYS.SYSSUBSCRIPTION SET started = NULL");
    ASSERT_EQ(s.run(&a.ca), "");
    // The position has to be read directly before the statement, because the statement records the
    // log's offset as it stands when it starts. Anything logged in between would move it.
    const std::string redo = a.value("SELECT db_property('CurrentRedoPos')");
    a.run("START SUBSCRIPTION TO pub.pub1('x') FOR \"site2\", site1");
    a.commit();
    // site3 subscribes with the value 'y' and is not named in the statement, so it stays null. The
    // inner ORDER BY fixes the order in which the rows are joined into the text.
    EXPECT_EQ(a.value("SELECT group_concat(u.user_name || '=' || ifnull(started, 'null'), ';') FROM"
                      " (SELECT * FROM SYS.SYSSUBSCRIPTION ORDER BY user_id) s JOIN SYS.SYSUSERPERM u"
                      " ON u.user_id = s.user_id"),
              "site1=" + redo + ";site2=" + redo + ";site3=null");
    // Descending names give site2 before site1, the order in which the statement lists them, and
    // the op's user list is expected in that order.
    const std::string ids = a.value("SELECT group_concat(user_id) FROM (SELECT user_id FROM SYS.SYSUSERPERM"
                                    " WHERE user_name IN ('site1', 'site2') ORDER BY user_name DESC)");
    const std::vector<std::string> got = ops(a.value("SELECT db_property('LogName')"), {"Subscri"});
    // The two users share a single op; the statement does not write one for each.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("pub=5 value='x' delete=0 send=0 users=[" + ids + "]"), std::string::npos) << got[0];
    // The codes tell the causes apart: -141 for a publication that does not exist, -140 for an
    // unknown user, -131 for a text that breaks off before its user list.
    EXPECT_EQ(a.code("START SUBSCRIPTION TO pub.nothing FOR site1"), -141);
    EXPECT_EQ(a.code("START SUBSCRIPTION TO pub.pub1 FOR nobody"), -140);
    EXPECT_EQ(a.code("START SUBSCRIPTION TO pub.pub1 FOR"), -131);
}

TEST_F(StandInRemote, SetRemoteOptionKeepsThePublishersSetting) {
    auto server = start("remopt");
    ConnectedClient a(*server);
    set_up(a);
    replication_setup::ReplicationSetup s;
    s.remote_option_type(7, 1, "directory");
    ASSERT_EQ(s.run(&a.ca), "");
    // Gives the setting and the id of its owner, or 'none' if there is no row. An empty setting
    // that was stored would read as "|" and the id, so the two cases cannot be confused.
    auto setting = [&] {
        return a.value("SELECT ifnull((SELECT \"setting\" || '|' || user_id FROM SYS.SYSREMOTEOPTION"
                       " WHERE option_id = 7), 'none')");
    };
    const std::string pub = a.value("SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'pub'");
    a.run("SET REMOTE \"file\" OPTION \"Directory\" = '/tmp/a'");
    // The statement names no user, yet the row is stored under pub, the publisher. Type and option
    // names match in any case.
    EXPECT_EQ(setting(), "/tmp/a|" + pub);
    // The server's literal rules: a doubled quote, backslash escapes.
    a.run("SET REMOTE FILE OPTION PUBLIC.directory = 'it''s\\\\\\x09x'");
    // After the C++ escapes the server receives it''s\\\x09x between the quotes. The doubled quote
    // becomes one quote, the first two backslashes become one, and \x09 becomes a tab, which
    // leaves the final x as it is.
    EXPECT_EQ(setting(), "it's\\\tx|" + pub);
    a.run("SET REMOTE \"FILE\" OPTION \"directory\" = ''");
    // An empty value removes the row; it is not stored as an empty setting.
    EXPECT_EQ(setting(), "none");
    EXPECT_EQ(a.code("SET REMOTE \"FILE\" OPTION \"nothing\" = 'x'"), -141);
    // A type that was not set up gets the same code as an unknown option, while the missing equals
    // sign below is a syntax error.
    EXPECT_EQ(a.code("SET REMOTE \"SMTP\" OPTION \"directory\" = 'x'"), -141);
    EXPECT_EQ(a.code("SET REMOTE \"FILE\" OPTION \"directory\" 'x'"), -131);
    // A setting longer than the statement texts the server builds.
    const std::string longer(3000, 'v');
    a.run("SET REMOTE \"FILE\" OPTION \"directory\" = '" + longer + "'");
    // Length and content are compared inside the server, so the check does not depend on how much
    // text the client can fetch.
    EXPECT_EQ(a.value(("SELECT length(\"setting\") || ',' || (\"setting\" = '" + longer +
                       "') FROM SYS.SYSREMOTEOPTION WHERE option_id = 7")
                          .c_str()),
              "3000,1");
}

TEST_F(StandInRemote, OneClockForCurrentTimestampAndTheTimeFunctions) {
    auto server = start("remclock");
    ConnectedClient a(*server);
    set_up(a);
    a.run("CREATE VARIABLE CurrentTime TIMESTAMP");
    // The variable keeps the time before the clock moves and serves as the fixed point for the
    // differences below.
    a.run("SET CurrentTime = CURRENT TIMESTAMP");
    const std::string first = a.value("SELECT CurrentTime");
    // 3661 seconds are one hour, one minute and one second. The clock goes from 16:52:00 to
    // 17:53:01 on the same day, hence 3661 seconds but 0 days.
    a.run("CALL dbo.zr_move_clock( 3661 )");
    EXPECT_EQ(server->count_log("clock moved=3661"), 1);
    a.run("REMOTE SENT \"site1\"");
    EXPECT_EQ(a.value("SELECT seconds( CurrentTime, time_sent ) || ',' || days( CurrentTime, time_sent ) FROM"
                      " SYS.SYSREMOTEUSER WHERE time_sent IS NOT NULL"),
              "3661,0");
    a.run("call zr_move_clock(-7322)");
    a.run("SET CurrentTime = CURRENT TIMESTAMP");
    // time_sent was taken at 3661 seconds after the start, and the clock now stands at 3661 - 7322
    // = -3661. The difference is -7322, so seconds() keeps the sign when the second time is the
    // earlier one.
    EXPECT_EQ(a.value("SELECT seconds( time_sent, CurrentTime ) FROM SYS.SYSREMOTEUSER WHERE time_sent IS NOT NULL"),
              "-7322");
    // seconds() measures elapsed time: from 23:59:00 to 00:01:30 is 150. days() counts changes of
    // date instead: its case covers little more than 24 hours but crosses two midnights and gives
    // 2. A NULL argument makes the result NULL.
    struct Case {
        const char* expression;
        const char* value;
    } cases[] = {
        {"hour('13:14:15')", "13"},
        {"minute('2024-01-02 13:14:15.000000')", "14"},
        {"second('2024-01-02 13:14:15')", "15"},
        {"60*60*hour('01:00:00') + 60*minute('01:00:00') + second('01:00:00')", "3600"},
        {"seconds('2024-01-01 23:59:00', '2024-01-02 00:01:30')", "150"},
        {"days('2024-01-01 23:59:00', '2024-01-03 00:01:30')", "2"},
        {"ifnull(seconds(NULL, '2024-01-01 00:00:00'), 'null')", "null"},
        {"ifnull(days('2024-01-01', NULL), 'null')", "null"},
        {"ifnull(hour(NULL), 'null')", "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(a.value((std::string("SELECT ") + c.expression).c_str()), c.value);
    // The clock drives CURRENT TIMESTAMP, whole seconds.
    EXPECT_EQ(first.substr(first.size() - 7), ".000000");
    // KEY JOIN between the catalogue's tables joins on their keys.
    EXPECT_EQ(a.value("SELECT group_concat(user_name || ':' || type_name) FROM (SELECT user_name, type_name FROM"
                      " SYS.SYSREMOTETYPE KEY JOIN SYS.SYSREMOTEUSER r KEY JOIN SYS.SYSUSERPERM ORDER BY user_name)"),
              "site1:FILE,site2:FILE");
    EXPECT_EQ(a.code("CALL dbo.zr_move_clock( x )"), -131);
}


// The ops' dump lines from their article list on ("arts=[...]" of row ops,
// the articles of a definition from " art(").
std::vector<std::string> articles_of(const std::vector<std::string>& lines) {
    // Reduces each dump line to the op's name and its articles. A row op's list ends at its first
    // closing bracket. A definition cannot be cut there, since each article has a cols=[...] of
    // its own, so the whole rest of the line is taken. An op without articles leaves only its
    // name.
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        const std::string op = line.substr(0, line.find(' '));
        if (op == "Define_Table") {
            const size_t at = line.find(" art(");
            out.push_back(op + (at == std::string::npos ? "" : line.substr(at)));
            continue;
        }
        const size_t at = line.find("arts=[");
        out.push_back(op + (at == std::string::npos ? "" : " " + line.substr(at, line.find(']', at) + 1 - at)));
    }
    return out;
}

TEST_F(StandInRemote, PublishedTablesAreDefinedWithTheirArticlesAndRowOpsCarryEachArticlesKind) {
    auto server = start("remart");
    ConnectedClient a(*server);
    set_up(a);
    a.run("CREATE TABLE r (k INT PRIMARY KEY, region VARCHAR(20), v VARCHAR(20))");
    a.commit();
    replication_setup::ReplicationSetup s;
    // Article 5 selects rows by a condition and lists no columns, which the definition shows as
    // cols=[]. Article 6 has no condition but a subscribe-by column, and publishes k and region,
    // the columns at positions 0 and 1 of r; v is left out.
    s.publication(5, "pwhere", "pub")
        .article(5, "r", "region <> 'none'")
        .publication(6, "pby", "pub")
        .article(6, "r", "", "region")
        .article_column(6, "r", "k")
        .article_column(6, "r", "region");
    ASSERT_EQ(s.run(&a.ca), "");
    // Each change and the article values it carries: kind 0 outside, 1
    // inside, 2 moving in, 3 moving out, 4 a changed subscribe-by value.
    const struct {
        const char* statement;
        const char* articles;
    } cases[] = {
        {"INSERT INTO r VALUES (1, 'east', 'a')", "arts=[k1, k1 new='east']"},
        {"INSERT INTO r VALUES (2, 'none', 'b')", "arts=[k0, k1 new='none']"},
        {"UPDATE r SET region = 'west' WHERE k = 1", "arts=[k1, k4 old='east' new='west']"},
        {"UPDATE r SET region = 'none' WHERE k = 1", "arts=[k3, k4 old='west' new='none']"},
        {"UPDATE r SET region = 'east' WHERE k = 2", "arts=[k2, k4 old='none' new='east']"},
        {"UPDATE r SET v = 'c' WHERE k = 2", "arts=[k1, k1 new='east']"},
        {"UPDATE r SET v = 'd' WHERE k = 1", "arts=[k0, k1 new='none']"},
        // NULL <> 'none' is not true; a NULL value goes as an empty one.
        {"UPDATE r SET region = NULL WHERE k = 2", "arts=[k3, k4 old='east' new='']"},
        {"DELETE FROM r WHERE k = 1", "arts=[k0, k1 new='none']"},
    };
    // One definition is expected ahead of all the row ops, not one for each. The dump puts the
    // condition in quotes and therefore doubles the quotes within it.
    std::vector<std::string> expected = {"Define_Table art(5 where='region <> ''none''' cols=[]) art(6 by='region' "
                                         "cols=[0,1])"};
    for (const auto& c : cases) {
        a.run(c.statement);
        // INSERT, UPDATE and DELETE all have six letters, so the first six characters are the
        // verb.
        const std::string op = std::string(c.statement).substr(0, 6);
        expected.push_back((op == "INSERT" ? "Insert " : op == "UPDATE" ? "Update " : "Delete ") +
                           std::string(c.articles));
    }
    a.commit();
    // A changed article defines the table again before its next row op.
    a.run("UPDATE SYS.SYSARTICLE SET where_expr = 'k > 1' WHERE publication_id = 5");
    a.commit();
    a.run("INSERT INTO r VALUES (3, 'west', 'e')");
    a.commit();
    expected.push_back("Define_Table art(5 where='k > 1' cols=[]) art(6 by='region' cols=[0,1])");
    // The new row has k = 3, which meets the new condition k > 1, so article 5 counts it as
    // inside.
    expected.push_back("Insert arts=[k1, k1 new='west']");
    const std::string log = a.value("SELECT db_property('LogName')");
    EXPECT_EQ(articles_of(ops(log, {"Define_Table", "Insert", "Update", "Delete"})), expected);
    // Published tables carry full key images: the delete names every column.
    const std::vector<std::string> deletes = ops(log, {"Delete"});
    ASSERT_EQ(deletes.size(), 1u);
    // 'd' is the last value of v in the deleted row. As v is neither the key nor an article value,
    // it can appear here only if the op carries the whole row.
    EXPECT_NE(deletes[0].find("'d'"), std::string::npos) << deletes[0];
}

TEST_F(StandInRemote, CreateAndSynchronizeSubscriptionAndLockTable) {
    auto server = start("remsync");
    ConnectedClient a(*server);
    set_up(a);
    replication_setup::ReplicationSetup s;
    s.publication(5, "pub1", "pub").article(5, "t");
    ASSERT_EQ(s.run(&a.ca), "");
    // Each commits, as a definition does: the next is created later.
    const std::string redo = a.value("SELECT db_property('CurrentRedoPos')");
    a.run("CREATE SUBSCRIPTION TO pub.pub1('x') FOR \"site1\"");
    // Repeating the statement is not an error and adds no second row; the check below still finds
    // the first creation offset for site1.
    a.run("CREATE SUBSCRIPTION TO pub.pub1('x') FOR \"site1\"");
    const std::string later = a.value("SELECT db_property('CurrentRedoPos')");
    // If the position had not moved, the two creation offsets expected below would be equal, and
    // could not show that each subscription gets its own.
    EXPECT_NE(later, redo);
    a.run("CREATE SUBSCRIPTION TO pub.pub1 FOR site2");
    // Without a value in parentheses, site2's subscribe_by is empty. Creating a subscription does
    // not start it, so started is null for both.
    EXPECT_EQ(a.value("SELECT group_concat(u.user_name || '=' || s.subscribe_by || ',' || s.created || ',' ||"
                      " ifnull(s.started, 'null'), ';') FROM (SELECT * FROM SYS.SYSSUBSCRIPTION ORDER BY user_id) s"
                      " JOIN SYS.SYSUSERPERM u ON u.user_id = s.user_id"),
              "site1=x," + redo + ",null;site2=," + later + ",null");
    a.run("SYNCHRONIZE SUBSCRIPTION TO pub.pub1('x') FOR site1");
    a.commit();
    const std::string id = a.value("SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'site1'");
    const std::vector<std::string> got = ops(a.value("SELECT db_property('LogName')"), {"Subscri"});
    // Only SYNCHRONIZE writes this op; the three CREATE statements leave none. It differs from the
    // op of START SUBSCRIPTION in having delete and send set to 1.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("pub=5 value='x' delete=1 send=1 users=[" + id + "]"), std::string::npos) << got[0];
    EXPECT_EQ(a.code("SYNCHRONIZE SUBSCRIPTION TO pub.nothing FOR site1"), -141);
    EXPECT_EQ(a.code("CREATE SUBSCRIPTION TO pub.pub1 FOR nobody"), -140);
    // The translator's lock text, a statement after another.
    EXPECT_EQ(a.code("LOCK TABLE main.t IN SHARE MODE; LOCK TABLE t, main.t IN SHARE MODE; "), 0);
    EXPECT_EQ(a.code("LOCK TABLE main.nothing IN SHARE MODE"), -141);
    EXPECT_EQ(a.code("LOCK TABLE t IN EXCLUSIVE MODE"), 0);
    // SHARE and EXCLUSIVE are the modes accepted above; ROW is refused as a syntax error, although
    // the table exists.
    EXPECT_EQ(a.code("LOCK TABLE t IN ROW MODE"), -131);
}

}  // namespace

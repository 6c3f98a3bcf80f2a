// The send round's routing over fixture logs (tests/support/txlog_fixture.h)
// read by the real scanner and translator: ops the stand-in server does not
// write from a client's activity (pass-through subscriptions and markers,
// procedure calls, resolve sections, audit records, statements longer than
// a page of the temporary store) routed to a depot over in-memory users,
// link and subscriptions (tests/support/memory_depot.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/memory_depot.h"
#include "tests/support/test_util.h"
#include "tests/support/txlog_fixture.h"
#include "tests/vostras/logscan/file_scan_parms.h"
#include "tests/vostras/started_tools.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_to_sql.h"
#include "vostras/remote/statement_routing.h"
#include "vostras/temp_store.h"

namespace send_fixture_test {

using memory_depot::Op;
using memory_depot::subscription;
using memory_depot::tables;
using memory_depot::user_row;
using namespace txlog;

const uint8_t kPassedThrough[4] = {0, 1, 1, 0};  // statement class 3
const uint32_t kWhen = c_ops::stored_time(2026, 12, 13, 10, 0);

int count_error(const char*) { return 0; }

// What the scanner handed the routing: the kind of every piece, and
// whether it said more of the same statement follows.
struct Piece {
    uint8_t kind;
    bool continued, continuation;
    uint32_t length;
};

class SendFixtureLogTest : public vostras_test::StartedTools {
protected:
    void SetUp() override {
        StartedTools::SetUp();
        tables() = memory_depot::Tables{};
    }
    void TearDown() override {
        RoutingReset(&state_);
        rig_.reset();
        tables() = memory_depot::Tables{};
        StartedTools::TearDown();
    }

    // Users 1..n behind a depot, and the routing over it.
    void make(uint32_t users) {
        for (uint32_t u = 1; u <= users; ++u) tables().users.push_back(memory_depot::user_row(u));
        rig_ = std::make_unique<memory_depot::Rig>(count_error);
        ASSERT_TRUE(rig_->ok());
        state_ = RoutingState{};
        state_.depot = rig_->depot();
        state_.catalogue = &memory_depot::detail::kRouting;
        state_.error_callback = count_error;
        state_.receives = true;
        state_.pass_connection = -1;
    }

    static int routed(void* context, void* extra, TempRecordInfo* r) {
        auto* self = static_cast<SendFixtureLogTest*>(context);
        self->pieces_.push_back({r->type, r->continued != 0, r->continuation != 0, r->length});
        return RoutingStatementCallback(&self->state_, extra, r);
    }

    // The stream as a log file, scanned from its start with the routing as
    // the statement callback: the run's status.
    int scan(const txlog_fixture::OpStream& stream, uint8_t translator_flags = 0) {
        txlog::a_options options = txlog_fixture::options_of(stream.format, 1024);
        const txlog_fixture::Bytes image = txlog_fixture::log_file(options, stream.bytes);
        const std::string path = dir_.file("routing.log");
        testing_util::write_file(path, std::string(image.begin(), image.end()));
        LogScanParms p = vostras_test::file_scan_parms(path.c_str(), &LogToSQLHandler);
        p.statement_callback = routed;
        p.statement_data = this;
        p.flags = LOG_SQL_FLAG_TRIGGER_COMMENTS;
        p.translator_flags = translator_flags;
        p.translator_flags2 = LOG_SQL_REPLICATION | LOG_SQL_WHOLE_STATEMENTS;
        p.flags2 = LOG_SQL_OWNER_NAMES;
        uint16_t status = 0;
        LogScan* scan = LogScanOpen(&p, &status);
        EXPECT_NE(scan, nullptr) << status;
        if (scan == nullptr) return -1000 - status;
        const int run = LogScanRun(scan, 0, nullptr, nullptr);
        (void)LogScanClose(scan, run, 1);
        return run;
    }

    // The S operations users 1..n received.
    std::vector<std::vector<std::string>> statements(uint32_t users) {
        rig_->finish();
        std::vector<std::vector<std::string>> out(users + 1);
        for (uint32_t u = 1; u <= users; ++u) {
            std::vector<Op> ops;
            EXPECT_TRUE(rig_->received(u, &ops));
            for (const Op& op : ops)
                if (op.letter == 'S') out[u].push_back(op.body);
        }
        return out;
    }

    testing_util::TempDir dir_;
    std::unique_ptr<memory_depot::Rig> rig_;
    RoutingState state_{};
    std::vector<Piece> pieces_;
};

using Statements = std::vector<std::string>;

void pass_sub(txlog_fixture::StreamBuilder& b, uint16_t connection, int32_t publication, const char* value) {
    c_ops& o = b.op(kPassSub);
    o.header(kPassSub, 1, connection);
    o.object_id(publication);
    o.value(reinterpret_cast<const uint8_t*>(value), strlen(value));
}

void marker(txlog_fixture::StreamBuilder& b, uint16_t connection, int32_t number) {
    c_ops& o = b.op(kMarker);
    o.header(kMarker, 1, connection);
    o.object_id(number);
}

// Pass-through statements on two connections: a pass-through subscription
// (kind 15) and a marker (21) make connection 3 the pass-through
// connection; statements (9) there go to its users, a procedure call (31)
// once with nothing of what it runs until its end (32); connection 5's
// statements and calls go nowhere until its release (37) ends connection
// 3's role and a subscription without a value (19) gives it to 5.
TEST_F(SendFixtureLogTest, PassThroughKindsOnTwoConnections) {
    tables().subscriptions = {subscription(1, 1, "east"), subscription(2, 3)};
    make(3);
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    const std::vector<txlog_fixture::ProcParam> params = {{"p1", kInt}};
    b.op(kStartup).timed(kStartup, 0, kWhen);
    b.op(kConnect).connect(3, "DBA", kWhen);
    b.op(kConnect).connect(5, "DBA", kWhen);
    txlog_fixture::define_proc(b, 77, "main", "proc_one", params, 3);
    pass_sub(b, 3, 1, "east");
    b.op(kText).text(3, "DBA", "update a set x = 1", kPassedThrough);
    b.op(kText).text(5, "DBA", "update d set x = 4", kPassedThrough);
    marker(b, 3, 2);
    txlog_fixture::call_proc(b, 77, params, {int_value(42)}, 3);
    b.op(kText).text(3, "DBA", "update b set x = 2", kPassedThrough);
    b.op(kCallEnd).simple(kCallEnd, 3);
    txlog_fixture::call_proc(b, 77, params, {int_value(43)}, 5);
    b.op(kCallEnd).simple(kCallEnd, 5);
    b.op(kText).text(3, "DBA", "update c set x = 3", kPassedThrough);
    b.op(kCommit).simple(kCommit, 3);
    b.op(kCommit).simple(kCommit, 5);
    b.op(kRelease).timed(kRelease, 3, kWhen);
    b.op(kText).text(5, "DBA", "update e set x = 5", kPassedThrough);
    pass_sub(b, 5, 2, "");
    b.op(kText).text(5, "DBA", "update f set x = 6", kPassedThrough);
    b.op(kCommit).simple(kCommit, 5);
    b.op(kRelease).timed(kRelease, 5, kWhen);
    ASSERT_EQ(scan(b.finish()), 0) << testing::PrintToString(vostras_test::callback_record().texts.size());
    const std::string call = "CALL main.proc_one( p1=42 )\n";
    const auto got = statements(3);
    // A release ends the connection's transaction by a rollback, which
    // goes to the pass-through users before the connection's role ends.
    EXPECT_EQ(got[1], (Statements{"update a set x = 1", call, "update c set x = 3", "ROLLBACK WORK"}));
    EXPECT_EQ(got[2], (Statements{call, "update c set x = 3", "ROLLBACK WORK"}));
    EXPECT_EQ(got[3], (Statements{"update f set x = 6", "ROLLBACK WORK"}));
    std::vector<uint8_t> kinds;
    for (const Piece& p : pieces_) kinds.push_back(p.kind);
    for (uint8_t k : {LOG_SQL_PASS_SUBSCRIPTION, LOG_SQL_PASS_SUBSCRIPTION_NULL, LOG_SQL_PASSTHROUGH, LOG_SQL_CALL,
                      LOG_SQL_CALL_END, LOG_SQL_DISCONNECT, LOG_SQL_LOG_CHANGE}) {
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), k), kinds.end()) << int(k);
    }
}


void filter_user(txlog_fixture::StreamBuilder& b, uint16_t connection, int32_t user) {
    c_ops& o = b.op(kFilterUser);
    o.header(kFilterUser, 1, connection);
    o.object_id(user);
}

// Table main.r (k INT, v VARCHAR(20)) published whole by publication 1.
a_table published_r() {
    static const a_column columns[] = {{"k", false, kInt, kAnyLength, false}, {"v", false, kVarChar, 20, true}};
    static const a_article articles[] = {{1, nullptr, nullptr, nullptr, 0}};
    a_table t = txlog_fixture::keyed_on_first(20, "main", "r", columns, 2);
    t.articles = articles;
    t.article_count = 1;
    return t;
}

void insert_r(txlog_fixture::StreamBuilder& b, const a_table& t, uint16_t connection, int64_t k, const char* v) {
    a_value row[2] = {int_value(k), text_value(v)};
    a_article_value art[1];
    art[0].kind = 1;
    b.op(kInsert).insert(t, connection, row, art);
}

std::string insert_text(int k, const char* v) {
    return "INSERT INTO main.r(k,v)\nVALUES (" + std::to_string(k) + ",'" + v + "')";
}

// A remote user's rows (Filter_User) go to the other subscribers; inside a
// resolve section (kinds 29, 30) its own row goes back to it too.
TEST_F(SendFixtureLogTest, AResolveSectionSendsTheRemoteUsersRowBackToIt) {
    tables().subscriptions = {subscription(1, 1), subscription(1, 2)};
    make(2);
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    const a_table t = published_r();
    b.op(kStartup).timed(kStartup, 0, kWhen);
    b.op(kConnect).connect(3, "DBA", kWhen);
    b.op(kDefineTable).define_table(t, 3);
    filter_user(b, 3, 1);
    insert_r(b, t, 3, 1, "before");
    b.op(kResolveBegin).simple(kResolveBegin, 3);
    insert_r(b, t, 3, 2, "inside");
    b.op(kResolveEnd).simple(kResolveEnd, 3);
    insert_r(b, t, 3, 3, "after");
    b.op(kCommit).simple(kCommit, 3);
    ASSERT_EQ(scan(b.finish()), 0);
    const auto got = statements(2);
    EXPECT_EQ(got[1], Statements{insert_text(2, "inside")});
    EXPECT_EQ(got[2], (Statements{insert_text(1, "before"), insert_text(2, "inside"), insert_text(3, "after")}));
}

// The scan of the current log starts with kind 38 (value 0): the
// subscriptions are taken as they stand at the scan position, and one
// created further on is not tracked in this scan. An audit record (39,
// with audit comments) is a kind the agent does not know: the scan stops
// there and nothing after it is sent.
TEST_F(SendFixtureLogTest, TheLogChangeStopsTrackingAndAnAuditRecordStopsTheScan) {
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    const a_table t = published_r();
    b.op(kStartup).timed(kStartup, 0, kWhen);
    b.op(kConnect).connect(3, "DBA", kWhen);
    b.op(kDefineTable).define_table(t, 3);
    insert_r(b, t, 3, 1, "one");
    b.op(kCommit).simple(kCommit, 3);
    insert_r(b, t, 3, 2, "two");
    b.op(kCommit).simple(kCommit, 3);
    b.op(kAudit).audit_text(3, 1765620000, 0, "audited");
    b.op(kCommit).simple(kCommit, 3);
    insert_r(b, t, 3, 3, "three");
    b.op(kCommit).simple(kCommit, 3);
    const txlog_fixture::OpStream stream = b.finish();
    // User 2's subscription is created at the second insert.
    const txlog::a_options options = txlog_fixture::options_of(stream.format, 1024);
    const uint64_t second = txlog_fixture::offset_in_file(options, stream.ops[6].start);
    tables().subscriptions = {subscription(1, 1), subscription(1, 2, "", second, second)};
    make(2);
    EXPECT_EQ(scan(stream, LOG_SQL_AUDIT_COMMENTS), LOG_SCAN_FAILED);
    const auto got = statements(2);
    EXPECT_EQ(got[1], (Statements{insert_text(1, "one"), insert_text(2, "two")}));
    EXPECT_EQ(got[2], Statements{});
    // The begin, the log change, ..., the audit record, the end.
    std::vector<uint8_t> kinds;
    for (const Piece& p : pieces_)
        if (p.kind != LOG_SQL_COMMENT) kinds.push_back(p.kind);
    ASSERT_GE(kinds.size(), 4u);
    EXPECT_EQ(kinds[1], LOG_SQL_LOG_CHANGE);
    EXPECT_EQ(kinds[kinds.size() - 2], LOG_SQL_AUDIT);
    EXPECT_EQ(kinds.back(), LOG_SQL_END);
}

// A pass-through statement over three pages of the temporary store
// comes in pieces marked as continued; it is routed once, whole.
TEST_F(SendFixtureLogTest, AStatementInContinuedPiecesIsRoutedOnceWhole) {
    tables().subscriptions = {subscription(1, 1)};
    make(1);
    std::string sql = "update a set x = '";
    while (sql.size() < 2 * TEMP_PAGE_SIZE + 1000) sql += "abcdefghijklmnopqrstuvwxyz";
    sql += "'";
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    b.op(kStartup).timed(kStartup, 0, kWhen);
    b.op(kConnect).connect(3, "DBA", kWhen);
    pass_sub(b, 3, 1, "");
    b.op(kText).text(3, "DBA", sql.c_str(), kPassedThrough);
    b.op(kCommit).simple(kCommit, 3);
    ASSERT_EQ(scan(b.finish()), 0);
    // The connection left open is ended by a rollback when the scan closes.
    const Statements got = statements(1)[1];
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0] == sql) << got[0].size() << " bytes of " << sql.size();
    EXPECT_EQ(got[1], "ROLLBACK WORK");
    std::vector<Piece> pieces;
    for (const Piece& p : pieces_)
        if (p.kind == LOG_SQL_STATEMENT && (p.continued || p.continuation)) pieces.push_back(p);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_TRUE(pieces[0].continued && !pieces[0].continuation);
    EXPECT_TRUE(pieces[1].continued && pieces[1].continuation);
    EXPECT_TRUE(!pieces[2].continued && pieces[2].continuation);
    EXPECT_EQ(pieces[0].length + pieces[1].length + pieces[2].length, sql.size());
}

}  // namespace send_fixture_test

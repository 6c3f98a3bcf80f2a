// Applying received messages on a real fenro9 database: values through the
// insert cursor (NULLs, '?', dates, a long binary in pieces), deadlocks
// retried with pauses in the caller's wait callback, a lost connection, a
// failing statement handed to the Replication_error procedure, stale
// messages, out-of-band messages, and every allocation failing in turn.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/vostras/remote/receive/receive_rig.h"
#include "utils/ut_message_ids.h"
#include "vostras/remote/output_log.h"
#include "vostras/tool_sql.h"

namespace receive_apply_test {

using receive_test::lines;
using receive_test::Op;
using receive_test::pauses;
using receive_test::RecoverableAllocation;
using receive_test::received;
using receive_test::resend;
using receive_test::waits;
using vostras_test::id_text;

class ReceiveApply : public receive_test::ReceiveTest {};

// The value with every '?' doubled, as E and P bodies carry it.
std::string doubled(const std::string& raw) {
    std::string out;
    for (char c : raw) {
        out += c;
        if (c == '?') out += '?';
    }
    return out;
}

TEST_F(ReceiveApply, ValuesReachTheInsertCursorByteForByte) {
    start_database("", {"create table v( id integer primary key, name varchar(40), d timestamp, b long binary )"});
    std::string blob;
    for (size_t i = 0; i < 100 * 1024; ++i) blob += static_cast<char>((i * 7 + i / 251) & 0xFF);
    std::vector<Op> ops{{'O', "select id, name, d, b from v"}};
    // Row 1: '?' in an escaped value, a date, the long binary in pieces.
    ops.push_back({'V', "1"});
    ops.push_back({'E', doubled("what? no?")});
    ops.push_back({'V', "2024-02-29 13:14:15.123456"});
    for (size_t at = 0; at < blob.size(); at += 3000) ops.push_back({'P', doubled(blob.substr(at, 3000))});
    ops.push_back({'D', ""});
    // Row 2: NULLs, and a long value that is NULL.
    ops.push_back({'V', "2"});
    ops.push_back({'N', ""});
    ops.push_back({'N', ""});
    ops.push_back({'D', ""});
    ops.push_back({'C', ""});
    ops.push_back({'R', received(100)});
    ops.push_back({'M', ""});
    send(header(0, 100), ops);
    EXPECT_EQ(round(), 1);
    EXPECT_TRUE(with("E ").empty()) << testing::PrintToString(lines());
    EXPECT_EQ(value("select count(*) from v"), "2");
    EXPECT_EQ(value("select name from v where id = 1"), "what? no?");
    EXPECT_EQ(value("select substr(d, 1, 19) from v where id = 1"), "2024-02-29 13:14:15");
    EXPECT_EQ(value("select ifnull(name, 'NULL') || ifnull(d, 'NULL') || ifnull(b, 'NULL') from v where id = 2"),
              "NULLNULLNULL");
    EXPECT_EQ(value("select length(b) from v where id = 1"), std::to_string(blob.size()));
    // Byte for byte, 250 bytes at a time.
    static const char digits[] = "0123456789ABCDEF";
    esqltest::ConnectedClient client(server());
    for (size_t at = 0; at < blob.size(); at += 250) {
        std::string want;
        for (size_t i = at; i < std::min(blob.size(), at + 250); ++i) {
            want += digits[static_cast<uint8_t>(blob[i]) >> 4];
            want += digits[static_cast<uint8_t>(blob[i]) & 15];
        }
        const std::string query = "select substr(hex(b), " + std::to_string(2 * at + 1) + ", 500) from v where id = 1";
        ASSERT_EQ(client.value(query.c_str()), want) << at;
    }
}

TEST_F(ReceiveApply, DeadlockRollsBackAndRetriesWithGrowingPauses) {
    start_database("match insert into t values( 2, 'b' )\nerror=-306,40001,Deadlock detected\nfirst=3\n");
    send(header(0, 200), join({transaction({"insert into t values( 1, 'a' )"}, 100),
                               transaction({"insert into t values( 2, 'b' )"}, 200)}));
    EXPECT_EQ(round(), 1);
    EXPECT_EQ(rows(), "1:a,2:b");
    // Retries: the first at once, then 1 and 2 seconds.
    EXPECT_EQ(pauses(), (std::vector<uint32_t>{1000, 2000}));
    EXPECT_EQ(with("ID 6671:").size(), 3u);
    EXPECT_EQ(user_column("log_received"), "200");
}

TEST_F(ReceiveApply, StopDuringAPauseEndsTheRound) {
    start_database("match insert into t values( 1, 'a' )\nerror=-306,40001,Deadlock detected\n");
    waits().stop_at_pause = 3;
    send(header(0, 100), transaction({"insert into t values( 1, 'a' )"}, 100));
    EXPECT_EQ(round(), 0);
    EXPECT_EQ(pauses(), (std::vector<uint32_t>{1000, 2000, 3000}));
    EXPECT_EQ(stop_, 1);
    EXPECT_EQ(rows(), "");
    EXPECT_EQ(user_column("log_received"), "0");
}

TEST_F(ReceiveApply, LostConnectionIsFatal) {
    start_database("match insert into t values( 2, 'b' )\nerror=-308,08W01,Connection was terminated\n");
    send(header(0, 100), transaction({"insert into t values( 1, 'a' )"}, 100));
    send(header(100, 200), transaction({"insert into t values( 2, 'b' )"}, 200));
    send(header(200, 300), transaction({"insert into t values( 3, 'c' )"}, 300));
    ASSERT_NE(make_state(), nullptr);
    EXPECT_EQ(round(), 0);
    EXPECT_TRUE(ReceiveFatalStop(state_.get()));
    // The first message was applied; the round stopped at the second.
    EXPECT_EQ(rows(), "1:a");
    EXPECT_EQ(with("ID 6656:").size(), 2u);
    // 11 is no link status: no report of the links.
    EXPECT_TRUE(with("ID 6677:").empty());
}

TEST_F(ReceiveApply, FailingStatementGoesToReplicationErrorAndTheRestIsApplied) {
    start_database("", {"create procedure DBA.rep_err( in t varchar(2000) ) begin call qv_audit_string( t ) end"});
    {
        esqltest::ConnectedClient client(server());
        EXPECT_TRUE(ToolSqlSetOption(&client.ca, nullptr, "Replication_error", "DBA.rep_err", 0));
    }
    send(header(0, 100), transaction({"insert into t values( 1, 'a' )", "insert into nowhere values( 1 )",
                                      "insert into t values( 2, 'b' )"},
                                     100));
    EXPECT_EQ(round(), 1);
    EXPECT_EQ(rows(), "1:a,2:b");
    EXPECT_EQ(user_column("log_received"), "100");
    const auto sql_errors = with("ID 6678:");
    ASSERT_EQ(sql_errors.size(), 1u) << testing::PrintToString(lines());
    EXPECT_EQ(with("ID 8674:").size(), 1u);
    // The procedure was called on the ERROR connection with the error and
    // then with the statement.
    std::vector<std::string> calls;
    for (const std::string& c : log_after(" call procedure="))
        if (c.rfind("DBA.rep_err", 0) == 0) calls.push_back(c);
    EXPECT_EQ(calls, (std::vector<std::string>{"DBA.rep_err in=no such table: nowhere (-141)",
                                               "DBA.rep_err in=insert into nowhere values( 1 )"}));
}

TEST_F(ReceiveApply, StaleMessageOnlyContributesItsResendRequest) {
    start_database("", {"REMOTE RERECEIVE \"site1\"", "REMOTE SENT \"site1\" 700"});
    // Resend count 0 below our rereceive count 1: sent before our request.
    send(header(0, 100, MSG_TYPE_WITH_COMMIT, 0, 0),
         join({{{'T', resend(2, 700)}}, transaction({"insert into t values( 1, 'a' )"}, 100)}));
    EXPECT_EQ(round(), 1);
    EXPECT_EQ(rows(), "");
    EXPECT_EQ(with("ID 6675:"), std::vector<std::string>{"2 " + id_text(6675, {"site1", "0-0000000000-0000000100-0"})});
    EXPECT_EQ(user_column("resend_count"), "2");
    EXPECT_EQ(user_column("log_sent"), "700");
    EXPECT_EQ(waiting(), 0u);
    // Its chain was whole: no resend is asked for.
    EXPECT_EQ(user_column("rereceive_count"), "1");
}

TEST_F(ReceiveApply, OutOfBandLogIsWrittenToTheReceivedLogOrReportedWhenNowhereToGo) {
    start_database();
    const std::string file = root_.file("received.log");
    parms_.version = 9000;
    for (bool with_file : {true, false}) {
        SCOPED_TRACE(with_file);
        lines().clear();
        parms_.received_log_file = with_file ? file.c_str() : nullptr;
        state_.reset();
        receiver_.reset();
        // Records: the path site2 <- site1, then a line of the log.
        const std::string path = "0005site20005site1";
        const std::string log_text = "line one\n";
        MsgHeader h;
        h.revision = MSG_REVISION_COMPRESSED;
        h.type = MSG_TYPE_OOB;
        send(h, {{'A', receive_test::hex(path.size(), 8) + path}, {'L', receive_test::hex(log_text.size(), 8) + log_text}},
             "site1", 6, false);
        EXPECT_EQ(round(), 1);
        EXPECT_EQ(with("ID 10624:"), std::vector<std::string>{"M " + id_text(10624, {"site1"})});
        if (with_file) {
            const std::string written = testing_util::read_file(file);
            EXPECT_NE(written.find("line one\n"), std::string::npos) << written;
            EXPECT_NE(written.find(id_text(10625, {"site1"})), std::string::npos) << written;
        } else {
            EXPECT_EQ(with("ID 10616:"), std::vector<std::string>{"2 " + id_text(10616)});
        }
        EXPECT_EQ(waiting(), 0u);
    }
}

int no_errors() { return 0; }

// A site that consolidates others relays their output logs on to its own
// consolidated user ("hub") when it keeps no received-log file, with its
// own name put in front of the path; with a file the file takes it and
// nothing goes on.
TEST_F(ReceiveApply, OutOfBandLogIsRelayedOnToTheConsolidatedUser) {
    start_database();
    mkdir(root_.file("hub").c_str(), 0755);
    const MsgLinkSpec cons_link{"filebin", "cons"};
    receive_test::System relay_system(
        MsgSystem::create(receive_test::error_cb, receive_test::message_cb, &factory_, &cons_link, 1, 1u << 20,
                          1u << 20, "cons", 6, false));
    ASSERT_TRUE(relay_system);
    OutputLogSender* relay = nullptr;
    ASSERT_EQ(CreateOutputLogSender(&relay, receive_test::error_cb, receive_test::message_cb, relay_system.get(),
                                    1u << 16, 6, &factory_, root_.file("cons.log").c_str(), "cons", "hub", "filebin",
                                    "hub", no_errors),
              1);
    const std::unique_ptr<OutputLogSender, void (*)(OutputLogSender*)> owned(relay, FreeOutputLogSender);
    output_log_sender_ = relay;
    const std::string path = "0005site20005site1";
    const std::string log_text = "relayed line\n";
    const std::string file = root_.file("received.log");
    for (bool with_file : {false, true}) {
        SCOPED_TRACE(with_file);
        lines().clear();
        parms_.received_log_file = with_file ? file.c_str() : nullptr;
        state_.reset();
        receiver_.reset();
        MsgHeader h;
        h.revision = MSG_REVISION_COMPRESSED;
        h.type = MSG_TYPE_OOB;
        send(h, {{'A', receive_test::hex(path.size(), 8) + path}, {'L', receive_test::hex(log_text.size(), 8) + log_text}},
             "site1", 6, false);
        EXPECT_EQ(round(), 1);
        EXPECT_EQ(with("ID 10624:"), std::vector<std::string>{"M " + id_text(10624, {"site1"})});
        EXPECT_EQ(waiting(), 0u);
        // What waits for hub.
        std::vector<std::string> relayed;
        const MsgLinkSpec hub_link{"filebin", "hub"};
        receive_test::System hub(MsgSystem::create(receive_test::error_cb, receive_test::message_cb, &factory_,
                                                   &hub_link, 1, 1u << 20, 1u << 20, "hub", 6, false));
        ASSERT_TRUE(hub);
        MsgHandle* handle = nullptr;
        while (hub->receive(&handle) == 0) {
            const uint8_t* data = nullptr;
            size_t length = 0;
            EXPECT_EQ(hub->content(handle, &data, &length), 0);
            relayed.emplace_back(reinterpret_cast<const char*>(data), length);
            EXPECT_EQ(hub->remove(handle), 0);
        }
        if (with_file) {
            EXPECT_TRUE(relayed.empty());
            EXPECT_NE(testing_util::read_file(file).find("relayed line\n"), std::string::npos);
            continue;
        }
        ASSERT_EQ(relayed.size(), 1u) << testing::PrintToString(lines());
        MsgHeader got;
        ASSERT_EQ(MsgReadHeader(reinterpret_cast<const uint8_t*>(relayed[0].data()), relayed[0].size(), &got,
                                receive_test::error_cb),
                  MSG_HEADER_READ);
        EXPECT_EQ(got.type, MSG_TYPE_OOB);
        const std::string records = relayed[0].substr(MSG_HEADER_SIZE);
        const std::string cons_path = "0004cons" + path;
        EXPECT_EQ(records, "A" + receive_test::hex(cons_path.size(), 8) + cons_path + "?L" +
                               receive_test::hex(log_text.size(), 8) + log_text + "?");
        char origin[OUTPUT_LOG_NAME_MAX + 1];
        EXPECT_TRUE(GetOutputLogOrigin(reinterpret_cast<const uint8_t*>(records.data()), records.size(), origin,
                                       sizeof origin));
        EXPECT_STREQ(origin, "site1");
        EXPECT_EQ(with("ID 10621:").size(), 1u) << testing::PrintToString(lines());
        EXPECT_TRUE(with("ID 10616:").empty());
    }
    state_.reset();
    output_log_sender_ = nullptr;
}

TEST_F(ReceiveApply, EveryAllocationFailingInTurnLeavesNothingHalfDone) {
    start_database();
    ASSERT_NE(make_state(), nullptr);
    bool finished = false;
    int n = 1;
    for (; n < 400 && !finished; ++n) {
        SCOPED_TRACE(n);
        {
            esqltest::ConnectedClient client(server());
            client.run_any_rows("delete from t");
            client.run("REMOTE RECEIVED \"site1\" 0");
            client.commit();
        }
        // A request for a resend raised our count: the sender's follows it.
        const uint32_t count = static_cast<uint32_t>(std::stoul(user_column("rereceive_count")));
        send(header(100, 200, MSG_TYPE_WITH_COMMIT, 0, count), transaction({"insert into t values( 2, 'b' )"}, 200));
        send(header(0, 100, MSG_TYPE_WITH_COMMIT, 0, count), transaction({"insert into t values( 1, 'a' )"}, 100));
        lines().clear();
        int r = 0;
        {
            RecoverableAllocation fail(n);
            r = round();
            finished = !fail.reached();
        }
        if (finished) {
            // Handles, contents, the sender and its name, the queued messages.
            EXPECT_GE(n - 1, 6);
            EXPECT_EQ(r, 1);
            EXPECT_EQ(rows(), "1:a,2:b");
            break;
        }
        // Memory ran out: reported with 6661, and the round either failed or
        // went on without what it could not keep.
        if (r == 0) {
            EXPECT_TRUE(!with("ID 6661").empty() || !with("ID 6647").empty()) << testing::PrintToString(lines());
        }
        // Whatever was applied was applied whole and in order.
        const std::string applied = rows();
        EXPECT_TRUE(applied == "" || applied == "1:a" || applied == "1:a,2:b") << applied;
        // What the failed round left on the link a normal round takes
        // (a new link hands it out again): applied or passed over, and
        // deleted.
        state_.reset();
        receiver_.reset();
        ASSERT_NE(make_state(), nullptr);
        EXPECT_EQ(round(), 1);
        EXPECT_EQ(waiting(), 0u);
        const std::string after = rows();
        EXPECT_TRUE(after == "" || after == "1:a" || after == "1:a,2:b") << after;
    }
    EXPECT_TRUE(finished);
}

}  // namespace receive_apply_test

// Downloads syncserv computes from its consolidated database after real
// uploads: a first download holds every row the file had, later ones only
// the rows changed by plain SQL since the last download time the upload
// carried, never the rows the upload itself sent, and the deleted keys
// (and a ping none);
// every domain as its column carries it, long values in pieces; a value
// its domain cannot carry ends the download with a server SQL error; and
// each fault switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outside/syncstream/syncserv_changes.h"
#include "outside/syncstream/syncserv_download.h"
#include "tests/vostras/sync/download/computed_rig.h"
#include "utils/ut_minutes.h"

namespace computed_download_test {

using computed_test::ComputedDownloadTest;
using computed_test::Strings;

Strings Joined(std::initializer_list<Strings> parts) {
    Strings out;
    for (const Strings& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(ComputedDownloadTest, OnlyLaterChangesComeAndNeverTheUploadsOwn) {
    serve_computed({}, {"INSERT INTO t1 VALUES (1, 'one'), (2, 'two'), (3, 'three')"});
    // The first download: every row the file had, none of the upload's.
    ASSERT_EQ(upload({10, 11}, 150, ut_dt_stamp{}), 0);
    const Strings first = download();
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(first[0], "header 0.0");
    EXPECT_EQ(Strings(first.begin() + 1, first.end() - 2),
              Joined({{"table t1"}, t1_rows("1,2,3"), {"end", "table every", "end"}}));
    EXPECT_EQ(first.back(), "end");
    const ut_dt_stamp t1 = trailer_time(first);
    EXPECT_EQ(consolidated("SELECT count(*) FROM t1"), Strings{"5"});

    // Changes by plain SQL, one of them to a row the first upload sent.
    consolidated_exec("UPDATE t1 SET c1 = 'TWO' WHERE c0 = 2");
    consolidated_exec("DELETE FROM t1 WHERE c0 = 3");
    consolidated_exec("INSERT INTO t1 VALUES (4, 'four')");
    consolidated_exec("UPDATE t1 SET c1 = 'ten' WHERE c0 = 10");
    consolidated_exec("UPDATE t1 SET c0 = 20 WHERE c0 = 11");
    ASSERT_EQ(upload({12}, 200, t1), 0);
    const Strings second = download();
    ASSERT_GE(second.size(), 2u);
    EXPECT_EQ(second, Joined({{"header " + std::to_string(t1.minute) + "." + std::to_string(t1.microseconds),
                               "table t1"},
                              t1_rows("2,4,10,20"),
                              {"delete 3", "delete 11", "end", "table every", "end", second.end()[-2], "end"}}));
    // The trailer's time is SQLite's clock, past every change it holds.
    const ut_dt_stamp t2 = trailer_time(second);
    EXPECT_GE(ChangeClockFromStamp(t2.minute, t2.microseconds),
              std::stoll(consolidated("SELECT max(syncserv_at) FROM syncserv_chg_t1").at(0)));
    EXPECT_EQ(ut_dt_stamp_compare(&t2, &t1), 1);

    // Nothing changed but this upload's own row: empty sections.
    ASSERT_EQ(upload({13}, 250, t2), 0);
    const Strings third = download();
    EXPECT_EQ(Strings(third.begin() + 1, third.end() - 2), (Strings{"table t1", "end", "table every", "end"}));
    EXPECT_TRUE(server_->wait_for_event("computed conn=3 tables=2 upserts=0 deletes=0"));

    // A download-only upload gets the changes since the time it carries.
    consolidated_exec("UPDATE t1 SET c1 = 'ONE' WHERE c0 = 1");
    ASSERT_EQ(upload({}, 0, t2, 5, true), 0);
    const Strings fourth = download();
    EXPECT_EQ(Strings(fourth.begin() + 1, fourth.end() - 2),
              Joined({{"table t1"}, t1_rows("1"), {"end", "table every", "end"}}));

    // A ping gets no download: the acknowledgement's trailer alone, and the
    // reply ends.
    ASSERT_EQ(ConnectSyncServer(db_, &context_), 1);
    UploadHeader h = header(0);
    h.flags2 |= UPLOAD_F2_PING;
    ASSERT_EQ(WriteUploadHeaderSection(&context_, h), 1);
    ASSERT_EQ(SyncStreamEndWrite(&context_), 1);
    context_.ack.ping = true;
    SyncStreamInput in = SyncAckConnectionInput(&context_);
    EXPECT_EQ(ReadAcknowledgement(&in, &context_), 0);
    context_.ack.ping = false;
    uint64_t received = 1;
    download(&received);
    EXPECT_EQ(received, 0u);
    EXPECT_FALSE(server_->wait_for_event("computed conn=5", 300));
}

// Every domain from SQL values, NULLs, and long values in pieces of 32767.
TEST_F(ComputedDownloadTest, EveryDomainAsItsColumnCarriesIt) {
    serve_computed({}, {"INSERT INTO every VALUES (1, -32768, -9223372036854775808, 255, 4294967295, 65535,"
                        " 9223372036854775807, 1, 12.34, '-0.0001', 1.5, -2.25, '2026-12-14', 'char', 'var|char',"
                        " 'string', replace(hex(zeroblob(50000)), '0', 'x'), X'00FF10', zeroblob(70000),"
                        " '2026-12-14 10:20:30.123456', '23:59:59.999999', X'0102',"
                        " '00112233-4455-6677-8899-AABBCCDDEEFF')",
                        "INSERT INTO every (id) VALUES (2)"});
    ASSERT_EQ(upload({}, 150, ut_dt_stamp{}), 0);
    const Strings lines = download();
    std::string n, dc;
    ASSERT_TRUE(DownloadDecimalRecord("12.34", &n));
    ASSERT_TRUE(DownloadDecimalRecord("-0.0001", &dc));
    const uint32_t day = ut_dt_date_to_minutes(2026, 12, 14);
    const std::string text(100000, 'x');
    const std::vector<uint8_t> zeros(70000, 0);
    const std::string row1 =
        "upsert 1|-32768|-9223372036854775808|255|4294967295|65535|9223372036854775807|1|dec:" +
        computed_test::Hex((const uint8_t*)n.data(), n.size()) + "|dec:" +
        computed_test::Hex((const uint8_t*)dc.data(), dc.size()) + "|1.5|-2.25|date:" + std::to_string(day) +
        "|'char'|'var|char'|'string'|long|0x00ff10|long|ts:" + std::to_string(day + 10 * 60 + 20) +
        ".30123456|time:1439.59999999|0x0102|uuid:00112233445566778899aabbccddeeff [100000 bytes, 4 pieces, fnv " +
        std::to_string(computed_test::Fnv((const uint8_t*)text.data(), text.size())) + "] [70000 bytes, 3 pieces, fnv " +
        std::to_string(computed_test::Fnv(zeros.data(), zeros.size())) + "]";
    std::string row2 = "upsert 2";
    for (size_t k = 1; k < computed_test::EveryColumns().size(); ++k) row2 += "|NULL";
    EXPECT_EQ(Strings(lines.begin() + 1, lines.end() - 2),
              (Strings{"table t1", "end", "table every", row1, row2, "end"}));
}

// A value the column's domain cannot carry: the tables before it whole,
// then the server SQL error record in its table's place. Each case's row
// replaces the one before it, and each download goes from the start.
TEST_F(ComputedDownloadTest, AValueTheDomainCannotCarryEndsWithAServerError) {
    struct Case {
        std::string values;
        std::string reason;
    } cases[] = {
        {"(id, s) VALUES (1, 40000)", "column s: an integer out of the domain's range"},
        {"(id, ui) VALUES (1, -1)", "column ui: an integer out of the domain's range"},
        {"(id, dt) VALUES (1, 'soon')", "column dt: a value that is no date or time"},
        {"(id, u) VALUES (1, 'not a uuid')", "column u: a value that is no UUID"},
        {"(id, f) VALUES (1, 'x')", "column f: a value that is no number"},
    };
    serve_computed({}, {"INSERT INTO t1 VALUES (1, 'one')"});
    uint64_t end = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        consolidated_exec("REPLACE INTO every " + c.values);
        end += 50;
        ASSERT_EQ(upload({}, end, ut_dt_stamp{}), 0);
        const Strings lines = download();
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(Strings(lines.begin() + 1, lines.begin() + 5),
                  Joined({{"table t1"}, t1_rows("1"), {"end", "table every"}}));
        EXPECT_EQ(lines[5].rfind("error -158 table every " + c.reason, 0), 0u) << lines[5];
    }
}

// The fault switches, each on a server of its own.
TEST_F(ComputedDownloadTest, FaultSwitches) {
    struct Case {
        Strings extra;
        Strings want;  // after the header, with T standing for the trailer's time
        bool header = true;
    } cases[] = {
        {{}, {"table t1", "upsert 1|'one'", "end", "table every", "end", "T", "end"}},
        {{"-download-fillers", "1"}, {"table t1", "upsert 1|'one'", "end", "table every", "end", "T", "end"}},
        {{"-download-error", "2"}, {"table t1", "upsert 1|'one'", "end", "table every", "error -196 syncserv: a server error on purpose"}},
        {{"-download-error", "1,-305,broken"}, {"table t1", "error -305 broken"}},
        {{"-download-error", "0,-1,at the header"}, {"error -1 at the header"}, false},
        {{"-download-times", "0"}, {"table t1", "upsert 1|'one'", "end", "table every", "end", "end"}},
        {{"-download-times", "2"}, {"table t1", "upsert 1|'one'", "end", "table every", "end", "T-1", "T", "end"}},
    };
    uint64_t plain_bytes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.empty() ? "none" : c.extra[0]);
        serve_computed(c.extra, {"INSERT INTO t1 VALUES (1, 'one')"});
        ASSERT_EQ(upload({}, 150, ut_dt_stamp{}), 0);
        uint64_t received = 0;
        const Strings lines = download(&received);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind(c.header ? "header 0.0" : "error", 0), 0u);
        const ut_dt_stamp t = trailer_time(lines);
        ut_dt_stamp before = t;
        ut_dt_stamp_add_seconds(&before, -1);
        Strings want;
        for (const std::string& w : c.want) {
            want.push_back(w == "T"     ? "trailer " + std::to_string(t.minute) + "." + std::to_string(t.microseconds)
                           : w == "T-1" ? "trailer " + std::to_string(before.minute) + "." +
                                              std::to_string(before.microseconds)
                                        : w);
        }
        EXPECT_EQ(Strings(lines.begin() + (c.header ? 1 : 0), lines.end()), want);
        if (c.extra.empty()) plain_bytes = received;
        // A filler before each of the 7 tags.
        if (!c.extra.empty() && c.extra[0] == "-download-fillers") {
            EXPECT_EQ(received, plain_bytes + 7 * 5);
        }
    }
}

}  // namespace computed_download_test

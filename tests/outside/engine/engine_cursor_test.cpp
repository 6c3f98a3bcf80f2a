// Cursors of the stand-in server, driven item by item by the independent
// wire peer over TCP against real fenro9 processes: the open reply and the
// rows that follow it in the forms the output descriptions ask (cut, not
// sent, past the end), close and close by name, put, positioned update and
// delete of the row the position notices make current, resume over a
// procedure's result sets, the query plan, describes, the cursor check,
// cursors closed by commit and by dropping their table, requests laid out
// wrongly, and the reply settings of the new operations.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"
#include "tests/support/wire_peer.h"

using wire::Bytes;
using wire::error_record;
using wire::ErrorRecord;
using wire::Item;
using wire::Numbered;
using wire::Read;
using wire::Reply;
using wire::StandInServer;

namespace {

Bytes le32(uint32_t v) { return Bytes{(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }
uint32_t u32_of(const Bytes& b) { return b.size() < 4 ? 0 : (uint32_t)b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24; }
Item int_value(int32_t v) { return wire::item(112, le32((uint32_t)v)); }
Item text_value(const std::string& s) { return wire::text_item(109, s); }

// A connected client of a server on a SQLite database with a table t of
// rows (k, "row k", k * 10) for k = 1..n.
class EngineCursors : public ::testing::Test {
protected:
    testing_util::TempDir dir;
    std::unique_ptr<StandInServer> server;
    std::unique_ptr<wire::Session> s;

    void start(const std::vector<std::string>& extra = {}, int rows = 4) {
        std::vector<std::string> args{"-n", "ec", "-zr-create", dir.file("ec.db")};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<StandInServer>(args);
        ASSERT_TRUE(server->started());
        s = std::make_unique<wire::Session>(wire::tcp_connect(server->port()));
        wire::AppConnect reply;
        ASSERT_EQ(s->handshake("", wire::AppConnect{}, &reply), Read::ok);
        const Reply r = ask(wire::connect_request("UID=DBA;PWD=sql"), 1);
        ASSERT_TRUE(r.records.empty());
        ask(wire::immediate_request("CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(10), score INT)"), 2);
        for (int k = 1; k <= rows; ++k)
            ask(wire::immediate_request("INSERT INTO t VALUES(" + std::to_string(k) + ", 'row " + std::to_string(k) +
                                        "', " + std::to_string(k * 10) + ")"),
                2);
        ask({wire::item(wire::kOpCommit)}, 0);
    }
    std::vector<Item> raw(const std::vector<Item>& request) {
        std::vector<Item> items;
        EXPECT_EQ(s->ask(request, &items), Read::ok);
        return items;
    }
    // One request; its reply decoded with `leading` items before the header.
    Reply ask(const std::vector<Item>& request, size_t leading) {
        Reply reply;
        std::string why;
        EXPECT_TRUE(wire::decode_reply(raw(request), leading, true, &reply, &why)) << why;
        return reply;
    }
    // Table `name`(id) holding 1..rows.
    void numbered_table(const std::string& name, int rows) {
        ASSERT_TRUE(ask(wire::immediate_request("CREATE TABLE " + name + "(id INTEGER)"), 2).records.empty());
        ASSERT_TRUE(ask(wire::immediate_request("INSERT INTO " + name +
                                                " WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                                "FROM n WHERE x < " +
                                                std::to_string(rows) + ") SELECT x FROM n"),
                        2)
                        .records.empty());
    }
    // One fetch request on `cursor` (values wanted): the rows decoded.
    std::vector<wire::ValueRow> fetch_rows(uint32_t cursor, int32_t offset, uint16_t rows, uint16_t flags) {
        Bytes f = le32(cursor);
        const Bytes at = le32(static_cast<uint32_t>(offset));
        f.insert(f.end(), at.begin(), at.end());
        f.insert(f.end(), {(uint8_t)rows, (uint8_t)(rows >> 8), (uint8_t)(flags | 0x10), 0});
        const std::vector<Item> items = raw({wire::item(35, f)});
        std::vector<wire::ValueRow> got;
        size_t n = 0;
        std::string why;
        EXPECT_TRUE(wire::decode_rows(items, &n, &got, &why)) << why;
        return got;
    }
    uint32_t prepare(const std::string& sql) {
        const Reply r = ask(wire::prepare_request(sql), 2);
        EXPECT_TRUE(r.records.empty());
        return r.leading.size() == 2 ? u32_of(r.leading[1].data) : 0;
    }
    // Opens a cursor on the statement of `sql`: its handle.
    uint32_t open(const std::string& sql, const std::string& name = "c", uint16_t options = 0) {
        wire::OpenRequest o;
        o.statement = prepare(sql);
        o.name = name;
        o.options = options;
        const Reply r = ask(wire::open_request(o), 1);
        EXPECT_TRUE(r.records.empty()) << (r.records.empty() ? 0 : r.records[0].code);
        return r.leading.size() == 1 ? u32_of(r.leading[0].data) : 0;
    }
    static uint64_t value_of(const Reply& r, uint8_t slot) {
        for (const Numbered& n : r.values)
            if (n.slot == slot) return n.value;
        return UINT64_MAX;
    }
    // A cursor's rows as the server sends them after `items` of a prefetch
    // part: the rows, then that part's header and values.
    void rows_then_tail(const std::vector<Item>& rest, std::vector<wire::ValueRow>* rows, Reply* tail) {
        size_t at = 0;
        std::string why;
        ASSERT_TRUE(wire::decode_rows(rest, &at, rows, &why)) << why;
        ASSERT_TRUE(wire::decode_reply(std::vector<Item>(rest.begin() + (ptrdiff_t)at, rest.end()), 0, true, tail, &why))
            << why;
    }
    // The rows of a fresh cursor on `sql`, all of its columns as texts.
    std::vector<std::string> names_of(const std::string& sql) {
        wire::OpenRequest o;
        o.statement = prepare(sql);
        o.describe = true;
        o.columns = {{0, wire::description('O', 50)}};
        o.prefetch_rows = 100;
        const Reply r = ask(wire::open_request(o), 1);
        std::vector<wire::ValueRow> rows;
        Reply tail;
        rows_then_tail(r.rest, &rows, &tail);
        std::vector<std::string> out;
        for (const auto& row : rows)
            if (!row.end_record) out.emplace_back(row.values[0].data.begin(), row.values[0].data.end());
        ask({wire::cursor_item(wire::kOpClose, r.leading.empty() ? 0 : u32_of(r.leading[0].data))}, 0);
        return out;
    }
};

TEST_F(EngineCursors, OpenRepliesWithTheHandleAndItsValues) {
    start();
    wire::OpenRequest o;
    o.statement = prepare("SELECT id, name FROM t WHERE score > ?");
    o.name = "first";
    o.options = 0x4001;
    o.values = {int_value(15)};
    const Reply r = ask(wire::open_request(o), 1);
    ASSERT_EQ(r.leading.size(), 1u);
    EXPECT_EQ(r.leading[0], wire::u32_item(wire::kCursorHandle, 1));
    EXPECT_TRUE(r.records.empty());
    // A forward-only result is read as needed: its row count is not known,
    // and the open read none of its rows yet.
    EXPECT_EQ(r.values, (std::vector<Numbered>{{1, 0}, {2, 0xFFFFFFFFu}, {3, 1}, {6, 2}, {16, 0x4001}, {17, 0}}));
    EXPECT_TRUE(r.rest.empty());
    EXPECT_TRUE(server->wait_for_log("c1 open cursor=1 statement=1 name=first options=0x4001 values=1 columns=2"));
    // A second cursor gets the next handle.
    EXPECT_EQ(open("SELECT 1", "second"), 2u);
}

// The rows of an open with first rows, in the forms the descriptions ask:
// an integer, a text cut to 3 bytes behind its full length, a column not
// sent; after the last row a row end with "row not found".
TEST_F(EngineCursors, FirstRowsFollowTheOpenReplyInTheFormsAsked) {
    start({}, 2);
    wire::OpenRequest o;
    o.statement = prepare("SELECT id, name, score FROM t ORDER BY id");
    o.name = "rows";
    o.describe = true;
    o.columns = {{0, wire::description('R')}, {1, wire::description('O', 3)}, {2, wire::item(wire::kNoDescription)}};
    o.prefetch_rows = 5;
    const Reply r = ask(wire::open_request(o), 1);
    EXPECT_TRUE(r.records.empty());
    std::vector<wire::ValueRow> rows;
    Reply tail;
    rows_then_tail(r.rest, &rows, &tail);
    ASSERT_EQ(rows.size(), 3u);
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(rows[k].values.size(), 2u);
        EXPECT_EQ(rows[k].values[0], int_value(k + 1));
        EXPECT_EQ(rows[k].values[1], text_value("row"));
        EXPECT_EQ(rows[k].full[1], 5u);
    }
    EXPECT_TRUE(rows[2].end_record);
    EXPECT_EQ(rows[2].code, 100);
    ASSERT_EQ(tail.records.size(), 1u);
    EXPECT_EQ(tail.records[0].code, 100);
    EXPECT_EQ(value_of(tail, 17), 0u);
    EXPECT_TRUE(server->wait_for_log("c1 prefetch cursor=1 rows=5 sent=2 purpose=5"));

    // Fewer rows asked than there are: no end, a 'B' header.
    o.prefetch_rows = 1;
    o.name = "one";
    const Reply one = ask(wire::open_request(o), 1);
    rows.clear();
    rows_then_tail(one.rest, &rows, &tail);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].end_record);
    EXPECT_TRUE(tail.records.empty());
}

TEST_F(EngineCursors, CloseAndCloseByName) {
    start();
    const uint32_t a = open("SELECT id FROM t", "a");
    const uint32_t b = open("SELECT name FROM t", "b");
    EXPECT_TRUE(ask({wire::cursor_item(wire::kOpClose, a)}, 0).records.empty());
    EXPECT_TRUE(server->wait_for_log("c1 close cursor=" + std::to_string(a)));
    const ErrorRecord gone = error_record(-180, "24501", "Cursor not open");
    EXPECT_EQ(ask({wire::cursor_item(wire::kOpClose, a)}, 0).records, std::vector<ErrorRecord>{gone});
    // Queued in front of another request; a name nobody has closes nothing.
    EXPECT_EQ(raw({wire::close_by_name("b"), wire::close_by_name("zz"), wire::item(wire::kOpPing)}),
              std::vector<Item>{wire::item(wire::kOpPing)});
    EXPECT_TRUE(server->wait_for_log("c1 close name=b cursor=" + std::to_string(b)));
    EXPECT_TRUE(server->wait_for_log("c1 close name=zz cursor=0"));
    const Reply check = ask(wire::check_request({b}), 0);
    EXPECT_EQ(value_of(check, 18), 0x10000u);
}

// The position notices move the client's current row: update and delete
// act on it by the rowid of t, and without one the server says -197.
TEST_F(EngineCursors, UpdateAndDeleteTheCurrentRow) {
    start();
    const uint32_t c = open("SELECT id, name FROM t ORDER BY id", "pos");
    const ErrorRecord no_row = error_record(-197, "24W02", "No current row of cursor");
    EXPECT_EQ(ask(wire::update_request(c, {wire::item(wire::kNoValue), text_value("new")}), 0).records,
              std::vector<ErrorRecord>{no_row});
    EXPECT_EQ(ask(wire::delete_request(c, {}), 0).records, std::vector<ErrorRecord>{no_row});

    // Row 2 current: its name changes; the id is left as it is (101).
    const Reply u = ask(wire::concat({{wire::position_notice(c, 2)},
                                wire::update_request(c, {wire::item(wire::kNoValue), text_value("two")})}),
                        0);
    EXPECT_TRUE(u.records.empty());
    EXPECT_EQ(value_of(u, 2), 1u);
    // Row 3 current, then deleted from the table named.
    const Reply d = ask(wire::concat({{wire::position_notice(c, 3)}, wire::delete_request(c, std::string("t"))}), 0);
    EXPECT_TRUE(d.records.empty());
    EXPECT_EQ(value_of(d, 2), 1u);
    EXPECT_EQ(names_of("SELECT name FROM t ORDER BY id"), (std::vector<std::string>{"row 1", "two", "row 4"}));
    // A table the cursor does not read.
    EXPECT_EQ(ask(wire::concat({{wire::position_notice(c, 1)}, wire::delete_request(c, std::string("other"))}), 0)
                  .records.at(0)
                  .code,
              -141);
}

TEST_F(EngineCursors, PutInsertsIntoTheCursorsTable) {
    start({}, 1);
    const uint32_t c = open("SELECT id, name, score FROM t", "ins");
    const std::vector<Item> descriptions{wire::description('R'), wire::description('O', 20),
                                         wire::item(wire::kNoDescription)};
    const Reply r = ask(wire::put_request(c, descriptions,
                                          {{int_value(5), text_value("five"), int_value(50)},
                                           {int_value(6), wire::item(wire::kNull), int_value(60)}}),
                        4);
    EXPECT_TRUE(r.records.empty());
    // The last row put comes back, in the forms the descriptions ask; a
    // variable not bound ('I') gets no value.
    EXPECT_EQ(r.leading, (std::vector<Item>{int_value(6), wire::item(wire::kNull), wire::item(wire::kRowEnd, {0}),
                                            wire::item(wire::kEndItem)}));
    EXPECT_EQ(value_of(r, 2), 2u);
    EXPECT_EQ(value_of(r, 23), 6u);
    EXPECT_EQ(names_of("SELECT id FROM t ORDER BY id"), (std::vector<std::string>{"1", "5", "6"}));
    // A cursor over an expression has no single table to put into.
    const uint32_t x = open("SELECT id + 1 FROM t", "x");
    EXPECT_EQ(ask(wire::put_request(x, {}, {{int_value(1)}}), 1).records.at(0).code, -300);
}

TEST_F(EngineCursors, ResumeWalksAProceduresResultSets) {
    start();
    const uint32_t c = open("SELECT id FROM t; DELETE FROM t WHERE id = 4; SELECT count(*), max(id) FROM t", "p");
    const Reply next = ask({wire::cursor_item(wire::kOpResume, c)}, 0);
    EXPECT_TRUE(next.records.empty());
    EXPECT_EQ(next.values, (std::vector<Numbered>{{6, 2}, {17, 0}}));
    const Reply end = ask({wire::cursor_item(wire::kOpResume, c)}, 0);
    EXPECT_EQ(end.records, std::vector<ErrorRecord>{error_record(105, "01W11", "Procedure ended without a result set")});
    EXPECT_EQ(end.values, (std::vector<Numbered>{{17, 0}}));
}

TEST_F(EngineCursors, ExplainAndDescribe) {
    start();
    const uint32_t c = open("SELECT name FROM t WHERE score > ?", "x");
    const std::vector<Item> plan = raw(wire::explain_request(c, wire::description('O', 100)));
    ASSERT_GE(plan.size(), 2u);
    EXPECT_EQ(plan[0].tag, 109);
    const std::string text(plan[0].data.begin(), plan[0].data.end());
    EXPECT_EQ(text.rfind("SCAN t", 0), 0u) << text;
    Reply tail;
    std::string why;
    ASSERT_TRUE(wire::decode_reply(std::vector<Item>(plan.begin() + 2, plan.end()), 0, true, &tail, &why)) << why;
    EXPECT_EQ(value_of(tail, 3), 1u);

    // The result's description, then the input's, each a part of its own.
    const std::vector<Item> d = raw(wire::describe_cursor_request(c, true, true));
    ASSERT_GE(d.size(), 3u);
    // The attribute word behind the length: the column may be NULL.
    Item described = wire::description('_', 10);
    described.data[4] = 0x01;
    EXPECT_EQ(d[0], described);
    EXPECT_EQ(d[1], wire::text_item(wire::kText, "name"));
    EXPECT_EQ(d[2], wire::item(wire::kEndItem));
    const std::vector<Item> unknown = raw(wire::describe_cursor_request(99, true, false));
    ASSERT_TRUE(wire::decode_reply(std::vector<Item>(unknown.begin() + 1, unknown.end()), 0, true, &tail, &why)) << why;
    EXPECT_EQ(tail.records.at(0).code, -180);
}

TEST_F(EngineCursors, CommitAndDroppedTablesCloseCursors) {
    start();
    const uint32_t with = open("SELECT id FROM t", "with", 0x0001);
    const uint32_t held = open("SELECT name FROM t", "held");
    ASSERT_EQ(ask(wire::immediate_request("CREATE TABLE u(x)"), 2).records.size(), 0u);
    const uint32_t on_u = open("SELECT x FROM u", "on_u");
    const Reply commit = ask({wire::item(wire::kOpCommit)}, 0);
    EXPECT_EQ(value_of(commit, 17), 0x10u);
    const Reply again = ask({wire::item(wire::kOpRollback)}, 0);
    EXPECT_EQ(value_of(again, 17), 0u);

    const Reply drop = ask(wire::immediate_request("DROP TABLE u"), 2);
    EXPECT_TRUE(drop.records.empty());
    EXPECT_EQ(value_of(drop, 17), 0x40u);
    EXPECT_TRUE(server->wait_for_log("c1 close cursor=" + std::to_string(on_u) + " by=definition"));
    // One reply per item 47: 'B' and its values, each closed by an end item.
    const std::vector<Item> items = raw(wire::check_request({with, held, on_u}));
    std::vector<uint64_t> open_flags;
    for (size_t at = 0; at < items.size();) {
        size_t end = at;
        while (end < items.size() && items[end++].tag != wire::kEndItem) {
        }
        Reply part;
        std::string why;
        ASSERT_TRUE(wire::decode_reply(std::vector<Item>(items.begin() + (ptrdiff_t)at, items.begin() + (ptrdiff_t)end), 0,
                                       true, &part, &why))
            << why;
        open_flags.push_back(value_of(part, 18));
        at = end;
    }
    EXPECT_EQ(open_flags, (std::vector<uint64_t>{0x10000, 0, 0x10000}));
}

// Requests of cursors laid out wrongly are answered with -300 and the
// reason, and the connection stays.
TEST_F(EngineCursors, MalformedRequestsAreRefused) {
    start();
    const uint32_t c = open("SELECT id FROM t", "m");
    struct Case {
        std::vector<Item> request;
        std::string why;
    } cases[] = {
        {{wire::item(wire::kOpOpen, Bytes(6))}, "operation item has 6 bytes"},
        {{wire::item(wire::kOpOpen, Bytes(8))}, "cursor name missing"},
        {{wire::item(wire::kOpOpen, Bytes(8)), wire::text_item(wire::kText, "n")}, "input values not closed"},
        {{wire::item(wire::kOpOpen, Bytes(8)), wire::text_item(wire::kText, "n"), wire::item(wire::kText)},
         "value expected in input values, tag 134 found"},
        {{wire::item(wire::kOpOpen, Bytes(8)), wire::text_item(wire::kText, std::string(129, 'n')), wire::item(0)},
         "cursor name has 129 bytes"},
        {{wire::item(wire::kOpOpen, Bytes(8)), wire::text_item(wire::kText, "n"), wire::item(0),
          wire::item(wire::kOutputHeader, Bytes(6)), wire::item(wire::kOutputColumn, Bytes(2)), wire::item('R', Bytes(6))},
         "column description has 6 bytes"},
        {{wire::item(wire::kOpOpen, Bytes(8)), wire::text_item(wire::kText, "n"), wire::item(0),
          wire::item(wire::kOpPrefetch, Bytes(15))},
         "prefetch has 15 bytes"},
        {{wire::cursor_item(wire::kOpClose, c), wire::item(0)}, "item of tag 0 after the request's end"},
        {{wire::item(wire::kOpResume, Bytes(5))}, "operation item has 5 bytes"},
        {{wire::cursor_item(wire::kOpDelete, c), wire::item(wire::kText)}, "second table missing"},
        {{wire::cursor_item(wire::kOpExplain, c), wire::item(200)}, "plan variable expected, tag 200 found"},
        {{wire::cursor_item(wire::kOpPut, c), wire::item(0), int_value(1)}, "rows not closed"},
        {{wire::cursor_item(wire::kOpUpdate, c), int_value(1), wire::item(wire::kRowEnd, {0}), int_value(1),
          wire::item(wire::kRowEnd, {0}), wire::item(0)},
         "2 rows of new values"},
        {{wire::cursor_item(wire::kOpCursorCheck, c), wire::item(wire::kOpCursorCheck, Bytes(3))},
         "cursor check has 3 bytes"},
        {{wire::item(wire::kOpDescribeCursorOutput, Bytes(6)),
          wire::item(wire::kOpDescribeCursorInput, Bytes{1, 0, 0, 0, 0, 0})},
         "describe items of two cursors"},
        {{wire::item(wire::kOpCloseByName, Bytes(200)), wire::item(wire::kOpPing)}, "queued item of tag 48 has 200 bytes"},
    };
    for (const Case& k : cases) {
        const Reply r = ask(k.request, 0);
        ASSERT_EQ(r.records.size(), 1u) << k.why;
        EXPECT_EQ(r.records[0], error_record(-300, "40000", "Request not understood: " + k.why, {k.why}));
    }
    EXPECT_TRUE(ask({wire::cursor_item(wire::kOpClose, c)}, 0).records.empty());
}

// The settings of the new operations: records over the server's decision
// (an open that fails opens nothing), values, a delay, the '@' end.
TEST_F(EngineCursors, ReplySettingsOfTheNewOperations) {
    start({"-zr-reply", "open.error=-131,42W04", "-zr-reply", "open.count=1", "-zr-reply", "resume.value=6:9",
           "-zr-reply", "execute.flags=0x40", "-zr-reply", "close.delay=300", "-zr-reply", "rollback.end=1"});
    wire::OpenRequest o;
    o.statement = prepare("SELECT id FROM t");
    o.name = "s";
    const Reply refused = ask(wire::open_request(o), 1);
    EXPECT_EQ(refused.leading[0], wire::u32_item(wire::kCursorHandle, 0));
    EXPECT_EQ(refused.records.at(0).code, -131);
    EXPECT_TRUE(server->wait_for_log("c1 open statement=" + std::to_string(o.statement) + " refused code=-131"));
    const Reply opened = ask(wire::open_request(o), 1);
    const uint32_t c = u32_of(opened.leading.at(0).data);
    EXPECT_EQ(c, 1u);
    EXPECT_EQ(ask({wire::cursor_item(wire::kOpResume, c)}, 0).values, (std::vector<Numbered>{{6, 9}, {17, 0}}));
    EXPECT_EQ(value_of(ask(wire::immediate_request("SELECT 1"), 2), 17), 0x40u);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(ask({wire::cursor_item(wire::kOpClose, c)}, 0).records.empty());
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
    const Reply cut = ask({wire::item(wire::kOpRollback)}, 0);
    EXPECT_TRUE(cut.final);
    EXPECT_EQ(cut.final_records.at(0).code, -308);
}

}  // namespace

// A forward-only cursor's rows in every form the kept values take, over
// far more rows than one batch of kept rows: NULLs, texts cut behind their
// full length beside texts sent whole, doubles as they are, an integer
// turned into text; the first rows with the open, the next ones by fetches
// that let go of the rows behind the client, up to the end. Every value
// is the row's own.
TEST_F(EngineCursors, RowsOfEveryFormAcrossManyRows) {
    constexpr int kRows = 1300;
    start({}, 0);
    ASSERT_TRUE(ask(wire::immediate_request("CREATE TABLE m(id INTEGER, name TEXT, score REAL)"), 2).records.empty());
    ASSERT_TRUE(ask(wire::immediate_request(
                        "INSERT INTO m WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                        std::to_string(kRows) +
                        ") SELECT x, CASE WHEN mod(x, 7) = 0 THEN NULL WHEN mod(x, 5) = 0 THEN 'a longer name ' || x "
                        "ELSE 'n' || x END, x * 0.5 FROM n"),
                    2)
                    .records.empty());
    auto name_of = [](int k) -> std::optional<std::string> {
        if (k % 7 == 0) return std::nullopt;
        if (k % 5 == 0) return "a longer name " + std::to_string(k);
        return "n" + std::to_string(k);
    };
    auto check = [&](const wire::ValueRow& row, int k) {
        SCOPED_TRACE("row " + std::to_string(k));
        ASSERT_FALSE(row.end_record);
        ASSERT_EQ(row.values.size(), 4u);
        EXPECT_EQ(row.values[0], int_value(k));
        const std::optional<std::string> name = name_of(k);
        if (!name) {
            EXPECT_EQ(row.values[1], wire::item(103));
        } else {
            EXPECT_EQ(row.values[1], text_value(name->substr(0, 8)));
            EXPECT_EQ(row.full[1], name->size());
        }
        const double score = k * 0.5;
        Bytes d(8);
        memcpy(d.data(), &score, 8);
        EXPECT_EQ(row.values[2], wire::item(111, d));
        EXPECT_EQ(row.values[3], text_value(std::to_string(k)));
    };
    wire::OpenRequest o;
    o.statement = prepare("SELECT id, name, score, id FROM m ORDER BY id");
    o.name = "many";
    o.options = 0x4000;
    o.describe = true;
    o.columns = {{0, wire::description('R')},
                 {1, wire::description('O', 8)},
                 {2, wire::description('Q')},
                 {3, wire::description('O', 20)}};
    o.prefetch_rows = 300;
    const Reply r = ask(wire::open_request(o), 1);
    ASSERT_EQ(r.leading.size(), 1u);
    const uint32_t cursor = u32_of(r.leading[0].data);
    std::vector<wire::ValueRow> rows;
    Reply tail;
    rows_then_tail(r.rest, &rows, &tail);
    ASSERT_EQ(rows.size(), 300u);
    for (int k = 1; k <= 300; ++k) check(rows[k - 1], k);

    // Fetches of 400 rows from after the prefetched ones; the last one runs
    // past the end.
    int next = 301;
    for (int32_t offset = 301; next <= kRows; offset = 1) {
        Bytes fetch = le32(cursor);
        const Bytes off = le32(static_cast<uint32_t>(offset));
        fetch.insert(fetch.end(), off.begin(), off.end());
        fetch.insert(fetch.end(), {0x90, 0x01, 0x10, 0x00});  // 400 rows, values wanted
        const std::vector<Item> items = raw({wire::item(35, fetch)});
        size_t at = 0;
        std::string why;
        rows.clear();
        ASSERT_TRUE(wire::decode_rows(items, &at, &rows, &why)) << why;
        for (const wire::ValueRow& row : rows) {
            if (row.end_record) {
                EXPECT_EQ(row.code, 100);
                EXPECT_EQ(next, kRows + 1);
                continue;
            }
            check(row, next++);
        }
        ASSERT_FALSE(rows.empty());
    }
    EXPECT_EQ(next, kRows + 1);
}

// A cursor that keeps every row it read (no type asked for) goes back to
// rows read long before, and a wide row (forty values) keeps each of its
// values apart: absolute fetches after the whole result was read.
TEST_F(EngineCursors, KeptRowsStayWhereTheyWereRead) {
    constexpr int kRows = 700;
    constexpr int kColumns = 40;
    start({}, 0);
    numbered_table("w", kRows);
    std::string select = "SELECT id";
    for (int c = 1; c < kColumns; ++c) select += ", id * 100 + " + std::to_string(c);
    wire::OpenRequest o;
    o.statement = prepare(select + " FROM w ORDER BY id");
    o.name = "wide";
    o.describe = true;
    for (uint16_t c = 0; c < kColumns; ++c) o.columns.push_back({c, wire::description('R')});
    const Reply r = ask(wire::open_request(o), 1);
    ASSERT_EQ(r.leading.size(), 1u);
    const uint32_t cursor = u32_of(r.leading[0].data);
    auto fetch = [&](int32_t row, uint16_t rows, uint16_t flags) { return fetch_rows(cursor, row, rows, flags); };
    auto check = [&](const wire::ValueRow& row, int k) {
        SCOPED_TRACE("row " + std::to_string(k));
        ASSERT_EQ(row.values.size(), (size_t)kColumns);
        EXPECT_EQ(row.values[0], int_value(k));
        for (int c = 1; c < kColumns; ++c) EXPECT_EQ(row.values[c], int_value(k * 100 + c));
    };
    // The whole result, read in one fetch, then rows from its start, its
    // middle and its end again.
    const std::vector<wire::ValueRow> all = fetch(1, kRows, 0x0001);
    ASSERT_EQ(all.size(), (size_t)kRows);
    for (int k = 1; k <= kRows; ++k) check(all[k - 1], k);
    for (int k : {5, 256, 257, 513, kRows}) {
        const std::vector<wire::ValueRow> one = fetch(k, 1, 0x0001);
        ASSERT_EQ(one.size(), 1u);
        check(one[0], k);
    }
}

// A plain cursor over rows of three columns, a value of 70,000 bytes (more
// than a block of the value store) every 500 rows, read forward, then
// fetched back across the kept rows' chunk edges, relative and absolute,
// from the end, and past it.
TEST_F(EngineCursors, KeptRowsComeBackAcrossChunksAndLongValues) {
    constexpr int kRows = 2600;
    constexpr size_t kLong = 70000;
    start({}, 0);
    ASSERT_TRUE(ask(wire::immediate_request("CREATE TABLE g(id INTEGER, k INTEGER, name TEXT)"), 2).records.empty());
    ASSERT_TRUE(ask(wire::immediate_request(
                        "INSERT INTO g WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                        std::to_string(kRows) +
                        ") SELECT x, mod(x, 7), CASE WHEN mod(x, 500) = 0 THEN hex(zeroblob(" + std::to_string(kLong / 2) +
                        ")) || x WHEN mod(x, 11) = 0 THEN NULL ELSE 'n' || x END FROM n"),
                    2)
                    .records.empty());
    wire::OpenRequest o;
    o.statement = prepare("SELECT id, k, name FROM g ORDER BY id");
    o.name = "g";
    const Reply r = ask(wire::open_request(o), 1);
    ASSERT_EQ(r.leading.size(), 1u);
    const uint32_t cursor = u32_of(r.leading[0].data);
    // TEXT goes as a long text unless the client asks otherwise.
    auto long_text = [](const std::string& t) { return wire::text_item(114, t); };
    auto check = [&](const wire::ValueRow& row, int k) {
        SCOPED_TRACE("row " + std::to_string(k));
        ASSERT_FALSE(row.end_record);
        ASSERT_EQ(row.values.size(), 3u);
        EXPECT_EQ(row.values[0], int_value(k));
        EXPECT_EQ(row.values[1], int_value(k % 7));
        if (k % 500 == 0) {
            EXPECT_EQ(row.values[2], long_text(std::string(kLong, '0') + std::to_string(k)));
        } else if (k % 11 == 0) {
            EXPECT_EQ(row.values[2], wire::item(103));
        } else {
            EXPECT_EQ(row.values[2], long_text("n" + std::to_string(k)));
        }
    };
    auto fetch = [&](int32_t offset, uint16_t rows, uint16_t flags) { return fetch_rows(cursor, offset, rows, flags); };
    // Forward to the end in fetches of 700 rows, the last one past it.
    int next = 1;
    for (int round = 0; next <= kRows && round < 10; ++round)
        for (const wire::ValueRow& row : fetch(1, 700, 0)) {
            if (row.end_record) {
                EXPECT_EQ(row.code, 100);
                break;
            }
            check(row, next++);
        }
    EXPECT_EQ(next, kRows + 1);
    // Back, absolute: each side of the chunks' edges, the long values.
    for (int k : {1, 256, 257, 1023, 1024, 1025, 2048, 2049, 500, 1500, kRows, 2}) {
        const std::vector<wire::ValueRow> one = fetch(k, 1, 0x0001);
        ASSERT_EQ(one.size(), 1u);
        check(one[0], k);
    }
    // Relative from 1025: back over the edge, three rows from 1023.
    ASSERT_EQ(fetch(1025, 1, 0x0001).size(), 1u);
    std::vector<wire::ValueRow> three = fetch(-2, 3, 0);
    ASSERT_EQ(three.size(), 3u);
    for (int i = 0; i < 3; ++i) check(three[i], 1023 + i);
    // From the end; past it; and back from there.
    std::vector<wire::ValueRow> last = fetch(-1, 1, 0x0001);
    ASSERT_EQ(last.size(), 1u);
    check(last[0], kRows);
    std::vector<wire::ValueRow> first = fetch(-kRows, 1, 0x0001);
    ASSERT_EQ(first.size(), 1u);
    check(first[0], 1);
    for (int32_t beyond : {kRows + 1, kRows + 50}) {
        const std::vector<wire::ValueRow> none = fetch(beyond, 1, 0x0001);
        ASSERT_EQ(none.size(), 1u);
        EXPECT_TRUE(none[0].end_record);
        EXPECT_EQ(none[0].code, 100);
    }
    last = fetch(-1, 1, 0);
    ASSERT_EQ(last.size(), 1u);
    check(last[0], kRows);
    const std::vector<wire::ValueRow> before = fetch(-kRows - 1, 1, 0x0001);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_TRUE(before[0].end_record);
}

// Memory a closed cursor let go of serves the next ones: a narrow result
// after a wide one on the same connection, thirty cursors open at once
// (plain and forward-only), their fetches interleaved, each back to its
// first row at the end.
TEST_F(EngineCursors, CursorsAfterAWideResultAndManyAtOnce) {
    constexpr int kRows = 1500;
    constexpr int kColumns = 40;
    constexpr int kCursors = 30;
    start({}, 0);
    numbered_table("w", kRows);
    auto open_on = [&](const std::string& sql, const std::string& name, uint16_t options, int columns,
                       uint8_t form) {
        wire::OpenRequest o;
        o.statement = prepare(sql);
        o.name = name;
        o.options = options;
        o.describe = true;
        for (uint16_t c = 0; c < columns; ++c) o.columns.push_back({c, wire::description(form, 30)});
        const Reply r = ask(wire::open_request(o), 1);
        EXPECT_EQ(r.leading.size(), 1u);
        return r.leading.size() == 1 ? u32_of(r.leading[0].data) : 0;
    };
    // The wide result, read whole and closed.
    std::string select = "SELECT id";
    for (int c = 1; c < kColumns; ++c) select += ", 'w' || (id * 100 + " + std::to_string(c) + ")";
    const uint32_t wide = open_on(select + " FROM w ORDER BY id", "wide", 0, kColumns, 'O');
    EXPECT_EQ(fetch_rows(wide, 1, kRows, 0x0001).size(), (size_t)kRows);
    ask({wire::cursor_item(wire::kOpClose, wide)}, 0);

    // Cursor i reads the rows whose id is i modulo the cursors: every third
    // one forward-only.
    std::vector<uint32_t> handles;
    for (int i = 0; i < kCursors; ++i)
        handles.push_back(open_on("SELECT id, id * 3 FROM w WHERE mod(id, " + std::to_string(kCursors) + ") = " +
                                      std::to_string(i) + " ORDER BY id",
                                  "m" + std::to_string(i), i % 3 == 0 ? 0x4000 : 0, 2, 'R'));
    std::vector<int> next(kCursors, 0);
    for (bool more = true; more;) {
        more = false;
        for (int i = 0; i < kCursors; ++i) {
            for (const wire::ValueRow& row : fetch_rows(handles[i], 1, 7, 0)) {
                if (row.end_record) break;
                const int id = (next[i]++) * kCursors + i + (i == 0 ? kCursors : 0);
                ASSERT_EQ(row.values.size(), 2u);
                EXPECT_EQ(row.values[0], int_value(id)) << "cursor " << i;
                EXPECT_EQ(row.values[1], int_value(id * 3)) << "cursor " << i;
                more = true;
            }
        }
    }
    for (int i = 0; i < kCursors; ++i) {
        EXPECT_EQ(next[i], kRows / kCursors) << "cursor " << i;
        if (i % 3 == 0) continue;  // forward-only: no way back
        const std::vector<wire::ValueRow> first = fetch_rows(handles[i], 1, 1, 0x0001);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].values[0], int_value(i == 0 ? kCursors : i)) << "cursor " << i;
    }
}

// The stand-in server uses the freedom the protocol leaves a server, spoken
// to item by item by the independent wire peer over TCP against real fenro9
// processes: rows another connection deleted under a keyset-driven cursor
// are row errors at their places in a fetch's own list and in a prefetch's,
// the lists going on past them; reply value 1 counts the server's own work,
// not the rows it sent; a procedure's result sets each come whole after
// resume; and with ZRV_STANDIN_SEED the server draws what it may choose
// (prefetch replies shorter than asked, packets cut at varied places,
// value 1, changed rows as row errors), the same for the same seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/damaging_proxy.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"
#include "tests/support/wire_peer.h"

using wire::Bytes;
using wire::Item;
using wire::Numbered;
using wire::Read;
using wire::Reply;
using wire::StandInServer;
using wire::ValueRow;

namespace {

constexpr uint8_t kOpFetch = 35;
constexpr uint16_t kAbsolute = 0x0001;
constexpr uint16_t kKeyset = 0x0080;
constexpr int32_t kRowGone = -197;
constexpr int32_t kNotFound = 100;

Bytes le32(uint32_t v) { return Bytes{(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }
uint32_t u32_of(const Bytes& b) { return b.size() < 4 ? 0 : (uint32_t)b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24; }
Item int_value(int32_t v) { return wire::item(112, le32((uint32_t)v)); }

Item fetch_item(uint32_t cursor, int32_t offset, uint16_t rows, uint16_t flags) {
    Bytes f = le32(cursor);
    const Bytes at = le32(static_cast<uint32_t>(offset));
    f.insert(f.end(), at.begin(), at.end());
    f.insert(f.end(), {(uint8_t)rows, (uint8_t)(rows >> 8), (uint8_t)(flags | 0x10), 0});
    return wire::item(kOpFetch, f);
}

// A prefetch of `rows` rows going on from the last row sent (purpose 1).
Item prefetch_item(uint32_t cursor, uint16_t rows) {
    Bytes p = le32(cursor);
    const Bytes spare = le32(65536);
    p.insert(p.end(), spare.begin(), spare.end());
    p.insert(p.end(), {0xFF, 0xFF, (uint8_t)rows, (uint8_t)(rows >> 8), 1, 0, 0, 0});
    return wire::item(wire::kOpPrefetch, p);
}

// One part of a reply: its row list, then its header and numbered values.
struct Part {
    std::vector<ValueRow> rows;
    Reply tail;
};

uint64_t value_of(const Reply& r, uint8_t slot) {
    for (const Numbered& n : r.values)
        if (n.slot == slot) return n.value;
    return UINT64_MAX;
}

size_t with_values(const std::vector<ValueRow>& rows) {
    return static_cast<size_t>(std::count_if(rows.begin(), rows.end(), [](const ValueRow& r) { return !r.end_record; }));
}

// A server on a fresh database whose table t holds (k, 'row k') for
// k = 1..rows, and connections to it.
class FreeChoices : public ::testing::Test {
protected:
    testing_util::TempDir dir;
    std::string seed_text;
    int started = 0;
    std::unique_ptr<StandInServer> server;

    // `seed` 0: no seed, whatever the test process has.
    void start(uint64_t seed, int rows, const std::string& name_column = "'row ' || x") {
        StandInServer::Options o;
        seed_text = std::to_string(seed);
        o.environment = {{"ZRV_STANDIN_SEED", seed != 0 ? seed_text.c_str() : nullptr}};
        // A fresh database each time.
        server = std::make_unique<StandInServer>(
            std::vector<std::string>{"-n", "fc", "-zr-create", dir.file("fc" + std::to_string(++started) + ".db")}, o);
        ASSERT_TRUE(server->started());
        auto s = connect();
        ASSERT_TRUE(ask(*s, wire::immediate_request("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)"), 2)
                        .records.empty());
        ASSERT_TRUE(ask(*s, wire::immediate_request(
                                "INSERT INTO t WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
                                "WHERE x < " + std::to_string(rows) + ") SELECT x, " + name_column + " FROM n"),
                        2)
                        .records.empty());
        ask(*s, {wire::item(wire::kOpCommit)}, 0);
    }
    // A client of the server, or of whatever listens on `port`.
    std::unique_ptr<wire::Session> connect(uint16_t port = 0) {
        auto s = std::make_unique<wire::Session>(wire::tcp_connect(port != 0 ? port : server->port()));
        wire::AppConnect reply;
        EXPECT_EQ(s->handshake("", wire::AppConnect{}, &reply), Read::ok);
        EXPECT_TRUE(ask(*s, wire::connect_request("UID=DBA;PWD=sql"), 1).records.empty());
        return s;
    }
    static std::vector<Item> raw(wire::Session& s, const std::vector<Item>& request,
                                 std::vector<wire::Packet>* packets = nullptr) {
        std::vector<Item> items;
        std::string why;
        EXPECT_TRUE(s.send_message(request));
        EXPECT_EQ(s.read_message(&items, 10000, packets, &why), Read::ok) << why;
        return items;
    }
    static Reply ask(wire::Session& s, const std::vector<Item>& request, size_t leading) {
        Reply reply;
        std::string why;
        EXPECT_TRUE(wire::decode_reply(raw(s, request), leading, true, &reply, &why)) << why;
        return reply;
    }
    // The parts of a reply made of row lists, each with its tail.
    static std::vector<Part> parts(const std::vector<Item>& items) {
        std::vector<Part> out;
        std::vector<Item> rest = items;
        while (!rest.empty()) {
            Part p;
            size_t at = 0;
            std::string why;
            EXPECT_TRUE(wire::decode_rows(rest, &at, &p.rows, &why)) << why;
            EXPECT_TRUE(wire::decode_reply(std::vector<Item>(rest.begin() + (ptrdiff_t)at, rest.end()), 0, true,
                                           &p.tail, &why))
                << why;
            rest = p.tail.rest;
            out.push_back(std::move(p));
            if (!testing::Test::HasNonfatalFailure()) continue;
            break;
        }
        return out;
    }
    static uint32_t open(wire::Session& s, const std::string& sql, uint16_t options, Reply* reply = nullptr) {
        const Reply p = ask(s, wire::prepare_request(sql), 2);
        EXPECT_TRUE(p.records.empty());
        wire::OpenRequest o;
        o.statement = p.leading.size() == 2 ? u32_of(p.leading[1].data) : 0;
        o.options = options;
        const Reply r = ask(s, wire::open_request(o), 1);
        EXPECT_TRUE(r.records.empty()) << (r.records.empty() ? 0 : r.records[0].code);
        if (reply != nullptr) *reply = r;
        return r.leading.size() == 1 ? u32_of(r.leading[0].data) : 0;
    }
};

// Row `k` of t as the server sends it: its id first.
void expect_row(const ValueRow& row, int k, const std::set<int>& gone, const std::string& where) {
    SCOPED_TRACE(where + ", row " + std::to_string(k));
    if (gone.count(k) != 0) {
        EXPECT_TRUE(row.end_record);
        EXPECT_EQ(row.code, kRowGone);
        EXPECT_TRUE(row.values.empty());
        return;
    }
    ASSERT_FALSE(row.end_record) << row.code;
    ASSERT_FALSE(row.values.empty());
    EXPECT_EQ(row.values[0], int_value(k));
}

// Rows another connection deleted after a keyset-driven cursor's open are
// row errors (-197) at their places, and every list goes on past them: a
// fetch's own (rowsets of 10 at rows 1, 11, 21, 31) and a prefetch's
// (rows 2..20 behind a fetch of row 1, then 21..40 alone), whether the
// deleted rows are one, adjacent, scattered, every other one, a whole
// rowset or the edges of each list. Value 1 counts the rows the server
// read (each row is read again from its table), never only those sent.
TEST_F(FreeChoices, KeysetRowsDeletedAfterTheOpenAreRowErrorsAtTheirPlaces) {
    const struct {
        const char* name;
        std::set<int> gone;
    } cases[] = {
        {"one", {3}},
        {"two apart", {3, 5}},
        {"two apart later", {12, 14}},
        {"adjacent", {12, 13}},
        {"adjacent and one more", {12, 13, 17}},
        {"a whole rowset", {21, 22, 23, 24, 25, 26, 27, 28, 29, 30}},
        {"the edges of each fetch", {1, 10, 11, 20, 21, 30, 31, 40}},
        {"the edges of each prefetch", {2, 20, 21, 40}},
        {"every other row", {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40}},
    };
    start(0, 40);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh table t of 40 rows each time.
        auto s = connect();
        auto other = connect();
        ASSERT_TRUE(ask(*other, wire::immediate_request("DELETE FROM t"), 2).records.empty());
        ASSERT_TRUE(ask(*other, wire::immediate_request(
                                    "INSERT INTO t WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
                                    "WHERE x < 40) SELECT x, 'row ' || x FROM n"),
                        2)
                        .records.empty());
        ask(*other, {wire::item(wire::kOpCommit)}, 0);
        const uint32_t fetched = open(*s, "SELECT id, name FROM t ORDER BY id", kKeyset);
        const uint32_t prefetched = open(*s, "SELECT id, name FROM t ORDER BY id", kKeyset);
        std::string list;
        for (int k : c.gone) list += (list.empty() ? "" : ", ") + std::to_string(k);
        ASSERT_TRUE(ask(*other, wire::immediate_request("DELETE FROM t WHERE id IN (" + list + ")"), 2).records.empty());
        ask(*other, {wire::item(wire::kOpCommit)}, 0);

        for (int first : {1, 11, 21, 31}) {
            const std::vector<Part> p = parts(raw(*s, {fetch_item(fetched, first, 10, kAbsolute)}));
            ASSERT_EQ(p.size(), 1u);
            ASSERT_EQ(p[0].rows.size(), 10u) << "rows from " << first;
            for (int i = 0; i < 10; ++i) expect_row(p[0].rows[i], first + i, c.gone, "fetch");
            EXPECT_TRUE(p[0].tail.records.empty());
            EXPECT_NE(value_of(p[0].tail, 1), with_values(p[0].rows)) << "value 1 of the fetch from " << first;
        }

        const std::vector<Part> first = parts(raw(*s, {fetch_item(prefetched, 1, 1, kAbsolute), prefetch_item(prefetched, 19)}));
        ASSERT_EQ(first.size(), 2u);
        ASSERT_EQ(first[0].rows.size(), 1u);
        expect_row(first[0].rows[0], 1, c.gone, "fetch of row 1");
        ASSERT_EQ(first[1].rows.size(), 19u);
        for (int i = 0; i < 19; ++i) expect_row(first[1].rows[i], 2 + i, c.gone, "first prefetch");
        EXPECT_TRUE(first[1].tail.records.empty());
        const std::vector<Part> second = parts(raw(*s, {prefetch_item(prefetched, 20)}));
        ASSERT_EQ(second.size(), 1u);
        ASSERT_EQ(second[0].rows.size(), 20u);
        for (int i = 0; i < 20; ++i) expect_row(second[0].rows[i], 21 + i, c.gone, "second prefetch");
        EXPECT_TRUE(second[0].tail.records.empty());
        EXPECT_NE(value_of(second[0].tail, 1), with_values(second[0].rows));
        if (HasFatalFailure()) return;
    }
}

// Value 1 counts the server's own work: the rows it read for the request,
// passed-over rows included, not the rows it sent. A fetch that moves five
// rows on and sends ten, on a result read as needed, reads more than ten;
// an execute that changes two rows of forty by a full scan reads all forty;
// the row count of a change stays in value 2.
TEST_F(FreeChoices, ValueOneCountsTheServersWorkNotTheRowsSent) {
    start(0, 40);
    auto s = connect();
    const uint32_t c = open(*s, "SELECT id, name FROM t", 0);
    const std::vector<Part> p = parts(raw(*s, {fetch_item(c, 5, 10, 0)}));
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(with_values(p[0].rows), 10u);
    EXPECT_EQ(p[0].rows[0].values[0], int_value(5));
    EXPECT_GT(value_of(p[0].tail, 1), 10u);

    const Reply update = ask(*s, wire::immediate_request("UPDATE t SET name = 'x' WHERE name IN ('row 3', 'row 4')"), 2);
    ASSERT_TRUE(update.records.empty());
    EXPECT_EQ(value_of(update, 2), 2u);
    EXPECT_GE(value_of(update, 1), 40u);
}

// A statement of three SELECTs is a procedure of three result sets of 1500
// rows each: every set comes whole after resume, whatever the cursor's
// type, and a resume past the last says 105.
TEST_F(FreeChoices, EachResultSetComesWholeAfterResume) {
    constexpr int kRows = 1500;
    start(0, kRows);
    auto s = connect();
    const struct {
        const char* type;
        uint16_t options;
    } types[] = {{"as needed", 0}, {"forward-only", 0x4000}, {"static", 0x0400}, {"keyset", kKeyset}};
    for (const auto& type : types) {
        SCOPED_TRACE(type.type);
        const uint32_t c = open(*s,
                                "SELECT id FROM t ORDER BY id; SELECT id + 100000 FROM t ORDER BY id; "
                                "SELECT id + 200000 FROM t ORDER BY id",
                                type.options);
        for (int set = 0; set < 3; ++set) {
            SCOPED_TRACE("result set " + std::to_string(set + 1));
            if (set != 0) {
                const Reply resumed = ask(*s, {wire::cursor_item(wire::kOpResume, c)}, 0);
                ASSERT_TRUE(resumed.records.empty());
                EXPECT_EQ(value_of(resumed, 6), 1u);
            }
            int next = 1;
            for (bool more = true; more;) {
                const std::vector<Part> p = parts(raw(*s, {fetch_item(c, 1, 400, 0)}));
                ASSERT_EQ(p.size(), 1u);
                for (const ValueRow& row : p[0].rows) {
                    if (row.end_record) {
                        EXPECT_EQ(row.code, kNotFound);
                        more = false;
                        break;
                    }
                    ASSERT_EQ(row.values.size(), 1u);
                    ASSERT_EQ(row.values[0], int_value(set * 100000 + next)) << "row " << next;
                    ++next;
                }
            }
            EXPECT_EQ(next, kRows + 1);
        }
        const Reply end = ask(*s, {wire::cursor_item(wire::kOpResume, c)}, 0);
        ASSERT_EQ(end.records.size(), 1u);
        EXPECT_EQ(end.records[0].code, 105);
        ask(*s, {wire::cursor_item(wire::kOpClose, c)}, 0);
    }
}

// What a run of prefetches and fetches came to, for one seed.
struct Drawn {
    std::vector<size_t> prefetched;      // rows each prefetch reply held (100 asked)
    std::vector<uint64_t> value1;        // value 1 of each of them
    std::set<size_t> payload_sizes;      // of packets that do not end a message
    size_t packets = 0;
    size_t continued_long = 0;           // packets that begin inside a long item
    std::map<int, int32_t> changed;      // keyset rows changed by another connection: their codes
};

// With a seed the server draws what the protocol leaves it: prefetch
// replies hold fewer rows than asked now and then (their lists end with the
// end item, no "row not found", and the next prefetch goes on from the
// row after them, so every row comes once, in order), value 1 takes values
// other than the rows sent, replies are cut into packets of varied sizes
// within the agreed size (long items split across them), and rows another
// connection changed under a keyset-driven cursor may go as row errors,
// the same each time they are sent. Without one the server keeps its own
// fixed choices; the same seed draws the same again.
TEST_F(FreeChoices, ASeedDrawsWhatTheProtocolLeavesTheServer) {
    constexpr int kRows = 1200;
    constexpr uint16_t kAsked = 100;
    auto run = [&](uint64_t seed, Drawn* d) {
        // Every 50th name is long: 600 bytes go as a long item.
        start(seed, kRows, "CASE WHEN mod(x, 50) = 0 THEN 'row ' || x || hex(zeroblob(300)) ELSE 'row ' || x END");
        auto s = connect();
        const uint32_t c = open(*s, "SELECT id, name FROM t ORDER BY id", 0);
        int next = 1;
        for (int round = 0; next <= kRows && round < 400; ++round) {
            std::vector<wire::Packet> packets;
            const std::vector<Part> p = parts(raw(*s, {prefetch_item(c, kAsked)}, &packets));
            ASSERT_EQ(p.size(), 1u);
            size_t held = 0;
            bool ended = false;
            for (const ValueRow& row : p[0].rows) {
                if (row.end_record) {
                    ASSERT_EQ(row.code, kNotFound);
                    ended = true;
                    break;
                }
                ASSERT_EQ(row.values.at(0), int_value(next)) << "seed " << seed;
                ++next;
                ++held;
            }
            // A reply short of the rows asked without reaching the end says
            // nothing about the end: the client asks again.
            if (!ended) EXPECT_TRUE(p[0].tail.records.empty());
            else ASSERT_EQ(p[0].tail.records.at(0).code, kNotFound);
            if (!ended) {
                d->prefetched.push_back(held);
                d->value1.push_back(value_of(p[0].tail, 1));
            }
            for (size_t i = 0; i < packets.size(); ++i) {
                ++d->packets;
                EXPECT_LE(packets[i].payload.size(), 1460u - 9u);
                if ((packets[i].flags & wire::kEnd) == 0) d->payload_sizes.insert(packets[i].payload.size());
                std::vector<wire::RawItem> items;
                ASSERT_TRUE(wire::split_items(packets[i].payload, &items));
                if (!items.empty() && items[0].tag >= 0xC0 && items[0].tag <= 0xC2) ++d->continued_long;
            }
            if (ended) break;
        }
        EXPECT_EQ(next, kRows + 1) << "seed " << seed;
        // Its read of the database ends with it.
        ask(*s, {wire::cursor_item(wire::kOpClose, c)}, 0);

        // Rows 1..20 of a keyset-driven cursor changed by another connection.
        const uint32_t k = open(*s, "SELECT id, name FROM t WHERE id <= 20 ORDER BY id", kKeyset);
        auto other = connect();
        const Reply changed = ask(*other, wire::immediate_request("UPDATE t SET name = 'changed' WHERE id <= 20"), 2);
        ASSERT_TRUE(changed.records.empty()) << changed.records[0];
        ask(*other, {wire::item(wire::kOpCommit)}, 0);
        for (int pass = 0; pass < 2; ++pass)
            for (int row = 1; row <= 20; ++row) {
                const std::vector<Part> p = parts(raw(*s, {fetch_item(k, row, 1, kAbsolute)}));
                ASSERT_EQ(p.size(), 1u);
                ASSERT_EQ(p[0].rows.size(), 1u);
                const ValueRow& r = p[0].rows[0];
                ASSERT_TRUE(r.end_record) << "row " << row;
                // A changed row goes with its new values and 104, or alone as a row error.
                if (r.code == 104) {
                    EXPECT_EQ(r.values.at(0), int_value(row));
                } else {
                    EXPECT_EQ(r.code, kRowGone);
                    EXPECT_TRUE(r.values.empty());
                }
                if (pass == 0) {
                    d->changed[row] = r.code;
                } else {
                    EXPECT_EQ(d->changed[row], r.code) << "row " << row << " sent again";
                }
            }
        server.reset();
    };

    Drawn plain;
    run(0, &plain);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(std::all_of(plain.prefetched.begin(), plain.prefetched.end(), [](size_t n) { return n == kAsked; }));
    for (const auto& [row, code] : plain.changed) EXPECT_EQ(code, 104) << "row " << row;

    Drawn seeded;
    run(7919, &seeded);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(std::any_of(seeded.prefetched.begin(), seeded.prefetched.end(),
                            [](size_t n) { return n > 0 && n < kAsked; }));
    // Value 1 says nothing a client can count on: none, or far more than any reply holds.
    EXPECT_TRUE(std::any_of(seeded.value1.begin(), seeded.value1.end(), [](uint64_t v) { return v == 0 || v > kRows; }));
    // Packets of many sizes, small ones among them, and long items cut
    // between packets.
    EXPECT_GT(seeded.payload_sizes.size(), 10u);
    EXPECT_LT(*seeded.payload_sizes.begin(), 200u);
    EXPECT_GT(seeded.continued_long, 0u);
    std::set<int32_t> codes;
    for (const auto& [row, code] : seeded.changed) codes.insert(code);
    EXPECT_EQ(codes, (std::set<int32_t>{104, kRowGone}));

    // The same seed, the same draws.
    Drawn again;
    run(7919, &again);
    EXPECT_EQ(again.prefetched, seeded.prefetched);
    EXPECT_EQ(again.value1, seeded.value1);
    EXPECT_EQ(again.payload_sizes, seeded.payload_sizes);
    EXPECT_EQ(again.changed, seeded.changed);
}

// The damaging proxy finds the row it is to damage whatever packets the
// server cuts a reply into (long items split across them included), and
// the client gets every other row as the server sent it: the first and the
// last row of the first prefetched list lose a value, under two seeds.
TEST_F(FreeChoices, TheDamagingProxyFindsItsRowInRepliesCutAnywhere) {
    using wire::DamagingProxy;
    constexpr int kRows = 300;
    for (uint64_t seed : {11u, 7919u})
        for (DamagingProxy::RowAt at : {DamagingProxy::RowAt::first, DamagingProxy::RowAt::last}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + (at == DamagingProxy::RowAt::first ? " first" : " last"));
            start(seed, kRows, "CASE WHEN mod(x, 7) = 0 THEN 'row ' || x || hex(zeroblob(200)) ELSE 'row ' || x END");
            DamagingProxy proxy(server->port(), DamagingProxy::RowTarget{DamagingProxy::RowDamage::missing_value, at});
            auto s = connect(proxy.port());
            const uint32_t c = open(*s, "SELECT id, name FROM t ORDER BY id", 0);
            int next = 1;
            std::vector<int> short_rows;
            for (int round = 0; next <= kRows && round < 200; ++round) {
                const std::vector<Part> p = parts(raw(*s, {prefetch_item(c, 40)}));
                ASSERT_EQ(p.size(), 1u);
                const size_t held = with_values(p[0].rows);
                for (size_t i = 0; i < held; ++i, ++next) {
                    const ValueRow& row = p[0].rows[i];
                    // The damaged row lost its first value: its name is all that is left.
                    if (row.values.size() == 1) {
                        short_rows.push_back(next);
                        EXPECT_EQ(proxy.damaged_row(), next);
                        EXPECT_TRUE(held != 0 && (at == DamagingProxy::RowAt::first ? i == 0 : i + 1 == held));
                        continue;
                    }
                    ASSERT_EQ(row.values.size(), 2u) << "row " << next;
                    EXPECT_EQ(row.values[0], int_value(next));
                }
                if (held < p[0].rows.size()) break;  // "row not found"
            }
            EXPECT_EQ(next, kRows + 1);
            EXPECT_EQ(short_rows.size(), 1u);
            EXPECT_EQ(proxy.damaged(), 1);
            s.reset();
            server.reset();
            if (HasFatalFailure()) return;
        }
}

// The server names its seed in the item log, and what it drew, so a run
// that failed under a seed can be repeated; a seed that is no nonzero
// integer keeps the server from starting.
TEST_F(FreeChoices, TheSeedAndTheDrawsAreLogged) {
    start(31337, 30);
    auto s = connect();
    const uint32_t c = open(*s, "SELECT id, name FROM t ORDER BY id", 0);
    for (int i = 0; i < 5; ++i) (void)raw(*s, {prefetch_item(c, 10)});
    EXPECT_TRUE(server->wait_for_log("server seed=31337"));
    EXPECT_TRUE(server->wait_for_log("choice value1 op=prefetch"));
    EXPECT_TRUE(server->wait_for_log("choice cut packets="));
    server.reset();

    for (const char* bad : {"0", "seven", "12x"}) {
        StandInServer::Options o;
        o.environment = {{"ZRV_STANDIN_SEED", bad}};
        StandInServer refused({"-n", "fc2", "-zr-create", dir.file("fc2.db")}, o);
        EXPECT_EQ(refused.start_status(), 255) << bad;
    }
}

}  // namespace

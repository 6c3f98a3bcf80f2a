// What the stand-in server answers beyond SQLite, through real fenro9
// processes and the independent wire peer: the fixed information queries
// (its version, its name, the connection's database name) in any case and
// spacing, a column of a declared type it does not map described with that
// type's name as its user type, and the position of a syntax error in
// value slot 4 of a failed prepare or execute immediate.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"
#include "tests/support/wire_peer.h"

using wire::Bytes;
using wire::Item;
using wire::Read;
using wire::StandInServer;

namespace {

constexpr uint8_t kPrepare = 22;
constexpr uint8_t kPrepareTail = 136;
constexpr uint8_t kExecute = 24;
constexpr uint8_t kExecuteImmediate = 25;
constexpr uint8_t kDescribeOutput = 28;
constexpr uint8_t kUserType = 'J';

Bytes handle_in_request() { return Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0}; }

// A session connected to the server's first database as DBA.
struct Session {
    wire::Session s;
    explicit Session(const StandInServer& server) : s(wire::tcp_connect(server.port())) {
        wire::AppConnect reply;
        EXPECT_EQ(s.handshake("", wire::AppConnect{}, &reply), Read::ok);
        std::vector<Item> items;
        EXPECT_EQ(s.ask(wire::connect_request("UID=DBA;PWD=sql"), &items), Read::ok);
    }
    std::vector<Item> ask(const std::vector<Item>& request) {
        std::vector<Item> items;
        EXPECT_EQ(s.ask(request, &items), Read::ok);
        return items;
    }
    std::vector<Item> immediate(const std::string& sql) {
        return ask({wire::text_item(kExecuteImmediate, sql), wire::item(wire::kEndItem), wire::item(wire::kEndItem)});
    }
    // Prepared and executed in one request into one text variable; the
    // value items of the row.
    std::vector<Item> select_one(const std::string& sql) {
        const std::vector<Item> reply = ask({wire::text_item(kPrepare, sql), wire::item(kPrepareTail, {0, 0}),
                                             wire::item(kExecute, handle_in_request()), wire::description('N', 64),
                                             wire::item(wire::kEndItem), wire::item(wire::kEndItem)});
        std::vector<Item> values;
        for (const Item& i : reply)
            if (i.tag == wire::kVarValue || i.tag == wire::kNull) values.push_back(i);
        return values;
    }
    // The items of a prepare that describes its result columns.
    std::vector<Item> describe(const std::string& sql) {
        return ask({wire::text_item(kPrepare, sql), wire::item(kPrepareTail, {0, 0}),
                    wire::item(kDescribeOutput, handle_in_request())});
    }
};

// The 32-bit numbered value of the slot in the items ('C': value, slot).
std::optional<uint32_t> slot_value(const std::vector<Item>& items, uint8_t slot) {
    for (const Item& i : items) {
        if (i.tag != wire::kValue32 || i.data.size() != 5 || i.data[4] != slot) continue;
        return static_cast<uint32_t>(i.data[0]) | static_cast<uint32_t>(i.data[1]) << 8 |
               static_cast<uint32_t>(i.data[2]) << 16 | static_cast<uint32_t>(i.data[3]) << 24;
    }
    return std::nullopt;
}

TEST(FixedStatements, AnswerTheVersionTheServerAndTheDatabase) {
    testing_util::TempDir dir;
    StandInServer server({"-n", "answering", "-zr-create", dir.file("a.db"), "-n", "orders"});
    ASSERT_TRUE(server.started());
    Session c(server);
    struct Case {
        const char* sql;
        std::vector<Item> want;
    };
    const Case cases[] = {
        {"select @@version", {wire::text_item(wire::kVarValue, "9.0.2.3648")}},
        {"  SELECT\t@@VERSION \n", {wire::text_item(wire::kVarValue, "9.0.2.3648")}},
        {"select @@servername", {wire::text_item(wire::kVarValue, "answering")}},
        {"Select DB_NAME()", {wire::text_item(wire::kVarValue, "orders")}},
    };
    for (const Case& k : cases) EXPECT_EQ(c.select_one(k.sql), k.want) << k.sql;
    // The column is named after what was asked.
    const std::vector<Item> d = c.describe("select @@servername");
    EXPECT_NE(std::find(d.begin(), d.end(), wire::text_item(wire::kText, "@@servername")), d.end());
    // Anything more is SQLite's, and fails there.
    for (const char* sql : {"select @@version x", "select @@ version", "select db_name", "select@@version"})
        EXPECT_EQ(slot_value(c.immediate(sql), 4).has_value(), true) << sql;
}

TEST(Descriptions, ADeclaredTypeTheServerDoesNotMapIsTheColumnsUserType) {
    testing_util::TempDir dir;
    StandInServer server({"-n", "usertypes", "-zr-create", dir.file("u.db")});
    ASSERT_TRUE(server.started());
    Session c(server);
    c.immediate("CREATE TABLE t(a INT, spot address_t, money MONEY_KIND(10,2), note VARCHAR(8), plain, "
                "stamp TIMESTAMP, b BIGINT)");
    const std::vector<Item> items = c.describe("SELECT a, spot, money, note, plain, stamp, b, 1 + a FROM t");
    // Each column: its description, its user type where it has one, its name.
    std::vector<std::string> seen;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].tag == kUserType) seen.push_back("J " + std::string(items[i].data.begin(), items[i].data.end()));
        if (items[i].tag == wire::kText) seen.push_back(std::string(items[i].data.begin(), items[i].data.end()));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "J address_t", "spot", "J MONEY_KIND", "money", "note", "plain",
                                              "stamp", "b", "1 + a"}));
}

TEST(Positions, ASyntaxErrorReportsWhereItIs) {
    testing_util::TempDir dir;
    StandInServer server({"-n", "positions", "-zr-create", dir.file("p.db")});
    ASSERT_TRUE(server.started());
    Session c(server);
    struct Case {
        const char* sql;
        uint32_t position;
    };
    for (const Case& k : {Case{"SELECT * FROM WHERE", 15}, Case{"SELEC 1", 1}, Case{"SELECT 1,, 2", 10}}) {
        SCOPED_TRACE(k.sql);
        EXPECT_EQ(slot_value(c.immediate(k.sql), 4), k.position);
        EXPECT_EQ(slot_value(c.describe(k.sql), 4), k.position);
    }
    // No position for a good statement, nor for an error SQLite does not
    // place in the text.
    EXPECT_EQ(slot_value(c.immediate("CREATE TABLE t(a INT)"), 4), std::nullopt);
    EXPECT_EQ(slot_value(c.immediate("SELECT * FROM t"), 4), std::nullopt);
    EXPECT_EQ(slot_value(c.immediate("INSERT INTO t VALUES (1, 2)"), 4), std::nullopt);
}

}  // namespace

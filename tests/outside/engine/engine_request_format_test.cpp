// The request side's formats on their own: the server's reader of the
// connect request's connection text, and the wire peer's reply checker,
// which the client's tests use to judge what a scripted server sends.
#include <gtest/gtest.h>

#include <string>

#include "outside/engine/engine_cmdseq.h"
#include "tests/support/wire_peer.h"

using wire::Bytes;
using wire::Item;

// Each row asks engine_conn_value for one name in a text and states the result and, when found,
// the exact value. The rows fix that names match in either case, that the last of two equal names
// wins (UID=a;UID=b gives b), that blanks around a bare value are dropped, and that a doubled
// quote stands for one quote just where it is the quote that opened the value. A broken part
// refuses the text even after the wanted name was read, as in X=1;UID=a;broken.
TEST(ConnectionText, ValuesByNameQuotedOrNot) {
    struct Case {
        // A std::string, not a char pointer, so that the row with a zero byte inside keeps its
        // full 17 bytes; a plain literal would end at UID=DBA.
        std::string text;
        const char* name;
        e_conn_value result;
        std::string value;
        // The room offered to the reader, terminator included. With 4, abc fits as three letters
        // and a zero, while abcd is too_long; the default of 64 is the whole of the out buffer
        // below.
        size_t size = 64;
    } cases[] = {
        {"UID=a;PWD=b", "PWD", e_conn_value::found, "b"},
        {"uid=a", "UID", e_conn_value::found, "a"},
        {"Userid=a", "UID", e_conn_value::found, "a"},
        {"UID=a;UID=b", "UID", e_conn_value::found, "b"},
        {" UID = a b ; PWD=x", "UID", e_conn_value::found, "a b"},
        {"APP=\"x=1;y=2\";UID=u", "UID", e_conn_value::found, "u"},
        {"APP=\"x=1;y=2\";UID=u", "APP", e_conn_value::found, "x=1;y=2"},
        {"PWD='it''s'", "PWD", e_conn_value::found, "it's"},
        {"PWD=\"a'b\"", "PWD", e_conn_value::found, "a'b"},
        {"PWD=\"a''b\"", "PWD", e_conn_value::found, "a''b"},
        {"PWD=\"a\"\"b\" ;", "PWD", e_conn_value::found, "a\"b"},
        {"PWD=", "PWD", e_conn_value::found, ""},
        {";;UID=a;", "UID", e_conn_value::found, "a"},
        {"", "UID", e_conn_value::absent, ""},
        {"DBN=x", "UID", e_conn_value::absent, ""},
        {"UIDX=a", "UID", e_conn_value::absent, ""},
        {"PWD=\"abc", "PWD", e_conn_value::malformed, ""},
        {"PWD=\"abc\"x", "PWD", e_conn_value::malformed, ""},
        {"UID", "UID", e_conn_value::malformed, ""},
        {"=a", "UID", e_conn_value::malformed, ""},
        {"X=1;UID=a;broken", "UID", e_conn_value::malformed, ""},
        {std::string("UID=DBA\0x;PWD=sql", 17), "UID", e_conn_value::malformed, ""},
        {"UID=abcd", "UID", e_conn_value::too_long, "", 4},
        {"UID=abc", "UID", e_conn_value::found, "abc", 4},
    };
    // The reader gets data and size rather than a C string, which is how the zero byte in the
    // 17-byte row reaches it.
    for (const Case& c : cases) {
        // Filled beforehand so that an empty value has to be written: for PWD= the reader must put
        // a terminator at the front, or the comparison would see junk.
        char out[64] = "junk";
        // Userid is passed as the second accepted name in each row, which is why Userid=a answers
        // a request for UID.
        const e_conn_value r = engine_conn_value(reinterpret_cast<const uint8_t*>(c.text.data()),
                                                 c.text.size(), c.name, "Userid", out, c.size);
        EXPECT_EQ(r, c.result) << c.text;
        // The buffer is compared just for found; what the other results leave in it is not fixed
        // here.
        if (r == e_conn_value::found) {
            EXPECT_EQ(std::string(out), c.value) << c.text;
        }
    }
}

// The operation decides whether a message is a request the server answers;
// queued items are held to their layout only in front of one.
TEST(RequestDecoder, OperationAndQueuedItems) {
    // The last item of a row is the operation and those before it are the queued ones. Tag 23 with
    // 2 bytes in front of tag 200 gives unknown, but in front of tag 10 gives malformed: the
    // operation is judged first.
    struct Case {
        std::vector<Item> items;
        e_cmd_decode result;
        // Expected even when decoding fails: -1 if no operation was recognised, else its tag, so a
        // malformed message still tells which request it was.
        int op;
        // Items in front of the operation. The row 1, 5, 19 style of drop, time change and
        // operation gives 2; for unknown messages it stays 0.
        size_t queued;
    } cases[] = {
        {{wire::item(10)}, e_cmd_decode::ok, 10, 0},
        {{wire::drop_statement(1), wire::time_change(5), wire::item(19)}, e_cmd_decode::ok, 19, 2},
        {{wire::drop_statement(1)}, e_cmd_decode::unknown, -1, 0},
        {{wire::item(3, Bytes(60000))}, e_cmd_decode::unknown, -1, 0},
        {{wire::item(23, Bytes(2)), wire::item(200)}, e_cmd_decode::unknown, -1, 0},
        {{wire::item(23, Bytes(2)), wire::item(10)}, e_cmd_decode::malformed, 10, 1},
        {{wire::long_item(23, Bytes(4)), wire::item(10)}, e_cmd_decode::malformed, 10, 1},
        {{wire::item(22, wire::bytes_of("select 1"))}, e_cmd_decode::ok, 22, 0},
        {{wire::item(33, Bytes(4))}, e_cmd_decode::malformed, 33, 0},
        {{}, e_cmd_decode::unknown, -1, 0},
    };
    for (const Case& c : cases) {
        c_engine_message m;
        for (const Item& i : c.items) {
            // The element points into the row's own bytes, which outlive the message built from
            // them in this pass.
            a_engine_item e;
            e.tag = i.tag;
            e.is_long = i.is_long;
            e.data = i.data.data();
            e.length = i.data.size();
            // Fatal, since a message short of one item would be decoded as a different request
            // from the one the row describes.
            ASSERT_TRUE(m.add(e));
        }
        a_engine_cmd cmd;
        char why[128];
        EXPECT_EQ(engine_cmd_decode(m, &cmd, why, sizeof why), c.result) << why;
        EXPECT_EQ(cmd.op, c.op);
        EXPECT_EQ(cmd.queued, c.queued);
    }
}

// The checker holds every item to its layout, so a client test learns
// when a scripted reply (or the stand-in) is wrong.
TEST(ReplyChecker, LayoutsOfEveryItem) {
    using wire::item;
    // A record item of the right length, 19 bytes of the character 0, shared by the rows below and
    // by the decoded-value check at the end.
    const Item a = item('A', Bytes(19, '0'));
    struct Case {
        // In the long accepted row, the first 0 ends the first record, the second 0 ends the
        // second, the third ends the record list and the fourth ends the numbered values.
        std::vector<Item> items;
        size_t leading;
        // Whether numbered values must follow the header or the record list. When true they need
        // their own closing 0 item, so B and C without it gives numbered value missing.
        bool values;
        std::string why;  // empty: accepted
    } cases[] = {
        {{item('B'), item('C', Bytes(5)), item('D', Bytes(9)), item(0)}, 0, true, ""},
        {{a, wire::text_item(135, "t"), wire::text_item(134, "p"), item(0), a, item(0), item(0), item(0)}, 0, true, ""},
        {{item(133, Bytes(4)), item('B'), item(0)}, 1, true, ""},
        {{item('A', Bytes(18)), item(0), item(0)}, 0, false, "'A' has 18 bytes, not 19"},
        {{item('A', Bytes(20)), item(0), item(0)}, 0, false, "'A' has 20 bytes, not 19"},
        {{item('B', Bytes(1))}, 0, false, "'B' has 1 bytes, not 0"},
        {{item('B'), item('C', Bytes(4)), item(0)}, 0, true, "'C' has 4 bytes, not 5"},
        {{item('B'), item('D', Bytes(5)), item(0)}, 0, true, "'D' has 5 bytes, not 9"},
        {{item('B'), item('C', Bytes(5))}, 0, true, "numbered value missing"},
        {{item('B'), item(9)}, 0, true, "numbered value expected, tag 9"},
        {{a, item(0)}, 0, false, "record list end missing"},
        {{a, item(7), item(0)}, 0, false, "record ends with tag 7"},
        {{item(10)}, 0, false, "reply header expected, tag 10"},
        {{item(2, Bytes(4)), item(134), item('B')}, 0, false, "tag-2 item of 4 bytes"},
        {{item('B'), item(2, Bytes(5))}, 0, false, "tag-2 item without its data item"},
        {{item(64), item('B')}, 0, true, ""},
        {{item(64, Bytes(1)), item('B')}, 0, true, "'@' has 1 bytes, not 0"},
        {{item(64)}, 0, true, "final record missing"},
    };
    for (const Case& c : cases) {
        wire::Reply r;
        std::string why;
        // Acceptance and an empty reason must go together: a row with no text expects true, and
        // the next check also requires that nothing was written to why.
        EXPECT_EQ(wire::decode_reply(c.items, c.leading, c.values, &r, &why), c.why.empty()) << c.why;
        EXPECT_EQ(why, c.why);
    }
    // The rows above check layouts alone; from here one accepted reply is checked for the values
    // decoded out of it.
    wire::Reply r;
    std::string why;
    // The five bytes of the tag-2 item are one byte of kind, 1, then a four-byte value, low byte
    // first, giving 2. The empty tag-134 item is the data item it must be followed by.
    ASSERT_TRUE(wire::decode_reply({item(2, {1, 2, 0, 0, 0}), item(134), a, item(0), item(0)}, 0, false, &r, &why));
    // Fatal because the next lines index the first message.
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].kind, 1);
    EXPECT_EQ(r.messages[0].value, 2u);
    ASSERT_EQ(r.records.size(), 1u);
    // Four of the 0 characters, 0x30 each, so the number is the same in either byte order.
    EXPECT_EQ(r.records[0].code, 0x30303030);
}

// The request checker knows the layouts of the operations the client
// sends here.
TEST(RequestChecker, LayoutsOfTheOperations) {
    using wire::item;
    // Rejected rows differ from accepted ones in small ways: queued items with no operation after
    // them, a queued item of the wrong length, or data on tag 10, which must be empty.
    struct Case {
        std::vector<Item> items;
        bool ok;
    } cases[] = {
        {wire::connect_request("UID=a", 3), true},
        {{wire::text_item(16, "UID=a")}, false},
        {{wire::drop_statement(1), wire::position_notice(2, 3), wire::time_change(60), item(10)}, true},
        {{item(23, Bytes(3)), item(10)}, false},
        {{wire::drop_statement(1)}, false},
        {wire::set_option_request(false, "o", "", std::nullopt), true},
        {wire::set_option_request(true, "o", "u", std::string("v")), true},
        {{item(49, {2}), item(134), item(134), item(101)}, false},
        {wire::get_option_request("o", "", wire::description('O', 9)), true},
        {wire::get_option_request("o", "", item('O', Bytes(2))), false},
        {{item(10, {1})}, false},
        {{item(53, Bytes(3)), item(0)}, false},
    };
    for (const Case& c : cases) {
        wire::Request r;
        std::string why;
        // The reason is shown on a failure but not compared, so its wording may change without
        // touching these rows.
        EXPECT_EQ(wire::decode_request(c.items, &r, &why), c.ok) << why;
    }
}

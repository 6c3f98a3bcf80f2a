// Get-data replies of a scripted server, each held against what the reply
// itself says of the value: a piece goes on from the offset for what its
// full-length item (or its own bytes) says is left, and that makes the
// value's length the reply gives (value 2); a reply that says data came
// brings its piece. Honest shapes (a piece cut by its variable, the last
// piece with or without the full length, a piece at an offset, no value 2,
// nothing beyond the offset, an error, NULL, a count in value 1 that is no
// byte count) are taken as they come; damaged ones (a piece that goes on
// without its full length, one a byte short or long, a full length past
// the value, no piece) are a protocol error that hands on no count or
// length, and the connection stays in step for the next request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdseq/cs_fetch.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "tests/cmdseq/bind_vars.h"
#include "tests/cmdseq/cursor_rig.h"

using namespace csrig;

namespace {

constexpr uint32_t kVariable = 10;

Item v_long_text(const std::string& s) { return wire::text_item(114, s); }
std::vector<Item> tail(uint32_t count, uint32_t length) {
    return {end(), done(), c_value(count, 1), c_value(length, 2), end()};
}

class GetDataReply : public CursorTest {
protected:
    void SetUp() override {
        CursorTest::SetUp();
        c().result_columns = c().columns_in_use = 1;
    }
};

TEST_F(GetDataReply, APieceAgreesWithTheValuesLengthOrTheReplyIsDamaged) {
    const struct Case {
        const char* what;
        uint32_t offset;
        std::vector<Item> reply;
        int result;
        int32_t code;
        std::string piece;     // what the variable holds after an answer
        uint32_t out_length;   // 0 after a damaged reply
    } cases[] = {
        {"cut by the variable", 0, cat({v_full_length(30), v_long_text("abcdefghij")}, tail(10, 30)), CS_REQ_WARNING,
         CS_WARN_TRUNCATED, "abcdefghij", 30},
        {"at an offset, cut", 12, cat({v_full_length(18), v_long_text("mnopqrstuv")}, tail(10, 30)), CS_REQ_WARNING,
         CS_WARN_TRUNCATED, "mnopqrstuv", 30},
        {"the last piece without its full length", 25, cat({v_long_text("zabcd")}, tail(5, 30)), CS_REQ_OK, 0,
         "zabcd", 30},
        {"the last piece with its full length", 25, cat({v_full_length(5), v_long_text("zabcd")}, tail(5, 30)),
         CS_REQ_OK, 0, "zabcd", 30},
        {"value 1 a count of the server's", 25, cat({v_long_text("zabcd")}, tail(123456, 30)), CS_REQ_OK, 0, "zabcd",
         30},
        {"no value 2", 25, cat({v_long_text("zabcd")}, {end(), done(), c_value(5, 1), end()}), CS_REQ_OK, 0, "zabcd",
         0},
        {"an empty value", 0, cat({v_long_text("")}, tail(0, 0)), CS_REQ_OK, 0, "", 0},
        {"NULL", 0, cat({v_null()}, tail(0, 0)), CS_REQ_OK, 0, "", 0},
        {"nothing beyond the offset", 30, {end(), rec(100, "02000", "02000", "02000"), end(), end(), c_value(0, 1),
                                          c_value(30, 2), end()},
         CS_REQ_WARNING, CS_WARN_ROW_NOT_FOUND, "", 30},
        {"no current row", 0, {end(), rec(-197, "24503"), end(), end(), c_value(0, 1), end()}, CS_REQ_ERROR, -197, "",
         0},
        // Damaged.
        {"a piece that goes on without its full length", 0, cat({v_long_text("abcdefghij")}, tail(10, 30)),
         CS_REQ_PROTOCOL, 0, "", 0},
        {"the last piece a byte short", 25, cat({v_long_text("zabc")}, tail(4, 30)), CS_REQ_PROTOCOL, 0, "", 0},
        {"the last piece a byte long", 25, cat({v_long_text("zabcde")}, tail(6, 30)), CS_REQ_PROTOCOL, 0, "", 0},
        {"an empty piece short of the end", 25, cat({v_long_text("")}, tail(0, 30)), CS_REQ_PROTOCOL, 0, "", 0},
        // The cut the piece's own reading recorded stays behind the failure.
        {"a full length past the value", 0, cat({v_full_length(40), v_long_text("abcdefghij")}, tail(10, 30)),
         CS_REQ_PROTOCOL, CS_WARN_TRUNCATED, "", 0},
        {"no piece", 0, tail(8000, 8000), CS_REQ_PROTOCOL, 0, "", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Vars v({{CS_HOST_LONG_CHAR, 0, kVariable, Bytes(kVariable)}});
        a_cmdseq_get_data_req r;
        r.cursor = &c();
        r.column = 1;
        r.offset = k.offset;
        r.value = v.at(1);
        rig->reply(k.reply);
        i_cs_StatusReset(status(), rig->conn);
        EXPECT_EQ(i_cs_GetData(rig->conn, status(), &r), k.result) << status()->code;
        EXPECT_EQ(status()->code, k.code);
        (void)rig->request();
        EXPECT_TRUE(v.guarded(0));
        EXPECT_EQ(r.out_length, k.out_length);
        if (k.result == CS_REQ_PROTOCOL) {
            EXPECT_EQ(r.out_count, 0u);
        } else if (k.result != CS_REQ_ERROR && !k.piece.empty()) {
            const Bytes all = v.value(0);
            EXPECT_EQ(std::string(all.begin(), all.begin() + static_cast<ptrdiff_t>(k.piece.size())), k.piece);
        }
        // The reply was read to its end: the next request reads its own.
        ASSERT_TRUE(rig->connected());
        rig->reply({tag(CS_TAG_PING)});
        i_cs_StatusReset(status(), rig->conn);
        EXPECT_EQ(i_cs_Ping(rig->conn, status()), CS_REQ_OK);
        (void)rig->request();
    }
}

}  // namespace

namespace {

// The offset of the get-data item of a request, or -1 without one.
int64_t offset_asked(const std::vector<Item>& request) {
    for (const Item& it : request)
        if (it.tag == 38 && it.data.size() == 10)
            return static_cast<int64_t>(it.data[4] | it.data[5] << 8 | it.data[6] << 16 |
                                        static_cast<uint32_t>(it.data[7]) << 24);
    return -1;
}

// A server may cut a value into pieces of any size up to the variable's
// length: a piece cut short with more to come is read on from where it
// stopped, until the variable is full or the value ends, and the caller
// sees the variable as one piece with every reply's count added up. A
// further reply that does not go on with the same value is damaged.
TEST_F(GetDataReply, APieceCutShortIsReadOnUntilTheVariableIsFull) {
    const struct Case {
        const char* what;
        uint32_t offset;
        std::vector<std::vector<Item>> replies;
        int result;
        std::string piece;
        uint32_t length;                // the length word after an answer
        std::vector<int64_t> offsets;   // asked, request by request
    } cases[] = {
        {"two pieces fill the variable", 0,
         {cat({v_full_length(30), v_long_text("abcd")}, tail(7, 30)),
          cat({v_full_length(26), v_long_text("efghij")}, tail(9, 30))},
         CS_REQ_WARNING, "abcdefghij", 30, {0, 4}},
        {"the value ends inside the variable", 25,
         {cat({v_full_length(5), v_long_text("za")}, tail(7, 30)), cat({v_long_text("bcd")}, tail(9, 30))}, CS_REQ_OK,
         "zabcd", 5, {25, 27}},
        {"a byte at a time, then the rest", 0,
         {cat({v_full_length(30), v_long_text("a")}, tail(7, 30)),
          cat({v_full_length(29), v_long_text("b")}, tail(7, 30)),
          cat({v_full_length(28), v_long_text("cdefghij")}, tail(2, 30))},
         CS_REQ_WARNING, "abcdefghij", 30, {0, 1, 2}},
        {"no value 2 at all", 0,
         {cat({v_full_length(30), v_long_text("abcd")}, {end(), done(), c_value(7, 1), end()}),
          cat({v_full_length(26), v_long_text("efghij")}, {end(), done(), c_value(9, 1), end()})},
         CS_REQ_WARNING, "abcdefghij", 30, {0, 4}},
        // Damaged: the second reply does not go on with the value.
        {"what is left does not follow", 0,
         {cat({v_full_length(30), v_long_text("abcd")}, {end(), done(), c_value(7, 1), end()}),
          cat({v_full_length(30), v_long_text("efghij")}, {end(), done(), c_value(9, 1), end()})},
         CS_REQ_PROTOCOL, "", 0, {0, 4}},
        {"no progress", 0,
         {cat({v_full_length(30), v_long_text("abcd")}, tail(7, 30)),
          cat({v_full_length(26), v_long_text("")}, tail(0, 30))},
         CS_REQ_PROTOCOL, "", 0, {0, 4}},
        {"NULL after the value began", 0,
         {cat({v_full_length(30), v_long_text("abcd")}, tail(7, 30)), cat({v_null()}, tail(0, 30))}, CS_REQ_PROTOCOL,
         "", 0, {0, 4}},
        {"nothing beyond where more was said to come", 0,
         {cat({v_full_length(30), v_long_text("abcd")}, tail(7, 30)),
          {end(), rec(100, "02000", "02000", "02000"), end(), end(), c_value(0, 1), end()}},
         CS_REQ_PROTOCOL, "", 0, {0, 4}},
        {"another value, agreeing with itself", 0,
         {cat({v_full_length(30), v_long_text("abcd")}, tail(7, 30)),
          cat({v_full_length(36), v_long_text("efghij")}, tail(9, 40))},
         CS_REQ_PROTOCOL, "", 0, {0, 4}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Vars v({{CS_HOST_LONG_CHAR, 0, kVariable, Bytes(kVariable)}});
        a_cmdseq_get_data_req r;
        r.cursor = &c();
        r.column = 1;
        r.offset = k.offset;
        r.value = v.at(1);
        for (const auto& reply : k.replies) rig->reply(reply);
        i_cs_StatusReset(status(), rig->conn);
        EXPECT_EQ(i_cs_GetData(rig->conn, status(), &r), k.result) << status()->code;
        std::vector<int64_t> offsets;
        for (size_t i = 0; i < k.replies.size(); ++i) {
            const std::vector<Item> sent = rig->request(i < k.offsets.size() ? 2000 : 50);
            if (!sent.empty()) offsets.push_back(offset_asked(sent));
        }
        EXPECT_EQ(offsets, k.offsets);
        EXPECT_TRUE(v.guarded(0));
        if (k.result == CS_REQ_PROTOCOL) {
            EXPECT_EQ(r.out_count, 0u);
            EXPECT_EQ(r.out_length, 0u);
        } else {
            const Bytes all = v.value(0);
            EXPECT_EQ(std::string(all.begin(), all.begin() + static_cast<ptrdiff_t>(k.piece.size())), k.piece);
            EXPECT_EQ(v.lengths[0], k.length);
            EXPECT_EQ(v.indicators[0], 0);
            EXPECT_EQ(r.out_count, 16u);
        }
        // Every reply was read to its end: the next request reads its own.
        ASSERT_TRUE(rig->connected());
        rig->reply({tag(CS_TAG_PING)});
        i_cs_StatusReset(status(), rig->conn);
        EXPECT_EQ(i_cs_Ping(rig->conn, status()), CS_REQ_OK);
        (void)rig->request();
    }
}

}  // namespace

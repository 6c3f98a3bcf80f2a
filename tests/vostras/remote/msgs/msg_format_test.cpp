// The replication message's header, bodies, records, names, revision and
// type rules and the ordering of one sender's messages.
#include "vostras/remote/msg_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "utils/ut_message_ids.h"
#include "vostras/tool_output.h"

namespace msg_format_test {

// Checks the text form of replication messages by writing known values and reading them back, and
// by giving the readers tables of good and broken text. Small builders for a header, a record and
// a message position supply the input, so that a case shows just what it varies. The readers get a
// silent message callback; the id they report is picked up through ToolLastMessageId, which is
// shared state and must be reset before a case that checks it. The later tests cover message
// names, the choice of revision and type, and how two messages of one sender relate.
int Quiet(const char*) { return 0; }

// The pointer borrows the string's storage, so the string has to be a named object that outlives
// the read, not a temporary.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string Header(const MsgHeader& h) {
    // One byte more than the header, since the return below builds the string up to the
    // terminating NUL.
    char out[MSG_HEADER_SIZE + 1];
    MsgWriteHeader(h, out);
    return out;
}

TEST(MsgHeaderTest, WritesHalvesAsThirtyTwoBitFieldsAndReadsThemBack) {
    MsgHeader h;
    h.revision = 10;
    h.type = 2;
    h.confirm = 0x0123456789ABCDEFull;
    // The offsets have unlike halves, and these two mirror each other, so swapped halves or a
    // sign-extended low half would show in the text.
    h.previous = 0xFFFFFFFF00000001ull;
    h.last = 0x00000001FFFFFFFFull;
    h.serial = 0xBEEF;
    h.resend_count = 0xFEDCBA98u;
    const std::string text = Header(h);
    // Two digits each of revision and type, sixteen each of confirm, previous and last, four of
    // serial and eight of resend count make 2 + 2 + 48 + 4 + 8 = 64 characters. Revision 10
    // appears as 0A.
    EXPECT_EQ(text, "0A020123456789ABCDEFFFFFFFFF0000000100000001FFFFFFFFBEEFFEDCBA98");
    MsgHeader back;
    ASSERT_EQ(MsgReadHeader(Bytes(text), text.size(), &back, Quiet), MSG_HEADER_READ);
    EXPECT_EQ(back.revision, 10);
    EXPECT_EQ(back.type, 2);
    EXPECT_EQ(back.confirm, h.confirm);
    EXPECT_EQ(back.previous, h.previous);
    EXPECT_EQ(back.last, h.last);
    EXPECT_EQ(back.serial, h.serial);
    EXPECT_EQ(back.resend_count, h.resend_count);
}

struct HeaderCase {
    const char* name;
    std::string text;
    MsgHeaderResult result;
    int32_t reported;  // 0: nothing
};

// Takes raw text instead of numbers so that a case can hold malformed digits. The fixed tail
// (previous 0x10, last 0x20, serial 1, resend count 3) is what the loop in TableOfHeaders expects
// back, so the two must change together.
std::string Fields(const char* revision, const char* type, const char* confirm = "0000000000000005") {
    return std::string(revision) + type + confirm + "0000000000000010" + "0000000000000020" + "0001" + "00000003";
}

TEST(MsgHeaderTest, TableOfHeaders) {
    const std::string good = Fields("01", "01");
    // An unsupported revision is the one result here that reports a message; unknown types and
    // malformed text are silent. The blank, sign and 0x cases are forms strtoul would accept, but
    // a field must consist of hexadecimal digits alone. The last two cases splice at 52, where the
    // serial starts, and at 60, inside the resend count, and keep the length at 64, so the bad
    // character alone causes the failure.
    const std::vector<HeaderCase> cases = {
        {"revision 1", Fields("01", "01"), MSG_HEADER_READ, 0},
        {"revision 5", Fields("05", "02"), MSG_HEADER_READ, 0},
        {"revision 0A", Fields("0A", "01"), MSG_HEADER_READ, 0},
        {"revision 0a lower case", Fields("0a", "03"), MSG_HEADER_READ, 0},
        {"revision 06", Fields("06", "01"), MSG_HEADER_BAD_REVISION, REMOTE_MSG_BAD_REVISION},
        {"revision 00", Fields("00", "01"), MSG_HEADER_BAD_REVISION, REMOTE_MSG_BAD_REVISION},
        {"revision 0B", Fields("0B", "01"), MSG_HEADER_BAD_REVISION, REMOTE_MSG_BAD_REVISION},
        {"type 0", Fields("01", "00"), MSG_HEADER_PASS_OVER, 0},
        {"type 4", Fields("01", "04"), MSG_HEADER_PASS_OVER, 0},
        {"type FF", Fields("02", "FF"), MSG_HEADER_PASS_OVER, 0},
        {"63 characters", good.substr(0, 63), MSG_HEADER_BAD, 0},
        {"empty", "", MSG_HEADER_BAD, 0},
        {"blank in the revision", Fields(" 1", "01"), MSG_HEADER_BAD, 0},
        {"sign in the type", Fields("01", "+1"), MSG_HEADER_BAD, 0},
        {"letter in the confirm offset", Fields("01", "01", "000000000000000G"), MSG_HEADER_BAD, 0},
        {"blank in the low half", Fields("01", "01", "00000000 0000005"), MSG_HEADER_BAD, 0},
        {"x in the serial", good.substr(0, 52) + "0x01" + good.substr(56), MSG_HEADER_BAD, 0},
        {"NUL in the resend count", good.substr(0, 60) + std::string(1, '\0') + "003", MSG_HEADER_BAD, 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The id outlives a call, so without the reset a silent case would still see the one
        // reported by an earlier case.
        ToolSetLastMessageId(0);
        MsgHeader h;
        EXPECT_EQ(MsgReadHeader(Bytes(c.text), c.text.size(), &h, Quiet), c.result);
        EXPECT_EQ(ToolLastMessageId(), c.reported);
        if (c.result == MSG_HEADER_READ) {
            EXPECT_EQ(h.previous, 0x10u);
            EXPECT_EQ(h.last, 0x20u);
            EXPECT_EQ(h.serial, 1);
            EXPECT_EQ(h.resend_count, 3u);
        }
    }
}

TEST(MsgHeaderTest, ConfirmOfZeroReadsAsAllOnes) {
    MsgHeader h;
    const std::string zero = Fields("02", "01", "0000000000000000");
    ASSERT_EQ(MsgReadHeader(Bytes(zero), zero.size(), &h, Quiet), MSG_HEADER_READ);
    EXPECT_EQ(h.confirm, UINT64_MAX);
    // Here just the low half is zero. The replacement by all ones must depend on the full 64-bit
    // value, so this offset comes back unchanged.
    const std::string high = Fields("02", "01", "0000000100000000");
    ASSERT_EQ(MsgReadHeader(Bytes(high), high.size(), &h, Quiet), MSG_HEADER_READ);
    EXPECT_EQ(h.confirm, 0x100000000ull);
}

TEST(MsgHexFieldTest, ReadsWholeFieldsOnly) {
    struct Case {
        const char* text;
        size_t n;
        bool ok;
        uint64_t value;
    };
    // The limit is on the value, not on sixteen digits: 28 digits with leading zeros give 1, while
    // 17 significant digits overflow and fail. A field of no digits succeeds as 0.
    const Case cases[] = {
        {"ff", 2, true, 255},
        {"0000000000000000000000000001", 28, true, 1},  // leading zeros beyond 16 digits
        {"FFFFFFFFFFFFFFFF", 16, true, UINT64_MAX},
        {"1FFFFFFFFFFFFFFFF", 17, false, 0},  // beyond 64 bits
        {"12z4", 4, false, 0},
        {"", 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A value no case expects, so the empty field proves that 0 is really stored.
        uint64_t v = 77;
        EXPECT_EQ(MsgHexField(c.text, c.n, &v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
    // Length is limited too: 28 digits pass above, but 44 fail even though their value would be 0.
    const std::string long_field(44, '0');
    uint64_t v = 0;
    EXPECT_FALSE(MsgHexField(long_field.c_str(), 44, &v));
    EXPECT_TRUE(MsgHexOffset("0000000180000000", &v));
    EXPECT_EQ(v, 0x180000000ull);
}

TEST(MsgBodyTest, ReceivedAndResendBodies) {
    char received[MSG_RECEIVED_BODY + 1];
    MsgFormatReceived(0x123456789Aull, received);
    EXPECT_STREQ(received, "000000123456789A");
    uint64_t offset = 0;
    ASSERT_TRUE(MsgReadReceived(received, 16, &offset));
    EXPECT_EQ(offset, 0x123456789Aull);
    // The length must match exactly; fifteen good digits are refused.
    EXPECT_FALSE(MsgReadReceived(received, 15, &offset));
    EXPECT_FALSE(MsgReadReceived("000000123456789G", 16, &offset));

    char resend[MSG_RESEND_BODY + 1];
    MsgFormatResend(2, 0xABCDEF0012345678ull, resend);
    // The count takes the first eight digits and the offset the next sixteen, 24 in all.
    EXPECT_STREQ(resend, "00000002ABCDEF0012345678");
    uint32_t count = 0;
    ASSERT_TRUE(MsgReadResend(resend, 24, &count, &offset));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(offset, 0xABCDEF0012345678ull);
    EXPECT_FALSE(MsgReadResend(resend, 23, &count, &offset));
    EXPECT_FALSE(MsgReadResend("0000000-ABCDEF0012345678", 24, &count, &offset));
}

// Builds letter, eight hexadecimal digits of length, data and a closing '?': Record('A', "abc")
// gives "A00000003abc?".
std::string Record(char letter, const std::string& data) {
    char length[9];
    snprintf(length, sizeof length, "%08X", static_cast<unsigned>(data.size()));
    return std::string(1, letter) + length + data + "?";
}

TEST(MsgRecordTest, RecordsAreFoundByTheirLengths) {
    // The data holds '?' itself, so a reader that searched for the terminator would cut the first
    // record after "a". The length 4 carries it to the right one. The middle record shows that
    // empty data is valid.
    const std::string content = Record('A', "a?b?") + Record('L', "") + Record('L', "line\n??");
    const uint8_t* p = Bytes(content);
    size_t left = content.size();
    std::vector<std::pair<char, std::string>> seen;
    char letter = 0;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    int r;
    // Each call moves p and left past one record and returns 1; 0 means the content ended exactly
    // at a record boundary, and -1 a broken record.
    while ((r = MsgNextRecord(&p, &left, &letter, &data, &length)) == 1) {
        seen.emplace_back(letter, std::string(reinterpret_cast<const char*>(data), length));
    }
    EXPECT_EQ(r, 0);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair('A', std::string("a?b?")));
    EXPECT_EQ(seen[1], std::make_pair('L', std::string()));
    EXPECT_EQ(seen[2], std::make_pair('L', std::string("line\n??")));
}

TEST(MsgRecordTest, BadRecords) {
    const std::string whole = Record('A', "abc");
    // The length FFFFFFFF also guards the bounds check against wrapping: adding 1 to it in 32 bits
    // would give 0 and appear to fit.
    const std::vector<std::string> bad = {
        whole.substr(0, whole.size() - 1),  // no terminator
        whole.substr(0, 5),                 // inside the length
        "A0000000Zabc?",                    // length not hexadecimal
        "AFFFFFFFFabc?",                    // length past the content
        "A00000003abcX",                    // something else where '?' belongs
    };
    for (const std::string& c : bad) {
        SCOPED_TRACE(c);
        const uint8_t* p = Bytes(c);
        size_t left = c.size();
        char letter = 0;
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(MsgNextRecord(&p, &left, &letter, &data, &length), -1);
        // A failed read consumes nothing.
        EXPECT_EQ(left, c.size());
    }
}

TEST(MsgNameTest, DecimalAndHexadecimalOffsets) {
    MsgHeader h;
    h.resend_count = 3;
    h.previous = 255;
    h.last = 4096;
    h.serial = 2;
    char name[MSG_NAME_SIZE];
    MsgFormatName(h, nullptr, name, sizeof name);
    // The order is resend count, previous, last, serial. Offsets are padded to ten digits in
    // either base, so 255 becomes 0000000255 or 00000000FF; a null format means decimal.
    EXPECT_STREQ(name, "3-0000000255-0000004096-2");
    LogOffsetFormat hex;
    hex.hexadecimal = 1;
    MsgFormatName(h, &hex, name, sizeof name);
    EXPECT_STREQ(name, "3-00000000FF-0000001000-2");
}

TEST(MsgRevisionTest, OpeningAndRaising) {
    EXPECT_EQ(MsgOpeningRevision(true, true), 10);
    EXPECT_EQ(MsgOpeningRevision(true, false), 10);
    EXPECT_EQ(MsgOpeningRevision(false, true), 1);
    EXPECT_EQ(MsgOpeningRevision(false, false), 2);
    struct Case {
        uint8_t from;
        char letter;
        uint8_t to;
    };
    // 'E' needs at least revision 3 and 'P' at least 4. Raising takes the larger of that and the
    // current revision, so 10 stays 10, and the letters 'V' and 'S' change nothing.
    const Case cases[] = {
        {1, 'E', 3}, {2, 'E', 3}, {3, 'E', 3}, {4, 'E', 4}, {10, 'E', 10}, {1, 'P', 4}, {3, 'P', 4},
        {4, 'P', 4}, {5, 'P', 5}, {10, 'P', 10}, {1, 'V', 1}, {2, 'S', 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + c.letter);
        EXPECT_EQ(MsgRaiseRevision(c.from, c.letter), c.to);
    }
    EXPECT_EQ(MsgChooseType(true, false), MSG_TYPE_WITH_COMMIT);
    EXPECT_EQ(MsgChooseType(false, true), MSG_TYPE_WITH_COMMIT);
    EXPECT_EQ(MsgChooseType(false, false), MSG_TYPE_NO_COMMIT);
}

// Takes the serial before last, unlike the order in the header text.
MsgHeader At(uint64_t previous, uint16_t serial, uint64_t last) {
    MsgHeader h;
    h.previous = previous;
    h.serial = serial;
    h.last = last;
    return h;
}

TEST(MsgOrderTest, RelationOverTriples) {
    struct Case {
        const char* name;
        MsgHeader b;
        MsgHeader q;
        MsgOrder order;
    };
    // The result tells where b stands relative to q. It follows in two ways: it starts at q's last
    // with serial 0, or it shares q's previous and has the next serial. So 300/1 after 200..300 is
    // a gap, because piece 0 of 300 is absent. The serial must not wrap: after 0xFFFF, serial 0
    // counts as an earlier piece, not the next one.
    const Case cases[] = {
        {"earlier previous", At(100, 0, 200), At(200, 0, 300), MsgOrder::before},
        {"same previous, smaller serial", At(100, 1, 150), At(100, 2, 180), MsgOrder::before},
        {"twin", At(100, 1, 150), At(100, 1, 150), MsgOrder::same},
        {"starts at q's end", At(300, 0, 400), At(200, 0, 300), MsgOrder::follows},
        {"next piece", At(200, 3, 250), At(200, 2, 240), MsgOrder::follows},
        {"starts at q's end, not serial 0", At(300, 1, 400), At(200, 0, 300), MsgOrder::gap},
        {"skips a piece", At(200, 4, 250), At(200, 2, 240), MsgOrder::gap},
        {"further on", At(500, 0, 600), At(200, 0, 300), MsgOrder::gap},
        {"no piece after 0xFFFF", At(200, 0, 250), At(200, 0xFFFF, 240), MsgOrder::before},
        {"piece after 0xFFFE", At(200, 0xFFFF, 250), At(200, 0xFFFE, 240), MsgOrder::follows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MsgCompare(c.b, c.q), c.order);
    }
}

TEST(MsgOrderTest, ChainCompleteness) {
    // Two pieces from 100 reach 180, then 180 leads to 300 and 300 to 310, so each message follows
    // the one before it.
    const MsgHeader chain[] = {At(100, 0, 150), At(100, 1, 180), At(180, 0, 300), At(300, 0, 310)};
    EXPECT_TRUE(MsgChainComplete(chain, 4, 100));
    EXPECT_TRUE(MsgChainComplete(chain, 1, 100));
    // The first message must start exactly at the given offset; 100 does not continue from 99.
    EXPECT_FALSE(MsgChainComplete(chain, 4, 99));
    EXPECT_FALSE(MsgChainComplete(chain + 1, 3, 100));  // starts at serial 1
    // An empty chain does not count as complete.
    EXPECT_FALSE(MsgChainComplete(chain, 0, 100));
    // The first message ends at 150 but the second starts at 180, so the piece between them is
    // lacking.
    const MsgHeader holed[] = {At(100, 0, 150), At(180, 0, 300)};
    EXPECT_FALSE(MsgChainComplete(holed, 2, 100));
}

}  // namespace msg_format_test

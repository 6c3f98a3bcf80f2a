// Values and descriptions on the wire against a scripted peer: every host
// type's input value byte for byte, input lists of rows, descriptions of
// receiving variables; values read into entries (each type, short and
// long items, the full-length prefix, NULL and missing values, truncation
// with its warning, malformed items) with nothing written past a buffer;
// rows with row-end records; description replies with their names; and
// the finishing rules of stored texts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_values.h"
#include "strm/strm_pres.h"
#include "tests/cmdseq/bind_vars.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/cmdseq/request_rig.h"
#include "utils/ut_datetime.h"

using namespace csrig;
using wire::bytes_of;

namespace {


// Emits the n low-order bytes of the value, least significant first, and drops the rest:
// le_bytes(0x1234, 2) gives 34 12. Since the value is 64 bits wide, n may be at most 8; a larger n
// would shift by 64 or more, which C++ leaves undefined.
Bytes le_bytes(uint64_t value, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return b;
}
// Takes the first list by value and appends to that copy, so a shared constant such as a test's
// decimal digits can be passed again, and a braced list such as {5, 2} can stand in front.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The parameter is a std::string so that a caller can give an explicit length:
// std::string("abc\0xyz!", 8) keeps the bytes behind the NUL, while a bare literal would end at
// it.
Bytes text_bytes(const std::string& s) { return bytes_of(s); }
Item text(uint8_t t, const std::string& s) { return wire::text_item(t, s); }

// A date and time in its host form, and packed.
Bytes datetime_host() {
    // The nine fields hold nine different values, so two fields swapped on the way to or from the
    // wire show up as a difference. The record is copied out whole, to stand as the contents of a
    // host buffer.
    ut_dt_record r;
    r.year = 2024;
    r.month = 1;
    r.weekday = 3;
    r.day_of_year = 40;
    r.day = 9;
    r.hour = 13;
    r.minute = 14;
    r.second = 15;
    r.microseconds = 123456;
    Bytes b(sizeof r);
    memcpy(b.data(), &r, sizeof r);
    return b;
}
// The same moment in 14 bytes, numbers low byte first: e8 07 is 2024, then month 1, weekday 3, 28
// 00 for day of year 40, day 9, 0d 0e 0f for 13:14:15, and 40 e2 01 00 for 123456 microseconds.
// The host buffers in the cases are 16 bytes, so a plain copy between the two forms would not do.
const Bytes kDatetimeWire = {0xe8, 0x07, 0x01, 0x03, 0x28, 0x00, 0x09, 0x0d, 0x0e, 0x0f, 0x40, 0xe2, 0x01, 0x00};

// Drives the value functions directly on a client connection whose peer replays queued items. A
// test queues a reply and sends a small request with ask(), calls the function under test on the
// first part of the reply, then uses finish(), end_response() or expect_usable() to show that the
// reading position is still right. Leaving out that last step would hide a function that reads too
// much or too little.
class Values : public ::testing::Test {
protected:
    std::unique_ptr<Rig> rig;
    // Each test gets a rig of its own, so a connection lost in one test cannot affect the next.
    void SetUp() override { rig = std::make_unique<Rig>(); }
    a_cmdseq_conn* conn() { return rig->conn; }
    a_cmdseq_status* status() { return &rig->status; }

    // A request of one item goes out with the reply queued; the test reads
    // the reply's leading part itself.
    void ask(const std::vector<Item>& reply) {
        // The reply is queued before the request goes out, and the status block is reset so that
        // codes seen later come from the part under test. A failing ASSERT in here leaves this
        // helper alone; the calling test runs on.
        rig->reply(reply);
        i_cs_StatusReset(status(), conn());
        ASSERT_EQ(i_cs_StartRequest(conn(), status(), 1), CS_REQ_OK);
        ASSERT_EQ(SQLPresPutTag(conn()->session, CS_TAG_GET_OPTION, 0), SQLPRES_OK);
        ASSERT_EQ(SQLPresSyncPoint(conn()->session), SQLPRES_OK);
        ASSERT_FALSE(rig->request().empty());
    }
    // The reply header and values after the part under test. The header
    // answers for itself: what the tested part put into the block stays.
    int finish() { return i_cs_ReadReplyTail(conn(), status(), nullptr, nullptr); }
    // The end of a reply that the tested part read whole.
    void end_response(int result) {
        // For functions such as i_cs_ReadDescription that read the reply header themselves.
        // Calling finish() there would look for a header that has already been consumed.
        // i_cs_FinishRequest is expected to hand back the result it was given.
        int pres = 0;
        EXPECT_TRUE(SQLPresEndResponse(conn()->session, &pres));
        EXPECT_EQ(i_cs_FinishRequest(conn(), result), result);
    }
    // After a protocol error the rest of the reply goes, and the connection
    // serves the next request.
    void expect_usable() {
        // i_cs_ProtocolFinish reports the protocol error and must leave the connection up. A
        // complete second exchange then proves that nothing of the bad reply is left in the
        // stream, since leftover items would be taken for the new reply.
        EXPECT_EQ(i_cs_ProtocolFinish(conn(), status()), CS_REQ_PROTOCOL);
        ASSERT_TRUE(rig->connected());
        ask({done(), end()});
        EXPECT_EQ(finish(), CS_REQ_OK);
    }

    // The items a request with the input values of the set carries.
    std::vector<Item> sent_values(const a_cmdseq_bind_set* set, uint16_t per_row, uint16_t rows) {
        // Runs a whole exchange around i_cs_PutInputValues and returns what the peer received. The
        // checks are EXPECT rather than ASSERT because a fatal gtest assertion cannot be used in a
        // function that returns a value.
        rig->reply({done(), end()});
        i_cs_StatusReset(status(), conn());
        EXPECT_EQ(i_cs_StartRequest(conn(), status(), 1), CS_REQ_OK);
        EXPECT_EQ(SQLPresPutTag(conn()->session, CS_TAG_EXECUTE, 0), SQLPRES_OK);
        EXPECT_EQ(i_cs_PutInputValues(conn(), status(), set, per_row, rows), CS_REQ_OK);
        EXPECT_EQ(SQLPresSyncPoint(conn()->session), SQLPRES_OK);
        std::vector<Item> items = rig->request();
        EXPECT_EQ(finish(), CS_REQ_OK);
        // The first item is the execute tag written above, so callers compare just values, row
        // ends and the end item. The test for empty matters: erasing begin() of an empty vector is
        // undefined.
        if (!items.empty()) items.erase(items.begin());
        return items;
    }
};

// ---- Writing ----

TEST_F(Values, EachTypeIsSentInItsWireForm) {
    // A shape lists type, qualifier, buffer length, buffer bytes, whether there is data, whether
    // there is an indicator, precision and scale. The last four are left out where their defaults
    // serve.
    struct Case {
        Vars::Shape shape;
        Item expected;
    };
    // Digits of a decimal are carried as they stand, behind one byte of precision and one of
    // scale: with precision 5 and scale 2 the item holds 05 02 12 34 56.
    const Bytes decimal = {0x12, 0x34, 0x56};
    // Several host types share a tag: REAL and FLOAT both go as 116, CHAR and CHARZ both as 107.
    // The string type has three tags, 109, 118 and 119, picked by its qualifier 1, 2 or 3. The
    // numbers have differing bytes or the top bit set, so a wrong byte order or a sign extension
    // would change the item.
    const std::vector<Case> cases = {
        {{CS_HOST_CHAR, 0, 5, text_bytes("ab cd")}, wire::item(107, text_bytes("ab cd"))},
        {{CS_HOST_NUMERIC, 0, 3, decimal, true, true, 5, 2}, wire::item(115, cat({5, 2}, decimal))},
        {{CS_HOST_DECIMAL, 0, 3, decimal, true, true, 6, 1}, wire::item(110, cat({6, 1}, decimal))},
        {{CS_HOST_INT, 0, 4, le_bytes(0xfffffffe, 4)}, wire::item(112, le_bytes(0xfffffffe, 4))},
        {{CS_HOST_SMALLINT, 0, 2, le_bytes(0x1234, 2)}, wire::item(117, le_bytes(0x1234, 2))},
        {{CS_HOST_REAL, 0, 4, le_bytes(0x40490fdb, 4)}, wire::item(116, le_bytes(0x40490fdb, 4))},
        {{CS_HOST_FLOAT, 0, 4, le_bytes(0x3f800000, 4)}, wire::item(116, le_bytes(0x3f800000, 4))},
        {{CS_HOST_DOUBLE, 0, 8, le_bytes(0x400921fb54442d18, 8)}, wire::item(111, le_bytes(0x400921fb54442d18, 8))},
        // A text goes up to its NUL, at most its buffer less one byte.
        {{CS_HOST_STRING, 1, 8, text_bytes(std::string("abc\0xyz!", 8))}, wire::item(109, text_bytes("abc"))},
        {{CS_HOST_STRING, 2, 4, text_bytes("full")}, wire::item(118, text_bytes("ful"))},
        {{CS_HOST_STRING, 3, 6, text_bytes(std::string("12:00\0", 6))}, wire::item(119, text_bytes("12:00"))},
        {{CS_HOST_VARBINARY, 0, 3, {0, 1, 2}}, wire::item(125, {0, 1, 2})},
        {{CS_HOST_LONG_CHAR, 0, 2, text_bytes("lc")}, wire::item(114, text_bytes("lc"))},
        {{CS_HOST_BINARY, 0, 2, {9, 8}}, wire::item(105, {9, 8})},
        {{CS_HOST_LONG_BINARY, 0, 1, {7}}, wire::item(113, {7})},
        {{CS_HOST_BIGINT, 0, 8, le_bytes(0x8000000000000001, 8)}, wire::item(104, le_bytes(0x8000000000000001, 8))},
        {{CS_HOST_TINYINT, 0, 1, {0xff}}, wire::item(121, {0xff})},
        {{CS_HOST_BIT, 0, 1, {1}}, wire::item(106, {1})},
        {{CS_HOST_CHARZ, 0, 3, text_bytes(std::string("hi\0", 3))}, wire::item(107, text_bytes("hi"))},
        {{CS_HOST_DATETIME, 0, 16, datetime_host()}, wire::item(120, kDatetimeWire)},
        {{CS_HOST_USMALLINT, 0, 2, le_bytes(0xfedc, 2)}, wire::item(124, le_bytes(0xfedc, 2))},
        {{CS_HOST_UINT, 0, 4, le_bytes(0xfedcba98, 4)}, wire::item(122, le_bytes(0xfedcba98, 4))},
        {{CS_HOST_UBIGINT, 0, 8, le_bytes(0xfedcba9876543210, 8)}, wire::item(123, le_bytes(0xfedcba9876543210, 8))},
        {{CS_HOST_BYTES, 0, 2, {4, 5}}, wire::item(126, {4, 5})},
        // No data: no value supplied.
        {{CS_HOST_INT, 0, 4, {}, false}, wire::item(101)},
        // A zero-length text sends nothing of its buffer.
        {{CS_HOST_STRING, 1, 0, {}}, wire::item(109)},
    };
    for (const auto& c : cases) {
        // One entry per request, so the expected list is the value, one row end and the end item.
        // A value that wrote too many or too few bytes would also disturb the items behind it.
        Vars v({c.shape});
        EXPECT_EQ(sent_values(&v.set, 1, 1), (std::vector<Item>{c.expected, tag(CS_TAG_ROW_END), end()}))
            << "type " << c.shape.type << "/" << c.shape.qualifier;
    }
    // A negative indicator sends NULL whatever the buffer holds.
    Vars null_value({{CS_HOST_INT, 0, 4, le_bytes(5, 4)}});
    // The buffer still holds 5, yet the item is an empty 103. That differs from the 101 sent for
    // an entry without data: one says NULL, the other says that no value was supplied.
    null_value.indicators[0] = -1;
    EXPECT_EQ(sent_values(&null_value.set, 1, 1), (std::vector<Item>{wire::item(103), tag(CS_TAG_ROW_END), end()}));
}

TEST_F(Values, LongValuesGoInTheLongForm) {
    // Both entries carry 300 data bytes. For the numeric, precision and scale count as part of the
    // value, so its long item is 302 bytes: 09 03 and then the digits.
    const Bytes big(300, 0x5a);
    Vars v({{CS_HOST_VARBINARY, 0, 300, big}, {CS_HOST_NUMERIC, 0, 300, big, true, true, 9, 3}});
    const auto items = sent_values(&v.set, 2, 1);
    // Two values, the row end and the end item. This must be an ASSERT, because the next lines
    // index into the list.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0], wire::long_item(125, big));
    EXPECT_EQ(items[1], wire::long_item(115, cat({9, 3}, big)));
}

TEST_F(Values, InputListsGroupTheEntriesIntoRows) {
    std::vector<Vars::Shape> shapes;
    // Each entry holds its own position, so an entry skipped, repeated or sent out of order is
    // visible in the items.
    for (uint8_t i = 0; i < 6; ++i) shapes.push_back({CS_HOST_TINYINT, 0, 1, {i}});
    Vars v(shapes);
    const Item r = tag(CS_TAG_ROW_END);
    auto value = [](uint8_t i) { return wire::item(121, {i}); };
    // Two per row and three rows use up the six entries exactly, with a row end after each pair.
    // Asking for four per row and two rows wants eight: the second row stops after value 5 and
    // gets no row end, just the end item.
    EXPECT_EQ(sent_values(&v.set, 2, 3),
              (std::vector<Item>{value(0), value(1), r, value(2), value(3), r, value(4), value(5), r, end()}));
    // A list shorter than asked stops at its end; none at all is the end item.
    EXPECT_EQ(sent_values(&v.set, 4, 2), (std::vector<Item>{value(0), value(1), value(2), value(3), r, value(4),
                                                            value(5), end()}));
    EXPECT_EQ(sent_values(nullptr, 2, 3), (std::vector<Item>{end()}));
    // Zero entries per row counts as no input at all, like a missing set, although the set holds
    // six entries.
    EXPECT_EQ(sent_values(&v.set, 0, 3), (std::vector<Item>{end()}));
}

TEST_F(Values, ATypeWithoutAValueFormIsRefusedBeforeAnythingIsWritten) {
    // The check looks at the entries that would be sent, per_row times rows of them. With two per
    // row the bookmark in second place is refused; with one per row it lies outside the range.
    // Running it before the request is started means that nothing has to be taken back.
    Vars v({{CS_HOST_INT, 0, 4, le_bytes(1, 4)}, {CS_HOST_BOOKMARK, 0, 4, le_bytes(2, 4)}});
    EXPECT_EQ(i_cs_CheckInputValues(&v.set, 2, 1), CS_REQ_PROTOCOL);
    EXPECT_EQ(i_cs_CheckInputValues(&v.set, 1, 1), CS_REQ_OK);  // the bookmark is not sent
    v.indicators[1] = -1;                                        // nor is a NULL
    EXPECT_EQ(i_cs_CheckInputValues(&v.set, 2, 1), CS_REQ_OK);
    v.indicators[1] = 0;
    // at() counts entries from 1 while the indicators array counts from 0, so at(2) and
    // indicators[1] belong to the same entry. The indicator was set back to 0 first, because a
    // NULL would let the bad qualifier pass.
    v.at(2)->type = CS_HOST_STRING;
    v.at(2)->qualifier = 4;
    EXPECT_EQ(i_cs_CheckInputValues(&v.set, 2, 1), CS_REQ_PROTOCOL);
    // The lookup behind the refusal: the string type has a tag for qualifier 2 but none for 4, and
    // an unknown type has none either.
    EXPECT_EQ(i_cs_ValueTag(CS_HOST_STRING, 4), CS_NO_VALUE_TAG);
    EXPECT_EQ(i_cs_ValueTag(CS_HOST_STRING, 2), 118);
    EXPECT_EQ(i_cs_ValueTag(42, 0), CS_NO_VALUE_TAG);
}

TEST_F(Values, DescriptionsOfReceivingVariables) {
    struct Case {
        Vars::Shape shape;
        Item expected;
    };
    // A description ends or begins with its attributes, two bytes that are zero here. Types of
    // variable length put four bytes of length in front, so 300 becomes 2c 01 00 00 00 00;
    // decimals put precision and scale behind, so 15 and 4 give 00 00 0f 04. The CHARZ entry of
    // length 0 stays at 0 instead of wrapping round when its NUL is taken off.
    const std::vector<Case> cases = {
        {{CS_HOST_INT, 0, 4, Bytes(4)}, wire::item('R', {0, 0})},
        {{CS_HOST_FLOAT, 0, 4, Bytes(4)}, wire::item('V', {0, 0})},
        {{CS_HOST_DATETIME, 0, 16, Bytes(16)}, wire::item('Z', {0, 0})},
        {{CS_HOST_BOOKMARK, 0, 4, Bytes(4)}, wire::item('`', {0, 0})},
        {{CS_HOST_DECIMAL, 0, 8, Bytes(8), true, true, 15, 4}, wire::item('P', {0, 0, 15, 4})},
        {{CS_HOST_STRING, 1, 300, Bytes(1)}, wire::item('O', cat(le_bytes(300, 4), {0, 0}))},
        {{CS_HOST_STRING, 3, 27, Bytes(1)}, wire::item('Y', cat(le_bytes(27, 4), {0, 0}))},
        // A text with its NUL is described by its characters.
        {{CS_HOST_CHARZ, 0, 9, Bytes(1)}, wire::item('N', cat(le_bytes(8, 4), {0, 0}))},
        {{CS_HOST_CHARZ, 0, 0, Bytes(1)}, wire::item('N', cat(le_bytes(0, 4), {0, 0}))},
        {{CS_HOST_LONG_BINARY, 0, 70000, Bytes(1)}, wire::item('S', cat(le_bytes(70000, 4), {0, 0}))},
        // No description form, and not bound: 'I'.
        {{CS_HOST_BYTES, 0, 4, Bytes(4)}, wire::item('I')},
        {{CS_HOST_STRING, 7, 4, Bytes(4)}, wire::item('I')},
        {{CS_HOST_INT, 0, 4, {}, false}, wire::item('I')},
    };
    // All the shapes go into one set and one request. This also shows that an entry without a
    // description form still takes its place as 'I', so that later descriptions keep matching
    // their variables by position.
    std::vector<Vars::Shape> shapes;
    std::vector<Item> expected;
    for (const auto& c : cases) {
        shapes.push_back(c.shape);
        expected.push_back(c.expected);
    }
    expected.push_back(end());
    Vars v(shapes);
    rig->reply({done(), end()});
    i_cs_StatusReset(status(), conn());
    ASSERT_EQ(i_cs_StartRequest(conn(), status(), 1), CS_REQ_OK);
    // The request is built by hand rather than with sent_values(), which would write input values.
    // Descriptions carry no row ends, just the end item at the close of the list.
    ASSERT_EQ(SQLPresPutTag(conn()->session, CS_TAG_EXECUTE, 0), SQLPRES_OK);
    ASSERT_EQ(i_cs_PutOutputDescriptions(conn(), status(), &v.set), CS_REQ_OK);
    ASSERT_EQ(SQLPresSyncPoint(conn()->session), SQLPRES_OK);
    auto items = rig->request();
    ASSERT_FALSE(items.empty());
    items.erase(items.begin());
    EXPECT_EQ(items, expected);
    EXPECT_EQ(finish(), CS_REQ_OK);
}

// ---- Reading single values ----

struct ReadCase {
    const char* what;
    // For reading, the shape's bytes are what the buffer holds before the call, kFill in most
    // cases, so bytes left alone can be told from bytes written.
    Vars::Shape shape;
    std::vector<Item> reply;  // the value's items (the end item and header follow)
    // What i_cs_ReadSingleValue returns. It is separate from the result of the whole request,
    // which finish() reads from the reply header and which stays CS_REQ_OK even where this one is
    // a warning or an error.
    int result;
    Bytes stored;             // the buffer afterwards
    // 0 for a value, -1 for NULL, -2 when no value was supplied. In the case that has no indicator
    // to write to, 77 shows that the variable was left alone.
    int32_t indicator;
    // The full length of the value, not the count stored: "abc" read into a char buffer of 2 gives
    // 3. With a 102 prefix it is the number in the prefix, as with 500 for ten bytes received.
    uint32_t length;          // the length result (77: untouched)
    int32_t code;
};

TEST_F(Values, EachTypeIsReadIntoItsBuffer) {
    const Bytes fill4(4, kFill);
    // The texts differ in how they end. A char of 5 receiving "abc" is padded with blanks; a
    // string of 5 gets a NUL and its last byte stays kFill. A string of 3 receiving "abc" has no
    // room for the NUL, so it keeps "ab" and warns with 101. A CHARZ of 6 is padded when the tag
    // is 108: "ab", three blanks, NUL. Decimals lose their two leading bytes, and cutting their
    // digits to the buffer gives no warning.
    const std::vector<ReadCase> cases = {
        {"int", {CS_HOST_INT, 0, 4, fill4}, {wire::item(112, le_bytes(0xfffffffe, 4))}, CS_REQ_OK,
         le_bytes(0xfffffffe, 4), 0, 77, 0},
        {"smallint", {CS_HOST_SMALLINT, 0, 2, Bytes(2, kFill)}, {wire::item(117, {0x34, 0x12})}, CS_REQ_OK,
         {0x34, 0x12}, 0, 77, 0},
        {"float from 'V'", {CS_HOST_REAL, 0, 4, fill4}, {wire::item(116, le_bytes(0x3f800000, 4))}, CS_REQ_OK,
         le_bytes(0x3f800000, 4), 0, 77, 0},
        {"double", {CS_HOST_DOUBLE, 0, 8, Bytes(8, kFill)}, {wire::item(111, le_bytes(0x4004000000000000, 8))},
         CS_REQ_OK, le_bytes(0x4004000000000000, 8), 0, 77, 0},
        {"bigint", {CS_HOST_BIGINT, 0, 8, Bytes(8, kFill)}, {wire::item(104, le_bytes(42, 8))}, CS_REQ_OK,
         le_bytes(42, 8), 0, 77, 0},
        {"unsigned", {CS_HOST_UINT, 0, 4, fill4}, {wire::item(122, le_bytes(7, 4))}, CS_REQ_OK, le_bytes(7, 4), 0,
         77, 0},
        {"date and time", {CS_HOST_DATETIME, 0, 16, Bytes(16, 0)}, {wire::item(120, kDatetimeWire)}, CS_REQ_OK,
         datetime_host(), 0, 77, 0},
        {"date and time in the long form", {CS_HOST_DATETIME, 0, 16, Bytes(16, 0)},
         {wire::long_item(120, kDatetimeWire)}, CS_REQ_OK, datetime_host(), 0, 77, 0},
        {"tinyint takes one byte", {CS_HOST_TINYINT, 0, 1, {kFill}}, {wire::item(121, {7, 8})}, CS_REQ_OK, {7}, 0, 77,
         0},
        {"an empty bit leaves the byte", {CS_HOST_BIT, 0, 1, {kFill}}, {wire::item(106)}, CS_REQ_OK, {kFill}, 0, 77,
         0},
        {"decimal", {CS_HOST_NUMERIC, 0, 3, Bytes(3, kFill)}, {wire::item(115, {5, 2, 1, 2, 3})}, CS_REQ_OK,
         {1, 2, 3}, 0, 77, 0},
        {"decimal as 115 for type 3", {CS_HOST_DECIMAL, 0, 3, Bytes(3, kFill)}, {wire::item(115, {5, 2, 9, 8, 7})},
         CS_REQ_OK, {9, 8, 7}, 0, 77, 0},
        {"decimal kept within its buffer", {CS_HOST_DECIMAL, 0, 2, Bytes(2, kFill)},
         {wire::item(110, {5, 2, 1, 2, 3})}, CS_REQ_OK, {1, 2}, 0, 77, 0},
        {"char padded", {CS_HOST_CHAR, 0, 5, Bytes(5, kFill)}, {wire::item(107, text_bytes("abc"))}, CS_REQ_OK,
         text_bytes("abc  "), 0, 3, 0},
        {"char as 108", {CS_HOST_CHAR, 0, 5, Bytes(5, kFill)}, {wire::item(108, text_bytes("abc"))}, CS_REQ_OK,
         text_bytes("abc  "), 0, 3, 0},
        {"char truncated", {CS_HOST_CHAR, 0, 2, Bytes(2, kFill)}, {wire::item(107, text_bytes("abc"))},
         CS_REQ_WARNING, text_bytes("ab"), 0, 3, 101},
        {"string", {CS_HOST_STRING, 1, 5, Bytes(5, kFill)}, {wire::item(109, text_bytes("abc"))}, CS_REQ_OK,
         cat(text_bytes("abc"), {0, kFill}), 0, 3, 0},
        {"string filling its buffer is truncated", {CS_HOST_STRING, 2, 3, Bytes(3, kFill)},
         {wire::item(118, text_bytes("abc"))}, CS_REQ_WARNING, cat(text_bytes("ab"), {0}), 0, 3, 101},
        {"charz truncated", {CS_HOST_CHARZ, 0, 5, Bytes(5, kFill)}, {wire::item(107, text_bytes("hello"))},
         CS_REQ_WARNING, cat(text_bytes("hell"), {0}), 0, 5, 101},
        {"charz as 108 padded", {CS_HOST_CHARZ, 0, 6, Bytes(6, kFill)}, {wire::item(108, text_bytes("ab"))},
         CS_REQ_OK, cat(text_bytes("ab   "), {0}), 0, 2, 0},
        {"binary", {CS_HOST_BINARY, 0, 4, fill4}, {wire::item(105, {1, 2})}, CS_REQ_OK, {1, 2, kFill, kFill}, 0, 2,
         0},
        {"binary truncated", {CS_HOST_VARBINARY, 0, 2, Bytes(2, kFill)}, {wire::item(125, {1, 2, 3})},
         CS_REQ_WARNING, {1, 2}, 0, 3, 101},
        {"bytes of type -26", {CS_HOST_BYTES, 0, 2, Bytes(2, kFill)}, {wire::item(126, {1, 2, 3})}, CS_REQ_OK, {1, 2},
         0, 77, 0},
        {"NULL with an indicator", {CS_HOST_INT, 0, 4, fill4}, {wire::item(103)}, CS_REQ_OK, fill4, -1, 77, 0},
        {"NULL without an indicator", {CS_HOST_INT, 0, 4, fill4, true, false}, {wire::item(103)}, CS_REQ_ERROR,
         fill4, 77, 77, -181},
        {"no value supplied", {CS_HOST_INT, 0, 4, fill4}, {wire::item(101)}, CS_REQ_WARNING, fill4, -2, 77, 103},
        {"full length ahead of a value cut at the buffer", {CS_HOST_VARBINARY, 0, 10, Bytes(10, kFill)},
         {wire::item(102, le_bytes(500, 4)), wire::item(125, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})}, CS_REQ_WARNING,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, 500, 101},
        {"full length of a value that fits", {CS_HOST_CHAR, 0, 4, fill4},
         {wire::item(102, le_bytes(3, 4)), wire::item(107, text_bytes("xyz"))}, CS_REQ_OK, text_bytes("xyz "), 0, 3,
         0},
        {"full length ahead of a fixed type is ignored", {CS_HOST_INT, 0, 4, fill4},
         {wire::item(102, le_bytes(1, 4)), wire::item(112, le_bytes(9, 4))}, CS_REQ_OK, le_bytes(9, 4), 0, 77, 0},
        {"full length ahead of NULL", {CS_HOST_CHAR, 0, 4, fill4}, {wire::item(102, le_bytes(3, 4)), wire::item(103)},
         CS_REQ_OK, fill4, -1, 77, 0},
        {"unbound: read and dropped", {CS_HOST_CHAR, 0, 4, {}, false}, {wire::item(107, text_bytes("xyz"))},
         CS_REQ_OK, {}, 0, 77, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Vars v({c.shape});
        std::vector<Item> reply = c.reply;
        // The end item closes the value list; done() and the second end item form the header part
        // that finish() reads later.
        for (const Item& i : {end(), done(), end()}) reply.push_back(i);
        ask(reply);
        EXPECT_EQ(i_cs_ReadSingleValue(conn(), status(), v.at(1)), c.result);
        EXPECT_EQ(v.value(0), c.stored);
        // Comparing the buffer alone would miss a write just past its end, which is the likely
        // result of a wrong length, so the bytes around it are checked as well.
        EXPECT_TRUE(v.guarded(0));
        EXPECT_EQ(v.indicators[0], c.indicator);
        EXPECT_EQ(v.lengths[0], c.length);
        EXPECT_EQ(status()->code, c.code);
        // Holds for the warning cases and for -181 too: a value that cannot be delivered is still
        // consumed whole, and the reply can be read on.
        EXPECT_EQ(finish(), CS_REQ_OK);
    }
}

TEST_F(Values, LongValuesAreKeptWithinTheBuffer) {
    Bytes big(600);
    // Byte i holds the low eight bits of i, so stored bytes tell which offset they came from. A
    // copy that starts at the wrong chunk or repeats one does not match.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
    struct Case {
        Vars::Shape shape;
        Item value;
        Bytes stored;
        uint32_t length;
        int result;
    };
    // The numeric case stores 2, 3, 4 because bytes 0 and 1 of the value are taken as precision
    // and scale. The string of 5 keeps bytes 0 to 3 and a NUL. A buffer of size 0 takes nothing
    // but still reports the full 600 with a warning, so a caller can learn the length needed.
    const std::vector<Case> cases = {
        {{CS_HOST_LONG_BINARY, 0, 600, Bytes(600, kFill)}, wire::long_item(113, big), big, 600, CS_REQ_OK},
        {{CS_HOST_LONG_BINARY, 0, 10, Bytes(10, kFill)}, wire::long_item(113, big), Bytes(big.begin(), big.begin() + 10),
         600, CS_REQ_WARNING},
        {{CS_HOST_LONG_CHAR, 0, 0, {}}, wire::long_item(114, big), {}, 600, CS_REQ_WARNING},
        {{CS_HOST_STRING, 1, 5, Bytes(5, kFill)}, wire::long_item(109, big), cat(Bytes(big.begin(), big.begin() + 4), {0}),
         600, CS_REQ_WARNING},
        {{CS_HOST_NUMERIC, 0, 3, Bytes(3, kFill)}, wire::long_item(115, big), {2, 3, 4}, 77, CS_REQ_OK},
        // A short item larger than the buffer.
        {{CS_HOST_CHAR, 0, 4, Bytes(4, kFill)}, wire::item(107, Bytes(250, 'q')), Bytes(4, 'q'), 250, CS_REQ_WARNING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape.type);
        Vars v({c.shape});
        ask({c.value, end(), done(), end()});
        EXPECT_EQ(i_cs_ReadSingleValue(conn(), status(), v.at(1)), c.result);
        EXPECT_EQ(v.value(0), c.stored);
        EXPECT_TRUE(v.guarded(0));
        EXPECT_EQ(v.lengths[0], c.length);
        // The rest of the long item was read past: the reply goes on.
        EXPECT_EQ(finish(), CS_REQ_OK);
    }
}

TEST_F(Values, MalformedValuesAreProtocolErrors) {
    // The entry is an INT in all of these, so an item may be well formed and still be refused: 111
    // with eight bytes is a proper double, but it does not belong here. In the last case the first
    // value is fine, and the error comes from finding a second item where the end item must stand.
    const std::vector<std::pair<const char*, std::vector<Item>>> cases = {
        {"short fixed value", {wire::item(112, {1, 2})}},
        {"long fixed value too short", {wire::long_item(112, {1, 2})}},
        {"another type's tag", {wire::item(111, le_bytes(1, 8))}},
        {"108 where 107 does not belong", {wire::item(108, le_bytes(1, 4))}},
        {"short prefix", {wire::item(102, {1, 2}), wire::item(112, le_bytes(1, 4))}},
        {"long prefix", {wire::long_item(102, le_bytes(1, 4)), wire::item(112, le_bytes(1, 4))}},
        {"a row end in a single value", {wire::item(132, {0})}},
        {"an item after the value", {wire::item(112, le_bytes(1, 4)), wire::item(112, le_bytes(1, 4))}},
    };
    for (const auto& [what, items] : cases) {
        SCOPED_TRACE(what);
        Vars v({{CS_HOST_INT, 0, 4, Bytes(4, kFill)}});
        std::vector<Item> reply = items;
        for (const Item& i : {end(), done(), end()}) reply.push_back(i);
        ask(reply);
        EXPECT_EQ(i_cs_ReadSingleValue(conn(), status(), v.at(1)), CS_REQ_PROTOCOL);
        expect_usable();
    }
    // The text cases come after a full-length prefix.
    struct ByteCase {
        const char* what;
        uint64_t prefix;
        Item item;
    };
    // The prefix of the decimal case is not sent; just the text cases use theirs. A prefix of 2
    // contradicts six bytes of text. A prefix of 70000 says that the value was cut to fit, but a
    // cut value would have filled the 8-byte buffer, and 3 bytes do not.
    const std::vector<ByteCase> byte_cases = {
        {"decimal without precision and scale", 0, wire::item(110, {5})},
        {"prefix below the value's length", 2, wire::item(109, text_bytes("abcdef"))},
        // A 32-bit length word would read it as negative, as NULL.
        {"prefix past the longest length", 0x80000000u, wire::item(109, text_bytes("abc"))},
        // Cut, it says, but the buffer had room for more than came.
        {"prefix beyond a value that stops short of its buffer", 70000, wire::item(109, text_bytes("abc"))},
    };
    for (const auto& [what, prefix, item] : byte_cases) {
        SCOPED_TRACE(what);
        // Both entries exist in each case and the item's tag picks one: 109 reads entry 2, the
        // string, and 110 reads entry 1, the decimal. The guards of both are checked, so a write
        // through the wrong entry is noticed too.
        Vars v({{CS_HOST_DECIMAL, 0, 4, Bytes(4, kFill)}, {CS_HOST_STRING, 1, 8, Bytes(8, kFill)}});
        const bool text = item.tag == 109;
        std::vector<Item> reply;
        if (text) reply.push_back(wire::item(102, le_bytes(prefix, 4)));
        reply.push_back(item);
        for (const Item& i : {end(), done(), end()}) reply.push_back(i);
        ask(reply);
        EXPECT_EQ(i_cs_ReadSingleValue(conn(), status(), v.at(text ? 2 : 1)), CS_REQ_PROTOCOL);
        EXPECT_TRUE(v.guarded(0));
        EXPECT_TRUE(v.guarded(1));
        expect_usable();
    }
}

TEST_F(Values, ALongValueBrokenOffLosesTheConnection) {
    Vars v({{CS_HOST_LONG_BINARY, 0, 600, Bytes(600, kFill)}});
    // The marker, the total, one chunk, then an item that is no chunk.
    Bytes items = wire::item_bytes(113, {});
    // Overwriting the first byte turns the encoded empty item 113 into the opening of a long
    // value. The reply is then put together from raw bytes, because wire::long_item is used in
    // these tests for whole values, and this one must announce 600 bytes and break off after 250.
    items[0] = PRES_MARKER_BYTE;
    items = cat(items, wire::item_bytes(PRES_TAG_LONG_TOTAL, le_bytes(600, 4)));
    items = cat(items, wire::item_bytes(PRES_TAG_CHUNK, Bytes(250, 1)));
    items = cat(items, wire::item_bytes(0));
    rig->reply_bytes(items);
    i_cs_StatusReset(status(), conn());
    ASSERT_EQ(i_cs_StartRequest(conn(), status(), 1), CS_REQ_OK);
    ASSERT_EQ(SQLPresPutTag(conn()->session, CS_TAG_GET_OPTION, 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(conn()->session), SQLPRES_OK);
    // Compare the malformed values above, which leave the connection usable. Here the break lies
    // inside a long value, so the call ends the connection and reports -308; finish() is not
    // called, as there is no reply left to read.
    EXPECT_EQ(i_cs_ReadSingleValue(conn(), status(), v.at(1)), CS_REQ_LOST);
    EXPECT_EQ(status()->code, -308);
    EXPECT_FALSE(rig->connected());
    EXPECT_EQ(rig->others(), 0);
    EXPECT_TRUE(v.guarded(0));
}

// ---- Rows ----

TEST_F(Values, RowsFillTheArrayUntilTheListEnds) {
    // Three rows of two columns, stored column by column: the buffer of a column and row is at
    // column * 3 + row. Buffers 0 to 2 are the INT column and 3 to 5 the CHAR column, so
    // indicators[4] below is the NULL in row 1 of the CHAR column.
    Vars v({{CS_HOST_INT, 0, 4, Bytes(4, kFill)}, {CS_HOST_CHAR, 0, 3, Bytes(3, kFill)}}, 3);
    // The byte in a row end tells whether a status record follows it: 0 for none, 1 for a record
    // and its text.
    const Item row_end = wire::item(132, {0});
    ask({wire::item(112, le_bytes(1, 4)), wire::item(107, text_bytes("a")), row_end,  // row 0
         wire::item(112, le_bytes(2, 4)), wire::item(103), row_end,                   // row 1
         end(), done(), end()});
    EXPECT_EQ(i_cs_ReadResultRows(conn(), status(), &v.set), CS_REQ_OK);
    EXPECT_EQ(v.value(0), le_bytes(1, 4));
    EXPECT_EQ(v.value(1), le_bytes(2, 4));
    EXPECT_EQ(v.value(2), Bytes(4, kFill));  // row 2 never came
    EXPECT_EQ(v.value(3), text_bytes("a  "));
    EXPECT_EQ(v.indicators[4], -1);
    EXPECT_EQ(finish(), CS_REQ_OK);

    // As many rows as the array holds, then the end item must follow.
    ask({wire::item(112, le_bytes(1, 4)), wire::item(107, text_bytes("a")), row_end,
         wire::item(112, le_bytes(1, 4)), wire::item(107, text_bytes("b")), row_end,
         wire::item(112, le_bytes(1, 4)), wire::item(107, text_bytes("c")), row_end,
         wire::item(112, le_bytes(1, 4)), wire::item(107, text_bytes("d")), row_end, end(), done(), end()});
    // The reply holds four rows for an array of three. The first value of the fourth stands where
    // the end item is due, which makes it a protocol error instead of a write past the array.
    EXPECT_EQ(i_cs_ReadResultRows(conn(), status(), &v.set), CS_REQ_PROTOCOL);
    expect_usable();
}

TEST_F(Values, ARowEndRecordReplacesTheBlocksCode) {
    // Two rows of two columns, again column by column: value(1) is the CHAR of row 1 and value(3)
    // its INT.
    Vars v({{CS_HOST_CHAR, 0, 2, Bytes(2, kFill)}, {CS_HOST_INT, 0, 4, Bytes(4, kFill)}}, 2);
    // Row 0 holds a truncated value (warning 101), then its row end carries
    // error -193; row 1 is whole.
    ask({wire::item(107, text_bytes("abc")), wire::item(112, le_bytes(5, 4)), wire::item(132, {1}), rec(-193),
         text(134, "ignored"), wire::item(107, text_bytes("z")), wire::item(112, le_bytes(6, 4)), wire::item(132, {0}),
         end(), done(), end()});
    // The 101 set by the cut "abc" gives way to the -193 of the record. The error does not stop
    // the list: row 1 is still read into its buffers, as the two value checks show.
    EXPECT_EQ(i_cs_ReadResultRows(conn(), status(), &v.set), CS_REQ_ERROR);
    EXPECT_EQ(status()->code, -193);
    EXPECT_STREQ(status()->state, "42000");
    EXPECT_EQ(v.value(1), text_bytes("z "));
    EXPECT_EQ(v.value(3), le_bytes(6, 4));
    EXPECT_EQ(finish(), CS_REQ_OK);

    // A later row's warning record leaves an earlier row's error, and a
    // later row's error replaces it.
    i_cs_StatusReset(status(), conn());
    ask({wire::item(107, text_bytes("a")), wire::item(112, le_bytes(1, 4)), wire::item(132, {1}), rec(-193),
         text(134, "p"), wire::item(107, text_bytes("b")), wire::item(112, le_bytes(2, 4)), wire::item(132, {1}),
         rec(105, "01000", "01000", "01000"), text(134, "q"), end(), done(), end()});
    EXPECT_EQ(i_cs_ReadResultRows(conn(), status(), &v.set), CS_REQ_ERROR);
    EXPECT_EQ(status()->code, -193);
    EXPECT_STREQ(status()->state, "42000");
    EXPECT_EQ(v.value(3), le_bytes(2, 4));
    EXPECT_EQ(finish(), CS_REQ_OK);
    i_cs_StatusReset(status(), conn());
    // Both rows end before their first value, which a row end with a record may do. The second
    // error wins here, -196 over -193, unlike i_cs_SetStatusRow, which keeps the first error a
    // block holds.
    ask({wire::item(132, {1}), rec(-193), text(134, "p"), wire::item(132, {1}), rec(-196, "23000", "23000", "23000"),
         text(134, "q"), end(), done(), end()});
    EXPECT_EQ(i_cs_ReadResultRows(conn(), status(), &v.set), CS_REQ_ERROR);
    EXPECT_EQ(status()->code, -196);
    EXPECT_STREQ(status()->state, "23000");
    EXPECT_EQ(finish(), CS_REQ_OK);

    // A row that ends early with "row not found" ends the list.
    i_cs_StatusReset(status(), conn());
    ask({wire::item(132, {1}), rec(100, "02000", "02000", "02000"), wire::item(135, text_bytes("x")), end(), done(),
         end()});
    // One row end came for an array of two rows, and the end item after it is accepted. The result
    // is a warning with code 100, and the text behind the record is read past.
    EXPECT_EQ(i_cs_ReadResultRows(conn(), status(), &v.set), CS_REQ_WARNING);
    EXPECT_EQ(status()->code, 100);
    EXPECT_EQ(finish(), CS_REQ_OK);

    // Without rows to read: a lone row end with its record, then the end.
    ask({wire::item(132, {1}), rec(-197), wire::long_item(135, Bytes(300, 'm')), end(), done(), end()});
    EXPECT_EQ(i_cs_ReadResultRows(conn(), status(), nullptr), CS_REQ_ERROR);
    EXPECT_EQ(status()->code, -197);
    EXPECT_EQ(finish(), CS_REQ_OK);
}

TEST_F(Values, MalformedRowsAreProtocolErrors) {
    // The array has one row of two INT columns, so a good row is two values and a row end. The
    // first case stops after one value, and the last sends a third value where the row end is due.
    // The two record cases announce a record with the byte 1 and then send an item that cannot be
    // one.
    const std::vector<std::pair<const char*, std::vector<Item>>> cases = {
        {"the end item inside a row", {wire::item(112, le_bytes(1, 4)), end()}},
        {"a row end without its byte", {wire::item(112, le_bytes(1, 4)), wire::item(112, le_bytes(1, 4)),
                                         wire::item(132)}},
        {"a row record that is no record", {wire::item(132, {1}), wire::item('B'), end()}},
        {"a short row record", {wire::item(132, {1}), wire::item('A', {1, 2, 3}), end()}},
        {"something else after the row", {wire::item(112, le_bytes(1, 4)), wire::item(112, le_bytes(1, 4)),
                                            wire::item(112, le_bytes(1, 4))}},
    };
    for (const auto& [what, items] : cases) {
        SCOPED_TRACE(what);
        Vars v({{CS_HOST_INT, 0, 4, Bytes(4, kFill)}, {CS_HOST_INT, 0, 4, Bytes(4, kFill)}});
        std::vector<Item> reply = items;
        for (const Item& i : {end(), done(), end()}) reply.push_back(i);
        ask(reply);
        EXPECT_EQ(i_cs_ReadResultRows(conn(), status(), &v.set), CS_REQ_PROTOCOL);
        expect_usable();
    }
}

TEST_F(Values, SkippingValues) {
    // What each skip consumes: the long 113; the prefix 102 together with the long 114 it belongs
    // to; the NULL; three row ends, the first two with record and text; and last the end item.
    // Treating the prefix as a value of its own would put the later calls one item behind.
    ask({wire::long_item(113, Bytes(400, 1)), wire::item(102, le_bytes(9, 4)), wire::long_item(114, Bytes(300, 2)),
         wire::item(103), wire::item(132, {1}), rec(-1), text(134, "p"), wire::item(132, {1}), rec(-2), text(134, "q"),
         wire::item(132, {0}), end(), done(), end()});
    int end_flag = 0, row_end = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(i_cs_SkipValue(conn(), status(), &end_flag, &row_end, 0), CS_REQ_OK);
        EXPECT_FALSE(end_flag || row_end);
    }
    // A row record read past, then one read into the block.
    EXPECT_EQ(i_cs_SkipValue(conn(), status(), &end_flag, &row_end, 1), CS_REQ_OK);
    // With the last argument 1 the record is consumed but the block stays at 0. With 0, as in the
    // next call, the record's -2 lands in the block and decides the result.
    EXPECT_TRUE(row_end);
    EXPECT_EQ(status()->code, 0);
    EXPECT_EQ(i_cs_SkipValue(conn(), status(), &end_flag, &row_end, 0), CS_REQ_WARNING);
    EXPECT_EQ(status()->code, -2);
    EXPECT_EQ(i_cs_SkipValue(conn(), status(), &end_flag, &row_end, 0), CS_REQ_OK);
    EXPECT_TRUE(row_end);
    EXPECT_EQ(i_cs_SkipValue(conn(), status(), &end_flag, &row_end, 0), CS_REQ_OK);
    EXPECT_TRUE(end_flag);
    EXPECT_EQ(finish(), CS_REQ_OK);
}

// ---- Description replies ----

TEST_F(Values, ADescriptionReplyFillsTheSet) {
    a_cmdseq_bind_set set;
    i_cs_BindSetInit(&set);
    // A column is its description, an optional user-type name under 'J', and then its name under
    // 134, which must be there even when empty. The 0x01 in the header's value is the keep flag
    // that makes the description usable.
    ask({wire::item('R', {0x00, 0x01}), text(134, "id"),
         wire::item('O', cat(le_bytes(20, 4), {0x04, 0x00})), text('J', "udt"), text(134, "name"),
         wire::item('U', {0, 0, 10, 2}), text(134, ""),
         wire::item('I'), wire::long_item(134, Bytes(300, 'n')),
         wire::item('N', cat(le_bytes(7, 4), {0, 0})), text(134, "c"),
         wire::item('V', {0, 0}), text(134, "f"),
         end(), done(), c_value(0x01, 17), end()});
    // Starts at 7, which is neither 0 nor 1, so a call that writes the flag can be told from one
    // that leaves it alone.
    int32_t usable = 7;
    EXPECT_EQ(i_cs_ReadDescription(conn(), status(), &set, 0, &usable), CS_REQ_OK);
    EXPECT_EQ(usable, 1);
    // An ASSERT, since the loop below runs to set.count and indexes an array of six.
    ASSERT_EQ(set.count, 6u);
    struct Want {
        int16_t type, qualifier;
        uint32_t length;
        int16_t precision, scale;
        uint16_t attributes;
        const char* name;
        const char* user_type;
    };
    // The attributes are read low byte first, so 00 01 becomes 0x0100 and 04 00 becomes 0x0004.
    // Fixed types and decimals come back with length 0, as their items carry none. An empty name
    // is stored as no name at all, with CS_ATTR_NO_NAME set.
    const Want want[] = {
        {CS_HOST_INT, 0, 0, 0, 0, 0x0100, "id", nullptr},
        {CS_HOST_STRING, 1, 20, 0, 0, 0x0004, "name", "udt"},
        {CS_HOST_NUMERIC, 0, 0, 10, 2, CS_ATTR_NO_NAME, nullptr, nullptr},
        {CS_HOST_NONE, 0, 0, 0, 0, 0, nullptr, nullptr},
        {CS_HOST_CHAR, 0, 7, 0, 0, 0, "c", nullptr},
        {CS_HOST_FLOAT, 0, 0, 0, 0, 0, "f", nullptr},
    };
    for (uint32_t i = 0; i < set.count; ++i) {
        SCOPED_TRACE(i);
        const a_cmdseq_bind_entry* e = i_cs_BindSetEntryAt(&set, i + 1);
        EXPECT_EQ(e->type, want[i].type);
        EXPECT_EQ(e->qualifier, want[i].qualifier);
        EXPECT_EQ(e->length, want[i].length);
        EXPECT_EQ(e->precision, want[i].precision);
        EXPECT_EQ(e->scale, want[i].scale);
        if (i == 3) continue;  // its long name is looked at below
        EXPECT_EQ(e->attributes, want[i].attributes);
        if (want[i].name != nullptr) {
            EXPECT_STREQ(e->name, want[i].name);
        } else {
            EXPECT_EQ(e->name, nullptr);
        }
        if (want[i].user_type != nullptr) {
            EXPECT_STREQ(e->user_type, want[i].user_type);
        } else {
            EXPECT_EQ(e->user_type, nullptr);
        }
    }
    EXPECT_EQ(std::string(i_cs_BindSetEntryAt(&set, 4)->name), std::string(300, 'n'));
    end_response(CS_REQ_OK);

    // The input description follows into the same set, flagged as input;
    // without the keep flag the description is not usable.
    ask({wire::item('W', {0, 0}), text(134, ""), end(), done(), end()});
    // The fourth argument 1 marks the entries as input. They are appended, so the new one is entry
    // 7 behind the six columns, and its empty name adds CS_ATTR_NO_NAME to the input flag.
    usable = 7;
    EXPECT_EQ(i_cs_ReadDescription(conn(), status(), &set, 1, &usable), CS_REQ_OK);
    EXPECT_EQ(usable, 0);
    ASSERT_EQ(set.count, 7u);
    EXPECT_EQ(i_cs_BindSetEntryAt(&set, 7)->attributes, CS_ATTR_NO_NAME | CS_ATTR_INPUT);
    end_response(CS_REQ_OK);
    i_cs_BindSetClear(&set);

    // An empty description leaves the flag alone; a server error is passed on.
    ask({end(), rec(-130), end(), end(), end()});
    usable = 7;
    EXPECT_EQ(i_cs_ReadDescription(conn(), status(), &set, 0, &usable), CS_REQ_ERROR);
    // Still 7: with no columns described there is nothing to call usable or not. The server's -130
    // comes back as the call's own result, and the set stays empty.
    EXPECT_EQ(usable, 7);
    EXPECT_EQ(status()->code, -130);
    EXPECT_EQ(set.count, 0u);
    end_response(CS_REQ_ERROR);
}

TEST_F(Values, MalformedDescriptionsAreProtocolErrors) {
    // In "no column name" the end item stands where the name is required. "long description" has
    // the right content but the wrong form: descriptions are taken in the short form, while names
    // may be long.
    const std::vector<std::pair<const char*, std::vector<Item>>> cases = {
        {"unknown tag", {wire::item('`', {0, 0}), text(134, "x")}},
        {"a value where a description belongs", {wire::item(112, {0, 0}), text(134, "x")}},
        {"short variable description", {wire::item('O', {20, 0, 0, 0, 0}), text(134, "x")}},
        {"short decimal description", {wire::item('P', {0, 0, 5}), text(134, "x")}},
        {"short fixed description", {wire::item('R', {0}), text(134, "x")}},
        {"long description", {wire::long_item('R', {0, 0}), text(134, "x")}},
        {"no column name", {wire::item('R', {0, 0}), end()}},
        {"two user-type names", {wire::item('R', {0, 0}), text('J', "a"), text('J', "b"), text(134, "x")}},
    };
    for (const auto& [what, items] : cases) {
        SCOPED_TRACE(what);
        a_cmdseq_bind_set set;
        i_cs_BindSetInit(&set);
        std::vector<Item> reply = items;
        for (const Item& i : {end(), done(), end()}) reply.push_back(i);
        ask(reply);
        EXPECT_EQ(i_cs_ReadDescription(conn(), status(), &set, 0, nullptr), CS_REQ_PROTOCOL);
        // The set may already hold an entry or a name from before the bad item, so it is cleared
        // after an error as well. The usable pointer was null in the call, which is allowed when
        // the caller does not need the flag.
        i_cs_BindSetClear(&set);
        expect_usable();
    }
}

TEST_F(Values, EveryAllocationOfADescriptionReplyFailingInTurn) {
    // Three columns that between them need short names, long names of 400 and 300 bytes and
    // user-type names, so that a failure can strike while an entry is being added, in a short
    // text, or in the middle of a long one.
    const std::vector<Item> reply = {wire::item('R', {0, 0}), text(134, "a"),
                                     wire::item('O', cat(le_bytes(9, 4), {0, 0})), text('J', "t"),
                                     wire::long_item(134, Bytes(400, 'b')),
                                     wire::item('W', {0, 0}), wire::long_item('J', Bytes(300, 'u')), text(134, ""),
                                     end(), done(), end()};
    bool completed = false;
    int failed = 0;
    // Round n makes the nth allocation fail. When n exceeds the number of allocations the call
    // makes, the failure is not reached, the call succeeds and the loop ends. The limit of 64
    // stops the loop if that does not happen.
    for (int n = 1; n < 64 && !completed; ++n) {
        SCOPED_TRACE(n);
        // A fresh rig in each round, because the failure of the round before dropped its
        // connection.
        rig = std::make_unique<Rig>();
        a_cmdseq_bind_set set;
        i_cs_BindSetInit(&set);
        ask(reply);
        int r = 0;
        {
            // The failure is armed after ask(), so that the count covers the reading of the
            // description and not the sending of the request. reached() has to be asked before the
            // scope ends and the object goes away.
            cmdseq_test::FailAt fail(n);
            r = i_cs_ReadDescription(conn(), status(), &set, 0, nullptr);
            completed = !fail.reached();
        }
        if (completed) {
            EXPECT_EQ(r, CS_REQ_OK);
            EXPECT_EQ(set.count, 3u);
            end_response(CS_REQ_OK);
        } else {
            // Out of memory ends the request and drops the connection; what
            // the set holds is whole and is freed with it.
            EXPECT_EQ(r, CS_REQ_NO_MEMORY);
            EXPECT_EQ(status()->code, -876);
            EXPECT_FALSE(rig->connected());
            EXPECT_EQ(rig->others(), 0);
            ++failed;
        }
        i_cs_BindSetClear(&set);
        // The out-of-memory mark is taken off the environment before this rig is replaced or torn
        // down.
        rig->env.flags &= static_cast<uint8_t>(~CS_ENV_OUT_OF_MEMORY);
    }
    EXPECT_TRUE(completed);
    // Two entries (the first is the set's own) and four names.
    EXPECT_GE(failed, 6);
}

// ---- Finishing stored texts ----

TEST(FinishString, TerminatesPadsAndTruncates) {
    struct Case {
        const char* what;
        int16_t type;
        // The size is that of the buffer, full is the length the value has at the server, and
        // received is how many bytes are already in the buffer. full may exceed received when the
        // value was cut.
        uint32_t size, full, received;
        int padded;
        int32_t api;
        std::string before;  // the buffer's bytes before (received bytes already in place)
        std::string after;
        // What the call returns: 0 for a whole text, 1 for a cut one, CS_FINISH_DAMAGED when fewer
        // bytes came than the full length and the buffer allow.
        int truncated;
        uint32_t length;  // 77: untouched
    };
    // A CHARZ of 6 has room for 5 characters and its NUL. With a full length of 9, receiving 5 is
    // a proper cut: it returns 1 and reports 9. Receiving 4 is damaged: it reports 4 and leaves
    // the buffer unterminated. The limit is the smaller of full length and room, so a binary of 10
    // with a full length of 8 and 3 received is damaged too.
    const std::vector<Case> cases = {
        {"char pads", CS_HOST_CHAR, 5, 3, 3, 0, 0, "abc##", "abc  ", 0, 3},
        {"char fits exactly", CS_HOST_CHAR, 3, 3, 3, 0, 0, "abc", "abc", 0, 3},
        {"char truncated", CS_HOST_CHAR, 2, 3, 3, 0, 0, "ab", "ab", 1, 3},
        {"string terminated", CS_HOST_STRING, 5, 3, 3, 0, 0, "abc##", std::string("abc\0#", 5), 0, 3},
        {"string at its size", CS_HOST_STRING, 3, 3, 3, 0, 0, "abc", std::string("ab\0", 3), 1, 3},
        {"empty string buffer", CS_HOST_STRING, 0, 3, 0, 0, 0, "", "", 1, 3},
        {"charz", CS_HOST_CHARZ, 6, 5, 5, 0, 0, "hello#", std::string("hello\0", 6), 0, 5},
        {"charz truncated", CS_HOST_CHARZ, 5, 5, 5, 0, 0, "hello", std::string("hell\0", 5), 1, 5},
        {"padded charz", CS_HOST_CHARZ, 6, 2, 2, 1, 0, "ab####", std::string("ab   \0", 6), 0, 2},
        {"padded charz truncated", CS_HOST_CHARZ, 3, 4, 3, 1, 0, "abc", std::string("ab\0", 3), 1, 4},
        {"padded charz into nothing", CS_HOST_CHARZ, 0, 2, 0, 1, 0, "", "", 1, 2},
        {"binary", CS_HOST_BINARY, 4, 2, 2, 0, 0, "ab##", "ab##", 0, 2},
        {"binary truncated", CS_HOST_LONG_BINARY, 2, 9, 2, 0, 0, "ab", "ab", 1, 9},
        {"other types are left alone", CS_HOST_INT, 4, 9, 9, 0, 0, "abcd", "abcd", 0, 77},
        // Said to be cut, but fewer bytes came than the buffer holds: the
        // length result never counts bytes that were not written.
        {"a cut text short of its buffer", CS_HOST_VARBINARY, 12, 70000, 5, 0, 0, "abcde#######", "abcde#######",
         CS_FINISH_DAMAGED, 5},
        {"a cut char short of its buffer", CS_HOST_CHAR, 8, 30, 4, 0, 0, "abcd####", "abcd####", CS_FINISH_DAMAGED, 4},
        {"a cut charz short of its characters", CS_HOST_CHARZ, 6, 9, 4, 0, 0, "abcd##", "abcd##", CS_FINISH_DAMAGED,
         4},
        {"a cut charz at its characters", CS_HOST_CHARZ, 6, 9, 5, 0, 0, "abcde#", std::string("abcde\0", 6), 1, 9},
        {"a cut string short of its buffer", CS_HOST_STRING, 8, 9, 6, 0, 0, "abcdef##", "abcdef##",
         CS_FINISH_DAMAGED, 6},
        {"a full length below the buffer, short", CS_HOST_BINARY, 10, 8, 3, 0, 0, "abc#######", "abc#######",
         CS_FINISH_DAMAGED, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        i_cs_SetApiKind(c.api);
        // The text GUARD stands directly behind the buffer, so padding or a NUL written beyond the
        // size changes the comparison. With size 0 it also shows that nothing is written at all.
        std::string buffer = c.before + "GUARD";
        uint32_t length = 77;
        EXPECT_EQ(i_cs_FinishString(c.type, c.size, c.full, c.received, c.padded, buffer.data(), &length), c.truncated);
        EXPECT_EQ(buffer, c.after + "GUARD");
        EXPECT_EQ(length, c.length);
    }
    // An embedded-SQL buffer of 32767 bytes keeps a padded value as it came.
    std::string big(32767, '#');
    memcpy(big.data(), "ab", 2);
    uint32_t length = 0;
    i_cs_SetApiKind(CS_API_ESQL);
    // The padded flag is 1, yet the text just gets its NUL at offset 2, and the # behind it
    // remains.
    EXPECT_EQ(i_cs_FinishString(CS_HOST_CHARZ, 32767, 2, 2, 1, big.data(), &length), 0);
    EXPECT_EQ(big.substr(0, 4), std::string("ab\0#", 4));
    EXPECT_EQ(length, 2u);
    // For another interface it is padded.
    i_cs_SetApiKind(CS_API_ODBC);
    // Runs on the same buffer, so the blanks must also cover the NUL left at offset 2 by the call
    // before. They run up to offset 32765, and the NUL goes into the last byte.
    EXPECT_EQ(i_cs_FinishString(CS_HOST_CHARZ, 32767, 2, 2, 1, big.data(), &length), 0);
    EXPECT_EQ(big.substr(0, 4), "ab  ");
    EXPECT_EQ(big[32766], '\0');
    // The interface kind is set without naming an environment or connection, so it would carry
    // over to whatever runs next if it were not put back.
    i_cs_SetApiKind(CS_API_NONE);
}

}  // namespace

// Getting a database option: the items the request carries and what each
// reply gives against a scripted peer (the value ahead of the header, the
// server's error ahead of the NULL it sends in place of a value, the
// value's own warnings, a malformed value, a connection lost while the
// value arrives), and against a real stand-in server, which answers in the
// form of the receiving variable's type: options set for the connection
// and for a user, read into every kind of variable, with values that do
// not convert, options never set and values too long for their variable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_values.h"
#include "strm/strm_client_name.h"
#include "strm/strm_pres.h"
#include "tests/cmdseq/request_rig.h"
#include "tests/support/engine_process.h"

using namespace csrig;
using wire::bytes_of;

namespace {

// Buffers are filled with this byte before a call, so a byte that still holds it afterwards counts
// as not written. Both the expected contents and the guard check rest on that.
constexpr uint8_t kFill = 0xAA;

// Gives the lowest n bytes of the value, least significant first: 30 in 4 bytes is 1E 00 00 00. A
// negative number is passed as its bit pattern, so 0xfffffff9 gives F9 FF FF FF, which is -7 as a
// 32-bit integer. n may be 8 at most, since a shift by 64 bits or more is undefined.
Bytes le_bytes(uint64_t value, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return b;
}
Item text(uint8_t t, const std::string& s) { return wire::text_item(t, s); }

// One receiving variable: an entry of a one-row set over a buffer with a
// guard behind it.
struct Variable {
    // Allocated in the constructor and cleared in the destructor. Its row keeps the addresses of
    // this object's buffer, indicator and length, so a Variable has to stay where it was built and
    // outlive each call that gets its entry.
    a_cmdseq_bind_set set{};
    Bytes buffer;
    // 77 is a result no case expects to be stored, here or in the length, so finding it after a
    // call means the word was left alone.
    int32_t indicator = 77;
    uint32_t length = 77;
    Variable(int16_t type, int16_t qualifier, uint32_t size, bool with_indicator = true, int16_t precision = 0,
             int16_t scale = 0) {
        i_cs_BindSetInit(&set);
        EXPECT_EQ(i_cs_BindSetAlloc(&set, 1, 1), CS_BIND_OK);
        a_cmdseq_bind_entry* e = set.first;
        e->type = type;
        e->qualifier = qualifier;
        e->length = size;
        e->precision = precision;
        e->scale = scale;
        // The entry is told only of size bytes; the eight behind them are the guard. With size 3
        // the buffer has 11 bytes: value() returns bytes 0 to 2 and guarded() checks bytes 3 to
        // 10.
        buffer.assign(size + 8, kFill);
        e->row(0)->data = buffer.data();
        // Without an indicator the row gets a null pointer, and the member keeps its 77 whatever
        // the reply says.
        e->row(0)->indicator = with_indicator ? &indicator : nullptr;
        e->row(0)->length = &length;
    }
    ~Variable() { i_cs_BindSetClear(&set); }
    a_cmdseq_bind_entry* entry() { return set.first; }
    // Returns the whole variable, including bytes the call did not write, so an expected value
    // must spell out the fill behind a short text.
    Bytes value() const { return Bytes(buffer.begin(), buffer.end() - 8); }
    bool guarded() const {
        for (size_t i = buffer.size() - 8; i < buffer.size(); ++i)
            if (buffer[i] != kFill) return false;
        return true;
    }
};

// ---- Against a scripted peer ----

class GetOption : public ::testing::Test {
protected:
    std::unique_ptr<Rig> rig;
    void SetUp() override { rig = std::make_unique<Rig>(); }
    a_cmdseq_status* status() { return &rig->status; }
    // The status is reset first so that a code left by an earlier call cannot pass for this one's.
    // A null variable is passed on as it is and asks for the option without receiving it.
    int get(const char* name, const char* user, a_cmdseq_bind_entry* variable) {
        i_cs_StatusReset(status(), rig->conn);
        a_cmdseq_get_option option{name, user, variable};
        return i_cs_GetOption(rig->conn, status(), &option);
    }
};

TEST_F(GetOption, SendsTheNameTheUserAndTheVariablesDescription) {
    struct Case {
        // Null stands for a call without a variable, which also changes the result expected below.
        Variable* variable;
        const char* user;
        std::vector<Item> expected;
    };
    // The lengths differ on purpose between types: the STRING of 40 is described as 40, while the
    // CHARZ of 9 goes out as 8. For the DECIMAL the last two bytes of the item are precision 12
    // and scale 3.
    Variable number(CS_HOST_INT, 0, 4), text_var(CS_HOST_STRING, 1, 40), charz(CS_HOST_CHARZ, 0, 9),
        decimal(CS_HOST_DECIMAL, 0, 8, true, 12, 3);
    const std::vector<Case> cases = {
        {&number, nullptr, {wire::item(50), text(134, "opt"), text(134, ""), wire::item('R', {0, 0})}},
        {&text_var, "dba", {wire::item(50), text(134, "opt"), text(134, "dba"), wire::item('O', {40, 0, 0, 0, 0, 0})}},
        {&charz, nullptr, {wire::item(50), text(134, "opt"), text(134, ""), wire::item('N', {8, 0, 0, 0, 0, 0})}},
        {&decimal, nullptr, {wire::item(50), text(134, "opt"), text(134, ""), wire::item('P', {0, 0, 12, 3})}},
        {nullptr, nullptr, {wire::item(50), text(134, "opt"), text(134, ""), wire::item('I')}},
    };
    for (const auto& c : cases) {
        // The reply is scripted before the call, because get() returns only once it has an
        // outcome; the request is taken from the rig afterwards, one per round, so that the next
        // round compares its own.
        rig->reply({wire::item(101), end(), done(), end()});
        const int r = get("opt", c.user, c.variable != nullptr ? c.variable->entry() : nullptr);
        EXPECT_EQ(rig->request(), c.expected);
        // "No value supplied" is the value's warning; without a variable
        // the value is read past.
        EXPECT_EQ(r, c.variable != nullptr ? CS_REQ_WARNING : CS_REQ_OK);
    }
}

// The value is stored before the server's verdict is known, so both leave traces. In "truncated,
// and the server's error" the variable holds "lo" and a zero although the call fails, and the code
// is the server's -157, not the 101 the cut alone would give.
TEST_F(GetOption, TheOutcomeOfTheValueAndOfTheServer) {
    struct Case {
        const char* what;
        bool indicator;
        // With 3 bytes a STRING has room for two characters and the terminating zero: "on" fits,
        // "long" is cut to "lo".
        uint32_t size;
        std::vector<Item> reply;
        int result;
        int32_t code;
        Bytes stored;
        // 0 for a stored value, also a cut one, -1 for NULL, -2 when no value was supplied, and 77
        // where the variable has no indicator.
        int32_t indicator_value;
    };
    // As long as the size of the cases that use it, 3, since value() is compared whole.
    const Bytes untouched(3, kFill);
    const std::vector<Case> cases = {
        {"a value", true, 3, {wire::item(109, bytes_of("on")), end(), done(), end()}, CS_REQ_OK, 0,
         {'o', 'n', 0}, 0},
        // The server's reason comes first, also over the NULL without an
        // indicator that stands in for the value.
        {"never set, with an indicator", true, 3, {wire::item(103), end(), rec(-200), end(), end(), end()},
         CS_REQ_ERROR, -200, untouched, -1},
        {"never set, without an indicator", false, 3, {wire::item(103), end(), rec(-200), end(), end(), end()},
         CS_REQ_ERROR, -200, untouched, 77},
        {"NULL without an indicator from a server that is content", false, 3,
         {wire::item(103), end(), done(), end()}, CS_REQ_ERROR, -181, untouched, 77},
        {"truncated", true, 3, {wire::item(109, bytes_of("long")), end(), done(), end()}, CS_REQ_WARNING, 101,
         {'l', 'o', 0}, 0},
        {"truncated, and the server's error", true, 3,
         {wire::item(109, bytes_of("long")), end(), rec(-157), end(), end(), end()}, CS_REQ_ERROR, -157,
         {'l', 'o', 0}, 0},
        {"the server's warning", true, 3,
         {wire::item(109, bytes_of("ok")), end(), rec(105, "01000", "01000", "01000"), end(), end(), end()},
         CS_REQ_WARNING, 105, {'o', 'k', 0}, 0},
        {"no value supplied", true, 3, {wire::item(101), end(), done(), end()}, CS_REQ_WARNING, 103, untouched, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Variable v(CS_HOST_STRING, 1, c.size, c.indicator);
        rig->reply(c.reply);
        EXPECT_EQ(get("opt", nullptr, v.entry()), c.result);
        EXPECT_EQ(status()->code, c.code);
        EXPECT_EQ(v.value(), c.stored);
        EXPECT_TRUE(v.guarded());
        EXPECT_EQ(v.indicator, c.indicator_value);
        EXPECT_TRUE(rig->connected());
        (void)rig->request();
    }
}

TEST_F(GetOption, AMalformedValueLeavesTheConnectionUsable) {
    Variable v(CS_HOST_INT, 0, 4);
    // Two bytes arrive for an integer of four. The value is refused without storing the two, and
    // the rest of the reply still has to be read.
    rig->reply({wire::item(112, {1, 2}), end(), done(), end()});
    EXPECT_EQ(get("opt", nullptr, v.entry()), CS_REQ_PROTOCOL);
    EXPECT_EQ(v.value(), Bytes(4, kFill));
    (void)rig->request();
    EXPECT_TRUE(rig->connected());
    // A good reply on the same connection shows that nothing of the damaged one was left over to
    // be read as its start.
    rig->reply({wire::item(112, le_bytes(30, 4)), end(), done(), end()});
    EXPECT_EQ(get("opt", nullptr, v.entry()), CS_REQ_OK);
    EXPECT_EQ(v.value(), le_bytes(30, 4));
}

TEST_F(GetOption, AConnectionLostWhileTheValueArrives) {
    Variable v(CS_HOST_LONG_BINARY, 0, 1000);
    // The value's first chunk, then the server is gone.
    Bytes items = wire::item_bytes(113);
    items[0] = PRES_MARKER_BYTE;
    // The total announces 900 bytes and the chunk brings 250, so 650 are still owed when the peer
    // closes. The variable has room for all 900, which keeps truncation out of the result.
    for (const Bytes& part : {wire::item_bytes(PRES_TAG_LONG_TOTAL, le_bytes(900, 4)),
                              wire::item_bytes(PRES_TAG_CHUNK, Bytes(250, 7))})
        items.insert(items.end(), part.begin(), part.end());
    ASSERT_TRUE(rig->peer->send_items(items, 1456, 0));  // no end of message
    // The peer closes from the wait hook and not right after sending, so that the loss falls
    // inside the call.
    rig->on_wait([this]() {
        rig->peer->close();
        return true;
    });
    EXPECT_EQ(get("opt", nullptr, v.entry()), CS_REQ_LOST);
    EXPECT_FALSE(rig->connected());
    EXPECT_EQ(rig->others(), 0);
    // Only the guard is checked, not the value: part of it may already have been stored when the
    // connection went.
    EXPECT_TRUE(v.guarded());
    // Not connected any more: nothing goes out.
    EXPECT_EQ(get("opt", nullptr, v.entry()), CS_REQ_LOST);
}

// ---- Against the stand-in server ----

class ServerGetOption : public csrig::ClientEnvTest {
protected:
    // The value is handed over as text whatever it stands for; a conversion is asked for only when
    // it is read. A null user names none.
    void set(a_cmdseq_conn* conn, const char* name, const char* value, int temporary, const char* user = nullptr) {
        a_cmdseq_set_option option{name, user, value, temporary};
        i_cs_StatusReset(&status, conn);
        EXPECT_EQ(i_cs_SetOption(conn, &status, &option), CS_REQ_OK) << name;
    }
    int get(a_cmdseq_conn* conn, const char* name, a_cmdseq_bind_entry* variable, const char* user = nullptr) {
        a_cmdseq_get_option option{name, user, variable};
        i_cs_StatusReset(&status, conn);
        return i_cs_GetOption(conn, &status, &option);
    }
};

TEST_F(ServerGetOption, TheValueComesInTheFormOfTheVariable) {
    wire::StandInServer server({"-n", "opts"});
    ASSERT_TRUE(server.started());
    a_cmdseq_conn* conn = dba_connection(server.port(), "opts");
    ASSERT_NE(conn, nullptr);
    const std::string long_value(400, 'x');
    set(conn, "blocking", "off", 1);
    set(conn, "timeout", "30", 1);
    set(conn, "ratio", "2.5", 1);
    set(conn, "negative", "-7", 1);
    set(conn, "wide", long_value.c_str(), 1);
    set(conn, "owner_only", "dba's", 0, "DBA");

    // 2.5 is exact in both float and double, so the results can be compared byte for byte.
    float f = 2.5f;
    double d = 2.5;
    Bytes float_bytes(4), double_bytes(8);
    memcpy(float_bytes.data(), &f, 4);
    memcpy(double_bytes.data(), &d, 8);
    // Expects the bytes behind the text to be untouched: "off" with its zero in 8 bytes is
    // followed by four fill bytes. CHAR does not use this, as its rest is filled with blanks.
    auto text_of = [](const std::string& s, size_t size) {
        Bytes b = bytes_of(s);
        b.resize(size, kFill);
        return b;
    };
    struct Case {
        const char* option;
        int16_t type, qualifier;
        uint32_t size;
        int result;
        int32_t code;
        Bytes stored;
        int32_t indicator;
        // The full length of a text or binary value, even when it was cut: "wide" read into 100
        // bytes reports 400. Numbers and failed reads leave it at 77.
        uint32_t length;
        const char* user = nullptr;
    };
    // The strings with a zero in them are built with an explicit length, since construction from a
    // plain literal would stop at that zero and lose it from the expected bytes.
    const std::vector<Case> cases = {
        {"blocking", CS_HOST_STRING, 1, 8, CS_REQ_OK, 0, text_of(std::string("off\0", 4), 8), 0, 3},
        {"blocking", CS_HOST_CHAR, 0, 5, CS_REQ_OK, 0, bytes_of("off  "), 0, 3},
        {"blocking", CS_HOST_CHARZ, 0, 4, CS_REQ_OK, 0, bytes_of(std::string("off\0", 4)), 0, 3},
        {"blocking", CS_HOST_BINARY, 0, 6, CS_REQ_OK, 0, text_of("off", 6), 0, 3},
        {"blocking", CS_HOST_STRING, 1, 3, CS_REQ_WARNING, 101, bytes_of(std::string("of\0", 3)), 0, 3},
        {"timeout", CS_HOST_INT, 0, 4, CS_REQ_OK, 0, le_bytes(30, 4), 0, 77},
        {"timeout", CS_HOST_SMALLINT, 0, 2, CS_REQ_OK, 0, le_bytes(30, 2), 0, 77},
        {"timeout", CS_HOST_BIGINT, 0, 8, CS_REQ_OK, 0, le_bytes(30, 8), 0, 77},
        {"timeout", CS_HOST_TINYINT, 0, 1, CS_REQ_OK, 0, {30}, 0, 77},
        {"timeout", CS_HOST_UINT, 0, 4, CS_REQ_OK, 0, le_bytes(30, 4), 0, 77},
        {"negative", CS_HOST_INT, 0, 4, CS_REQ_OK, 0, le_bytes(0xfffffff9, 4), 0, 77},
        {"ratio", CS_HOST_DOUBLE, 0, 8, CS_REQ_OK, 0, double_bytes, 0, 77},
        {"ratio", CS_HOST_FLOAT, 0, 4, CS_REQ_OK, 0, float_bytes, 0, 77},
        {"wide", CS_HOST_STRING, 1, 500, CS_REQ_OK, 0, text_of(long_value + '\0', 500), 0, 400},
        {"wide", CS_HOST_CHAR, 0, 100, CS_REQ_WARNING, 101, Bytes(100, 'x'), 0, 400},
        {"owner_only", CS_HOST_STRING, 1, 8, CS_REQ_OK, 0, text_of(std::string("dba's\0", 6), 8), 0, 5, "DBA"},
        // Values that do not convert, and options never set: the server's
        // error, with NULL in place of the value.
        {"blocking", CS_HOST_INT, 0, 4, CS_REQ_ERROR, -157, Bytes(4, kFill), -1, 77},
        {"ratio", CS_HOST_INT, 0, 4, CS_REQ_ERROR, -157, Bytes(4, kFill), -1, 77},
        {"negative", CS_HOST_UINT, 0, 4, CS_REQ_ERROR, -157, Bytes(4, kFill), -1, 77},
        {"timeout", CS_HOST_DECIMAL, 0, 4, CS_REQ_ERROR, -157, Bytes(4, kFill), -1, 77},
        {"nosuch", CS_HOST_STRING, 1, 8, CS_REQ_ERROR, -200, Bytes(8, kFill), -1, 77},
        {"owner_only", CS_HOST_STRING, 1, 8, CS_REQ_ERROR, -200, Bytes(8, kFill), -1, 77, "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " as " + std::to_string(c.type));
        Variable v(c.type, c.qualifier, c.size, true, 9, 2);
        EXPECT_EQ(get(conn, c.option, v.entry(), c.user), c.result);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(v.value(), c.stored);
        EXPECT_TRUE(v.guarded());
        EXPECT_EQ(v.indicator, c.indicator);
        EXPECT_EQ(v.length, c.length);
    }
    // Without an indicator the reason is still the server's.
    Variable bare(CS_HOST_STRING, 1, 8, false);
    EXPECT_EQ(get(conn, "nosuch", bare.entry()), CS_REQ_ERROR);
    EXPECT_EQ(status.code, -200);
    EXPECT_STREQ(status.state, "42000");
    // Without a variable the value is read past.
    EXPECT_EQ(get(conn, "blocking", nullptr), CS_REQ_OK);
    // The connection goes on serving.
    i_cs_StatusReset(&status, conn);
    EXPECT_EQ(i_cs_Ping(conn, &status), CS_REQ_OK);
    i_cs_StatusReset(&status, conn);
    EXPECT_EQ(i_cs_Disconnect(conn, &status), CS_REQ_OK);
    // Disconnecting leaves the test's own reference in place, so the connection object can still
    // be looked at here and must be released afterwards.
    EXPECT_EQ(conn->count, 1);
    conn->release();
}

}  // namespace

// The conversions behind FetchRemoteUser, without a server: log offsets
// from the catalogue's texts (NULL, 20 and 21 digits, leading zeros and
// blanks), a row's names cut and trimmed, and the send schedule's rules at
// the edges of its thresholds.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "vostras/remote/agent_remote_statements.h"

namespace {

// The value points into the text, which must outlive it.
AgentColumnValue text(const std::string& s) {
    // The null flag is not touched here, so the value relies on AgentColumnValue's own default to
    // count as not NULL.
    AgentColumnValue v;
    v.length = static_cast<uint32_t>(s.size());
    v.data = reinterpret_cast<const uint8_t*>(s.data());
    return v;
}
// Literals need this overload: through the std::string one, text("12") would make a temporary
// string that dies with the statement and leaves data dangling, while a literal's characters last
// for the whole run.
AgentColumnValue text(const char* s) {
    const std::string_view t(s);
    AgentColumnValue v;
    v.length = static_cast<uint32_t>(t.size());
    v.data = reinterpret_cast<const uint8_t*>(t.data());
    return v;
}

// A NULL is marked by the flag alone; length and data keep their defaults, so a reader has to look
// at is_null first.
AgentColumnValue null_value() {
    AgentColumnValue v;
    v.is_null = 1;
    return v;
}

// NULL is the one input that gives AGENT_NO_OFFSET; empty, non-numeric, negative and too large
// texts give 0. Reading stops at the decimal point, so "1234.000000" is 1234, and the size check
// goes by value and not by digit count: 21 digits pass when the leading ones are zeros.
TEST(AgentRows, OffsetTexts) {
    struct Case {
        const char* text;  // null: NULL
        uint64_t offset;
    } cases[] = {
        {nullptr, AGENT_NO_OFFSET},
        {"", 0},
        {"abc", 0},
        {"1234", 1234},
        {"  0000001234", 1234},
        {"1234.000000", 1234},
        {"18446744073709551614", 18446744073709551614ull},
        {"18446744073709551616", 0},                 // 20 digits past 64 bits
        {"000000000000000001234", 1234},             // 21 digits, leading zeros
        {"123456789012345678901", 0},                // 21 digits
        {"-5", 0},
    };
    for (const Case& c : cases) {
        // A null pointer cannot make a std::string, so the NULL case passes zero length plus a
        // true third argument. That argument is all that separates it from the "" case, which must
        // give 0.
        const std::string s = c.text != nullptr ? c.text : "";
        EXPECT_EQ(AgentOffsetOfText(reinterpret_cast<const uint8_t*>(s.data()), s.size(), c.text == nullptr),
                  c.offset)
            << s;
    }
}

TEST(AgentRows, ARowsTextsAreCutAndTrimmed) {
    // These strings are named locals because the row keeps pointers into them. The address is 200
    // characters longer than the 1000 that are kept.
    const std::string name = "site1   ", type = "FILE  ", address(1200, 'a');
    const std::string sent = "000000000000000001234", confirm = "123456789012345678901";
    // The order is the contract with AgentRemoteUserOfRow, which reads by position: id, name,
    // consolidate flag, type, address, send and resend counts, log and confirm sent, rereceive
    // count, log and confirm received, frequency.
    std::vector<AgentColumnValue> row = {
        text("12"), text(name), text("Y"), text(type), text(address), text("3"), text("4"), text(sent),
        text(confirm), text("5"), null_value(), text("77"), text("A")};
    AgentRemoteUser u;
    AgentRemoteUserOfRow(row.data(), static_cast<int>(row.size()), &u);
    EXPECT_EQ(u.user_id, 12);
    EXPECT_STREQ(u.user_name, "site1");
    EXPECT_STREQ(u.type_name, "FILE");
    EXPECT_EQ(std::string(u.address), address.substr(0, 1000));
    EXPECT_EQ(u.consolidate, 1);
    EXPECT_EQ(u.send_count, 3);
    EXPECT_EQ(u.resend_count, 4);
    EXPECT_EQ(u.log_sent, 1234u);
    EXPECT_EQ(u.confirm_sent, 0u);
    EXPECT_EQ(u.rereceive_count, 5);
    EXPECT_EQ(u.log_received, AGENT_NO_OFFSET);
    EXPECT_EQ(u.confirm_received, 77u);
    // The interval follows from the frequency in the last column: 'A' gives 1.
    EXPECT_EQ(u.interval, 1);
    // The columns a short row lacks read as NULL.
    AgentRemoteUserOfRow(row.data(), 2, &u);
    // The same struct is filled twice, so these checks also show that the second call overwrites
    // the first row's 1234 and 1 and leaves nothing stale.
    EXPECT_STREQ(u.user_name, "site1");
    EXPECT_EQ(u.log_sent, AGENT_NO_OFFSET);
    EXPECT_EQ(u.interval, 0);
}

TEST(AgentRows, TheSendScheduleAtItsEdges) {
    // All times are seconds: p is the period, g the gap between the last send and the last
    // receipt, s the time since the last send. A false has_ flag stands for a NULL in the
    // catalogue.
    auto periodic = [](int64_t p, int n, bool has_g, int64_t g, bool has_s, int64_t s) {
        AgentScheduleInput in;
        in.frequency = 'P';
        in.has_send_time = true;
        in.send_time = p;
        in.send_count = n;
        in.has_receipt_gap = has_g;
        in.receipt_gap = g;
        in.has_since_sent = has_s;
        in.since_sent = s;
        return in;
    };
    // Here t, a and c are seconds of the day (send time, last send, now), so 61200 is 17:00 and
    // 60720 is 16:52; d counts days and s seconds since the last send.
    auto daily = [](int64_t t, bool has_d, int64_t d, int64_t a, int64_t c, int64_t s) {
        AgentScheduleInput in;
        in.frequency = 'D';
        in.has_send_time = in.has_now_today = true;
        // Never sent: no time of the last send, nothing since it.
        in.has_sent_today = in.has_since_sent = has_d;
        in.send_time = t;
        in.has_days_since_sent = has_d;
        in.days_since_sent = d;
        in.sent_today = a;
        in.now_today = c;
        in.since_sent = s;
        return in;
    };
    // Schedules read interval,due,window. With a period of 3600 the window opens at 3600 seconds,
    // but eleven unanswered sends move due to 5400, hence 0,1 at 5399. A raise below the period
    // changes nothing: with 7200, 7199 is still 0,0. For daily users the window is nearness to the
    // send time, also over midnight: 86000 and 1000 lie 1400 seconds apart.
    struct Case {
        const char* what;
        AgentScheduleInput in;
        const char* schedule;
    } cases[] = {
        {"ten sends keep the period", periodic(3600, 10, false, 0, true, 3600), "1800,1,1"},
        {"eleven raise it to 5400", periodic(3600, 11, false, 0, true, 5399), "1800,0,1"},
        {"eleven, at 5400", periodic(3600, 11, false, 0, true, 5400), "1800,1,1"},
        {"a raise below the period", periodic(7200, 11, false, 0, true, 7199), "3600,0,0"},
        {"thirty: a day", periodic(3600, 30, false, 0, true, 86399), "1800,0,1"},
        {"thirty at a day", periodic(3600, 30, false, 0, true, 86400), "1800,1,1"},
        {"a hundred: still a day", periodic(3600, 100, false, 0, true, 86400), "1800,1,1"},
        {"a reply: no raise", periodic(3600, 30, true, 0, true, 3600), "1800,1,1"},
        {"a gap equal to the period", periodic(3600, 0, true, 3600, true, 3599), "1800,0,0"},
        {"a gap past the period", periodic(3600, 0, true, 3601, true, 3600), "1800,0,1"},
        {"a gap past the period, reached", periodic(3600, 0, true, 3601, true, 3601), "1800,1,1"},
        {"a gap and never sent", periodic(3600, 0, true, 9000, false, 0), "1800,1,1"},
        {"never sent", daily(61200, false, 0, 0, 60000, 0), "43200,1,1"},
        {"sent yesterday after the time", daily(61200, true, 1, 61500, 60720, 85620), "43200,0,0"},
        {"sent yesterday before, in the hour", daily(61200, true, 1, 36000, 61300, 111300), "43200,1,1"},
        {"in the hour across midnight", daily(86000, true, 2, 0, 1000, 200000), "43200,1,1"},
        {"two days, out of the hour", daily(61200, true, 2, 70000, 50000, 150000), "43200,1,0"},
        {"today, the time between", daily(57600, true, 0, 28800, 60720, 31920), "43200,0,1"},
        {"today, the time ahead", daily(61200, true, 0, 28800, 60720, 31920), "43200,0,0"},
    };
    for (const Case& c : cases) {
        const AgentSendSchedule s = ComputeSendSchedule(c.in);
        EXPECT_EQ(std::to_string(s.interval) + "," + std::to_string(s.due) + "," + std::to_string(s.window),
                  c.schedule)
            << c.what;
    }
    // Forced whatever the frequency; an unknown one is never due alone.
    AgentScheduleInput odd;
    odd.frequency = 'X';
    AgentSendSchedule s = ComputeSendSchedule(odd);
    EXPECT_EQ(s.due + s.window, 0);
    odd.sent_in_future = true;
    s = ComputeSendSchedule(odd);
    EXPECT_EQ(s.due + s.window, 2);
    AgentScheduleInput behind = periodic(3600, 0, false, 0, true, 10);
    // Ten seconds into a period of 3600 would give neither flag, so the sum of 2 comes from
    // log_sent_behind alone.
    behind.log_sent_behind = true;
    s = ComputeSendSchedule(behind);
    EXPECT_EQ(s.due + s.window, 2);
}

}  // namespace

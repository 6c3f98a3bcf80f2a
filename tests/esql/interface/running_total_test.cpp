// The running total in the SQLCA's counters[1] through the real libtamso9.so,
// fed by a scripted server whose execute, open, fetch and rollback replies
// carry counts at the edges of their 32-bit value: a count adds up to
// INT32_MAX and stops there, whatever total the application left in the
// counter; a count that is negative as a signed value (the -1 a server
// sends for rows it does not know) adds nothing.
#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"

namespace {

enum class Call { execute, open, fetch, rollback };

struct Case {
    Call call;
    uint32_t count;  // slot 1 of the reply
    int32_t before;  // the total the application leaves in counters[1]
    int32_t after;
};

// A reply value item: the 32-bit value little-endian, then its slot.
std::string value_item(uint32_t value, int slot) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x%02x", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF,
                  value >> 24, slot);
    return std::string("item 67 ") + hex + "\n";
}

std::string reply(Call call, uint32_t count) {
    switch (call) {
        case Call::execute:  // no rows, no stale cursor, header, values 1 and 2
            return "tag 0\nint 44 0\ntag 66\n" + value_item(count, 1) + value_item(0, 2) + value_item(0, 17) +
                   "tag 0\nsend\n";
        case Call::open:  // the cursor's handle, header, values 1, 2, 3, columns, options, flags
            return "int 44 3\ntag 66\n" + value_item(count, 1) + value_item(0, 2) + value_item(1, 3) +
                   value_item(1, 6) + value_item(0, 16) + value_item(0, 17) + "tag 0\nsend\n";
        case Call::fetch:  // no row, header, values 1 (count), 5 (position), flags
            return "tag 0\ntag 66\n" + value_item(count, 1) + value_item(0, 5) + value_item(0, 17) +
                   "tag 0\nsend\n";
        case Call::rollback: return "tag 66\n" + value_item(count, 1) + "tag 0\nsend\n";
    }
    return "";
}

}  // namespace

TEST(RunningTotal, ServerCountsAddUpToTheTopAndNoFurther) {
    constexpr uint32_t kTop = 0x7FFFFFFF, kLowest = 0x80000000, kMinusOne = 0xFFFFFFFF;
    // In the order the calls are made: the cursor is prepared (first reply)
    // and opened before it is fetched from.
    const Case cases[] = {
        {Call::execute, kTop, 0, INT32_MAX},
        {Call::execute, kTop, 5, INT32_MAX},
        {Call::execute, kLowest, 5, 5},
        {Call::execute, kMinusOne, 5, 5},
        {Call::execute, 3, INT32_MAX - 1, INT32_MAX},
        {Call::execute, 2, -10, -8},
        {Call::open, kMinusOne, 7, 7},
        {Call::fetch, kTop, 1, INT32_MAX},
        {Call::fetch, kLowest, 0, 0},
        {Call::fetch, kMinusOne, INT32_MAX, INT32_MAX},
        {Call::rollback, kTop, INT32_MAX, INT32_MAX},
        {Call::rollback, kLowest, 9, 9},
        {Call::rollback, kMinusOne, 0, 0},
        {Call::rollback, 4, 1, 5},
    };
    std::string replies;
    bool prepared = false;
    for (const Case& c : cases) {
        if (c.call == Call::open && !prepared) {
            replies += "item 30 00000001\nint 29 9\ntag 66\n" + value_item(0, 17) + "tag 0\nsend\n";
            prepared = true;
        }
        replies += reply(c.call, c.count);
    }
    esqltest::ScriptedClient client("totals", replies);
    SQLCA& ca = client.ca;
    ASSERT_EQ(ca.code, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(c.call) << " count " << c.count << " from "
                                        << c.before);
        if (c.call == Call::open) {
            int16_t n = 0;
            dbpp_prepare(&ca, nullptr, nullptr, &n, "SELECT a FROM t", nullptr, 0);
            ASSERT_EQ(ca.code, 0);
            dbpp_declare(&ca, "totals", nullptr, nullptr, &n, 0);
            ASSERT_EQ(ca.code, 0);
        }
        ca.counters[1] = c.before;
        switch (c.call) {
            case Call::execute: dbpp_execute_imm(&ca, "UPDATE t SET a = 1"); break;
            case Call::open: dbpp_open(&ca, "totals", nullptr, nullptr, nullptr, nullptr, 0, 0, 0); break;
            case Call::fetch: dbpp_fetch(&ca, "totals", DB_FETCH_RELATIVE, 1, nullptr, 0, 0); break;
            case Call::rollback: dbpp_rollback(&ca, 0); break;
        }
        EXPECT_GE(ca.code, 0);
        EXPECT_EQ(ca.counters[1], c.after);
    }
}

// Offset range texts: each part present, absent, too large, followed by
// other bytes or wrapped in white space, and the line shown through the
// callback.
#include <gtest/gtest.h>

#include "tests/vostras/started_tools.h"
#include "vostras/logscan/scan_range.h"

namespace {

class ScanRange : public vostras_test::StartedTools {};

TEST_F(ScanRange, PartsAreReadAsDecimalWithAbsentPartsOpen) {
    constexpr uint64_t kAll = UINT64_MAX;
    struct Case {
        const char* text;
        uint64_t start, end;
        const char* shown;
        bool parsed;  // every part given is a decimal number that fits
    };
    const Case cases[] = {
        {"100,200", 100, 200, "ID 6180:: ID 6181: 100, ID 6182: 200", true},
        {",200", 0, 200, "ID 6180:: ID 6181: ID 6183:, ID 6182: 200", true},
        {"100,", 100, kAll, "ID 6180:: ID 6181: 100, ID 6182: ID 6184:", true},
        {"100", 100, kAll, "ID 6180:: ID 6181: 100, ID 6182: ID 6184:", true},
        {"", 0, kAll, "ID 6180:: ID 6181: ID 6183:, ID 6182: ID 6184:", true},
        {",", 0, kAll, "ID 6180:: ID 6181: ID 6183:, ID 6182: ID 6184:", true},
        {"12abc,7x", 12, 7, "ID 6180:: ID 6181: 12, ID 6182: 7", false},
        {"0,18446744073709551615", 0, kAll, "ID 6180:: ID 6181: 0, ID 6182: 18446744073709551615", true},
        // 2^64 and longer overflow to 0; leading zeros do not.
        {"18446744073709551616,99999999999999999999999999", 0, 0, "ID 6180:: ID 6181: 0, ID 6182: 0", false},
        {"000000000000000000000000000042,1", 42, 1, "ID 6180:: ID 6181: 42, ID 6182: 1", true},
        {"x,1,2", 0, 1, "ID 6180:: ID 6181: 0, ID 6182: 1", false},
        {"zz,qq", 0, 0, "ID 6180:: ID 6181: 0, ID 6182: 0", false},
        {"18446744073709551616,", 0, kAll, "ID 6180:: ID 6181: 0, ID 6182: ID 6184:", false},
        {"000,", 0, kAll, "ID 6180:: ID 6181: 0, ID 6182: ID 6184:", true},
        // White space and line ends around a number, as a command line or a
        // file's line leaves them; a blank part is an absent one.
        {"100,200 ", 100, 200, "ID 6180:: ID 6181: 100, ID 6182: 200", true},
        {"100 ,200", 100, 200, "ID 6180:: ID 6181: 100, ID 6182: 200", true},
        {"100,200\n", 100, 200, "ID 6180:: ID 6181: 100, ID 6182: 200", true},
        {" \t100\t, 200\r\n", 100, 200, "ID 6180:: ID 6181: 100, ID 6182: 200", true},
        {"100\n", 100, kAll, "ID 6180:: ID 6181: 100, ID 6182: ID 6184:", true},
        {"100, \n", 100, kAll, "ID 6180:: ID 6181: 100, ID 6182: ID 6184:", true},
        {" ,200", 0, 200, "ID 6180:: ID 6181: ID 6183:, ID 6182: 200", true},
        {" \n", 0, kAll, "ID 6180:: ID 6181: ID 6183:, ID 6182: ID 6184:", true},
        // White space inside a number, or other bytes beside it, still do
        // not make one.
        {"1 00,200", 1, 200, "ID 6180:: ID 6181: 1, ID 6182: 200", false},
        {"100,200 x", 100, 200, "ID 6180:: ID 6181: 100, ID 6182: 200", false},
        {" x ,200", 0, 200, "ID 6180:: ID 6181: 0, ID 6182: 200", false},
        {"100,-200", 100, 0, "ID 6180:: ID 6181: 100, ID 6182: 0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        vostras_test::callback_record().texts.clear();
        uint64_t start = 5, end = 5;
        EXPECT_EQ(LogScanParseRange(vostras_test::record_text, c.text, &start, &end), c.parsed);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(log_.only(), c.shown);
    }
}

TEST_F(ScanRange, NullTextAndNullCallback) {
    uint64_t start = 5, end = 5;
    LogScanParseRange(nullptr, nullptr, &start, &end);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, UINT64_MAX);
    EXPECT_EQ(log_.calls(), 0u);
}

}  // namespace

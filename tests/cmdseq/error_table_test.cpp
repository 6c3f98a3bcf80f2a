// The client error table: its rows against the list of codes and the message
// ids the rows must carry, the lookups against linear scans over every row and
// over every code around the table's range, and the shipped English resource
// file holding a text for every row.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cmdseq/cs_error_table.h"
#include "tests/cmdseq/shipped_english.h"
#include "utils/ut_msg.h"

namespace {

// The table's codes in order, as ranges (first, last); -103 has two rows.
const int32_t kCodeRanges[][2] = {
    {-1229, -1229}, {-1220, -1220}, {-1179, -1179}, {-1155, -1155}, {-1146, -1146}, {-1123, -1122},
    {-1080, -1079}, {-1063, -1063}, {-1044, -1044}, {-1042, -1042}, {-1034, -1033}, {-1030, -1030},
    {-1028, -1022}, {-1020, -1002}, {-1000, -1000}, {-998, -996},   {-994, -918},   {-916, -910},
    {-908, -887},   {-883, -799},   {-797, -782},   {-780, -777},   {-774, -604},   {-602, -601},
    {-504, -503},   {-313, -294},   {-289, -280},   {-275, -260},   {-251, -240},   {-231, -230},
    {-222, -220},   {-218, -180},   {-172, -170},   {-165, -130},   {-128, -118},   {-116, -116},
    {-114, -103},   {-103, -74},    {-72, -72},     {0, 0},         {100, 107},     {109, 130},
    {132, 137},     {200, 200},
};

// Expands the inclusive ranges into one code per expected row. Since -103 ends one range and
// starts the next, it comes out twice in a row, matching its two rows in the table.
std::vector<int32_t> expected_codes() {
    std::vector<int32_t> codes;
    for (const auto& r : kCodeRanges)
        for (int32_t c = r[0]; c <= r[1]; ++c) codes.push_back(c);
    return codes;
}

// The message ids that the rows the request protocol writes must carry.
const struct {
    int32_t code;
    // Looked up through linear_by_code, so for a code with two rows this would be the id of the
    // second; the ids of -103 are checked on their own in the test.
    int32_t message_id;
} kMessageIds[] = {
    {0, 2000},     {100, 2001},   {101, 2002},   {103, 2004},   {-72, 2021},   {-77, 2016},   {-80, 2011},
    {-81, 2012},   {-82, 2018},   {-83, 2019},   {-84, 2020},   {-85, 2022},   {-87, 2026},   {-88, 2027},
    {-95, 2380},   {-96, 2028},   {-100, 2036},  {-105, 2042},  {-132, 2073},  {-159, 2106},  {-180, 2112},
    {-181, 2113},  {-182, 2114},  {-299, 2188},  {-300, 2189},  {-308, 2196},  {-668, 2294},  {-754, 2400},
    {-764, 2410},  {-816, 2463},  {-832, 2479},  {-840, 2487},  {-876, 2528},  {-934, 2598},  {-935, 2599},
    {-1033, 2702}, {-1179, 2856},
};

// The states the interfaces report for codes they write themselves.
const struct {
    int32_t code;
    // The five characters expected from the row's state column after unpacking; the two ODBC
    // columns are not compared with this list.
    const char* state;
} kStates[] = {
    {-83, "08W10"}, {-85, "08W12"}, {-90, "WP000"},  {-95, "08W49"},  {-101, "08003"}, {-108, "08W02"},
    {-130, "07W02"}, {-155, "42W07"}, {-157, "53018"}, {-170, "24W01"}, {-172, "24502"}, {-180, "24501"},
    {-181, "22002"}, {-182, "07002"}, {-188, "07001"}, {-200, "42W16"}, {-298, "42W22"}, {-299, "57014"},
    {-300, "40000"}, {-309, "40W08"}, {-624, "WW009"}, {-634, "22024"}, {-640, "07009"}, {-641, "22005"},
    {-642, "33000"}, {-700, "07W04"}, {-735, "08W24"}, {-739, "55W07"}, {-740, "WW024"}, {-754, "08W54"},
    {-759, "07W05"}, {-760, "07W06"}, {-856, "07W08"}, {-876, "08W65"}, {0, "00000"},   {101, "01004"},
    {111, "01W08"},
};

// The buffer holds the five characters of a state and the NUL that i_cs_UnpackState writes after
// them, which is what lets it become a std::string.
std::string unpack(int32_t packed) {
    char s[6];
    i_cs_UnpackState(packed, s);
    return s;
}

// The reference answer for the lookup tests: a pointer into error_table itself, so results can be
// compared by address, or null when no row has the code.
const a_cmdseq_error* linear_by_code(int32_t code) {
    // The search answers the last row of a code (the second of -103's).
    const a_cmdseq_error* found = nullptr;
    // There is no early exit on a match, so a later row with the same code replaces an earlier
    // one.
    for (const a_cmdseq_error& row : error_table)
        if (row.code == code) found = &row;
    return found;
}

TEST(ErrorTable, RowsAreTheListedCodesInOrder) {
    const std::vector<int32_t> codes = expected_codes();
    // Must stop the test on a mismatch, because the loop below indexes codes by table row.
    ASSERT_EQ(codes.size(), CS_ERROR_ROWS);
    for (size_t i = 0; i < CS_ERROR_ROWS; ++i) {
        EXPECT_EQ(error_table[i].code, codes[i]) << "row " << i;
        if (i > 0) {
            // Equal neighbours are allowed because the two rows of -103 stand side by side; a
            // search that halves the table needs this order.
            EXPECT_LE(error_table[i - 1].code, error_table[i].code) << "row " << i;
        }
    }
    EXPECT_EQ(error_table[0].code, -1229);
    EXPECT_EQ(error_table[CS_ERROR_ROWS - 1].code, 200);
}

TEST(ErrorTable, ColumnsHoldTheirRanges) {
    std::set<int32_t> ids;
    for (const a_cmdseq_error& row : error_table) {
        SCOPED_TRACE(row.code);
        EXPECT_GE(row.message_id, 2000);
        EXPECT_LE(row.message_id, 2908);
        // insert reports false in second when the id is already in the set, so a repeated id fails
        // at its later row.
        EXPECT_TRUE(ids.insert(row.message_id).second) << "message id " << row.message_id << " twice";
        EXPECT_GE(row.alt_code, 0);
        EXPECT_LE(row.alt_code, 36007);
        if (row.code < 0) {
            EXPECT_GE(row.level, 11);
            EXPECT_LE(row.level, 26);
        } else {
            // Of the rows with code 0 or above, 100 alone carries level 16; the others carry 10.
            EXPECT_EQ(row.level, row.code == 100 ? 16 : 10);
        }
        for (int32_t packed : {row.state, row.state_odbc3, row.state_odbc2}) {
            const std::string s = unpack(packed);
            // Has to hold before the cast below, which views the string's storage as an array of
            // six: five characters and the NUL.
            ASSERT_EQ(s.size(), 5u);
            for (char c : s) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << s;
            // Packing the unpacked text must give back the same number, so no column holds bits
            // that the five characters do not express.
            EXPECT_EQ(i_cs_PackState(*reinterpret_cast<const char(*)[6]>(s.c_str())), packed);
        }
        // The row rule lets an error replace a warning and never a warning
        // another warning: that rests on every error's state being above
        // 0x80000 and no other.
        EXPECT_EQ(static_cast<uint32_t>(row.state) > 0x80000u, row.code < 0) << unpack(row.state);
    }
}

TEST(ErrorTable, RowsCarryTheirMessageIdsAndStates) {
    for (const auto& m : kMessageIds) {
        const a_cmdseq_error* row = linear_by_code(m.code);
        ASSERT_NE(row, nullptr) << m.code;
        EXPECT_EQ(row->message_id, m.message_id) << m.code;
    }
    // linear_by_code answers the second row of -103, so the row just before it is the first.
    const a_cmdseq_error* first = linear_by_code(-103) - 1;
    EXPECT_EQ(first->code, -103);
    EXPECT_EQ(first->message_id, 2039);
    EXPECT_EQ(first[1].message_id, 2040);
    // Each code in kStates must have a row, since the result is dereferenced directly.
    for (const auto& s : kStates) EXPECT_EQ(unpack(linear_by_code(s.code)->state), s.state) << s.code;
    EXPECT_EQ(unpack(linear_by_code(-876)->state_odbc3), "HY001");
    EXPECT_EQ(unpack(linear_by_code(-876)->state_odbc2), "S1001");
    EXPECT_EQ(unpack(linear_by_code(-308)->state_odbc3), "08S01");
    EXPECT_EQ(unpack(linear_by_code(-308)->state_odbc2), "08S01");
}

TEST(ErrorTable, LookupByCodeAgreesWithAScanEverywhere) {
    for (const a_cmdseq_error& row : error_table) EXPECT_EQ(db_find_error_by_code(row.code), linear_by_code(row.code));
    // Runs past both ends of the table, which spans -1229 to 200, and so also covers every gap
    // between the ranges.
    for (int32_t code = -1400; code <= 400; ++code) EXPECT_EQ(db_find_error_by_code(code), linear_by_code(code)) << code;
    // One step outside each end, a code in the gap between -72 and 0, one between 137 and 200, and
    // the extremes of the type.
    for (int32_t code : {-1230, 201, -1, 150, INT32_MIN, INT32_MAX}) EXPECT_EQ(db_find_error_by_code(code), nullptr);
    EXPECT_EQ(db_find_error_by_code(-1229), &error_table[0]);
    EXPECT_EQ(db_find_error_by_code(200), &error_table[CS_ERROR_ROWS - 1]);
    EXPECT_EQ(db_find_error_by_code(-103)->message_id, 2040);
}

TEST(ErrorTable, LookupsByStateAndAlternativeNumberFindTheFirstRow) {
    for (const a_cmdseq_error& row : error_table) {
        const a_cmdseq_error* by_state = db_find_error_by_state(row.state);
        const a_cmdseq_error* by_alt = db_find_error_by_altcode(row.alt_code);
        ASSERT_NE(by_state, nullptr);
        ASSERT_NE(by_alt, nullptr);
        // The row itself matches, so the first match can lie no later than it; the scans below
        // then show that no earlier row matches.
        EXPECT_LE(by_state, &row);
        EXPECT_LE(by_alt, &row);
        for (const a_cmdseq_error* r = error_table; r < by_state; ++r) EXPECT_NE(r->state, row.state);
        for (const a_cmdseq_error* r = error_table; r < by_alt; ++r) EXPECT_NE(r->alt_code, row.alt_code);
    }
    EXPECT_EQ(db_find_error_by_state(i_cs_PackState("08W65"))->code, -876);
    EXPECT_EQ(db_find_error_by_state(i_cs_PackState("ZZZZZ")), nullptr);
    // No row can match, as the alternative numbers start at 0.
    EXPECT_EQ(db_find_error_by_altcode(-1), nullptr);
}

TEST(ErrorTable, UnpackingWritesFiveCharactersAndANul) {
    // Six bytes for the state and its NUL, plus one guard byte that must keep its fill.
    char out[7];
    memset(out, 'x', sizeof out);
    i_cs_UnpackState(i_cs_PackState("08W12"), out);
    EXPECT_STREQ(out, "08W12");
    EXPECT_EQ(out[6], 'x');
    EXPECT_EQ(i_cs_PackState("00000"), 0);
    // Each character takes six bits, the first one highest: the '2' in second place is 2 shifted
    // left by 18, or 0x80000. This is the bound that separates error states from the rest in the
    // column test.
    EXPECT_EQ(i_cs_PackState("02000"), 0x80000);
    // Only the low 30 bits count.
    i_cs_UnpackState(static_cast<int32_t>(0xC0000000u | static_cast<uint32_t>(i_cs_PackState("HY001"))), out);
    EXPECT_STREQ(out, "HY001");
    i_cs_UnpackState(123, nullptr);
}

// Every row's text is in the English file that the build ships.
using ErrorTableText = ShippedEnglish;
TEST_F(ErrorTableText, TheShippedEnglishFileHasATextForEveryRow) {
    // A missing text shows up as an empty string, reported under the row's code.
    for (const a_cmdseq_error& row : error_table) EXPECT_NE(text(row.message_id), "") << row.code;
    char buf[UT_MSG_TEXT_SIZE];
    const char parm[] = "Unknown keyword 'bogus'";
    // The parameter's size counts its terminating NUL; the expected result shows the text placed
    // after the message's own "Parse error: ".
    ut_msg_format_id_block(&messages_, db_find_error_by_code(-95)->message_id, buf, sizeof buf, parm, sizeof parm);
    EXPECT_STREQ(buf, "Parse error: Unknown keyword 'bogus'");
    EXPECT_EQ(text(db_find_error_by_code(-876)->message_id), "Client out of memory");
}

}  // namespace

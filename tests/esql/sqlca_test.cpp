// The rules by which codes, states and message parameters enter an SQLCA:
// the first error or warning of a call wins, a success resets, the clear
// empties everything but the id, and message parameters fill at most the
// 70 bytes of the area, the last string cut without its NUL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cmdseq/cs_status.h"
#include "esql/esql.h"
#include "utils/ut_alloc.h"

namespace {

SQLCA fresh(int32_t code, const char* state) {
    SQLCA ca;
    memset(&ca, 0x5A, sizeof ca);
    ca.code = code;
    memcpy(ca.state, state, 6);
    return ca;
}

TEST(SqlcaCode, TheFirstErrorOrWarningOfACallWins) {
    struct Case {
        int32_t before;
        int32_t written;
        const char* state;
        int32_t after;
        const char* after_state;
    } cases[] = {
        {0, -101, "08003", -101, "08003"},
        {0, 100, "02000", 100, "02000"},
        {-298, -739, "55W07", -298, "42W22"},  // a refused re-entry keeps the running call's mark
        {100, -85, "08W12", 100, "02000"},     // a warning is not replaced either
        {-298, 0, "00000", 0, "00000"},        // a success resets the pair
        {0, -95, "08W49xyz", -95, "08W49"},    // at most five characters and a NUL
        {0, -1, "ab", -1, "ab"},               // a short state is padded with NULs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " then " + std::to_string(c.written));
        SQLCA ca = fresh(c.before, c.before == -298 ? "42W22" : c.before == 100 ? "02000" : "00000");
        db_set_sqlca_code(&ca, c.written, c.state);
        EXPECT_EQ(ca.code, c.after);
        EXPECT_EQ(std::string(ca.state, strnlen(ca.state, 6)), c.after_state);
        EXPECT_EQ(ca.state[5], '\0');
        EXPECT_EQ(ca.counters[2], 0x5A5A5A5A);  // nothing else is touched
    }
    db_set_sqlca_code(nullptr, -1, "HY000");
}

TEST(SqlcaCode, ErrorsTakeTheStateOfTheirRow) {
    const struct {
        int32_t code;
        const char* state;
    } rows[] = {{-85, "08W12"}, {-739, "55W07"}, {-298, "42W22"}, {-740, "WW024"}, {-101, "08003"},
                {-108, "08W02"}, {-300, "40000"}, {-876, "08W65"}, {-299, "57014"}, {-754, "08W54"},
                {-95, "08W49"}};
    for (const auto& row : rows) {
        SQLCA ca = fresh(0, "00000");
        db_set_sqlca_error(&ca, row.code);
        EXPECT_EQ(ca.code, row.code);
        EXPECT_STREQ(ca.state, row.state) << row.code;
    }
}

TEST(SqlcaClear, LeavesOnlyTheIdAndLength) {
    SQLCA ca = fresh(-101, "08003");
    memcpy(ca.id, SQLCA_ID, sizeof ca.id);
    ca.length = SQLCA_LENGTH;
    db_clear_sqlca(&ca);
    EXPECT_EQ(ca.code, 0);
    EXPECT_STREQ(ca.state, "00000");
    EXPECT_EQ(ca.message_length, 0);
    EXPECT_EQ(ca.message_parms[0], '\0');
    EXPECT_EQ(ca.message_parms[1], '\0');
    for (int32_t c : ca.counters) EXPECT_EQ(c, 0);
    EXPECT_EQ(std::string(ca.warnings, 8), std::string(8, ' '));
    EXPECT_EQ(memcmp(ca.id, SQLCA_ID, 8), 0);
    EXPECT_EQ(ca.length, SQLCA_LENGTH);
    // The reserved bytes are the caller's.
    EXPECT_EQ(static_cast<unsigned char>(ca.reserved1[0]), 0x5A);
    EXPECT_EQ(static_cast<unsigned char>(ca.reserved2[1]), 0x5A);
}

// A parameter list as the request layer builds it.
struct ParmList {
    a_cmdseq_status block{};
    explicit ParmList(const std::vector<std::string>& texts) {
        for (const std::string& t : texts) i_cs_StatusAddParm(&block, t.c_str());
    }
    ~ParmList() { i_cs_StatusFreeParms(&block); }
};

TEST(SqlcaMessageParms, FillAtMostSeventyBytes) {
    const std::string a20(20, 'a'), b40(40, 'b'), c30(30, 'c'), d80(80, 'd');
    struct Case {
        std::vector<std::string> parms;
        std::string bytes;  // what message_parms holds, NULs included
    } cases[] = {
        {{}, ""},
        {{"x"}, std::string("x\0", 2)},
        {{"x", "", "yz"}, std::string("x\0\0yz\0", 6)},
        {{a20, b40}, a20 + '\0' + b40 + '\0'},
        // 21 + 41 = 62 bytes, then 8 of the third string and no NUL.
        {{a20, b40, c30}, a20 + '\0' + b40 + '\0' + std::string(8, 'c')},
        {{d80}, std::string(70, 'd')},
        // Exactly full: the NUL of a 69-byte string is the 70th byte.
        {{std::string(69, 'e'), "lost"}, std::string(69, 'e') + '\0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parms.size());
        ParmList list(c.parms);
        SQLCA ca = fresh(0, "00000");
        db_copy_message_parms(&ca, list.block.parms);
        ASSERT_EQ(ca.message_length, static_cast<int16_t>(c.bytes.size()));
        EXPECT_EQ(std::string(ca.message_parms, c.bytes.size()), c.bytes);
    }
}

TEST(SqlcaMessageParms, ASingleTextIsCutTheSameWay) {
    SQLCA ca = fresh(0, "00000");
    db_copy_message_text(&ca, "Parse error: x");
    EXPECT_EQ(ca.message_length, 15);
    EXPECT_STREQ(ca.message_parms, "Parse error: x");
    db_copy_message_text(&ca, std::string(100, 'q').c_str());
    EXPECT_EQ(ca.message_length, 70);
    EXPECT_EQ(std::string(ca.message_parms, 70), std::string(70, 'q'));
    db_copy_message_text(&ca, nullptr);
    EXPECT_EQ(ca.message_length, 1);
}

}  // namespace

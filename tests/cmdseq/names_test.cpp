// The named message ids (utils/ut_message_ids.h) and error codes
// (cmdseq/cs_error_codes.h) against what they name: every id has a text in
// the English file the build ships, every code is a row of the error table
// whose kind (error or warning) the name's prefix says, and no value carries
// two names. The ids kept as table columns (date and time names, system error
// numbers) are held to the same file.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_error_table.h"
#include "tests/cmdseq/shipped_english.h"
#include "utils/ut_dtnames.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"

namespace {

struct Named {
    const char* name;
    int32_t value;
};

#define NAMED_ROW(name, value) {#name, value},
const Named kMessageIds[] = {UT_MESSAGE_IDS(NAMED_ROW)};
const Named kErrorCodes[] = {CS_ERROR_CODES(NAMED_ROW)};
#undef NAMED_ROW

bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

TEST(Names, NoValueHasTwoNames) {
    for (const auto& [list, size] : {std::pair{kMessageIds, std::size(kMessageIds)},
                                     std::pair{kErrorCodes, std::size(kErrorCodes)}}) {
        std::map<int32_t, const char*> seen;
        for (size_t i = 0; i < size; ++i) {
            const auto [at, fresh] = seen.emplace(list[i].value, list[i].name);
            EXPECT_TRUE(fresh) << list[i].value << " is both " << at->second << " and " << list[i].name;
        }
    }
}

TEST(Names, EveryErrorCodeIsARowOfItsKind) {
    for (const Named& c : kErrorCodes) {
        SCOPED_TRACE(c.name);
        const a_cmdseq_error* row = db_find_error_by_code(c.value);
        ASSERT_NE(row, nullptr) << c.value;
        EXPECT_EQ(row->code, c.value);
        // Callers and the row rule tell errors from warnings by the sign.
        if (starts_with(c.name, "CS_ERR_")) {
            EXPECT_LT(c.value, 0);
        } else {
            EXPECT_TRUE(starts_with(c.name, "CS_WARN_"));
            EXPECT_GT(c.value, 0);
        }
    }
}

using MessageIdText = ShippedEnglish;

TEST_F(MessageIdText, EveryNamedIdHasAText) {
    for (const Named& m : kMessageIds) EXPECT_NE(text(m.value), "") << m.name << " " << m.value;
    // Spot checks that the names sit on the texts they say.
    EXPECT_EQ(text(CS_MSG_COMM_ERROR), "Communication error in %1 (code %2)");
    EXPECT_EQ(text(CS_MSG_LP_BAD_VALUE), "Invalid value for link parameter '%1'");
    EXPECT_EQ(text(CS_MSG_CONNECTION_FAILED), "Connection to the server failed");
}

TEST_F(MessageIdText, TableIdsHaveTexts) {
    for (int i = 0; i < UT_DT_NAME_COUNT; ++i) {
        if (ut_dt_name_ids[i] != 0) {
            EXPECT_NE(text(ut_dt_name_ids[i]), "") << "name " << i;
        }
    }
    // Every error number, known or not, maps to an id with a text.
    for (int error = 0; error < 200; ++error) EXPECT_NE(text(ut_msg_errno_id(error)), "") << "errno " << error;
    EXPECT_EQ(ut_msg_errno_id(100000), CS_MSG_OS_ERROR);
}

}  // namespace

// The request status block: its lifecycle across requests, the row rule, the
// parameter list (also when memory runs out), moving a block aside and back,
// and connection-string parse errors formatted from the shipped texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_status.h"
#include "tests/support/test_alloc_hook.h"
#include "tests/support/test_util.h"
#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_keywords.h"
#include "utils/ut_msg.h"

using testing_util::ScopedEnv;
using testing_util::TempDir;

namespace {

std::vector<std::string> parms_of(const a_cmdseq_status& s) {
    std::vector<std::string> v;
    for (const a_cmdseq_status_parm* p = s.parms; p != nullptr; p = p->next) v.emplace_back(p->text());
    return v;
}

class Status : public ::testing::Test {
protected:
    void SetUp() override {
        env.messages = &env_messages;
        i_cs_StatusInit(&env, &block, &owner);
    }
    void TearDown() override { i_cs_StatusFreeParms(&block); }

    int owner = 0;
    UTMsgResources env_messages{nullptr};
    UTMsgCatalog conn_messages{nullptr};
    a_cmdseq_env env;
    a_cmdseq_status block;
};

TEST_F(Status, InitialisedBlockHoldsNoOutcome) {
    EXPECT_EQ(block.owner, &owner);
    EXPECT_EQ(block.env, &env);
    EXPECT_EQ(block.cursors_changed, 0);
    EXPECT_EQ(block.messages, &env_messages);
    EXPECT_EQ(block.code, 0);
    EXPECT_STREQ(block.state, "00000");
    EXPECT_STREQ(block.state_odbc3, "00000");
    EXPECT_STREQ(block.state_odbc2, "00000");
    EXPECT_EQ(block.parms, nullptr);
    EXPECT_EQ(block.message_text, nullptr);
}

// A failed request leaves nothing behind for the next one; the catalogue
// follows the connection only while it is connected.
TEST_F(Status, ResetClearsTheOutcomeAndFollowsTheConnection) {
    ASSERT_EQ(i_cs_SetStatusCode(&block, -308), 1);
    i_cs_StatusAddParm(&block, "gone");
    block.message_text = static_cast<char*>(ut_alloc(8));
    strcpy(block.message_text, "server");
    block.cursors_changed = 1;

    auto* conn = new a_cmdseq_conn;
    conn->catalog = &conn_messages;
    conn->flags = CS_CONN_CONNECTED;
    i_cs_StatusReset(&block, conn);
    EXPECT_EQ(block.code, 0);
    EXPECT_STREQ(block.state, "00000");
    EXPECT_STREQ(block.state_odbc3, "00000");
    EXPECT_STREQ(block.state_odbc2, "00000");
    EXPECT_EQ(block.parms, nullptr);
    EXPECT_EQ(block.message_text, nullptr);
    EXPECT_EQ(block.messages, &conn_messages);
    EXPECT_EQ(block.owner, &owner);
    EXPECT_EQ(block.env, &env);
    EXPECT_EQ(block.cursors_changed, 1);

    conn->flags = 0;  // dropped
    i_cs_StatusReset(&block, conn);
    EXPECT_EQ(block.messages, &env_messages);
    i_cs_StatusReset(&block, conn);
    conn->flags = CS_CONN_CONNECTED;
    i_cs_StatusReset(&block, nullptr);
    EXPECT_EQ(block.messages, &env_messages);

    i_cs_StatusReset(&block, conn);
    i_cs_StatusDetachMessages(&block);
    EXPECT_EQ(block.messages, nullptr);
    conn->release();
}

// The row rule: into an empty block anything; over a warning only a row with
// an error state; over an error nothing.
TEST_F(Status, RowRuleKeepsTheFirstErrorAndLetsAnErrorReplaceAWarning) {
    const struct {
        int32_t held;
        int32_t row;
        bool written;
    } cases[] = {
        {0, -85, true},    {0, 101, true},    {0, 100, true},    {0, 0, true},
        {101, -85, true},  {101, 100, false}, {101, 103, false}, {101, 200, false},
        {105, -876, true}, {-85, -308, false}, {-85, 101, false}, {-308, -308, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.held) + " <- " + std::to_string(c.row));
        i_cs_StatusReset(&block, nullptr);
        if (c.held != 0) {
            ASSERT_EQ(i_cs_SetStatusCode(&block, c.held), 1);
        }
        i_cs_StatusAddParm(&block, "earlier");
        const a_cmdseq_error* row = db_find_error_by_code(c.row);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(i_cs_StatusRowApplies(&block, row), c.written ? 1 : 0);
        EXPECT_EQ(i_cs_SetStatusRow(&block, row), c.written ? 1 : 0);
        const a_cmdseq_error* now = db_find_error_by_code(c.written ? c.row : c.held);
        EXPECT_EQ(block.code, now->code);
        char s[6];
        i_cs_UnpackState(now->state, s);
        EXPECT_STREQ(block.state, s);
        i_cs_UnpackState(now->state_odbc3, s);
        EXPECT_STREQ(block.state_odbc3, s);
        i_cs_UnpackState(now->state_odbc2, s);
        EXPECT_STREQ(block.state_odbc2, s);
        // Writing a row drops the parameters of what it replaced.
        EXPECT_EQ(parms_of(block), c.written ? std::vector<std::string>{} : std::vector<std::string>{"earlier"});
    }
    EXPECT_EQ(i_cs_SetStatusRow(&block, nullptr), 0);
    EXPECT_EQ(i_cs_SetStatusCode(&block, 12345), 0);
}

TEST_F(Status, ParametersKeepTheirOrderAndAreCopies) {
    std::string text = "first";
    i_cs_StatusAddParm(&block, text.c_str());
    text = "changed";
    i_cs_StatusAddParm(&block, "");
    i_cs_StatusAddParm(&block, nullptr);
    i_cs_StatusAddParm(&block, std::string(1000, 'p').c_str());
    EXPECT_EQ(parms_of(block), (std::vector<std::string>{"first", "", "", std::string(1000, 'p')}));
    i_cs_StatusFreeParms(&block);
    EXPECT_EQ(block.parms, nullptr);
}

// A parameter that cannot be stored empties the list: a list missing one
// would fill the wrong placeholders. The code and states stay.
TEST_F(Status, ParameterThatCannotBeAllocatedEmptiesTheList) {
    ASSERT_EQ(i_cs_SetStatusCode(&block, -82), 1);
    i_cs_StatusAddParm(&block, "a");
    i_cs_StatusAddParm(&block, "b");
    testing_alloc::set_hook_result(0);
    {
        testing_alloc::FailingAllocator fail(1);
        i_cs_StatusAddParm(&block, "c");
    }
    EXPECT_EQ(block.parms, nullptr);
    EXPECT_EQ(block.code, -82);
    EXPECT_STREQ(block.state, "08W74");
    i_cs_StatusAddParm(&block, "d");
    EXPECT_EQ(parms_of(block), std::vector<std::string>{"d"});
}

// A block moved aside and taken back keeps its outcome; the target's own
// parameters and text are freed (LeakSanitizer sees any left behind).
TEST_F(Status, MoveAndTakeHandTheOutcomeOver) {
    ASSERT_EQ(i_cs_SetStatusCode(&block, -80), 1);
    i_cs_StatusAddParm(&block, "engine");
    block.message_text = static_cast<char*>(ut_alloc(4));
    strcpy(block.message_text, "txt");

    a_cmdseq_status aside;
    i_cs_StatusInit(&env, &aside, nullptr);
    i_cs_StatusAddParm(&aside, "stale");
    i_cs_StatusMove(&block, &aside);
    EXPECT_EQ(block.parms, nullptr);
    EXPECT_EQ(block.message_text, nullptr);
    EXPECT_EQ(aside.code, -80);
    EXPECT_EQ(aside.owner, &owner);
    EXPECT_EQ(parms_of(aside), std::vector<std::string>{"engine"});
    EXPECT_STREQ(aside.message_text, "txt");

    i_cs_StatusReset(&block, nullptr);
    ASSERT_EQ(i_cs_SetStatusCode(&block, -100), 1);
    i_cs_StatusAddParm(&block, "later");
    i_cs_StatusTake(&block, &aside);
    EXPECT_EQ(block.code, -80);
    EXPECT_STREQ(block.state, "08W72");
    EXPECT_EQ(parms_of(block), std::vector<std::string>{"engine"});
    EXPECT_STREQ(block.message_text, "txt");
    EXPECT_EQ(aside.parms, nullptr);
    EXPECT_EQ(aside.message_text, nullptr);

    i_cs_StatusMove(&block, &block);
    EXPECT_EQ(parms_of(block), std::vector<std::string>{"engine"});
    i_cs_StatusFreeParms(&aside);
}

// Parse errors through the texts the build ships: -754 for a data source
// that is not found, -95 for the rest, the text always the last parameter.
class ParmError : public Status {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(old, sizeof old), nullptr);
        ASSERT_EQ(chdir(empty.path().c_str()), 0);
        ASSERT_EQ(ut_msg_open(&env_messages, "en", 0, 0), UT_MSG_LOADED);
        Status::SetUp();
    }
    void TearDown() override {
        Status::TearDown();
        EXPECT_EQ(chdir(old), 0);
    }
    TempDir empty;
    char old[4096];
    ScopedEnv qndir{"QNDIR", nullptr}, qerna9{"QERNA9", nullptr}, qerna{"QERNA", nullptr};
    ScopedEnv palvex{"PALVEX", nullptr}, ld{"LD_LIBRARY_PATH", nullptr}, cs{"QNCHARSET", "utf8"};
};

TEST_F(ParmError, RecordsTheRowAndTheMessage) {
    a_cs_parms p{};
    ASSERT_EQ(i_cs_ParseConnString("UID=a;bogus=1", &p), CS_PARSE_UNKNOWN_KEYWORD);
    i_cs_SetParmError(&env, &block, &p, CS_PARSE_UNKNOWN_KEYWORD);
    i_cs_FreeParms(&p);
    EXPECT_EQ(block.code, -95);
    EXPECT_STREQ(block.state, "08W49");
    EXPECT_EQ(parms_of(block), std::vector<std::string>{"Unknown keyword 'bogus'"});

    i_cs_StatusReset(&block, nullptr);
    ASSERT_EQ(i_cs_ParseConnString("DSN=nowhere", &p), 0);
    i_cs_SetParmError(&env, &block, &p, CS_PARSE_NO_DSN);
    i_cs_FreeParms(&p);
    EXPECT_EQ(block.code, -754);
    EXPECT_STREQ(block.state, "08W54");
    EXPECT_EQ(parms_of(block), std::vector<std::string>{"Data source 'nowhere' not found"});

    // An earlier error stays; the text still joins its parameters.
    i_cs_StatusReset(&block, nullptr);
    ASSERT_EQ(i_cs_SetStatusCode(&block, -85), 1);
    i_cs_StatusAddParm(&block, "first");
    i_cs_SetParmError(&env, &block, nullptr, CS_PARSE_NO_MEMORY);
    EXPECT_EQ(block.code, -85);
    EXPECT_EQ(parms_of(block),
              (std::vector<std::string>{"first", "Out of memory while parsing the connection string"}));

    i_cs_SetParmError(&env, &block, nullptr, CS_PARSE_OK);
    EXPECT_EQ(parms_of(block).size(), 2u);
}

}  // namespace

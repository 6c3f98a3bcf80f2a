// A test of the tools' internals with the library started (VostrasInit)
// on the test resource file (id_messages.h), its callbacks logged, and
// stopped again afterwards: every text a tool function shows then reads
// "ID <n>: arguments".
#pragma once
#include <gtest/gtest.h>

#include "tests/vostras/callback_log.h"
#include "tests/vostras/id_messages.h"
#include "vostra9.h"
#include "vostras/tools_start.h"

namespace vostras_test {

class StartedTools : public ::testing::Test {
protected:
    void SetUp() override {
        resources_.write();
        ASSERT_EQ(VostrasInit(&parms_), TOOL_OK) << (log_.calls() ? log_.only() : "");
        ASSERT_EQ(log_.calls(), 0u);
    }
    void TearDown() override {
        VostrasFini(&parms_);
        EXPECT_EQ(ToolStartCount(), 0);
    }

    ToolResources resources_;
    CallbackLog log_;
    ToolInitParms parms_{record_text};
};

}  // namespace vostras_test

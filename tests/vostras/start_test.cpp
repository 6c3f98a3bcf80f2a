// The library's counted start and stop seen from inside: what a start sets
// up and when the last stop releases it, a failed load that leaves nothing
// started (so the next start loads again), a start with each of its
// allocations failing in turn, and the version gate of every entry point.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/vostras/callback_log.h"
#include "tests/vostras/id_messages.h"
#include "tests/vostras/nth_alloc.h"
#include "utils/unix/ut_sys.h"
#include "vostra9.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tools_start.h"
#include "tests/support/test_util.h"

using vostras_test::CallbackLog;
using vostras_test::id_text;
using vostras_test::NthAllocation;
using vostras_test::record_text;

namespace {

class ToolsStart : public ::testing::Test {
protected:
    void TearDown() override {
        // Leave the library stopped for the next test whatever happened here.
        while (ToolStartCount() > 0) VostrasFini(nullptr);
        EXPECT_EQ(ToolMessages(), nullptr);
    }

    static bool large_files_tried() {
        ut_largefile_state state;
        ut_largefile_get_state(&state);
        return state.tried != 0;
    }

    // What a tool shows now: its text, or "(null)" with no texts loaded.
    static std::string shown() {
        CallbackLog log;
        ToolPrintMessage(record_text, 5506, "d");
        return log.only();
    }

    vostras_test::ToolResources resources_;
    ToolInitParms parms_{record_text};
};

TEST_F(ToolsStart, TheLastStopReleasesAndOneTooManyOnlyCounts) {
    resources_.write();
    CallbackLog log;
    EXPECT_EQ(VostrasInit(&parms_), TOOL_OK);
    EXPECT_EQ(VostrasInit(&parms_), TOOL_OK);
    EXPECT_EQ(log.calls(), 0u);
    EXPECT_EQ(ToolStartCount(), 2);
    EXPECT_TRUE(large_files_tried());
    ASSERT_NE(ToolDefaultCollation(), nullptr);
    ASSERT_NE(ToolDateNames(), nullptr);
    EXPECT_EQ(shown(), id_text(5506, {"d"}));

    EXPECT_EQ(VostrasFini(&parms_), TOOL_OK);
    EXPECT_EQ(ToolStartCount(), 1);
    EXPECT_EQ(shown(), id_text(5506, {"d"}));
    EXPECT_GT(ToolMessageBufferSize(), 0u);

    EXPECT_EQ(VostrasFini(nullptr), TOOL_OK);
    EXPECT_EQ(ToolStartCount(), 0);
    EXPECT_EQ(ToolMessages(), nullptr);
    EXPECT_EQ(ToolDefaultCollation(), nullptr);
    EXPECT_EQ(ToolDateNames(), nullptr);
    EXPECT_EQ(ToolMessageBufferSize(), 0u);
    EXPECT_FALSE(large_files_tried());
    EXPECT_EQ(shown(), "(null)");

    // One stop too many takes the count below 0 and does nothing else.
    EXPECT_EQ(VostrasFini(nullptr), TOOL_OK);
    EXPECT_EQ(ToolStartCount(), -1);
    EXPECT_EQ(ToolMessages(), nullptr);

    // The start that brings it back to 0 sets everything up; the next one
    // finds it set up, and the stop at 1 releases it.
    EXPECT_EQ(VostrasInit(&parms_), TOOL_OK);
    EXPECT_EQ(ToolStartCount(), 0);
    EXPECT_NE(ToolMessages(), nullptr);
    EXPECT_EQ(VostrasInit(&parms_), TOOL_OK);
    EXPECT_EQ(VostrasFini(&parms_), TOOL_OK);
    EXPECT_EQ(ToolStartCount(), 0);
    EXPECT_EQ(ToolMessages(), nullptr);
}

TEST_F(ToolsStart, AFailedLoadLeavesNothingStartedAndTheNextStartLoads) {
    resources_.write(50);
    for (int attempt = 0; attempt < 2; ++attempt) {
        CallbackLog log;
        EXPECT_EQ(VostrasInit(&parms_), VOSTRAS_INIT_RESOURCES_REFUSED);
        EXPECT_EQ(log.only(), "Language resource file (wexlgen9.res) version mismatch.");
        EXPECT_EQ(ToolStartCount(), 0);
        EXPECT_EQ(ToolMessages(), nullptr);
        EXPECT_EQ(ToolMessageBufferSize(), 0u);
        EXPECT_FALSE(large_files_tried());
    }
    EXPECT_EQ(VostrasInit(nullptr), VOSTRAS_INIT_RESOURCES_REFUSED);

    resources_.write();
    CallbackLog log;
    EXPECT_EQ(VostrasInit(&parms_), TOOL_OK);
    EXPECT_EQ(log.calls(), 0u);
    EXPECT_EQ(ToolStartCount(), 1);
    EXPECT_EQ(shown(), id_text(5506, {"d"}));
    EXPECT_EQ(VostrasFini(&parms_), TOOL_OK);
}

// Each allocation of a start fails in turn, in a child process of its own:
// the start then either reports a load failure and leaves nothing behind
// (the next start succeeds), or ends the process the way the library's
// allocation ends it when memory may not run out.
TEST_F(ToolsStart, EveryAllocationOfAStartFailingInTurn) {
    resources_.write();
    size_t allocations;
    {
        NthAllocation counting;
        ASSERT_EQ(VostrasInit(&parms_), TOOL_OK);
        allocations = counting.sizes().size();
        VostrasFini(&parms_);
    }
    ASSERT_GT(allocations, 0u);
    int reported = 0;
    testing_util::prepare_forked_leak_checks();
    // Every allocation in the soak; every third in an ordinary run.
    const size_t stride = static_cast<size_t>(testing_util::loop_count(3, 1));
    for (size_t n = 1; n <= allocations; n += stride) {
        SCOPED_TRACE(n);
        fflush(stdout);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The fatal exit's line is expected; keep it out of the test's output.
            if (freopen("/dev/null", "w", stdout) == nullptr) _exit(98);
            int result;
            {
                NthAllocation fail((int)n);
                result = VostrasInit(&parms_);
            }
            if (result != TOOL_OK) {
                const bool clean = ToolStartCount() == 0 && ToolMessages() == nullptr;
                result = clean && VostrasInit(&parms_) == TOOL_OK ? 100 + result : 99;
            }
            _exit(result);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
        const int code = WEXITSTATUS(status);
        // 0: the failure hit nothing the start needs; 1: the fatal exit.
        EXPECT_TRUE(code == 0 || code == 1 || code == 100 + VOSTRAS_INIT_RESOURCES_MISSING) << code;
        if (code > 100) ++reported;
    }
    EXPECT_GT(reported, 0);
}

TEST(ToolVersionGate, AcceptsUpTo9022AndReportsAbove) {
    for (uint16_t version : {0, 1, 9000, 9022}) {
        CallbackLog log;
        EXPECT_EQ(ToolVersionGate(version, record_text), TOOL_OK) << version;
        EXPECT_EQ(log.calls(), 0u);
    }
    for (uint16_t version : {9023, 10000, 65535}) {
        CallbackLog log;
        EXPECT_EQ(ToolVersionGate(version, record_text), TOOL_FAILED) << version;
        EXPECT_EQ(log.calls(), 1u);
        EXPECT_EQ(ToolLastMessageId(), 5521);
    }
    EXPECT_EQ(ToolVersionGate(9023, nullptr), TOOL_FAILED);
    EXPECT_EQ(VostrasVersion(), 9022);
}

}  // namespace

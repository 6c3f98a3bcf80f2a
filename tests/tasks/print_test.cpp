// The print hooks: texts go to a registered hook with its cookie, or else
// unchanged to standard output / standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "horvats9.h"
#include "tests/tasks/child_process.h"

namespace {

// Serves as the cookie of a hook. The texts are kept as copies, so they can be checked after the
// print call has returned.
struct Collector {
    std::vector<std::string> texts;
    int result = 17;
};

int collect(void* cookie, const char* text) {
    auto* c = static_cast<Collector*>(cookie);
    c->texts.push_back(text);
    return c->result;
}

class PrintHooks : public testing::Test {
protected:
    // The registered cookies are locals of the test bodies, so a hook left in place would write
    // through a dangling pointer at the next print.
    void TearDown() override {
        ut_MsgPrint_Register(nullptr, nullptr);
        ut_ErrPrint_Register(nullptr, nullptr);
    }
};

}  // namespace

TEST_F(PrintHooks, HookGetsTheFormattedTextAndItsCookie) {
    Collector messages, errors;
    // Differs from the default 17, so each return value shows which hook answered.
    errors.result = -3;
    ut_MsgPrint_Register(collect, &messages);
    ut_ErrPrint_Register(collect, &errors);
    EXPECT_EQ(ut_MsgPrintf("%d rows in %s", 12, "t1"), 17);
    // Without the f the text is no format, so a lone % arrives as it is.
    EXPECT_EQ(ut_MsgPrint("100% plain"), 17);
    EXPECT_EQ(ut_ErrPrintf("code %x", 0x2a), -3);
    EXPECT_EQ(ut_ErrPrint("err%s"), -3);
    EXPECT_EQ(messages.texts, (std::vector<std::string>{"12 rows in t1", "100% plain"}));
    EXPECT_EQ(errors.texts, (std::vector<std::string>{"code 2a", "err%s"}));
}

// Longer texts are cut to the buffer, never written past it.
TEST_F(PrintHooks, LongTextsAreCut) {
    Collector messages;
    ut_MsgPrint_Register(collect, &messages);
    const std::string long_text(10000, 'x');
    ut_MsgPrintf("%s|%s", long_text.c_str(), "end");
    // The two sides of the limit: 4095 characters arrive whole, 4096 lose their last one.
    ut_MsgPrintf("%s", std::string(4095, 'y').c_str());
    ut_MsgPrintf("%s", std::string(4096, 'z').c_str());
    // Stops here on a wrong count, since the lines below index the vector.
    ASSERT_EQ(messages.texts.size(), 3u);
    EXPECT_EQ(messages.texts[0], std::string(4095, 'x'));
    EXPECT_EQ(messages.texts[1], std::string(4095, 'y'));
    EXPECT_EQ(messages.texts[2], std::string(4095, 'z'));
}

TEST(PrintWithoutHook, TextsGoUnchangedToTheStandardStreams) {
    auto r = child::run([] {
        ut_MsgPrint_Register(nullptr, nullptr);
        ut_ErrPrint_Register(nullptr, nullptr);
        CHILD_CHECK(ut_MsgPrintf("%s", "50% off %d\n") == 0);
        // Taken as a format, %n would store through an argument that was never passed.
        CHILD_CHECK(ut_MsgPrint("a%nb\n") == 0);
        CHILD_CHECK(ut_ErrPrintf("%d%%\n", 5) == 0);
        CHILD_CHECK(ut_ErrPrint("%s%s%s\n") == 0);
        // Null is accepted: it returns 0 and adds nothing to the output compared below.
        CHILD_CHECK(ut_MsgPrint(nullptr) == 0);
        // Registering a hook and removing it again restores the stream.
        Collector c;
        ut_MsgPrint_Register(collect, &c);
        ut_MsgPrint("hooked\n");
        ut_MsgPrint_Register(nullptr, nullptr);
        ut_MsgPrint("direct\n");
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
    // "hooked" is absent because it went to the collector.
    EXPECT_EQ(r.out, "50% off %d\na%nb\ndirect\n");
    EXPECT_EQ(r.err, "5%\n%s%s%s\n");
}

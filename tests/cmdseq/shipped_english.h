// The English message file that the build ships, opened the way a program of
// the build finds it: from a directory that holds no resource file, with none
// of the variables that point the search elsewhere, texts in UTF-8.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "tests/support/test_util.h"
#include "utils/ut_msg.h"

class ShippedEnglish : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(empty_.path().c_str()), 0);
        moved_ = true;
        ASSERT_EQ(ut_msg_open(&messages_, "en", 0, 0), UT_MSG_LOADED);
    }
    void TearDown() override {
        ut_msg_close(&messages_);
        if (moved_) {
            EXPECT_EQ(chdir(old_cwd_), 0);
        }
    }

    // The text of an id; "" when the file has none.
    std::string text(int32_t id) {
        char buffer[UT_MSG_TEXT_SIZE];
        return ut_msg_get_text(&messages_, id, buffer, sizeof buffer) > 0 ? buffer : "";
    }

    testing_util::TempDir empty_;
    testing_util::ScopedEnv qndir_{"QNDIR", nullptr}, qerna9_{"QERNA9", nullptr}, qerna_{"QERNA", nullptr};
    testing_util::ScopedEnv palvex_{"PALVEX", nullptr}, ld_{"LD_LIBRARY_PATH", nullptr};
    testing_util::ScopedEnv charset_{"QNCHARSET", "utf8"};
    UTMsgResources messages_{nullptr};
    char old_cwd_[4096] = "";
    bool moved_ = false;
};

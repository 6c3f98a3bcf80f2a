// The process settings every driver test runs under: the machine's own
// settings kept out (the shipped English messages found from the program's
// folder, UTF-8, the IPC area and the home in a temporary folder, no data
// sources), a temporary working directory, and the wait loop's signals put
// back afterwards.
#pragma once
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/support/test_util.h"

namespace odbc_test {

class DriverSettings {
public:
    DriverSettings() {
        const std::pair<const char*, const char*> settings[] = {
            {"QNDIR", nullptr},           {"QERNA9", nullptr},        {"QERNA", nullptr},
            {"PALVEX", nullptr},          {"LD_LIBRARY_PATH", nullptr}, {"QNCHARSET", "utf8"},
            {"QNLANG", "en"},             {"HOME", dir.path().c_str()}, {"QNTMP", dir.path().c_str()},
            {"ODBCINI", nullptr},         {"ODBC_INI", nullptr},      {"SQLCONNECT", nullptr},
            {"QERNA_TRACK_LIBS", nullptr}, {"QERNA_INSTALL_SIG_HANDLERS", "N"},
        };
        for (const auto& [name, value] : settings) vars_.push_back(std::make_unique<testing_util::ScopedEnv>(name, value));
        sigaction(SIGALRM, nullptr, &saved_alarm_);
        sigaction(SIGIO, nullptr, &saved_io_);
        moved_ = getcwd(old_cwd_, sizeof old_cwd_) != nullptr && chdir(dir.path().c_str()) == 0;
        EXPECT_TRUE(moved_);
    }
    ~DriverSettings() {
        sigaction(SIGALRM, &saved_alarm_, nullptr);
        sigaction(SIGIO, &saved_io_, nullptr);
        if (moved_) {
            EXPECT_EQ(chdir(old_cwd_), 0);
        }
    }
    DriverSettings(const DriverSettings&) = delete;
    DriverSettings& operator=(const DriverSettings&) = delete;

    testing_util::TempDir dir;

private:
    std::vector<std::unique_ptr<testing_util::ScopedEnv>> vars_;
    struct sigaction saved_alarm_ {}, saved_io_ {};
    char old_cwd_[4096] = {};
    bool moved_ = false;
};

}  // namespace odbc_test

// A check on a trace written with entry and exit records (level bit 0x002,
// one line each): every call's exit follows its own entry before the next
// call enters, so no call nested inside another went through the front.
// SQLFetch writes its entry only.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

namespace front_test {

// The number of calls in the trace.
inline int expect_calls_pair_up(const std::string& trace) {
    std::istringstream lines(trace);
    std::string line, open;
    int calls = 0;
    const std::regex record(R"((Enter|Exit ) (\w+)\( .*)");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, record)) {
            ADD_FAILURE() << "not a record: " << line;
            continue;
        }
        if (m[1] == "Enter") {
            EXPECT_EQ(open, "") << "entered " << m[2] << " inside " << open;
            open = m[2] == "SQLFetch" ? "" : m[2].str();
            ++calls;
        } else {
            EXPECT_EQ(m[2], open) << line;
            open.clear();
        }
    }
    EXPECT_EQ(open, "") << "never left";
    return calls;
}

}  // namespace front_test

// What the tests of the database-information and validation tools share:
// the tools library started on the test resource file (texts read "ID <n>:
// arguments", id_messages.h) inside the client sandbox, a stand-in server
// whose database file lies in a folder of the test's own, the texts each
// callback received kept apart, and the statements the server was sent, in
// order, read back from its item log.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"
#include "tests/vostras/id_messages.h"
#include "vostra9.h"

namespace info_test {

// The texts of each callback; a null text is "(null)".
struct Received {
    std::vector<std::string> errors, messages, statuses;
};
inline Received& received() {
    static Received r;
    return r;
}
inline std::string text_or_null(const char* text) { return text != nullptr ? text : "(null)"; }
inline int on_error(const char* text) {
    received().errors.push_back(text_or_null(text));
    return 0;
}
inline int on_message(const char* text) {
    received().messages.push_back(text_or_null(text));
    return 0;
}
inline int on_status(const char* text) {
    received().statuses.push_back(text_or_null(text));
    return 0;
}

// A stand-in server named `name` with its database file `<name>.db` in a
// folder of the test's (created), started with the extra arguments.
class InfoServer {
public:
    explicit InfoServer(const std::string& name, const std::vector<std::string>& extra = {}) : name_(name) {
        std::vector<std::string> args = {"-n", name, "-zr-create", file(), "-zr-lifetime", "120"};
        args.insert(args.end(), extra.begin(), extra.end());
        server_ = std::make_unique<wire::StandInServer>(args);
    }
    bool started() const { return server_->started(); }
    std::string file() const { return dir_.file(name_ + ".db"); }
    const testing_util::TempDir& dir() const { return dir_; }
    std::string reach() const { return "ENG=" + name_ + ";" + esqltest::links(server_->port()); }
    std::string dba() const { return "UID=DBA;PWD=sql;" + reach(); }
    wire::StandInServer& process() { return *server_; }
    // Lines of the item log that hold the text.
    int count_log(const std::string& text) const {
        int n = 0;
        for (const std::string& line : server_->log_lines())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
    // Every statement text the server was sent, unescaped, in order.
    std::vector<std::string> statements() const { return server_->statement_texts(); }
    // Those that begin with the text.
    std::vector<std::string> statements_from(const std::string& start) const {
        std::vector<std::string> out;
        for (const std::string& s : statements())
            if (s.compare(0, start.size(), start) == 0) out.push_back(s);
        return out;
    }

private:
    std::string name_;
    testing_util::TempDir dir_;
    std::unique_ptr<wire::StandInServer> server_;
};

// An answer file of the test's.
inline std::string answers(const testing_util::TempDir& dir, const std::string& text) {
    const std::string path = dir.file("answers.txt");
    testing_util::write_file(path, text);
    return path;
}

// The tools library started on the test resource file inside the client
// sandbox, the callbacks' texts cleared.
class StartedInfoTools : public ::testing::Test {
protected:
    void SetUp() override {
        resources_.write();
        ASSERT_EQ(VostrasInit(&parms_), TOOL_OK);
        received() = Received{};
    }
    void TearDown() override { VostrasFini(&parms_); }

    esqltest::Sandbox sandbox_;
    vostras_test::ToolResources resources_;
    ToolInitParms parms_{on_error};
};

using vostras_test::id_text;

}  // namespace info_test

// The unload connection's tests: the tools' code and the client linked
// statically (one allocator, so a test can fail any allocation), the test
// resource file (every report reads "ID <n>: args"), a real fenro9 server
// of the test's (with a statement-answer file when asked), and the
// connection made on it; operations that raise the error trap run under a
// trap frame of the test's.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/support/test_util.h"
#include "tests/vostras/callback_log.h"
#include "tests/vostras/id_messages.h"
#include "vostra9.h"
#include "vostras/error_trap.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_context.h"

namespace unload_test {

using vostras_test::id_text;

inline std::vector<std::string>& echoes() {
    static std::vector<std::string> e;
    return e;
}
inline int record_echo(const char* text) {
    echoes().push_back(text != nullptr ? text : "(null)");
    return 1;
}

// The function under a trap frame: the status it was raised with, 0 when
// it returned.
inline int trapped(const std::function<void()>& f) {
    return RunUnderErrorTrap([](void* a) { (*static_cast<const std::function<void()>*>(a))(); },
                             const_cast<std::function<void()>*>(&f));
}

class UnloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        resources_.write();
        ASSERT_EQ(VostrasInit(&init_), TOOL_OK);
        echoes().clear();
        (void)vostras_test::take_texts();
    }
    void TearDown() override {
        UnloadConnection::destroy(c_);
        c_ = nullptr;
        VostrasFini(&init_);
    }

    esqltest::Server& start(const std::string& answers = "", std::vector<std::string> extra = {}) {
        server_ = sandbox_.server("unl", answers, std::move(extra));
        EXPECT_TRUE(server_->started());
        return *server_;
    }
    esqltest::Server& server() { return *server_; }
    // The connection on the server's DBA string.
    UnloadConnection* connect(int verbose = 0) {
        c_ = UnloadConnection::create(vostras_test::record_text, record_echo, verbose, server_->dba().c_str(), 1);
        EXPECT_NE(c_, nullptr) << ::testing::PrintToString(reports());
        return c_;
    }
    std::vector<std::string> reports() { return vostras_test::take_texts(); }

    // Statements through a client of the test's own.
    void sql(const std::string& statement) {
        esqltest::ConnectedClient client(*server_);
        dbpp_execute_imm(&client.ca, statement.c_str());
        EXPECT_GE(client.ca.code, 0) << statement;
        dbpp_commit(&client.ca, 0);
    }
    std::vector<std::string> log_lines(const std::string& text) {
        std::vector<std::string> out;
        for (const std::string& line : server_->process().log_lines())
            if (line.find(text) != std::string::npos) out.push_back(line);
        return out;
    }

    esqltest::Sandbox sandbox_;
    vostras_test::ToolResources resources_;
    vostras_test::CallbackLog log_;
    ToolInitParms init_{vostras_test::record_text};
    std::unique_ptr<esqltest::Server> server_;
    UnloadConnection* c_ = nullptr;
};

// A DBUnload parameter block for a whole unload without questions into
// `script` and `data`, its callbacks recording; the texts must outlive it.
inline UnloadParms unload_block(const std::string& connection, const std::string& script, const std::string& data) {
    UnloadParms block{};
    block.version = VOSTRAS_INTERFACE_VERSION;
    block.connection_string = connection.c_str();
    block.error_callback = vostras_test::record_text;
    block.message_callback = vostras_test::record_text;
    block.reload_file_name = script.c_str();
    block.data_directory = data.c_str();
    block.unload_type = DB_UNLOAD_ALL;
    block.options = DB_UNLOAD_NO_CONFIRM;
    return block;
}

// The server's option defaults as the option writer compares PUBLIC's
// settings with them (name, value), for db_dump::Rights.
inline std::vector<std::pair<std::string, std::string>> option_defaults() {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; i < kUnloadOptionDefaultCount; ++i)
        out.emplace_back(kUnloadOptionDefaults[i].name, kUnloadOptionDefaults[i].value);
    return out;
}

// A test of writers on a context of its own: parameters whose callbacks
// record, a backslash escape, and every section in a temporary file.
class SectionsTest : public UnloadTest {
protected:
    void SetUp() override {
        UnloadTest::SetUp();
        parms_.version = VOSTRAS_INTERFACE_VERSION;
        parms_.error_callback = vostras_test::record_text;
        parms_.message_callback = vostras_test::record_text;
        parms_.status_callback = vostras_test::record_text;
        context_.parms = &parms_;
        context_.escapeChar = '\\';
        for (auto& s : context_.sections) s.stream = tmpfile();
    }
    void TearDown() override {
        for (auto& s : context_.sections)
            if (s.stream != nullptr) fclose(s.stream);
        context_.formatBuffer.release();
        UnloadTest::TearDown();
    }
    // The section as the writers left it, emptied for the next use.
    std::string take(int section) {
        FILE*& f = context_.sections[section].stream;
        fflush(f);
        rewind(f);
        std::string out;
        char block[4096];
        for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0;) out.append(block, n);
        fclose(f);
        f = tmpfile();
        return out;
    }

    UnloadParms parms_{};
    UnloadContext context_{};
};

// A message or status callback that keeps nothing.
inline int ignore_text(const char*) { return 0; }

// The lines of the folder's data files; a last line without its end is
// marked "<cut>" (it is no row).
inline std::vector<std::string> data_lines(const std::string& folder) {
    std::vector<std::string> lines;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string text = testing_util::read_file(e.path());
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = text.find('\n', at);
            lines.push_back(end == std::string::npos ? text.substr(at) + "<cut>" : text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
    }
    return lines;
}

}  // namespace unload_test

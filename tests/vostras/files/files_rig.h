// Equipment of the whole-file tools' tests (create, erase, expand, compress,
// upgrade, write files) through the real libvostra9.so: the client's
// sandbox, the tools library started on the shipped texts, a fenro9 first
// on PATH that the tools' engines start through (tests/vostras/sql/
// engine_wrapper.h), the calls each callback of a block received, the
// statements the engines ran (from their item log), and a client that
// connects to a database file through a stand-in of its own.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"
#include "tests/vostras/sql/engine_wrapper.h"
#include "vostra9.h"

namespace filestest {

// Every call of a block's callbacks in order: "E: ", "M: " or "C: " and the
// text. A confirmation callback answers from the queue (no when it is empty).
struct Calls {
    std::vector<std::string> seen;
    std::deque<int> answers;
};
inline Calls& calls() {
    static Calls c;
    return c;
}
inline int record(const char* kind, const char* text) {
    calls().seen.push_back(std::string(kind) + (text != nullptr ? text : "(null)"));
    return 0;
}
inline int on_error(const char* text) { return record("E: ", text); }
inline int on_message(const char* text) { return record("M: ", text); }
inline int on_confirm(const char* text) {
    record("C: ", text);
    if (calls().answers.empty()) return 0;
    const int answer = calls().answers.front();
    calls().answers.pop_front();
    return answer;
}
inline int init_error(const char*) { return 0; }

inline std::string unescape(const std::string& text) { return wire::log_unescaped(text); }

inline bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class FilesTest : public ::testing::Test {
protected:
    FilesTest() {
        calls() = Calls{};
        started_ = VostrasInit(&init_) == TOOL_OK;
    }
    ~FilesTest() override {
        if (started_) VostrasFini(&init_);
    }
    void SetUp() override { ASSERT_TRUE(started_); }

    // The engines the tools start answer statements by this file first.
    // (The old wrapper goes first: it gives PATH back as it found it.)
    void answers(const std::string& text) {
        engine_.reset();
        engine_ = std::make_unique<tooltest::EngineWrapper>(text);
    }
    tooltest::EngineWrapper& engine() { return *engine_; }

    std::string path(const std::string& name) const { return sandbox_.dir().file(name); }
    const std::vector<std::string>& seen() const { return calls().seen; }
    void clear() { calls() = Calls{}; }
    void answer(std::initializer_list<int> a) { calls().answers.assign(a.begin(), a.end()); }

    // The statements every engine ran, in order.
    std::vector<std::string> statements() const {
        std::vector<std::string> out;
        std::ifstream in(engine_->log_file());
        const std::string mark = "statement text=";
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(mark);
            if (at != std::string::npos) out.push_back(unescape(line.substr(at + mark.size())));
        }
        return out;
    }
    // Whether every engine a tool started has stopped again.
    bool engines_ended() const {
        for (pid_t pid : engine_->pids())
            if (!tooltest::EngineWrapper::ends(pid)) return false;
        return true;
    }

    esqltest::Sandbox sandbox_;
    ToolInitParms init_{init_error};
    bool started_ = false;
    std::unique_ptr<tooltest::EngineWrapper> engine_ = std::make_unique<tooltest::EngineWrapper>();
};

// A stand-in of its own on a database file, and a client connected to the
// database by its file (with the key of an AES file).
struct DatabaseClient {
    std::unique_ptr<wire::StandInServer> server;
    std::unique_ptr<esqltest::ConnectedClient> client;
    DatabaseClient(const std::string& file, const std::string& key = "", std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"-n", "check", file, "-zr-lifetime", "60"};
        if (!key.empty()) args.insert(args.end(), {"-ek", key});
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<wire::StandInServer>(args);
        if (!server->started()) return;
        std::string text = "UID=DBA;PWD=sql;ENG=check;" + esqltest::links(server->port()) + ";DBF=" + file;
        if (!key.empty()) text += ";DBKEY=" + key;
        client = std::make_unique<esqltest::ConnectedClient>(text);
    }
    bool ok() const { return client != nullptr; }
};

}  // namespace filestest

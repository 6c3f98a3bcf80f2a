// The stream tests' set-up: the tools library started on the test resource
// file (every message reads "ID <n>: args"), the stand-in stream libraries
// found through LD_LIBRARY_PATH on the build's lib folder (or a folder of a
// test's own), a run's block, context and connection state wired together,
// and what each callback received.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/sync_server_process.h"
#include "tests/support/test_util.h"
#include "tests/vostras/callback_log.h"
#include "tests/vostras/id_messages.h"
#include "vostra9.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_stream.h"

namespace stream_test {

using vostras_test::id_text;

struct Received {
    std::vector<std::string> errors, messages, warnings, stream_errors;
    std::vector<int32_t> events;
};
inline Received& received() {
    static Received r;
    return r;
}
inline std::string text_of(const char* t) { return t != nullptr ? t : "(null)"; }
inline int on_error(const char* t) { return received().errors.push_back(text_of(t)), 1; }
inline int on_message(const char* t) { return received().messages.push_back(text_of(t)), 1; }
inline int on_warning(const char* t) { return received().warnings.push_back(text_of(t)), 1; }
inline int on_stream_error(const char* t) { return received().stream_errors.push_back(text_of(t)), 1; }
inline void on_event(int32_t code, void*, int32_t) { received().events.push_back(code); }

inline bool has(const std::vector<std::string>& texts, const std::string& text) {
    for (const std::string& t : texts) {
        if (t == text) return true;
    }
    return false;
}
inline bool has_prefix(const std::vector<std::string>& texts, const std::string& prefix) {
    for (const std::string& t : texts) {
        if (t.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        resources_.write();
        ASSERT_EQ(VostrasInit(&init_), TOOL_OK);
        received() = Received{};
        block_.version = 9022;
        block_.connection_flags = SYNC_CONN_USE_STREAM;
        block_.error_callback = on_error;
        block_.message_callback = on_message;
        block_.warning_callback = on_warning;
        block_.stream_error_callback = on_stream_error;
        block_.event_callback = on_event;
        context_.error_callback = on_error;
        context_.message_callback = on_message;
        context_.warning_callback = on_warning;
        context_.ErrorLogSendLimit = SYNC_ERROR_LOG_SEND_LIMIT_DEFAULT;
        InitSyncStreamConnection(&connection_, &block_, 0);
        context_.stream = &connection_;
    }
    void TearDown() override {
        ReleaseSyncStreamConnection(&connection_);
        VostrasFini(&init_);
    }

    // Opens the keyword's stream with the address text: OpenSyncStream's
    // result.
    int open(const std::string& keyword, const std::string& address) {
        keyword_ = keyword;
        address_ = address;
        int reported = 0;
        return OpenSyncStream(nullptr, &context_, keyword_.c_str(), address_.c_str(), &reported);
    }

    vostras_test::ToolResources resources_;
    syncserv::StreamLibraryDir lib_dir_;
    testing_util::ScopedEnv libs_{"LD_LIBRARY_PATH", lib_dir_.path().c_str()};
    ToolInitParms init_{on_error};
    SyncParms block_{};
    SyncContext context_{};
    SyncStreamConnection connection_{};
    std::string keyword_, address_;
};

}  // namespace stream_test

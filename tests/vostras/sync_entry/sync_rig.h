// What the tests of the synchronisation entry share: the library started on
// the test resource file (every text "ID <n>: arguments"), the block's
// callbacks recorded per kind, and the recording driver put in through the
// entry's seam: it keeps a copy of the block it was given (with the
// publication list and the argument vectors read out), may report through
// the status dispatcher and the cancel check, and returns a chosen code.
// Callbacks are plain functions, so the records are process-wide; each
// test's fixture clears them.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/vostras/id_messages.h"
#include "vostra9.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/tool_output.h"
#include "vostras/tools_start.h"

namespace sync_test {

using vostras_test::id_text;

// Texts as received: a null text is "(null)".
struct Callbacks {
    std::vector<std::string> errors, messages, warnings, statuses, progress_texts, stream_errors;
    std::vector<std::pair<int32_t, int32_t>> progress;
    struct Event {
        int32_t code;
        std::vector<uint8_t> data;
    };
    std::vector<Event> events;
    std::vector<uint32_t> sleeps;
    // The sleep callback's answers in turn; 1 once they are used up.
    std::vector<int> sleep_answers;
    int status_answer = 1;
};

inline Callbacks& calls() {
    static Callbacks c;
    return c;
}

inline std::string text_of(const char* text) { return text != nullptr ? text : "(null)"; }
inline int on_error(const char* t) { return calls().errors.push_back(text_of(t)), 0; }
inline int on_message(const char* t) { return calls().messages.push_back(text_of(t)), 0; }
inline int on_warning(const char* t) { return calls().warnings.push_back(text_of(t)), 0; }
inline int on_status(const char* t) { return calls().statuses.push_back(text_of(t)), calls().status_answer; }
inline int on_progress_text(const char* t) { return calls().progress_texts.push_back(text_of(t)), 0; }
inline int on_stream_error(const char* t) { return calls().stream_errors.push_back(text_of(t)), 0; }
inline void on_progress(int32_t position, int32_t maximum) { calls().progress.emplace_back(position, maximum); }
inline void on_event(int32_t code, void* data, int32_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    calls().events.push_back({code, std::vector<uint8_t>(bytes, bytes + (bytes != nullptr ? length : 0))});
}
inline int on_sleep(uint32_t ms) {
    Callbacks& c = calls();
    c.sleeps.push_back(ms);
    const size_t i = c.sleeps.size() - 1;
    return i < c.sleep_answers.size() ? c.sleep_answers[i] : 1;
}

// What the recording driver saw and does.
struct DriverRecord {
    bool called = false;
    SyncParms* block_address = nullptr;
    SyncParms block{};  // a copy as the driver got it
    struct Node {
        std::string publication;
        std::optional<std::string> options;
        uint8_t flags;
    };
    std::vector<Node> nodes;
    std::vector<std::string> old_arguments, arguments;
    // Texts the block points at, which may be gone after the run.
    std::string connect_string, extended_options, title;
    uint64_t output_log_start = 0;
    int32_t preset = 0;
    bool status_matches_block = false;
    bool sleeper_matches = false;

    // What it does before it returns `code`.
    std::function<void(SyncDriverContext*)> action;
    int32_t code = 0;
};

inline DriverRecord& driver() {
    static DriverRecord d;
    return d;
}

inline std::vector<std::string> read_vector(char* const* v) {
    std::vector<std::string> out;
    for (size_t i = 0; v != nullptr && v[i] != nullptr; ++i) out.emplace_back(v[i]);
    return out;
}

inline void recording_driver(SyncDriverContext* c) {
    DriverRecord& d = driver();
    d.called = true;
    d.block_address = c->block;
    memcpy(&d.block, c->block, sizeof d.block);
    d.nodes.clear();
    for (const SyncPublicationNode* n = c->block->publication_list; n != nullptr; n = n->next) {
        d.nodes.push_back({n->publication != nullptr ? n->publication : "(null)",
                           n->extended_options != nullptr ? std::optional<std::string>(n->extended_options)
                                                          : std::nullopt,
                           n->flags});
    }
    d.connect_string = text_of(c->block->connect_string);
    d.extended_options = text_of(c->block->extended_options);
    d.title = text_of(c->block->title);
    d.old_arguments = read_vector(c->block->old_arguments);
    d.arguments = read_vector(c->block->arguments);
    d.output_log_start = c->output_log_start;
    d.preset = c->result;
    const SyncStatusRecord* s = c->status;
    d.status_matches_block = s->start == 0 && s->cancel == c->cancel && *s->cancel == 0 &&
                             s->sleep_callback == c->block->sleep_callback && s->prefix == nullptr &&
                             s->title == c->block->title &&
                             s->progress_message_callback == c->block->progress_message_callback &&
                             s->progress_callback == c->block->progress_callback &&
                             s->status_callback == c->block->status_callback &&
                             s->event_callback == c->block->event_callback;
    d.sleeper_matches = c->sleeper != nullptr && c->sleeper->cancel == c->cancel && c->sleeper->wake != nullptr &&
                        c->sleeper->sleep_callback == c->block->sleep_callback;
    if (d.action) d.action(c);
    c->result = d.code;
}

// The entry's tests: library started, records cleared, the recording driver
// in place.
class SyncEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        resources_.write();
        ASSERT_EQ(VostrasInit(&init_), TOOL_OK);
        calls() = Callbacks{};
        driver() = DriverRecord{};
        SetSyncDriverForTests(recording_driver);
    }
    void TearDown() override {
        SetSyncDriverForTests(nullptr);
        VostrasFini(&init_);
        EXPECT_EQ(ToolStartCount(), 0);
    }

    // A current block with every callback recorded and nothing else set.
    static SyncParms plain_block() {
        SyncParms b;
        memset(&b, 0, sizeof b);
        b.version = VOSTRAS_INTERFACE_VERSION;
        b.error_callback = on_error;
        b.message_callback = on_message;
        b.warning_callback = on_warning;
        b.status_callback = on_status;
        b.progress_message_callback = on_progress_text;
        b.progress_callback = on_progress;
        b.event_callback = on_event;
        b.stream_error_callback = on_stream_error;
        b.sleep_callback = on_sleep;
        b.title = "title";
        return b;
    }

    // The banner's lines as the test resource file gives them.
    static std::vector<std::string> banner() {
        return {id_text(9433) + id_text(9408) + kSyncVersionText, "", id_text(5002), id_text(5003), ""};
    }

    vostras_test::ToolResources resources_;
    ToolInitParms init_{on_error};
};

}  // namespace sync_test

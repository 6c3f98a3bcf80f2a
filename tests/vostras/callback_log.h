// What the tools' callbacks received: tool callbacks are plain functions of
// one text, so the log is process-wide. Each test clears it first (the
// CallbackLog guard); a null text is logged as "(null)" apart from any
// text, and every call answers what the test set.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace vostras_test {

struct CallbackRecord {
    std::vector<std::optional<std::string>> texts;
    int answer = 0;
};

inline CallbackRecord& callback_record() {
    static CallbackRecord r;
    return r;
}

// A ToolMessageCallback.
inline int record_text(const char* text) {
    callback_record().texts.push_back(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
    return callback_record().answer;
}

// What the callbacks received, "(null)" for a null text; the log emptied.
inline std::vector<std::string> take_texts() {
    std::vector<std::string> out;
    for (const auto& t : callback_record().texts) out.push_back(t ? *t : "(null)");
    callback_record().texts.clear();
    return out;
}

class CallbackLog {
public:
    explicit CallbackLog(int answer = 0) { callback_record() = CallbackRecord{{}, answer}; }
    const std::vector<std::optional<std::string>>& texts() const { return callback_record().texts; }
    size_t calls() const { return texts().size(); }
    // The only text received; "" when there was not exactly one call, and
    // "(null)" for a null text.
    std::string only() const {
        if (texts().size() != 1) return "";
        return texts()[0] ? *texts()[0] : "(null)";
    }
    void set_answer(int answer) { callback_record().answer = answer; }
};

}  // namespace vostras_test

// The log translation tests' rig: the tools library started through the
// real libvostra9.so on the test resource file (messages read "ID <n>:
// arguments"), logs written by the stand-in's log writer from op streams,
// a DBTranslateLog block with every callback recorded apart (errors "E ",
// messages "M ", status lines "S ", confirmations "C "), and the script
// the call left.
#pragma once
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "outside/txlog/txlog_file.h"
#include "tests/support/test_util.h"
#include "tests/support/txlog_fixture.h"
#include "tests/vostras/callback_log.h"
#include "tests/vostras/id_messages.h"
#include "vostra9.h"

namespace translate_test {

using txlog_fixture::Bytes;
using txlog_fixture::OpStream;

inline std::string tagged(const char* tag, const char* text) { return std::string(tag) + (text ? text : "(null)"); }
inline int on_error(const char* t) { return vostras_test::record_text(tagged("E ", t).c_str()); }
inline int on_message(const char* t) { return vostras_test::record_text(tagged("M ", t).c_str()); }
inline int on_status(const char* t) { return vostras_test::record_text(tagged("S ", t).c_str()); }
// Confirmations answer what the record's answer says.
inline int on_confirm(const char* t) { return vostras_test::record_text(tagged("C ", t).c_str()); }

inline std::string texts() {
    std::string s;
    for (const auto& t : vostras_test::callback_record().texts) s += (t ? *t : "(null)") + "\n";
    return s;
}
// The lines of the recorded texts that begin with `tag`.
inline std::string texts_tagged(const std::string& tag) {
    std::string s;
    for (const auto& t : vostras_test::callback_record().texts)
        if (t && t->rfind(tag, 0) == 0) s += *t + "\n";
    return s;
}

inline bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class TranslateFixture : public ::testing::Test {
protected:
    void SetUp() override {
        resources_.write();
        ASSERT_EQ(VostrasInit(&init_), TOOL_OK);
        block.version = 9022;
        block.output_file = output.c_str();
        block.confirm_callback = on_confirm;
        block.error_callback = on_error;
        block.message_callback = on_message;
        block.status_callback = on_status;
        block.options1 = DB_TRANSLATE_OVERWRITE;
    }
    void TearDown() override { VostrasFini(&init_); }

    // The stream as the log file `path` (its format's options).
    void write_log(const OpStream& stream, const std::string& path) {
        options.format = stream.format;
        const Bytes image = txlog_fixture::log_file(options, stream.bytes);
        testing_util::write_file(path, std::string(image.begin(), image.end()));
    }
    void write_log(const OpStream& stream) { write_log(stream, log); }
    uint64_t at(const OpStream& stream, size_t i) const {
        return txlog_fixture::offset_in_file(options, i < stream.ops.size() ? stream.ops[i].start : stream.bytes.size());
    }

    // DBTranslateLog over the log file; the callbacks' texts are cleared
    // first. The result.
    int translate() {
        vostras_test::callback_record().texts.clear();
        if (block.database_file == nullptr && block.log_directory == nullptr && block.connection_string == nullptr)
            block.database_file = log.c_str();
        return DBTranslateLog(&block);
    }
    std::string script() const { return testing_util::read_file(output); }

    testing_util::TempDir dir;
    std::string log = dir.file("tr.log");
    std::string output = dir.file("out.sql");
    txlog::a_options options = txlog_fixture::options_of(txlog_fixture::format_of(41, true), 1024);
    DBTranslateLogParms block{};

private:
    vostras_test::ToolResources resources_;
    vostras_test::CallbackLog log_;
    ToolInitParms init_{vostras_test::record_text};
};

}  // namespace translate_test

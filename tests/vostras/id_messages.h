// The tools' test resource file: every id of the shipped English texts
// (resources/messages_en.txt) with the text "ID <n>:" and, for a text with
// placeholders, " %1|%2|..." up to its highest one, so a test reads which
// message a tool showed and with which arguments straight from the text its
// callback received. ToolResources writes it as the English language file
// into an install directory of its own and points the resource search there
// (nothing else may answer: the working directory is an empty one and the
// other search variables are unset). Tool tests of later issues use it too.
#pragma once
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <unistd.h>

#include "resources/resfile_writer.h"
#include "tests/support/test_util.h"

namespace vostras_test {

// The highest placeholder number of a text ("%%" is no placeholder).
inline int highest_placeholder(const std::string& text) {
    int highest = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (text[i + 1] == '%') {
            ++i;
        } else if (text[i + 1] >= '1' && text[i + 1] <= '9') {
            highest = std::max(highest, text[i + 1] - '0');
        }
    }
    return highest;
}

// "ID <n>:" and the arguments joined by "|".
inline std::string id_text(int32_t id, std::initializer_list<std::string> args = {}) {
    std::string text = "ID " + std::to_string(id) + ":";
    const char* separator = " ";
    for (const std::string& a : args) {
        text += separator + a;
        separator = "|";
    }
    return text;
}

// Every id of the shipped source with its test text; the file's own ids
// (5000 its version, 8643 its charset) keep what the loader needs.
inline resfile_writer::Messages id_messages(int version = 92) {
    resfile_writer::Messages messages;
    std::ifstream in(std::string(ZRV_SOURCE_DIR) + "/resources/messages_en.txt");
    std::string line;
    while (std::getline(in, line)) {
        const size_t digits = line.find_first_not_of("0123456789");
        if (digits == 0 || digits == std::string::npos) continue;
        const int32_t id = std::stoi(line.substr(0, digits));
        const size_t start = line.find_first_not_of(" \t", digits);
        const std::string source = start == std::string::npos ? "" : line.substr(start);
        std::string text = "ID " + std::to_string(id) + ":";
        for (int k = 1; k <= highest_placeholder(source); ++k) text += (k == 1 ? " %" : "|%") + std::to_string(k);
        messages[id] = text;
    }
    messages[5000] = std::to_string(version);
    messages[8643] = "charset=utf8;language=us_english";
    return messages;
}

inline void write_language_file(const std::string& path, const resfile_writer::Messages& messages) {
    testing_util::write_file(path, resfile_writer::build_messages(resfile_writer::Format::native3, messages).bytes);
}

// The English language file of the tools found in an install directory of
// the test's own, and nowhere else the search looks before it.
class ToolResources {
public:
    ToolResources() {
        if (getcwd(old_cwd_, sizeof old_cwd_) != nullptr && chdir(cwd_.path().c_str()) == 0) moved_ = true;
    }
    ~ToolResources() {
        if (moved_ && chdir(old_cwd_) != 0) moved_ = false;
    }
    ToolResources(const ToolResources&) = delete;
    ToolResources& operator=(const ToolResources&) = delete;

    // The test file, or (version below 92) one the loader refuses.
    void write(int version = 92) { write_language_file(file(), id_messages(version)); }
    std::string file() const { return install_.file("wexlgen9.res"); }
    const std::string& install_dir() const { return install_.path(); }

private:
    testing_util::TempDir install_;
    testing_util::TempDir cwd_;
    testing_util::ScopedEnv qndir_{"QNDIR", install_.path().c_str()};
    testing_util::ScopedEnv qerna9_{"QERNA9", nullptr}, qerna_{"QERNA", nullptr}, palvex_{"PALVEX", nullptr};
    testing_util::ScopedEnv ld_{"LD_LIBRARY_PATH", nullptr}, path_{"PATH", "/usr/bin:/bin"};
    testing_util::ScopedEnv charset_{"QNCHARSET", "utf8"}, lang_{"QNLANG", nullptr}, lc_all_{"LC_ALL", "C"};
    char old_cwd_[4096] = "";
    bool moved_ = false;
};

}  // namespace vostras_test

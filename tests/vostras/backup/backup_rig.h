// Equipment of the backup tool's tests through the real libvostra9.so: the
// client's sandbox, the tools library started on the test texts (a
// callback reads "ID <n>: <arguments>"), a stand-in server on a database
// of its own (bk.db with its log bk.log, and a mirror when asked) in a
// folder of its own, a backup folder, the calls each callback received,
// and blocks for DBBackup and DBTruncateLog filled from a few arguments.
#pragma once
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/support/dbfile_fixture.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"
#include "tests/vostras/id_messages.h"
#include "vostra9.h"

namespace backuptest {

using vostras_test::id_text;

// Every callback's texts in order, and the answers of the confirmation
// callback (no when there are none left).
struct Calls {
    std::vector<std::string> errors, messages, status, confirms;
    std::deque<int> answers;
    std::function<void(const char*)> on_status;  // runs on each status text
};
inline Calls& calls() {
    static Calls c;
    return c;
}
inline std::string text_of(const char* t) { return t != nullptr ? t : "(null)"; }
inline int on_error(const char* t) {
    calls().errors.push_back(text_of(t));
    return 0;
}
inline int on_message(const char* t) {
    calls().messages.push_back(text_of(t));
    return 0;
}
inline int on_status(const char* t) {
    calls().status.push_back(text_of(t));
    if (calls().on_status) calls().on_status(t);
    return 0;
}
inline int on_confirm(const char* t) {
    calls().confirms.push_back(text_of(t));
    if (calls().answers.empty()) return 0;
    const int a = calls().answers.front();
    calls().answers.pop_front();
    return a;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}
// "YYMMDD" of today, local time.
inline std::string today() {
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char date[8];
    strftime(date, sizeof date, "%y%m%d", &local);
    return date;
}
// The item log's %XX escapes undone.
inline std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}
// A pattern of bytes that differ from block to block.
inline std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

// A further database file of the page format: a header and `pages` table
// pages of noise.
inline void write_further_file(const std::string& path, uint32_t pages, uint32_t seed, uint32_t page_size = 4096) {
    using namespace dbfile_fixture;
    DbFile f = make_file(make_layout(page_size, false, e_dbfile_cipher::none), 0);
    for (uint32_t i = 1; i <= pages; ++i)
        f.pages.push_back(table_page(f.layout, i, {noise(page_size / 4, seed * 1000 + i)}));
    write_bytes(path, plain_image(f));
}

class BackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls() = Calls{};
        resources_.write();
        ASSERT_EQ(VostrasInit(&init_), TOOL_OK);
    }
    void TearDown() override { VostrasFini(&init_); }

    // A server on bk.db (made with its log) with the extra switches.
    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"-n", "bk", "-zr-create", db(), "-zr-lifetime", "120"};
        args.insert(args.end(), extra.begin(), extra.end());
        server_ = std::make_unique<wire::StandInServer>(args);
        ASSERT_TRUE(server_->started());
    }
    std::string db() const { return files_.file("bk.db"); }
    std::string log() const { return files_.file("bk.log"); }
    std::string folder() const { return files_.path(); }
    std::string out(const std::string& name = "") const { return name.empty() ? out_.path() : out_.file(name); }
    std::string connection() const { return "UID=DBA;PWD=sql;ENG=bk;" + esqltest::links(server_->port()); }

    DBBackupParms backup_block(uint8_t flags, const std::string& directory) {
        directory_ = directory;
        connection_ = connection();
        DBBackupParms b{};
        b.version = VOSTRAS_INTERFACE_VERSION;
        b.backup_directory = directory_.c_str();
        b.connection_string = connection_.c_str();
        b.confirm_callback = on_confirm;
        b.error_callback = on_error;
        b.message_callback = on_message;
        b.status_callback = on_status;
        b.flags = flags;
        return b;
    }
    DBTruncateLogParms truncate_block(uint8_t flags) {
        connection_ = connection();
        DBTruncateLogParms b{};
        b.version = VOSTRAS_INTERFACE_VERSION;
        b.connection_string = connection_.c_str();
        b.error_callback = on_error;
        b.message_callback = on_message;
        b.flags = flags;
        return b;
    }

    // Lines of the item log holding the text (its escapes undone).
    int count_log(const std::string& text) const {
        int n = 0;
        for (const std::string& line : server_->log_lines()) n += unescape(line).find(text) != std::string::npos;
        return n;
    }
    // The statements the server was sent, in order.
    std::vector<std::string> statements() const {
        std::vector<std::string> out;
        const std::string mark = "statement text=";
        for (const std::string& line : server_->log_lines()) {
            const size_t at = line.find(mark);
            if (at != std::string::npos) out.push_back(unescape(line.substr(at + mark.size())));
        }
        return out;
    }
    // A client of the database, for changes and queries of a test's own.
    std::unique_ptr<esqltest::ConnectedClient> client() {
        return std::make_unique<esqltest::ConnectedClient>(connection());
    }
    std::string first_error() const { return calls().errors.empty() ? "" : calls().errors[0]; }

    esqltest::Sandbox sandbox_;
    vostras_test::ToolResources resources_;
    testing_util::TempDir files_;
    testing_util::TempDir out_;
    std::unique_ptr<wire::StandInServer> server_;
    ToolInitParms init_{on_error};
    std::string directory_, connection_;
};

}  // namespace backuptest

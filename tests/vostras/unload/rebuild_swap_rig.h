// The in-place swap's tests: an old database and its rebuilt version beside
// it (the old names with "R"), both made and filled by real fenro9
// processes, kept in a folder of the test's and saved once so that each case
// starts again from the same files at the same paths (the files record
// absolute names); the tests of one process that ask for the same layout
// share the files made once. What lies at the old name afterwards is read
// by a fresh fenro9 started on it: the old rows, the new rows, or a refused
// start.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/engine_process.h"
#include "tests/vostras/unload/unload_rig.h"
#include "vostras/unload/rebuild_swap.h"

namespace swap_test {

namespace fs = std::filesystem;

struct Layout {
    bool mirror = false;
    bool dbspace = false;
    bool replicating = false;
    // The new database's dbspace recorded at its final name, as the swap's
    // SQL half leaves it; else at its R name.
    bool dbspace_renamed = true;
    // The dbspace's file name (without the R).
    std::string dbspace_file = "space2.db";
    // Both databases AES-encrypted with this key (none when empty).
    std::string key{};

    bool operator==(const Layout&) const = default;
};

// The files make() saved, by layout, for the process's life.
struct MadeLayout {
    Layout layout;
    std::unique_ptr<testing_util::TempDir> dir;
};
inline std::vector<MadeLayout>& made_layouts() {
    static std::vector<MadeLayout> made;
    return made;
}

// Exit statuses of a swap run in a child process.
constexpr int kKilledAtStep = 77;
constexpr int kSwapDone = 0;
constexpr int kSwapFailed = 1;

inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SwapRig : public unload_test::UnloadTest {
protected:
    void SetUp() override { UnloadTest::SetUp(); }
    void TearDown() override {
        SetSwapExitStepForTests(0, 0);
        SetSwapFailureForTests(0, 0);
        UnloadTest::TearDown();
    }

    std::string at(const std::string& name) const { return folder_ + "/" + name; }
    std::string server_name() { return "swp" + std::to_string(getpid() % 100000) + "_" + std::to_string(++servers_); }

    // A server on the arguments, the statements run as DBA and committed,
    // the server stopped (its files closed).
    void fill(std::vector<std::string> args, const std::vector<std::string>& statements) {
        const std::string name = server_name();
        args.insert(args.begin(), {"-n", name});
        args.insert(args.end(), {"-zr-lifetime", "300"});
        wire::StandInServer server(args);
        ASSERT_TRUE(server.started()) << server.start_status();
        {
            esqltest::ConnectedClient client("UID=DBA;PWD=sql;ENG=" + name + ";" + esqltest::links(server.port()));
            for (const std::string& s : statements) client.run(s);
            client.commit();
        }
        EXPECT_EQ(server.stop(), 0);
    }

    // The old database with 3 rows in t (and 2 in u in dbspace sp), the new
    // one with 5 (and 4) beside it, its dbspace recorded at the final name.
    void make(const Layout& layout) {
        layout_ = layout;
        for (const MadeLayout& m : made_layouts()) {
            if (m.layout != layout) continue;
            folder_ = m.dir->file("db");
            backup_ = m.dir->file("saved");
            restore();
            return;
        }
        made_layouts().push_back({layout, std::make_unique<testing_util::TempDir>()});
        folder_ = made_layouts().back().dir->file("db");
        backup_ = made_layouts().back().dir->file("saved");
        fs::create_directories(folder_);
        std::vector<std::string> old_args{"-zr-create", at("old.db")};
        std::vector<std::string> new_args{"-zr-create", at("old.dbR"), "-zr-log", at("old.logR")};
        if (!layout.key.empty()) {
            old_args.insert(old_args.end(), {"-ek", layout.key});
            new_args.insert(new_args.end(), {"-ek", layout.key});
        }
        if (layout.mirror) {
            old_args.insert(old_args.end(), {"-zr-log-mirror", at("old.mlg")});
            new_args.insert(new_args.end(), {"-zr-log-mirror", at("old.mlgR")});
        }
        std::vector<std::string> old_sql{"create table t (id int primary key, v varchar(10))",
                                         "insert into t values (1, 'old'), (2, 'old'), (3, 'old')"};
        std::vector<std::string> new_sql{"create table t (id int primary key, v varchar(10))",
                                         "insert into t values (1, 'new'), (2, 'new'), (3, 'new'), (4, 'new'), "
                                         "(5, 'new')"};
        if (layout.dbspace) {
            const std::string name = sql_text(layout.dbspace_file);
            old_sql.insert(old_sql.end(), {"CREATE DBSPACE sp AS '" + name + "'", "create table u (id int) in sp",
                                           "insert into u values (1), (2)"});
            new_sql.insert(new_sql.end(), {"CREATE DBSPACE sp AS '" + name + "R'", "create table u (id int) in sp",
                                           "insert into u values (1), (2), (3), (4)"});
            if (layout.dbspace_renamed) new_sql.push_back("ALTER DBSPACE sp RENAME '" + name + "'");
        }
        fill(old_args, old_sql);
        fill(new_args, new_sql);
        fs::create_directories(at("srv"));
        fs::copy(folder_, backup_, fs::copy_options::recursive);
        ASSERT_EQ(state_by_server(), old_rows());
        restore();
    }
    // The text inside an SQL literal read with backslash escapes.
    static std::string sql_text(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '\\' || c == '\'') out += c;
            out += c;
        }
        return out;
    }
    // The folder as make() left it.
    void restore() {
        fs::remove_all(folder_);
        fs::copy(backup_, folder_, fs::copy_options::recursive);
    }

    DatabaseSwap plan() {
        names_ = {at("old.db"), at("old.dbR"), at("old.log"), at("old.logR"), at("old.mlg"), at("old.mlgR"),
                  at(layout_.dbspace_file), at("srv")};
        dbspaces_ = {names_[6].c_str()};
        DatabaseSwap s;
        s.old_file = names_[0].c_str();
        s.new_file = names_[1].c_str();
        s.old_log = names_[2].c_str();
        s.new_log = names_[3].c_str();
        if (layout_.mirror) {
            s.old_mirror = names_[4].c_str();
            s.new_mirror = names_[5].c_str();
        }
        if (layout_.dbspace) {
            s.dbspaces = dbspaces_.data();
            s.dbspace_count = dbspaces_.size();
        }
        s.server_directory = names_[7].c_str();
        s.replicating = layout_.replicating;
        if (!layout_.key.empty()) s.key = layout_.key.c_str();
        s.error_callback = vostras_test::record_text;
        return s;
    }

    // The swap in a child process that ends at step k: kKilledAtStep, or
    // kSwapDone / kSwapFailed when it ran to its end first.
    int swap_killed_at(int k) {
        const DatabaseSwap s = plan();
        const pid_t pid = fork();
        if (pid == 0) {
            SetSwapExitStepForTests(k, kKilledAtStep);
            _exit(SwapDatabaseFiles(s) == 1 ? kSwapDone : kSwapFailed);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    // What a fresh server finds at the old name: "old" or "new" with the
    // row counts, or "refused <start status>". While the old database's
    // files are byte for byte those make() saved (and opened), the old rows
    // without a server.
    std::string state() { return old_files_unchanged() ? old_rows() : state_by_server(); }
    std::string state_by_server() {
        const std::string name = server_name();
        std::vector<std::string> args{"-n", name, at("old.db"), "-zr-lifetime", "120"};
        if (!layout_.key.empty()) args.insert(args.end(), {"-ek", layout_.key});
        wire::StandInServer server(args);
        if (!server.started()) return "refused " + std::to_string(server.start_status());
        std::string out;
        {
            esqltest::ConnectedClient client("UID=DBA;PWD=sql;ENG=" + name + ";" + esqltest::links(server.port()));
            out = client.value("select min(v) || ' ' || count(*) from t");
            if (layout_.dbspace) out += " " + client.value("select count(*) from u");
        }
        EXPECT_EQ(server.stop(), 0);
        return out;
    }
    bool old_files_unchanged() const {
        if (!fs::exists(backup_ + "/old.db")) return false;
        for (const auto& e : fs::directory_iterator(backup_)) {
            const std::string n = e.path().filename().string();
            if (n.back() == 'R' || n.find("R.") != std::string::npos || !e.is_regular_file()) continue;
            if (!fs::exists(at(n)) || read_bytes(at(n)) != read_bytes(e.path().string())) return false;
        }
        return true;
    }
    std::string old_rows() const { return layout_.dbspace ? "old 3 2" : "old 3"; }
    std::string new_rows() const { return layout_.dbspace ? "new 5 4" : "new 5"; }

    // The files left with names ending in R (the stand-in's stores aside).
    std::vector<std::string> r_files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder_)) {
            const std::string n = e.path().filename().string();
            if (!n.empty() && n.back() == 'R') out.push_back(n);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Each R file renamed to its name without the R: what a reader of the
    // report does to finish the swap by hand.
    void complete_by_hand() {
        for (const std::string& n : r_files()) fs::rename(at(n), at(n.substr(0, n.size() - 1)));
    }

    std::string folder_, backup_;
    Layout layout_;
    std::vector<std::string> names_;
    std::vector<const char*> dbspaces_;
    int servers_ = 0;
};

}  // namespace swap_test

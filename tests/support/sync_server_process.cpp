// syncserv processes for tests (sync_server_process.h).
#include "tests/support/sync_server_process.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace syncserv {

std::string syncserv_path() { return std::string(ZRV_BIN_DIR) + "/syncserv"; }
std::string library_dir() { return std::string(ZRV_LIB_DIR); }

// Turns the options into command-line switches and starts the server with them. The folder is
// created first because the log, capture and script paths lie in it. It is also declared before
// `server_`, so it is destroyed after it and outlives the process that writes there.
SyncServer::SyncServer(const Options& options) : dir_(std::make_unique<testing_util::TempDir>()) {
    std::vector<std::string> args{"-event-log", dir_->file("events.log")};
    if (options.capture) args.insert(args.end(), {"-capture-dir", dir_->path()});
    if (!options.script.empty()) {
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before the server starts.
        std::ofstream(dir_->file("script")) << options.script;
        args.insert(args.end(), {"-script", dir_->file("script")});
    }
    if (options.key >= 0) args.insert(args.end(), {"-key", std::to_string(options.key)});
    // Compared with 0 and not tested for >= 0 like its neighbours, because -1 is a real value
    // here, while for the key and the cuts 0 is.
    if (options.close_at_accept != 0) args.insert(args.end(), {"-close-at-accept", std::to_string(options.close_at_accept)});
    if (options.cut_read >= 0) args.insert(args.end(), {"-cut-read", std::to_string(options.cut_read)});
    if (options.cut_write >= 0) args.insert(args.end(), {"-cut-write", std::to_string(options.cut_write)});
    if (!options.consolidated.empty()) args.insert(args.end(), {"-consolidated", options.consolidated});
    args.insert(args.end(), {"-cut-conn", std::to_string(options.cut_conn)});
    args.insert(args.end(), options.extra.begin(), options.extra.end());
    wire::StandInServer::Options o;
    o.program = syncserv_path();
    o.switch_prefix = std::string(1, '-');  // not a char* assignment: g++ 12 misreports it as overlapping
    o.item_log = false;
    server_ = std::make_unique<wire::StandInServer>(args, o);
}

// Runs the program to its end with standard output sent to a file, which is read back only after
// the exit. Returns -1 if the spawn or the wait fails or a signal ended the child; `output` is
// left untouched in the first two cases.
int decode_file(const std::string& upload, const std::string& consolidated, std::string* output) {
    testing_util::TempDir dir;
    const std::string out = dir.file("out");
    std::vector<std::string> args{syncserv_path(), "-decode-file", upload};
    if (!consolidated.empty()) args.insert(args.end(), {"-consolidated", consolidated});
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must not change or grow until the
    // spawn is done.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal may interrupt the wait while the child still runs, so only other errors give
        // up.
        if (errno != EINTR) return -1;
    }
    *output = testing_util::read_file(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SyncServer::address() const { return "host=127.0.0.1;port=" + std::to_string(port()); }

// Reads the whole log anew on each call. The last entry may be a partly written line while the
// server is running.
std::vector<std::string> SyncServer::events() const {
    std::vector<std::string> lines;
    std::istringstream in(testing_util::read_file(dir_->file("events.log")));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The log is searched before the clock is checked, so even a timeout of 0 gets one look. Lines
// from before the call count too: a text logged earlier returns at once.
bool SyncServer::wait_for_event(const std::string& text, int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        for (const std::string& l : events()) {
            if (l.find(text) != std::string::npos) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Connection 1, message 2 is read from conn1-msg2.bin.
std::string SyncServer::capture(int conn, int message) const {
    return testing_util::read_file(dir_->file("conn" + std::to_string(conn) + "-msg" + std::to_string(message) + ".bin"));
}

std::string SyncServer::upload(int conn) const {
    return testing_util::read_file(dir_->file("conn" + std::to_string(conn) + ".upload"));
}

StreamLibraryDir::StreamLibraryDir() {
    for (const char* name : {"libqormsock9.so", "libqormhttp9.so", "libqormtls9.so", "libqormsec9.so"}) {
        const std::string target = library_dir() + "/" + name;
        if (symlink(target.c_str(), dir_.file(name).c_str()) != 0) return;
    }
}

// Copies the variant's bytes under the real name; both streams close on return, so the file is
// complete once the object exists.
VariantLibraryDir::VariantLibraryDir(const std::string& variant, const std::string& real_name)
    : real_name_(real_name) {
    std::ifstream in(library_dir() + "/" + variant, std::ios::binary);
    std::ofstream out(dir_.file(real_name), std::ios::binary);
    out << in.rdbuf();
}

}  // namespace syncserv

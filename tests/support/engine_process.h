// The one launcher of the stand-in server, for the tests, the demo and the
// benchmarks: a real fenro9 process started with the caller's arguments
// plus what a caller needs around it (a free loopback port reported through
// a file, the start-status pipe after "-hn", a watch on the calling process,
// an item log in a temporary directory), stopped and reaped when the object
// goes, so nothing leaves a process behind. Also runs a program to its end.
// It has no GoogleTest in it (the library standin_launcher).
#pragma once
#include <csignal>
#include <string>
#include <utility>
#include <sys/types.h>
#include <vector>

#include "tests/support/test_util.h"

namespace wire {

class StandInServer {
public:
    struct Options {
        bool free_port = true;     // add "-zr-port 0" and read the port chosen
        bool status_pipe = true;   // add "-hn <fd>" and read the start status
        bool parent_watch = true;  // add "-zr-parent-pid <this process>"
        bool item_log = true;      // add "-zr-item-log <file>"
        std::string program;       // fenro9 of the build when empty
        // The prefix of the port, port-file, parent-pid and item-log
        // switches of the program.
        std::string switch_prefix = "-zr-";
        std::string stdout_path;   // the child's standard output goes there
        // Environment variables set (or, with a null value, unset) for the
        // child only.
        std::vector<std::pair<std::string, const char*>> environment;
    };

    explicit StandInServer(const std::vector<std::string>& args) : StandInServer(args, Options{}) {}
    StandInServer(const std::vector<std::string>& args, const Options& options);
    ~StandInServer();
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    // The start status read from the pipe; kNoStatus when none came.
    static constexpr int kNoStatus = -100000;
    int start_status() const { return start_status_; }
    bool started() const { return start_status_ == 0; }
    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    const testing_util::TempDir& dir() const { return dir_; }
    const std::string& log_path() const { return log_path_; }

    std::vector<std::string> log_lines() const;
    // The requests of the item log that tests follow, in order:
    // "statement <text>" (unescaped), "set <name>=<value>" for a set-option
    // request ("set <name>" for a reset), "get <name>" for a get-option
    // request.
    std::vector<std::string> requests() const;
    // The texts of the statement requests alone.
    std::vector<std::string> statement_texts() const;
    // Waits until the item log has a line containing `text`.
    bool wait_for_log(const std::string& text, int timeout_ms = 5000) const;

    // Sends the signal and reaps the process: its exit status, 128 + the
    // signal that ended it, or -1 when it had to be killed after the time.
    int stop(int sig = SIGTERM, int timeout_ms = 10000);
    // Reaps the process when it ends on its own within the time; -2 when it
    // is still running.
    int wait_exit(int timeout_ms);

private:
    testing_util::TempDir dir_;
    std::string log_path_;
    pid_t pid_ = -1;
    int start_status_ = kNoStatus;
    uint16_t port_ = 0;
    int exit_status_ = -2;
};

// The fenro9 program of this build.
std::string fenro9_path();

// Runs a program to its end with the arguments (and a start-status pipe
// after "-hn" when asked), its standard output the caller's: its exit
// status and the status it reported. One still running after the time is
// killed (exit status -1).
struct FinishedRun {
    int exit_status = -1;
    int start_status = StandInServer::kNoStatus;
};
FinishedRun run_program(const std::string& program, const std::vector<std::string>& args, bool status_pipe = false,
                        int timeout_ms = 10000);
// fenro9 of this build.
FinishedRun run_fenro9(const std::vector<std::string>& args, bool status_pipe = true,
                       int timeout_ms = 10000);

// The stand-in keeps each database as a file in the tools' page format with
// a SQLite store beside it that holds the data: the store of a database
// file, which tests may read and fill with SQLite itself.
std::string database_store(const std::string& database_file);
// Makes a database file (and its store) through fenro9 with the extra
// switches given ("-gp", "-ek", "-zr-no-log", ...): true when it was made.
bool make_database(const std::string& database_file, const std::vector<std::string>& extra = {});

// An item-log text with its escapes (%XX) undone.
std::string log_unescaped(const std::string& text);

// A port that is free for TCP and UDP on loopback at the time of the call.
uint16_t free_port();

}  // namespace wire

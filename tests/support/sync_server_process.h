// A real syncserv process (outside/syncstream) for tests and benchmarks:
// started through wire::StandInServer's child handling (free port through
// the port file, the start-status pipe, the watch on this process) with its
// event log and capture folder in the server's temporary directory, and
// stopped and reaped when the object goes. Also where the stand-in stream
// libraries of the build are: the build's lib folder, or a folder of its
// own holding a variant under a real name.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/engine_process.h"

namespace syncserv {

struct Options {
    std::string script;          // the reply script's text (none when empty)
    int key = -1;                // -key
    int close_at_accept = 0;     // the k-th connection; -1 every one
    long cut_read = -1;
    long cut_write = -1;
    int cut_conn = 1;
    bool capture = true;
    std::string consolidated;    // -consolidated: the SQLite file uploads are applied to
    std::vector<std::string> extra;
};

class SyncServer {
public:
    SyncServer() : SyncServer(Options{}) {}
    explicit SyncServer(const Options& options);
    bool started() const { return server_ && server_->started(); }
    uint16_t port() const { return server_->port(); }
    // "host=127.0.0.1;port=<port>"
    std::string address() const;
    std::vector<std::string> events() const;
    // Waits until the event log has a line containing the text.
    bool wait_for_event(const std::string& text, int timeout_ms = 10000) const;
    // The bytes the server kept of the connection's m-th message (both
    // counted from 1), empty when none.
    std::string capture(int conn, int message) const;
    // The lines the server decoded of the connection's upload (-uploads),
    // empty when none.
    std::string upload(int conn) const;
    int stop() { return server_->stop(); }
    int wait_exit(int timeout_ms) { return server_->wait_exit(timeout_ms); }

private:
    std::unique_ptr<testing_util::TempDir> dir_;
    std::unique_ptr<wire::StandInServer> server_;
};

// syncserv of this build.
std::string syncserv_path();

// `syncserv -decode-file upload [-consolidated file]`: its exit code, and
// what it printed (the decoded lines, then the database's) in `output`.
int decode_file(const std::string& upload, const std::string& consolidated, std::string* output);
// The build's lib folder, where the stand-in libraries are.
std::string library_dir();

// A folder of its own with the stand-in stream libraries of the build
// (linked), for LD_LIBRARY_PATH: the build's lib folder also holds the
// language files, which a test's own must not meet.
class StreamLibraryDir {
public:
    StreamLibraryDir();
    const std::string& path() const { return dir_.path(); }

private:
    testing_util::TempDir dir_;
};

// A folder of its own that holds the build's variant library under a real
// name (libqormsock9_nostats.so as libqormsock9.so), removed with the
// object.
class VariantLibraryDir {
public:
    VariantLibraryDir(const std::string& variant, const std::string& real_name);
    const std::string& path() const { return dir_.path(); }
    std::string file() const { return dir_.file(real_name_); }

private:
    testing_util::TempDir dir_;
    std::string real_name_;
};

}  // namespace syncserv

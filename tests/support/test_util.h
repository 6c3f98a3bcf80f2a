// Small helpers for tests: a temporary directory removed at the end, a
// scoped environment variable, the count of a loop that scripts/soak runs
// longer, whole-file reads and writes, a descriptor captured into a file,
// and the set-up of a loop of forked children that each check for leaks.
#pragma once
#include <string>

namespace testing_util {

// A folder of the test's own, two levels below the temporary root (see
// test_util.cpp), removed at the end.
class TempDir {
public:
    TempDir();
    // Below `base` instead of TMPDIR.
    explicit TempDir(const std::string& base);
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string own_;   // made here, removed with everything in it
    std::string path_;  // a folder inside it
};

// Sets (or, with a null value, unsets) a variable and restores it on exit.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();

private:
    std::string name_;
    std::string old_;
    bool had_;
};

// How often a randomised or stress loop runs: `ci` in the ordinary run,
// `soak` when ZRV_SOAK is set to anything but "" or "0" (scripts/soak).
int loop_count(int ci, int soak);

// Called once before a loop forks children that each run a leak check: it
// maps in, here, every page of every module's data and of the sanitizers'
// own tables, which each check reads whole. A child inherits the mappings
// instead of taking a page fault for each page on its own (most are pages
// never touched, read as zeros); the checks find the same.
void prepare_forked_leak_checks();

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);

// Sends a descriptor (standard output or error) into a file while it lives.
class Capture {
public:
    Capture(int fd, const std::string& path);
    ~Capture() { restore(); }
    std::string text() {
        restore();
        return read_file(path_);
    }

private:
    void restore();
    int fd_;
    std::string path_;
    int saved_ = -1;
};

}  // namespace testing_util

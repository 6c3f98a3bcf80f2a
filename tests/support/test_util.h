// Small helpers for tests: a temporary directory removed at the end, a
// scoped environment variable, the count of a loop that scripts/soak runs
// longer, whole-file reads and writes, and a descriptor captured into a file.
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

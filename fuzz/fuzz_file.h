// A fuzz program's one file on disk, for targets whose code under test
// reads a file by name: it lies in a folder of the program's own under
// TMPDIR (else /tmp), made at first use and removed with the file when the
// program exits; each input replaces its bytes. A failure to make or write
// it aborts: the fuzz run could not go on.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace fuzz_file {

struct Place {
    std::string dir, file;
};

inline Place& place() {
    static Place p;
    return p;
}

inline void remove_file() {
    unlink(place().file.c_str());
    rmdir(place().dir.c_str());
}

// The file's path; `stem` names the folder and `name` the file the first
// time.
inline const std::string& path(const char* stem, const char* name) {
    Place& p = place();
    if (p.file.empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/" + stem + ".XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) abort();
        p.dir = pattern;
        p.file = p.dir + "/" + name;
        atexit(remove_file);
    }
    return p.file;
}

inline void write(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) abort();
        data += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

}  // namespace fuzz_file

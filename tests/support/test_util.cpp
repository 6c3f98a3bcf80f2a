// Small helpers for tests (see test_util.h).
#include "tests/support/test_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <filesystem>

namespace testing_util {

// Two levels below the temporary root: the product-file search also looks
// one level above the working directory ("../", "../res/", ...), and that
// level must be the test's own, not a shared root where anything may lie.
TempDir::TempDir() : TempDir([] {
    const char* base = getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp");
}()) {}

TempDir::TempDir(const std::string& base) {
    std::string tmpl = base + "/zrvtest.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    own_ = tmpl;
    path_ = own_ + "/d";
    if (mkdir(path_.c_str(), 0700) != 0) throw std::runtime_error("mkdir failed");
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(own_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
}

int loop_count(int ci, int soak) {
    const char* v = getenv("ZRV_SOAK");
    return v != nullptr && *v != '\0' && strcmp(v, "0") != 0 ? soak : ci;
}

namespace {

// Reads the data a leak check reads as its roots: the writable loaded
// segments of every module. Not instrumented: it reads the sanitizers'
// redzones between globals too.
__attribute__((no_sanitize("address", "undefined"))) int touch_writable_segments(dl_phdr_info* info, size_t,
                                                                                   void*) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) == 0 || ph.p_memsz == 0) continue;
        const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
        const uintptr_t end = begin + ph.p_memsz;
        for (uintptr_t at = begin & ~(page - 1); at < end; at += page)
            (void)*reinterpret_cast<const volatile char*>(at < begin ? begin : at);
    }
    return 0;
}

}  // namespace

void prepare_forked_leak_checks() { dl_iterate_phdr(touch_writable_segments, nullptr); }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

Capture::Capture(int fd, const std::string& path) : fd_(fd), path_(path) {
    fflush(nullptr);
    saved_ = dup(fd);
    int to = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(to, fd);
    close(to);
}

void Capture::restore() {
    if (saved_ < 0) return;
    fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
}

}  // namespace testing_util

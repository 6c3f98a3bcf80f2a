// The sanitizer build's test programs keep the data that holds link-time
// addresses in a segment marked read-only in their program headers, so
// leak checks do not scan it (cmake/unscanned_data.py). The sanitizers
// still write there (a check site's record when it reports), and so may
// the program: the pages are made writable before anything else runs.
// (The sanitizer runtimes' own data: cmake/sanitizer_runtime_data.c.)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" char __start_zrv_unscanned_data[] __attribute__((weak));
extern "C" char __stop_zrv_unscanned_data[] __attribute__((weak));

namespace {

__attribute__((constructor(101))) void unscanned_data_writable() {
    char* const start = __start_zrv_unscanned_data;
    char* const stop = __stop_zrv_unscanned_data;
    if (start == nullptr || start == stop) return;
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    const uintptr_t begin = (uintptr_t)start & ~(page - 1);
    const uintptr_t end = ((uintptr_t)stop + page - 1) & ~(page - 1);
    if (mprotect((void*)begin, end - begin, PROT_READ | PROT_WRITE) != 0) abort();
}

}  // namespace

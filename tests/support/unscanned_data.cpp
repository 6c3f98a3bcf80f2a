// The sanitizer build's test programs keep the data that holds link-time
// addresses in a segment marked read-only in their program headers, so
// leak checks do not scan it (cmake/unscanned_data.py). The sanitizers
// still write there (a check site's record when it reports), and so may
// the program: the pages are made writable before anything else runs.
// The sanitizer runtimes' own static data is kept out of the checks too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" char __start_zrv_unscanned_data[] __attribute__((weak));
extern "C" char __stop_zrv_unscanned_data[] __attribute__((weak));

namespace {

// libasan and libubsan keep 12 MB of tables in their static data (stack
// depots, flag and suppression stores): nine tenths of what a check of a
// test program scanned, in every forked child of the allocation-failure
// loops and at every exit. None of it holds a pointer to a block of the
// program's heap (the runtimes' records of the program live in memory of
// their own, which no check scans), so their data segments are marked
// read-only in the loaded program headers, which is all a check goes by.
bool sanitizer_runtime(const char* path) {
    const char* base = strrchr(path, '/');
    base = base != nullptr ? base + 1 : path;
    return strncmp(base, "libasan.so", 10) == 0 || strncmp(base, "libubsan.so", 11) == 0;
}

int runtime_data_unscanned(dl_phdr_info* info, size_t, void*) {
    if (info->dlpi_name == nullptr || !sanitizer_runtime(info->dlpi_name)) return 0;
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    ElfW(Phdr)* const phdr = const_cast<ElfW(Phdr)*>(info->dlpi_phdr);
    const uintptr_t begin = (uintptr_t)phdr & ~(page - 1);
    const uintptr_t end = (uintptr_t)(phdr + info->dlpi_phnum);
    // Only headers in the library's own read-only mapping (a private copy
    // of the page takes the change), never a copy the loader made elsewhere.
    bool mapped_from_file = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const uintptr_t at = info->dlpi_addr + phdr[i].p_vaddr;
        if (phdr[i].p_type == PT_LOAD && (phdr[i].p_flags & PF_W) == 0 && at <= (uintptr_t)phdr &&
            end <= at + phdr[i].p_memsz)
            mapped_from_file = true;
    }
    if (!mapped_from_file || mprotect((void*)begin, end - begin, PROT_READ | PROT_WRITE) != 0) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (phdr[i].p_type == PT_LOAD) phdr[i].p_flags &= ~PF_W;
    (void)mprotect((void*)begin, end - begin, PROT_READ);
    return 0;
}

__attribute__((constructor(101))) void unscanned_data_writable() {
    dl_iterate_phdr(runtime_data_unscanned, nullptr);
    char* const start = __start_zrv_unscanned_data;
    char* const stop = __stop_zrv_unscanned_data;
    if (start == nullptr || start == stop) return;
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    const uintptr_t begin = (uintptr_t)start & ~(page - 1);
    const uintptr_t end = ((uintptr_t)stop + page - 1) & ~(page - 1);
    if (mprotect((void*)begin, end - begin, PROT_READ | PROT_WRITE) != 0) abort();
}

}  // namespace

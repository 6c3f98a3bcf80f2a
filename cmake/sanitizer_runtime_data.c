/* Every program of the sanitizer build: the sanitizer runtimes' own static
   data kept out of leak checks. libasan and libubsan keep 12 MB of tables
   there (stack depots, flag and suppression stores), which every check
   scanned at each exit and in every forked child that checks: most of a
   short process's leak check. None of it holds a pointer to a block of the
   program's heap (the runtimes' records of the program live in memory of
   their own, which no check scans), so their data segments are marked
   read-only in the loaded program headers, which is all a check goes by. */
#define _GNU_SOURCE
#include <link.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static int sanitizer_runtime(const char* path) {
    const char* base = strrchr(path, '/');
    base = base != NULL ? base + 1 : path;
    return strncmp(base, "libasan.so", 10) == 0 || strncmp(base, "libubsan.so", 11) == 0;
}

static int runtime_data_unscanned(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    (void)data;
    if (info->dlpi_name == NULL || !sanitizer_runtime(info->dlpi_name)) return 0;
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    ElfW(Phdr)* const phdr = (ElfW(Phdr)*)info->dlpi_phdr;
    const uintptr_t begin = (uintptr_t)phdr & ~(page - 1);
    const uintptr_t end = (uintptr_t)(phdr + info->dlpi_phnum);
    /* Only headers in the library's own read-only mapping (a private copy
       of the page takes the change), never a copy the loader made elsewhere. */
    int mapped_from_file = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const uintptr_t at = info->dlpi_addr + phdr[i].p_vaddr;
        if (phdr[i].p_type == PT_LOAD && (phdr[i].p_flags & PF_W) == 0 && at <= (uintptr_t)phdr &&
            end <= at + phdr[i].p_memsz)
            mapped_from_file = 1;
    }
    if (!mapped_from_file || mprotect((void*)begin, end - begin, PROT_READ | PROT_WRITE) != 0) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (phdr[i].p_type == PT_LOAD) phdr[i].p_flags &= ~PF_W;
    (void)mprotect((void*)begin, end - begin, PROT_READ);
    return 0;
}

__attribute__((constructor(101))) static void sanitizer_runtime_data_unscanned(void) {
    dl_iterate_phdr(runtime_data_unscanned, NULL);
}

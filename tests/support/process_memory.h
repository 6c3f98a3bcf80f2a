// What this process holds in memory, for tests and benchmarks that check a
// long run stays flat: the heap blocks in use (the sanitizer's allocator
// counts them in a sanitized build, where glibc's arenas hold nothing of
// the program's) and the resident size. Neither allocates, so a reading
// taken between two steps of a run adds nothing to the next one.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's, declared here: g++ ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

namespace process_memory {

// Bytes of heap blocks allocated and not yet freed.
inline size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// The resident size in bytes (0 when /proc cannot tell).
inline size_t resident_bytes() {
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    // "size resident shared ...", in pages.
    char* end = nullptr;
    (void)strtoull(text, &end, 10);
    const unsigned long long pages = strtoull(end, nullptr, 10);
    return static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace process_memory

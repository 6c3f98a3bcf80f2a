// The operating-system layer: every file and process call of the runtime goes
// through these wrappers, which repeat a call interrupted by a signal and open
// every descriptor close-on-exec (the client spawns engine processes). The
// large-file entry points of the system library are bound at run time, all or
// none; offsets and sizes are 64-bit whether or not they are bound.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

struct utimbuf;

// Portable file status.
struct a_file_info {
    uint64_t device;
    uint64_t inode;
    uint32_t mode;
    uint32_t uid;
    uint32_t gid;
    int64_t size;
    int64_t atime;  // seconds since 1970
    int64_t mtime;
    int64_t ctime;
};

// Each returns what its system call returns (-1 or NULL with errno); EINTR
// never reaches the caller except from ut_fsync.
int ut_access(const char* path, int mode);
int ut_chmod(const char* path, mode_t mode);
int ut_chdir(const char* path);
int ut_close(int fd);
[[nodiscard]] int ut_creat(const char* path, mode_t mode);
int ut_fsync(int fd);
int ut_fdatasync(int fd);
// Starts writing the range's dirty pages to the disk without waiting for
// them (a later ut_fdatasync then has less left to wait for); where the
// system cannot, 0 and nothing done.
int ut_start_writeback(int fd, int64_t offset, int64_t length);
int ut_mkdir(const char* path, mode_t mode);
int ut_rename(const char* from, const char* to);
// A rename that never replaces: -1 with EEXIST when `to` exists. Where the
// file system cannot do it in one call, a hard link then the unlink of
// `from` (both names exist for a moment, never neither).
int ut_rename_noreplace(const char* from, const char* to);
int ut_unlink(const char* path);
int ut_utime(const char* path, const struct utimbuf* times);
mode_t ut_umask(mode_t mask);
[[nodiscard]] int ut_open(const char* path, int flags, mode_t mode);
// Opens and locks the whole file: an exclusive lock when opened for writing
// or when share is 16, 32 or 48 a test that no other process holds one. A
// conflict is a failed open with the lock's errno.
[[nodiscard]] int ut_open_locked(const char* path, int flags, int share, mode_t mode);
[[nodiscard]] FILE* ut_fopen(const char* path, const char* mode);
[[nodiscard]] int64_t ut_lseek(int fd, int64_t offset, int whence);
[[nodiscard]] int64_t ut_tell(int fd);
// Size by seeking to the end; the offset is left where it was.
[[nodiscard]] int64_t ut_file_length(int fd);
[[nodiscard]] int ut_ftruncate(int fd, int64_t length);
[[nodiscard]] int ut_truncate(const char* path, int64_t length);
[[nodiscard]] int ut_lockf(int fd, int cmd, int64_t length);
[[nodiscard]] ssize_t ut_pread(int fd, void* buffer, size_t count, int64_t offset);
[[nodiscard]] ssize_t ut_pwrite(int fd, const void* buffer, size_t count, int64_t offset);
[[nodiscard]] int ut_stat(const char* path, a_file_info* info);
[[nodiscard]] int ut_lstat(const char* path, a_file_info* info);
[[nodiscard]] int ut_fstat(int fd, a_file_info* info);
// Loop until count bytes moved, end of file (or a write of 0), or an error
// other than EINTR (-1 even when some bytes moved). Result: bytes moved.
[[nodiscard]] ssize_t ut_read_all(int fd, void* buffer, size_t count);
[[nodiscard]] ssize_t ut_write_all(int fd, const void* buffer, size_t count);
[[nodiscard]] void* ut_mmap(void* addr, size_t length, int prot, int flags, int fd, int64_t offset);  // NULL on failure
int ut_munmap(void* addr, size_t length);
pid_t ut_getpid();
int ut_fd_handle(int fd);

// Binding of the large-file entry points of "libc.so.6".
void ut_largefile_init();       // binds unless already tried
int ut_largefile_available();   // binds unless already tried; 1 when bound
void ut_largefile_fini();       // forgets the binding: back to not tried

// Test seams: the binder's state, and the symbol lookup it uses (NULL
// restores the dynamic loader's), so a test can present a system library that
// lacks some entry points or that fails them with EINTR.
struct ut_largefile_state {
    int tried;
    int bound;
    int library_open;
    int versioned_status_calls;  // status calls bound in their __xstat64 form
};
void ut_largefile_get_state(ut_largefile_state* state);
using ut_largefile_lookup_fn = void* (*)(void* library, const char* name);
void ut_largefile_set_lookup(ut_largefile_lookup_fn lookup);

// Writes text to the system log at LOG_ERR under ident, facility LOG_USER.
void ut_syslog_error(const char* text, const char* ident);
// Appends as much of text as fits (always terminated) to the used bytes of
// buffer; the new length. A NULL text or a full buffer leaves used unchanged.
size_t ut_str_append_len(char* buffer, size_t size, size_t used, const char* text);

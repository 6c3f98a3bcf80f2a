// The operating-system layer: every call retried while it fails with EINTR,
// every descriptor opened close-on-exec, and the large-file entry points bound
// at run time, all or none.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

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

int ut_access(const char* path, int mode);
int ut_chmod(const char* path, mode_t mode);
int ut_chdir(const char* path);
int ut_close(int fd);
int ut_creat(const char* path, mode_t mode);
int ut_fsync(int fd);
int ut_fdatasync(int fd);
int ut_mkdir(const char* path, mode_t mode);
int ut_rename(const char* from, const char* to);
int ut_unlink(const char* path);
int ut_utime(const char* path, const struct utimbuf* times);
mode_t ut_umask(mode_t mask);
int ut_open(const char* path, int flags, mode_t mode);
int ut_open_locked(const char* path, int flags, int share, mode_t mode);
FILE* ut_fopen(const char* path, const char* mode);
int64_t ut_lseek(int fd, int64_t offset, int whence);
int64_t ut_tell(int fd);
int64_t ut_file_length(int fd);
int ut_ftruncate(int fd, int64_t length);
int ut_truncate(const char* path, int64_t length);
int ut_lockf(int fd, int cmd, int64_t length);
ssize_t ut_pread(int fd, void* buffer, size_t count, int64_t offset);
ssize_t ut_pwrite(int fd, const void* buffer, size_t count, int64_t offset);
int ut_stat(const char* path, a_file_info* info);
int ut_lstat(const char* path, a_file_info* info);
int ut_fstat(int fd, a_file_info* info);
ssize_t ut_read_all(int fd, void* buffer, size_t count);
ssize_t ut_write_all(int fd, const void* buffer, size_t count);
void* ut_mmap(void* addr, size_t length, int prot, int flags, int fd, int64_t offset);
int ut_munmap(void* addr, size_t length);
pid_t ut_getpid();
int ut_fd_handle(int fd);

void ut_largefile_init();
int ut_largefile_available();
void ut_largefile_fini();

void ut_syslog_error(const char* text, const char* ident);
size_t ut_str_append_len(char* buffer, size_t size, size_t used, const char* text);

// The operating-system layer: retried system-call wrappers and the run-time
// binding of the large-file entry points. On x86-64 the plain calls already
// take 64-bit offsets, so the binding changes which entry point is called,
// never the width of an offset: nothing here cuts an offset or size to 32 bits.
#include "utils/unix/ut_sys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <syslog.h>
#include <type_traits>
#include <unistd.h>
#include <utime.h>

#include "utils/ut_dl.h"

static_assert(sizeof(off_t) == 8, "the layer relies on native 64-bit offsets");
static_assert(sizeof(time_t) == 8, "file times are 64-bit");

namespace {

// Clears errno, calls, and repeats while the call fails with EINTR.
template <typename Call>
auto retry(Call call) -> decltype(call()) {
    using R = decltype(call());
    R r;
    for (;;) {
        errno = 0;
        r = call();
        bool failed;
        if constexpr (std::is_pointer_v<R>) failed = r == nullptr;
        else failed = r == -1;
        if (!failed || errno != EINTR) return r;
    }
}

// ---- Large-file binding ----

enum Entry {
    kCreat, kOpen, kLockf, kLseek, kTruncate, kFtruncate, kPread, kPwrite,
    kStat, kLstat, kFstat, kFopen, kEntries
};

// A status call missing under its plain name may still be exported in the
// older versioned form, which takes the stat layout version first.
struct EntryName {
    const char* plain;
    const char* versioned;
};
constexpr EntryName kNames[kEntries] = {
    {"creat64", nullptr},    {"open64", nullptr},      {"lockf64", nullptr},
    {"lseek64", nullptr},    {"truncate64", nullptr},  {"ftruncate64", nullptr},
    {"pread64", nullptr},    {"pwrite64", nullptr},    {"stat64", "__xstat64"},
    {"lstat64", "__lxstat64"}, {"fstat64", "__fxstat64"}, {"fopen64", nullptr},
};

// The x86-64 kernel stat layout (_STAT_VER_LINUX); the value 3 belongs to
// 32-bit x86 and would be refused here.
constexpr int kStatVersion = 1;

using open64_fn = int (*)(const char*, int, ...);
using lockf64_fn = int (*)(int, int, off64_t);
using lseek64_fn = off64_t (*)(int, off64_t, int);
using truncate64_fn = int (*)(const char*, off64_t);
using ftruncate64_fn = int (*)(int, off64_t);
using pread64_fn = ssize_t (*)(int, void*, size_t, off64_t);
using pwrite64_fn = ssize_t (*)(int, const void*, size_t, off64_t);
using stat64_fn = int (*)(const char*, struct stat64*);
using fstat64_fn = int (*)(int, struct stat64*);
using xstat64_fn = int (*)(int, const char*, struct stat64*);
using fxstat64_fn = int (*)(int, int, struct stat64*);
using fopen64_fn = FILE* (*)(const char*, const char*);

struct Binding {
    int tried = 0;
    int bound = 0;
    void* library = nullptr;
    void* fn[kEntries] = {};
    bool versioned[kEntries] = {};
};
Binding g_binding;
ut_largefile_lookup_fn g_lookup = ut_dl_sym;

template <typename F>
F bound(Entry e) {
    return reinterpret_cast<F>(g_binding.fn[e]);
}

void bind_largefile() {
    g_binding.tried = 1;
    void* lib = ut_dl_open("libc.so.6");
    if (lib == nullptr) return;
    void* fn[kEntries] = {};
    bool versioned[kEntries] = {};
    bool all = g_lookup(lib, "open64") != nullptr;
    for (int e = 0; all && e < kEntries; ++e) {
        fn[e] = g_lookup(lib, kNames[e].plain);
        if (fn[e] == nullptr && kNames[e].versioned != nullptr) {
            fn[e] = g_lookup(lib, kNames[e].versioned);
            versioned[e] = true;
        }
        all = fn[e] != nullptr;
    }
    if (!all) {
        // Nothing is half-bound: the native calls serve every wrapper.
        ut_dl_close(lib);
        return;
    }
    g_binding.library = lib;
    memcpy(g_binding.fn, fn, sizeof fn);
    memcpy(g_binding.versioned, versioned, sizeof versioned);
    g_binding.bound = 1;
}

template <typename Stat>
void fill_info(const Stat& st, a_file_info* info) {
    info->device = (uint64_t)st.st_dev;
    info->inode = (uint64_t)st.st_ino;
    info->mode = (uint32_t)st.st_mode;
    info->uid = (uint32_t)st.st_uid;
    info->gid = (uint32_t)st.st_gid;
    info->size = (int64_t)st.st_size;
    info->atime = (int64_t)st.st_atim.tv_sec;
    info->mtime = (int64_t)st.st_mtim.tv_sec;
    info->ctime = (int64_t)st.st_ctim.tv_sec;
}

// A status call on its subject (a path or a descriptor): the bound entry,
// in its versioned form where only that one is exported, or else the native
// call.
template <typename Plain, typename Versioned, typename Subject, typename Native>
int status_call(Entry e, Subject subject, a_file_info* info, Native native) {
    int r;
    if (g_binding.bound) {
        struct stat64 st;
        if (g_binding.versioned[e]) r = retry([&] { return bound<Versioned>(e)(kStatVersion, subject, &st); });
        else r = retry([&] { return bound<Plain>(e)(subject, &st); });
        if (r == 0) fill_info(st, info);
    } else {
        struct stat st;
        r = retry([&] { return native(subject, &st); });
        if (r == 0) fill_info(st, info);
    }
    return r;
}

int path_status(Entry e, const char* path, a_file_info* info) {
    return status_call<stat64_fn, xstat64_fn>(
        e, path, info, [e](const char* p, struct stat* st) { return e == kStat ? ::stat(p, st) : ::lstat(p, st); });
}

int open_native(const char* path, int flags, mode_t mode) {
    if (g_binding.bound) return retry([&] { return bound<open64_fn>(kOpen)(path, flags, mode); });
    return retry([&] { return ::open(path, flags, mode); });
}

}  // namespace

void ut_largefile_init() {
    if (!g_binding.tried) bind_largefile();
}

int ut_largefile_available() {
    ut_largefile_init();
    return g_binding.bound;
}

void ut_largefile_fini() {
    ut_dl_close(g_binding.library);
    g_binding = Binding{};
}

void ut_largefile_get_state(ut_largefile_state* state) {
    state->tried = g_binding.tried;
    state->bound = g_binding.bound;
    state->library_open = g_binding.library != nullptr;
    state->versioned_status_calls = g_binding.versioned[kStat] || g_binding.versioned[kLstat] ||
                                    g_binding.versioned[kFstat];
}

void ut_largefile_set_lookup(ut_largefile_lookup_fn lookup) {
    g_lookup = lookup != nullptr ? lookup : ut_dl_sym;
}

// ---- Plain wrappers ----

int ut_access(const char* path, int mode) {
    return retry([&] { return access(path, mode); });
}

int ut_chmod(const char* path, mode_t mode) {
    return retry([&] { return chmod(path, mode); });
}

int ut_chdir(const char* path) {
    return retry([&] { return chdir(path); });
}

int ut_close(int fd) {
    // Linux releases the descriptor even when close reports EINTR; a retry
    // could close a descriptor that another thread has just been given.
    errno = 0;
    int r = close(fd);
    if (r == -1 && errno == EINTR) return 0;
    return r;
}

int ut_fsync(int fd) {
    errno = 0;
    return fsync(fd);
}

int ut_fdatasync(int fd) {
    return retry([&] { return fdatasync(fd); });
}

int ut_start_writeback(int fd, int64_t offset, int64_t length) {
    const int r = retry([&] { return sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE); });
    return r != 0 && (errno == ENOSYS || errno == EINVAL || errno == ESPIPE) ? 0 : r;
}

int ut_mkdir(const char* path, mode_t mode) {
    return retry([&] { return mkdir(path, mode); });
}

int ut_rename(const char* from, const char* to) {
    return retry([&] { return rename(from, to); });
}

int ut_rename_noreplace(const char* from, const char* to) {
    const int r = retry([&] { return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); });
    if (r == 0 || (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)) return r;
    if (retry([&] { return link(from, to); }) != 0) return -1;
    return ut_unlink(from);
}

int ut_unlink(const char* path) {
    return retry([&] { return unlink(path); });
}

int ut_utime(const char* path, const struct utimbuf* times) {
    return retry([&] { return utime(path, times); });
}

mode_t ut_umask(mode_t mask) { return umask(mask); }

// ---- Opening: close-on-exec is set in the open itself, so no exec in
// another thread can slip in between. ----

int ut_open(const char* path, int flags, mode_t mode) {
    return open_native(path, flags | O_CLOEXEC, mode);
}

int ut_creat(const char* path, mode_t mode) {
    // creat is this open; going through open lets the flag be set atomically.
    return open_native(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
}

int ut_open_locked(const char* path, int flags, int share, mode_t mode) {
    int fd = ut_open(path, flags, mode);
    if (fd == -1) return -1;
    int access_mode = flags & O_ACCMODE;
    bool writing = access_mode == O_WRONLY || access_mode == O_RDWR;
    if (writing || share == 16 || share == 32 || share == 48) {
        if (ut_lockf(fd, writing ? F_TLOCK : F_TEST, 0) != 0) {
            int saved = errno;
            (void)ut_close(fd);
            errno = saved;
            return -1;
        }
    }
    return fd;
}

FILE* ut_fopen(const char* path, const char* mode) {
    // 'e' (close-on-exec) goes right after the access letter, ahead of any
    // ",ccs=" part. Real mode texts are a few characters long.
    char with_cloexec[32];
    if (mode == nullptr || mode[0] == '\0') {
        errno = EINVAL;
        return nullptr;
    }
    size_t len = strnlen(mode, sizeof with_cloexec);
    if (len + 2 > sizeof with_cloexec) {
        errno = EINVAL;
        return nullptr;
    }
    with_cloexec[0] = mode[0];
    with_cloexec[1] = 'e';
    memcpy(with_cloexec + 2, mode + 1, len - 1);
    with_cloexec[len + 1] = '\0';
    if (g_binding.bound) return retry([&] { return bound<fopen64_fn>(kFopen)(path, with_cloexec); });
    return retry([&] { return fopen(path, with_cloexec); });
}

// ---- Offsets and sizes ----

int64_t ut_lseek(int fd, int64_t offset, int whence) {
    if (g_binding.bound) return retry([&] { return (int64_t)bound<lseek64_fn>(kLseek)(fd, offset, whence); });
    return retry([&] { return (int64_t)lseek(fd, (off_t)offset, whence); });
}

int64_t ut_tell(int fd) { return ut_lseek(fd, 0, SEEK_CUR); }

int64_t ut_file_length(int fd) {
    int64_t here = ut_lseek(fd, 0, SEEK_CUR);
    if (here == -1) return -1;
    int64_t size = ut_lseek(fd, 0, SEEK_END);
    (void)ut_lseek(fd, here, SEEK_SET);
    return size;
}

int ut_ftruncate(int fd, int64_t length) {
    if (g_binding.bound) return retry([&] { return bound<ftruncate64_fn>(kFtruncate)(fd, length); });
    return retry([&] { return ftruncate(fd, (off_t)length); });
}

int ut_truncate(const char* path, int64_t length) {
    if (g_binding.bound) return retry([&] { return bound<truncate64_fn>(kTruncate)(path, length); });
    return retry([&] { return truncate(path, (off_t)length); });
}

int ut_lockf(int fd, int cmd, int64_t length) {
    if (g_binding.bound) return retry([&] { return bound<lockf64_fn>(kLockf)(fd, cmd, length); });
    return retry([&] { return lockf(fd, cmd, (off_t)length); });
}

ssize_t ut_pread(int fd, void* buffer, size_t count, int64_t offset) {
    if (g_binding.bound) return retry([&] { return bound<pread64_fn>(kPread)(fd, buffer, count, offset); });
    return retry([&] { return pread(fd, buffer, count, (off_t)offset); });
}

ssize_t ut_pwrite(int fd, const void* buffer, size_t count, int64_t offset) {
    if (g_binding.bound) return retry([&] { return bound<pwrite64_fn>(kPwrite)(fd, buffer, count, offset); });
    return retry([&] { return pwrite(fd, buffer, count, (off_t)offset); });
}

// ---- Status ----

int ut_stat(const char* path, a_file_info* info) { return path_status(kStat, path, info); }

int ut_lstat(const char* path, a_file_info* info) { return path_status(kLstat, path, info); }

int ut_fstat(int fd, a_file_info* info) {
    return status_call<fstat64_fn, fxstat64_fn>(kFstat, fd, info,
                                                [](int d, struct stat* st) { return fstat(d, st); });
}

// ---- Whole transfers ----

namespace {

// Moves count bytes with repeated read or write calls: a short transfer goes
// on, 0 ends early (end of file, or nothing taken), EINTR repeats, any other
// error is reported at once even when bytes already moved.
template <typename Buffer, typename Call>
ssize_t transfer_all(int fd, Buffer* buffer, size_t count, Call call) {
    size_t done = 0;
    while (done < count) {
        errno = 0;
        ssize_t n = call(fd, buffer + done, count - done);
        if (n > 0) {
            done += (size_t)n;
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return -1;
        }
    }
    return (ssize_t)done;
}

}  // namespace

ssize_t ut_read_all(int fd, void* buffer, size_t count) {
    return transfer_all(fd, static_cast<char*>(buffer), count, ::read);
}

ssize_t ut_write_all(int fd, const void* buffer, size_t count) {
    return transfer_all(fd, static_cast<const char*>(buffer), count, ::write);
}

// ---- Mappings and process ----

void* ut_mmap(void* addr, size_t length, int prot, int flags, int fd, int64_t offset) {
    void* p = mmap(addr, length, prot, flags, fd, (off_t)offset);
    return p == MAP_FAILED ? nullptr : p;
}

int ut_munmap(void* addr, size_t length) { return munmap(addr, length); }

pid_t ut_getpid() { return getpid(); }

int ut_fd_handle(int fd) { return fd; }

// ---- Texts ----

void ut_syslog_error(const char* text, const char* ident) {
    openlog(ident, 0, LOG_USER);
    syslog(LOG_ERR, "%s", text);
    closelog();
}

size_t ut_str_append_len(char* buffer, size_t size, size_t used, const char* text) {
    if (text == nullptr || buffer == nullptr || used >= size || size - used == 1) return used;
    size_t room = size - used - 1;
    size_t n = strnlen(text, room);
    memcpy(buffer + used, text, n);
    buffer[used + n] = '\0';
    return used + n;
}

// The temporary IPC area: root and umask, the paths of an area, taking and
// testing an area's lock, clearing and removing areas, aliases, and the SysV
// semaphore operations of peers. The shared-memory files inside an area are
// ut_shm.cpp; the rendezvous socket is the shared-memory transport's.
#include "utils/unix/ipc/ut_ipc_area.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "utils/ut_base.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_fatal.h"
#include "utils/unix/ut_sys.h"

namespace {

// Turns an area name into paths under one temporary root, and creates, locks, tests, empties and
// removes the directory so named. compute_root picks the root once and area_entry joins names to
// it, so the path functions all rest on that cached result. Files and directories are created with
// the umask from ut_tmp_umask in force, set and restored by ut_tmp_umask_scope. ut_ipc_lock_area
// holds an area by a record lock on its lock file and notes it in the g_held list, which
// ut_ipc_area_in_use asks before it opens that file. The semaphore functions at the end stand
// apart and work on a set and index handed in.
constexpr char kDefaultRoot[] = "/tmp/.SQLTeralwyn";
constexpr size_t kEnvValueSize = 4097;  // 4095 characters, one to tell a cut, NUL

// The outcome is cached even when it is a failure: computed is 1 and ok stays 0, so later calls
// fail the same way without reading the environment again.
struct root_state {
    int computed = 0;
    int ok = 0;
    char path[UT_TMP_ROOT_MAX + 1] = {};
};
root_state g_root;

int g_umask_computed = 0;
mode_t g_umask = 0;

uint32_t g_temp_counter = 0;

// A set variable with a non-empty value that fits; NULL otherwise.
const char* env_value(const char* name, char* buffer, size_t size) {
    if (ut_getenv_copy(name, buffer, size) == nullptr) return nullptr;
    size_t len = strnlen(buffer, size);
    // A text that fills the buffer may have been cut, so it is refused. With 4097 bytes, 4095
    // characters pass (4096 < 4097) and 4096 do not.
    if (len == 0 || len + 1 >= size) return nullptr;
    return buffer;
}

// QNTMP comes first, then whatever ut_tmp_dir_from_env finds, then the built-in default. An empty
// QNTMP counts as unset.
void compute_root() {
    if (g_root.computed) return;
    g_root.computed = 1;
    g_root.ok = 0;
    g_root.path[0] = '\0';
    char value[kEnvValueSize];
    size_t len = 0;
    if (ut_getenv_copy("QNTMP", value, sizeof value) != nullptr && value[0] != '\0') {
        // Any usable root is far shorter than the buffer; a value that filled
        // it is refused below like every other overlong root.
        len = strlen(value);
        // One trailing slash is dropped, so "/a/" becomes "/a", while "/" alone is kept because of
        // the length test. If a slash still remains, area_entry leaves out its separator.
        if (len > 1 && value[len - 1] == '/') value[--len] = '\0';
    } else {
        len = ut_tmp_dir_from_env(value, sizeof value);
        if (len == 0) {
            memcpy(value, kDefaultRoot, sizeof kDefaultRoot);
            len = sizeof kDefaultRoot - 1;
        }
    }
    // A longer root is refused: cut, it would name some other directory.
    if (len > UT_TMP_ROOT_MAX) return;
    memcpy(g_root.path, value, len + 1);
    g_root.ok = 1;
}

// Whether a name stays inside the root as one path component.
bool name_is_safe(const char* name) {
    if (strchr(name, '/') != nullptr) return false;
    return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// Joins parts into buffer; 0 with an empty buffer when it does not fit.
int join(char* buffer, size_t size, const char* a, const char* b, const char* c, const char* d) {
    if (size == 0) return 0;
    // snprintf returns the length the whole text needs, so a result equal to size already means
    // the last character was lost to the NUL.
    int n = snprintf(buffer, size, "%s%s%s%s", a, b, c, d);
    if (n < 0 || (size_t)n >= size) {
        buffer[0] = '\0';
        errno = ERANGE;
        return 0;
    }
    return 1;
}

// The entry brings its own leading slash: root "/r", name "a" and entry "/lock" give "/r/a/lock".
// A null or empty name means the default area. On failure a usable buffer is left empty and errno
// says why.
int area_entry(char* buffer, size_t size, const char* name, const char* entry) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    if (buffer == nullptr || size == 0) {
        errno = EINVAL;
        return 0;
    }
    compute_root();
    if (!g_root.ok) {
        errno = ENAMETOOLONG;
        return 0;
    }
    char cut[UT_IPC_NAME_MAX + 1];
    if (name == nullptr || name[0] == '\0') {
        ut_str_copy(cut, sizeof cut, UT_IPC_DEFAULT_AREA, nullptr, nullptr);
    } else {
        ut_str_copy(cut, sizeof cut, name, nullptr, nullptr);
        // The check is made on the copy, which is what goes into the path, and not on the caller's
        // longer text.
        if (!name_is_safe(cut)) {
            errno = EINVAL;
            return 0;
        }
    }
    size_t root_len = strlen(g_root.path);
    const char* sep = (root_len > 0 && g_root.path[root_len - 1] == '/') ? "" : "/";
    return join(buffer, size, g_root.path, sep, cut, entry != nullptr ? entry : "");
}

// Runs a creation under the temporary umask.
template <typename Fn>
auto under_tmp_umask(Fn fn) -> decltype(fn()) {
    // The umask belongs to the whole process, so it is changed only for the length of fn. The
    // scope's destructor restores it after the result is formed and keeps errno as fn left it.
    ut_tmp_umask_scope scope;
    return fn();
}

// Opens (creating when asked) an area file without following a symbolic
// link in its last component, and only when it is a regular file.
int open_area_file(const char* path, bool create) {
    // O_NONBLOCK keeps the open from waiting on a special file that has taken the name. Once the
    // file is known to be a regular one, the flag is cleared again.
    int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
    int fd = under_tmp_umask([&] { return ut_open(path, flags, 0777); });
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ut_close(fd);
        errno = EINVAL;
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl != -1) (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

// ---- Locks this process holds ----------------------------------------------
// Record locks belong to the process: closing any descriptor of a file drops
// them all. So an area this process owns is answered from this list and its
// lock file is never opened (and closed) again here.

struct held_lock : public c_utils_link {
    // A forked child inherits this list but not the record locks, so an entry counts only in the
    // process that made it.
    pid_t pid = 0;
    int fd = -1;
    // Device and inode identify the lock file itself, so an entry is found whichever path leads to
    // it, and a reused descriptor number is noticed.
    dev_t dev = 0;
    ino_t ino = 0;
};
// Head of a ring that holds no lock itself; walks start at its next and stop on coming back to it.
// Null until the first lock is noted.
c_utils_link* g_held = nullptr;

// fstat fails on a closed descriptor, and a number since reused for another file shows a different
// device or inode. Either way the lock noted under it is gone.
bool same_file(int fd, dev_t dev, ino_t ino) {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// The live entry for the file, dropping entries whose descriptor was closed
// (or belongs to the parent of a forked child).
held_lock* find_held(dev_t dev, ino_t ino) {
    if (g_held == nullptr) return nullptr;
    c_utils_link* l = g_held->next;
    while (l != g_held) {
        held_lock* h = static_cast<held_lock*>(l);
        // Steps on before the entry may be deleted, since its next pointer cannot be read
        // afterwards. Nothing here joins the neighbours, so the walk relies on the deletion taking
        // the entry out of the ring.
        l = l->next;
        if (h->pid != getpid() || !same_file(h->fd, h->dev, h->ino)) {
            delete h;
            continue;
        }
        if (h->dev == dev && h->ino == ino) return h;
    }
    return nullptr;
}

void remember_held(int fd, dev_t dev, ino_t ino) {
    if (g_held == nullptr) {
        void* head = ut_try_alloc(sizeof(c_utils_link));
        if (head == nullptr) return;
        g_held = new (head) c_utils_link();
    }
    void* block = ut_try_alloc(sizeof(held_lock));
    if (block == nullptr) return;
    held_lock* h = new (block) held_lock();
    h->pid = getpid();
    h->fd = fd;
    h->dev = dev;
    h->ino = ino;
    // Linking before the head puts the entry at the end of the ring.
    h->linkBefore(g_held);
}

// Uses the same test as find_held but visits the whole ring, and frees the head too once no entry
// is left. remember_held then makes a new head when one is needed.
void purge_held() {
    if (g_held == nullptr) return;
    c_utils_link* l = g_held->next;
    while (l != g_held) {
        held_lock* h = static_cast<held_lock*>(l);
        l = l->next;
        if (h->pid != getpid() || !same_file(h->fd, h->dev, h->ino)) delete h;
    }
    if (g_held->next == g_held) {
        delete g_held;
        g_held = nullptr;
    }
}

bool held_by_me(const char* lock_path) {
    struct stat st;
    // lstat looks at the name itself, in line with open_area_file, which does not follow a link
    // there either.
    if (lstat(lock_path, &st) != 0) return false;
    return find_held(st.st_dev, st.st_ino) != nullptr;
}

// Writes a small file of the area (created when missing, emptied first).
int write_area_file(const char* path, const char* text) {
    int fd = open_area_file(path, true);
    if (fd < 0) return 0;
    size_t len = strlen(text);
    // Both the truncation and a write of the full length must succeed; a short write counts as
    // failure. Without the truncation, a longer old text would leave its tail behind a shorter new
    // one.
    int ok = ut_ftruncate(fd, 0) == 0 && ut_write_all(fd, text, len) == (ssize_t)len;
    ut_close(fd);
    return ok;
}

// Removes everything below a directory; the directory itself stays.
void empty_dir(const char* dir) {
    DIR* d = opendir(dir);
    if (d == nullptr) return;
    char path[UT_IPC_PATH_SIZE];
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        if (!join(path, sizeof path, dir, "/", e->d_name, "")) continue;
        struct stat st;
        // lstat makes a link to a directory show up as a link, so it is unlinked and the directory
        // it points to is not entered.
        if (lstat(path, &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // The contents go first because rmdir only removes an empty directory. Failures are
            // passed over and the walk goes on.
            empty_dir(path);
            rmdir(path);
        } else {
            ut_unlink(path);
        }
    }
    closedir(d);
}

void touch(const char* path) { utimes(path, nullptr); }

// Sets the times of the directory and of its direct entries to now; it does not go down into
// subdirectories.
void touch_dir_tree(const char* dir) {
    touch(dir);
    DIR* d = opendir(dir);
    if (d == nullptr) return;
    char path[UT_IPC_PATH_SIZE];
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        if (join(path, sizeof path, dir, "/", e->d_name, "")) touch(path);
    }
    closedir(d);
}

// The last component is left to the caller: "/a/b/c" creates "/a" and "/a/b" only. The walk starts
// after the first character so that a leading slash does not produce an empty path. An ancestor
// that already exists is no error.
int mkdir_parents(char* path) {
    // Creates each missing ancestor from the top down; the path is cut at
    // each "/" in turn and restored.
    for (char* p = path + 1; *p != '\0'; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        int r = ut_mkdir(path, 0777);
        int err = errno;
        *p = '/';
        if (r != 0 && err != EEXIST) {
            errno = err;
            return 0;
        }
    }
    return 1;
}

// Tied to a scope because ut_ipc_lock_area has many early returns, and the mutex must be given
// back on each of them.
struct cleaner_lock {
    cleaner_lock() { OS_GetTmpCleanerMutex(); }
    ~cleaner_lock() { OS_GiveTmpCleanerMutex(); }
};

}  // namespace

// ---- Root and umask ------------------------------------------------------------

int ut_tmp_root(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        errno = EINVAL;
        return 0;
    }
    buffer[0] = '\0';
    compute_root();
    if (!g_root.ok) {
        errno = ENAMETOOLONG;
        return 0;
    }
    return join(buffer, size, g_root.path, "", "", "");
}

// Walks from the path up to the root and collects the permission groups that some directory owned
// by this user shuts completely. With the path at 0750 and its parent at 0700, the first gives 07
// and the second adds 070, so the result is 077. Directories of other owners are passed over but
// the walk goes on above them.
mode_t ut_dir_chain_closed_bits(const char* path) {
    char work[PATH_MAX];
    if (path == nullptr || ut_str_copy(work, sizeof work, path, nullptr, nullptr) == 0) return 0;
    mode_t closed = 0;
    uid_t me = getuid();
    for (;;) {
        struct stat st;
        if (stat(work[0] != '\0' ? work : "/", &st) != 0) break;
        if (st.st_uid == me) {
            if ((st.st_mode & 07) == 0) closed |= 07;
            if ((st.st_mode & 070) == 0) closed |= 070;
        }
        if (closed == 077) break;
        char* slash = strrchr(work, '/');
        if (slash == nullptr || work[0] == '\0') break;
        *slash = '\0';  // the parent; "" stands for "/"
    }
    return closed;
}

mode_t ut_tmp_umask() {
    if (g_umask_computed) return g_umask;
    // Marked as computed with a mask of 0 before any check, so each early return below leaves 0 as
    // the cached answer.
    g_umask_computed = 1;
    g_umask = 0;
    char qntmp[kEnvValueSize];
    char mask_text[kEnvValueSize];
    if (env_value("QNTMP", qntmp, sizeof qntmp) == nullptr) return g_umask;
    if (env_value("QNTMP_UMASK", mask_text, sizeof mask_text) == nullptr) return g_umask;

    // A QNTMP that is one of the shared temporary directories is not private.
    char resolved[PATH_MAX];
    if (realpath(qntmp, resolved) != nullptr) {
        char link_text[PATH_MAX];
        // Fails with -1 when QNTMP is not a symbolic link, and the comparison of the link text
        // below is then skipped.
        ssize_t link_len = readlink(qntmp, link_text, sizeof link_text - 1);
        if (link_len >= 0) link_text[link_len] = '\0';
        struct stat own;
        bool have_own = stat(qntmp, &own) == 0;
        char tmp[kEnvValueSize], tmpdir[kEnvValueSize], temp[kEnvValueSize];
        const char* candidates[] = {"/tmp", kDefaultRoot, env_value("TMP", tmp, sizeof tmp),
                                    env_value("TMPDIR", tmpdir, sizeof tmpdir), env_value("TEMP", temp, sizeof temp)};
        for (const char* c : candidates) {
            if (c == nullptr) continue;
            char c_resolved[PATH_MAX];
            bool c_ok = realpath(c, c_resolved) != nullptr;
            if (c_ok && strcmp(c_resolved, resolved) == 0) return g_umask;
            if (c_ok && link_len >= 0 && strcmp(link_text, c_resolved) == 0) return g_umask;
            struct stat cs;
            // Device and inode catch a directory that is the same one although the resolved names
            // differ.
            if (have_own && stat(c, &cs) == 0 && cs.st_dev == own.st_dev && cs.st_ino == own.st_ino) return g_umask;
        }
    }

    mode_t parsed = 0;
    const char* p = mask_text;
    while (*p >= '0' && *p <= '9') {
        parsed = (mode_t)(parsed * 8 + (mode_t)(*p - '0'));
        ++p;
    }
    if (*p != '\0') parsed = 0;
    parsed &= 077;
    // The mask is taken only when it equals what the directories already shut. "077" is read as 7,
    // then 7*8+7 = 63 = 077, and needs both groups closed. Since closed groups come whole, "027"
    // never matches and the result stays 0.
    if (parsed == ut_dir_chain_closed_bits(qntmp)) g_umask = parsed;
    return g_umask;
}

// ut_tmp_umask runs before the umask is changed, as it is the argument of the call; old_ keeps the
// previous value for the destructor.
ut_tmp_umask_scope::ut_tmp_umask_scope() : old_(ut_umask(ut_tmp_umask())) {}

ut_tmp_umask_scope::~ut_tmp_umask_scope() {
    int saved = errno;
    ut_umask(old_);
    errno = saved;
}

int ut_tmp_make_root() {
    char root[UT_IPC_PATH_SIZE];
    if (!ut_tmp_root(root, sizeof root)) return 0;
    int r = under_tmp_umask([&] {
        // The plain mkdir is tried first, and parents are made only when it reports a missing one.
        // EEXIST counts as success both times, since another process may create the directory in
        // between.
        if (ut_mkdir(root, 0777) == 0 || errno == EEXIST) return 1;
        if (errno != ENOENT) return 0;
        if (!mkdir_parents(root)) return 0;
        return ut_mkdir(root, 0777) == 0 || errno == EEXIST ? 1 : 0;
    });
    if (!r) {
        int err = errno;
        fprintf(stderr, "Failed to create directory '%s': %s\n", root, strerror(err));
        errno = err;
    }
    return r;
}

// ---- Paths --------------------------------------------------------------------------

int ut_ipc_area_path(char* b, size_t s, const char* name) { return area_entry(b, s, name, ""); }
int ut_ipc_lock_path(char* b, size_t s, const char* name) { return area_entry(b, s, name, "/lock"); }
int ut_ipc_pid_path(char* b, size_t s, const char* name) { return area_entry(b, s, name, "/pid"); }
int ut_ipc_sems_path(char* b, size_t s, const char* name) { return area_entry(b, s, name, "/sems"); }
int ut_ipc_shmem_dir(char* b, size_t s, const char* name) { return area_entry(b, s, name, "/shmem"); }
int ut_ipc_tmp_dir(char* b, size_t s, const char* name) { return area_entry(b, s, name, "/tmp"); }
int ut_ipc_fifos_dir(char* b, size_t s, const char* name) { return area_entry(b, s, name, "/fifos"); }
int ut_ipc_lrm_socket_path(char* b, size_t s, const char* name) { return area_entry(b, s, name, "/lrm_socket"); }
int ut_ipc_entry_path(char* b, size_t s, const char* name, const char* entry) { return area_entry(b, s, name, entry); }

int ut_ipc_fifo_path(char* b, size_t s, const char* name, uint32_t number) {
    char entry[32];
    // Eight hex digits padded with zeros: number 26 gives "/fifos/fifo_0000001a".
    snprintf(entry, sizeof entry, "/fifos/fifo_%08x", number);
    return area_entry(b, s, name, entry);
}

int ut_ipc_pfile_path(char* b, size_t s, const char* name, int use_own_pid) {
    // Without use_own_pid the name follows the pid recorded in the area, so 1234 gives "/p.1234".
    // When no pid can be read it is "/p.0".
    int32_t pid = use_own_pid ? OS_GetRootPid() : ut_ipc_read_pid(name);
    char entry[32];
    snprintf(entry, sizeof entry, "/p.%d", (int)pid);
    return area_entry(b, s, name, entry);
}

// ---- Areas ------------------------------------------------------------------------------

int ut_ipc_create_area(const char* name) {
    char path[UT_IPC_PATH_SIZE];
    if (!ut_ipc_area_path(path, sizeof path, name)) return 0;
    if (!ut_tmp_make_root()) return 0;
    under_tmp_umask([&] {
        (void)ut_mkdir(path, 0777);
        for (const char* entry : {"/shmem", "/fifos", "/tmp"}) {
            char sub[UT_IPC_PATH_SIZE];
            if (ut_ipc_entry_path(sub, sizeof sub, name, entry)) (void)ut_mkdir(sub, 0777);
        }
        return 0;
    });
    // The mkdir results are ignored because the directories may exist already. Success is judged
    // by whether the area itself can be opened; its subdirectories are not checked.
    return ut_ipc_area_exists(name);
}

int ut_ipc_area_exists(const char* name) {
    char path[UT_IPC_PATH_SIZE];
    if (!ut_ipc_area_path(path, sizeof path, name)) return 0;
    DIR* d = opendir(path);
    if (d == nullptr) return 0;
    closedir(d);
    return 1;
}

int ut_ipc_lock_area(const char* name, int* fd_out) {
    if (fd_out != nullptr) *fd_out = -1;
    if (fd_out == nullptr) return 0;
    cleaner_lock guard;
    char lock_path[UT_IPC_PATH_SIZE];
    if (!ut_ipc_lock_path(lock_path, sizeof lock_path, name)) return 0;
    // Record locks do not conflict within one process, so F_TLOCK would succeed again for the
    // owner. This test is what makes a second attempt by the same process fail.
    if (held_by_me(lock_path)) {
        errno = EBUSY;
        return 0;
    }
    // Lock the file that is open, then make sure the path still names it: a
    // file unlinked (or replaced) by someone else meanwhile is tried again.
    // A lock left by a dead process is gone with it, so nothing is removed.
    int fd = -1;
    struct stat locked;
    for (int attempt = 0;; ++attempt) {
        if (attempt == 10) {
            errno = EAGAIN;
            return 0;
        }
        fd = open_area_file(lock_path, true);
        if (fd < 0) return 0;
        // lockf counts from the current offset, and a length of 0 reaches to the end of the file
        // and beyond, so the seek to 0 makes the lock cover all of it.
        if (ut_lseek(fd, 0, SEEK_SET) != 0 || ut_lockf(fd, F_TLOCK, 0) != 0) {
            int err = errno;
            ut_close(fd);
            errno = err;
            return 0;
        }
        struct stat now;
        if (fstat(fd, &locked) == 0 && lstat(lock_path, &now) == 0 && now.st_dev == locked.st_dev &&
            now.st_ino == locked.st_ino)
            break;
        ut_close(fd);
    }

    char text[24];
    // The pid files are written only once the lock is held, so a process that lost the race does
    // not overwrite the holder's pid.
    snprintf(text, sizeof text, "%d\n", (int)OS_GetRootPid());
    char pid_path[UT_IPC_PATH_SIZE], pfile[UT_IPC_PATH_SIZE];
    if (!ut_ipc_pid_path(pid_path, sizeof pid_path, name) || !write_area_file(pid_path, text) ||
        !ut_ipc_pfile_path(pfile, sizeof pfile, name, 1) || !write_area_file(pfile, "")) {
        int err = errno;
        // Closing the descriptor also drops the lock, so a failed call leaves the area free,
        // though the files it wrote may remain.
        ut_close(fd);
        errno = err;
        return 0;
    }
    // Noted only after everything else succeeded. From here the caller owns the descriptor:
    // closing it releases the lock, and the stale entry goes at the next find_held or purge_held.
    remember_held(fd, locked.st_dev, locked.st_ino);
    *fd_out = fd;
    return 1;
}

int ut_ipc_area_in_use(const char* name) {
    if (name != nullptr && OS_IsEngineName(name)) return 1;
    char lock_path[UT_IPC_PATH_SIZE];
    if (!ut_ipc_lock_path(lock_path, sizeof lock_path, name)) return 0;
    // F_TEST does not report a lock of the calling process, so its own areas have to be answered
    // from the list first.
    if (held_by_me(lock_path)) return 1;
    int fd = open_area_file(lock_path, false);
    if (fd < 0) return 0;
    int in_use = 0;
    // Only these two errors mean that another process holds the lock; any other failure of the
    // test reports the area as not in use.
    if (ut_lseek(fd, 0, SEEK_SET) == 0 && ut_lockf(fd, F_TEST, 0) != 0 && (errno == EACCES || errno == EAGAIN))
        in_use = 1;
    ut_close(fd);
    return in_use;
}

int32_t ut_ipc_read_pid(const char* name) {
    char path[UT_IPC_PATH_SIZE];
    if (!ut_ipc_pid_path(path, sizeof path, name)) return 0;
    int fd = ut_open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) return 0;
    char text[129];
    // At most 128 bytes are read into 129, which leaves room for the NUL.
    ssize_t n = ut_read_all(fd, text, 128);
    ut_close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    int64_t pid = 0;
    const char* p = text;
    if (*p < '0' || *p > '9') return 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        pid = pid * 10 + (*p - '0');
        // Checked after each digit, so the 64-bit sum cannot overflow however long the number is.
        // 2147483647 is accepted and 2147483648 gives 0.
        if (pid > INT32_MAX) return 0;
    }
    // The number must end at the end of the text or of its line: "123\n" gives 123 and "12a" gives
    // 0.
    if (*p != '\0' && *p != '\r' && *p != '\n') return 0;
    return (int32_t)pid;
}

// Leaves the lock, pid and p. files in place, so a process that holds the area can empty it and
// keep its lock.
void ut_ipc_clear_area(const char* name) {
    char path[UT_IPC_PATH_SIZE];
    if (ut_ipc_sems_path(path, sizeof path, name)) ut_unlink(path);
    if (ut_ipc_lrm_socket_path(path, sizeof path, name)) ut_unlink(path);
    for (const char* entry : {"/shmem", "/fifos", "/tmp"})
        if (ut_ipc_entry_path(path, sizeof path, name, entry)) empty_dir(path);
}

void ut_ipc_forget_released_locks() { purge_held(); }

void ut_ipc_remove_area(const char* name) {
    char path[UT_IPC_PATH_SIZE];
    if (!ut_ipc_area_path(path, sizeof path, name)) return;
    struct stat st;
    if (lstat(path, &st) != 0) return;
    // An alias is only a link: never empty the area it points to.
    if (!S_ISDIR(st.st_mode)) {
        ut_unlink(path);
        return;
    }
    ut_ipc_clear_area(name);
    // Takes what ut_ipc_clear_area left, including the lock and pid files, because rmdir needs an
    // empty directory.
    empty_dir(path);
    rmdir(path);
}

int ut_ipc_read_alias(const char* name, char* out, size_t out_size) {
    if (out == nullptr || out_size == 0) return 0;
    out[0] = '\0';
    char path[UT_IPC_PATH_SIZE];
    if (!ut_ipc_area_path(path, sizeof path, name)) return 0;
    char target[134];
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n < 0) return 0;
    target[n] = '\0';
    while (n > 1 && target[n - 1] == '/') target[--n] = '\0';
    const char* last = strrchr(target, '/');
    // The link holds a full path and only its last component is the area's name: "/r/b/" loses its
    // slash and gives "b".
    last = last != nullptr ? last + 1 : target;
    if (last[0] == '\0' || !name_is_safe(last)) return 0;
    return ut_str_copy(out, out_size, last, nullptr, nullptr);
}

int ut_ipc_make_alias(const char* alias, const char* name) {
    char link_path[UT_IPC_PATH_SIZE], target[UT_IPC_PATH_SIZE];
    if (!ut_ipc_area_path(link_path, sizeof link_path, alias) || !ut_ipc_area_path(target, sizeof target, name))
        return 0;
    // symlink does not replace an existing name, so this returns 0 when the alias or an area of
    // that name is already there.
    return under_tmp_umask([&] { return symlink(target, link_path) == 0 ? 1 : 0; });
}

int ut_ipc_remove_alias(const char* name) {
    char path[UT_IPC_PATH_SIZE];
    if (!ut_ipc_area_path(path, sizeof path, name)) return 0;
    // unlink does not remove a directory, so a real area given by mistake stays and the result is
    // 0.
    return ut_unlink(path) == 0 ? 1 : 0;
}

void ut_ipc_touch_area(const char* name, int lock_fd) {
    char path[UT_IPC_PATH_SIZE];
    if (ut_ipc_sems_path(path, sizeof path, name)) touch(path);
    if (ut_ipc_lrm_socket_path(path, sizeof path, name)) touch(path);
    for (const char* entry : {"/shmem", "/fifos", "/tmp"})
        if (ut_ipc_entry_path(path, sizeof path, name, entry)) touch_dir_tree(path);
    if (ut_ipc_pid_path(path, sizeof path, name)) touch(path);
    if (lock_fd < 0) {
        if (ut_ipc_lock_path(path, sizeof path, name)) touch(path);
        if (ut_ipc_pfile_path(path, sizeof path, name, 0)) touch(path);
    } else {
        // Writing the first byte back refreshes the modification time through the descriptor that
        // holds the lock and leaves the content as it was. An empty file gets a single zero byte.
        // pread and pwrite do not move the file offset.
        unsigned char byte = 0;
        if (ut_pread(lock_fd, &byte, 1, 0) != 1) byte = 0;
        (void)!ut_pwrite(lock_fd, &byte, 1, 0);
        if (ut_ipc_pfile_path(path, sizeof path, name, 1)) touch(path);
    }
}

int ut_ipc_create_temp_file(char* buffer, size_t size, const char* name) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    for (int tries = 0; tries < 1000; ++tries) {
        ++g_temp_counter;
        char entry[32];
        snprintf(entry, sizeof entry, "/tmp/tmp_%08lx", (unsigned long)g_temp_counter);
        if (!ut_ipc_entry_path(buffer, size, name, entry)) return 0;
        // O_EXCL lets one creator win each name, so a clash with another process gives EEXIST and
        // the next number is tried. Any other error ends the search at once. The file is left
        // empty and closed, and the caller gets its path.
        int fd = under_tmp_umask([&] { return ut_open(buffer, O_RDWR | O_CREAT | O_EXCL, 0600); });
        if (fd >= 0) {
            ut_close(fd);
            return 1;
        }
        if (errno != EEXIST) break;
    }
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return 0;
}

int ut_process_alive(pid_t pid) {
    if (pid <= 0) return 0;  // 0 and negatives name process groups
    int r;
    do {
        // Signal 0 delivers nothing and only checks the target. EPERM means that the process
        // exists but may not be signalled, so it counts as alive.
        r = kill(pid, 0);
    } while (r != 0 && errno == EINTR);
    return r == 0 || errno == EPERM ? 1 : 0;
}

// ---- Semaphores -------------------------------------------------------------------------

bool ut_sem_post(const a_sysv_semaphore* sem) { return semctl(sem->set_id, sem->index, SETVAL, 1) != -1; }

// Takes the semaphore down by one, waiting while it is 0. ut_sem_post sets the value to 1 rather
// than adding to it, so two posts with no wait between them let only one waiter through.
bool ut_sem_wait(const a_sysv_semaphore* sem) {
    struct sembuf op = {(unsigned short)sem->index, -1, SEM_UNDO};
    int r;
    do {
        // Cleared before each try because the result is judged by errno alone; an old value would
        // turn a successful wait into a failure.
        errno = 0;
        r = semop(sem->set_id, &op, 1);
    } while (r != 0 && errno == EINTR);
    return errno == 0;
}

// Returns 1 when the semaphore was taken, 0 when the time ran out and -1 on any other error.
int ut_sem_wait_ms(const a_sysv_semaphore* sem, uint32_t ms) {
    struct sembuf op = {(unsigned short)sem->index, -1, SEM_UNDO};
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // A fixed end time on the monotonic clock, so changes to the system time do not matter. With
    // 1500 ms the first wait is close to 1 s and 500000000 ns; once the end has passed, the wait
    // is zero and the semaphore is tried without blocking.
    const int64_t end_ns = (int64_t)now.tv_sec * 1000000000 + now.tv_nsec + (int64_t)ms * 1000000;
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t left = end_ns - ((int64_t)now.tv_sec * 1000000000 + now.tv_nsec);
        // A wait interrupted by a signal goes on for the time left, no more.
        struct timespec wait = {(time_t)(left > 0 ? left / 1000000000 : 0), (long)(left > 0 ? left % 1000000000 : 0)};
        if (semtimedop(sem->set_id, &op, 1, &wait) == 0) return 1;
        if (errno == EAGAIN) return 0;
        if (errno != EINTR) return -1;
    }
}

bool ut_sem_try_wait(const a_sysv_semaphore* sem) {
    // An id of 0 or less is turned away here without a system call.
    if (sem->set_id <= 0) return false;
    struct sembuf op = {(unsigned short)sem->index, -1, SEM_UNDO | IPC_NOWAIT};
    int r;
    do {
        r = semop(sem->set_id, &op, 1);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

// semctl returns -1 on failure, which reads as not posted.
bool ut_sem_is_posted(const a_sysv_semaphore* sem) { return semctl(sem->set_id, sem->index, GETVAL) > 0; }

// Sets the value to 0, so a post that nobody has waited for yet is dropped.
void ut_sem_reset(const a_sysv_semaphore* sem) { (void)semctl(sem->set_id, sem->index, SETVAL, 0); }

// Clears only the two flags, so the next use reads the environment again and overwrites the old
// results. The list of held locks and the temporary file counter are kept.
void ut_tmp_forget_for_tests() {
    g_root.computed = 0;
    g_umask_computed = 0;
}

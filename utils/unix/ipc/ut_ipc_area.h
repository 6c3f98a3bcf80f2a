// The temporary IPC area: the tree under one temporary root where the
// product's processes on one machine meet. Each server (and each client that
// uses shared memory) owns an area directory named after it, holding a lock
// file held for as long as the owner lives, the owner's pid, the shared-memory
// files (ut_shm.h), a semaphore file, the rendezvous socket, FIFOs and
// temporary files. Also the small SysV semaphore operations that peers use on
// the semaphores the task library hands out (horvats9.h). The area rests on
// the task library (the root pid, the engine name, the cleaner lock), so this
// folder sits above it, apart from the rest of utils.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "horvats9.h"

// The root holds at most this many characters; a longer one is refused.
constexpr size_t UT_TMP_ROOT_MAX = 67;
// Area names are cut to this many characters.
constexpr size_t UT_IPC_NAME_MAX = 31;
// Enough for every path this module builds (root, area, entry, file name).
constexpr size_t UT_IPC_PATH_SIZE = 256;
// The area a null or empty name stands for.
inline constexpr char UT_IPC_DEFAULT_AREA[] = "__Quolix__";

// ---- The root and the umask of everything created there ------------------

// The temporary root: QNTMP (one trailing "/" dropped), else the first of
// TMP, TMPDIR, TEMP that is set and not empty, else "/tmp/.SQLTeralwyn".
// A set but empty variable counts as unset everywhere. Computed once per
// process. 1 on success; 0 with an empty buffer when the root is longer than
// UT_TMP_ROOT_MAX (errno ENAMETOOLONG) or does not fit the buffer (ERANGE).
[[nodiscard]] int ut_tmp_root(char* buffer, size_t size);
// The umask installed around every creation in the area: the value of
// QNTMP_UMASK when QNTMP is a private directory whose chain of parents closes
// exactly those classes, else 0. Computed once per process.
mode_t ut_tmp_umask();
// Installs the temporary umask for its lifetime and puts the previous one
// back: every creation in the area happens inside one.
class ut_tmp_umask_scope {
public:
    ut_tmp_umask_scope();
    ~ut_tmp_umask_scope();
    ut_tmp_umask_scope(const ut_tmp_umask_scope&) = delete;
    ut_tmp_umask_scope& operator=(const ut_tmp_umask_scope&) = delete;

private:
    mode_t old_;
};
// The classes (077 bits) that the directory and its parents close to others
// when they belong to the real user.
mode_t ut_dir_chain_closed_bits(const char* path);
// Creates the root and its missing parents under the temporary umask. 1 when
// it exists afterwards; 0 with errno otherwise (a line naming the directory
// goes to standard error, and the callers' creations fail in turn).
[[nodiscard]] int ut_tmp_make_root();

// ---- Paths ------------------------------------------------------------------
// Each writes a full path and returns 1; 0 with an empty buffer when the root
// is refused, the path does not fit (ERANGE), or the name could leave the
// root: a name holding "/" or one of "." and ".." (EINVAL). A null or empty
// name is the default area.

[[nodiscard]] int ut_ipc_area_path(char* buffer, size_t size, const char* name);
[[nodiscard]] int ut_ipc_lock_path(char* buffer, size_t size, const char* name);
[[nodiscard]] int ut_ipc_pid_path(char* buffer, size_t size, const char* name);
[[nodiscard]] int ut_ipc_sems_path(char* buffer, size_t size, const char* name);
[[nodiscard]] int ut_ipc_shmem_dir(char* buffer, size_t size, const char* name);
[[nodiscard]] int ut_ipc_tmp_dir(char* buffer, size_t size, const char* name);
[[nodiscard]] int ut_ipc_fifos_dir(char* buffer, size_t size, const char* name);
[[nodiscard]] int ut_ipc_lrm_socket_path(char* buffer, size_t size, const char* name);
[[nodiscard]] int ut_ipc_fifo_path(char* buffer, size_t size, const char* name, uint32_t number);
// "/p.<pid>": the own root pid (OS_GetRootPid) when use_own_pid is set, else
// the pid in the area's "/pid" file.
[[nodiscard]] int ut_ipc_pfile_path(char* buffer, size_t size, const char* name, int use_own_pid);
// The area's entry `entry` (which starts with "/").
[[nodiscard]] int ut_ipc_entry_path(char* buffer, size_t size, const char* name, const char* entry);

// ---- Areas ------------------------------------------------------------------

// The root, then the area with its "/shmem", "/fifos" and "/tmp" directories
// (existing ones are kept). 1 when the area directory exists afterwards.
int ut_ipc_create_area(const char* name);
// 1 when the area directory can be opened as a directory.
int ut_ipc_area_exists(const char* name);
// Takes ownership of an area: its "/lock" file locked, its "/pid" and
// "/p.<pid>" files written. 1 with the locked descriptor in *fd (the lock
// lasts until it is closed or the process ends); 0 with *fd -1 when another
// live process owns the area or a file cannot be made.
[[nodiscard]] int ut_ipc_lock_area(const char* name, int* fd);
// 1 when the name is this process's engine name, or a process holds the
// area's lock (this one included, through ut_ipc_lock_area); else 0.
int ut_ipc_area_in_use(const char* name);
// The pid in the area's "/pid" file; 0 when it is missing, empty or malformed.
int32_t ut_ipc_read_pid(const char* name);
// Removes "/sems" and "/lrm_socket" and empties "/shmem", "/fifos", "/tmp".
void ut_ipc_clear_area(const char* name);
// Forgets the locks this process no longer holds (their descriptor was
// closed), and the list itself once empty, so that a library unloaded after
// giving up its areas leaves nothing behind.
void ut_ipc_forget_released_locks();
// Clears the area, then removes everything in it and the directory itself.
// An area that is an alias (a symbolic link) loses only the link.
void ut_ipc_remove_area(const char* name);
// The real area an alias names: 1 with the last component of the link's
// target in `out`; 0 when the area path is not a link (or the name does not
// fit out_size).
[[nodiscard]] int ut_ipc_read_alias(const char* name, char* out, size_t out_size);
// Makes `alias` a symbolic link to the area `name`. 1 on success.
[[nodiscard]] int ut_ipc_make_alias(const char* alias, const char* name);
// Unlinks an area path (meant for aliases). 1 on success.
int ut_ipc_remove_alias(const char* name);
// Sets the times of the area's entries to now, so that cleaners of old
// temporary files leave a long-lived area alone. With the owner's lock
// descriptor the lock file's first byte is rewritten instead of touched.
void ut_ipc_touch_area(const char* name, int lock_fd);
// Creates a new empty file "tmp_<counter>" in the area's "/tmp" (mode 0600);
// 1 with its path in the buffer, 0 after 1000 names were taken.
[[nodiscard]] int ut_ipc_create_temp_file(char* buffer, size_t size, const char* name);

// 1 when the process exists (also when it belongs to another user).
int ut_process_alive(pid_t pid);

// ---- Semaphores ----------------------------------------------------------------

// Sets the value to 1, so posts do not accumulate. False when semctl fails.
bool ut_sem_post(const a_sysv_semaphore* sem);
// Takes the semaphore (-1 with SEM_UNDO), waiting through signals.
bool ut_sem_wait(const a_sysv_semaphore* sem);
// Takes the semaphore, waiting at most `ms` milliseconds in all whatever
// signals come meanwhile: 1 taken, 0 the time ran out, -1 failed.
int ut_sem_wait_ms(const a_sysv_semaphore* sem, uint32_t ms);
// Takes the semaphore only when that needs no waiting.
bool ut_sem_try_wait(const a_sysv_semaphore* sem);
bool ut_sem_is_posted(const a_sysv_semaphore* sem);
void ut_sem_reset(const a_sysv_semaphore* sem);

// ---- Test seams ------------------------------------------------------------------

// Forgets the computed root and umask, so the next use reads the environment
// again.
void ut_tmp_forget_for_tests();

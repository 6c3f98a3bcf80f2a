// Shared-memory files of an IPC area and the process's attachment list. See
// ut_shm.h; the area paths and the temporary umask come from ut_ipc_area.
#include "utils/unix/ipc/ut_shm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "utils/ut_str.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "utils/unix/ut_sys.h"

namespace {

// Each failed try uses up a key, so this also bounds how far one ut_shm_create_keyed call can move
// the counter.
constexpr int kCreateTries = 100;

// The next candidate key, local to this process; collisions with files made by other processes are
// settled by the exclusive create.
uint32_t g_next_key = 0;
int g_remove_files = 0;
// Head of a circular list and not a record itself: a walk starts at its next and ends on coming
// back to it. Null while there are no list users.
c_utils_link* g_list = nullptr;
int g_list_users = 0;

// Skips the two reserved values, also after the counter wraps past 0xFFFFFFFF. Starting from 0,
// the first call passes over 0, returns 1 and leaves 2.
uint32_t take_key() {
    for (;;) {
        uint32_t key = g_next_key++;
        if (key != 0 && key != UT_SHM_SEMS_KEY) return key;
    }
}

bool file_name_ok(const char* file) {
    if (file == nullptr || file[0] == '\0') return false;
    // Looks at no more than 32 bytes, so a result of 32 means too long without reading further.
    size_t len = strnlen(file, UT_SHM_NAME_MAX + 1);
    return len <= UT_SHM_NAME_MAX && memchr(file, '/', len) == nullptr;
}

int create_at(const char* path, size_t size) {
    int fd;
    {
        // The inner block restores the previous umask right after the open, before any sizing or
        // cleanup.
        ut_tmp_umask_scope scope;
        // With O_EXCL an existing file makes this fail, so a segment already in use is never cut
        // to nothing.
        fd = ut_open(path, O_RDWR | O_CREAT | O_EXCL | O_TRUNC, 0777);
    }
    if (fd < 0) return 0;
    if (ut_ftruncate(fd, (int64_t)size) != 0) {
        int err = errno;
        ut_close(fd);
        // A file that could not be sized is removed, or its name would stay taken. errno is kept
        // across the cleanup to report the sizing failure.
        ut_unlink(path);
        errno = err;
        return 0;
    }
    ut_close(fd);
    return 1;
}

// The callers build the path within the argument list; `ok` carries that result, and the path is
// read only when it is set. The same holds for truncate_at and map_at.
int size_at(const char* path, uint64_t* size, int ok) {
    if (size != nullptr) *size = 0;
    if (!ok) return 0;
    a_file_info info;
    // lstat does not follow links, so a symbolic link fails the regular-file test and counts as
    // missing.
    if (ut_lstat(path, &info) != 0 || !S_ISREG(info.mode)) return 0;
    if (size != nullptr) *size = (uint64_t)info.size;
    return 1;
}

// Sizes through a descriptor opened without following a link, so a link
// planted in the area can not truncate a file elsewhere.
int truncate_at(const char* path, int ok, uint64_t size) {
    if (!ok) return 0;
    int fd = ut_open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) return 0;
    a_file_info info;
    int r = ut_fstat(fd, &info) == 0 && S_ISREG(info.mode) && ut_ftruncate(fd, (int64_t)size) == 0;
    int err = errno;
    ut_close(fd);
    errno = err;
    return r;
}

void* map_at(const char* path, int ok, int64_t offset, size_t size, void* address) {
    if (!ok) return nullptr;
    if (offset < 0 || size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = ut_open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    a_file_info info;
    void* p = nullptr;
    if (ut_fstat(fd, &info) != 0) {
        // errno from fstat
    } else if (!S_ISREG(info.mode) || (uint64_t)offset > (uint64_t)info.size ||
               size > (uint64_t)info.size - (uint64_t)offset) {
        errno = EINVAL;
    } else {
        // The range check before this subtracts rather than adds, so a huge size cannot overflow
        // it: in an 8192-byte file at offset 4096, 4096 bytes pass and 4097 are refused.
        p = ut_mmap(address, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    }
    int err = errno;
    // A mapping outlives its descriptor, so this can be closed on success too.
    ut_close(fd);
    errno = err;
    return p;
}

// Null matches only an empty stored name.
bool same_name(const char* stored, const char* given) {
    if (given == nullptr) return stored[0] == '\0';
    // Records hold at most 31 characters, so a longer given name is compared by its first 31 and
    // still finds its record.
    return strncmp(stored, given, UT_SHM_NAME_MAX) == 0;
}

// Matches only the exact start of a mapping; an address inside one is not found.
c_unix_shmat_ref* find_address(const void* address) {
    if (g_list == nullptr) return nullptr;
    for (c_utils_link* l = g_list->next; l != g_list; l = l->next) {
        c_unix_shmat_ref* r = static_cast<c_unix_shmat_ref*>(l);
        if (r->address == address) return r;
    }
    return nullptr;
}

}  // namespace

int ut_shm_keyed_path(char* buffer, size_t size, const char* area, uint32_t key) {
    char entry[32];
    // Key 26 gives "/shmem/shm_0000001a".
    snprintf(entry, sizeof entry, "/shmem/shm_%08x", key);
    return ut_ipc_entry_path(buffer, size, area, entry);
}

int ut_shm_named_path(char* buffer, size_t size, const char* area, const char* file) {
    // Emptied here because a refused name returns before ut_ipc_entry_path is called.
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    if (!file_name_ok(file)) {
        errno = EINVAL;
        return 0;
    }
    char entry[UT_SHM_NAME_MAX + 16];
    snprintf(entry, sizeof entry, "/shmem/_%s", file);
    return ut_ipc_entry_path(buffer, size, area, entry);
}

uint32_t ut_shm_create_keyed(const char* area, size_t size) {
    for (int tries = 0; tries < kCreateTries; ++tries) {
        uint32_t key = take_key();
        // Any failure moves on to the next key, not just a name already taken.
        if (ut_shm_create_key(area, size, key)) return key;
    }
    return 0;
}

int ut_shm_create_key(const char* area, size_t size, uint32_t key) {
    char path[UT_IPC_PATH_SIZE];
    if (key == 0 || !ut_shm_keyed_path(path, sizeof path, area, key)) return 0;
    return create_at(path, size);
}

int ut_shm_create_named(const char* area, size_t size, const char* file) {
    char path[UT_IPC_PATH_SIZE];
    if (!ut_shm_named_path(path, sizeof path, area, file)) return 0;
    return create_at(path, size);
}

int ut_shm_remove_keyed(const char* area, uint32_t key) {
    if (!g_remove_files) return 1;
    char path[UT_IPC_PATH_SIZE];
    if (!ut_shm_keyed_path(path, sizeof path, area, key)) return 0;
    // Unlinking removes only the name; processes that have the file mapped keep their memory.
    return ut_unlink(path) == 0 ? 1 : 0;
}

int ut_shm_remove_named(const char* area, const char* file) {
    if (!g_remove_files) return 1;
    char path[UT_IPC_PATH_SIZE];
    if (!ut_shm_named_path(path, sizeof path, area, file)) return 0;
    return ut_unlink(path) == 0 ? 1 : 0;
}

void ut_shm_set_remove_files(int flag) { g_remove_files = flag; }
int ut_shm_remove_files_enabled() { return g_remove_files; }

int ut_shm_size_keyed(const char* area, uint32_t key, uint64_t* size) {
    char path[UT_IPC_PATH_SIZE];
    return size_at(path, size, ut_shm_keyed_path(path, sizeof path, area, key));
}

int ut_shm_size_named(const char* area, const char* file, uint64_t* size) {
    char path[UT_IPC_PATH_SIZE];
    return size_at(path, size, ut_shm_named_path(path, sizeof path, area, file));
}

int ut_shm_truncate_keyed(const char* area, uint32_t key, uint64_t size) {
    char path[UT_IPC_PATH_SIZE];
    return truncate_at(path, ut_shm_keyed_path(path, sizeof path, area, key), size);
}

int ut_shm_truncate_named(const char* area, const char* file, uint64_t size) {
    char path[UT_IPC_PATH_SIZE];
    return truncate_at(path, ut_shm_named_path(path, sizeof path, area, file), size);
}

void* ut_shm_map_keyed(const char* area, uint32_t key, int64_t offset, size_t size, void* address) {
    char path[UT_IPC_PATH_SIZE];
    return map_at(path, ut_shm_keyed_path(path, sizeof path, area, key), offset, size, address);
}

void* ut_shm_map_named(const char* area, const char* file, int64_t offset, size_t size, void* address) {
    char path[UT_IPC_PATH_SIZE];
    return map_at(path, ut_shm_named_path(path, sizeof path, area, file), offset, size, address);
}

int ut_shm_unmap(void* address, size_t size) { return ut_munmap(address, size) == 0 ? 1 : 0; }

void ut_shm_list_init() {
    if (g_list_users++ == 0) g_list = new c_utils_link();
}

void ut_shm_list_fini() {
    // A surplus call does nothing, so the user count cannot go below zero.
    if (g_list_users == 0) return;
    if (--g_list_users > 0) return;
    // Records still listed are forgotten; their mappings stay in place.
    while (g_list->next != g_list) delete static_cast<c_unix_shmat_ref*>(g_list->next);
    delete g_list;
    g_list = nullptr;
}

void* AttachToSharedMem(int32_t owner, const char* area, uint32_t key, const char* file, int64_t offset,
                        size_t size, int counted) {
    if (g_list != nullptr) {
        for (c_utils_link* l = g_list->next; l != g_list; l = l->next) {
            c_unix_shmat_ref* r = static_cast<c_unix_shmat_ref*>(l);
            if (r->owner == owner && r->key == key && r->offset == offset && same_name(r->area, area) &&
                same_name(r->file, file)) {
                // An uncounted record stays at -1 however often it is attached.
                if (r->count >= 0) ++r->count;
                return r->address;
            }
        }
    }
    // Cleared so that the line printed on failure does not show an error left from earlier.
    errno = 0;
    void* address = nullptr;
    // Without a list the mapping could not be recorded or found again for detaching, so none is
    // made.
    if (g_list == nullptr) errno = EINVAL;
    else if (key != 0) address = ut_shm_map_keyed(area, key, offset, size, nullptr);
    else address = ut_shm_map_named(area, file, offset, size, nullptr);
    if (address == nullptr) {
        int err = errno;
        fprintf(stderr, "[unixshm] AttachToSharedMem p=%d e=%s id=%d n=%s o=%ld s=%ld d=%d errno=%d FAILED\n",
                (int)owner, area != nullptr ? area : "<NULL>", (int)key, file != nullptr ? file : "<NULL>",
                (long)offset, (long)size, counted, err);
        errno = err;
        return nullptr;
    }
    c_unix_shmat_ref* r = new c_unix_shmat_ref();
    r->owner = owner;
    ut_str_copy(r->area, sizeof r->area, area != nullptr ? area : "", nullptr, nullptr);
    r->key = key;
    ut_str_copy(r->file, sizeof r->file, file != nullptr ? file : "", nullptr, nullptr);
    r->offset = offset;
    r->size = size;
    r->address = address;
    // Only exactly 1 asks for counting; any other value makes the mapping permanent as far as
    // detaching goes.
    r->count = counted == 1 ? 1 : -1;
    r->linkBefore(g_list);
    return address;
}

int DetachFromSharedMem(void* address) {
    c_unix_shmat_ref* r = find_address(address);
    if (r == nullptr) {
        fprintf(stderr, "[unixshm] DetachFromSharedMem mem=%p FAILED to find\n", address);
        return 0;
    }
    // A count of 2 drops to 1 and returns below; 1 drops to 0 and goes on to unmap; -1 is left
    // alone and also returns 1.
    if (r->count > 0) --r->count;
    if (r->count != 0) return 1;
    // The record goes even if unmapping then fails, so a second detach of that address reports it
    // as unknown.
    r->unlink();
    int ok = ut_shm_unmap(r->address, r->size);
    delete r;
    if (!ok) fprintf(stderr, "[unixshm] DetachFromSharedMem mem=%p FAILED detach\n", address);
    return ok;
}

// The value is a starting point: after setting 0, the next key handed out is 1.
void ut_shm_set_next_key(uint32_t key) { g_next_key = key; }
uint32_t ut_shm_next_key() { return g_next_key; }

int32_t ut_shm_attach_count(const void* address) {
    c_unix_shmat_ref* r = find_address(address);
    // -2 keeps "no record" apart from the -1 of an uncounted mapping.
    return r != nullptr ? r->count : -2;
}

// Shared-memory files and attachments. Shared memory between a client and a
// server on one machine is ordinary files in the "/shmem" directory of an IPC
// area (ut_ipc_area.h), mapped shared into both processes: "shm_%08x" for a
// keyed file, "_" and the name for a named one. The attachment list maps each
// {owner, area, key or name, offset} once per process and unmaps it when its
// last counted user lets go. The stream layer's segments and buffer heaps
// are its users.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_base.h"

// Key 0 means "named"; this one is the area's "/sems" file and is never
// handed out.
constexpr uint32_t UT_SHM_SEMS_KEY = 0xFFFFFFF;
// Names of named files and the area names kept in attachment records.
constexpr size_t UT_SHM_NAME_MAX = 31;

// ---- Files ------------------------------------------------------------------
// Created exclusively with mode 0777 under the temporary umask and sized;
// never opened through a symbolic link. A named file's name has 1 to 31
// characters and no "/".

// The next free key's file, created with the size: its key; 0 after 100
// keys were tried.
[[nodiscard]] uint32_t ut_shm_create_keyed(const char* area, size_t size);
[[nodiscard]] int ut_shm_create_key(const char* area, size_t size, uint32_t key);
[[nodiscard]] int ut_shm_create_named(const char* area, size_t size, const char* file);
// Unlink the file while the remove flag is set; 1 without doing anything
// while it is clear (the default).
int ut_shm_remove_keyed(const char* area, uint32_t key);
int ut_shm_remove_named(const char* area, const char* file);
void ut_shm_set_remove_files(int flag);
int ut_shm_remove_files_enabled();
// The file's size; 0 (and a size of 0) when it is missing.
[[nodiscard]] int ut_shm_size_keyed(const char* area, uint32_t key, uint64_t* size);
[[nodiscard]] int ut_shm_size_named(const char* area, const char* file, uint64_t* size);
[[nodiscard]] int ut_shm_truncate_keyed(const char* area, uint32_t key, uint64_t size);
[[nodiscard]] int ut_shm_truncate_named(const char* area, const char* file, uint64_t size);
// Maps size bytes at offset, read and write, shared (address as a hint).
// NULL with errno when the file cannot be opened or mapped, and (EINVAL)
// when the range reaches past the end of the file: touching such a mapping
// would kill the process with SIGBUS.
[[nodiscard]] void* ut_shm_map_keyed(const char* area, uint32_t key, int64_t offset, size_t size, void* address);
[[nodiscard]] void* ut_shm_map_named(const char* area, const char* file, int64_t offset, size_t size,
                                     void* address);
int ut_shm_unmap(void* address, size_t size);
// The file's path; 0 with an empty buffer when it does not fit or the names
// are refused.
[[nodiscard]] int ut_shm_keyed_path(char* buffer, size_t size, const char* area, uint32_t key);
[[nodiscard]] int ut_shm_named_path(char* buffer, size_t size, const char* area, const char* file);

// ---- Attachments ------------------------------------------------------------

// One mapping of the process, linked into the attachment list.
class c_unix_shmat_ref : public c_utils_link {
public:
    int32_t owner = 0;  // the process the memory belongs to; compared only
    char area[UT_SHM_NAME_MAX + 1] = {};
    uint32_t key = 0;  // 0 for a named file
    char file[UT_SHM_NAME_MAX + 1] = {};
    int64_t offset = 0;
    size_t size = 0;
    void* address = nullptr;
    int32_t count = 0;  // users; -1: not counted, never unmapped by detaching
};

// Counted: the first init makes the list, the matching last fini drops it
// (mappings still recorded then stay mapped). Attach and detach are used in
// between; outside, they fail.
void ut_shm_list_init();
void ut_shm_list_fini();

// The mapping of {owner, area, key, file, offset}: an existing one (one more
// user when counted) or a new one. NULL, with a line on standard error, when
// it cannot be mapped.
[[nodiscard]] void* AttachToSharedMem(int32_t owner, const char* area, uint32_t key, const char* file,
                                      int64_t offset, size_t size, int counted);
// One user less; the last one of a counted mapping unmaps it. 1 on success,
// 0 (with a line on standard error) for an unknown address or a failed unmap.
int DetachFromSharedMem(void* address);

// ---- Test seams ----------------------------------------------------------------

void ut_shm_set_next_key(uint32_t key);
uint32_t ut_shm_next_key();
// The recorded user count of the mapping at address; -2 when none.
int32_t ut_shm_attach_count(const void* address);

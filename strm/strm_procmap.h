// The process map: for every peer process that shares packets with this
// client through shared memory, one counted entry that keeps the parts of the
// peer's shared heap files attached here, so that each part is mapped once
// however many packet references point into it. The shared-memory transport
// uses the map kept with the buffer heap of the default free list
// (strm_buffer.h); the mappings go through the attachment list of ut_shm.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_dict.h"

// A peer's identity: its process id and the key of its port.
class c_strm_prockey : public c_utils_key {
public:
    int32_t pid = 0;
    uint32_t port_key = 0;
    c_strm_prockey() = default;
    c_strm_prockey(int32_t p, uint32_t k) : pid(p), port_key(k) {}
    uint16_t hash() const override;
};

// One attached part of a peer's shared heap file.
class c_strm_shmem_ref : public c_utils_link {
public:
    uint32_t file_key = 0;
    int64_t file_offset = 0;
    void* address = nullptr;
};

class c_strm_procmap;

// One peer process: counted by the connections that use it.
class c_strm_procref : public c_utils_link {
public:
    c_strm_prockey key;
    c_strm_procmap* map = nullptr;
    int32_t count = 0;
    c_utils_link attachments;  // of c_strm_shmem_ref, owned

    // Detaches and deletes every attachment; the caller has taken the entry
    // out of its map.
    ~c_strm_procref() override;
};

class c_strm_procmap : public c_utils_dict_base {
public:
    c_strm_procmap() : c_utils_dict_base(16) {}
    // Every entry is deleted as by its last release.
    ~c_strm_procmap() override;
    int compareKeys(const c_utils_key* stored, const c_utils_key* probe) const override;
};

class c_strm_procmap_iter : public c_utils_dict_iter_base {
public:
    explicit c_strm_procmap_iter(const c_strm_procmap* map) : c_utils_dict_iter_base(map) {}
    c_strm_procref* entry() const { return reinterpret_cast<c_strm_procref*>(value()); }
};

// The entry for {pid, port key}, made when missing, with one more user. NULL
// when memory is exhausted.
[[nodiscard]] c_strm_procref* strm_procmap_get(c_strm_procmap* map, int32_t pid, uint32_t port_key);
// One user less; the last one detaches everything and deletes the entry.
void strm_procmap_release(c_strm_procref* entry);
// The part {file key, offset} of the peer's keyed shared-memory file in the
// area, attached once: the address, or NULL when it cannot be mapped.
[[nodiscard]] void* strm_procref_attach(c_strm_procref* entry, const char* area, uint32_t file_key,
                                        int64_t file_offset, size_t size);
// Whether the peer process still exists.
int strm_procref_alive(const c_strm_procref* entry);

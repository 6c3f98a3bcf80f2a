// The process map of shared-memory peers; see strm_procmap.h.
#include "strm/strm_procmap.h"

#include <new>

#include "utils/ut_alloc.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "utils/unix/ipc/ut_shm.h"

// Folds the upper half of the mixed pid and port key into the lower, then the second byte into the
// first, and keeps four bits, giving 0 to 15 for the map's 16 slots: pid 0x1234 with port key 0
// gives 2 ^ 4 = 6.
uint16_t c_strm_prockey::hash() const {
    uint32_t x = (uint32_t)pid ^ port_key;
    x ^= x >> 16;
    return (uint16_t)((((x & 0xFFFF) >> 8) ^ x) & 15);
}

// The loop rereads the list head each time, so it relies on delete taking the reference off the
// list.
c_strm_procref::~c_strm_procref() {
    while (attachments.next != &attachments) {
        c_strm_shmem_ref* a = static_cast<c_strm_shmem_ref*>(attachments.next);
        DetachFromSharedMem(a->address);
        delete a;
    }
}

int c_strm_procmap::compareKeys(const c_utils_key* stored, const c_utils_key* probe) const {
    const auto* a = static_cast<const c_strm_prockey*>(stored);
    const auto* b = static_cast<const c_strm_prockey*>(probe);
    return a->pid == b->pid && a->port_key == b->port_key;
}

c_strm_procmap::~c_strm_procmap() {
    // Collect first: an entry must not be removed while the iterator stands
    // on it.
    c_utils_link doomed;
    c_strm_procmap_iter it(this);
    for (it.first(); !it.atEnd(); it.next()) {
        c_strm_procref* e = it.entry();
        // Only the entry's own link moves here; the dictionary still holds it, so the iterator can
        // step on.
        e->unlink();
        e->linkBefore(&doomed);
    }
    // Goes before the deletes because the keys were inserted by address and lie inside the
    // entries. Use counts are not consulted: pointers still held by users die here.
    removeAll();
    while (doomed.next != &doomed) delete static_cast<c_strm_procref*>(doomed.next);
}

c_strm_procref* strm_procmap_get(c_strm_procmap* map, int32_t pid, uint32_t port_key) {
    c_strm_prockey probe(pid, port_key);
    auto* e = reinterpret_cast<c_strm_procref*>(map->find(&probe));
    if (e == nullptr) {
        void* block = ut_try_alloc(sizeof(c_strm_procref));
        if (block == nullptr) return nullptr;
        e = new (block) c_strm_procref();
        e->key = probe;
        e->map = map;
        if (!map->insert(&e->key, reinterpret_cast<uintptr_t>(e))) {
            delete e;
            return nullptr;
        }
    }
    // A new entry starts at 0 and so leaves with 1; each get needs one matching release.
    ++e->count;
    return e;
}

void strm_procmap_release(c_strm_procref* e) {
    if (e == nullptr || --e->count > 0) return;
    if (e->map != nullptr) e->map->remove(&e->key);
    delete e;
}

// File key and offset alone identify a part: a repeated request returns the first mapping,
// whatever area or size it names.
void* strm_procref_attach(c_strm_procref* e, const char* area, uint32_t file_key, int64_t file_offset,
                          size_t size) {
    for (c_utils_link* l = e->attachments.next; l != &e->attachments; l = l->next) {
        auto* a = static_cast<c_strm_shmem_ref*>(l);
        if (a->file_key == file_key && a->file_offset == file_offset) return a->address;
    }
    void* address = AttachToSharedMem(e->key.pid, area, file_key, nullptr, file_offset, size, 1);
    if (address == nullptr) return nullptr;
    void* block = ut_try_alloc(sizeof(c_strm_shmem_ref));
    if (block == nullptr) {
        // Without a record the destructor could never find this mapping, so it is undone here.
        DetachFromSharedMem(address);
        return nullptr;
    }
    auto* a = new (block) c_strm_shmem_ref();
    a->file_key = file_key;
    a->file_offset = file_offset;
    a->address = address;
    a->linkBefore(&e->attachments);
    return address;
}

int strm_procref_alive(const c_strm_procref* e) { return ut_process_alive(e->key.pid); }

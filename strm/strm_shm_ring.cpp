// The shared records of the shared-memory transport and the checks on what
// the peer left in them: the queue block's rings and their operations, the
// buffer references of ring entries and the packet records they point to,
// the connect message, and the slot table of a bit-signal block. The port and
// connection that use them are in strm_shm.cpp; see strm_shm.h.
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "strm/strm_shm.h"
#include "utils/ut_reader.h"

// ---- Queue blocks ---------------------------------------------------------------------------

size_t strm_shm_queue_size(uint8_t layout) {
    if (layout == 0) return sizeof(a_shm_queue0);
    if (layout == 1) return sizeof(a_shm_queue1);
    return 0;
}

volatile uint32_t* strm_shm_closed_word(void* queue) { return static_cast<volatile uint32_t*>(queue); }

int strm_shm_ring_of(void* queue, uint8_t layout, int which, a_shm_ring* out) {
    *out = a_shm_ring();
    if (queue == nullptr || (which != 1 && which != 2)) return 0;
    if (layout == 0) {
        auto* q = static_cast<a_shm_queue0*>(queue);
        a_shm_ring0* r = which == 1 ? &q->ring1 : &q->ring2;
        *out = {&r->count, &r->read, &r->write, r->entries};
        return 1;
    }
    if (layout == 1) {
        auto* q = static_cast<a_shm_queue1*>(queue);
        a_shm_ring1* r = which == 1 ? &q->ring1 : &q->ring2;
        *out = {&r->count, &r->read, &r->write, r->entries};
        return 1;
    }
    return 0;
}

void strm_shm_queue_init(void* queue, uint8_t layout) {
    memset(queue, 0, strm_shm_queue_size(layout));
    for (int which = 1; which <= 2; ++which) {
        a_shm_ring r;
        if (strm_shm_ring_of(queue, layout, which, &r)) *r.count = STRM_SHM_RING_ENTRIES;
    }
}

// ---- Rings ------------------------------------------------------------------------------------

void strm_shm_fence() { std::atomic_thread_fence(std::memory_order_seq_cst); }

namespace {

uint32_t load(volatile uint32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
void store(volatile uint32_t* word, uint32_t value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

uint32_t next_index(uint32_t i) { return i + 1 == STRM_SHM_RING_ENTRIES ? 0 : i + 1; }

// Both indices, read once each, and the count: a ring that another process
// left with any of them outside the ring is damaged. Our own n is used, never
// the shared one.
bool indices(const a_shm_ring* ring, uint32_t* read, uint32_t* write) {
    if (ring == nullptr || ring->count == nullptr) return false;
    if (load(ring->count) != STRM_SHM_RING_ENTRIES) return false;
    *read = load(ring->read);
    *write = load(ring->write);
    return *read < STRM_SHM_RING_ENTRIES && *write < STRM_SHM_RING_ENTRIES;
}

}  // namespace

int strm_shm_ring_put(const a_shm_ring* ring, const a_shm_ring_entry* entry) {
    uint32_t read = 0, write = 0;
    if (!indices(ring, &read, &write)) return STRM_RING_DAMAGED;
    const uint32_t next = next_index(write);
    if (next == read) return STRM_RING_FULL;
    strm_shm_fence();
    memcpy(&ring->entries[write], entry, sizeof *entry);
    strm_shm_fence();
    store(ring->write, next);
    strm_shm_fence();
    return load(ring->read) == write ? STRM_RING_WAKE_READER : STRM_RING_OK;
}

int strm_shm_ring_get(const a_shm_ring* ring, a_shm_ring_entry* entry) {
    uint32_t read = 0, write = 0;
    if (!indices(ring, &read, &write)) return STRM_RING_DAMAGED;
    if (read == write) return STRM_RING_EMPTY;
    strm_shm_fence();
    memcpy(entry, &ring->entries[read], sizeof *entry);
    strm_shm_fence();
    store(ring->read, next_index(read));
    strm_shm_fence();
    return next_index(write) == read ? STRM_RING_WAKE_WRITER : STRM_RING_OK;
}

int strm_shm_ring_full(const a_shm_ring* ring) {
    uint32_t read = 0, write = 0;
    if (!indices(ring, &read, &write)) return STRM_RING_DAMAGED;
    return next_index(write) == read ? STRM_RING_FULL : STRM_RING_OK;
}

// ---- Buffer references ------------------------------------------------------------------------

int strm_shm_check_ref(const a_shm_buffer_ref* ref) {
    const size_t n = strnlen(ref->area, sizeof ref->area);
    if (n == 0 || n == sizeof ref->area) return 0;
    if (memchr(ref->area, '/', n) != nullptr || strcmp(ref->area, ".") == 0 || strcmp(ref->area, "..") == 0)
        return 0;
    const uint32_t page = (uint32_t)getpagesize();
    if (ref->block_offset % page != 0) return 0;
    if (ref->block_size == 0 || ref->block_size > STRM_SHM_BLOCK_MAX) return 0;
    // The record header inside the block, without overflow.
    if (ref->record_offset > ref->block_size || ref->block_size - ref->record_offset < STRM_SHM_RECORD_HEADER)
        return 0;
    return 1;
}

int strm_shm_check_record(const uint8_t* block, const a_shm_buffer_ref* ref, const uint8_t** packet,
                          uint16_t* length) {
    *packet = nullptr;
    *length = 0;
    if (block == nullptr || !strm_shm_check_ref(ref)) return 0;
    // The peer may rewrite the record while we look: each field is read once,
    // and only those copies are checked and used.
    uint8_t header[STRM_SHM_RECORD_HEADER];
    const volatile uint8_t* record = block + ref->record_offset;
    for (size_t i = 0; i < sizeof header; ++i) header[i] = record[i];
    uint16_t n = 0, offset = 0;
    memcpy(&n, header, 2);
    memcpy(&offset, header + 2, 2);
    const size_t room = (size_t)ref->block_size - ref->record_offset - STRM_SHM_RECORD_HEADER;
    if ((size_t)offset > room || (size_t)n > room - offset) return 0;
    *packet = block + ref->record_offset + STRM_SHM_RECORD_HEADER + offset;
    *length = n;
    return 1;
}

// ---- The connect message ------------------------------------------------------------------------

void strm_shm_write_connect(const a_shm_connect_msg* msg, uint8_t out[STRM_SHM_CONNECT_SIZE]) {
    memset(out, 0, STRM_SHM_CONNECT_SIZE);
    ut_writer w(out, STRM_SHM_CONNECT_SIZE);
    uint8_t desc[STRM_SEGMENT_RECORD_SIZE];
    bool ok = w.u16le(msg->size) && w.u16le(msg->slot) && w.u32le((uint32_t)msg->sem.set_id) &&
              w.u32le((uint32_t)msg->sem.index) && w.u32le(msg->reserved1) && w.u32le(msg->reserved2);
    strm_segment_write(&msg->signals, desc);
    ok = ok && w.bytes(desc, sizeof desc) && w.u32le((uint32_t)msg->pid) && w.u32le(msg->port_key);
    strm_segment_write(&msg->queue, desc);
    ok = ok && w.bytes(desc, sizeof desc);
    (void)ok;  // the sizes are fixed: the writer always has room
}

int strm_shm_read_connect_reply(const uint8_t* bytes, size_t length, a_shm_connect_msg* msg) {
    *msg = a_shm_connect_msg();
    ut_reader in(bytes, bytes != nullptr ? length : 0);
    uint32_t set_id = 0, index = 0, pid = 0;
    const uint8_t* signals = nullptr;
    const uint8_t* queue = nullptr;
    a_shm_connect_msg m;
    if (!in.u16le(&m.size) || !in.u16le(&m.slot) || !in.u32le(&set_id) || !in.u32le(&index) ||
        !in.u32le(&m.reserved1) || !in.u32le(&m.reserved2) || !in.bytes(STRM_SEGMENT_RECORD_SIZE, &signals) ||
        !in.u32le(&pid) || !in.u32le(&m.port_key) || !in.bytes(STRM_SEGMENT_RECORD_SIZE, &queue))
        return 0;
    m.sem.set_id = (int32_t)set_id;
    m.sem.index = (int32_t)index;
    m.pid = (int32_t)pid;
    // The slot indexes the server's signal words; the semaphore index a set
    // of the server's (semop checks it, but a negative one is plainly bad).
    if (m.sem.set_id <= 0 || m.sem.index < 0 || m.slot >= STRM_SHM_SLOTS || m.pid <= 0) return 0;
    if (!strm_segment_read(signals, &m.signals) || m.signals.pid == 0) return 0;
    if (m.signals.key == 0 && m.signals.name[0] == '\0') return 0;
    // The queue-block descriptor is the client's own: the reply's is not used.
    *msg = m;
    return 1;
}

// ---- Slot tables ----------------------------------------------------------------------------------

void a_shm_slot_table::init() {
    for (uint16_t i = 0; i < STRM_SHM_SLOTS; ++i) {
        in_use[i] = 0;
        prev[i] = STRM_SHM_NO_SLOT;
        next[i] = i + 1 < STRM_SHM_SLOTS ? (uint16_t)(i + 1) : STRM_SHM_NO_SLOT;
    }
    free_head = 0;
    used_count = 0;
    used_head = used_tail = STRM_SHM_NO_SLOT;
}

uint16_t a_shm_slot_table::take() {
    const uint16_t slot = free_head;
    if (slot == STRM_SHM_NO_SLOT) return slot;
    free_head = next[slot];
    in_use[slot] = 1;
    prev[slot] = used_tail;
    next[slot] = STRM_SHM_NO_SLOT;
    if (used_tail != STRM_SHM_NO_SLOT) next[used_tail] = slot;
    else used_head = slot;
    used_tail = slot;
    ++used_count;
    return slot;
}

int a_shm_slot_table::give(uint16_t slot) {
    if (slot >= STRM_SHM_SLOTS || !in_use[slot]) return 0;
    if (prev[slot] != STRM_SHM_NO_SLOT) next[prev[slot]] = next[slot];
    else used_head = next[slot];
    if (next[slot] != STRM_SHM_NO_SLOT) prev[next[slot]] = prev[slot];
    else used_tail = prev[slot];
    in_use[slot] = 0;
    prev[slot] = STRM_SHM_NO_SLOT;
    next[slot] = free_head;
    free_head = slot;
    --used_count;
    return 1;
}

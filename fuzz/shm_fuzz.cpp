// The shared-memory transport's checks on what another process left for it:
// the server's connect reply (and, on the stand-in server's side, its own
// reader of a client's connect message), the rings of a queue block whose words and
// entries the input sets, and a ring entry's buffer reference with the packet
// record it points to. Every block is allocated exactly as large as the
// layout or the reference says, so a read or write outside it is caught.
// Input: a control byte (bit 0 the queue layout), 176 bytes of connect
// reply, a queue-block image, then operations on its rings (one byte each:
// bit 0 the ring, bit 1 put or get); the last 56 bytes are also a ring entry
// whose reference is resolved against a block filled from the input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "outside/engine/engine_shm_wire.h"
#include "strm/strm_shm.h"

#include "fuzz/fuzz_entry.h"

namespace shm_fuzz {

namespace {

void connect_reply(const uint8_t* data, size_t size) {
    a_shm_connect_msg msg;
    if (!strm_shm_read_connect_reply(data, size, &msg)) {
        if (msg.pid != 0 || msg.sem.set_id != 0) abort();  // a refusal leaves nothing
        return;
    }
    if (size < STRM_SHM_CONNECT_SIZE || msg.slot >= STRM_SHM_SLOTS || msg.sem.set_id <= 0 || msg.pid <= 0) abort();
    if (strnlen(msg.signals.area, sizeof msg.signals.area) == sizeof msg.signals.area) abort();
    if (strnlen(msg.signals.name, sizeof msg.signals.name) == sizeof msg.signals.name) abort();
}

void client_message(const uint8_t* data, size_t size) {
    a_eshm_connect m;
    char why[64];
    if (!eshm_read_connect(data, size, &m, why, sizeof why)) return;
    if (m.size != eshm::kConnect || m.slot >= eshm::kSlots || m.pid <= 0) abort();
    if (strnlen(m.queue.area, 32) == 32 || strnlen(m.signals.area, 32) == 32) abort();
}

void rings(uint8_t layout, const uint8_t* data, size_t size) {
    const size_t n = strm_shm_queue_size(layout);
    std::vector<uint8_t> block(n);
    const size_t image = size < n ? size : n;
    memcpy(block.data(), data, image);
    a_shm_ring r[2];
    if (!strm_shm_ring_of(block.data(), layout, 1, &r[0]) || !strm_shm_ring_of(block.data(), layout, 2, &r[1]))
        abort();
    a_shm_ring_entry e;
    memset(&e, 0x5A, sizeof e);
    for (size_t i = image; i < size; ++i) {
        const a_shm_ring& ring = r[data[i] & 1];
        const uint32_t count = *ring.count;
        const int result = (data[i] & 2) ? strm_shm_ring_put(&ring, &e) : strm_shm_ring_get(&ring, &e);
        if (result == STRM_RING_DAMAGED) continue;
        // A ring that was usable stays usable: its indices stay inside it.
        if (count != STRM_SHM_RING_ENTRIES || *ring.read >= STRM_SHM_RING_ENTRIES ||
            *ring.write >= STRM_SHM_RING_ENTRIES)
            abort();
        (void)strm_shm_ring_full(&ring);
    }
}

void reference(const uint8_t* data, size_t size) {
    if (size < sizeof(a_shm_ring_entry)) return;
    a_shm_ring_entry e;
    memcpy(&e, data + size - sizeof e, sizeof e);
    if (!strm_shm_check_ref(&e.ref)) return;
    // Small blocks only: the block is real memory of exactly that size.
    if (e.ref.block_size > (256u << 10)) return;
    std::vector<uint8_t> block(e.ref.block_size);
    for (size_t i = 0; i < block.size(); ++i) block[i] = data[i % size];
    const uint8_t* packet = nullptr;
    uint16_t length = 0;
    if (!strm_shm_check_record(block.data(), &e.ref, &packet, &length)) return;
    if (packet < block.data() || packet + length > block.data() + block.size()) abort();
    volatile uint8_t sum = 0;
    for (uint16_t i = 0; i < length; ++i) sum = (uint8_t)(sum + packet[i]);
}

}  // namespace

ZRV_FUZZ_ENTRY(shm)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    ++data;
    --size;
    const size_t reply = size < STRM_SHM_CONNECT_SIZE_L1 ? size : STRM_SHM_CONNECT_SIZE_L1;
    connect_reply(data, reply);
    client_message(data, reply);
    rings(control & 1, data + reply, size - reply);
    reference(data, size);
    return 0;
}

}  // namespace shm_fuzz

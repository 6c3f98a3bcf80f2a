// The shared records of the shared-memory transport, without a peer: the
// rings of both queue layouts (wrapping, full and empty, the wake-up codes,
// indices and counts that another process damaged), the checks on buffer
// references and packet records, the server's connect reply, and the slot
// tables of bit-signal blocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <vector>

#include "strm/strm_shm.h"

namespace {

// Checks the shared-memory records in ordinary local memory, so a test can plant any value another
// process might leave and compare the bytes afterwards. Queue holds both rings of one layout, and
// entry_of makes numbered entries, zeroed first so that memcmp can compare them whole; number 7
// gives "area7", block size 14 and sender 21. The ring tests fill, wrap and damage such queues.
// The later tests alter a good buffer reference, record or connect reply one point at a time and
// check the verdict, and the last one follows the slot table's lists.
a_shm_ring_entry entry_of(uint32_t n) {
    a_shm_ring_entry e;
    memset(&e, 0, sizeof e);
    snprintf(e.ref.area, sizeof e.ref.area, "area%u", n);
    e.ref.file_key = n;
    e.ref.block_size = n * 2;
    e.sender_pid = n * 3;
    return e;
}

// The ring handles hold pointers into bytes. A copied Queue therefore has handles that still refer
// to the original, and the tests use copies only as snapshots of bytes.
struct Queue {
    // Larger than both layouts (700 and 728 bytes), which leaves a tail where a write past the
    // block would show.
    alignas(8) uint8_t bytes[800];
    uint8_t layout;
    a_shm_ring r1, r2;
    explicit Queue(uint8_t l) : layout(l) {
        // The filler makes anything the initialization skips or oversteps visible, as a zeroed
        // block would not.
        memset(bytes, 0xEE, sizeof bytes);
        strm_shm_queue_init(bytes, layout);
        EXPECT_TRUE(strm_shm_ring_of(bytes, layout, 1, &r1));
        EXPECT_TRUE(strm_shm_ring_of(bytes, layout, 2, &r2));
    }
    uint32_t word(size_t offset) const {
        uint32_t v;
        memcpy(&v, bytes + offset, 4);
        return v;
    }
};

}  // namespace

TEST(ShmRing, LayoutsPlaceTheWordsWhereThePeerLooks) {
    // The read, write and entries offsets count from the start of a ring. Layout 0 has ring 1 at 4
    // and ring 2 at 352, layout 1 has them at 8 and 368. Both leave 336 bytes for entries: 352 - 4
    // - 12 and 368 - 8 - 24. The second ring is as long as the first, so the sizes are 352 + 348 =
    // 700 and 368 + 360 = 728.
    struct Case {
        uint8_t layout;
        size_t size, ring2, read, write, entries;
    } cases[] = {{0, 700, 352, 4, 8, 12}, {1, 728, 368, 8, 16, 24}};
    for (const Case& c : cases) {
        Queue q(c.layout);
        EXPECT_EQ(strm_shm_queue_size(c.layout), c.size);
        // Everything past the block is untouched; the block's words are set.
        EXPECT_EQ(q.bytes[c.size], 0xEE);
        EXPECT_EQ(q.word(0), 0u);  // open
        const size_t ring1 = c.layout == 0 ? 4 : 8;
        for (size_t ring : {ring1, c.ring2}) {
            EXPECT_EQ(q.word(ring), STRM_SHM_RING_ENTRIES);
            EXPECT_EQ(q.word(ring + c.read), 0u);
            EXPECT_EQ(q.word(ring + c.write), 0u);
        }
        // An entry put into ring 2 lands at its entry offset; the write index
        // moves.
        const a_shm_ring_entry e = entry_of(7);
        // The ring was empty, so the put asks for the reader to be woken.
        EXPECT_EQ(strm_shm_ring_put(&q.r2, &e), STRM_RING_WAKE_READER);
        EXPECT_EQ(memcmp(q.bytes + c.ring2 + c.entries, &e, sizeof e), 0);
        EXPECT_EQ(q.word(c.ring2 + c.write), 1u);
        // Ring 1 must not move when ring 2 is used, as the two carry separate traffic.
        EXPECT_EQ(q.word(ring1 + c.write), 0u);
    }
    // Layouts other than 0 and 1 have size 0 and no rings, and ring numbers are 1 and 2 only.
    EXPECT_EQ(strm_shm_queue_size(2), 0u);
    a_shm_ring r;
    Queue q(0);
    EXPECT_FALSE(strm_shm_ring_of(q.bytes, 2, 1, &r));
    EXPECT_FALSE(strm_shm_ring_of(q.bytes, 0, 3, &r));
}

TEST(ShmRing, EntriesComeOutInOrderThroughManyWraps) {
    for (uint8_t layout : {0, 1}) {
        Queue q(layout);
        uint32_t put = 0, got = 0;
        // Uneven batches, so the indices meet the end of the ring at every
        // position.
        for (int round = 0; round < 200; ++round) {
            // Batches of 1, 2, 3 and 4 repeat, ten entries every four rounds, which makes 500
            // entries per layout.
            const int batch = 1 + round % 4;
            for (int i = 0; i < batch; ++i) {
                const a_shm_ring_entry e = entry_of(++put);
                const int r = strm_shm_ring_put(&q.r1, &e);
                // Only the put that ends the empty state asks for a wake-up; the reader already
                // has something to fetch when the others arrive.
                ASSERT_EQ(r, i == 0 ? STRM_RING_WAKE_READER : STRM_RING_OK) << round;
            }
            for (int i = 0; i < batch; ++i) {
                a_shm_ring_entry e;
                const int r = strm_shm_ring_get(&q.r1, &e);
                // A get from a full ring reports that the writer may continue. Whether a batch
                // fills the ring depends on the entry count, so both codes are accepted here.
                ASSERT_TRUE(r == STRM_RING_OK || r == STRM_RING_WAKE_WRITER);
                const a_shm_ring_entry want = entry_of(++got);
                ASSERT_EQ(memcmp(&e, &want, sizeof e), 0) << got;
            }
            a_shm_ring_entry e;
            // Each round must end empty, or the first put of the next one would not return the
            // wake-up code expected above.
            ASSERT_EQ(strm_shm_ring_get(&q.r1, &e), STRM_RING_EMPTY);
        }
        EXPECT_EQ(put, got);
    }
}

TEST(ShmRing, AFullRingTakesNothingAndItsReaderWakesTheWriter) {
    Queue q(1);
    const a_shm_ring_entry e = entry_of(1);
    // One entry always stays free: n - 1 entries fit.
    for (uint32_t i = 0; i + 1 < STRM_SHM_RING_ENTRIES; ++i) ASSERT_NE(strm_shm_ring_put(&q.r2, &e), STRM_RING_FULL);
    // One more put would bring the write index round to the read index, and equal indices are how
    // an empty ring looks.
    EXPECT_EQ(strm_shm_ring_full(&q.r2), STRM_RING_FULL);
    const Queue before = q;
    EXPECT_EQ(strm_shm_ring_put(&q.r2, &e), STRM_RING_FULL);
    // A refused put must leave no trace, neither in the indices nor in the free entry.
    EXPECT_EQ(memcmp(before.bytes, q.bytes, sizeof q.bytes), 0);
    a_shm_ring_entry out;
    // This get ends the full state, so it carries the wake-up for the writer; the next get finds
    // room already there and returns plain OK.
    EXPECT_EQ(strm_shm_ring_get(&q.r2, &out), STRM_RING_WAKE_WRITER);
    EXPECT_EQ(strm_shm_ring_full(&q.r2), STRM_RING_OK);
    EXPECT_EQ(strm_shm_ring_get(&q.r2, &out), STRM_RING_OK);
}

// Counts and indices come from the other process: whatever it left there,
// no entry outside the ring is read or written.
TEST(ShmRing, DamagedCountsAndIndicesAreRefused) {
    struct Case {
        const char* what;
        std::function<void(a_shm_ring&)> damage;
    };
    // The bad counts lie on both sides of the real one. For the indices the count itself is the
    // smallest wrong value, since the last entry is n - 1, and the huge values would reach far
    // outside the block if used unchecked.
    const std::vector<Case> cases = {
        {"count 0", [](a_shm_ring& r) { *r.count = 0; }},
        {"count 6", [](a_shm_ring& r) { *r.count = 6; }},
        {"count huge", [](a_shm_ring& r) { *r.count = 0xFFFFFFFF; }},
        {"read at n", [](a_shm_ring& r) { *r.read = STRM_SHM_RING_ENTRIES; }},
        {"read huge", [](a_shm_ring& r) { *r.read = 0x80000000; }},
        {"write at n", [](a_shm_ring& r) { *r.write = STRM_SHM_RING_ENTRIES; }},
        {"write huge", [](a_shm_ring& r) { *r.write = 0xFFFFFFFF; }},
    };
    for (uint8_t layout : {0, 1}) {
        for (const Case& c : cases) {
            Queue q(layout);
            c.damage(q.r1);
            // Taken after the damage, so the comparison below shows only what the calls themselves
            // wrote.
            const Queue before = q;
            const a_shm_ring_entry e = entry_of(3);
            // Filled with a recognizable entry to prove that a refused get does not write to its
            // output.
            a_shm_ring_entry out = entry_of(9);
            EXPECT_EQ(strm_shm_ring_put(&q.r1, &e), STRM_RING_DAMAGED) << c.what;
            EXPECT_EQ(strm_shm_ring_get(&q.r1, &out), STRM_RING_DAMAGED) << c.what;
            EXPECT_EQ(strm_shm_ring_full(&q.r1), STRM_RING_DAMAGED) << c.what;
            EXPECT_EQ(memcmp(before.bytes, q.bytes, sizeof q.bytes), 0) << c.what;
            const a_shm_ring_entry untouched = entry_of(9);
            EXPECT_EQ(memcmp(&out, &untouched, sizeof out), 0) << c.what;
            // The other ring still works.
            EXPECT_EQ(strm_shm_ring_put(&q.r2, &e), STRM_RING_WAKE_READER) << c.what;
        }
    }
}

TEST(ShmRing, BufferReferencesAndRecordsStayInsideTheirBlock) {
    const uint32_t page = (uint32_t)getpagesize();
    // A reference that passes; each case changes one thing in a fresh copy, so a refusal can be
    // put down to that change.
    auto good = [&] {
        a_shm_buffer_ref r;
        memset(&r, 0, sizeof r);
        strcpy(r.area, "__QuolixCli__1_00000001");
        r.file_key = 5;
        r.block_offset = page;
        r.block_size = page;
        r.record_offset = 64;
        return r;
    };
    struct Case {
        const char* what;
        std::function<void(a_shm_buffer_ref&)> change;
        int ok;
    };
    // A record header takes 5 bytes. With a 4096-byte page, offset 4091 just fits (4091 + 5 =
    // 4096) and 4092 does not. Offset 0xFFFFFFFF plus 5 would wrap to 4 in 32 bits and look fine,
    // so the check must not be fooled by the overflow.
    const std::vector<Case> cases = {
        {"as made", [](a_shm_buffer_ref&) {}, 1},
        {"no reference", [](a_shm_buffer_ref& r) { r.area[0] = '\0'; }, 0},
        {"area fills its field", [](a_shm_buffer_ref& r) { memset(r.area, 'a', sizeof r.area); }, 0},
        {"area leaves the root", [](a_shm_buffer_ref& r) { strcpy(r.area, ".."); }, 0},
        {"area is the root", [](a_shm_buffer_ref& r) { strcpy(r.area, "."); }, 0},
        {"area with a slash", [](a_shm_buffer_ref& r) { strcpy(r.area, "a/b"); }, 0},
        {"block not on a page", [](a_shm_buffer_ref& r) { r.block_offset = 100; }, 0},
        {"empty block", [](a_shm_buffer_ref& r) { r.block_size = 0; }, 0},
        {"block too large", [](a_shm_buffer_ref& r) { r.block_size = STRM_SHM_BLOCK_MAX + 1; }, 0},
        {"largest block", [](a_shm_buffer_ref& r) { r.block_size = STRM_SHM_BLOCK_MAX; }, 1},
        {"record past the block", [&](a_shm_buffer_ref& r) { r.record_offset = page + 1; }, 0},
        {"record header cut", [&](a_shm_buffer_ref& r) { r.record_offset = page - 4; }, 0},
        {"record header at the end", [&](a_shm_buffer_ref& r) { r.record_offset = page - 5; }, 1},
        {"record offset wraps", [](a_shm_buffer_ref& r) { r.record_offset = 0xFFFFFFFF; }, 0},
    };
    for (const Case& c : cases) {
        a_shm_buffer_ref r = good();
        c.change(r);
        EXPECT_EQ(strm_shm_check_ref(&r), c.ok) << c.what;
    }

    // The record: length and header offset from the block.
    std::vector<uint8_t> block(page, 0);
    struct Record {
        const char* what;
        uint32_t at;
        uint16_t length, offset;
        int ok;
    };
    // A record fits when its position, the 5 header bytes, the header offset and the length
    // together stay within the block. For a 4096-byte page, 0 + 5 + 0 + 4091 ends exactly at the
    // end and 4092 is one too many. The case with both fields at 0xFFFF comes to 64 + 5 + 65535 +
    // 65535 = 131139.
    const Record records[] = {
        {"small", 64, 10, 0, 1},
        {"with a header offset", 64, 10, 20, 1},
        {"to the last byte", 0, (uint16_t)(page - 5), 0, 1},
        {"one byte past", 0, (uint16_t)(page - 4), 0, 0},
        {"offset past", 0, 0, (uint16_t)(page - 4), 0},
        {"both large", 64, 0xFFFF, 0xFFFF, 0},
        {"empty at the end", page - 5, 0, 0, 1},
    };
    for (const Record& rec : records) {
        a_shm_buffer_ref r = good();
        r.record_offset = rec.at;
        // The length comes first and the header offset two bytes later. They are copied bytewise
        // because a record may start at an odd position, such as page - 5.
        memcpy(&block[rec.at], &rec.length, 2);
        memcpy(&block[rec.at + 2], &rec.offset, 2);
        const uint8_t* packet = nullptr;
        uint16_t length = 0;
        EXPECT_EQ(strm_shm_check_record(block.data(), &r, &packet, &length), rec.ok) << rec.what;
        if (rec.ok) {
            // For the record at 64 with a header offset of 20, the packet starts at 64 + 5 + 20 =
            // 89.
            EXPECT_EQ(packet, block.data() + rec.at + 5 + rec.offset) << rec.what;
            EXPECT_EQ(length, rec.length) << rec.what;
        } else {
            // A refusal leaves the pointer null, so no address outside the block gets out.
            EXPECT_EQ(packet, nullptr) << rec.what;
        }
    }
}

TEST(ShmConnectMessage, TheServersReplyIsCheckedBeforeUse) {
    a_shm_connect_msg server;
    server.slot = 12;
    server.sem = {77, 1};
    server.signals.pid = 4242;
    strcpy(server.signals.area, "srv");
    server.signals.key = 9;
    server.pid = 4242;
    server.port_key = 0xABCD;
    uint8_t bytes[STRM_SHM_CONNECT_SIZE];
    strm_shm_write_connect(&server, bytes);
    // The fields at their offsets.
    uint32_t w;
    // The semaphore id sits at offset 4, the area name at 24 and the process id at 92; the cases
    // below patch the bytes at these places.
    memcpy(&w, bytes + 4, 4);
    EXPECT_EQ(w, 77u);
    memcpy(&w, bytes + 92, 4);
    EXPECT_EQ(w, 4242u);
    EXPECT_STREQ(reinterpret_cast<char*>(bytes + 24), "srv");

    struct Case {
        const char* what;
        std::function<void(uint8_t*)> change;
        size_t length;
        int ok;
    };
    auto put32 = [](uint8_t* at, uint32_t v) { memcpy(at, &v, 4); };
    // The slot is stored low byte first at offset 2, so bytes 0, 1 mean 256, one past the last
    // slot, and 255, 0 mean 255. The id 0x80000000 is negative when read as signed. Filling all 32
    // bytes of a text field leaves no room for its terminator. The good message sets the key at
    // offset 56, which is why clearing that alone is enough for a refusal.
    const std::vector<Case> cases = {
        {"as sent", [](uint8_t*) {}, STRM_SHM_CONNECT_SIZE, 1},
        {"short", [](uint8_t*) {}, STRM_SHM_CONNECT_SIZE - 1, 0},
        {"no semaphore", [&](uint8_t* b) { put32(b + 4, 0); }, STRM_SHM_CONNECT_SIZE, 0},
        {"negative semaphore", [&](uint8_t* b) { put32(b + 4, 0x80000000); }, STRM_SHM_CONNECT_SIZE, 0},
        {"slot past the block", [](uint8_t* b) { b[2] = 0; b[3] = 1; }, STRM_SHM_CONNECT_SIZE, 0},
        {"last slot", [](uint8_t* b) { b[2] = 255; b[3] = 0; }, STRM_SHM_CONNECT_SIZE, 1},
        {"no bit-signal block", [&](uint8_t* b) { put32(b + 20, 0); }, STRM_SHM_CONNECT_SIZE, 0},
        {"area fills its field", [](uint8_t* b) { memset(b + 24, 'x', 32); }, STRM_SHM_CONNECT_SIZE, 0},
        {"name fills its field", [](uint8_t* b) { memset(b + 60, 'x', 32); }, STRM_SHM_CONNECT_SIZE, 0},
        {"neither key nor name", [&](uint8_t* b) { put32(b + 56, 0); }, STRM_SHM_CONNECT_SIZE, 0},
        {"no process", [&](uint8_t* b) { put32(b + 92, 0); }, STRM_SHM_CONNECT_SIZE, 0},
    };
    for (const Case& c : cases) {
        uint8_t copy[STRM_SHM_CONNECT_SIZE];
        memcpy(copy, bytes, sizeof copy);
        c.change(copy);
        a_shm_connect_msg got;
        EXPECT_EQ(strm_shm_read_connect_reply(copy, c.length, &got), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(got.sem.set_id, 77) << c.what;
            EXPECT_EQ(got.pid, 4242) << c.what;
            EXPECT_EQ(got.port_key, 0xABCDu) << c.what;
            EXPECT_STREQ(got.signals.area, "srv") << c.what;
        } else {
            // The bytes may still hold 4242, yet a refused reply must not pass a process id on.
            EXPECT_EQ(got.pid, 0) << c.what;
        }
    }
}

TEST(ShmSlots, FreeSlotsAreTakenInOrderAndGivenBackOnce) {
    a_shm_slot_table t;
    t.init();
    for (uint16_t i = 0; i < STRM_SHM_SLOTS; ++i) ASSERT_EQ(t.take(), i);
    EXPECT_EQ(t.take(), STRM_SHM_NO_SLOT);
    EXPECT_EQ(t.used_count, STRM_SHM_SLOTS);
    // The used list keeps the order of taking, without the slots given back.
    EXPECT_EQ(t.give(7), 1);
    // A second give of the same slot is refused; otherwise the slot could be handed to two users
    // later.
    EXPECT_EQ(t.give(7), 0);
    EXPECT_EQ(t.give(0), 1);
    EXPECT_EQ(t.give(255), 1);
    // Numbers past the table are refused too; the valid ones end at 255.
    EXPECT_EQ(t.give(300), 0);
    std::vector<uint16_t> used;
    for (uint16_t s = t.used_head; s != STRM_SHM_NO_SLOT; s = t.next[s]) used.push_back(s);
    // 256 slots less the three given back.
    ASSERT_EQ(used.size(), 253u);
    EXPECT_EQ(used.front(), 1);
    // The list runs 1 to 6 and then 8, so index 6 shows that slot 7 was unlinked from the middle.
    EXPECT_EQ(used[6], 8);
    EXPECT_EQ(used.back(), 254);
    // Giving back 255 removed the tail, so the tail has to move back to 254.
    EXPECT_EQ(t.used_tail, 254);
    // The last one given back comes first.
    EXPECT_EQ(t.take(), 255);
    EXPECT_EQ(t.take(), 0);
    EXPECT_EQ(t.take(), 7);
    // The three slots came back in the reverse order of 7, 0, 255, and now the table is full
    // again.
    EXPECT_EQ(t.take(), STRM_SHM_NO_SLOT);
    // Retaken slots join the used list at its end, whatever their number.
    EXPECT_EQ(t.used_tail, 7);
}

// The stand-in server's shared-memory link against a hostile client made
// here from raw bytes: connect messages it must refuse, and ring entries,
// indices and packet records that must end the link (logged with the
// reason) without the server reading outside a block or stopping.
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "outside/engine/engine_shm_wire.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "utils/unix/ipc/ut_shm.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies through memcpy because the fields lie in raw byte buffers, where a cast pointer could
// break alignment or aliasing rules. The bytes are in the machine's own order.
void put32(uint8_t* at, uint32_t v) { memcpy(at, &v, 4); }
uint32_t get32(const uint8_t* at) {
    uint32_t v;
    memcpy(&v, at, 4);
    return v;
}

// A client of layout 1 written from the byte layouts: its own area with a
// queue block, a bit-signal block and a heap file.
struct RawClient {
    std::string area;
    // Keys the constructor gets for the three blocks. They travel to the server in the connect
    // message, or in a ring entry for the heap, and the server maps the blocks by them.
    uint32_t queue_key = 0, signals_key = 0, heap_key = 0;
    uint8_t* queue = nullptr;
    uint8_t* signals = nullptr;
    uint8_t* heap = nullptr;
    // Held from construction to destruction, so the area stays locked for as long as a link may
    // use it.
    int lock_fd = -1;
    // Both the size of the heap file and the block size a good entry states, so damage cases can
    // place an offset exactly at or just before the end.
    static constexpr size_t kHeap = 65536;

    // The area is named by process id, so two of these clients cannot exist at once in one process
    // under the same root. Checks are EXPECT because gtest's fatal ones return from the function,
    // which a constructor does not allow.
    RawClient() {
        area = "rawcli_" + std::to_string(getpid());
        EXPECT_TRUE(ut_ipc_create_area(area.c_str()));
        EXPECT_TRUE(ut_ipc_lock_area(area.c_str(), &lock_fd));
        queue_key = ut_shm_create_keyed(area.c_str(), 4096);
        signals_key = ut_shm_create_keyed(area.c_str(), 4096);
        heap_key = ut_shm_create_keyed(area.c_str(), kHeap);
        queue = static_cast<uint8_t*>(ut_shm_map_keyed(area.c_str(), queue_key, 0, 4096, nullptr));
        signals = static_cast<uint8_t*>(ut_shm_map_keyed(area.c_str(), signals_key, 0, 4096, nullptr));
        heap = static_cast<uint8_t*>(ut_shm_map_keyed(area.c_str(), heap_key, 0, kHeap, nullptr));
        memset(queue, 0, 4096);
        // Ring 1 starts at offset 8 with its count. The test of damaged entries later changes this
        // word and the indices behind it while the link is up.
        put32(queue + 8, 5);    // ring 1 count
        put32(queue + 368, 5);  // ring 2 count
        memset(signals, 0, 4096);
        // Bytes 2 and 3 hold the slot count, low byte first, so a 1 in byte 3 means 256 and the
        // last valid slot is 255.
        signals[0] = 1;
        signals[3] = 1;  // 256 slots
    }
    // The mappings and the lock go before the area itself, and the next client can then create an
    // area of the same name.
    ~RawClient() {
        ut_shm_unmap(queue, 4096);
        ut_shm_unmap(signals, 4096);
        ut_shm_unmap(heap, kHeap);
        if (lock_fd >= 0) close(lock_fd);
        ut_ipc_remove_area(area.c_str());
    }

    // The 176 bytes of a layout-1 connect.
    Bytes message() const {
        // Slot 4 lies well inside the 256 set up by the constructor, and the process ids are the
        // real ones, so this message is accepted until a case changes it.
        a_eshm_connect m;
        m.slot = 4;
        m.signals.pid = getpid();
        snprintf(m.signals.area, sizeof m.signals.area, "%s", area.c_str());
        m.signals.key = signals_key;
        m.pid = getpid();
        // The same number goes at offset 52 of the ring entries in the damaged-entries test.
        m.port_key = 77;
        // Copies process id and area, so the signals part must be complete first; the key alone
        // then differs.
        m.queue = m.signals;
        m.queue.key = queue_key;
        Bytes b(eshm::kConnectL1);
        eshm_write_connect(b.data(), m);
        // Layout 1 goes on past the kConnect bytes of layout 0 with this word; a case below cuts
        // the message back to kConnect to have it refused.
        put32(b.data() + eshm::kConnect, 32);
        return b;
    }
};

// A rendezvous: the reply's status, and its body.
uint32_t rendezvous(const std::string& root, const char* server, const Bytes& payload, uint32_t version,
                    uint32_t reply_length, Bytes* body) {
    const std::string path = root + "/" + server + "/lrm_socket";
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // 0xDEAD for no connection and 0xBEEF for a short reply header are none of the statuses the
    // tests expect, so either shows up as a plain mismatch.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return 0xDEAD;
    }
    // The request header is five words: zero, the sender's process id, payload size, room for the
    // reply, and version. The payload follows in the same write.
    Bytes out(20);
    put32(out.data(), 0);
    put32(out.data() + 4, (uint32_t)getpid());
    put32(out.data() + 8, (uint32_t)payload.size());
    put32(out.data() + 12, reply_length);
    put32(out.data() + 16, version);
    out.insert(out.end(), payload.begin(), payload.end());
    (void)!write(fd, out.data(), out.size());
    uint8_t header[16];
    size_t got = 0;
    // A stream socket may hand over the 16 bytes in pieces, so reading goes on until they are
    // complete or the server closes.
    while (got < sizeof header) {
        const ssize_t r = read(fd, header + got, sizeof header - got);
        if (r <= 0) break;
        got += (size_t)r;
    }
    uint32_t status = got == sizeof header ? get32(header) : 0xBEEF;
    // A refusal leaves the caller's body as it was. On success the length is the word at offset 8,
    // and bytes that fail to arrive stay zero in a body that began empty.
    if (status == 0) {
        body->resize(get32(header + 8));
        got = 0;
        while (got < body->size()) {
            const ssize_t r = read(fd, body->data() + got, body->size() - got);
            if (r <= 0) break;
            got += (size_t)r;
        }
    }
    close(fd);
    return status;
}

}  // namespace

TEST(EngineShm, ConnectMessagesItCannotServeAreRefused) {
    // The order of these locals matters: the server and client work under the root that QNTMP
    // names, and destruction runs backwards, so the client removes its area while the variable and
    // directory still exist.
    testing_util::TempDir root;
    testing_util::ScopedEnv qntmp("QNTMP", root.path().c_str());
    ut_tmp_forget_for_tests();
    wire::StandInServer server({"-n", "picky", "-x", "shmem"});
    ASSERT_TRUE(server.started());
    RawClient client;
    struct Case {
        const char* what;
        // Edits a fresh copy of the good message, so damage does not carry over to the next row.
        std::function<void(Bytes&)> change;
        uint32_t version;
        uint32_t status;
    };
    // The expected statuses fall into groups: 8 for a length or version that does not fit, 7 for a
    // bad field inside the message, 10 for a queue block that cannot be used. The slot row writes
    // 0 and 1 into bytes 2 and 3, which is 256, the first slot past the block.
    const std::vector<Case> cases = {
        {"as made", [](Bytes&) {}, 3, 0},
        {"layout 0 length for layout 1", [](Bytes& b) { b.resize(eshm::kConnect); }, 3, 8},
        {"unknown version", [](Bytes&) {}, 2, 8},
        {"size field", [](Bytes& b) { b[0] = 171; }, 3, 7},
        {"slot past the block", [](Bytes& b) { b[2] = 0; b[3] = 1; }, 3, 7},
        {"another process", [](Bytes& b) { put32(b.data() + 92, 1); }, 3, 7},
        {"area unterminated", [](Bytes& b) { memset(b.data() + 24, 'q', 32); }, 3, 7},
        {"area leaving the root", [](Bytes& b) { memset(b.data() + 104, 0, 32); memcpy(b.data() + 104, "..", 2); }, 3, 7},
        {"queue block not keyed", [](Bytes& b) { put32(b.data() + 136, 0); strcpy((char*)b.data() + 140, "x"); }, 3, 10},
        {"queue block missing", [](Bytes& b) { put32(b.data() + 136, 0x0BADBAD0); }, 3, 10},
    };
    for (const Case& c : cases) {
        Bytes msg = client.message();
        c.change(msg);
        Bytes body;
        const uint32_t length = c.version == 3 ? (uint32_t)msg.size() : (uint32_t)msg.size();
        EXPECT_EQ(rendezvous(root.path(), "picky", msg, c.version, length, &body), c.status) << c.what;
        // The accepted row's reply is checked for its size first, since the reads below use fixed
        // offsets into it.
        if (c.status == 0) {
            ASSERT_EQ(body.size(), eshm::kConnectL1);
            a_eshm_desc signals;
            ASSERT_TRUE(eshm_read_desc(body.data() + 20, &signals));
            EXPECT_STREQ(signals.area, "picky");
            EXPECT_EQ((pid_t)get32(body.data() + 92), server.pid());
            // The word at offset 4 is the semaphore id, which the next test hands to semctl
            // together with the index at offset 8.
            EXPECT_GT((int32_t)get32(body.data() + 4), 0);
            // The client goes: the server sees its queue closed.
            put32(client.queue, 1);
        }
    }
    // The accepted row is the first link, hence c1, and its end is logged as the peer's because
    // the client itself marked the queue closed.
    EXPECT_TRUE(server.wait_for_log("c1 closed by=peer"));
    EXPECT_TRUE(server.wait_for_log("shmem refused slot outside the block"));
    // A zero exit shows that the server went on through the refusals and still stopped in the
    // normal way.
    EXPECT_EQ(server.stop(), 0);
    ut_tmp_forget_for_tests();
}

// For each case a new client connects, puts one entry in ring 1, damages the entry, heap or ring,
// and wakes the server. The link must end with the stated reason while the same server goes on to
// serve the next case.
TEST(EngineShm, DamagedEntriesFromTheClientEndTheLink) {
    testing_util::TempDir root;
    testing_util::ScopedEnv qntmp("QNTMP", root.path().c_str());
    ut_tmp_forget_for_tests();
    wire::StandInServer server({"-n", "wary", "-x", "shmem"});
    ASSERT_TRUE(server.started());
    struct Case {
        const char* what;
        // Gets the entry before it is copied into the ring, and the client for cases that damage
        // the heap or the ring's own words.
        std::function<void(uint8_t* entry, RawClient& c)> damage;
        const char* reason;
    };
    // 65536 less 64 is 65472. A record there that claims 100 bytes would end at 65572, past the
    // block, though its start is inside.
    const uint32_t last = RawClient::kHeap - 64;
    // Neighbouring rows reach different checks: a size of 0xFFFFFFFF is refused as a bad block,
    // while 1 MiB passes that check and fails at mapping, as the file has 64 KiB. A read index of
    // 7 is outside a ring of 5.
    const std::vector<Case> cases = {
        {"area of someone else", [](uint8_t* e, RawClient&) { memset(e, 0, 32); strcpy((char*)e, "elsewhere"); },
         "reference outside the client"},
        {"area leaving the root", [](uint8_t* e, RawClient&) { memset(e, 0, 32); strcpy((char*)e, ".."); },
         "bad area in reference"},
        {"another sender", [](uint8_t* e, RawClient&) { put32(e + 48, 1); }, "entry from another process"},
        {"no key", [](uint8_t* e, RawClient&) { put32(e + 32, 0); }, "bad block in reference"},
        {"block off its page", [](uint8_t* e, RawClient&) { put32(e + 36, 12); }, "bad block in reference"},
        {"block too large", [](uint8_t* e, RawClient&) { put32(e + 40, 0xFFFFFFFF); }, "bad block in reference"},
        {"block past the file", [](uint8_t* e, RawClient&) { put32(e + 40, 1u << 20); }, "block cannot be mapped"},
        {"record past the block", [](uint8_t* e, RawClient&) { put32(e + 44, RawClient::kHeap); },
         "record outside the block"},
        {"length past the block",
         [&](uint8_t* e, RawClient& c) { put32(e + 44, last); c.heap[last] = 100; c.heap[last + 1] = 0; },
         "packet outside the block"},
        {"read index outside the ring", [](uint8_t*, RawClient& c) { put32(c.queue + 8 + 8, 7); }, "ring 1 damaged"},
        {"count changed", [](uint8_t*, RawClient& c) { put32(c.queue + 8, 0); }, "ring 1 damaged"},
    };
    // Counts accepted links, because the server's log names them c1, c2 and so on; a connect that
    // fails ends the test before the count could drift.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client;
        Bytes body;
        ASSERT_EQ(rendezvous(root.path(), "wary", client.message(), 3, eshm::kConnectL1, &body), 0u);
        ++n;
        // A good record at the heap's start, and the entry naming it.
        memset(client.heap, 0, 64);
        // The record is a five-byte head, with the length in front and the in-use mark at byte 4,
        // and then the packet.
        client.heap[0] = 8;  // length
        client.heap[4] = 1;  // in use
        const uint8_t packet[8] = {25, 0x20, 0, 8, 1, 2, 3, 4};
        memcpy(client.heap + 5, packet, sizeof packet);
        // Zeroed, so the area name copied without its terminator still ends, and the block offset
        // at 36 and record offset at 44 both point to the heap's start.
        uint8_t entry[eshm::kEntry] = {};
        memcpy(entry, client.area.c_str(), client.area.size());
        put32(entry + 32, client.heap_key);
        put32(entry + 40, RawClient::kHeap);
        put32(entry + 48, (uint32_t)getpid());
        put32(entry + 52, 77);
        // Comes after the entry is complete, so a case changes one thing in an otherwise good
        // entry. The ring writes below do not touch the count or read index that two cases alter.
        c.damage(entry, client);
        memcpy(client.queue + 8 + 24, entry, sizeof entry);  // ring 1 entry 0
        // Written after the entry, so that a server looking at the ring finds the entry in place
        // once the index says so.
        put32(client.queue + 8 + 16, 1);                      // write index
        // The wake-up: the server's slot, its posted word, its semaphore.
        a_eshm_desc signals;
        ASSERT_TRUE(eshm_read_desc(body.data() + 20, &signals));
        uint8_t* theirs = eshm_map(signals.area, signals.key, nullptr, 0, eshm::kSignalBlock);
        ASSERT_NE(theirs, nullptr);
        // The slot is the one the server gave in bytes 2 and 3 of its reply; its word lies 4 bytes
        // per slot after an 8-byte head, so slot 4 would be at offset 24.
        put32(theirs + 8 + 4 * (body[2] | body[3] << 8), 1);
        put32(theirs + 4, 1);
        ut_shm_unmap(theirs, eshm::kSignalBlock);
        // Last of the wake-up steps: the server may run as soon as the semaphore is raised and
        // must then find the slot and posted words set.
        EXPECT_EQ(semctl((int)get32(body.data() + 4), (int)get32(body.data() + 8), SETVAL, 1), 0);
        const std::string who = "c" + std::to_string(n);
        // The number ties the reason to this case's link, so a line logged for an earlier case
        // cannot satisfy it.
        EXPECT_TRUE(server.wait_for_log(who + " error " + c.reason));
        EXPECT_TRUE(server.wait_for_log(who + " closed by=error"));
        // The server closed the queue for the client to see.
        EXPECT_EQ(get32(client.queue), 1u);
    }
    EXPECT_EQ(server.stop(), 0);
    ut_tmp_forget_for_tests();
}

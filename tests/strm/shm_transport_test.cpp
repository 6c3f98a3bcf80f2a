// The shared-memory transport between real processes: the client's port and
// connection in this process, the server's end in a forked child (the
// stand-in server's own code) or the real fenro9. Packets of many sizes both
// ways byte for byte through many wraps of both rings, a full ring holding
// back a send, wake-ups, damaged ring entries and connect replies (each a
// connection failure, never a read outside a block), a peer killed in the
// middle of an exchange on either side, and what is left afterwards.
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "outside/engine/engine_shm_wire.h"
#include "strm/strm_buffer.h"
#include "strm/strm_client_name.h"
#include "strm/strm_packet.h"
#include "strm/strm_procmap.h"
#include "strm/strm_session.h"
#include "strm/strm_shm.h"
#include "tests/strm/shm_rig.h"
#include "tests/support/engine_process.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "utils/unix/ipc/ut_shm.h"

using shmrig::Bytes;
using shmrig::Client;
using shmrig::data_packet;
using shmrig::Peer;
using shmrig::PeerCtx;

namespace {

namespace fs = std::filesystem;

// Echoes every packet until the client closes its queue.
int echo(PeerCtx& p, uint32_t layouts) {
    if (!p.accept(layouts)) return 2;
    p.report({p.link->layout()});
    Bytes packet;
    while (p.take(&packet, 10000))
        if (!p.put(packet)) return 3;
    return p.link->closed() ? 0 : 4;
}

bool queue_closed(c_strm_shm_conn* c) { return c->queue != nullptr && *strm_shm_closed_word(c->queue) != 0; }

std::string queue_path(c_strm_shm_conn* c) {
    char path[UT_IPC_PATH_SIZE] = "";
    EXPECT_TRUE(ut_shm_keyed_path(path, sizeof path, c->queue_desc.area, c->queue_desc.key));
    return path;
}

}  // namespace

TEST(ShmTransport, PacketsOfManySizesCrossBothWaysByteForByte) {
    struct Case {
        const char* what;
        uint32_t layouts;
        uint8_t layout;
    } cases[] = {{"layout 1", 3, 1}, {"a server of layout 0 only", 1, 0}};
    const size_t sizes[] = {4, 5, 6, 64, 255, 1459, 1460, 1461, 4096, 8000, 15999, 16000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Client client;
        ASSERT_NE(client.port, nullptr);
        Peer peer("echo", [&](PeerCtx& p) { return echo(p, c.layouts); });
        ASSERT_TRUE(peer.ready());
        std::string message;
        c_strm_sconn* s = client.connect("echo", &message);
        ASSERT_NE(s, nullptr) << message;
        Bytes layout;
        ASSERT_TRUE(peer.read_report(1, &layout));
        EXPECT_EQ(layout[0], c.layout);
        c_strm_shm_conn* conn = Client::conn_of(s);
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(conn->layout, c.layout);
        EXPECT_EQ(conn->server_pid, peer.pid());

        // Sixty times round each ring, the sizes in turn.
        std::vector<Bytes> sent, got;
        for (uint32_t i = 0; i < 300; ++i) {
            sent.push_back(data_packet(sizes[i % (sizeof sizes / sizeof sizes[0])], i));
            ASSERT_TRUE(client.send(s, sent.back())) << i;
            for (const Bytes& p : tcprig::take_queued(s)) got.push_back(p);
        }
        ASSERT_TRUE(client.receive(s, sent.size(), &got));
        ASSERT_EQ(got.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(got[i], sent[i]) << "packet " << i;
        EXPECT_NE(s->state, STRM_STATE_FAILED);

        const std::string queue = queue_path(conn);
        EXPECT_TRUE(fs::exists(queue));
        client.end(s);
        EXPECT_EQ(peer.wait_exit(), 0);
        EXPECT_FALSE(fs::exists(queue));
    }
}

TEST(ShmTransport, AFullRingHoldsTheNextSendUntilThereIsRoom) {
    Client client;
    Peer peer("slow", [](PeerCtx& p) {
        if (!p.accept()) return 2;
        // Nothing is taken before the test says so; then every packet's
        // first payload byte is reported in the order taken.
        if (p.command() != 'g') return 3;
        Bytes packet, order;
        while (order.size() < 6 && p.take(&packet)) order.push_back(packet[4]);
        p.report(order);
        return 0;
    });
    ASSERT_TRUE(peer.ready());
    c_strm_sconn* s = client.connect("slow");
    ASSERT_NE(s, nullptr);
    c_strm_shm_conn* conn = Client::conn_of(s);
    auto packet = [](uint8_t n) {
        Bytes p = data_packet(40, n);
        p[4] = n;
        return p;
    };
    // The ring keeps one entry free: four go in, the fifth is held by the
    // connection (the send is accepted, not done).
    for (uint8_t n = 1; n <= 5; ++n) {
        c_strm_buffer* b = s->get_buffer();
        ASSERT_NE(b, nullptr);
        const Bytes p = packet(n);
        memcpy(strm_packet(b), p.data(), p.size());
        strm_set_block_length(b, (uint16_t)p.size());
        EXPECT_EQ(s->put(b, 1), 0) << (int)n;
        EXPECT_EQ(conn->pending != nullptr, n == 5) << (int)n;
    }
    // A sixth waits in the session for room.
    c_strm_buffer* sixth = s->get_buffer();
    ASSERT_NE(sixth, nullptr);
    const Bytes p6 = packet(6);
    memcpy(strm_packet(sixth), p6.data(), p6.size());
    strm_set_block_length(sixth, (uint16_t)p6.size());
    EXPECT_EQ(s->put(sixth, 1), STRM_PUT_NO_ROOM);
    peer.tell('g');
    ASSERT_TRUE(client.pump(s, [&] { return conn->pending == nullptr && !s->sending; }));
    EXPECT_EQ(s->put(sixth, 1), 0);
    Bytes order;
    ASSERT_TRUE(client.pump(s, [&] { return peer.read_report(6, &order, 10); }));
    EXPECT_EQ(order, (Bytes{1, 2, 3, 4, 5, 6}));
    client.end(s);
    EXPECT_EQ(peer.wait_exit(), 0);
}

TEST(ShmTransport, WakeUpsGoToTheReaderOfAnEmptyRing) {
    Client client(16000, true);
    ASSERT_GT(client.env_notifier->sem.set_id, 0);
    Peer peer("waker", [](PeerCtx& p) {
        if (!p.accept()) return 2;
        // For each 's': whether the client signalled this link since.
        for (int c = p.command(); c == 's'; c = p.command()) p.report({(uint8_t)p.server.take_signal(p.link->slot())});
        // Then 'p': one packet for the client.
        if (!p.put(data_packet(10, 1))) return 3;
        return p.command() == 'q' ? 0 : 4;
    });
    ASSERT_TRUE(peer.ready());
    c_strm_sconn* s = client.connect("waker");
    ASSERT_NE(s, nullptr);
    c_strm_shm_conn* conn = Client::conn_of(s);
    EXPECT_EQ(conn->client_sem.set_id, client.env_notifier->sem.set_id);
    Bytes seen;
    auto signalled = [&] {
        peer.tell('s');
        EXPECT_TRUE(peer.read_report(1, &seen));
        return seen[0] != 0;
    };
    EXPECT_FALSE(signalled());
    ASSERT_TRUE(client.send(s, data_packet(20, 1)));
    EXPECT_TRUE(signalled());   // into an empty ring
    ASSERT_TRUE(client.send(s, data_packet(20, 2)));
    EXPECT_FALSE(signalled());  // behind a packet not taken yet

    // The server's put into the empty ring 2 marks the client's slot and
    // posts its semaphore.
    ut_sem_reset(&client.env_notifier->sem);
    peer.tell('p');
    c_ptshm_bitsignal* block = conn->client_block;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (block->block->signal[conn->client_slot] == 0 && std::chrono::steady_clock::now() < deadline) usleep(1000);
    EXPECT_EQ(block->block->signal[conn->client_slot], 1u);
    EXPECT_EQ(block->block->posted, 1u);
    EXPECT_TRUE(ut_sem_is_posted(&client.env_notifier->sem));
    // The port's service finds the signalled slot without the session
    // being polled.
    (void)StrmPollEnv(client.env);
    EXPECT_EQ(block->block->signal[conn->client_slot], 0u);
    std::vector<Bytes> got;
    for (const Bytes& p : tcprig::take_queued(s)) got.push_back(p);
    EXPECT_EQ(got, std::vector<Bytes>{data_packet(10, 1)});
    peer.tell('q');
    EXPECT_EQ(peer.wait_exit(), 0);
    client.end(s);
}

// A ring entry or packet record that the server damaged (or forged): the
// connection fails, the queue is closed for the server to see, and nothing
// outside the mapped blocks is touched.
TEST(ShmTransport, DamagedRingEntriesFailTheConnection) {
    struct Case {
        const char* what;
        // Changes the entry about to be queued, the heap, or the queue.
        std::function<void(uint8_t* entry, c_eshm_link* link)> damage;
    };
    auto put32 = [](uint8_t* at, uint32_t v) { memcpy(at, &v, 4); };
    const uint32_t page = (uint32_t)getpagesize();
    const uint32_t kLast = c_eshm_link::kHeapSlots * c_eshm_link::kHeapSlotSize - 64;
    const std::vector<Case> cases = {
        {"no reference", [](uint8_t* e, c_eshm_link*) { memset(e, 0, 32); }},
        {"area without its NUL", [](uint8_t* e, c_eshm_link*) { memset(e, 'a', 32); }},
        {"area leaving the root", [](uint8_t* e, c_eshm_link*) { memset(e, 0, 32); memcpy(e, "..", 2); }},
        {"area of another server", [](uint8_t* e, c_eshm_link*) { memset(e, 0, 32); memcpy(e, "other", 5); }},
        {"no file key", [&](uint8_t* e, c_eshm_link*) { put32(e + 32, 0); }},
        {"a file that is not there", [&](uint8_t* e, c_eshm_link*) { put32(e + 32, 0x0ABCDEF0); }},
        {"block off its page", [&](uint8_t* e, c_eshm_link*) { put32(e + 36, 100); }},
        {"block past the file", [&](uint8_t* e, c_eshm_link*) { put32(e + 36, 64 * page); }},
        {"empty block", [&](uint8_t* e, c_eshm_link*) { put32(e + 40, 0); }},
        {"block larger than the file", [&](uint8_t* e, c_eshm_link*) { put32(e + 40, 4u << 20); }},
        {"block larger than any", [&](uint8_t* e, c_eshm_link*) { put32(e + 40, 0xFFFFFFFF); }},
        {"record past the block", [&](uint8_t* e, c_eshm_link*) { put32(e + 44, 0x7FFFFFFF); }},
        // A record 64 bytes before the block's end, claiming more.
        {"record length past the block",
         [&](uint8_t* e, c_eshm_link* l) { put32(e + 44, kLast); engine_put_u16le(l->heap() + kLast, 60); }},
        {"header offset past the block",
         [&](uint8_t* e, c_eshm_link* l) {
             put32(e + 44, kLast);
             engine_put_u16le(l->heap() + kLast, 30);
             engine_put_u16le(l->heap() + kLast + 2, 40);
         }},
        {"another sender", [&](uint8_t* e, c_eshm_link*) { put32(e + 48, 1); }},
        {"write index outside the ring",
         [&](uint8_t*, c_eshm_link* l) { put32(l->queue() + (l->layout() == 1 ? 368 + 16 : 352 + 8), 9); }},
        {"entry count changed", [&](uint8_t*, c_eshm_link* l) { put32(l->queue() + (l->layout() == 1 ? 368 : 352), 6); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Client client;
        Peer peer("forger", [&](PeerCtx& p) {
            if (!p.accept()) return 2;
            // A good packet first, then the damaged one.
            if (!p.put(data_packet(12, 1))) return 3;
            if (p.command() != 'd') return 4;
            const Bytes packet = data_packet(30, 2);
            uint8_t* record = p.link->heap();
            engine_put_u16le(record, (uint16_t)packet.size());
            engine_put_u16le(record + 2, 0);
            record[4] = 1;
            memcpy(record + 5, packet.data(), packet.size());
            uint8_t entry[eshm::kEntry] = {};
            memcpy(entry, p.server.area(), strlen(p.server.area()));
            engine_put_u32le(entry + 32, p.link->heap_key());
            engine_put_u32le(entry + 40, c_eshm_link::kHeapSlots * c_eshm_link::kHeapSlotSize);
            engine_put_u32le(entry + 48, (uint32_t)p.server.pid());
            engine_put_u32le(entry + 52, p.server.port_key());
            c.damage(entry, p.link);
            (void)p.link->put_raw_entry(entry);
            p.link->wake_client();
            // The client closes the queue in answer.
            for (int i = 0; i < 500 && !p.link->closed(); ++i) usleep(10000);
            return p.link->closed() ? 0 : 5;
        });
        ASSERT_TRUE(peer.ready());
        c_strm_sconn* s = client.connect("forger");
        ASSERT_NE(s, nullptr);
        c_strm_shm_conn* conn = Client::conn_of(s);
        std::vector<Bytes> got;
        ASSERT_TRUE(client.receive(s, 1, &got));
        EXPECT_EQ(got[0], data_packet(12, 1));
        tcprig::lines().clear();
        peer.tell('d');
        EXPECT_TRUE(client.pump(s, [&] { return s->state == STRM_STATE_FAILED; }));
        EXPECT_TRUE(tcprig::has_text(tcprig::lines().debug, "13756 ")) << "the failure is told";
        EXPECT_TRUE(queue_closed(conn));
        EXPECT_EQ(conn->owner, nullptr);
        EXPECT_TRUE(tcprig::take_queued(s).empty());
        EXPECT_EQ(peer.wait_exit(), 0);
        client.end(s);
    }
}

// What a server answers to the rendezvous: a refusal or an unusable reply
// gives "not found" or "failed", and everything made for the attempt goes.
TEST(ShmTransport, DamagedConnectRepliesAreRefused) {
    struct Case {
        const char* what;
        // The reply's header status, its body (the server's real message,
        // changed), or no answer at all.
        std::function<void(uint32_t* status, Bytes* body, bool* answer)> change;
        uint8_t result;
    };
    auto put32 = [](Bytes* b, size_t at, uint32_t v) { memcpy(b->data() + at, &v, 4); };
    const std::vector<Case> cases = {
        {"a status", [](uint32_t* st, Bytes*, bool*) { *st = 5; }, STRM_NOT_FOUND},
        {"a short body", [](uint32_t*, Bytes* b, bool*) { b->resize(100); }, STRM_NOT_FOUND},
        {"no answer", [](uint32_t*, Bytes*, bool* a) { *a = false; }, STRM_NOT_FOUND},
        {"no semaphore", [&](uint32_t*, Bytes* b, bool*) { put32(b, 4, 0); }, STRM_FAILED},
        {"slot past the block", [&](uint32_t*, Bytes* b, bool*) { (*b)[2] = 0; (*b)[3] = 1; }, STRM_FAILED},
        {"no process", [&](uint32_t*, Bytes* b, bool*) { put32(b, 92, 0); }, STRM_FAILED},
        {"no bit-signal block", [&](uint32_t*, Bytes* b, bool*) { put32(b, 20, 0); }, STRM_FAILED},
        {"bit-signal block missing", [&](uint32_t*, Bytes* b, bool*) { put32(b, 56, 0x0FEDCBA9); }, STRM_FAILED},
        {"area unterminated", [](uint32_t*, Bytes* b, bool*) { memset(b->data() + 24, 'z', 32); }, STRM_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Client client;
        Peer peer("liar", [&](PeerCtx& p) {
            // Both layouts' rendezvous get the changed answer.
            for (int n = 0; n < 2; ++n) {
                a_eshm_request request;
                char why[128];
                int r = 0;
                for (int i = 0; i < 500 && r == 0; ++i) {
                    r = p.server.next_request(&request, why, sizeof why);
                    if (r == 0) usleep(5000);
                }
                if (r != 1) return 2;
                const size_t size = request.version == 3 ? eshm::kConnectL1 : eshm::kConnect;
                a_eshm_connect mine;
                mine.slot = 1;
                mine.sem_id = p.server.sem_id();
                mine.signals.pid = p.server.pid();
                snprintf(mine.signals.area, sizeof mine.signals.area, "%s", p.server.area());
                mine.signals.key = p.server.signals_key();
                mine.pid = p.server.pid();
                Bytes body(size);
                eshm_write_connect(body.data(), mine);
                uint32_t status = 0;
                bool answer = true;
                c.change(&status, &body, &answer);
                if (answer) c_eshm_server::reply(&request, status, body.data(), body.size());
                else {
                    p.report({'H'});
                    (void)p.command(10000);  // holds the socket until told
                    close(request.fd);
                }
            }
            return 0;
        });
        ASSERT_TRUE(peer.ready());
        strm_shm_set_rendezvous_timeout(300);
        tcprig::lines().clear();
        c_strm_pconn* pconn = nullptr;
        c_strm_conn_notifier* notifier = nullptr;
        char address[64] = "", message[256] = "";
        const uint8_t r = client.port->connect("liar", &pconn, nullptr, address, sizeof address, &notifier, message,
                                               sizeof message, client.log);
        strm_shm_set_rendezvous_timeout(0);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(pconn, nullptr);
        EXPECT_EQ(notifier, nullptr);
        // A reply that cannot make a connection is told in the debug log.
        EXPECT_EQ(tcprig::has_text(tcprig::lines().debug, "13756 newConn"), c.result == STRM_FAILED);
        // The slots are free again and no queue block is left.
        auto* first = static_cast<c_ptshm_bitsignal*>(client.port->bitsignals.next);
        EXPECT_EQ(first->slots.used_count, 0);
        size_t files = 0;
        for (const auto& f : fs::directory_iterator(client.root + "/" + StrmClientName() + "/shmem")) {
            (void)f;
            ++files;
        }
        EXPECT_EQ(files, 1u);  // the bit-signal block
        peer.tell('x');
        peer.tell('x');
        EXPECT_EQ(peer.wait_exit(), 0);
    }
}

TEST(ShmTransport, WithoutANameOrAliasNothingIsAsked) {
    Client client;
    c_strm_pconn* pconn = nullptr;
    c_strm_conn_notifier* notifier = nullptr;
    char address[64] = "", message[256] = "";
    EXPECT_EQ(client.port->connect(nullptr, &pconn, nullptr, address, sizeof address, &notifier, message,
                                   sizeof message, client.log),
              STRM_NOT_FOUND);
    // A name no area can have.
    const std::string long_name(40, 'n');
    EXPECT_EQ(client.port->connect(long_name.c_str(), &pconn, nullptr, address, sizeof address, &notifier, message,
                                   sizeof message, client.log),
              STRM_NOT_FOUND);
    EXPECT_EQ(pconn, nullptr);
    EXPECT_EQ(strm_shm_rendezvous(nullptr, 0, nullptr, 0, nullptr, 0, 1), STRM_RDV_NO_NAME);
    EXPECT_EQ(strm_shm_rendezvous("absent", 0, nullptr, 0, nullptr, 0, 1), STRM_RDV_UNREACHABLE);
    EXPECT_EQ(strm_shm_probe("absent"), 0u);
    Peer peer("probed", [](PeerCtx& p) {
        a_eshm_request request;
        char why[64];
        for (int i = 0; i < 500; ++i) {
            if (p.server.next_request(&request, why, sizeof why) == -1) return 0;  // answered
            usleep(5000);
        }
        return 2;
    });
    ASSERT_TRUE(peer.ready());
    EXPECT_EQ(strm_shm_probe("probed"), 1u);
    EXPECT_EQ(peer.wait_exit(), 0);
}

TEST(ShmTransport, The257thConnectionTakesASlotInASecondBlock) {
    Client client;
    std::vector<std::pair<c_ptshm_bitsignal*, uint16_t>> taken;
    for (int i = 0; i < 257; ++i) {
        uint16_t slot = STRM_SHM_NO_SLOT;
        c_ptshm_bitsignal* b = client.port->take_slot(&slot);
        ASSERT_NE(b, nullptr);
        taken.emplace_back(b, slot);
    }
    EXPECT_EQ(taken[255].first, taken[0].first);
    EXPECT_EQ(taken[255].second, 255);
    EXPECT_NE(taken[256].first, taken[0].first);
    EXPECT_EQ(taken[256].second, 0);
    EXPECT_EQ(taken[256].first->block->one, 1);
    EXPECT_EQ(taken[256].first->block->slots, 256);
    // A slot given back in the first block is taken before the second's.
    taken[0].first->release_slot(10);
    uint16_t slot = 0;
    EXPECT_EQ(client.port->take_slot(&slot), taken[0].first);
    EXPECT_EQ(slot, 10);
}

// The server killed while the client waits: the client sees it without any
// word from the server (its area's lock went with it), and what the
// connection held is given back.
TEST(ShmTransport, AServerKilledMidExchangeIsNoticedAndLetGo) {
    Client client;
    Peer peer("doomed", [](PeerCtx& p) {
        if (!p.accept()) return 2;
        Bytes packet;
        if (!p.take(&packet)) return 3;
        // Half a reply: a record in the heap that never reaches the ring.
        uint8_t* record = p.link->heap();
        engine_put_u16le(record, 100);
        record[4] = 1;
        p.report({'T'});
        pause();
        return 0;
    });
    ASSERT_TRUE(peer.ready());
    c_strm_sconn* s = client.connect("doomed");
    ASSERT_NE(s, nullptr);
    c_strm_shm_conn* conn = Client::conn_of(s);
    ASSERT_TRUE(client.send(s, data_packet(100, 1)));
    Bytes took;
    ASSERT_TRUE(peer.read_report(1, &took));
    EXPECT_EQ(conn->is_peer_alive(), 1);
    peer.kill_now();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.pump(s, [&] { return s->dropped != 0; }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(s->peer_gone, 1);
    EXPECT_EQ(conn->is_peer_alive(), 0);
    const std::string queue = queue_path(conn);
    c_strm_procref* proc = conn->server_proc;
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(proc->count, 1);
    client.end(s);
    EXPECT_FALSE(fs::exists(queue));
}

// The client killed in the middle of a request: the real server notices
// without a word from it and ends the link, heap file and all.
TEST(ShmTransport, AClientKilledMidExchangeIsNoticedByTheServer) {
    testing_util::TempDir root;
    testing_util::ScopedEnv qntmp("QNTMP", root.path().c_str());
    // The server takes nothing in, so the link stays up whatever was sent.
    wire::StandInServer server({"-n", "survivor", "-x", "shmem", "-zr-stop-reading", "accept"});
    ASSERT_TRUE(server.started());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        atexit([] { _exit(99); });
        close(ready[0]);
        Client client(16000, false, root.path().c_str());
        c_strm_sconn* s = client.connect("survivor");
        // Half a message: a packet without the end flag.
        if (s == nullptr || !client.send(s, data_packet(60, 3))) _exit(2);
        (void)!write(ready[1], "k", 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    close(ready[0]);
    ASSERT_TRUE(server.wait_for_log("c1 shmem layout=1"));
    size_t heaps = 0;
    for (const auto& f : fs::directory_iterator(root.path() + "/survivor/shmem")) heaps += f.path().filename().string().rfind("shm_", 0) == 0;
    EXPECT_EQ(heaps, 2u);  // the bit-signal block and the link's heap
    kill(child, SIGKILL);
    int ws = 0;
    waitpid(child, &ws, 0);
    EXPECT_TRUE(server.wait_for_log("c1 closed by=peer", 3000));
    heaps = 0;
    for (const auto& f : fs::directory_iterator(root.path() + "/survivor/shmem")) heaps += f.path().filename().string().rfind("shm_", 0) == 0;
    EXPECT_EQ(heaps, 1u);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_FALSE(fs::exists(root.path() + "/survivor"));
}

// A TCP/IP connection under a session over real loopback TCP, against a raw
// peer with its own framing: the read loop woken by SIGIO (and the signal
// turned off for a client that waits in poll), packets split at
// every byte and merged into one write, the data packets of an open message
// held and sent with what ends it, malformed headers, a peer that
// closes mid-packet, partial writes while the peer does not read, the TLS
// path through a channel of the test's own, and the bounded waits of flush;
// and a sink other than a session taking what the connection hands up.
#include <gtest/gtest.h>

#include <atomic>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "strm/strm_buffer.h"
#include "strm/strm_env.h"
#include "strm/strm_packet.h"
#include "strm/strm_pres.h"
#include "tests/strm/tcp_rig.h"
#include "tests/support/strm_double.h"
#include "tests/support/test_alloc_hook.h"
#include "utils/ut_alloc.h"

using namespace tcprig;

namespace {

struct Conn : public ::testing::Test {
    TcpRig rig;
    RawPeer peer;
    TcpRig::Connected c;

    void SetUp() override {
        ASSERT_NE(rig.port, nullptr);
        c = rig.connect(peer.port());
        ASSERT_NE(c.session, nullptr);
        ASSERT_TRUE(peer.accept());
    }
    // Waits until the session holds n queued packets.
    bool queued(size_t n, int timeout_ms = 3000) {
        return rig.pump([&] {
            size_t k = 0;
            for (c_utils_link* at = c.session->in_queue.next; at != &c.session->in_queue; at = at->next) ++k;
            return k >= n;
        }, timeout_ms);
    }
    size_t queued_bytes() {
        size_t n = 0;
        for (c_utils_link* at = c.session->in_queue.next; at != &c.session->in_queue; at = at->next)
            n += strm_block_length(static_cast<c_strm_buffer*>(at));
        return n;
    }
    bool failed(int timeout_ms = 3000) {
        return rig.pump([&] { return c.session->state == STRM_STATE_FAILED; }, timeout_ms);
    }
};

TEST_F(Conn, ReadLoopIsWokenBySigio) {
    rig.sigio.drain();
    ASSERT_TRUE(peer.send(join({opener(), packet(24, 1, {10, 11, 12})})));
    // Nothing polls the socket here: the kernel's signal says data came.
    EXPECT_TRUE(rig.sigio.wait(3000));
    (void)StrmPollEnv(rig.env);
    auto got = take_queued(c.session);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], packet(24, 1, {10, 11, 12}));
    EXPECT_TRUE(c.notifier->saw(STRM_EVENT_CONNECTED));
    EXPECT_EQ(c.conn->local_port() != 0, true);
    EXPECT_EQ(c.conn->peer_port(), peer.port());
}

bool raises_sigio(int fd) { return (fcntl(fd, F_GETFL) & O_ASYNC) != 0; }

// A client that sleeps in poll turns the signal off: the sockets it has and
// those it connects later stay quiet, and a wait on them still sees bytes
// and the peer's end; turned on again, every one of them signals again.
TEST_F(Conn, SocketsRaiseSigioOnlyWhileAsked) {
    EXPECT_TRUE(raises_sigio(c.conn->fd));
    StrmSetSocketSignals(rig.env, 0);
    EXPECT_FALSE(raises_sigio(c.conn->fd));
    RawPeer second_peer;
    TcpRig::Connected second = rig.connect(second_peer.port());
    ASSERT_NE(second.session, nullptr);
    ASSERT_TRUE(second_peer.accept());
    EXPECT_FALSE(raises_sigio(second.conn->fd));

    // Nothing to read: the wait runs out.
    EXPECT_EQ(StrmWaitSockets(rig.env, 50), 0);
    ASSERT_TRUE(peer.send(join({opener(), packet(24, 1, {1, 2, 3})})));
    EXPECT_GT(StrmWaitSockets(rig.env, 3000), 0);
    ASSERT_TRUE(queued(1));
    second_peer.close();
    EXPECT_GT(StrmWaitSockets(rig.env, 3000), 0);

    StrmSetSocketSignals(rig.env, 1);
    EXPECT_TRUE(raises_sigio(c.conn->fd));
    EXPECT_TRUE(raises_sigio(second.conn->fd));
}

TEST_F(Conn, PacketsSplitAtEveryByteArriveWhole) {
    ASSERT_TRUE(peer.send(opener()));
    ASSERT_TRUE(rig.pump([&] { return c.conn->first_checked && c.conn->in_count == 0; }));
    const Bytes a = packet(24, 0, pattern(37, 1));
    const Bytes b = packet(15, 1, pattern(20, 2));
    const Bytes stream = join({a, b});
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        ASSERT_TRUE(peer.send(Bytes(stream.begin(), stream.begin() + (long)cut)));
        // Every byte sent is taken: the whole first packet, when it is
        // there, is queued and the rest waits in the receive buffer.
        ASSERT_TRUE(rig.pump([&] { return queued_bytes() + c.conn->in_count == cut; })) << "cut " << cut;
        EXPECT_EQ(queued_bytes(), cut >= a.size() ? a.size() : 0) << "cut " << cut;
        ASSERT_TRUE(peer.send(Bytes(stream.begin() + (long)cut, stream.end())));
        ASSERT_TRUE(queued(2)) << "cut " << cut;
        auto got = take_queued(c.session);
        ASSERT_EQ(got.size(), 2u) << "cut " << cut;
        EXPECT_EQ(got[0], a) << "cut " << cut;
        EXPECT_EQ(got[1], b) << "cut " << cut;
    }
    EXPECT_EQ(c.session->state, STRM_STATE_NORMAL);
}

TEST_F(Conn, MergedPacketsAreAllDeliveredInOrder) {
    std::vector<Bytes> sent;
    for (int i = 0; i < 40; ++i) sent.push_back(packet(24, i == 39 ? 1 : 0, pattern((size_t)(i * 31 % 300), (uint32_t)i)));
    ASSERT_TRUE(peer.send(join({opener(), join(sent)})));
    ASSERT_TRUE(queued(sent.size()));
    auto got = take_queued(c.session);
    EXPECT_EQ(got, sent);
}

TEST_F(Conn, ARunLongerThanTheReadAheadArrivesWholeAndInOrder) {
    // Several read-aheads' worth of packets of every size up to the buffer's
    // room, so packet edges fall everywhere against the read-ahead's; then,
    // after the socket was emptied, one more packet still comes through.
    std::vector<Bytes> sent;
    size_t total = 0;
    for (uint32_t i = 0; total < 3 * STRM_TCP_STAGE_BYTES + 777; ++i) {
        sent.push_back(packet(24, 0, pattern(i * 211 % (1460 - 4) + 1, i)));
        total += sent.back().size();
    }
    std::thread sender([&] { EXPECT_TRUE(peer.send(join({opener(), join(sent)}))); });
    ASSERT_TRUE(queued(sent.size(), 10000));
    sender.join();
    EXPECT_EQ(take_queued(c.session), sent);
    EXPECT_EQ(c.conn->in_count, 0u);
    const Bytes last = packet(24, 1, {1, 2, 3});
    ASSERT_TRUE(peer.send(last));
    ASSERT_TRUE(queued(1));
    EXPECT_EQ(take_queued(c.session), std::vector<Bytes>{last});
}

void* no_malloc(size_t) { return nullptr; }
void* no_realloc(void*, size_t) { return nullptr; }

TEST_F(Conn, PassesOverAnEmptySocketNeedNoMemory) {
    // A wait's passes come every tick whether or not bytes came: one that
    // finds nothing must neither take a receive buffer nor fail without it.
    ASSERT_TRUE(peer.send(join({opener(), packet(24, 1, {1})})));
    ASSERT_TRUE(queued(1));
    (void)take_queued(c.session);
    testing_alloc::set_hook_result(0);
    static const ut_sys_allocator none{no_malloc, no_realloc};
    ut_alloc_set_system(&none);
    for (int i = 0; i < 5; ++i) (void)StrmPollEnv(rig.env);
    ut_alloc_set_system(nullptr);
    EXPECT_EQ(c.session->state, STRM_STATE_NORMAL);
    EXPECT_EQ(c.conn->in_buffer, nullptr);
    const Bytes more = packet(24, 1, {2, 3});
    ASSERT_TRUE(peer.send(more));
    ASSERT_TRUE(queued(1));
    EXPECT_EQ(take_queued(c.session), std::vector<Bytes>{more});
}

TEST_F(Conn, PacketsUpToTheBufferRoomPass) {
    // The default buffer holds 1460 bytes of packet.
    const Bytes full = packet(24, 1, pattern(1460 - 4, 7));
    ASSERT_TRUE(peer.send(join({opener(), full, full})));
    ASSERT_TRUE(queued(2));
    auto got = take_queued(c.session);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], full);
}

// A header the stream cannot hold fails the session with the detail named.
struct BadHeader {
    Bytes bytes;
    const char* detail;
};

TEST(ConnBadHeaders, FailTheSessionAndNameTheDetail) {
    const std::vector<BadHeader> cases = {
        {packet(24, 0, {1, 2}), "t=24"},                          // not a first packet
        {join({opener(), Bytes{24, 0, 0, 3}}), "p=3"},             // below any header
        {join({opener(), Bytes{15, 0, 0, 6, 0, 0}}), "p=6"},       // below its type's 8-byte header
        {join({opener(), Bytes{27, 0, 0, 7}}), "p=7"},
        {join({opener(), Bytes{24, 0, 0x3E, 0x81}}), "p=16001"},  // above the largest packet
        {join({opener(), Bytes{24, 0, 0x05, 0xB5}}), "p=1461,m=1460"},  // above the buffer
    };
    for (const BadHeader& k : cases) {
        TcpRig rig;
        RawPeer peer;
        auto c = rig.connect(peer.port());
        ASSERT_NE(c.session, nullptr);
        ASSERT_TRUE(peer.accept());
        ASSERT_TRUE(peer.send(k.bytes));
        ASSERT_TRUE(rig.pump([&] { return c.session->state == STRM_STATE_FAILED; })) << k.detail;
        const std::string expected = std::string("8808 127.0.0.1 [") + k.detail + "]";
        EXPECT_TRUE(has_line(lines().log2, expected)) << k.detail;
        EXPECT_TRUE(has_line(lines().log, "13794 sconn::accept_error 100001")) << k.detail;
        // The connection answers 4 from now on and reads no more.
        EXPECT_EQ(c.conn->poll_receive(), STRM_FAILED);
        EXPECT_EQ(strm_poll_interest(rig.port->poll_set, c.conn->fd) & STRM_POLL_READ, 0);
        EXPECT_EQ(c.conn->in_buffer, nullptr);
        EXPECT_TRUE(take_queued(c.session).empty());
    }
}

TEST(ConnFirstPacket, AppConnectLocationAndTypeTwoAreAccepted) {
    for (uint8_t first : {uint8_t(2), uint8_t(25), uint8_t(27)}) {
        TcpRig rig;
        RawPeer peer;
        auto c = rig.connect(peer.port());
        ASSERT_TRUE(peer.accept());
        ASSERT_TRUE(peer.send(packet(first, first == 25 ? 0x20 : 0, {1, 2, 3})));
        rig.pump([] { return false; }, 200);
        EXPECT_FALSE(has_text(lines().log2, "t=")) << (int)first;
        EXPECT_FALSE(c.conn->failed) << (int)first;
        if (first == 27) {
            // Dropped without troubling the session.
            EXPECT_EQ(c.session->state, STRM_STATE_NORMAL);
            EXPECT_TRUE(take_queued(c.session).empty());
        }
        if (first == 25) {
            EXPECT_EQ(c.session->state, STRM_STATE_SERVER_TEXT);
        }
    }
}

TEST_F(Conn, AppConnectAnswerIsDeliveredBeforeAnythingBehindIt) {
    // The session adopts the handshake's settings before it reads on: the
    // data behind the answer stays in the receive buffer until the session
    // resumes or more data comes, and then arrives first.
    const Bytes answer = packet(25, 0x20, {4, 1, 2, 3, 4});
    const Bytes data = packet(24, 0, {9, 9});
    ASSERT_TRUE(peer.send(join({answer, data})));
    ASSERT_TRUE(rig.pump([&] { return c.session->state == STRM_STATE_SERVER_TEXT; }));
    rig.pump([] { return false; }, 100);
    EXPECT_TRUE(take_queued(c.session).empty());
    EXPECT_EQ(c.session->take_event(), STRM_EVENT_SERVER_TEXT);
    const Bytes more = packet(24, 1, {8});
    ASSERT_TRUE(peer.send(more));
    ASSERT_TRUE(queued(2));
    auto got = take_queued(c.session);
    EXPECT_EQ(got[0], data);
    EXPECT_EQ(got[1], more);
}

TEST_F(Conn, ResumeDeliversWhatWaitsBehindTheAnswer) {
    const Bytes data = packet(24, 1, {7, 7, 7});
    ASSERT_TRUE(peer.send(join({packet(25, 0x20, {4, 1, 2, 3, 4}), data})));
    ASSERT_TRUE(rig.pump([&] { return c.session->state == STRM_STATE_SERVER_TEXT; }));
    (void)c.session->take_event();
    c.conn->resume();
    auto got = take_queued(c.session);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], data);
}

TEST_F(Conn, PeerClosingMidPacketFailsTheSession) {
    const Bytes p = packet(24, 1, pattern(40, 3));
    ASSERT_TRUE(peer.send(join({opener(), Bytes(p.begin(), p.begin() + 20)})));
    ASSERT_TRUE(rig.pump([&] { return c.conn->in_count == 20; }));
    peer.close();
    ASSERT_TRUE(failed());
    // End of stream aborts with code 0.
    EXPECT_TRUE(has_line(lines().log, "13794 sconn::accept_error 0"));
    EXPECT_EQ(c.conn->poll_receive(), STRM_FAILED);
    EXPECT_EQ(c.conn->in_buffer, nullptr);
    EXPECT_TRUE(take_queued(c.session).empty());
}

// The peer's end already behind the bytes when their signal is taken (the
// two signals merged into one): the pass that reads the bytes meets the end
// too, instead of waiting for a signal that never comes.
TEST_F(Conn, AnEndBehindTheLastBytesIsMetByThePassThatReadsThem) {
    const Bytes p = packet(24, 1, pattern(40, 3));
    ASSERT_TRUE(peer.send(join({opener(), Bytes(p.begin(), p.begin() + 20)})));
    peer.close();
    pollfd ended{c.conn->fd, POLLRDHUP, 0};
    ASSERT_EQ(poll(&ended, 1, 3000), 1);
    (void)StrmPollEnv(rig.env);
    EXPECT_EQ(c.session->state, STRM_STATE_FAILED);
    EXPECT_TRUE(has_line(lines().log, "13794 sconn::accept_error 0"));
    EXPECT_TRUE(take_queued(c.session).empty());
}

TEST_F(Conn, HandsUpToItsSinkWhateverImplementsIt) {
    strm_double::RecordingSink sink(c.conn);
    c.conn->set_owner(&sink);
    const Bytes a = packet(24, 0, pattern(30, 1));
    const Bytes b = packet(15, 1, pattern(50, 2));
    ASSERT_TRUE(peer.send(join({opener(), a, b})));
    ASSERT_TRUE(rig.pump([&] { return sink.packets.size() == 2; }));
    EXPECT_EQ(sink.packets, (std::vector<Bytes>{a, b}));
    peer.close();
    ASSERT_TRUE(rig.pump([&] { return !sink.closed.empty(); }));
    EXPECT_EQ(sink.closed, std::vector<int32_t>{0});
    EXPECT_TRUE(sink.failed.empty());
    // The session above heard nothing of it.
    EXPECT_TRUE(take_queued(c.session).empty());
    EXPECT_EQ(c.session->state, STRM_STATE_NORMAL);
    c.conn->set_owner(c.session);
}

TEST_F(Conn, PacketsSentArriveByteForByte) {
    const Bytes data = pattern(600, 4);
    ASSERT_EQ(SQLPresPutBytes(c.session, 77, data.data(), 200, 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(c.session), SQLPRES_OK);
    Bytes got;
    ASSERT_TRUE(peer.read_packet(&got));
    Bytes want = {24, 1, 0, 0, 201, 77};
    want.insert(want.end(), data.begin(), data.begin() + 200);
    want[3] = (uint8_t)want.size();
    EXPECT_EQ(got, want);
}

// Data packets of a message that has not ended wait in the connection and
// leave with what follows: the packet that ends the message, a cancel, a
// packet of another type, a flush, or the next packet once 64 KiB are held.
// The peer gets every byte in order either way, and nothing it must answer
// is ever held back.
TEST_F(Conn, PacketsOfAnOpenMessageLeaveWithWhatEndsIt) {
    auto make = [&](uint8_t type, uint8_t flags, size_t length, uint32_t seed, Bytes* sent) {
        c_strm_buffer* b = c.session->get_buffer();
        uint8_t* h = strm_packet(b);
        strm_header_init(h, type, flags);
        const Bytes body = pattern(length - 4, seed);
        memcpy(h + 4, body.data(), body.size());
        strm_set_header_length(h, (uint16_t)length);
        strm_set_block_length(b, (uint16_t)length);
        sent->insert(sent->end(), h, h + length);
        return b;
    };
    enum class End { end_flag, cancel, liveness, flush, overflow };
    struct Case {
        const char* what;
        size_t open_packets;  // data packets without END before the ending step
        size_t length;        // of each
        End how;
    };
    const Case cases[] = {
        {"nothing held", 0, 1460, End::end_flag},
        {"an END packet after one", 1, 1460, End::end_flag},
        {"an END packet after many", 30, 1460, End::end_flag},
        {"a cancel", 5, 600, End::cancel},
        {"a liveness packet", 3, 1460, End::liveness},
        {"a flush", 7, 1000, End::flush},
        {"a full hold", 45, 1460, End::overflow},
    };
    uint32_t seed = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Bytes sent;
        // As the session sends a full packet of a message that goes on.
        c.conn->more_follows = 1;
        for (size_t i = 0; i < k.open_packets; ++i) {
            c_strm_buffer* b = make(STRM_PKT_DATA, 0, k.length, seed++, &sent);
            ASSERT_EQ(c.conn->send(b), STRM_DONE) << i;
            c.session->release(b);
        }
        c.conn->more_follows = 0;
        if (k.how == End::overflow) {
            EXPECT_EQ(c.conn->hold_used, 0u) << "the packet past 64 KiB took the held ones along";
        } else {
            EXPECT_EQ(c.conn->hold_used, sent.size()) << "held, not yet written";
        }
        if (k.how == End::flush) {
            ASSERT_EQ(c.conn->flush(nullptr), STRM_DONE);
        } else if (k.how != End::overflow) {
            const uint8_t type = k.how == End::liveness ? STRM_PKT_LIVENESS : STRM_PKT_DATA;
            const uint8_t flags = k.how == End::end_flag ? STRM_PF_END
                                  : k.how == End::cancel ? (uint8_t)(STRM_PF_END | STRM_PF_ATTN)
                                                         : (uint8_t)0;
            c_strm_buffer* b = make(type, flags, type == STRM_PKT_LIVENESS ? 8 : 200, seed++, &sent);
            ASSERT_EQ(c.conn->send(b), STRM_DONE);
            c.session->release(b);
        }
        EXPECT_EQ(c.conn->hold_used, 0u);
        Bytes got;
        ASSERT_TRUE(peer.read_exact(sent.size(), &got));
        EXPECT_TRUE(got == sent) << "the bytes differ";
    }
}

// The peer does not read for a while, so the client's writes go partial and
// wait for the socket; every byte still arrives in order.
TEST(ConnPartialWrites, FinishWhenThePeerReadsAgain) {
    TcpRig rig("MyIP=NONE;SndBufSz=4096");
    RawPeer peer(4096);
    auto c = rig.connect(peer.port());
    ASSERT_NE(c.session, nullptr);
    ASSERT_TRUE(peer.accept());

    const Bytes value = pattern(400 * 1024, 5);
    Bytes received;
    std::atomic<bool> complete{false};
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Bytes p;
        while (peer.read_packet(&p, 10000)) {
            received.insert(received.end(), p.begin(), p.end());
            if (p[1] & 1) {
                complete = true;
                break;
            }
        }
    });
    int r = SQLPresPutBytes(c.session, 90, value.data(), value.size(), 0);
    if (r == SQLPRES_OK) r = SQLPresSyncPoint(c.session);
    // The sync point may return with its last packet still waiting for room:
    // the transport sends it from the service pass, as a client's wait loop
    // would run it while waiting for the reply.
    (void)rig.pump([&] { return complete.load(); }, 10000);
    reader.join();
    ASSERT_EQ(r, SQLPRES_OK);
    ASSERT_TRUE(complete);
    // A send had to wait for room at least once.
    EXPECT_TRUE(c.notifier->saw(STRM_EVENT_ROOM));
    EXPECT_EQ(c.conn->pending, nullptr);
    EXPECT_EQ(c.conn->async, 0);
    EXPECT_EQ(strm_poll_interest(rig.port->poll_set, c.conn->fd) & STRM_POLL_WRITE, 0);

    // Walk the packets and the long item they carry.
    Bytes joined;
    size_t at = 0;
    while (at + 4 <= received.size()) {
        const size_t length = (size_t)received[at + 2] << 8 | received[at + 3];
        ASSERT_GE(length, 4u);
        ASSERT_LE(at + length, received.size());
        size_t i = at + 4;
        while (i < at + length) {
            const uint8_t l = received[i];
            if (l == 252) {
                i += 2;
                continue;
            }
            if (received[i + 1] == 0xC1) joined.insert(joined.end(), received.begin() + (long)i + 2,
                                                       received.begin() + (long)(i + 1 + l));
            i += (size_t)l + 1;
        }
        at += length;
    }
    EXPECT_EQ(at, received.size());
    EXPECT_EQ(joined, value);
}

TEST(ConnFlush, GivesUpOnAPeerThatNeverReads) {
    TcpRig rig("MyIP=NONE;SndBufSz=4096");
    RawPeer peer(4096);
    auto c = rig.connect(peer.port());
    ASSERT_TRUE(peer.accept());
    c.conn->wait_timeout = 1;
    auto make_packet = [&] {
        c_strm_buffer* b = c.session->get_buffer();
        uint8_t* h = strm_packet(b);
        strm_header_init(h, 24, 0);
        strm_set_header_length(h, 1400);
        strm_set_block_length(b, 1400);
        return b;
    };
    // Fill the pipe until a packet stays pending.
    int rounds = 0;
    while (c.conn->pending == nullptr && rounds++ < 2000) {
        c_strm_buffer* b = make_packet();
        const uint8_t r = c.conn->send(b);
        if (r == STRM_DONE) c.session->release(b);
        else ASSERT_EQ(r, STRM_PENDING);
    }
    ASSERT_NE(c.conn->pending, nullptr);
    EXPECT_EQ(c.conn->async, 1);
    EXPECT_NE(strm_poll_interest(rig.port->poll_set, c.conn->fd) & STRM_POLL_WRITE, 0);
    // Flushing more and more: once nothing moves, a flush fails after the
    // wait timeout instead of blocking for ever.
    c_strm_buffer* extra = make_packet();
    bool gave_up = false;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 200 && !gave_up; ++i) {
        const auto started = std::chrono::steady_clock::now();
        if (c.conn->flush(extra) == STRM_FAILED) {
            gave_up = true;
            const auto took = std::chrono::steady_clock::now() - started;
            EXPECT_GE(took, std::chrono::milliseconds(900));
            EXPECT_LT(took, std::chrono::seconds(4));
        }
    }
    EXPECT_TRUE(gave_up);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    c.session->release(extra);
    // A peer that is gone lets the teardown's flush fail at once.
    peer.close();
}

TEST_F(Conn, WriteBlockingWritesEverything) {
    const Bytes bytes = pattern(3000, 6);
    EXPECT_EQ(c.conn->write_blocking(bytes.data(), bytes.size()), 3000);
    EXPECT_EQ(c.conn->write_blocking(bytes.data(), 0), 0);
    Bytes got;
    ASSERT_TRUE(peer.read_exact(3000, &got));
    EXPECT_EQ(got, bytes);
}

TEST_F(Conn, CloseShutsTheSocketDownOnce) {
    c.session->close(0);
    EXPECT_TRUE(c.conn->is_closed());
    EXPECT_TRUE(peer.wait_closed());
    EXPECT_EQ(strm_poll_interest(rig.port->poll_set, c.conn->fd), 0);
    EXPECT_TRUE(has_line(lines().debug, "6945"));
    rig.env->mgr.retire(c.session);
    (void)StrmPollEnv(rig.env);  // the reap deletes it
    EXPECT_EQ(rig.env->mgr.to_drop.next, &rig.env->mgr.to_drop);
    EXPECT_EQ(rig.port->sockets->count(), 0u);
}

// ---- TLS ------------------------------------------------------------------------------------------

// A channel of the test's own: "ciphertext" is the plain bytes XOR 0x5A,
// delivered as the library would, in whatever pieces it holds.
class XorChannel : public TlsChannel {
public:
    explicit XorChannel(c_strm_pconn* conn) : conn_(conn) {}
    bool handshake_done = true;
    bool fail_receive = false;
    long read_budget = -1;  // plain bytes delivered before reads are refused; -1 none
    Bytes plain;
    int DoneHandshake() override { return handshake_done ? 1 : 0; }
    int ReceiveBytes(const void* bytes, size_t length) override {
        if (fail_receive) return 5;
        const auto* p = static_cast<const uint8_t*>(bytes);
        for (size_t i = 0; i < length; ++i) plain.push_back(p[i] ^ 0x5A);
        return 0;
    }
    int Read(void* buffer, size_t* length) override {
        if (read_budget == 0) {
            *length = 0;
            return 5;
        }
        size_t n = std::min(*length, plain.size());
        if (read_budget > 0 && n > (size_t)read_budget) n = (size_t)read_budget;
        if (read_budget > 0) read_budget -= (long)n;
        if (n > 0) memcpy(buffer, plain.data(), n);
        plain.erase(plain.begin(), plain.begin() + (long)n);
        *length = n;
        return n == 0 ? NO_PLAIN_BYTES : 0;
    }
    int Write(const void* bytes, size_t length) override {
        Bytes out(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
        for (auto& b : out) b ^= 0x5A;
        return conn_->write_blocking(out.data(), out.size()) == (int)out.size() ? 0 : 1;
    }
    const char* ErrorText() override { return "xor channel refused the bytes"; }

private:
    c_strm_pconn* conn_;
};

Bytes xored(Bytes b) {
    for (auto& x : b) x ^= 0x5A;
    return b;
}

TEST_F(Conn, TlsRecordsBecomePacketsInEitherDirection) {
    auto* channel = new XorChannel(c.conn);
    c.conn->tls_channel = channel;
    c.conn->encrypted = 1;
    c.conn->handshake_started = 1;
    const Bytes a = packet(24, 0, pattern(300, 8));
    const Bytes b = packet(24, 1, pattern(5, 9));
    const Bytes stream = xored(join({opener(), a, b}));
    // In three pieces that cut both packets.
    ASSERT_TRUE(peer.send(Bytes(stream.begin(), stream.begin() + 5)));
    ASSERT_TRUE(rig.pump([&] { return c.conn->in_count == 5; }));
    ASSERT_TRUE(peer.send(Bytes(stream.begin() + 5, stream.begin() + 200)));
    ASSERT_TRUE(peer.send(Bytes(stream.begin() + 200, stream.end())));
    ASSERT_TRUE(queued(2));
    auto got = take_queued(c.session);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], a);
    EXPECT_EQ(got[1], b);

    ASSERT_EQ(SQLPresPutInt(c.session, 5, 0x01020304, 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(c.session), SQLPRES_OK);
    Bytes wire;
    ASSERT_TRUE(peer.read_exact(10, &wire));
    EXPECT_EQ(xored(wire), (Bytes{24, 1, 0, 10, 5, 5, 4, 3, 2, 1}));
}

TEST_F(Conn, AFailedHandshakeLeavesNothingToGoOutPlain) {
    // What StrmStartEncryption leaves behind when the handshake failed: the
    // link marked as TLS and started, its channel gone.
    c.conn->encrypted = 1;
    c.conn->handshake_started = 1;
    ASSERT_EQ(SQLPresPutInt(c.session, 5, 0x01020304, 0), SQLPRES_OK);
    EXPECT_NE(SQLPresSyncPoint(c.session), SQLPRES_OK);
    Bytes wire;
    EXPECT_FALSE(peer.read_exact(1, &wire, 300));
}

// A channel that refused a record cannot be read past it: its error is
// logged and the connection fails, whether the bytes were refused as they
// came or a read of them was, at once or after whole packets, which stay
// delivered; nothing after the refusal is handed on.
struct TlsRefusal : public Conn {
    void refused(bool refuse_bytes, long budget, size_t delivered) {
        const Bytes first = packet(24, 1, {1});
        auto* channel = new XorChannel(c.conn);
        channel->fail_receive = refuse_bytes;
        // Counted in packets read: the opener and then the first.
        channel->read_budget = budget <= 0 ? budget : (long)(opener().size() + first.size());
        c.conn->tls_channel = channel;
        c.conn->encrypted = 1;
        ASSERT_TRUE(peer.send(xored(join({opener(), first, packet(24, 1, {2})}))));
        ASSERT_TRUE(rig.pump([&] { return c.conn->failed != 0; }));
        EXPECT_TRUE(has_line(lines().debug, "xor channel refused"));
        EXPECT_TRUE(failed());
        EXPECT_EQ(take_queued(c.session).size(), delivered);
    }
};

TEST_F(TlsRefusal, BytesRefusedAsTheyCome) { refused(true, -1, 0); }
TEST_F(TlsRefusal, TheFirstReadRefused) { refused(false, 0, 0); }
// The opener and the first packet are read, then the read is refused.
TEST_F(TlsRefusal, AReadRefusedAfterAPacket) { refused(false, 1, 1); }

TEST_F(Conn, TlsBeforeTheHandshakeEndsDeliversNothing) {
    auto* channel = new XorChannel(c.conn);
    channel->handshake_done = false;
    c.conn->tls_channel = channel;
    c.conn->encrypted = 1;
    ASSERT_TRUE(peer.send(xored(join({opener(), packet(24, 1, {1})}))));
    rig.pump([] { return false; }, 200);
    EXPECT_TRUE(take_queued(c.session).empty());
    channel->handshake_done = true;
    ASSERT_TRUE(peer.send(xored(packet(24, 1, {2}))));
    ASSERT_TRUE(queued(2));
    auto got = take_queued(c.session);
    EXPECT_EQ(got[0], packet(24, 1, {1}));
    EXPECT_EQ(got[1], packet(24, 1, {2}));
}

}  // namespace

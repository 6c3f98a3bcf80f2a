// Ports and physical connections as the session layer uses them, through a
// small transport of our own over real Unix-domain socket pairs: connect and
// queued incoming connections, packets that leave or stay pending, closing,
// the peer address text, and what a connection owns and gives back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "strm/strm_buffer.h"
#include "strm/strm_port.h"
#include "tests/support/strm_double.h"
#include "tests/support/test_util.h"
#include "utils/ut_str.h"
#include "utils/unix/ipc/ut_shm.h"

namespace {

// Drives the port and connection interfaces through small doubles. PairPort::connect makes a
// notifier and then a socket pair, hands one end back and queues the other until next_indication
// takes it. Packets travel between two PairConns in buffers drawn from free lists over one pool,
// so who holds a buffer after a send, a poll or a resume is part of what is checked. Static
// counters in the notifier, log and channel doubles outlive their objects and show what was
// destroyed. Tests delete the connections and release the notifiers they obtained.
class ConnNotifier : public c_strm_conn_notifier, public c_utils_base {
public:
    using c_utils_base::operator new;
    using c_utils_base::operator delete;
    // Not reset between tests, so a notifier leaked earlier in the same process also fails the
    // check for zero.
    static int live;
    ConnNotifier() { ++live; }
    ~ConnNotifier() override { --live; }
    bool wait(uint32_t) override { return true; }
    void wake() override {}
    void event(uint8_t) override {}
    void set_connection(c_strm_sconn*) override {}
};
int ConnNotifier::live = 0;

class EnvNotifier : public c_strm_env_notifier {
public:
    // When set, no notifier can be made, which drives connect into its failure path before any
    // socket exists.
    bool fail = false;
    a_sysv_semaphore sem = {0, 0};
    void signal() override {}
    void log(strm_log_context*, const char*) override {}
    c_strm_conn_notifier* create_conn_notifier(void*, void*, uintptr_t) override {
        return fail ? nullptr : new ConnNotifier();
    }
    a_sysv_semaphore* semaphore() override { return &sem; }
};

class CountedLog : public c_utils_refobj {
public:
    static int deleted;
    ~CountedLog() override { ++deleted; }
};
int CountedLog::deleted = 0;

class CountedChannel : public TlsChannel {
public:
    static int deleted;
    ~CountedChannel() override { ++deleted; }
};
int CountedChannel::deleted = 0;

// One end of a socket pair; a packet is a 16-bit length and its bytes.
class PairConn : public c_strm_pconn {
public:
    int fd;
    // A buffer whose send returned STRM_PENDING belongs to the connection until resume has written
    // it. There is one slot, so a caller must not send again while it is filled.
    c_strm_buffer* pending = nullptr;
    // The reader owns this buffer and must release it and reset the pointer to null: poll_receive
    // does not clear it, and null is how a caller tells that no packet came.
    c_strm_buffer* received = nullptr;
    explicit PairConn(int descriptor) : fd(descriptor) {
        peer_address = strm_make_peer_address(STRM_LINK_SHARED_MEMORY, nullptr);
    }
    // close() must run once: a second ::close could hit a descriptor number that has since been
    // reused. The call sits here because a base destructor can no longer reach this override.
    ~PairConn() override {
        if (!is_closed()) close();
    }
    // Takes in at most one packet. An ended stream gives STRM_CLOSED, while an empty socket gives
    // STRM_DONE with received left as it was, so STRM_DONE alone does not mean a packet arrived.
    uint8_t poll_receive() override {
        uint8_t header[2];
        ssize_t n = recv(fd, header, 2, MSG_DONTWAIT);
        if (n == 0) return STRM_CLOSED;
        if (n != 2) return STRM_DONE;
        // Low byte first: a payload of 1000 bytes has the header 232, 3, and 232 + 3 * 256 = 1000.
        size_t len = header[0] | header[1] << 8;
        c_strm_buffer* b = free_list->get_buffer(STRM_BUFFER_PRIVATE);
        // The length comes from the wire, so it is held against the capacity before the payload is
        // read into the buffer.
        if (b == nullptr || len + STRM_BUFFER_RECORD_HEADER > b->capacity) return STRM_FAILED;
        // This read may block, unlike the one for the header: the sender puts header and payload
        // into one send, so the rest follows at once.
        if (recv(fd, b->data() + STRM_BUFFER_RECORD_HEADER, len, MSG_WAITALL) != (ssize_t)len) return STRM_FAILED;
        b->data()[0] = header[0];
        b->data()[1] = header[1];
        received = b;
        return STRM_DONE;
    }
    // Sends the two length bytes and the payload, leaving out whatever else the record header
    // holds in the buffer. The payload must fit the 2048 bytes of frame. EAGAIN means that nothing
    // was taken, so the packet can later be sent again from its start; a partial send counts as
    // STRM_FAILED.
    uint8_t write_packet(c_strm_buffer* b) {
        uint8_t* d = b->data();
        size_t len = d[0] | d[1] << 8;
        uint8_t frame[2 + 2048];
        memcpy(frame, d, 2);
        memcpy(frame + 2, d + STRM_BUFFER_RECORD_HEADER, len);
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a signal that would
        // end the test process.
        ssize_t n = ::send(fd, frame, len + 2, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == (ssize_t)(len + 2)) return STRM_DONE;
        if (n < 0 && errno == EAGAIN) return STRM_PENDING;
        return n < 0 && errno == EPIPE ? STRM_CLOSED : STRM_FAILED;
    }
    // The result decides who owns the buffer: with STRM_PENDING the connection keeps it, with any
    // other result it stays with the caller.
    uint8_t send(c_strm_buffer* b) override {
        if (is_closed()) return STRM_CLOSED;
        uint8_t r = write_packet(b);
        if (r == STRM_PENDING) pending = b;
        return r;
    }
    uint8_t flush(c_strm_buffer*) override { return STRM_FAILED; }
    // Retries the kept packet and gives its buffer back once it has left whole. The buffer goes to
    // this connection's free_list, which must therefore be the list it was taken from.
    void resume() override {
        if (pending != nullptr && write_packet(pending) == STRM_DONE) {
            free_list->release_buffer(pending);
            pending = nullptr;
        }
    }
    void close() override {
        ::close(fd);
        state |= STRM_PCONN_CLOSED;
    }
};

class PairPort : public c_strm_port {
public:
    // Head of a circular list of server ends that nobody has taken yet; it is empty when next
    // points back to the head.
    c_utils_link incoming;
    c_strm_buff_frlist* free_list = nullptr;
    using c_strm_port::c_strm_port;
    // Server ends still queued belong to the port. The loop advances because a connection leaves
    // the list when it is deleted.
    ~PairPort() override {
        while (incoming.next != &incoming) delete static_cast<PairConn*>(incoming.next);
    }
    // Must run before connect, which passes the list on to the server ends; SetUp does this for
    // the tests.
    uint8_t start(c_strm_buff_frlist* list, strm_log_context*) override {
        free_list = list;
        return STRM_DONE;
    }
    uint32_t header_offset() override { return 0; }
    int is_local() override { return 1; }
    uint8_t link_type() override { return STRM_LINK_SHARED_MEMORY; }
    void shutdown() override {}
    void address_text(const uint8_t* record, char* buffer, size_t size) override {
        strm_peer_address_text(record, buffer, size);
    }
    // Both outputs are cleared first, so each failure leaves them null. The connections are made
    // last, after everything that can fail, so a refused connect queues nothing.
    uint8_t connect(const char* server_name, c_strm_pconn** pconn, const char*, char*, size_t,
                    c_strm_conn_notifier** conn_notifier, char* message, size_t message_size,
                    strm_log_context* log) override {
        *pconn = nullptr;
        *conn_notifier = nullptr;
        // A null name stands for the default server; the client end is flagged below so that this
        // can be told from asking for the same name.
        const char* name = server_name != nullptr ? server_name : "pairsrv";
        if (strcmp(name, "pairsrv") != 0) return STRM_NOT_FOUND;
        c_strm_conn_notifier* n = notifier->create_conn_notifier(nullptr, nullptr, 0);
        if (n == nullptr) {
            ut_str_copy(message, message_size, "no notifier for the new connection", nullptr, nullptr);
            return STRM_FAILED;
        }
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            // The notifier already exists here and has not been handed out, so it has to be
            // released on this path.
            c_strm_conn_notifier::release(n);
            return STRM_FAILED;
        }
        auto* client = new PairConn(sv[0]);
        auto* server = new PairConn(sv[1]);
        // The server end needs a list for poll_receive. The client end gets none here: a test that
        // makes it receive or resume must set one.
        server->free_list = free_list;
        // Inserting before the head appends at the tail, so next_indication, which takes
        // head.next, serves connections in the order they were made.
        server->linkBefore(&incoming);
        (void)set_name(client, name);
        if (server_name == nullptr) client->connect_flags |= STRM_PCONN_DEFAULT_SERVER;
        client->set_log(log);
        *pconn = client;
        *conn_notifier = n;
        return STRM_DONE;
    }
    // Unlinks the oldest waiting server end and passes its ownership to the caller. With an empty
    // queue the output is set to null.
    uint8_t next_indication(c_strm_pconn** pconn) override {
        if (incoming.next == &incoming) {
            *pconn = nullptr;
            return STRM_NOTHING;
        }
        *pconn = static_cast<PairConn*>(incoming.next->unlink());
        return STRM_DONE;
    }
};

// A port that keeps every base behaviour.
using BarePort = strm_double::NullPort;

class Ports : public ::testing::Test {
protected:
    // Declared ahead of the port, like the pool: members are destroyed in reverse order, so the
    // port goes first, while what it points to still exists.
    EnvNotifier env_notifier;
    c_strm_buffer_pool pool{1000};
    PairPort port{&env_notifier, nullptr};
    char cached[32] = "";
    char message[64] = "";
    void SetUp() override { ASSERT_EQ(port.start(pool.default_list, nullptr), STRM_DONE); }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
    // connect the result is null, so callers that may fail check it.
    PairConn* connect_ok(const char* name, c_strm_conn_notifier** n) {
        c_strm_pconn* p = nullptr;
        EXPECT_EQ(port.connect(name, &p, nullptr, cached, sizeof cached, n, message, sizeof message, nullptr),
                  STRM_DONE);
        return static_cast<PairConn*>(p);
    }
    // Lays a packet out as write_packet expects it: length in the first two bytes, payload after
    // the full record header. The caller owns the buffer and returns it to the same list.
    c_strm_buffer* packet(c_strm_buff_frlist* list, const std::string& text) {
        c_strm_buffer* b = list->get_buffer(STRM_BUFFER_PRIVATE);
        uint8_t* d = b->data();
        d[0] = (uint8_t)text.size();
        d[1] = (uint8_t)(text.size() >> 8);
        memcpy(d + STRM_BUFFER_RECORD_HEADER, text.data(), text.size());
        return b;
    }
};

TEST_F(Ports, BaseBehaviourOfAPort) {
    BarePort bare(&env_notifier, nullptr);
    EXPECT_EQ(bare.next_timeout(), INT64_MAX);
    EXPECT_EQ(bare.release_memory(), 0);
    EXPECT_EQ(bare.uses_liveness(), 0);
    EXPECT_EQ(bare.supports_tls(), 0);
    EXPECT_EQ(bare.locate_servers(nullptr, nullptr, 0), 0);
    EXPECT_EQ(bare.probe_address("srv", "127.0.0.1", 2638), 0);
    bare.idle();
    bare.service();
    uint8_t* record = strm_make_peer_address(STRM_LINK_TCPIP, "10.1.2.3");
    // Starts as junk so that an empty result proves the call wrote a terminator.
    char text[16] = "junk";
    bare.address_text(record, text, sizeof text);
    EXPECT_STREQ(text, "");
    ut_free(record);
    // Ports sit in the environment's list through their link.
    c_utils_link ports;
    // Inserting before the head of an empty list makes the port its first element as well as its
    // last.
    bare.linkBefore(&ports);
    EXPECT_EQ(ports.next, &bare);
}

TEST_F(Ports, ConnectAndQueuedIncomingConnections) {
    // A non-null value that is not dereferenced; it shows that an empty queue really writes null.
    c_strm_pconn* in = reinterpret_cast<c_strm_pconn*>(1);
    EXPECT_EQ(port.next_indication(&in), STRM_NOTHING);
    EXPECT_EQ(in, nullptr);

    c_strm_conn_notifier* n = nullptr;
    PairConn* client = connect_ok(nullptr, &n);
    ASSERT_NE(client, nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(client->server_name, "pairsrv");
    EXPECT_EQ(client->connect_flags & STRM_PCONN_DEFAULT_SERVER, STRM_PCONN_DEFAULT_SERVER);
    // Neither PairConn nor connect sets this, so 5 is the default of the base class.
    EXPECT_EQ(client->wait_timeout, 5u);
    EXPECT_EQ(client->owner, nullptr);
    EXPECT_EQ(port.next_indication(&in), STRM_DONE);
    ASSERT_NE(in, nullptr);
    c_strm_pconn* none = nullptr;
    EXPECT_EQ(port.next_indication(&none), STRM_NOTHING);

    c_strm_pconn* p = reinterpret_cast<c_strm_pconn*>(1);
    c_strm_conn_notifier* n2 = reinterpret_cast<c_strm_conn_notifier*>(1);
    EXPECT_EQ(port.connect("elsewhere", &p, nullptr, cached, sizeof cached, &n2, message, sizeof message, nullptr),
              STRM_NOT_FOUND);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n2, nullptr);
    env_notifier.fail = true;
    char small[8];
    EXPECT_EQ(port.connect("pairsrv", &p, nullptr, cached, sizeof cached, &n2, small, sizeof small, nullptr),
              STRM_FAILED);
    EXPECT_EQ(p, nullptr);
    // Eight bytes hold seven characters and the terminator, so the message is cut after "no noti".
    EXPECT_STREQ(small, "no noti");
    EXPECT_EQ(port.next_indication(&p), STRM_NOTHING);  // nothing was half made

    c_strm_conn_notifier::release(n);
    c_strm_conn_notifier::release(nullptr);
    // The successful connect made the one notifier released above; the two refused ones must not
    // have left any behind.
    EXPECT_EQ(ConnNotifier::live, 0);
    delete client;
    delete in;
}

TEST_F(Ports, PacketsLeaveOrStayPendingAndCloseReachesThePeer) {
    c_strm_conn_notifier* n = nullptr;
    PairConn* client = connect_ok("pairsrv", &n);
    c_strm_pconn* in = nullptr;
    ASSERT_EQ(port.next_indication(&in), STRM_DONE);
    auto* server = static_cast<PairConn*>(in);
    c_strm_buff_frlist session(pool.default_list);
    // resume releases the pending buffer into the client's list, and the packets below are drawn
    // from session, so the two must match.
    client->free_list = &session;

    c_strm_buffer* b = packet(&session, "select 1");
    ASSERT_EQ(client->send(b), STRM_DONE);
    session.release_buffer(b);  // 0: the buffer is the caller's again
    ASSERT_EQ(server->poll_receive(), STRM_DONE);
    ASSERT_NE(server->received, nullptr);
    EXPECT_EQ(std::string((char*)server->received->data() + STRM_BUFFER_RECORD_HEADER, 8), "select 1");
    pool.default_list->release_buffer(server->received);

    // Fill the socket until a send is accepted but not complete.
    int small = 4096;
    // A small send buffer makes the socket fill after few packets; the loop bound of 10000 ends
    // the test if it never does.
    setsockopt(client->fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string big(1000, 'x');
    c_strm_buffer* kept = nullptr;
    for (int i = 0; i < 10000 && kept == nullptr; ++i) {
        c_strm_buffer* p = packet(&session, big);
        uint8_t r = client->send(p);
        if (r == STRM_PENDING) kept = p;
        else session.release_buffer(p);
    }
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(client->pending, kept);  // the connection keeps it
    int drained = 0;
    // The null check ends this loop, since an empty socket also reports STRM_DONE; that is why
    // received is reset after each packet.
    while (server->poll_receive() == STRM_DONE && server->received != nullptr) {
        pool.default_list->release_buffer(server->received);
        server->received = nullptr;
        ++drained;
    }
    EXPECT_GT(drained, 0);
    // The drained socket has room again, so the kept packet now leaves whole.
    client->resume();
    EXPECT_EQ(client->pending, nullptr);

    EXPECT_EQ(client->is_closed(), 0);
    client->close();
    EXPECT_EQ(client->is_closed(), 1);
    // b went back to its list earlier; send tests the closed state before it looks at the buffer.
    EXPECT_EQ(client->send(b), STRM_CLOSED);
    // The packet sent by resume was still in the socket when the client closed. It is delivered
    // first, and the end of the stream shows after it.
    while (server->poll_receive() == STRM_DONE && server->received != nullptr) {
        pool.default_list->release_buffer(server->received);
        server->received = nullptr;
    }
    EXPECT_EQ(server->poll_receive(), STRM_CLOSED);
    delete client;  // closed once; not again
    c_strm_conn_notifier::release(n);
    delete server;
}

TEST_F(Ports, TheDestructorOfAnOpenConnectionClosesIt) {
    c_strm_conn_notifier* n = nullptr;
    PairConn* client = connect_ok("pairsrv", &n);
    c_strm_pconn* in = nullptr;
    ASSERT_EQ(port.next_indication(&in), STRM_DONE);
    delete client;
    EXPECT_EQ(in->poll_receive(), STRM_CLOSED);
    c_strm_conn_notifier::release(n);
    delete in;
}

TEST_F(Ports, WhatAConnectionOwnsIsGivenBack) {
    auto* log = new CountedLog();
    CountedLog::deleted = 0;
    CountedChannel::deleted = 0;
    c_strm_conn_notifier* n = nullptr;
    c_strm_pconn* p = nullptr;
    ASSERT_EQ(port.connect(nullptr, &p, nullptr, cached, sizeof cached, &n, message, sizeof message, log), STRM_DONE);
    // One reference is the test's own, the other was taken by the connection through set_log.
    EXPECT_EQ(log->count, 2);
    p->tls_channel = new CountedChannel();
    p->tls_error = new TlsErrorInfo();
    p->encryption.enc_kind = STRM_ENC_RSA_TLS;
    p->encryption.enc_text = ut_strdup("trusted_certificates=x");
    EXPECT_EQ(set_name(p, "renamed"), 1);
    EXPECT_STREQ(p->server_name, "renamed");
    EXPECT_EQ(set_name(p, nullptr), 1);
    EXPECT_EQ(p->server_name, nullptr);
    // Leaves a name in place, so the destructor runs with one set.
    EXPECT_EQ(set_name(p, "again"), 1);
    strm_double::RecordingSink sink;
    p->set_owner(&sink);
    EXPECT_EQ(p->owner, &sink);
    p->clear_owner();
    EXPECT_EQ(p->owner, nullptr);
    // PairConn overrides none of these five calls, so the values are those of the base connection.
    EXPECT_EQ(p->is_peer_alive(), 1);
    EXPECT_EQ(p->local_port(), 0);
    EXPECT_EQ(p->peer_port(), 0);
    EXPECT_EQ(p->release_memory(), 0);
    EXPECT_EQ(p->write_blocking("x", 1), 0);
    delete p;
    EXPECT_EQ(CountedChannel::deleted, 1);
    EXPECT_EQ(log->count, 1);
    EXPECT_EQ(CountedLog::deleted, 0);
    log->release();
    EXPECT_EQ(CountedLog::deleted, 1);
    c_strm_conn_notifier::release(n);
    // The server end of this connection is still queued and has to be taken and deleted
    // separately.
    c_strm_pconn* in = nullptr;
    ASSERT_EQ(port.next_indication(&in), STRM_DONE);
    delete in;
}

TEST(PeerAddress, RecordsAndTheirText) {
    uint8_t* r = strm_make_peer_address(STRM_LINK_TCPIP, "192.168.10.200");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[0], STRM_LINK_TCPIP);
    // The record is the link type, a length byte, the text and a zero: 1 + 1 + 14 + 1 = 17 bytes,
    // with the zero at index 16.
    EXPECT_EQ(r[1], 14);
    EXPECT_EQ(r[16], 0);
    EXPECT_EQ(strm_peer_address_size(r), 17u);
    uint8_t* copy = strm_copy_peer_address(r);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(memcmp(copy, r, 17), 0);

    struct Case {
        size_t size;
        const char* text;
    } cases[] = {{64, "192.168.10.200"}, {15, "192.168.10.200"}, {8, "192.168"}, {1, ""}};
    for (const Case& c : cases) {
        char buffer[80];
        memset(buffer, '#', sizeof buffer);
        strm_peer_address_text(r, buffer, c.size);
        EXPECT_STREQ(buffer, c.text) << c.size;
        EXPECT_EQ(buffer[c.size], '#') << c.size;  // nothing past the size
    }
    uint8_t* shm = strm_make_peer_address(STRM_LINK_SHARED_MEMORY, nullptr);
    // Without text the record is the link type, a zero length and the terminator.
    EXPECT_EQ(strm_peer_address_size(shm), 3u);
    char text[8] = "junk";
    strm_peer_address_text(shm, text, sizeof text);
    EXPECT_STREQ(text, "");
    // The length is kept in one byte, so 256 characters cannot be recorded and no record is made.
    EXPECT_EQ(strm_make_peer_address(STRM_LINK_TCPIP, std::string(256, 'a').c_str()), nullptr);
    EXPECT_EQ(strm_is_tcp_link(STRM_LINK_TCPIP), 1);
    EXPECT_EQ(strm_is_tcp_link(STRM_LINK_SHARED_MEMORY), 0);
    for (uint8_t* p : {r, copy, shm}) ut_free(p);
}

}  // namespace

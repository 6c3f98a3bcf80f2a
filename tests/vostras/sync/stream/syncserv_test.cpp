// syncserv and the stand-in library's own test equipment: the server's
// faults (closing at accept, after n bytes read or written on the k-th
// connection), its stops, and the library's read faults.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include "tests/vostras/sync/stream/stream_rig.h"

namespace stream_test {
namespace {

// Gives each test a server with its own options and a way to read past the stream layer, so that
// the library's own return counts show.
class SyncServ : public StreamTest {
protected:
    std::unique_ptr<syncserv::SyncServer> serve(const syncserv::Options& o) {
        auto s = std::make_unique<syncserv::SyncServer>(o);
        EXPECT_TRUE(s->started());
        return s;
    }
    // Calls the library's ReadBytes entry directly, where SyncStreamReadExact would hide a short
    // count behind its yes or no. The connection must be open, count may be 64 at most, the
    // buffer's size, and the bytes read are dropped.
    uint16_t read_raw(uint16_t count) {
        char buffer[64];
        return connection_.table->entries.ReadBytes(connection_.connection, buffer, count);
    }
};

TEST_F(SyncServ, LibraryReadFaults) {
    // Two reads of 4 bytes are made on a new connection for each case, and the number in the
    // parameter picks the faulty one: short_read=2 leaves the first at 4 and makes the second 3.
    struct Case {
        const char* parameter;
        uint16_t first, second;
    } cases[] = {
        {"", 4, 4},
        {";short_read=2", 4, 3},
        {";zero_read=1", 0, 4},
        {";broken_read=2", 4, 0xFFFF},
    };
    syncserv::Options o;
    o.script = "wait\nfill 40 41\nend\n";
    auto server = serve(o);
    int conn = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(open("TCPIP", server->address() + c.parameter), 1) << c.parameter;
        ++conn;
        // The server's script begins with wait, so the client's message is ended before anything
        // is read.
        ASSERT_EQ(SyncStreamEndWrite(&context_), 1);
        EXPECT_EQ(read_raw(4), c.first) << c.parameter;
        EXPECT_EQ(read_raw(4), c.second) << c.parameter;
        if (c.second == 0xFFFF) { EXPECT_EQ(read_raw(4), 0xFFFF); }  // stays broken
        CloseSyncConnection(&context_);
    }
    EXPECT_TRUE(received().stream_errors.empty());
}

TEST_F(SyncServ, ReadsStopAtTheMessagesEnd) {
    syncserv::Options o;
    o.script = "wait\ntext abc\nend\ntext defg\nend\n";
    auto server = serve(o);
    ASSERT_EQ(open("TCPIP", server->address()), 1);
    ASSERT_EQ(SyncStreamEndWrite(&context_), 1);
    // Ten bytes are asked for and 3 come, the length of "abc". The next read gives 0 until
    // SyncStreamEndRead moves on to the second message.
    EXPECT_EQ(read_raw(10), 3);
    EXPECT_EQ(read_raw(10), 0);
    EXPECT_EQ(SyncStreamEndRead(&context_), 1);
    // The next message; ending a read skips what is left of it.
    EXPECT_EQ(read_raw(2), 2);
    EXPECT_EQ(SyncStreamEndRead(&context_), 1);
}

TEST_F(SyncServ, CloseAtAcceptBreaksTheFirstConnectionOnly) {
    syncserv::Options o;
    o.close_at_accept = 1;
    o.script = "wait\ntext ok\nend\n";
    auto server = serve(o);
    ASSERT_EQ(open("TCPIP", server->address()), 1);
    char b[2];
    EXPECT_FALSE(SyncStreamReadExact(&context_, b, 2));
    ASSERT_FALSE(received().errors.empty());
    // The system error depends on whether the close or the hello came first.
    EXPECT_EQ(received().errors.back().rfind(id_text(9943, {"tcpip"}) + " " + id_text(4010, {"connection lost"}), 0),
              0u)
        << received().errors.back();
    CloseSyncConnection(&context_);
    ASSERT_EQ(open("TCPIP", server->address()), 1);
    ASSERT_EQ(SyncStreamEndWrite(&context_), 1);
    ASSERT_TRUE(SyncStreamReadExact(&context_, b, 2));
    EXPECT_EQ(std::string(b, 2), "ok");
    EXPECT_TRUE(server->wait_for_event("close conn=1 reason=at-accept"));
}

TEST_F(SyncServ, CutAfterBytesReadOrWrittenOnTheChosenConnection) {
    syncserv::Options o;
    o.cut_read = 30;
    // The cut counts for the second connection alone, so the first can carry 100 bytes past the
    // limit of 30.
    o.cut_conn = 2;
    o.script = "wait\nfill 100 42\nend\n";
    auto server = serve(o);
    const std::string bytes(100, 'r');
    // The first connection is not cut.
    ASSERT_EQ(open("TCPIP", server->address()), 1);
    ASSERT_EQ(SyncStreamWrite(&context_, bytes.data(), bytes.size()), 1);
    ASSERT_EQ(SyncStreamEndWrite(&context_), 1);
    char in[100];
    EXPECT_TRUE(SyncStreamReadExact(&context_, in, 100));
    CloseSyncConnection(&context_);
    ASSERT_EQ(open("TCPIP", server->address()), 1);
    (void)SyncStreamWrite(&context_, bytes.data(), bytes.size());
    // The write's own result is left open, because the sockets may accept all 100 bytes before the
    // server closes. The event is the sure sign, and the read comes after it.
    ASSERT_TRUE(server->wait_for_event("close conn=2 reason=cut-read"));
    EXPECT_FALSE(SyncStreamReadExact(&context_, in, 1));
    CloseSyncConnection(&context_);

    syncserv::Options w;
    // With cut_conn left alone the cut falls on connection 1 of this second server, which counts
    // its own connections. It closes after 50 bytes, so a read of 100 can't be filled.
    w.cut_write = 50;
    w.script = "wait\nfill 100 42\nend\n";
    auto writer = serve(w);
    ASSERT_EQ(open("TCPIP", writer->address()), 1);
    ASSERT_EQ(SyncStreamEndWrite(&context_), 1);
    EXPECT_FALSE(SyncStreamReadExact(&context_, in, 100));
    EXPECT_TRUE(writer->wait_for_event("close conn=1 reason=cut-write"));
}

// Plain loopback socket without the stream library, so that a test can choose each byte sent.
// Returns -1 when the connect fails; otherwise the caller closes the descriptor.
int connect_raw(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(SyncServFrames, MalformedFramesCloseTheConnection) {
    syncserv::SyncServer server;
    ASSERT_TRUE(server.started());
    // A frame is a type byte, a four-byte length with the high byte first, and the payload. The
    // second case's length is 0x00100001, which is 1048577 or one above 1 MiB. The explicit sizes
    // keep the zero bytes that a plain C string would end at.
    const std::string cases[] = {
        std::string("X\0\0\0\0", 5),                   // no frame type of ours
        std::string("D\x00\x10\x00\x01", 5),            // above the largest payload
        std::string("E\0\0\0\x01", 5),                  // an end with a payload
    };
    int conn = 0;
    for (const std::string& bytes : cases) {
        const int fd = connect_raw(server.port());
        ASSERT_GE(fd, 0);
        ++conn;
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
        EXPECT_TRUE(server.wait_for_event("close conn=" + std::to_string(conn) + " reason=malformed"));
        close(fd);
    }
    // Frames split at every byte still read whole.
    const int fd = connect_raw(server.port());
    ASSERT_GE(fd, 0);
    // The hello's three bytes are k, a zero and p, which the server logs as kind=k parms=p. A
    // payload starting with a hex digit would need its literal split, since \x takes in as many
    // hex digits as follow.
    const std::string good = std::string("H\0\0\0\x03k\0p", 8) + std::string("D\0\0\0\x02xy", 7) + std::string("E\0\0\0\0", 5);
    for (char c : good) ASSERT_EQ(send(fd, &c, 1, MSG_NOSIGNAL), 1);
    EXPECT_TRUE(server.wait_for_event("end conn=4 msg=1 bytes=2"));
    EXPECT_EQ(server.capture(4, 1), "xy");
    EXPECT_TRUE(server.wait_for_event("hello conn=4 kind=k parms=p"));
    close(fd);
}

TEST(SyncServStops, WhenTheWatchedProcessIsGone) {
    const pid_t watched = fork();
    if (watched == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(watched, 0);
    syncserv::Options o;
    o.extra = {"-parent-pid", std::to_string(watched)};  // the later switch wins
    syncserv::SyncServer server(o);
    ASSERT_TRUE(server.started());
    EXPECT_EQ(server.wait_exit(300), -2);  // still running
    kill(watched, SIGKILL);
    int status = 0;
    // A killed child keeps its pid as a zombie until it is reaped, so this comes before the wait
    // for the server to notice.
    ASSERT_EQ(waitpid(watched, &status, 0), watched);
    EXPECT_EQ(server.wait_exit(10000), 0);
    EXPECT_EQ(server.events().back(), "stop");
}

TEST(SyncServStops, OnSigtermAndAtTheEndOfItsLifetime) {
    syncserv::SyncServer a;
    ASSERT_TRUE(a.started());
    EXPECT_EQ(a.stop(), 0);
    EXPECT_EQ(a.events().back(), "stop");
    syncserv::Options o;
    o.extra = {"-lifetime", "1"};
    syncserv::SyncServer b(o);
    ASSERT_TRUE(b.started());
    EXPECT_EQ(b.wait_exit(10000), 0);
    EXPECT_EQ(b.events().back(), "stop");
}

}  // namespace
}  // namespace stream_test

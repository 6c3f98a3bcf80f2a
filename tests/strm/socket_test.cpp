// Socket calls under a storm of signals (SIGALRM every millisecond, handler
// without SA_RESTART): receives, sends and connects that a signal interrupts
// go on and deliver what arrives afterwards. Peers are forked processes on
// socket pairs, Unix-domain listeners and loopback TCP/UDP.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "strm/strm_socket.h"
#include "tests/support/test_util.h"
#include "tests/utils/unix/signal_storm.h"
#include "utils/unix/ipc/ut_ipc_area.h"

using signal_storm::SignalStorm;
using testing_util::ScopedEnv;
using testing_util::TempDir;

namespace {

// A forked peer that runs fn after delay_ms; joined on destruction.
class Peer {
public:
    template <typename Fn>
    Peer(int delay_ms, Fn fn) {
        // The child works on its own copy of the test's memory and descriptors, so what fn changes
        // in a variable never reaches the parent; its result comes back only as the exit status.
        pid_ = fork();
        if (pid_ == 0) {
            usleep((useconds_t)delay_ms * 1000);
            // _exit leaves without running the destructors and exit handlers the child inherited
            // from the test process.
            _exit(fn());
        }
    }
    // Waits for the child once and keeps its status, so the destructor's call after an explicit
    // join waits for nothing. After a failed fork pid_ is -1 and the result stays -1, which no
    // test takes for success.
    int join() {
        if (pid_ <= 0) return status_;
        status_ = signal_storm::wait_child(pid_);
        pid_ = -1;
        return status_;
    }
    ~Peer() { join(); }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Port 0 makes bind pick a free port; bound_port then tells which one.
sockaddr_in loopback(uint16_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

uint16_t bound_port(int fd) {
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr*)&a, &len);
    return ntohs(a.sin_port);
}

TEST(StrmSocket, RecvGoesOnThroughSignalsAndReturnsLaterData) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The peer sends only once told, so the plain recv below never finds
    // the data however late this process runs.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    signal_storm::AlarmFeed feed;
    // Forked before the storm starts, while the feed already exists for the child to wait on.
    Peer peer(0, [&] {
        char c;
        if (read(go[0], &c, 1) != 1) return 2;
        if (!feed.wait(6)) return 3;
        return send(sv[1], "hello", 5, 0) == 5 ? 0 : 1;
    });
    close(go[0]);
    SignalStorm storm;
    // The storm is real: a plain recv is cut short by it.
    char buffer[16] = {};
    // Cleared so that the EINTR checked below can only come from this recv.
    errno = 0;
    EXPECT_EQ(recv(sv[0], buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    ssize_t n = strm_recv(sv[0], buffer, sizeof buffer, 0);
    // Read straight after the receive returns; the peer's wait for 6 before sending goes with the
    // check for more than 5 below.
    int alarms = storm.alarms();
    ASSERT_EQ(n, 5) << strerror(errno);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_GT(alarms, 5);
    EXPECT_EQ(peer.join(), 0);
    close(sv[0]);
    close(sv[1]);
}

TEST(StrmSocket, SendOfMegabytesToASlowReaderArrivesWhole) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int small = 4096;
    // A small send buffer makes the 2 MiB block again and again, so that signals find the sender
    // waiting.
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::vector<unsigned char> data(2 << 20);
    // i * 7 alone repeats every 256 bytes; i >> 12 shifts the pattern by one in each 4096-byte
    // block. Byte 0 is 0 and byte 4096 is 1, so a lost or repeated block shows in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = (unsigned char)(i * 7 + (i >> 12));
    Peer reader(0, [&] {
        // With its own copy of the sending end open, the reader would never see end of file.
        close(sv[0]);
        std::vector<unsigned char> got;
        unsigned char chunk[65536];
        int rounds = 0;
        for (;;) {
            ssize_t n = recv(sv[1], chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got.insert(got.end(), chunk, chunk + n);
            // Two milliseconds of rest after every eighth chunk keep the sender's buffer full.
            if (++rounds % 8 == 0) usleep(2000);
        }
        return got == data ? 0 : 1;
    });
    close(sv[1]);
    {
        SignalStorm storm;
        size_t sent = 0;
        while (sent < data.size()) {
            // A send may take only part of the data, so each call goes on from the bytes already
            // counted.
            ssize_t n = strm_send(sv[0], data.data() + sent, data.size() - sent, 0);
            ASSERT_GT(n, 0) << strerror(errno);
            sent += (size_t)n;
        }
        EXPECT_GT(storm.alarms(), 0);
    }
    // Must come before the join: the reader's loop ends only at end of file.
    close(sv[0]);
    EXPECT_EQ(reader.join(), 0);
}

TEST(StrmSocket, DatagramsThroughSendtoAndRecvfrom) {
    int rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(rx, 0);
    sockaddr_in any = loopback(0);
    ASSERT_EQ(bind(rx, (sockaddr*)&any, sizeof any), 0);
    sockaddr_in to = loopback(bound_port(rx));
    int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Bound before the fork, so that the sender's port is known for the check on the source
    // address.
    ASSERT_EQ(bind(tx, (sockaddr*)&any, sizeof any), 0);
    uint16_t tx_port = bound_port(tx);
    // The 50 ms delay lets the receive below block under the storm before the datagram arrives.
    Peer peer(50, [&] { return strm_sendto(tx, "ping", 4, 0, (sockaddr*)&to, sizeof to) == 4 ? 0 : 1; });
    SignalStorm storm;
    char buffer[16];
    sockaddr_in from = {};
    socklen_t from_len = sizeof from;
    ssize_t n = strm_recvfrom(rx, buffer, sizeof buffer, 0, (sockaddr*)&from, &from_len);
    ASSERT_EQ(n, 4) << strerror(errno);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(ntohs(from.sin_port), tx_port);
    EXPECT_EQ(peer.join(), 0);
    int pending = -1;
    // Nothing is left to read: the one datagram was taken whole.
    EXPECT_EQ(strm_ioctl(rx, FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(strm_close(rx), 0);
    EXPECT_EQ(strm_close(tx), 0);
    EXPECT_EQ(strm_close(tx), -1);  // once only
}

TEST(StrmSocket, UnixConnectWaitingForRoomInTheBacklog) {
    TempDir dir;
    sockaddr_un addr;
    socklen_t len;
    ASSERT_EQ(strm_unix_address(dir.file("sock").c_str(), &addr, &len), 1);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(listener, (sockaddr*)&addr, len), 0);
    // On Linux a backlog of 0 still holds one connection not yet accepted, which is the one made
    // next.
    ASSERT_EQ(listen(listener, 0), 0);
    // The first connection fills the backlog; the next connect blocks until
    // the peer accepts.
    int first = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(first, (sockaddr*)&addr, len), 0);
    signal_storm::AlarmFeed feed;
    Peer acceptor(0, [&] {
        // Room in the backlog only once the connect has been cut short.
        if (!feed.wait(6)) return 3;
        // Connections are accepted in the order they were made: the first is the filler, the
        // second the one under test, which sends "abc".
        for (int i = 0; i < 2; ++i) {
            int c = accept(listener, nullptr, nullptr);
            if (c < 0) return 1;
            if (i == 1) {
                char b[3];
                if (recv(c, b, 3, MSG_WAITALL) != 3 || memcmp(b, "abc", 3) != 0) return 2;
            }
        }
        return 0;
    });
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    {
        SignalStorm storm;
        ASSERT_EQ(strm_connect(s, (sockaddr*)&addr, len), 0) << strerror(errno);
        EXPECT_GT(storm.alarms(), 5);
    }
    EXPECT_EQ(strm_send(s, "abc", 3, 0), 3);
    EXPECT_EQ(acceptor.join(), 0);
    for (int fd : {s, first, listener}) close(fd);
}

TEST(StrmSocket, ConnectRefusedIsAnError) {
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any = loopback(0);
    // Bound but never listening, just to learn a port that is free.
    ASSERT_EQ(bind(probe, (sockaddr*)&any, sizeof any), 0);
    sockaddr_in to = loopback(bound_port(probe));
    close(probe);  // nobody listens there now
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(strm_connect(s, (sockaddr*)&to, sizeof to), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    close(s);
}

TEST(StrmSocket, UnixPathsThatDoNotFitAreRefused) {
    sockaddr_un addr;
    socklen_t len = 0;
    // The longest path that leaves room for the NUL: 107 characters where sun_path has 108 bytes.
    // One more, as tried below, is refused.
    std::string fits(sizeof addr.sun_path - 1, 'p');
    fits[0] = '/';
    ASSERT_EQ(strm_unix_address(fits.c_str(), &addr, &len), 1);
    // The length counts the family field, the path and its NUL.
    EXPECT_EQ(len, offsetof(sockaddr_un, sun_path) + fits.size() + 1);
    EXPECT_EQ(std::string(addr.sun_path), fits);
    errno = 0;
    EXPECT_EQ(strm_unix_address((fits + "x").c_str(), &addr, &len), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(strm_unix_address("", &addr, &len), 0);

    // The longest root and area name give a rendezvous path past sun_path.
    std::string root = "/tmp/" + std::string(62, 'r');
    ScopedEnv env("QNTMP", root.c_str());
    // Comes after QNTMP is set, so that the path below is built from the new root.
    ut_tmp_forget_for_tests();
    char path[UT_IPC_PATH_SIZE];
    // Building the path succeeds; only turning it into a socket address fails.
    ASSERT_EQ(ut_ipc_lrm_socket_path(path, sizeof path, std::string(31, 'n').c_str()), 1);
    EXPECT_GT(strlen(path), sizeof addr.sun_path - 1);
    EXPECT_EQ(strm_unix_address(path, &addr, &len), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    ut_tmp_forget_for_tests();
}

}  // namespace

// A raw loopback TCP connection for the benchmarks' baselines: the same
// bytes the client and the stand-in move, moved by plain reads and writes
// on a connected pair of sockets (Nagle off).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace benchrig {

struct RawPair {
    int client = -1, server = -1;
    RawPair() {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
            close(listener);
            return;
        }
        client = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            server = accept(listener, nullptr, nullptr);
        close(listener);
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawPair() {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
    bool ok() const { return client >= 0 && server >= 0; }
};

inline bool read_all(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t k = read(fd, p, n);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

}  // namespace benchrig

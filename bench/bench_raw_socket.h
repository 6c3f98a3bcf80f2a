// A raw loopback TCP connection for the benchmarks' baselines: the same
// bytes the client and the stand-in move, moved by plain reads and writes
// on a connected pair of sockets (Nagle off).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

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

// The server end of an upload on a raw pair: a thread that reads `total`
// bytes a round and answers each round with one byte, as a server ends an
// upload with its acknowledgement. It ends when the client shuts its
// sending side.
class AnsweringReader {
public:
    AnsweringReader(int fd, size_t total)
        : thread_([fd, total] {
              std::vector<uint8_t> in(256 * 1024);
              for (;;) {
                  size_t got = 0;
                  while (got < total) {
                      const ssize_t n = read(fd, in.data(), std::min(in.size(), total - got));
                      if (n <= 0) return;
                      got += static_cast<size_t>(n);
                  }
                  const uint8_t one = 1;
                  if (write(fd, &one, 1) != 1) return;
              }
          }) {}
    ~AnsweringReader() {
        if (thread_.joinable()) thread_.join();
    }
    AnsweringReader(const AnsweringReader&) = delete;
    AnsweringReader& operator=(const AnsweringReader&) = delete;

private:
    std::thread thread_;
};

// bytes[0..n) written in pieces of at most `piece`.
inline bool write_pieces(int fd, const uint8_t* bytes, size_t n, size_t piece) {
    for (size_t at = 0; at < n; at += piece) {
        const size_t k = std::min(piece, n - at);
        if (write(fd, bytes + at, k) != static_cast<ssize_t>(k)) return false;
    }
    return true;
}

}  // namespace benchrig

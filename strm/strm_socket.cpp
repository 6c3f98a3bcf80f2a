// Socket calls that go on after a signal; see strm_socket.h.
#include "strm/strm_socket.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "utils/unix/ut_sys.h"

namespace {

// Any result other than -1 with EINTR ends the loop, so EAGAIN from a non-blocking socket reaches
// the caller at once. The call runs again with the same arguments.
template <typename Call>
auto retry_cleared(Call call) -> decltype(call()) {
    decltype(call()) r;
    do {
        errno = 0;
        r = call();
    } while (r == -1 && errno == EINTR);
    return r;
}

// The end of a blocking connect that a signal interrupted.
int finish_connect(int fd, const struct sockaddr* address, socklen_t address_length) {
    // Only an EINTR from connect starts another round; every other outcome returns from inside the
    // loop.
    for (;;) {
        // Unix-domain sockets drop the attempt on EINTR and can simply
        // connect again; TCP/IP goes on and answers EALREADY, or EISCONN
        // once it is through.
        errno = 0;
        if (connect(fd, address, address_length) == 0) return 0;
        // The attempt completed between two calls, so this is success, and errno is cleared to
        // match.
        if (errno == EISCONN) {
            errno = 0;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EALREADY && errno != EINPROGRESS) return -1;
        // The attempt is still under way. The socket turns writable when it ends, well or badly,
        // and the wait has no time limit.
        struct pollfd p = {fd, POLLOUT, 0};
        int r;
        do {
            r = poll(&p, 1, -1);
        } while (r == -1 && errno == EINTR);
        if (r == -1) return -1;
        // Being writable does not tell success from failure; SO_ERROR holds the outcome, which
        // goes into errno as if connect itself had reported it.
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return -1;
        if (error != 0) {
            errno = error;
            return -1;
        }
        errno = 0;
        return 0;
    }
}

}  // namespace

ssize_t strm_sendto(int fd, const void* bytes, size_t length, int flags, const struct sockaddr* address,
                    socklen_t address_length) {
    return retry_cleared([&] { return sendto(fd, bytes, length, flags, address, address_length); });
}

ssize_t strm_send(int fd, const void* bytes, size_t length, int flags) {
    ssize_t r;
    // errno is looked at only after a -1, so an old EINTR left there cannot cause a second send.
    do {
        r = send(fd, bytes, length, flags);
    } while (r == -1 && errno == EINTR);
    return r;
}

ssize_t strm_recvfrom(int fd, void* buffer, size_t length, int flags, struct sockaddr* address,
                      socklen_t* address_length) {
    return retry_cleared([&] { return recvfrom(fd, buffer, length, flags, address, address_length); });
}

ssize_t strm_recv(int fd, void* buffer, size_t length, int flags) {
    return retry_cleared([&] { return recv(fd, buffer, length, flags); });
}

int strm_accept(int fd, struct sockaddr* address, socklen_t* address_length) {
    // SOCK_CLOEXEC sets close-on-exec as the descriptor is made, leaving no gap in which another
    // thread's fork and exec could inherit it.
    return retry_cleared([&] { return accept4(fd, address, address_length, SOCK_CLOEXEC); });
}

int strm_connect(int fd, const struct sockaddr* address, socklen_t address_length) {
    errno = 0;
    if (connect(fd, address, address_length) == 0) return 0;
    // On a non-blocking socket EINPROGRESS comes back here as -1, without waiting.
    if (errno != EINTR) return -1;
    return finish_connect(fd, address, address_length);
}

int strm_close(int fd) { return ut_close(fd); }

int strm_ioctl(int fd, unsigned long request, void* argument) {
    return retry_cleared([&] { return ioctl(fd, request, argument); });
}

int strm_unix_address(const char* path, struct sockaddr_un* address, socklen_t* length) {
    if (path == nullptr || address == nullptr) {
        errno = EINVAL;
        return 0;
    }
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    size_t n = strlen(path);
    // The terminating zero must fit too: with the 108-byte sun_path of Linux, the longest path is
    // 107 characters.
    if (n == 0 || n >= sizeof address->sun_path) {
        errno = n == 0 ? EINVAL : ENAMETOOLONG;
        return 0;
    }
    memcpy(address->sun_path, path, n + 1);
    // Counts the family field, the path and its zero: on Linux "/tmp/s" gives 2 + 6 + 1 = 9.
    if (length != nullptr) *length = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + n + 1);
    return 1;
}

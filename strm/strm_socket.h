// Socket calls of the transports. The client takes SIGIO and SIGALRM all the
// time (its wait loop), so every blocking socket call here goes on after a
// signal instead of failing with EINTR. The TCP/IP transport makes every
// socket call through these; the shared-memory rendezvous uses them with a
// Unix-domain address built by strm_unix_address.
#pragma once
#include <cstddef>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

// Each returns what its system call returns; errno is cleared before each
// attempt (send leaves it alone).
ssize_t strm_sendto(int fd, const void* bytes, size_t length, int flags, const struct sockaddr* address,
                    socklen_t address_length);
ssize_t strm_send(int fd, const void* bytes, size_t length, int flags);
ssize_t strm_recvfrom(int fd, void* buffer, size_t length, int flags, struct sockaddr* address,
                      socklen_t* address_length);
ssize_t strm_recv(int fd, void* buffer, size_t length, int flags);
int strm_accept(int fd, struct sockaddr* address, socklen_t* address_length);
// A connect that a signal interrupts is not started again (a TCP/IP
// connection goes on in the kernel, and a second connect would fail with
// EALREADY): it is waited for, and its outcome is the result.
int strm_connect(int fd, const struct sockaddr* address, socklen_t address_length);
// Closes once: the descriptor is gone even when close reports EINTR.
int strm_close(int fd);
int strm_ioctl(int fd, unsigned long request, void* argument);

// A Unix-domain address for the path. 0, with errno ENAMETOOLONG, when the
// path does not fit sun_path: a cut path would name another socket.
[[nodiscard]] int strm_unix_address(const char* path, struct sockaddr_un* address, socklen_t* length);

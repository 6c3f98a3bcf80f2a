// The stand-in stream library over TCP, built once per kind (QORM_KIND,
// QORM_STREAM_TYPE): it connects to syncserv at the "host" and "port"
// parameters, says hello with its kind and the parameters it took, and then
// carries the client's messages in data frames closed by end frames
// (qorm_stream.h). Every wait for the peer - the connect, each read and
// each write - gives up after the "timeout" parameter's seconds (240 by
// default, 0 never), as a real transport does: a server that stops
// answering fails the call instead of holding the client for ever. Test
// parameters make one read short, empty or broken, cut the writes after a
// number of bytes, or fail create or open with a chosen code.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "outside/syncstream/qorm_stream.h"

#ifndef QORM_KIND
// Sent first in the hello frame and returned by SyncStreamGetValue as "kind". A build can define
// its own.
#define QORM_KIND "TCPIP"
#endif
#ifndef QORM_STREAM_TYPE
#define QORM_STREAM_TYPE 0
#endif

#define QORM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// What a failed read returns. A return of 0 means only that no bytes came, as at the end of a
// message.
constexpr uint16_t kBroken = 0xFFFF;
constexpr long kDefaultTimeoutSeconds = 240;

void set_error(QormError* e, uint16_t context, uint16_t code, uint32_t system_code, const char* text) {
    if (e == nullptr) return;
    e->stream_type = QORM_STREAM_TYPE;
    e->context = context;
    e->code = code;
    e->system_code = system_code;
    if (e->parameter != nullptr && e->capacity > 0) snprintf(e->parameter, e->capacity, "%s", text ? text : "");
}

// The value of the first entry of the name not yet taken (taken now), or null.
const char* take(QormParmList* list, const char* name, std::string* taken) {
    for (QormParm* p = list ? list->first : nullptr; p != nullptr; p = p->next) {
        // Bit 1 set means the entry is still free. Names match in any case, and an entry taken
        // before is passed over, so a second one of the same name stays free.
        if ((p->flags & 1) == 0 || strcasecmp(p->name, name) != 0) continue;
        p->flags &= ~1u;
        // The taken entries are collected as "host=a;port=9", which later becomes the parameter
        // part of the hello.
        if (!taken->empty()) *taken += ';';
        *taken += std::string(p->name) + "=" + (p->value ? p->value : "");
        // An entry without a value gives an empty string, so that null is left to mean that the
        // name is absent.
        return p->value ? p->value : "";
    }
    return nullptr;
}

// The default serves only for an absent parameter. Text that does not start with a number reads as
// 0.
long number(const char* text, long otherwise) { return text != nullptr ? strtol(text, nullptr, 10) : otherwise; }

struct Registration {
    QormError* error;
};

// The settings are fixed by SyncStreamCreate and then read by the stream's connections, so the
// stream must outlive them. The read numbers count from 1, and 0 turns that test off.
struct Stream {
    std::string host = "127.0.0.1";
    std::string port;
    std::string hello;  // the parameters the server is told
    long short_read = 0, zero_read = 0, broken_read = 0;
    // -1 means no limit, because 0 is a limit of its own: no data bytes at all.
    long cut_write = -1;
    long open_fail = 0;
    long timeout_ms = kDefaultTimeoutSeconds * 1000;  // -1: never
    QormError error{};
    char text[128] = {};
};

// Raw bytes from the socket wait in `in` between in_pos and in_len and may span several frames,
// headers included. frame_left and message_end say where in the message the reader stands. Once
// broken is set it is never cleared, and reads, writes and both end calls fail from then on.
struct Conn {
    Stream* stream;
    int fd;
    bool timed_out = false;  // the last wait for the peer ran out
    uint8_t in[65536];
    size_t in_pos = 0, in_len = 0;
    uint32_t frame_left = 0;  // data bytes of the server's current frame
    bool message_end = false;
    bool broken = false;
    long reads = 0;
    uint64_t written = 0;
    QormError error{};
    char text[128] = {};
};

// Waits until the socket is ready for `events`, at most `timeout_ms` (-1:
// for ever; signals do not shorten or lengthen it). False with errno
// ETIMEDOUT when the time ran out, or the poll's own errno.
bool wait_ready(int fd, short events, long timeout_ms) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so a wait that a signal interrupts goes on only for the time
    // that is left.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        long left = -1;
        if (timeout_ms >= 0) {
            left = (long)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // A negative time would make poll wait for ever.
            if (left < 0) left = 0;
        }
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, (int)left);
        // Poll also reports an error or a hang-up as ready. The send or recv that follows then
        // finds the actual failure.
        if (n > 0) return true;
        if (n == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR) return false;
    }
}

// The connection's waits: a timeout is noted for the error record.
bool ready(Conn* c, short events) {
    // The timeout bounds one wait and not a whole transfer: a slow peer that keeps making progress
    // does not run out of time.
    if (wait_ready(c->fd, events, c->stream->timeout_ms)) return true;
    c->timed_out = errno == ETIMEDOUT;
    return false;
}

bool send_all(Conn* c, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        if (!ready(c, POLLOUT)) return false;
        // Without MSG_DONTWAIT a send could block past the timeout; when the room is gone again,
        // EAGAIN leads back to the wait. MSG_NOSIGNAL turns a closed peer into an error instead of
        // a SIGPIPE that could end the process.
        const ssize_t n = send(c->fd, p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        p += n;
        length -= (size_t)n;
    }
    return true;
}

bool send_frame(Conn* c, uint8_t type, const void* data, uint32_t length) {
    // The type byte, then the length in four bytes with the highest first: 300 is sent as 0, 0, 1,
    // 44.
    uint8_t h[QORM_FRAME_HEADER] = {type, (uint8_t)(length >> 24), (uint8_t)(length >> 16), (uint8_t)(length >> 8),
                                    (uint8_t)length};
    if (length == 0) return send_all(c, h, sizeof h);
    // Header and data go out in one call, without copying the data behind the header. The cast is
    // needed because iovec has no const form; the data is only read.
    iovec v[2] = {{h, sizeof h}, {const_cast<void*>(data), length}};
    size_t total = sizeof h + length;
    while (total > 0) {
        msghdr m{};
        m.msg_iov = v;
        m.msg_iovlen = 2;
        if (!ready(c, POLLOUT)) return false;
        const ssize_t n = sendmsg(c->fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        total -= (size_t)n;
        size_t left = (size_t)n;
        // Moves both pieces past what was sent. With a header of 5 bytes, 100 of data and n of 30,
        // the header is used up and the data moves on by 25, leaving 75.
        for (iovec& e : v) {
            const size_t k = left < e.iov_len ? left : e.iov_len;
            e.iov_base = static_cast<uint8_t*>(e.iov_base) + k;
            e.iov_len -= k;
            left -= k;
        }
    }
    return true;
}

// Up to `want` bytes from the connection's buffer, refilling it once when
// it is empty: the count, 0 when the peer is gone.
size_t pull(Conn* c, uint8_t* out, size_t want) {
    // The buffer is refilled only when used up, so bytes of a later frame that came with this one
    // are kept for the next call.
    if (c->in_pos == c->in_len) {
        ssize_t n;
        do {
            if (!ready(c, POLLIN)) return 0;
            n = recv(c->fd, c->in, sizeof c->in, MSG_DONTWAIT);
        } while (n < 0 && (errno == EINTR || errno == EAGAIN));
        // An orderly end has no system error to tell.
        if (n == 0) errno = 0;
        if (n <= 0) return 0;
        c->in_pos = 0;
        c->in_len = (size_t)n;
    }
    size_t k = c->in_len - c->in_pos;
    // May give fewer bytes than wanted even when more are on their way, so callers loop.
    if (k > want) k = want;
    memcpy(out, c->in + c->in_pos, k);
    c->in_pos += k;
    return k;
}

// A frame header can arrive in pieces, so it is gathered here before it is read.
bool pull_all(Conn* c, uint8_t* out, size_t want) {
    while (want > 0) {
        const size_t k = pull(c, out, want);
        if (k == 0) return false;
        out += k;
        want -= k;
    }
    return true;
}

// Moves to the next data of the current message: false when the connection
// broke or the server sent something that is no frame of ours.
bool next_frame(Conn* c) {
    uint8_t h[QORM_FRAME_HEADER];
    if (!pull_all(c, h, sizeof h)) return false;
    const uint32_t length = (uint32_t)h[1] << 24 | (uint32_t)h[2] << 16 | (uint32_t)h[3] << 8 | h[4];
    // The end frame carries no data. One with a length falls through to the check below and is
    // refused.
    if (h[0] == QORM_FRAME_END && length == 0) {
        c->message_end = true;
        return true;
    }
    if (h[0] != QORM_FRAME_DATA || length > QORM_FRAME_MAX) return false;
    // An empty data frame leaves this at 0, and the reading loops then simply go on to the next
    // frame.
    c->frame_left = length;
    return true;
}

// Every failed exchange after the hello ends here. A timeout replaces the code the caller passed,
// and kBroken is returned so that a read can hand it straight on.
uint16_t broke(Conn* c, uint16_t context, uint16_t code) {
    c->broken = true;
    if (c->timed_out) {
        char what[64];
        snprintf(what, sizeof what, "no answer within %ld s", c->stream->timeout_ms / 1000);
        set_error(&c->error, context, QORM_CODE_TIMEOUT, 0, what);
    } else {
        set_error(&c->error, context, code, (uint32_t)errno, "connection lost");
    }
    return kBroken;
}

// A blocking connect bounded by the stream's timeout; 0, or -1 with errno.
int connect_within(int fd, const sockaddr* address, socklen_t length, long timeout_ms) {
    const int flags = fcntl(fd, F_GETFL);
    // Non-blocking for the connect alone, so that the wait can be bounded by poll instead of the
    // system's own limit.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    int rc = connect(fd, address, length);
    if (rc != 0 && errno == EINPROGRESS) {
        int error = 0;
        socklen_t size = sizeof error;
        if (!wait_ready(fd, POLLOUT, timeout_ms)) return -1;
        // A socket becomes writable when the connect fails as well as when it succeeds; SO_ERROR
        // tells which.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
        errno = error;
        rc = error == 0 ? 0 : -1;
    }
    // Kept because restoring the flags can overwrite the errno the caller reports. A failure to
    // restore them counts only when the connect itself succeeded.
    const int err = errno;
    if (fcntl(fd, F_SETFL, flags) != 0 && rc == 0) return -1;
    errno = err;
    return rc;
}

}  // namespace

QORM_EXPORT void* SyncStreamRegister(QormError* error) {
    Registration* r = new (std::nothrow) Registration{error};
    if (r == nullptr) set_error(error, QORM_CONTEXT_CREATE, QORM_CODE_NO_MEMORY, 0, "register");
    return r;
}

QORM_EXPORT void SyncStreamUnregister(void* registration) { delete static_cast<Registration*>(registration); }

QORM_EXPORT QormError* SyncStreamGetErrorInfo(void* stream, void* conn) {
    // The connection's record comes first when both are given.
    if (conn != nullptr) return &static_cast<Conn*>(conn)->error;
    if (stream != nullptr) return &static_cast<Stream*>(stream)->error;
    return nullptr;
}

// Reads the parameters without touching the network: the host is looked up and connected to in
// SyncStreamOpen. Each name is taken before any failure is reported.
QORM_EXPORT void* SyncStreamCreate(QormError* error, QormParmList* parms) {
    Stream* s = new (std::nothrow) Stream;
    if (s == nullptr) {
        set_error(error, QORM_CONTEXT_CREATE, QORM_CODE_NO_MEMORY, 0, "create");
        return nullptr;
    }
    s->error.parameter = s->text;
    s->error.capacity = sizeof s->text;
    std::string taken;
    if (const char* v = take(parms, "host", &taken)) s->host = v;
    if (const char* v = take(parms, "port", &taken)) s->port = v;
    s->short_read = number(take(parms, "short_read", &taken), 0);
    s->zero_read = number(take(parms, "zero_read", &taken), 0);
    s->broken_read = number(take(parms, "broken_read", &taken), 0);
    s->cut_write = number(take(parms, "cut_write", &taken), -1);
    s->open_fail = number(take(parms, "open_fail", &taken), 0);
    const long timeout = number(take(parms, "timeout", &taken), kDefaultTimeoutSeconds);
    // Zero or less becomes -1, the form wait_ready takes as no limit; 5 becomes 5000.
    s->timeout_ms = timeout <= 0 ? -1 : timeout * 1000;
    const long create_fail = number(take(parms, "create_fail", &taken), 0);
    // The client's own parameters travel to the server as they are.
    for (QormParm* p = parms ? parms->first : nullptr; p != nullptr; p = p->next) {
        // Names that begin with an underscore are passed on, unless bit 8 is set. Their flags are
        // not cleared, so they still count as not taken.
        if (p->name[0] != '_' || (p->flags & 8) != 0) continue;
        if (!taken.empty()) taken += ';';
        taken += std::string(p->name) + "=" + (p->value ? p->value : "");
    }
    s->hello = taken;
    if (create_fail != 0) {
        set_error(error, QORM_CONTEXT_CREATE, (uint16_t)create_fail, 0, "create_fail");
        delete s;
        return nullptr;
    }
    // The host has a default but the port has none, so a missing port fails here and not at the
    // first open.
    if (s->port.empty()) {
        set_error(error, QORM_CONTEXT_CREATE, QORM_CODE_BAD_PARAMETER, 0, "port");
        delete s;
        return nullptr;
    }
    return s;
}

QORM_EXPORT void* SyncStreamCreateWithSubStream(QormError* error, QormParmList*, const QormEntries*,
                                                QormParmList*) {
    // A base transport layers over nothing.
    set_error(error, QORM_CONTEXT_CREATE, QORM_CODE_NO_SUBSTREAM, 0, QORM_KIND);
    return nullptr;
}

QORM_EXPORT void SyncStreamDestroy(void* stream) { delete static_cast<Stream*>(stream); }

QORM_EXPORT void* SyncStreamOpen(QormError* error, void* stream) {
    Stream* s = static_cast<Stream*>(stream);
    if (s == nullptr) return nullptr;
    if (s->open_fail != 0) {
        // The failure is written to the caller's record and to the stream's own, where
        // SyncStreamGetErrorInfo can still find it later.
        set_error(error, QORM_CONTEXT_OPEN, (uint16_t)s->open_fail, 0, "open_fail");
        set_error(&s->error, QORM_CONTEXT_OPEN, (uint16_t)s->open_fail, 0, "open_fail");
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(s->host.c_str(), s->port.c_str(), &hints, &found) != 0 || found == nullptr) {
        set_error(error, QORM_CONTEXT_OPEN, QORM_CODE_CONNECT, 0, s->host.c_str());
        set_error(&s->error, QORM_CONTEXT_OPEN, QORM_CODE_CONNECT, 0, s->host.c_str());
        return nullptr;
    }
    // The first address found is the one tried, and it may be IPv4 or IPv6.
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc = fd < 0 ? -1 : connect_within(fd, found->ai_addr, found->ai_addrlen, s->timeout_ms);
    // Saved before freeaddrinfo and close, which may change errno.
    const int err = errno;
    freeaddrinfo(found);
    if (rc != 0) {
        if (fd >= 0) close(fd);
        const std::string where = s->host + ":" + s->port;
        set_error(error, QORM_CONTEXT_OPEN, QORM_CODE_CONNECT, (uint32_t)err, where.c_str());
        set_error(&s->error, QORM_CONTEXT_OPEN, QORM_CODE_CONNECT, (uint32_t)err, where.c_str());
        return nullptr;
    }
    const int one = 1;
    // Small frames such as a message's end leave at once instead of waiting to be joined with
    // later data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Conn* c = new (std::nothrow) Conn;
    if (c == nullptr) {
        close(fd);
        set_error(error, QORM_CONTEXT_OPEN, QORM_CODE_NO_MEMORY, 0, "open");
        return nullptr;
    }
    c->stream = s;
    c->fd = fd;
    c->error.parameter = c->text;
    c->error.capacity = sizeof c->text;
    // The kind, a zero byte, then the parameters. The zero byte is inside the string, so the
    // length must come from size() and not from a search for the end.
    std::string hello = std::string(QORM_KIND) + '\0' + s->hello;
    if (!send_frame(c, QORM_FRAME_HELLO, hello.data(), (uint32_t)hello.size())) {
        set_error(error, QORM_CONTEXT_OPEN, QORM_CODE_WRITE, (uint32_t)errno, "hello");
        close(fd);
        delete c;
        return nullptr;
    }
    return c;
}

QORM_EXPORT void SyncStreamClose(void* conn) {
    Conn* c = static_cast<Conn*>(conn);
    if (c == nullptr) return;
    close(c->fd);
    delete c;
}

// Fills the buffer across frame borders and returns less than count only at the end of the message
// or in a test read. After that end it returns 0 until SyncStreamEndRead opens the next message.
QORM_EXPORT uint16_t SyncStreamReadBytes(void* conn, void* buffer, uint16_t count) {
    Conn* c = static_cast<Conn*>(conn);
    if (c->broken) return kBroken;
    // Counted from 1, so a test number left at 0 never matches.
    const long n = ++c->reads;
    if (n == c->stream->broken_read) return broke(c, QORM_CONTEXT_READ, QORM_CODE_READ);
    // Nothing is taken from the connection, so the next read gets the bytes this one would have
    // had.
    if (n == c->stream->zero_read) return 0;
    size_t want = count;
    // The byte held back stays in the connection for the next read.
    if (n == c->stream->short_read && want > 0) --want;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    while (got < want && !c->message_end) {
        if (c->frame_left == 0) {
            if (!next_frame(c)) return broke(c, QORM_CONTEXT_READ, QORM_CODE_READ);
            continue;
        }
        size_t k = want - got;
        // Never past the current frame, or the next frame's header would be handed out as data.
        if (k > c->frame_left) k = c->frame_left;
        k = pull(c, out + got, k);
        if (k == 0) return broke(c, QORM_CONTEXT_READ, QORM_CODE_READ);
        got += k;
        c->frame_left -= (uint32_t)k;
    }
    return (uint16_t)got;
}

QORM_EXPORT uint16_t SyncStreamWriteBytes(void* conn, const void* bytes, uint16_t count) {
    Conn* c = static_cast<Conn*>(conn);
    if (c->broken) return 0;
    uint16_t n = count;
    const long cut = c->stream->cut_write;
    // With a cut of 100 and 90 bytes written, a write of 30 sends 10, and later writes send none.
    // Only the client's bytes count, not the frame headers.
    if (cut >= 0 && c->written + n > (uint64_t)cut) n = (uint16_t)((uint64_t)cut > c->written ? cut - c->written : 0);
    if (n > 0 && !send_frame(c, QORM_FRAME_DATA, bytes, n)) {
        (void)broke(c, QORM_CONTEXT_WRITE, QORM_CODE_WRITE);
        return 0;
    }
    c->written += n;
    // A cut write sets the error but does not break the connection, so the short count is what
    // tells the caller.
    if (n < count) set_error(&c->error, QORM_CONTEXT_WRITE, QORM_CODE_WRITE, 0, "cut_write");
    return n;
}

QORM_EXPORT int SyncStreamEndWrite(void* conn) {
    Conn* c = static_cast<Conn*>(conn);
    if (c->broken) {
        set_error(&c->error, QORM_CONTEXT_END, QORM_CODE_WRITE, 0, "end write");
        return 0;
    }
    // The end frame is what closes the message for the server; the data frames alone do not say
    // which is the last.
    if (!send_frame(c, QORM_FRAME_END, nullptr, 0)) {
        (void)broke(c, QORM_CONTEXT_END, QORM_CODE_WRITE);
        return 0;
    }
    return 1;
}

// Skips whatever the client left unread, up to the end frame, so that the next read starts at a
// new message and not in the rest of this one.
QORM_EXPORT int SyncStreamEndRead(void* conn) {
    Conn* c = static_cast<Conn*>(conn);
    uint8_t skip[4096];
    while (!c->broken && !c->message_end) {
        if (c->frame_left == 0) {
            // The call marks the connection broken, and that ends the loop.
            if (!next_frame(c)) broke(c, QORM_CONTEXT_END, QORM_CODE_READ);
            continue;
        }
        const size_t k = pull(c, skip, c->frame_left < sizeof skip ? c->frame_left : sizeof skip);
        if (k == 0) broke(c, QORM_CONTEXT_END, QORM_CODE_READ);
        c->frame_left -= (uint32_t)k;
    }
    if (c->broken) return 0;
    // Cleared only here, which is what lets reads go on to the next message.
    c->message_end = false;
    return 1;
}

QORM_EXPORT uint32_t SyncStreamGetFlags(void*) { return 0; }
// Writes go to the socket as they are made, so nothing is held back to flush.
QORM_EXPORT int SyncStreamFlush(void*) { return 1; }
QORM_EXPORT int SyncStreamYield(void*) { return 1; }
QORM_EXPORT int SyncStreamSoftShutdown(void* conn) {
    Conn* c = static_cast<Conn*>(conn);
    // Ends only the sending side; what the server still sends can be read until SyncStreamClose.
    return c != nullptr && shutdown(c->fd, SHUT_WR) == 0;
}
QORM_EXPORT int SyncStreamGetValue(void*, const char* name, char* buffer, uint32_t capacity) {
    // "kind" is the one value known here. Any other name, or a buffer without room, gives 0 and
    // leaves the buffer untouched.
    if (name == nullptr || strcmp(name, "kind") != 0 || capacity == 0) return 0;
    snprintf(buffer, capacity, "%s", QORM_KIND);
    return 1;
}
QORM_EXPORT int SyncStreamStatsInit(void*) { return 1; }
QORM_EXPORT void SyncStreamStatsFini(void*) {}

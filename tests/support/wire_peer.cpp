// The independent wire peer (see wire_peer.h).
#include "tests/support/wire_peer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include "utils/ut_scramble.h"
#include "utils/ut_zlib.h"

namespace wire {

namespace {

using clock_type = std::chrono::steady_clock;

// A deadline already passed gives 0, not a negative number, because poll takes a negative timeout
// as a wait without end. With 0 it still looks once at what is ready.
int remaining_ms(clock_type::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    return left.count() < 0 ? 0 : (int)left.count();
}

// Callers turn a timeout into a fixed point in time once and measure every later wait against it,
// so several waits in a row share one allowance instead of each getting the whole of it.
clock_type::time_point after(int ms) { return clock_type::now() + std::chrono::milliseconds(ms); }

// Waits until fd has the events or the deadline passes.
bool wait_for(int fd, short events, clock_type::time_point deadline) {
    // Only an interrupted poll goes round again, and the time left is then worked out afresh, so
    // signals can't stretch the wait past the deadline.
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, remaining_ms(deadline));
        // poll also returns a positive count for a hang-up or a socket error that was not asked
        // for. True therefore means that the next call on fd has something to report, not that
        // data or room is there.
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Overwrites two bytes that must already exist. The append functions below grow the buffer
// instead.
void put16be(Bytes& b, size_t at, uint16_t v) {
    b[at] = (uint8_t)(v >> 8);
    b[at + 1] = (uint8_t)v;
}
uint16_t get16be(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }
void append16be(Bytes& b, uint16_t v) {
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
}
void append32be(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(v >> s));
}
// Writes the low `width` bytes of v, lowest first, into space the caller has already made: 0x1234
// with width 2 becomes 34 12. Higher bytes of v are dropped silently.
void store_le(Bytes& b, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}
uint64_t load_le(const Bytes& b, size_t at, int width) {
    uint64_t v = 0;
    // The byte is widened before the shift, since a shift by 32 or more, as the 8-byte values
    // need, is not defined on an int.
    for (int i = 0; i < width; ++i) v |= (uint64_t)b[at + i] << (8 * i);
    return v;
}

}  // namespace

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string hex(const Bytes& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

// ---------------------------------------------------------------- sockets

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this test a self-assignment would close the descriptor and then keep its dead
    // number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

const char* to_string(Read r) {
    switch (r) {
    case Read::ok: return "ok";
    case Read::timeout: return "timeout";
    case Read::closed: return "closed";
    case Read::error: return "error";
    }
    return "?";
}

Fd tcp_connect(uint16_t port, int timeout_ms) {
    // The socket is made non-blocking so that the connect can be bounded by timeout_ms. It stays
    // so afterwards, which is why send_all has to cope with a full send buffer.
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return Fd();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINPROGRESS) return Fd();
        if (!wait_for(fd.get(), POLLOUT, after(timeout_ms))) return Fd();
        // Writable only means that the connect attempt has ended. SO_ERROR tells whether it
        // succeeded, and a refused connection shows up here.
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return Fd();
    }
    // Without TCP_NODELAY the kernel may hold back a small packet while earlier bytes await their
    // acknowledgement, which would slow short request and reply exchanges.
    int one = 1;
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool send_all(int fd, const Bytes& bytes) {
    size_t done = 0;
    // One limit of ten seconds covers the whole buffer, however many partial sends it takes. On
    // failure some of the bytes may already have gone out, so the stream can't be picked up again
    // at a packet boundary.
    const auto deadline = after(10000);
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a connection the peer has closed into an EPIPE error, and
        // so into a false result, where the default SIGPIPE would end the test program.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

// Appends to *out rather than replacing it, which lets read_packet add the rest of a packet to its
// first bytes. What came before a timeout or a close stays in *out. With n of 0 it returns ok
// without touching the socket.
Read read_exact(int fd, size_t n, Bytes* out, int timeout_ms) {
    const auto deadline = after(timeout_ms);
    size_t got = 0;
    uint8_t buf[4096];
    while (got < n) {
        if (!wait_for(fd, POLLIN, deadline)) return Read::timeout;
        // Never asks for more than is still missing, so the first bytes of a following packet stay
        // in the socket for the next call.
        const size_t want = n - got < sizeof buf ? n - got : sizeof buf;
        // MSG_DONTWAIT keeps recv from blocking past the deadline if poll reported data that is
        // then not there. The EAGAIN that results goes back to the timed wait.
        const ssize_t r = recv(fd, buf, want, MSG_DONTWAIT);
        if (r == 0) return Read::closed;
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            // A reset counts as the peer having closed, so a test sees the same result whether the
            // connection ended in an orderly way or abruptly.
            return errno == ECONNRESET ? Read::closed : Read::error;
        }
        out->insert(out->end(), buf, buf + r);
        got += (size_t)r;
    }
    return Read::ok;
}

// Reads and discards until the peer ends the connection. The byte count is added to *drained, so
// the caller must set it to a start value, and it is also kept up when the wait times out.
bool wait_closed(int fd, int timeout_ms, size_t* drained) {
    const auto deadline = after(timeout_ms);
    uint8_t buf[4096];
    for (;;) {
        if (!wait_for(fd, POLLIN, deadline)) return false;
        const ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r == 0) return true;
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            // Any other receive error, such as a reset, also means the connection is over.
            return true;
        }
        if (drained != nullptr) *drained += (size_t)r;
    }
}

namespace {

int poll_in(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do r = poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

// Silence means neither data nor an end of the connection: a closed peer makes the socket
// readable, so it does not count as silent. A failing poll does not count either.
bool stays_silent(int fd, int timeout_ms) { return poll_in(fd, timeout_ms) == 0; }
// Also true when the peer has closed, since end of file is readable. The caller must receive to
// tell the two apart.
bool readable(int fd, int timeout_ms) { return poll_in(fd, timeout_ms) > 0; }

Fd udp_socket() {
    Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return Fd();
    // The kernel refuses to send to a broadcast address from a socket without SO_BROADCAST.
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // The port is left at 0, so the kernel picks a free one and tests running side by side don't
    // collide.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
    return fd;
}

bool send_datagram(int fd, const std::string& address, uint16_t port, const Bytes& bytes) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Only a numeric IPv4 address is accepted. A host name makes inet_pton fail, and nothing is
    // sent.
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return false;
    return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           (ssize_t)bytes.size();
}

Read read_datagram(int fd, Bytes* out, int timeout_ms, uint16_t* from_port) {
    if (!wait_for(fd, POLLIN, after(timeout_ms))) return Read::timeout;
    // Larger than any UDP payload over IPv4, so a datagram is never cut short by the buffer.
    uint8_t buf[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t r = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (r < 0) return Read::error;
    // Replaces the old contents, unlike read_exact. An empty datagram is a valid one and gives ok
    // with an empty *out.
    out->assign(buf, buf + r);
    if (from_port != nullptr) *from_port = ntohs(from.sin_port);
    return Read::ok;
}

// ---------------------------------------------------------------- packets

size_t header_length(uint8_t type) { return type >= 24 && type <= 26 ? 4 : 8; }

// The length field counts the header too: ten payload bytes under type 24 give 4 + 10 = 14, under
// a type with the 8-byte header 18. The field has 16 bits, so header and payload together must
// stay below 65536. Header bytes after the fourth are zero.
Bytes frame(const Packet& packet) {
    const size_t h = header_length(packet.type);
    Bytes out(h, 0);
    out[0] = packet.type;
    out[1] = packet.flags;
    put16be(out, 2, (uint16_t)(h + packet.payload.size()));
    out.insert(out.end(), packet.payload.begin(), packet.payload.end());
    return out;
}

// Works in place on a whole framed packet and leaves the header readable, because the receiver
// derives the same key and stride from its type, flags and payload length. The flags must
// therefore have their final value before the call; a flag changed later makes the payload
// unreadable.
void scramble(Bytes* framed, bool forward) {
    Bytes& b = *framed;
    const uint8_t type = b[0], flags = b[1];
    const size_t h = header_length(type);
    // Payloads of fewer than three bytes are left as they are, in both directions.
    if (b.size() < h + 3) return;
    const uint16_t n = (uint16_t)(b.size() - h);
    // For type 1, flags 2 and 16 payload bytes, start is 0x01020010 and the key below is 0x0102 ^
    // 0x0010 = 0x0112.
    const uint64_t start = ((uint64_t)type << 24) | ((uint64_t)flags << 16) | n;
    const uint64_t stride = ut_coprime_step(start, n);
    const uint16_t key = (uint16_t)(((type << 8) | flags) ^ n);
    if (forward) ut_scramble(key, stride, n, b.data() + h);
    else (void)ut_unscramble(key, stride, n, b.data() + h);
}

Read read_packet(int fd, Packet* out, int timeout_ms) {
    // The head and the rest of the packet share this one deadline, so a peer that stalls after the
    // head can't double the wait.
    const auto deadline = after(timeout_ms);
    Bytes b;
    // Four bytes are enough to learn the type and the length under either header size, and no
    // packet is shorter, so this read can't run into the next one.
    Read r = read_exact(fd, 4, &b, timeout_ms);
    if (r != Read::ok) return r;
    const size_t length = get16be(b.data() + 2);
    // Also keeps the subtraction below from wrapping round, as every header is at least four bytes
    // long.
    if (length < header_length(b[0])) return Read::error;
    r = read_exact(fd, length - 4, &b, remaining_ms(deadline));
    if (r != Read::ok) return r;
    out->type = b[0];
    out->flags = b[1];
    // The payload is copied as it came, still scrambled or compressed; Session::read_packet undoes
    // both. It must be taken before b is moved into raw. On any failure *out is left untouched.
    out->payload.assign(b.begin() + (ptrdiff_t)header_length(b[0]), b.end());
    out->raw = std::move(b);
    return Read::ok;
}

// ---------------------------------------------------------------- items

void PrintTo(const Item& it, std::ostream* os) {
    *os << "{tag " << (int)it.tag << (it.is_long ? " long" : "") << " data " << hex(it.data) << "}";
}

// The length byte counts the tag as well, so 250 data bytes give 251. One more would give 252, the
// mark that opens a long item, and so anything above 250 takes the long form.
Item item(uint8_t tag, const Bytes& data) { return Item{tag, data, data.size() > 250}; }
Item text_item(uint8_t tag, const std::string& text) { return item(tag, bytes_of(text)); }
// Forces the long form on data that would fit a short item, to test a reader with small long
// items.
Item long_item(uint8_t tag, const Bytes& data) { return Item{tag, data, true}; }

namespace {

void append_short(Bytes* out, uint8_t tag, const uint8_t* data, size_t n) {
    out->push_back((uint8_t)(n + 1));
    out->push_back(tag);
    out->insert(out->end(), data, data + n);
}

// The bytes an item takes on the wire, from its length byte.
size_t item_span(uint8_t length_byte) { return length_byte == 252 ? 2 : (size_t)length_byte + 1; }

}  // namespace

// An item whose data is over 250 bytes is written in the long form even if is_long is not set, as
// a short one can't hold it.
Bytes encode_item(const Item& it) {
    Bytes out;
    if (!it.is_long && it.data.size() <= 250) {
        append_short(&out, it.tag, it.data.data(), it.data.size());
        return out;
    }
    // The long form is an opening pair, the total length under tag 0xC0, pieces of up to 250 bytes
    // under 0xC1, and an empty 0xC2. For 600 bytes the total reads 58 02 00 00, the pieces hold
    // 250, 250 and 100 bytes, and the whole takes 2 + 6 + 252 + 252 + 102 + 2 = 616 bytes.
    out = {252, it.tag};
    uint8_t total[4];
    for (int i = 0; i < 4; ++i) total[i] = (uint8_t)(it.data.size() >> (8 * i));
    append_short(&out, 0xC0, total, 4);
    for (size_t at = 0; at < it.data.size(); at += 250)
        append_short(&out, 0xC1, it.data.data() + at, std::min<size_t>(250, it.data.size() - at));
    append_short(&out, 0xC2, nullptr, 0);
    return out;
}

Bytes encode_items(const std::vector<Item>& items) {
    Bytes out;
    for (const Item& it : items) {
        const Bytes b = encode_item(it);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

Bytes item_bytes(uint8_t tag, const Bytes& data) { return encode_item(item(tag, data)); }

// Cuts encoded items into packet payloads without ever splitting a raw item. The parts of a long
// item are raw items of their own, so a long item may run over several payloads. False means the
// bytes are not well-formed items.
bool cut_items(const Bytes& items, size_t room, std::vector<Bytes>* payloads) {
    // Starts with one empty payload, so that a message without items still yields a packet to
    // carry the end flag.
    payloads->assign(1, Bytes());
    size_t at = 0;
    while (at < items.size()) {
        const uint8_t len = items[at];
        if (len == 0 || len > 252) return false;
        const size_t span = item_span(len);
        if (span > items.size() - at) return false;
        Bytes& last = payloads->back();
        // With room 300 and raw items of 252, 40 and 20 bytes, the first two share a payload of
        // 292 and the third opens a new one, as 312 would be too much. A single item larger than
        // room gets a payload to itself, so room can be exceeded.
        if (!last.empty() && last.size() + span > room) payloads->emplace_back();
        payloads->back().insert(payloads->back().end(), items.begin() + (ptrdiff_t)at,
                                items.begin() + (ptrdiff_t)(at + span));
        at += span;
    }
    return true;
}

// Each payload must hold whole raw items. They are appended to *out, which lets decode_items
// gather those of several packets in one list. Items read before a fault stay there.
bool split_items(const Bytes& p, std::vector<RawItem>* out, std::string* why) {
    size_t at = 0;
    while (at < p.size()) {
        const uint8_t len = p[at];
        if (len == 0 || len > 252) {
            if (why != nullptr) *why = "length byte " + std::to_string(len);
            return false;
        }
        const size_t span = item_span(len);
        if (span > p.size() - at) {
            if (why != nullptr) *why = "item runs past its packet";
            return false;
        }
        // The accepted length bytes start at 1, so the span checked above is at least two and the
        // tag byte exists. For the opening mark 252 no data follows the tag; its contents come as
        // separate raw items.
        RawItem it{len, p[at + 1], {}};
        if (len != 252) it.data.assign(p.begin() + (ptrdiff_t)at + 2, p.begin() + (ptrdiff_t)(at + span));
        out->push_back(std::move(it));
        at += span;
    }
    return true;
}

// Puts long items together again with two flags: in_long from the opening mark to the closing
// 0xC2, and have_total once the length has been seen. Since the list covers the whole message, a
// long item may start in one packet and end in a later one.
bool join_items(const std::vector<RawItem>& raw, std::vector<Item>* out, std::string* why) {
    bool in_long = false, have_total = false;
    Item current;
    uint32_t total = 0;
    auto bad = [&](const std::string& w) {
        if (why != nullptr) *why = w;
        return false;
    };
    for (const RawItem& it : raw) {
        if (it.length_byte == 252) {
            if (in_long) return bad("long item inside a long item");
            in_long = true;
            have_total = false;
            current = Item{it.tag, {}, true};
        } else if (!in_long) {
            // Tags 0xC0 to 0xC2 have a meaning only inside a long item, so one that stands alone
            // shows that the opening mark was lost.
            if (it.tag >= 0xC0 && it.tag <= 0xC2) return bad("long-item part outside a long item");
            out->push_back(Item{it.tag, it.data, false});
        } else if (!have_total) {
            if (it.tag != 0xC0 || it.data.size() != 4) return bad("long item without its total");
            total = (uint32_t)load_le(it.data, 0, 4);
            have_total = true;
        } else if (it.tag == 0xC1) {
            // Checked before the bytes are added, so the data never grows past the announced
            // total. The closing part then demands that the total is met exactly.
            if (current.data.size() + it.data.size() > total) return bad("long item overruns its total");
            current.data.insert(current.data.end(), it.data.begin(), it.data.end());
        } else if (it.tag == 0xC2 && it.data.empty()) {
            if (current.data.size() != total) return bad("long item shorter than its total");
            out->push_back(current);
            in_long = false;
        } else {
            return bad("long item broken by tag " + std::to_string(it.tag));
        }
    }
    // A message must not stop between the opening mark and the closing part, even if all the data
    // has come.
    if (in_long) return bad("message ends inside a long item");
    return true;
}

bool decode_items(const std::vector<Bytes>& payloads, std::vector<Item>* out, std::string* why) {
    std::vector<RawItem> raw;
    for (const Bytes& p : payloads)
        if (!split_items(p, &raw, why)) return false;
    return join_items(raw, out, why);
}

// Text-like data that compresses well, with a random byte after about one word in seven. The same
// size and seed give the same bytes, so a failing test can be repeated.
Bytes pattern(size_t n, uint32_t seed) {
    Bytes out(n);
    const char* words[] = {"select ", "from ", "where ", "row ", "value ", "0000", "    ", "alpha", "beta"};
    std::mt19937 gen(seed);
    size_t at = 0;
    while (at < n) {
        // The 9 is the number of entries in words and has to change with the table.
        const char* w = words[gen() % 9];
        for (size_t k = 0; w[k] != '\0' && at < n; ++k) out[at++] = (uint8_t)w[k];
        if (at < n && gen() % 7 == 0) out[at++] = (uint8_t)gen();
    }
    return out;
}

// Data that hardly compresses at all, the counterpart of pattern: it leads send_message to the
// case where the deflated form does not fit. Also repeatable by its seed.
Bytes random_bytes(size_t n, uint32_t seed) {
    Bytes out(n);
    std::mt19937 gen(seed);
    for (auto& b : out) b = (uint8_t)gen();
    return out;
}

// ---------------------------------------------------------------- zlib

namespace {

// The system's zlib, bound at run time, so that no test program links it
// for this file's sake.
const ut_zlib_calls& zlib() {
    const ut_zlib_calls* calls = ut_zlib();
    if (calls == nullptr) throw std::runtime_error("libz.so.1 cannot be loaded");
    return *calls;
}

}  // namespace

struct Deflater::State {
    // The zeroed fields make zlib use its own default allocator.
    z_stream z{};
};
struct Inflater::State {
    z_stream z{};
};

Deflater::Deflater() : s_(new State) {
    // Window bits of 12 give a window of 4096 bytes. The inflater below is opened with the same
    // 12; one with a smaller window would refuse this stream.
    zlib().deflate_init(&s_->z, 9, Z_DEFLATED, 12, 5, Z_DEFAULT_STRATEGY, zlib().version(),
                        (int)sizeof(z_stream));
}
Deflater::~Deflater() { zlib().deflate_end(&s_->z); }
void Deflater::reset() { zlib().deflate_reset(&s_->z); }

// Compresses one packet's payload as the next part of a running stream, so the peer must inflate
// the results in the same order. *out changes only on success.
bool Deflater::deflate(const Bytes& in, size_t space, Bytes* out) {
    // The spare byte tells a result that just fits from one that was cut off: if the output ends
    // at exactly `space`, zlib still had room left and so finished the flush.
    Bytes buf(space + 1);
    s_->z.next_in = const_cast<Bytef*>(in.data());
    s_->z.avail_in = (uInt)in.size();
    s_->z.next_out = buf.data();
    s_->z.avail_out = (uInt)buf.size();
    // The partial flush pushes out all the data of this call, so the packet can be inflated on
    // arrival, yet keeps the history that later packets may refer back to.
    const int rc = zlib().deflate(&s_->z, Z_PARTIAL_FLUSH);
    const size_t n = buf.size() - s_->z.avail_out;
    // After a failure the stream has already taken in bytes that the peer will never get, so the
    // caller must reset it before compressing anything else.
    if (rc != Z_OK || s_->z.avail_in != 0 || n > space) return false;
    buf.resize(n);
    *out = std::move(buf);
    return true;
}

Inflater::Inflater() : s_(new State) {
    zlib().inflate_init(&s_->z, 12, zlib().version(), (int)sizeof(z_stream));
}
Inflater::~Inflater() { zlib().inflate_end(&s_->z); }
void Inflater::reset() { zlib().inflate_reset(&s_->z); }

// Continues the stream that earlier calls began and appends what it yields to *out. True only if
// the whole input was used up.
bool Inflater::inflate(const Bytes& in, Bytes* out) {
    s_->z.next_in = const_cast<Bytef*>(in.data());
    s_->z.avail_in = (uInt)in.size();
    uint8_t buf[16384];
    for (;;) {
        s_->z.next_out = buf;
        s_->z.avail_out = sizeof buf;
        const int rc = zlib().inflate(&s_->z, Z_PARTIAL_FLUSH);
        const size_t n = sizeof buf - s_->z.avail_out;
        out->insert(out->end(), buf, buf + n);
        // No progress and no output means everything is already out. This happens when the
        // previous round filled buf exactly and there was nothing left to fetch.
        if (rc == Z_BUF_ERROR && n == 0) break;
        if (rc != Z_OK && rc != Z_STREAM_END) return false;
        // A full buffer may hide more output inside zlib, so used-up input alone is not enough to
        // stop.
        if (s_->z.avail_in == 0 && s_->z.avail_out != 0) break;
        if (rc == Z_STREAM_END) break;
    }
    return s_->z.avail_in == 0;
}

// ---------------------------------------------------------------- app-connect

Bytes AppConnect::encode(size_t length) const {
    // A length of 0 stands for the record's own size field. Any other value sends a record whose
    // real length may differ from the size it states.
    if (length == 0) length = size;
    // The buffer holds at least 106 bytes while it is filled, so every field can be written at its
    // offset. The resize at the end then cuts it or leaves it zero-padded: with length 75 the
    // language is dropped.
    Bytes b(std::max<size_t>(length, 106), 0);
    store_le(b, 0, size, 2);
    b[2] = major;
    b[3] = status;
    store_le(b, 4, api, 2);
    b[6] = dbversion;
    b[7] = dbminor;
    store_le(b, 8, (uint16_t)liveness, 2);
    store_le(b, 10, encryption, 2);
    store_le(b, 12, echo1, 4);
    store_le(b, 16, echo2, 4);
    store_le(b, 20, minor, 2);
    store_le(b, 22, maxpacket, 2);
    store_le(b, 24, flags, 4);
    store_le(b, 28, threshold, 2);
    store_le(b, 30, idle, 2);
    store_le(b, 32, build, 2);
    b[34] = patch;
    // Each name has 31 bytes, charset at 44 to 74 and language at 75 to 105. A name that fills all
    // 31 has no closing zero, which is why decode reads with strnlen.
    memcpy(b.data() + 44, charset.data(), std::min<size_t>(charset.size(), 31));
    memcpy(b.data() + 75, language.data(), std::min<size_t>(language.size(), 31));
    b.resize(length);
    return b;
}

bool AppConnect::decode(const Bytes& r, AppConnect* out) {
    // 75 bytes reach to the end of the charset field (44 + 31). The language after it is optional
    // and is read only from records of 106 bytes or more.
    if (r.size() < 75) return false;
    AppConnect a;
    a.size = (uint16_t)load_le(r, 0, 2);
    a.major = r[2];
    a.status = r[3];
    a.api = (uint16_t)load_le(r, 4, 2);
    a.dbversion = r[6];
    a.dbminor = r[7];
    a.liveness = (int16_t)load_le(r, 8, 2);
    a.encryption = (uint16_t)load_le(r, 10, 2);
    a.echo1 = (uint32_t)load_le(r, 12, 4);
    a.echo2 = (uint32_t)load_le(r, 16, 4);
    a.minor = (uint16_t)load_le(r, 20, 2);
    a.maxpacket = (uint16_t)load_le(r, 22, 2);
    a.flags = (uint32_t)load_le(r, 24, 4);
    a.threshold = (uint16_t)load_le(r, 28, 2);
    a.idle = (uint16_t)load_le(r, 30, 2);
    a.build = (uint16_t)load_le(r, 32, 2);
    a.patch = r[34];
    a.charset = std::string(reinterpret_cast<const char*>(r.data() + 44), strnlen(reinterpret_cast<const char*>(r.data() + 44), 31));
    a.language.clear();
    if (r.size() >= 106)
        a.language = std::string(reinterpret_cast<const char*>(r.data() + 75), strnlen(reinterpret_cast<const char*>(r.data() + 75), 31));
    // The bytes are kept as received, so a test can look at offsets that have no field here.
    a.raw = r;
    *out = a;
    return true;
}

// The record follows a byte holding the low eight bits of its size field. That byte does not
// follow `length`, so a test can send a record that is shorter or longer than announced.
Bytes appconnect_payload(const AppConnect& rec, size_t length) {
    Bytes record = rec.encode(length);
    Bytes payload{(uint8_t)rec.size};
    payload.insert(payload.end(), record.begin(), record.end());
    return payload;
}

// ---------------------------------------------------------------- location

namespace {

const std::string kTds = "CONNECTIONLESS_TDS";

std::string tag_of(int kind, bool old_tags) {
    const bool request = kind == 1 || kind == 3;
    if (old_tags) return request ? "_QV60SPXBROAD_" : "_QV60SPXBRESP_";
    return request ? "STRMBROAD" : "STRMBRESP";
}

Bytes text_data(const std::string& s) {
    // An empty text becomes an item without data, not one holding a lone zero byte.
    if (s.empty()) return {};
    Bytes b = bytes_of(s);
    b.push_back(0);
    return b;
}

}  // namespace

Location location_request(const std::string& name, bool old_tags) {
    Location p;
    p.kind = 1;
    p.old_tags = old_tags;
    p.version = 1;
    p.name = name;
    // Each bit stands for the item of that number, so this asks for items 0, 1, 3 and 4.
    // encode_location writes only items whose bit is set.
    p.mask = 1u << 0 | 1u << 1 | 1u << 3 | 1u << 4;
    return p;
}

Location listing_request() {
    Location p;
    p.kind = 3;
    p.version = 4;
    p.tds_value = 1;
    p.mask = 1u << 0 | 1u << 1 | 1u << 3 | 1u << 4;
    return p;
}

// Differs from a listing by a zero in tds_value and by the name, which travels in item 8 rather
// than item 0.
Location verify_request(const std::string& name) {
    Location p = listing_request();
    p.tds_value = 0;
    p.item8 = name;
    p.mask |= 1u << 8;
    return p;
}

Bytes encode_location(const Location& p) {
    const bool tds = p.kind >= 3;
    Bytes out;
    if (tds) {
        // Bytes 2 and 3 are left for the total length, which is known only at the end. The 18 is
        // the length of the name that follows, so the fixed part takes 9 + 18 + 4 + 1 = 32 bytes.
        out = {27, 0, 0, 0, 0, 0, 0, 0, 18};
        out.insert(out.end(), kTds.begin(), kTds.end());
        append32be(out, p.tds_value);
        out.push_back(p.kind == 4 ? 1 : 0);
    } else {
        out = bytes_of(tag_of(p.kind, p.old_tags));
        if (!p.name.empty()) {
            out.insert(out.end(), p.name.begin(), p.name.end());
            out.push_back(0);
        }
    }
    // Messages with old tags, or with version 0, end here and have no item section.
    if (p.version != 0 && (tds || !p.old_tags)) {
        std::vector<std::pair<int, Bytes>> items;
        for (int id = 0; id <= 8; ++id) {
            if (!p.has(id)) continue;
            Bytes d;
            switch (id) {
            case 0: d = text_data(p.name); break;
            case 1: append16be(d, p.port); break;
            case 2: d = text_data(p.address); break;
            case 3: d = {p.item3}; break;
            // This item is always sent with eight bytes, zero-padded or cut to fit.
            case 4: d = p.item4; d.resize(8); break;
            case 5: append16be(d, p.item5); break;
            case 8: d = text_data(p.item8); break;
            default: break;
            }
            items.emplace_back(id, d);
        }
        // The 4 counts the version and the item count that follow, not these two bytes themselves.
        // parse_location relies on this to step over a header longer than it knows.
        append16be(out, 4);
        append16be(out, p.version);
        append16be(out, (uint16_t)items.size());
        for (auto& [id, d] : items) {
            out.push_back((uint8_t)id);
            // The length has one byte, so an item's data must not exceed 255 bytes.
            out.push_back((uint8_t)d.size());
            out.insert(out.end(), d.begin(), d.end());
        }
    }
    if (tds) put16be(out, 2, (uint16_t)out.size());
    return out;
}

bool parse_location(const Bytes& b, bool from_stream, Location* out) {
    // The message is built up in p and copied to *out only when it is accepted, so a rejected one
    // leaves the caller's value alone. The fields cleared here would otherwise show their defaults
    // as if they had been received.
    Location p;
    p.mask = 0;
    p.item3 = 0;
    p.version = 0;
    size_t at = 0;
    auto starts = [&](const std::string& t) {
        return b.size() >= t.size() && memcmp(b.data(), t.data(), t.size()) == 0;
    };
    bool tds = false;
    if (starts("STRMBROAD")) p.kind = 1, at = 9;
    else if (starts("STRMBRESP")) p.kind = 2, at = 9;
    else if (starts("_QV60SPXBROAD_")) p.kind = 1, p.old_tags = true, at = 14;
    else if (starts("_QV60SPXBRESP_")) p.kind = 2, p.old_tags = true, at = 14;
    else tds = true;
    if (tds) {
        // From a stream the caller has already read and removed the 8-byte head, as
        // Session::verify does. A datagram still has it, and its length field must match the
        // datagram exactly.
        if (!from_stream) {
            if (b.size() < 8 || get16be(b.data() + 2) != b.size()) return false;
            at = 8;
        }
        // One length byte, 18 of name, 4 of value and 1 of direction must be there, so the reads
        // below need no checks of their own.
        if (b.size() < at + 1 + 18 + 4 + 1 || b[at] != 18 ||
            memcmp(b.data() + at + 1, kTds.data(), 18) != 0)
            return false;
        at += 19;
        p.tds_value = (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
        at += 4;
        if (b[at] > 1) return false;
        p.kind = b[at] == 0 ? 3 : 4;
        ++at;
    } else if (at < b.size()) {
        // The name must end with a zero inside the message; one that runs to the end of the bytes
        // is rejected.
        const size_t nul = std::find(b.begin() + (ptrdiff_t)at, b.end(), 0) - b.begin();
        if (nul == b.size()) return false;
        p.name.assign(b.begin() + (ptrdiff_t)at, b.begin() + (ptrdiff_t)nul);
        at = nul + 1;
    }
    // A message may end here without an item section. After an old tag, whatever follows the name
    // is ignored.
    if (at == b.size() || p.old_tags) {
        *out = p;
        return true;
    }
    if (b.size() - at < 6) return false;
    const size_t header = get16be(b.data() + at);
    // The header must hold at least the version and the count, 4 bytes. A longer one is accepted,
    // and its extra bytes are skipped below.
    if (header < 4 || header > b.size() - at - 2) return false;
    p.version = get16be(b.data() + at + 2);
    const size_t count = get16be(b.data() + at + 4);
    at += 2 + header;
    for (size_t i = 0; i < count; ++i) {
        // An old response holds two items; what follows is not read.
        if (p.kind == 2 && p.version < 2 && i == 2) {
            *out = p;
            return true;
        }
        if (b.size() - at < 2) return false;
        const uint8_t id = b[at], n = b[at + 1];
        // The lengths are compared by subtracting from what is left, and only after the test above
        // has shown that two bytes are there, so the unsigned difference can't wrap.
        if (b.size() - at - 2 < n) return false;
        const Bytes d(b.begin() + (ptrdiff_t)at + 2, b.begin() + (ptrdiff_t)at + 2 + n);
        at += 2 + n;
        auto text = [&]() {
            return std::string(d.begin(), std::find(d.begin(), d.end(), 0));
        };
        // Ids of 31 and above share bit 31 to keep the shift within 32 bits. The default case
        // clears the bit again, so the mask ends up showing only items that were understood. If an
        // id comes twice, the later one wins.
        p.mask |= 1u << (id < 31 ? id : 31);
        switch (id) {
        case 0: p.name = text(); break;
        case 1: p.port = n >= 2 ? get16be(d.data()) : 0; break;
        case 2: p.address = text(); break;
        case 3: p.item3 = n >= 1 ? d[0] : 0; break;
        case 4: p.item4 = d; break;
        case 5: p.item5 = n >= 2 ? get16be(d.data()) : 0; break;
        case 8: p.item8 = text(); break;
        default: p.mask &= ~(1u << (id < 31 ? id : 31)); break;
        }
    }
    // Bytes after the last item are an error up to version 4. Later versions may carry more, so
    // there they are tolerated.
    if (at != b.size() && p.version <= 4) return false;
    *out = p;
    return true;
}

// ---------------------------------------------------------------- command sequences

Item u32_item(uint8_t tag, uint32_t value) {
    Bytes d(4);
    store_le(d, 0, value, 4);
    return item(tag, d);
}

std::vector<Item> connect_request(const std::string& text, uint32_t current) {
    return {text_item(kOpConnect, text), u32_item(kConnNumber, current)};
}

std::vector<Item> set_option_request(bool temporary, const std::string& name,
                                     const std::string& user,
                                     const std::optional<std::string>& value) {
    std::vector<Item> items{item(kOpSetOption, Bytes{(uint8_t)(temporary ? 1 : 0)}),
                            text_item(kText, name), text_item(kText, user)};
    // No value and an empty value are different requests: the first sends a no-value item, the
    // second a value item without data.
    items.push_back(value ? text_item(kVarValue, *value) : item(kNoValue));
    return items;
}

std::vector<Item> get_option_request(const std::string& name, const std::string& user,
                                     const Item& desc) {
    return {item(kOpGetOption), text_item(kText, name), text_item(kText, user), desc};
}

namespace {

// Data bytes of a description item by the class of its type; -1 for a tag
// that is no description.
int description_length(uint8_t tag) {
    // The order of these tests matters. The letters with 4 and 6 bytes lie inside the range from
    // 'K' to '`', so the 2-byte rule must come last to take only the rest.
    if (tag == kNoDescription) return 0;
    if (tag == 'U' || tag == 'P') return 4;
    if (tag == 'N' || tag == 'O' || tag == 'X' || tag == 'Y' || tag == '_' || tag == 'T' ||
        tag == 'L' || tag == 'S')
        return 6;
    if (tag >= 'K' && tag <= '`') return 2;
    return -1;
}

}  // namespace

Item description(uint8_t tag, uint32_t length, uint8_t precision, uint8_t scale) {
    const int n = description_length(tag);
    // A tag that is no description gives an item without data, which decode_request rejects in a
    // get-option request.
    Bytes d(n < 0 ? 0 : (size_t)n, 0);
    if (n == 4) {
        d[2] = precision;
        d[3] = scale;
    } else if (n == 6) {
        // In the 6-byte form the length fills the first four bytes and the last two stay zero.
        // Precision and scale count only in the 4-byte form, length only in this one.
        store_le(d, 0, length, 4);
    }
    return item(tag, d);
}

Item drop_statement(uint32_t handle) { return u32_item(kOpDropStatement, handle); }

Item position_notice(uint32_t cursor, uint16_t rows) {
    Bytes d(6);
    store_le(d, 0, cursor, 4);
    store_le(d, 4, rows, 2);
    return item(kOpPositionNotice, d);
}

// Negative values travel in two's complement: -60 goes out as C4 FF FF FF.
Item time_change(int32_t minutes) { return u32_item(kOpTimeChange, (uint32_t)minutes); }

bool ErrorRecord::operator==(const ErrorRecord& o) const {
    return code == o.code && states[0] == o.states[0] && states[1] == o.states[1] &&
           states[2] == o.states[2] && text == o.text && parms == o.parms;
}

std::ostream& operator<<(std::ostream& os, const ErrorRecord& r) {
    os << "{" << r.code << " " << r.states[0] << "/" << r.states[1] << "/" << r.states[2];
    if (r.text) os << " text='" << *r.text << "'";
    for (const auto& p : r.parms) os << " parm='" << p << "'";
    return os << "}";
}

std::ostream& operator<<(std::ostream& os, const Numbered& n) {
    return os << (n.wide ? "D" : "C") << "[" << (int)n.slot << "]=" << n.value;
}

ErrorRecord error_record(int32_t code, const std::string& state, std::optional<std::string> text,
                         std::vector<std::string> parms) {
    ErrorRecord r;
    r.code = code;
    r.states[0] = r.states[1] = r.states[2] = state;
    r.text = std::move(text);
    r.parms = std::move(parms);
    return r;
}

std::vector<Item> header_items(const std::vector<ErrorRecord>& records) {
    // Success is this single item with no end item after it. ReplyReader::records depends on that
    // and stops right there.
    if (records.empty()) return {item(kNoError)};
    std::vector<Item> items;
    for (const ErrorRecord& r : records) {
        // Four bytes of code and three states of five characters make 19. A shorter state is
        // padded with the blanks set here, a longer one is cut at five.
        Bytes a(19, ' ');
        store_le(a, 0, (uint32_t)r.code, 4);
        for (int s = 0; s < 3; ++s)
            for (size_t i = 0; i < 5 && i < r.states[s].size(); ++i) a[4 + 5 * s + i] = (uint8_t)r.states[s][i];
        items.push_back(item(kError, a));
        if (r.text) items.push_back(text_item(kMessageText, *r.text));
        for (const auto& p : r.parms) items.push_back(text_item(kText, p));
        // Closes one record; the one after the loop closes the list. A single record with a text
        // and one parameter thus gives five items: error, text, parameter, end, end.
        items.push_back(item(kEndItem));
    }
    items.push_back(item(kEndItem));
    return items;
}

std::vector<Item> numbered_items(const std::vector<Numbered>& values) {
    std::vector<Item> items;
    for (const Numbered& n : values) {
        Bytes d(n.wide ? 9 : 5);
        store_le(d, 0, n.value, n.wide ? 8 : 4);
        // The slot comes after the value, as the last of 5 or 9 bytes. The list is closed by an
        // end item even when it has no values.
        d.back() = n.slot;
        items.push_back(item(n.wide ? kValue64 : kValue32, d));
    }
    items.push_back(item(kEndItem));
    return items;
}

std::vector<Item> inband_items(const InBand& m) {
    Bytes d(5);
    d[0] = m.kind;
    store_le(d, 1, m.value, 4);
    return {item(kCallback, d), m.data};
}

std::vector<Item> final_items(const std::vector<ErrorRecord>& records) {
    return concat({{item(kFinal)}, header_items(records)});
}

std::vector<Item> concat(std::initializer_list<std::vector<Item>> parts) {
    std::vector<Item> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

namespace {

// Reads items in order with in-band messages taken out as they come.
class ReplyReader {
public:
    ReplyReader(const std::vector<Item>& items, Reply* out, std::string* why)
        : items_(items), out_(out), why_(why) {}

    // The next item that is not part of an in-band message; false at the
    // end (with a reason) or for a broken message.
    bool next(Item* it, const char* wanted) {
        // In-band messages may stand between any two items, so they are moved to out_->messages
        // before every read, and the code that parses the reply never sees them. Each one is a
        // 5-byte head, one byte of kind and four of value, with a data item right behind it.
        while (at_ < items_.size() && items_[at_].tag == kCallback) {
            const Item& head = items_[at_];
            if (head.data.size() != 5 || head.is_long) return fail("tag-2 item of " + std::to_string(head.data.size()) + " bytes");
            if (at_ + 1 == items_.size()) return fail("tag-2 item without its data item");
            InBand m;
            m.kind = head.data[0];
            m.value = (uint32_t)load_le(head.data, 1, 4);
            m.data = items_[at_ + 1];
            out_->messages.push_back(m);
            at_ += 2;
        }
        if (at_ == items_.size()) return fail(std::string(wanted) + " missing");
        *it = items_[at_++];
        return true;
    }
    bool more() const { return at_ < items_.size(); }
    size_t at() const { return at_; }
    bool fail(const std::string& why) {
        if (why_ != nullptr) *why_ = why;
        return false;
    }

    // A record list after its first item ('A' or 'B' already in `first`).
    bool records(const Item& first, std::vector<ErrorRecord>* list) {
        if (first.tag == kNoError) return expect_short(first, 0, "'B'");
        Item it = first;
        for (;;) {
            if (it.tag != kError) return fail("'A' expected, tag " + std::to_string(it.tag));
            if (!expect_short(it, 19, "'A'")) return false;
            ErrorRecord r;
            r.code = (int32_t)load_le(it.data, 0, 4);
            // The states lie at bytes 4 to 8, 9 to 13 and 14 to 18. The check for 19 bytes above
            // makes these ranges valid, and padding blanks are kept.
            for (int s = 0; s < 3; ++s) r.states[s] = std::string(it.data.begin() + 4 + 5 * s, it.data.begin() + 9 + 5 * s);
            if (!next(&it, "record item")) return false;
            if (it.tag == kMessageText) {
                r.text = std::string(it.data.begin(), it.data.end());
                if (!next(&it, "record item")) return false;
            }
            while (it.tag == kText) {
                r.parms.emplace_back(it.data.begin(), it.data.end());
                if (!next(&it, "record item")) return false;
            }
            if (it.tag != kEndItem) return fail("record ends with tag " + std::to_string(it.tag));
            if (!expect_short(it, 0, "record end")) return false;
            list->push_back(std::move(r));
            // After a record's own end comes either a second end item, which closes the list, or
            // the next record, whose tag is checked at the top of the loop.
            if (!next(&it, "record list end")) return false;
            if (it.tag == kEndItem) return expect_short(it, 0, "record list end");
        }
    }

    bool expect_short(const Item& it, size_t n, const char* what) {
        if (it.is_long || it.data.size() != n)
            return fail(std::string(what) + " has " + std::to_string(it.data.size()) + " bytes, not " +
                        std::to_string(n));
        return true;
    }

private:
    // Held by reference, so the item list must outlive the reader.
    const std::vector<Item>& items_;
    Reply* out_;
    std::string* why_;
    size_t at_ = 0;
};

}  // namespace

bool decode_reply(const std::vector<Item>& items, size_t leading, bool with_values, Reply* out,
                  std::string* why) {
    *out = Reply{};
    ReplyReader r(items, out, why);
    Item it;
    // An '@' may cut the reply anywhere.
    auto final = [&]() {
        // Runs with `it` holding the '@' item, which must be empty and be followed by a record
        // list. What was decoded before the cut stays in *out, and has_header remains false if the
        // header had not come yet.
        out->final = true;
        Item first;
        if (!r.expect_short(it, 0, "'@'") || !r.next(&first, "final record")) return false;
        if (!r.records(first, &out->final_records)) return false;
        while (r.more()) {
            Item rest;
            if (!r.next(&rest, "item")) return false;
            out->rest.push_back(rest);
        }
        return true;
    };
    // These items stand before the reply header. The caller must know how many the operation
    // returns, since nothing in the reply tells them from what follows.
    for (size_t i = 0; i < leading; ++i) {
        if (!r.next(&it, "leading item")) return false;
        if (it.tag == kFinal) return final();
        out->leading.push_back(it);
    }
    if (!r.next(&it, "reply header")) return false;
    if (it.tag == kFinal) return final();
    if (it.tag != kError && it.tag != kNoError) return r.fail("reply header expected, tag " + std::to_string(it.tag));
    out->has_header = true;
    if (!r.records(it, &out->records)) return false;
    if (with_values) {
        for (;;) {
            if (!r.next(&it, "numbered value")) return false;
            if (it.tag == kFinal) return final();
            if (it.tag == kEndItem) {
                if (!r.expect_short(it, 0, "end of the numbered values")) return false;
                break;
            }
            if (it.tag != kValue32 && it.tag != kValue64)
                return r.fail("numbered value expected, tag " + std::to_string(it.tag));
            const bool wide = it.tag == kValue64;
            // The size is checked before the slot is taken from the last byte and the value from
            // the 4 or 8 bytes in front of it.
            if (!r.expect_short(it, wide ? 9 : 5, wide ? "'D'" : "'C'")) return false;
            out->values.push_back(Numbered{it.data.back(), load_le(it.data, 0, wide ? 8 : 4), wide});
        }
    }
    while (r.more()) {
        if (!r.next(&it, "item")) return false;
        if (it.tag == kFinal) return final();
        out->rest.push_back(it);
    }
    return true;
}

bool decode_request(const std::vector<Item>& items, Request* out, std::string* why) {
    *out = Request{};
    auto fail = [&](const std::string& w) {
        if (why != nullptr) *why = w;
        return false;
    };
    size_t at = 0;
    // Some notices can be queued ahead of the real operation in the same message. The first item
    // with another tag is the operation, and a message made up of notices alone is refused.
    for (; at < items.size(); ++at) {
        const Item& it = items[at];
        const size_t n = it.tag == kOpPositionNotice ? 6 : 4;
        if (it.tag != kOpDropStatement && it.tag != kOpPositionNotice && it.tag != kOpTimeChange) break;
        if (it.data.size() != n || it.is_long) return fail("queued item " + std::to_string(it.tag) + " has " + std::to_string(it.data.size()) + " bytes");
        out->queued.push_back(it);
    }
    if (at == items.size()) return fail("no operation item");
    out->op = items[at];
    out->further.assign(items.begin() + (ptrdiff_t)at + 1, items.end());
    const Item& op = out->op;
    const std::vector<Item>& f = out->further;
    // Checks that the further items have exactly these tags in this order. With an empty list it
    // demands that there are none.
    auto tags = [&](std::initializer_list<uint8_t> want) {
        if (f.size() != want.size()) return fail("operation " + std::to_string(op.tag) + " has " + std::to_string(f.size()) + " further items");
        size_t i = 0;
        for (uint8_t t : want) {
            if (f[i].tag != t) return fail("item " + std::to_string(i) + " has tag " + std::to_string(f[i].tag));
            ++i;
        }
        return true;
    };
    switch (op.tag) {
    case kOpPing:
    case kOpDisconnect:
        return op.data.empty() ? tags({}) : fail("operation item with data");
    case kOpConnect:
        if (!tags({kConnNumber})) return false;
        return f[0].data.size() == 4 ? true : fail("connection number of " + std::to_string(f[0].data.size()) + " bytes");
    case kOpSetOption:
        if (op.data.size() != 1 || op.data[0] > 1) return fail("set option needs one byte of 0 or 1");
        if (f.size() != 3 || f[0].tag != kText || f[1].tag != kText) return fail("set option items");
        if (f[2].tag == kNoValue) return f[2].data.empty() ? true : fail("no-value item with data");
        return f[2].tag == kVarValue ? true : fail("option value of tag " + std::to_string(f[2].tag));
    case kOpGetOption: {
        if (!op.data.empty() || f.size() != 3 || f[0].tag != kText || f[1].tag != kText)
            return fail("get option items");
        const int n = description_length(f[2].tag);
        if (n < 0 || f[2].data.size() != (size_t)n) return fail("description of tag " + std::to_string(f[2].tag));
        return true;
    }
    case kOpDeleteFile:
    case kOpNeedsQuotes:
        return tags({});
    default:
        // Operations without a case are accepted with their items unchecked, so a caller that
        // cares has to look at `further` itself.
        return true;
    }
}

// ---------------------------------------------------------------- sessions

Read Session::verify(const std::string& name, Location* reply, int timeout_ms) {
    if (!send_all(fd(), encode_location(verify_request(name)))) return Read::error;
    const auto deadline = after(timeout_ms);
    Bytes head;
    // The head is read apart from the body because only its length field says how much follows.
    // The body alone then goes to parse_location, which expects a stream message without its head.
    Read r = read_exact(fd(), 8, &head, timeout_ms);
    if (r != Read::ok) return r;
    const size_t length = get16be(head.data() + 2);
    if (length < 8) return Read::error;
    Bytes body;
    r = read_exact(fd(), length - 8, &body, remaining_ms(deadline));
    if (r != Read::ok) return r;
    return parse_location(body, true, reply) ? Read::ok : Read::error;
}

Read Session::app_connect(const Bytes& payload, Bytes* reply_payload, int timeout_ms,
                          Packet* reply_packet) {
    if (!send_packet(Packet{kAppConnect, kScrambled | kEnd, payload})) return Read::error;
    Packet p;
    const Read r = read_packet(&p, timeout_ms);
    if (r != Read::ok) return r;
    if (reply_packet != nullptr) *reply_packet = p;
    *reply_payload = p.payload;
    return Read::ok;
}

void Session::adopt(const AppConnect& reply) {
    compress = (reply.flags & 0x04) != 0;
    // A threshold of 0 in the reply means 120, the same rule as in start_compression.
    threshold = reply.threshold != 0 ? reply.threshold : 120;
    // From here on send_message scrambles its packets if the reply chose encryption 1.
    simple = reply.encryption == 1;
}

Read Session::handshake(const std::string& name, const AppConnect& request, AppConnect* reply,
                        int timeout_ms) {
    // An empty name skips the verify step and goes straight to the connect record.
    if (!name.empty()) {
        Location verified;
        const Read r = verify(name, &verified, timeout_ms);
        if (r != Read::ok) return r;
    }
    Bytes payload;
    const Read r = app_connect(appconnect_payload(request), &payload, timeout_ms);
    if (r != Read::ok) return r;
    // The first payload byte stands in front of the record, as in appconnect_payload, and is
    // skipped.
    if (payload.empty() || !AppConnect::decode(Bytes(payload.begin() + 1, payload.end()), reply))
        return Read::error;
    // Adopted only after the reply has been read, so the exchange itself runs without compression
    // in either direction.
    adopt(*reply);
    // The smaller of the two packet limits counts: 1460 and 1400 leave room for 1391 bytes. The
    // difference is unsigned, so both limits must be at least 9.
    room = std::min<size_t>(request.maxpacket, reply->maxpacket) - 9;
    return Read::ok;
}

Read Session::ask(const std::vector<Item>& request, std::vector<Item>* reply, int timeout_ms) {
    if (!send_message(request)) return Read::error;
    reply->clear();
    return read_message(reply, timeout_ms);
}

void Session::start_compression(uint16_t compression_threshold) {
    compress = true;
    threshold = compression_threshold != 0 ? compression_threshold : 120;
}

bool Session::send_raw(const Bytes& bytes) { return send_all(fd(), bytes); }

bool Session::send_packet(const Packet& packet) {
    Bytes framed = frame(packet);
    // Comes after framing because the key depends on the finished header, including the scrambled
    // flag itself.
    if (packet.flags & kScrambled) scramble(&framed, true);
    return send_raw(framed);
}

bool Session::send_packet(uint8_t type, uint8_t flags, const Bytes& payload, bool scrambled) {
    return send_packet(Packet{type, (uint8_t)(flags | (scrambled ? kScrambled : 0)), payload});
}

// Compresses whatever the threshold and the session's settings are, for tests that need a
// compressed packet at a chosen point. The space allows for data that grows: 1000 bytes may take
// up to 1074.
bool Session::send_compressed(uint8_t flags, const Bytes& payload) {
    Bytes z;
    if (!deflater_.deflate(payload, payload.size() + 64 + payload.size() / 100, &z)) return false;
    return send_packet(Packet{kData, (uint8_t)(flags | kCompressed), z});
}

bool Session::send_cancel() { return send_packet(Packet{kCancel, kEnd | kAttn, {}}); }

bool Session::send_message(const std::vector<Item>& items) {
    std::vector<Bytes> payloads;
    if (!cut_items(encode_items(items), room, &payloads)) return false;
    for (size_t i = 0; i < payloads.size(); ++i) {
        Packet p{kData, (uint8_t)(i + 1 == payloads.size() ? kEnd : 0), payloads[i]};
        if (simple) p.flags |= kScrambled;
        // Small packets go out plain. With a threshold of 120, compression starts at 116 payload
        // bytes.
        if (compress && 4 + p.payload.size() >= threshold) {
            Bytes z;
            if (deflater_.deflate(p.payload, room, &z)) {
                p.payload = z;
                p.flags |= kCompressed;
            } else {
                // The packet goes out plain, but the deflater has already taken in its bytes. The
                // reset drops them, and the reader does the same on its side when a large plain
                // packet arrives; without both, the streams would no longer match.
                deflater_.reset();
            }
        }
        if (!send_packet(p)) return false;
    }
    return true;
}

// Sends ready-made item bytes without compressing them. A compressed bit in extra_flags would only
// mark the packets, whereas the scrambled bit does scramble them, since send_packet acts on it.
bool Session::send_items(const Bytes& items, size_t max_payload, uint8_t extra_flags) {
    std::vector<Bytes> payloads;
    if (!cut_items(items, max_payload, &payloads)) return false;
    for (size_t i = 0; i < payloads.size(); ++i) {
        const uint8_t end = i + 1 == payloads.size() ? kEnd : 0;
        if (!send_packet(Packet{kData, (uint8_t)(extra_flags | end), payloads[i]})) return false;
    }
    return true;
}

Read Session::read_packet(Packet* out, int timeout_ms) {
    const Read r = wire::read_packet(fd(), out, timeout_ms);
    if (r != Read::ok) return r;
    const size_t h = header_length(out->type);
    // Scrambling is undone first because it was applied last, over the compressed bytes. It works
    // on a copy, so raw keeps the packet as it came over the wire.
    if (out->flags & kScrambled) {
        Bytes plain = out->raw;
        scramble(&plain, false);
        out->payload.assign(plain.begin() + (ptrdiff_t)h, plain.end());
    }
    const bool data = out->type == kData || out->type == kDataLong;
    if (out->flags & kCompressed) {
        // A compressed packet is an error until compression has been agreed on.
        if (!compress) return Read::error;
        Bytes inflated;
        if (!inflater_.inflate(out->payload, &inflated)) return Read::error;
        out->payload = std::move(inflated);
    } else if (compress && data && out->raw.size() >= threshold) {
        // A plain data packet that is large enough for compression means the sender gave up on it
        // and reset its stream, so this side starts afresh too. This mirrors the reset in
        // send_message.
        inflater_.reset();
    }
    return Read::ok;
}

Read Session::read_message(std::vector<Item>* items, int timeout_ms, std::vector<Packet>* packets,
                           std::string* why) {
    const auto deadline = after(timeout_ms);
    std::vector<Bytes> payloads;
    for (;;) {
        Packet p;
        const Read r = read_packet(&p, remaining_ms(deadline));
        if (r != Read::ok) {
            if (r == Read::error && why != nullptr) *why = "not a packet, or inflate failed";
            return r;
        }
        if (packets != nullptr) packets->push_back(p);
        // Packets of other types don't belong to the message. They are skipped, even if they carry
        // the end flag, but are still handed to a caller that asked for the packets.
        if (p.type != kData && p.type != kDataLong) continue;
        payloads.push_back(p.payload);
        if (p.flags & kEnd) break;
    }
    return decode_items(payloads, items, why) ? Read::ok : Read::error;
}

// Unlike read_message it takes packets of every type, joins their payloads without decoding items,
// and stops at the first end flag. Both outputs are appended to, and they keep what had arrived if
// a later read fails.
Read Session::read_payload(std::vector<Packet>* packets, Bytes* payload, int timeout_ms) {
    const auto deadline = after(timeout_ms);
    for (;;) {
        Packet p;
        const Read r = read_packet(&p, remaining_ms(deadline));
        if (r != Read::ok) return r;
        payload->insert(payload->end(), p.payload.begin(), p.payload.end());
        packets->push_back(p);
        if (p.flags & kEnd) return Read::ok;
    }
}

// Each direction has its own stream, and the peer must reset its matching side at the same point,
// or the next compressed packet can't be read.
void Session::reset_compression() {
    reset_deflate();
    reset_inflate();
}
void Session::reset_deflate() { deflater_.reset(); }
void Session::reset_inflate() { inflater_.reset(); }

Listener::Listener() {
    fd_ = Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port is left at 0 for the kernel to choose. getsockname then writes the chosen one into
    // a; if any step fails, port_ keeps its initial value.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_.get(), 16) == 0 &&
        getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port_ = ntohs(a.sin_port);
}

Fd Listener::accept(int timeout_ms) {
    if (!wait_for(fd_.get(), POLLIN, after(timeout_ms))) return Fd();
    // The accepted socket is a blocking one, unlike that of tcp_connect. If accept4 fails, its -1
    // makes an Fd that is not valid, just as a timeout does.
    return Fd(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

}  // namespace wire

// The session test equipment; see session_wire.h.
#include "tests/strm/session_wire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include "strm/strm_pres.h"
#include "utils/ut_alloc.h"
#include "utils/ut_scramble.h"

namespace wire {

// ---- Items ---------------------------------------------------------------------------------

Bytes item(uint8_t tag, const Bytes& data) {
    if (data.size() > 250) throw std::logic_error("item too long");
    Bytes out{(uint8_t)(data.size() + 1), tag};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes item_u32(uint8_t tag, uint32_t value) {
    return item(tag, Bytes{(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16), (uint8_t)(value >> 24)});
}

Bytes long_item(uint8_t tag, const Bytes& data) {
    Bytes out{252, tag};
    Bytes total = item_u32(0xC0, (uint32_t)data.size());
    out.insert(out.end(), total.begin(), total.end());
    for (size_t at = 0; at < data.size(); at += 250) {
        size_t n = std::min<size_t>(250, data.size() - at);
        Bytes chunk = item(0xC1, Bytes(data.begin() + (long)at, data.begin() + (long)(at + n)));
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    Bytes end = item(0xC2);
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

Bytes value(uint8_t tag, const Bytes& data) { return data.size() <= 250 ? item(tag, data) : long_item(tag, data); }

bool parse_items(const Bytes& payload, std::vector<Item>* items) {
    size_t at = 0;
    while (at < payload.size()) {
        uint8_t l = payload[at];
        if (l == 0 || l > 252) return false;
        size_t span = l == 252 ? 2 : (size_t)l + 1;
        if (at + span > payload.size()) return false;
        Item it{l, payload[at + 1], {}};
        if (l != 252) it.data.assign(payload.begin() + (long)at + 2, payload.begin() + (long)(at + span));
        items->push_back(std::move(it));
        at += span;
    }
    return true;
}

bool join_values(const std::vector<Item>& items, std::vector<Value>* values) {
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        if (it.length_byte != 252) {
            values->push_back({it.tag, it.data, false});
            continue;
        }
        if (i + 1 >= items.size() || items[i + 1].tag != 0xC0 || items[i + 1].data.size() != 4) return false;
        const Bytes& t = items[i + 1].data;
        uint32_t total = t[0] | t[1] << 8 | t[2] << 16 | (uint32_t)t[3] << 24;
        Value v{it.tag, {}, true};
        i += 2;
        for (; i < items.size() && items[i].tag == 0xC1; ++i) {
            if (items[i].data.size() > 250) return false;
            v.data.insert(v.data.end(), items[i].data.begin(), items[i].data.end());
        }
        if (i >= items.size() || items[i].tag != 0xC2 || v.data.size() != total) return false;
        values->push_back(std::move(v));
    }
    return true;
}

Bytes pattern(size_t n, uint32_t seed) {
    Bytes out(n);
    const char* words[] = {"select ", "from ", "where ", "row ", "value ", "0000", "    ", "alpha", "beta"};
    std::mt19937 gen(seed);
    size_t at = 0;
    while (at < n) {
        const char* w = words[gen() % 9];
        for (size_t k = 0; w[k] != '\0' && at < n; ++k) out[at++] = (uint8_t)w[k];
        if (at < n && gen() % 7 == 0) out[at++] = (uint8_t)gen();
    }
    return out;
}

Bytes random_bytes(size_t n, uint32_t seed) {
    Bytes out(n);
    std::mt19937 gen(seed);
    for (auto& b : out) b = (uint8_t)gen();
    return out;
}

// ---- Scrambling -----------------------------------------------------------------------------

size_t header_length(uint8_t type) { return type >= 24 && type <= 26 ? 4 : 8; }

void scramble(Bytes* packet, bool undo) {
    Bytes& p = *packet;
    const uint8_t t = p[0], f = p[1];
    const size_t h = header_length(t);
    if (p.size() < h) return;
    const uint16_t n = (uint16_t)(p.size() - h);
    if (n < 3) return;
    const uint64_t stride = ut_coprime_step((uint64_t)t << 24 | (uint64_t)f << 16 | n, n);
    const uint16_t key = (uint16_t)((t << 8 | f) ^ n);
    if (undo)
        (void)ut_unscramble(key, stride, n, p.data() + h);
    else
        ut_scramble(key, stride, n, p.data() + h);
}

// ---- Peer -------------------------------------------------------------------------------------

Peer::Peer(int descriptor) : fd(descriptor) {}

Peer::~Peer() {
    if (open_) {
        inflateEnd(&inflater_);
        deflateEnd(&deflater_);
    }
    ::close(fd);
}

void Peer::start_compression(uint16_t compression_threshold) {
    threshold = compression_threshold != 0 ? compression_threshold : 120;
    if (!open_) {
        if (deflateInit2(&deflater_, 9, Z_DEFLATED, 12, 5, Z_DEFAULT_STRATEGY) != Z_OK ||
            inflateInit2(&inflater_, 12) != Z_OK)
            throw std::runtime_error("zlib");
        open_ = true;
    }
    compress = true;
}

void Peer::reset_deflate() {
    if (open_) deflateReset(&deflater_);
}

void Peer::reset_inflate() {
    if (open_) inflateReset(&inflater_);
}

bool Peer::readable(int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
}

namespace {

bool read_exact(int fd, uint8_t* out, size_t n, int timeout_ms) {
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        ssize_t r = ::read(fd, out + got, n - got);
        if (r <= 0) {
            if (r < 0 && errno == EINTR) continue;
            return false;
        }
        got += (size_t)r;
    }
    return true;
}

bool write_all(int fd, const uint8_t* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::send(fd, data + done, n - done, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 1000);
                continue;
            }
            return false;
        }
        done += (size_t)r;
    }
    return true;
}

}  // namespace

bool Peer::read_packet(Packet* out, int timeout_ms) {
    uint8_t head[4];
    if (!read_exact(fd, head, 4, timeout_ms)) return false;
    size_t length = (size_t)head[2] << 8 | head[3];
    if (length < header_length(head[0])) return false;
    out->raw.assign(head, head + 4);
    out->raw.resize(length);
    if (length > 4 && !read_exact(fd, out->raw.data() + 4, length - 4, timeout_ms)) return false;
    out->type = head[0];
    out->flags = head[1];
    Bytes plain = out->raw;
    if (out->flags & 0x20) scramble(&plain, true);
    const size_t h = header_length(out->type);
    Bytes payload(plain.begin() + (long)h, plain.end());
    if (out->flags & 0x40) {
        if (!compress) return false;
        Bytes inflated;
        inflater_.next_in = payload.data();
        inflater_.avail_in = (uInt)payload.size();
        uint8_t chunk[4096];
        do {
            inflater_.next_out = chunk;
            inflater_.avail_out = sizeof chunk;
            int r = inflate(&inflater_, Z_SYNC_FLUSH);
            if (r != Z_OK && r != Z_BUF_ERROR) return false;
            inflated.insert(inflated.end(), chunk, chunk + (sizeof chunk - inflater_.avail_out));
        } while (inflater_.avail_out == 0);
        payload = std::move(inflated);
    } else if (compress && (out->type == 24 || out->type == 15) && length >= threshold) {
        // The sender reset its stream when it gave up on a packet this long.
        inflateReset(&inflater_);
    }
    out->payload = std::move(payload);
    return true;
}

bool Peer::read_message(std::vector<Packet>* packets, Bytes* payload, int timeout_ms) {
    for (;;) {
        Packet p;
        if (!read_packet(&p, timeout_ms)) return false;
        payload->insert(payload->end(), p.payload.begin(), p.payload.end());
        packets->push_back(p);
        if (p.flags & 0x01) return true;
    }
}

void Peer::send_raw(const Bytes& packet) {
    if (!write_all(fd, packet.data(), packet.size())) throw std::runtime_error("peer write");
}

void Peer::send_packet(uint8_t type, uint8_t flags, const Bytes& payload, bool scrambled) {
    const size_t h = header_length(type);
    Bytes p(h, 0);
    p[0] = type;
    p[1] = (uint8_t)(flags | (scrambled ? 0x20 : 0));
    p.insert(p.end(), payload.begin(), payload.end());
    p[2] = (uint8_t)(p.size() >> 8);
    p[3] = (uint8_t)p.size();
    if (scrambled) scramble(&p, false);
    send_raw(p);
}

void Peer::send_compressed(uint8_t flags, const Bytes& payload) {
    Bytes out(payload.size() + 64 + payload.size() / 100);
    deflater_.next_in = const_cast<uint8_t*>(payload.data());
    deflater_.avail_in = (uInt)payload.size();
    deflater_.next_out = out.data();
    deflater_.avail_out = (uInt)out.size();
    if (deflate(&deflater_, Z_PARTIAL_FLUSH) != Z_OK || deflater_.avail_in != 0)
        throw std::runtime_error("peer deflate");
    out.resize(out.size() - deflater_.avail_out);
    send_packet(24, (uint8_t)(flags | 0x40), out);
}

void Peer::send_message(const Bytes& payload, size_t max_payload, uint8_t extra_flags) {
    std::vector<Item> items;
    if (!parse_items(payload, &items)) throw std::logic_error("bad items");
    size_t at = 0;
    while (true) {
        size_t end = at;
        while (end < payload.size()) {
            uint8_t l = payload[end];
            size_t span = l == 252 ? 2 : (size_t)l + 1;
            if (end + span - at > max_payload) break;
            end += span;
        }
        const bool last = end >= payload.size();
        send_packet(24, (uint8_t)(extra_flags | (last ? 0x01 : 0)),
                    Bytes(payload.begin() + (long)at, payload.begin() + (long)end));
        if (last) return;
        at = end;
    }
}

// ---- Test transport --------------------------------------------------------------------------

PairConn::PairConn(int descriptor) : fd(descriptor) {
    peer_address = strm_make_peer_address(STRM_LINK_TCPIP, "127.0.0.1");
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

PairConn::~PairConn() {
    if (held != nullptr) {
        free_list->release_buffer(held);
        held = nullptr;
    }
    if (!is_closed()) close();
}

uint8_t PairConn::poll_receive() {
    uint8_t chunk[65536];
    bool closed = false;
    for (;;) {
        ssize_t r = ::read(fd, chunk, sizeof chunk);
        if (r > 0) {
            inbuf.insert(inbuf.end(), chunk, chunk + r);
            continue;
        }
        if (r == 0) closed = true;
        break;
    }
    while (inbuf.size() >= 4 && owner != nullptr) {
        size_t length = (size_t)inbuf[2] << 8 | inbuf[3];
        c_strm_buffer* b = free_list->get_buffer(STRM_BUFFER_PRIVATE);
        if (b == nullptr) return STRM_FAILED;
        b->unlink();
        const size_t room = b->capacity - STRM_BUFFER_RECORD_HEADER;
        if (length < 4 || length > room) {
            free_list->release_buffer(b);
            inbuf.clear();
            if (owner->accept_error(4) == 0) clear_owner();
            return STRM_FAILED;
        }
        if (inbuf.size() < length) {
            free_list->release_buffer(b);
            break;
        }
        uint8_t* d = b->data();
        d[0] = (uint8_t)length;
        d[1] = (uint8_t)(length >> 8);
        d[2] = d[3] = 0;
        memcpy(d + STRM_BUFFER_RECORD_HEADER, inbuf.data(), length);
        inbuf.erase(inbuf.begin(), inbuf.begin() + (long)length);
        if (owner->packet_arrived(b) == 0) clear_owner();
    }
    if (closed && owner != nullptr) {
        if (owner->accept_error(0) == 0) clear_owner();
        return STRM_CLOSED;
    }
    return STRM_DONE;
}

uint8_t PairConn::send(c_strm_buffer* buffer) {
    if (is_closed()) return STRM_CLOSED;
    ++sends;
    if (hold_sends) {
        held = buffer;
        return STRM_PENDING;
    }
    uint8_t* d = buffer->data();
    size_t length = (size_t)(d[0] | d[1] << 8);
    return write_all(fd, d + STRM_BUFFER_RECORD_HEADER + (d[2] | d[3] << 8), length) ? STRM_DONE : STRM_FAILED;
}

void PairConn::complete_held() {
    if (held == nullptr) return;
    c_strm_buffer* b = held;
    held = nullptr;
    uint8_t* d = b->data();
    size_t length = (size_t)(d[0] | d[1] << 8);
    write_all(fd, d + STRM_BUFFER_RECORD_HEADER, length);
    if (owner != nullptr)
        owner->send_done(b);
    else
        free_list->release_buffer(b);
}

void PairConn::close() {
    ::close(fd);
    state |= STRM_PCONN_CLOSED;
}

bool TestNotifier::wait(uint32_t) {
    ++waits;
    if (on_wait) return on_wait();
    if (conn == nullptr) return false;
    pollfd p{conn->fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return false;
    conn->poll_receive();
    return true;
}

// ---- Callbacks ------------------------------------------------------------------------------------

namespace {

LogLines* g_lines = nullptr;

int log_line(strm_log_context*, const char* text) {
    if (g_lines != nullptr) g_lines->lines.emplace_back(text);
    return 1;
}
int is_logging(strm_log_context*) { return g_lines != nullptr && g_lines->logging; }
void console(void*, const char* text) {
    if (g_lines != nullptr) g_lines->lines.emplace_back(text);
}
void* alloc_fn(size_t n) { return ut_alloc(n); }
void free_fn(void* p) { ut_free(p); }
void* realloc_fn(void* p, size_t n) { return ut_realloc(p, n); }

}  // namespace

ScopedCallbacks::ScopedCallbacks(bool plain_messages) {
    g_lines = &log;
    a_strm_callbacks table{alloc_fn, free_fn, realloc_fn, log_line, log_line, is_logging, console, nullptr};
    if (StrmSetCallbacks(&table) != 0) throw std::logic_error("callbacks");
    // Ids and arguments, whatever the message texts say.
    if (plain_messages) strm_set_message_formatter(strm_format_message_plain);
}

ScopedCallbacks::~ScopedCallbacks() {
    strm_set_message_formatter(nullptr);
    strm_clear_callbacks();
    g_lines = nullptr;
}

bool ScopedCallbacks::saw(const std::string& prefix) const {
    for (const auto& l : log.lines)
        if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// ---- Rig ------------------------------------------------------------------------------------------

Rig::Rig(uint16_t buffer_size) : pool(buffer_size) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
    conn = new PairConn(sv[0]);
    peer = std::make_unique<Peer>(sv[1]);
    notifier = new TestNotifier();
    notifier->conn = conn;
    session = new c_strm_sconn(&mgr, conn, &port, &pool, "srv", notifier, nullptr);
    session->linkBefore(&mgr.active);
    ++mgr.active_count;
    conn->set_owner(session);
    if (!SQLPresAttachState(session)) throw std::runtime_error("pres state");
}

Rig::~Rig() {
    delete session;
}

void Rig::start_compression(uint16_t threshold) {
    if (!session->start_compression(threshold)) throw std::runtime_error("compression");
    peer->start_compression(threshold);
}

}  // namespace wire

// The damaging proxy (damaging_proxy.h): one poll loop over every relayed
// connection. Packets are cut out of each direction's bytes as they come;
// a data packet from the client is read for a get-data operation, and while
// one waits for its reply the server's packets are held until the reply's
// last one, then its items are damaged and sent on in new packets.
#include "tests/support/damaging_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace wire {

namespace {

constexpr uint8_t kOpGetData = 38;
constexpr size_t kGetDataItemSize = 10;
constexpr size_t kTextDescriptionSize = 6;  // 32-bit length, 16-bit attributes
constexpr size_t kRoom = 1400;  // payload bytes per packet the proxy makes

uint16_t get16be(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }

bool is_data(uint8_t type) { return type == kData || type == kDataLong; }

// The payload as the items were written: unscrambled when it was scrambled.
Bytes plain_payload(const Packet& p) {
    if ((p.flags & kScrambled) == 0) return p.payload;
    Bytes raw = p.raw;
    scramble(&raw, false);
    return Bytes(raw.begin() + (ptrdiff_t)header_length(p.type), raw.end());
}

// One direction's bytes not yet cut into packets.
struct Stream {
    Bytes bytes;
    // The next whole packet, or false; `broken` when the bytes are no packet.
    bool next(Packet* out, bool* broken) {
        if (bytes.size() < 4) return false;
        const size_t length = get16be(bytes.data() + 2);
        if (length < header_length(bytes[0])) {
            *broken = true;
            return false;
        }
        if (bytes.size() < length) return false;
        out->type = bytes[0];
        out->flags = bytes[1];
        out->raw.assign(bytes.begin(), bytes.begin() + (ptrdiff_t)length);
        out->payload.assign(out->raw.begin() + (ptrdiff_t)header_length(out->type), out->raw.end());
        bytes.erase(bytes.begin(), bytes.begin() + (ptrdiff_t)length);
        return true;
    }
};

struct Relay {
    Fd client, server;
    Stream from_client, from_server;
    bool reply_pending = false;      // a get-data request went to the server
    uint32_t variable_length = 0;    // that request's variable, from its description
    std::vector<Packet> held;        // the reply's packets so far
};

// Reads what waits on fd into the stream: false when the peer closed or failed.
bool take(int fd, Stream* s) {
    uint8_t block[16384];
    for (;;) {
        const ssize_t n = recv(fd, block, sizeof block, MSG_DONTWAIT);
        if (n > 0) {
            s->bytes.insert(s->bytes.end(), block, block + n);
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

}  // namespace

DamagingProxy::DamagingProxy(uint16_t server_port, Damage damage, int limit)
    : server_port_(server_port), damage_(damage), limit_(limit) {
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { run(); });
}

DamagingProxy::~DamagingProxy() {
    if (thread_.joinable()) {
        const char stop = 1;
        (void)!write(stop_pipe_[1], &stop, 1);
        thread_.join();
    }
    for (int fd : stop_pipe_)
        if (fd >= 0) close(fd);
}

void DamagingProxy::run() {
    // The client's wait loop owns these signals: they go to its thread.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGIO);
    sigaddset(&blocked, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    std::vector<std::unique_ptr<Relay>> relays;
    // The reply with its piece damaged, in packets of the proxy's own.
    const auto damaged_reply = [&](const std::vector<Packet>& packets, uint32_t variable_length, Bytes* out) {
        std::vector<Bytes> payloads;
        bool scrambled = false;
        for (const Packet& p : packets) {
            payloads.push_back(plain_payload(p));
            scrambled = scrambled || (p.flags & kScrambled) != 0;
        }
        std::vector<Item> items;
        std::string why;
        if (!decode_items(payloads, &items, &why)) return false;
        // The piece is the value in front of the end item; a 102 item
        // before it (the length still to come) goes with it.
        size_t end = 0;
        while (end < items.size() && items[end].tag != kEndItem) ++end;
        if (end == 0 || end == items.size()) return false;
        if (damage_ == Damage::cut_piece && variable_length == 0) return false;
        Item& piece = items[end - 1];
        if (damage_ == Damage::null_piece) piece = Item{kNull, {}, false};
        else if (damage_ == Damage::empty_piece) piece = Item{piece.tag, {}, false};
        else if (damage_ == Damage::cut_piece) piece = item(piece.tag, Bytes(variable_length, 'c'));
        if (end >= 2 && items[end - 2].tag == kFullLength) items.erase(items.begin() + (ptrdiff_t)(end - 2));
        if (damage_ == Damage::cut_piece) {
            const uint32_t full = variable_length + 1;
            const Bytes le{(uint8_t)full, (uint8_t)(full >> 8), (uint8_t)(full >> 16), (uint8_t)(full >> 24)};
            const size_t at = items[end - 1].tag == kEndItem ? end - 2 : end - 1;
            items.insert(items.begin() + (ptrdiff_t)at, item(kFullLength, le));
        }
        std::vector<Bytes> cut;
        if (!cut_items(encode_items(items), kRoom, &cut)) return false;
        for (size_t i = 0; i < cut.size(); ++i) {
            Packet p{kData, (uint8_t)((i + 1 == cut.size() ? kEnd : 0) | (scrambled ? kScrambled : 0)), cut[i]};
            Bytes framed = frame(p);
            if (scrambled) scramble(&framed, true);
            out->insert(out->end(), framed.begin(), framed.end());
        }
        return true;
    };
    bool stopping = false;
    while (!stopping) {
        std::vector<pollfd> fds{{stop_pipe_[0], POLLIN, 0}};
        for (const auto& r : relays) {
            fds.push_back({r->client.get(), POLLIN, 0});
            fds.push_back({r->server.get(), POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), 10) < 0 && errno != EINTR) break;
        if ((fds[0].revents & POLLIN) != 0) break;
        for (Fd accepted = listener_.accept(0); accepted.valid(); accepted = listener_.accept(0)) {
            auto r = std::make_unique<Relay>();
            r->client = std::move(accepted);
            r->server = tcp_connect(server_port_);
            if (r->server.valid()) relays.push_back(std::move(r));
        }
        for (size_t i = 0; i < relays.size();) {
            Relay& r = *relays[i];
            bool open = take(r.client.get(), &r.from_client) && take(r.server.get(), &r.from_server);
            bool broken = false;
            Packet p;
            while (open && r.from_client.next(&p, &broken)) {
                if ((p.flags & kCompressed) != 0) compressed_ = true;
                if (is_data(p.type) && (p.flags & kCompressed) == 0) {
                    std::vector<RawItem> raw;
                    if (split_items(plain_payload(p), &raw))
                        for (size_t k = 0; k < raw.size(); ++k)
                            if (raw[k].tag == kOpGetData && raw[k].data.size() == kGetDataItemSize) {
                                ++requests_;
                                r.reply_pending = damage_ != Damage::none;
                                const Bytes* d = k + 1 < raw.size() ? &raw[k + 1].data : nullptr;
                                r.variable_length = d != nullptr && d->size() == kTextDescriptionSize
                                                        ? (uint32_t)((*d)[0] | (*d)[1] << 8 | (*d)[2] << 16 | (*d)[3] << 24)
                                                        : 0;
                            }
                }
                open = send_all(r.server.get(), p.raw);
            }
            while (open && r.from_server.next(&p, &broken)) {
                if (!r.reply_pending || !is_data(p.type) || (p.flags & kCompressed) != 0) {
                    open = send_all(r.client.get(), p.raw);
                    continue;
                }
                r.held.push_back(p);
                if ((p.flags & kEnd) == 0) continue;
                Bytes reply;
                if (!damaged_reply(r.held, r.variable_length, &reply)) {
                    reply.clear();
                    for (const Packet& h : r.held) reply.insert(reply.end(), h.raw.begin(), h.raw.end());
                } else {
                    ++damaged_;
                }
                r.held.clear();
                r.reply_pending = false;
                open = send_all(r.client.get(), reply);
                if (limit_ > 0 && damaged_ >= limit_) stopping = true;
            }
            if (!open || broken) {
                relays.erase(relays.begin() + (ptrdiff_t)i);
                continue;
            }
            ++i;
        }
    }
    relays.clear();
}

}  // namespace wire

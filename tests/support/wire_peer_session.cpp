// The wire peer's Session (see wire_peer.h): one connection speaking either
// side, with the compression, threshold and scrambling both ends agreed on,
// messages cut into packets and read back into items.
#include "tests/support/wire_peer.h"

#include <algorithm>

#include "tests/support/wire_peer_internal.h"

namespace wire {

using namespace internal;

// Sends the request, then reads the reply in two steps, the 8-byte header and the body its length
// announces. Both reads share one time budget, which starts after the send.
Read Session::verify(const std::string& name, Location* reply, int timeout_ms) {
    if (!send_all(fd(), encode_location(verify_request(name)))) return Read::error;
    const auto deadline = after(timeout_ms);
    Bytes head;
    Read r = read_exact(fd(), 8, &head, timeout_ms);
    if (r != Read::ok) return r;
    const size_t length = get16be(head.data() + 2);
    // The length includes the header already read, so a smaller value would wrap the subtraction
    // below to a huge size.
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
    // The caller's copy has its payload already unscrambled and inflated, while raw keeps the
    // bytes as received.
    if (reply_packet != nullptr) *reply_packet = p;
    *reply_payload = p.payload;
    return Read::ok;
}

// Takes over what the server's reply settles. A threshold of 0 in the reply means 120 here.
void Session::adopt(const AppConnect& reply) {
    compress = (reply.flags & 0x04) != 0;
    threshold = reply.threshold != 0 ? reply.threshold : 120;
    simple = reply.encryption == 1;
}

Read Session::handshake(const std::string& name, const AppConnect& request, AppConnect* reply,
                        int timeout_ms) {
    // An empty name skips the location exchange and goes straight to the connect packet.
    if (!name.empty()) {
        Location verified;
        const Read r = verify(name, &verified, timeout_ms);
        if (r != Read::ok) return r;
    }
    Bytes payload;
    const Read r = app_connect(appconnect_payload(request), &payload, timeout_ms);
    if (r != Read::ok) return r;
    // The first payload byte is left out of what is decoded; the empty test keeps begin() + 1
    // valid.
    if (payload.empty() || !AppConnect::decode(Bytes(payload.begin() + 1, payload.end()), reply))
        return Read::error;
    // Adopted only after the reply has been read and decoded, so the connect exchange itself still
    // ran under the earlier settings.
    adopt(*reply);
    // The smaller maxpacket of the two sides decides: 4096 against 8192 gives a room of 4087
    // payload bytes.
    room = std::min<size_t>(request.maxpacket, reply->maxpacket) - 9;
    return Read::ok;
}

Read Session::ask(const std::vector<Item>& request, std::vector<Item>* reply, int timeout_ms) {
    if (!send_message(request)) return Read::error;
    // Cleared only once the request is out, so a failed send leaves the caller's old reply
    // untouched.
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
    // The flag must already be in the packet when it is framed, because the flags byte is part of
    // the scrambling key and tells the reader to undo it.
    if (packet.flags & kScrambled) scramble(&framed, true);
    return send_raw(framed);
}

bool Session::send_packet(uint8_t type, uint8_t flags, const Bytes& payload, bool scrambled) {
    return send_packet(Packet{type, (uint8_t)(flags | (scrambled ? kScrambled : 0)), payload});
}

bool Session::send_compressed(uint8_t flags, const Bytes& payload) {
    Bytes z;
    // Leaves space for data that grows when deflated: 1000 bytes may take up to 1000 + 64 + 10 =
    // 1074. Unlike send_message, this compresses whatever the threshold says and has no plain
    // fallback.
    if (!deflater_.deflate(payload, payload.size() + 64 + payload.size() / 100, &z)) return false;
    return send_packet(Packet{kData, (uint8_t)(flags | kCompressed), z});
}

bool Session::send_cancel() { return send_packet(Packet{kCancel, kEnd | kAttn, {}}); }

bool Session::send_message(const std::vector<Item>& items) {
    std::vector<Bytes> payloads;
    if (!cut_items(encode_items(items), room, &payloads)) return false;
    for (size_t i = 0; i < payloads.size(); ++i) {
        // Only the last packet carries kEnd, which is what read_message waits for at the other
        // end.
        Packet p{kData, (uint8_t)(i + 1 == payloads.size() ? kEnd : 0), payloads[i]};
        if (simple) p.flags |= kScrambled;
        // Four bytes are added to the payload size before comparing: with a threshold of 120, a
        // payload of 116 bytes is compressed and one of 115 is not.
        if (compress && 4 + p.payload.size() >= threshold) {
            Bytes z;
            if (deflater_.deflate(p.payload, room, &z)) {
                p.payload = z;
                p.flags |= kCompressed;
            } else {
                // The packet goes out plain, but the deflater has already taken its bytes into its
                // history. The receiver never inflates them, so the stream must restart or later
                // packets could refer to data it lacks.
                deflater_.reset();
            }
        }
        if (!send_packet(p)) return false;
    }
    return true;
}

// Sends items that are already encoded, with the caller's packet size and flags. It ignores the
// session's compression and scrambling settings; extra_flags goes on each packet, and kScrambled
// in it still makes send_packet scramble.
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
    if (out->flags & kScrambled) {
        // Works on a copy so that raw stays as it came from the socket. Unscrambling has to come
        // before inflating, the reverse of the sending order.
        Bytes plain = out->raw;
        scramble(&plain, false);
        out->payload.assign(plain.begin() + (ptrdiff_t)h, plain.end());
    }
    const bool data = out->type == kData || out->type == kDataLong;
    if (out->flags & kCompressed) {
        if (!compress) return Read::error;
        Bytes inflated;
        if (!inflater_.inflate(out->payload, &inflated)) return Read::error;
        out->payload = std::move(inflated);
    } else if (compress && data && out->raw.size() >= threshold) {
        // The counterpart of the reset in send_message: a large data packet that arrives
        // uncompressed means the sender restarted its deflate stream, so the inflate stream
        // restarts too.
        inflater_.reset();
    }
    return Read::ok;
}

// Collects data packets up to the one with kEnd and decodes their payloads together, all under one
// deadline. On a timeout or a closed connection, why is left unset.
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
        // Other packet types are recorded for the caller but add nothing to the message, and a
        // kEnd on them does not finish it.
        if (p.type != kData && p.type != kDataLong) continue;
        payloads.push_back(p.payload);
        if (p.flags & kEnd) break;
    }
    return decode_items(payloads, items, why) ? Read::ok : Read::error;
}

// Unlike read_message, this joins payloads of any packet type and decodes nothing. It appends to
// both outputs without clearing them, so what arrived before a failure stays there.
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

void Session::reset_compression() {
    reset_deflate();
    reset_inflate();
}
void Session::reset_deflate() { deflater_.reset(); }
void Session::reset_inflate() { inflater_.reset(); }

}  // namespace wire

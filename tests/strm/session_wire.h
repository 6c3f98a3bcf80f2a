// Test equipment for the session connection and the presentation layer:
// a physical connection that moves real bytes over one end of a Unix-domain
// socket pair, a port and a connection notifier around it, and the peer on
// the other end. The peer frames, scrambles, deflates and inflates packets
// and encodes and walks items on its own, from the byte layouts, so that a
// fault in the session's framing is not mirrored here. Only the word
// scrambler and zlib are shared with the code under test.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "strm/strm_buffer.h"
#include "strm/strm_env.h"
#include "strm/strm_port.h"
#include "strm/strm_sconn.h"

namespace wire {

using Bytes = std::vector<uint8_t>;

// ---- Items ---------------------------------------------------------------------------

struct Item {
    uint8_t length_byte;
    uint8_t tag;
    Bytes data;
};

// One item as it travels (0 to 250 data bytes).
Bytes item(uint8_t tag, const Bytes& data = {});
Bytes item_u32(uint8_t tag, uint32_t value);
// A value of any length: one item up to 250 bytes, else a long item.
Bytes value(uint8_t tag, const Bytes& data);
// The long form whatever the length.
Bytes long_item(uint8_t tag, const Bytes& data);
// Walks the items of a payload; false when one is malformed or overruns.
bool parse_items(const Bytes& payload, std::vector<Item>* items);
// Joins long items back into (tag, whole value) pairs; other items as they
// are. False when a long item's framing is wrong.
struct Value {
    uint8_t tag;
    Bytes data;
    bool is_long;
};
bool join_values(const std::vector<Item>& items, std::vector<Value>* values);

Bytes pattern(size_t n, uint32_t seed);  // varied, fairly compressible
Bytes random_bytes(size_t n, uint32_t seed);

// ---- The packet scrambler, from the layout ---------------------------------------------

size_t header_length(uint8_t type);
void scramble(Bytes* packet, bool undo);

// ---- The peer ------------------------------------------------------------------------------

struct Packet {
    uint8_t type = 0;
    uint8_t flags = 0;
    Bytes raw;      // as on the wire
    Bytes payload;  // unscrambled and inflated
};

class Peer {
public:
    explicit Peer(int descriptor);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int fd;
    bool compress = false;
    uint16_t threshold = 120;

    void start_compression(uint16_t compression_threshold);
    // The next packet, or false when none arrives within the time or the
    // bytes are not a packet.
    bool read_packet(Packet* out, int timeout_ms = 2000);
    // Packets up to and including one with the end flag; their payloads
    // joined.
    bool read_message(std::vector<Packet>* packets, Bytes* payload, int timeout_ms = 2000);
    // Whether anything is waiting to be read.
    bool readable(int timeout_ms = 0);

    // A packet with the payload as given (no compression).
    void send_raw(const Bytes& packet);
    void send_packet(uint8_t type, uint8_t flags, const Bytes& payload, bool scrambled = false);
    // A data packet whose payload is deflated with this peer's stream.
    void send_compressed(uint8_t flags, const Bytes& payload);
    // The payload as one message in data packets of at most max_payload
    // bytes each, cut at item boundaries; the last carries the end flag.
    void send_message(const Bytes& payload, size_t max_payload = 1456, uint8_t extra_flags = 0);
    void reset_deflate();
    void reset_inflate();

private:
    z_stream inflater_{};
    z_stream deflater_{};
    bool open_ = false;
};

// ---- The test transport ----------------------------------------------------------------------

// One end of the socket pair: packets are read as a byte stream and cut by
// the header's length; a send can be held back to test room.
class PairConn : public c_strm_pconn {
public:
    explicit PairConn(int descriptor);
    ~PairConn() override;
    int fd;
    bool hold_sends = false;      // send answers 7 and keeps the buffer
    c_strm_buffer* held = nullptr;
    bool peer_alive = true;
    Bytes inbuf;
    int sends = 0;

    uint8_t poll_receive() override;
    uint8_t send(c_strm_buffer* buffer) override;
    uint8_t flush(c_strm_buffer*) override { return STRM_FAILED; }
    void close() override;
    int is_peer_alive() override { return peer_alive ? 1 : 0; }
    // Writes the held buffer and tells the owner.
    void complete_held();
};

class TestPort : public c_strm_port {
public:
    TestPort() : c_strm_port(nullptr, nullptr) {}
    uint8_t type = STRM_LINK_TCPIP;
    int liveness = 0;
    uint8_t start(c_strm_buff_frlist*, strm_log_context*) override { return STRM_DONE; }
    uint32_t header_offset() override { return 0; }
    int is_local() override { return 1; }
    uint8_t link_type() override { return type; }
    int uses_liveness() override { return liveness; }
    void shutdown() override {}
    void address_text(const uint8_t* record, char* buffer, size_t size) override {
        strm_peer_address_text(record, buffer, size);
    }
    uint8_t connect(const char*, c_strm_pconn** p, const char*, char*, size_t, c_strm_conn_notifier** n, char*,
                    size_t, strm_log_context*) override {
        *p = nullptr;
        *n = nullptr;
        return STRM_NOT_FOUND;
    }
    uint8_t next_indication(c_strm_pconn** p) override {
        *p = nullptr;
        return STRM_NOTHING;
    }
};

// Waits by polling the connection's socket and taking in what arrived; a
// wait gives up after wait_ms without data. Records every event.
class TestNotifier : public c_strm_conn_notifier, public c_utils_base {
public:
    using c_utils_base::operator new;
    using c_utils_base::operator delete;
    PairConn* conn = nullptr;
    c_strm_sconn* session = nullptr;
    std::vector<uint8_t> events;
    int wait_ms = 2000;
    int waits = 0;
    // Runs instead of the socket poll when set.
    std::function<bool()> on_wait;
    bool wait(uint32_t) override;
    void wake() override {}
    void event(uint8_t code) override { events.push_back(code); }
    void set_connection(c_strm_sconn* s) override { session = s; }
};

// What the stream callbacks received.
struct LogLines {
    std::vector<std::string> lines;
    bool logging = true;
};
// Installs callbacks that append to the lines (cleared by the destructor).
class ScopedCallbacks {
public:
    // With plain_messages, messages are written as their id and arguments
    // whatever catalogue is set.
    explicit ScopedCallbacks(bool plain_messages = true);
    ~ScopedCallbacks();
    LogLines log;
    bool saw(const std::string& prefix) const;
};

// A session over a socket pair with its peer.
class Rig {
public:
    explicit Rig(uint16_t buffer_size = 1460);
    ~Rig();
    c_strm_buffer_pool pool;
    a_strm_session_mgr mgr;
    TestPort port;
    PairConn* conn;        // owned by the session
    TestNotifier* notifier;  // owned by the session
    c_strm_sconn* session;
    std::unique_ptr<Peer> peer;
    // Both ends compress from now on.
    void start_compression(uint16_t threshold = 120);
};

}  // namespace wire

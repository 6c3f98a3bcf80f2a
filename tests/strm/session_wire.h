// Test equipment for the session connection and the presentation layer: a
// session over one end of a Unix-domain socket pair (the transport
// stand-ins of tests/support/strm_double.h) with the independent wire peer
// (tests/support/wire_peer.h) on the other end, which frames, scrambles,
// deflates and inflates packets and encodes and walks items on its own, so
// that a fault in the session's framing is not mirrored there; and stream
// callbacks that collect what the layer logs.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "strm/strm_buffer.h"
#include "strm/strm_env.h"
#include "strm/strm_port.h"
#include "strm/strm_sconn.h"
#include "tests/support/strm_double.h"
#include "tests/support/wire_peer.h"

namespace wire {

using PairConn = strm_double::PairConn;
using TestNotifier = strm_double::Notifier;

// A TCP/IP port by default; the link type and liveness can be changed.
class TestPort : public strm_double::NullPort {
public:
    int liveness = 0;
    int uses_liveness() override { return liveness; }
    void address_text(const uint8_t* record, char* buffer, size_t size) override {
        strm_peer_address_text(record, buffer, size);
    }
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

// Reads one value the way the request layer does: a short item, or a long
// item through begin, pieces of at most `piece` bytes and end (a value cut
// short is an error). The status of the last call; `is_long` tells the form.
int read_value(c_strm_sconn* s, uint8_t* tag, Bytes* out, size_t piece = 97, bool* is_long = nullptr);

// A session over a socket pair with its peer.
class Rig {
public:
    explicit Rig(uint16_t buffer_size = 1460);
    ~Rig();
    c_strm_buffer_pool pool;
    a_strm_session_mgr mgr;
    TestPort port;
    PairConn* conn;          // owned by the session
    TestNotifier* notifier;  // owned by the session
    c_strm_sconn* session;
    std::unique_ptr<Session> peer;
    // Both ends compress from now on.
    void start_compression(uint16_t threshold = 120);
};

}  // namespace wire

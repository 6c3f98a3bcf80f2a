// A relay on loopback between a client and a server that speaks TLS, for
// tests of what a client does with a TLS record that fails its check. Every
// byte of both directions passes as it came, except one byte of the
// server's stream: the byte at a given offset is flipped (every bit),
// repeated (sent twice) or zeroed. The relay also cuts the server's stream
// into TLS records as they came (a 5-byte header: type, version, 16-bit
// length), so that a test can aim at a byte of a record it knows: the
// offsets of the records are kept, from an undamaged run or this one.
// After the damage, once neither side has sent anything for the grace time,
// the relay closes both sides, so a client that waits for bytes a longer
// record length promised is not held for ever (it ends as at a cut
// stream); `cut()` tells whether that happened.
// It runs on a thread of its own with the client's signals blocked there.
// One connection is relayed at a time; a later one replaces it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/relay_thread.h"
#include "tests/support/wire_peer.h"

namespace wire {

class TlsDamageRelay {
public:
    enum class Damage { none, flip, repeat, zero };
    struct Record {
        size_t offset;  // of its header in the server's stream
        uint8_t type;
        size_t length;  // header included
    };

    // Relays to the server on `server_port`, damaging the server's byte at
    // `offset` (counted over every connection's server stream from 0).
    TlsDamageRelay(uint16_t server_port, Damage damage, size_t offset, int grace_ms = 3000);
    ~TlsDamageRelay();
    TlsDamageRelay(const TlsDamageRelay&) = delete;
    TlsDamageRelay& operator=(const TlsDamageRelay&) = delete;

    // Bytes to aim at in a stream cut into these records: in `each` records
    // spread over those before `boundary` and in `each` spread over those
    // from it on, the header's type byte and its last length byte, and the
    // first, middle and last byte of the record's body.
    static std::vector<size_t> aim(const std::vector<Record>& records, size_t boundary, size_t each);

    uint16_t port() const { return listener_.port(); }
    // Whether the stream reached the offset, and whether the relay closed
    // the connection after the grace time.
    bool damaged() const { return damaged_.load(); }
    // Whether that changed the stream (a zeroed byte may have been 0).
    bool changed() const { return changed_.load(); }
    bool cut() const { return cut_.load(); }
    // The server's records so far, and the bytes it sent.
    std::vector<Record> records() const;
    size_t server_bytes() const { return sent_.load(); }

private:
    void run();

    Listener listener_;
    uint16_t server_port_;
    Damage damage_;
    size_t offset_;
    int grace_ms_;
    std::atomic<bool> damaged_{false};
    std::atomic<bool> changed_{false};
    std::atomic<bool> cut_{false};
    std::atomic<size_t> sent_{0};
    mutable std::mutex mutex_;
    std::vector<Record> records_;
    RelayThread relay_;
};

// One client session through a relay on `port`: a connect, then the
// requests, each of which must reach the server (a reply of several records
// now and then). What came of it: whether it connected; the request (from
// 0) that failed first, -1 for none; whether that failure was the
// interface's communication error (-308, 08S01), and after it every later
// request failed too; the failure as the interface told it.
struct TlsSessionOutcome {
    bool connected = false;
    int failed_at = -1;
    bool communication_error = false;
    std::string what;
};
// `before_end` is called after the last request, before the session ends.
using TlsSession =
    std::function<TlsSessionOutcome(uint16_t port, int requests, const std::function<void()>& before_end)>;

// The damage table through a relay to the TLS server on `server_port`: an
// undamaged session of `requests` requests maps the server's records; then
// one byte is flipped, repeated or zeroed at bytes of records spread over
// the connect and the session, each in a session of one request more (a
// byte repeated behind the last reply shows with the next). A connect the
// damage reaches may fail; otherwise a request fails with the
// communication error, at once for a damaged body (before the relay cuts
// the stream); every session ends in bounded time.
void check_tls_damage(uint16_t server_port, const TlsSession& session, int requests = 12);

}  // namespace wire

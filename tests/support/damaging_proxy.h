// A damaging proxy: a man in the middle on loopback between a client and a
// stand-in server, for tests of what a client does with answers a server
// should never send. It relays every packet of both directions as it came,
// except the reply to each get-data request, whose piece it damages as the
// test asks: the piece turned into NULL, into an empty piece, or into a
// piece cut at the variable's length that a full length says goes on (so a
// value never ends, however far it is read). After a number of damaged
// replies it closes every connection, so a client that would ask on and on
// is bounded. It runs on a thread of its own, the client's signals blocked
// there, and decodes packets and items with the wire peer (wire_peer.h).
// Sessions must not be compressed.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "tests/support/wire_peer.h"

namespace wire {

class DamagingProxy {
public:
    enum class Damage { none, null_piece, empty_piece, cut_piece };

    // Relays to the server on `server_port`; after `limit` damaged replies
    // (0: no limit) every connection is closed.
    DamagingProxy(uint16_t server_port, Damage damage, int limit);
    ~DamagingProxy();
    DamagingProxy(const DamagingProxy&) = delete;
    DamagingProxy& operator=(const DamagingProxy&) = delete;

    // The port a client connects to.
    uint16_t port() const { return listener_.port(); }
    // Get-data requests seen, replies damaged, and whether a compressed
    // packet (which it cannot read) passed.
    int get_data_requests() const { return requests_.load(); }
    int damaged() const { return damaged_.load(); }
    bool saw_compressed() const { return compressed_.load(); }

private:
    void run();

    Listener listener_;
    uint16_t server_port_;
    Damage damage_;
    int limit_;
    int stop_pipe_[2] = {-1, -1};
    std::atomic<int> requests_{0};
    std::atomic<int> damaged_{0};
    std::atomic<bool> compressed_{false};
    std::thread thread_;
};

}  // namespace wire

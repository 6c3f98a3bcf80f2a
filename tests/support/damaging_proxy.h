// A damaging proxy: a man in the middle on loopback between a client and a
// stand-in server, for tests of what a client does with answers a server
// should never send. It relays every packet of both directions as it came,
// except the replies it was made to damage:
// - the reply to each get-data request, whose piece it damages as the test
//   asks: turned into NULL, into an empty piece, or into a piece cut at the
//   variable's length that a full length says goes on (so a value never
//   ends, however far it is read), or the server's own last piece of a
//   value filled up to the variable's length with the same full length
//   (pieces that go on anyway pass as they came). After a number of
//   damaged replies it closes every connection, so a client that would ask
//   on and on is bounded;
// - or one row of a prefetched batch: the rows that answer the prefetch
//   item of a message, in the first (or a later) batch that holds at least
//   a given number of rows, at its first, middle or last row. The row loses a value, gains
//   one, has a text value made longer than any column, has a full length
//   put in front of a text value that the value does not carry, becomes a
//   row error record (the rows after it follow as they came), or is where
//   the reply stops (the connection goes with it). One row is damaged, once:
//   whatever a client asks again comes as the server sent it.
// It runs on a thread of its own, the client's signals blocked there, and
// decodes packets and items with the wire peer (wire_peer.h). Sessions must
// not be compressed.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "tests/support/wire_peer.h"

namespace wire {

class DamagingProxy {
public:
    enum class Damage { none, null_piece, empty_piece, cut_piece, lengthened_piece };
    enum class RowDamage { missing_value, extra_value, long_text, lying_length, row_error, stop };
    enum class RowAt { first, middle, last };

    // The code of the row error record a row_error damage puts in place of
    // the row's values.
    static constexpr int32_t kRowErrorCode = -300;
    // The full length a lying_length damage claims.
    static constexpr uint32_t kLyingLength = 70000;

    // Relays to the server on `server_port`; after `limit` damaged replies
    // (0: no limit) every connection is closed.
    DamagingProxy(uint16_t server_port, Damage damage, int limit);
    // Relays to the server on `server_port`, damaging one row of the
    // `nth` (from 1) prefetched batch of at least `batch` rows.
    DamagingProxy(uint16_t server_port, RowDamage damage, RowAt at, size_t batch, int nth = 1);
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
    // The damaged row's first value as the server sent it, read as a
    // number (an integer item, or the digits of a text): -1 before a row
    // was damaged.
    int64_t damaged_row() const { return damaged_row_.load(); }

private:
    void run();

    Listener listener_;
    uint16_t server_port_;
    Damage damage_ = Damage::none;
    int limit_ = 0;
    bool rows_ = false;  // damages a row, not get-data pieces
    RowDamage row_damage_ = RowDamage::missing_value;
    RowAt row_at_ = RowAt::first;
    size_t batch_ = 0;
    int batches_left_ = 0;  // batches of that size still to pass over
    int stop_pipe_[2] = {-1, -1};
    std::atomic<int> requests_{0};
    std::atomic<int> damaged_{0};
    std::atomic<bool> compressed_{false};
    std::atomic<int64_t> damaged_row_{-1};
    std::thread thread_;
};

}  // namespace wire

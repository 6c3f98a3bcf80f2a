// A damaging proxy: a man in the middle on loopback between a client and a
// stand-in server, for tests of what a client does with answers a server
// should never send. It relays every packet of both directions as it came,
// except the replies it was made to damage:
// - the reply to each get-data request, whose piece it damages as the test
//   asks: turned into NULL, into an empty piece, or into a piece cut at the
//   variable's length that a full length says goes on (so a value never
//   ends, however far it is read), or the server's own last piece of a
//   value filled up to the variable's length with the same full length
//   (pieces that go on anyway pass as they came); or a piece of a text or
//   binary value: one that goes on without its full length ("more to
//   come"); the one that ends the value a byte short or a byte long; no
//   piece at all; or the first piece that goes on said to end the value,
//   the reply's value length made to agree, once (every later reply
//   passes); or, a shape a server may choose, every piece cut to its first
//   half with the rest said to come. After a number of damaged replies it
//   closes every connection, so a client that would ask on and on is
//   bounded;
// - or one row of a row list: the rows that answer the prefetch item of a
//   message (a prefetched batch) or its fetch item (an array or rowset),
//   in the first (or a later) list that holds at least a given number of
//   rows, at its first, middle or last row or at a given place. The row
//   loses a value, gains one, has a text value made longer than any column,
//   has a full length put in front of a text value that the value does not
//   carry; a status record stands in place of its values (an error, a row
//   error, a warning, "row not found"; the rows after it follow as they
//   came), or comes after its first value or after all of them; the row
//   comes twice (the list one row longer than asked); or the reply stops
//   in front of the row or after its first value (the connection goes with
//   it). One row is damaged, once: whatever a client asks again comes as
//   the server sent it.
// - or the shape a reply tells of a cursor's result: the list of output
//   descriptions (of a request that asks for them: a prepare, a statement's
//   or a cursor's describe) one column longer or shorter than the server
//   sent it, or as long as a list can be (32,767 columns, the copies of its
//   last); or an open reply's result column count (value 6) made 0. Every
//   such reply is damaged, so that a caller that asks twice is told the
//   same.
// Or it changes nothing but what the protocol leaves to a server: reply
// value 1 (a count of the server's own) of every reply, made 0, raised by
// a million, or the largest value, as another honest server may send it.
// It runs on a thread of its own, the client's signals blocked there, and
// decodes packets and items with the wire peer (wire_peer.h). Sessions must
// not be compressed.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/relay_thread.h"
#include "tests/support/wire_peer.h"

namespace wire {

class DamagingProxy {
public:
    enum class Damage {
        none,
        null_piece,
        empty_piece,
        cut_piece,
        lengthened_piece,
        no_more_to_come,  // a piece that goes on loses its full length
        short_piece,      // the piece that ends the value, one byte short
        long_piece,       // the piece that ends the value, one byte long
        no_piece,         // the reply carries no piece
        claimed_end,      // the first piece that goes on ends the value, value 2 agreeing; once
        // No damage but a shape a server may choose: the piece's first half,
        // its full length saying the rest is to come.
        halved_piece,
    };
    enum class RowDamage {
        missing_value,
        extra_value,
        long_text,
        lying_length,
        row_error,            // an error record in place of the values
        row_gone,             // a row error record (the rows go on) in place of them
        warning,              // a warning record in place of them
        warning_after_first,  // the first value, then a warning record
        error_after_values,   // every value, then an error record
        not_found,            // "row not found" in place of them, the rows going on
        twice,                // the row, then the row again
        stop,                 // the reply stops in front of the row
        cut_mid_row,          // the reply stops after the row's first value
    };
    enum class RowAt { first, middle, last, index };
    // Which row list of a reply: the prefetch's (the last) or the fetch's.
    enum class Part { prefetch, fetch };
    struct RowTarget {
        RowDamage damage = RowDamage::missing_value;
        RowAt at = RowAt::first;
        size_t index = 0;  // RowAt::index: the row's place in the list, from 0
        size_t batch = 1;  // the fewest rows a list damaged holds
        int nth = 1;       // the list of that size damaged, from 1
        Part part = Part::prefetch;
    };

    // What a reply tells of the result's columns.
    enum class ShapeDamage {
        describe_more,      // one description more, a copy of the last
        describe_fewer,     // the last description left out
        describe_far_more,  // copies of the last up to 32,767 descriptions
        open_no_columns,    // the open reply's value 6 says 0
    };
    static constexpr size_t kFarMoreColumns = 32767;

    // The codes of the status records the damages put in a row.
    static constexpr int32_t kRowErrorCode = -300;
    static constexpr int32_t kRowGoneCode = -197;
    static constexpr int32_t kRowWarningCode = 200;
    static constexpr int32_t kCutWarningCode = 101;
    static constexpr int32_t kAfterValuesCode = -299;
    static constexpr int32_t kNotFoundCode = 100;
    // The full length a lying_length damage claims.
    static constexpr uint32_t kLyingLength = 70000;

    // Relays to the server on `server_port`; after `limit` damaged replies
    // (0: no limit) every connection is closed.
    DamagingProxy(uint16_t server_port, Damage damage, int limit);
    // Relays to the server on `server_port`, damaging one row of the
    // `nth` (from 1) prefetched batch of at least `batch` rows.
    DamagingProxy(uint16_t server_port, RowDamage damage, RowAt at, size_t batch, int nth = 1);
    // Relays to the server on `server_port`, damaging the row `target` names.
    DamagingProxy(uint16_t server_port, const RowTarget& target);
    // What value 1 of every reply becomes.
    enum class Count { zero, raised, largest };
    // Relays to the server on `server_port`, changing value 1 of every reply.
    DamagingProxy(uint16_t server_port, Count count);
    // Relays to the server on `server_port`, damaging every reply that
    // tells the result's shape as `shape` says; with a marker, only those
    // about statements whose text holds it.
    DamagingProxy(uint16_t server_port, ShapeDamage shape, const std::string& marker = "");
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
    // Whether the list of the damaged row held fewer rows than its request
    // asked for (a row twice then leaves it no longer than asked).
    bool damaged_list_short() const { return list_short_.load(); }

private:
    void run();
    // The piece of a get-data reply's items (the value in front of the end
    // item at `end`, asked for at `offset`) damaged as one of the damages
    // from no_more_to_come on; false when the piece has nothing to damage.
    bool damage_piece(std::vector<Item>* items, size_t end, uint32_t offset);

    Listener listener_;
    uint16_t server_port_;
    Damage damage_ = Damage::none;
    int limit_ = 0;
    bool claimed_ = false;  // claimed_end has damaged its reply
    bool rows_ = false;  // damages a row, not get-data pieces
    bool counts_ = false;  // changes value 1 of every reply, nothing else
    Count count_ = Count::zero;
    bool shapes_ = false;  // damages the shape replies tell, not rows or pieces
    ShapeDamage shape_ = ShapeDamage::describe_more;
    std::string marker_;
    RowTarget target_;
    int batches_left_ = 0;  // batches of that size still to pass over
    std::atomic<int> requests_{0};
    std::atomic<int> damaged_{0};
    std::atomic<bool> compressed_{false};
    std::atomic<int64_t> damaged_row_{-1};
    std::atomic<bool> list_short_{false};
    RelayThread relay_;
};

}  // namespace wire

// The choices the protocol leaves to a server, made in one place: what
// reply value 1 says (the cumulative count a client adds to its running
// total), how many rows a prefetch reply holds, where a reply is cut into
// packets, and whether a row that another connection changed under a
// keyset-driven cursor goes as a row error. By default the server makes
// fixed choices of its own: value 1 counts its own work (the rows it read
// for the request, passed-over rows included), a prefetch sends every row
// asked for, packets are filled up to the negotiated size, a changed row
// goes with its new values. With ZRV_STANDIN_SEED (a nonzero integer) in
// its environment it draws them instead, from generators seeded per
// connection and per cursor so that a run repeats, and logs the seed and
// what it drew. A client or test that leans on either set of choices
// leans on one server's habits.
#pragma once
#include <cstddef>
#include <cstdint>

struct a_engine_request;

// A small deterministic generator (splitmix64): the same seed, the same run.
class c_engine_draw {
public:
    c_engine_draw() = default;
    explicit c_engine_draw(uint64_t seed) : state_(seed) {}
    uint64_t next();
    // Uniform in [0, n); 0 for n of 0.
    uint64_t below(uint64_t n);

private:
    uint64_t state_ = 0;
};

// Two values as one seed, the same every time.
uint64_t engine_choice_mix(uint64_t a, uint64_t b);

// ZRV_STANDIN_SEED: 0 when it is not set; false for a value that is no
// nonzero decimal integer.
[[nodiscard]] bool engine_choice_seed(uint64_t* seed);

// A connection's choices: its session's number and, when seeded, its own
// generator (value 1, packet sizes).
struct a_engine_choices {
    uint64_t seed = 0;  // 0: the server's fixed choices
    uint32_t session = 0;
    c_engine_draw draw;
    void start(uint64_t server_seed, uint32_t session_id);
    bool seeded() const { return seed != 0; }
};

// Reply value 1 for `work` rows of the server's own work: the work itself,
// or under a seed 0, the work, the `rows` the reply carries (or its other
// count), far more or any value (logged with `op`).
uint32_t engine_count_value(const a_engine_request& r, const char* op, uint64_t work, uint64_t rows = 0);

// A cursor's generator, from the connection's seed and its handle.
c_engine_draw engine_cursor_draw(const a_engine_choices& choices, uint32_t handle);
// The rows a prefetch reply holds of `asked`: all of them, or under a seed
// fewer now and then (none at times), drawn from the cursor's generator.
uint32_t engine_prefetch_rows(const a_engine_choices& choices, c_engine_draw* cursor, uint32_t asked);
// Whether row `row` of a keyset-driven cursor, changed by another
// connection since the open, goes as a row error in place of its new
// values: never unseeded; under a seed the same answer for the row each
// time it is sent.
bool engine_changed_row_fails(const a_engine_choices& choices, uint32_t handle, int64_t row);
// The most payload bytes of the next packet of a reply, at most `room`
// (the negotiated size): `room` unseeded, drawn under a seed.
size_t engine_packet_limit(a_engine_choices* choices, size_t room);

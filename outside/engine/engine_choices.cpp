// The server's free choices (see engine_choices.h).
#include "outside/engine/engine_choices.h"

#include <cstdlib>

#include "outside/engine/engine_handlers.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_options.h"
#include "outside/engine/engine_state.h"

// Derives repeatable numbers from a 64-bit state and uses them to vary what the server puts in its
// replies. With seed 0 the choice functions draw nothing: counts, prefetch sizes and packet room
// come back as given and no changed row fails. Under a seed, reply counts and packet limits
// advance the connection's one generator, so the order of those calls affects every later draw.
// Prefetch sizes advance a cursor's own generator, while the changed-row answer is a plain hash
// and uses up no draw.
uint64_t c_engine_draw::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t c_engine_draw::below(uint64_t n) { return n == 0 ? 0 : next() % n; }

uint64_t engine_choice_mix(uint64_t a, uint64_t b) {
    c_engine_draw d(a ^ (b * 0xD6E8FEB86659FD93ull));
    return d.next();
}

bool engine_choice_seed(uint64_t* seed) {
    *seed = 0;
    const char* text = getenv("ZRV_STANDIN_SEED");
    if (text == nullptr || *text == '\0') return true;
    int64_t value = 0;
    // Zero is refused because a seed of 0 means unseeded. Negative numbers are accepted, so -1
    // becomes the largest uint64_t.
    if (!engine_parse_int(text, INT64_MIN, INT64_MAX, &value) || value == 0) return false;
    *seed = static_cast<uint64_t>(value);
    return true;
}

void a_engine_choices::start(uint64_t server_seed, uint32_t session_id) {
    seed = server_seed;
    session = session_id;
    draw = c_engine_draw(engine_choice_mix(server_seed, session_id));
}

namespace {

uint32_t capped(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }

}  // namespace

uint32_t engine_count_value(const a_engine_request& r, const char* op, uint64_t work, uint64_t rows) {
    const uint32_t own = capped(work);
    a_engine_choices& ch = r.conn->choices;
    // Unseeded counts saturate: work of 2^32 is reported as 4294967295.
    if (!ch.seeded()) return own;
    uint32_t v = own;
    switch (ch.draw.below(5)) {
    case 0: v = 0; break;
    case 1: break;
    case 2: v = capped(rows); break;
    // Far more than any reply's rows.
    case 3: v = own + 100000 + static_cast<uint32_t>(ch.draw.below(900000)); break;
    default: v = static_cast<uint32_t>(ch.draw.next()); break;
    }
    r.log->line(r.who, "choice value1 op=%s work=%u sent=%u", op, own, v);
    return v;
}

c_engine_draw engine_cursor_draw(const a_engine_choices& choices, uint32_t handle) {
    return c_engine_draw(engine_choice_mix(engine_choice_mix(choices.seed, choices.session), handle));
}

uint32_t engine_prefetch_rows(const a_engine_choices& choices, c_engine_draw* cursor, uint32_t asked) {
    if (!choices.seeded() || asked == 0) return asked;
    const uint64_t pick = cursor->below(64);
    // Rarely none at all (the client then stops asking ahead for the
    // cursor); mostly all, often some.
    if (pick == 0) return 0;
    // Picks 25 to 63 give the full count; an asked of 1 has no smaller nonzero count.
    if (pick > 24 || asked == 1) return asked;
    // For asked = 10, below(9) gives 0 to 8, so the reply holds 1 to 9 rows.
    return 1 + static_cast<uint32_t>(cursor->below(asked - 1));
}

bool engine_changed_row_fails(const a_engine_choices& choices, uint32_t handle, int64_t row) {
    if (!choices.seeded()) return false;
    // The shift keeps handle bits apart from row numbers below 2^40.
    const uint64_t h = engine_choice_mix(engine_choice_mix(choices.seed ^ 0x5EEDull, choices.session),
                                         (static_cast<uint64_t>(handle) << 40) ^ static_cast<uint64_t>(row));
    return (h & 1) != 0;
}

size_t engine_packet_limit(a_engine_choices* choices, size_t room) {
    if (!choices->seeded()) return room;
    switch (choices->draw.below(4)) {
    case 0: return room;
    // Packets of one or a few small items.
    case 1: return 2 + choices->draw.below(62);
    default: return 2 + choices->draw.below(room - 1);
    }
}

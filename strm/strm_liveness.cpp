// Liveness and peer checks of session connections, and the session
// manager's timed pass that runs them (see strm_sconn.h and strm_env.h). A
// session whose port watches liveness sends a liveness packet every third of
// the timeout the server answered and is dropped when nothing arrived for a
// whole timeout; a shared-memory session is dropped when the server's
// process is gone.
#include <cmath>

#include "strm/strm_buffer.h"
#include "strm/strm_dump.h"
#include "strm/strm_packet.h"
#include "strm/strm_port.h"
#include "strm/strm_sconn.h"
#include "utils/unix/ut_time.h"

namespace {

uint64_t now_ms() {
    uint64_t now = 0;
    ut_clock_ms(&now);
    return now;
}

}  // namespace

void c_strm_sconn::start_liveness() {
    // The start counts as a receipt, so the timeout runs from here and not from an older value.
    last_recv_ms = now_ms();
    if (dropped) return;
    // A positive timeout sets the interval (30 gives 10 seconds), zero clears it, and a negative
    // one leaves it as it was.
    const int16_t t = liveness_timeout;
    if (t > 0) {
        // A timeout of 1 or 2 seconds still sends once a second.
        liveness_interval = (int16_t)(t / 3 > 0 ? t / 3 : 1);
        if (mgr != nullptr) mgr->register_liveness(t, last_recv_ms);
        if (port != nullptr && port->uses_liveness()) session_flags |= STRM_SF_LIVENESS_ACTIVE;
    } else if (t == 0) {
        liveness_interval = 0;
    }
    session_flags |= STRM_SF_LIVENESS_STARTED;
    if (mgr != nullptr) {
        // Set before the signal, so that whoever the notifier wakes finds the flag already there.
        mgr->flags |= STRM_MGR_TIMER_WAKE;
        if (mgr->env_notifier != nullptr) mgr->env_notifier->signal();
    }
}

// Returns the time in milliseconds when this session next wants a look, or STRM_NO_DEADLINE.
// *worked is set on a send but never cleared here, so the caller must zero it first.
uint64_t c_strm_sconn::check_timers(uint64_t now, int* worked) {
    if (dropped || ended) return STRM_NO_DEADLINE;
    if (link_type() == STRM_LINK_SHARED_MEMORY) {
        // Shared memory uses no liveness packets; the peer's process is looked at again after 5
        // seconds. A session without a physical connection is not treated as dead.
        if (pconn == nullptr || pconn->is_peer_alive()) return now + 5000;
        dump_text("Dropping shmem connection since other side's process is gone");
        StrmLogMessage2(env_msg_sink, CS_MSG_PEER_PROCESS_ENDED);
        in_flags |= STRM_IN_DROP_TOLD;
        drop(1);
        return STRM_NO_DEADLINE;
    }
    const int16_t t = liveness_timeout;
    if (!(session_flags & STRM_SF_LIVENESS_STARTED) || port == nullptr || !port->uses_liveness() || t <= 0)
        return STRM_NO_DEADLINE;
    // The comparison is strict: with a timeout of 30 and the last receipt at 100000, the session
    // survives a check at 130000 and is dropped at 130001.
    if (last_recv_ms + (uint64_t)t * 1000 < now) {
        StrmLogMessage(env_msg_sink, CS_MSG_LIVENESS_TIMEOUT, t);
        in_flags |= STRM_IN_DROP_TOLD;
        dump_text("Dropping connecting due to liveness timeout");
        drop(0);
        return STRM_NO_DEADLINE;
    }
    const uint64_t interval = liveness_interval > 0 ? (uint64_t)liveness_interval * 1000 : 1000;
    if (last_send_ms + interval <= now) {
        send_liveness(now);
        *worked = 1;
    }
    // With an interval of 10 seconds, a last send at 50000 and now at 55000, nothing is sent and
    // the next look is due at 60000. The port can only bring that forward; a negative port timeout
    // is ignored.
    uint64_t next = last_send_ms + interval;
    const int64_t port_next = port->next_timeout();
    if (port_next >= 0 && (uint64_t)port_next < next) next = (uint64_t)port_next;
    return next;
}

void c_strm_sconn::send_liveness(uint64_t now) {
    // Noted before the buffer is fetched, so a failed attempt also waits a full interval instead
    // of being repeated on the next pass.
    last_send_ms = now;
    c_strm_buffer* b = get_buffer();
    if (b == nullptr) {
        dump_text("send_liveness get_buffer failed");
        return;
    }
    uint8_t* header = strm_packet(b);
    strm_header_init(header, STRM_PKT_LIVENESS, 0);
    strm_set_header_length(header, STRM_PKT_SHORT_HEADER);
    strm_set_block_length(b, STRM_PKT_SHORT_HEADER);
    int r = put(b, 1);
    if (r != 0) {
        // A failed put leaves the buffer with this function, which must release it. After a
        // successful put it is not touched again.
        release(b);
        dump_printf("liveness put failed (rc=%d)", r);
    }
}

void a_strm_session_mgr::register_liveness(int16_t timeout, uint64_t now) {
    if (timeout <= 0) return;
    if (timeout < min_liveness) min_liveness = timeout;
    // A timeout of 30 registered at 100000 is due at 110000. For 1 or 2 seconds the integer third
    // is 0, so the deadline becomes now.
    const uint64_t due = now + (uint64_t)(timeout / 3) * 1000;
    if (due < deadline) deadline = due;
}

void a_strm_session_mgr::timer_pass(uint64_t now) {
    // A pass is skipped only when one has run before, a known deadline lies ahead and the last
    // pass is under a second old.
    if (passed && deadline != STRM_NO_DEADLINE && deadline > now && now - last_pass < 1000) return;

    const size_t n = active_count;
    const int m = min_liveness > 0 ? min_liveness : STRM_NO_LIVENESS;
    // The slice divides by a third of the smallest timeout, which is 0 for
    // timeouts of 1 or 2 seconds: a third of at least one second.
    const int p = m / 3 > 0 ? m / 3 : 1;
    double f = 5.0;
    double budget = 10;
    if (n > 0) {
        // f is the pause in seconds between passes and budget the number of sends one pass may
        // make. With 1000 sessions and a smallest timeout of 30, p is 10, f is raised from 0.5 to
        // 2.0 and the budget is 10000 / 40 = 250. Five such passes fit into p seconds and allow
        // 1250 sends, enough for every session.
        f = 50.0 * p / (double)n;
        if (f < 2.0) f = 2.0;
        if (f > 5.0) f = 5.0;
        budget = std::trunc(f * 5 * (double)n) / (4.0 * p);
        if (budget < 10) budget = 10;
    }

    // Rebuilt from the answers of the sessions visited below.
    deadline = STRM_NO_DEADLINE;
    const uint64_t began = now_ms();
    size_t counted = 0;
    bool overrun = false;
    bool stopped = false;
    // Resumes where a pass that ran out of budget or time stopped, so sessions late in the list
    // get their turn.
    c_utils_link* at = cursor != nullptr ? static_cast<c_utils_link*>(cursor) : active.next;
    while (at != &active) {
        auto* s = static_cast<c_strm_sconn*>(at);
        int worked = 0;
        const uint64_t d = s->check_timers(now, &worked);
        if (d < deadline) deadline = d;
        if (worked) {
            ++counted;
            // Reading the clock only at every tenth send keeps the check cheap.
            if (counted % 10 == 0 && now_ms() - began > 1000) {
                // Shortens the pause to the share of the budget done, less the second already
                // spent: f 5, 50 sends and a budget of 62.5 give 4 - 1 = 3 seconds.
                f = f * (double)counted / budget - 1.0;
                if (f < 0.2) f = 0.2;
                overrun = true;
                ++overruns;
                // overruns counts passes in a row, since a pass in time resets it. The console is
                // told at the fifth, and the flag prevents a repeat.
                if (overruns > 4 && !(flags & STRM_MGR_OVERRUN_TOLD)) {
                    StrmConsoleMessage(CS_MSG_TIMERS_BEHIND);
                    StrmConsoleMessage(CS_MSG_TIMERS_LATE);
                    flags |= STRM_MGR_OVERRUN_TOLD;
                }
            }
        }
        // Read after check_timers, so a drop() made in there must leave the session and its links
        // in place.
        at = at->next;
        if ((double)counted >= budget || overrun) {
            // Replaces the deadline collected so far, because the sessions from the cursor on have
            // not been asked yet.
            deadline = now + (uint64_t)(f * 1000);
            cursor = at != &active ? static_cast<c_strm_sconn*>(at) : nullptr;
            stopped = true;
            break;
        }
    }
    if (!stopped) {
        cursor = nullptr;
        // After a full round the next pass is at least f seconds away: with f at 5, a deadline 1
        // second ahead moves to 5. No deadline at all stays that way.
        const uint64_t earliest = now + (uint64_t)(f * 1000);
        if (deadline != STRM_NO_DEADLINE && deadline < earliest) deadline = earliest;
    }
    if (!overrun) overruns = 0;
    last_pass = now;
    passed = 1;
}

// The session test equipment; see session_wire.h.
#include "tests/strm/session_wire.h"

#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

#include "strm/strm_pres.h"
#include "utils/ut_alloc.h"

namespace wire {

// ---- Callbacks ------------------------------------------------------------------------------------

namespace {

// Puts a session and an independent wire peer on the two ends of a socket pair, reads values back
// through the presentation calls, and gathers logged text for the test to search. The callbacks
// are plain functions that find their list through this one global pointer, which ScopedCallbacks
// sets on construction and clears on destruction, so a test keeps one ScopedCallbacks alive at a
// time.
LogLines* g_lines = nullptr;

int log_line(strm_log_context*, const char* text) {
    if (g_lines != nullptr) g_lines->lines.emplace_back(text);
    return 1;
}
int is_logging(strm_log_context*) { return g_lines != nullptr && g_lines->logging; }
void console(void*, const char* text) {
    if (g_lines != nullptr) g_lines->lines.emplace_back(text);
}
void* alloc_fn(size_t n) { return ut_alloc(n); }
void free_fn(void* p) { ut_free(p); }
void* realloc_fn(void* p, size_t n) { return ut_realloc(p, n); }

}  // namespace

ScopedCallbacks::ScopedCallbacks(bool plain_messages) {
    g_lines = &log;
    a_strm_callbacks table{alloc_fn, free_fn, realloc_fn, log_line, log_line, is_logging, console, nullptr};
    if (StrmSetCallbacks(&table) != 0) throw std::logic_error("callbacks");
    // Ids and arguments, whatever the message texts say.
    if (plain_messages) strm_set_message_formatter(strm_format_message_plain);
}

ScopedCallbacks::~ScopedCallbacks() {
    // The callbacks are unhooked before the pointer is cleared, and the log member outlives this
    // body, so a line written during the teardown still has a place to go.
    strm_set_message_formatter(nullptr);
    strm_clear_callbacks();
    g_lines = nullptr;
}

bool ScopedCallbacks::saw(const std::string& prefix) const {
    for (const auto& l : log.lines)
        if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// ---- Reading ------------------------------------------------------------------------------------------

int read_value(c_strm_sconn* s, uint8_t* tag, Bytes* out, size_t piece, bool* is_long) {
    size_t length = 0;
    const uint8_t* data = nullptr;
    int r = SQLPresGetItem(s, tag, &length, &data);
    if (r != SQLPRES_OK) return r;
    out->clear();
    if (is_long != nullptr) *is_long = length == PRES_MARKER_LENGTH;
    if (length != PRES_MARKER_LENGTH) {
        // A zero length leaves out empty from the clear above, and data is then not looked at.
        if (length > 0) out->assign(data, data + length);
        return r;
    }
    uint32_t total = 0;
    r = SQLPresReceiveBegin(s, &total);
    if (r != SQLPRES_OK) return r;
    out->resize(total);
    size_t got = 0;
    while (got < total) {
        // With a total of 200 and the default piece of 97, the requests are for 97, 97 and 6
        // bytes.
        size_t n = SQLPresReceivePiece(s, out->data() + got, std::min(piece, (size_t)total - got));
        // No progress ends the loop, which would otherwise spin forever; the shortfall is judged
        // after the end call.
        if (n == 0) break;
        got += n;
    }
    r = SQLPresReceiveEnd(s);
    // A failure from the end call is returned as it is. On a short value out keeps its full size,
    // with zeros after the bytes that came.
    if (r == SQLPRES_OK && got != total) return SQLPRES_ERROR;
    return r;
}

// ---- Rig ------------------------------------------------------------------------------------------

Rig::Rig(uint16_t buffer_size) : pool(buffer_size) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
    conn = new PairConn(sv[0]);
    peer = std::make_unique<Session>(Fd(sv[1]));
    notifier = new TestNotifier();
    notifier->conn = conn;
    session = new c_strm_sconn(&mgr, conn, &port, &pool, "srv", notifier, nullptr);
    session->linkBefore(&mgr.active);
    // The session is built directly here, so the manager's list and its count are kept in step by
    // hand.
    ++mgr.active_count;
    conn->set_owner(session);
    if (!SQLPresAttachState(session)) throw std::runtime_error("pres state");
}

Rig::~Rig() {
    // Runs before the members are destroyed, because the session holds pointers to the manager,
    // port and pool.
    strm_double::end_session(session);
}

void Rig::start_compression(uint16_t threshold) {
    if (!session->start_compression(threshold)) throw std::runtime_error("compression");
    peer->start_compression(threshold);
}

}  // namespace wire

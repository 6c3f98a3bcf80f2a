// A scripted server for the request-layer fuzz targets: a client connection
// object over a session whose physical connection sends nowhere and answers
// each message the client sends with the next piece of fuzz bytes, as a
// server's wire stream. Nothing else ever arrives: a wait for more gives up
// at once, as a server that stopped answering does at the end of liveness.
// The client environment is a bare one (no language files in the fuzz
// build), so messages format to nothing. Header only, like session_fuzz.h.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_debug_log.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_prefetch.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_row_cache.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_values.h"
#include "strm/strm_buffer.h"
#include "strm/strm_env.h"
#include "strm/strm_packet.h"
#include "strm/strm_pres.h"
#include "strm/strm_sconn.h"
#include "tests/support/strm_double.h"

namespace fuzz_cmdseq {

[[noreturn]] inline void fail() { abort(); }

// Answers the n-th message (the end-flagged packet) with the n-th piece.
class ScriptConn : public strm_double::MemConn {
public:
    std::vector<std::vector<uint8_t>> answers;
    size_t next = 0;
    uint8_t send(c_strm_buffer* buffer) override {
        const uint8_t* header = strm_packet(buffer);
        const bool ends = (header[1] & STRM_PF_END) != 0 || header[0] == STRM_PKT_CANCEL;
        if (ends && next < answers.size()) {
            const std::vector<uint8_t>& a = answers[next++];
            if (!a.empty()) feed(a.data(), a.size());
        }
        return STRM_DONE;
    }
};

// The bytes of a run of items as data packets of at most `room` payload
// bytes (the last flagged as the end of the message); items may straddle.
inline std::vector<uint8_t> packets_of(const uint8_t* items, size_t n, size_t room) {
    std::vector<uint8_t> wire;
    if (room == 0 || room > 1456) room = 1456;
    size_t at = 0;
    do {
        const size_t k = n - at < room ? n - at : room;
        const size_t length = k + 4;
        wire.push_back(STRM_PKT_DATA);
        wire.push_back(at + k >= n ? STRM_PF_END : 0);
        wire.push_back((uint8_t)(length >> 8));
        wire.push_back((uint8_t)length);
        wire.insert(wire.end(), items + at, items + at + k);
        at += k;
    } while (at < n);
    return wire;
}

// A bare environment, a session and a connection over it; the target holds
// a reference of its own so the object's count can be checked after a loss.
struct Client {
    a_cmdseq_env env;
    c_strm_buffer_pool pool{1460};
    // As an environment's: the manager's teardown frees the presentation
    // state of the session it ends.
    c_strm_ind_accept acceptor{nullptr};
    a_strm_session_mgr mgr;
    strm_double::NullPort port;
    ScriptConn* conn_io;
    c_strm_sconn* session;
    a_cmdseq_conn* conn = nullptr;
    a_cmdseq_status status{};

    Client() {
        conn_io = new ScriptConn();
        mgr.acceptor = &acceptor;
        session = new c_strm_sconn(&mgr, conn_io, &port, &pool, "fuzz", new strm_double::Notifier(), nullptr);
        session->linkBefore(&mgr.active);
        ++mgr.active_count;
        conn_io->set_owner(session);
        (void)SQLPresAttachState(session);
        i_cs_StatusInit(&env, &status, nullptr);
    }
    // The connection object over the session, with the target's reference.
    void make_connection() {
        conn = i_cs_NewConnection(session, &env, 0);
        if (conn == nullptr) fail();
        conn->add_ref();
    }
    bool connected() const { return conn != nullptr && (conn->flags & CS_CONN_CONNECTED); }
    // Whatever happened, the object holds the target's reference and, while
    // connected, its own: never fewer (a second release) and never more.
    void check_count() const {
        if (conn == nullptr) return;
        if (conn->count != 1 + (connected() ? 1 : 0)) fail();
    }
    ~Client() {
        i_cs_StatusFreeParms(&status);
        if (conn != nullptr) {
            if (connected()) i_cs_ReleaseCursors(conn);
            conn->release();
        }
        mgr.teardown();
    }
};

// Two receiving variables (a 12-byte text and an integer), each buffer
// followed by guard bytes that show a write past its end.
struct Receivers {
    static constexpr uint8_t kFill = 0xA5;
    static constexpr size_t kGuard = 16;
    a_cmdseq_bind_set set{};
    uint8_t text[12 + kGuard];
    uint8_t number[4 + kGuard];
    int32_t indicators[2] = {};
    uint32_t lengths[2] = {};
    Receivers() {
        memset(text, kFill, sizeof text);
        memset(number, kFill, sizeof number);
        i_cs_BindSetInit(&set);
        if (i_cs_BindSetAlloc(&set, 2, 1) != CS_BIND_OK) fail();
        a_cmdseq_bind_entry* e = set.first;
        e->type = CS_HOST_STRING;
        e->qualifier = 1;
        e->length = 12;
        e->row(0)->data = text;
        e->row(0)->indicator = &indicators[0];
        e->row(0)->length = &lengths[0];
        e = e->next;
        e->type = CS_HOST_INT;
        e->length = 4;
        e->row(0)->data = number;
        e->row(0)->indicator = &indicators[1];
        e->row(0)->length = &lengths[1];
    }
    ~Receivers() { i_cs_BindSetClear(&set); }
    Receivers(const Receivers&) = delete;
    Receivers& operator=(const Receivers&) = delete;
    void check() const {
        for (size_t i = 12; i < sizeof text; ++i)
            if (text[i] != kFill) fail();
        for (size_t i = 4; i < sizeof number; ++i)
            if (number[i] != kFill) fail();
    }
};

// A request status and what the block holds must agree.
// No cached text or binary value of the row is longer than its column asked
// for, or said to be cut short of that length: bytes the server never sent
// would be handed on as the value's.
inline void check_cached_lengths(const a_cmdseq_cursor& cursor, const a_cmdseq_cached_row& row) {
    const a_cmdseq_row_cache* cache = cursor.row_cache;
    const uint32_t columns = cursor.columns != nullptr ? cursor.columns_in_use : 0;
    for (uint32_t k = 0; k < columns; ++k) {
        const a_cmdseq_column& column = cursor.columns[k];
        if (column.prefetch_index < 0 || column.prefetch_index >= cache->columns) continue;
        const a_cmdseq_cached_value& v = row.values()[column.prefetch_index];
        const uint32_t asked = i_cs_DescribedLength(column.type, column.prefetch_length);
        if (!(v.flags & CS_CACHED_SEPARATE) || !i_cs_IsVariableType(column.type) || asked == 0) continue;
        if (v.separate.stored > asked || (v.separate.full > v.separate.stored && v.separate.stored < asked)) fail();
    }
}

inline void check_result(int result, const a_cmdseq_status& status) {
    switch (result) {
        case CS_REQ_OK: break;
        case CS_REQ_ERROR: if (status.code >= 0) fail(); break;
        case CS_REQ_WARNING: if (status.code <= 0) fail(); break;
        case CS_REQ_PROTOCOL:
        case CS_REQ_LOST:
        case CS_REQ_NO_MEMORY:
        case CS_REQ_INTERRUPTED:
        case CS_REQ_ENDED: break;
        default: fail();
    }
    // A kept message text and every parameter end inside their blocks.
    if (status.message_text != nullptr && strlen(status.message_text) > CS_MESSAGE_TEXT_MAX) fail();
    for (const a_cmdseq_status_parm* p = status.parms; p != nullptr; p = p->next) (void)strlen(p->text());
}

}  // namespace fuzz_cmdseq

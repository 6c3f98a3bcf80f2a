// An in-memory session connection for the fuzz targets: fuzz bytes arrive
// as the wire stream of a physical connection that sends nowhere, and the
// reader takes items the way the request layer does until the session has
// nothing more to give.
#pragma once
#include <cstdint>
#include <cstring>

#include "strm/strm_buffer.h"
#include "strm/strm_env.h"
#include "strm/strm_packet.h"
#include "strm/strm_port.h"
#include "strm/strm_pres.h"
#include "strm/strm_sconn.h"
#include "tests/support/strm_double.h"

namespace fuzz_session {

inline int take_callback(void*, uintptr_t, uint8_t kind, uint32_t, uint16_t length, const uint8_t* data,
                         strm_log_context*) {
    // Touch every byte handed over, so a bad length shows.
    volatile uint8_t sum = 0;
    for (uint16_t i = 0; i < length; ++i) sum = (uint8_t)(sum + data[i]);
    return kind == 0xEE ? 3 : 0;
}

struct Session {
    c_strm_buffer_pool pool;
    a_strm_session_mgr mgr;
    strm_double::NullPort port;
    strm_double::MemConn* conn;
    c_strm_sconn* s;

    // Nothing more will arrive: the notifier has no connection to wait on,
    // so every wait gives up.
    explicit Session(uint16_t buffer_size) : pool(buffer_size) {
        conn = new strm_double::MemConn();
        s = new c_strm_sconn(&mgr, conn, &port, &pool, "fuzz", new strm_double::Notifier(), nullptr);
        conn->set_owner(s);
        mgr.callback_handler = take_callback;
        (void)SQLPresAttachState(s);
    }
    ~Session() { strm_double::end_session(s); }

    // Cuts the bytes into packets by their header's length, as a stream
    // transport does; stops at a length no buffer can hold.
    void feed(const uint8_t* data, size_t size) { conn->feed(data, size); }

    // Reads items until the session has nothing more, long items in pieces
    // of the given size.
    void drain(size_t piece, int resync_every) {
        uint8_t buffer[300];
        if (piece == 0 || piece > sizeof buffer) piece = sizeof buffer;
        for (int n = 0; n < 100000; ++n) {
            if (resync_every > 0 && n % resync_every == resync_every - 1) {
                if (SQLPresReSync(s, n & 1) != SQLPRES_OK) return;
                continue;
            }
            uint8_t tag = 0;
            size_t length = 0;
            const uint8_t* data = nullptr;
            int r = SQLPresGetItem(s, &tag, &length, &data);
            if (r == SQLPRES_ERROR) continue;  // malformed: the rest of that packet is dropped
            if (r != SQLPRES_OK) return;
            volatile uint8_t sum = 0;
            if (data != nullptr)
                for (size_t i = 0; i < length; ++i) sum = (uint8_t)(sum + data[i]);
            if (length != PRES_MARKER_LENGTH) continue;
            uint32_t total = 0;
            if (SQLPresReceiveBegin(s, &total) != SQLPRES_OK) continue;
            while (SQLPresReceivePiece(s, buffer, piece) > 0) {
            }
            (void)SQLPresReceiveEnd(s);
        }
    }
};

}  // namespace fuzz_session

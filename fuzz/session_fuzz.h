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

namespace fuzz_session {

class MemConn : public c_strm_pconn {
public:
    uint8_t poll_receive() override { return STRM_DONE; }
    uint8_t send(c_strm_buffer*) override { return STRM_DONE; }
    uint8_t flush(c_strm_buffer*) override { return STRM_FAILED; }
    void close() override { state |= STRM_PCONN_CLOSED; }
};

class MemPort : public c_strm_port {
public:
    MemPort() : c_strm_port(nullptr, nullptr) {}
    uint8_t start(c_strm_buff_frlist*, strm_log_context*) override { return STRM_DONE; }
    uint32_t header_offset() override { return 0; }
    int is_local() override { return 1; }
    uint8_t link_type() override { return STRM_LINK_TCPIP; }
    void shutdown() override {}
    uint8_t connect(const char*, c_strm_pconn** p, const char*, char*, size_t, c_strm_conn_notifier** n, char*,
                    size_t, strm_log_context*) override {
        *p = nullptr;
        *n = nullptr;
        return STRM_NOT_FOUND;
    }
    uint8_t next_indication(c_strm_pconn** p) override {
        *p = nullptr;
        return STRM_NOTHING;
    }
};

// Nothing more will arrive: every wait gives up.
class MemNotifier : public c_strm_conn_notifier, public c_utils_base {
public:
    using c_utils_base::operator new;
    using c_utils_base::operator delete;
    bool wait(uint32_t) override { return false; }
    void wake() override {}
    void event(uint8_t) override {}
    void set_connection(c_strm_sconn*) override {}
};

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
    MemPort port;
    MemConn* conn;
    c_strm_sconn* s;

    explicit Session(uint16_t buffer_size) : pool(buffer_size) {
        conn = new MemConn();
        s = new c_strm_sconn(&mgr, conn, &port, &pool, "fuzz", new MemNotifier(), nullptr);
        conn->set_owner(s);
        mgr.callback_handler = take_callback;
        (void)SQLPresAttachState(s);
    }
    ~Session() { delete s; }

    // Cuts the bytes into packets by their header's length, as a stream
    // transport does; stops at a length no buffer can hold.
    void feed(const uint8_t* data, size_t size) {
        size_t at = 0;
        while (size - at >= 4 && conn->owner != nullptr) {
            size_t length = (size_t)data[at + 2] << 8 | data[at + 3];
            if (length < 4 || length > size - at) return;
            c_strm_buffer* b = s->frlist->get_buffer(STRM_BUFFER_PRIVATE);
            if (b == nullptr) return;
            b->unlink();
            if (length > strm_packet_room(b) || length + STRM_BUFFER_RECORD_HEADER > b->capacity) {
                s->frlist->release_buffer(b);
                return;
            }
            strm_block_reset(b, 0);
            memcpy(strm_packet(b), data + at, length);
            strm_set_block_length(b, (uint16_t)length);
            if (s->packet_arrived(b) == 0) conn->clear_owner();
            at += length;
        }
    }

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

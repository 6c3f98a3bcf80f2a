// The session connection's life, output, input, cancel and events; its
// compression lives in strm_compress.cpp and its liveness in
// strm_liveness.cpp (see strm_sconn.h).
#include "strm/strm_sconn.h"

#include <cstdarg>
#include <cstring>

#include "strm/strm_buffer.h"
#include "strm/strm_compress.h"
#include "strm/strm_dump.h"
#include "strm/strm_packet.h"
#include "strm/strm_port.h"
#include "utils/ut_alloc.h"
#include "utils/ut_reader.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_time.h"

namespace {

strm_tls_setup_fn g_tls_setup = nullptr;

uint64_t now_ms() {
    uint64_t now = 0;
    ut_clock_ms(&now);
    return now;
}

char* copy_text(const char* text) {
    if (text == nullptr) return nullptr;
    return static_cast<char*>(ut_memdup(text, strlen(text) + 1));
}

// Event of each state (take_event).
uint8_t event_of_state(uint32_t state) {
    switch (state) {
    case STRM_STATE_NORMAL: return STRM_EVENT_NONE;
    case STRM_STATE_REFUSED: return STRM_EVENT_REFUSED;
    case STRM_STATE_9: return STRM_EVENT_5;
    case STRM_STATE_FAILED: return STRM_EVENT_FAILED;
    case STRM_STATE_CONNECTED: return STRM_EVENT_CONNECTED;
    case STRM_STATE_ROOM: return STRM_EVENT_ROOM;
    case STRM_STATE_SERVER_TEXT: return STRM_EVENT_SERVER_TEXT;
    case STRM_STATE_DROPPED: return STRM_EVENT_DROPPED;
    default: return STRM_EVENT_OTHER;
    }
}

uint8_t packet_flags(c_strm_buffer* b) { return strm_packet(b)[1]; }

}  // namespace

void strm_set_tls_setup(strm_tls_setup_fn setup) { g_tls_setup = setup; }

c_strm_sconn_proxy::~c_strm_sconn_proxy() {
    if (session != nullptr && session->proxy == this) session->proxy = nullptr;
    unlink();
}

// ---- Life ---------------------------------------------------------------------------------

c_strm_sconn::c_strm_sconn(a_strm_session_mgr* manager, c_strm_pconn* physical, c_strm_port* through,
                           c_strm_buffer_pool* buffer_pool, const char* name, c_strm_conn_notifier* conn_notifier,
                           strm_log_context* log_context)
    : mgr(manager), pconn(physical), port(through), pool(buffer_pool), notifier(conn_notifier) {
    buffer_size = pool->default_size;
    frlist = new c_strm_buff_frlist(pool->default_list);
    if (pconn != nullptr) pconn->free_list = frlist;
    last_recv_ms = last_send_ms = now_ms();
    server_name = copy_text(name);
    env_msg_sink = log_context;
    if (env_msg_sink != nullptr) env_msg_sink->addRef();
    if (mgr != nullptr && (mgr->flags & STRM_MGR_PARMS_SET)) liveness_timeout = mgr->parms.liveness_timeout;
    if (notifier != nullptr) notifier->set_connection(this);
}

c_strm_sconn::~c_strm_sconn() {
    ut_free(server_text);
    delete proxy;
    if (pconn != nullptr) pconn->clear_owner();
    // Give a send still in progress a moment to leave.
    if (sending && pconn != nullptr && !pconn->is_closed()) ut_sleep_ms(50);
    if (mgr != nullptr && mgr->cursor == this) mgr->cursor = nullptr;
    unlink();
    auto drop_buffer = [this](c_strm_buffer* b) {
        if (b == nullptr) return;
        b->unlink();
        b->set_held(false);
        release(b);
    };
    while (in_queue.next != &in_queue) drop_buffer(static_cast<c_strm_buffer*>(in_queue.next));
    drop_buffer(in_packet);
    drop_buffer(out_packet);
    drop_buffer(spare);
    in_packet = out_packet = spare = nullptr;
    if (compress != nullptr) {
        drop_buffer(compress->pending_packet);
        compress->pending_packet = nullptr;
    }
    // The physical connection's destructor ends its TLS channel.
    delete pconn;
    pconn = nullptr;
    ut_free(session_name);
    ut_free(server_name);
    c_strm_conn_notifier::release(notifier);
    notifier = nullptr;
    delete dump;
    dump = nullptr;
    end_compression();
    if (env_msg_sink != nullptr) env_msg_sink->release();
    delete frlist;
}

int c_strm_sconn::attach() {
    if (pconn != nullptr) pconn->set_owner(this);
    if (mgr != nullptr) {
        if (link_type() == STRM_LINK_SHARED_MEMORY) mgr->flags |= STRM_MGR_TIMER_WAKE;
        if (proxy == nullptr) {
            proxy = new c_strm_sconn_proxy(this);
            proxy->linkBefore(&mgr->announce);
        }
        if (mgr->env_notifier != nullptr) mgr->env_notifier->signal();
    }
    return 1;
}

// ---- Helpers ---------------------------------------------------------------------------------

uint8_t c_strm_sconn::link_type() const { return port != nullptr ? const_cast<c_strm_port*>(port)->link_type() : 0; }

uint8_t c_strm_sconn::buffer_kind() const {
    return link_type() == STRM_LINK_SHARED_MEMORY ? STRM_BUFFER_SHARED : STRM_BUFFER_PRIVATE;
}

c_strm_buffer* c_strm_sconn::get_buffer() {
    c_strm_buffer* b = frlist->get_buffer(buffer_kind());
    if (b == nullptr) return nullptr;
    b->unlink();
    strm_block_reset(b, port != nullptr ? (uint16_t)port->header_offset() : 0);
    return b;
}

void c_strm_sconn::release(c_strm_buffer* buffer) {
    if (buffer == nullptr) return;
    buffer->unlink();
    frlist->release_buffer(buffer);
}

void c_strm_sconn::dump_text(const char* text) {
    if (dump != nullptr) dump->text(text);
}

void c_strm_sconn::dump_printf(const char* format, ...) {
    if (dump == nullptr) return;
    char text[256];
    va_list args;
    va_start(args, format);
    ut_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    dump->text(text);
}

void c_strm_sconn::report_error(const char* step, int32_t code) {
    if (strm_is_logging(env_msg_sink) && !(session_flags & STRM_SF_DISCONNECTING))
        StrmLogMessage(env_msg_sink, CS_MSG_COMM_ERROR, step, code);
    dump_printf("function %s code %d", step, (int)code);
}

// ---- Output ------------------------------------------------------------------------------------

int c_strm_sconn::reserve(uint8_t length_byte, uint8_t** position, uint8_t type, int scramble) {
    if (state != STRM_STATE_NORMAL) return STRM_S_FAILED;
    const size_t need = (size_t)length_byte + 1;
    // The last byte of a packet is never used.
    auto fits = [&] { return out_packet != nullptr && (size_t)(out_end - out_write) > need; };
    if (!fits() || (out_flags & STRM_OUT_FINISHED)) {
        int r = new_packet(type, scramble);
        if (r != 0) return r;
        // A packet too small for the item even when empty cannot take it.
        if (!fits()) return STRM_S_REFUSED;
    }
    *out_write = length_byte;
    *position = out_write + 1;
    out_write += length_byte > 251 ? 2 : need;
    return STRM_S_OK;
}

int c_strm_sconn::new_packet(uint8_t type, int scramble) {
    if (out_packet != nullptr) {
        // Full, and more of the message comes now (a flush is not that).
        if (pconn != nullptr) pconn->more_follows = 1;
        int r = finish_packet(0, 0);
        if (pconn != nullptr) pconn->more_follows = 0;
        if (r != 0) return r;
    }
    c_strm_buffer* b = nullptr;
    if (spare != nullptr) {
        if (spare->held() || (session_flags & STRM_SF_RENEW_SPARE))
            release(spare);
        else
            b = spare;
        spare = nullptr;
    }
    session_flags &= (uint8_t)~STRM_SF_RENEW_SPARE;
    if (b == nullptr) b = get_buffer();
    if (b == nullptr) return STRM_S_REFUSED;
    strm_block_reset(b, port != nullptr ? (uint16_t)port->header_offset() : 0);
    size_t limit = strm_packet_room(b);
    if (limit > max_packet) limit = max_packet;
    const size_t h = strm_packet_header_length(type);
    if (limit <= h) {
        release(b);
        return STRM_S_REFUSED;
    }
    uint8_t* header = strm_packet(b);
    const bool scrambled = scramble == 1 || encryption.enc_kind == STRM_ENC_SIMPLE;
    strm_header_init(header, type, scrambled ? STRM_PF_SCRAMBLED : 0);
    out_packet = b;
    out_write = header + h;
    out_end = header + limit;
    out_flags &= ~STRM_OUT_FINISHED;
    session_flags &= (uint8_t)~STRM_SF_SCRAMBLED;
    return STRM_S_OK;
}

void c_strm_sconn::discard_output() {
    // Kept as the spare where it can be: output dropped under a cancel from
    // another thread then takes nothing from the free list beside it.
    if (out_packet != nullptr) recycle(out_packet);
    out_packet = nullptr;
    out_write = out_end = nullptr;
    out_flags &= ~STRM_OUT_FINISHED;
    session_flags &= (uint8_t)~STRM_SF_SCRAMBLED;
}

// Hands the current output packet to put; 5 keeps it current.
int c_strm_sconn::send_current() {
    if (out_flags & STRM_OUT_ATTN) {
        // Output is dropped while a cancel is pending.
        discard_output();
        return STRM_S_OK;
    }
    if ((out_flags & (STRM_OUT_REFUSED | STRM_OUT_ROOM)) == (STRM_OUT_REFUSED | STRM_OUT_ROOM))
        out_flags &= ~(STRM_OUT_REFUSED | STRM_OUT_ROOM);
    int r = put(out_packet, 1);
    if (r == STRM_PUT_NO_ROOM) {
        out_flags |= STRM_OUT_REFUSED | STRM_OUT_FINISHED;
        return STRM_S_NO_ROOM;
    }
    if (r == 0) {
        if (session_flags & STRM_SF_LIVENESS_ACTIVE) last_send_ms = now_ms();
        out_packet = nullptr;  // it belongs to the transport or is the spare now
        out_write = out_end = nullptr;
        return STRM_S_OK;
    }
    discard_output();
    return STRM_S_REFUSED;
}

int c_strm_sconn::finish_packet(int end, uint8_t flag_bits) {
    if (out_packet == nullptr) return STRM_S_OK;
    bool two = false;
    if (!(out_flags & STRM_OUT_FINISHED)) {
        uint8_t* header = strm_packet(out_packet);
        const uint16_t length = (uint16_t)(out_write - header);
        strm_set_block_length(out_packet, length);
        strm_set_header_length(header, length);
        header[1] |= flag_bits;
        (void)end;
        if (session_flags & STRM_SF_COMPRESS) {
            if (compress->pending_packet != nullptr) {
                two = true;
            } else if (header[0] == STRM_PKT_DATA && !(header[1] & STRM_PF_COMPRESSED) &&
                       !(session_flags & STRM_SF_SCRAMBLED) && compress->valid == 1 &&
                       (compress->pending > 0 || length >= compress->threshold)) {
                int c = compress_packet();
                if (c == 0 || c == -1) {
                    // 0: the data waits in the pending compressed output.
                    discard_output();
                    compress->valid = 1;
                    return c == 0 ? STRM_S_OK : STRM_S_REFUSED;
                }
                two = c == 2;
            }
        }
        header = strm_packet(out_packet);
        if ((header[1] & STRM_PF_SCRAMBLED) && !(session_flags & STRM_SF_SCRAMBLED)) {
            StrmEncryptPacket(header);
            session_flags |= STRM_SF_SCRAMBLED;
            if (two && compress->pending_packet != nullptr) {
                uint8_t* second = strm_packet(compress->pending_packet);
                if (second[1] & STRM_PF_SCRAMBLED) StrmEncryptPacket(second);
            }
        }
    } else {
        two = compress != nullptr && compress->pending_packet != nullptr;
    }
    int r = send_current();
    if (r == STRM_S_NO_ROOM) return r;
    if (two && compress->pending_packet != nullptr) {
        c_strm_buffer* second = compress->pending_packet;
        compress->pending_packet = nullptr;
        if (r == STRM_S_OK) {
            out_packet = second;
            uint8_t* header = strm_packet(second);
            out_write = out_end = header + strm_header_length(header);
            out_flags |= STRM_OUT_FINISHED;  // complete as it stands
            r = send_current();
            if (r == STRM_S_NO_ROOM) return r;
        } else {
            release(second);
        }
    }
    if (compress != nullptr) compress->valid = 1;
    out_packet = nullptr;
    out_write = out_end = nullptr;
    out_flags &= ~STRM_OUT_FINISHED;
    session_flags &= (uint8_t)~STRM_SF_SCRAMBLED;
    return r;
}

int c_strm_sconn::flush() {
    if (state != STRM_STATE_NORMAL) return STRM_S_FAILED;
    return out_packet != nullptr ? finish_packet(0, 0) : STRM_S_OK;
}

int c_strm_sconn::end_message() {
    if (state != STRM_STATE_NORMAL) return STRM_S_FAILED;
    // A packet refused earlier goes first, as it stands; unless it ended the
    // message already, the message then ends with a packet of its own.
    if (out_packet != nullptr && (out_flags & STRM_OUT_FINISHED)) {
        const bool ended_message = (strm_packet(out_packet)[1] & STRM_PF_END) != 0;
        int r = finish_packet(0, 0);
        if (r != 0 || ended_message) return r;
    }
    if (out_packet == nullptr) {
        int r = new_packet(STRM_PKT_DATA, 0);
        if (r != 0) return r;
    }
    return finish_packet(1, STRM_PF_END);
}

int c_strm_sconn::put(c_strm_buffer* packet, int wait) {
    if (pconn == nullptr) return STRM_S_REFUSED;
    // The mark is taken in one step: of the request's thread and a cancel
    // from another thread or a signal handler that come at once, exactly
    // one sends and the other is refused.
    if (!take_send_mark()) {
        pconn->push_pending();
        // Marked before the second try: a send that ends after it finds the
        // mark (end_send) and posts the room event that lets this writer's
        // refusal be retried. A mark left by a second try that succeeds
        // costs one room event too many at this send's end; clearing it
        // could wipe the mark of a writer refused meanwhile.
        if (wait) wait_room = 1;
        if (!take_send_mark()) {
            dump_text("c_strm_sconn::put() returning PCE_OUT_OF_ROOM");
            return STRM_PUT_NO_ROOM;
        }
    }
    if (dump != nullptr) dump->packet(STRM_DUMP_SENT, strm_packet(packet), strm_block_length(packet));
    uint8_t r = pconn->send(packet);
    if (r == STRM_DONE) {
        recycle(packet);
        end_send();
        return 0;
    }
    if (r == STRM_PENDING) return 0;
    dump_text("Last send failed");
    end_send();
    return STRM_S_REFUSED;
}

bool c_strm_sconn::take_send_mark() {
    uint8_t idle = 0;
    return sending.compare_exchange_strong(idle, 1);
}

void c_strm_sconn::recycle(c_strm_buffer* packet) {
    // The spare is the request thread's, taken in new_packet without the
    // mark: a cancel's packet, which may be sent from another thread, goes
    // back to the free list instead.
    if (spare == nullptr && !packet->held() && strm_packet(packet)[0] != STRM_PKT_CANCEL)
        spare = packet;
    else
        release(packet);
}

void c_strm_sconn::end_send() {
    // A writer refused while the send ran (a cancel from a signal handler or
    // another thread) left out_flags 0x01 and waits for room, however the
    // send ended: without the event that mark would refuse every later
    // cancel. Cleared before the look at the mark, the reverse of put's order.
    sending = 0;
    if (wait_room.exchange(0) != 0) post_event(STRM_STATE_ROOM);
}

void c_strm_sconn::send_done(c_strm_buffer* buffer) {
    if (buffer != nullptr) recycle(buffer);
    end_send();
}

// ---- Input ---------------------------------------------------------------------------------------

int c_strm_sconn::reject(c_strm_buffer* packet, uint8_t type, uint16_t block_length, uint16_t header_length) {
    StrmLogMessage(env_msg_sink, CS_MSG_PACKET_REJECTED, type, block_length, header_length);
    release(packet);
    return accept_error(STRM_BAD_PACKET);
}

int c_strm_sconn::packet_arrived(c_strm_buffer* packet) {
    if (session_flags & STRM_SF_LIVENESS_ACTIVE) last_recv_ms = now_ms();
    const size_t room = strm_packet_room(packet);
    const uint16_t block_length = strm_block_length(packet);
    uint8_t* header = strm_packet(packet);
    if (dump != nullptr) dump->packet(STRM_DUMP_RECEIVED, header, block_length <= room ? block_length : room);
    // Nothing of the header is read before the transport's length is known
    // to lie inside the buffer and to cover the short header.
    ut_reader in(header, block_length <= room ? block_length : 0);
    uint8_t type = 0, flags = 0;
    uint16_t length = 0;
    if (block_length > room || !in.u8(&type) || !in.u8(&flags) || !in.u16be(&length))
        return reject(packet, type, block_length, length);
    const bool known = type == STRM_PKT_DATA_LONG || type == STRM_PKT_DATA || type == STRM_PKT_APPCONNECT ||
                       type == STRM_PKT_LIVENESS;
    if (length != block_length || !known || length < strm_packet_header_length(type))
        return reject(packet, type, block_length, length);
    if (flags & STRM_PF_ATTN) out_flags |= STRM_OUT_ATTN_RECEIVED;

    if (type == STRM_PKT_DATA_LONG || type == STRM_PKT_DATA) {
        if (flags & STRM_PF_SCRAMBLED) {
            StrmDecryptPacket(header);
        } else if (encryption.enc_kind == STRM_ENC_SIMPLE) {
            StrmLogMessage(env_msg_sink, CS_MSG_UNENCRYPTED_PACKET);
            return reject(packet, type, block_length, length);
        }
        if (flags & STRM_PF_COMPRESSED) {
            if (!(session_flags & STRM_SF_COMPRESS)) {
                StrmLogMessage(env_msg_sink, CS_MSG_COMPRESSED_UNEXPECTED);
                return reject(packet, type, block_length, length);
            }
            if (type != STRM_PKT_DATA) return reject(packet, type, block_length, length);
        }
        // Compressed packets are inflated as the reader takes them, in
        // queue order, so the inflate stream sees them in arrival order.
        packet->unlink();
        packet->linkBefore(&in_queue);
        const uint8_t end = flags & STRM_PF_END ? STRM_IN_MESSAGE_DONE : 0;
        if (in_flags & STRM_IN_READER_WAITS) {
            in_flags = (uint8_t)((in_flags & ~(STRM_IN_READER_WAITS | STRM_IN_MESSAGE_DONE)) | end);
            if (notifier != nullptr) notifier->event(STRM_EVENT_DATA);
        } else if (in_flags & STRM_IN_MESSAGE_DONE) {
            in_flags = (uint8_t)((in_flags & ~STRM_IN_MESSAGE_DONE) | end);
            if (notifier != nullptr) notifier->event(STRM_EVENT_MESSAGE);
        } else {
            in_flags = (uint8_t)((in_flags & ~STRM_IN_MESSAGE_DONE) | end);
        }
        return 1;
    }

    if (type == STRM_PKT_APPCONNECT) {
        if (!(flags & STRM_PF_SCRAMBLED)) {
            StrmLogMessage(env_msg_sink, CS_MSG_REPLY_NOT_ENCRYPTED);
            release(packet);
            return accept_error(0);
        }
        // The record follows one byte that repeats its size's low byte; a
        // packet without that byte carries nothing to take.
        if (length < STRM_PKT_SHORT_HEADER + 1) return reject(packet, type, block_length, length);
        StrmDecryptPacket(header);
        const size_t n = (size_t)length - STRM_PKT_SHORT_HEADER - 1;
        uint8_t* text = static_cast<uint8_t*>(ut_alloc(n > 0 ? n : 1));
        if (n > 0) memcpy(text, header + STRM_PKT_SHORT_HEADER + 1, n);
        ut_free(server_text);
        server_text = text;
        server_text_len = n;
        release(packet);
        in_flags |= STRM_IN_MESSAGE_DONE;
        state = STRM_STATE_SERVER_TEXT;
        if (notifier != nullptr) notifier->event(STRM_EVENT_SERVER_TEXT);
        return 1;
    }

    // Liveness: it only refreshed the receive time.
    release(packet);
    return 1;
}

int c_strm_sconn::take_piece(c_strm_buffer** piece) {
    *piece = nullptr;
    if (in_queue.next == &in_queue) return STRM_S_NOTHING;
    auto* front = static_cast<c_strm_buffer*>(in_queue.next);
    uint8_t* header = strm_packet(front);
    if ((header[1] & STRM_PF_COMPRESSED) && compress != nullptr) return inflate_piece(front, piece);
    front->unlink();
    // The sender reset its deflate stream when it gave up on a packet this
    // long; a plain packet of that size tells the receiver to follow.
    if (compress != nullptr && !(header[1] & STRM_PF_COMPRESSED) && strm_header_length(header) >= compress->threshold)
        reset_inflate();
    *piece = front;
    return STRM_S_OK;
}

void c_strm_sconn::make_current(c_strm_buffer* packet) {
    in_packet = packet;
    uint8_t* header = strm_packet(packet);
    in_read = header + strm_packet_header_length(header[0]);
    in_end = header + strm_header_length(header);
}

bool c_strm_sconn::input_left() const {
    if (!(in_flags & STRM_IN_PEER_CLOSED) || state != STRM_STATE_FAILED) return false;
    return (in_packet != nullptr && in_read < in_end) || in_queue.next != &in_queue;
}

int c_strm_sconn::next_packet(uint8_t mask) {
    for (;;) {
        release(in_packet);
        in_packet = nullptr;
        in_read = in_end = nullptr;
        c_strm_buffer* p = nullptr;
        int r = take_piece(&p);
        if (r != STRM_S_OK) return r;
        make_current(p);
        const uint8_t flags = strm_packet(p)[1];
        const uint8_t was_open = in_message;
        in_message = flags & STRM_PF_END ? 0 : 1;
        if (mask != 0) {
            if (flags & mask) return STRM_S_OK;
            continue;
        }
        if (in_read < in_end) return STRM_S_OK;
        if (!(flags & STRM_PF_END)) continue;
        if (strm_packet(p)[0] == STRM_PKT_DATA_LONG) return was_open ? STRM_S_OK : STRM_S_REFUSED;
    }
}

int c_strm_sconn::receive(uint8_t* type, uint8_t* flags, uint16_t* length, uint8_t** position, int peek) {
    if (state != STRM_STATE_NORMAL && !input_left()) return STRM_S_FAILED;
    const int r = take_input(type, flags, length, position, peek);
    // After the peer's close nothing more comes: the reader that has read
    // what arrived before it meets the failure instead of waiting.
    if (r == STRM_S_NOTHING && state != STRM_STATE_NORMAL) {
        in_flags &= (uint8_t)~STRM_IN_READER_WAITS;
        return STRM_S_FAILED;
    }
    return r;
}

int c_strm_sconn::take_input(uint8_t* type, uint8_t* flags, uint16_t* length, uint8_t** position, int peek) {
    if (out_flags & STRM_OUT_ATTN) {
        int r = finish_cancel();
        if (r != 0) return r;
    }
    if (session_flags & STRM_SF_SKIP) {
        int r = skip_message(0);
        if (r == STRM_S_WAIT) return STRM_S_NOTHING;
        if (r != 0) return r;
    }
    bool took = false;
    if (in_packet == nullptr || in_read >= in_end) {
        int r = next_packet(0);
        if (r == STRM_S_NOTHING) {
            if (!(out_flags & STRM_OUT_ATTN_RECEIVED)) in_flags |= STRM_IN_READER_WAITS;
            return r;
        }
        if (r != STRM_S_OK) return r;
        took = true;
    }
    *position = in_read;
    if (peek && !took) return STRM_S_OK;
    uint8_t* header = strm_packet(in_packet);
    if ((header[1] & STRM_PF_ATTN_ACK) && (out_flags & STRM_OUT_ATTN)) {
        int r = finish_cancel();
        if (r != 0) return r;
    }
    if (in_packet == nullptr) return STRM_S_NOTHING;
    header = strm_packet(in_packet);
    *type = header[0];
    *flags = header[1];
    *length = strm_header_length(header);
    *position = in_read;
    return state == STRM_STATE_SERVER_TEXT ? STRM_S_FAILED : STRM_S_OK;
}

int c_strm_sconn::skip_message(int stop_at_end) {
    if (out_flags & STRM_OUT_ATTN) {
        int r = finish_cancel();
        if (r == STRM_S_NOTHING) return STRM_S_WAIT;
        if (r != 0) return r;
    }
    auto done = [this] {
        session_flags &= (uint8_t)~STRM_SF_SKIP;
        if (compress != nullptr && compress->reset_after_skip) {
            compress->reset_after_skip = 0;
            reset_inflate();
        }
        return STRM_S_OK;
    };
    if (in_packet != nullptr && (packet_flags(in_packet) & STRM_PF_END) && (!stop_at_end || in_read < in_end)) {
        release(in_packet);
        in_packet = nullptr;
        in_read = in_end = nullptr;
        return done();
    }
    int r = next_packet(STRM_PF_END);
    if (r == STRM_S_NOTHING) {
        in_flags |= STRM_IN_READER_WAITS;
        session_flags |= STRM_SF_SKIP;
        return STRM_S_WAIT;
    }
    if (r != STRM_S_OK) return r;
    release(in_packet);
    in_packet = nullptr;
    in_read = in_end = nullptr;
    return done();
}

int c_strm_sconn::message_end() {
    if ((out_flags & STRM_OUT_ATTN) || (session_flags & STRM_SF_SKIP)) return STRM_S_OK;
    for (;;) {
        if (in_packet != nullptr && in_read < in_end) return STRM_S_REFUSED;
        if (!in_message) return STRM_S_OK;
        if (state != STRM_STATE_NORMAL && !input_left()) return STRM_S_FAILED;
        // Unlike next_packet, an empty end packet is not passed over: what
        // comes after it is the next message.
        release(in_packet);
        in_packet = nullptr;
        in_read = in_end = nullptr;
        c_strm_buffer* p = nullptr;
        const int r = take_piece(&p);
        if (r == STRM_S_NOTHING) {
            if (state != STRM_STATE_NORMAL) return STRM_S_FAILED;
            in_flags |= STRM_IN_READER_WAITS;
            return r;
        }
        if (r != STRM_S_OK) return r;
        make_current(p);
        in_message = strm_packet(p)[1] & STRM_PF_END ? 0 : 1;
    }
}

// ---- Cancel ------------------------------------------------------------------------------------------

int c_strm_sconn::cancel() {
    if (out_flags & STRM_OUT_ATTN) return STRM_S_REFUSED;
    if ((out_flags & (STRM_OUT_REFUSED | STRM_OUT_ROOM)) == (STRM_OUT_REFUSED | STRM_OUT_ROOM))
        out_flags &= ~(STRM_OUT_REFUSED | STRM_OUT_ROOM);
    if (out_flags & STRM_OUT_REFUSED) return STRM_S_REFUSED;
    // One step, like the send mark: of two cancels at once, one goes on and
    // the other cannot clear the first one's bit on its way out.
    if (out_flags.fetch_or(STRM_OUT_ATTN) & STRM_OUT_ATTN) return STRM_S_REFUSED;
    c_strm_buffer* b = get_buffer();
    if (b == nullptr) {
        out_flags &= ~STRM_OUT_ATTN;
        return STRM_S_REFUSED;
    }
    uint8_t* header = strm_packet(b);
    strm_header_init(header, STRM_PKT_CANCEL, STRM_PF_END | STRM_PF_ATTN);
    strm_set_header_length(header, STRM_PKT_LONG_HEADER);
    strm_set_block_length(b, STRM_PKT_LONG_HEADER);
    int r = put(b, 1);
    if (r == 0) {
        if (strm_is_logging(env_msg_sink)) StrmLogMessage(env_msg_sink, CS_MSG_CANCEL_SENT);
        return STRM_S_OK;
    }
    if (r == STRM_PUT_NO_ROOM) out_flags |= STRM_OUT_REFUSED;
    out_flags &= ~STRM_OUT_ATTN;
    release(b);
    return STRM_S_REFUSED;
}

int c_strm_sconn::finish_cancel() {
    if (!(out_flags & STRM_OUT_ATTN)) return STRM_S_OK;
    if (in_packet == nullptr || !(packet_flags(in_packet) & STRM_PF_ATTN_ACK)) {
        int r = next_packet(STRM_PF_ATTN_ACK);
        if (r == STRM_S_NOTHING) {
            in_flags |= STRM_IN_READER_WAITS;
            return r;
        }
        if (r != STRM_S_OK) return r;
    }
    in_flags |= STRM_IN_MESSAGE_DONE;
    discard_output();
    out_flags &= ~STRM_OUT_ATTN;
    if (compress != nullptr) {
        reset_deflate();
        compress->pending = 0;
        release(compress->pending_packet);
        compress->pending_packet = nullptr;
        compress->valid = 1;
        // The acknowledged message was deflated before the peer's reset:
        // its remaining packets inflate with the stream as it is.
        compress->reset_after_skip = 1;
    }
    int r = skip_message(0);
    if (r != STRM_S_OK && r != STRM_S_WAIT) return r;
    return STRM_S_CANCELLED;
}

// ---- Events and ending ----------------------------------------------------------------------------------

void c_strm_sconn::report_drop(int32_t code) {
    if (in_flags & STRM_IN_DROP_TOLD) return;
    in_flags |= STRM_IN_DROP_TOLD;
    if (code == 104)
        StrmLogMessage(env_msg_sink, CS_MSG_DROPPED_BY_PEER);
    else if (code == 0)
        StrmLogMessage(env_msg_sink, CS_MSG_DROPPED);
    else
        StrmLogMessage(env_msg_sink, CS_MSG_DROPPED_CODE, code);
}

int c_strm_sconn::peer_closed(int32_t code) {
    // A session that failed already, or that a server text ended, stays
    // unreadable as it was.
    const bool first = !(in_flags & STRM_IN_FAILED) && state == STRM_STATE_NORMAL;
    (void)accept_error(code);
    if (first) in_flags |= STRM_IN_PEER_CLOSED;
    return 0;
}

int c_strm_sconn::accept_error(int32_t code) {
    // Whatever failed now, the input is no longer to be trusted.
    in_flags &= (uint8_t)~STRM_IN_PEER_CLOSED;
    const bool notify = !(in_flags & STRM_IN_FAILED) && !(mgr != nullptr && mgr->shutting_down);
    const bool connected =
        (session_flags & STRM_SF_CONNECTED) && !(session_flags & STRM_SF_DISCONNECTING);
    if (connected) {
        report_drop(code);
    } else if (state != STRM_STATE_SERVER_TEXT) {
        if (strm_is_logging(env_msg_sink) && !(session_flags & STRM_SF_DISCONNECTING))
            StrmLogMessage(env_msg_sink, CS_MSG_COMM_ERROR, "sconn::accept_error", code);
        dump_printf("function %s code %d", "sconn::accept_error", (int)code);
    }
    ended = 1;
    if (pconn != nullptr) pconn->clear_owner();
    in_flags |= STRM_IN_FAILED;
    state = STRM_STATE_FAILED;
    if (notify && notifier != nullptr) notifier->event(connected ? STRM_EVENT_DROPPED : STRM_EVENT_FAILED);
    return 0;
}

void c_strm_sconn::post_event(uint32_t code) {
    switch (code) {
    case STRM_STATE_ROOM:
        out_flags |= STRM_OUT_ROOM;
        if (notifier != nullptr) notifier->event(STRM_EVENT_ROOM);
        break;
    case STRM_STATE_REFUSED:
    case STRM_STATE_CONNECTED:
    case STRM_STATE_FAILED:
        state = code;
        if (notifier != nullptr) notifier->event(event_of_state(code));
        break;
    case STRM_STATE_9:
        state = STRM_STATE_FAILED;
        if (notifier != nullptr) notifier->event(STRM_EVENT_FAILED);
        break;
    case STRM_STATE_DROPPED:
        dropped = 1;
        state = STRM_STATE_DROPPED;
        if (notifier != nullptr) notifier->event(STRM_EVENT_DROPPED);
        break;
    default: break;
    }
}

uint8_t c_strm_sconn::peek_event() {
    uint8_t e = event_of_state(state);
    if (state == STRM_STATE_NORMAL && (out_flags & STRM_OUT_ATTN_RECEIVED)) e = STRM_EVENT_ATTENTION;
    if (e == STRM_EVENT_NONE && dropped) e = STRM_EVENT_DROPPED;
    return e;
}

uint8_t c_strm_sconn::take_event() {
    uint8_t e = peek_event();
    if (e == STRM_EVENT_ATTENTION) out_flags &= ~STRM_OUT_ATTN_RECEIVED;
    // A failed or dropped session stays so: every later operation answers 2
    // and every later take gives the same event.
    if (state != STRM_STATE_FAILED && state != STRM_STATE_DROPPED) state = STRM_STATE_NORMAL;
    return e;
}

void c_strm_sconn::drop(int peer_gone_flag) {
    peer_gone = (uint8_t)peer_gone_flag;
    dropped = 1;
    last_recv_ms = last_send_ms = now_ms();
    liveness_interval = liveness_timeout = -1;
    state = STRM_STATE_DROPPED;
    if (pconn != nullptr) pconn->clear_owner();
    if (notifier != nullptr) notifier->event(STRM_EVENT_DROPPED);
}

int c_strm_sconn::check_peer() {
    if (dropped || state == STRM_STATE_DROPPED) return 0;
    if (pconn == nullptr || pconn->is_peer_alive()) return 1;
    StrmLogMessage2(env_msg_sink, CS_MSG_PEER_PROCESS_ENDED);
    dump_text("Dropping shmem connecting since other side's process is gone");
    drop(1);
    return 1;
}

void c_strm_sconn::close(int keep_attached) {
    if (in_flags & STRM_IN_CLOSING) return;
    in_flags |= STRM_IN_CLOSING;
    ended = 1;
    if (dump != nullptr) dump->disconnect();
    if (pconn != nullptr) pconn->close();
    if (!dropped) {
        if (!keep_attached) {
            dropped = 1;
            if (pconn != nullptr) pconn->clear_owner();
        }
        last_recv_ms = last_send_ms = now_ms();
        liveness_interval = liveness_timeout = -1;
    }
}

// ---- Settings -----------------------------------------------------------------------------------------------

int c_strm_sconn::set_encryption(int32_t kind, const char* text) {
    auto store = [this](int32_t k, const char* t) {
        encryption.enc_kind = k;
        ut_free(encryption.enc_text);
        encryption.enc_text = copy_text(t);
        if (pconn != nullptr) {
            pconn->encryption.enc_kind = k;
            ut_free(pconn->encryption.enc_text);
            pconn->encryption.enc_text = copy_text(t);
            pconn->encrypted = k >= STRM_ENC_ECC_TLS && k <= STRM_ENC_RSA_TLS_FIPS;
        }
    };
    store(kind, text);
    if (kind >= STRM_ENC_ECC_TLS && kind <= STRM_ENC_RSA_TLS_FIPS) {
        if (g_tls_setup == nullptr || g_tls_setup(this) == 0) {
            encryption.enc_kind = STRM_ENC_NONE;
            if (pconn != nullptr) {
                pconn->encryption.enc_kind = STRM_ENC_NONE;
                pconn->encrypted = 0;
            }
            return 0;
        }
    }
    return 1;
}

void c_strm_sconn::set_buffer_size(uint16_t size) {
    c_strm_buff_frlist* list = pool->find_list(size, 1);
    if (list == nullptr || list->size != size) return;
    buffer_size = size;
    auto* next = new c_strm_buff_frlist(list);
    delete frlist;  // its free buffers go back to their own list
    frlist = next;
    if (pconn != nullptr) pconn->free_list = frlist;
    session_flags |= STRM_SF_RENEW_SPARE;
}

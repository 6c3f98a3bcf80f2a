// The presentation layer's operations; see strm_pres.h.
#include "strm/strm_pres.h"

#include <cstring>
#include <new>

#include "strm/strm_buffer.h"
#include "strm/strm_packet.h"
#include "strm/strm_sconn.h"
#include "utils/ut_alloc.h"
#include "utils/ut_reader.h"

namespace {

// Waits for room or data through the session's notifier; false when the
// wait gave up (or there is no notifier to wait on).
bool wait_more(c_strm_sconn* s) { return s->notifier != nullptr && s->notifier->wait(0); }

// Creates the state on first use. The result is null when that allocation fails, so callers test
// it before touching long-data fields.
a_pres_state* state_of(c_strm_sconn* s) {
    if (s->pres_state == nullptr) (void)SQLPresAttachState(s);
    return s->pres_state;
}

// Integer data of items is little-endian (the host's order on this platform).
inline void store_u32le(uint8_t* p, uint32_t v) {
    ut_writer out(p, 4);
    (void)out.u32le(v);
}

// Sends the message end or a flush, waiting for room.
int finish_output(c_strm_sconn* s, bool end, const char* step) {
    // Lack of room is the one result that is retried, and only after the notifier's wait succeeds.
    // The other results are final and are translated to presentation statuses here.
    for (;;) {
        int r = end ? s->end_message() : s->flush();
        if (r == STRM_S_OK) return SQLPRES_OK;
        if (r == STRM_S_FAILED) return SQLPRES_ENDED;
        if (r == STRM_S_NO_ROOM) {
            if (wait_more(s)) continue;
            s->report_error(step, SQLPRES_ABANDONED);
            return SQLPRES_ABANDONED;
        }
        s->report_error(step, SQLPRES_ERROR);
        return SQLPRES_ERROR;
    }
}

// The next item of the input; tag-2 items are served when `dispatch` is set.
// An item whose length byte is 0 or above the long marker, or that does not
// fit in the rest of its packet, is malformed: the rest of that packet is
// dropped and the status is 3.
int read_item(c_strm_sconn* s, uint8_t* tag, size_t* length, const uint8_t** data, bool dispatch) {
    // A pass ends in a result unless the packet was empty, a callback was served or a wait for
    // data succeeded. Those three cases start over with a fresh receive.
    for (;;) {
        uint8_t type = 0, flags = 0;
        uint16_t packet_length = 0;
        uint8_t* position = nullptr;
        int r = s->receive(&type, &flags, &packet_length, &position, 1);
        if (r == STRM_S_OK) {
            if (s->in_read >= s->in_end) continue;  // an empty packet ends here
            ut_reader in(s->in_read, (size_t)(s->in_end - s->in_read));
            uint8_t l = 0, t = 0;
            const uint8_t* d = nullptr;
            size_t n = 0;
            // The length byte counts the tag and the data: 1 is a bare tag and 5 is a tag with 4
            // data bytes. The marker byte is accepted separately because it stands for a long
            // item, not a size.
            bool ok = in.u8(&l) && l != 0 && (l <= PRES_MAX_SHORT + 1 || l == PRES_MARKER_BYTE) && in.u8(&t);
            if (ok) {
                d = in.position();
                n = l == PRES_MARKER_BYTE ? PRES_MARKER_LENGTH : (size_t)l - 1;
                // A marker has no data bytes of its own behind the tag, so nothing is skipped. Its
                // length only tells the caller that a long item follows in further items.
                ok = l == PRES_MARKER_BYTE || in.skip(n);
            }
            if (!ok) {
                s->in_read = s->in_end;
                s->report_error("do_recv", SQLPRES_ERROR);
                return SQLPRES_ERROR;
            }
            // The read position moves past the item before a callback is served, because
            // SQLPresServerCallback reads its data item from this same input.
            s->in_read = const_cast<uint8_t*>(in.position());
            if (dispatch && t == PRES_TAG_CALLBACK) {
                int c = SQLPresServerCallback(s, d, n);
                if (c != SQLPRES_OK) return c;
                continue;
            }
            *tag = t;
            *length = n;
            *data = d;
            // The outputs are filled in for this status too, though it is not SQLPRES_OK.
            if (dispatch && t == PRES_TAG_END_OF_CONN) return SQLPRES_END_OF_CONN;
            return SQLPRES_OK;
        }
        if (r == STRM_S_NOTHING) {
            if (wait_more(s)) continue;
            s->report_error("do_recv", SQLPRES_ABANDONED);
            return SQLPRES_ABANDONED;
        }
        if (r == STRM_S_FAILED) return SQLPRES_ENDED;
        if (r == STRM_S_CANCELLED) {
            // A cancelled exchange ends long transfers in both directions, so later piece calls
            // can't resume counts that belong to the abandoned message.
            if (s->pres_state != nullptr) s->pres_state->long_out = s->pres_state->long_in = 0;
            return SQLPRES_CANCELLED;
        }
        s->report_error("do_recv", SQLPRES_ERROR);
        return SQLPRES_ERROR;
    }
}

}  // namespace

int SQLPresAttachState(c_strm_sconn* session) {
    if (session->pres_state != nullptr) return 1;
    void* block = ut_try_alloc(sizeof(a_pres_state));
    if (block == nullptr) return 0;
    // The state is built in a raw ut_try_alloc block, so SQLPresFreeState must run the destructor
    // by hand and then use ut_free; a plain delete would not match.
    session->pres_state = new (block) a_pres_state;
    return 1;
}

void SQLPresFreeState(c_strm_sconn* session) {
    if (session->pres_state == nullptr) return;
    session->pres_state->~a_pres_state();
    ut_free(session->pres_state);
    session->pres_state = nullptr;
}

// ---- Writing ------------------------------------------------------------------------

int do_send(c_strm_sconn* session, uint8_t tag, uint8_t** data, size_t n, int scramble) {
    // The marker length itself is allowed, since SQLPresPutLongBegin sends its marker through
    // here.
    if (n > PRES_MARKER_LENGTH) {
        session->report_error("do_send", SQLPRES_ERROR);
        return SQLPRES_ERROR;
    }
    for (;;) {
        uint8_t* position = nullptr;
        // The reservation covers the tag and the data, so a 4-byte integer asks for 5 bytes. The
        // caller fills the n bytes behind the tag after this returns.
        int r = session->reserve((uint8_t)(n + 1), &position, STRM_PKT_DATA, scramble);
        if (r == STRM_S_OK) {
            position[0] = tag;
            *data = position + 1;
            return SQLPRES_OK;
        }
        if (r == STRM_S_FAILED) return SQLPRES_ENDED;
        if (r == STRM_S_NO_ROOM) {
            if (wait_more(session)) continue;
            session->report_error("do_send", SQLPRES_ABANDONED);
            return SQLPRES_ABANDONED;
        }
        session->report_error("do_send", SQLPRES_ERROR);
        return SQLPRES_ERROR;
    }
}

int SQLPresPutItem(c_strm_sconn* session, uint8_t tag, uint8_t** data, size_t n, int scramble) {
    return do_send(session, tag, data, n, scramble);
}

int SQLPresPutTag(c_strm_sconn* session, uint8_t tag, int scramble) {
    uint8_t* data = nullptr;
    return do_send(session, tag, &data, 0, scramble);
}

int SQLPresPutInt(c_strm_sconn* session, uint8_t tag, uint32_t value, int scramble) {
    uint8_t* data = nullptr;
    int r = do_send(session, tag, &data, 4, scramble);
    if (r == SQLPRES_OK) store_u32le(data, value);
    return r;
}

int SQLPresPutBytes(c_strm_sconn* session, uint8_t tag, const void* data, size_t length, int scramble) {
    // Up to PRES_MAX_SHORT bytes fit in one item; one byte more switches to the long form of
    // marker, total, chunks and end.
    if (length <= PRES_MAX_SHORT) {
        uint8_t* out = nullptr;
        int r = do_send(session, tag, &out, length, scramble);
        // The length test lets an empty item come with a null data pointer.
        if (r == SQLPRES_OK && length > 0) memcpy(out, data, length);
        return r;
    }
    // The total of a long item travels as 32 bits, so a larger length is refused before anything
    // is sent.
    if (length > UINT32_MAX) {
        session->report_error("do_send", SQLPRES_ERROR);
        return SQLPRES_ERROR;
    }
    int r = SQLPresPutLongBegin(session, tag, (uint32_t)length, scramble);
    if (r == SQLPRES_OK) r = SQLPresPutLongData(session, data, length, scramble);
    if (r == SQLPRES_OK) r = SQLPresPutLongEnd(session, scramble);
    return r;
}

int SQLPresPutString(c_strm_sconn* session, const char* text, int scramble) {
    // A null text and an empty text both become a string item of length 0, so the receiver can't
    // tell them apart.
    if (text == nullptr) return SQLPresPutTag(session, PRES_TAG_STRING, scramble);
    return SQLPresPutBytes(session, PRES_TAG_STRING, text, strlen(text), scramble);
}

int SQLPresPutLongBegin(c_strm_sconn* session, uint8_t tag, uint32_t total, int scramble) {
    a_pres_state* ps = state_of(session);
    if (ps == nullptr) return SQLPRES_ERROR;
    uint8_t* data = nullptr;
    // The marker carries the caller's tag and the next item carries the total. The second do_send
    // overwrites the data pointer, so the total lands in the second item.
    int r = do_send(session, tag, &data, PRES_MARKER_LENGTH, scramble);
    if (r == SQLPRES_OK) r = do_send(session, PRES_TAG_LONG_TOTAL, &data, 4, scramble);
    if (r != SQLPRES_OK) return r;
    store_u32le(data, total);
    // The transfer is marked open only after both items were placed. A room of 0 makes the first
    // SQLPresPutLongData call reserve a chunk.
    ps->long_out = 1;
    ps->out_left = total;
    ps->out_room = 0;
    return SQLPRES_OK;
}

int SQLPresPutLongData(c_strm_sconn* session, const void* data, size_t count, int scramble) {
    a_pres_state* ps = state_of(session);
    if (ps == nullptr) return SQLPRES_ERROR;
    const auto* from = static_cast<const uint8_t*>(data);
    // Input beyond the announced total is not sent, and the call still returns SQLPRES_OK.
    while (count > 0 && ps->out_left > 0) {
        if (ps->out_room == 0) {
            // Chunks are sized by what is left of the total, not by this call's count. A total of
            // PRES_MAX_SHORT + 10 gives one full chunk and one of 10 bytes.
            const size_t n = ps->out_left < PRES_MAX_SHORT ? ps->out_left : PRES_MAX_SHORT;
            uint8_t* chunk = nullptr;
            int r = do_send(session, PRES_TAG_CHUNK, &chunk, n, scramble);
            if (r != SQLPRES_OK) {
                ps->long_out = 0;
                return r;
            }
            // A writer that stops short leaves zeros, not old packet bytes.
            memset(chunk, 0, n);
            // The chunk's place is kept in the state, so later calls go on filling it. With a
            // total of 10, pieces of 3 and 7 bytes share one chunk.
            ps->out_pos = chunk;
            ps->out_room = (uint32_t)n;
        }
        const size_t k = count < ps->out_room ? count : ps->out_room;
        memcpy(ps->out_pos, from, k);
        from += k;
        count -= k;
        ps->out_pos += k;
        ps->out_room -= (uint32_t)k;
        ps->out_left -= (uint32_t)k;
    }
    return SQLPRES_OK;
}

int SQLPresPutLongEnd(c_strm_sconn* session, int scramble) {
    a_pres_state* ps = state_of(session);
    // The end item is sent even without a state, and the state is closed whether or not the send
    // worked.
    int r = SQLPresPutTag(session, PRES_TAG_LONG_END, scramble);
    if (ps != nullptr) {
        ps->long_out = 0;
        ps->out_room = 0;
    }
    return r;
}

int SQLPresSyncPoint(c_strm_sconn* session) { return finish_output(session, true, "SQLPresSyncPoint"); }

int SQLPresFlush(c_strm_sconn* session) { return finish_output(session, false, "SQLPresFlush"); }

// ---- Reading --------------------------------------------------------------------------

int do_recv(c_strm_sconn* session, uint8_t* tag, size_t* length, const uint8_t** data) {
    return read_item(session, tag, length, data, true);
}

int SQLPresGetItem(c_strm_sconn* session, uint8_t* tag, size_t* length, const uint8_t** data) {
    int r = do_recv(session, tag, length, data);
    // An empty item and a long marker have no bytes to read, so the caller gets null rather than a
    // pointer to whatever follows in the packet.
    if (r == SQLPRES_OK && (*length == 0 || *length == PRES_MARKER_LENGTH)) *data = nullptr;
    return r;
}

int SQLPresGetItemRec(c_strm_sconn* session, a_pres_item* item) {
    uint8_t tag = 0;
    size_t length = 0;
    const uint8_t* data = nullptr;
    int r = SQLPresGetItem(session, &tag, &length, &data);
    item->data = data;
    // Rebuilds the length byte from the data length, the reverse of read_item. When nothing was
    // read, the record holds length byte 1, tag 0 and null data.
    item->length_byte = (uint8_t)(length + 1);
    item->tag = tag;
    return r;
}

int SQLPresReceiveBegin(c_strm_sconn* session, uint32_t* total) {
    a_pres_state* ps = state_of(session);
    if (ps == nullptr) return SQLPRES_ERROR;
    // The caller has already read the marker. Until the transfer ends well its result counts as an
    // error, which is also what a wrong item in SQLPresReceivePiece leaves behind.
    ps->in_result = SQLPRES_ERROR;
    uint8_t tag = 0;
    size_t length = 0;
    const uint8_t* data = nullptr;
    int r = do_recv(session, &tag, &length, &data);
    if (r != SQLPRES_OK) return r;
    ut_reader in(data, length);
    uint32_t left = 0;
    // The item after the marker has to be a 4-byte total. Nothing of the transfer is set up
    // otherwise.
    if (tag != PRES_TAG_LONG_TOTAL || length != 4 || !in.u32le(&left)) {
        session->report_error("SQLPresReceiveBegin", SQLPRES_ERROR);
        return SQLPRES_ERROR;
    }
    ps->in_left = left;
    ps->in_room = 0;
    ps->long_in = 1;
    *total = ps->in_left;
    return SQLPRES_OK;
}

// Returns the bytes copied, which may be fewer than count at the end of the data. A failure
// returns 0 even if part of the buffer was filled, and SQLPresReceiveEnd then gives the reason.
size_t SQLPresReceivePiece(c_strm_sconn* session, void* buffer, size_t count) {
    a_pres_state* ps = session->pres_state;
    if (ps == nullptr || !ps->long_in) return 0;
    auto* to = static_cast<uint8_t*>(buffer);
    size_t copied = 0;
    while (copied < count && ps->in_left > 0) {
        if (ps->in_room == 0) {
            uint8_t tag = 0;
            size_t length = 0;
            const uint8_t* data = nullptr;
            int r = do_recv(session, &tag, &length, &data);
            if (r != SQLPRES_OK || tag != PRES_TAG_CHUNK || length > PRES_MAX_SHORT) {
                ps->long_in = 0;
                // A failed read stores its own status. A wrong tag or an oversized chunk keeps the
                // error set by SQLPresReceiveBegin.
                if (r != SQLPRES_OK) ps->in_result = r;
                return 0;
            }
            ps->in_pos = data;
            // The room is capped by what is left of the total, so in_left can't go below zero. A
            // 20-byte chunk with 8 bytes left supplies 8. An empty chunk leaves the room at 0 and
            // the next item is read.
            ps->in_room = (uint32_t)(length < ps->in_left ? length : ps->in_left);
            continue;
        }
        const size_t k = count - copied < ps->in_room ? count - copied : ps->in_room;
        memcpy(to + copied, ps->in_pos, k);
        copied += k;
        ps->in_pos += k;
        ps->in_room -= (uint32_t)k;
        ps->in_left -= (uint32_t)k;
    }
    return copied;
}

int SQLPresReceiveEnd(c_strm_sconn* session) {
    a_pres_state* ps = session->pres_state;
    if (ps == nullptr) return SQLPRES_ERROR;
    // After a broken transfer, or on a second call, the stored result is returned without reading,
    // so items of what follows are not swallowed.
    if (!ps->long_in) return ps->in_result;
    // Items before the end item are read and dropped, so a caller may stop early and still leave
    // the input at the next item. Callbacks among them are still served by do_recv.
    for (;;) {
        uint8_t tag = 0;
        size_t length = 0;
        const uint8_t* data = nullptr;
        int r = do_recv(session, &tag, &length, &data);
        if (r != SQLPRES_OK) {
            ps->long_in = 0;
            ps->in_result = r;
            return r;
        }
        if (tag == PRES_TAG_LONG_END) {
            ps->long_in = 0;
            ps->in_result = SQLPRES_OK;
            return SQLPRES_OK;
        }
    }
}

int SQLPresReSync(c_strm_sconn* session, int flag) {
    // The flag is passed inverted: a flag of 0 calls skip_message with true.
    int r = session->skip_message(!flag);
    if (r == STRM_S_OK || r == STRM_S_WAIT) return SQLPRES_OK;
    if (r == STRM_S_FAILED) return SQLPRES_ENDED;
    if (r == STRM_S_CANCELLED) return SQLPRES_CANCELLED;
    session->report_error("SQLPresReSync", SQLPRES_ERROR);
    return SQLPRES_ERROR;
}

int SQLPresMessageReady(c_strm_sconn* session, int* status) {
    // A whole message that arrived before the peer closed is still one.
    if (session->state != STRM_STATE_NORMAL && !session->input_left()) {
        *status = SQLPRES_ENDED;
        return 0;
    }
    *status = SQLPRES_OK;
    // The current packet counts only while it has unread bytes. Its second header byte holds the
    // flag that marks the end of a message.
    if (session->in_packet != nullptr && session->in_read < session->in_end &&
        (strm_packet(session->in_packet)[1] & STRM_PF_END))
        return 1;
    // The end may also sit in a packet that is queued but not yet current. Nothing is taken from
    // the queue here.
    for (c_utils_link* at = session->in_queue.next; at != &session->in_queue; at = at->next)
        if (strm_packet(static_cast<c_strm_buffer*>(at))[1] & STRM_PF_END) return 1;
    // No complete message is at hand and the session is no longer in its normal state, so the
    // caller is told it has ended rather than to keep asking.
    if (session->state != STRM_STATE_NORMAL) *status = SQLPRES_ENDED;
    return 0;
}

int SQLPresEndResponse(c_strm_sconn* session, int* status) {
    for (;;) {
        const int r = session->message_end();
        // When the wait gives up, the same result falls through to the switch and is reported
        // there as abandoned.
        if (r == STRM_S_NOTHING && wait_more(session)) continue;
        switch (r) {
        case STRM_S_OK: *status = SQLPRES_OK; return 1;
        // Items behind the reply's end: the caller drops them.
        case STRM_S_REFUSED: *status = SQLPRES_OK; return 0;
        case STRM_S_FAILED: *status = SQLPRES_ENDED; return 0;
        case STRM_S_NOTHING:
            session->report_error("SQLPresEndResponse", SQLPRES_ABANDONED);
            *status = SQLPRES_ABANDONED;
            return 0;
        default:
            session->report_error("SQLPresEndResponse", SQLPRES_ERROR);
            *status = SQLPRES_ERROR;
            return 0;
        }
    }
}

int SQLPresCancel(c_strm_sconn* session) {
    if (session->cancel() == STRM_S_OK) return SQLPRES_OK;
    session->report_error("SQLPresCancel", SQLPRES_ERROR);
    return SQLPRES_ERROR;
}

// ---- Server callbacks --------------------------------------------------------------------

int SQLPresServerCallback(c_strm_sconn* session, const uint8_t* data, size_t length) {
    // Serves one callback: the item passed in holds its kind and value, and the item behind it
    // holds its data. Both are consumed even when no handler is installed, so the reply goes on at
    // the right item.
    a_pres_state* ps = state_of(session);
    if (ps == nullptr) return SQLPRES_ERROR;
    // A callback inside a callback's data is not served: the nesting would
    // have no bound.
    ut_reader in(data, length);
    uint8_t kind = 0;
    uint32_t value = 0;
    // The callback item needs 5 bytes, one for the kind and four for the value. Both are copied
    // out before the next read, which may move on to another packet.
    if (ps->in_callback || !in.u8(&kind) || !in.u32le(&value)) {
        session->report_error("SQLPresServerCallback", SQLPRES_ERROR);
        return SQLPRES_ERROR;
    }
    // The data item may be of any tag, a tag-2 or '@' item included.
    uint8_t tag = 0;
    size_t n = 0;
    const uint8_t* item = nullptr;
    // Dispatch is off, so a data item that has the callback tag is taken as data and not served.
    int r = read_item(session, &tag, &n, &item, false);
    if (r != SQLPRES_OK) return r;
    a_strm_session_mgr* mgr = session->mgr;
    strm_server_callback handler = mgr != nullptr ? mgr->callback_handler : nullptr;
    void* argument = mgr != nullptr ? mgr->callback_arg : nullptr;
    // Short data is handed over where it lies in the input packet, without a copy.
    if (n != PRES_MARKER_LENGTH) {
        if (handler == nullptr) return SQLPRES_OK;
        return handler(argument, session->cookie, kind, value, (uint16_t)n, item, session->env_msg_sink);
    }
    // A long data item. A long read of the reply may be in progress around
    // this callback: its state is kept aside and restored.
    const a_pres_state outer = *ps;
    ps->in_callback = 1;
    uint32_t total = 0;
    r = SQLPresReceiveBegin(session, &total);
    uint8_t* buffer = nullptr;
    if (r == SQLPRES_OK) {
        // A total of 65535 is still accepted; 65536 is refused.
        if (total > UINT16_MAX) {
            // The handler takes a 16-bit length: the item is read past and
            // refused rather than cut.
            (void)SQLPresReceiveEnd(session);
            session->report_error("SQLPresServerCallback", SQLPRES_ERROR);
            r = SQLPRES_ERROR;
        } else {
            // An empty long item still gets a 1-byte buffer, so the handler receives a non-null
            // pointer with length 0.
            buffer = static_cast<uint8_t*>(ut_alloc(total > 0 ? total : 1));
            size_t got = SQLPresReceivePiece(session, buffer, total);
            // The end is read even after a short piece, because its status tells why the piece
            // broke off and takes precedence over the length check.
            int e = SQLPresReceiveEnd(session);
            if (e != SQLPRES_OK)
                r = e;
            else if (got != total)
                r = SQLPRES_ERROR;
        }
    }
    *ps = outer;
    // The restore has brought back the flags that read_item cleared on the cancel, so they are
    // cleared again for the outer transfer.
    if (r == SQLPRES_CANCELLED) ps->long_out = ps->long_in = 0;
    if (r == SQLPRES_OK && handler != nullptr)
        r = handler(argument, session->cookie, kind, value, (uint16_t)total, buffer, session->env_msg_sink);
    // The buffer lives only until the handler returns, so a handler has to copy what it wants to
    // keep.
    ut_free(buffer);
    return r;
}

// A connection's protocol (see engine_session.h).
#include "outside/engine/engine_conn_info.h"
#include "outside/engine/engine_sql.h"
#include "outside/engine/engine_txlog.h"
#include "outside/engine/engine_session.h"

#include <cstring>
#include <fcntl.h>

#include "outside/engine/engine_choices.h"
#include "outside/engine/engine_handlers.h"
#include "outside/engine/engine_location.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_state.h"
#include "outside/engine/engine_zlib.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_sys.h"

namespace {

// One compressed packet may carry several packets' worth of items.
constexpr size_t kInflateLimit = (size_t)1 << 20;

// Forces an announced packet size into 300 to 16000, so a peer that sends 0 gets 300 and one that
// sends 65535 gets 16000. The lower bound also keeps the subtraction that yields room_ from
// wrapping.
size_t packet_limit(uint16_t v) { return v < 300 ? 300 : v > 16000 ? 16000 : v; }

}  // namespace

// A queued piece of output: a whole packet (or hand-made stream bytes), or
// the point at which the connection closes.
class c_engine_session::c_out : public c_utils_link {
public:
    // Entries leave strictly in queue order. An entry whose not_before lies ahead holds back
    // everything queued behind it, even entries that are due earlier. The close and starts_tls
    // markers carry no bytes, and output() offers nothing while one of them is at the front.
    c_engine_buf bytes;
    uint64_t not_before = 0;
    size_t written = 0;
    bool close = false;
    bool starts_tls = false;  // a marker: the bytes before it go out plain
};

// Hands the item encoder's full payloads to the session as data packets,
// each as large as the connection's choices say (the server's own replies;
// a reply script's packets stay as it has them).
class c_engine_session::c_data_sink : public c_engine_item_encoder::i_sink {
public:
    // at points to emit()'s own due time rather than holding a copy, so after a delay step the
    // packets that the encoder hands over later take the new time. The sink therefore must not
    // outlive the emit() call that made it.
    c_data_sink(c_engine_session* s, const uint64_t* at, bool own) : s_(s), at_(at), own_(own) {}
    bool payload(const uint8_t* bytes, size_t length) override {
        note(length);
        return s_->queue_data(bytes, length, 0, *at_);
    }
    size_t limit(size_t room) override {
        return own_ ? engine_packet_limit(&s_->conn_->choices, room) : room;
    }
    // Counts one packet's payload for log_cuts(). payload() calls it for the full packets; emit()
    // calls it for the last one, which goes to queue_data() directly and would otherwise be
    // missing from the totals.
    void note(size_t length) {
        ++packets_;
        if (length < smallest_) smallest_ = length;
        if (length > largest_) largest_ = length;
    }
    // What the cuts of a reply came to, when they were drawn.
    void log_cuts() {
        if (own_ && s_->conn_->choices.seeded() && packets_ != 0)
            s_->log_->line(s_->who_, "choice cut packets=%zu smallest=%zu largest=%zu", packets_, smallest_, largest_);
        // The counts start over whether or not a line was logged, and smallest_ goes back to
        // SIZE_MAX so that the first payload noted becomes the minimum.
        packets_ = largest_ = 0;
        smallest_ = SIZE_MAX;
    }

private:
    c_engine_session* s_;
    const uint64_t* at_;
    bool own_;
    size_t packets_ = 0;
    size_t smallest_ = SIZE_MAX;
    size_t largest_ = 0;
};

namespace {

// The number in the file; -1 (no cut) when it has none.
int64_t budget_from_file(const char* path) {
    char text[32] = {};
    const int fd = ut_open(path, O_RDONLY, 0);
    if (fd < 0) return -1;
    // One byte of the zeroed buffer is kept back for the terminator, so at most 31 characters
    // count. Trailing newlines and spaces are cut before parsing: "4096\n" gives 4096. A failed
    // read, an empty file and text that does not parse within 0 to INT64_MAX all end as -1.
    ssize_t n = ut_read_all(fd, text, sizeof text - 1);
    ut_close(fd);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
    if (n <= 0) return -1;
    text[n] = '\0';
    int64_t value = -1;
    return engine_parse_int(text, 0, INT64_MAX, &value) ? value : -1;
}

}  // namespace

c_engine_session::c_engine_session(const a_engine_config* cfg, c_engine_log* log,
                                   c_engine_state* state, uint32_t id, uint16_t port)
    : cfg_(cfg), log_(log), shared_(state), conn_(new a_engine_conn), id_(id), port_(port) {
    // who_ has to be filled before the first log line, as it labels every line the session writes.
    ut_snprintf(who_, sizeof who_, "c%u", id);
    conn_->shared_memory = port == 0;
    conn_->choices.start(cfg->seed, id);
    budget_ = cfg->close_after_bytes;
    // A file named in the configuration replaces close_after_bytes altogether, even when it yields
    // -1 and so lifts the cut. A budget of 0 makes finished() true before any byte is offered.
    if (cfg->close_after_bytes_file[0] != '\0') budget_ = budget_from_file(cfg->close_after_bytes_file);
    if (cfg->stop_reading == kStageAccept) stopped_reading_ = true;
    log_->line(who_, "accepted");
}

// Deleting an entry has to unlink it as well, or the loop over out_ would not end. conn_ goes last
// because the calls before it still read it, and the shared state is told of the close only for a
// connection that got as far as being marked connected.
c_engine_session::~c_engine_session() {
    while (out_.isLinked()) delete static_cast<c_out*>(out_.next);
    delete zlib_;
    engine_conn_info_remove(conn_);
    if (conn_->connected) shared_->close_connection(conn_->number);
    engine_txlog_release(conn_);
    engine_sql_end(conn_);
    if (conn_->connected) shared_->databases().release(conn_->database, log_);
    delete conn_;
}

c_engine_session::c_out* c_engine_session::front() const {
    return out_.isLinked() ? static_cast<c_out*>(out_.next) : nullptr;
}

// Only the first reason is logged and kept; later calls do nothing. Output already queued stays in
// place, so a refusal text can still reach the client before finished() reports the end.
void c_engine_session::fail(const char* why) {
    if (state_ == e_state::failed) return;
    log_->line(who_, "error %s", why);
    state_ = e_state::failed;
}

// Three things end a connection: a spent byte budget, at once and whatever is still queued; a
// close marker that has reached the front and is due; or a failed state, but only after the queue
// has drained.
bool c_engine_session::finished(uint64_t now) const {
    if (budget_ == 0) return true;
    const c_out* f = front();
    // A close held back with the reply it ends comes when it is due.
    if (f != nullptr && f->close && f->not_before <= now) return true;
    return state_ == e_state::failed && f == nullptr;
}

// Offers the unsent rest of the front entry without consuming it; the caller reports what really
// went out through sent(). A positive budget shortens the offer: with 100 bytes queued, 30 written
// and a budget of 20, the length is 20 rather than 70. A negative budget sets no cut.
const uint8_t* c_engine_session::output(uint64_t now, size_t* length) {
    *length = 0;
    c_out* f = front();
    if (f == nullptr || f->close || f->starts_tls || f->not_before > now || budget_ == 0) return nullptr;
    size_t n = f->bytes.size() - f->written;
    if (budget_ > 0 && (uint64_t)budget_ < n) n = (size_t)budget_;
    *length = n;
    return f->bytes.data() + f->written;
}

// Accepts partial writes: the entry stays at the front until all its bytes are out. n must not
// exceed the length output() gave, since that bound is what makes the budget stop at exactly 0
// instead of turning negative, which would mean no cut.
void c_engine_session::sent(size_t n) {
    c_out* f = front();
    if (f == nullptr) return;
    f->written += n;
    if (budget_ > 0) budget_ -= (int64_t)n;
    if (f->written >= f->bytes.size()) delete f;
}

// Only the front entry matters for the wake-up time, because nothing behind it can go out before
// it. A time already past means there is work now.
uint64_t c_engine_session::next_due() const {
    uint64_t due = next_liveness_;
    const c_out* f = front();
    if (f != nullptr && f->not_before < due) due = f->not_before;
    return due;
}

void c_engine_session::tick(uint64_t now) {
    if (state_ != e_state::connected || now < next_liveness_) return;
    const uint8_t liveness[4] = {kPktLiveness, 0, 0, 4};
    if (!queue_bytes(liveness, sizeof liveness, now)) fail("out-of-memory");
    // Counted from now and not from the missed due time, so a late call sends one liveness packet
    // rather than a burst to catch up.
    next_liveness_ = now + cfg_->liveness_send_ms;
}

// Buffers everything first and then cuts. Bytes of an unfinished packet stay in in_ for the next
// call, as do bytes left behind when reading ends.
void c_engine_session::receive(const uint8_t* data, size_t length, uint64_t now) {
    if (!reading()) return;
    if (!in_.append(data, length)) {
        fail("out-of-memory");
        return;
    }
    in_.consume(cut_packets(in_.data(), in_.size(), now));
}

void c_engine_session::receive_in_place(uint8_t* data, size_t length, uint64_t now) {
    if (!reading()) return;
    // Packets are cut from the bytes where they lie; only an unfinished one
    // is held back, and it takes just the bytes it lacks from the next read:
    // a large request is not copied once more on its way through.
    size_t taken = 0;
    // Tops up in_ to upto bytes from the new data, or with as many as there are. With 3 bytes
    // held, take(4) moves one; if the header then says 20, take(20) moves 16 more. The result is
    // false only when memory runs out, so the caller has to check the size for itself. A target
    // already reached takes nothing.
    auto take = [&](size_t upto) {
        const size_t n = upto > in_.size() ? upto - in_.size() : 0;
        const size_t k = n < length - taken ? n : length - taken;
        if (!in_.append(data + taken, k)) return false;
        taken += k;
        return true;
    };
    if (!in_.empty()) {
        if (!take(4)) return fail("out-of-memory");
        if (in_.size() < 4) return;
        // The header's length (bytes 2 and 3, big-endian) is the whole
        // packet's; one too small is the cut's to refuse.
        const size_t whole = (size_t)in_.data()[2] << 8 | in_.data()[3];
        if (!take(whole)) return fail("out-of-memory");
        if (in_.size() < whole) return;
        in_.consume(cut_packets(in_.data(), in_.size(), now));
        if (!in_.empty()) {
            // Refused or no longer read: the rest waits behind it as it did.
            if (!in_.append(data + taken, length - taken)) fail("out-of-memory");
            return;
        }
    }
    // Reached only with in_ empty, so the packets still in data can be cut where they lie and the
    // leftover starts a fresh in_. Cutting here while in_ held bytes would process packets out of
    // order.
    const size_t used = taken + cut_packets(data + taken, length - taken, now);
    if (used < length && !in_.append(data + used, length - used)) fail("out-of-memory");
}

// Handles the whole packets at the start of bytes and returns how many bytes they took, which the
// caller must drop. reading() is asked again before each packet because on_packet() may fail the
// session or set stopped_reading_. Payloads are unscrambled in place, so the bytes must be
// writable and must not be cut a second time.
size_t c_engine_session::cut_packets(uint8_t* bytes, size_t size, uint64_t now) {
    size_t used = 0;
    while (reading()) {
        a_engine_packet packet;
        char why[96];
        const e_cut cut = engine_cut_packet(bytes + used, size - used, &packet, why, sizeof why);
        if (cut == e_cut::need_more) break;
        if (cut == e_cut::malformed) {
            fail(why);
            break;
        }
        used += packet.length;
        log_->line(who_, "packet type=%u flags=0x%02x length=%zu", packet.type, packet.flags,
                   packet.length);
        on_packet(packet, now);
    }
    return used;
}

// The order of the handshake is kept here: an optional location request, then the app-connect,
// then data, cancel and liveness packets. A second location request, or data before the
// app-connect, fails the session. Incoming liveness packets need no answer.
void c_engine_session::on_packet(const a_engine_packet& packet, uint64_t now) {
    char why[64];
    switch (state_) {
    case e_state::start:
        if (packet.type == kPktLocation) return on_verify(packet, now);
        if (packet.type == kPktAppConnect) return on_appconnect(packet, now);
        break;
    case e_state::verified:
        if (packet.type == kPktAppConnect) return on_appconnect(packet, now);
        break;
    case e_state::connected:
        if (packet.type == kPktData || packet.type == kPktDataLong) return on_data(packet, now);
        if (packet.type == kPktCancel) return on_cancel(now);
        if (packet.type == kPktLiveness) return;
        break;
    case e_state::failed:
        return;
    }
    ut_snprintf(why, sizeof why, "unexpected-packet type=%u", packet.type);
    fail(why);
}

// The parser gets the whole packet, header included, not just its payload. The state moves on when
// the answer is queued, not when it is sent, so a client that does not wait can have its
// app-connect handled while the delayed answer is still in the queue.
void c_engine_session::on_verify(const a_engine_packet& packet, uint64_t now) {
    a_engine_location request;
    if (!engine_location_parse(packet.bytes, packet.length, false, &request) ||
        request.kind != kLocTdsRequest) {
        fail("bad-verify-request");
        return;
    }
    log_->text(who_, "verify name=", engine_location_wanted(request));
    a_engine_location response;
    engine_location_response(request, cfg_->has_wrong_name ? cfg_->wrong_name : cfg_->server_name,
                             port_, cfg_->location_address, &response);
    c_engine_buf bytes;
    if (!engine_location_write(response, &bytes) ||
        !queue_bytes(bytes.data(), bytes.size(), now + cfg_->delay_ms[kStageVerify])) {
        fail("out-of-memory");
        return;
    }
    state_ = e_state::verified;
    if (cfg_->stop_reading == kStageVerify) stopped_reading_ = true;
}

void c_engine_session::on_appconnect(const a_engine_packet& packet, uint64_t now) {
    if (!(packet.flags & kFlagScrambled)) {
        fail("appconnect-not-scrambled");
        return;
    }
    // Works in place and has to come before any look at the payload, whose first byte is checked
    // against the record below.
    engine_scramble_packet(packet.bytes, packet.length, false);
    const uint64_t at = now + cfg_->delay_ms[kStageAppConnect];
    c_engine_buf payload;
    const char* why = nullptr;
    a_engine_appconnect request;
    a_engine_appconnect reply;
    bool valid = packet.payload_length() >= 1 &&
                 engine_appconnect_decode(packet.payload() + 1, packet.payload_length() - 1,
                                          &request, &why);
    if (packet.payload_length() < 1) why = "appconnect-empty";
    if (valid && request.size != request.length) valid = false, why = "appconnect-size-mismatch";
    // The lead byte holds the low 8 bits of the record's size: a size of 300 must come with a lead
    // of 44. Each test runs only while valid still holds, so why names the first one that failed.
    if (valid && packet.payload()[0] != (uint8_t)request.size)
        valid = false, why = "appconnect-lead-mismatch";
    if (valid && request.major < 2) valid = false, why = "appconnect-major-too-small";
    bool ok;
    if (!valid) {
        // A server text tells the client why; the connection then ends.
        ok = payload.put_u8(0) && payload.append_text("Invalid app-connect record: ") &&
             payload.append_text(why);
    } else {
        log_->appconnect(who_, request);
        if (cfg_->reply.has_text) {
            const c_engine_buf& text = cfg_->reply.text;
            const uint8_t lead = (cfg_->reply.given & a_engine_reply_settings::kLead)
                                     ? cfg_->reply.lead
                                     : (uint8_t)text.size();
            ok = payload.put_u8(lead) && payload.append(text.data(), text.size());
        } else {
            ok = engine_appconnect_reply(request, cfg_->reply, &payload, &reply);
        }
    }
    c_engine_buf framed;
    if (!ok || payload.size() > kMaxStreamPacket - 4 ||
        !engine_frame_packet(&framed, kPktAppConnect, kFlagScrambled | kFlagEnd, payload.data(),
                             payload.size())) {
        fail("out-of-memory");
        return;
    }
    engine_scramble_packet(framed.data(), framed.size(), true);
    if (!queue_bytes(framed.data(), framed.size(), at)) {
        fail("out-of-memory");
        return;
    }
    // The refusal text is queued by now, and failing afterwards lets it drain before finished()
    // turns true.
    if (!valid) {
        fail(why);
        return;
    }
    state_ = e_state::connected;
    if (!cfg_->reply.has_text) {
        static_assert(sizeof conn_->charset >= sizeof reply.charset);
        memcpy(conn_->charset, reply.charset, sizeof reply.charset);
        conn_->charset[sizeof reply.charset] = '\0';
    }
    // The marker goes in right behind the reply with the same due time, so the reply leaves in
    // plain form and output() then stops until tls_started() removes the marker. Encryption 1
    // takes no marker; it sets simple_, which scrambles data packets instead.
    if (!cfg_->reply.has_text && reply.encryption >= 2 && reply.encryption <= 4 &&
        !queue_tls_start(at)) {
        fail("out-of-memory");
        return;
    }
    // A reply given as text never fills the reply record, so nothing is negotiated from it, and
    // compress_, threshold_, simple_ and room_ keep the values they had.
    if (!cfg_->reply.has_text) {
        compress_ = (reply.flags & kAppFlagCompress) != 0;
        threshold_ = reply.threshold != 0 ? reply.threshold : 120;
        simple_ = reply.encryption == 1;
        // The smaller of the two clamped sizes wins. A client asking for 512 and a reply saying
        // 2048 give 512, and room_ becomes 512 - 9 = 503 payload bytes.
        const size_t limit = packet_limit(request.maxpacket) < packet_limit(reply.maxpacket)
                                 ? packet_limit(request.maxpacket)
                                 : packet_limit(reply.maxpacket);
        // The client's room for a packet is its buffer less 5 bytes.
        room_ = limit - 5 - 4;
        if (compress_) {
            zlib_ = new c_engine_zlib;
            if (!zlib_->start()) {
                fail("compression-unavailable");
                return;
            }
        }
    }
    if (cfg_->liveness_send_ms != 0) next_liveness_ = now + cfg_->liveness_send_ms;
    if (cfg_->stop_reading == kStageAppConnect) stopped_reading_ = true;
}

// The decoder keeps its place between calls, so an item may span packets. logged_ is likewise a
// cursor kept over the whole message, so each item is logged once however many packets bring it.
// The outcome is not returned: callers have to look at state_.
void c_engine_session::feed_items(const uint8_t* payload, size_t length) {
    char why[96];
    switch (decoder_.feed(payload, length, &request_, why, sizeof why)) {
    case c_engine_item_decoder::e_result::ok: break;
    case c_engine_item_decoder::e_result::malformed: fail(why); break;
    case c_engine_item_decoder::e_result::no_memory: fail("request-too-large"); break;
    }
    a_engine_item item;
    while (request_.next(&logged_, &item)) log_->item(who_, item);
}

void c_engine_session::on_data(const a_engine_packet& packet, uint64_t now) {
    // Undoes the sender's steps in reverse: queue_data() deflates, frames and then scrambles, so
    // the payload has to be unscrambled before it can be inflated.
    if (packet.flags & kFlagScrambled) engine_scramble_packet(packet.bytes, packet.length, false);
    else if (simple_) return fail("data-packet-not-scrambled");
    if (packet.flags & kFlagCompressed) {
        if (!compress_) return fail("compressed-packet-without-compression");
        if (packet.type != kPktData) return fail("compressed-packet-of-type-15");
        c_engine_buf inflated;
        switch (zlib_->inflate_payload(packet.payload(), packet.payload_length(), kInflateLimit,
                                       &inflated)) {
        case c_engine_zlib::e_inflate::ok: break;
        case c_engine_zlib::e_inflate::corrupt: return fail("inflate-failed");
        case c_engine_zlib::e_inflate::too_large: return fail("inflated-too-large");
        case c_engine_zlib::e_inflate::no_memory: return fail("out-of-memory");
        }
        feed_items(inflated.data(), inflated.size());
    } else {
        // The sender resets its deflate stream whenever a packet this large
        // goes out plain.
        if (compress_ && packet.length >= threshold_) zlib_->reset_inflate();
        feed_items(packet.payload(), packet.payload_length());
    }
    // feed_items() reports trouble only through the state, hence the check before going on.
    // Without the end flag the request simply waits for more packets.
    if (state_ == e_state::failed || !(packet.flags & kFlagEnd)) return;
    if (!decoder_.complete()) return fail("message-ends-inside-long-item");
    log_->line(who_, "end");
    dispatch(now);
}

// Entries partly written have to stay, since cutting one short would leave the client in the
// middle of a packet. Close markers stay too, so a planned close still happens. The next link is
// read before the delete, which takes the entry out of the list.
void c_engine_session::drop_unsent() {
    c_utils_link* l = out_.next;
    while (l != &out_) {
        c_out* o = static_cast<c_out*>(l);
        l = l->next;
        if (o->written == 0 && !o->close) delete o;
    }
}

void c_engine_session::on_cancel(uint64_t now) {
    log_->line(who_, "cancel");
    // In this mode the cancel is only logged; a request partly received stays as it is and goes on
    // collecting packets.
    if (cfg_->cancel == kCancelNone) return;
    // The message, its log cursor and the decoder have to be reset together, or the next request
    // would begin inside a half-read item or skip lines in the log.
    request_.clear();
    logged_ = 0;
    decoder_.reset();
    // Acknowledged at once, what has not started to go out is dropped (the
    // client skips the rest of the interrupted reply up to the
    // acknowledgement anyway); acknowledged late, the reply goes out whole
    // first and the acknowledgement after it.
    if (cfg_->cancel == kCancelAck) drop_unsent();
    // The client resets both streams when the acknowledgement arrives; a
    // reply queued before a late one was deflated already and still reaches
    // the client's old stream.
    if (compress_) {
        zlib_->reset_deflate();
        zlib_->reset_inflate();
    }
    const uint8_t flags = kFlagEnd | kFlagAttnAck | (simple_ ? kFlagScrambled : 0);
    const uint8_t ack[4] = {kPktData, flags, 0, 4};
    if (!queue_bytes(ack, sizeof ack, now + cfg_->cancel_delay_ms)) fail("out-of-memory");
}

void c_engine_session::dispatch(uint64_t now) {
    const uint64_t at = now + cfg_->delay_ms[kStageData];
    // A copy of the cursor, so looking whether the script has a step left does not use that step
    // up. script_cursor_ itself lives as long as the connection: each request takes the next
    // scripted message, and once the script is used up the handlers answer.
    size_t probe = script_cursor_;
    a_engine_reply_step step;
    bool ok;
    if (cfg_->has_script && cfg_->script.next(&probe, &step)) {
        ok = emit(cfg_->script, &script_cursor_, at, false);
    } else if (conn_->connected && shared_->drop_requested(conn_->number)) {
        // Another connection dropped this one: it ends instead of answering.
        log_->line(who_, "closed by=drop");
        ok = queue_close(at);
    } else {
        a_engine_request* request = new a_engine_request;
        request->message = &request_;
        request->config = cfg_;
        request->connection = id_;
        request->who = who_;
        request->log = log_;
        request->state = shared_;
        request->conn = conn_;
        c_engine_reply reply;
        size_t cursor = 0;
        const a_engine_handler& handler = engine_choose_handler(request);
        ok = engine_handle(handler, *request, &reply);
        // A handler's reply may be more than one message ('@' after it).
        size_t rest = 0;
        // rest only peeks for another step while cursor is what emit() moves on. emit() returns
        // after each send step, so one round sends one message. Each round gets the original due
        // time, as the delays inside emit() change only its own copy.
        while (ok && reply.next(&rest, &step)) {
            ok = emit(reply, &cursor, at, true);
            rest = cursor;
        }
        delete request;
    }
    request_.clear();
    logged_ = 0;
    if (!ok) fail("out-of-memory");
}

// Sends steps from *cursor on up to the end of one message and leaves the cursor behind it, so the
// next call continues there. False means a step could not be encoded or queued, and the caller
// fails the session.
bool c_engine_session::emit(const c_engine_reply& reply, size_t* cursor, uint64_t at, bool own) {
    c_data_sink sink(this, &at, own);
    c_engine_item_encoder encoder(&sink, room_);
    a_engine_reply_step s;
    // Pending items must go out before anything that bypasses the encoder, such as a ready-made
    // packet, raw stream bytes, a delay or a close; otherwise the bytes would leave out of order
    // or with the wrong due time.
    auto flush_pending = [&]() { return encoder.pending().empty() || encoder.flush(); };
    while (reply.next(cursor, &s)) {
        a_engine_item item;
        item.tag = s.tag;
        item.is_long = s.is_long;
        item.data = s.data;
        item.length = s.length;
        switch (s.step) {
        case e_reply_step::item:
            if (!encoder.put(item)) return false;
            break;
        case e_reply_step::items:
            if (!encoder.put_stored(s.data, s.length)) return false;
            break;
        case e_reply_step::raw:
            item.raw = true;
            if (!encoder.put(item)) return false;
            break;
        case e_reply_step::packet: {
            c_engine_buf framed;
            if (!flush_pending() ||
                !engine_frame_packet(&framed, s.type, s.flags, s.data, s.length) ||
                !queue_bytes(framed.data(), framed.size(), at))
                return false;
            break;
        }
        case e_reply_step::stream:
            if (!flush_pending() || !queue_bytes(s.data, s.length, at)) return false;
            break;
        case e_reply_step::delay:
            if (!flush_pending()) return false;
            at += s.ms;
            break;
        case e_reply_step::send: {
            // The rest is not flushed but queued here with the end flag, so the message's last
            // packet carries it, even when nothing is pending and the packet is only a header.
            c_engine_buf& last = encoder.pending();
            sink.note(last.size());
            sink.log_cuts();
            if (!queue_data(last.data(), last.size(), kFlagEnd, at)) return false;
            // A close right after the end belongs to this reply.
            size_t peek = *cursor;
            if (reply.next(&peek, &s) && s.step == e_reply_step::close) {
                *cursor = peek;
                return queue_close(at);
            }
            return true;
        }
        case e_reply_step::close:
            return flush_pending() && queue_close(at);
        }
    }
    // The steps ran out without a send, so what is pending goes out without the end flag.
    return flush_pending();
}

// Queues the bytes as they stand, with no compression or scrambling, so the caller passes them
// fully framed. They get an entry of their own at the tail, which is the place just before the
// list head out_.
bool c_engine_session::queue_bytes(const uint8_t* bytes, size_t length, uint64_t at) {
    c_out* o = new c_out;
    o->not_before = at;
    if (!o->bytes.append(bytes, length)) {
        delete o;
        return false;
    }
    o->linkBefore(&out_);
    return true;
}

// The due time needs no check: the marker shares it with the app-connect reply queued ahead, so by
// the time it reaches the front that time has passed.
bool c_engine_session::tls_due() const {
    const c_out* f = front();
    return f != nullptr && f->starts_tls;
}

void c_engine_session::tls_started() {
    if (tls_due()) delete front();
}

bool c_engine_session::queue_tls_start(uint64_t at) {
    c_out* o = new c_out;
    o->not_before = at;
    o->starts_tls = true;
    o->linkBefore(&out_);
    return true;
}

bool c_engine_session::queue_close(uint64_t at) {
    c_out* o = new c_out;
    o->not_before = at;
    o->close = true;
    o->linkBefore(&out_);
    return true;
}

bool c_engine_session::queue_data(const uint8_t* payload, size_t length, uint8_t flags,
                                  uint64_t at) {
    if (simple_) flags |= kFlagScrambled;
    // The packets of one reply, due together, go into one entry: the socket
    // takes them in one write.
    c_out* tail = out_.isLinked() ? static_cast<c_out*>(out_.prev) : nullptr;
    // A tail with another due time cannot be shared, as an entry has just one not_before, and
    // bytes must not land behind a close or TLS marker.
    const bool joins = tail != nullptr && !tail->close && !tail->starts_tls && tail->not_before == at;
    c_out* o = joins ? tail : new c_out;
    o->not_before = at;
    // Where this packet begins in an entry that may already hold others. On failure the entry is
    // cut back to this point, and scrambling starts here so that earlier packets are not scrambled
    // twice.
    const size_t start = o->bytes.size();
    bool ok = false;
    // The 4 is the packet header, matching the whole-packet length that on_data() compares. With
    // the default threshold of 120, a payload of 116 bytes is deflated and one of 115 goes out
    // plain without touching the stream.
    if (compress_ && 4 + length >= threshold_) {
        c_engine_buf z;
        if (zlib_->deflate_payload(payload, length, room_, &z)) {
            ok = engine_frame_packet(&o->bytes, kPktData, flags | kFlagCompressed, z.data(), z.size());
        } else {
            // Sent plain; its size tells the client to reset its inflate
            // stream as this one is reset.
            zlib_->reset_deflate();
            ok = engine_frame_packet(&o->bytes, kPktData, flags, payload, length);
        }
    } else {
        ok = engine_frame_packet(&o->bytes, kPktData, flags, payload, length);
    }
    if (!ok) {
        if (joins) (void)o->bytes.resize(start);
        else delete o;
        return false;
    }
    if (flags & kFlagScrambled) engine_scramble_packet(o->bytes.data() + start, o->bytes.size() - start, true);
    if (!joins) o->linkBefore(&out_);
    return true;
}

// Fuzz target for the server's answer to the app-connect record. Input: one
// mode byte, then the bytes.
//  - mode bit 0 clear: the bytes are a server's record as it arrived: it is
//    checked (in an exact-size block, so a read past it is caught) and read
//    into a zeroed full record, which must hold the first bytes unchanged.
//  - mode bit 0 set: the bytes are what the server sends on the wire after
//    the client's record: packets that the handshake (StrmGetInd) reads.
//    Packets flagged as scrambled are scrambled here first, so the fuzzer
//    need not learn the scrambling. Bit 1 asks for a large buffer size.
// A handshake that succeeds must leave the session with settings inside
// their limits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "strm/strm_pres.h"
#include "strm/strm_sconn.h"
#include "tests/support/strm_double.h"
#include "strm/strm_appconnect.h"
#include "strm/strm_compress.h"
#include "strm/strm_session.h"

namespace appconnect_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

// Sends nowhere; the first send is answered with the prepared bytes.
class ReplyConn : public strm_double::MemConn {
public:
    std::vector<uint8_t> reply;
    bool answered = false;
    uint8_t send(c_strm_buffer*) override {
        if (!answered) {
            answered = true;
            feed(reply.data(), reply.size());
        }
        return STRM_DONE;
    }
};

void check_record(const uint8_t* data, size_t size) {
    uint8_t* exact = static_cast<uint8_t*>(calloc(size ? size : 1, 1));
    if (size) memcpy(exact, data, size);
    const char* failed = strm_appconnect_check(exact, size, 0);
    (void)strm_appconnect_check(exact, size, 1);
    uint8_t image[STRM_APPCONNECT_SIZE];
    strm_appconnect_image(exact, size, image);
    const size_t taken = size < STRM_APPCONNECT_SIZE ? size : STRM_APPCONNECT_SIZE;
    if (taken && memcmp(image, exact, taken) != 0) fail();
    for (size_t i = taken; i < STRM_APPCONNECT_SIZE; ++i)
        if (image[i] != 0) fail();
    a_strm_appconnect r;
    strm_appconnect_decode(image, &r);
    if (strlen(r.charset) > STRM_APPCONNECT_NAME || strlen(r.language) > STRM_APPCONNECT_NAME) fail();
    if (failed == nullptr) {
        if (r.size != size || r.size < STRM_APPCONNECT_MIN || r.major < 2) fail();
        if (r.max_packet < STRM_APPCONNECT_PACKET_MIN || r.max_packet > STRM_APPCONNECT_PACKET_MAX) fail();
    }
    free(exact);
}

void run_handshake(const uint8_t* data, size_t size, bool large) {
    // Whole packets flagged as scrambled are scrambled as the server does.
    std::vector<uint8_t> wire(data, data + size);
    for (size_t at = 0; wire.size() - at >= STRM_PKT_SHORT_HEADER;) {
        const size_t length = strm_header_length(wire.data() + at);
        if (length < STRM_PKT_SHORT_HEADER || length > wire.size() - at) break;
        if (wire[at + 1] & STRM_PF_SCRAMBLED) StrmEncryptPacket(wire.data() + at);
        at += length;
    }

    c_strm_buffer_pool pool(large ? 16000 : 1460);
    a_strm_session_mgr mgr;
    strm_double::NullPort port;
    auto* conn = new ReplyConn();
    conn->reply = std::move(wire);
    // The notifier has no connection to wait on: every wait gives up.
    c_strm_sconn* s = new c_strm_sconn(&mgr, conn, &port, &pool, "fuzz", new strm_double::Notifier(), nullptr);
    conn->set_owner(s);
    (void)SQLPresAttachState(s);

    a_strm_appconnect request;
    request.echo1 = 0x01020304;
    request.echo2 = 0x05060708;
    a_strm_appconnect reply;
    const int r = StrmGetInd(s, &request, &reply);
    if (r < STRM_IND_OK || r > STRM_IND_NO_COMPRESSION) fail();
    if (r == STRM_IND_OK) {
        if (reply.liveness < 0) fail();
        if (reply.echo1 != request.echo1 || reply.echo2 != request.echo2) fail();
        if (s->max_packet > STRM_MAX_PACKET || s->max_packet < STRM_APPCONNECT_PACKET_MIN) fail();
        if (!(s->handshake_done & 1)) fail();
        if ((reply.flags & STRM_AC_COMPRESS) && s->compress == nullptr) fail();
        if (StrmGetInd(s, &request, &reply) != STRM_IND_ALREADY_DONE) fail();
        // What followed the record is read as items.
        for (int n = 0; n < 1000; ++n) {
            uint8_t tag = 0;
            size_t length = 0;
            const uint8_t* item = nullptr;
            const int got = SQLPresGetItem(s, &tag, &length, &item);
            if (got == SQLPRES_ERROR) continue;
            if (got != SQLPRES_OK) break;
            volatile uint8_t sum = 0;
            if (item != nullptr)
                for (size_t i = 0; i < length; ++i) sum = (uint8_t)(sum + item[i]);
        }
    }
    strm_double::end_session(s);
}

}  // namespace

ZRV_FUZZ_ENTRY(appconnect)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    if (mode & 1)
        run_handshake(data + 1, size - 1, (mode & 2) != 0);
    else
        check_record(data + 1, size - 1);
    return 0;
}

}  // namespace appconnect_fuzz

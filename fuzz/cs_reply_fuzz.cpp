// Fuzz target for the replies every request reads: reply headers, server
// error records with their texts and parameters, numbered values, the
// server's final item, as a scripted server sends them. Input: a mode byte,
// a packet-size byte, then the reply's items, cut into end-flagged data
// packets of that payload size (times 8; 0 for whole packets), so items may
// also straddle packets, which the reader must refuse.
// Mode bits 0-1: the request (delete file, ping, disconnect, or a reply read
// step by step with 64-bit values allowed); bit 2: code 111 watched; bit 3:
// a second request follows on what remains.
// Whatever the reply, the status must agree with the status block, and the
// connection object must hold exactly its holders' references.
#include <cstddef>
#include <cstdint>

#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_small_requests.h"
#include "fuzz/cmdseq_fuzz.h"
#include "fuzz/fuzz_entry.h"

namespace cs_reply_fuzz {

namespace {

int run(fuzz_cmdseq::Client& c, int operation) {
    i_cs_StatusReset(&c.status, c.conn);
    switch (operation) {
        case 0: return i_cs_DeleteFile(c.conn, &c.status, "f");
        case 1: return i_cs_Ping(c.conn, &c.status);
        case 2: return i_cs_DisconnectRequest(c.conn);
        default: break;
    }
    int r = i_cs_StartRequest(c.conn, &c.status, 1);
    if (r != CS_REQ_OK) return r;
    r = SQLPresPutTag(c.conn->session, CS_TAG_COMMIT, 0);
    if (r == SQLPRES_OK) r = SQLPresSyncPoint(c.conn->session);
    if (r != SQLPRES_OK) return i_cs_HandleSQLPresError(c.conn, r, &c.status);
    r = i_cs_ReadReplyHeader(c.conn, &c.status);
    if (!cs_reply_received(r)) return i_cs_FinishRequest(c.conn, r);
    for (int i = 0; i < 64; ++i) {
        uint8_t slot = 0;
        uint32_t v32 = 0;
        uint64_t v64 = 0;
        int end = 0;
        const int v = i_cs_ReadNumberedValue(c.conn, &c.status, &slot, &v32, &v64, &end);
        if (v != CS_REQ_OK) return v == CS_REQ_PROTOCOL ? i_cs_ProtocolFinish(c.conn, &c.status) : v;
        if (end) break;
    }
    return i_cs_FinishRequest(c.conn, r);
}

}  // namespace

ZRV_FUZZ_ENTRY(cs_reply)(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const size_t room = (size_t)data[1] * 8;
    fuzz_cmdseq::Client c;
    c.conn_io->answers.push_back(fuzz_cmdseq::packets_of(data + 2, size - 2, room));
    c.make_connection();
    if (mode & 0x04) c.conn->flags |= CS_CONN_WATCH_111;
    const int operation = mode & 0x03;
    int result = run(c, operation);
    fuzz_cmdseq::check_result(result, c.status);
    c.check_count();
    if (operation == 2 && c.connected()) fuzz_cmdseq::fail();  // a disconnect always ends it
    if (result == CS_REQ_LOST || result == CS_REQ_NO_MEMORY || result == CS_REQ_ENDED) {
        if (c.connected()) fuzz_cmdseq::fail();
    }
    if ((mode & 0x08) && c.connected()) {
        result = run(c, (mode >> 4) & 0x03);
        fuzz_cmdseq::check_result(result, c.status);
        c.check_count();
    }
    return 0;
}

}  // namespace cs_reply_fuzz

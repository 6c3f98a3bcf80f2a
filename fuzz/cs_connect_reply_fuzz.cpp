// Fuzz target for what a server answers to a connect: its app-connect
// record, as the connect driver takes it (status, charset and language
// texts, versions, encryption, liveness), and the reply to the connect
// request (the connection number, the header, the numbered values), then a
// disconnect that gets no answer. Input: a mode byte, a 16-bit length L
// (little-endian), L bytes that the server sends after the client's
// app-connect record (packets; those flagged as scrambled are scrambled
// here first), then the items of the connect reply, sent whole.
// Mode bit 0: a charset asked for explicitly; bit 1: a language asked for;
// bits 2-4: the encryption kind asked for.
// The connection must end the disconnect not connected, holding exactly
// the target's reference; statuses must agree with the status block.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cmdseq/cs_appconnect.h"
#include "cmdseq/cs_connect.h"
#include "fuzz/cmdseq_fuzz.h"
#include "fuzz/fuzz_entry.h"
#include "strm/strm_appconnect.h"
#include "strm/strm_session.h"

namespace cs_connect_reply_fuzz {

ZRV_FUZZ_ENTRY(cs_connect_reply)(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t mode = data[0];
    size_t length = (size_t)data[1] | (size_t)data[2] << 8;
    data += 3;
    size -= 3;
    if (length > size) length = size;

    // The server's answer to the app-connect record, scrambled where flagged.
    std::vector<uint8_t> handshake(data, data + length);
    for (size_t at = 0; handshake.size() - at >= STRM_PKT_SHORT_HEADER;) {
        const size_t n = strm_header_length(handshake.data() + at);
        if (n < STRM_PKT_SHORT_HEADER || n > handshake.size() - at) break;
        if (handshake[at + 1] & STRM_PF_SCRAMBLED) StrmEncryptPacket(handshake.data() + at);
        at += n;
    }

    fuzz_cmdseq::Client c;
    c.conn_io->answers.push_back(std::move(handshake));
    c.conn_io->answers.push_back(fuzz_cmdseq::packets_of(data + length, size - length, 0));

    a_strm_appconnect mine;
    mine.api = 2;
    mine.flags = STRM_AC_DEFAULT_BUFFER | STRM_AC_COMPRESS_ALLOWED;
    strcpy(mine.charset, "utf8");
    strcpy(mine.language, "en");
    a_strm_appconnect reply;
    if (StrmGetInd(c.session, &mine, &reply) != STRM_IND_OK) return 0;
    if (strlen(reply.charset) > STRM_APPCONNECT_NAME || strlen(reply.language) > STRM_APPCONNECT_NAME)
        fuzz_cmdseq::fail();

    a_cmdseq_session_req request;
    request.env = &c.env;
    if (mode & 0x01) request.charset = "cp1252";
    if (mode & 0x02) request.language = "de";
    request.encryption.enc_kind = (mode >> 2) & 0x07;
    if (request.encryption.enc_kind > STRM_ENC_RSA_TLS_FIPS) request.encryption.enc_kind = STRM_ENC_NONE;
    c.make_connection();
    if (!i_cs_AcceptAppConnect(c.conn, &request, &mine, &reply, &c.status, nullptr)) {
        if (c.status.code >= 0) fuzz_cmdseq::fail();  // a refusal says why
        (void)i_cs_DropConnection(c.conn, &c.status);
        c.check_count();
        if (c.connected()) fuzz_cmdseq::fail();
        return 0;
    }
    const int32_t warned = c.status.code;
    if (warned < 0) fuzz_cmdseq::fail();

    int32_t server_flag = -1;
    i_cs_StatusReset(&c.status, c.conn);
    const int result = i_cs_ConnectExchange(c.conn, &c.status, "UID=u;PWD=p", nullptr, &server_flag);
    fuzz_cmdseq::check_result(result, c.status);
    if (cs_reply_received(result) && server_flag != 0 && server_flag != 1) fuzz_cmdseq::fail();
    c.check_count();
    (void)i_cs_DisconnectRequest(c.conn);
    if (c.connected()) fuzz_cmdseq::fail();
    c.check_count();
    return 0;
}

}  // namespace cs_connect_reply_fuzz

// Finding servers over TCP/IP: a server's name confirmed over a new TCP
// connection before the connection is taken (see strm_tcp_locate.h). The
// request goes out as a location packet (strm_locate_packet.h); the answer's
// header is taken through the packet-header code (strm_packet.h), and its
// length is checked before anything more is read. The search that uses this
// step is strm_tcp_locate.cpp; what the three files share is
// strm_tcp_locate_steps.h.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "strm/strm_locate_packet.h"
#include "strm/strm_packet.h"
#include "strm/strm_socket.h"
#include "strm/strm_tcp_locate.h"
#include "strm/strm_tcp_locate_steps.h"

using tcp_locate::is_off;
using tcp_locate::kNameCompare;
using tcp_locate::now_ms;
using tcp_locate::wait_readable;

// ---- Verifying a server over a new connection ---------------------------------------------------------

namespace {

struct a_verify_read {
    int fd;
    uint64_t deadline;
    int timed_out = 0;
    int error = 0;  // errno of a failed read; 0 for the end of the stream
};

int read_exact(void* context, uint8_t* buffer, size_t n) {
    auto* r = static_cast<a_verify_read*>(context);
    size_t got = 0;
    while (got < n) {
        const int w = wait_readable(r->fd, r->deadline);
        if (w <= 0) {
            r->timed_out = w == 0;
            r->error = w < 0 ? errno : 0;
            return 0;
        }
        const ssize_t k = strm_recv(r->fd, buffer + got, n - got, 0);
        if (k > 0) {
            got += (size_t)k;
            continue;
        }
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        r->error = k < 0 ? errno : 0;
        return 0;
    }
    return 1;
}

bool send_all(int fd, const uint8_t* bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t k = strm_send(fd, bytes + done, length - done, MSG_NOSIGNAL);
        if (k <= 0) return false;
        done += (size_t)k;
    }
    return true;
}

}  // namespace

namespace tcp_locate {

// Seconds of Timeout, or the default; logged when given and asked.
uint32_t timeout_of(const a_cs_link_parm* table, a_strm_msg_context* msgs, strm_log_context* log, bool note) {
    if (!given(table, TCP_PARM_TIMEOUT)) return STRM_TCP_DEFAULT_TIMEOUT;
    const uint32_t t = row(table, TCP_PARM_TIMEOUT).value.number;
    if (note) ctx_log_message_if(msgs, log, CS_MSG_TIMEOUT_USED, t);
    return t;
}

// Opens a TCP connection to the address and checks the server's name over
// it: 0 with the connected socket, 3 not this server (or no answer), 4 a
// failure.
uint8_t connect_verify(c_strm_tcp_port* port, const char* server_name, const sockaddr_in* address, int* out,
                       const a_cs_link_parm* table, strm_log_context* log) {
    *out = -1;
    a_strm_msg_context* msgs = port->msgs;
    int fd = -1;
    const uint8_t opened = strm_tcp_open_socket(port, table, STRM_TCP_SOCKET_TCP, address, log, &fd);
    if (opened != STRM_DONE) return opened;
    char text[32];
    strm_tcp_address_text(address, text, sizeof text);
    if (is_off(table, TCP_PARM_VERIFY)) {
        if (log != nullptr) ctx_log_message_if(msgs, log, CS_MSG_NOT_CHECKING_SERVER_NAME, text);
        *out = fd;
        return STRM_DONE;
    }
    ctx_log_message_if(msgs, log, CS_MSG_CHECKING_SERVER_NAME, text);
    std::unique_ptr<c_strm_broadcast_pkt> request(
        c_strm_broadcast_pkt::create(c_strm_broadcast_pkt::KIND_TDS_REQUEST, nullptr, 0));
    if (request == nullptr || (server_name != nullptr && !request->set_item8_text(server_name, -1)) ||
        request->encoded() == nullptr) {
        (void)strm_close(fd);
        return STRM_FAILED;
    }
    if (!send_all(fd, request->encoded(), request->encoded_length())) {
        ctx_log_message_if(msgs, log, CS_MSG_CALL_FAILED_ERROR, "send()", errno);
        (void)strm_close(fd);
        return STRM_FAILED;
    }
    const uint32_t seconds = timeout_of(table, msgs, log, log != nullptr);
    a_verify_read reader;
    reader.fd = fd;
    reader.deadline = now_ms() + (uint64_t)seconds * 1000;
    const strm_verify verdict = strm_tcp_read_verify_reply(read_exact, &reader, server_name);
    if (verdict == strm_verify::verified) {
        *out = fd;
        return STRM_DONE;
    }
    (void)strm_close(fd);
    if (verdict == strm_verify::no_memory) return STRM_FAILED;
    if (verdict == strm_verify::no_reply && !reader.timed_out)
        ctx_log_message_if(msgs, log, CS_MSG_CALL_FAILED_ERROR, "recv()", reader.error);
    else if (verdict != strm_verify::malformed)
        ctx_log_message_if(msgs, log, CS_MSG_SERVER_NAME_UNCONFIRMED, text);
    return STRM_NOT_FOUND;
}

}  // namespace tcp_locate

// ---- The verification answer -----------------------------------------------------------------------

strm_verify strm_tcp_read_verify_reply(strm_exact_reader read, void* context, const char* server_name) {
    uint8_t reply[STRM_VERIFY_REPLY_MAX];
    // The answer is of a long-header type; its payload follows the 8 bytes.
    constexpr size_t kHeader = STRM_PKT_LONG_HEADER;
    if (!read(context, reply, kHeader)) return strm_verify::no_reply;
    ut_reader head(reply, kHeader);
    a_strm_packet_header header;
    if (!strm_packet_header_take(&head, &header)) return strm_verify::malformed;
    // The length decides how much more is read, so it is checked first.
    const size_t length = header.length;
    if (length < kHeader || length > sizeof reply) return strm_verify::malformed;
    if (length > kHeader && !read(context, reply + kHeader, length - kHeader)) return strm_verify::no_reply;
    c_strm_broadcast_pkt answer(c_strm_broadcast_pkt::KIND_TDS_RESPONSE, 0);
    const strm_pkt_parse parsed = answer.parse(reply + kHeader, length - kHeader, 1);
    if (parsed == strm_pkt_parse::no_memory) return strm_verify::no_memory;
    // A peer that sends a request back is no server.
    if (parsed != strm_pkt_parse::valid || !answer.is_response()) return strm_verify::malformed;
    const char* named = answer.server_name();
    if (named == nullptr || server_name == nullptr) return strm_verify::verified;
    return strncmp(named, server_name, kNameCompare) == 0 ? strm_verify::verified : strm_verify::wrong_name;
}

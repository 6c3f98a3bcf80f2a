// Finding servers over TCP/IP by UDP location (see strm_tcp_locate.h): the
// location packet sent to listed hosts or by broadcast, the wait for the named
// server's answer, and the addresses those packets go to. The search that
// uses these steps is strm_tcp_locate.cpp; what the three files share is
// strm_tcp_locate_steps.h.
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "strm/strm_locate_packet.h"
#include "strm/strm_socket.h"
#include "strm/strm_tcp_locate.h"
#include "strm/strm_tcp_locate_steps.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_netif.h"

namespace {

// Sends location packets over UDP, waits for the answer that names the wanted server, and turns
// host texts into the socket addresses both steps use. A broadcast goes from the local addresses
// or the Broadcast values through strm_tcp_host_address and, for local addresses,
// strm_tcp_broadcast_of, to send_location, which picks the ports. The answer is then read from a
// socket by wait_response under one fixed deadline. Addresses and ports stay in network byte order
// between these functions, and port 0 in an address means that none was given.
constexpr const char* kAllOnes = "255.255.255.255";
constexpr size_t kHostMax = 255;
constexpr size_t kResponseMax = 256;  // a location answer while searching

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

namespace tcp_locate {

// 1 readable, 0 not within the time, -1 the wait failed.
int wait_readable(int fd, uint64_t deadline) {
    // Each turn computes the time left again, so an interrupted poll goes on with the remainder
    // and not the full wait. One poll lasts at most 60000 ms, which keeps the value within an int;
    // with 150000 ms left it takes up to three.
    for (;;) {
        const uint64_t now = now_ms();
        if (now >= deadline) return 0;
        const uint64_t left = deadline - now;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, left > 60000 ? 60000 : (int)left);
        // poll also returns a positive count for an error on the socket, so the caller's receive
        // is where such an error shows up.
        if (r > 0) return 1;
        if (r < 0 && errno != EINTR) return -1;
    }
}

bool is_local_address(c_strm_tcp_port* port, uint32_t address) {
    if (address == htonl(INADDR_LOOPBACK)) return true;
    const a_cs_link_parm& locals = port->local_addresses;
    for (int32_t i = 0; i < locals.count; ++i) {
        in_addr a{};
        if (inet_pton(AF_INET, locals.value.texts[i], &a) == 1 && a.s_addr == address) return true;
    }
    return false;
}

// ---- Sending location packets -----------------------------------------------------------------

// The packet to the address, or (without a port) to every ServerPort and
// then 2638. 1 when a send succeeded and the last one did not fail.
int send_location(const a_udp_send& u, sockaddr_in to, bool broadcast) {
    // The address came by value, so the family and port set here do not reach the caller, which
    // can use its copy for the next send.
    a_strm_msg_context* msgs = u.port->msgs;
    to.sin_family = AF_INET;
    if (broadcast) {
        // Without SO_BROADCAST the system refuses a send to a broadcast address. It is switched
        // off again at the end, so the permission lasts only for this call.
        const int on = 1;
        if (setsockopt(u.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            if (!u.quiet) ctx_log_message_if(msgs, u.log, CS_MSG_BROADCAST_NOT_ENABLED, errno);
            return 0;
        }
        if (!u.quiet) ctx_log_message_if(msgs, u.log, CS_MSG_BROADCAST_ENABLED);
    }
    bool any = false, last_failed = false;
    auto send_one = [&](uint16_t port_net) {
        to.sin_port = port_net;
        if (broadcast && !u.quiet && strm_is_logging(u.log)) {
            char text[48];
            char dotted[INET_ADDRSTRLEN] = "";
            (void)inet_ntop(AF_INET, &to.sin_addr, dotted, sizeof dotted);
            (void)ut_snprintf(text, sizeof text, "%s:%d", dotted, (int)ntohs(port_net));
            ctx_log_message(msgs, u.log, CS_MSG_BROADCAST_SENDING, text);
        }
        if (strm_sendto(u.fd, u.bytes, u.length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
            // Quiet silences the broadcast messages, but a failed send is still reported.
            ctx_log_message_if(msgs, u.log, CS_MSG_CALL_FAILED_ERROR, "sendto()", errno);
            last_failed = true;
        } else {
            any = true;
            last_failed = false;
        }
    };
    if (to.sin_port != 0) {
        send_one(to.sin_port);
    } else {
        const a_cs_link_parm& ports = row(u.table, TCP_PARM_SERVER_PORT);
        bool had_default = false;
        for (int32_t i = 0; i < ports.count; ++i) {
            // The table holds ports in network byte order already, hence no htons here and a
            // converted constant in the comparison below.
            send_one(ports.value.numbers[i]);
            if (ports.value.numbers[i] == htons(STRM_TCP_DEFAULT_PORT)) had_default = true;
        }
        // The default port goes last unless it was listed, so its send then decides the result:
        // with 5000 listed, a failure there followed by success on 2638 gives 1, and the reverse
        // gives 0.
        if (!had_default) send_one(htons(STRM_TCP_DEFAULT_PORT));
    }
    if (broadcast) {
        const int off = 0;
        (void)setsockopt(u.fd, SOL_SOCKET, SO_BROADCAST, &off, sizeof off);
    }
    return any && !last_failed;
}

// The packet by broadcast: to every local address's broadcast address, or
// to the Broadcast values. 1 when any send succeeded.
int broadcast_location(const a_udp_send& u) {
    c_strm_tcp_port* port = u.port;
    int any = 0;
    sockaddr_in to{};
    // With no local address known there is nothing to derive a broadcast address from, so the
    // all-ones address is used. Any Broadcast values are still sent to afterwards.
    if (port->local_addresses.count == 0) {
        to.sin_addr.s_addr = INADDR_BROADCAST;
        any |= send_location(u, to, true);
    }
    const a_cs_link_parm& bcast = row(u.table, TCP_PARM_BROADCAST);
    if (bcast.count == 0) {
        for (int32_t i = 0; i < port->local_addresses.count; ++i) {
            if (!strm_tcp_host_address(port->local_addresses.value.texts[i], &to, port->msgs, u.log)) continue;
            to.sin_addr.s_addr = strm_tcp_broadcast_of(to.sin_addr.s_addr, port->msgs, u.log);
            any |= send_location(u, to, true);
        }
    } else {
        for (int32_t i = 0; i < bcast.count; ++i) {
            if (!strm_tcp_host_address(bcast.value.texts[i], &to, port->msgs, u.log)) continue;
            any |= send_location(u, to, true);
        }
    }
    return any;
}

// ---- Waiting for a location answer ----------------------------------------------------------------

// 0 found (the address in *found), 3 not found in time, 4 the wait failed.
uint8_t wait_response(c_strm_tcp_port* port, int fd, sockaddr_in* found, const char* server_name,
                      const a_cs_link_parm* table, strm_log_context* log, uint32_t seconds) {
    c_strm_broadcast_pkt response(c_strm_broadcast_pkt::KIND_RESPONSE, 0);
    const bool local_only = is_on(table, TCP_PARM_LOCAL_ONLY);
    // The widening comes before the multiplication, which would overflow 32 bits above 4294967
    // seconds. Datagrams skipped below do not move the deadline.
    const uint64_t deadline = now_ms() + (uint64_t)seconds * 1000;
    for (;;) {
        const int w = wait_readable(fd, deadline);
        if (w < 0) {
            ctx_log_message_if(port->msgs, log, CS_MSG_RESPONSE_WAIT_FAILED, errno);
            return STRM_FAILED;
        }
        if (w == 0) return STRM_NOT_FOUND;
        // A datagram longer than this is cut by the receive, and the parser sees only the first
        // 256 bytes.
        uint8_t datagram[kResponseMax];
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t n =
            strm_recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n == 0) return STRM_NOT_FOUND;
        if (n < 0) {
            ctx_log_message_if(port->msgs, log, CS_MSG_CALL_FAILED_ERROR, "recvfrom()", errno);
            return STRM_NOT_FOUND;
        }
        if (response.parse(datagram, (size_t)n, 0) != strm_pkt_parse::valid || !response.is_response()) continue;
        // The name must match exactly, case included, since several servers may answer one
        // broadcast.
        if (server_name == nullptr || response.server_name() == nullptr ||
            strcmp(response.server_name(), server_name) != 0)
            continue;
        sockaddr_in at{};
        at.sin_family = AF_INET;
        // The sender's address is the default, and an address carried in the answer replaces it.
        // The port comes from the answer's contents, never from the datagram's source port.
        at.sin_addr.s_addr = from.sin_addr.s_addr;
        if (response.has_item(c_strm_broadcast_pkt::ITEM_ADDRESS) && response.address_text() != nullptr)
            at.sin_addr.s_addr = inet_addr(response.address_text());
        at.sin_port = htons(response.port() != 0 ? response.port() : STRM_TCP_DEFAULT_PORT);
        if (local_only && !is_local_address(port, at.sin_addr.s_addr)) continue;
        *found = at;
        return STRM_DONE;
    }
}

}  // namespace tcp_locate

// ---- Addresses ----------------------------------------------------------------------------------

bool strm_tcp_host_address(const char* text, sockaddr_in* out, a_strm_msg_context* msgs, strm_log_context* log) {
    if (text == nullptr || out == nullptr) return false;
    char host[kHostMax + 1];
    if (!ut_str_copy(host, sizeof host, text, nullptr, nullptr)) {
        ctx_log_message_if(msgs, log, CS_MSG_HOST_UNRESOLVED, text);
        return false;
    }
    uint16_t port = 0;
    // The last colon splits off a port only if a number follows it with nothing but blanks behind:
    // "db1:2639 " gives host db1 and port 2639. Otherwise the colon stays part of the host.
    if (char* colon = strrchr(host, ':')) {
        uint16_t number = 0;
        const char* end = i_cs_ParseUShort(colon + 1, &number);
        if (end != nullptr) {
            while (blank(*end)) ++end;
            if (*end == '\0') {
                *colon = '\0';
                port = number;
            }
        }
    }
    uint32_t address = INADDR_NONE;
    if (strm_tcp_is_dotted(host)) {
        address = inet_addr(host);
        if (address == INADDR_NONE && strcmp(host, kAllOnes) != 0) ctx_log_message_if(msgs, log, CS_MSG_BAD_ADDRESS, host);
    } else {
        const hostent* found = gethostbyname(host);
        if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != 4 || found->h_addr_list == nullptr ||
            found->h_addr_list[0] == nullptr) {
            ctx_log_message_if(msgs, log, CS_MSG_HOST_UNRESOLVED, host);
            return false;
        }
        // The first address is copied out because gethostbyname returns static storage that a
        // later call may overwrite.
        memcpy(&address, found->h_addr_list[0], sizeof address);
    }
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    out->sin_addr.s_addr = address;
    return address != INADDR_NONE || strncmp(text, kAllOnes, strlen(kAllOnes)) == 0;
}

uint32_t strm_tcp_broadcast_of(uint32_t local, a_strm_msg_context* msgs, strm_log_context* log) {
    a_net_interface* list = nullptr;
    const int n = ut_net_interfaces(&list);
    for (int i = n - 1; i >= 0; --i) {
        if (list[i].flags != 0 && list[i].address == local) {
            // Computed before the list is freed, as the netmask lives in it.
            const uint32_t result = local | ~list[i].netmask;
            delete[] list;
            return result;
        }
    }
    if (n > 0) delete[] list;
    // The class tests look at the leading bits, so they need host byte order.
    const uint32_t h = ntohl(local);
    uint32_t b;
    int32_t id;
    if ((h >> 31) == 0) {
        b = h | 0x00FFFFFFu;
        id = CS_MSG_BROADCAST_CLASS_A;
    } else if ((h >> 30) == 2) {
        b = h | 0x0000FFFFu;
        id = CS_MSG_BROADCAST_CLASS_B;
    } else if ((h >> 29) == 6) {
        b = h | 0x000000FFu;
        id = CS_MSG_BROADCAST_CLASS_C;
    } else {
        b = 0xFFFFFFFFu;
        id = CS_MSG_BROADCAST_ADDRESS;
    }
    in_addr a{htonl(b)};
    char text[INET_ADDRSTRLEN] = "";
    (void)inet_ntop(AF_INET, &a, text, sizeof text);
    ctx_log_message_if(msgs, log, id, text);
    return htonl(b);
}

// A null address is written as ":0", so a usable buffer still receives text.
void strm_tcp_address_text(const sockaddr_in* address, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    char dotted[INET_ADDRSTRLEN] = "";
    if (address != nullptr) (void)inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof dotted);
    (void)ut_snprintf(buffer, size, "%s:%d", dotted, address != nullptr ? (int)ntohs(address->sin_port) : 0);
}

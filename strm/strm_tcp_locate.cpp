// Finding servers over TCP/IP (see strm_tcp_locate.h): the TCP/IP port's
// connect (a verified connection to a named server), locate_servers (every
// server that answers a broadcast or is in the directory) and probe_address.
// Location packets are built and read by strm_locate_packet.h, sockets
// opened by strm_tcp_open_socket and connections made with
// c_strm_tcp_socket_pconn (strm_tcp.h).
#include "strm/strm_tcp_locate.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "strm/strm_ldap.h"
#include "strm/strm_locate_packet.h"
#include "strm/strm_socket.h"
#include "utils/ut_alloc.h"
#include "utils/ut_keywords.h"
#include "utils/ut_serverlist.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_netif.h"
#include "utils/unix/ut_signal.h"
#include "utils/unix/ut_time.h"

namespace {

strm_directory_factory g_directory_factory = strm_ldap_directory_create;

constexpr const char* kLinkName = "TCPIP";
constexpr const char* kAllOnes = "255.255.255.255";
constexpr size_t kHostMax = 255;
constexpr size_t kResponseMax = 256;  // a location answer while searching
constexpr size_t kListingMax = 1024;  // a location answer while listing
constexpr size_t kNameCompare = 40;
constexpr size_t kFoundText = 31;     // the cached-address text handed back
constexpr uint32_t kDefaultRounds = 5;
constexpr int kConnectAttempts = 3;
constexpr int kDirectoryNoLibrary = 8;
constexpr int kDirectoryNoSettings = 10;

uint64_t now_ms() {
    uint64_t now = 0;
    ut_clock_ms(&now);
    return now;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// 1 readable, 0 not within the time, -1 the wait failed.
int wait_readable(int fd, uint64_t deadline) {
    for (;;) {
        const uint64_t now = now_ms();
        if (now >= deadline) return 0;
        const uint64_t left = deadline - now;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, left > 60000 ? 60000 : (int)left);
        if (r > 0) return 1;
        if (r < 0 && errno != EINTR) return -1;
    }
}

const a_cs_link_parm& row(const a_cs_link_parm* table, int index) { return table[index]; }

bool given(const a_cs_link_parm* table, int index) { return table[index].count > 0; }

// Seconds of Timeout, or the default; written as 6323 when given and asked.
uint32_t timeout_of(const a_cs_link_parm* table, a_strm_msg_context* msgs, strm_log_context* log, bool note) {
    if (!given(table, TCP_PARM_TIMEOUT)) return STRM_TCP_DEFAULT_TIMEOUT;
    const uint32_t t = row(table, TCP_PARM_TIMEOUT).value.number;
    if (note) ctx_log_message_if(msgs, log, 6323, t);
    return t;
}

bool is_off(const a_cs_link_parm* table, int index) {
    return given(table, index) && i_cs_LinkParmIsOff(&table[index]);
}

bool is_on(const a_cs_link_parm* table, int index) { return given(table, index) && i_cs_LinkParmIsOn(&table[index]); }

// The LDAP row's text says "off" in any of the yes/no words.
bool directory_off(const a_cs_link_parm* table) {
    const a_cs_link_parm& r = row(table, TCP_PARM_LDAP);
    return r.count > 0 && r.value.text != nullptr && i_cs_YesNoWord(r.value.text, strlen(r.value.text)) == 0;
}

c_strm_directory* make_directory(const a_cs_link_parm* table) {
    if (g_directory_factory == nullptr) return nullptr;
    const a_cs_link_parm& r = row(table, TCP_PARM_LDAP);
    const char* file = r.count > 0 ? r.value.text : nullptr;
    if (file != nullptr && i_cs_YesNoWord(file, strlen(file)) == 1) file = nullptr;
    return g_directory_factory(file);
}

// The text of a directory result, to the debug log.
void directory_status(a_strm_msg_context* msgs, strm_log_context* log, int code, c_strm_directory* dir) {
    auto text = [](const char* t) { return t != nullptr ? t : ""; };
    switch (code) {
        case 3: ctx_log_message_if(msgs, log, 10874); break;
        case 8: ctx_log_message_if(msgs, log, 10875, code); break;
        case 6: ctx_log_message_if(msgs, log, 10891); break;
        case 4: ctx_log_message_if(msgs, log, 10669); break;
        case 5: ctx_log_message_if(msgs, log, 10739, 5); break;
        case 10: ctx_log_message_if(msgs, log, 10666, text(dir ? dir->settings_file() : nullptr)); break;
        case 11: ctx_log_message_if(msgs, log, 10671, text(dir ? dir->settings_file() : nullptr)); break;
        case 12: ctx_log_message_if(msgs, log, 10672, text(dir ? dir->settings_file() : nullptr)); break;
        case 9: ctx_log_message_if(msgs, log, 10869, text(dir ? dir->directory_name() : nullptr)); break;
        default:
            ctx_log_message_if(msgs, log, 10667, text(dir ? dir->error_text() : nullptr),
                               text(dir ? dir->last_operation() : nullptr));
            break;
    }
}

// Whether the address (network order) is one of the port's local addresses
// or the loopback address.
bool is_local_address(c_strm_tcp_port* port, uint32_t address) {
    if (address == htonl(INADDR_LOOPBACK)) return true;
    const a_cs_link_parm& locals = port->local_addresses;
    for (int32_t i = 0; i < locals.count; ++i) {
        in_addr a{};
        if (inet_pton(AF_INET, locals.value.texts[i], &a) == 1 && a.s_addr == address) return true;
    }
    return false;
}

void copy_found(char* out, size_t size, const sockaddr_in* address) {
    if (out == nullptr || size == 0) return;
    char text[32];
    strm_tcp_address_text(address, text, sizeof text);
    const size_t room = size < kFoundText ? size : kFoundText;
    (void)ut_str_copy(out, room, text, nullptr, nullptr);
    out[room - 1] = '\0';
}

// ---- Sending location packets -----------------------------------------------------------------

struct a_udp_send {
    c_strm_tcp_port* port;
    int fd;
    const uint8_t* bytes;
    size_t length;
    const a_cs_link_parm* table;
    int quiet;
    strm_log_context* log;
};

// The packet to the address, or (without a port) to every ServerPort and
// then 2638. 1 when a send succeeded and the last one did not fail.
int send_location(const a_udp_send& u, sockaddr_in to, bool broadcast) {
    a_strm_msg_context* msgs = u.port->msgs;
    to.sin_family = AF_INET;
    if (broadcast) {
        const int on = 1;
        if (setsockopt(u.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            if (!u.quiet) ctx_log_message_if(msgs, u.log, 6332, errno);
            return 0;
        }
        if (!u.quiet) ctx_log_message_if(msgs, u.log, 6368);
    }
    bool any = false, last_failed = false;
    auto send_one = [&](uint16_t port_net) {
        to.sin_port = port_net;
        if (broadcast && !u.quiet && strm_is_logging(u.log)) {
            char text[48];
            char dotted[INET_ADDRSTRLEN] = "";
            (void)inet_ntop(AF_INET, &to.sin_addr, dotted, sizeof dotted);
            (void)ut_snprintf(text, sizeof text, "%s:%d", dotted, (int)ntohs(port_net));
            ctx_log_message(msgs, u.log, 6369, text);
        }
        if (strm_sendto(u.fd, u.bytes, u.length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
            ctx_log_message_if(msgs, u.log, 8633, "sendto()", errno);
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
            send_one(ports.value.numbers[i]);
            if (ports.value.numbers[i] == htons(STRM_TCP_DEFAULT_PORT)) had_default = true;
        }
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
    const uint64_t deadline = now_ms() + (uint64_t)seconds * 1000;
    for (;;) {
        const int w = wait_readable(fd, deadline);
        if (w < 0) {
            ctx_log_message_if(port->msgs, log, 6371, errno);
            return STRM_FAILED;
        }
        if (w == 0) return STRM_NOT_FOUND;
        uint8_t datagram[kResponseMax];
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t n =
            strm_recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n == 0) return STRM_NOT_FOUND;
        if (n < 0) {
            ctx_log_message_if(port->msgs, log, 8633, "recvfrom()", errno);
            return STRM_NOT_FOUND;
        }
        if (response.parse(datagram, (size_t)n, 0) != strm_pkt_parse::valid || !response.is_response()) continue;
        if (server_name == nullptr || response.server_name() == nullptr ||
            strcmp(response.server_name(), server_name) != 0)
            continue;
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = from.sin_addr.s_addr;
        if (response.has_item(c_strm_broadcast_pkt::ITEM_ADDRESS) && response.address_text() != nullptr)
            at.sin_addr.s_addr = inet_addr(response.address_text());
        at.sin_port = htons(response.port() != 0 ? response.port() : STRM_TCP_DEFAULT_PORT);
        if (local_only && !is_local_address(port, at.sin_addr.s_addr)) continue;
        *found = at;
        return STRM_DONE;
    }
}

// ---- Verifying a server over a new connection ---------------------------------------------------------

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
        if (log != nullptr) ctx_log_message_if(msgs, log, 10324, text);
        *out = fd;
        return STRM_DONE;
    }
    ctx_log_message_if(msgs, log, 10323, text);
    std::unique_ptr<c_strm_broadcast_pkt> request(
        c_strm_broadcast_pkt::create(c_strm_broadcast_pkt::KIND_TDS_REQUEST, nullptr, 0));
    if (request == nullptr || (server_name != nullptr && !request->set_item8_text(server_name, -1)) ||
        request->encoded() == nullptr) {
        (void)strm_close(fd);
        return STRM_FAILED;
    }
    if (!send_all(fd, request->encoded(), request->encoded_length())) {
        ctx_log_message_if(msgs, log, 8633, "send()", errno);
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
        ctx_log_message_if(msgs, log, 8633, "recv()", reader.error);
    else if (verdict != strm_verify::malformed)
        ctx_log_message_if(msgs, log, 10325, text);
    return STRM_NOT_FOUND;
}

// ---- Finding one server by name ---------------------------------------------------------------------------

struct a_find {
    c_strm_tcp_port* port;
    const char* server_name;
    const a_cs_link_parm* table;
    int mode;
    char* cached;
    size_t cached_size;
    char* message;
    size_t message_size;
    strm_log_context* log;
    // Out.
    sockaddr_in address{};
    int fd = -1;
    int by_udp = 0;
};

void message_to_caller(a_find& f, int32_t id) {
    char text[256];
    (void)strm_format_message_id(text, sizeof text, id, kLinkName);
    if (f.message != nullptr && f.message_size > 0) {
        (void)ut_str_copy(f.message, f.message_size, text, nullptr, nullptr);
        f.message[f.message_size - 1] = '\0';
    }
    ctx_log_text_if(f.port->msgs, f.log, text);
}

// The listed hosts by TCP, then UDP location; 0 found, 3, or 4.
uint8_t find_server(a_find& f) {
    a_strm_msg_context* msgs = f.port->msgs;
    if (f.server_name == nullptr) {
        ctx_log_message_if(msgs, f.log, 7756);
        return STRM_FAILED;
    }
    ctx_log_message_if(msgs, f.log, 6350, f.server_name);
    const a_cs_link_parm& hosts = row(f.table, TCP_PARM_HOST);
    const a_cs_link_parm& ports = row(f.table, TCP_PARM_SERVER_PORT);
    uint8_t result = STRM_NOT_FOUND;
    for (int32_t i = 0; i < hosts.count && result == STRM_NOT_FOUND; ++i) {
        ctx_log_message_if(msgs, f.log, 6370, hosts.value.texts[i]);
        sockaddr_in at{};
        if (!strm_tcp_host_address(hosts.value.texts[i], &at, msgs, f.log)) continue;
        if (at.sin_port != 0) {
            result = connect_verify(f.port, f.server_name, &at, &f.fd, f.table, f.log);
            if (result == STRM_DONE) f.address = at;
            continue;
        }
        for (int32_t p = 0; p < ports.count && result == STRM_NOT_FOUND; ++p) {
            at.sin_port = ports.value.numbers[p];
            result = connect_verify(f.port, f.server_name, &at, &f.fd, f.table, f.log);
            if (result == STRM_DONE) f.address = at;
        }
    }

    if (result == STRM_NOT_FOUND && f.mode != STRM_TCP_LOCATE_NONE) {
        f.by_udp = 1;
        int fd = -1;
        if (strm_tcp_open_socket(f.port, f.table, STRM_TCP_SOCKET_UDP, nullptr, f.log, &fd) != STRM_DONE)
            return STRM_FAILED;
        std::unique_ptr<c_strm_broadcast_pkt> request(
            c_strm_broadcast_pkt::create(c_strm_broadcast_pkt::KIND_REQUEST, f.server_name, 0));
        if (request == nullptr || request->encoded() == nullptr) {
            (void)strm_close(fd);
            return STRM_FAILED;
        }
        const a_udp_send u{f.port, fd, request->encoded(), request->encoded_length(), f.table, 0, f.log};
        const uint32_t rounds = given(f.table, TCP_PARM_TIMEOUT) ? timeout_of(f.table, msgs, f.log, true)
                                                                 : kDefaultRounds;
        for (uint32_t round = 0; round < rounds; ++round) {
            if (round > 0) ctx_log_message_if(msgs, f.log, 9637);
            if (f.mode == STRM_TCP_LOCATE_BROADCAST) {
                if (!broadcast_location(u)) {
                    ctx_log_message_if(msgs, f.log, 6326);
                    result = STRM_FAILED;
                    break;
                }
            } else if (round == 0) {
                if (hosts.count == 0) {
                    message_to_caller(f, 9530);
                    result = STRM_FAILED;
                    break;
                }
                ctx_log_message_if(msgs, f.log, 6368);
            }
            for (int32_t i = 0; i < hosts.count; ++i) {
                sockaddr_in at{};
                if (!strm_tcp_host_address(hosts.value.texts[i], &at, msgs, f.log) || !send_location(u, at, false))
                    ctx_log_message_if(msgs, f.log, 6372, hosts.value.texts[i]);
            }
            result = wait_response(f.port, fd, &f.address, f.server_name, f.table, f.log, 1);
            if (result != STRM_NOT_FOUND) break;
        }
        if (result == STRM_NOT_FOUND) ctx_log_message_if(msgs, f.log, 6373, f.server_name);
        (void)strm_close(fd);
    }
    if (result == STRM_DONE) {
        char text[32];
        strm_tcp_address_text(&f.address, text, sizeof text);
        ctx_log_message_if(msgs, f.log, 6341, text);
        copy_found(f.cached, f.cached_size, &f.address);
    }
    return result;
}

// The merged table of a connect, freed however the connect ends.
struct merged_table {
    a_cs_link_parm* table = nullptr;
    ~merged_table() { strm_tcp_free_parms(table); }
};

}  // namespace

// ---- Addresses ----------------------------------------------------------------------------------

bool strm_tcp_host_address(const char* text, sockaddr_in* out, a_strm_msg_context* msgs, strm_log_context* log) {
    if (text == nullptr || out == nullptr) return false;
    char host[kHostMax + 1];
    if (!ut_str_copy(host, sizeof host, text, nullptr, nullptr)) {
        ctx_log_message_if(msgs, log, 6360, text);
        return false;
    }
    uint16_t port = 0;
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
        if (address == INADDR_NONE && strcmp(host, kAllOnes) != 0) ctx_log_message_if(msgs, log, 9708, host);
    } else {
        const hostent* found = gethostbyname(host);
        if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != 4 || found->h_addr_list == nullptr ||
            found->h_addr_list[0] == nullptr) {
            ctx_log_message_if(msgs, log, 6360, host);
            return false;
        }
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
            const uint32_t result = local | ~list[i].netmask;
            delete[] list;
            return result;
        }
    }
    if (n > 0) delete[] list;
    const uint32_t h = ntohl(local);
    uint32_t b;
    int32_t id;
    if ((h >> 31) == 0) {
        b = h | 0x00FFFFFFu;
        id = 6362;
    } else if ((h >> 30) == 2) {
        b = h | 0x0000FFFFu;
        id = 6363;
    } else if ((h >> 29) == 6) {
        b = h | 0x000000FFu;
        id = 6364;
    } else {
        b = 0xFFFFFFFFu;
        id = 6365;
    }
    in_addr a{htonl(b)};
    char text[INET_ADDRSTRLEN] = "";
    (void)inet_ntop(AF_INET, &a, text, sizeof text);
    ctx_log_message_if(msgs, log, id, text);
    return htonl(b);
}

void strm_tcp_address_text(const sockaddr_in* address, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    char dotted[INET_ADDRSTRLEN] = "";
    if (address != nullptr) (void)inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof dotted);
    (void)ut_snprintf(buffer, size, "%s:%d", dotted, address != nullptr ? (int)ntohs(address->sin_port) : 0);
}

// ---- The verification answer -----------------------------------------------------------------------

strm_verify strm_tcp_read_verify_reply(strm_exact_reader read, void* context, const char* server_name) {
    uint8_t reply[STRM_VERIFY_REPLY_MAX];
    constexpr size_t kHeader = 8;
    if (!read(context, reply, kHeader)) return strm_verify::no_reply;
    // The length decides how much more is read, so it is checked first.
    const size_t length = (size_t)reply[2] << 8 | reply[3];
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

void strm_set_directory_factory(strm_directory_factory factory) { g_directory_factory = factory; }

// ---- The port's operations ------------------------------------------------------------------------------

uint8_t c_strm_tcp_port::connect(const char* server_name, c_strm_pconn** pconn, const char* link_text,
                                 char* cached_address, size_t cached_size, c_strm_conn_notifier** conn_notifier,
                                 char* message, size_t message_size, strm_log_context* log) {
    *pconn = nullptr;
    *conn_notifier = nullptr;
    merged_table merged;
    const uint8_t parsed = strm_tcp_parse_parms(link_text, msgs, log, &merged.table);
    if (parsed != 0 || !strm_tcp_prepare_server_port(merged.table) || !strm_tcp_merge_parms(merged.table, parms)) {
        if (parsed == 3) {
            char text[256];
            (void)strm_format_message_id(text, sizeof text, 9033, kLinkName);
            if (message != nullptr && message_size > 0) {
                (void)ut_str_copy(message, message_size, text, nullptr, nullptr);
                message[message_size - 1] = '\0';
            }
            ctx_log_text_if(msgs, log, text);
        }
        return STRM_FAILED;
    }
    const a_cs_link_parm* table = merged.table;
    const int mode = strm_tcp_location_mode(table);
    const bool local_only = is_on(table, TCP_PARM_LOCAL_ONLY);
    const bool have_hosts = given(table, TCP_PARM_HOST);
    bool found = false;
    sockaddr_in address{};
    int fd = -1;

    // The cached address first.
    const bool have_cached = cached_address != nullptr && cached_address[0] != '\0';
    if (have_cached && mode == STRM_TCP_LOCATE_BROADCAST && !local_only) {
        ctx_log_message_if(msgs, log, 9529, cached_address);
        if (strm_tcp_host_address(cached_address, &address, msgs, log) &&
            connect_verify(this, server_name, &address, &fd, table, log) == STRM_DONE) {
            found = true;
            ctx_log_message_if(msgs, log, 6341, cached_address);
        }
    } else if (have_cached && mode == STRM_TCP_LOCATE_NONE) {
        ctx_log_message_if(msgs, log, 10031);
    }

    // Then the directory.
    bool asked_directory = false;
    if (!found && !local_only && !directory_off(table)) {
        if (mode == STRM_TCP_LOCATE_NONE && have_hosts) {
            ctx_log_message_if(msgs, log, 10893);
        } else {
            asked_directory = true;
            std::unique_ptr<c_strm_directory> dir(make_directory(table));
            int entries_set_up = 0;
            const int checked = dir != nullptr ? dir->check(&entries_set_up) : kDirectoryNoLibrary;
            if (checked == 0) {
                ctx_log_message_if(msgs, log, 10890);
                if (!entries_set_up) ctx_log_message_if(msgs, log, 10876);
                a_cs_server_list list{};
                if (i_cs_ServerListInit(&list)) {
                    const int looked = dir->lookup(server_name, &list);
                    for (uint32_t i = 0; i < list.count && !found; ++i) {
                        sockaddr_in at{};
                        at.sin_family = AF_INET;
                        at.sin_addr.s_addr = list.entries[i]->address;
                        at.sin_port = htons(list.entries[i]->port);
                        if (connect_verify(this, server_name, &at, &fd, table, log) != STRM_DONE) continue;
                        found = true;
                        address = at;
                        char text[32];
                        strm_tcp_address_text(&at, text, sizeof text);
                        ctx_log_message_if(msgs, log, 6341, text);
                        copy_found(cached_address, cached_size, &at);
                    }
                    if (looked != 0 && looked != kDirectoryNoSettings) directory_status(msgs, log, looked, dir.get());
                    i_cs_ServerListFree(&list);
                }
            } else if (checked == kDirectoryNoLibrary) {
                ctx_log_message_if(msgs, log, 10875, checked);
            } else if (checked != kDirectoryNoSettings) {
                directory_status(msgs, log, checked, dir.get());
            }
        }
    }

    if (!found) {
        if (!asked_directory && mode != STRM_TCP_LOCATE_BROADCAST && !have_hosts) {
            a_find f{this, server_name, table, mode, cached_address, cached_size, message, message_size, log};
            message_to_caller(f, 9530);
            return STRM_FAILED;
        }
        a_find f{this, server_name, table, mode, cached_address, cached_size, message, message_size, log};
        const uint8_t r = find_server(f);
        if (r != STRM_DONE) return r;
        address = f.address;
        fd = f.fd;
        if (f.by_udp) {
            uint8_t opened = STRM_FAILED;
            for (int attempt = 0; attempt < kConnectAttempts && opened != STRM_DONE; ++attempt) {
                if (attempt > 0) ut_sleep_ms(10);
                opened = strm_tcp_open_socket(this, table, STRM_TCP_SOCKET_TCP, &address, log, &fd);
            }
            if (opened != STRM_DONE) return STRM_FAILED;
        }
    }

    // From here on the port's own table applies.
    strm_tcp_free_parms(merged.table);
    merged.table = nullptr;
    ctx_log_message_if(msgs, log, 6837, server_name != nullptr ? server_name : "", kLinkName);

    if (local_only) {
        sockaddr_in mine{};
        socklen_t length = sizeof mine;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length) != 0 ||
            mine.sin_addr.s_addr != address.sin_addr.s_addr) {
            (void)strm_close(fd);
            return STRM_NOT_FOUND;
        }
    }
    c_strm_tcp_socket_pconn* conn = c_strm_tcp_socket_pconn::create(fd, this, &address, log);
    if (conn == nullptr) {
        (void)strm_close(fd);
        return STRM_FAILED;
    }
    if (strm_is_logging(log)) {
        sockaddr_in mine{};
        socklen_t length = sizeof mine;
        char dotted[INET_ADDRSTRLEN] = "";
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length) == 0)
            (void)inet_ntop(AF_INET, &mine.sin_addr, dotted, sizeof dotted);
        ctx_log_message(msgs, log, 15175, dotted, conn->local_port_number);
    }
    if (conn->register_socket() != STRM_DONE) {
        delete conn;  // closes the socket
        return STRM_FAILED;
    }
    (void)ut_fd_set_async(fd);
    conn->wait_timeout = given(parms, TCP_PARM_TIMEOUT) ? parms[TCP_PARM_TIMEOUT].value.number
                                                        : STRM_PCONN_DEFAULT_WAIT_SECONDS;
    c_strm_conn_notifier* made =
        notifier != nullptr ? notifier->create_conn_notifier(log, message, (uintptr_t)message_size) : nullptr;
    if (made == nullptr) {
        delete conn;
        return STRM_FAILED;
    }
    *pconn = conn;
    *conn_notifier = made;
    return STRM_DONE;
}

int c_strm_tcp_port::locate_servers(a_cs_server_list* list, strm_log_context* log, uint32_t flags) {
    if (list == nullptr || parms == nullptr) return 0;
    const a_cs_link_parm* table = parms;

    if (!directory_off(table)) {
        std::unique_ptr<c_strm_directory> dir(make_directory(table));
        int entries_set_up = 0;
        const int checked = dir != nullptr ? dir->check(&entries_set_up) : kDirectoryNoLibrary;
        if (checked != kDirectoryNoLibrary && dir != nullptr) {
            if (checked == 0 && !entries_set_up) ctx_log_message_if(msgs, log, 10876);
            const int listed = dir->enumerate(list);
            if (listed != 0 && listed != kDirectoryNoSettings) directory_status(msgs, log, listed, dir.get());
        }
    }

    if (strm_tcp_location_mode(table) != STRM_TCP_LOCATE_BROADCAST) return 0;
    int fd = -1;
    if (strm_tcp_open_socket(this, table, STRM_TCP_SOCKET_UDP, nullptr, log, &fd) != STRM_DONE) return 0;
    int result = 0;
    c_strm_broadcast_pkt request(c_strm_broadcast_pkt::KIND_TDS_REQUEST, 0);
    request.set_tds_value(1);
    uint8_t* datagram = static_cast<uint8_t*>(ut_try_alloc(kListingMax));
    if (datagram != nullptr && request.encoded() != nullptr) {
        const a_udp_send u{this, fd, request.encoded(), request.encoded_length(), table, 0, log};
        const uint32_t rounds = given(table, TCP_PARM_TIMEOUT) ? timeout_of(table, msgs, log, true) : kDefaultRounds;
        const uint64_t started = now_ms();
        bool ended = false;
        c_strm_broadcast_pkt answer(c_strm_broadcast_pkt::KIND_TDS_RESPONSE, 0);
        for (uint32_t round = 0; !ended; ++round) {
            if (round > 0) ctx_log_message_if(msgs, log, 9637);
            if (!broadcast_location(u)) break;
            const uint64_t round_end = now_ms() + 1000;
            while (wait_readable(fd, round_end) > 0) {
                sockaddr_in from{};
                socklen_t from_length = sizeof from;
                const ssize_t n =
                    strm_recvfrom(fd, datagram, kListingMax, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
                if (n < 0) {
                    ctx_log_message_if(msgs, log, 8633, "recvfrom()", errno);
                    ended = true;
                    break;
                }
                // Requests of other clients and answers of the other form
                // are not servers.
                if (answer.parse(datagram, (size_t)n, 0) != strm_pkt_parse::valid || !answer.is_response() ||
                    answer.server_name() == nullptr)
                    continue;
                const uint16_t port = answer.port() != 0 ? answer.port() : STRM_TCP_DEFAULT_PORT;
                uint32_t address = from.sin_addr.s_addr;
                if (answer.has_item(c_strm_broadcast_pkt::ITEM_ADDRESS) && answer.address_text() != nullptr)
                    address = inet_addr(answer.address_text());
                if (i_cs_ServerListFind(list, STRM_LINK_TCPIP, port, answer.server_name(), nullptr, address) == nullptr)
                    (void)i_cs_ServerListAdd(list, STRM_LINK_TCPIP, port, answer.server_name(), nullptr, address);
            }
            if (ended) break;
            if (now_ms() - started > (uint64_t)rounds * 1000) {
                result = 1;
                break;
            }
        }
        if (result == 1) {
            // A server seen on loopback and on an interface address of this
            // host is listed once, under the interface address.
            for (bool removed = true; removed;) {
                removed = false;
                for (uint32_t i = 0; i < list->count && !removed; ++i) {
                    const a_cs_server_entry* e = list->entries[i];
                    if (e->link != STRM_LINK_TCPIP || e->address != htonl(INADDR_LOOPBACK)) continue;
                    for (uint32_t j = 0; j < list->count; ++j) {
                        const a_cs_server_entry* o = list->entries[j];
                        if (j == i || o->link != STRM_LINK_TCPIP || o->port != e->port ||
                            strcmp(o->name, e->name) != 0 || o->address == htonl(INADDR_LOOPBACK) ||
                            !is_local_address(this, o->address))
                            continue;
                        list->current = i;
                        (void)i_cs_ServerListRemove(list);
                        removed = true;
                        break;
                    }
                }
            }
        }
    }
    ut_free(datagram);
    (void)strm_close(fd);

    // Every TCP/IP entry gets a host text: its resolved name, or its dotted
    // address when asked for, when it does not resolve, or when a neighbour
    // has the same server name.
    for (bool again = true; again;) {
        again = false;
        for (uint32_t i = 0; i < list->count; ++i) {
            a_cs_server_entry* e = list->entries[i];
            if (e->link != STRM_LINK_TCPIP || e->address_text != nullptr) continue;
            in_addr a{e->address};
            char dotted[INET_ADDRSTRLEN] = "";
            (void)inet_ntop(AF_INET, &a, dotted, sizeof dotted);
            const char* text = dotted;
            if (!(flags & 1)) {
                const bool same_before = i > 0 && strncmp(list->entries[i - 1]->name, e->name, kNameCompare) == 0;
                const bool same_after =
                    i + 1 < list->count && strncmp(list->entries[i + 1]->name, e->name, kNameCompare) == 0;
                const hostent* h = gethostbyaddr(&a, sizeof a, AF_INET);
                if (h != nullptr && h->h_name != nullptr && !same_before && !same_after) text = h->h_name;
            }
            e->address_text = static_cast<char*>(ut_memdup(text, strlen(text) + 1));
            if (e->address_text == nullptr) {
                list->current = i;
                (void)i_cs_ServerListRemove(list);
                again = true;
                break;
            }
        }
    }
    return result;
}

int c_strm_tcp_port::probe_address(const char* server_name, const char* address, uint16_t port_number) {
    if (parms == nullptr) return 0;
    sockaddr_in at{};
    if (!strm_tcp_host_address(address, &at, nullptr, nullptr)) return 0;
    at.sin_port = htons(port_number);
    int fd = -1;
    if (connect_verify(this, server_name, &at, &fd, parms, nullptr) != STRM_DONE) return 0;
    (void)strm_close(fd);
    return 1;
}

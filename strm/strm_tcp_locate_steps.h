// What the three files of the TCP/IP server search share (see
// strm_tcp_locate.h): strm_tcp_broadcast.cpp sends location packets and waits
// for the answer, strm_tcp_verify.cpp confirms a server's name over a new TCP
// connection, and strm_tcp_locate.cpp finds one server, lists them and probes
// one (the port's operations) from those steps. Nothing outside these three
// files includes this header.
#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "strm/strm_tcp.h"
#include "strm/strm_tcp_locate.h"
#include "utils/ut_linkparm.h"
#include "utils/unix/ut_time.h"

namespace tcp_locate {

constexpr size_t kNameCompare = 40;

inline uint64_t now_ms() {
    uint64_t now = 0;
    ut_clock_ms(&now);
    return now;
}

// 1 readable, 0 not within the time, -1 the wait failed.
int wait_readable(int fd, uint64_t deadline);

inline const a_cs_link_parm& row(const a_cs_link_parm* table, int index) { return table[index]; }

inline bool given(const a_cs_link_parm* table, int index) { return table[index].count > 0; }

inline bool is_off(const a_cs_link_parm* table, int index) {
    return given(table, index) && i_cs_LinkParmIsOff(&table[index]);
}

inline bool is_on(const a_cs_link_parm* table, int index) {
    return given(table, index) && i_cs_LinkParmIsOn(&table[index]);
}

// Seconds of Timeout, or the default; written to the log when given and asked.
uint32_t timeout_of(const a_cs_link_parm* table, a_strm_msg_context* msgs, strm_log_context* log, bool note);

// Whether the address (network order) is one of the port's local addresses
// or the loopback address.
bool is_local_address(c_strm_tcp_port* port, uint32_t address);

// ---- Location packets (strm_tcp_broadcast.cpp) ----

// A location packet on its way out over the UDP socket.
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
int send_location(const a_udp_send& u, sockaddr_in to, bool broadcast);
// The packet by broadcast: to every local address's broadcast address, or
// to the Broadcast values. 1 when any send succeeded.
int broadcast_location(const a_udp_send& u);
// The answer of the named server within the seconds: 0 found (the address in
// *found), 3 not found in time, 4 the wait failed.
uint8_t wait_response(c_strm_tcp_port* port, int fd, sockaddr_in* found, const char* server_name,
                      const a_cs_link_parm* table, strm_log_context* log, uint32_t seconds);

// ---- Verification (strm_tcp_verify.cpp) ----

// Opens a TCP connection to the address and checks the server's name over
// it: 0 with the connected socket, 3 not this server (or no answer), 4 a
// failure.
uint8_t connect_verify(c_strm_tcp_port* port, const char* server_name, const sockaddr_in* address, int* out,
                       const a_cs_link_parm* table, strm_log_context* log);

}  // namespace tcp_locate

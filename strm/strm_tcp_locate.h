// Finding servers over TCP/IP: the pieces of the TCP/IP port's search that
// stand on their own. A server is found by a direct TCP probe of the listed
// hosts, at the address the server address cache remembers (strm_locate.h),
// in a server directory (strm_directory.h), or by UDP location packets
// (strm_locate_packet.h) sent by broadcast or to the listed hosts; a TCP
// connection is taken only once the server has confirmed its name over it.
// The port's connect, locate_servers and probe_address (strm_tcp.h) are
// built from these: UDP location and addresses in strm_tcp_broadcast.cpp,
// the name check in strm_tcp_verify.cpp, the search, listing and probe in
// strm_tcp_locate.cpp.
#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "strm/strm_tcp.h"

// ---- Addresses ------------------------------------------------------------------------

// A host name or dotted address, optionally followed by a colon and a port,
// as a socket address (port 0 when none is given). False when the host
// cannot be resolved or the text is not a valid address.
bool strm_tcp_host_address(const char* text, sockaddr_in* out, a_strm_msg_context* msgs, strm_log_context* log);
// The broadcast address (network order) of a local address: from the
// network interface that has it, else from its class.
uint32_t strm_tcp_broadcast_of(uint32_t local, a_strm_msg_context* msgs, strm_log_context* log);
// The dotted address, a colon and the decimal port, into the buffer.
void strm_tcp_address_text(const sockaddr_in* address, char* buffer, size_t size);

// ---- Verifying a server over a new connection -----------------------------------------------

// The largest answer to a verification request that is read.
constexpr size_t STRM_VERIFY_REPLY_MAX = 1024;

enum class strm_verify {
    verified,
    wrong_name,  // a server of another name answered
    malformed,   // the answer is not a location response
    no_reply,    // nothing (or not all of it) arrived in time
    no_memory,   // a text of the answer could not be kept
};

// Reads exactly n bytes into the buffer within the reader's own time limit:
// 1, or 0 when they did not all come.
using strm_exact_reader = int (*)(void* context, uint8_t* buffer, size_t n);

// Reads the server's answer to a verification request through the reader:
// its 8-byte header first, then the rest its length announces, checked to
// lie between the header and STRM_VERIFY_REPLY_MAX before anything more is
// read; then decides whether it names the wanted server (the first 40
// characters; an answer without a name, or a NULL wanted name, takes any).
strm_verify strm_tcp_read_verify_reply(strm_exact_reader read, void* context, const char* server_name);

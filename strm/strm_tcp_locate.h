// Finding servers over TCP/IP: the pieces of the TCP/IP port's search
// (strm_tcp_locate.cpp) that stand on their own. A server is found by a
// direct TCP probe of the listed hosts, at the address the server address
// cache remembers (strm_locate.h), in a server directory, or by UDP location
// packets (strm_locate_packet.h) sent by broadcast or to the listed hosts;
// a TCP connection is taken only once the server has confirmed its name over
// it. The port's connect, locate_servers and probe_address (strm_tcp.h) are
// built from these.
#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "strm/strm_tcp.h"
#include "utils/ut_base.h"

struct a_cs_server_list;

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

// ---- The server directory -------------------------------------------------------------------

// A server directory as the search uses it; its results are the
// directory's codes (0 done, 8 no directory library, 10 no settings file,
// and the rest the directory defines).
class c_strm_directory : public c_utils_base {
public:
    virtual ~c_strm_directory() = default;
    // 0 when the directory can be used; *entries_set_up says whether its
    // entries carry their time stamps.
    virtual int check(int* entries_set_up) = 0;
    // Adds the addresses registered for the server to the list.
    virtual int lookup(const char* server_name, a_cs_server_list* list) = 0;
    // Adds every server registered.
    virtual int enumerate(a_cs_server_list* list) = 0;
    virtual const char* settings_file() = 0;
    virtual const char* directory_name() = 0;
    virtual const char* error_text() = 0;
    virtual const char* last_operation() = 0;
};

// Makes a directory handle for the settings file (NULL: the default file).
// The LDAP directory (strm_ldap.h) is the one in use; a test may install
// another, and NULL makes every search answer as a directory whose library
// is not there (8).
using strm_directory_factory = c_strm_directory* (*)(const char* settings_file);
void strm_set_directory_factory(strm_directory_factory factory);

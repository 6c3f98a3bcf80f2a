// Server location: how the session manager finds a named server for a new
// session. The CommLinks text lists links; each link's port (strm_port.h) is
// started on demand and asked in turn, shared memory first, and the first
// physical connection a port opens becomes a session connection
// (strm_sconn.h). Where a server was found (which link, which address) is
// remembered per server name in the server address cache ".zrvsrv.ini", an
// ini file (utils/ut_cfg.h) kept by the manager's port set
// (strm_port_set.h), and offered to that link's port first the next time.
// The same port list serves the listing of servers (StrmLocateServers and
// StrmFindServers, strm_session.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "strm/strm_encrypt.h"
#include "strm/strm_notifier.h"
#include "strm/strm_port_set.h"
#include "utils/ut_cfg.h"

class c_strm_env;
class c_strm_pconn;
class c_strm_port;
class c_strm_sconn;
struct a_strm_session_mgr;

constexpr const char* STRM_CACHE_FILE = ".zrvsrv.ini";
// Longest address kept for a server; a longer one is cut.
constexpr size_t STRM_CACHE_ADDRESS_MAX = 40;

// The server address cache file. Its lock hooks stay empty: the file itself
// is locked while it is updated (ut_cfg.h).
class c_strm_inifile : public c_cfg_inifile {
public:
    c_strm_inifile();
    void lock() override {}
    void unlock() override {}
};

// The cached link of the server (STRM_LINK_UNKNOWN when none) and its
// address, at most 40 characters, terminated, into address (41 bytes).
uint8_t cache_lookup(a_strm_port_set* set, const char* server_name, char* address);
// Remembers the link and address of the server; an empty address forgets
// the server. A NULL name does nothing.
void cache_store(a_strm_port_set* set, const char* server_name, const char* address, uint8_t link);

// What one search over the ports needs and gives.
struct a_strm_locate {
    const char* server_name = nullptr;
    const c_encrypt_level* encryption = nullptr;
    int use_cache = 1;
    uint8_t cached_link = 8;
    char cached_address[STRM_CACHE_ADDRESS_MAX + 1] = {};
    char* message = nullptr;
    size_t message_size = 0;
    strm_log_context* log = nullptr;
    // Out: the port that made the connection and the connection's notifier.
    c_strm_port* port = nullptr;
    c_strm_conn_notifier* notifier = nullptr;
};

// One pass over the started ports of the link type (with `exclude`: of
// every other type), offering the address hint; the cache is brought up to
// date afterwards. The connection or NULL.
c_strm_pconn* try_ports(a_strm_port_set* set, a_strm_locate* search, uint8_t link, const char* link_options,
                        int exclude, const char* address_hint);

// Finds the server over the links of the text (NULL: shared memory only).
// The physical connection with search->port and search->notifier set, or
// NULL with perhaps a text in the message buffer.
c_strm_pconn* connect_server(a_strm_port_set* set, const char* links, a_strm_locate* search);

// The session manager's connect: the connection found becomes a new active
// session, attached; NULL when none was found or the session was refused.
c_strm_sconn* strm_connect_session(a_strm_session_mgr* mgr, const char* server_name, const char* links,
                                   const c_encrypt_level* encryption, int use_cache, char* message,
                                   size_t message_size, strm_log_context* log);

// Starts the links of the text for a listing of servers: 1 (done, or
// stopped at "NONE"), 0 with a text in the buffer (when given) when a link
// failed to start or the text is bad. *count gets the number of links
// started.
int StrmLocateServers(const char* links, c_strm_env* env, const char* caller_text, uint32_t* count, char* message,
                      size_t message_size, strm_log_context* log);
// The "ALL" entry: starts the TCP/IP link.
int start_all_links(c_strm_env* env, const char* caller_text, uint32_t* count, char* message, size_t message_size,
                    strm_log_context* log);

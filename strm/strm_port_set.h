// The port set of a session manager: the ports of the links a stream
// environment has started (strm_port.h), kept in start order, and the server
// address cache that server location consults before it searches. The
// environment (strm_env.h) starts ports into it and services and deletes them
// through it; server location walks the same list to find a server by name.
#pragma once
#include <cstdint>

#include "strm/strm_notifier.h"
#include "utils/ut_base.h"

class c_strm_inifile;
class c_strm_port;
struct a_strm_session_mgr;

struct a_strm_port_set {
    uint32_t reserved = 0;
    // The server address cache; server location opens it on demand and
    // the set closes it at the end. Null while none is open.
    c_strm_inifile* cache = nullptr;
    a_strm_session_mgr* owner = nullptr;
    c_utils_link ports;  // c_strm_port, in start order
    c_strm_env_notifier* env_notifier = nullptr;
    uint8_t ports_active = 1;  // 0 once the ports were shut down

    a_strm_port_set() = default;
    a_strm_port_set(const a_strm_port_set&) = delete;
    a_strm_port_set& operator=(const a_strm_port_set&) = delete;

    // The first started port of the link type, or null.
    c_strm_port* find(uint8_t link_type) const;
    void append(c_strm_port* port);
    // Shuts every port down, once.
    void shutdown_all();
    // Deletes every port (shut down or not) and closes the address cache.
    void delete_all();
    // Asks every port to give memory back; nonzero when any did.
    int release_memory();
    // The earliest time (ms) a port wants to be serviced; INT64_MAX for none.
    int64_t next_timeout() const;
};

// Closes the server address cache. Seam: server location installs the
// closer when it opens a cache; without one there is nothing to close.
using strm_cache_closer = void (*)(c_strm_inifile* cache);
void strm_set_cache_closer(strm_cache_closer closer);

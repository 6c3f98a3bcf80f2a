// The port set of a session manager; see strm_port_set.h.
#include "strm/strm_port_set.h"

#include <cstdint>

#include "strm/strm_port.h"

namespace {

strm_cache_closer g_cache_closer = nullptr;

}  // namespace

void strm_set_cache_closer(strm_cache_closer closer) { g_cache_closer = closer; }

c_strm_port* a_strm_port_set::find(uint8_t link_type) const {
    for (c_utils_link* at = ports.next; at != &ports; at = at->next) {
        auto* port = static_cast<c_strm_port*>(at);
        if (port->link_type() == link_type) return port;
    }
    return nullptr;
}

void a_strm_port_set::append(c_strm_port* port) {
    // A port still linked elsewhere is taken out first. Linking before the list head then puts it
    // last, which keeps start order.
    port->unlink();
    port->linkBefore(&ports);
}

void a_strm_port_set::shutdown_all() {
    if (!ports_active) return;
    // Cleared before the walk, so a call that comes back here from a port's shutdown returns at
    // once. The ports stay linked until delete_all.
    ports_active = 0;
    for (c_utils_link* at = ports.next; at != &ports; at = at->next) static_cast<c_strm_port*>(at)->shutdown();
}

void a_strm_port_set::delete_all() {
    while (ports.next != &ports) delete static_cast<c_strm_port*>(ports.next);
    if (cache != nullptr && g_cache_closer != nullptr) g_cache_closer(cache);
    cache = nullptr;
}

int a_strm_port_set::release_memory() {
    int released = 0;
    // The result is gathered with |= so that a port is still asked after an earlier one has
    // released memory.
    for (c_utils_link* at = ports.next; at != &ports; at = at->next)
        released |= static_cast<c_strm_port*>(at)->release_memory() != 0;
    return released;
}

int64_t a_strm_port_set::next_timeout() const {
    // An empty set returns this start value. Ports that answer 500 and 200 give 200.
    int64_t earliest = INT64_MAX;
    for (c_utils_link* at = ports.next; at != &ports; at = at->next) {
        const int64_t t = static_cast<c_strm_port*>(at)->next_timeout();
        if (t < earliest) earliest = t;
    }
    return earliest;
}

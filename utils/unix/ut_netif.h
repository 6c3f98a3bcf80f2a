// The IPv4 network interfaces of this host, as the TCP/IP transport needs
// them to find broadcast addresses: one record per interface name, for its
// first address. The listing opens and closes its own short-lived sockets and
// keeps no state.
#pragma once
#include <cstdint>
#include "utils/ut_base.h"

struct a_net_interface : public c_utils_base {
    char name[16];       // NUL-padded, as in the system's interface request
    uint32_t address;    // network byte order
    uint32_t broadcast;  // network byte order; only with IFF_BROADCAST
    uint32_t netmask;    // network byte order
    uint32_t flags;      // SIOCGIFFLAGS
};

// Hands out an array of the interfaces whose flags, address, netmask (and
// broadcast address, where they have one) could be read, and returns their
// number. The caller releases the array with delete[]. With none, or when the
// system cannot be asked, the result is 0 and *out is left alone.
int ut_net_interfaces(a_net_interface** out);

// The number of interface entries the system reports; 0 when no socket can
// be made, -1 when the query fails.
int ut_net_interface_count();

// Test seam: the ioctl through which the system is asked (null restores it).
using ut_netif_ioctl_fn = int (*)(int fd, unsigned long request, void* arg);
void ut_netif_set_ioctl(ut_netif_ioctl_fn fn);

// Network interface listing (see ut_netif.h). The system hands out one
// interface request record per IPv4 address; records are sized with
// sizeof(struct ifreq), which is 40 bytes on x86-64.
#include "utils/unix/ut_netif.h"

#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include "utils/ut_alloc.h"

namespace {

int system_ioctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }

ut_netif_ioctl_fn g_ioctl = system_ioctl;

// Far beyond any real host; keeps a misbehaving answer from growing the
// sizing buffer without end.
constexpr size_t k_max_entries = 65536;

int datagram_socket() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

// One SIOCGIFCONF into a fresh buffer of `entries` records. Returns the
// number of records written, -1 on failure; *buffer is the caller's to free.
int query_config(int fd, size_t entries, ifreq** buffer) {
    size_t bytes = entries * sizeof(ifreq);
    *buffer = static_cast<ifreq*>(ut_try_alloc(bytes));
    if (*buffer == nullptr) return -1;
    ifconf conf;
    memset(&conf, 0, sizeof conf);
    conf.ifc_len = static_cast<int>(bytes);
    conf.ifc_req = *buffer;
    if (g_ioctl(fd, SIOCGIFCONF, &conf) != 0) return -1;
    if (conf.ifc_len < 0 || static_cast<size_t>(conf.ifc_len) > bytes) return -1;
    return static_cast<int>(static_cast<size_t>(conf.ifc_len) / sizeof(ifreq));
}

uint32_t ipv4_of(const sockaddr& address) {
    sockaddr_in in;
    memcpy(&in, &address, sizeof in);
    return in.sin_addr.s_addr;
}

// Reads flags, address, broadcast address and netmask of the named record.
bool fill(int fd, a_net_interface* record) {
    ifreq request;
    memset(&request, 0, sizeof request);
    memcpy(request.ifr_name, record->name, sizeof request.ifr_name);
    if (g_ioctl(fd, SIOCGIFFLAGS, &request) != 0) return false;
    record->flags = static_cast<uint16_t>(request.ifr_flags);
    if (g_ioctl(fd, SIOCGIFADDR, &request) != 0) return false;
    record->address = ipv4_of(request.ifr_addr);
    if (record->flags & IFF_BROADCAST) {
        if (g_ioctl(fd, SIOCGIFBRDADDR, &request) != 0) return false;
        record->broadcast = ipv4_of(request.ifr_broadaddr);
    }
    if (g_ioctl(fd, SIOCGIFNETMASK, &request) != 0) return false;
    record->netmask = ipv4_of(request.ifr_netmask);
    return true;
}

bool already_listed(const a_net_interface* records, int filled, const char* name) {
    for (int i = 0; i < filled; ++i)
        if (strncmp(records[i].name, name, sizeof records[i].name) == 0) return true;
    return false;
}

}  // namespace

void ut_netif_set_ioctl(ut_netif_ioctl_fn fn) { g_ioctl = fn != nullptr ? fn : system_ioctl; }

int ut_net_interface_count() {
    int fd = datagram_socket();
    if (fd < 0) return 0;
    int count = -1;
    for (size_t room = 10; room <= k_max_entries; room += 10) {
        ifreq* buffer = nullptr;
        count = query_config(fd, room, &buffer);
        ut_free(buffer);
        // A full buffer may have cut the list short: ask again with more room.
        if (count < 0 || static_cast<size_t>(count) < room) break;
    }
    close(fd);
    return count;
}

int ut_net_interfaces(a_net_interface** out) {
    if (out == nullptr) return 0;
    int counted = ut_net_interface_count();
    if (counted <= 0) return 0;
    int fd = datagram_socket();
    if (fd < 0) return 0;
    // Twice the counted room, for interfaces that appear in between.
    ifreq* entries = nullptr;
    int n = query_config(fd, 2 * static_cast<size_t>(counted), &entries);
    if (n <= 0) {
        ut_free(entries);
        close(fd);
        return 0;
    }
    a_net_interface* records = new a_net_interface[n]();
    int filled = 0;
    for (int i = 0; i < n; ++i) {
        char name[IFNAMSIZ];
        memcpy(name, entries[i].ifr_name, sizeof name);
        name[sizeof name - 1] = '\0';
        // One record per interface, for its first address.
        if (name[0] != '\0' && already_listed(records, filled, name)) continue;
        a_net_interface* record = &records[filled];
        // A slot left by an entry that could not be read is reused clean.
        memset(record->name, 0, sizeof record->name);
        record->address = record->broadcast = record->netmask = record->flags = 0;
        memcpy(record->name, name, sizeof record->name);
        if (fill(fd, record)) ++filled;
    }
    close(fd);
    ut_free(entries);
    if (filled == 0) {
        delete[] records;
        return 0;
    }
    *out = records;
    return filled;
}

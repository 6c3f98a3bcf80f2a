// The IPv4 interface list: compared with getifaddrs on this host, and driven
// through a scripted ioctl for the paths a host rarely shows (many
// interfaces, several addresses on one, failing queries).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "utils/unix/ut_netif.h"

namespace {

// inet_addr returns network byte order, the same as s_addr, so results can be compared without
// swapping bytes.
uint32_t ip(const char* text) { return inet_addr(text); }

// An absent address counts as 0. The bytes are copied into a sockaddr_in rather than read through
// a cast pointer of another type.
uint32_t ipv4_of(const sockaddr* address) {
    if (address == nullptr) return 0;
    sockaddr_in in;
    memcpy(&in, address, sizeof in);
    return in.sin_addr.s_addr;
}

// The total includes the entries "." and ".." and the descriptor opendir itself holds, so only the
// difference between two calls means anything.
int open_descriptors() {
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
    return n;
}

// The caller of ut_net_interfaces owns the array and frees it with delete[]. Records with the same
// name would collapse into one map entry, so comparing *count with the size of the map reveals
// duplicates.
std::map<std::string, a_net_interface> list_interfaces(int* count) {
    a_net_interface* records = nullptr;
    *count = ut_net_interfaces(&records);
    std::map<std::string, a_net_interface> by_name;
    for (int i = 0; i < *count; ++i) by_name[records[i].name] = records[i];
    delete[] records;
    return by_name;
}

// A host as the scripted ioctl presents it.
struct FakeInterface {
    std::string name;
    uint32_t address;  // the address of this entry
    short flags;
    uint32_t broadcast;
    uint32_t netmask;
    unsigned long fails = 0;  // a request that fails for this name
};

struct FakeHost {
    std::vector<FakeInterface> entries;  // one per address, in listing order
    int conf_calls = 0;
    int fail_conf_call = 0;  // 1-based SIOCGIFCONF call that fails; 0: none
};

// fake_ioctl is a plain function without a context argument, so it finds the current host through
// this pointer.
FakeHost* g_host = nullptr;

void put_ipv4(sockaddr* where, uint32_t address) {
    sockaddr_in in;
    memset(&in, 0, sizeof in);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = address;
    memcpy(where, &in, sizeof in);
}

// Stands in for ioctl: SIOCGIFCONF lists the entries, and the other requests look up one interface
// by the name in the ifreq. -1 is returned for a scripted failure, an unknown name or an
// unsupported request.
int fake_ioctl(int, unsigned long request, void* arg) {
    if (request == SIOCGIFCONF) {
        // The counter is raised before the comparison, so it is at least 1 and a fail_conf_call of
        // 0 never matches.
        if (++g_host->conf_calls == g_host->fail_conf_call) return -1;
        auto* conf = static_cast<ifconf*>(arg);
        // Only as many whole records as fit the caller's buffer are written, and no error tells
        // that entries were left out. A completely filled buffer may therefore mean that there are
        // more.
        size_t room = static_cast<size_t>(conf->ifc_len) / sizeof(ifreq);
        size_t n = std::min(room, g_host->entries.size());
        for (size_t i = 0; i < n; ++i) {
            memset(&conf->ifc_req[i], 0, sizeof(ifreq));
            strncpy(conf->ifc_req[i].ifr_name, g_host->entries[i].name.c_str(), IFNAMSIZ - 1);
            put_ipv4(&conf->ifc_req[i].ifr_addr, g_host->entries[i].address);
        }
        // ifc_len goes in as the size of the buffer and comes back as the bytes used, so two
        // entries give 2 * sizeof(ifreq).
        conf->ifc_len = static_cast<int>(n * sizeof(ifreq));
        return 0;
    }
    auto* req = static_cast<ifreq*>(arg);
    // The first entry of a name is its primary address.
    for (const FakeInterface& f : g_host->entries) {
        if (f.name != req->ifr_name) continue;
        // The default of 0 equals none of the requests handled here, so such an entry does not
        // fail.
        if (f.fails == request) return -1;
        switch (request) {
        case SIOCGIFFLAGS: req->ifr_flags = f.flags; return 0;
        case SIOCGIFADDR: put_ipv4(&req->ifr_addr, f.address); return 0;
        case SIOCGIFBRDADDR: put_ipv4(&req->ifr_broadaddr, f.broadcast); return 0;
        case SIOCGIFNETMASK: put_ipv4(&req->ifr_netmask, f.netmask); return 0;
        default: return -1;
        }
    }
    return -1;
}

class FakeNetif : public testing::Test {
protected:
    void SetUp() override {
        g_host = &host;
        ut_netif_set_ioctl(fake_ioctl);
    }
    void TearDown() override {
        // The scripted ioctl is taken out before g_host is cleared, because fake_ioctl uses g_host
        // without checking it.
        ut_netif_set_ioctl(nullptr);
        g_host = nullptr;
    }
    FakeHost host;
};

constexpr short kUp = IFF_UP;
constexpr short kBcast = IFF_UP | IFF_BROADCAST;

}  // namespace

TEST(Netif, MatchesGetifaddrs) {
    struct ifaddrs* all = nullptr;
    ASSERT_EQ(getifaddrs(&all), 0);
    // emplace keeps the value already stored for a name, so the map holds the first IPv4 address
    // of each interface, the one its record should carry.
    std::map<std::string, const struct ifaddrs*> first_ipv4;
    for (const struct ifaddrs* a = all; a != nullptr; a = a->ifa_next)
        if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET) first_ipv4.emplace(a->ifa_name, a);

    int count = 0;
    auto listed = list_interfaces(&count);
    EXPECT_EQ(static_cast<size_t>(count), listed.size()) << "one record per name";
    EXPECT_EQ(listed.size(), first_ipv4.size());
    // Not an equality: the count may exceed the number of records, which hold one entry per name.
    EXPECT_GE(ut_net_interface_count(), count);
    for (const auto& [name, a] : first_ipv4) {
        SCOPED_TRACE(name);
        auto it = listed.find(name);
        ASSERT_NE(it, listed.end());
        const a_net_interface& r = it->second;
        // ifr_flags is a 16-bit field while getifaddrs delivers a wider value, so only the low 16
        // bits can be compared.
        EXPECT_EQ(r.flags, a->ifa_flags & 0xFFFFu);
        EXPECT_EQ(r.address, ipv4_of(a->ifa_addr));
        EXPECT_EQ(r.netmask, ipv4_of(a->ifa_netmask));
        // Without IFF_BROADCAST the same field of ifaddrs can hold the peer address of a
        // point-to-point link, so it is not compared and the record must hold 0.
        if (a->ifa_flags & IFF_BROADCAST) {
            EXPECT_EQ(r.broadcast, ipv4_of(a->ifa_broadaddr));
        }
        else EXPECT_EQ(r.broadcast, 0u);
    }
    freeifaddrs(all);
}

TEST_F(FakeNetif, SeveralAddressesGiveOneRecordForTheFirst) {
    host.entries = {
        {"lo", ip("127.0.0.1"), kUp | IFF_LOOPBACK, 0, ip("255.0.0.0")},
        {"eth0", ip("10.0.0.5"), kBcast, ip("10.0.0.255"), ip("255.255.255.0")},
        {"eth0", ip("10.0.0.6"), kBcast, ip("10.0.0.255"), ip("255.255.255.0")},
    };
    int count = 0;
    auto listed = list_interfaces(&count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(listed["lo"].address, ip("127.0.0.1"));
    EXPECT_EQ(listed["lo"].broadcast, 0u);
    EXPECT_EQ(listed["lo"].flags, static_cast<uint32_t>(kUp | IFF_LOOPBACK));
    EXPECT_EQ(listed["eth0"].address, ip("10.0.0.5"));
    EXPECT_EQ(listed["eth0"].broadcast, ip("10.0.0.255"));
    EXPECT_EQ(listed["eth0"].netmask, ip("255.255.255.0"));
}

TEST_F(FakeNetif, ManyInterfacesGrowTheSizingQuery) {
    for (int i = 0; i < 25; ++i) {
        std::string name = "if" + std::to_string(i);
        host.entries.push_back({name, htonl(0x0A000001u + i), kBcast, ip("10.255.255.255"), ip("255.0.0.0")});
    }
    // The scripted ioctl never lists more entries than the buffer holds, so a result of 25 shows
    // that the query was made with room for all of them.
    EXPECT_EQ(ut_net_interface_count(), 25);
    int count = 0;
    auto listed = list_interfaces(&count);
    EXPECT_EQ(count, 25);
    EXPECT_EQ(listed["if24"].address, htonl(0x0A000001u + 24));
}

// Four of the five interfaces fail, each at a different request, and one failure is enough to drop
// an interface. b0 has no IFF_BROADCAST and no broadcast address, so values left over from a0
// would show up in its record.
TEST_F(FakeNetif, UnreadableInterfacesAreLeftOutAndTheirSlotReusedClean) {
    host.entries = {
        {"a0", ip("10.0.0.1"), kBcast, ip("10.0.0.255"), ip("255.255.255.0"), SIOCGIFADDR},
        {"b0", ip("10.1.0.1"), kUp, 0, ip("255.255.0.0")},
        {"c0", ip("10.2.0.1"), kBcast, ip("10.2.0.255"), ip("255.255.255.0"), SIOCGIFNETMASK},
        {"d0", ip("10.3.0.1"), kBcast, ip("10.3.0.255"), ip("255.255.255.0"), SIOCGIFBRDADDR},
        {"e0", ip("10.4.0.1"), kBcast, ip("10.4.0.255"), ip("255.255.255.0"), SIOCGIFFLAGS},
    };
    int count = 0;
    auto listed = list_interfaces(&count);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(listed.count("b0"), 1u);
    // b0 took the slot a0 could not fill: nothing of a0 is left in it.
    EXPECT_EQ(listed["b0"].flags, static_cast<uint32_t>(kUp));
    EXPECT_EQ(listed["b0"].broadcast, 0u);
    EXPECT_EQ(listed["b0"].address, ip("10.1.0.1"));
}

// Listing this small host takes two SIOCGIFCONF calls, one for the size and one for the entries.
// The cases fail the first, the second, or the flags query of the only interface.
TEST_F(FakeNetif, FailingQueriesGiveNoInterfacesWithoutEndingTheProcess) {
    host.entries = {{"eth0", ip("10.0.0.5"), kBcast, ip("10.0.0.255"), ip("255.255.255.0")}};
    struct Case {
        const char* what;
        int fail_conf_call;
        unsigned long fails;
    } cases[] = {
        {"sizing query", 1, 0},
        {"listing query", 2, 0},
        {"nothing readable", 0, SIOCGIFFLAGS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter carries on from earlier calls, so it has to return to 0 for fail_conf_call
        // to mean the first or second call of this round.
        host.conf_calls = 0;
        host.fail_conf_call = c.fail_conf_call;
        host.entries[0].fails = c.fails;
        int descriptors = open_descriptors();
        // The address of host serves only as a recognizable value and is never read through this
        // pointer. If the call wrote a null or a new array to records, the comparison below would
        // fail.
        a_net_interface* records = reinterpret_cast<a_net_interface*>(&host);  // must stay untouched
        EXPECT_EQ(ut_net_interfaces(&records), 0);
        EXPECT_EQ(records, reinterpret_cast<a_net_interface*>(&host));
        EXPECT_EQ(open_descriptors(), descriptors) << "sockets closed";
    }
    host.conf_calls = 0;
    host.fail_conf_call = 1;
    // The count tells a failed query, -1, from a host without interfaces, 0, whereas
    // ut_net_interfaces returns 0 for both.
    EXPECT_EQ(ut_net_interface_count(), -1);
    EXPECT_EQ(ut_net_interfaces(nullptr), 0);
}

// The queries succeed here but list nothing, so the count is 0 rather than -1, and records keeps
// its null.
TEST_F(FakeNetif, NoInterfacesAtAll) {
    a_net_interface* records = nullptr;
    EXPECT_EQ(ut_net_interface_count(), 0);
    EXPECT_EQ(ut_net_interfaces(&records), 0);
    EXPECT_EQ(records, nullptr);
}

// The list of servers that a broadcast or a directory search found, kept
// sorted by server name (ignoring case; equal names in order of arrival) for
// the server listing and the TCP/IP connect. It grows by doubling up to a
// fixed number of entries, so no number of answering servers can wrap it.
#pragma once
#include <cstddef>
#include <cstdint>

struct a_cs_server_entry {
    int32_t link;          // link type: 6 for TCP/IP
    uint16_t port;
    char* name;            // owned
    char* address_text;    // owned, or NULL
    uint32_t address;      // IPv4, network order
};

struct a_cs_server_list {
    uint32_t count;
    uint32_t capacity;
    uint32_t current;
    a_cs_server_entry** entries;
};

// No search keeps more servers than this; further ones are not added.
constexpr uint32_t CS_SERVER_LIST_MAX = 65535;

[[nodiscard]] int i_cs_ServerListInit(a_cs_server_list* list);
// 1; 0 when memory is short or the list is full (nothing is added then).
[[nodiscard]] int i_cs_ServerListAdd(a_cs_server_list* list, int32_t link, uint16_t port, const char* name,
                                     const char* address_text, uint32_t address);
a_cs_server_entry* i_cs_ServerListFind(const a_cs_server_list* list, int32_t link, uint16_t port, const char* name,
                                       const char* address_text, uint32_t address);
a_cs_server_entry* i_cs_ServerListFirst(a_cs_server_list* list);
a_cs_server_entry* i_cs_ServerListNext(a_cs_server_list* list);
// Removes the entry at the current position; the next Next gives NULL.
int i_cs_ServerListRemove(a_cs_server_list* list);
uint32_t i_cs_ServerListCount(const a_cs_server_list* list);
void i_cs_ServerListFree(a_cs_server_list* list);

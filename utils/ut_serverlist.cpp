// Sorted server lists.
#include "utils/ut_serverlist.h"

#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_str.h"

namespace {

// Keeps server entries in a growable array of pointers, ordered by name without regard to case,
// with one cursor that the walk, the insert and the removal share. A walk begins with the First
// call and goes on with Next until null; Remove deletes the entry under the cursor. Adding and
// removing both set the cursor to the count, which means no current entry, so a walk must start
// again after either.
constexpr uint32_t kInitialSlots = 10;

void free_entry(a_cs_server_entry* e) {
    if (e == nullptr) return;
    ut_free(e->name);
    ut_free(e->address_text);
    ut_free(e);
}

}  // namespace

// Overwrites the array pointer without freeing it, so the list must not still own entries.
// Capacity is set only once the array exists.
int i_cs_ServerListInit(a_cs_server_list* list) {
    if (list == nullptr) return 0;
    list->count = 0;
    list->current = 0;
    list->capacity = 0;
    list->entries = static_cast<a_cs_server_entry**>(ut_calloc(kInitialSlots, sizeof(a_cs_server_entry*)));
    if (list->entries == nullptr) return 0;
    list->capacity = kInitialSlots;
    return 1;
}

int i_cs_ServerListAdd(a_cs_server_list* list, int32_t link, uint16_t port, const char* name,
                       const char* address_text, uint32_t address) {
    if (list == nullptr || name == nullptr) return 0;
    if (list->count >= CS_SERVER_LIST_MAX) return 0;
    if (list->entries == nullptr || list->count >= list->capacity) {
        // Slots go 10, 20, 40 and so on up to the maximum; a zero capacity, as after a free,
        // starts again at 10.
        uint32_t slots = list->capacity == 0 ? kInitialSlots : list->capacity * 2;
        if (slots > CS_SERVER_LIST_MAX) slots = CS_SERVER_LIST_MAX;
        auto* grown = static_cast<a_cs_server_entry**>(
            ut_realloc(list->entries, static_cast<size_t>(slots) * sizeof(a_cs_server_entry*)));
        if (grown == nullptr) return 0;
        list->entries = grown;
        list->capacity = slots;
    }
    auto* e = static_cast<a_cs_server_entry*>(ut_try_alloc(sizeof(a_cs_server_entry)));
    if (e == nullptr) return 0;
    e->link = link;
    e->port = port;
    e->address = address;
    e->name = ut_strdup(name);
    e->address_text = address_text != nullptr ? ut_strdup(address_text) : nullptr;
    // After the last entry whose name is not greater: equal names keep their
    // order of arrival.
    uint32_t lo = 0, hi = list->count;
    // With A, b, C stored, adding B probes b (equal, lo becomes 2), then C (greater, hi becomes
    // 2), and inserts at 2.
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (ut_stricmp(list->entries[mid]->name, name) <= 0) lo = mid + 1;
        else hi = mid;
    }
    memmove(list->entries + lo + 1, list->entries + lo, (list->count - lo) * sizeof(a_cs_server_entry*));
    list->entries[lo] = e;
    ++list->count;
    list->current = list->count;
    return 1;
}

// Scans linearly because names must match here in case too, unlike the sort order. A null address
// text matches any entry, and the cursor stays put.
a_cs_server_entry* i_cs_ServerListFind(const a_cs_server_list* list, int32_t link, uint16_t port, const char* name,
                                       const char* address_text, uint32_t address) {
    if (list == nullptr || name == nullptr) return nullptr;
    for (uint32_t i = 0; i < list->count; ++i) {
        a_cs_server_entry* e = list->entries[i];
        if (e->link != link || e->port != port || e->address != address || strcmp(e->name, name) != 0) continue;
        if (address_text != nullptr && (e->address_text == nullptr || strcmp(e->address_text, address_text) != 0))
            continue;
        return e;
    }
    return nullptr;
}

a_cs_server_entry* i_cs_ServerListFirst(a_cs_server_list* list) {
    if (list == nullptr) return nullptr;
    list->current = 0;
    return list->count > 0 ? list->entries[0] : nullptr;
}

a_cs_server_entry* i_cs_ServerListNext(a_cs_server_list* list) {
    if (list == nullptr || list->current >= list->count) return nullptr;
    // Stepping past the last entry leaves the cursor at the count, so further calls keep returning
    // null.
    ++list->current;
    return list->current < list->count ? list->entries[list->current] : nullptr;
}

int i_cs_ServerListRemove(a_cs_server_list* list) {
    if (list == nullptr || list->current >= list->count) return 0;
    free_entry(list->entries[list->current]);
    // With 4 entries and the cursor at 1, the last 2 pointers move down over the freed one.
    memmove(list->entries + list->current, list->entries + list->current + 1,
            (list->count - list->current - 1) * sizeof(a_cs_server_entry*));
    --list->count;
    list->current = list->count;
    return 1;
}

uint32_t i_cs_ServerListCount(const a_cs_server_list* list) { return list != nullptr ? list->count : 0; }

void i_cs_ServerListFree(a_cs_server_list* list) {
    if (list == nullptr) return;
    for (uint32_t i = 0; i < list->count; ++i) free_entry(list->entries[i]);
    ut_free(list->entries);
    list->entries = nullptr;
    list->count = list->capacity = list->current = 0;
}

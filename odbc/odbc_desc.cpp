// Descriptor records and their store, and the descriptors the application
// allocates on a connection. Every change of the store is made whole or not
// at all: a new array or record is allocated before anything is freed, so a
// refused call leaves the descriptor as it was.
#include "odbc/odbc_desc.h"

#include <cstring>

namespace {

// A new array of n entries holding the first min(count, n) records of the
// descriptor, the rest NULL; NULL with HY001 (and nothing for n 0).
// Room for n records, the entries from the count on empty. The array grows
// by doubling: a description of thousands of columns, taken a record at a
// time, must not copy the array each time.
bool make_room(odbc_desc* desc, int n) {
    if (n <= desc->record_room) {
        for (int i = desc->count; i < n; ++i) desc->records[i] = nullptr;
        return true;
    }
    int room = desc->record_room < INT16_MAX / 2 ? 2 * desc->record_room : INT16_MAX;
    if (room < n) room = n;
    auto** array =
        static_cast<odbc_desc_record**>(odbc_alloc(desc, sizeof(odbc_desc_record*) * static_cast<size_t>(room)));
    if (array == nullptr) return false;
    if (desc->count > 0) memcpy(array, desc->records, sizeof(odbc_desc_record*) * static_cast<size_t>(desc->count));
    odbc_free(desc->records);
    desc->records = array;
    desc->record_room = room;
    return true;
}

void drop_array(odbc_desc* desc) {
    odbc_free(desc->records);
    desc->records = nullptr;
    desc->record_room = 0;
}

}  // namespace

odbc_desc* odbc_desc_alloc(odbc_dbc* dbc, int16_t alloc_type) {
    auto* desc = static_cast<odbc_desc*>(odbc_handle_new(dbc, ODBC_HANDLE_DESC));
    if (desc == nullptr) return nullptr;
    desc->alloc_type = alloc_type;
    desc->array_size = 1;
    return desc;
}

odbc_desc_record* odbc_desc_rec_new(odbc_handle* handle) {
    return static_cast<odbc_desc_record*>(odbc_alloc(handle, sizeof(odbc_desc_record)));
}

void odbc_desc_rec_free(odbc_desc_record* record) {
    if (record == nullptr) return;
    odbc_free(record->name);
    odbc_free(record->schema_name);
    odbc_free(record->table_name);
    odbc_free(record->driver_buffer);
    odbc_free(record);
}

odbc_desc_record* odbc_desc_record_at(const odbc_desc* desc, int n) {
    if (n == 0) return desc->bookmark;
    if (n < 0 || n > desc->count) return nullptr;
    return desc->records[n - 1];
}

odbc_desc_record* odbc_desc_get_record(odbc_desc* desc, int n) {
    if (n < 1 || n > INT16_MAX) return nullptr;
    if (n <= desc->count && desc->records[n - 1] != nullptr) return desc->records[n - 1];
    odbc_desc_record* record = odbc_desc_rec_new(desc);
    if (record == nullptr) return nullptr;
    if (n > desc->count) {
        if (!make_room(desc, n)) {
            odbc_desc_rec_free(record);
            return nullptr;
        }
        desc->count = static_cast<int16_t>(n);
    }
    desc->records[n - 1] = record;
    return record;
}

int odbc_desc_set_count(odbc_desc* desc, int n) {
    if (n == 0) {
        odbc_desc_clear(desc);
        return 0;
    }
    if (n == desc->count && desc->records[n - 1] != nullptr) return 0;
    odbc_desc_record* top = n <= desc->count ? desc->records[n - 1] : nullptr;
    odbc_desc_record* made = nullptr;
    if (top == nullptr && (made = odbc_desc_rec_new(desc)) == nullptr) return -1;
    if (n > desc->count && !make_room(desc, n)) {
        odbc_desc_rec_free(made);
        return -1;
    }
    for (int i = n; i < desc->count; ++i) {
        odbc_desc_rec_free(desc->records[i]);
        desc->records[i] = nullptr;
    }
    desc->count = static_cast<int16_t>(n);
    if (made != nullptr) desc->records[n - 1] = made;
    return 0;
}

void odbc_desc_unbind(odbc_desc* desc, int n) {
    if (n < 1 || n > desc->count) return;
    odbc_desc_rec_free(desc->records[n - 1]);
    desc->records[n - 1] = nullptr;
    int top = desc->count;
    while (top > 0 && desc->records[top - 1] == nullptr) --top;
    if (top == 0) drop_array(desc);
    desc->count = static_cast<int16_t>(top);
}

void odbc_desc_drop_bookmark(odbc_desc* desc) {
    odbc_desc_rec_free(desc->bookmark);
    desc->bookmark = nullptr;
    ++desc->change_counter;
}

void odbc_desc_clear(odbc_desc* desc) {
    odbc_desc_rec_free(desc->bookmark);
    desc->bookmark = nullptr;
    for (int i = 0; i < desc->count; ++i) odbc_desc_rec_free(desc->records[i]);
    drop_array(desc);
    desc->count = 0;
}

void odbc_desc_destroy(odbc_desc* desc) {
    if (desc == nullptr) return;
    odbc_desc_clear(desc);
    odbc_handle_free(desc);
}

odbc_stmt* odbc_desc_statement(const odbc_desc* desc) {
    const int slot = (desc->role & ODBC_DESC_IRD) != 0 ? ODBC_SLOT_IRD : ODBC_SLOT_IPD;
    for (odbc_handle* h = desc->parent->first_child; h != nullptr; h = h->next_sibling) {
        if (h->type != ODBC_HANDLE_STMT) continue;
        auto* stmt = static_cast<odbc_stmt*>(h);
        if (stmt->descriptors[slot] == desc) return stmt;
    }
    return nullptr;
}

// ---- Descriptors the application allocates ----

SQLRETURN odbc_desc_alloc_explicit(SQLHDBC handle, SQLHDESC* out) {
    const SQLRETURN r = odbc_dbc_enter(handle);
    if (r != SQL_SUCCESS) return r;
    auto* dbc = static_cast<odbc_dbc*>(handle);
    if (out == nullptr) return odbc_diag_post_state(dbc, ODBC_HY009);
    *out = SQL_NULL_HDESC;
    odbc_desc* desc = odbc_desc_alloc(dbc, ODBC_DESC_EXPLICIT);
    if (desc == nullptr) return SQL_ERROR;
    *out = desc;
    return SQL_SUCCESS;
}

SQLRETURN odbc_desc_free_explicit(odbc_desc* desc) {
    if (desc->alloc_type != ODBC_DESC_EXPLICIT) return odbc_diag_post_state(desc, ODBC_HY017);
    for (odbc_handle* h = desc->parent->first_child; h != nullptr; h = h->next_sibling) {
        if (h->type != ODBC_HANDLE_STMT) continue;
        auto* stmt = static_cast<odbc_stmt*>(h);
        // A bind set built from the freed descriptor must not be taken for
        // one built from the implicit descriptor's bindings.
        if (stmt->descriptors[ODBC_SLOT_APD] == desc) {
            stmt->descriptors[ODBC_SLOT_APD] = stmt->descriptors[ODBC_SLOT_IMPLICIT_APD];
            stmt->bind_seen[0] = 0;
        }
        if (stmt->descriptors[ODBC_SLOT_ARD] == desc) {
            stmt->descriptors[ODBC_SLOT_ARD] = stmt->descriptors[ODBC_SLOT_IMPLICIT_ARD];
            stmt->bind_seen[1] = 0;
        }
    }
    odbc_desc_destroy(desc);
    return SQL_SUCCESS;
}

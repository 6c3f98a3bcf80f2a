// The attribute store: a handle's entries in order of first use. Setting an
// identifier again overwrites its entry in place; only the undoing of a
// failed set removes one.
#include "odbc/odbc_attr.h"

#include <cstring>

#include "odbc/odbc_handle.h"

namespace {

// The first append allocates 8 entries. Later appends go to 12, 18 and 27, because grow adds half
// of the current capacity.
constexpr uint32_t kFirstCapacity = 8;

// Looks only in the store it is given. The result points into the entries array, so it holds only
// until grow moves the array or a removal shifts it.
odbc_attr_entry* search(odbc_attr_store* store, SQLINTEGER attribute) {
    for (uint32_t i = 0; i < store->count; ++i)
        if (store->entries[i].attribute == attribute) return &store->entries[i];
    return nullptr;
}

// Room for `wanted` entries; grows at least by half so that appending one
// at a time stays cheap.
int grow(odbc_handle* handle, uint32_t wanted) {
    odbc_attr_store* store = &handle->attributes;
    if (wanted <= store->capacity) return 0;
    uint32_t capacity = store->capacity < kFirstCapacity ? kFirstCapacity : store->capacity + store->capacity / 2;
    // Half again may still be too little for a reserve: at capacity 8, a request for 20 would get
    // 12, so the request itself wins.
    if (capacity < wanted) capacity = wanted;
    // odbc_realloc would drop the old entries on failure, and with them the
    // strings they own: move them only once the new block is there.
    auto* entries = static_cast<odbc_attr_entry*>(odbc_alloc(handle, capacity * sizeof(odbc_attr_entry)));
    if (entries == nullptr) return -1;
    // An empty store may have a NULL array, which memcpy must not be given even for zero bytes.
    if (store->count != 0) memcpy(entries, store->entries, store->count * sizeof(odbc_attr_entry));
    // Only the array goes. The strings now belong to the copied entries, whose text pointers are
    // the same.
    odbc_free(store->entries);
    store->entries = entries;
    store->capacity = capacity;
    return 0;
}

void drop_text(odbc_attr_entry* entry) {
    odbc_free(entry->text);
    entry->text = nullptr;
    entry->length = 0;
}

int set_kind(odbc_handle* handle, SQLINTEGER attribute, SQLULEN value, uint32_t kind) {
    // With create set the search never reaches the connection, so a value set on a statement gets
    // an entry of its own that hides the connection's.
    odbc_attr_entry* entry = odbc_attr_find(handle, attribute, true);
    if (entry == nullptr) return -1;
    // An entry that held a string would otherwise keep it unreachable.
    drop_text(entry);
    entry->kind = kind;
    entry->value = value;
    return 0;
}

}  // namespace

odbc_attr_entry* odbc_attr_find(odbc_handle* handle, SQLINTEGER attribute, bool create) {
    if (handle == nullptr) return nullptr;
    odbc_attr_store* store = &handle->attributes;
    if (odbc_attr_entry* entry = search(store, attribute); entry != nullptr) return entry;
    if (!create) {
        // Only a statement falls back, and only by one level: its parent's store is searched
        // directly, not the parent's own parent.
        if (handle->type == ODBC_HANDLE_STMT && handle->parent != nullptr)
            return search(&handle->parent->attributes, attribute);
        return nullptr;
    }
    // Growing comes before count changes, so a failed allocation leaves the store as it was.
    if (grow(handle, store->count + 1) != 0) return nullptr;
    // The address is taken after grow, which may have moved the array.
    odbc_attr_entry* entry = &store->entries[store->count++];
    *entry = odbc_attr_entry{};
    entry->attribute = attribute;
    return entry;
}

// The count includes entries already present. Within that capacity, grow returns at once for each
// later append.
int odbc_attr_reserve(odbc_handle* handle, uint32_t count) { return grow(handle, count); }

int odbc_attr_set(odbc_handle* handle, SQLINTEGER attribute, SQLULEN value) {
    return set_kind(handle, attribute, value, ODBC_ATTR_PLAIN);
}

int odbc_attr_set_default(odbc_handle* handle, SQLINTEGER attribute, SQLULEN value) {
    return set_kind(handle, attribute, value, ODBC_ATTR_STMT_DEFAULT);
}

int odbc_attr_set_string(odbc_handle* handle, SQLINTEGER attribute, const char* text, SQLINTEGER length) {
    odbc_attr_entry* entry = odbc_attr_find(handle, attribute, true);
    if (entry == nullptr) return -1;
    // The old string goes before the new length is checked, so a call rejected with HY090 also
    // leaves the entry an empty string, not its former value.
    drop_text(entry);
    entry->kind = ODBC_ATTR_STRING;
    entry->value = 0;
    if (text == nullptr) return 0;
    if (length < 0 && length != SQL_NTS) {
        odbc_diag_post_state(handle, ODBC_HY090);
        return -1;
    }
    const size_t n = length == SQL_NTS ? strlen(text) : static_cast<size_t>(length);
    if (n == 0) return 0;
    // Only a measured text can get here, since an explicit length is a 32-bit signed number.
    if (n > UINT32_MAX) {
        odbc_diag_post_state(handle, ODBC_HY090);
        return -1;
    }
    auto* copy = static_cast<char*>(odbc_alloc(handle, n));
    if (copy == nullptr) return -1;
    memcpy(copy, text, n);
    entry->text = copy;
    entry->length = static_cast<uint32_t>(n);
    return 0;
}

int odbc_attr_get(odbc_handle* handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                  SQLINTEGER* out_length) {
    const odbc_attr_entry* entry = odbc_attr_find(handle, attribute, false);
    if (entry == nullptr) return 0;
    if (entry->kind != ODBC_ATTR_STRING) {
        // Only the low 32 bits are delivered, and out_length is left untouched for these kinds.
        if (value != nullptr) *static_cast<SQLUINTEGER*>(value) = static_cast<SQLUINTEGER>(entry->value);
        return 1;
    }
    uint32_t copied = 0;
    if (value != nullptr && buffer_length > 0) {
        // One byte is kept back for the NUL: a 5-byte string read into a 4-byte buffer copies 3
        // bytes, reports length 5 and returns 2. With a NULL value nothing is copied, so a string
        // that isn't empty also returns 2.
        copied = entry->length < static_cast<uint32_t>(buffer_length - 1) ? entry->length
                                                                          : static_cast<uint32_t>(buffer_length - 1);
        if (copied != 0) memcpy(value, entry->text, copied);
        static_cast<char*>(value)[copied] = '\0';
    }
    if (out_length != nullptr) *out_length = static_cast<SQLINTEGER>(entry->length);
    return copied < entry->length ? 2 : 1;
}

SQLULEN odbc_attr_value(odbc_handle* handle, SQLINTEGER attribute) {
    const odbc_attr_entry* entry = odbc_attr_find(handle, attribute, false);
    // A string reads as 0, the same as an absent entry, so callers can't tell the two apart here.
    return entry != nullptr && entry->kind != ODBC_ATTR_STRING ? entry->value : 0;
}

void odbc_attr_remove(odbc_handle* handle, SQLINTEGER attribute) {
    if (handle == nullptr) return;
    odbc_attr_store* store = &handle->attributes;
    odbc_attr_entry* entry = search(store, attribute);
    if (entry == nullptr) return;
    // The text must be freed before the shift below overwrites the only pointer to it.
    odbc_free(entry->text);
    // Counts the entries behind the removed one: with 5 entries and the second removed, 3 move
    // down.
    const size_t after = static_cast<size_t>(store->entries + store->count - (entry + 1));
    if (after != 0) memmove(entry, entry + 1, after * sizeof(odbc_attr_entry));
    --store->count;
}

void odbc_attr_clear(odbc_attr_store* store) {
    for (uint32_t i = 0; i < store->count; ++i) odbc_free(store->entries[i].text);
    odbc_free(store->entries);
    *store = odbc_attr_store{};
}

// Bind sets (cs_bindset.h): making, resizing, stamping and freeing the
// entries of a set, and the connection's spare description set.
#include "cmdseq/cs_bindset.h"

#include <cstring>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_values.h"
#include "utils/ut_alloc.h"

// Keeps lists of bound variables or described columns, stored as separate entries or as one block.
// Both forms are linked through next, so clearing, stamping and measuring walk them alike, while
// the set's flags tell which form owns the memory and so how it is freed. A set is initialised
// first, then allocated at one go or grown by making, appending and stamping entries; resizing
// turns either form into a block. The connection's spare set is emptied and initialised again each
// time it is handed out. The assertion lets the inline entry and its row be zeroed as one piece.
static_assert(offsetof(a_cmdseq_bind_set, inline_row) ==
                  offsetof(a_cmdseq_bind_set, inline_entry) + sizeof(a_cmdseq_bind_entry),
              "the inline entry's row lies right behind it");

namespace {

constexpr uint16_t kLastChange = 65535;

// Array sizes 0 and 1 both take one row of storage, so entries of either size lie equally far
// apart.
inline size_t room_rows(uint16_t rows) { return rows != 0 ? rows : 1; }

// count entries of `rows` rows in one block; false for more entries than a
// set takes.
bool block_size(uint32_t count, uint16_t rows, size_t* size) {
    const size_t one = i_cs_BindEntrySize(rows);
    if (count > CS_BIND_MAX_ENTRIES) return false;
    *size = one * count;
    return true;
}

// Chains the count entries of a block in order.
void chain_block(void* block, uint32_t count, uint16_t rows) {
    for (uint32_t i = 0; i < count; ++i) {
        a_cmdseq_bind_entry* e = i_cs_BindSetEntry(block, i, rows);
        // Links are set even though a block could be indexed, because the walks over a set follow
        // next in both forms.
        e->next = i + 1 < count ? i_cs_BindSetEntry(block, i + 1, rows) : nullptr;
    }
}

void free_names(a_cmdseq_bind_entry* entry) {
    ut_free(entry->name);
    ut_free(entry->user_type);
    // The inline entry outlives a clear, so its name pointers must not be left pointing at freed
    // text.
    entry->name = nullptr;
    entry->user_type = nullptr;
}

// The storage of the set's entries, whichever form it has: one block, or
// entries of their own (the inline one is part of the set).
void free_entries(a_cmdseq_bind_set* set) {
    if (set->flags & CS_BIND_BLOCK) {
        ut_free(set->first);
        return;
    }
    for (a_cmdseq_bind_entry* e = set->first; e != nullptr;) {
        // The link is read before the entry that holds it is freed.
        a_cmdseq_bind_entry* next = e->next;
        if (e != &set->inline_entry) ut_free(e);
        e = next;
    }
}

}  // namespace

size_t i_cs_BindEntrySize(uint16_t rows) { return sizeof(a_cmdseq_bind_entry) + room_rows(rows) * sizeof(a_cmdseq_bind_row); }

// Nothing is freed here: a set that still owns entries must go through i_cs_BindSetClear first, or
// its storage is lost.
void i_cs_BindSetInit(a_cmdseq_bind_set* set) {
    if (set == nullptr) return;
    set->count = 0;
    set->first = nullptr;
    set->change = 1;
    set->rows = 1;
    set->flags = CS_BIND_CHANGED;
    memset(&set->inline_entry, 0, i_cs_BindEntrySize(1));
}

void i_cs_BindSetClear(a_cmdseq_bind_set* set) {
    if (set == nullptr) return;
    // Names are owned in both forms: an entry of a block may have been given
    // one as well.
    for (a_cmdseq_bind_entry* e = set->first; e != nullptr; e = e->next) free_names(e);
    // Runs after the names are freed, since they are reached through the entries, and before the
    // flags are reset, since the block bit chooses how to free.
    free_entries(set);
    set->first = nullptr;
    set->count = 0;
    set->rows = 0;
    set->change = 1;
    set->flags = static_cast<uint8_t>((set->flags & ~(CS_BIND_BLOCK | CS_BIND_INLINE_USED)) | CS_BIND_CHANGED);
}

// Only the first stamp after CS_BIND_CHANGED was cleared advances the number. With change at 7 and
// the flag clear, that stamp gives 8, and later ones also give 8 while the flag stays set.
int i_cs_BindSetStamp(a_cmdseq_bind_set* set, a_cmdseq_bind_entry* entry) {
    if (!(set->flags & CS_BIND_CHANGED)) {
        set->flags |= CS_BIND_CHANGED;
        if (set->change >= kLastChange) {
            set->change = 1;
            for (a_cmdseq_bind_entry* e = set->first; e != nullptr; e = e->next) e->change = 1;
            // The entry may not be appended yet, in which case the loop above does not reach it.
            if (entry != nullptr) entry->change = 1;
            return CS_BIND_WRAPPED;
        }
        ++set->change;
    }
    if (entry != nullptr) entry->change = set->change;
    return CS_BIND_OK;
}

// On failure the set is left empty. A count of 0 succeeds without applying the row count.
int i_cs_BindSetAlloc(a_cmdseq_bind_set* set, uint32_t count, uint16_t rows) {
    if (set->count != 0 || set->first != nullptr) i_cs_BindSetClear(set);
    if (count == 0) return CS_BIND_OK;
    if (count == 1 && rows <= 1) {
        memset(&set->inline_entry, 0, i_cs_BindEntrySize(1));
        set->first = &set->inline_entry;
        set->flags |= CS_BIND_INLINE_USED;
    } else {
        size_t size = 0;
        if (!block_size(count, rows, &size)) return CS_BIND_NO_MEMORY;
        void* block = ut_try_alloc(size);
        if (block == nullptr) return CS_BIND_NO_MEMORY;
        memset(block, 0, size);
        chain_block(block, count, rows);
        set->first = static_cast<a_cmdseq_bind_entry*>(block);
        set->flags |= CS_BIND_BLOCK;
    }
    set->count = count;
    int result = CS_BIND_OK;
    // Only the first stamp can wrap, because it sets the changed flag; the result is kept so that
    // later stamps do not hide it.
    for (a_cmdseq_bind_entry* e = set->first; e != nullptr; e = e->next)
        if (i_cs_BindSetStamp(set, e) == CS_BIND_WRAPPED) result = CS_BIND_WRAPPED;
    if (rows != set->rows) {
        set->rows = rows;
        set->flags |= CS_BIND_ROWS_CHANGED;
    }
    return result;
}

int i_cs_BindSetResize(a_cmdseq_bind_set* set, uint16_t rows) {
    if (rows == set->rows || set->count == 0) return CS_BIND_OK;
    size_t size = 0;
    void* block = block_size(set->count, rows, &size) ? ut_try_alloc(size) : nullptr;
    if (block == nullptr) {
        // The old entries are given up too, so pointers into the set are invalid after a failure
        // as well as after a successful move.
        i_cs_BindSetClear(set);
        return CS_BIND_NO_MEMORY;
    }
    memset(block, 0, size);
    // The smaller of the two sizes, with 0 counted as 1: going from 10 rows to 3 copies 3, going
    // from 1 to 10 copies 1 and leaves 9 zeroed.
    const size_t kept = room_rows(rows) < room_rows(set->rows) ? room_rows(rows) : room_rows(set->rows);
    uint32_t i = 0;
    for (a_cmdseq_bind_entry* e = set->first; e != nullptr && i < set->count; e = e->next, ++i) {
        a_cmdseq_bind_entry* to = i_cs_BindSetEntry(block, i, rows);
        memcpy(to, e, sizeof(a_cmdseq_bind_entry) + kept * sizeof(a_cmdseq_bind_row));
    }
    // The copied headers still hold links into the old storage, so the chain must be rebuilt
    // before that storage is freed.
    chain_block(block, set->count, rows);
    // The names moved with the entries; the old storage goes without them.
    free_entries(set);
    set->first = static_cast<a_cmdseq_bind_entry*>(block);
    set->flags = static_cast<uint8_t>((set->flags & ~CS_BIND_INLINE_USED) | CS_BIND_BLOCK | CS_BIND_ROWS_CHANGED);
    set->rows = rows;
    return CS_BIND_OK;
}

// The caller still has to append and stamp the entry; until then it is not counted and its change
// number is 0.
a_cmdseq_bind_entry* i_cs_BindSetNewEntry(a_cmdseq_bind_set* set, uint16_t rows) {
    if (set->flags & CS_BIND_BLOCK) return nullptr;
    if (rows == 0) rows = 1;
    // Every entry of a set has the set's rows: a reader walks them by it.
    if (set->count != 0 && rows != set->rows) return nullptr;
    a_cmdseq_bind_entry* entry = nullptr;
    if (rows == 1 && !(set->flags & CS_BIND_INLINE_USED)) {
        entry = &set->inline_entry;
        set->flags |= CS_BIND_INLINE_USED;
    } else {
        entry = static_cast<a_cmdseq_bind_entry*>(ut_try_alloc(i_cs_BindEntrySize(rows)));
        if (entry == nullptr) return nullptr;
    }
    memset(entry, 0, i_cs_BindEntrySize(rows));
    // The sizes can differ only while the set is empty, so no existing entry ends up with the
    // wrong row count.
    if (rows != set->rows) {
        set->rows = rows;
        set->flags |= CS_BIND_ROWS_CHANGED;
    }
    return entry;
}

a_cmdseq_bind_entry* i_cs_BindSetLast(const a_cmdseq_bind_set* set) {
    a_cmdseq_bind_entry* e = set->first;
    while (e != nullptr && e->next != nullptr) e = e->next;
    return e;
}

// The caller must pass the true last entry: anything chained behind it would be cut off, and NULL
// replaces the head of the list.
void i_cs_BindSetAppendAfter(a_cmdseq_bind_set* set, a_cmdseq_bind_entry* last, a_cmdseq_bind_entry* entry) {
    entry->next = nullptr;
    if (last == nullptr) set->first = entry;
    else last->next = entry;
    ++set->count;
}

void i_cs_BindSetAppend(a_cmdseq_bind_set* set, a_cmdseq_bind_entry* entry) {
    i_cs_BindSetAppendAfter(set, i_cs_BindSetLast(set), entry);
}

a_cmdseq_bind_entry* i_cs_BindSetEntry(void* block, size_t index, uint16_t rows) {
    return reinterpret_cast<a_cmdseq_bind_entry*>(static_cast<uint8_t*>(block) + index * i_cs_BindEntrySize(rows));
}

a_cmdseq_bind_entry* i_cs_BindSetEntryAt(const a_cmdseq_bind_set* set, uint32_t number) {
    if (set == nullptr || number == 0 || number > set->count) return nullptr;
    // The set's row count gives the distance between entries, so it must match the one the block
    // was made with. Number 3 is index 2.
    if (set->flags & CS_BIND_BLOCK) return i_cs_BindSetEntry(set->first, number - 1, set->rows);
    a_cmdseq_bind_entry* e = set->first;
    for (uint32_t i = 1; i < number && e != nullptr; ++i) e = e->next;
    return e;
}

// Types that are neither variable-length nor decimal add nothing. A variable entry of length 30
// and a decimal of precision 12 give 42. A NULL or empty set gives 1 with size 0, and a sum beyond
// 32 bits is capped at UINT32_MAX.
int i_cs_BindSetRowSize(const a_cmdseq_bind_set* set, uint32_t* size) {
    uint64_t sum = 0;
    *size = 0;
    for (const a_cmdseq_bind_entry* e = set != nullptr ? set->first : nullptr; e != nullptr; e = e->next) {
        if (e->type == CS_HOST_LONG_CHAR || e->type == CS_HOST_LONG_BINARY) return 0;
        if (i_cs_IsVariableType(e->type)) sum += e->length;
        else if (e->type == CS_HOST_NUMERIC || e->type == CS_HOST_DECIMAL) sum += e->precision > 0 ? e->precision : 0;
    }
    *size = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
    return 1;
}

// The connection keeps ownership, and each call empties the same set, so entries obtained through
// an earlier call are no longer valid.
a_cmdseq_bind_set* i_cs_GetConnBindSet(a_cmdseq_conn* conn) {
    if (conn == nullptr) return nullptr;
    a_cmdseq_bind_set* set = conn->spare_description;
    if (set == nullptr) {
        set = static_cast<a_cmdseq_bind_set*>(ut_try_alloc(sizeof(a_cmdseq_bind_set)));
        if (set == nullptr) return nullptr;
        memset(set, 0, sizeof *set);
        conn->spare_description = set;
    } else if (set->count != 0 || set->first != nullptr) {
        i_cs_BindSetClear(set);
    }
    // Also needed after a clear, which leaves the row count at 0 where a fresh set has 1.
    i_cs_BindSetInit(set);
    conn->flags &= static_cast<uint8_t>(~CS_CONN_DESCRIPTION_KEPT);
    return set;
}

void i_cs_FreeConnBindSet(a_cmdseq_conn* conn) {
    if (conn == nullptr || conn->spare_description == nullptr) return;
    i_cs_BindSetClear(conn->spare_description);
    ut_free(conn->spare_description);
    // With the pointer reset, a later i_cs_GetConnBindSet allocates a new set.
    conn->spare_description = nullptr;
}

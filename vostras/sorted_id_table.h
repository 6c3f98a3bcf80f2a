// A map from unsigned 32-bit ids to pointers kept as one array in ascending
// id order and searched by halving, with one cursor for lookups and walks.
// The temporary store registers its streams in one; the log scanner and the
// synchronisation client keep their per-connection and per-table records in
// them. Ids are unique. Memory that cannot be had while the array grows,
// and an id inserted twice, go to the table's out-of-memory callback with 4
// (the tools pass a handler that raises the error trap); when that callback
// returns, the insert has stored nothing. The values belong to the user;
// the table frees only its own array, which never shrinks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_base.h"

// The two 32-bit words side by side: 16 bytes, so an insert or a removal
// moves two thirds of what the 24 bytes of {id, value, word} would.
struct SortedIdEntry {
    uint32_t id;
    uint32_t reserved;  // stored as 0, never read
    void* value;
};

class SortedIdTable : public c_utils_base {
public:
    using OutOfMemoryCallback = void (*)(int code);
    static constexpr uint32_t kInitialCapacity = 1024;
    static constexpr int kOutOfMemory = 4;

    SortedIdTable() = default;
    ~SortedIdTable() { destroy(); }
    SortedIdTable(const SortedIdTable&) = delete;
    SortedIdTable& operator=(const SortedIdTable&) = delete;

    // Room for 1024 entries and the callback; false (an empty table without
    // room, which inserts nothing) when the array cannot be allocated.
    [[nodiscard]] bool init(OutOfMemoryCallback callback);
    // Frees the array; the table is empty and uninitialised again.
    void destroy();

    // Stores the id in order and puts the cursor on it: true. False, the
    // cursor null and the callback called with 4, when the id is present or
    // the array cannot grow.
    bool insert(uint32_t id, void* value);
    // The id's entry, or null; the cursor follows.
    SortedIdEntry* find(uint32_t id);
    // Whether the id is present; the cursor stays.
    bool contains(uint32_t id) const;
    // Removes the cursor's entry and clears the cursor: its value (null, and
    // nothing removed, without a cursor).
    void* removeCurrent();
    // The cursor on the first entry: the entry, null when empty.
    SortedIdEntry* rewind();
    // The cursor on the entry at the index: 1; 0, cursor unchanged, when the
    // index is not below the count.
    int seek(uint32_t index);
    // The cursor's entry (null when none), its id and value (0 and null
    // when none).
    SortedIdEntry* current() const;
    uint32_t currentKey() const;
    void* currentValue() const;

    uint32_t count() const { return count_; }
    bool isEmpty() const { return count_ == 0; }
    uint32_t capacity() const { return capacity_; }

private:
    // The id's index when found; else its insertion index.
    bool search(uint32_t id, uint32_t* index) const;
    bool grow();

    SortedIdEntry* entries_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
    int64_t cursor_ = -1;  // index of the current entry, -1 for none
    OutOfMemoryCallback callback_ = nullptr;
};

// The slot vector: pointers indexed by a small number (a remote user's, or
// a position in a list), with a remote-user set that records which slots
// are occupied, so walks skip the empty ones. The message builder keeps
// one slot per remote user in one, the depot its user objects, and the
// hook procedures their lists. The items belong to the owner: the vector
// frees only its own array and set. A free counter word is the owner's
// (a stack top, a count).
//
// The array grows to index * 1.6 slots (at least 30) when an index does
// not fit; its last slot is never used. A growth that fails puts the
// vector in its failed state, which the owner tests after a series of
// operations: a failed vector stores nothing more, but what it held stays
// where it was, so get, take and the walk still hand it back for the
// owner to free. A zero-initialised record is an empty vector.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostras/remote/remote_user_set.h"

struct SlotVector {
    RemoteUserSet occupied;  // slots that hold an item
    void** items;            // owned array of `capacity` slots
    uint32_t capacity;
    int32_t failed;
    int32_t counter;  // the owner's

    // The capacity that holds `index`: index * 1.6 truncated, at least 30.
    static uint64_t capacityFor(uint64_t index);

    // An empty vector; with size > 0, grown for the index `size`. The record
    // is taken as uninitialised.
    void init(uint32_t size);
    // Room for `index` when index + 1 reaches the capacity; old items are
    // kept, the new slots are empty. An index at or above REMOTE_USER_LIMIT,
    // or memory that cannot be had, fails the vector.
    void grow(uint32_t index);
    // Stores the item at the index (growing first) and returns the one it
    // replaces; null, storing nothing, when the vector is failed.
    void* set(uint32_t index, void* item);
    // Returns the item at the index and empties the slot.
    void* take(uint32_t index);
    // The item at the index, or null.
    void* get(uint32_t index) const;
    // The walk over the occupied slots: `*position` starts at -1 (first()
    // sets it) and follows the slot of each item returned; null after the
    // last one.
    void* first(int32_t* position) const;
    void* next(int32_t* position) const;
    bool isFailed() const { return failed != 0 || occupied.isFailed() || (capacity == 0) != (items == nullptr); }
    // Frees the array and the set: an empty vector.
    void release();

private:
    bool usable(uint32_t index) const { return index < REMOTE_USER_LIMIT && uint64_t{index} + 1 < capacity; }
};

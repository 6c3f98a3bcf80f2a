// The sorted id table: one binary search serves every operation.
#include "vostras/sorted_id_table.h"

#include <cstring>

#include "utils/ut_alloc.h"

// Maps ids to pointers in one array sorted by id, with a cursor that is an index into it. The
// binary search yields either the match or the slot where the id belongs, so insert, find and
// contains share it; insert then shifts the tail up and removeCurrent shifts it down. init comes
// before the first insert, because grow only doubles a capacity that exists. Entry pointers handed
// out hold only until an insert or a removal moves the entries.
bool SortedIdTable::init(OutOfMemoryCallback callback) {
    destroy();
    callback_ = callback;
    entries_ = static_cast<SortedIdEntry*>(ut_try_alloc(kInitialCapacity * sizeof(SortedIdEntry)));
    if (entries_ == nullptr) return false;
    capacity_ = kInitialCapacity;
    return true;
}

void SortedIdTable::destroy() {
    ut_free(entries_);
    entries_ = nullptr;
    capacity_ = 0;
    count_ = 0;
    cursor_ = -1;
}

bool SortedIdTable::search(uint32_t id, uint32_t* index) const {
    // Signed bounds: hi goes below 0 when the id sorts before every entry.
    int64_t lo = 0, hi = (int64_t)count_ - 1;
    // With ids 10, 20 and 30, a search for 25 tries index 1, then 2, and ends with lo 2 and hi 1:
    // lo is where 25 belongs.
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        const uint32_t at = entries_[mid].id;
        if (at == id) {
            *index = (uint32_t)mid;
            return true;
        }
        if (at < id) lo = mid + 1;
        else hi = mid - 1;
    }
    *index = (uint32_t)lo;
    return false;
}

bool SortedIdTable::grow() {
    // A table that was never given room has nothing to double.
    if (capacity_ == 0 || capacity_ > UINT32_MAX / 2) return false;
    const uint32_t grown = capacity_ * 2;
    // A fresh block and a copy: a failed resize in place would end the
    // process, and this failure belongs to the callback.
    auto* block = static_cast<SortedIdEntry*>(ut_try_alloc((size_t)grown * sizeof(SortedIdEntry)));
    if (block == nullptr) return false;
    memcpy(block, entries_, (size_t)count_ * sizeof(SortedIdEntry));
    ut_free(entries_);
    entries_ = block;
    capacity_ = grown;
    return true;
}

bool SortedIdTable::insert(uint32_t id, void* value) {
    cursor_ = -1;
    uint32_t at;
    // Growth is tried first, so an id already present still doubles a full table before it is
    // refused.
    if ((count_ == capacity_ && !grow()) || search(id, &at)) {
        if (callback_ != nullptr) callback_(kOutOfMemory);
        return false;
    }
    // The two ranges overlap, hence memmove; an id above the last entry moves nothing.
    memmove(entries_ + at + 1, entries_ + at, (size_t)(count_ - at) * sizeof(SortedIdEntry));
    entries_[at] = SortedIdEntry{id, 0, value};
    ++count_;
    cursor_ = at;
    return true;
}

SortedIdEntry* SortedIdTable::find(uint32_t id) {
    uint32_t at;
    cursor_ = search(id, &at) ? (int64_t)at : -1;
    return current();
}

bool SortedIdTable::contains(uint32_t id) const {
    uint32_t at;
    return search(id, &at);
}

void* SortedIdTable::removeCurrent() {
    if (cursor_ < 0) return nullptr;
    const uint32_t at = (uint32_t)cursor_;
    void* value = entries_[at].value;
    memmove(entries_ + at, entries_ + at + 1, (size_t)(count_ - at - 1) * sizeof(SortedIdEntry));
    --count_;
    // The follower now has the removed entry's index, so a walk goes on with seek to that index.
    cursor_ = -1;
    return value;
}

SortedIdEntry* SortedIdTable::rewind() {
    cursor_ = count_ > 0 ? 0 : -1;
    return current();
}

int SortedIdTable::seek(uint32_t index) {
    if (index >= count_) return 0;
    cursor_ = index;
    return 1;
}

SortedIdEntry* SortedIdTable::current() const { return cursor_ >= 0 ? entries_ + cursor_ : nullptr; }

uint32_t SortedIdTable::currentKey() const { return cursor_ >= 0 ? entries_[cursor_].id : 0; }

void* SortedIdTable::currentValue() const { return cursor_ >= 0 ? entries_[cursor_].value : nullptr; }

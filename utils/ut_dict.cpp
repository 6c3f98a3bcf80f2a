// The hash dictionary and its iterator (see ut_dict.h). Lookups walk a bucket
// from the back, so the most recently added entry is compared first.
#include "utils/ut_dict.h"

#include <cstring>

c_utils_dict_base::c_utils_dict_base(uint16_t bucket_count)
    : bucket_count_(bucket_count == 0 ? 1 : bucket_count) {
    // Called from the constructor, allocMem is always the base one here.
    size_t bytes = sizeof(bucket_t*) * bucket_count_;
    buckets_ = static_cast<bucket_t**>(allocMem(bytes));
    // A NULL slot stands for an empty bucket, so the array must be cleared before the first
    // lookup.
    memset(buckets_, 0, bytes);
}

c_utils_dict_base::~c_utils_dict_base() {
    release_buckets();
    // In the destructor, as in the constructor, virtual calls reach the base versions, so the
    // array is given back by the counterpart of the call that made it.
    freeMem(buckets_);
}

void* c_utils_dict_base::allocMem(size_t size) { return ut_alloc(size == 0 ? 1 : size); }

void c_utils_dict_base::freeMem(void* block) { ut_free(block); }

c_utils_key_value* c_utils_dict_base::newEntry() { return new c_utils_key_value; }

c_utils_dict_base::bucket_t* c_utils_dict_base::newBucket() { return new bucket_t; }

void c_utils_dict_base::deleteEntry(c_utils_key_value* entry) { delete entry; }

void c_utils_dict_base::deleteBucket(bucket_t* bucket) {
    // The head's destructor unlinks it from whatever still hangs on it.
    delete bucket;
}

uint16_t c_utils_dict_base::bucketIndex(const c_utils_key* key) const {
    uint16_t h = key->hash();
    // Hashes beyond the array share the last bucket: with 10 buckets, hash 12 goes to bucket 9.
    // Equal keys must return equal hashes, or a lookup searches the wrong bucket.
    return h < bucket_count_ ? h : static_cast<uint16_t>(bucket_count_ - 1);
}

c_utils_key_value* c_utils_dict_base::findEntry(size_t bucket_index, const c_utils_key* key) const {
    if (key == nullptr || bucket_index >= bucket_count_) return nullptr;
    const bucket_t* b = buckets_[bucket_index];
    if (b == nullptr) return nullptr;
    // The list is a ring through its head, so the walk ends when it comes back to the head, which
    // is no entry and must not be cast to one.
    for (c_utils_link* l = b->head.prev; l != &b->head; l = l->prev) {
        auto* e = static_cast<c_utils_key_value*>(l);
        if (compareKeys(e->key, key)) return e;
    }
    return nullptr;
}

int c_utils_dict_base::insert(c_utils_key* key, uintptr_t value) {
    if (key == nullptr) return 0;
    uint16_t index = bucketIndex(key);
    // For an equal key only the value changes; the caller's new key object is not taken over, and
    // the count stays.
    if (c_utils_key_value* found = findEntry(index, key)) {
        found->value = value;
        return 1;
    }
    c_utils_key_value* e = newEntry();
    if (e == nullptr) return 0;
    e->key = key;
    e->value = value;
    bucket_t* b = buckets_[index];
    if (b == nullptr) {
        b = newBucket();
        if (b == nullptr) {
            // The entry is not linked yet, so deleting it leaves the dictionary as it was.
            deleteEntry(e);
            return 0;
        }
        buckets_[index] = b;
    }
    // Linking before the head puts the entry at the back of the ring, where findEntry starts.
    e->linkBefore(&b->head);
    ++count_;
    return 1;
}

int c_utils_dict_base::remove(const c_utils_key* key) {
    if (key == nullptr) return 0;
    uint16_t index = bucketIndex(key);
    c_utils_key_value* e = findEntry(index, key);
    if (e == nullptr) return 0;
    // Unlinked before it is deleted, so that the emptiness test below sees the list without it.
    e->unlink();
    deleteEntry(e);
    --count_;
    bucket_t* b = buckets_[index];
    if (!b->head.isLinked()) {
        // An emptied bucket is dropped at once and its slot cleared, so a later insert makes a new
        // one.
        buckets_[index] = nullptr;
        deleteBucket(b);
    }
    return 1;
}

uintptr_t c_utils_dict_base::find(const c_utils_key* key) const {
    if (key == nullptr) return 0;
    c_utils_key_value* e = findEntry(bucketIndex(key), key);
    return e != nullptr ? e->value : 0;
}

uintptr_t c_utils_dict_base::getWithKey(const c_utils_key* key, c_utils_key** stored_key) const {
    c_utils_key_value* e = key != nullptr ? findEntry(bucketIndex(key), key) : nullptr;
    // The stored key tells an absent entry from one whose value is 0, which the return value alone
    // cannot.
    if (stored_key != nullptr) *stored_key = e != nullptr ? e->key : nullptr;
    return e != nullptr ? e->value : 0;
}

// Each entry's destructor unlinks it, and that is what moves the inner loop on to the next one and
// ends it. The bucket array itself stays, so the dictionary can be filled again after removeAll.
void c_utils_dict_base::release_buckets() {
    for (size_t i = 0; i < bucket_count_; ++i) {
        bucket_t* b = buckets_[i];
        if (b == nullptr) continue;
        while (b->head.isLinked()) delete static_cast<c_utils_key_value*>(b->head.prev);
        buckets_[i] = nullptr;
        deleteBucket(b);
    }
    count_ = 0;
}

void c_utils_dict_base::removeAll() { release_buckets(); }

// Iterator.

bool c_utils_dict_iter_base::enter(size_t index, bool forward) {
    const c_utils_dict_base::bucket_t* b = dict_->buckets_[index];
    if (b == nullptr || !b->head.isLinked()) return false;
    bucket_ = static_cast<uint16_t>(index);
    // The head is remembered as the end mark that next and prev compare against.
    head_ = &b->head;
    entry_ = forward ? b->head.prev : b->head.next;
    return true;
}

void c_utils_dict_iter_base::enter_forward(size_t index) {
    // Cleared first, so that a search which finds no filled bucket leaves the iterator at its end.
    entry_ = head_ = nullptr;
    for (; index < dict_->bucket_count_; ++index)
        if (enter(index, true)) return;
    bucket_ = 0;
}

void c_utils_dict_iter_base::enter_backward(size_t index) {
    entry_ = head_ = nullptr;
    // Comparing before the decrement lets the unsigned index reach 0 without wrapping: from index
    // 2 the buckets 2, 1 and 0 are tried.
    for (size_t i = index + 1; i-- > 0;)
        if (enter(i, false)) return;
    bucket_ = 0;
}

void c_utils_dict_iter_base::first() {
    if (dict_ == nullptr) entry_ = head_ = nullptr;
    else enter_forward(0);
}

void c_utils_dict_iter_base::last() {
    if (dict_ == nullptr) entry_ = head_ = nullptr;
    else enter_backward(dict_->bucket_count_ - 1u);
}

void c_utils_dict_iter_base::next() {
    if (entry_ == nullptr) return;
    entry_ = entry_->prev;
    // Back at the head, the bucket is used up. The sum is computed in unsigned int, so it does not
    // wrap to 0 after bucket 65535, and an index past the last bucket ends the walk.
    if (entry_ == head_) enter_forward(bucket_ + 1u);
}

void c_utils_dict_iter_base::prev() {
    if (entry_ == nullptr) return;
    entry_ = entry_->next;
    if (entry_ == head_) {
        // Bucket 0 has none before it, and subtracting 1 would wrap to a huge index.
        if (bucket_ == 0) {
            entry_ = head_ = nullptr;
        } else {
            enter_backward(bucket_ - 1u);
        }
    }
}

c_utils_key* c_utils_dict_iter_base::key() const {
    // The cast holds because the iterator never comes to rest on a list head; it stands on an
    // entry or on NULL.
    return entry_ != nullptr ? static_cast<const c_utils_key_value*>(entry_)->key : nullptr;
}

uintptr_t c_utils_dict_iter_base::value() const {
    return entry_ != nullptr ? static_cast<const c_utils_key_value*>(entry_)->value : 0;
}

// The hash dictionary of the runtime and its iterator. Keys are caller objects
// that hash themselves into a 16-bit bucket number; the concrete dictionary
// says when two keys are equal. Each bucket is a c_utils_link list (ut_base.h)
// of entries; buckets exist only while they hold entries. The stream layer
// builds its socket and process maps on this.
#pragma once
#include <cstddef>
#include <cstdint>
#include "utils/ut_base.h"

// A dictionary key. The dictionary never deletes keys, so there is no virtual
// destructor; the protected one keeps anyone from deleting through this base.
class c_utils_key : public c_utils_base {
public:
    virtual uint16_t hash() const = 0;

protected:
    c_utils_key() = default;
    c_utils_key(const c_utils_key&) = default;
    c_utils_key& operator=(const c_utils_key&) = default;
    ~c_utils_key() = default;
};

// One entry: the caller's key (not owned) and a pointer-sized value.
class c_utils_key_value : public c_utils_link {
public:
    c_utils_key* key = nullptr;
    uintptr_t value = 0;
    ~c_utils_key_value() override { unlink(); }
};

// The dictionary owns its bucket array, its buckets and its entries; it owns
// neither keys nor values.
class c_utils_dict_base : public c_utils_base {
public:
    // A bucket: the list head its entries hang on.
    struct bucket_t : public c_utils_base {
        c_utils_link head;
    };

    // A bucket count of 0 is taken as 1.
    explicit c_utils_dict_base(uint16_t bucket_count);
    c_utils_dict_base(const c_utils_dict_base&) = delete;
    c_utils_dict_base& operator=(const c_utils_dict_base&) = delete;
    // Deletes the entries still held (the owner of the values frees those
    // first), the buckets and the bucket array.
    virtual ~c_utils_dict_base();

    // Nonzero when the stored key and the probe key are equal.
    virtual int compareKeys(const c_utils_key* stored, const c_utils_key* probe) const = 0;
    virtual void* allocMem(size_t size);
    virtual void freeMem(void* block);
    virtual c_utils_key_value* newEntry();
    virtual bucket_t* newBucket();
    virtual void deleteEntry(c_utils_key_value* entry);
    virtual void deleteBucket(bucket_t* bucket);

    // Replaces the value of an equal key (the stored key stays) or adds an
    // entry at the back of the key's bucket. 0 only when a factory gave no
    // entry or bucket, or for a NULL key; the dictionary is then unchanged.
    int insert(c_utils_key* key, uintptr_t value);
    // 1 when an entry was removed, 0 for an absent key.
    int remove(const c_utils_key* key);
    // The value stored under an equal key, 0 when there is none (0 is also a
    // legal value).
    uintptr_t get(const c_utils_key* key) const { return find(key); }
    uintptr_t find(const c_utils_key* key) const;
    // As find; the stored key (NULL when absent) goes through stored_key.
    uintptr_t getWithKey(const c_utils_key* key, c_utils_key** stored_key) const;
    c_utils_key_value* findEntry(size_t bucket_index, const c_utils_key* key) const;
    void removeAll();

    size_t count() const { return count_; }
    uint16_t bucketCount() const { return bucket_count_; }
    int isEmpty() const { return count_ == 0; }
    // The key's hash, or the last bucket when the hash is out of range.
    uint16_t bucketIndex(const c_utils_key* key) const;
    // The bucket at the index, NULL when it holds no entries (or the index is
    // out of range).
    const bucket_t* bucketAt(size_t index) const {
        return index < bucket_count_ ? buckets_[index] : nullptr;
    }

private:
    friend class c_utils_dict_iter_base;
    // Deletes every entry (through its own destructor) and every bucket.
    void release_buckets();

    // Entries counted in size_t: a 16-bit count would wrap to "empty" at
    // 65536 entries.
    size_t count_ = 0;
    uint16_t bucket_count_;
    bucket_t** buckets_;
};

// Walks a dictionary. Forward: buckets in ascending index, each bucket from
// its most recently added entry to its oldest; backward: the reverse. The
// position is kept in the iterator itself, so walking never allocates. An
// entry must not be removed while the iterator stands on it: read it, advance,
// then remove.
class c_utils_dict_iter_base : public c_utils_base {
public:
    explicit c_utils_dict_iter_base(const c_utils_dict_base* dict) : dict_(dict) {}
    c_utils_dict_iter_base(const c_utils_dict_iter_base&) = default;
    c_utils_dict_iter_base& operator=(const c_utils_dict_iter_base&) = default;
    virtual ~c_utils_dict_iter_base() = default;

    void first();
    void next();
    void last();
    void prev();
    c_utils_key* key() const;
    uintptr_t value() const;
    int atEnd() const { return entry_ == nullptr; }
    uint16_t bucket() const { return bucket_; }

private:
    // Positions at the first entry of the nearest non-empty bucket at or
    // after (forward) or at or before (backward) the index.
    void enter_forward(size_t index);
    void enter_backward(size_t index);
    // Positions at the first (forward) or last entry of the bucket; false
    // when it is empty.
    bool enter(size_t index, bool forward);

    const c_utils_dict_base* dict_;
    const c_utils_link* head_ = nullptr;  // the current bucket's list head
    const c_utils_link* entry_ = nullptr;  // NULL: no position
    uint16_t bucket_ = 0;
};

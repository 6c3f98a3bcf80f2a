// The tools' ordered index: a skip list of entries derived from
// SkipListEntry, ordered by a key each entry supplies and compares. The
// replication agent keeps its link and registry settings and its depot's
// deferred actions in one. Nodes are carved from storage blocks the list
// owns (500 bytes, then each block 1.5 times the newest) and a removed node
// goes to a free list of its level for the next node of that level, so
// memory is taken only when a block is used up and given back only when
// the list is destroyed. When a block cannot be had the list keeps every
// block and entry it has, but from then on lacksStorage() is true and
// inserts store nothing. The list never owns its entries, except that
// deleteAllEntries() deletes them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_base.h"

// compare() results; any value other than equal and before means after.
constexpr int SKIP_LIST_EQUAL = 1;
constexpr int SKIP_LIST_BEFORE = 2;
constexpr int SKIP_LIST_AFTER = 3;

class SkipListEntry : public c_utils_base {
public:
    virtual ~SkipListEntry() = default;
    // A key object for this entry, handed back through releaseKey.
    virtual const void* getKey() = 0;
    virtual void releaseKey(const void* key) = 0;
    // SKIP_LIST_EQUAL when this entry's key equals the key, SKIP_LIST_BEFORE
    // when this entry comes before it, anything else when after.
    virtual int compare(const void* key) = 0;
};

constexpr int SKIP_LIST_LEVELS = 30;

// A node of level L: the entry, then L forward links (levels 1..L). A free
// node keeps the next free node of its level in the entry's place.
struct SkipListNode {
    union {
        SkipListEntry* entry;
        SkipListNode* next_free;
    };
    SkipListNode* forward[];

    static constexpr size_t size(int level) {
        return sizeof(SkipListNode) + sizeof(SkipListNode*) * (size_t)level;
    }
};

class SkipListCursor;

class SkipList : public c_utils_base {
public:
    static constexpr size_t kFirstBlockSize = 500;

    // An empty list with its first block, after reseeding the process's
    // random generator with the list's address.
    SkipList();
    // Frees every block; the entries are not touched.
    ~SkipList();
    SkipList(const SkipList&) = delete;
    SkipList& operator=(const SkipList&) = delete;

    // True when the first block could not be had or a later one could not.
    bool lacksStorage() const { return blocks_ == nullptr || exhausted_; }
    // Before the entries equal to its key: true; false, storing nothing,
    // when there is no node for it.
    bool insert(SkipListEntry* entry);
    // The first entry equal to the key (the newest of equals), or null.
    SkipListEntry* find(const void* key);
    // Unlinks the first entry equal to the key and returns it (not deleted),
    // or null.
    SkipListEntry* remove(const void* key);
    // Unlinks every entry from the front and deletes it.
    void deleteAllEntries();

    // Storage statistics for tests and tuning: the blocks' sizes, newest
    // first (at most `capacity` written), and how many there are.
    size_t blockSizes(size_t* sizes, size_t capacity) const;
    // The data area of a block of `size` bytes.
    static size_t dataAreaSize(size_t size) { return (size & ~size_t{7}) + 8; }
    // Nodes on the free list of a level (1..30).
    size_t freeNodes(int level) const;

    // Test seam: the random source of the levels (null restores rand()).
    using RandomSource = int (*)();
    static void setRandomSourceForTests(RandomSource source);

private:
    friend class SkipListCursor;
    struct Block;

    // Level 1..30: three in four nodes have level 1, and each level above 2
    // half as many as the one below.
    static int drawLevel();
    SkipListNode* allocateNode(int level);
    bool addBlock();
    // The cursor stands, at every level, after the last node before the key.
    void search(const void* key, SkipListCursor* cursor);
    // Unlinks the node after the cursor at the levels where it is linked and
    // frees it to its level's list: its entry, or null at the end.
    SkipListEntry* unlinkAfter(SkipListCursor* cursor);

    Block* blocks_ = nullptr;  // newest first
    bool exhausted_ = false;
    SkipListNode* free_[SKIP_LIST_LEVELS] = {};
    SkipListNode* header_ = nullptr;
};

// A position in a list: at every level, the node after which it stands.
class SkipListCursor : public c_utils_base {
public:
    SkipListCursor() = default;
    // Before the first entry at every level: the first entry, or null.
    SkipListEntry* rewind(SkipList* list);
    // The entry after the cursor, which moves past it; null at the end.
    SkipListEntry* next();
    // Unlinks the entry after the cursor and returns it (null at the end);
    // the cursor stays, now before the entry that followed.
    SkipListEntry* removeCurrent();

private:
    friend class SkipList;
    void reset(SkipList* list);

    SkipList* list_ = nullptr;
    SkipListNode* path_[SKIP_LIST_LEVELS] = {};
};

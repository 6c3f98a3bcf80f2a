// The skip list: its storage blocks and free lists, the search that every
// operation starts with, and the cursor that walks and unlinks.
#include "vostras/skip_list.h"

#include <cstdlib>
#include <cstring>

#include "utils/ut_alloc.h"

namespace {

SkipList::RandomSource g_random = rand;

// rand() runs from 0 to 0x7FFFFFFF: above the first bound three times in
// four, at or below the second once in two.
constexpr int kLevelOneAbove = 0x1FFFFFFF;
constexpr int kLevelUpAtMost = 0x3FFFFFFF;

}  // namespace

// A block's data area follows its record; nodes are carved from it in
// order, every one a multiple of 8 bytes, so each stays aligned.
struct SkipList::Block {
    Block* next;  // the older block
    size_t size;
    size_t used;

    char* data() { return reinterpret_cast<char*>(this + 1); }
};

void SkipList::setRandomSourceForTests(RandomSource source) { g_random = source != nullptr ? source : rand; }

SkipList::SkipList() {
    srand((unsigned)(uintptr_t)this);
    if (!addBlock()) return;
    header_ = allocateNode(SKIP_LIST_LEVELS);
    memset(header_, 0, SkipListNode::size(SKIP_LIST_LEVELS));
}

SkipList::~SkipList() {
    while (blocks_ != nullptr) {
        Block* older = blocks_->next;
        ut_free(blocks_);
        blocks_ = older;
    }
}

int SkipList::drawLevel() {
    if (g_random() > kLevelOneAbove) return 1;
    int level = 2;
    while (level < SKIP_LIST_LEVELS && g_random() <= kLevelUpAtMost) ++level;
    return level;
}

bool SkipList::addBlock() {
    static_assert(sizeof(Block) % alignof(SkipListNode) == 0);
    // Growth by half stops far below where the size could wrap.
    const bool too_big = blocks_ != nullptr && blocks_->size > SIZE_MAX / 4;
    const size_t size = blocks_ == nullptr ? kFirstBlockSize : blocks_->size * 3 / 2;
    auto* block = too_big ? nullptr : static_cast<Block*>(ut_try_alloc(sizeof(Block) + dataAreaSize(size)));
    if (block == nullptr) {
        // What the list holds stays in place and in use; it only cannot grow.
        exhausted_ = true;
        return false;
    }
    *block = Block{blocks_, size, 0};
    blocks_ = block;
    return true;
}

SkipListNode* SkipList::allocateNode(int level) {
    SkipListNode*& free_list = free_[level - 1];
    if (free_list != nullptr) {
        SkipListNode* node = free_list;
        free_list = node->next_free;
        return node;
    }
    const size_t need = SkipListNode::size(level);
    if (blocks_->used + need > dataAreaSize(blocks_->size) && !addBlock()) return nullptr;
    auto* node = reinterpret_cast<SkipListNode*>(blocks_->data() + blocks_->used);
    blocks_->used += need;
    return node;
}

void SkipList::search(const void* key, SkipListCursor* cursor) {
    SkipListNode* at = header_;
    // The node that stopped the level above stops this one too when it is
    // next here: it is not compared twice.
    const SkipListNode* stopped = nullptr;
    for (int i = SKIP_LIST_LEVELS - 1; i >= 0; --i) {
        for (SkipListNode* next = at->forward[i]; next != nullptr && next != stopped; next = at->forward[i]) {
            if (next->entry->compare(key) != SKIP_LIST_BEFORE) {
                stopped = next;
                break;
            }
            at = next;
        }
        cursor->path_[i] = at;
    }
    cursor->list_ = this;
}

bool SkipList::insert(SkipListEntry* entry) {
    if (lacksStorage()) return false;
    const void* key = entry->getKey();
    SkipListCursor cursor;
    search(key, &cursor);
    const int level = drawLevel();
    SkipListNode* node = allocateNode(level);
    if (node != nullptr) {
        node->entry = entry;
        // Linked right after the last node before the key: ahead of equals.
        for (int i = 0; i < level; ++i) {
            node->forward[i] = cursor.path_[i]->forward[i];
            cursor.path_[i]->forward[i] = node;
        }
    }
    entry->releaseKey(key);
    return node != nullptr;
}

SkipListEntry* SkipList::find(const void* key) {
    if (header_ == nullptr) return nullptr;
    SkipListCursor cursor;
    search(key, &cursor);
    SkipListNode* candidate = cursor.path_[0]->forward[0];
    return candidate != nullptr && candidate->entry->compare(key) == SKIP_LIST_EQUAL ? candidate->entry : nullptr;
}

SkipListEntry* SkipList::remove(const void* key) {
    if (header_ == nullptr) return nullptr;
    SkipListCursor cursor;
    search(key, &cursor);
    SkipListNode* candidate = cursor.path_[0]->forward[0];
    if (candidate == nullptr || candidate->entry->compare(key) != SKIP_LIST_EQUAL) return nullptr;
    return unlinkAfter(&cursor);
}

SkipListEntry* SkipList::unlinkAfter(SkipListCursor* cursor) {
    SkipListNode* node = cursor->path_[0]->forward[0];
    if (node == nullptr) return nullptr;
    // A node's level is not stored: it is linked, after the cursor, at
    // exactly its levels 1..L.
    int level = 0;
    while (level < SKIP_LIST_LEVELS && cursor->path_[level]->forward[level] == node) {
        cursor->path_[level]->forward[level] = node->forward[level];
        ++level;
    }
    SkipListEntry* entry = node->entry;
    node->next_free = free_[level - 1];
    free_[level - 1] = node;
    return entry;
}

void SkipList::deleteAllEntries() {
    if (header_ == nullptr) return;
    SkipListCursor cursor;
    cursor.reset(this);
    while (SkipListEntry* entry = unlinkAfter(&cursor)) delete entry;
}

size_t SkipList::blockSizes(size_t* sizes, size_t capacity) const {
    size_t n = 0;
    for (const Block* b = blocks_; b != nullptr; b = b->next, ++n) {
        if (n < capacity) sizes[n] = b->size;
    }
    return n;
}

size_t SkipList::freeNodes(int level) const {
    if (level < 1 || level > SKIP_LIST_LEVELS) return 0;
    size_t n = 0;
    for (const SkipListNode* node = free_[level - 1]; node != nullptr; node = node->next_free) ++n;
    return n;
}

void SkipListCursor::reset(SkipList* list) {
    list_ = list;
    for (SkipListNode*& at : path_) at = list != nullptr ? list->header_ : nullptr;
}

SkipListEntry* SkipListCursor::rewind(SkipList* list) {
    reset(list);
    if (path_[0] == nullptr) return nullptr;
    SkipListNode* first = path_[0]->forward[0];
    return first != nullptr ? first->entry : nullptr;
}

SkipListEntry* SkipListCursor::next() {
    if (path_[0] == nullptr) return nullptr;
    SkipListNode* node = path_[0]->forward[0];
    if (node == nullptr) return nullptr;
    for (int i = 0; i < SKIP_LIST_LEVELS && path_[i]->forward[i] == node; ++i) path_[i] = node;
    return node->entry;
}

SkipListEntry* SkipListCursor::removeCurrent() {
    if (list_ == nullptr || path_[0] == nullptr) return nullptr;
    return list_->unlinkAfter(this);
}

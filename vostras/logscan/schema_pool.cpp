// Carving of the dictionary's pool blocks.
#include "vostras/logscan/schema_pool.h"

#include "utils/ut_alloc.h"

struct SchemaPool::Block {
    Block* next;
    size_t size;  // bytes after the header
    // The pieces follow, aligned for any scalar.
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this) + header(); }
    static constexpr size_t header() { return (sizeof(Block) + 15) & ~size_t{15}; }
};

struct SchemaPool::Adopted {
    Adopted* next;
    void* block;
};

void* SchemaPool::allocate(size_t size, size_t align) {
    if (size == 0) size = 4;
    if (size > SIZE_MAX - 16) return nullptr;
    size = (size + 3) & ~size_t{3};
    // A large piece (and a first piece as large as a block) gets a block of
    // exactly its size, linked behind the current one so that the room left
    // in the current block stays usable.
    if (size >= kOwnBlockFrom || (current_ == nullptr && size >= kBlockSize)) {
        auto* own = static_cast<Block*>(ut_malloc(Block::header() + size));
        if (own == nullptr) return nullptr;
        own->size = size;
        if (current_ != nullptr) {
            own->next = current_->next;
            current_->next = own;
        } else {
            own->next = first_;
            first_ = own;
        }
        ++blocks_;
        return own->bytes();
    }
    // Padding to the alignment is taken from the current block's room.
    size_t pad = 0;
    if (current_ != nullptr && align > 4) pad = (current_->size - room_) % align ? align - (current_->size - room_) % align : 0;
    if (current_ == nullptr || room_ < size + pad) {
        pad = 0;
        auto* block = static_cast<Block*>(ut_malloc(Block::header() + kBlockSize));
        if (block == nullptr) return nullptr;
        block->size = kBlockSize;
        block->next = first_;
        first_ = block;
        current_ = block;
        room_ = kBlockSize;
        ++blocks_;
    }
    room_ -= pad;
    void* piece = current_->bytes() + (current_->size - room_);
    room_ -= size;
    return piece;
}

int SchemaPool::adopt(void* heap_block) {
    if (heap_block == nullptr) return 1;
    auto* node = allocateArray<Adopted>(1);
    if (node == nullptr) {
        ut_free(heap_block);
        return 0;
    }
    node->block = heap_block;
    node->next = adopted_;
    adopted_ = node;
    return 1;
}

void SchemaPool::empty() {
    Block* kept = nullptr;
    // The adoption records live in the blocks: walk them first.
    for (Adopted* a = adopted_; a != nullptr; a = a->next) ut_free(a->block);
    adopted_ = nullptr;
    while (first_ != nullptr) {
        Block* next = first_->next;
        if (kept == nullptr && first_->size == kBlockSize) kept = first_;
        else ut_free(first_);
        first_ = next;
    }
    current_ = first_ = kept;
    room_ = kept != nullptr ? kBlockSize : 0;
    blocks_ = kept != nullptr ? 1 : 0;
    if (kept != nullptr) kept->next = nullptr;
}

void SchemaPool::release() {
    // The adoption records live in the blocks: walk them first.
    for (Adopted* a = adopted_; a != nullptr; a = a->next) ut_free(a->block);
    adopted_ = nullptr;
    while (first_ != nullptr) {
        Block* next = first_->next;
        ut_free(first_);
        first_ = next;
    }
    current_ = nullptr;
    room_ = 0;
    blocks_ = 0;
}

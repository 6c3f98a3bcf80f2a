// The schema dictionary's memory pool: small pieces carved from 5000-byte
// blocks, a piece of 504 bytes or more in a block of its own, heap buffers
// handed over to be freed with the pool. Nothing is given back before the
// pool itself is freed, so pieces never move and need no owner.
#pragma once
#include <cstddef>
#include <cstdint>

class SchemaPool {
public:
    static constexpr size_t kBlockSize = 5000;
    static constexpr size_t kOwnBlockFrom = 504;

    SchemaPool() = default;
    ~SchemaPool() { release(); }
    SchemaPool(const SchemaPool&) = delete;
    SchemaPool& operator=(const SchemaPool&) = delete;

    // size rounded up to 4 bytes, the piece starting at a multiple of
    // `align` (4 or 8: records holding pointers ask for 8); null when
    // memory is short.
    void* allocate(size_t size, size_t align = 4);
    template <typename T>
    T* allocateArray(size_t count) {
        return count > SIZE_MAX / sizeof(T) ? nullptr : static_cast<T*>(allocate(sizeof(T) * count, alignof(T)));
    }
    // The heap block (from ut_malloc and kin) is freed with the pool: 1, or
    // 0 when the pool could not take it (the block is freed at once then).
    int adopt(void* heap_block);
    // Frees every block and adopted buffer; the pool is empty again.
    void release();
    // The same, but a block of the usual size is kept for the pieces to
    // come: a pool emptied after every op takes no block from the heap.
    void empty();

    // What tests look at: the blocks taken and the room left in the current.
    size_t blockCount() const { return blocks_; }
    size_t roomLeft() const { return room_; }

private:
    struct Block;
    Block* current_ = nullptr;  // the block small pieces come from
    Block* first_ = nullptr;    // every block, linked
    size_t room_ = 0;
    size_t blocks_ = 0;
    struct Adopted;
    Adopted* adopted_ = nullptr;
};

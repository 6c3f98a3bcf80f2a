// Stream buffer pools. Every packet of the stream layer lives in a pooled
// buffer (c_strm_buffer). Buffers sit by size in free lists
// (c_strm_buff_frlist): the stream environment's buffer pool holds one list
// per buffer size, and every session embeds a small list of its own whose
// surplus and misses go to the pool's list of the same size. Buffers are
// private (process memory) or shared: carved from heap blocks that are
// mapped ranges of a keyed segment in the client's own IPC area, so the
// shared-memory transport can hand the peer a reference instead of a copy.
// A buffer the transport still holds is marked in its data block and is not
// handed out again until the transport clears the mark.
#pragma once
#include <cstddef>
#include <cstdint>

#include "strm/strm_procmap.h"
#include "strm/strm_segment.h"
#include "utils/ut_ord_link.h"

// The data block: 16-bit packet length, 16-bit header offset, the
// transport-held byte, then the packet.
constexpr size_t STRM_BUFFER_RECORD_HEADER = 5;
constexpr size_t STRM_BUFFER_HELD_OFFSET = 4;
// The largest buffer size whose capacity (size + 5) still fits 16 bits.
constexpr uint16_t STRM_BUFFER_SIZE_MAX = 65530;
constexpr uint16_t STRM_BUFFER_DEFAULT_SIZE = 1460;
constexpr uint8_t STRM_BUFFER_PRIVATE = 1;
constexpr uint8_t STRM_BUFFER_SHARED = 0;

class c_shared_heapblk;
class c_strm_buffer_heap;
class c_strm_buff_frlist;
class c_strm_buffer_pool;

// Where a buffer's packet lies, for the peer: all zero for a private buffer.
struct strm_buffer_location {
    char area[32];
    uint32_t key;           // the heap's segment
    int64_t block_offset;   // of the heap block in the segment
    uint32_t block_size;
    uint32_t offset;        // of the data block in the heap block
};

class c_strm_buffer : public c_utils_link {
public:
    explicit c_strm_buffer(uint16_t size) : size_class(size) {}
    // Unlinks; tells its heap block that one buffer less lives in it.
    ~c_strm_buffer() override;

    uint16_t capacity = 0;  // data bytes incl. the 5-byte header; 0: no block
    uint8_t in_heap = 0;    // the data block lies in a heap block
    uint8_t kind = STRM_BUFFER_PRIVATE;
    uint16_t size_class;    // the free-list size it belongs to
    c_shared_heapblk* block = nullptr;
    uint32_t offset = 0;    // of the data block in its heap block

    // The data block (resolved once and cached); NULL for a record that
    // carries none and was given none.
    uint8_t* data();
    // A record without a data block borrows one (the peer's), or drops it.
    void set_data(uint8_t* block_address) { data_ = block_address; }
    bool held();
    void set_held(bool held);
    void location(strm_buffer_location* out) const;

private:
    uint8_t* data_ = nullptr;
};

// One block of a buffer heap: process memory, or a range of the heap's
// segment mapped here.
class c_shared_heapblk : public c_utils_link {
public:
    ~c_shared_heapblk() override;  // frees or unmaps the memory
    c_strm_buffer_heap* heap = nullptr;
    uint8_t* base = nullptr;
    uint32_t segment = 0;  // key of the segment; 0 for process memory
    int64_t offset = 0;    // of the block in the segment
    uint8_t is_private = 1;
    size_t used = 0;
    size_t size = 0;
    size_t free = 0;
    size_t live = 0;  // buffers carved here that still exist
};

// The block size for a request: one page below a page, else the page size
// times (request / page + 1).
size_t strm_heap_block_size(size_t request);

// Grows one environment free list: carves buffers out of its blocks. Its
// shared blocks are ranges of one keyed segment in the client's area, made
// on the first shared request.
class c_strm_buffer_heap : public c_utils_base {
public:
    c_strm_buffer_heap() = default;
    c_strm_buffer_heap(const c_strm_buffer_heap&) = delete;
    c_strm_buffer_heap& operator=(const c_strm_buffer_heap&) = delete;
    // Releases every block and removes the segment's file.
    ~c_strm_buffer_heap();

    c_utils_link blocks;      // of c_shared_heapblk
    c_strm_procmap procmap;   // the peers whose heaps this client maps
    a_shm_segment_desc segment;
    uint64_t used = 0;        // bytes of the segment given out

    // A block of at least size bytes (NULL when none can be had).
    [[nodiscard]] c_shared_heapblk* new_block(size_t size, int is_private);
    // A new buffer of the size and kind: its data block carved from the most
    // recent block of the kind, or a new one. NULL on failure.
    [[nodiscard]] c_strm_buffer* make_buffer(uint16_t size, uint8_t kind);
    // A buffer of this heap is gone: an emptied block (other than the one
    // still being carved) is released.
    void buffer_gone(c_shared_heapblk* block);
};

// One of a free list's three buffer lists.
struct strm_buffer_list {
    int32_t limit = -1;  // -1: unlimited
    int32_t count = 0;
    c_utils_link head;
};

class c_strm_buff_frlist : public c_utils_ord_link {
public:
    // An environment list of the pool, with its heap and unlimited lists.
    c_strm_buff_frlist(c_strm_buffer_pool* pool, uint16_t size);
    // A session's list: at most 4 buffers of each kind; surplus and misses
    // go to the parent (an environment list).
    explicit c_strm_buff_frlist(c_strm_buff_frlist* parent);
    // A session's list gives every buffer to its parent; an environment list
    // deletes its buffers and its heap.
    ~c_strm_buff_frlist() override;
    int64_t orderKey() const override { return size; }

    // A free buffer of the list's size and kind that the transport does not
    // hold, or NULL (the pool reports exhaustion after five growths).
    [[nodiscard]] c_strm_buffer* get_buffer(uint8_t kind);
    // Takes a buffer back: to this list, to its parent when this one is
    // full, or to the list of the buffer's own size.
    void release_buffer(c_strm_buffer* buffer);
    // Makes up to count buffers and releases them here; the number made.
    int grow(int count, uint8_t kind);
    c_strm_buff_frlist* root_list();
    // Moves every buffer to the other list's matching list, clearing each
    // buffer's transport-held mark.
    static void move_buffers(c_strm_buff_frlist* from, c_strm_buff_frlist* to);

    c_strm_buffer_heap* heap = nullptr;  // environment lists only
    uint8_t env_list = 0;
    c_strm_buff_frlist* parent = nullptr;
    strm_buffer_list private_list;
    strm_buffer_list shared_list;
    strm_buffer_list record_list;
    uint16_t size;
    c_strm_buffer_pool* pool;

private:
    friend class c_strm_buffer_pool;
    strm_buffer_list* list_for(const c_strm_buffer* buffer);
    c_strm_buffer* take(uint8_t kind);
    void append(strm_buffer_list* list, c_strm_buffer* buffer);
    void delete_all();
};

// What the pool tells its owner. The stream environment implements it: when
// buffers run out it formats message 10288 and writes it, with a newline, to
// its console callback.
class c_strm_pool_events {
public:
    virtual ~c_strm_pool_events() = default;
    virtual void buffers_exhausted(c_strm_buff_frlist* list) = 0;
};

class c_strm_buffer_pool : public c_utils_base {
public:
    // comm_buffer_size 0 stands for STRM_BUFFER_DEFAULT_SIZE.
    explicit c_strm_buffer_pool(uint16_t comm_buffer_size, c_strm_pool_events* events = nullptr);
    c_strm_buffer_pool(const c_strm_buffer_pool&) = delete;
    c_strm_buffer_pool& operator=(const c_strm_buffer_pool&) = delete;
    // Deletes every list with its buffers, then the heaps.
    ~c_strm_buffer_pool();

    // The environment list of the size; without `create` the next larger
    // one when there is none of that size; with it, one made and inserted.
    // NULL above STRM_BUFFER_SIZE_MAX or when nothing fits.
    c_strm_buff_frlist* find_list(uint16_t size, int create);
    // Frees up to half of every list's free buffers (of lists holding two or
    // more) that the transport does not hold. 1 when anything was freed.
    int trim();

    c_utils_link lists;  // of c_strm_buff_frlist, ascending by size
    c_strm_buff_frlist* default_list = nullptr;
    uint16_t default_size;
    c_strm_buff_frlist* last_used = nullptr;
    c_strm_pool_events* events;
};

// Stream buffer pools: buffers, heap blocks and heaps, free lists and the
// pool of environment lists; see strm_buffer.h.
#include "strm/strm_buffer.h"

#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <new>

#include "strm/strm_client_name.h"
#include "utils/ut_alloc.h"
#include "utils/ut_str.h"
#include "utils/unix/ipc/ut_shm.h"

namespace {

// A session's list keeps up to four buffers in each of its three lists; with four already there,
// the next one released goes to the parent, whose lists have no limit.
constexpr int kSessionLimit = 4;
constexpr int kGrowCount = 10;
constexpr int kGrowAttempts = 5;

// Objects whose allocation may fail without ending the process.
template <typename T, typename... Args>
T* try_new(Args&&... args) {
    void* block = ut_try_alloc(sizeof(T));
    return block != nullptr ? new (block) T(static_cast<Args&&>(args)...) : nullptr;
}

}  // namespace

// ---- Buffers ---------------------------------------------------------------------

c_strm_buffer::~c_strm_buffer() {
    unlink();
    // This may delete the block when the buffer was its last one, so neither the block nor the
    // data may be touched afterwards.
    if (block != nullptr && block->heap != nullptr) block->heap->buffer_gone(block);
}

uint8_t* c_strm_buffer::data() {
    if (data_ == nullptr && block != nullptr) data_ = block->base + offset;
    return data_;
}

bool c_strm_buffer::held() {
    uint8_t* d = data();
    return d != nullptr && d[STRM_BUFFER_HELD_OFFSET] != 0;
}

void c_strm_buffer::set_held(bool on) {
    uint8_t* d = data();
    if (d != nullptr) d[STRM_BUFFER_HELD_OFFSET] = on ? 1 : 0;
}

void c_strm_buffer::location(strm_buffer_location* out) const {
    memset(out, 0, sizeof *out);
    // The zeroed result stands for private buffers and for records without a block, even when such
    // a record has borrowed a data block through set_data.
    if (!in_heap || block == nullptr || block->is_private || block->heap == nullptr) return;
    ut_str_copy(out->area, sizeof out->area, block->heap->segment.area, nullptr, nullptr);
    out->key = block->heap->segment.key;
    out->block_offset = block->offset;
    out->block_size = (uint32_t)block->size;
    out->offset = offset;
}

// ---- Heap blocks and heaps ---------------------------------------------------------

c_shared_heapblk::~c_shared_heapblk() {
    // A block whose memory could not be had is deleted with a null base, and there is nothing to
    // give back.
    if (base == nullptr) return;
    if (is_private) ut_free(base);
    else ut_shm_unmap(base, size);
}

size_t strm_heap_block_size(size_t request) {
    size_t page = (size_t)getpagesize();
    if (request < page) return page;
    // An exact multiple still gets an extra page: with 4096-byte pages a request of 4096 yields
    // 8192, and one of 5000 yields 8192 too.
    return page * (request / page + 1);
}

c_strm_buffer_heap::~c_strm_buffer_heap() {
    while (blocks.next != &blocks) delete static_cast<c_shared_heapblk*>(blocks.next);
    // A forked child fails the name test, because the inherited name is forgotten or replaced by
    // its own, so it leaves the parent's segment in place.
    if (segment.pid != 0 && StrmIsClientName(segment.area)) segment_release(&segment);
}

c_shared_heapblk* c_strm_buffer_heap::new_block(size_t request, int is_private) {
    size_t size = strm_heap_block_size(request);
    c_shared_heapblk* b = try_new<c_shared_heapblk>();
    if (b == nullptr) return nullptr;
    b->heap = this;
    b->is_private = is_private ? 1 : 0;
    if (is_private) {
        b->base = static_cast<uint8_t*>(ut_try_alloc(size));
    } else {
        // The segment grows by the block and the new range is mapped here.
        if (segment.pid == 0 && !segment_create_or_name(&segment, nullptr, size)) {
            delete b;
            return nullptr;
        }
        // The segment must reach past the new range before it is mapped, as touching mapped pages
        // beyond the end of the object would fault. The offset is page-aligned because used grows
        // by whole pages.
        if (ut_shm_truncate_keyed(segment.area, segment.key, used + size)) {
            b->base = static_cast<uint8_t*>(ut_shm_map_keyed(segment.area, segment.key, (int64_t)used, size, nullptr));
        }
        if (b->base != nullptr) {
            b->segment = segment.key;
            b->offset = (int64_t)used;
            // Advancing after a successful map lets a failed attempt reuse the same range. Nothing
            // lowers the value again, so the range of a released block is not given out twice.
            used += size;
        }
    }
    if (b->base == nullptr) {
        delete b;
        return nullptr;
    }
    b->size = b->free = size;
    // Appending keeps the newest block at blocks.prev, which make_buffer carves from and
    // buffer_gone spares.
    b->linkBefore(&blocks);
    return b;
}

c_strm_buffer* c_strm_buffer_heap::make_buffer(uint16_t size, uint8_t kind) {
    c_strm_buffer* buffer = try_new<c_strm_buffer>(size);
    if (buffer == nullptr) return nullptr;
    buffer->kind = kind;
    if (size == 0) return buffer;  // a record that carries no data block
    // Adds the 5-byte header and rounds up to a multiple of 4: size 1460 needs 1465 bytes and
    // takes 1468. A 4096-byte block thus holds two such buffers and leaves 1160 bytes unused.
    size_t n = ((size_t)size + 8) & ~(size_t)3;
    int want_private = kind == STRM_BUFFER_PRIVATE;
    c_shared_heapblk* block = nullptr;
    if (blocks.prev != &blocks) {
        auto* last = static_cast<c_shared_heapblk*>(blocks.prev);
        // Older blocks are not searched, so a change of kind, or a request larger than the
        // remainder, starts a new block.
        if (last->free >= n && last->is_private == want_private) block = last;
    }
    if (block == nullptr) block = new_block(n, want_private);
    if (block == nullptr) {
        delete buffer;
        return nullptr;
    }
    buffer->in_heap = 1;
    buffer->block = block;
    buffer->offset = (uint32_t)block->used;
    block->used += n;
    block->free -= n;
    ++block->live;
    // Clears the length, the header offset and the held mark, so take() accepts the new buffer at
    // once; the rest of the packet area is not cleared here.
    memset(buffer->data(), 0, STRM_BUFFER_RECORD_HEADER);
    // Fits 16 bits because find_list refuses sizes above 65530.
    buffer->capacity = (uint16_t)(size + STRM_BUFFER_RECORD_HEADER);
    return buffer;
}

void c_strm_buffer_heap::buffer_gone(c_shared_heapblk* block) {
    // The space of a deleted buffer is not carved again, since used and free stay as they are;
    // memory comes back by whole blocks.
    if (block->live > 0) --block->live;
    // The most recent block still takes new buffers; an older one that no
    // buffer uses gives its memory back.
    if (block->live == 0 && block != blocks.prev) delete block;
}

// ---- Free lists ---------------------------------------------------------------------------

c_strm_buff_frlist::c_strm_buff_frlist(c_strm_buffer_pool* owner, uint16_t list_size)
    : env_list(1), size(list_size), pool(owner) {
    heap = try_new<c_strm_buffer_heap>();
}

c_strm_buff_frlist::c_strm_buff_frlist(c_strm_buff_frlist* environment_list)
    : parent(environment_list), size(environment_list->size), pool(environment_list->pool) {
    private_list.limit = shared_list.limit = record_list.limit = kSessionLimit;
}

c_strm_buff_frlist::~c_strm_buff_frlist() {
    // A session's list must go before its parent, which receives the buffers here. An environment
    // list deletes its buffers before the heap, because each buffer's destructor reaches through
    // its block to the heap.
    if (parent != nullptr) {
        move_buffers(this, parent);
    } else {
        delete_all();
        delete heap;
    }
    unlink();
}

void c_strm_buff_frlist::delete_all() {
    for (strm_buffer_list* l : {&private_list, &shared_list, &record_list}) {
        while (l->head.next != &l->head) delete static_cast<c_strm_buffer*>(l->head.next);
        // The buffer's destructor unlinks it, which ends the loop above, but knows nothing of the
        // count.
        l->count = 0;
    }
}

// Must agree with the choice in take(): private kind wins even for a record without data, and
// otherwise zero capacity corresponds to list size 0. A mismatch would strand buffers in a list
// that is not searched for them.
strm_buffer_list* c_strm_buff_frlist::list_for(const c_strm_buffer* buffer) {
    if (buffer->kind == STRM_BUFFER_PRIVATE) return &private_list;
    return buffer->capacity > 0 ? &shared_list : &record_list;
}

void c_strm_buff_frlist::append(strm_buffer_list* list, c_strm_buffer* buffer) {
    // Leaves the count of the list it came from unchanged; a caller moving a buffer between lists
    // corrects that itself, as move_buffers does.
    buffer->unlink();
    buffer->linkBefore(&list->head);
    ++list->count;
}

c_strm_buffer* c_strm_buff_frlist::take(uint8_t kind) {
    strm_buffer_list* l = kind == STRM_BUFFER_PRIVATE ? &private_list : size == 0 ? &record_list : &shared_list;
    for (c_utils_link* at = l->head.next; at != &l->head; at = at->next) {
        auto* buffer = static_cast<c_strm_buffer*>(at);
        // A held buffer stays in the list and in its count, and is looked at again on the next
        // call. The search starts with the buffer released longest ago.
        if (buffer->held()) continue;
        buffer->unlink();
        --l->count;
        return buffer;
    }
    return nullptr;
}

c_strm_buffer* c_strm_buff_frlist::get_buffer(uint8_t kind) {
    c_strm_buffer* buffer = take(kind);
    if (buffer != nullptr) return buffer;
    if (parent != nullptr) return parent->get_buffer(kind);
    if (heap == nullptr) return nullptr;
    // Reached by environment lists alone, since a session's list has already passed the request to
    // its parent. One growth normally suffices; the repeats matter when allocation fails, and a
    // partial growth still serves the request.
    for (int attempt = 0; buffer == nullptr && attempt < kGrowAttempts; ++attempt) {
        grow(kGrowCount, kind);
        buffer = take(kind);
    }
    if (buffer == nullptr && pool != nullptr && pool->events != nullptr) pool->events->buffers_exhausted(this);
    return buffer;
}

void c_strm_buff_frlist::release_buffer(c_strm_buffer* buffer) {
    if (buffer == nullptr) return;
    if (buffer->size_class != size) {
        // Only the list of its own size may hand it out again: a smaller
        // buffer in a larger list would be overrun by its next user.
        c_strm_buff_frlist* own = pool != nullptr ? pool->find_list(buffer->size_class, 1) : nullptr;
        if (own != nullptr && own->size == buffer->size_class) own->release_buffer(buffer);
        else delete buffer;
        return;
    }
    if (buffer->capacity == 0) {
        // A record that borrowed the peer's data block gives it back.
        buffer->set_held(false);
        // Comes after set_held(false), which needs the address to clear the mark in the borrowed
        // block.
        buffer->set_data(nullptr);
    }
    strm_buffer_list* l = list_for(buffer);
    // The parent's list is appended to directly, as both lists have the same size. A mark still
    // set on the data block stays set, and take() passes over the buffer until it is cleared.
    if (parent != nullptr && l->limit >= 0 && l->count >= l->limit) parent->append(parent->list_for(buffer), buffer);
    else append(l, buffer);
}

int c_strm_buff_frlist::grow(int count, uint8_t kind) {
    if (heap == nullptr) return 0;
    int made = 0;
    for (; made < count; ++made) {
        c_strm_buffer* buffer = heap->make_buffer(size, kind);
        if (buffer == nullptr) break;
        release_buffer(buffer);
    }
    return made;
}

c_strm_buff_frlist* c_strm_buff_frlist::root_list() {
    c_strm_buff_frlist* l = this;
    while (l->parent != nullptr) l = l->parent;
    return l;
}

void c_strm_buff_frlist::move_buffers(c_strm_buff_frlist* from, c_strm_buff_frlist* to) {
    strm_buffer_list* sources[] = {&from->private_list, &from->shared_list, &from->record_list};
    strm_buffer_list* targets[] = {&to->private_list, &to->shared_list, &to->record_list};
    for (int i = 0; i < 3; ++i) {
        while (sources[i]->head.next != &sources[i]->head) {
            auto* buffer = static_cast<c_strm_buffer*>(sources[i]->head.next);
            // With the mark left set, take() would go on skipping the buffer in its new list.
            buffer->set_held(false);
            to->append(targets[i], buffer);
        }
        sources[i]->count = 0;
    }
}

// ---- The pool ---------------------------------------------------------------------------------

c_strm_buffer_pool::c_strm_buffer_pool(uint16_t comm_buffer_size, c_strm_pool_events* pool_events)
    : default_size(comm_buffer_size != 0 ? comm_buffer_size : STRM_BUFFER_DEFAULT_SIZE), events(pool_events) {
    // default_list is still null during this call, so find_list passes its shortcut and creates
    // the list.
    default_list = find_list(default_size, 1);
}

c_strm_buffer_pool::~c_strm_buffer_pool() {
    // Every buffer first, then the lists with their heaps: a buffer tells
    // its heap when it goes.
    for (c_utils_link* l = lists.next; l != &lists; l = l->next) static_cast<c_strm_buff_frlist*>(l)->delete_all();
    // Each list unlinks itself in its destructor, which moves the loop on.
    while (lists.next != &lists) {
        delete static_cast<c_strm_buff_frlist*>(lists.next);
    }
}

c_strm_buff_frlist* c_strm_buffer_pool::find_list(uint16_t size, int create) {
    if (size > STRM_BUFFER_SIZE_MAX) return nullptr;
    if (default_list != nullptr && size == default_size) return default_list;
    if (last_used != nullptr && last_used->size == size) return last_used;
    c_utils_link* at = lists.next;
    for (; at != &lists; at = at->next) {
        auto* l = static_cast<c_strm_buff_frlist*>(at);
        if (l->size == size) {
            last_used = l;
            return l;
        }
        // The lists ascend, so the first larger one is both the best fit and the insertion point.
        // With lists of 1460 and 4096, a request for 2000 returns 4096 without create, and with it
        // puts a new list between them. If no larger list exists, the new one goes to the end.
        if (l->size > size) {
            if (!create) return l;
            break;
        }
    }
    if (!create) return nullptr;
    c_strm_buff_frlist* made = try_new<c_strm_buff_frlist>(this, size);
    if (made == nullptr) return nullptr;
    if (made->heap == nullptr) {
        delete made;
        return nullptr;
    }
    made->linkBefore(at);
    last_used = made;
    return made;
}

int c_strm_buffer_pool::trim() {
    int freed_any = 0;
    for (c_utils_link* at = lists.next; at != &lists; at = at->next) {
        auto* fl = static_cast<c_strm_buff_frlist*>(at);
        for (strm_buffer_list* l : {&fl->private_list, &fl->shared_list, &fl->record_list}) {
            if (l->count < 2) continue;
            // A list of 7 gives up at most 3. Held buffers do not use up the quota, so the walk
            // goes on past them to later ones.
            int quota = l->count / 2;
            c_utils_link* b = l->head.next;
            while (quota > 0 && b != &l->head) {
                auto* buffer = static_cast<c_strm_buffer*>(b);
                // Step on before the delete below destroys the current link.
                b = b->next;
                if (buffer->held()) continue;
                delete buffer;
                --l->count;
                --quota;
                freed_any = 1;
            }
        }
    }
    return freed_any;
}

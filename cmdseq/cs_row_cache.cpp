// The row cache block (cs_row_cache.h): making, growing, reshaping and
// freeing it within the prefetch budget, the FIFO of filled slots and the
// stack of free ones, placing a value in the next free slot, and handing
// the oldest row to the application. Reading rows off the wire into it is
// cs_row_cache_read.cpp.
//
// A block is replaced, never reallocated in place: a new one is taken with
// ut_try_alloc and the old one freed only once the new one exists, so a
// cache that cannot grow stays as it was and the cursor keeps its rows.
#include "cmdseq/cs_row_cache.h"

#include <cstring>
#include <initializer_list>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_prefetch.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_value_types.h"
#include "cmdseq/cs_values.h"
#include "utils/ut_alloc.h"

namespace {

// Slot indexes are 16-bit and the capacity is also the link to no slot.
constexpr uint32_t kMaxSlots = 65535;

// Without an environment nothing is counted. The narrowing cast loses nothing because callers
// first pass cs_cache_charge_allowed, which keeps both the amount and the new total within 32
// bits.
void charge(a_cmdseq_cursor* cursor, uint64_t amount) {
    if (cursor->env != nullptr) cursor->env->prefetch_in_use += static_cast<uint32_t>(amount);
}

void uncharge(a_cmdseq_cursor* cursor, uint64_t amount) {
    if (cursor->env == nullptr) return;
    uint32_t& in_use = cursor->env->prefetch_in_use;
    // The counter stops at zero instead of wrapping: with 100 in use, giving back 120 leaves 0,
    // where a wrapped value would make every later charge look over budget.
    in_use = amount < in_use ? in_use - static_cast<uint32_t>(amount) : 0;
}

bool row_through(const a_cmdseq_cursor* cursor) { return (cursor->fetch_flags & CS_FETCH_ROW_THROUGH) != 0; }

// A zeroed block laid out afresh: every slot free, the lowest index at the
// bottom of the stack.
void set_up(a_cmdseq_row_cache* cache, uint16_t rows, uint16_t columns) {
    cache->slot_size = static_cast<uint32_t>(cs_cache_slot_size(columns));
    cache->columns = columns;
    cache->capacity = rows;
    // The capacity is one past the last index, so in every link and end field it means "no slot";
    // both FIFO ends holding it is the empty queue.
    cache->first_filled = cache->last_filled = rows;
    cache->rows_cached = 0;
    cache->first_free = rows;
    // Each slot is pushed on top of the one before. With 3 rows the stack reads 2, 1, 0, then 3
    // for none, so the first row read goes into slot 2.
    for (uint16_t i = 0; i < rows; ++i) {
        cache->slot(i)->next = cache->first_free;
        cache->first_free = i;
    }
}

// Clearing the flags makes a second pass over the same slot free nothing, which lets
// i_cs_RowCacheDiscard walk free and filled slots alike. The flags alone decide whether the union
// holds a pointer, so they must be right before this runs.
void release_values(a_cmdseq_cursor* cursor, a_cmdseq_row_cache* cache, a_cmdseq_cached_row* slot) {
    a_cmdseq_cached_value* values = slot->values();
    for (uint16_t i = 0; i < cache->columns; ++i) {
        a_cmdseq_cached_value& v = values[i];
        if (v.flags & CS_CACHED_SEPARATE) {
            ut_free(v.separate.data);
            uncharge(cursor, v.separate.stored);
            v.separate.data = nullptr;
        }
        v.flags = 0;
    }
}

// A new zeroed block of rows x columns; NULL when memory is short.
a_cmdseq_row_cache* new_block(uint64_t rows, uint16_t columns) {
    const uint64_t size = cs_cache_block_size(rows, columns);
    // The size is computed in 64 bits; where size_t is narrower, the casts below would otherwise
    // take too small a block.
    if (size > SIZE_MAX) return nullptr;
    void* block = ut_try_alloc(static_cast<size_t>(size));
    if (block != nullptr) memset(block, 0, static_cast<size_t>(size));
    return static_cast<a_cmdseq_row_cache*>(block);
}

// Uses the slot size recorded when the block was laid out, so a block is uncharged by the same
// amount it was charged.
uint64_t block_size(const a_cmdseq_row_cache* cache) {
    return sizeof(a_cmdseq_row_cache) + static_cast<uint64_t>(cache->capacity) * cache->slot_size;
}

// 65535 slots still work: their indexes run from 0 to 65534, which leaves 65535 free to mean no
// slot.
bool valid_rows(uint32_t rows) { return rows != 0 && rows <= kMaxSlots; }

// Replaces an empty cache by a fresh one of rows x columns when the charge
// of the difference is allowed.
bool remake(a_cmdseq_cursor* cursor, uint32_t rows, uint16_t columns, bool exception) {
    // Needs a cache with no filled rows, which both callers check first. Only the difference in
    // size is charged, although both blocks exist for a moment: going from 1000 to 1400 bytes
    // needs room for 400.
    a_cmdseq_row_cache* old = cursor->row_cache;
    const uint64_t old_size = block_size(old);
    const uint64_t size = cs_cache_block_size(rows, columns);
    // A block of equal or smaller size is not held to the budget, so a cache can shrink even while
    // the environment is over its limit.
    if (size > old_size && !cs_cache_charge_allowed(cursor, size - old_size, exception)) return false;
    a_cmdseq_row_cache* cache = new_block(rows, columns);
    if (cache == nullptr) return false;
    ut_free(old);
    set_up(cache, static_cast<uint16_t>(rows), columns);
    cursor->row_cache = cache;
    if (size > old_size) charge(cursor, size - old_size);
    else uncharge(cursor, old_size - size);
    return true;
}

// Of two results of a copy, the one that says more: 4 over 5 over 0.
int worst(int a, int b) {
    if (a == CS_REQ_ERROR || b == CS_REQ_ERROR) return CS_REQ_ERROR;
    if (a == CS_REQ_WARNING || b == CS_REQ_WARNING) return CS_REQ_WARNING;
    return CS_REQ_OK;
}

// The block takes a cached row's code and state as they stand: an earlier
// error does not win over the row the application reached.
int take_row_status(a_cmdseq_status* status, const a_cmdseq_cached_row* row) {
    i_cs_StatusFreeParms(status);
    status->code = row->code;
    memcpy(status->state, row->state, sizeof row->state);
    // The cached state is five characters without a terminator, so one is added here.
    status->state[sizeof row->state] = '\0';
    // The sign alone separates error from warning; code 0 would come out as a warning, so callers
    // deal with it before calling.
    return row->code < 0 ? CS_REQ_ERROR : CS_REQ_WARNING;
}

const a_cmdseq_cached_row* head(const a_cmdseq_row_cache* cache) {
    if (cache == nullptr || cache->first_filled == cache->capacity) return nullptr;
    return cache->slot(cache->first_filled);
}

// The cache index of layout column `column`, or -1.
int prefetch_index(const a_cmdseq_cursor* cursor, uint32_t column) {
    if (column >= cs_layout_columns(cursor)) return -1;
    const int index = cursor->columns[column].prefetch_index;
    // The layout's index is checked against the block as well, since the cache may have been made
    // for fewer columns than the layout now names.
    if (index < 0 || cursor->row_cache == nullptr || index >= cursor->row_cache->columns) return -1;
    return index;
}

}  // namespace

int i_cs_RowCacheCopyValue(const a_cmdseq_bind_entry* variable, void* to, const uint8_t* from, uint32_t held) {
    const cs_host_type* t = cs_find_host_type(variable->type, variable->qualifier);
    if (t == nullptr) return CS_REQ_PROTOCOL;
    size_t n = 0;
    switch (t->copy) {
        case CS_COPY_FIXED:
            // A fixed-size value is taken whole or not at all; a partial copy would leave the
            // variable with a mix of old and new bytes.
            if (held != t->host_size) return CS_REQ_PROTOCOL;
            n = held;
            break;
        case CS_COPY_ONE_BYTE:
            n = held < 1 ? held : 1;
            break;
        case CS_COPY_DECIMAL:
        case CS_COPY_BYTES:
            // The shorter of the two lengths wins: 20 bytes held for a variable of length 10 copy
            // 10. Nothing here terminates, pads or reports the cut; i_cs_RowCacheCopyOut leaves
            // that to i_cs_FinishString.
            n = held < variable->length ? held : variable->length;
            break;
    }
    // A separate value of no bytes has a null data pointer, which memcpy must not be given even
    // for a length of 0.
    if (n != 0) memcpy(to, from, n);
    return CS_REQ_OK;
}


bool cs_cache_charge_allowed(const a_cmdseq_cursor* cursor, uint64_t charge, bool exception) {
    const a_cmdseq_env* env = cursor->env;
    const uint64_t in_use = env != nullptr ? env->prefetch_in_use : 0;
    // Tested before the exception, so even an excepted charge cannot overflow the counter. The
    // first half also keeps the 64-bit sum in the second from wrapping.
    if (charge > UINT32_MAX || in_use + charge > UINT32_MAX) return false;
    if (exception) return true;
    // With a budget of 1000 the limit is 1500: at 1200 in use a charge of 300 fits and 301 does
    // not. Without an environment the limit is 0, so only an empty or excepted charge passes.
    const uint64_t limit = env != nullptr ? static_cast<uint64_t>(env->prefetch_budget) * 3 / 2 : 0;
    return in_use + charge <= limit;
}

bool i_cs_RowCacheCreate(a_cmdseq_cursor* cursor, uint32_t rows, uint16_t columns) {
    if (!valid_rows(rows)) return false;
    // The old cache goes first so that its bytes no longer count against the new one. A refusal
    // after this point leaves the cursor with no cache at all.
    if (cursor->row_cache != nullptr) i_cs_RowCacheDiscard(cursor);
    const uint64_t size = cs_cache_block_size(rows, columns);
    if (!cs_cache_charge_allowed(cursor, size, row_through(cursor) && rows == 1)) return false;
    a_cmdseq_row_cache* cache = new_block(rows, columns);
    if (cache == nullptr) return false;
    set_up(cache, static_cast<uint16_t>(rows), columns);
    charge(cursor, size);
    cursor->row_cache = cache;
    return true;
}

bool i_cs_RowCacheResize(a_cmdseq_cursor* cursor, uint32_t rows) {
    a_cmdseq_row_cache* old = cursor->row_cache;
    if (old == nullptr || !valid_rows(rows)) return false;
    if (rows == old->capacity) return true;
    // Filled slots can lie at any index, so cutting off the upper ones could lose rows or break
    // the chain; hence only an empty cache shrinks.
    if (rows < old->capacity) {
        if (old->rows_cached != 0) return false;
        return remake(cursor, rows, old->columns, false);
    }
    const uint64_t old_size = block_size(old);
    const uint64_t grow = cs_cache_block_size(rows, old->columns) - old_size;
    if (!cs_cache_charge_allowed(cursor, grow, false)) return false;
    a_cmdseq_row_cache* cache = new_block(rows, old->columns);
    if (cache == nullptr) return false;
    // Slots are linked by index, not by address, so a plain copy keeps both chains intact.
    // Pointers to separate values move along with it and now belong to the new block, which is why
    // the old one is freed without releasing its values.
    memcpy(cache, old, static_cast<size_t>(old_size));
    ut_free(old);
    // Links to no slot name the old capacity; they must name the new one.
    const uint16_t was = cache->capacity;
    const auto now = static_cast<uint16_t>(rows);
    // Growing from 4 to 6, a link of 4 used to mean none but would now name a real slot, so it
    // becomes 6. This has to happen before the new slots are linked, because 4 is then a proper
    // index.
    for (uint16_t i = 0; i < was; ++i)
        if (cache->slot(i)->next == was) cache->slot(i)->next = now;
    for (uint16_t* link : {&cache->first_filled, &cache->last_filled, &cache->first_free})
        if (*link == was) *link = now;
    cache->capacity = now;
    // The added slots go on top of the free stack, so the next free slot changes. Values already
    // placed for a row not yet committed would stay behind in the former top slot; do not grow
    // between i_cs_RowCachePlaceValue and i_cs_RowCacheCommit.
    for (uint32_t i = was; i < rows; ++i) {
        cache->slot(static_cast<uint16_t>(i))->next = cache->first_free;
        cache->first_free = static_cast<uint16_t>(i);
    }
    charge(cursor, grow);
    cursor->row_cache = cache;
    return true;
}

bool i_cs_RowCacheReshape(a_cmdseq_cursor* cursor, uint32_t rows, uint16_t columns) {
    if (cursor->row_cache == nullptr) return i_cs_RowCacheCreate(cursor, rows, columns);
    // Cached values are found by column index, so rows of the old shape cannot be carried over.
    // After this false the cursor has no cache, unlike a refused resize, which keeps it.
    if (cursor->row_cache->rows_cached != 0) {
        i_cs_RowCacheDiscard(cursor);
        return false;
    }
    if (!valid_rows(rows)) return false;
    return remake(cursor, rows, columns, row_through(cursor) && rows == 1);
}

bool i_cs_RowCacheSize(a_cmdseq_cursor* cursor, uint32_t rows, uint16_t columns) {
    // Only 0 and 0 together mean no cache; 0 rows with some columns is refused further down.
    if (rows == 0 && columns == 0) {
        i_cs_RowCacheDiscard(cursor);
        return true;
    }
    if (cursor->row_cache == nullptr) return i_cs_RowCacheCreate(cursor, rows, columns);
    if (cursor->row_cache->columns == columns) return i_cs_RowCacheResize(cursor, rows);
    return i_cs_RowCacheReshape(cursor, rows, columns);
}

bool i_cs_RowCacheCommit(a_cmdseq_cursor* cursor) {
    a_cmdseq_row_cache* cache = cursor->row_cache;
    if (cache == nullptr || cache->first_free == cache->capacity) return false;
    // The top of the free stack is the slot i_cs_RowCachePlaceValue has been filling. Its code,
    // state and values stay as they are, so they must be complete before the commit.
    const uint16_t taken = cache->first_free;
    a_cmdseq_cached_row* slot = cache->slot(taken);
    // The free link is read before the same field is reused as the FIFO link. In a fresh cache of
    // 3, the first commit takes slot 2 and the second slot 1, giving the queue 2, 1 and leaving 0
    // free.
    cache->first_free = slot->next;
    slot->next = cache->capacity;
    if (cache->first_filled == cache->capacity) cache->first_filled = taken;
    else cache->slot(cache->last_filled)->next = taken;
    cache->last_filled = taken;
    ++cache->rows_cached;
    return true;
}

bool i_cs_RowCacheReleaseHead(a_cmdseq_cursor* cursor) {
    a_cmdseq_row_cache* cache = cursor->row_cache;
    if (head(cache) == nullptr) return false;
    const uint16_t released = cache->first_filled;
    a_cmdseq_cached_row* slot = cache->slot(released);
    cache->first_filled = slot->next;
    // When the last row leaves, both ends must say none; otherwise last_filled would go on naming
    // a slot that is now free.
    if (cache->first_filled == cache->capacity) cache->last_filled = cache->capacity;
    release_values(cursor, cache, slot);
    // The slot becomes the next one to be filled, so pointers i_cs_RowCacheValue gave into this
    // row are no good after the release.
    slot->next = cache->first_free;
    cache->first_free = released;
    --cache->rows_cached;
    return true;
}

void i_cs_RowCacheReleaseAll(a_cmdseq_cursor* cursor) {
    // Only filled rows are released; values placed in a slot not yet committed need
    // i_cs_RowCacheClearSlot.
    while (i_cs_RowCacheReleaseHead(cursor)) {
    }
}

void i_cs_RowCacheDiscard(a_cmdseq_cursor* cursor) {
    a_cmdseq_row_cache* cache = cursor->row_cache;
    if (cache == nullptr) return;
    // Filled or not: a slot half read when the cache went holds values too.
    for (uint16_t i = 0; i < cache->capacity; ++i) release_values(cursor, cache, cache->slot(i));
    // The size is read from the block's own header, so this must precede the free.
    uncharge(cursor, block_size(cache));
    ut_free(cache);
    cursor->row_cache = nullptr;
}

bool i_cs_RowCacheValue(const a_cmdseq_cursor* cursor, uint16_t column, uint32_t* stored, uint32_t* full,
                        const uint8_t** data, uint8_t* flags) {
    const a_cmdseq_cached_row* row = head(cursor->row_cache);
    const int index = prefetch_index(cursor, column);
    if (row == nullptr || index < 0) return false;
    // A row error and "row not found" hold no values.
    if (row->code == CS_ERR_ROW_ERROR || row->code == CS_WARN_ROW_NOT_FOUND) return false;
    // The data handed out is the cache's own memory, not a copy: it lasts until this row is
    // released or the block is replaced or discarded.
    const a_cmdseq_cached_value& v = row->values()[index];
    *flags = v.flags;
    // The length and data outputs are left unset here, so callers must look at the flags before
    // using them.
    if (v.flags & (CS_CACHED_NULL | CS_CACHED_MISSING)) return true;
    if (v.flags & CS_CACHED_SEPARATE) {
        *stored = v.separate.stored;
        *full = v.separate.full;
        *data = v.separate.data;
    } else {
        *stored = *full = v.inline_length;
        *data = v.bytes;
    }
    return true;
}

int i_cs_RowCacheHeadStatus(const a_cmdseq_cursor* cursor, a_cmdseq_status* status) {
    const a_cmdseq_cached_row* row = head(cursor->row_cache);
    if (row == nullptr) return CS_REQ_FAILED;
    if (row->code == 0) return CS_REQ_OK;
    return take_row_status(status, row);
}

int i_cs_RowCacheCopyOut(a_cmdseq_cursor* cursor, a_cmdseq_status* status, a_cmdseq_bind_set* output, uint16_t row) {
    const a_cmdseq_cached_row* cached = head(cursor->row_cache);
    if (cached == nullptr) return CS_REQ_FAILED;
    int result = CS_REQ_OK;
    if (cached->code != 0) {
        result = take_row_status(status, cached);
        // These rows carry no values to copy. Any other nonzero code is kept as the starting
        // result and the values still go out.
        if (cached->code == CS_ERR_ROW_ERROR || cached->code == CS_WARN_ROW_NOT_FOUND) return result;
    }
    // A row number past the output array copies nothing and still reports the cached row's own
    // status.
    if (output == nullptr || (row != 0 && row >= output->rows)) return result;
    // Variable i goes with column i, as far as both exist.
    const uint32_t columns = cs_layout_columns(cursor);
    uint32_t column = 0;
    for (a_cmdseq_bind_entry* e = output->first; e != nullptr && column < columns; e = e->next, ++column) {
        a_cmdseq_bind_row* target = e->row(row);
        // A variable without a buffer is skipped but still uses up its column, so the variables
        // after it keep their places.
        if (target->data == nullptr) continue;
        const int index = prefetch_index(cursor, column);
        // Variables before this one have already been written when the copy stops here; the cached
        // row itself stays at the head.
        if (index < 0) return CS_REQ_FAILED;
        const a_cmdseq_cached_value& v = cached->values()[index];
        if (v.flags & CS_CACHED_NULL) {
            // NULL can only be told through an indicator. The loop goes on after the error so the
            // remaining variables are filled, and worst() keeps a later warning from lowering the
            // result.
            if (target->indicator == nullptr) {
                i_cs_SetStatusCode(status, CS_ERR_NO_INDICATOR);
                result = CS_REQ_ERROR;
            } else {
                *target->indicator = -1;
            }
            continue;
        }
        if (v.flags & CS_CACHED_MISSING) {
            i_cs_SetStatusCode(status, CS_WARN_NO_VALUE);
            if (target->indicator != nullptr) *target->indicator = -2;
            result = worst(result, CS_REQ_WARNING);
            continue;
        }
        const bool separate = (v.flags & CS_CACHED_SEPARATE) != 0;
        // A value in the slot is always complete, so one length serves as both; only a separate
        // value can hold less than its full length.
        const uint32_t held = separate ? v.separate.stored : v.inline_length;
        const uint32_t full = separate ? v.separate.full : v.inline_length;
        const int r = i_cs_RowCacheCopyValue(e, target->data, separate ? v.separate.data : v.bytes, held);
        if (r != CS_REQ_OK) return r;
        if (target->indicator != nullptr) *target->indicator = 0;
        const int finished = i_cs_FinishString(e->type, e->length, full, held, (v.flags & CS_CACHED_PADDED) != 0,
                                               target->data, target->length);
        // A cached value that says it holds less than came: the server sends the row again.
        if (finished == CS_FINISH_DAMAGED) return CS_REQ_PROTOCOL;
        // Any other nonzero result counts as truncation. It raises 0 to 5 but leaves an earlier 4
        // standing.
        if (finished != 0) {
            i_cs_SetStatusCode(status, CS_WARN_TRUNCATED);
            result = worst(result, CS_REQ_WARNING);
        }
    }
    return result;
}

bool i_cs_RowCachePlaceValue(a_cmdseq_cursor* cursor, uint16_t index, uint32_t kept, uint32_t full,
                             bool must_separate, bool single_row_exception, uint8_t** destination) {
    a_cmdseq_row_cache* cache = cursor->row_cache;
    if (cache == nullptr || cache->first_free == cache->capacity || index >= cache->columns) return false;
    // The target is the uncommitted top of the free stack, so all values of one row land in the
    // same slot until it is committed. An entry is overwritten without freeing what it held; clear
    // the slot before placing the same index again.
    a_cmdseq_cached_value& v = cache->slot(cache->first_free)->values()[index];
    // 14 bytes stay in the slot, 15 get a block. The full length is not recorded for a value in
    // the slot, so a cut value must come with must_separate: 10 bytes kept of 40 would otherwise
    // read back as a complete value of 10.
    if (!must_separate && kept <= CS_CACHE_INLINE_MAX) {
        v.flags = 0;
        v.inline_length = static_cast<uint8_t>(kept);
        *destination = v.bytes;
        return true;
    }
    uint8_t* block = nullptr;
    // With no bytes to keep there is no block and no charge, but the entry is still marked
    // separate so that its full length is remembered.
    if (kept != 0) {
        if (!cs_cache_charge_allowed(cursor, kept, single_row_exception)) return false;
        block = static_cast<uint8_t*>(ut_try_alloc(kept));
        if (block == nullptr) return false;
        // Charged only once the block exists, so a failed allocation leaves the budget untouched.
        charge(cursor, kept);
    }
    v.separate.full = full;
    v.separate.stored = kept;
    v.separate.data = block;
    v.flags = CS_CACHED_SEPARATE;
    *destination = block;
    return true;
}

void i_cs_RowCacheClearSlot(a_cmdseq_cursor* cursor) {
    a_cmdseq_row_cache* cache = cursor->row_cache;
    if (cache == nullptr || cache->first_free == cache->capacity) return;
    // The slot stays on top of the free stack, ready for another row.
    release_values(cursor, cache, cache->slot(cache->first_free));
}

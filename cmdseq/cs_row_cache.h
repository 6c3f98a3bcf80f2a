// A cursor's row cache: the rows the server sent ahead of need (a prefetch,
// cs_prefetch.h), waiting until the application fetches them. One heap
// block holds a header and a fixed number of equal slots, one row each,
// with room for one value per prefetched column. Values up to 14 bytes sit
// in the slot; longer, cut and date-time values get a block of their own.
// Filled slots form a FIFO in the order the rows came, free ones a stack,
// both linked through the slots' next field. Every byte of the block and of
// the separate values is charged to the environment's prefetch budget
// (cs_env.h), which all cursors share and may overrun by half.
//
// The slot layout holds pointers, so its size is the machine's:
// cs_cache_slot_size is the one definition that sizes the block, charges
// the budget, and feeds the row estimate and the prefetch decision.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cmdseq/cs_reply_item.h"

struct a_cmdseq_cursor;
struct a_cmdseq_status;
struct a_cmdseq_bind_set;
struct a_cmdseq_bind_entry;
class a_cmdseq_conn;

// Bits of a_cmdseq_cached_value::flags.
constexpr uint8_t CS_CACHED_NULL = 0x01;
constexpr uint8_t CS_CACHED_SEPARATE = 0x02;  // data points to a charged block of its own
constexpr uint8_t CS_CACHED_MISSING = 0x08;   // no value supplied
constexpr uint8_t CS_CACHED_PADDED = 0x10;    // came as a padded text in place of its type's tag

// The longest value kept in the slot itself.
constexpr uint32_t CS_CACHE_INLINE_MAX = 14;
constexpr size_t CS_CACHE_INLINE_ROOM = 16;

// A value in a block of its own.
struct a_cmdseq_separate_value {
    uint32_t full;    // the value's full length at the server
    uint32_t stored;  // bytes held (and charged)
    uint8_t* data;
};

struct a_cmdseq_cached_value {
    union {
        a_cmdseq_separate_value separate;
        uint8_t bytes[CS_CACHE_INLINE_ROOM];
    };
    uint8_t inline_length;
    uint8_t flags;
};

// One slot; its values follow it, aligned for them.
struct alignas(a_cmdseq_cached_value) a_cmdseq_cached_row {
    int32_t code;     // 0, or the code of the row's status record
    uint16_t next;    // slot index; the capacity: none
    char state[5];
    a_cmdseq_cached_value* values() { return reinterpret_cast<a_cmdseq_cached_value*>(this + 1); }
    const a_cmdseq_cached_value* values() const { return reinterpret_cast<const a_cmdseq_cached_value*>(this + 1); }
};

struct a_cmdseq_row_cache {
    uint16_t first_filled;  // oldest row
    uint16_t last_filled;   // newest row
    uint16_t first_free;    // top of the free stack
    uint16_t capacity;      // slots; also the link to no slot
    uint16_t rows_cached;
    uint16_t columns;       // values per slot
    uint32_t slot_size;
    a_cmdseq_cached_row* slot(uint16_t index) {
        return reinterpret_cast<a_cmdseq_cached_row*>(reinterpret_cast<uint8_t*>(this + 1) +
                                                      static_cast<size_t>(index) * slot_size);
    }
    const a_cmdseq_cached_row* slot(uint16_t index) const {
        return const_cast<a_cmdseq_row_cache*>(this)->slot(index);
    }
};

#ifdef __i386__
static_assert(sizeof(a_cmdseq_cached_value) == 20 && sizeof(a_cmdseq_cached_row) == 12, "the 32-bit slot layout");
#endif
static_assert(sizeof(a_cmdseq_row_cache) == 16 && sizeof(a_cmdseq_row_cache) % alignof(a_cmdseq_cached_row) == 0,
              "slots follow the header aligned");

// Bytes of one slot of `columns` values, and of a cache block of `rows`
// such slots; 64-bit so that no server-chosen count wraps them.
constexpr uint64_t cs_cache_slot_size(uint64_t columns) {
    return sizeof(a_cmdseq_cached_row) + columns * sizeof(a_cmdseq_cached_value);
}
constexpr uint64_t cs_cache_block_size(uint64_t rows, uint64_t columns) {
    return sizeof(a_cmdseq_row_cache) + rows * cs_cache_slot_size(columns);
}

// The budget rule: a new charge fits while what is charged stays within
// half again the budget. `exception` lets it through regardless (the
// one-row cases of row-through-cache mode); no charge ever takes the
// environment's counter past its width.
bool cs_cache_charge_allowed(const a_cmdseq_cursor* cursor, uint64_t charge, bool exception);

// ---- The cache ----

// A zeroed cache of rows x columns, every slot free, charged: true when
// made. Refused for no rows, more than 65535, or over the budget.
[[nodiscard]] bool i_cs_RowCacheCreate(a_cmdseq_cursor* cursor, uint32_t rows, uint16_t columns);
// Another number of slots of the same columns: growing keeps the rows;
// only an empty cache shrinks. False, the cache as it was, when refused or
// when memory is short.
[[nodiscard]] bool i_cs_RowCacheResize(a_cmdseq_cursor* cursor, uint32_t rows);
// Another number of columns: an empty cache is made afresh; one holding rows
// is discarded and the call fails.
[[nodiscard]] bool i_cs_RowCacheReshape(a_cmdseq_cursor* cursor, uint32_t rows, uint16_t columns);
// Whatever it takes for a cache of rows x columns (0 and 0: none).
[[nodiscard]] bool i_cs_RowCacheSize(a_cmdseq_cursor* cursor, uint32_t rows, uint16_t columns);
// The next free slot joins the filled rows: false when none is free.
bool i_cs_RowCacheCommit(a_cmdseq_cursor* cursor);
// The oldest row leaves, its separate values freed: false when none.
bool i_cs_RowCacheReleaseHead(a_cmdseq_cursor* cursor);
// Every row released; the cache stays.
void i_cs_RowCacheReleaseAll(a_cmdseq_cursor* cursor);
// Every row released, the block freed and uncharged.
void i_cs_RowCacheDiscard(a_cmdseq_cursor* cursor);
// The oldest row's value of the layout column: false when there is no row,
// the row is a row error or "row not found" (no values), or the column is
// not prefetched. NULL and missing values give only flags.
bool i_cs_RowCacheValue(const a_cmdseq_cursor* cursor, uint16_t column, uint32_t* stored, uint32_t* full,
                        const uint8_t** data, uint8_t* flags);
// 1 without a row, 0 for an ordinary one; else the block takes the row's code
// and state: 4 for an error, 5 for a warning.
int i_cs_RowCacheHeadStatus(const a_cmdseq_cursor* cursor, a_cmdseq_status* status);
// The oldest row into array row `row` of the output variables (variable i
// takes column i): 0, 1 (no row, or a column not prefetched), 4 or 5; 3
// for a cached fixed-type value whose size is not its type's, or a value
// whose full length contradicts the bytes it holds.
[[nodiscard]] int i_cs_RowCacheCopyOut(a_cmdseq_cursor* cursor, a_cmdseq_status* status, a_cmdseq_bind_set* output,
                                       uint16_t row);

// One cached value of `held` bytes into a variable's buffer, never past the
// variable's width: 0, or 3 when a fixed type's value has not its type's
// size (nothing copied).
[[nodiscard]] int i_cs_RowCacheCopyValue(const a_cmdseq_bind_entry* variable, void* to, const uint8_t* from,
                                         uint32_t held);

// The next free slot's value `index` made ready for `kept` bytes of a value
// whose full length is `full`: in the slot, or (when `must_separate` or
// longer than 14 bytes) in a block of its own, charged, which the budget
// rule may refuse. True with *destination where the bytes go (NULL for no
// bytes in a block of its own); false, nothing charged, when refused or
// memory is short.
[[nodiscard]] bool i_cs_RowCachePlaceValue(a_cmdseq_cursor* cursor, uint16_t index, uint32_t kept, uint32_t full,
                                           bool must_separate, bool single_row_exception, uint8_t** destination);
// Frees and uncharges the separate values of the next free slot and clears
// every value's flags.
void i_cs_RowCacheClearSlot(a_cmdseq_cursor* cursor);

// ---- Reading rows ----

// What became of a row read into the cache, beyond the counts.
struct a_cs_cache_row {
    bool failed = false;      // the row did not come whole (rather than found no room)
    bool passed = false;      // rows were read past after a row given up
    a_cs_error_record record; // the row's status record (code 0: none)
};

// The next row of a prefetch or fetch reply into the next free slot
// (cs_row_list.h says what a row may be). *rows_end: the reply's row list
// has ended (its end item was read); *row_taken: a slot was committed: a
// row (0), a row error (4, no values; the list goes on) or "row not found"
// (5, no values, the list ended). A request status; 3 for a list out of
// form; 1 when the row was given up: it did not come whole, or the cache
// has no room or budget for it or no longer fits the prefetched columns
// (then discarded). A row given up takes the rest of the list with it
// (read past) and stops prefetching for the cursor, so that the rows given
// up come again by their position. `of_prefetch`: the row is of the
// outstanding prefetch's list, counted against the rows it asked for; a
// row past them gives up every cached row with the rest of the list (any
// of them may be the copy or the stray).
[[nodiscard]] int i_cs_RowCacheReadRow(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor,
                                       int* rows_end, int* row_taken, int of_prefetch,
                                       a_cs_cache_row* detail = nullptr);
// Takes in the cursor's outstanding prefetch reply: its rows into the
// cache, then its header and values. The connection forgets its streaming
// cursor. 0, or 2, 6, 8, 9 when the connection failed.
[[nodiscard]] int i_cs_ReadPrefetchReply(a_cmdseq_conn* conn, a_cmdseq_cursor* cursor, a_cmdseq_status* status);
// The header and numbered values at the end of a prefetch reply: a server
// error is held as the cursor's deferred error, code 100 ends the rows
// (end-pending), value 21 stops prefetching. 0, or 2, 6, 8, 9.
[[nodiscard]] int i_cs_EndPrefetchReply(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor);

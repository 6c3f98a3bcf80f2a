// Fuzz target for taking in a prefetch reply as a scripted server sends it:
// the rows into a cursor's row cache (values in the slot or in blocks of
// their own, rows ended early, status records), then the reply's header and
// numbered values. Input: a mode byte, a rows byte, a packet-size byte
// (times 8; 0 for whole packets), a type byte and a prefetch-length byte
// per column, then the reply's items.
// Mode bits 0-1: columns 1-4; bit 2: row-through-cache mode; bit 3: the
// cache is made beforehand for `rows` rows (else the reply makes it for
// `rows` requested); bit 4: that cache has a column more than the layout;
// bit 5: the cursor is listed on the connection; bits 6-7: the budget
// (256, 4096, 65536 or 16 MB bytes).
// Whatever the reply: the result is 0 or a lost connection's; the cache's
// filled and free slots add up to its capacity; the budget is charged with
// exactly the block and the values held; no cached value is longer than its
// column asked for, nor said to be cut short of that; a reply whose rows
// were not all taken (a row given up, or out of form) leaves prefetching
// off, so that the rows left come again by their position; no more rows
// are taken than the prefetch asked for (a list that runs longer, a row
// twice, gives all of them up); every cached
// row copies out without writing past a variable; and once the cache goes
// nothing stays charged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_prefetch.h"
#include "cmdseq/cs_row_cache.h"
#include "cmdseq/cs_values.h"
#include "fuzz/cmdseq_fuzz.h"
#include "fuzz/fuzz_entry.h"

namespace cs_row_cache_fuzz {

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 16;
constexpr uint32_t kBudgets[] = {256, 4096, 65536, 1u << 24};

struct HostType {
    int16_t type;
    int16_t subtype;
};
constexpr HostType kTypes[] = {
    {CS_HOST_INT, 0},        {CS_HOST_CHAR, 0},      {CS_HOST_NUMERIC, 0},   {CS_HOST_DECIMAL, 0},
    {CS_HOST_SMALLINT, 0},   {CS_HOST_DOUBLE, 0},    {CS_HOST_STRING, 1},    {CS_HOST_STRING, 3},
    {CS_HOST_VARBINARY, 0},  {CS_HOST_LONG_CHAR, 0}, {CS_HOST_BINARY, 0},    {CS_HOST_LONG_BINARY, 0},
    {CS_HOST_BIGINT, 0},     {CS_HOST_TINYINT, 0},   {CS_HOST_BIT, 0},       {CS_HOST_CHARZ, 0},
    {CS_HOST_DATETIME, 0},   {CS_HOST_UBIGINT, 0},   {CS_HOST_BYTES, 0},     {CS_HOST_STRING, 4},
};
constexpr size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];

// Receiving variables of the layout's forms, with guard bytes behind each.
struct Variables {
    a_cmdseq_bind_set set{};
    std::vector<std::vector<uint8_t>> buffers;
    int32_t indicators[4] = {};
    uint32_t lengths[4] = {};

    explicit Variables(const a_cmdseq_cursor& cursor) {
        i_cs_BindSetInit(&set);
        const uint32_t n = cursor.columns_in_use;
        buffers.reserve(n);
        if (i_cs_BindSetAlloc(&set, n, 1) != CS_BIND_OK) fuzz_cmdseq::fail();
        uint32_t i = 0;
        for (a_cmdseq_bind_entry* e = set.first; e != nullptr; e = e->next, ++i) {
            const a_cmdseq_column& k = cursor.columns[i];
            e->type = k.type;
            e->qualifier = k.subtype;
            e->length = k.prefetch_length;
            const size_t fixed = i_cs_FixedHostSize(k.type);
            buffers.emplace_back((fixed != 0 ? fixed : e->length) + kGuardBytes, kGuard);
            e->row(0)->data = buffers.back().data();
            // The first variable has no indicator: a NULL there is an error.
            e->row(0)->indicator = i == 0 ? nullptr : &indicators[i];
            e->row(0)->length = &lengths[i];
        }
    }
    ~Variables() { i_cs_BindSetClear(&set); }
    void check() const {
        size_t i = 0;
        for (const a_cmdseq_bind_entry* e = set.first; e != nullptr; e = e->next, ++i) {
            const size_t fixed = i_cs_FixedHostSize(e->type);
            const size_t room = fixed != 0 ? fixed : e->length;
            for (size_t j = room; j < buffers[i].size(); ++j)
                if (buffers[i][j] != kGuard) fuzz_cmdseq::fail();
        }
    }
};

// The slots add up, and the budget holds exactly the block and its values.
void check_cache(const a_cmdseq_cursor& cursor, const a_cmdseq_env& env) {
    const a_cmdseq_row_cache* cache = cursor.row_cache;
    if (cache == nullptr) return;
    uint64_t held = 0;
    uint32_t filled = 0, free = 0;
    for (uint16_t s = cache->first_filled; s != cache->capacity; s = cache->slot(s)->next) {
        if (++filled > cache->capacity) fuzz_cmdseq::fail();
        for (uint16_t i = 0; i < cache->columns; ++i) {
            const a_cmdseq_cached_value& v = cache->slot(s)->values()[i];
            if (v.flags & CS_CACHED_SEPARATE) held += v.separate.stored;
            else if (!(v.flags & (CS_CACHED_NULL | CS_CACHED_MISSING)) && v.inline_length > CS_CACHE_INLINE_MAX)
                fuzz_cmdseq::fail();
        }
        fuzz_cmdseq::check_cached_lengths(cursor, *cache->slot(s));
    }
    for (uint16_t s = cache->first_free; s != cache->capacity; s = cache->slot(s)->next)
        if (++free > cache->capacity) fuzz_cmdseq::fail();
    if (filled != cache->rows_cached || filled + free != cache->capacity) fuzz_cmdseq::fail();
    // A slot of the free stack holds nothing: its values went with it.
    for (uint16_t s = cache->first_free; s != cache->capacity; s = cache->slot(s)->next)
        for (uint16_t i = 0; i < cache->columns; ++i)
            if (cache->slot(s)->values()[i].flags & CS_CACHED_SEPARATE) fuzz_cmdseq::fail();
    if (env.prefetch_in_use != cs_cache_block_size(cache->capacity, cache->columns) + held) fuzz_cmdseq::fail();
}

}  // namespace

ZRV_FUZZ_ENTRY(cs_row_cache)(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t mode = data[0];
    const uint8_t rows = data[1];
    const size_t room = static_cast<size_t>(data[2]) * 8;
    const uint16_t columns = static_cast<uint16_t>((mode & 0x03) + 1);
    if (size < 3 + 2u * columns) return 0;
    const uint8_t* shape = data + 3;
    const uint8_t* items = shape + 2 * columns;
    const size_t n = size - 3 - 2u * columns;

    fuzz_cmdseq::Client c;
    c.env.prefetch_budget = kBudgets[mode >> 6];
    c.conn_io->answers.push_back(fuzz_cmdseq::packets_of(items, n, room));
    c.make_connection();

    a_cmdseq_cursor cursor{};
    cursor.env = &c.env;
    cursor.handle = 7;
    cursor.state_flags = CS_CURSOR_OPEN;
    cursor.fetch_flags = CS_FETCH_PREFETCH_ON;
    if (mode & 0x04) cursor.fetch_flags |= CS_FETCH_ROW_THROUGH;
    cursor.result_columns = cursor.columns_in_use = columns;
    if (i_cs_AllocColumns(&cursor) != CS_REQ_OK) fuzz_cmdseq::fail();
    for (uint16_t i = 0; i < columns; ++i) {
        const HostType& t = kTypes[shape[2 * i] % kTypeCount];
        a_cmdseq_column& k = cursor.columns[i];
        k.type = t.type;
        k.subtype = t.subtype;
        k.prefetch_length = shape[2 * i + 1];
        // The top bit leaves the column out of the rows.
        k.prefetch_index = shape[2 * i] & 0x80 ? CS_NOT_PREFETCHED : static_cast<int16_t>(cursor.prefetched_columns++);
    }
    if (mode & 0x08) {
        const uint16_t cache_columns = static_cast<uint16_t>(cursor.prefetched_columns + ((mode & 0x10) ? 1 : 0));
        (void)i_cs_RowCacheCreate(&cursor, rows, cache_columns);
    }
    // The prefetch the reply answers asked for `rows` rows.
    cursor.prefetch_requested = rows;
    const bool listed = (mode & 0x20) != 0;
    if (listed && !i_cs_AddCursor(c.conn, &cursor)) fuzz_cmdseq::fail();

    // The reply answers a message, as the rows of a prefetch do.
    int result = i_cs_StartRequest(c.conn, &c.status, 1);
    if (result == CS_REQ_OK) {
        int pres = SQLPresPutTag(c.conn->session, CS_TAG_PREFETCH, 0);
        if (pres == SQLPRES_OK) pres = SQLPresSyncPoint(c.conn->session);
        if (pres != SQLPRES_OK) fuzz_cmdseq::fail();
        c.conn->streaming_cursor = &cursor;
        result = i_cs_ReadPrefetchReply(c.conn, &cursor, &c.status);
        if (result == CS_REQ_OK || result == CS_REQ_INTERRUPTED) result = i_cs_FinishRequest(c.conn, result);
    }
    if (result != CS_REQ_OK && result != CS_REQ_LOST && result != CS_REQ_NO_MEMORY && result != CS_REQ_INTERRUPTED &&
        result != CS_REQ_ENDED)
        fuzz_cmdseq::fail();
    if (c.conn->streaming_cursor != nullptr) fuzz_cmdseq::fail();
    c.check_count();
    // A further prefetch would start past the rows the server sent.
    const bool broken = (cursor.state_flags & CS_CURSOR_PREFETCH_BROKEN) != 0;
    if (c.connected() && broken && (cursor.fetch_flags & CS_FETCH_PREFETCH_ON)) fuzz_cmdseq::fail();
    // No more rows are taken than the prefetch asked for.
    if (cursor.prefetch_received > cursor.prefetch_requested) fuzz_cmdseq::fail();
    if (cursor.row_cache != nullptr && cursor.row_cache->rows_cached > rows) fuzz_cmdseq::fail();
    if (listed && !c.connected() && (cursor.row_cache != nullptr || c.env.prefetch_in_use != 0)) fuzz_cmdseq::fail();
    check_cache(cursor, c.env);

    // Every cached row into the variables, oldest first.
    if (cursor.row_cache != nullptr && cursor.columns != nullptr) {
        Variables v(cursor);
        while (cursor.row_cache != nullptr && cursor.row_cache->rows_cached > 0) {
            i_cs_StatusReset(&c.status, nullptr);
            const int r = i_cs_RowCacheCopyOut(&cursor, &c.status, &v.set, 0);
            if (r != CS_REQ_OK && r != CS_REQ_FAILED && r != CS_REQ_PROTOCOL && r != CS_REQ_ERROR &&
                r != CS_REQ_WARNING)
                fuzz_cmdseq::fail();
            if ((r == CS_REQ_ERROR && c.status.code >= 0) || (r == CS_REQ_WARNING && c.status.code <= 0))
                fuzz_cmdseq::fail();
            v.check();
            if (!i_cs_RowCacheReleaseHead(&cursor)) fuzz_cmdseq::fail();
        }
        check_cache(cursor, c.env);
    }
    if (listed && c.connected()) i_cs_RemoveCursor(c.conn, &cursor);
    i_cs_ReleaseCursorResources(nullptr, &cursor);
    if (c.env.prefetch_in_use != 0) fuzz_cmdseq::fail();
    return 0;
}

}  // namespace cs_row_cache_fuzz

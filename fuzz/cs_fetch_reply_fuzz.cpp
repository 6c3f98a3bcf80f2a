// Fuzz target for fetch replies as a scripted server sends them: the row
// list of a fetch (values into an array of receiving variables, rows ended
// early, row errors after which the rest goes to the row cache, the end of
// the rows), the reply's header and numbered values, and the rows of a
// prefetch reply still arriving that a fetch reads as its own.
// Input: a mode byte, a rows byte, an offset byte (signed), a packet-size
// byte (times 8; 0 for whole packets), a type byte per column, then the
// items, which answer every message the client sends.
// Mode bits 0-1: columns 1-4; bit 2: a prefetch reply is outstanding when
// the fetch starts (the items are its rows first); bit 3: absolute; bit 4:
// row-through-cache mode; bit 5: the output variables lack indicators;
// bits 6-7: PrefetchRows 3, 10, 100 or 1000.
// Whatever the reply: the result agrees with the status block, no variable
// is written past its end, rows delivered never exceed rows wanted nor the
// rows of a prefetch those it asked for, the
// cache's slots add up, no cached value is longer than its column asked
// for or said to be cut short of that, the budget holds exactly what the
// cache holds, and once the connection or the cursor is gone nothing stays
// charged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_fetch.h"
#include "cmdseq/cs_prefetch.h"
#include "cmdseq/cs_row_cache.h"
#include "cmdseq/cs_values.h"
#include "fuzz/cmdseq_fuzz.h"
#include "fuzz/fuzz_entry.h"

namespace cs_fetch_reply_fuzz {

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 16;
constexpr uint16_t kArray = 4;
constexpr uint16_t kPrefetchRows[] = {3, 10, 100, 1000};

struct HostType {
    int16_t type;
    int16_t subtype;
    uint32_t length;
};
constexpr HostType kTypes[] = {
    {CS_HOST_INT, 0, 4},         {CS_HOST_STRING, 1, 12},   {CS_HOST_CHARZ, 0, 8},  {CS_HOST_LONG_CHAR, 0, 20},
    {CS_HOST_BINARY, 0, 16},     {CS_HOST_DOUBLE, 0, 8},    {CS_HOST_SMALLINT, 0, 2}, {CS_HOST_DECIMAL, 0, 8},
    {CS_HOST_DATETIME, 0, 16},   {CS_HOST_LONG_BINARY, 0, 300}, {CS_HOST_BIGINT, 0, 8}, {CS_HOST_CHAR, 0, 6},
};
constexpr size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];

// An array of receiving variables, each buffer followed by guard bytes.
struct Array {
    a_cmdseq_bind_set set{};
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<int32_t> indicators;
    std::vector<uint32_t> lengths;
    Array(const uint8_t* types, uint16_t columns, bool with_indicators) {
        i_cs_BindSetInit(&set);
        if (i_cs_BindSetAlloc(&set, columns, kArray) != CS_BIND_OK) fuzz_cmdseq::fail();
        buffers.resize(static_cast<size_t>(columns) * kArray);
        indicators.assign(buffers.size(), 0);
        lengths.assign(buffers.size(), 0);
        size_t i = 0;
        for (a_cmdseq_bind_entry* e = set.first; e != nullptr; e = e->next, ++i) {
            const HostType& t = kTypes[types[i] % kTypeCount];
            e->type = t.type;
            e->qualifier = t.subtype;
            e->length = t.length;
            if (t.type == CS_HOST_DECIMAL) e->precision = 10;
            for (uint16_t r = 0; r < kArray; ++r) {
                std::vector<uint8_t>& b = buffers[i * kArray + r];
                b.assign(room(e) + kGuardBytes, kGuard);
                e->row(r)->data = b.data();
                e->row(r)->indicator = with_indicators ? &indicators[i * kArray + r] : nullptr;
                e->row(r)->length = &lengths[i * kArray + r];
            }
        }
    }
    ~Array() { i_cs_BindSetClear(&set); }
    static size_t room(const a_cmdseq_bind_entry* e) {
        const size_t fixed = i_cs_FixedHostSize(e->type);
        return fixed != 0 ? fixed : e->length;
    }
    void check() const {
        size_t i = 0;
        for (const a_cmdseq_bind_entry* e = set.first; e != nullptr; e = e->next, ++i)
            for (uint16_t r = 0; r < kArray; ++r) {
                const std::vector<uint8_t>& b = buffers[i * kArray + r];
                for (size_t j = room(e); j < b.size(); ++j)
                    if (b[j] != kGuard) fuzz_cmdseq::fail();
            }
    }
};

void check_cache(const a_cmdseq_cursor& cursor, const a_cmdseq_env& env) {
    const a_cmdseq_row_cache* cache = cursor.row_cache;
    if (cache == nullptr) {
        if (env.prefetch_in_use != 0) fuzz_cmdseq::fail();
        return;
    }
    uint64_t held = 0;
    uint32_t filled = 0, free = 0;
    for (uint16_t s = cache->first_filled; s != cache->capacity; s = cache->slot(s)->next) {
        if (++filled > cache->capacity) fuzz_cmdseq::fail();
        for (uint16_t i = 0; i < cache->columns; ++i) {
            const a_cmdseq_cached_value& v = cache->slot(s)->values()[i];
            if (v.flags & CS_CACHED_SEPARATE) held += v.separate.stored;
        }
        fuzz_cmdseq::check_cached_lengths(cursor, *cache->slot(s));
    }
    for (uint16_t s = cache->first_free; s != cache->capacity; s = cache->slot(s)->next)
        if (++free > cache->capacity) fuzz_cmdseq::fail();
    if (filled != cache->rows_cached || filled + free != cache->capacity) fuzz_cmdseq::fail();
    if (env.prefetch_in_use != cs_cache_block_size(cache->capacity, cache->columns) + held) fuzz_cmdseq::fail();
}

}  // namespace

ZRV_FUZZ_ENTRY(cs_fetch_reply)(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t mode = data[0];
    const uint16_t rows = static_cast<uint16_t>(data[1] % kArray + 1);
    const auto offset = static_cast<int8_t>(data[2]);
    const size_t room = static_cast<size_t>(data[3]) * 8;
    const uint16_t columns = static_cast<uint16_t>((mode & 0x03) + 1);
    if (size < 4u + columns) return 0;
    const uint8_t* types = data + 4;
    const uint8_t* items = types + columns;
    const size_t n = size - 4 - columns;

    fuzz_cmdseq::Client c;
    // The same bytes answer every message: the prefetch, the fetch, what follows.
    for (int i = 0; i < 4; ++i) c.conn_io->answers.push_back(fuzz_cmdseq::packets_of(items, n, room));
    c.make_connection();
    c.conn->prefetch_rows = kPrefetchRows[mode >> 6];

    a_cmdseq_cursor cursor{};
    cursor.env = &c.env;
    cursor.handle = 7;
    cursor.state_flags = CS_CURSOR_OPEN;
    cursor.fetch_flags = CS_FETCH_PREFETCH_ON;
    cursor.cache_lead = 1;
    cursor.result_columns = cursor.columns_in_use = columns;
    if (!i_cs_AddCursor(c.conn, &cursor)) fuzz_cmdseq::fail();
    Array out(types, columns, (mode & 0x20) == 0);

    if (mode & 0x04) {
        // A prefetch reply outstanding, its layout that of the variables.
        if (i_cs_BindColumns(&cursor, &out.set) != CS_REQ_OK) fuzz_cmdseq::fail();
        i_cs_NoteDescribed(&cursor, &out.set);
        int r = i_cs_StartRequest(c.conn, &c.status, 1);
        if (r == CS_REQ_OK) {
            int pres = SQLPresPutTag(c.conn->session, CS_TAG_PREFETCH, 0);
            if (pres == SQLPRES_OK) pres = SQLPresSyncPoint(c.conn->session);
            if (pres != SQLPRES_OK) fuzz_cmdseq::fail();
            c.conn->streaming_cursor = &cursor;
            cursor.prefetch_requested = static_cast<uint16_t>(c.conn->prefetch_rows);
            (void)i_cs_FinishRequest(c.conn, CS_REQ_OK);
        }
    }
    if (mode & 0x10) {
        cursor.fetch_flags |= CS_FETCH_ROW_THROUGH;
        cursor.cache_lead = 0;
    }

    for (int pass = 0; pass < 2 && c.connected() && (cursor.state_flags & CS_CURSOR_OPEN); ++pass) {
        a_cmdseq_fetch_req request;
        request.cursor = &cursor;
        request.output = &out.set;
        request.offset = pass == 0 ? offset : 1;
        request.rows = rows;
        request.flags = pass == 0 && (mode & 0x08) ? CS_FETCH_REQ_ABSOLUTE : 0;
        i_cs_StatusReset(&c.status, nullptr);
        const int result = i_cs_Fetch(c.conn, &c.status, &request);
        fuzz_cmdseq::check_result(result, c.status);
        if (request.out_rows > rows) fuzz_cmdseq::fail();
        // No more rows of a prefetch are taken than it asked for.
        if (cursor.prefetch_requested != 0 && cursor.prefetch_received > cursor.prefetch_requested)
            fuzz_cmdseq::fail();
        out.check();
        c.check_count();
        if (c.connected()) {
            if (c.conn->streaming_cursor != nullptr && c.conn->streaming_cursor != &cursor) fuzz_cmdseq::fail();
            if (cursor.state_flags & CS_CURSOR_OPEN) check_cache(cursor, c.env);
        } else if (cursor.row_cache != nullptr || c.env.prefetch_in_use != 0) {
            fuzz_cmdseq::fail();
        }
    }
    if (c.connected() && (cursor.state_flags & CS_CURSOR_OPEN)) i_cs_RemoveCursor(c.conn, &cursor);
    i_cs_ReleaseCursorResources(nullptr, &cursor);
    if (c.env.prefetch_in_use != 0) fuzz_cmdseq::fail();
    return 0;
}

}  // namespace cs_fetch_reply_fuzz

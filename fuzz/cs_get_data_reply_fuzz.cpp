// Fuzz target for get-data replies as a scripted server sends them: the
// second variable's value, the piece (short or long items, a full-length
// prefix, NULL, no value), the end item, the header and values 1, 2 and 17;
// and, when the current row is cached, the piece served from the cache.
// Input: a mode byte, a packet-size byte (times 8; 0 for whole packets),
// then the items, which answer every message the client sends.
// Mode bits 0-2: the value variable's type; bit 3: a second variable;
// bit 4: offset 1 (else 0); bit 5: the variable lacks an indicator; bit 6:
// the current row is first fetched into the cache from the same items;
// bit 7: the column asked is 2 (of 2).
// Whatever the reply: the result agrees with the status block, neither
// variable is written past its end, and the connection's count and the
// budget stay right. A read that succeeds with data came with its piece
// (the indicator was written), a long variable's length word and the offset
// make the value's length the reply gave, and a read that fails keeps no
// count or length of the reply's.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_fetch.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_row_cache.h"
#include "cmdseq/cs_values.h"
#include "fuzz/cmdseq_fuzz.h"
#include "fuzz/fuzz_entry.h"

namespace cs_get_data_reply_fuzz {

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr int32_t kUnwritten = 0x5EEDF00D;  // a word no reply writes
constexpr size_t kGuardBytes = 16;

struct HostType {
    int16_t type;
    uint32_t length;
};
constexpr HostType kTypes[] = {
    {CS_HOST_LONG_CHAR, 250}, {CS_HOST_LONG_BINARY, 300}, {CS_HOST_INT, 4},  {CS_HOST_CHARZ, 10},
    {CS_HOST_BINARY, 16},     {CS_HOST_DOUBLE, 8},        {CS_HOST_CHAR, 6}, {CS_HOST_DATETIME, 16},
};

struct Variable {
    a_cmdseq_bind_set set{};
    std::vector<uint8_t> buffer;
    int32_t indicator = 0;
    uint32_t length = 0;
    Variable(const HostType& t, bool with_indicator) {
        i_cs_BindSetInit(&set);
        if (i_cs_BindSetAlloc(&set, 1, 1) != CS_BIND_OK) fuzz_cmdseq::fail();
        a_cmdseq_bind_entry* e = set.first;
        e->type = t.type;
        e->length = t.length;
        buffer.assign(room() + kGuardBytes, kGuard);
        e->row(0)->data = buffer.data();
        e->row(0)->indicator = with_indicator ? &indicator : nullptr;
        e->row(0)->length = &length;
    }
    ~Variable() { i_cs_BindSetClear(&set); }
    size_t room() const {
        const size_t fixed = i_cs_FixedHostSize(set.first->type);
        return fixed != 0 ? fixed : set.first->length;
    }
    void check() const {
        for (size_t j = room(); j < buffer.size(); ++j)
            if (buffer[j] != kGuard) fuzz_cmdseq::fail();
    }
};

}  // namespace

ZRV_FUZZ_ENTRY(cs_get_data_reply)(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const size_t room = static_cast<size_t>(data[1]) * 8;
    const uint8_t* items = data + 2;
    const size_t n = size - 2;

    fuzz_cmdseq::Client c;
    for (int i = 0; i < 4; ++i) c.conn_io->answers.push_back(fuzz_cmdseq::packets_of(items, n, room));
    c.make_connection();

    a_cmdseq_cursor cursor{};
    cursor.env = &c.env;
    cursor.handle = 9;
    cursor.state_flags = CS_CURSOR_OPEN;
    cursor.fetch_flags = CS_FETCH_PREFETCH_ON;
    cursor.cache_lead = 1;
    cursor.result_columns = cursor.columns_in_use = 2;
    if (!i_cs_AddCursor(c.conn, &cursor)) fuzz_cmdseq::fail();

    const HostType& t = kTypes[mode & 0x07];
    Variable value(t, (mode & 0x20) == 0);
    Variable second(kTypes[0], true);
    const uint16_t column = (mode & 0x80) ? 2 : 1;

    if (mode & 0x40) {
        // A get data before puts the cursor in row-through mode; a move then
        // brings the current row into the cache.
        a_cmdseq_get_data_req first;
        first.cursor = &cursor;
        first.column = column;
        first.value = value.set.first;
        i_cs_StatusReset(&c.status, nullptr);
        fuzz_cmdseq::check_result(i_cs_GetData(c.conn, &c.status, &first), c.status);
        value.check();
        if (c.connected() && (cursor.state_flags & CS_CURSOR_OPEN)) {
            a_cmdseq_fetch_req move;
            move.cursor = &cursor;
            move.offset = 1;
            move.rows = 1;
            i_cs_StatusReset(&c.status, nullptr);
            fuzz_cmdseq::check_result(i_cs_Fetch(c.conn, &c.status, &move), c.status);
        }
    }
    if (c.connected() && (cursor.state_flags & CS_CURSOR_OPEN)) {
        a_cmdseq_get_data_req request;
        request.cursor = &cursor;
        request.column = column;
        request.offset = (mode & 0x10) ? 1 : 0;
        request.value = value.set.first;
        request.second = (mode & 0x08) ? second.set.first : nullptr;
        value.indicator = kUnwritten;
        value.length = static_cast<uint32_t>(kUnwritten);
        i_cs_StatusReset(&c.status, nullptr);
        const int r = i_cs_GetData(c.conn, &c.status, &request);
        fuzz_cmdseq::check_result(r, c.status);
        const bool data = (r == CS_REQ_OK || r == CS_REQ_WARNING) && c.status.code != CS_WARN_ROW_NOT_FOUND;
        if (data && (mode & 0x20) == 0 && value.indicator == kUnwritten) fuzz_cmdseq::fail();
        const bool long_value = t.type == CS_HOST_LONG_CHAR || t.type == CS_HOST_LONG_BINARY;
        if (data && long_value && value.indicator >= 0 && request.out_length != 0 &&
            uint64_t{request.offset} + value.length != request.out_length)
            fuzz_cmdseq::fail();
        if (!cs_reply_received(r) && (request.out_count != 0 || request.out_length != 0)) fuzz_cmdseq::fail();
    }
    value.check();
    second.check();
    c.check_count();
    if (!c.connected() && (cursor.row_cache != nullptr || c.env.prefetch_in_use != 0)) fuzz_cmdseq::fail();
    if (c.connected() && (cursor.state_flags & CS_CURSOR_OPEN)) i_cs_RemoveCursor(c.conn, &cursor);
    i_cs_ReleaseCursorResources(nullptr, &cursor);
    if (c.env.prefetch_in_use != 0) fuzz_cmdseq::fail();
    return 0;
}

}  // namespace cs_get_data_reply_fuzz

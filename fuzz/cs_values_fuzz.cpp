// Fuzz target for the value and description readers as a scripted server
// drives them: a single value read by get option, rows of values read into
// receiving variables of an array, description replies that fill a bind
// set, and values read past. Input: a mode byte, a packet-size byte (times
// 8; 0 for whole packets), a variables byte (count 1-4 in bits 0-1, rows
// 1-4 in bits 2-3), a type byte and a size byte per variable, then the
// reply's items.
// Mode bits 0-1: get option, result rows, description reply, skip values;
// bit 2: the rows carry indicators; bit 3: a second get option follows on
// what remains; bits 4-5: the API kind (padded texts depend on it).
// Whatever the reply, the status must agree with the status block, no
// variable's buffer may be written past its end (the guard bytes behind it
// stay), a read description's names must end, and the connection object
// must hold exactly its holders' references.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_values.h"
#include "fuzz/cmdseq_fuzz.h"
#include "fuzz/fuzz_entry.h"

namespace cs_values_fuzz {

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 16;

struct HostType {
    int16_t type;
    int16_t qualifier;
};
// Every host type, and a few the readers must refuse or read past.
constexpr HostType kTypes[] = {
    {CS_HOST_CHAR, 0},      {CS_HOST_NUMERIC, 0},     {CS_HOST_DECIMAL, 0},   {CS_HOST_INT, 0},
    {CS_HOST_SMALLINT, 0},  {CS_HOST_REAL, 0},        {CS_HOST_FLOAT, 0},     {CS_HOST_DOUBLE, 0},
    {CS_HOST_STRING, 1},    {CS_HOST_STRING, 2},      {CS_HOST_STRING, 3},    {CS_HOST_VARBINARY, 0},
    {CS_HOST_LONG_CHAR, 0}, {CS_HOST_BINARY, 0},      {CS_HOST_LONG_BINARY, 0}, {CS_HOST_BIGINT, 0},
    {CS_HOST_TINYINT, 0},   {CS_HOST_BIT, 0},         {CS_HOST_CHARZ, 0},     {CS_HOST_DATETIME, 0},
    {CS_HOST_USMALLINT, 0}, {CS_HOST_UINT, 0},        {CS_HOST_UBIGINT, 0},   {CS_HOST_BYTES, 0},
    {CS_HOST_BOOKMARK, 0},  {CS_HOST_STRING, 4},      {CS_HOST_NONE, 0},      {77, 0},
};
constexpr size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];

// The receiving variables: a block-form set whose rows point into buffers
// with guard bytes behind them. A fixed type's reader writes its host
// width, a variable or decimal one at most the entry's length.
struct Variables {
    a_cmdseq_bind_set set{};
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<int32_t> indicators;
    std::vector<uint32_t> lengths;

    Variables(const uint8_t* shape, size_t count, uint16_t rows, bool with_indicators) {
        i_cs_BindSetInit(&set);
        if (i_cs_BindSetAlloc(&set, static_cast<uint32_t>(count), rows) != CS_BIND_OK) fuzz_cmdseq::fail();
        indicators.assign(count * rows, 77);
        lengths.assign(count * rows, 77);
        size_t k = 0;
        for (a_cmdseq_bind_entry* e = set.first; e != nullptr; e = e->next, ++k) {
            const HostType& t = kTypes[(shape[2 * k] & 0x7f) % kTypeCount];
            e->type = t.type;
            e->qualifier = t.qualifier;
            // Sizes up to 255, or up to 2040 with the type byte's top bit.
            e->length = shape[2 * k] & 0x80 ? shape[2 * k + 1] * 8u : shape[2 * k + 1];
            e->precision = 15;
            e->scale = 2;
            const size_t fixed = i_cs_FixedHostSize(t.type);
            const size_t room = fixed != 0 ? fixed : e->length;
            for (uint16_t r = 0; r < rows; ++r) {
                buffers.emplace_back(room + kGuardBytes, kGuard);
                e->row(r)->data = buffers.back().data();
                e->row(r)->indicator = with_indicators ? &indicators[k * rows + r] : nullptr;
                e->row(r)->length = &lengths[k * rows + r];
            }
        }
    }
    ~Variables() { i_cs_BindSetClear(&set); }
    void check() const {
        for (const std::vector<uint8_t>& b : buffers)
            for (size_t i = b.size() - kGuardBytes; i < b.size(); ++i)
                if (b[i] != kGuard) fuzz_cmdseq::fail();
        // A reader sets an indicator to a value, NULL or "no value", or
        // leaves it.
        for (int32_t v : indicators)
            if (v != 77 && v != 0 && v != -1 && v != -2) fuzz_cmdseq::fail();
    }
};

// A request whose message is out, before its reply is read.
int send_request(fuzz_cmdseq::Client& c, uint8_t tag) {
    int r = i_cs_StartRequest(c.conn, &c.status, 1);
    if (r != CS_REQ_OK) return r;
    r = SQLPresPutTag(c.conn->session, tag, 0);
    if (r == SQLPRES_OK) r = SQLPresSyncPoint(c.conn->session);
    if (r != SQLPRES_OK) return i_cs_HandleSQLPresError(c.conn, r, &c.status);
    return CS_REQ_OK;
}

// The end of a reply whose leading part a reader took.
int finish(fuzz_cmdseq::Client& c, int r, bool tail) {
    if (r == CS_REQ_PROTOCOL) return i_cs_ProtocolFinish(c.conn, &c.status);
    if (!cs_reply_received(r)) return i_cs_FinishRequest(c.conn, r);
    if (tail) {
        // As a request that reads values before its header: an error of
        // either part first, then a warning of either.
        const int t = i_cs_ReadReplyTail(c.conn, &c.status, nullptr, nullptr);
        if (!cs_reply_received(t)) return t;
        if (r == CS_REQ_ERROR || t == CS_REQ_ERROR) return CS_REQ_ERROR;
        return r == CS_REQ_WARNING ? r : t;
    }
    int pres = SQLPRES_OK;
    if (!SQLPresEndResponse(c.conn->session, &pres)) {
        if (pres != SQLPRES_OK) return i_cs_HandleSQLPresError(c.conn, pres, &c.status);
        return i_cs_ProtocolFinish(c.conn, &c.status);
    }
    return i_cs_FinishRequest(c.conn, r);
}

int get_option(fuzz_cmdseq::Client& c, Variables& v) {
    i_cs_StatusReset(&c.status, c.conn);
    a_cmdseq_get_option option{"opt", nullptr, v.set.first};
    return i_cs_GetOption(c.conn, &c.status, &option);
}

int result_rows(fuzz_cmdseq::Client& c, Variables& v) {
    i_cs_StatusReset(&c.status, c.conn);
    int r = send_request(c, CS_TAG_EXECUTE);
    if (r != CS_REQ_OK) return r;
    return finish(c, i_cs_ReadResultRows(c.conn, &c.status, &v.set), true);
}

int description(fuzz_cmdseq::Client& c, bool input) {
    i_cs_StatusReset(&c.status, c.conn);
    int r = send_request(c, input ? CS_TAG_DESCRIBE_INPUT : CS_TAG_DESCRIBE_OUTPUT);
    if (r != CS_REQ_OK) return r;
    a_cmdseq_bind_set set;
    i_cs_BindSetInit(&set);
    int32_t usable = 7;
    r = finish(c, i_cs_ReadDescription(c.conn, &c.status, &set, input ? 1 : 0, &usable), false);
    uint32_t count = 0;
    for (const a_cmdseq_bind_entry* e = set.first; e != nullptr; e = e->next, ++count) {
        if (e->name != nullptr && strlen(e->name) > CS_NAME_MAX) fuzz_cmdseq::fail();
        if (e->user_type != nullptr && strlen(e->user_type) > CS_NAME_MAX) fuzz_cmdseq::fail();
        // A reply that broke off may leave its last entry half made.
        if (cs_reply_received(r) && input && !(e->attributes & CS_ATTR_INPUT)) fuzz_cmdseq::fail();
    }
    if (count != set.count) fuzz_cmdseq::fail();
    if (usable != 7 && usable != 0 && usable != 1) fuzz_cmdseq::fail();
    uint32_t row_size = 0;
    (void)i_cs_BindSetRowSize(&set, &row_size);
    i_cs_BindSetClear(&set);
    return r;
}

int skip_values(fuzz_cmdseq::Client& c, bool skip_record) {
    i_cs_StatusReset(&c.status, c.conn);
    int r = send_request(c, CS_TAG_FETCH);
    if (r != CS_REQ_OK) return r;
    for (int i = 0; i < 64; ++i) {
        int end = 0, row_end = 0;
        r = i_cs_SkipValue(c.conn, &c.status, &end, &row_end, skip_record ? 1 : 0);
        if (!cs_reply_received(r) || end) break;
    }
    return finish(c, r, true);
}

}  // namespace

ZRV_FUZZ_ENTRY(cs_values)(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t mode = data[0];
    const size_t room = (size_t)data[1] * 8;
    const size_t count = (data[2] & 0x03) + 1;
    const uint16_t rows = static_cast<uint16_t>(((data[2] >> 2) & 0x03) + 1);
    if (size < 3 + 2 * count) return 0;
    const uint8_t* items = data + 3 + 2 * count;
    const size_t n = size - 3 - 2 * count;

    i_cs_SetApiKind((mode >> 4) & 0x03);
    fuzz_cmdseq::Client c;
    c.conn_io->answers.push_back(fuzz_cmdseq::packets_of(items, n, room));
    c.make_connection();
    const bool indicators = (mode & 0x04) != 0;
    Variables v(data + 3, count, rows, indicators);
    int result = 0;
    switch (mode & 0x03) {
        case 0: result = get_option(c, v); break;
        case 1: result = result_rows(c, v); break;
        case 2: result = description(c, indicators); break;
        default: result = skip_values(c, indicators); break;
    }
    fuzz_cmdseq::check_result(result, c.status);
    v.check();
    c.check_count();
    if (result == CS_REQ_LOST || result == CS_REQ_NO_MEMORY || result == CS_REQ_ENDED) {
        if (c.connected()) fuzz_cmdseq::fail();
    }
    if ((mode & 0x08) && c.connected()) {
        result = get_option(c, v);
        fuzz_cmdseq::check_result(result, c.status);
        v.check();
        c.check_count();
    }
    i_cs_SetApiKind(0);
    return 0;
}

}  // namespace cs_values_fuzz

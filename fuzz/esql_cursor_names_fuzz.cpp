// Fuzz target for what a scripted server's replies leave in an
// application's variables through a cursor: column names described into
// variables of any type and length (db_names_into_sqlda), and rows fetched
// into receivers bound from an SQLDA (db_bind_sqlda, i_cs_Fetch,
// db_finish_values). Input: byte 0 bit 0 picks the fetch over the describe,
// bit 1 the user-type names; byte 1 the packet size (times 8); byte 2 the
// number of variables (1 to 6) and 3 bytes each (a type index, a length
// word); then the reply's items, which answer every message.
// - Names: nothing is written outside a variable's buffer (heap blocks of
//   exactly its length, guard bytes behind), the count is the columns
//   described, and a variable that cannot take a name gives -157.
// - Fetch: received values stay inside their buffers and the lengths
//   finished into them say no more than the buffers hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_fetch.h"
#include "cmdseq/cs_statement.h"
#include "esql/esql.h"
#include "fuzz/cmdseq_fuzz.h"
#include "fuzz/fuzz_entry.h"

namespace esql_cursor_names_fuzz {

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 16;
constexpr int16_t kTypes[] = {SQLDA_TEXT,    SQLDA_FIXTEXT, SQLDA_VARTEXT, SQLDA_VARBINARY, SQLDA_INT,
                              SQLDA_DOUBLE,  SQLDA_DATE,    SQLDA_BIGINT,  SQLDA_LONGVARTEXT, SQLDA_TINYINT};
constexpr int16_t kLongest = 300;

// The variables with their heap buffers, each followed by guard bytes.
struct Variables {
    SQLDA* sqlda = nullptr;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<size_t> sizes;
    std::vector<int16_t> indicators;
    Variables(const uint8_t* shapes, int n) : indicators(static_cast<size_t>(n), 0) {
        sqlda = alloc_sqlda(static_cast<unsigned>(n));
        if (sqlda == nullptr) fuzz_cmdseq::fail();
        sqlda->count = static_cast<int16_t>(n);
        for (int i = 0; i < n; ++i) {
            const int16_t code = kTypes[shapes[3 * i] % (sizeof kTypes / sizeof kTypes[0])];
            auto length = static_cast<int16_t>(shapes[3 * i + 1] | shapes[3 * i + 2] << 8);
            if (length > kLongest) length = static_cast<int16_t>(length % kLongest);
            size_t size = length > 0 ? static_cast<size_t>(length) : 0;
            if (code == SQLDA_LONGVARTEXT) size += 12;
            else if (code != SQLDA_TEXT && code != SQLDA_FIXTEXT && code != SQLDA_VARTEXT &&
                     code != SQLDA_VARBINARY && code != SQLDA_DATE)
                size = static_cast<size_t>(db_storage_size(code, length));
            std::vector<uint8_t> b(size + kGuardBytes, kGuard);
            if (code == SQLDA_LONGVARTEXT) {
                const int32_t held = static_cast<int32_t>(size - 12);
                memcpy(b.data(), &held, 4);
            }
            buffers.push_back(std::move(b));
            sizes.push_back(size);
            sqlda->var[i].type = static_cast<int16_t>(code | SQLDA_NULLABLE);
            sqlda->var[i].length = length;
            sqlda->var[i].data = buffers.back().data();
            sqlda->var[i].indicator = &indicators[static_cast<size_t>(i)];
        }
    }
    ~Variables() {
        for (int i = 0; i < sqlda->capacity; ++i) sqlda->var[i].data = nullptr;
        free_sqlda(sqlda);
    }
    void check() const {
        for (size_t i = 0; i < buffers.size(); ++i)
            for (size_t j = sizes[i]; j < buffers[i].size(); ++j)
                if (buffers[i][j] != kGuard) fuzz_cmdseq::fail();
    }
};

void names(fuzz_cmdseq::Client& c, Variables& v, int usertypes) {
    a_cmdseq_statement st;
    st.handle = 5;
    a_cmdseq_describe d;
    d.want_output = 1;
    d.want_input = 1;
    i_cs_StatusReset(&c.status, c.conn);
    const int r = i_cs_Describe(c.conn, &c.status, &st, &d);
    fuzz_cmdseq::check_result(r, c.status);
    if (r != CS_REQ_OK && r != CS_REQ_WARNING) return;
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    a_sqlca_context ctx{};
    ctx.sqlca = &ca;
    const int16_t before = v.sqlda->count;
    db_names_into_sqlda(&ctx, d.set, v.sqlda, usertypes);
    v.check();
    const uint32_t described = d.set != nullptr ? d.set->count : 0;
    if (v.sqlda->count != static_cast<int16_t>(described > 32767 ? 32767 : described)) fuzz_cmdseq::fail();
    if (ca.code != 0 && ca.code != -157) fuzz_cmdseq::fail();
    (void)before;
}

void fetch(fuzz_cmdseq::Client& c, Variables& v) {
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    a_sqlca_context ctx{};
    ctx.sqlca = &ca;
    a_db_bound out;
    if (!db_bind_sqlda(&ctx, v.sqlda, &out.set, &out.values, 1, -1)) return;
    a_cmdseq_cursor cursor{};
    cursor.env = &c.env;
    cursor.handle = 7;
    cursor.state_flags = CS_CURSOR_OPEN;
    cursor.cache_lead = 1;
    cursor.result_columns = cursor.columns_in_use = static_cast<uint16_t>(out.set.count);
    if (!i_cs_AddCursor(c.conn, &cursor)) fuzz_cmdseq::fail();
    for (int pass = 0; pass < 2 && c.connected() && (cursor.state_flags & CS_CURSOR_OPEN); ++pass) {
        a_cmdseq_fetch_req f;
        f.cursor = &cursor;
        f.output = &out.set;
        f.offset = 1;
        f.rows = 1;
        f.flags = CS_FETCH_REQ_OUTPUT;
        i_cs_StatusReset(&c.status, nullptr);
        const int r = i_cs_Fetch(c.conn, &c.status, &f);
        fuzz_cmdseq::check_result(r, c.status);
        db_finish_values(v.sqlda, out.values, -1);
        v.check();
        for (int i = 0; i < v.sqlda->count; ++i) {
            const sqlda_var& var = v.sqlda->var[i];
            // A NULL leaves the variable's lengths as they were.
            if (var.indicator != nullptr && *var.indicator < 0) continue;
            const int16_t code = db_type_code(var.type);
            if (code == SQLDA_VARTEXT || code == SQLDA_VARBINARY) {
                uint16_t word = 0;
                if (var.length >= 2) memcpy(&word, var.data, 2);
                if (var.length >= 2 && word > var.length - 2) fuzz_cmdseq::fail();
            } else if (code == SQLDA_LONGVARTEXT) {
                int32_t words[2];
                memcpy(words, var.data, 8);
                if (words[1] > words[0] || words[1] < 0) fuzz_cmdseq::fail();
            }
        }
    }
    if (c.connected() && (cursor.state_flags & CS_CURSOR_OPEN)) i_cs_RemoveCursor(c.conn, &cursor);
    i_cs_ReleaseCursorResources(nullptr, &cursor);
}

}  // namespace

ZRV_FUZZ_ENTRY(esql_cursor_names)(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const bool fetching = (data[0] & 1) != 0;
    const int usertypes = (data[0] >> 1) & 1;
    const size_t room = static_cast<size_t>(data[1]) * 8;
    const int n = data[2] % 6 + 1;
    const size_t at = 3 + 3 * static_cast<size_t>(n);
    if (size < at) return 0;
    Variables v(data + 3, n);
    {
        fuzz_cmdseq::Client c;
        for (int i = 0; i < 4; ++i) c.conn_io->answers.push_back(fuzz_cmdseq::packets_of(data + at, size - at, room));
        c.make_connection();
        if (fetching) fetch(c, v);
        else names(c, v, usertypes);
        c.check_count();
    }
    return 0;
}

}  // namespace esql_cursor_names_fuzz

// Fuzz target for what a server's replies leave in an SQLDA: a description
// (db_describe_into_sqlda after a describe request) and received values
// (db_finish_values after an execute into receivers bound from an SQLDA),
// both from a scripted server (cmdseq_fuzz.h). Input: byte 0 bit 0 picks
// the execute over the describe, bit 1 the user-type names, bits 2-4 the
// SQLDA's capacity (0 to 7); byte 1 the packet size (times 8); for the
// execute, byte 2 the number of receivers (1 to 6) and 3 bytes each (an
// index into the receivable types, a length word); then the reply's items.
// - A description leaves a count, names NUL-terminated inside their 30
//   bytes with a name length of at most 30, and nothing written past the
//   SQLDA's capacity.
// - Received values stay inside their buffers (heap blocks of exactly the
//   variables' sizes), and the lengths finished into them say no more than
//   the buffers hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_statement.h"
#include "esql/esql.h"
#include "fuzz/cmdseq_fuzz.h"
#include "fuzz/fuzz_entry.h"

namespace esql_describe_fuzz {

namespace {

constexpr int16_t kReceivable[] = {SQLDA_TEXT,     SQLDA_FIXTEXT,  SQLDA_VARTEXT,       SQLDA_VARBINARY,
                                   SQLDA_DATE,     SQLDA_INT,      SQLDA_DOUBLE,        SQLDA_DECIMAL,
                                   SQLDA_LONGVARTEXT, SQLDA_LONGVARBINARY, SQLDA_TIMESTAMP_STRUCT, SQLDA_BIGINT,
                                   SQLDA_TINYINT, SQLDA_BIT};
constexpr int32_t kLongBufferMax = 200;

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The bytes a receiver of the type and length takes.
size_t buffer_size(int16_t code, int16_t length) {
    switch (code) {
        case SQLDA_TEXT:
        case SQLDA_DATE:
        case SQLDA_FIXTEXT:
        case SQLDA_VARTEXT:
        case SQLDA_VARBINARY: return length > 0 ? static_cast<size_t>(length) : 1;
        case SQLDA_LONGVARTEXT:
        case SQLDA_LONGVARBINARY: return 12 + static_cast<size_t>(length > 0 && length < kLongBufferMax ? length : 0);
        default: return static_cast<size_t>(db_storage_size(code, length));
    }
}

void check_description(const SQLDA* sqlda) {
    if (sqlda->count < 0) fuzz_cmdseq::fail();
    for (int i = 0; i < sqlda->capacity && i < sqlda->count; ++i) {
        const sqlda_var& v = sqlda->var[i];
        if (v.name_length < 0 || v.name_length > SQLDA_NAME_SIZE) fuzz_cmdseq::fail();
        if (memchr(v.name, 0, sizeof v.name) == nullptr) fuzz_cmdseq::fail();
    }
}

void describe(fuzz_cmdseq::Client& c, SQLDA* sqlda, int usertypes) {
    a_cmdseq_statement st;
    st.handle = 5;
    a_cmdseq_describe d;
    d.want_output = 1;
    d.want_input = 1;
    i_cs_StatusReset(&c.status, c.conn);
    const int r = i_cs_Describe(c.conn, &c.status, &st, &d);
    fuzz_cmdseq::check_result(r, c.status);
    if (r != CS_REQ_OK && r != CS_REQ_WARNING) return;
    db_describe_into_sqlda(d.set, sqlda, usertypes);
    check_description(sqlda);
}

void execute(fuzz_cmdseq::Client& c, SQLDA* sqlda, const uint8_t* shapes, int n) {
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    for (int i = 0; i < n && i < sqlda->capacity; ++i) {
        const int16_t code = kReceivable[shapes[3 * i] % (sizeof kReceivable / sizeof kReceivable[0])];
        const auto length = static_cast<int16_t>(u16(shapes + 3 * i + 1));
        const size_t size = buffer_size(code, length);
        std::unique_ptr<uint8_t[]> b(new uint8_t[size]);
        memset(b.get(), 0, size);
        if (code == SQLDA_LONGVARTEXT || code == SQLDA_LONGVARBINARY) {
            const auto held = static_cast<int32_t>(size - 12);
            memcpy(b.get(), &held, 4);
        }
        sqlda->var[i].type = static_cast<int16_t>(code | SQLDA_NULLABLE);
        sqlda->var[i].length = length;
        sqlda->var[i].data = b.get();
        buffers.push_back(std::move(b));
    }
    sqlda->count = static_cast<int16_t>(buffers.size());
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    a_sqlca_context ctx{};
    ctx.sqlca = &ca;
    a_db_bound out;
    if (!db_bind_sqlda(&ctx, sqlda, &out.set, &out.values, 1, -1)) return;
    a_cmdseq_statement st;
    st.handle = 5;
    a_cmdseq_execute x;
    x.output = &out.set;
    i_cs_StatusReset(&c.status, c.conn);
    const int r = i_cs_Execute(c.conn, &c.status, &st, &x);
    fuzz_cmdseq::check_result(r, c.status);
    db_finish_values(sqlda, out.values, -1);
    for (int i = 0; i < sqlda->count; ++i) {
        const sqlda_var& v = sqlda->var[i];
        const int16_t code = db_type_code(v.type);
        if (code == SQLDA_VARTEXT || code == SQLDA_VARBINARY) {
            uint16_t word = 0;
            memcpy(&word, v.data, 2);
            if (v.length >= 2 && word > v.length - 2) fuzz_cmdseq::fail();
        } else if (code == SQLDA_LONGVARTEXT || code == SQLDA_LONGVARBINARY) {
            int32_t words[2];
            memcpy(words, v.data, 8);
            if (words[1] > words[0] || words[1] < 0) fuzz_cmdseq::fail();
        }
        if (*v.indicator < -2) fuzz_cmdseq::fail();
    }
}

}  // namespace

ZRV_FUZZ_ENTRY(esql_describe)(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool executing = (data[0] & 1) != 0;
    const int usertypes = (data[0] >> 1) & 1;
    const unsigned capacity = (data[0] >> 2) & 7;
    const size_t room = static_cast<size_t>(data[1]) * 8;
    size_t at = 2;
    int receivers = 0;
    const uint8_t* shapes = nullptr;
    if (executing) {
        if (size < 3) return 0;
        receivers = data[2] % 6 + 1;
        shapes = data + 3;
        at = 3 + 3 * static_cast<size_t>(receivers);
        if (size < at) return 0;
    }
    SQLDA* sqlda = alloc_sqlda(capacity);
    if (sqlda == nullptr) return 0;
    {
        fuzz_cmdseq::Client c;
        c.conn_io->answers.push_back(fuzz_cmdseq::packets_of(data + at, size - at, room));
        c.make_connection();
        if (executing) execute(c, sqlda, shapes, receivers);
        else describe(c, sqlda, usertypes);
        c.check_count();
    }
    for (int i = 0; i < sqlda->capacity; ++i) sqlda->var[i].data = nullptr;
    free_sqlda(sqlda);
    return 0;
}

}  // namespace esql_describe_fuzz

// Fuzz target for result conversion: an application type and buffer length
// bound against a column of any SQL type (through the binding table, as a
// fetch binds it), then a delivered value of any bytes with any null
// indicator and actual length (beyond the entry's maximum too), any BCD
// precision and scale, converted into an application buffer of exactly the
// size the application type asks for, row-wise or column-wise, whole or in
// pieces. Nothing may be read or written outside the buffers.
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_script.h"
#include "odbc/odbc_bindset.h"
#include "odbc/odbc_convert.h"
#include "odbc/odbc_desc.h"

namespace odbc_convert_fuzz {

namespace {

const SQLSMALLINT kAppTypes[] = {SQL_C_CHAR,      SQL_C_BINARY,         SQL_C_GUID,     SQL_C_NUMERIC,
                                 SQL_C_TYPE_DATE, SQL_C_TYPE_TIME,      SQL_C_TYPE_TIMESTAMP,
                                 SQL_C_LONG,      SQL_C_ULONG,          SQL_C_SBIGINT,  SQL_C_UBIGINT,
                                 SQL_C_BIT,       SQL_C_DOUBLE,         SQL_C_DEFAULT,  SQL_C_SHORT};
const SQLSMALLINT kColumnTypes[] = {SQL_CHAR,    SQL_VARCHAR,   SQL_LONGVARCHAR, SQL_BINARY,    SQL_VARBINARY,
                                    SQL_LONGVARBINARY, SQL_GUID, SQL_DECIMAL,    SQL_NUMERIC,   SQL_TYPE_DATE,
                                    SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, SQL_INTEGER, -18,         -27,
                                    SQL_BIT,     SQL_DOUBLE,    SQL_BIGINT};

}  // namespace

ZRV_FUZZ_ENTRY(odbc_convert)(const uint8_t* data, size_t size) {
    fuzz_script::Script in(data, size);
    const SQLSMALLINT app_type = kAppTypes[in.upto(sizeof kAppTypes / sizeof kAppTypes[0] - 1)];
    const SQLSMALLINT column_type = kColumnTypes[in.upto(sizeof kColumnTypes / sizeof kColumnTypes[0] - 1)];
    const SQLLEN buffer = static_cast<SQLLEN>(in.upto(80));
    const SQLULEN max_length = in.upto(40);
    const bool piece = (in.byte() & 1) != 0;

    odbc_bind_input bind{};
    bind.working = odbc_result_working_type(app_type, column_type);
    bind.sql_type = column_type;
    bind.buffer_length = buffer;
    bind.rowset_layout = true;
    bind.column_type = column_type;
    bind.impl_precision = static_cast<int16_t>(in.u16());
    bind.impl_scale = static_cast<int16_t>(in.u16());
    bind.app_precision = static_cast<int16_t>(in.u16());
    bind.app_scale = static_cast<int16_t>(in.u16());
    bind.max_length = max_length;
    const odbc_bind_choice choice = odbc_choose_binding(bind);
    if (choice.length < 1) abort();
    if (choice.length > 1000000) return 0;

    // The entry as the client fills it: the value's bytes within its length.
    std::vector<uint64_t> block((i_cs_BindEntrySize(1) + 7) / 8, 0);
    auto* entry = reinterpret_cast<a_cmdseq_bind_entry*>(block.data());
    entry->type = choice.value_type;
    entry->length = choice.length;
    entry->precision = static_cast<int16_t>(in.byte() & 1 ? choice.precision : static_cast<int16_t>(in.u16()));
    entry->scale = choice.scale;
    std::vector<uint8_t> value(choice.length);
    for (auto& b : value) b = in.byte();
    int32_t indicator = static_cast<int8_t>(in.byte());
    uint32_t actual = static_cast<uint32_t>(in.u16()) << (in.byte() & 15);
    entry->row(0)->data = value.data();
    entry->row(0)->indicator = &indicator;
    entry->row(0)->length = &actual;

    // The application's buffer: exactly what the type asks for.
    const SQLLEN element = choice.direct ? choice.length : odbc_app_element_size(app_type, buffer);
    std::vector<uint8_t> app_data(static_cast<size_t>(element > 0 ? element : 0));
    SQLLEN length = 0;
    odbc_desc_record r{};
    r.concise_type = app_type;
    r.bound_type = choice.working;
    r.flags = static_cast<uint8_t>(ODBC_REC_BOUND | (choice.direct ? ODBC_REC_DIRECT : 0) |
                                   (choice.terminate ? ODBC_REC_NUL_TERMINATE : 0));
    r.rowset_entry = entry;
    r.data = app_data.empty() ? nullptr : app_data.data();
    r.octet_length = buffer;
    r.indicator = r.octet_length_ptr = &length;
    if (choice.direct && r.data != nullptr) entry->row(0)->data = r.data;

    odbc_piece_state state{};
    odbc_convert_context ctx{};
    ctx.max_length = max_length;
    ctx.piece = piece ? &state : nullptr;
    for (int round = 0; round < (piece ? 4 : 1); ++round) {
        const int result = odbc_convert_value(ctx, &r, &r, nullptr, 0, 0, 0, nullptr);
        if (result < ODBC_CONVERT_OK || result > ODBC_CONVERT_NO_ENTRY) abort();
        if (r.octet_length < 0) abort();
        if (state.done) break;
    }
    return 0;
}

}  // namespace odbc_convert_fuzz

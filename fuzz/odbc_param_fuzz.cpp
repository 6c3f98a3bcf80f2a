// Fuzz target for parameter values: up to three parameters of any
// application type, SQL type and direction, any buffer length, octet length
// and indicator (the special values among them), and any application bytes,
// built into parameter sets for one or two rows (or, positioned, into the
// column set of an update) and staged on a statement without a server;
// values asked for at execution then take pieces of any length. A value too
// long for one request meets the missing connection on its way to a
// long-data variable. Nothing may be read or written outside the buffers,
// every result must be one the callers know, and nothing may leak.
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_script.h"
#include "odbc/odbc_bindset.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_live.h"
#include "odbc/odbc_long_var.h"
#include "odbc/odbc_param_convert.h"

namespace odbc_param_fuzz {

namespace {

const SQLSMALLINT kAppTypes[] = {SQL_C_CHAR,      SQL_C_BINARY,   SQL_C_GUID,          SQL_C_NUMERIC,
                                 SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP, SQL_C_LONG,
                                 SQL_C_SBIGINT,   SQL_C_BIT,      SQL_C_DOUBLE,        SQL_C_DEFAULT,
                                 SQL_C_SHORT,     SQL_C_DATE,     SQL_C_TIMESTAMP};
const SQLSMALLINT kSqlTypes[] = {SQL_CHAR,     SQL_VARCHAR,       SQL_LONGVARCHAR, SQL_BINARY,    SQL_VARBINARY,
                                 SQL_LONGVARBINARY, SQL_GUID,      SQL_DECIMAL,     SQL_NUMERIC,   SQL_TYPE_DATE,
                                 SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, SQL_DATE,       SQL_TIMESTAMP, SQL_INTEGER,
                                 SQL_BIT,      SQL_DOUBLE};
const SQLLEN kLengths[] = {SQL_NTS, SQL_NULL_DATA, SQL_DATA_AT_EXEC, SQL_LEN_DATA_AT_EXEC(0), SQL_LEN_DATA_AT_EXEC(9),
                           SQL_DEFAULT_PARAM, SQL_COLUMN_IGNORE, -7, 0, 1};
const SQLSMALLINT kDirections[] = {SQL_PARAM_INPUT, SQL_PARAM_INPUT_OUTPUT, SQL_PARAM_OUTPUT, 0};

template <typename T, size_t N>
T pick(fuzz_script::Script& in, const T (&list)[N]) {
    return list[in.upto(N - 1)];
}

// An octet length or indicator: a special value, or a length within the
// bytes given (a length past them would be the application's own overrun).
SQLLEN length_of(fuzz_script::Script& in, size_t given) {
    if (in.byte() & 1) return pick(in, kLengths);
    return static_cast<SQLLEN>(in.u16() % (given + 1));
}

bool known(int r) {
    return (r >= ODBC_PARAM_OK && r <= ODBC_PARAM_NO_ENTRY) || r == ODBC_PARAM_FAILED || r == ODBC_PARAM_BAD_DATETIME;
}

struct parameter {
    std::vector<char> bytes;     // the application's buffer (rows of `stride`)
    SQLLEN lengths[2] = {};
    SQLLEN indicators[2] = {};
};

}  // namespace

ZRV_FUZZ_ENTRY(odbc_param)(const uint8_t* data, size_t size) {
    fuzz_script::Script in(data, size);
    const bool positioned = (in.byte() & 1) != 0;
    const uint16_t rows = static_cast<uint16_t>(1 + in.upto(1));
    const int count = static_cast<int>(1 + in.upto(2));
    const SQLULEN max_length = in.upto(1) != 0 ? in.upto(300) : 0;
    const bool noscan = (in.byte() & 1) != 0;

    auto* env = static_cast<odbc_env*>(odbc_handle_new(nullptr, ODBC_HANDLE_ENV));
    auto* dbc = env != nullptr ? static_cast<odbc_dbc*>(odbc_handle_new(env, ODBC_HANDLE_DBC)) : nullptr;
    auto* stmt = dbc != nullptr ? static_cast<odbc_stmt*>(odbc_handle_new(dbc, ODBC_HANDLE_STMT)) : nullptr;
    if (stmt == nullptr) abort();
    odbc_desc* descs[4] = {};
    for (odbc_desc*& d : descs)
        if ((d = odbc_desc_alloc(dbc, ODBC_DESC_IMPLICIT)) == nullptr) abort();
    stmt->descriptors[ODBC_SLOT_APD] = descs[0];
    stmt->descriptors[ODBC_SLOT_ARD] = descs[1];
    stmt->descriptors[ODBC_SLOT_IPD] = descs[2];
    stmt->descriptors[ODBC_SLOT_IRD] = descs[3];
    stmt->max_length = max_length;
    (void)odbc_attr_set(stmt, SQL_ATTR_NOSCAN, noscan ? SQL_NOSCAN_ON : SQL_NOSCAN_OFF);
    odbc_desc* app = positioned ? descs[1] : descs[0];
    odbc_desc* impl = positioned ? descs[3] : descs[2];

    std::vector<parameter> params(static_cast<size_t>(count));
    SQLLEN stride = 0;
    for (int n = 1; n <= count; ++n) {
        parameter& p = params[static_cast<size_t>(n - 1)];
        odbc_desc_record* a = odbc_desc_get_record(app, n);
        odbc_desc_record* i = odbc_desc_get_record(impl, n);
        if (a == nullptr || i == nullptr) abort();
        const std::string value = in.text(600, true);
        // Room for every structure and a NUL behind the text, in each row.
        const size_t element = std::max<size_t>(value.size(), 24) + 1;
        p.bytes.assign(element * rows, '\0');
        for (uint16_t r = 0; r < rows; ++r) memcpy(p.bytes.data() + r * element, value.data(), value.size());
        a->concise_type = a->type = pick(in, kAppTypes);
        i->concise_type = i->type = pick(in, kSqlTypes);
        a->parameter_type = pick(in, kDirections);
        i->parameter_type = pick(in, kDirections);
        a->precision = static_cast<SQLSMALLINT>(in.u16());
        a->scale = static_cast<SQLSMALLINT>(static_cast<int8_t>(in.byte()));
        i->precision = static_cast<SQLSMALLINT>(in.u16());
        i->scale = static_cast<SQLSMALLINT>(static_cast<int8_t>(in.byte()));
        a->data = in.upto(7) == 0 ? nullptr : p.bytes.data();
        // Column-wise: each row one element of the buffer length.
        a->octet_length = static_cast<SQLLEN>(element);
        for (uint16_t r = 0; r < rows; ++r) {
            p.lengths[r] = length_of(in, value.size());
            p.indicators[r] = in.byte() & 1 ? SQL_NULL_DATA : 0;
        }
        const uint8_t pointers = in.byte();
        a->octet_length_ptr = pointers & 1 ? p.lengths : nullptr;
        a->indicator = pointers & 2 ? p.indicators : (pointers & 4 ? p.lengths : nullptr);
        a->flags = in.upto(9) == 0 ? 0 : ODBC_REC_BOUND;
        i->flags = ODBC_REC_RESULT_COLUMN;
        stride = std::max<SQLLEN>(stride, static_cast<SQLLEN>(element));
    }
    // Column-wise arrays need one element size for every record's rows.
    for (int n = 1; n <= count; ++n) odbc_desc_record_at(app, n)->octet_length = stride;
    for (parameter& p : params) p.bytes.resize(static_cast<size_t>(stride) * rows, '\0');
    for (int n = 1; n <= count; ++n)
        if (odbc_desc_record_at(app, n)->data != nullptr) odbc_desc_record_at(app, n)->data = params[n - 1].bytes.data();

    const int built = positioned ? odbc_build_rowset_bind_set(stmt, rows, ODBC_LAYOUT_ROW_MAJOR)
                                 : odbc_build_param_bind_set(stmt, rows);
    if (built == 1) {
        for (uint16_t r = 0; r < rows; ++r) {
            odbc_dae_reset(stmt);
            for (int guard = 0; guard < 4; ++guard) {
                const int result = odbc_stage_values(stmt, positioned, r, r);
                if (!known(result)) abort();
                if (result != ODBC_PARAM_AT_EXEC) break;
                // The value comes in pieces.
                const int pieces = static_cast<int>(in.upto(4));
                for (int k = 0; k < pieces; ++k) {
                    const std::string piece = in.text(300, true);
                    // A fixed-size type is read whole whatever length comes
                    // with it (the application's contract): room for any.
                    std::vector<char> copy(piece.begin(), piece.end());
                    copy.resize(std::max<size_t>(copy.size() + 1, 64), '\0');
                    SQLLEN length = in.byte() & 1 ? pick(in, kLengths) : static_cast<SQLLEN>(piece.size());
                    if (length > static_cast<SQLLEN>(piece.size())) length = static_cast<SQLLEN>(piece.size());
                    const int put = odbc_put_data(stmt, in.byte() & 1 ? copy.data() : nullptr, length, r);
                    if (!known(put)) abort();
                    stmt->return_code = SQL_SUCCESS;
                }
                // A half byte left is refused and dropped; SQLParamData moves on.
                if (!known(odbc_put_data_end(stmt))) abort();
                if (odbc_dae_next(stmt) != ODBC_PARAM_OK) abort();
            }
        }
    }
    odbc_diag_clear(stmt);
    odbc_free_param_sets(stmt);
    odbc_free_column_set(stmt);
    odbc_long_vars_forget(stmt);
    for (odbc_desc* d : descs) odbc_desc_destroy(d);
    odbc_handle_free(stmt);
    odbc_handle_free(dbc);
    odbc_handle_free(env);
    if (odbc_live_count() != 0) abort();
    return 0;
}

}  // namespace odbc_param_fuzz

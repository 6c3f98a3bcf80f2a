// Descriptor fields: the getter SQLGetDescField and SQLColAttribute share,
// and SQLGetDescField, SQLSetDescField, SQLGetDescRec and SQLSetDescRec.
// Every field is read and written at the width ODBC's 64-bit headers give
// it.
#include <cstdint>
#include <cstring>

#include "odbc/odbc_desc.h"
#include "odbc/odbc_query.h"
#include "odbc/odbc_types.h"

namespace {

// Reads and writes descriptor fields for the exported calls and for SQLColAttribute. On the
// reading side read_field turns a field identifier into a field_value tagged with its kind, and
// the two getters then write it out in the form their caller expects; select_record first decides
// whether a record may be read at all. On the writing side the identifier, record number and role
// are checked before a record is created, so a refused call adds none. Successful writes advance
// the descriptor's change counter.
enum class kind { pointer, text, i16, i32, len, ulen };

// A field's value between reading and writing out. The kind says which member counts: number for
// the integer kinds, pointer or text for the others. The brace lists in read_field depend on this
// member order. An SQLULEN travels through the signed number and is cast back on output, which
// keeps its bits.
struct field_value {
    kind k = kind::i16;
    int64_t number = 0;
    SQLPOINTER pointer = nullptr;
    const char* text = nullptr;
};

// The connection's money (1) or small-money (2) pair matching the
// precision and scale of a NUMERIC or DECIMAL; 0 for none.
int money_pair(odbc_desc* desc, SQLSMALLINT type, SQLSMALLINT precision, SQLSMALLINT scale) {
    // Other types leave before the connection is asked for its money types, so they cost no
    // lookup.
    if (type != SQL_NUMERIC && type != SQL_DECIMAL) return 0;
    auto* dbc = static_cast<odbc_dbc*>(desc->parent);
    // Must come before the comparisons, which read the pairs from the connection. Money is
    // compared first and wins should both pairs be equal.
    odbc_query_money_types(dbc);
    if (precision == dbc->money_type[0] && scale == dbc->money_type[1]) return 1;
    if (precision == dbc->small_money_type[0] && scale == dbc->small_money_type[1]) return 2;
    return 0;
}

// The types whose literals are quoted.
bool character_type(SQLSMALLINT type) {
    switch (type) {
    case SQL_GUID:
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY:
    case SQL_LONGVARCHAR:
    case SQL_CHAR:
    case SQL_VARCHAR: return true;
    default: return false;
    }
}

// The basis of SQL_DESC_UNSIGNED, which is 1 for whatever is not listed: SQL_VARCHAR and
// SQL_TINYINT both report unsigned. The signed C codes are here because an application
// descriptor's records hold C types.
bool signed_type(SQLSMALLINT concise) {
    switch (concise) {
    case SQL_C_SBIGINT:
    case SQL_C_SLONG:
    case SQL_C_SSHORT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return true;
    default: return false;
    }
}

// false for an identifier the getter does not know.
bool read_field(odbc_desc* desc, const odbc_desc_record& r, SQLSMALLINT field, field_value* out) {
    field_value& v = *out;
    // A described date or time: its sizes by the one rule (odbc_types.h).
    odbc_datetime_sizes dt{};
    // The role is tested first, so a date in an application descriptor keeps the sizes the
    // application stored and goes through the general switch below.
    const bool datetime =
        (desc->role & (ODBC_DESC_IRD | ODBC_DESC_IPD)) != 0 && odbc_record_datetime(&r, &dt);
    // Overrides for the size and scale fields only; a date's remaining fields, its name or
    // nullability for instance, drop out of this switch into the general one.
    if (datetime) {
        switch (field) {
        // ODBC 2's length is the bytes of the default C form, its precision
        // the characters of the text.
        case SQL_COLUMN_LENGTH: v = {kind::len, dt.octet_length}; return true;
        case SQL_COLUMN_PRECISION: v = {kind::len, static_cast<int64_t>(dt.column_size)}; return true;
        case SQL_DESC_LENGTH: v = {kind::ulen, static_cast<int64_t>(dt.column_size)}; return true;
        case SQL_DESC_DISPLAY_SIZE: v = {kind::len, static_cast<int64_t>(dt.column_size)}; return true;
        case SQL_COLUMN_SCALE:
        case SQL_DESC_SCALE: v = {kind::i16, dt.digits}; return true;
        case SQL_DESC_OCTET_LENGTH: v = {kind::len, dt.octet_length}; return true;
        // The fraction's digits the kind takes (a described record's type is
        // the verbose SQL_DATETIME, which the rule below never meets).
        case SQL_DESC_MAXIMUM_SCALE:
            // A date has no fraction and reports 0; the other kinds report the server's limit,
            // whatever number of digits this column keeps.
            v = {kind::i16, dt.kind == odbc_datetime_kind::date ? 0 : ODBC_SERVER_FRACTION_DIGITS};
            return true;
        case SQL_DESC_MINIMUM_SCALE: v = {kind::i16, 0}; return true;
        default: break;
        }
    }
    // Header fields come from the descriptor, the rest from the record. With the getters' all-zero
    // record a missing record reads as 0, NULL or empty text, except where a value is computed or
    // constant.
    switch (field) {
    case SQL_COLUMN_COUNT:
    case SQL_DESC_COUNT: v = {kind::i16, desc->count}; return true;
    case SQL_DESC_ARRAY_SIZE: v = {kind::ulen, static_cast<int64_t>(desc->array_size)}; return true;
    case SQL_DESC_ARRAY_STATUS_PTR: v = {kind::pointer, 0, desc->array_status}; return true;
    case SQL_DESC_BIND_OFFSET_PTR: v = {kind::pointer, 0, desc->bind_offset}; return true;
    case SQL_DESC_ROWS_PROCESSED_PTR: v = {kind::pointer, 0, desc->rows_processed}; return true;
    case SQL_DESC_BIND_TYPE: v = {kind::i32, desc->bind_type}; return true;
    case SQL_DESC_ALLOC_TYPE: v = {kind::i16, desc->alloc_type}; return true;
    case SQL_COLUMN_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_NAME: v = {kind::text, 0, nullptr, r.name}; return true;
    case SQL_DESC_CONCISE_TYPE: v = {kind::i16, odbc_reported_sqltype(r.concise_type)}; return true;
    case SQL_DESC_TYPE: v = {kind::i16, odbc_reported_sqltype(r.type)}; return true;
    case SQL_COLUMN_LENGTH:
    case SQL_DESC_LENGTH: v = {kind::ulen, static_cast<int64_t>(r.length)}; return true;
    case SQL_COLUMN_PRECISION:
    case SQL_DESC_PRECISION: v = {kind::i16, r.precision}; return true;
    case SQL_COLUMN_SCALE:
    case SQL_DESC_SCALE: v = {kind::i16, r.scale}; return true;
    case SQL_DESC_DISPLAY_SIZE:
        v = {kind::len, odbc_display_size(r.concise_type, r.precision, r.length)};
        return true;
    case SQL_COLUMN_NULLABLE:
    case SQL_DESC_NULLABLE: v = {kind::i16, r.nullable != 0 ? 1 : 0}; return true;
    case SQL_DESC_UNSIGNED: v = {kind::i16, signed_type(r.concise_type) ? 0 : 1}; return true;
    case SQL_DESC_FIXED_PREC_SCALE:
        v = {kind::i16, money_pair(desc, r.type, r.precision, r.scale) != 0 ? 1 : 0};
        return true;
    case SQL_DESC_UPDATABLE: v = {kind::i16, r.updatable != 0 ? 1 : 0}; return true;
    case SQL_DESC_AUTO_UNIQUE_VALUE: v = {kind::i32, r.auto_unique}; return true;
    case SQL_DESC_CASE_SENSITIVE: {
        // Case sensitivity is a setting of the connection, not of the column, and counts for the
        // three character types only.
        const bool text = r.type == SQL_CHAR || r.type == SQL_VARCHAR || r.type == SQL_LONGVARCHAR;
        const auto* dbc = static_cast<const odbc_dbc*>(desc->parent);
        v = {kind::i32, text && (dbc->flags & ODBC_DBC_CASE_SENSITIVE) != 0 ? 1 : 0};
        return true;
    }
    case SQL_DESC_SEARCHABLE: v = {kind::i16, SQL_SEARCHABLE}; return true;
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_LOCAL_TYPE_NAME: {
        // A decimal column has no money type of its own here: it is named money or smallmoney when
        // its precision and scale equal the connection's pair, and by its ordinary type name
        // otherwise.
        const int pair = money_pair(desc, r.concise_type, r.precision, r.scale);
        v = {kind::text, 0, nullptr, pair == 1 ? "money" : pair == 2 ? "smallmoney" : odbc_type_name(r.concise_type)};
        return true;
    }
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME: v = {kind::text, 0, nullptr, r.table_name}; return true;
    case SQL_DESC_SCHEMA_NAME: v = {kind::text, 0, nullptr, r.schema_name}; return true;
    case SQL_DESC_CATALOG_NAME: v = {kind::text, 0, nullptr, ""}; return true;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: v = {kind::i32, r.interval_precision}; return true;
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
        v = {kind::text, 0, nullptr, character_type(r.type) ? "'" : ""};
        return true;
    case SQL_DESC_MAXIMUM_SCALE:
    case SQL_DESC_MINIMUM_SCALE: {
        int64_t scale = 0;
        if (r.type == SQL_NUMERIC || r.type == SQL_DECIMAL) {
            const int pair = money_pair(desc, r.type, r.precision, r.scale);
            const auto* dbc = static_cast<const odbc_dbc*>(desc->parent);
            scale = pair == 1 ? dbc->money_type[1] : pair == 2 ? dbc->small_money_type[1] : 0;
        } else if (r.type == SQL_TIMESTAMP) {
            // Reached when the record's type is SQL_TIMESTAMP itself and the date rule above did
            // not apply. The two fields share this case, so the identifier picks 6 for the maximum
            // or 0 for the minimum.
            scale = field == SQL_DESC_MAXIMUM_SCALE ? 6 : 0;
        }
        v = {kind::i16, scale};
        return true;
    }
    case SQL_DESC_NUM_PREC_RADIX: v = {kind::i32, r.radix}; return true;
    case SQL_DESC_PARAMETER_TYPE: v = {kind::i16, r.parameter_type}; return true;
    case SQL_DESC_ROWVER: v = {kind::i16, r.row_version}; return true;
    case SQL_DESC_OCTET_LENGTH_PTR: v = {kind::pointer, 0, r.octet_length_ptr}; return true;
    case SQL_DESC_INDICATOR_PTR: v = {kind::pointer, 0, r.indicator}; return true;
    case SQL_DESC_DATA_PTR: v = {kind::pointer, 0, r.data}; return true;
    case SQL_DESC_DATETIME_INTERVAL_CODE: v = {kind::i16, r.interval_code}; return true;
    case SQL_DESC_UNNAMED: v = {kind::i16, SQL_UNNAMED}; return true;
    case SQL_DESC_OCTET_LENGTH: v = {kind::len, r.octet_length}; return true;
    // Both conditions are needed for 1: a nullable column reports 0 even with its column flags
    // set.
    case 1903: v = {kind::i16, r.column_flags != 0 && r.nullable == 0 ? 1 : 0}; return true;
    default: return false;
    }
}

// The buffer length of a 32-bit text call as the 16-bit copy takes it.
SQLSMALLINT short_length(SQLINTEGER length) {
    // Clamped before the cast, which would otherwise wrap: 65546 would become 10. Negative lengths
    // all become -1, since -65526 would wrap to 10 too and pass for a real size.
    if (length > INT16_MAX) return INT16_MAX;
    if (length < 0) return -1;
    return static_cast<SQLSMALLINT>(length);
}

// Record selection of the readers: 0 go on with *record (NULL: present in
// the count but not there), else the call's result.
SQLRETURN select_record(odbc_desc* desc, SQLSMALLINT n, const odbc_desc_record** record) {
    // The order of the checks decides the result: a negative number is an error, one past the
    // count is SQL_NO_DATA, and record 0 is refused only for the parameter descriptor, which has
    // none.
    if (n < 0) return odbc_diag_post_state(desc, ODBC_07009);
    if (n > desc->count) return SQL_NO_DATA;
    if (n == 0 && (desc->role & ODBC_DESC_IPD) != 0) return odbc_diag_post_state(desc, ODBC_07009);
    if ((desc->role & ODBC_DESC_IRD) != 0) {
        const odbc_stmt* stmt = odbc_desc_statement(desc);
        // An implementation row descriptor means nothing until its statement has got past the
        // allocated state, and one that no statement uses is refused the same way.
        if (stmt == nullptr || stmt->state <= ODBC_STMT_ALLOCATED) return odbc_diag_post_state(desc, ODBC_HY007);
        if (stmt->result_state < 4) return SQL_NO_DATA;
    }
    *record = odbc_desc_record_at(desc, n);
    return SQL_SUCCESS;
}

// Asked before a record is looked up or created, so an unknown identifier cannot grow the
// descriptor. The list has to match the cases of set_record_field: a field accepted here but
// missing there would report success and store nothing.
bool settable_record_field(SQLSMALLINT field) {
    switch (field) {
    case SQL_DESC_TYPE:
    case SQL_DESC_CONCISE_TYPE:
    case SQL_DESC_DATETIME_INTERVAL_CODE:
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
    case SQL_DESC_LENGTH:
    case SQL_DESC_OCTET_LENGTH:
    case SQL_DESC_PRECISION:
    case SQL_DESC_SCALE:
    case SQL_DESC_NUM_PREC_RADIX:
    case SQL_DESC_PARAMETER_TYPE:
    case SQL_DESC_DATA_PTR:
    case SQL_DESC_INDICATOR_PTR:
    case SQL_DESC_OCTET_LENGTH_PTR:
    case SQL_DESC_UNNAMED: return true;
    default: return false;
    }
}

void set_record_field(odbc_desc_record* r, SQLSMALLINT field, SQLPOINTER value) {
    // Integers arrive in the pointer argument itself, not behind it. The casts below keep the low
    // bits, so a scale of -3 is stored as -3 whether the caller widened it as 0xFFFFFFFD or
    // sign-extended it to 64 bits.
    const auto n = reinterpret_cast<intptr_t>(value);
    switch (field) {
    case SQL_DESC_TYPE: r->type = static_cast<SQLSMALLINT>(n); break;
    case SQL_DESC_CONCISE_TYPE: r->concise_type = static_cast<SQLSMALLINT>(n); break;
    case SQL_DESC_DATETIME_INTERVAL_CODE: r->interval_code = static_cast<SQLSMALLINT>(n); break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: r->interval_precision = static_cast<SQLINTEGER>(n); break;
    case SQL_DESC_LENGTH: r->length = static_cast<SQLULEN>(n); break;
    case SQL_DESC_OCTET_LENGTH: r->octet_length = static_cast<SQLLEN>(n); break;
    case SQL_DESC_PRECISION: r->precision = static_cast<SQLSMALLINT>(n); break;
    case SQL_DESC_SCALE: r->scale = static_cast<SQLSMALLINT>(n); break;
    case SQL_DESC_NUM_PREC_RADIX: r->radix = static_cast<SQLINTEGER>(n); break;
    case SQL_DESC_PARAMETER_TYPE: r->parameter_type = static_cast<SQLSMALLINT>(n); break;
    case SQL_DESC_DATA_PTR: r->data = value; break;
    case SQL_DESC_INDICATOR_PTR: r->indicator = static_cast<SQLLEN*>(value); break;
    case SQL_DESC_OCTET_LENGTH_PTR: r->octet_length_ptr = static_cast<SQLLEN*>(value); break;
    default: break;  // SQL_DESC_UNNAMED: nothing to keep
    }
}

// Applies one header value. Each refused value returns before the counter at the end, so a failed
// call does not look like a new binding.
SQLRETURN set_header_field(odbc_desc* desc, SQLSMALLINT field, SQLPOINTER value) {
    const auto n = reinterpret_cast<intptr_t>(value);
    switch (field) {
    case SQL_DESC_BIND_TYPE: desc->bind_type = static_cast<SQLINTEGER>(n); break;
    case SQL_DESC_ARRAY_STATUS_PTR: desc->array_status = static_cast<SQLUSMALLINT*>(value); break;
    case SQL_DESC_BIND_OFFSET_PTR: desc->bind_offset = static_cast<SQLLEN*>(value); break;
    case SQL_DESC_ROWS_PROCESSED_PTR: desc->rows_processed = static_cast<SQLULEN*>(value); break;
    case SQL_DESC_ARRAY_SIZE: {
        const auto size = reinterpret_cast<uintptr_t>(value);
        // Read as unsigned, so a negative size turns into a huge one and fails the upper test: 1
        // and 65535 pass, 0 and -1 do not.
        if (size < 1 || size > 65535) return odbc_diag_post_state(desc, ODBC_HY024);
        desc->array_size = size;
        break;
    }
    case SQL_DESC_COUNT:
        // A negative count would have no record to shrink to.
        if (n < 0 || n > INT16_MAX) return odbc_diag_post_state(desc, ODBC_07009);
        // A lower count frees the records above it, a higher one creates the record at the new
        // count. On failure HY001 is already posted and only the return code is left to give.
        if (odbc_desc_set_count(desc, static_cast<int>(n)) != 0) return SQL_ERROR;
        break;
    default: return odbc_diag_post_state(desc, ODBC_HY091);  // SQL_DESC_ALLOC_TYPE is read-only
    }
    ++desc->change_counter;
    return desc->return_code;
}

}  // namespace

// These fields need no record, so SQLGetDescField ignores the record number for them and answers
// even when the statement has no result. SQL_COLUMN_COUNT is here for reading; SQLSetDescField
// excludes it and ends with HY091.
bool odbc_desc_is_header_field(SQLSMALLINT field) {
    switch (field) {
    case SQL_COLUMN_COUNT:
    case SQL_DESC_ARRAY_SIZE:
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_BIND_TYPE:
    case SQL_DESC_ROWS_PROCESSED_PTR:
    case SQL_DESC_COUNT:
    case SQL_DESC_ALLOC_TYPE: return true;
    default: return false;
    }
}

// Values come from desc and the record, while diagnostics and the return code belong to handle,
// which may be another object such as a statement.
SQLRETURN odbc_desc_get_field(odbc_desc* desc, odbc_handle* handle, const odbc_desc_record* record,
                              SQLSMALLINT field, SQLPOINTER value, SQLINTEGER buffer_length,
                              SQLINTEGER* string_length, odbc_field_width width) {
    // Stands in for a record inside the count that was never created, so read_field needs no NULL
    // test.
    static const odbc_desc_record kEmpty{};
    field_value v;
    if (!read_field(desc, record != nullptr ? *record : kEmpty, field, &v))
        return odbc_diag_post_state(handle, field > 999 ? ODBC_HY092 : ODBC_HY091);
    if (v.k == kind::text) {
        // Without a buffer only the length is asked for: nothing is cut.
        const size_t full = v.text != nullptr ? strlen(v.text) : 0;
        // The copy is given no length pointer because its length is 16 bits wide; the caller's
        // 32-bit length is written separately.
        if (value != nullptr)
            (void)odbc_copy_out_string(handle, static_cast<SQLCHAR*>(value), short_length(buffer_length), nullptr,
                                       v.text, SQL_NTS);
        // The full length, even when the copy was cut: a 40-character name read into a 10-byte
        // buffer still gives 40.
        if (string_length != nullptr) *string_length = static_cast<SQLINTEGER>(full);
        return handle->return_code;
    }
    // Tested only after the text case, where a NULL buffer is a valid way to ask for the length.
    if (value == nullptr) return odbc_diag_post_state(handle, ODBC_HY009);
    if (v.k == kind::pointer) {
        *static_cast<SQLPOINTER*>(value) = v.pointer;
        return handle->return_code;
    }
    if (width == odbc_field_width::wide) {
        *static_cast<SQLLEN*>(value) = static_cast<SQLLEN>(v.number);
        return handle->return_code;
    }
    // The width must match the field exactly: writing 8 bytes for an SQLSMALLINT field would
    // overwrite what follows the application's variable. Text and pointers have returned by now,
    // so the default is the SQLULEN kind.
    switch (v.k) {
    case kind::i16: *static_cast<SQLSMALLINT*>(value) = static_cast<SQLSMALLINT>(v.number); break;
    case kind::i32: *static_cast<SQLINTEGER*>(value) = static_cast<SQLINTEGER>(v.number); break;
    case kind::len: *static_cast<SQLLEN*>(value) = static_cast<SQLLEN>(v.number); break;
    default: *static_cast<SQLULEN*>(value) = static_cast<SQLULEN>(v.number); break;
    }
    return handle->return_code;
}

// Differs from odbc_desc_get_field in its outputs: a text uses the character buffer and its 16-bit
// length, and any other value goes to number alone. The output that does not apply is left
// untouched.
SQLRETURN odbc_desc_column_attribute(odbc_desc* desc, odbc_handle* handle, const odbc_desc_record* record,
                                     SQLSMALLINT field, SQLPOINTER text, SQLSMALLINT buffer_length,
                                     SQLSMALLINT* text_length, SQLLEN* number) {
    static const odbc_desc_record kEmpty{};
    field_value v;
    if (!read_field(desc, record != nullptr ? *record : kEmpty, field, &v))
        return odbc_diag_post_state(handle, field > 999 ? ODBC_HY092 : ODBC_HY091);
    if (v.k == kind::text) {
        if (text != nullptr)
            (void)odbc_copy_out_string(handle, static_cast<SQLCHAR*>(text), buffer_length, text_length, v.text,
                                       SQL_NTS);
        else if (text_length != nullptr)
            *text_length = odbc_length16(v.text != nullptr ? strlen(v.text) : 0);
        return handle->return_code;
    }
    // Checked after the text case, so a caller asking for a text may pass NULL here.
    if (number == nullptr) return odbc_diag_post_state(handle, ODBC_HY009);
    *number = v.k == kind::pointer ? reinterpret_cast<SQLLEN>(v.pointer) : static_cast<SQLLEN>(v.number);
    return handle->return_code;
}

// ---- Exports ----

SQLRETURN SQL_API SQLGetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier,
                                  SQLPOINTER Value, SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    const SQLRETURN r = odbc_desc_enter(DescriptorHandle);
    if (r != SQL_SUCCESS) return r;
    auto* desc = static_cast<odbc_desc*>(DescriptorHandle);
    const odbc_desc_record* record = nullptr;
    // Only record fields go through the selection, whose result (an error or SQL_NO_DATA) is the
    // call's result. A record that is selected but missing stays NULL and reads as empty.
    if (!odbc_desc_is_header_field(FieldIdentifier)) {
        const SQLRETURN selected = select_record(desc, RecNumber, &record);
        if (selected != SQL_SUCCESS) return selected;
    }
    return odbc_desc_get_field(desc, desc, record, FieldIdentifier, Value, BufferLength, StringLength,
                               odbc_field_width::native);
}

SQLRETURN SQL_API SQLSetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier,
                                  SQLPOINTER Value, SQLINTEGER BufferLength) {
    (void)BufferLength;  // no settable field is a text
    const SQLRETURN r = odbc_desc_enter(DescriptorHandle);
    if (r != SQL_SUCCESS) return r;
    auto* desc = static_cast<odbc_desc*>(DescriptorHandle);
    // The row descriptor of a statement is filled by the driver; the application may set just the
    // status array and the rows-processed pointer.
    if ((desc->role & ODBC_DESC_IRD) != 0 && FieldIdentifier != SQL_DESC_ARRAY_STATUS_PTR &&
        FieldIdentifier != SQL_DESC_ROWS_PROCESSED_PTR)
        return odbc_diag_post_state(desc, ODBC_HY016);
    // SQL_COLUMN_COUNT is left out and falls to the next test, which refuses it.
    if (odbc_desc_is_header_field(FieldIdentifier) && FieldIdentifier != SQL_COLUMN_COUNT)
        return set_header_field(desc, FieldIdentifier, Value);
    if (!settable_record_field(FieldIdentifier)) return odbc_diag_post_state(desc, ODBC_HY091);
    if (RecNumber < 0 || (RecNumber == 0 && (desc->role & ODBC_DESC_IPD) != 0))
        return odbc_diag_post_state(desc, ODBC_07009);
    odbc_desc_record* record;
    if (RecNumber == 0) {
        // The bookmark record is outside the array and the count, so it is created here on first
        // use.
        if (desc->bookmark == nullptr) desc->bookmark = odbc_desc_rec_new(desc);
        record = desc->bookmark;
    } else {
        // May raise the count: setting a field of record 7 when the count is 3 makes it 7 and
        // leaves records 4 to 6 empty.
        record = odbc_desc_get_record(desc, RecNumber);
    }
    // Covers both ways of getting a record; the failed allocation has already posted HY001.
    if (record == nullptr) return SQL_ERROR;
    set_record_field(record, FieldIdentifier, Value);
    ++desc->change_counter;
    return desc->return_code;
}

SQLRETURN SQL_API SQLGetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLCHAR* Name,
                                SQLSMALLINT BufferLength, SQLSMALLINT* StringLength, SQLSMALLINT* Type,
                                SQLSMALLINT* SubType, SQLLEN* Length, SQLSMALLINT* Precision, SQLSMALLINT* Scale,
                                SQLSMALLINT* Nullable) {
    const SQLRETURN r = odbc_desc_enter(DescriptorHandle);
    if (r != SQL_SUCCESS) return r;
    auto* desc = static_cast<odbc_desc*>(DescriptorHandle);
    const odbc_desc_record* record = nullptr;
    const SQLRETURN selected = select_record(desc, RecNumber, &record);
    if (selected != SQL_SUCCESS) return selected;
    // A record inside the count that was never created: the type is SQL_DEFAULT and the other
    // outputs keep what the application had in them.
    if (record == nullptr) {
        if (Type != nullptr) *Type = SQL_DEFAULT;
        return desc->return_code;
    }
    if (Name != nullptr) {
        // A negative result means the name could not be delivered; the call stops before the
        // remaining outputs are written.
        if (odbc_copy_out_string(desc, Name, BufferLength, StringLength, record->name, SQL_NTS) < 0)
            return desc->return_code;
    } else if (StringLength != nullptr) {
        *StringLength = odbc_length16(record->name != nullptr ? strlen(record->name) : 0);
    }
    if (Type != nullptr) *Type = odbc_reported_sqltype(record->type);
    // The subcode means something only for the verbose date and interval types. For others the
    // application's variable is not written.
    if (SubType != nullptr && (record->type == SQL_DATETIME || record->type == SQL_INTERVAL))
        *SubType = record->interval_code;
    // These are the stored members as they stand; the date rule of read_field is not applied, so
    // SQLGetDescField can give a different length or scale for a described date.
    if (Length != nullptr) *Length = record->octet_length;
    if (Precision != nullptr) *Precision = record->precision;
    if (Scale != nullptr) *Scale = record->scale;
    if (Nullable != nullptr) *Nullable = record->nullable;
    return desc->return_code;
}

// Sets the whole binding of a record in one call, or removes it when Data is NULL. The record
// number, the role and the type are checked before a record is created.
SQLRETURN SQL_API SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT Type,
                                SQLSMALLINT SubType, SQLLEN Length, SQLSMALLINT Precision, SQLSMALLINT Scale,
                                SQLPOINTER Data, SQLLEN* StringLength, SQLLEN* Indicator) {
    const SQLRETURN r = odbc_desc_enter(DescriptorHandle);
    if (r != SQL_SUCCESS) return r;
    auto* desc = static_cast<odbc_desc*>(DescriptorHandle);
    if (RecNumber < 0 || (RecNumber == 0 && (desc->role & ODBC_DESC_IPD) != 0))
        return odbc_diag_post_state(desc, ODBC_07009);
    if ((desc->role & ODBC_DESC_IRD) != 0) return odbc_diag_post_state(desc, ODBC_HY016);
    // Unbinding comes before the type check, so Type may be anything here.
    if (Data == nullptr) {
        if (RecNumber == 0) {
            odbc_desc_drop_bookmark(desc);
        } else {
            // The count falls to the highest record left: with records 1 and 3 present, unbinding
            // 3 gives a count of 1. A number above the count changes nothing.
            odbc_desc_unbind(desc, RecNumber);
        }
        // odbc_desc_unbind does not advance the counter itself, so without this step a statement
        // could go on using the removed binding.
        ++desc->change_counter;
        return desc->return_code;
    }
    // Refused before odbc_desc_get_record runs, which could otherwise raise the count for a call
    // that fails.
    if (!odbc_is_ctype(Type)) return odbc_diag_post_state(desc, ODBC_HY004);
    odbc_desc_record* record;
    if (RecNumber == 0) {
        if (desc->bookmark == nullptr) desc->bookmark = odbc_desc_rec_new(desc);
        record = desc->bookmark;
    } else {
        record = odbc_desc_get_record(desc, RecNumber);
    }
    if (record == nullptr) return SQL_ERROR;
    // All three type members are set together, so that no reader meets a type left from an earlier
    // binding of the same record.
    record->type = record->concise_type = record->bound_type = Type;
    record->interval_code = SubType;
    record->octet_length = Length;
    record->precision = Precision;
    record->scale = Scale;
    record->data = Data;
    // The length and the indicator are kept as separate pointers; an application may pass the same
    // address for both.
    record->octet_length_ptr = StringLength;
    record->indicator = Indicator;
    // Added to the flags already there, so rebinding an existing record keeps its other bits.
    record->flags |= ODBC_REC_BOUND;
    ++desc->change_counter;
    return desc->return_code;
}

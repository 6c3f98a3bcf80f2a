// Result columns as applications see them: SQLNumResultCols,
// SQLDescribeCol and SQLColAttribute(s) read the IRD (described at prepare,
// again after an open where that is asked for), SQLBindCol writes the ARD,
// whose change counter tells the fetch to build its column set again, and
// SQLRowCount reports what the last execute changed.
#include <cstring>

#include "odbc/odbc_desc.h"
#include "odbc/odbc_exec.h"
#include "odbc/odbc_stmt.h"
#include "odbc/odbc_types.h"

namespace {

odbc_desc* ird_of(odbc_stmt* stmt) { return stmt->descriptors[ODBC_SLOT_IRD]; }

// The IRD record of a column, 0 the bookmark record; NULL with 07009 posted
// for a column past the count, or the bookmark column without bookmarks.
const odbc_desc_record* column_record(odbc_stmt* stmt, SQLUSMALLINT column) {
    // With three columns, column 4 is refused here. Column 0 always passes this test, which is why
    // the bookmark needs the one that follows.
    odbc_desc* ird = ird_of(stmt);
    if (column > ird->count) {
        (void)odbc_diag_post_state(stmt, ODBC_07009);
        return nullptr;
    }
    // Both are needed for the bookmark column: the attribute switched on and a record 0 in the
    // descriptor.
    if (column == 0 &&
        (odbc_attr_value(stmt, SQL_ATTR_USE_BOOKMARKS) == SQL_UB_OFF || odbc_desc_record_at(ird, 0) == nullptr)) {
        (void)odbc_diag_post_state(stmt, ODBC_07009);
        return nullptr;
    }
    return odbc_desc_record_at(ird, column);
}

// The common body of SQLColAttribute and its ODBC 2 name. The order matters: a statement without
// text or without columns is refused first, then the description is brought up to date, and only
// then is a record looked up, so that the answer is not taken from an older description.
SQLRETURN column_attribute(SQLHSTMT handle, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                           SQLSMALLINT buffer_length, SQLSMALLINT* text_length, SQLLEN* number) {
    odbc_stmt_call call(handle);
    if (call.result() != SQL_SUCCESS) return call.result();
    odbc_stmt* stmt = call.stmt();
    if (stmt->state == ODBC_STMT_ALLOCATED) return odbc_diag_post_state(stmt, ODBC_HY010);
    if (ird_of(stmt)->count == 0) return odbc_diag_post_state(stmt, ODBC_07005);
    odbc_stmt_describe_if_needed(stmt);
    const auto f = static_cast<SQLSMALLINT>(field);
    const odbc_desc_record* record = nullptr;
    // The column count belongs to the whole descriptor, so for these two fields the column number
    // is not checked and the record stays null.
    if (f != SQL_COLUMN_COUNT && f != SQL_DESC_COUNT) {
        record = column_record(stmt, column);
        // column_record has already posted the reason, and the statement's return code carries it.
        if (record == nullptr) return stmt->return_code;
    }
    return odbc_desc_column_attribute(ird_of(stmt), stmt, record, f, text, buffer_length, text_length, number);
}

}  // namespace

// Says whether a record is a date, time or timestamp and, if so, fills in its sizes; on false,
// sizes is left untouched. The concise type is tried first. A record with only the verbose type
// goes by its subcode, and a subcode that is neither date nor time counts as a timestamp.
bool odbc_record_datetime(const odbc_desc_record* record, odbc_datetime_sizes* sizes) {
    odbc_datetime_kind kind = odbc_datetime_kind_of(record->concise_type);
    if (kind == odbc_datetime_kind::none && record->type == SQL_DATETIME) {
        // The verbose type alone: the subcode names the kind.
        kind = record->interval_code == SQL_CODE_DATE   ? odbc_datetime_kind::date
               : record->interval_code == SQL_CODE_TIME ? odbc_datetime_kind::time
                                                        : odbc_datetime_kind::timestamp;
    }
    if (kind == odbc_datetime_kind::none) return false;
    // ODBC 3 keeps the fraction's digits in the precision; ODBC 2's precision
    // is the characters of the text, and its scale holds the digits.
    const bool odbc2_code = record->concise_type == SQL_TIME || record->concise_type == SQL_TIMESTAMP;
    *sizes = odbc_datetime_sizes_of(kind, odbc2_code ? record->scale : record->precision);
    return true;
}

// The length answers for long types, the text width for dates and times, and the precision for the
// rest while it can be trusted to hold the size. In 16 bits 40000 becomes -25536, which the sign
// gives away, but 70000 becomes 4464 and looks valid; only the test of the length against 32767
// catches that one.
SQLULEN odbc_column_size(const odbc_desc_record* record) {
    if (record->type == SQL_LONGVARCHAR || record->type == SQL_LONGVARBINARY) return record->length;
    odbc_datetime_sizes sizes{};
    if (odbc_record_datetime(record, &sizes)) return sizes.column_size;
    // A size past 16 bits wrapped in the precision; the length holds it
    // whole.
    if (record->precision < 0 || record->length > static_cast<SQLULEN>(INT16_MAX)) return record->length;
    return static_cast<SQLULEN>(static_cast<SQLLEN>(record->precision));
}

// For dates and times these are the digits of the fraction, wherever the record keeps them; for
// other types, the scale.
SQLSMALLINT odbc_decimal_digits(const odbc_desc_record* record) {
    odbc_datetime_sizes sizes{};
    return odbc_record_datetime(record, &sizes) ? sizes.digits : record->scale;
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT* ColumnCount) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    odbc_stmt* stmt = call.stmt();
    if (stmt->state == ODBC_STMT_ALLOCATED) return odbc_diag_post_state(stmt, ODBC_HY010);
    if (ColumnCount == nullptr) return odbc_diag_post_state(stmt, ODBC_HY009);
    // A statement without a result set is no error here: it answers 0, where SQLDescribeCol posts
    // 07005. The count is read after the describe, since that may have changed it.
    if (ird_of(stmt)->count > 0) odbc_stmt_describe_if_needed(stmt);
    *ColumnCount = ird_of(stmt)->count;
    return stmt->return_code;
}

// Every output pointer may be null and is then skipped. Size and digits come from the same two
// functions whatever the ODBC version of the type code, so they agree with each other.
SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLCHAR* ColumnName,
                                 SQLSMALLINT BufferLength, SQLSMALLINT* NameLength, SQLSMALLINT* DataType,
                                 SQLULEN* ColumnSize, SQLSMALLINT* DecimalDigits, SQLSMALLINT* Nullable) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    odbc_stmt* stmt = call.stmt();
    if (stmt->state == ODBC_STMT_ALLOCATED) return odbc_diag_post_state(stmt, ODBC_HY010);
    if (ird_of(stmt)->count == 0) return odbc_diag_post_state(stmt, ODBC_07005);
    odbc_stmt_describe_if_needed(stmt);
    const odbc_desc_record* record = column_record(stmt, ColumnNumber);
    if (record == nullptr) return stmt->return_code;
    if (DataType != nullptr) *DataType = odbc_reported_sqltype(record->concise_type);
    if (ColumnSize != nullptr) *ColumnSize = odbc_column_size(record);
    if (DecimalDigits != nullptr) *DecimalDigits = odbc_decimal_digits(record);
    // Anything but 0 is reported as nullable, so a column whose nullability is unknown is treated
    // as one that may hold NULL.
    if (Nullable != nullptr) *Nullable = record->nullable != 0 ? SQL_NULLABLE : SQL_NO_NULLS;
    // Without a buffer only the length is asked for: nothing is cut.
    if (ColumnName != nullptr)
        (void)odbc_copy_out_string(stmt, ColumnName, BufferLength, NameLength, record->name, SQL_NTS);
    else if (NameLength != nullptr)
        *NameLength = odbc_length16(record->name != nullptr ? strlen(record->name) : 0);
    return stmt->return_code;
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLUSMALLINT FieldIdentifier,
                                  SQLPOINTER CharacterAttribute, SQLSMALLINT BufferLength, SQLSMALLINT* StringLength,
                                  SQLLEN* NumericAttribute) {
    return column_attribute(StatementHandle, ColumnNumber, FieldIdentifier, CharacterAttribute, BufferLength,
                            StringLength, NumericAttribute);
}

// The ODBC 2 name of the same entry point: one body under two names, so the
// two can never answer differently.
SQLRETURN SQL_API SQLColAttributes(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLUSMALLINT fDescType, SQLPOINTER rgbDesc,
                                   SQLSMALLINT cbDescMax, SQLSMALLINT* pcbDesc, SQLLEN* pfDesc)
    __attribute__((alias("SQLColAttribute")));

// Column 0 binds the bookmark, a null target removes a binding, and anything else binds a column.
// Only the addresses are stored here, so the application must keep its buffers alive for as long
// as the binding stands.
SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                             SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    odbc_stmt* stmt = call.stmt();
    odbc_desc* ard = stmt->descriptors[ODBC_SLOT_ARD];
    // The argument is unsigned, but the descriptor numbers its records with signed 16-bit values,
    // so 32768 and above cannot be addressed.
    if (ColumnNumber > INT16_MAX) return odbc_diag_post_state(stmt, ODBC_07009);
    // A null target means unbinding, where the length has no meaning and is not checked.
    if (TargetValue != nullptr && BufferLength < 0) return odbc_diag_post_state(stmt, ODBC_HY090);
    if (ColumnNumber == 0) {
        if (TargetValue == nullptr) {
            odbc_desc_drop_bookmark(ard);
            return stmt->return_code;
        }
        // The bookmark record is made at the first binding and used again for later ones.
        if (ard->bookmark == nullptr && (ard->bookmark = odbc_desc_rec_new(ard)) == nullptr) return SQL_ERROR;
        odbc_desc_record* b = ard->bookmark;
        b->type = b->concise_type = b->bound_type = TargetType;
        b->octet_length = BufferLength;
        b->precision = 0;
        b->scale = 0;
        b->data = TargetValue;
        // One address serves both purposes: it receives either the length or the mark for NULL.
        b->indicator = b->octet_length_ptr = StrLen_or_Ind;
        b->flags |= ODBC_REC_BOUND;
        ++ard->change_counter;
        return stmt->return_code;
    }
    // Tested before the C type, so an unbind succeeds whatever type the application passes with
    // it.
    if (TargetValue == nullptr) {
        odbc_desc_unbind(ard, ColumnNumber);
        ++ard->change_counter;
        return stmt->return_code;
    }
    // Two different refusals: HY003 for a code that is no C type at all, HY090 for a C type the
    // driver cannot convert to.
    if (!odbc_is_ctype(TargetType)) return odbc_diag_post_ctype(stmt, ODBC_HY003, TargetType);
    if (!odbc_is_convertible_ctype(TargetType)) return odbc_diag_post_ctype(stmt, ODBC_HY090, TargetType);
    odbc_desc_record* r = odbc_desc_get_record(ard, ColumnNumber);
    if (r == nullptr) return SQL_ERROR;
    // The same binding again leaves the column set as it is.
    if ((r->flags & ODBC_REC_BOUND) != 0 && r->concise_type == TargetType && r->octet_length == BufferLength &&
        r->data == TargetValue && r->indicator == StrLen_or_Ind)
        return stmt->return_code;
    r->type = r->concise_type = r->bound_type = TargetType;
    r->octet_length = BufferLength;
    // A numeric buffer starts with 30 digits and a scale of 0. An identical binding has returned
    // before this point, so a precision or scale set through the descriptor in the meantime
    // survives it.
    r->precision = TargetType == SQL_C_NUMERIC ? 30 : 0;
    r->scale = 0;
    r->data = TargetValue;
    r->indicator = r->octet_length_ptr = StrLen_or_Ind;
    r->flags |= ODBC_REC_BOUND;
    // Raised only once the record is complete, since a new value is what makes the fetch read the
    // bindings again.
    ++ard->change_counter;
    return stmt->return_code;
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT StatementHandle, SQLLEN* RowCount) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    odbc_stmt* stmt = call.stmt();
    // The comparison relies on the order of the states: those up to prepared have not been
    // executed and have no count to give. A new state must be placed with that in mind.
    if (stmt->state <= ODBC_STMT_PREPARED) return odbc_diag_post_state(stmt, ODBC_HY010);
    if (RowCount == nullptr) return odbc_diag_post_state(stmt, ODBC_HY009);
    *RowCount = stmt->row_count;
    return stmt->return_code;
}

// Parameters as applications bind and read them: SQLBindParameter and
// SQLSetParam write the APD's records (the change counter tells the next
// execute to build its parameter set again), SQLDescribeParam and
// SQLNumParams read the IPD the prepare described. The values themselves
// are read only at execution (odbc_execute.cpp, odbc_dae.h).
#include "odbc/odbc_desc.h"
#include "odbc/odbc_stmt.h"
#include "odbc/odbc_types.h"

namespace {

// Both exports fill this by position in a brace list, so the field order must match their argument
// lists. buffer_type and sql_type have the same type, and a swap would compile without a word.
struct parameter_binding {
    SQLUSMALLINT number;
    SQLSMALLINT parameter_type;
    SQLSMALLINT buffer_type;
    SQLSMALLINT sql_type;
    SQLULEN column_size;
    SQLSMALLINT digits;
    SQLPOINTER data;
    SQLLEN buffer_length;
    SQLLEN* indicator;
};

// Other codes, SQL_RETURN_VALUE for one, end as HY105 in bind_parameter.
bool valid_parameter_type(SQLSMALLINT type) {
    return type == SQL_PARAM_INPUT || type == SQL_PARAM_INPUT_OUTPUT || type == SQL_PARAM_OUTPUT;
}

SQLRETURN bind_parameter(odbc_stmt* stmt, parameter_binding b) {
    // The number arrives as unsigned 16 bits, so 1 to 32767 pass, while 0 and 40000 give 07009.
    if (b.number == 0 || b.number > INT16_MAX) return odbc_diag_post_state(stmt, ODBC_07009);
    if (!valid_parameter_type(b.parameter_type)) return odbc_diag_post_state(stmt, ODBC_HY105);
    if (b.buffer_type != SQL_C_DEFAULT && !odbc_is_ctype(b.buffer_type))
        return odbc_diag_post_ctype(stmt, ODBC_HY003, b.buffer_type);
    // A negative scale is an error only for the types listed here. For another type it carries no
    // meaning: SQL_INTEGER with -1 is stored with scale 0.
    if (b.digits < 0) {
        if (b.sql_type == SQL_NUMERIC || b.sql_type == SQL_DECIMAL || b.sql_type == SQL_TIMESTAMP)
            return odbc_diag_post_state(stmt, ODBC_HY104);
        b.digits = 0;
    }
    // -1 stands for the column size: a size of 20 with length -1 binds 20 bytes, while -2 is
    // refused below with HY090.
    if (b.buffer_length == -1) b.buffer_length = static_cast<SQLLEN>(b.column_size);
    // A length below the one special value would be read as a size.
    if (b.buffer_length < 0) return odbc_diag_post_state(stmt, ODBC_HY090);
    odbc_desc* apd = stmt->descriptors[ODBC_SLOT_APD];
    // The record is fetched only after every check, so a refused call leaves an earlier binding of
    // the same number as it was.
    odbc_desc_record* r = odbc_desc_get_record(apd, b.number);
    if (r == nullptr) return SQL_ERROR;
    r->type = r->concise_type = b.buffer_type;
    r->parameter_type = b.parameter_type;
    // The SQL type stays on the application's record. The IPD is not written here, so
    // SQLDescribeParam does not report what was bound.
    r->bound_type = b.sql_type;
    r->length = b.column_size;
    // The precision field has 16 bits: a column size of 100000 is kept whole in length but stored
    // here as 32767.
    r->precision = static_cast<SQLSMALLINT>(b.column_size > INT16_MAX ? INT16_MAX : b.column_size);
    r->scale = b.digits;
    r->data = b.data;
    r->octet_length = b.buffer_length;
    // One application word serves as both NULL indicator and length, so both pointers must be set
    // together.
    r->indicator = r->octet_length_ptr = b.indicator;
    r->flags |= ODBC_REC_BOUND;
    // Counted last, once the record is complete, and also when the same values are bound again.
    ++apd->change_counter;
    return stmt->return_code;
}

}  // namespace

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType, SQLSMALLINT fCType,
                                   SQLSMALLINT fSqlType, SQLULEN cbColDef, SQLSMALLINT ibScale, SQLPOINTER rgbValue,
                                   SQLLEN cbValueMax, SQLLEN* pcbValue) {
    odbc_stmt_call call(hstmt);
    if (call.result() != SQL_SUCCESS) return call.result();
    odbc_stmt* stmt = call.stmt();
    // Without a data pointer and a length word there is neither a value nor a NULL to send, so
    // only an output parameter may lack both. This runs before the type check: an unknown type
    // with two null pointers gives HY009, not HY105.
    if (rgbValue == nullptr && pcbValue == nullptr && fParamType != SQL_PARAM_OUTPUT)
        return odbc_diag_post_state(stmt, ODBC_HY009);
    return bind_parameter(stmt, {ipar, fParamType, fCType, fSqlType, cbColDef, ibScale, rgbValue, cbValueMax, pcbValue});
}

SQLRETURN SQL_API SQLSetParam(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber, SQLSMALLINT ValueType,
                              SQLSMALLINT ParameterType, SQLULEN LengthPrecision, SQLSMALLINT ParameterScale,
                              SQLPOINTER ParameterValue, SQLLEN* StrLen_or_Ind) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    odbc_stmt* stmt = call.stmt();
    if (ParameterValue == nullptr && StrLen_or_Ind == nullptr) return odbc_diag_post_state(stmt, ODBC_HY009);
    // This call has no direction and no buffer length: the parameter is bound as input and output,
    // and the precision also serves as the buffer length.
    return bind_parameter(stmt, {ParameterNumber, SQL_PARAM_INPUT_OUTPUT, ValueType, ParameterType, LengthPrecision,
                                 ParameterScale, ParameterValue, static_cast<SQLLEN>(LengthPrecision), StrLen_or_Ind});
}

SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT* pfSqlType, SQLULEN* pcbParamDef,
                                   SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable) {
    odbc_stmt_call call(hstmt);
    if (call.result() != SQL_SUCCESS) return call.result();
    odbc_stmt* stmt = call.stmt();
    if (stmt->state == ODBC_STMT_ALLOCATED) return odbc_diag_post_state(stmt, ODBC_HY010);
    const odbc_desc* ipd = stmt->descriptors[ODBC_SLOT_IPD];
    // With two parameters described, 1 and 2 are found, while 0 and 3 give 07009.
    const odbc_desc_record* r = ipar != 0 && ipar <= ipd->count ? odbc_desc_record_at(ipd, ipar) : nullptr;
    if (r == nullptr) return odbc_diag_post_state(stmt, ODBC_07009);
    if (pfSqlType != nullptr) *pfSqlType = odbc_reported_sqltype(r->concise_type);
    if (pcbParamDef != nullptr) *pcbParamDef = odbc_column_size(r);
    if (pibScale != nullptr) *pibScale = odbc_decimal_digits(r);
    // Nullability is not looked up; the answer is the same for each parameter.
    if (pfNullable != nullptr) *pfNullable = SQL_NULLABLE;
    return stmt->return_code;
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT* pcpar) {
    odbc_stmt_call call(hstmt);
    if (call.result() != SQL_SUCCESS) return call.result();
    odbc_stmt* stmt = call.stmt();
    if (stmt->state == ODBC_STMT_ALLOCATED) return odbc_diag_post_state(stmt, ODBC_HY010);
    // The count is the call's only output, so a null pointer is an error here, where
    // SQLDescribeParam just skips one.
    if (pcpar == nullptr) return odbc_diag_post_state(stmt, ODBC_HY009);
    *pcpar = stmt->descriptors[ODBC_SLOT_IPD]->count;
    return stmt->return_code;
}

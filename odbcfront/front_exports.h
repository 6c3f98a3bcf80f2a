// The exports the front forwards: their binding order and, for the trace,
// each parameter's type name and name as the trace writes them. The type
// names are the old 32-bit ODBC names the trace has always shown; beside
// each one sits the C type of unixODBC's 64-bit prototype, which is what
// decides how wide a value or a pointed-to value really is. The forwarders
// (front_forward.h) check at compile time that every row matches its
// prototype, so the two cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The C type behind a parameter.
enum class FrontArg : uint8_t {
    // These widths come from the 64-bit prototype and may differ from the displayed name: `irow`
    // of SQLExtendedFetch is shown as SQLINTEGER but is I64. Reading a value by its name would cut
    // off its upper half.
    I16, U16, I32, U32, I64, U64,          // integers
    Ptr,                                   // handles, SQLPOINTER, window handles
    Text,                                  // SQLCHAR *, LPCSTR
    // The width matters even more behind a pointer, because reading 64 bits from a 32-bit variable
    // would run past its end.
    PtrI16, PtrU16, PtrI32, PtrI64, PtrU64,  // pointers to integers
    PtrPtr,                                // pointers to handles or pointers
};

// How the type name has the value written.
enum class FrontValue : uint8_t { Decimal, Text, Handle, Pointer };
// What the type name has written behind a non-null pointer.
enum class FrontPointee : uint8_t { None, Handle, Text, Int, Int16 };
// What a text parameter holds, so the writer knows how far it may read.
enum class FrontTextRole : uint8_t {
    // Also the role of ConfigDSN's two LPCSTR parameters, which have no length parameter to refer
    // to.
    None,
    In,     // `size` is the length parameter (SQL_NTS: to the NUL)
    Out,    // `size` is the buffer size, `returned` the returned length (or -1)
    State,  // a five-character state and its NUL
};

// A text that may hold a password, which the trace never writes: a
// password whole, or a connection string whose password values it masks.
enum class FrontSecret : uint8_t { None, Password, Keywords };

// One parameter of one export. `type` and `name` are what is printed, `arg` is how the value is
// held in memory, and the remaining fields steer how it is written. Rows are normally made by the
// builders in front_detail, which fill the fields that follow from the type name.
struct FrontParam {
    const char* type;
    const char* name;
    FrontArg arg;
    FrontValue value;
    FrontPointee pointee;
    FrontTextRole role;
    // `size` and `returned` are positions in the same parameter array, counted from 0, with -1 for
    // none. Inserting or removing a parameter therefore means renumbering the texts of that row.
    // The longest row has 13 parameters, so int8_t is ample.
    int8_t size;
    int8_t returned;
    // The default lets the builders leave it out; only parameters wrapped in secret() differ.
    FrontSecret secret = FrontSecret::None;
};

// Ties an export's printed name to its parameters. The array's length is not part of the pointer
// type, so `count` has to travel with it; row() fills in both from the same array.
struct FrontExport {
    const char* name;
    const FrontParam* params;
    int count;
    bool boolean_result;  // TRUE or FALSE rather than an ODBC return code
};

namespace front_detail {

// Compares whole strings, so spelling and spacing count: "SQLCHAR *" matches neither "SQLCHAR" nor
// "SQLCHAR*". Being constexpr, it lets the table be classified during compilation.
constexpr bool one_of(std::string_view t, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (t == n) return true;
    return false;
}

// Chooses the notation from the printed name alone, not from the C width. Names on no list, such
// as SQLPOINTER, PTR and those ending in an asterisk, are written as pointers. An integer name
// newly used in a row needs an entry in the first list to be written as a decimal.
constexpr FrontValue value_of(std::string_view t) {
    if (one_of(t, {"SDWORD", "SQLINTEGER", "SQLLEN", "SQLRETURN", "SQLSMALLINT", "SQLUINTEGER", "SQLUSMALLINT",
                   "SWORD", "UWORD", "WORDPARAM"}))
        return FrontValue::Decimal;
    if (one_of(t, {"LPCSTR", "SQLCHAR"})) return FrontValue::Text;
    if (one_of(t, {"SQLHANDLE", "SQLHDBC", "SQLHDESC", "SQLHENV", "SQLHSTMT", "SQLHWND"})) return FrontValue::Handle;
    return FrontValue::Pointer;
}

// The counterpart of value_of for what lies behind the pointer. None means that only the address
// is described, as for SQLPOINTER, whose target depends on other arguments of the call.
constexpr FrontPointee pointee_of(std::string_view t) {
    if (one_of(t, {"SQLHANDLE *", "SQLHDBC *", "SQLHDESC *", "SQLHENV *", "SQLHSTMT *"})) return FrontPointee::Handle;
    if (t == "SQLCHAR *") return FrontPointee::Text;
    // Int does not say how wide the target is. "SQLINTEGER *" stands over PtrI32 in kError and
    // over PtrI64 in kGetDescRec, so the width has to be taken from `arg`.
    if (one_of(t, {"SDWORD *", "SQLINTEGER *", "SQLLEN *", "SQLUINTEGER *"})) return FrontPointee::Int;
    if (one_of(t, {"SQLSMALLINT *", "SQLUSMALLINT *", "SWORD *"})) return FrontPointee::Int16;
    return FrontPointee::None;
}

// The general builder: the caller states the C type, and the notation and pointee follow from the
// name. It gives no text role and no positions, so a text with a length parameter needs text_in or
// text_out instead.
constexpr FrontParam p(const char* type, const char* name, FrontArg arg) {
    return {type, name, arg, value_of(type), pointee_of(type), FrontTextRole::None, -1, -1};
}
// An input text whose length is parameter `length`.
constexpr FrontParam text_in(const char* name, int length) {
    // The name "SQLCHAR *" is fixed here, so the value and pointee are written out; they equal
    // what value_of and pointee_of would return for it.
    return {"SQLCHAR *", name, FrontArg::Text, FrontValue::Pointer, FrontPointee::Text,
            FrontTextRole::In, int8_t(length), -1};
}
// An output text buffer of parameter `size` bytes whose length comes back
// through parameter `returned`.
constexpr FrontParam text_out(const char* name, int size, int returned) {
    // Both positions are needed: the size bounds the buffer, and the returned length tells how
    // much text there was, which in ODBC can exceed the buffer when the text was truncated.
    return {"SQLCHAR *", name, FrontArg::Text, FrontValue::Pointer, FrontPointee::Text,
            FrontTextRole::Out, int8_t(size), int8_t(returned)};
}
// Works on its own copy of the parameter and returns it, so it can wrap the result of whichever
// builder made the row entry.
constexpr FrontParam secret(FrontParam p, FrontSecret kind) {
    p.secret = kind;
    return p;
}
// Needs no positions because an SQLSTATE has a fixed length and the call passes no size for it.
constexpr FrontParam state_out(const char* name) {
    return {"SQLCHAR *", name, FrontArg::Text, FrontValue::Pointer, FrontPointee::Text,
            FrontTextRole::State, -1, -1};
}

using A = FrontArg;

// Handles and the common integer shapes, to keep the rows readable.
constexpr FrontParam hstmt(const char* name = "hstmt") { return p("SQLHSTMT", name, A::Ptr); }
// The default name is the one most rows print; a row whose export used a longer name passes it, as
// kGetFunctions does with ConnectionHandle.
constexpr FrontParam hdbc(const char* name = "hdbc") { return p("SQLHDBC", name, A::Ptr); }
constexpr FrontParam small(const char* name) { return p("SQLSMALLINT", name, A::I16); }
constexpr FrontParam usmall(const char* name) { return p("SQLUSMALLINT", name, A::U16); }
constexpr FrontParam small_ptr(const char* name) { return p("SQLSMALLINT *", name, A::PtrI16); }

// Entries in this and the following arrays stand in the order of the C parameters, since positions
// and the compile-time check depend on it. `pCharAttr` is an untyped pointer here, while the
// numeric answer goes through a 64-bit SQLLEN.
inline constexpr FrontParam kColAttribute[] = {
    hstmt(), usmall("iCol"), usmall("iField"), p("SQLPOINTER", "pCharAttr", A::Ptr), small("cbCharAttrMax"),
    small_ptr("pcbCharAttr"), p("SQLLEN *", "pNumAttr", A::PtrI64)};
inline constexpr FrontParam kColAttributes[] = {
    hstmt(), usmall("icol"), usmall("fDescType"), p("SQLPOINTER", "rgbDesc", A::Ptr), small("cbDescMax"),
    small_ptr("pcbDesc"), p("SQLLEN *", "pfDesc", A::PtrI64)};
// Each text is followed by its length, so the texts at 1, 3 and 5 name positions 2, 4 and 6. The
// authentication string is a password as a whole, hence Password and not Keywords.
inline constexpr FrontParam kConnect[] = {
    hdbc(), text_in("szDSN", 2), small("cbDSN"), text_in("szUID", 4), small("cbUID"),
    secret(text_in("szAuthStr", 6), FrontSecret::Password), small("cbAuthStr")};
// Position 0 is the statement and 1 the column, which puts the name at 2, its buffer size at 3 and
// its returned length at 4. `pcbColDef` points to a 64-bit SQLULEN despite its printed type.
inline constexpr FrontParam kDescribeCol[] = {
    hstmt(), usmall("icol"), text_out("szColName", 3, 4), small("cbColNameMax"), small_ptr("pcbColName"),
    small_ptr("pfSqlType"), p("SQLUINTEGER *", "pcbColDef", A::PtrU64), small_ptr("pibScale"),
    small_ptr("pfNullable")};
// The message text is at 5, so its size and returned length are 6 and 7. The native error is a
// true 32-bit integer, unlike several other parameters printed as SQLINTEGER pointers.
inline constexpr FrontParam kError[] = {
    p("SQLHENV", "henv", A::Ptr), hdbc(), hstmt(), state_out("szSqlState"),
    p("SQLINTEGER *", "pfNativeError", A::PtrI32), text_out("szErrorMsg", 6, 7), small("cbErrorMsgMax"),
    small_ptr("pcbErrorMsg")};
inline constexpr FrontParam kExecDirect[] = {hstmt(), text_in("szSqlStr", 2), p("SQLINTEGER", "cbSqlStr", A::I32)};
// What `rgbValue` points to depends on the attribute: an integer or a string. The row therefore
// claims no pointee for it.
inline constexpr FrontParam kGetConnectAttr[] = {
    hdbc(), p("SQLINTEGER", "fAttribute", A::I32), p("SQLPOINTER", "rgbValue", A::Ptr),
    p("SQLINTEGER", "cbValueMax", A::I32), p("SQLINTEGER *", "pcbValue", A::PtrI32)};
inline constexpr FrontParam kGetCursorName[] = {
    hstmt(), text_out("szCursor", 2, 3), small("cbCursorMax"), small_ptr("pcbCursor")};
inline constexpr FrontParam kSetDescField[] = {
    p("SQLHDESC", "DescriptorHandle", A::Ptr), small("RecNumber"), small("FieldIdentifier"),
    p("SQLPOINTER", "Value", A::Ptr), p("SQLINTEGER", "BufferLength", A::I32)};
inline constexpr FrontParam kGetDescField[] = {
    p("SQLHDESC", "hdesc", A::Ptr), small("iRecord"), small("iField"), p("SQLPOINTER", "rgbValue", A::Ptr),
    p("SQLINTEGER", "cbValueMax", A::I32), p("SQLINTEGER *", "pcbValue", A::PtrI32)};
// `pLength` is an SQLLEN in the prototype, so it is PtrI64 although the name suggests 32 bits.
inline constexpr FrontParam kGetDescRec[] = {
    p("SQLHDESC", "hdesc", A::Ptr), small("iRecord"), text_out("szName", 3, 4), small("cbNameMax"),
    small_ptr("pcbName"), small_ptr("pfType"), small_ptr("pfSubType"), p("SQLINTEGER *", "pLength", A::PtrI64),
    small_ptr("pPrecision"), small_ptr("pScale"), small_ptr("pNullable")};
inline constexpr FrontParam kGetDiagField[] = {
    small("fHandleType"), p("SQLHANDLE", "handle", A::Ptr), small("iRecord"), small("iDiagField"),
    p("SQLPOINTER", "rgbDiagInfo", A::Ptr), small("cbDiagInfoMax"), small_ptr("pcbDiagInfo")};
// The same layout from position 3 on as kError, with handle type, handle and record number in
// place of the three handles.
inline constexpr FrontParam kGetDiagRec[] = {
    small("fHandleType"), p("SQLHANDLE", "handle", A::Ptr), small("iRecord"), state_out("szSqlState"),
    p("SQLINTEGER *", "pfNativeError", A::PtrI32), text_out("szErrorMsg", 6, 7), small("cbErrorMsgMax"),
    small_ptr("pcbErrorMsg")};
inline constexpr FrontParam kPrepare[] = {hstmt(), text_in("szSqlStr", 2), p("SQLINTEGER", "cbSqlStr", A::I32)};
inline constexpr FrontParam kSetConnectAttr[] = {
    hdbc(), p("SQLINTEGER", "fAttribute", A::I32), p("SQLPOINTER", "rgbValue", A::Ptr),
    p("SQLINTEGER", "cbValue", A::I32)};
inline constexpr FrontParam kSetCursorName[] = {hstmt(), text_in("szCursor", 2), small("cbCursor")};
// The usual catalogue shape: the statement, then pairs of text and 16-bit length, which gives the
// length positions 2, 4, 6 and 8.
inline constexpr FrontParam kColumns[] = {
    hstmt(), text_in("szCatalogName", 2), small("cbCatalogName"), text_in("szSchemaName", 4),
    small("cbSchemaName"), text_in("szTableName", 6), small("cbTableName"), text_in("szColumnName", 8),
    small("cbColumnName")};
inline constexpr FrontParam kGetConnectOption[] = {hdbc(), usmall("fOption"), p("SQLPOINTER", "pvParam", A::Ptr)};
inline constexpr FrontParam kGetInfo[] = {
    hdbc(), usmall("fInfoType"), p("SQLPOINTER", "rgbInfoValue", A::Ptr), small("cbInfoValueMax"),
    small_ptr("pcbInfoValue")};
inline constexpr FrontParam kGetTypeInfo[] = {hstmt(), p("SWORD", "fSqlType", A::I16)};
// In ODBC 2 the option's value is either a number or a pointer to a string, so all 64 bits have to
// be kept.
inline constexpr FrontParam kSetConnectOption[] = {hdbc(), usmall("fOption"), p("SQLUINTEGER", "vParam", A::U64)};
// The column type at position 1 shifts the pairs by one, so the lengths are at 3, 5 and 7 and not
// at 2, 4 and 6.
inline constexpr FrontParam kSpecialColumns[] = {
    hstmt(), usmall("fColType"), text_in("szCatalogName", 3), small("cbCatalogName"),
    text_in("szSchemaName", 5), small("cbSchemaName"), text_in("szTableName", 7), small("cbTableName"),
    usmall("fScope"), usmall("fNullable")};
inline constexpr FrontParam kStatistics[] = {
    hstmt(), text_in("szCatalogName", 2), small("cbCatalogName"), text_in("szSchemaName", 4),
    small("cbSchemaName"), text_in("szTableName", 6), small("cbTableName"), usmall("fUnique"),
    usmall("fAccuracy")};
inline constexpr FrontParam kTables[] = {
    hstmt(), text_in("szCatalogName", 2), small("cbCatalogName"), text_in("szSchemaName", 4),
    small("cbSchemaName"), text_in("szTableName", 6), small("cbTableName"), text_in("szTableType", 8),
    small("cbTableType")};
// Two output texts, each with its own size and returned length: 3 and 4 for the source's name, 6
// and 7 for its description.
inline constexpr FrontParam kDataSources[] = {
    p("SQLHENV", "henv", A::Ptr), usmall("fDirection"), text_out("szDSN", 3, 4), small("cbDSNMax"),
    small_ptr("pcbDSN"), text_out("szDescription", 6, 7), small("cbDescriptionMax"), small_ptr("pcbDescription")};
// Both strings are marked, because the completed output string can repeat the password given in
// the input. The window handle at 1 puts the input's length at 3.
inline constexpr FrontParam kDriverConnect[] = {
    hdbc(), p("SQLHWND", "hwnd", A::Ptr), secret(text_in("szConnStrIn", 3), FrontSecret::Keywords),
    small("cbConnStrIn"), secret(text_out("szConnStrOut", 5, 6), FrontSecret::Keywords), small("cbConnStrOutMax"),
    small_ptr("pcbConnStrOut"), usmall("fDriverCompletion")};
// Without a window handle the positions are one lower than in kDriverConnect: 2 for the input, 4
// and 5 for the output.
inline constexpr FrontParam kBrowseConnect[] = {
    hdbc(), secret(text_in("szConnStrIn", 2), FrontSecret::Keywords), small("cbConnStrIn"),
    secret(text_out("szConnStrOut", 4, 5), FrontSecret::Keywords), small("cbConnStrOutMax"),
    small_ptr("pcbConnStrOut")};
inline constexpr FrontParam kColumnPrivileges[] = {
    hstmt(), text_in("szCatalogName", 2), small("cbCatalogName"), text_in("szSchemaName", 4),
    small("cbSchemaName"), text_in("szTableName", 6), small("cbTableName"), text_in("szColumnName", 8),
    small("cbColumnName")};
inline constexpr FrontParam kGetStmtAttr[] = {
    hstmt(), p("SQLINTEGER", "fAttribute", A::I32), p("SQLPOINTER", "rgbValue", A::Ptr),
    p("SQLINTEGER", "cbValueMax", A::I32), p("SQLINTEGER *", "pcbValue", A::PtrI32)};
inline constexpr FrontParam kSetStmtAttr[] = {
    hstmt(), p("SQLINTEGER", "fAttribute", A::I32), p("SQLPOINTER", "rgbValue", A::Ptr),
    p("SQLINTEGER", "cbValueMax", A::I32)};
// Six pairs after the statement, the primary key's table first and the foreign key's second, so
// the length positions run from 2 to 12 in steps of two.
inline constexpr FrontParam kForeignKeys[] = {
    hstmt(), text_in("szPkCatalogName", 2), small("cbPkCatalogName"), text_in("szPkSchemaName", 4),
    small("cbPkSchemaName"), text_in("szPkTableName", 6), small("cbPkTableName"), text_in("szFkCatalogName", 8),
    small("cbFkCatalogName"), text_in("szFkSchemaName", 10), small("cbFkSchemaName"),
    text_in("szFkTableName", 12), small("cbFkTableName")};
// The 64-bit prototype has 32-bit lengths here where the names say 16.
inline constexpr FrontParam kNativeSql[] = {
    hdbc(), text_in("szSqlStrIn", 2), p("SQLSMALLINT", "cbSqlStrIn", A::I32), text_out("szSqlStr", 4, 5),
    p("SQLSMALLINT", "cbSqlStrMax", A::I32), p("SQLSMALLINT *", "pcbSqlStr", A::PtrI32)};
inline constexpr FrontParam kPrimaryKeys[] = {
    hstmt(), text_in("szCatalogName", 2), small("cbCatalogName"), text_in("szSchemaName", 4),
    small("cbSchemaName"), text_in("szTableName", 6), small("cbTableName")};
inline constexpr FrontParam kProcedureColumns[] = {
    hstmt(), text_in("szCatalogName", 2), small("cbCatalogName"), text_in("szSchemaName", 4),
    small("cbSchemaName"), text_in("szProcName", 6), small("cbProcName"), text_in("szColumnName", 8),
    small("cbColumnName")};
inline constexpr FrontParam kProcedures[] = {
    hstmt(), text_in("szCatalogName", 2), small("cbCatalogName"), text_in("szSchemaName", 4),
    small("cbSchemaName"), text_in("szProcName", 6), small("cbProcName")};
inline constexpr FrontParam kTablePrivileges[] = {
    hstmt(), text_in("szCatalogName", 2), small("cbCatalogName"), text_in("szSchemaName", 4),
    small("cbSchemaName"), text_in("szTableName", 6), small("cbTableName")};
// The new handle comes back through a pointer to a handle, so it is PtrPtr, with Handle as the
// pointee found from its name.
inline constexpr FrontParam kAllocHandle[] = {
    small("HandleType"), p("SQLHANDLE", "InputHandle", A::Ptr), p("SQLHANDLE *", "OutputHandlePtr", A::PtrPtr)};
inline constexpr FrontParam kFreeHandle[] = {small("HandleType"), p("SQLHANDLE", "Handle", A::Ptr)};
inline constexpr FrontParam kAllocEnv[] = {p("SQLHENV *", "phenv", A::PtrPtr)};
inline constexpr FrontParam kFreeEnv[] = {p("SQLHENV", "henv", A::Ptr)};
inline constexpr FrontParam kSetEnvAttr[] = {
    p("SQLHENV", "EnvironmentHandle", A::Ptr), p("SQLINTEGER", "Attribute", A::I32),
    p("SQLPOINTER", "ValuePtr", A::Ptr), p("SQLINTEGER", "StringLength", A::I32)};
inline constexpr FrontParam kGetEnvAttr[] = {
    p("SQLHENV", "EnvironmentHandle", A::Ptr), p("SQLINTEGER", "Attribute", A::I32),
    p("SQLPOINTER", "ValuePtr", A::Ptr), p("SQLINTEGER", "BufferLength", A::I32),
    p("SQLINTEGER *", "StringLengthPtr", A::PtrI32)};
inline constexpr FrontParam kAllocConnect[] = {p("SQLHENV", "henv", A::Ptr), p("SQLHDBC *", "phdbc", A::PtrPtr)};
inline constexpr FrontParam kDisconnect[] = {hdbc()};
inline constexpr FrontParam kFreeConnect[] = {hdbc()};
// `Length` is a 64-bit value, and the two last parameters point to 64-bit ones, all under 32-bit
// names. `StringLength` and `Indicator` are addresses the descriptor keeps for later, not results
// of this call.
inline constexpr FrontParam kSetDescRec[] = {
    p("SQLHDESC", "DescriptorHandle", A::Ptr), small("RecNumber"), small("Type"), small("SubType"),
    p("SQLINTEGER", "Length", A::I64), small("Precision"), small("Scale"), p("SQLPOINTER", "Data", A::Ptr),
    p("SQLINTEGER *", "StringLength", A::PtrI64), p("SQLINTEGER *", "Indicator", A::PtrI64)};
inline constexpr FrontParam kCopyDesc[] = {
    p("SQLHDESC", "SourceDescHandle", A::Ptr), p("SQLHDESC", "TargetDescHandle", A::Ptr)};
// Depending on `FunctionId`, `pSupported` addresses one flag or a whole array of them. The row
// describes only the 16-bit element, not how many there are.
inline constexpr FrontParam kGetFunctions[] = {
    hdbc("ConnectionHandle"), usmall("FunctionId"), p("SQLUSMALLINT *", "pSupported", A::PtrU16)};
inline constexpr FrontParam kSetStmtOption[] = {hstmt("stmt"), usmall("Option"), p("SQLUINTEGER", "Value", A::U64)};
inline constexpr FrontParam kParamOptions[] = {
    hstmt("stmt"), p("SQLUINTEGER", "crow", A::U64), p("SQLUINTEGER *", "pirow", A::PtrU64)};
// The two outer numbers are 16 bits wide, but `crowKeyset` between them is a signed 64-bit SQLLEN,
// which can hold the negative keyset constants of ODBC.
inline constexpr FrontParam kSetScrollOptions[] = {
    hstmt(), p("UWORD", "fConcurrency", A::U16), p("SDWORD", "crowKeyset", A::I64), p("UWORD", "crowRowset", A::U16)};
inline constexpr FrontParam kGetStmtOption[] = {hstmt(), usmall("Option"), p("SQLPOINTER", "Value", A::Ptr)};
// The format of `TargetValuePtr` is decided by `TargetType` at position 2, so the pointer is
// untyped. The buffer length and the length or indicator are both 64-bit.
inline constexpr FrontParam kGetData[] = {
    hstmt("StatementHandle"), p("UWORD", "ColumnNumber", A::U16), p("SWORD", "TargetType", A::I16),
    p("PTR", "TargetValuePtr", A::Ptr), p("SDWORD", "BufferLength", A::I64),
    p("SDWORD *", "StrLen_or_IndPtr", A::PtrI64)};
inline constexpr FrontParam kFetch[] = {hstmt()};
// `rgfRowStatus` is an array with one element for each row of the rowset; PtrU16 gives the width
// of an element only.
inline constexpr FrontParam kExtendedFetch[] = {
    hstmt(), usmall("fFetchType"), p("SQLINTEGER", "irow", A::I64), p("SQLUINTEGER *", "pcrow", A::PtrU64),
    p("SQLUSMALLINT *", "rgfRowStatus", A::PtrU16)};
inline constexpr FrontParam kFetchScroll[] = {
    hstmt(), small("FetchOrientation"), p("SQLINTEGER", "FetchOffset", A::I64)};
// `RowNumber` is printed with a 16-bit name, but the 64-bit prototype passes an SQLULEN, hence p()
// with U64 and not usmall().
inline constexpr FrontParam kSetPos[] = {
    hstmt("StatementHandle"), p("SQLUSMALLINT", "RowNumber", A::U64), usmall("Operation"), usmall("LockType")};
inline constexpr FrontParam kBulkOperations[] = {hstmt("StatementHandle"), small("Operation")};
inline constexpr FrontParam kAllocStmt[] = {hdbc(), p("SQLHSTMT *", "phstmt", A::PtrPtr)};
inline constexpr FrontParam kFreeStmt[] = {hstmt(), p("UWORD", "fOp", A::U16)};
// Shared by SQLExecute, SQLMoreResults, SQLCloseCursor and SQLCancel, whose only parameter is the
// statement. A change here shows in the trace of all four.
inline constexpr FrontParam kOneStatement[] = {hstmt()};
// `rgbValue` and `pcbValue` are deferred in ODBC: the application may fill them after this call
// and before execution, so their targets need not hold meaningful values yet.
inline constexpr FrontParam kBindParameter[] = {
    hstmt(), p("UWORD", "ipar", A::U16), p("SWORD", "fParamType", A::I16), p("SWORD", "fCType", A::I16),
    p("SWORD", "fSqlType", A::I16), p("UDWORD", "cbColDef", A::U64), p("SWORD", "ibScale", A::I16),
    p("PTR", "rgbValue", A::Ptr), p("SDWORD", "cbValueMax", A::I64), p("SDWORD *", "pcbValue", A::PtrI64)};
// The older form of kBindParameter, without the parameter's direction and without the buffer's
// size.
inline constexpr FrontParam kSetParam[] = {
    hstmt(), p("UWORD", "ipar", A::U16), p("SWORD", "fCType", A::I16), p("SWORD", "fSqlType", A::I16),
    p("UDWORD", "cbColDef", A::U64), p("SWORD", "ibScale", A::I16), p("PTR", "rgbValue", A::Ptr),
    p("SDWORD *", "pcbValue", A::PtrI64)};
// The pointer returned here is the value the application bound for the parameter. pointee_of has
// no entry for "SQLPOINTER *", so only the address is described.
inline constexpr FrontParam kParamData[] = {
    hstmt("StatementHandle"), p("SQLPOINTER *", "ValuePtrPtr", A::PtrPtr)};
// `StrLen_or_Ind` has to be signed, since it also carries negative marks such as SQL_NULL_DATA
// (-1) and SQL_NTS (-3).
inline constexpr FrontParam kPutData[] = {
    hstmt("StatementHandle"), p("SQLPOINTER", "DataPtr", A::Ptr), p("SQLINTEGER", "StrLen_or_Ind", A::I64)};
inline constexpr FrontParam kNumParams[] = {hstmt(), p("SWORD *", "pcpar", A::PtrI16)};
inline constexpr FrontParam kDescribeParam[] = {
    hstmt(), p("UWORD", "ipar", A::U16), p("SWORD *", "pfSqlType", A::PtrI16),
    p("UDWORD *", "pcbColDef", A::PtrU64), p("SWORD *", "pibScale", A::PtrI16), p("SWORD *", "pfNullable", A::PtrI16)};
inline constexpr FrontParam kNumResultCols[] = {hstmt(), p("SWORD *", "pccol", A::PtrI16)};
// The buffer and the length pointer are filled by later fetches, not by the binding itself. A null
// `TargetValuePtr` is a normal argument that unbinds the column.
inline constexpr FrontParam kBindCol[] = {
    hstmt("StatementHandle"), usmall("ColumnNumber"), small("TargetType"), p("SQLPOINTER", "TargetValuePtr", A::Ptr),
    p("SQLINTEGER", "BufferLength", A::I64), p("SQLINTEGER *", "StrLen_or_IndPtr", A::PtrI64)};
inline constexpr FrontParam kRowCount[] = {hstmt(), p("SDWORD *", "pcrow", A::PtrI64)};
inline constexpr FrontParam kEndTran[] = {
    small("HandleType"), p("SQLHANDLE", "Handle", A::Ptr), small("CompletionType")};
// Takes environment and connection together, where SQLEndTran names one handle and its type. The
// completion type is unsigned here and signed there, so the two rows use different builders.
inline constexpr FrontParam kTransact[] = {
    p("SQLHENV", "EnvironmentHandle", A::Ptr), hdbc("ConnectionHandle"), usmall("CompletionType")};
// The attributes are a list of keyword=value pairs that ends with an empty string, with no length
// parameter, so the row can give no position for it. It may hold a PWD entry, hence Keywords.
inline constexpr FrontParam kConfigDSN[] = {
    p("HWND", "hwndParent", A::Ptr), p("WORD", "fRequest", A::U16), p("LPCSTR", "lpszDriver", A::Text),
    secret(p("LPCSTR", "lpszAttributes", A::Text), FrontSecret::Keywords)};

// Taking the array by reference lets the compiler deduce N, so the count follows the array when
// parameters are added or removed. The stored pointer stays valid because the arrays have static
// storage.
template <size_t N>
constexpr FrontExport row(const char* name, const FrontParam (&params)[N], bool boolean_result = false) {
    return {name, params, int(N), boolean_result};
}

}  // namespace front_detail

// Binding order: the order of the driver's entry-point table and of the
// lookups that fill it.
enum class FrontEntry : int {
    // The values start at 0 and serve as indexes into kFrontExports: SQLConnect is 2 and must be
    // the third row there. A new entry has to go to the same place in both lists.
    SQLColAttribute, SQLColAttributes, SQLConnect, SQLDescribeCol, SQLError, SQLExecDirect, SQLGetConnectAttr,
    SQLGetCursorName, SQLSetDescField, SQLGetDescField, SQLGetDescRec, SQLGetDiagField, SQLGetDiagRec, SQLPrepare,
    SQLSetConnectAttr, SQLSetCursorName, SQLColumns, SQLGetConnectOption, SQLGetInfo, SQLGetTypeInfo,
    SQLSetConnectOption, SQLSpecialColumns, SQLStatistics, SQLTables, SQLDataSources, SQLDriverConnect,
    SQLBrowseConnect, SQLColumnPrivileges, SQLGetStmtAttr, SQLSetStmtAttr, SQLForeignKeys, SQLNativeSql,
    SQLPrimaryKeys, SQLProcedureColumns, SQLProcedures, SQLTablePrivileges, SQLAllocHandle, SQLFreeHandle,
    SQLAllocEnv, SQLFreeEnv, SQLSetEnvAttr, SQLGetEnvAttr, SQLAllocConnect, SQLDisconnect, SQLFreeConnect,
    SQLSetDescRec, SQLCopyDesc, SQLGetFunctions, SQLSetStmtOption, SQLParamOptions, SQLSetScrollOptions,
    SQLGetStmtOption, SQLGetData, SQLFetch, SQLExtendedFetch, SQLFetchScroll, SQLSetPos, SQLBulkOperations,
    SQLAllocStmt, SQLFreeStmt, SQLExecute, SQLMoreResults, SQLCloseCursor, SQLCancel, SQLBindParameter,
    SQLSetParam, SQLParamData, SQLPutData, SQLNumParams, SQLDescribeParam, SQLNumResultCols, SQLBindCol,
    SQLRowCount, SQLEndTran, SQLTransact, ConfigDSN,
    // Not an export. It must stay last, because its value is the number of entries before it, now
    // 76.
    Count
};

inline constexpr int kFrontEntryCount = int(FrontEntry::Count);

// The size comes from the enumeration, so a surplus row does not compile. A forgotten row does:
// the array's tail is then zero-filled, leaving a null name and no parameters. The size also says
// nothing about two rows exchanged. ConfigDSN alone passes true, since it returns TRUE or FALSE.
inline constexpr FrontExport kFrontExports[kFrontEntryCount] = {
    front_detail::row("SQLColAttribute", front_detail::kColAttribute),
    front_detail::row("SQLColAttributes", front_detail::kColAttributes),
    front_detail::row("SQLConnect", front_detail::kConnect),
    front_detail::row("SQLDescribeCol", front_detail::kDescribeCol),
    front_detail::row("SQLError", front_detail::kError),
    front_detail::row("SQLExecDirect", front_detail::kExecDirect),
    front_detail::row("SQLGetConnectAttr", front_detail::kGetConnectAttr),
    front_detail::row("SQLGetCursorName", front_detail::kGetCursorName),
    front_detail::row("SQLSetDescField", front_detail::kSetDescField),
    front_detail::row("SQLGetDescField", front_detail::kGetDescField),
    front_detail::row("SQLGetDescRec", front_detail::kGetDescRec),
    front_detail::row("SQLGetDiagField", front_detail::kGetDiagField),
    front_detail::row("SQLGetDiagRec", front_detail::kGetDiagRec),
    front_detail::row("SQLPrepare", front_detail::kPrepare),
    front_detail::row("SQLSetConnectAttr", front_detail::kSetConnectAttr),
    front_detail::row("SQLSetCursorName", front_detail::kSetCursorName),
    front_detail::row("SQLColumns", front_detail::kColumns),
    front_detail::row("SQLGetConnectOption", front_detail::kGetConnectOption),
    front_detail::row("SQLGetInfo", front_detail::kGetInfo),
    front_detail::row("SQLGetTypeInfo", front_detail::kGetTypeInfo),
    front_detail::row("SQLSetConnectOption", front_detail::kSetConnectOption),
    front_detail::row("SQLSpecialColumns", front_detail::kSpecialColumns),
    front_detail::row("SQLStatistics", front_detail::kStatistics),
    front_detail::row("SQLTables", front_detail::kTables),
    front_detail::row("SQLDataSources", front_detail::kDataSources),
    front_detail::row("SQLDriverConnect", front_detail::kDriverConnect),
    front_detail::row("SQLBrowseConnect", front_detail::kBrowseConnect),
    front_detail::row("SQLColumnPrivileges", front_detail::kColumnPrivileges),
    front_detail::row("SQLGetStmtAttr", front_detail::kGetStmtAttr),
    front_detail::row("SQLSetStmtAttr", front_detail::kSetStmtAttr),
    front_detail::row("SQLForeignKeys", front_detail::kForeignKeys),
    front_detail::row("SQLNativeSql", front_detail::kNativeSql),
    front_detail::row("SQLPrimaryKeys", front_detail::kPrimaryKeys),
    front_detail::row("SQLProcedureColumns", front_detail::kProcedureColumns),
    front_detail::row("SQLProcedures", front_detail::kProcedures),
    front_detail::row("SQLTablePrivileges", front_detail::kTablePrivileges),
    front_detail::row("SQLAllocHandle", front_detail::kAllocHandle),
    front_detail::row("SQLFreeHandle", front_detail::kFreeHandle),
    front_detail::row("SQLAllocEnv", front_detail::kAllocEnv),
    front_detail::row("SQLFreeEnv", front_detail::kFreeEnv),
    front_detail::row("SQLSetEnvAttr", front_detail::kSetEnvAttr),
    front_detail::row("SQLGetEnvAttr", front_detail::kGetEnvAttr),
    front_detail::row("SQLAllocConnect", front_detail::kAllocConnect),
    front_detail::row("SQLDisconnect", front_detail::kDisconnect),
    front_detail::row("SQLFreeConnect", front_detail::kFreeConnect),
    front_detail::row("SQLSetDescRec", front_detail::kSetDescRec),
    front_detail::row("SQLCopyDesc", front_detail::kCopyDesc),
    front_detail::row("SQLGetFunctions", front_detail::kGetFunctions),
    front_detail::row("SQLSetStmtOption", front_detail::kSetStmtOption),
    front_detail::row("SQLParamOptions", front_detail::kParamOptions),
    front_detail::row("SQLSetScrollOptions", front_detail::kSetScrollOptions),
    front_detail::row("SQLGetStmtOption", front_detail::kGetStmtOption),
    front_detail::row("SQLGetData", front_detail::kGetData),
    front_detail::row("SQLFetch", front_detail::kFetch),
    front_detail::row("SQLExtendedFetch", front_detail::kExtendedFetch),
    front_detail::row("SQLFetchScroll", front_detail::kFetchScroll),
    front_detail::row("SQLSetPos", front_detail::kSetPos),
    front_detail::row("SQLBulkOperations", front_detail::kBulkOperations),
    front_detail::row("SQLAllocStmt", front_detail::kAllocStmt),
    front_detail::row("SQLFreeStmt", front_detail::kFreeStmt),
    front_detail::row("SQLExecute", front_detail::kOneStatement),
    front_detail::row("SQLMoreResults", front_detail::kOneStatement),
    front_detail::row("SQLCloseCursor", front_detail::kOneStatement),
    front_detail::row("SQLCancel", front_detail::kOneStatement),
    front_detail::row("SQLBindParameter", front_detail::kBindParameter),
    front_detail::row("SQLSetParam", front_detail::kSetParam),
    front_detail::row("SQLParamData", front_detail::kParamData),
    front_detail::row("SQLPutData", front_detail::kPutData),
    front_detail::row("SQLNumParams", front_detail::kNumParams),
    front_detail::row("SQLDescribeParam", front_detail::kDescribeParam),
    front_detail::row("SQLNumResultCols", front_detail::kNumResultCols),
    front_detail::row("SQLBindCol", front_detail::kBindCol),
    front_detail::row("SQLRowCount", front_detail::kRowCount),
    front_detail::row("SQLEndTran", front_detail::kEndTran),
    front_detail::row("SQLTransact", front_detail::kTransact),
    front_detail::row("ConfigDSN", front_detail::kConfigDSN, true),
};

// Returns a reference into the static table, so nothing is copied and the result may be kept.
// FrontEntry::Count is not a valid argument, as it indexes one past the last row.
constexpr const FrontExport& front_export(FrontEntry e) { return kFrontExports[int(e)]; }

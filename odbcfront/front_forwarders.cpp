// The ODBC functions the front exports, each with unixODBC's 64-bit prototype
// from sql.h, sqlext.h and odbcinst.h, each one forwarder (front_forward.h).
// A driver without the entry point, or no driver at all, gets SQL_ERROR
// (ConfigDSN: FALSE): a call that did nothing never reports success.
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include "include/zrv_export.h"
#include "odbcfront/front_forward.h"

// Turns one line per function into an exported C function that hands its arguments to
// front_forward. The name fn is used twice, as the exported symbol and as the FrontEntry
// enumerator that picks the slot in front_entry_points and the row the prototype is checked
// against, so a new export needs an enumerator and a row of the same name. The parentheses around
// params keep its commas inside one macro argument; the names after it become the call's
// arguments. Their types are deduced from those names and form the function pointer type of the
// call, so the names must repeat the parameters completely and in order.
#define FRONT_SQL(fn, params, ...) \
    ZRV_EXPORT SQLRETURN SQL_API fn params { return front_forward<FrontEntry::fn, SQLRETURN, SQL_ERROR>(__VA_ARGS__); }

// Here the deduced types are void*, unsigned short, unsigned short, void*, short, short* and
// long*, so the row must hold seven parameters of the kinds Ptr, U16, U16, Ptr, I16, PtrI16 and
// PtrI64; another count or kind stops the build. The check compares kinds only: exchanging iCol
// and iField in the last list would still compile, and the driver would get them the wrong way
// round. When the slot is null the caller gets SQL_ERROR and nothing is written through pCharAttr,
// pcbCharAttr or pNumAttr. The same holds for the output pointers of the other forwarders.
FRONT_SQL(SQLColAttribute,
          (SQLHSTMT hstmt, SQLUSMALLINT iCol, SQLUSMALLINT iField, SQLPOINTER pCharAttr, SQLSMALLINT cbCharAttrMax,
           SQLSMALLINT* pcbCharAttr, SQLLEN* pNumAttr),
          hstmt, iCol, iField, pCharAttr, cbCharAttrMax, pcbCharAttr, pNumAttr)
FRONT_SQL(SQLColAttributes,
          (SQLHSTMT hstmt, SQLUSMALLINT icol, SQLUSMALLINT fDescType, SQLPOINTER rgbDesc, SQLSMALLINT cbDescMax,
           SQLSMALLINT* pcbDesc, SQLLEN* pfDesc),
          hstmt, icol, fDescType, rgbDesc, cbDescMax, pcbDesc, pfDesc)
FRONT_SQL(SQLConnect,
          (SQLHDBC hdbc, SQLCHAR* szDSN, SQLSMALLINT cbDSN, SQLCHAR* szUID, SQLSMALLINT cbUID, SQLCHAR* szAuthStr,
           SQLSMALLINT cbAuthStr),
          hdbc, szDSN, cbDSN, szUID, cbUID, szAuthStr, cbAuthStr)
FRONT_SQL(SQLDescribeCol,
          (SQLHSTMT hstmt, SQLUSMALLINT icol, SQLCHAR* szColName, SQLSMALLINT cbColNameMax, SQLSMALLINT* pcbColName,
           SQLSMALLINT* pfSqlType, SQLULEN* pcbColDef, SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable),
          hstmt, icol, szColName, cbColNameMax, pcbColName, pfSqlType, pcbColDef, pibScale, pfNullable)
FRONT_SQL(SQLError,
          (SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR* szSqlState, SQLINTEGER* pfNativeError,
           SQLCHAR* szErrorMsg, SQLSMALLINT cbErrorMsgMax, SQLSMALLINT* pcbErrorMsg),
          henv, hdbc, hstmt, szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax, pcbErrorMsg)
FRONT_SQL(SQLExecDirect, (SQLHSTMT hstmt, SQLCHAR* szSqlStr, SQLINTEGER cbSqlStr), hstmt, szSqlStr, cbSqlStr)
FRONT_SQL(SQLGetConnectAttr,
          (SQLHDBC hdbc, SQLINTEGER fAttribute, SQLPOINTER rgbValue, SQLINTEGER cbValueMax, SQLINTEGER* pcbValue),
          hdbc, fAttribute, rgbValue, cbValueMax, pcbValue)
FRONT_SQL(SQLGetCursorName,
          (SQLHSTMT hstmt, SQLCHAR* szCursor, SQLSMALLINT cbCursorMax, SQLSMALLINT* pcbCursor), hstmt, szCursor,
          cbCursorMax, pcbCursor)
FRONT_SQL(SQLSetDescField,
          (SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
           SQLINTEGER BufferLength),
          DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength)
FRONT_SQL(SQLGetDescField,
          (SQLHDESC hdesc, SQLSMALLINT iRecord, SQLSMALLINT iField, SQLPOINTER rgbValue, SQLINTEGER cbValueMax,
           SQLINTEGER* pcbValue),
          hdesc, iRecord, iField, rgbValue, cbValueMax, pcbValue)
FRONT_SQL(SQLGetDescRec,
          (SQLHDESC hdesc, SQLSMALLINT iRecord, SQLCHAR* szName, SQLSMALLINT cbNameMax, SQLSMALLINT* pcbName,
           SQLSMALLINT* pfType, SQLSMALLINT* pfSubType, SQLLEN* pLength, SQLSMALLINT* pPrecision,
           SQLSMALLINT* pScale, SQLSMALLINT* pNullable),
          hdesc, iRecord, szName, cbNameMax, pcbName, pfType, pfSubType, pLength, pPrecision, pScale, pNullable)
FRONT_SQL(SQLGetDiagField,
          (SQLSMALLINT fHandleType, SQLHANDLE handle, SQLSMALLINT iRecord, SQLSMALLINT iDiagField,
           SQLPOINTER rgbDiagInfo, SQLSMALLINT cbDiagInfoMax, SQLSMALLINT* pcbDiagInfo),
          fHandleType, handle, iRecord, iDiagField, rgbDiagInfo, cbDiagInfoMax, pcbDiagInfo)
FRONT_SQL(SQLGetDiagRec,
          (SQLSMALLINT fHandleType, SQLHANDLE handle, SQLSMALLINT iRecord, SQLCHAR* szSqlState,
           SQLINTEGER* pfNativeError, SQLCHAR* szErrorMsg, SQLSMALLINT cbErrorMsgMax, SQLSMALLINT* pcbErrorMsg),
          fHandleType, handle, iRecord, szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax, pcbErrorMsg)
FRONT_SQL(SQLPrepare, (SQLHSTMT hstmt, SQLCHAR* szSqlStr, SQLINTEGER cbSqlStr), hstmt, szSqlStr, cbSqlStr)
FRONT_SQL(SQLSetConnectAttr, (SQLHDBC hdbc, SQLINTEGER fAttribute, SQLPOINTER rgbValue, SQLINTEGER cbValue), hdbc,
          fAttribute, rgbValue, cbValue)
FRONT_SQL(SQLSetCursorName, (SQLHSTMT hstmt, SQLCHAR* szCursor, SQLSMALLINT cbCursor), hstmt, szCursor, cbCursor)
FRONT_SQL(SQLColumns,
          (SQLHSTMT hstmt, SQLCHAR* szCatalogName, SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
           SQLSMALLINT cbSchemaName, SQLCHAR* szTableName, SQLSMALLINT cbTableName, SQLCHAR* szColumnName,
           SQLSMALLINT cbColumnName),
          hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName, szColumnName,
          cbColumnName)
FRONT_SQL(SQLGetConnectOption, (SQLHDBC hdbc, SQLUSMALLINT fOption, SQLPOINTER pvParam), hdbc, fOption, pvParam)
FRONT_SQL(SQLGetInfo,
          (SQLHDBC hdbc, SQLUSMALLINT fInfoType, SQLPOINTER rgbInfoValue, SQLSMALLINT cbInfoValueMax,
           SQLSMALLINT* pcbInfoValue),
          hdbc, fInfoType, rgbInfoValue, cbInfoValueMax, pcbInfoValue)
FRONT_SQL(SQLGetTypeInfo, (SQLHSTMT hstmt, SQLSMALLINT fSqlType), hstmt, fSqlType)
FRONT_SQL(SQLSetConnectOption, (SQLHDBC hdbc, SQLUSMALLINT fOption, SQLULEN vParam), hdbc, fOption, vParam)
FRONT_SQL(SQLSpecialColumns,
          (SQLHSTMT hstmt, SQLUSMALLINT fColType, SQLCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
           SQLCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR* szTableName, SQLSMALLINT cbTableName,
           SQLUSMALLINT fScope, SQLUSMALLINT fNullable),
          hstmt, fColType, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName,
          fScope, fNullable)
FRONT_SQL(SQLStatistics,
          (SQLHSTMT hstmt, SQLCHAR* szCatalogName, SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
           SQLSMALLINT cbSchemaName, SQLCHAR* szTableName, SQLSMALLINT cbTableName, SQLUSMALLINT fUnique,
           SQLUSMALLINT fAccuracy),
          hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName, fUnique,
          fAccuracy)
FRONT_SQL(SQLTables,
          (SQLHSTMT hstmt, SQLCHAR* szCatalogName, SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
           SQLSMALLINT cbSchemaName, SQLCHAR* szTableName, SQLSMALLINT cbTableName, SQLCHAR* szTableType,
           SQLSMALLINT cbTableType),
          hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName, szTableType,
          cbTableType)
FRONT_SQL(SQLDataSources,
          (SQLHENV henv, SQLUSMALLINT fDirection, SQLCHAR* szDSN, SQLSMALLINT cbDSNMax, SQLSMALLINT* pcbDSN,
           SQLCHAR* szDescription, SQLSMALLINT cbDescriptionMax, SQLSMALLINT* pcbDescription),
          henv, fDirection, szDSN, cbDSNMax, pcbDSN, szDescription, cbDescriptionMax, pcbDescription)
FRONT_SQL(SQLDriverConnect,
          (SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn, SQLCHAR* szConnStrOut,
           SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut, SQLUSMALLINT fDriverCompletion),
          hdbc, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax, pcbConnStrOut, fDriverCompletion)
FRONT_SQL(SQLBrowseConnect,
          (SQLHDBC hdbc, SQLCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn, SQLCHAR* szConnStrOut,
           SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut),
          hdbc, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax, pcbConnStrOut)
FRONT_SQL(SQLColumnPrivileges,
          (SQLHSTMT hstmt, SQLCHAR* szCatalogName, SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
           SQLSMALLINT cbSchemaName, SQLCHAR* szTableName, SQLSMALLINT cbTableName, SQLCHAR* szColumnName,
           SQLSMALLINT cbColumnName),
          hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName, szColumnName,
          cbColumnName)
FRONT_SQL(SQLGetStmtAttr,
          (SQLHSTMT hstmt, SQLINTEGER fAttribute, SQLPOINTER rgbValue, SQLINTEGER cbValueMax, SQLINTEGER* pcbValue),
          hstmt, fAttribute, rgbValue, cbValueMax, pcbValue)
FRONT_SQL(SQLSetStmtAttr, (SQLHSTMT hstmt, SQLINTEGER fAttribute, SQLPOINTER rgbValue, SQLINTEGER cbValueMax),
          hstmt, fAttribute, rgbValue, cbValueMax)
FRONT_SQL(SQLForeignKeys,
          (SQLHSTMT hstmt, SQLCHAR* szPkCatalogName, SQLSMALLINT cbPkCatalogName, SQLCHAR* szPkSchemaName,
           SQLSMALLINT cbPkSchemaName, SQLCHAR* szPkTableName, SQLSMALLINT cbPkTableName, SQLCHAR* szFkCatalogName,
           SQLSMALLINT cbFkCatalogName, SQLCHAR* szFkSchemaName, SQLSMALLINT cbFkSchemaName, SQLCHAR* szFkTableName,
           SQLSMALLINT cbFkTableName),
          hstmt, szPkCatalogName, cbPkCatalogName, szPkSchemaName, cbPkSchemaName, szPkTableName, cbPkTableName,
          szFkCatalogName, cbFkCatalogName, szFkSchemaName, cbFkSchemaName, szFkTableName, cbFkTableName)
FRONT_SQL(SQLNativeSql,
          (SQLHDBC hdbc, SQLCHAR* szSqlStrIn, SQLINTEGER cbSqlStrIn, SQLCHAR* szSqlStr, SQLINTEGER cbSqlStrMax,
           SQLINTEGER* pcbSqlStr),
          hdbc, szSqlStrIn, cbSqlStrIn, szSqlStr, cbSqlStrMax, pcbSqlStr)
FRONT_SQL(SQLPrimaryKeys,
          (SQLHSTMT hstmt, SQLCHAR* szCatalogName, SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
           SQLSMALLINT cbSchemaName, SQLCHAR* szTableName, SQLSMALLINT cbTableName),
          hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName)
FRONT_SQL(SQLProcedureColumns,
          (SQLHSTMT hstmt, SQLCHAR* szCatalogName, SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
           SQLSMALLINT cbSchemaName, SQLCHAR* szProcName, SQLSMALLINT cbProcName, SQLCHAR* szColumnName,
           SQLSMALLINT cbColumnName),
          hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szProcName, cbProcName, szColumnName,
          cbColumnName)
FRONT_SQL(SQLProcedures,
          (SQLHSTMT hstmt, SQLCHAR* szCatalogName, SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
           SQLSMALLINT cbSchemaName, SQLCHAR* szProcName, SQLSMALLINT cbProcName),
          hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szProcName, cbProcName)
FRONT_SQL(SQLTablePrivileges,
          (SQLHSTMT hstmt, SQLCHAR* szCatalogName, SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
           SQLSMALLINT cbSchemaName, SQLCHAR* szTableName, SQLSMALLINT cbTableName),
          hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName)
FRONT_SQL(SQLAllocHandle, (SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE* OutputHandlePtr), HandleType,
          InputHandle, OutputHandlePtr)
FRONT_SQL(SQLFreeHandle, (SQLSMALLINT HandleType, SQLHANDLE Handle), HandleType, Handle)
FRONT_SQL(SQLAllocEnv, (SQLHENV * phenv), phenv)
FRONT_SQL(SQLFreeEnv, (SQLHENV henv), henv)
FRONT_SQL(SQLSetEnvAttr,
          (SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr, SQLINTEGER StringLength),
          EnvironmentHandle, Attribute, ValuePtr, StringLength)
FRONT_SQL(SQLGetEnvAttr,
          (SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr, SQLINTEGER BufferLength,
           SQLINTEGER* StringLengthPtr),
          EnvironmentHandle, Attribute, ValuePtr, BufferLength, StringLengthPtr)
FRONT_SQL(SQLAllocConnect, (SQLHENV henv, SQLHDBC* phdbc), henv, phdbc)
FRONT_SQL(SQLDisconnect, (SQLHDBC hdbc), hdbc)
FRONT_SQL(SQLFreeConnect, (SQLHDBC hdbc), hdbc)
FRONT_SQL(SQLSetDescRec,
          (SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT Type, SQLSMALLINT SubType, SQLLEN Length,
           SQLSMALLINT Precision, SQLSMALLINT Scale, SQLPOINTER Data, SQLLEN* StringLength, SQLLEN* Indicator),
          DescriptorHandle, RecNumber, Type, SubType, Length, Precision, Scale, Data, StringLength, Indicator)
FRONT_SQL(SQLCopyDesc, (SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle), SourceDescHandle, TargetDescHandle)
FRONT_SQL(SQLGetFunctions, (SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId, SQLUSMALLINT* pSupported),
          ConnectionHandle, FunctionId, pSupported)
FRONT_SQL(SQLSetStmtOption, (SQLHSTMT stmt, SQLUSMALLINT Option, SQLULEN Value), stmt, Option, Value)
FRONT_SQL(SQLParamOptions, (SQLHSTMT stmt, SQLULEN crow, SQLULEN* pirow), stmt, crow, pirow)
FRONT_SQL(SQLSetScrollOptions,
          (SQLHSTMT hstmt, SQLUSMALLINT fConcurrency, SQLLEN crowKeyset, SQLUSMALLINT crowRowset), hstmt,
          fConcurrency, crowKeyset, crowRowset)
FRONT_SQL(SQLGetStmtOption, (SQLHSTMT hstmt, SQLUSMALLINT Option, SQLPOINTER Value), hstmt, Option, Value)
FRONT_SQL(SQLGetData,
          (SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType, SQLPOINTER TargetValuePtr,
           SQLLEN BufferLength, SQLLEN* StrLen_or_IndPtr),
          StatementHandle, ColumnNumber, TargetType, TargetValuePtr, BufferLength, StrLen_or_IndPtr)
FRONT_SQL(SQLFetch, (SQLHSTMT hstmt), hstmt)
FRONT_SQL(SQLExtendedFetch,
          (SQLHSTMT hstmt, SQLUSMALLINT fFetchType, SQLLEN irow, SQLULEN* pcrow, SQLUSMALLINT* rgfRowStatus), hstmt,
          fFetchType, irow, pcrow, rgfRowStatus)
FRONT_SQL(SQLFetchScroll, (SQLHSTMT hstmt, SQLSMALLINT FetchOrientation, SQLLEN FetchOffset), hstmt,
          FetchOrientation, FetchOffset)
FRONT_SQL(SQLSetPos,
          (SQLHSTMT StatementHandle, SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation, SQLUSMALLINT LockType),
          StatementHandle, RowNumber, Operation, LockType)
FRONT_SQL(SQLBulkOperations, (SQLHSTMT StatementHandle, SQLSMALLINT Operation), StatementHandle, Operation)
FRONT_SQL(SQLAllocStmt, (SQLHDBC hdbc, SQLHSTMT* phstmt), hdbc, phstmt)
FRONT_SQL(SQLFreeStmt, (SQLHSTMT hstmt, SQLUSMALLINT fOp), hstmt, fOp)
FRONT_SQL(SQLExecute, (SQLHSTMT hstmt), hstmt)
FRONT_SQL(SQLMoreResults, (SQLHSTMT hstmt), hstmt)
FRONT_SQL(SQLCloseCursor, (SQLHSTMT hstmt), hstmt)
FRONT_SQL(SQLCancel, (SQLHSTMT hstmt), hstmt)
FRONT_SQL(SQLBindParameter,
          (SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType, SQLSMALLINT fCType, SQLSMALLINT fSqlType,
           SQLULEN cbColDef, SQLSMALLINT ibScale, SQLPOINTER rgbValue, SQLLEN cbValueMax, SQLLEN* pcbValue),
          hstmt, ipar, fParamType, fCType, fSqlType, cbColDef, ibScale, rgbValue, cbValueMax, pcbValue)
FRONT_SQL(SQLSetParam,
          (SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fCType, SQLSMALLINT fSqlType, SQLULEN cbColDef,
           SQLSMALLINT ibScale, SQLPOINTER rgbValue, SQLLEN* pcbValue),
          hstmt, ipar, fCType, fSqlType, cbColDef, ibScale, rgbValue, pcbValue)
FRONT_SQL(SQLParamData, (SQLHSTMT StatementHandle, SQLPOINTER* ValuePtrPtr), StatementHandle, ValuePtrPtr)
FRONT_SQL(SQLPutData, (SQLHSTMT StatementHandle, SQLPOINTER DataPtr, SQLLEN StrLen_or_Ind), StatementHandle,
          DataPtr, StrLen_or_Ind)
FRONT_SQL(SQLNumParams, (SQLHSTMT hstmt, SQLSMALLINT* pcpar), hstmt, pcpar)
FRONT_SQL(SQLDescribeParam,
          (SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT* pfSqlType, SQLULEN* pcbColDef, SQLSMALLINT* pibScale,
           SQLSMALLINT* pfNullable),
          hstmt, ipar, pfSqlType, pcbColDef, pibScale, pfNullable)
FRONT_SQL(SQLNumResultCols, (SQLHSTMT hstmt, SQLSMALLINT* pccol), hstmt, pccol)
FRONT_SQL(SQLBindCol,
          (SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType, SQLPOINTER TargetValuePtr,
           SQLLEN BufferLength, SQLLEN* StrLen_or_IndPtr),
          StatementHandle, ColumnNumber, TargetType, TargetValuePtr, BufferLength, StrLen_or_IndPtr)
FRONT_SQL(SQLRowCount, (SQLHSTMT hstmt, SQLLEN* pcrow), hstmt, pcrow)
FRONT_SQL(SQLEndTran, (SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType), HandleType, Handle,
          CompletionType)
FRONT_SQL(SQLTransact, (SQLHENV EnvironmentHandle, SQLHDBC ConnectionHandle, SQLUSMALLINT CompletionType),
          EnvironmentHandle, ConnectionHandle, CompletionType)

ZRV_EXPORT BOOL INSTAPI ConfigDSN(HWND hwndParent, WORD fRequest, LPCSTR lpszDriver, LPCSTR lpszAttributes) {
    // Written out because FRONT_SQL fixes the result to SQLRETURN and the failure value to
    // SQL_ERROR. This function answers with a BOOL, where SQL_ERROR, being -1, is nonzero and
    // would read as TRUE, so the failure value has to be BOOL(0). The two strings are const char*
    // where the SQL functions take unsigned char*; front_arg_of gives both the kind Text, so the
    // row describes them in the same way. The result goes to the trace as an int, and the row's
    // boolean_result decides that 0 is shown as FALSE and not as SQL_SUCCESS.
    return front_forward<FrontEntry::ConfigDSN, BOOL, BOOL(0)>(hwndParent, fRequest, lpszDriver, lpszAttributes);
}

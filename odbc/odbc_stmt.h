// Statements: allocation on a connected connection with the four implicit
// descriptors, SQLFreeStmt's options, cursor names and the close that
// returns a statement to its prepared or allocated state. The record is
// odbc_stmt (odbc_handle.h); its handle state is 6 to 9 (ODBC_STMT_*), its
// result-set state one of ODBC_RESULT_*.
#pragma once
#include <cstdint>

#include "odbc/odbc_handle.h"

// Result-set states (odbc_stmt::result_state).
enum : uint8_t {
    ODBC_RESULT_NONE_AFFECTED = 0,  // executed: no result and no row count
    ODBC_RESULT_NO_SET = 1,
    ODBC_RESULT_NOT_OPENED = 2,
    ODBC_RESULT_CLOSED = 3,
    ODBC_RESULT_OPEN = 4,  // a cursor is open
};

// Bits of odbc_stmt::stmt_flags.
constexpr uint8_t ODBC_STMT_PREPARED_BY_APP = 0x01;  // by SQLPrepare; kept across closes
constexpr uint8_t ODBC_STMT_NAMED = 0x02;            // the application set the cursor name
// Cleared when a cursor opens: SQLBulkOperations ran since the last fetch
// (SQLSetPos waits for a fetch); the column set no longer holds the rowset
// the last fetch placed (a positioned operation built it anew).
constexpr uint8_t ODBC_STMT_BULK_DONE = 0x08;
constexpr uint8_t ODBC_STMT_ROWSET_STALE = 0x80;

// Bit of odbc_stmt::result_flags: the server holds the statement, which must
// be dropped there.
constexpr uint8_t ODBC_STMT_ON_SERVER = 0x10;

// The bit of odbc_dbc::driver_options that LazierAutocommit sets (with the
// LazyAutocommit bit): a close under autocommit then commits nothing.
constexpr uint32_t ODBC_OPTION_LAZIER_AUTOCOMMIT = 0x10;
// Bits of odbc_dbc::driver_options that execution reads (the data source's
// keywords, odbc_keywords.cpp): LazyAutocommit leaves the commit after an
// execute to the close, SQLEndTran or the disconnect; AutoPreCommit commits
// before every execute; PrefetchOnOpen asks for the first rows with the
// open; DescribeCursor never, if required, always.
constexpr uint32_t ODBC_OPTION_LAZY_AUTOCOMMIT = 0x4;
constexpr uint32_t ODBC_OPTION_DESCRIBE_NEVER = 0x40;
constexpr uint32_t ODBC_OPTION_DESCRIBE_IF_REQUIRED = 0x80;
constexpr uint32_t ODBC_OPTION_DESCRIBE_ALWAYS = 0x100;
constexpr uint32_t ODBC_OPTION_AUTO_PRE_COMMIT = 0x400;
constexpr uint32_t ODBC_OPTION_PREFETCH_ON_OPEN = 0x1000;

// The longest cursor name an application may set.
constexpr int ODBC_CURSOR_NAME_MAX = 32;

// SQLFreeStmt's core for SQL_CLOSE, SQL_UNBIND and SQL_RESET_PARAMS (HY092
// for another option; SQL_DROP is odbc_stmt_drop): the statement's return
// code.
SQLRETURN odbc_stmt_free(odbc_stmt* stmt, SQLUSMALLINT option);
// The parameter and column bind sets freed; the statement code builds them
// again from the descriptors.
void odbc_stmt_discard_parameters(odbc_stmt* stmt);
void odbc_stmt_discard_columns(odbc_stmt* stmt);
SQLRETURN odbc_stmt_set_cursor_name(odbc_stmt* stmt, const SQLCHAR* name, SQLSMALLINT length);
SQLRETURN odbc_stmt_get_cursor_name(odbc_stmt* stmt, SQLCHAR* buffer, SQLSMALLINT buffer_length,
                                    SQLSMALLINT* out_length);

// Positioned and bulk operations: SQLSetPos acts on rows of the current
// rowset (position, refresh, update, delete, add); SQLBulkOperations adds
// rows and updates, deletes or fetches rows by bookmark. Each moves the
// client's cursor to its target row (relative to where the fetch engine left
// it, odbc_fetch.h, or by bookmark), sends the row's values from the
// application's bound buffers through the column bind set in its row-major
// layout (odbc_bindset.h; staged by odbc_param_convert.h), runs the client's
// positioned update, delete or insert, and reports each row in the row
// status array. Values bound for data at execution stop the operation with
// SQL_NEED_DATA; SQLParamData and SQLPutData (odbc_dae.h) finish the row and
// hand it back here, which goes on with the rows after it.
//
// odbc_setpos.cpp holds SQLSetPos and what both operations share (row
// statuses, the runs of a staged row, the autocommit after each change),
// odbc_bulk.cpp SQLBulkOperations.
#pragma once
#include <cstdint>

#include "odbc/odbc_handle.h"

// Operations (odbc_stmt::pos_operation): SQLSetPos's own codes, and the
// bulk add's.
enum : uint8_t {
    ODBC_POS_POSITION = SQL_POSITION,
    ODBC_POS_REFRESH = SQL_REFRESH,
    ODBC_POS_UPDATE = SQL_UPDATE,
    ODBC_POS_DELETE = SQL_DELETE,
    ODBC_POS_ADD = SQL_ADD,
    ODBC_POS_BULK_ADD = 103,
};

// Bits of odbc_stmt::pos_flags.
constexpr uint8_t ODBC_POS_ALL_ROWS = 0x01;     // row 0 or a bulk operation: a row's failure is the row's
constexpr uint8_t ODBC_POS_BULK = 0x02;         // SQLBulkOperations (its statuses go to the IRD's array)
constexpr uint8_t ODBC_POS_BULK_UPDATE = 0x04;  // an update by bookmark is running

// The cores of SQLSetPos and SQLBulkOperations after the entry check; the
// statement's return code.
SQLRETURN odbc_set_pos(odbc_stmt* stmt, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock_type);
SQLRETURN odbc_bulk_operations(odbc_stmt* stmt, SQLSMALLINT operation);

// ---- The data-at-execution dialogue ----

// The column-set row that the values of the operation's current row are
// staged into: the add batch's next slot, else 0.
uint16_t odbc_positioned_slot(const odbc_stmt* stmt);
// The current row's values are complete (`staged` SQL_SUCCESS) or their
// staging failed (the error posted): the row runs or fails, and the
// operation goes on with the rows after it. The statement's return code;
// SQL_NEED_DATA when a further value is awaited.
SQLRETURN odbc_positioned_continue(odbc_stmt* stmt, SQLRETURN staged);
// Runs the positioned update of the current row once its values are
// complete: status SQL_ROW_UPDATED, the row counted and the autocommit
// rule, or SQL_ROW_ERROR and the client's error.
SQLRETURN odbc_update_current_row(odbc_stmt* stmt);

// ---- What the two operations share (odbc_setpos.cpp) ----

// The row's status: into the IRD's array for the bulk operations other
// than an add under SQLExtendedFetch, else where the fetch writes them
// (odbc_set_row_status).
void odbc_pos_status(odbc_stmt* stmt, SQLULEN row, SQLUSMALLINT status);
// The column bind set in the row-major layout for `rows` rows; 1, or 0
// with the error posted.
int odbc_pos_row_major(odbc_stmt* stmt, SQLULEN rows);
// Stages row `row`'s values (from the data-at-execution index on) into
// column-set row `slot`: the statement's return code (SQL_NEED_DATA, with
// the dialogue opened, when a value comes at execution).
SQLRETURN odbc_pos_stage(odbc_stmt* stmt, SQLULEN row, uint16_t slot);
// Runs the staged update of the current row (`rows` 1) or the staged
// insert of the batch's `rows` rows; the statement's return code.
SQLRETURN odbc_run_positioned(odbc_stmt* stmt, uint32_t rows);
// The outcome of a move to a target row (a client code): SQL_SUCCESS to go
// on with the row; otherwise the row's status is written, the diagnostics
// posted, and SQL_ERROR returned (the row is done). `changing`: an update
// or delete follows, which a changed row stops under optimistic
// concurrency.
SQLRETURN odbc_pos_after_move(odbc_stmt* stmt, int32_t code, SQLULEN row, bool changing);
// A row's failure in all-rows mode leaves the call SQL_SUCCESS_WITH_INFO.
void odbc_pos_row_failed(odbc_stmt* stmt);
// The long-data variables of the columns go, and the auxiliary statement
// with them, once their row ran.
void odbc_pos_drop_variables(odbc_stmt* stmt);
// Whether the connection is still there (a lost link ends the rows).
bool odbc_pos_connected(const odbc_stmt* stmt);
// The refusal of an operation whose connection is gone: 08S01 (not
// connected) posted without a request, SQL_ERROR.
SQLRETURN odbc_pos_not_connected(odbc_stmt* stmt);

// ---- The bulk rows (odbc_bulk.cpp), where the dialogue goes on ----

// The rows to add from the ARD's current operation row on, after the
// current row's staging ended with `staged`; then the insert of them all.
SQLRETURN odbc_bulk_add_continue(odbc_stmt* stmt, SQLRETURN staged);
// The updates by bookmark from application row `first` on.
SQLRETURN odbc_bulk_update_rows(odbc_stmt* stmt, SQLULEN first);

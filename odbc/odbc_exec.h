// Statement preparation and execution: the operations that move a statement
// (odbc_stmt.h) through its states. A text is always prepared on the server
// first, after escape translation and the translation library, with its
// description; a statement executed directly without parameters is
// prepared, described and executed in one request. A prepared statement runs
// row by row over its parameter array, an INSERT array in one request per
// batch; a statement with result columns is run by opening a cursor on it.
// Autocommit is the driver's: after each execute it commits unless the data
// source defers commits (LazyAutocommit), and AutoPreCommit commits before.
//
// odbc_prepare.cpp holds preparation and direct execution, odbc_execute.cpp
// the parameter-array loop and the run of one request, odbc_result_open.cpp
// opening result sets, SQLMoreResults and the column set of a fetch. The
// data-at-execution dialogue that continues an execute is odbc_dae.h.
#pragma once
#include <cstdint>

#include "odbc/odbc_handle.h"

// ---- Cores ----
// Each returns the statement's return code.

// Prepares the text (SQL_NTS: up to its NUL) on the server; with
// execute_now the server also runs it in the same request.
SQLRETURN odbc_stmt_prepare(odbc_stmt* stmt, const SQLCHAR* text, SQLINTEGER length, bool execute_now);
// SQLExecDirect's core, also used by the catalog functions.
SQLRETURN odbc_stmt_exec_direct(odbc_stmt* stmt, const SQLCHAR* text, SQLINTEGER length);
// Runs a prepared statement over its parameter array.
SQLRETURN odbc_stmt_execute(odbc_stmt* stmt);
// Runs the statement once with the parameter set's first `rows` rows: an
// execute request (rows affected added to the row count, output parameters
// copied back, autocommit) or, for a statement with result columns, the
// open of its cursor.
SQLRETURN odbc_stmt_run_rows(odbc_stmt* stmt, uint32_t rows);
// The parameter array from the APD's current row on (odbc_stmt_execute's
// loop, which SQLParamData continues): each row converted and run, an
// INSERT array (ODBC_EXEC_ARRAY) in batches of the parameter set's rows.
// `values_ready`: the current row's values are complete already. With
// `fall_back`, a failed batch goes on row by row from the first row of the
// request that failed; without, the batch's remaining rows are marked
// SQL_PARAM_DIAG_UNAVAILABLE and the failure ends the array.
SQLRETURN odbc_stmt_run_array(odbc_stmt* stmt, bool values_ready, bool fall_back);
// Opens the result set of an executed statement with result columns.
SQLRETURN odbc_stmt_open_result(odbc_stmt* stmt);
// SQLMoreResults' core.
SQLRETURN odbc_stmt_more_results(odbc_stmt* stmt);

// ---- Pieces other parts use ----

// The commit after an execute: marks the connection's work uncommitted and,
// under autocommit without LazyAutocommit, commits; the mark goes only with
// a commit that succeeded. A failed commit is posted on the statement.
void odbc_stmt_autocommit(odbc_stmt* stmt);
// AutoPreCommit's commit before an execute; a failure is posted and the
// execute goes on.
void odbc_stmt_commit_before(odbc_stmt* stmt);
// The same rule after a positioned or bulk operation: `modified` marks
// work; without it only a close's commit applies (LazierAutocommit skips).
void odbc_stmt_end_work(odbc_stmt* stmt, bool modified);
// The column set ready for a fetch, an open with first rows or a bulk
// operation of `rows` rows: 1 ready, 0 with the error posted.
int odbc_stmt_prepare_columns(odbc_stmt* stmt, SQLULEN rows);
// Describes the open cursor again when the data source or the server's
// description asks for it and it has not been since the open.
void odbc_stmt_describe_if_needed(odbc_stmt* stmt);
// The fetch state as a cursor leaves it at its open: position fields and the
// fetch engine's statement flags cleared.
void odbc_stmt_fetch_reset(odbc_stmt* stmt);
// A parameter row's status for the return code of its run: a row that
// matched nothing (SQL_NO_DATA) ran without error.
SQLUSMALLINT odbc_param_status(SQLRETURN r);
// Whether row `row` of the parameter array runs: no operation array, or
// SQL_PARAM_PROCEED for it.
bool odbc_param_row_runs(const odbc_desc* apd, SQLULEN row);
// Posts a failed commit made around an execute: the record goes on the
// statement, the execute's own result stands (plain success becomes success
// with information, so the record is seen).
void odbc_stmt_post_commit_failure(odbc_stmt* stmt);

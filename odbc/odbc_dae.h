// Data at execution: a parameter bound with a data-at-execution length
// stops SQLExecute or SQLExecDirect with SQL_NEED_DATA; SQLParamData names
// the value it waits for and SQLPutData hands it over, in pieces where the
// type allows, until the row is complete and the rest of the parameter
// array goes on (odbc_stmt_run_array, odbc_exec.h). The values are staged
// and collected by the parameter conversion (odbc_param_convert.h); values
// longer than one request go to long-data variables (odbc_long_var.h).
//
// The dialogue is open while ODBC_EXEC_NEED_DATA is set: the last execute
// or SQLParamData answered SQL_NEED_DATA. Outside it both calls are a
// function sequence error, except once every row has run, when they do
// nothing.
#pragma once
#include <cstdint>

#include "odbc/odbc_handle.h"

// Converts the current parameter row from the data-at-execution index on
// into slot `slot` of the parameter set. The statement's return code:
// SQL_NEED_DATA (nothing posted) when a value comes at execution; 07002
// posted for an unbound parameter, HY090 for a bad buffer or length, HY105
// for a parameter type the implementation refuses, 22018 for bad
// hexadecimal or GUID text.
SQLRETURN odbc_param_convert_row(odbc_stmt* stmt, uint32_t slot);

// The cores of SQLParamData and SQLPutData after the entry check.
SQLRETURN odbc_param_data(odbc_stmt* stmt, SQLPOINTER* value);
SQLRETURN odbc_put_data_call(odbc_stmt* stmt, SQLPOINTER data, SQLLEN length);

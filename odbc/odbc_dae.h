// Data at execution and the long-data variables. A parameter bound with a
// data-at-execution length stops SQLExecute or SQLExecDirect with
// SQL_NEED_DATA; SQLParamData names the value it waits for and SQLPutData
// hands it over, in pieces where the type allows, until the row can run and
// the rest of the parameter array goes on. A value longer than one request
// may carry is gathered on the server in a connection variable named after
// the cursor and the parameter's position, created, appended to and dropped
// through the statement's helper statement (odbc_stmt::aux_statement).
// Positioned and bulk operations use the same dialogue for column values.
#pragma once
#include <cstdint>

#include "odbc/odbc_handle.h"

struct odbc_desc_record;

// Data-at-execution position 0, nothing put, no value in pieces.
void odbc_dae_reset(odbc_stmt* stmt);

// Converts the current parameter row from the data-at-execution index on
// into slot `slot` of the parameter set. The statement's return code:
// SQL_NEED_DATA (nothing posted) when a value comes at execution; 07002
// posted for an unbound parameter, HY090 for a bad buffer or length, HY105
// for a parameter type the implementation refuses, 22018 for bad
// hexadecimal or GUID text.
SQLRETURN odbc_param_convert_row(odbc_stmt* stmt, uint32_t slot);

// ---- Long-data variables ----

// The variable's name: the cursor name, "_" and index + 1, into `out`
// (ODBC_LONG_VAR_NAME_SIZE bytes with its NUL).
constexpr size_t ODBC_LONG_VAR_NAME_SIZE = 33 + 11;
void odbc_long_var_name(const odbc_stmt* stmt, uint32_t index, char* out);
// Creates the variable of record `record` (parameter `index`, from 0) and
// leaves its append statement ("set v = v || ?") prepared in the helper
// statement. 1 ready; 0 with the failure posted and no variable left.
int odbc_long_var_create(odbc_stmt* stmt, odbc_desc_record* record, uint32_t index);
// Drops the record's variable on the server (a failure is posted); the
// record's mark and name go whatever the server said.
void odbc_long_var_drop(odbc_stmt* stmt, odbc_desc_record* record);
// Every variable of the descriptor's records, then the helper statement.
void odbc_long_vars_drop_all(odbc_stmt* stmt, odbc_desc* desc);
// Prepares a NUL-terminated text as the helper statement, releasing one it
// held. 1 prepared; 0 with the failure posted.
int odbc_aux_prepare_text(odbc_stmt* stmt, const char* text);
// Drops the helper statement's prepared text, when it holds one.
void odbc_aux_release(odbc_stmt* stmt);

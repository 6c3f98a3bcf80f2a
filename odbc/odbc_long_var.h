// Long-data variables: a value too long for one request is accumulated on
// the server in a connection variable ("create variable <name> long
// varchar" or "long binary", then "set <name> = <name> || ?" once a piece,
// "drop variable <name>" at the end), and the request that runs the
// statement names the variable instead of carrying the value (value type
// -26). The three statements run on the statement's auxiliary client
// statement, which holds the prepared append statement while a variable is
// being filled.
//
// A variable belongs to one value of one bind-set row: its name is the
// cursor name, "_" and the value's position from 1 (and "_" and the row for
// rows after the first), written as a quoted identifier, so a cursor name
// with blanks, quotes or ";" stays one name. The statement lists its
// variables; a record marked ODBC_REC_LONG_DATA has at least one.
#pragma once
#include <cstddef>
#include <cstdint>

#include "odbc/odbc_handle.h"

struct odbc_desc_record;

// One variable of the statement.
struct odbc_long_var {
    char* name;        // owned, as the server knows it (without quotes)
    int32_t index;     // the value's record index (from 0)
    uint16_t slot;     // the bind-set row
    uint8_t positioned;  // a column of a positioned operation (else a parameter)
    uint8_t binary;    // long binary (else long varchar)
    uint8_t in_use;    // holds the value now staged (else an earlier one's)
};

// The variable's name for record `index` (from 0) and bind-set row `slot`
// into `out` (size bytes, at least ODBC_LONG_VAR_NAME_SIZE).
constexpr size_t ODBC_LONG_VAR_NAME_SIZE = ODBC_HANDLE_NAME_SIZE + 24;
void odbc_long_var_name(const odbc_stmt* stmt, int index, uint16_t slot, char* out, size_t size);

// The statement's variable of record `index` and row `slot` in the current
// mode, or NULL.
odbc_long_var* odbc_long_var_find(odbc_stmt* stmt, int index, uint16_t slot);
// A new value is staged for record `index` and row `slot`: a variable that
// held an earlier one no longer stands in for it.
void odbc_long_var_release(odbc_stmt* stmt, int index, uint16_t slot);

// Creates the variable of the record (long binary for a binary or numeric
// working type, else long varchar) and leaves its append statement prepared
// on the auxiliary statement. A variable the statement already has for the
// value is dropped first, so every value starts empty. The variable, or
// NULL with the failure posted and no variable left.
odbc_long_var* odbc_long_var_create(odbc_stmt* stmt, odbc_desc_record* record, int index, uint16_t slot);
// Makes the auxiliary statement hold the variable's append statement. 1, or
// 0 with the failure posted.
int odbc_long_var_ready(odbc_stmt* stmt, odbc_long_var* var);
// Appends `length` bytes of value type `type` to the variable. 1, or 0 with
// the server's error posted.
int odbc_long_var_append(odbc_stmt* stmt, odbc_long_var* var, int16_t type, const void* data, uint32_t length);
// Drops one variable on the server (a failure is posted) and forgets it;
// the record loses its mark when it has no variable left.
void odbc_long_var_drop(odbc_stmt* stmt, odbc_long_var* var);
// Drops every variable of the descriptor's values (the APD's, or the ARD's
// for positioned operations), resets the data-at-execution position and
// releases the auxiliary statement.
void odbc_long_vars_drop_all(odbc_stmt* stmt, odbc_desc* desc);
// Forgets every variable without a request (the connection is gone or the
// statement is freed).
void odbc_long_vars_forget(odbc_stmt* stmt);

// The auxiliary statement: a text prepared on it (a prepared one released
// first); 1, or 0 with the failure posted. Released when prepared.
int odbc_aux_prepare_text(odbc_stmt* stmt, const char* text);
void odbc_aux_release(odbc_stmt* stmt);

// Data at execution starts over: index 0, nothing put, no piece under way.
void odbc_dae_reset(odbc_stmt* stmt);
// The value put in pieces is complete and SQLParamData moves on: the index
// names the next value, nothing put, no piece under way. 9 (and nothing
// moved) when hexadecimal text ended inside a byte, else 0.
int odbc_dae_next(odbc_stmt* stmt);

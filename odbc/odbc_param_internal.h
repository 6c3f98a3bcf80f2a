// What the conversion of one value (odbc_param_convert.cpp) shares with the
// pieces and long values (odbc_param_pieces.cpp): where a value lands and
// the row of the driver buffer that holds it. Nothing else includes this.
#pragma once
#include <cstdint>

#include "odbc/odbc_handle.h"

struct a_cmdseq_bind_set;
struct a_cmdseq_bind_entry;
struct odbc_desc_record;

// The entry of a value and the set and driver-buffer row it belongs to.
struct odbc_param_place {
    a_cmdseq_bind_set* set;
    a_cmdseq_bind_entry* entry;
    uint16_t row;
};

// Values of a positioned operation (else parameters).
bool odbc_param_positioned(const odbc_stmt* stmt);
// The application type, SQL_C_DEFAULT resolved by the implementation type.
SQLSMALLINT odbc_param_app_type(const odbc_desc_record* app, const odbc_desc_record* impl);
// The entry of value `number` (from 1) for bind-set row `slot`: a
// positioned column's, a sent parameter's input entry, or an output
// parameter's entry. False when there is none.
bool odbc_param_target(odbc_stmt* stmt, odbc_desc_record* app, int number, uint16_t slot, bool sent,
                       odbc_param_place* place);
// The record's driver-buffer row of the place, grown to `bytes` (rows
// moved), with the entry pointed at it; NULL with HY001 posted.
char* odbc_param_row(odbc_stmt* stmt, odbc_desc_record* app, const odbc_param_place& place, SQLLEN bytes);
// The value of a hexadecimal digit of either case, -1 for another character.
int odbc_hex_digit(char c);
// Above 32766 bytes the value goes as the long form of its type.
void odbc_param_long_form(a_cmdseq_bind_entry* entry);

// Parameter values: every input value moved from the application's buffer
// into its bind-set entry in the form the client sends, before a statement
// runs and before a positioned update or insert. The entries were laid out
// by the binding (odbc_bindset.h); this file fills them: the value converted
// from the application type, its length, NULL, default and "at execution"
// markers, escape literals in text, hexadecimal and GUID text turned into
// bytes. Values put in pieces (SQLPutData) are collected in the entry, and
// values longer than one request carries go to a long-data variable on the
// server (odbc_long_var.h), which the request then names instead of a value.
//
// The value being staged is the statement's data-at-execution index; in
// positioned mode (ODBC_EXEC_POSITIONED) values come from the ARD and IRD
// and go to the row-major entries of the column bind set, otherwise from the
// APD and IPD into the parameter sets. A driver buffer always grows to hold
// what is copied into it, whatever buffer length the application bound.
#pragma once
#include <cstddef>
#include <cstdint>

#include "odbc/odbc_handle.h"

struct odbc_desc_record;

// Results of the conversion, the staging and the piece steps. The callers
// turn them into diagnostics with odbc_param_post_result.
enum : int {
    ODBC_PARAM_OK = 0,
    ODBC_PARAM_AT_EXEC = 1,         // the value comes at execution (sent as NULL until then)
    ODBC_PARAM_UNBOUND = 2,         // staging: a parameter is not bound (07002)
    ODBC_PARAM_NULL_DATA = 3,       // a piece: null data with a non-zero length (HY009)
    ODBC_PARAM_BAD_BUFFER = 4,      // an invalid buffer or length (HY090)
    ODBC_PARAM_BAD_LENGTH = 5,      // a piece: a negative length (HY090)
    ODBC_PARAM_ONE_PIECE = 6,       // a second piece of a type that comes whole (HY019)
    ODBC_PARAM_CUT = 7,             // the value reached the limit of one value
    ODBC_PARAM_TYPE_MISMATCH = 8,   // an input binding of an output parameter, or the reverse (HY105)
    ODBC_PARAM_BAD_TEXT = 9,        // not valid hexadecimal or GUID text (22018)
    ODBC_PARAM_OUT_OF_RANGE = 10,   // a number with more digits than its precision (22003, already posted)
    ODBC_PARAM_NO_ENTRY = 11,       // the value has no bind-set entry
    ODBC_PARAM_FAILED = 13,         // an error is already posted (memory, translation, the server)
    ODBC_PARAM_BAD_DATETIME = 14,   // a date, time or timestamp field out of its range (22008)
};

// Kinds of odbc_parse_escape_literal.
enum : int {
    ODBC_LITERAL_DATE = 1,
    ODBC_LITERAL_TIME = 2,
    ODBC_LITERAL_TIMESTAMP = 3,
    ODBC_LITERAL_GUID = 4,
    ODBC_LITERAL_NONE = 12,
};

// Values of this many bytes or more are sent as the long value types.
constexpr SQLLEN ODBC_LONG_VALUE_BYTES = 32767;

// Posts the diagnostic of a result that the conversion leaves to its
// callers (2: 07002, 3: HY009, 4 and 5: HY090, 6: HY019, 8: HY105, 9:
// 22018, 14: 22008); any other result posts nothing. The statement's return code.
SQLRETURN odbc_param_post_result(odbc_stmt* stmt, int result);

// The most bytes one value may take in a request: the statement's maximum
// length (0 standing for 262144) less 2, never below 1.
SQLLEN odbc_piece_limit(const odbc_stmt* stmt);

// ---- One value ----

// The value of the record at the statement's data-at-execution index for
// application row `row` into the entry of bind-set row `slot`. `data`, the
// octet-length and indicator pointers are the bound ones with the bind
// offset already added (the row's element is found here); buffer_length is
// the bound buffer length. A result above.
int odbc_convert_param_value(odbc_stmt* stmt, odbc_desc* app_desc, odbc_desc* impl_desc, void* data,
                             SQLLEN buffer_length, SQLLEN* octet_length_ptr, SQLLEN* indicator_ptr, SQLULEN row,
                             uint16_t slot);

// Every bound value of application row `row` from the data-at-execution
// index on into bind-set row `slot`, stopping at the first result that is
// not 0 (1 when a value comes at execution; the index then names it). An
// unbound parameter stops with 2; in positioned mode unbound columns are
// left out.
int odbc_stage_values(odbc_stmt* stmt, bool positioned, SQLULEN row, uint16_t slot);

// ---- Texts ----

// An ODBC literal escape ({d '...'}, {t '...'}, {ts '...'}, {guid '...'})
// as the whole of a character value: the kind, with *text and *length
// narrowed to the content between the quotes; ODBC_LITERAL_NONE, with the
// text left alone, for anything else.
int odbc_parse_escape_literal(const char** text, size_t* length);
// xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx (exactly 36 characters, hexadecimal
// digits of either case in their places and nothing else) into an SQLGUID's
// 16 bytes (first three fields in machine order). 1, or 0 with nothing
// written.
int odbc_guid_from_text(const char* text, size_t text_length, uint8_t guid[16]);
// Pairs of hexadecimal digits to bytes: `digits` digits (an odd count is
// not a text of bytes) or `bytes` bytes' worth. 1, or 0 for any other
// character (out then holds garbage).
int odbc_hex_to_bytes(const char* text, uint8_t* out, size_t digits);
int odbc_hex_to_bytes_n(const char* text, uint8_t* out, size_t bytes);

// A value about to be sent, passed through the connection's translation
// library (SQLDriverToDataSource) when one is loaded, then a GUID of 16
// bytes put in wire order. 1, or 0 with HY000 and the library's message
// posted on the statement.
int odbc_translate_to_source(odbc_stmt* stmt, SQLSMALLINT type, void* buffer, SQLLEN length);

// ---- Pieces (SQLPutData) ----

// One SQLPutData call's data for the value at the data-at-execution index
// (bind-set row `slot`): NULL (SQL_NULL_DATA), the default
// (SQL_DEFAULT_PARAM, parameters only), a whole value of a type that comes
// in one piece, or a piece of character or binary data collected in the
// entry up to `limit` bytes. A result: 3, 5, 6, 9, or 7 when the value
// outgrew the limit, with *taken the bytes of this piece that went in (the
// rest goes to odbc_put_data_long).
int odbc_put_data_piece(odbc_stmt* stmt, const void* data, SQLLEN length, SQLLEN limit, uint16_t slot,
                        SQLLEN* taken);
// A further piece appended to the value collected in the record's entry
// (hexadecimal text converted as it comes), cut at `limit` bytes: 7 with
// *taken the bytes that still fit.
int odbc_append_piece(odbc_stmt* stmt, odbc_desc_record* record, const void* data, SQLLEN length, SQLLEN limit,
                      uint16_t slot, SQLLEN* taken);
// The value outgrew one request: the value collected so far goes into the
// record's long-data variable (made afresh for a new value), then `data`
// in pieces of at most `limit` bytes. 0, 9, or ODBC_PARAM_FAILED with the
// error posted.
int odbc_put_data_long(odbc_stmt* stmt, const void* data, SQLLEN length, SQLLEN limit, uint16_t slot);
// Converts the next piece of *data (at most `limit` bytes of the value)
// into `out` and advances *data and *length: the bytes written, or -1 for
// invalid hexadecimal text.
SQLLEN odbc_put_data_append(odbc_stmt* stmt, const odbc_desc_record* record, const char** data, SQLLEN* length,
                            SQLLEN limit, uint8_t* out);
// SQLPutData's piece handling in one call: odbc_put_data_piece, and on 7
// odbc_put_data_long with the rest of the piece. A result.
int odbc_put_data(odbc_stmt* stmt, const void* data, SQLLEN length, uint16_t slot);
// The value put in pieces is complete (SQLParamData moves on): 9 when
// hexadecimal text ended inside a byte, else 0.
int odbc_put_data_end(odbc_stmt* stmt);

// ---- Long values ----

// A value longer than one request (`length` bytes, hexadecimal text when
// `hex`) sent through the long-data variable of record `index` (from 0) of
// the value being staged, for bind-set row `slot`: made afresh, then
// appended in pieces. 0, or ODBC_PARAM_FAILED with the error posted.
int odbc_send_long_value(odbc_stmt* stmt, odbc_desc_record* record, int index, uint16_t slot, const void* data,
                         SQLLEN length, bool hex);

// Runs a statement or positioned operation over `rows` bind-set rows; an
// ODBC return code.
using odbc_rows_runner = SQLRETURN (*)(odbc_stmt* stmt, uint32_t rows);

// The entries of every value held in a long-data variable (in the first
// `rows` bind-set rows) name their variable (value type -26) while `run`
// runs, and get back what they held afterwards. For parameters: the IPD's
// rows-processed count is the APD's current row + 1, the row runs unless
// its status is already set, and its status (and in an array execution
// those of the batch's earlier rows) follows the return code; the current
// row becomes 0. The return code of the run.
SQLRETURN odbc_run_with_long_variables(odbc_stmt* stmt, odbc_desc* app_desc, odbc_desc* impl_desc, uint32_t rows,
                                       bool parameters, odbc_rows_runner run);

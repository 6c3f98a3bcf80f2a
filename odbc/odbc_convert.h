// Result conversion: one fetched value of one row, as the client delivered it
// into a column's bind-set entry (a driver buffer, or the application's own
// buffer for direct fixed-size types), moved into the application's buffer in
// the application's type, with its length and indicator. The bind sets that
// say where values land are built elsewhere; this file only reads them. The
// fetch runs it over every bound column of every row, SQLGetData over one
// temporary record piece by piece, and execution over output parameters.
//
// Nothing here changes what the client delivered: a GUID is swapped or
// formatted from a copy, so the same row converts again with the same result.
#pragma once
#include <cstddef>
#include <cstdint>

#include "odbc/odbc_handle.h"

struct odbc_desc_record;

// Results of a conversion, ordered so that the larger is the worse.
enum : int {
    ODBC_CONVERT_OK = 0,
    ODBC_CONVERT_TRUNCATED = 1,    // the value did not fit the buffer
    ODBC_CONVERT_MORE = 2,         // a long value goes on beyond what was delivered
    ODBC_CONVERT_OUT_OF_RANGE = 3, // a number does not fit the application's type (22003 posted by the row)
    ODBC_CONVERT_FAILED = 4,       // the translation library refused it (posted)
    ODBC_CONVERT_NO_ENTRY = 5,     // the working record has no bind-set entry
};

// The length a statement maximum of 0 stands for.
constexpr uint32_t ODBC_DEFAULT_MAX_LENGTH = 262144;

// SQLGetData's bookkeeping of the current column: the total length learnt
// on the first piece and the bytes delivered so far.
struct odbc_piece_state {
    SQLLEN total;
    SQLLEN delivered;
    bool started;  // the first piece was converted
    bool done;     // no further piece remains
};

// What a conversion needs besides the records.
struct odbc_convert_context {
    odbc_handle* handle;          // receives a translation failure; NULL: not posted
    odbc_translate_fn to_driver;  // the loaded translation library's entry; NULL: none
    uint32_t translation_option;
    SQLULEN max_length;           // the statement's SQL_ATTR_MAX_LENGTH; 0: ODBC_DEFAULT_MAX_LENGTH
    odbc_piece_state* piece;      // NULL: not piece mode
};

// The context of a statement: its connection's translation library and the
// statement's maximum length.
odbc_convert_context odbc_convert_context_of(odbc_stmt* stmt, odbc_piece_state* piece);

// One value: `app` the application record (type, data, buffer length,
// indicator and octet-length pointers; receives the full length in
// converted_length, and in piece mode an advanced data pointer and reduced
// buffer length), `work` the working record (working type, flags, bind-set
// entry in rowset_entry), `ird` the column's implementation record (may be
// NULL). app_row is the row in the application's arrays, entry_row the row of
// the entry that holds the value. A result above.
int odbc_convert_value(const odbc_convert_context& ctx, odbc_desc_record* app, odbc_desc_record* work,
                       const odbc_desc_record* ird, SQLINTEGER bind_type, SQLULEN app_row, uint16_t entry_row,
                       const SQLLEN* bind_offset);

// odbc_convert_value with the statement's context.
int odbc_convert_result_value(odbc_stmt* stmt, odbc_desc_record* app, odbc_desc_record* work,
                              const odbc_desc_record* ird, SQLINTEGER bind_type, SQLULEN app_row,
                              uint16_t entry_row, odbc_piece_state* piece, const SQLLEN* bind_offset);

// Every bound record of `app_desc` whose implementation record in
// `impl_desc` is a result column, or an output or input/output parameter
// whose application record is not input-only: converted for one row.
// Posts 01004 for each truncated column and 22003 for each value out of
// range, with the column and row; a value out of range also marks the row
// SQL_ROW_ERROR in the IRD's status array. The largest result.
int odbc_convert_result_row(odbc_stmt* stmt, odbc_desc* app_desc, odbc_desc* impl_desc, SQLINTEGER bind_type,
                            SQLULEN app_row, uint16_t entry_row);
// The same records for a row that has no values (a row in error or gone):
// nothing is converted, every indicator says SQL_NULL_DATA and every length
// word of its own 0, so no word of the row is left from an earlier fetch.
void odbc_result_row_without_values(odbc_desc* app_desc, odbc_desc* impl_desc, SQLINTEGER bind_type,
                                    SQLULEN app_row);

// ---- Byte forms ----

// The 36-character text and NUL of a GUID as the client delivers it (first
// three fields big-endian) into text (37 bytes), when length is 16; returns
// the end of the text. Otherwise writes nothing and returns text.
char* odbc_guid_to_text(const uint8_t* guid, char* text, size_t length);
// Two upper-case hexadecimal digits a byte; returns the end.
char* odbc_bytes_to_hex(const uint8_t* bytes, char* text, size_t n);
// n bytes (overlap allowed) and a NUL when terminate; returns the end of the bytes.
char* odbc_copy_bytes(char* destination, const void* source, size_t n, bool terminate);
// Bytes 0-3 reversed, 4-5 and 6-7 swapped, when length is 16; whether it did.
bool odbc_guid_swap(uint8_t* guid, size_t length);

// A written value passed through the translation library (when one is
// loaded), then a GUID of 16 bytes put in machine order. 1 on success; 0
// with HY000 and the library's message posted on ctx.handle.
int odbc_translate_to_app(const odbc_convert_context& ctx, SQLSMALLINT type, void* buffer, SQLLEN length);

// The bytes of one element of the application type in a column-wise array:
// the C type's size for fixed-size types, else the buffer length.
SQLLEN odbc_app_element_size(SQLSMALLINT app_type, SQLLEN buffer_length);

// Bind sets built from the descriptors: the column bind set that fetches
// fill (rowset layout, one entry per column with a row per rowset row) or
// that positioned updates and inserts send from (row-major layout, one entry
// per row and column), and the input and output parameter sets. For each
// bound column or parameter the binding chooses the driver's working type,
// the client's value type and length, and whether the client reads and
// writes the application's buffer directly or a driver buffer that the
// conversion (odbc_convert.h) moves values out of.
//
// A set is one block: the client's set header first (so the statement frees
// it like any set), the layout facts, and one indicator and length slot per
// value and row behind them; its entries come from the set's own allocation.
// Sets are freed whole, never left half built.
#pragma once
#include <cstddef>
#include <cstdint>

#include "odbc/odbc_handle.h"

struct odbc_desc_record;
struct a_cmdseq_bind_set;
struct a_cmdseq_bind_entry;

// Layouts of the column bind set.
enum : uint8_t {
    ODBC_LAYOUT_ROWSET = 0,     // fetches, positioning, refresh, delete
    ODBC_LAYOUT_ROW_MAJOR = 2,  // updates and inserts of rows
};

// What the binding table gives one value.
struct odbc_bind_choice {
    int16_t value_type;   // the client's host type
    int16_t qualifier;    // value type 9: 1 date, 2 time, 3 timestamp text
    uint32_t length;      // the entry's length (at least 1)
    SQLSMALLINT working;  // the working type after binding
    bool direct;          // the client uses the application's buffer
    bool terminate;       // character data gets a NUL
    int16_t precision;
    int16_t scale;
};

// The facts the table reads.
struct odbc_bind_input {
    SQLSMALLINT working;      // the resolved working type
    SQLSMALLINT sql_type;     // the column's or parameter's SQL type
    SQLLEN buffer_length;     // the application's buffer length
    bool parameter;           // a parameter (else a result column)
    bool rowset_layout;
    SQLSMALLINT column_type;  // result columns: the IRD's concise type
    SQLSMALLINT app_type;     // parameters: the application record's concise type
    int16_t impl_precision;
    int16_t impl_scale;
    int16_t app_precision;
    int16_t app_scale;
    SQLULEN max_length;       // SQL_ATTR_MAX_LENGTH; 0: the default
};

odbc_bind_choice odbc_choose_binding(const odbc_bind_input& in);

// The working type of a result column: the application type (SQL_C_DEFAULT:
// the column's default), as its SQL counterpart; character data on a GUID or
// binary column is fetched as bytes and shown as hexadecimal text.
SQLSMALLINT odbc_result_working_type(SQLSMALLINT app_type, SQLSMALLINT column_type);

// ---- The column bind set ----

// The statement's column set ready for a fetch of `rows` rows in `layout`:
// rebuilt when the ARD changed since it was built, when it is in the other
// layout or holds another number of rows (2 or more); only the direct
// pointers moved when just the bind offset changed. 1, or 0 with HY001
// posted and no set left.
[[nodiscard]] int odbc_build_rowset_bind_set(odbc_stmt* stmt, SQLULEN rows, uint8_t layout);
// Builds the column set anew (freeing any); 1, or 0 with HY001 posted.
[[nodiscard]] int odbc_build_result_set(odbc_stmt* stmt, int columns, SQLULEN rows, uint8_t layout,
                                        odbc_desc_record* bookmark);
// Frees the statement's column set and detaches the ARD's records from it.
void odbc_free_column_set(odbc_stmt* stmt);
// After the application moved its bind offset: every direct row pointer of
// the column set moved by the difference.
void odbc_rebase_direct_bindings(odbc_stmt* stmt, odbc_desc* app_desc, uint8_t layout);
// How many column sets the process has built (a fetch whose bindings did
// not change builds none).
uint64_t odbc_column_set_builds();
// The rows and layout the statement's column set holds (0 rows: no set).
uint16_t odbc_column_set_rows(const odbc_stmt* stmt);
// A row the client says it placed has every value written: each value
// read sets its indicator (0, NULL or no value), so before a request the
// indicator slots of the rows asked for take a mark no value leaves, and a
// row still carrying it in some column did not come whole (its values in
// the set are another row's).
constexpr int32_t ODBC_SLOT_UNWRITTEN = INT32_MIN;
void odbc_column_set_mark_unwritten(odbc_stmt* stmt, SQLULEN first, SQLULEN n);
// 0 when row `row` carries no mark, else the first column (from 1) that does.
uint16_t odbc_column_set_unwritten(const odbc_stmt* stmt, SQLULEN row);

// ---- Parameter sets ----

// The input set (row-major: parameters times array rows entries) and, when
// some parameter is not input-only, the output set (one entry a parameter,
// one row). Nothing when the IPD has no records or the sets exist. 1; 0 with
// the error posted (HY001; 07002 for a parameter without an APD record;
// HY003 for an application type the driver does not take) and no sets.
[[nodiscard]] int odbc_build_param_bind_set(odbc_stmt* stmt, SQLULEN array_size);
void odbc_free_param_sets(odbc_stmt* stmt);
// The parameter rows the input set holds (0: no set).
uint16_t odbc_param_set_rows(const odbc_stmt* stmt);

// The entry of value `value` (from 1) for bind-set row `slot` of a set in
// the row-major layout (the input parameter set, the column set built for
// updates and inserts); NULL when the set has no such entry.
a_cmdseq_bind_entry* odbc_bind_slot_entry(const a_cmdseq_bind_set* set, uint32_t value, uint16_t slot);
// The rows a set was built for (0 for none).
uint16_t odbc_bind_set_rows(const a_cmdseq_bind_set* set);

// ---- SQLGetData's set ----

// The statement's one-entry set (made on first use and kept) bound to the
// temporary record `work` for one row: work->bound_type holds the working
// type resolved for the target, work->octet_length the target's buffer
// length; `ird` is the column's implementation record. The entry becomes
// work->rowset_entry. 1, or 0 with HY001 posted.
[[nodiscard]] int odbc_bind_get_data_set(odbc_stmt* stmt, odbc_desc_record* work, const odbc_desc_record* ird);
// Frees the one-entry set and the temporary record (its driver buffer too).
void odbc_free_get_data_set(odbc_stmt* stmt);

// ---- Driver buffers ----

// A non-direct record's driver buffer for `rows` rows of at least `length`
// bytes each: kept when large enough, else grown with the rows moved to the
// new stride and every row pointer of `set` (entries of the record) moved.
// The buffer or NULL with HY001 posted.
void* odbc_bind_buffer(odbc_stmt* stmt, odbc_desc_record* record, uint32_t length, uint16_t rows,
                       a_cmdseq_bind_set* set);
// The record's driver buffer with every row at least `length` bytes (made
// for `rows` rows when the record has none): grown like odbc_bind_buffer,
// with the row pointers of every set of the statement that point into it
// moved. A failure posts HY001 and leaves the buffer as it was. The
// buffer, or NULL.
void* odbc_grow_driver_buffer(odbc_stmt* stmt, odbc_desc_record* record, uint32_t length, uint16_t rows);
// The address of row `row` of a record's driver buffer.
void* odbc_driver_row(const odbc_desc_record* record, uint16_t row);
// Rows and bytes of each row of the record's driver buffer (0 and 0: none).
uint16_t odbc_driver_rows(const odbc_desc_record* record);
// The number of the last bound record of a descriptor, 0 when none.
int odbc_last_bound_column(const odbc_desc* desc);

// The fetch engine and SQLGetData: SQLFetch, SQLFetchScroll and
// SQLExtendedFetch turn a fetch orientation into positioning requests of
// the client's cursor, fetch the rowset in blocks into the column bind set
// (odbc_bindset.h), convert the rows into the application's bound buffers
// (odbc_convert.h) and write the bookmark column, the row statuses and the
// rows fetched; SQLGetData then reads one column of the current row, from
// the column bind set when the row is there and from the server piece by
// piece otherwise.
//
// The engine keeps its idea of the cursor in the statement record
// (odbc_handle.h): the rowset's first row S, and how far the client's
// cursor stands beyond it (the cursor lead), so that every request is a
// move relative to where the client's cursor really is.
//
// Everything the engine asks of the client goes through odbc_fetch_client:
// the request adapter's wrappers in the driver, scripted results in tests,
// so the engine's arithmetic is tried against any answer a client can give.
// Counts a client reports are clamped before any status or bookmark is
// written, so nothing lands outside the rowset.
#pragma once
#include <cstdint>

#include "odbc/odbc_handle.h"
#include "odbc/odbc_request.h"

struct a_cmdseq_bind_set;
struct a_cmdseq_bind_entry;

// Bits of odbc_stmt::fetch_kind: the functions used on the open cursor.
constexpr uint8_t ODBC_FETCH_KIND_FETCH = 0x01;
constexpr uint8_t ODBC_FETCH_KIND_SCROLL = 0x02;
constexpr uint8_t ODBC_FETCH_KIND_EXTENDED = 0x04;

// odbc_stmt::lead_flag: clear, on (the rowset's first row is the current
// row, the client's cursor cursor_lead rows beyond it), lost (the client's
// cursor is not where the rowset position and the lead say: the next fetch
// moves it absolutely), or out of reach.
constexpr uint8_t ODBC_LEAD_ON = 1;
constexpr uint8_t ODBC_LEAD_LOST = 2;
// A forward-only cursor whose server went on past rows the client never
// took: no row after them can be had until the cursor is opened again.
constexpr uint8_t ODBC_LEAD_OUT_OF_REACH = 3;

// Who calls the engine: the ODBC function codes of the entry points.
enum : int {
    ODBC_FETCH_CALLER_FETCH = 13,
    ODBC_FETCH_CALLER_SCROLL = 1021,
    ODBC_FETCH_CALLER_EXTENDED = 59,
};

// Option bits of a positioning request (odbc_req_fetch_bits turns them
// into the client's): the move's mode, the rows locked, the first request
// of a call.
constexpr uint32_t ODBC_FETCH_ABSOLUTE = 0x01;
constexpr uint32_t ODBC_FETCH_RELATIVE = 0x02;
constexpr uint32_t ODBC_FETCH_BOOKMARK = 0x04;
constexpr uint32_t ODBC_FETCH_LOCK = 0x08;
constexpr uint32_t ODBC_FETCH_FIRST = 0x10;

// The client as the engine and SQLGetData see it. Codes as the request
// adapter gives them (odbc_request.h): 0, a server warning or error, 100
// at the end, or a driver code.
struct odbc_fetch_client {
    // `count` rows at the move `offset` placed from rowset row `first_row`
    // on; *result the rows placed, or for 100 the offset the server left
    // unserved when it is negative. A failing row is the last of the rows
    // placed; *ended says more of how the rows ended.
    int32_t (*fetch_rows)(odbc_stmt* stmt, int32_t offset, uint32_t options, uint32_t count, int32_t* result,
                          uint32_t first_row, odbc_fetch_end* ended);
    // Moves the client's cursor without placing values.
    int32_t (*fetch_position)(odbc_stmt* stmt, int32_t offset, uint32_t options, uint32_t count);
    // A piece of column `column` (from 1) of the current row from byte
    // `offset` into row 0 of the entry; *length the value's full length.
    int32_t (*get_data)(odbc_stmt* stmt, uint16_t column, uint32_t offset, a_cmdseq_bind_entry* entry,
                        uint32_t* length);
    // The column bind set ready for `rows` rows: the rows it holds (at least
    // 1), `rows` when no column is bound, 0 when it cannot be made (posted).
    SQLULEN (*prepare_columns)(odbc_stmt* stmt, SQLULEN rows);
    // Rowset row `row` of the column bind set into the bound buffers.
    void (*convert_row)(odbc_stmt* stmt, SQLULEN row);
    // Before a request: rowset rows [first, first + n) marked as holding
    // no value yet. After it: 0 when the client wrote every value of rowset
    // row `row`, else the first column (from 1) it left as marked.
    void (*mark_rows)(odbc_stmt* stmt, SQLULEN first, SQLULEN n);
    uint16_t (*unwritten_column)(odbc_stmt* stmt, SQLULEN row);
    // Rowset row `row` has no values (in error, gone): its length and
    // indicator words in the bound buffers say so.
    void (*no_values)(odbc_stmt* stmt, SQLULEN row);
};
// The request adapter's wrappers.
extern const odbc_fetch_client odbc_fetch_server;

// ---- The engine ----

// Fills the rowset of `rowset_size` rows for the orientation and offset;
// `rows_fetched` and `status` (rowset_size entries) may be NULL. The
// statement's return code: SQL_NO_DATA at either end.
SQLRETURN odbc_fetch_rowset(odbc_stmt* stmt, SQLSMALLINT orientation, SQLLEN offset, SQLULEN* rows_fetched,
                            SQLUSMALLINT* status, SQLULEN rowset_size, int caller);
SQLRETURN odbc_fetch_rowset_with(const odbc_fetch_client& client, odbc_stmt* stmt, SQLSMALLINT orientation,
                                 SQLLEN offset, SQLULEN* rows_fetched, SQLUSMALLINT* status, SQLULEN rowset_size,
                                 int caller);
// A cursor opened (or the next result set of a procedure): before the first
// row, no lead, nothing fetched, `result_rows` as the open reported them
// (-1 unknown), the fetch kinds cleared, SQLGetData's state reset.
void odbc_fetch_reset(odbc_stmt* stmt, int32_t result_rows);
// The bound bookmark column (ARD record 0, when bound and bookmarks are
// on) for rowset rows first_row .. end_row - 1: in insert mode the
// statement's next-insert bookmarks, else the server's bookmark column or
// the rowset position plus the row.
void odbc_write_bookmarks(odbc_stmt* stmt, SQLINTEGER bind_type, SQLULEN first_row, SQLULEN end_row,
                          bool insert_mode);
// The bookmark of rowset row `row`: the rowset position plus the row.
int64_t odbc_row_bookmark(const odbc_stmt* stmt, SQLULEN row);
// The current row: the rowset's row the application stands on (from 0: the
// first, or the row SQLSetPos moved to), its number in the result (from 1;
// 0 when the cursor stands on no rowset or the number is not known, as a
// position counted from the end of a result of unknown size is), and its
// bookmark: what the fetch wrote into the bound bookmark column when the
// server gives bookmarks, else the row's number.
SQLULEN odbc_current_rowset_row(const odbc_stmt* stmt);
SQLULEN odbc_current_row_number(const odbc_stmt* stmt);
SQLULEN odbc_current_bookmark(odbc_stmt* stmt);

// ---- SQLGetData ----

// One column of the current row into the application's buffer, a long
// value in pieces; the statement's return code.
SQLRETURN odbc_get_data(odbc_stmt* stmt, SQLUSMALLINT column, SQLSMALLINT target_type, SQLPOINTER target,
                        SQLLEN buffer_length, SQLLEN* indicator);
SQLRETURN odbc_get_data_with(const odbc_fetch_client& client, odbc_stmt* stmt, SQLUSMALLINT column,
                             SQLSMALLINT target_type, SQLPOINTER target, SQLLEN buffer_length, SQLLEN* indicator);
// No current column, nothing delivered (every fetch and positioning).
void odbc_get_data_reset(odbc_stmt* stmt);
// Frees SQLGetData's state with the statement (its one-entry set and work
// record too).
void odbc_get_data_free(odbc_stmt* stmt);

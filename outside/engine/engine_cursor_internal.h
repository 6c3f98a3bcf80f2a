// The stand-in server's cursor record and the few operations on it that
// both the cursor requests (engine_cursor.cpp) and the fetch requests
// (engine_fetch.cpp) use. Not for any other part of the server: the
// surface of cursors is engine_cursor.h and engine_fetch.h.
//
// Positions: 0 before the first row, 1..n the rows, n + 1 after the last.
// `position` is the client's current row as the server knows it: where
// its last fetch reply left the client, moved by the rows its position
// notices report since (counted from `notice_base`). `ahead` is the last
// row sent to the client so far (a fetch's rows, a prefetch's), kept apart
// from the position: the next prefetch goes on from there.
//
// The open's options choose how the result is read (e_kind): rows as
// requests need them (no type asked for), a forward-only window that lets
// go of rows behind the client, a static result read whole at the open,
// or a keyset-driven one read whole with the rowid of each row, whose rows
// are read again from their table whenever they are sent.
#pragma once
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_choices.h"
#include "outside/engine/engine_cursor_request.h"
#include "outside/engine/engine_items.h"
#include "outside/engine/engine_sql_internal.h"

struct a_engine_fetch_faults;

namespace engine_cursor_parts {

constexpr size_t kNoName = SIZE_MAX;

// A column of the current result set: the form it goes in and where its
// value comes from.
struct a_column {
    uint8_t tag;     // description tag of the form sent; 'I': not sent
    uint32_t cut;    // text and binary values longer than this go cut (0: not)
    // What the form takes as kept, with no conversion (set_form): the value
    // item's tag, the bytes of an integer (0: converted), a double, text
    // and bytes.
    uint8_t value_tag;
    uint8_t int_bytes;
    bool takes_double;
    bool takes_text;
    bool takes_blob;
    size_t table;    // the origin table's name in `names`, kNoName for an expression
    size_t origin;   // the origin column's name
    // A DECIMAL or NUMERIC column (engine_decimal.h) and its scale, whatever
    // form it goes in (set_form leaves them).
    bool decimal;
    uint8_t scale;
};

// A kept value, read once from SQLite: its fundamental type and the value
// itself, text and bytes in the cursor's value store (NUL after them). No
// allocation a value: rows are kept by the hundred thousand.
struct a_cell {
    uint8_t type = SQLITE_NULL;
    uint32_t length = 0;  // text and bytes
    union {
        int64_t i;
        double d;
        const uint8_t* bytes;
    } v{0};
};

// The value store: blocks of text and bytes in the order rows were read,
// each knowing the last row with a value in it, so a forward-only cursor
// gives back whole blocks behind the client.
struct a_value_block {
    a_value_block* next;
    size_t used;
    size_t size;
    size_t last_row;
    uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// How a cursor reads its result, by the type its open asked for.
enum class e_kind : uint8_t {
    plain,     // no type: rows read as far as requests need them, all kept
    forward,   // 0x4000: as plain, rows behind the client's let go
    snapshot,  // 0x0400 static: read whole at the open
    keyset,    // 0x0080 keyset-driven, 0x0100 dynamic: read whole with rowids
};

// What sending a row of a keyset-driven cursor found in its table.
enum : int32_t {
    kRowSame = 0,
    kRowChanged = 104,   // the values differ from those the open read
    kRowDeleted = -197,  // the rowid is gone
    // Changed, and sent as a row error as a deleted one is (engine_choices.h).
    kRowChangedGone = INT32_MIN,
};

class c_cursor : public c_utils_base {
public:
    // Kept rows live in chunks of this many rows: a growing result never
    // moves the rows it holds, and a forward-only cursor lets go of whole
    // chunks behind the client.
    static constexpr size_t kChunkRows = 256;

    ~c_cursor() { end_set(); }
    void end_set();
    // Row `row` counted from 0 over the whole result; rows before `dropped`
    // are gone.
    a_cell& cell(size_t row, int column) const {
        return chunks[row / kChunkRows - first_chunk][(row % kChunkRows) * (size_t)columns + (size_t)column];
    }
    bool kept(size_t row) const { return row >= dropped && row < rows; }
    const char* name_at(size_t at) const { return reinterpret_cast<const char*>(names.data()) + at; }

    c_cursor* next = nullptr;
    uint32_t handle = 0;
    char name[kCursorNameMax + 1] = {};
    uint32_t statement = 0;
    uint16_t options = 0;
    c_engine_buf text;            // every statement of the procedure
    size_t set_at = 0;            // the current result set's statement in it
    size_t set_end = 0;
    uint32_t set_number = 0;      // 1 for the first
    c_engine_message inputs;      // the open's values, bound to every result set's markers
    sqlite3_stmt* live = nullptr; // still stepping; null once every row is read
    bool complete = false;
    int columns = 0;
    a_column* forms = nullptr;
    c_engine_buf names;           // NUL-terminated names of origin tables and columns
    c_engine_buf tables;          // the tables the result set reads, each NUL-terminated
    a_cell** chunks = nullptr;        // from chunk `first_chunk` on, each kChunkRows x columns
    size_t chunk_count = 0;           // chunks held
    size_t chunk_room = 0;            // entries of `chunks`
    size_t first_chunk = 0;           // the first held chunk's number (dropped / kChunkRows)
    a_cell* spare_chunk = nullptr;    // one let go of, for the next rows
    a_value_block* first_block = nullptr;  // the text and bytes of the cells
    a_value_block* last_block = nullptr;
    sqlite3* db = nullptr;            // the connection the result set is read on
    sqlite3_stmt* echo = nullptr;     // "SELECT ?1": a kept value as SQLite's value
    size_t rows = 0;                  // read so far
    size_t dropped = 0;               // let go of at the front (forward-only), whole chunks
    size_t key_room = 0;              // rows `keys` and `changed` hold room for
    e_kind kind = e_kind::plain;
    int64_t* keys = nullptr;          // keyset: each row's rowid in its table
    uint8_t* changed = nullptr;       // keyset: 1 for a row found changed since the open
    size_t key_table = kNoName;       // that table's name in `names`
    sqlite3_stmt* reread = nullptr;   // keyset: the row's columns by rowid
    bool keyed = false;               // the live statement's column 0 is the rowid
    bool bookmark = false;            // rows carry the bookmark column (the row number)
    int64_t position = 0;         // the client's current row: 0 before the first
    int64_t notice_base = 0;      // the position the client's notices count from
    int64_t ahead = 0;            // the last row sent to the client
    bool deferred_failure = false;  // a prefetch ended with an error: the next fetch says -853
    uint32_t fetches = 0;         // fetch requests on the cursor, for the fault switches
    c_engine_draw draw;           // its own choices under a seed (engine_choices.h)
};

c_cursor* find(a_engine_sql* s, uint32_t handle);
void close_cursor(a_engine_sql* s, c_cursor* cursor);
// The cells of a new row after the last one read (row `rows`, which the
// caller counts once they are filled); null when memory is exhausted.
a_cell* add_row(c_cursor* c);
// Reads rows until `wanted` are read or the result set ends.
bool fill(c_cursor* c, size_t wanted, engine_sql_parts::a_error* e);
// Keeps a value as the cell of row `row` (from 0); false when memory is
// exhausted (the cell is then NULL).
[[nodiscard]] bool keep_value(c_cursor* c, size_t row, sqlite3_value* value, a_cell* cell);
// The kept value as SQLite's own, valid until release_value(); null when
// it cannot be had.
sqlite3_value* cell_value(c_cursor* c, const a_cell& cell);
void release_value(c_cursor* c);
// Whether SQLite's value equals the kept one (type and contents).
bool same_cell(c_cursor* c, sqlite3_value* value, const a_cell& cell);
// A forward-only cursor lets go of the rows before the client's current one.
void drop_behind(c_cursor* c);
// The columns' forms (and the bookmark column) as a 69 list asks, from
// `descs_at` in the message.
void take_descriptions(c_cursor* c, const c_engine_message& message, size_t descs_at);
// Row `row` (from 1) read again from its table when the cursor is keyset
// driven: kRowSame, kRowChanged (the fresh values kept; a row stays changed
// for the cursor's life, so a row the client dropped from its cache is
// reported again) or kRowDeleted.
int32_t reread_row(c_cursor* c, int64_t row);
// Row `row` of a keyed cursor (static or keyset-driven) against its table
// row as a move for a positioned change sees it: kRowDeleted, kRowChanged
// when a value differs from what the client was last sent (SQLite keeps no
// row versions), else kRowSame; nothing kept changes.
int32_t check_row(c_cursor* c, int64_t row);
// Sets the form a column goes in and what it takes without conversion.
void set_form(a_column* k, uint8_t tag, uint32_t cut);
// One row of a reply: its values in the forms asked for (none when `values`
// is false) and the bookmark column, then its end, carrying `code` with its
// record when not 0.
void put_row(engine_sql_parts::c_out* out, c_cursor* c, int64_t row, bool values, int32_t code = 0);
// A row end alone with a status record (its text behind it).
void row_end_record(engine_sql_parts::c_out* out, int32_t code, const char* state, const char* text);

// What a prefetch's rows came to: the rows with a place in the list (values
// or a row error), whether the result ended in it, and the rows the server
// read for it (value 1).
struct a_prefetch_sent {
    uint32_t sent = 0;
    bool ended = false;
    uint64_t work = 0;
};
// The rows of a prefetch (engine_fetch.cpp), from the row after the later of
// the client's current row and the last row sent: as many of `asked` as the
// connection's choices say, each with its values and row end. A row gone
// from a keyset-driven cursor's table goes as a row error and the rows go on
// after it; where the result ends, a row end carrying "row not found". The
// fetch faults apply when given (not to the rows of an open).
a_prefetch_sent send_prefetch(engine_sql_parts::c_out* out, c_cursor* c, const a_engine_choices& choices,
                              uint32_t asked, const a_engine_fetch_faults* faults, engine_sql_parts::a_error* e);

}  // namespace engine_cursor_parts

// Where the next prefetch starts from (the later of the position and the
// last row sent), and a position kept within 0 .. n + 1 once n is known.
int64_t engine_fetch_next_ahead(const engine_cursor_parts::c_cursor* c);
int64_t engine_fetch_clamp(engine_cursor_parts::c_cursor* c, int64_t position);

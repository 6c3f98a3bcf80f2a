// Bind sets: the lists of host variables that a request sends and of
// receiving variables or described columns that a reply fills. An entry is
// one variable or column (its host type, buffer size, precision, scale,
// names) with, per row of an array, where the row's value, indicator and
// length result go; those buffers belong to the caller. The value and
// description formats that read and write the entries are cs_values.h; the
// connection keeps one spare set for describe replies (cs_conn.h).
//
// A set holds its entries in one of two forms: a list of separately
// allocated entries (filled one by one from a description reply, the first
// one-row entry living inside the set itself), or one block of equal
// entries laid back to back (made for a count of host variables). Every
// entry of a set has the set's number of rows. Each change to an entry
// stamps it with the set's change number, so the fetch engine can tell
// which columns changed since they were last described to the server.
#pragma once
#include <cstddef>
#include <cstdint>

class a_cmdseq_conn;

// One row of an entry.
struct a_cmdseq_bind_row {
    void* data;          // the value's buffer (the entry's length in bytes); NULL: not bound
    int32_t* indicator;  // NULL: none
    uint32_t* length;    // the length result; NULL: none
};

struct a_cmdseq_bind_entry {
    a_cmdseq_bind_entry* next;
    int16_t type;        // host type (cs_values.h)
    uint32_t length;     // the buffer size of one row
    int16_t precision;
    int16_t scale;
    int16_t qualifier;
    char* name;          // owned; NULL: none
    char* user_type;     // owned; NULL: none
    uint16_t change;     // the set's change number when the entry last changed
    uint16_t attributes; // the server's attribute word plus the client's flags below

    // The rows follow the header in the same block.
    a_cmdseq_bind_row* row(size_t i) { return reinterpret_cast<a_cmdseq_bind_row*>(this + 1) + i; }
    const a_cmdseq_bind_row* row(size_t i) const { return reinterpret_cast<const a_cmdseq_bind_row*>(this + 1) + i; }
};
static_assert(sizeof(a_cmdseq_bind_entry) % alignof(a_cmdseq_bind_row) == 0, "rows follow the header aligned");

// The client's bits of the attribute word.
constexpr uint16_t CS_ATTR_NO_NAME = 0x0002;
constexpr uint16_t CS_ATTR_INPUT = 0x1000;

// Bits of a_cmdseq_bind_set::flags.
constexpr uint8_t CS_BIND_CHANGED = 0x01;       // changed since last described
constexpr uint8_t CS_BIND_BLOCK = 0x04;         // the entries live in one block
constexpr uint8_t CS_BIND_INLINE_USED = 0x08;   // the inline entry is in use
constexpr uint8_t CS_BIND_ROWS_CHANGED = 0x10;  // the row count changed

struct a_cmdseq_bind_set {
    uint32_t count;
    a_cmdseq_bind_entry* first;  // in block form also the block itself
    uint16_t change;             // 1 to 65535
    uint16_t rows;               // rows per entry (the array size)
    uint8_t flags;
    // The first entry of a one-row list, its row right behind it.
    a_cmdseq_bind_entry inline_entry;
    a_cmdseq_bind_row inline_row;
};

// Results of the set operations.
enum : int {
    CS_BIND_OK = 0,
    CS_BIND_NO_MEMORY = 6,
    CS_BIND_WRAPPED = 7,  // the change numbers wrapped: every entry now carries 1
};

// The most entries one set takes; a 16-bit column count elsewhere bounds it.
constexpr uint32_t CS_BIND_MAX_ENTRIES = 65535;

// Bytes of one entry with its rows (an entry always has room for one row,
// so row 0 can be looked at in a set of array size 0).
size_t i_cs_BindEntrySize(uint16_t rows);

// An empty list-form set: no entries, change number 1, one row, changed.
void i_cs_BindSetInit(a_cmdseq_bind_set* set);
// count zeroed entries of `rows` rows each (what the set held is cleared
// first); one entry of one row is the inline entry. 0, 6 (also for more
// than CS_BIND_MAX_ENTRIES entries) or 7.
[[nodiscard]] int i_cs_BindSetAlloc(a_cmdseq_bind_set* set, uint32_t count, uint16_t rows);
// Another number of rows per entry, keeping every entry and the rows both
// sizes have (new rows zeroed); the entries move into one block. 0, or 6
// with the set cleared.
[[nodiscard]] int i_cs_BindSetResize(a_cmdseq_bind_set* set, uint16_t rows);
// Frees everything the set owns (entries, names) and makes it empty. NULL
// is ignored.
void i_cs_BindSetClear(a_cmdseq_bind_set* set);
// Gives the entry the set's change number, advancing it once between two
// describes. 0, or 7 when the number wrapped.
int i_cs_BindSetStamp(a_cmdseq_bind_set* set, a_cmdseq_bind_entry* entry);
// A new zeroed entry of `rows` rows (0 counts as 1) for a list-form set, not
// yet appended; NULL for a block-form set, for a row count other than that
// of the entries the set holds, or when memory is short.
[[nodiscard]] a_cmdseq_bind_entry* i_cs_BindSetNewEntry(a_cmdseq_bind_set* set, uint16_t rows);
// Appends an entry from i_cs_BindSetNewEntry at the end and counts it.
void i_cs_BindSetAppend(a_cmdseq_bind_set* set, a_cmdseq_bind_entry* entry);
// The last entry (NULL for none), and appending right after it: a reader
// that appends many entries keeps the last one instead of walking the list.
a_cmdseq_bind_entry* i_cs_BindSetLast(const a_cmdseq_bind_set* set);
void i_cs_BindSetAppendAfter(a_cmdseq_bind_set* set, a_cmdseq_bind_entry* last, a_cmdseq_bind_entry* entry);
// Entry `index` (from 0) of a block of entries of `rows` rows.
a_cmdseq_bind_entry* i_cs_BindSetEntry(void* block, size_t index, uint16_t rows);
// Entry `number` (from 1), or NULL when the set has fewer.
a_cmdseq_bind_entry* i_cs_BindSetEntryAt(const a_cmdseq_bind_set* set, uint32_t number);
// The bytes of the variable-length and decimal values of one row: 1 with
// *size set, or 0 (and *size 0) when a long column makes it unknown.
int i_cs_BindSetRowSize(const a_cmdseq_bind_set* set, uint32_t* size);

// The connection's spare description set, made on first use, emptied and
// initialised; the connection no longer keeps a description. NULL when
// memory is short.
[[nodiscard]] a_cmdseq_bind_set* i_cs_GetConnBindSet(a_cmdseq_conn* conn);
// Empties and frees the connection's spare description set.
void i_cs_FreeConnBindSet(a_cmdseq_conn* conn);

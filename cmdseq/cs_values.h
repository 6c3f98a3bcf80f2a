// Values and descriptions on the wire: the host-type codes of bind-set
// entries (cs_bindset.h) and the items that carry their values and
// descriptions in both directions. A request writes input values (one item
// per variable and row, a row-end item after each row, an end item) and
// output descriptions (what the receiving variables want); a reply carries
// description lists that fill a bind set, single values, and rows of values
// that go into the entries' buffers with NULL, missing-value and truncation
// handling. The request steps around these items are cs_request.h.
//
// Every value and description comes from the server: each length it
// carries is checked against the item that holds it, and nothing is
// written into a caller's buffer beyond the entry's length (fixed types:
// beyond the width of the type's host form).
//
// Host types (value tag, description tag, wire form):
//     1 107 'N' the bytes, blank padded when read      2 115 'U' decimal
//     3 110 'P' decimal                                 4 112 'R' 4 bytes
//     5 117 'W' 2 bytes                                 6 116 'V' 4 bytes
//     7 116 'V' 4 bytes                                 8 111 'Q' 8 bytes
//     9 109 'O' / 118 'X' / 119 'Y' (qualifier 1 / 2 / 3) NUL-terminated text
//    12 125 '_' the bytes                              -1 114 'T' long text
//    -2 105 'L' the bytes                              -4 113 'S' long bytes
//    -5 104 'K' 8 bytes       -6 121 '[' 1 byte        -7 106 'M' 1 byte
//   -21 107 'N' NUL-terminated text                   -22 120 'Z' date and time
//   -23 124 '^' 2 bytes      -24 122 '\' 4 bytes      -25 123 ']' 8 bytes
//   -26 126 (no description) the bytes                -27 127 '`' not sent
// A decimal travels as a precision byte, a scale byte and the entry's
// length in bytes; a date and time as 14 packed bytes of a ut_dt_record.
// Multi-byte values are little-endian in memory and on the wire.
#pragma once
#include <cstddef>
#include <cstdint>

struct a_cmdseq_status;
struct a_cmdseq_bind_set;
struct a_cmdseq_bind_entry;
struct a_cs_reply_item;
struct a_cs_error_record;
class a_cmdseq_conn;

enum : int16_t {
    CS_HOST_NONE = 0,  // a column without a description
    CS_HOST_CHAR = 1,
    CS_HOST_NUMERIC = 2,
    CS_HOST_DECIMAL = 3,
    CS_HOST_INT = 4,
    CS_HOST_SMALLINT = 5,
    CS_HOST_REAL = 6,
    CS_HOST_FLOAT = 7,
    CS_HOST_DOUBLE = 8,
    CS_HOST_STRING = 9,
    CS_HOST_VARBINARY = 12,
    CS_HOST_LONG_CHAR = -1,
    CS_HOST_BINARY = -2,
    CS_HOST_LONG_BINARY = -4,
    CS_HOST_BIGINT = -5,
    CS_HOST_TINYINT = -6,
    CS_HOST_BIT = -7,
    CS_HOST_CHARZ = -21,
    CS_HOST_DATETIME = -22,
    CS_HOST_USMALLINT = -23,
    CS_HOST_UINT = -24,
    CS_HOST_UBIGINT = -25,
    CS_HOST_BYTES = -26,
    CS_HOST_BOOKMARK = -27,
};

// Item tags of values and descriptions.
enum : uint8_t {
    CS_TAG_DESC_NONE = 'I',
    CS_TAG_USER_TYPE = 'J',
    CS_TAG_VALUE_MISSING = 101,  // 'e': no value supplied
    CS_TAG_FULL_LENGTH = 102,    // 'f': the full length of the value that follows
    CS_TAG_VALUE_NULL = 103,     // 'g'
    CS_TAG_VALUE_PADDED = 108,   // 'l': in place of 107, blank padded into type -21
};

// No value tag for the type.
constexpr int CS_NO_VALUE_TAG = 32000;
// The bytes of a decimal before its digits (precision, scale).
constexpr size_t CS_DECIMAL_HEAD = 2;
// A date and time on the wire.
constexpr size_t CS_DATETIME_WIRE = 14;
// The longest name kept from a description; the rest is read and dropped.
constexpr size_t CS_NAME_MAX = 65535;

// The type's value tag, or CS_NO_VALUE_TAG.
int i_cs_ValueTag(int16_t type, int16_t qualifier);
// Description tag of the type, or 'I' for a type (or qualifier) without one.
uint8_t i_cs_DescriptionTag(int16_t type, int16_t qualifier);
// The length a description of the type carries for a variable of `length`
// bytes: what the server is asked to cut a variable-length value at (a text
// with its NUL is described by its characters).
uint32_t i_cs_DescribedLength(int16_t type, uint32_t length);
// The variable-length types (-21, -4, -2, -1, 1, 9, 12): their values have a
// length of their own and may come with a full-length prefix.
bool i_cs_IsVariableType(int16_t type);
// Bytes of a fixed type's value on the wire, and of its host form in a
// buffer; 0 for a type that is not of fixed length.
size_t i_cs_FixedWireSize(int16_t type);
size_t i_cs_FixedHostSize(int16_t type);

// The process-wide API kind word (1 embedded SQL, 2 ODBC, ...), recorded at
// every connect; it decides one case of finishing a padded text.
void i_cs_SetApiKind(int32_t kind);
int32_t i_cs_GetApiKind();

// ---- Writing (into the request being built) ----
// A request that has begun writing cannot take its items back: a request
// checks its input values with i_cs_CheckInputValues before its first item.

// 0 when every value the input-value list would send has a value form, 3
// (nothing written) when one does not.
[[nodiscard]] int i_cs_CheckInputValues(const a_cmdseq_bind_set* set, uint16_t values_per_row, uint16_t rows);

// One input value: NULL for a negative indicator, "no value" without a
// data pointer, else the value of the entry's type. An entry of a type
// without a value form is a protocol error (3).
[[nodiscard]] int i_cs_PutValue(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_bind_entry* entry,
                                size_t row);
// The input-value list: values_per_row * rows entries of the set (row 0 of
// each; the rows of an array are further groups of entries), a row-end item
// after each group, then the end item.
[[nodiscard]] int i_cs_PutInputValues(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_bind_set* set,
                                      uint16_t values_per_row, uint16_t rows);
// One description ('I' for a type without one).
[[nodiscard]] int i_cs_PutDescription(a_cmdseq_conn* conn, a_cmdseq_status* status, int16_t type, int16_t qualifier,
                                      int16_t precision, int16_t scale, uint32_t length);
// A description for every entry ('I' for one whose first row has no data
// pointer), then the end item.
[[nodiscard]] int i_cs_PutOutputDescriptions(a_cmdseq_conn* conn, a_cmdseq_status* status,
                                             const a_cmdseq_bind_set* set);

// ---- Reading descriptions ----

// A description reply into the set: each description becomes a new
// one-row entry with its names (flagged as input when `input` is set), then
// the reply header and numbered values with the reply flags applied.
// *usable (when given) is cleared when a description came and set when the
// server allows the description to be kept.
[[nodiscard]] int i_cs_ReadDescription(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_bind_set* set,
                                       int input, int32_t* usable);
// Fills an entry from one description item (its tag and its `length` data
// bytes). 0, or 3 for an unknown tag or too few bytes.
[[nodiscard]] int i_cs_DecodeDescription(a_cmdseq_bind_entry* entry, a_cmdseq_conn* conn, uint8_t tag,
                                         const uint8_t* data, size_t length);
// The user-type name ('J', optional) and the column name (134) of one
// description.
[[nodiscard]] int i_cs_ReadColumnNames(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_bind_entry* entry);

// ---- Reading values ----

// One value item as it is classified and copied.
struct a_cmdseq_value {
    uint8_t tag = 0;          // the value item's tag (after a prefix: the item behind it)
    int16_t type = 0;         // what the destination expects
    int16_t qualifier = 0;
    size_t item_length = 0;   // data bytes of the item; PRES_MARKER_LENGTH for a long item
    const uint8_t* data = nullptr;  // a short item's data
    uint32_t received = 0;    // the value's bytes (a long item's total)
    uint32_t full = 0;        // the full length: the prefix's, else `received`
    void* destination = nullptr;
    uint32_t capacity = 0;    // bytes the destination holds (variable and decimal types)
    uint32_t asked = 0;       // what the server was asked to cut a variable-length value at; 0: not known
    uint8_t padded = 0;       // the value came as 108
    uint8_t read_on = 0;      // a piece cut short of `asked` is read on by the caller, not damaged
};

// Classifies the value item in the record (a prefix reads the item behind
// it); a long item is opened. 0, or 3 for a tag that does not fit the type,
// a prefix shorter than what follows, or (where the record says what was
// asked for) a value longer than that, or one said to be cut that stops
// short of it.
[[nodiscard]] int i_cs_ReadValueHeader(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_value* value);
// Copies the classified value into its destination (a long item is read to
// its end).
[[nodiscard]] int i_cs_ReadValueData(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_value* value);
// What i_cs_FinishString makes of a value said to be cut (its full length
// beyond the bytes received) of which fewer bytes came than the buffer
// shows: a damaged value.
constexpr int CS_FINISH_DAMAGED = -1;
// Terminates or pads a stored value in a buffer of `size` bytes and sets the
// length result: 1 when the value was truncated, else 0; CS_FINISH_DAMAGED
// (the length result then the bytes held) for a value whose full length
// contradicts what came: a length result never covers bytes not written.
int i_cs_FinishString(int16_t type, uint32_t size, uint32_t full, uint32_t received, int padded, void* buffer,
                      uint32_t* length);
// One value item into one row of an entry. *end: the list's end item came;
// *row_end: a row-end item came (result 5, 4 when its record is an error).
// `asked`: what the entry's description asked the server to cut a value
// at (i_cs_DescribedLength), 0 when the request did not say.
[[nodiscard]] int i_cs_ReadValue(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_bind_entry* entry,
                                 size_t row, uint32_t asked, int* end, int* row_end);
// The same for a value item already read (neither an end nor a row end).
// With `read` the caller reads pieces of a value: *read receives the item as
// it was classified, so the caller can hold what it said of the value (its
// bytes, its full length) against what it knows of the value from
// elsewhere; and a piece the server cut short of `asked` with more to come
// is taken as it came, its bytes in the buffer and nothing finished, for
// the caller to read on.
[[nodiscard]] int i_cs_ReadValueItem(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_bind_entry* entry,
                                     size_t row, uint32_t asked, const a_cs_reply_item& item,
                                     a_cmdseq_value* read = nullptr);
// One row of values into the entries of the set that are bound for it.
[[nodiscard]] int i_cs_ReadRow(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_bind_set* set, size_t row,
                               int* end);
// The rows part of an execute or put reply, up to its end item.
[[nodiscard]] int i_cs_ReadResultRows(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_bind_set* set);
// One value into row 0 of the entry (read and dropped without one), then
// the end item.
[[nodiscard]] int i_cs_ReadSingleValue(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_bind_entry* entry);
// Reads past one value item; a row end's record is read into the status
// block, or read past when `skip_record` is set.
[[nodiscard]] int i_cs_SkipValue(a_cmdseq_conn* conn, a_cmdseq_status* status, int* end, int* row_end,
                                 int skip_record);
// The same for an item already read.
[[nodiscard]] int i_cs_SkipValueItem(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cs_reply_item& item,
                                     int* end, int* row_end, int skip_record);
// Reads past the rest of a row list (from `first` when an item of it was
// read already) up to its end item, row records included; *end is set when
// that item came.
[[nodiscard]] int i_cs_SkipRowList(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cs_reply_item* first,
                                   int* end);
// The row error record that follows a row-end item with a nonzero byte, and
// the item behind it (read past): 0 with the record, or a failure.
[[nodiscard]] int i_cs_ReadRowEndRecord(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cs_error_record* record);
// The same record into the block: its code and states replace the block's
// (parameters and text stay). 5.
[[nodiscard]] int i_cs_ReadRowRecord(uint8_t row_end_byte, a_cmdseq_status* status, a_cmdseq_conn* conn);
// Finishes a long item that will not be read (nothing for a short one).
[[nodiscard]] int i_cs_SkipLongItem(a_cmdseq_conn* conn, a_cmdseq_status* status, size_t item_length);

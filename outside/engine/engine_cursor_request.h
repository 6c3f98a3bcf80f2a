// Cursor requests as the server reads them: the layout of each operation on
// a cursor (open with its name, input values, output descriptions and
// first-rows prefetch; close; put with its output descriptions and rows;
// update; delete with its two table texts; resume; explain with its one
// description; describe of a cursor's result and input; the cursor check),
// checked item by item against the message the way engine_cmdseq.h checks
// the other requests. What the checker hands out points into the message;
// the walkers below go over the lists it checked. engine_cursor.h acts on
// the result.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_items.h"

struct a_engine_bytes;

// Operation tags of cursor requests, and the items that only they carry.
enum : uint8_t {
    kOpOpen = 33,                  // 8 bytes: statement, open word, options
    kOpClose = 34,                 // 4 bytes: cursor
    kOpFetch = 35,
    kOpPrefetch = 36,              // 16 bytes
    kOpPut = 39,                   // 4 bytes; output descriptions; rows of values
    kOpUpdate = 40,                // 4 bytes; one row of values
    kOpDelete = 41,                // 4 bytes; two 134 table texts
    kOpResume = 42,                // 4 bytes
    kOpExplain = 43,               // 4 bytes; one description
    kOpDescribeCursorInput = 45,   // 6 bytes: cursor, describe word
    kOpDescribeCursorOutput = 46,  // 6 bytes: cursor, describe word
    kOpCursorCheck = 47,           // 4 bytes: cursor; one per cursor
    kOpCloseByName = 48,           // the name (queued in front of a request)
    kItemOutputHeader = 69,        // 6 bytes: cursor, 0
    kItemOutputColumn = 70,        // 2 bytes: column index
    kItemValueRowEnd = 132,
    kItemBookmarkDescription = '`',  // the extra column of a row's bookmark
    kItemBookmarkValue = 127,        // its value: 4 bytes, the row's number
};

constexpr size_t kCursorNameMax = 128;
constexpr size_t kTableTextMax = 1024;
constexpr uint32_t kCursorInRequest = 0xFFFFFFFFu;

bool engine_cursor_answers(int tag);

struct a_engine_cursor_cmd {
    uint32_t handle = 0;     // the cursor (34 to 47; for 47 the first)
    // open
    uint32_t statement = 0;
    uint16_t open_word = 0;
    uint16_t options = 0;
    const uint8_t* name = nullptr;
    size_t name_length = 0;
    // input values (open, put, update): where the list starts, its values
    // and rows (row ends counted)
    size_t values_at = 0;
    size_t value_count = 0;
    size_t value_rows = 0;
    // output descriptions: put's plain list, or an open's 69 list
    size_t descs_at = 0;
    size_t desc_count = 0;
    bool has_columns = false;     // open: a 69 list
    uint32_t columns_handle = 0;
    // open with first rows
    bool has_prefetch = false;
    uint32_t prefetch_handle = 0;
    uint32_t prefetch_spare = 0;
    uint16_t prefetch_key = 0;
    uint16_t prefetch_rows = 0;
    uint16_t prefetch_purpose = 0;
    // describe
    bool want_result = false;
    bool want_input = false;
    uint16_t describe_word = 0;
    // delete: the texts, each with whether it had data
    const uint8_t* table = nullptr;
    size_t table_length = 0;
    const uint8_t* table2 = nullptr;
    size_t table2_length = 0;
    // explain
    uint8_t explain_tag = 0;
    uint32_t explain_length = 0;
    // cursor check
    size_t checks = 0;
    size_t checks_at = 0;
};

// Checks the items after the operation item (`after` the message position
// behind it) against the operation's layout and fills `out`; false with the
// reason in `why`.
bool engine_cursor_decode(const c_engine_message& message, size_t after, const a_engine_item& op,
                          a_engine_cursor_cmd* out, char* why, size_t why_size);

// One column of an open's 69 list: the index and the description that
// follows it ('I' for a column not wanted), with the length a variable
// type's data carries (0 otherwise).
struct a_engine_column_desc {
    uint16_t column = 0;
    uint8_t tag = 0;
    uint32_t length = 0;
};
// Walks a checked 69 list: start with *cursor = descs_at.
bool engine_cursor_next_column(const c_engine_message& message, size_t* cursor, a_engine_column_desc* out);
// Walks a checked plain description list (put): the tag and its length.
bool engine_cursor_next_desc(const c_engine_message& message, size_t* cursor, uint8_t* tag, uint32_t* length);
// Walks a checked value list: the next value item (a 102 prefix passed
// over) or row end; false at the list's end item.
bool engine_cursor_next_value(const c_engine_message& message, size_t* cursor, a_engine_item* out);
// The length a description item's data gives: variable types their 32-bit
// length, others 0.
uint32_t engine_desc_length(const a_engine_item& desc);

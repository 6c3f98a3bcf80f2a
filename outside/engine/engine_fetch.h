// Fetch, prefetch and get-data requests on the stand-in server's cursors
// (engine_cursor.h keeps the cursors). A fetch (35) moves the client's
// cursor from its current row (absolute with flag 0x0001, from the end
// for a negative absolute offset) and sends the rows wanted in the forms
// the client's last output descriptions asked for (a list of them, 69,
// may come first); a prefetch (36) sends rows ahead of need, going on
// from the last row sent; get data (38) sends a piece of one column of the
// current row. Rows past the last come as a row end carrying "row not
// found". The fault switches ("-zr-fetch-fault", README.md) make rows fail,
// replies end early and cursors close, for the client's tests.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_items.h"

struct a_engine_request;

// The get-data operation: 10 bytes {cursor, offset, column from 1}, the
// piece's description, a second description or 'I'.
constexpr uint8_t kOpGetData = 38;
class c_engine_reply;

// Faults the fetch requests inject.
struct a_engine_fetch_faults {
    int64_t code_row = 0;      // this row (from 1) carries code_row_code instead of its values
    int32_t code_row_code = 0;
    int64_t end_mark_row = 0;  // in a prefetch this row carries 0x80000 and the prefetch ends
    bool no_prefetch = false;  // prefetch replies say value 21
    int32_t prefetch_error = 0;  // prefetch replies end with this error; the next fetch says -853
    bool close_at_end = false;   // a fetch that reaches the end closes the cursor
    // The connection closes after this many items of the reply to a fetch,
    // a prefetch or a get data (-1: never).
    int64_t cut_fetch = -1;
    int64_t cut_prefetch = -1;
    int64_t cut_get_data = -1;
    // Replies to a fetch (with or without a prefetch behind it) and to get
    // data go out this much later, so a test can stop the server meanwhile.
    uint32_t delay_fetch_ms = 0;
    uint32_t delay_get_data_ms = 0;
};

// One "-zr-fetch-fault" value; false with a message.
bool engine_fetch_fault(a_engine_fetch_faults* faults, const char* setting, char* error, size_t error_size);

// Operations that begin a fetch message: the output descriptions (69), a
// fetch, a prefetch, get data.
bool engine_fetch_answers(int tag);

struct a_engine_fetch_cmd {
    bool has_columns = false;     // a 69 list came first
    uint32_t columns_handle = 0;
    size_t descs_at = 0;
    bool has_fetch = false;
    uint32_t handle = 0;          // of the fetch, or of get data
    int32_t offset = 0;
    uint16_t rows = 0;
    uint16_t flags = 0;
    bool has_prefetch = false;
    uint32_t prefetch_handle = 0;
    uint16_t prefetch_key = 0;
    uint16_t prefetch_rows = 0;
    uint16_t prefetch_purpose = 0;
    bool has_get_data = false;
    uint32_t data_offset = 0;
    uint16_t data_column = 0;     // from 1
    uint8_t value_tag = 0;        // the piece's description
    uint32_t value_length = 0;
    uint8_t second_tag = 0;       // 'I' for none
    uint32_t second_length = 0;
};

// Checks a fetch message from its first operation item on (`after` the
// position behind it); false with the reason.
bool engine_fetch_decode(const c_engine_message& message, size_t after, const a_engine_item& op,
                         a_engine_fetch_cmd* out, char* why, size_t why_size);
// The handler of every fetch message; false only when memory is short.
bool engine_fetch_handle(const a_engine_request& request, c_engine_reply* reply);

// What the server is asked to send of a cursor's rows, and when to ask for
// rows ahead of need. Per cursor a column layout says, for each result
// column, whether the client wants its value, in what form and at which
// position among a sent row's values; it travels to the server as output
// descriptions, only for the columns that changed. From the layout comes an
// estimate of the bytes a cached row takes, and from that estimate and the
// environment's prefetch budget the decision whether a fetch asks for a
// block of rows ahead (a prefetch item, answered by a reply that
// cs_row_cache.h takes in) and how many. The cursor record is cs_cursor.h;
// the fetch engine and the open with first rows call these.
#pragma once
#include <cstdint>

struct a_cmdseq_cursor;
struct a_cmdseq_status;
struct a_cmdseq_bind_set;
struct a_cmdseq_bind_entry;
struct a_cmdseq_fetch_req;
class a_cmdseq_conn;

// Bits of a_cmdseq_column::flags.
constexpr uint8_t CS_COLUMN_CHANGED = 0x01;       // its description goes again
constexpr uint8_t CS_COLUMN_BOUND = 0x02;         // an output variable receives it
constexpr uint8_t CS_COLUMN_LONG_ALLOWED = 0x04;  // long-value prefetch allowed
constexpr uint8_t CS_COLUMN_LONG_DECIDED = 0x08;

struct a_cmdseq_column {
    int16_t type;
    int16_t subtype;
    int16_t precision;
    int16_t scale;
    uint32_t length;           // the bound variable's declared length, or 0
    uint32_t prefetch_length;  // what the server is asked to send; 0: not requested
    int16_t prefetch_index;    // position among a row's values; CS_NOT_PREFETCHED: not sent
    uint8_t flags;
    a_cmdseq_bind_entry* bound;  // the variable that receives it, or NULL
};

// Why a prefetch is asked for (the prefetch item's purpose field).
constexpr uint16_t CS_PREFETCH_FOR_FETCH = 1;
constexpr uint16_t CS_PREFETCH_FOR_OPEN = 5;

// The most rows one prefetch asks for, and the counts that keep a cache's
// rows and a position notice within 16 bits.
constexpr uint32_t CS_PREFETCH_MAX_ROWS = 1000;
constexpr uint32_t CS_PREFETCH_MAX_CONSUMED = 65534;
constexpr uint32_t CS_PREFETCH_MAX_CACHED = 65535;

// The layout for max(columns in use, description entries) columns, nothing
// requested yet and every column marked changed. 0, or 6.
[[nodiscard]] int i_cs_AllocColumns(a_cmdseq_cursor* cursor);
// Attaches the output variables to the layout (variable i to column i),
// decides which unbound columns are requested, re-estimates the row and
// fits the row cache to the prefetched columns within the budget. 0, or 6.
[[nodiscard]] int i_cs_BindColumns(a_cmdseq_cursor* cursor, a_cmdseq_bind_set* output);
// A cache of another column count than the prefetched columns is reshaped,
// a quarter smaller each time the budget or memory refuses, down to 10
// rows; what cannot be had is given up and prefetching stops.
void i_cs_FitRowCache(a_cmdseq_cursor* cursor);
// The cursor's row estimate and overflow bytes per row from its layout.
void i_cs_EstimateRowSize(a_cmdseq_cursor* cursor);
// Describes to the server the columns that changed since last time (and
// those gone since), then notes the output set as described. A request
// status.
[[nodiscard]] int i_cs_SendOutputDescriptions(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor,
                                              a_cmdseq_bind_set* output);
// Describes every column as not wanted (a fetch of several rows without
// output variables). A request status.
[[nodiscard]] int i_cs_DescribeUnbound(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor);
// Decides whether this fetch also asks for rows ahead; when it does, sizes
// the cache, writes the notices and the prefetch item and sends the
// message: true. False when it does not, with *out the status of what
// failed on the way (0 when nothing did).
[[nodiscard]] bool i_cs_RequestPrefetch(a_cmdseq_conn* conn, a_cmdseq_fetch_req* request, int* out,
                                        a_cmdseq_status* status, uint16_t purpose);

// A reply item's bytes as a bounded reader (utils/ut_reader.h), and the server
// error record that several replies carry. The reply readers of the request
// layer (cs_request.cpp, cs_statement.cpp, cs_values_read.cpp, ...) take every
// field of an item through these, so a field is read only where it lies
// inside what arrived. A long item (length PRES_MARKER_LENGTH) brings its data
// later, in pieces: its reader is empty, and a field asked of it fails just as
// one asked of a short item that is too short.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cmdseq/cs_status.h"
#include "strm/strm_pres.h"
#include "utils/ut_reader.h"

// One item of a reply as the presentation layer hands it out (read with
// i_cs_GetReplyItem, cs_request.h).
struct a_cs_reply_item {
    uint8_t tag = 0;
    size_t length = 0;  // PRES_MARKER_LENGTH for a long item
    const uint8_t* data = nullptr;
};

inline ut_reader cs_item_reader(size_t length, const uint8_t* data) {
    return length == PRES_MARKER_LENGTH ? ut_reader() : ut_reader(data, length);
}

// A server error record: the code, then the SQL state and its ODBC 3 and
// ODBC 2 forms, five characters each (kept here with a NUL).
struct a_cs_error_record {
    int32_t code = 0;
    char states[3][6] = {};
};

// The record an error-record item's data hold; false when they hold no
// whole record.
[[nodiscard]] inline bool cs_read_error_record(size_t length, const uint8_t* data, a_cs_error_record* out) {
    ut_reader in = cs_item_reader(length, data);
    a_cs_error_record record;
    if (!in.i32le(&record.code)) return false;
    for (char* state : record.states)
        if (!in.copy(state, 5)) return false;
    *out = record;
    return true;
}

// The record's code and states replace the block's; its parameters and text
// are the caller's to keep or drop.
inline void cs_store_error_record(a_cmdseq_status* status, const a_cs_error_record& record) {
    status->code = record.code;
    memcpy(status->state, record.states[0], sizeof status->state);
    memcpy(status->state_odbc3, record.states[1], sizeof status->state_odbc3);
    memcpy(status->state_odbc2, record.states[2], sizeof status->state_odbc2);
}

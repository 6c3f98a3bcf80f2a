// Reading values from a reply (cs_values.h): a value item classified
// against the type its destination expects, copied into the entry's buffer
// within its size, finished as text, and reported as NULL, missing or
// truncated; rows of values with their row-end items and row error records;
// single values; and reading past values that nobody receives. Every item
// is checked against the bytes it carries before they are read.
#include <cstdint>
#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_reply_item.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_value_types.h"
#include "cmdseq/cs_values.h"
#include "strm/strm_pres.h"

namespace {


inline bool is_long(size_t length) { return length == PRES_MARKER_LENGTH; }

int protocol(a_cmdseq_conn* conn) {
    i_cs_ProtocolErrorP(conn->attrib);
    return CS_REQ_PROTOCOL;
}

// Whether a value item's tag fits what the destination expects.
bool accepts(int16_t type, int16_t qualifier, uint8_t tag) {
    const int expected = i_cs_ValueTag(type, qualifier);
    if (expected == CS_NO_VALUE_TAG) return false;
    if (tag == expected) return true;
    if (type == CS_HOST_DECIMAL && tag == i_cs_ValueTag(CS_HOST_NUMERIC, 0)) return true;
    return expected == CS_TAG_BINARY && tag == CS_TAG_VALUE_PADDED;
}

// The result a row's outcome gives, read from the status block, so that a
// result and the block always agree.
int from_block(const a_cmdseq_status* status) {
    if (status->code < 0) return CS_REQ_ERROR;
    return status->code > 0 ? CS_REQ_WARNING : CS_REQ_OK;
}

// Of two reply-received results, the one that says more: 4 over 5 over 0.
int worst(int a, int b) {
    if (a == CS_REQ_ERROR || b == CS_REQ_ERROR) return CS_REQ_ERROR;
    if (a == CS_REQ_WARNING || b == CS_REQ_WARNING) return CS_REQ_WARNING;
    return CS_REQ_OK;
}

// The row-end item's byte: nonzero when a row error record follows.
int row_end_byte(a_cmdseq_conn* conn, const a_cs_reply_item& it, uint8_t* byte) {
    ut_reader in = cs_item_reader(it.length, it.data);
    return in.u8(byte) ? CS_REQ_OK : protocol(conn);
}

// Closes a long item opened by i_cs_ReadValueHeader before a protocol error.
int close_then_protocol(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_value* value) {
    if (is_long(value->item_length)) {
        const int r = SQLPresReceiveEnd(conn->session);
        if (r != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, r, status);
    }
    return protocol(conn);
}

// Reads the item that must close a list.
int expect_end(a_cmdseq_conn* conn, a_cmdseq_status* status) {
    a_cs_reply_item it;
    const int r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) return r;
    return it.tag == CS_TAG_END ? CS_REQ_OK : protocol(conn);
}

// A row-end item with the row error record its byte announces (read into
// the status block): 0 when none came, 5 when it was read, else a failure.
int take_row_end(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cs_reply_item& it) {
    uint8_t byte = 0;
    const int r = row_end_byte(conn, it, &byte);
    if (r != CS_REQ_OK || byte == 0) return r;
    return i_cs_ReadRowRecord(byte, status, conn);
}

}  // namespace

int i_cs_SkipLongItem(a_cmdseq_conn* conn, a_cmdseq_status* status, size_t item_length) {
    if (!is_long(item_length)) return CS_REQ_OK;
    uint32_t total = 0;
    int r = SQLPresReceiveBegin(conn->session, &total);
    if (r == SQLPRES_OK) r = SQLPresReceiveEnd(conn->session);
    if (r != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, r, status);
    return CS_REQ_OK;
}

int i_cs_ReadValueHeader(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_value* value) {
    uint32_t prefix = 0;
    bool prefixed = false;
    value->padded = 0;
    value->received = value->full = 0;
    if (value->tag == CS_TAG_FULL_LENGTH) {
        ut_reader in = cs_item_reader(value->item_length, value->data);
        if (!in.u32le(&prefix)) return protocol(conn);
        prefixed = i_cs_IsVariableType(value->type);
        a_cs_reply_item it;
        const int r = i_cs_GetReplyItem(conn, status, &it);
        if (r != CS_REQ_OK) return r;
        value->tag = it.tag;
        value->item_length = it.length;
        value->data = it.data;
    }
    if (value->tag == CS_TAG_VALUE_MISSING || value->tag == CS_TAG_VALUE_NULL) return CS_REQ_OK;
    if (!accepts(value->type, value->qualifier, value->tag)) return protocol(conn);
    value->padded = value->tag == CS_TAG_VALUE_PADDED;
    if (is_long(value->item_length)) {
        uint32_t total = 0;
        const int r = SQLPresReceiveBegin(conn->session, &total);
        if (r != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, r, status);
        value->received = total;
    } else {
        value->received = static_cast<uint32_t>(value->item_length);
    }
    value->full = prefixed ? prefix : value->received;
    // A full length below what arrived is no full length, nor is one that the
    // callers' signed 32-bit length words cannot hold (it would read as NULL).
    if (value->full < value->received || value->full > static_cast<uint32_t>(INT32_MAX))
        return close_then_protocol(conn, status, value);
    // The server cuts a value at the length it was asked for: more than that,
    // or a value said to be cut short of it, is no value the server sent.
    const uint32_t asked = value->asked;
    if (asked != 0 && i_cs_IsVariableType(value->type) &&
        (value->received > asked || (value->full > value->received && value->received < asked && !value->read_on)))
        return close_then_protocol(conn, status, value);
    return CS_REQ_OK;
}

int i_cs_ReadValueData(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_value* value) {
    const cs_host_type* t = cs_find_host_type(value->type, value->qualifier);
    if (t == nullptr) return close_then_protocol(conn, status, value);
    auto* to = static_cast<uint8_t*>(value->destination);
    const uint32_t received = value->received;
    size_t skip = 0;  // bytes ahead of what is kept
    size_t want = 0;  // bytes kept
    switch (t->copy) {
        case CS_COPY_FIXED:
            if (received < t->wire_size) return close_then_protocol(conn, status, value);
            want = t->wire_size;
            break;
        case CS_COPY_ONE_BYTE:
            want = received < 1 ? received : 1;
            break;
        case CS_COPY_DECIMAL:
            if (received < CS_DECIMAL_HEAD) return close_then_protocol(conn, status, value);
            skip = CS_DECIMAL_HEAD;
            want = received - CS_DECIMAL_HEAD < value->capacity ? received - CS_DECIMAL_HEAD : value->capacity;
            break;
        case CS_COPY_BYTES:
            want = received < value->capacity ? received : value->capacity;
            break;
    }
    if (to == nullptr) want = 0;
    const bool datetime = value->type == CS_HOST_DATETIME;

    if (!is_long(value->item_length)) {
        if (want == 0) return CS_REQ_OK;
        ut_reader in = cs_item_reader(value->item_length, value->data);
        const uint8_t* kept = nullptr;
        if (!in.skip(skip) || !in.bytes(want, &kept)) return protocol(conn);
        if (datetime) cs_unpack_datetime(kept, to);
        else memcpy(to, kept, want);
        return CS_REQ_OK;
    }
    c_strm_sconn* session = conn->session;
    uint8_t scratch[CS_DATETIME_WIRE];
    bool whole = SQLPresReceivePiece(session, scratch, skip) == skip;
    if (whole && want != 0) {
        if (datetime) {
            whole = SQLPresReceivePiece(session, scratch, want) == want;
            if (whole) cs_unpack_datetime(scratch, to);
        } else {
            whole = SQLPresReceivePiece(session, to, want) == want;
        }
    }
    // The rest of a value longer than its buffer is read and dropped here.
    int r = SQLPresReceiveEnd(session);
    if (r == SQLPRES_OK && !whole) r = SQLPRES_ERROR;
    if (r != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, r, status);
    return CS_REQ_OK;
}

int i_cs_ReadRowEndRecord(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cs_error_record* record) {
    a_cs_reply_item it;
    int r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) return r;
    if (it.tag != CS_TAG_ERROR_RECORD || !cs_read_error_record(it.length, it.data, record)) return protocol(conn);
    r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) return r;
    return i_cs_SkipLongItem(conn, status, it.length);
}

int i_cs_ReadRowRecord(uint8_t, a_cmdseq_status* status, a_cmdseq_conn* conn) {
    a_cs_error_record record;
    const int r = i_cs_ReadRowEndRecord(conn, status, &record);
    if (r != CS_REQ_OK) return r;
    // The row's record replaces what the block held, its parameters and
    // text excepted; but a later row's warning must not wipe out an earlier
    // row's error, or a reply with a failed row would read as a success.
    if (status->code >= 0 || record.code < 0) cs_store_error_record(status, record);
    return CS_REQ_WARNING;
}

int i_cs_ReadValue(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_bind_entry* entry, size_t row,
                   uint32_t asked, int* end, int* row_end) {
    *end = 0;
    *row_end = 0;
    a_cs_reply_item it;
    int r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) return r;
    if (it.tag == CS_TAG_END) {
        *end = 1;
        return CS_REQ_OK;
    }
    if (it.tag == CS_TAG_ROW_END) {
        *row_end = 1;
        r = take_row_end(conn, status, it);
        return r == CS_REQ_OK ? CS_REQ_WARNING : r;
    }
    return i_cs_ReadValueItem(conn, status, entry, row, asked, it);
}

int i_cs_ReadValueItem(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_bind_entry* entry, size_t row,
                       uint32_t asked, const a_cs_reply_item& it, a_cmdseq_value* read) {
    a_cmdseq_bind_row* target = entry->row(row);
    a_cmdseq_value value;
    value.tag = it.tag;
    value.item_length = it.length;
    value.data = it.data;
    value.type = entry->type;
    value.qualifier = entry->qualifier;
    value.destination = target->data;
    value.capacity = entry->length;
    value.asked = asked;
    value.read_on = read != nullptr;
    int r = i_cs_ReadValueHeader(conn, status, &value);
    if (r != CS_REQ_OK) return r;
    if (read != nullptr) *read = value;
    if (value.tag == CS_TAG_VALUE_NULL) {
        if (target->indicator == nullptr) {
            i_cs_SetStatusCode(status, CS_ERR_NO_INDICATOR);
            return CS_REQ_ERROR;
        }
        *target->indicator = -1;
        return CS_REQ_OK;
    }
    if (value.tag == CS_TAG_VALUE_MISSING) {
        i_cs_SetStatusCode(status, CS_WARN_NO_VALUE);
        if (target->indicator != nullptr) *target->indicator = -2;
        return CS_REQ_WARNING;
    }
    r = i_cs_ReadValueData(conn, status, &value);
    if (r != CS_REQ_OK) return r;
    if (target->indicator != nullptr) *target->indicator = 0;
    if (target->data == nullptr) return CS_REQ_OK;
    // Cut short with more to come: the caller reads the rest on.
    if (value.read_on && i_cs_IsVariableType(value.type) && value.full > value.received && value.received < asked)
        return CS_REQ_OK;
    const int finished = i_cs_FinishString(entry->type, entry->length, value.full, value.received, value.padded,
                                           target->data, target->length);
    if (finished == CS_FINISH_DAMAGED) return protocol(conn);
    if (finished != 0) {
        i_cs_SetStatusCode(status, CS_WARN_TRUNCATED);
        return CS_REQ_WARNING;
    }
    return CS_REQ_OK;
}

int i_cs_ReadRow(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_bind_set* set, size_t row, int* end) {
    *end = 0;
    bool any_read = false;
    bool flagged = false;
    for (a_cmdseq_bind_entry* e = set != nullptr ? set->first : nullptr; e != nullptr; e = e->next) {
        if (e->row(row)->data == nullptr) continue;
        int value_end = 0, value_row_end = 0;
        const int r = i_cs_ReadValue(conn, status, e, row, 0, &value_end, &value_row_end);
        if (!cs_reply_received(r)) return r;
        if (value_end) {
            // No value at all: the row does not exist. The end of the list
            // inside a row is no row.
            if (any_read) return protocol(conn);
            *end = 1;
            return CS_REQ_OK;
        }
        any_read = true;
        if (value_row_end) {
            // A row ended early; "row not found" also ends the list.
            if (status->code == CS_WARN_ROW_NOT_FOUND) {
                const int e2 = expect_end(conn, status);
                if (e2 != CS_REQ_OK) return e2;
                *end = 1;
            }
            return from_block(status);
        }
        if (r != CS_REQ_OK) flagged = true;
    }
    a_cs_reply_item it;
    int r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) return r;
    if (it.tag == CS_TAG_END) {
        if (any_read) return protocol(conn);
        *end = 1;
        return CS_REQ_OK;
    }
    if (it.tag != CS_TAG_ROW_END) return protocol(conn);
    r = take_row_end(conn, status, it);
    if (r == CS_REQ_WARNING) flagged = true;
    else if (r != CS_REQ_OK) return r;
    return flagged ? from_block(status) : CS_REQ_OK;
}

int i_cs_ReadResultRows(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_bind_set* set) {
    if (set != nullptr && set->rows != 0) {
        int result = CS_REQ_OK;
        int end = 0;
        for (size_t row = 0; row < set->rows && !end; ++row) {
            const int r = i_cs_ReadRow(conn, status, set, row, &end);
            if (!cs_reply_received(r)) return r;
            result = worst(result, r);
        }
        if (!end) {
            const int r = expect_end(conn, status);
            if (r != CS_REQ_OK) return r;
        }
        return result;
    }
    a_cs_reply_item it;
    int r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) return r;
    if (it.tag == CS_TAG_END) return CS_REQ_OK;
    if (it.tag != CS_TAG_ROW_END) return protocol(conn);
    r = take_row_end(conn, status, it);
    if (r != CS_REQ_OK && r != CS_REQ_WARNING) return r;
    const bool recorded = r == CS_REQ_WARNING;
    r = expect_end(conn, status);
    if (r != CS_REQ_OK) return r;
    return recorded ? from_block(status) : CS_REQ_OK;
}

int i_cs_SkipValue(a_cmdseq_conn* conn, a_cmdseq_status* status, int* end, int* row_end, int skip_record) {
    a_cs_reply_item it;
    const int r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) {
        *end = *row_end = 0;
        return r;
    }
    return i_cs_SkipValueItem(conn, status, it, end, row_end, skip_record);
}

int i_cs_SkipValueItem(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cs_reply_item& it, int* end,
                       int* row_end, int skip_record) {
    *end = 0;
    *row_end = 0;
    int r = CS_REQ_OK;
    switch (it.tag) {
        case CS_TAG_END:
            *end = 1;
            return CS_REQ_OK;
        case CS_TAG_ROW_END: {
            *row_end = 1;
            if (!skip_record) return take_row_end(conn, status, it);
            uint8_t byte = 0;
            r = row_end_byte(conn, it, &byte);
            if (r != CS_REQ_OK || byte == 0) return r;
            for (int i = 0; i < 2; ++i) {
                a_cs_reply_item skipped;
                r = i_cs_GetReplyItem(conn, status, &skipped);
                if (r != CS_REQ_OK) return r;
                r = i_cs_SkipLongItem(conn, status, skipped.length);
                if (r != CS_REQ_OK) return r;
            }
            return CS_REQ_OK;
        }
        case CS_TAG_FULL_LENGTH: {
            a_cs_reply_item next;
            r = i_cs_GetReplyItem(conn, status, &next);
            if (r != CS_REQ_OK) return r;
            return i_cs_SkipLongItem(conn, status, next.length);
        }
        default:
            return i_cs_SkipLongItem(conn, status, it.length);
    }
}

int i_cs_SkipRowList(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cs_reply_item* first, int* end) {
    int row_end = 0;
    int r = first != nullptr ? i_cs_SkipValueItem(conn, status, *first, end, &row_end, 1) : CS_REQ_OK;
    while (r == CS_REQ_OK && !*end) r = i_cs_SkipValue(conn, status, end, &row_end, 1);
    return r;
}

int i_cs_ReadSingleValue(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_bind_entry* entry) {
    int end = 0, row_end = 0;
    const int result = entry != nullptr ? i_cs_ReadValue(conn, status, entry, 0, 0, &end, &row_end)
                                        : i_cs_SkipValue(conn, status, &end, &row_end, 1);
    if (!cs_reply_received(result)) return result;
    if (row_end) return protocol(conn);
    if (!end) {
        const int r = expect_end(conn, status);
        if (r != CS_REQ_OK) return r;
    }
    return result;
}

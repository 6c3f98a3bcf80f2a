// The one reader of a reply's row lists (cs_row_list.h).
#include "cmdseq/cs_row_list.h"

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_fetch.h"
#include "cmdseq/cs_prefetch.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_values.h"

namespace {

// Records the error on the connection and hands back the status, so that a caller can return both
// in one expression. It reads nothing more: the rest of the message is still waiting.
int protocol(a_cmdseq_conn* conn) {
    i_cs_ProtocolErrorP(conn->attrib);
    return CS_REQ_PROTOCOL;
}

// An error outranks a warning and a warning outranks success, so one bad value marks the row
// whatever the values after it gave.
int worst(int a, int b) {
    if (a == CS_REQ_ERROR || b == CS_REQ_ERROR) return CS_REQ_ERROR;
    if (a == CS_REQ_WARNING || b == CS_REQ_WARNING) return CS_REQ_WARNING;
    return CS_REQ_OK;
}

bool ends_rows(int32_t code) { return code == CS_WARN_ROW_NOT_FOUND || code == CS_ROW_CODE_END_OF_ROWS; }

// The record a row-end item announces; code 0 when it announces none.
int row_end_record(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cs_reply_item& it,
                   a_cs_error_record* record) {
    *record = a_cs_error_record{};
    ut_reader in = cs_item_reader(it.length, it.data);
    uint8_t announced = 0;
    // An item too short to hold even this one byte is out of form.
    if (!in.u8(&announced)) return protocol(conn);
    if (announced == 0) return CS_REQ_OK;
    return i_cs_ReadRowEndRecord(conn, status, record);
}

// The next column whose value a row carries, from layout entry *index on;
// NULL when none is left.
const a_cmdseq_column* next_column(const a_cmdseq_cursor* cursor, uint32_t* index) {
    const uint32_t columns = cs_layout_columns(cursor);
    while (*index < columns && cursor->columns[*index].prefetch_index == CS_NOT_PREFETCHED) ++*index;
    // *index is left on the column found, not past it, so the caller steps on after reading its
    // value. With three columns of which the middle one is not prefetched, the calls stop at 0,
    // then 2, then 3, where NULL is returned.
    return *index < columns ? &cursor->columns[*index] : nullptr;
}

}  // namespace

int cs_skip_sink::value(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_column&,
                        const a_cs_reply_item& it) {
    int end = 0, row_end = 0;
    return i_cs_SkipValueItem(conn, status, it, &end, &row_end, 1);
}

int cs_array_sink::value(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_column& column,
                         const a_cs_reply_item& it) {
    a_cmdseq_bind_entry* entry = column.bound;
    // The row number is checked against the array before entry->row() is used. A value with
    // nowhere to go is still read to its end, or the next item would be read from the middle of
    // it.
    if (entry == nullptr || output_ == nullptr || row_ >= output_->rows || entry->row(row_)->data == nullptr) {
        int end = 0, row_end = 0;
        return i_cs_SkipValueItem(conn, status, it, &end, &row_end, 1);
    }
    // The server was asked for the column's prefetch length.
    return i_cs_ReadValueItem(conn, status, entry, row_, i_cs_DescribedLength(entry->type, column.prefetch_length),
                              it);
}

int i_cs_ReadPastRows(a_cmdseq_conn* conn, a_cmdseq_status* status, bool* passed) {
    *passed = false;
    a_cs_reply_item it;
    const int r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) return r;
    *passed = it.tag != CS_TAG_END;
    // The item just read goes along, because the skip has to start with it and it cannot be read
    // again.
    int end = 0;
    return i_cs_SkipRowList(conn, status, &it, &end);
}

int i_cs_ExpectListEnd(a_cmdseq_conn* conn, a_cmdseq_status* status) {
    a_cs_reply_item it;
    const int r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) return r;
    return it.tag == CS_TAG_END ? CS_REQ_OK : protocol(conn);
}

int i_cs_ReadListRow(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_cursor* cursor,
                     cs_row_sink* sink, bool any_count, a_cs_list_row* out) {
    *out = a_cs_list_row{};
    a_cs_reply_item it;
    int r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) return r;
    // out->kind still has its default, end, and the sink was not touched, so there is nothing to
    // discard.
    if (it.tag == CS_TAG_END) return CS_REQ_OK;

    // Every failure from here gives the row's values back.
    auto fail = [&](int result) {
        // Also used with CS_REQ_OK, for rows that were read properly but leave no values: the
        // caller then gets 0 and looks at out->kind.
        sink->discard();
        return result;
    };
    uint32_t index = 0;
    int values = CS_REQ_OK;
    while (it.tag != CS_TAG_ROW_END) {
        // The list cannot end inside a row.
        if (it.tag == CS_TAG_END) return fail(protocol(conn));
        if (any_count) {
            int end = 0, row_end = 0;
            r = i_cs_SkipValueItem(conn, status, it, &end, &row_end, 1);
        } else {
            const a_cmdseq_column* column = next_column(cursor, &index);
            // A value of a column the server was not asked for.
            if (column == nullptr) return fail(protocol(conn));
            r = sink->value(conn, status, *column, it);
            ++index;
        }
        // A warning or error about a single value does not stop the row; it is only remembered in
        // values.
        if (!cs_reply_received(r)) return fail(r);
        values = worst(values, r);
        r = i_cs_GetReplyItem(conn, status, &it);
        if (r != CS_REQ_OK) return fail(r);
    }
    r = row_end_record(conn, status, it, &out->record);
    if (r != CS_REQ_OK) return fail(r);

    const int32_t code = out->record.code;
    // With three prefetched columns and two values read, index is 2 and a column is still found,
    // so the row is not whole.
    const bool whole = any_count || next_column(cursor, &index) == nullptr;
    if (code == CS_ERR_ROW_ERROR) {
        out->kind = cs_row_kind::gone;
        return fail(CS_REQ_OK);
    }
    // Must come before the test for a whole row, which takes codes from 0 up.
    if (ends_rows(code)) {
        out->kind = cs_row_kind::last;
        return fail(i_cs_ExpectListEnd(conn, status));
    }
    if (whole && code >= 0) {
        out->kind = cs_row_kind::row;
        out->values = values;
        return CS_REQ_OK;
    }
    out->kind = cs_row_kind::failed;
    return fail(i_cs_ReadPastRows(conn, status, &out->passed));
}

// SQLGetData (odbc_fetch.h): one column of the current row converted like
// a bound column, a long value delivered in pieces that go on where the
// previous call stopped. A column bound with the same working type is read
// again from the column bind set, where the fetch left it; every other
// value comes from the server through the client's get-data request, into
// a one-entry bind set the statement keeps for the purpose.
//
// The piece state lives in odbc_get_data_state, made on the statement's
// first SQLGetData; the work record that stands for the application's
// buffer and the one-entry set are the statement's (odbc_bindset.h).
#include <algorithm>
#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_values.h"
#include "odbc/odbc_bindset.h"
#include "odbc/odbc_convert.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_diag.h"
#include "odbc/odbc_fetch.h"
#include "odbc/odbc_stmt.h"
#include "odbc/odbc_request.h"
#include "odbc/odbc_types.h"

struct odbc_get_data_state {
    int32_t column;  // -1: none
    odbc_piece_state piece;
    // The value's length in bytes as its first piece or its row told it;
    // -1 before. Every later piece must go on to the same length.
    int64_t value_length;
};

namespace {

constexpr int32_t kNotFound = CS_WARN_ROW_NOT_FOUND;
constexpr int32_t kRowGone = CS_ERR_ROW_ERROR;
// Bigger values go as the long types.
constexpr SQLLEN kLongFrom = 32766;

odbc_desc* ard_of(odbc_stmt* s) { return s->descriptors[ODBC_SLOT_ARD]; }
odbc_desc* ird_of(odbc_stmt* s) { return s->descriptors[ODBC_SLOT_IRD]; }

bool is_char_sql(SQLSMALLINT t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }
bool is_bytes_sql(SQLSMALLINT t) {
    return t == SQL_GUID || t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}

odbc_get_data_state* state_of(odbc_stmt* stmt) {
    if (stmt->get_data_record == nullptr) {
        stmt->get_data_record = odbc_desc_rec_new(stmt);
        if (stmt->get_data_record == nullptr) return nullptr;
    }
    if (stmt->get_data != nullptr) return stmt->get_data;
    auto* state = static_cast<odbc_get_data_state*>(odbc_alloc(stmt, sizeof(odbc_get_data_state)));
    if (state == nullptr) return nullptr;
    state->column = -1;
    stmt->get_data = state;
    return state;
}

// The piece state of a column taken up anew.
void restart(odbc_get_data_state* state, int32_t column) {
    state->column = column;
    state->piece = odbc_piece_state{};
    state->value_length = -1;
}

// Whether a piece read from the server at `offset` (bytes) goes with the
// value as it began: a value that began is neither NULL nor missing later,
// and what a piece says is left from its offset (the entry's length word,
// held by the request layer against the reply's own value length) makes
// the same length every time. Otherwise the pieces are of no one value, and
// a length left or a byte count worked out of them could be anything.
bool piece_goes_on(odbc_get_data_state* state, const a_cmdseq_bind_entry* e, uint32_t offset) {
    if (!i_cs_IsVariableType(e->type)) return true;
    const a_cmdseq_bind_row* row = e->row(0);
    const bool value = row->indicator == nullptr || *row->indicator >= 0;
    if (!value) return !state->piece.started;
    if (row->length == nullptr) return true;
    const int64_t length = int64_t{offset} + *row->length;
    if (state->value_length < 0) state->value_length = length;
    return length == state->value_length;
}

// Column 0: the current row's bookmark, 4 bytes (8 for unixODBC's 64-bit
// bookmark); a variable-length bookmark gets what its buffer holds, with
// 01004 and the full length when that is less.
SQLRETURN bookmark(odbc_stmt* stmt, odbc_get_data_state* state, SQLSMALLINT type, SQLPOINTER target,
                   SQLLEN buffer_length, SQLLEN* indicator) {
    const int64_t row = odbc_row_bookmark(stmt, odbc_current_rowset_row(stmt));
    const SQLLEN width = type == SQL_C_UBIGINT ? 8 : 4;
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(row) >> (8 * i));
    SQLLEN room = width;
    if (type == SQL_C_BINARY) room = std::min<SQLLEN>(buffer_length, width);
    memcpy(target, bytes, static_cast<size_t>(room));
    if (indicator != nullptr) *indicator = width;
    state->piece.done = true;
    if (room < width) (void)odbc_diag_post_state(stmt, ODBC_01004);
    return stmt->return_code;
}

// The work record bound into the statement's one-entry set for the
// working type.
bool bind_one(odbc_stmt* stmt, const odbc_desc_record* ird, SQLSMALLINT working) {
    odbc_desc_record* rec = stmt->get_data_record;
    rec->bound_type = working;
    rec->flags = ODBC_REC_BOUND;
    return odbc_bind_get_data_set(stmt, rec, ird) != 0;
}

// The conversion's verdicts other than complete, truncated and more.
void post_conversion(odbc_stmt* stmt, int result) {
    if (result == ODBC_CONVERT_OUT_OF_RANGE) (void)odbc_diag_post_state(stmt, ODBC_22003);
    else if (result == ODBC_CONVERT_NO_ENTRY) (void)odbc_diag_post_state(stmt, ODBC_HY000);
    // ODBC_CONVERT_FAILED: the translation library's message is posted.
}

// Pieces from the server until the application's buffer is full or the
// value ends; then the length still to come at the start of this call.
void pieces(const odbc_fetch_client& client, odbc_stmt* stmt, odbc_get_data_state* state,
            const odbc_desc_record* ird, SQLUSMALLINT column, SQLLEN* indicator) {
    odbc_desc_record* rec = stmt->get_data_record;
    auto* e = static_cast<a_cmdseq_bind_entry*>(rec->rowset_entry);
    const SQLLEN max_length = stmt->max_length == 0 ? ODBC_DEFAULT_MAX_LENGTH : static_cast<SQLLEN>(stmt->max_length);
    const bool hex = rec->concise_type == SQL_C_CHAR && is_bytes_sql(ird->concise_type);
    const SQLLEN wanted = rec->octet_length;
    // A driver buffer shorter than the application's (a character buffer
    // holds one byte less, hexadecimal text two digits a byte) is replaced
    // for this call by one of the application's length, so a value that
    // does not fit is cut, not asked for again. Text and bytes only: any
    // other value has its own size whatever buffer length came with it (a
    // decimal's length is its precision's, which the conversion reads).
    void* const kept_data = e->row(0)->data;
    const uint32_t kept_length = e->length;
    const int16_t kept_type = e->type;
    void* temporary = nullptr;
    if ((rec->flags & ODBC_REC_DIRECT) == 0 && i_cs_IsVariableType(e->type) &&
        static_cast<SQLLEN>(e->length) < wanted && static_cast<SQLLEN>(e->length) < max_length - 2 && !hex) {
        const SQLLEN n = std::min<SQLLEN>(wanted, max_length - 2);
        temporary = odbc_alloc(stmt, static_cast<size_t>(n));
        if (temporary == nullptr) return;  // HY001 posted
        e->row(0)->data = temporary;
        e->length = static_cast<uint32_t>(n);
        if (n > kLongFrom) e->type = e->type == CS_HOST_VARBINARY ? CS_HOST_LONG_CHAR : CS_HOST_LONG_BINARY;
    }
    const SQLLEN earlier = state->piece.delivered;
    bool any = false;
    for (;;) {
        // Hexadecimal text counts two characters a byte of the value.
        const SQLLEN delivered = state->piece.delivered;
        const auto offset = static_cast<uint32_t>(hex ? delivered / 2 : delivered);
        uint32_t full = 0;
        // A piece read sets the indicator: one still marked never came.
        if (e->row(0)->indicator != nullptr) *e->row(0)->indicator = ODBC_SLOT_UNWRITTEN;
        if (e->row(0)->length != nullptr) *e->row(0)->length = 0;
        const int32_t code = client.get_data(stmt, column, offset, e, &full);
        if (code == kRowGone) {
            (void)odbc_diag_post_state(stmt, ODBC_HY109);
            break;
        }
        if (code < 0) {
            (void)odbc_diag_post_client(stmt);
            break;
        }
        if (code == kNotFound) {
            state->piece.done = true;
            if (!any) stmt->return_code = SQL_NO_DATA;
            break;
        }
        if ((e->row(0)->indicator != nullptr && *e->row(0)->indicator == ODBC_SLOT_UNWRITTEN) ||
            !piece_goes_on(state, e, offset)) {
            (void)odbc_diag_post(stmt, ODBC_08S01, nullptr, nullptr, 0, ODBC_NO_ROW, column);
            break;
        }
        const int result =
            odbc_convert_result_value(stmt, rec, rec, ird, 0, 0, 0, &state->piece, nullptr);
        any = true;
        if (result == ODBC_CONVERT_MORE && rec->octet_length > 0) continue;
        if (result == ODBC_CONVERT_TRUNCATED || result == ODBC_CONVERT_MORE)
            (void)odbc_diag_post_state(stmt, ODBC_01004);
        else if (result != ODBC_CONVERT_OK)
            post_conversion(stmt, result);
        break;
    }
    if (temporary != nullptr) {
        e->row(0)->data = kept_data;
        e->length = kept_length;
        e->type = kept_type;
        odbc_free(temporary);
    }
    if (!any || indicator == nullptr || *indicator == SQL_NULL_DATA) return;
    if (state->piece.total == SQL_NO_TOTAL) {
        if (state->piece.done) *indicator += state->piece.delivered - earlier;
    } else if (state->piece.total >= earlier) {
        *indicator = state->piece.total - earlier;
    } else {
        // More came than the value holds: no length left can be told.
        (void)odbc_diag_post(stmt, ODBC_08S01, nullptr, nullptr, 0, ODBC_NO_ROW, column);
    }
}

SQLRETURN column_value(const odbc_fetch_client& client, odbc_stmt* stmt, odbc_get_data_state* state,
                       SQLUSMALLINT column, SQLSMALLINT working, SQLLEN* indicator) {
    odbc_desc_record* rec = stmt->get_data_record;
    const odbc_desc_record* ird = odbc_desc_record_at(ird_of(stmt), column);
    odbc_desc_record* bound = odbc_desc_record_at(ard_of(stmt), column);
    const bool first = !state->piece.started && state->piece.delivered == 0;
    // A column the fetch placed in the column bind set in the same working
    // type (not straight into the application's buffer) is read from there.
    if (first && bound != nullptr && (bound->flags & ODBC_REC_BOUND) != 0 && (bound->flags & ODBC_REC_DIRECT) == 0 &&
        bound->rowset_entry != nullptr && stmt->columns != nullptr &&
        (stmt->stmt_flags & ODBC_STMT_ROWSET_STALE) == 0) {
        odbc_bind_input in{};
        in.working = odbc_result_working_type(rec->concise_type, ird->concise_type);
        in.sql_type = ird->concise_type;
        in.buffer_length = rec->octet_length;
        in.rowset_layout = true;
        in.column_type = ird->concise_type;
        in.max_length = stmt->max_length;
        const SQLSMALLINT same = odbc_choose_binding(in).working;
        const auto row = static_cast<uint16_t>(odbc_current_rowset_row(stmt));
        if (same == bound->bound_type && row < odbc_column_set_rows(stmt)) {
            // The row's length bounds whatever of the value comes later.
            const auto* fetched = static_cast<const a_cmdseq_bind_entry*>(bound->rowset_entry);
            const a_cmdseq_bind_row* at = fetched->row(row);
            if (i_cs_IsVariableType(fetched->type) && at->length != nullptr &&
                (at->indicator == nullptr || *at->indicator >= 0))
                state->value_length = *at->length;
            const int result = odbc_convert_result_value(stmt, rec, bound, ird, 0, 0, row, &state->piece, nullptr);
            if (result == ODBC_CONVERT_OK) return stmt->return_code;
            if (result == ODBC_CONVERT_TRUNCATED) {
                (void)odbc_diag_post_state(stmt, ODBC_01004);
                return stmt->return_code;
            }
            if (result != ODBC_CONVERT_MORE) {
                post_conversion(stmt, result);
                return stmt->return_code == SQL_ERROR ? SQL_ERROR : stmt->return_code;
            }
            // The rest of a long value comes from the server; the length
            // word keeps the value's full length.
            const SQLLEN full = indicator != nullptr ? *indicator : 0;
            if (!bind_one(stmt, ird, working)) return stmt->return_code;
            pieces(client, stmt, state, ird, column, indicator);
            if (indicator != nullptr && *indicator != SQL_NULL_DATA) *indicator = full;
            return stmt->return_code;
        }
    }
    if (!bind_one(stmt, ird, working)) return stmt->return_code;
    if (first && (stmt->lead_flag == ODBC_LEAD_LOST || (stmt->lead_flag && stmt->cursor_lead > 0))) {
        // The client's cursor goes back to the rowset's first row, the
        // current one: by its number when where the cursor stands is not
        // known.
        const bool lost = stmt->lead_flag == ODBC_LEAD_LOST;
        if (lost && stmt->rowset_position == 0) return odbc_diag_post_state(stmt, ODBC_HY109);
        const int32_t code =
            lost ? client.fetch_position(stmt, stmt->rowset_position, ODBC_FETCH_ABSOLUTE, 1)
                 : client.fetch_position(stmt, -static_cast<int32_t>(stmt->cursor_lead), ODBC_FETCH_RELATIVE, 1);
        stmt->cursor_lead = 0;
        stmt->lead_flag = 0;
        if (code == kRowGone) return odbc_diag_post_state(stmt, ODBC_HY109);
        if (code < 0 || code == kNotFound) return odbc_diag_post_client(stmt);
    }
    pieces(client, stmt, state, ird, column, indicator);
    return stmt->return_code;
}

}  // namespace

void odbc_get_data_reset(odbc_stmt* stmt) {
    if (stmt->get_data != nullptr) restart(stmt->get_data, -1);
}

void odbc_get_data_free(odbc_stmt* stmt) {
    odbc_free(stmt->get_data);
    stmt->get_data = nullptr;
    odbc_free_get_data_set(stmt);
}

SQLRETURN odbc_get_data_with(const odbc_fetch_client& client, odbc_stmt* stmt, SQLUSMALLINT column,
                             SQLSMALLINT target_type, SQLPOINTER target, SQLLEN buffer_length, SQLLEN* indicator) {
    odbc_desc* ard = ard_of(stmt);
    odbc_desc* ird = ird_of(stmt);
    if (stmt->state < ODBC_STMT_EXECUTED) return odbc_diag_post_state(stmt, ODBC_HY010);
    if (stmt->state == ODBC_STMT_EXECUTED) return odbc_diag_post_state(stmt, ODBC_24000);
    if (stmt->cursor_code == ODBC_CURSOR_CODE_FORWARD && ard->array_size > 1)
        return odbc_diag_post_state(stmt, ODBC_HY109);
    const bool bookmarks = odbc_attr_value(stmt, SQL_ATTR_USE_BOOKMARKS) != SQL_UB_OFF;
    if (column == 0 && target_type != SQL_C_ULONG && target_type != SQL_C_UBIGINT && target_type != SQL_C_BINARY)
        return odbc_diag_post_state(stmt, ODBC_HY003);
    if ((column == 0 && !bookmarks) || column > ird->count) return odbc_diag_post_state(stmt, ODBC_07009);
    const bool resolved_later = target_type == SQL_ARD_TYPE || target_type == SQL_C_DEFAULT;
    if (buffer_length < 0) return odbc_diag_post_state(stmt, ODBC_HY090);
    if (!resolved_later && !odbc_is_ctype(target_type)) return odbc_diag_post_ctype(stmt, ODBC_HY090, target_type);
    if (target == nullptr) return odbc_diag_post_state(stmt, ODBC_HY009);
    odbc_get_data_state* state = state_of(stmt);
    if (state == nullptr) return stmt->return_code;  // HY001 posted
    if (state->column == column && state->piece.done) return SQL_NO_DATA;
    if (state->column != column) restart(state, column);
    if (column == 0) return bookmark(stmt, state, target_type, target, buffer_length, indicator);

    const odbc_desc_record* impl = odbc_desc_record_at(ird, column);
    if (impl == nullptr) return odbc_diag_post_state(stmt, ODBC_07009);
    odbc_desc_record* rec = stmt->get_data_record;
    rec->precision = impl->precision;
    rec->scale = impl->scale;
    SQLSMALLINT type = target_type;
    if (target_type == SQL_ARD_TYPE) {
        const odbc_desc_record* app = odbc_desc_record_at(ard, column);
        if (app == nullptr) return odbc_diag_post_state(stmt, ODBC_07009);
        type = app->concise_type != 0 ? app->concise_type : app->type;
        if (type == SQL_C_NUMERIC) {
            rec->precision = app->precision;
            rec->scale = app->scale;
        }
    } else if (target_type == SQL_C_DEFAULT) {
        (void)odbc_default_ctype(impl->concise_type, &type);
    }
    if (!odbc_is_ctype(type)) return odbc_diag_post_ctype(stmt, ODBC_HY090, type);
    SQLSMALLINT working = odbc_result_working_type(type, impl->concise_type);
    // Character data of a GUID or binary column is its bytes as
    // hexadecimal text, the GUID's too.
    if (is_char_sql(odbc_ctype_to_sqltype(type)) && is_bytes_sql(impl->concise_type)) working = SQL_BINARY;
    rec->concise_type = type;
    rec->type = type;
    rec->data = target;
    rec->octet_length = buffer_length;
    rec->indicator = indicator;
    rec->octet_length_ptr = indicator;
    if (indicator != nullptr) *indicator = 0;
    return column_value(client, stmt, state, column, working, indicator);
}

SQLRETURN odbc_get_data(odbc_stmt* stmt, SQLUSMALLINT column, SQLSMALLINT target_type, SQLPOINTER target,
                        SQLLEN buffer_length, SQLLEN* indicator) {
    return odbc_get_data_with(odbc_fetch_server, stmt, column, target_type, target, buffer_length, indicator);
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                             SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_IndPtr) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    return odbc_get_data(call.stmt(), ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_IndPtr);
}

// The calls on an open cursor besides fetch and close (tamso9.h): putting
// rows through it, changing and deleting its current row, the next result
// set, describing its result (whole, or names alone into the variables),
// its query plan, and a piece of a long column. Each holds the cursor
// (esql_cursor_call.h) from its request to its end.
#include <cstring>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_cursor_requests.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_fetch.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_statement.h"
#include "esql/esql.h"
#include "esql/esql_cursor_call.h"
#include "utils/ut_alloc.h"

namespace {

// The output SQLDA's indicators get their end-of-call adjustment on every
// path out of a call.
class Adjust {
public:
    Adjust(const a_sqlca_context* ctx, SQLDA* sqlda) : ctx_(ctx), sqlda_(sqlda) {}
    // Declared right after the guard in each call, so it runs after the hold and the bound sets
    // are gone but while the context is still locked.
    ~Adjust() { db_adjust_indicators(ctx_, sqlda_); }
    // A copy would adjust the same indicators twice.
    Adjust(const Adjust&) = delete;
    Adjust& operator=(const Adjust&) = delete;

private:
    const a_sqlca_context* ctx_;
    SQLDA* sqlda_;
};

// Used where the shape of the result may have changed. The next fetch with an SQLDA then finds no
// receivers and binds afresh.
void clear_receivers(a_db_cursor_record* cursor) {
    i_cs_BindSetClear(&cursor->receivers);
    ut_free(cursor->row_buffer);
    cursor->row_buffer = nullptr;
}

// Writes one name into the variable as its type takes it; false for a type
// (or a missing buffer) that cannot take a name. A variable too short for
// anything gets nothing, its indicator the name's length.
bool write_name(sqlda_var* v, const char* name) {
    const size_t full = strlen(name);
    const int16_t code = db_type_code(v->type);
    if (v->data == nullptr ||
        (code != SQLDA_FIXTEXT && code != SQLDA_TEXT && code != SQLDA_VARTEXT && code != SQLDA_VARBINARY))
        return false;
    const int32_t length = v->length;
    // A length of 10 leaves 10 bytes for SQLDA_FIXTEXT, 9 for SQLDA_TEXT (one is for the closing
    // zero), and the length less the header for the varying types. It goes negative when not even
    // the zero or the header fits.
    int32_t room = 0;  // bytes of the name that fit
    if (code == SQLDA_FIXTEXT) room = length;
    else if (code == SQLDA_TEXT) room = length - 1;
    else room = length - DB_VARYING_HEADER;
    // The second test keeps a zero-length SQLDA_FIXTEXT out, whose room is 0 and not negative.
    if (room >= 0 && length > 0) {
        auto* bytes = static_cast<char*>(v->data);
        // Clearing the whole variable first also gives SQLDA_TEXT its closing zero, since at most
        // length - 1 bytes are copied over it.
        memset(bytes, 0, static_cast<size_t>(length));
        const size_t k = full < static_cast<size_t>(room) ? full : static_cast<size_t>(room);
        if (code == SQLDA_FIXTEXT) {
            // Fixed text is padded with blanks and has no closing zero.
            memset(bytes, ' ', static_cast<size_t>(length));
            memcpy(bytes, name, k);
        } else if (code == SQLDA_TEXT) {
            memcpy(bytes, name, k);
        } else {
            // The length word counts the bytes copied, not the full name. It is written with
            // memcpy because the variable need not be aligned for it.
            const auto word = static_cast<uint16_t>(k);
            memcpy(bytes, &word, sizeof word);
            memcpy(bytes + DB_VARYING_HEADER, name, k);
        }
    }
    // "customer" has 8 bytes: in an SQLDA_TEXT of length 6 it becomes "custo" with indicator 8,
    // while length 9 takes it whole with indicator 0. The length is capped at 32767 to fit the
    // 16-bit indicator.
    const bool cut = room < 0 || full > static_cast<size_t>(room);
    if (v->indicator != nullptr) *v->indicator = cut ? static_cast<int16_t>(full > 32767 ? 32767 : full) : 0;
    // A cut name still counts as written; only the indicator tells.
    return true;
}

}  // namespace

// Sets the SQLDA's count to the number of columns described, but writes no more names than the old
// count and the capacity allow. With 12 described, an old count of 5 and a capacity of 10, the
// count becomes 12 and 5 names are written.
void db_names_into_sqlda(a_sqlca_context* ctx, const a_cmdseq_bind_set* description, SQLDA* sqlda, int usertypes) {
    const uint32_t described = description != nullptr ? description->count : 0;
    // Must be read before the next line replaces it, as it limits how many variables are written.
    const int16_t old = sqlda->count;
    sqlda->count = static_cast<int16_t>(described > SQLDA_MAX_VARIABLES ? SQLDA_MAX_VARIABLES : described);
    int64_t n = old < sqlda->count ? old : sqlda->count;
    if (n > sqlda->capacity) n = sqlda->capacity;
    int64_t i = 0;
    for (const a_cmdseq_bind_entry* e = description != nullptr ? description->first : nullptr; e != nullptr && i < n;
         e = e->next, ++i) {
        sqlda_var* v = db_var(sqlda, static_cast<size_t>(i));
        const char* name = usertypes ? e->user_type : e->name;
        if (name == nullptr) {
            // A column with no name leaves the variable's data untouched and marks it null; the
            // loop still steps both list and index, so later names stay in place.
            if (v->indicator != nullptr) *v->indicator = -1;
            continue;
        }
        if (!write_name(v, name)) {
            // Stops at the first variable that cannot take a name. Names already written and the
            // new count remain.
            db_set_sqlca_error(ctx->sqlca, CS_ERR_CONVERSION);
            return;
        }
    }
}

namespace {

// Body of both put calls. Input and output each need one variable for every column of every row,
// so 3 rows of 4 columns take 12 in each SQLDA given.
void put_body(SQLCA* ca, const char* name, SQLDA* input, SQLDA* output, uint32_t rows) {
    DbGuard g(ca, 1);
    if (!g) return;
    a_sqlca_context* ctx = g.context();
    Adjust adjust(ctx, output);
    a_db_cursor_record* cursor = db_open_cursor_named(ctx, name);
    if (cursor == nullptr) return;
    // In 64 bits: a product cut to 16 would pass a short SQLDA and send the
    // wrong rows.
    const int64_t n = int64_t{rows} * cursor->columns;
    // 300 rows of 250 columns make 75000, which 16 bits would cut to 9464. A missing input passes
    // only when nothing is needed, as with a cursor of no columns.
    if (rows > 65535 || n > INT32_MAX || (output != nullptr && output->count < n) ||
        (input != nullptr && input->count < n) || (input == nullptr && n > 0)) {
        db_set_sqlca_error(ca, CS_ERR_SQLDA_TOO_SMALL);
        return;
    }
    if (!db_check_sqlda(ca, input) || !db_check_sqlda(ca, output)) return;
    a_db_bound out;
    if (output != nullptr &&
        !db_bind_sqlda(ctx, output, &out.set, &out.values, static_cast<uint16_t>(rows), static_cast<int32_t>(n)))
        return;
    a_db_bound in;
    // The SQLCA is tested as well, so an error noted there stops the call even if both helpers
    // returned success.
    if (input != nullptr && (!db_bind_sqlda(ctx, input, &in.set, &in.values, 1, static_cast<int32_t>(n)) ||
                             !db_measure_input(ctx, input, &in.set) || ca->code < 0))
        return;
    a_cmdseq_put_req r;
    r.cursor = &cursor->protocol;
    // Without an input SQLDA this is an empty set, not null, whereas an output with nothing bound
    // is sent as null.
    r.input = &in.set;
    r.output = out.set.count != 0 ? &out.set : nullptr;
    r.rows = static_cast<uint16_t>(rows);
    // Declared after both bound sets, so the hold ends before they are released.
    DbCursorHold hold(ctx, cursor);
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    hold.map(i_cs_PutRow(ctx->current_conn, &ctx->status, &r));
    db_add_server_count(ca, r.value1);
    // The number of rows asked for, set whatever the outcome; the server's own count goes only to
    // the running total.
    ca->counters[2] = static_cast<int32_t>(rows);
    if (out.values != nullptr) db_finish_values(output, out.values, static_cast<int32_t>(n));
}

// A cursor name, when given, decides and the statement number is ignored; without one the
// statement is described. Either way the names end up in the SQLDA through db_names_into_sqlda.
void describe_names(SQLCA* ca, const int16_t* number, const char* name, SQLDA* sqlda, int flags, int selector,
                    int usertypes) {
    DbGuard g(ca, 1);
    if (!g) return;
    a_sqlca_context* ctx = g.context();
    if (name != nullptr) {
        a_db_cursor_record* cursor = db_open_cursor_named(ctx, name);
        if (cursor == nullptr || sqlda == nullptr || !db_check_sqlda(ca, sqlda)) return;
        a_cmdseq_describe_cursor_req r;
        r.describe_word = static_cast<uint16_t>(selector);
        r.want_result = (flags & DB_DESCRIBE_OUTPUT) ? 1 : 0;
        r.want_input = (flags & DB_DESCRIBE_INPUT) ? 1 : 0;
        DbCursorHold hold(ctx, cursor);
        i_cs_StatusReset(&ctx->status, ctx->current_conn);
        hold.map(i_cs_DescribeCursor(ctx->current_conn, &ctx->status, &cursor->protocol, &r));
        // The description belongs to the cursor, so it is read before the hold ends and perhaps
        // frees the record.
        if (ca->code >= 0) db_names_into_sqlda(ctx, cursor->protocol.description, sqlda, usertypes);
        return;
    }
    a_db_stmt_record* statement = db_named_statement(ctx, number);
    if (statement == nullptr || sqlda == nullptr || !db_check_sqlda(ca, sqlda)) return;
    a_cmdseq_describe d;
    d.options = static_cast<uint16_t>(selector);
    d.want_output = (flags & DB_DESCRIBE_OUTPUT) ? 1 : 0;
    d.want_input = (flags & DB_DESCRIBE_INPUT) ? 1 : 0;
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    db_map_status(ctx, i_cs_Describe(ctx->current_conn, &ctx->status, &statement->server, &d));
    // Mapping the status may have taken the connection record; the description is then left
    // unread.
    if (ca->code >= 0 && ctx->current_record != nullptr) db_names_into_sqlda(ctx, d.set, sqlda, usertypes);
}

void describe_cursor(SQLCA* ca, const char* name, SQLDA* sqlda, int flags, int usertypes) {
    DbGuard g(ca, 1);
    if (!g) return;
    a_sqlca_context* ctx = g.context();
    a_db_cursor_record* cursor = db_open_cursor_named(ctx, name);
    if (cursor == nullptr || sqlda == nullptr || !db_check_sqlda(ca, sqlda)) return;
    // Done before the request, so even a describe that fails makes the next fetch bind its
    // variables again.
    clear_receivers(cursor);
    a_cmdseq_describe_cursor_req r;
    r.want_result = (flags & DB_DESCRIBE_OUTPUT) ? 1 : 0;
    r.want_input = (flags & DB_DESCRIBE_INPUT) ? 1 : 0;
    DbCursorHold hold(ctx, cursor);
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    hold.map(i_cs_DescribeCursor(ctx->current_conn, &ctx->status, &cursor->protocol, &r));
    if (ca->code < 0) return;
    db_describe_into_sqlda(cursor->protocol.description, sqlda, usertypes);
    // The counter is written only when the caller set the mark flag and the reply says usable;
    // otherwise it keeps its value.
    if ((flags & DB_DESCRIBE_MARK) && r.usable) ca->counters[2] = 1;
}

}  // namespace

ZRV_EXPORT void dbpp_put_into(SQLCA* ca, const char* name, SQLDA* input, SQLDA* output) {
    put_body(ca, name, input, output, 1);
}

ZRV_EXPORT void dbpp_put_array(SQLCA* ca, const char* name, SQLDA* input, SQLDA* output, unsigned rows) {
    // Unlike the array fetch, which clamps, a row count above 65535 is refused as an SQLDA that is
    // too small.
    put_body(ca, name, input, output, rows);
}

ZRV_EXPORT void dbpp_update(SQLCA* ca, const char* name, SQLDA* values) {
    DbGuard g(ca, 1);
    if (!g) return;
    a_sqlca_context* ctx = g.context();
    a_db_cursor_record* cursor = db_open_cursor_named(ctx, name);
    if (cursor == nullptr || !db_check_sqlda(ca, values)) return;
    // Every column needs a variable: a cursor of 5 columns refuses a count of 4. Variables beyond
    // the fifth are accepted but not bound.
    if (values == nullptr || values->count < cursor->columns) {
        db_set_sqlca_error(ca, CS_ERR_SQLDA_TOO_SMALL);
        return;
    }
    a_db_bound in;
    if (!db_bind_sqlda(ctx, values, &in.set, &in.values, 1, cursor->columns) ||
        !db_measure_input(ctx, values, &in.set) || ca->code < 0)
        return;
    a_cmdseq_update_req r;
    r.cursor = &cursor->protocol;
    r.values = &in.set;
    DbCursorHold hold(ctx, cursor);
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    hold.map(i_cs_UpdateRow(ctx->current_conn, &ctx->status, &r));
    // Taken from the request's slots after a failure as well as after success.
    ca->counters[2] = static_cast<int32_t>(r.value2);
    db_add_server_count(ca, r.value1);
}

ZRV_EXPORT void dbpp_delete(SQLCA* ca, const char* name, const char* table, const char* table2) {
    DbGuard g(ca, 1);
    if (!g) return;
    a_sqlca_context* ctx = g.context();
    a_db_cursor_record* cursor = db_open_cursor_named(ctx, name);
    if (cursor == nullptr) return;
    a_cmdseq_delete_req r;
    r.cursor = &cursor->protocol;
    // Both table names are handed on as the caller gave them, with no check here.
    r.table = table;
    r.table2 = table2;
    DbCursorHold hold(ctx, cursor);
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    hold.map(i_cs_DeleteRow(ctx->current_conn, &ctx->status, &r));
    ca->counters[2] = static_cast<int32_t>(r.value2);
    db_add_server_count(ca, r.value1);
}

ZRV_EXPORT void dbpp_resume(SQLCA* ca, const char* name) {
    DbGuard g(ca, 1);
    if (!g) return;
    a_sqlca_context* ctx = g.context();
    a_db_cursor_record* cursor = db_open_cursor_named(ctx, name);
    if (cursor == nullptr) return;
    a_cmdseq_resume_req r;
    r.cursor = &cursor->protocol;
    // Starts from the present column count, which the request may replace with that of the next
    // result set.
    r.result_columns = cursor->columns;
    DbCursorHold hold(ctx, cursor);
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    hold.map(i_cs_Resume(ctx->current_conn, &ctx->status, &r));
    // Any code but 0, warnings included, leaves the old receivers and column count in place.
    if (ca->code != 0) return;
    clear_receivers(cursor);
    // The next fetch with an SQLDA compares this count with the now empty receivers; for 3 columns
    // against 0 it also empties the row cache, so rows of the previous result are not handed out.
    cursor->columns = static_cast<uint16_t>(r.result_columns > 65535 ? 65535 : r.result_columns);
}

ZRV_EXPORT void dbpp_describe_cursor(SQLCA* ca, const char* name, SQLDA* sqlda, int flags) {
    // Passes 0 for usertypes; the variant below lets the caller choose.
    describe_cursor(ca, name, sqlda, flags, 0);
}

ZRV_EXPORT void dbpp_describe_usertypes_cursor(SQLCA* ca, const char* name, SQLDA* sqlda, int flags,
                                               int usertypes) {
    describe_cursor(ca, name, sqlda, flags, usertypes);
}

ZRV_EXPORT void dbpp_describe_names(SQLCA* ca, void*, void*, int16_t* number, const char* name, SQLDA* sqlda,
                                    int flags, int selector) {
    describe_names(ca, number, name, sqlda, flags, selector, 0);
}

ZRV_EXPORT void dbpp_describe_usertypes_names(SQLCA* ca, void*, void*, int16_t* number, const char* name,
                                              SQLDA* sqlda, int flags, int selector, int usertypes) {
    describe_names(ca, number, name, sqlda, flags, selector, usertypes);
}

ZRV_EXPORT void dbpp_explain(SQLCA* ca, const char* name, void*, SQLDA* sqlda) {
    DbGuard g(ca, 1);
    if (!g) return;
    a_sqlca_context* ctx = g.context();
    Adjust adjust(ctx, sqlda);
    a_db_cursor_record* cursor = db_open_cursor_named(ctx, name);
    if (cursor == nullptr || !db_check_sqlda(ca, sqlda)) return;
    // Both are tested because count and capacity are separate fields, and one variable must really
    // exist to take the plan.
    if (sqlda == nullptr || sqlda->count < 1 || sqlda->capacity < 1) {
        db_set_sqlca_error(ca, CS_ERR_NOT_ENOUGH_VALUES);
        return;
    }
    a_db_bound out;
    if (!db_bind_sqlda(ctx, sqlda, &out.set, &out.values, 1, 1)) return;
    a_cmdseq_explain_req r;
    r.cursor = &cursor->protocol;
    // The check above and the successful bind of one variable mean there is a first entry.
    r.output = out.set.first;
    DbCursorHold hold(ctx, cursor);
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    hold.map(i_cs_Explain(ctx->current_conn, &ctx->status, &r));
    // After an error neither the counter nor the variable is finished; the indicators are still
    // adjusted on the way out.
    if (ca->code < 0) return;
    ca->counters[3] = static_cast<int32_t>(r.value3);
    db_finish_values(sqlda, out.values, 1);
}

// Fetches a piece of one column of the current row, starting at the offset, into the first
// variable. Flag bit 0x0001 asks for a second variable to be filled as well.
ZRV_EXPORT void dbpp_get_data(SQLCA* ca, const char* name, int column, int32_t offset, SQLDA* sqlda, int flags) {
    DbGuard g(ca, 1);
    if (!g) return;
    a_sqlca_context* ctx = g.context();
    Adjust adjust(ctx, sqlda);
    a_db_cursor_record* cursor = db_open_cursor_named(ctx, name);
    if (cursor == nullptr || !db_check_sqlda(ca, sqlda)) return;
    const int16_t wanted = (flags & 0x0001) ? 2 : 1;
    if (sqlda == nullptr || sqlda->capacity < wanted || sqlda->count < wanted) {
        db_set_sqlca_error(ca, CS_ERR_NOT_ENOUGH_VALUES);
        return;
    }
    a_db_bound out;
    if (!db_bind_sqlda(ctx, sqlda, &out.set, &out.values, 1, wanted)) return;
    a_cmdseq_get_data_req r;
    r.cursor = &cursor->protocol;
    r.column = static_cast<uint16_t>(column);
    // The offset travels unsigned, so a negative one arrives as a very large number: -1 becomes
    // 4294967295.
    r.offset = static_cast<uint32_t>(offset);
    r.value = out.set.first;
    // The second entry exists because exactly `wanted` variables were bound.
    r.second = wanted == 2 ? out.set.first->next : nullptr;
    DbCursorHold hold(ctx, cursor);
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    const int status = i_cs_GetData(ctx->current_conn, &ctx->status, &r);
    hold.map(status);
    // The limit is an error code and not 0, so a call that ends with that very code still reports
    // its piece.
    if (ca->code >= CS_ERR_REQUEST_INCOMPLETE) {
        ca->counters[2] = static_cast<int32_t>(r.out_count);
        // A reply that never came, or came out of form, wrote no piece this
        // variable may be finished from.
        if (cs_reply_received(status)) db_finish_values(sqlda, out.values, wanted);
    }
    // The running total takes the server's count (0 when no reply stood).
    db_add_server_count(ca, r.out_count);
}

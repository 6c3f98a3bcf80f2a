// Single questions and settings of the current connection (tamso9.h):
// database options, cancelling the running request, whether an identifier
// needs quotes, the client's time and character set, and the library's and
// the connection's properties.
#include <cstring>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_statement.h"
#include "esql/esql.h"

namespace {

constexpr char kVersionText[] = "9.0.2.3648";

// The value of variable 0 as a text of at most its length, NUL-terminated
// in `out`; false when the variable or its buffer is missing.
bool option_value(const SQLDA* sqlda, char* out, size_t size) {
    // An SQLDA that says it holds no variable is refused before `db_var` looks at the first one;
    // both its count and its capacity must reach 1.
    if (sqlda == nullptr || sqlda->count < 1 || sqlda->capacity < 1) return false;
    const sqlda_var* v = db_var(sqlda, 0);
    if (v->data == nullptr) return false;
    const int16_t code = db_type_code(v->type);
    const auto* bytes = static_cast<const char*>(v->data);
    size_t n = 0;
    if (code == SQLDA_VARTEXT || code == SQLDA_VARBINARY) {
        uint16_t word = 0;
        // The variable's length counts the length word as well, so one shorter than that header is
        // refused before the word is read.
        if (v->length < DB_VARYING_HEADER) return false;
        memcpy(&word, bytes, sizeof word);
        // The stored word is the caller's claim and is held to the room behind the header: a word
        // of 50 in a variable with 10 bytes there yields 10 characters.
        n = word < v->length - DB_VARYING_HEADER ? word : static_cast<size_t>(v->length - DB_VARYING_HEADER);
        bytes += DB_VARYING_HEADER;
    } else {
        // Other types are read up to the first NUL or the declared length. A length of zero or
        // less gives an empty text, which still counts as a value.
        n = v->length > 0 ? strnlen(bytes, static_cast<size_t>(v->length)) : 0;
    }
    // Keeps a byte for the NUL. With the 32768 bytes `dbpp_setoption` passes nothing is cut, as a
    // 16-bit length ends at 32767.
    if (n >= size) n = size - 1;
    memcpy(out, bytes, n);
    out[n] = '\0';
    return true;
}

// The entry lock alone (these calls leave the counters as they are): code 0
// written, the context busy. NULL when refused.
a_sqlca_context* enter_clean(SQLCA* ca) {
    a_sqlca_context* ctx = db_enter_context(ca);
    // An error code is only written over a code of 0, so without this a code left from an earlier
    // call would hide this call's own error. The caller must leave through `db_exit_guard`.
    if (ctx != nullptr) db_set_sqlca_code(ca, 0, "00000");
    return ctx;
}

// Warnings are positive codes and count as success.
int outcome(const SQLCA* ca) { return ca->code >= 0 ? 1 : 0; }

}  // namespace

ZRV_EXPORT void dbpp_setoption(SQLCA* ca, int temporary, const char* user, const char* option, SQLDA* sqlda) {
    DbGuard g(ca, 1);
    if (!g) return;
    a_sqlca_context* ctx = g.context();
    if (option == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_OPTION_NAME_MISSING);
        return;
    }
    if (!db_check_sqlda(ca, sqlda)) return;
    // An SQLDA is read within its first variable, and only when it has one.
    char value[32768];
    // A null SQLDA passes both checks and sends a null value, which is distinct from an SQLDA
    // holding an empty text.
    if (sqlda != nullptr && !option_value(sqlda, value, sizeof value)) {
        db_set_sqlca_error(ca, CS_ERR_NOT_ENOUGH_VALUES);
        return;
    }
    a_cmdseq_set_option o;
    o.name = option;
    o.user = user;
    o.value = sqlda != nullptr ? value : nullptr;
    // Only exactly 1 asks for a temporary setting; any other number, such as 2, becomes 0.
    o.temporary = temporary == 1 ? 1 : 0;
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    db_map_status(ctx, i_cs_SetOption(ctx->current_conn, &ctx->status, &o));
}

ZRV_EXPORT void dbpp_getoption(SQLCA* ca, void*, const char* user, const char* option, SQLDA* sqlda) {
    DbGuard g(ca, 1);
    if (!g) return;
    a_sqlca_context* ctx = g.context();
    if (!db_check_sqlda(ca, sqlda)) return;
    // `db_check_sqlda` accepts a null SQLDA, but here one is needed to receive the value.
    if (sqlda == nullptr || sqlda->count < 1 || sqlda->capacity < 1) {
        db_set_sqlca_error(ca, CS_ERR_NOT_ENOUGH_VALUES);
        return;
    }
    if (option == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_OPTION_NAME_MISSING);
        return;
    }
    a_db_bound out;
    if (!db_bind_sqlda(ctx, sqlda, &out.set, &out.values, 1, 1)) return;
    a_cmdseq_get_option o;
    o.name = option;
    o.user = user;
    o.variable = out.set.first;
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    db_map_status(ctx, i_cs_GetOption(ctx->current_conn, &ctx->status, &o));
    // The value is finished in the caller's variable only when the request brought no error; the
    // indicators are adjusted either way.
    if (ca->code >= 0) db_finish_values(sqlda, out.values, 1);
    db_adjust_indicators(ctx, sqlda);
}

ZRV_EXPORT int db_cancel_request(SQLCA* ca) {
    // Meant for a callback of the running call: neither the lock nor the
    // context's status block is touched.
    a_sqlca_context* ctx = db_busy_context(ca);
    if (ctx == nullptr || ctx->current_conn == nullptr) return 0;
    int sent = 0;
    return i_cs_CancelRequest(ctx->current_conn, &sent);
}

ZRV_EXPORT int sql_needs_quotes(SQLCA* ca, const char* identifier) {
    DbGuard g(ca, 1);
    if (!g) return 0;
    a_sqlca_context* ctx = g.context();
    if (identifier == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_INVALID_PARAMETER);
        return 0;
    }
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    db_map_status(ctx, i_cs_NeedsQuotes(ctx->current_conn, &ctx->status, identifier));
    // The answer arrives as an SQLCA code, which stays there for the caller. A return of 0 means
    // either no quotes or a failed call, and only the code tells them apart.
    return ca->code == CS_CODE_NEEDS_QUOTES ? 1 : 0;
}

ZRV_EXPORT int db_time_change(SQLCA* ca) {
    a_sqlca_context* ctx = enter_clean(ca);
    if (ctx == nullptr) return 0;
    if (ctx->current_conn != nullptr) {
        // `i_cs_TimeChange` is not handed the status block, so it is emptied here to keep an
        // earlier request's outcome out of the mapping.
        i_cs_StatusReset(&ctx->status, ctx->current_conn);
        db_map_status(ctx, i_cs_TimeChange(ctx->current_conn));
    } else {
        db_set_sqlca_error(ca, CS_ERR_NOT_CONNECTED);
    }
    db_exit_guard(ctx);
    return outcome(ca);
}

ZRV_EXPORT int db_change_charset(SQLCA* ca, const char* charset) {
    a_sqlca_context* ctx = enter_clean(ca);
    if (ctx == nullptr) return 0;
    // The argument is judged before the connection: an empty name without a connection reports the
    // bad parameter.
    if (charset == nullptr || charset[0] == '\0') {
        db_set_sqlca_error(ca, CS_ERR_BAD_PARAMETER);
    } else if (ctx->current_conn == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_NOT_CONNECTED);
    } else {
        i_cs_StatusReset(&ctx->status, ctx->current_conn);
        db_map_status(ctx, i_cs_ChangeCharset(ctx->current_conn, &ctx->status, charset, strlen(charset)));
    }
    db_exit_guard(ctx);
    return outcome(ca);
}

ZRV_EXPORT int db_get_property(SQLCA* ca, int property, char* buffer, int size) {
    a_sqlca_context* ctx = enter_clean(ca);
    if (ctx == nullptr) return 0;
    if (buffer == nullptr || size <= 0) {
        db_set_sqlca_error(ca, CS_ERR_BAD_PARAMETER);
    } else {
        // Set first, so that an unknown property or a missing connection leaves an empty string.
        buffer[0] = '\0';
        const auto room = static_cast<size_t>(size);
        if (property == DB_PROPERTY_VERSION) {
            // Needs no connection. A text too long is cut without notice and still returns 1: a
            // size of 4 gives "9.0" and the NUL.
            const size_t n = strnlen(kVersionText, room - 1);
            memcpy(buffer, kVersionText, n);
            buffer[n] = '\0';
        } else if (property == DB_PROPERTY_STREAM) {
            if (ctx->current_conn == nullptr) {
                db_set_sqlca_error(ca, CS_ERR_NOT_CONNECTED);
            } else {
                i_cs_StatusReset(&ctx->status, ctx->current_conn);
                // Capped before narrowing to 16 bits, where a size of 65536 would otherwise wrap
                // to 0.
                const auto n = static_cast<uint16_t>(size > 65535 ? 65535 : size);
                db_map_status(ctx, i_cs_GetStreamProperty(ctx->current_conn, property, buffer, n));
            }
        } else {
            db_set_sqlca_error(ca, CS_ERR_BAD_PARAMETER);
        }
    }
    // Every branch above falls through to here, since an early return would leave the context
    // busy.
    db_exit_guard(ctx);
    return outcome(ca);
}

// Prepared statements (tamso9.h): the statement records of the current
// connection record and their numbers, preparing (with a describe into an
// SQLDA, and with an execute in the same request), and describing. The
// execute, drop and connection-information exports are esql_execute.cpp;
// the SQLDA side of a describe is esql_bind.cpp.
//
// Numbers come from the context's next number and run 1 to 32767 round
// again; a number still in use anywhere in the context is skipped, so a new
// statement never shadows an old one after the numbers wrapped.
#include <cstring>
#include <new>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_statement.h"
#include "esql/esql.h"
#include "utils/ut_alloc.h"

namespace {

constexpr int16_t kLastNumber = 32767;

int16_t after(int16_t number) { return number >= kLastNumber || number < 1 ? 1 : static_cast<int16_t>(number + 1); }

bool in_use(const a_sqlca_context* ctx, int16_t number) {
    for (const a_db_conn_record* r = ctx->records; r != nullptr; r = r->next)
        for (const a_db_stmt_record* s = r->statements; s != nullptr; s = s->next)
            if (s->number == number) return true;
    return false;
}

// The first number from the context's next one that no statement holds; 0
// when every number is taken.
int16_t fresh_number(const a_sqlca_context* ctx) {
    int16_t n = ctx->next_statement < 1 ? 1 : ctx->next_statement;
    for (int tries = 0; tries < kLastNumber; ++tries, n = after(n))
        if (!in_use(ctx, n)) return n;
    return 0;
}

// A statement about to be prepared: its record with the number it will
// take. Kind 1 over a number in use drops that statement first, on the
// connection alone (its outcome is nobody's), and takes its number.
struct a_new_statement {
    a_db_stmt_record* record = nullptr;
    bool fresh = false;  // the number came from the context's counter
};

bool begin_statement(a_sqlca_context* ctx, const int16_t* number, int kind, a_new_statement* out) {
    int16_t n = 0;
    if (kind == DB_PREPARE_REUSE && number != nullptr && *number != 0) {
        a_db_stmt_record* old = db_find_statement(ctx, *number);
        if (old != nullptr) {
            if (old->server.handle != 0) (void)i_cs_DropStatement(ctx->current_conn, &old->server.handle);
            n = old->number;
            db_unlink_statement(ctx, old);
        }
    }
    out->fresh = n == 0;
    if (out->fresh) n = fresh_number(ctx);
    void* block = n != 0 ? ut_alloc_zeroed(sizeof(a_db_stmt_record)) : nullptr;
    if (block == nullptr) {
        db_set_sqlca_error(ctx->sqlca, CS_ERR_OUT_OF_MEMORY);
        return false;
    }
    out->record = new (block) a_db_stmt_record{};
    out->record->number = n;
    out->record->env = db_client_env();
    return true;
}

// The record joins the current connection record's list (newest first) and
// the caller learns its number.
void link_statement(a_sqlca_context* ctx, const a_new_statement& s, int16_t* number) {
    a_db_stmt_record* record = s.record;
    record->next = ctx->current_record->statements;
    ctx->current_record->statements = record;
    if (s.fresh || record->number == ctx->next_statement) ctx->next_statement = after(record->number);
    if (number != nullptr) *number = record->number;
}

// Whether the call's request left the statement's connection record in
// place and the code is no error.
bool succeeded(const a_sqlca_context* ctx) { return ctx->sqlca->code >= 0 && ctx->current_record != nullptr; }

// Result columns of a description (parameters are flagged apart).
uint16_t result_columns(const a_cmdseq_bind_set* description) {
    uint16_t n = 0;
    for (const a_cmdseq_bind_entry* e = description != nullptr ? description->first : nullptr; e != nullptr;
         e = e->next)
        if (!(e->attributes & SQLDA_DESCRIBED_PARAMETER)) ++n;
    return n;
}

a_cmdseq_describe describe_request(int flags) {
    a_cmdseq_describe d;
    d.want_output = (flags & DB_DESCRIBE_OUTPUT) ? 1 : 0;
    d.want_input = (flags & DB_DESCRIBE_INPUT) ? 1 : 0;
    return d;
}

// What a describe leaves: the SQLDA filled (when anything was described),
// the record's result columns with the output flag, and counters[2] 1 for
// the mark the caller asked for.
void take_description(a_sqlca_context* ctx, a_db_stmt_record* record, const a_cmdseq_describe& d, int flags,
                      SQLDA* sqlda, int usertypes) {
    if (d.set != nullptr) db_describe_into_sqlda(d.set, sqlda, usertypes);
    if (flags & DB_DESCRIBE_OUTPUT) {
        record->described_columns = result_columns(d.set);
        record->described = 1;
    }
    if ((flags & DB_DESCRIBE_MARK) && d.usable) ctx->sqlca->counters[2] = 1;
}

a_cmdseq_statement_text statement_text(const char* text, int width) {
    const size_t n = strlen(text);
    // A text beyond the request layer's 32-bit length is refused there.
    return a_cmdseq_statement_text{text, n > INT32_MAX ? -1 : static_cast<int32_t>(n), 0, static_cast<uint16_t>(width)};
}

}  // namespace

a_db_stmt_record* db_find_statement(a_sqlca_context* ctx, int16_t number) {
    if (ctx == nullptr || ctx->current_record == nullptr) return nullptr;
    for (a_db_stmt_record* s = ctx->current_record->statements; s != nullptr; s = s->next)
        if (s->number == number) return s;
    return nullptr;
}

a_db_stmt_record* db_named_statement(a_sqlca_context* ctx, const int16_t* number) {
    if (number == nullptr) {
        db_set_sqlca_error(ctx->sqlca, CS_ERR_BAD_IDENTIFIER);
        return nullptr;
    }
    a_db_stmt_record* record = db_find_statement(ctx, *number);
    if (record == nullptr) db_set_sqlca_error(ctx->sqlca, CS_ERR_INVALID_STATEMENT);
    return record;
}

void db_unlink_statement(a_sqlca_context* ctx, a_db_stmt_record* statement) {
    if (ctx->current_record != nullptr) {
        for (a_db_stmt_record** at = &ctx->current_record->statements; *at != nullptr; at = &(*at)->next) {
            if (*at == statement) {
                *at = statement->next;
                break;
            }
        }
    }
    db_free_statement(statement);
}

void db_prepare_body(a_sqlca_context* ctx, int16_t* number, const char* text, SQLDA* sqlda, int kind, int width,
                     bool describe) {
    SQLCA* ca = ctx->sqlca;
    if (number == nullptr || text == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_BAD_IDENTIFIER);
        return;
    }
    if (describe && !db_check_sqlda(ca, sqlda)) return;
    const int prepare_kind = kind & 0xFF;
    const int flags = (kind >> 8) & 0xFF;
    a_new_statement s;
    if (!begin_statement(ctx, number, prepare_kind, &s)) return;
    a_cmdseq_statement_text t = statement_text(text, width);
    a_cmdseq_describe d = describe_request(describe ? flags : 0);
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    const int status = describe ? i_cs_PrepareDescribe(ctx->current_conn, &ctx->status, &s.record->server, &t, &d)
                                : i_cs_Prepare(ctx->current_conn, &ctx->status, &s.record->server, &t);
    db_map_status(ctx, status);
    // The request's result value, or where the text went wrong.
    ca->counters[2] = static_cast<int32_t>(t.prepare_value);
    ca->counters[3] = s.record->server.kind;
    if (!succeeded(ctx)) {
        db_free_statement(s.record);
        return;
    }
    if (describe) take_description(ctx, s.record, d, flags, sqlda, 0);
    s.record->one_shot = prepare_kind == DB_PREPARE_ONE_SHOT ? 1 : 0;
    link_statement(ctx, s, number);
}

ZRV_EXPORT void dbpp_prepare(SQLCA* ca, void*, void*, int16_t* number, const char* text, void*, int kind) {
    DbGuard g(ca, 1);
    if (g) db_prepare_body(g.context(), number, text, nullptr, kind & 0xFF, 0, false);
}

ZRV_EXPORT void dbpp_prepare_into(SQLCA* ca, void*, void*, int16_t* number, const char* text, void*, SQLDA* sqlda,
                                  int kind) {
    DbGuard g(ca, 1);
    if (g) db_prepare_body(g.context(), number, text, sqlda, kind, 0, sqlda != nullptr);
}

ZRV_EXPORT void dbpp_prepare_describe(SQLCA* ca, void*, void*, int16_t* number, const char* text, void*,
                                      SQLDA* sqlda, int kind, int width) {
    DbGuard g(ca, 1);
    if (g) db_prepare_body(g.context(), number, text, sqlda, kind, width, sqlda != nullptr);
}

ZRV_EXPORT void dbpp_prepare_describe_exec(SQLCA* ca, void*, void*, int16_t* number, const char* text, SQLDA* input,
                                           SQLDA* output, int kind, int width) {
    DbGuard g(ca, 1);
    if (!g) return;
    a_sqlca_context* ctx = g.context();
    const int prepare_kind = kind & 0xFF;
    const int flags = (kind >> 8) & 0xFF;
    // Only a one-shot statement has no number to give back.
    if (text == nullptr || (number == nullptr && prepare_kind != DB_PREPARE_ONE_SHOT)) {
        db_set_sqlca_error(ca, CS_ERR_BAD_IDENTIFIER);
        return;
    }
    if (!db_check_sqlda(ca, input) || !db_check_sqlda(ca, output)) return;
    a_db_bound in;
    if (input != nullptr &&
        (!db_bind_sqlda(ctx, input, &in.set, &in.values, 1, -1) || !db_measure_input(ctx, input, &in.set) ||
         ca->code < 0))
        return;
    a_new_statement s;
    if (!begin_statement(ctx, number, prepare_kind, &s)) return;
    a_cmdseq_statement_text t = statement_text(text, width);
    a_cmdseq_describe d = describe_request(flags);
    a_cmdseq_execute x;
    x.input = input != nullptr ? &in.set : nullptr;
    // A one-shot statement is dropped here, once its description is in the
    // output SQLDA: the request layer's own drop would take the description
    // with it. Either way the drop travels with the next request.
    x.drop_after = 0;
    int32_t not_executed = 0;
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    const int status = i_cs_PrepareDescribeExecute(ctx->current_conn, &ctx->status, &s.record->server, &t, &d, &x,
                                                   &not_executed);
    db_map_status(ctx, status);
    const uint8_t statement_kind = s.record->server.kind;
    if (!succeeded(ctx)) {
        ca->counters[2] = static_cast<int32_t>(t.prepare_value);
        db_free_statement(s.record);
    } else {
        take_description(ctx, s.record, d, flags & ~DB_DESCRIBE_MARK, output, 0);
        ca->counters[2] = static_cast<int32_t>(x.execute_value);
        if (not_executed) {
            db_clear_sqlca(ca);
            db_set_sqlca_error(ca, CS_WARN_PREPARED_NOT_EXECUTED);
        }
        if (prepare_kind != DB_PREPARE_ONE_SHOT) {
            s.record->one_shot = 0;
            link_statement(ctx, s, number);
        } else {
            if (s.record->server.handle != 0) (void)i_cs_DropStatement(ctx->current_conn, &s.record->server.handle);
            db_free_statement(s.record);
        }
    }
    db_add_server_count(ca, x.row_count);
    ca->counters[3] = statement_kind;
}

namespace {

void describe(SQLCA* ca, int16_t* number, SQLDA* sqlda, int flags, int usertypes) {
    DbGuard g(ca, 1);
    if (!g) return;
    a_sqlca_context* ctx = g.context();
    a_db_stmt_record* record = db_named_statement(ctx, number);
    if (record == nullptr) return;
    if (sqlda == nullptr || !db_check_sqlda(ca, sqlda)) return;
    a_cmdseq_describe d = describe_request(flags);
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    db_map_status(ctx, i_cs_Describe(ctx->current_conn, &ctx->status, &record->server, &d));
    if (succeeded(ctx)) take_description(ctx, record, d, flags, sqlda, usertypes);
}

}  // namespace

ZRV_EXPORT void dbpp_describe(SQLCA* ca, void*, void*, int16_t* number, SQLDA* sqlda, int flags) {
    describe(ca, number, sqlda, flags, 0);
}

ZRV_EXPORT void dbpp_describe_usertypes(SQLCA* ca, void*, void*, int16_t* number, SQLDA* sqlda, int flags,
                                        int usertypes) {
    describe(ca, number, sqlda, flags, usertypes);
}

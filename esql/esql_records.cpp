// The connection records of a context and the statement and cursor records
// each owns (esql.h): making, finding and dropping them, and the clean-up of
// cursor records after the server closed cursors behind the client's back.
// A record holds one reference on its connection object; dropping the
// record releases it, so the object goes with the last holder.
#include <cstring>
#include <new>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_small_requests.h"
#include "esql/esql.h"
#include "utils/ut_alloc.h"
#include "utils/ut_str.h"

namespace {

bool same_name(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return ut_stricmp(a, b) == 0;
}

void free_statements(a_db_stmt_record* list) {
    while (list != nullptr) {
        a_db_stmt_record* next = list->next;
        db_free_statement(list);
        list = next;
    }
}

void free_cursors(a_cmdseq_conn* conn, a_db_cursor_record* list) {
    while (list != nullptr) {
        a_db_cursor_record* next = list->next;
        db_free_cursor(conn, list);
        list = next;
    }
}

}  // namespace

void db_free_statement(a_db_stmt_record* statement) { ut_free(statement); }

void db_free_cursor(a_cmdseq_conn* conn, a_db_cursor_record* cursor) {
    if (cursor == nullptr) return;
    // The connection must not keep pointing at the record's protocol state.
    if (conn != nullptr && db_cursor_open(cursor)) i_cs_RemoveCursor(conn, &cursor->protocol);
    i_cs_ReleaseCursorResources(nullptr, &cursor->protocol);
    i_cs_BindSetClear(&cursor->receivers);
    // The server's statements end with the connection or were dropped
    // before; only the client's record is left to free.
    db_free_statement(cursor->one_shot);
    ut_free(cursor->name);
    ut_free(cursor->row_buffer);
    ut_free(cursor);
}

a_db_conn_record* db_find_connection(a_sqlca_context* ctx, const char* name) {
    if (ctx == nullptr) return nullptr;
    for (a_db_conn_record* r = ctx->records; r != nullptr; r = r->next)
        if (same_name(r->name, name)) return r;
    return nullptr;
}

a_db_conn_record* db_add_connection(a_sqlca_context* ctx, const char* name, a_cmdseq_conn* conn,
                                    int32_t string_check) {
    a_db_conn_record* record = db_find_connection(ctx, name);
    if (record == nullptr) {
        void* block = ut_alloc_zeroed(sizeof(a_db_conn_record));
        if (block == nullptr) return nullptr;
        record = new (block) a_db_conn_record{};
        if (name != nullptr) {
            const size_t n = strlen(name) + 1;
            record->name = static_cast<char*>(ut_try_alloc(n));
            if (record->name == nullptr) {
                ut_free(record);
                return nullptr;
            }
            memcpy(record->name, name, n);
        }
        record->next = ctx->records;
        ctx->records = record;
    }
    record->conn = conn;
    record->string_check = string_check;
    ctx->current_record = record;
    return record;
}

void db_drop_record(a_sqlca_context* ctx, a_db_conn_record* record) {
    if (ctx == nullptr || record == nullptr) return;
    if (ctx->current_record == record) {
        ctx->current_record = nullptr;
        ctx->current_conn = nullptr;
    }
    for (a_db_conn_record** at = &ctx->records; *at != nullptr; at = &(*at)->next) {
        if (*at == record) {
            *at = record->next;
            break;
        }
    }
    free_statements(record->statements);
    free_cursors(record->conn, record->cursors);
    // The block may format with the connection's catalogue, which goes with
    // the connection object.
    i_cs_StatusDetachMessages(&ctx->status);
    if (record->conn != nullptr) record->conn->release();
    ut_free(record->name);
    ut_free(record);
}

void db_remove_connection(a_sqlca_context* ctx, const char* name) {
    db_drop_record(ctx, db_find_connection(ctx, name));
}

void db_cleanup_closed_cursors(a_sqlca_context* ctx) {
    a_db_conn_record* record = ctx != nullptr ? ctx->current_record : nullptr;
    if (record == nullptr) return;
    for (a_db_cursor_record** at = &record->cursors; *at != nullptr;) {
        a_db_cursor_record* cursor = *at;
        if (db_cursor_open(cursor)) {
            at = &cursor->next;
            continue;
        }
        if (cursor->one_shot != nullptr) {
            if (ctx->current_conn != nullptr) (void)i_cs_DropStatement(ctx->current_conn, &cursor->one_shot->server.handle);
        } else if (!cursor->declared_explicitly) {
            // Opened without a declare: the name stays usable for the next open.
            cursor->protocol.rows_consumed = 0;
            cursor->protocol.prefetch_received = 0;
            cursor->protocol.prefetch_requested = 0;
            at = &cursor->next;
            continue;
        }
        *at = cursor->next;
        db_free_cursor(ctx->current_conn, cursor);
    }
}

a_db_cursor_record* db_find_cursor(a_sqlca_context* ctx, const char* name) {
    if (ctx == nullptr || ctx->current_record == nullptr || name == nullptr) return nullptr;
    for (a_db_cursor_record* c = ctx->current_record->cursors; c != nullptr; c = c->next)
        if (same_name(c->name, name)) return c;
    return nullptr;
}

void db_unlink_cursor(a_sqlca_context* ctx, a_db_cursor_record* cursor) {
    if (ctx == nullptr || ctx->current_record == nullptr) return;
    for (a_db_cursor_record** at = &ctx->current_record->cursors; *at != nullptr; at = &(*at)->next) {
        if (*at == cursor) {
            *at = cursor->next;
            cursor->next = nullptr;
            return;
        }
    }
}

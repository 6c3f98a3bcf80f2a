// The cursors of a connection's SQLite side and their requests (see
// engine_cursor.h). A cursor's rows are read from its statement into
// copies of SQLite's values only as far as a request needs them; the copies
// stay until the result set ends, so a row once read can be sent again.
// Positioned update and delete find the client's current row in its origin
// table (SQLite's column metadata names table and column of each result
// column) by the values the row was read with, and change it by rowid.
#include "outside/engine/engine_cursor.h"

#include <sqlite3.h>

#include <cstring>

#include "outside/engine/engine_answer.h"
#include "outside/engine/engine_choices.h"
#include "outside/engine/engine_cmdseq.h"
#include "outside/engine/engine_cursor_internal.h"
#include "outside/engine/engine_decimal.h"
#include "outside/engine/engine_handlers.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_options.h"
#include "outside/engine/engine_sync_procedures.h"
#include "outside/engine/engine_result_types.h"
#include "outside/engine/engine_sql_internal.h"
#include "outside/engine/engine_state.h"
#include "utils/ut_alloc.h"
#include "utils/ut_str.h"

namespace engine_cursor_parts {

using namespace engine_sql_parts;

constexpr uint16_t kOptWithTransaction = 0x0001;
constexpr uint32_t kFlagClosedWithTransaction = 0x10;
constexpr uint32_t kFlagCheckCursors = 0x40;
constexpr uint32_t kCheckClosed = 0x10000;
constexpr size_t kCursorsMax = 1024;
constexpr int32_t kNoResultSet = 105;

void c_cursor::end_set() {
    if (live != nullptr) sqlite3_finalize(live);
    live = nullptr;
    if (reread != nullptr) sqlite3_finalize(reread);
    reread = nullptr;
    if (echo != nullptr) sqlite3_finalize(echo);
    echo = nullptr;
    db = nullptr;
    for (size_t i = 0; i < chunk_count; ++i) ut_free(chunks[i]);
    ut_free(chunks);
    chunks = nullptr;
    chunk_count = chunk_room = first_chunk = 0;
    ut_free(spare_chunk);
    spare_chunk = nullptr;
    while (first_block != nullptr) {
        a_value_block* next = first_block->next;
        ut_free(first_block);
        first_block = next;
    }
    last_block = nullptr;
    ut_free(keys);
    keys = nullptr;
    ut_free(changed);
    changed = nullptr;
    rows = dropped = key_room = 0;
    keyed = bookmark = false;
    key_table = kNoName;
    ut_free(forms);
    forms = nullptr;
    columns = 0;
    complete = false;
    position = notice_base = ahead = 0;
    names.clear();
    tables.clear();
}

}  // namespace engine_cursor_parts

struct a_engine_cursors : public c_utils_base {
    engine_cursor_parts::c_cursor* first = nullptr;
    uint32_t next = 1;
    size_t count = 0;
};

namespace engine_cursor_parts {

a_engine_cursors* list_of(a_engine_sql* s) {
    if (s == nullptr) return nullptr;
    if (s->cursors == nullptr) s->cursors = new a_engine_cursors;
    return s->cursors;
}

c_cursor* find(a_engine_sql* s, uint32_t handle) {
    if (s == nullptr || s->cursors == nullptr) return nullptr;
    for (c_cursor* c = s->cursors->first; c != nullptr; c = c->next)
        if (c->handle == handle) return c;
    return nullptr;
}

void unlink(a_engine_sql* s, c_cursor* cursor) {
    for (c_cursor** at = &s->cursors->first; *at != nullptr; at = &(*at)->next) {
        if (*at != cursor) continue;
        *at = cursor->next;
        --s->cursors->count;
        return;
    }
}

void close_cursor(a_engine_sql* s, c_cursor* cursor) {
    unlink(s, cursor);
    delete cursor;
}

bool name_listed(const c_engine_buf& list, const char* name) {
    for (size_t at = 0; at < list.size();) {
        const char* each = reinterpret_cast<const char*>(list.data()) + at;
        if (ut_stricmp(each, name) == 0) return true;
        at += strlen(each) + 1;
    }
    return false;
}

// Collects the tables a statement reads while it is prepared.
int collect_tables(void* context, int action, const char* table, const char*, const char*, const char*) {
    auto* tables = static_cast<c_engine_buf*>(context);
    if (action == SQLITE_READ && table != nullptr && !name_listed(*tables, table))
        (void)(tables->append_text(table) && tables->put_u8(0));
    return SQLITE_OK;
}

// The open's values for a statement's markers (markers past them stay NULL).
bool bind_inputs(const a_engine_sql* s, const c_cursor* c, sqlite3_stmt* stmt, a_error* e) {
    const int markers = sqlite3_bind_parameter_count(stmt);
    size_t at = 0;
    a_engine_item it;
    for (int index = 1; engine_cursor_next_value(c->inputs, &at, &it) && it.tag != kItemValueRowEnd; ++index)
        if (index <= markers && !bind_value(s, stmt, index, it, e)) return false;
    return true;
}

bool append_name(c_engine_buf* names, const char* name, size_t* at) {
    *at = kNoName;
    if (name == nullptr) return true;
    *at = names->size();
    return names->append_text(name) && names->put_u8(0);
}

// The forms of the result set's columns as they are described, and their
// origins.
bool take_columns(c_cursor* c, sqlite3_stmt* stmt, a_error* e) {
    c->columns = sqlite3_column_count(stmt);
    c->forms = static_cast<a_column*>(ut_alloc(sizeof(a_column) * (size_t)c->columns));
    const std::vector<std::string> types = engine_result_types(stmt);
    for (int i = 0; i < c->columns; ++i) {
        uint8_t data[6];
        size_t n = 0;
        a_column& k = c->forms[i];
        const uint8_t tag = describe_type(types[static_cast<size_t>(i)].c_str(), data, &n);
        // A decimal sent as described keeps its declared precision and scale.
        set_form(&k, tag, tag == 'P' ? static_cast<uint32_t>(data[2] | (data[3] << 8)) : 0);
        // Whatever form the client asks for, a decimal's value is its text at its scale.
        k.decimal = tag == 'P';
        k.scale = tag == 'P' ? data[3] : 0;
        if (!append_name(&c->names, sqlite3_column_table_name(stmt, i), &k.table) ||
            !append_name(&c->names, sqlite3_column_origin_name(stmt, i), &k.origin)) {
            set_error(e, -300, "40000", "Out of memory");
            return false;
        }
    }
    return true;
}

enum class e_set { ok, none, no_columns, failed };

// Starts the result set of the statement at set_at, passing over blank
// text; a statement without result columns is run and passed over when
// `run_others` (a procedure's other statements), else it is refused.
e_set start_set(a_engine_sql* s, c_cursor* c, bool run_others, a_error* e) {
    for (;;) {
        const char* base = reinterpret_cast<const char*>(c->text.data());
        const size_t length = c->text.size();
        if (c->set_at >= length) return e_set::none;
        c_engine_buf tables;
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        sqlite3_set_authorizer(s->db, collect_tables, &tables);
        const int rc = sqlite3_prepare_v2(s->db, base + c->set_at, static_cast<int>(length - c->set_at), &stmt, &tail);
        // Back to the table locks' check.
        engine_sync_lock_authorizer(s->db, nullptr);
        if (rc != SQLITE_OK) {
            sqlite_error(s->db, rc, e);
            return e_set::failed;
        }
        c->set_end = tail != nullptr ? static_cast<size_t>(tail - base) : length;
        if (stmt == nullptr) {
            c->set_at = c->set_end;
            continue;
        }
        if (sqlite3_column_count(stmt) == 0) {
            bool ok = run_others && bind_inputs(s, c, stmt, e) && (sqlite3_stmt_readonly(stmt) || begin_write(s, e));
            int step = ok ? sqlite3_step(stmt) : SQLITE_DONE;
            while (step == SQLITE_ROW) step = sqlite3_step(stmt);
            if (ok && step != SQLITE_DONE) {
                sqlite_error(s->db, step, e);
                ok = false;
            }
            sqlite3_finalize(stmt);
            if (!run_others) return e_set::no_columns;
            if (!ok) return e_set::failed;
            c->set_at = c->set_end;
            continue;
        }
        if (!bind_inputs(s, c, stmt, e) || !take_columns(c, stmt, e)) {
            sqlite3_finalize(stmt);
            c->end_set();
            return e_set::failed;
        }
        tables.move_to(&c->tables);
        c->live = stmt;
        c->db = s->db;
        ++c->set_number;
        return e_set::ok;
    }
}

a_cell* add_row(c_cursor* c) {
    const size_t held = c->rows - c->dropped;
    if (c->keyed && held >= c->key_room) {
        const size_t grown = c->key_room == 0 ? 16 : c->key_room * 2;
        auto* keys = static_cast<int64_t*>(ut_try_realloc(c->keys, grown * sizeof(int64_t)));
        if (keys == nullptr) return nullptr;
        c->keys = keys;
        auto* changed = static_cast<uint8_t*>(ut_try_realloc(c->changed, grown));
        if (changed == nullptr) return nullptr;
        c->changed = changed;
        c->key_room = grown;
    }
    const size_t in_chunk = c->rows % c_cursor::kChunkRows;
    const size_t chunk = c->rows / c_cursor::kChunkRows - c->first_chunk;
    // A row whose values could not all be kept is not counted: its chunk
    // is already there for the next try.
    if (chunk == c->chunk_count) {
        if (c->chunk_count == c->chunk_room) {
            const size_t grown = c->chunk_room == 0 ? 8 : c->chunk_room * 2;
            auto* chunks = static_cast<a_cell**>(ut_try_realloc(c->chunks, grown * sizeof(a_cell*)));
            if (chunks == nullptr) return nullptr;
            c->chunks = chunks;
            c->chunk_room = grown;
        }
        a_cell* fresh = c->spare_chunk;
        c->spare_chunk = nullptr;
        if (fresh == nullptr)
            fresh = static_cast<a_cell*>(
                ut_try_alloc(c_cursor::kChunkRows * (c->columns > 0 ? (size_t)c->columns : 1) * sizeof(a_cell)));
        if (fresh == nullptr) return nullptr;
        c->chunks[c->chunk_count++] = fresh;
    }
    return c->chunks[chunk] + in_chunk * (size_t)c->columns;
}

namespace {

constexpr size_t kValueBlock = 64 * 1024;

// Room for n bytes and a NUL in the value store, for row `row`; null when
// memory is exhausted.
uint8_t* store_bytes(c_cursor* c, size_t row, const void* bytes, size_t n) {
    a_value_block* b = c->last_block;
    if (b == nullptr || b->size - b->used < n + 1) {
        const size_t size = n + 1 > kValueBlock ? n + 1 : kValueBlock;
        b = static_cast<a_value_block*>(ut_try_alloc(sizeof(a_value_block) + size));
        if (b == nullptr) return nullptr;
        b->next = nullptr;
        b->used = 0;
        b->size = size;
        b->last_row = row;
        if (c->last_block != nullptr) c->last_block->next = b;
        else c->first_block = b;
        c->last_block = b;
    }
    uint8_t* at = b->data() + b->used;
    if (n != 0) memcpy(at, bytes, n);
    at[n] = 0;
    b->used += n + 1;
    if (row > b->last_row) b->last_row = row;
    return at;
}

bool keep(c_cursor* c, size_t row, int type, int64_t i, double d, const void* bytes, int n, a_cell* cell) {
    cell->type = static_cast<uint8_t>(type);
    cell->length = 0;
    cell->v.i = 0;
    switch (type) {
    case SQLITE_INTEGER: cell->v.i = i; return true;
    case SQLITE_FLOAT: cell->v.d = d; return true;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        const size_t length = n > 0 ? static_cast<size_t>(n) : 0;
        const uint8_t* at = store_bytes(c, row, bytes, length);
        if (at == nullptr) {
            cell->type = SQLITE_NULL;
            return false;
        }
        cell->v.bytes = at;
        cell->length = static_cast<uint32_t>(length);
        return true;
    }
    default: cell->type = SQLITE_NULL; return true;
    }
}

}  // namespace

bool keep_value(c_cursor* c, size_t row, sqlite3_value* value, a_cell* cell) {
    const int type = sqlite3_value_type(value);
    switch (type) {
    case SQLITE_INTEGER: return keep(c, row, type, sqlite3_value_int64(value), 0, nullptr, 0, cell);
    case SQLITE_FLOAT: return keep(c, row, type, 0, sqlite3_value_double(value), nullptr, 0, cell);
    case SQLITE_TEXT: {
        // The text's bytes as they are (the databases are UTF-8): asking for
        // text would make SQLite copy a value read from a page only to
        // terminate it, and the store terminates its copy anyway.
        const void* t = sqlite3_value_blob(value);
        return keep(c, row, type, 0, 0, t, sqlite3_value_bytes(value), cell);
    }
    case SQLITE_BLOB: {
        const void* b = sqlite3_value_blob(value);
        return keep(c, row, type, 0, 0, b, sqlite3_value_bytes(value), cell);
    }
    default: return keep(c, row, SQLITE_NULL, 0, 0, nullptr, 0, cell);
    }
}

sqlite3_value* cell_value(c_cursor* c, const a_cell& cell) {
    if (c->echo == nullptr) {
        if (c->db == nullptr || sqlite3_prepare_v2(c->db, "SELECT ?1", -1, &c->echo, nullptr) != SQLITE_OK) {
            c->echo = nullptr;
            return nullptr;
        }
    }
    sqlite3_stmt* q = c->echo;
    sqlite3_reset(q);
    int rc = SQLITE_OK;
    switch (cell.type) {
    case SQLITE_INTEGER: rc = sqlite3_bind_int64(q, 1, cell.v.i); break;
    case SQLITE_FLOAT: rc = sqlite3_bind_double(q, 1, cell.v.d); break;
    case SQLITE_TEXT:
        rc = sqlite3_bind_text(q, 1, reinterpret_cast<const char*>(cell.v.bytes), static_cast<int>(cell.length),
                               SQLITE_STATIC);
        break;
    case SQLITE_BLOB: rc = sqlite3_bind_blob(q, 1, cell.v.bytes, static_cast<int>(cell.length), SQLITE_STATIC); break;
    default: rc = sqlite3_bind_null(q, 1); break;
    }
    if (rc != SQLITE_OK || sqlite3_step(q) != SQLITE_ROW) return nullptr;
    return sqlite3_column_value(q, 0);
}

void release_value(c_cursor* c) {
    if (c->echo != nullptr) {
        sqlite3_reset(c->echo);
        sqlite3_clear_bindings(c->echo);
    }
}

bool same_cell(c_cursor*, sqlite3_value* a, const a_cell& cell) {
    const int type = sqlite3_value_type(a);
    if (type != cell.type) return false;
    switch (type) {
    case SQLITE_NULL: return true;
    case SQLITE_INTEGER: return sqlite3_value_int64(a) == cell.v.i;
    case SQLITE_FLOAT: return sqlite3_value_double(a) == cell.v.d;
    default: {
        const int n = sqlite3_value_bytes(a);
        if (n < 0 || static_cast<uint32_t>(n) != cell.length) return false;
        const void* x = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(a)) : sqlite3_value_blob(a);
        return n == 0 || memcmp(x, cell.v.bytes, static_cast<size_t>(n)) == 0;
    }
    }
}

// Reads rows until `wanted` are read or the result set ends.
bool fill(c_cursor* c, size_t wanted, a_error* e) {
    const int from = c->keyed ? 1 : 0;
    while (c->live != nullptr && c->rows < wanted) {
        const int rc = sqlite3_step(c->live);
        if (rc != SQLITE_ROW) {
            if (rc != SQLITE_DONE) sqlite_error(sqlite3_db_handle(c->live), rc, e);
            sqlite3_finalize(c->live);
            c->live = nullptr;
            c->complete = true;
            return rc == SQLITE_DONE;
        }
        const size_t held = c->rows - c->dropped;
        a_cell* row = add_row(c);
        if (row == nullptr) {
            set_error(e, -300, "40000", "Out of memory");
            return false;
        }
        for (int i = 0; i < c->columns; ++i) {
            // The column's value as SQLite holds it, read once: the
            // column calls would each check the statement again.
            if (!keep_value(c, c->rows, sqlite3_column_value(c->live, i + from), &row[i])) {
                set_error(e, -300, "40000", "Out of memory");
                return false;
            }
        }
        if (c->keyed) {
            c->keys[held] = sqlite3_column_int64(c->live, 0);
            c->changed[held] = 0;
        }
        ++c->rows;
    }
    return true;
}

// A forward-only cursor never goes back: the chunks of rows wholly behind
// the client's current row are let go of (one kept for the rows to come),
// with the blocks of the value store that only rows behind it used.
void drop_behind(c_cursor* c) {
    if (c->kind != e_kind::forward || c->position < 1) return;
    const size_t behind = static_cast<size_t>(c->position) - 1;
    if (behind > c->rows) return;
    const size_t gone = behind / c_cursor::kChunkRows - c->first_chunk;
    if (gone == 0) return;
    for (size_t i = 0; i < gone; ++i) {
        if (c->spare_chunk == nullptr) c->spare_chunk = c->chunks[i];
        else ut_free(c->chunks[i]);
    }
    c->chunk_count -= gone;
    memmove(c->chunks, c->chunks + gone, c->chunk_count * sizeof(a_cell*));
    c->first_chunk += gone;
    c->dropped = c->first_chunk * c_cursor::kChunkRows;
    const size_t keep_from = c->dropped;
    while (c->first_block != nullptr && c->first_block->last_row < keep_from) {
        a_value_block* next = c->first_block->next;
        ut_free(c->first_block);
        c->first_block = next;
    }
    if (c->first_block == nullptr) c->last_block = nullptr;
}

void append_ident(c_engine_buf* out, const char* name, bool* ok) {
    *ok = *ok && out->put_u8('"');
    // An inner quote is doubled.
    for (const char* p = name; *ok && *p != '\0'; ++p)
        *ok = out->put_u8(static_cast<uint8_t>(*p)) && (*p != '"' || out->put_u8('"'));
    *ok = *ok && out->put_u8('"');
}

// The one table every column with an origin comes from (`all`: every
// column has one); null when there is none or more than one.
const char* single_table(const c_cursor* c, bool all) {
    const char* table = nullptr;
    for (int i = 0; i < c->columns; ++i) {
        if (c->forms[i].table == kNoName || c->forms[i].origin == kNoName) {
            if (all) return nullptr;
            continue;
        }
        const char* t = c->name_at(c->forms[i].table);
        if (table != nullptr && ut_stricmp(table, t) != 0) return nullptr;
        table = t;
    }
    return table;
}

bool of_table(const c_cursor* c, int column, const char* table) {
    return c->forms[column].table != kNoName && ut_stricmp(c->name_at(c->forms[column].table), table) == 0;
}

sqlite3_stmt* prepare(sqlite3* db, const c_engine_buf& sql, a_error* e) {
    sqlite3_stmt* stmt = nullptr;
    // A put row's or a positioned update's values for decimal columns go
    // through zr_decimal, as a client's INSERT and UPDATE do.
    c_engine_buf decimal;
    const char* text = reinterpret_cast<const char*>(sql.data());
    int n = static_cast<int>(sql.size());
    switch (engine_decimal_targets(db, text, sql.size(), &decimal)) {
    case e_decimal_targets::rewritten:
        text = reinterpret_cast<const char*>(decimal.data());
        n = -1;
        break;
    case e_decimal_targets::too_long: set_error(e, -300, "40000", "Out of memory"); return nullptr;
    case e_decimal_targets::same: break;
    }
    const int rc = sqlite3_prepare_v2(db, text, n, &stmt, nullptr);
    if (rc != SQLITE_OK) sqlite_error(db, rc, e);
    return stmt;
}

// The rowid in `table` of the client's current row: the first row of the
// table whose columns hold the values the cursor read.
bool locate(a_engine_sql* s, c_cursor* c, const char* table, int64_t* rowid, a_error* e) {
    const size_t row = static_cast<size_t>(c->position - 1);
    // A keyset-driven cursor knows the rowid of its rows.
    if (c->keyed && ut_stricmp(table, c->name_at(c->key_table)) == 0) {
        *rowid = c->keys[row - c->dropped];
        return true;
    }
    c_engine_buf sql;
    bool ok = sql.append_text("SELECT rowid FROM ");
    append_ident(&sql, table, &ok);
    const char* joiner = " WHERE ";
    for (int i = 0; i < c->columns; ++i) {
        if (!of_table(c, i, table)) continue;
        ok = ok && sql.append_text(joiner);
        append_ident(&sql, c->name_at(c->forms[i].origin), &ok);
        ok = ok && sql.append_text(" IS ?");
        joiner = " AND ";
    }
    ok = ok && sql.append_text(" LIMIT 1");
    if (!ok) {
        set_error(e, -300, "40000", "Out of memory");
        return false;
    }
    sqlite3_stmt* stmt = prepare(s->db, sql, e);
    if (stmt == nullptr) return false;
    int index = 0;
    for (int i = 0; i < c->columns; ++i)
        if (of_table(c, i, table)) {
            sqlite3_value* kept = cell_value(c, c->cell(row, i));
            if (kept != nullptr) sqlite3_bind_value(stmt, ++index, kept);
            else sqlite3_bind_null(stmt, ++index);
            release_value(c);
        }
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) *rowid = sqlite3_column_int64(stmt, 0);
    else if (rc == SQLITE_DONE) set_error(e, -197, "24W02", "No current row of cursor");
    else sqlite_error(s->db, rc, e);
    sqlite3_finalize(stmt);
    return rc == SQLITE_ROW;
}

// The current row as the client sees it, read in; -197 when there is none.
bool current_row(c_cursor* c, a_error* e) {
    if (c->position >= 1 && !fill(c, static_cast<size_t>(c->position), e)) return false;
    if (c->position < 1 || !c->kept(static_cast<size_t>(c->position - 1))) {
        set_error(e, -197, "24W02", "No current row of cursor");
        return false;
    }
    return true;
}

// The row's values of `table` read again after an update.
void refresh_row(a_engine_sql* s, c_cursor* c, const char* table, int64_t rowid) {
    c_engine_buf sql;
    bool ok = sql.append_text("SELECT ");
    const char* comma = "";
    for (int i = 0; i < c->columns; ++i) {
        if (!of_table(c, i, table)) continue;
        ok = ok && sql.append_text(comma);
        append_ident(&sql, c->name_at(c->forms[i].origin), &ok);
        comma = ", ";
    }
    ok = ok && sql.append_text(" FROM ");
    append_ident(&sql, table, &ok);
    ok = ok && sql.append_text(" WHERE rowid = ?");
    a_error ignored;
    sqlite3_stmt* stmt = ok ? prepare(s->db, sql, &ignored) : nullptr;
    if (stmt == nullptr) return;
    sqlite3_bind_int64(stmt, 1, rowid);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const size_t row = static_cast<size_t>(c->position - 1);
        int k = 0;
        for (int i = 0; i < c->columns; ++i) {
            if (!of_table(c, i, table)) continue;
            a_cell fresh;
            if (keep_value(c, row, sqlite3_column_value(stmt, k++), &fresh)) c->cell(row, i) = fresh;
        }
    }
    sqlite3_finalize(stmt);
}

// ---- Cursor types ----

e_kind kind_of(uint16_t options) {
    if (options & 0x4000) return e_kind::forward;
    if (options & 0x0400) return e_kind::snapshot;
    if (options & (0x0080 | 0x0100)) return e_kind::keyset;
    return e_kind::plain;
}

const char* kind_name(e_kind k) {
    switch (k) {
    case e_kind::forward: return "forward";
    case e_kind::snapshot: return "static";
    case e_kind::keyset: return "keyset";
    default: return "plain";
    }
}

// The result set's statement again with the rowid of its one table in
// front of its columns, in place of the live one; false (nothing changed)
// when the text is no plain SELECT of one table, which then reads like a
// static cursor's.
bool key_rows(a_engine_sql* s, c_cursor* c) {
    const char* table = single_table(c, false);
    if (table == nullptr) return false;
    const char* base = reinterpret_cast<const char*>(c->text.data()) + c->set_at;
    size_t n = c->set_end - c->set_at;
    while (n != 0 && (*base == ' ' || *base == '\t' || *base == '\n' || *base == '\r')) {
        ++base;
        --n;
    }
    if (n < 7 || ut_strnicmp(base, "SELECT", 6) != 0 || !(base[6] == ' ' || base[6] == '\n' || base[6] == '\t'))
        return false;
    c_engine_buf sql;
    if (!sql.append_text("SELECT rowid, ") || !sql.append(reinterpret_cast<const uint8_t*>(base) + 7, n - 7))
        return false;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(s->db, reinterpret_cast<const char*>(sql.data()), static_cast<int>(sql.size()), &stmt,
                           nullptr) != SQLITE_OK ||
        stmt == nullptr) {
        if (stmt != nullptr) sqlite3_finalize(stmt);
        return false;
    }
    a_error ignored;
    const char* key_of = sqlite3_column_table_name(stmt, 0);
    if (sqlite3_column_count(stmt) != c->columns + 1 || key_of == nullptr || ut_stricmp(key_of, table) != 0 ||
        !bind_inputs(s, c, stmt, &ignored)) {
        sqlite3_finalize(stmt);
        return false;
    }
    // The columns of that table, read again by rowid when a row is sent.
    c_engine_buf again;
    bool ok = again.append_text("SELECT ");
    const char* comma = "";
    for (int i = 0; i < c->columns; ++i) {
        if (!of_table(c, i, table) || c->forms[i].origin == kNoName) continue;
        ok = ok && again.append_text(comma);
        append_ident(&again, c->name_at(c->forms[i].origin), &ok);
        comma = ", ";
    }
    if (*comma == '\0') ok = ok && again.append_text("1");
    ok = ok && again.append_text(" FROM ");
    append_ident(&again, table, &ok);
    ok = ok && again.append_text(" WHERE rowid = ?");
    sqlite3_stmt* reread = ok ? prepare(s->db, again, &ignored) : nullptr;
    if (reread == nullptr) {
        sqlite3_finalize(stmt);
        return false;
    }
    sqlite3_finalize(c->live);
    c->live = stmt;
    c->reread = reread;
    c->keyed = true;
    for (size_t at = 0; at < c->names.size(); at += strlen(c->name_at(at)) + 1)
        if (ut_stricmp(c->name_at(at), table) == 0) {
            c->key_table = at;
            break;
        }
    return true;
}

// Row `row` of a keyed cursor against its table row: kRowDeleted when the
// rowid is gone, else kRowChanged when a value differs from the kept one.
// With `take`, the fresh values replace the kept ones and a changed row is
// marked for good.
int32_t compare_row(c_cursor* c, int64_t row, bool take) {
    if (!c->keyed || c->reread == nullptr || row < 1 || !c->kept(static_cast<size_t>(row - 1))) return kRowSame;
    const size_t index = static_cast<size_t>(row - 1);
    const char* table = c->name_at(c->key_table);
    sqlite3_stmt* q = c->reread;
    sqlite3_reset(q);
    sqlite3_bind_int64(q, 1, c->keys[index - c->dropped]);
    uint8_t& marked = c->changed[index - c->dropped];
    int32_t verdict = take && marked ? kRowChanged : kRowSame;
    const int rc = sqlite3_step(q);
    if (rc != SQLITE_ROW) {
        verdict = kRowDeleted;
    } else {
        int k = 0;
        for (int i = 0; i < c->columns; ++i) {
            if (!of_table(c, i, table) || c->forms[i].origin == kNoName) continue;
            sqlite3_value* now = sqlite3_column_value(q, k++);
            if (same_cell(c, now, c->cell(index, i))) continue;
            verdict = kRowChanged;
            if (!take) continue;
            marked = 1;
            a_cell fresh;
            if (keep_value(c, index, now, &fresh)) c->cell(index, i) = fresh;
        }
    }
    sqlite3_reset(q);
    return verdict;
}

int32_t reread_row(c_cursor* c, int64_t row) {
    if (c->kind != e_kind::keyset) return kRowSame;
    return compare_row(c, row, true);
}

int32_t check_row(c_cursor* c, int64_t row) { return compare_row(c, row, false); }

void row_end_record(c_out* out, int32_t code, const char* state, const char* text) {
    const uint8_t announce = 1;
    const char* states[3] = {state, state, state};
    c_engine_message record;
    a_engine_item it;
    size_t at = 0;
    out->item(kItemValueRowEnd, &announce, 1);
    if (engine_add_record(&record, code, states, nullptr, 0) && record.next(&at, &it))
        out->item(it.tag, it.data, it.length);
    out->item(kItemMessageText, text, strlen(text));
}

namespace {

// An integer's text as SQLite gives it (plain decimal digits, a minus sign
// in front of a negative one) into `out` of 20 bytes; its length. A text
// form of a kept integer, the form every column of an unload takes, is
// written from the cell without a trip through SQLite's value.
size_t integer_text(int64_t v, char* out) {
    char digits[20];
    size_t n = 0;
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    size_t at = 0;
    if (v < 0) out[at++] = '-';
    while (n != 0) out[at++] = digits[--n];
    return at;
}

// A kept value in the form asked for: straight from the cell when its type
// is the form's own (no conversion to mirror), else through SQLite's value
// so every conversion is SQLite's.
void put_cell(c_out* out, c_cursor* c, const a_cell& cell, const a_column& form) {
    const uint8_t desc = form.tag;
    const uint32_t cut = form.cut;
    if (form.decimal && cell.type != SQLITE_NULL) {
        sqlite3_value* value = cell_value(c, cell);
        if (value != nullptr) put_decimal_value(out, value, desc, cut, form.scale);
        else out->item(kItemNoValue, nullptr, 0);
        release_value(c);
        return;
    }
    const uint8_t vtag = engine_value_tag(desc);
    uint8_t b[8];
    auto integer = [&](size_t n) {
        for (size_t k = 0; k < n; ++k) b[k] = static_cast<uint8_t>(static_cast<uint64_t>(cell.v.i) >> (8 * k));
        out->item(vtag, b, n);
    };
    auto bytes = [&]() {
        size_t n = cell.length;
        if (cut != 0 && n > cut) {
            out->u32(kItemFullLength, static_cast<uint32_t>(n));
            n = cut;
        }
        out->item(vtag, cell.v.bytes, n);
    };
    switch (cell.type) {
    case SQLITE_NULL: out->item(kItemNull, nullptr, 0); return;
    case SQLITE_INTEGER:
        switch (desc) {
        case 'R': case '\\': return integer(4);
        case 'W': case '^': return integer(2);
        case 'K': case ']': return integer(8);
        case '[': case 'M': return integer(1);
        case 'N': case 'O': case 'X': case 'Y': case 'T': case '_': case 'L': case 'S': {
            char text[20];
            size_t n = integer_text(cell.v.i, text);
            if (cut != 0 && n > cut) {
                out->u32(kItemFullLength, static_cast<uint32_t>(n));
                n = cut;
            }
            out->item(vtag, text, n);
            return;
        }
        default: break;
        }
        break;
    case SQLITE_FLOAT:
        if (desc == 'Q') {
            out->item(vtag, &cell.v.d, 8);
            return;
        }
        break;
    case SQLITE_TEXT:
        switch (desc) {
        case 'N': case 'O': case 'X': case 'Y': case 'T': case '_': case 'L': case 'S': return bytes();
        default: break;
        }
        break;
    case SQLITE_BLOB:
        if (desc == '_' || desc == 'L' || desc == 'S') return bytes();
        break;
    default: break;
    }
    sqlite3_value* value = cell_value(c, cell);
    if (value != nullptr) put_value(out, value, desc, cut);
    else out->item(kItemNoValue, nullptr, 0);
    release_value(c);
}

}  // namespace

void set_form(a_column* k, uint8_t tag, uint32_t cut) {
    k->tag = tag;
    k->cut = cut;
    k->value_tag = engine_value_tag(tag);
    switch (tag) {
    case 'R': case '\\': k->int_bytes = 4; break;
    case 'W': case '^': k->int_bytes = 2; break;
    case 'K': case ']': k->int_bytes = 8; break;
    case '[': case 'M': k->int_bytes = 1; break;
    default: k->int_bytes = 0; break;
    }
    k->takes_double = tag == 'Q';
    k->takes_blob = tag == '_' || tag == 'L' || tag == 'S';
    k->takes_text = k->takes_blob || tag == 'N' || tag == 'O' || tag == 'X' || tag == 'Y' || tag == 'T';
}

namespace {

// The data bytes of a kept value's item when it goes as it is kept (what
// put_cell sends straight from the cell); SIZE_MAX when it needs a
// conversion or a cut.
size_t direct_bytes(const a_cell& cell, const a_column& form) {
    // A decimal's text is written at its scale.
    if (form.decimal && cell.type != SQLITE_NULL && form.int_bytes == 0 && !form.takes_double) return SIZE_MAX;
    switch (cell.type) {
    case SQLITE_NULL: return 0;
    case SQLITE_INTEGER: {
        if (form.int_bytes != 0) return form.int_bytes;
        if (!form.takes_text) return SIZE_MAX;
        char text[20];
        const size_t n = integer_text(cell.v.i, text);
        return form.cut != 0 && n > form.cut ? SIZE_MAX : n;
    }
    case SQLITE_FLOAT: return form.takes_double ? 8 : SIZE_MAX;
    case SQLITE_TEXT:
    case SQLITE_BLOB:
        if (!(cell.type == SQLITE_TEXT ? form.takes_text : form.takes_blob)) return SIZE_MAX;
        return form.cut != 0 && cell.length > form.cut ? SIZE_MAX : cell.length;
    default: return SIZE_MAX;
    }
}

// A row whose every value goes as it is kept, written into the reply with
// one reservation: the items put_cell, the bookmark and the row end would
// add one by one. False (nothing written) when a value needs more.
bool put_row_direct(c_out* out, c_cursor* c, size_t index) {
    constexpr size_t kItemHead = 6;
    // A row's cells lie side by side in its chunk.
    const a_cell* row = &c->cell(index, 0);
    size_t bytes = kItemHead + 1, count = 1;
    for (int i = 0; i < c->columns; ++i) {
        const a_column& form = c->forms[i];
        if (form.tag == kItemNoDescription) continue;
        const size_t n = direct_bytes(row[i], form);
        if (n == SIZE_MAX) return false;
        bytes += kItemHead + n;
        ++count;
    }
    if (c->bookmark) {
        bytes += kItemHead + 4;
        ++count;
    }
    uint8_t* at = out->reserve(bytes, count);
    if (at == nullptr) return true;
    // Each item as c_engine_message::put_at lays it out.
    auto head = [&at](uint8_t tag, uint32_t n) {
        at[0] = tag;
        at[1] = 0;
        memcpy(at + 2, &n, 4);
        at += kItemHead;
    };
    for (int i = 0; i < c->columns; ++i) {
        const a_column& form = c->forms[i];
        if (form.tag == kItemNoDescription) continue;
        const a_cell& cell = row[i];
        switch (cell.type) {
        case SQLITE_NULL: head(kItemNull, 0); break;
        case SQLITE_INTEGER:
            if (form.int_bytes == 0) {
                char text[20];
                const size_t n = integer_text(cell.v.i, text);
                head(form.value_tag, static_cast<uint32_t>(n));
                memcpy(at, text, n);
                at += n;
                break;
            }
            head(form.value_tag, form.int_bytes);
            engine_put_le(at, static_cast<uint64_t>(cell.v.i), form.int_bytes);
            at += form.int_bytes;
            break;
        case SQLITE_FLOAT:
            head(form.value_tag, 8);
            memcpy(at, &cell.v.d, 8);
            at += 8;
            break;
        default:
            head(form.value_tag, cell.length);
            engine_copy_bytes(at, cell.v.bytes, cell.length);
            at += cell.length;
            break;
        }
    }
    if (c->bookmark) {
        head(kItemBookmarkValue, 4);
        engine_put_u32le(at, static_cast<uint32_t>(index + 1));
        at += 4;
    }
    head(kItemValueRowEnd, 1);
    *at = 0;
    return true;
}

}  // namespace

void put_row(c_out* out, c_cursor* c, int64_t row, bool values, int32_t code) {
    if (values && code != kRowChanged && put_row_direct(out, c, static_cast<size_t>(row - 1))) return;
    for (int i = 0; values && i < c->columns; ++i) {
        const a_column& form = c->forms[i];
        if (form.tag != kItemNoDescription) put_cell(out, c, c->cell(static_cast<size_t>(row - 1), i), form);
    }
    if (values && c->bookmark) {
        // The bookmark is the row's number in the result, which never changes
        // while the cursor is open.
        uint8_t number[4];
        engine_put_u32le(number, static_cast<uint32_t>(row));
        out->item(kItemBookmarkValue, number, sizeof number);
    }
    if (code == kRowChanged) {
        row_end_record(out, code, "01000", "Row changed since it was read");
        return;
    }
    const uint8_t zero = 0;
    out->item(kItemValueRowEnd, &zero, 1);
}

void take_descriptions(c_cursor* c, const c_engine_message& message, size_t descs_at) {
    size_t at = descs_at;
    a_engine_column_desc d;
    while (engine_cursor_next_column(message, &at, &d)) {
        if (d.column == c->columns) c->bookmark = d.tag == kItemBookmarkDescription;
        if (d.column >= c->columns) continue;
        set_form(&c->forms[d.column], d.tag, d.length);
    }
}

int32_t first_code(const c_engine_message& records) {
    size_t at = 0;
    a_engine_item it;
    while (records.next(&at, &it))
        if (it.tag == kReplyError && it.length >= 4) return static_cast<int32_t>(engine_get_u32le(it.data));
    return 0;
}

// One request on cursors, its reply built in the answer of its operation.
class c_request {
public:
    c_request(const a_engine_request& r, c_engine_reply* reply)
        : r_(r), k_(r.cmd.cursor), reply_(reply), op_id_(engine_op_id(r.cmd.op)),
          answer_(engine_new_answer(r, op_id_)), out_(answer_) {}
    ~c_request() { delete answer_; }
    c_request(const c_request&) = delete;
    c_request& operator=(const c_request&) = delete;

    bool run() {
        s_ = r_.conn->sql;
        switch (r_.cmd.op) {
        case kOpOpen: open(); break;
        case kOpClose: close(); break;
        case kOpPut: put(); break;
        case kOpUpdate: update(); break;
        case kOpDelete: remove(); break;
        case kOpResume: resume(); break;
        case kOpExplain: explain(); break;
        case kOpCursorCheck: check(); break;
        default: describe(); break;
        }
        return out_.ok() && answer_->finish(false, reply_);
    }

private:
    const a_engine_op_settings* settings(int op_id) const { return &r_.config->ops[op_id]; }
    bool overridden() const { return engine_op_overridden(*settings(op_id_), answer_->index()); }

    // The reply's header and values under the operation's settings.
    void tail(const a_error* e, int n = 0, const uint8_t* slots = nullptr, const uint32_t* v = nullptr,
              uint32_t flags = 0) {
        out_.settled(settings(op_id_), answer_->index(), e, flags, n, slots, v);
    }

    // The cursor the request names; -180 when the connection has none such.
    c_cursor* named(a_error* e) {
        c_cursor* c = find(s_, k_.handle);
        if (c == nullptr) set_error(e, -180, "24501", "Cursor not open");
        return c;
    }

    void open() {
        a_error e;
        s_ = sql_of(r_.conn, &e);
        const a_statement* st = e.code == 0 ? find_statement(s_, k_.statement) : nullptr;
        if (e.code == 0 && st == nullptr) set_error(&e, -130, "26501", "Invalid statement");
        a_engine_cursors* list = e.code == 0 ? list_of(s_) : nullptr;
        if (e.code == 0 && list->count >= kCursorsMax) set_error(&e, -685, "54W01", "Too many open cursors");
        c_cursor* c = nullptr;
        if (e.code == 0) {
            c = new c_cursor;
            c->statement = k_.statement;
            c->options = k_.options;
            if (k_.name_length != 0) memcpy(c->name, k_.name, k_.name_length);
            size_t at = k_.values_at;
            a_engine_item it;
            bool ok = c->text.append(st->text, st->length);
            while (ok && r_.message->next(&at, &it) && it.tag != kItemEnd) ok = c->inputs.add(it);
            c->kind = kind_of(k_.options);
            if (!ok) set_error(&e, -300, "40000", "Out of memory");
            else if (start_set(s_, c, false, &e) != e_set::ok && e.code == 0)
                set_error(&e, kNoResultSet, "01W11", "Procedure ended without a result set");
            else if (e.code == 0) materialise(c, &e);
        }
        // Settings that make the open fail, or find no result set, leave
        // nothing open here either.
        const int32_t code = overridden() ? first_code(settings(op_id_)->records) : e.code;
        if (c != nullptr && (e.code != 0 || code < 0 || code == kNoResultSet)) {
            delete c;
            c = nullptr;
        }
        if (c != nullptr) {
            // A name open already is the cursor opened anew.
            if (c->name[0] != '\0')
                for (c_cursor* old = list->first; old != nullptr; old = old->next)
                    if (strcmp(old->name, c->name) == 0) {
                        close_cursor(s_, old);
                        break;
                    }
            while (list->next == 0 || list->next == kCursorInRequest || find(s_, list->next) != nullptr) ++list->next;
            c->handle = list->next++;
            c->draw = engine_cursor_draw(r_.conn->choices, c->handle);
            c->next = list->first;
            list->first = c;
            ++list->count;
            c_engine_buf shown;
            (void)engine_append_escaped(&shown, reinterpret_cast<const uint8_t*>(c->name), strlen(c->name));
            (void)shown.put_u8(0);
            r_.log->line(r_.who, "open cursor=%u statement=%u name=%s options=0x%04x values=%zu columns=%d type=%s rows=%lld",
                         c->handle, c->statement, shown.size() > 1 ? reinterpret_cast<const char*>(shown.data()) : "-",
                         c->options, k_.value_count, c->columns, kind_name(c->kind), static_cast<long long>(counted(c)));
        } else {
            r_.log->line(r_.who, "open statement=%u refused code=%d", k_.statement, code);
        }
        out_.u32(kItemCursorHandle, c != nullptr ? c->handle : 0);
        const uint8_t slots[] = {1, 2, 3, 6, 16};
        // Value 1 counts the rows the open read (a result read as needed has
        // read none yet). Value 2 is the row count: a result read whole at
        // the open tells its rows, one read as needed says it does not know
        // them (-1).
        const uint64_t read = c != nullptr ? c->rows : 0;
        const uint32_t rows = c != nullptr ? static_cast<uint32_t>(static_cast<int32_t>(counted(c))) : 0;
        const uint32_t v[] = {engine_count_value(r_, "open", read, rows), rows, c != nullptr ? c->set_number : 0,
                              c != nullptr ? static_cast<uint32_t>(c->columns) : 0, k_.options};
        tail(&e, 5, slots, v);
        // The rows asked for with the open follow its reply, unless it failed.
        if (k_.has_prefetch && code >= 0 && e.code >= 0) prefetch(c);
    }

    // Static and keyset-driven results are read whole at the open, the
    // rowids of a keyset-driven one's rows with them; the read of the
    // database ends there.
    void materialise(c_cursor* c, a_error* e) {
        if (c->kind != e_kind::snapshot && c->kind != e_kind::keyset) return;
        // Both know their rows' rowids: positioned changes find the row by
        // it, and a move to a row tells whether the row changed.
        (void)key_rows(s_, c);
        (void)fill(c, SIZE_MAX, e);
    }

    // The rows a result read whole has; -1 for a result read as needed.
    static int64_t counted(const c_cursor* c) {
        if (c->kind != e_kind::snapshot && c->kind != e_kind::keyset) return -1;
        return static_cast<int64_t>(c->rows);
    }

    // The rows asked for with the open: its prefetch's part (engine_fetch.cpp
    // sends the rows), its header and values under the "prefetch" settings.
    void prefetch(c_cursor* c) {
        const a_engine_op_settings* prefetch_settings = settings(kOpIdPrefetch);
        const uint64_t index = r_.state->count_request(kOpIdPrefetch);
        a_error e;
        a_prefetch_sent sent;
        if (c != nullptr) {
            if (k_.has_columns) take_descriptions(c, *r_.message, k_.descs_at);
            sent = send_prefetch(&out_, c, r_.conn->choices, k_.prefetch_rows, nullptr, &e);
        }
        out_.item(kItemEnd, nullptr, 0);
        if (sent.ended && e.code == 0) set_error(&e, 100, "02000", "Row not found");
        const uint8_t slot = 1;
        const uint32_t count = engine_count_value(r_, "prefetch", sent.work, sent.sent);
        out_.settled(prefetch_settings, index, &e, 0, 1, &slot, &count);
        r_.log->line(r_.who, "prefetch cursor=%u rows=%u sent=%u purpose=%u", c != nullptr ? c->handle : 0,
                     k_.prefetch_rows, sent.sent, k_.prefetch_purpose);
    }

    void close() {
        a_error e;
        c_cursor* c = named(&e);
        if (c != nullptr) {
            r_.log->line(r_.who, "close cursor=%u", c->handle);
            close_cursor(s_, c);
        }
        tail(&e);
    }

    // The INSERT of a put row into the cursor's table, naming the columns
    // that have a value (a missing value, 101, leaves its column to its
    // default).
    sqlite3_stmt* insert_for(c_cursor* c, const char* table, const a_engine_item* values, a_error* e) {
        c_engine_buf sql;
        bool ok = sql.append_text("INSERT INTO ");
        append_ident(&sql, table, &ok);
        int given = 0;
        for (int i = 0; i < c->columns; ++i) {
            if (values[i].tag == kItemNoValue) continue;
            ok = ok && sql.append_text(given++ == 0 ? "(" : ", ");
            append_ident(&sql, c->name_at(c->forms[i].origin), &ok);
        }
        if (given == 0) {
            ok = ok && sql.append_text(" DEFAULT VALUES");
        } else {
            ok = ok && sql.append_text(") VALUES(");
            for (int i = 0; i < given; ++i) ok = ok && sql.append_text(i == 0 ? "?" : ", ?");
            ok = ok && sql.append_text(")");
        }
        if (!ok) {
            set_error(e, -300, "40000", "Out of memory");
            return nullptr;
        }
        return prepare(s_->db, sql, e);
    }

    // A row put through a static or keyset-driven cursor joins its result
    // after the last row, where its bookmark (its number) reaches it.
    void join(c_cursor* c, const char* table, int64_t rowid, sqlite3_stmt** read) {
        if (*read == nullptr) *read = row_reader(c, table);
        if (*read == nullptr) return;
        sqlite3_reset(*read);
        sqlite3_bind_int64(*read, 1, rowid);
        if (sqlite3_step(*read) != SQLITE_ROW) return;
        const size_t held = c->rows - c->dropped;
        a_cell* row = add_row(c);
        if (row == nullptr) return;
        for (int i = 0; i < c->columns; ++i)
            if (!keep_value(c, c->rows, sqlite3_column_value(*read, i), &row[i])) return;
        if (c->keyed) {
            c->keys[held] = rowid;
            c->changed[held] = 0;
        }
        ++c->rows;
    }

    void put() {
        a_error e;
        c_cursor* c = named(&e);
        // Every column names the column of the one table its value goes to.
        const char* table = c != nullptr ? single_table(c, true) : nullptr;
        if (c != nullptr && table == nullptr) set_error(&e, -300, "40000", "Cursor not on a single table");
        uint32_t inserted = 0;
        int64_t last = 0;
        // Rows of a result read whole join it; value 23 then says where the
        // first of them went.
        const bool joins = c != nullptr && c->complete && (c->kind == e_kind::snapshot || c->kind == e_kind::keyset);
        const int64_t first_new = c != nullptr ? static_cast<int64_t>(c->rows) + 1 : 0;
        const size_t read_before = c != nullptr ? c->rows : 0;
        a_engine_item* values = nullptr;
        if (e.code == 0)
            values = static_cast<a_engine_item*>(ut_alloc(sizeof(a_engine_item) * (static_cast<size_t>(c->columns) + 1)));
        sqlite3_stmt* stmt = nullptr;
        sqlite3_stmt* read = nullptr;
        uint64_t mask = ~uint64_t{0};  // the columns the prepared INSERT names
        if (e.code == 0 && begin_write(s_, &e)) {
            size_t at = k_.values_at;
            a_engine_item it;
            int index = 0;
            for (int i = 0; i < c->columns; ++i) values[i] = a_engine_item{kItemNoValue};
            // A row runs at its row end; values past the columns are not bound.
            while (e.code == 0 && engine_cursor_next_value(*r_.message, &at, &it)) {
                if (it.tag != kItemValueRowEnd) {
                    if (index < c->columns) values[index] = it;
                    ++index;
                    continue;
                }
                uint64_t given = 0;
                for (int i = 0; i < c->columns && i < 64; ++i)
                    if (values[i].tag != kItemNoValue) given |= uint64_t{1} << i;
                if (stmt == nullptr || given != mask || c->columns > 64) {
                    if (stmt != nullptr) sqlite3_finalize(stmt);
                    stmt = insert_for(c, table, values, &e);
                    mask = given;
                    if (stmt == nullptr) break;
                }
                int bound = 0;
                for (int i = 0; i < c->columns && e.code == 0; ++i)
                    if (values[i].tag != kItemNoValue) (void)bind_value(s_, stmt, ++bound, values[i], &e);
                const int rc = e.code == 0 ? sqlite3_step(stmt) : SQLITE_DONE;
                if (rc != SQLITE_DONE) {
                    sqlite_error(s_->db, rc, &e);
                    break;
                }
                if (e.code != 0) break;
                ++inserted;
                last = sqlite3_last_insert_rowid(s_->db);
                if (joins) join(c, table, last, &read);
                sqlite3_reset(stmt);
                sqlite3_clear_bindings(stmt);
                index = 0;
                for (int i = 0; i < c->columns; ++i) values[i] = a_engine_item{kItemNoValue};
            }
        }
        ut_free(values);
        if (stmt != nullptr) sqlite3_finalize(stmt);
        if (read != nullptr) sqlite3_finalize(read);
        // The last row put, in the forms its output variables ask.
        if (inserted != 0 && k_.desc_count != 0) put_back(c, table, last);
        out_.item(kItemEnd, nullptr, 0);
        r_.log->line(r_.who, "put cursor=%u rows=%u", k_.handle, inserted);
        // Its work: the rows put, and each read back (to join the result, or
        // for the output variables).
        const uint64_t work = inserted + (c != nullptr ? c->rows - read_before : 0) +
                              (inserted != 0 && k_.desc_count != 0 ? 1 : 0);
        const uint8_t slots[] = {1, 2, 23};
        const uint32_t v[] = {engine_count_value(r_, "put", work, inserted), inserted,
                              static_cast<uint32_t>(joins && inserted != 0 ? first_new : last)};
        tail(&e, 3, slots, v);
    }

    // Every column of the cursor's one table read by rowid (bound as 1);
    // null when it cannot be prepared.
    sqlite3_stmt* row_reader(const c_cursor* c, const char* table) {
        c_engine_buf sql;
        bool ok = sql.append_text("SELECT ");
        for (int i = 0; i < c->columns; ++i) {
            ok = ok && sql.append_text(i == 0 ? "" : ", ");
            append_ident(&sql, c->name_at(c->forms[i].origin), &ok);
        }
        ok = ok && sql.append_text(" FROM ");
        append_ident(&sql, table, &ok);
        ok = ok && sql.append_text(" WHERE rowid = ?");
        a_error ignored;
        return ok ? prepare(s_->db, sql, &ignored) : nullptr;
    }

    void put_back(c_cursor* c, const char* table, int64_t rowid) {
        sqlite3_stmt* stmt = row_reader(c, table);
        if (stmt == nullptr) return;
        sqlite3_bind_int64(stmt, 1, rowid);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            size_t at = k_.descs_at;
            uint8_t tag = 0;
            uint32_t length = 0;
            // A variable not bound ('I') takes no value.
            for (int i = 0; engine_cursor_next_desc(*r_.message, &at, &tag, &length); ++i) {
                if (tag == kItemNoDescription) continue;
                if (i < c->columns && c->forms[i].decimal)
                    put_decimal_value(&out_, sqlite3_column_value(stmt, i), tag, length, c->forms[i].scale);
                else if (i < c->columns) put_value(&out_, sqlite3_column_value(stmt, i), tag, length);
                else out_.item(kItemNoValue, nullptr, 0);
            }
            const uint8_t zero = 0;
            out_.item(kItemValueRowEnd, &zero, 1);
        }
        sqlite3_finalize(stmt);
    }

    // The changes of a positioned update or delete: the statement on the
    // table's row that holds the client's current row.
    uint32_t change_row(c_cursor* c, const char* table, const c_engine_buf& head, bool binds_values, a_error* e) {
        int64_t rowid = 0;
        if (!locate(s_, c, table, &rowid, e)) return 0;
        c_engine_buf sql;
        if (!sql.append(head.data(), head.size()) || !sql.append_text(" WHERE rowid = ?")) {
            set_error(e, -300, "40000", "Out of memory");
            return 0;
        }
        sqlite3_stmt* stmt = prepare(s_->db, sql, e);
        if (stmt == nullptr) return 0;
        int index = 0;
        if (binds_values) {
            size_t at = k_.values_at;
            a_engine_item it;
            for (int i = 0; engine_cursor_next_value(*r_.message, &at, &it) && it.tag != kItemValueRowEnd; ++i)
                if (i < c->columns && it.tag != kItemNoValue) (void)bind_value(s_, stmt, ++index, it, e);
        }
        sqlite3_bind_int64(stmt, ++index, rowid);
        uint32_t changes = 0;
        if (e->code == 0 && begin_write(s_, e)) {
            const int64_t total_before = sqlite3_total_changes64(s_->db);
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) changes = changed_rows(s_->db, total_before);
            else sqlite_error(s_->db, rc, e);
        }
        sqlite3_finalize(stmt);
        // A row another connection took away since it was read is no row.
        if (changes == 0 && e->code == 0) set_error(e, -197, "24W02", "No current row of cursor");
        if (changes != 0 && binds_values) refresh_row(s_, c, table, rowid);
        return changes;
    }

    void update() {
        a_error e;
        c_cursor* c = named(&e);
        uint32_t changes = 0;
        // A row of a join names no one row to change.
        if (c != nullptr && single_table(c, false) == nullptr)
            set_error(&e, -300, "40000", "Cursor not on a single table");
        if (e.code == 0 && c != nullptr && current_row(c, &e)) {
            // The columns given new values (101: left as it is) and their table.
            c_engine_buf head;
            const char* table = nullptr;
            size_t at = k_.values_at;
            a_engine_item it;
            bool ok = true;
            for (int i = 0; engine_cursor_next_value(*r_.message, &at, &it) && it.tag != kItemValueRowEnd; ++i) {
                if (i >= c->columns || it.tag == kItemNoValue) continue;
                if (c->forms[i].table == kNoName ||
                    (table != nullptr && ut_stricmp(table, c->name_at(c->forms[i].table)) != 0)) {
                    set_error(&e, -300, "40000", "Column not updatable");
                    break;
                }
                if (table == nullptr) {
                    table = c->name_at(c->forms[i].table);
                    ok = ok && head.append_text("UPDATE ");
                    append_ident(&head, table, &ok);
                    ok = ok && head.append_text(" SET ");
                } else {
                    ok = ok && head.append_text(", ");
                }
                append_ident(&head, c->name_at(c->forms[i].origin), &ok);
                ok = ok && head.append_text(" = ?");
            }
            if (!ok) set_error(&e, -300, "40000", "Out of memory");
            if (e.code == 0 && table != nullptr) changes = change_row(c, table, head, true, &e);
        }
        r_.log->line(r_.who, "update cursor=%u rows=%u", k_.handle, changes);
        // Its work: the current row found, and the rows changed.
        const uint8_t slots[] = {1, 2};
        const uint32_t v[] = {engine_count_value(r_, "update", c != nullptr ? 1 + changes : 0, changes), changes};
        tail(&e, 2, slots, v);
    }

    void remove() {
        a_error e;
        c_cursor* c = named(&e);
        uint32_t changes = 0;
        if (c != nullptr && current_row(c, &e)) {
            // The first table text names the table to delete from; without
            // it the cursor's own single table.
            char named_table[kTableTextMax + 1] = {};
            const char* table = nullptr;
            if (k_.table_length != 0) {
                memcpy(named_table, k_.table, k_.table_length);
                for (int i = 0; i < c->columns && table == nullptr; ++i)
                    if (of_table(c, i, named_table)) table = c->name_at(c->forms[i].table);
                if (table == nullptr) set_error(&e, -141, "42W33", "Table not read by the cursor");
            } else {
                table = single_table(c, false);
                if (table == nullptr) set_error(&e, -300, "40000", "Cursor not on a single table");
            }
            if (e.code == 0) {
                c_engine_buf head;
                bool ok = head.append_text("DELETE FROM ");
                append_ident(&head, table, &ok);
                if (ok) changes = change_row(c, table, head, false, &e);
                else set_error(&e, -300, "40000", "Out of memory");
            }
        }
        r_.log->line(r_.who, "delete cursor=%u rows=%u", k_.handle, changes);
        const uint8_t slots[] = {1, 2};
        const uint32_t v[] = {engine_count_value(r_, "delete", c != nullptr ? 1 + changes : 0, changes), changes};
        tail(&e, 2, slots, v);
    }

    void resume() {
        a_error e;
        c_cursor* c = named(&e);
        bool more = false;
        if (c != nullptr) {
            c->end_set();
            c->set_at = c->set_end;
            const e_set next = start_set(s_, c, true, &e);
            more = next == e_set::ok;
            // Every result set of a static or keyset-driven cursor is read
            // whole, as its first was at the open.
            if (more) materialise(c, &e);
            if (next == e_set::none) set_error(&e, kNoResultSet, "01W11", "Procedure ended without a result set");
        }
        r_.log->line(r_.who, "resume cursor=%u set=%u", k_.handle, more ? c->set_number : 0);
        const uint8_t slots[] = {6};
        const uint32_t v[] = {more ? static_cast<uint32_t>(c->columns) : 0};
        tail(&e, more ? 1 : 0, slots, v);
    }

    // The current result set's statement, prepared again when its own has
    // finished; null with the error.
    sqlite3_stmt* statement_of(c_cursor* c, bool* own, a_error* e) {
        *own = false;
        if (c->live != nullptr) return c->live;
        if (c->set_end <= c->set_at) return nullptr;
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v2(s_->db, reinterpret_cast<const char*>(c->text.data()) + c->set_at,
                                          static_cast<int>(c->set_end - c->set_at), &stmt, nullptr);
        if (rc != SQLITE_OK) sqlite_error(s_->db, rc, e);
        *own = stmt != nullptr;
        return stmt;
    }

    void explain() {
        a_error e;
        c_cursor* c = named(&e);
        c_engine_buf plan;
        uint32_t lines = 0;
        bool own = false;
        sqlite3_stmt* stmt = c != nullptr ? statement_of(c, &own, &e) : nullptr;
        if (stmt != nullptr) {
            c_engine_buf sql;
            sqlite3_stmt* eqp = nullptr;
            if (sql.append_text("EXPLAIN QUERY PLAN ") && sql.append_text(sqlite3_sql(stmt))) eqp = prepare(s_->db, sql, &e);
            while (eqp != nullptr && sqlite3_step(eqp) == SQLITE_ROW) {
                const char* detail = reinterpret_cast<const char*>(sqlite3_column_text(eqp, 3));
                if ((lines++ != 0 && !plan.put_u8('\n')) || !plan.append_text(detail != nullptr ? detail : "")) break;
            }
            if (eqp != nullptr) sqlite3_finalize(eqp);
        }
        if (own) sqlite3_finalize(stmt);
        const uint8_t vtag = engine_value_tag(k_.explain_tag);
        const bool text = k_.explain_tag == 'N' || k_.explain_tag == 'O' || k_.explain_tag == 'X' ||
                          k_.explain_tag == 'Y' || k_.explain_tag == 'T';
        size_t n = plan.size();
        if (!text || e.code != 0) {
            out_.item(kItemNoValue, nullptr, 0);
        } else {
            // Cut to the variable, its full length in front.
            if (k_.explain_length != 0 && n > k_.explain_length) {
                out_.u32(kItemFullLength, static_cast<uint32_t>(n));
                n = k_.explain_length;
            }
            out_.item(vtag, plan.data(), n);
        }
        out_.item(kItemEnd, nullptr, 0);
        const uint8_t slots[] = {3};
        const uint32_t v[] = {lines};
        tail(&e, 1, slots, v);
    }

    void describe() {
        a_error e;
        c_cursor* c = named(&e);
        bool own = false;
        sqlite3_stmt* stmt = c != nullptr ? statement_of(c, &own, &e) : nullptr;
        if (e.code < 0 || overridden()) {
            // A failed describe still sends its part: an empty list, then the error.
            out_.item(kItemEnd, nullptr, 0);
            tail(&e);
        } else if (stmt == nullptr) {
            // Past the last result set: nothing to describe.
            for (int part = 0; part < (k_.want_result ? 1 : 0) + (k_.want_input ? 1 : 0); ++part) {
                out_.item(kItemEnd, nullptr, 0);
                out_.part_end(nullptr);
            }
        } else {
            if (k_.want_result) describe_output(&out_, stmt);
            if (k_.want_input) describe_input(&out_, stmt);
        }
        if (own) sqlite3_finalize(stmt);
    }

    // One reply per item 47: slot 18 says whether the cursor is still open.
    void check() {
        size_t at = k_.checks_at;
        uint32_t handle = k_.handle;
        const uint8_t slots[] = {18};
        for (size_t i = 0; i < k_.checks; ++i) {
            if (i != 0) {
                a_engine_item it;
                if (!r_.message->next(&at, &it)) break;
                handle = engine_get_u32le(it.data);
            }
            const uint32_t v[] = {find(s_, handle) != nullptr ? 0 : kCheckClosed};
            r_.log->line(r_.who, "check cursor=%u open=%s", handle, v[0] == 0 ? "yes" : "no");
            tail(nullptr, 1, slots, v);
        }
    }

    const a_engine_request& r_;
    const a_engine_cursor_cmd& k_;
    c_engine_reply* reply_;
    int op_id_;
    c_engine_answer* answer_;
    c_out out_;
    a_engine_sql* s_ = nullptr;
};

// Closes the cursors that `which` picks, each logged with the reason:
// whether any was.
template <typename Pick>
bool close_where(a_engine_sql* s, Pick which, c_engine_log* log, const char* who, const char* by) {
    if (s == nullptr || s->cursors == nullptr) return false;
    bool any = false;
    for (c_cursor* c = s->cursors->first; c != nullptr;) {
        c_cursor* next = c->next;
        if (which(c)) {
            log->line(who, "close cursor=%u by=%s", c->handle, by);
            close_cursor(s, c);
            any = true;
        }
        c = next;
    }
    return any;
}

}  // namespace engine_cursor_parts

using namespace engine_cursor_parts;

bool engine_cursor_handle(const a_engine_request& request, c_engine_reply* reply) {
    auto* run = new c_request(request, reply);
    const bool ok = run->run();
    delete run;
    return ok;
}

void engine_cursor_close_by_name(const a_engine_request& request, const a_engine_bytes& name) {
    a_engine_sql* s = request.conn->sql;
    c_cursor* found = nullptr;
    if (s != nullptr && s->cursors != nullptr && name.length != 0)
        for (c_cursor* c = s->cursors->first; c != nullptr && found == nullptr; c = c->next)
            if (strlen(c->name) == name.length && memcmp(c->name, name.data, name.length) == 0) found = c;
    c_engine_buf shown;
    (void)engine_append_escaped(&shown, name.data, name.length);
    (void)shown.put_u8(0);
    request.log->line(request.who, "close name=%s cursor=%u", reinterpret_cast<const char*>(shown.data()),
                      found != nullptr ? found->handle : 0);
    if (found != nullptr) close_cursor(s, found);
}

void engine_cursor_position(const a_engine_request& request, uint32_t handle, uint16_t rows) {
    c_cursor* c = find(request.conn->sql, handle);
    if (c == nullptr) return;
    c->position = engine_fetch_clamp(c, c->notice_base + rows);
    request.log->line(request.who, "moved cursor=%u position=%lld", c->handle, static_cast<long long>(c->position));
}

void engine_cursor_park(a_engine_sql* s) {
    if (s == nullptr || s->cursors == nullptr) return;
    for (c_cursor* c = s->cursors->first; c != nullptr; c = c->next) {
        a_error ignored;
        (void)fill(c, SIZE_MAX, &ignored);
        if (c->live != nullptr) {
            // Out of memory on the way: what was read stays, the rest goes.
            sqlite3_finalize(c->live);
            c->live = nullptr;
            c->complete = true;
        }
    }
}

uint32_t engine_cursor_after_definition(a_engine_sql* s, c_engine_log* log, const char* who) {
    auto gone = [s](const c_cursor* c) {
        for (size_t at = 0; at < c->tables.size();) {
            const char* table = reinterpret_cast<const char*>(c->tables.data()) + at;
            if (sqlite3_table_column_metadata(s->db, nullptr, table, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr) != SQLITE_OK)
                return true;
            at += strlen(table) + 1;
        }
        return false;
    };
    return close_where(s, gone, log, who, "definition") ? kFlagCheckCursors : 0;
}

uint32_t engine_cursor_end_transaction(a_engine_sql* s, bool rollback, c_engine_log* log, const char* who) {
    // A rollback may abort statements still stepping: the rest is read first.
    if (rollback) engine_cursor_park(s);
    auto with_transaction = [](const c_cursor* c) { return (c->options & kOptWithTransaction) != 0; };
    return close_where(s, with_transaction, log, who, rollback ? "rollback" : "commit") ? kFlagClosedWithTransaction
                                                                                         : 0;
}

void engine_cursor_end_all(a_engine_sql* s) {
    if (s == nullptr || s->cursors == nullptr) return;
    while (s->cursors->first != nullptr) close_cursor(s, s->cursors->first);
    delete s->cursors;
    s->cursors = nullptr;
}

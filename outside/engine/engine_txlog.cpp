// The stand-in server's transaction log (engine_txlog.h). One log per
// database: its file writer, and one staging buffer into which each event's
// ops are encoded and from which they go to the file (a statement's row ops
// only when the statement ends, so a refused value leaves no op behind).
// Table definitions are read from the database's own SQLite handle and
// written before a table's first row op since the log's start, and again
// after a definition or its articles (engine_txlog_articles.h) changed it.
#include "outside/engine/engine_txlog.h"

#include "outside/engine/engine_property.h"

// Debian's SQLite is built with the pre-update hook; its header declares
// the hook's functions only when asked.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "outside/engine/engine_backup_statement.h"
#include "outside/engine/engine_catalog_objects.h"
#include "outside/engine/engine_database.h"
#include "outside/engine/engine_database_file.h"
#include "outside/engine/engine_decimal.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_state.h"
#include "outside/engine/engine_txlog_articles.h"
#include "outside/txlog/txlog_file.h"
#include "utils/ut_alloc.h"
#include "utils/ut_minutes.h"
#include "utils/ut_str.h"

namespace {

using namespace txlog;

a_engine_txlog_config g_config;
// The database whose log the "-zr-log" and "-zr-log-mirror" files are: one
// at a time; the others keep their own names.
const a_engine_database* g_named_owner = nullptr;

constexpr size_t kNameMax = 128;

struct a_column_info {
    char name[kNameMax + 1] = {};
    uint16_t type = kTextType;
    uint32_t max_length = kAnyLength;
    bool nullable = true;
    int pk = 0;          // its place in the primary key, from 1; 0: none
    bool rowid = false;  // the INTEGER PRIMARY KEY that is the rowid
    unsigned scale = 0;  // a decimal column's (engine_decimal.h)
};

struct a_table_info {
    char name[kNameMax + 1] = {};
    int32_t id = 0;
    bool defined = false;  // a Define_Table since the log's start
    bool stale = false;    // a definition may have changed it
    a_column_info* columns = nullptr;
    uint32_t column_count = 0;
    uint32_t keys[64] = {};
    uint32_t key_count = 0;
    bool replicated = false;
    uint64_t article_signature = 0;  // of the articles last defined
};

struct a_pending {
    uint8_t code;
    uint16_t connection;
    size_t start;
};

struct a_open_tx {
    uint16_t connection;
    uint64_t first;
};

}  // namespace

struct a_engine_txlog : public c_utils_base {
    c_file file;
    c_engine_buf stage;
    c_ops ops;
    a_pending* pending = nullptr;
    size_t pending_count = 0, pending_capacity = 0;
    a_table_info* tables = nullptr;
    size_t table_count = 0;
    int32_t next_table_id = 1;
    a_open_tx open[64] = {};
    size_t open_count = 0;
    uint32_t commits = 0;
    uint64_t last_checkpoint = kDbfileNotSet;
    char path[PATH_MAX] = {};
    char mirror[PATH_MAX] = {};
    sqlite3* schema = nullptr;  // the database's own handle
    const a_engine_database* db = nullptr;
    c_engine_log* log = nullptr;
    bool broken = false;
    // Ops written since the last sync that a durable commit may stand on
    // (all but connects, releases, commits and rollbacks).
    bool unsynced = false;
    c_engine_articles articles;

    explicit a_engine_txlog(const a_format& format) : ops(&stage, format) {}
    ~a_engine_txlog() {
        for (size_t i = 0; i < table_count; ++i) ut_free(tables[i].columns);
        ut_free(tables);
        ut_free(pending);
    }
};

struct a_engine_txlog_conn : public c_utils_base {
    a_engine_conn* conn = nullptr;
    sqlite3* db = nullptr;
    a_engine_txlog* log = nullptr;
    bool in_statement = false;
    size_t stage_mark = 0, pending_mark = 0;
    c_ops::a_carry carry;
    uint32_t row_ops = 0;
    bool refused = false;
    bool trigger_open = false;
    bool audited = false;  // an Audit op in the statement: on disk when it ends
    // Row ops since the transaction began, and where each open savepoint
    // of the client stood.
    uint32_t tx_rows = 0;
    struct a_savepoint {
        char name[64];
        uint32_t mark;
    } savepoints[16] = {};
    size_t savepoint_count = 0;
    // The connection's remote user (REMOTE USER): -1 none; due: its
    // Filter_User op leads the next op of the connection (a new
    // transaction), due_at_begin: what the statement began with, so a
    // refused statement leaves it due.
    int32_t filter_user = -1;
    bool filter_due = false;
    bool filter_due_at_begin = false;
    // The transaction changed SYSARTICLE or SYSARTICLECOL: its end makes
    // the articles stale for every connection.
    bool articles_touched = false;
    // The application status the synchronisation client set
    // (qv_conn_set_status); bit 24 while it applies a download.
    uint32_t app_status = 0;
};

namespace {

// What CALL dbo.zr_move_clock added to the clock.
int64_t g_clock_moved = 0;

uint32_t now_stored() { return c_ops::stored_time_of_unix(engine_clock_now()); }

a_engine_txlog* log_of(const a_engine_conn* conn) {
    if (conn == nullptr || !conn->connected || conn->database == nullptr) return nullptr;
    a_engine_txlog* l = conn->database->txlog;
    return l != nullptr && !l->broken ? l : nullptr;
}

uint16_t conn_number(const a_engine_conn* conn) { return static_cast<uint16_t>(conn->number); }

// ---- Staging and writing ----

// Records the op about to be encoded into the stage.
c_ops& begin_op(a_engine_txlog* l, uint8_t code, uint16_t connection) {
    if (l->pending_count == l->pending_capacity) {
        const size_t wanted = l->pending_capacity ? l->pending_capacity * 2 : 16;
        void* more = ut_realloc(l->pending, sizeof(a_pending) * wanted);
        if (more == nullptr) {
            l->broken = true;
        } else {
            l->pending = static_cast<a_pending*>(more);
            l->pending_capacity = wanted;
        }
    }
    if (l->pending_count < l->pending_capacity) l->pending[l->pending_count++] = {code, connection, l->stage.size()};
    return l->ops;
}

void note_open(a_engine_txlog* l, uint16_t connection, uint64_t offset) {
    for (size_t i = 0; i < l->open_count; ++i)
        if (l->open[i].connection == connection) return;
    if (l->open_count < sizeof l->open / sizeof l->open[0]) l->open[l->open_count++] = {connection, offset};
}

bool has_open(const a_engine_txlog* l, uint16_t connection) {
    for (size_t i = 0; i < l->open_count; ++i)
        if (l->open[i].connection == connection) return true;
    return false;
}

void note_closed(a_engine_txlog* l, uint16_t connection) {
    for (size_t i = 0; i < l->open_count; ++i) {
        if (l->open[i].connection != connection) continue;
        l->open[i] = l->open[--l->open_count];
        return;
    }
}

bool is_row_op(uint8_t code) { return code == kInsert || code == kUpdate || code == kDelete; }

// The staged ops into the file, each with its item-log line.
void emit(a_engine_txlog* l) {
    if (!l->ops.ok()) l->broken = true;
    for (size_t i = 0; i < l->pending_count && !l->broken; ++i) {
        const a_pending& p = l->pending[i];
        const size_t end = i + 1 < l->pending_count ? l->pending[i + 1].start : l->stage.size();
        const uint64_t offset = l->file.next_offset();
        if (!l->file.append(l->stage.data() + p.start, end - p.start)) {
            l->broken = true;
            break;
        }
        if (is_row_op(p.code) || p.code == kText || p.code == kDefineTable) note_open(l, p.connection, offset);
        if (p.code != kConnect && p.code != kRelease && p.code != kCommit && p.code != kRollback) l->unsynced = true;
        l->log->line("server", "log op=%s conn=%u offset=%llu", op_name(p.code), p.connection,
                     static_cast<unsigned long long>(offset));
    }
    if (l->broken) l->log->line("server", "log write failed: the database's log stops here");
    l->stage.clear();
    l->pending_count = 0;
}

void flush(a_engine_txlog* l) {
    if (l->broken) return;
    if (!l->file.flush()) {
        l->broken = true;
        l->log->line("server", "log write failed: the database's log stops here");
        return;
    }
    l->unsynced = false;
}

// In the file for its readers, but not synced: nothing a client was told is
// durable waits on it (a commit, a definition, an audit record and a
// checkpoint flush for themselves).
void write_out(a_engine_txlog* l) {
    if (l->broken) return;
    if (!l->file.write_out()) {
        l->broken = true;
        l->log->line("server", "log write failed: the database's log stops here");
    }
}

// The database file's header follows its log: start, end, last checkpoint
// and truncation offsets.
void sync_database(a_engine_txlog* l) {
    if (l->broken || l->db == nullptr || l->db->real[0] == '\0') return;
    a_engine_dblog_state state;
    state.start = l->file.start_offset();
    state.end = l->file.end_offset();
    state.page_size = l->file.options().layout.page_size;
    state.last_checkpoint = l->last_checkpoint;
    const c_file::a_truncation& t = l->file.truncation();
    state.transfer = t.transfer;
    state.replication = t.replication;
    state.sync = t.sync;
    state.transfer2 = t.transfer2;
    if (!engine_dbfile_set_log_state(l->db->real, l->db->key, state))
        l->log->line("server", "database file not written: %s", l->db->real);
}

void checkpoint(a_engine_txlog* l) {
    uint64_t oldest = kDbfileNotSet;
    for (size_t i = 0; i < l->open_count; ++i)
        if (l->open[i].first < oldest) oldest = l->open[i].first;
    const uint64_t at = l->file.next_offset();
    begin_op(l, kCheckpoint, 0).checkpoint(0, now_stored(), l->last_checkpoint, oldest);
    emit(l);
    l->last_checkpoint = at;
    l->file.set_last_checkpoint(at);
    flush(l);
    sync_database(l);
}

// ---- Table definitions ----

// The log type and maximum length of a declared type: the type is the
// catalogue's domain id (engine_catalog_objects.h), so a log column and its
// SYSCOLUMN row agree; the Java classes go as long binary (no class
// objects are kept).
void map_type(const char* declared, uint16_t* type, uint32_t* max_length) {
    const int code = engine_domain_code(declared != nullptr ? declared : "");
    // The log has no type of its own for a time stamp with a zone (its
    // types 15 to 18 are none): it is logged as a time stamp.
    constexpr int kZonedTimestamp = 17;
    *type = static_cast<uint16_t>(code == kObject || code == kObject2 ? kVarBinary
                                  : code == kZonedTimestamp         ? kTimestamp
                                                                    : code);
    *max_length = kAnyLength;
    // Character and binary columns of a declared length (the log calls 28
    // kLongBinary: it is the varbinary code).
    const bool sized = code == kChar || code == kVarChar || code == kBinary || code == kLongBinary;
    const char* paren = declared != nullptr ? strchr(declared, '(') : nullptr;
    if (sized && paren != nullptr) {
        const long v = strtol(paren + 1, nullptr, 10);
        if (v > 0 && v < static_cast<long>(kAnyLength)) *max_length = static_cast<uint32_t>(v);
    }
}

bool in_list(const char* list, const char* name) {
    const size_t n = strlen(name);
    for (const char* p = list; *p != '\0';) {
        const size_t len = strcspn(p, ",");
        if (len == n && ut_strnicmp(p, name, n) == 0) return true;
        p += len;
        if (*p == ',') ++p;
    }
    return false;
}

// Reads the table's columns from the schema into `t`; false when it has none.
bool load_table(a_engine_txlog* l, const char* name, a_table_info* t) {
    char* sql = sqlite3_mprintf("PRAGMA main.table_info(%Q)", name);
    sqlite3_stmt* stmt = nullptr;
    const int rc = sql != nullptr ? sqlite3_prepare_v2(l->schema, sql, -1, &stmt, nullptr) : SQLITE_NOMEM;
    sqlite3_free(sql);
    if (rc != SQLITE_OK) return false;
    ut_free(t->columns);
    t->columns = nullptr;
    t->column_count = 0;
    t->key_count = 0;
    size_t capacity = 0;
    int pk_columns = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        if (t->column_count == capacity) {
            capacity = capacity ? capacity * 2 : 8;
            t->columns = static_cast<a_column_info*>(ut_realloc(t->columns, sizeof(a_column_info) * capacity));
            if (t->columns == nullptr) break;
        }
        a_column_info* c = new (&t->columns[t->column_count++]) a_column_info;
        const char* cname = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        const char* decl = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
        ut_str_copy(c->name, sizeof c->name, cname != nullptr ? cname : "?", nullptr, nullptr);
        map_type(decl, &c->type, &c->max_length);
        unsigned precision = 0;
        (void)engine_decimal_type(decl, &precision, &c->scale);
        c->nullable = sqlite3_column_int(stmt, 3) == 0;
        c->pk = sqlite3_column_int(stmt, 5);
        if (c->pk > 0) {
            ++pk_columns;
            c->nullable = false;
        }
        c->rowid = c->pk > 0 && decl != nullptr && ut_stricmp(decl, "INTEGER") == 0;
    }
    sqlite3_finalize(stmt);
    if (t->columns == nullptr || t->column_count == 0) return false;
    // The primary key's columns in key order; the rowid alias only alone.
    for (int k = 1; k <= pk_columns; ++k)
        for (uint32_t i = 0; i < t->column_count && t->key_count < 64; ++i)
            if (t->columns[i].pk == k) t->keys[t->key_count++] = i;
    if (pk_columns != 1)
        for (uint32_t i = 0; i < t->column_count; ++i) t->columns[i].rowid = false;
    t->replicated = in_list(g_config.replicate, name);
    return true;
}

bool same_shape(const a_table_info& a, const a_column_info* columns, uint32_t count, const uint32_t* keys,
                uint32_t key_count) {
    if (a.column_count != count || a.key_count != key_count) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const a_column_info& x = a.columns[i];
        const a_column_info& y = columns[i];
        if (strcmp(x.name, y.name) != 0 || x.type != y.type || x.max_length != y.max_length ||
            x.nullable != y.nullable)
            return false;
    }
    return memcmp(a.keys, keys, key_count * sizeof keys[0]) == 0;
}

// The txlog description of a table (columns point into `t`).
struct a_described {
    a_table table;
    a_column* columns = nullptr;
    ~a_described() { ut_free(columns); }
};

bool describe(const a_engine_txlog* l, const a_table_info& t, a_described* d) {
    d->columns = static_cast<a_column*>(ut_alloc(sizeof(a_column) * t.column_count));
    if (d->columns == nullptr) return false;
    for (uint32_t i = 0; i < t.column_count; ++i) {
        a_column* c = new (&d->columns[i]) a_column;
        c->name = t.columns[i].name;
        c->type = t.columns[i].type;
        c->max_length = t.columns[i].max_length;
        c->nullable = t.columns[i].nullable;
    }
    d->table.id = t.id;
    d->table.owner = "main";
    d->table.name = t.name;
    d->table.columns = d->columns;
    d->table.column_count = t.column_count;
    d->table.keys = t.keys;
    d->table.key_count = t.key_count;
    uint64_t signature = 0;
    d->table.articles = l->articles.of(t.name, &d->table.article_count, &signature);
    return true;
}

// The table's info, with a Define_Table staged when the log has none of it
// since its start or the definition changed.
// The catalogue's table id of the table (SYSTABLE's: its rowid in main's
// schema), so the log's ids find the catalogue's tables; 0 when not found.
int32_t catalogue_table_id(a_engine_txlog* l, const char* name) {
    sqlite3_stmt* q = nullptr;
    int32_t id = 0;
    if (sqlite3_prepare_v2(l->schema, "SELECT rowid FROM main.sqlite_master WHERE type = 'table' AND name = ?1", -1,
                           &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(q, 1, name, -1, SQLITE_STATIC);
        if (sqlite3_step(q) == SQLITE_ROW) id = static_cast<int32_t>(sqlite3_column_int64(q, 0));
    }
    sqlite3_finalize(q);
    return id;
}

a_table_info* table_for(a_engine_txlog* l, const char* name, uint16_t connection) {
    a_table_info* t = nullptr;
    for (size_t i = 0; i < l->table_count; ++i)
        if (strcmp(l->tables[i].name, name) == 0) t = &l->tables[i];
    if (t == nullptr) {
        void* more = ut_realloc(l->tables, sizeof(a_table_info) * (l->table_count + 1));
        if (more == nullptr) return nullptr;
        l->tables = static_cast<a_table_info*>(more);
        t = new (&l->tables[l->table_count++]) a_table_info;
        ut_str_copy(t->name, sizeof t->name, name, nullptr, nullptr);
        t->id = l->next_table_id++;
        t->stale = true;
    }
    if (t->stale) {
        a_table_info fresh;
        ut_str_copy(fresh.name, sizeof fresh.name, name, nullptr, nullptr);
        if (!load_table(l, name, &fresh)) {
            ut_free(fresh.columns);
            return nullptr;
        }
        // A table made again under the name has another id.
        const int32_t id = catalogue_table_id(l, name);
        if (id > 0 && id != t->id) {
            t->id = id;
            t->defined = false;
        }
        if (!t->defined || !same_shape(*t, fresh.columns, fresh.column_count, fresh.keys, fresh.key_count)) {
            ut_free(t->columns);
            t->columns = fresh.columns;
            t->column_count = fresh.column_count;
            memcpy(t->keys, fresh.keys, sizeof t->keys);
            t->key_count = fresh.key_count;
            t->replicated = fresh.replicated;
            t->defined = false;
        } else {
            ut_free(fresh.columns);
        }
        t->stale = false;
    }
    size_t article_count = 0;
    uint64_t signature = 0;
    (void)l->articles.of(t->name, &article_count, &signature);
    if (signature != t->article_signature) t->defined = false;
    if (!t->defined) {
        a_described d;
        if (!describe(l, *t, &d)) return nullptr;
        t->article_signature = signature;
        begin_op(l, kDefineTable, connection).define_table(d.table, connection);
        if (t->replicated) begin_op(l, kReplicateTable, connection).simple(kReplicateTable, connection);
        t->defined = true;
    }
    return t;
}

// ---- Values ----

// One value converted for its column's log type.
struct a_cell {
    a_value v;
    uint8_t number[160] = {};  // a decimal's bytes
};

bool digits_only(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

// A number's text with an exponent ("1.0e-06", SQLite's text of a small
// REAL held in a DECIMAL column) as the same digits with the point moved;
// false past what a decimal holds.
bool plain_number(const char* text, std::string* out) {
    const char* e = strpbrk(text, "eE");
    if (e == nullptr) return false;
    char* end = nullptr;
    const long shift = strtol(e + 1, &end, 10);
    if (end == e + 1 || *end != '\0' || shift < -130 || shift > 130) return false;
    std::string sign, whole, fraction;
    const char* p = text;
    if (*p == '-' || *p == '+') sign.assign(1, *p++);
    const char* point = static_cast<const char*>(memchr(p, '.', static_cast<size_t>(e - p)));
    whole.assign(p, point != nullptr ? point : e);
    if (point != nullptr) fraction.assign(point + 1, e);
    std::string digits = whole + fraction;
    long at = static_cast<long>(whole.size()) + shift;
    if (at <= 0) {
        digits.insert(0, static_cast<size_t>(1 - at), '0');
        at = 1;
    }
    if (static_cast<size_t>(at) > digits.size()) digits.append(static_cast<size_t>(at) - digits.size(), '0');
    *out = sign + digits.substr(0, static_cast<size_t>(at)) + "." + digits.substr(static_cast<size_t>(at));
    return true;
}

// Decimal text ("-12.50") as a_decimal bytes: count, sign and exponent,
// base-100 pairs from the lowest.
bool encode_decimal(const char* text, a_cell* cell) {
    while (*text == ' ') ++text;
    std::string plain;
    if (plain_number(text, &plain)) text = plain.c_str();
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    const char* point = strchr(text, '.');
    const size_t int_len = point != nullptr ? static_cast<size_t>(point - text) : strlen(text);
    const char* frac = point != nullptr ? point + 1 : "";
    size_t frac_len = strlen(frac);
    if ((int_len == 0 && frac_len == 0) || !digits_only(text, int_len) || !digits_only(frac, frac_len)) return false;
    // The digits as one string, the fraction made of whole pairs.
    char digits[260] = {};
    if (int_len + frac_len + 1 >= sizeof digits - 1) return false;
    memcpy(digits, text, int_len);
    memcpy(digits + int_len, frac, frac_len);
    size_t n = int_len + frac_len;
    if (frac_len % 2) {
        digits[n++] = '0';
        ++frac_len;
    }
    int exponent = 64 - static_cast<int>(frac_len / 2);
    uint8_t pairs[130] = {};
    size_t count = 0;
    for (size_t end = n; end > 0;) {
        const size_t begin = end >= 2 ? end - 2 : 0;
        int pair = 0;
        for (size_t i = begin; i < end; ++i) pair = pair * 10 + (digits[i] - '0');
        if (count == sizeof pairs) return false;
        pairs[count++] = static_cast<uint8_t>(pair);
        end = begin;
    }
    size_t low = 0;
    while (low < count && pairs[low] == 0) ++low;
    while (count > low && pairs[count - 1] == 0) --count;
    if (count == low) {
        cell->number[0] = 0;
        cell->number[1] = 0x81;  // zero
        cell->v = bytes_value(cell->number, 2);
        return true;
    }
    exponent += static_cast<int>(low);
    if (exponent < 1 || exponent > 127 || count - low > 155) return false;
    cell->number[0] = static_cast<uint8_t>(count - low);
    cell->number[1] = static_cast<uint8_t>((negative ? 0 : 0x80) | exponent);
    memcpy(cell->number + 2, pairs + low, count - low);
    cell->v = bytes_value(cell->number, count - low + 2);
    return true;
}

// "YYYY-MM-DD", then " HH:MM[:SS[.ffffff]]" (or 'T'): the stored time and
// the microseconds within the minute. A date column takes a time after its
// date too, as the server does, and keeps the date alone.
bool parse_moment(const char* text, bool want_date, bool want_time, uint32_t* stored, uint32_t* micro) {
    if (want_date && !want_time) {
        uint32_t ignored = 0;
        if (!parse_moment(text, true, true, stored, &ignored)) return false;
        int y = 0, mo = 0, d = 0;
        if (sscanf(text, "%4d-%2d-%2d", &y, &mo, &d) != 3) return false;
        *stored = c_ops::stored_time(y, mo, d, 0, 0);
        *micro = 0;
        return true;
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    double sec = 0;
    const char* p = text;
    int used = 0;
    if (want_date) {
        if (sscanf(p, "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || mo < 1 || mo > 12 || d < 1 || d > 31 || y < 1)
            return false;
        p += used;
        if (*p == ' ' || *p == 'T') ++p;
    }
    if (want_time && *p != '\0') {
        used = 0;
        if (sscanf(p, "%2d:%2d%n", &h, &mi, &used) != 2 || h > 23 || mi > 59) return false;
        p += used;
        if (*p == ':') {
            ++p;
            char* end = nullptr;
            sec = strtod(p, &end);
            if (end == p || sec < 0 || sec >= 60) return false;
            p = end;
        }
    }
    if (*p != '\0') return false;
    if (want_date) *stored = c_ops::stored_time(y, mo, d, h, mi);
    else *stored = static_cast<uint32_t>(ut_dt_minutes_to_offset(static_cast<uint32_t>(h * 60 + mi)));
    *micro = static_cast<uint32_t>(sec * 1000000.0 + 0.5);
    return true;
}

bool in_range(sqlite3_int64 v, int64_t low, int64_t high) { return v >= low && v <= high; }

// False when the value cannot be held by the column's log type.
bool convert(sqlite3_value* value, const a_column_info& c, a_cell* cell) {
    cell->v = a_value();
    const int kind = value != nullptr ? sqlite3_value_type(value) : SQLITE_NULL;
    if (kind == SQLITE_NULL) {
        cell->v.null = true;
        return c.nullable;
    }
    const bool numeric = kind == SQLITE_INTEGER || kind == SQLITE_FLOAT;
    // Integer columns take whole numbers within the type's width, signed or
    // not: the clients' unsigned types are stored in them as their bits.
    int64_t i = 0;
    bool whole = kind == SQLITE_INTEGER;
    if (whole) {
        i = sqlite3_value_int64(value);
    } else if (kind == SQLITE_FLOAT) {
        const double d = sqlite3_value_double(value);
        whole = d == static_cast<double>(static_cast<int64_t>(d)) && d >= -9.2e18 && d <= 9.2e18;
        if (whole) i = static_cast<int64_t>(d);
        // Above the signed range: the bits of the unsigned value.
        if (!whole && d >= 9.2e18 && d < 18446744073709551616.0 && d == static_cast<double>(static_cast<uint64_t>(d))) {
            whole = true;
            i = static_cast<int64_t>(static_cast<uint64_t>(d));
        }
    }
    switch (c.type) {
        case kInt:
            cell->v = int_value(i);
            return whole && in_range(i, INT32_MIN, UINT32_MAX);
        case kSmallInt:
            cell->v = int_value(i);
            return whole && in_range(i, INT16_MIN, UINT16_MAX);
        case kTinyInt:
            cell->v = int_value(i);
            return whole && in_range(i, INT8_MIN, UINT8_MAX);
        case kBit:
            cell->v = int_value(i);
            return whole && in_range(i, 0, 1);
        case kBigInt:
        case kUBigInt:
            cell->v = int_value(i);
            return whole;
        case kUInt:
            cell->v = int_value(i);
            return whole && in_range(i, 0, UINT32_MAX);
        case kUSmallInt:
            cell->v = int_value(i);
            return whole && in_range(i, 0, UINT16_MAX);
        case kReal:
        case kDouble:
            cell->v.d = sqlite3_value_double(value);
            return numeric;
        case kDecimal:
        case kNumeric: {
            // Its digits as the column keeps them, at its scale (a REAL's,
            // or a BLOB's that holds more than a REAL would).
            std::string text;
            return engine_decimal_text(value, c.scale, &text) && encode_decimal(text.c_str(), cell);
        }
        case kDate:
        case kTimestamp:
        case kTime: {
            const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
            return kind == SQLITE_TEXT && text != nullptr &&
                   parse_moment(text, c.type != kTime, c.type != kDate, &cell->v.time, &cell->v.micro);
        }
        case kBinary:
        case kVarBinary:
        case kLongBinary:
        case kUnique: {
            // Numbers and texts go as the bytes of their text.
            const void* bytes = kind == SQLITE_BLOB ? sqlite3_value_blob(value) : sqlite3_value_text(value);
            const size_t n = static_cast<size_t>(sqlite3_value_bytes(value));
            cell->v = bytes_value(static_cast<const uint8_t*>(bytes), n);
            if (c.type == kUnique) return kind == SQLITE_BLOB && n == 16;
            return n <= c.max_length;
        }
        default: {
            // Character columns take bytes as they come, as a server converts
            // binary to a string; only the declared length limits them.
            const void* bytes = kind == SQLITE_BLOB ? sqlite3_value_blob(value) : sqlite3_value_text(value);
            const size_t n = static_cast<size_t>(sqlite3_value_bytes(value));
            cell->v = bytes_value(static_cast<const uint8_t*>(bytes != nullptr ? bytes : ""), n);
            return n <= c.max_length;
        }
    }
}

bool same_value(sqlite3_value* a, sqlite3_value* b) {
    const int ta = a != nullptr ? sqlite3_value_type(a) : SQLITE_NULL;
    const int tb = b != nullptr ? sqlite3_value_type(b) : SQLITE_NULL;
    if (ta != tb) return false;
    switch (ta) {
        case SQLITE_NULL: return true;
        case SQLITE_INTEGER: return sqlite3_value_int64(a) == sqlite3_value_int64(b);
        case SQLITE_FLOAT: return sqlite3_value_double(a) == sqlite3_value_double(b);
        default: {
            const int n = sqlite3_value_bytes(a);
            // An empty value's blob is a null pointer.
            return n == sqlite3_value_bytes(b) && (n == 0 || memcmp(sqlite3_value_blob(a), sqlite3_value_blob(b), n) == 0);
        }
    }
}

// ---- The pre-update hook ----

// SQLite hands the rowid alias's value as the row's key itself.
sqlite3_value* column_value(sqlite3* db, bool old_row, int i) {
    sqlite3_value* v = nullptr;
    const int rc = old_row ? sqlite3_preupdate_old(db, i, &v) : sqlite3_preupdate_new(db, i, &v);
    return rc == SQLITE_OK ? v : nullptr;
}

// Bit 24 of the application status: the connection applies a download.
constexpr uint32_t kDownloadStatus = 1u << 24;

// A remote user's Filter_User op ahead of the first op of a transaction.
void lead_filter_user(a_engine_txlog_conn* tc) {
    if (!tc->filter_due || tc->filter_user < 0) return;
    const uint16_t c = conn_number(tc->conn);
    c_ops& ops = begin_op(tc->log, kFilterUser, c);
    ops.simple(kFilterUser, c);
    ops.object_id(tc->filter_user);
    tc->filter_due = false;
}

void preupdate(void* context, sqlite3* db, int op, const char* schema, const char* table, sqlite3_int64 key1,
               sqlite3_int64 key2) {
    auto* tc = static_cast<a_engine_txlog_conn*>(context);
    a_engine_txlog* l = tc->log;
    if (l != nullptr && strcmp(schema, "zrcat") == 0 &&
        (ut_stricmp(table, "SYSARTICLE") == 0 || ut_stricmp(table, "SYSARTICLECOL") == 0)) {
        l->articles.mark_stale();
        tc->articles_touched = true;
        return;
    }
    if (l == nullptr || l->broken || tc->refused || strcmp(schema, "main") != 0 ||
        strncmp(table, "sqlite_", 7) == 0)
        return;
    const uint16_t connection = conn_number(tc->conn);
    lead_filter_user(tc);
    const bool in_trigger = sqlite3_preupdate_depth(db) > 0;
    if (in_trigger && !tc->trigger_open) {
        begin_op(l, kTriggerBegin, connection).simple(kTriggerBegin, connection);
        tc->trigger_open = true;
    } else if (!in_trigger && tc->trigger_open) {
        begin_op(l, kTriggerEnd, connection).simple(kTriggerEnd, connection);
        tc->trigger_open = false;
    }
    a_table_info* t = table_for(l, table, connection);
    if (t == nullptr) return;
    a_described d;
    if (!describe(l, *t, &d)) return;
    const uint32_t n = t->column_count;
    a_cell* olds = static_cast<a_cell*>(ut_alloc(sizeof(a_cell) * n));
    a_cell* news = static_cast<a_cell*>(ut_alloc(sizeof(a_cell) * n));
    a_column_entry* set = static_cast<a_column_entry*>(ut_alloc(sizeof(a_column_entry) * n));
    a_value* key = static_cast<a_value*>(ut_alloc(sizeof(a_value) * n));
    bool fits = olds != nullptr && news != nullptr && set != nullptr && key != nullptr &&
                static_cast<uint32_t>(sqlite3_preupdate_count(db)) == n;
    for (uint32_t i = 0; fits && i < n; ++i) {
        new (&olds[i]) a_cell;
        new (&news[i]) a_cell;
        const a_column_info& c = t->columns[i];
        if (op != SQLITE_INSERT)
            fits = convert(column_value(db, true, static_cast<int>(i)), c, &olds[i]);
        if (fits && op != SQLITE_DELETE) fits = convert(column_value(db, false, static_cast<int>(i)), c, &news[i]);
    }
    if (!fits) {
        // A value the log cannot hold: the statement is refused as a whole.
        tc->refused = tc->in_statement;
    } else {
        // Each article's kind and subscribe-by values, from both images.
        const a_article_value* articles = nullptr;
        std::vector<a_article_value> outside;
        if (d.table.article_count != 0) {
            std::vector<std::string> names;
            for (uint32_t i = 0; i < n; ++i) names.emplace_back(t->columns[i].name);
            articles = l->articles.values(t->name, db, op, names);
            // A download's rows came from the publications' own server: they
            // lie in no article, so no scan takes them for changes to send
            // back (and over a newer change of that server).
            if (articles != nullptr && (tc->app_status & kDownloadStatus) != 0) {
                outside.assign(articles, articles + d.table.article_count);
                for (a_article_value& v : outside) {
                    v.kind = 0;
                    v.satisfies = false;
                }
                articles = outside.data();
            }
        }
        // Published tables (format above 25) carry full key images.
        const bool full = l->ops.full_key(d.table, op == SQLITE_DELETE ? kDelete : kUpdate);
        for (uint32_t k = 0; k < d.table.key_count; ++k) key[k] = olds[t->keys[k]].v;
        a_value* key_values = key;
        if (full) {
            for (uint32_t i = 0; i < n; ++i) key[i] = olds[i].v;
        }
        if (op == SQLITE_INSERT) {
            a_value* row = static_cast<a_value*>(ut_alloc(sizeof(a_value) * n));
            if (row != nullptr) {
                for (uint32_t i = 0; i < n; ++i) row[i] = news[i].v;
                begin_op(l, kInsert, connection).insert(d.table, connection, row, articles);
                ++tc->row_ops;
            }
            ut_free(row);
        } else if (op == SQLITE_DELETE) {
            begin_op(l, kDelete, connection).delete_row(d.table, connection, key_values, articles);
            ++tc->row_ops;
        } else {
            size_t changed = 0;
            for (uint32_t i = 0; i < n; ++i) {
                sqlite3_value* a = nullptr;
                sqlite3_value* b = nullptr;
                (void)sqlite3_preupdate_old(db, static_cast<int>(i), &a);
                (void)sqlite3_preupdate_new(db, static_cast<int>(i), &b);
                const bool alias = t->columns[i].rowid;
                const bool differs = alias ? key1 != key2 : !same_value(a, b);
                if (differs) set[changed++] = a_column_entry{i, news[i].v};
            }
            // No op when nothing changed.
            if (changed != 0) {
                begin_op(l, kUpdate, connection).update(d.table, connection, key_values, set, changed, articles);
                ++tc->row_ops;
            }
        }
    }
    ut_free(olds);
    ut_free(news);
    ut_free(set);
    ut_free(key);
    // Outside a statement's run the ops go at once.
    if (!tc->in_statement) emit(l);
}

// ---- db_property ----

void db_property(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* tc = static_cast<a_engine_txlog_conn*>(sqlite3_user_data(context));
    const char* name = argc == 1 ? reinterpret_cast<const char*>(sqlite3_value_text(argv[0])) : nullptr;
    if (name == nullptr) return sqlite3_result_null(context);
    char value[kEnginePathMax];
    if (engine_database_property(tc->conn != nullptr ? tc->conn->database : nullptr, name, value, sizeof value))
        return sqlite3_result_text(context, value, -1, SQLITE_TRANSIENT);
    a_engine_txlog* l = tc->conn != nullptr && tc->conn->database != nullptr ? tc->conn->database->txlog : nullptr;
    if (ut_stricmp(name, "LogName") == 0) {
        if (l == nullptr) return sqlite3_result_null(context);
        return sqlite3_result_text(context, l->path, -1, SQLITE_TRANSIENT);
    }
    if (ut_stricmp(name, "LogMirrorName") == 0) {
        if (l == nullptr || l->mirror[0] == '\0') return sqlite3_result_null(context);
        return sqlite3_result_text(context, l->mirror, -1, SQLITE_TRANSIENT);
    }
    if (ut_stricmp(name, "CurrentRedoPos") == 0) {
        if (l == nullptr) return sqlite3_result_null(context);
        return sqlite3_result_int64(context, static_cast<sqlite3_int64>(l->file.end_offset()));
    }
    if (ut_stricmp(name, "KVQTrunc") == 0) {
        // The log-transfer truncation offset of the log's header.
        if (l == nullptr || l->file.truncation().transfer == kDbfileNotSet) return sqlite3_result_null(context);
        return sqlite3_result_int64(context, static_cast<sqlite3_int64>(l->file.truncation().transfer));
    }
    if (ut_stricmp(name, "ZendaStore") == 0)
        return sqlite3_result_text(context, g_config.zenda ? "ON" : "OFF", -1, SQLITE_STATIC);
    sqlite3_result_null(context);
}

// The statement CHECKPOINT (engine_fixed.cpp): a Checkpoint op when the
// database has a log; 1 either way.
void checkpoint_function(sqlite3_context* context, int, sqlite3_value**) {
    auto* tc = static_cast<a_engine_txlog_conn*>(sqlite3_user_data(context));
    if (a_engine_txlog* l = log_of(tc->conn)) checkpoint(l);
    sqlite3_result_int(context, 1);
}

// The log restarted: the old log renamed in its folder to the first free
// YYMMDD, two letters, ".log" (its mirror to that name's first 8 characters
// and ".mlg" in the mirror's folder), or deleted with its mirror; the new
// log starts at the old one's end, and every table is defined again before
// its first row op there. The old log's path (empty when deleted) in
// `renamed`; false with a reason.
bool restart_log(a_engine_txlog* l, bool truncate, char* renamed, size_t renamed_size, char* error,
                 size_t error_size) {
    if (renamed_size != 0) renamed[0] = '\0';
    if (l->broken) {
        snprintf(error, error_size, "the log is broken");
        return false;
    }
    emit(l);
    flush(l);
    txlog::a_options options = l->file.options();
    const txlog::c_file::a_truncation truncation = l->file.truncation();
    options.start_offset = l->file.end_offset();
    l->file.close();
    if (truncate) {
        (void)unlink(l->path);
        if (l->mirror[0] != '\0') (void)unlink(l->mirror);
    } else {
        char folder[PATH_MAX];
        ut_str_copy(folder, sizeof folder, l->path, nullptr, nullptr);
        char* slash = strrchr(folder, '/');
        if (slash != nullptr) slash[1] = '\0';
        else folder[0] = '\0';
        if (!engine_txlog_free_name(folder, renamed, renamed_size) || rename(l->path, renamed) != 0) {
            snprintf(error, error_size, "cannot rename the log %s", l->path);
            l->broken = true;
            return false;
        }
        if (l->mirror[0] != '\0') {
            char mirror[PATH_MAX];
            ut_str_copy(mirror, sizeof mirror, l->mirror, nullptr, nullptr);
            char* mslash = strrchr(mirror, '/');
            const char* base = strrchr(renamed, '/') != nullptr ? strrchr(renamed, '/') + 1 : renamed;
            char target[PATH_MAX];
            snprintf(target, sizeof target, "%.*s%.8s.mlg", mslash != nullptr ? static_cast<int>(mslash + 1 - mirror) : 0,
                     mirror, base);
            (void)rename(l->mirror, target);
        }
    }
    if (!l->file.open(l->path, l->mirror[0] != '\0' ? l->mirror : nullptr, options, error, error_size)) {
        l->broken = true;
        return false;
    }
    l->file.truncation() = truncation;
    for (size_t i = 0; i < l->table_count; ++i) l->tables[i].defined = false;
    l->ops.forget_ids();
    flush(l);
    sync_database(l);
    l->log->line("server", "log restarted start=%llu old=%s", static_cast<unsigned long long>(options.start_offset),
                 truncate ? "(deleted)" : renamed);
    return !l->broken;
}

// The backup statement (engine_backup_statement.h): 1, or the statement
// fails with the record it decided.
void backup_function(sqlite3_context* context, int, sqlite3_value** argv) {
    auto* tc = static_cast<a_engine_txlog_conn*>(sqlite3_user_data(context));
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int length = sqlite3_value_bytes(argv[0]);
    a_engine_txlog* l = log_of(tc->conn);
    char error[PATH_MAX + 128] = "";
    if (text == nullptr ||
        engine_backup_database(tc->conn, l != nullptr ? l->log : nullptr, text, static_cast<size_t>(length), error,
                               sizeof error) != 0)
        return sqlite3_result_error(context, error, -1);
    sqlite3_result_int(context, 1);
}

void absolute(const char* path, char* out, size_t size) {
    char resolved[PATH_MAX];
    if (realpath(path, resolved) != nullptr) ut_str_copy(out, size, resolved, nullptr, nullptr);
    else ut_str_copy(out, size, path, nullptr, nullptr);
}

}  // namespace

// ---- Configuration ----

int engine_txlog_option(const char* arg, const char* value, a_engine_txlog_config* cfg, char* error,
                        size_t error_size) {
    auto bad = [&](const char* what) {
        snprintf(error, error_size, "bad %s", what);
        return -1;
    };
    auto number = [&](int64_t low, int64_t high, int64_t* out) {
        char* end = nullptr;
        if (value == nullptr) return false;
        const long long v = strtoll(value, &end, 10);
        if (end == value || *end != '\0' || v < low || v > high) return false;
        *out = v;
        return true;
    };
    int64_t n = 0;
    if (strcmp(arg, "-zr-no-log") == 0) {
        cfg->off = true;
        return 1;
    }
    if (strcmp(arg, "-zr-log-narrow") == 0) {
        cfg->narrow = true;
        return 1;
    }
    if (strcmp(arg, "-zr-zenda") == 0) {
        cfg->zenda = true;
        return 1;
    }
    if (strcmp(arg, "-zr-log-audit") == 0) {
        cfg->audit = true;
        return 1;
    }
    if (strcmp(arg, "-zr-log-online") == 0) {
        cfg->online = true;
        return 1;
    }
    if (strcmp(arg, "-zr-log-gone-244") == 0) {
        cfg->gone_244 = true;
        return 1;
    }
    if (strcmp(arg, "-zr-log-alt-refuse") == 0) {
        cfg->alt_refuse = true;
        return 1;
    }
    if (strcmp(arg, "-zr-log-alt-text") == 0) {
        if (value == nullptr || strlen(value) >= sizeof cfg->alt_text) {
            snprintf(error, error_size, "bad %s", arg);
            return -1;
        }
        ut_str_copy(cfg->alt_text, sizeof cfg->alt_text, value, nullptr, nullptr);
        return 2;
    }
    if (strcmp(arg, "-zr-log-checksum") == 0) {
        cfg->checksums = true;
        return 1;
    }
    if (strcmp(arg, "-zr-log") == 0 || strcmp(arg, "-zr-log-mirror") == 0 || strcmp(arg, "-zr-log-replicate") == 0) {
        char* out = arg[7] == '\0' ? cfg->file : arg[8] == 'm' ? cfg->mirror : cfg->replicate;
        const size_t size = arg[7] == '\0' ? sizeof cfg->file : arg[8] == 'm' ? sizeof cfg->mirror
                                                                                : sizeof cfg->replicate;
        if (value == nullptr || value[0] == '\0' || strlen(value) >= size) return bad(arg);
        ut_str_copy(out, size, value, nullptr, nullptr);
        return 2;
    }
    if (strcmp(arg, "-zr-log-version") == 0) {
        if (!number(10, 41, &n)) return bad(arg);
        cfg->version = static_cast<uint16_t>(n);
        return 2;
    }
    if (strcmp(arg, "-zr-log-page") == 0) {
        if (!number(512, 65536, &n) || (n & (n - 1)) != 0) return bad(arg);
        cfg->page_size = static_cast<uint32_t>(n);
        cfg->page_given = true;
        return 2;
    }
    if (strcmp(arg, "-zr-log-clock") == 0) {
        if (!number(0, INT32_MAX, &n)) return bad(arg);
        cfg->clock = n;
        return 2;
    }
    if (strcmp(arg, "-zr-log-checkpoint") == 0) {
        if (!number(1, 1000000, &n)) return bad(arg);
        cfg->checkpoint_every = static_cast<uint32_t>(n);
        return 2;
    }
    return 0;
}

void engine_txlog_configure(const a_engine_txlog_config& cfg) { g_config = cfg; }

// ---- Databases ----

bool engine_txlog_claim(const a_engine_database* db, char* log_path, size_t log_size, char* mirror_path,
                        size_t mirror_size) {
    if (g_config.off || g_named_owner != nullptr || (g_config.file[0] == '\0' && g_config.mirror[0] == '\0'))
        return false;
    g_named_owner = db;
    ut_str_copy(log_path, log_size, g_config.file, nullptr, nullptr);
    ut_str_copy(mirror_path, mirror_size, g_config.mirror, nullptr, nullptr);
    return true;
}

void engine_txlog_unclaim(const a_engine_database* db) {
    if (g_named_owner == db) g_named_owner = nullptr;
}

bool engine_txlog_off() { return g_config.off; }

namespace {

// The log shares its database's page size and page settings, unless the
// switches ask for others. False when the key cannot be used.
bool log_options(const a_engine_dbprops& props, const char* key, a_options* options) {
    *options = a_options{};
    options->format.version = g_config.version;
    options->format.wide_ids = options->format.wide_counts = options->format.wide_procs = !g_config.narrow;
    options->layout.page_size = g_config.page_given ? g_config.page_size : props.page_size;
    options->layout.checksums = g_config.checksums || props.checksums;
    options->auditing = g_config.audit;
    options->start_offset = props.log_start;
    if (props.cipher == e_dbfile_cipher::aes) {
        options->layout.cipher = e_dbfile_cipher::aes;
        options->layout.flags_word = 1;
        return dbfile_set_key(&options->layout, key);
    }
    if (props.cipher == e_dbfile_cipher::scramble) {
        options->layout.cipher = e_dbfile_cipher::scramble;
        options->layout.flags_word = 1;
    }
    return true;
}

}  // namespace

bool engine_txlog_make(const char* path, const char* mirror, const a_engine_dbprops& props, const char* key,
                       char* error, size_t error_size) {
    a_options options;
    if (!log_options(props, key, &options)) {
        snprintf(error, error_size, "the key cannot be used");
        return false;
    }
    c_file file;
    const bool ok = file.open(path, mirror != nullptr && mirror[0] != '\0' ? mirror : nullptr, options, error,
                              error_size);
    file.close();
    return ok;
}

void engine_txlog_open(a_engine_database* db, c_engine_log* log) {
    if (g_config.off || db->txlog != nullptr || db->log_path[0] == '\0') return;
    const char* mirror = db->mirror_path[0] != '\0' ? db->mirror_path : nullptr;
    a_options options;
    if (!log_options(db->props, db->key, &options)) {
        log->line("server", "log not opened: the key cannot be used");
        return;
    }
    auto* l = new a_engine_txlog(options.format);
    l->log = log;
    l->db = db;
    l->schema = db->db;
    char error[512] = {};
    if (!l->file.open(db->log_path, mirror, options, error, sizeof error)) {
        log->line("server", "log not opened: %s", error);
        delete l;
        return;
    }
    absolute(db->log_path, l->path, sizeof l->path);
    if (mirror != nullptr) absolute(mirror, l->mirror, sizeof l->mirror);
    l->last_checkpoint = l->file.last_checkpoint();
    // A log continued after a stop or a crash starts with ids of its own.
    l->ops.forget_ids();
    begin_op(l, kStartup, 0).timed(kStartup, 0, now_stored());
    emit(l);
    flush(l);
    sync_database(l);
    db->txlog = l;
    log->text("server", "log file=", l->path);
}

void engine_txlog_close(a_engine_database* db) {
    a_engine_txlog* l = db->txlog;
    if (l == nullptr) return;
    if (!l->broken) {
        checkpoint(l);
        begin_op(l, kShutdown, 0).timed(kShutdown, 0, now_stored());
        emit(l);
        flush(l);
        sync_database(l);
    }
    l->file.close();
    delete l;
    db->txlog = nullptr;
}

const char* engine_txlog_path(const a_engine_database* db) {
    a_engine_txlog* l = db != nullptr ? db->txlog : nullptr;
    if (l == nullptr) return nullptr;
    flush(l);
    return l->path;
}

bool engine_txlog_control(const a_engine_database* db, uint8_t op, uint64_t offset) {
    a_engine_txlog* l = db != nullptr ? db->txlog : nullptr;
    if (l == nullptr) return false;
    txlog::c_file::a_truncation& t = l->file.truncation();
    switch (op) {
    case 102: t.transfer = offset; break;
    case 112: t.replication = offset; break;
    case 113: t.sync = offset; break;
    case 114: t.transfer2 = offset; break;
    default: return false;
    }
    const bool ok = l->file.flush();
    if (ok) sync_database(l);
    return ok;
}

bool engine_txlog_restart(const a_engine_database* db, bool truncate, char* old_path, size_t old_size, char* error,
                          size_t error_size) {
    a_engine_txlog* l = db != nullptr ? db->txlog : nullptr;
    if (l == nullptr) {
        snprintf(error, error_size, "the database has no transaction log");
        return false;
    }
    return restart_log(l, truncate, old_path, old_size, error, error_size);
}

bool engine_txlog_free_name(const char* folder, char* out, size_t size) {
    const time_t now = static_cast<time_t>(engine_clock_now());
    struct tm local;
    char date[8] = "000000";
    if (localtime_r(&now, &local) != nullptr) strftime(date, sizeof date, "%y%m%d", &local);
    for (int n = 0; n < 26 * 26; ++n) {
        const int used = snprintf(out, size, "%s%s%c%c.log", folder, date, 'A' + n / 26, 'A' + n % 26);
        if (used < 0 || static_cast<size_t>(used) >= size) return false;
        if (access(out, F_OK) != 0) return true;
    }
    return false;
}

bool engine_txlog_folder(const a_engine_database* db, bool mirror, char* out, size_t size) {
    if (db == nullptr || size == 0) return false;
    const a_engine_txlog* l = db->txlog;
    const char* path = l != nullptr ? (mirror ? l->mirror : l->path) : (mirror ? db->mirror_path : db->log_path);
    char folder[PATH_MAX];
    if (path == nullptr || path[0] == '\0' || ut_str_copy(folder, sizeof folder, path, nullptr, nullptr) != 1)
        return false;
    char* slash = strrchr(folder, '/');
    if (slash == nullptr) return false;
    *(slash == folder ? slash + 1 : slash) = '\0';
    char resolved[PATH_MAX];
    return realpath(folder, resolved) != nullptr && ut_str_copy(out, size, resolved, nullptr, nullptr) == 1;
}

// ---- Connections ----

a_engine_txlog_conn* engine_txlog_attach(a_engine_conn* conn, sqlite3* db) {
    auto* tc = new a_engine_txlog_conn;
    tc->conn = conn;
    tc->db = db;
    tc->log = log_of(conn);
    if (tc->log != nullptr) sqlite3_preupdate_hook(db, preupdate, tc);
    sqlite3_create_function(db, "db_property", 1, SQLITE_UTF8, tc, db_property, nullptr, nullptr);
    sqlite3_create_function(db, "zr_log_checkpoint", 0, SQLITE_UTF8, tc, checkpoint_function, nullptr, nullptr);
    sqlite3_create_function(db, "zr_backup_database", 1, SQLITE_UTF8, tc, backup_function, nullptr, nullptr);
    return tc;
}

void engine_txlog_detach(a_engine_txlog_conn* tc) {
    if (tc == nullptr) return;
    if (tc->db != nullptr) sqlite3_preupdate_hook(tc->db, nullptr, nullptr);
    delete tc;
}

void engine_txlog_connect(const a_engine_conn* conn) {
    a_engine_txlog* l = log_of(conn);
    if (l == nullptr) return;
    const uint16_t c = conn_number(conn);
    char user[kNameMax + 1];
    ut_str_copy(user, sizeof user, conn->user[0] != '\0' ? conn->user : "?", nullptr, nullptr);
    begin_op(l, kConnect, c).connect(c, user, now_stored());
    emit(l);
}

void engine_txlog_release(const a_engine_conn* conn) {
    a_engine_txlog* l = log_of(conn);
    if (l == nullptr) return;
    const uint16_t c = conn_number(conn);
    begin_op(l, kRelease, c).timed(kRelease, c, now_stored());
    emit(l);
    // Its open work is rolled back with the session: the release promises
    // nothing that a sync would keep.
    note_closed(l, c);
    write_out(l);
}

namespace {

const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    return p;
}

// The next word when it is `word` (any case): the text after it, else null.
const char* word_after(const char* p, const char* word) {
    p = skip_blanks(p);
    const size_t n = strlen(word);
    if (ut_strnicmp(p, word, n) != 0) return nullptr;
    const char c = p[n];
    if (c != '\0' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';') return nullptr;
    return p + n;
}

// A savepoint's name (quotes dropped), cut to the room.
void savepoint_name(const char* p, char* out, size_t size) {
    p = skip_blanks(p);
    if (const char* after = word_after(p, "SAVEPOINT")) p = skip_blanks(after);
    size_t n = 0;
    for (; *p != '\0' && *p != ' ' && *p != ';' && *p != '\t' && *p != '\n' && n + 1 < size; ++p)
        if (*p != '"' && *p != '[' && *p != ']' && *p != '`') out[n++] = *p;
    out[n] = '\0';
}

// SAVEPOINT, ROLLBACK TO and RELEASE of the client: the marks an Undo
// after a rollback to a savepoint counts from.
void savepoint_statement(a_engine_txlog_conn* tc, const char* text, uint16_t c) {
    a_engine_txlog* l = tc->log;
    char name[64];
    if (const char* rest = word_after(text, "SAVEPOINT")) {
        savepoint_name(rest, name, sizeof name);
        if (tc->savepoint_count < sizeof tc->savepoints / sizeof tc->savepoints[0]) {
            auto& sp = tc->savepoints[tc->savepoint_count++];
            ut_str_copy(sp.name, sizeof sp.name, name, nullptr, nullptr);
            sp.mark = tc->tx_rows;
        }
        return;
    }
    const char* rest = word_after(text, "ROLLBACK");
    if (rest != nullptr) {
        if (const char* t = word_after(rest, "TRANSACTION")) rest = t;
        rest = word_after(rest, "TO");
    }
    const bool release = rest == nullptr && (rest = word_after(text, "RELEASE")) != nullptr;
    if (rest == nullptr) return;
    savepoint_name(rest, name, sizeof name);
    for (size_t i = tc->savepoint_count; i-- > 0;) {
        if (ut_stricmp(tc->savepoints[i].name, name) != 0) continue;
        if (release) {
            tc->savepoint_count = i;
        } else {
            // Rolled back to: its row ops since the savepoint are undone;
            // the savepoint stays.
            const uint32_t undone = tc->tx_rows - tc->savepoints[i].mark;
            if (undone != 0) begin_op(l, kUndo, c).undo(c, static_cast<int32_t>(undone));
            tc->tx_rows = tc->savepoints[i].mark;
            tc->savepoint_count = i + 1;
        }
        return;
    }
}

}  // namespace

bool engine_txlog_wraps(const a_engine_txlog_conn* tc, const char* sql, bool readonly) {
    if (!engine_txlog_active(tc) || readonly || sql == nullptr) return false;
    return word_after(sql, "SAVEPOINT") == nullptr && word_after(sql, "ROLLBACK") == nullptr &&
           word_after(sql, "RELEASE") == nullptr;
}

bool engine_txlog_active(const a_engine_txlog_conn* tc) {
    return tc != nullptr && tc->log != nullptr && !tc->log->broken;
}

void engine_txlog_statement_begin(a_engine_txlog_conn* tc) {
    if (!engine_txlog_active(tc)) return;
    a_engine_txlog* l = tc->log;
    tc->in_statement = true;
    tc->stage_mark = l->stage.size();
    tc->pending_mark = l->pending_count;
    tc->carry = l->ops.carry();
    tc->row_ops = 0;
    tc->refused = false;
    tc->trigger_open = false;
    tc->filter_due_at_begin = tc->filter_due;
    // Read here: the pre-update hook may not run statements on this handle.
    if (l->articles.stale()) l->articles.reload(tc->db);
}

bool engine_txlog_statement_end(a_engine_txlog_conn* tc, const char* sql, bool failed, bool definition) {
    if (!engine_txlog_active(tc) || !tc->in_statement) return true;
    a_engine_txlog* l = tc->log;
    tc->in_statement = false;
    const uint16_t c = conn_number(tc->conn);
    if (tc->refused) {
        // Nothing of the statement stays: its ops are dropped unwritten.
        (void)l->stage.resize(tc->stage_mark);
        l->pending_count = tc->pending_mark;
        l->ops.set_carry(tc->carry);
        tc->refused = false;
        tc->audited = false;
        tc->filter_due = tc->filter_due_at_begin;
        return false;
    }
    if (tc->trigger_open) {
        begin_op(l, kTriggerEnd, c).simple(kTriggerEnd, c);
        tc->trigger_open = false;
    }
    if (failed && tc->row_ops != 0) begin_op(l, kUndo, c).undo(c, static_cast<int32_t>(tc->row_ops));
    if (!failed) tc->tx_rows += tc->row_ops;
    const char* text = skip_blanks(sql != nullptr ? sql : "");
    if (!failed) savepoint_statement(tc, text, c);
    if (!failed && ut_strnicmp(text, "BEGIN", 5) == 0) {
        lead_filter_user(tc);
        begin_op(l, kBeginTransaction, c).simple(kBeginTransaction, c);
    }
    if (definition && !failed) {
        lead_filter_user(tc);
        static const uint8_t flags[4] = {1, 1, 0, 0};
        begin_op(l, kText, c).text(c, tc->conn->user[0] != '\0' ? tc->conn->user : "?", text, flags);
        // The next row op of any table reads its definition again.
        for (size_t i = 0; i < l->table_count; ++i) l->tables[i].stale = true;
        l->articles.mark_stale();
    }
    emit(l);
    if (tc->audited) {
        // An audit record does not wait for the transaction's end.
        flush(l);
        tc->audited = false;
    }
    if (definition && !failed) {
        // The text op ends the connection's transaction.
        tc->filter_due = tc->filter_user >= 0;
        tc->tx_rows = 0;
        tc->savepoint_count = 0;
        note_closed(l, c);
        flush(l);
    }
    return true;
}

void engine_txlog_audit(a_engine_txlog_conn* tc, const char* text) {
    if (!engine_txlog_active(tc) || !tc->log->file.options().auditing) return;
    a_engine_txlog* l = tc->log;
    const uint16_t c = conn_number(tc->conn);
    begin_op(l, kAudit, c).audit_text(c, engine_clock_now(), 0, text);
    if (tc->in_statement) {
        tc->audited = true;
        return;
    }
    emit(l);
    flush(l);
}

void engine_txlog_end_transaction(a_engine_txlog_conn* tc, bool rollback) {
    if (!engine_txlog_active(tc)) return;
    a_engine_txlog* l = tc->log;
    const uint16_t c = conn_number(tc->conn);
    const bool had_rows = tc->tx_rows != 0;
    tc->tx_rows = 0;
    tc->savepoint_count = 0;
    tc->filter_due = tc->filter_user >= 0;
    if (tc->articles_touched) {
        l->articles.mark_stale();
        tc->articles_touched = false;
    }
    begin_op(l, rollback ? kRollback : kCommit, c).simple(rollback ? kRollback : kCommit, c);
    emit(l);
    // A transaction that logged nothing (a read, an empty commit) has
    // nothing to make durable unless another's ops wait for a sync.
    const bool worked = had_rows || has_open(l, c);
    note_closed(l, c);
    if (worked || l->unsynced) flush(l);
    else write_out(l);
    if (!rollback && g_config.checkpoint_every != 0 && ++l->commits % g_config.checkpoint_every == 0) checkpoint(l);
}

// ---- The replication agent's ops ----

namespace {

// Ops made while a statement runs go when it ends; others at once.
void settle(a_engine_txlog_conn* tc) {
    if (!tc->in_statement) emit(tc->log);
}

}  // namespace

void engine_txlog_filter_user(a_engine_txlog_conn* tc, int32_t user) {
    if (tc == nullptr) return;
    tc->filter_user = user;
    if (!engine_txlog_active(tc)) return;
    tc->filter_due = true;
    lead_filter_user(tc);
    settle(tc);
}

void engine_txlog_app_status(a_engine_txlog_conn* tc, uint32_t status) {
    if (tc == nullptr) return;
    tc->app_status = status;
    if (!engine_txlog_active(tc)) return;
    lead_filter_user(tc);
    // The registration stamp: empty name, information and label, then the
    // status.
    const uint16_t c = conn_number(tc->conn);
    c_ops& ops = begin_op(tc->log, kGeneric, c);
    ops.simple(kGeneric, c);
    ops.u8(0);
    ops.u8(0);
    ops.u8(0);
    ops.u8(0);
    ops.u32(status);
    settle(tc);
}

void engine_txlog_remote(a_engine_txlog_conn* tc, int32_t user, int kind, const uint64_t* a, const uint64_t* b) {
    if (!engine_txlog_active(tc)) return;
    lead_filter_user(tc);
    const uint16_t c = conn_number(tc->conn);
    // The kind's number less one in the high nibble; bits for the offsets.
    const uint8_t byte = static_cast<uint8_t>(((kind - 1) & 0x0F) << 4 | (a != nullptr ? 0x04 : 0) |
                                              (b != nullptr ? 0x01 : 0));
    c_ops& ops = begin_op(tc->log, kRemote, c);
    ops.simple(kRemote, c);
    ops.object_id(user);
    ops.u8(byte);
    if (a != nullptr) ops.u64(*a);
    if (b != nullptr) ops.u64(*b);
    settle(tc);
}

void engine_txlog_subscription(a_engine_txlog_conn* tc, int32_t publication, const char* value,
                               const int32_t* users, size_t user_count, bool delete_rows, bool send_rows) {
    if (!engine_txlog_active(tc)) return;
    lead_filter_user(tc);
    const uint16_t c = conn_number(tc->conn);
    c_ops& ops = begin_op(tc->log, kSubscription, c);
    ops.simple(kSubscription, c);
    ops.object_id(publication);
    ops.text_value(value != nullptr ? value : "");
    ops.u8(delete_rows ? 1 : 0);
    ops.u8(send_rows ? 1 : 0);
    for (size_t i = 0; i < user_count; ++i) ops.object_id(users[i]);
    ops.object_id(-1);
    settle(tc);
}

uint64_t engine_txlog_current_offset(const a_engine_txlog_conn* tc) {
    if (!engine_txlog_active(tc)) return 0;
    return tc->log->file.end_offset() + tc->log->stage.size();
}

int64_t engine_clock_now() {
    const int64_t base = g_config.clock >= 0 ? g_config.clock : static_cast<int64_t>(time(nullptr));
    return base + g_clock_moved;
}

bool engine_clock_given() { return g_config.clock >= 0; }

void engine_clock_move(int64_t seconds) { g_clock_moved += seconds; }

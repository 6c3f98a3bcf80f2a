// Statements and transactions on SQLite (see engine_sql.h). A request is
// read item by item from its operation on: a prepare (22, 136) may be
// followed by describes (28, 27) and an execute (24) of the statement it
// prepares (handle 0xFFFFFFFF); an execute carries its receiving variables'
// descriptions and its input values as two lists closed by item 0; drops
// (23) queued behind the operation take effect after it. Each part of the
// reply has its own header and numbered values; an error ends the reply
// after the part that failed. The last part takes the settings of its
// operation (execute, commit, rollback). Open cursors (engine_cursor.h)
// hear of data definition and of the end of a transaction.
#include "outside/engine/engine_sync_functions.h"
#include "outside/engine/engine_sync_procedures.h"
#include "outside/engine/engine_sql.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "outside/engine/engine_answer.h"
#include "outside/engine/engine_choices.h"
#include "outside/engine/engine_catalog.h"
#include "outside/engine/engine_catalog_objects.h"
#include "outside/engine/engine_cursor.h"
#include "outside/engine/engine_data_statements.h"
#include "outside/engine/engine_database.h"
#include "outside/engine/engine_decimal.h"
#include "outside/engine/engine_dialect.h"
#include "outside/engine/engine_dialect_catalog.h"
#include "outside/engine/engine_file_statements.h"
#include "outside/engine/engine_fixed.h"
#include "outside/engine/engine_fixed_texts.h"
#include "outside/engine/engine_tool_statements.h"
#include "outside/engine/engine_handlers.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_result_types.h"
#include "outside/engine/engine_procedures.h"
#include "outside/engine/engine_property.h"
#include "outside/engine/engine_remote_statements.h"
#include "outside/engine/engine_publication_statements.h"
#include "outside/engine/engine_table_statements.h"
#include "outside/engine/engine_user_statements.h"
#include "outside/engine/engine_object_statements.h"
#include "outside/engine/engine_sql_internal.h"
#include "outside/engine/engine_state.h"
#include "outside/engine/engine_store_vfs.h"
#include "outside/engine/engine_txlog.h"
#include "outside/engine/engine_variables.h"
#include "utils/ut_alloc.h"
#include "utils/ut_str.h"

namespace engine_sql_parts {

constexpr uint8_t kItemUserType = 'J';
constexpr uint8_t kSlotPosition = 4;
// The statement kind of a text of several statements.
constexpr uint8_t kKindBatch = 13;
// Bit 0 of a description's attribute word.
constexpr uint16_t kAttributeNullable = 0x0001;
// A procedure's parameter: its value goes in, comes out, or both.
constexpr uint16_t kAttributeInput = 0x4000;
constexpr uint16_t kAttributeOutput = 0x8000;
// The longest SQLite text a fixed statement is answered with.
constexpr size_t kFixedTextMax = 1024;

// The connection's "#name" tables.
std::vector<std::string> private_tables(sqlite3* db) {
    std::vector<std::string> names;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM temp.sqlite_master WHERE type = 'table' AND name LIKE '#%'", -1,
                           &stmt, nullptr) != SQLITE_OK)
        return names;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return names;
}

// A "#name" table dropped inside a transaction stays dropped when the
// transaction rolls back, as it does on the real server (SQLite's temp
// schema would bring it back).
void drop_revived_tables(sqlite3* db, const std::vector<std::string>& before) {
    for (const std::string& name : private_tables(db)) {
        bool kept = false;
        for (const std::string& b : before) kept = kept || b == name;
        if (kept) continue;
        std::string drop = "DROP TABLE temp.\"";
        for (const char c : name) drop += c == '"' ? std::string("\"\"") : std::string(1, c);
        drop += "\"";
        (void)sqlite3_exec(db, drop.c_str(), nullptr, nullptr, nullptr);
    }
}

void set_error(a_error* e, int32_t code, const char* state, const char* text) {
    e->code = code;
    e->state = state;
    ut_snprintf(e->text, sizeof e->text, "%s", text != nullptr ? text : "");
}

// SQLite's verdict in the server's codes.
void sqlite_error(sqlite3* db, int rc, a_error* e) {
    const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // A record the server's own functions decided ("zr-error <code> <state> <text>").
    if (strncmp(msg, kEngineErrorPrefix, sizeof kEngineErrorPrefix - 1) == 0) {
        static const char* const kStates[] = {"08001", "58030", "42W04", "40000", "42W18"};
        char state[6] = {};
        int code = 0, used = 0;
        if (sscanf(msg + sizeof kEngineErrorPrefix - 1, "%d %5s %n", &code, state, &used) == 2 && used > 0) {
            const char* known = "HY000";
            for (const char* k : kStates)
                if (strcmp(k, state) == 0) known = k;
            e->position = 0;
            return set_error(e, code, known, msg + sizeof kEngineErrorPrefix - 1 + used);
        }
    }
    const int ext = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    const int offset = db != nullptr ? sqlite3_error_offset(db) : -1;
    e->position = offset >= 0 ? static_cast<uint32_t>(offset) + 1 : 0;
    switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
        if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY)
            return set_error(e, -193, "23W01", msg);
        if (ext == SQLITE_CONSTRAINT_NOTNULL) return set_error(e, -195, "23502", msg);
        if (ext == SQLITE_CONSTRAINT_FOREIGNKEY) return set_error(e, -194, "23503", msg);
        return set_error(e, -209, "23W02", msg);
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return set_error(e, -210, "42W18", msg);
    // Only the table locks' check refuses statements (engine_sync_procedures.h).
    case SQLITE_AUTH: return set_error(e, -210, "42W18", "The table is locked by another connection");
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
    case SQLITE_TOOBIG: return set_error(e, -157, "53018", msg);
    case SQLITE_ERROR:
        if (strstr(msg, kEngineNoSuchVariable) != nullptr) return set_error(e, -260, "42W14", msg);
        if (strstr(msg, kEngineVariableExists) != nullptr) return set_error(e, -261, "42W15", msg);
        if (strstr(msg, kEngineConnectionNotFound) != nullptr) return set_error(e, -108, "08W02", msg);
        if (strstr(msg, "no such table") != nullptr) return set_error(e, -141, "42W33", msg);
        if (strstr(msg, "no such column") != nullptr) return set_error(e, -143, "52003", msg);
        return set_error(e, -131, "42W04", msg);
    default: return set_error(e, -300, "40000", msg);
    }
}

// Whether the name is a user of the database the connection's handle is on
// (its owner qualifiers, engine_dialect.h).
bool names_user(void* context, const char* name, size_t length) {
    auto* db = static_cast<sqlite3*>(context);
    sqlite3_stmt* q = nullptr;
    if (db == nullptr ||
        sqlite3_prepare_v2(db, "SELECT 1 FROM zrcat.SYSUSERPERM WHERE user_name = ?1 COLLATE NOCASE", -1, &q,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(q);
        return false;
    }
    sqlite3_bind_text(q, 1, name, static_cast<int>(length), SQLITE_STATIC);
    const bool found = sqlite3_step(q) == SQLITE_ROW;
    sqlite3_finalize(q);
    return found;
}

// ---- The connection's SQLite side ----

a_engine_sql* sql_bare_of(a_engine_conn* conn, a_error* e) {
    if (!conn->connected || conn->database == nullptr) {
        set_error(e, -101, "08003", "Not connected to a database");
        return nullptr;
    }
    if (conn->sql != nullptr && conn->sql->on != conn->database) engine_sql_end(conn);
    if (conn->sql == nullptr) {
        a_engine_sql* s = new a_engine_sql;
        // The server's lock keeps its two threads (the loop, the
        // shared-memory waker) from running at once: SQLite's own locks
        // would only cost. A store on disk is not synced: the transaction
        // log's flush makes a commit durable (engine_store_vfs.h). An
        // in-memory one (a URI) keeps the default file layer, as only
        // handles of one layer share its cache.
        const char* store = conn->database->store;
        const int rc =
            sqlite3_open_v2(store, &s->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                            strncmp(store, "file:", 5) == 0 ? nullptr : engine_store_vfs());
        if (rc != SQLITE_OK) {
            sqlite_error(s->db, rc, e);
            sqlite3_close(s->db);
            delete s;
            return nullptr;
        }
        // One thread serves every connection: waiting for a lock another
        // connection of this server holds would wait for ever.
        sqlite3_busy_timeout(s->db, 0);
        // Pages read through a mapping rather than copied in by a read each
        // time a large result is gone through again.
        (void)sqlite3_exec(s->db, "PRAGMA mmap_size = 268435456", nullptr, nullptr, nullptr);
        engine_catalog_side_attach(s->db, conn);
        engine_decimal_attach(s->db);
        s->on = conn->database;
        conn->sql = s;
    }
    return conn->sql;
}

a_engine_sql* sql_of(a_engine_conn* conn, a_error* e) {
    a_engine_sql* s = sql_bare_of(conn, e);
    if (s == nullptr || s->attached) return s;
    // Most of a connection's set-up cost: the catalogue's views and tables
    // are made on every new handle. Marked first and left the connection's
    // own, so that a look-up made while they are set up (an option read by
    // the literal rule) takes this handle as it stands and never opens a
    // second one; the parts not yet there are null to it.
    s->attached = true;
    s->catalog = engine_catalog_attach(s->db, conn);
    s->variables = engine_variables_attach(s->db);
    s->txlog = engine_txlog_attach(conn, s->db);
    s->files = engine_file_statements_attach(s->db, conn);
    s->remote = engine_remote_attach(s->db, conn);
    s->data = engine_data_statements_attach(s->db, conn);
    s->tables = engine_table_statements_attach(s->db);
    s->users = engine_user_statements_attach(s->db, conn);
    s->objects = engine_object_statements_attach(s->db, conn);
    s->publications = engine_publications_attach(s->db, conn);
    engine_sync_functions_attach(s->db, conn);
    return s;
}

const a_statement* find_statement(const a_engine_sql* s, uint32_t handle) {
    for (size_t i = 0; i < s->count; ++i)
        if (s->list[i].handle == handle) return &s->list[i];
    return nullptr;
}

sqlite3_stmt* find(a_engine_sql* s, uint32_t handle) {
    const a_statement* st = find_statement(s, handle);
    return st != nullptr ? st->stmt : nullptr;
}

// `length` -1: the text ends with a NUL.
bool add_statement(a_engine_sql* s, sqlite3_stmt* stmt, const char* text, int length, uint32_t* handle,
                   a_error* e) {
    const size_t n = length < 0 ? strlen(text) : static_cast<size_t>(length);
    if (s->count == kStatementsMax) {
        set_error(e, -685, "54W01", "Too many prepared statements");
        return false;
    }
    auto* grown = static_cast<a_statement*>(ut_realloc(s->list, (s->count + 1) * sizeof(a_statement)));
    auto* copy = static_cast<uint8_t*>(ut_alloc(n + 1));
    if (grown != nullptr) s->list = grown;
    if (grown == nullptr || copy == nullptr) {
        ut_free(copy);
        set_error(e, -300, "40000", "Out of memory");
        return false;
    }
    memcpy(copy, text, n);
    copy[n] = 0;
    // Never 0 (no statement) nor the in-request handle.
    while (s->next == 0 || s->next == kInRequest || find(s, s->next) != nullptr) ++s->next;
    *handle = s->next++;
    s->list[s->count++] = {*handle, stmt, copy, n, nullptr, nullptr};
    return true;
}

bool is_definition(sqlite3_stmt* stmt) {
    const char* text = sqlite3_sql(stmt);
    if (text == nullptr) return false;
    // Comment lines before it (a translated log's script has them) do not
    // make a definition something else.
    text += engine_statement_start(text, strlen(text));
    return ut_strnicmp(text, "CREATE", 6) == 0 || ut_strnicmp(text, "DROP", 4) == 0 ||
           ut_strnicmp(text, "ALTER", 5) == 0;
}

// A change of rows (UPDATE, DELETE, INSERT), which answers "row not found"
// when it changed none; the no-op the answer tables run is not one.
bool searched_change(sqlite3_stmt* stmt) {
    const char* text = sqlite3_sql(stmt);
    while (text != nullptr && (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')) ++text;
    if (text == nullptr || strstr(text, "temp.zr_one") != nullptr) return false;
    return ut_strnicmp(text, "UPDATE", 6) == 0 || ut_strnicmp(text, "DELETE", 6) == 0 ||
           ut_strnicmp(text, "INSERT", 6) == 0;
}

// A text of several statements: something but blanks and ";" after the
// first, before `end`.
bool several_statements(const char* rest, const char* end) {
    for (; rest != nullptr && rest < end; ++rest)
        if (*rest != ' ' && *rest != '\t' && *rest != '\n' && *rest != '\r' && *rest != ';') return true;
    return false;
}

bool begin_write(a_engine_sql* s, a_error* e) {
    if (!sqlite3_get_autocommit(s->db)) return true;
    const int rc = sqlite3_exec(s->db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    sqlite_error(s->db, rc, e);
    return false;
}

// ---- Reply writing ----

bool c_out::u32(uint8_t tag, uint32_t v) {
    uint8_t b[4];
    engine_put_u32le(b, v);
    return item(tag, b, 4);
}

bool c_out::header(const a_error* e) {
    if (e == nullptr || e->code == 0) return item(kReplyNoError, nullptr, 0);
    c_engine_message records, header;
    const char* states[3] = {e->state, e->state, e->state};
    ok_ = ok_ && engine_add_record(&records, e->code, states, reinterpret_cast<const uint8_t*>(e->text),
                                   strlen(e->text)) &&
          engine_put_header(records, &header);
    size_t c = 0;
    a_engine_item h;
    while (ok_ && header.next(&c, &h)) item(h.tag, h.data, h.length);
    return ok_;
}

bool c_out::values(uint32_t flags, int n, const uint8_t* slots, const uint32_t* v) {
    auto one = [&](uint8_t slot, uint32_t value) {
        uint8_t b[5];
        engine_put_u32le(b, value);
        b[4] = slot;
        return item(kReplyValue32, b, 5);
    };
    for (int i = 0; i < n; ++i) one(slots[i], v[i]);
    one(17, flags);
    return item(kItemEnd, nullptr, 0);
}

bool c_out::settled(const a_engine_op_settings* settings, uint64_t index, const a_error* e, uint32_t flags, int n,
                    const uint8_t* slots, const uint32_t* v) {
    if (settings == nullptr) return header(e) && values(flags, n, slots, v);
    if (engine_op_overridden(*settings, index)) {
        c_engine_message header;
        ok_ = ok_ && engine_put_header(settings->records, &header);
        size_t c = 0;
        a_engine_item h;
        while (ok_ && header.next(&c, &h)) item(h.tag, h.data, h.length);
    } else {
        header(e);
    }
    // The handler's values in slot order, each replaced by the settings'.
    uint32_t value[256] = {};
    bool set[256] = {};
    for (int i = 0; i < n; ++i) {
        value[slots[i]] = v[i];
        set[slots[i]] = true;
    }
    value[17] = flags;
    set[17] = true;
    size_t c = 0;
    a_engine_item it;
    while (settings->values.next(&c, &it)) {
        if (it.tag != kReplyValue32) continue;
        value[it.data[4]] = engine_get_u32le(it.data);
        set[it.data[4]] = true;
    }
    for (int slot = 0; slot < 256; ++slot) {
        if (!set[slot]) continue;
        uint8_t b[5];
        engine_put_u32le(b, value[slot]);
        b[4] = static_cast<uint8_t>(slot);
        item(kReplyValue32, b, 5);
    }
    c = 0;
    while (settings->values.next(&c, &it))
        if (it.tag == kReplyValue64) item(it.tag, it.data, it.length);
    return item(kItemEnd, nullptr, 0);
}

bool c_out::prepare_end(const a_error* e, const uint32_t* count) {
    uint8_t slots[2];
    uint32_t v[2];
    int n = 0;
    if (count != nullptr) {
        slots[n] = 1;
        v[n++] = *count;
    }
    if (e->code < 0 && e->position != 0) {
        slots[n] = kSlotPosition;
        v[n++] = e->position;
    }
    return header(e) && values(0, n, slots, v);
}

// ---- Descriptions ----

// The length in "(n)" or "(p,s)" of a declared type.
void type_numbers(const char* decl, uint32_t* first, uint32_t* second) {
    const char* open = strchr(decl, '(');
    if (open == nullptr) return;
    unsigned a = 0, b = 0;
    const int n = sscanf(open, "(%u,%u", &a, &b);
    if (n >= 1) *first = a;
    if (n >= 2) *second = b;
}

bool contains(const char* decl, const char* word) {
    const size_t w = strlen(word);
    for (const char* p = decl; *p != '\0'; ++p)
        if (ut_strnicmp(p, word, w) == 0) return true;
    return false;
}

// The description tag and data of a column of a declared type: the fixed
// kinds carry their attribute word, decimals their precision and scale,
// the others their length. A column without a declared type (an
// expression) travels as text of the long length.
uint32_t changed_rows(sqlite3* db, int64_t total_before) {
    // SQLite's count of the last change outlives statements that change
    // nothing (data definition, options, grants): a statement that moved
    // no total changed no row. Rows that triggers changed for it (the
    // catalogue's views) count when it changed none itself.
    const int64_t moved = sqlite3_total_changes64(db) - total_before;
    if (moved <= 0) return 0;
    const int64_t own = sqlite3_changes64(db);
    const int64_t rows = own > 0 ? own : moved;
    return rows > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rows);
}

uint8_t describe_type(const char* decl, uint8_t data[6], size_t* n, uint16_t attributes) {
    memset(data, 0, 6);
    *n = 2;
    engine_put_u16le(data, attributes);
    if (decl == nullptr) decl = "";
    uint32_t length = kLongColumn, scale = 0;
    auto sized = [&](uint8_t tag, bool numbers) {
        if (numbers) type_numbers(decl, &length, &scale);
        engine_put_u32le(data, length);
        engine_put_u16le(data + 4, attributes);
        *n = 6;
        return tag;
    };
    const bool is_unsigned = contains(decl, "UNSIGNED");
    if (contains(decl, "BIGINT")) return is_unsigned ? ']' : 'K';
    if (contains(decl, "SMALLINT")) return is_unsigned ? '^' : 'W';
    if (contains(decl, "TINYINT")) return '[';
    if (contains(decl, "INT")) return is_unsigned ? '\\' : 'R';
    if (contains(decl, "BIT")) return 'M';
    if (contains(decl, "REAL") || contains(decl, "FLOA") || contains(decl, "DOUB")) return 'Q';
    unsigned precision = 0, decimal_scale = 0;
    if (engine_decimal_type(decl, &precision, &decimal_scale)) {
        data[2] = static_cast<uint8_t>(precision);
        data[3] = static_cast<uint8_t>(decimal_scale);
        *n = 4;
        return 'P';
    }
    if (contains(decl, "UNIQUEIDENTIFIER")) {
        length = 16;
        return sized('L', false);
    }
    if (contains(decl, "BLOB") || contains(decl, "LONG BINARY")) return sized('S', false);
    if (contains(decl, "BINARY")) return sized('L', true);
    if (contains(decl, "TEXT") || contains(decl, "CLOB") || contains(decl, "LONG VARCHAR")) return sized('T', false);
    if (contains(decl, "VARCHAR")) return sized('_', true);
    if (contains(decl, "CHAR")) return sized('N', true);
    const a_engine_config* config = engine_used_config();
    const bool narrow = config != nullptr && config->narrow_times;
    // A time's text with the fraction's digits its type keeps (six unless
    // declared), which a receiver of the narrow width would lose.
    const int fraction = engine_time_fraction(decl);
    const uint32_t point = fraction < 0 ? 7 : fraction == 0 ? 0 : static_cast<uint32_t>(fraction) + 1;
    if (contains(decl, "TIMESTAMP") || contains(decl, "DATETIME")) {
        length = narrow ? 19 : 19 + point;
        return sized('Y', false);
    }
    if (contains(decl, "DATE")) {
        length = 10;
        return sized('O', false);
    }
    if (contains(decl, "TIME")) {
        length = narrow ? 8 : 8 + point;
        return sized('X', false);
    }
    // Varying text ('O' would make it a date).
    return sized('_', false);
}

// A declared type that names none of the kinds above (SQLite takes any
// name): its name, without a "(...)" part, is the column's user type.
// Its length in *n, or false for a type of a known kind or none at all.
bool user_type(const char* decl, size_t* n) {
    static const char* const kKnown[] = {"INT", "CHAR", "CLOB", "TEXT", "BLOB", "BINARY", "REAL", "FLOA",
                                         "DOUB", "DEC", "NUMERIC", "DATE", "TIME", "BOOL", "BIT"};
    if (decl == nullptr || *decl == '\0') return false;
    for (const char* word : kKnown)
        if (contains(decl, word)) return false;
    size_t end = strcspn(decl, "(");
    while (end > 0 && (decl[end - 1] == ' ' || decl[end - 1] == '\t')) --end;
    *n = end;
    return end != 0;
}

bool describe_one(c_out* out, uint8_t tag, const uint8_t* data, size_t n, const char* name,
                  const char* decl = nullptr) {
    out->item(tag, data, n);
    size_t type_length = 0;
    if (user_type(decl, &type_length)) out->item(kItemUserType, decl, type_length);
    return out->item(kTagString, name, name != nullptr ? strlen(name) : 0);
}

// The attribute word of a result column: nullable unless it is a table's
// column declared NOT NULL.
uint16_t column_attributes(sqlite3_stmt* stmt, int i) {
    const char* table = sqlite3_column_table_name(stmt, i);
    const char* column = sqlite3_column_origin_name(stmt, i);
    int not_null = 0;
    if (table == nullptr || column == nullptr ||
        sqlite3_table_column_metadata(sqlite3_db_handle(stmt), sqlite3_column_database_name(stmt, i), table, column,
                                      nullptr, nullptr, &not_null, nullptr, nullptr) != SQLITE_OK)
        return kAttributeNullable;
    return not_null ? 0 : kAttributeNullable;
}

bool describe_output(c_out* out, sqlite3_stmt* stmt, bool final) {
    const int columns = sqlite3_column_count(stmt);
    const std::vector<std::string> types = engine_result_types(stmt);
    // A statement on the catalogue names a column selected by a bare name
    // as it writes it.
    std::vector<a_select_item> items;
    const char* sql = sqlite3_sql(stmt);
    if (sql != nullptr && engine_dialect_names_catalog(sql, strlen(sql)))
        items = engine_dialect_select_items(sql, strlen(sql));
    for (int i = 0; i < columns; ++i) {
        uint8_t data[6];
        size_t n = 0;
        const char* decl = types[static_cast<size_t>(i)].c_str();
        const a_select_item* item = static_cast<size_t>(i) < items.size() ? &items[i] : nullptr;
        const std::string name =
            engine_result_name(item != nullptr && !item->name.empty() ? item->name.c_str() : sqlite3_column_name(stmt, i));
        const uint8_t tag = describe_type(decl, data, &n, column_attributes(stmt, i));
        describe_one(out, tag, data, n, name.c_str(), decl);
    }
    out->item(kItemEnd, nullptr, 0);
    return out->part_end(nullptr, final ? kFlagKeepDescription : 0);
}

bool describe_input(c_out* out, sqlite3_stmt* stmt, const a_engine_statement_answer* procedure) {
    const int params = sqlite3_bind_parameter_count(stmt);
    // An insert's values go in as their columns' types, which a client
    // binds by (a timestamp keeps its fraction); other markers are text.
    const std::vector<std::string> types =
        procedure == nullptr ? engine_parameter_types(stmt) : std::vector<std::string>();
    for (int i = 1; i <= params; ++i) {
        uint8_t data[6] = {};
        const char* name = sqlite3_bind_parameter_name(stmt, i);
        if (static_cast<size_t>(i) <= types.size() && !types[i - 1].empty()) {
            size_t n = 0;
            const char* decl = types[i - 1].c_str();
            const uint8_t tag = describe_type(decl, data, &n, kAttributeInput);
            describe_one(out, tag, data, n, name != nullptr ? name + 1 : "", decl);
            continue;
        }
        engine_put_u32le(data, kLongColumn);
        if (procedure != nullptr && static_cast<size_t>(i) <= procedure->parameters) {
            const uint8_t d = procedure->directions[i - 1];
            engine_put_u16le(data + 4, static_cast<uint16_t>(((d & 1) != 0 ? kAttributeInput : 0) |
                                                             ((d & 2) != 0 ? kAttributeOutput : 0)));
        }
        describe_one(out, 'O', data, 6, name != nullptr ? name + 1 : "");
    }
    out->item(kItemEnd, nullptr, 0);
    return out->part_end(nullptr);
}

// ---- Input values ----

int64_t signed_of(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    if (n < 8 && (v >> (8 * n - 1)) & 1) v |= ~0ull << (8 * n);
    return static_cast<int64_t>(v);
}
uint64_t unsigned_of(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

// A packed decimal item (precision, scale, then digits high nibble first and
// the sign in the last nibble) as the exact text of its number; false for
// a digit or sign that is not one.
bool decimal_text(const a_engine_item& it, std::string* out) {
    if (it.length < 3) return false;
    const unsigned scale = it.data[1];
    std::string digits;
    const size_t bytes = it.length - 2;
    for (size_t i = 0; i < 2 * bytes - 1; ++i) {
        const uint8_t b = it.data[2 + i / 2];
        const unsigned d = i % 2 == 0 ? b >> 4 : b & 0x0F;
        if (d > 9) return false;
        digits.push_back(static_cast<char>('0' + d));
    }
    const unsigned sign = it.data[it.length - 1] & 0x0F;
    if (sign != 0x0C && sign != 0x0D && sign != 0x0F) return false;
    if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
    // The digits before the point without leading zeros (one zero at
    // least), then the point and the scale's digits, built one character at
    // a time.
    const size_t point = digits.size() - scale;
    size_t first = 0;
    while (first + 1 < point && digits[first] == '0') ++first;
    out->clear();
    if (sign == 0x0D) out->push_back('-');
    for (size_t i = first; i < digits.size(); ++i) {
        if (i == point) out->push_back('.');
        out->push_back(digits[i]);
    }
    return true;
}

// The 14 packed bytes of a date and time (month from 0) as ISO text: the
// date alone at midnight (what a DATE column holds), the time alone when
// there is no date, the fraction only when there is one.
std::string datetime_text(const uint8_t* p) {
    const unsigned year = p[0] | p[1] << 8;
    const unsigned micro = static_cast<unsigned>(p[10] | p[11] << 8 | p[12] << 16 | static_cast<unsigned>(p[13]) << 24);
    const bool date = year != 0 || p[2] != 0 || p[6] != 0;
    const bool time = !date || p[7] != 0 || p[8] != 0 || p[9] != 0 || micro != 0;
    char text[64] = "";
    int n = 0;
    if (date) n = snprintf(text, sizeof text, "%04u-%02u-%02u", year, p[2] + 1u, static_cast<unsigned>(p[6]));
    if (time)
        n += snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s%02u:%02u:%02u", date ? " " : "",
                      static_cast<unsigned>(p[7]), static_cast<unsigned>(p[8]), static_cast<unsigned>(p[9]));
    if (micro != 0) snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%06u", micro);
    return text;
}

// Binds one value item; false with the error for an item that is no value.
bool bind_value(const a_engine_sql* s, sqlite3_stmt* stmt, int index, const a_engine_item& it, a_error* e) {
    int rc = SQLITE_OK;
    auto fixed = [&](size_t n) { return !it.is_long && it.length == n; };
    switch (it.tag) {
    case kItemNull:
    case kItemNoValue: rc = sqlite3_bind_null(stmt, index); break;
    case 112: if (!fixed(4)) goto bad; rc = sqlite3_bind_int64(stmt, index, signed_of(it.data, 4)); break;
    case 117: if (!fixed(2)) goto bad; rc = sqlite3_bind_int64(stmt, index, signed_of(it.data, 2)); break;
    case 104: if (!fixed(8)) goto bad; rc = sqlite3_bind_int64(stmt, index, signed_of(it.data, 8)); break;
    case 121:
    case 106: if (!fixed(1)) goto bad; rc = sqlite3_bind_int64(stmt, index, it.data[0]); break;
    case 124: if (!fixed(2)) goto bad; rc = sqlite3_bind_int64(stmt, index, (int64_t)unsigned_of(it.data, 2)); break;
    case 122: if (!fixed(4)) goto bad; rc = sqlite3_bind_int64(stmt, index, (int64_t)unsigned_of(it.data, 4)); break;
    case 123: {
        if (!fixed(8)) goto bad;
        const uint64_t v = unsigned_of(it.data, 8);
        rc = v > INT64_MAX ? sqlite3_bind_double(stmt, index, (double)v) : sqlite3_bind_int64(stmt, index, (int64_t)v);
        break;
    }
    case 116: {
        if (!fixed(4)) goto bad;
        float f;
        memcpy(&f, it.data, 4);
        rc = sqlite3_bind_double(stmt, index, f);
        break;
    }
    case 111: {
        if (!fixed(8)) goto bad;
        double d;
        memcpy(&d, it.data, 8);
        rc = sqlite3_bind_double(stmt, index, d);
        break;
    }
    case 107: case 109: case 118: case 119: case 114: case 125:
        // An empty text is a text, not NULL.
        rc = sqlite3_bind_text64(stmt, index, it.length != 0 ? reinterpret_cast<const char*>(it.data) : "",
                                 it.length, SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    case 105: case 113:
        rc = it.length != 0 ? sqlite3_bind_blob64(stmt, index, it.data, it.length, SQLITE_TRANSIENT)
                            : sqlite3_bind_zeroblob(stmt, index, 0);
        break;
    case 110: case 115: {
        // Stored as the exact text of the number: nothing passes a double.
        std::string text;
        if (!decimal_text(it, &text)) {
            set_error(e, -157, "53018", "Decimal value not valid");
            return false;
        }
        rc = sqlite3_bind_text64(stmt, index, text.c_str(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    case 120: {
        if (!fixed(14)) goto bad;
        const std::string text = datetime_text(it.data);
        rc = sqlite3_bind_text64(stmt, index, text.c_str(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    case 126: {
        // The value of the connection variable the item names.
        bool binary = false;
        bool is_null = false;
        const uint8_t* data = nullptr;
        size_t size = 0;
        // The name as the client sends it, up to its terminating NUL.
        const char* name = reinterpret_cast<const char*>(it.data);
        const size_t name_length = it.data != nullptr ? strnlen(name, it.length) : 0;
        if (it.is_long || s == nullptr ||
            !engine_variable_value(s->variables, name, name_length, &binary, &is_null, &data, &size)) {
            set_error(e, -260, "42W14", kEngineNoSuchVariable);
            return false;
        }
        if (is_null)
            rc = sqlite3_bind_null(stmt, index);
        else if (binary)
            rc = size != 0 ? sqlite3_bind_blob64(stmt, index, data, size, SQLITE_TRANSIENT)
                           : sqlite3_bind_zeroblob(stmt, index, 0);
        else
            rc = sqlite3_bind_text64(stmt, index, size != 0 ? reinterpret_cast<const char*>(data) : "", size,
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    default:
        set_error(e, -157, "53018", "Value of this type is not taken by this server");
        return false;
    }
    if (rc != SQLITE_OK) {
        sqlite_error(sqlite3_db_handle(stmt), rc, e);
        return false;
    }
    return true;
bad:
    set_error(e, -300, "40000", "Value item of the wrong size");
    return false;
}

// ---- Result rows ----

// The digits of a number's text scaled to `scale` fraction digits (cut
// beyond them), as BCD of precision p: p / 2 + 1 bytes, digits high nibble
// first, the sign in the last nibble. The text may carry an exponent (a
// double's shortest text does, "-1e-06"). False when the digits do not fit.
bool packed_decimal(const char* text, unsigned p, unsigned scale, uint8_t* out) {
    bool negative = false;
    while (*text == ' ') ++text;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    std::string digits;
    long fraction = 0;  // digits after the point
    bool point = false;
    for (; *text != '\0'; ++text) {
        if (*text == '.' && !point) {
            point = true;
        } else if (*text >= '0' && *text <= '9') {
            digits.push_back(*text);
            if (point) ++fraction;
        } else {
            break;
        }
    }
    if (*text == 'e' || *text == 'E') {
        char* end = nullptr;
        const long exponent = strtol(text + 1, &end, 10);
        // Past these the digits can only be cut away or cannot fit.
        if (exponent > 1000) return false;
        fraction -= exponent < -1000 ? -1000 : exponent;
    }
    if (fraction < 0) {
        digits.append(static_cast<size_t>(-fraction), '0');
        fraction = 0;
    }
    if (fraction > static_cast<long>(scale)) {
        const size_t cut = static_cast<size_t>(fraction - static_cast<long>(scale));
        digits.erase(digits.size() > cut ? digits.size() - cut : 0);
    } else {
        digits.append(scale - static_cast<size_t>(fraction), '0');
    }
    size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? std::string() : digits.substr(first);
    const size_t bytes = p / 2 + 1;
    if (digits.size() > 2 * bytes - 1) return false;
    memset(out, 0, bytes);
    const size_t pad = 2 * bytes - 1 - digits.size();
    for (size_t i = 0; i < digits.size(); ++i) {
        const size_t nibble = pad + i;
        const uint8_t d = static_cast<uint8_t>(digits[i] - '0');
        out[nibble / 2] |= static_cast<uint8_t>(nibble % 2 == 0 ? d << 4 : d);
    }
    out[bytes - 1] |= negative ? 0x0D : 0x0C;
    return true;
}

// "YYYY-MM-DD[ HH:MM:SS[.ffffff]]" or "HH:MM:SS[.ffffff]" as the 14 packed
// bytes of a date and time (month from 0).
void packed_datetime(const char* text, uint8_t out[14]) {
    unsigned y = 0, mo = 1, d = 1, h = 0, mi = 0, se = 0;
    char fraction[16] = "";
    memset(out, 0, 14);
    if (sscanf(text, "%4u-%2u-%2u%*[ T]%2u:%2u:%2u.%6[0-9]", &y, &mo, &d, &h, &mi, &se, fraction) < 3) {
        y = 0;
        mo = 1;
        d = 1;
        if (sscanf(text, "%2u:%2u:%2u.%6[0-9]", &h, &mi, &se, fraction) < 3) h = mi = se = 0;
    }
    uint32_t micro = 0;
    for (size_t i = 0; i < 6; ++i)
        micro = micro * 10 + (i < strlen(fraction) ? static_cast<uint32_t>(fraction[i] - '0') : 0);
    out[0] = static_cast<uint8_t>(y);
    out[1] = static_cast<uint8_t>(y >> 8);
    out[2] = static_cast<uint8_t>(mo > 0 ? mo - 1 : 0);
    out[6] = static_cast<uint8_t>(d);
    out[7] = static_cast<uint8_t>(h);
    out[8] = static_cast<uint8_t>(mi);
    out[9] = static_cast<uint8_t>(se);
    engine_put_u32le(out + 10, micro);
}

// A number's text packed at the precision and scale the receiver asked for
// (its length word carries them), else those of a DECIMAL(30,6); no value
// when the digits do not fit.
bool put_packed(c_out* out, uint8_t vtag, const char* text, uint32_t cut) {
    const unsigned p = (cut & 0xFF) != 0 ? (cut & 0xFF) : 30;
    const unsigned scale = (cut & 0xFF) != 0 ? ((cut >> 8) & 0xFF) : 6;
    uint8_t v[2 + 128] = {static_cast<uint8_t>(p), static_cast<uint8_t>(scale)};
    if (!packed_decimal(text, p, scale, v + 2)) return out->item(kItemNoValue, nullptr, 0);
    return out->item(vtag, v, 2 + p / 2 + 1);
}

bool put_value(c_out* out, sqlite3_value* value, uint8_t desc, uint32_t cut) {
    if (sqlite3_value_type(value) == SQLITE_NULL) return out->item(kItemNull, nullptr, 0);
    const uint8_t vtag = engine_value_tag(desc);
    uint8_t b[8] = {};
    const int64_t v = sqlite3_value_int64(value);
    for (int k = 0; k < 8; ++k) b[k] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * k));
    // A text or binary value longer than the receiver asked for goes cut,
    // its full length in front of it.
    auto bytes = [&](const void* data, size_t n) {
        if (cut != 0 && n > cut) {
            out->u32(kItemFullLength, static_cast<uint32_t>(n));
            n = cut;
        }
        return out->item(vtag, data, n);
    };
    switch (desc) {
    case 'R': case '\\': return out->item(vtag, b, 4);
    case 'W': case '^': return out->item(vtag, b, 2);
    case 'K': case ']': return out->item(vtag, b, 8);
    case '[': case 'M': return out->item(vtag, b, 1);
    case 'V': {
        const float f = static_cast<float>(sqlite3_value_double(value));
        return out->item(vtag, &f, 4);
    }
    case 'Q': {
        const double d = sqlite3_value_double(value);
        return out->item(vtag, &d, 8);
    }
    case 'N': case 'O': case 'X': case 'Y': case 'T': case '_': case 'L': case 'S':
        // A double asked for as text or bytes: SQLite's text of it keeps
        // only 15 digits.
        if (sqlite3_value_type(value) == SQLITE_FLOAT) {
            const double d = sqlite3_value_double(value);
            char real[40];
            const size_t n =
                engine_real_text(d, reinterpret_cast<const char*>(sqlite3_value_text(value)), real, sizeof real);
            return bytes(real, n);
        }
        if (desc == '_' || desc == 'L' || desc == 'S') {
            const void* d = sqlite3_value_blob(value);
            return bytes(d, static_cast<size_t>(sqlite3_value_bytes(value)));
        }
        {
            const unsigned char* t = sqlite3_value_text(value);
            return bytes(t, static_cast<size_t>(sqlite3_value_bytes(value)));
        }
    case 'P': case 'U': {
        const char* t = reinterpret_cast<const char*>(sqlite3_value_text(value));
        // A decimal the store keeps as a double: its every digit, not the
        // 15 of SQLite's text of it.
        char real[40];
        if (sqlite3_value_type(value) == SQLITE_FLOAT) {
            (void)engine_real_text(sqlite3_value_double(value), t, real, sizeof real);
            t = real;
        }
        return put_packed(out, vtag, t != nullptr ? t : "0", cut);
    }
    case 'Z': {
        uint8_t v[14];
        const char* t = reinterpret_cast<const char*>(sqlite3_value_text(value));
        packed_datetime(t != nullptr ? t : "", v);
        return out->item(vtag, v, 14);
    }
    default: return out->item(kItemNoValue, nullptr, 0);
    }
}

bool put_decimal_value(c_out* out, sqlite3_value* value, uint8_t desc, uint32_t cut, unsigned scale) {
    const bool packed = desc == 'P' || desc == 'U';
    const bool text = desc == 'N' || desc == 'O' || desc == 'X' || desc == 'Y' || desc == 'T' || desc == '_' ||
                      desc == 'L' || desc == 'S';
    std::string digits;
    if ((!packed && !text) || sqlite3_value_type(value) == SQLITE_NULL ||
        !engine_decimal_text(value, scale, &digits))
        return put_value(out, value, desc, cut);
    const uint8_t vtag = engine_value_tag(desc);
    if (packed) return put_packed(out, vtag, digits.c_str(), cut);
    size_t n = digits.size();
    if (cut != 0 && n > cut) {
        out->u32(kItemFullLength, static_cast<uint32_t>(n));
        n = cut;
    }
    return out->item(vtag, digits.data(), n);
}

int decimal_scale_of(sqlite3_stmt* stmt, int i) {
    unsigned precision = 0, scale = 0;
    return engine_decimal_type(sqlite3_column_decltype(stmt, i), &precision, &scale) ? static_cast<int>(scale) : -1;
}

// ---- The request ----

class c_request {
public:
    c_request(const a_engine_request& r, c_engine_reply* reply, int op_id)
        : r_(r), reply_(reply), answer_(engine_new_answer(r, op_id)), out_(answer_),
          settings_(op_id >= 0 ? &r.config->ops[op_id] : nullptr) {}
    ~c_request() {
        delete answer_;
        delete stored_;
    }
    c_request(const c_request&) = delete;
    c_request& operator=(const c_request&) = delete;

    bool run() {
        // Past the queued items, to the operation.
        a_engine_item it;
        for (size_t i = 0; i <= r_.cmd.queued; ++i) r_.message->next(&cursor_, &it);
        a_error e;
        a_engine_sql* s = plain_text(it) ? sql_bare_of(r_.conn, &e) : sql_of(r_.conn, &e);
        if (s != nullptr) engine_catalog_request(s->catalog, r_.log, r_.who, r_.state);
        if (s != nullptr) engine_variables_request(s->variables, r_.log, r_.who);
        if (s != nullptr) engine_file_statements_request(s->files, r_.log, r_.who, r_.config->page_size);
        if (s != nullptr) engine_remote_request(s->remote, r_.log, r_.who);
        if (s != nullptr) engine_data_statements_request(s->data, r_.log, r_.who);
        if (s != nullptr) engine_user_statements_request(s->users, r_.log, r_.who);
        if (s != nullptr) engine_object_statements_request(s->objects, r_.log, r_.who);
        if (s != nullptr) engine_publications_request(s->publications, r_.log, r_.who);
        switch (it.tag) {
        case kOpPrepare: prepare(s, it, &e); break;
        case kOpExecute:
        case kOpDescribeInput:
        case kOpDescribeOutput:
            cursor_ = before_op();
            statement_parts(s, nullptr, &e);
            break;
        case kOpExecuteImmediate: immediate(s, it, &e); break;
        default: transaction(s, it.tag, &e); break;
        }
        trailing_drops();
        if (r_.conn->sql != nullptr) engine_catalog_after(r_.conn->sql->catalog);
        return out_.ok() && answer_->finish(false, reply_);
    }

private:
    // A statement text that the fixed table answers with plain SQL and no
    // answer of the tests' replaces: it needs nothing of the catalogue.
    bool plain_text(const a_engine_item& op) const {
        if (op.tag != kOpPrepare && op.tag != kOpExecuteImmediate) return false;
        const char* given = reinterpret_cast<const char*>(op.data);
        // A look only: the statement path counts the answer's use.
        return engine_fixed_text_plain(op.data, op.length, *r_.config) &&
               !r_.config->statement_answers.would_match(given, op.length) &&
               !engine_remote_procedures().would_match(given, op.length);
    }

    size_t before_op() {
        size_t c = 0;
        a_engine_item it;
        for (size_t i = 0; i < r_.cmd.queued; ++i) r_.message->next(&c, &it);
        return c;
    }

    // What SQLite runs for a statement text: the answer table's text for a
    // fixed statement (NUL-terminated, *length -1), else the text itself.
    // A text the statement-text table answers with an error gives null with
    // the error set.
    const char* runnable_text(const a_engine_item& text, char* fixed, size_t size, int* length, a_error* e) {
        const char* given = reinterpret_cast<const char*>(text.data);
        r_.log->text(r_.who, "statement text=", log_text(given, text.length));
        // The compound query runs as the select its condition chooses.
        if (r_.conn->sql != nullptr &&
            engine_publication_compound_query(given, text.length, r_.conn->sql->db, &compound_)) {
            a_engine_item chosen = text;
            chosen.data = reinterpret_cast<const uint8_t*>(compound_.data());
            chosen.length = compound_.size();
            return runnable_text(chosen, fixed, size, length, e);
        }
        if (r_.conn->sql != nullptr) engine_sync_options_apply(r_.conn, r_.conn->sql->db);
        // The answers file first; behind it the procedures built in.
        const a_engine_statement_answer* a = r_.config->statement_answers.match(given, text.length);
        if (a == nullptr) a = engine_remote_procedures().match(given, text.length);
        // A reload script's calls with literal arguments are the definitions' own.
        if (a == nullptr && !engine_publication_literal_call(given, text.length))
            a = engine_sync_procedure(*r_.config, given, text.length);
        if (a != nullptr) {
            answer_->also(&a->ops[kOpIdExecute]);
            if (a->procedure) procedure_ = a;
            if (a->warning) {
                settings_ = &a->ops[kOpIdExecute];
                warning_ = a;
            }
            if (a->has_error && a->at_execute) {
                // Prepared as nothing: its executes answer the error.
                failing_ = a;
            } else if (a->has_error) {
                set_error(e, a->code, a->state, a->text);
                return nullptr;
            }
            *length = -1;
            return a->rows != nullptr ? a->rows : "UPDATE temp.zr_one SET v = v WHERE 0";
        }
        if (engine_sync_variable_call(given, text.length, &dialect_)) {
            *length = -1;
            return reinterpret_cast<const char*>(dialect_.data());
        }
        switch (engine_fixed_text(text.data, text.length, *r_.config, r_.conn, fixed, size, &text_error_)) {
        case e_fixed_text::sql: *length = -1; return fixed;
        case e_fixed_text::error:
            set_error(e, text_error_.code, text_error_.state, text_error_.text);
            return nullptr;
        case e_fixed_text::none: break;
        }
        switch (engine_remote_statement(text.data, text.length,
                                        r_.conn->sql != nullptr ? r_.conn->sql->remote : nullptr, fixed, size,
                                        &text_error_)) {
        case e_fixed_text::sql: *length = -1; return fixed;
        case e_fixed_text::error:
            set_error(e, text_error_.code, text_error_.state, text_error_.text);
            return nullptr;
        case e_fixed_text::none: break;
        }
        switch (engine_publication_statement(given, text.length, r_.conn->sql != nullptr ? r_.conn->sql->db : nullptr,
                                             &dialect_, &text_error_)) {
        case e_fixed_text::sql: *length = -1; return reinterpret_cast<const char*>(dialect_.data());
        case e_fixed_text::error:
            set_error(e, text_error_.code, text_error_.state, text_error_.text);
            return nullptr;
        case e_fixed_text::none: break;
        }
        switch (engine_tool_statement(text.data, text.length, r_.conn->sql != nullptr ? r_.conn->sql->db : nullptr,
                                      r_.conn->database, fixed, size, &text_error_)) {
        case e_fixed_text::sql: *length = -1; return fixed;
        case e_fixed_text::error:
            set_error(e, text_error_.code, text_error_.state, text_error_.text);
            return nullptr;
        case e_fixed_text::none: break;
        }
        if (engine_fixed_statement(text.data, text.length, *r_.config, *r_.conn, fixed, size)) {
            *length = -1;
            return fixed;
        }
        char why[256];
        sqlite3* db = r_.conn->sql != nullptr ? r_.conn->sql->db : nullptr;
        int32_t code = 0;
        const char* state = "";
        if (r_.conn->sql != nullptr) {
            const a_dialect_owners object_owners{names_user, db};
            switch (engine_object_statement(r_.conn->sql->objects, r_.conn->sql->tables, given, text.length,
                                            engine_user_owner(r_.conn), &object_owners,
                                            !engine_database_respects_case(r_.conn->database), &dialect_, &code,
                                            &state, why, sizeof why)) {
            case e_table_statement::sql: *length = -1; return reinterpret_cast<const char*>(dialect_.data());
            case e_table_statement::error: set_error(e, code, state, why); return nullptr;
            case e_table_statement::none: break;
            }
        }
        switch (engine_user_statement(given, text.length, db, &dialect_, &text_error_)) {
        case e_fixed_text::sql: *length = -1; return reinterpret_cast<const char*>(dialect_.data());
        case e_fixed_text::error:
            set_error(e, text_error_.code, text_error_.state, text_error_.text);
            return nullptr;
        case e_fixed_text::none: break;
        }
        switch (engine_procedure_definition(given, text.length, db, engine_user_owner(r_.conn), &dialect_, &code,
                                            &state, why, sizeof why)) {
        case e_procedure_text::sql: *length = -1; return reinterpret_cast<const char*>(dialect_.data());
        case e_procedure_text::error: set_error(e, code, state, why); return nullptr;
        case e_procedure_text::none: break;
        }
        a_engine_procedure_call* call = nullptr;
        const bool ignore_case = !engine_database_respects_case(r_.conn->database);
        const a_dialect_owners owners{names_user, db};
        e_procedure_call found = engine_compound_statement(given, text.length, &call);
        if (found == e_procedure_call::none) {
            found = engine_data_if_statement(given, text.length, &owners, ignore_case, &call, why, sizeof why);
            // Its condition may read the catalogue.
            if (found == e_procedure_call::call && r_.conn->sql != nullptr &&
                engine_dialect_names_catalog(given, text.length))
                engine_catalog_refresh(r_.conn->sql->catalog, given, text.length);
        }
        if (found == e_procedure_call::none)
            found = engine_procedure_call(given, text.length, db, &call, why, sizeof why);
        switch (found) {
        case e_procedure_call::call:
            // Its markers' values stand in for it; the body runs at the execute.
            delete stored_;
            stored_ = call;
            procedure_ = &call->answer;
            *length = -1;
            return call->answer.rows;
        case e_procedure_call::error: set_error(e, -131, "42W04", why); return nullptr;
        case e_procedure_call::none: break;
        }
        {
            const a_dialect_owners table_owners{names_user, db};
            switch (engine_table_statement(r_.conn->sql != nullptr ? r_.conn->sql->tables : nullptr, given,
                                           text.length, engine_user_owner(r_.conn), &table_owners, &dialect_, &code, &state, why,
                                           sizeof why)) {
            case e_table_statement::sql: *length = -1; return reinterpret_cast<const char*>(dialect_.data());
            case e_table_statement::error: set_error(e, code, state, why); return nullptr;
            case e_table_statement::none: break;
            }
        }
        switch (engine_file_statement_rewrite(given, text.length, &dialect_, why, sizeof why)) {
        case e_file_statement::rewritten: *length = -1; return reinterpret_cast<const char*>(dialect_.data());
        case e_file_statement::malformed: set_error(e, -131, "42W04", why); return nullptr;
        case e_file_statement::none: break;
        }
        // A SELECT's FOR UPDATE asks for locks the stand-in never takes.
        const size_t given_length = engine_data_select_length(given, text.length);
        if (r_.conn->sql != nullptr && engine_dialect_names_catalog(given, given_length))
            engine_catalog_refresh(r_.conn->sql->catalog, given, given_length);
        switch (engine_data_statement(given, given_length, db, &owners, ignore_case, &dialect_, &text_error_)) {
        case e_fixed_text::sql: *length = -1; return reinterpret_cast<const char*>(dialect_.data());
        case e_fixed_text::error:
            set_error(e, text_error_.code, text_error_.state, text_error_.text);
            return nullptr;
        case e_fixed_text::none: break;
        }
        const char* sql = given;
        size_t n = given_length;
        switch (engine_dialect_translate(given, given_length, &dialect_, ignore_case, &owners)) {
        case e_dialect::translated:
            sql = reinterpret_cast<const char*>(dialect_.data());
            n = dialect_.size() - 1;
            break;
        case e_dialect::too_long: set_error(e, -131, "42W04", "Statement too long"); return nullptr;
        case e_dialect::same: break;
        }
        // The connection's variables read as their values.
        bool named = false;
        if (!engine_variables_substitute(r_.conn->sql != nullptr ? r_.conn->sql->variables : nullptr, sql, n,
                                         &substituted_, &named) ||
            (named && !substituted_.put_u8(0))) {
            set_error(e, -131, "42W04", "Statement too long");
            return nullptr;
        }
        if (named) {
            sql = reinterpret_cast<const char*>(substituted_.data());
            n = substituted_.size() - 1;
        }
        // Values for decimal columns go through zr_decimal, at the column's scale.
        switch (engine_decimal_targets(db, sql, n, &decimal_)) {
        case e_decimal_targets::rewritten: *length = -1; return reinterpret_cast<const char*>(decimal_.data());
        case e_decimal_targets::too_long: set_error(e, -131, "42W04", "Statement too long"); return nullptr;
        case e_decimal_targets::same: break;
        }
        *length = sql == given ? static_cast<int>(given_length) : -1;
        return sql;
    }

    // The statement as one NUL-terminated text for the log.
    const char* log_text(const char* text, size_t length) {
        if (!logged_.resize(length + 1)) return "";
        memcpy(logged_.data(), text, length);
        logged_.data()[length] = 0;
        return reinterpret_cast<const char*>(logged_.data());
    }

    bool take(a_engine_item* it) { return r_.message->next(&cursor_, it); }
    bool peek(a_engine_item* it) const {
        size_t c = cursor_;
        return r_.message->next(&c, it);
    }

    void prepare(a_engine_sql* s, const a_engine_item& text, a_error* e) {
        a_engine_item tail;
        if (e->code == 0 && (!take(&tail) || tail.tag != kItemPrepareTail || tail.length != 2))
            set_error(e, -300, "40000", "Prepare request without its options");
        sqlite3_stmt* stmt = nullptr;
        uint32_t handle = 0;
        if (e->code == 0 && text.length == 0) set_error(e, -131, "42W04", "Syntax error: empty statement");
        if (e->code == 0) {
            const char* rest = nullptr;
            char fixed[kFixedTextMax];
            int length = 0;
            const char* sql = runnable_text(text, fixed, sizeof fixed, &length, e);
            const int rc = sql != nullptr ? sqlite3_prepare_v2(s->db, sql, length, &stmt, &rest) : SQLITE_OK;
            if (sql == nullptr) {
                // The table's error stands.
            } else if (rc != SQLITE_OK) {
                sqlite_error(s->db, rc, e);
            } else if (stmt == nullptr) {
                set_error(e, -131, "42W04", "Syntax error: empty statement");
            } else if (!add_statement(s, stmt, sql, length, &handle, e)) {
                sqlite3_finalize(stmt);
                stmt = nullptr;
            } else {
                s->list[s->count - 1].procedure = procedure_;
                s->list[s->count - 1].failing = failing_;
                s->list[s->count - 1].warning = warning_;
                s->list[s->count - 1].stored = stored_;
                prepared_stored_ = stored_;
                stored_ = nullptr;
                several_ = several_statements(rest, sql + (length < 0 ? strlen(sql) : static_cast<size_t>(length)));
            }
        }
        const a_engine_op_settings& ps = r_.config->ops[kOpIdPrepare];
        // A failure the settings put on a prepare alone leaves no statement.
        const bool injected = settings_ == &ps && answer_->overridden();
        if (e->code == 0 && injected && engine_records_failed(ps.records)) {
            engine_sql_drop(r_.conn, handle);
            handle = 0;
        }
        if (e->code == 0 && handle != 0) {
            uint8_t info[4] = {};
            engine_put_u16le(info, static_cast<uint16_t>(sqlite3_bind_parameter_count(stmt)));
            // A text of several statements is a batch (kind 13) whose first
            // description is not the last word.
            // A procedure call gives its row to its output parameters: it
            // has no result set.
            info[3] = ps.kind >= 0                                            ? static_cast<uint8_t>(ps.kind)
                      : several_                                              ? kKindBatch
                      : procedure_ == nullptr && sqlite3_column_count(stmt) > 0 ? 1
                                                                              : 0;
            out_.item(kItemPrepareInfo, info, 4);
            r_.log->line(r_.who, "prepare statement=%u", handle);
        }
        out_.u32(kItemHandle, handle);
        if (injected) {
            out_.settled(settings_, answer_->index(), e, 0);
            if (handle == 0) return;
        } else {
            // A prepare reads no rows; under a seed its reply may say any count.
            const uint32_t count = engine_count_value(r_, "prepare", 0);
            out_.prepare_end(e, r_.conn->choices.seeded() ? &count : nullptr);
        }
        if (e->code != 0) return;
        statement_parts(s, stmt, e);
    }

    // A text run at once meets an at=execute error at once.
    const char* fails_now(const char* sql, a_error* e) {
        if (failing_ == nullptr) return sql;
        set_error(e, failing_->code, failing_->state, failing_->text);
        failing_ = nullptr;
        return nullptr;
    }

    // Describes and an execute of the statement the request names.
    void statement_parts(a_engine_sql* s, sqlite3_stmt* prepared, a_error* e) {
        a_engine_item it;
        while (peek(&it) &&
               (it.tag == kOpDescribeOutput || it.tag == kOpDescribeInput || it.tag == kOpExecute)) {
            take(&it);
            sqlite3_stmt* stmt = nullptr;
            const a_engine_statement_answer* procedure = nullptr;
            if (it.is_long || it.length != 6) {
                set_error(e, -300, "40000", "Statement item of the wrong size");
            } else {
                const uint32_t handle = engine_get_u32le(it.data);
                const a_statement* st = handle != kInRequest && s != nullptr ? find_statement(s, handle) : nullptr;
                stmt = handle == kInRequest ? prepared : st != nullptr ? st->stmt : nullptr;
                procedure = handle == kInRequest ? procedure_ : st != nullptr ? st->procedure : nullptr;
                executing_failing_ = handle == kInRequest ? failing_ : st != nullptr ? st->failing : nullptr;
                // A statement prepared earlier carries its warning to each
                // execute (one prepared in this request has it already).
                if (handle != kInRequest && st != nullptr && st->warning != nullptr)
                    settings_ = &st->warning->ops[kOpIdExecute];
                calling_stored_ = handle == kInRequest ? prepared_stored_ : st != nullptr ? st->stored : nullptr;
                if (stmt == nullptr && s != nullptr) set_error(e, -130, "26501", "Invalid statement");
            }
            if (it.tag == kOpExecute) {
                // Handle, then the field word.
                a_engine_reader in(it.data, it.length);
                uint16_t field = 0;
                (void)(in.skip(4) && in.u16le(&field));
                calling_ = procedure;
                execute(stmt, field, e);
                return;
            }
            if (e->code != 0) {
                // A failed describe still sends its part: the end of an
                // empty list, then the error.
                out_.item(kItemEnd, nullptr, 0);
                out_.part_end(e);
                return;
            }
            if (it.tag == kOpDescribeOutput && procedure != nullptr) {
                out_.item(kItemEnd, nullptr, 0);
                out_.part_end(nullptr, kFlagKeepDescription);
            } else if (it.tag == kOpDescribeOutput) {
                describe_output(&out_, stmt, !r_.config->ops[kOpIdPrepare].not_final && !several_);
            } else {
                describe_input(&out_, stmt, procedure);
            }
        }
    }

    // The receiving variables' descriptions, up to item 0.
    bool read_descriptions(uint8_t* tags, size_t max, size_t* n) {
        a_engine_item it;
        *n = 0;
        while (take(&it)) {
            if (it.tag == kItemEnd) return true;
            if (engine_desc_data_length(it.tag) < 0) return false;
            if (*n < max) tags[*n] = it.tag;
            ++*n;
        }
        return false;
    }

    // The row ends of the input values ahead (the request is whole).
    size_t rows_ahead() const {
        size_t c = cursor_, rows = 0;
        a_engine_item it;
        while (r_.message->next(&c, &it) && it.tag != kItemEnd)
            if (it.tag == kItemRowEnd) ++rows;
        return rows;
    }

    // Runs a savepoint statement where the log sees it.
    void savepoint(a_engine_sql* s, const char* sql) {
        engine_txlog_statement_begin(s->txlog);
        const int rc = sqlite3_exec(s->db, sql, nullptr, nullptr, nullptr);
        (void)engine_txlog_statement_end(s->txlog, sql, rc != SQLITE_OK, false);
    }

    // `field` 1: the client has no receiving variables, so a statement
    // with result columns is kept prepared and not run (warning 111).
    void execute(sqlite3_stmt* stmt, uint16_t field, a_error* e) {
        uint8_t descs[256];
        size_t ndesc = 0;
        if (!read_descriptions(descs, sizeof descs, &ndesc) && e->code == 0)
            set_error(e, -300, "40000", "Output descriptions not closed");
        if (ndesc > sizeof descs) ndesc = sizeof descs;
        uint32_t changes = 0;
        bool rows_sent = false;
        bool had_row = false;
        inputs_.clear();
        (void)inputs_.put_u8(0);
        const bool not_run = e->code == 0 && field == 1 && sqlite3_column_count(stmt) > 0;
        // Changes made through triggers (the catalogue's views) count too.
        const int total_before = r_.conn->sql != nullptr ? sqlite3_total_changes(r_.conn->sql->db) : 0;
        if (not_run) {
            a_engine_item it;
            while (take(&it) && it.tag != kItemEnd) {
            }
            set_error(e, 111, "01W08", "Statement was prepared but not executed");
        }
        if (e->code == 0) {
            a_engine_sql* s = r_.conn->sql;
            const a_engine_op_settings& xs = r_.config->ops[kOpIdExecute];
            // Several rows are one statement: a row that fails undoes the
            // rows of the request before it.
            const bool whole = rows_ahead() > 1 && !sqlite3_stmt_readonly(stmt) && !is_definition(stmt) &&
                               begin_write(s, e);
            if (whole) savepoint(s, "SAVEPOINT zr_request");
            const int params = sqlite3_bind_parameter_count(stmt);
            int index = 0;
            int64_t row = 0;
            bool ran = false;  // rows run at their row ends
            auto run = [&]() {
                // A procedure call shows with its inputs.
                if (calling_ != nullptr) {
                    r_.log->line(r_.who, "call procedure=%s%s", escaped(calling_->pattern).c_str(),
                                 inputs_.empty() ? "" : reinterpret_cast<const char*>(inputs_.data()));
                    inputs_.clear();
                    (void)inputs_.put_u8(0);
                } else if (inputs_.size() > 1) {
                    // Each row of an execute with its values, so tests see
                    // what the client's SQLDA carried without decoding items.
                    r_.log->line(r_.who, "execute row=%lld%s", static_cast<long long>(row + 1),
                                 reinterpret_cast<const char*>(inputs_.data()));
                    inputs_.clear();
                    (void)inputs_.put_u8(0);
                }
                if (executing_failing_ != nullptr) {
                    const a_engine_statement_answer* f = executing_failing_;
                    set_error(e, f->code, f->state, f->text);
                    return;
                }
                if (++row == xs.fail_row) {
                    set_error(e, static_cast<int32_t>(xs.fail_code), xs.fail_state, "Row failed as the settings ask");
                    return;
                }
                if (calling_stored_ != nullptr)
                    run_stored(s, stmt, calling_stored_, descs, ndesc, &changes, &rows_sent, &had_row, e, 0);
                else
                    run_once(s, stmt, descs, ndesc, &changes, &rows_sent, &had_row, e);
            };
            a_engine_item it;
            for (;;) {
                if (!take(&it)) {
                    if (e->code == 0) set_error(e, -300, "40000", "Input values not closed");
                    break;
                }
                if (it.tag == kItemFullLength) continue;
                if (it.tag == kItemEnd) {
                    if (!ran && e->code == 0) run();
                    break;
                }
                if (it.tag == kItemRowEnd) {
                    if (e->code == 0) run();
                    ran = true;
                    sqlite3_reset(stmt);
                    sqlite3_clear_bindings(stmt);
                    index = 0;
                    continue;
                }
                ++index;
                if (calling_ != nullptr) input_text(it);
                else if (r_.log->enabled()) input_text(it, true);
                // More values than markers: the rest is not bound.
                if (index <= params && e->code == 0) (void)bind_value(s, stmt, index, it, e);
            }
            sqlite3_reset(stmt);
            if (whole) {
                if (e->code < 0) {
                    savepoint(s, "ROLLBACK TO zr_request");
                    changes = 0;
                }
                savepoint(s, "RELEASE zr_request");
            }
        }
        if (!rows_sent) {
            // No result row: for receiving variables that is "row not found".
            if (e->code == 0 && ndesc != 0 && !had_row) set_error(e, 100, "02000", "Row not found");
        }
        if (e->code == 0 && ndesc == 0 && searched_change(stmt) && r_.conn->sql != nullptr &&
            sqlite3_total_changes(r_.conn->sql->db) == total_before)
            set_error(e, 100, "02000", "Row not found");
        out_.item(kItemEnd, nullptr, 0);
        out_.u32(kItemCursorHandle, 0);
        const uint8_t slots[2] = {1, 2};
        const uint32_t v[2] = {engine_count_value(r_, "execute", work_, changes), changes};
        out_.settled(settings_, answer_->index(), e, flags_, 2, slots, v);
    }

    static std::string escaped(const char* text) {
        c_engine_buf b;
        if (!engine_append_escaped(&b, reinterpret_cast<const uint8_t*>(text), strlen(text)) || !b.put_u8(0))
            return "?";
        return reinterpret_cast<const char*>(b.data());
    }

    // " in=<value>" of a procedure call's input for its log line: texts
    // escaped, binary values and numbers as their bytes in hex, NULL as
    // "(null)", a variable reference as "@" and its name.
    // With `typed`, " <tag>/<length>=<value>" for an execute's row line.
    void input_text(const a_engine_item& it, bool typed = false) {
        c_engine_buf word;
        char head[48];
        snprintf(head, sizeof head, " %u/%zu=", static_cast<unsigned>(it.tag), static_cast<size_t>(it.length));
        bool ok = word.append_text(typed ? head : " in=");
        switch (it.tag) {
        case kItemNull:
        case kItemNoValue: ok = ok && word.append_text("(null)"); break;
        case 107: case 109: case 118: case 119: case 114: case 125:
            ok = ok && engine_append_escaped(&word, it.data, it.length);
            break;
        case 126: ok = ok && word.put_u8('@') && engine_append_escaped(&word, it.data, it.length); break;
        default: ok = ok && word.append_text("0x") && engine_append_hex(&word, it.data, it.length); break;
        }
        // The words go before the terminating NUL.
        if (!ok || inputs_.empty() || !inputs_.resize(inputs_.size() - 1)) return;
        if (!inputs_.append(word.data(), word.size()) || !inputs_.put_u8(0)) inputs_.clear();
    }

    // One run of the statement with the values bound.
    void run_once(a_engine_sql* s, sqlite3_stmt* stmt, const uint8_t* descs, size_t ndesc, uint32_t* changes,
                  bool* rows_sent, bool* had_row, a_error* e) {
        // A "#name" table is the connection's alone: writing it neither
        // starts nor ends a transaction, and the log never hears of it.
        const bool temporary =
            engine_temporary_write(sqlite3_sql(stmt)) || engine_drops_temporary_table(s->db, sqlite3_sql(stmt));
        if (!sqlite3_stmt_readonly(stmt) && !temporary && !begin_write(s, e)) return;
        // A statement prepared before this transaction began runs under the
        // options too: SQLite forgets them at each transaction's end.
        engine_sync_options_apply(r_.conn, s->db);
        // Open cursors let go of their tables first; those whose tables
        // went are closed, and the client is told to check its cursors.
        const bool definition = is_definition(stmt);
        if (definition) engine_cursor_park(s);
        // A statement whose value the log refuses is undone to this point.
        const bool logged = engine_txlog_wraps(s->txlog, sqlite3_sql(stmt), sqlite3_stmt_readonly(stmt) != 0);
        if (logged) (void)sqlite3_exec(s->db, "SAVEPOINT zr_log_statement", nullptr, nullptr, nullptr);
        engine_txlog_statement_begin(s->txlog);
        const int64_t total_before = sqlite3_total_changes64(s->db);
        const int scanned_before = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
        const int rc = sqlite3_step(stmt);
        const uint32_t rows = changed_rows(s->db, total_before);
        // The rows it read: those a full scan passed, those it changed, a
        // result row.
        work_ += static_cast<uint64_t>(sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0) - scanned_before) +
                 rows + (rc == SQLITE_ROW ? 1 : 0);
        // SQLite's verdict is taken before the savepoint's statements replace it.
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) sqlite_error(s->db, rc, e);
        const bool kept = engine_txlog_statement_end(s->txlog, sqlite3_sql(stmt), rc != SQLITE_ROW && rc != SQLITE_DONE,
                                                     definition && !temporary && rc == SQLITE_DONE);
        if (!kept) {
            sqlite3_reset(stmt);
            (void)sqlite3_exec(s->db, "ROLLBACK TO zr_log_statement", nullptr, nullptr, nullptr);
        }
        if (logged) (void)sqlite3_exec(s->db, "RELEASE zr_log_statement", nullptr, nullptr, nullptr);
        if (!kept) return set_error(e, -157, "53018", "Value out of range for its column's type");
        if (definition) flags_ |= engine_cursor_after_definition(s, r_.log, r_.who);
        if (rc == SQLITE_ROW) {
            *had_row = true;
            if (!*rows_sent && ndesc != 0) {
                const int columns = sqlite3_column_count(stmt);
                for (size_t i = 0; i < ndesc; ++i) {
                    // A variable described as none receives nothing: no
                    // item goes for its column.
                    if (descs[i] == kItemNoDescription) continue;
                    const int column = static_cast<int>(i);
                    const int scale = column < columns ? decimal_scale_of(stmt, column) : -1;
                    if (scale >= 0)
                        put_decimal_value(&out_, sqlite3_column_value(stmt, column), descs[i], 0,
                                          static_cast<unsigned>(scale));
                    else if (column < columns) put_value(&out_, sqlite3_column_value(stmt, column), descs[i], 0);
                    else out_.item(kItemNoValue, nullptr, 0);
                }
                const uint8_t zero = 0;
                out_.item(kItemRowEnd, &zero, 1);
                *rows_sent = true;
            }
            return;
        }
        if (rc != SQLITE_DONE) return;
        *changes += rows;
        // A table definition's records go with it, in its transaction; one
        // of records alone (ALTER TABLE ... ADD FOREIGN KEY, COMMENT ON)
        // commits as data definition does.
        const bool recorded = engine_table_statements_done(s->tables, sqlite3_sql(stmt));
        if (definition && !temporary && !sqlite3_get_autocommit(s->db))
            (void)sqlite3_exec(s->db, "COMMIT", nullptr, nullptr, nullptr);
        if (recorded && !definition && !sqlite3_get_autocommit(s->db) &&
            sqlite3_exec(s->db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
            engine_txlog_end_transaction(s->txlog, false);
        // The subscription statements and SET OPTION commit too, with a Commit op.
        const bool data_commit = engine_data_take_commit(s->data) | engine_user_take_commit(s->users) |
                                 engine_object_take_commit(s->objects) |
                                 engine_publications_take_commit(s->publications);
        if ((engine_remote_take_commit(s->remote) || data_commit) && !sqlite3_get_autocommit(s->db) &&
            sqlite3_exec(s->db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
            engine_txlog_end_transaction(s->txlog, false);
    }

    // Calls nested deeper than this fail: a procedure that calls itself
    // ends instead of exhausting the stack.
    static constexpr int kCallDepthMax = 16;

    // One statement of the server's on the connection via the one statement
    // path (answers file, dialect, variables): a procedure's body.
    void run_text(a_engine_sql* s, const char* text, size_t length, int depth, uint32_t* changes, a_error* e) {
        bool literal = false;
        size_t operand = 0, operand_length = 0;
        if (engine_execute_immediate(text, length, &literal, &operand, &operand_length)) {
            run_immediate(s, text + operand, operand_length, literal, depth, changes, e);
            return;
        }
        a_engine_item it;
        it.data = reinterpret_cast<const uint8_t*>(text);
        it.length = length;
        // The call this text may be must not replace the one running.
        const a_engine_statement_answer* saved_procedure = procedure_;
        a_engine_procedure_call* saved_stored = stored_;
        stored_ = nullptr;
        char fixed[kFixedTextMax];
        int n = 0;
        const char* sql = fails_now(runnable_text(it, fixed, sizeof fixed, &n, e), e);
        a_engine_procedure_call* nested = stored_;
        stored_ = saved_stored;
        procedure_ = saved_procedure;
        sqlite3_stmt* stmt = nullptr;
        const int rc = sql != nullptr ? sqlite3_prepare_v2(s->db, sql, n, &stmt, nullptr) : SQLITE_OK;
        if (sql == nullptr) {
            // The table's error stands.
        } else if (rc != SQLITE_OK) {
            sqlite_error(s->db, rc, e);
        } else if (stmt != nullptr) {
            bool sent = false, had = false;
            if (nested == nullptr) {
                run_once(s, stmt, nullptr, 0, changes, &sent, &had, e);
            } else if (depth >= kCallDepthMax) {
                set_error(e, -131, "42W04", "Procedure calls nested too deeply");
            } else {
                r_.log->line(r_.who, "call procedure=%s", escaped(nested->answer.pattern).c_str());
                run_stored(s, stmt, nested, nullptr, 0, changes, &sent, &had, e, depth + 1);
            }
        }
        sqlite3_finalize(stmt);
        delete nested;
    }

    // "EXECUTE IMMEDIATE" of a quoted text or of a connection variable's
    // value: its statements in order until one fails.
    void run_immediate(a_engine_sql* s, const char* operand, size_t n, bool literal, int depth, uint32_t* changes,
                       a_error* e) {
        c_engine_buf script;
        if (literal) {
            size_t at = 0;
            if (!engine_read_literal(operand, n, &at, &script)) return set_error(e, -131, "42W04", "Syntax error");
        } else {
            bool binary = false, is_null = false;
            const uint8_t* data = nullptr;
            size_t size = 0;
            if (!engine_variable_value(s->variables, operand, n, &binary, &is_null, &data, &size))
                return set_error(e, -260, "42W14", kEngineNoSuchVariable);
            if (!script.append(data, size)) return set_error(e, -300, "40000", "Out of memory");
        }
        if (script.empty()) return set_error(e, -131, "42W04", "Syntax error: empty statement");
        const char* text = reinterpret_cast<const char*>(script.data());
        r_.log->text(r_.who, "execute immediate text=", log_text(text, script.size()));
        const auto statements = engine_statements_of(text, script.size());
        if (statements.empty()) return set_error(e, -131, "42W04", "Syntax error: empty statement");
        if (depth >= kCallDepthMax) return set_error(e, -131, "42W04", "Procedure calls nested too deeply");
        for (const auto& [at, length] : statements) {
            if (e->code < 0) break;
            run_text(s, text + at, length, depth + 1, changes, e);
        }
    }

    // One statement on the connection's SQLite handle with up to two
    // values bound; its verdict in `e`.
    void variable_step(a_engine_sql* s, const char* sql, const std::string& name, sqlite3_value* value,
                       const char* text, a_error* e) {
        sqlite3_stmt* q = nullptr;
        int rc = sqlite3_prepare_v2(s->db, sql, -1, &q, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(q, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            if (value != nullptr) sqlite3_bind_value(q, 2, value);
            else if (text != nullptr) sqlite3_bind_text(q, 2, text, -1, SQLITE_TRANSIENT);
            rc = sqlite3_step(q);
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE && e->code >= 0) sqlite_error(s->db, rc, e);
        sqlite3_finalize(q);
    }

    // A call of a stored procedure: `stmt` selects the markers' values
    // (bound by the caller); each parameter becomes a connection variable
    // for the call, the body's statements run in order until one fails,
    // and the output markers' variables go to the receiving variables.
    void run_stored(a_engine_sql* s, sqlite3_stmt* stmt, const a_engine_procedure_call* call, const uint8_t* descs,
                    size_t ndesc, uint32_t* changes, bool* rows_sent, bool* had_row, a_error* e, int depth) {
        std::vector<sqlite3_value*> markers(call->parameters.size(), nullptr);
        const int selected = sqlite3_step(stmt);
        if (selected == SQLITE_ROW) {
            for (size_t i = 0; i < call->parameters.size(); ++i)
                if (call->parameters[i].marker > 0)
                    markers[i] = sqlite3_value_dup(sqlite3_column_value(stmt, call->parameters[i].marker));
        }
        // IF ... THEN ... END IF: the condition's verdict decides.
        if (call->conditional && selected != SQLITE_ROW) {
            if (selected != SQLITE_DONE) sqlite_error(s->db, selected, e);
            sqlite3_reset(stmt);
            return;
        }
        sqlite3_reset(stmt);
        size_t made = 0;
        for (; e->code >= 0 && made < call->parameters.size(); ++made) {
            const a_engine_procedure_parameter& p = call->parameters[made];
            variable_step(s, "SELECT zr_variable_create(?1, ?2)", p.name, nullptr, p.type.c_str(), e);
            if (e->code < 0) break;
            if ((p.mode & 1) == 0) continue;
            const char* literal = p.marker == 0 && !p.is_null ? p.value.c_str() : nullptr;
            variable_step(s, "SELECT zr_variable_set(?1, ?2)", p.name, p.marker > 0 ? markers[made] : nullptr, literal,
                          e);
        }
        for (const auto& [at, length] : call->statements) {
            if (e->code < 0) break;
            run_text(s, call->definition.data() + at, length, depth, changes, e);
        }
        if (e->code >= 0 && ndesc != 0) {
            // The output markers' values, in the markers' order.
            std::string columns;
            for (const auto& p : call->parameters) {
                if (p.marker == 0 || (p.mode & 2) == 0) continue;
                char* one = sqlite3_mprintf(", zr_variable_value(%Q)", p.name.c_str());
                columns += one != nullptr ? one : "";
                sqlite3_free(one);
            }
            const std::string outputs = columns.empty() ? "SELECT NULL WHERE 0" : "SELECT " + columns.substr(2);
            sqlite3_stmt* q = nullptr;
            const int rc = sqlite3_prepare_v2(s->db, outputs.c_str(), -1, &q, nullptr);
            if (rc != SQLITE_OK) sqlite_error(s->db, rc, e);
            else run_once(s, q, descs, ndesc, changes, rows_sent, had_row, e);
            sqlite3_finalize(q);
        }
        // The call's variables go whatever happened.
        for (size_t i = 0; i < made && i < call->parameters.size(); ++i) {
            a_error ignored;
            variable_step(s, "SELECT zr_variable_drop(?1)", call->parameters[i].name, nullptr, nullptr, &ignored);
        }
        for (sqlite3_value* v : markers) sqlite3_value_free(v);
    }

    void immediate(a_engine_sql* s, const a_engine_item& text, a_error* e) {
        a_engine_item it;
        if (e->code == 0 && (!take(&it) || it.tag != kItemEnd || !take(&it) || it.tag != kItemEnd))
            set_error(e, -300, "40000", "Execute immediate without its empty lists");
        uint32_t changes = 0;
        if (e->code == 0 && text.length == 0) set_error(e, -131, "42W04", "Syntax error: empty statement");
        const e_script_statement script = e->code == 0 ? engine_script_statement(reinterpret_cast<const char*>(text.data), text.length)
                                                       : e_script_statement::none;
        if (script != e_script_statement::none) {
            r_.log->text(r_.who, "statement text=", log_text(reinterpret_cast<const char*>(text.data), text.length));
            if (script != e_script_statement::setuser) end_transaction(s, script == e_script_statement::rollback, e);
            else engine_user_setuser(r_.conn, reinterpret_cast<const char*>(text.data), text.length);
        } else if (e->code == 0) {
            sqlite3_stmt* stmt = nullptr;
            char fixed[kFixedTextMax];
            int length = 0;
            const char* sql = fails_now(runnable_text(text, fixed, sizeof fixed, &length, e), e);
            const char* rest = nullptr;
            const int rc = sql != nullptr ? sqlite3_prepare_v2(s->db, sql, length, &stmt, &rest) : SQLITE_OK;
            if (sql == nullptr) {
                // The table's error stands.
            } else if (rc != SQLITE_OK) sqlite_error(s->db, rc, e);
            else if (stmt == nullptr) set_error(e, -131, "42W04", "Syntax error: empty statement");
            if (stmt != nullptr) {
                const char* end = sql + (length < 0 ? strlen(sql) : static_cast<size_t>(length));
                bool sent = false, had = false;
                const int total_before = sqlite3_total_changes(s->db);
                if (stored_ != nullptr) {
                    r_.log->line(r_.who, "call procedure=%s", escaped(stored_->answer.pattern).c_str());
                    run_stored(s, stmt, stored_, nullptr, 0, &changes, &sent, &had, e, 0);
                } else {
                    run_once(s, stmt, nullptr, 0, &changes, &sent, &had, e);
                }
                if (e->code == 0 && searched_change(stmt) && sqlite3_total_changes(s->db) == total_before)
                    set_error(e, 100, "02000", "Row not found");
                sqlite3_finalize(stmt);
                // A batch: the statements after the first run in order
                // until one fails.
                while (stored_ == nullptr && e->code >= 0 && several_statements(rest, end)) {
                    sqlite3_stmt* next = nullptr;
                    const char* after = nullptr;
                    const int next_rc = sqlite3_prepare_v2(s->db, rest, static_cast<int>(end - rest), &next, &after);
                    if (next_rc != SQLITE_OK) sqlite_error(s->db, next_rc, e);
                    if (next == nullptr) break;
                    run_once(s, next, nullptr, 0, &changes, &sent, &had, e);
                    sqlite3_finalize(next);
                    rest = after;
                }
            }
        }
        out_.item(kItemEnd, nullptr, 0);
        out_.u32(kItemCursorHandle, 0);
        const uint8_t slots[3] = {1, 2, kSlotPosition};
        const uint32_t v[3] = {engine_count_value(r_, "execute", work_, changes), changes, e->position};
        out_.settled(settings_, answer_->index(), e, flags_, e->code < 0 && e->position != 0 ? 3 : 2, slots, v);
    }

    // The transaction's end, for the request and for the statements that
    // ask for it.
    void end_transaction(a_engine_sql* s, bool rollback, a_error* e) {
        // Cursors opened to go with the transaction go with it.
        if (e->code == 0) flags_ |= engine_cursor_end_transaction(s, rollback, r_.log, r_.who);
        if (e->code == 0 && !sqlite3_get_autocommit(s->db)) {
            const std::vector<std::string> tables = rollback ? private_tables(s->db) : std::vector<std::string>{};
            const int rc = sqlite3_exec(s->db, rollback ? "ROLLBACK" : "COMMIT", nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) sqlite_error(s->db, rc, e);
            else engine_txlog_end_transaction(s->txlog, rollback);
            if (rc == SQLITE_OK && rollback) drop_revived_tables(s->db, tables);
        }
        r_.log->line(r_.who, "%s", rollback ? "rollback" : "commit");
    }

    void transaction(a_engine_sql* s, uint8_t op, a_error* e) {
        end_transaction(s, op == kOpRollback, e);
        if (op == kOpCommit2) {
            out_.settled(settings_, answer_->index(), e, flags_);
        } else {
            // A commit or rollback reads no rows.
            const uint8_t slot = 1;
            const uint32_t count = engine_count_value(r_, op == kOpRollback ? "rollback" : "commit", 0);
            out_.settled(settings_, answer_->index(), e, flags_, 1, &slot, &count);
        }
    }

    void trailing_drops() {
        a_engine_item it;
        while (take(&it)) {
            if (it.tag != kItemDropStatement || it.is_long || it.length != 4) continue;
            const uint32_t handle = engine_get_u32le(it.data);
            r_.log->line(r_.who, "drop statement=%u", handle);
            engine_sql_drop(r_.conn, handle);
        }
    }

    const a_engine_request& r_;
    c_engine_reply* reply_;
    c_engine_answer* answer_;
    c_out out_;
    // The settings of the reply's last part (execute, commit, rollback).
    const a_engine_op_settings* settings_;
    uint32_t flags_ = 0;  // reply flags of that part
    uint64_t work_ = 0;   // rows the request's statements read (value 1)
    bool several_ = false;  // the prepared text holds several statements
    // The answer-file entry that makes the prepared text a procedure call.
    const a_engine_statement_answer* procedure_ = nullptr;
    // The answer whose error the executes of the statement being prepared,
    // and of the one executing, answer (at=execute).
    const a_engine_statement_answer* failing_ = nullptr;
    const a_engine_statement_answer* executing_failing_ = nullptr;
    // The answer whose warning the statement being prepared carries.
    const a_engine_statement_answer* warning_ = nullptr;
    a_fixed_text_error text_error_;  // an error record of the statement-text table
    c_engine_buf dialect_;           // the text SQLite runs for a dialect text
    c_engine_buf substituted_;       // the same with variables read as their values
    c_engine_buf decimal_;           // the same with values for decimal columns put at their scale
    // The procedure call being executed, and its inputs for the log line.
    const a_engine_statement_answer* calling_ = nullptr;
    // Stored procedures: the call the last statement text read (owned until
    // a prepared statement takes it), the one this request prepared, and
    // the one being executed.
    a_engine_procedure_call* stored_ = nullptr;
    std::string compound_;  // the compound query's chosen select
    a_engine_procedure_call* prepared_stored_ = nullptr;
    a_engine_procedure_call* calling_stored_ = nullptr;
    c_engine_buf inputs_;
    c_engine_buf logged_;
    size_t cursor_ = 0;
};

}  // namespace engine_sql_parts

namespace {

// A prepare that carries an execute part answers under the execute
// settings, as one-off statements are sent that way.
int settings_op(const a_engine_request& request) {
    if (request.cmd.op != kOpPrepare) return engine_op_id(request.cmd.op);
    size_t c = 0;
    a_engine_item it;
    while (request.message->next(&c, &it))
        if (it.tag == kOpExecute && !it.is_long && it.length == 6) return kOpIdExecute;
    return kOpIdPrepare;
}

}  // namespace

bool engine_sql_handle(const a_engine_request& request, c_engine_reply* reply) {
    auto* run = new engine_sql_parts::c_request(request, reply, settings_op(request));
    const bool ok = run->run();
    delete run;
    return ok;
}

void engine_sql_drop(a_engine_conn* conn, uint32_t handle) {
    a_engine_sql* s = conn->sql;
    if (s == nullptr) return;
    for (size_t i = 0; i < s->count; ++i) {
        if (s->list[i].handle != handle) continue;
        sqlite3_finalize(s->list[i].stmt);
        ut_free(s->list[i].text);
        delete s->list[i].stored;
        s->list[i] = s->list[--s->count];
        return;
    }
}

void engine_sql_end(a_engine_conn* conn) {
    a_engine_sql* s = conn->sql;
    if (s == nullptr) return;
    // Their statements first: a connection with statements left does not close.
    engine_cursor_end_all(s);
    for (size_t i = 0; i < s->count; ++i) {
        sqlite3_finalize(s->list[i].stmt);
        ut_free(s->list[i].text);
        delete s->list[i].stored;
    }
    ut_free(s->list);
    sqlite3_finalize(s->option_read);
    engine_txlog_detach(s->txlog);
    engine_catalog_detach(s->catalog);
    engine_variables_detach(s->variables);
    engine_file_statements_detach(s->files);
    engine_remote_detach(s->remote);
    engine_data_statements_detach(s->data);
    engine_table_statements_detach(s->tables);
    engine_user_statements_detach(s->users);
    engine_object_statements_detach(s->objects);
    engine_publications_detach(s->publications);
    engine_sync_locks_release(conn);
    // Closing with a transaction open rolls it back.
    sqlite3_close(s->db);
    delete s;
    conn->sql = nullptr;
}

bool engine_sql_stored_option(a_engine_conn* conn, const char* user, size_t user_length, const char* option,
                              size_t option_length, c_engine_buf* value) {
    engine_sql_parts::a_error e;
    a_engine_sql* s = engine_sql_parts::sql_bare_of(conn, &e);
    if (s == nullptr) {
        value->clear();
        return false;
    }
    return engine_data_option(s->db, &s->option_read, user, user_length, option, option_length, value);
}

sqlite3* engine_sql_database(a_engine_conn* conn) {
    engine_sql_parts::a_error e;
    a_engine_sql* s = engine_sql_parts::sql_of(conn, &e);
    return s != nullptr ? s->db : nullptr;
}

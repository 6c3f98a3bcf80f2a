// The connections of a database (engine_conn_info.h).
#include "outside/engine/engine_conn_info.h"

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "outside/engine/engine_catalog.h"
#include "outside/engine/engine_fixed_texts.h"
#include "outside/engine/engine_property.h"
#include "outside/engine/engine_state.h"
#include "utils/ut_str.h"

namespace {

// Kept for the process's life (a static's destructor would run after the
// sessions that still name their connections).
std::vector<const a_engine_conn*>& registry() {
    // Lists a database's live connections as a read-only SQLite virtual table and answers SQL
    // functions about its users. A process-wide list of raw pointers feeds the table, so a
    // connection must be removed from it before it is destroyed. Each scan starts in filter, which
    // copies the matching connections into the cursor; next, eof and column then work on that copy
    // alone. The connection given at attach decides which database's connections are shown.
    static auto* r = new std::vector<const a_engine_conn*>;
    return *r;
}

// The table stays on when there is no configuration or no such setting; only "off", in any case,
// turns it off. Attach and catalogue both ask here, so they follow the same setting.
bool table_off() {
    const a_engine_config* config = engine_used_config();
    const char* off = config != nullptr ? engine_fixed_setting(*config, "builtin.qv_conn_info") : nullptr;
    return off != nullptr && ut_stricmp(off, "off") == 0;
}

// Holds copies of the texts, so a row stays readable if its connection goes away during the scan.
struct a_row {
    sqlite3_int64 number;
    std::string user, database;
    bool shared_memory;
};

// SQLite sees only the sqlite3_vtab base; the callbacks cast back to this type to reach the
// connection and to delete the whole object.
struct a_table : sqlite3_vtab {
    const a_engine_conn* conn;
};

struct a_cursor : sqlite3_vtab_cursor {
    std::vector<a_row> rows;
    size_t at = 0;
};

int connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
    // The column order here must match the case numbers in column().
    const int rc = sqlite3_declare_vtab(
        db, "CREATE TABLE x(Number INTEGER, Name TEXT, Userid TEXT, DBName TEXT, CommLink TEXT)");
    if (rc != SQLITE_OK) return rc;
    auto* t = new a_table{};
    t->conn = static_cast<const a_engine_conn*>(aux);
    *out = t;
    return SQLITE_OK;
}

int disconnect(sqlite3_vtab* t) {
    delete static_cast<a_table*>(t);
    return SQLITE_OK;
}

// No constraint is claimed, so SQLite applies the WHERE clause itself and filter receives no
// arguments to use.
int best_index(sqlite3_vtab*, sqlite3_index_info* info) {
    info->estimatedCost = 10;
    return SQLITE_OK;
}

int open_cursor(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    *out = new a_cursor;
    return SQLITE_OK;
}

int close_cursor(sqlite3_vtab_cursor* c) {
    delete static_cast<a_cursor*>(c);
    return SQLITE_OK;
}

int filter(sqlite3_vtab_cursor* base, int, const char*, int, sqlite3_value**) {
    auto* c = static_cast<a_cursor*>(base);
    const a_engine_conn* self = static_cast<a_table*>(base->pVtab)->conn;
    // SQLite may call filter again on an open cursor, for example as the inner side of a join, so
    // old rows and position must go first.
    c->rows.clear();
    c->at = 0;
    for (const a_engine_conn* other : registry()) {
        // Databases are matched by pointer, not by name. The asking connection appears in its own
        // list once it is connected.
        if (other->database != self->database || !other->connected) continue;
        c->rows.push_back(a_row{other->number, other->user,
                                other->database != nullptr ? other->database->name : "", other->shared_memory});
    }
    return SQLITE_OK;
}

int next(sqlite3_vtab_cursor* base) {
    ++static_cast<a_cursor*>(base)->at;
    return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor* base) {
    const auto* c = static_cast<a_cursor*>(base);
    return c->at >= c->rows.size();
}

int column(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int i) {
    const a_row& r = static_cast<a_cursor*>(base)->rows[static_cast<a_cursor*>(base)->at];
    switch (i) {
        case 0: sqlite3_result_int64(ctx, r.number); break;
        case 1: sqlite3_result_text(ctx, "", 0, SQLITE_STATIC); break;
        // The row's texts are copied by SQLite because the next filter or close frees them; the
        // literals in the other cases need no copy.
        case 2: sqlite3_result_text(ctx, r.user.c_str(), -1, SQLITE_TRANSIENT); break;
        case 3: sqlite3_result_text(ctx, r.database.c_str(), -1, SQLITE_TRANSIENT); break;
        default: sqlite3_result_text(ctx, r.shared_memory ? "local" : "TCPIP", -1, SQLITE_STATIC); break;
    }
    return SQLITE_OK;
}

// The row id is the position in this scan's copy, so it does not identify a connection across
// scans.
int rowid(sqlite3_vtab_cursor* base, sqlite3_int64* out) {
    *out = static_cast<sqlite3_int64>(static_cast<a_cursor*>(base)->at);
    return SQLITE_OK;
}

sqlite3_module make_module() {
    sqlite3_module m{};
    // No xCreate: the table exists on every handle under its own name only.
    m.xConnect = connect;
    m.xBestIndex = best_index;
    m.xDisconnect = disconnect;
    m.xOpen = open_cursor;
    m.xClose = close_cursor;
    m.xFilter = filter;
    m.xNext = next;
    m.xEof = eof;
    m.xColumn = column;
    m.xRowid = rowid;
    return m;
}

void user_name(sqlite3_context* ctx, int, sqlite3_value**) {
    const auto* conn = static_cast<const a_engine_conn*>(sqlite3_user_data(ctx));
    if (conn == nullptr) return sqlite3_result_null(ctx);
    // The name is read at each call, so a change of user shows at once; the connection must
    // outlive the handle's use of this function.
    sqlite3_result_text(ctx, conn->user, -1, SQLITE_TRANSIENT);
}

// user_id(name): the user's id, NULL for a name no user has.
void user_id_of(sqlite3_context* ctx, int, sqlite3_value** args) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(sqlite3_context_db_handle(ctx),
                           "SELECT user_id FROM zrcat.SYSUSERPERM WHERE user_name = ?1 COLLATE NOCASE", -1, &q,
                           nullptr) != SQLITE_OK) {
        // A failed lookup, such as a missing table, gives NULL rather than an SQL error.
        // Finalizing the null statement does nothing.
        sqlite3_finalize(q);
        return sqlite3_result_null(ctx);
    }
    sqlite3_bind_value(q, 1, args[0]);
    // The value is copied into the result, so the statement can be finalized afterwards.
    if (sqlite3_step(q) == SQLITE_ROW) sqlite3_result_value(ctx, sqlite3_column_value(q, 0));
    else sqlite3_result_null(ctx);
    sqlite3_finalize(q);
}

// When several users have publishauth 'Y', the one with the lowest user_id is returned; with none
// the result is NULL.
void current_publisher(sqlite3_context* ctx, int, sqlite3_value**) {
    sqlite3* db = sqlite3_context_db_handle(ctx);
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT user_name FROM zrcat.SYSUSERPERM WHERE publishauth = 'Y' ORDER BY user_id LIMIT 1",
                           -1, &q, nullptr) != SQLITE_OK) {
        sqlite3_finalize(q);
        return sqlite3_result_null(ctx);
    }
    if (sqlite3_step(q) == SQLITE_ROW) {
        sqlite3_result_value(ctx, sqlite3_column_value(q, 0));
    } else {
        sqlite3_result_null(ctx);
    }
    sqlite3_finalize(q);
}

}  // namespace

void engine_conn_info_add(const a_engine_conn* conn) {
    // Removing first keeps one entry per connection, so adding it twice does not list it twice.
    engine_conn_info_remove(conn);
    registry().push_back(conn);
}

void engine_conn_info_remove(const a_engine_conn* conn) {
    std::vector<const a_engine_conn*>& r = registry();
    // Going backwards means an erase shifts only entries already visited; the test before the
    // decrement ends the unsigned count at 0.
    for (size_t i = r.size(); i-- > 0;)
        if (r[i] == conn) r.erase(r.begin() + static_cast<long>(i));
}

// The result is never null: a missing configuration, user or setting all give an empty string.
const char* engine_conn_event_name(const char* user) {
    const a_engine_config* config = engine_used_config();
    if (config == nullptr || user == nullptr) return "";
    const std::string key = std::string("connection.event.") + user;
    const char* name = engine_fixed_setting(*config, key.c_str());
    return name != nullptr ? name : "";
}

void engine_conn_info_attach(sqlite3* db, a_engine_conn* conn) {
    // SQLite keeps the pointer to the module, so it is static and outlives every handle.
    static const sqlite3_module module = make_module();
    if (!table_off()) (void)sqlite3_create_module(db, "qv_conn_info", &module, conn);
    sqlite3_create_function(db, "user_name", 0, SQLITE_UTF8, conn, user_name, nullptr, nullptr);
    sqlite3_create_function(db, "user_id", 1, SQLITE_UTF8, nullptr, user_id_of, nullptr, nullptr);
    sqlite3_create_function(db, "zr_current_publisher", 0, SQLITE_UTF8, nullptr, current_publisher, nullptr, nullptr);
}

bool engine_conn_info_catalog(sqlite3* db) {
    if (table_off()) return true;
    // The user must exist before the insert, whose creator column looks up its id. The NOT EXISTS
    // test lets this run again without a second row, and an empty table gives proc_id 1.
    engine_catalog_add_user(db, "zrcat", "dbo", false);
    return sqlite3_exec(db,
                        "INSERT INTO zrcat.SYSPROCEDURE(proc_id, creator, proc_name, remarks) SELECT"
                        " (SELECT coalesce(max(proc_id), 0) + 1 FROM zrcat.SYSPROCEDURE),"
                        " (SELECT user_id FROM zrcat.SYSUSERPERM WHERE user_name = 'dbo' COLLATE NOCASE),"
                        " 'qv_conn_info', NULL WHERE NOT EXISTS (SELECT 1 FROM zrcat.SYSPROCEDURE"
                        " WHERE proc_name = 'qv_conn_info')",
                        nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool engine_conn_info_key(const char* key) {
    // The prefix is 17 characters long, and key[17] is read only once it has matched. The bare
    // prefix with no user name after it is refused.
    return ut_strnicmp(key, "connection.event.", 17) == 0 && key[17] != '\0';
}

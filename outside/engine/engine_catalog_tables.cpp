// The side store's definition tables and the catalogue's tables of
// dbspaces, attributes and remote servers (engine_catalog_tables.h).
#include "outside/engine/engine_catalog_tables.h"

#include <sqlite3.h>

#include <string>

#include "outside/engine/engine_database.h"

namespace {

// The marker says the tables were made, so one a test dropped is not made
// again by the next connection.
constexpr char kMarker[] = "SELECT 1 FROM zrcat.sqlite_master WHERE type = 'table' AND name = 'zr_table_defs'";

constexpr char kTables[] =
    "CREATE TABLE zrcat.zr_table_defs(table_name TEXT PRIMARY KEY COLLATE NOCASE, table_type TEXT,"
    " last_page INTEGER, dbspace TEXT, pctfree TEXT, remote_location TEXT, remote_server TEXT,"
    " primary_hash_limit INTEGER, pk_clustered INTEGER, replicate TEXT, remarks TEXT);"
    // has_default 1: dflt is the column's default (NULL: none), whatever
    // SQLite's is; 0: SQLite's is.
    "CREATE TABLE zrcat.zr_column_defs(table_name TEXT COLLATE NOCASE, column_name TEXT COLLATE NOCASE,"
    " has_default INTEGER, dflt TEXT, column_type TEXT, user_type TEXT, remarks TEXT,"
    " PRIMARY KEY (table_name, column_name));"
    // Types: C a column's check, T a table's, P the primary key, U a unique
    // constraint (its index by name, or by its columns), F a foreign key
    // (by role).
    "CREATE TABLE zrcat.zr_constraints(constraint_id INTEGER PRIMARY KEY, table_name TEXT COLLATE NOCASE,"
    " constraint_type TEXT, column_name TEXT COLLATE NOCASE, columns TEXT, index_name TEXT COLLATE NOCASE,"
    " role TEXT COLLATE NOCASE, constraint_name TEXT, check_defn TEXT);"
    "CREATE TABLE zrcat.zr_index_defs(index_name TEXT PRIMARY KEY COLLATE NOCASE, table_name TEXT COLLATE NOCASE,"
    " kind TEXT, hash_limit INTEGER, dbspace TEXT, clustered INTEGER, remarks TEXT);"
    // stored 1: a key the catalogue keeps (columns as JSON arrays of
    // names, actions in SQLite's words); 0: the comment on SQLite's own key
    // of that role.
    "CREATE TABLE zrcat.zr_keys(table_name TEXT COLLATE NOCASE, fkey_id INTEGER, role TEXT COLLATE NOCASE,"
    " primary_table TEXT COLLATE NOCASE, foreign_columns TEXT, primary_columns TEXT, on_update TEXT,"
    " on_delete TEXT, check_on_commit TEXT, hash_limit INTEGER, clustered INTEGER, remarks TEXT, stored INTEGER);"
    "CREATE TABLE zrcat.zr_user_types(type_id INTEGER PRIMARY KEY, creator INTEGER, domain_id SMALLINT,"
    " nulls CHAR(1), width INTEGER, scale SMALLINT, type_name VARCHAR(128) COLLATE NOCASE,"
    " \"default\" LONG VARCHAR, \"check\" LONG VARCHAR, base_type_str VARCHAR(128));"
    "CREATE TABLE zrcat.SYSFILE(file_id SMALLINT, file_name LONG VARCHAR,"
    " dbspace_name VARCHAR(128) COLLATE NOCASE);"
    "CREATE TABLE zrcat.SYSATTRIBUTENAME(attribute_id INTEGER, attribute_name VARCHAR(128));"
    "INSERT INTO zrcat.SYSATTRIBUTENAME VALUES (1, 'Clustered index'), (2, 'Table Page Percent Free');"
    "CREATE TABLE zrcat.SYSSERVERS(srvid INTEGER, srvname VARCHAR(128) COLLATE NOCASE, srvclass LONG VARCHAR,"
    " srvinfo LONG VARCHAR, srvreadonly CHAR(1));"
    "CREATE TABLE zrcat.SYSCAPABILITY(capid INTEGER, srvid INTEGER, capvalue CHAR(1));"
    "CREATE TABLE zrcat.SYSCAPABILITYNAME(capid INTEGER, capname VARCHAR(128));"
    "CREATE TABLE zrcat.SYSEXTERNLOGINS(user_id INTEGER, srvid INTEGER, remote_login VARCHAR(128),"
    " remote_password VARBINARY(128));";

// list(value [, separator]): NULLs are left out; no value gives NULL.
struct a_list {
    std::string* text;
};

void list_step(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* state = static_cast<a_list*>(sqlite3_aggregate_context(context, sizeof(a_list)));
    if (state == nullptr) return sqlite3_result_error_nomem(context);
    const unsigned char* v = sqlite3_value_text(argv[0]);
    if (v == nullptr) return;
    const unsigned char* sep = argc > 1 ? sqlite3_value_text(argv[1]) : nullptr;
    if (state->text == nullptr) state->text = new std::string;
    else state->text->append(sep != nullptr ? reinterpret_cast<const char*>(sep) : ",");
    state->text->append(reinterpret_cast<const char*>(v), static_cast<size_t>(sqlite3_value_bytes(argv[0])));
}

void list_final(sqlite3_context* context) {
    auto* state = static_cast<a_list*>(sqlite3_aggregate_context(context, 0));
    if (state == nullptr || state->text == nullptr) return sqlite3_result_null(context);
    sqlite3_result_text(context, state->text->data(), static_cast<int>(state->text->size()), SQLITE_TRANSIENT);
    delete state->text;
    state->text = nullptr;
}

}  // namespace

bool engine_catalog_tables_attach(sqlite3* db, const a_engine_database* d) {
    for (int args = 1; args <= 2; ++args)
        sqlite3_create_function(db, "list", args, SQLITE_UTF8, nullptr, nullptr, list_step, list_final);
    sqlite3_stmt* probe = nullptr;
    if (sqlite3_prepare_v2(db, kMarker, -1, &probe, nullptr) != SQLITE_OK) return false;
    const int rc = sqlite3_step(probe);
    sqlite3_finalize(probe);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) return false;
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    bool ok = sqlite3_exec(db, kTables, nullptr, nullptr, nullptr) == SQLITE_OK;
    // The database's own file is the SYSTEM dbspace, file 0.
    sqlite3_stmt* file = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO zrcat.SYSFILE VALUES (0, ?1, 'SYSTEM')", -1, &file, nullptr) ==
                   SQLITE_OK;
    if (ok) {
        if (d != nullptr && d->real[0] != '\0') sqlite3_bind_text(file, 1, d->real, -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(file) == SQLITE_DONE;
    }
    sqlite3_finalize(file);
    sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
}

void engine_catalog_tables_forget(sqlite3* recorder) {
    (void)sqlite3_exec(
        recorder,
        "DELETE FROM main.zr_table_defs WHERE table_name NOT IN (SELECT name FROM store.sqlite_master WHERE type IN"
        " ('table', 'view'));"
        "DELETE FROM main.zr_column_defs WHERE table_name NOT IN (SELECT name FROM store.sqlite_master WHERE type ="
        " 'table');"
        "DELETE FROM main.zr_constraints WHERE table_name NOT IN (SELECT name FROM store.sqlite_master WHERE type ="
        " 'table');"
        "DELETE FROM main.zr_keys WHERE table_name NOT IN (SELECT name FROM store.sqlite_master WHERE type ="
        " 'table') OR (stored = 1 AND primary_table NOT IN (SELECT name FROM store.sqlite_master WHERE type ="
        " 'table'));"
        "DELETE FROM main.zr_index_defs WHERE index_name NOT IN (SELECT name FROM store.sqlite_master WHERE type ="
        " 'index');",
        nullptr, nullptr, nullptr);
}

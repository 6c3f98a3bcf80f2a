// The system catalogue a connection's statements read under the plain names
// (the dialect drops the "SYS." owner, engine_dialect.h). Views over the
// SQLite schema follow the store's own tables (SYSTABLE, SYSCOLUMN,
// SYSCOLUMNS, SYSCATALOG, with the user who made each table as its
// creator) and DUMMY has its one row; the tables that only
// the tools fill (SYSINFO, SYSCOLLATION, SYSCOLLATIONMAPPINGS, SYSOPTIONS,
// SYSDOMAIN, SYSUSERPERM, SYSUSERPERMS, SYSPROCEDURE, SYSJAR, SYSJAVACLASS)
// live in a side store beside the database's SQLite store ("<file>.catalog";
// in memory for a database without a file), attached as "zrcat", so what
// tests insert or drop there is seen by every connection while the
// database's own store and its transaction log stay the client's alone.
// SYSINFO and SYSCOLLATION start with one default collation. SYSTABLE names
// each table's creator by user id: a user who makes a table gets one in
// SYSUSERPERM and SYSUSERPERMS. The catalogue's own views and kept tables
// are listed too, as SYS's, SYSTABLE with id kEngineCatalogSelfId and the
// others with ids fixed by their names, so their columns show in
// SYSCOLUMN. With the setting "catalog.server_type" SYSTABLE has a
// server_type column holding its value; "catalog.hide" takes tables and
// columns out of the listings (engine_catalog_objects.h). What the server's
// table definitions hold beyond SQLite's schema (kinds, endings, dbspaces,
// constraints, kept keys, domains) comes from the side store's records
// (engine_catalog_tables.h).
// Also here: the functions the dialect's rewrites call (the audit record and
// the end of another connection).
#pragma once
#include <cstdint>

#include <cstddef>

struct sqlite3;
struct a_engine_config;
struct a_engine_conn;
struct a_engine_catalog;
class c_engine_log;
class c_engine_state;

// The label of the default collation the side store starts with.
constexpr char kEngineDefaultCollation[] = "1252LATIN1";
constexpr int kEngineCollationOrderSize = 1280;
// SYSTABLE's id among the catalogue's own objects.
constexpr int kEngineCatalogSelfId = 200000;

// Sets up the catalogue on a connection's SQLite handle; null when that
// failed (the connection then goes on without it).
a_engine_catalog* engine_catalog_attach(sqlite3* db, a_engine_conn* conn);
// The side store alone, as zrcat, when it exists (a new one is made only by
// engine_catalog_attach, which then keeps this one): enough for the reads
// of its tables that need none of the catalogue's views.
void engine_catalog_side_attach(sqlite3* db, const a_engine_conn* conn);
void engine_catalog_detach(a_engine_catalog* catalog);
// After each statement request: tables made since the last one are
// recorded as the connection user's (SYSTABLE's creator).
void engine_catalog_after(a_engine_catalog* catalog);
// Before a statement that reads the catalogue: the tables it keeps of
// SQLite's schema that the text names are made again
// (engine_catalog_objects.h).
void engine_catalog_refresh(a_engine_catalog* catalog, const char* text, size_t length);
// Who the current request is for: the audit record and connection ends
// are logged under that name, and other connections are looked up in that
// state.
void engine_catalog_request(a_engine_catalog* catalog, c_engine_log* log, const char* who, c_engine_state* state);

// The name SQLite opens the database's side store by (a URI for one in
// memory); false when it is in memory (a database without a file).
bool engine_catalog_side_path(const struct a_engine_database* d, char* path, size_t size);

// The side store of a database CREATE DATABASE just made, with the
// password of DBA stored in it (the reload's and the rebuild's).
bool engine_catalog_new_database(const struct a_engine_database& d, const char* dba_password);

// A user (a group with `group`) in SYSUSERPERM and SYSUSERPERMS of the side
// store attached as `schema`, with the next user id, when none of the name
// is there.
void engine_catalog_add_user(sqlite3* db, const char* schema, const char* name, bool group);

// Whether the key is the catalogue's setting ("catalog.server_type").
bool engine_catalog_key(const char* key);
// Stores it; false with a message (a value too long).
bool engine_catalog_setting(a_engine_config* cfg, const char* key, const char* value, char* error,
                            size_t error_size);

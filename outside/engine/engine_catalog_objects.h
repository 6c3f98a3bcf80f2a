// The catalogue's objects beside its tables and columns (engine_catalog.h):
// what the ODBC driver's catalog queries read. SYSCOLUMN and the objects
// below are tables of each connection made again from their views before
// every statement that names them. From SQLite's own schema,
// through its pragmas, so they follow the store: indexes and their columns
// (SYSINDEX, SYSIXCOL: unique constraints 'U', other unique indexes 'Y',
// the rest 'N'), foreign keys and their columns (SYSFOREIGNKEY, SYSFKCOL,
// the role the primary table's name) with their ON UPDATE and ON DELETE
// actions as the referential-action rows of SYSTRIGGER, and each column's
// domain, width and scale from its declared type (a fixed domain list in
// SYSDOMAIN). From settings, since SQLite has none of them: table owners
// and remarks, users' groups (SYSGROUP), table and column permissions
// (SYSTABLEPERM, SYSCOLPERM). The settings (README.md, "The catalogue"):
//   catalog.hide=<table>[.<column>],...   (gone from SYSTABLE, SYSCATALOG,
//       SYSCOLUMN and SYSCOLUMNS)
//   catalog.owner.<table>=<user>
//   catalog.remarks.<table>[.<column>]=<text>
//   catalog.group.<group>=<member>[,<member>...]
//   catalog.grant.<table>=<grantee>:<letters>[:<grantor>]   (s i u d r a;
//       upper case: with grant option)
//   catalog.colgrant.<table>.<column>=<grantee>[:G][:<grantor>]
// Every user, group and owner named gets a user id in SYSUSERPERM and
// SYSUSERPERMS (groups with user_group 'Y').
#pragma once
#include <cstddef>

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;
struct a_engine_config;

// The settings' tables and the functions the views call, on a connection's
// handle, before the catalogue's views are made.
bool engine_catalog_objects_before(sqlite3* db, const a_engine_config* config);
// The views, once the catalogue's own are made, and the tables kept of
// them (SYSCOLUMN, the indexes, keys, actions, groups and permissions).
bool engine_catalog_objects_views(sqlite3* db);
// What a connection's kept tables were last made from: the stores' schema
// versions, the side store's and the database's data versions (another
// handle's commits) and the connection's own change count. While these stay
// the same, a kept table made since is still right and is not made again,
// so a run of catalogue statements (an unload's per-table queries) costs no
// rebuild each. A rollback takes the kept tables' rows back without changing
// any of these: a generation written beside the rows in the same
// transaction shows it.
struct a_kept_state {
    sqlite3_stmt* versions[5] = {};
    sqlite3_stmt* mark_read = nullptr;
    sqlite3_stmt* mark_write = nullptr;
    int64_t seen[6] = {};
    int64_t generation = 0;
    bool known = false;
    bool fresh[16] = {};
};
// The kept tables that the statement text names made again from their
// views (with the tables their views read); a null text: all of them. A
// statement that names none of them leaves them as they are. With a state,
// those still right are left as they are too.
void engine_catalog_objects_refresh(sqlite3* db, const char* text = nullptr, size_t length = 0,
                                    a_kept_state* state = nullptr);
// Finalizes the state's statements.
void engine_catalog_objects_release(a_kept_state* state);
// The users, groups and owners the settings and users name, into the side
// store attached as "zrcat".
void engine_catalog_objects_users(sqlite3* db, const a_engine_config* config);
// The fixed domain list into a new side store's SYSDOMAIN.
bool engine_catalog_domains(sqlite3* db);

// Whether the key is one of the settings above.
bool engine_catalog_objects_key(const char* key);
// Keeps it for the connections' catalogues; false with a message.
bool engine_catalog_objects_setting(a_engine_config* cfg, const char* key, const char* value, char* error,
                                    size_t error_size);

// A declared type's domain name (SYSDOMAIN), width and scale.
const char* engine_domain_name(const char* declared);
// Its domain id in SYSDOMAIN: the column type code the log gives the column.
int engine_domain_code(const char* declared);
int engine_type_width(const char* declared);
int engine_type_scale(const char* declared);
// The digits of the fraction a declared TIME(p) or TIMESTAMP(p) keeps, 0 to
// 9; -1 for a time or timestamp declared without them (the server's six)
// and for every other type. Its scale in the catalogue when 1 to 9.
int engine_time_fraction(const char* declared);

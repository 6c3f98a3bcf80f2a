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

struct sqlite3;
struct a_engine_config;

// The settings' tables and the functions the views call, on a connection's
// handle, before the catalogue's views are made.
bool engine_catalog_objects_before(sqlite3* db, const a_engine_config* config);
// The views, once the catalogue's own are made, and the tables kept of
// them (SYSCOLUMN, the indexes, keys, actions, groups and permissions).
bool engine_catalog_objects_views(sqlite3* db);
// The kept tables that the statement text names made again from their
// views (with the tables their views read); a null text: all of them. A
// statement that names none of them leaves them as they are.
void engine_catalog_objects_refresh(sqlite3* db, const char* text = nullptr, size_t length = 0);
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

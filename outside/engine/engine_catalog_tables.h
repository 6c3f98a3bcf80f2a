// The catalogue's side of table definitions (engine_table_statements.h):
// the side store's definition tables that keep what SQLite cannot hold
// (zr_table_defs: a table's kind, ending, dbspace, PCTFREE, remote location,
// primary key's hash limit and clustering, REPLICATE, comment;
// zr_column_defs: a column's default as written, COMPUTE, user type,
// comment; zr_constraints: every named and unnamed constraint, the unnamed
// ones "ZRV" + their number, with the checks' texts; zr_index_defs: an
// index's hash limit, dbspace, clustering, comment, and 'U' for a unique
// constraint; zr_keys: the foreign keys SQLite cannot add, with their
// columns and actions, and the comments on SQLite's own; zr_user_types: the
// domains of CREATE DOMAIN), and the catalogue's own tables tests may fill:
// SYSFILE (its SYSTEM row is file 0), SYSATTRIBUTENAME, SYSSERVERS,
// SYSCAPABILITY, SYSCAPABILITYNAME and SYSEXTERNLOGINS. All are made once
// per side store. Also the server's aggregate list(), which joins its
// values with "," (or the separator given) in the order the rows come.
// The views that read these tables live with the rest of the catalogue
// (engine_catalog.cpp, engine_catalog_objects.cpp).
#pragma once

struct sqlite3;
struct a_engine_database;

// On a connection's handle with the side store attached as "zrcat".
bool engine_catalog_tables_attach(sqlite3* db, const a_engine_database* d);
// On the recorder's handle (the side store as main, the database as
// "store"), after a request: the definitions of tables and indexes that
// are gone are forgotten, so a table made again starts without them.
void engine_catalog_tables_forget(sqlite3* recorder);

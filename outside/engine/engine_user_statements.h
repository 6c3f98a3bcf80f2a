// Who may connect to a database and with what rights, and the database-wide
// definitions beside them, as the stand-in server records them in the side
// store (engine_catalog.h); read on the statement path ahead of the stored
// procedures (engine_sql.cpp):
//   GRANT CONNECT TO u [AT id] [IDENTIFIED BY "pw" | 'pw' | ENCRYPTED '<36 bytes>']
//     the user (at that id) with a hash of the password (4 bytes of salt,
//     then SHA-256 of the salt and the password) in SYSUSERPERM(S);
//   REVOKE CONNECT FROM u, ...
//   GRANT|REVOKE GROUP, RESOURCE, DBA, SCHEDULE, REMOTE DBA TO|FROM u, ...
//   GRANT|REVOKE MEMBERSHIP IN GROUP g, ... TO|FROM u, ...
//   GRANT privileges ON [owner.]t TO u, ... [WITH GRANT OPTION] [FROM grantor]
//     SELECT, INSERT, DELETE, UPDATE, ALTER, REFERENCES, ALL [PRIVILEGES],
//     and the column forms SELECT( c, ... ), UPDATE( ... ), REFERENCE( ... );
//   REVOKE privileges ON [owner.]t FROM u, ...
//   GRANT INTEGRATED LOGIN TO login AS USER u, REVOKE INTEGRATED LOGIN FROM login
//   COMMENT ON USER u | LOGIN l IS 'text' | NULL
//   CREATE DBSPACE d AS 'file'
//     a file of the page format carrying the database's stamp (a name
//     without a folder lies in the database's), and a SYSFILE row;
//   CREATE SERVER s CLASS 'c' USING 'info' [READ ONLY]
//   ALTER SERVER s CAPABILITY 'name' ON | OFF
//   CREATE EXTERNLOGIN u TO s [REMOTE LOGIN r [IDENTIFIED BY [ENCRYPTED] 'pw']]
//   [CALL] [dbo.]qv_exec_script( 'name' )   taken and logged
//   [CALL] [dbo.]qv_recompile_views( n )    taken and logged
//   [CALL] [dbo.]cv_add_property( 'component', 'set', 'name', 'value' )
//     the row of the database's own cv_property (the synchronisation
//     server's table), in the connection's transaction
// The settings' users, groups and grants (engine_catalog_objects.h) stay as
// they are; the catalogue shows these beside them. Each statement is read
// when it is prepared and carried out, read again from its text, when it
// runs; it commits as the server's definitions do. Names are plain or
// quoted, literals follow the server's rules (engine_read_literal).
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_fixed_texts.h"

struct sqlite3;
struct a_engine_conn;
struct a_engine_database;
struct a_engine_user_statements;
class c_engine_buf;
class c_engine_log;

// The length of a stored password hash: salt and SHA-256.
constexpr size_t kEnginePasswordHashSize = 36;

// One of the statements above: the SQLite text that runs it (NUL-terminated,
// in `out`); the refusal of one that cannot be read; none for another text.
e_fixed_text engine_user_statement(const char* text, size_t length, sqlite3* db, c_engine_buf* out,
                                   a_fixed_text_error* error);

// A connection's SQLite handle opened (after the catalogue): the function
// the texts above call, the side store's tables of these statements and
// the catalogue's views of them (SYSLOGIN, SYSOPTION). Goes with
// engine_user_statements_detach.
a_engine_user_statements* engine_user_statements_attach(sqlite3* db, a_engine_conn* conn);
void engine_user_statements_detach(a_engine_user_statements* users);
void engine_user_statements_request(a_engine_user_statements* users, c_engine_log* log, const char* who);
// Whether the statement just run asked for a commit; clears it.
bool engine_user_take_commit(a_engine_user_statements* users);

// The side store's tables of these statements, made when it has none
// (with the catalogue, ahead of its views).
bool engine_user_tables(sqlite3* db);

// SETUSER ["u"] | SETUSER WITH OPTION "u": the user who owns what the
// connection creates from then on (alone: the connection's own user again).
void engine_user_setuser(a_engine_conn* conn, const char* text, size_t length);
// Who owns what the connection creates without naming an owner.
const char* engine_user_owner(const a_engine_conn* conn);

// Whether the database's side store holds a password for the user (any
// case) that the password matches.
bool engine_user_password_ok(const a_engine_database* database, const char* user, const char* password);
// The hash of a password with a fresh salt (kEnginePasswordHashSize bytes).
bool engine_user_password_hash(const char* password, size_t length, uint8_t out[kEnginePasswordHashSize]);

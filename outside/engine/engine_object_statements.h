// The code objects of the stand-in server: the definitions whose text the
// catalogue keeps, beside the tables (engine_table_statements.h) and the
// stored procedures (engine_procedures.h). Read on the statement path ahead
// of the users and rights (engine_sql.cpp):
//   CREATE VIEW [owner.]v [( columns )] AS query
//     a SQLite view of the translated text, its owner the creator, the
//     statement as given in SYSTABLE.view_def;
//   CREATE TRIGGER [owner.]t ... ON [owner.]table ...
//     SQLite's trigger when SQLite takes the translated text (it fires),
//     else kept alone (it never fires); SYSTRIGGER's trigger_id,
//     trigger_name, trigger_defn (as given), event, trigger_time, remarks,
//     source. DROP TRIGGER removes either;
//   CREATE MESSAGE n AS 'text'   SYSUSERMESSAGES, owned by the SETUSER user;
//   CREATE EVENT e [TYPE "t"] [WHERE condition] [ENABLE|DISABLE]
//     [AT CONSOLIDATED|REMOTE|ALL] [HANDLER EXTERNAL 'x'] [SCHEDULE ...]
//     [HANDLER action]                     SYSEVENT, SYSEVENTTYPE;
//   ALTER EVENT e ADD SCHEDULE s <when>    SYSSCHEDULE, listed back by
//     CALL [dbo.]qv_event_schedules( id ) as a result set (name, text);
//   CREATE SERVICE s TYPE 'x' [AUTHORIZATION ON|OFF] [SECURE ON|OFF]
//     [URL [PATH] ON|OFF|ELEMENTS] [USER u] [USING p] [AS statement]
//                                          SYSWEBSERVICE;
//   INSTALL JAVA [NEW|UPDATE] [JAR 'j' [COMPONENT]] FROM <variable>
//     SYSJAVACLASS named by the class file's own name (engine_java_class.h),
//     SYSJAR, SYSJARCOMPONENT with the bytes;
//   COMMENT ON PROCEDURE|FUNCTION|TRIGGER|EVENT|SERVICE ... IS 'text'|NULL
//   COMMENT TO PRESERVE FORMAT ON VIEW|PROCEDURE|FUNCTION|TRIGGER|EVENT ...
//     IS {text} | IS 'text'                the source columns;
//   GRANT EXECUTE ON [owner.]p TO u, ...   SYSPROCPERM;
//   ALTER PROCEDURE [owner.]p REPLICATE ON|OFF
//   CALL [dbo.]qv_recompile_views( n )     accepted.
// Each is read when it is prepared (-131 for a text of these forms it
// cannot read) and carried out when it runs, binding every name and value;
// the side store's records commit as the server's definitions do. The texts
// come from clients: nothing is read past the length given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "outside/engine/engine_table_statements.h"

struct sqlite3;
struct a_engine_conn;
struct a_dialect_owners;
struct a_engine_object_statements;
class c_engine_buf;
class c_engine_log;

// A connection's SQLite handle opened (after the catalogue): the functions
// that carry the statements out. Goes with engine_object_statements_detach.
a_engine_object_statements* engine_object_statements_attach(sqlite3* db, a_engine_conn* conn);
void engine_object_statements_detach(a_engine_object_statements* o);
void engine_object_statements_request(a_engine_object_statements* o, c_engine_log* log, const char* who);
// Whether the statement just run asked for a commit; clears it.
bool engine_object_take_commit(a_engine_object_statements* o);

// The side store's tables of these objects, made when it has none (with
// the catalogue, ahead of its views).
bool engine_object_tables(sqlite3* db);

// What the statement path runs for one of the statements above: `sql`
// (NUL-terminated) holds the SQLite text; a view's or trigger's records wait
// in `tables` for it. none: not one of them; error: *code, *state and `why`.
e_table_statement engine_object_statement(a_engine_object_statements* o, a_engine_table_statements* tables,
                                          const char* text, size_t length, const char* user,
                                          const a_dialect_owners* owners, bool ignore_case, c_engine_buf* sql,
                                          int32_t* code, const char** state, char* why, size_t why_size);

// The reading alone, for the fuzz target: whether the text is one of the
// statements above (1), none (0), or one that cannot be read (-1, `why`).
int engine_object_statement_read(const char* text, size_t length, std::string* why);

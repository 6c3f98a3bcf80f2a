// The connections of a database as its users see them: dbo.qv_conn_info()
// (an eponymous table with a row per connection of the calling
// connection's database: Number, Name, Userid, DBName, CommLink), its row in
// SYSPROCEDURE under dbo, the event name a connection answers
// ("connection.event.<user>=<name>" gives that user's connections one),
// user_name() and CURRENT PUBLISHER (zr_current_publisher(): the user with
// publishauth 'Y', else NULL). "builtin.qv_conn_info=off" makes the table
// and its procedure row unknown.
#pragma once

struct sqlite3;
struct a_engine_conn;
struct a_engine_config;

// Kept from the connect until the session ends or connects again.
void engine_conn_info_add(const a_engine_conn* conn);
void engine_conn_info_remove(const a_engine_conn* conn);
// The event name of the user's connections ("" for none).
const char* engine_conn_event_name(const char* user);
// The table and the functions on a connection's handle.
void engine_conn_info_attach(sqlite3* db, a_engine_conn* conn);
// The procedure's row (and the user dbo) in a new side store.
bool engine_conn_info_catalog(sqlite3* db);
// Whether the key is one of the settings this file reads.
bool engine_conn_info_key(const char* key);

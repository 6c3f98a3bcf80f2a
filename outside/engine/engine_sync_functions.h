// SQL functions the synchronisation client's and the unload's statements
// use, on every connection: property(name) with the server's Name and its
// property settings; connection_property(name[, number]) with the
// connection's Number, CommLink, EventName, CharSet and
// its options (temporary, else permanent) truncate_timestamp_values (default Off) and
// default_timestamp_increment (default 1); byte_length(v); the
// three-argument ifnull(v, if null, if not null); dateformat(t, picture)
// with YYYY, MM, DD, HH, NN, SS and fraction digits S after a dot;
// connection_property('number') the connection's number;
// csconvert(value, to [, from]) through iconv.
#pragma once

struct sqlite3;
struct a_engine_conn;

void engine_sync_functions_attach(sqlite3* db, a_engine_conn* conn);
// The connection's temporary options that act on its handle: Wait_for_commit
// on defers the foreign-key checks to the commit, Fire_triggers off turns
// its triggers off. Before each statement.
void engine_sync_options_apply(a_engine_conn* conn, sqlite3* db);

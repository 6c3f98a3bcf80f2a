// The server-side backup: the statement
//   BACKUP DATABASE [DIRECTORY '<dir>'] [DBFILE ONLY | TRANSACTION LOG ONLY]
//     [TRANSACTION LOG RENAME [MATCH] | TRANSACTION LOG TRUNCATE]
//     [ON EXISTING ERROR | ON EXISTING OVERWRITE]
// carried out by the stand-in: the connection's database file and its
// transaction log copied into the directory (none without one), then the
// log restarted (engine_txlog.h: renamed, or deleted for TRUNCATE). With
// MATCH the log's copy takes the name the renamed log gets. ON EXISTING
// ERROR refuses (-602) before anything is copied when a copy would replace a
// file. The directory literal follows the server's rules (a quote doubled,
// backslash escapes). The answer table (engine_fixed.cpp) turns the text
// into a call of zr_backup_database, which each connection's SQLite handle
// has (engine_txlog.cpp), so it runs when the statement runs.
#pragma once
#include <cstddef>
#include <cstdint>

struct a_engine_conn;
class c_engine_log;

// A text that begins with the word BACKUP: the SQLite text that calls
// zr_backup_database with it (NUL-terminated) in `out`. False for another
// text, or one that does not fit or holds a NUL.
bool engine_backup_statement_sql(const uint8_t* text, size_t length, char* out, size_t size);

// Carries the statement out for the connection: 0, or the failure's record
// "zr-error <code> <state> <text>" in `error`. Steps go to the item log
// when there is one.
int engine_backup_database(const a_engine_conn* conn, c_engine_log* log, const char* text, size_t length,
                           char* error, size_t error_size);

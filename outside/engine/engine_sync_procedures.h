// The synchronisation client's built-in procedures, on the same call path
// as the replication agent's (engine_remote_statements.h): qv_sync_sub(
// publication, site, verb, value) sets a column of the site's SYSSYNC row
// of that publication (a NULL publication: the site-level row, made when
// missing), qv_sync(publication, verb, value) of the publication-level row.
// The verbs: 'SET PROGRESS', 'SET LOG_SENT', 'SET EXTENDED_STATE',
// 'SET LASTUPLOADTIME', 'SET LASTDOWNLOADTIME', 'SET GENERATION_NUMBER'.
// The setting builtin.<name>=off leaves a procedure unknown, so a call of
// it fails as an unknown procedure's (-265).
// Also qv_conn_set_status(status, 'Y') (the connection's log records the
// status, engine_txlog_app_status), qv_locks(0,
// 'owner.table') (a row per connection holding a lock on the table: its
// number, user, table, mode and a NULL row id), and the calls whose
// arguments are connection variables that receive the results:
// qv_check_commit(t, r) (the table and role of the first foreign key whose
// rows have no parent, or two empty texts), qv_start_recording_commits(o)
// (the log's current position) and qv_stop_recording_commits().
// The table locks of LOCK TABLE ... WITH HOLD IN SHARE|EXCLUSIVE MODE are
// kept per database until their connection ends: a conflicting lock or
// another connection's write to a locked table fails at once (-210).
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_statement_answers.h"

struct a_engine_config;
struct sqlite3;

// The call's answer entry, or null when the text calls neither procedure
// (or one switched off).
const a_engine_statement_answer* engine_sync_procedure(const a_engine_config& config, const char* text,
                                                       size_t length);
// The SQL functions behind them, on every connection.
class c_engine_buf;
struct a_engine_conn;

void engine_sync_procedures_attach(sqlite3* db, a_engine_conn* conn);

// A call of qv_check_commit, qv_start_recording_commits or
// qv_stop_recording_commits as the one-row update that runs it (into `out`,
// NUL-terminated); false for any other text.
bool engine_sync_variable_call(const char* text, size_t length, c_engine_buf* out);

// Takes the lock for the connection: false when another connection's lock
// on the table conflicts (an exclusive one, or any for an exclusive lock).
bool engine_sync_lock_table(const a_engine_conn* conn, const char* table, bool exclusive);
// The connection's locks go (its end).
void engine_sync_locks_release(const a_engine_conn* conn);
// The locks of the numbered connection go at once (DROP CONNECTION: the
// session itself ends only at its next request).
void engine_sync_locks_release_number(uint32_t number);
// Puts the lock check of the connection's writes (back) on its handle.
void engine_sync_lock_authorizer(sqlite3* db, a_engine_conn* conn);

// The synchronisation client's built-in procedures, on the same call path
// as the replication agent's (engine_remote_statements.h): qv_sync_sub(
// publication, site, verb, value) sets a column of the site's SYSSYNC row
// of that publication (a NULL publication: the site-level row, made when
// missing), qv_sync(publication, verb, value) of the publication-level row.
// The verbs: 'SET PROGRESS', 'SET LOG_SENT', 'SET EXTENDED_STATE',
// 'SET LASTUPLOADTIME', 'SET LASTDOWNLOADTIME', 'SET GENERATION_NUMBER'.
// The setting builtin.<name>=off leaves a procedure unknown, so a call of
// it fails as an unknown procedure's (-265).
#pragma once
#include <cstddef>

#include "outside/engine/engine_statement_answers.h"

struct a_engine_config;
struct sqlite3;

// The call's answer entry, or null when the text calls neither procedure
// (or one switched off).
const a_engine_statement_answer* engine_sync_procedure(const a_engine_config& config, const char* text,
                                                       size_t length);
// The SQL functions behind them, on every connection.
void engine_sync_procedures_attach(sqlite3* db);

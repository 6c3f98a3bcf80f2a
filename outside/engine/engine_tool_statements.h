// The statements of the database tools that the stand-in answers itself,
// on the statement path after the statement-text table (engine_fixed_texts.h):
//   VALIDATE TABLE [owner.]table [WITH DATA|INDEX|EXPRESS|FULL CHECK]
//   VALIDATE INDEX [[owner.]table.]index [WITH ... CHECK]
//     success for an object the store has (names quoted or not, any case),
//     -141 for one it has not, -131 for a text it cannot read;
//   VALIDATE CHECKSUM
//     every page of the database file (engine_database_file.h) checked
//     against its checksum: the first bad one is named in the error record;
//   CALL [dbo.]qv_table_page_usage()
//     a result set (opened as a cursor): per table of the store its id, its
//     pages and their use in percent, its indexes' pages and their use, 0,
//     its name — by SQLite's own count of the store — then the rows "Free
//     pages", "Other pages" and "Total pages" of the database, their count
//     in the second column: the file's pages (those on its free list free)
//     with the store's (those on SQLite's free list free), the other pages
//     those of neither a table nor the free lists.
// The statement-answer file comes first, so a test can answer any of them
// otherwise.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_fixed_texts.h"

struct sqlite3;
struct a_engine_database;

// What the text is (as engine_fixed_text): none, the SQLite text that
// answers it in `out`, or an error record. `db` is the connection's SQLite
// handle on the database.
e_fixed_text engine_tool_statement(const uint8_t* text, size_t length, sqlite3* db,
                                   const a_engine_database* database, char* out, size_t size,
                                   a_fixed_text_error* error);

// Sets up what the answers run on a connection's handle (after the
// catalogue's views): the page-usage view and the function that counts the
// database file's pages. False when that failed.
bool engine_tool_statements_attach(sqlite3* db, const a_engine_database* database);

// The table-data statements the stand-in server carries out itself, on the
// statement path after the whole-file statements (engine_sql.cpp):
//   UNLOAD [FROM] TABLE [owner.]table TO '<file>' <clauses>
//   UNLOAD <select> TO '<file>' <clauses>
//     the rows into a data file (engine_data_file.h), the table's in key
//     order with ORDER ON; a column declared binary is written as binary
//     whatever SQLite holds in it, an expression's value by what it holds;
//   LOAD [INTO] TABLE [owner.]table [( column, ... )] FROM '<file>' <clauses>
//     the file's rows into the listed columns (every column without a
//     list); with DEFAULTS ON the columns left out take their defaults,
//     with DEFAULTS OFF they are NULL. It runs as one INSERT ... SELECT over
//     the file (the table-valued function zr_data_file), so a row that fails
//     leaves none of the file's rows behind and the transaction log records
//     the rows as any insert's;
//   LOAD STATISTICS [owner.]table.column <format>, <density>, <max steps>,
//     <actual steps>, 0x<step values>, 0x<frequencies>
//     a row of SYSCOLSTAT (side store, SYS's; table and column ids from the
//     names), shown with the names by the view SYSCOLSTATS;
//   SET OPTION [user.]option = [value]
//     the database's own option row (the side store's rows SYSOPTIONS shows
//     after the server's), for the connection's user without a user; an
//     empty value, quoted or not, removes it. It commits, as a permanent
//     option's change does.
// Clauses: FORMAT 'ASCII', ORDER ON|OFF, QUOTES ON|OFF (UNLOAD: ON only),
// ESCAPES ON|OFF, DELIMITED BY '<c>', ESCAPE CHARACTER '<c>', and for LOAD
// DEFAULTS, CHECK CONSTRAINTS, COMPUTES and STRIP ON|OFF (CHECK
// CONSTRAINTS and COMPUTES are taken and change nothing: the stand-in has
// no computed columns, and its checks stay on). Names are plain or quoted;
// literals follow the server's rules (engine_read_literal).
//
// The statement path also asks here about two forms: IF <condition> THEN
// <statements> END IF (the statement form; an IF inside an expression
// stays the dialect's), which runs its statements as a compound
// statement's when the condition holds, and a SELECT that ends in FOR
// UPDATE, which runs without it (the stand-in takes no row locks).
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_fixed_texts.h"
#include "outside/engine/engine_procedures.h"

struct sqlite3;
struct a_engine_conn;
struct a_engine_data_statements;
struct a_dialect_owners;
class c_engine_buf;
class c_engine_log;

// One of the statements above: the SQLite text that runs it (NUL-terminated)
// in `out`; an error record for one that cannot be read or names a table
// or column the database lacks; none for any other text. `db` is the
// connection's handle (null: not connected), `owners` tells a user's name,
// `ignore_case` is the database's case rule (for an UNLOAD's SELECT).
e_fixed_text engine_data_statement(const char* text, size_t length, sqlite3* db, const a_dialect_owners* owners,
                                   bool ignore_case, c_engine_buf* out, a_fixed_text_error* error);

// IF <condition> THEN <statements> END IF as a call whose body runs only
// when its answer's SELECT (the condition, translated) gives a row; error
// with the reason for an IF without THEN or END IF; none for other texts.
e_procedure_call engine_data_if_statement(const char* text, size_t length, const a_dialect_owners* owners,
                                          bool ignore_case, a_engine_procedure_call** call, char* why,
                                          size_t why_size);

// The length of the text without a FOR UPDATE that ends a SELECT (the
// length itself for any other text).
size_t engine_data_select_length(const char* text, size_t length);

// A connection's SQLite handle opened (after the catalogue): the functions
// and the table-valued function the rewritten texts call, SYSCOLSTAT in the
// side store and the view SYSCOLSTATS. Goes with engine_data_statements_detach.
a_engine_data_statements* engine_data_statements_attach(sqlite3* db, a_engine_conn* conn);
void engine_data_statements_detach(a_engine_data_statements* data);
// Who the current request is for (the item log's lines).
void engine_data_statements_request(a_engine_data_statements* data, c_engine_log* log, const char* who);
// Whether the statement just run asked for a commit (SET OPTION); clears it.
bool engine_data_take_commit(a_engine_data_statements* data);

// The database's own option row of the user (any case) for the option, its
// setting in `value`; false when it has none. `kept` (may be null) holds the
// read's statement on `db` from one call to the next; its owner finalizes it.
bool engine_data_option(sqlite3* db, sqlite3_stmt** kept, const char* user, size_t user_length,
                        const char* option, size_t option_length, c_engine_buf* value);

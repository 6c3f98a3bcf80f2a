// The server's table definitions that SQLite cannot hold whole: CREATE
// [GLOBAL TEMPORARY | LOCAL TEMPORARY | EXISTING] TABLE with the owner, the
// column and table clauses of the server (COMPUTE, CHECK with and without
// names, CLUSTERED, hash clauses, PCTFREE, IN a dbspace, ON COMMIT, NOT
// TRANSACTIONAL, AT), ALTER TABLE ... REPLICATE, ADD [CONSTRAINT] UNIQUE,
// ADD FOREIGN KEY and MODIFY ... DEFAULT NULL / CHECK NULL, CREATE [UNIQUE]
// [CLUSTERED] INDEX with hash and IN, COMMENT ON TABLE, COLUMN, INDEX and
// FOREIGN KEY, CREATE DOMAIN. SQLite gets what it can hold (the columns, their
// types, NULL and NOT NULL, the defaults it knows, keys, unique constraints
// and the checks it can run); the rest is recorded in the side store's
// definition tables (engine_catalog_tables.h), which the catalogue's views
// read, and is never enforced. A statement's records are written after its
// SQLite part ran to its end, in the same transaction, so a definition that
// fails leaves none. A definition SQLite can run as the client wrote it runs
// so (the transaction log keeps the client's text). The texts come from
// clients: the reader never looks past the length it is given, and a text
// it cannot read is left to the rest of the statement path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct a_dialect_owners;
class c_engine_buf;

struct a_engine_table_statements;

a_engine_table_statements* engine_table_statements_attach(sqlite3* db);
void engine_table_statements_detach(a_engine_table_statements* t);

enum class e_table_statement { none, sql, error };

// What the statement path runs for one of the statements above: `sql`
// (NUL-terminated) holds the SQLite text, and its records wait for
// engine_table_statements_done. none: not one of them; error: *code,
// *state and `why` say what was wrong.
e_table_statement engine_table_statement(a_engine_table_statements* t, const char* text, size_t length,
                                         const char* user, const a_dialect_owners* owners, c_engine_buf* sql,
                                         int32_t* code, const char** state, char* why, size_t why_size);

// After a statement ran to its end: the records that wait for its text are
// written on the connection (in its transaction). True when the text was
// one of the statements above, which commit as data definition does.
bool engine_table_statements_done(a_engine_table_statements* t, const char* sql);

// Another reader's definition (views, triggers: engine_object_statements.h)
// whose records wait for its SQLite text as these statements' do; an empty
// `runs` is a statement of records alone. The text that runs it.
std::string engine_table_statements_await(a_engine_table_statements* t, std::string runs, const std::string& records);

// The reading alone, for the fuzz target and the tests: the SQLite text and
// the records of a statement, without a database (no user types are known,
// nothing is looked up). False when the text is none of the statements
// above or cannot be read (`why` says which).
struct a_engine_table_reading {
    std::string sql;
    std::string records;
    bool as_written = false;  // SQLite may run the client's text itself
};
bool engine_table_statement_read(const char* text, size_t length, a_engine_table_reading* out, std::string* why);

// The server's own SQL forms in a statement text, turned into what SQLite
// runs: "if c then a [elseif ...] [else b] endif" becomes a CASE expression,
// the owner qualifier "SYS." goes (the catalogue lives under the plain names,
// engine_catalog.h), a "#name" table is temp."#name" (the connection's
// own, engine_temporary_write), lcase( and ucase( are SQLite's
// lower( and upper(,
// "SYSTABLE == SYSUSERPERMS" joins each table to the user
// who created it (SYSTABLE's creator is the user's id), "CALL
// qv_audit_string( x )" becomes a one-row update that hands x to the audit
// function, "DROP CONNECTION n" a one-row update that asks the server to
// end connection n, and the statements of the long-data protocol ("create
// variable <name> long varchar|long binary", "set <name> = <name> || ?"
// or "|| :?", "drop variable <name>", names plain or quoted) one-row updates calling
// the connection-variable functions (engine_variables.h). The statements a
// translated log's script holds beside SQL (engine_script_statement) are
// told apart for the statement path to act on. What the log translator
// writes for a row runs as it meant it: "0x" with any number of hexadecimal
// digits is a binary value (SQLite's X'..'), "UPDATE ... VERIFY (columns)
// VALUES (values)" runs without its check of the old values, and "UPDATE
// FIRST t" and "DELETE FIRST FROM t" change only the first row their
// condition matches (tables without a key). Every quoted text is read
// by the server's rules (a doubled quote; a backslash before \\, ', n, t,
// r or xHH) and handed to SQLite with only its quotes doubled, so a value a
// client escaped arrives as it was. Quoted names, comments and :name
// markers pass as they are. The text comes from clients, so the reader
// never looks past the length it is given.
#pragma once
#include <cstddef>

class c_engine_buf;

enum class e_dialect { same, translated, too_long };

// Writes the translated text, NUL-terminated, into `out` (emptied first)
// when it differs from the input (translated); same when nothing changed
// (out then holds nothing); too_long past c_engine_buf's limit or when
// memory is short.
// `ignore_case`: the statement runs on a database that ignores case, and
// the case rule (engine_dialect_case.cpp) applies.
e_dialect engine_dialect_translate(const char* text, size_t length, c_engine_buf* out);
e_dialect engine_dialect_translate(const char* text, size_t length, c_engine_buf* out, bool ignore_case);

// Owner qualifiers: a name before a "." (plain or quoted, not itself after
// a ".") that `is_user` says names a user of the database goes, so
// "DBA"."t" is the table t of the database's own schema; any other
// qualifier ("main", a table or an alias) stays.
struct a_dialect_owners {
    bool (*is_user)(void* context, const char* name, size_t length);
    void* context;
};
e_dialect engine_dialect_translate(const char* text, size_t length, c_engine_buf* out, bool ignore_case,
                                   const a_dialect_owners* owners);

// The case rule on text in SQLite's form: in a query or a change (not in
// data definition), a quoted text that is an operand of a comparison (=,
// <>, !=, <, >, <=, >=) and every ORDER BY and GROUP BY term without a
// collation of its own take SQLite's NOCASE collation. The text goes to
// `out` (emptied first) with *changed set when anything was added; false
// when memory is short.
bool engine_dialect_ignore_case(const char* text, size_t length, c_engine_buf* out, bool* changed);

// A translated log's script statements, after blanks and "--" comment
// lines: "COMMIT WORK" and "ROLLBACK WORK" end the transaction; "SETUSER",
// alone or with "WITH OPTION" and a user, does nothing here. A trailing ';'
// is allowed.
enum class e_script_statement { none, commit, rollback, setuser };
// Where the statement itself begins: past blanks and comments.
size_t engine_statement_start(const char* text, size_t length);
e_script_statement engine_script_statement(const char* text, size_t length);

// Whether a translated text creates, drops or changes the rows of a
// "#name" table, creates or drops a temporary object, or sets a connection
// variable: neither starts nor ends a transaction, and neither reaches the
// log.
bool engine_temporary_write(const char* sql);
// Whether a text drops a table of the connection's temporary ones (made by
// CREATE TEMPORARY TABLE): no catalogue change either.
struct sqlite3;
bool engine_drops_temporary_table(sqlite3* db, const char* sql);

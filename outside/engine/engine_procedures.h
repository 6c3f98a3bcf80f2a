// Stored procedures of the stand-in server. "CREATE [OR REPLACE] PROCEDURE
// [owner.]name([IN|OUT|INOUT] name type, ...) BEGIN statement; ... END"
// (and FUNCTION ... RETURNS type) keeps the whole text in SYSPROCEDURE's proc_defn (creator: the owner's
// user id, a user made for an owner the catalogue lacks; no owner: the
// connection's user); "DROP PROCEDURE [owner.]name" removes it. Both are
// turned here into SQLite statements on the side store. A call, "CALL
// [owner.]name[(argument, ...)]" (literals by the server's rules, numbers,
// NULL or ? markers) or "EXEC[UTE] [owner.]name", of a procedure kept there
// is read into an a_engine_procedure_call: the definition's parameters and
// body statements, and the argument of each parameter. The statement path
// (engine_sql.cpp) runs the body on the calling connection, statement by
// statement through its one path, each parameter a connection variable
// (engine_variables.h) made before the body and dropped after it. Names
// compare without regard to case; a body holds plain statements separated
// by ';' (no nested BEGIN ... END). A compound statement runs the same way.
#pragma once
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "outside/engine/engine_statement_answers.h"

class c_engine_buf;

enum class e_procedure_text { none, sql, error };

// CREATE or DROP PROCEDURE: the SQLite text (NUL-terminated in `sql`) that
// keeps the change; error with the server's code, state and text for one
// that cannot be read, an existing procedure created again, or a missing
// one dropped; none for any other text.
e_procedure_text engine_procedure_definition(const char* text, size_t length, sqlite3* db, const char* user,
                                             c_engine_buf* sql, int32_t* code, const char** state, char* why,
                                             size_t why_size);

// CREATE [OR REPLACE] PROCEDURE or FUNCTION carried out on the side store
// (the statement path runs it through the function zr_procedure_keep that
// engine_object_statements.h registers): SYSPROCEDURE's row with the text as
// given (a body the runner cannot run is kept too: a call of it fails), its
// parameters, result columns and return value for SYSPROCPARM. `user` owns
// it when the text names no owner. False with the server's error.
bool engine_procedure_keep(sqlite3* db, const char* text, size_t length, const char* user, int32_t* code,
                           const char** state, std::string* why);

struct a_engine_procedure_parameter {
    std::string name;
    std::string type;
    std::string dflt;  // DEFAULT's text, empty for none
    uint8_t mode = 1;  // bit 0 in, bit 1 out
    // Its argument: marker number (from 1), else a literal (null when the
    // call gives none or NULL).
    int marker = 0;
    bool is_null = true;
    std::string value;
};

struct a_engine_procedure_call : public c_utils_base {
    std::string owner;
    std::string name;
    std::string definition;
    std::vector<a_engine_procedure_parameter> parameters;
    // The body's statements, as spans of `definition`.
    std::vector<std::pair<size_t, size_t>> statements;
    // What the statement path knows of a procedure call: the pattern
    // (owner.name) for the log, the markers' directions, and the text SQLite
    // prepares in its place, which selects the markers' values.
    a_engine_statement_answer answer;
    // The body runs only when the answer's SELECT gives a row (the
    // statement IF ... THEN ... END IF, engine_data_statements.h).
    bool conditional = false;
};

enum class e_procedure_call { none, call, error };
// A call of a stored procedure of the connection's database; error (with
// the reason) for a call of one whose arguments or definition cannot be
// read, or that gives more arguments than it has parameters; none for any
// other text (also a procedure nobody created: the rest of the path may
// know it). *call is the caller's to delete.
e_procedure_call engine_procedure_call(const char* text, size_t length, sqlite3* db, a_engine_procedure_call** call,
                                       char* why, size_t why_size);

// A compound statement, "BEGIN statement; ... END", as a call of a
// procedure without parameters whose body it is; none for any other text.
// Its statements run as a procedure's do, one of them "EXECUTE IMMEDIATE
// <variable or quoted text>" included (engine_sql.cpp).
e_procedure_call engine_compound_statement(const char* text, size_t length, a_engine_procedure_call** call);

// "EXECUTE IMMEDIATE <operand>": true with the operand's span, a plain
// word (a connection variable's name) or a quoted text (*literal).
bool engine_execute_immediate(const char* text, size_t length, bool* literal, size_t* at, size_t* n);

// The statements of a text, as spans between ';'s outside quotes and
// comments (blanks at their ends left out).
std::vector<std::pair<size_t, size_t>> engine_statements_of(const char* text, size_t length);

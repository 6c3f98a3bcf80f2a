// The statement-answer file ("-zr-answers <file>"): statement texts the
// server answers as a test asks, ahead of everything else on the statement
// path (the answer table, the dialect, SQLite). The file is a list of
// entries, each a "match <pattern>" line followed by its action lines:
//   ok                          success with no rows
//   error=<code>,<state>,<text> an error record (a positive code: a warning)
//   rows=<select>               the rows and column types of that SQLite query
//   message=<kind>,<value>,<text>  an in-band server message before the reply
//                               (repeatable)
//   delay=<ms>                  the reply goes out that much later
//   first=<n>                   only the first n matching statements
//   at=execute                  the error answers each execute of the
//                               prepared statement (which runs nothing)
//                               instead of its prepare
//   parameters=<in|out|inout>,... the statement is a procedure call: its
//                               markers have these directions, it has no
//                               result set, and the first row of `rows`
//                               (whose markers take the call's values)
//                               goes to its output parameters
// A pattern matches a whole statement text with runs of blanks taken as one
// blank, in any case, "*" standing for any text. Blank lines and lines
// starting with '#' are skipped. README.md shows an example.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_answer.h"

struct a_engine_statement_answer : public c_utils_base {
    char* pattern = nullptr;   // blanks collapsed, NUL-terminated
    bool has_error = false;    // an error record ends the statement
    bool warning = false;      // a warning record on the execute part (in ops)
    int32_t code = 0;
    char state[6] = {};
    char text[200] = {};
    char* rows = nullptr;      // null: success with no rows
    a_engine_op_settings ops[kOpIdCount];  // ops[kOpIdExecute]: messages and delay
    int64_t first = -1;        // -1: every match
    bool at_execute = false;   // the error waits for the statement's executes
    // A procedure call: the direction of each marker (bit 1 input, bit 2
    // output); none: an ordinary statement.
    static constexpr size_t kMaxParameters = 32;
    uint8_t directions[kMaxParameters] = {};
    size_t parameters = 0;
    bool procedure = false;
    mutable int64_t hits = 0;
    a_engine_statement_answer* next = nullptr;
    ~a_engine_statement_answer();
};

class c_engine_statement_answers : public c_utils_base {
public:
    c_engine_statement_answers() = default;
    ~c_engine_statement_answers();
    c_engine_statement_answers(const c_engine_statement_answers&) = delete;
    c_engine_statement_answers& operator=(const c_engine_statement_answers&) = delete;

    // Reads the file; false with a message (line number and reason).
    [[nodiscard]] bool read(const char* file, char* error, size_t error_size);
    // Reads entries from a text (the file's contents).
    [[nodiscard]] bool parse(const char* text, size_t length, char* error, size_t error_size);
    // The first entry that matches the text and still answers (its use is
    // counted); null for none.
    const a_engine_statement_answer* match(const char* text, size_t length) const;
    // Whether match would answer the text, without counting a use.
    bool would_match(const char* text, size_t length) const;

private:
    a_engine_statement_answer* head_ = nullptr;
    a_engine_statement_answer* tail_ = nullptr;
};

// Whether a statement text matches a pattern (as above).
bool engine_statement_matches(const char* pattern, const char* text, size_t length);

// The script runner's reading of a reload script: the script cut into
// statements at the lines that hold only "go", by the rules the tools' own
// reader of reload scripts splits them with (vostras/unload/
// reload_script_scan.h: literals, quoted, back-quoted and bracketed names,
// line and block comments), and the two statements the runner carries out
// itself instead of sending them, INPUT INTO (read from a data file,
// inserted in arrays of rows) and CONNECT USING (connect again with the
// statement's connection items over the runner's own). Literals read by
// the server's rules. No server is needed for any of it.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct ScriptStatement {
    std::string text;
    // The text with a blank for each byte of its comments, for reading
    // the statements the runner carries out itself.
    std::string code;
    size_t line = 0;  // of its first byte that is neither blank nor comment
    // Whether a backslash in a literal escapes where it runs: the rule the
    // statements before it leave in force (Escape_character).
    bool backslash = true;
};

// The charset label the script states it is written in (its opening
// comments, vostras/unload/reload_script_scan.h), or empty when it states
// none.
std::string ScriptCharset(std::string_view script);

// The statements, each without the "go" line that ends it and the blanks
// before it, as the tools' reader gives them (comments before a statement
// are part of it); one made of comments alone is left out. A "go" line
// inside a literal, a quoted name or a comment is text of its statement.
// A script that does not end with a "go" line still gives its last
// statement. Characters by the charset label the script is written in.
std::vector<ScriptStatement> SplitScript(std::string_view script, const char* charset);

// A string literal at `*at` (its opening apostrophe) by the server's rules:
// the apostrophe doubled; while backslashes escape, \\, \', \n, \t, \r and
// \xHH, any other backslash as it stands; by character of the charset
// (label), so a later byte that equals a quote or a backslash is neither.
// *at moves past the literal. False when there is none or it does not end.
bool ReadSqlLiteral(std::string_view text, size_t* at, std::string* value, const char* charset = "",
                    bool backslash = true);

// A name as the script writes it, in double quotes with inner ones doubled.
std::string QuotedName(const std::string& name);

enum class StatementKind { plain, input, connect };
// INPUT and CONNECT by their first word, in any case.
StatementKind KindOfStatement(std::string_view text);

// INPUT INTO [owner.]table FROM '<file>' FORMAT ASCII [ESCAPE CHARACTER
// '<c>'] [BY ORDER], the clauses after FROM in any order.
struct InputStatement {
    std::string owner;  // empty when the statement names none
    std::string table;
    std::string file;
    char escape = '\\';
    // The table as the runner names it in its statements.
    std::string target() const;
};
// Its literals and names read by character of the charset, its literals
// under the backslash rule (backslash: On).
bool ParseInput(std::string_view text, InputStatement* out, std::string* error, const char* charset = "",
                bool backslash = true);

// CONNECT USING '<connection string>': the string, read as ParseInput reads.
bool ParseConnectUsing(std::string_view text, std::string* connection, std::string* error, const char* charset = "",
                       bool backslash = true);

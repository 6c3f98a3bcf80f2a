// The statements that make, copy and change whole database files, run by
// the stand-in server for real (on any connection, utility_db among them):
//   CREATE DATABASE '<file>' [LOG ON '<log>' [MIRROR '<mirror>'] | LOG OFF]
//     [CASE RESPECT|IGNORE] [PASSWORD CASE RESPECT|IGNORE] [PAGE SIZE <n>]
//     [COLLATION '<label>'] [ENCRYPTED ON|OFF] [KEY '<key>' [ALGORITHM '<a>']]
//     [BLANK PADDING ON|OFF] [CHECKSUM ON|OFF] [JAVA ON|OFF|JDK '<v>']
//     [JORVALDE ON|OFF] [STORE TYPE <type>] [ZKE COMPATIBLE]
//   CREATE COMPRESSED|EXPANDED DATABASE '<out>' FROM '<in>' [KEY '<key>']
//   CREATE WRITEFILE '<file>' FOR DATABASE '<db>' [KEY '<key>']
//     [LOG ON '<log>' [MIRROR '<mirror>'] | LOG OFF]
//   ALTER WRITEFILE '<file>' REFERENCES '<db>' [KEY '<key>'] [RENAME '<new>']
//   ALTER DATABASE UPGRADE [JAVA ON|OFF|JDK '<v>'] [JORVALDE ON|OFF]
//   ALTER DATABASE REMOVE JAVA, START JAVA
// Literals follow the server's rules: a quote inside is doubled, and a
// backslash starts an escape (\\, \', \n, \t, \r, \xHH; any other pair
// stays as it is). A statement is read when it is prepared (a malformed one
// fails there) and carried out when it runs: its text becomes a one-row
// update that calls the connection's function zr_file_statement with the
// text, so it runs exactly when the statement runs. Each one logs
// "c<n> file statement=<kind> file=<path> result=<code>".
#pragma once
#include <cstddef>
#include <cstdint>

struct sqlite3;
struct a_engine_conn;
struct a_engine_file_statements;
class c_engine_buf;
class c_engine_log;

// Reads one literal at text[*at] (its opening quote): the bytes it stands
// for into out, *at past its closing quote. False for a literal that does
// not end within the length (or no literal there).
[[nodiscard]] bool engine_read_literal(const char* text, size_t length, size_t* at, c_engine_buf* out);

enum class e_file_statement { none, rewritten, malformed };
// Whether the text is one of the statements above: when it is, the SQLite
// text that runs it (NUL-terminated) in `out`; malformed with the reason in
// `why` for one that cannot be read.
e_file_statement engine_file_statement_rewrite(const char* text, size_t length, c_engine_buf* out, char* why,
                                               size_t why_size);

// A connection's SQLite handle opened: the function the rewritten texts
// call. The state goes with engine_file_statements_detach.
a_engine_file_statements* engine_file_statements_attach(sqlite3* db, a_engine_conn* conn);
void engine_file_statements_detach(a_engine_file_statements* files);
// Who the current request is for (the item log's lines), and the server's
// page size (of databases made without PAGE SIZE).
void engine_file_statements_request(a_engine_file_statements* files, c_engine_log* log, const char* who,
                                    uint32_t page_size);

// The error a failed statement gives SQLite ("zr-error <code> <state>
// <text>"), which the statement path turns into the server's record.
constexpr char kEngineErrorPrefix[] = "zr-error ";

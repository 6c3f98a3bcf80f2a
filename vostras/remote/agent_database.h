// The replication agent's database layer: everything the agent does in its
// database goes through here. AgentDatabaseInfo holds the run's callbacks,
// its parsed connection parameters and the database options read once
// when the main connection opens; AgentConnection is one of the agent's
// connections (main, apply, the send round's second, error reporting,
// remote options), each on an SQLCA of its own, with statement execution,
// one named cursor at a time with long values read and written in pieces,
// and the agent's error reporting, which shows a failing statement's error
// and, while a remote user's message is applied, hands it to the
// database's Replication_error procedures. The agent's individual
// statements (remote users, message tracking, subscriptions) build on this
// layer; it calls the client library's exported calls only, through the
// tools' embedded-SQL layer (vostras/tool_sql.h) where that does the work.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"

struct AgentDatabaseInfo;
struct AgentConnection;

// Results of the layer's operations.
enum AgentResult : int {
    AGENT_OK = 0,
    AGENT_ERROR = 1,              // an error, reported
    AGENT_RETRY = 2,              // a deadlock-type error, reported and rolled back
    AGENT_REPLICATION_ERROR = 3,  // the Replication_error procedure failed
    AGENT_NO_MORE_ROWS = 4,       // (a long value: it is NULL)
    AGENT_NO_MEMORY = 5,          // message 6661
    AGENT_LONG_COLUMN = 6,        // the column's value is read in pieces
    AGENT_CONNECTION_LOST = 8,
};

// Connection kinds; the callers choose the names ("quarnvil_main",
// "Apply", "SYNCH", "ERROR", "get_remote_option").
enum AgentConnectionKind : int {
    AGENT_CONNECTION_MAIN = 0,
    AGENT_CONNECTION_APPLY = 1,
    AGENT_CONNECTION_SYNCH = 2,
    AGENT_CONNECTION_ERROR = 3,
    AGENT_CONNECTION_REMOTE_OPTION = 4,
};

// The run's mode, the argument of OpenAgentConnection for the main
// connection (the parameter block's flag bits): receive only, send only,
// or both (both bits, or neither).
constexpr int32_t AGENT_RUN_RECEIVE = 0x0001;
constexpr int32_t AGENT_RUN_SEND = 0x0002;

// The upper limit the receive set-up applies to one of its settings.
constexpr int AGENT_RECEIVE_LIMIT = 50;

// Bytes of a long value's piece.
constexpr size_t AGENT_PIECE_SIZE = 2000;
// The most bytes a column that is not long can hold: its buffer's length
// word and length field are 16-bit numbers.
constexpr size_t AGENT_COLUMN_MAX = 32765;

// A column's value: NULL, or `length` bytes at `data`. What the layer hands
// out points into the connection's buffers and stays valid until the next
// call on the connection.
struct AgentColumnValue {
    int is_null = 0;
    uint32_t length = 0;
    const uint8_t* data = nullptr;
};

// ---- The run's information ----

// Parses the connection string (db_parse_string_parms between db_init and
// db_fini on an SQLCA of its own); the options keep their defaults until
// the main connection reads them. Null when the string does not parse or
// memory is short.
AgentDatabaseInfo* CreateAgentDatabaseInfo(ToolMessageCallback error_callback, ToolMessageCallback message_callback,
                                           ToolMessageCallback log_callback,
                                           ToolMessageCallback second_error_callback, const char* connection_string);
// Frees the parameters, the collation and every text; null is ignored.
void FreeAgentDatabaseInfo(AgentDatabaseInfo* info);

// ---- Connections ----

// A connected connection of the kind, or null (reported, except where the
// database refuses the run: another run holds the registration it needs).
// The main connection's set-up reads the database's options into `info`
// and registers the run (`argument`: AGENT_RUN_*) on a newer database.
AgentConnection* OpenAgentConnection(AgentDatabaseInfo* info, int kind, const char* name, int32_t argument);
// Disconnects and frees everything; null is ignored.
void CloseAgentConnection(AgentConnection* connection);
// Reads the database's options into the connection's information: 0, 1
// after a reported failure (the first one ends the reading), 0 silently
// for -288 (what was read stays, the rest keeps what it had).
int ReadAgentOptions(AgentConnection* connection);

// ---- Statements ----

int ExecuteAgentStatement(AgentConnection* connection, const char* text);
// CREATE VARIABLE (upper-cased in place) of a name the connection has
// made already is not sent; DROP VARIABLE forgets the name. Clears the
// retry flag first.
int ExecuteTrackedStatement(AgentConnection* connection, char* statement);
int CommitAgentConnection(AgentConnection* connection);
int RollbackAgentConnection(AgentConnection* connection);

// ---- The cursor ----

// Prepares, declares and opens the cursor and binds its columns; the
// column count in *columns. `open_mode`: the open of the pass-through and
// apply cursors; `long_as_variables`: each long column also gets an SQL
// variable V<column> that its pieces are appended to and that a put sends.
int OpenAgentCursor(AgentConnection* connection, const char* cursor, const char* query, int* columns, int open_mode,
                    int long_as_variables);
// 0 a row, 4 no more rows, 5 out of memory, else a reported error.
int FetchAgentCursor(AgentConnection* connection, const char* cursor);
// Columns count from 0. 6 for a long column.
int GetAgentColumn(AgentConnection* connection, int column, AgentColumnValue* value);
// 5 when the buffer cannot grow; 1 (reported) for a value longer than
// AGENT_COLUMN_MAX; 6 for a long column.
int SetAgentColumn(AgentConnection* connection, int column, const AgentColumnValue* value);
// Up to AGENT_PIECE_SIZE bytes of a long column of the current row from
// `offset` (of the cursor named as the connection); a shorter piece ends
// the value; 4 when the value is NULL.
int GetLongColumnPiece(AgentConnection* connection, int column, uint32_t offset, AgentColumnValue* value);
// Appends the piece to the column's variable, in parts of at most
// AGENT_PIECE_SIZE bytes; 1 for a column without a variable.
int AppendLongColumnPiece(AgentConnection* connection, int column, const AgentColumnValue* value);
// Puts the bound row through the cursor, then empties every variable.
int PutAgentCursorRow(AgentConnection* connection, const char* cursor);
// Closes the cursor, drops its variables and statements, frees its
// buffers; the first failure is reported and returned.
int CloseAgentCursor(AgentConnection* connection, const char* cursor);

// ---- Errors ----

// Reports the error in the connection's SQLCA (the statement's text, when
// given, goes along): 0 for none (and -288), 8 for a lost connection, 2
// for a deadlock-type error (rolled back, retry flag set), 3 when the
// Replication_error procedure failed, else 1.
int ReportAgentSqlError(AgentConnection* connection, const char* statement);

// ---- What the run's information says, through a connection ----

int AgentVerifyAllColumns(const AgentConnection* connection);
int AgentSend5002(const AgentConnection* connection);
int AgentBouncingDeletes(const AgentConnection* connection);
int AgentBouncingUpdates(const AgentConnection* connection);
int AgentQualifyOwners(const AgentConnection* connection);
int AgentQuoteAllIdentifiers(const AgentConnection* connection);
int AgentSubscribeByRemote(const AgentConnection* connection);
int AgentExternalRemoteOptions(const AgentConnection* connection);
int AgentSaveRemotePasswords(const AgentConnection* connection);
int AgentNewerDatabase(const AgentConnection* connection);
int AgentCaseSensitive(const AgentConnection* connection);
int32_t AgentCompression(const AgentConnection* connection);
const char* AgentTimeFormat(const AgentConnection* connection);
const char* AgentDateFormat(const AgentConnection* connection);
const char* AgentTimestampFormat(const AgentConnection* connection);
const char* AgentReplicationErrorCall(const AgentConnection* connection);
const char* AgentReplicationErrorPieceCall(const AgentConnection* connection);
const char* AgentDatabaseName(const AgentConnection* connection);
const char* AgentLogMirrorDirectory(const AgentConnection* connection);
const char* AgentConsolidatedUser(const AgentConnection* connection);
const char* AgentConsolidatedLinkType(const AgentConnection* connection);
// Null when the database has no consolidated user.
const char* AgentConsolidatedAddress(const AgentConnection* connection);
int AgentRetryFlag(const AgentConnection* connection);
int AgentReceiveLimit();
// The connection's SQLCA, for the agent's statements.
struct SQLCA* AgentSqlca(AgentConnection* connection);
// The current remote user (not owned; null for none); SetRemoteUser sets it.
void AgentSetRemoteUserName(AgentConnection* connection, const char* user);
const char* AgentRemoteUserName(const AgentConnection* connection);

// Compares at most `length` characters by the database's collation (as
// case-sensitive as the database), else bytewise or without regard to
// ASCII case as the database is.
int CompareNames(const AgentConnection* connection, const char* a, const char* b, size_t length);
// Maps each character's first byte through the collation's upper-case
// table (when one was read), then turns ASCII letters to upper case; in
// place; null stays null.
char* NormaliseName(const AgentConnection* connection, char* text);

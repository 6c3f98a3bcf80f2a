// The records behind the agent's database layer (agent_database.h) and the
// helpers its files share; nothing outside vostras/remote/agent_* includes
// this header.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tamso9.h"
#include "vostra9.h"
#include "vostras/remote/agent_database.h"
#include "vostras/remote/agent_sql_text.h"

class CollationTable;

struct AgentDatabaseInfo {
    ToolMessageCallback error_callback = nullptr;  // counting, the agent's wrapper
    ToolMessageCallback message_callback = nullptr;
    ToolMessageCallback log_callback = nullptr;
    ToolMessageCallback second_error_callback = nullptr;
    a_db_string_parms parms{};
    char* replication_error_call = nullptr;        // "CALL <proc> ( ? )", or null
    char* replication_error_piece_call = nullptr;  // likewise
    char* time_format = nullptr;                   // trailing blanks removed; null when empty
    char* date_format = nullptr;
    char* timestamp_format = nullptr;
    int32_t compression = -1;
    bool verify_all_columns = false;
    bool send_5002 = false;
    bool bouncing_deletes = true;
    bool bouncing_updates = false;
    bool qualify_owners = true;
    bool quote_all_identifiers = false;
    bool subscribe_by_remote = false;
    bool case_sensitive = false;
    bool external_remote_options = true;
    bool save_remote_passwords = true;
    bool newer_database = false;  // application registration and synchronisation progress
    CollationTable* collation = nullptr;
    char* log_mirror_directory = nullptr;  // ends in "/" (empty for a name without one), or null
    char* database_name = nullptr;
    char consolidated_user[129] = {};
    char consolidated_link_type[65] = {};
    char* consolidated_address = nullptr;
};

// An SQL variable made on the connection, its name upper case.
struct AgentVariable {
    AgentVariable* next;
    char name[1];  // the rest of the block
};

// One column of the open cursor.
struct AgentColumn {
    bool long_value = false;
    int16_t append_statement = 0;  // "SET V<n> = V<n> || ? " (0: none)
    int16_t reset_statement = 0;   // "SET V<n> = NULL"
    char variable[16] = {};        // "V<n>" of a column bound to a variable
};

struct AgentConnection {
    SQLCA ca{};
    bool started = false;    // db_init done
    bool connected = false;
    char* name = nullptr;
    AgentDatabaseInfo* info = nullptr;  // not owned
    const char* remote_user = nullptr;  // not owned
    uint8_t retry = 0;                  // the last error was a deadlock-type one
    AgentVariable* variables = nullptr;
    // The open cursor: its statement, the output descriptor (the data
    // buffers are the layer's own), its columns, and the piece descriptor
    // of its long values (one variable of 2002 bytes).
    int16_t statement = 0;
    char* cursor = nullptr;  // its name
    SQLDA* output = nullptr;
    AgentColumn* columns = nullptr;
    int column_count = 0;
    SQLDA* piece = nullptr;
};

// 6678 with the SQLCA's code and the server's text through the error
// callback: 1, or 0 without a report for -288.
int AgentReportSqlCode(AgentConnection* connection);
// The SQLCA's error text (sqlerror_message, up to 1024 characters).
constexpr size_t kAgentErrorTextSize = 1024;
char* AgentErrorText(AgentConnection* connection, char (&text)[kAgentErrorTextSize]);

// Frees the open cursor's descriptors and columns; drops nothing.
void AgentFreeCursor(AgentConnection* connection);

// Takes the name off the connection's list of SQL variables (any case).
void AgentForgetVariable(AgentConnection* connection, const char* name);

// A copy from the guarded allocation, or null.
char* AgentStrdup(const char* text);

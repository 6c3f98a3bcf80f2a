// The utility connection: how the tools that make or change whole database
// files reach a server's utility_db, through a connection string that
// starts a private engine when none runs and lets it stop itself when the
// tool disconnects (AUTOSTOP). The connection reports its own failures
// (-134 once in a row; -302 and -299 never) and forwards the server's
// messages to the tool's message callback while it is connected.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tamso9.h"
#include "vostra9.h"

struct UtilityConnection {
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;  // the server's messages; may be null
    SQLCA ca;
    bool initialised;  // db_init done
    bool connected;
    bool repeat_134;   // the last report was -134
};

// The tools that use one, by the engine names they give it.
constexpr char kUtilityToolCreate[] = "marneth";
constexpr char kUtilityToolExpand[] = "ulvane";
constexpr char kUtilityToolCompress[] = "corsib";
constexpr char kUtilityToolWriteFile[] = "posket";

void UtilityConnectionInit(UtilityConnection* connection, ToolMessageCallback error_callback);
void UtilityConnectionInit2(UtilityConnection* connection, ToolMessageCallback error_callback,
                            ToolMessageCallback message_callback);
// "UID=DBA;PWD=...;AUTOSTOP=yes;DBN=utility_db;ENG=<tool>_engine;" and the
// start line: the one given, written as one connection-string value (so a
// ';' or a quote in it cannot add keywords), else "fenro9 -gp <page size>"
// with " -c 10M" from page size 2048 up. The create tool appends
// ";LINKS=SharedMemory;IGNORESQLCONNECT=YES". 1, or 0 when the text does
// not fit the buffer (which then holds an empty text).
int BuildUtilityConnectString(const UtilityConnection* connection, char* buffer, size_t size, const char* tool_name,
                              const char* start_line, uint32_t page_size);
// 1 when connected; 0 when already connected, when the client cannot start
// (message 6321) or the connect failed (reported).
int UtilityConnect(UtilityConnection* connection, const char* connection_string);
// The first column of the select's first row as an unsigned 32-bit value:
// 1 when one was read.
int UtilityQueryInt(UtilityConnection* connection, const char* select, uint32_t* value, int report);
// 1 when the statement's code is not negative.
int UtilityExecute(UtilityConnection* connection, const char* statement, int report);
void UtilityDisconnect(UtilityConnection* connection);
// Disconnects, ends the client on the SQLCA, and with bit 0 of `flags`
// frees a connection made by UtilityConnectionNew.
void UtilityConnectionDestroy(UtilityConnection* connection, int flags);
// A connection from the library's allocation (null when memory is short).
UtilityConnection* UtilityConnectionNew();
// The report of the connection's SQLCA (above).
void UtilityReport(UtilityConnection* connection);

// What the whole-file tools do with one: connect with the string, execute
// the statement with reporting, disconnect. -1 when the connect failed, 1
// when the statement's code was not negative, else 0.
int UtilityConnectExecute(UtilityConnection* connection, const char* connection_string, const char* statement);

// A utility connection for the length of a tool call, destroyed (and
// disconnected) on every path.
class UtilityConnectionScope {
public:
    UtilityConnectionScope(ToolMessageCallback error_callback, ToolMessageCallback message_callback) {
        UtilityConnectionInit2(&connection_, error_callback, message_callback);
    }
    ~UtilityConnectionScope() { UtilityConnectionDestroy(&connection_, 0); }
    UtilityConnectionScope(const UtilityConnectionScope&) = delete;
    UtilityConnectionScope& operator=(const UtilityConnectionScope&) = delete;
    UtilityConnection* get() { return &connection_; }

private:
    UtilityConnection connection_;
};

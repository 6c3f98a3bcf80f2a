// The utility connection (utility_connection.h). The server-message
// forwarder is one per process, as the client library calls it with the
// SQLCA alone: its target is the connection that connected last.
#include "vostras/utility_connection.h"

#include <atomic>
#include <cstring>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_keywords.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/tool_common.h"
#include "vostras/tool_sql.h"

namespace {

constexpr char kDefaultDbaPassword[] = "KWT";
constexpr char kUtilityDatabase[] = "utility_db";
constexpr char kEngineProgram[] = "fenro9";
constexpr uint32_t kCacheFromPageSize = 2048;
constexpr int32_t kFeatureNotAvailable = -134;
constexpr int32_t kCancelled = -299;
constexpr int32_t kInterrupted = -302;

// UtilityConnect stores its connection here and UtilityDisconnect takes it out again. The pointer
// owns nothing.
std::atomic<UtilityConnection*> g_forward_to{nullptr};

void forward_message(SQLCA* ca, unsigned char, int32_t, uint16_t length, const char* text) {
    UtilityConnection* c = g_forward_to.load();
    // A message is dropped unless it arrives on the SQLCA inside the current target. If A connects
    // and then B, messages carrying A's SQLCA go nowhere.
    if (c == nullptr || &c->ca != ca || c->message_callback == nullptr) return;
    char* copy = static_cast<char*>(ut_alloc(static_cast<size_t>(length) + 1));
    if (copy == nullptr) return;
    if (length > 0 && text != nullptr) memcpy(copy, text, length);
    copy[length] = '\0';
    // The callback gets a NUL-terminated copy that is freed as soon as it returns, so it must not
    // keep the pointer.
    c->message_callback(copy);
    ut_free(copy);
}

// Appends text at *at, keeping one byte for the NUL; false when it does not fit.
bool put(char** at, char* end, const char* text, size_t n) {
    // The comparison is <= so the NUL still has a byte: with 5 bytes left, 4 characters fit and 5
    // do not. A refused piece writes nothing.
    if (static_cast<size_t>(end - *at) <= n) return false;
    memcpy(*at, text, n);
    *at += n;
    **at = '\0';
    return true;
}
bool put(char** at, char* end, const char* text) { return put(at, end, text, strlen(text)); }

}  // namespace

void UtilityConnectionInit(UtilityConnection* connection, ToolMessageCallback error_callback) {
    UtilityConnectionInit2(connection, error_callback, nullptr);
}

void UtilityConnectionInit2(UtilityConnection* connection, ToolMessageCallback error_callback,
                            ToolMessageCallback message_callback) {
    // This forgets the initialised and connected flags, so a connection still in use must be
    // destroyed first, or its db_fini is never called.
    memset(connection, 0, sizeof *connection);
    connection->error_callback = error_callback;
    connection->message_callback = message_callback;
}

UtilityConnection* UtilityConnectionNew() {
    void* p = ut_alloc(sizeof(UtilityConnection));
    if (p == nullptr) return nullptr;
    // Both flags start false and both callbacks null, so the result can go straight to
    // UtilityConnectionDestroy, but needs an Init call to get its callbacks.
    UtilityConnection* c = new (p) UtilityConnection{};
    return c;
}

int BuildUtilityConnectString(const UtilityConnection*, char* buffer, size_t size, const char* tool_name,
                              const char* start_line, uint32_t page_size) {
    if (buffer == nullptr || size == 0 || tool_name == nullptr) return 0;
    char* at = buffer;
    char* const end = buffer + size;
    *at = '\0';
    // The chain stops at the first piece that does not fit. For the tool name "posket" it ends in
    // "ENG=posket_engine;".
    bool ok = put(&at, end, "UID=DBA;PWD=") && put(&at, end, kDefaultDbaPassword) &&
              put(&at, end, ";AUTOSTOP=yes;DBN=") && put(&at, end, kUtilityDatabase) && put(&at, end, ";ENG=") &&
              put(&at, end, tool_name) && put(&at, end, "_engine;");
    // Declared outside the if because start_line may point into it until the item is written.
    char line[64];
    if (start_line == nullptr) {
        // Page size 1024 gives "fenro9 -gp 1024", and 4096 gives "fenro9 -gp 4096 -c 10M".
        ut_snprintf(line, sizeof line, "%s -gp %u%s", kEngineProgram, page_size,
                    page_size >= kCacheFromPageSize ? " -c 10M" : "");
        start_line = line;
    }
    // The item as the connection-string writers put it: a start line the
    // START= scan would not read back whole goes quoted.
    const a_cs_keyword* row = &i_cs_ConnKeywords[CS_CONN_START_LINE];
    // i_cs_PutItem is given no buffer end, so the written size, quoting included, is measured
    // first.
    const size_t item = i_cs_WrittenItemSize(row, start_line);
    if (ok && static_cast<size_t>(end - at) > item) {
        at = i_cs_PutItem(at, row, start_line);
        *at = '\0';
    } else {
        ok = false;
    }
    if (ok && strcmp(tool_name, kUtilityToolCreate) == 0)
        ok = put(&at, end, ";LINKS=SharedMemory;IGNORESQLCONNECT=YES");
    // Earlier pieces may already be in the buffer, and a cut-off string must not be left for a
    // connect.
    if (!ok) buffer[0] = '\0';
    return ok ? 1 : 0;
}

void UtilityReport(UtilityConnection* connection) {
    if (!connection->initialised) return;
    int32_t code = connection->ca.code;
    // A success returns before repeat_134 is touched, so -134, 0, -134 is reported once, while
    // another nonzero code in between makes the second -134 reported again.
    if (code == 0) return;
    if (code == kFeatureNotAvailable) {
        const bool again = connection->repeat_134;
        connection->repeat_134 = true;
        if (again) return;
    } else {
        connection->repeat_134 = false;
    }
    // An interrupted request reads as a cancelled one, which the tool
    // asked for and so is not told of.
    if (code == kInterrupted) connection->ca.code = code = kCancelled;
    if (code == kCancelled) return;
    char server[kToolSqlTextSize];
    if (code < 0)
        ToolPrintMessage(connection->error_callback, TOOL_MSG_UTILITY_SQL_ERROR, code,
                         ToolSqlServerText(&connection->ca, server));
    else
        ToolPrintMessage(connection->error_callback, TOOL_MSG_UTILITY_SQL_WARNING,
                         ToolSqlServerText(&connection->ca, server));
}

int UtilityConnect(UtilityConnection* connection, const char* connection_string) {
    if (connection->connected) return 0;
    // The flag outlasts a disconnect, so a reconnect reuses the started client.
    // UtilityConnectionDestroy makes the matching db_fini call.
    if (!connection->initialised) {
        if (db_init(&connection->ca) == 0) {
            ToolPrintMessage(connection->error_callback, TOOL_MSG_CLIENT_START_FAILED);
            return 0;
        }
        connection->initialised = true;
    }
    if (db_string_connect(&connection->ca, connection_string) != 0) {
        // The target is set before the callback is registered, so the first message already finds
        // it.
        g_forward_to.store(connection);
        db_register_a_callback(&connection->ca, DB_CALLBACK_MESSAGE,
                               reinterpret_cast<db_callback_function>(forward_message));
        // A positive code is a warning and still counts as connected.
        if (connection->ca.code >= 0) {
            connection->connected = true;
            return 1;
        }
    }
    UtilityReport(connection);
    return 0;
}

int UtilityQueryInt(UtilityConnection* connection, const char* select, uint32_t* value, int report) {
    if (!connection->connected) return 0;
    SQLCA* ca = &connection->ca;
    static const ToolSqlVarDesc kOut[] = {{SQLDA_UINT, 4}};
    ToolStaticSqlda<1> out(kOut);
    uint32_t read = 0;
    // The fetch writes to a local, so the caller's value changes only when 1 is returned.
    out.bind(0, &read);
    static const char kCursor[] = "CURS";
    int16_t number = 0;
    dbpp_prepare_describe(ca, nullptr, nullptr, &number, select, nullptr, nullptr, 1, 0);
    if (ca->code >= 0) {
        dbpp_open(ca, kCursor, nullptr, nullptr, &number, nullptr, 0, 0, 0);
        if (ca->code >= 0) {
            dbpp_fetch(ca, kCursor, DB_FETCH_RELATIVE, 1, out.get(), 0, 0);
            // The fetch's outcome is the one to keep.
            const SQLCA fetched = *ca;
            dbpp_close(ca, kCursor);
            // The close overwrites the SQLCA. The fetch's copy goes back only if the close
            // succeeded, so a failing close is what gets reported. The drop below follows the same
            // pattern.
            if (ca->code >= 0) *ca = fetched;
        }
        if (ca->code >= 0) {
            const SQLCA kept = *ca;
            dbpp_dropstmt(ca, nullptr, nullptr, &number);
            if (ca->code >= 0) *ca = kept;
        }
    }
    if (report != 0) UtilityReport(connection);
    // Stricter than UtilityExecute: a warning, such as no row found, also returns 0.
    if (ca->code != 0) return 0;
    *value = read;
    return 1;
}

int UtilityExecute(UtilityConnection* connection, const char* statement, int report) {
    int16_t number = 0;
    dbpp_prepare_describe_exec(&connection->ca, nullptr, nullptr, &number, statement, nullptr, nullptr, 3, 0);
    if (report != 0) UtilityReport(connection);
    return connection->ca.code >= 0 ? 1 : 0;
}

void UtilityDisconnect(UtilityConnection* connection) {
    UtilityConnection* expected = connection;
    // Clears the target only if it is this connection. If B connected after A, disconnecting A
    // leaves B's messages flowing.
    g_forward_to.compare_exchange_strong(expected, nullptr);
    // Comes before the connected test because UtilityConnect may register the callback and still
    // end with a negative code.
    if (connection->initialised) db_register_a_callback(&connection->ca, DB_CALLBACK_MESSAGE, nullptr);
    if (!connection->connected) return;
    connection->connected = db_string_disconnect(&connection->ca, nullptr) == 0;
}

int UtilityConnectExecute(UtilityConnection* connection, const char* connection_string, const char* statement) {
    // An already open connection also gives -1, and it stays open.
    if (UtilityConnect(connection, connection_string) != 1) return -1;
    const int executed = UtilityExecute(connection, statement, 1);
    UtilityDisconnect(connection);
    return executed;
}

void UtilityConnectionDestroy(UtilityConnection* connection, int flags) {
    if (connection == nullptr) return;
    // The disconnect needs the SQLCA, so it must come before db_fini.
    if (connection->connected) UtilityDisconnect(connection);
    if (connection->initialised) {
        db_fini(&connection->ca);
        connection->initialised = false;
    }
    // Bit 0 is only for memory from UtilityConnectionNew. UtilityConnectionScope passes 0 because
    // its connection is a member.
    if ((flags & 1) != 0) {
        connection->~UtilityConnection();
        ut_free(connection);
    }
}

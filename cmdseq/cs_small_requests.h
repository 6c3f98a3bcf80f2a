// The small operations on a connected client connection besides statements
// and cursors: cancelling the running request, setting and getting a
// database option (the value read into a bind-set entry, cs_values.h),
// dropping a prepared statement (queued with the next request), deleting a
// server file, asking whether an identifier needs quotes, pinging a
// connection, and pinging a server by connection string. Each request
// follows cs_request.h; the string ping uses the connect driver
// (cs_connect.h).
#pragma once
#include <cstdint>

struct a_cmdseq_env;
struct a_cmdseq_status;
struct a_cmdseq_bind_entry;
class a_cmdseq_conn;

// What dbpp_setoption passes.
struct a_cmdseq_set_option {
    const char* name = nullptr;
    const char* user = nullptr;   // NULL: none
    const char* value = nullptr;  // NULL: no value (the option is reset)
    int32_t temporary = 0;
};

// What dbpp_getoption passes: the value goes into row 0 of the receiving
// variable, in the form of its type.
struct a_cmdseq_get_option {
    const char* name = nullptr;
    const char* user = nullptr;                   // NULL: none
    a_cmdseq_bind_entry* variable = nullptr;      // NULL: the value is read and dropped
};

// What db_string_ping_server passes.
struct a_cmdseq_string_ping {
    a_cmdseq_env* env = nullptr;
    const char* connection_string = nullptr;
    int32_t full_connect = 0;  // 0: the server is only found, not connected to
};

// The server's warning that an identifier needs quotes.
constexpr int32_t CS_CODE_NEEDS_QUOTES = 200;

// Cancels the request running on the connection; *sent is 1 when a cancel
// packet went out. Safe from a signal handler or the wait hook. Always 0.
int i_cs_CancelRequest(a_cmdseq_conn* conn, int* sent);
[[nodiscard]] int i_cs_SetOption(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_set_option* option);
// The option's value into the receiving variable: 4 when the server or the
// value reported an error (the server's error first), 5 for a warning of the
// value (truncated, no value) or of the server.
[[nodiscard]] int i_cs_GetOption(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_get_option* option);
// Queues item 23 for the statement (2 when not connected).
int i_cs_DropStatement(a_cmdseq_conn* conn, const uint32_t* handle);
int i_cs_QueueDropStatement(a_cmdseq_conn* conn, const uint32_t* handle);
// A request of one item: the tag and the text's bytes.
[[nodiscard]] int i_cs_TextRequest(a_cmdseq_conn* conn, a_cmdseq_status* status, const char* text, uint8_t tag);
[[nodiscard]] int i_cs_DeleteFile(a_cmdseq_conn* conn, a_cmdseq_status* status, const char* file_name);
[[nodiscard]] int i_cs_NeedsQuotes(a_cmdseq_conn* conn, a_cmdseq_status* status, const char* identifier);
[[nodiscard]] int i_cs_Ping(a_cmdseq_conn* conn, a_cmdseq_status* status);
// Finds (or connects to) the server of the string and disconnects again;
// repeated while the server answers -77 (at most 100 times). No server: -100.
[[nodiscard]] int i_cs_StringPing(a_cmdseq_status* status, const a_cmdseq_string_ping* ping);

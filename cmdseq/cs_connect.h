// The connect driver: a connection string becomes a connected client
// connection (cs_conn.h). The string is parsed and completed
// (cs_connparms.h), the stream layer started, the server found over the
// links CommLinks names and the app-connect handshake run with charset and
// language negotiation and encryption (cs_appconnect.h), and the connect
// request sent with the connection text and the application information.
// When no server answers and the parameters allow it, a local engine is
// started first; a server that answers -83 or -76 is asked to start the
// database (both cs_engine.h, which the driver calls and which never calls
// back); a retry loop repeats the attempt while the server answers -77 or an
// attempt asks for a retry. The disconnect request and the server listing
// live here too. Requests follow cs_request.h.
//
// cs_connect.cpp holds the driver and its retry loop, cs_connect_request.cpp
// the connect and disconnect requests and the listing, cs_appinfo.cpp the
// application information text.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_keywords.h"
#include "utils/ut_message_ids.h"

struct a_cmdseq_env;
struct a_cmdseq_status;
struct a_cs_server_list;
class a_cmdseq_conn;
class a_cmdseq_conn_attrib;

// What the caller asks of one connect.
struct a_cmdseq_connect_req {
    const char* connection_string = nullptr;
    a_cmdseq_env* env = nullptr;
    int32_t auto_start = 0;      // a local engine may be started
    int32_t database_start = 0;  // a running server may be asked to start the database
    a_cmdseq_conn* current = nullptr;  // the caller's current connection, or NULL
    int32_t server_flag = 0;     // out: bit 0 of the connect reply's value 19
    int32_t engine_started = 0;  // out: this call started an engine
};

// One connect attempt: 0 or 5 with *out connected (its own reference only:
// a holder adds its own), else a request status with *out NULL; *retry set
// when another attempt may succeed. With find_only it stops after the
// handshake and hands out that connection (result 0), or 2.
[[nodiscard]] int i_cs_Connect(a_cmdseq_conn** out, a_cmdseq_status* status, a_cmdseq_connect_req* request,
                               int* retry, int find_only);
// The attempts while the server answers -77 (at most 100) or an attempt
// asks for a retry (at most 3 in all).
[[nodiscard]] int i_cs_ConnectRetry(a_cmdseq_conn** out, a_cmdseq_status* status, a_cmdseq_connect_req* request);

// The longest server name looked for over shared memory.
constexpr size_t CS_SHMEM_NAME_MAX = 31;

// The connect request on a connection whose handshake is done.
[[nodiscard]] int i_cs_ConnectRequest(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cs_parms* parms,
                                      a_cmdseq_conn* current, int32_t* server_flag);
// Its items and reply: item 16 with the text, item 133 with the qualifying
// current connection's number (or 0); the reply's item 133, header and
// numbered values.
[[nodiscard]] int i_cs_ConnectExchange(a_cmdseq_conn* conn, a_cmdseq_status* status, const char* text,
                                       a_cmdseq_conn* current, int32_t* server_flag);
// 0 when a TCP/IP link of CommLinks turns name verification off, else 1.
int i_cs_VerifyServerName(const a_cs_parms* parms);

// The application-information text: "\"IP=...;HOST=...;...\"" (heap; NULL
// when memory is short). AppInfoAdd appends one key=value item (nothing for
// an empty value): 1, or 0 when memory is short (the text is kept).
[[nodiscard]] char* i_cs_BuildAppInfo(const a_cmdseq_env* env, const char* app_info);
[[nodiscard]] int i_cs_AppInfoAdd(char** text, const char* key, const char* value);

// Ends a connection: the disconnect request when it is still connected. On
// every path the session is dropped and the connection's own reference is
// released once (by the change to not connected; a connection lost before
// is left alone). A holder that added a reference still releases it.
// Returns 0 or a request status (2 when it was not connected).
[[nodiscard]] int i_cs_Disconnect(a_cmdseq_conn* conn, a_cmdseq_status* status);
[[nodiscard]] int i_cs_DisconnectRequest(a_cmdseq_conn* conn);

// Fills the list with the TCP/IP servers that answer a broadcast (flags bit
// 0: numeric host texts): 0, 1 when the link could not start, 6.
[[nodiscard]] int i_cs_LocateServers(a_cmdseq_env* env, a_cs_server_list* list, uint32_t flags);

// The connect driver: a connection string becomes a connected client
// connection (cs_conn.h). The string is parsed and completed
// (cs_connparms.h), the stream layer started, the server found over the
// links CommLinks names, the app-connect handshake run with charset and
// language negotiation and encryption (ApplicationConnect), and the connect
// request sent with the connection text and the application information.
// When no server answers and the parameters allow it, a local engine is
// started first; a server that answers -83 or -76 is asked to start the
// database (both cs_engine.h); a retry loop repeats the attempt while the server answers
// -77 or an attempt asks for a retry. The disconnect request and the server
// listing live here too. Requests follow cs_request.h.
//
// cs_connect.cpp holds the driver and its retry loop, cs_appconnect.cpp the
// server search and the handshake, cs_connect_request.cpp the connect and
// disconnect requests and the listing, cs_appinfo.cpp the application
// information text.
#pragma once
#include <cstddef>
#include <cstdint>

#include "strm/strm_encrypt.h"
#include "utils/ut_keywords.h"
#include "utils/ut_message_ids.h"

struct a_cmdseq_env;
struct a_cmdseq_status;
struct a_cs_server_list;
struct a_strm_appconnect;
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

// A parameter's value when it is given (non-empty), else NULL.
inline const char* cs_given(const a_cs_parms* parms, uint16_t row) {
    if (parms == nullptr || parms->values == nullptr || row >= parms->count) return nullptr;
    const char* value = parms->values[row];
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Compression requests: Compress YES, not given, given otherwise.
constexpr int32_t CS_COMPRESS_ASKED = 0;
constexpr int32_t CS_COMPRESS_DEFAULT = 1;
constexpr int32_t CS_COMPRESS_REFUSED = 2;

// What the driver asks of the stream layer, built from the parameters.
struct a_cmdseq_session_req {
    const char* server_name = nullptr;
    a_cmdseq_env* env = nullptr;
    uint16_t liveness_timeout = 0xFFFF;
    c_encrypt_level encryption;  // the text is owned
    const char* charset = nullptr;
    const char* links = nullptr;
    a_cmdseq_conn_attrib* attrib = nullptr;
    const char* connection_name = nullptr;
    uint16_t comm_buffer_size = 0;
    int32_t compression = CS_COMPRESS_DEFAULT;
    uint16_t compression_threshold = 0;
    uint16_t idle_timeout = 0xFFFF;
    const char* language = nullptr;
    int32_t dedicated_task = 0;
    int32_t use_cache = 1;
    const char* pkt_dump = nullptr;
};

// The longest server name looked for over shared memory, and the buffer of
// a name taken from a path.
constexpr size_t CS_SHMEM_NAME_MAX = 31;
constexpr size_t CS_PATH_NAME_SIZE = 129;

// One connect attempt: 0 or 5 with *out connected (its own reference only:
// a holder adds its own), else a request status with *out NULL; *retry set
// when another attempt may succeed. With find_only it stops after the
// handshake and hands out that connection (result 0), or 2.
[[nodiscard]] int i_cs_Connect(a_cmdseq_conn** out, a_cmdseq_status* status, a_cmdseq_connect_req* request,
                               int* retry, int find_only);
// The attempts while the server answers -77 (at most 100) or an attempt
// asks for a retry (at most 3 in all).
[[nodiscard]] int i_cs_ConnectRetry(a_cmdseq_conn** out, a_cmdseq_status* status, a_cmdseq_connect_req* request);

// Starts the streams and runs ApplicationConnect for the request's server
// (a name written as a path is looked for by its file name): 0 with *out, 2
// without (a status row is written for hard failures only).
[[nodiscard]] int i_cs_FindServer(a_cmdseq_conn** out, a_cmdseq_status* status, a_cmdseq_session_req* request);
// Opens the session, runs the handshake and makes the connection object;
// NULL with the reason in the status block (or none when no server
// answered).
[[nodiscard]] a_cmdseq_conn* ApplicationConnect(a_cmdseq_env* env, const a_cmdseq_session_req* request,
                                                a_cmdseq_status* status, a_cmdseq_conn_attrib* attrib);
// What the server's app-connect record (`reply`, answering `sent`) makes of
// a new connection: charset and language warnings or a refusal in the status
// block, the server's version and protocol level, liveness and encryption.
// 1 accepted; 0 refused (the caller drops the connection).
[[nodiscard]] int i_cs_AcceptAppConnect(a_cmdseq_conn* conn, const a_cmdseq_session_req* request,
                                        const a_strm_appconnect* sent, const a_strm_appconnect* reply,
                                        a_cmdseq_status* status, a_cmdseq_conn_attrib* attrib);
// The file name of a server name written as a path (CS_PATH_NAME_SIZE bytes).
char* i_cs_ServerNameFromPath(const char* name, char* buffer);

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

// The status block's error or warning as text to the debug log.
void i_cs_LogServerError(a_cmdseq_conn_attrib* attrib, const a_cmdseq_status* status);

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

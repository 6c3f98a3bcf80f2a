// Finding a server and the app-connect handshake (cs_appconnect.cpp): a
// session request, built from connection parameters, opens a session over
// the links it names and runs the handshake, giving a connection object.
// The connect driver (cs_connect.h) and the engine operations (cs_engine.h)
// both search through it; it needs neither of them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "strm/strm_encrypt.h"

struct a_cmdseq_env;
struct a_cmdseq_status;
struct a_strm_appconnect;
class a_cmdseq_conn;
class a_cmdseq_conn_attrib;
class CharsetConverter;

// Compression requests: Compress YES, not given, given otherwise.
constexpr int32_t CS_COMPRESS_ASKED = 0;
constexpr int32_t CS_COMPRESS_DEFAULT = 1;
constexpr int32_t CS_COMPRESS_REFUSED = 2;

// What a search asks of the stream layer, built from the parameters.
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
// The buffer of a server name taken from a path, and that file name.
constexpr size_t CS_PATH_NAME_SIZE = 129;
char* i_cs_ServerNameFromPath(const char* name, char* buffer);

// A heap copy of the text converted by the converter (for the server's
// side); NULL when the text is empty or plain ASCII, the converter copies,
// memory is short or the conversion fails (the caller keeps the text it has).
[[nodiscard]] char* i_cs_ConvertText(CharsetConverter* converter, const char* text);

// The session API: what the connection layer calls for one connection to a
// server. StrmOpenSession finds the server through server location
// (strm_locate.h) and waits until the new session connection
// (strm_sconn.h) is connected; StrmGetInd runs the app-connect handshake
// (strm_appconnect.h) and the session adopts the negotiated packet size,
// compression and liveness; StrmSetEncryption and StrmStartEncryption switch
// a TCP/IP session to TLS; the rest close, query and tune a session. The
// calls live in strm_session.cpp, the encryption part in
// strm_session_tls.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

#include "strm/strm_appconnect.h"
#include "strm/strm_encrypt.h"
#include "strm/strm_env.h"
#include "strm/strm_notifier.h"

class c_strm_sconn;
class c_strm_pconn;
struct a_cs_server_list;

// What the connect driver asks for.
struct a_strm_open_request {
    const char* server_name = nullptr;  // not necessarily terminated
    size_t name_length = 0;
    const char* links = nullptr;        // the CommLinks text, or NULL
    c_encrypt_level encryption;         // the kind and text asked for
    int use_cache = 1;                  // 0 for IgnoreCache
};

// Results of StrmOpenSession.
enum : int {
    STRM_OPEN_OK = 0,
    STRM_OPEN_FAILED_MESSAGE = 1,  // failed; the message buffer says why
    STRM_OPEN_FAILED = 2,          // failed without a message
    STRM_OPEN_REFUSED = 3,         // the server refused the session
    STRM_OPEN_NO_MEMORY = 6,
    STRM_OPEN_ABANDONED = 7,       // the wait for the connection gave up
};

// Results of StrmGetInd.
enum : int {
    STRM_IND_OK = 0,
    STRM_IND_NO_ROOM = 1,
    STRM_IND_SEND_FAILED = 2,
    STRM_IND_PROTOCOL = 3,
    STRM_IND_SESSION_FAILED = 4,
    STRM_IND_ALREADY_DONE = 5,
    STRM_IND_NO_COMPRESSION = 6,
};

// Opens a session to the named server: *session and 0, or one of the
// failures above with *session null and (result 1, 3, 7) a text of at most
// message_size bytes in the message buffer. The packet-dump setting names
// the session's dump directory (NULL for none).
[[nodiscard]] int StrmOpenSession(const a_strm_open_request* request, c_strm_env* env, c_strm_sconn** session,
                                  char* message, size_t message_size, const char* dump_setting,
                                  strm_log_context* log);

// Sends the client's record and waits for the server's, which is checked,
// copied into *reply and adopted by the session.
[[nodiscard]] int StrmGetInd(c_strm_sconn* session, const a_strm_appconnect* request, a_strm_appconnect* reply);
// 1 when the received record (length bytes) passes the checks; 0 with the
// failed check's text written to the session's log.
int StrmVerifyAppConnectPkt(c_strm_sconn* session, const uint8_t* record, size_t length, int request_flag);

// Orderly close (what is still queued is read and dropped), then the
// session waits in the manager's to-drop list. 0.
int StrmCloseSession(c_strm_sconn* session);
// The same without reading anything. 0.
int StrmAbortSession(c_strm_sconn* session);

void StrmSetLivenessTimeout(c_strm_sconn* session, int16_t seconds);
void StrmStartLiveness(c_strm_sconn* session);

// ---- Encryption ----------------------------------------------------------------------

// Stores the kind and text on the session; for the TLS kinds sets up the
// physical connection's channel. 1, or 0 when the TLS set-up failed (the
// session then runs unencrypted).
int StrmSetEncryption(c_strm_sconn* session, const c_encrypt_level* encryption);
// Runs the TLS handshake for the TLS kinds, within a time limit; true for
// the other kinds or when the handshake succeeded.
bool StrmStartEncryption(c_strm_sconn* session);

// The seconds a TLS handshake on the session may take: never unlimited.
uint32_t strm_tls_handshake_seconds(c_strm_sconn* session);

// The seven operations handed to the TLS library with every TLS session.
struct a_strm_tls_io {
    // The physical connection's blocking write, bounded by its wait timeout.
    int (*write)(void* connection, const void* bytes, size_t length);
    void (*unused1)(void* context);
    void* (*new_block)();  // a 4-byte block of the guarded allocator
    void (*free_block)(void* block);
    void (*unused4)(void* context);
    void (*unused5)(void* context);
    // One pass over the stream environment, then a sleep.
    void (*wait)(void* environment, uint32_t milliseconds);
};
const a_strm_tls_io* strm_tls_io_table();

// Makes the TLS channel and its error object for a physical connection and
// stores them on it: 0, or nonzero with a text of at most size bytes in the
// buffer. Seam: by default the crypto registry's connection set-up; a test
// may install another (NULL puts the registry's back).
using strm_tls_channel_maker = int (*)(c_strm_env* env, c_strm_pconn* pconn, int32_t kind,
                                       const a_strm_tls_io* io, char* error, size_t size);
void strm_set_tls_channel_maker(strm_tls_channel_maker maker);
// The library file of a TLS kind ("libwelmo9.so", "libsarki9.so",
// "libsarki9f.so"); NULL for any other kind.
const char* strm_tls_library_name(int32_t kind);

// ---- Queries and settings --------------------------------------------------------------

uint8_t StrmGetSessionEvent(c_strm_sconn* session);
// 0 once the session is dropped, else 1.
int StrmCheckSession(c_strm_sconn* session);
// A heap copy of the peer address record (free it with StrmFree), or NULL.
[[nodiscard]] uint8_t* StrmGetPeerAddress(c_strm_sconn* session);
void StrmFree(void* block);
// The port's text of the peer address, cut to the buffer and terminated.
void StrmFormatPeerAddress(c_strm_sconn* session, char* buffer, size_t size);
uint16_t StrmGetPeerPort(c_strm_sconn* session);
// Nonzero when the session reached the default local server for want of a
// server name.
int StrmIsDefaultServer(c_strm_sconn* session);
void StrmPollSession(c_strm_sconn* session);
// 1 when a server of that name (any server for NULL) answers at the host
// and TCP port; 0 without a TCP/IP link.
int StrmProbeTcpServer(c_strm_env* env, const char* server_name, const char* host, uint16_t port);
// Every started port adds the servers it finds to the list; 1.
int StrmFindServers(c_strm_env* env, a_cs_server_list* list, strm_log_context* log, uint32_t flags);
void StrmSetServerCallback(c_strm_env* env, strm_server_callback handler, void* argument);

const char* StrmGetServerName(c_strm_sconn* session);
const char* StrmGetSessionName(c_strm_sconn* session);
// A copy of the text replaces the old name; 0 when it could not be made.
int StrmSetSessionName(c_strm_sconn* session, const char* text);
void StrmSetSessionCookie(c_strm_sconn* session, uintptr_t value);
uintptr_t StrmGetSessionCookie(c_strm_sconn* session);
void StrmSetWakeup(c_strm_sconn* session, uint8_t flag);
uint8_t StrmGetWakeup(c_strm_sconn* session);
void StrmSetConnected(c_strm_sconn* session);
void StrmSetDisconnecting(c_strm_sconn* session);

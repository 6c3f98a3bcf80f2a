// The session API's open, handshake, close and plain queries; see
// strm_session.h. Encryption is in strm_session_tls.cpp.
#include "strm/strm_session.h"

#include <cstring>

#include "strm/strm_buffer.h"
#include "strm/strm_dump.h"
#include "strm/strm_locate.h"
#include "strm/strm_packet.h"
#include "strm/strm_port.h"
#include "strm/strm_pres.h"
#include "strm/strm_sconn.h"
#include "utils/ut_alloc.h"
#include "utils/ut_serverlist.h"

namespace {

// The handshake waits this long (seconds) for each step of the reply.
constexpr uint32_t kHandshakeWaitSeconds = 300;

// Leaves the buffer alone when the caller gave none or one of size 0, so failure paths can call
// this without checking first.
void connection_failed(char* message, size_t size) {
    if (message != nullptr && size > 0) (void)strm_format_message_id(message, size, CS_MSG_CONNECTION_FAILED);
}

// Ends a session that never became usable: closed without reading and
// handed to the manager for deletion.
void give_up(c_strm_sconn* session) { (void)StrmAbortSession(session); }

}  // namespace

// ---- Opening -------------------------------------------------------------------------------

int StrmOpenSession(const a_strm_open_request* request, c_strm_env* env, c_strm_sconn** out, char* message,
                    size_t message_size, const char* dump_setting, strm_log_context* log) {
    // Both outputs are cleared before any check, so an early return leaves a null session and an
    // empty text. The test after the connect relies on this: a non-empty message there can only
    // have come from the connect.
    if (out != nullptr) *out = nullptr;
    if (message != nullptr && message_size > 0) message[0] = '\0';
    if (request == nullptr || env == nullptr || out == nullptr) return STRM_OPEN_FAILED;

    char* name = nullptr;
    // The name need not be terminated, so the scan is bounded by name_length. For "demo" in a
    // field of length 10 with a NUL at index 4, n is 4 and 5 bytes are allocated. Without a name,
    // the connect gets NULL.
    if (request->server_name != nullptr && request->name_length > 0) {
        const size_t n = strnlen(request->server_name, request->name_length);
        name = static_cast<char*>(ut_try_alloc(n + 1));
        if (name == nullptr) return STRM_OPEN_NO_MEMORY;
        memcpy(name, request->server_name, n);
        name[n] = '\0';
    }
    c_strm_sconn* session = strm_connect_session(&env->mgr, name, request->links, &request->encryption,
                                                 request->use_cache, message, message_size, log);
    ut_free(name);
    // No session exists yet, so there is nothing to give up; the text alone decides between
    // results 1 and 2.
    if (session == nullptr)
        return message != nullptr && message_size > 0 && message[0] != '\0' ? STRM_OPEN_FAILED_MESSAGE
                                                                             : STRM_OPEN_FAILED;

    uint8_t event = STRM_EVENT_NONE;
    // An event is looked for before each wait, so one that is already there is acted on at once. A
    // missing notifier or a wait that returns false ends the open as abandoned.
    while ((event = session->take_event()) == STRM_EVENT_NONE) {
        if (session->notifier == nullptr || !session->notifier->wait(0)) {
            give_up(session);
            connection_failed(message, message_size);
            return STRM_OPEN_ABANDONED;
        }
    }
    if (event == STRM_EVENT_CONNECTED) {
        // The session is handed out only after its presentation state is attached; if that fails
        // it is given up, and the caller keeps a null pointer.
        if (!SQLPresAttachState(session)) {
            give_up(session);
            return STRM_OPEN_NO_MEMORY;
        }
        *out = session;
        open_dump(session, dump_setting);
        return STRM_OPEN_OK;
    }
    // Any event other than connected ends here. A refusal gets the same text as the other failures
    // and differs only in its result code.
    give_up(session);
    connection_failed(message, message_size);
    return event == STRM_EVENT_REFUSED ? STRM_OPEN_REFUSED : STRM_OPEN_FAILED_MESSAGE;
}

// ---- The handshake ----------------------------------------------------------------------------

int StrmVerifyAppConnectPkt(c_strm_sconn* session, const uint8_t* record, size_t length, int request_flag) {
    // The check returns the text of the failed test, or NULL when the record passes. A null
    // session is allowed and only means that no sink is passed to the log.
    const char* failed = strm_appconnect_check(record, length, request_flag);
    if (failed == nullptr) return 1;
    StrmLogText(session != nullptr ? session->env_msg_sink : nullptr, failed);
    return 0;
}

int StrmGetInd(c_strm_sconn* s, const a_strm_appconnect* request, a_strm_appconnect* reply) {
    if (s == nullptr || request == nullptr || reply == nullptr) return STRM_IND_PROTOCOL;
    // Bit 0 is set only at the very end of a successful handshake, so a repeated call sends
    // nothing and leaves *reply untouched.
    if (s->handshake_done & 1) return STRM_IND_ALREADY_DONE;

    // The changes go into a copy, so the caller's request stays as it was: the size is forced to
    // our record's, and liveness is sent as 0 when the port does not use it.
    a_strm_appconnect sent = *request;
    sent.size = STRM_APPCONNECT_SIZE;
    if (s->port == nullptr || !s->port->uses_liveness()) sent.liveness = 0;
    uint8_t bytes[STRM_APPCONNECT_SIZE];
    strm_appconnect_encode(sent, bytes);
    uint8_t* at = nullptr;
    if (s->reserve((uint8_t)STRM_APPCONNECT_SIZE, &at, STRM_PKT_APPCONNECT, 1) != STRM_S_OK) return STRM_IND_NO_ROOM;
    memcpy(at, bytes, STRM_APPCONNECT_SIZE);
    if (s->end_message() != STRM_S_OK) return STRM_IND_SEND_FAILED;

    // The server answers with its record alone; anything else is out of step.
    for (;;) {
        uint8_t type = 0, flags = 0;
        uint16_t length = 0;
        uint8_t* position = nullptr;
        const int r = s->receive(&type, &flags, &length, &position, 1);
        // Not an error yet: this result means an event is waiting, and the server's record arrives
        // that way. The event taken after the loop tells success from failure.
        if (r == STRM_S_FAILED) break;
        // Ordinary data, or any other result, before the server's record breaks the protocol. Only
        // "nothing yet" goes on to the wait, whose limit applies to each wait and not to the loop
        // as a whole.
        if (r != STRM_S_NOTHING) {
            s->report_error("sconn::receive", r);
            return STRM_IND_PROTOCOL;
        }
        if (s->notifier == nullptr || !s->notifier->wait(kHandshakeWaitSeconds)) {
            s->report_error("sconn::receive", r);
            return STRM_IND_PROTOCOL;
        }
    }
    const uint8_t event = s->take_event();
    if (event == STRM_EVENT_FAILED) return STRM_IND_SESSION_FAILED;
    if (event != STRM_EVENT_SERVER_TEXT) {
        s->report_error("StrmGetInd", event);
        return STRM_IND_PROTOCOL;
    }
    // The record is checked before any of it is decoded, and the failed check's text is already
    // logged when this returns 0.
    if (!StrmVerifyAppConnectPkt(s, s->server_text, s->server_text_len, 0)) {
        s->report_error("StrmVerifyAppConnectPkt", 0);
        return STRM_IND_PROTOCOL;
    }
    // At most a full record is taken, into a zeroed one: a server's record
    // longer than ours never reaches past the reply.
    uint8_t image[STRM_APPCONNECT_SIZE];
    strm_appconnect_image(s->server_text, s->server_text_len, image);
    a_strm_appconnect answer;
    strm_appconnect_decode(image, &answer);
    // A negative liveness is replaced before the copy to *reply, so the caller never sees one.
    if (answer.liveness < 0) answer.liveness = STRM_APPCONNECT_DEFAULT_LIVENESS;
    *reply = answer;
    // Both echo values must come back as they were sent. *reply is already filled at this point,
    // so callers must go by the result and not by its contents.
    if (answer.echo1 != request->echo1 || answer.echo2 != request->echo2) {
        s->report_error("StrmVerifyAppConnectPkt2", 0);
        return STRM_IND_PROTOCOL;
    }

    const uint16_t m = answer.max_packet;
    // A smaller size only lowers the packet limit and keeps the buffers; a larger one resizes
    // them. With buffer_size and max_packet both 4096, an answer of 2048 sets max_packet to 2048,
    // 8192 calls set_buffer_size(8192), and 4096 changes nothing. A max_packet already below the
    // answer is not raised.
    if (m < s->buffer_size) {
        if (m < s->max_packet) s->max_packet = m;
    } else if (m > s->buffer_size) {
        s->set_buffer_size(m);
    }
    if ((answer.flags & STRM_AC_COMPRESS) && !s->start_compression(answer.threshold))
        return STRM_IND_NO_COMPRESSION;
    // Set last, so that every failure above leaves the handshake marked as not done.
    s->handshake_done |= 1;
    return STRM_IND_OK;
}

// ---- Closing -----------------------------------------------------------------------------------

int StrmCloseSession(c_strm_sconn* s) {
    if (s == nullptr) return 0;
    // Our side is closed before the draining starts; the loop below then only takes in what is
    // still arriving.
    s->close(1);
    // What the server still sends is read and dropped, so that the session
    // ends in step with it.
    for (;;) {
        uint8_t type = 0, flags = 0;
        uint16_t length = 0;
        uint8_t* position = nullptr;
        const int r = s->receive(&type, &flags, &length, &position, 0);
        if (r == STRM_S_OK) {
            // Moves the read position to the end, which drops everything received so far without
            // looking at it.
            s->in_read = s->in_end;
            continue;
        }
        const uint32_t wait_word = s->pconn != nullptr ? s->pconn->wait_timeout : 0;
        // A connection that is closed brings nothing more.
        const bool closed = s->pconn == nullptr || s->pconn->is_closed();
        // An event is waiting. Others are discarded until one of the two that end the session
        // appears, a wait fails, or the connection was already closed when this pass looked.
        if (r == STRM_S_FAILED) {
            uint8_t event = s->take_event();
            while (event != STRM_EVENT_FAILED && event != STRM_EVENT_5 && !closed) {
                if (s->notifier == nullptr || !s->notifier->wait(wait_word)) break;
                event = s->take_event();
            }
            break;
        }
        if (r != STRM_S_NOTHING || closed) break;
        if (s->notifier == nullptr || !s->notifier->wait(wait_word)) break;
    }
    // Retiring moves the session from the active list to the to-drop list; a later reap deletes
    // it. The caller must not use the pointer after this call.
    if (s->mgr != nullptr) s->mgr->retire(s);
    return 0;
}

// Skips the draining loop and so never waits for the server, which suits sessions that failed to
// open. The pointer is given up here as well.
int StrmAbortSession(c_strm_sconn* s) {
    if (s == nullptr) return 0;
    s->close(0);
    if (s->mgr != nullptr) s->mgr->retire(s);
    return 0;
}

// ---- Settings and queries ---------------------------------------------------------------------------

void StrmSetLivenessTimeout(c_strm_sconn* s, int16_t seconds) {
    // A value above 0 also limits the TLS handshake, so set it before StrmStartEncryption if it
    // should count there. Otherwise the connection's wait timeout applies, or 5 seconds when that
    // is 0 too.
    if (s != nullptr) s->liveness_timeout = seconds;
}

void StrmStartLiveness(c_strm_sconn* s) {
    if (s != nullptr) s->start_liveness();
}

uint8_t StrmGetSessionEvent(c_strm_sconn* s) { return s != nullptr ? s->take_event() : STRM_EVENT_NONE; }

int StrmCheckSession(c_strm_sconn* s) { return s != nullptr ? s->check_peer() : 0; }

uint8_t* StrmGetPeerAddress(c_strm_sconn* s) {
    if (s == nullptr || s->pconn == nullptr) return nullptr;
    return strm_copy_peer_address(s->pconn->peer_address);
}

void StrmFree(void* block) { ut_free(block); }

void StrmFormatPeerAddress(c_strm_sconn* s, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    // Terminated first, so every early return leaves an empty string and not old bytes.
    buffer[0] = '\0';
    if (s == nullptr || s->port == nullptr) return;
    uint8_t* record = StrmGetPeerAddress(s);
    if (record == nullptr) return;
    s->port->address_text(record, buffer, size);
    buffer[size - 1] = '\0';
    // The address is a heap copy made for this call, so it is freed here once its text is written.
    StrmFree(record);
}

uint16_t StrmGetPeerPort(c_strm_sconn* s) {
    return s != nullptr && s->pconn != nullptr ? s->pconn->peer_port() : 0;
}

int StrmIsDefaultServer(c_strm_sconn* s) {
    // The result is the masked flag itself, so compare it with 0 and not with 1.
    return s != nullptr && s->pconn != nullptr ? (s->pconn->connect_flags & STRM_PCONN_DEFAULT_SERVER) : 0;
}

void StrmPollSession(c_strm_sconn* s) {
    if (s != nullptr && s->pconn != nullptr) s->pconn->resume();
}

int StrmProbeTcpServer(c_strm_env* env, const char* server_name, const char* host, uint16_t port) {
    if (env == nullptr) return 0;
    c_strm_port* tcp = env->mgr.ports.find(STRM_LINK_TCPIP);
    return tcp != nullptr ? tcp->probe_address(server_name, host, port) : 0;
}

int StrmFindServers(c_strm_env* env, a_cs_server_list* list, strm_log_context* log, uint32_t flags) {
    if (env == nullptr) return 1;
    a_strm_port_set& set = env->mgr.ports;
    // The list is circular, with set.ports as its head, so the walk ends on returning there. Each
    // port's own result is dropped: a return of 1 does not mean that a server was found.
    for (c_utils_link* at = set.ports.next; at != &set.ports; at = at->next)
        (void)static_cast<c_strm_port*>(at)->locate_servers(list, log, flags);
    return 1;
}

void StrmSetServerCallback(c_strm_env* env, strm_server_callback handler, void* argument) {
    if (env == nullptr) return;
    // Only the pointers are stored, so whatever the argument points to must stay valid while the
    // handler is installed.
    env->mgr.callback_handler = handler;
    env->mgr.callback_arg = argument;
}

const char* StrmGetServerName(c_strm_sconn* s) { return s != nullptr ? s->server_name : nullptr; }

// The session keeps ownership of the text. Do not free it, and fetch it again after
// StrmSetSessionName, which replaces it.
const char* StrmGetSessionName(c_strm_sconn* s) { return s != nullptr ? s->session_name : nullptr; }

int StrmSetSessionName(c_strm_sconn* s, const char* text) {
    if (s == nullptr) return 0;
    return StrmSetErrorContext(&s->session_name, text);
}

void StrmSetSessionCookie(c_strm_sconn* s, uintptr_t value) {
    if (s != nullptr) s->cookie = value;
}

// A 0 can mean a null session as well as a cookie of 0.
uintptr_t StrmGetSessionCookie(c_strm_sconn* s) { return s != nullptr ? s->cookie : 0; }

void StrmSetWakeup(c_strm_sconn* s, uint8_t flag) {
    if (s != nullptr) s->wake = flag;
}

uint8_t StrmGetWakeup(c_strm_sconn* s) { return s != nullptr ? s->wake : 0; }

void StrmSetConnected(c_strm_sconn* s) {
    if (s != nullptr) s->session_flags |= STRM_SF_CONNECTED;
}

void StrmSetDisconnecting(c_strm_sconn* s) {
    // Adds its bit to the flags and leaves the connected bit set, so code that tests for a usable
    // session must look at both.
    if (s != nullptr) s->session_flags |= STRM_SF_DISCONNECTING;
}

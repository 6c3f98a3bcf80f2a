// Request handling: one handler per operation, chosen by the request's
// operation tag (engine_cmdseq.h), each filling the reply to one request
// message. Until a connect request of the connection has been accepted the
// connection is a bare session: only connect, disconnect and ping are
// answered, and every other request is echoed back item for item, as is a
// request whose operation has no handler; the transport's own tests rely on
// that. A request laid out wrongly for its operation gets an error record.
// A reply script, when the server has one, answers before any handler (see
// engine_session.cpp).
#pragma once
#include <cstdint>

#include "outside/engine/engine_cmdseq.h"
#include "outside/engine/engine_items.h"
#include "outside/engine/engine_reply.h"
#include "utils/ut_base.h"

struct a_engine_config;
struct a_engine_conn;
class c_engine_log;
class c_engine_state;

struct a_engine_request : public c_utils_base {
    const c_engine_message* message = nullptr;
    const a_engine_config* config = nullptr;
    uint32_t connection = 0;  // the session's id (for the log)
    const char* who = "";     // the session's log name
    c_engine_log* log = nullptr;
    c_engine_state* state = nullptr;
    a_engine_conn* conn = nullptr;
    a_engine_cmd cmd;             // the decoded request
    char why[128] = {};           // the decoder's reason for a malformed request
};

// Fills the reply (ending it with send(), and close() when the connection
// ends); false only when memory is short.
using engine_handler_fn = bool (*)(const a_engine_request& request, c_engine_reply* reply);

struct a_engine_handler {
    uint8_t tag;
    const char* name;
    engine_handler_fn handle;
    bool needs_connection;  // answered only after an accepted connect request
};

// The reply of the request under the settings of its operation (an id of
// engine_answer.h; -1: none), counted as one more of the operation's.
class c_engine_answer;
c_engine_answer* engine_new_answer(const a_engine_request& request, int op_id);

// Decodes the request into request->cmd and picks its handler: the echo
// handler, the handler of the malformed, or the operation's.
const a_engine_handler& engine_choose_handler(a_engine_request* request);
// The handler of a server-administration request (engine_admin.cpp), or
// null for any other request.
const a_engine_handler* engine_admin_handler(const a_engine_request& request);
// The handler of a backup request on a connected connection
// (engine_backup.cpp), or null for any other request.
const a_engine_handler* engine_backup_handler(const a_engine_request& request);
// How an accepted stop request takes effect (by default a SIGTERM a moment
// later); a program that drives sessions on its own and catches SIGTERM for
// itself (a fuzzer) puts its own here.
extern void (*g_stop_soon)();
// Runs the chosen handler; the items queued in front of an operation take
// effect first.
bool engine_handle(const a_engine_handler& handler, const a_engine_request& request,
                   c_engine_reply* reply);

// The option as the connection sees it: its temporary setting, else the
// user's permanent one (the database's own row, then the server's), else
// everyone's (PUBLIC's row, then the server's); null when none is set.
// `user` names whose (empty: the connection's own user); `kept` holds a
// database row's value.
class c_engine_buf;
const c_engine_buf* engine_conn_option(a_engine_conn* conn, c_engine_state* state, const a_engine_bytes& user,
                                       const a_engine_bytes& name, c_engine_buf* kept);
const c_engine_buf* engine_conn_option(a_engine_conn* conn, const char* name, c_engine_buf* kept);

// The replication agent's statements the stand-in server answers itself:
//   REMOTE SENT | RECEIVED | RESEND | RERECEIVE | USER "<name>" [offsets]
//     the user's row of SYSREMOTEUSER changed in the connection's
//     transaction and a Remote op written (REMOTE USER: the connection's
//     current remote user from then on, and its Filter_User op); a name
//     without a row in SYSREMOTEUSER (by its SYSUSERPERM name, any case) is
//     refused with -140 "28000";
//   START SUBSCRIPTION TO owner.pub[('v')] FOR "u", ...
//     the users' subscriptions started at the log's offset, and a
//     Subscription op;
//   CREATE SUBSCRIPTION TO owner.pub[('v')] FOR "u", ...
//     the users' SYSSUBSCRIPTION rows, created at the log's offset and not
//     started;
//   SYNCHRONIZE SUBSCRIPTION TO owner.pub[('v')] FOR "u", ...
//     a Subscription op with its delete and send flags and the users;
//   LOCK TABLE [owner.]t, ... IN SHARE MODE [; LOCK TABLE ...]
//     accepted for tables that are there (one request runs at a time);
//   SET REMOTE type OPTION ["u".]"o" = 'v'
//     the user's setting of the option (without a user or with PUBLIC,
//     the publisher's;
//     an empty value deletes it);
//   CALL [dbo.]zr_move_clock( <seconds> )
//     the server's clock moved (engine_txlog.h);
//   CALL [dbo.]qv_app_register( ?, ?, ?, ?, ... )
//     (an integer handle in and out, the application's name, its
//     registration text, a kind) a new handle for the registration, which
//     the connection holds until it ends;
//   CALL [dbo.]qv_app_get_status( ?, ?, ? )
//     (the name in, two integers out) how many live connections hold a
//     registration of that name on the database, and 1 in the second
//     output while none does (else 0);
//   CALL [dbo.]qv_app_registration_unlock()
//     nothing but its log line.
// The three calls are procedure calls of the statement-answer form
// (engine_statement_answers.h) built in behind the answers file, which can
// answer them otherwise. Each step is logged under the connection:
// "remote user=<name>", "remote <kind> user=<name> a=<o> b=<c>", "start
// subscription ...", "create subscription ...", "synchronize subscription
// ...", "lock table=<name> mode=share", "set remote option=...", "clock moved=...", "app register name=<name> handle=<h>", "app status
// name=<name> holders=<n>", "app unlock".
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_fixed_texts.h"

struct sqlite3;
struct a_engine_conn;
struct a_engine_remote;
class c_engine_log;
class c_engine_statement_answers;

// The connection's replication state on its SQLite handle, with the
// functions registered; null when memory is short. Detaching gives up the
// connection's registrations.
a_engine_remote* engine_remote_attach(sqlite3* db, a_engine_conn* conn);
void engine_remote_detach(a_engine_remote* remote);
// Where the current request logs, under whose name.
void engine_remote_request(a_engine_remote* remote, c_engine_log* log, const char* who);
// Whether the statement that just ran was one of the subscription
// statements, which commit as the server's definitions do; asking clears it.
bool engine_remote_take_commit(a_engine_remote* remote);
// The connection's current remote user; null while there is none.
const char* engine_remote_user(const a_engine_remote* remote);

// The statements above: none for another text; the SQLite text that
// carries the statement out when it runs (in `out`); or the refusal. Names
// are looked up on the connection's handle when the text is read.
e_fixed_text engine_remote_statement(const uint8_t* text, size_t length, a_engine_remote* remote, char* out,
                                     size_t size, a_fixed_text_error* error);

// The built-in procedure calls, behind the answers file.
const c_engine_statement_answers& engine_remote_procedures();

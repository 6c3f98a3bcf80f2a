// The request layer's surface for the code above it (the embedded-SQL
// interface, the demo, the benchmarks, end-to-end tests): a client started
// the way the client library starts one, connections made from connection
// strings, requests on them with the outcome of the last one, and the
// teardown. It only composes the layer's own calls: the environment
// (cs_env.h), the connect driver (cs_connect.h), the request steps
// (cs_request.h), the small and statement requests (cs_small_requests.h,
// cs_statement.h) and the status block (cs_status.h). A caller that needs
// more than this reaches those headers directly.
//
// Every request resets the client's status block first, so after a call
// the block (and i_cs_ClientLastError) tells that call's outcome.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cmdseq/cs_env.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_status.h"

class a_cmdseq_conn;
class c_strm_sconn;
struct a_cmdseq_connect_req;

struct a_cmdseq_client {
    a_cmdseq_env env;
    a_cmdseq_status status{};
    int32_t started = 0;  // between a successful start and its stop
};

// Results of the start and the stop.
enum : int {
    CS_CLIENT_OK = 0,
    CS_CLIENT_FAILED = 1,     // a part of the environment could not be made or ended
    // A forked child whose parent had started the client code (a client, or
    // a semaphore set still listed), or a process in which the task
    // library's load-time work never ran, so that every process looks like
    // such a child.
    CS_CLIENT_REFUSED = 2,
    // Another client of this copy of the client code is started: the wait
    // loop's signals serve one environment, as the client library has one.
    CS_CLIENT_BUSY = 3,
    CS_CLIENT_NO_MEMORY = 6,
};

// Starts a client in a fresh record as the client library's start and its
// first context do: the process half, then the environment half (below).
// Refused with CS_CLIENT_BUSY while the process half is started by anyone.
// CS_CLIENT_OK, or another result with nothing left to stop.
[[nodiscard]] int i_cs_ClientStart(a_cmdseq_client* client, int32_t api_kind = CS_API_ESQL, void* owner = nullptr);
// Tears the environment down, then stops the process half. CS_CLIENT_OK
// (also for a record never started), or CS_CLIENT_FAILED with the client
// still started when the stream layer refuses to end.
[[nodiscard]] int i_cs_ClientStop(a_cmdseq_client* client);

// The two halves of a start, for an interface that counts its users of the
// process and of the environment apart (the embedded-SQL interface starts
// the process half at every db_init and builds the environment at its first
// context).
//
// The process half, counted: the first user starts the task and stream
// layers. A forked child whose parent had started the client code (a user
// counted, or a semaphore set still listed), or a process in which the task
// library's load-time work never ran, is refused with CS_CLIENT_REFUSED and
// nothing counted; any other forked child takes fork protection over first.
[[nodiscard]] int i_cs_ClientProcessStart();
// Counts a user out; the last stops the stream and task layers and gives up
// the process's client name. Nothing for a process half not started.
void i_cs_ClientProcessStop();
// Users of the process half now.
int i_cs_ClientProcessUsers();
// The environment half: builds the environment for the interface kind and
// the record's status block with `owner` as its owner (the hooks' cookie).
// CS_CLIENT_OK, or CS_CLIENT_FAILED / CS_CLIENT_NO_MEMORY with nothing left
// to tear down.
[[nodiscard]] int i_cs_ClientEnvStart(a_cmdseq_client* client, int32_t api_kind, void* owner);
// Tears it down: CS_CLIENT_OK (also for a record never started), or
// CS_CLIENT_FAILED with the environment still in place when the stream
// layer refuses to end.
[[nodiscard]] int i_cs_ClientEnvStop(a_cmdseq_client* client);
// Why a start failed, for a caller whose environment could not be built:
// the message with `message_id` when the default language's message file
// opens, else the built-in text naming that file and where it was looked
// for (ut_msg_start_failure_text). Cut to the buffer.
void i_cs_ClientStartFailureText(int32_t message_id, char* text, size_t size);
// Whether the client's waits sleep on its semaphore. Without one (the
// streams not started yet, or no semaphore to be had) a wait only polls.
bool i_cs_ClientWaitsOnSemaphore(const a_cmdseq_client* client);

// Connects with the connection string (no engine or database start): the
// connect driver's result; on 0 and 5 *out is connected and holds one
// reference for the caller, which i_cs_ClientDisconnect gives back. *out is
// NULL on any other result.
[[nodiscard]] int i_cs_ClientConnect(a_cmdseq_client* client, const char* text, a_cmdseq_conn** out);
// The same for a request the caller filled (starts allowed, the current
// connection); its environment is the client's, and its out fields are
// filled as the connect driver fills them.
[[nodiscard]] int i_cs_ClientConnectWith(a_cmdseq_client* client, a_cmdseq_connect_req* request,
                                         a_cmdseq_conn** out);
// Ends the connection (the disconnect request while it is connected) and
// releases the caller's reference: 0, or a request status (2 when it was no
// longer connected). `conn` must not be used afterwards.
int i_cs_ClientDisconnect(a_cmdseq_client* client, a_cmdseq_conn* conn);

// A ping: a request status.
[[nodiscard]] int i_cs_ClientPing(a_cmdseq_client* client, a_cmdseq_conn* conn);
// Executes the statement text at once; *row_count (when given) gets the
// rows the statement touched.
[[nodiscard]] int i_cs_ClientExecute(a_cmdseq_client* client, a_cmdseq_conn* conn, const char* sql,
                                     uint32_t* row_count = nullptr);

// A request of the caller's own: `write` puts the operation's items on the
// session with the presentation calls (strm/strm_pres.h) and returns
// SQLPRES_OK or the failing call's status. The reply must be a header with
// numbered values; each value whose slot has a pointer in `values` is stored
// there (slot 17, the reply flags, is the request layer's).
using cs_client_writer = int (*)(c_strm_sconn* session, void* cookie);
struct a_cmdseq_client_request {
    cs_client_writer write = nullptr;
    void* cookie = nullptr;
    uint32_t* values[CS_NUMBERED_SLOTS] = {};
};
[[nodiscard]] int i_cs_ClientRequest(a_cmdseq_client* client, a_cmdseq_conn* conn,
                                     const a_cmdseq_client_request* request);

// The outcome of the last call as a caller reports it.
constexpr size_t CS_CLIENT_ERROR_TEXT_SIZE = 512;
struct a_cmdseq_client_error {
    int32_t code = 0;  // 0 none, negative an error, positive a warning
    char state[6] = "00000";
    // The server's own text when it sent one; else the client's message for
    // the code with the block's parameters; "unknown error <code>" for a
    // code the client does not know; empty for code 0. Cut to fit.
    char text[CS_CLIENT_ERROR_TEXT_SIZE] = "";
};
void i_cs_ClientLastError(const a_cmdseq_client* client, a_cmdseq_client_error* out);
// The text of a status block's outcome as i_cs_ClientLastError gives it;
// the block's message resources, else its environment's, format it.
void i_cs_StatusText(const a_cmdseq_status* status, char* text, size_t size);

// The send round of the replication agent: it scans the database's
// transaction log from the last position sent with the log-to-SQL
// translation (vostras/logscan), routes every statement to the remote
// users whose subscriptions concern it (statement_routing.h) and has the
// message depot (msg_depot.h) write and send their messages. The scan,
// and the depot with it, lasts one round in batch mode and otherwise stays
// open across rounds until the log changes under it or the depot lets the
// round end.
//
// The round reports through the agent's status callback (title, status
// text, progress, the stop poll) and waits only inside the caller's wait
// callback, through the wait wrapper it is given.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"
#include "vostras/remote/msg_depot.h"

struct AgentConnection;
struct AgentDatabaseInfo;
struct HookProcList;
class MsgSystem;
struct SendState;
struct LogScan;
struct LogScanParms;

// The agent's status callback as the rounds call it: (record, code 0 start
// of progress / 1 progress / 2 status text / 3 title / 4 poll, two values,
// text); the poll answers 0 once a stop was asked for.
using SendStatusCallback = int (*)(void* record, int code, int64_t first, int64_t second, const char* text);

// Status codes the round uses.
enum SendStatusCode : int {
    SEND_STATUS_START = 0,
    SEND_STATUS_PROGRESS = 1,
    SEND_STATUS_TEXT = 2,
    SEND_STATUS_TITLE = 3,
    SEND_STATUS_POLL = 4,
};

// A wait wrapper over the block's wait callback (milliseconds): a 0 answer
// sets the stop flag; the wrapper answers 1 while the flag is clear. The
// depot's waits go through it.
struct SendWaitRecord {
    uint16_t (*wait_callback)(uint32_t milliseconds);
    int32_t* stop_flag;
};
int SendWaitWrapper(void* record, uint32_t milliseconds);

// How often a scan is opened again after the log changed while it was
// being opened, before the round gives up.
constexpr int SEND_OPEN_TRIES = 10;

// What the round opens its scans with; the default is LogScanOpen. Tests
// put one of their own in front of it.
using SendScanOpener = LogScan* (*)(LogScanParms* parms, uint16_t* status);
void SendSetScanOpenerForTests(SendScanOpener opener);

// Null when memory is short or the "SYNCH" session cannot be opened
// (reported). `main` is the agent's SQL session; `info` its database
// information.
SendState* SendStateCreate(const AgentParms* parms, AgentDatabaseInfo* info, AgentConnection* main,
                           HookProcList* hooks, MsgSystem* system, SendStatusCallback status, void* status_record,
                           DepotWaitFunction wait, void* wait_record, uint32_t send_interval, uint32_t resend_wait,
                           bool flag_2000);
// One round: 1, or 0 after a reported failure (or a stop). The countdown
// until the next round: -1 when there is none (batch mode, no depot),
// else the send interval in seconds.
int SendStateRun(SendState* state, int32_t* countdown);
void SendStateDestroy(SendState* state);

// What tests look at.
bool SendStateScanOpen(const SendState* state);
int SendStateLastStatus(const SendState* state);
const SendUserCommune* SendStateDepot(const SendState* state);
const LogScanParms* SendStateScanParms(const SendState* state);
uint16_t SendStateFlags(const SendState* state);

// The agent's receive round: every message waiting on the message links
// (msg_system.h) is read, its sender found (the remote user's positions
// read once per round), and queued into that sender's chain
// (receive_chain.h); complete chains are applied in the order of the
// sender's log on a connection of their own named "Apply" (apply_ops.h),
// with commits at the sender's offsets; out-of-band messages go to the
// received-log file or on to this site's consolidated user (output_log.h);
// and at the end of the round senders whose chains stay broken are asked
// to resend. The main loop makes one receive state per run and runs a round
// whenever its receive countdown runs out.
#pragma once
#include <cstdint>

#include "vostra9.h"
#include "vostras/remote/agent_status.h"

struct AgentDatabaseInfo;
struct AgentConnection;
struct HookProcList;
struct OutputLogSender;
class MsgSystem;
struct ReceiveState;

// The round's hand-over to the main loop.
struct ReceiveSetup {
    const AgentParms* parms = nullptr;
    AgentDatabaseInfo* info = nullptr;     // the "Apply" connection is opened with it
    AgentConnection* session = nullptr;    // the agent's SQL session
    HookProcList* hooks = nullptr;         // may be null
    MsgSystem* system = nullptr;
    AgentStatusCallback status_callback = nullptr;
    AgentStatusRecord* status_record = nullptr;
    OutputLogSender* output_log_sender = nullptr;  // may be null
};

// The receive state, or null: out of memory (6661), or the "Apply"
// connection cannot be opened (reported by the database layer). The
// received-log file (from block version 8020) is opened here when named.
ReceiveState* CreateReceiveState(const ReceiveSetup& setup);

// One round: 1 when it went well, 0 after a reported failure. The
// countdown becomes the receive interval in seconds, -1 in batch mode.
[[nodiscard]] int RunReceiveRound(ReceiveState* state, int32_t* countdown);

// Frees every sender with the messages still queued, which stay on their
// links, the "Apply" connection, the received-log file and the state; null
// is ignored.
void DestroyReceiveState(ReceiveState* state);

// Whether a round stopped on a fatal result (a lost connection, memory):
// every later failure of the state is fatal too.
bool ReceiveFatalStop(const ReceiveState* state);

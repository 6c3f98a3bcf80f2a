// The replication agent's entry: DBDastrel (vostra9.h) takes the caller's
// block, connects, makes the message system, the output-log sender and the
// receive and send states, then runs the main loop, which alternates
// receive rounds (receive_round.h) and send rounds (send_round.h) on their
// countdowns and waits only inside the caller's wait callback. Here are
// the pieces of it that tests reach without a database: the reading of
// the block by its version, the command-line echo, the status callback
// every round reports through, and the run's error count.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"
#include "vostras/remote/agent_status.h"

// The program version the banner shows.
extern const char AGENT_VERSION_TEXT[];
// Defaults of fields an older block lacks.
constexpr uint32_t AGENT_DEFAULT_MAX_MESSAGE_LENGTH = 25000;
constexpr uint32_t AGENT_DEFAULT_RECEIVE_CACHE = 0xA00000;
// A wait longer than this many seconds asks the shutdown hook before it.
constexpr int32_t AGENT_SHUTDOWN_ASK_BEFORE = 61;
// Masked echo values are built in a buffer of this size.
constexpr size_t AGENT_ECHO_BUFFER_SIZE = 256;

// The block as the run uses it: every field the block's version has, every
// later one at its default (a later field of an older block is never read),
// the flag defaults applied. The default flag bits are also written into
// the caller's block.
AgentParms ReadAgentParms(AgentParms* block);

// The command line from element 1 on, each element shown with its index;
// the element after "-c", "-cq" or "-ek" (any case) as one '*' per
// character, at most AGENT_ECHO_BUFFER_SIZE - 1. DBDastrel shows each as
// message 8958.
using AgentEchoFunction = void (*)(int index, const char* text, void* data);
void EchoAgentCommandLine(const char* const* arguments, AgentEchoFunction show, void* data);

// The status callback over the run's record (agent_status.h): codes 0 to 4;
// any other code answers 1.
int AgentStatus(AgentStatusRecord* record, int code, int64_t first, int64_t second, const char* text);

// The errors reported through the run's wrappers since the last call; the
// count starts again at 0.
int AgentTakeErrorCount();

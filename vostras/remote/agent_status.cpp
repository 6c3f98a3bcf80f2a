// Pauses of the agent's rounds through the caller's wait callback
// (agent_status.h).
#include "vostras/remote/agent_status.h"

bool AgentStopRequested(const AgentStatusRecord* record) {
    return record != nullptr && record->stop_flag != nullptr && *record->stop_flag != 0;
}

bool AgentPause(AgentStatusRecord* record, uint32_t seconds) {
    if (record == nullptr) return true;
    if (AgentStopRequested(record)) return false;
    if (record->wait_callback == nullptr || seconds == 0) return true;
    // The callback takes milliseconds in 32 bits: a longer pause is cut.
    const uint32_t ms = seconds > UINT32_MAX / 1000 ? UINT32_MAX : seconds * 1000;
    if (record->wait_callback(ms) != 0) return true;
    if (record->stop_flag != nullptr) *record->stop_flag = 1;
    return false;
}

// The agent's status record: one per run, the user record of the status
// callback through which the receive and send rounds (and the log scan)
// report progress, titles and status texts, and poll for a stop. It also
// carries the caller's wait callback and the stop flag, so that every pause
// of a round waits inside the caller's callback and a stop request ends
// it: the agent waits nowhere else. The callback's behaviour per code is
// the entry point's; the rounds only call it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"

// Status callback codes.
enum AgentStatusCode : int {
    AGENT_STATUS_START = 0,     // progress bar from the first value to the second
    AGENT_STATUS_PROGRESS = 1,  // the bar at the first value
    AGENT_STATUS_TEXT = 2,      // the text to the status-text callback
    AGENT_STATUS_TITLE = 3,     // the title line from the text
    AGENT_STATUS_POLL = 4,      // 1 unless a stop was asked for
};

constexpr size_t AGENT_STATUS_BUFFER_SIZE = 256;

using AgentWaitCallback = uint16_t (*)(uint32_t milliseconds);

struct AgentStatusRecord {
    int64_t start = 0;  // the progress bar's start
    double scale = 0;   // percent per offset unit
    int32_t last_percentage = 0;
    int32_t* stop_flag = nullptr;  // set once the caller asked to stop
    AgentWaitCallback wait_callback = nullptr;
    const char* database_name = nullptr;  // for titles; may be null
    const char* title = nullptr;          // the program title
    ToolMessageCallback status_text_callback = nullptr;
    int (*progress_callback)(int position, int maximum) = nullptr;
    uint16_t (*title_callback)(const char* text) = nullptr;
    char buffer[AGENT_STATUS_BUFFER_SIZE] = {};
};

using AgentStatusCallback = int (*)(AgentStatusRecord* record, int code, int64_t first, int64_t second,
                                    const char* text);

// Whether the run was asked to stop (the flag set; no callback called).
bool AgentStopRequested(const AgentStatusRecord* record);

// Waits `seconds` inside the caller's wait callback: true when the wait
// ended normally, false when a stop was asked for, before or by the wait
// (the stop flag is then set). Without a wait callback nothing is waited.
[[nodiscard]] bool AgentPause(AgentStatusRecord* record, uint32_t seconds);

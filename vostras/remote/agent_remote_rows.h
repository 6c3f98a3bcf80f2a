// The readings of a catalogue column's text that the agent's statements
// share (agent_remote_rows.cpp); nothing outside vostras/remote includes
// this header.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostras/remote/agent_database.h"

bool AgentIsNull(const AgentColumnValue& v);
// The leading (signed) decimal digits after blanks; 0 for NULL, none, or
// beyond 64 bits. `known`: false for NULL.
int64_t AgentNumberOf(const AgentColumnValue& v, bool* known = nullptr);
// The same, 0 beyond 32 bits.
int32_t AgentInt32Of(const AgentColumnValue& v);
// The text cut to the buffer (size above 0), trailing blanks removed.
void AgentTextOf(const AgentColumnValue& v, char* buffer, size_t size);
// The text begins with "Y".
bool AgentIsYes(const AgentColumnValue& v);

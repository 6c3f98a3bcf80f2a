// Fuzz target for the conversion of a remote user's row of "USR_CRS" into
// the agent's record (AgentRemoteUserOfRow, with the send schedule,
// vostras/remote/agent_remote_statements.h). The input is cut into up to
// 21 columns, each a flag byte (bit 0: NULL), a length byte and that many
// bytes (fewer when the input ends). The texts arrive terminated inside
// their buffers without trailing blanks; the offsets are those of the
// columns' texts; the due and window flags are 0 or 1; nothing outside
// the columns is read.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "vostras/remote/agent_remote_statements.h"

namespace agent_remote_user_fuzz {

using tool_fuzz::fail;

namespace {

void check_text(const char* text, size_t size) {
    const void* end = memchr(text, 0, size);
    if (end == nullptr) fail();
    const size_t n = static_cast<size_t>(static_cast<const char*>(end) - text);
    if (n != 0 && text[n - 1] == ' ') fail();
}

}  // namespace

ZRV_FUZZ_ENTRY(agent_remote_user)(const uint8_t* data, size_t size) {
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    std::vector<AgentColumnValue> columns;
    size_t at = 0;
    while (at + 2 <= size && columns.size() < AGENT_REMOTE_USER_COLUMNS) {
        const bool is_null = (data[at] & 1) != 0;
        size_t n = data[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        // Each value in a block of its exact size.
        blocks.emplace_back(new uint8_t[n != 0 ? n : 1]);
        if (n != 0) memcpy(blocks.back().get(), data + at, n);
        at += n;
        AgentColumnValue v;
        v.is_null = is_null ? 1 : 0;
        v.length = static_cast<uint32_t>(n);
        v.data = blocks.back().get();
        columns.push_back(v);
    }
    AgentRemoteUser u;
    AgentRemoteUserOfRow(columns.data(), static_cast<int>(columns.size()), &u);
    check_text(u.user_name, sizeof u.user_name);
    check_text(u.type_name, sizeof u.type_name);
    check_text(u.address, sizeof u.address);
    const int offsets[] = {7, 8, 10, 11};
    const uint64_t got[] = {u.log_sent, u.confirm_sent, u.log_received, u.confirm_received};
    for (int i = 0; i < 4; ++i) {
        const int c = offsets[i];
        const uint64_t want = c < static_cast<int>(columns.size())
                                  ? AgentOffsetOfText(columns[c].data, columns[c].length, columns[c].is_null != 0)
                                  : AGENT_NO_OFFSET;
        if (got[i] != want) fail();
    }
    if ((u.due != 0 && u.due != 1) || (u.window != 0 && u.window != 1) || (u.consolidate != 0 && u.consolidate != 1))
        fail();
    return 0;
}

}  // namespace agent_remote_user_fuzz

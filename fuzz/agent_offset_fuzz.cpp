// Fuzz target for the reading of a log offset from the catalogue's decimal
// text (AgentOffsetOfText, vostras/remote/agent_remote_statements.h): the
// first byte's bit 0 says NULL; then any text. Checked against a model:
// NULL gives all ones; otherwise blanks and tabs are skipped and the
// leading digits give the number, 0 when there are none or they pass 64
// bits, whatever their count of leading zeros.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "vostras/remote/agent_remote_statements.h"

namespace agent_offset_fuzz {

using tool_fuzz::fail;

namespace {

uint64_t model(const uint8_t* text, size_t n) {
    size_t i = 0;
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    unsigned __int128 v = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > UINT64_MAX) return 0;
    }
    return static_cast<uint64_t>(v);
}

}  // namespace

ZRV_FUZZ_ENTRY(agent_offset)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool is_null = (data[0] & 1) != 0;
    // A block of its own, so a read past the text is seen.
    std::vector<uint8_t> text(data + 1, data + size);
    const uint64_t got = AgentOffsetOfText(text.empty() ? nullptr : text.data(), text.size(), is_null);
    const uint64_t want = is_null ? AGENT_NO_OFFSET : model(text.data(), text.size());
    if (got != want) fail();
    return 0;
}

}  // namespace agent_offset_fuzz

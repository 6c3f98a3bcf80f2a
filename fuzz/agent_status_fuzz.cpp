// Fuzz target for the agent's status callback (AgentStatus,
// vostras/remote/agent_main.h): the input is a run of calls, each a code
// byte, two 64-bit values and a text (a length byte and its bytes), over a
// record whose database name and title come from the input too. Checked:
// the progress bar only ever gets 0 to 100 and only moves forward after a
// start; a title fits the record's buffer; once the wait callback answered
// 0 the poll answers 0 and nothing is shown any more.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "utils/ut_reader.h"
#include "vostras/remote/agent_main.h"

namespace agent_status_fuzz {

using tool_fuzz::fail;

namespace {

struct Seen {
    int last = -1;
    bool started = false;
    bool stopped_shown = false;
    bool stop_answered = false;
    uint8_t wait_answers = 0;  // bit n: the n-th wait answers 0
    int waits = 0;
};
Seen g_seen;
int32_t g_stop = 0;

int progress(int position, int maximum) {
    if (g_stop != 0) g_seen.stopped_shown = true;
    if (maximum == 100) {
        if (position != 0) fail();
        g_seen.started = true;
        g_seen.last = 0;
        return 0;
    }
    if (maximum != 0 || position < 0 || position > 100 || !g_seen.started || position <= g_seen.last) fail();
    g_seen.last = position;
    return 0;
}
uint16_t title(const char* text) {
    if (g_stop != 0) g_seen.stopped_shown = true;
    if (strlen(text) >= AGENT_STATUS_BUFFER_SIZE) fail();
    return 1;
}
int status_text(const char*) {
    if (g_stop != 0) g_seen.stopped_shown = true;
    return 0;
}
uint16_t wait(uint32_t) {
    const bool stop = (g_seen.wait_answers >> (g_seen.waits++ % 8)) & 1;
    return stop ? 0 : 1;
}

}  // namespace

ZRV_FUZZ_ENTRY(agent_status)(const uint8_t* data, size_t size) {
    ut_reader in(data, size);
    g_seen = Seen{};
    g_stop = 0;
    uint8_t answers = 0, name_length = 0, title_length = 0;
    if (!in.u8(&answers) || !in.u8(&name_length) || !in.u8(&title_length)) return 0;
    g_seen.wait_answers = answers;
    const uint8_t* name = nullptr;
    const uint8_t* title_bytes = nullptr;
    if (!in.bytes(name_length, &name) || !in.bytes(title_length, &title_bytes)) return 0;
    const std::string database(reinterpret_cast<const char*>(name), name_length);
    const std::string program(reinterpret_cast<const char*>(title_bytes), title_length);
    AgentStatusRecord r{};
    r.stop_flag = &g_stop;
    r.wait_callback = wait;
    r.database_name = (answers & 0x80) != 0 ? nullptr : database.c_str();
    r.title = program.c_str();
    r.title_callback = title;
    r.status_text_callback = status_text;
    r.progress_callback = progress;
    for (;;) {
        uint8_t code = 0, text_length = 0;
        uint64_t first = 0, second = 0;
        const uint8_t* text = nullptr;
        if (!in.u8(&code) || !in.u64le(&first) || !in.u64le(&second) || !in.u8(&text_length) ||
            !in.bytes(text_length, &text))
            break;
        const std::string t(reinterpret_cast<const char*>(text), text_length);
        const int signed_code = static_cast<int8_t>(code) % 8;
        const bool stopped_before = g_stop != 0;
        const int result = AgentStatus(&r, signed_code, static_cast<int64_t>(first), static_cast<int64_t>(second),
                                       (code & 0x80) != 0 ? nullptr : t.c_str());
        if (signed_code == AGENT_STATUS_POLL && result != (g_stop == 0 ? 1 : 0)) fail();
        if (stopped_before && g_seen.stopped_shown) fail();
        if ((signed_code < 0 || signed_code > 4) && result != 1) fail();
    }
    return 0;
}

}  // namespace agent_status_fuzz

// Fuzz target for sqlerror_message: an SQLCA with any code, any message
// parameter bytes and any message_length, into a buffer of any size, with
// and without a started context. Input: byte 0 bit 0 starts the SQLCA with
// db_init (once per process, kept), bit 1 picks a code from the client's
// table over bytes 1-4; bytes 1-4 the code; bytes 5-6 message_length; byte
// 7 the buffer size (0 to 255); then the parameter bytes (at most 70).
// - The text ends in a NUL inside the size (nothing for size 0), nothing is
//   written past it, and the SQLCA itself is not changed beyond its code
//   and state.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cmdseq/cs_error_table.h"
#include "tamso9.h"

#include "fuzz/fuzz_entry.h"

namespace esql_error_text_fuzz {

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 32;

[[noreturn]] void fail() { abort(); }

SQLCA* started() {
    static SQLCA ca;
    static bool ready = false;
    if (!ready) {
        ready = true;
        // Without language files the context still starts; either way the
        // text must come out whole.
        (void)db_init(&ca);
    }
    return &ca;
}

}  // namespace

ZRV_FUZZ_ENTRY(esql_error_text)(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    SQLCA own;
    memset(&own, 0, sizeof own);
    SQLCA* ca = (data[0] & 1) ? started() : &own;
    int32_t code = 0;
    memcpy(&code, data + 1, 4);
    if (data[0] & 2) code = error_table[static_cast<uint32_t>(code) % CS_ERROR_ROWS].code;
    ca->code = code;
    int16_t length = 0;
    memcpy(&length, data + 5, 2);
    ca->message_length = length;
    memset(ca->message_parms, 0, sizeof ca->message_parms);
    const size_t parms = size - 8 < sizeof ca->message_parms ? size - 8 : sizeof ca->message_parms;
    memcpy(ca->message_parms, data + 8, parms);
    SQLCA before;
    memcpy(&before, ca, sizeof before);
    const int room = data[7];
    std::vector<uint8_t> buffer(static_cast<size_t>(room) + kGuardBytes, kGuard);
    char* text = reinterpret_cast<char*>(buffer.data());
    if (sqlerror_message(ca, text, room) != text) fail();
    if (room > 0 && memchr(text, 0, static_cast<size_t>(room)) == nullptr) fail();
    for (size_t i = static_cast<size_t>(room); i < buffer.size(); ++i)
        if (buffer[i] != kGuard) fail();
    if (room == 0 && buffer[0] != kGuard) fail();
    if (ca->message_length != before.message_length ||
        memcmp(ca->message_parms, before.message_parms, sizeof ca->message_parms) != 0 ||
        memcmp(ca->counters, before.counters, sizeof ca->counters) != 0)
        fail();
    return 0;
}

}  // namespace esql_error_text_fuzz

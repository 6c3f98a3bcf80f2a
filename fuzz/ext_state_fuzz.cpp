// Fuzz target for the synchronisation client's extended-state text
// (vostras/sync/sync_ext_state.h), which it loads from a catalogue row.
// Input: the stored text (up to a NUL, any length). The load keeps at most
// 2047 bytes; a number is one to eight hexadecimal digits and reads back the
// same when written again; removal shortens the text; the setters append
// one pair within 1024 bytes or leave the text as it was.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "utils/ut_alloc.h"
#include "vostras/sync/sync_ext_state.h"

namespace ext_state_fuzz {

using tool_fuzz::fail;

ZRV_FUZZ_ENTRY(ext_state)(const uint8_t* data, size_t size) {
    const std::string stored(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    ExtendedState s;
    LoadExtendedState(&s, stored.c_str());
    const std::string loaded = ExtendedStateText(&s);
    if (s.length > SYNC_EXT_STATE_CAPACITY - 1 || loaded.size() != s.length ||
        loaded != stored.substr(0, SYNC_EXT_STATE_CAPACITY - 1))
        fail();
    uint32_t value = 0;
    if (GetStateInt(&s, SYNC_STATE_DOWNLOAD_KEPT, &value)) {
        char* text = nullptr;
        if (!GetStateText(&s, SYNC_STATE_DOWNLOAD_KEPT, &text)) fail();
        const size_t digits = strlen(text);
        if (digits == 0 || digits > 8 || strspn(text, "0123456789abcdefABCDEF") != digits) fail();
        char again[16];
        snprintf(again, sizeof again, "%X", value);
        if (strtoul(text, nullptr, 16) != value || strtoul(again, nullptr, 16) != value) fail();
        ut_free(text);
    }
    for (int key : {SYNC_STATE_DOWNLOAD_FILE, SYNC_STATE_DOWNLOAD_KEPT}) {
        const uint32_t before = s.length;
        if (RemoveStateKey(&s, key) && s.length >= before) fail();
        if (s.length != strlen(ExtendedStateText(&s))) fail();
    }
    const std::string after = ExtendedStateText(&s);
    const bool set = SetStateText(&s, SYNC_STATE_DOWNLOAD_FILE, "/d") != 0;
    if (!set && after != ExtendedStateText(&s)) fail();
    if (set && (s.length + 1 > SYNC_EXT_STATE_SET_LIMIT || s.length != strlen(ExtendedStateText(&s)))) fail();
    if (set) {
        const std::string with_path = ExtendedStateText(&s);
        if (SetStateInt(&s, SYNC_STATE_DOWNLOAD_KEPT, value)) {
            char digits[16];
            snprintf(digits, sizeof digits, ";di=%X", value);
            if (std::string(ExtendedStateText(&s)) != with_path + digits || s.length + 1 > SYNC_EXT_STATE_SET_LIMIT)
                fail();
        } else if (with_path != ExtendedStateText(&s)) {
            fail();
        }
    }
    return 0;
}

}  // namespace ext_state_fuzz

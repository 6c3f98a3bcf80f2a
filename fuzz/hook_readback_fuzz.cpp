// Fuzz target for the reading back of #hook_dict (HookCall::
// setOutputDictEntry and getValue, vostras/remote/hook_procedures.h): any
// rows a procedure could leave. Input: the hook's row (byte 0, modulo the
// table), then rows of a name length byte, the name's bytes, a value length
// byte (twice it is the value's length) and the value's bytes; a name of
// length 0 takes one of the call's own names (the next byte picks it). A
// row is taken exactly when the call has an entry of exactly its name (to
// its first NUL); its value is then what came (to its first NUL) cut to 255
// bytes; any other name has no value.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "vostras/remote/hook_procedures.h"

namespace hook_readback_fuzz {

using tool_fuzz::fail;

ZRV_FUZZ_ENTRY(hook_readback)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const HookDefinition& row = HOOK_DEFINITIONS[data[0] % HOOK_DEFINITION_COUNT];
    HookProcList list{};
    list.init(nullptr, nullptr, 0, row.program);
    if (list.add("owner", row.procedure) != 1) fail();
    HookCall* call = list.newCall(row.procedure);
    if (call == nullptr) fail();
    size_t entries = 0;
    while (row.entries[entries].name != nullptr) ++entries;
    // An indexed template's copy, as the program makes them.
    for (size_t i = 0; i < entries; ++i)
        if ((row.entries[i].flags & HOOK_ENTRY_INDEXED) != 0)
            (void)call->setInputDictEntry((std::string(row.entries[i].name) + "_0").c_str(), "copy");

    size_t at = 1;
    while (at < size) {
        std::string name;
        size_t n = data[at++];
        if (n == 0 && entries != 0 && at < size) {
            name = row.entries[data[at++] % entries].name;
        } else {
            n = std::min(n, size - at);
            name.assign(reinterpret_cast<const char*>(data + at), n);
            at += n;
        }
        if (at >= size) break;
        const size_t length = std::min<size_t>(size_t{data[at]} * 2, size - at - 1);
        const std::string value(reinterpret_cast<const char*>(data + at + 1), length);
        at += 1 + length;

        const std::string key = name.c_str();
        int by_prefix = 0;
        const HookDictEntry* e = call->findEntry(key.c_str(), &by_prefix);
        const bool exact = e != nullptr && !by_prefix;
        const int taken = call->setOutputDictEntry(name.c_str(), value.c_str());
        if (taken != (exact ? 1 : 0)) fail();
        const char* got = call->getValue(name.c_str());
        if (exact != (got != nullptr)) fail();
        if (exact && std::string(got) != std::string(value.c_str()).substr(0, HOOK_VALUE_MAX)) fail();
    }
    call->destroy(1);
    list.destroy(0);
    return 0;
}

}  // namespace hook_readback_fuzz

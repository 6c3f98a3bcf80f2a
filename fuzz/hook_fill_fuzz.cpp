// Fuzz target for the statements that fill #hook_dict (HookCall::
// getFillDictEntrySQL, vostras/remote/hook_procedures.h). Input: the hook's
// row (byte 0, modulo the table), then records of a selector byte (bit 0:
// an indexed name "<template>_<n>", else one of the row's names), a length
// byte (twice it is the value's length) and the value's bytes, each set as
// an input. The batch, read by the stand-in server's literal rules, must
// hold one statement per entry passed, each name once, as one closed
// literal equal to the name, and its value equal to what went in (to its
// first NUL) cut to 255 bytes; nothing else.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_file_statements.h"
#include "vostras/remote/hook_procedures.h"

namespace hook_fill_fuzz {

using tool_fuzz::fail;

namespace {

struct Expected {
    std::string value;
    bool passed;
};

bool literal(const std::string& text, size_t* at, std::string* out) {
    c_engine_buf bytes;
    if (!engine_read_literal(text.data(), text.size(), at, &bytes)) return false;
    out->assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
}

bool word(const std::string& text, size_t* at, const char* w) {
    const size_t n = strlen(w);
    if (text.compare(*at, n, w) != 0) return false;
    *at += n;
    return true;
}

}  // namespace

ZRV_FUZZ_ENTRY(hook_fill)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const HookDefinition& row = HOOK_DEFINITIONS[data[0] % HOOK_DEFINITION_COUNT];
    HookProcList list{};
    list.init(nullptr, nullptr, 0, row.program);
    if (list.add("owner", row.procedure) != 1) fail();
    HookCall* call = list.newCall(row.procedure);
    if (call == nullptr) fail();

    std::map<std::string, Expected> model;
    size_t entries = 0;
    for (const HookEntryDefinition* d = row.entries; d->name != nullptr; ++d, ++entries) {
        const bool unset = d->default_value == nullptr;
        model[d->name] = {unset ? "" : d->default_value, !(unset && (d->flags & HOOK_ENTRY_OPTIONAL) != 0)};
    }
    size_t at = 1;
    while (at + 2 <= size && entries != 0) {
        const uint8_t selector = data[at];
        const size_t length = std::min<size_t>(size_t{data[at + 1]} * 2, size - at - 2);
        const std::string bytes(reinterpret_cast<const char*>(data + at + 2), length);
        at += 2 + length;
        const HookEntryDefinition& d = row.entries[(selector >> 1) % entries];
        std::string name = d.name;
        if ((selector & 1) != 0) name += "_" + std::to_string((selector >> 4) % 4);
        const std::string value = std::string(bytes.c_str()).substr(0, HOOK_VALUE_MAX);
        int by_prefix = 0;
        HookDictEntry* before = call->findEntry(name.c_str(), &by_prefix);
        const int set = call->setInputDictEntry(name.c_str(), bytes.c_str());
        if (set != (before != nullptr)) fail();
        if (set) model[name] = {value, true};
    }

    const char* fill = call->getFillDictEntrySQL();
    size_t passed = 0;
    for (const auto& [name, e] : model) passed += e.passed;
    if ((fill == nullptr) != (passed == 0)) fail();
    std::map<std::string, std::string> seen;
    const std::string text = fill != nullptr ? fill : "";
    size_t p = 0;
    while (p < text.size()) {
        std::string name, value;
        if (!word(text, &p, "insert into #hook_dict values( ") || !literal(text, &p, &name) || !word(text, &p, ",") ||
            !literal(text, &p, &value) || !word(text, &p, " ); "))
            fail();
        if (!seen.emplace(name, value).second) fail();
    }
    if (seen.size() != passed) fail();
    for (const auto& [name, e] : model) {
        const auto it = seen.find(name);
        if (e.passed != (it != seen.end())) fail();
        if (e.passed && it->second != e.value) fail();
    }
    call->destroy(1);
    list.destroy(0);
    return 0;
}

}  // namespace hook_fill_fuzz

// The replication agent's hook procedures (hook_procedures.h) over its
// database layer (agent_database.h): the probe of the program "quarnvil",
// one call run through #hook_dict, and the one-line call the agent's
// rounds use.
#include <cstdarg>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_str.h"
#include "vostras/remote/agent_database.h"
#include "vostras/remote/hook_procedures.h"

namespace {

constexpr char kProgram[] = "quarnvil";
// The block version from which the log callback serves the hooks.
constexpr int16_t kLogCallbackVersion = 16;

// A column's text, cut to HOOK_VALUE_MAX bytes (NULL: empty).
void column_text(AgentConnection* c, int column, char (&out)[HOOK_VALUE_MAX + 1]) {
    AgentColumnValue v;
    // Emptied first, so a failed read, a NULL or a missing data pointer leaves the caller a valid
    // empty string.
    out[0] = '\0';
    if (GetAgentColumn(c, column, &v) != AGENT_OK || v.is_null || v.data == nullptr) return;
    size_t n = v.length < HOOK_VALUE_MAX ? v.length : HOOK_VALUE_MAX;
    // A NUL inside ends the text as C reads it.
    const void* nul = memchr(v.data, 0, n);
    // The bytes "ab", NUL, "cd" have length 5 but give n = 2; only the part within the cut is
    // searched.
    if (nul != nullptr) n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - v.data);
    memcpy(out, v.data, n);
    out[n] = '\0';
}

}  // namespace

// Runs the probe query and gathers one entry per row. Null comes back when memory runs out or when
// opening, fetching, adding or closing fails, so a partial list is never returned.
// CallHookProcedure accepts that null and then calls nothing.
HookProcList* LoadHookProcList(AgentConnection* c, const AgentParms* parms) {
    auto* list = static_cast<HookProcList*>(ut_try_alloc(sizeof(HookProcList)));
    if (list == nullptr) return nullptr;
    const ToolMessageCallback message =
        parms->version > kLogCallbackVersion && parms->log_callback != nullptr ? parms->log_callback
                                                                                : parms->message_callback;
    list->init(parms->error_callback, message, (parms->flags & AGENT_FLAG_VERBOSE) != 0, kProgram);
    int columns = 0;
    if (OpenAgentCursor(c, "ProcHookProbe", list->getProbeSQL(), &columns, 0, 0) != AGENT_OK) {
        list->destroy(1);
        return nullptr;
    }
    int result = AGENT_OK;
    bool added = true;
    // `added` is tested before the fetch, so a failed add ends the loop while `result` still holds
    // AGENT_OK.
    while (added && (result = FetchAgentCursor(c, "ProcHookProbe")) == AGENT_OK) {
        char owner[HOOK_VALUE_MAX + 1];
        char name[HOOK_VALUE_MAX + 1];
        column_text(c, 0, owner);
        column_text(c, 1, name);
        added = list->add(owner, name) != 0;
    }
    // Both tests are needed: a fetch error leaves `added` true, and a failed add leaves `result`
    // at AGENT_OK. Only running out of rows means the list is complete.
    if (added && result == AGENT_NO_MORE_ROWS) {
        list->list();
        if (CloseAgentCursor(c, "ProcHookProbe") == AGENT_OK) return list;
    } else {
        (void)CloseAgentCursor(c, "ProcHookProbe");
    }
    list->destroy(1);
    return nullptr;
}

// The read-back has to come after the procedure and before the drop, while the table still exists.
// Only the drop's result is returned; those of the earlier steps are discarded.
int RunHookCall(AgentConnection* c, HookCall* call, int read_back) {
    (void)ExecuteAgentStatement(c, HOOK_DICT_CREATE);
    if (const char* fill = call->getFillDictEntrySQL(); fill != nullptr) (void)ExecuteAgentStatement(c, fill);
    (void)ExecuteAgentStatement(c, call->getExecuteSQL());
    if (read_back) {
        int columns = 0;
        if (OpenAgentCursor(c, "DictEntries", HOOK_DICT_SELECT, &columns, 0, 0) == AGENT_OK) {
            // Any result but AGENT_OK ends the loop, so entries read before a fetch error are
            // kept.
            while (FetchAgentCursor(c, "DictEntries") == AGENT_OK) {
                char name[HOOK_VALUE_MAX + 1];
                char value[HOOK_VALUE_MAX + 1];
                column_text(c, 0, name);
                column_text(c, 1, value);
                (void)call->setOutputDictEntry(name, value);
            }
            call->dumpDictEntries();
            (void)CloseAgentCursor(c, "DictEntries");
        }
    }
    return ExecuteAgentStatement(c, HOOK_DICT_DROP);
}

// The arguments are name and value strings up to a null, then name, kind and destination triples
// up to a second null: "a", "1", nullptr, "b", HOOK_OUTPUT_FLAG, &flag, nullptr. Both nulls are
// required, even with no pairs or triples. Without a call to make, the destinations stay
// untouched, so callers must preset them.
int CallHookProcedure(AgentConnection* c, HookProcList* list, const char* hook, ...) {
    HookCall* call = list != nullptr ? list->newCall(hook) : nullptr;
    if (call == nullptr) return AGENT_OK;
    va_list args;
    va_start(args, hook);
    for (const char* name = va_arg(args, const char*); name != nullptr; name = va_arg(args, const char*)) {
        const char* value = va_arg(args, const char*);
        (void)call->setInputDictEntry(name, value);
    }
    int result = RunHookCall(c, call, 1);
    for (const char* name = va_arg(args, const char*); name != nullptr; name = va_arg(args, const char*)) {
        const int kind = va_arg(args, int);
        void* destination = va_arg(args, void*);
        const char* value = call->getValue(name);
        // A flag is written every time: "true" gives 1, while "1" or a missing entry gives 0. A
        // missing text leaves its destination as it was.
        if (kind == HOOK_OUTPUT_FLAG)
            *static_cast<int*>(destination) = value != nullptr && ut_stricmp(value, "TRUE") == 0;
        else if (kind == HOOK_OUTPUT_TEXT && value != nullptr)
            strcpy(static_cast<char*>(destination), value);
    }
    va_end(args);
    // The commit runs even after a failed call, whose result then takes precedence over the
    // commit's.
    const int committed = CommitAgentConnection(c);
    if (result == AGENT_OK) result = committed;
    call->destroy(1);
    return result;
}

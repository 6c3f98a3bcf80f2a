// The agent's statements (agent_database.h): one executed at once, one
// executed with the bookkeeping of the SQL variables the connection made
// (a variable is made once per connection), commit and rollback. A failure
// goes to the agent's error reporting, whose result is returned.
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/remote/agent_database_internal.h"
#include "vostras/tool_common.h"
#include "vostras/tool_text.h"

namespace {

constexpr int32_t kVariableExists = -261;

bool same_name(const char* name, const char* text, size_t length) {
    return strlen(name) == length && ut_strnicmp(name, text, length) == 0;
}

// The first entry of the name leaves the list.
void forget(AgentConnection* c, const char* name, size_t length) {
    for (AgentVariable** at = &c->variables; *at != nullptr; at = &(*at)->next) {
        if (!same_name((*at)->name, name, length)) continue;
        AgentVariable* gone = *at;
        *at = gone->next;
        ut_free(gone);
        return;
    }
}

}  // namespace

int ExecuteAgentStatement(AgentConnection* c, const char* text) {
    dbpp_execute_imm(&c->ca, text);
    return c->ca.code < 0 ? ReportAgentSqlError(c, text) : AGENT_OK;
}

int ExecuteTrackedStatement(AgentConnection* c, char* statement) {
    c->retry = 0;
    const size_t length = statement != nullptr ? strlen(statement) : 0;
    size_t start = 0, n = 0;
    const AgentTrackedKind kind = ReadTrackedStatement(statement, length, &start, &n);
    if (kind == AGENT_TRACKED_CREATE) {
        ToolStrUpper(statement);
        for (const AgentVariable* v = c->variables; v != nullptr; v = v->next)
            if (same_name(v->name, statement + start, n)) return AGENT_OK;
        auto* v = static_cast<AgentVariable*>(ut_try_alloc(sizeof(AgentVariable) + n));
        if (v == nullptr) {
            ToolPrintMessage(c->info->error_callback, AGENT_MSG_NO_MEMORY);
            return AGENT_NO_MEMORY;
        }
        memcpy(v->name, statement + start, n);
        v->name[n] = '\0';
        v->next = c->variables;
        c->variables = v;
        const int result = ExecuteAgentStatement(c, statement);
        // A variable the server did not make is made again next time
        // (one it has already stays listed).
        if (c->ca.code < 0 && c->ca.code != kVariableExists && c->variables == v) {
            c->variables = v->next;
            ut_free(v);
        }
        return result;
    } else if (kind == AGENT_TRACKED_DROP) {
        forget(c, statement + start, n);
    }
    return ExecuteAgentStatement(c, statement);
}

void AgentForgetVariable(AgentConnection* c, const char* name) { forget(c, name, strlen(name)); }

int CommitAgentConnection(AgentConnection* c) {
    dbpp_commit(&c->ca, DB_COMMIT);
    return c->ca.code < 0 ? ReportAgentSqlError(c, nullptr) : AGENT_OK;
}

int RollbackAgentConnection(AgentConnection* c) {
    dbpp_rollback(&c->ca, 0);
    return c->ca.code < 0 ? ReportAgentSqlError(c, nullptr) : AGENT_OK;
}

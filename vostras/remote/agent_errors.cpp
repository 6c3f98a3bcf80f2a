// The agent's error reporting (agent_database.h): the error goes to the
// user with its code and text; a deadlock-type error rolls the connection
// back and marks it for a retry; while a remote user's message is being
// applied the text (and the failing statement) also go to the database's
// Replication_error procedures, on a connection of its own ("ERROR") that
// is closed however the report ends.
#include <cstdio>
#include <cstring>
#include <string>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/remote/agent_database_internal.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tool_sql.h"

namespace {

constexpr int32_t kNoReport = -288;
constexpr int32_t kConnectionLost1 = -308;
constexpr int32_t kConnectionLost2 = -101;

bool deadlock_type(int32_t code) { return code == -306 || code == -307 || code == -210; }

// Closes the connection when the scope ends, whichever way it ends.
struct ClosingConnection {
    AgentConnection* c;
    ~ClosingConnection() { CloseAgentConnection(c); }
};

// One call of a Replication_error procedure with the text as its varchar
// parameter: prepared, executed, dropped. False after a reported failure;
// -288 goes unreported and is no failure.
bool call_procedure(AgentConnection* e, const char* call, const char* text, size_t length) {
    SQLCA* ca = &e->ca;
    int16_t number = 0;
    if (!ToolSqlPrepare(ca, call, &number)) return ca->code == kNoReport || AgentReportSqlCode(e) == 0;
    // A value the varying form cannot carry goes in the long form (the
    // client refuses what no single value may hold).
    const bool long_form = length > AGENT_COLUMN_MAX;
    const size_t header = long_form ? sizeof(int32_t) * 3 : sizeof(uint16_t);
    auto* buffer = static_cast<uint8_t*>(ut_try_alloc(header + length + 1));
    if (buffer == nullptr) {
        ToolPrintMessage(e->info->error_callback, AGENT_MSG_NO_MEMORY);
        (void)ToolSqlDropStatement(ca, &number);
        return false;
    }
    static const ToolSqlVarDesc kVar[] = {{SQLDA_VARTEXT, 2}};
    ToolStaticSqlda<1> input(kVar);
    if (long_form) {
        const auto n = static_cast<int32_t>(length);
        memcpy(buffer, &n, sizeof n);
        memcpy(buffer + sizeof n, &n, sizeof n);
        memcpy(buffer + 2 * sizeof n, &n, sizeof n);
        input.var(0).type = SQLDA_LONGVARTEXT;
    } else {
        const auto n = static_cast<uint16_t>(length);
        memcpy(buffer, &n, sizeof n);
        input.var(0).length = static_cast<int16_t>(length + sizeof n);
    }
    if (length != 0) memcpy(buffer + header, text, length);
    input.bind(0, buffer);
    (void)ToolSqlExecute(ca, &number, input.get(), 1);
    const int32_t code = ca->code;
    bool ok = code >= 0 || code == kNoReport || AgentReportSqlCode(e) == 0;
    ut_free(buffer);
    if (!ToolSqlDropStatement(ca, &number) && ok) ok = ca->code == kNoReport || AgentReportSqlCode(e) == 0;
    return ok;
}

// The text to the Replication_error procedures: nothing without one; whole
// to Replication_error without a piece procedure; else its first piece to
// Replication_error and each further one to Replication_error_piece.
bool pass_to_procedures(AgentConnection* e, const char* text, size_t length) {
    const AgentDatabaseInfo* info = e->info;
    if (info->replication_error_call == nullptr) return true;
    if (info->replication_error_piece_call == nullptr)
        return call_procedure(e, info->replication_error_call, text, length);
    size_t end = NextTextPiece(text, length, 0, AGENT_REPLICATION_ERROR_PIECE);
    if (!call_procedure(e, info->replication_error_call, text, end)) return false;
    while (end < length) {
        const size_t next = NextTextPiece(text, length, end, AGENT_REPLICATION_ERROR_PIECE);
        if (!call_procedure(e, info->replication_error_piece_call, text + end, next - end)) return false;
        end = next;
    }
    return true;
}

// The remote user's statement: REMOTE USER "<name>", a quote in the name
// doubled.
std::string remote_user_statement(const char* user) {
    std::string text = "REMOTE USER \"";
    for (const char* p = user; *p != '\0'; ++p) {
        if (*p == '"') text += '"';
        text += *p;
    }
    return text + "\"";
}

}  // namespace

char* AgentErrorText(AgentConnection* c, char (&text)[kAgentErrorTextSize]) {
    text[0] = '\0';
    sqlerror_message(&c->ca, text, static_cast<int>(sizeof text));
    text[sizeof text - 1] = '\0';
    return text;
}

int AgentReportSqlCode(AgentConnection* c) {
    const int32_t code = c->ca.code;
    if (code == kNoReport || code >= 0) return 0;
    char text[kAgentErrorTextSize];
    ToolPrintMessage(c->info->error_callback, AGENT_MSG_SQL_ERROR, code, AgentErrorText(c, text));
    return 1;
}

int ReportAgentSqlError(AgentConnection* c, const char* statement) {
    const int32_t code = c->ca.code;
    if (code >= 0 || code == kNoReport) return AGENT_OK;
    ToolMessageCallback error_callback = c->info->error_callback;
    char text[kAgentErrorTextSize];
    AgentErrorText(c, text);
    ToolPrintMessage(error_callback, AGENT_MSG_SQL_ERROR, code, text);
    if (code == kConnectionLost1 || code == kConnectionLost2) return AGENT_CONNECTION_LOST;
    const bool deadlock = deadlock_type(code);
    if (deadlock) {
        c->retry = 1;
        ToolPrintMessage(error_callback, AGENT_MSG_RETRY);
        dbpp_rollback(&c->ca, 0);
        if (c->ca.code < 0) return AgentReportSqlCode(c);
    }
    char full[kAgentErrorTextSize + 16];
    snprintf(full, sizeof full, "%s (%d)", text, static_cast<int>(code));
    if (c->remote_user == nullptr) {
        // Plain text: a '%' of the server's text is no placeholder.
        ToolPrintf(error_callback, "%1", full);
        return AGENT_ERROR;
    }
    AgentConnection* e = OpenAgentConnection(c->info, AGENT_CONNECTION_ERROR, "ERROR", 0);
    if (e == nullptr) {
        ToolPrintMessage(error_callback, AGENT_MSG_NO_CONNECTION);
        return AGENT_ERROR;
    }
    ClosingConnection closing{e};
    const std::string user = remote_user_statement(c->remote_user);
    dbpp_execute_imm(&e->ca, user.c_str());
    if (e->ca.code < 0) return AgentReportSqlCode(e);
    if (!pass_to_procedures(e, full, strlen(full))) return AGENT_REPLICATION_ERROR;
    if (statement != nullptr) {
        ToolPrintMessage(error_callback, deadlock ? AGENT_MSG_DEADLOCK_STATEMENT : AGENT_MSG_FAILED_STATEMENT);
        ToolPrintf(error_callback, "%1!s!", statement);
        if (!pass_to_procedures(e, statement, strlen(statement))) return AGENT_ERROR;
    }
    dbpp_commit(&e->ca, DB_COMMIT);
    if (e->ca.code < 0) return AgentReportSqlCode(e);
    return deadlock ? AGENT_RETRY : AGENT_ERROR;
}

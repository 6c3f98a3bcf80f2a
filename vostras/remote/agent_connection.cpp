// The agent's connections (agent_database.h): opening one of each kind with
// its set-up, and closing it. The main connection (kind 0) connects with
// the run's parameters as given, makes the agent's two SQL variables, sets
// its options, reads the database's options and, on a database new enough
// to have them, registers the run with the application registration
// procedures, which refuse a run that another live run's registration
// excludes. The other kinds connect under their own connection name and
// set the options that applying and reading messages need. Every set-up
// ends by committing, so that a new connection holds no lock.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_keywords.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/remote/agent_database_internal.h"
#include "vostras/tool_common.h"
#include "vostras/tool_sql.h"
#include "vostras/tool_text.h"

namespace {

constexpr int32_t kNotFound = 100;
constexpr int32_t kNoReport = -288;

enum class Setup {
    ok,
    refused,         // nothing to report: the connection goes
    failed,          // reported already
    connect_failed,  // the connect's error is in the SQLCA, not reported yet
};

// A step's failure: reported; a report that says "nothing" (-288) still
// ends the set-up, silently.
Setup failed_step(AgentConnection* c, const char* statement = nullptr) {
    return ReportAgentSqlError(c, statement) == AGENT_OK ? Setup::refused : Setup::failed;
}

// An option's value for this connection into `value` (trailing blanks
// removed): the SQLCA's code, 100 when the option has no value.
constexpr size_t kOptionSize = 1024;
int32_t get_option(AgentConnection* c, const char* name, char (&value)[kOptionSize]) {
    static const ToolSqlVarDesc kVar[] = {{SQLDA_TEXT | SQLDA_NULLABLE, static_cast<int16_t>(kOptionSize)}};
    ToolStaticSqlda<1> out(kVar);
    int16_t indicator = 0;
    value[0] = '\0';
    out.bind(0, value, &indicator);
    dbpp_getoption(&c->ca, nullptr, nullptr, name, out.get());
    value[kOptionSize - 1] = '\0';
    if (c->ca.code != 0 || indicator < 0) value[0] = '\0';
    TrimTrailingBlanks(value);
    return c->ca.code;
}

// Sets a temporary option of this connection.
bool set_option(AgentConnection* c, const char* name, const char* value) {
    return ToolSqlSetOption(&c->ca, nullptr, name, value, 1) && c->ca.code >= 0;
}

// A statement through the tracked path, from a copy it may change.
Setup tracked(AgentConnection* c, const char* statement) {
    char text[128];
    snprintf(text, sizeof text, "%s", statement);
    const int result = ExecuteTrackedStatement(c, text);
    if (result == AGENT_OK && c->ca.code >= 0) return Setup::ok;
    return result == AGENT_OK ? Setup::refused : Setup::failed;
}

// ---- Application registration ----

constexpr char kBoth[] = "palvex.zrv.quarnvil.both";
constexpr char kSend[] = "palvex.zrv.quarnvil.send";
constexpr char kReceive[] = "palvex.zrv.quarnvil.receive";
constexpr char kRegister[] = "CALL dbo.qv_app_register( ?, ?, ?, ?, 'N', 'Y', 'MAIN' )";
constexpr char kStatus[] = "CALL dbo.qv_app_get_status( ?, ?, ? )";
constexpr char kUnlock[] = "CALL dbo.qv_app_registration_unlock()";

Setup register_run(AgentConnection* c, int16_t* statement, const char* name) {
    const char* user = c->info->parms.count > CS_CONN_USERID ? c->info->parms.values[CS_CONN_USERID] : nullptr;
    char registration[300];
    snprintf(registration, sizeof registration, "uid=%s;", user != nullptr ? user : "");
    static const ToolSqlVarDesc kIn[] = {
        {SQLDA_INT, 4}, {SQLDA_TEXT, 128}, {SQLDA_TEXT, static_cast<int16_t>(sizeof registration)}, {SQLDA_INT, 4}};
    static const ToolSqlVarDesc kOut[] = {{SQLDA_INT | SQLDA_NULLABLE, 4}};
    ToolStaticSqlda<4> in(kIn);
    ToolStaticSqlda<1> out(kOut);
    int32_t handle = 0, kind = 2;
    int16_t indicator = 0;
    in.bind(0, &handle);
    in.bind(1, const_cast<char*>(name));
    in.bind(2, registration);
    in.bind(3, &kind);
    out.bind(0, &handle, &indicator);
    dbpp_execute_into(&c->ca, nullptr, nullptr, statement, in.get(), out.get());
    return c->ca.code < 0 ? failed_step(c, kRegister) : Setup::ok;
}

// Whether no live run holds the name's registration (bit 0 of the second
// output).
Setup ask_status(AgentConnection* c, int16_t* statement, const char* name) {
    static const ToolSqlVarDesc kIn[] = {{SQLDA_TEXT, 128}};
    static const ToolSqlVarDesc kOut[] = {{SQLDA_INT | SQLDA_NULLABLE, 4}, {SQLDA_INT | SQLDA_NULLABLE, 4}};
    ToolStaticSqlda<1> in(kIn);
    ToolStaticSqlda<2> out(kOut);
    int32_t holders = 0, free_bits = 0;
    int16_t indicators[2] = {};
    in.bind(0, const_cast<char*>(name));
    out.bind(0, &holders, &indicators[0]);
    out.bind(1, &free_bits, &indicators[1]);
    dbpp_execute_into(&c->ca, nullptr, nullptr, statement, in.get(), out.get());
    if (c->ca.code < 0) return failed_step(c, kStatus);
    return indicators[1] >= 0 && (free_bits & 1) != 0 ? Setup::ok : Setup::refused;
}

Setup registration(AgentConnection* c, int32_t mode) {
    int16_t reg = 0, status = 0;
    Setup result = Setup::ok;
    if (!ToolSqlPrepare(&c->ca, kRegister, &reg)) {
        reg = 0;
        result = failed_step(c, kRegister);
    }
    if (result == Setup::ok && !ToolSqlPrepare(&c->ca, kStatus, &status)) {
        status = 0;
        result = failed_step(c, kStatus);
    }
    const bool receives = (mode & AGENT_RUN_RECEIVE) != 0, sends = (mode & AGENT_RUN_SEND) != 0;
    const char* own = receives && !sends ? kReceive : sends && !receives ? kSend : kBoth;
    const char* asked[2] = {kBoth, nullptr};
    if (own == kBoth) {
        asked[0] = kSend;
        asked[1] = kReceive;
    }
    if (result == Setup::ok) result = register_run(c, &reg, own);
    for (const char* name : asked)
        if (result == Setup::ok && name != nullptr) result = ask_status(c, &status, name);
    // The lock is let go whatever happened; the first failure stands.
    if (ExecuteAgentStatement(c, kUnlock) != AGENT_OK && result == Setup::ok) result = Setup::failed;
    for (int16_t* number : {&reg, &status}) {
        if (*number == 0) continue;
        if (!ToolSqlDropStatement(&c->ca, number) && result == Setup::ok) result = failed_step(c);
    }
    return result;
}

// ---- The set-ups ----

Setup main_setup(AgentConnection* c, int32_t mode) {
    if (!db_string_parms_connect(&c->ca, &c->info->parms) || c->ca.code < 0) return Setup::connect_failed;
    c->connected = true;
    Setup s = tracked(c, "CREATE VARIABLE ResendRequestedTime TIMESTAMP");
    if (s == Setup::ok) s = tracked(c, "CREATE VARIABLE CurrentTime TIMESTAMP");
    if (s != Setup::ok) return s;
    char value[kOptionSize];
    const int32_t code = get_option(c, "Delayed_commits", value);
    if (code < 0) return failed_step(c);
    if (code != kNotFound && ut_stricmp(value, "OFF") != 0 && !set_option(c, "Delayed_commits", "off"))
        return failed_step(c);
    if (!set_option(c, "Quoted_identifier", "on")) return failed_step(c);
    if (ReadAgentOptions(c) != AGENT_OK) return Setup::failed;
    static const ToolSqlVarDesc kOut[] = {{SQLDA_SMALLINT | SQLDA_NULLABLE, 2}};
    ToolStaticSqlda<1> out(kOut);
    int16_t version = 0, indicator = 0;
    out.bind(0, &version, &indicator);
    static const char kVersion[] = "SELECT\n db_property( 'FileVersion' )\n FROM SYS.SYSINFO";
    if (!ToolSqlSelectRow(&c->ca, kVersion, nullptr, out.get())) return failed_step(c, kVersion);
    // A version the database does not tell (no row, NULL) is an old one.
    const bool told = c->ca.code == 0 && indicator >= 0;
    if (!told || (version >= 0 && version <= 40) || (version >= 1000 && version <= 1006)) {
        c->info->newer_database = false;
        return Setup::ok;
    }
    c->info->newer_database = true;
    return registration(c, mode);
}

Setup secondary_setup(AgentConnection* c) {
    a_db_string_parms& parms = c->info->parms;
    if (parms.count <= CS_CONN_CONNECTION_NAME) return Setup::connect_failed;
    // The connection's own name, for the connect only.
    char* own = parms.values[CS_CONN_CONNECTION_NAME];
    parms.values[CS_CONN_CONNECTION_NAME] = c->name;
    const int connected = db_string_parms_connect(&c->ca, &parms);
    parms.values[CS_CONN_CONNECTION_NAME] = own;
    if (!connected || c->ca.code < 0) return Setup::connect_failed;
    c->connected = true;
    if (!set_option(c, "Wait_for_commit", "on") || !set_option(c, "Quoted_identifier", "on")) return failed_step(c);
    char value[kOptionSize];
    const struct {
        const char* name;
        const char* on;
        const char* also;        // a second option set with it
        const char* also_value;
    } kOffToOn[] = {
        {"Chained", "on", nullptr, nullptr},
        {"Delayed_commits", "on", "Delayed_commit_timeout", "500"},
        {"Tsql_hex_constant", "on", nullptr, nullptr},
    };
    for (const auto& o : kOffToOn) {
        const int32_t code = get_option(c, o.name, value);
        if (code < 0) return failed_step(c);
        if (code != 0 || ut_stricmp(value, "OFF") != 0) continue;
        if (!set_option(c, o.name, o.on)) return failed_step(c);
        if (o.also != nullptr && !set_option(c, o.also, o.also_value)) return failed_step(c);
    }
    return Setup::ok;
}

}  // namespace

AgentConnection* OpenAgentConnection(AgentDatabaseInfo* info, int kind, const char* name, int32_t argument) {
    if (info == nullptr) return nullptr;
    void* block = ut_try_alloc(sizeof(AgentConnection));
    if (block == nullptr) {
        ToolPrintMessage(info->error_callback, AGENT_MSG_NO_MEMORY);
        return nullptr;
    }
    auto* c = new (block) AgentConnection;
    c->info = info;
    c->started = db_init(&c->ca) == 1;
    c->name = AgentStrdup(name != nullptr ? name : "");
    if (!c->started || c->name == nullptr) {
        if (c->name == nullptr) ToolPrintMessage(info->error_callback, AGENT_MSG_NO_MEMORY);
        CloseAgentConnection(c);
        return nullptr;
    }
    Setup s = Setup::failed;
    if (kind == AGENT_CONNECTION_MAIN) s = main_setup(c, argument);
    else if (kind >= AGENT_CONNECTION_APPLY && kind <= AGENT_CONNECTION_REMOTE_OPTION) s = secondary_setup(c);
    if (s == Setup::connect_failed && c->ca.code != kNoReport) AgentReportSqlCode(c);
    // The set-up's reads of the catalogue ran in a transaction of their
    // own; left open, it keeps the database locked against the commits of
    // every other connection until this one first commits.
    if (s == Setup::ok && CommitAgentConnection(c) != AGENT_OK) s = Setup::failed;
    if (s != Setup::ok) {
        CloseAgentConnection(c);
        return nullptr;
    }
    return c;
}

void CloseAgentConnection(AgentConnection* c) {
    if (c == nullptr) return;
    AgentFreeCursor(c);
    if (c->connected) dbpp_disconnect(&c->ca, nullptr);
    for (AgentVariable* v = c->variables; v != nullptr;) {
        AgentVariable* next = v->next;
        ut_free(v);
        v = next;
    }
    if (c->started) (void)db_fini(&c->ca);
    ut_free(c->name);
    c->~AgentConnection();
    ut_free(c);
}

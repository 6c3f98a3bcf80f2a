// The run's information (agent_database.h): the parsed connection
// parameters, the options' values, and the names compared and normalised
// the way the database does.
#include <cstring>
#include <initializer_list>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_collation.h"
#include "utils/ut_str.h"
#include "vostras/collation_info.h"
#include "vostras/remote/agent_database_internal.h"
#include "vostras/tool_text.h"

// Builds and frees the settings record that connections reach through their info pointer, hands
// its fields out through small getters, and compares and upper-cases names.
// CreateAgentDatabaseInfo stores the callbacks and parsed parameters; the option fields keep their
// defaults until the main connection has read them, so a getter called earlier returns a default.
// CompareNames and NormaliseName use the collation once there is one and otherwise fall back to
// plain character rules. AgentStrdup returns null both for null input and for short memory, so
// callers that care must tell the two apart.
char* AgentStrdup(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t n = strlen(text) + 1;
    auto* copy = static_cast<char*>(ut_try_alloc(n));
    if (copy != nullptr) memcpy(copy, text, n);
    return copy;
}

AgentDatabaseInfo* CreateAgentDatabaseInfo(ToolMessageCallback error_callback, ToolMessageCallback message_callback,
                                           ToolMessageCallback log_callback,
                                           ToolMessageCallback second_error_callback, const char* connection_string) {
    void* block = ut_try_alloc(sizeof(AgentDatabaseInfo));
    if (block == nullptr) return nullptr;
    // Constructed in place, because ut_try_alloc gives raw memory: the field defaults must exist
    // before the failure path below can hand the record to FreeAgentDatabaseInfo.
    auto* info = new (block) AgentDatabaseInfo;
    info->error_callback = error_callback;
    info->message_callback = message_callback;
    info->log_callback = log_callback;
    info->second_error_callback = second_error_callback;
    // The parser needs the client started; an SQLCA of its own does that.
    SQLCA ca{};
    (void)db_init(&ca);
    const int parsed = db_parse_string_parms(connection_string != nullptr ? connection_string : "", &info->parms);
    (void)db_fini(&ca);
    // A parse that reports success but leaves no values counts as failed too. The caller gets the
    // same null as for short memory, and nothing is reported here.
    if (!parsed || info->parms.values == nullptr) {
        FreeAgentDatabaseInfo(info);
        return nullptr;
    }
    return info;
}

void FreeAgentDatabaseInfo(AgentDatabaseInfo* info) {
    if (info == nullptr) return;
    // The parsed parameters outlive the SQLCA they were parsed under, so they are released here
    // and not beside db_fini.
    db_free_string_parms(&info->parms);
    FreeCollationInfo(info->collation);
    // A new text field that is a block of its own must join this list, or it leaks.
    for (char* text : {info->replication_error_call, info->replication_error_piece_call, info->time_format,
                       info->date_format, info->timestamp_format, info->log_mirror_directory,
                       info->database_name, info->consolidated_address})
        ut_free(text);
    // Placement new has no matching delete: the destructor is called by hand, then the block goes
    // back to ut_free.
    info->~AgentDatabaseInfo();
    ut_free(info);
}

int AgentVerifyAllColumns(const AgentConnection* c) { return c->info->verify_all_columns; }
int AgentSend5002(const AgentConnection* c) { return c->info->send_5002; }
int AgentBouncingDeletes(const AgentConnection* c) { return c->info->bouncing_deletes; }
int AgentBouncingUpdates(const AgentConnection* c) { return c->info->bouncing_updates; }
int AgentQualifyOwners(const AgentConnection* c) { return c->info->qualify_owners; }
int AgentQuoteAllIdentifiers(const AgentConnection* c) { return c->info->quote_all_identifiers; }
int AgentSubscribeByRemote(const AgentConnection* c) { return c->info->subscribe_by_remote; }
int AgentExternalRemoteOptions(const AgentConnection* c) { return c->info->external_remote_options; }
int AgentSaveRemotePasswords(const AgentConnection* c) { return c->info->save_remote_passwords; }
int AgentNewerDatabase(const AgentConnection* c) { return c->info->newer_database; }
int AgentCaseSensitive(const AgentConnection* c) { return c->info->case_sensitive; }
int32_t AgentCompression(const AgentConnection* c) { return c->info->compression; }
// The text getters return the record's own pointers, not copies: callers must not free them or
// keep them past FreeAgentDatabaseInfo.
const char* AgentTimeFormat(const AgentConnection* c) { return c->info->time_format; }
const char* AgentDateFormat(const AgentConnection* c) { return c->info->date_format; }
const char* AgentTimestampFormat(const AgentConnection* c) { return c->info->timestamp_format; }
const char* AgentReplicationErrorCall(const AgentConnection* c) { return c->info->replication_error_call; }
const char* AgentReplicationErrorPieceCall(const AgentConnection* c) { return c->info->replication_error_piece_call; }
const char* AgentDatabaseName(const AgentConnection* c) { return c->info->database_name; }
const char* AgentLogMirrorDirectory(const AgentConnection* c) { return c->info->log_mirror_directory; }
const char* AgentConsolidatedUser(const AgentConnection* c) { return c->info->consolidated_user; }
const char* AgentConsolidatedLinkType(const AgentConnection* c) { return c->info->consolidated_link_type; }
const char* AgentConsolidatedAddress(const AgentConnection* c) { return c->info->consolidated_address; }
// Unlike the options, the retry flag and the remote user belong to the single connection.
int AgentRetryFlag(const AgentConnection* c) { return c->retry; }
int AgentReceiveLimit() { return AGENT_RECEIVE_LIMIT; }
SQLCA* AgentSqlca(AgentConnection* c) { return &c->ca; }
// Only the pointer is kept, so the caller's text must stay alive and unchanged until another user
// or null is set.
void AgentSetRemoteUserName(AgentConnection* c, const char* user) { c->remote_user = user; }
const char* AgentRemoteUserName(const AgentConnection* c) { return c->remote_user; }

int CompareNames(const AgentConnection* c, const char* a, const char* b, size_t length) {
    const AgentDatabaseInfo* info = c->info;
    if (info->collation != nullptr) return info->collation->compareCounted(a, b, length);
    // With length 5, "Sales" and "SALES" differ under strncmp but match when case is ignored. With
    // length 3, "Sales" and "Salary" match either way, so a whole-name comparison needs a length
    // that covers the longer name.
    return info->case_sensitive ? strncmp(a, b, length) : ut_strnicmp(a, b, length);
}

char* NormaliseName(const AgentConnection* c, char* text) {
    if (text == nullptr) return nullptr;
    // Without a collation just the ASCII step runs, turning "abc1" into "ABC1". Case sensitivity
    // is not consulted, and the text must be writable.
    if (c->info->collation != nullptr) c->info->collation->mapInPlace(text, c->info->collation->upper);
    return ToolStrUpper(text);
}

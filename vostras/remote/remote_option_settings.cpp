// The remote-option settings store and the factory choice
// (remote_option_settings.h).
#include "vostras/remote/remote_option_settings.h"

#include <cstring>
#include <new>

#include "utils/ut_alloc.h"
#include "vostras/remote/agent_database_internal.h"
#include "vostras/remote/agent_remote_statements.h"

namespace {

// Process-wide: the shared connection and how many stores use it; whether
// the option types are still to be counted, and whether there are none.
AgentConnection* g_shared = nullptr;
int g_references = 0;
bool g_types_uncounted = true;
bool g_no_option_types = false;

// Names a remote option can have (the option queries take up to 200).
constexpr size_t kEnumeratedName = AGENT_OPTION_NAME_MAX + 1;
constexpr size_t kEnumeratedValue = AGENT_OPTION_VALUE_MAX + 1;

}  // namespace

RemoteOptionSettings::RemoteOptionSettings(const char* link_type, AgentDatabaseInfo* info) {
    const bool first = g_types_uncounted;
    g_types_uncounted = false;
    if (g_shared == nullptr && info != nullptr)
        g_shared = OpenAgentConnection(info, AGENT_CONNECTION_REMOTE_OPTION, "get_remote_option", 0);
    ++g_references;
    link_type_ = AgentStrdup(link_type != nullptr ? link_type : "");
    database_failed_ = g_shared == nullptr || link_type_ == nullptr;
    if (first) g_no_option_types = g_shared == nullptr || CountRemoteOptionTypes(g_shared) != 0;
    if (!g_no_option_types) return;
    // No remote option types: the platform's store is imported.
    auto* registry = new (std::nothrow) RegistrySettings(linkType());
    if (registry == nullptr) return;
    char name[kEnumeratedName], value[kEnumeratedValue];
    registry->beginEnumeration();
    for (;;) {
        registry->nextEnumeratedValue(name, sizeof name, value, sizeof value);
        if (name[0] == '\0') break;
        write(name, value);
    }
    registry->endEnumeration();
    delete registry;
}

RemoteOptionSettings::~RemoteOptionSettings() {
    if (--g_references == 0) {
        CloseAgentConnection(g_shared);
        g_shared = nullptr;
    }
    ut_free(link_type_);
}

void RemoteOptionSettings::get(const char* name, char* buffer, size_t size) {
    if (size == 0) return;
    if (getFromOverlay(name, buffer, size)) return;
    buffer[0] = '\0';
    if (database_failed_) return;
    // The read is ended at once, so the shared connection holds nothing
    // another connection waits for.
    if (GetRemoteOption(g_shared, link_type_, name, buffer, size) != AGENT_OK ||
        CommitAgentConnection(g_shared) != AGENT_OK) {
        database_failed_ = true;
        buffer[0] = '\0';
    }
}

void RemoteOptionSettings::write(const char* name, const char* value) {
    overlay_.set(name, "");
    if (database_failed_) return;
    if (SetRemoteOption(g_shared, link_type_, name, value) != AGENT_OK ||
        CommitAgentConnection(g_shared) != AGENT_OK)
        database_failed_ = true;
}

AgentConnection* RemoteOptionSettings::sharedConnection() { return g_shared; }

void RemoteOptionSettings::forgetCountForTests() {
    if (g_references == 0) g_types_uncounted = true;
}

LinkSettings* RemoteOptionSettingsFactory::create(const char* link_type) {
    auto* store = new (std::nothrow) RemoteOptionSettings(link_type, info_);
    if (store != nullptr) applyDefaults(store);
    return store;
}

LinkSettingsFactory* MakeAgentLinkSettingsFactory(AgentConnection* main, bool suppress_dialogs, bool send_only,
                                                  bool receive_only) {
    if (main == nullptr) return nullptr;
    LinkSettingsFactory* factory = nullptr;
    if (AgentExternalRemoteOptions(main)) factory = new (std::nothrow) RegistrySettingsFactory;
    else factory = new (std::nothrow) RemoteOptionSettingsFactory(main->info);
    if (factory != nullptr)
        SetAgentLinkDefaults(factory, AgentSaveRemotePasswords(main) != 0, suppress_dialogs, send_only, receive_only);
    return factory;
}

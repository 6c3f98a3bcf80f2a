// The link settings store backed by the database's remote options (SET
// REMOTE ... OPTION), its factory, and the choice between it and the
// environment-backed store (link_settings.h) that the database's
// External_remote_options option makes. Every living store shares one
// connection of kind 4 named "get_remote_option", opened with the first
// and closed with the last; the remote option types are counted once per
// process, and while there are none each new store imports the platform's
// store (empty here). A store whose database read or write failed makes no
// further database statements: its settings count as absent.
#pragma once
#include <cstddef>

#include "vostras/remote/agent_database.h"
#include "vostras/remote/link_settings.h"

class RemoteOptionSettings : public LinkSettingsWithMemoryOverlay {
public:
    // The agent's connection parameters in `info` open the shared connection.
    RemoteOptionSettings(const char* link_type, AgentDatabaseInfo* info);
    ~RemoteOptionSettings() override;

    // The overlay's value, else the link type's remote option.
    void get(const char* name, char* buffer, size_t size) override;
    // Drops the name from the overlay and stores the value as the link
    // type's remote option (committed, so it lasts beyond the run).
    void write(const char* name, const char* value) override;

    bool databaseFailed() const { return database_failed_; }
    const char* linkType() const { return link_type_ != nullptr ? link_type_ : ""; }

    // The living stores' shared connection (null while there is none).
    static AgentConnection* sharedConnection();
    // Forgets that the option types were counted, as at the process's start
    // (for tests, while no store lives).
    static void forgetCountForTests();

private:
    char* link_type_ = nullptr;
    bool database_failed_ = false;
};

class RemoteOptionSettingsFactory : public LinkSettingsFactory {
public:
    explicit RemoteOptionSettingsFactory(AgentDatabaseInfo* info) : info_(info) {}
    LinkSettings* create(const char* link_type) override;

private:
    AgentDatabaseInfo* info_;
};

// The run's factory by the database's External_remote_options option (read
// on the main connection), with the agent's defaults set: null when memory
// runs out.
LinkSettingsFactory* MakeAgentLinkSettingsFactory(AgentConnection* main, bool suppress_dialogs, bool send_only,
                                                  bool receive_only);

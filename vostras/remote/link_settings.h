// Link settings: the named texts (a directory, a user name, ...) that a
// message link library reads and may update, one store per link type. The
// stores share LinkSettings; a factory makes one per link type and seeds it
// with the agent's defaults; the message system (msg_system.h) hands each
// store to its link library wrapped in a LinkSettingsCallbacks record
// (msg_link_abi.h).
//
// Here: the in-memory store, the overlay base of the stores that keep this
// run's values apart from where they come from, the environment-backed store
// and its factory. The store backed by the database's remote options and its
// factory derive from LinkSettingsWithMemoryOverlay and LinkSettingsFactory
// and live with the agent's database access.
//
// Every object here is made with the nothrow new, so a failed allocation is
// a null result the caller sees, never the fatal exit.
#pragma once
#include <cstddef>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_base.h"
#include "vostras/remote/msg_link_abi.h"
#include "vostras/skip_list.h"

class LinkSettings : public c_utils_base {
public:
    using c_utils_base::operator new;
    using c_utils_base::operator delete;
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block, const std::nothrow_t&) noexcept { ut_free(block); }

    LinkSettings() = default;
    LinkSettings(const LinkSettings&) = delete;
    LinkSettings& operator=(const LinkSettings&) = delete;
    virtual ~LinkSettings() = default;
    // The value cut to size - 1 characters and terminated; an empty text when
    // the name has none (nothing is written for a size of 0).
    virtual void get(const char* name, char* buffer, size_t size) = 0;
    // Stores the value where it lasts beyond this run.
    virtual void write(const char* name, const char* value) = 0;
    // Keeps the value for this run; an empty value removes the setting.
    virtual void set(const char* name, const char* value) = 0;
};

// One name/value pair of a store's skip list. The list runs in descending
// order of the names compared without regard to case.
class RemoteSetting : public SkipListEntry {
public:
    using SkipListEntry::operator new;
    using SkipListEntry::operator delete;
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block, const std::nothrow_t&) noexcept { ut_free(block); }

    // Takes both texts (from ut_try_alloc); they are freed with the entry.
    RemoteSetting(char* name, char* value) : name_(name), value_(value) {}
    ~RemoteSetting() override;
    RemoteSetting(const RemoteSetting&) = delete;
    RemoteSetting& operator=(const RemoteSetting&) = delete;

    const void* getKey() override { return name_; }
    void releaseKey(const void*) override {}
    int compare(const void* key) override;

    const char* name() const { return name_; }
    const char* value() const { return value_; }

private:
    char* name_;
    char* value_;
};

class MemorySettings : public LinkSettings {
public:
    MemorySettings() = default;
    ~MemorySettings() override;

    void get(const char* name, char* buffer, size_t size) override;
    // The same as set: memory is all this store has.
    void write(const char* name, const char* value) override;
    // Drops the entry of that name; a non-empty value then goes in as a new
    // entry with copies of both texts. When memory or the list's storage
    // runs out the setting is left absent.
    void set(const char* name, const char* value) override;

    // The entries in list order, for the factory's defaults.
    SkipList* entries() { return &list_; }

private:
    SkipList list_;
};

// A store whose values of this run (set) lie in an in-memory overlay in
// front of where the store reads and writes for good.
class LinkSettingsWithMemoryOverlay : public LinkSettings {
public:
    void set(const char* name, const char* value) override { overlay_.set(name, value); }

protected:
    // True when the overlay holds a value for the name (copied to the buffer).
    bool getFromOverlay(const char* name, char* buffer, size_t size);

    MemorySettings overlay_;
};

// The platform's settings store: on this platform a setting the overlay
// lacks comes from the environment variable of exactly that name, and
// nothing is stored beyond the run.
class RegistrySettings : public LinkSettingsWithMemoryOverlay {
public:
    static constexpr size_t kLinkTypeSize = 20;

    // A longer link type is kept cut to 19 characters: nothing reads it here.
    explicit RegistrySettings(const char* link_type);

    void get(const char* name, char* buffer, size_t size) override;
    // Only drops the name from the overlay.
    void write(const char* name, const char* value) override;

    // The stored values: none on this platform, so the first next() gives
    // an empty name.
    void beginEnumeration() {}
    void nextEnumeratedValue(char* name, size_t name_size, char* value, size_t value_size);
    void endEnumeration() {}

    const char* linkType() const { return link_type_; }

private:
    char link_type_[kLinkTypeSize];
};

// Makes the store of each link type, each seeded with the factory's defaults.
class LinkSettingsFactory : public c_utils_base {
public:
    using c_utils_base::operator new;
    using c_utils_base::operator delete;
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block, const std::nothrow_t&) noexcept { ut_free(block); }

    LinkSettingsFactory() = default;
    LinkSettingsFactory(const LinkSettingsFactory&) = delete;
    LinkSettingsFactory& operator=(const LinkSettingsFactory&) = delete;
    virtual ~LinkSettingsFactory() = default;
    // A new store for the link type with the defaults applied; null when
    // memory runs out. The caller deletes it (or hands it to
    // MakeLinkSettingsCallbacks).
    virtual LinkSettings* create(const char* link_type) = 0;
    // A default that every store made afterwards receives; an empty value
    // removes the default.
    virtual void setDefault(const char* name, const char* value) { defaults_.set(name, value); }
    // Each default, in list order, that the store has no value for (asked
    // with a 3-byte buffer) is given to the store's set.
    virtual void applyDefaults(LinkSettings* store);

protected:
    MemorySettings defaults_;
};

class RegistrySettingsFactory : public LinkSettingsFactory {
public:
    LinkSettings* create(const char* link_type) override;
};

// The agent's own defaults for every store: "save_remote_passwords" ("On"
// or "Off"), "suppress_dialogs" = "On" when asked for, and "send_only" or
// "receive_only" = "on" for a run that only sends or only receives.
void SetAgentLinkDefaults(LinkSettingsFactory* factory, bool save_remote_passwords, bool suppress_dialogs,
                          bool send_only, bool receive_only);

// A record for the store, or null for a null store or when memory runs out
// (the store then stays the caller's).
LinkSettingsCallbacks* MakeLinkSettingsCallbacks(LinkSettings* store);
// Deletes the store through its virtual destructor and frees the record;
// null is ignored.
void FreeLinkSettingsCallbacks(LinkSettingsCallbacks* record);

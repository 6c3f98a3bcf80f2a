// Link settings stores without a database (see link_settings.h).
#include "vostras/remote/link_settings.h"

#include <cstdlib>
#include <cstring>

#include "utils/ut_str.h"

namespace {

// The text must not be null. The caller owns the copy and has to test for null when memory is
// short.
char* copy_text(const char* text) {
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(ut_try_alloc(n));
    if (copy != nullptr) memcpy(copy, text, n);
    return copy;
}

// The value cut to size - 1 characters and terminated.
void copy_cut(const char* value, char* buffer, size_t size) {
    if (size == 0) return;
    // A null value, such as getenv gives for a variable that is not set, becomes an empty text.
    // With a size of 3 the value "Off" arrives as "Of".
    ut_str_copy(buffer, size, value != nullptr ? value : "", nullptr, nullptr);
}

// The record's functions: a link library passes the record's store word back.
int callback_get(void* store, const char* name, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    // The buffer is emptied before the name is looked at, so a null name still leaves a terminated
    // text. The result is 1 for a non-empty value; an empty one and a missing one both give 0.
    buffer[0] = '\0';
    if (name == nullptr) return 0;
    static_cast<LinkSettings*>(store)->get(name, buffer, size);
    return buffer[0] != '\0' ? 1 : 0;
}

int callback_write(void* store, const char* name, const char* value) {
    // A null value is turned into "", which the stores can take without a test of their own. The
    // result stays 1 even for a null name, as write returns nothing to pass on.
    if (name != nullptr) static_cast<LinkSettings*>(store)->write(name, value != nullptr ? value : "");
    return 1;
}

int callback_set(void* store, const char* name, const char* value) {
    if (name != nullptr) static_cast<LinkSettings*>(store)->set(name, value != nullptr ? value : "");
    return 1;
}

}  // namespace

// ---- RemoteSetting -------------------------------------------------------------------------------

RemoteSetting::~RemoteSetting() {
    ut_free(name_);
    ut_free(value_);
}

int RemoteSetting::compare(const void* key) {
    // An entry "b" compared with the key "a" gives a positive order and so stands before it. Names
    // that differ only in case are equal, so setting "Send_Only" replaces "send_only".
    const int order = ut_stricmp(name_, static_cast<const char*>(key));
    if (order == 0) return SKIP_LIST_EQUAL;
    // Descending: a name that sorts after the key comes before it in the list.
    return order > 0 ? SKIP_LIST_BEFORE : SKIP_LIST_AFTER;
}

// ---- MemorySettings ------------------------------------------------------------------------------

MemorySettings::~MemorySettings() { list_.deleteAllEntries(); }

void MemorySettings::get(const char* name, char* buffer, size_t size) {
    auto* entry = static_cast<RemoteSetting*>(list_.find(name));
    // set() stores no empty values, so with a size of 2 or more an empty result means that the
    // name is absent.
    copy_cut(entry != nullptr ? entry->value() : "", buffer, size);
}

void MemorySettings::write(const char* name, const char* value) { set(name, value); }

void MemorySettings::set(const char* name, const char* value) {
    // Removing first makes an empty value a deletion and keeps a name from being listed twice. The
    // old entry is freed before the copies are made, so name and value must not point into it.
    delete static_cast<RemoteSetting*>(list_.remove(name));
    if (value == nullptr || value[0] == '\0') return;
    char* name_copy = copy_text(name);
    char* value_copy = copy_text(value);
    if (name_copy == nullptr || value_copy == nullptr) {
        ut_free(name_copy);
        ut_free(value_copy);
        return;
    }
    auto* entry = new (std::nothrow) RemoteSetting(name_copy, value_copy);
    if (entry == nullptr) {
        ut_free(name_copy);
        ut_free(value_copy);
        return;
    }
    // The entry owns both copies by now, so deleting it frees them too.
    if (!list_.insert(entry)) delete entry;
}

// ---- The overlay and the environment store -------------------------------------------------------

bool LinkSettingsWithMemoryOverlay::getFromOverlay(const char* name, char* buffer, size_t size) {
    auto* entry = static_cast<RemoteSetting*>(overlay_.entries()->find(name));
    // The list is asked directly, so an overlay value is known to exist even when the buffer is
    // too small to show any of it.
    if (entry == nullptr) return false;
    copy_cut(entry->value(), buffer, size);
    return true;
}

RegistrySettings::RegistrySettings(const char* link_type) {
    copy_cut(link_type, link_type_, sizeof link_type_);
}

void RegistrySettings::get(const char* name, char* buffer, size_t size) {
    if (getFromOverlay(name, buffer, size)) return;
    copy_cut(getenv(name), buffer, size);
}

// An empty value removes the overlay's entry, so the next get reads the environment again. The
// value passed in is not used.
void RegistrySettings::write(const char* name, const char*) { overlay_.set(name, ""); }

void RegistrySettings::nextEnumeratedValue(char* name, size_t name_size, char* value, size_t value_size) {
    copy_cut("", name, name_size);
    copy_cut("", value, value_size);
}

// ---- Factories -----------------------------------------------------------------------------------

void LinkSettingsFactory::applyDefaults(LinkSettings* store) {
    SkipListCursor cursor;
    cursor.rewind(defaults_.entries());
    for (SkipListEntry* e = cursor.next(); e != nullptr; e = cursor.next()) {
        auto* setting = static_cast<RemoteSetting*>(e);
        // Three bytes are enough to tell an empty value from a set one.
        char probe[3];
        store->get(setting->name(), probe, sizeof probe);
        // A value the store already has wins over the default. The default goes in through set, so
        // for RegistrySettings it lands in the overlay and hides the environment variable from
        // then on.
        if (probe[0] == '\0') store->set(setting->name(), setting->value());
    }
}

LinkSettings* RegistrySettingsFactory::create(const char* link_type) {
    auto* store = new (std::nothrow) RegistrySettings(link_type);
    // Defaults are copied in once, here; a setDefault made later does not reach this store.
    if (store != nullptr) applyDefaults(store);
    return store;
}

void SetAgentLinkDefaults(LinkSettingsFactory* factory, bool save_remote_passwords, bool suppress_dialogs,
                          bool send_only, bool receive_only) {
    // This one is given in both cases, so a store can tell "Off" from nothing said. The settings
    // below are left absent when not asked for.
    factory->setDefault("save_remote_passwords", save_remote_passwords ? "On" : "Off");
    if (suppress_dialogs) factory->setDefault("suppress_dialogs", "On");
    // When both flags are set, send_only wins and receive_only is not passed on.
    if (send_only) {
        factory->setDefault("send_only", "on");
    } else if (receive_only) {
        factory->setDefault("receive_only", "on");
    }
}

// ---- The record a link library gets --------------------------------------------------------------

LinkSettingsCallbacks* MakeLinkSettingsCallbacks(LinkSettings* store) {
    if (store == nullptr) return nullptr;
    auto* record = static_cast<LinkSettingsCallbacks*>(ut_try_alloc(sizeof(LinkSettingsCallbacks)));
    if (record == nullptr) return nullptr;
    // The callbacks cast this word straight back to LinkSettings*, so it must be stored from a
    // pointer of exactly that type and not from a derived one.
    record->store = store;
    record->get = callback_get;
    record->write = callback_write;
    record->set = callback_set;
    return record;
}

void FreeLinkSettingsCallbacks(LinkSettingsCallbacks* record) {
    if (record == nullptr) return;
    // The cast restores the type whose virtual destructor runs; a delete through the plain store
    // word would not reach it.
    delete static_cast<LinkSettings*>(record->store);
    ut_free(record);
}

// The link settings stores without a database: names that ignore case, an
// empty value that deletes, values cut to the caller's buffer, the
// environment behind the overlay of RegistrySettings, the factory's defaults
// (never over a value a store has), the record a link library calls, and a
// store whose memory runs out at each allocation in turn.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_util.h"
#include "tests/vostras/nth_alloc.h"
#include "vostras/remote/link_settings.h"

using testing_util::ScopedEnv;
using vostras_test::NthAllocation;

namespace {

// Reads a value the way a C caller would. The buffer starts full of 'x', so a store that writes
// nothing shows up as a run of x's instead of passing for an empty value. size counts the
// terminator.
std::string get(LinkSettings& store, const char* name, size_t size = 256) {
    std::string buffer(size, 'x');
    store.get(name, buffer.data(), size);
    return buffer.c_str();
}

}  // namespace

TEST(LinkSettings, MemoryStoreNamesIgnoreCaseAndAnEmptyValueDeletes) {
    MemorySettings store;
    store.set("Directory", "/tmp");
    EXPECT_EQ(get(store, "DIRECTORY"), "/tmp");
    EXPECT_EQ(get(store, "directory"), "/tmp");
    store.set("DIRECTORY", "/var");  // one entry per name
    EXPECT_EQ(get(store, "Directory"), "/var");
    store.write("directory", "");  // write is set here
    EXPECT_EQ(get(store, "Directory"), "");
    EXPECT_EQ(get(store, "never set"), "");
}

TEST(LinkSettings, ValuesArriveCutToTheBufferAndTerminated) {
    MemorySettings store;
    store.set("user", "abcdefgh");
    const struct {
        size_t size;
        const char* expected;
    } cases[] = {{1, ""}, {2, "a"}, {8, "abcdefg"}, {9, "abcdefgh"}, {64, "abcdefgh"}};
    // The size includes the terminator: 8 bytes hold seven letters, and 9 is the first size that
    // takes all eight.
    for (const auto& c : cases) EXPECT_EQ(get(store, "USER", c.size), c.expected) << c.size;
    // With a size of 0 there is no room even for the terminator, so the store must not touch the
    // buffer.
    char untouched = 'x';
    store.get("user", &untouched, 0);
    EXPECT_EQ(untouched, 'x');
}

// The order ignores case as the lookups do. A comparison by character code would put the small
// letters first and give "baDC". Each name keeps the case it was set with.
TEST(LinkSettings, TheListRunsInDescendingOrderOfNames) {
    MemorySettings store;
    for (const char* name : {"b", "D", "a", "C"}) store.set(name, "v");
    std::string order;
    SkipListCursor cursor;
    // The cursor has no list until rewind gives it one, so this comes before the first next.
    cursor.rewind(store.entries());
    for (SkipListEntry* e = cursor.next(); e != nullptr; e = cursor.next()) {
        order += static_cast<RemoteSetting*>(e)->name();
    }
    EXPECT_EQ(order, "DCba");
}

TEST(LinkSettings, RegistryStoreTakesTheEnvironmentBehindItsOverlay) {
    ScopedEnv env("zrv_link_setting", "from the environment");
    RegistrySettings store("file");
    EXPECT_STREQ(store.linkType(), "file");
    EXPECT_EQ(get(store, "zrv_link_setting"), "from the environment");
    EXPECT_EQ(get(store, "zrv_link_setting", 5), "from");
    store.set("zrv_link_setting", "from this run");
    EXPECT_EQ(get(store, "zrv_link_setting"), "from this run");
    // The variable's name is matched exactly; the overlay's without case.
    EXPECT_EQ(get(store, "ZRV_LINK_SETTING"), "from this run");
    // The write also ends the overlay's value: the next read gives neither "ignored" nor "from
    // this run", but falls through to the environment.
    store.write("zrv_link_setting", "ignored");  // nothing lasts beyond the run here
    EXPECT_EQ(get(store, "zrv_link_setting"), "from the environment");
    EXPECT_EQ(get(store, "zrv_link_setting_unset"), "");

    // Both start as "x", so the empty name below must have been written by the call: an empty name
    // is how the enumeration reports that it has nothing to give.
    char name[8] = "x", value[8] = "x";
    store.beginEnumeration();
    store.nextEnumeratedValue(name, sizeof name, value, sizeof value);
    store.endEnumeration();
    EXPECT_STREQ(name, "");

    // The link type is held to its first 19 characters; a longer one is cut, not refused.
    RegistrySettings long_type("a_link_type_of_more_than_nineteen_letters");
    EXPECT_STREQ(long_type.linkType(), "a_link_type_of_more");
}

TEST(LinkSettings, FactoryDefaultsNeverReplaceAValueTheStoreHas) {
    ScopedEnv send_only("send_only", "off");
    // Keeps a receive_only from the surrounding environment out of the store, which would
    // otherwise count as a value it has and hide what the defaults did.
    ScopedEnv receive_only("receive_only", nullptr);
    RegistrySettingsFactory factory;
    SetAgentLinkDefaults(&factory, true, true, true, false);
    factory.setDefault("receive_only", "on");
    factory.setDefault("receive_only", "");  // a default can be taken back
    LinkSettings* store = factory.create("file");
    ASSERT_NE(store, nullptr);
    // The environment counts as a value the store has, so its "off" stands.
    EXPECT_EQ(get(*store, "send_only"), "off");
    EXPECT_EQ(get(*store, "save_remote_passwords"), "On");
    EXPECT_EQ(get(*store, "suppress_dialogs"), "On");
    EXPECT_EQ(get(*store, "receive_only"), "");
    // The caller owns what create returns; the factory does not delete it.
    delete store;

    RegistrySettingsFactory other;
    // The flags turned round: a false one can still leave a value, "Off" for
    // save_remote_passwords, or none at all, as for suppress_dialogs.
    SetAgentLinkDefaults(&other, false, false, false, true);
    store = other.create("file");
    EXPECT_EQ(get(*store, "save_remote_passwords"), "Off");
    EXPECT_EQ(get(*store, "suppress_dialogs"), "");
    EXPECT_EQ(get(*store, "receive_only"), "on");
    delete store;
}

TEST(LinkSettings, TheRecordReachesTheStoreAndOwnsIt) {
    // No store gives no record, and freeing a null record does nothing, so a caller can pass the
    // result on unchecked.
    EXPECT_EQ(MakeLinkSettingsCallbacks(nullptr), nullptr);
    FreeLinkSettingsCallbacks(nullptr);

    LinkSettingsCallbacks* record = MakeLinkSettingsCallbacks(new MemorySettings);
    ASSERT_NE(record, nullptr);
    char buffer[16] = "x";
    // The result tells whether a value was found; the buffer is emptied even when none was.
    EXPECT_EQ(record->get(record->store, "directory", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(record->set(record->store, "Directory", "/srv/msg"), 1);
    EXPECT_EQ(record->get(record->store, "DIRECTORY", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "/srv/msg");
    // A cut value still counts as found: 4 bytes take "/sr" and the terminator, and the result
    // stays 1.
    EXPECT_EQ(record->get(record->store, "DIRECTORY", buffer, 4), 1);
    EXPECT_STREQ(buffer, "/sr");
    EXPECT_EQ(record->write(record->store, "directory", ""), 1);
    EXPECT_EQ(record->get(record->store, "directory", buffer, sizeof buffer), 0);
    // A library passing nulls gets nothing and breaks nothing.
    EXPECT_EQ(record->get(record->store, nullptr, buffer, sizeof buffer), 0);
    EXPECT_EQ(record->get(record->store, "directory", nullptr, 8), 0);
    // set and write return 1 even for nulls, so their result does not show that anything was
    // stored.
    EXPECT_EQ(record->set(record->store, nullptr, "x"), 1);
    EXPECT_EQ(record->write(record->store, "directory", nullptr), 1);
    FreeLinkSettingsCallbacks(record);  // the store goes with it (the leak check sees it)
}

// Run n makes the nth allocation fail. The loop ends at the first n that the whole sequence never
// reaches, when every allocation has had its turn.
TEST(LinkSettings, EachAllocationFailingLeavesTheSettingAbsentOrSet) {
    for (int n = 1;; ++n) {
        bool reached = false;
        {
            // Declared before the factory, so it is destroyed after it and covers the factory's
            // whole life.
            NthAllocation fail(n);
            RegistrySettingsFactory factory;
            factory.setDefault("send_only", "on");
            LinkSettings* made = factory.create("file");
            if (made != nullptr) {
                made->set("Directory", "/tmp");
                made->set("user", "me");
                const std::string directory = get(*made, "directory");
                // A setting is whole or absent; a part of the value, such as "/t", would fail
                // here.
                EXPECT_TRUE(directory == "/tmp" || directory.empty()) << n;
                const std::string user = get(*made, "USER");
                EXPECT_TRUE(user == "me" || user.empty()) << n;
                // Ownership passes only if a record is made. Freeing the record then deletes the
                // store; without one the store is still the caller's to delete.
                LinkSettingsCallbacks* record = MakeLinkSettingsCallbacks(made);
                if (record != nullptr) {
                    FreeLinkSettingsCallbacks(record);
                } else {
                    delete made;
                }
            }
            reached = fail.reached();
        }
        if (!reached) break;
        // Stops the test if the count of allocations never settles.
        ASSERT_LT(n, 200);
    }
}

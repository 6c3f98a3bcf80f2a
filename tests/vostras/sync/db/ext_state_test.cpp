// The extended-state text: keys matched by length and bytes, removal with
// one separator, hexadecimal integers, and the setters' limit.
#include <gtest/gtest.h>

#include <string>

#include "utils/ut_alloc.h"
#include "vostras/sync/sync_ext_state.h"

namespace {

// Copies the text into a std::string, so the comparisons below are by content and not by pointer.
std::string text_of(const ExtendedState& s) { return ExtendedStateText(&s); }

TEST(ExtendedState, SavedDownloadPairsReadBack) {
    ExtendedState s;
    // The integer is hexadecimal: 1F is 1 * 16 + 15 = 31.
    LoadExtendedState(&s, "df=/tmp/part.dl;di=1F");
    uint32_t kept = 0;
    ASSERT_EQ(GetStateInt(&s, SYNC_STATE_DOWNLOAD_KEPT, &kept), 1);
    EXPECT_EQ(kept, 31u);
    char* path = nullptr;
    ASSERT_EQ(GetStateText(&s, SYNC_STATE_DOWNLOAD_FILE, &path), 1);
    EXPECT_STREQ(path, "/tmp/part.dl");
    // The text handed out belongs to the caller, who frees it.
    ut_free(path);
    EXPECT_EQ(RemoveStateKey(&s, SYNC_STATE_DOWNLOAD_FILE), 1);
    EXPECT_EQ(text_of(s), "di=1F");
    // A second removal finds no such key and answers 0.
    EXPECT_EQ(RemoveStateKey(&s, SYNC_STATE_DOWNLOAD_FILE), 0);
}

TEST(ExtendedState, RemovalTakesOneSeparator) {
    // In x=1;df=a;y=2 the pair has a separator on both sides. Taking both would join the
    // neighbours, and taking none would leave an empty pair.
    const struct {
        const char* text;
        int key;
        const char* left;
    } kCases[] = {
        {"df=a;di=1", SYNC_STATE_DOWNLOAD_FILE, "di=1"},
        {"di=1;df=a", SYNC_STATE_DOWNLOAD_FILE, "di=1"},
        {"x=1;df=a;y=2", SYNC_STATE_DOWNLOAD_FILE, "x=1;y=2"},
        {"df=a", SYNC_STATE_DOWNLOAD_FILE, ""},
        // A longer key with the same start is another key.
        {"dfx=1;df=a", SYNC_STATE_DOWNLOAD_FILE, "dfx=1"},
        {"d=1;df=", SYNC_STATE_DOWNLOAD_FILE, "d=1"},
    };
    for (const auto& c : kCases) {
        ExtendedState s;
        LoadExtendedState(&s, c.text);
        EXPECT_EQ(RemoveStateKey(&s, c.key), 1) << c.text;
        EXPECT_EQ(text_of(s), c.left) << c.text;
        // The stored length must follow each removal; it counts the characters without the closing
        // NUL.
        EXPECT_EQ(s.length, std::string(c.left).size());
    }
}

TEST(ExtendedState, IntegersAreOneToEightHexDigits) {
    // Either letter case is read. Nine digits such as 100000000 would need 33 bits and are
    // refused, not cut; a sign, a blank or a stray letter makes the whole value absent.
    const struct {
        const char* text;
        int present;
        uint32_t value;
    } kCases[] = {
        {"di=1F", 1, 31},       {"di=ff", 1, 255},      {"di=FFFFFFFF", 1, 0xFFFFFFFFu}, {"di=100000000", 0, 0},
        {"di=", 0, 0},          {"di=1G", 0, 0},        {"di=-1", 0, 0},                 {"di= 1", 0, 0},
        {"dix=1", 0, 0},        {"di", 0, 0},           {"", 0, 0},                      {"a=b;di=0", 1, 0},
    };
    for (const auto& c : kCases) {
        ExtendedState s;
        LoadExtendedState(&s, c.text);
        // Starts at a value no case expects, so di=0 passes only if the getter really writes the
        // 0.
        uint32_t v = 12345;
        EXPECT_EQ(GetStateInt(&s, SYNC_STATE_DOWNLOAD_KEPT, &v), c.present) << c.text;
        if (c.present) { EXPECT_EQ(v, c.value) << c.text; }
    }
    ExtendedState s;
    // A null text loads as an empty one: the pair set next stands alone, with no separator before
    // it.
    LoadExtendedState(&s, nullptr);
    ASSERT_EQ(SetStateInt(&s, SYNC_STATE_DOWNLOAD_KEPT, 0xABCDEFu), 1);
    EXPECT_EQ(text_of(s), "di=ABCDEF");
    char* empty = nullptr;
    // An empty value reads as absent here, although removal still finds such a pair.
    LoadExtendedState(&s, "df=");
    EXPECT_EQ(GetStateText(&s, SYNC_STATE_DOWNLOAD_FILE, &empty), 0);
}

TEST(ExtendedState, SettersKeepWithinTheLimitAndLoadKeepsTheBuffer) {
    ExtendedState s;
    // 1023 characters with the pair fit exactly; one more does not.
    const std::string fits(1023 - 3, 'p');
    // The key and equals sign take 3 characters, so 1020 more make 1023.
    LoadExtendedState(&s, nullptr);
    ASSERT_EQ(SetStateText(&s, SYNC_STATE_DOWNLOAD_FILE, fits.c_str()), 1);
    EXPECT_EQ(s.length, 1023u);
    LoadExtendedState(&s, "di=1");
    // Counted up: di=1 is 4, the separator 1, df= 3 and the value 1016, together 1024. The refused
    // setter must leave the old text whole; one character less gives 1023 and is taken.
    const std::string too_long(1023 - 3 - 5 + 1, 'p');
    EXPECT_EQ(SetStateText(&s, SYNC_STATE_DOWNLOAD_FILE, too_long.c_str()), 0);
    EXPECT_EQ(text_of(s), "di=1");
    EXPECT_EQ(SetStateText(&s, SYNC_STATE_DOWNLOAD_FILE, too_long.substr(1).c_str()), 1);
    EXPECT_EQ(s.length, 1023u);

    // A stored text longer than the buffer loads its first 2047 bytes.
    const std::string stored = "df=" + std::string(3000, 'x');
    // Loading allows more than the setters do: 3 characters of key and 2044 of value are kept.
    LoadExtendedState(&s, stored.c_str());
    EXPECT_EQ(s.length, 2047u);
    EXPECT_EQ(text_of(s), stored.substr(0, 2047));
    // Full already: nothing more is set.
    EXPECT_EQ(SetStateInt(&s, SYNC_STATE_DOWNLOAD_KEPT, 1), 0);
    EXPECT_EQ(s.length, 2047u);
}

}  // namespace

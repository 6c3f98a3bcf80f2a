// The language table and its lookups: constant rows scanned in order.
#include "utils/ut_language.h"

#include "utils/ut_str.h"

// Holds the constant language rows and finds them by text, position or id, handing out pointers
// into the table itself, which callers must not free. Lookups by name and id fall back to the
// unknown row, so the functions built on them can read the result without a null test; the lookup
// by index can return NULL. Rows must keep their places, because an index is also a mask bit.
const ut_language_entry ut_language_table[UT_LANGUAGE_COUNT] = {
    {-1, "us_english", "english", "en"},  // 0
    {-1, "french", nullptr, "fr"},
    {-1, "german", nullptr, "de"},
    {-1, "spanish", nullptr, "es"},
    {-1, "japanese", nullptr, "ja"},
    {-1, "korean", nullptr, "ko"},  // 5
    {-1, "portuguese", "portugue", "pt"},
    {-1, "italian", nullptr, "it"},
    {-1, "danish", nullptr, "da"},
    {-1, "norwegian", "norweg", "no"},
    {-1, "swedish", nullptr, "sv"},  // 10
    {-1, "finnish", nullptr, "fi"},
    {-1, "tchinese", "tradchin", "tw"},
    {-1, "chinese", "simpchin", "zh"},
    {-1, "polish", nullptr, "pl"},
    {-1, "russian", nullptr, "ru"},  // 15
    {-1, "ukrainian", nullptr, "uk"},
    {-1, "czech", nullptr, "cs"},
    {-1, "hungarian", nullptr, "hu"},
    {-1, "greek", nullptr, "el"},
    {-1, "hebrew", nullptr, "he"},  // 20
    {-1, "arabic", nullptr, "ar"},
    {-1, "turkish", nullptr, "tr"},
    {-1, "dutch", nullptr, "nl"},
    {-1, "lithuanian", nullptr, "lt"},
    {-1, "thai", nullptr, "th"},  // 25
    {-2, "unspecified", nullptr, nullptr},
    {-1, "unknown", nullptr, nullptr},
};

namespace {

inline bool same(const char* field, const char* wanted) {
    return field != nullptr && ut_stricmp(field, wanted) == 0;
}

const ut_language_entry* unknown_row() { return &ut_language_table[UT_LANGUAGE_UNKNOWN]; }

}  // namespace

const ut_language_entry* ut_language_by_name(const char* name) {
    const char* wanted = name != nullptr ? name : "";
    for (const auto& row : ut_language_table) {
        // Whole fields are compared, so "Chinese" passes over "tchinese" in row 12 and finds row
        // 13.
        if (same(row.name, wanted) || same(row.alt, wanted) || same(row.code, wanted)) return &row;
    }
    return unknown_row();
}

const ut_language_entry* ut_language_by_index(int index) {
    // Indexes 26 and 27 are in the table but stand for no real language, so they are refused too.
    if (index < 0 || index >= UT_LANGUAGE_REAL_COUNT) return nullptr;
    return &ut_language_table[index];
}

const ut_language_entry* ut_language_by_id(int32_t id) {
    for (const auto& row : ut_language_table) {
        // The id -1 is shared by all rows but one and so identifies none; without this test it
        // would find row 0.
        if (row.id != -1 && row.id == id) return &row;
    }
    return unknown_row();
}

const char* ut_language_name_by_id(int32_t id) { return ut_language_by_id(id)->name; }

const char* ut_language_code_by_id(int32_t id) {
    const char* code = ut_language_by_id(id)->code;
    return code != nullptr ? code : "";
}

int ut_language_index(const ut_language_entry* row) {
    // The bounds are checked first because subtracting a pointer from outside the array has no
    // defined result.
    if (row < ut_language_table || row >= ut_language_table + UT_LANGUAGE_COUNT) return -1;
    return (int)(row - ut_language_table);
}

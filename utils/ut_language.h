// The language table: every language name the system accepts, with its
// alternative name and two-letter code. A language's index here (0 to 25) is
// also its bit in the language masks of the collation labels
// (ut_collation_label.h). Failed lookups give the "unknown" row, never NULL
// (except ut_language_by_index). The client's own language comes from
// ut_locale_defaults.h.
#pragma once
#include <cstdint>

struct ut_language_entry {
    int32_t id;        // -1, except -2 for "unspecified"
    const char* name;
    const char* alt;   // NULL: absent, matches nothing
    const char* code;  // NULL: absent, matches nothing
};

constexpr int UT_LANGUAGE_COUNT = 28;
constexpr int UT_LANGUAGE_REAL_COUNT = 26;     // rows 0..25 are real languages
constexpr int UT_LANGUAGE_UNSPECIFIED = 26;
constexpr int UT_LANGUAGE_UNKNOWN = 27;

extern const ut_language_entry ut_language_table[UT_LANGUAGE_COUNT];

// The first row whose name, alternative or code equals the text (ASCII case
// folded), rows in order and fields in that order; NULL counts as "".
const ut_language_entry* ut_language_by_name(const char* name);
const ut_language_entry* ut_language_by_index(int index);  // 0..25, else NULL
// Only rows whose id is not -1 take part, so only -2 finds a row.
const ut_language_entry* ut_language_by_id(int32_t id);
const char* ut_language_name_by_id(int32_t id);  // "unknown" when none
const char* ut_language_code_by_id(int32_t id);  // "" when the row has no code
// The row's index in ut_language_table; -1 for a pointer outside it.
int ut_language_index(const ut_language_entry* row);

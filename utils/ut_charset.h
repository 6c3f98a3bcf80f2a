// The charset table: every character set the system names, by label, by the
// Unicode library's converter id, by code page and by external (IANA-style)
// name. A charset is carried around as its index in this one table; unknown
// names give row 0 rather than an error, so callers compare with row 0. The
// collation labels (ut_collation_label.h), the client defaults
// (ut_locale_defaults.h) and the conversion tables (ut_cvcache.h) build on it.
#pragma once
#include <cstdint>

struct ut_charset_entry {
    int32_t id;          // the Unicode library's converter id
    // Which placeholder the row is: -2 on the "unspecified" row, -1 on every
    // other (the "unknown" row and the real charsets alike), so a lookup by
    // it tells only "unspecified" apart.
    int32_t placeholder_id;
    int32_t codepage;    // -1 when none
    const char* label;
    const char* name2;   // NULL: absent, matches nothing
    const char* name3;   // NULL: absent, matches nothing
    int32_t flag;        // 0 for the OEM code pages, else 1
    int32_t max_bytes;   // the longest character in bytes
};

constexpr int UT_CHARSET_COUNT = 57;
constexpr int UT_CHARSET_UNKNOWN = 0;
constexpr int UT_CHARSET_UNSPECIFIED = 1;
constexpr int UT_CHARSET_FIRST_REAL = 2;
constexpr int UT_CHARSET_UTF8 = 55;
constexpr int UT_CHARSET_UTF16 = 56;

extern const ut_charset_entry ut_charset_table[UT_CHARSET_COUNT];

struct ut_charset_alias {
    int32_t id;          // a charset id of ut_charset_table
    const char* name;    // NULL only in the closing row
};
constexpr int UT_CHARSET_ALIAS_COUNT = 155;  // 154 names and the closing {-3, NULL} row
extern const ut_charset_alias ut_charset_alias_table[UT_CHARSET_ALIAS_COUNT];

// Labels and names compare ASCII case-insensitively; NULL counts as "".
// Row lookups never return NULL except ut_charset_by_index.
const ut_charset_entry* ut_charset_by_index(int index);  // 2..56, else NULL
const ut_charset_entry* ut_charset_by_label(const char* label);
const ut_charset_entry* ut_charset_by_id(int32_t id);
const ut_charset_entry* ut_charset_by_placeholder_id(int32_t placeholder_id);
const ut_charset_entry* ut_charset_by_alias(const char* name);
// The row's index in ut_charset_table; -1 for a pointer outside it.
int ut_charset_index(const ut_charset_entry* row);

// The name of the first alias row with the id; "none" when there is none.
const char* ut_charset_alias_by_id(int32_t id);
int32_t ut_charset_id_by_label(const char* label);  // -3 for NULL or unknown
const char* ut_charset_label_by_id(int32_t id);     // "unknown" when none
const char* ut_charset_label_by_placeholder_id(int32_t placeholder_id);  // "unknown" when none
// The code page, and the largest character size through max_bytes (may be
// NULL); row 0's values (-1 and 1) for an unknown label.
int32_t ut_charset_codepage(const char* label, int32_t* max_bytes);
int32_t ut_charset_flag(const char* label);
// The third name when present, else the second, else the label.
const char* ut_charset_external_name(const ut_charset_entry* row);
// 1 for NULL and for "none", "null" and "unknown" in any case, else 0.
int ut_charset_label_is_none(const char* label);

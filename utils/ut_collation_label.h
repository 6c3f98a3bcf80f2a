// Collation labels: the table that names each collation, its charset (an
// index of ut_charset.h) and the languages it suits (a mask of language
// indexes of ut_language.h), and the default label for a charset and language
// pair. The collation tables themselves are another concern; this is only the
// naming. Unknown labels give row 0, "unknown".
#pragma once
#include <cstddef>
#include <cstdint>

struct ut_collation_entry {
    const char* label;
    int32_t charset;      // index in ut_charset_table
    uint32_t languages;   // bit n: language index n
};

constexpr int UT_COLLATION_COUNT = 82;
extern const ut_collation_entry ut_collation_table[UT_COLLATION_COUNT];

// Labels compare ASCII case-insensitively; NULL counts as "".
const ut_collation_entry* ut_collation_by_label(const char* label);
// The first row of the charset whose mask holds the language's bit; with
// language 27 (unknown) the first row of the charset. Row 0 when none.
const ut_collation_entry* ut_collation_by_pair(int charset_index, int language_index);
const ut_collation_entry* ut_collation_binary();  // "ISO_BINENG"
// The default label for a charset label and a language name, code or
// alternative name (NULL counts as ""): the first row of the charset that
// suits the language; for a known charset and language that no row of the
// charset suits, the charset's first row; else "unknown".
const char* ut_collation_label_for(const char* charset_label, const char* language);
// Code page and largest character of the collation's charset (row 0's
// charset when the label is unknown); max_bytes may be NULL.
int32_t ut_collation_codepage(const char* label, int32_t* max_bytes);
const char* ut_collation_charset_label(const char* label);
// The two-letter codes of the collation's languages, highest index first,
// joined by the separator, in buffer. 1 when all fit; 0 when the buffer is
// too small (the codes that fit stay, terminated) or the label is unknown
// (the text "unknown", as far as it fits).
int ut_collation_language_codes(char* buffer, size_t size, char separator, const char* label);

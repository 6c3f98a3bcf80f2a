// The client charset and client language of the process: from QNCHARSET and
// QNLANG when they are set, else derived from the locale name (ut_locale.h),
// and the default collation label of the pair (ut_collation_label.h).
// Nothing is cached: every call reads the environment again, so a change
// takes effect at the next call. The message resources, resource-file names,
// the character-class table and the connect driver take their defaults here.
#pragma once
#include <cstddef>

#include "utils/ut_charset.h"
#include "utils/ut_collation_label.h"
#include "utils/ut_language.h"

constexpr size_t UT_LABEL_SIZE = 32;  // a label buffer: 31 characters and the NUL

// The client charset label, at most 30 characters, into a buffer of at least
// 31 bytes: QNCHARSET as it stands; else by the locale's codeset ("eucJP":
// "eucjis", "SJIS": "sjis", locale "ja_JP.PCK": "cp932", "eucCN": "eucgb",
// "GB18030" or "gbk": "cp936", "UTF-8" or "utf8": "utf8", "UTF-16": "utf16",
// anything else or no codeset: "iso_1"). Returns the buffer.
char* ut_charset_default_label(char* buffer);
// The client language name, at most 30 characters, into a buffer of at least
// 31 bytes: QNLANG; else the locale's first two characters ("C": "en"); with
// no locale name (or an empty one) "english". Returns the buffer.
char* ut_language_default_name(char* buffer);

// The charset row of the client charset label (row 0 when it is unknown) and
// the language row of the client language ("unknown" row when unknown).
const ut_charset_entry* ut_charset_current();
const ut_language_entry* ut_language_current();

// The default collation label of a charset label and a language (NULL: the
// client's), cut to 31 characters, into a buffer of at least 32 bytes.
char* ut_collation_default_label(char* buffer, const char* charset_label, const char* language);
// The collation row of the client pair's default label.
const ut_collation_entry* ut_collation_default();

// Fills each buffer given (at least 32 bytes; NULL skips it) with the client
// charset label, the client language name and their default collation label.
// Always 1.
int ut_locale_defaults(char* charset_label, char* language, char* collation_label);

// The client language's two-letter code ("en" when the language is not in
// the table), cut to size - 1 characters. With size 0 nothing is written.
char* ut_language_code_current(char* buffer, size_t size);

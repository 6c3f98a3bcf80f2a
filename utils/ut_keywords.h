// Keyword tables and parsed parameter sets. Connection strings, data-source
// definitions, synchronisation options, application information, TLS
// parameters and message options are texts of name=value items separated by
// ";"; each kind has a fixed keyword table, and parsing yields an a_cs_parms
// with one value slot per row. The text builders and the error messages are
// in ut_connstr.h; link lists (the CommLinks and Encryption values) in
// ut_linklist.h. This file also holds the one quoting rule for values, which
// every writer of such texts uses so that what it writes parses back the same.
// Sources: ut_keywords_tables.cpp (the tables), ut_keywords_scan.cpp (the
// item scanner, whose internal surface ut_keywords_scan.h the password masker
// shares), ut_keywords.cpp (parameter sets and the parsers),
// ut_keywords_validate.cpp (validators), ut_keywords_quote.cpp (quoting).
#pragma once
#include <cstddef>
#include <cstdint>

// A validator returns the text to store (the value or a replacement) or NULL
// when it refuses the value.
using i_cs_validator = const char* (*)(const char* value);

constexpr uint32_t CS_KW_BLOCKS = 0x1;  // the value may hold bracketed blocks

struct a_cs_keyword {
    const char* long_name;
    const char* short_name;
    const char* alias;
    i_cs_validator validator;
    uint32_t flags;
};

constexpr uint32_t CS_PARMS_POSITIONAL = 0x1;
constexpr size_t CS_PARMS_MESSAGE_SIZE = 256;

// values[count] is the 256-byte message buffer.
struct a_cs_parms {
    uint16_t count;
    char** values;
    uint32_t flags;
};

// Kinds of text. A connection string is read alike under either of its two
// kinds: the parameters of a connect (CS_KIND_CONNECTION) and the text of
// i_cs_ParseConnString (CS_KIND_CONNECTION_STRING).
enum : int {
    CS_KIND_CONNECTION = 0,
    CS_KIND_DSN = 1,
    CS_KIND_CONNECTION_STRING = 2,
    CS_KIND_SYNC = 3,
    CS_KIND_APPINFO = 4,
    CS_KIND_TLS = 5,
    CS_KIND_MESSAGE = 6,
};

// Parse results.
enum : int {
    CS_PARSE_OK = 0,
    CS_PARSE_NO_MEMORY = 1,
    CS_PARSE_NO_SEPARATOR = 2,
    CS_PARSE_OPEN_QUOTE = 3,
    CS_PARSE_UNKNOWN_KEYWORD = 4,
    CS_PARSE_OPEN_BLOCK = 5,
    CS_PARSE_BAD_VALUE = 6,
};

// Rows of the connection table that code refers to by number.
enum : uint16_t {
    CS_CONN_USERID = 0,
    CS_CONN_PASSWORD = 1,
    CS_CONN_DATABASE_NAME = 2,
    CS_CONN_DATABASE_FILE = 3,
    CS_CONN_DATABASE_SWITCHES = 4,
    CS_CONN_SERVER_NAME = 5,
    CS_CONN_START_LINE = 7,
    CS_CONN_CONNECTION_NAME = 8,
    CS_CONN_AUTO_STOP = 9,
    CS_CONN_DATA_SOURCE_NAME = 10,
    CS_CONN_FILE_DATA_SOURCE_NAME = 12,
    CS_CONN_ENCRYPTED_PASSWORD = 13,
    CS_CONN_ENCRYPTION = 16,
    CS_CONN_COMM_LINKS = 20,
    CS_CONN_AUTO_START = 21,
    CS_CONN_CHARSET = 22,
    CS_CONN_DATABASE_KEY = 28,
    CS_CONN_LANGUAGE = 32,
};

constexpr uint16_t CS_CONN_ROWS = 37;
constexpr uint16_t CS_DSN_ROWS = 22;
constexpr uint16_t CS_SYNC_ROWS = 40;
constexpr uint16_t CS_APPINFO_ROWS = 10;
constexpr uint16_t CS_TLS_ROWS = 6;
constexpr uint16_t CS_MESSAGE_ROWS = 11;
constexpr size_t CS_SERVER_NAME_MAX = 40;

// Each table ends with an all-zero row.
extern const a_cs_keyword i_cs_ConnKeywords[CS_CONN_ROWS + 1];
extern const a_cs_keyword i_cs_DsnKeywords[CS_DSN_ROWS + 1];
extern const a_cs_keyword i_cs_SyncKeywords[CS_SYNC_ROWS + 1];
extern const a_cs_keyword i_cs_AppInfoKeywords[CS_APPINFO_ROWS + 1];
extern const a_cs_keyword i_cs_TlsKeywords[CS_TLS_ROWS + 1];
extern const a_cs_keyword i_cs_MessageKeywords[CS_MESSAGE_ROWS + 1];

// The table of a kind and its row count; NULL for an unknown kind.
const a_cs_keyword* i_cs_KeywordTable(int kind, uint16_t* rows);

// The yes/no words, in any case: 1 for "yes", "on", "1" or "true", 0 for
// "no", "off", "0" or "false", -1 for any other `len` bytes of text.
int i_cs_YesNoWord(const char* text, size_t len);

// Validators.
const char* i_cs_YesNoValue(const char* value);
const char* i_cs_CheckCommBufferSize(const char* value);
const char* i_cs_CheckNumber(const char* value);

// 1, or 0 when memory is short: n NULL slots and an empty message buffer.
[[nodiscard]] int i_cs_AllocParms(a_cs_parms* parms, uint16_t n);
// Zeroes every value over its whole length before freeing it.
void i_cs_FreeParms(a_cs_parms* parms);
// The message buffer ("" for a set without one).
const char* i_cs_ParmsMessage(const a_cs_parms* parms);

[[nodiscard]] int i_cs_ParseParmsOfKind(const char* text, a_cs_parms* parms, int kind, int allow_unlisted);
[[nodiscard]] int i_cs_ParseConnString(const char* text, a_cs_parms* parms);
[[nodiscard]] int i_cs_ParseDsnParms(const char* text, a_cs_parms* parms);
[[nodiscard]] int i_cs_ParseSyncOptions(const char* text, a_cs_parms* parms);
[[nodiscard]] int i_cs_ParseAppInfo(const char* text, a_cs_parms* parms);
[[nodiscard]] int i_cs_ParseTlsParms(const char* text, a_cs_parms* parms);
[[nodiscard]] int i_cs_ParseMessageParms(const char* text, a_cs_parms* parms);
[[nodiscard]] int i_cs_ParseConnParmsStart(const char* text, a_cs_parms* parms);

[[nodiscard]] int i_cs_ParseByKind(const char* text, a_cs_parms* parms, int kind, int allow_unlisted);
[[nodiscard]] int i_cs_ParseKeywordText(const char* text, a_cs_parms* parms, const a_cs_keyword* table,
                                        int allow_unlisted);
// Takes every START= item out first (the table has the start line in row 7).
[[nodiscard]] int i_cs_ParseStartLine(const char* text, a_cs_parms* parms, const a_cs_keyword* table,
                                      int allow_unlisted);
// The older form "userid,password,database file,connection name", taken by
// every text without "=" and "#" (an empty one too: an empty user id).
// Refused (2) for a set with fewer slots than the form fills, unless the
// text is empty or all blank, which then gives nothing.
[[nodiscard]] int i_cs_ParsePositional(const char* text, a_cs_parms* parms);
// Where a start-line value ends (its ";" or its NUL); NULL for a block that
// is never closed.
const char* i_cs_FindStartLineEnd(const char* value);

// 0 for an empty or NULL value (and no text); link-list errors as they are;
// 6 for a name outside the list. With `normalised`, the accepted list written
// back (yes/no words replaced), or NULL.
[[nodiscard]] int i_cs_CheckEncryption(const char* value, char** normalised);

// The quoting rule for a value written as the value of `row` (NULL: a row
// without blocks): a value is written between quote characters, each inner
// one doubled, when the parser would not read it back as it is: when it holds
// a quote character, begins or ends with blanks, holds a ";" outside the
// blocks its row allows, or holds something the START= scan would take for
// an item (a password "x START=y" must not turn into an engine command line).
// Any other value is written as it is; so is a start line that the START=
// scan reads back whole (see i_cs_PutItem).
int i_cs_ValueNeedsQuotes(const char* value, const a_cs_keyword* row);
// Bytes the value takes as written (no NUL).
size_t i_cs_WrittenValueSize(const char* value, const a_cs_keyword* row);
// Writes the value as above at out (i_cs_WrittenValueSize bytes); the end.
char* i_cs_PutValue(char* out, const char* value, const a_cs_keyword* row);
// The item "NAME=value" as a writer puts it down: the row's short name (its
// long name when it has none) and the value by the rule above. A start line
// that the START= scan would not read back whole (a ";" outside its option
// blocks, a leading blank) goes under the long name "StartLine", which the
// general parse reads with its quotes; any other start line is written as it
// is, since the START= scan takes no quotes (they belong to the command line).
const char* i_cs_WrittenName(const a_cs_keyword* row, const char* value);
size_t i_cs_WrittenItemSize(const a_cs_keyword* row, const char* value);
char* i_cs_PutItem(char* out, const a_cs_keyword* row, const char* value);
// Writes the value always between `quote` characters, inner ones doubled.
size_t i_cs_QuotedSize(const char* value, char quote);
char* i_cs_PutQuoted(char* out, const char* value, char quote);

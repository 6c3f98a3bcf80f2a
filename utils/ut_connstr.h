// Parameter sets written back as text, and the messages for parse errors.
// The companions of the keyword parsers (ut_keywords.h): a set parsed from a
// connection string, a data source, TLS parameters or application
// information writes back into a text that parses to the same set, because
// every value goes through the one quoting rule. The data-source file is in
// ut_odbcini.h, server lists in ut_serverlist.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_keywords.h"
#include "utils/ut_message_ids.h"

class UTMsgCatalog;

// Further results of the data-source reader (ut_odbcini.h).
enum : int {
    CS_PARSE_NO_DSN_FILE = 7,
    CS_PARSE_DSN_FILE_OPEN = 8,
    CS_PARSE_NO_DSN = 9,
};

// Every slot that holds a value, in slot order: the row's short name (else
// its long name), "=", the value. With `quote` each value stands between
// apostrophes (inner ones doubled); without it, a value that needs it is
// quoted by the keyword parser's rule. "" for a set without values; NULL for
// a NULL set or one without a value array.
[[nodiscard]] char* i_cs_BuildParmText(const a_cs_parms* parms, int kind, int quote, const char* separator);
[[nodiscard]] char* i_cs_BuildConnString(const a_cs_parms* parms);
[[nodiscard]] char* i_cs_BuildDsnString(const a_cs_parms* parms);
[[nodiscard]] char* i_cs_BuildSyncOptions(const a_cs_parms* parms);
[[nodiscard]] char* i_cs_BuildTlsString(const a_cs_parms* parms);
[[nodiscard]] char* i_cs_BuildAppInfoString(const a_cs_parms* parms);
// Zeroes the text (it may hold a password) and frees it.
void i_cs_FreeConnString(char* text);

// The password of an EncryptedPassword value, or NULL.
[[nodiscard]] char* i_cs_DecodePassword(const char* hex);

// The message id of a nonzero parse result.
int32_t i_cs_ParmErrorMessageId(int code);
// The message of a parse result into buffer (nothing for 0).
void i_cs_ParmErrorMessage(int code, const a_cs_parms* parms, UTMsgCatalog* catalog, char* buffer, size_t size);

// Rows 0 to 36 of the connection table, then 37 to 58 of the data-source
// table. 1, or 0 for an index above 58. The flag is 0 for the rows that are
// not offered as connection parameters.
int GetConnectionParameterEntry(uint32_t index, const char** long_name, const char** short_name, const char** alias,
                                int* flag);

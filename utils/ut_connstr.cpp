// Writing parameter sets as text, and parse-error messages.
#include "utils/ut_connstr.h"

#include <cstring>
#include <strings.h>

#include "utils/ut_alloc.h"
#include "utils/ut_msgid.h"
#include "utils/ut_password.h"

// Turns parameter sets back into text and parse results into messages. The text builder walks the
// set twice, first to measure and then to write, so both passes must treat a value alike; the
// small builders below it just choose the keyword table, the quoting and the separator. The text
// comes from ut_alloc and goes back through the freeing function here, which wipes it first. An
// error code is mapped to a message id and formatted with the offending text taken from the set.
// The last function presents two keyword tables as one indexed list.
char* i_cs_BuildParmText(const a_cs_parms* parms, int kind, int quote, const char* separator) {
    if (parms == nullptr || parms->values == nullptr) return nullptr;
    uint16_t rows = 0;
    const a_cs_keyword* table = i_cs_KeywordTable(kind, &rows);
    if (table == nullptr) return nullptr;
    if (separator == nullptr) separator = ";";
    const size_t sep_len = strlen(separator);
    // The smaller of the two counts bounds both passes, so neither the set's values nor the
    // keyword table is read past its end.
    const uint16_t n = parms->count < rows ? parms->count : rows;
    auto name_of = [table](uint16_t i) { return table[i].short_name != nullptr ? table[i].short_name : table[i].long_name; };
    // Must mirror the two branches of the writing loop: name, "=" and quoted value with quote, the
    // keyword parser's own item form without it. A difference would overrun the buffer.
    auto item_size = [quote, table, name_of](const char* v, uint16_t i) {
        return quote ? strlen(name_of(i)) + 1 + i_cs_QuotedSize(v, '\'') : i_cs_WrittenItemSize(&table[i], v);
    };
    // Starts at 1 for the NUL. A separator is counted for the first item too, though none is
    // written there: items of 5 and 7 bytes with ";" reserve 15 bytes and use 14.
    size_t len = 1;
    for (uint16_t i = 0; i < n; ++i) {
        // A NULL slot is left out, while an empty string still counts as a value.
        if (parms->values[i] == nullptr) continue;
        len += sep_len + item_size(parms->values[i], i);
    }
    auto* out = static_cast<char*>(ut_alloc(len));
    char* p = out;
    for (uint16_t i = 0; i < n; ++i) {
        const char* v = parms->values[i];
        if (v == nullptr) continue;
        if (p != out) {
            memcpy(p, separator, sep_len);
            p += sep_len;
        }
        if (!quote) {
            p = i_cs_PutItem(p, &table[i], v);
            continue;
        }
        const char* name = name_of(i);
        size_t name_len = strlen(name);
        memcpy(p, name, name_len);
        p += name_len;
        *p++ = '=';
        p = i_cs_PutQuoted(p, v, '\'');
    }
    *p = '\0';
    return out;
}

char* i_cs_BuildConnString(const a_cs_parms* parms) { return i_cs_BuildParmText(parms, CS_KIND_CONNECTION, 0, ";"); }
char* i_cs_BuildDsnString(const a_cs_parms* parms) { return i_cs_BuildParmText(parms, CS_KIND_DSN, 0, ";"); }
char* i_cs_BuildSyncOptions(const a_cs_parms* parms) { return i_cs_BuildParmText(parms, CS_KIND_SYNC, 1, ","); }
char* i_cs_BuildTlsString(const a_cs_parms* parms) { return i_cs_BuildParmText(parms, CS_KIND_TLS, 0, ";"); }
char* i_cs_BuildAppInfoString(const a_cs_parms* parms) { return i_cs_BuildParmText(parms, CS_KIND_APPINFO, 0, ";"); }

void i_cs_FreeConnString(char* text) {
    if (text == nullptr) return;
    // The length is taken before the wipe, and explicit_bzero is used because a plain memset just
    // before a free may be optimised away.
    explicit_bzero(text, strlen(text));
    ut_free(text);
}

char* i_cs_DecodePassword(const char* hex) { return ut_password_unscramble_hex(hex); }

int32_t i_cs_ParmErrorMessageId(int code) {
    switch (code) {
        case CS_PARSE_NO_MEMORY: return CS_MSG_NO_MEMORY;
        case CS_PARSE_NO_SEPARATOR: return CS_MSG_NO_SEPARATOR;
        case CS_PARSE_OPEN_QUOTE: return CS_MSG_OPEN_QUOTE;
        case CS_PARSE_UNKNOWN_KEYWORD: return CS_MSG_UNKNOWN_KEYWORD;
        case CS_PARSE_OPEN_BLOCK: return CS_MSG_OPEN_BLOCK;
        case CS_PARSE_NO_DSN_FILE: return CS_MSG_NO_DSN_FILE;
        case CS_PARSE_DSN_FILE_OPEN: return CS_MSG_DSN_FILE_OPEN;
        case CS_PARSE_NO_DSN: return CS_MSG_NO_DSN;
        // CS_PARSE_OK would land here as well, so the zero result has to be sorted out before the
        // call, as i_cs_ParmErrorMessage does.
        default: return CS_MSG_BAD_VALUE;
    }
}

void i_cs_ParmErrorMessage(int code, const a_cs_parms* parms, UTMsgCatalog* catalog, char* buffer, size_t size) {
    // Success leaves the buffer untouched; it is not even emptied.
    if (code == CS_PARSE_OK) return;
    // Out of memory has no text to name, and the set may have been freed by then, so its message
    // is not read.
    const char* arg = code == CS_PARSE_NO_MEMORY ? "" : i_cs_ParmsMessage(parms);
    // Here the data source's name replaces the set's message. The count is checked before the slot
    // is read, since a set may have fewer rows.
    if (code == CS_PARSE_NO_DSN)
        arg = parms != nullptr && parms->values != nullptr && parms->count > CS_CONN_DATA_SOURCE_NAME &&
                      parms->values[CS_CONN_DATA_SOURCE_NAME] != nullptr
                  ? parms->values[CS_CONN_DATA_SOURCE_NAME]
                  : "";
    i_cs_FormatMessage(catalog, i_cs_ParmErrorMessageId(code), buffer, size, arg);
}

int GetConnectionParameterEntry(uint32_t index, const char** long_name, const char** short_name, const char** alias,
                                int* flag) {
    const a_cs_keyword* row;
    // The second table continues the first one's numbering: with 37 connection rows, index 40 is
    // data-source row 3. An index past both returns 0 and leaves the outputs unset.
    if (index < CS_CONN_ROWS) row = &i_cs_ConnKeywords[index];
    else if (index < CS_CONN_ROWS + CS_DSN_ROWS) row = &i_cs_DsnKeywords[index - CS_CONN_ROWS];
    else return 0;
    static const char* const kHidden[] = {"Debug", "PktDump", "IgnoreSQLCONNECT", "IgnoreCache",
                                          "Database", "LazierAutocommit", "AutoPreCommit", "VBRDO"};
    int offered = 1;
    // The match is on the exact long name, case included, and applies to rows of both tables.
    for (const char* h : kHidden)
        if (strcmp(row->long_name, h) == 0) offered = 0;
    // Each output may be NULL when the caller does not want it. The names are the table's own
    // pointers, not copies to be freed.
    if (long_name != nullptr) *long_name = row->long_name;
    if (short_name != nullptr) *short_name = row->short_name;
    if (alias != nullptr) *alias = row->alias;
    if (flag != nullptr) *flag = offered;
    return 1;
}

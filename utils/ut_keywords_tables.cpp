// The keyword tables: one fixed table per kind of keyword text (connection
// strings, ODBC data sources, synchronisation options, application
// information, TLS parameters, message options), each row a keyword with its
// short name, alias, validator and block flag; the table of each kind, and
// the lookup of a keyword in a table. The validators the rows name are in
// ut_keywords_validate.cpp.
#include "utils/ut_keywords.h"

#include <cstring>
#include <strings.h>

#include "utils/ut_keywords_scan.h"

// Rows that take yes/no.
#define YN i_cs_YesNoValue

// Holds the fixed keyword vocabularies as constant arrays and answers two questions: which array
// serves a kind of text, and which of its rows a written keyword means. i_cs_KeywordTable hands
// out an array with its row count, and i_cs_KeywordRow scans the array it is given down to the
// closing row of nulls. A keyword is known afterwards by its row number, so the order of rows is
// part of the contract: the walk with start_lines expects StartLine at row 7. The arrays are
// constant, so lookups need no set-up.
const a_cs_keyword i_cs_ConnKeywords[CS_CONN_ROWS + 1] = {
    {"Userid", "UID", nullptr, nullptr, 0},
    {"Password", "PWD", nullptr, nullptr, 0},
    {"DatabaseName", "DBN", nullptr, nullptr, 0},
    {"DatabaseFile", "DBF", nullptr, nullptr, 0},
    {"DatabaseSwitches", "DBS", nullptr, nullptr, 0},
    {"ServerName", "ENG", "EngineName", nullptr, 0},
    {"Unconditional", "UNC", nullptr, YN, 0},
    {"StartLine", "START", nullptr, nullptr, CS_KW_BLOCKS},
    {"ConnectionName", "CON", nullptr, nullptr, 0},
    {"AutoStop", "ASTOP", nullptr, YN, 0},
    {"DataSourceName", "DSN", "Data Source", nullptr, 0},
    {"Integrated", "INT", nullptr, YN, 0},
    {"FileDataSourceName", "FILEDSN", nullptr, nullptr, 0},
    {"EncryptedPassword", "ENP", nullptr, nullptr, 0},
    {"CommBufferSize", "CBSIZE", nullptr, i_cs_CheckCommBufferSize, 0},
    {"Debug", "DBG", nullptr, YN, 0},
    {"Encryption", "ENC", nullptr, nullptr, CS_KW_BLOCKS},
    {"LivenessTimeout", "LTO", nullptr, i_cs_CheckNumber, 0},
    {"LogFile", "LOG", nullptr, nullptr, 0},
    {"DisableMultiRowFetch", "DMRF", nullptr, YN, 0},
    {"CommLinks", "LINKS", nullptr, nullptr, CS_KW_BLOCKS},
    {"AutoStart", "ASTART", nullptr, YN, 0},
    {"Charset", "CS", nullptr, nullptr, 0},
    {"ForceStart", "FORCE", nullptr, YN, 0},
    {"PktDump", "DUMP", nullptr, nullptr, 0},
    {"AppInfo", "APP", nullptr, nullptr, 0},
    {"PrefetchRows", "PROWS", nullptr, i_cs_CheckNumber, 0},
    {"PrefetchBuffer", "PBUF", nullptr, i_cs_CheckNumber, 0},
    {"DatabaseKey", "DBKEY", nullptr, nullptr, 0},
    {"Compress", "COMP", nullptr, YN, 0},
    {"CompressionThreshold", "COMPTH", nullptr, i_cs_CheckNumber, 0},
    {"IdleTimeout", "IDLE", nullptr, i_cs_CheckNumber, 0},
    {"Language", "LANG", nullptr, nullptr, 0},
    {"LazyClose", "LCLOSE", nullptr, YN, 0},
    {"DedicatedTask", "DTASK", nullptr, YN, 0},
    {"IgnoreSQLCONNECT", "IgnoreSQLCONNECT", nullptr, YN, 0},
    {"IgnoreCache", "IgnoreCache", nullptr, YN, 0},
    {nullptr, nullptr, nullptr, nullptr, 0},
};

// These rows have long names alone, so a keyword must be written in full; the null short name and
// alias match nothing. A row number means something only together with its table: "DSN" is row 0
// here but row 10 among the connection keywords, where it is a short name, and "FILEDSN" is row 16
// here but row 12 there.
const a_cs_keyword i_cs_DsnKeywords[CS_DSN_ROWS + 1] = {
    {"DSN", nullptr, nullptr, nullptr, 0},
    {"Description", nullptr, nullptr, nullptr, 0},
    {"Database", nullptr, nullptr, nullptr, 0},
    {"KeysInSQLStatistics", nullptr, nullptr, YN, 0},
    {"PreventNotCapable", nullptr, nullptr, YN, 0},
    {"TranslationName", nullptr, nullptr, nullptr, 0},
    {"TranslationDLL", nullptr, nullptr, nullptr, 0},
    {"TranslationOption", nullptr, nullptr, nullptr, 0},
    {"Driver", nullptr, nullptr, nullptr, 0},
    {"LazyAutocommit", nullptr, nullptr, YN, 0},
    {"LazierAutocommit", nullptr, nullptr, YN, 0},
    {"AutoPreCommit", nullptr, nullptr, YN, 0},
    {"VBRDO", nullptr, nullptr, YN, 0},
    {"DescribeCursor", nullptr, nullptr, nullptr, 0},
    {"IsolationLevel", nullptr, nullptr, nullptr, 0},
    {"Delphi", nullptr, nullptr, nullptr, 0},
    {"FILEDSN", nullptr, nullptr, nullptr, 0},
    {"SaveFile", nullptr, nullptr, nullptr, 0},
    {"InitString", nullptr, nullptr, nullptr, 0},
    {"GetTypeInfoChar", nullptr, nullptr, YN, 0},
    {"PrefetchOnOpen", nullptr, nullptr, YN, 0},
    {"SuppressWarnings", nullptr, nullptr, YN, 0},
    {nullptr, nullptr, nullptr, nullptr, 0},
};

// Short names need to be unique within a table, since the first matching row wins, but not across
// tables: "DBS" is DownloadBufferSize (row 23) here and DatabaseSwitches (row 4) in a connection
// string. One-letter names such as "V" and "P" do not catch "VM" or "PP", because a name must
// match over its whole length.
const a_cs_keyword i_cs_SyncKeywords[CS_SYNC_ROWS + 1] = {
    {"Memory", "MEM", nullptr, nullptr, 0},
    {"FireTriggers", "FT", nullptr, YN, 0},
    {"SendTriggers", "ST", nullptr, YN, 0},
    {"SendColumnNames", "SCN", nullptr, YN, 0},
    {"Verbose", "V", nullptr, YN, 0},
    {"Debug", "DBG", nullptr, YN, 0},
    {"StreamCompression", "SC", nullptr, nullptr, 0},
    {"OfflineDirectory", "DIR", nullptr, nullptr, 0},
    {"ScriptVersion", "SV", nullptr, nullptr, 0},
    {"Schedule", "SCH", nullptr, nullptr, 0},
    {"Increment", "INC", nullptr, nullptr, 0},
    {"LockTables", "LT", nullptr, nullptr, 0},
    {"ConflictRetries", "CR", nullptr, nullptr, 0},
    {"DisablePolling", "P", nullptr, YN, 0},
    {"PollingPeriod", "PP", nullptr, nullptr, 0},
    {"IgnoreHookErrors", "EH", nullptr, YN, 0},
    {"SiteScriptName", "SN", nullptr, nullptr, 0},
    {"IgnoreScheduling", "ISC", nullptr, YN, 0},
    {"NewCorrivoxPwd", "MN", nullptr, nullptr, 0},
    {"CorrivoxPwd", "MP", nullptr, nullptr, 0},
    {"SendDownloadACK", "SA", nullptr, YN, 0},
    {"ErrorLogSendLimit", "EL", nullptr, nullptr, 0},
    {"TableOrder", "TOR", nullptr, nullptr, 0},
    {"DownloadBufferSize", "DBS", nullptr, nullptr, 0},
    {"CommunicationType", "CTP", nullptr, nullptr, 0},
    {"CommunicationAddress", "ADR", nullptr, nullptr, 0},
    {"VerboseMin", "VM", nullptr, YN, 0},
    {"VerboseRowCounts", "VN", nullptr, YN, 0},
    {"VerboseOptions", "VO", nullptr, YN, 0},
    {"VerboseRowValues", "VR", nullptr, YN, 0},
    {"VerboseHooks", "VS", nullptr, YN, 0},
    {"VerboseUpload", "VU", nullptr, YN, 0},
    {"HoverRescanThreshold", "HRT", nullptr, nullptr, 0},
    {"UploadOnly", "UO", nullptr, YN, 0},
    {"DownloadOnly", "DS", nullptr, YN, 0},
    {"VerboseDownload", "VD", nullptr, YN, 0},
    {"ContinueDownload", "CD", nullptr, YN, 0},
    {"DownloadReadSize", "DRS", nullptr, nullptr, 0},
    {"MirrorLogDirectory", "MLD", nullptr, nullptr, 0},
    {"NoSyncOnStartup", "NSS", nullptr, YN, 0},
    {nullptr, nullptr, nullptr, nullptr, 0},
};

// Two rows stand on each source line, so row numbers run across before they run down: IP is 0,
// HOST 1, OS 2 and TIMEZONEADJUSTMENT 9. No row has a validator or the block flag.
const a_cs_keyword i_cs_AppInfoKeywords[CS_APPINFO_ROWS + 1] = {
    {"IP", nullptr, nullptr, nullptr, 0},      {"HOST", nullptr, nullptr, nullptr, 0},
    {"OS", nullptr, nullptr, nullptr, 0},      {"PID", nullptr, nullptr, nullptr, 0},
    {"THREAD", nullptr, nullptr, nullptr, 0},  {"EXE", nullptr, nullptr, nullptr, 0},
    {"VERSION", nullptr, nullptr, nullptr, 0}, {"APPINFO", nullptr, nullptr, nullptr, 0},
    {"API", nullptr, nullptr, nullptr, 0},     {"TIMEZONEADJUSTMENT", nullptr, nullptr, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, 0},
};

// "certificate" (row 4) is the beginning of four other names. The lookup compares lengths as well
// as letters, so the order of these rows does not decide which one is found.
const a_cs_keyword i_cs_TlsKeywords[CS_TLS_ROWS + 1] = {
    {"trusted_certificates", nullptr, nullptr, nullptr, 0},
    {"certificate_company", nullptr, nullptr, nullptr, 0},
    {"certificate_name", nullptr, nullptr, nullptr, 0},
    {"certificate_unit", nullptr, nullptr, nullptr, 0},
    {"certificate", nullptr, nullptr, nullptr, 0},
    {"certificate_password", nullptr, nullptr, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, 0},
};

// Rows 7 to 10 take yes/no words. Their validator returns "YES" or "NO" in place of the word
// written, so "on" and "1" both come out as "YES", and any other word is refused with NULL.
const a_cs_keyword i_cs_MessageKeywords[CS_MESSAGE_ROWS + 1] = {
    {"message", nullptr, nullptr, nullptr, 0},
    {"message_start", nullptr, nullptr, nullptr, 0},
    {"subject", nullptr, nullptr, nullptr, 0},
    {"content", nullptr, nullptr, nullptr, 0},
    {"sender", nullptr, nullptr, nullptr, 0},
    {"action", nullptr, nullptr, nullptr, 0},
    {"altaction", nullptr, nullptr, nullptr, 0},
    {"continue", nullptr, nullptr, YN, 0},
    {"maydial", nullptr, nullptr, YN, 0},
    {"confirm_delivery", nullptr, nullptr, YN, 0},
    {"confirm_action", nullptr, nullptr, YN, 0},
    {nullptr, nullptr, nullptr, nullptr, 0},
};

#undef YN

// Gives the table of a kind and, when rows is not NULL, its number of keywords without the closing
// null row. The table itself is shared constant data, which the caller must not free.
const a_cs_keyword* i_cs_KeywordTable(int kind, uint16_t* rows) {
    const a_cs_keyword* table = nullptr;
    uint16_t n = 0;
    switch (kind) {
        case CS_KIND_CONNECTION:
        // Both connection kinds read the same rows, so a row number found under one holds under
        // the other.
        case CS_KIND_CONNECTION_STRING: table = i_cs_ConnKeywords, n = CS_CONN_ROWS; break;
        case CS_KIND_DSN: table = i_cs_DsnKeywords, n = CS_DSN_ROWS; break;
        case CS_KIND_SYNC: table = i_cs_SyncKeywords, n = CS_SYNC_ROWS; break;
        case CS_KIND_APPINFO: table = i_cs_AppInfoKeywords, n = CS_APPINFO_ROWS; break;
        case CS_KIND_TLS: table = i_cs_TlsKeywords, n = CS_TLS_ROWS; break;
        case CS_KIND_MESSAGE: table = i_cs_MessageKeywords, n = CS_MESSAGE_ROWS; break;
        // An unknown kind leaves NULL and 0 rows. i_cs_KeywordRow accepts that NULL and finds
        // nothing, so the two calls can be chained.
        default: break;
    }
    if (rows != nullptr) *rows = n;
    return table;
}

namespace {

// The keyword is a slice of a longer text, not a string of its own, so its length is passed and
// must equal the name's. For "UID=abc" with length 3, "UID" matches; comparing three letters
// without the length test would also let "UID" match a longer name that begins with it.
bool name_is(const char* name, const char* keyword, size_t length) {
    return name != nullptr && strlen(name) == length && strncasecmp(name, keyword, length) == 0;
}

}  // namespace

// Tries the three names of one row before it moves to the next, so a match in an earlier row wins
// whichever name it is. "eng" and "enginename" both give row 5 of the connection table, the first
// by short name, the second by alias. The caller must cut blanks around the keyword first; a blank
// inside counts, as in "Data Source".
int i_cs_KeywordRow(const a_cs_keyword* table, const char* keyword, size_t length) {
    if (table == nullptr) return -1;
    // The null long name is the sole stop, as no row count is passed in. A table without that
    // closing row would be read past its end.
    for (int row = 0; table[row].long_name != nullptr; ++row) {
        const a_cs_keyword& k = table[row];
        if (name_is(k.long_name, keyword, length) || name_is(k.short_name, keyword, length) ||
            name_is(k.alias, keyword, length))
            return row;
    }
    return -1;
}

// The driver's connection keyword table and the slots that hold a
// connection's values for it: lookup by any of a row's three names, storing
// and resetting a slot, masking the password and clearing every slot.
#include "odbc/odbc_keywords.h"

#include <cstring>
#include <initializer_list>

#include "odbc/odbc_handle.h"
#include "utils/ut_str.h"

namespace {

// Turns a keyword name into a row number and keeps one value per row on the connection. The table
// and the connection's slots share one index, so what odbc_keyword_lookup returns goes straight
// into the slot functions. These do not check the row, and ODBC_KW_REFUSED is 57, one past the
// last slot, so a caller must rule it out first. Storing writes the text before the source, and
// resetting frees the text and clears the source, so the source decides whether a slot counts as
// set.
constexpr uint32_t kNoBit = 0;

// A row the client reads: passed on, no option bit.
constexpr odbc_keyword_row client(const char* keyword, const char* abbreviation, const char* alternate = nullptr,
                                  const char* label = nullptr) {
    // Without a label of its own a row shows its keyword: "DatabaseName" appears as "Database
    // Name", but "Start" as "Start".
    return {keyword, abbreviation, alternate, label != nullptr ? label : keyword, false, true, kNoBit};
}
// A row of the driver's own.
constexpr odbc_keyword_row own(const char* keyword, uint32_t option_bit = kNoBit) {
    return {keyword, nullptr, nullptr, keyword, false, false, option_bit};
}

}  // namespace

// Row order must match odbc_keyword_row_index. The static_assert there checks only the enum, and a
// row left out here still compiles, shifting later rows and leaving the last one with a null
// keyword. Option values may overlap: LazierAutocommit's 0x14 contains LazyAutocommit's 0x4.
const odbc_keyword_row odbc_keyword_table[ODBC_KEYWORD_SLOTS] = {
    {"UID", nullptr, "Userid", "Userid", true, true, kNoBit},
    {"PWD", nullptr, "Password", "Password", true, true, kNoBit},
    client("DatabaseName", "DBN", nullptr, "Database Name"),
    client("DatabaseFile", "DBF", nullptr, "Database File"),
    client("DatabaseSwitches", "DBS"),
    client("EngineName", "ENG", "ServerName"),
    client("Unconditional", "UNC"),
    client("Start", nullptr, "StartLine"),
    client("ConnectionName", "CON"),
    client("AutoStop", "ASTOP"),
    own("DSN"),
    client("Integrated", "INT"),
    own("FILEDSN"),
    client("EncryptedPassword", "ENP"),
    client("CommBufferSize", "CBSIZE"),
    client("Debug", "DBG"),
    client("Encryption", "ENC"),
    client("LivenessTimeout", "LTO"),
    client("LogFile", "LOG"),
    client("DisableMultiRowFetch", "DMRF"),
    client("CommLinks", "LINKS"),
    client("AutoStart", "ASTART"),
    client("Charset", "CS"),
    client("ForceStart", "Force"),
    client("PktDump", "DUMP"),
    client("AppInfo", "APP"),
    client("PrefetchRows", "PROWS"),
    client("PrefetchBuffer", "PBUF"),
    client("DatabaseKey", "DBKEY"),
    client("Compress", "COMP"),
    client("CompressionThreshold", "COMPTH"),
    client("IdleTimeout", "IDLE"),
    client("Language", "LANG"),
    client("LazyClose", "LCLOSE"),
    client("DedicatedTask", "DTASK"),
    client("IgnoreSQLCONNECT", nullptr),
    client("IgnoreCache", nullptr),
    own("Description"),
    own("Database"),
    own("KeysInSQLStatistics", 0x1),
    own("PreventNotCapable", 0x2),
    own("TranslationName"),
    own("TranslationDLL"),
    own("TranslationOption"),
    own("Driver"),
    own("LazyAutocommit", 0x4),
    own("LazierAutocommit", 0x14),
    own("VBRDO", 0x20),
    own("DescribeCursor"),
    own("IsolationLevel"),
    own("Delphi", 0x200),
    own("AutoPreCommit", 0x400),
    own("SAVEFILE"),
    own("InitString"),
    own("GetTypeInfoChar", 0x800),
    own("PrefetchOnOpen", 0x1000),
    own("SuppressWarnings", 0x2000),
};

int odbc_keyword_lookup(const char* name, size_t length) {
    // The longest name accepted has 79 characters, which leaves one byte of key for the
    // terminator.
    if (name == nullptr || length == 0 || length >= ODBC_KEYWORD_MAX) return ODBC_KW_REFUSED;
    char key[ODBC_KEYWORD_MAX];
    // The name comes with a length and need not end in NUL, while the comparison below needs a
    // terminated string.
    memcpy(key, name, length);
    key[length] = '\0';
    for (int row = 0; row < ODBC_KEYWORD_SLOTS; ++row) {
        const odbc_keyword_row& r = odbc_keyword_table[row];
        // Missing names are null and skipped. "servername" gives row 5 through the alternate,
        // "FORCE" row 23 through the abbreviation.
        for (const char* candidate : {r.keyword, r.abbreviation, r.alternate})
            if (candidate != nullptr && ut_stricmp(key, candidate) == 0) return row;
    }
    return ODBC_KW_REFUSED;
}

// Goes by the source, not the text, so a value stored as empty still counts as set.
bool odbc_slot_set(const odbc_dbc* dbc, int row) { return dbc->keywords[row].source != ODBC_SLOT_UNSET; }

const char* odbc_slot_text(const odbc_dbc* dbc, int row) {
    const char* text = dbc->keywords[row].value.text;
    return text != nullptr ? text : "";
}

int odbc_slot_store(odbc_dbc* dbc, int row, const char* text, size_t length, uint32_t source) {
    odbc_keyword_slot& slot = dbc->keywords[row];
    // A plain cast would cut a length of 0x100000005 down to 5 and store a shortened value as if
    // it were whole.
    const SQLINTEGER n = length <= INT32_MAX ? static_cast<SQLINTEGER>(length) : -1;  // -1: HY090
    if (odbc_strbuf_set(dbc, &slot.value, text, n) != 0) {
        // A failed buffer ignores every later set: start the slot afresh.
        odbc_slot_reset(dbc, row);
        return -1;
    }
    // Passing ODBC_SLOT_UNSET as the source would leave text in a slot that odbc_slot_set reports
    // as unset.
    slot.source = source;
    return 0;
}

void odbc_slot_reset(odbc_dbc* dbc, int row) {
    odbc_keyword_slot& slot = dbc->keywords[row];
    odbc_strbuf_free(&slot.value, true);
    slot.source = ODBC_SLOT_UNSET;
}

void odbc_dbc_mask_password(odbc_dbc* dbc) {
    odbc_strbuf& pwd = dbc->keywords[ODBC_KW_PWD].value;
    if (pwd.text != nullptr) memset(pwd.text, '*', pwd.length);
}

void odbc_dbc_clear_keywords(odbc_dbc* dbc) {
    // Has to come before the loop, since after a reset there is no password text left to
    // overwrite.
    odbc_dbc_mask_password(dbc);
    for (int row = 0; row < ODBC_KEYWORD_SLOTS; ++row) odbc_slot_reset(dbc, row);
}

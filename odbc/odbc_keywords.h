// Connection keywords: the driver's 57-row keyword table, the connection's
// keyword slots (one per row, each a text with where its value came from),
// and the connection strings built from and parsed into them. A connection
// collects its settings here before it connects: from connection strings
// and ConfigDSN's attribute lists (odbc_connstr_item and odbc_connstr_parse),
// from SQLConnect's arguments, and from its data source (odbc_dsn.h). From
// the slots come the output connection string, the string handed to the
// client code's connect (whose keyword parser, utils/ut_keywords.h, reads
// it), and the browse request of keywords still missing. The connection
// record (odbc_handle.h) holds the slots; freeing it clears them with the
// password masked first.
#pragma once
#include <cstddef>
#include <cstdint>

#include "odbc/odbc_api.h"
#include "odbc/odbc_strbuf.h"

struct odbc_dbc;

constexpr int ODBC_KEYWORD_SLOTS = 57;
// The index an item gets when it was refused (unknown keyword, malformed, or
// a keyword fixed before the string); also "no row" for lookups.
constexpr int ODBC_KW_REFUSED = ODBC_KEYWORD_SLOTS;
// Keywords of 80 characters or more are refused unread.
constexpr size_t ODBC_KEYWORD_MAX = 80;

// Rows of the table; the index is the slot number. Rows below 37 are the
// client's connection keywords in the client's own order.
enum odbc_keyword_row_index : int {
    ODBC_KW_UID = 0,
    ODBC_KW_PWD,
    ODBC_KW_DATABASE_NAME,
    ODBC_KW_DATABASE_FILE,
    ODBC_KW_DATABASE_SWITCHES,
    ODBC_KW_ENGINE_NAME,
    ODBC_KW_UNCONDITIONAL,
    ODBC_KW_START,
    ODBC_KW_CONNECTION_NAME,
    ODBC_KW_AUTO_STOP,
    ODBC_KW_DSN,
    ODBC_KW_INTEGRATED,
    ODBC_KW_FILEDSN,
    ODBC_KW_ENCRYPTED_PASSWORD,
    ODBC_KW_COMM_BUFFER_SIZE,
    ODBC_KW_DEBUG,
    ODBC_KW_ENCRYPTION,
    ODBC_KW_LIVENESS_TIMEOUT,
    ODBC_KW_LOG_FILE,
    ODBC_KW_DISABLE_MULTI_ROW_FETCH,
    ODBC_KW_COMM_LINKS,
    ODBC_KW_AUTO_START,
    ODBC_KW_CHARSET,
    ODBC_KW_FORCE_START,
    ODBC_KW_PKT_DUMP,
    ODBC_KW_APP_INFO,
    ODBC_KW_PREFETCH_ROWS,
    ODBC_KW_PREFETCH_BUFFER,
    ODBC_KW_DATABASE_KEY,
    ODBC_KW_COMPRESS,
    ODBC_KW_COMPRESSION_THRESHOLD,
    ODBC_KW_IDLE_TIMEOUT,
    ODBC_KW_LANGUAGE,
    ODBC_KW_LAZY_CLOSE,
    ODBC_KW_DEDICATED_TASK,
    ODBC_KW_IGNORE_SQLCONNECT,
    ODBC_KW_IGNORE_CACHE,
    ODBC_KW_DESCRIPTION,
    ODBC_KW_DATABASE,
    ODBC_KW_KEYS_IN_SQLSTATISTICS,
    ODBC_KW_PREVENT_NOT_CAPABLE,
    ODBC_KW_TRANSLATION_NAME,
    ODBC_KW_TRANSLATION_DLL,
    ODBC_KW_TRANSLATION_OPTION,
    ODBC_KW_DRIVER,
    ODBC_KW_LAZY_AUTOCOMMIT,
    ODBC_KW_LAZIER_AUTOCOMMIT,
    ODBC_KW_VBRDO,
    ODBC_KW_DESCRIBE_CURSOR,
    ODBC_KW_ISOLATION_LEVEL,
    ODBC_KW_DELPHI,
    ODBC_KW_AUTO_PRE_COMMIT,
    ODBC_KW_SAVEFILE,
    ODBC_KW_INIT_STRING,
    ODBC_KW_GET_TYPE_INFO_CHAR,
    ODBC_KW_PREFETCH_ON_OPEN,
    ODBC_KW_SUPPRESS_WARNINGS,
};
static_assert(ODBC_KW_SUPPRESS_WARNINGS + 1 == ODBC_KEYWORD_SLOTS);

struct odbc_keyword_row {
    const char* keyword;       // what the driver writes
    const char* abbreviation;  // NULL when none
    const char* alternate;     // NULL when none
    const char* label;         // shown in a browse request
    bool browse_required;      // a browse request asks for it while unset
    bool to_client;            // passed in the client's connection string
    uint32_t option_bit;       // driver option set by a yes value; 0 for none
};
extern const odbc_keyword_row odbc_keyword_table[ODBC_KEYWORD_SLOTS];

// The row whose keyword, abbreviation or alternate equals the name (any
// case; rows in order, each against its three names); ODBC_KW_REFUSED.
int odbc_keyword_lookup(const char* name, size_t length);

enum : uint32_t {
    ODBC_SLOT_UNSET = 0,
    ODBC_SLOT_FROM_APPLICATION = 1,
    ODBC_SLOT_FROM_DATA_SOURCE = 2,
};

struct odbc_keyword_slot {
    odbc_strbuf value;
    uint32_t source;
};

// Per-parse flags: which rows an item of the string being parsed has set.
struct odbc_seen {
    bool row[ODBC_KEYWORD_SLOTS];
};

// Whether the slot holds a value (its source is not 0).
bool odbc_slot_set(const odbc_dbc* dbc, int row);
// The slot's text: "" while it holds none.
const char* odbc_slot_text(const odbc_dbc* dbc, int row);
// Replaces the slot's text and source; -1 with HY001 posted, the slot then
// unset and empty again.
int odbc_slot_store(odbc_dbc* dbc, int row, const char* text, size_t length, uint32_t source);
// Unset and empty, the old text wiped.
void odbc_slot_reset(odbc_dbc* dbc, int row);

// Overwrites the password's text with '*' of the same length; it stays set.
void odbc_dbc_mask_password(odbc_dbc* dbc);
// The password masked, then every slot's block wiped, freed and the slot
// unset: a connection string may carry secrets in more than one keyword.
void odbc_dbc_clear_keywords(odbc_dbc* dbc);

// ---- Connection strings (odbc_connstr.cpp) ----

// Separators: ';' for connection strings, NUL for ConfigDSN's attribute
// lists (which end with an empty item).

// One item as the parser reads it, before anything is stored.
struct odbc_connstr_span {
    int row;            // -1: nothing there (blanks, an empty item); ODBC_KW_REFUSED: malformed or unknown
    const char* value;  // trailing blanks cut
    size_t value_length;
    const char* next;   // where the next item starts
};
void odbc_connstr_scan(const char* cursor, const char* end, char separator, odbc_connstr_span* span);
// Parses the one item at `cursor` (no further than `end`) into the slots and
// returns where the next item starts; `end` when nothing is left. *index is
// the item's row, ODBC_KW_REFUSED for a refused one (01S00 posted), -1 when
// only blanks were left. With `seen`, a keyword set before this string is
// refused while a repeat within it is ignored; without, both are ignored.
const char* odbc_connstr_item(odbc_dbc* dbc, const char* cursor, const char* end, char separator, odbc_seen* seen,
                              int* index);
// Every item of the text (length SQL_NTS: up to the NUL, or for separator
// NUL up to the empty item), then, unless Driver is set, the data source,
// then, when Database is set, odbc_derive_database. 1 when no item was
// refused, else 0; errors are on the connection's return code.
int odbc_connstr_parse(odbc_dbc* dbc, const char* text, SQLINTEGER length, char separator, odbc_seen* seen);
// Takes the " %d" placeholder out of the start line, and fills DatabaseName
// (and DatabaseFile for a path) from Database when they are unset.
void odbc_derive_database(odbc_dbc* dbc);

enum : int {
    ODBC_CONNSTR_OUTPUT = 0,  // what the application gave, for the output string
    ODBC_CONNSTR_CLIENT = 1,  // every value the client's connect takes
};
// The string of the slots in `mode` (the buffer's contents replaced); 0, or
// -1 with the error posted. The client form quotes each value the way the
// client's keyword parser reads it back.
int odbc_connstr_build(odbc_dbc* dbc, int mode, odbc_strbuf* out);
// The client string with "ConnectionName=" and the handle's name added when
// the application named none. 0, or -1 with the error posted: HY001, or
// 08001 naming a keyword whose value the client would not read back as it
// is (nothing is sent then).
int odbc_client_connstr(odbc_dbc* dbc, odbc_strbuf* out);
// Which keyword of a client string the client's parser would read otherwise
// than the slots hold: its row, or -1 when every value reads back.
int odbc_client_connstr_misread(const odbc_dbc* dbc, const char* text);
// The browse request for the keywords still needed: SQL_SUCCESS when none
// is, SQL_NEED_DATA with the request handed out (and wiped), or an error.
SQLRETURN odbc_browse_request(odbc_dbc* dbc, SQLCHAR* buffer, SQLSMALLINT buffer_length, SQLSMALLINT* out_length);

// The synchronisation database object's set-up, main connection, database
// properties, state reports and teardown (sync_database.h). The catalogue
// reading is in sync_catalog.cpp, the recording statements in
// sync_recording.cpp.
#include "vostras/sync/sync_database.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_charset.h"
#include "utils/ut_charset_context.h"
#include "utils/ut_connstr.h"
#include "utils/ut_keywords.h"
#include "utils/ut_locale_defaults.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/sync/sync_database_internal.h"
#include "vostras/tool_common.h"
#include "vostras/tool_sql.h"
#include "vostras/tool_text.h"

namespace {

// Takes a SyncDatabase from raw storage to a connected state and back. InitSyncDatabase fills the
// record and builds the connection string, ConnectMainConnection opens it, and the charset and
// timestamp readers then query the server over that connection. Most steps return 1 or 0;
// db->state names the kind of failure for ReportSyncDbState, while SyncDbNoteCode keeps the first
// negative SQLCODE. DestroySyncDatabase releases whatever was acquired, so it also serves after a
// set-up that stopped half-way.
constexpr char kMainConnectionName[] = "Morvetta_main";
constexpr char kCharsetSuffix[] = ";cs=unknown";

// The parsed parameters as the builder reads them (the same record).
a_cs_parms as_cs(const a_db_string_parms& p) { return a_cs_parms{p.count, p.values, p.flags}; }

// Rebuilds the caller's string with the key and the connection's name put
// in: false when it cannot be parsed or built.
bool build_main_connection(SyncDatabase* db, const char* connection_string, const char* encryption_key) {
    a_db_string_parms parms{};
    // The count test guards the index used just below: values[CS_CONN_DATABASE_KEY] exists only
    // when count is greater than that index.
    if (!db_parse_string_parms(connection_string != nullptr ? connection_string : "", &parms) ||
        parms.values == nullptr || parms.count <= CS_CONN_DATABASE_KEY) {
        db_free_string_parms(&parms);
        return false;
    }
    // The values are the client library's: ours stand in only while the
    // string is built, and the library's go back before they are freed.
    char* own_key = parms.values[CS_CONN_DATABASE_KEY];
    char* own_name = parms.values[CS_CONN_CONNECTION_NAME];
    char name[sizeof kMainConnectionName];
    // The values array holds plain char pointers, so the constant name is copied into a writable
    // local that lives until the string is built.
    memcpy(name, kMainConnectionName, sizeof name);
    char* key = nullptr;
    // A non-empty key in the caller's string wins; encryption_key is put in only when the string
    // has none or an empty one.
    if ((own_key == nullptr || own_key[0] == '\0') && encryption_key != nullptr && encryption_key[0] != '\0') {
        key = static_cast<char*>(ut_try_alloc(strlen(encryption_key) + 1));
        if (key == nullptr) {
            db_free_string_parms(&parms);
            db->state = SYNC_DB_NO_MEMORY;
            return false;
        }
        memcpy(key, encryption_key, strlen(encryption_key) + 1);
        parms.values[CS_CONN_DATABASE_KEY] = key;
    }
    parms.values[CS_CONN_CONNECTION_NAME] = name;
    const a_cs_parms view = as_cs(parms);
    char* built = i_cs_BuildConnString(&view);
    parms.values[CS_CONN_DATABASE_KEY] = own_key;
    parms.values[CS_CONN_CONNECTION_NAME] = own_name;
    if (key != nullptr) {
        memset(key, 0, strlen(key));
        ut_free(key);
    }
    db_free_string_parms(&parms);
    if (built == nullptr) {
        db->state = SYNC_DB_NO_MEMORY;
        return false;
    }
    // The suffix is 11 characters, so a built string may have at most 500: 500 + 11 + 1 for the
    // NUL is exactly the 512 bytes of main_connection. One of 501 is refused and main_connection
    // left empty, since a cut string could lose or change a parameter.
    const size_t length = strlen(built) + sizeof kCharsetSuffix - 1;
    if (length + 1 > SYNC_MAIN_CONNECTION_SIZE) {
        db->state = SYNC_DB_CONNECTION_STRING_TOO_LONG;
        db->main_connection[0] = '\0';
    } else {
        snprintf(db->main_connection, sizeof db->main_connection, "%s%s", built, kCharsetSuffix);
    }
    // The builder's string is released on both branches, as main_connection holds its own copy by
    // now.
    i_cs_FreeConnString(built);
    return db->state == SYNC_DB_OK;
}

// One text value of a select's first row (empty for NULL or no row).
template <size_t N>
bool select_text(SyncDatabase* db, const char* statement, const char* cursor, char (&value)[N]) {
    static const ToolSqlVarDesc kOut[] = {{SQLDA_TEXT | SQLDA_NULLABLE, static_cast<int16_t>(N)}};
    ToolStaticSqlda<1> out(kOut);
    int16_t indicator = 0;
    value[0] = '\0';
    out.bind(0, value, &indicator);
    // A cursor name selects the cursor path, and a null one the single-row select, which needs no
    // cursor.
    const bool ok = cursor != nullptr ? SyncDbFetchOne(db, statement, cursor, nullptr, out.get())
                                      : ToolSqlSelectRow(&db->ca, statement, nullptr, out.get()) != 0;
    SyncDbNoteCode(db);
    // The text may fill the whole buffer, so the last byte is forced to NUL before anyone reads it
    // as a string.
    value[N - 1] = '\0';
    if (!ok || indicator < 0) value[0] = '\0';
    return ok;
}

}  // namespace

void SyncDbNoteCode(SyncDatabase* db) {
    // Positive codes, such as 100 for no row, are not errors and are not kept. Call this before
    // the next SQL call, which may replace the code in the SQLCA.
    if (db->ca.code < 0 && db->first_error == 0) db->first_error = db->ca.code;
}

// The result covers prepare, open and fetch only. A failing close still reaches first_error but
// does not turn a fetched row into a failure, and the statement is dropped on the failure paths
// too.
bool SyncDbFetchOne(SyncDatabase* db, const char* statement, const char* cursor, SQLDA* input, SQLDA* output) {
    int16_t number = 0;
    bool ok = ToolSqlPrepare(&db->ca, statement, &number) && ToolSqlDeclareOpen(&db->ca, cursor, &number, input);
    SyncDbNoteCode(db);
    if (ok) {
        ok = ToolSqlFetchNext(&db->ca, cursor, output) != 0;
        SyncDbNoteCode(db);
        (void)ToolSqlClose(&db->ca, cursor);
        SyncDbNoteCode(db);
    }
    (void)ToolSqlDropStatement(&db->ca, &number);
    return ok;
}

// Gives zeroed storage only; InitSyncDatabase must still fill it in. The block comes from
// ut_try_alloc, which is why DestroySyncDatabase with a non-zero `release` returns it through
// ut_free.
SyncDatabase* NewSyncDatabase() {
    void* block = ut_try_alloc(sizeof(SyncDatabase));
    if (block == nullptr) return nullptr;
    memset(block, 0, sizeof(SyncDatabase));
    return static_cast<SyncDatabase*>(block);
}

// The object must own nothing on entry, because the first memset overwrites its pointers without
// freeing them. On a 0 return the parts already acquired stay in the object for
// DestroySyncDatabase, which tells them from the rest by the zeroes left here.
int InitSyncDatabase(SyncDatabase* db, const char* connection_string, ToolMessageCallback error_callback,
                     ToolMessageCallback message_callback, ToolMessageCallback warning_callback,
                     ToolMessageCallback stream_error_callback, SyncEventCallback event_callback, void* event_value,
                     uint32_t* verbose, int drop_blocking, int release_definitions, const char* block_text,
                     const char* encryption_key) {
    memset(static_cast<void*>(db), 0, sizeof *db);
    db->verbose = verbose;
    db->error_callback = error_callback;
    db->message_callback = message_callback;
    db->warning_callback = warning_callback;
    db->stream_error_callback = stream_error_callback;
    db->event_callback = event_callback;
    db->event_value = event_value;
    db->unused = ~uint32_t{0};
    db->column_cursor = ~uint32_t{0};
    db->batch_size = 10;
    db->conflict_retries = -1;
    db->lock_mode = 1;
    if (drop_blocking) db->bits |= SYNC_DB_BIT_DROP_BLOCKING;
    if (release_definitions) db->bits |= SYNC_DB_BIT_RELEASE_DEFINITIONS;
    db->table_capacity = 30;
    // The slots are not cleared; table_count, zero from the memset, says that none is in use yet.
    db->tables = static_cast<SyncDbTable**>(ut_try_alloc(sizeof(SyncDbTable*) * db->table_capacity));
    void* context = ut_try_alloc(sizeof(CharsetContext));
    // Constructed in place on a ut_try_alloc block, so teardown has to run the destructor by hand
    // and then ut_free the block; a plain delete would not match.
    if (context != nullptr) db->charsets = ::new (context) CharsetContext();
    if (block_text != nullptr) db->block_text = ToolStrdup(block_text, nullptr);
    // A null block_text is allowed and stays null; only a copy that was asked for and not obtained
    // counts as a memory failure.
    if (db->tables == nullptr || db->charsets == nullptr || (block_text != nullptr && db->block_text == nullptr)) {
        db->state = SYNC_DB_NO_MEMORY;
        return 0;
    }
    if (!db_init(&db->ca)) {
        db->state = SYNC_DB_CA_NOT_STARTED;
        return 0;
    }
    db->ca_started = true;
    if (!build_main_connection(db, connection_string, encryption_key)) return 0;
    ut_locale_defaults(db->client_charset, nullptr, nullptr);
    return 1;
}

// The order matters: the disconnect needs both the SQLCA and main_connection, so it comes before
// db_fini and before the string is cleared. With `release` at 0 the caller keeps the storage,
// hence the pointers reset to null along the way.
void DestroySyncDatabase(SyncDatabase* db, int release) {
    if (db == nullptr) return;
    SyncDbFreeSites(db);
    SyncDbFreeTables(db);
    ut_free(db->tables);
    db->tables = nullptr;
    ut_free(db->site_fields);
    db->site_fields = nullptr;
    if (db->connected) {
        (void)db_string_disconnect(&db->ca, db->main_connection);
        db->connected = 0;
        if (db->verbose != nullptr && (*db->verbose & SYNC_VERBOSE_MIN))
            ToolPrintMessage(db->message_callback, SYNC_MSG_DISCONNECTED);
    }
    i_cs_FreeParms(&db->main_parms);
    if (db->ca_started) (void)db_fini(&db->ca);
    db->ca_started = false;
    if (db->charsets != nullptr) {
        db->charsets->~CharsetContext();
        ut_free(db->charsets);
        db->charsets = nullptr;
    }
    ut_free(db->block_text);
    ut_free(db->site);
    ut_free(db->error_connection);
    ut_free(db->db_site);
    db->block_text = db->site = db->error_connection = db->db_site = nullptr;
    db->db_site_capacity = 0;
    // The string can carry the encryption key, so the whole buffer is zeroed, but only after the
    // disconnect above has used it.
    memset(db->main_connection, 0, sizeof db->main_connection);
    if (release) ut_free(db);
}

// Calling it again on a connected object is harmless: it returns 1 at once and repeats neither the
// message nor the options.
int ConnectMainConnection(SyncDatabase* db) {
    if (db->connected) return 1;
    if (db->verbose != nullptr && (*db->verbose & SYNC_VERBOSE_MIN))
        ToolPrintMessage(db->message_callback, SYNC_MSG_CONNECTING);
    if (!ToolSqlConnect(&db->ca, db->main_connection, 0) || db->ca.code < 0) {
        SyncDbNoteCode(db);
        db->state = SYNC_DB_CONNECT_FAILED;
        return 0;
    }
    // Statements quote identifiers and commit explicitly.
    (void)ToolSqlSetOption(&db->ca, nullptr, "Quoted_identifier", "ON", 1);
    SyncDbNoteCode(db);
    static const ToolSqlVarDesc kOut[] = {{SQLDA_TEXT | SQLDA_NULLABLE, 4}};
    ToolStaticSqlda<1> out(kOut);
    // Four bytes hold "OFF" with its NUL, the longer of the two expected answers.
    char chained[4] = {};
    int16_t indicator = 0;
    out.bind(0, chained, &indicator);
    dbpp_getoption(&db->ca, nullptr, nullptr, "Chained", out.get());
    SyncDbNoteCode(db);
    chained[sizeof chained - 1] = '\0';
    // Chained mode is switched on only after a definite OFF. A failed or NULL answer leaves the
    // option alone, and neither it nor a failed switch fails the connection.
    if (db->ca.code == 0 && indicator >= 0 && ut_stricmp(chained, "OFF") == 0) {
        (void)ToolSqlSetOption(&db->ca, nullptr, "Chained", "on", 0);
        SyncDbNoteCode(db);
    }
    // An earlier parse is released before the record is filled again. If parsing fails, its
    // partial result is freed and the connection still counts as made.
    i_cs_FreeParms(&db->main_parms);
    if (i_cs_ParseConnParmsStart(db->main_connection, &db->main_parms) != 0) i_cs_FreeParms(&db->main_parms);
    db->connected = 1;
    return 1;
}

int ReadDatabaseCharset(SyncDatabase* db) {
    char label[256];
    if (!select_text(db, "SELECT db_property( 'CharSet' )", "SI_DBCHARSET_LABEL", label)) {
        db->state = SYNC_DB_PROPERTY_FAILED;
        return 0;
    }
    // A NULL label arrives here as an empty text, so the lookup decides which id such a database
    // gets.
    db->charset = ut_charset_id_by_label(label);
    char sensitive[8];
    if (!select_text(db, "SELECT db_property( 'CaseSensitive' ) ", nullptr, sensitive)) {
        db->state = SYNC_DB_PROPERTY_FAILED;
        return 0;
    }
    // The bit is cleared as well as set, so a repeated read does not keep an old answer; anything
    // but ON, a NULL included, counts as not case-sensitive.
    if (ut_stricmp(sensitive, "ON") == 0) db->update_bits |= SYNC_DB_UPDATE_CASE_SENSITIVE;
    else db->update_bits &= static_cast<uint8_t>(~SYNC_DB_UPDATE_CASE_SENSITIVE);
    return 1;
}

uint16_t SyncTimestampPrecision(const char* truncate, int64_t increment) {
    if (truncate == nullptr || ut_stricmp(truncate, "off") == 0) return 6;
    // The formula has no meaning for an increment below 1 and goes negative
    // above a second: the database keeps 0 to 6 digits.
    if (increment <= 1) return 6;
    if (increment >= 1000000) return 0;
    // The increment is in microseconds and rounds up to a power of ten: 1000 gives 3 and so 3
    // digits, 1001 gives 4 and so 2 digits, and 200000 gives 6 and so none.
    const int digits = static_cast<int>(std::ceil(std::log10(static_cast<double>(increment))));
    return static_cast<uint16_t>(digits >= 6 ? 0 : 6 - digits);
}

int ReadTimestampPrecision(SyncDatabase* db) {
    static const ToolSqlVarDesc kOut[] = {{SQLDA_TEXT | SQLDA_NULLABLE, 16}, {SQLDA_BIGINT | SQLDA_NULLABLE, 8}};
    ToolStaticSqlda<2> out(kOut);
    char truncate[16] = {};
    int64_t increment = 0;
    int16_t indicators[2] = {};
    out.bind(0, truncate, &indicators[0]);
    out.bind(1, &increment, &indicators[1]);
    if (!SyncDbFetchOne(db,
                        "SELECT connection_property( 'truncate_timestamp_values' ),\n"
                        " connection_property( 'default_timestamp_increment' )",
                        "SI_TS_PRECISION", nullptr, out.get())) {
        db->state = SYNC_DB_PROPERTY_FAILED;
        return 0;
    }
    truncate[sizeof truncate - 1] = '\0';
    // The text is emptied so that the call below passes "off", which gives 6 digits. A NULL
    // increment is replaced by 1, which also gives 6.
    if (db->ca.code == 100 || indicators[0] < 0) truncate[0] = '\0';
    // No answer reads as off.
    db->timestamp_precision =
        SyncTimestampPrecision(truncate[0] != '\0' ? truncate : "off", indicators[1] < 0 ? 1 : increment);
    return 1;
}

// Reporting leaves the state as it is, so a second call prints the same message again. Memory
// shortage has its own result, 4, so that the caller can tell it from the other failures.
int ReportSyncDbState(SyncDatabase* db) {
    int32_t id = 0;
    switch (db->state) {
    case SYNC_DB_OK: return 0;
    case SYNC_DB_NO_MEMORY:
        ToolPrintMessage(db->error_callback, SYNC_MSG_NO_MEMORY);
        return 4;
    case SYNC_DB_CONNECT_FAILED:
        // The only state whose message carries the SQLCODE, taken from first_error and not from
        // the SQLCA, which later calls may have changed.
        ToolPrintMessage(db->error_callback, SYNC_MSG_CONNECT_FAILED, db->first_error);
        return 1;
    case SYNC_DB_PROPERTY_FAILED: id = SYNC_MSG_PROPERTY_FAILED; break;
    case SYNC_DB_SUBSCRIPTIONS_NOT_READ: id = SYNC_MSG_SUBSCRIPTIONS_NOT_READ; break;
    case SYNC_DB_ARTICLES_NOT_READ: id = SYNC_MSG_ARTICLES_NOT_READ; break;
    case SYNC_DB_ARTICLE_COLUMNS_NOT_READ: id = SYNC_MSG_ARTICLE_COLUMNS_NOT_READ; break;
    case SYNC_DB_TABLE_COLUMNS_NOT_READ: id = SYNC_MSG_TABLE_COLUMNS_NOT_READ; break;
    case SYNC_DB_FOREIGN_KEYS_NOT_READ: id = SYNC_MSG_FOREIGN_KEYS_NOT_READ; break;
    case SYNC_DB_STATE_11:
    case SYNC_DB_STATE_14: id = SYNC_MSG_DEFINITIONS_NOT_READ; break;
    case SYNC_DB_PROGRESS_NOT_STORED: id = SYNC_MSG_PROGRESS_NOT_STORED; break;
    case SYNC_DB_DOWNLOAD_TIME_NOT_STORED: id = SYNC_MSG_DOWNLOAD_TIME_NOT_STORED; break;
    case SYNC_DB_LOG_SENT_NOT_STORED: id = SYNC_MSG_LOG_SENT_NOT_STORED; break;
    // SYNC_DB_CA_NOT_STARTED and SYNC_DB_CONNECTION_STRING_TOO_LONG have no case above and end
    // here with the general message.
    default: id = SYNC_MSG_DATABASE_FAILED; break;
    }
    ToolPrintMessage(db->error_callback, id);
    return 1;
}

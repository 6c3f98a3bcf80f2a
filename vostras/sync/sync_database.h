// The synchronisation client's side of its remote database (SyncDatabase):
// its own SQLCA and main connection, the subscriptions read from the
// catalogue (SYS.SYSSYNC) in three lists, the article tables of the
// subscribed publications with their columns (sync_article.h) and foreign
// keys, the statements that record progress, log-sent offsets, times and
// the extended state (sync_ext_state.h), and a state code naming the first
// failure. Every statement goes through the tools' embedded-SQL layer
// (vostras/tool_sql.h); the first negative SQLCODE stays as the first error.
// Sources: sync_database.cpp (set-up, connection, properties, reports),
// sync_catalog.cpp (reading the subscriptions and articles),
// sync_recording.cpp (the recording statements and the saved download).
// MarkSiteTables, which hands the subscriptions' tables to the table
// sorter, is with the sorters in table_sort.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tamso9.h"
#include "utils/ut_datetime.h"
#include "utils/ut_keywords.h"
#include "vostra9.h"
#include "vostras/sync/sync_article.h"

class CharsetContext;

enum SyncDbState : uint16_t {
    SYNC_DB_OK = 0,
    SYNC_DB_NO_MEMORY = 1,
    SYNC_DB_CONNECT_FAILED = 2,
    SYNC_DB_PROPERTY_FAILED = 3,
    SYNC_DB_SUBSCRIPTIONS_NOT_READ = 4,
    SYNC_DB_CA_NOT_STARTED = 5,
    SYNC_DB_CONNECTION_STRING_TOO_LONG = 6,
    SYNC_DB_ARTICLES_NOT_READ = 7,
    SYNC_DB_ARTICLE_COLUMNS_NOT_READ = 8,
    SYNC_DB_TABLE_COLUMNS_NOT_READ = 9,
    SYNC_DB_FOREIGN_KEYS_NOT_READ = 10,
    SYNC_DB_STATE_11 = 11,
    SYNC_DB_PROGRESS_NOT_STORED = 12,
    SYNC_DB_DOWNLOAD_TIME_NOT_STORED = 13,
    SYNC_DB_STATE_14 = 14,
    SYNC_DB_LOG_SENT_NOT_STORED = 15,
};

constexpr size_t SYNC_MAIN_CONNECTION_SIZE = 512;
constexpr uint64_t SYNC_NO_OFFSET = ~uint64_t{0};

struct SyncForeignKeyPair {
    uint32_t primary_column_id;
    uint32_t foreign_column_id;
};

struct SyncForeignKey {
    uint32_t foreign_key_id;
    uint32_t primary_table_id;
    char role[SYNC_NAME_CAPACITY];
    SyncForeignKeyPair* pairs;
    uint32_t pair_count;
};

// The catalogue's side of an article table: the record the log scan binds
// to, and what only the database object keeps.
struct SyncDbTable {
    SyncArticleTable table;
    SyncForeignKey* keys;
    uint32_t key_count;
    uint32_t* publications;  // ids, ascending
    uint32_t publication_count;
    uint32_t publication_capacity;
};

// One SYS.SYSSYNC row of type 'D'.
struct SyncSubscription {
    uint32_t publication_id;
    uint64_t progress;  // all ones when NULL
    char* site_name;
    char* option;
    char* server_connect;
    char* server_conn_type;
    char* extended_state;  // null when empty
    SyncDbTable** tables;
    uint32_t table_count;
    uint32_t table_capacity;
    ut_dt_record last_download_time;  // 1900-01-01 00:00 when NULL
    uint32_t unused;
    ut_dt_record saved_last_download_time;
    ut_dt_record last_upload_time;
    uint64_t created;  // all ones when NULL
    uint64_t log_sent;  // created when NULL
    uint64_t saved_log_sent;
    uint32_t generation_number;
    uint64_t retry_offset;
};

struct SyncSubscriptionList {
    SyncSubscription* records;
    uint32_t capacity;
    uint32_t count;
};

enum : uint8_t {
    SYNC_DB_BIT_CONNECTION_FLAG = 0x01,
    SYNC_DB_BIT_ON_EXISTING_UPDATE = 0x02,
    SYNC_DB_BIT_DROP_BLOCKING = 0x04,
    SYNC_DB_BIT_DEFINITIONS_LOADED = 0x08,
    SYNC_DB_BIT_COMMIT_RECORDING = 0x10,
    SYNC_DB_BIT_RETRYING = 0x20,
    SYNC_DB_BIT_RETRYABLE = 0x40,
    SYNC_DB_BIT_RELEASE_DEFINITIONS = 0x80,
};
enum : uint8_t {
    SYNC_DB_UPDATE_CREATING_DOWNLOAD_FILE = 0x01,
    SYNC_DB_UPDATE_DOWNLOAD_TIME_STORED = 0x02,
    SYNC_DB_UPDATE_CASE_SENSITIVE = 0x04,
    // A download is being applied: a recording statement made meanwhile
    // (its last download time) is committed with the download's rows, not
    // before its referential-integrity check.
    SYNC_DB_UPDATE_IN_DOWNLOAD = 0x08,
};
// The verbose word's minimal bit.
constexpr uint32_t SYNC_VERBOSE_MIN = 0x01;

struct SyncDatabase {
    uint32_t* verbose;
    uint16_t state;
    SQLCA ca;
    int32_t first_error;
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    ToolMessageCallback warning_callback;
    ToolMessageCallback stream_error_callback;
    SyncEventCallback event_callback;
    void* event_value;
    char main_connection[SYNC_MAIN_CONNECTION_SIZE];
    a_cs_parms main_parms;  // our own parser's record
    SyncSubscriptionList* subscriptions;
    SyncSubscriptionList* publication_rows;
    SyncSubscriptionList* site_rows;
    uint32_t unused;
    uint32_t column_cursor;
    int32_t connected;
    int32_t charset;
    char* site_fields;
    char* site_name;
    char* option;
    char* server_connect;
    char* server_conn_type;
    char* extended_state;
    int32_t application_status;
    int32_t saved_application_status;
    uint16_t batch_size;
    uint16_t timestamp_precision;
    int32_t conflict_retries;
    uint32_t conflict_countdown;
    char* error_connection;
    uint32_t read_minute;
    SyncDbTable** tables;  // ascending table id
    uint32_t table_capacity;
    uint32_t table_count;
    char* block_text;
    char* site;  // the configured site name
    CharsetContext* charsets;
    int16_t hook_cursors[2];
    char client_charset[32];
    int32_t lock_mode;
    uint8_t bits;
    uint8_t update_bits;
    // Not in the record the Parts share: the subscriptions were read once
    // (the shared-table check is strict on the first read only).
    bool read_once;
    // db_init ran on the SQLCA (db_fini is owed).
    bool ca_started;
    // The configured site name in the database's charset (sync_sql.h),
    // reused by later loads, and its buffer's size.
    char* db_site;
    size_t db_site_capacity;
    // The waits between lock attempts; null: ut_sleep_ms.
    void (*sleep_ms)(uint32_t ms);
    // The log offset at which commit recording started.
    uint64_t recording_offset;
};

// ---- Set-up and teardown ----

int InitSyncDatabase(SyncDatabase* db, const char* connection_string, ToolMessageCallback error_callback,
                     ToolMessageCallback message_callback, ToolMessageCallback warning_callback,
                     ToolMessageCallback stream_error_callback, SyncEventCallback event_callback, void* event_value,
                     uint32_t* verbose, int drop_blocking, int release_definitions, const char* block_text,
                     const char* encryption_key);
// Frees what the object holds; with `release` the object's own storage as
// well (one made by NewSyncDatabase).
void DestroySyncDatabase(SyncDatabase* db, int release);
SyncDatabase* NewSyncDatabase();

int ConnectMainConnection(SyncDatabase* db);
int ReadDatabaseCharset(SyncDatabase* db);
int ReadTimestampPrecision(SyncDatabase* db);
int ReadSyncSites(SyncDatabase* db);
// The state's report through error_callback: 0 for state 0, 4 for state 1,
// else 1.
int ReportSyncDbState(SyncDatabase* db);

// The precision for the two property values: 6 when truncation is off,
// else 6 - ceil(log10(increment)) kept within 0..6.
uint16_t SyncTimestampPrecision(const char* truncate, int64_t increment);

// Keeps the SQLCA's code as the first error when it is negative and none
// is kept yet.
void SyncDbNoteCode(SyncDatabase* db);

// ---- Recording statements ----

// After a commit: the pending last-download times of every record become
// the saved ones.
void SyncDbKeepDownloadTimes(SyncDatabase* db);
// After a rollback: the saved times become the pending ones again.
void SyncDbRestoreDownloadTimes(SyncDatabase* db);

int StoreProgress(SyncDatabase* db, uint32_t publication_id, const char* site_name, uint64_t progress);
int StoreLogSent(SyncDatabase* db, uint32_t publication_id, const char* site_name, uint64_t offset);
// The time may be null (only the generation number is stored).
int StoreUploadTime(SyncDatabase* db, uint32_t publication_id, const char* site_name, const ut_dt_record* time,
                    uint32_t generation_number);
int StoreDownloadTime(SyncDatabase* db, uint32_t publication_id, const char* site_name, const ut_dt_record* time);

int GetSavedDownload(SyncDatabase* db, const char* site_name, char* path, size_t capacity, uint32_t* kept);
int ClearSavedDownload(SyncDatabase* db, const char* site_name);
int SaveDownloadState(SyncDatabase* db, const char* site_name, const char* path, uint32_t kept);

// The article table of the id, or null.
SyncDbTable* FindSyncTable(SyncDatabase* db, uint32_t table_id);
// A rescan starts afresh: no table has a first change or ALTER TABLE of
// the scans before it.
void ClearSyncTableOffsets(SyncDatabase* db);

// The unload's database connection: every database access of the unload,
// extraction and rebuild goes through one UnloadConnection (the source
// database, and during a rebuild the new one). It owns an SQLCA with its own
// session, a fixed table of 43 cursor kinds (a name and a slot that holds
// one open query with its output descriptor), and the reads of server,
// database and connection properties, temporary options and charset
// conversions. Query operations never hand an SQL error back: they report it
// through the error callback (5451, warnings 5452) and raise the error trap
// (error_trap.h) with status 1, so they run under the unload's trap frame;
// without a frame they return their failure value instead. Columns come back
// as texts: every output variable is rewritten to a length-prefixed text
// (binary stays binary) whose block starts at 512 bytes and grows while a
// row is refetched until its values are whole (up to 32767 bytes).
#pragma once
#include <cstddef>
#include <cstdint>

#include "tamso9.h"
#include "vostra9.h"

struct GrowBuffer;

// The kinds, in table order; the cursor name is the kind's name.
#define UNLOAD_CURSOR_KINDS(X)                                                                              \
    X(USERS) X(TABLEPERMS) X(TABLES) X(COLUMNS) X(FKEYS) X(FKEYCOLUMNS) X(INDEXES) X(TABLEDATA) X(COLPERMS) \
    X(OPTIONS) X(GROUPS) X(DBVERSION) X(DBO_NAME) X(TABLELIST) X(DBSPACES) X(PROCEDURES) X(TRIGGERS)       \
    X(PROCPERMS) X(REMOTE) X(REMOTE_OPTIONS) X(CORRIVOX) X(PUBLICATION) X(ARTICLE) X(MESSAGES) X(TYPES)    \
    X(LONGDEFN) X(SYSLOGIN) X(USERCLASSES) X(MIRROWENDOFFSETS) X(SERVERS) X(CAPABILITIES) X(EXTLOGINS)     \
    X(EVENTS) X(SERVICES) X(SCHEDULES) X(JAVACOLS) X(CONSTRAINTS) X(MWOBJECTS) X(TABLEEXISTS) X(YELM_REPOS) \
    X(YELM_DELIVERY) X(YELM_MSG_PROPS) X(YELM_GLOBAL_PROPS)

enum UnloadCursorKind : int {
#define UNLOAD_KIND_ENUM(name) UNLOAD_CURSOR_##name,
    UNLOAD_CURSOR_KINDS(UNLOAD_KIND_ENUM)
#undef UNLOAD_KIND_ENUM
        UNLOAD_CURSOR_KIND_COUNT
};
static_assert(UNLOAD_CURSOR_KIND_COUNT == 43, "43 cursor kinds");

// The kind's cursor name; null outside the table.
const char* UnloadCursorName(int kind);

// What getColumnData answers when the server sends NULL for a piece.
constexpr int kUnloadPieceNull = -1;
// What fetchArray answers when the batch cannot be fetched at all.
constexpr int32_t kUnloadFetchFailed = INT32_MIN;
// A batch descriptor's longest buffer; longer values come in pieces.
constexpr int16_t kUnloadBatchPiece = 24576;

// The forms setDateTimeFormats asks the server to show dates and times in;
// a batch holds each whole, whatever width the server describes.
constexpr char kUnloadDateFormat[] = "yyyy-mm-dd hh:nn";
constexpr char kUnloadTimeFormat[] = "hh:nn:ss.ssssss";
constexpr char kUnloadTimestampFormat[] = "yyyy-mm-dd hh:nn:ss.ssssss";

// Column blocks start at most this large and grow up to the variable limit.
constexpr int16_t kUnloadColumnCap = 512;
constexpr int16_t kUnloadColumnMax = 32767;
// getPropertyText's block, the answer and its NUL.
constexpr size_t kUnloadPropertySize = 4097;

// The database-info record of the unload's parameter block.
enum : uint8_t {
    UNLOAD_INFO_VALID = 0x01,
    UNLOAD_INFO_BLANK_PADDING = 0x02,
    UNLOAD_INFO_CASE_SENSITIVE = 0x04,
    UNLOAD_INFO_ENCRYPTED = 0x08,
    UNLOAD_INFO_CASE_SENSITIVE_PASSWORDS = 0x10,
};
constexpr size_t kUnloadCollationSize = 11;
struct UnloadDatabaseInfo {
    uint8_t info_flags;
    char collation[kUnloadCollationSize];
    uint16_t page_size;
};

class UnloadConnection {
public:
    // Connected, or null after a report (6321 when the client does not
    // start, 5451 when the connect fails, the size when memory is short).
    // `flagger` asks for sql_flagger_error_level "w" on this connection.
    static UnloadConnection* create(ToolMessageCallback error_callback, ToolMessageCallback message_callback,
                                    int verbose, const char* connection_string, int flagger);
    // Closes every open kind, disconnects and frees (null is ignored).
    static void destroy(UnloadConnection* connection);
    // Connects the same SQLCA again: 1, or 0 after a report (5451).
    int reconnect(const char* connection_string, int flagger);

    SQLCA* sqlca() { return &ca_; }
    const char* connectionString() const { return connection_string_; }
    int startDatabase(const char* text) { return db_start_database(&ca_, text); }
    int stopDatabase(const char* text) { return db_stop_database(&ca_, text); }

    // ---- Queries by kind ----

    // Prepares, declares and opens the text on the kind, with a block per
    // column. A busy kind, a failed step or short memory (5408) is reported
    // and raises the trap; without a trap 0, else 1.
    int openCursor(int kind, const char* text);
    // 1 with a row, 0 at the end. A closed kind, an error, or memory short
    // while a cut column grows (5524) is reported and raises the trap; without
    // a trap those give 0 too.
    int fetch(int kind);
    // Moves without reading columns: 1 for success or "not found", else 0.
    int fetchRelative(int kind, int32_t offset);
    // Closes the cursor, drops the statement and frees the blocks; a closed
    // kind is left alone.
    void closeCursor(int kind);

    // ---- Batches of rows (the rebuild's data copy) ----

    // Up to `rows` rows into the kind's batch descriptor (columns x rows
    // variables, row after row; texts, dates and times as length-prefixed
    // texts, a date or time as long as the whole form the source shows it
    // in), built afresh from the kind's statement
    // when `redescribe` is set or the one held has fewer rows. The rows
    // fetched; their negative when a value was cut (its indicator holds the
    // full length); 0 at the end only. A warning other than a cut is
    // reported (5452) and its rows are delivered. kUnloadFetchFailed when
    // the descriptor cannot be had (reported); an error is reported and
    // raises the trap (kUnloadFetchFailed without one). A kind read by
    // batches is read on only by fetchArray and getColumnData.
    int32_t fetchArray(int kind, int redescribe, int rows);
    // Puts `count` rows of the source kind's batch descriptor into this
    // connection's cursor of the same kind; -1 puts its first row with
    // each cut value sent whole through a connection variable, read on
    // from the source up to the value's length (its row's, or past the
    // indicator's reach what the first piece read on says is left). 1, or
    // 0 for a count below -1, short memory (reported), a value whose pieces
    // go past that length, end short of it or never end within get data's
    // reach (reported, 10907, nothing put) or, without a trap frame, an SQL
    // error (reported; with one it raises the trap).
    int putArray(UnloadConnection* source, int kind, int redescribe, int columns, int rows, int count);
    // The batch descriptor of the kind, null when it holds none.
    const SQLDA* batchDescriptor(int kind) const;
    bool isOpen(int kind) const;

    // ---- Columns of the current row (from 0) ----
    // The column's text; a NULL reads as the empty text (columnTextOrNull
    // tells it apart).
    const char* columnText(int kind, int column) const;
    const char* columnTextOrNull(int kind, int column) const;
    bool isNull(int kind, int column) const;
    // The value did not fit: the indicator holds its full length.
    bool isTruncated(int kind, int column) const;
    int16_t indicator(int kind, int column) const;
    // The column's block: the length word and the bytes; NULL when the
    // length word says more bytes than the block holds.
    const sqlda_varying* columnData(int kind, int column) const;
    // The declared length (the length word included).
    int16_t columnLength(int kind, int column) const;
    bool isBinaryColumn(int kind, int column) const;
    int columnCount(int kind) const;
    int32_t openRowCount(int kind) const;
    // The sum of the declared lengths: of the kind's descriptor, or (0) of
    // a fresh describe of its statement.
    int32_t describedRowWidth(int kind, int use_open_descriptor);
    // A piece of a column (from 1) from byte `offset` into the caller's
    // length-prefixed buffer of `size` bytes, with the column's type (or,
    // getDataAsType, the type the caller set in getDataDescriptor()). 1
    // with a piece, 0 for "not found", kUnloadPieceNull when the server
    // answered NULL (the buffer then untouched).
    int getColumnData(int kind, int column, int32_t offset, void* buffer, int16_t size);
    int getDataAsType(int kind, int column, int32_t offset, void* buffer, int16_t size);
    SQLDA* getDataDescriptor() { return get_data_; }
    // Reports that the server's pieces of a column (from 1) do not fit the
    // value it began (10907) and raises the trap.
    void badPiece(int kind, int column);

    // ---- Statements and settings ----

    // 1 for code 0; 0 for 100 and 120, and for other warnings (reported,
    // 5452); an error is reported and raises the trap (0 without one).
    int execute(const char* text);
    int commit();
    int setIsolationLevel(int level);
    int setDateTimeFormats();
    int setQuotedIdentifierOn();
    // The option Compression as a number.
    int32_t readCompressionOption();

    // ---- Properties and charsets ----

    // Scope 0 server, 1 database, 2 connection: a DBAlloc block (free with
    // DBFree), or null for a NULL property, another scope or short memory
    // (reported; under a trap frame it raises the trap instead).
    // With a charset, the client charset is switched to it for the query.
    char* getPropertyText(int scope, const char* name, const char* charset);
    int getDatabaseCharset(char* buffer, size_t size);
    int getConnectionCharset(char* buffer, size_t size);
    // The old charset into the buffer first when one is given (empty when
    // it does not fit); db_change_charset's result.
    int changeCharset(const char* charset, char* old_charset, size_t size);
    // The text converted by the server (taken as it is when the server
    // answers anything but 0) as a NUL-terminated DBAlloc block; null when
    // memory is short.
    char* convertCharset(const char* text, size_t length, const char* target, const char* source);
    // 1, or 0 when the collation came back cut; a failed query leaves the
    // record made of zeroes, unreported.
    int readDatabaseInfo(UnloadDatabaseInfo* info);
    uint16_t getFileVersion();

    // Reports the SQLCA's failure (5451, 5452 for a warning) with the
    // server's text; fail() then raises the trap when there is one.
    void report();
    void fail();
    // The text through the message callback when verbose.
    void echo(const char* text);

private:
    struct Slot {
        int16_t statement;
        SQLDA* sqlda;       // null while the kind is closed
        int32_t open_rows;  // counters[2] right after the open
        uint32_t* blocks;   // each column's block size
        int32_t batch_rows;    // rows of a batch descriptor, 0 for the open's
        int16_t row_columns;   // a batch descriptor's columns per row
    };

    UnloadConnection() = default;
    // A caller error on the kind: reported as the client would report it.
    void callerError(int kind, int32_t code);
    bool allocColumns(Slot& slot);
    void freeSlot(Slot& slot);
    bool growColumn(Slot& slot, int column, int16_t length);
    int getData(int kind, int column, int32_t offset, void* buffer, int16_t size, bool set_type);
    const Slot* openSlot(int kind) const;
    // The kind's descriptor replaced by one of `columns` (at most) x rows
    // variables with buffers; false after a report when memory is short
    // (the old descriptor stays) and, without a trap, after an SQL error.
    bool buildBatch(int kind, int columns, int rows, const SQLDA* names);
    int putLongRow(UnloadConnection* source, int kind);

    ToolMessageCallback error_callback_ = nullptr;
    ToolMessageCallback message_callback_ = nullptr;
    SQLCA ca_{};
    SQLDA* get_data_ = nullptr;
    int verbose_ = 0;
    char* connection_string_ = nullptr;
    Slot slots_[UNLOAD_CURSOR_KIND_COUNT]{};
};

// ---- The bulk read ----

// Rows per request and the prefetch budget in kilobytes that the unload's
// connections ask for when the caller's parameters leave them open. The
// budget is the client environment's, the caller's other connections' too:
// each unload connection's SQLCA keeps it only while it lasts
// (DB_OPTION_KEEP_PREFETCH_BUFFER).
constexpr const char* kUnloadPrefetchRows = "1000";
constexpr const char* kUnloadPrefetchBuffer = "1024";
// The caller's string with those added (a text to free with
// i_cs_FreeConnString), or null when it is to be used as it is: the caller
// gives both, the client refuses the string or it is in the positional
// form, or memory is short.
char* UnloadBulkReadString(const char* text);

// ---- Probes on the source connection ----

// The name appended between double quotes with each inner double quote
// doubled (AppendSqlIdentifier) when `quote` is set, else as it is.
void AppendQuotedName(GrowBuffer* out, const char* name, int quote);
// 1 when the table has no rows, else 0 (on the cursor "c1").
int IsTableEmpty(UnloadConnection* connection, const char* owner, const char* table);
int HasLoginTable(UnloadConnection* connection);
int HasExcludeObjects(UnloadConnection* connection);
// The temporary table #option_default of the built-in option defaults; an
// extraction leaves out Global_autoincrement. 1.
int CreateOptionDefaults(UnloadConnection* connection, int extraction);
// The defaults as inserted (name, value), and their count.
struct UnloadOptionDefault {
    const char* name;
    const char* value;
};
extern const UnloadOptionDefault kUnloadOptionDefaults[];
extern const size_t kUnloadOptionDefaultCount;

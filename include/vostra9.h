/* Public interface of the tools library libvostra9: the start and stop of
 * the library, its interface version, the common head of the tools'
 * parameter blocks, the shape of their callbacks and the results the tool
 * entry points return. A tool program fills a block whose first field is
 * the interface version it was built for and calls one entry point; every
 * text the library shows reaches one of the block's callbacks, valid only
 * during that call. The tool entry points and their blocks follow here as
 * they are added, each block laid out in its fields' order with its natural
 * size. */
#ifndef VOSTRA9_H
#define VOSTRA9_H

#include <stddef.h>
#include <stdint.h>
#include "zrv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The tools interface version this library implements; blocks of a higher
 * version are refused. */
#define VOSTRAS_INTERFACE_VERSION 9022

/* Results of the entry points (16-bit values in an int). */
#define TOOL_OK 0
#define TOOL_FAILED 1                /* also a block version above 9022 */
#define TOOL_PARTIAL 2               /* validation found errors */
#define TOOL_FILE_ERROR 3            /* a file or path cannot be used */
#define TOOL_OUT_OF_MEMORY 4
#define TOOL_CANCELLED 5             /* through the block's cancel byte */
#define TOOL_CONNECT_FAILED 9
#define TOOL_TRUNCATION_POINT_SET 15 /* a replication agent's truncation point is still set */
#define TOOL_CONTRADICTORY_OPTIONS 255

/* Every callback of a block: one formatted text (or NULL when the message
 * has no text), an int back. A confirmation callback answers yes with a
 * non-zero low 16 bits. The text lives in a buffer the library reuses:
 * never keep the pointer. */
typedef int (*ToolMessageCallback)(const char* text);

/* The common head of every tool parameter block. The caller owns the
 * block; the library only reads it. */
typedef struct ToolParms {
    uint16_t version; /* the tools interface version the caller was built for */
} ToolParms;

/* The block of VostrasInit and VostrasFini: an error callback first. */
typedef struct ToolInitParms {
    ToolMessageCallback error_callback; /* the load failure's text; may be NULL */
} ToolInitParms;

/* Starts the library for one more user: 0 on success or when already
 * started; otherwise one of these, after the load failure's text went to the
 * error callback (a later call tries the load again). */
#define VOSTRAS_INIT_RESOURCES_REFUSED 2 /* the language resource file's version */
#define VOSTRAS_INIT_RESOURCES_MISSING 3 /* any other failure to load it */
ZRV_EXPORT int VostrasInit(const ToolInitParms* block);
/* Ends one user; the last one releases what the first set up. 0. The block
 * is not read. */
ZRV_EXPORT int VostrasFini(const ToolInitParms* block);
/* VOSTRAS_INTERFACE_VERSION. */
ZRV_EXPORT uint16_t VostrasVersion(void);

/* ---- Database files, transaction logs and write files, read directly ----
 * These open the file itself, without a server. A name output is a buffer
 * of DB_FILE_NAME_SIZE bytes. */
#define DB_FILE_NAME_SIZE 4096

/* What IsDBWriteFile and IsDBLogFile tell of a file. */
#define DB_FILE_KIND_OTHER (-1)   /* unreadable, no file of a database, or not the kind asked for */
#define DB_FILE_KIND_DATABASE 0
#define DB_FILE_KIND_WRITE_FILE 1
#define DB_FILE_KIND_COMPRESSED 2 /* a compressed database file */
#define DB_FILE_KIND_LOG 3

/* The log offsets a database file's header records. An offset that is not
 * set is all ones (DB_OFFSET_NOT_SET). */
#define DB_OFFSET_NOT_SET UINT64_MAX
typedef struct DBOffsetInfo {
    uint16_t agent_value;          /* kept with the log-transfer agent's offset */
    uint64_t transfer_truncation;  /* the log-transfer agent's truncation offset */
    uint64_t replication_truncation;
    uint64_t sync_truncation;      /* the synchronisation client's */
    uint64_t log_start;
    uint64_t transfer_truncation2; /* the log-transfer agent's second */
} DBOffsetInfo;

/* These three show nothing: the callback is not called. */
/* DB_FILE_KIND_DATABASE, _COMPRESSED or _WRITE_FILE, else _OTHER (a
 * transaction log too). An encrypted file needs no key to be told. */
ZRV_EXPORT int IsDBWriteFile(const char* path, ToolMessageCallback callback);
/* DB_FILE_KIND_LOG for a transaction log, else DB_FILE_KIND_OTHER. */
ZRV_EXPORT int IsDBLogFile(const char* path, ToolMessageCallback callback);
/* 1 with the record filled (from a database file, log or write file), 0
 * when the file cannot be read as one. */
ZRV_EXPORT int GetDBOffsetInfo(const char* path, DBOffsetInfo* info, ToolMessageCallback callback);

/* These report a failure through the callback and return 0; 1 on success. */
/* The database file a write file belongs to, placed in the write file's
 * directory when it was recorded without one. */
ZRV_EXPORT int GetDBNameFromWriteFile(char* database_file, const char* write_file, ToolMessageCallback callback);
/* The transaction log and mirror log names of a database file (empty texts
 * for names that are not set), placed in the database file's directory when
 * recorded without one. A transaction log gives its own path when
 * accept_log_file is not 0; a write file gives the names of its database
 * when accept_write_file is not 0. */
ZRV_EXPORT int GetLogFilenamesFromDB(char* log_name, char* mirror_name, const char* database_file,
                                     ToolMessageCallback callback, int accept_log_file, int accept_write_file);
/* The page size of a database file, transaction log or write file; the key
 * of an encrypted file or NULL. */
ZRV_EXPORT int GetDBPageSize(const char* path, ToolMessageCallback callback, uint16_t* page_size,
                             const char* key_text);

/* ---- Built-in collations ----
 * The server's 81 built-in collations by row number (1 to 81) and label. */
/* The next row number (index + 1) with the row's label stored through label
 * (when not NULL), for an index of 1 to 81 taken as a 16-bit value; else -1. */
ZRV_EXPORT int DBGetCollateLabel(int index, const char** label);
/* As DBGetCollateLabel with index 0 counting as 1, and the row's description
 * formatted into the buffer (cut to size bytes) when one is given. */
ZRV_EXPORT int DBGetCollateName(int index, const char** label, char* description, size_t size);
/* As DBGetCollateName, but -1 for a row kept only for older databases. */
ZRV_EXPORT int DBGetRecommendedCollateName(int index, const char** label, char* description, size_t size);
/* The row number of the label in any letter case, or -1. */
ZRV_EXPORT int DBGetCollateNumber(const char* label);
/* 0 when text of the code page needs no ANSI/OEM translation (a Windows,
 * ISO, EUC, Unicode or multibyte code page), else 1. */
ZRV_EXPORT int IsAnsiOEMTranslationRequired(const char* code_page);

/* ---- Collation definition files ----
 * A text file defining a collation: a header line with its label and names,
 * then its sort order, encodings and properties. The parser fills the
 * caller's data block from offset 10 on; its last 1280 bytes are the
 * collation-order value a database stores for the collation. */
#define DB_COLLATION_BLOCK_SIZE 1946
#define DB_COLLATION_LABEL_OFFSET 10           /* 11 bytes: at most 10 characters */
#define DB_COLLATION_NAME_OFFSET 21            /* 129 bytes each from here on */
#define DB_COLLATION_CS_LABEL_OFFSET 150       /* character set */
#define DB_COLLATION_CASE_LABEL_OFFSET 279     /* case-sensitive sort */
#define DB_COLLATION_CASELESS_LABEL_OFFSET 408 /* case-insensitive sort */
#define DB_COLLATION_JDK_LABEL_OFFSET 537      /* Java character set */
#define DB_COLLATION_ORDER_OFFSET 666          /* the 1280-byte order value */
#define DB_COLLATION_ORDER_SIZE 1280
/* The order value: 256 bytes each of sort positions, case-insensitive
 * positions, upper-case forms, lower-case forms and classes (bits 0-1 the
 * character's length - 1 for a lead byte; 0x20 letter, 0x40 digit, 0x80
 * space). */

/* Flags of DBCollationParseParms. */
#define DB_COLLATION_NO_UNASSIGNED_WARNINGS 0x01

typedef struct DBCollationParseParms {
    uint16_t version;
    const char* file_name;
    uint8_t* data;                         /* DB_COLLATION_BLOCK_SIZE bytes */
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;  /* warnings */
    uint8_t flags;
} DBCollationParseParms;

/* Results of both: TOOL_OK; TOOL_FAILED (a block version above 9022, or no
 * file name or data block); TOOL_PARTIAL for a syntax error;
 * TOOL_FILE_ERROR when the file cannot be opened or read, or its name is a
 * built-in collation's label; TOOL_OUT_OF_MEMORY. */
ZRV_EXPORT int DBParseCollation(const DBCollationParseParms* block);
/* Stops after the header line: the label and the five names are filled. */
ZRV_EXPORT int DBParseCollationLabel(const DBCollationParseParms* block);

/* ---- Collation extraction and the collation script ----
 * DBCollate writes a database's collation (the given label, else the
 * database's default) as a collation definition file; given a definition
 * file instead, it writes the SQL script that installs that collation into
 * a database whose default collation it is, and uses no database. */
/* DBCollateParms.flags. */
#define DB_COLLATE_EMPTY_POSITIONS 0x01 /* a label line for sort positions without characters */
#define DB_COLLATE_HIGH_AS_HEX 0x02     /* bytes from 128 as \xHH tokens */
#define DB_COLLATE_REPLACE 0x04         /* replace an existing output file without asking */
#define DB_COLLATE_QUIET 0x08           /* no message naming the collation */

typedef struct DBCollateParms {
    uint16_t version;
    const char* connection_string;
    void* unused;
    const char* collation_label;            /* NULL: the database's default collation */
    const char* output_file;
    ToolMessageCallback confirm_callback;   /* asked before an existing file is replaced */
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    uint8_t flags;
    const char* definition_file;            /* versions above 14; NULL: extract from the database */
} DBCollateParms;
/* TOOL_OK; TOOL_FAILED (a block version above 9022, a replacement declined,
 * and every failure reported through the error callback: SQL, a label the
 * database lacks, an order value of no known length, a definition file
 * that does not parse, an output file that cannot be written);
 * TOOL_CONNECT_FAILED. A failed output file may remain partly written. */
ZRV_EXPORT int DBCollate(const DBCollateParms* block);
/* ---- Log names of a database file, file hiding ---- */

/* DBChangeLogNameParms.flags. Blocks below version 6 read only bits 0 to 4:
 * there the log name is also changed when bits 0 and 3 are both clear. */
#define DB_LOGNAME_SHOW_ONLY 0x01
#define DB_LOGNAME_QUIET 0x02
#define DB_LOGNAME_MIRROR_GIVEN 0x04     /* new_mirror_name is read */
#define DB_LOGNAME_CHANGE_MIRROR 0x08
#define DB_LOGNAME_CHANGE_LOG 0x10       /* an empty new name removes the log (and its mirror) */
#define DB_LOGNAME_CLEAR_TRANSFER 0x20   /* the log-transfer agent's truncation points */
#define DB_LOGNAME_CLEAR_REPLICATION 0x40
#define DB_LOGNAME_SET_AGENT_VALUE 0x80  /* 0xFFFF sets the log start offset to 0xFFFF0000 instead */
/* DBChangeLogNameParms.flags2 (versions 7000 and above). */
#define DB_LOGNAME_CLEAR_SYNC 0x01       /* the synchronisation client's truncation point */

/* Shows or changes the log names a database file records, on a file no
 * server has open; given a transaction log with DB_LOGNAME_SHOW_ONLY, shows
 * its extent. */
typedef struct DBChangeLogNameParms {
    uint16_t version;
    const char* database_file;
    const char* new_log_name;          /* NULL: empty */
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    uint8_t flags;
    uint8_t flags2;
    const char* new_mirror_name;
    uint16_t agent_value;              /* versions 6 and above */
    void* unused[2];
    const char* log_end_position;      /* versions 15 and above: decimal, NULL for none */
    const char* log_start_offset;      /* versions 15 and above: decimal, NULL for none */
    const char* encryption_key;        /* versions above 7999 */
} DBChangeLogNameParms;
/* TOOL_OK; TOOL_FAILED; TOOL_FILE_ERROR for a name clash, an activity log or
 * a page that could not be written; TOOL_OUT_OF_MEMORY;
 * TOOL_TRUNCATION_POINT_SET when the log would be removed while an agent
 * still needs it. */
ZRV_EXPORT int DBChangeLogName(const DBChangeLogNameParms* block);

/* Writes a scrambled copy of a text file (at most 65528 bytes) that the
 * client library reads back as a configuration file. */
typedef struct DBFHideParms {
    uint16_t version;                  /* not read */
    const char* input_file;
    const char* output_file;           /* created with mode 0700 */
    void* unused;
    ToolMessageCallback error_callback;
} DBFHideParms;
/* 1 when the whole copy was written, 0 after a message. */
ZRV_EXPORT int DBFHide(const DBFHideParms* block);

/* ---- Creating, erasing, transforming database files; write files ----
 * These start a private engine on the server's utility database when none
 * runs (it stops itself when the tool disconnects) and have it do the work
 * with one statement; DBErase and DBStatusWriteFile read the files
 * themselves. Names, keys, labels and algorithms reach the server as
 * literals it reads back exactly (quotes and backslashes escaped). */

/* DBCreateParms.flags */
#define DB_CREATE_BLANK_PADDING 0x01 /* bits 0-1 = 01 */
#define DB_CREATE_PADDING_MASK 0x03
#define DB_CREATE_CASE_RESPECT 0x04
#define DB_CREATE_ENCRYPTED 0x08
#define DB_CREATE_MIRROR 0x40        /* mirror_file is read */
#define DB_CREATE_ZKE_COMPATIBLE 0x80
/* DBCreateParms.java_flags */
#define DB_CREATE_JAVA 0x01
#define DB_CREATE_JORVALDE 0x02
/* DBCreateParms.flags2 (versions above 8999) */
#define DB_CREATE_PASSWORD_CASE_RESPECT 0x01
#define DB_CREATE_CHECKSUM 0x02

typedef struct DBCreateParms {
    uint16_t version;
    const char* database_file;
    const char* log_file;              /* NULL or empty: no transaction log */
    const char* start_line;            /* the engine's start line; NULL: the default */
    uint16_t page_size;                /* 1024, 2048, 4096, 8192, 16384 or 32768 */
    const char* collation_label;       /* NULL: the server's default */
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    void* unused;
    uint8_t verbose;                   /* the server's messages go to message_callback */
    uint8_t flags;
    const char* mirror_file;
    void* unused2;
    uint8_t java_flags;
    const char* store_type;            /* versions above 6019 */
    const char* encryption_key;        /* versions above 7999 */
    const char* encryption_algorithm;  /* versions above 7999, with a key */
    const char* jdk_version;           /* versions 8000 and above, with Java */
    uint8_t flags2;                    /* versions above 8999 */
} DBCreateParms;
/* TOOL_OK; TOOL_FAILED (version, page size or the statement failed);
 * TOOL_FILE_ERROR when the database, log or mirror file exists (refused
 * before any engine starts). */
ZRV_EXPORT int DBCreate(const DBCreateParms* block);

/* DBEraseParms.flags */
#define DB_ERASE_QUIET 0x01
#define DB_ERASE_NO_CONFIRM 0x02
typedef struct DBEraseParms {
    uint16_t version;
    const char* database_file;
    ToolMessageCallback confirm_callback; /* asked before each file unless DB_ERASE_NO_CONFIRM */
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    uint8_t flags;
    const char* encryption_key;
} DBEraseParms;
/* Deletes the database file, its transaction log and its mirror log:
 * TOOL_OK (also when a deletion was declined); TOOL_FAILED when a deletion
 * failed; TOOL_FILE_ERROR when the log names cannot be read;
 * TOOL_OUT_OF_MEMORY. */
ZRV_EXPORT int DBErase(const DBEraseParms* block);

/* DBExpandParms.flags, DBCompressParms.flags: their quiet bits differ. */
#define DB_EXPAND_QUIET 0x01
#define DB_COMPRESS_QUIET 0x02
/* flags2 of both */
#define DB_TRANSFORM_REPLACE 0x01 /* replace an existing output without asking */
typedef struct DBExpandParms {
    uint16_t version;
    const char* compressed_file;       /* the input */
    const char* output_file;           /* the database file made */
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    void* unused;
    uint8_t flags;
    ToolMessageCallback confirm_callback;
    uint8_t flags2;
    const char* encryption_key;
} DBExpandParms;
typedef struct DBCompressParms {
    uint16_t version;
    const char* input_file;            /* the database file */
    const char* compressed_file;       /* the output */
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    void* unused;
    uint8_t flags;
    ToolMessageCallback confirm_callback;
    uint8_t flags2;
    const char* encryption_key;
} DBCompressParms;
/* TOOL_OK; TOOL_FAILED; TOOL_FILE_ERROR when input and output are one file
 * or the replacement of the output was declined. */
ZRV_EXPORT int DBExpand(const DBExpandParms* block);
ZRV_EXPORT int DBCompress(const DBCompressParms* block);

/* DBUpgradeParms.flags */
#define DB_UPGRADE_QUIET 0x01          /* also no server messages */
/* DBUpgradeParms.flags2 */
#define DB_UPGRADE_JAVA 0x01
#define DB_UPGRADE_JORVALDE 0x02
#define DB_UPGRADE_REMOVE_JAVA 0x04    /* ALTER DATABASE REMOVE JAVA first */
#define DB_UPGRADE_NO_JAVA_CHECK 0x08  /* skip the check whether Java is in use */
typedef struct DBUpgradeParms {
    uint16_t version;
    const char* connection_string;     /* the running database's */
    void* unused;
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    void* unused2;
    uint8_t flags;
    uint8_t flags2;
    const char* jdk_version;
} DBUpgradeParms;
/* TOOL_OK; TOOL_FAILED; TOOL_CONNECT_FAILED. */
ZRV_EXPORT int DBUpgrade(const DBUpgradeParms* block);

/* DBWriteFileParms.flags */
#define DB_WRITEFILE_QUIET 0x01
#define DB_WRITEFILE_REPLACE 0x02      /* replace existing files without asking */
#define DB_WRITEFILE_CHANGE 0x04       /* after creating: DBChangeWriteFile (point and rename) */
#define DB_WRITEFILE_MIRROR 0x08       /* a mirror log is wanted */
/* DBWriteFileParms.flags2 (versions above 14) */
#define DB_WRITEFILE_DERIVE_LOGS 0x01  /* log names derived from the database's own logs */
typedef struct DBWriteFileParms {
    uint16_t version;
    const char* write_file;
    const char* write_log;             /* the write file's transaction log; ".wlg" by default */
    const char* database_file;
    const char* new_name;              /* DBChangeWriteFile with DB_WRITEFILE_CHANGE: the write file renamed */
    ToolMessageCallback confirm_callback;
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    uint8_t unused;
    uint8_t flags;
    const char* mirror_log;            /* ".mwl" by default */
    uint8_t flags2;
    const char* encryption_key;
} DBWriteFileParms;
/* Results of the three: TOOL_OK; TOOL_FAILED (a version above 9022, a name
 * clash, a declined replacement, no engine, or a statement the server
 * refused); TOOL_FILE_ERROR (DBStatusWriteFile: the files cannot be read
 * or the activity log not written); TOOL_OUT_OF_MEMORY. */
ZRV_EXPORT int DBCreateWriteFile(const DBWriteFileParms* block);
ZRV_EXPORT int DBChangeWriteFile(const DBWriteFileParms* block);
/* Shows the database and logs a write file refers to, read from it. */
ZRV_EXPORT int DBStatusWriteFile(const DBWriteFileParms* block);

/* ---- Starting a database on a caller's SQLCA, and its collation names ----
 * The block of StartDatabaseWithCA, StopDatabase and the collation-name
 * calls; the caller owns it, zero-filled before the first call, and the
 * library keeps its state there. The SQLCA is the caller's own (the
 * library calls db_init and db_fini on it). */
struct SQLCA;
#define START_DB_CONNECTED 0x0001 /* flags: connected by StartDatabaseWithCA */
#define START_DB_INITIALISED 0x0002 /* flags: db_init done */
typedef struct StartDatabaseParms {
    uint16_t version;
    uint16_t unused;
    struct SQLCA* ca;
    char* connection_string;       /* the library's copy */
    ToolMessageCallback error_callback;
    uint32_t flags;
    const char* collation_label;   /* the current row's, valid until the next read */
    const char* collation_name;
    int cursor_open;
} StartDatabaseParms;
/* Connects the SQLCA with the connection string: 0 connected; 1 a block
 * version above 9022 or a client that cannot start; 9 the connection
 * failed (reported, and the block stopped). */
ZRV_EXPORT int StartDatabaseWithCA(StartDatabaseParms* block, struct SQLCA* ca, const char* connection_string,
                                   ToolMessageCallback error_callback);
/* Disconnects what StartDatabaseWithCA connected and ends the client on
 * the SQLCA; the block is empty again. */
ZRV_EXPORT void StopDatabase(StartDatabaseParms* block);
/* Opens the list of the connected database's collations (SYS.SYSCOLLATION
 * by collation id): 0 open; 1 otherwise (a database without the table says
 * nothing). */
ZRV_EXPORT int SetupReadCollationNamesWithCA(StartDatabaseParms* block, struct SQLCA* ca,
                                             ToolMessageCallback error_callback);
/* The next collation into the block's label and name: 0; 1 at the end or
 * after a reported failure. */
ZRV_EXPORT int ReadCollationNameWithCA(StartDatabaseParms* block, struct SQLCA* ca,
                                       ToolMessageCallback error_callback);
/* Closes the list, disconnects what StartDatabaseWithCA connected and ends
 * the client on the SQLCA: 0, or 1 when the list could not be closed. */
ZRV_EXPORT int FiniReadCollationNamesWithCA(StartDatabaseParms* block, struct SQLCA* ca,
                                            ToolMessageCallback error_callback);

/* ---- Log transfer: following a database's log for a replication server ----
 * An agent program opens a transfer with DBTKVQInit, asks for the commands
 * of every transaction committed since its last call with
 * DBTKVQProcessLog, or moves to a place it names by an origin queue id,
 * tells the database how far the replication server has everything with
 * DBTKVQSetTrunc, and ends with DBTKVQFini. Commands reach an output
 * callback one by one, each transaction's in commit order, as text:
 *
 *   distribute @origin_time='yyyy-mm-dd hh:nn', @origin_qid=0x<64 hex
 *   digits>, @tran_id=0x<136 hex digits> <body>\n
 *
 * with the bodies "begin transaction [for '<user>'/'<password>']", "applied
 * <table>.mw_insert yielding after @<column>=<value>,...", ".mw_update
 * yielding after ... before ...", ".mw_delete yielding before ...",
 * "applied '<table>'.mw_writetext append ..." (a piece of a long value),
 * "execute <procedure> <arguments>" and "commit transaction ". The queue
 * id names the log position a command came from; every command of one
 * transaction carries the same transaction id (its commit position and the
 * connection string's server and database names). */

/* One command. The text lives in the library's buffer and is valid only
 * during the callback. */
typedef struct LtlOutputRecord {
    const char* text;
    uint32_t length; /* the text's bytes and its NUL */
    uint32_t kind;   /* LTL_COMMAND_BEGIN, _DATA or _COMMIT */
} LtlOutputRecord;
#define LTL_COMMAND_BEGIN 0
#define LTL_COMMAND_DATA 100
#define LTL_COMMAND_COMMIT 200
/* The longest command, without its NUL. */
#define LTL_COMMAND_MAX 16384

/* Output callbacks, by block level (below). Each answers non-zero when it
 * took the command; 0 fails the call that delivered it. */
typedef int (*LtlOutputCallback)(const LtlOutputRecord* record);
typedef int (*LtlContextOutputCallback)(void* context, const LtlOutputRecord* record);
typedef int (*LtlPositionOutputCallback)(void* context, const LtlOutputRecord* record, uint32_t commit_low,
                                         uint32_t commit_high);
/* Non-zero stops the scan (DBTKVQProcessLog then returns -101). */
typedef int (*DBTKVQAbortCallback)(void* data);
typedef void (*DBTKVQAbortHook)(void);
/* Phase 0 (start and end offsets) before a run, 1 with each operation's
 * offset, 2 with zero offsets and a text (the others get NULL). */
typedef void (*DBTKVQProgressCallback)(void* data, uint32_t phase, uint64_t offset, uint64_t end_offset,
                                       const char* text);
/* A user whose work is not transferred. */
typedef struct DBTKVQUser {
    struct DBTKVQUser* next;
    const char* name;
} DBTKVQUser;

/* The block of DBTKVQInit: an array of pointer-sized words (uintptr_t), a
 * pointer, a function pointer or a number in each. Newer levels append
 * words; a word is read only when the block's level covers it, so a block
 * need only be as long as its level's last word. The level is word 14 when
 * option bit DBTKVQ_OPTION_LEVEL is set, else 0. Every text, list and
 * context the block names must stay valid until DBTKVQFini. */
#define DBTKVQ_ERROR_CALLBACK 0     /* ToolMessageCallback */
#define DBTKVQ_MESSAGE_CALLBACK 1   /* also the information callback below level 5 */
#define DBTKVQ_OUTPUT 2             /* below level 5: LtlOutputCallback */
#define DBTKVQ_EXCLUDED_USERS 3     /* DBTKVQUser list */
#define DBTKVQ_CONNECTION 4         /* connection string of the database */
#define DBTKVQ_LOG_DIRECTORY 5      /* offline logs' folder; NULL or "": the database's */
#define DBTKVQ_OPTIONS 6            /* option bits below */
#define DBTKVQ_ABORT_FLAG 7         /* below level 5: int*, non-zero stops */
#define DBTKVQ_ABORT_HOOK 8         /* below level 5: DBTKVQAbortHook, called before the flag is read */
#define DBTKVQ_LISTING 9            /* non-zero: every operation listed (information callback) */
#define DBTKVQ_USER 10              /* with DBTKVQ_OPTION_USER: for "begin transaction" commands */
#define DBTKVQ_PASSWORD 11
#define DBTKVQ_THRESHOLD 12         /* with DBTKVQ_OPTION_THRESHOLD: long-value threshold in bytes */
#define DBTKVQ_LANGUAGE 13          /* with DBTKVQ_OPTION_LANGUAGE: command language version */
#define DBTKVQ_LEVEL 14             /* with DBTKVQ_OPTION_LEVEL: the block level, 0 to 10 */
#define DBTKVQ_LOG_FILE 15          /* level 1: a log file read from disk instead of the server */
#define DBTKVQ_PROCEDURE_OPTION 16  /* level 2, language above 102: non-zero sends calls as functions */
#define DBTKVQ_END_BOUND 17         /* level 3: non-zero stops at the log's end as the scan opened it */
#define DBTKVQ_KEEP_OPEN 18         /* level 3: positioning keeps the current transaction's commands */
#define DBTKVQ_DATE_PICTURE 24      /* level 4: NULL "yyyy-mm-dd" */
#define DBTKVQ_TIME_PICTURE 25      /* level 4: NULL "hh:nn:ss.Sss" */
#define DBTKVQ_TIMESTAMP_PICTURE 26 /* level 4: NULL the date picture, a blank, the time picture */
#define DBTKVQ_ABORT_CALLBACK 27    /* level 5: DBTKVQAbortCallback (replaces words 7 and 8) */
#define DBTKVQ_ABORT_DATA 28
#define DBTKVQ_CONTEXT_OUTPUT 29    /* levels 5 to 9: LtlContextOutputCallback */
#define DBTKVQ_OUTPUT_CONTEXT 30    /* level 5: its context; from level 10 word 42's */
#define DBTKVQ_INFO_CALLBACK 31     /* level 5; levels 5 to 8 also the warning callback */
#define DBTKVQ_OFFSET_HEX 32        /* level 5: offsets in messages in hexadecimal, */
#define DBTKVQ_OFFSET_RELATIVE 33   /* relative to the log start, */
#define DBTKVQ_OFFSET_SPLIT 34      /* split by page */
#define DBTKVQ_DUMP_LENGTH 35       /* level 5: bytes of each listed operation dumped */
#define DBTKVQ_RANGE 36             /* level 3: "start,end" offsets; replaces every queue id */
#define DBTKVQ_PROGRESS 37          /* level 6: DBTKVQProgressCallback */
#define DBTKVQ_PROGRESS_DATA 38
#define DBTKVQ_KEY 39               /* level 7: key of encrypted database and log files */
#define DBTKVQ_OWNER_NAMES 40       /* level 8: bit 0 of the low byte: owner-qualified table names */
#define DBTKVQ_WARNING_CALLBACK 41  /* level 9 */
#define DBTKVQ_POSITION_OUTPUT 42   /* level 10: LtlPositionOutputCallback, with word 30 */
#define DBTKVQ_BLOCK_WORDS 43
/* Bits of word 6. */
#define DBTKVQ_OPTION_USER 0x02
#define DBTKVQ_OPTION_THRESHOLD 0x04 /* also: long values over it go out as writetext commands */
#define DBTKVQ_OPTION_LANGUAGE 0x08
#define DBTKVQ_OPTION_LEVEL 0x10

typedef struct KvqHandle DBTKVQHandle;

/* Opens the transfer: 0 with *handle set; TOOL_OUT_OF_MEMORY; else the
 * status the log scan opened with (1 when it could not be opened, -102
 * when the log kept changing under the open). *handle is NULL unless 0. */
ZRV_EXPORT int DBTKVQInit(DBTKVQHandle** handle, const uintptr_t* block);
/* The target: with a range in the block, the range; else origin_qid NULL
 * is the log's end; "" or zeros the database's truncation offset; any other
 * text a queue id of 64 hexadecimal digits (a "0x" before them is allowed).
 * position_only 0: every transaction committed from the current place up
 * to the target reaches the output. Otherwise the scan moves to the target
 * and delivers nothing: to a queue id's operation (the transaction open
 * there is kept whole only with DBTKVQ_KEEP_OPEN: otherwise what it sent
 * before that operation is not sent again); with NULL through every log
 * from the oldest on to the end, so the transactions still open are known.
 * The status of the log scan: 0; -100 at the end of the database's current
 * log; -101 stopped; -102 the log grew past its end as the transfer opened
 * it (DBTKVQ_END_BOUND); 2 a queue id that cannot be read; 256 a target
 * that is no operation's start; other values failures. */
ZRV_EXPORT int DBTKVQProcessLog(DBTKVQHandle* handle, const char* origin_qid, int position_only);
/* The replication server has everything up to the queue id: the database
 * may release its logs before it. 1, or 0 when the queue id cannot be
 * read. */
ZRV_EXPORT int DBTKVQSetTrunc(DBTKVQHandle* handle, const char* origin_qid);
/* Ends the transfer; open transactions deliver nothing. NULL does nothing. */
ZRV_EXPORT void DBTKVQFini(DBTKVQHandle* handle);
/* ---- Database information ----
 * DBInfo connects to a database and fills the caller's record: its file
 * names, page size, collation, options and versions, and with
 * DB_INFO_PAGE_USAGE a table-by-table page-usage list, which the caller
 * gives back with DBInfoFree. DBInfoDump shows the record through its
 * message callback. Text fields are the caller's buffers with their sizes;
 * names are cut to them. */

/* DBInfoParms.flags */
#define DB_INFO_DUMP_NOTHING 0x01 /* DBInfoDump shows nothing */
#define DB_INFO_DUMP_MIRROR 0x02  /* DBInfoDump shows the mirror log */
/* DBInfoParms.info_flags, set by DBInfo */
#define DB_INFO_FILLED 0x01
#define DB_INFO_BLANK_PADDING 0x02
#define DB_INFO_CASE_SENSITIVE 0x04
#define DB_INFO_ENCRYPTED 0x08
/* DBInfoParms.page_usage (versions above 2) */
#define DB_INFO_PAGE_USAGE 0x01
#define DB_INFO_FREE_PAGES_UNKNOWN (-1)

/* One table's pages, in the order the server listed them. */
typedef struct DBInfoPageUsage {
    struct DBInfoPageUsage* next;
    uint32_t table_id;
    int32_t table_pages;
    int32_t index_pages;
    int64_t table_bytes_used; /* the use percentage of the table's pages in bytes, rounded */
    int64_t index_bytes_used;
    char* table_name;
    int32_t table_use_percent;
    int32_t index_use_percent;
} DBInfoPageUsage;

typedef struct DBInfoParms {
    uint16_t version;
    ToolMessageCallback error_callback;
    void* unused1;
    uint16_t file_name_size;
    char* file_name;
    uint16_t log_name_size;
    char* log_name;                 /* empty: no transaction log */
    uint16_t note_size;
    char* note;                     /* emptied by DBInfo; shown first by DBInfoDump */
    uint8_t flags;
    uint8_t info_flags;
    char collation_label[11];
    uint16_t page_size;             /* 0 when unknown */
    int32_t free_pages;             /* DB_INFO_FREE_PAGES_UNKNOWN when unknown */
    uint8_t compression;            /* bit 0: the database file is compressed */
    const char* connection_string;
    void* unused2;
    ToolMessageCallback message_callback; /* DBInfoDump's output */
    void* unused3;
    /* Versions above 2. */
    uint8_t page_usage;
    DBInfoPageUsage* page_usage_list;
    int32_t total_pages;
    void* unused4;
    int32_t other_pages;
    uint16_t mirror_name_size;
    char* mirror_name;
    void* unused5;
    /* Versions above 7999. */
    char* collation_name;
    uint16_t collation_name_size;
    /* Versions above 8019. */
    char* classes_version;
    uint16_t classes_version_size;
    /* Versions above 9019. */
    uint8_t checksum;               /* bit 0: the pages carry checksums */
} DBInfoParms;

/* TOOL_OK with the record filled; TOOL_FAILED (a block version above 9022,
 * a client that cannot start, properties that cannot be read);
 * TOOL_CONNECT_FAILED. */
ZRV_EXPORT int DBInfo(DBInfoParms* block);
/* Shows the record through its message callback: TOOL_OK. */
ZRV_EXPORT int DBInfoDump(const DBInfoParms* block);
/* Frees the page-usage list; the record's list is empty afterwards. TOOL_OK. */
ZRV_EXPORT int DBInfoFree(DBInfoParms* block);

/* ---- Validation ---- */

/* A list of names: each node carries its NUL-terminated name right after
 * the link. */
/* A flexible array member: standard C, an extension C++ compilers accept. */
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
typedef struct DBNameNode {
    struct DBNameNode* next;
    char name[];
} DBNameNode;
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

/* DBValidateParms.flags */
#define DB_VALIDATE_QUIET 0x01
#define DB_VALIDATE_INDEXES 0x02 /* the listed names are index names */
/* DBValidateParms.kind (versions above 6999) */
#define DB_VALIDATE_DEFAULT 0
#define DB_VALIDATE_DATA 1
#define DB_VALIDATE_INDEX 2
#define DB_VALIDATE_EXPRESS 3
#define DB_VALIDATE_FULL 4
#define DB_VALIDATE_CHECKSUM 5

typedef struct DBValidateParms {
    uint16_t version;
    const char* connection_string;
    void* unused;
    const DBNameNode* objects;      /* NULL: every base table */
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    ToolMessageCallback status_callback;
    uint8_t flags;
    int32_t kind;
} DBValidateParms;

/* TOOL_OK; TOOL_PARTIAL when an object failed; TOOL_FAILED (a block version
 * above 9022, a client that cannot start); when the connection fails, the
 * exit code of its SQLCODE: 12 (-840), 11 (-100, -80), 7 (-83, -82), else
 * TOOL_CONNECT_FAILED. */
ZRV_EXPORT int DBValidate(const DBValidateParms* block);

/* ---- Backup and log truncation ----
 * Over a client connection to the running database: DBBackup copies its
 * files into a directory (the tool reading every block from the server, or
 * the server writing the copies, or one image file); DBTruncateLog has the
 * server start a new transaction log. The cancel byte is the one field the
 * caller may change during the call (from a callback or a signal handler):
 * non-zero stops the tool at its next block or file. */

/* DBBackupParms.flags */
#define DB_BACKUP_DATABASE_FILES 0x01 /* the database's files (numbers 0 to 12) */
#define DB_BACKUP_LOG 0x02            /* the transaction log */
#define DB_BACKUP_OTHER_FILE 0x04     /* the file the server numbers -1 */
#define DB_BACKUP_OVERWRITE 0x08      /* replace existing copies without asking */
#define DB_BACKUP_QUIET 0x10
#define DB_BACKUP_RENAME_LOG 0x20     /* the server goes on in a new log; the old one is kept renamed */
#define DB_BACKUP_TRUNCATE_LOG 0x40   /* the server goes on in a new log; the old one is deleted */
#define DB_BACKUP_MATCH_LOG_NAME 0x80 /* with a rename or truncation: the log's copy named as the old log */
/* DBBackupParms.flags2 (versions above 9009) */
#define DB_BACKUP_SERVER_SIDE 0x01    /* the server writes the copies (BACKUP DATABASE) */

typedef struct DBBackupParms {
    uint16_t version;
    const char* backup_directory;
    const char* connection_string;
    void* unused;
    ToolMessageCallback confirm_callback;  /* creating the directory, replacing a copy */
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    ToolMessageCallback status_callback;   /* progress lines; NULL text when a file is done */
    uint8_t flags;
    const char* image_file;                /* versions above 4: one image file in the directory */
    uint8_t cancel;                        /* versions above 10 */
    uint8_t flags2;                        /* versions above 9009 */
} DBBackupParms;
/* TOOL_OK; TOOL_FAILED; TOOL_FILE_ERROR (the directory cannot be used, or
 * the database audits and the process has no login name);
 * TOOL_CANCELLED; TOOL_CONNECT_FAILED; TOOL_CONTRADICTORY_OPTIONS for both
 * DB_BACKUP_RENAME_LOG and DB_BACKUP_TRUNCATE_LOG. A failed block read or
 * write deletes every copy the call made. */
ZRV_EXPORT int DBBackup(const DBBackupParms* block);

/* DBTruncateLogParms.flags */
#define DB_TRUNCATE_QUIET 0x01
#define DB_TRUNCATE_SERVER_SIDE 0x02 /* versions above 9009 */
typedef struct DBTruncateLogParms {
    uint16_t version;
    const char* connection_string;
    void* unused;
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    uint8_t flags;
    uint8_t cancel;                  /* versions above 10 */
} DBTruncateLogParms;
/* TOOL_OK; TOOL_FAILED (also a database without a log); TOOL_FILE_ERROR;
 * TOOL_CANCELLED; TOOL_CONNECT_FAILED. */
ZRV_EXPORT int DBTruncateLog(const DBTruncateLogParms* block);

/* ---- Log translation ---- */

/* DBTranslateLogParms.options1 */
#define DB_TRANSLATE_NO_ROLLED_BACK 0x01   /* rolled-back transactions are left out */
#define DB_TRANSLATE_KEEP_LONG 0x02        /* long values kept in memory up to 0x200000 bytes */
#define DB_TRANSLATE_CHECKPOINT_STOP 0x04  /* a checkpoint starts the script again */
#define DB_TRANSLATE_NO_COMMENTS 0x08
#define DB_TRANSLATE_OVERWRITE 0x10        /* replace an existing output without asking */
#define DB_TRANSLATE_LISTING 0x20          /* one line per op through the status callback */
#define DB_TRANSLATE_TRIGGER_COMMENTS 0x40 /* a trigger's rows between comment lines */
#define DB_TRANSLATE_TRIGGER_ROWS_AS_COMMENTS 0x80 /* a trigger's rows as comments */
/* DBTranslateLogParms.options2 (versions 6020 and later) */
#define DB_TRANSLATE_VERIFY 0x01           /* updates and deletes name every column */
#define DB_TRANSLATE_HEX_DUMP 0x02
#define DB_TRANSLATE_CHAR_DUMP 0x04
#define DB_TRANSLATE_OFFSET_SPLIT 0x08
#define DB_TRANSLATE_OFFSET_HEX 0x20
#define DB_TRANSLATE_OFFSET_RELATIVE 0x40
#define DB_TRANSLATE_AUDIT_COMMENTS 0x80
/* DBTranslateLogParms.options3 (versions 6020 and later; bits 1-3 6030) */
#define DB_TRANSLATE_SINGLE_STREAM 0x01    /* statements end with a line feed, no "go" lines */
#define DB_TRANSLATE_CORRUPTION_CHECK 0x02 /* damaged ops are searched past */
#define DB_TRANSLATE_INCLUDE_SOURCES 0x04  /* the include-source lists filter by origin */
#define DB_TRANSLATE_REPLAY_DEFINITIONS 0x08
/* DBTranslateLogParms.options4 (versions 7000 and later) */
#define DB_TRANSLATE_REVERSE 0x01          /* every change written as its inverse */
#define DB_TRANSLATE_CONFIRM_LIMIT 0x02
/* DBTranslateLogParms.options5 (versions 8000 and later) */
#define DB_TRANSLATE_HEADER 0x01
#define DB_TRANSLATE_NO_PROGRESS 0x02      /* nor the headers' texts to the message callback */

/* The block of DBTranslateLog. A field is read only from the block version
 * named beside it. Texts may be NULL (not given). */
typedef struct DBTranslateLogParms {
    uint16_t version;
    const char* database_file;   /* the log file to read (no connection) */
    const char* output_file;     /* the SQL script written */
    const DBNameNode* user_list; /* the users of the user filter */
    ToolMessageCallback confirm_callback; /* asked before an output file is replaced */
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    uint8_t user_list_mode;      /* 0 no filter, 1 only the listed users, 2 all but them */
    uint8_t options1;
    uint32_t handler_option;     /* the checkpoint time limit (minutes), 0 none */
    const char* connection_string; /* 6020: the database's server, when no file is named */
    ToolMessageCallback status_callback; /* progress and, from 6020, the listing */
    uint32_t unused[2];
    uint32_t dump_length;        /* 6020: bytes of each op dumped after its listing line */
    uint8_t options2;            /* 6020 */
    uint8_t options3;            /* 6020 */
    uint32_t check_op_limit;     /* 6030: ops and bytes a position must read cleanly */
    uint32_t check_byte_limit;
    const char* include_sources1; /* 6030: "all", "local", "DT" (with "(n;n)"), "MW", "CV" (with "(name;name)") */
    const char* include_sources2; /* 6030 */
    const char* offset_range;    /* 6020: "<start>,<end>" decimal, either part empty */
    const char* default_users;   /* 6030: comma-separated (NULL: "dbmaint,sa") */
    const char* table_list;      /* 6030: "owner.table,table" */
    const char* table_name_list; /* 6030: publications "n:name,name;n" (the output keeps their rows) */
    uint8_t options4;            /* 7000 */
    const char* confirm_limit;   /* 7000: decimal offset */
    ToolMessageCallback progress_callback; /* 7010: progress in place of the status callback */
    const char* encryption_key;  /* 8000 */
    uint8_t options5;            /* 8000 */
    const char* log_directory;   /* 8000: the folder of the logs (or one log file) to read */
} DBTranslateLogParms;

/* Translates the database's transaction log - through its server (the
 * connection string), one log file or a folder of logs - into an SQL
 * script. TOOL_OK; TOOL_FAILED (block version above 9022, contradictory
 * options, replacement declined, the scan could not start); TOOL_FILE_ERROR
 * (the output cannot be created or written); TOOL_CONTRADICTORY_OPTIONS
 * (an include-source list names no source); otherwise the scan's status.
 * The output is deleted unless the result is TOOL_OK. */
ZRV_EXPORT int DBTranslateLog(const DBTranslateLogParms* block);

/* ---- Synchronisation client ----
 * DBSynchronizeLog scans the database's transaction log for the changed
 * rows of its publications, uploads them to a synchronisation server and
 * applies the acknowledgement and the download. The block of an older
 * version is brought up to the current layout first (the fields it lacks
 * take their defaults); the library never writes the caller's block except
 * sleep_callback (installed when NULL) and status_code. */

/* SyncParms.scan_flags */
#define SYNC_SCAN_VERBOSE 0x01        /* every verbose kind */
#define SYNC_SCAN_DEBUG 0x02
#define SYNC_SCAN_UPLOAD_TO_FILE 0x80 /* the upload goes to upload_file */
/* SyncParms.connection_flags */
#define SYNC_CONN_USE_STREAM 0x01     /* through a stream library to a synchronisation server */
#define SYNC_CONN_ALLOW_REMOTE_BEHIND 0x10
/* SyncParms.user_flags */
#define SYNC_USER_VERIFY_NEW_PASSWORD 0x02
#define SYNC_USER_IGNORE_SCHEDULING 0x08
#define SYNC_USER_IGNORE_HOOK_ERRORS 0x10
#define SYNC_USER_NEW_PASSWORD_GIVEN 0x20
#define SYNC_USER_IN_SERVER 0x40      /* run by InternalDBSynchronizeLog */
#define SYNC_USER_ALLOW_REMOTE_AHEAD 0x80
/* SyncParms.mask_flags: what the echo of the command line shows as '*' */
#define SYNC_MASK_CONNECT_STRING 0x02 /* the argument after -c */
#define SYNC_MASK_PASSWORDS 0x04      /* the argument after -mp, -mn, -mv */
/* SyncParms.wait_flags */
#define SYNC_WAIT_DISABLE_POLLING 0x01
#define SYNC_WAIT_VERBOSE_UPLOAD 0x02
#define SYNC_WAIT_VERBOSE_DOWNLOAD 0x08
#define SYNC_WAIT_PING 0x40
/* SyncParms.verbose_flags */
#define SYNC_VERBOSE_MINIMAL 0x01
#define SYNC_VERBOSE_HOOKS 0x02
#define SYNC_VERBOSE_ROW_VALUES 0x04
#define SYNC_VERBOSE_ROW_COUNTS 0x08
#define SYNC_VERBOSE_OPTIONS 0x10     /* also echoes the command line (versions above 8019) */
#define SYNC_VERBOSE_EXCLUDE_TRIGGER_DELETES 0x20
/* SyncParms.mode_flags */
#define SYNC_MODE_UPLOAD_ONLY 0x01
#define SYNC_MODE_DOWNLOAD_ONLY 0x02
#define SYNC_MODE_DOWNLOAD_FILE_VARIANT 0x08
/* SyncParms.download_flags */
#define SYNC_DOWNLOAD_UNIT_INCREMENT 0x01
#define SYNC_DOWNLOAD_CONTINUE 0x02
/* SyncParms.status_code */
#define SYNC_STATUS_STARTED 2703

/* One publication group: a publication name or a comma-separated list of
 * names, with the group's own extended options (or NULL). */
#define SYNC_PUBLICATION_ALLOCATED 0x01 /* flags: made by the library from an old block */
typedef struct SyncPublicationNode {
    struct SyncPublicationNode* next;
    const char* publication;
    const char* extended_options;
    uint8_t flags;
} SyncPublicationNode;

/* Waits the time; 0 asks the client to stop. Also called with 0 as the
 * cancel check. */
typedef int (*SyncSleepCallback)(uint32_t milliseconds);
/* (0, 100) when a step starts, (percent, 0) as it goes on. */
typedef void (*SyncProgressCallback)(int32_t position, int32_t maximum);
/* SYNC_EVENT_* with its data. */
typedef void (*SyncEventCallback)(int32_t code, void* data, int32_t length);

/* Events (data and length as the callback receives them). */
#define SYNC_EVENT_START 100          /* a 4-byte 0 */
#define SYNC_EVENT_GROUP_BEGIN 101    /* the user (128 bytes) and the group's publication text (256) */
#define SYNC_EVENT_SCAN_BEGIN 102     /* a 4-byte int: 1 for a repeated scan */
#define SYNC_EVENT_UPLOAD_WRITTEN 103
#define SYNC_EVENT_CONNECTING 104
#define SYNC_EVENT_DISCONNECTING 105
#define SYNC_EVENT_UPLOAD_BEGIN 108
#define SYNC_EVENT_UPLOAD_END 109     /* a 4-byte status */
#define SYNC_EVENT_END 112            /* 8 bytes: the result code and a restart word */

/* Fields are read from the block version named beside them (or one their
 * default is given for); those of older blocks take defaults. */
typedef struct SyncParms {
    uint16_t version;
    const char* connect_string;
    const char* publication;           /* old blocks: becomes a publication_list node */
    const char* offline_dir;           /* the folder of offline transaction logs */
    const char* extended_options;      /* name=value;... */
    const char* unsupported_option;    /* must be NULL */
    const char* scan_range;            /* "start,end" for the first synchronisation */
    const char* upload_file;
    uint32_t reserved_1;
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    ToolMessageCallback warning_callback;
    uint32_t scan_debug_size;
    uint32_t download_batch_rows;      /* 0: 10 */
    uint8_t scan_flags;
    uint8_t connection_flags;
    ToolMessageCallback status_callback;
    const char* title;
    SyncSleepCallback sleep_callback;  /* NULL: the library's own is installed */
    ToolMessageCallback progress_message_callback; /* 7010 */
    SyncProgressCallback progress_callback;        /* 7010 */
    char* const* old_arguments;        /* 7010: echoed from element 1 to a NULL */
    uint32_t reserved_2;
    uint8_t user_flags;                /* 7010 */
    uint8_t mask_flags;                /* 7010; older blocks mask both */
    uint32_t status_code;              /* output */
    const char* server_password;       /* 7010 */
    const char* new_server_password;   /* 7010 */
    const char* verify_password;       /* 7010 */
    uint32_t publication_count;        /* 7010: entries of publications */
    const char* const* publications;   /* 7010: old blocks: become publication_list nodes */
    uint32_t reserved_3;
    uint32_t scan_extra;               /* 7020 */
    uint32_t polling_period;           /* 8000: seconds; 0: the extended option, else 60 */
    uint8_t wait_flags;                /* 8000 */
    const char* encryption_key;        /* 8000 */
    SyncPublicationNode* publication_list; /* 8000 */
    const char* output_log_file;       /* 8000 */
    const char* reserved_4;            /* 8000 */
    uint8_t verbose_flags;             /* 8020 */
    uint32_t upload_row_estimate;      /* 8020 */
    SyncEventCallback event_callback;  /* 8021 */
    ToolMessageCallback stream_error_callback; /* 8030; older blocks: warning_callback */
    char* const* arguments;            /* 8030: echoed after old_arguments */
    uint8_t mode_flags;                /* 9000 */
    const char* apply_download_file;   /* 9000 */
    const char* create_download_file;  /* 9000 */
    const char* auth_parameters;       /* 9000 */
    const char* download_file_text;    /* 9000 */
    uint32_t reserved_5;
    uint8_t download_flags;            /* 9010 (9020 blocks: bits 0 and 1) */
    uint32_t download_read_size;       /* 9010 */
    uint32_t download_stream_parm;     /* 9010 */
    uint32_t upload_byte_limit;        /* 9020: bytes a connection may write, 0 none */
    uint32_t scan_extra_2;             /* 9022 */
} SyncParms;

/* The run's exit code: TOOL_OK (also a run the sleep callback stopped),
 * TOOL_FAILED (also a block version above 9022), 3 the upload file cannot
 * be created, TOOL_OUT_OF_MEMORY, 5 cancelled during an upload, 248 the
 * password checks or the extended options failed; others from the
 * scheduler, the stream library and the download. */
ZRV_EXPORT int DBSynchronizeLog(SyncParms* block);
/* The same (an older name). */
ZRV_EXPORT int DBSyncronizeLog(SyncParms* block);

/* ---- Synchronisation inside the database server ----
 * The server calls InternalDBSynchronizeLog as an external function with
 * four text arguments - the connection string, the publication, the option
 * text and the log file that receives the client's messages - and takes the
 * final status text as the function's value. */

/* Types of a value. */
#define SYNC_EXTFN_VARCHAR 448
#define SYNC_EXTFN_CHAR 452

/* One argument's value, or the result's: length bytes at data (no
 * terminator); a value read in one piece has piece_length equal to
 * total_length. */
typedef struct SyncExtFnValue {
    void* data;
    uint32_t piece_length;
    uint32_t total_length;
    uint16_t type;
} SyncExtFnValue;

/* The server's argument interface. Each call answers non-zero on success.
 * Argument 0 is the function's result. */
typedef struct SyncExtFnApi {
    int (*get_value)(void* handle, uint32_t argument, SyncExtFnValue* value);
    /* The piece from offset on; not called by the library. */
    int (*get_piece)(void* handle, uint32_t argument, SyncExtFnValue* value, uint32_t offset);
    int (*set_value)(void* handle, uint32_t argument, SyncExtFnValue* value);
} SyncExtFnApi;

/* The version of the interface this library speaks: 2. */
ZRV_EXPORT int extfn_use_new_api(void);
/* Runs the synchronisation client once; the result text (type
 * SYNC_EXTFN_CHAR) is set as argument 0. 0, or what closing the log file
 * returned. */
ZRV_EXPORT int InternalDBSynchronizeLog(const SyncExtFnApi* api, void* handle);

/* ---- The message-based replication agent ---- */

/* AgentParms.flags */
#define AGENT_FLAG_RECEIVE 0x0001
#define AGENT_FLAG_SEND 0x0002
#define AGENT_FLAG_VERBOSE 0x0004
#define AGENT_FLAG_DELETE_MESSAGES 0x0008
#define AGENT_FLAG_APPLY 0x0010
#define AGENT_FLAG_BATCH 0x0020
#define AGENT_FLAG_MAX_MESSAGE_LENGTH 0x0040
#define AGENT_FLAG_FORWARD_REPLICATED 0x0080
#define AGENT_FLAG_DUMP_MESSAGES 0x0100
#define AGENT_FLAG_SCAN_0200 0x0200
#define AGENT_FLAG_NO_CONFIRM_ALL 0x0400
#define AGENT_FLAG_SCAN_WITHOUT_SEND 0x0800
#define AGENT_FLAG_NO_EFFECT 0x1000
#define AGENT_FLAG_SCAN_2000 0x2000
#define AGENT_FLAG_NO_DIALOGS 0x4000

/* The agent's block. Fields are read from the block version the agent
 * names for each (older blocks: its default); the agent writes its default
 * flag bits into `flags` and its counting wrapper into `error_callback`. */
typedef struct AgentParms {
    int16_t version; /* 9023 and above are refused; a negative one is an old block */
    int32_t reserved_1;
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    /* Waits up to the milliseconds given (0: the stop poll); 0 asks the
     * agent to stop. */
    uint16_t (*wait_callback)(uint32_t milliseconds);
    const char* connect_string;
    uint32_t scan_parm_1;
    uint16_t flags;                    /* AGENT_FLAG_* */
    uint32_t max_message_length;       /* with AGENT_FLAG_MAX_MESSAGE_LENGTH */
    uint32_t receive_cache_size;       /* version 6 */
    uint32_t receive_interval_minutes; /* versions 8 to 15 */
    uint32_t reserved_2;               /* version 9 */
    uint32_t operations_per_commit;    /* version 9; 0: 20 */
    uint32_t scan_parm_2;
    int32_t reserved_3;
    uint32_t receive_interval;         /* seconds; version 16 */
    uint32_t patience;                 /* version 16 */
    ToolMessageCallback log_callback;  /* version 17 (rounds, hooks), 6020 (connection) */
    int32_t offset_format;             /* version 6020 */
    int32_t reserved_4;
    uint32_t send_interval;            /* seconds; version 6020 */
    uint32_t resend_wait;              /* version 6020 */
    const char* scan_range;            /* "start,end" */
    uint16_t (*title_callback)(const char* text); /* version 7000 */
    const char* title;                 /* version 7000 */
    ToolMessageCallback status_text_callback;      /* version 7010 */
    int (*progress_callback)(int position, int maximum); /* version 7010 */
    const char** arguments;            /* version 7010; null-terminated */
    uint32_t scan_parm_3;              /* version 7020 */
    const char* encryption_key;        /* version 8000 */
    const char* output_log_file;       /* version 8020 */
    int32_t received_log_flags;        /* version 8020 */
    const char* received_log_file;     /* version 8020 */
    ToolMessageCallback second_error_callback; /* version 8030 */
    const char* mirror_log_dir;
} AgentParms;

/* The message-based replication agent: connects, then alternates receive
 * and send rounds until the wait callback answers 0, a shutdown hook asks
 * to stop, batch mode has done one round of each, or a round fails. 0 when
 * the run went well, else 1. */
ZRV_EXPORT int DBDastrel(AgentParms* block);

/* ---- The message dump ---- */

/* The block of DBMsgDmp. Version 1 is current; another version is told
 * through the callback and the dump goes on. */
typedef struct MsgDumpParms {
    uint32_t version;
    ToolMessageCallback message_callback; /* every text of the dump and of the message link */
    const char* link_address;             /* the directory of the file link's messages */
} MsgDumpParms;

/* Writes every message waiting on the file link at the address, as text,
 * into "<n>.dmp" (n from 0) in the working directory; the messages stay on
 * the link. Always 0. */
ZRV_EXPORT int DBMsgDmp(const MsgDumpParms* block);

/* ---- Unload and extraction ---- */

/* UnloadParms.unload_type */
#define DB_UNLOAD_ALL 0
#define DB_UNLOAD_DATA_ONLY 1
#define DB_UNLOAD_NO_DATA 2
/* UnloadParms.options */
#define DB_UNLOAD_UNORDERED 0x01
#define DB_UNLOAD_NO_CONFIRM 0x02
#define DB_UNLOAD_SERVER_SIDE 0x04
#define DB_UNLOAD_EXTRACT 0x10
#define DB_UNLOAD_TABLES_INCLUDE 0x20
#define DB_UNLOAD_TABLES_EXCLUDE 0x40
#define DB_UNLOAD_RELOAD_OPTIONS_VALID 0x80 /* reload_options bits 0 and 2 count */
/* DBUnloadInfo.info_flags */
#define DB_UNLOAD_INFO_VALID 0x01
#define DB_UNLOAD_INFO_BLANK_PADDING 0x02
#define DB_UNLOAD_INFO_CASE_SENSITIVE 0x04
#define DB_UNLOAD_INFO_ENCRYPTED 0x08
#define DB_UNLOAD_INFO_CASE_SENSITIVE_PASSWORDS 0x10
/* UnloadParms.extract_options */
#define DB_EXTRACT_REMOTE_RESET 0x01
#define DB_EXTRACT_NO_FOREIGN_KEYS 0x02
#define DB_EXTRACT_NO_PROCEDURES 0x04
#define DB_EXTRACT_NO_TRIGGERS 0x08
#define DB_EXTRACT_NO_VIEWS 0x10
#define DB_EXTRACT_ISOLATION_GIVEN 0x20
#define DB_EXTRACT_KEEP_ARTICLE_CONDITIONS 0x40
#define DB_EXTRACT_ECHO_STATEMENTS 0x80
/* UnloadParms.reload_options */
#define DB_RELOAD_ESCAPE_GIVEN 0x01
#define DB_RELOAD_SERVER_SIDE 0x04
/* UnloadParms.replication_state */
#define DB_UNLOAD_KEEP_REPLICATION 0x01
#define DB_UNLOAD_NO_HOOK_PROCEDURES 0x02 /* versions 7010 and above */
/* UnloadParms.more_options (versions 8000 and above) */
#define DB_UNLOAD_SYNC_DEFINITIONS 0x01
#define DB_UNLOAD_NO_JAVA 0x02

/* Filled by the tool from the source database. */
typedef struct DBUnloadInfo {
    uint8_t info_flags;
    char collation[11];                /* NUL-terminated */
    uint16_t page_size;
} DBUnloadInfo;

typedef struct DBUnloadTableName {
    struct DBUnloadTableName* next;
    const char* name;
} DBUnloadTableName;

/* A field marked with a version is read from blocks of that version on (its
 * default below); a block needs to be only as long as its version's last
 * field: 10 and below end at escape_char, 11 to 6029 at stop_request, 6030
 * at replace_database, 6031 to 7019 at replication_state, 7020 to 7999 at
 * encryption_algorithm, 8000 to 9009 at more_options. */
typedef struct UnloadParms {
    uint16_t version;
    const char* connection_string;
    void* unused_1;
    const char* data_directory;        /* client side */
    const char* reload_file_name;
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    ToolMessageCallback status_callback;
    ToolMessageCallback confirm_callback;
    uint8_t unload_type;               /* DB_UNLOAD_ALL, _DATA_ONLY, _NO_DATA */
    uint8_t verbosity;                 /* 0 quiet, 1 per table, 2 also sections and queries */
    uint8_t options;                   /* DB_UNLOAD_... */
    DBUnloadInfo database_info;        /* written by the tool */
    const char* server_directory;      /* as the server sees it; see DBUnload */
    void* unused_2;
    const char* remote_user_name;      /* extraction for this remote user */
    void* unused_3[2];
    uint16_t isolation_level;          /* with DB_EXTRACT_ISOLATION_GIVEN */
    uint8_t extract_options;           /* DB_EXTRACT_... */
    DBUnloadTableName* table_list;     /* the tool may replace the list */
    uint8_t reload_options;            /* DB_RELOAD_... */
    char escape_char;
    const char* reload_connection_string; /* 11: rebuild into that database */
    const char* new_database_file;     /* 11: rebuild into a new file */
    uint8_t switch_owners;             /* 11: bit 0 */
    uint8_t stop_request;              /* 11: the caller sets 1 to stop the run */
    uint8_t replace_database;          /* 6030: bit 0, rebuild in place */
    void* unused_4;
    const char* sync_site_name;        /* 7000 */
    void* unused_5;
    uint8_t replication_state;         /* 6031: DB_UNLOAD_KEEP_REPLICATION (default), ... */
    const char* new_log_name;          /* 7020 */
    const char* encryption_key;        /* 7020 */
    const char* encryption_algorithm;  /* 7020 */
    uint8_t more_options;              /* 8000: DB_UNLOAD_SYNC_DEFINITIONS, _NO_JAVA */
    uint16_t engine_page_size;         /* 9010: for an engine the rebuild starts */
} UnloadParms;

/* Unloads a database into a reload script and data files, extracts a
 * remote user's or a site's share, or rebuilds it. TOOL_OK; TOOL_FAILED;
 * TOOL_FILE_ERROR for an unusable data directory; TOOL_OUT_OF_MEMORY;
 * TOOL_CANCELLED through stop_request; TOOL_CONTRADICTORY_OPTIONS when no
 * data directory is given for an unload that writes data. With
 * replace_database and no server_directory, the field holds the log's
 * directory during the run and is null again after it. */
ZRV_EXPORT int DBUnload(UnloadParms* block);

#ifdef __cplusplus
}
#endif

#endif

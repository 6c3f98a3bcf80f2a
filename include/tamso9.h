/* Public interface of the client library libtamso9: the SQL communication
 * area (SQLCA) that every embedded-SQL call reports into, starting and ending
 * the client on an SQLCA, connecting, switching and ending named
 * connections, transactions, pings, connection-string parameter records, the
 * SQL descriptor areas (SQLDAs) that carry host variables and the descriptors
 * built on them, prepared statements, and the memory calls for blocks that
 * cross the library boundary. A C header (C11 and C++); the library exports
 * exactly what it declares.
 *
 * Every call that takes an SQLCA reports its outcome there: `code` 0 for
 * success, negative for an error, positive for a warning, with the five
 * character SQLSTATE in `state`. Within one call the first error or warning
 * wins. An SQLCA must have been passed to db_init before any other call. */
#ifndef TAMSO9_H
#define TAMSO9_H

#include <stddef.h>
#include <stdint.h>
#include "zrv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The SQL communication area ------------------------------------------ */

#define SQLCA_ID "SQLCA  "        /* seven characters and a NUL fill `id` */
#define SQLCA_LENGTH 136
#define SQLCA_MESSAGE_PARMS_SIZE 70
#define SQLCA_STATE_SIZE 6

typedef struct SQLCA {
    char id[8];              /* SQLCA_ID */
    int32_t length;          /* SQLCA_LENGTH */
    int32_t code;            /* 0 success, < 0 error, > 0 warning */
    int16_t message_length;  /* bytes of message_parms in use */
    /* The last error's parameters, consecutive NUL-terminated strings; a
     * string cut at the end of the area has no NUL. */
    char message_parms[SQLCA_MESSAGE_PARMS_SIZE];
    char reserved1[8];
    /* [1] a running total of the rows requests reported; [2] and [3] the
     * current call's values (row counts, positions). */
    int32_t counters[6];
    char warnings[8];        /* blank when clear */
    char reserved2[2];
    char state[SQLCA_STATE_SIZE];  /* SQLSTATE, five characters and a NUL */
} SQLCA;

#ifdef __cplusplus
#define TAMSO9_ASSERT(cond, why) static_assert(cond, why)
#else
#define TAMSO9_ASSERT(cond, why) _Static_assert(cond, why)
#endif
TAMSO9_ASSERT(sizeof(SQLCA) == SQLCA_LENGTH, "the SQLCA is 136 bytes");
TAMSO9_ASSERT(offsetof(SQLCA, length) == 8, "length at 8");
TAMSO9_ASSERT(offsetof(SQLCA, code) == 12, "code at 12");
TAMSO9_ASSERT(offsetof(SQLCA, message_length) == 16, "message_length at 16");
TAMSO9_ASSERT(offsetof(SQLCA, message_parms) == 18, "message_parms at 18");
TAMSO9_ASSERT(offsetof(SQLCA, counters) == 96, "counters at 96");
TAMSO9_ASSERT(offsetof(SQLCA, warnings) == 120, "warnings at 120");
TAMSO9_ASSERT(offsetof(SQLCA, state) == 130, "state at 130");
#undef TAMSO9_ASSERT

/* One SQLCA of the library's, ready for db_init, and the conventional
 * current-SQLCA pointer (it points at `sqlca` at load; the library itself
 * never reads it). */
ZRV_EXPORT SQLCA sqlca;
ZRV_EXPORT SQLCA* sqlcaptr;

/* ---- Starting and ending the client on an SQLCA -------------------------- */

/* Registers the SQLCA (an SQLCA that already carries its id keeps its
 * counters and message parameters; any other is wiped first) and starts the
 * client with the first call of the process. 1; 0 for a null SQLCA or in a
 * forked child that inherited client state (-85 "08W12"). A client that
 * cannot be started still returns 1 and leaves -740 "WW024". */
ZRV_EXPORT int db_init(SQLCA* ca);
/* Undoes one db_init: the last one on an SQLCA ends its connections, the
 * last one of the process ends the client. 1, or 0 when the SQLCA cannot be
 * entered (-739 "55W07" unknown, -298 "42W22" busy, -85 "08W12" forked). */
ZRV_EXPORT int db_fini(SQLCA* ca);
/* 1 while a call is running on the SQLCA, else 0. Takes no lock and never
 * writes the SQLCA. */
ZRV_EXPORT int db_is_working(SQLCA* ca);
/* 1 for the interface versions 4 to 9 (the low 16 bits), else 0. */
ZRV_EXPORT int db_version_check(uint32_t version);

/* ---- Connection-string parameter records ---------------------------------- */

/* A connection string parsed into one value per keyword of the connection
 * table; values[count] is the parser's message buffer. Given back with
 * db_free_string_parms. */
typedef struct a_db_string_parms {
    uint16_t count;
    char** values;
    uint32_t flags;
} a_db_string_parms;

/* 1 when the string parses, else 0. The record is filled in both cases and
 * freed with db_free_string_parms. */
ZRV_EXPORT int db_parse_string_parms(const char* text, a_db_string_parms* parms);
/* 0 when the string parses, else the parse error's code. */
ZRV_EXPORT int db_parse_string_parms_ex(const char* text, a_db_string_parms* parms);
/* Wipes and frees the values; 1. */
ZRV_EXPORT int db_free_string_parms(a_db_string_parms* parms);

/* ---- Connecting and disconnecting ----------------------------------------- */

/* Connects with a connection string (ConnectionName names the connection; a
 * connection of that name is ended first) and makes it current. 1 when the
 * connection was made, else 0. A string that does not parse gives -95
 * "08W49" (-754 "08W54" for an unknown data source) with the parser's text
 * in message_parms. */
ZRV_EXPORT int db_string_connect(SQLCA* ca, const char* text);
/* The same from a parameter record (NULL, or one freed: an empty one). */
ZRV_EXPORT int db_string_parms_connect(SQLCA* ca, const a_db_string_parms* parms);
/* Connects from separate texts (each may be NULL), values quoted as the
 * connection-string parser reads them. */
ZRV_EXPORT void dbpp_connect_40(SQLCA* ca, const char* user, const char* password, const char* server,
                                const char* connection_name, const char* database_file);
/* Makes the named connection current (NULL: the unnamed one); -108 "08W02"
 * when there is none. */
ZRV_EXPORT void dbpp_setconnect(SQLCA* ca, const char* connection_name);
/* Ends the named connection, every connection for "all" (in any case), or
 * the current one for NULL. */
ZRV_EXPORT void dbpp_disconnect(SQLCA* ca, const char* connection_name);
/* Ends the connection the string's ConnectionName names (the current one
 * without it). 1 when the code is not negative afterwards; 0 also for a
 * string that does not parse, which leaves code 0. */
ZRV_EXPORT int db_string_disconnect(SQLCA* ca, const char* text);
ZRV_EXPORT int db_string_parms_disconnect(SQLCA* ca, const a_db_string_parms* parms);

/* ---- Transactions and pings on the current connection --------------------- */

/* Commit modes. */
#define DB_COMMIT 0
#define DB_COMMIT_RELEASE 1  /* then end the current connection */
#define DB_COMMIT_2 2

/* Without a current connection these give -101 "08003". */
ZRV_EXPORT void dbpp_commit(SQLCA* ca, int mode);
/* A nonzero release ends the current connection after the rollback. */
ZRV_EXPORT void dbpp_rollback(SQLCA* ca, int release);
ZRV_EXPORT void db_ping_server(SQLCA* ca);
/* Finds the server of the string (with a nonzero flag word: connects to it)
 * and leaves again. 1 when that worked, else 0. */
ZRV_EXPORT int db_string_ping_server(SQLCA* ca, const char* text, int32_t flags);

/* ---- SQL descriptor areas ------------------------------------------------- */

/* An SQLDA is a 16-byte header followed by `capacity` variable records. Each
 * variable names a type code, a declared length, the caller's value buffer
 * and an indicator (negative: NULL; after a fetch a positive value is the
 * untruncated length). The records hold pointers, so they take their
 * natural size; `length` is SQLDA_HEADER_SIZE + sizeof(sqlda_var) times
 * `capacity`. */
#define SQLDA_ID "SQLDA  "        /* seven characters and a NUL fill `id` */
#define SQLDA_HEADER_SIZE 16
#define SQLDA_NAME_SIZE 30
#define SQLDA_MAX_VARIABLES 32767

/* Type codes, in bits 1 to 9 of `type`; bit 0 marks a nullable variable and
 * the other bits are the caller's. A decimal's `length` holds the precision
 * in its low byte and the scale in its high byte. */
#define SQLDA_TYPE_MASK 0x3FE
#define SQLDA_NULLABLE 0x001
#define SQLDA_DATE 384              /* date as NUL-terminated text */
#define SQLDA_TIME 388              /* time as NUL-terminated text */
#define SQLDA_TIMESTAMP_STRUCT 390  /* 16-byte date and time record */
#define SQLDA_TIMESTAMP 392         /* timestamp as NUL-terminated text */
#define SQLDA_VARTEXT 448           /* sqlda_varying: 16-bit length, bytes */
#define SQLDA_FIXTEXT 452           /* fixed length, blank padded */
#define SQLDA_LONGVARTEXT 456       /* sqlda_long */
#define SQLDA_TEXT 460              /* NUL-terminated text */
#define SQLDA_DOUBLE 480
#define SQLDA_FLOAT 482
#define SQLDA_DECIMAL 484           /* packed decimal */
#define SQLDA_INT 496
#define SQLDA_SMALLINT 500
#define SQLDA_VARBINARY 524         /* sqlda_varying */
#define SQLDA_LONGVARBINARY 528     /* sqlda_long */
#define SQLDA_VARIABLE_REF 600      /* the NUL-terminated name of a connection variable */
#define SQLDA_TINYINT 604
#define SQLDA_BIGINT 608
#define SQLDA_UINT 612
#define SQLDA_USMALLINT 616
#define SQLDA_UBIGINT 620
#define SQLDA_BIT 624

typedef struct sqlda_var {
    int16_t type;
    int16_t length;
    void* data;
    int16_t* indicator;   /* NULL: none */
    int16_t name_length;  /* bytes of `name` with its NUL; 0: no name */
    char name[SQLDA_NAME_SIZE];
} sqlda_var;

typedef struct SQLDA {
    char id[8];        /* SQLDA_ID */
    int32_t length;    /* bytes of the header and the records */
    int16_t capacity;  /* variable records */
    int16_t count;     /* variables in use */
    sqlda_var var[1];  /* `capacity` records */
} SQLDA;

/* A descriptor is an SQLDA with an indicator for each variable, used field
 * by field through the descriptor calls. */
typedef SQLDA sql_descriptor;

/* The value buffer of a 448 or 524 variable: its `length` counts the whole
 * buffer, the length word included. */
typedef struct sqlda_varying {
    uint16_t length;
    char bytes[1];
} sqlda_varying;

/* The value buffer of a 456 or 528 variable. */
typedef struct sqlda_long {
    int32_t buffer_size;         /* bytes `bytes` holds */
    int32_t stored_length;       /* bytes of the value in `bytes` */
    int32_t untruncated_length;  /* bytes of the whole value */
    char bytes[1];
} sqlda_long;

#ifdef __cplusplus
#define TAMSO9_ASSERT(cond, why) static_assert(cond, why)
#else
#define TAMSO9_ASSERT(cond, why) _Static_assert(cond, why)
#endif
TAMSO9_ASSERT(offsetof(SQLDA, var) == SQLDA_HEADER_SIZE, "the records follow the 16-byte header");
#ifdef __i386__
TAMSO9_ASSERT(sizeof(sqlda_var) == 44, "a variable record is 44 bytes");
#endif
TAMSO9_ASSERT(offsetof(sqlda_long, bytes) == 12, "a long value's bytes follow its three words");
#undef TAMSO9_ASSERT

/* Allocates an SQLDA of `count` variables (at most SQLDA_MAX_VARIABLES),
 * `count` 0 and every variable zero but for its own indicator, 0. NULL when
 * the count is too large or memory is short. Given back with free_sqlda. */
ZRV_EXPORT SQLDA* alloc_sqlda(unsigned count);
/* The same without indicators. */
ZRV_EXPORT SQLDA* alloc_sqlda_noind(unsigned count);
/* Frees an SQLDA of the library's with its own indicators; data buffers and
 * indicators of the caller's stay the caller's. NULL is ignored. */
ZRV_EXPORT void free_sqlda(SQLDA* sqlda);
ZRV_EXPORT void free_sqlda_noind(SQLDA* sqlda);
/* Frees every data buffer of the SQLDA (as fill_sqlda gives them), then the
 * SQLDA. */
ZRV_EXPORT void free_filled_sqlda(SQLDA* sqlda);
/* Gives each variable in use a buffer of its storage size (sqlda_storage):
 * 456 becomes 448 and 528 becomes 524 over the long layout's buffer, texts
 * take the buffer's size as their length (at most 32767), 448 and 524 find
 * their declared length in the buffer's length word. The SQLDA; NULL after a
 * failure, which leaves no buffer behind and every data pointer NULL. */
ZRV_EXPORT SQLDA* fill_sqlda(SQLDA* sqlda);
/* Turns each variable in use into a nullable-as-before 460 text variable of
 * its display length (sqlda_string_length), or of `maximum` when that is
 * smaller, with a buffer of that size. As fill_sqlda otherwise. */
ZRV_EXPORT SQLDA* fill_s_sqlda(SQLDA* sqlda, unsigned maximum);
/* The buffer size variable `index` (from 0) needs for its type and length,
 * and the bytes its value takes as NUL-terminated text (at most 32767); 0
 * for no such variable. */
ZRV_EXPORT uint32_t sqlda_storage(const SQLDA* sqlda, int index);
ZRV_EXPORT uint32_t sqlda_string_length(const SQLDA* sqlda, int index);

/* ---- Descriptors ------------------------------------------------------------- */

/* Descriptor variables are numbered from 1 up to the smaller of `capacity`
 * and `count`; another number gives -640 "07009", a NULL descriptor -642
 * "33000", an area that is no SQLDA -155 "42W07". */

/* A descriptor of `count` variables: -640 for 0 (or more than
 * SQLDA_MAX_VARIABLES), -876 "08W65" when memory is short. */
ZRV_EXPORT sql_descriptor* alloc_descriptor(SQLCA* ca, unsigned count);
/* Frees the descriptor with every data buffer of its variables. 0. */
ZRV_EXPORT int dealloc_descriptor(SQLCA* ca, sql_descriptor* descriptor);
ZRV_EXPORT int get_descriptor_count(SQLCA* ca, sql_descriptor* descriptor);
/* -640 for a count above the capacity. */
ZRV_EXPORT void set_descriptor_count(SQLCA* ca, sql_descriptor* descriptor, int count);

/* What the field and data calls do when the SQLCA already holds a warning
 * (the warning action) or an error (the error action). Any other value: go
 * on and leave the SQLCA as it is. */
#define DESCRIPTOR_ACTION_CLEAR 0   /* clear the SQLCA and go on */
#define DESCRIPTOR_ACTION_RETURN 2  /* do nothing */

/* Fields of the field calls. */
#define DESCRIPTOR_TYPE 0        /* the type code (set keeps the caller's high bits) */
#define DESCRIPTOR_LENGTH 1
#define DESCRIPTOR_RETURNED 2    /* get only: a text's length with its NUL, a varying value's length */
#define DESCRIPTOR_PRECISION 3
#define DESCRIPTOR_SCALE 4
#define DESCRIPTOR_NULLABLE 5    /* get only */
#define DESCRIPTOR_INDICATOR 6

ZRV_EXPORT int get_descriptor_field(SQLCA* ca, sql_descriptor* descriptor, int index, int field,
                                    int warning_action, int error_action);
/* 0. */
ZRV_EXPORT int set_descriptor_field(SQLCA* ca, sql_descriptor* descriptor, int index, int field, int value,
                                    int warning_action, int error_action);
/* Copies variable `index`'s value into the caller's buffer of `length`
 * bytes, or the caller's value of `length` bytes into the variable, by the
 * variable's type, which `type` must name (460 also reads 384, 388 and 392;
 * else -641 "22005"). Nothing is read or written outside either buffer; a
 * value that does not fit is cut with 101 "01004". A text value given with
 * a negative length is read up to its NUL. 1 when the call went through
 * (or returned at once by its action), 0 after an error. */
ZRV_EXPORT int get_descriptor_data(SQLCA* ca, sql_descriptor* descriptor, int index, int type, void* buffer,
                                   int length, int warning_action, int error_action);
ZRV_EXPORT int set_descriptor_data(SQLCA* ca, sql_descriptor* descriptor, int index, int type, const void* value,
                                   int length, int warning_action, int error_action);
/* -181 "22002" when variable `index` (1 to `capacity`) has a negative
 * indicator; nothing otherwise. */
ZRV_EXPORT void check_descriptor_null_value(SQLCA* ca, sql_descriptor* descriptor, int index);

/* ---- Prepared statements on the current connection ----------------------- */

/* A statement is known by the 16-bit number prepare writes to the caller's
 * `number`; the numbers run from 1 to 32767 and round again, past those in
 * use. The two words after the SQLCA of the statement calls are not used.
 * Without a current connection these give -101 "08003"; a NULL text or
 * number -760 "07W06"; a number the current connection has not prepared
 * -130 "07W02"; an SQLDA with fewer variables than the call needs -182
 * "07002". counters[2] gets a call's row count, or the position of a syntax
 * error; counters[1] adds the rows the server reports. */

/* Prepare kinds (the low byte of `kind`). */
#define DB_PREPARE_REUSE 1     /* take the number in *number over, dropping its statement */
#define DB_PREPARE_ONE_SHOT 2  /* gone after one execution */
/* Describe flags: the `flags` of the describe calls, and the byte above
 * the kind of the prepare calls (DB_PREPARE_KIND). */
#define DB_DESCRIBE_OUTPUT 0x01  /* the result columns */
#define DB_DESCRIBE_INPUT 0x02   /* the input parameters (after the columns) */
#define DB_DESCRIBE_MARK 0x08    /* counters[2] 1 when the server kept the description */
#define DB_PREPARE_KIND(kind, describe) ((kind) | ((describe) << 8))

/* What a describe leaves in a variable's indicator besides the server's
 * column flags. */
#define SQLDA_DESCRIBED_USER_TYPE 0x0100  /* the column has a user-type name */
#define SQLDA_DESCRIBED_PARAMETER 0x1000  /* an input parameter, not a result column */

ZRV_EXPORT void dbpp_prepare(SQLCA* ca, void* unused1, void* unused2, int16_t* number, const char* text,
                             void* unused3, int kind);
/* With an SQLDA: prepared and described into it as the describe flags of
 * `kind` say. */
ZRV_EXPORT void dbpp_prepare_into(SQLCA* ca, void* unused1, void* unused2, int16_t* number, const char* text,
                                  void* unused3, SQLDA* sqlda, int kind);
ZRV_EXPORT void dbpp_prepare_describe(SQLCA* ca, void* unused1, void* unused2, int16_t* number,
                                      const char* text, void* unused3, SQLDA* sqlda, int kind, int width);
/* Prepares, describes into `output` and executes with `input` in one
 * request; 111 "01W08" when the server prepared the statement but did not
 * execute it. */
ZRV_EXPORT void dbpp_prepare_describe_exec(SQLCA* ca, void* unused1, void* unused2, int16_t* number,
                                           const char* text, SQLDA* input, SQLDA* output, int kind, int width);
/* Describes the statement into the SQLDA (its `count` becomes the number of
 * columns described; the names are cut to 29 characters and a NUL); with
 * `usertypes`, each column's user-type name in place of its name. */
ZRV_EXPORT void dbpp_describe(SQLCA* ca, void* unused1, void* unused2, int16_t* number, SQLDA* sqlda, int flags);
ZRV_EXPORT void dbpp_describe_usertypes(SQLCA* ca, void* unused1, void* unused2, int16_t* number, SQLDA* sqlda,
                                        int flags, int usertypes);
/* Executes with the values of `input` (NULL: none) and receives the first
 * row into `output` (NULL: none). */
ZRV_EXPORT void dbpp_execute_into(SQLCA* ca, void* unused1, void* unused2, int16_t* number, SQLDA* input,
                                  SQLDA* output);
ZRV_EXPORT void dbpp_select(SQLCA* ca, void* unused1, void* unused2, int16_t* number, SQLDA* input,
                            SQLDA* output);
/* Executes once per row: `input` holds `rows` times the statement's
 * parameters, row after row; `output` `rows` times its described columns.
 * 0 rows (or more than 65535) gives -300 "40000". */
ZRV_EXPORT void dbpp_execute_array(SQLCA* ca, void* unused1, void* unused2, int16_t* number, SQLDA* input,
                                   SQLDA* output, unsigned rows);
ZRV_EXPORT void dbpp_execute_imm(SQLCA* ca, const char* text);
/* Drops the statement, and a closed cursor over it. */
ZRV_EXPORT void dbpp_dropstmt(SQLCA* ca, void* unused1, void* unused2, int16_t* number);

/* What db_connection_info asks the server. */
#define DB_INFO_VERSION 1
#define DB_INFO_SERVER_NAME 2
#define DB_INFO_DATABASE_NAME 3
/* Runs the question's fixed query into the SQLDA (kinds 4 and 5 ask as 2
 * and 1 do). 1 when it worked; 0 (with the SQLCA untouched) for a kind
 * outside 1 to 5. */
ZRV_EXPORT int db_connection_info(SQLCA* ca, int kind, SQLDA* sqlda);

/* ---- Memory that crosses the library boundary ----------------------------- */

/* NULL for size 0 or when memory stays exhausted. */
ZRV_EXPORT void* DBAlloc(size_t size);
/* A NULL block allocates; size 0 frees the block and gives NULL. */
ZRV_EXPORT void* DBRealloc(void* block, size_t size);
ZRV_EXPORT void DBFree(void* block);

/* ---- Backup and server files on the current connection ------------------ */

/* One step of a client-side backup by its code (1 to 114; other codes, and
 * codes of that range the server gives no step, do nothing). `file` is a
 * file number (0 the first database file, -2 the transaction log) and
 * `block` a block number. Begin (1, or 51 for one image) puts the block size
 * in counters[2]; a file's name (2) goes as text into message_parms with its
 * page count in counters[2] and modification time in counters[3]; a block
 * read (3, 6 for the log, 52, 53, 101, 104, 105) fills variable 0 of the
 * SQLDA (-188 "07001" without one) and sets its indicator to 1 when the
 * server sent the file's name or the end of the file; file information (100)
 * needs five 524 variables of at least 10 bytes (-182 "07002" for fewer;
 * -624 "WW009" for a variable of another type, which is left alone), each
 * of which receives a 64-bit value after its length word and `length` 8;
 * 4 ends a file, 5 the backup; 102 and 112 to 114 send `block` and `file`
 * as the first and second arguments of a control step. */
ZRV_EXPORT void db_backup(SQLCA* ca, int op, int32_t file, uint32_t block, SQLDA* sqlda);
/* Asks the server to delete the file; -83 "08W10" for a NULL name. */
ZRV_EXPORT void db_delete_file(SQLCA* ca, const char* file_name);

/* ---- Engines, databases and servers -------------------------------------- */

/* Starts an engine as the connection string says (ForceStart=YES starts one
 * even when a server of that name runs). 1 when the engine runs afterwards;
 * counters[1] is the process id of the engine started (negative when it
 * reported a failed start; 0 when none was started, a running one found). */
ZRV_EXPORT int db_start_engine(SQLCA* ca, const char* text);
/* Starts the database the string names on its server. 1 on success, a
 * database that runs already included. */
ZRV_EXPORT int db_start_database(SQLCA* ca, const char* text);
/* Stops the server the string names (a server that does not run counts as
 * stopped). Stopping the current connection's server ends that connection:
 * no connection is current afterwards. 1 when the code is not negative. */
ZRV_EXPORT int db_stop_engine(SQLCA* ca, const char* text);
/* Stops the database the string names; a database that took the current
 * connection with it leaves no connection current. As db_stop_engine. */
ZRV_EXPORT int db_stop_database(SQLCA* ca, const char* text);
/* The state value of the named server (NULL: the default local one) as it
 * answers; 0 when none answers (-100 "08W79"; -85 "08W12" without links). */
ZRV_EXPORT int db_find_engine(SQLCA* ca, const char* name);
/* 1 when a server of that name answers a stream-level connect (closed again
 * at once), else 0. */
ZRV_EXPORT int db_find_engine_nocall(SQLCA* ca, const char* name);

/* A server that answered a search. */
typedef struct a_db_server_entry {
    int32_t link;        /* 6 for TCP/IP */
    uint16_t port;
    char* name;
    char* address_text;  /* NULL when the server gave none */
    uint32_t address;    /* IPv4, network order */
} a_db_server_entry;
/* Called for each server found, in the order of their names; nonzero asks
 * for the next one, 0 ends the listing. The entry lives during the call. */
typedef int (*db_locate_callback)(SQLCA* ca, const a_db_server_entry* server, void* user);
/* Lists the servers that answer a TCP/IP broadcast through the callback.
 * 1 when the search worked, else 0; 0 at once for a NULL callback. */
ZRV_EXPORT int db_locate_servers(SQLCA* ca, db_locate_callback callback, void* user);
/* The same with search flags (bit 0: numeric host texts). */
ZRV_EXPORT int db_locate_servers_ex(SQLCA* ca, db_locate_callback callback, void* user, uint32_t flags);

/* ---- Cursors --------------------------------------------------------------
 * A cursor is a named handle, local to the current connection, on a
 * prepared statement's result; names match without regard to case. Calls
 * on a cursor give -760 "07W06" for a NULL name, -170 "24W01" when the
 * current connection has no cursor of that name, -180 "24501" when it is
 * not open. A cursor the server closes during a call is gone afterwards. */

/* Open options (the last argument of dbpp_open). */
#define DB_OPEN_CLOSED_WITH_TRANSACTION 0x0001  /* a commit or rollback closes it */
#define DB_OPEN_NO_PREFETCH 0x0004              /* every fetch asks the server */
#define DB_OPEN_BLOCK_ROWS 0x0020               /* fetches ask for `block_rows` rows ahead */
/* Fetch orientations and flags. */
#define DB_FETCH_RELATIVE 0
#define DB_FETCH_ABSOLUTE 1
#define DB_FETCH_NO_PREFETCH 0x0008
#define DB_FETCH_FOR_UPDATE 0x0010    /* the rows come from the server */
#define DB_FETCH_BLOCK_ROWS 0x0020    /* this fetch's `block_rows` are sent */
/* dbpp_get_data flags: bit 0 reads a second variable first. */
#define DB_GET_DATA_SECOND 0x0001

/* Declares a cursor over prepared statement *number (a one-shot statement
 * then belongs to the cursor); -172 "24502" when one of that name is open.
 * A closed one of that name is replaced. */
ZRV_EXPORT void dbpp_declare(SQLCA* ca, const char* name, void* unused1, void* unused2, int16_t* number,
                             int options);
/* Opens the cursor, declaring it first when `number` is given; the input
 * SQLDA gives the statement's input values. counters[2] and [3] get the
 * server's results. An open that fails on a one-shot statement drops it. */
ZRV_EXPORT void dbpp_open(SQLCA* ca, const char* name, void* unused1, void* unused2, int16_t* number, SQLDA* input,
                          int block_rows, int parameter, int options);
/* Moves by `offset` rows (from the end when absolute and negative) and
 * fetches one row into the SQLDA (none: only moves). Code 100 past the
 * end; counters[2] the rows fetched. */
ZRV_EXPORT void dbpp_fetch(SQLCA* ca, const char* name, int orientation, int32_t offset, SQLDA* output,
                           int block_rows, int flags);
/* The same for `rows` rows, variable after variable and row after row in
 * the SQLDA. Rows that ran out after some were fetched still give code 0;
 * counters[2] the rows fetched. */
ZRV_EXPORT void dbpp_fetch_array(SQLCA* ca, const char* name, int orientation, int32_t offset, SQLDA* output,
                                 int block_rows, int flags, int rows);
/* Inserts one row (or `rows`) through the cursor; the output SQLDA, when
 * given, receives the row as inserted. */
ZRV_EXPORT void dbpp_put_into(SQLCA* ca, const char* name, SQLDA* input, SQLDA* output);
ZRV_EXPORT void dbpp_put_array(SQLCA* ca, const char* name, SQLDA* input, SQLDA* output, unsigned rows);
/* Changes or deletes the cursor's current row. */
ZRV_EXPORT void dbpp_update(SQLCA* ca, const char* name, SQLDA* values);
ZRV_EXPORT void dbpp_delete(SQLCA* ca, const char* name, const char* table, const char* table2);
/* Moves to the next result set of a procedure; 105 after the last. */
ZRV_EXPORT void dbpp_resume(SQLCA* ca, const char* name);
/* Describes the cursor's current result into the SQLDA (flags as for
 * dbpp_describe). */
ZRV_EXPORT void dbpp_describe_cursor(SQLCA* ca, const char* name, SQLDA* sqlda, int flags);
ZRV_EXPORT void dbpp_describe_usertypes_cursor(SQLCA* ca, const char* name, SQLDA* sqlda, int flags, int usertypes);
/* Writes the described column names (user-type names with `usertypes`)
 * into the SQLDA's variables: 452 blank padded, 460 with a NUL, 448 and 524
 * after their length word; the indicator gets the name's full length when
 * it was cut. Another variable type gives -157 "53018". The cursor's result
 * when `name` is given, else statement *number's. */
ZRV_EXPORT void dbpp_describe_names(SQLCA* ca, void* unused1, void* unused2, int16_t* number, const char* name,
                                    SQLDA* sqlda, int flags, int selector);
ZRV_EXPORT void dbpp_describe_usertypes_names(SQLCA* ca, void* unused1, void* unused2, int16_t* number,
                                              const char* name, SQLDA* sqlda, int flags, int selector,
                                              int usertypes);
/* The query plan of the cursor into variable 0 of the SQLDA. */
ZRV_EXPORT void dbpp_explain(SQLCA* ca, const char* name, void* unused, SQLDA* sqlda);
/* A piece of column `column` (from 1) of the current row from byte `offset`
 * into variable 0; with DB_GET_DATA_SECOND variable 1 also receives the
 * column whole in its own form. counters[2] the piece's bytes; -188 "07001"
 * for an SQLDA without the variables. */
ZRV_EXPORT void dbpp_get_data(SQLCA* ca, const char* name, int column, int32_t offset, SQLDA* sqlda, int flags);
/* Closes the cursor; it stays declared and can be opened again. */
ZRV_EXPORT void dbpp_close(SQLCA* ca, const char* name);

/* ---- Callbacks, options, messages and properties ------------------------ */

/* Callback slots of db_register_a_callback; the others are kept, not called. */
#define DB_CALLBACK_WAIT 1        /* void f(SQLCA*): while a request waits */
#define DB_CALLBACK_MESSAGE 7     /* void f(SQLCA*, unsigned char kind, int32_t value, uint16_t length,
                                     const char* text): a server message */
#define DB_CALLBACK_CONN_EVENT 8  /* void f(SQLCA*, const char* session): a connection came or went */
#define DB_CALLBACK_DEBUG 9       /* void f(SQLCA*, const char* line): a line of the debug log */
typedef void (*db_callback_function)(void);
typedef void (*db_wait_callback)(SQLCA* ca);
typedef void (*db_message_callback)(SQLCA* ca, unsigned char kind, int32_t value, uint16_t length,
                                    const char* text);
typedef void (*db_event_callback)(SQLCA* ca, const char* session);
typedef void (*db_debug_callback)(SQLCA* ca, const char* line);
/* Slots 0 to 9; another index changes nothing. A NULL function empties the
 * slot. */
ZRV_EXPORT void db_register_a_callback(SQLCA* ca, int index, db_callback_function function);
/* Option 1: a cut text's indicator leaves out the NUL; option 2: kept;
 * option 3: the prefetch budget that this SQLCA's connections set
 * (PrefetchBuffer) is the client's only while the SQLCA lasts: when the
 * last such SQLCA ends, the budget goes back to the one before, unless
 * another connection has set one since (that one stays). A library that
 * connects on behalf of its caller sets it, so the caller's own cursors
 * keep theirs. Another option gives -735 "08W24". */
#define DB_OPTION_TRUNCATED_LENGTH 1
#define DB_OPTION_KEPT 2
#define DB_OPTION_KEEP_PREFETCH_BUFFER 3
ZRV_EXPORT void db_interface_option(SQLCA* ca, int option, int value);
/* The text of the SQLCA's code: the server's own while it is the last
 * outcome, else the client's message with the SQLCA's parameters; cut to
 * `size` bytes with a NUL (nothing written for size 0). Returns buffer. */
ZRV_EXPORT char* sqlerror_message(SQLCA* ca, char* buffer, int size);
/* Writes sqlerror_message and a newline to standard error and exits with
 * status -1. */
ZRV_EXPORT void sqlstop(SQLCA* ca);
/* Sets or reads a database option; the value is the text of variable 0.
 * `temporary` 1: for this connection only. */
ZRV_EXPORT void dbpp_setoption(SQLCA* ca, int temporary, const char* user, const char* option, SQLDA* value);
ZRV_EXPORT void dbpp_getoption(SQLCA* ca, void* unused, const char* user, const char* option, SQLDA* value);
/* Cancels the request running on the SQLCA (from one of its callbacks): the
 * request ends with -299 "57014". 0 when nothing was running. */
ZRV_EXPORT int db_cancel_request(SQLCA* ca);
/* 1 when the identifier needs quotes (code 200), else 0. */
ZRV_EXPORT int sql_needs_quotes(SQLCA* ca, const char* identifier);
/* Tells the server the client's clock changed; 1 on success. */
ZRV_EXPORT int db_time_change(SQLCA* ca);
/* Asks the server to use another character set; 1 on success. */
ZRV_EXPORT int db_change_charset(SQLCA* ca, const char* charset);
/* Property 1: the client library's version; 0: the server's address on the
 * current connection. Cut to `size` with a NUL; 1 on success. */
#define DB_PROPERTY_STREAM 0
#define DB_PROPERTY_VERSION 1
ZRV_EXPORT int db_get_property(SQLCA* ca, int property, char* buffer, int size);

#ifdef __cplusplus
}
#endif

#endif

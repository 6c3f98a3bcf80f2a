/* Public interface of the client library libtamso9: the SQL communication
 * area (SQLCA) that every embedded-SQL call reports into, starting and ending
 * the client on an SQLCA, connecting, switching and ending named
 * connections, transactions, pings, connection-string parameter records, and
 * the memory calls for blocks that cross the library boundary. A C header
 * (C11 and C++); the library exports exactly what it declares.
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

/* ---- Memory that crosses the library boundary ----------------------------- */

/* NULL for size 0 or when memory stays exhausted. */
ZRV_EXPORT void* DBAlloc(size_t size);
/* A NULL block allocates; size 0 frees the block and gives NULL. */
ZRV_EXPORT void* DBRealloc(void* block, size_t size);
ZRV_EXPORT void DBFree(void* block);

#ifdef __cplusplus
}
#endif

#endif

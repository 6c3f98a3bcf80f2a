// Error and warning codes by name: every code of the client error table
// (cs_error_table.h) that the client writes into a status block or acts on
// when a server answers with it, each named once after what its row's text
// says. The embedded-SQL interface and the ODBC driver map these names; the
// list is one macro so that a test can walk it and find each name's row.
#pragma once
#include <cstdint>

// X(name, code) for every named code: errors (negative), then warnings.
#define CS_ERROR_CODES(X)                                                                   \
    X(CS_ERR_NOTHING_TO_START, -72)          /* no database file or server name */          \
    X(CS_ERR_DATABASE_NOT_RUNNING, -76)      /* only servers send it */                     \
    X(CS_ERR_DATABASE_ALREADY_RUNNING, -77)                                                 \
    X(CS_ERR_ENGINE_START_78, -78)           /* an engine start failed */                   \
    X(CS_ERR_SERVER_START_FAILED, -80)                                                      \
    X(CS_ERR_BAD_SERVER_COMMAND_LINE, -81)                                                  \
    X(CS_ERR_DATABASE_START_FAILED, -82)                                                    \
    X(CS_ERR_DATABASE_NOT_FOUND, -83)                                                       \
    X(CS_ERR_BAD_DATABASE_FILE, -84)         /* missing or invalid */                       \
    X(CS_ERR_COMMUNICATION_ERROR, -85)                                                      \
    X(CS_ERR_ENGINE_START_86, -86)           /* an engine start failed */                   \
    X(CS_ERR_DATABASE_NAME_REQUIRED, -87)                                                   \
    X(CS_ERR_PROTOCOL_MISMATCH, -88)                                                        \
    X(CS_ERR_PARSE_ERROR, -95)               /* of a connection string */                   \
    X(CS_ERR_SERVER_ALREADY_RUNNING, -96)                                                   \
    X(CS_ERR_SERVER_NOT_FOUND, -100)                                                        \
    X(CS_ERR_NOT_CONNECTED, -101)                                                           \
    X(CS_ERR_INVALID_LOGIN, -103)            /* user id or password */                      \
    X(CS_ERR_CONNECTION_NOT_FOUND, -108)                                                    \
    X(CS_ERR_UNABLE_TO_CONNECT, -105)                                                       \
    X(CS_ERR_INVALID_STATEMENT, -130)        /* not prepared on the connection */           \
    X(CS_ERR_SYNTAX, -131)                                                                  \
    X(CS_ERR_BAD_STATEMENT, -132)                                                           \
    X(CS_ERR_BAD_SQLDA, -155)                /* or host variable */                         \
    X(CS_ERR_CONVERSION, -157)               /* a value of a form not taken */              \
    X(CS_ERR_BAD_COLUMN_NUMBER, -159)                                                       \
    X(CS_ERR_CURSOR_NOT_OPEN, -180)                                                         \
    X(CS_ERR_NO_INDICATOR, -181)             /* for a NULL result */                        \
    X(CS_ERR_SQLDA_TOO_SMALL, -182)                                                         \
    X(CS_ERR_ROW_ERROR, -197)                /* a row failed; the rows after it come */     \
    X(CS_ERR_NO_USER_OR_PASSWORD, -205)                                                     \
    X(CS_ERR_REQUEST_ACTIVE, -298)           /* on the same communication area */          \
    X(CS_ERR_INTERRUPTED, -299)                                                             \
    X(CS_ERR_REQUEST_INCOMPLETE, -300)                                                      \
    X(CS_ERR_CONNECTION_TERMINATED, -308)                                                   \
    X(CS_ERR_UNSUPPORTED_HOST_TYPE, -624)                                                   \
    X(CS_ERR_UNTERMINATED_STRING, -634)      /* longer than declared */                     \
    X(CS_ERR_BAD_DESCRIPTOR_INDEX, -640)                                                    \
    X(CS_ERR_DESCRIPTOR_TYPE_MISMATCH, -641)                                                \
    X(CS_ERR_BAD_DESCRIPTOR, -642)                                                          \
    X(CS_ERR_CURSOR_FORWARD_ONLY, -668)                                                     \
    X(CS_ERR_DATABASE_684, -684)             /* after a resume no cursor stays open */      \
    X(CS_ERR_SQLDA_INCONSISTENT, -700)       /* rows of an array differ */                  \
    X(CS_ERR_SQLCA_NOT_INITIALIZED, -739)                                                   \
    X(CS_ERR_CLIENT_START_FAILED, -740)                                                     \
    X(CS_ERR_DATA_SOURCE, -754)                                                             \
    X(CS_ERR_BAD_DATA_TYPE, -759)            /* in an SQLDA */                              \
    X(CS_ERR_BAD_IDENTIFIER, -760)           /* a NULL text or number */                    \
    X(CS_ERR_SERVER_NOT_FOUND_NOTHING_TO_START, -764)                                       \
    X(CS_ERR_START_STATUS_16, -816)                                                         \
    X(CS_ERR_ENCRYPTION_FAILED, -829)                                                       \
    X(CS_ERR_CONNECTION_ERROR, -832)                                                        \
    X(CS_ERR_CONNECTION_REFUSED, -838)                                                      \
    X(CS_ERR_START_STATUS_12, -840)                                                         \
    X(CS_ERR_BAD_HOST_LENGTH, -856)                                                         \
    X(CS_ERR_CHARSET_NOT_SUPPORTED, -869)                                                   \
    X(CS_ERR_OUT_OF_MEMORY, -876)                                                           \
    X(CS_ERR_START_STATUS_13, -934)                                                         \
    X(CS_ERR_START_STATUS_15, -935)                                                         \
    X(CS_ERR_ENCRYPTION_NOT_AVAILABLE, -941) /* for a connect made here */                  \
    X(CS_ERR_START_STATUS_17, -1033)                                                        \
    X(CS_ERR_START_STATUS_18, -1179)                                                        \
    X(CS_ERR_NOT_ENOUGH_VALUES, -188)        /* for host variables */                       \
    X(CS_ERR_MEMORY, -309)                                                                  \
    X(CS_ERR_DEFERRED_ERROR, -853)           /* a prefetch's held error shows */            \
    X(CS_WARN_ROW_NOT_FOUND, 100)                                                           \
    X(CS_WARN_TRUNCATED, 101)                                                               \
    X(CS_WARN_NO_VALUE, 103)                                                                \
    X(CS_WARN_NO_RESULT_SET, 105)            /* the procedure ended without one */          \
    X(CS_WARN_PREPARED_NOT_EXECUTED, 111)                                                   \
    X(CS_WARN_CHARSET_UNAVAILABLE, 114)      /* the database's charset is used */           \
    X(CS_WARN_CHARSET_SUBSTITUTED, 115)      /* the server's charset is used */             \
    X(CS_WARN_LANGUAGE_SUBSTITUTED, 116)                                                    \
    X(CS_WARN_LANGUAGE_UNAVAILABLE_FOR_CHARSET, 117)                                        \
    X(CS_WARN_CURSOR_OPTIONS_CHANGED, 121)   /* the server changed the cursor's options */  \
    X(CS_ERR_CURSOR_NOT_FOUND, -170)                                                        \
    X(CS_ERR_CURSOR_ALREADY_OPEN, -172)                                                     \
    X(CS_ERR_BAD_PARAMETER, -735)            /* an option or property number */             \
    X(CS_ERR_OPTION_NAME_MISSING, -200)                                                     \
    X(CS_ERR_INVALID_PARAMETER, -90)         /* a NULL argument */                          \
    /* New entries go above this line, each ending in a backslash. */

enum cs_error_code : int32_t {
#define CS_ERROR_CODE_ENUM(name, code) name = code,
    CS_ERROR_CODES(CS_ERROR_CODE_ENUM)
#undef CS_ERROR_CODE_ENUM
};

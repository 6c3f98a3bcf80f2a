// Connection parameters: the one parsed set (a_cs_parms over the 37 rows of
// the connection keyword table, ut_keywords.h) that every operation reaching
// a server starts from. A connection string is completed from the
// SQLCONNECT environment variable and then from the ODBC data source that
// either names (ut_conn_merge.h, in the utilities so the tools read a string
// as the client does); the set then yields the session settings of the
// stream layer and the connection text sent to the server. Texts that
// hold passwords are masked before they reach a debug log or a packet dump.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_conn_merge.h"
#include "utils/ut_keywords.h"

struct a_cmdseq_env;

// Rows of the connection table used here beyond those ut_keywords.h names.
enum : uint16_t {
    CS_CONN_COMM_BUFFER_SIZE = 14,
    CS_CONN_LIVENESS_TIMEOUT = 17,
    CS_CONN_PKT_DUMP = 24,
    CS_CONN_APP_INFO = 25,
    CS_CONN_IDLE_TIMEOUT = 31,
};

// The connection table followed by the data-source table, as one table.
constexpr uint16_t CS_CONN_DSN_ROWS = CS_CONN_ROWS + CS_DSN_ROWS;

// A number parameter: decimal after any leading blanks (a quoted value keeps
// them); 0 when it does not start with a digit, UINT32_MAX when larger.
uint32_t cs_parm_decimal(const char* value);
// Its low 16 bits, or `absent` when the value is NULL.
inline uint16_t cs_parm_decimal16(const char* value, uint16_t absent) {
    return value == nullptr ? absent : static_cast<uint16_t>(cs_parm_decimal(value));
}

// The text parsed against the connection and data-source tables together
// (CS_CONN_DSN_ROWS slots), START= items first.
[[nodiscard]] int i_cs_ParseConnOrDsnParms(const char* text, a_cs_parms* parms);
// The ODBC data source `name` parsed into the set (37 slots are allocated
// when it has none); failures leave the set as it was.
void i_cs_ReadDataSourceParms(const char* name, a_cs_parms* parms);

// What the stream layer takes of a parameter set for its sessions.
struct a_cmdseq_session_settings {
    uint32_t comm_buffer_size = 0;   // CommBufferSize; 0 for the default
    int16_t liveness_timeout = -1;   // seconds; -1 for the default
    int16_t idle_timeout = 0;        // seconds
    int32_t tds_mode = 0;
    const char* pkt_dump = nullptr;  // the set's PktDump text, not a copy
};
constexpr uint32_t CS_PREFETCH_BUFFER_MIN_KB = 4;
constexpr uint32_t CS_PREFETCH_BUFFER_MAX_KB = 8192;

// Sets the environment's prefetch budget from PrefetchBuffer and fills the
// session settings for the stream environment (which the caller hands on).
void i_cs_ApplyStreamParms(a_cmdseq_env* env, const a_cs_parms* parms, a_cmdseq_session_settings* settings);
// The same, with the session settings handed on to the environment's
// streams (started already; nothing is handed on without them).
void i_cs_ApplySessionParms(a_cmdseq_env* env, const a_cs_parms* parms);

// The connection text of the connect request. `app_info` is the
// application-information text as its builder made it (already enclosed in
// quotes); it is written as it is. Every other value is written by the
// keyword parser's quoting rule, and the database switches and key always
// between double quotes, so each value reaches the server whole. A heap text
// (it holds the password: wipe it before ut_free), or NULL when memory is
// short.
[[nodiscard]] char* i_cs_BuildServerConnString(a_cmdseq_env* env, const a_cs_parms* parms, int verify_server_name,
                                               const char* app_info);

// A heap copy of a connection text with the value of every password item
// (Password, EncryptedPassword, DatabaseKey by any of their names and in any
// case, and certificate_password inside option blocks), and the password of
// the positional form, replaced by eight asterisks. NULL for NULL; exhausted
// memory ends the process.
[[nodiscard]] char* i_cs_MaskPasswords(const char* text);
constexpr char CS_MASKED_VALUE[] = "********";

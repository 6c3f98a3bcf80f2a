// The client environment: one record per copy of the client code (the client
// library's and the ODBC driver's). It holds the stream environment and its
// notifier (cs_notifier.h), the message resources and character-set objects,
// the application's four callback hooks, the prefetch budget, the open debug
// logs (cs_debug_log.h) and the out-of-memory flag. Building and tearing it
// down, the stream start on demand, the stream callbacks, the in-band server
// messages and the out-of-memory handler live in cs_env.cpp; the connection
// object that belongs to it is cs_conn.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_locale_defaults.h"

class c_strm_env;
class c_cmdseq_env_notifier;
class CharsetContext;
class CollationTable;
class UTDateNames;
class UTMsgResources;
class c_utils_refobj;
struct a_cmdseq_log_list;
struct a_cs_parms;

constexpr uint32_t CS_PREFETCH_BUDGET_DEFAULT = 65536;

// Which interface owns the environment; the owner stores it after the build.
enum : int32_t {
    CS_API_NONE = 0,
    CS_API_ESQL = 1,
    CS_API_ODBC = 2,
    CS_API_OLEDB = 3,
    CS_API_ADONET = 4,
};

// Bits of a_cmdseq_env::flags.
constexpr uint8_t CS_ENV_OUT_OF_MEMORY = 0x01;

// The application's hooks; the cookie is the one the owner gave the session
// or the status block (the embedded-SQL interface gives its SQLCA).
using cs_wait_hook = void (*)(void* cookie);
using cs_message_hook = void (*)(void* cookie, uint8_t type, int32_t code, uint16_t length, const char* text);
using cs_debug_message_hook = void (*)(void* cookie, const char* text);
using cs_conn_event_hook = void (*)(void* cookie, const char* session_name);

struct a_cmdseq_env {
    c_strm_env* streams = nullptr;  // NULL until the streams start on demand
    c_cmdseq_env_notifier* notifier = nullptr;
    // Bytes that the row caches of all cursors may use together, and the
    // bytes charged to them now.
    uint32_t prefetch_budget = CS_PREFETCH_BUDGET_DEFAULT;
    uint32_t prefetch_in_use = 0;
    int32_t api_kind = CS_API_NONE;
    a_cmdseq_log_list* open_log_files = nullptr;
    cs_wait_hook wait_hook = nullptr;                    // callback index 1
    cs_message_hook message_hook = nullptr;              // callback index 7
    cs_debug_message_hook debug_message_hook = nullptr;  // callback index 9
    cs_conn_event_hook conn_event_hook = nullptr;        // callback index 8
    // Connection objects made in this environment (never counted down).
    size_t connections_made = 0;
    char client_language[UT_LABEL_SIZE] = {};
    char client_charset[UT_LABEL_SIZE] = {};
    int32_t* process_record = nullptr;  // the process id at build
    CharsetContext* charset_context = nullptr;
    // Open for the client language; formats every message of a status block
    // that has no connection catalogue of its own.
    UTMsgResources* messages = nullptr;
    CollationTable* collation = nullptr;
    UTDateNames* date_names = nullptr;
    uint8_t flags = 0;
};

// Results of the environment's builders.
enum : int {
    CS_ENV_OK = 0,
    CS_ENV_FAILED = 1,
    CS_ENV_NO_MEMORY = 6,
};

// Builds the environment in a fresh record: 0; 1 when a part cannot be made;
// 6 when the process record cannot be had. A failed build leaves what was
// made for i_cs_EnvFini.
[[nodiscard]] int i_cs_EnvInit(a_cmdseq_env* env);
// Starts the stream layer for the environment once (the parameters, when
// given, may set the comm buffer size): 0 started now or before, 1 failed.
[[nodiscard]] int i_cs_EnvStartStreams(a_cmdseq_env* env, const a_cs_parms* parms);
// Tears it down: 0; 1, with the stream environment and everything else left
// in place, when the stream layer refuses to go.
[[nodiscard]] int i_cs_EnvFini(a_cmdseq_env* env);

// The environment that this copy of the client code built and has not torn
// down yet (the first when there are several), for the low-memory hook; NULL
// when there is none.
a_cmdseq_env* i_cs_ProcessEnv();

// Counted users of the stream layer: the first runs StrmInit, the last
// StrmFini.
void i_cs_StreamsInit();
void i_cs_StreamsFini();

void i_cs_SetWaitHook(a_cmdseq_env* env, cs_wait_hook hook);
void i_cs_SetMessageHook(a_cmdseq_env* env, cs_message_hook hook);
void i_cs_SetDebugMessageHook(a_cmdseq_env* env, cs_debug_message_hook hook);
void i_cs_SetConnEventHook(a_cmdseq_env* env, cs_conn_event_hook hook);

// The allocator's failure step: sets the out-of-memory flag, writes message
// 10289 once per process to every open debug log and standard output, and
// asks the stream layer for memory back. Nonzero when some was given back.
int i_cs_OutOfMemory(a_cmdseq_env* env);

// The handler of the server's in-band messages (registered with the stream
// environment, the environment as its argument): the server-message hook
// when set; else types 1 and 2 on standard error, and the text to the debug
// log of a connection that logs. Always 0 (the read goes on).
int i_cs_OnServerMessage(void* env, uintptr_t cookie, uint8_t type, uint32_t code, uint16_t length,
                         const uint8_t* bytes, c_utils_refobj* log);

// The library's first load and last unload; both do nothing.
void i_cs_LibraryLoadHook();
void i_cs_LibraryUnloadHook();

// Stream callbacks 0 to 2, and a try-alloc of the same family.
void* i_cs_AllocHook(size_t size);
void i_cs_FreeHook(void* block);
void* i_cs_ReallocHook(void* block, size_t size);
void* i_cs_TryAllocHook(size_t size);

// One byte per column type (code + 30, codes -30 to 100) that reply decoding
// and the fetch engine read: 1 for the character and binary types. Filled on
// the first build in the process.
constexpr int CS_TYPE_FLAGS_BIAS = 30;
constexpr int CS_TYPE_FLAGS_COUNT = 131;
extern uint8_t cmdseq_type_flags[CS_TYPE_FLAGS_COUNT];

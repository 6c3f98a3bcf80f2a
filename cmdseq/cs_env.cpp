// Building and tearing down the client environment, starting the stream
// layer on demand with the stream callbacks of this layer, the application's
// hooks, the in-band server messages and the out-of-memory handler.
#include "cmdseq/cs_env.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "cmdseq/cs_debug_log.h"
#include "cmdseq/cs_notifier.h"
#include "strm/strm_env.h"
#include "strm/strm_session.h"
#include "utils/ut_alloc.h"
#include "utils/ut_charset_context.h"
#include "utils/ut_chartab.h"
#include "utils/ut_collation.h"
#include "utils/ut_dtnames.h"
#include "utils/ut_keywords.h"
#include "utils/ut_msg.h"

// Fills a caller's environment record in dependency order, then attaches a stream environment to
// it only when one is asked for. The init step clears the pointers before it makes anything, so
// the teardown also works on a half-built record. The stream start needs api_kind stored first,
// and hands over the log list and messages made by init. From then on control comes back through
// callbacks: allocation, logging, server messages. The type flags, the first environment, the user
// count and the low-memory mark are shared by the whole process.
uint8_t cmdseq_type_flags[CS_TYPE_FLAGS_COUNT];

namespace {

constexpr uint16_t kDefaultCommBuffer = 1460;
constexpr uint16_t kCommBufferRow = 14;
constexpr size_t kMessageSize = 256;

bool g_type_flags_filled = false;
bool g_out_of_memory_told = false;
int g_stream_users = 0;
a_cmdseq_env* g_process_env = nullptr;

// Allocation failure comes back as NULL, before any constructor runs, so callers test the pointer.
// Arguments are taken by value; pass pointers for objects that the new one must share.
template <typename T, typename... A>
T* try_new(A... args) {
    void* block = ut_try_alloc(sizeof(T));
    return block != nullptr ? new (block) T(args...) : nullptr;
}

void fill_type_flags() {
    if (g_type_flags_filled) return;
    g_type_flags_filled = true;
    memset(cmdseq_type_flags, 0, sizeof cmdseq_type_flags);
    // The bias turns negative type codes into valid indexes: -21 sets byte 9 and 12 sets byte 42.
    for (int type : {-21, -4, -2, -1, 1, 9, 12}) cmdseq_type_flags[type + CS_TYPE_FLAGS_BIAS] = 1;
}

// Stream callbacks 3 to 5: every log context this layer hands the stream
// layer is a connection attribute.
a_cmdseq_conn_attrib* attribute_of(strm_log_context* context) { return static_cast<a_cmdseq_conn_attrib*>(context); }
int log_hook(strm_log_context* context, const char* text) { return i_cs_LogMessage(attribute_of(context), text); }
int is_logging_hook(strm_log_context* context) { return i_cs_DebugOn(attribute_of(context)); }

// A decimal value of the parameters as a 16-bit number; 0 when absent.
uint16_t comm_buffer_size(const a_cs_parms* parms) {
    // Reading index 14 needs a count of at least 15.
    if (parms == nullptr || parms->values == nullptr || parms->count <= kCommBufferRow) return 0;
    const char* v = parms->values[kCommBufferRow];
    // A leading blank or sign counts as no value, while text after the digits is ignored: "1460x"
    // gives 1460.
    if (v == nullptr || *v < '0' || *v > '9') return 0;
    uint32_t n = 0;
    // The loop stops as soon as n passes 65535, so n never exceeds 655359 and cannot wrap 32 bits.
    // "70000" leaves the loop as 70000 and returns 0, which makes the caller use its default.
    for (; *v >= '0' && *v <= '9' && n <= UINT16_MAX; ++v) n = n * 10 + static_cast<uint32_t>(*v - '0');
    return n <= UINT16_MAX ? static_cast<uint16_t>(n) : 0;
}

}  // namespace

// ---- The environment -------------------------------------------------------------------------

int i_cs_EnvInit(a_cmdseq_env* env) {
    if (env == nullptr) return CS_ENV_FAILED;
    fill_type_flags();
    // Clears one bit and keeps the others, so flags must already hold a defined value on entry.
    env->flags &= static_cast<uint8_t>(~CS_ENV_OUT_OF_MEMORY);
    env->prefetch_in_use = 0;
    env->prefetch_budget = CS_PREFETCH_BUDGET_DEFAULT;
    env->streams = nullptr;
    env->notifier = nullptr;
    env->connections_made = 0;
    env->wait_hook = nullptr;
    env->message_hook = nullptr;
    env->debug_message_hook = nullptr;
    env->conn_event_hook = nullptr;
    env->charset_context = nullptr;
    env->messages = nullptr;
    env->collation = nullptr;
    env->date_names = nullptr;
    env->process_record = nullptr;
    memset(env->client_language, 0, sizeof env->client_language);
    memset(env->client_charset, 0, sizeof env->client_charset);
    // Only the first environment is registered. This happens before the steps that can fail, so a
    // failed build stays registered until i_cs_EnvFini runs on it.
    if (g_process_env == nullptr) g_process_env = env;

    env->open_log_files = try_new<a_cmdseq_log_list>();
    if (env->open_log_files == nullptr) return CS_ENV_FAILED;
    env->open_log_files->env = env;
    ut_char_table_init(&ut_char_table);
    const int recorded = i_cs_EnvRecordPid(env);
    if (recorded != CS_ENV_OK) return recorded;

    // The order from here on matters: the messages take the character-set context, the date names
    // take the collation, and their load reads the opened messages.
    env->charset_context = try_new<CharsetContext>();
    if (env->charset_context == nullptr) return CS_ENV_FAILED;
    if (ut_locale_defaults(env->client_charset, env->client_language, nullptr) == 0) return CS_ENV_FAILED;
    env->messages = try_new<UTMsgResources>(env->charset_context);
    if (env->messages == nullptr) return CS_ENV_FAILED;
    if (ut_msg_open(env->messages, nullptr, 1, 0) != UT_MSG_LOADED) return CS_ENV_FAILED;
    env->collation = try_new<CollationTable>();
    if (env->collation == nullptr) return CS_ENV_FAILED;
    env->collation->buildDefault(1);
    env->date_names = try_new<UTDateNames>(static_cast<const CollationTable*>(env->collation));
    if (env->date_names == nullptr) return CS_ENV_FAILED;
    env->date_names->load(env->messages);
    return CS_ENV_OK;
}

int i_cs_EnvStartStreams(a_cmdseq_env* env, const a_cs_parms* parms) {
    if (env == nullptr) return CS_ENV_FAILED;
    // A repeated call succeeds without reading the parameters, so a buffer size given after the
    // first start has no effect.
    if (env->streams != nullptr) return CS_ENV_OK;
    uint32_t link_flags = 0;
    // The owner must have stored api_kind by now; CS_API_NONE falls to the default case and fails.
    switch (env->api_kind) {
    case CS_API_ESQL: link_flags = 2; break;
    case CS_API_ODBC:
    case CS_API_OLEDB:
    case CS_API_ADONET: link_flags = 0; break;
    default: return CS_ENV_FAILED;
    }
    c_cmdseq_env_notifier* notifier = try_new<c_cmdseq_env_notifier>(env->api_kind);
    if (notifier == nullptr) return CS_ENV_FAILED;

    a_strm_callbacks table;
    table.alloc = i_cs_AllocHook;
    table.free = i_cs_FreeHook;
    table.realloc = i_cs_ReallocHook;
    table.log = log_hook;
    table.log2 = log_hook;
    table.is_logging = is_logging_hook;
    table.console = i_cs_LogToAll;
    // The teardown compares this pointer with its own list to tell whether the installed callbacks
    // still refer to it.
    table.console_context = env->open_log_files;

    uint16_t size = comm_buffer_size(parms);
    if (size == 0) size = kDefaultCommBuffer;
    c_strm_env* streams = nullptr;
    if (StrmCreateEnv(&streams, notifier, size, &table, link_flags, env->messages) != 0 || streams == nullptr) {
        // The environment does not hold the notifier yet, so i_cs_EnvFini could not find it. Both
        // fields stay NULL, and a later call can try again.
        delete notifier;
        return CS_ENV_FAILED;
    }
    env->streams = streams;
    env->notifier = notifier;
    StrmSetServerCallback(streams, i_cs_OnServerMessage, env);
    notifier->set_env(env);
    i_cs_InstallAlarmHandler(notifier);
    return CS_ENV_OK;
}

int i_cs_EnvFini(a_cmdseq_env* env) {
    if (env == nullptr) return CS_ENV_OK;
    c_cmdseq_env_notifier* notifier = env->notifier;
    // The alarm handler was installed with this notifier, so it is taken out before the stream
    // environment goes.
    if (notifier != nullptr) i_cs_RestoreAlarmHandler(notifier);
    if (env->streams != nullptr) {
        if (StrmDestroyEnv(env->streams, notifier != nullptr) != 0) {
            // The stream layer refused: everything stays, the alarm handler
            // included.
            if (notifier != nullptr) i_cs_InstallAlarmHandler(notifier);
            return CS_ENV_FAILED;
        }
        env->streams = nullptr;
    } else {
        // Only reached when no stream environment exists. After a successful StrmDestroyEnv, which
        // is told whether there is a notifier, this function just clears the pointer.
        delete notifier;
    }
    env->notifier = nullptr;

    if (env->open_log_files != nullptr) {
        // The stream callbacks stay installed process-wide; the console
        // writer must not keep reaching this list.
        a_strm_callbacks table;
        StrmGetCallbacks(&table);
        // Another environment may have installed its own list since; its callbacks must then stay.
        if (table.console_context == env->open_log_files) strm_clear_callbacks();
        delete env->open_log_files;
        env->open_log_files = nullptr;
    }
    (void)i_cs_EnvReleaseConfig(env);
    // Reverse of the build order, so that no object outlives one it was constructed with: date
    // names before collation, messages before the character-set context.
    delete env->date_names;
    env->date_names = nullptr;
    delete env->collation;
    env->collation = nullptr;
    delete env->messages;
    env->messages = nullptr;
    delete env->charset_context;
    env->charset_context = nullptr;
    ut_char_table_fini(&ut_char_table);
    ut_free(env->process_record);
    env->process_record = nullptr;
    // No other living environment moves up; i_cs_ProcessEnv returns NULL until the next build
    // registers one.
    if (g_process_env == env) g_process_env = nullptr;
    return CS_ENV_OK;
}

a_cmdseq_env* i_cs_ProcessEnv() { return g_process_env; }

void i_cs_StreamsInit() {
    if (g_stream_users++ == 0) StrmInit();
}

void i_cs_StreamsFini() {
    // A surplus call is ignored, which keeps the count from going negative and the next
    // i_cs_StreamsInit from missing its zero.
    if (g_stream_users <= 0) return;
    if (--g_stream_users == 0) StrmFini();
}

// ---- Hooks ------------------------------------------------------------------------------------

void i_cs_SetWaitHook(a_cmdseq_env* env, cs_wait_hook hook) {
    if (env != nullptr) env->wait_hook = hook;
}
void i_cs_SetMessageHook(a_cmdseq_env* env, cs_message_hook hook) {
    if (env != nullptr) env->message_hook = hook;
}
void i_cs_SetDebugMessageHook(a_cmdseq_env* env, cs_debug_message_hook hook) {
    if (env != nullptr) env->debug_message_hook = hook;
}
void i_cs_SetConnEventHook(a_cmdseq_env* env, cs_conn_event_hook hook) {
    if (env != nullptr) env->conn_event_hook = hook;
}

void i_cs_LibraryLoadHook() {}
void i_cs_LibraryUnloadHook() {}

void* i_cs_AllocHook(size_t size) { return ut_alloc(size); }
void i_cs_FreeHook(void* block) { ut_free(block); }
void* i_cs_ReallocHook(void* block, size_t size) { return ut_realloc(block, size); }
void* i_cs_TryAllocHook(size_t size) { return ut_try_alloc(size); }

// ---- Out of memory and server messages ------------------------------------------------------

int i_cs_OutOfMemory(a_cmdseq_env* env) {
    if (env == nullptr) return 0;
    // The flag is set even when the call then returns early for want of a notifier.
    env->flags |= CS_ENV_OUT_OF_MEMORY;
    if (env->notifier == nullptr) return 0;
    if (!g_out_of_memory_told && env->open_log_files != nullptr) {
        // Noted first: reporting may itself run short and come back here.
        g_out_of_memory_told = true;
        char text[kMessageSize] = "";
        if (env->messages != nullptr) ut_msg_format_id(env->messages, CS_MSG_LOW_MEMORY, text, sizeof text);
        i_cs_LogToAll(env->open_log_files, text);
    }
    // Unlike the message, this request for memory is repeated on every call.
    return env->streams != nullptr ? StrmReleaseMemory(env->streams) : 0;
}

int i_cs_OnServerMessage(void* argument, uintptr_t cookie, uint8_t type, uint32_t code, uint16_t length,
                         const uint8_t* bytes, c_utils_refobj* log) {
    a_cmdseq_env* env = static_cast<a_cmdseq_env*>(argument);
    if (env == nullptr) return 0;
    // The server's bytes are not terminated: everyone gets a terminated copy
    // (the hook also gets the length). Without memory the message is dropped.
    char* text = static_cast<char*>(ut_try_alloc(static_cast<size_t>(length) + 1));
    if (text == nullptr) return 0;
    if (length > 0 && bytes != nullptr) memcpy(text, bytes, length);
    text[length] = '\0';
    if (env->message_hook != nullptr) {
        // The hook replaces both default outputs below. The text is freed right after it returns,
        // so a hook that needs it longer must copy it.
        env->message_hook(reinterpret_cast<void*>(cookie), type, static_cast<int32_t>(code), length, text);
    } else {
        if (type == 1 || type == 2) i_cs_ShowText(text, nullptr);
        a_cmdseq_conn_attrib* attribute = static_cast<a_cmdseq_conn_attrib*>(log);
        if (attribute != nullptr && i_cs_DebugOn(attribute)) i_cs_LogMessage(attribute, text);
    }
    ut_free(text);
    return 0;
}

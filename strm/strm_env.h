// The stream environment as the session layer sees it: the eight stream
// callbacks through which the stream layer reaches the layer above it (heap
// hooks, two log sinks, an is-logging test, a console), the logging helpers
// built on them, the link names, the session parameters, and the session
// manager record that owns every session connection (strm_sconn.h). The
// environment object itself, its poll, reaping, ports and links are built on
// this header by the environment's own code; the session connection only
// needs the fields declared here, and the manager's timer pass lives with
// liveness (strm_liveness.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "strm/strm_notifier.h"
#include "utils/ut_base.h"

class c_strm_buffer_pool;
class c_strm_sconn;
class UTMsgCatalog;

// ---- Stream callbacks --------------------------------------------------------------

struct a_strm_callbacks {
    void* (*alloc)(size_t size);
    void (*free)(void* block);
    void* (*realloc)(void* block, size_t size);
    int (*log)(strm_log_context* context, const char* text);
    int (*log2)(strm_log_context* context, const char* text);
    // Nonzero when the context logs.
    int (*is_logging)(strm_log_context* context);
    void (*console)(void* console_context, const char* text);
    void* console_context;  // a value, may be NULL
};

// Installs the table (process-wide); 1 when a required slot is NULL (then
// nothing changes), else 0.
[[nodiscard]] int StrmSetCallbacks(const a_strm_callbacks* table);
void StrmGetCallbacks(a_strm_callbacks* table);
// Forgets the table (tests; the stream layer's stop).
void strm_clear_callbacks();

// Whether the context logs: 0 when no table is installed.
int strm_is_logging(strm_log_context* context);
// The text unchanged to slot 3 or 4 (nothing without a table).
void StrmLogText(strm_log_context* context, const char* text);
int StrmLogText2(strm_log_context* context, const char* text);

// ---- Messages by id ------------------------------------------------------------------
// A message argument as text: numbers are written in decimal.
struct strm_msg_arg {
    const char* text = nullptr;
    char digits[24] = {};
    strm_msg_arg(std::nullptr_t) {}
    strm_msg_arg(const char* s) : text(s) {}
    strm_msg_arg(char* s) : text(s) {}
    template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
    strm_msg_arg(T v) {
        if constexpr (std::is_signed_v<T>)
            snprintf(digits, sizeof digits, "%lld", (long long)v);
        else
            snprintf(digits, sizeof digits, "%llu", (unsigned long long)v);
        text = digits;
    }
    // `text` may point into the object itself.
    strm_msg_arg(const strm_msg_arg&) = delete;
    strm_msg_arg& operator=(const strm_msg_arg&) = delete;
};

// The arguments as a NULL-ended array of texts.
template <typename... A>
struct strm_msg_argv {
    strm_msg_arg args[sizeof...(A) + 1];
    const char* argv[sizeof...(A) + 1];
    explicit strm_msg_argv(const A&... values) : args{strm_msg_arg(values)..., strm_msg_arg(nullptr)} {
        for (size_t i = 0; i <= sizeof...(A); ++i) argv[i] = args[i].text;
        argv[sizeof...(A)] = nullptr;
    }
};

// The message catalogue the stream layer formats with: the environment's
// message object (the first environment's, process-wide). NULL clears it.
void strm_set_messages(UTMsgCatalog* catalog);
UTMsgCatalog* strm_messages();

// The text of message `id` with its placeholders filled from the NULL-ended
// argument texts, cut to size - 1 and terminated; the length written.
// Without a catalogue, or when it has no text for the id, the id and the
// arguments are written, so a failure never reports an empty text.
size_t strm_format_message(char* buffer, size_t size, int32_t id, const char* const* argv);
// Replaces the formatter (NULL restores it); tests use it to see ids and
// arguments whatever the message texts say.
using strm_message_formatter = size_t (*)(char* buffer, size_t size, int32_t id, const char* const* argv);
void strm_set_message_formatter(strm_message_formatter formatter);
// The id followed by the arguments, separated by blanks.
size_t strm_format_message_plain(char* buffer, size_t size, int32_t id, const char* const* argv);

template <typename... A>
size_t strm_format_message_id(char* buffer, size_t size, int32_t id, const A&... values) {
    strm_msg_argv<A...> a(values...);
    return strm_format_message(buffer, size, id, a.argv);
}

// The message with a newline, within 256 bytes, to slot 3 (channel 1,
// StrmLogMessage) or slot 4 (channel 2, StrmLogMessage2); StrmConsoleMessage
// to slot 6 with slot 7's value.
void strm_log_message_argv(int channel, strm_log_context* context, int32_t id, const char* const* argv);
void StrmConsoleMessage(int32_t id);

template <typename... A>
void StrmLogMessage(strm_log_context* context, int32_t id, const A&... values) {
    strm_msg_argv<A...> a(values...);
    strm_log_message_argv(1, context, id, a.argv);
}

template <typename... A>
void StrmLogMessage2(strm_log_context* context, int32_t id, const A&... values) {
    strm_msg_argv<A...> a(values...);
    strm_log_message_argv(2, context, id, a.argv);
}

// ---- Links -----------------------------------------------------------------------------

// "SharedMemory" for 2, "TCPIP" for 6, NULL for any other number.
const char* StrmLinkName(uint8_t link);

// ---- Session parameters ------------------------------------------------------------------

struct a_strm_session_parms {
    uint32_t comm_buffer_size = 0;
    int16_t liveness_timeout = -1;  // seconds
    int16_t idle_timeout = 0;       // seconds
    uint32_t tds_mode = 0;
    uint32_t reserved_setting = 255;
    char* dump_text = nullptr;      // owned copy of the PktDump setting
};

// ---- Session manager ----------------------------------------------------------------------

// The in-band server-callback handler (registered with the environment):
// the handler argument, the session's cookie, the kind byte, the 32-bit
// value, the data and its length, the session's log context. A nonzero
// result ends the read that met the callback with that status.
using strm_server_callback = int (*)(void* argument, uintptr_t cookie, uint8_t kind, uint32_t value,
                                     uint16_t length, const uint8_t* data, strm_log_context* log);

constexpr uint32_t STRM_MGR_PARMS_SET = 0x01;
constexpr uint32_t STRM_MGR_TIMER_WAKE = 0x02;
constexpr uint32_t STRM_MGR_OVERRUN_TOLD = 0x04;
constexpr uint64_t STRM_NO_DEADLINE = UINT64_MAX;
constexpr int16_t STRM_NO_LIVENESS = 32767;

struct a_strm_session_mgr {
    c_utils_link active;    // c_strm_sconn, appended at the back
    c_utils_link to_drop;   // closing sessions waiting to be deleted
    c_utils_link announce;  // c_strm_sconn_proxy of sessions not yet announced
    c_strm_buffer_pool* pool = nullptr;
    a_strm_session_parms parms;
    uint32_t flags = 0;
    uint32_t overruns = 0;
    size_t active_count = 0;
    int16_t min_liveness = STRM_NO_LIVENESS;
    uint64_t deadline = STRM_NO_DEADLINE;
    uint64_t last_pass = 0;
    uint8_t passed = 0;  // a timer pass has run
    c_strm_sconn* cursor = nullptr;
    uint64_t next_wake = STRM_NO_DEADLINE;
    uint8_t shutting_down = 0;
    c_strm_env_notifier* env_notifier = nullptr;
    strm_server_callback callback_handler = nullptr;
    void* callback_arg = nullptr;

    // A session's liveness timeout T (seconds): the smallest timeout becomes
    // min(smallest, T), the deadline min(deadline, now + (T / 3) s).
    void register_liveness(int16_t timeout, uint64_t now);
    // The timed pass over the active sessions (liveness and peer checks),
    // sliced so that one pass sends at most its budget of liveness packets.
    void timer_pass(uint64_t now);
};

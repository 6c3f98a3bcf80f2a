// The stream environment (c_strm_env): the root of the communication layer,
// one per client environment. It owns the buffer pool (strm_buffer.h), the
// acceptor that gives new sessions their presentation state (strm_pres.h)
// and the session manager, which keeps every session connection
// (strm_sconn.h) and the ports of the started links (strm_port_set.h) and is
// polled by the client's wait loop. The layer reaches the layer above it
// through eight stream callbacks (heap hooks, two log sinks, an is-logging
// test, a console) and the notifiers of strm_notifier.h. This header also
// holds the logging helpers built on the callbacks, the link table and link
// start, and the session parameters. The environment object lives in
// strm_environment.cpp, the link start in strm_links.cpp, the manager's poll
// in strm_session_mgr.cpp and its timer pass with liveness
// (strm_liveness.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sys/types.h>
#include <type_traits>

#include "strm/strm_buffer.h"
#include "strm/strm_notifier.h"
#include "strm/strm_port_set.h"
#include "utils/ut_base.h"
#include "utils/ut_message_ids.h"

class c_strm_env;
class c_strm_pconn;
class c_strm_port;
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

// The formatted text with a newline, within 256 bytes, to slot 6.
void StrmConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A copy through the guarded allocator (NULL for NULL).
[[nodiscard]] char* StrmStrdup(const char* text);
// Replaces an owned text (a port's or connection's error context) with a
// copy of the text; NULL only frees. 0 when the copy could not be made.
int StrmSetErrorContext(char** owned, const char* text);

// ---- Debug messages of ports and connections ------------------------------------------------
// The record through which a port and its connections write to a
// connection's debug log: the environment notifier's log operation.

struct a_strm_msg_context : public c_utils_base {
    c_strm_env_notifier* notifier = nullptr;
    uintptr_t words[2] = {};
};

// The text to the notifier's log (nothing without a notifier).
void ctx_log_text(a_strm_msg_context* context, strm_log_context* log, const char* text);
// The same, only when the log context logs.
void ctx_log_text_if(a_strm_msg_context* context, strm_log_context* log, const char* text);
void ctx_log_message_argv(a_strm_msg_context* context, strm_log_context* log, int32_t id, const char* const* argv);

// The message by id (at most 255 characters) with a newline.
template <typename... A>
void ctx_log_message(a_strm_msg_context* context, strm_log_context* log, int32_t id, const A&... values) {
    strm_msg_argv<A...> a(values...);
    ctx_log_message_argv(context, log, id, a.argv);
}
template <typename... A>
void ctx_log_message_if(a_strm_msg_context* context, strm_log_context* log, int32_t id, const A&... values) {
    if (strm_is_logging(log)) ctx_log_message(context, log, id, values...);
}

// ---- Links -----------------------------------------------------------------------------

constexpr uint8_t STRM_LINK_ALL = 0;
constexpr uint8_t STRM_LINK_NONE = 1;
constexpr uint8_t STRM_LINK_UNKNOWN = 8;

// Results of StrmStartLink.
enum : uint8_t {
    STRM_LINK_STARTED = 0,        // started, or already running
    STRM_LINK_FAILED = 1,
    STRM_LINK_NO_SUCH = 8,        // unknown link
    STRM_LINK_NOT_AVAILABLE = 9,  // the transport could not make its port
    STRM_LINK_BAD_PARMS = 10,     // the link parameters are bad
};

// Flags of a link-start summary (StrmNoteLinkResult).
constexpr uint32_t STRM_LINKS_UNKNOWN = 0x01;
constexpr uint32_t STRM_LINKS_NOT_AVAILABLE = 0x20;
constexpr uint32_t STRM_LINKS_BAD_PARMS = 0x40;
constexpr uint32_t STRM_LINKS_FAILED = 0x80;

// "SharedMemory" for 2, "TCPIP" for 6, NULL for any other number.
const char* StrmLinkName(uint8_t link);
// 0 for "ALL", 1 for "NONE", the number of a long or short link name (any
// case), else 8.
uint8_t StrmLinkNumber(const char* name);
// Nonzero when a port of the link type runs in the environment.
int StrmHasLink(c_strm_env* env, uint8_t link);
// Starts the link's port (once): a STRM_LINK_ result. The second text is
// accepted for the transports that take two; TCP/IP takes the first.
uint8_t StrmStartLink(c_strm_env* env, uint8_t link, const char* link_text, const char* second_text,
                      strm_log_context* log);
// Folds one StrmStartLink result into a summary: 0 counts a started link,
// the failures set their flag.
void StrmNoteLinkResult(uint8_t result, uint32_t* flags, uint32_t* count);
// The message of a failed summary into the buffer (cut to size - 1).
void StrmLinkResultMessage(uint32_t flags, char* buffer, size_t size, uint8_t link);

// Makes the shared-memory port for the environment, or null with the reason
// (1 not available, 3 bad parameters). Seam: the shared-memory transport
// installs it; without one the link is reported not available.
using strm_shm_port_factory = c_strm_port* (*)(c_strm_env_notifier* notifier, c_strm_env* env, uint8_t* reason);
void strm_set_shm_port_factory(strm_shm_port_factory factory);
strm_shm_port_factory strm_get_shm_port_factory();

// ---- Session parameters ------------------------------------------------------------------

// Thirteen words; the environment keeps its own copy (StrmSetSessionParms).
struct a_strm_session_parms {
    uint32_t comm_buffer_size = 0;
    int16_t liveness_timeout = -1;  // seconds
    int16_t idle_timeout = 0;       // seconds
    uint32_t reserved1[2] = {};
    uint32_t tds_mode = 0;          // of the TCP/IP link
    // The sixth word: nonzero keeps an "ALL" link entry from starting links.
    uint32_t no_all_links = 0;
    uint32_t reserved2[2] = {};
    uint32_t reserved_setting = 255;
    char* dump_text = nullptr;      // owned copy of the PktDump setting
    uint32_t reserved3[3] = {};
};

// Copies the record into the environment (NULL: the defaults) and marks the
// parameters set; the previous packet-dump text is freed, the new one copied.
void StrmSetSessionParms(c_strm_env* env, const a_strm_session_parms* parms);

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

class c_strm_sess_ind_accept;

struct a_strm_session_mgr {
    c_utils_link active;    // c_strm_sconn, appended at the back
    c_utils_link to_drop;   // closing sessions waiting to be deleted
    c_utils_link announce;  // c_strm_sconn_proxy of sessions not yet announced
    time_t start_time = 0;
    pid_t pid = 0;
    c_strm_buffer_pool* pool = nullptr;
    c_strm_sess_ind_accept* acceptor = nullptr;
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
    a_strm_port_set ports;
    uint8_t shutting_down = 0;
    c_strm_env_notifier* env_notifier = nullptr;
    c_strm_env* env = nullptr;
    uint32_t reserved = 0;
    strm_server_callback callback_handler = nullptr;
    void* callback_arg = nullptr;

    a_strm_session_mgr() = default;
    a_strm_session_mgr(const a_strm_session_mgr&) = delete;
    a_strm_session_mgr& operator=(const a_strm_session_mgr&) = delete;

    // Three empty lists, the clocks, no parameters, no deadline, the port
    // set. The environment calls it once.
    void start(c_strm_buffer_pool* buffer_pool, c_strm_sess_ind_accept* session_acceptor,
               c_strm_env_notifier* notifier, c_strm_env* environment);
    // Shuts the ports down, closes every session and deletes them all, then
    // the ports; the environment calls it before it goes.
    void teardown();
    // One service pass: reaping, announcing, ports, timers. Nonzero when
    // the timer pass ran.
    int poll();
    // Deletes the closed sessions waiting in to_drop (at most 100 unless
    // forced); nonzero when any went.
    int reap(int forced);
    // Makes a session of a connection a port offered; a refused one goes.
    void accept_incoming(c_strm_pconn* pconn, c_strm_port* port, strm_log_context* log);
    // Wraps a connection a port opened into a new active session and
    // attaches it; the session owns the connection and the notifier from
    // then on. Null when the acceptor refuses it (the session, connection
    // and notifier are then deleted).
    c_strm_sconn* add_session(c_strm_pconn* pconn, c_strm_port* port, const char* name,
                              c_strm_conn_notifier* notifier, strm_log_context* log);
    // Moves an active session to to_drop, where the next reap deletes it
    // once it is closing and its connection reports closed.
    void retire(c_strm_sconn* session);
    // StrmReleaseMemory's work on the sessions and ports.
    int release_memory();

    // A session's liveness timeout T (seconds): the smallest timeout becomes
    // min(smallest, T), the deadline min(deadline, now + (T / 3) s).
    void register_liveness(int16_t timeout, uint64_t now);
    // The timed pass over the active sessions (liveness and peer checks),
    // sliced so that one pass sends at most its budget of liveness packets.
    void timer_pass(uint64_t now);
};

// ---- The environment -------------------------------------------------------------------------

// Guarded-allocator objects of the stream layer.
class c_strm_base : public c_utils_base {};

// Through it the session manager offers a new session; the environment's own
// acceptor gives it a presentation state.
class c_strm_sess_ind_accept : public c_strm_base {
public:
    virtual ~c_strm_sess_ind_accept() = default;
    // Nonzero when the session is taken.
    virtual int accept(c_strm_sconn* session) = 0;
    virtual void release(c_strm_sconn* session) = 0;
};

class c_strm_ind_accept : public c_strm_sess_ind_accept {
public:
    explicit c_strm_ind_accept(c_strm_env* environment) : owner(environment) {}
    uint8_t accepting = 1;
    c_strm_env* owner;
    // Attaches a presentation state; 0 when not accepting or out of memory.
    int accept(c_strm_sconn* session) override;
    void release(c_strm_sconn* session) override;
    int is_accepting() const { return accepting; }
    void stop_accepting() { accepting = 0; }
};

class c_strm_env : public c_utils_link {
public:
    c_strm_env(c_strm_env_notifier* env_notifier, uint16_t comm_buffer_size, uint32_t flags,
               UTMsgCatalog* message_object);
    ~c_strm_env() override;

    // Writes CS_MSG_NO_COMM_BUFFERS to the console when a free list cannot grow.
    class pool_events_t : public c_strm_pool_events {
    public:
        void buffers_exhausted(c_strm_buff_frlist* list) override;
    };
    pool_events_t pool_events;
    c_strm_buffer_pool pool;
    c_strm_ind_accept acceptor;
    a_strm_session_mgr mgr;
    c_strm_env_notifier* notifier;
    uint32_t link_flags;  // handed to the TCP/IP port: 2 embedded SQL, 0 else
    uint32_t reserved = 0;
    UTMsgCatalog* messages;
    // TLS session references for the TLS kinds 2, 3 and 4 (reference
    // counted; made by the session's TLS set-up).
    c_utils_refobj* tls_sessions[3] = {};
};

// Releases one use of a crypto-library kind. Seam: the crypto registry's
// release unless a test installs another (NULL puts the registry's back);
// the environment calls it for each TLS kind it held.
using strm_crypto_release_fn = void (*)(int kind);
void strm_set_crypto_release(strm_crypto_release_fn release);

// Counted: the first call runs the transports' start hook, the call that
// brings the count back to 0 their stop hook.
void StrmInit();
void StrmFini();
// Installs the callbacks (1, and nothing made, when a required slot is
// NULL) and makes the environment; 0 with it in *out. 6 when the buffer
// pool cannot be set up.
[[nodiscard]] int StrmCreateEnv(c_strm_env** out, c_strm_env_notifier* notifier, uint16_t comm_buffer_size,
                                const a_strm_callbacks* table, uint32_t link_flags, UTMsgCatalog* messages);
// Deletes the environment and, with the flag, its notifier; 0.
int StrmDestroyEnv(c_strm_env* env, int with_notifier);
// One service pass of the session manager: 5 when work was done, else 0.
int StrmPollEnv(c_strm_env* env);
// One wait on the TCP/IP connections' sockets for what the service pass
// would take (bytes, the end, room for a pending send), at most the
// timeout (-1: none): as poll answers, -1 with EINTR after a signal; -2
// when the environment has no socket to wait on.
int StrmWaitSockets(c_strm_env* env, int timeout_ms);
// Whether the TCP/IP connections' sockets raise SIGIO (on at the start).
void StrmSetSocketSignals(c_strm_env* env, int on);
// Gives memory back after an allocation failure; nonzero when any went.
int StrmReleaseMemory(c_strm_env* env);
// 0 when no timer is pending; else 1 with the milliseconds until the
// earliest one (0 when due).
int StrmGetWaitTime(c_strm_env* env, uint64_t* milliseconds);

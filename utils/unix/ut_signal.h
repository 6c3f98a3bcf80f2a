// Signal installation shared by the wait loop (SIGIO, SIGALRM) and the task
// library's fatal-signal handling. Every handler runs with its own signal
// blocked, with interrupted system calls restarted and with the extended
// signal information; installers keep the previous action and chain to it.
// A link (a_ut_sig_link) is such a handler that other handlers, in other
// shared libraries, may chain to. Also makes a descriptor signal-driven
// (SIGIO to this process).
#pragma once
#include <csignal>

using ut_sig_handler = void (*)(int, siginfo_t*, void*);

// SIG_DFL or SIG_IGN in the handler type, for putting a disposition back.
inline ut_sig_handler ut_sig_disposition(void (*disposition)(int)) {
    // Through the generic function type: the kernel only looks at the value.
    return reinterpret_cast<ut_sig_handler>(reinterpret_cast<void (*)()>(disposition));
}

// 1 when installed, 0 when sigaction refused (nothing changed). previous, when
// given, receives the earlier handler when it was a function, else null.
[[nodiscard]] int ut_sig_install(int sig, ut_sig_handler handler, ut_sig_handler* previous);

// As ut_sig_install, handing back the whole earlier action, so that it can be
// put back exactly or chained with the arguments it expects.
[[nodiscard]] int ut_sig_install_keep(int sig, ut_sig_handler handler, struct sigaction* previous);

// Leaves the signal ignored, with no mask and no flags: where a handler is
// taken out and the default would end the process on a late signal.
void ut_sig_ignore(int sig);

// The function of an action; null for the default, ignore and hold.
ut_sig_handler ut_sig_function_of(const struct sigaction* action);

// Calls an earlier action's function the way it was installed (one argument,
// or three with SA_SIGINFO); does nothing when it has none. Async-signal-safe.
void ut_sig_chain(const struct sigaction* previous, int sig, siginfo_t* info, void* context);

// ---- A handler that others chain to ----
// Each shared library that carries the client code has its own copy of its
// handlers, and the application may have handlers of its own: a handler can
// go in on top of one of ours and chain to it. Ours is therefore taken out
// only while it is the one in place, else left where it is; and a copy that
// chains to a function in another shared library keeps that library loaded
// for the rest of the process, so that no chain reaches code that was
// unloaded (a driver manager lets a driver go with its last connection and
// may load it again, even at the same address).
enum { UT_SIG_LINK_OUT = 0, UT_SIG_LINK_SERVING = 1, UT_SIG_LINK_LEFT = 2 };

struct a_ut_sig_link {
    struct sigaction previous;                  // what ours went in over; chained to
    volatile sig_atomic_t state = UT_SIG_LINK_OUT;  // LEFT: out of service, still in a chain
};

// Puts the handler in over what is there (1), or takes it back into service
// where a handler on top still chains to it; 0 when sigaction refused, with
// the default as the previous action. The handler itself is never recorded
// as its own previous action.
[[nodiscard]] int ut_sig_link_take(int sig, ut_sig_handler handler, a_ut_sig_link* link);

// Out of service: the previous action goes back while the handler is the one
// in place (ignore in place of the default: a late signal must not end the
// process); under another handler it stays, out of service.
void ut_sig_link_give(int sig, ut_sig_handler handler, a_ut_sig_link* link);

inline bool ut_sig_link_serving(const a_ut_sig_link* link) { return link->state == UT_SIG_LINK_SERVING; }

// Makes the descriptor raise SIGIO at this process: 0, or -11 when the
// descriptor cannot be made signal-driven. Descriptor 1 is left alone (0).
int ut_fd_set_async(int fd);
// The reverse: the descriptor raises no SIGIO any more. 0, or -11.
int ut_fd_clear_async(int fd);

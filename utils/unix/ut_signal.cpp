// Signal installation and signal-driven descriptors (see ut_signal.h).
#include "utils/unix/ut_signal.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int ut_sig_install_keep(int sig, ut_sig_handler handler, struct sigaction* previous) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    sigemptyset(&action.sa_mask);
    if (sigaddset(&action.sa_mask, sig) != 0) return 0;
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    struct sigaction old;
    memset(&old, 0, sizeof old);
    if (sigaction(sig, &action, &old) != 0) return 0;
    if (previous != nullptr) *previous = old;
    return 1;
}

void ut_sig_ignore(int sig) {
    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)sigaction(sig, &ignore, nullptr);
}

ut_sig_handler ut_sig_function_of(const struct sigaction* action) {
    uintptr_t value = reinterpret_cast<uintptr_t>(action->sa_sigaction);
    // SIG_DFL, SIG_IGN, SIG_HOLD and SIG_ERR are not functions to call.
    if (value == 0 || value == 1 || value == 2 || value == UINTPTR_MAX) return nullptr;
    return action->sa_sigaction;
}

int ut_sig_install(int sig, ut_sig_handler handler, ut_sig_handler* previous) {
    struct sigaction old;
    if (!ut_sig_install_keep(sig, handler, &old)) return 0;
    if (previous != nullptr) *previous = ut_sig_function_of(&old);
    return 1;
}

void ut_sig_chain(const struct sigaction* previous, int sig, siginfo_t* info, void* context) {
    if (ut_sig_function_of(previous) == nullptr) return;
    if (previous->sa_flags & SA_SIGINFO) previous->sa_sigaction(sig, info, context);
    else previous->sa_handler(sig);
}

int ut_fd_set_async(int fd) {
    if (fd == 1) return 0;
    (void)fcntl(fd, F_SETOWN, getpid());
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1) return -11;
    if (fcntl(fd, F_SETFL, flags | O_ASYNC) == -1) return -11;
    return 0;
}

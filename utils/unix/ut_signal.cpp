// Signal installation and signal-driven descriptors (see ut_signal.h).
#include "utils/unix/ut_signal.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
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

namespace {

ut_sig_handler current_function(int sig) {
    struct sigaction now;
    return sigaction(sig, nullptr, &now) == 0 ? ut_sig_function_of(&now) : nullptr;
}

// The shared library that holds `code`, unless it is the one that holds
// `own`, stays loaded: a chain of ours reaches it. The program itself and
// anything dlopen cannot name are left alone (they are never unloaded).
void keep_loaded(ut_sig_handler code, ut_sig_handler own) {
    Dl_info target, self;
    if (dladdr(reinterpret_cast<void*>(code), &target) == 0 || target.dli_fname == nullptr ||
        target.dli_fname[0] == '\0')
        return;
    if (dladdr(reinterpret_cast<void*>(own), &self) != 0 && self.dli_fbase == target.dli_fbase) return;
    void* handle = dlopen(target.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    // Marked for good: the count taken here can go again.
    if (handle != nullptr) (void)dlclose(handle);
}

}  // namespace

int ut_sig_link_take(int sig, ut_sig_handler handler, a_ut_sig_link* link) {
    if (link->state == UT_SIG_LINK_SERVING) return 1;
    if (link->state == UT_SIG_LINK_LEFT) {
        // Ours, or one still chaining to ours, is in place: going in again
        // would chain that one back to ours.
        ut_sig_handler now = current_function(sig);
        if (now != nullptr) {
            link->state = UT_SIG_LINK_SERVING;
            return 1;
        }
        link->state = UT_SIG_LINK_OUT;
    }
    struct sigaction previous;
    if (!ut_sig_install_keep(sig, handler, &previous)) {
        memset(&link->previous, 0, sizeof link->previous);
        link->previous.sa_handler = SIG_DFL;
        return 0;
    }
    ut_sig_handler earlier = ut_sig_function_of(&previous);
    if (earlier == handler) {
        // Left by this very copy (its state lost with an unload that could
        // not take it out): chaining to it would never end.
        memset(&previous, 0, sizeof previous);
        previous.sa_handler = SIG_DFL;
    } else if (earlier != nullptr) {
        keep_loaded(earlier, handler);
    }
    link->previous = previous;
    link->state = UT_SIG_LINK_SERVING;
    return 1;
}

void ut_sig_link_give(int sig, ut_sig_handler handler, a_ut_sig_link* link) {
    if (link->state != UT_SIG_LINK_SERVING) return;
    ut_sig_handler now = current_function(sig);
    if (now != nullptr && now != handler) {
        // Another handler sits on top and may chain to ours: taking ours out
        // would take that one out too.
        link->state = UT_SIG_LINK_LEFT;
        return;
    }
    if (ut_sig_function_of(&link->previous) != nullptr || link->previous.sa_handler == SIG_IGN)
        (void)sigaction(sig, &link->previous, nullptr);
    else
        ut_sig_ignore(sig);
    link->state = UT_SIG_LINK_OUT;
}

int ut_fd_set_async(int fd) {
    if (fd == 1) return 0;
    (void)fcntl(fd, F_SETOWN, getpid());
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1) return -11;
    if (fcntl(fd, F_SETFL, flags | O_ASYNC) == -1) return -11;
    return 0;
}

int ut_fd_clear_async(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1) return -11;
    if ((flags & O_ASYNC) != 0 && fcntl(fd, F_SETFL, flags & ~O_ASYNC) == -1) return -11;
    return 0;
}

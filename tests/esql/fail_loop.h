// The loop that fails each allocation of an operation in turn, for the
// internal embedded-SQL tests: the body runs in a forked child of its own
// per allocation number (1, 2, ...) with the guarded family's n-th
// allocation failing (tests/cmdseq/fail_at.h), so whatever one run leaves
// behind cannot reach the next, until a run no longer gets that far.
#pragma once
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "tests/cmdseq/fail_at.h"
#include "tests/support/test_util.h"

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace esqltest {

// Exit codes of a run beside the body's own (which stay below 40): the
// operation never reached the failing allocation; the leak check found
// something; the guarded allocator's fatal "Out of memory" exit (1).
constexpr int kNotReached = 40;
constexpr int kLeaked = 42;
constexpr int kFatalExit = 1;

// Set by a run that ends through the fatal exit: the leak check at exit
// (which would report everything the abandoned operation held) does not
// run, while the libraries' own end, which gives back what outlives the
// process such as semaphore sets, still does (fail_loop.cpp).
extern bool g_fatal_exit;

// `body` gets the allocation number and returns its verdict as an exit
// code; it scopes its own FailAt around the operation and returns
// kNotReached when FailAt::reached() says the operation stopped short. The
// verdicts of the runs before the first that was not reached, in order;
// a run that did not exit normally fails the test. With a stride, the runs
// fail allocations 1, 1 + stride, 1 + 2 * stride and so on; `limit` counts
// allocations, not runs, so one limit holds for the soak's stride of 1 and
// the ordinary run's wider one.
inline std::vector<int> each_failed_allocation(int limit, const std::function<int(int)>& body, int stride = 1) {
    std::vector<int> codes;
    testing_util::prepare_forked_leak_checks();
    for (int at = 1; at < limit; at += stride) {
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) {
            ADD_FAILURE() << "fork failed";
            break;
        }
        if (pid == 0) {
            {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(sched_getcpu(), &one);
                sched_setaffinity(0, sizeof one, &one);
            }
            atexit([] { g_fatal_exit = true; });
            int code = body(at);
            if (code < kNotReached && __lsan_do_recoverable_leak_check != nullptr &&
                __lsan_do_recoverable_leak_check() != 0)
                code = kLeaked;
            _exit(code);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
            ADD_FAILURE() << "allocation " << at << ": the run did not exit";
            break;
        }
        const int code = WEXITSTATUS(status);
        if (code == kNotReached) return codes;
        codes.push_back(code);
    }
    ADD_FAILURE() << "the operation still allocated after " << limit << " allocations";
    return codes;
}

}  // namespace esqltest

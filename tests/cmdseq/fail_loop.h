// The loop that fails each allocation of an operation in turn, for the
// request layer's tests: every run is a forked child of its own with the
// guarded family's n-th allocation failing (fail_at.h), so what one run
// leaves behind cannot reach the next, until a run no longer gets that far.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "tests/support/test_util.h"

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace cmdseq_test {

// Verdicts of a run beside the body's own (which stay below 20), and 1, the
// guarded allocator's fatal "Out of memory" exit.
enum { kRunDone = 20, kRunLeaked = 21, kRunNotReached = 22, kRunWrong = 23 };

// A fatal exit ends the child at once, without the test's teardown.
inline void end_run_at_fatal_exit() { _exit(1); }

// `body` gets the allocation number, scopes its own FailAt around the
// operation, cleans up and returns its verdict (kRunNotReached when the
// operation stopped short of that allocation). The leak check follows it.
// The verdicts of the runs before the first that was not reached, in
// order; a run that did not exit normally, or left a leak or a wrong state,
// fails the test.
inline std::vector<int> each_failed_allocation(int limit, const std::function<int(int)>& body) {
    std::vector<int> verdicts;
    testing_util::prepare_forked_leak_checks();
    for (int at = 1; at < limit; ++at) {
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) {
            ADD_FAILURE() << "fork failed";
            return verdicts;
        }
        if (pid == 0) {
            atexit(end_run_at_fatal_exit);
            int code = body(at);
            if (code != kRunNotReached && __lsan_do_recoverable_leak_check != nullptr &&
                __lsan_do_recoverable_leak_check() != 0)
                code = kRunLeaked;
            _exit(code);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
            ADD_FAILURE() << "allocation " << at << ": the run did not exit";
            return verdicts;
        }
        const int code = WEXITSTATUS(status);
        if (code == kRunNotReached) return verdicts;
        if (code == kRunLeaked || code == kRunWrong) {
            ADD_FAILURE() << "allocation " << at << (code == kRunLeaked ? " leaked" : " left a wrong state");
            return verdicts;
        }
        verdicts.push_back(code);
    }
    ADD_FAILURE() << "the operation still allocated after " << limit << " allocations";
    return verdicts;
}

}  // namespace cmdseq_test

// The error trap: a chain of frames on the stack of RunUnderErrorTrap, and
// the exception that carries a raised status to the innermost of them.
#include "vostras/error_trap.h"

#include "utils/unix/ut_fatal.h"

namespace {

struct ErrorTrapFrame {
    ErrorTrapFrame* previous;
};

// Not derived from std::exception, so a handler for those never takes it.
struct ErrorTrapRaised {
    int status;
};

// One chain for the process: trapped operations run on one thread at a time.
ErrorTrapFrame* g_innermost = nullptr;

// Puts the frame on the chain and takes it off again on every way out.
class FrameGuard {
public:
    explicit FrameGuard(ErrorTrapFrame* frame) : frame_(frame) {
        frame_->previous = g_innermost;
        g_innermost = frame_;
    }
    ~FrameGuard() { g_innermost = frame_->previous; }
    FrameGuard(const FrameGuard&) = delete;
    FrameGuard& operator=(const FrameGuard&) = delete;

private:
    ErrorTrapFrame* frame_;
};

}  // namespace

int RunUnderErrorTrap(ErrorTrapFunction function, void* argument) {
    ErrorTrapFrame frame;
    FrameGuard on_chain(&frame);
    try {
        function(argument);
    } catch (const ErrorTrapRaised& raised) {
        return raised.status;
    }
    return 0;
}

int IsErrorTrapActive() { return g_innermost != nullptr ? 1 : 0; }

void RaiseErrorTrap(int status) {
    UT_ASSERT(g_innermost != nullptr);
    // The frame's caller cannot tell a status of 0 from a normal return.
    throw ErrorTrapRaised{status != 0 ? status : 1};
}

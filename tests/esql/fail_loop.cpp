// The leak check's switch of the allocation-failure loop (fail_loop.h): a
// run ended by the fatal exit turns it off.
#include "tests/esql/fail_loop.h"

namespace esqltest {

bool g_fatal_exit = false;

}  // namespace esqltest

// Asked by the leak checker before it runs. The test programs hide their
// symbols by default, and the checker finds this one only when exported:
// hidden, the check ran at every fatal exit and its report went unread.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
    return esqltest::g_fatal_exit ? 1 : 0;
}

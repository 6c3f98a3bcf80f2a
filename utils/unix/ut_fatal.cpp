// Temporary directory from the environment, the fatal assertion and the fatal
// exit.
#include "utils/unix/ut_fatal.h"

#include <cstdio>
#include <cstdlib>
#include "utils/unix/ut_sys.h"

void ut_fatal_exit(const char* text) {
    if (text != nullptr) {
        ut_syslog_error(text, "SQLTeralwyn");
        puts(text);
    }
    exit(1);
}

// The version-information printer shared by every deliverable.
#include "utils/ut_version.h"

#include <cstdlib>
#include <cstring>
#include "utils/unix/ut_sys.h"

const char* ut_version_entry(const char* block, int n) {
    const char* p = block;
    for (int i = 0; i < n; ++i) {
        if (*p == '\0') return nullptr;
        p += strlen(p) + 1;
    }
    return *p ? p : nullptr;
}

void ut_version_print(const char* block) {
    if (getenv("QERNA_VERSION_INFO") == nullptr) return;
    const char* uname = ut_version_entry(block, 14);
    if (uname == nullptr) return;
    // Unbuffered, so the line is out even if the process dies right after load.
    (void)ut_write_all(1, uname, strlen(uname));
    (void)ut_write_all(1, "\n", 1);
}

// Host identification (see ut_host.h).
#include "utils/unix/ut_host.h"

#include "utils/ut_str.h"

#include <cstring>
#include <sys/utsname.h>
#include <unistd.h>

// Both queries fill the caller's buffer and return that same pointer, so a failed system call
// shows up only as an empty string.
char* ut_os_description(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return buffer;
    memset(buffer, 0, size);
    struct utsname u;
    if (uname(&u) != 0) return buffer;
    const char* parts[] = {u.sysname, u.release, u.version, u.machine};
    for (size_t i = 0; i < 4; ++i) {
        // Stopping at the first failed append keeps a later, shorter part from landing after a
        // gap.
        if (i > 0 && !ut_str_append(buffer, size, " ", nullptr, nullptr)) break;
        if (!ut_str_append(buffer, size, parts[i], nullptr, nullptr)) break;
    }
    return buffer;
}

char* ut_os_description2(char* buffer, size_t size) { return ut_os_description(buffer, size); }

char* ut_host_name(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return buffer;
    char name[64];
    if (gethostname(name, sizeof name) != 0) name[0] = '\0';
    // POSIX leaves termination unspecified when gethostname truncates, so the last byte is forced.
    name[sizeof name - 1] = '\0';
    (void)ut_str_copy(buffer, size, name, nullptr, nullptr);
    return buffer;
}

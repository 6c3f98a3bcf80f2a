// Host identification (see ut_host.h).
#include "utils/unix/ut_host.h"

#include <cstring>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// Appends as much of text as fits, keeping one byte for the terminator.
void append_cut(char* buffer, size_t size, size_t* used, const char* text) {
    size_t room = size - 1 - *used;
    size_t n = strnlen(text, room);
    memcpy(buffer + *used, text, n);
    *used += n;
}

}  // namespace

char* ut_os_description(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return buffer;
    memset(buffer, 0, size);
    struct utsname u;
    if (uname(&u) != 0) return buffer;
    const char* parts[] = {u.sysname, u.release, u.version, u.machine};
    size_t used = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (i > 0) {
            if (used + 1 >= size) break;
            buffer[used++] = ' ';
        }
        append_cut(buffer, size, &used, parts[i]);
    }
    buffer[used] = '\0';
    return buffer;
}

char* ut_os_description2(char* buffer, size_t size) { return ut_os_description(buffer, size); }

char* ut_host_name(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return buffer;
    char name[64];
    if (gethostname(name, sizeof name) != 0) name[0] = '\0';
    name[sizeof name - 1] = '\0';
    size_t used = 0;
    append_cut(buffer, size, &used, name);
    buffer[used] = '\0';
    return buffer;
}

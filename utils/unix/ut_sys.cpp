// The operating-system layer.
#include "utils/unix/ut_sys.h"

#include <cerrno>
#include <cstdio>
#include <syslog.h>
#include <unistd.h>

ssize_t ut_write_all(int fd, const void* buffer, size_t count) {
    const char* p = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        errno = 0;
        ssize_t n = write(fd, p + done, count - done);
        if (n > 0) {
            done += (size_t)n;
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return -1;
        }
    }
    return (ssize_t)done;
}

void ut_syslog_error(const char* text, const char* ident) {
    openlog(ident, 0, LOG_USER);
    syslog(LOG_ERR, "%s", text);
    closelog();
}

int ut_access(const char* path, int mode) {
    int r;
    do {
        errno = 0;
        r = access(path, mode);
    } while (r == -1 && errno == EINTR);
    return r;
}

int ut_rename(const char* from, const char* to) {
    int r;
    do {
        errno = 0;
        r = rename(from, to);
    } while (r == -1 && errno == EINTR);
    return r;
}

int ut_unlink(const char* path) {
    int r;
    do {
        errno = 0;
        r = unlink(path);
    } while (r == -1 && errno == EINTR);
    return r;
}

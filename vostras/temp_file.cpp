// Temporary files: exclusive creation under fresh names, whole transfers at
// an offset.
#include "vostras/temp_file.h"

#include <cerrno>
#include <fcntl.h>

#include "utils/unix/ut_sys.h"
#include "utils/unix/ut_tmpfile.h"

int TempFileCreate(char* name, size_t size, const char* prefix, mode_t mode) {
    int error = ENAMETOOLONG;
    for (int attempt = 0; attempt < TEMP_FILE_ATTEMPTS; ++attempt) {
        if (ut_tmp_file_name(name, size, prefix) == 0) {
            error = errno != 0 ? errno : ENAMETOOLONG;
            continue;
        }
        // Exclusive: in a shared directory a name can be taken (or planted
        // as a link) between choosing it and opening it.
        const int fd = ut_open(name, O_RDWR | O_CREAT | O_EXCL, mode);
        if (fd >= 0) return fd;
        error = errno;
        // Only a name taken in between is worth another try.
        if (error != EEXIST) break;
    }
    errno = error;
    return -1;
}

bool TempFileWriteAt(int fd, const void* data, size_t count, int64_t offset, size_t* written) {
    const char* from = static_cast<const char*>(data);
    size_t done = 0;
    bool ok = true;
    while (done < count) {
        const ssize_t n = ut_pwrite(fd, from + done, count - done, offset + (int64_t)done);
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            ok = false;
            break;
        }
        done += (size_t)n;
    }
    if (written != nullptr) *written = done;
    return ok;
}

ssize_t TempFileReadAt(int fd, void* data, size_t count, int64_t offset) {
    char* to = static_cast<char*>(data);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ut_pread(fd, to + done, count - done, offset + (int64_t)done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += (size_t)n;
    }
    return (ssize_t)done;
}

// Password-file entry, home directory, install and company directories.
#include "utils/unix/ut_userdir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

#include "utils/ut_str.h"

namespace {

// Copies len bytes of text and a terminator when they fit size; otherwise
// leaves an empty text (when there is room for one). The length, or 0.
size_t put(char* buffer, size_t size, const char* text, size_t len) {
    if (buffer == nullptr || size == 0) return 0;
    if (len >= size) {
        buffer[0] = '\0';
        return 0;
    }
    memcpy(buffer, text, len);
    buffer[len] = '\0';
    return len;
}

size_t dir_from_env(const char* const* names, size_t count, char* buffer, size_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    for (size_t i = 0; i < count; ++i) {
        const char* value = ut_getenv_path(names[i]);
        if (value == nullptr) continue;
        size_t len = strlen(value);
        while (len > 0 && value[len - 1] == '/') --len;
        return put(buffer, size, value, len);
    }
    return 0;
}

}  // namespace

a_passwd_entry* ut_getpwuid(uint32_t uid, a_passwd_entry* record) {
    if (record == nullptr) return nullptr;
    const int saved = errno;
    struct passwd* pw = getpwuid((uid_t)uid);
    errno = saved;
    if (pw == nullptr) return nullptr;
    record->name = pw->pw_name;
    record->password = pw->pw_passwd;
    record->uid = (uint32_t)pw->pw_uid;
    record->gid = (uint32_t)pw->pw_gid;
    record->info = pw->pw_gecos;
    record->home = pw->pw_dir;
    record->shell = pw->pw_shell;
    return record;
}

const char* ut_getenv_path(const char* name) {
    if (name == nullptr) return nullptr;
    const char* value = getenv(name);
    if (value == nullptr) return nullptr;
    if (strnlen(value, UT_ENV_PATH_MAX + 1) > UT_ENV_PATH_MAX) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return value;
}

int ut_home_dir(char* buffer, size_t size, int skip_env) {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    const char* home = nullptr;
    if (!skip_env) home = ut_getenv_path("HOME");
    if (home == nullptr || home[0] == '\0') {
        a_passwd_entry entry;
        if (ut_getpwuid((uint32_t)getuid(), &entry) != nullptr) home = entry.home;
    }
    if (home == nullptr) return 0;
    size_t len = strnlen(home, UT_ENV_PATH_MAX + 1);
    if (len > UT_ENV_PATH_MAX) return 0;
    if (len > 0 && home[len - 1] == '/') --len;
    if (len >= size) return 0;
    put(buffer, size, home, len);
    return 1;
}

int ut_home_dir_from_passwd(char* buffer, size_t size) { return ut_home_dir(buffer, size, 1); }

size_t ut_install_dir(char* buffer, size_t size) {
    static const char* const names[] = {"QNDIR", "QERNA9", "QERNA"};
    return dir_from_env(names, 3, buffer, size);
}

size_t ut_company_dir(char* buffer, size_t size) {
    static const char* const names[] = {"PALVEX"};
    return dir_from_env(names, 1, buffer, size);
}

long ut_max_open_files() {
    static long cached = 0;
    if (cached == 0) {
        long n = sysconf(_SC_OPEN_MAX);
        cached = n > 0 ? n : 256;
    }
    return cached;
}

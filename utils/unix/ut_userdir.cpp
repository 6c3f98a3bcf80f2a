// Password-file entry, home directory, install and company directories, and
// the folders of the program and of the object that carries this code.
#include "utils/unix/ut_userdir.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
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

size_t ut_program_dir(char* buffer, size_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0 || (size_t)n >= sizeof path - 1) return 0;
    path[n] = '\0';
    char* last = strrchr(path, '/');
    if (last == nullptr || last == path) return 0;
    return put(buffer, size, path, (size_t)(last - path));
}

namespace {

// Where this code was loaded from: the loader's record of the object that
// holds this function, resolved while that object is being loaded. The
// record keeps the name the object was opened by, which is relative when it
// came from dlopen("lib/x.so") or a relative LD_LIBRARY_PATH entry; only
// the working directory of the load gives such a name its meaning, and a
// program that moves afterwards would otherwise have its install taken from
// wherever it went. The program itself has an empty name there, so its
// folder comes from /proc/self/exe.
struct LoadedFrom {
    char dir[PATH_MAX] = "";
    size_t dir_length = 0;
    char work[PATH_MAX] = "";
    size_t work_length = 0;

    LoadedFrom() {
        const int saved = errno;
        if (getcwd(work, sizeof work) != nullptr) work_length = strlen(work);
        Dl_info info;
        struct link_map* map = nullptr;
        const char* object = "/proc/self/exe";
        if (dladdr1(reinterpret_cast<void*>(&ut_module_dir), &info, reinterpret_cast<void**>(&map),
                    RTLD_DL_LINKMAP) != 0 &&
            map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
            object = map->l_name;
        }
        // The file itself, links followed; its folder is the answer.
        char real[PATH_MAX];
        if (realpath(object, real) != nullptr) {
            char* slash = strrchr(real, '/');
            if (slash != nullptr) {
                dir_length = slash == real ? 1 : (size_t)(slash - real);
                memcpy(dir, real, dir_length);
                dir[dir_length] = '\0';
            }
        }
        errno = saved;
    }
};

const LoadedFrom& loaded_from() {
    static const LoadedFrom where;
    return where;
}

// Runs as the object that carries this copy of the code is loaded (each
// library has its own), before anything it holds can be called; a
// constructor of that object which searches for a file earlier makes the
// record itself, still during the load.
__attribute__((constructor)) void record_loaded_from() { (void)loaded_from(); }

}  // namespace

size_t ut_module_dir(char* buffer, size_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    const LoadedFrom& where = loaded_from();
    return put(buffer, size, where.dir, where.dir_length);
}

size_t ut_load_work_dir(char* buffer, size_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    const LoadedFrom& where = loaded_from();
    return put(buffer, size, where.work, where.work_length);
}

long ut_max_open_files() {
    static long cached = 0;
    if (cached == 0) {
        long n = sysconf(_SC_OPEN_MAX);
        cached = n > 0 ? n : 256;
    }
    return cached;
}

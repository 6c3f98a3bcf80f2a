// The directories a process finds by who it runs as and how the product is
// installed: the password-file entry and home directory of the real user, the
// install and company directories named by the environment, and the folders
// the running program and this copy of the runtime were loaded from. The
// product-file finder (ut_product_file.h) builds its search orders on them.
#pragma once
#include <cstddef>
#include <cstdint>

// The seven fields of a password-file entry; the texts point into the
// system's own static entry and last until the next lookup.
struct a_passwd_entry {
    const char* name;
    const char* password;
    uint32_t uid;
    uint32_t gid;
    const char* info;
    const char* home;
    const char* shell;
};

// The record filled for the user id, or NULL when there is no entry.
a_passwd_entry* ut_getpwuid(uint32_t uid, a_passwd_entry* record);

// Environment values longer than this count as unset: a path buffer could not
// hold them, and a cut value would name some other file.
constexpr size_t UT_ENV_PATH_MAX = 4095;

// The variable's value when it is set and at most UT_ENV_PATH_MAX bytes long;
// else NULL (errno ENAMETOOLONG for a value too long). Points into the
// environment.
const char* ut_getenv_path(const char* name);

// The home directory into buffer: HOME unless skip_env is set, else (or when
// HOME is unset, empty or too long) the home of the real user's password entry; one trailing
// "/" removed ("/" becomes ""). 1 when there was one and it fit the buffer;
// else 0 and, when size > 0, an empty text.
int ut_home_dir(char* buffer, size_t size, int skip_env);
int ut_home_dir_from_passwd(char* buffer, size_t size);  // always skips HOME

// QNDIR, else QERNA9, else QERNA / PALVEX, with every trailing "/" removed,
// into buffer; a value too long counts as unset. The length; 0 and an empty
// text (when size > 0) when no variable gives one or the result does not fit.
size_t ut_install_dir(char* buffer, size_t size);
size_t ut_company_dir(char* buffer, size_t size);

// The folder of the running program (/proc/self/exe), without a trailing
// "/". The length; 0 and an empty text when it cannot be read or does not
// fit.
size_t ut_program_dir(char* buffer, size_t size);
// The folder that holds the object this code was linked into, as a real
// path (a link to the object, such as one in a system folder, is followed
// to the file): the shared library that carries this copy of the runtime
// (each deliverable has its own), or the program when it is linked in
// statically. It is taken while that object loads, so that a relative name
// the loader opened it by (dlopen("lib/x.so"), a relative LD_LIBRARY_PATH
// entry) means the folder it meant to the loader, wherever the program goes
// afterwards. The length; 0 and an empty text when it cannot be told or
// does not fit.
size_t ut_module_dir(char* buffer, size_t size);
// The working directory while that object loaded, taken at the same moment:
// what a relative search-path entry meant to the loader then. The length;
// 0 and an empty text when it could not be read or does not fit.
size_t ut_load_work_dir(char* buffer, size_t size);

// The process's limit of open descriptors (sysconf), read once; 256 when the
// system gives no positive value.
long ut_max_open_files();

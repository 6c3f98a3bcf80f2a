// Linked into a test program, this getpwuid comes before the C library's:
// with ZRV_TEST_PASSWD_HOME set it answers the real entry with that folder
// as its home, so a test of the password-file fallback never reads what
// the machine's own home holds (an ~/.odbc.ini, say).
#include <dlfcn.h>
#include <pwd.h>

#include <cstdlib>

extern "C" struct passwd* getpwuid(uid_t uid) {
    using real_fn = struct passwd* (*)(uid_t);
    static const real_fn real = reinterpret_cast<real_fn>(dlsym(RTLD_NEXT, "getpwuid"));
    struct passwd* entry = real != nullptr ? real(uid) : nullptr;
    const char* home = getenv("ZRV_TEST_PASSWD_HOME");
    if (entry != nullptr && home != nullptr) entry->pw_dir = const_cast<char*>(home);
    return entry;
}

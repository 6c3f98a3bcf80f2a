// The engine launcher: hands its whole command line to the database engine
// library and returns what the engine returns.
#include <cstdio>
#include <cstdlib>

#include "utils/ut_version.h"
#include "zrv_export.h"

extern "C" int SetRuntime(int kind);
extern "C" int real_main(int argc, char** argv, int mode, int version);

ZRV_EXPORT const char __DBVersionInfo_fenro9[] = ZRV_VERSION_BLOCK("fenro9", "posix");

__attribute__((constructor)) static void fenro9_loaded() { ut_version_print(__DBVersionInfo_fenro9); }

int main(int argc, char** argv) {
    (void)SetRuntime(0);
    int result = real_main(argc, argv, 2, ZRV_VERSION_PACKED);
    const char* show = getenv("ZRV_PRINT_VERSION_ON_SHUTDOWN");
    if (show != nullptr && *show != '\0') {
        printf("Version: %d\n", ZRV_VERSION_PACKED);
        fflush(stdout);
    }
    return result;
}

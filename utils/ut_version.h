// The version block every deliverable carries: NUL-separated KEY=VALUE
// strings ended by an empty string, the first naming the module.
#pragma once

#define ZRV_VERSION_PACKED 0x9020E40

#if __SIZEOF_POINTER__ == 8
#define ZRV_POINTERSIZE "64"
#else
#define ZRV_POINTERSIZE "32"
#endif

#define ZRV_VERSION_BLOCK(module, threads)                                    \
    "@@==Version==@1@MODULE=" module "\0"                                     \
    "VERSION_CLASS=GA\0"                                                      \
    "VERSION_MAJOR=9\0"                                                       \
    "VERSION_MINOR=0\0"                                                       \
    "VERSION_PATCH=2\0"                                                       \
    "BUILD_NUMBER=3648\0"                                                     \
    "POINTERSIZE=" ZRV_POINTERSIZE "\0"                                       \
    "PLATFORM=linux\0"                                                        \
    "DATE=" __DATE__ "\0"                                                     \
    "TIME=" __TIME__ "\0"                                                     \
    "HOST=" ZRV_BUILD_HOST "\0"                                               \
    "THREADS=" threads "\0"                                                   \
    "PRODUCTION=production\0"                                                 \
    "COMPILER=gnu\0"                                                          \
    "UNAME=" ZRV_BUILD_UNAME "\0"                                             \
    "IDENT=zrv client " __DATE__ "\0"                                         \
    "COPYRIGHT=see the project's licence\0"                                   \
    "EXTENSIONS=A8\0"

// Writes the UNAME entry and a newline to standard output when
// QERNA_VERSION_INFO is set (to anything, empty included).
void ut_version_print(const char* block);
// The n-th string of a block, NULL past its end.
const char* ut_version_entry(const char* block, int n);

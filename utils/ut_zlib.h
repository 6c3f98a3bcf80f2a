// The system's zlib ("libz.so.1") bound at run time through ut_dl, so that
// nothing links it for a caller's sake: the calls a pair of deflate and
// inflate streams needs. The stand-in server's session compression and the
// test peer's each drive their own streams through it.
#pragma once
#include <zlib.h>

struct ut_zlib_calls {
    const char* (*version)();
    int (*deflate_init)(z_streamp, int, int, int, int, int, const char*, int);  // deflateInit2_
    int (*inflate_init)(z_streamp, int, const char*, int);                      // inflateInit2_
    int (*deflate)(z_streamp, int);
    int (*inflate)(z_streamp, int);
    int (*deflate_end)(z_streamp);
    int (*inflate_end)(z_streamp);
    int (*deflate_reset)(z_streamp);
    int (*inflate_reset)(z_streamp);
};

// The bound calls, or NULL when the library or one of the calls is missing.
// Binding is tried once per process; the library then stays loaded.
const ut_zlib_calls* ut_zlib();

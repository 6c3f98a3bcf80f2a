// The system's zlib ("libz.so.1") bound at run time through ut_dl, so that
// nothing links it for a caller's sake: the calls a pair of deflate and
// inflate streams needs, and the one-shot calls and checksum of whole
// buffers. The stand-in server's session compression and the test peer's
// each drive their own streams through it; the agent's compressed message
// frames use the one-shot calls.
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
    int (*compress2)(Bytef*, uLongf*, const Bytef*, uLong, int);
    uLong (*compress_bound)(uLong);
    int (*uncompress)(Bytef*, uLongf*, const Bytef*, uLong);
    uLong (*adler32)(uLong, const Bytef*, uInt);
};

// The bound calls, or NULL when the library or one of the calls is missing.
// Binding is tried once per process; the library then stays loaded.
const ut_zlib_calls* ut_zlib();

// Run-time binding of zlib (see ut_zlib.h).
#include "utils/ut_zlib.h"

#include "utils/ut_dl.h"

namespace {

// Looks up zlib's functions by name in a static table and gives out its address only when the
// whole set was found, so callers need just one null check.
const ut_zlib_calls* bind_zlib() {
    static ut_zlib_calls z;
    void* lib = ut_dl_open("libz.so.1");
    if (lib == nullptr) return nullptr;
    // deflateInit2 and inflateInit2 are macros in zlib.h; the exported functions carry the
    // trailing underscore.
    const bool bound =
        ut_dl_bind(lib, "zlibVersion", &z.version) && ut_dl_bind(lib, "deflateInit2_", &z.deflate_init) &&
        ut_dl_bind(lib, "inflateInit2_", &z.inflate_init) && ut_dl_bind(lib, "deflate", &z.deflate) &&
        ut_dl_bind(lib, "inflate", &z.inflate) && ut_dl_bind(lib, "deflateEnd", &z.deflate_end) &&
        ut_dl_bind(lib, "inflateEnd", &z.inflate_end) && ut_dl_bind(lib, "deflateReset", &z.deflate_reset) &&
        ut_dl_bind(lib, "inflateReset", &z.inflate_reset) && ut_dl_bind(lib, "compress2", &z.compress2) &&
        ut_dl_bind(lib, "compressBound", &z.compress_bound) && ut_dl_bind(lib, "uncompress", &z.uncompress) &&
        ut_dl_bind(lib, "adler32", &z.adler32);
    if (!bound) {
        // Entries bound before the miss would dangle after this, so the table is withheld.
        ut_dl_close(lib);
        return nullptr;
    }
    return &z;
}

}  // namespace

const ut_zlib_calls* ut_zlib() {
    // A function-local static: the first caller binds, every other one waits
    // for it.
    static const ut_zlib_calls* const calls = bind_zlib();
    // A failed bind's null is kept too: later calls do not retry.
    return calls;
}

// Run-time binding of zlib (see ut_zlib.h).
#include "utils/ut_zlib.h"

#include "utils/ut_dl.h"

namespace {

template <typename T>
bool bind(void* lib, const char* name, T* out) {
    *out = reinterpret_cast<T>(ut_dl_sym(lib, name));
    return *out != nullptr;
}

const ut_zlib_calls* bind_zlib() {
    static ut_zlib_calls z;
    void* lib = ut_dl_open("libz.so.1");
    if (lib == nullptr) return nullptr;
    const bool bound = bind(lib, "zlibVersion", &z.version) && bind(lib, "deflateInit2_", &z.deflate_init) &&
                       bind(lib, "inflateInit2_", &z.inflate_init) && bind(lib, "deflate", &z.deflate) &&
                       bind(lib, "inflate", &z.inflate) && bind(lib, "deflateEnd", &z.deflate_end) &&
                       bind(lib, "inflateEnd", &z.inflate_end) && bind(lib, "deflateReset", &z.deflate_reset) &&
                       bind(lib, "inflateReset", &z.inflate_reset);
    if (!bound) {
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
    return calls;
}

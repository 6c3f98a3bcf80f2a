// Run-time binding of zlib and the session's stream pair (see engine_zlib.h).
#include "outside/engine/engine_zlib.h"

#include <zlib.h>

#include "utils/ut_alloc.h"
#include "utils/ut_dl.h"

namespace {

struct a_zlib_calls {
    int tried = 0;
    int bound = 0;
    const char* (*version)() = nullptr;
    int (*deflate_init)(z_streamp, int, int, int, int, int, const char*, int) = nullptr;
    int (*inflate_init)(z_streamp, int, const char*, int) = nullptr;
    int (*deflate)(z_streamp, int) = nullptr;
    int (*inflate)(z_streamp, int) = nullptr;
    int (*deflate_end)(z_streamp) = nullptr;
    int (*inflate_end)(z_streamp) = nullptr;
    int (*deflate_reset)(z_streamp) = nullptr;
    int (*inflate_reset)(z_streamp) = nullptr;
};
a_zlib_calls g_z;

template <typename T>
bool bind(void* lib, const char* name, T* out) {
    *out = reinterpret_cast<T>(ut_dl_sym(lib, name));
    return *out != nullptr;
}

voidpf z_alloc(voidpf, uInt items, uInt size) { return ut_calloc(items, size); }
void z_free(voidpf, voidpf block) { ut_free(block); }

z_streamp stream(void* p) { return static_cast<z_streamp>(p); }

constexpr int kLevel = 9;
constexpr int kWindowBits = 12;
constexpr int kMemLevel = 5;

}  // namespace

bool engine_zlib_available() {
    if (g_z.tried) return g_z.bound;
    g_z.tried = 1;
    // The library stays loaded for the life of the process.
    void* lib = ut_dl_open("libz.so.1");
    if (lib == nullptr) return false;
    g_z.bound = bind(lib, "zlibVersion", &g_z.version) &&
                bind(lib, "deflateInit2_", &g_z.deflate_init) &&
                bind(lib, "inflateInit2_", &g_z.inflate_init) && bind(lib, "deflate", &g_z.deflate) &&
                bind(lib, "inflate", &g_z.inflate) && bind(lib, "deflateEnd", &g_z.deflate_end) &&
                bind(lib, "inflateEnd", &g_z.inflate_end) &&
                bind(lib, "deflateReset", &g_z.deflate_reset) &&
                bind(lib, "inflateReset", &g_z.inflate_reset);
    if (!g_z.bound) ut_dl_close(lib);
    return g_z.bound;
}

c_engine_zlib::~c_engine_zlib() {
    if (deflate_ != nullptr) {
        g_z.deflate_end(stream(deflate_));
        ut_free(deflate_);
    }
    if (inflate_ != nullptr) {
        g_z.inflate_end(stream(inflate_));
        ut_free(inflate_);
    }
}

bool c_engine_zlib::start() {
    if (deflate_ != nullptr) return true;
    if (!engine_zlib_available()) return false;
    auto* d = static_cast<z_streamp>(ut_alloc_zeroed(sizeof(z_stream)));
    auto* i = static_cast<z_streamp>(ut_alloc_zeroed(sizeof(z_stream)));
    if (d == nullptr || i == nullptr) {
        ut_free(d);
        ut_free(i);
        return false;
    }
    d->zalloc = i->zalloc = z_alloc;
    d->zfree = i->zfree = z_free;
    if (g_z.deflate_init(d, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY,
                         g_z.version(), (int)sizeof(z_stream)) != Z_OK) {
        ut_free(d);
        ut_free(i);
        return false;
    }
    if (g_z.inflate_init(i, kWindowBits, g_z.version(), (int)sizeof(z_stream)) != Z_OK) {
        g_z.deflate_end(d);
        ut_free(d);
        ut_free(i);
        return false;
    }
    deflate_ = d;
    inflate_ = i;
    return true;
}

bool c_engine_zlib::deflate_payload(const uint8_t* payload, size_t length, size_t space,
                                    c_engine_buf* out) {
    const size_t start = out->size();
    // One byte more than the room shows an output that does not fit.
    if (!out->resize(start + space + 1)) return false;
    z_streamp d = stream(deflate_);
    d->next_in = const_cast<Bytef*>(payload);
    d->avail_in = (uInt)length;
    d->next_out = out->data() + start;
    d->avail_out = (uInt)(space + 1);
    const int rc = g_z.deflate(d, Z_PARTIAL_FLUSH);
    const size_t produced = space + 1 - d->avail_out;
    if (rc != Z_OK || d->avail_in != 0 || produced > space) {
        (void)out->resize(start);
        return false;
    }
    return out->resize(start + produced);
}

c_engine_zlib::e_inflate c_engine_zlib::inflate_payload(const uint8_t* payload, size_t length,
                                                        size_t limit, c_engine_buf* out) {
    z_streamp s = stream(inflate_);
    s->next_in = const_cast<Bytef*>(payload);
    s->avail_in = (uInt)length;
    size_t produced = 0;
    for (;;) {
        const size_t chunk = 16384;
        const size_t start = out->size();
        if (!out->resize(start + chunk)) return e_inflate::no_memory;
        s->next_out = out->data() + start;
        s->avail_out = (uInt)chunk;
        const int rc = g_z.inflate(s, Z_PARTIAL_FLUSH);
        const size_t got = chunk - s->avail_out;
        (void)out->resize(start + got);
        produced += got;
        if (produced > limit) return e_inflate::too_large;
        if (rc == Z_BUF_ERROR && got == 0) break;  // nothing more to make now
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK) return e_inflate::corrupt;
        if (s->avail_in == 0 && s->avail_out != 0) break;
    }
    return s->avail_in == 0 ? e_inflate::ok : e_inflate::corrupt;
}

void c_engine_zlib::reset_deflate() {
    if (deflate_ != nullptr) g_z.deflate_reset(stream(deflate_));
}

void c_engine_zlib::reset_inflate() {
    if (inflate_ != nullptr) g_z.inflate_reset(stream(inflate_));
}

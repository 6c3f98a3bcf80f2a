// The wire peer's compression (see wire_peer.h): one deflate and one inflate
// stream per session direction, on the system's zlib bound at run time.
#include "tests/support/wire_peer.h"

#include <zlib.h>
#include <stdexcept>

#include "utils/ut_zlib.h"

namespace wire {

namespace {

// The system's zlib, bound at run time, so that no test program links it
// for this file's sake.
const ut_zlib_calls& zlib() {
    const ut_zlib_calls* calls = ut_zlib();
    if (calls == nullptr) throw std::runtime_error("libz.so.1 cannot be loaded");
    return *calls;
}

}  // namespace

struct Deflater::State {
    z_stream z{};
};
struct Inflater::State {
    z_stream z{};
};

Deflater::Deflater() : s_(new State) {
    zlib().deflate_init(&s_->z, 9, Z_DEFLATED, 12, 5, Z_DEFAULT_STRATEGY, zlib().version(),
                        (int)sizeof(z_stream));
}
Deflater::~Deflater() { zlib().deflate_end(&s_->z); }
void Deflater::reset() { zlib().deflate_reset(&s_->z); }

bool Deflater::deflate(const Bytes& in, size_t space, Bytes* out) {
    Bytes buf(space + 1);
    s_->z.next_in = const_cast<Bytef*>(in.data());
    s_->z.avail_in = (uInt)in.size();
    s_->z.next_out = buf.data();
    s_->z.avail_out = (uInt)buf.size();
    const int rc = zlib().deflate(&s_->z, Z_PARTIAL_FLUSH);
    const size_t n = buf.size() - s_->z.avail_out;
    if (rc != Z_OK || s_->z.avail_in != 0 || n > space) return false;
    buf.resize(n);
    *out = std::move(buf);
    return true;
}

Inflater::Inflater() : s_(new State) {
    zlib().inflate_init(&s_->z, 12, zlib().version(), (int)sizeof(z_stream));
}
Inflater::~Inflater() { zlib().inflate_end(&s_->z); }
void Inflater::reset() { zlib().inflate_reset(&s_->z); }

bool Inflater::inflate(const Bytes& in, Bytes* out) {
    s_->z.next_in = const_cast<Bytef*>(in.data());
    s_->z.avail_in = (uInt)in.size();
    uint8_t buf[16384];
    for (;;) {
        s_->z.next_out = buf;
        s_->z.avail_out = sizeof buf;
        const int rc = zlib().inflate(&s_->z, Z_PARTIAL_FLUSH);
        const size_t n = sizeof buf - s_->z.avail_out;
        out->insert(out->end(), buf, buf + n);
        if (rc == Z_BUF_ERROR && n == 0) break;
        if (rc != Z_OK && rc != Z_STREAM_END) return false;
        if (s_->z.avail_in == 0 && s_->z.avail_out != 0) break;
        if (rc == Z_STREAM_END) break;
    }
    return s_->z.avail_in == 0;
}

}  // namespace wire

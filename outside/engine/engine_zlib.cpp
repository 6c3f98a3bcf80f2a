// The session's pair of zlib streams (see engine_zlib.h).
#include "outside/engine/engine_zlib.h"

#include <zlib.h>

#include "utils/ut_alloc.h"
#include "utils/ut_zlib.h"

namespace {

// Compresses and expands a session's payloads with one deflate and one inflate stream that live as
// long as the object. start() must have returned true before either payload method runs, as they
// use the streams unchecked. Each stream keeps its history between payloads, so both ends must
// process them in the same order and reset at the same point.
voidpf z_alloc(voidpf, uInt items, uInt size) { return ut_calloc(items, size); }
void z_free(voidpf, voidpf block) { ut_free(block); }

z_streamp stream(void* p) { return static_cast<z_streamp>(p); }

constexpr int kLevel = 9;
constexpr int kWindowBits = 12;
constexpr int kMemLevel = 5;

}  // namespace

bool engine_zlib_available() { return ut_zlib() != nullptr; }

c_engine_zlib::~c_engine_zlib() {
    if (deflate_ != nullptr) {
        ut_zlib()->deflate_end(stream(deflate_));
        ut_free(deflate_);
    }
    if (inflate_ != nullptr) {
        ut_zlib()->inflate_end(stream(inflate_));
        ut_free(inflate_);
    }
}

// Sets the two members only once both streams are initialised, so a failed start leaves them null,
// the destructor has nothing to end, and a later call can try again.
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
    // Init already allocates through these hooks, so they are set before it.
    d->zalloc = i->zalloc = z_alloc;
    d->zfree = i->zfree = z_free;
    if (ut_zlib()->deflate_init(d, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY,
                         ut_zlib()->version(), (int)sizeof(z_stream)) != Z_OK) {
        ut_free(d);
        ut_free(i);
        return false;
    }
    if (ut_zlib()->inflate_init(i, kWindowBits, ut_zlib()->version(), (int)sizeof(z_stream)) != Z_OK) {
        ut_zlib()->deflate_end(d);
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
    // The partial flush pushes out all the input taken so far, so the receiver can expand this
    // payload without waiting for the next.
    const int rc = ut_zlib()->deflate(d, Z_PARTIAL_FLUSH);
    const size_t produced = space + 1 - d->avail_out;
    if (rc != Z_OK || d->avail_in != 0 || produced > space) {
        (void)out->resize(start);
        // The output is dropped, but the stream has already taken the payload into its history,
        // hence the reset the caller owes.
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
        const int rc = ut_zlib()->inflate(s, Z_PARTIAL_FLUSH);
        const size_t got = chunk - s->avail_out;
        (void)out->resize(start + got);
        produced += got;
        // Tested after the chunk is appended, so on too_large `out` already holds more than
        // `limit`.
        if (produced > limit) return e_inflate::too_large;
        // Reached when the output ended exactly on a chunk boundary, say at 16384 bytes: the extra
        // pass finds nothing left, which is no error.
        if (rc == Z_BUF_ERROR && got == 0) break;  // nothing more to make now
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK) return e_inflate::corrupt;
        if (s->avail_in == 0 && s->avail_out != 0) break;
    }
    // Input left over, as after a stream end inside the payload, counts as corrupt.
    return s->avail_in == 0 ? e_inflate::ok : e_inflate::corrupt;
}

void c_engine_zlib::reset_deflate() {
    if (deflate_ != nullptr) ut_zlib()->deflate_reset(stream(deflate_));
}

void c_engine_zlib::reset_inflate() {
    if (inflate_ != nullptr) ut_zlib()->inflate_reset(stream(inflate_));
}

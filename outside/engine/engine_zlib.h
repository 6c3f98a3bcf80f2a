// The server's compression of a session: the system's zlib ("libz.so.1"),
// bound at run time once per process (utils/ut_zlib.h), and the pair of streams a session uses
// once the app-connect reply switched compression on. Both ends use the same
// settings (level 9, window bits 12, memory level 5) and partial flushes, and
// each stream runs on across packets until a reset.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_bytes.h"
#include "utils/ut_base.h"

// True when zlib is bound (binding is tried on the first call only).
bool engine_zlib_available();

class c_engine_zlib : public c_utils_base {
public:
    c_engine_zlib() = default;
    ~c_engine_zlib();
    c_engine_zlib(const c_engine_zlib&) = delete;
    c_engine_zlib& operator=(const c_engine_zlib&) = delete;

    // Opens both streams; false when zlib is missing or memory is short.
    [[nodiscard]] bool start();
    // Deflates one payload into out when the result is at most `space` bytes;
    // false when it is larger or deflate failed (the caller then resets and
    // sends the payload plain).
    [[nodiscard]] bool deflate_payload(const uint8_t* payload, size_t length, size_t space,
                                       c_engine_buf* out);
    enum class e_inflate { ok, corrupt, too_large, no_memory };
    // Inflates one compressed payload, appending at most `limit` bytes.
    e_inflate inflate_payload(const uint8_t* payload, size_t length, size_t limit,
                              c_engine_buf* out);
    void reset_deflate();
    void reset_inflate();

private:
    void* deflate_ = nullptr;  // z_stream records
    void* inflate_ = nullptr;
};

// Fuzz target for the stand-in server's connection protocol: the bytes a
// client sends on one TCP connection (verification, app-connect, data
// packets, cancels), as the server's session takes them. The input is fed
// whole, then byte by byte and in pieces of 1 to 7 bytes with the output
// drained after each piece; the last two must answer with the same bytes,
// since cutting the stream into packets may not depend on how the bytes
// arrive. (Fed whole, a cancel may find a reply still unsent and drop it.)
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_handlers.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_options.h"
#include "outside/engine/engine_session.h"
#include "outside/engine/engine_state.h"

#include "fuzz/fuzz_entry.h"

namespace engine_session_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

// Feeds the input whole (mode 0), byte by byte (1) or in pieces of 1 to 7
// bytes (2), draining the output after each; returns all the session sent.
void run(const a_engine_config* cfg, const uint8_t* data, size_t size, int mode,
         c_engine_buf* sent) {
    c_engine_log log;
    c_engine_state state(cfg);
    c_engine_session session(cfg, &log, &state, 1, 2638);
    uint64_t now = 1000;
    size_t at = 0;
    while (at < size && session.reading()) {
        size_t n = mode == 0 ? size - at : mode == 1 ? 1 : at % 7 + 1;
        if (n > size - at) n = size - at;
        session.receive(data + at, n, now);
        at += n;
        for (;;) {
            session.tick(now);
            size_t length = 0;
            const uint8_t* out = session.output(now, &length);
            if (length == 0) break;
            if (!sent->append(out, length)) fail();
            session.sent(length);
        }
        now += 1;
    }
}

}  // namespace

ZRV_FUZZ_ENTRY(engine_session)(const uint8_t* data, size_t size) {
    static a_engine_config* cfg = new a_engine_config;
    // The fuzzer's own SIGTERM handler must not be reached by a stop request.
    g_stop_soon = [] {};
    strcpy(cfg->server_name, "demo");
    uint8_t* copy = static_cast<uint8_t*>(malloc(size + 1));
    if (size != 0) memcpy(copy, data, size);
    c_engine_buf whole, bytes, pieces;
    run(cfg, copy, size, 0, &whole);
    run(cfg, copy, size, 1, &bytes);
    run(cfg, copy, size, 2, &pieces);
    if (bytes.size() != pieces.size() ||
        (bytes.size() != 0 && memcmp(bytes.data(), pieces.data(), bytes.size()) != 0))
        fail();
    free(copy);
    return 0;
}

}  // namespace engine_session_fuzz

// Fuzz target for syncserv's frame reader (outside/syncstream/
// syncserv_frames.h): whatever a client sends. Input: the first byte sets
// the piece size the bytes are fed in (1 to 256), the rest are the bytes.
// Fed whole or in pieces, the reader must see the same hellos, data and
// ends, and fail at the same point.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "outside/syncstream/syncserv_frames.h"

namespace syncserv_frames_fuzz {

using tool_fuzz::fail;

namespace {

struct Record : FrameReader::Sink {
    std::string events;
    std::string current;
    void hello(const uint8_t* p, size_t n) override {
        flush();
        events += "H" + std::to_string(n) + ":" + std::string(reinterpret_cast<const char*>(p), n) + ";";
    }
    void data(const uint8_t* p, size_t n, bool first, uint32_t length) override {
        if (first) {
            flush();
            current = "D" + std::to_string(length) + ":";
        }
        if (n > length) fail();
        current.append(reinterpret_cast<const char*>(p), n);
    }
    void end() override {
        flush();
        events += "E;";
    }
    void flush() {
        events += current;
        current.clear();
    }
};

}  // namespace

ZRV_FUZZ_ENTRY(syncserv_frames)(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = (size_t)data[0] + 1;
    const uint8_t* bytes = data + 1;
    const size_t length = size - 1;
    FrameReader whole_reader, piece_reader;
    Record whole, pieces;
    const bool whole_ok = whole_reader.feed(bytes, length, &whole);
    bool pieces_ok = true;
    for (size_t at = 0; at < length && pieces_ok; at += piece)
        pieces_ok = piece_reader.feed(bytes + at, length - at < piece ? length - at : piece, &pieces);
    whole.flush();
    pieces.flush();
    if (whole_ok != pieces_ok || whole.events != pieces.events) fail();
    if (whole_reader.failed() == whole_ok) fail();
    return 0;
}

}  // namespace syncserv_frames_fuzz

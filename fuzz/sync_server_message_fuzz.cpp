// Fuzz target for the server's message of the synchronisation client
// (ReadServerMessage of vostras/sync/sync_stream.h) over scripted bytes:
// whatever a server sends. Input: the bytes the input object gives. The
// message must consume exactly its 2-byte length and the announced bytes
// and show the text to its first NUL, or fail the input and show nothing.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_stream.h"

namespace sync_server_message_fuzz {

using tool_fuzz::fail;

namespace {

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at;
};
bool read_bytes(void* d, void* buffer, size_t count) {
    Bytes* b = static_cast<Bytes*>(d);
    if (b->size - b->at < count) return false;
    memcpy(buffer, b->data + b->at, count);
    b->at += count;
    return true;
}

std::string g_shown;
int show(const char* text) {
    g_shown = text != nullptr ? text : "";
    return 1;
}

}  // namespace

ZRV_FUZZ_ENTRY(sync_server_message)(const uint8_t* data, size_t size) {
    Bytes b{data, size, 0};
    SyncStreamConnection stream{};
    SyncContext context{};
    context.error_callback = show;
    context.stream = &stream;
    SyncStreamInput in{read_bytes, &b, false};
    g_shown.clear();
    const int result = ReadServerMessage(&in, &context);
    const size_t length = size >= 2 ? (size_t)data[0] << 8 | data[1] : 0;
    if (size < 2 || size - 2 < length) {
        if (result != SYNC_STREAM_INPUT_FAILED || !in.failed || !g_shown.empty()) fail();
        return 0;
    }
    if (result != 0 || in.failed || b.at != 2 + length) fail();
    const std::string text(reinterpret_cast<const char*>(data) + 2, length);
    if (g_shown != text.substr(0, strnlen(text.c_str(), length))) fail();
    return 0;
}

}  // namespace sync_server_message_fuzz

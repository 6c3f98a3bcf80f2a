// Fuzz target for the stream error texts of the synchronisation client
// (FormatStreamError of vostras/sync/sync_stream.h) over arbitrary records
// a library could hand back. Input: type, context, code (16 bits each,
// little-endian), the system code (32 bits), the output buffer's size (one
// byte), then the parameter text, held in a block exactly its capacity
// long (so a read past it is caught) and not necessarily terminated.
#include <cstdint>
#include <cstring>
#include <vector>

#include <cstdlib>

#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_messages.h"
#include "fuzz/tool_fuzz.h"
#include "utils/ut_msg.h"
#include "vostras/sync/sync_stream.h"

namespace sync_stream_error_fuzz {

using tool_fuzz::fail;

namespace {

// The shipped English texts when the build has them (the seed runs), so the
// placeholders of the context and code messages are exercised too.
UTMsgCatalog* english() {
    return fuzz_english_texts();
}

}  // namespace

ZRV_FUZZ_ENTRY(sync_stream_error)(const uint8_t* data, size_t size) {
    if (size < 11) return 0;
    auto u16 = [&](size_t i) { return (uint16_t)(data[i] | data[i + 1] << 8); };
    StreamErrorInfo record{};
    record.stream_type = u16(0);
    record.context = u16(2);
    record.code = u16(4);
    record.system_code = (uint32_t)data[6] | (uint32_t)data[7] << 8 | (uint32_t)data[8] << 16 | (uint32_t)data[9] << 24;
    const size_t out_size = data[10];
    std::vector<char> parameter(data + 11, data + size);
    record.parameter = parameter.empty() ? nullptr : parameter.data();
    record.capacity = parameter.size();
    std::vector<char> out(out_size + 1, '\x7f');
    const size_t n = FormatStreamError(&record, out.data(), out_size, english());
    if (out_size == 0) {
        if (n != 0 || out[0] != '\x7f') fail();
        return 0;
    }
    if (n >= out_size || out[n] != '\0' || strlen(out.data()) != n || out[out_size] != '\x7f') fail();
    if (StreamTypeName(record.stream_type) == nullptr) fail();
    const int32_t context = StreamContextMessageId(record.context);
    const int32_t code = StreamCodeMessageId(record.code);
    if ((context < 9940 || context > 9951) && context != 10017 && context != 10141 && context != 10142) fail();
    if ((code < 4000 || code > 4134) && code != 9952) fail();
    return 0;
}

}  // namespace sync_stream_error_fuzz

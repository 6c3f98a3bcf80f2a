// Fuzz target for reading origin queue ids: any text, and ids written from
// fields the input gives. A text is read only when it has 64 characters
// whose layout digits and position fields are hexadecimal, and then its
// position is those fields'; an id written by the writer reads back as its
// op position (layout 1) or the position plus A plus B (layout 0).
//
// Input: bytes 0-19 the fields of a written id (format version 2, the
// position 8, A 4, B 4, generation 2 bytes, little-endian), then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vostras/logscan/origin_queue_id.h"

#include "fuzz/fuzz_entry.h"

namespace origin_queue_id_fuzz {

namespace {

constexpr size_t kFields = 22;

uint64_t le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

ZRV_FUZZ_ENTRY(origin_queue_id)(const uint8_t* data, size_t size) {
    if (size < kFields) return 0;
    const auto version = static_cast<uint32_t>(le(data, 2));
    const uint64_t position = le(data + 2, 8);
    const auto a = static_cast<uint32_t>(le(data + 10, 4));
    const auto b = static_cast<uint32_t>(le(data + 14, 4));
    const auto generation = static_cast<uint16_t>(le(data + 18, 2));
    const auto kind = static_cast<uint32_t>(data[20] % 3 * 100);
    const int layout = OriginQueueIdLayout(version);
    char id[ORIGIN_QID_DIGITS + 1];
    FormatOriginQueueId(id, layout, generation, "7f7f7f7f7f7f7f7f", position, a, b, kind);
    id[ORIGIN_QID_DIGITS] = '\0';
    uint64_t back = 0;
    if (ParseOriginQueueId(nullptr, id, &back) != 1) abort();
    if (back != (layout == 1 ? position : position + a + b)) abort();

    const std::string text(reinterpret_cast<const char*>(data + kFields), size - kFields);
    uint64_t offset = 0;
    if (ParseOriginQueueId(nullptr, text.c_str(), &offset) == 1) {
        const char* t = text.c_str();
        if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t += 2;
        if (strlen(t) < ORIGIN_QID_DIGITS || !hex(t[8]) || !hex(t[9])) abort();
        const bool one = t[9] == '1';
        const size_t at = one ? 28 : 48;
        uint64_t v = 0;
        for (size_t i = 0; i < 16; ++i) {
            const char c = t[at + i];
            if (!hex(c)) abort();
            v = v << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        if (v != offset) abort();
    }
    return 0;
}

}  // namespace origin_queue_id_fuzz

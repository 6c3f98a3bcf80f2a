// Origin queue ids written and read back (origin_queue_id.h).
#include "vostras/logscan/origin_queue_id.h"

#include <cstring>

#include "utils/ut_message_ids.h"
#include "vostras/tool_common.h"

namespace {

constexpr size_t kLayoutAt = 8;

// The value in `width` (at most 8) lowercase digits, left-padded with '0'
// (a wider value keeps its low digits). The eight nibbles are spread over
// the bytes of a word and turned into digits side by side.
template <size_t width>
void put_hex(char* out, uint32_t value) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    uint64_t x = value;
    x = (x | x << 16) & 0x0000FFFF0000FFFFull;
    x = (x | x << 8) & 0x00FF00FF00FF00FFull;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Full;  // nibble i in byte i
    const uint64_t letters = ((x + 6 * kOnes) >> 4) & kOnes;  // 1 where the nibble is 10 or more
    x += '0' * kOnes + letters * ('a' - '0' - 10);
    char digits[8];
    for (int i = 0; i < 8; ++i) digits[i] = static_cast<char>(x >> (8 * (7 - i)));
    memcpy(out, digits + 8 - width, width);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `width` digits at `text`: false when one is no hexadecimal digit.
bool read_hex(const char* text, size_t width, uint64_t* value) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0) return false;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    *value = v;
    return true;
}

}  // namespace

int OriginQueueIdLayout(uint32_t format_version) {
    return format_version < 39 || (format_version >= 1000 && format_version <= 1004) ? 0 : 1;
}

size_t OriginQueueIdCommitAt(int layout) { return layout == 0 ? 32 : 12; }

void FormatOriginQueueId(char* out, int layout, uint16_t generation, const char* commit, uint64_t op_position,
                         uint32_t a, uint32_t b, uint32_t kind) {
    if (layout == 0) {
        const uint64_t at = op_position + a + b;
        memset(out, '0', 28);
        put_hex<4>(out + 28, generation);
        memcpy(out + 32, commit, ORIGIN_QID_POSITION_DIGITS);
        put_hex<8>(out + 48, static_cast<uint32_t>(at >> 32));
        put_hex<8>(out + 56, static_cast<uint32_t>(at));
        return;
    }
    put_hex<4>(out, generation);
    memcpy(out + 4, "00000100", 8);
    memcpy(out + 12, commit, ORIGIN_QID_POSITION_DIGITS);
    put_hex<8>(out + 28, static_cast<uint32_t>(op_position >> 32));
    put_hex<8>(out + 36, static_cast<uint32_t>(op_position));
    put_hex<8>(out + 44, a);
    put_hex<8>(out + 52, b);
    memcpy(out + 60, "00", 2);
    put_hex<2>(out + 62, kind);
}

int ParseOriginQueueId(ToolMessageCallback error, const char* text, uint64_t* offset) {
    if (text != nullptr && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    const size_t length = text != nullptr ? strnlen(text, ORIGIN_QID_DIGITS) : 0;
    // The layout as the id shows it, for the message.
    char shown[3] = {0, 0, 0};
    if (length > kLayoutAt) shown[0] = text[kLayoutAt];
    if (length > kLayoutAt + 1) shown[1] = text[kLayoutAt + 1];
    uint64_t layout = 0;
    if (length == ORIGIN_QID_DIGITS && read_hex(text + kLayoutAt, 2, &layout) && layout <= 1) {
        const size_t at = layout == 0 ? 48 : 28;
        uint64_t high = 0, low = 0;
        if (read_hex(text + at, 8, &high) && read_hex(text + at + 8, 8, &low)) {
            *offset = high << 32 | low;
            return 1;
        }
    }
    ToolPrintMessage(error, LTL_MSG_QUEUE_ID_LAYOUT, shown);
    return 0;
}

bool OriginQueueIdIsZero(const char* text) {
    if (text == nullptr) return true;
    for (; *text != '\0'; ++text)
        if (*text != '0') return false;
    return true;
}

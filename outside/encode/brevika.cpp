// The stand-in encoding library libbrevika9.so: a frame becomes base64 in
// lines of 76 characters, each ended by a newline, and DecodeMessage takes
// back exactly that form and nothing else. Built against
// vostras/remote/msg_link_abi.h alone; see README.md for the test switches.
#include <cstdlib>
#include <cstring>

#include "vostras/remote/msg_link_abi.h"

#define BREVIKA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kLine = 76;
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct Encoder {
    uint32_t max_length;
    long encodes = 0, decodes = 0;
    long fail_encode, fail_decode;
};

long switch_value(const char* name) {
    const char* text = getenv(name);
    return text != nullptr ? strtol(text, nullptr, 10) : 0;
}

// The encoded length of n bytes: four characters a three, and a newline
// after every line, the last (shorter) one included.
uint64_t encoded_length(uint64_t n) {
    const uint64_t chars = (n + 2) / 3 * 4;
    return chars + (chars + kLine - 1) / kLine;
}

size_t encode(const uint8_t* in, size_t n, char* out) {
    size_t o = 0, on_line = 0;
    const auto put = [&](char c) {
        out[o++] = c;
        if (++on_line == kLine) {
            out[o++] = '\n';
            on_line = 0;
        }
    };
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t b0 = in[i], b1 = i + 1 < n ? in[i + 1] : 0, b2 = i + 2 < n ? in[i + 2] : 0;
        const uint32_t v = b0 << 16 | b1 << 8 | b2;
        put(kAlphabet[v >> 18 & 63]);
        put(kAlphabet[v >> 12 & 63]);
        put(i + 1 < n ? kAlphabet[v >> 6 & 63] : '=');
        put(i + 2 < n ? kAlphabet[v & 63] : '=');
    }
    if (on_line != 0) out[o++] = '\n';
    return o;
}

int value_of(char c) {
    const char* p = c != '\0' ? strchr(kAlphabet, c) : nullptr;
    return p != nullptr ? (int)(p - kAlphabet) : -1;
}

}  // namespace

BREVIKA_EXPORT void* EncodeInit(uint32_t max_length, uint32_t* limit, MsgTextCallback callback, const char* text) {
    (void)text;
    if (switch_value("BREVIKA_FAIL_INIT") != 0) {
        if (callback != nullptr) callback("base64 encoder: start refused by a test switch");
        return nullptr;
    }
    // The longest frame whose encoding still fits the maximum length.
    uint64_t lo = 0, hi = max_length;
    while (lo < hi) {
        const uint64_t mid = (lo + hi + 1) / 2;
        if (encoded_length(mid) <= max_length) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    if (limit != nullptr) *limit = (uint32_t)lo;
    auto* e = new Encoder{max_length, 0, 0, switch_value("BREVIKA_FAIL_ENCODE"), switch_value("BREVIKA_FAIL_DECODE")};
    return e;
}

BREVIKA_EXPORT void EncodeFini(void* handle) { delete static_cast<Encoder*>(handle); }

BREVIKA_EXPORT int EncodeMessage(void* handle, const char* recipient, const void* frame, uint32_t length, void* out,
                                 uint32_t out_size, uint32_t* out_length, void* caller_record) {
    (void)recipient;
    (void)caller_record;
    auto* e = static_cast<Encoder*>(handle);
    if (++e->encodes == e->fail_encode) return 1;
    if (encoded_length(length) > out_size) return 2;
    *out_length = (uint32_t)encode(static_cast<const uint8_t*>(frame), length, static_cast<char*>(out));
    return 0;
}

BREVIKA_EXPORT int DecodeMessage(void* handle, const void* data, uint32_t length, void* out, uint32_t out_size,
                                 uint32_t* out_length) {
    auto* e = static_cast<Encoder*>(handle);
    if (++e->decodes == e->fail_decode) return 1;
    const auto* in = static_cast<const char*>(data);
    auto* bytes = static_cast<uint8_t*>(out);
    // Only the encoder's own form: full lines of 76 characters, a shorter
    // last one, each ended by a newline; padding only at the very end.
    size_t o = 0, i = 0;
    char group[4];
    size_t in_group = 0, on_line = 0;
    bool ended = false;
    while (i < length) {
        const char c = in[i++];
        if (c == '\n') {
            if (on_line == 0 || (on_line != kLine && i != length)) return 3;
            on_line = 0;
            continue;
        }
        if (ended || ++on_line > kLine) return 3;
        group[in_group++] = c;
        if (in_group < 4) continue;
        in_group = 0;
        const int v0 = value_of(group[0]), v1 = value_of(group[1]);
        const int v2 = group[2] == '=' ? -2 : value_of(group[2]);
        const int v3 = group[3] == '=' ? -2 : value_of(group[3]);
        if (v0 < 0 || v1 < 0 || v2 == -1 || v3 == -1 || (v2 == -2 && v3 != -2)) return 3;
        const size_t count = v2 == -2 ? 1 : v3 == -2 ? 2 : 3;
        if (o + count > out_size) return 2;
        const uint32_t v = (uint32_t)v0 << 18 | (uint32_t)v1 << 12 | (uint32_t)(v2 < 0 ? 0 : v2) << 6 |
                           (uint32_t)(v3 < 0 ? 0 : v3);
        // Bits a padded group leaves unused must be zero, as the encoder writes them.
        if ((count == 1 && (v & 0xFFFF) != 0) || (count == 2 && (v & 0xFF) != 0)) return 3;
        bytes[o++] = (uint8_t)(v >> 16);
        if (count > 1) bytes[o++] = (uint8_t)(v >> 8);
        if (count > 2) bytes[o++] = (uint8_t)v;
        ended = count < 3;
    }
    if (in_group != 0 || on_line != 0) return 3;
    *out_length = (uint32_t)o;
    return 0;
}

// The keyless scrambler of hidden files: an RC4-shaped generator whose state
// is set up from two fixed words instead of a key. It obscures, it does not
// protect: anyone with this code reads the file.
#include "utils/ut_hide.h"

#include <cstring>

#include "utils/ut_reader.h"

namespace {

constexpr uint32_t kSeedA = 0x5a6f726cu;
constexpr uint32_t kSeedB = 0x9e3779b9u;
constexpr char kSignature[4] = {'Z', 'o', 'r', 'l'};

// The first four keystream bytes, which fix the marker: byte 0 of every image
// is 0 and bytes 1 to 3 are the scrambled "orl".
void keystream_head(uint8_t out[4]) {
    ut_hide_state st;
    ut_hide_state_init(&st);
    memset(out, 0, 4);
    ut_hide_keystream_xor(out, 4, &st);
}

}  // namespace

void ut_hide_state_init(ut_hide_state* state) {
    uint8_t seed[8];
    ut_writer w(seed, sizeof seed);
    (void)(w.u32le(kSeedA) && w.u32le(kSeedB));
    for (int k = 0; k < 256; ++k) state->s[k] = static_cast<uint8_t>(k);
    uint8_t j = 0;
    for (int k = 0; k < 256; ++k) {
        j = static_cast<uint8_t>(j + state->s[k] + seed[k % 8]);
        uint8_t t = state->s[k];
        state->s[k] = state->s[j];
        state->s[j] = t;
    }
    state->i = 0;
    state->j = 0;
}

void ut_hide_keystream_xor(void* buffer, size_t length, ut_hide_state* state) {
    auto* p = static_cast<uint8_t*>(buffer);
    uint8_t i = state->i;
    uint8_t j = state->j;
    for (size_t n = 0; n < length; ++n) {
        i = static_cast<uint8_t>(i + 1);
        j = static_cast<uint8_t>(j + state->s[i]);
        uint8_t t = state->s[i];
        state->s[i] = state->s[j];
        state->s[j] = t;
        p[n] ^= state->s[static_cast<uint8_t>(state->s[i] + state->s[j])];
    }
    state->i = i;
    state->j = j;
}

int ut_hide_is_hidden(const void* image, size_t length) {
    if (image == nullptr || length < UT_HIDE_HEADER_SIZE + 1) return 0;
    uint8_t head[4];
    keystream_head(head);
    const auto* p = static_cast<const uint8_t*>(image);
    if (p[0] != 0) return 0;
    for (int k = 1; k < 4; ++k)
        if (p[k] != static_cast<uint8_t>(head[k] ^ static_cast<uint8_t>(kSignature[k]))) return 0;
    return 1;
}

size_t ut_hide_stored_size(const void* image, size_t length) {
    if (image == nullptr || length < UT_HIDE_HEADER_SIZE) return 0;
    uint8_t header[UT_HIDE_HEADER_SIZE];
    memcpy(header, image, sizeof header);
    header[0] = static_cast<uint8_t>(kSignature[0]);
    ut_hide_state st;
    ut_hide_state_init(&st);
    uint8_t ks[UT_HIDE_HEADER_SIZE] = {};
    ut_hide_keystream_xor(ks, sizeof ks, &st);
    // Byte 0 was zeroed after scrambling: only bytes 1 to 5 need the stream.
    for (size_t k = 1; k < sizeof header; ++k) header[k] ^= ks[k];
    ut_reader in(header, sizeof header);
    uint16_t content = 0;
    if (!in.skip(sizeof kSignature) || !in.u16le(&content)) return 0;
    return content + UT_HIDE_HEADER_SIZE;
}

int64_t ut_hide_reveal(void* image, size_t length) {
    if (!ut_hide_is_hidden(image, length)) return -1;
    if (ut_hide_stored_size(image, length) != length) return -1;
    auto* p = static_cast<uint8_t*>(image);
    uint8_t head[4];
    keystream_head(head);
    p[0] = static_cast<uint8_t>(head[0] ^ static_cast<uint8_t>(kSignature[0]));
    ut_hide_state st;
    ut_hide_state_init(&st);
    ut_hide_keystream_xor(p, length, &st);
    if (memcmp(p, kSignature, sizeof kSignature) != 0) return -1;
    size_t content = length - UT_HIDE_HEADER_SIZE;
    memmove(p, p + UT_HIDE_HEADER_SIZE, content);
    return static_cast<int64_t>(content);
}

int ut_hide_build(const void* content, size_t length, void* out) {
    if (length > UT_HIDE_MAX_CONTENT || out == nullptr || (content == nullptr && length > 0)) return 0;
    auto* p = static_cast<uint8_t*>(out);
    // The content may sit at the start of `out` itself: move it first.
    if (length > 0) memmove(p + UT_HIDE_HEADER_SIZE, content, length);
    ut_writer header(p, UT_HIDE_HEADER_SIZE);
    if (!header.bytes(kSignature, sizeof kSignature) || !header.u16le(static_cast<uint16_t>(length))) return 0;
    ut_hide_state st;
    ut_hide_state_init(&st);
    ut_hide_keystream_xor(p, length + UT_HIDE_HEADER_SIZE, &st);
    p[0] = 0;
    return 1;
}

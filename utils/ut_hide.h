// Hidden files: a text kept on disk behind a keyless stream scrambler, so that
// it is not plain to read. The file-hiding tool writes them and the ini reader
// (ut_cfg) reads them back; the scrambler also serves other small records that
// want the same obscuring. Image layout before scrambling: the signature
// "Zorl", the content length (16-bit little-endian), then the content; after
// scrambling byte 0 is set to 0, which is the first byte of the marker.
#pragma once
#include <cstddef>
#include <cstdint>

struct ut_hide_state {
    uint8_t s[256];
    uint8_t i;
    uint8_t j;
};

constexpr size_t UT_HIDE_HEADER_SIZE = 6;
// The content length is a 16-bit field.
constexpr size_t UT_HIDE_MAX_CONTENT = 0xFFFF;

void ut_hide_state_init(ut_hide_state* state);
// XORs the buffer with the state's next keystream bytes; the state advances.
void ut_hide_keystream_xor(void* buffer, size_t length, ut_hide_state* state);

// 1 when the image begins with the hidden-file marker and holds at least the
// header and one byte.
int ut_hide_is_hidden(const void* image, size_t length);
// The image size its header announces (content length + 6), read from the
// still scrambled image; 0 when the image is shorter than the header.
size_t ut_hide_stored_size(const void* image, size_t length);
// Unscrambles a hidden image in place and moves its content to the start of
// the buffer. The content length, or -1 when the marker, the signature or the
// announced size do not check out (the buffer is then undefined).
[[nodiscard]] int64_t ut_hide_reveal(void* image, size_t length);
// Builds the hidden image of `content` into `out` (content length + 6 bytes;
// the content may lie at the start of `out`).
// 0 when the content is longer than the 16-bit length field can say.
[[nodiscard]] int ut_hide_build(const void* content, size_t length, void* out);

// The bounded reader's comparison and the growable byte buffer.
#include "outside/engine/engine_bytes.h"

#include <cstring>

#include "utils/ut_alloc.h"

// Unlike the getters, a mismatch leaves ok as it was, so a decoder can try another value at the
// same place.
bool a_engine_reader::match(const void* expected, size_t n) {
    if (!ok || left < n || memcmp(at, expected, n) != 0) return false;
    return skip(n);
}

c_engine_buf::~c_engine_buf() { ut_free(data_); }

bool c_engine_buf::reserve(size_t capacity) {
    // Room is counted from head_, so bytes consumed at the front do not count as free here.
    if (head_ + capacity <= capacity_) return true;
    if (capacity > kMax) return false;
    // The consumed front is reused when it is at least as large as what
    // must move into it, so every byte moves at most once per byte taken.
    if (capacity <= capacity_ && head_ >= size_) {
        if (size_ != 0) memcpy(data_, data_ + head_, size_);
        head_ = 0;
        return true;
    }
    // Doubles from the present size, at least 256: a need of 1000 goes 256, 512, 1024. Since
    // capacity is at most kMax, the loop ends there at the latest. The old block is freed only
    // after the copy, so a failed allocation loses nothing. Pointers from data() or extend() do
    // not survive a move.
    size_t grown = capacity_ < 256 ? 256 : capacity_;
    while (grown < capacity) grown = grown > kMax / 2 ? kMax : grown * 2;
    auto* block = static_cast<uint8_t*>(ut_try_alloc(grown));
    if (block == nullptr) return false;
    if (size_ != 0) memcpy(block, data_ + head_, size_);
    ut_free(data_);
    data_ = block;
    head_ = 0;
    capacity_ = grown;
    return true;
}

bool c_engine_buf::resize(size_t n) {
    if (n > size_) {
        if (!reserve(n)) return false;
        // Reused room still holds old bytes, so the new part is cleared explicitly.
        memset(data_ + head_ + size_, 0, n - size_);
    }
    size_ = n;
    if (size_ == 0) head_ = 0;
    return true;
}

bool c_engine_buf::append_grown(const void* bytes, size_t n) {
    if (n == 0) return true;
    // Comparing with kMax - size_ keeps size_ + n from wrapping around for a huge n.
    if (n > kMax - size_ || !reserve(size_ + n)) return false;
    memcpy(data_ + head_ + size_, bytes, n);
    size_ += n;
    return true;
}

bool c_engine_buf::append_text(const char* text) { return append(text, strlen(text)); }

bool c_engine_buf::put_u16be(uint16_t v) {
    uint8_t b[2];
    engine_put_u16be(b, v);
    return append(b, 2);
}

bool c_engine_buf::put_u32be(uint32_t v) {
    uint8_t b[4];
    engine_put_u32be(b, v);
    return append(b, 4);
}

bool c_engine_buf::put_u32le(uint32_t v) {
    uint8_t b[4];
    engine_put_u32le(b, v);
    return append(b, 4);
}

void c_engine_buf::consume(size_t n) {
    // An emptied buffer starts again at the front, which gives its whole block back to append.
    if (n >= size_) {
        size_ = 0;
        head_ = 0;
        return;
    }
    head_ += n;
    size_ -= n;
}

// The other buffer's old block is freed first, so it must not be this one.
void c_engine_buf::move_to(c_engine_buf* other) {
    ut_free(other->data_);
    other->data_ = data_;
    other->head_ = head_;
    other->size_ = size_;
    other->capacity_ = capacity_;
    data_ = nullptr;
    head_ = size_ = capacity_ = 0;
}

bool engine_append_hex(c_engine_buf* out, const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    // Checked before doubling, so that 2 * n cannot overflow.
    if (n > c_engine_buf::kMax / 2) return false;
    uint8_t* at = out->extend(2 * n);
    if (at == nullptr) return false;
    for (size_t i = 0; i < n; ++i) {
        at[2 * i] = (uint8_t)digits[bytes[i] >> 4];
        at[2 * i + 1] = (uint8_t)digits[bytes[i] & 15];
    }
    return true;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Bytes decoded before a bad character stay in out.
bool engine_parse_hex(const char* text, c_engine_buf* out) {
    const char* p = text;
    while (*p != '\0') {
        if (*p == ' ' || *p == '\t') {
            ++p;
            continue;
        }
        const int hi = hex_value(p[0]);
        // The second character is read only after a good first one, so the scan cannot pass the
        // closing NUL. A blank inside a pair fails: "4 1" is refused, "41 42" gives two bytes.
        const int lo = hi < 0 ? -1 : hex_value(p[1]);
        if (hi < 0 || lo < 0) return false;
        if (!out->put_u8((uint8_t)(hi << 4 | lo))) return false;
        p += 2;
    }
    return true;
}

// For example "a b%" becomes "a%20b%25". A failure part way leaves what was already appended.
bool engine_append_escaped(c_engine_buf* out, const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    // Runs of plain bytes go in one copy: the logs carry whole statements.
    size_t i = 0;
    while (i < n) {
        size_t run = i;
        while (run < n && bytes[run] > ' ' && bytes[run] < 0x7F && bytes[run] != '%') ++run;
        if (run > i && !out->append(bytes + i, run - i)) return false;
        // The text ended in plain bytes, so there is no byte left to escape.
        if (run == n) break;
        const uint8_t b = bytes[run];
        const char esc[3] = {'%', digits[b >> 4], digits[b & 15]};
        if (!out->append(esc, 3)) return false;
        i = run + 1;
    }
    return true;
}

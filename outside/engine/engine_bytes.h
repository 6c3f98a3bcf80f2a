// Bytes in and out of the stand-in server: the bounded reader through which
// every decoder of received bytes reads, and the growable buffer into which
// every encoder writes. Received lengths are never used for pointer
// arithmetic before the reader has checked them against what is left.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "utils/ut_base.h"

// A view of (pointer, bytes left). Every getter fails, without moving, when
// fewer bytes remain than it needs; `ok` stays false after the first failure
// so a decoder may read a run of fields and test once.
struct a_engine_reader {
    const uint8_t* at = nullptr;
    size_t left = 0;
    bool ok = true;

    a_engine_reader() = default;
    a_engine_reader(const void* data, size_t length)
        : at(static_cast<const uint8_t*>(data)), left(data != nullptr ? length : 0) {}

    bool need(size_t n) {
        if (!ok || left < n) ok = false;
        return ok;
    }
    bool skip(size_t n) {
        if (!need(n)) return false;
        at += n;
        left -= n;
        return true;
    }
    bool u8(uint8_t* out) {
        if (!need(1)) return false;
        *out = at[0];
        return skip(1);
    }
    bool u16le(uint16_t* out) {
        if (!need(2)) return false;
        *out = (uint16_t)(at[0] | (at[1] << 8));
        return skip(2);
    }
    bool u16be(uint16_t* out) {
        if (!need(2)) return false;
        *out = (uint16_t)((at[0] << 8) | at[1]);
        return skip(2);
    }
    bool u32le(uint32_t* out) {
        if (!need(4)) return false;
        *out = (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) |
               ((uint32_t)at[3] << 24);
        return skip(4);
    }
    bool u32be(uint32_t* out) {
        if (!need(4)) return false;
        *out = ((uint32_t)at[0] << 24) | ((uint32_t)at[1] << 16) | ((uint32_t)at[2] << 8) |
               (uint32_t)at[3];
        return skip(4);
    }
    // Hands out the position of the next n bytes and moves past them.
    bool bytes(size_t n, const uint8_t** out) {
        if (!need(n)) return false;
        *out = at;
        return skip(n);
    }
    // Whether the next bytes equal the given ones; moves past them when so.
    bool match(const void* expected, size_t n);
};

// Little- and big-endian stores into a fixed place.
inline void engine_put_u16le(uint8_t* at, uint16_t v) {
    at[0] = (uint8_t)v;
    at[1] = (uint8_t)(v >> 8);
}
inline void engine_put_u16be(uint8_t* at, uint16_t v) {
    at[0] = (uint8_t)(v >> 8);
    at[1] = (uint8_t)v;
}
inline void engine_put_u32le(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = (uint8_t)(v >> (8 * i));
}
inline uint32_t engine_get_u32le(const uint8_t* at) {
    return (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) | ((uint32_t)at[3] << 24);
}
inline void engine_put_u32be(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = (uint8_t)(v >> (24 - 8 * i));
}
// The low n bytes (1, 2, 4 or 8) of v, little-endian. A native store where
// the host is little-endian: bytes stored one by one and then read back as
// one word stall the processor on every value of a fetch.
inline void engine_put_le(uint8_t* at, uint64_t v, size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        switch (n) {
        case 1: *at = (uint8_t)v; return;
        case 2: { const uint16_t w = (uint16_t)v; memcpy(at, &w, 2); return; }
        case 4: { const uint32_t w = (uint32_t)v; memcpy(at, &w, 4); return; }
        case 8: memcpy(at, &v, 8); return;
        default: break;
        }
    }
    for (size_t k = 0; k < n; ++k) at[k] = (uint8_t)(v >> (8 * k));
}
// n bytes copied, the short runs a row's values mostly are with fixed-size
// moves in place of a call.
inline void engine_copy_bytes(uint8_t* to, const uint8_t* from, size_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t a, b;
        memcpy(&a, from, 8);
        memcpy(&b, from + n - 8, 8);
        memcpy(to, &a, 8);
        memcpy(to + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t a, b;
        memcpy(&a, from, 4);
        memcpy(&b, from + n - 4, 4);
        memcpy(to, &a, 4);
        memcpy(to + n - 4, &b, 4);
    } else if (n != 0 && n < 4) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    } else if (n != 0) {
        memcpy(to, from, n);
    }
}

// A growable block of bytes from the guarded allocator. Growth that would
// pass kMax, or that finds no memory, fails and leaves the contents as they
// were; the appenders report it and callers treat it as out of memory.
class c_engine_buf : public c_utils_base {
public:
    static constexpr size_t kMax = (size_t)64 << 20;

    c_engine_buf() = default;
    ~c_engine_buf();
    c_engine_buf(const c_engine_buf&) = delete;
    c_engine_buf& operator=(const c_engine_buf&) = delete;

    uint8_t* data() { return data_ + head_; }
    const uint8_t* data() const { return data_ + head_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    [[nodiscard]] bool reserve(size_t capacity);
    // Makes the size n: new bytes are zero.
    [[nodiscard]] bool resize(size_t n);
    [[nodiscard]] bool append(const void* bytes, size_t n) {
        // Room at the end: no call (replies are built from many small items).
        if (n <= capacity_ - head_ - size_) {
            if (n != 0) memcpy(data_ + head_ + size_, bytes, n);
            size_ += n;
            return true;
        }
        return append_grown(bytes, n);
    }
    // Room for n more bytes at the end, and where they go (the size grows
    // by n); null when memory is exhausted. The caller writes all n.
    [[nodiscard]] uint8_t* extend(size_t n) {
        if (n > capacity_ - head_ - size_ && (n > kMax - size_ || !reserve(size_ + n))) return nullptr;
        uint8_t* at = data_ + head_ + size_;
        size_ += n;
        return at;
    }
    [[nodiscard]] bool append_text(const char* text);
    [[nodiscard]] bool put_u8(uint8_t v) { return append(&v, 1); }
    [[nodiscard]] bool put_u16be(uint16_t v);
    [[nodiscard]] bool put_u32be(uint32_t v);
    [[nodiscard]] bool put_u32le(uint32_t v);
    // Drops the first n bytes (all when n is larger). The rest stays where
    // it is: output taken a packet at a time costs no moves of what follows.
    void consume(size_t n);
    void clear() {
        size_ = 0;
        head_ = 0;
    }
    // Hands the block to another buffer, leaving this one empty.
    void move_to(c_engine_buf* other);

private:
    [[nodiscard]] bool append_grown(const void* bytes, size_t n);
    uint8_t* data_ = nullptr;  // the block; the bytes start head_ into it
    size_t head_ = 0;          // bytes consumed at the front, not yet reused
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Appends the bytes as lower-case hex.
[[nodiscard]] bool engine_append_hex(c_engine_buf* out, const uint8_t* bytes, size_t n);
// Decodes hex text (blanks between byte pairs allowed) into out; false for an
// odd digit count or any other character.
[[nodiscard]] bool engine_parse_hex(const char* text, c_engine_buf* out);
// Appends a text with every byte outside '!'..'~', and '%', as %XX, so a
// logged value is one word.
[[nodiscard]] bool engine_append_escaped(c_engine_buf* out, const uint8_t* bytes, size_t n);

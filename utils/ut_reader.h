// Bounded byte cursors: the one way packets, items, pages and file records are
// read and written. A ut_reader is a view of (position, bytes left) over bytes
// that came from outside; every getter checks what it needs against what is
// left and, when too few bytes remain, fails without moving, so a length taken
// from the data is never used for pointer arithmetic before it has been
// checked. A ut_writer is its mirror over a caller's buffer of known size.
// Neither allocates nor owns its bytes; both are cheap to copy, so a decoder can
// try a reading on a copy and keep it only when it succeeds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

class ut_reader {
public:
    ut_reader() = default;
    ut_reader(const void* data, size_t length)
        : start_(static_cast<const uint8_t*>(data)), cur_(start_), left_(data ? length : 0) {}

    size_t left() const { return left_; }
    bool empty() const { return left_ == 0; }
    // Bytes taken since the reader was made.
    size_t offset() const { return static_cast<size_t>(cur_ - start_); }
    const uint8_t* position() const { return cur_; }

    [[nodiscard]] bool u8(uint8_t* out) {
        if (left_ < 1) return false;
        *out = *cur_;
        advance(1);
        return true;
    }
    [[nodiscard]] bool u16be(uint16_t* out) { return number(out, 2, true); }
    [[nodiscard]] bool u16le(uint16_t* out) { return number(out, 2, false); }
    [[nodiscard]] bool u32be(uint32_t* out) { return number(out, 4, true); }
    [[nodiscard]] bool u32le(uint32_t* out) { return number(out, 4, false); }
    [[nodiscard]] bool u64be(uint64_t* out) { return number(out, 8, true); }
    [[nodiscard]] bool u64le(uint64_t* out) { return number(out, 8, false); }
    // A two's-complement field: the bytes of its unsigned form.
    [[nodiscard]] bool i32le(int32_t* out) {
        uint32_t value = 0;
        if (!u32le(&value)) return false;
        *out = static_cast<int32_t>(value);
        return true;
    }

    // A view of the next n bytes, taken.
    [[nodiscard]] bool bytes(size_t n, const uint8_t** out) {
        if (left_ < n) return false;
        *out = cur_;
        advance(n);
        return true;
    }
    [[nodiscard]] bool copy(void* out, size_t n) {
        if (left_ < n) return false;
        if (n) memcpy(out, cur_, n);
        advance(n);
        return true;
    }
    [[nodiscard]] bool skip(size_t n) {
        if (left_ < n) return false;
        advance(n);
        return true;
    }
    // Takes the next n bytes when they equal `expected`; otherwise stays.
    [[nodiscard]] bool expect(const void* expected, size_t n) {
        if (left_ < n || (n && memcmp(cur_, expected, n) != 0)) return false;
        advance(n);
        return true;
    }
    // A NUL-terminated text of at most max characters, taken with its NUL; the
    // text is a view into the data. Fails when no NUL lies within the next
    // max + 1 bytes (or before the end).
    [[nodiscard]] bool cstring(size_t max, const char** text, size_t* length) {
        size_t window = left_ <= max ? left_ : max + 1;
        const void* nul = window ? memchr(cur_, 0, window) : nullptr;
        if (!nul) return false;
        size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - cur_);
        *text = reinterpret_cast<const char*>(cur_);
        if (length) *length = n;
        advance(n + 1);
        return true;
    }
    // The next n bytes as a reader of their own, taken from this one.
    [[nodiscard]] bool sub(size_t n, ut_reader* out) {
        if (left_ < n) return false;
        *out = ut_reader(cur_, n);
        advance(n);
        return true;
    }

private:
    template <typename T>
    bool number(T* out, size_t n, bool big_endian) {
        if (left_ < n) return false;
        T value = 0;
        for (size_t i = 0; i < n; ++i) {
            size_t at = big_endian ? i : n - 1 - i;
            value = static_cast<T>((value << 8) | cur_[at]);
        }
        *out = value;
        advance(n);
        return true;
    }
    void advance(size_t n) {
        cur_ += n;
        left_ -= n;
    }

    const uint8_t* start_ = nullptr;
    const uint8_t* cur_ = nullptr;
    size_t left_ = 0;
};

class ut_writer {
public:
    ut_writer() = default;
    ut_writer(void* buffer, size_t size)
        : start_(static_cast<uint8_t*>(buffer)), cur_(start_), left_(buffer ? size : 0) {}

    size_t left() const { return left_; }
    // Bytes written since the writer was made.
    size_t written() const { return static_cast<size_t>(cur_ - start_); }
    uint8_t* position() const { return cur_; }

    [[nodiscard]] bool u8(uint8_t value) { return number(value, 1, true); }
    [[nodiscard]] bool u16be(uint16_t value) { return number(value, 2, true); }
    [[nodiscard]] bool u16le(uint16_t value) { return number(value, 2, false); }
    [[nodiscard]] bool u32be(uint32_t value) { return number(value, 4, true); }
    [[nodiscard]] bool u32le(uint32_t value) { return number(value, 4, false); }
    [[nodiscard]] bool u64be(uint64_t value) { return number(value, 8, true); }
    [[nodiscard]] bool u64le(uint64_t value) { return number(value, 8, false); }
    [[nodiscard]] bool i32le(int32_t value) { return u32le(static_cast<uint32_t>(value)); }
    [[nodiscard]] bool bytes(const void* data, size_t n) {
        if (left_ < n) return false;
        if (n) memcpy(cur_, data, n);
        advance(n);
        return true;
    }
    [[nodiscard]] bool zeros(size_t n) {
        if (left_ < n) return false;
        if (n) memset(cur_, 0, n);
        advance(n);
        return true;
    }
    // The first length bytes of text and a NUL.
    [[nodiscard]] bool cstring(const char* text, size_t length) {
        if (left_ < length || left_ - length < 1) return false;
        return bytes(text, length) && u8(0);
    }

private:
    bool number(uint64_t value, size_t n, bool big_endian) {
        if (left_ < n) return false;
        for (size_t i = 0; i < n; ++i) {
            size_t at = big_endian ? n - 1 - i : i;
            cur_[at] = static_cast<uint8_t>(value >> (8 * i));
        }
        advance(n);
        return true;
    }
    void advance(size_t n) {
        cur_ += n;
        left_ -= n;
    }

    uint8_t* start_ = nullptr;
    uint8_t* cur_ = nullptr;
    size_t left_ = 0;
};

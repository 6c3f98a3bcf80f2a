// The growable text buffer that the content tokenizer fills with bodies and
// the agent's readers of message content keep their texts in. It grows by
// its own rule, not GrowBuffer's: to capacity × 1.4, or n × 1.4 when that is
// still short, each product of the double 1.4 formed in extended precision
// and cut toward zero (1000 gives 1399, not the 1400 a double product
// rounds to). The text is always NUL-terminated; the length leaves the NUL out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "utils/ut_alloc.h"

constexpr size_t TEXT_BUFFER_FIRST_SIZE = 1000;

class TextBuffer {
public:
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) noexcept { ut_free(block); }

    // A buffer of TEXT_BUFFER_FIRST_SIZE bytes; null when memory runs out.
    static TextBuffer* create();
    static void destroy(TextBuffer* buffer) { delete buffer; }

    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    // The capacity the rule gives for at least n bytes (the capacity itself
    // when it holds them); 0 when the product would not fit a size.
    static size_t grownCapacity(size_t capacity, size_t n);

    void clear();
    // Room for n bytes: false, unchanged, when memory runs out.
    [[nodiscard]] bool reserve(size_t n);
    // SIZE_MAX as the length: up to the text's NUL.
    [[nodiscard]] bool append(const char* text, size_t length);
    [[nodiscard]] bool appendByte(char byte);
    // Appends the bytes with the capacity appendByte would reach taking
    // them one at a time, but in one copy (the tokenizer's bodies).
    [[nodiscard]] bool appendBytewise(const char* text, size_t length);

    const char* data() const { return data_; }
    size_t length() const { return length_; }
    size_t capacity() const { return capacity_; }

private:
    TextBuffer() = default;
    [[nodiscard]] bool resizeTo(size_t capacity);
    ~TextBuffer() { ut_free(data_); }

    char* data_ = nullptr;
    size_t capacity_ = 0;
    size_t length_ = 0;
};

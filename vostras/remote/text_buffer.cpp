// The growable text buffer (text_buffer.h).
#include "vostras/remote/text_buffer.h"

#include <cstring>

namespace {

// The double 1.4 (a little below 1.4) times the value in extended
// precision, cut toward zero; 0 when it does not fit.
size_t TimesFactor(size_t value) {
    constexpr double kFactor = 1.4;
    const long double product = static_cast<long double>(value) * static_cast<long double>(kFactor);
    if (product >= static_cast<long double>(SIZE_MAX / 2)) return 0;
    return static_cast<size_t>(product);
}

}  // namespace

TextBuffer* TextBuffer::create() {
    TextBuffer* buffer = new (std::nothrow) TextBuffer;
    if (buffer == nullptr) return nullptr;
    buffer->data_ = static_cast<char*>(ut_try_alloc(TEXT_BUFFER_FIRST_SIZE));
    if (buffer->data_ == nullptr) {
        delete buffer;
        return nullptr;
    }
    buffer->capacity_ = TEXT_BUFFER_FIRST_SIZE;
    buffer->data_[0] = '\0';
    return buffer;
}

size_t TextBuffer::grownCapacity(size_t capacity, size_t n) {
    if (capacity >= n) return capacity;
    size_t grown = TimesFactor(capacity);
    if (grown < n) grown = TimesFactor(n);
    // A product that truncates below n (n of 1) still has to hold n.
    if (grown != 0 && grown < n) grown = n;
    return grown;
}

void TextBuffer::clear() {
    length_ = 0;
    if (data_ != nullptr) data_[0] = '\0';
}

bool TextBuffer::reserve(size_t n) {
    if (capacity_ >= n) return true;
    const size_t grown = grownCapacity(capacity_, n);
    return grown != 0 && resizeTo(grown);
}

bool TextBuffer::resizeTo(size_t grown) {
    // A fresh block and a copy: a failed resize must leave the text in place.
    char* data = static_cast<char*>(ut_try_alloc(grown));
    if (data == nullptr) return false;
    if (data_ != nullptr) {
        memcpy(data, data_, length_ + 1);
        ut_free(data_);
    } else {
        data[0] = '\0';
    }
    data_ = data;
    capacity_ = grown;
    return true;
}

bool TextBuffer::append(const char* text, size_t length) {
    if (length == SIZE_MAX) length = strlen(text);
    if (length > SIZE_MAX / 2 - length_) return false;
    const size_t end = length_ + length;
    // The rule sizes for the bytes; the NUL takes one more step only when
    // they fill the buffer exactly.
    if (!reserve(end) || !reserve(end + 1)) return false;
    if (length != 0) memcpy(data_ + length_, text, length);
    length_ = end;
    data_[length_] = '\0';
    return true;
}

bool TextBuffer::appendByte(char byte) { return append(&byte, 1); }

bool TextBuffer::appendBytewise(const char* text, size_t length) {
    if (length > SIZE_MAX / 4 - length_) return false;
    const size_t end = length_ + length;
    // Each byte (and then its NUL) asks for one more than the capacity.
    size_t capacity = capacity_;
    while (capacity < end + 1) {
        capacity = grownCapacity(capacity, capacity + 1);
        if (capacity == 0) return false;
    }
    if (capacity != capacity_ && !resizeTo(capacity)) return false;
    if (length != 0) memcpy(data_ + length_, text, length);
    length_ = end;
    data_[length_] = '\0';
    return true;
}

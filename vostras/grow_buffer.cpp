// The growable byte buffer: every operation first makes room through
// ensure(), the one place that allocates.
#include "vostras/grow_buffer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/unix/ut_fatal.h"

namespace {

constexpr size_t kMaxLength = INT32_MAX;

[[noreturn]] void out_of_memory() { ut_fatal_exit("Out of memory"); }

// The smallest 16k - 2 that holds n.
constexpr uint64_t round_capacity(uint64_t n) { return ((n + 17) & ~uint64_t{15}) - 2; }

// The content length after adding `more` bytes: a length past the 32-bit
// field cannot be held, which is exhaustion as far as the buffer goes.
size_t grown_length(int32_t length, size_t more) {
    if (more > kMaxLength - (size_t)length) out_of_memory();
    return (size_t)length + more;
}

}  // namespace

uint32_t GrowBuffer::grownCapacity(uint32_t capacity, size_t needed) {
    // Half as much again as the capacity held: growing in 16-byte steps
    // copies the whole content every few appends once the block cannot be
    // extended in place. The small capacities stay 14, 30, 46.
    const uint64_t geometric = std::min<uint64_t>(capacity + capacity / 2, kMaxLength + 1);
    return (uint32_t)round_capacity(std::max<uint64_t>(needed, geometric));
}

void GrowBuffer::ensure(size_t needed) {
    if (needed <= capacity) return;
    const uint32_t grown = grownCapacity(capacity, needed);
    // A null block is allocated afresh: ut_realloc would hand back null there.
    void* block = data == nullptr ? ut_alloc(grown) : ut_realloc(data, grown);
    if (block == nullptr) out_of_memory();
    data = static_cast<char*>(block);
    capacity = grown;
}

ptrdiff_t GrowBuffer::ownOffset(const void* bytes) const {
    const uintptr_t at = (uintptr_t)bytes, base = (uintptr_t)data;
    return data != nullptr && at >= base && at - base < capacity ? (ptrdiff_t)(at - base) : -1;
}

void GrowBuffer::appendBytes(size_t count, const void* bytes) {
    const size_t end = grown_length(length, count);
    // Bytes of this very buffer move with it when it grows.
    const ptrdiff_t own = ownOffset(bytes);
    ensure(end);
    if (count > 0) memmove(data + length, own >= 0 ? data + own : bytes, count);
    length = (int32_t)end;
}

void GrowBuffer::appendText(const char* text) {
    if (text == nullptr) return;
    const size_t n = strlen(text);
    const size_t end = grown_length(length, n);
    const ptrdiff_t own = ownOffset(text);
    ensure(end + 1);
    memmove(data + length, own >= 0 ? data + own : text, n);
    data[end] = '\0';
    length = (int32_t)end;
}

void GrowBuffer::appendChar(char byte) {
    const size_t end = grown_length(length, 1);
    ensure(end);
    data[length] = byte;
    length = (int32_t)end;
}

void GrowBuffer::terminate() {
    ensure((size_t)length + 1);
    data[length] = '\0';
}

void GrowBuffer::insertText(size_t position, const char* text) {
    if (text == nullptr) return;
    const size_t n = strlen(text);
    const size_t old_end = (size_t)length;
    const size_t end = grown_length(length, n);
    if (position > old_end) position = old_end;
    if (n == 0) return;
    // A text of this very buffer would move, in part or whole, under the
    // shift below: it goes in from a copy.
    if (ownOffset(text) >= 0) {
        GrowBuffer copy{};
        copy.appendBytes(n + 1, text);
        insertText(position, copy.data);
        copy.release();
        return;
    }
    ensure(end);
    memmove(data + position + n, data + position, old_end - position);
    memcpy(data + position, text, n);
    length = (int32_t)end;
}

char* GrowBuffer::reserve(size_t count) {
    ensure(grown_length(length, count));
    return data + length;
}

void GrowBuffer::resize(size_t size) {
    if (size > kMaxLength) out_of_memory();
    if (size == 0) {
        release();
        return;
    }
    void* block = data == nullptr ? ut_alloc(size) : ut_realloc(data, size);
    if (block == nullptr) out_of_memory();
    data = static_cast<char*>(block);
    length = (int32_t)size;
    capacity = (uint32_t)size;
}

void GrowBuffer::release() {
    ut_free(data);
    data = nullptr;
    length = 0;
    capacity = 0;
}

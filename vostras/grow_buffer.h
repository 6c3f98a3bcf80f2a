// The tools' growable byte buffer: reload-script statements, hook-procedure
// calls and file names are assembled in one. A zero-initialised record is
// an empty buffer; the block comes from the guarded allocation and its
// owner gives it back with release() (or ut_free on data). Capacities keep
// the form 16k - 2 (14, 30, 46, ...) except right after resize(), which
// sets an exact size; a buffer grows by at least half its capacity. Memory exhaustion, and a size the 32-bit length cannot hold,
// end the process through the fatal "Out of memory" exit: no operation
// returns a failure. The bytes or text appended or inserted may be a part
// of the buffer itself.
#pragma once
#include <cstddef>
#include <cstdint>

struct GrowBuffer {
    int32_t length;     // bytes of content
    uint32_t capacity;  // bytes allocated
    char* data;         // null while nothing was allocated

    void appendBytes(size_t count, const void* bytes);
    // The text and its NUL, which stays after the content uncounted. A null
    // text changes nothing.
    void appendText(const char* text);
    void appendChar(char byte);
    // A NUL after the content, not counted in the length.
    void terminate();
    // The text without its NUL at a byte position; a position past the end
    // appends. A null text changes nothing.
    void insertText(size_t position, const char* text);
    // Room for count more bytes: the end of the content (the length stays).
    char* reserve(size_t count);
    // Exactly size bytes, with length and capacity both size; 0 frees.
    void resize(size_t size);
    // Frees the block: an empty buffer again.
    void release();

    // The capacity a buffer of `capacity` bytes takes on when it needs
    // `needed` bytes (needed > capacity, at most INT32_MAX + 1).
    static uint32_t grownCapacity(uint32_t capacity, size_t needed);

private:
    void ensure(size_t needed);
    // Where bytes lie in this buffer's own block; -1 when elsewhere.
    ptrdiff_t ownOffset(const void* bytes) const;
};

// UT byte streams: abstract input and output streams, buffered streams that
// work on a window [cur, end) of memory, readers and writers that sit on
// another stream with a caller's buffer or a built-in 4096-byte one, and
// streams over a fixed memory block. The charset converter moves text through
// them. A stream has one state word: 0 while good, 1 once it ended, failed or
// was closed, with no way back; counts shorter than asked show how far an
// operation got. Streams never own their source, target or buffers, never
// flush or close implicitly, and never allocate.
#pragma once
#include <cstddef>
#include <cstdint>
#include "utils/ut_base.h"

class UTOStream;

class UTIStream : public c_utils_base {
public:
    UTIStream() = default;
    UTIStream(const UTIStream&) = delete;
    UTIStream& operator=(const UTIStream&) = delete;
    virtual ~UTIStream() = default;

    // The count read; 0 means the end of the data.
    [[nodiscard]] virtual size_t read(void* buffer, size_t n) = 0;
    // The count of bytes really skipped.
    virtual size_t skip(size_t n);
    // Passes up to n bytes to the output; returns the count the output took.
    virtual size_t copyTo(UTOStream* output, size_t n);
    virtual int isBuffered() const { return 0; }
    virtual void close() { state_ = 1; }

    int good() const { return state_ == 0; }
    int state() const { return state_; }
    [[nodiscard]] size_t readBytes(void* buffer, size_t n) { return read(buffer, n); }
    [[nodiscard]] size_t readByte(uint8_t* out) { return read(out, 1); }
    // The byte read, or 0 when there was none (the state tells which).
    UTIStream& readChar(char* out);

protected:
    int32_t state_ = 0;
};

class UTBufferedIStream : public UTIStream {
public:
    UTBufferedIStream() = default;

    size_t read(void* buffer, size_t n) override;
    size_t skip(size_t n) override;
    size_t copyTo(UTOStream* output, size_t n) override;
    int isBuffered() const override { return 1; }
    void close() override;
    // Makes a new window of unread bytes, or closes the stream at the end.
    virtual void fill() = 0;

    // Takes the byte at cur when the window holds one, else reads through
    // read (and so fill).
    [[nodiscard]] size_t readByte(uint8_t* out) {
        if (cur_ != end_) {
            *out = *cur_++;
            return 1;
        }
        return read(out, 1);
    }
    // The unread bytes, filling first when the window is empty; NULL and 0
    // when nothing is left.
    const uint8_t* peekWindow(size_t* length);
    // Marks n bytes of the window read (no more than it holds).
    void consume(size_t n);
    void setWindow(const uint8_t* cur, const uint8_t* end) {
        cur_ = cur;
        end_ = end;
    }
    size_t windowLength() const { return static_cast<size_t>(end_ - cur_); }

protected:
    const uint8_t* cur_ = nullptr;
    const uint8_t* end_ = nullptr;

private:
    // Takes n bytes through the window, filling it as it empties, into out
    // (NULL: dropped); the count taken.
    size_t pass(uint8_t* out, size_t n);
};

// A buffered reader over another stream.
class UTIStreamBuffer : public UTBufferedIStream {
public:
    // The window starts empty, so the first read fills it.
    UTIStreamBuffer(UTIStream* source, uint8_t* buffer, size_t size)
        : source_(source), buffer_(buffer), size_(size) {
        setWindow(buffer, buffer);
    }
    void fill() override;

protected:
    UTIStream* source_;
    uint8_t* buffer_;
    size_t size_;
};

class UTIStreamBufferFixedSize : public UTIStreamBuffer {
public:
    explicit UTIStreamBufferFixedSize(UTIStream* source) : UTIStreamBuffer(source, nullptr, 0) {
        buffer_ = fixed_;
        size_ = sizeof fixed_;
        setWindow(fixed_, fixed_);
    }

private:
    uint8_t fixed_[4096];
};

// Reads a caller's memory block; its end is the end of the data.
class UTBufIStream : public UTBufferedIStream {
public:
    UTBufIStream(const void* block, size_t length) {
        auto* b = static_cast<const uint8_t*>(block);
        setWindow(b, b != nullptr ? b + length : b);
    }
    void fill() override { close(); }
};

class UTOStream : public c_utils_base {
public:
    UTOStream() = default;
    UTOStream(const UTOStream&) = delete;
    UTOStream& operator=(const UTOStream&) = delete;
    virtual ~UTOStream() = default;

    // The count taken.
    virtual size_t write(const void* data, size_t n) = 0;
    virtual void close() { state_ = 1; }
    virtual int isBuffered() const { return 0; }

    int good() const { return state_ == 0; }
    int state() const { return state_; }
    size_t writeBytes(const void* data, size_t n) { return write(data, n); }
    UTOStream& writeInt(int32_t value);
    UTOStream& writeUInt(uint32_t value);
    // The text of ut_double_to_text in 39 characters; infinite values and NaN
    // have none and write nothing.
    UTOStream& writeDouble(double value);

protected:
    int32_t state_ = 0;
};

class UTBufferedOStream : public UTOStream {
public:
    UTBufferedOStream() = default;

    size_t write(const void* data, size_t n) override;
    void close() override;
    int isBuffered() const override { return 1; }
    // Makes room again, or closes the stream when it cannot.
    virtual void flush() = 0;

    // The free room, flushing first when the window is full.
    uint8_t* reserve(size_t* room);
    // Marks n bytes written at cur (no more than the room).
    void commit(size_t n);
    void setWindow(uint8_t* cur, uint8_t* end) {
        cur_ = cur;
        end_ = end;
    }
    uint8_t* windowCur() const { return cur_; }
    uint8_t* windowEnd() const { return end_; }

protected:
    uint8_t* cur_ = nullptr;
    uint8_t* end_ = nullptr;
};

// A buffered writer over another stream. Bytes pass on only through flush.
class UTOStreamBuffer : public UTBufferedOStream {
public:
    UTOStreamBuffer(UTOStream* target, uint8_t* buffer, size_t size)
        : target_(target), buffer_(buffer), size_(size) {
        setWindow(buffer, buffer != nullptr ? buffer + size : buffer);
    }
    // Hands the buffered bytes to the target. When the target takes fewer,
    // the rest moves to the front of the buffer (see pending) and this stream
    // closes, so the loss is reported, not hidden.
    void flush() override;
    // Bytes buffered and not yet taken by the target.
    size_t pending() const { return cur_ != nullptr ? static_cast<size_t>(cur_ - buffer_) : 0; }
    const uint8_t* buffer() const { return buffer_; }

protected:
    UTOStream* target_;
    uint8_t* buffer_;
    size_t size_;
};

class UTOStreamBufferFixedSize : public UTOStreamBuffer {
public:
    explicit UTOStreamBufferFixedSize(UTOStream* target) : UTOStreamBuffer(target, nullptr, 0) {
        buffer_ = fixed_;
        size_ = sizeof fixed_;
        setWindow(fixed_, fixed_ + sizeof fixed_);
    }

private:
    uint8_t fixed_[4096];
};

// Writes into a caller's memory block; a full block is an overflow.
class UTBufOStream : public UTBufferedOStream {
public:
    UTBufOStream(void* block, size_t length) {
        auto* b = static_cast<uint8_t*>(block);
        setWindow(b, b != nullptr ? b + length : b);
    }
    // A write that does not fit takes what fits and closes the stream.
    void flush() override { close(); }
};

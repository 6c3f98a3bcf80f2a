// The download's input streams: a read buffer over a byte source (the
// stream library or a download file) with a row window the row codec
// decodes in place, refills that keep the window's row whole, a mirror of
// every byte read into a file, and the input ReadServerMessage and the tag
// reader read through.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/sync_stream.h"

class RPInputSyncStream {
public:
    static constexpr uint32_t kBufferSize = 0x1FFFF;
    static constexpr uint8_t kFailed = 0x1;
    static constexpr uint8_t kAtEnd = 0x2;
    static constexpr uint8_t kInterrupted = 0x4;

    explicit RPInputSyncStream(uint16_t bit_vector_size);
    virtual ~RPInputSyncStream();
    RPInputSyncStream(const RPInputSyncStream&) = delete;
    RPInputSyncStream& operator=(const RPInputSyncStream&) = delete;

    // 0, or 6 when the buffer or the first fill failed.
    virtual int open(ToolMessageCallback message_callback, ToolMessageCallback error_callback);
    // Everything still to come into the descriptor: 1, or 0 on a short write.
    virtual int copyTo(int fd);
    virtual uint64_t bytesReceived() { return 0; }
    virtual int fill();

    uint32_t available();
    // n of all ones: top up when 0xFFFF bytes or fewer are left.
    bool ensure(uint32_t n);
    uint8_t readByte();
    uint16_t readBE16();
    uint32_t readBE32();
    bool readFlag32() { return readBE32() != 0; }
    // Into `to`, or skipped when it is null: the count, 0 when failed.
    uint16_t readBytes(void* to, uint16_t count);

    void setBitVectorSize(uint16_t n) { bit_vector_size_ = n; }
    bool beginRow(bool copy);
    // The row's bytes so far (valid until the next read): null when failed.
    const uint8_t* rowBytes(uint32_t* length);
    void endRow();
    // 1, or 0 (message 11289 through the error callback) on a short write.
    int startMirror(int fd);

    // Typed reads through the row window: plain ones give true while the
    // stream is sound; nullable ones give true for NULL.
    bool getInt32(int32_t* out);
    bool getInt64(int64_t* out);
    bool getString(char* out, size_t capacity, uint32_t* length);
    bool getBinary(uint8_t* out, size_t capacity, uint32_t* length);
    bool getInt32Null(int32_t* out);
    bool getStringNull(char* out, size_t capacity, uint32_t* length);

    bool failed() const { return (state_ & kFailed) != 0; }
    bool atEnd() const { return (state_ & kAtEnd) != 0; }
    bool interrupted() const { return (state_ & kInterrupted) != 0; }
    void markFailed() { state_ |= kFailed; }

    // For tests: a smaller usable buffer makes refills fall anywhere.
    void setBufferLimitForTest(uint32_t capacity) { capacity_ = capacity; }

    // An input for ReadServerMessage and the tag reader.
    SyncStreamInput input();

protected:
    virtual uint32_t readRaw(uint8_t* to, uint32_t count) = 0;

    uint8_t state_ = kAtEnd;
    ToolMessageCallback message_callback_ = nullptr;
    ToolMessageCallback error_callback_ = nullptr;

private:
    void topUp();
    bool afterRead(bool ok);
    bool appendRowCopy(const uint8_t* from, size_t n);
    static bool inputRead(void* data, void* buffer, size_t count);

    RowReader row_;
    uint16_t bit_vector_size_;
    uint8_t* buffer_ = nullptr;
    uint32_t capacity_ = 0;
    uint8_t* read_ = nullptr;
    uint32_t valid_ = 0;
    const uint8_t* row_start_ = nullptr;
    uint8_t* row_copy_ = nullptr;
    uint32_t row_copy_capacity_ = 0;
    uint32_t row_copy_used_ = 0;
    uint32_t row_copy_step_ = 100;
    int mirror_fd_ = -1;
    uint8_t window_ = 0;
};

// Reads the stream library's connection.
class DirectReadSyncStream : public RPInputSyncStream {
public:
    // `read` and `connection` null: at end at once.
    DirectReadSyncStream(SyncStreamReadBytesFn read, void* connection, uint16_t bit_vector_size)
        : RPInputSyncStream(bit_vector_size), read_fn_(read), connection_(connection) {}

protected:
    uint32_t readRaw(uint8_t* to, uint32_t count) override;

private:
    SyncStreamReadBytesFn read_fn_;
    void* connection_;
};

// Reads an open descriptor positioned at its download bytes.
class FileBasedSyncStream : public RPInputSyncStream {
public:
    FileBasedSyncStream(int fd, uint16_t bit_vector_size) : RPInputSyncStream(bit_vector_size), fd_(fd) {}

protected:
    uint32_t readRaw(uint8_t* to, uint32_t count) override;

private:
    int fd_;
};

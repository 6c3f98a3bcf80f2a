// The download's input streams: a read buffer over a byte source (the
// stream library, a download file, a memory-and-disk buffer filled from the
// library before the first row, or a restart file followed by the live
// rest) with a row window the row codec decodes in place, refills that keep
// the window's row whole, a mirror of every byte read into a file, and the
// input ReadServerMessage and the tag reader read through.
// Sources: sync_download_stream.cpp (the buffer, the window, the direct and
// file sources), sync_download_buffered.cpp (the prefetch into the spill
// store, and the restart file).
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_base.h"
#include "utils/ut_minutes.h"
#include "vostra9.h"
#include "vostras/mem_spill.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/sync_stream.h"

struct SyncHookManager;
struct SyncStatusRecord;

// The status dispatcher's shape (SyncReportStatus, sync_entry.h).
using SyncStatusFn = int (*)(SyncStatusRecord* record, int kind, uint64_t value, uint64_t limit, const char* text);

class RPInputSyncStream : public c_utils_base {
public:
    static constexpr uint32_t kBufferSize = 0x1FFFF;
    static constexpr uint8_t kFailed = 0x1;
    static constexpr uint8_t kAtEnd = 0x2;
    static constexpr uint8_t kInterrupted = 0x4;
    // The current row holds a value its destination cannot take (too long,
    // out of range, malformed): the row is at fault, not the connection.
    static constexpr uint8_t kMalformed = 0x8;

    explicit RPInputSyncStream(uint16_t bit_vector_size);
    virtual ~RPInputSyncStream();
    RPInputSyncStream(const RPInputSyncStream&) = delete;
    RPInputSyncStream& operator=(const RPInputSyncStream&) = delete;

    // 0, or 6 when the buffer or the first fill failed (the buffered
    // streams: 1 when their own buffers cannot be had). Any of the five
    // may be null: nothing is reported through it.
    virtual int open(SyncStatusFn status, SyncStatusRecord* record, ToolMessageCallback message_callback,
                     ToolMessageCallback error_callback, SyncHookManager* hooks);
    int open(ToolMessageCallback message_callback, ToolMessageCallback error_callback) {
        return open(nullptr, nullptr, message_callback, error_callback, nullptr);
    }
    // Everything still to come into the descriptor: 1, or 0 on a short write.
    virtual int copyTo(int fd);
    virtual uint64_t bytesReceived() { return 0; }
    virtual int fill();

    uint32_t available();
    // n of all ones: top up when 0xFFFF bytes or fewer are left.
    bool ensure(uint32_t n);
    // A tag with filler records skipped; 17 once the stream failed.
    int readTag();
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
    // Nothing more goes to the mirror (its descriptor is about to close).
    void stopMirror() { mirror_fd_ = -1; }

    // Typed reads through the row window, one per row codec get: plain ones
    // give true while the stream is sound; nullable ones give true for NULL
    // (and when the stream failed), false after reading a value. A value
    // the destination cannot take marks the row malformed, not the stream
    // failed.
    bool getInt16(int16_t* out);
    bool getInt32(int32_t* out);
    bool getInt64(int64_t* out);
    bool getUInt8(uint8_t* out);
    bool getUInt16(uint16_t* out);
    bool getUInt32(uint32_t* out);
    bool getUInt64(uint64_t* out);
    bool getFloat(float* out);
    bool getDouble(double* out);
    bool getDecimal(uint8_t* out, size_t capacity);
    bool getDate(uint32_t* minutes);
    bool getTimestamp(ut_dt_stamp* stamp);
    bool getTime(ut_dt_stamp* stamp);
    bool getString(char* out, size_t capacity, uint32_t* length);
    bool getBinary(uint8_t* out, size_t capacity, uint32_t* length);
    bool getLongRef(uint32_t* reference);
    bool getBit(bool* on);
    bool getUuid(uint8_t* out, size_t capacity);

    bool getInt16Null(int16_t* out);
    bool getInt32Null(int32_t* out);
    bool getInt64Null(int64_t* out);
    bool getUInt8Null(uint8_t* out);
    bool getUInt16Null(uint16_t* out);
    bool getUInt32Null(uint32_t* out);
    bool getUInt64Null(uint64_t* out);
    bool getFloatNull(float* out);
    bool getDoubleNull(double* out);
    bool getDecimalNull(uint8_t* out, size_t capacity);
    bool getDateNull(uint32_t* minutes);
    bool getTimestampNull(ut_dt_stamp* stamp);
    bool getTimeNull(ut_dt_stamp* stamp);
    bool getStringNull(char* out, size_t capacity, uint32_t* length);
    bool getBinaryNull(uint8_t* out, size_t capacity, uint32_t* length);
    bool getLongRefNull(uint32_t* reference);
    bool getBitNull(bool* on);
    bool getUuidNull(uint8_t* out, size_t capacity);
    // The NULL bit of a column whose domain has no value bytes: true for
    // NULL (and when the stream failed).
    bool getNullBit();

    bool failed() const { return (state_ & kFailed) != 0; }
    bool atEnd() const { return (state_ & kAtEnd) != 0; }
    bool interrupted() const { return (state_ & kInterrupted) != 0; }
    void markFailed() { state_ |= kFailed; }
    // Cleared when the next row begins.
    bool malformed() const { return (state_ & kMalformed) != 0; }
    void markMalformed() { state_ |= kMalformed; }
    uint16_t bitVectorSize() const { return bit_vector_size_; }

    // For tests: a smaller usable buffer makes refills fall anywhere.
    void setBufferLimitForTest(uint32_t capacity) { capacity_ = capacity; }
    uint32_t rowCopyCapacityForTest() const { return row_copy_capacity_; }

    // An input for ReadServerMessage and the tag reader.
    SyncStreamInput input();

protected:
    virtual uint32_t readRaw(uint8_t* to, uint32_t count) = 0;

    uint8_t state_ = kAtEnd;
    SyncStatusFn status_ = nullptr;
    SyncStatusRecord* status_record_ = nullptr;
    ToolMessageCallback message_callback_ = nullptr;
    ToolMessageCallback error_callback_ = nullptr;
    SyncHookManager* hooks_ = nullptr;

private:
    void topUp();
    bool afterRead(bool ok);
    template <typename Read>
    bool plainRead(Read read);
    template <typename Read>
    bool nullableRead(Read read);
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

// A byte sink and source.
class a_stream : public c_utils_base {
public:
    virtual ~a_stream() = default;
    // 1, or 0 when not every byte was stored.
    [[nodiscard]] virtual int write(const void* bytes, size_t count) = 0;
    // The bytes delivered, fewer only at the end.
    virtual size_t read(void* buffer, size_t count) = 0;
};

// An a_stream over a memory spill stream, made on the first write from the
// pool it was given.
class a_stream_buff : public a_stream {
public:
    explicit a_stream_buff(ChunkPool* pool) : pool_(pool) {}
    ~a_stream_buff() override;
    int write(const void* bytes, size_t count) override;
    size_t read(void* buffer, size_t count) override;
    // Null until the first write.
    MemSpillStream* spill() { return spill_; }

private:
    ChunkPool* pool_;
    MemSpillStream* spill_ = nullptr;
};

// Reads the whole download from the stream library into a spill store
// (memory up to its limit, then a temporary file) before the first row,
// then reads from there.
class BufferedSyncStream : public RPInputSyncStream {
public:
    static constexpr uint32_t kReadBufferSize = 33022;
    static constexpr uint32_t kMaxReadSize = 32767;
    static constexpr uint32_t kMinMemoryLimit = 4096;
    static constexpr uint32_t kDefaultMemoryLimit = 0x100000;

    // `read` and `connection` null: at end at once. A read size of 0 is the
    // default, above 32767 is 32767; a byte limit of 0 is none.
    BufferedSyncStream(SyncStreamReadBytesFn read, void* connection, uint32_t memory_limit,
                       uint16_t bit_vector_size, uint32_t read_size, uint32_t byte_limit);
    ~BufferedSyncStream() override;

    using RPInputSyncStream::open;
    int open(SyncStatusFn status, SyncStatusRecord* record, ToolMessageCallback message_callback,
             ToolMessageCallback error_callback, SyncHookManager* hooks) override;
    uint64_t bytesReceived() override { return received_; }
    int fill() override;

    uint32_t readSize() const { return read_size_; }
    // The spill store's temporary file while it has one, else null.
    const char* spillFileName();

protected:
    uint32_t readRaw(uint8_t* to, uint32_t count) override;
    // The hook download_com_error with an empty table name.
    virtual void reportComError();

private:
    int prefetch();
    void releaseSpill();

    SyncStreamReadBytesFn read_fn_;
    void* connection_;
    uint32_t memory_limit_;
    a_stream_buff* spill_ = nullptr;
    ChunkPool* pool_ = nullptr;
    SpillReader* reader_ = nullptr;
    uint8_t* read_buffer_ = nullptr;
    // 64 bits wide: a download past 4 GiB must not look short.
    uint64_t received_ = 0;
    uint64_t consumed_ = 0;
    bool prefetch_pending_ = true;
    uint32_t read_size_;
    uint32_t byte_limit_;
};

// Reads the restart file of an interrupted download (positioned at its
// download bytes), then the rest the server sends, buffered as above.
class RestartedSyncStream : public BufferedSyncStream {
public:
    // A descriptor of -1 makes the stream failed at once.
    RestartedSyncStream(SyncStreamReadBytesFn read, void* connection, int restart_fd, uint32_t memory_limit,
                        uint16_t bit_vector_size, uint32_t read_size, uint32_t byte_limit);

    // Appends to the restart file only what it did not hold, then syncs it.
    int copyTo(int fd) override;
    uint64_t bytesReceived() override { return BufferedSyncStream::bytesReceived() + held_; }

protected:
    uint32_t readRaw(uint8_t* to, uint32_t count) override;

private:
    int restart_fd_;
    bool live_ = false;
    uint64_t from_file_ = 0;
    uint64_t held_ = 0;
};

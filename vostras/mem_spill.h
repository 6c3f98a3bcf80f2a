// The memory spill stream: bytes appended into 4096-byte chunks taken from a
// pool of bounded size (ChunkPool) and, once the pool runs dry, into a
// temporary file; read back (or skipped) from any saved position, rewound
// and read again. SpillReader is the buffered reader put over one.
//
// A chunk is a 32-bit link (the index of the next chunk within the pool's one
// block; none at a list's end) and 4092 bytes of payload, so the pool's
// numbers are those of a 32-bit layout on any machine: the default pool of
// 128 chunks holds 523,776 bytes.
//
// The file is written only at the end of what the stream holds and read
// only at the read offset, each by an explicit offset: reading never moves
// where the next write goes, and writing never moves the reader.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t SPILL_CHUNK_SIZE = 4096;
constexpr uint32_t SPILL_CHUNK_PAYLOAD = SPILL_CHUNK_SIZE - 4;
constexpr uint64_t SPILL_DEFAULT_POOL_BYTES = 0x80000;
// No chunk; as a position's chunk: the position lies in the file.
constexpr uint32_t SPILL_NO_CHUNK = 0xFFFFFFFF;

class ChunkPool {
public:
    ChunkPool() = default;
    ~ChunkPool() { release(); }
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;

    // Makes the chunks for a size limit (0: SPILL_DEFAULT_POOL_BYTES; at
    // least one chunk; rounded down to whole chunks): false when the block
    // cannot be allocated.
    [[nodiscard]] bool init(uint64_t size_limit);
    // Frees the block; streams still holding chunks must be cleared first.
    void release();

    uint64_t chunkCount() const { return chunk_count_; }
    uint64_t freeCount() const { return free_count_; }

    // A chunk off the free list (its link cleared), or SPILL_NO_CHUNK.
    uint32_t take();
    // Puts a list of count chunks, first to last, back on the free list.
    void giveBack(uint32_t first, uint32_t last, uint64_t count);
    uint32_t next(uint32_t chunk) const;
    void setNext(uint32_t chunk, uint32_t next);
    uint8_t* payload(uint32_t chunk) const { return block_ + (size_t)chunk * SPILL_CHUNK_SIZE + 4; }

private:
    uint64_t chunk_count_ = 0;
    uint64_t free_count_ = 0;
    uint8_t* block_ = nullptr;
    uint32_t free_head_ = SPILL_NO_CHUNK;
};

// A read position: a chunk and the offset in it, or (chunk SPILL_NO_CHUNK)
// the offset in the file; and the offset from the stream's start.
struct SpillPosition {
    uint32_t chunk = SPILL_NO_CHUNK;
    uint64_t offset = 0;
    uint64_t stream_offset = 0;
};

class MemSpillStream {
public:
    MemSpillStream() = default;
    // Clears the stream: its chunks go back, its file is deleted.
    ~MemSpillStream() { clear(); }
    MemSpillStream(const MemSpillStream&) = delete;
    MemSpillStream& operator=(const MemSpillStream&) = delete;

    // Empties the stream and attaches the pool it draws from.
    void init(ChunkPool* pool);
    // Appends the bytes: 1, or 0 when no pool is attached or the file
    // cannot be made (5 fresh names, mode 0700) or written; the totals then
    // count the bytes that did land.
    [[nodiscard]] int write(const void* bytes, size_t count);
    // Reads (destination null: skips) up to count bytes from the read
    // position: the bytes delivered, fewer only at the end of the stream.
    size_t read(void* destination, size_t count);
    void rewind();
    void getPosition(SpillPosition* position) const;
    // Back to a saved position: 1, or 0 for one the stream does not hold.
    [[nodiscard]] int setPosition(const SpillPosition& position);
    // Moves a saved position on by count bytes without reading, stopping at
    // the end of what was written.
    void advancePosition(SpillPosition* position, uint64_t count) const;
    // Gives the chunks back to the pool, closes and deletes the file and
    // zeroes the counts; the pool stays attached.
    void clear();

    uint64_t totalWritten() const { return written_; }
    uint64_t fileWritten() const { return file_written_; }
    uint64_t totalRead() const { return read_total_; }
    const char* fileName() const { return file_name_; }
    uint64_t chunkCount() const { return chunks_; }

private:
    bool createFile();
    // The readable end of a chunk of the stream.
    uint64_t chunkEnd(uint32_t chunk) const { return chunk == last_ ? last_used_ : SPILL_CHUNK_PAYLOAD; }
    // A position at a chunk's readable end moved to where reading goes on.
    void settle(uint32_t* chunk, uint64_t* offset) const;

    ChunkPool* pool_ = nullptr;
    uint32_t first_ = SPILL_NO_CHUNK;
    uint32_t last_ = SPILL_NO_CHUNK;
    uint64_t last_used_ = 0;
    uint64_t chunks_ = 0;
    char* file_name_ = nullptr;
    int fd_ = -1;
    uint64_t written_ = 0;
    uint64_t file_written_ = 0;
    uint32_t read_chunk_ = SPILL_NO_CHUNK;
    uint64_t chunk_offset_ = 0;
    uint64_t file_offset_ = 0;
    uint64_t read_total_ = 0;
};

// A buffer filled from a spill stream. The user takes bytes from the read
// pointer up to the data end and asks for more with refill.
class SpillReader {
public:
    void init(MemSpillStream* input, uint8_t* buffer, size_t size);
    // Unless the stream's end was seen: when fewer than wanted bytes of room
    // follow the read pointer, moves the unread bytes to the buffer's start;
    // then fills the room after the data. The read pointer.
    const uint8_t* refill(size_t wanted);

    const uint8_t* readPointer() const { return read_; }
    size_t available() const { return (size_t)(end_ - read_); }
    // Takes n bytes (at most what is available).
    void consume(size_t n) { read_ += n < available() ? n : available(); }
    bool atEnd() const { return at_end_; }
    // Bytes consumed before the buffer's start.
    uint64_t consumedBefore() const { return consumed_; }

private:
    MemSpillStream* input_ = nullptr;
    SpillPosition position_;  // of the buffer's first byte
    uint64_t consumed_ = 0;
    uint8_t* buffer_ = nullptr;
    size_t size_ = 0;
    uint8_t* read_ = nullptr;
    uint8_t* end_ = nullptr;  // of the valid data
    uint8_t* limit_ = nullptr;
    bool at_end_ = false;
};

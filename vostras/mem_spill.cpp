// The chunk pool, the spill stream over it and its temporary file, and the
// buffered reader.
#include "vostras/mem_spill.h"

#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/unix/ut_sys.h"
#include "vostras/temp_file.h"

namespace {

constexpr size_t kFileNameSize = 4097;
// Chunk indexes are 32-bit, SPILL_NO_CHUNK among them.
constexpr uint64_t kMaxChunks = SPILL_NO_CHUNK - 1ull;

template <typename T>
T smaller(T a, T b) {
    return a < b ? a : b;
}

}  // namespace

// ---- The pool ----------------------------------------------------------------------------------------

bool ChunkPool::init(uint64_t size_limit) {
    // A pool set up a second time gives up its old block first, and stays empty when this call
    // fails.
    release();
    if (size_limit == 0) size_limit = SPILL_DEFAULT_POOL_BYTES;
    if (size_limit < SPILL_CHUNK_SIZE) size_limit = SPILL_CHUNK_SIZE;
    // The division rounds down: a limit of 10,000 bytes makes 2 chunks, a block of 8,192 bytes.
    const uint64_t count = smaller(size_limit / SPILL_CHUNK_SIZE, kMaxChunks);
    // With a 32-bit size_t the product below could wrap and ask for a block far smaller than the
    // chunk count needs.
    if (count > SIZE_MAX / SPILL_CHUNK_SIZE) return false;
    block_ = static_cast<uint8_t*>(ut_try_alloc((size_t)count * SPILL_CHUNK_SIZE));
    if (block_ == nullptr) return false;
    // The free list runs through the chunks' own link fields, 0 to 1 to 2 and so on, so it takes
    // no memory besides the block.
    for (uint64_t i = 0; i < count; ++i) setNext((uint32_t)i, i + 1 < count ? (uint32_t)(i + 1) : SPILL_NO_CHUNK);
    chunk_count_ = free_count_ = count;
    free_head_ = 0;
    return true;
}

void ChunkPool::release() {
    ut_free(block_);
    block_ = nullptr;
    chunk_count_ = free_count_ = 0;
    free_head_ = SPILL_NO_CHUNK;
}

uint32_t ChunkPool::next(uint32_t chunk) const {
    uint32_t next = SPILL_NO_CHUNK;
    memcpy(&next, block_ + (size_t)chunk * SPILL_CHUNK_SIZE, sizeof next);
    return next;
}

void ChunkPool::setNext(uint32_t chunk, uint32_t next) {
    memcpy(block_ + (size_t)chunk * SPILL_CHUNK_SIZE, &next, sizeof next);
}

uint32_t ChunkPool::take() {
    if (free_count_ == 0) return SPILL_NO_CHUNK;
    const uint32_t chunk = free_head_;
    free_head_ = next(chunk);
    // The chunk still links to the next free one; left so, a stream that ends in it would read on
    // into free chunks.
    setNext(chunk, SPILL_NO_CHUNK);
    --free_count_;
    return chunk;
}

// Only the last chunk's link is rewritten, so the cost does not grow with the list. The links from
// first to last must be intact and count must match them, or the free count no longer agrees with
// the list.
void ChunkPool::giveBack(uint32_t first, uint32_t last, uint64_t count) {
    setNext(last, free_head_);
    free_head_ = first;
    free_count_ += count;
}

// ---- The stream: writing ---------------------------------------------------------------------------------

void MemSpillStream::init(ChunkPool* pool) {
    // Clearing comes before the new pool is attached, because chunks still held belong to the old
    // one.
    clear();
    pool_ = pool;
}

// Also works on a stream that never held anything: each resource is tested or null. With written_
// back at zero, the next write places the read position afresh.
void MemSpillStream::clear() {
    if (pool_ != nullptr && first_ != SPILL_NO_CHUNK) pool_->giveBack(first_, last_, chunks_);
    first_ = last_ = SPILL_NO_CHUNK;
    last_used_ = 0;
    chunks_ = 0;
    if (fd_ >= 0) (void)ut_close(fd_);
    if (file_name_ != nullptr) (void)ut_unlink(file_name_);
    ut_free(file_name_);
    file_name_ = nullptr;
    fd_ = -1;
    written_ = file_written_ = 0;
    read_chunk_ = SPILL_NO_CHUNK;
    chunk_offset_ = file_offset_ = read_total_ = 0;
}

// Members are set only once the name has been copied, so an open fd_ comes with the file_name_
// that clear() needs to delete the file.
bool MemSpillStream::createFile() {
    char name[kFileNameSize];
    const int fd = TempFileCreate(name, sizeof name, nullptr, 0700);
    if (fd < 0) return false;
    const size_t length = strlen(name);
    file_name_ = static_cast<char*>(ut_try_alloc(length + 1));
    if (file_name_ == nullptr) {
        (void)ut_close(fd);
        (void)ut_unlink(name);
        return false;
    }
    memcpy(file_name_, name, length + 1);
    fd_ = fd;
    return true;
}

// Fills chunks first, then the file. With one free chunk, 5,000 bytes into an empty stream put
// 4,092 in the chunk and 908 in the file: written_ becomes 5,000 and file_written_ 908.
int MemSpillStream::write(const void* bytes, size_t count) {
    if (pool_ == nullptr) return 0;
    const bool was_empty = written_ == 0;
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    int result = 1;
    // Once the file exists no chunk is added, even if the pool has free ones again: in stream
    // order the chunks come before the file.
    while (fd_ < 0 && count > 0) {
        if (last_ == SPILL_NO_CHUNK || last_used_ == SPILL_CHUNK_PAYLOAD) {
            const uint32_t chunk = pool_->take();
            // The pool is asked only when the last chunk is full or there is none, so the file's
            // first byte directly follows a full chunk or starts the stream.
            if (chunk == SPILL_NO_CHUNK) {
                if (!createFile()) result = 0;
                break;
            }
            if (last_ == SPILL_NO_CHUNK) first_ = chunk;
            else pool_->setNext(last_, chunk);
            last_ = chunk;
            last_used_ = 0;
            ++chunks_;
        }
        const size_t n = smaller<uint64_t>(count, SPILL_CHUNK_PAYLOAD - last_used_);
        memcpy(pool_->payload(last_) + last_used_, from, n);
        last_used_ += n;
        written_ += n;
        from += n;
        count -= n;
    }
    if (result != 0 && count > 0) {
        // Always at the end of what the file holds, whatever was read.
        size_t landed = 0;
        if (!TempFileWriteAt(fd_, from, count, (int64_t)file_written_, &landed)) result = 0;
        file_written_ += landed;
        written_ += landed;
    }
    // The read position was set while there was no first chunk. Now it moves to the first chunk,
    // or to the file's start when the pool had nothing to give.
    if (was_empty && written_ > 0) rewind();
    return result;
}

// ---- The stream: reading and positions -------------------------------------------------------------------

size_t MemSpillStream::read(void* destination, size_t count) {
    uint8_t* to = static_cast<uint8_t*>(destination);
    size_t done = 0;
    while (done < count) {
        if (read_chunk_ != SPILL_NO_CHUNK) {
            const uint64_t end = chunkEnd(read_chunk_);
            // The step to the next chunk waits until more bytes are asked for, so a reader stopped
            // at the end of the last chunk finds a chunk linked on later.
            if (chunk_offset_ >= end) {
                const uint32_t next = pool_->next(read_chunk_);
                if (next != SPILL_NO_CHUNK) {
                    read_chunk_ = next;
                    chunk_offset_ = 0;
                } else if (fd_ >= 0 && end == SPILL_CHUNK_PAYLOAD) {
                    read_chunk_ = SPILL_NO_CHUNK;
                    file_offset_ = 0;
                } else {
                    break;  // the end, until more is written into this chunk
                }
                continue;
            }
            const size_t n = smaller<uint64_t>(count - done, end - chunk_offset_);
            if (to != nullptr) memcpy(to + done, pool_->payload(read_chunk_) + chunk_offset_, n);
            chunk_offset_ += n;
            read_total_ += n;
            done += n;
            continue;
        }
        if (fd_ < 0 || file_offset_ >= file_written_) break;
        size_t n = smaller<uint64_t>(count - done, file_written_ - file_offset_);
        if (to != nullptr) {
            const ssize_t got = TempFileReadAt(fd_, to + done, n, (int64_t)file_offset_);
            if (got <= 0) break;
            // A short read is no end: the loop asks again for the rest.
            n = (size_t)got;
        }
        file_offset_ += n;
        read_total_ += n;
        done += n;
    }
    return done;
}

void MemSpillStream::rewind() {
    read_chunk_ = first_;
    chunk_offset_ = 0;
    file_offset_ = 0;
    read_total_ = 0;
}

// With no next chunk and no file, a position at offset 4,092 stays put, and a later read from
// there follows whatever has been added by then.
void MemSpillStream::settle(uint32_t* chunk, uint64_t* offset) const {
    // Only a full chunk is used up: more can still be written into the last
    // one while it has room.
    if (*offset < SPILL_CHUNK_PAYLOAD) return;
    const uint32_t next = pool_->next(*chunk);
    if (next != SPILL_NO_CHUNK) {
        *chunk = next;
        *offset = 0;
    } else if (fd_ >= 0) {
        *chunk = SPILL_NO_CHUNK;
        *offset = 0;
    }
}

void MemSpillStream::getPosition(SpillPosition* position) const {
    if (read_total_ == 0) {
        *position = SpillPosition{first_, 0, 0};
    } else if (read_chunk_ == SPILL_NO_CHUNK) {
        *position = SpillPosition{SPILL_NO_CHUNK, file_offset_, read_total_};
    } else {
        // Copies are settled, since saving a position must not move the reader.
        uint32_t chunk = read_chunk_;
        uint64_t offset = chunk_offset_;
        settle(&chunk, &offset);
        *position = SpillPosition{chunk, offset, read_total_};
    }
}

// The read position changes only after the checks pass, so a refused position leaves the reader
// where it was.
int MemSpillStream::setPosition(const SpillPosition& position) {
    if (position.stream_offset > written_) return 0;
    // The start, also as saved before anything was written (when the
    // stream had no first chunk yet).
    if (position.stream_offset == 0) {
        rewind();
        return 1;
    }
    if (position.chunk == SPILL_NO_CHUNK) {
        if (fd_ < 0 || position.offset > file_written_) return 0;
        file_offset_ = position.offset;
    } else {
        // The bounds keep later link and payload accesses inside the pool's block. The file offset
        // needs no setting here, as read() zeroes it on passing from the last chunk to the file.
        if (pool_ == nullptr || position.chunk >= pool_->chunkCount() || position.offset > SPILL_CHUNK_PAYLOAD) {
            return 0;
        }
        chunk_offset_ = position.offset;
    }
    read_chunk_ = position.chunk;
    read_total_ = position.stream_offset;
    return 1;
}

// Walks the chunk links, then does plain arithmetic in the file. From the start of two full
// chunks, a count of 5,000 uses up 4,092 in the first and ends at offset 908 of the second, stream
// offset 5,000.
void MemSpillStream::advancePosition(SpillPosition* position, uint64_t count) const {
    if (count == 0) return;
    // The start as saved while the stream was empty names no chunk; it is
    // not the file's start when chunks came first.
    if (position->stream_offset == 0) *position = SpillPosition{first_, 0, 0};
    if (position->chunk != SPILL_NO_CHUNK) {
        uint32_t chunk = position->chunk;
        uint64_t offset = position->offset;
        for (;;) {
            const uint64_t end = chunkEnd(chunk);
            const uint64_t here = end > offset ? end - offset : 0;
            if (count <= here) {
                offset += count;
                settle(&chunk, &offset);
                *position = SpillPosition{chunk, offset, position->stream_offset + count};
                return;
            }
            count -= here;
            position->stream_offset += here;
            offset = end;
            const uint32_t next = pool_->next(chunk);
            // What is left of count after the last chunk is taken from the file below.
            if (next == SPILL_NO_CHUNK) break;
            chunk = next;
            offset = 0;
        }
        // Without a file the chunks hold the whole stream, so the position stops at its end.
        if (fd_ < 0) {
            *position = SpillPosition{chunk, offset, written_};
            return;
        }
        position->chunk = SPILL_NO_CHUNK;
        position->offset = 0;
    }
    const uint64_t room = file_written_ > position->offset ? file_written_ - position->offset : 0;
    const uint64_t step = smaller(count, room);
    position->offset += step;
    position->stream_offset = smaller(position->stream_offset + step, written_);
}

// ---- The buffered reader ---------------------------------------------------------------------------------

void SpillReader::init(MemSpillStream* input, uint8_t* buffer, size_t size) {
    input_ = input;
    buffer_ = read_ = end_ = buffer;
    size_ = size;
    limit_ = buffer + size;
    at_end_ = false;
    consumed_ = 0;
    input->getPosition(&position_);
}

// The number wanted only decides whether to move data; the caller must still check available().
// With a 100-byte buffer, 80 consumed and 30 wanted, the 20 unread bytes move to the front and up
// to 80 are read after them.
const uint8_t* SpillReader::refill(size_t wanted) {
    if (at_end_ || input_ == nullptr) return read_;
    if ((size_t)(limit_ - read_) < wanted && read_ > buffer_) {
        const size_t used = (size_t)(read_ - buffer_);
        const size_t held = (size_t)(end_ - read_);
        // The two ranges overlap when more is held than was used, hence memmove.
        memmove(buffer_, read_, held);
        read_ = buffer_;
        end_ = buffer_ + held;
        input_->advancePosition(&position_, used);
        consumed_ += used;
        // The stream goes on right after what the buffer holds.
        SpillPosition next = position_;
        input_->advancePosition(&next, held);
        (void)input_->setPosition(next);
    }
    const size_t room = (size_t)(limit_ - end_);
    const size_t got = input_->read(end_, room);
    end_ += got;
    // A full buffer has no room and reads 0 bytes, which does not count as the end. A stream that
    // ends exactly at the buffer's limit shows its end only at a later refill with room.
    if (got < room) at_end_ = true;
    return read_;
}

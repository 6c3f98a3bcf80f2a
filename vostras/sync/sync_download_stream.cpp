// The download's input streams: the shared buffer, its refill with the row
// window carried across, mirroring, and each source's raw read.
#include "vostras/sync/sync_download_stream.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/tool_common.h"

namespace {

// The base stream keeps a byte buffer that fill() compacts and tops up through the virtual
// readRaw(), which each source supplies. Outside a row the unread bytes start at read_, and
// readBytes() and the readers built on it consume them. Between beginRow() and endRow() the row
// reader's own position takes over, and the typed getters decode in place in the buffer. A refill
// during a row moves the bit vector and the undecoded bytes to the front and points the row reader
// at their new place. Failure, end of data and a malformed row are bits in the shared state_, and
// a failed stream stays failed.
constexpr uint8_t kWindowOpen = 0x1;
// Refills save the decoded part of the row, which they would otherwise overwrite, so that
// rowBytes() can still give the row.
constexpr uint8_t kWindowCopy = 0x2;
// Set when a row begins and cleared by the first refill: while it is set, the row so far lies in
// one piece in the buffer.
constexpr uint8_t kWindowWhole = 0x4;
// One more than the largest count readBytes() can take in one call (0xFFFF).
constexpr uint32_t kTopUpBelow = 0x10000;

// Goes on after partial writes and interrupted calls. A write that takes nothing counts as a
// failure, so the loop cannot spin.
bool WriteWhole(int fd, const uint8_t* bytes, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes += w;
        n -= (size_t)w;
    }
    return true;
}

}  // namespace

RPInputSyncStream::RPInputSyncStream(uint16_t bit_vector_size) : bit_vector_size_(bit_vector_size) {}

// The mirror descriptor is not closed here; it stays with whoever passed it to startMirror().
RPInputSyncStream::~RPInputSyncStream() {
    ut_free(buffer_);
    ut_free(row_copy_);
}

int RPInputSyncStream::open(SyncStatusFn status, SyncStatusRecord* record, ToolMessageCallback message_callback,
                            ToolMessageCallback error_callback, SyncHookManager* hooks) {
    status_ = status;
    status_record_ = record;
    message_callback_ = message_callback;
    error_callback_ = error_callback;
    hooks_ = hooks;
    // A limit set beforehand for tests survives when it lies between 1 and kBufferSize. The
    // allocation keeps the full size either way, and the limit merely bounds how far fill() reads.
    if (capacity_ == 0 || capacity_ > kBufferSize) capacity_ = kBufferSize;
    buffer_ = (uint8_t*)ut_malloc(kBufferSize);
    if (buffer_ == nullptr) {
        markFailed();
        return SYNC_STREAM_INPUT_FAILED;
    }
    read_ = buffer_;
    valid_ = 0;
    // An empty source still opens: fill() returns 1 with nothing read. What fails here is a read
    // error, not the end of the data.
    if (fill() == 0 || failed()) return SYNC_STREAM_INPUT_FAILED;
    return 0;
}

// While a row is open, read_ lags behind, so the row reader's position is what counts. A position
// past the valid bytes marks the stream failed instead of giving a huge unsigned difference.
uint32_t RPInputSyncStream::available() {
    if (buffer_ == nullptr) return 0;
    const uint8_t* at = (window_ & kWindowOpen) != 0 ? row_.position() : read_;
    const uint8_t* end = buffer_ + valid_;
    if (at > end) {
        markFailed();
        return 0;
    }
    return (uint32_t)(end - at);
}

bool RPInputSyncStream::ensure(uint32_t n) {
    if (failed()) return false;
    // This form merely tops up: a source that ends with fewer bytes left is no failure here,
    // unlike a definite count.
    if (n == UINT32_MAX) {
        if (available() < kTopUpBelow && !atEnd()) fill();
        return !failed();
    }
    if (available() < n) {
        if (!atEnd()) fill();
        // One refill is tried, so a count larger than the usable buffer fails even when the source
        // has more to give.
        if (available() < n) markFailed();
    }
    return !failed();
}

bool RPInputSyncStream::appendRowCopy(const uint8_t* from, size_t n) {
    if (n == 0) return true;
    const size_t needed = (size_t)row_copy_used_ + n;
    // Keeps needed plus the growth step, at most 0x10000, within the 32 bits of
    // row_copy_capacity_.
    if (needed > UINT32_MAX - 0x20000) return false;
    if (row_copy_ == nullptr || needed > row_copy_capacity_) {
        size_t want;
        if (row_copy_ == nullptr) {
            want = needed + 1024;
            row_copy_step_ = 1024;
        } else {
            // The spare room grows with the number of reallocations. A first piece of 100 bytes
            // allocates 1124; if the row then needs 2000, the block becomes 3024 and the next step
            // is 2048, doubling up to 0x10000.
            want = needed + row_copy_step_;
            if (row_copy_step_ < 0x10000) row_copy_step_ *= 2;
        }
        // The member is replaced after success alone, so a failed growth does not lose the pointer
        // the destructor frees.
        uint8_t* grown = (uint8_t*)ut_try_realloc(row_copy_, want);
        if (grown == nullptr) return false;
        row_copy_ = grown;
        row_copy_capacity_ = (uint32_t)want;
    }
    memcpy(row_copy_ + row_copy_used_, from, n);
    row_copy_used_ = (uint32_t)needed;
    return true;
}

// Drops the consumed bytes, moves the unread ones to the front and reads into the room behind
// them. With an open row, pointers into the buffer taken before the call no longer point at the
// same bytes. Returns 1 even when the source had nothing more, 0 once the stream failed.
int RPInputSyncStream::fill() {
    if (failed() || buffer_ == nullptr) return 0;
    const bool window = (window_ & kWindowOpen) != 0;
    uint32_t shift = 0;
    const uint8_t* from = read_;
    if (window) {
        from = row_.position();
        window_ &= (uint8_t)~kWindowWhole;
        if ((window_ & kWindowCopy) != 0) {
            // Must come before the moves below, which overwrite these bytes. The first piece of a
            // row starts at its bit vector; later pieces start behind it, because row_start_ is
            // then set past the kept vector, so the vector is copied once.
            if (!appendRowCopy(row_start_, (size_t)(from - row_start_))) {
                markFailed();
                return 0;
            }
        }
        // The row's bit vector stays readable at the buffer's base while
        // its remaining bytes move down behind it.
        memmove(buffer_, row_.bitArea(), bit_vector_size_);
        shift = bit_vector_size_;
    }
    const uint8_t* end = buffer_ + valid_;
    if (from > end) {
        markFailed();
        return 0;
    }
    const uint32_t unread = (uint32_t)(end - from);
    uint8_t* to = buffer_ + shift;
    memmove(to, from, unread);
    // Cleared so that readRaw() decides anew; the stream also starts out with this bit set, before
    // anything was read.
    state_ &= (uint8_t)~kAtEnd;
    const uint32_t used = shift + unread;
    // With the full buffer of 131071 bytes, a 4-byte bit vector and 1000 unread bytes, used is
    // 1004 and 130067 bytes are asked for.
    const uint32_t room = used < capacity_ ? capacity_ - used : 0;
    const uint32_t got = room > 0 ? readRaw(to + unread, room) : 0;
    valid_ = used + got;
    // Just the newly read bytes go to the mirror, so bytes moved within the buffer are not written
    // twice.
    if (mirror_fd_ >= 0 && got > 0 && !WriteWhole(mirror_fd_, to + unread, got)) {
        ToolPrintMessage(error_callback_, SYNC_MSG_DOWNLOAD_FILE_WRITE);
        markFailed();
    }
    read_ = to;
    if (window) {
        // The row reader holds pointers into the buffer, so its bit area, position and end must
        // all follow the move before the next value is decoded.
        row_.setBitArea(buffer_);
        row_.setPosition(to);
        row_.setEnd(buffer_ + valid_);
        row_start_ = to;
    }
    return failed() ? 0 : 1;
}

// For use outside a row, since the bytes are taken from read_. A count larger than what is
// buffered is gathered over several refills. If the source runs out, the result is 0 and the
// stream is failed, though some bytes may already have been stored and consumed.
uint16_t RPInputSyncStream::readBytes(void* to, uint16_t count) {
    if (failed()) return 0;
    uint8_t* out = (uint8_t*)to;
    uint32_t left = count;
    while (left > 0) {
        uint32_t have = available();
        if (have == 0) {
            if (atEnd() || fill() == 0 || (have = available()) == 0) {
                markFailed();
                return 0;
            }
        }
        const uint32_t n = have < left ? have : left;
        if (out != nullptr) {
            memcpy(out, read_, n);
            out += n;
        }
        read_ += n;
        left -= n;
    }
    return count;
}

int RPInputSyncStream::readTag() {
    SyncStreamInput in = input();
    // input() starts with a clear failure flag, so the stream's own state has to be carried over.
    in.failed = failed();
    return SyncAckReadTag(&in);
}

// A failed read gives 0, the same as a real zero byte, so callers tell them apart with failed().
// The two readers below do the same.
uint8_t RPInputSyncStream::readByte() {
    uint8_t b = 0;
    return readBytes(&b, 1) == 1 ? b : 0;
}

uint16_t RPInputSyncStream::readBE16() {
    uint8_t b[2] = {0, 0};
    if (readBytes(b, 2) != 2) return 0;
    // The first byte is the high one: 0x12 0x34 gives 0x1234.
    return (uint16_t)((b[0] << 8) | b[1]);
}

uint32_t RPInputSyncStream::readBE32() {
    uint8_t b[4] = {0, 0, 0, 0};
    if (readBytes(b, 4) != 4) return 0;
    return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
}

// The whole bit vector must be in the buffer before the row reader starts on it. The copy's length
// goes back to 0 but its block is kept for reuse by later rows.
bool RPInputSyncStream::beginRow(bool copy) {
    if (!ensure(bit_vector_size_)) return false;
    row_start_ = read_;
    row_copy_used_ = 0;
    state_ &= (uint8_t)~kMalformed;
    window_ = (uint8_t)(kWindowOpen | (copy ? kWindowCopy : 0) | kWindowWhole);
    // The row is checked against the bytes read so far; each refill moves
    // the end along.
    if (!row_.startChecked(read_, buffer_ + valid_, bit_vector_size_, true)) markFailed();
    return !failed();
}

// A row that no refill touched is returned straight from the buffer. Otherwise the saved pieces
// plus the part decoded since the last refill are joined in the copy; a row begun without copying
// gives null then, without failing the stream.
const uint8_t* RPInputSyncStream::rowBytes(uint32_t* length) {
    *length = 0;
    if (failed() || (window_ & kWindowOpen) == 0) return nullptr;
    if ((window_ & kWindowWhole) != 0) {
        *length = (uint32_t)(row_.position() - row_start_);
        return row_start_;
    }
    if ((window_ & kWindowCopy) == 0) return nullptr;
    if (!appendRowCopy(row_start_, (size_t)(row_.position() - row_start_))) {
        markFailed();
        return nullptr;
    }
    // Moves the start past what was just saved, so that a second call or a later refill does not
    // append it again.
    row_start_ = row_.position();
    *length = row_copy_used_;
    return row_copy_;
}

void RPInputSyncStream::endRow() {
    // Hands the position back to read_, so the next plain read starts behind the last decoded
    // value.
    if ((window_ & kWindowOpen) != 0) read_ = const_cast<uint8_t*>(row_.position());
    window_ = 0;
}

// Bytes already buffered but not yet consumed are written first, and fill() adds what follows. The
// file thus holds everything from the current position on, but nothing consumed earlier.
int RPInputSyncStream::startMirror(int fd) {
    const uint32_t have = available();
    const uint8_t* at = (window_ & kWindowOpen) != 0 ? row_.position() : read_;
    if (have > 0 && !WriteWhole(fd, at, have)) {
        ToolPrintMessage(error_callback_, SYNC_MSG_DOWNLOAD_FILE_WRITE);
        return 0;
    }
    mirror_fd_ = fd;
    return 1;
}

int RPInputSyncStream::copyTo(int fd) {
    if (buffer_ == nullptr) return 0;
    for (;;) {
        const uint32_t have = available();
        if (have > 0 && !WriteWhole(fd, read_, have)) return 0;
        read_ += have;
        // The end is tested after writing, so the bytes of the last refill are still copied on the
        // next pass.
        if (atEnd() || failed() || fill() == 0) break;
    }
    // A source that failed midway did not copy the whole download.
    return failed() ? 0 : 1;
}

void RPInputSyncStream::topUp() {
    // Done ahead of a value, because the row reader decodes from the buffer and does not refill it
    // itself.
    if (!failed() && !atEnd() && available() < kTopUpBelow) fill();
}

bool RPInputSyncStream::afterRead(bool ok) {
    if (!ok) {
        // Bytes that ran out are a broken stream; a value its destination
        // cannot take is a malformed row the applier reports as such.
        if (row_.refused()) state_ |= kMalformed;
        else markFailed();
    }
    return ok && !failed();
}

template <typename Read>
bool RPInputSyncStream::plainRead(Read read) {
    topUp();
    // The decoding is passed as a callable so that it runs after the top-up, which may have moved
    // the row.
    return !failed() && afterRead(read());
}

template <typename Read>
bool RPInputSyncStream::nullableRead(Read read) {
    topUp();
    bool is_null = true;
    if (failed() || !row_.takeNullBit(&is_null)) {
        markFailed();
        // A failure reads as NULL, so the caller does not use an output that was not filled;
        // failed() tells the two apart.
        return true;
    }
    if (is_null) return true;
    // The outcome is left in state_: false is returned for a malformed value too, so callers check
    // malformed() and failed() before trusting the output.
    afterRead(read());
    return false;
}

bool RPInputSyncStream::getInt16(int16_t* out) {
    return plainRead([&] { return row_.getInt16(out); });
}
bool RPInputSyncStream::getInt32(int32_t* out) {
    return plainRead([&] { return row_.getInt32(out); });
}
bool RPInputSyncStream::getInt64(int64_t* out) {
    return plainRead([&] { return row_.getInt64(out); });
}
bool RPInputSyncStream::getUInt8(uint8_t* out) {
    return plainRead([&] { return row_.getUInt8(out); });
}
bool RPInputSyncStream::getUInt16(uint16_t* out) {
    return plainRead([&] { return row_.getUInt16(out); });
}
bool RPInputSyncStream::getUInt32(uint32_t* out) {
    return plainRead([&] { return row_.getUInt32(out); });
}
bool RPInputSyncStream::getUInt64(uint64_t* out) {
    return plainRead([&] { return row_.getUInt64(out); });
}
bool RPInputSyncStream::getFloat(float* out) {
    return plainRead([&] { return row_.getFloat(out); });
}
bool RPInputSyncStream::getDouble(double* out) {
    return plainRead([&] { return row_.getDouble(out); });
}
bool RPInputSyncStream::getDecimal(uint8_t* out, size_t capacity) {
    return plainRead([&] { return row_.getDecimal(out, capacity); });
}
bool RPInputSyncStream::getDate(uint32_t* minutes) {
    return plainRead([&] { return row_.getDate(minutes); });
}
bool RPInputSyncStream::getTimestamp(ut_dt_stamp* stamp) {
    return plainRead([&] { return row_.getTimestamp(stamp); });
}
bool RPInputSyncStream::getTime(ut_dt_stamp* stamp) {
    return plainRead([&] { return row_.getTime(stamp); });
}
bool RPInputSyncStream::getString(char* out, size_t capacity, uint32_t* length) {
    return plainRead([&] { return row_.getString(out, capacity, length); });
}
bool RPInputSyncStream::getBinary(uint8_t* out, size_t capacity, uint32_t* length) {
    return plainRead([&] { return row_.getBinary(out, capacity, length); });
}
bool RPInputSyncStream::getLongRef(uint32_t* reference) {
    return plainRead([&] { return row_.getLongRef(reference); });
}
bool RPInputSyncStream::getBit(bool* on) {
    return plainRead([&] { return row_.getBit(on); });
}
bool RPInputSyncStream::getUuid(uint8_t* out, size_t capacity) {
    return plainRead([&] { return row_.getUuid(out, capacity); });
}

// In this nullable group a NULL returns before the codec's get runs, so the output keeps its
// earlier contents.
bool RPInputSyncStream::getInt16Null(int16_t* out) {
    return nullableRead([&] { return row_.getInt16(out); });
}
bool RPInputSyncStream::getInt32Null(int32_t* out) {
    return nullableRead([&] { return row_.getInt32(out); });
}
bool RPInputSyncStream::getInt64Null(int64_t* out) {
    return nullableRead([&] { return row_.getInt64(out); });
}
bool RPInputSyncStream::getUInt8Null(uint8_t* out) {
    return nullableRead([&] { return row_.getUInt8(out); });
}
bool RPInputSyncStream::getUInt16Null(uint16_t* out) {
    return nullableRead([&] { return row_.getUInt16(out); });
}
bool RPInputSyncStream::getUInt32Null(uint32_t* out) {
    return nullableRead([&] { return row_.getUInt32(out); });
}
bool RPInputSyncStream::getUInt64Null(uint64_t* out) {
    return nullableRead([&] { return row_.getUInt64(out); });
}
bool RPInputSyncStream::getFloatNull(float* out) {
    return nullableRead([&] { return row_.getFloat(out); });
}
bool RPInputSyncStream::getDoubleNull(double* out) {
    return nullableRead([&] { return row_.getDouble(out); });
}
bool RPInputSyncStream::getDecimalNull(uint8_t* out, size_t capacity) {
    return nullableRead([&] { return row_.getDecimal(out, capacity); });
}
bool RPInputSyncStream::getDateNull(uint32_t* minutes) {
    return nullableRead([&] { return row_.getDate(minutes); });
}
bool RPInputSyncStream::getTimestampNull(ut_dt_stamp* stamp) {
    return nullableRead([&] { return row_.getTimestamp(stamp); });
}
bool RPInputSyncStream::getTimeNull(ut_dt_stamp* stamp) {
    return nullableRead([&] { return row_.getTime(stamp); });
}
bool RPInputSyncStream::getStringNull(char* out, size_t capacity, uint32_t* length) {
    return nullableRead([&] { return row_.getString(out, capacity, length); });
}
bool RPInputSyncStream::getBinaryNull(uint8_t* out, size_t capacity, uint32_t* length) {
    return nullableRead([&] { return row_.getBinary(out, capacity, length); });
}
bool RPInputSyncStream::getLongRefNull(uint32_t* reference) {
    return nullableRead([&] { return row_.getLongRef(reference); });
}
bool RPInputSyncStream::getBitNull(bool* on) {
    return nullableRead([&] { return row_.getBit(on); });
}
bool RPInputSyncStream::getUuidNull(uint8_t* out, size_t capacity) {
    return nullableRead([&] { return row_.getUuid(out, capacity); });
}

bool RPInputSyncStream::getNullBit() {
    // Takes the column's NULL bit and consumes no value bytes, which keeps the later columns
    // aligned.
    return nullableRead([] { return true; });
}

bool RPInputSyncStream::inputRead(void* data, void* buffer, size_t count) {
    auto* s = (RPInputSyncStream*)data;
    uint8_t* out = (uint8_t*)buffer;
    while (count > 0) {
        // readBytes() counts in 16 bits, so a request of 70000 bytes is read as 65535 and then
        // 4465.
        const uint16_t n = count > 0xFFFF ? (uint16_t)0xFFFF : (uint16_t)count;
        if (s->readBytes(out, n) != n) return false;
        out += n;
        count -= n;
    }
    return !s->failed();
}

// The input holds a pointer to this stream and must not outlive it.
SyncStreamInput RPInputSyncStream::input() { return SyncStreamInput{&RPInputSyncStream::inputRead, this, false}; }

uint32_t DirectReadSyncStream::readRaw(uint8_t* to, uint32_t count) {
    if (read_fn_ == nullptr || connection_ == nullptr) {
        state_ |= kAtEnd;
        return 0;
    }
    uint32_t done = 0;
    while (done < count) {
        // One call asks for at most 32767 bytes, so 40000 are read as 32767 and then 7233.
        const uint16_t ask = (uint16_t)(count - done > 0x7FFF ? 0x7FFF : count - done);
        const uint16_t got = read_fn_(connection_, to + done, ask);
        // All ones is the library's failure answer; a count above the request is treated alike,
        // since it cannot be a real length.
        if (got == 0xFFFF || got > ask) {
            state_ |= kFailed | kAtEnd;
            break;
        }
        done += got;
        // A short answer means the end. If the data stops exactly at a full request, the end shows
        // up at the next refill, which reads 0 bytes.
        if (got < ask) {
            state_ |= kAtEnd;
            break;
        }
    }
    return done;
}

uint32_t FileBasedSyncStream::readRaw(uint8_t* to, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        const ssize_t r = read(fd_, to + done, count - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            markFailed();
            break;
        }
        // Unlike the library's source, a short read here just goes on; zero bytes alone mark the
        // end. The descriptor is left open for its owner.
        if (r == 0) {
            state_ |= kAtEnd;
            break;
        }
        done += (uint32_t)r;
    }
    return done;
}

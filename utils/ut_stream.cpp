// UT byte streams (see ut_stream.h): the unbuffered defaults work through a
// 4096-byte area on the stack; the buffered streams copy through their window
// and call fill or flush only when it is used up.
#include "utils/ut_stream.h"

#include <cstring>
#include "utils/ut_dtoa.h"
#include "utils/ut_str.h"

namespace {
// Moves bytes between sources and targets in pieces. The unbuffered defaults call read and write
// for each piece; the buffered classes work on a window between cur_ and end_, which fill loads
// and flush empties. A used-up window is the signal to call one of them, and a state_ other than 0
// stops that. Closing a buffered stream also empties its window, which lets the fast paths skip
// the state check. Numbers become text first and then take the ordinary write path.
constexpr size_t kScratch = 4096;

size_t min_size(size_t a, size_t b) { return a < b ? a : b; }
}  // namespace

// Unbuffered input defaults.

UTIStream& UTIStream::readChar(char* out) {
    // Preset so that a read that delivers nothing yields a zero character; the character alone
    // does not tell this from a real zero byte.
    uint8_t byte = 0;
    (void)read(&byte, 1);
    *out = static_cast<char>(byte);
    return *this;
}

size_t UTIStream::skip(size_t n) {
    uint8_t scratch[kScratch];
    size_t skipped = 0;
    while (state_ == 0 && skipped < n) {
        size_t want = min_size(n - skipped, kScratch);
        // Held to what was asked, so an overlarge result cannot push skipped past n. Skipping
        // 10000 bytes takes reads of 4096, 4096 and 1808.
        size_t got = min_size(read(scratch, want), want);
        // A read of 0 bytes is the end of the data.
        if (got == 0) {
            close();
            break;
        }
        skipped += got;
    }
    return skipped;
}

size_t UTIStream::copyTo(UTOStream* output, size_t n) {
    if (output == nullptr || state_ != 0 || n == 0 || output->state() != 0) return 0;
    uint8_t scratch[kScratch];
    size_t copied = 0;
    while (copied < n) {
        size_t want = min_size(n - copied, kScratch);
        size_t got = min_size(read(scratch, want), want);
        if (got == 0) {
            close();
            break;
        }
        size_t taken = min_size(output->write(scratch, got), got);
        copied += taken;
        // Bytes the output refused cannot go back into an unbuffered source:
        // stop rather than go on reading past a gap.
        if (taken < got || state_ != 0 || output->state() != 0) break;
    }
    return copied;
}

// Buffered input.

size_t UTBufferedIStream::pass(uint8_t* out, size_t n) {
    // Serves both read and skip; a null out moves on without copying. With 10 bytes in the window,
    // n = 25 and refills of 10, the loop takes 10, 10 and 5.
    size_t avail = windowLength();
    if (n <= avail) {
        if (out != nullptr && n > 0) memcpy(out, cur_, n);
        cur_ += n;
        return n;
    }
    if (state_ != 0) return 0;
    size_t want = n;
    for (;;) {
        size_t take = min_size(windowLength(), want);
        if (take > 0) {
            if (out != nullptr) {
                memcpy(out, cur_, take);
                out += take;
            }
            cur_ += take;
            want -= take;
        }
        if (want == 0) return n;
        // Bytes are still wanted only once the window is drained, so the refill overwrites nothing
        // unread.
        fill();
        // A fill that brings nothing without closing would loop forever.
        if (state_ != 0 || cur_ == end_) break;
    }
    return n - want;
}

size_t UTBufferedIStream::read(void* buffer, size_t n) { return pass(static_cast<uint8_t*>(buffer), n); }

size_t UTBufferedIStream::skip(size_t n) { return pass(nullptr, n); }

size_t UTBufferedIStream::copyTo(UTOStream* output, size_t n) {
    if (output == nullptr) return 0;
    size_t copied = 0;
    while (state_ == 0 && copied < n) {
        size_t take = min_size(windowLength(), n - copied);
        if (take > 0) {
            size_t taken = min_size(output->write(cur_, take), take);
            // Moves on by what was accepted, so refused bytes stay in the window for the next
            // read, unlike in the unbuffered copy.
            cur_ += taken;
            copied += taken;
            // A refill would drop the bytes the output left in the window.
            if (taken < take || output->state() != 0 || copied == n) break;
        }
        fill();
        if (state_ == 0 && cur_ == end_) break;
    }
    return copied;
}

void UTBufferedIStream::close() {
    state_ = 1;
    cur_ = end_ = nullptr;
}

const uint8_t* UTBufferedIStream::peekWindow(size_t* length) {
    if (cur_ == end_ && state_ == 0) fill();
    if (cur_ == end_) {
        *length = 0;
        return nullptr;
    }
    *length = windowLength();
    return cur_;
}

void UTBufferedIStream::consume(size_t n) { cur_ += min_size(n, windowLength()); }

void UTIStreamBuffer::fill() {
    if (state_ != 0) return;
    size_t got = 0;
    // With no source, buffer or size, got stays 0 and the stream closes just as at the end of the
    // data.
    if (source_ != nullptr && buffer_ != nullptr && size_ > 0)
        got = min_size(source_->read(buffer_, size_), size_);
    if (got == 0) {
        close();
        return;
    }
    setWindow(buffer_, buffer_ + got);
}

// Output.

UTOStream& UTOStream::writeInt(int32_t value) {
    char text[66];
    ut_itoa(value, text, 10);
    write(text, strlen(text));
    return *this;
}

UTOStream& UTOStream::writeUInt(uint32_t value) {
    char text[66];
    ut_utoa(value, text, 10);
    write(text, strlen(text));
    return *this;
}

UTOStream& UTOStream::writeDouble(double value) {
    char text[39];
    size_t len = ut_double_to_text(value, text, sizeof text);
    if (len > 0) write(text, len);
    return *this;
}

size_t UTBufferedOStream::write(const void* data, size_t n) {
    size_t room = static_cast<size_t>(end_ - cur_);
    // A write that exactly fills the window returns without a flush; that waits for the next write
    // that needs room.
    if (n <= room) {
        if (n > 0) memcpy(cur_, data, n);
        cur_ += n;
        return n;
    }
    if (state_ != 0) return 0;
    auto* in = static_cast<const uint8_t*>(data);
    size_t left = n;
    for (;;) {
        size_t take = min_size(static_cast<size_t>(end_ - cur_), left);
        if (take > 0) {
            memcpy(cur_, in, take);
            cur_ += take;
            in += take;
            left -= take;
        }
        if (left == 0) break;
        flush();
        if (state_ != 0 || cur_ == end_) break;
    }
    return n - left;
}

void UTBufferedOStream::close() {
    // Does not flush. Afterwards cur_ no longer marks how much is pending, so a flush has to come
    // first if those bytes matter.
    state_ = 1;
    cur_ = end_ = nullptr;
}

uint8_t* UTBufferedOStream::reserve(size_t* room) {
    if (cur_ == end_ && state_ == 0) flush();
    *room = static_cast<size_t>(end_ - cur_);
    return cur_;
}

void UTBufferedOStream::commit(size_t n) { cur_ += min_size(n, static_cast<size_t>(end_ - cur_)); }

void UTOStreamBuffer::flush() {
    if (state_ != 0 || buffer_ == nullptr) return;
    size_t have = static_cast<size_t>(cur_ - buffer_);
    size_t taken = 0;
    // With no target, taken stays 0 and pending bytes count as refused.
    if (have > 0 && target_ != nullptr) taken = min_size(target_->write(buffer_, have), have);
    if (taken < have) {
        // Keep what the target refused at the front, where pending() shows it.
        size_t left = have - taken;
        memmove(buffer_, buffer_ + taken, left);
        state_ = 1;
        // The window is left empty behind the kept bytes, so further writes find no room. Of 4096
        // bytes with 1000 taken, 3096 are kept.
        setWindow(buffer_ + left, buffer_ + left);
        return;
    }
    setWindow(buffer_, buffer_ + size_);
}

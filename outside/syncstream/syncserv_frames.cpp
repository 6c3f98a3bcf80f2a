// Frame reader of syncserv (syncserv_frames.h).
#include "outside/syncstream/syncserv_frames.h"

#include "outside/syncstream/qorm_stream.h"

// Cuts a byte stream that arrives in chunks of any size into frames and hands their contents to
// the sink. Header bytes, payload count and hello bytes stay in members between calls, so a frame
// may be split anywhere. A failure is permanent: later calls consume nothing and return false.
bool FrameReader::feed(const uint8_t* bytes, size_t length, Sink* sink) {
    while (!failed_ && length > 0) {
        if (!in_payload_) {
            const size_t k = sizeof header_ - header_len_ < length ? sizeof header_ - header_len_ : length;
            for (size_t i = 0; i < k; ++i) header_[header_len_ + i] = bytes[i];
            header_len_ += k;
            bytes += k;
            length -= k;
            position_ += k;
            if (header_len_ < sizeof header_) break;
            header_len_ = 0;
            type_ = header_[0];
            // The length is big-endian: bytes 00 00 01 02 give 258.
            frame_length_ = (uint32_t)header_[1] << 24 | (uint32_t)header_[2] << 16 | (uint32_t)header_[3] << 8 |
                            header_[4];
            left_ = frame_length_;
            // Checked before any payload is taken, which also bounds what hello_ can grow to.
            if (frame_length_ > QORM_FRAME_MAX) {
                failed_ = true;
                break;
            }
            if (type_ == QORM_FRAME_END) {
                if (frame_length_ != 0) {
                    failed_ = true;
                    break;
                }
                sink->end();
                continue;
            }
            if (type_ != QORM_FRAME_DATA && type_ != QORM_FRAME_HELLO) {
                failed_ = true;
                break;
            }
            in_payload_ = true;
            first_ = true;
            hello_.clear();
            // An empty frame falls through to be delivered now, since the loop may have no more
            // input to run on.
            if (left_ > 0) continue;
        }
        const size_t k = left_ < length ? left_ : length;
        if (type_ == QORM_FRAME_HELLO) {
            hello_.insert(hello_.end(), bytes, bytes + k);
        } else if (k > 0) {
            // Data is passed on as it arrives: 10 bytes coming as 4 and 6 make two calls, both
            // with frame length 10, only the first flagged.
            sink->data(bytes, k, first_, frame_length_);
            first_ = false;
        }
        bytes += k;
        length -= k;
        position_ += k;
        left_ -= (uint32_t)k;
        if (left_ == 0) {
            in_payload_ = false;
            // A hello is delivered whole; first_ is still set here only for an empty data frame.
            if (type_ == QORM_FRAME_HELLO) sink->hello(hello_.data(), hello_.size());
            else if (first_) sink->data(bytes, 0, true, 0);
        }
    }
    return !failed_;
}

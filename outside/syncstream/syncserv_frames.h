// syncserv's reader of what a client sends: the frames of qorm_stream.h
// from bytes in whatever pieces the socket gives them. A frame of another
// type or a payload above QORM_FRAME_MAX is malformed, and the connection
// is given up (the reader stays failed).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class FrameReader {
public:
    struct Sink {
        virtual ~Sink() = default;
        virtual void hello(const uint8_t* payload, size_t length) = 0;
        // A data frame's bytes, perhaps in several pieces; `first` on the
        // frame's first piece.
        virtual void data(const uint8_t* bytes, size_t length, bool first, uint32_t frame_length) = 0;
        virtual void end() = 0;
    };

    // Feeds the bytes: false once the stream is malformed.
    bool feed(const uint8_t* bytes, size_t length, Sink* sink);
    bool failed() const { return failed_; }
    // The stream's offset of the byte a sink call is handed first.
    uint64_t position() const { return position_; }

private:
    uint8_t header_[5] = {};
    size_t header_len_ = 0;
    uint8_t type_ = 0;
    uint32_t left_ = 0;
    uint32_t frame_length_ = 0;
    bool in_payload_ = false;
    bool first_ = false;
    bool failed_ = false;
    uint64_t position_ = 0;
    std::vector<uint8_t> hello_;
};

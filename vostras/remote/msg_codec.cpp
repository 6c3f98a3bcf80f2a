// What the writers of both framings share: the counted buffer (msg_codec.h).
#include "vostras/remote/msg_codec.h"

#include <cstring>

MsgWriter::~MsgWriter() {
    codec_->held_bytes_ -= capacity_;
    ut_free(buffer_);
}

bool MsgWriter::resize(size_t capacity) {
    // ut_realloc ends the process when memory is short; a full message must
    // come back as status 2 instead.
    auto* grown = static_cast<uint8_t*>(ut_try_alloc(capacity));
    if (grown == nullptr) return false;
    if (buffer_ != nullptr) memcpy(grown, buffer_, capacity_ < capacity ? capacity_ : capacity);
    ut_free(buffer_);
    codec_->held_bytes_ += capacity;
    codec_->held_bytes_ -= capacity_;
    buffer_ = grown;
    capacity_ = capacity;
    return true;
}

bool MsgWriter::copyBuffer(const MsgWriter& other) {
    if (!resize(other.capacity_)) return false;
    memcpy(buffer_, other.buffer_, other.capacity_);
    return true;
}

uint32_t MsgCompressedContentLimit(uint32_t length_limit) {
    // The double constant 0.99 (a little below 0.99) times the limit in
    // extended precision keeps the product below the integer that double
    // rounding would give, so the frame always leaves zlib its margin.
    const long double limit = (long double)length_limit * (long double)0.99 - 12.0L;
    return limit > 0 ? (uint32_t)limit : 0;
}

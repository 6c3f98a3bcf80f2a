// The compressing framing (msg_codec.h): writers that collect the content
// raw behind a 72-byte head and compress it with zlib when finished, and the
// unframing of a received frame.
#include <cstring>

#include "utils/ut_reader.h"
#include "utils/ut_zlib.h"
#include "vostras/remote/msg_codec.h"

namespace {

// Builds and opens message frames whose content is packed with zlib. A codec hands out writers
// through begin(); each collects operations raw in its own buffer until the first successful
// finish() compresses them and seals the head, and after that it refuses new ones. The writers of
// one codec share its work buffer, so two of them must not compress at the same time.
// MsgUnframeCompressed goes the other way and checks the head before it allocates or unpacks.
constexpr size_t kFirstCapacity = 512;
// Room kept free at the end of a growing buffer.
constexpr size_t kSlack = 16;

class CompressingCodec final : public MsgCodec {
public:
    // The work buffer is kept as a bare pointer and must stay valid while writers compress. The
    // limit counts the reserved head too, since writers compare it with used_.
    CompressingCodec(int level, uint32_t limit, uint32_t max_length, uint8_t* work, size_t work_size,
                     const ut_zlib_calls* zlib)
        : MsgCodec(limit, max_length), level_(level), work_(work), work_size_(work_size), zlib_(zlib) {}

    MsgWriter* begin() override;
    bool compressing() const override { return true; }

    int level_;
    uint8_t* work_;
    size_t work_size_;
    const ut_zlib_calls* zlib_;
};

class CompressingWriter final : public MsgWriter {
public:
    explicit CompressingWriter(CompressingCodec* codec) : MsgWriter(codec) {}

    [[nodiscard]] bool start() {
        if (!resize(kFirstCapacity)) return false;
        used_ = checkpoint_ = MSG_COMPRESSED_RESERVE;
        return true;
    }

    MsgWriter* clone() const override;
    int write(char letter, const void* data, size_t length, bool checkpoint) override;
    void tail(const uint8_t** data, size_t* length) const override;
    int moveTailFrom(MsgWriter* other) override;
    int finish(const char* header, const uint8_t** frame, size_t* length) override;

private:
    CompressingCodec* codec() const { return static_cast<CompressingCodec*>(codec_); }
    // Room for `needed` used bytes: the buffer doubles, up to the maximum
    // length + 16, but always to at least needed + 16.
    [[nodiscard]] bool reserve(size_t needed);
    // Compresses the content and puts the decoded length and the compressed
    // bytes behind the header's place: 0 or 2.
    int compressContent();

    size_t used_ = 0;
    // Where the tail starts: the bytes from here to used_ can still move to another writer.
    size_t checkpoint_ = 0;
};

MsgWriter* CompressingCodec::begin() {
    auto* writer = new (std::nothrow) CompressingWriter(this);
    if (writer != nullptr && !writer->start()) {
        delete writer;
        return nullptr;
    }
    return writer;
}

// A copy of a finished writer is finished too, so it can take another header without compressing
// again.
MsgWriter* CompressingWriter::clone() const {
    auto* copy = new (std::nothrow) CompressingWriter(codec());
    if (copy == nullptr) return nullptr;
    if (!copy->copyBuffer(*this)) {
        delete copy;
        return nullptr;
    }
    copy->used_ = used_;
    copy->checkpoint_ = checkpoint_;
    copy->finished_ = finished_;
    return copy;
}

bool CompressingWriter::reserve(size_t needed) {
    // The first test keeps the unsigned subtraction from wrapping. With a capacity of 512, 496
    // used bytes still fit; 497 make the buffer grow to 1024, if the maximum length allows it.
    if (capacity_ >= kSlack && capacity_ - kSlack >= needed) return true;
    size_t grown = capacity_ * 2;
    const size_t cap = (size_t)codec()->maxLength() + kSlack;
    if (grown > cap) grown = cap;
    if (grown < needed + kSlack) grown = needed + kSlack;
    return resize(grown);
}

int CompressingWriter::write(char letter, const void* data, size_t length, bool checkpoint) {
    if (finished_) return MSG_STATUS_FAILED;
    // An operation takes its data plus two bytes, the letter and the closing '?'. With a limit of
    // 1000 and 72 used, 926 data bytes just fit (74 against 74) and 927 are refused.
    const size_t limit = codec()->limit();
    // Written so that a huge length cannot wrap the sum.
    if (length > limit || used_ + 2 > limit - length) return MSG_STATUS_FULL;
    const size_t needed = used_ + length + 2;
    if (!reserve(needed)) return MSG_STATUS_NO_MEMORY;
    buffer_[used_++] = (uint8_t)letter;
    if (length != 0) memcpy(buffer_ + used_, data, length);
    used_ += length;
    buffer_[used_++] = '?';
    if (checkpoint) checkpoint_ = used_;
    return MSG_STATUS_OK;
}

void CompressingWriter::tail(const uint8_t** data, size_t* length) const {
    if (finished_) {
        *data = nullptr;
        *length = 0;
        return;
    }
    *data = buffer_ + checkpoint_;
    *length = used_ - checkpoint_;
}

// The moved bytes become the tail of this writer, and what it held before counts as checkpointed,
// even when the moved tail is empty. The other writer must also be a CompressingWriter, since the
// cast is unchecked. It is cut back only after the copy, so a failure leaves its tail in place.
int CompressingWriter::moveTailFrom(MsgWriter* other_writer) {
    auto* other = static_cast<CompressingWriter*>(other_writer);
    if (finished_ || other->finished_) return MSG_STATUS_FAILED;
    const size_t tail_length = other->used_ - other->checkpoint_;
    if (used_ + tail_length > codec()->limit()) return MSG_STATUS_FULL;
    if (!reserve(used_ + tail_length)) return MSG_STATUS_NO_MEMORY;
    if (tail_length != 0) memcpy(buffer_ + used_, other->buffer_ + other->checkpoint_, tail_length);
    checkpoint_ = used_;
    used_ += tail_length;
    other->used_ = other->checkpoint_;
    return MSG_STATUS_OK;
}

int CompressingWriter::compressContent() {
    const ut_zlib_calls* z = codec()->zlib_;
    const size_t content_length = used_ - MSG_COMPRESSED_RESERVE;
    // Content that does not compress comes out longer than it went in: the
    // output is sized by zlib's bound, not by the content.
    const size_t bound = z->compress_bound((uLong)content_length);
    uint8_t* out = codec()->work_;
    uint8_t* own = nullptr;
    if (bound > codec()->work_size_) {
        out = own = static_cast<uint8_t*>(ut_try_alloc(bound));
        if (own == nullptr) return MSG_STATUS_NO_MEMORY;
    }
    // Goes in as the room in the output and comes back as the compressed length. The room is the
    // full bound, so a short output cannot cause an error here.
    uLongf packed = (uLongf)bound;
    const int rc = z->compress2(out, &packed, buffer_ + MSG_COMPRESSED_RESERVE, (uLong)content_length, codec()->level_);
    int status = MSG_STATUS_OK;
    if (rc != Z_OK) {
        status = MSG_STATUS_NO_MEMORY;
    } else if (MSG_COMPRESSED_RESERVE + packed > capacity_ && !resize(MSG_COMPRESSED_RESERVE + packed)) {
        status = MSG_STATUS_NO_MEMORY;
    } else {
        // The stored length is that of the unpacked message, header included: 100 content bytes
        // give 164. The raw content is overwritten next, so nothing may fail from here on.
        ut_writer total(buffer_ + MSG_HEADER_SIZE, 4);
        (void)total.u32le((uint32_t)(MSG_HEADER_SIZE + content_length));
        memcpy(buffer_ + MSG_COMPRESSED_RESERVE, out, packed);
        used_ = MSG_COMPRESSED_RESERVE + packed;
        checkpoint_ = used_;
        finished_ = true;
    }
    ut_free(own);
    return status;
}

int CompressingWriter::finish(const char* header, const uint8_t** frame, size_t* length) {
    if (!finished_) {
        const int status = compressContent();
        if (status != MSG_STATUS_OK) return status;
    }
    // Done on each call, also for a finished writer, so one compressed content can go out under
    // several headers. The frame points into buffer_, and the next finish() overwrites its header.
    memcpy(buffer_, header, MSG_HEADER_SIZE);
    // The sum covers 68 bytes, the header and the length, so both must be in place first. The
    // content is left out; the zlib format carries its own checksum for it.
    const uLong adler = codec()->zlib_->adler32(1, buffer_, (uInt)(MSG_HEADER_SIZE + 4));
    ut_writer sum(buffer_ + MSG_HEADER_SIZE + 4, 4);
    (void)sum.u32le((uint32_t)adler);
    *frame = buffer_;
    *length = used_;
    return MSG_STATUS_OK;
}

}  // namespace

MsgCodec* MsgCodec::createCompressing(int level, uint32_t length_limit, uint32_t max_length, uint8_t* work,
                                      size_t work_size) {
    const ut_zlib_calls* zlib = ut_zlib();
    if (zlib == nullptr) return nullptr;
    return new (std::nothrow)
        CompressingCodec(level, MsgCompressedContentLimit(length_limit), max_length, work, work_size, zlib);
}

int MsgUnframeCompressed(const uint8_t* frame, size_t length, uint32_t max_length, uint8_t** content,
                         size_t* content_length) {
    const ut_zlib_calls* z = ut_zlib();
    if (z == nullptr) return MSG_STATUS_BAD;
    ut_reader head(frame, length);
    uint32_t total = 0, checksum = 0;
    if (length < MSG_HEADER_SIZE + 9 || !head.skip(MSG_HEADER_SIZE) || !head.u32le(&total) ||
        !head.u32le(&checksum)) {
        return MSG_STATUS_BAD;
    }
    // Tested before the length is used, so a head that fails the sum does not decide the size of
    // the allocation.
    if (z->adler32(1, frame, (uInt)(MSG_HEADER_SIZE + 4)) != checksum) return MSG_STATUS_BAD;
    // Below 64 the content length would wrap to a huge size.
    if (total > max_length || total < MSG_HEADER_SIZE) return MSG_STATUS_BAD;

    auto* out = static_cast<uint8_t*>(ut_try_alloc(total));
    if (out == nullptr) return MSG_STATUS_NO_MEMORY;
    memcpy(out, frame, MSG_HEADER_SIZE);
    const uLong expected = total - MSG_HEADER_SIZE;
    // Content longer than announced makes uncompress fail for lack of room; shorter content leaves
    // unpacked below expected. Both are rejected.
    uLongf unpacked = expected;
    const int rc = z->uncompress(out + MSG_HEADER_SIZE, &unpacked, frame + MSG_COMPRESSED_RESERVE,
                                 (uLong)(length - MSG_COMPRESSED_RESERVE));
    if (rc != Z_OK || unpacked != expected) {
        ut_free(out);
        return rc == Z_MEM_ERROR ? MSG_STATUS_NO_MEMORY : MSG_STATUS_BAD;
    }
    *content = out;
    *content_length = total;
    // The caller now owns the buffer, which holds header and content together. On failure the
    // outputs are not set.
    return MSG_STATUS_OK;
}

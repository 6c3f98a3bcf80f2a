// The two framings of a replication message on a link, and the writers the
// message builder fills. A message is a 64-character header and the content:
// a row of operations, each a letter, its data and '?'.
//
// Compressing frame: the header (64 bytes), the decoded length (64 + content)
// as a 32-bit little-endian value at 64, the Adler-32 of bytes 0-67 at 68,
// the zlib stream of the content from 72 on.
//
// Plain frame: every byte printable. The first two header characters as they
// are, the other 62 and every operation mapped to text (runs of a byte
// counted with '&'), then four characters of a 16-bit sum of all the
// decoded bytes. A transport may break it into lines or put text in front:
// the decoder skips what is below '!' and restarts while the header is not
// yet whole.
//
// A writer keeps room for the frame's head in front of the content, so
// finishing one puts the frame in its own buffer; finishing it again with
// another recipient's header rewrites only the head and the checksum. The
// bytes all open writers hold are counted for the builder's memory check.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "utils/ut_alloc.h"
#include "vostras/remote/msg_link_abi.h"

constexpr size_t MSG_HEADER_SIZE = 64;
// The compressing frame's head: the header, the decoded length, the checksum.
constexpr size_t MSG_COMPRESSED_RESERVE = 72;

class MsgCodec;

class MsgWriter {
public:
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) noexcept { ut_free(block); }

    MsgWriter(const MsgWriter&) = delete;
    MsgWriter& operator=(const MsgWriter&) = delete;
    // Gives the buffer back (and takes it off the codec's count).
    virtual ~MsgWriter();

    // A writer with its own copy of everything; null when memory runs out.
    [[nodiscard]] virtual MsgWriter* clone() const = 0;
    // Appends the operation: 0; 9 when the message is full; 1 for a
    // finished writer; 2 when memory runs out. With `checkpoint` the
    // operation ends what tail() leaves behind.
    [[nodiscard]] virtual int write(char letter, const void* data, size_t length, bool checkpoint) = 0;
    // The bytes written since the last checkpoint, as they lie in the
    // buffer; nothing for a finished writer.
    virtual void tail(const uint8_t** data, size_t* length) const = 0;
    // Moves the other writer's tail (a writer of the same codec) to the end
    // of this one, whose checkpoint then stands where the tail begins: 0; 9
    // when it does not fit; 1 when either writer is finished; 2 when memory
    // runs out.
    [[nodiscard]] virtual int moveTailFrom(MsgWriter* other) = 0;
    // The frame with this header (MSG_HEADER_SIZE bytes), valid until the
    // writer changes: 0; 2 when memory runs out (the writer is unchanged and
    // may be finished again).
    [[nodiscard]] virtual int finish(const char* header, const uint8_t** frame, size_t* length) = 0;

    bool finished() const { return finished_; }
    size_t capacity() const { return capacity_; }

protected:
    explicit MsgWriter(MsgCodec* codec) : codec_(codec) {}
    // The buffer at `capacity` bytes (counted); false, unchanged, when memory
    // runs out.
    [[nodiscard]] bool resize(size_t capacity);
    // A copy of the other writer's buffer and capacity; false when memory
    // runs out.
    [[nodiscard]] bool copyBuffer(const MsgWriter& other);

    MsgCodec* codec_;
    uint8_t* buffer_ = nullptr;
    size_t capacity_ = 0;
    bool finished_ = false;
};

// The configuration every writer of one message system shares.
class MsgCodec {
public:
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) noexcept { ut_free(block); }

    // Compressing codec at zlib level 0-9, its content limit formed from the
    // length limit (see MsgCompressedContentLimit); null when memory runs out
    // or zlib cannot be bound.
    static MsgCodec* createCompressing(int level, uint32_t length_limit, uint32_t max_length, uint8_t* work,
                                       size_t work_size);
    // Plain codec whose frames stay below the length limit.
    static MsgCodec* createPlain(uint32_t length_limit, uint32_t max_length);

    MsgCodec(const MsgCodec&) = delete;
    MsgCodec& operator=(const MsgCodec&) = delete;
    virtual ~MsgCodec() = default;

    // A new, empty writer; null when memory runs out.
    [[nodiscard]] virtual MsgWriter* begin() = 0;
    virtual bool compressing() const = 0;

    // Bytes held by the buffers of living writers.
    size_t heldBytes() const { return held_bytes_; }
    uint32_t limit() const { return limit_; }
    uint32_t maxLength() const { return max_length_; }

protected:
    MsgCodec(uint32_t limit, uint32_t max_length) : limit_(limit), max_length_(max_length) {}

private:
    friend class MsgWriter;
    uint32_t limit_;
    uint32_t max_length_;
    size_t held_bytes_ = 0;
};

// The largest used length of a compressing writer: max × 0.99 − 12, the
// product taken in extended precision and cut toward zero (25000 gives
// 24737, where double arithmetic would round to 24738); 0 below that.
uint32_t MsgCompressedContentLimit(uint32_t length_limit);

// A compressing frame back to header and content, in a new block (ut_free):
// 0; 8 when the frame is too short, its checksum is wrong, its decoded
// length lies outside 64 to max_length or the zlib stream does not give
// exactly that many bytes; 2 when memory runs out.
[[nodiscard]] int MsgUnframeCompressed(const uint8_t* frame, size_t length, uint32_t max_length, uint8_t** content,
                                       size_t* content_length);

// The plain framing's byte mapping of one sequence into out (room for
// 2 × length + 2 bytes is always enough): the length written.
size_t MsgPlainEncode(const uint8_t* data, size_t length, uint8_t* out);
// The length MsgPlainEncode would write.
size_t MsgPlainEncodedLength(const uint8_t* data, size_t length);
// A plain frame back to header and content in out (room for max_length
// bytes): 0 with the length; 8 for a frame that ends inside an escape,
// holds a bad count, is shorter than its checksum or fails it; 9 when the
// decoded bytes would reach max_length.
[[nodiscard]] int MsgPlainDecode(const uint8_t* frame, size_t length, uint8_t* out, size_t max_length,
                                 size_t* out_length);

// The row codec's writer, reader and value copy (row_codec.h).
#include "vostras/sync/row_codec.h"

#include <cstring>

#include "utils/ut_row_scramble.h"
#include "utils/unix/ut_fatal.h"

namespace {

// Turns column values into row images and back. An image starts with a bit area for null flags,
// signs and BIT values; the other values follow it, and a running key byte scrambles strings,
// binary data and UUIDs when asked. The domain code picks a value's kind, which settles its bits
// and bytes. start or startChecked sets cursor, limits and key, and each value moves them on, so
// writer and reader must take the columns in the same order. RowCopyValue carries one value from a
// reader to a writer, or merely steps over it.
constexpr uint32_t kMinutesPerDay = 1440;

// Indexed by domain code; codes outside the table read and write nothing.
// 17, a time stamp with a zone, is a time stamp: the download's readers
// take it as one, and a column that wrote nothing would put every later
// column of the row out of step.
constexpr RowValueKind kKinds[32] = {
    RowValueKind::NONE,       RowValueKind::SIGNED16,   RowValueKind::SIGNED32,   RowValueKind::DECIMAL,
    RowValueKind::FLOAT,      RowValueKind::DOUBLE,     RowValueKind::DATE,       RowValueKind::STRING,
    RowValueKind::STRING,     RowValueKind::STRING,     RowValueKind::LONG_REF,   RowValueKind::BINARY,
    RowValueKind::LONG_REF,   RowValueKind::TIMESTAMP,  RowValueKind::TIME,       RowValueKind::NONE,
    RowValueKind::NONE,       RowValueKind::TIMESTAMP,  RowValueKind::NONE,       RowValueKind::UNSIGNED8,
    RowValueKind::SIGNED64,   RowValueKind::UNSIGNED32, RowValueKind::UNSIGNED16, RowValueKind::UNSIGNED64,
    RowValueKind::BIT,        RowValueKind::BINARY,     RowValueKind::BINARY,     RowValueKind::DECIMAL,
    RowValueKind::BINARY,     RowValueKind::UUID,       RowValueKind::NONE,       RowValueKind::NONE,
};

// The largest magnitude or value a varint may carry into its destination,
// and how many bytes it may take.
struct IntRange {
    uint64_t positive;
    // 0 marks an unsigned kind, for which RowCopyValue neither reads nor writes a sign bit.
    uint64_t negative;
    size_t bytes;
};

IntRange range_of(RowValueKind kind) {
    switch (kind) {
        // The varint carries a magnitude and the sign is a separate bit, so the negative side
        // reaches one further: -32768 is the sign bit and 32768.
        case RowValueKind::SIGNED16: return {INT16_MAX, (uint64_t)INT16_MAX + 1, ROW_VARINT32_MAX};
        case RowValueKind::SIGNED32: return {INT32_MAX, (uint64_t)INT32_MAX + 1, ROW_VARINT32_MAX};
        case RowValueKind::SIGNED64: return {INT64_MAX, (uint64_t)INT64_MAX + 1, ROW_VARINT64_MAX};
        case RowValueKind::UNSIGNED8: return {UINT8_MAX, 0, ROW_VARINT32_MAX};
        case RowValueKind::UNSIGNED16: return {UINT16_MAX, 0, ROW_VARINT32_MAX};
        case RowValueKind::UNSIGNED64: return {UINT64_MAX, 0, ROW_VARINT64_MAX};
        // UNSIGNED32 and DATE end up here.
        default: return {UINT32_MAX, 0, ROW_VARINT32_MAX};
    }
}

}  // namespace

RowValueKind RowKindOf(uint8_t domain) { return domain < 32 ? kKinds[domain] : RowValueKind::NONE; }

unsigned RowColumnBits(uint8_t domain, bool nullable) {
    const RowValueKind kind = RowKindOf(domain);
    // Signed integers keep their sign in the bit area and a BIT its whole value. A nullable
    // SIGNED32 thus takes 2 bits, a nullable string 1, and an UNSIGNED32 that cannot be null takes
    // none. The count has to match the bits RowCopyValue moves for the same column.
    const bool own = kind == RowValueKind::SIGNED16 || kind == RowValueKind::SIGNED32 ||
                     kind == RowValueKind::SIGNED64 || kind == RowValueKind::BIT;
    return (nullable ? 1u : 0u) + (own ? 1u : 0u);
}

int RowKeyBound(uint8_t domain) {
    // Bounds the bytes a value takes outside the bit area. A varint byte holds 7 bits of the
    // value, so 16 bits need up to 3 bytes, 32 bits 5 and 64 bits 10. A BIT needs 0, as it lives
    // in the bit area. -1 means that no bound is given, not that the size varies: UUID gets it
    // too.
    switch (RowKindOf(domain)) {
        case RowValueKind::SIGNED16:
        case RowValueKind::UNSIGNED8:
        case RowValueKind::UNSIGNED16: return 3;
        case RowValueKind::SIGNED32:
        case RowValueKind::UNSIGNED32:
        case RowValueKind::FLOAT: return 5;
        case RowValueKind::DOUBLE: return 9;
        // The most negative value is the varint of 2^63: ten bytes, like
        // the largest unsigned one.
        case RowValueKind::SIGNED64:
        case RowValueKind::UNSIGNED64: return 10;
        case RowValueKind::BIT:
        case RowValueKind::NONE: return 0;
        default: return -1;
    }
}

void RowNoRefill(void*) {}

namespace {
// Worked out at compile time; keystream8 combines it with the running key byte to undo eight bytes
// at once.
constexpr uint64_t kSteps = row_codec_detail::step_word(UT_ROW_SCRAMBLE_STEP);
}

// ---- RowWriter -------------------------------------------------------------------------------------------

void RowWriter::start(uint8_t* buffer, uint16_t bit_bytes, bool scramble, const uint8_t* null_source,
                      size_t capacity) {
    image_ = buffer;
    bits_ = buffer;
    bit_bytes_ = bit_bytes;
    bit_ = 0;
    nulls_ = null_source;
    // The length counts the bit area from the start.
    length_ = bit_bytes;
    scramble_ = scramble;
    // Writer and reader start from the same seed and step; a difference in either would garble
    // every scrambled byte.
    running_ = UT_ROW_SCRAMBLE_SEED;
    step_ = UT_ROW_SCRAMBLE_STEP;
    steps_ = kSteps;
    ref_count_ = 0;
    // Without a buffer there is nothing to clear or write: the cursor stays null and the end lies
    // at the highest address, while length_ is already set.
    if (buffer == nullptr) {
        cursor_ = nullptr;
        end_ = UINTPTR_MAX;
        return;
    }
    // Checked before the clearing below, which would otherwise write past the capacity.
    if (capacity < bit_bytes) refuse("Row image without room for its bit area", (unsigned)capacity);
    // Most bit areas are a byte or two: no call for them.
    if (bit_bytes <= 8) {
        for (uint16_t k = 0; k < bit_bytes; ++k) buffer[k] = 0;
    } else {
        memset(buffer, 0, bit_bytes);
    }
    cursor_ = buffer + bit_bytes;
    // SIZE_MAX stands for no limit and needs its own case: added to the address it would wrap
    // round to one byte before the buffer.
    end_ = capacity == SIZE_MAX ? UINTPTR_MAX : (uintptr_t)buffer + capacity;
}

void RowWriter::refuse(const char* what, unsigned value) {
    // The file and line passed are those of this call, so the text and value are what tell one
    // refusal from another.
    ut_assert_failed("%s (%u)", __FILE__, __LINE__, what, value);
}

// ---- RowReader -------------------------------------------------------------------------------------------

void RowReader::start(const uint8_t* image, uint16_t bit_bytes, bool scramble, uint8_t* nulls) {
    bits_ = image;
    cursor_ = image + bit_bytes;
    // No limits here: neither the end nor the bit limit can stop a read, so the caller must know
    // that the image is complete. startChecked replaces both.
    end_ = UINTPTR_MAX;
    bit_limit_ = UINT32_MAX;
    bit_ = 0;
    nulls_ = nulls;
    if (nulls != nullptr) nulls[0] = 0;
    scramble_ = scramble;
    running_ = UT_ROW_SCRAMBLE_SEED;
    step_ = UT_ROW_SCRAMBLE_STEP;
    steps_ = kSteps;
    overrun_ = false;
    refused_ = false;
    was_null_ = false;
}

bool RowReader::startChecked(const uint8_t* image, const uint8_t* end, uint16_t bit_bytes, bool scramble,
                             uint8_t* nulls) {
    // Started with no bit bytes, so that the cursor is not moved beyond a short image before its
    // size is checked.
    start(image, 0, scramble, nulls);
    bit_limit_ = (uint32_t)bit_bytes * 8;
    // The end is compared with the image before the subtraction, whose negative result would
    // become a huge size_t and pass.
    if (image == nullptr || end < image || (size_t)(end - image) < bit_bytes) {
        // With the end at the image's start no byte is left for later reads.
        end_ = (uintptr_t)image;
        return fail();
    }
    cursor_ = image + bit_bytes;
    end_ = (uintptr_t)end;
    return true;
}

bool RowReader::getDecimal(uint8_t* out, size_t capacity) {
    if (overrun_ || left() < 1) return fail();
    // The first byte gives the size: a 3 there means 5 bytes in all, that byte included.
    const size_t n = (size_t)cursor_[0] + 2;
    if (n > capacity) return refuse();
    return fixed(out, n);
}

bool RowReader::getString(char* out, size_t capacity, uint32_t* length) {
    if (overrun_) return false;
    // The smaller limit also tells the two failures apart at the end. With capacity 10 and 6 bytes
    // left the window is 6, and a missing NUL means the image was cut short; with capacity 6 and
    // 10 bytes left it means the text is too long for the destination.
    const size_t window = left() < capacity ? left() : capacity;
    if (!scramble_) {
        const void* nul = memchr(cursor_, 0, window);
        // No NUL within the bytes (cut short), or none that leaves room in
        // the destination (too long).
        if (nul == nullptr) return window == capacity ? refuse() : fail();
        const size_t n = (size_t)(static_cast<const uint8_t*>(nul) - cursor_);
        memcpy(out, cursor_, n + 1);
        cursor_ += n + 1;
        *length = (uint32_t)n;
        return true;
    }
    // The NUL is scrambled too: eight bytes are undone at a time until one
    // of them is 0. The lowest byte the test flags is the first 0 (a false
    // flag can only follow a true one), and the words are little-endian.
    constexpr uint64_t kLow = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    size_t i = 0;
    // Whole words only while eight bytes fit the window, so neither the source nor the destination
    // is overrun.
    for (; i + 8 <= window; i += 8) {
        uint64_t w;
        memcpy(&w, cursor_ + i, 8);
        w ^= row_codec_detail::keystream8(running_, steps_);
        const uint64_t zero = (w - kLow) & ~w & kHigh;
        if (zero != 0) {
            // For "abc" and its NUL the lowest flag is bit 31, and 31 / 8 gives j = 3: four bytes
            // are copied, NUL included.
            const size_t j = (size_t)__builtin_ctzll(zero) / 8;
            memcpy(out + i, &w, j + 1);
            // The key moves on by the bytes used, not by the whole word, or the next scrambled
            // value would be read with the wrong key.
            running_ = (uint8_t)(running_ + (j + 1) * step_);
            cursor_ += i + j + 1;
            *length = (uint32_t)(i + j);
            return true;
        }
        memcpy(out + i, &w, 8);
        running_ = (uint8_t)(running_ + 8 * step_);
    }
    // Fewer than eight bytes of the window remain and are undone one at a time.
    for (; i < window; ++i) {
        const uint8_t b = (uint8_t)(cursor_[i] ^ scrambleNext());
        out[i] = (char)b;
        if (b == 0) {
            cursor_ += i + 1;
            *length = (uint32_t)i;
            return true;
        }
    }
    return window == capacity ? refuse() : fail();
}

bool RowReader::getBinary(uint8_t* out, size_t capacity, uint32_t* length) {
    uint32_t n = 0;
    if (!getUInt32(&n)) return false;
    // Capacity is tested before the bytes left, so a length that fails both tests is refused as
    // too long.
    if (n > capacity) return refuse();
    if (left() < n) return fail();
    // scramble_copy gets the running key by address so that it can move it on; the cursor is
    // advanced separately below.
    if (scramble_) row_codec_detail::scramble_copy(out, cursor_, n, &running_, step_, steps_);
    else if (n > 0) memcpy(out, cursor_, n);
    cursor_ += n;
    *length = n;
    return true;
}

bool RowReader::getUuid(uint8_t* out, size_t capacity) {
    if (overrun_) return false;
    if (capacity < ROW_UUID_BYTES) return refuse();
    if (left() < ROW_UUID_BYTES) return fail();
    if (scramble_) row_codec_detail::scramble_copy(out, cursor_, ROW_UUID_BYTES, &running_, step_, steps_);
    else memcpy(out, cursor_, ROW_UUID_BYTES);
    cursor_ += ROW_UUID_BYTES;
    return true;
}

// ---- Copying a value -------------------------------------------------------------------------------------

bool RowCopyValue(RowReader* in, RowWriter* out, uint8_t domain, bool nullable) {
    // A null out is allowed throughout: the value is then read and checked, and the reader ends up
    // at the next column.
    if (in->overrun_) return false;
    if (nullable) {
        bool is_null = false;
        if (!in->getBit(&is_null)) return false;
        if (out != nullptr) out->bit(is_null);
        // A null has no sign bit and no bytes, so both sides already stand at the next column.
        if (is_null) return true;
    }
    // Bytes that the reader may have scrambled, scrambled again by the
    // writer's setting.
    const auto carry = [in, out](size_t n, bool scrambled) {
        if (in->left() < n) return in->fail();
        uint8_t* to = out != nullptr ? out->take(n) : nullptr;
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = in->cursor_[i];
            // The reader's key must advance even when nothing is written, to stay in step with the
            // image.
            if (scrambled && in->scramble_) b = (uint8_t)(b ^ in->scrambleNext());
            // Undoing and redoing is needed even when both sides scramble: their running keys can
            // differ, for instance after columns were read with a null out.
            if (to != nullptr) to[i] = (scrambled && out->scramble_) ? (uint8_t)(b ^ out->scrambleNext()) : b;
        }
        in->cursor_ += n;
        return true;
    };
    const RowValueKind kind = RowKindOf(domain);
    switch (kind) {
        // A nullable column of this kind has still had its null bit copied above.
        case RowValueKind::NONE: return true;
        case RowValueKind::BIT: {
            bool on = false;
            if (!in->getBit(&on)) return false;
            if (out != nullptr) out->bit(on);
            return true;
        }
        case RowValueKind::SIGNED16:
        case RowValueKind::SIGNED32:
        case RowValueKind::SIGNED64:
        case RowValueKind::UNSIGNED8:
        case RowValueKind::UNSIGNED16:
        case RowValueKind::UNSIGNED32:
        case RowValueKind::UNSIGNED64:
        case RowValueKind::DATE: {
            const IntRange r = range_of(kind);
            bool negative = false;
            if (r.negative > 0 && !in->getBit(&negative)) return false;
            uint64_t v = 0;
            if (!in->varint(&v, r.bytes)) return false;
            // Checked before the sign or magnitude is written. For SIGNED16, 32768 passes only
            // with the sign bit set; for UNSIGNED8, 300 fits the varint but fails here.
            if (v > (negative ? r.negative : r.positive)) return in->fail();
            if (out != nullptr) {
                if (r.negative > 0) out->bit(negative);
                out->varint(v);
            }
            return true;
        }
        case RowValueKind::TIMESTAMP:
        case RowValueKind::TIME: {
            uint32_t micro = 0, minute = 0;
            // Both parts are read before either is written, so a value cut short between them
            // leaves no half pair in the output.
            if (!in->getUInt32(&micro) || !in->getUInt32(&minute)) return false;
            if (out != nullptr) {
                out->varint(micro);
                out->varint(minute);
            }
            return true;
        }
        case RowValueKind::FLOAT: return carry(4, false);
        case RowValueKind::DOUBLE: return carry(8, false);
        case RowValueKind::LONG_REF: {
            uint32_t reference = 0;
            if (!in->getLongRef(&reference)) return false;
            if (out != nullptr) out->putLongRef(reference);
            return true;
        }
        case RowValueKind::DECIMAL:
            // The size byte must be there before it is read; carry then checks the whole value.
            if (in->left() < 1) return in->fail();
            return carry((size_t)in->cursor_[0] + 2, false);
        case RowValueKind::UUID: return carry(ROW_UUID_BYTES, true);
        case RowValueKind::BINARY: {
            uint32_t n = 0;
            if (!in->getUInt32(&n)) return false;
            // The length goes out before carry checks that the bytes exist. When the copy fails,
            // the writer holds an incomplete value and its image cannot be used.
            if (out != nullptr) out->varint(n);
            return carry(n, true);
        }
        case RowValueKind::STRING: {
            // Up to the NUL, which must lie within the bytes.
            for (;;) {
                // The length is known only at the NUL, so room is checked and taken byte by byte.
                if (in->left() == 0) return in->fail();
                uint8_t b = *in->cursor_++;
                if (in->scramble_) b = (uint8_t)(b ^ in->scrambleNext());
                if (out != nullptr) {
                    uint8_t* to = out->take(1);
                    if (to != nullptr) *to = out->scramble_ ? (uint8_t)(b ^ out->scrambleNext()) : b;
                }
                // Tested after the write, so the NUL is copied too, and scrambled like the text.
                if (b == 0) return true;
            }
        }
    }
    return true;
}

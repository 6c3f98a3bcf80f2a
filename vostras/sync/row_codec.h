// The row codec of the synchronisation client: compact binary row images as
// the operation records of the log scan, the upload row store's records and
// key images, the upload stream and the download rows carry them.
//
// An image is a bit area of B bytes (fixed per table, never stored) followed
// by the values in column order. Flags take bits of the area in the order
// the values are written, bit k in byte k / 8 under 1 << (k % 8): a nullable
// column first takes its NULL bit (a NULL value takes nothing more), a
// signed integer then its sign bit (the value is its magnitude), a bit
// column its value. Integers are unsigned varints (7 bits a byte, least
// significant first, bit 7 set when more follow); floating point numbers
// their IEEE pattern big-endian; texts their bytes and a NUL; binaries a
// varint length and the bytes; decimals their own count + 2 bytes; long
// values a 4-byte big-endian reference (the bytes travel apart). Texts,
// binaries and UUIDs are scrambled when the image asks for it
// (utils/ut_row_scramble.h): the running byte starts afresh with each image
// and carries on from value to value.
//
// RowWriter measures (no buffer) or writes; RowReader reads, trusting the
// image, or in its checked mode, for bytes from outside, stops at the end
// of the readable bytes. Both refuse a value longer than its destination.
#pragma once
#include <cstddef>
#include <bit>
#include <cstdint>
#include <cstring>

#include "utils/ut_minutes.h"

// The column data type codes the log schema, the upload and download table
// schemas, the codec, the row operators and the domain mappers share.
enum ColumnDomain : uint8_t {
    COLUMN_DOMAIN_SMALLINT = 1,
    COLUMN_DOMAIN_INTEGER = 2,
    COLUMN_DOMAIN_NUMERIC = 3,
    COLUMN_DOMAIN_FLOAT = 4,
    COLUMN_DOMAIN_DOUBLE = 5,
    COLUMN_DOMAIN_DATE = 6,
    COLUMN_DOMAIN_CHAR = 7,
    COLUMN_DOMAIN_VARCHAR = 8,
    COLUMN_DOMAIN_STRING = 9,
    COLUMN_DOMAIN_LONG_VARCHAR = 10,
    COLUMN_DOMAIN_BINARY = 11,
    COLUMN_DOMAIN_LONG_BINARY = 12,
    COLUMN_DOMAIN_TIMESTAMP = 13,
    COLUMN_DOMAIN_TIME = 14,
    COLUMN_DOMAIN_ZONED_TIMESTAMP = 17,  // encoded as a time stamp
    COLUMN_DOMAIN_TINYINT = 19,
    COLUMN_DOMAIN_BIGINT = 20,
    COLUMN_DOMAIN_UNSIGNED_INT = 21,
    COLUMN_DOMAIN_UNSIGNED_SMALLINT = 22,
    COLUMN_DOMAIN_UNSIGNED_BIGINT = 23,
    COLUMN_DOMAIN_BIT = 24,
    COLUMN_DOMAIN_JAVA_SERIALIZED = 25,
    COLUMN_DOMAIN_JAVA_OBJECT = 26,
    COLUMN_DOMAIN_DECIMAL = 27,
    COLUMN_DOMAIN_VARBINARY = 28,
    COLUMN_DOMAIN_UUID = 29,
};

// What the codec does with a domain's values.
enum class RowValueKind : uint8_t {
    NONE,  // a code outside the table: nothing is read or written
    SIGNED16,
    SIGNED32,
    SIGNED64,
    UNSIGNED8,
    UNSIGNED16,
    UNSIGNED32,
    UNSIGNED64,
    FLOAT,
    DOUBLE,
    DECIMAL,
    DATE,
    TIMESTAMP,
    TIME,
    STRING,
    BINARY,
    LONG_REF,
    BIT,
    UUID,
};

RowValueKind RowKindOf(uint8_t domain);
// The bits a column takes in the bit area: 1 when it allows NULL, and 1 for
// a signed integer's sign or a bit column's value.
unsigned RowColumnBits(uint8_t domain, bool nullable);
// B for a total of bits.
inline uint16_t RowBitAreaBytes(uint32_t bits) { return (uint16_t)((bits + 7) / 8); }
// The most bytes one value of the domain takes, for sizing key images; -1
// when it has no bound (the whole row's size bounds it).
int RowKeyBound(uint8_t domain);

constexpr size_t ROW_VARINT32_MAX = 5;
constexpr size_t ROW_VARINT64_MAX = 10;
constexpr size_t ROW_UUID_BYTES = 16;
// The bytes of a varint of the value.
inline size_t RowVarintSize(uint64_t value) { return (size_t)(64 - __builtin_clzll(value | 1) + 6) / 7; }

// The refill slot of the download input stream; an empty step elsewhere.
using RowRefill = void (*)(void* data);
void RowNoRefill(void* data);

class RowWriter {
public:
    // Without a buffer the writer only counts. With one, the bit area (its
    // first B bytes) is cleared and values start at buffer + B; capacity
    // bounds what may be written (a pass measured first fits exactly).
    void start(uint8_t* buffer, uint16_t bit_bytes, bool scramble, const uint8_t* null_source = nullptr,
               size_t capacity = SIZE_MAX);
    // Each long-value reference written records its offset in the image as
    // a big-endian 16-bit number in the list, up to `capacity` of them.
    void setReferenceList(uint8_t* list, uint16_t capacity) {
        refs_ = list;
        ref_capacity_ = capacity;
        ref_count_ = 0;
    }
    void setRefill(RowRefill refill, void* data) {
        refill_ = refill;
        refill_data_ = data;
    }

    // One put per domain; each nullable form first takes the NULL bit and
    // writes nothing more for a NULL value.
    void putInt16(int16_t value) { signedValue(value); }
    void putInt32(int32_t value) { signedValue(value); }
    void putInt64(int64_t value) { signedValue(value); }
    void putUInt8(uint8_t value) { varint(value); }
    void putUInt16(uint16_t value) { varint(value); }
    void putUInt32(uint32_t value) { varint(value); }
    void putUInt64(uint64_t value) { varint(value); }
    void putFloat(float value);
    void putDouble(double value);
    // A decimal record of the database's format: its count + 2 bytes.
    void putDecimal(const uint8_t* decimal);
    void putDate(uint32_t minutes) { varint(minutes); }
    void putTimestamp(const ut_dt_stamp& stamp);
    // The minute number is taken modulo a day.
    void putTime(const ut_dt_stamp& stamp);
    // The bytes and a NUL; the text must hold no NUL of its own.
    void putString(const char* text, size_t length);
    void putBinary(const void* bytes, size_t length);
    void putLongRef(uint32_t reference);
    void putBit(bool on) { bit(on); }
    void putUuid(const uint8_t* bytes);

    void putInt16N(bool is_null, int16_t value) { if (!nullBit(is_null)) putInt16(value); }
    void putInt32N(bool is_null, int32_t value) { if (!nullBit(is_null)) putInt32(value); }
    void putInt64N(bool is_null, int64_t value) { if (!nullBit(is_null)) putInt64(value); }
    void putUInt8N(bool is_null, uint8_t value) { if (!nullBit(is_null)) putUInt8(value); }
    void putUInt16N(bool is_null, uint16_t value) { if (!nullBit(is_null)) putUInt16(value); }
    void putUInt32N(bool is_null, uint32_t value) { if (!nullBit(is_null)) putUInt32(value); }
    void putUInt64N(bool is_null, uint64_t value) { if (!nullBit(is_null)) putUInt64(value); }
    void putFloatN(bool is_null, float value) { if (!nullBit(is_null)) putFloat(value); }
    void putDoubleN(bool is_null, double value) { if (!nullBit(is_null)) putDouble(value); }
    void putDecimalN(bool is_null, const uint8_t* decimal) { if (!nullBit(is_null)) putDecimal(decimal); }
    void putDateN(bool is_null, uint32_t minutes) { if (!nullBit(is_null)) putDate(minutes); }
    void putTimestampN(bool is_null, const ut_dt_stamp& stamp) { if (!nullBit(is_null)) putTimestamp(stamp); }
    void putTimeN(bool is_null, const ut_dt_stamp& stamp) { if (!nullBit(is_null)) putTime(stamp); }
    void putStringN(bool is_null, const char* text, size_t length) { if (!nullBit(is_null)) putString(text, length); }
    void putBinaryN(bool is_null, const void* bytes, size_t length) { if (!nullBit(is_null)) putBinary(bytes, length); }
    void putLongRefN(bool is_null, uint32_t reference) { if (!nullBit(is_null)) putLongRef(reference); }
    void putBitN(bool is_null, bool on) { if (!nullBit(is_null)) putBit(on); }
    void putUuidN(bool is_null, const uint8_t* bytes) { if (!nullBit(is_null)) putUuid(bytes); }

    // A bare flag bit (membership bits of the upload).
    void putFlag(bool on) { bit(on); }

    // The caller's NULL indicator of column `index` (bit index % 8 of byte
    // index / 8 of the source; false without a source).
    bool sourceNull(uint32_t index) const {
        return nulls_ != nullptr && ((nulls_[index / 8] >> (index % 8)) & 1) != 0;
    }
    // Bytes written or counted so far, the bit area included.
    uint32_t length() const { return cursor_ != nullptr ? (uint32_t)(cursor_ - image_) : length_; }
    uint16_t bitsUsed() const { return bit_; }
    uint16_t referenceCount() const { return ref_count_; }
    bool measuring() const { return cursor_ == nullptr; }

private:
    friend bool RowCopyValue(class RowReader* in, RowWriter* out, uint8_t domain, bool nullable);
    // True when the value is NULL.
    bool nullBit(bool is_null) {
        bit(is_null);
        return is_null;
    }
    void bit(bool on);
    void varint(uint64_t value);
    template <typename T>
    void signedValue(T value) {
        bit(value < 0);
        varint(value < 0 ? 0 - (uint64_t)(int64_t)value : (uint64_t)value);
    }
    // Reserves n bytes: where they go, or null when measuring.
    uint8_t* take(size_t n);
    void plain(const void* bytes, size_t n);
    void scrambled(const void* bytes, size_t n);
    uint8_t scrambleNext() { return running_ = (uint8_t)(running_ + step_); }
    [[noreturn]] static void refuse(const char* what, unsigned value);

    uint8_t* cursor_ = nullptr;
    uintptr_t end_ = UINTPTR_MAX;
    uint8_t* image_ = nullptr;
    uint8_t* bits_ = nullptr;
    uint16_t bit_bytes_ = 0;
    uint16_t bit_ = 0;
    const uint8_t* nulls_ = nullptr;
    uint32_t length_ = 0;
    bool scramble_ = false;
    uint8_t running_ = 0;
    uint8_t step_ = 0;
    uint64_t steps_ = 0;  // the step times 1 to 8, one a byte
    uint8_t* refs_ = nullptr;
    uint16_t ref_capacity_ = 0;
    uint16_t ref_count_ = 0;
    RowRefill refill_ = RowNoRefill;
    void* refill_data_ = nullptr;
};

class RowReader {
public:
    // Reads an image it trusts to be whole. The NULL-indicator vector, when
    // given, gets its first byte cleared.
    void start(const uint8_t* image, uint16_t bit_bytes, bool scramble, uint8_t* nulls = nullptr);
    // Reads bytes from outside: nothing at or past `end` is read, and the
    // bit area must lie before it. False (the reader overrun) when it does
    // not.
    bool startChecked(const uint8_t* image, const uint8_t* end, uint16_t bit_bytes, bool scramble,
                      uint8_t* nulls = nullptr);
    void setRefill(RowRefill refill, void* data) {
        refill_ = refill;
        refill_data_ = data;
    }
    void refill() { refill_(refill_data_); }

    // One get per domain: true, or false when the value ran past the end of
    // the readable bytes or is longer than (or out of the range of) its
    // destination. Then nothing was written past the destination, the
    // reader stays overrun and every later get fails.
    bool getInt16(int16_t* out);
    bool getInt32(int32_t* out);
    bool getInt64(int64_t* out);
    bool getUInt8(uint8_t* out);
    bool getUInt16(uint16_t* out);
    bool getUInt32(uint32_t* out);
    bool getUInt64(uint64_t* out);
    bool getFloat(float* out);
    bool getDouble(double* out);
    // The whole record, its count + 2 bytes, into a destination of capacity.
    bool getDecimal(uint8_t* out, size_t capacity);
    bool getDate(uint32_t* minutes);
    bool getTimestamp(ut_dt_stamp* stamp);
    bool getTime(ut_dt_stamp* stamp);
    // The text and its NUL (capacity counts the NUL); length without it.
    bool getString(char* out, size_t capacity, uint32_t* length);
    bool getBinary(uint8_t* out, size_t capacity, uint32_t* length);
    bool getLongRef(uint32_t* reference);
    bool getBit(bool* on);
    bool getUuid(uint8_t* out, size_t capacity);

    // Nullable forms: the NULL bit first, recorded at `index` of the
    // NULL-indicator vector (set for NULL, cleared otherwise) and in
    // wasNull(); a NULL value reads nothing more and leaves *out alone.
    bool getInt16N(uint32_t index, int16_t* out) { return nullState(index) == 0 ? getInt16(out) : !overrun_; }
    bool getInt32N(uint32_t index, int32_t* out) { return nullState(index) == 0 ? getInt32(out) : !overrun_; }
    bool getInt64N(uint32_t index, int64_t* out) { return nullState(index) == 0 ? getInt64(out) : !overrun_; }
    bool getUInt8N(uint32_t index, uint8_t* out) { return nullState(index) == 0 ? getUInt8(out) : !overrun_; }
    bool getUInt16N(uint32_t index, uint16_t* out) { return nullState(index) == 0 ? getUInt16(out) : !overrun_; }
    bool getUInt32N(uint32_t index, uint32_t* out) { return nullState(index) == 0 ? getUInt32(out) : !overrun_; }
    bool getUInt64N(uint32_t index, uint64_t* out) { return nullState(index) == 0 ? getUInt64(out) : !overrun_; }
    bool getFloatN(uint32_t index, float* out) { return nullState(index) == 0 ? getFloat(out) : !overrun_; }
    bool getDoubleN(uint32_t index, double* out) { return nullState(index) == 0 ? getDouble(out) : !overrun_; }
    bool getDecimalN(uint32_t index, uint8_t* out, size_t capacity) {
        return nullState(index) == 0 ? getDecimal(out, capacity) : !overrun_;
    }
    bool getDateN(uint32_t index, uint32_t* minutes) { return nullState(index) == 0 ? getDate(minutes) : !overrun_; }
    bool getTimestampN(uint32_t index, ut_dt_stamp* stamp) {
        return nullState(index) == 0 ? getTimestamp(stamp) : !overrun_;
    }
    bool getTimeN(uint32_t index, ut_dt_stamp* stamp) { return nullState(index) == 0 ? getTime(stamp) : !overrun_; }
    bool getStringN(uint32_t index, char* out, size_t capacity, uint32_t* length) {
        return nullState(index) == 0 ? getString(out, capacity, length) : !overrun_;
    }
    bool getBinaryN(uint32_t index, uint8_t* out, size_t capacity, uint32_t* length) {
        return nullState(index) == 0 ? getBinary(out, capacity, length) : !overrun_;
    }
    bool getLongRefN(uint32_t index, uint32_t* reference) {
        return nullState(index) == 0 ? getLongRef(reference) : !overrun_;
    }
    bool getBitN(uint32_t index, bool* on) { return nullState(index) == 0 ? getBit(on) : !overrun_; }
    bool getUuidN(uint32_t index, uint8_t* out, size_t capacity) {
        return nullState(index) == 0 ? getUuid(out, capacity) : !overrun_;
    }

    // A bare flag bit; and the NULL bit of the next column, taken.
    bool getFlag(bool* on) { return getBit(on); }
    bool takeNullBit(bool* is_null) { return getBit(is_null); }

    bool wasNull() const { return was_null_; }
    bool overrun() const { return overrun_; }
    // The overrun came from the value itself (longer than its destination,
    // out of its type's range, a varint too long), not from the end of the
    // readable bytes: the bytes are malformed, not cut short.
    bool refused() const { return refused_; }
    // The next byte to read; moving it (the download stream's refill moves
    // the row) keeps the bit index and the scrambler's running byte.
    const uint8_t* position() const { return cursor_; }
    void setPosition(const uint8_t* at) { cursor_ = at; }
    // The readable bytes' new end after the window moved; an overrun reader
    // stays overrun.
    void setEnd(const uint8_t* end) {
        if (!overrun_) end_ = (uintptr_t)end;
    }
    const uint8_t* bitArea() const { return bits_; }
    void setBitArea(const uint8_t* bits) { bits_ = bits; }
    uint16_t bitIndex() const { return bit_; }

private:
    friend bool RowCopyValue(RowReader* in, class RowWriter* out, uint8_t domain, bool nullable);
    // 0 when a value follows; else NULL or an overrun (overrun_ tells).
    int nullState(uint32_t index);
    // Once overrun, nothing is left to read: the limits say so, and no get
    // needs to ask.
    bool fail() {
        overrun_ = true;
        end_ = (uintptr_t)cursor_;
        bit_limit_ = 0;
        return false;
    }
    bool refuse() {
        refused_ = true;
        return fail();
    }
    size_t left() const { return (size_t)(end_ - (uintptr_t)cursor_); }
    bool varint(uint64_t* out, size_t max_bytes);
    template <typename T>
    bool signedValue(T* out, uint64_t max_magnitude);
    template <typename T>
    bool unsignedValue(T* out, uint64_t max_value);
    bool fixed(void* out, size_t n);
    uint8_t scrambleNext() { return running_ = (uint8_t)(running_ + step_); }

    const uint8_t* cursor_ = nullptr;
    uintptr_t end_ = UINTPTR_MAX;  // all of memory when the image is trusted
    const uint8_t* bits_ = nullptr;
    uint32_t bit_limit_ = UINT32_MAX;
    uint16_t bit_ = 0;
    uint8_t* nulls_ = nullptr;
    bool scramble_ = false;
    uint8_t running_ = 0;
    uint8_t step_ = 0;
    uint64_t steps_ = 0;
    bool overrun_ = false;
    bool refused_ = false;
    bool was_null_ = false;
    RowRefill refill_ = RowNoRefill;
    void* refill_data_ = nullptr;
};

// ---- The operations every value goes through, inline --------------------------------------------------

namespace row_codec_detail {

// The scrambler works on words of 8 bytes as they lie in memory.
static_assert(std::endian::native == std::endian::little, "the scrambler's words are little-endian");

inline uint32_t load_be32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
inline void store_be32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
// The step times 1 to 8, byte k of the word (in memory, little-endian)
// holding step * (k + 1).
constexpr uint64_t step_word(uint8_t step) {
    uint64_t word = 0;
    for (int k = 0; k < 8; ++k) word |= (uint64_t)(uint8_t)(step * (k + 1)) << (8 * k);
    return word;
}
// The next 8 bytes of the scrambler after running byte r: r plus the steps,
// byte by byte without carries between them.
inline uint64_t keystream8(uint8_t r, uint64_t steps) {
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    const uint64_t a = 0x0101010101010101ull * r;
    return ((a & ~kHigh) + (steps & ~kHigh)) ^ ((a ^ steps) & kHigh);
}
// n bytes XORed with the scrambler's next bytes, which *running moves past.
inline void scramble_copy(uint8_t* to, const uint8_t* from, size_t n, uint8_t* running, uint8_t step,
                          uint64_t steps) {
    uint8_t r = *running;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, from + i, 8);
        w ^= keystream8(r, steps);
        memcpy(to + i, &w, 8);
        r = (uint8_t)(r + 8 * step);
    }
    for (; i < n; ++i) {
        r = (uint8_t)(r + step);
        to[i] = (uint8_t)(from[i] ^ r);
    }
    *running = r;
}

}  // namespace row_codec_detail

inline void RowWriter::bit(bool on) {
    if (bits_ != nullptr) {
        // The bit area is sized from the same columns: a bit past it means
        // the caller's schema and B disagree.
        if (bit_ >= (uint32_t)bit_bytes_ * 8) refuse("Row image bit beyond its bit area", bit_);
        if (on) bits_[bit_ / 8] |= (uint8_t)(1u << (bit_ % 8));
    }
    ++bit_;
}

inline uint8_t* RowWriter::take(size_t n) {
    if (cursor_ == nullptr) {
        length_ += (uint32_t)n;
        return nullptr;
    }
    if (n > end_ - (uintptr_t)cursor_) refuse("Row image overruns its buffer", (unsigned)n);
    uint8_t* at = cursor_;
    cursor_ += n;
    return at;
}

inline void RowWriter::varint(uint64_t value) {
    if (value < 0x80) {
        uint8_t* p = take(1);
        if (p != nullptr) *p = (uint8_t)value;
        return;
    }
    uint8_t* p = take(RowVarintSize(value));
    if (p == nullptr) return;
    while (value >= 0x80) {
        *p++ = (uint8_t)(value | 0x80);
        value >>= 7;
    }
    *p = (uint8_t)value;
}

inline void RowWriter::plain(const void* bytes, size_t n) {
    uint8_t* p = take(n);
    if (p != nullptr && n > 0) memcpy(p, bytes, n);
}

inline void RowWriter::scrambled(const void* bytes, size_t n) {
    uint8_t* p = take(n);
    if (p == nullptr || n == 0) return;
    if (scramble_) row_codec_detail::scramble_copy(p, static_cast<const uint8_t*>(bytes), n, &running_, step_, steps_);
    else memcpy(p, bytes, n);
}

inline void RowWriter::putFloat(float value) {
    uint32_t raw;
    memcpy(&raw, &value, sizeof raw);
    uint8_t* p = take(4);
    if (p != nullptr) row_codec_detail::store_be32(p, raw);
}

inline void RowWriter::putDouble(double value) {
    uint64_t raw;
    memcpy(&raw, &value, sizeof raw);
    uint8_t* p = take(8);
    if (p == nullptr) return;
    row_codec_detail::store_be32(p, (uint32_t)(raw >> 32));
    row_codec_detail::store_be32(p + 4, (uint32_t)raw);
}

inline void RowWriter::putDecimal(const uint8_t* decimal) { plain(decimal, (size_t)decimal[0] + 2); }

inline void RowWriter::putTimestamp(const ut_dt_stamp& stamp) {
    varint(stamp.microseconds);
    varint(stamp.minute);
}

inline void RowWriter::putTime(const ut_dt_stamp& stamp) {
    varint(stamp.microseconds);
    varint(stamp.minute % 1440);
}

inline void RowWriter::putString(const char* text, size_t length) {
    uint8_t* p = take(length + 1);
    if (p == nullptr) return;
    if (scramble_) {
        row_codec_detail::scramble_copy(p, reinterpret_cast<const uint8_t*>(text), length, &running_, step_, steps_);
        p[length] = scrambleNext();
    } else {
        if (length > 0) memcpy(p, text, length);
        p[length] = 0;
    }
}

inline void RowWriter::putBinary(const void* bytes, size_t length) {
    varint(length);
    scrambled(bytes, length);
}

inline void RowWriter::putLongRef(uint32_t reference) {
    if (refs_ != nullptr && ref_count_ < ref_capacity_) {
        const uint32_t offset = length();
        refs_[2 * ref_count_] = (uint8_t)(offset >> 8);
        refs_[2 * ref_count_ + 1] = (uint8_t)offset;
        ++ref_count_;
    }
    uint8_t* p = take(4);
    if (p != nullptr) row_codec_detail::store_be32(p, reference);
}

inline void RowWriter::putUuid(const uint8_t* bytes) { scrambled(bytes, ROW_UUID_BYTES); }

inline bool RowReader::getBit(bool* on) {
    if (bit_ >= bit_limit_) return fail();
    *on = ((bits_[bit_ / 8] >> (bit_ % 8)) & 1) != 0;
    ++bit_;
    return true;
}

inline int RowReader::nullState(uint32_t index) {
    bool is_null = false;
    if (!getBit(&is_null)) return -1;
    was_null_ = is_null;
    if (nulls_ != nullptr) {
        const uint8_t mask = (uint8_t)(1u << (index % 8));
        if (is_null) nulls_[index / 8] |= mask;
        else nulls_[index / 8] &= (uint8_t)~mask;
    }
    return is_null ? 1 : 0;
}

inline bool RowReader::varint(uint64_t* out, size_t max_bytes) {
    const size_t room = left();
    if (room > 0 && cursor_[0] < 0x80) {
        *out = *cursor_++;
        return true;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < max_bytes; ++i) {
        if (i >= room) return fail();
        const uint8_t b = cursor_[i];
        // The tenth byte holds the top bit of 64 alone.
        if (i == ROW_VARINT64_MAX - 1 && (b & 0x7E) != 0) return refuse();
        value |= (uint64_t)(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) {
            cursor_ += i + 1;
            *out = value;
            return true;
        }
    }
    return refuse();
}

template <typename T>
inline bool RowReader::signedValue(T* out, uint64_t max_magnitude) {
    bool negative = false;
    uint64_t magnitude = 0;
    if (!getBit(&negative) || !varint(&magnitude, max_magnitude > UINT32_MAX ? ROW_VARINT64_MAX : ROW_VARINT32_MAX)) {
        return false;
    }
    if (magnitude > (negative ? max_magnitude + 1 : max_magnitude)) return refuse();
    *out = negative ? (T)(int64_t)(0 - magnitude) : (T)magnitude;
    return true;
}

template <typename T>
inline bool RowReader::unsignedValue(T* out, uint64_t max_value) {
    uint64_t value = 0;
    if (!varint(&value, max_value > UINT32_MAX ? ROW_VARINT64_MAX : ROW_VARINT32_MAX)) return false;
    if (value > max_value) return refuse();
    *out = (T)value;
    return true;
}

inline bool RowReader::fixed(void* out, size_t n) {
    if (left() < n) return fail();
    memcpy(out, cursor_, n);
    cursor_ += n;
    return true;
}

inline bool RowReader::getInt16(int16_t* out) { return signedValue(out, INT16_MAX); }
inline bool RowReader::getInt32(int32_t* out) { return signedValue(out, INT32_MAX); }
inline bool RowReader::getInt64(int64_t* out) { return signedValue(out, INT64_MAX); }
inline bool RowReader::getUInt8(uint8_t* out) { return unsignedValue(out, UINT8_MAX); }
inline bool RowReader::getUInt16(uint16_t* out) { return unsignedValue(out, UINT16_MAX); }
inline bool RowReader::getUInt32(uint32_t* out) { return unsignedValue(out, UINT32_MAX); }
inline bool RowReader::getUInt64(uint64_t* out) { return unsignedValue(out, UINT64_MAX); }
inline bool RowReader::getDate(uint32_t* minutes) { return getUInt32(minutes); }

inline bool RowReader::getFloat(float* out) {
    uint8_t raw[4];
    if (!fixed(raw, sizeof raw)) return false;
    const uint32_t bits = row_codec_detail::load_be32(raw);
    memcpy(out, &bits, sizeof bits);
    return true;
}

inline bool RowReader::getDouble(double* out) {
    uint8_t raw[8];
    if (!fixed(raw, sizeof raw)) return false;
    const uint64_t bits = (uint64_t)row_codec_detail::load_be32(raw) << 32 | row_codec_detail::load_be32(raw + 4);
    memcpy(out, &bits, sizeof bits);
    return true;
}

inline bool RowReader::getTimestamp(ut_dt_stamp* stamp) {
    ut_dt_stamp s;
    if (!getUInt32(&s.microseconds) || !getUInt32(&s.minute)) return false;
    *stamp = s;
    return true;
}

inline bool RowReader::getTime(ut_dt_stamp* stamp) { return getTimestamp(stamp); }

inline bool RowReader::getLongRef(uint32_t* reference) {
    uint8_t raw[4];
    if (!fixed(raw, sizeof raw)) return false;
    *reference = row_codec_detail::load_be32(raw);
    return true;
}

// Moves one value of the domain from the reader to the writer (re-scrambled
// by the writer's setting), or passes over it when the writer is null.
// False when the reader overran.
bool RowCopyValue(RowReader* in, RowWriter* out, uint8_t domain, bool nullable);

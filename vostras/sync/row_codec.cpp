// The row codec's writer, reader and value copy (row_codec.h).
#include "vostras/sync/row_codec.h"

#include <cstring>

#include "utils/ut_row_scramble.h"
#include "utils/unix/ut_fatal.h"

namespace {

constexpr uint32_t kMinutesPerDay = 1440;

// Indexed by domain code; codes outside the table read and write nothing.
constexpr RowValueKind kKinds[32] = {
    RowValueKind::NONE,       RowValueKind::SIGNED16,   RowValueKind::SIGNED32,   RowValueKind::DECIMAL,
    RowValueKind::FLOAT,      RowValueKind::DOUBLE,     RowValueKind::DATE,       RowValueKind::STRING,
    RowValueKind::STRING,     RowValueKind::STRING,     RowValueKind::LONG_REF,   RowValueKind::BINARY,
    RowValueKind::LONG_REF,   RowValueKind::TIMESTAMP,  RowValueKind::TIME,       RowValueKind::NONE,
    RowValueKind::NONE,       RowValueKind::NONE,       RowValueKind::NONE,       RowValueKind::UNSIGNED8,
    RowValueKind::SIGNED64,   RowValueKind::UNSIGNED32, RowValueKind::UNSIGNED16, RowValueKind::UNSIGNED64,
    RowValueKind::BIT,        RowValueKind::BINARY,     RowValueKind::BINARY,     RowValueKind::DECIMAL,
    RowValueKind::BINARY,     RowValueKind::UUID,       RowValueKind::NONE,       RowValueKind::NONE,
};

// The largest magnitude or value a varint may carry into its destination,
// and how many bytes it may take.
struct IntRange {
    uint64_t positive;
    uint64_t negative;
    size_t bytes;
};

IntRange range_of(RowValueKind kind) {
    switch (kind) {
        case RowValueKind::SIGNED16: return {INT16_MAX, (uint64_t)INT16_MAX + 1, ROW_VARINT32_MAX};
        case RowValueKind::SIGNED32: return {INT32_MAX, (uint64_t)INT32_MAX + 1, ROW_VARINT32_MAX};
        case RowValueKind::SIGNED64: return {INT64_MAX, (uint64_t)INT64_MAX + 1, ROW_VARINT64_MAX};
        case RowValueKind::UNSIGNED8: return {UINT8_MAX, 0, ROW_VARINT32_MAX};
        case RowValueKind::UNSIGNED16: return {UINT16_MAX, 0, ROW_VARINT32_MAX};
        case RowValueKind::UNSIGNED64: return {UINT64_MAX, 0, ROW_VARINT64_MAX};
        default: return {UINT32_MAX, 0, ROW_VARINT32_MAX};
    }
}

uint32_t load_be32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void store_be32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

}  // namespace

RowValueKind RowKindOf(uint8_t domain) { return domain < 32 ? kKinds[domain] : RowValueKind::NONE; }

unsigned RowColumnBits(uint8_t domain, bool nullable) {
    const RowValueKind kind = RowKindOf(domain);
    const bool own = kind == RowValueKind::SIGNED16 || kind == RowValueKind::SIGNED32 ||
                     kind == RowValueKind::SIGNED64 || kind == RowValueKind::BIT;
    return (nullable ? 1u : 0u) + (own ? 1u : 0u);
}

int RowKeyBound(uint8_t domain) {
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

size_t RowVarintSize(uint64_t value) {
    const int bits = 64 - __builtin_clzll(value | 1);
    return (size_t)(bits + 6) / 7;
}

void RowNoRefill(void*) {}

// ---- RowWriter -------------------------------------------------------------------------------------------

void RowWriter::start(uint8_t* buffer, uint16_t bit_bytes, bool scramble, const uint8_t* null_source,
                      size_t capacity) {
    image_ = buffer;
    bits_ = buffer;
    bit_bytes_ = bit_bytes;
    bit_ = 0;
    nulls_ = null_source;
    length_ = bit_bytes;
    scramble_ = scramble;
    running_ = UT_ROW_SCRAMBLE_SEED;
    step_ = UT_ROW_SCRAMBLE_STEP;
    ref_count_ = 0;
    if (buffer == nullptr) {
        cursor_ = end_ = nullptr;
        return;
    }
    if (capacity < bit_bytes) ut_assert_failed("Row image of %zu bytes has no room for its bit area", __FILE__, __LINE__, capacity);
    memset(buffer, 0, bit_bytes);
    cursor_ = buffer + bit_bytes;
    end_ = capacity == SIZE_MAX ? nullptr : buffer + capacity;
}

void RowWriter::bit(bool on) {
    if (bits_ != nullptr) {
        // The bit area is sized from the same columns: a bit past it means
        // the caller's schema and B disagree.
        if (bit_ >= (uint32_t)bit_bytes_ * 8) ut_assert_failed("Row image bit %u beyond its bit area", __FILE__, __LINE__, (unsigned)bit_);
        if (on) bits_[bit_ / 8] |= (uint8_t)(1u << (bit_ % 8));
    }
    ++bit_;
}

uint8_t* RowWriter::take(size_t n) {
    length_ += (uint32_t)n;
    if (cursor_ == nullptr) return nullptr;
    if (end_ != nullptr && n > (size_t)(end_ - cursor_)) {
        ut_assert_failed("Row image overruns its buffer", __FILE__, __LINE__);
    }
    uint8_t* at = cursor_;
    cursor_ += n;
    return at;
}

void RowWriter::varint(uint64_t value) {
    uint8_t* p = take(RowVarintSize(value));
    if (p == nullptr) return;
    while (value >= 0x80) {
        *p++ = (uint8_t)(value | 0x80);
        value >>= 7;
    }
    *p = (uint8_t)value;
}

void RowWriter::plain(const void* bytes, size_t n) {
    uint8_t* p = take(n);
    if (p != nullptr && n > 0) memcpy(p, bytes, n);
}

void RowWriter::scrambled(const void* bytes, size_t n) {
    uint8_t* p = take(n);
    if (p == nullptr || n == 0) return;
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    if (!scramble_) {
        memcpy(p, from, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) p[i] = (uint8_t)(from[i] ^ scrambleNext());
}

void RowWriter::putFloat(float value) {
    uint32_t raw;
    memcpy(&raw, &value, sizeof raw);
    uint8_t* p = take(4);
    if (p != nullptr) store_be32(p, raw);
}

void RowWriter::putDouble(double value) {
    uint64_t raw;
    memcpy(&raw, &value, sizeof raw);
    uint8_t* p = take(8);
    if (p == nullptr) return;
    store_be32(p, (uint32_t)(raw >> 32));
    store_be32(p + 4, (uint32_t)raw);
}

void RowWriter::putDecimal(const uint8_t* decimal) { plain(decimal, (size_t)decimal[0] + 2); }

void RowWriter::putTimestamp(const ut_dt_stamp& stamp) {
    varint(stamp.microseconds);
    varint(stamp.minute);
}

void RowWriter::putTime(const ut_dt_stamp& stamp) {
    varint(stamp.microseconds);
    varint(stamp.minute % kMinutesPerDay);
}

void RowWriter::putString(const char* text, size_t length) {
    scrambled(text, length);
    const uint8_t nul = 0;
    scrambled(&nul, 1);
}

void RowWriter::putBinary(const void* bytes, size_t length) {
    varint(length);
    scrambled(bytes, length);
}

void RowWriter::putLongRef(uint32_t reference) {
    if (refs_ != nullptr && ref_count_ < ref_capacity_) {
        refs_[2 * ref_count_] = (uint8_t)(length_ >> 8);
        refs_[2 * ref_count_ + 1] = (uint8_t)length_;
        ++ref_count_;
    }
    uint8_t* p = take(4);
    if (p != nullptr) store_be32(p, reference);
}

void RowWriter::putUuid(const uint8_t* bytes) { scrambled(bytes, ROW_UUID_BYTES); }

// ---- RowReader -------------------------------------------------------------------------------------------

void RowReader::start(const uint8_t* image, uint16_t bit_bytes, bool scramble, uint8_t* nulls) {
    bits_ = image;
    cursor_ = image + bit_bytes;
    end_ = UINTPTR_MAX;
    bit_limit_ = UINT32_MAX;
    bit_ = 0;
    nulls_ = nulls;
    if (nulls != nullptr) nulls[0] = 0;
    scramble_ = scramble;
    running_ = UT_ROW_SCRAMBLE_SEED;
    step_ = UT_ROW_SCRAMBLE_STEP;
    overrun_ = false;
    was_null_ = false;
}

bool RowReader::startChecked(const uint8_t* image, const uint8_t* end, uint16_t bit_bytes, bool scramble,
                             uint8_t* nulls) {
    start(image, 0, scramble, nulls);
    bit_limit_ = (uint32_t)bit_bytes * 8;
    if (image == nullptr || end < image || (size_t)(end - image) < bit_bytes) {
        end_ = (uintptr_t)image;
        return fail();
    }
    cursor_ = image + bit_bytes;
    end_ = (uintptr_t)end;
    return true;
}

int RowReader::nullState(uint32_t index) {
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

bool RowReader::getBit(bool* on) {
    if (overrun_ || bit_ >= bit_limit_) return fail();
    *on = ((bits_[bit_ / 8] >> (bit_ % 8)) & 1) != 0;
    ++bit_;
    return true;
}

bool RowReader::varint(uint64_t* out, size_t max_bytes) {
    if (overrun_) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < max_bytes; ++i) {
        if (left() == 0) return fail();
        const uint8_t b = *cursor_++;
        // The tenth byte holds the top bit of 64 alone.
        if (i == ROW_VARINT64_MAX - 1 && (b & 0x7E) != 0) return fail();
        value |= (uint64_t)(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) {
            *out = value;
            return true;
        }
    }
    return fail();
}

template <typename T>
bool RowReader::signedValue(T* out, uint64_t max_magnitude) {
    bool negative = false;
    uint64_t magnitude = 0;
    if (!getBit(&negative) || !varint(&magnitude, max_magnitude > UINT32_MAX ? ROW_VARINT64_MAX : ROW_VARINT32_MAX)) {
        return false;
    }
    if (magnitude > (negative ? max_magnitude + 1 : max_magnitude)) return fail();
    *out = negative ? (T)(int64_t)(0 - magnitude) : (T)magnitude;
    return true;
}

template <typename T>
bool RowReader::unsignedValue(T* out, uint64_t max_value) {
    uint64_t value = 0;
    if (!varint(&value, max_value > UINT32_MAX ? ROW_VARINT64_MAX : ROW_VARINT32_MAX)) return false;
    if (value > max_value) return fail();
    *out = (T)value;
    return true;
}

bool RowReader::fixed(void* out, size_t n) {
    if (overrun_ || left() < n) return fail();
    memcpy(out, cursor_, n);
    cursor_ += n;
    return true;
}

bool RowReader::getInt16(int16_t* out) { return signedValue(out, INT16_MAX); }
bool RowReader::getInt32(int32_t* out) { return signedValue(out, INT32_MAX); }
bool RowReader::getInt64(int64_t* out) { return signedValue(out, INT64_MAX); }
bool RowReader::getUInt8(uint8_t* out) { return unsignedValue(out, UINT8_MAX); }
bool RowReader::getUInt16(uint16_t* out) { return unsignedValue(out, UINT16_MAX); }
bool RowReader::getUInt32(uint32_t* out) { return unsignedValue(out, UINT32_MAX); }
bool RowReader::getUInt64(uint64_t* out) { return unsignedValue(out, UINT64_MAX); }

bool RowReader::getFloat(float* out) {
    uint8_t raw[4];
    if (!fixed(raw, sizeof raw)) return false;
    const uint32_t bits = load_be32(raw);
    memcpy(out, &bits, sizeof bits);
    return true;
}

bool RowReader::getDouble(double* out) {
    uint8_t raw[8];
    if (!fixed(raw, sizeof raw)) return false;
    const uint64_t bits = (uint64_t)load_be32(raw) << 32 | load_be32(raw + 4);
    memcpy(out, &bits, sizeof bits);
    return true;
}

bool RowReader::getDecimal(uint8_t* out, size_t capacity) {
    if (overrun_ || left() < 1) return fail();
    const size_t n = (size_t)cursor_[0] + 2;
    if (n > capacity) return fail();
    return fixed(out, n);
}

bool RowReader::getDate(uint32_t* minutes) { return getUInt32(minutes); }

bool RowReader::getTimestamp(ut_dt_stamp* stamp) {
    ut_dt_stamp s;
    if (!getUInt32(&s.microseconds) || !getUInt32(&s.minute)) return false;
    *stamp = s;
    return true;
}

bool RowReader::getTime(ut_dt_stamp* stamp) { return getTimestamp(stamp); }

bool RowReader::getString(char* out, size_t capacity, uint32_t* length) {
    if (overrun_) return false;
    const size_t window = left() < capacity ? left() : capacity;
    if (!scramble_) {
        const void* nul = memchr(cursor_, 0, window);
        // No NUL within the bytes, or none that leaves room in the
        // destination.
        if (nul == nullptr) return fail();
        const size_t n = (size_t)(static_cast<const uint8_t*>(nul) - cursor_);
        memcpy(out, cursor_, n + 1);
        cursor_ += n + 1;
        *length = (uint32_t)n;
        return true;
    }
    // The NUL is scrambled too: undone one byte at a time until it shows.
    for (size_t i = 0; i < window; ++i) {
        const uint8_t b = (uint8_t)(cursor_[i] ^ scrambleNext());
        out[i] = (char)b;
        if (b == 0) {
            cursor_ += i + 1;
            *length = (uint32_t)i;
            return true;
        }
    }
    return fail();
}

bool RowReader::getBinary(uint8_t* out, size_t capacity, uint32_t* length) {
    uint32_t n = 0;
    if (!getUInt32(&n)) return false;
    if (n > capacity || left() < n) return fail();
    if (scramble_) {
        for (uint32_t i = 0; i < n; ++i) out[i] = (uint8_t)(cursor_[i] ^ scrambleNext());
    } else if (n > 0) {
        memcpy(out, cursor_, n);
    }
    cursor_ += n;
    *length = n;
    return true;
}

bool RowReader::getLongRef(uint32_t* reference) {
    uint8_t raw[4];
    if (!fixed(raw, sizeof raw)) return false;
    *reference = load_be32(raw);
    return true;
}

bool RowReader::getUuid(uint8_t* out, size_t capacity) {
    if (capacity < ROW_UUID_BYTES) return fail();
    if (!fixed(out, ROW_UUID_BYTES)) return false;
    if (scramble_) {
        for (size_t i = 0; i < ROW_UUID_BYTES; ++i) out[i] = (uint8_t)(out[i] ^ scrambleNext());
    }
    return true;
}

// ---- Copying a value -------------------------------------------------------------------------------------

bool RowCopyValue(RowReader* in, RowWriter* out, uint8_t domain, bool nullable) {
    if (in->overrun_) return false;
    if (nullable) {
        bool is_null = false;
        if (!in->getBit(&is_null)) return false;
        if (out != nullptr) out->bit(is_null);
        if (is_null) return true;
    }
    // Bytes that the reader may have scrambled, scrambled again by the
    // writer's setting.
    const auto carry = [in, out](size_t n, bool scrambled) {
        if (in->left() < n) return in->fail();
        uint8_t* to = out != nullptr ? out->take(n) : nullptr;
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = in->cursor_[i];
            if (scrambled && in->scramble_) b = (uint8_t)(b ^ in->scrambleNext());
            if (to != nullptr) to[i] = (scrambled && out->scramble_) ? (uint8_t)(b ^ out->scrambleNext()) : b;
        }
        in->cursor_ += n;
        return true;
    };
    const RowValueKind kind = RowKindOf(domain);
    switch (kind) {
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
            if (in->left() < 1) return in->fail();
            return carry((size_t)in->cursor_[0] + 2, false);
        case RowValueKind::UUID: return carry(ROW_UUID_BYTES, true);
        case RowValueKind::BINARY: {
            uint32_t n = 0;
            if (!in->getUInt32(&n)) return false;
            if (out != nullptr) out->varint(n);
            return carry(n, true);
        }
        case RowValueKind::STRING: {
            // Up to the NUL, which must lie within the bytes.
            for (;;) {
                if (in->left() == 0) return in->fail();
                uint8_t b = *in->cursor_++;
                if (in->scramble_) b = (uint8_t)(b ^ in->scrambleNext());
                if (out != nullptr) {
                    uint8_t* to = out->take(1);
                    if (to != nullptr) *to = out->scramble_ ? (uint8_t)(b ^ out->scrambleNext()) : b;
                }
                if (b == 0) return true;
            }
        }
    }
    return true;
}

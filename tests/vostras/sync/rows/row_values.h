// Column values of any domain as the row codec's tests (and its fuzz
// target) hold them: one record for every kind of value, a put and a get
// that dispatch to the codec's per-domain operations, and random values
// and schemas. Gets copy byte values into a heap block of exactly the
// capacity they are given, so a write past it shows under ASan.
#pragma once
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vostras/sync/row_codec.h"

namespace sync_rows_test {

struct RowCol {
    uint8_t domain = 0;
    bool nullable = false;
};

// A value uses only the fields of its column's kind and leaves the rest at their defaults.
// Comparing all fields is therefore enough to compare two values of the same column.
struct RowVal {
    bool null = false;
    int64_t i = 0;
    uint64_t u = 0;
    // Floats are held as bits so that they compare exactly: a NaN equals itself here, and 0
    // differs from -0, neither of which holds for a comparison of floats.
    uint32_t raw32 = 0;  // a float's bit pattern
    uint64_t raw64 = 0;  // a double's
    // Text is kept without its NUL. A decimal record is a byte with the number of digit pairs, one
    // more byte, then the pairs, so its size is the first byte plus 2.
    std::string bytes;   // text, binary, decimal record, UUID
    ut_dt_stamp stamp{};
    uint32_t minutes = 0;
    uint32_t ref = 0;
    bool bit = false;

    friend bool operator==(const RowVal& a, const RowVal& b) {
        return a.null == b.null && a.i == b.i && a.u == b.u && a.raw32 == b.raw32 && a.raw64 == b.raw64 &&
               a.bytes == b.bytes && a.stamp.minute == b.stamp.minute &&
               a.stamp.microseconds == b.stamp.microseconds && a.minutes == b.minutes && a.ref == b.ref &&
               a.bit == b.bit;
    }
};

inline RowVal val_int(int64_t i) {
    RowVal v;
    v.i = i;
    return v;
}
inline RowVal val_bytes(const std::string& bytes) {
    RowVal v;
    v.bytes = bytes;
    return v;
}

// The codes of the codec's table.
inline const std::vector<uint8_t>& all_domains() {
    // The list skips the codes 15 to 18. Tests that loop over it, and random_schema, reach a
    // domain only if it is named here.
    static const std::vector<uint8_t> d = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                           19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
    return d;
}

// The sum depends on the schema alone and not on the values, so every row of a schema has a bit
// area of the same size, even if its NULLs leave some bits unused. The writer and the reader must
// both be given the size that follows from it.
inline unsigned bits_of(const std::vector<RowCol>& cols) {
    unsigned bits = 0;
    for (const RowCol& c : cols) bits += RowColumnBits(c.domain, c.nullable);
    return bits;
}

inline void put_value(RowWriter& w, const RowCol& c, const RowVal& v) {
    const bool n = v.null;
    // A column that is not nullable has no null bit to set, so a NULL for it writes nothing at
    // all.
    if (n && !c.nullable) return;
    float f;
    double d;
    // Copying the bytes moves the bit pattern over unchanged, where a conversion of the integer
    // would give a different number.
    memcpy(&f, &v.raw32, 4);
    memcpy(&d, &v.raw64, 8);
    // Each kind has two puts. The one ending in N takes the null flag first and is used for each
    // nullable column, also when the value is present, because the null bit must be written either
    // way to keep the later bits in place.
    switch (RowKindOf(c.domain)) {
        case RowValueKind::SIGNED16: c.nullable ? w.putInt16N(n, (int16_t)v.i) : w.putInt16((int16_t)v.i); break;
        case RowValueKind::SIGNED32: c.nullable ? w.putInt32N(n, (int32_t)v.i) : w.putInt32((int32_t)v.i); break;
        case RowValueKind::SIGNED64: c.nullable ? w.putInt64N(n, v.i) : w.putInt64(v.i); break;
        case RowValueKind::UNSIGNED8: c.nullable ? w.putUInt8N(n, (uint8_t)v.u) : w.putUInt8((uint8_t)v.u); break;
        case RowValueKind::UNSIGNED16:
            c.nullable ? w.putUInt16N(n, (uint16_t)v.u) : w.putUInt16((uint16_t)v.u);
            break;
        case RowValueKind::UNSIGNED32:
            c.nullable ? w.putUInt32N(n, (uint32_t)v.u) : w.putUInt32((uint32_t)v.u);
            break;
        case RowValueKind::UNSIGNED64: c.nullable ? w.putUInt64N(n, v.u) : w.putUInt64(v.u); break;
        case RowValueKind::FLOAT: c.nullable ? w.putFloatN(n, f) : w.putFloat(f); break;
        case RowValueKind::DOUBLE: c.nullable ? w.putDoubleN(n, d) : w.putDouble(d); break;
        case RowValueKind::DECIMAL: {
            // No length goes along with a decimal: the record describes itself through its first
            // byte, so a present value must hold at least that byte plus 2 bytes.
            const uint8_t* dec = (const uint8_t*)v.bytes.data();
            c.nullable ? w.putDecimalN(n, dec) : w.putDecimal(dec);
            break;
        }
        case RowValueKind::DATE: c.nullable ? w.putDateN(n, v.minutes) : w.putDate(v.minutes); break;
        case RowValueKind::TIMESTAMP: c.nullable ? w.putTimestampN(n, v.stamp) : w.putTimestamp(v.stamp); break;
        case RowValueKind::TIME: c.nullable ? w.putTimeN(n, v.stamp) : w.putTime(v.stamp); break;
        case RowValueKind::STRING:
            // The length is that of the text without the NUL; the codec adds the NUL to the image
            // itself.
            c.nullable ? w.putStringN(n, v.bytes.data(), v.bytes.size()) : w.putString(v.bytes.data(), v.bytes.size());
            break;
        case RowValueKind::BINARY:
            c.nullable ? w.putBinaryN(n, v.bytes.data(), v.bytes.size()) : w.putBinary(v.bytes.data(), v.bytes.size());
            break;
        case RowValueKind::LONG_REF: c.nullable ? w.putLongRefN(n, v.ref) : w.putLongRef(v.ref); break;
        case RowValueKind::BIT: c.nullable ? w.putBitN(n, v.bit) : w.putBit(v.bit); break;
        case RowValueKind::UUID: {
            // The put receives a pointer only, so a present UUID must have its full 16 bytes in
            // the string.
            const uint8_t* u = (const uint8_t*)v.bytes.data();
            c.nullable ? w.putUuidN(n, u) : w.putUuid(u);
            break;
        }
        case RowValueKind::NONE:
            // A code outside the table: only the NULL bit of a nullable column.
            if (c.nullable) w.putFlag(n);
            break;
    }
}

// The destination a value needs: the bytes with a text's NUL, 0 for values
// that have no byte destination.
inline size_t needed_capacity(const RowCol& c, const RowVal& v) {
    // A text "abc" needs 4 bytes because the reader stores a NUL behind it. Binary values,
    // decimals and UUIDs need exactly their own size, so an empty binary needs 0.
    switch (RowKindOf(c.domain)) {
        case RowValueKind::STRING: return v.bytes.size() + 1;
        case RowValueKind::BINARY:
        case RowValueKind::DECIMAL:
        case RowValueKind::UUID: return v.bytes.size();
        default: return 0;
    }
}

// Reads one value into *out with byte destinations of `capacity` bytes.
inline bool get_value(RowReader& r, const RowCol& c, uint32_t index, RowVal* out, size_t capacity) {
    RowVal v;
    // The block has exactly the given capacity and starts zeroed. It lives only for this call, so
    // the bytes read are copied into the value before returning.
    std::vector<uint8_t> dest(capacity);
    uint8_t* buf = dest.data();
    uint32_t length = 0;
    bool ok = true;
    int16_t i16 = 0;
    int32_t i32 = 0;
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    float f = 0;
    double d = 0;
    // A nullable column has to be read with the N getters, which take its null bit first. Mixing
    // the two forms up would shift every later bit of the row.
    const bool n = c.nullable;
    switch (RowKindOf(c.domain)) {
        case RowValueKind::SIGNED16:
            ok = n ? r.getInt16N(index, &i16) : r.getInt16(&i16);
            // The narrow local is widened with its sign, so a stored -5 comes back as the 64-bit
            // -5 that the expected value holds.
            v.i = i16;
            break;
        case RowValueKind::SIGNED32:
            ok = n ? r.getInt32N(index, &i32) : r.getInt32(&i32);
            v.i = i32;
            break;
        case RowValueKind::SIGNED64: ok = n ? r.getInt64N(index, &v.i) : r.getInt64(&v.i); break;
        case RowValueKind::UNSIGNED8:
            ok = n ? r.getUInt8N(index, &u8) : r.getUInt8(&u8);
            v.u = u8;
            break;
        case RowValueKind::UNSIGNED16:
            ok = n ? r.getUInt16N(index, &u16) : r.getUInt16(&u16);
            v.u = u16;
            break;
        case RowValueKind::UNSIGNED32:
            ok = n ? r.getUInt32N(index, &u32) : r.getUInt32(&u32);
            v.u = u32;
            break;
        case RowValueKind::UNSIGNED64: ok = n ? r.getUInt64N(index, &v.u) : r.getUInt64(&v.u); break;
        case RowValueKind::FLOAT:
            ok = n ? r.getFloatN(index, &f) : r.getFloat(&f);
            memcpy(&v.raw32, &f, 4);
            break;
        case RowValueKind::DOUBLE:
            ok = n ? r.getDoubleN(index, &d) : r.getDouble(&d);
            memcpy(&v.raw64, &d, 8);
            break;
        case RowValueKind::DECIMAL:
            ok = n ? r.getDecimalN(index, buf, capacity) : r.getDecimal(buf, capacity);
            // For a NULL, nothing was read into the block, and with a capacity of 0 there is not
            // even a first byte to look at. wasNull is asked only for nullable columns, the ones
            // whose getter has just handled a null bit. For a record of three pairs, 3 + 2 = 5
            // bytes are taken.
            if (ok && !(n && r.wasNull())) v.bytes.assign((const char*)buf, (size_t)buf[0] + 2);
            break;
        case RowValueKind::DATE: ok = n ? r.getDateN(index, &v.minutes) : r.getDate(&v.minutes); break;
        case RowValueKind::TIMESTAMP: ok = n ? r.getTimestampN(index, &v.stamp) : r.getTimestamp(&v.stamp); break;
        case RowValueKind::TIME: ok = n ? r.getTimeN(index, &v.stamp) : r.getTime(&v.stamp); break;
        case RowValueKind::STRING:
            ok = n ? r.getStringN(index, (char*)buf, capacity, &length) : r.getString((char*)buf, capacity, &length);
            // Assigning with the length the reader reports leaves out the NUL that stands behind
            // the text in the block.
            if (ok && !(n && r.wasNull())) v.bytes.assign((const char*)buf, length);
            break;
        case RowValueKind::BINARY:
            ok = n ? r.getBinaryN(index, buf, capacity, &length) : r.getBinary(buf, capacity, &length);
            // The length has to be used here because a binary value may contain zero bytes.
            if (ok && !(n && r.wasNull())) v.bytes.assign((const char*)buf, length);
            break;
        case RowValueKind::LONG_REF: ok = n ? r.getLongRefN(index, &v.ref) : r.getLongRef(&v.ref); break;
        case RowValueKind::BIT: ok = n ? r.getBitN(index, &v.bit) : r.getBit(&v.bit); break;
        case RowValueKind::UUID:
            ok = n ? r.getUuidN(index, buf, capacity) : r.getUuid(buf, capacity);
            if (ok && !(n && r.wasNull())) v.bytes.assign((const char*)buf, ROW_UUID_BYTES);
            break;
        case RowValueKind::NONE: {
            bool is_null = false;
            if (n) {
                // There is no getter for this kind, so the null bit is taken directly. It mirrors
                // the single flag that put_value writes, and without it the next column would read
                // this column's bit.
                ok = r.takeNullBit(&is_null);
                v.null = is_null;
            }
            break;
        }
    }
    // On failure *out is left untouched, so a caller never sees a half-read value.
    if (!ok) return false;
    // This kind returns early because its null state came from takeNullBit and is already in v;
    // wasNull is meant for the N getters.
    if (RowKindOf(c.domain) == RowValueKind::NONE) {
        *out = v;
        return true;
    }
    if (n && r.wasNull()) {
        // The value is built anew so that a NULL has nothing but its flag set and compares equal
        // to the NULL that was written.
        v = RowVal{};
        v.null = true;
    }
    *out = v;
    return true;
}

// A random value of the column: NULL now and then when it may be, and the
// extremes and empty values often.
inline RowVal random_value(std::mt19937_64& rng, const RowCol& c, size_t max_bytes) {
    RowVal v;
    // About one value in five of a nullable column is NULL. For other columns the first test ends
    // the condition, so no random number is drawn.
    if (c.nullable && rng() % 5 == 0) {
        v.null = true;
        return v;
    }
    const auto pick = [&rng](std::initializer_list<uint64_t> edges, uint64_t random) {
        // The two extra outcomes stand for the random value. With four edges there are six
        // outcomes: each edge comes up once in six draws and the random value twice.
        const size_t k = rng() % (edges.size() + 2);
        return k < edges.size() ? *(edges.begin() + k) : random;
    };
    const auto text = [&rng, max_bytes](bool no_nul) {
        const size_t choice = rng() % 6;
        // One time in six the text is empty, one time in six it has the full max_bytes, and
        // otherwise it has 0 to 39 bytes, cut to max_bytes. With max_bytes at 0 it is always
        // empty.
        size_t n = choice == 0 ? 0 : choice == 1 ? max_bytes : rng() % 40;
        if (n > max_bytes) n = max_bytes;
        std::string s(n, '\0');
        // A string ends at its NUL in the image, so a zero byte inside it would cut it short when
        // read back; 1 + rng() % 255 gives 1 to 255. Binary values carry a length and may use all
        // 256 byte values.
        for (char& ch : s) ch = (char)(no_nul ? 1 + rng() % 255 : rng() % 256);
        return s;
    };
    switch (RowKindOf(c.domain)) {
        case RowValueKind::SIGNED16:
            // pick works on unsigned 64-bit numbers, so negative edges are cast on the way in and
            // narrowed back here: -1 goes in as all ones and comes out as the 16-bit -1.
            v.i = (int16_t)pick({0, (uint64_t)INT16_MIN, INT16_MAX, (uint64_t)-1}, rng());
            break;
        case RowValueKind::SIGNED32: v.i = (int32_t)pick({0, (uint64_t)INT32_MIN, INT32_MAX, 127, 128}, rng()); break;
        case RowValueKind::SIGNED64:
            v.i = (int64_t)pick({0, (uint64_t)INT64_MIN, INT64_MAX, (uint64_t)-1}, rng());
            break;
        case RowValueKind::UNSIGNED8: v.u = (uint8_t)pick({0, UINT8_MAX}, rng()); break;
        case RowValueKind::UNSIGNED16: v.u = (uint16_t)pick({0, UINT16_MAX}, rng()); break;
        case RowValueKind::UNSIGNED32: v.u = (uint32_t)pick({0, UINT32_MAX, 127, 128}, rng()); break;
        case RowValueKind::UNSIGNED64: v.u = pick({0, UINT64_MAX, 1ull << 63}, rng()); break;
        case RowValueKind::FLOAT: v.raw32 = (uint32_t)pick({0, 0x7FC00000u, 0xFF800000u, 0x80000000u}, rng()); break;
        case RowValueKind::DOUBLE: v.raw64 = pick({0, 0x7FF8000000000000ull, 1ull << 63}, rng()); break;
        case RowValueKind::DECIMAL: {
            // A record has 1 to 64 pairs and so 3 to 66 bytes. The first byte must match the
            // number of pairs, because the size of the record is worked out from it.
            const size_t pairs = 1 + rng() % 64;
            v.bytes.assign(pairs + 2, '\0');
            v.bytes[0] = (char)pairs;
            v.bytes[1] = (char)(rng() % 256);
            // Each byte holds two decimal digits as a number from 0 to 99.
            for (size_t k = 0; k < pairs; ++k) v.bytes[2 + k] = (char)(rng() % 100);
            break;
        }
        case RowValueKind::DATE: v.minutes = (uint32_t)pick({0, UINT32_MAX}, rng()); break;
        case RowValueKind::TIMESTAMP:
            v.stamp.minute = (uint32_t)pick({0, UINT32_MAX}, rng());
            // The microseconds count within the minute and stay below 60 * 1000000, since the
            // minute itself is a field of its own.
            v.stamp.microseconds = (uint32_t)(rng() % 60000000);
            break;
        case RowValueKind::TIME:
            // A time is written as the minute of the day, so drawing 0 to 1439 makes it read back
            // unchanged.
            v.stamp.minute = (uint32_t)(rng() % 1440);
            v.stamp.microseconds = (uint32_t)(rng() % 60000000);
            break;
        case RowValueKind::STRING: v.bytes = text(true); break;
        case RowValueKind::BINARY: v.bytes = text(false); break;
        case RowValueKind::LONG_REF: v.ref = (uint32_t)rng(); break;
        case RowValueKind::BIT: v.bit = rng() % 2 != 0; break;
        case RowValueKind::UUID: {
            v.bytes.assign(ROW_UUID_BYTES, '\0');
            for (char& ch : v.bytes) ch = (char)rng();
            break;
        }
        case RowValueKind::NONE: break;
    }
    return v;
}

inline std::vector<RowCol> random_schema(std::mt19937_64& rng, size_t max_columns) {
    // There is at least one column, and at most max_columns. Domains are drawn independently, so
    // the same one may appear several times.
    std::vector<RowCol> cols(1 + rng() % max_columns);
    for (RowCol& c : cols) {
        c.domain = all_domains()[rng() % all_domains().size()];
        c.nullable = rng() % 2 != 0;
    }
    return cols;
}

// Measures, then writes: the image, or empty when the two passes disagree.
inline std::vector<uint8_t> encode_row(const std::vector<RowCol>& cols, const std::vector<RowVal>& vals,
                                       bool scramble, uint32_t* measured = nullptr) {
    const uint16_t b = RowBitAreaBytes(bits_of(cols));
    RowWriter m;
    // Without a destination the writer only counts. Running the same puts through it gives the
    // exact size for the block allocated next.
    m.start(nullptr, b, scramble);
    // vals must have at least as many entries as cols, since both are walked with the same index.
    for (size_t k = 0; k < cols.size(); ++k) put_value(m, cols[k], vals[k]);
    std::vector<uint8_t> image(m.length());
    RowWriter w;
    // The capacity passed is the measured length, with nothing to spare, so the second pass has to
    // fit exactly what the first one counted.
    w.start(image.data(), b, scramble, nullptr, image.size());
    for (size_t k = 0; k < cols.size(); ++k) put_value(w, cols[k], vals[k]);
    // The caller gets the length of the measuring pass even when the image is cleared below, so
    // comparing the two shows the disagreement.
    if (measured != nullptr) *measured = m.length();
    if (w.length() != m.length()) image.clear();
    return image;
}

}  // namespace sync_rows_test

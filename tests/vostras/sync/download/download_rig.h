// The download tests' rig: a download of rows holding every domain the row
// codec knows (each column nullable, NULLs spread over them), long values
// following their row, filler records between tags; the text every row
// should read back as; a reader that decodes any input stream to that text
// through the typed reads; and a scripted stream library.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_download_stream.h"

namespace download_test {

using Bytes = std::vector<uint8_t>;

// The column domains of the rig's table, in order.
inline const std::vector<uint8_t>& Domains() {
    static const std::vector<uint8_t> d = {
        COLUMN_DOMAIN_SMALLINT, COLUMN_DOMAIN_INTEGER,       COLUMN_DOMAIN_BIGINT,    COLUMN_DOMAIN_TINYINT,
        COLUMN_DOMAIN_UNSIGNED_SMALLINT, COLUMN_DOMAIN_UNSIGNED_INT, COLUMN_DOMAIN_UNSIGNED_BIGINT,
        COLUMN_DOMAIN_FLOAT,    COLUMN_DOMAIN_DOUBLE,        COLUMN_DOMAIN_DECIMAL,   COLUMN_DOMAIN_DATE,
        COLUMN_DOMAIN_TIMESTAMP, COLUMN_DOMAIN_TIME,         COLUMN_DOMAIN_VARCHAR,   COLUMN_DOMAIN_BINARY,
        COLUMN_DOMAIN_LONG_BINARY, COLUMN_DOMAIN_BIT,        COLUMN_DOMAIN_UUID};
    return d;
}

inline uint16_t BitBytes() {
    uint32_t bits = 0;
    for (uint8_t d : Domains()) bits += RowColumnBits(d, true);
    return RowBitAreaBytes(bits);
}

// One row's values; a long value's reference is its length, and its bytes
// follow the row.
struct RowValues {
    std::vector<bool> null;
    int16_t i16 = 0;
    int32_t i32 = 0;
    int64_t i64 = 0;
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    float f = 0;
    double d = 0;
    Bytes decimal;
    uint32_t date = 0;
    ut_dt_stamp stamp{}, time{};
    std::string text;
    Bytes binary;
    Bytes long_value;
    bool bit = false;
    Bytes uuid;
};

// Row i of the rig; long values of 0 bytes and of `long_bytes` at a few
// rows.
inline RowValues MakeRow(int i, size_t long_bytes) {
    RowValues r;
    r.null.resize(Domains().size());
    for (size_t c = 0; c < r.null.size(); ++c) r.null[c] = (i + (int)c) % 7 == 0;
    r.i16 = (int16_t)(i * 37 - 30000);
    r.i32 = i * 7919 - 40000;
    r.i64 = (int64_t)i * -1234567890123LL;
    r.u8 = (uint8_t)(i * 3);
    r.u16 = (uint16_t)(i * 301);
    r.u32 = (uint32_t)i * 2654435761u;
    r.u64 = (uint64_t)i * 0x9E3779B97F4A7C15ull;
    r.f = (float)i / 3.0f;
    r.d = -i / 7.0;
    r.decimal = {3, 0x80, (uint8_t)i, 0x12, 0x34};
    r.date = 1000000u + (uint32_t)i;
    r.stamp = {2000000u + (uint32_t)i, (uint32_t)i * 1000u};
    r.time = {(uint32_t)i % 1440u, 59999999u - (uint32_t)i};
    r.text.assign((size_t)(i * 13) % 300, (char)('a' + i % 26));
    r.binary.assign((size_t)(i * 31) % 500, (uint8_t)(i & 0xFF));
    if (i % 9 == 4) r.long_value.assign(long_bytes, (uint8_t)(0x5A ^ i));
    else if (i % 9 == 5) r.long_value.clear();
    else r.long_value.assign((size_t)(i % 40), (uint8_t)i);
    r.null[15] = r.null[15] && i % 9 != 4;  // the big long values are there
    r.bit = i % 2 == 1;
    for (int k = 0; k < 16; ++k) r.uuid.push_back((uint8_t)(i + k * 17));
    return r;
}

inline Bytes EncodeRow(const RowValues& r) {
    Bytes image(256 + r.text.size() + r.binary.size());
    RowWriter w;
    w.start(image.data(), BitBytes(), true, nullptr, image.size());
    const std::vector<bool>& n = r.null;
    w.putInt16N(n[0], r.i16);
    w.putInt32N(n[1], r.i32);
    w.putInt64N(n[2], r.i64);
    w.putUInt8N(n[3], r.u8);
    w.putUInt16N(n[4], r.u16);
    w.putUInt32N(n[5], r.u32);
    w.putUInt64N(n[6], r.u64);
    w.putFloatN(n[7], r.f);
    w.putDoubleN(n[8], r.d);
    w.putDecimalN(n[9], r.decimal.data());
    w.putDateN(n[10], r.date);
    w.putTimestampN(n[11], r.stamp);
    w.putTimeN(n[12], r.time);
    w.putStringN(n[13], r.text.data(), r.text.size());
    w.putBinaryN(n[14], r.binary.data(), r.binary.size());
    w.putLongRefN(n[15], (uint32_t)r.long_value.size());
    w.putBitN(n[16], r.bit);
    w.putUuidN(n[17], r.uuid.data());
    image.resize(w.length());
    return image;
}

inline void PutBE32(Bytes* out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out->push_back((uint8_t)(v >> s));
}

inline std::string Hex(const Bytes& b) {
    std::string s;
    char two[3];
    for (uint8_t x : b) {
        snprintf(two, sizeof two, "%02x", x);
        s += two;
    }
    return s;
}

// What a row reads back as: one line, NULLs as "-", long values by length
// and a sum of their bytes.
inline std::string RowText(const RowValues& r) {
    std::string s;
    char v[128];
    auto add = [&](size_t c, const std::string& text) { s += (r.null[c] ? std::string("-") : text) + "|"; };
    add(0, std::to_string(r.i16));
    add(1, std::to_string(r.i32));
    add(2, std::to_string(r.i64));
    add(3, std::to_string(r.u8));
    add(4, std::to_string(r.u16));
    add(5, std::to_string(r.u32));
    add(6, std::to_string(r.u64));
    snprintf(v, sizeof v, "%a", (double)r.f);
    add(7, v);
    snprintf(v, sizeof v, "%a", r.d);
    add(8, v);
    add(9, Hex(r.decimal));
    add(10, std::to_string(r.date));
    add(11, std::to_string(r.stamp.minute) + "." + std::to_string(r.stamp.microseconds));
    add(12, std::to_string(r.time.minute) + "." + std::to_string(r.time.microseconds));
    add(13, r.text);
    add(14, Hex(r.binary));
    uint64_t sum = 0;
    for (uint8_t b : r.long_value) sum = sum * 31 + b;
    add(15, std::to_string(r.long_value.size()) + "/" + std::to_string(sum));
    add(16, r.bit ? "1" : "0");
    add(17, Hex(r.uuid));
    return s;
}

// The download: per row an optional filler record, tag 1, the image, then
// each long value's bytes; tag 0 at the end. `lines` is what it reads as.
struct Download {
    Bytes bytes;
    std::vector<std::string> lines;
};

inline Download MakeDownload(int rows, size_t long_bytes = 1 << 20) {
    Download d;
    for (int i = 0; i < rows; ++i) {
        const RowValues r = MakeRow(i, long_bytes);
        if (i % 3 == 0) d.bytes.insert(d.bytes.end(), {SYNC_TAG_FILLER, 0xF1, 0xF2, 0xF3, 0xF4});
        d.bytes.push_back(SYNC_TAG_UPSERT_ROW);
        const Bytes image = EncodeRow(r);
        d.bytes.insert(d.bytes.end(), image.begin(), image.end());
        if (!r.null[15]) d.bytes.insert(d.bytes.end(), r.long_value.begin(), r.long_value.end());
        d.lines.push_back(RowText(r));
    }
    d.bytes.insert(d.bytes.end(), {SYNC_TAG_FILLER, 0, 0, 0, 0, SYNC_TAG_END});
    return d;
}

// Decodes rows until tag 0 (or a failure) into their lines; with `copy`,
// each row's bytes are checked against its image.
struct Decoded {
    std::vector<std::string> lines;
    int last_tag = -1;
    bool rows_bytes_match = true;
};

inline Decoded DecodeDownload(RPInputSyncStream* s, bool copy, size_t max_rows = SIZE_MAX) {
    Decoded out;
    s->setBitVectorSize(BitBytes());
    std::vector<char> text(400);
    Bytes binary(600), decimal(64), uuid(16), long_value;
    while (out.lines.size() < max_rows) {
        const int tag = s->readTag();
        out.last_tag = tag;
        if (tag != SYNC_TAG_UPSERT_ROW) break;
        if (!s->beginRow(copy)) break;
        RowValues r;
        r.null.resize(Domains().size());
        uint32_t length = 0, long_length = 0;
        r.null[0] = s->getInt16Null(&r.i16);
        r.null[1] = s->getInt32Null(&r.i32);
        r.null[2] = s->getInt64Null(&r.i64);
        r.null[3] = s->getUInt8Null(&r.u8);
        r.null[4] = s->getUInt16Null(&r.u16);
        r.null[5] = s->getUInt32Null(&r.u32);
        r.null[6] = s->getUInt64Null(&r.u64);
        r.null[7] = s->getFloatNull(&r.f);
        r.null[8] = s->getDoubleNull(&r.d);
        r.null[9] = s->getDecimalNull(decimal.data(), decimal.size());
        if (!r.null[9]) r.decimal.assign(decimal.begin(), decimal.begin() + decimal[0] + 2);
        r.null[10] = s->getDateNull(&r.date);
        r.null[11] = s->getTimestampNull(&r.stamp);
        r.null[12] = s->getTimeNull(&r.time);
        r.null[13] = s->getStringNull(text.data(), text.size(), &length);
        if (!r.null[13]) r.text.assign(text.data(), length);
        r.null[14] = s->getBinaryNull(binary.data(), binary.size(), &length);
        if (!r.null[14]) r.binary.assign(binary.begin(), binary.begin() + length);
        r.null[15] = s->getLongRefNull(&long_length);
        r.null[16] = s->getBitNull(&r.bit);
        r.null[17] = s->getUuidNull(uuid.data(), uuid.size());
        if (!r.null[17]) r.uuid = uuid;
        if (s->failed()) break;
        if (!r.null[15]) r.long_value.resize(long_length);
        if (copy) {
            uint32_t n = 0;
            const uint8_t* bytes = s->rowBytes(&n);
            const Bytes image = EncodeRow(r);
            if (bytes == nullptr || Bytes(bytes, bytes + n) != image) out.rows_bytes_match = false;
        }
        s->endRow();
        if (!r.null[15]) {
            for (uint32_t at = 0; at < long_length;) {
                const uint16_t piece = (uint16_t)std::min<uint32_t>(long_length - at, 0xFFFF);
                if (s->readBytes(r.long_value.data() + at, piece) != piece) break;
                at += piece;
            }
        }
        if (s->failed()) break;
        out.lines.push_back(RowText(r));
    }
    return out;
}

// A buffered stream that counts its download_com_error calls.
template <typename Base>
class Counted : public Base {
public:
    using Base::Base;
    int com_errors = 0;

protected:
    void reportComError() override { ++com_errors; }
};

// A stream library stand-in: whole pieces of what is asked, the n-th read
// answering 0xFFFF, a byte short, 0 bytes or more than asked; every count
// asked is kept.
struct Library {
    Bytes bytes;
    size_t at = 0;
    int reads = 0;
    int error_at = -1, short_at = -1, zero_at = -1;
    int over_at = -1;  // answers one more than asked (writing no more)
    std::vector<uint16_t> asks;

    Library() = default;
    explicit Library(Bytes b) : bytes(std::move(b)) {}

    static uint16_t Read(void* connection, void* buffer, uint16_t count) {
        auto* l = (Library*)connection;
        l->asks.push_back(count);
        ++l->reads;
        if (l->reads == l->error_at) return 0xFFFF;
        if (l->reads == l->zero_at) return 0;
        if (l->reads == l->over_at) return (uint16_t)(count + 1);
        size_t n = std::min<size_t>(count, l->bytes.size() - l->at);
        if (l->reads == l->short_at && n > 0) --n;
        if (n > 0) memcpy(buffer, l->bytes.data() + l->at, n);
        l->at += n;
        return (uint16_t)n;
    }
};

}  // namespace download_test

// Writes the seeds of fuzz/sync_download_stream_fuzz.cpp into the folder
// named on the command line: downloads of rows over four schemas that
// together hold every domain (NULLs, fillers, long values that cross a
// 0xFFFF piece; a time stamp with a zone), read through each stream class with small and full
// buffers, and the same downloads cut short or with a text's NUL gone.
#include <cstdio>
#include <string>
#include <vector>

#include "vostras/sync/row_codec.h"
#include "vostras/sync/sync_ack.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The fuzz target's domain table.
constexpr uint8_t kDomains[] = {
    COLUMN_DOMAIN_SMALLINT, COLUMN_DOMAIN_INTEGER, COLUMN_DOMAIN_BIGINT, COLUMN_DOMAIN_TINYINT,
    COLUMN_DOMAIN_UNSIGNED_SMALLINT, COLUMN_DOMAIN_UNSIGNED_INT, COLUMN_DOMAIN_UNSIGNED_BIGINT,
    COLUMN_DOMAIN_FLOAT, COLUMN_DOMAIN_DOUBLE, COLUMN_DOMAIN_DECIMAL, COLUMN_DOMAIN_DATE,
    COLUMN_DOMAIN_TIMESTAMP, COLUMN_DOMAIN_TIME, COLUMN_DOMAIN_VARCHAR, COLUMN_DOMAIN_BINARY,
    COLUMN_DOMAIN_LONG_BINARY, COLUMN_DOMAIN_BIT, COLUMN_DOMAIN_UUID, COLUMN_DOMAIN_ZONED_TIMESTAMP};
constexpr size_t kDomainCount = sizeof kDomains;

// Schema bytes: the index into kDomains, 0x80 for nullable.
const uint8_t kSchemas[5][4] = {
    {0x81, 0x8D, 14, 0x8F},  // integer, varchar, binary, long binary
    {0, 0x88, 9, 0x91},      // smallint, double, decimal, uuid
    {0x82, 11, 0x8C, 16},    // bigint, timestamp, time, bit
    {3, 0x86, 7, 0x8A},      // tinyint, unsigned bigint, float, date
    {0x81, 0x92, 0x8D, 18},  // integer, zoned timestamps around a varchar
};

void put(RowWriter* w, uint8_t domain, bool nullable, int i, bool big, uint32_t* long_length) {
    const bool n = nullable && i % 5 == 2;
    const uint8_t decimal[] = {3, 0x80, (uint8_t)i, 0x12, 0x34};
    const uint8_t uuid[16] = {(uint8_t)i, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const std::string text((size_t)(i * 7) % 50, (char)('a' + i % 26));
    const ut_dt_stamp stamp{(uint32_t)(1000000 + i), (uint32_t)(i * 1000)};
    switch (domain) {
        case COLUMN_DOMAIN_SMALLINT:
            nullable ? w->putInt16N(n, (int16_t)(i * 300 - 3000)) : w->putInt16((int16_t)(i * 300 - 3000));
            break;
        case COLUMN_DOMAIN_INTEGER: nullable ? w->putInt32N(n, i * 7919 - 40000) : w->putInt32(i * 7919 - 40000); break;
        case COLUMN_DOMAIN_BIGINT:
            nullable ? w->putInt64N(n, (int64_t)i * -1234567890123LL) : w->putInt64((int64_t)i * -1234567890123LL);
            break;
        case COLUMN_DOMAIN_TINYINT: nullable ? w->putUInt8N(n, (uint8_t)i) : w->putUInt8((uint8_t)i); break;
        case COLUMN_DOMAIN_UNSIGNED_SMALLINT:
            nullable ? w->putUInt16N(n, (uint16_t)(i * 301)) : w->putUInt16((uint16_t)(i * 301));
            break;
        case COLUMN_DOMAIN_UNSIGNED_INT:
            nullable ? w->putUInt32N(n, (uint32_t)i * 2654435761u) : w->putUInt32((uint32_t)i * 2654435761u);
            break;
        case COLUMN_DOMAIN_UNSIGNED_BIGINT:
            nullable ? w->putUInt64N(n, (uint64_t)i * 0x9E3779B97F4A7C15ull)
                     : w->putUInt64((uint64_t)i * 0x9E3779B97F4A7C15ull);
            break;
        case COLUMN_DOMAIN_FLOAT: nullable ? w->putFloatN(n, (float)i / 3.0f) : w->putFloat((float)i / 3.0f); break;
        case COLUMN_DOMAIN_DOUBLE: nullable ? w->putDoubleN(n, -i / 7.0) : w->putDouble(-i / 7.0); break;
        case COLUMN_DOMAIN_DECIMAL: nullable ? w->putDecimalN(n, decimal) : w->putDecimal(decimal); break;
        case COLUMN_DOMAIN_DATE:
            nullable ? w->putDateN(n, 1000000u + (uint32_t)i) : w->putDate(1000000u + (uint32_t)i);
            break;
        case COLUMN_DOMAIN_TIMESTAMP:
        case COLUMN_DOMAIN_ZONED_TIMESTAMP: nullable ? w->putTimestampN(n, stamp) : w->putTimestamp(stamp); break;
        case COLUMN_DOMAIN_TIME: nullable ? w->putTimeN(n, stamp) : w->putTime(stamp); break;
        case COLUMN_DOMAIN_VARCHAR:
            nullable ? w->putStringN(n, text.data(), text.size()) : w->putString(text.data(), text.size());
            break;
        case COLUMN_DOMAIN_BINARY:
            nullable ? w->putBinaryN(n, text.data(), text.size()) : w->putBinary(text.data(), text.size());
            break;
        case COLUMN_DOMAIN_LONG_BINARY: {
            const uint32_t length = big && i == 3 ? 70000u : (uint32_t)(i * 11) % 90;
            nullable ? w->putLongRefN(n, length) : w->putLongRef(length);
            if (!n) *long_length += length;
            break;
        }
        case COLUMN_DOMAIN_BIT: nullable ? w->putBitN(n, i % 2 == 1) : w->putBit(i % 2 == 1); break;
        default: nullable ? w->putUuidN(n, uuid) : w->putUuid(uuid); break;
    }
}

Bytes download(const uint8_t* schema, int rows, bool big = false) {
    uint32_t bits = 0;
    for (int c = 0; c < 4; ++c) bits += RowColumnBits(kDomains[schema[c] % kDomainCount], (schema[c] & 0x80) != 0);
    Bytes out;
    for (int i = 0; i < rows; ++i) {
        if (i % 4 == 1) out.insert(out.end(), {SYNC_TAG_FILLER, 1, 2, 3, 4});
        out.push_back(i % 6 == 5 ? SYNC_TAG_DELETE_ROW : SYNC_TAG_UPSERT_ROW);
        Bytes image(512);
        RowWriter w;
        w.start(image.data(), RowBitAreaBytes(bits), true, nullptr, image.size());
        uint32_t long_length = 0;
        for (int c = 0; c < 4; ++c)
            put(&w, kDomains[schema[c] % kDomainCount], (schema[c] & 0x80) != 0, i, big, &long_length);
        image.resize(w.length());
        out.insert(out.end(), image.begin(), image.end());
        out.insert(out.end(), long_length, (uint8_t)(0xA0 + i));
    }
    out.push_back(SYNC_TAG_END);
    return out;
}

bool write_seed(const std::string& dir, const std::string& name, uint8_t kind, uint8_t limit, uint8_t read_size,
                uint8_t in_file, uint8_t byte_limit, const uint8_t* schema, const Bytes& stream) {
    Bytes s = {kind, limit, read_size, in_file, byte_limit, schema[0], schema[1], schema[2], schema[3]};
    s.insert(s.end(), stream.begin(), stream.end());
    FILE* f = fopen((dir + "/" + name).c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = fwrite(s.data(), 1, s.size(), f) == s.size();
    return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: sync_download_seeds <folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    const char* kinds[] = {"direct", "file", "buffered", "restarted"};
    for (int k = 0; k < 4; ++k) {
        for (int c = 0; c < 5; ++c) {
            const Bytes d = download(kSchemas[c], 12);
            const std::string base = std::string(kinds[k]) + "_schema" + std::to_string(c);
            // The seed byte's high bits (8) keep the library's failures
            // away from these whole downloads.
            ok &= write_seed(dir, base + "_small", (uint8_t)(k | 4 | 0x40), 40, 3, 100, 0, kSchemas[c], d);
            ok &= write_seed(dir, base + "_full", (uint8_t)(k | 0x40), 255, 0, 128, 0, kSchemas[c], d);
        }
        // A long value across a 0xFFFF piece; the download cut short; a
        // byte limit; a library that fails early.
        const std::string base = kinds[k];
        if (k == 0 || k == 2) {
            ok &= write_seed(dir, base + "_long", (uint8_t)(k | 0x40), 255, 0, 128, 0, kSchemas[0],
                             download(kSchemas[0], 12, true));
        }
        const Bytes d = download(kSchemas[k], 12);
        Bytes cut(d.begin(), d.begin() + (long)d.size() / 2);
        ok &= write_seed(dir, base + "_cut", (uint8_t)(k | 4 | 0x40), 60, 200, 200, 0, kSchemas[k], cut);
        ok &= write_seed(dir, base + "_limit", (uint8_t)(k | 0x40), 255, 1, 50, 5, kSchemas[k], d);
        // The library's second read answers 0xFFFF.
        ok &= write_seed(dir, base + "_failing", (uint8_t)(k | 25 << 3), 255, 1, 50, 0, kSchemas[0],
                         download(kSchemas[0], 12));
    }
    // A text whose NUL is gone: the reader must stop at the bytes' end.
    Bytes bad = download(kSchemas[0], 2);
    bad.resize(bad.size() - 1);
    for (uint8_t& b : bad) b = b == 0 ? 0x41 : b;
    ok &= write_seed(dir, "text_no_nul", 1, 30, 0, 0, 0, kSchemas[0], bad);
    return ok ? 0 : 1;
}

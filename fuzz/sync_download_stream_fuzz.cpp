// Arbitrary bytes read as a download through each input stream class: the
// leading bytes choose the class, the buffer size, the library's read size
// and failures, the restart file's share, a byte limit and a schema of four
// columns; the rest is the download, read as tags and rows decoded through
// the typed reads with refills forced by the small buffer (domain 17, a
// time stamp with a zone, among the domains). The stream must
// end failed or at its end without reading past a buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_download_stream.h"

#include "fuzz/fuzz_entry.h"

namespace sync_download_stream_fuzz {

namespace {

// The bytes before the download: 0 holds the class in bits 0-1, the copy flag in bit 2 and the
// failure seed in bits 3-7; 1 the buffer limit, 2 the read size, 3 the file's share, 4 the byte
// limit, and 5-8 one schema byte for each of the four columns.
constexpr size_t kHeader = 9;

struct Source {
    const uint8_t* data;
    size_t size;
    size_t at;
    uint32_t seed;
};

// Failures come from a generator seeded by the input alone, so a failing input replays exactly. Of
// the 61 rolls, 0 reports a failed read as 0xFFFF and 1 gives one byte less than it could. At the
// end of the data the result is 0.
uint16_t SourceRead(void* connection, void* buffer, uint16_t count) {
    auto* s = (Source*)connection;
    s->seed = s->seed * 1103515245u + 12345u;
    const uint32_t roll = (s->seed >> 16) % 61;
    if (roll == 0) return 0xFFFF;
    const size_t left = s->size - s->at;
    size_t n = left < count ? left : count;
    if (roll == 1 && n > 0) --n;  // a short piece ends the download
    if (n > 0) memcpy(buffer, s->data + s->at, n);
    s->at += n;
    return (uint16_t)n;
}

// A descriptor holding the bytes, positioned at its start; -1 when none.
int MemoryFile(const uint8_t* data, size_t size) {
    const int fd = memfd_create("download", 0);
    if (fd < 0) return -1;
    size_t done = 0;
    // A write may take fewer bytes than asked for, hence the loop; an error leaves the file
    // shorter than the input.
    while (done < size) {
        const ssize_t w = write(fd, data + done, size - done);
        if (w <= 0) break;
        done += (size_t)w;
    }
    // The writes left the offset at the end, where a reader would find nothing.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

constexpr uint8_t kDomains[] = {
    COLUMN_DOMAIN_SMALLINT, COLUMN_DOMAIN_INTEGER, COLUMN_DOMAIN_BIGINT, COLUMN_DOMAIN_TINYINT,
    COLUMN_DOMAIN_UNSIGNED_SMALLINT, COLUMN_DOMAIN_UNSIGNED_INT, COLUMN_DOMAIN_UNSIGNED_BIGINT,
    COLUMN_DOMAIN_FLOAT, COLUMN_DOMAIN_DOUBLE, COLUMN_DOMAIN_DECIMAL, COLUMN_DOMAIN_DATE,
    COLUMN_DOMAIN_TIMESTAMP, COLUMN_DOMAIN_TIME, COLUMN_DOMAIN_VARCHAR, COLUMN_DOMAIN_BINARY,
    COLUMN_DOMAIN_LONG_BINARY, COLUMN_DOMAIN_BIT, COLUMN_DOMAIN_UUID, COLUMN_DOMAIN_ZONED_TIMESTAMP};
// Counts elements only because each is one byte wide.
constexpr size_t kDomainCount = sizeof kDomains;

// One column, plain or nullable; a long value's bytes follow the row, their
// count being the reference.
void ReadColumn(RPInputSyncStream* s, uint8_t domain, bool nullable, uint32_t* long_length) {
    // The decoded values are thrown away; only the long lengths leave this function.
    char text[64];
    uint8_t bytes[256];
    uint32_t length = 0;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    float f;
    double d;
    ut_dt_stamp stamp;
    bool on;
    switch (domain) {
        case COLUMN_DOMAIN_SMALLINT: nullable ? (void)s->getInt16Null(&i16) : (void)s->getInt16(&i16); break;
        case COLUMN_DOMAIN_INTEGER: nullable ? (void)s->getInt32Null(&i32) : (void)s->getInt32(&i32); break;
        case COLUMN_DOMAIN_BIGINT: nullable ? (void)s->getInt64Null(&i64) : (void)s->getInt64(&i64); break;
        case COLUMN_DOMAIN_TINYINT: nullable ? (void)s->getUInt8Null(&u8) : (void)s->getUInt8(&u8); break;
        case COLUMN_DOMAIN_UNSIGNED_SMALLINT: nullable ? (void)s->getUInt16Null(&u16) : (void)s->getUInt16(&u16); break;
        case COLUMN_DOMAIN_UNSIGNED_INT: nullable ? (void)s->getUInt32Null(&u32) : (void)s->getUInt32(&u32); break;
        case COLUMN_DOMAIN_UNSIGNED_BIGINT: nullable ? (void)s->getUInt64Null(&u64) : (void)s->getUInt64(&u64); break;
        case COLUMN_DOMAIN_FLOAT: nullable ? (void)s->getFloatNull(&f) : (void)s->getFloat(&f); break;
        case COLUMN_DOMAIN_DOUBLE: nullable ? (void)s->getDoubleNull(&d) : (void)s->getDouble(&d); break;
        case COLUMN_DOMAIN_DECIMAL:
            nullable ? (void)s->getDecimalNull(bytes, 40) : (void)s->getDecimal(bytes, 40);
            break;
        case COLUMN_DOMAIN_DATE: nullable ? (void)s->getDateNull(&u32) : (void)s->getDate(&u32); break;
        case COLUMN_DOMAIN_TIMESTAMP:
        case COLUMN_DOMAIN_ZONED_TIMESTAMP:
            nullable ? (void)s->getTimestampNull(&stamp) : (void)s->getTimestamp(&stamp);
            break;
        case COLUMN_DOMAIN_TIME: nullable ? (void)s->getTimeNull(&stamp) : (void)s->getTime(&stamp); break;
        case COLUMN_DOMAIN_VARCHAR:
            nullable ? (void)s->getStringNull(text, sizeof text, &length) : (void)s->getString(text, sizeof text, &length);
            break;
        case COLUMN_DOMAIN_BINARY:
            nullable ? (void)s->getBinaryNull(bytes, sizeof bytes, &length)
                     : (void)s->getBinary(bytes, sizeof bytes, &length);
            break;
        case COLUMN_DOMAIN_LONG_BINARY:
            // The two reads are tested in opposite senses: the length counts when the nullable
            // form returns false or the plain form returns true.
            if (nullable ? !s->getLongRefNull(&u32) : s->getLongRef(&u32)) *long_length += u32;
            break;
        case COLUMN_DOMAIN_BIT: nullable ? (void)s->getBitNull(&on) : (void)s->getBit(&on); break;
        // Of the domains in kDomains only the UUID lands here; one added there without a case of
        // its own would be read as a UUID too.
        default: nullable ? (void)s->getUuidNull(bytes, 16) : (void)s->getUuid(bytes, 16); break;
    }
}

// A schema byte picks its domain modulo 19, and its top bit makes the column nullable: 0x8F is
// 143, 143 % 19 is 10, so a nullable date. The bit count and the row loop must derive both the
// same way, or the bit area would not fit the columns read.
void ReadDownload(RPInputSyncStream* s, const uint8_t* schema, bool copy) {
    uint16_t bits = 0;
    for (int c = 0; c < 4; ++c)
        bits += (uint16_t)RowColumnBits(kDomains[schema[c] % kDomainCount], (schema[c] & 0x80) != 0);
    s->setBitVectorSize(RowBitAreaBytes(bits));
    // The cap bounds the work on one input even if the stream keeps giving tags.
    for (int record = 0; record < 4096 && !s->failed(); ++record) {
        const int tag = s->readTag();
        if (tag == SYNC_TAG_END || tag == SYNC_TAG_STREAM_FAILED) break;
        // Only the tag of another record is consumed, so its body is read as further tags.
        if (tag != SYNC_TAG_UPSERT_ROW && tag != SYNC_TAG_DELETE_ROW) continue;
        if (!s->beginRow(copy)) break;
        uint32_t long_length = 0;
        for (int c = 0; c < 4; ++c)
            ReadColumn(s, kDomains[schema[c] % kDomainCount], (schema[c] & 0x80) != 0, &long_length);
        uint32_t n = 0;
        s->rowBytes(&n);
        s->endRow();
        // The long bytes must be passed over before the next tag. The count is 16 bits wide, so
        // 70000 bytes go as 65535 and then 4465; a short read gives up on the rest.
        while (long_length > 0 && !s->failed()) {
            const uint16_t piece = long_length > 0xFFFF ? (uint16_t)0xFFFF : (uint16_t)long_length;
            if (s->readBytes(nullptr, piece) != piece) break;
            long_length -= piece;
        }
    }
}

}  // namespace

ZRV_FUZZ_ENTRY(sync_download_stream)(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    const uint8_t kind = data[0] & 3;
    const bool copy = (data[0] & 4) != 0;
    // From 16 to 9414 bytes in steps of 37, with 255 kept for passing 0.
    const uint32_t limit = data[1] == 255 ? 0 : 16u + (uint32_t)data[1] * 37u;
    const uint32_t read_size = (uint32_t)data[2] * 130u;
    const uint32_t byte_limit = (uint32_t)data[4] * 64u;
    const uint8_t* stream = data + kHeader;
    const size_t length = size - kHeader;
    // The restart file gets data[3] 256ths of the download: with 1000 bytes and a share of 64, the
    // file holds 250 and the connection goes on from byte 250.
    const size_t in_file = kind == 3 ? length * data[3] / 256 : length;
    Source source{stream, length, 0, (uint32_t)(data[0] >> 3)};
    if (kind == 3) source.at = in_file;
    int fd = -1;
    if (kind == 1 || kind == 3) {
        fd = MemoryFile(stream, in_file);
        if (fd < 0) return 0;
    }
    RPInputSyncStream* s = nullptr;
    switch (kind) {
        case 0: s = new DirectReadSyncStream(&SourceRead, &source, 0); break;
        case 1: s = new FileBasedSyncStream(fd, 0); break;
        case 2: s = new BufferedSyncStream(&SourceRead, &source, 4096, 0, read_size, byte_limit); break;
        default: s = new RestartedSyncStream(&SourceRead, &source, fd, 4096, 0, read_size, byte_limit); break;
    }
    s->setBufferLimitForTest(limit);
    if (s->open(nullptr, nullptr) == 0) ReadDownload(s, data + 5, copy);
    // The stream goes before the descriptor it may have been given, so that stays open for the
    // stream's whole life.
    delete s;
    if (fd >= 0) close(fd);
    return 0;
}

}  // namespace sync_download_stream_fuzz

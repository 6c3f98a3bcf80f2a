// The conversion-file readers. Each record is fetched with one readAt of
// exactly its size and its fields are taken through a bounded reader, so a
// short file, a wild offset or an index outside the map ends in a status,
// never in a read beyond the data. Offsets from the file are only ever added
// in 64 bits.
#include "utils/ut_cvfile.h"

#include <cmath>
#include <cstring>
#include <fcntl.h>

#include "utils/ut_reader.h"
#include "utils/unix/ut_sys.h"

namespace {

inline ut_cv_result fail(ut_cv_status status, uint64_t offset) { return {status, offset}; }
inline ut_cv_result done() { return {UT_CV_OK, 0}; }

// The n bytes at the offset, read into `store`, and a reader over them.
ut_cv_status read_record(ut_cv_source* source, uint64_t offset, uint8_t* store, size_t n, ut_reader* out) {
    // The reader is handed over only when all n bytes have arrived. On a failure `out` keeps its
    // earlier content, so callers must test the status before taking any field.
    const ut_cv_status st = source->readAt(offset, store, n);
    if (st == UT_CV_OK) *out = ut_reader(store, n);
    return st;
}

// An array rather than a pointer, because the header reader takes the tag's length from its
// sizeof.
constexpr char kMapCount[] = "mapcount=";
constexpr uint32_t kPresentTag = 1u;             // top two bits 01
constexpr uint32_t kOffsetMask = 0x3FFFFFFFu;

// The integer square root, exact for every 32-bit value.
uint32_t isqrt(uint32_t n) {
    // The floating-point root is only a first guess; the loops then move it until r * r <= n < (r
    // + 1) * (r + 1). The work is in 64 bits because (r + 1) squared reaches 2^32 when r is 65535.
    uint64_t r = (uint64_t)std::sqrt((double)n);
    while (r * r > n) --r;
    while ((r + 1) * (r + 1) <= n) ++r;
    return (uint32_t)r;
}

}  // namespace

const char* ut_cv_status_text(ut_cv_status status) {
    switch (status) {
        case UT_CV_OK: return "ok";
        case UT_CV_ABSENT: return "no data for this entry";
        case UT_CV_NO_FILE: return "file not found";
        case UT_CV_IO_ERROR: return "read error";
        case UT_CV_TRUNCATED: return "truncated";
        case UT_CV_BAD_DESCRIPTION: return "description without terminator or map count";
        case UT_CV_BAD_MAPCOUNT: return "map count is not a square";
        case UT_CV_OUT_OF_MAP: return "charset index outside the map";
        case UT_CV_BAD_MAGIC: return "bad magic number";
        case UT_CV_BAD_VERSION: return "unsupported version";
        case UT_CV_BAD_ENTRY: return "entry names another charset";
    }
    return "unknown status";
}

ut_cv_status ut_cv_memory_source::readAt(uint64_t offset, void* buffer, size_t n) {
    // The offset is tested first so that the subtraction cannot wrap. With 10 bytes held, offset 8
    // and n = 4, the 2 bytes left are too few and nothing is copied.
    if (offset > size_ || n > size_ - offset) return UT_CV_TRUNCATED;
    memcpy(buffer, data_ + offset, n);
    return UT_CV_OK;
}

ut_cv_file_source::ut_cv_file_source(const char* path) : fd_(-1) {
    // A NULL path leaves the descriptor at -1; readAt then answers with a read error and the
    // destructor closes nothing.
    if (path != nullptr) fd_ = ut_open(path, O_RDONLY, 0);
}

ut_cv_file_source::~ut_cv_file_source() {
    if (fd_ >= 0) (void)ut_close(fd_);
}

ut_cv_status ut_cv_file_source::readAt(uint64_t offset, void* buffer, size_t n) {
    if (fd_ < 0) return UT_CV_IO_ERROR;
    // Keeps every offset + got in the loop within the signed 64-bit offset that ut_pread is given.
    if (offset > (uint64_t)INT64_MAX - n) return UT_CV_TRUNCATED;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    // A read may deliver fewer bytes than asked for, so the rest is requested until n are in. A
    // return of 0 means the file ended first; the buffer may then be partly written.
    while (got < n) {
        ssize_t r = ut_pread(fd_, p + got, n - got, (int64_t)(offset + got));
        if (r < 0) return UT_CV_IO_ERROR;
        if (r == 0) return UT_CV_TRUNCATED;
        got += (size_t)r;
    }
    return UT_CV_OK;
}

ut_cv_result ut_cvf_read_header(ut_cv_source* source, ut_cvf_header* header) {
    uint8_t head[5];
    ut_reader in;
    ut_cv_status st = read_record(source, 0, head, sizeof head, &in);
    if (st != UT_CV_OK) return fail(st, 0);
    uint32_t map_offset = 0;
    uint8_t length = 0;
    if (!in.u32le(&map_offset) || !in.u8(&length)) return fail(UT_CV_TRUNCATED, 0);

    // The length is one byte, so at most 255 bytes are read and the array always has room.
    char text[256];
    st = source->readAt(5, text, length);
    if (st != UT_CV_OK) return fail(st, 5);
    // The description is a C string inside its L bytes; without a terminator
    // there the count could run on into whatever follows.
    if (memchr(text, '\0', length) == nullptr) return fail(UT_CV_BAD_DESCRIPTION, 5);
    // strstr needs a terminated string; the memchr test above ensures that it stops inside the
    // bytes just read.
    const char* tag = strstr(text, kMapCount);
    if (tag == nullptr) return fail(UT_CV_BAD_DESCRIPTION, 5);
    // sizeof counts the closing NUL, so one less is the tag's nine characters. With the tag at the
    // very start of the description, count_offset is 5 + 9 = 14.
    const char* digits = tag + sizeof kMapCount - 1;
    const uint64_t count_offset = 5 + (uint64_t)(digits - text);
    if (*digits < '0' || *digits > '9') return fail(UT_CV_BAD_DESCRIPTION, count_offset);
    uint64_t count = 0;
    for (const char* d = digits; *d >= '0' && *d <= '9'; ++d) {
        count = count * 10 + (uint64_t)(*d - '0');
        // Testing after each digit keeps the count below 2^32 before the next multiplication, so
        // no run of digits can overflow the 64-bit value.
        if (count > UINT32_MAX) return fail(UT_CV_BAD_MAPCOUNT, count_offset);
    }
    const uint32_t side = isqrt((uint32_t)count);
    // A count of 6400 gives side 80 and passes; 6401 also gives 80, but 80 * 80 differs from it.
    // Zero needs its own test because it equals its own square.
    if (count == 0 || (uint64_t)side * side != count) return fail(UT_CV_BAD_MAPCOUNT, count_offset);

    // The caller's header is written only after every check has passed, so a failed read leaves it
    // as it was.
    header->map_offset = map_offset;
    header->count = (uint32_t)count;
    header->side = side;
    return done();
}

ut_cv_result ut_cvf_read_upper(ut_cv_source* source, int source_index, int target_index, uint8_t out[128]) {
    ut_cvf_header header;
    ut_cv_result r = ut_cvf_read_header(source, &header);
    if (r.status != UT_CV_OK) return r;
    // Negative indexes are turned away before the casts, which would make large unsigned numbers
    // of them.
    if (source_index < 0 || target_index < 0 || (uint32_t)source_index >= header.side ||
        (uint32_t)target_index >= header.side) {
        return fail(UT_CV_OUT_OF_MAP, header.map_offset);
    }
    // The map is laid out by source, one row of `side` entries each. With side 80, source 2 and
    // target 5 the slot is 165, which lies 660 bytes past the map offset.
    const uint64_t slot = (uint64_t)source_index * header.side + (uint64_t)target_index;
    const uint64_t entry_offset = (uint64_t)header.map_offset + slot * 4;
    uint8_t raw[4];
    ut_reader in;
    ut_cv_status st = read_record(source, entry_offset, raw, sizeof raw, &in);
    if (st != UT_CV_OK) return fail(st, entry_offset);
    uint32_t entry = 0;
    if (!in.u32le(&entry)) return fail(UT_CV_TRUNCATED, entry_offset);
    // An entry of 0x40001000 has the tag 1 and the data offset 0x1000. Any other tag counts as a
    // pair without data, not as damage.
    if ((entry >> 30) != kPresentTag) return fail(UT_CV_ABSENT, entry_offset);
    const uint64_t data_offset = entry & kOffsetMask;
    st = source->readAt(data_offset, out, 128);
    if (st != UT_CV_OK) return fail(st, data_offset);
    return done();
}

ut_cv_result ut_cvu_read_upper(ut_cv_source* source, int index, uint16_t out[128]) {
    uint8_t head[UT_CVU_HEADER_SIZE];
    ut_reader in;
    ut_cv_status st = read_record(source, 0, head, sizeof head, &in);
    if (st != UT_CV_OK) return fail(st, 0);
    uint32_t magic = 0, version = 0, count = 0, table = 0;
    if (!in.u32le(&magic) || !in.u32le(&version) || !in.u32le(&count) || !in.u32le(&table))
        return fail(UT_CV_TRUNCATED, 0);
    if (magic != UT_CVU_MAGIC) return fail(UT_CV_BAD_MAGIC, 0);
    if (version != UT_CVU_VERSION) return fail(UT_CV_BAD_VERSION, 4);
    // The fault offset 8 is that of the count field, which the index was measured against.
    if (index < 0 || (uint32_t)index >= count) return fail(UT_CV_ABSENT, 8);

    // With the table at 32, index 3 has its entry at 32 + 3 * 40 = 152.
    const uint64_t entry_offset = (uint64_t)table + (uint64_t)index * UT_CVU_ENTRY_SIZE;
    uint8_t entry[UT_CVU_ENTRY_SIZE];
    st = read_record(source, entry_offset, entry, sizeof entry, &in);
    if (st != UT_CV_OK) return fail(st, entry_offset);
    int32_t charset = 0;
    uint32_t data_offset = 0;
    if (!in.i32le(&charset) || !in.u32le(&data_offset)) return fail(UT_CV_TRUNCATED, entry_offset);
    // This test must come before the next one: -1 differs from every index too, and an empty slot
    // would be reported as a bad entry.
    if (charset == -1) return fail(UT_CV_ABSENT, entry_offset);
    if (charset != index) return fail(UT_CV_BAD_ENTRY, entry_offset);

    uint8_t data[256];
    // The 256 bytes are 128 codes of two bytes each. The block is read whole before the first code
    // is stored, so a truncated one leaves `out` untouched.
    st = read_record(source, data_offset, data, sizeof data, &in);
    if (st != UT_CV_OK) return fail(st, data_offset);
    for (size_t i = 0; i < 128; ++i)
        if (!in.u16le(&out[i])) return fail(UT_CV_TRUNCATED, data_offset);
    return done();
}

// Fuzz target for the row codec's checked reader, which reads the row
// images of the download: the leading bytes give a schema and the capacity
// of each value's destination, the rest is the image. The reader must never
// read past the image nor write past a destination (the image and every
// destination are blocks of exactly their size), a failed get must leave
// the reader overrun, a pass that only skips values must get exactly as far
// as one that reads them into room enough, and values read back must
// encode and read back the same.
//
// Input: byte 0 the column count (1 + b % 24), byte 1 bit 0 scrambling,
// then two bytes a column (domain in the low 5 bits, 0x80 nullable;
// capacity, 255 standing for 65536), then the image.
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/vostras/sync/rows/row_values.h"
#include "vostras/sync/row_codec.h"

#include "fuzz/fuzz_entry.h"

namespace sync_row_reader_fuzz {

using sync_rows_test::RowCol;
using sync_rows_test::RowVal;

namespace {

constexpr size_t kRoomEnough = 65536 + 1;

size_t capacity_of(uint8_t b) { return b == 255 ? 65536 : b; }

// Reads the columns: how many were read, the values and where it stopped.
size_t read_all(const std::vector<RowCol>& cols, const std::vector<size_t>& capacities, const uint8_t* image,
                size_t length, bool scramble, std::vector<RowVal>* values, const uint8_t** stop) {
    RowReader r;
    std::vector<uint8_t> nulls(cols.size() / 8 + 1, 0xFF);
    const uint16_t b = RowBitAreaBytes(sync_rows_test::bits_of(cols));
    *stop = image;
    if (!r.startChecked(image, image + length, b, scramble, nulls.data())) {
        if (!r.overrun()) __builtin_trap();
        return 0;
    }
    size_t k = 0;
    for (; k < cols.size(); ++k) {
        RowVal v;
        if (!sync_rows_test::get_value(r, cols[k], (uint32_t)k, &v, capacities[k])) {
            if (!r.overrun()) __builtin_trap();
            // Overrun stays overrun.
            RowVal again;
            if (sync_rows_test::get_value(r, cols[k], (uint32_t)k, &again, kRoomEnough)) __builtin_trap();
            break;
        }
        if (values != nullptr) values->push_back(v);
        if (r.position() < image || r.position() > image + length) __builtin_trap();
    }
    *stop = r.position();
    return k;
}

}  // namespace

ZRV_FUZZ_ENTRY(sync_row_reader)(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t count = 1 + data[0] % 24;
    const bool scramble = (data[1] & 1) != 0;
    if (size < 2 + 2 * count) return 0;
    std::vector<RowCol> cols(count);
    std::vector<size_t> capacities(count);
    for (size_t k = 0; k < count; ++k) {
        cols[k].domain = data[2 + 2 * k] & 0x1F;
        cols[k].nullable = (data[2 + 2 * k] & 0x80) != 0;
        capacities[k] = capacity_of(data[3 + 2 * k]);
    }
    const size_t at = 2 + 2 * count;
    // The image alone in a block of its own size (an empty one still
    // somewhere).
    static const uint8_t none = 0;
    std::vector<uint8_t> image(data + at, data + size);
    const uint8_t* bytes = image.empty() ? &none : image.data();

    const uint8_t* stop = nullptr;
    (void)read_all(cols, capacities, bytes, image.size(), scramble, nullptr, &stop);

    // Skipping gets exactly as far as reading with room enough.
    std::vector<size_t> roomy(count, kRoomEnough);
    std::vector<RowVal> values;
    const uint8_t* read_stop = nullptr;
    const size_t read = read_all(cols, roomy, bytes, image.size(), scramble, &values, &read_stop);
    RowReader skip;
    size_t skipped = 0;
    if (skip.startChecked(bytes, bytes + image.size(), RowBitAreaBytes(sync_rows_test::bits_of(cols)), scramble)) {
        while (skipped < count && RowCopyValue(&skip, nullptr, cols[skipped].domain, cols[skipped].nullable)) {
            ++skipped;
        }
    }
    if (skipped != read || (read == count && skip.position() != read_stop)) __builtin_trap();

    // Values read whole encode and read back the same (a time of day is
    // written modulo a day).
    if (read == count) {
        for (size_t k = 0; k < count; ++k) {
            if (RowKindOf(cols[k].domain) == RowValueKind::TIME) values[k].stamp.minute %= 1440;
        }
        const std::vector<uint8_t> again = sync_rows_test::encode_row(cols, values, scramble);
        const uint8_t* again_bytes = again.empty() ? &none : again.data();
        std::vector<RowVal> back;
        const uint8_t* back_stop = nullptr;
        if (read_all(cols, roomy, again_bytes, again.size(), scramble, &back, &back_stop) != count) {
            __builtin_trap();
        }
        if (back != values || back_stop != again_bytes + again.size()) __builtin_trap();
    }
    return 0;
}

}  // namespace sync_row_reader_fuzz

// Fuzz target for ColumnSet operation sequences against a std::set model.
// Input: pairs of bytes (operation, column), a column byte of 0xFF taking
// the next two bytes as a wider column number; after every step both sets
// must agree with their models (members, emptiness, the first/next walk),
// and equal and disjoint must agree with the models'.
#include <cstdint>
#include <cstdlib>

#include "tests/vostras/logscan/column_set_model.h"

#include "fuzz/fuzz_entry.h"

namespace log_column_set_fuzz {

ZRV_FUZZ_ENTRY(log_column_set)(const uint8_t* data, size_t size) {
    logscan_model::Model a, b;
    ColumnSet *sa = nullptr, *sb = nullptr;
    size_t at = 0;
    while (at + 2 <= size) {
        const uint32_t op = data[at] % 12;
        uint32_t n = data[at + 1];
        at += 2;
        if (n == 0xFF && at + 2 <= size) {
            n = (uint32_t)data[at] | (uint32_t)data[at + 1] << 8;
            at += 2;
        }
        logscan_model::apply(op, n, &a, &b, &sa, &sb);
        if (!logscan_model::agree(a, sa) || !logscan_model::agree(b, sb)) abort();
        if (ColumnSet::equal(sa, sb) != (a.bits == b.bits)) abort();
        if (ColumnSet::disjoint(sa, sb) != logscan_model::disjoint(a, b)) abort();
    }
    ColumnSet::free(sa);
    ColumnSet::free(sb);
    return 0;
}

}  // namespace log_column_set_fuzz

// Fuzz target for the collation record the collation tool and the log
// scanner build from a database's order value. Input: the value's bytes,
// any length. Only 0, 256, 1024 and 1280 bytes give a table (any other
// length leaves the table as it was); the table written back as a value
// keeps every table the input had in its place and the defaults for the
// rest. Written out as a definition file and read back, the sort positions,
// case forms and character lengths return, whenever each byte has at most
// one property (the file cannot say more).
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/collation_fuzz_files.h"
#include "fuzz/fuzz_entry.h"
#include "utils/ut_collation.h"
#include "vostras/collation_file.h"
#include "vostras/collation_info.h"

namespace collation_record_fuzz {

using tool_fuzz::fail;

namespace {

using Value = std::vector<uint8_t>;

Value value_of(const CollationTable& t) {
    Value v(COLLATION_ORDER_WITH_CLASSES);
    CollationOrderValue(t, v.data());
    return v;
}

bool same(const uint8_t* a, const uint8_t* b, size_t n = COLLATION_TABLE_SIZE) { return memcmp(a, b, n) == 0; }

}  // namespace

ZRV_FUZZ_ENTRY(collation_record)(const uint8_t* data, size_t size) {
    // The ASCII defaults every shorter value falls back on.
    CollationTable ascii;
    ascii.buildDefault(0);
    const Value defaults = value_of(ascii);

    CollationTable t;
    t.buildDefault(1);
    const bool known = size == 0 || size == COLLATION_ORDER_SORT_ONLY || size == COLLATION_ORDER_TABLES ||
                       size == COLLATION_ORDER_WITH_CLASSES;
    const int case_sensitive = size > 0 ? data[0] & 1 : 0;
    if (LoadCollationOrder(&t, size > 0 ? data : nullptr, size, case_sensitive) != known) fail();
    const Value v = value_of(t);
    if (!known) {
        if (v != defaults || t.weightsInUse() != t.weights) fail();
        return 0;
    }
    if (t.weightsInUse() != (case_sensitive ? t.weights : t.folded)) fail();
    // Multibyte exactly when a lead byte other than NUL has trailing bytes
    // (the table has its own rule for NUL).
    bool multibyte = false;
    for (int b = 1; b < 256; ++b) multibyte = multibyte || (t.classes[b] & UT_CLASS_TRAIL_MASK) != 0;
    if (multibyte && t.multibyte != 1) fail();
    if (t.multibyte == 1 && !multibyte && (t.classes[0] & UT_CLASS_TRAIL_MASK) == 0) fail();

    // The table's own maps are the value's: upper forms its third table.
    if (size >= COLLATION_ORDER_TABLES &&
        (!same(t.upper, data + COLLATION_UPPER_OFFSET) || !same(t.lower, data + COLLATION_LOWER_OFFSET))) {
        fail();
    }
    switch (size) {
    case COLLATION_ORDER_WITH_CLASSES:
        if (!same(v.data(), data, size)) fail();
        break;
    case COLLATION_ORDER_TABLES:
        if (!same(v.data(), data, size)) fail();
        if (!same(v.data() + COLLATION_CLASSES_OFFSET, defaults.data() + COLLATION_CLASSES_OFFSET)) fail();
        break;
    default: {
        uint8_t builtin[256];
        if (ut_collation_builtin_order(builtin, sizeof builtin) != sizeof builtin) fail();
        if (!same(v.data(), size > 0 ? data : builtin)) fail();
        if (!same(v.data() + COLLATION_UPPER_OFFSET, defaults.data() + COLLATION_UPPER_OFFSET, 3 * 256)) fail();
        break;
    }
    }

    const std::string& path = collation_fuzz::files().output;
    const unsigned flags = size > 1 ? data[1] & 3 : 0;
    collation_fuzz::write_definition(path.c_str(), "FUZZ", "fuzzed record", nullptr, v.data(), flags);
    bool one_property = true;
    for (int b = 0; b < 256; ++b) {
        const uint8_t props = v[COLLATION_CLASSES_OFFSET + b] & 0xE0;
        one_property = one_property && (props & (props - 1)) == 0;
    }
    std::vector<uint8_t> back;
    const int result = collation_fuzz::parse(path, DB_COLLATION_NO_UNASSIGNED_WARNINGS, back);
    if (!one_property) return 0;
    if (result != TOOL_OK) fail();
    const uint8_t* order = back.data() + DB_COLLATION_ORDER_OFFSET;
    for (size_t table : {COLLATION_SORT_OFFSET, COLLATION_UPPER_OFFSET, COLLATION_LOWER_OFFSET}) {
        if (!same(order + table, v.data() + table)) fail();
    }
    for (int b = 0; b < 256; ++b) {
        if ((order[COLLATION_CLASSES_OFFSET + b] & UT_CLASS_TRAIL_MASK) !=
            (v[COLLATION_CLASSES_OFFSET + b] & UT_CLASS_TRAIL_MASK)) {
            fail();
        }
    }
    return 0;
}

}  // namespace collation_record_fuzz

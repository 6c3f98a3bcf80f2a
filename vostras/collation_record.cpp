// A collation record from a database's order value (collation_info.h): the
// value loaded into a CollationTable by its length, the case maps swapped
// into the table's places, and a table written back as a value. No
// statements here, so the fuzz target of the record stands alone.
#include "vostras/collation_info.h"

#include <cstring>

#include "utils/ut_collation.h"
#include "vostras/collation_file.h"

namespace {

// The order value's case maps in the table block's places (lower before
// upper), the other tables where they are.
void table_block(const uint8_t* value, size_t length, uint8_t* block) {
    memcpy(block, value, length);
    memcpy(block + 512, value + COLLATION_LOWER_OFFSET, COLLATION_TABLE_SIZE);
    memcpy(block + 768, value + COLLATION_UPPER_OFFSET, COLLATION_TABLE_SIZE);
}

}  // namespace

bool LoadCollationOrder(CollationTable* table, const uint8_t* value, size_t length, int case_sensitive) {
    if (value == nullptr) length = 0;
    uint8_t block[UT_COLLATION_BLOCK_WITH_CLASSES];
    switch (length) {
    case COLLATION_ORDER_WITH_CLASSES:
        table_block(value, length, block);
        table->loadTablesWithClasses(block, case_sensitive);
        return true;
    case COLLATION_ORDER_TABLES:
        table_block(value, length, block);
        table->loadTables(block, case_sensitive);
        return true;
    case COLLATION_ORDER_SORT_ONLY:
        table->buildFromSortOrder(value, case_sensitive, 0);
        return true;
    case 0:
        table->buildFromSortOrder(nullptr, case_sensitive, 0);
        return true;
    default:
        return false;
    }
}

void CollationOrderValue(const CollationTable& table, uint8_t* value) {
    memcpy(value + COLLATION_SORT_OFFSET, table.weights, COLLATION_TABLE_SIZE);
    memcpy(value + COLLATION_CASELESS_OFFSET, table.folded, COLLATION_TABLE_SIZE);
    memcpy(value + COLLATION_UPPER_OFFSET, table.upper, COLLATION_TABLE_SIZE);
    memcpy(value + COLLATION_LOWER_OFFSET, table.lower, COLLATION_TABLE_SIZE);
    memcpy(value + COLLATION_CLASSES_OFFSET, table.classes, COLLATION_TABLE_SIZE);
}


// Fuzz target for the schema check of a restart or download file
// (vostras/sync/sync_upload_writer.h): arbitrary blocks against a fixed
// table set. The check reads only within the block (a block of exactly
// its size), answers 0 only for a block that describes the set whole, and
// otherwise answers 1 with at least one message.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "tests/support/stored_schema_block.h"
#include "utils/ut_alloc.h"
#include "vostras/sync/sync_upload_writer.h"

namespace sync_stored_schema_fuzz {

using tool_fuzz::fail;

namespace {

int g_messages = 0;
int count_message(const char*) { return ++g_messages, 1; }

}  // namespace

ZRV_FUZZ_ENTRY(sync_stored_schema)(const uint8_t* data, size_t size) {
    static stored_schema::Tables tables(stored_schema::fixed_set());
    uint8_t* block = static_cast<uint8_t*>(ut_try_alloc(size > 0 ? size : 1));
    if (block == nullptr) return 0;
    if (size > 0) memcpy(block, data, size);
    TableSortDummy* sorter = tables.sorter();
    if (sorter == nullptr) {
        ut_free(block);
        return 0;
    }
    SyncContext context{};
    context.error_callback = count_message;
    context.message_callback = count_message;
    g_messages = 0;
    const int r = CheckStoredTableSchemaBlock(&context, sorter, block, size);
    if (r != 0 && r != 1) fail();
    if (r == 1 && g_messages == 0) fail();
    if (r == 0) {
        if (g_messages != 0) fail();
        // A whole description is at least the fixed set's own block.
        if (size < stored_schema::block(stored_schema::fixed_set()).size()) fail();
    }
    delete sorter;
    ut_free(block);
    return 0;
}

}  // namespace sync_stored_schema_fuzz

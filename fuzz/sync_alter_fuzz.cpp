// Fuzz target for the synchronisation client's ALTER TABLE detector
// (vostras/sync/sync_upload_handler.h), which reads statement texts from
// the transaction log. Input: the text, NUL bytes and all, in a block of
// exactly its size. The detector reads only within it; what it finds is a
// non-empty table name (and owner) inside the text, after "alter table"
// that starts the text once blanks and comments are passed over.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "utils/ut_alloc.h"
#include "vostras/sync/sync_upload_handler.h"

namespace sync_alter_fuzz {

using tool_fuzz::fail;

namespace {

bool inside(const char* text, size_t size, const char* part, uint32_t length) {
    return part >= text && length > 0 && (size_t)(part - text) <= size && length <= size - (size_t)(part - text);
}

}  // namespace

ZRV_FUZZ_ENTRY(sync_alter)(const uint8_t* data, size_t size) {
    // A block of the text's size alone, so a read past it is seen.
    char* text = static_cast<char*>(ut_try_alloc(size > 0 ? size : 1));
    if (text == nullptr) return 0;
    if (size > 0) memcpy(text, data, size);
    SyncAlterTarget t;
    const bool found = SyncParseAlterTable(text, size, &t);
    if (found) {
        if (!inside(text, size, t.name, t.name_length)) fail();
        if (t.owner != nullptr && (!inside(text, size, t.owner, t.owner_length) || t.owner > t.name)) fail();
        if (memmem(text, size, "alter table", 11) == nullptr) fail();
    } else if (t.name != nullptr || t.owner != nullptr) {
        fail();
    }
    ut_free(text);
    return 0;
}

}  // namespace sync_alter_fuzz

// Fuzz target for the download file's header reader
// (vostras/sync/sync_download_file.h): arbitrary files in memory read
// through both steps against a fixed database side (charset utf8,
// precision 6) and table set. The reader takes nothing past the file,
// answers 0 only with every field of the record set, and otherwise 1 with
// at least one message.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "tests/support/stored_schema_block.h"
#include "utils/ut_alloc.h"
#include "utils/ut_charset.h"
#include "utils/ut_reader.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_download_file.h"
#include "vostras/sync/sync_scan_context.h"

namespace sync_download_file_fuzz {

using tool_fuzz::fail;

namespace {

int g_messages = 0;
int count_message(const char*) { return ++g_messages, 1; }

}  // namespace

ZRV_FUZZ_ENTRY(sync_download_file)(const uint8_t* data, size_t size) {
    static stored_schema::Tables tables(stored_schema::fixed_set());
    static const SyncAckPublication publications[] = {{1, "pub1", 0, 0}, {2, "pub2", 0, 0}};
    // A copy of exactly the input's size: a read past it is caught.
    uint8_t* file = static_cast<uint8_t*>(ut_try_alloc(size > 0 ? size : 1));
    if (file == nullptr) return 0;
    if (size > 0) memcpy(file, data, size);
    SyncDatabase db{};
    db.charset = ut_charset_id_by_label("utf8");
    db.timestamp_precision = 6;
    SyncContext context{};
    context.db = &db;
    context.error_callback = count_message;
    context.message_callback = count_message;
    context.ack.publications = publications;
    context.ack.publication_count = 2;
    context.upload_sorter = tables.sorter();
    if (context.upload_sorter == nullptr) {
        ut_free(file);
        return 0;
    }
    g_messages = 0;
    ut_reader reader(file, size);
    const SyncFileSource source = SyncFileSourceOfBytes(&reader);
    int r = ReadDownloadFileStart(&context, source);
    if (r == 0) r = ReadDownloadFileRest(&context, source);
    if (r != 0 && r != 1) fail();
    if (r == 1 && g_messages == 0) fail();
    const SyncAckRecord& record = context.ack.record;
    if (r == 0 && (record.file_publications == nullptr || record.file_user_data == nullptr ||
                   record.generation_numbers == nullptr || record.file_version > 1))
        fail();
    if (reader.offset() > size) fail();
    SyncAckFree(&context.ack);
    delete context.upload_sorter;
    ut_free(file);
    return 0;
}

}  // namespace sync_download_file_fuzz

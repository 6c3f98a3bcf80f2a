// Fuzz target for the restart file's checks
// (vostras/sync/sync_download_file.h): arbitrary files in memory checked
// for a synchronisation of pub1 and pub2 with script version "v1" and the
// saved restart id 77. A file is accepted only with that id and with the
// bytes it holds within the file; every refusal shows a message.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "utils/ut_alloc.h"
#include "utils/ut_reader.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_download_file.h"
#include "vostras/sync/sync_scan_context.h"

namespace sync_restart_file_fuzz {

using tool_fuzz::fail;

namespace {

int g_messages = 0;
int count_message(const char*) { return ++g_messages, 1; }

}  // namespace

ZRV_FUZZ_ENTRY(sync_restart_file)(const uint8_t* data, size_t size) {
    static const SyncAckPublication publications[] = {{1, "pub1", 0, 0}, {2, "pub2", 0, 0}};
    uint8_t* file = static_cast<uint8_t*>(ut_try_alloc(size > 0 ? size : 1));
    if (file == nullptr) return 0;
    if (size > 0) memcpy(file, data, size);
    SyncContext context{};
    context.error_callback = count_message;
    context.message_callback = count_message;
    context.script_version = "v1";
    context.ack.publications = publications;
    context.ack.publication_count = 2;
    g_messages = 0;
    ut_reader reader(file, size);
    uint64_t held = ~uint64_t{0};
    uint32_t id = 0;
    const int r = CheckRestartFileHeader(&context, SyncFileSourceOfBytes(&reader), size, 77, &held, &id);
    if (r != 0 && r != 1) fail();
    if (r == 1 && g_messages == 0) fail();
    if (r == 0 && (id != 77 || held > size || held > reader.left() || g_messages != 0)) fail();
    ut_free(file);
    return 0;
}

}  // namespace sync_restart_file_fuzz

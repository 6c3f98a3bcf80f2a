// Arbitrary bytes as the frame of a download with no tables: its header
// (tag 12 and the base time, then tag 14; a server SQL error with its text
// in its place; filler records anywhere) read by the download driver's
// header read, then its trailer up to the end record (last-download times
// and other tags) by the trailer read, through a memory input stream. No
// publication is synchronised, so no time reaches the database; both reads
// must answer one of their results and never read past the bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_entry.h"
#include "fuzz/sync_memory_stream.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_apply_download.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_download_stream.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_stream.h"

namespace sync_download_frame_fuzz {

namespace {

int quiet(const char*) { return 1; }

}  // namespace

ZRV_FUZZ_ENTRY(sync_download_frame)(const uint8_t* data, size_t size) {
    MemorySyncStream in(data, size);
    if (in.open(quiet, quiet) != 0) return 0;
    static SyncDatabase db{};
    static SyncStreamConnection connection{};
    SyncContext context{};
    context.db = &db;
    context.stream = &connection;
    context.error_callback = quiet;
    context.message_callback = quiet;
    context.warning_callback = quiet;
    context.download = &in;
    int32_t sqlcode = 0;
    const int header = ReadDownloadHeader(&context, &sqlcode);
    if (header != 0 && header != 1) __builtin_trap();
    if (header == 0) {
        ut_dt_stamp last{};
        const int trailer = ReadDownloadTrailer(&context, &last);
        if (trailer != 0 && trailer != 1) __builtin_trap();
    }
    SyncAckFree(&context.ack);
    return 0;
}

}  // namespace sync_download_frame_fuzz

// Fuzz target for the synchronisation client's acknowledgement
// (ReadAcknowledgement and ReadRestartAcknowledgement of
// vostras/sync/sync_ack.h) over scripted bytes, with the offset
// reconciliation and the progress recovery run on what they read against
// in-memory records (catalog updates off, so no statement runs).
// Input: one byte choosing the kind of synchronisation (bits 0-1: normal,
// download-only, lost-acknowledgement request, restart form) and the
// options (bit 2 allow remote ahead, bit 3 allow remote behind, bit 4 every
// publication at its first synchronisation), then the server's bytes. The
// status must be one the steps name, never read past the input, and only a
// status of 6 may mark the acknowledgement lost.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_stream.h"

namespace sync_ack_fuzz {

using tool_fuzz::fail;

namespace {

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at;
};
bool read_bytes(void* d, void* buffer, size_t count) {
    Bytes* b = static_cast<Bytes*>(d);
    if (b->size - b->at < count) return false;
    memcpy(buffer, b->data + b->at, count);
    b->at += count;
    return true;
}

int quiet(const char*) { return 1; }

bool known_cause(const char* cause) {
    static const char* const kCauses[] = {"",
                                          SYNC_CAUSE_GENERAL_FAILURE,
                                          SYNC_CAUSE_LOG_OFFSET_MISMATCH,
                                          SYNC_CAUSE_BAD_PASSWORD,
                                          SYNC_CAUSE_EXPIRED,
                                          SYNC_CAUSE_IN_USE,
                                          SYNC_CAUSE_NO_DOWNLOAD,
                                          SYNC_CAUSE_PROTOCOL_MISMATCH,
                                          SYNC_CAUSE_COMMUNICATIONS};
    for (const char* c : kCauses) {
        if (strcmp(c, cause) == 0) return true;
    }
    return strncmp(cause, "UPLD_ERR_SQLCODE_", 17) == 0;
}

char g_site[] = "alice";

}  // namespace

ZRV_FUZZ_ENTRY(sync_ack)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    Bytes b{data + 1, size - 1, 0};

    SyncSubscription records[3] = {};
    const uint32_t ids[] = {1, 2, 7};
    for (int i = 0; i < 3; ++i) {
        records[i].publication_id = ids[i];
        records[i].site_name = g_site;
        records[i].progress = 100 * (uint64_t)(i + 1);
        records[i].log_sent = 150 * (uint64_t)(i + 1);
        records[i].retry_offset = ~uint64_t{0};
    }
    SyncSubscriptionList list{records, 3, 3};
    static SyncDatabase db;
    db = SyncDatabase{};
    db.subscriptions = &list;
    db.update_bits = SYNC_DB_UPDATE_CREATING_DOWNLOAD_FILE;

    SyncParms block{};
    SyncStreamConnection stream{};
    stream.block = &block;
    stream.allow_remote_ahead = (mode & 4) != 0;
    stream.allow_remote_behind = (mode & 8) != 0;
    static SyncContext context;
    context = SyncContext{};
    context.db = &db;
    context.stream = &stream;
    context.error_callback = quiet;
    context.message_callback = quiet;
    context.warning_callback = quiet;
    context.upload_end_offset = 500;
    const SyncAckPublication publications[] = {{1, "pub1", 100, 150}, {2, "pub2", 200, 300}};
    const uint32_t site[] = {7};
    SyncAckState& a = context.ack;
    a.publications = publications;
    a.publication_count = 2;
    a.site_publications = site;
    a.site_count = 1;
    a.site_user = g_site;
    context.all_new = (mode & 16) != 0;

    SyncStreamInput in{read_bytes, &b, false};
    int status = 0;
    switch (mode & 3) {
    case 0:
        status = ReadAcknowledgement(&in, &context);
        break;
    case 1:
        context.download_only = true;
        status = ReadAcknowledgement(&in, &context);
        break;
    case 2:
        a.requesting_lost = true;
        status = ReadAcknowledgement(&in, &context);
        break;
    default:
        status = ReadRestartAcknowledgement(&in, &context);
        if (status != 0 && status != 1 && status != 6) fail();
        if (b.at > b.size) fail();
        return 0;
    }
    switch (status) {
    case SYNC_ACK_OK:
    case SYNC_ACK_FAILED:
    case SYNC_ACK_NO_MEMORY:
    case SYNC_ACK_COMM_FAILURE:
    case SYNC_ACK_PROTOCOL:
    case SYNC_ACK_BAD_PASSWORD:
    case SYNC_ACK_RETRY:
        break;
    default:
        fail();
    }
    if (b.at > b.size) fail();
    if (context.ack_lost && status != SYNC_ACK_COMM_FAILURE) fail();
    if (strnlen(a.failure_cause, SYNC_FAILURE_CAUSE_SIZE) == SYNC_FAILURE_CAUSE_SIZE) fail();
    if (!known_cause(a.failure_cause)) fail();
    if (status == SYNC_ACK_BAD_PASSWORD && block.status_code != SYNC_STATUS_BAD_PASSWORD) fail();
    // Run the recovery on what the server's offsets would have been: the
    // bytes read so far as offsets, so every branch sees varied values.
    uint64_t offsets[3];
    for (int i = 0; i < 3; ++i) {
        offsets[i] = 0;
        for (int k = 0; k < 8; ++k) {
            const size_t at = (size_t)i * 8 + (size_t)k;
            offsets[i] = offsets[i] << 8 | (at < b.size ? b.data[at] : 0xFF);
        }
    }
    const int recovered = RecoverAcknowledgedProgress(&context, offsets);
    if (recovered != 0 && recovered != 1) fail();
    SyncAckFree(&a);
    return 0;
}

}  // namespace sync_ack_fuzz

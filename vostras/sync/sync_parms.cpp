// The synchronisation client's parameter block across its versions: an older
// block is copied into a current-layout one up to the last field its version
// carries, the fields it lacks (or does not honour) take their defaults in
// the ladder's order, and its old publication fields become list nodes.
#include <cstring>

#include "utils/ut_alloc.h"
#include "vostras/sync/sync_entry.h"

namespace {

// The end of a field: what a block carries when the field is its last.
#define SYNC_THROUGH(field) (offsetof(SyncParms, field) + sizeof(static_cast<SyncParms*>(nullptr)->field))

struct CarriedRow {
    uint16_t last_version;  // rows apply up to this version
    size_t size;
};

constexpr CarriedRow kCarried[] = {
    {7001, SYNC_THROUGH(sleep_callback)},
    {7010, SYNC_THROUGH(reserved_3)},
    {7020, SYNC_THROUGH(scan_extra)},
    {8000, SYNC_THROUGH(reserved_4)},
    {8020, SYNC_THROUGH(upload_row_estimate)},
    {8021, SYNC_THROUGH(event_callback)},
    {8030, SYNC_THROUGH(arguments)},
    {9000, SYNC_THROUGH(download_file_text)},
    {9011, SYNC_THROUGH(download_stream_parm)},
    {9021, SYNC_THROUGH(upload_byte_limit)},
    {VOSTRAS_INTERFACE_VERSION, sizeof(SyncParms)},
};

#undef SYNC_THROUGH

constexpr uint8_t kMaskScanBit = 0x01;
constexpr uint8_t kWaitKept = 0x80;
constexpr uint8_t kWaitVerbose = 0x1E;  // bits 1 to 4
constexpr uint8_t kVerboseKept = 0xC0;
constexpr uint8_t kVerboseAll = 0x1F;   // bits 0 to 4
constexpr uint8_t kModeKept = 0xF0;
constexpr uint8_t kModeDefault = 0x04;
constexpr uint8_t kDownloadOldBits = SYNC_DOWNLOAD_UNIT_INCREMENT | SYNC_DOWNLOAD_CONTINUE;
constexpr uint8_t kDownloadBit2 = 0x04;
constexpr uint32_t kDefaultPollingSeconds = 60;
constexpr uint32_t kDefaultUploadRowEstimate = 10003;

// Each step applies to every version up to and including the one it names,
// in this order.
void apply_defaults(SyncParms* p) {
    const uint16_t v = p->version;
    const bool verbose = (p->scan_flags & SYNC_SCAN_VERBOSE) != 0;
    if (v <= 7009) {
        p->user_flags = 0;
        p->progress_message_callback = nullptr;
        p->progress_callback = nullptr;
        p->old_arguments = nullptr;
        p->reserved_2 = 0;
        p->mask_flags = static_cast<uint8_t>((p->mask_flags & ~kMaskScanBit) | SYNC_MASK_CONNECT_STRING |
                                             SYNC_MASK_PASSWORDS);
        p->status_code = SYNC_STATUS_STARTED;
        p->server_password = nullptr;
        p->new_server_password = nullptr;
        p->verify_password = nullptr;
        p->publication_count = 0;
        p->publications = nullptr;
        p->reserved_3 = 0;
    }
    if (v <= 7019) p->scan_extra = 0;
    if (v <= 7999) {
        p->polling_period = kDefaultPollingSeconds;
        p->wait_flags = static_cast<uint8_t>((p->wait_flags & kWaitKept) | (verbose ? kWaitVerbose : 0));
        p->encryption_key = nullptr;
        p->publication_list = nullptr;
        p->output_log_file = nullptr;
        p->reserved_4 = nullptr;
    }
    if (v <= 8019) {
        p->verbose_flags = static_cast<uint8_t>((p->verbose_flags & kVerboseKept) | (verbose ? kVerboseAll : 0));
        p->upload_row_estimate = kDefaultUploadRowEstimate;
    }
    if (v <= 8020) p->event_callback = nullptr;
    if (v <= 8029) {
        p->stream_error_callback = p->warning_callback;
        p->arguments = nullptr;
    }
    if (v <= 8999) {
        p->mode_flags = static_cast<uint8_t>((p->mode_flags & kModeKept) | kModeDefault);
        p->apply_download_file = nullptr;
        p->create_download_file = nullptr;
        p->auth_parameters = nullptr;
        p->download_file_text = nullptr;
    }
    if (v <= 9009) {
        p->download_flags &= static_cast<uint8_t>(~kDownloadOldBits);
        p->reserved_5 = 0;
        p->download_read_size = 0;
        p->download_stream_parm = 0;
    }
    // Bit 2 of a 9020 block is not honoured, although a 9021 block's is.
    if (v <= 9010 || v == 9020) p->download_flags &= static_cast<uint8_t>(~kDownloadBit2);
    if (v <= 9019) p->upload_byte_limit = 0;
    if (v <= 9021) p->scan_extra_2 = 0;
}

// The names of an old block's publication and publications; a null entry
// names nothing and makes no node.
size_t old_publication_count(const SyncParms* p) {
    size_t count = p->publication != nullptr ? 1 : 0;
    if (p->publications == nullptr) return count;
    for (uint32_t i = 0; i < p->publication_count; ++i) {
        if (p->publications[i] != nullptr) ++count;
    }
    return count;
}

// The nodes lie right after the block; chained in order in front of the
// caller's list.
void link_old_publications(SyncParms* p, size_t count) {
    if (count == 0) return;
    auto* nodes = reinterpret_cast<SyncPublicationNode*>(p + 1);
    size_t n = 0;
    if (p->publication != nullptr) nodes[n++].publication = p->publication;
    for (uint32_t i = 0; p->publications != nullptr && i < p->publication_count; ++i) {
        if (p->publications[i] != nullptr) nodes[n++].publication = p->publications[i];
    }
    for (size_t i = 0; i < count; ++i) {
        nodes[i].flags = SYNC_PUBLICATION_ALLOCATED;
        nodes[i].next = i + 1 < count ? &nodes[i + 1] : p->publication_list;
    }
    p->publication_list = &nodes[0];
}

}  // namespace

size_t SyncParmsCarriedSize(uint16_t version) {
    for (const CarriedRow& row : kCarried) {
        if (version <= row.last_version) return row.size;
    }
    return sizeof(SyncParms);
}

SyncParms* UpgradeSyncParms(SyncParms* block) {
    if (block->version == VOSTRAS_INTERFACE_VERSION) return block;
    // What a version carries is all that may be read of the caller's block:
    // an older caller's block is only that long.
    SyncParms carried;
    memset(&carried, 0, sizeof carried);
    memcpy(&carried, block, SyncParmsCarriedSize(block->version));
    apply_defaults(&carried);
    const size_t count = old_publication_count(&carried);
    // The block and its nodes in one allocation, so that the run gives back
    // both at once, whatever the driver does with the list.
    void* memory = ut_alloc(sizeof(SyncParms) + count * sizeof(SyncPublicationNode));
    memset(memory, 0, sizeof(SyncParms) + count * sizeof(SyncPublicationNode));
    auto* p = static_cast<SyncParms*>(memory);
    memcpy(p, &carried, sizeof carried);
    link_old_publications(p, count);
    p->publication = nullptr;
    p->publications = nullptr;
    p->publication_count = 0;
    return p;
}

void ReleaseSyncParms(SyncParms* used, const SyncParms* caller) {
    if (used != caller) ut_free(used);
}

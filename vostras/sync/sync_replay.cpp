// The data half of the log scan's statement callback: each operation record
// a transaction's end replays (sync_upload_handler.h) is put together from
// its pieces, tested against what each named publication has uploaded
// already, and stored once into the upload row store of every group whose
// publication it counts for (upload_row_store.h); then its long values'
// references are settled and the ALTER TABLE rule is applied.
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_reader.h"
#include "vostras/logscan/schema_dict.h"
#include "vostras/sorted_id_table.h"
#include "vostras/sync/sync_article.h"
#include "vostras/sync/sync_blob_mgr.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/sync/sync_upload_handler.h"
#include "vostras/sync/sync_upload_writer.h"
#include "vostras/sync/sync_upload_state.h"
#include "vostras/tool_common.h"

namespace {

constexpr int kScanFailed = 1;
constexpr int kNoMemory = 4;
constexpr uint8_t kForget = UPLOAD_CODE_FORGET;
// A record with more lists than this is refused as malformed, because the parsed lists sit in a
// fixed array on the stack.
constexpr uint32_t kMaxLists = 8;

// The ids stay inside the record's own bytes, so a List is usable only while the record, or the
// reassembly buffer it was read from, is unchanged.
struct List {
    uint8_t code;
    uint32_t count;
    const uint8_t* ids;  // count little-endian 32-bit ids
};

uint32_t id_at(const List& l, uint32_t k) {
    const uint8_t* p = l.ids + 4 * (size_t)k;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// A part's header: false when it does not describe the bytes.
bool part_at(const uint8_t* data, uint32_t length, uint32_t start, uint32_t* code, uint32_t* image_end,
             uint32_t* end) {
    // Must come before the subtraction, which is unsigned and would wrap to a huge length.
    if (start > length) return false;
    ut_reader r(data + start, length - start);
    if (!r.u32le(code) || !r.u32le(image_end) || !r.u32le(end)) return false;
    // Both ends count from the part's start and include its header. The bytes between them must be
    // whole blob positions, and the part may end early so that a second one can follow.
    return *image_end >= UPLOAD_PART_HEADER && *image_end <= *end && *end <= length - start &&
           (*end - *image_end) % SYNC_BLOB_POSITION_BYTES == 0;
}

// The publication's progress: its record's, else its subscription's.
uint64_t progress_of(const SyncContext* ctx, uint32_t publication) {
    if (const SyncPublicationRecord* r = SyncFindPublication(ctx, publication)) return r->start_offset;
    const SyncSubscriptionList* list = ctx->db != nullptr ? ctx->db->subscriptions : nullptr;
    for (uint32_t i = 0; list != nullptr && i < list->count; ++i) {
        if (list->records[i].publication_id == publication) return list->records[i].progress;
    }
    // An unknown publication gets the same answer as one without progress; the forget test treats
    // both as nothing uploaded yet.
    return SYNC_ALL_ONES;
}

bool counts(const SyncPublicationRecord* r, uint8_t code, bool forget, uint64_t end, uint64_t op_offset) {
    // A forgotten row leaves every store that holds it.
    if (forget || code == UPLOAD_CODE_OUT_INSERT || code == UPLOAD_CODE_OUT_UPDATE ||
        code == UPLOAD_CODE_OUT_DELETE) {
        return true;
    }
    // The range excludes its start and includes its end: with start 100 and end 500, transactions
    // ending at 101 to 500 count and one ending at 100 does not.
    if (end <= r->start_offset || end > r->end_offset) return false;
    if (r->set_count == 0) return true;
    // The first set stands for all of the record's sets. When the ends are equal the operation
    // offset decides: with last_transaction_end 500 and last_operation 420, an operation at 420 is
    // already held and one at 430 counts.
    const UploadTableSet* first = r->sets[0];
    return end < first->last_transaction_end ||
           (end == first->last_transaction_end && (first->last_operation == UPLOAD_NO_OFFSET ||
                                                   op_offset > first->last_operation));
}

TempStream* stream_for(SyncContext* ctx, UploadTableSet* set, uint32_t table_id) {
    if (SortedIdEntry* e = set->streams->find(table_id)) return static_cast<TempStream*>(e->value);
    TempStream* s = ctx->store != nullptr ? ctx->store->createStream(TEMP_POOL_STREAMS) : nullptr;
    if (s == nullptr) return nullptr;
    if (!set->streams->insert(table_id, s)) {
        // The set did not take the stream, so nothing else would release it.
        TempStream::destroy(s);
        return nullptr;
    }
    return s;
}

void adjust(SyncBlobMgr* blobs, const uint8_t* data, uint32_t image_end, uint32_t end, int32_t n) {
    if (n == 0 || blobs == nullptr) return;
    for (uint32_t at = image_end; at + SYNC_BLOB_POSITION_BYTES <= end; at += SYNC_BLOB_POSITION_BYTES) {
        const TempRowPosition p = SyncBlobPositionLoad(data + at);
        if (n > 0) (void)blobs->addReferences(p, n);
        else (void)blobs->releaseReferences(p, -n);
    }
}

const SchemaTable* log_table(const SyncContext* ctx, uint32_t table_id) {
    const auto* s = static_cast<const SyncHandlerState*>(ctx->handler_state);
    return s != nullptr && s->dict != nullptr ? s->dict->findTable(table_id) : nullptr;
}

}  // namespace

// Returns 1 when the record was dealt with, even if no store took it, 0 when its bytes do not
// parse, and -1 with scan_error already set. Parsing finishes before the first store, so a
// malformed record changes neither stores nor references.
int ReplayTransactionRecord(const uint8_t* record, SyncContext* ctx, uint32_t length, uint32_t table_id,
                            uint64_t end) {
    ut_reader r(record, length);
    uint8_t merge_only = 0;
    uint64_t op_offset = 0;
    if (!r.u8(&merge_only) || !r.u64le(&op_offset)) return 0;
    List lists[kMaxLists];
    uint32_t list_count = 0;
    for (;;) {
        uint8_t code = 0;
        if (!r.u8(&code)) return 0;
        if (code == SYNC_LIST_END) break;
        uint32_t n = 0;
        const uint8_t* ids = nullptr;
        // The product is taken in 64 bits: a count of 0x40000001 would wrap to 4 bytes in 32 and
        // pass the check.
        if (list_count == kMaxLists || !r.u32le(&n) || (uint64_t)n * 4 > r.left() || !r.bytes((size_t)n * 4, &ids))
            return 0;
        lists[list_count++] = List{code, n, ids};
    }
    const uint8_t* data = record + (length - r.left());
    const uint32_t data_length = (uint32_t)r.left();
    uint32_t code1 = 0, image_end1 = 0, end1 = 0, code2 = 0, image_end2 = 0, end2 = 0;
    if (!part_at(data, data_length, 0, &code1, &image_end1, &end1)) return 0;
    const bool two_parts = end1 < data_length;
    // The two parts must fill the data exactly. part_at has already held end2 to the bytes after
    // end1, so the sum cannot wrap.
    if (two_parts && (!part_at(data, data_length, end1, &code2, &image_end2, &end2) || end1 + end2 != data_length))
        return 0;

    // One publication whose progress has reached this transaction's end turns the whole record
    // into a forget. For an end of 500, progress 520 does so and 480 does not.
    bool forget = false;
    for (uint32_t i = 0; i < list_count && !forget; ++i) {
        const uint8_t c = lists[i].code;
        // Outside-run lists matter only for this test; the storing loop below skips them.
        if (c != 1 && c != 2 && c != 3 && c != UPLOAD_CODE_OUTSIDE_RUN) continue;
        for (uint32_t k = 0; k < lists[i].count && !forget; ++k) {
            // All ones is a subscription that never uploaded, not one that
            // uploaded everything.
            const uint64_t progress = progress_of(ctx, id_at(lists[i], k));
            forget = progress != SYNC_ALL_ONES && progress >= end;
        }
    }

    const SchemaTable* table = log_table(ctx, table_id);
    UploadCopies copies;
    bool stored = false;
    // Without a bound table, or while discarding, nothing is stored, but the references and
    // last_operation are still settled below.
    if (!SyncIsDiscarding(ctx) && table != nullptr && SyncBoundTable(*table) != nullptr) {
        const size_t bitmap = ((size_t)ctx->table_set_count + 7) / 8;
        for (uint32_t i = 0; i < list_count; ++i) {
            const List& l = lists[i];
            if (l.code == UPLOAD_CODE_OUTSIDE_RUN) continue;
            // Cleared for each list, so publications sharing a group store the row there once per
            // list, while a different list can still reach the same set.
            if (ctx->served != nullptr) memset(ctx->served, 0, bitmap);
            const uint8_t code = forget ? kForget : l.code;
            for (uint32_t k = 0; k < l.count; ++k) {
                const SyncPublicationRecord* p = SyncFindPublication(ctx, id_at(l, k));
                // counts gets the list's own code, not the forget code, since the flag is passed
                // separately.
                if (p == nullptr || !counts(p, l.code, forget, end, op_offset)) continue;
                for (uint32_t g = 0; g < p->set_count; ++g) {
                    UploadTableSet* set = p->sets[g];
                    if (ctx->served != nullptr && set->bit_index < ctx->table_set_count) {
                        // Set 10, for example, is bit 2 of byte 1.
                        uint8_t& byte = ctx->served[set->bit_index / 8];
                        const uint8_t bit = (uint8_t)(1u << (set->bit_index % 8));
                        if (byte & bit) continue;
                        byte |= bit;
                    }
                    TempStream* stream = stream_for(ctx, set, table_id);
                    if (stream == nullptr) {
                        ctx->scan_error = kNoMemory;
                        return -1;
                    }
                    if (set == ctx->current_set) SyncSetStoredForGroup(ctx, true);
                    UploadCopies c;
                    (void)set->store->store(stream, data, data_length, code, table, merge_only != 0, &c);
                    copies.first += c.first;
                    copies.second += c.second;
                    stored = true;
                }
            }
        }
    }
    // The record's own reference passes to one stored copy, hence the minus one: three copies add
    // two references, one changes nothing, and none releases the reference.
    adjust(ctx->blobs, data, image_end1, end1, (int32_t)copies.first - 1);
    if (two_parts && (code1 == UPLOAD_CODE_UPDATE || code1 == UPLOAD_CODE_OUT_UPDATE))
        adjust(ctx->blobs, data + end1, image_end2, end2, (int32_t)copies.second - 1);

    // stored implies that table is not null and is bound, which the lines below rely on. Forgotten
    // rows are no change to the article.
    if (stored && !forget) {
        auto* article = const_cast<SyncArticleTable*>(SyncBoundTable(*table));
        if (article->first_change > op_offset) article->first_change = op_offset;
        // An ALTER at or after a stored operation stops the scan: with first_ddl 400, an operation
        // at 300 fails and one at 450 passes. All ones means no ALTER was seen.
        if (article->first_ddl != SYNC_ALL_ONES && article->first_ddl >= op_offset) {
            sync_upload::reportAltered(ctx, article->name, article->first_ddl);
            ctx->scan_error = kScanFailed;
            return -1;
        }
    }
    // Moves on for all sets, including those that took nothing, because counts compares later
    // operations with it. The error returns above leave it unchanged.
    for (UploadTableSet* set = ctx->table_sets; set != nullptr; set = set->next) set->last_operation = op_offset;
    return 1;
}

// Returns 1 with the whole record, 0 when more pieces must follow, and -1 when it cannot be held.
// An unsplit record is handed back in place without a copy.
int SyncReassemble(SyncContext* ctx, const TempRecordInfo* r, const uint8_t** bytes, uint32_t* length) {
    *bytes = r->data;
    *length = r->length;
    if (!r->continued && !r->continuation) return 1;
    // A first piece starts afresh, dropping whatever an unfinished record left in the buffer.
    if (!r->continuation) ctx->piece_length = 0;
    const uint64_t need = (uint64_t)ctx->piece_length + r->length;
    if (need > UINT32_MAX - 1024u) return -1;
    if (ctx->piece_data == nullptr || need > ctx->piece_capacity) {
        uint64_t capacity;
        if (ctx->piece_data == nullptr) {
            capacity = (uint64_t)r->length + 1024;
            ctx->piece_step = 1024;
        } else {
            // Spare room grows with each enlargement, from 1024 up to 65536 bytes. A first piece
            // of 3000 bytes gets 4024; a second of 2000 needs 5000, so the buffer becomes 6024 and
            // the next step 2048.
            capacity = need + ctx->piece_step;
            if (ctx->piece_step <= 65535u) ctx->piece_step *= 2;
        }
        if (capacity < need) capacity = need;
        // The old buffer is released only after its bytes are copied, so a failed allocation
        // leaves it and its length intact.
        auto* grown = static_cast<uint8_t*>(ut_try_alloc((size_t)capacity));
        if (grown == nullptr) return -1;
        if (ctx->piece_length > 0) memcpy(grown, ctx->piece_data, ctx->piece_length);
        ut_free(ctx->piece_data);
        ctx->piece_data = grown;
        ctx->piece_capacity = (uint32_t)capacity;
    }
    if (r->length > 0) memcpy(ctx->piece_data + ctx->piece_length, r->data, r->length);
    ctx->piece_length += r->length;
    if (r->continued) return 0;
    *bytes = ctx->piece_data;
    *length = ctx->piece_length;
    return 1;
}

// Returns the length of the piece consumed, or -1 to stop with the reason in scan_error.
// Cancelling is checked for each piece, not just for each whole record.
int SyncReplayData(SyncContext* ctx, TempRecordInfo* r) {
    if (ctx->status != nullptr && SyncReportStatus(ctx->status, SYNC_STATUS_CANCEL_CHECK, 0, 0, nullptr) == 0) {
        ToolPrintMessage(ctx->error_callback, SYNC_MSG_SCAN_CANCELLED);
        ctx->upload_cancelled = true;
        ctx->scan_error = kScanFailed;
        return -1;
    }
    // The transaction's end arrives in two halves, low one first: 0x10 and 1 give 0x100000010.
    const uint64_t end = (uint64_t)r->first_value | (uint64_t)r->second_value << 32;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    const int whole = SyncReassemble(ctx, r, &bytes, &length);
    if (whole < 0) {
        ctx->scan_error = kNoMemory;
        return -1;
    }
    // A piece that is not the last counts as consumed; the replay uses the end and table id
    // carried by the final piece.
    if (whole == 0) return (int)r->length;
    const int result = ReplayTransactionRecord(bytes, ctx, length, r->value, end);
    // Reset only after the replay, since bytes may point into the buffer. The buffer itself is
    // kept for the next split record.
    ctx->piece_length = 0;
    // A malformed record has not set scan_error, unlike the -1 results, so it is set here.
    if (result == 0) {
        ctx->scan_error = kScanFailed;
        return -1;
    }
    return result < 0 ? -1 : (int)r->length;
}

// Other record types, and any record when there is no context, are skipped by reporting their full
// length as consumed.
int SyncStatementCallback(void* context, void*, TempRecordInfo* record) {
    auto* ctx = static_cast<SyncContext*>(context);
    if (ctx == nullptr) return (int)record->length;
    if (record->type == SYNC_RECORD_OPERATION) return SyncReplayData(ctx, record);
    if (record->type == SYNC_RECORD_END) return SyncUploadEndOfScan(ctx, record);
    return (int)record->length;
}

#include "vostras/sync/sync_upload_writer.h"

#include <cstring>

#include "utils/ut_message_ids.h"
#include "utils/ut_reader.h"
#include "vostras/sorted_id_table.h"
#include "vostras/sync/sync_blob_mgr.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/sync/sync_stream.h"
#include "vostras/sync/sync_upload_handler.h"
#include "vostras/sync/upload_row_store.h"
#include "vostras/tool_output.h"

namespace {

bool put_byte(SyncContext* c, uint8_t b) { return SyncStreamWrite(c, &b, 1) == 1; }

bool put_be16(SyncContext* c, uint16_t v) {
    const uint8_t b[2] = {(uint8_t)(v >> 8), (uint8_t)v};
    return SyncStreamWrite(c, b, 2) == 1;
}

struct Part {
    uint32_t image;      // first image byte
    uint32_t image_end;
    uint32_t end;
};

// A part's header from `start`: false when it does not describe the bytes.
bool parse_part(const uint8_t* bytes, uint32_t length, uint32_t start, Part* part) {
    if (start > length) return false;
    ut_reader r(bytes + start, length - start);
    uint32_t code = 0, image_end = 0, end = 0;
    if (!r.u32le(&code) || !r.u32le(&image_end) || !r.u32le(&end)) return false;
    if (image_end < UPLOAD_PART_HEADER || image_end > end || end > length - start ||
        (end - image_end) % SYNC_BLOB_POSITION_BYTES != 0) {
        return false;
    }
    *part = Part{start + UPLOAD_PART_HEADER, start + image_end, start + end};
    return true;
}

uint32_t chunk_to_stream(void* data, const uint8_t* bytes, uint32_t count, bool, bool) {
    auto* c = static_cast<SyncContext*>(data);
    return WriteLongValueChunks(c, bytes, count) ? count : 0;
}

// The part's image, then (unless a delete) each long value it names.
bool write_part(SyncContext* c, const uint8_t* bytes, const Part& part, bool longs) {
    if (SyncStreamWrite(c, bytes + part.image, part.image_end - part.image) != 1) return false;
    if (!longs) return true;
    for (uint32_t at = part.image_end; at < part.end; at += SYNC_BLOB_POSITION_BYTES) {
        if (c->blobs == nullptr || !c->blobs->streamTo(SyncBlobPositionLoad(bytes + at), chunk_to_stream, c) ||
            !put_be16(c, 0)) {
            return false;
        }
    }
    return true;
}

// 1 sent, 0 not an uploaded code, -1 malformed or a failed write.
int send_row(UploadRun* run, const uint8_t* bytes, uint32_t length) {
    SyncContext* c = run->context;
    if (length < UPLOAD_PART_HEADER) return -1;
    const uint8_t code = bytes[0];
    if (code != UPLOAD_CODE_INSERT && code != UPLOAD_CODE_DELETE && code != UPLOAD_CODE_UPDATE) return 0;
    Part first{}, second{};
    if (!parse_part(bytes, length, 0, &first)) return -1;
    if (code == UPLOAD_CODE_UPDATE && (!parse_part(bytes, length, first.end, &second) || second.end != length))
        return -1;
    if (!put_byte(c, code) || !write_part(c, bytes, first, code != UPLOAD_CODE_DELETE)) return -1;
    if (code == UPLOAD_CODE_UPDATE && (!put_byte(c, 1) || !write_part(c, bytes, second, true))) return -1;
    if (code == UPLOAD_CODE_INSERT) ++run->counts.inserted;
    if (code == UPLOAD_CODE_DELETE) ++run->counts.deleted;
    if (code == UPLOAD_CODE_UPDATE) ++run->counts.updated;
    return 1;
}

uint32_t verbose_word(const SyncContext* c) { return c->verbose_word != nullptr ? *c->verbose_word : 0; }

}  // namespace

int UploadRowCallback(void* data, void*, TempRecordInfo* record) {
    auto* run = static_cast<UploadRun*>(data);
    // Any other answer than the piece's length would fail the stream, so
    // the rest of a stopped upload is consumed without being sent.
    if (run->failed || run->cancelled) return (int)record->length;
    SyncContext* c = run->context;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    const int whole = SyncReassemble(c, record, &bytes, &length);
    if (whole < 0) {
        run->failed = true;
        return (int)record->length;
    }
    if (whole == 0) return (int)record->length;
    c->piece_length = 0;
    if (++run->rows_seen % UPLOAD_CANCEL_EVERY == 0) {
        ++run->cancel_checks;
        if (c->status != nullptr && SyncReportStatus(c->status, SYNC_STATUS_CANCEL_CHECK, 0, 0, nullptr) == 0) {
            ToolPrintMessage(c->error_callback, SYNC_MSG_SCAN_CANCELLED);
            run->cancelled = true;
            return (int)record->length;
        }
    }
    if (send_row(run, bytes, length) < 0) run->failed = true;
    return (int)record->length;
}

int UploadTableRows(UploadRun* run, TempStream* stream) {
    if (stream->flushPage() != 1 || stream->replay(0, 0, 0, UploadRowCallback, run, nullptr) != 1) {
        run->failed = true;
    }
    return run->failed || run->cancelled ? 0 : 1;
}

int RecordLogSent(SyncContext* c, uint64_t end_offset, bool own_offsets) {
    UploadTableSet* set = c->current_set;
    if (set == nullptr || c->db == nullptr) return 1;
    bool ok = true;
    for (uint32_t i = 0; i < set->publication_count; ++i) {
        const SyncPublicationRecord* p = set->publications[i];
        const uint64_t offset = own_offsets ? p->log_sent : end_offset;
        if (SetSubscriptionLogSent(c->db, p->publication_id, offset) != 1) ok = false;
    }
    if (ok) return 1;
    ToolPrintMessage(c->error_callback, SYNC_MSG_UPLOAD_LOG_SENT_FAILED);
    return 0;
}

void PrintTextPieces(ToolMessageCallback callback, uint32_t indent, const char* text, bool mask, int32_t message_id) {
    constexpr uint32_t kLine = 255;
    if (indent >= kLine) indent = kLine - 1;
    const uint32_t room = kLine - indent;
    const size_t length = text != nullptr ? strlen(text) : 0;
    char line[kLine + 1];
    size_t at = 0;
    do {
        const size_t n = length - at < room ? length - at : room;
        memset(line, ' ', indent);
        if (mask) {
            memset(line + indent, '*', n);
        } else if (n > 0) {
            memcpy(line + indent, text + at, n);
        }
        line[indent + n] = '\0';
        ToolSetLastMessageId(message_id);
        ToolPrintf(callback, "%1!s!", line);
        at += n;
    } while (at < length);
}

int WriteUploadSections(SyncContext* c, const UploadPlan& plan, UploadRun* run, bool* ack_lost) {
    run->context = c;
    UploadTableSet* set = c->current_set;
    const uint32_t words = verbose_word(c);
    bool ok = WriteUploadHeaderSection(c, plan.header) == 1;
    const bool continuing = plan.header.mode == UPLOAD_MODE_CONTINUE_DOWNLOAD;
    if (ok && !continuing) {
        ok = WriteUploadPublicationLists(c, plan.header.user, plan.publications, plan.publication_count, plan.offsets,
                                         plan.site_list, plan.site, plan.site_count) == 1 &&
             WriteUploadSchema(c, plan.tables, plan.table_count, plan.publication_count, c->send_column_names) == 1;
        const bool rows = !plan.download_only && !plan.creating_download_file;
        for (uint16_t t = 0; ok && t < plan.table_count; ++t) {
            if (rows) {
                run->counts = UploadRowCounts{};
                SortedIdEntry* e = set != nullptr && set->streams != nullptr ? set->streams->find(plan.table_ids[t])
                                                                             : nullptr;
                if (e != nullptr && e->value != nullptr &&
                    !UploadTableRows(run, static_cast<TempStream*>(e->value))) {
                    ok = false;
                    break;
                }
                if (words & SYNC_VERBOSE_WORD_ROW_COUNTS) {
                    const char* name = plan.tables[t].name;
                    ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_INSERTED, run->counts.inserted, name);
                    ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_DELETED, run->counts.deleted, name);
                    ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_UPDATED, run->counts.updated, name);
                }
            }
            ok = WriteUploadTableEnd(c) == 1;
        }
        if (ok) {
            const int32_t error = c->db != nullptr ? c->db->first_error : 0;
            if (error == 0 && !plan.download_only && !plan.creating_download_file)
                (void)RecordLogSent(c, plan.end_offset, false);
            UploadTrailer trailer{};
            trailer.download_only = plan.download_only;
            trailer.end_offset = plan.end_offset;
            trailer.multi_part = plan.multi_part;
            trailer.more_follows = plan.multi_part && error == 0 && plan.stopped_early;
            trailer.error_code = error;
            ok = WriteUploadTrailer(c, trailer) == 1;
        }
        if (ok && !plan.download_only && set != nullptr && set->store != nullptr) {
            for (UploadTableSet* other = c->table_sets; other != nullptr; other = other->next) {
                if (other != set && other->store != nullptr && other->streams != nullptr)
                    set->store->removeUploadedRowsFrom(other->store, other->streams);
            }
        }
    }
    if (!(plan.multi_part && plan.stopped_early)) {
        if (SyncStreamEndWrite(c) != 1) {
            *ack_lost = true;
            ok = false;
        }
    }
    return ok ? 1 : 0;
}

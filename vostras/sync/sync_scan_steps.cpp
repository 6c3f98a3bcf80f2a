// The log side of one synchronisation: the scan record this client fills,
// the groups' upload table sets and the run's publication records, and the
// scan of the group's publications - opened at the start offsets, run to
// the end offset, its end reported to the handler, whose end record writes
// the upload (sync_upload_writer.h). The scanner itself is
// vostras/logscan/log_scan.h, called and never copied.
#include <cstring>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/sync/sync_blob_mgr.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/sync/sync_scheduler.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/sync/sync_steps.h"
#include "vostras/sync/sync_upload_format.h"
#include "vostras/sync/sync_upload_handler.h"
#include "vostras/tool_common.h"
#include "vostras/tool_text.h"
#include "vostras/tools_start.h"

namespace {

SyncScanOpenFn g_open = nullptr;
SyncScanRunFn g_run = nullptr;

LogScan* open_scan(LogScanParms* parms, uint16_t* status) {
    return (g_open != nullptr ? g_open : LogScanOpen)(parms, status);
}
int run_scan(LogScan* scan, const uint64_t* start, const uint64_t* end) {
    return (g_run != nullptr ? g_run : LogScanRun)(scan, 0, start, end);
}

// The scanner's progress phases as the status record's kinds: 0 the start
// of a range, 1 a position in it.
void report_progress(void* data, uint32_t phase, uint64_t offset, uint64_t end_offset) {
    auto* c = static_cast<SyncContext*>(data);
    if (c->status == nullptr) return;
    if (phase == 0) (void)SyncReportStatus(c->status, SYNC_STATUS_PROGRESS_START, offset, end_offset, nullptr);
    else (void)SyncReportStatus(c->status, SYNC_STATUS_PROGRESS, offset, 0, nullptr);
}

int scan_cancelled(void* data) {
    auto* c = static_cast<SyncContext*>(data);
    return c->status != nullptr && SyncReportStatus(c->status, SYNC_STATUS_CANCEL_CHECK, 0, 0, nullptr) == 0 ? 1 : 0;
}

bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

void raise_event(SyncContext* c, int32_t code, int32_t value) {
    if (c->block != nullptr && c->block->event_callback != nullptr) c->block->event_callback(code, &value, sizeof value);
}

bool table_locking(const SyncContext* c) { return c->db != nullptr && c->db->lock_mode != TOOL_LOCK_NO; }

// The site the group's offsets are read for: the configured one, else any.
const char* site_of(const SyncContext* c) {
    if (given(c->ack.site_user)) return c->ack.site_user;
    return c->db != nullptr && given(c->db->site) ? c->db->site : nullptr;
}

const char* scan_range_of(const SyncContext* c) {
    return !c->scan_range_absent && c->block != nullptr && given(c->block->scan_range) ? c->block->scan_range : nullptr;
}

void out_of_memory(int code) { LogScanThrow(code); }

bool cancelled(const SyncContext* c) {
    return c->status != nullptr && c->status->cancel != nullptr && *c->status->cancel != 0;
}

// Where the scan stood: its end when it got there, else its start; empty
// while neither is known (a subscription without progress).
void scan_offset_text(const SyncContext* c, char (&text)[24]) {
    const uint64_t at = c->scan_end != SYNC_ALL_ONES ? c->scan_end : c->scan_start;
    if (at == SYNC_ALL_ONES) text[0] = '\0';
    else FormatUInt64(at, text);
}

int scan_failed(SyncContext* c, const char* offset) {
    if (cancelled(c)) {
        if (!c->upload_cancelled) ToolPrintMessage(c->error_callback, SYNC_MSG_SCAN_CANCELLED);
        c->upload_cancelled = true;
        return SYNC_SCAN_CANCELLED;
    }
    ToolPrintMessage(c->error_callback, SYNC_MSG_SCAN_END_FAILED, offset);
    return SYNC_SCAN_FAILED;
}

void free_set(UploadTableSet* set) {
    if (set->streams != nullptr) {
        for (uint32_t i = 0; i < set->streams->count(); ++i) {
            if (set->streams->seek(i)) (void)TempStream::discard(static_cast<TempStream*>(set->streams->currentValue()));
        }
        set->streams->~SortedIdTable();
        ut_free(set->streams);
    }
    if (set->store != nullptr) UploadRowStore::destroy(set->store);
    ut_free(set->publications);
    set->~UploadTableSet();
    ut_free(set);
}

// The lost acknowledgement asked for again with this synchronisation's
// publications and the site's others, as the acknowledgement state lists
// them: 1, or 0 after the request's message.
int request_lost_ack(SyncContext* c) {
    const SyncAckState& a = c->ack;
    SyncDatabase* db = c->db;
    const char* user = site_of(c);
    if (user == nullptr) user = "";
    const uint32_t n = a.publication_count, m = a.site_count;
    auto* pubs = static_cast<UploadPublication*>(ut_try_alloc(sizeof(UploadPublication) * (n + m + 1)));
    auto* names = static_cast<char(*)[SYNC_NAME_CAPACITY]>(ut_try_alloc(sizeof(char[SYNC_NAME_CAPACITY]) * (m + 1)));
    int ok = pubs != nullptr && names != nullptr;
    if (!ok) ToolReportAllocFailure(sizeof(UploadPublication) * (n + m + 1), c->error_callback);
    for (uint32_t i = 0; ok && i < n + m; ++i) {
        const bool own = i < n;
        const uint32_t id = own ? a.publications[i].id : a.site_publications[i - n];
        const SyncSubscription* s = SyncSubscriptionOf(db, id, given(user) ? user : nullptr);
        UploadPublication& p = pubs[i];
        p = UploadPublication{};
        if (own) {
            p.name = a.publications[i].name;
        } else {
            names[i - n][0] = '\0';
            (void)GetPublicationName(db, id, names[i - n], SYNC_NAME_CAPACITY);
            p.name = names[i - n];
        }
        int32_t sync_id = -1;
        p.has_sync_id = GetSyncId(db, user, id, &sync_id) == 1 && sync_id >= 0;
        p.sync_id = (uint32_t)sync_id;
        p.offset = s != nullptr ? s->progress : SYNC_ALL_ONES;
        if (s != nullptr) p.last_download = s->last_download_time;
    }
    if (ok) {
        UploadHeader h{};
        UploadFlagInputs in{};
        in.password = given(c->password);
        in.send_download_ack = c->SendDownloadACK;
        UploadHeaderFlags(in, &h.flags1, &h.flags2);
        h.flags1 |= UPLOAD_F1_OFFSETS;
        h.mode = UPLOAD_MODE_LOST_ACK;
        h.charset_id = (uint32_t)db->charset;
        h.user = user;
        h.password = in.password ? c->password : nullptr;
        h.script_version = c->script_version;
        h.run_id = UploadRunIdNow();
        h.precision = db->timestamp_precision;
        ok = RequestLostAcknowledgement(
            c, SyncLostAckRequest{&h, pubs, (uint16_t)n, true, true, pubs + n, (uint16_t)m});
    }
    ut_free(names);
    ut_free(pubs);
    return ok;
}

void compute_start(SyncContext* c, uint64_t* from, uint64_t* to) {
    SyncGroupScanRange(c, scan_range_of(c), site_of(c), from, to);
}

// Step 2 of the scan: a lost acknowledgement fetched again before the
// offsets are read. 1 to go on, 0 when it failed.
int check_lost_ack(SyncContext* c, uint64_t* from, uint64_t* to) {
    if (!c->check_lost_ack || c->db == nullptr) return 1;
    if (IsAcknowledgementLost(c, scan_range_of(c))) {
        ToolPrintMessage(c->message_callback, SYNC_MSG_LOST_ACK_REQUESTED);
        if (!c->db->connected && ConnectMainConnection(c->db) != 1) return 0;
        if (!request_lost_ack(c)) {
            c->scan_start = *from;
            c->scan_end = *to;
            return 0;
        }
        compute_start(c, from, to);
    }
    c->check_lost_ack = false;
    return 1;
}

// Step 5: the scan opened and positioned at *from; a log that changes while
// it is opened is tried again, at most SYNC_SCAN_LOG_TRIES times. 0 with
// the scan open, 256 (the offsets kept), or a failure status.
int open_positioned(LogScanParms* parms, SyncContext* c, uint64_t* from, uint64_t to) {
    bool made = false;
    if (c->db != nullptr && !c->db->connected) {
        if (ConnectMainConnection(c->db) != 1) {
            ToolPrintMessage(c->error_callback, SYNC_MSG_CONNECT_FAILED, (int)c->db->ca.code);
            return SYNC_SCAN_FAILED;
        }
        made = true;
    }
    int status = SYNC_SCAN_FAILED;
    bool gave_up = true;
    if (!BuildSyncResolveObject(c)) {
        ToolPrintMessage(c->error_callback, SYNC_MSG_NO_MEMORY);
        status = LOG_SCAN_NO_MEMORY;
        gave_up = false;
    }
    for (int tries = 0; gave_up && tries < SYNC_SCAN_LOG_TRIES; ++tries) {
        if (tries > 0 && scan_cancelled(c)) {
            ToolPrintMessage(c->error_callback, SYNC_MSG_SCAN_CANCELLED);
            gave_up = false;
            break;
        }
        if (c->db != nullptr) parms->earliest_offset = MinReleasableOffset(c->db);
        parms->resolve_object = &c->resolve;
        uint16_t opened = 0;
        LogScan* scan = open_scan(parms, &opened);
        if (scan == nullptr) {
            if ((int16_t)opened == LOG_SCAN_LOG_GONE) continue;
            status = (int16_t)opened;
            gave_up = false;
            break;
        }
        scan->store = c->store;
        scan->store_supplied = c->store != nullptr;
        uint64_t at = *from;
        const int positioned = LogScanSetPosition(scan, &at);
        if (positioned == LOG_SCAN_LOG_GONE) {
            (void)LogScanClose(scan, positioned, 0);
            continue;
        }
        gave_up = false;
        if (positioned != 0) {
            c->scan_start = *from;
            c->scan_end = to;
            c->scan = scan;
            CloseSyncScan(c, positioned);
            status = positioned;
            break;
        }
        c->scan = scan;
        c->ack.scan = scan;
        status = 0;
    }
    // Where the log kept changing the step gives up instead of trying on.
    if (gave_up) ToolPrintMessage(c->error_callback, SEND_MSG_SCAN_FAILED);
    if (status == 0) {
        c->scan_start = *from;
        c->scan_end = to;
    }
    if (made) CloseMainConnection(c->db);
    return status;
}

}  // namespace

int ReportScanFailure(SyncContext* c) {
    char text[24];
    scan_offset_text(c, text);
    return scan_failed(c, text);
}

void SetSyncScanSeamsForTests(SyncScanOpenFn open, SyncScanRunFn run) {
    g_open = open;
    g_run = run;
}

// ---- The scan record ----

void InitSyncLogScanParms(LogScanParms* p, const SyncParms* b, SyncContext* c) {
    *p = LogScanParms{};
    // setting                         field
    // the record's version            version 9022
    // the database                    connection_string
    // errors, messages, warnings      error_, message_, warning_callback
    // the stream's error texts        information_callback
    // this client's handler table     handler = SyncUploadHandler
    // replay and the scan's end       statement_callback, statement_data (the
    //                                 handler's open makes its state of them)
    // progress                        progress_callback (phases 0 and 1 as
    //                                 status kinds 0 and 1), progress_data
    // the cancel check                abort_callback (status kind 4)
    // scan_flags bits 1 to 6          handler_option, passed on to the handler
    // mask_flags bit 0                flags2 bit 0 (the alternative read)
    // rolled-back work                flags: discarded
    // date/time pictures              timestamp_, time_, date_picture
    // the debug dump                  dump_length = scan_debug_size
    // the connection's name           connection_name "Morvetta_scan"
    // offline and mirror logs         offline_log_directory (the extended
    //                                 options may set both)
    // the database's key              encryption_key (blocks above 7999)
    // logs to keep                    earliest_offset (set before each open)
    // the article tables              resolve_object (the context's)
    // the caller's two words          unused6[0], unused6[1]
    // fixed values                    raw_values 1, positioning_mode 0,
    //                                 long_value_threshold 32768; long values
    //                                 above it are spilled to the store
    p->version = 9022;
    p->connection_string = b->connect_string;
    p->error_callback = b->error_callback;
    p->message_callback = b->message_callback;
    p->warning_callback = b->warning_callback;
    p->information_callback = b->stream_error_callback;
    p->handler = &SyncUploadHandler;
    p->statement_callback = SyncStatementCallback;
    p->statement_data = c;
    p->progress_callback = report_progress;
    p->progress_data = c;
    p->abort_callback = scan_cancelled;
    p->abort_data = c;
    p->handler_option = (b->scan_flags >> 1) & 0x3F;
    p->flags2 = (b->mask_flags & 0x01) != 0 ? LOG_FLAGS2_ALTERNATIVE_READ : 0;
    p->flags = LOG_FLAGS_DISCARD_ROLLBACKS;
    p->timestamp_picture = "YYYY-MM-DD HH:NN:SS.Ssssss";
    p->time_picture = "HH:NN:SS.Ssssss";
    p->date_picture = "YYYY-MM-DD";
    p->dump_length = b->scan_debug_size;
    p->connection_name = "Morvetta_scan";
    p->offline_log_directory = b->offline_dir;
    if (b->version > 7999) p->encryption_key = b->encryption_key;
    p->earliest_offset = SYNC_ALL_ONES;
    p->resolve_object = &c->resolve;
    p->unused6[0] = b->scan_extra;
    p->unused6[1] = b->scan_extra_2;
    p->raw_values = 1;
    p->positioning_mode = 0;
    p->long_value_threshold = 32768;
    p->spill_flag = LOG_SPILL_BLOB_THRESHOLD;
    c->debug = c->debug || (b->scan_flags & SYNC_SCAN_DEBUG) != 0;
}

bool BuildSyncResolveObject(SyncContext* c) {
    const uint32_t tables = c->db != nullptr ? c->db->table_count : 0;
    uint32_t columns = 0;
    for (uint32_t i = 0; i < tables; ++i) columns += c->db->tables[i]->table.column_count;
    auto* t = static_cast<LogResolveTable*>(ut_try_alloc(sizeof(LogResolveTable) * (tables + 1)));
    auto* k = static_cast<LogResolveColumn*>(ut_try_alloc(sizeof(LogResolveColumn) * (columns + 1)));
    if (t == nullptr || k == nullptr) {
        ut_free(t);
        ut_free(k);
        return false;
    }
    uint32_t at = 0;
    // The database keeps its tables by ascending id, as the object wants them.
    for (uint32_t i = 0; i < tables; ++i) {
        SyncArticleTable& a = c->db->tables[i]->table;
        t[i] = LogResolveTable{a.table_id, &a, k + at, a.column_count};
        for (uint32_t n = 0; n < a.column_count; ++n) k[at++] = LogResolveColumn{a.columns[n].name, &a.columns[n]};
    }
    ReleaseSyncResolveObject(c);
    c->resolve_tables = t;
    c->resolve_columns = k;
    c->resolve = LogResolveTables{t, tables};
    return true;
}

void ReleaseSyncResolveObject(SyncContext* c) {
    ut_free(c->resolve_tables);
    ut_free(c->resolve_columns);
    c->resolve_tables = nullptr;
    c->resolve_columns = nullptr;
    c->resolve = LogResolveTables{nullptr, 0};
}

// ---- Upload table sets ----

int BuildUploadTableSets(SyncContext* c, SyncScheduler* scheduler, SyncParms* block, LogScanParms* scan) {
    c->block = block;
    c->scan_range_absent = !given(block->scan_range);
    (void)scan;
    const char* range = scan_range_of(c);
    const char* site = c->db != nullptr && given(c->db->site) ? c->db->site : nullptr;
    UploadTableSet* last = nullptr;
    for (UploadTableSet* s = c->table_sets; s != nullptr; s = s->next) last = s;
    SyncGroup* group = nullptr;
    SyncPublicationEntry* entry = nullptr;
    SyncGroup* previous = nullptr;
    UploadTableSet* set = nullptr;
    for (int more = SyncFirstPair(scheduler, &group, &entry); more; more = SyncNextPair(scheduler, &group, &entry)) {
        if (group != previous) {
            previous = group;
            void* block_memory = ut_try_alloc(sizeof(UploadTableSet));
            if (block_memory == nullptr) return 4;
            set = new (block_memory) UploadTableSet{};
            set->bit_index = c->table_set_count;
            if (last != nullptr) last->next = set;
            else c->table_sets = set;
            last = set;
            ++c->table_set_count;
            group->table_set = set;
            void* table = ut_try_alloc(sizeof(SortedIdTable));
            if (table == nullptr) return 4;
            set->streams = new (table) SortedIdTable;
            if (!set->streams->init(out_of_memory)) return 4;
            set->store = UploadRowStore::create(c->store != nullptr ? c->store->pages : nullptr, c->blobs,
                                                block->upload_row_estimate);
            if (set->store == nullptr) return 4;
        }
        SyncPublicationRecord* r = SyncFindPublication(c, entry->publication_id);
        if (r == nullptr) {
            r = static_cast<SyncPublicationRecord*>(ut_try_alloc(sizeof(SyncPublicationRecord)));
            if (r == nullptr) return 4;
            *r = SyncPublicationRecord{};
            r->publication_id = entry->publication_id;
            r->name = entry->name;
            SyncPublicationScanRange(c, range, site, r);
            if (!SyncInsertPublication(&c->publications, &c->publication_count, &c->publication_capacity, r)) {
                ut_free(r);
                return 4;
            }
        }
        if (!SyncAddPublicationSet(r, set)) return 4;
        if (!SyncInsertPublication(&set->publications, &set->publication_count, &set->publication_capacity, r))
            return 4;
    }
    ut_free(c->served);
    c->served = static_cast<uint8_t*>(ut_try_alloc((c->table_set_count + 7) / 8 + 1));
    if (c->served == nullptr) return 4;
    memset(c->served, 0, (c->table_set_count + 7) / 8 + 1);
    if (c->current_group != nullptr) c->current_set = static_cast<UploadTableSet*>(c->current_group->table_set);
    if (c->current_set == nullptr) c->current_set = c->table_sets;
    return 0;
}

void ResetUploadTables(SyncContext* c) {
    for (UploadTableSet* set = c->table_sets; set != nullptr;) {
        UploadTableSet* next = set->next;
        free_set(set);
        set = next;
    }
    c->table_sets = nullptr;
    c->current_set = nullptr;
    c->table_set_count = 0;
    for (uint32_t i = 0; i < c->publication_count; ++i) {
        ut_free(c->publications[i]->sets);
        ut_free(c->publications[i]);
    }
    ut_free(c->publications);
    c->publications = nullptr;
    c->publication_count = c->publication_capacity = 0;
    ut_free(c->served);
    c->served = nullptr;
    if (c->blobs != nullptr) c->blobs->deleteAllBlobs();
}

void ClearUploadTables(SyncContext* c, bool all_groups) {
    for (UploadTableSet* set = c->table_sets; set != nullptr; set = set->next) {
        if (!all_groups && set != c->current_set) continue;
        if (set->store != nullptr && set->streams != nullptr) set->store->dropUploadableRows(set->streams);
        set->last_transaction_end = UPLOAD_NO_OFFSET;
        set->last_operation = UPLOAD_NO_OFFSET;
    }
}

bool SyncPublicationSubscribed(const SyncContext* c, uint32_t publication_id) {
    const SyncSubscriptionList* list = c->db != nullptr ? c->db->subscriptions : nullptr;
    if (list == nullptr) return false;
    // With one site name among the subscriptions every publication counts.
    const char* first = nullptr;
    bool several = false;
    for (uint32_t i = 0; i < list->count && !several; ++i) {
        const char* n = list->records[i].site_name;
        if (n == nullptr) continue;
        if (first == nullptr) first = n;
        else several = strcmp(first, n) != 0;
    }
    if (!several) return true;
    const char* user = given(c->ack.site_user) ? c->ack.site_user : c->db->site;
    for (uint32_t i = 0; i < list->count; ++i) {
        const SyncSubscription& s = list->records[i];
        if (s.publication_id != publication_id) continue;
        if (s.site_name == nullptr || user == nullptr || strcmp(s.site_name, user) == 0) return true;
    }
    return false;
}

uint64_t SyncUploadStorage(const SyncContext* c) {
    uint64_t sum = 0;
    for (const UploadTableSet* set = c->table_sets; set != nullptr; set = set->next) {
        if (set->streams == nullptr) continue;
        for (uint32_t i = 0; i < set->streams->count(); ++i) {
            if (!set->streams->seek(i)) continue;
            const auto* s = static_cast<const TempStream*>(set->streams->currentValue());
            if (s == nullptr) continue;
            const int32_t pages = s->pageCount();
            sum += (uint64_t)(pages > 0 ? pages : 0) * TEMP_PAGE_SIZE + s->deletedBytes();
        }
    }
    return sum;
}

bool SyncTableSetMatchesNames(const UploadTableSet* set, const char* names) {
    const char* at = names != nullptr ? names : "";
    if (set->publication_count == 0) return *at == '\0';
    for (uint32_t i = 0; i < set->publication_count; ++i) {
        const char* comma = strchr(at, ',');
        const size_t length = comma != nullptr ? (size_t)(comma - at) : strlen(at);
        const char* name = set->publications[i]->name != nullptr ? set->publications[i]->name : "";
        if (strlen(name) != length || memcmp(name, at, length) != 0) return false;
        if (i + 1 < set->publication_count) {
            if (comma == nullptr) return false;
            at = comma + 1;
        } else if (comma != nullptr) {
            return false;
        }
    }
    return true;
}

// ---- The scan ----

void CloseSyncScan(SyncContext* c, int status) {
    if (c->scan == nullptr) return;
    // The handler's end record would upload again.
    const bool due = c->upload_due;
    c->upload_due = false;
    (void)LogScanClose(c->scan, status, 0);
    c->upload_due = due;
    c->scan = nullptr;
    c->ack.scan = nullptr;
}

int ScanGroupLog(LogScanParms* parms, SyncContext* c, const uint64_t* start, const uint64_t* end, bool all_groups,
                 bool reset, bool report) {
    uint64_t from = start != nullptr ? *start : SYNC_ALL_ONES;
    uint64_t to = end != nullptr ? *end : SYNC_ALL_ONES;
    if (c->scan != nullptr && reset) {
        if (!BuildSyncResolveObject(c)) {
            ToolPrintMessage(c->error_callback, SYNC_MSG_NO_MEMORY);
            return LOG_SCAN_NO_MEMORY;
        }
        const int resolved = LogScanResolveTables(c->scan, 0);
        if (resolved != 0) {
            CloseSyncScan(c, resolved);
            return resolved;
        }
    } else {
        if (start == nullptr) {
            uint64_t computed_end = SYNC_ALL_ONES;
            compute_start(c, &from, &computed_end);
            if (end == nullptr) to = computed_end;
            if (!check_lost_ack(c, &from, &to)) return SYNC_SCAN_FAILED;
            if (end != nullptr) to = *end;
        }
        ClearUploadTables(c, all_groups);
        if (report) {
            char text[24];
            FormatUInt64(from, text);
            ToolPrintMessage(c->warning_callback, SYNC_MSG_SCAN_FROM, static_cast<const char*>(text));
        }
    }

    bool positioned = false;
    for (int tries = 0;;) {
        if (c->scan == nullptr) {
            const int opened = open_positioned(parms, c, &from, to);
            if (opened != 0) return opened;
            positioned = true;
        }
        const uint64_t* run_end = to != SYNC_ALL_ONES ? &to : nullptr;
        const int status = run_scan(c->scan, positioned ? &c->scan_start : nullptr, run_end);
        positioned = false;
        switch (status) {
            case LOG_SCAN_OK:
            case LOG_SCAN_END_REACHED:
            case LOG_SCAN_LOG_ENDED:
            case LOG_SCAN_NO_MORE:
                c->increment_pending = false;
                c->scan_stopped_early = false;
                break;
            case SYNC_SCAN_INCREMENT:
                c->increment_pending = true;
                c->scan_stopped_early = true;
                break;
            case LOG_SCAN_LOG_GONE:
            case LOG_SCAN_ALT_READ_DONE:
                // The log changed under the scan: again from the stored
                // start, without the alternative read, a bounded number of
                // times.
                parms->flags2 &= static_cast<uint8_t>(~LOG_FLAGS2_ALTERNATIVE_READ);
                from = c->scan_start;
                CloseSyncScan(c, status);
                ClearUploadTables(c, all_groups);
                if (++tries >= SYNC_SCAN_LOG_TRIES) {
                    ToolPrintMessage(c->error_callback, SEND_MSG_SCAN_FAILED);
                    return SYNC_SCAN_FAILED;
                }
                if (scan_cancelled(c)) {
                    ToolPrintMessage(c->error_callback, SYNC_MSG_SCAN_CANCELLED);
                    return SYNC_SCAN_FAILED;
                }
                continue;
            case LOG_SCAN_NOT_CLOSED:
                ToolPrintMessage(c->error_callback, SYNC_MSG_SCAN_NOT_CLOSED);
                CloseSyncScan(c, status);
                return status;
            case LOG_SCAN_NO_MEMORY:
                ToolPrintMessage(c->error_callback, SYNC_MSG_NO_MEMORY);
                CloseSyncScan(c, status);
                return status;
            default:
                CloseSyncScan(c, status);
                return status;
        }
        // Where the pass ended: its bound, or the position it reached.
        c->scan_end = status == LOG_SCAN_OK && to != SYNC_ALL_ONES ? to : LogCurrentOffset(c->scan);
        if (report && all_groups) {
            char text[24];
            FormatUInt64(c->scan_end, text);
            ToolPrintMessage(c->message_callback, SEND_MSG_SCAN_CONTINUES, static_cast<const char*>(text));
        }
        return status == SYNC_SCAN_INCREMENT ? SYNC_SCAN_INCREMENT : SYNC_SCAN_OK;
    }
}

int RunLogScanPass(LogScanParms* parms, SyncContext* c, const uint64_t* start, uint64_t end, bool hover, bool first,
                   int32_t value) {
    const char* retry = c->scan_retry ? "TRUE" : "FALSE";
    const SyncHookArg begin_args[] = {{0, "log scan retry", retry, 0}};
    if (c->hooks != nullptr &&
        !c->hooks->call("sp_hook_morvetta_logscan_begin", SYNC_HOOK_LOGSCAN_BEGIN, 0, 1, 0, nullptr, begin_args, 1))
        return 1;
    SyncReportMessage(c->status, SYNC_MSG_SCANNING_LOG);
    raise_event(c, SYNC_EVENT_SCAN_BEGIN, value);
    uint64_t to = end;
    if (!table_locking(c)) {
        uint64_t recorded = SYNC_ALL_ONES;
        if (c->db == nullptr || StartRecordingCommits(c->db, &recorded) != 1) return 1;
        to = recorded;
    }
    c->upload_cancelled = false;
    const int status = ScanGroupLog(parms, c, start, to != SYNC_ALL_ONES ? &to : nullptr, hover, first, first);
    char text[24];
    scan_offset_text(c, text);
    int result = 0;
    if (status != SYNC_SCAN_OK && status != SYNC_SCAN_INCREMENT) {
        CloseSyncScan(c, status);
        result = scan_failed(c, text);
    } else {
        // The handler's end record writes the upload up to this offset.
        const bool due = c->upload_due;
        c->upload_due = true;
        c->upload_end_offset = c->scan_end;
        const int ended = LogScanReportEnd(c->scan, 0);
        c->upload_due = due;
        if (ended != 0 || ToolPrintMessage(c->warning_callback, SYNC_MSG_SCAN_ENDED, static_cast<const char*>(text)) == 0)
            result = scan_failed(c, text);
    }
    const SyncHookArg end_args[] = {{0, "ending log offset", text, 0}, {0, "log scan retry", retry, 0}};
    if (c->hooks != nullptr &&
        !c->hooks->call("sp_hook_morvetta_logscan_end", SYNC_HOOK_LOGSCAN_END, 0, 1, 0, nullptr, end_args, 2))
        return 1;
    return result;
}

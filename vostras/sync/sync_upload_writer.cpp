/*
 * Writes the upload of a synchronization to the stream: header, publication lists, schema, the
 * rows of each table and a trailer. The end of the log scan leads through SyncUploadEndOfScan to
 * WriteUpload, which gathers everything into an UploadPlan and hands it to WriteUploadSections.
 * Rows are replayed from each table's temporary stream into UploadRowCallback, which puts the
 * pieces together and sends whole records through the buffer of the UploadRun. That buffer must be
 * flushed before the next section is written to the stream. A stored table schema is checked here
 * too, before a download is continued.
 */
#include "vostras/sync/sync_upload_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "utils/ut_message_ids.h"
#include "utils/ut_alloc.h"
#include "utils/ut_reader.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_sys.h"
#include "vostras/sorted_id_table.h"
#include "vostras/sync/sync_blob_mgr.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_download_file.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/tool_text.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/sync/sync_stream.h"
#include "vostras/sync/sync_upload_handler.h"
#include "vostras/sync/table_sort.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/upload_row_store.h"
#include "vostras/grow_buffer.h"
#include "vostras/name_list.h"
#include "vostras/sync/sync_scheduler.h"
#include "vostras/sync/sync_upload_verbose.h"
#include "vostras/tool_output.h"
#include "vostras/tools_start.h"

namespace {

// Rows go out through the run's buffer: the stream library costs a call
// per write, and a row is several small ones.
constexpr uint32_t kRowBuffer = 64 * 1024;

// Empties the buffer into the stream. The count is set to 0 before the write, so bytes of a failed
// write are not offered a second time. An empty buffer is a success without a call.
bool flush(UploadRun* run) {
    if (run->out_used == 0) return true;
    const uint32_t n = run->out_used;
    run->out_used = 0;
    return SyncStreamWrite(run->context, run->out, n) == 1;
}

// Takes bytes in order, either into the buffer or, when there is none, straight to the stream.
// With 60000 bytes held, 5536 are free, so 10000 new ones first flush the buffer and are then
// held.
bool put(UploadRun* run, const void* bytes, size_t n) {
    if (run->out == nullptr) return SyncStreamWrite(run->context, bytes, n) == 1;
    if (n > kRowBuffer - run->out_used && !flush(run)) return false;
    // A block this large goes straight out. The buffer is empty by then: with anything in it, the
    // line above found too little room and flushed, so the order of the bytes is kept.
    if (n >= kRowBuffer) return SyncStreamWrite(run->context, bytes, n) == 1;
    if (n > 0) memcpy(run->out + run->out_used, bytes, n);
    run->out_used += (uint32_t)n;
    return true;
}

bool put_byte(UploadRun* run, uint8_t b) { return put(run, &b, 1); }

// The high byte goes first whatever the host's byte order: 0x1234 is sent as 0x12, 0x34.
bool put_be16(UploadRun* run, uint16_t v) {
    const uint8_t b[2] = {(uint8_t)(v >> 8), (uint8_t)v};
    return put(run, b, 2);
}


// A blob page as chunks of at most 65535 bytes.
uint32_t chunk_to_stream(void* data, const uint8_t* bytes, uint32_t count, bool, bool) {
    // Each chunk is led by its 16-bit length, so a page of 70000 bytes goes out as 65535 and 4465.
    // No chunk of length 0 is written here, which leaves that length free as the end mark
    // write_part adds. Returns 0 when a write fails.
    auto* run = static_cast<UploadRun*>(data);
    for (uint32_t at = 0; at < count;) {
        const uint32_t n = count - at < 0xFFFF ? count - at : 0xFFFF;
        if (!put_be16(run, (uint16_t)n) || !put(run, bytes + at, n)) return 0;
        at += n;
    }
    return count;
}

// The part's image, then (unless a delete) each long value it names.
bool write_part(UploadRun* run, const uint8_t* bytes, const UploadPartBounds& part, bool longs) {
    SyncContext* c = run->context;
    // The part's own header is local to the stored record and is not sent; the image begins behind
    // it.
    const uint32_t image = part.start + UPLOAD_PART_HEADER;
    if (!put(run, bytes + image, part.image_end - image)) return false;
    if (!longs) return true;
    for (uint32_t at = part.image_end; at < part.end; at += SYNC_BLOB_POSITION_BYTES) {
        // Each long value is streamed as chunks and closed by a 16-bit 0, so the reader knows
        // where it ends without a total length. A part that names long values fails without a blob
        // manager; a part that names none does not need it.
        if (c->blobs == nullptr || !c->blobs->streamTo(SyncBlobPositionLoad(bytes + at), chunk_to_stream, run) ||
            !put_be16(run, 0)) {
            return false;
        }
    }
    return true;
}

// 1 sent, 0 not an uploaded code, -1 malformed or a failed write.
int send_row(UploadRun* run, const uint8_t* bytes, uint32_t length) {
    // Sends one stored record. All its parts are parsed before the first byte is put, so a
    // malformed record adds nothing to the stream.
    if (length < UPLOAD_PART_HEADER) return -1;
    const uint8_t code = bytes[0];
    if (code != UPLOAD_CODE_INSERT && code != UPLOAD_CODE_DELETE && code != UPLOAD_CODE_UPDATE) return 0;
    UploadPartBounds first{}, second{};
    if (!UploadParsePart(bytes, length, 0, &first)) return -1;
    // The second part of an update begins where the first ends, and has to use up the record
    // exactly.
    if (code == UPLOAD_CODE_UPDATE && (!UploadParsePart(bytes, length, first.end, &second) || second.end != length))
        return -1;
    // A delete sends its image without the long values. The other codes send both.
    if (!put_byte(run, code) || !write_part(run, bytes, first, code != UPLOAD_CODE_DELETE)) return -1;
    // An update goes on with a byte 1 and the second image with its long values.
    if (code == UPLOAD_CODE_UPDATE && (!put_byte(run, 1) || !write_part(run, bytes, second, true))) return -1;
    // Counted after each part has been taken, so a row that failed halfway is not in the totals. A
    // taken row may still lie in the buffer.
    if (code == UPLOAD_CODE_INSERT) ++run->counts.inserted;
    if (code == UPLOAD_CODE_DELETE) ++run->counts.deleted;
    if (code == UPLOAD_CODE_UPDATE) ++run->counts.updated;
    return 1;
}

// A null pointer reads as no bits set.
uint32_t verbose_word(const SyncContext* c) { return c->verbose_word != nullptr ? *c->verbose_word : 0; }

}  // namespace

namespace {

// Tells the caller's event callback, if the stream has a parameter block with one, and passes it a
// zero integer as data. Without a stream, block or callback nothing happens.
void raise_event(SyncContext* c, int32_t code) {
    const SyncParms* block = c->stream != nullptr ? c->stream->block : nullptr;
    if (block != nullptr && block->event_callback != nullptr) {
        int32_t none = 0;
        block->event_callback(code, &none, sizeof none);
    }
}

void print_publications(SyncContext* c, const UploadPlan& plan) {
    ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_PUBLICATIONS_SENT);
    const bool upload = (verbose_word(c) & SYNC_VERBOSE_WORD_UPLOAD) != 0;
    for (uint16_t i = 0; i < plan.publication_count; ++i) {
        PrintUploadPublication(c, plan.publications[i]);
        // When the whole group is new, each publication gets the new publication line besides its
        // own.
        if (plan.all_new) PrintNewPublication(c, plan.publications[i].name);
    }
    // The site's other publications are printed just when their list was part of the upload.
    if (plan.site_list) {
        for (uint16_t i = 0; i < plan.site_count; ++i) PrintUploadSitePublication(c, plan.site[i]);
    }
    for (uint16_t i = 0; i < plan.new_site_count; ++i) PrintNewPublication(c, plan.new_site[i]);
    // The closing line depends on the upload bit, unlike the opening one.
    if (upload) ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_PUBLICATIONS_END);
}

// The table order's names joined by ",", a line of them at a time so no
// line passes 255 characters (a name is at most 128).
constexpr size_t kOrderPiece = 200;

void print_order(SyncContext* c, const UploadPlan& plan) {
    GrowBuffer order{};
    for (uint16_t t = 0; t < plan.table_count; ++t) {
        const char* name = plan.tables[t].name != nullptr ? plan.tables[t].name : "";
        // The 1 stands for the comma. With 150 characters held, a name of 60 would make 211, so
        // the 150 are printed and the name starts a new line. No comma is added on that path.
        if (order.length > 0 && (size_t)order.length + 1 + strlen(name) > kOrderPiece) {
            // The buffer is handed on as a C string, so it needs its terminator first. Setting the
            // length to 0 afterwards keeps the memory for the next line.
            order.terminate();
            ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_TABLE_ORDER, static_cast<const char*>(order.data));
            order.length = 0;
        } else if (t > 0) {
            order.appendChar(',');
        }
        order.appendText(name);
    }
    order.terminate();
    // Prints what is left since the last full line. The null test covers a buffer that has no
    // memory of its own.
    ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_TABLE_ORDER,
                     static_cast<const char*>(order.data != nullptr ? order.data : ""));
    order.release();
}

void print_schema(SyncContext* c, const UploadPlan& plan) {
    if ((verbose_word(c) & SYNC_VERBOSE_WORD_UPLOAD) != 0) {
        for (uint16_t t = 0; t < plan.table_count; ++t) {
            const UploadTable& table = plan.tables[t];
            ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_SCHEMA_TABLE, table.name);
            for (uint16_t k = 0; k < table.column_count; ++k)
                ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_SCHEMA_COLUMN, table.columns[k].name);
        }
        print_order(c, plan);
    }
    // Asks for no verbose bit, but is left out for a download-only run.
    if (!plan.download_only) ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_SCHEMA_SENT);
}

}  // namespace

// Called when the scan has delivered its last record. Returning the record's length means success
// and any other value failure. The length is read first, since each way out is built on it.
int SyncUploadEndOfScan(SyncContext* c, TempRecordInfo* record) {
    const int length = (int)record->length;
    // Drops the buffer of the scan's pieces and puts its sizes back to their starting values, so
    // nothing of the scan is left when the replayed rows are put together. This happens whether or
    // not an upload is due.
    ut_free(c->piece_data);
    c->piece_data = nullptr;
    c->piece_capacity = 0;
    c->piece_length = 0;
    c->piece_step = 1024;
    if (!c->upload_due) return length;
    raise_event(c, SYNC_EVENT_UPLOAD_WRITTEN);
    // The offset is passed to the hook as text. A 64-bit number has at most 20 digits, so 24
    // characters hold it with its terminator.
    char offset[24];
    FormatUInt64(c->upload_end_offset, offset);
    const SyncHookArg args[] = {
        {0, "ending log offset", offset, 0},
        {0, "log scan retry", c->scan_retry ? "TRUE" : "FALSE", 0},
    };
    // Starts as 1 so that a run without hooks goes on as if a hook had agreed.
    int hooked = 1;
    if (c->hooks != nullptr) {
        hooked = c->hooks->call("sp_hook_morvetta_logscan_end", SYNC_HOOK_LOGSCAN_END, 0, 1, 0, nullptr, args,
                                sizeof args / sizeof args[0]);
        // Clears this hook's bit once it has been called.
        c->hooks->enable_mask &= ~SYNC_HOOK_LOGSCAN_END;
    }
    // One less than the length is just a value that differs from it, which stops the run.
    if (!hooked) return length - 1;
    // A write_upload function set in the context takes the place of WriteUpload. It must keep the
    // same rule for its result.
    return c->write_upload != nullptr ? c->write_upload(c, record->length) : WriteUpload(c, record->length);
}

// Receives the replayed stream piece by piece and always answers with the piece's length. Success
// or failure travels in the flags of the run, which UploadTableRows reads after the replay.
int UploadRowCallback(void* data, void*, TempRecordInfo* record) {
    auto* run = static_cast<UploadRun*>(data);
    // Any other answer than the piece's length would fail the stream, so
    // the rest of a stopped upload is consumed without being sent.
    if (run->failed || run->cancelled) return (int)record->length;
    SyncContext* c = run->context;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    // A negative answer is an error, 0 means that the record needs more pieces, and anything else
    // that bytes and length now describe a whole one.
    const int whole = SyncReassemble(c, record, &bytes, &length);
    if (whole < 0) {
        run->failed = true;
        return (int)record->length;
    }
    if (whole == 0) return (int)record->length;
    // Lets the next record start from an empty collection. The bytes of this one are still used
    // below.
    c->piece_length = 0;
    // The dump comes before the cancel check and the sending, so a dumped row need not have been
    // sent.
    if ((verbose_word(c) & SYNC_VERBOSE_WORD_ROW_VALUES) != 0) DumpUploadRecord(c, run->table, bytes, length);
    // Whole records are counted, not pieces, and those of codes that are not uploaded count too.
    // The first check comes at row UPLOAD_CANCEL_EVERY.
    if (++run->rows_seen % UPLOAD_CANCEL_EVERY == 0) {
        ++run->cancel_checks;
        if (c->status != nullptr && SyncReportStatus(c->status, SYNC_STATUS_CANCEL_CHECK, 0, 0, nullptr) == 0) {
            ToolPrintMessage(c->error_callback, SYNC_MSG_SCAN_CANCELLED);
            run->cancelled = true;
            // The run ends with this upload, so the cancellation is noted in the context as well.
            c->upload_cancelled = true;
            return (int)record->length;
        }
    }
    // Just a negative result is a failure. A 0 stands for a record that is not uploaded, which is
    // passed over.
    if (send_row(run, bytes, length) < 0) run->failed = true;
    return (int)record->length;
}

int UploadTableRows(UploadRun* run, TempStream* stream) {
    // Without the buffer the rows go out write by write.
    run->out = static_cast<uint8_t*>(ut_try_alloc(kRowBuffer));
    run->out_used = 0;
    // The page still being filled has to be flushed first, as the replay is what delivers the
    // rows. A failure of either step fails the run.
    if (stream->flushPage() != 1 || stream->replay(0, 0, 0, UploadRowCallback, run, nullptr) != 1) {
        run->failed = true;
    }
    // Sends the last, partly filled buffer, because the sections that follow write to the stream
    // without looking at it. After a failure or a cancellation the held bytes are dropped.
    if (!run->failed && !run->cancelled && !flush(run)) run->failed = true;
    // Clearing the pointer matters as much as freeing: put() takes a null buffer as the sign to
    // write directly.
    ut_free(run->out);
    run->out = nullptr;
    run->out_used = 0;
    // The result is the same for a failure and a cancellation. The flags in the run tell them
    // apart.
    return run->failed || run->cancelled ? 0 : 1;
}

int RecordLogSent(SyncContext* c, uint64_t end_offset, bool own_offsets) {
    UploadTableSet* set = c->current_set;
    // Without a table set or a database there is nothing to record, which counts as success.
    if (set == nullptr || c->db == nullptr) return 1;
    bool ok = true;
    for (uint32_t i = 0; i < set->publication_count; ++i) {
        const SyncPublicationRecord* p = set->publications[i];
        // Each publication either keeps the log_sent it already carries or gets the common end
        // offset.
        const uint64_t offset = own_offsets ? p->log_sent : end_offset;
        // The loop goes on after a failure, so the other publications are still recorded. One
        // message is printed at the end, however many failed.
        if (SetSubscriptionLogSent(c->db, p->publication_id, offset) != 1) ok = false;
    }
    if (ok) return 1;
    ToolPrintMessage(c->error_callback, SYNC_MSG_UPLOAD_LOG_SENT_FAILED);
    return 0;
}

void PrintTextPieces(ToolMessageCallback callback, uint32_t indent, const char* text, bool mask, int32_t message_id) {
    constexpr uint32_t kLine = 255;
    // Leaves room for at least one character of text. With no room the loop below would not move
    // on.
    if (indent >= kLine) indent = kLine - 1;
    const uint32_t room = kLine - indent;
    const size_t length = text != nullptr ? strlen(text) : 0;
    char line[kLine + 1];
    size_t at = 0;
    // Runs at least once, so an empty or null text still prints a line holding just the indent.
    // With an indent of 5, a text of 600 characters is printed as 250, 250 and 100.
    do {
        const size_t n = length - at < room ? length - at : room;
        memset(line, ' ', indent);
        // Masked text shows one star a character: its contents stay hidden, but its length can be
        // seen.
        if (mask) {
            memset(line + indent, '*', n);
        } else if (n > 0) {
            memcpy(line + indent, text + at, n);
        }
        line[indent + n] = '\0';
        // ToolPrintf is given no message id, so the id is set ahead of each line.
        ToolSetLastMessageId(message_id);
        ToolPrintf(callback, "%1!s!", line);
        at += n;
    } while (at < length);
}

// Each step runs just while ok holds, but the event and the end of the write at the bottom are
// reached on failure too. The ack_lost flag is set and not cleared here, so the caller must start
// it as false.
int WriteUploadSections(SyncContext* c, const UploadPlan& plan, UploadRun* run, bool* ack_lost) {
    run->context = c;
    UploadTableSet* set = c->current_set;
    const uint32_t words = verbose_word(c);
    raise_event(c, SYNC_EVENT_UPLOAD_SENDING);
    // A run without hooks counts as accepted. If the hook refuses, no section is written.
    bool ok = c->hooks == nullptr ||
              c->hooks->call("sp_hook_morvetta_upload_begin", SYNC_HOOK_UPLOAD_BEGIN, 0, 1, 0, nullptr, nullptr, 0);
    if (ok) {
        // The end hook is enabled only after the begin hook has accepted, so a refused upload does
        // not enable it.
        if (c->hooks != nullptr) c->hooks->enable_mask |= SYNC_HOOK_UPLOAD_END;
        SyncReportMessage(c->status, SYNC_MSG_UPLOAD_SENDING);
        // Rows left out of scope must be rescanned once they come into it.
        if (set != nullptr && set->store != nullptr && set->store->outOfScope()) c->keep_no_scan = true;
    }
    ok = ok && WriteUploadHeaderSection(c, plan.header) == 1;
    if (ok) PrintUploadHeader(c, plan.header);
    // A continued download sends the header alone. WriteUpload refuses to continue while there are
    // rows to upload, so none are left behind by this.
    const bool continuing = plan.header.mode == UPLOAD_MODE_CONTINUE_DOWNLOAD;
    if (ok && !continuing) {
        ok = WriteUploadPublicationLists(c, plan.header.user, plan.publications, plan.publication_count, plan.offsets,
                                         plan.site_list, plan.site, plan.site_count) == 1;
        if (ok) print_publications(c, plan);
        ok = ok && WriteUploadSchema(c, plan.tables, plan.table_count, plan.publication_count,
                                     c->send_column_names) == 1;
        if (ok) print_schema(c, plan);
        // Without rows the tables are still walked, since each table of the schema gets its table
        // end.
        const bool rows = !plan.download_only && !plan.creating_download_file;
        for (uint16_t t = 0; ok && t < plan.table_count; ++t) {
            if (rows) {
                // The counts belong to one table, and the messages below print them by table name.
                run->counts = UploadRowCounts{};
                // Needed for the row dump alone, which prints nothing when the table is null.
                run->table = plan.articles != nullptr ? plan.articles[t] : nullptr;
                if (words & SYNC_VERBOSE_WORD_ROW_VALUES)
                    ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_TABLE_ROWS, plan.tables[t].name);
                // A table without a stream has no rows to send. It still gets its table end and,
                // when asked for, counts of 0.
                SortedIdEntry* e = set != nullptr && set->streams != nullptr ? set->streams->find(plan.table_ids[t])
                                                                             : nullptr;
                if (e != nullptr && e->value != nullptr &&
                    !UploadTableRows(run, static_cast<TempStream*>(e->value))) {
                    // Leaves before the counts and the table end, so a table whose rows were cut
                    // short is not closed as if it were complete.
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
            // Writes through the context and not through the run's buffer, so the rows must
            // already have been flushed, as UploadTableRows does.
            ok = WriteUploadTableEnd(c) == 1;
        }
        if (ok) {
            // The answer of this hook is ignored: it is told that the end is near but cannot stop
            // the upload.
            if (c->hooks != nullptr)
                (void)c->hooks->call("sp_hook_morvetta_upload_almost_all_sent", SYNC_HOOK_UPLOAD_ALMOST_ALL_SENT, 0,
                                     1, 0, nullptr, nullptr, 0);
            // The first database error is read once and used three times: it keeps the sent offset
            // from being recorded, rules out more_follows and travels in the trailer.
            const int32_t error = c->db != nullptr ? c->db->first_error : 0;
            if (error == 0 && !plan.download_only && !plan.creating_download_file)
                (void)RecordLogSent(c, plan.end_offset, false);
            UploadTrailer trailer{};
            trailer.download_only = plan.download_only;
            trailer.end_offset = plan.end_offset;
            trailer.multi_part = plan.multi_part;
            // Announces a further part just when the upload is multi-part, the scan stopped early
            // and no error is known.
            trailer.more_follows = plan.multi_part && error == 0 && plan.stopped_early;
            trailer.error_code = error;
            ok = WriteUploadTrailer(c, trailer) == 1;
        }
        // Done after the trailer has been written, so a failed upload leaves the other sets
        // untouched. The current set is skipped, as are sets without a store or streams.
        if (ok && !plan.download_only && set != nullptr && set->store != nullptr) {
            for (UploadTableSet* other = c->table_sets; other != nullptr; other = other->next) {
                if (other != set && other->store != nullptr && other->streams != nullptr)
                    set->store->removeUploadedRowsFrom(other->store, other->streams);
            }
        }
    }
    raise_event(c, SYNC_EVENT_UPLOAD_SENT);
    // A multi-part upload that stopped early keeps the connection open for writing, because its
    // next part goes over the same one. In the other cases the write is ended, after a failure as
    // well.
    if (!(plan.multi_part && plan.stopped_early)) {
        if (SyncStreamEndWrite(c) != 1) {
            *ack_lost = true;
            c->ack_lost = true;
            ok = false;
        }
    }
    return ok ? 1 : 0;
}

// ---- Stored table schema ----

namespace {

// Succeeds just when the whole count was read, so the end of the file inside a value is a failure.
bool read_fd(void* data, void* out, size_t count) {
    return ut_read_all(*static_cast<int*>(data), out, count) == (ssize_t)count;
}

// Offers the same reading over memory. The ut_reader keeps the position between the calls.
bool read_block(void* data, void* out, size_t count) { return static_cast<ut_reader*>(data)->copy(out, count); }

// Reads and checks; 0 matches, 1 a mismatch reported, 2 cut short.
int check_schema(SyncContext* c, TableSortDummy* sorter, const StoredSchemaSource& in, char* name) {
    // The source holds a table count, then for each table its name length, name, column count and
    // columns, each column being a type byte and perhaps its sizes. Numbers of 16 bits are read
    // straight into variables, thus in the host's byte order. The name buffer must hold 65536
    // bytes.
    constexpr int kShort = 2;
    const ToolMessageCallback error = c->error_callback;
    uint16_t tables = 0;
    if (!in.read(in.data, &tables, sizeof tables)) return kShort;
    if (tables != sorter->tableCount()) {
        ToolPrintMessage(error, SYNC_MSG_SCHEMA_TABLE_COUNT, (int32_t)tables, (int32_t)sorter->tableCount());
        return 1;
    }
    // The tables are then appended one by one in the order of the source, which becomes the
    // sorter's order.
    sorter->reset();
    const bool verbose = (verbose_word(c) & SYNC_VERBOSE_WORD_DOWNLOAD) != 0;
    for (uint16_t t = 0; t < tables; ++t) {
        uint16_t length = 0;
        if (!in.read(in.data, &length, sizeof length) || !in.read(in.data, name, length)) return kShort;
        // The length is at most 65535, which is the last index of the buffer.
        name[length] = '\0';
        if (verbose) ToolPrintMessage(c->message_callback, SYNC_MSG_SCHEMA_TABLE, name);
        // A name with a NUL in it names no table.
        SyncDbTable* table = memchr(name, 0, length) != nullptr ? nullptr : sorter->appendByName(name, error);
        if (table == nullptr) {
            // appendByName gets the error callback itself, so a message is printed here just for
            // the names that were not passed to it.
            if (memchr(name, 0, length) != nullptr) ToolPrintMessage(error, SORT_MSG_FILE_TABLE_UNKNOWN, name);
            return 1;
        }
        const SyncArticleTable& a = table->table;
        uint16_t columns = 0;
        if (!in.read(in.data, &columns, sizeof columns)) return kShort;
        if (columns != a.column_count) {
            ToolPrintMessage(error, SORT_MSG_COUNT_MISMATCH, (int32_t)columns, (int32_t)a.column_count);
            return 1;
        }
        for (uint32_t k = 0; k < a.column_count; ++k) {
            const SyncColumn& col = a.columns[k];
            uint8_t type = 0;
            if (!in.read(in.data, &type, 1)) return kShort;
            // The type byte packs three things: 0x80 for nullable, 0x40 for key and the low six
            // bits for the domain. So 0xC5 is a nullable key column of domain 5.
            const int file_null = (type & 0x80) != 0, db_null = col.nullable();
            if (file_null != db_null) {
                ToolPrintMessage(error, SYNC_MSG_SCHEMA_NULL_DIFFERS, a.name, col.name);
                ToolPrintMessage(error, SYNC_MSG_SCHEMA_NULL_VALUES, file_null, db_null);
                return 1;
            }
            const int file_key = (type & 0x40) != 0, db_key = col.key();
            if (file_key != db_key) {
                ToolPrintMessage(error, SYNC_MSG_SCHEMA_KEY_DIFFERS, a.name, col.name);
                ToolPrintMessage(error, SYNC_MSG_SCHEMA_KEY_VALUES, file_key, db_key);
                return 1;
            }
            // The domain is compared before the sizes are read, since it decides how many bytes
            // follow. Reading too few or too many would make the next column's type byte come from
            // the wrong place.
            const uint8_t domain = type & 0x3F;
            if (domain != col.domain) {
                ToolPrintMessage(error, SYNC_MSG_SCHEMA_DOMAIN_DIFFERS, a.name, col.name);
                ToolPrintMessage(error, SYNC_MSG_SCHEMA_DOMAIN_VALUES, (int32_t)domain, (int32_t)col.domain);
                return 1;
            }
            if (UploadDomainHasScale(domain)) {
                // Domains with a scale store width and scale in one byte each, while those with
                // just a width store it in 16 bits.
                uint8_t ws[2];
                if (!in.read(in.data, ws, 2)) return kShort;
                if (ws[0] != col.width || ws[1] != col.scale) {
                    ToolPrintMessage(error, SYNC_MSG_SCHEMA_PRECISION_DIFFERS, a.name, col.name);
                    ToolPrintMessage(error, SYNC_MSG_SCHEMA_WIDTH_VALUES, (int32_t)ws[0], (int32_t)col.width);
                    ToolPrintMessage(error, SYNC_MSG_SCHEMA_SCALE_VALUES, (int32_t)ws[1], (int32_t)col.scale);
                    return 1;
                }
            } else if (UploadDomainHasWidth(domain)) {
                uint16_t width = 0;
                if (!in.read(in.data, &width, sizeof width)) return kShort;
                if (width != col.width) {
                    ToolPrintMessage(error, SYNC_MSG_SCHEMA_WIDTH_DIFFERS, a.name, col.name, (int32_t)width,
                                     (int32_t)col.width);
                    return 1;
                }
            }
        }
    }
    // Matching columns are not enough: the sorter decides at the end whether the appended tables
    // are complete.
    return sorter->isComplete(error) == 1 ? 0 : 1;
}

}  // namespace

int CheckStoredTableSchemaFrom(SyncContext* c, TableSortDummy* sorter, const StoredSchemaSource& source) {
    // Names are up to 65535 bytes.
    char* name = static_cast<char*>(ut_try_alloc(65536));
    // Missing memory is reported with the message for a source that was cut short.
    if (name == nullptr) {
        ToolPrintMessage(c->error_callback, SYNC_MSG_SCHEMA_SHORT);
        return 1;
    }
    const int r = check_schema(c, sorter, source, name);
    ut_free(name);
    // Result 1 has had its message printed inside check_schema. Just the short source is reported
    // here, and both become 1 for the caller.
    if (r == 2) ToolPrintMessage(c->error_callback, SYNC_MSG_SCHEMA_SHORT);
    return r == 0 ? 0 : 1;
}

int CheckStoredTableSchema(SyncContext* c, TableSortDummy* sorter, int fd) {
    // Reads on from the descriptor's present position. The source points at the parameter, which
    // lives until the check has returned.
    return CheckStoredTableSchemaFrom(c, sorter, StoredSchemaSource{read_fd, &fd});
}

int CheckStoredTableSchemaBlock(SyncContext* c, TableSortDummy* sorter, const uint8_t* block, size_t length) {
    ut_reader reader(block, length);
    return CheckStoredTableSchemaFrom(c, sorter, StoredSchemaSource{read_block, &reader});
}

// ---- The group's tables ----

TableSortBase* SortGroupTables(SyncDatabase* db, const uint32_t* publication_ids, uint32_t count, UploadSortKind kind,
                               const char* table_order, uint8_t** bits) {
    *bits = nullptr;
    // Adds up the tables of each subscription, so one that belongs to two publications counts
    // twice: with 3 and 4 tables the bound is 7, and fewer may be found. The 64-bit sum is
    // compared with the 32-bit limit before it is narrowed.
    uint64_t bound = 0;
    for (uint32_t j = 0; j < count; ++j) {
        const SyncSubscription* s = FindSubscription(db, publication_ids[j]);
        if (s == nullptr) return nullptr;
        bound += s->table_count;
    }
    if (bound > UINT32_MAX) return nullptr;
    TableSortBase* sorter = nullptr;
    // This kind yields the TableSortDummy that WriteUpload needs for its schema check. The
    // verifier gets the given table order, with null taken as empty.
    if (kind == UPLOAD_SORT_KEEP) {
        sorter = new TableSortDummy(count, (uint32_t)bound);
    } else if (kind == UPLOAD_SORT_VERIFY) {
        sorter = new TableSortVerifier(table_order != nullptr ? table_order : "", count, (uint32_t)bound);
    } else {
        sorter = new TableSorter(count, (uint32_t)bound);
    }
    // The object can exist and still have failed to set itself up, so both are asked.
    if (sorter == nullptr || !sorter->ok()) {
        delete sorter;
        return nullptr;
    }
    // One bit a publication, rounded up to whole bytes: 9 publications take 2 bytes for each
    // table. BuildUploadTableList must be given the same value.
    const uint32_t stride = (count + 7) / 8;
    *bits = static_cast<uint8_t*>(ut_try_alloc(bound * stride > 0 ? (size_t)(bound * stride) : 1));
    if (*bits == nullptr) {
        delete sorter;
        return nullptr;
    }
    // No table belongs to a publication until MarkSiteTables has marked it, so the bits must start
    // as 0.
    memset(*bits, 0, bound * stride > 0 ? (size_t)(bound * stride) : 1);
    // Publication j of the list is marked under index j, so the order of the ids gives the bits
    // their meaning.
    for (uint32_t j = 0; j < count; ++j) {
        if (MarkSiteTables(db, sorter, publication_ids[j], j, *bits, stride) != 1) {
            delete sorter;
            ut_free(*bits);
            *bits = nullptr;
            return nullptr;
        }
    }
    // Both results now belong to the caller: the sorter, to be deleted, and the bits, to be freed.
    return sorter;
}

bool BuildUploadTableList(TableSortBase* sorter, const uint8_t* bits, uint32_t stride, UploadTableList* list) {
    *list = UploadTableList{};
    // Walks the sorter twice, first to count and then to fill. Nodes without a table are left out
    // by the same test in both passes, which must stay alike or the arrays would be too small.
    size_t tables = 0, columns = 0;
    for (TableSortNode* n = sorter->first(); n != nullptr; n = sorter->next()) {
        if (n->table == nullptr) continue;
        ++tables;
        columns += n->table->table.column_count;
    }
    // The plan and the schema count tables in 16 bits.
    if (tables > 0xFFFF) return false;
    list->tables = static_cast<UploadTable*>(ut_try_alloc((tables > 0 ? tables : 1) * sizeof(UploadTable)));
    list->ids = static_cast<uint32_t*>(ut_try_alloc((tables > 0 ? tables : 1) * sizeof(uint32_t)));
    list->articles = static_cast<const SyncArticleTable**>(
        ut_try_alloc((tables > 0 ? tables : 1) * sizeof(const SyncArticleTable*)));
    list->columns = static_cast<UploadColumn*>(ut_try_alloc((columns > 0 ? columns : 1) * sizeof(UploadColumn)));
    if (list->tables == nullptr || list->ids == nullptr || list->articles == nullptr || list->columns == nullptr) {
        // Some of the four may have been allocated, so all are released together and the list is
        // left empty.
        FreeUploadTableList(list);
        return false;
    }
    size_t column = 0;
    for (TableSortNode* n = sorter->first(); n != nullptr; n = sorter->next()) {
        if (n->table == nullptr) continue;
        const SyncArticleTable& a = n->table->table;
        // The columns of all tables share one array of full size, so this pointer stays valid
        // while later columns are added. Names and articles point into the sorter's tables, so the
        // list must not be used once the sorter is gone.
        UploadColumn* first = list->columns + column;
        for (uint32_t k = 0; k < a.column_count; ++k) {
            const SyncColumn& s = a.columns[k];
            list->columns[column++] =
                UploadColumn{s.name, (uint8_t)s.domain, s.nullable(), s.key(), s.width, (uint8_t)s.scale};
        }
        list->ids[list->count] = a.table_id;
        list->articles[list->count] = &a;
        // The bits are found by the node's index in the sorter, not by the position in the list:
        // index 3 with a stride of 2 starts at byte 6. The count moves on here, after ids and
        // articles have used it.
        list->tables[list->count++] =
            UploadTable{a.name, bits != nullptr ? bits + (size_t)n->index * stride : nullptr, first,
                        (uint16_t)a.column_count};
    }
    return true;
}

// Leaves an empty list behind, so it can be called twice, as happens when a failed build is
// followed by the destructor of PlanStore.
void FreeUploadTableList(UploadTableList* list) {
    ut_free(list->tables);
    ut_free(list->ids);
    ut_free(list->articles);
    ut_free(list->columns);
    *list = UploadTableList{};
}

// ---- The whole upload ----

namespace {

// What the plan points at, freed together.
struct PlanStore {
    // The ids stand in the order of the group, and the same order numbers the bits of each table.
    uint32_t* ids = nullptr;
    UploadPublication* group = nullptr;
    UploadPublication* site = nullptr;
    // The texts that the names in site and new_site point to, one slot for each subscription.
    char (*site_names)[SYNC_NAME_CAPACITY] = nullptr;
    const char** new_site = nullptr;
    NameList* auth = nullptr;
    // Points into the names held by auth, so the two are kept and freed together.
    const char** auth_texts = nullptr;
    uint8_t* bits = nullptr;
    UploadTableList tables;

    // Frees everything on whichever return WriteUpload takes. The sorter is not held here: it
    // stays in the context after the upload.
    ~PlanStore() {
        ut_free(ids);
        ut_free(group);
        ut_free(site);
        ut_free(site_names);
        ut_free(new_site);
        FreeNameList(auth);
        ut_free(auth_texts);
        ut_free(bits);
        FreeUploadTableList(&tables);
    }
};

template <typename T>
T* alloc_array(size_t count) {
    // A count of 0 still asks for one element, so a null result means just one thing, that memory
    // ran out. No constructors run, and callers fill in what they use.
    return static_cast<T*>(ut_try_alloc((count > 0 ? count : 1) * sizeof(T)));
}

bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

// The restart file of a refused continuation goes, and with it the
// download the database remembers.
void discard_restart(SyncContext* c, const char* site) { DiscardRestartStateOf(c, site); }

// The bytes of the restart file from its position to its end.
bool restart_bytes(SyncContext* c, uint64_t* bytes) {
    // Any result other than 1 is reported here, and callers just give up.
    if (RestartFileHeldBytes(c, bytes) == 1) return true;
    ToolPrintMessage(c->error_callback, SYNC_MSG_UPLOAD_RESTART_UNREADABLE);
    return false;
}

// The offset a publication is listed with: the one the server asked the
// upload again from, else the progress.
uint64_t listed_offset(const SyncContext* c, const SyncSubscription* s) {
    // With a retry offset of 500 and progress at 800, a repeated scan lists 500. Without the
    // retry, or with no offset stored, it lists 800.
    return c->scan_retry && s->retry_offset != SYNC_NO_OFFSET ? s->retry_offset : s->progress;
}

bool in_group(const uint32_t* ids, uint32_t count, uint32_t id) {
    for (uint32_t i = 0; i < count; ++i)
        if (ids[i] == id) return true;
    return false;
}

}  // namespace

void ReleaseUploadSorter(SyncContext* c) {
    // The pointer is cleared after the delete, so a second release does nothing.
    delete c->upload_sorter;
    c->upload_sorter = nullptr;
}

int ReleaseRunDefinitions(SyncContext* c, SyncDatabase* db) {
    // Drops the sorter before the definitions when the bit asks for it. A null context is allowed,
    // and then just the definitions are handled.
    if (c != nullptr && (db->bits & SYNC_DB_BIT_RELEASE_DEFINITIONS) != 0) ReleaseUploadSorter(c);
    return ReleaseSyncDefinitions(db);
}

int WriteUpload(SyncContext* c, uint32_t record_length) {
    // The result follows the rule of SyncUploadEndOfScan: the record's length for success, and -1
    // for each failure.
    const int done = (int)record_length;
    SyncParms* block = c->stream != nullptr ? c->stream->block : nullptr;
    SyncDatabase* db = c->db;
    UploadTableSet* set = c->current_set;
    const SyncGroup* group = c->current_group;
    if (block == nullptr || db == nullptr || set == nullptr || group == nullptr) return -1;
    const bool continuing = c->continue_download || (block->download_flags & SYNC_DOWNLOAD_CONTINUE) != 0;
    const bool applying = given(block->apply_download_file);
    const bool creating = given(block->create_download_file);
    PlanStore store;

    uint32_t count = 0;
    for (const SyncPublicationEntry* e = &group->first; e != nullptr; e = e->next) ++count;
    // The plan counts publications in 16 bits, so a larger group is refused before anything is
    // allocated.
    if (count == 0 || count > 0xFFFF) return -1;
    store.ids = alloc_array<uint32_t>(count);
    if (store.ids == nullptr) return -1;
    {
        uint32_t i = 0;
        for (const SyncPublicationEntry* e = &group->first; e != nullptr; e = e->next) store.ids[i++] = e->publication_id;
    }
    // The Corrivox user: the configured site, else the first publication's.
    const char* user = given(db->site) ? db->site : SiteNameForPublication(db, store.ids[0]);
    if (user == nullptr) user = "";

    // A continuation sends no rows, so rows waiting for upload forbid it. The restart state is
    // discarded at once, and it is not there to be continued from again.
    if (continuing && set->store != nullptr && set->store->hasUploadableRows()) {
        ToolPrintMessage(c->error_callback, SYNC_MSG_UPLOAD_CONTINUE_REFUSED);
        discard_restart(c, user);
        return -1;
    }

    // Applying a file or continuing a download keeps the order of the stored schema. Otherwise a
    // given table order is verified, and without one the tables are sorted by foreign keys.
    const UploadSortKind kind = applying || continuing ? UPLOAD_SORT_KEEP
                                : given(c->TableOrder) ? UPLOAD_SORT_VERIFY
                                                       : UPLOAD_SORT_FOREIGN_KEYS;
    // An earlier run may have left its sorter in the context, and the assignment below would lose
    // it.
    ReleaseUploadSorter(c);
    c->upload_sorter = SortGroupTables(db, store.ids, count, kind, c->TableOrder, &store.bits);
    if (c->upload_sorter == nullptr) return -1;
    // When a download file is applied nothing is sent. The sorter was the part of this work that
    // is needed, so the call ends as a success.
    if (applying) return done;
    // The cast holds because a continuation has just chosen UPLOAD_SORT_KEEP, which makes a
    // TableSortDummy. The check comes before the connection is opened, so a schema that differs
    // costs no contact with the server.
    if (continuing && (c->restart == nullptr || c->restart->fd < 0 ||
                       CheckStoredTableSchema(c, static_cast<TableSortDummy*>(c->upload_sorter), c->restart->fd) != 0))
        return -1;
    // A continuation of a multi-part upload is on the open connection; the
    // upload repeated after a log offset mismatch goes where the first went.
    if ((block->connection_flags & SYNC_CONN_USE_STREAM) != 0 && c->stream->connection == nullptr &&
        ConnectSyncServer(db, c, c->scan_retry ? 1 : 0) != 1)
        return -1;

    UploadFlagInputs in{};
    in.download_only = c->download_only;
    in.upload_only = c->upload_only;
    in.incremental_stop = c->scan_stopped_early;
    in.multi_part = c->unit_increment;
    in.send_column_names = c->send_column_names;
    in.send_download_ack = c->SendDownloadACK;
    in.password = given(c->password);
    // A new password counts just when the present one is given too.
    in.new_password = in.password && given(c->new_password);
    in.ping = false;
    in.retry_from_server = c->scan_retry;
    in.scan_range_applied = given(block->scan_range);
    in.creating_download_file = creating;

    // The group's publications; all new is kept for the acknowledgement.
    store.group = alloc_array<UploadPublication>(count);
    if (store.group == nullptr) return -1;
    // Stays true until one publication of the group turns out not to be new.
    bool all_new = true;
    uint32_t i = 0;
    for (const SyncPublicationEntry* e = &group->first; e != nullptr; e = e->next, ++i) {
        const SyncSubscription* s = FindSubscription(db, e->publication_id);
        if (s == nullptr) return -1;
        UploadPublication& p = store.group[i];
        int32_t sync_id = -1;
        p.name = e->name;
        // A failed lookup or a negative id means that there is none. The number stored on the next
        // line is then just the converted -1 and has no meaning without this flag.
        p.has_sync_id = GetSyncId(db, user, e->publication_id, &sync_id) == 1 && sync_id >= 0;
        p.sync_id = (uint32_t)sync_id;
        p.offset = listed_offset(c, s);
        p.last_download = s->last_download_time;
        if (!UploadPublicationIsNew(s->progress, s->created, s->log_sent)) all_new = false;
    }
    in.all_new = all_new;
    // A run that creates a download file does not count as all new, in the context or in the plan,
    // though the header's flags get the plain value.
    c->all_new = all_new && !creating;

    UploadPlan plan;
    plan.header = UploadHeader{};
    UploadHeaderFlags(in, &plan.header.flags1, &plan.header.flags2);
    plan.header.mode = continuing ? UPLOAD_MODE_CONTINUE_DOWNLOAD : UPLOAD_MODE_FULL;
    plan.header.charset_id = (uint32_t)db->charset;
    plan.header.user = user;
    plan.header.password = in.password ? c->password : nullptr;
    plan.header.new_password = in.new_password ? c->new_password : nullptr;
    plan.header.script_version = c->script_version;
    // A continued download keeps the run id of its restart file, so both runs carry the same one.
    // An id of 0 counts as not known, and a fresh one is taken.
    plan.header.run_id = continuing && c->restart != nullptr && c->restart->run_id != 0 ? c->restart->run_id
                                                                                        : UploadRunIdNow();
    plan.header.precision = db->timestamp_precision;
    c->upload_run_id = plan.header.run_id;
    // Tells the server how much of the download is already held. If that cannot be read, the
    // upload stops before the first section.
    if (continuing && !restart_bytes(c, &plan.header.restart_bytes)) return -1;
    if (given(block->auth_parameters)) {
        store.auth = ParseNameList(block->auth_parameters, c->error_callback);
        if (store.auth == nullptr) return -1;
        uint32_t n = 0;
        for (NameList* a = store.auth; a != nullptr; a = a->next) ++n;
        store.auth_texts = alloc_array<const char*>(n);
        if (store.auth_texts == nullptr) return -1;
        // auth_count serves as the index and ends as the count. It starts at 0 from the fresh
        // header above.
        for (NameList* a = store.auth; a != nullptr; a = a->next) store.auth_texts[plan.header.auth_count++] = a->name();
        plan.header.auth_parameters = store.auth_texts;
    }

    plan.publications = store.group;
    // The cast loses nothing, as count was limited to 65535 above.
    plan.publication_count = (uint16_t)count;
    plan.all_new = all_new && !creating;
    plan.offsets = UploadListHasOffsets(in);
    plan.site_list = UploadHasSiteList(in);
    // The site's other publications: listed when not new, named when new.
    const SyncSubscriptionList* subs = db->subscriptions;
    const uint32_t others = subs != nullptr ? subs->count : 0;
    store.site = alloc_array<UploadPublication>(others);
    store.site_names = static_cast<char (*)[SYNC_NAME_CAPACITY]>(
        ut_try_alloc((others > 0 ? others : 1) * sizeof(char[SYNC_NAME_CAPACITY])));
    store.new_site = alloc_array<const char*>(others);
    if (store.site == nullptr || store.site_names == nullptr || store.new_site == nullptr) return -1;
    // Without a site list the loop does not start and both lists stay empty. It also stops before
    // the 16-bit count could wrap.
    for (uint32_t k = 0; plan.site_list && k < others && plan.site_count < 0xFFFF; ++k) {
        const SyncSubscription& s = subs->records[k];
        // The group's own publications are already in the first list, and naming them here would
        // send them twice.
        if (in_group(store.ids, count, s.publication_id)) continue;
        // Just the subscriptions of the same user are listed. The comparison ignores case.
        if (s.site_name == nullptr || ut_stricmp(s.site_name, user) != 0) continue;
        // The slot is chosen by the subscription's number, so each name keeps its own place and
        // the stored pointers stay good.
        char* name = store.site_names[k];
        if (GetPublicationName(db, s.publication_id, name, SYNC_NAME_CAPACITY) != 1) return -1;
        if (UploadPublicationIsNew(s.progress, s.created, s.log_sent)) {
            store.new_site[plan.new_site_count++] = name;
            continue;
        }
        UploadPublication& p = store.site[plan.site_count++];
        int32_t sync_id = -1;
        p.name = name;
        p.has_sync_id = GetSyncId(db, user, s.publication_id, &sync_id) == 1 && sync_id >= 0;
        p.sync_id = (uint32_t)sync_id;
        p.offset = listed_offset(c, &s);
        p.last_download = s.last_download_time;
    }
    plan.site = store.site;
    plan.new_site = store.new_site;

    // The stride has to match the one SortGroupTables laid the bits out with.
    if (!BuildUploadTableList(c->upload_sorter, store.bits, (count + 7) / 8, &store.tables)) return -1;
    plan.tables = store.tables.tables;
    plan.table_ids = store.tables.ids;
    plan.articles = store.tables.articles;
    plan.table_count = store.tables.count;
    plan.end_offset = c->upload_end_offset;
    plan.download_only = c->download_only;
    plan.creating_download_file = creating;
    plan.multi_part = c->unit_increment;
    plan.stopped_early = c->scan_stopped_early;

    UploadRun run;
    bool ack_lost = false;
    // Cleared before the rows are replayed, since UploadRowCallback just sets it.
    c->upload_cancelled = false;
    const int ok = WriteUploadSections(c, plan, &run, &ack_lost);
    // A lost acknowledgement makes the upload a failure even if the sections were written. The
    // context keeps the flag for later steps.
    return ok == 1 && !ack_lost ? done : -1;
}
